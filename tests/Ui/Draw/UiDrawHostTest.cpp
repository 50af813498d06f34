// The extraction slots installed in the engine host, booted offscreen on the software
// Vulkan driver in the UI-host run mode, with a camera rendering into a frame buffer: a
// static UI is drawn once and then skipped, a tint change draws exactly one frame damaged
// around its element, and a frame with a viewport preview is drawn in full and asks for
// the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/RenderFrame.h"
#include "Support/EngineHostFixture.h"
#include "Support/HostTableRows.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using QvTest::AppendZeroedRows;
using QvTest::MakeCameraTable;
using QvTest::WritableCells;

class UiDrawHostTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        saved_ = MutableEngineServices();
        UiDrawExtract::ResetServices();
        UiDrawExtract::InstallServices();
        UiViewportFrameBuffers().clear();
    }
    void TearDown() override {
        frameBuffer_.reset();
        preview_.reset();
        EngineHost::Shutdown();
        MutableEngineServices() = saved_;
        UiViewportFrameBuffers().clear();
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        QvTest::TempDirTest::TearDown();
    }

    // Steps until ten frames in a row are not drawn (window events at boot ask for some).
    bool Settle() { return QvTest::SettleHostDrawing(); }

    EngineServices saved_;
    std::unique_ptr<Graphics::FrameBuffer> frameBuffer_, preview_;
};

TEST_F(UiDrawHostTest, TheHostDrawsOnlyWhatTheDiffReports) {
    EngineHostConfig cfg;
    cfg.appName = "UiDrawHost";
    cfg.noDefaultScene = true;
    cfg.enableAudio = false;
    cfg.probeXr = false;
    cfg.windowWidth = 320;
    cfg.windowHeight = 200;
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    Graphics::JoinDeviceTask();
    ASSERT_TRUE(Ecs::DoDB::TableHandle::FromName("UiCanvas").Found()) << "no UiCanvas table after boot";
    ASSERT_TRUE(Ecs::DoDB::TableHandle::FromName("UiElement").Found()) << "no UiElement table after boot";

    // A 3D camera rendering into a 320 x 200 frame buffer.
    ASSERT_TRUE(MakeCameraTable("UiHostCamera"));
    frameBuffer_ = std::make_unique<Graphics::FrameBuffer>();
    frameBuffer_->Create(320, 200, 1, true);
    ASSERT_TRUE(frameBuffer_->sceneColor) << "the frame buffer has no colour texture";
    const uint64_t cam = AppendZeroedRows("UiHostCamera", 2);
    WritableCells<float>("UiHostCamera", "fov")[cam] = 60;
    WritableCells<uint64_t>("UiHostCamera", "framebuffer_handle")[cam] = frameBuffer_->Handle();
    WritableCells<uint64_t>("UiHostCamera", "tags")[cam] = 1;
    // A handle that names no frame buffer is never dereferenced.
    WritableCells<uint64_t>("UiHostCamera", "framebuffer_handle")[cam + 1] = 0xDEAD0000u;
    WritableCells<uint64_t>("UiHostCamera", "tags")[cam + 1] = 1;

    const uint64_t canvas = AppendZeroedRows("UiCanvas", 1);
    const uint64_t canvasId = WritableCells<uint64_t>("UiCanvas", "entity_id")[canvas];
    WritableCells<uint64_t>("UiCanvas", "tags")[canvas] = 1;
    WritableCells<uint16_t>("UiCanvas", "ui_cw")[canvas] = 320;
    WritableCells<uint16_t>("UiCanvas", "ui_ch")[canvas] = 200;
    WritableCells<uint32_t>("UiCanvas", "ui_tint")[canvas] = 0xFFFFFFFFu;
    const uint64_t first = AppendZeroedRows("UiElement", 3);
    for (uint64_t i = 0; i < 3; ++i) {
        const uint64_t r = first + i;
        WritableCells<uint64_t>("UiElement", "ui_canvas")[r] = canvasId;
        WritableCells<uint64_t>("UiElement", "tags")[r] = 1;
        WritableCells<uint16_t>("UiElement", "ui_flags")[r] = 0x02;
        WritableCells<uint32_t>("UiElement", "tint")[r] = 0xFF336699u;
        WritableCells<uint16_t>("UiElement", "ui_rx")[r] = PackUiPosition(0.1f + 0.3f * float(i));
        WritableCells<uint16_t>("UiElement", "ui_ry")[r] = PackUiPosition(0.25f);
        WritableCells<uint16_t>("UiElement", "ui_rw")[r] = PackUiPosition(0.2f);
        WritableCells<uint16_t>("UiElement", "ui_rh")[r] = PackUiPosition(0.25f);
    }

    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_TRUE(Settle());
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    ASSERT_EQ(x.Current().renderTargets.size(), 1u) << "the camera's frame buffer is the draw target";
    EXPECT_EQ(x.drawTargets.size(), 2u) << "the unknown handle is a draw target without a record";
    EXPECT_EQ(x.Current().renderTargets[0].width, 320u);
    EXPECT_EQ(x.Current().instances.size(), 3u);
    EXPECT_TRUE(x.presentedValid) << "a drawn frame was marked presented";

    const HostDrawStats settled = GetHostDrawStats();
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        ASSERT_EQ(x.Damage().kind, 0) << "frame " << i;
    }
    EXPECT_EQ(GetHostDrawStats().framesDrawn, settled.framesDrawn) << "a static UI draws nothing";
    EXPECT_EQ(GetHostDrawStats().framesStepped, settled.framesStepped + 120);

    // One element's tint: exactly one drawn frame, damaged around that element.
    WritableCells<uint32_t>("UiElement", "tint")[first + 1] = 0xFF00FF00u;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const HostDrawStats tinted = GetHostDrawStats();
    EXPECT_EQ(tinted.framesDrawn, settled.framesDrawn + 1);
    EXPECT_EQ(tinted.framesDrawnWithDamage, settled.framesDrawnWithDamage + 1);
    EXPECT_NEAR(tinted.lastDamage[0], 128 - 2, 1);  // 0.4 x 320
    EXPECT_NEAR(tinted.lastDamage[1], 50 - 2, 1);
    EXPECT_NEAR(tinted.lastDamage[2], 192 + 2, 1);
    EXPECT_NEAR(tinted.lastDamage[3], 100 + 2, 1);

    // A viewport preview: drawn in full, and the next frame is asked for.
    preview_ = std::make_unique<Graphics::FrameBuffer>();
    UiViewportFrameBuffers().push_back(preview_->Handle());
    TakeRedrawBits(0);
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    const HostDrawStats preview = GetHostDrawStats();
    EXPECT_EQ(preview.framesDrawn, tinted.framesDrawn + 1);
    EXPECT_EQ(preview.framesDrawnWithDamage, tinted.framesDrawnWithDamage) << "a full redraw, not a rectangle";
    EXPECT_TRUE(x.Current().viewportFlag);
    EXPECT_NE(PendingRedrawBits() & Redraw::kContinuous, 0u) << "redraw bit 0x10 after a preview frame";
    UiViewportFrameBuffers().clear();
    EngineHost::Shutdown();
    EXPECT_FALSE(x.presentedValid) << "shutdown invalidates the extraction";
}

}  // namespace
