// The display-layer build moving through host frames (offscreen, lavapipe, sRGB RGBA8
// scene colour): a canvas that blends through display layers first draws straight into
// the camera's frame buffer, the background build then lands, its redraw bit wakes the
// resting host, and the next frame draws through the layer with the same opaque pixels.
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
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using QvTest::AppendZeroedRows;
using QvTest::MakeCameraTable;
using QvTest::WritableCells;

class UiDisplayLayerHost : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        UiDrawExtract::ResetServices();
        UiDrawExtract::InstallServices();
    }
    void TearDown() override {
        frameBuffer_.reset();
        QvTest::EngineHostFixture::TearDown();
    }
    std::vector<uint8_t> Pixels() {
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(
            Graphics::RenderDevice(), Graphics::ImmediateContext(), frameBuffer_->sceneColor, "layer host read", 4);
        return r.bytes;
    }
    std::unique_ptr<Graphics::FrameBuffer> frameBuffer_;
};

TEST_F(UiDisplayLayerHost, TheLayerBuildLandsWakesTheHostAndTheLayerFrameMatchesTheDirectOne) {
    EngineHostConfig cfg = QvTest::EmptyWorldConfig("UiDisplayLayerHost");
    cfg.runMode = 1;
    cfg.extraRenderSystems = {"UiScreenRendering"};
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    Graphics::JoinDeviceTask();
    ASSERT_TRUE(MakeCameraTable("UiLayerCamera"));
    frameBuffer_ = std::make_unique<Graphics::FrameBuffer>();
    frameBuffer_->Create(320, 200, 1, true);
    ASSERT_TRUE(frameBuffer_->sceneColor);
    ASSERT_EQ(frameBuffer_->sceneColor->GetDesc().Format, Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB);
    const uint64_t cam = AppendZeroedRows("UiLayerCamera", 1);
    WritableCells<float>("UiLayerCamera", "fov")[cam] = 60;
    WritableCells<uint64_t>("UiLayerCamera", "framebuffer_handle")[cam] = frameBuffer_->Handle();
    WritableCells<uint64_t>("UiLayerCamera", "tags")[cam] = 1;
    const uint64_t canvas = AppendZeroedRows("UiCanvas", 1);
    const uint64_t canvasId = WritableCells<uint64_t>("UiCanvas", "entity_id")[canvas];
    WritableCells<uint64_t>("UiCanvas", "tags")[canvas] = 1;
    WritableCells<uint16_t>("UiCanvas", "ui_cw")[canvas] = 320;
    WritableCells<uint16_t>("UiCanvas", "ui_ch")[canvas] = 200;
    WritableCells<uint32_t>("UiCanvas", "ui_tint")[canvas] = 0xFFFFFFFFu;
    WritableCells<uint8_t>("UiCanvas", "ui_blend")[canvas] = 1;
    const uint64_t first = AppendZeroedRows("UiElement", 2);
    const uint32_t tints[2] = {0xFF336699u, 0xFF20C040u};
    for (uint64_t i = 0; i < 2; ++i) {
        const uint64_t r = first + i;
        WritableCells<uint64_t>("UiElement", "ui_canvas")[r] = canvasId;
        WritableCells<uint64_t>("UiElement", "tags")[r] = 1;
        WritableCells<uint16_t>("UiElement", "ui_flags")[r] = 0x02;
        WritableCells<uint32_t>("UiElement", "tint")[r] = tints[i];
        WritableCells<uint16_t>("UiElement", "ui_rx")[r] = PackUiPosition(0.1f + 0.45f * float(i));
        WritableCells<uint16_t>("UiElement", "ui_ry")[r] = PackUiPosition(0.25f);
        WritableCells<uint16_t>("UiElement", "ui_rw")[r] = PackUiPosition(0.3f);
        WritableCells<uint16_t>("UiElement", "ui_rh")[r] = PackUiPosition(0.5f);
    }
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    // The first drawn frame goes straight into the target: the layer pipelines are not built.
    const uint64_t drawnBefore = GetHostDrawStats().framesDrawn;
    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    ASSERT_EQ(GetHostDrawStats().framesDrawn, drawnBefore + 1) << "the first frame is drawn";
    ASSERT_FALSE(x.Current().displayLayerFlag) << "no layer before the build lands";
    ASSERT_EQ(x.Current().instances.size(), 2u);
    const std::vector<uint8_t> direct = Pixels();
    ASSERT_EQ(direct.size(), 320u * 200u * 4u);

    // Step until a frame draws through the layer, the build landing on its own; generous
    // deadline, no fixed waits. The extraction that sees the build land asks for redraw
    // bit 4, so a drawn frame with that bit follows (or is) the first layer frame.
    bool layered = false, woken = false;
    auto step = [&] {
        const uint64_t drawn = GetHostDrawStats().framesDrawn;
        EXPECT_TRUE(EngineHost::Frame(1.0 / 60.0));
        const bool d = GetHostDrawStats().framesDrawn != drawn;
        if (d && (GetHostDrawStats().lastBits & 0x4)) woken = true;
        return d;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!layered && std::chrono::steady_clock::now() < deadline) {
        if (step() && x.Current().displayLayerFlag) layered = true;
        if (!layered) std::this_thread::yield();
    }
    ASSERT_TRUE(layered) << "no frame drew through the display layer (state "
                         << int(Graphics::PipelineStateCache::DisplayLayerState()) << ")";
    EXPECT_EQ(Graphics::PipelineStateCache::DisplayLayerState(), 2);
    const std::vector<uint8_t> viaLayer = Pixels();
    ASSERT_EQ(viaLayer.size(), direct.size());
    uint32_t worst = 0, opaque = 0;
    for (size_t i = 0; i < direct.size(); i += 4) {
        if (direct[i + 3] != 255) continue;
        ++opaque;
        for (int c = 0; c < 3; ++c) worst = std::max<uint32_t>(worst, uint32_t(std::abs(int(direct[i + c]) - int(viaLayer[i + c]))));
    }
    EXPECT_GT(opaque, 320u * 200u / 4) << "the elements cover their pixels";
    EXPECT_LE(worst, 1u) << "opaque pixels through the layer match the direct frame";
    // Both elements' colours at their centres, in the layer frame.
    auto at = [&](int px, int py) { return &viaLayer[(size_t(py) * 320 + size_t(px)) * 4]; };
    EXPECT_NEAR(at(80, 100)[0], 0x99, 1);
    EXPECT_NEAR(at(80, 100)[2], 0x33, 1);
    EXPECT_NEAR(at(224, 100)[1], 0xC0, 1);
    for (int i = 0; i < 10 && !woken; ++i) step();
    EXPECT_TRUE(woken) << "no drawn frame was asked for by redraw bit 4";
    ASSERT_TRUE(QvTest::SettleHostDrawing()) << "the host rests once the layer frames are drawn";
}

}  // namespace
