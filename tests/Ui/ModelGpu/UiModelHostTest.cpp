// A model element in the engine host, booted offscreen on the software Vulkan driver with
// the draw extraction, the model renderer's frame step and the model state's slots
// installed: while its clip plays every stepped frame is drawn with damage over the
// element, and once the clip stopped the frames are no longer drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/Redraw.h"
#include "Engine/RenderFrame.h"
#include "ModelFiles.h"
#include "Support/EngineHostFixture.h"
#include "Support/HostTableRows.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Ui/Rows/UiStore.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using QvTest::AppendZeroedRows;
using QvTest::MakeCameraTable;
using QvTest::WritableCells;

class UiModelHostTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        // Installed once per process and kept: the installs chain onto the slots only once.
        UiDrawExtract::ResetServices();
        UiDrawExtract::InstallServices();
        UiModelRenderer::InstallServices();
        InstallUiModelServices();
    }
    void TearDown() override {
        UiModelRenderer::Release();
        UiModelState::Instance().Configure(UiModelGpuHooks{});
        frameBuffer_.reset();
        EngineHost::Shutdown();
        Oskeldar::Quorvane::Detail::ResetFrameRenderingForTesting();
        QvTest::TempDirTest::TearDown();
    }
    // The model system's tick, then the host's frame.
    bool Step() {
        UiModelState::Instance().Update(1.0f / 60.0f);
        return EngineHost::Frame(1.0 / 60.0);
    }
    std::unique_ptr<Graphics::FrameBuffer> frameBuffer_;
};

TEST_F(UiModelHostTest, APlayingClipDrawsEveryFrameUntilItStops) {
    EngineHostConfig cfg;
    cfg.appName = "UiModelHost";
    cfg.noDefaultScene = true;
    cfg.enableAudio = false;
    cfg.probeXr = false;
    cfg.windowWidth = 320;
    cfg.windowHeight = 200;
    cfg.runMode = 1;
    ASSERT_TRUE(EngineHost::Boot(cfg).ok);
    Graphics::JoinDeviceTask();
    UiModelState::Instance().ReleaseAll();
    UiModelState::Instance().Configure(UiModelRenderer::Hooks());

    ASSERT_TRUE(MakeCameraTable("UiModelHostCamera"));
    frameBuffer_ = std::make_unique<Graphics::FrameBuffer>();
    frameBuffer_->Create(320, 200, 1, true);
    const uint64_t cam = AppendZeroedRows("UiModelHostCamera", 1);
    WritableCells<float>("UiModelHostCamera", "fov")[cam] = 60;
    WritableCells<uint64_t>("UiModelHostCamera", "framebuffer_handle")[cam] = frameBuffer_->Handle();
    WritableCells<uint64_t>("UiModelHostCamera", "tags")[cam] = 1;

    const uint64_t canvas = AppendZeroedRows("UiCanvas", 1);
    const uint64_t canvasId = WritableCells<uint64_t>("UiCanvas", "entity_id")[canvas];
    WritableCells<uint64_t>("UiCanvas", "tags")[canvas] = 1;
    WritableCells<uint16_t>("UiCanvas", "ui_cw")[canvas] = 320;
    WritableCells<uint16_t>("UiCanvas", "ui_ch")[canvas] = 200;
    WritableCells<uint32_t>("UiCanvas", "ui_tint")[canvas] = 0xFFFFFFFFu;
    const uint64_t row = AppendZeroedRows("UiElement", 1);
    const uint64_t element = WritableCells<uint64_t>("UiElement", "entity_id")[row];
    WritableCells<uint64_t>("UiElement", "ui_canvas")[row] = canvasId;
    WritableCells<uint64_t>("UiElement", "tags")[row] = 1;
    WritableCells<uint16_t>("UiElement", "ui_flags")[row] = 0x02;
    WritableCells<uint32_t>("UiElement", "tint")[row] = 0xFFFFFFFFu;
    WritableCells<uint16_t>("UiElement", "ui_rx")[row] = PackUiPosition(0.5f);
    WritableCells<uint16_t>("UiElement", "ui_ry")[row] = PackUiPosition(0.5f);
    WritableCells<uint16_t>("UiElement", "ui_rw")[row] = PackUiPosition(0.25f);
    WritableCells<uint16_t>("UiElement", "ui_rh")[row] = PackUiPosition(0.5f);
    WritableCells<float>("UiElement", "ui_dw")[row] = 80;
    WritableCells<float>("UiElement", "ui_dh")[row] = 100;
    const uint64_t mrow = AppendZeroedRows("UiModel", 1);
    WritableCells<uint64_t>("UiModel", "entity_id")[mrow] = element;
    WritableCells<float>("UiModel", "ui_mdl_zoom")[mrow] = 1;

    GltfTest::CubeOptions clip;
    clip.ClipSeconds = 0.5f;
    const std::vector<uint8_t> bytes = GltfTest::CubeGlb(clip);
    const std::string path = std::filesystem::current_path().string() + "/clip.glb";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    UiModelState::Instance().SetSource(element, path);

    // Loaded and shown, at rest.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(Step());
        uint8_t st = 0;
        UiStore::ReadCell(UiTables::kModel, element, "ui_mdl_st", &st, 1);
        if (st != 0) break;
    }
    uint32_t sprite = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kElement, element, "ui_sprite", &sprite, 4));
    ASSERT_NE(sprite, 0u) << "the element shows its target";
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Step());
    const HostDrawStats rest = GetHostDrawStats();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Step());
    EXPECT_EQ(GetHostDrawStats().framesDrawn, rest.framesDrawn) << "a still model draws nothing";

    // Playing: every frame is drawn, damaged over the element (x 160..240, y 100..200).
    WritableCells<uint8_t>("UiModel", "ui_mdl_play")[mrow] = 1;
    WritableCells<float>("UiModel", "ui_mdl_time")[mrow] = 0;
    ASSERT_TRUE(Step());
    const HostDrawStats start = GetHostDrawStats();
    const uint64_t drawnBefore = UiModelRenderer::GetStats().entriesDrawn;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(Step());
        const HostDrawStats s = GetHostDrawStats();
        ASSERT_EQ(s.framesDrawn, start.framesDrawn + uint64_t(i) + 1) << "frame " << i;
        EXPECT_LE(s.lastDamage[0], 160);
        EXPECT_LE(s.lastDamage[1], 100);
        EXPECT_GE(s.lastDamage[2], 240);
        EXPECT_GE(s.lastDamage[3], 200);
    }
    EXPECT_GE(UiModelRenderer::GetStats().entriesDrawn, drawnBefore + 12) << "the picture is drawn anew each frame";

    // The half-second clip ends; then nothing more is drawn.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(Step());
    uint8_t play = 1;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kModel, element, "ui_mdl_play", &play, 1));
    EXPECT_EQ(play, 0);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Step());
    const HostDrawStats stopped = GetHostDrawStats();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Step());
    EXPECT_EQ(GetHostDrawStats().framesDrawn, stopped.framesDrawn) << "a stopped clip draws nothing";
}

}  // namespace
