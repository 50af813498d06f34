// The input hit test through a real vector shape: a stroke-only ring rasterised by the
// vector system on its workers is hit on the ring and not in its hollow centre.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Host/Engine/Redraw.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorTestHooks.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::Cells;

namespace {

class UiInputShapes : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(2);
        SetScreenPixelSize(1920, 1080);
        UiVectorState::Instance().ReleaseAll();
        UiVectorState::Instance().Configure(vectortest::Hooks());
        FrameViewport& vp = CurrentFrameViewport();
        saved_ = vp;
        vp.x = vp.y = 0, vp.width = 400, vp.height = 300, vp.valid = true;
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    void TearDown() override {
        UiVectorState::Instance().ReleaseAll();
        JobScheduler::Shutdown();
        CurrentFrameViewport() = saved_;
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    FrameViewport saved_;
};

TEST_F(UiInputShapes, AStrokeOnlyRingIsHitOnTheRingOnly) {
    constexpr uint64_t kCanvas = 61, kRing = 62;
    uirowstest::AppendRows("UiCanvas", {kCanvas});
    Cells<uint16_t>("UiCanvas", "ui_cw")[0] = 400;
    Cells<uint16_t>("UiCanvas", "ui_ch")[0] = 300;
    Cells<uint64_t>("UiCanvas", "tags")[0] = 1;
    // A 200 x 200 element at (10, 20), its document a ring of radius 40 in a 100 x 100 box.
    uirowstest::AppendRows("UiElement", {kRing});
    uirowstest::AppendRows("UiVector", {kRing});
    Cells<uint64_t>("UiElement", "ui_canvas")[0] = kCanvas;
    Cells<uint64_t>("UiElement", "ui_parent")[0] = kCanvas;
    Cells<uint64_t>("UiElement", "tags")[0] = 1;
    Cells<uint16_t>("UiElement", "ui_flags")[0] = 0x40;
    const float rect[4] = {10, 20, 200, 200};
    const char* doc[4] = {"ui_dx", "ui_dy", "ui_dw", "ui_dh"};
    const char* packed[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
    for (int i = 0; i < 4; ++i) {
        Cells<float>("UiElement", doc[i])[0] = rect[i];
        Cells<uint16_t>("UiElement", packed[i])[0] = PackUiPosition(rect[i] / (i % 2 ? 300.0f : 400.0f));
    }
    Cells<uint8_t>("UiVector", "ui_vec_aspect")[0] = 5;
    auto ring = std::make_shared<UiVectorData>();
    std::string message;
    uint32_t line = 0;
    ASSERT_TRUE(UiDoc::ParseVectorFile(
        "path d=M10,50C10,27.9,27.9,10,50,10C72.1,10,90,27.9,90,50C90,72.1,72.1,90,50,90C27.9,90,10,72.1,10,50Z "
        "fill=none stroke=#000f sw=8\n",
        *ring, message, line))
        << message;
    ring->viewbox[2] = ring->viewbox[3] = 100;
    UiVectorState::Instance().SetData(kRing, ring, "");
    bool ready = false;
    for (int i = 0; i < 4000 && !ready; ++i) {
        UiVectorState::Instance().Update();
        ready = Cells<uint8_t>("UiVector", "ui_vec_st")[0] == 1;
        if (!ready) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(ready) << "the ring never rasterised";

    UiInputSystem input;
    auto hovered = [&](float x, float y) {
        UiPointerSample s;
        s.present = 1, s.screenX = x, s.screenY = y;
        input.TickWithMouse(s);
        return SharedInputRecords::Instance().pointers[0].hovered;
    };
    EXPECT_EQ(hovered(10 + 20, 20 + 100), kRing) << "on the ring at x = 10 of 100";
    EXPECT_EQ(hovered(10 + 100, 20 + 100), 0u) << "the hollow centre";
    EXPECT_EQ(hovered(10 + 4, 20 + 4), 0u) << "the box's corner, off the ring";
    EXPECT_EQ(hovered(10 + 180, 20 + 100), kRing) << "on the ring at x = 90 of 100";
}

}  // namespace
