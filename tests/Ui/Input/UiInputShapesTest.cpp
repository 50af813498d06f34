// The input hit test through a real vector shape: a stroke-only ring rasterised by the
// vector system on its workers is hit on the ring and not in its hollow centre.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Host/Redraw.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Support/WaitFor.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorTestHooks.h"
#include "Ui/Rows/UiCells.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::Cells;

namespace {

uint32_t CreatePaintTexture(const UiRasterImage& image, Graphics::Texture*& texture) {
    if (image.width == 0 || image.height == 0) return 0;
    const uint32_t slot = vectortest::g_textures.nextSlot++;
    texture = reinterpret_cast<Graphics::Texture*>(vectortest::TextureOfSlot(slot));
    return slot;
}
void ReleasePaintTexture(uint32_t slot, Graphics::Texture* texture) { vectortest::ReleaseTexture(slot, texture); }
bool NoDisplayLayer() { return false; }

class UiInputShapes : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        ClaimMainThread();
        JobScheduler::Init(2);
        SetScreenPixelSize(1920, 1080);
        UiVectorState::Instance().ReleaseAll();
        UiVectorState::Instance().Configure(vectortest::Hooks());
        UiPaintState::Instance().ReleaseAll();
        UiPaintState::Instance().SetGpuHooks({&CreatePaintTexture, &ReleasePaintTexture, &NoDisplayLayer});
        FrameViewport& vp = CurrentFrameViewport();
        saved_ = vp;
        vp.x = vp.y = 0, vp.width = 400, vp.height = 300, vp.valid = true;
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    void TearDown() override {
        UiPaintState::Instance().ReleaseAll();
        UiVectorState::Instance().ReleaseAll();
        JobScheduler::Shutdown();
        CurrentFrameViewport() = saved_;
        SharedInputRecords::Instance() = SharedInputRecords{};
    }
    // A 400 x 300 canvas with one interactive element at `rect` (pixels), also its
    // document rect; the element also gets a row in `mediaTable`.
    static void Spawn(uint64_t canvas, uint64_t element, const float rect[4], const char* mediaTable) {
        uirowstest::AppendRows("UiCanvas", {canvas});
        Cells<uint16_t>("UiCanvas", "ui_cw")[0] = 400;
        Cells<uint16_t>("UiCanvas", "ui_ch")[0] = 300;
        Cells<uint64_t>("UiCanvas", "tags")[0] = 1;
        uirowstest::AppendRows("UiElement", {element});
        uirowstest::AppendRows(mediaTable, {element});
        Cells<uint64_t>("UiElement", "ui_canvas")[0] = canvas;
        Cells<uint64_t>("UiElement", "ui_parent")[0] = canvas;
        Cells<uint64_t>("UiElement", "tags")[0] = 1;
        Cells<uint16_t>("UiElement", "ui_flags")[0] = 0x40;
        const char* doc[4] = {"ui_dx", "ui_dy", "ui_dw", "ui_dh"};
        const char* packed[4] = {"ui_rx", "ui_ry", "ui_rw", "ui_rh"};
        for (int i = 0; i < 4; ++i) {
            Cells<float>("UiElement", doc[i])[0] = rect[i];
            Cells<uint16_t>("UiElement", packed[i])[0] = PackUiPosition(rect[i] / (i % 2 ? 300.0f : 400.0f));
        }
    }
    // The mouse at (x, y) for one input tick; the element it hovers.
    uint64_t Hovered(float x, float y) {
        UiPointerSample s;
        s.present = 1, s.screenX = x, s.screenY = y;
        input_.TickWithMouse(s);
        return SharedInputRecords::Instance().pointers[0].hovered;
    }
    FrameViewport saved_;
    UiInputSystem input_;
};

TEST_F(UiInputShapes, AStrokeOnlyRingIsHitOnTheRingOnly) {
    constexpr uint64_t kCanvas = 61, kRing = 62;
    // A 200 x 200 element at (10, 20), its document a ring of radius 40 in a 100 x 100 box.
    const float rect[4] = {10, 20, 200, 200};
    Spawn(kCanvas, kRing, rect, "UiVector");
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
    ASSERT_TRUE(QvTest::WaitFor([] {
        UiVectorState::Instance().Update();
        return Cells<uint8_t>("UiVector", "ui_vec_st")[0] == 1;
    })) << "the ring never rasterised";

    EXPECT_EQ(Hovered(10 + 20, 20 + 100), kRing) << "on the ring at x = 10 of 100";
    EXPECT_EQ(Hovered(10 + 100, 20 + 100), 0u) << "the hollow centre";
    EXPECT_EQ(Hovered(10 + 4, 20 + 4), 0u) << "the box's corner, off the ring";
    EXPECT_EQ(Hovered(10 + 180, 20 + 100), kRing) << "on the ring at x = 90 of 100";
}

// A paint clip of circle(50%): the element draws and is hit through its mask context, so
// the circle decides, not the box.
TEST_F(UiInputShapes, ACircleClipIsHitInsideTheCircleOnly) {
    constexpr uint64_t kCanvas = 71, kRound = 72;
    const float rect[4] = {100, 100, 100, 100};
    Spawn(kCanvas, kRound, rect, "UiPaint");
    for (const char* c : {"ui_xa", "ui_xd"}) Cells<float>("UiPaint", c)[0] = 1;
    for (const char* c : {"ui_xoxp", "ui_xoyp"}) Cells<float>("UiPaint", c)[0] = 50;
    auto paint = std::make_shared<UiPaintData>();
    std::string message;
    ASSERT_TRUE(UiStyleParser::ReadBackgroundLayers("linear-gradient(red, blue)", *paint, message)) << message;
    ASSERT_TRUE(UiStyleParser::ReadClip("circle(50%)", paint->clip, message)) << message;
    UiPaintState::Instance().SetData(kRound, paint);
    ASSERT_TRUE(QvTest::WaitFor([] {
        UiPaintState::Instance().Update();
        return Cells<uint8_t>("UiPaint", "ui_paint_st")[0] == 1;
    })) << "the paint never rasterised";

    EXPECT_EQ(Hovered(150, 150), kRound) << "the centre";
    EXPECT_EQ(Hovered(103, 103), 0u) << "the box's corner, outside the circle";
    EXPECT_EQ(Hovered(195, 150), kRound) << "inside the circle near its right edge";
    EXPECT_EQ(Hovered(197, 197), 0u) << "the far corner";
}

}  // namespace
