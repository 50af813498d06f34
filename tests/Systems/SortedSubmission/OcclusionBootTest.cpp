// The scene booted as quorvane-run boots it (offscreen on lavapipe) with the software
// occlusion culler switched on and off by $QUORVANE_OCCLUSION: a camera before a large static wall tagged as an
// occluder, small static cubes behind it and beside it. With the switch on the renderer
// drops exactly the cubes behind the wall, draws the rest, publishes the raster timings on
// the stats board, and the picture is the same, bit for bit, as with the switch off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Engine/ProgramServices/UiProgramServices.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Systems/SortedSubmission/CameraPass.h"
#include "Systems/Stats/StatsBoard.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr int kBehind = 400, kBeside = 100;

// The camera at z = -20 looking along +z; the wall 20 x 10 x 1 at the origin; two layers of
// 20 x 10 cubes behind it (their screen rectangles well inside the wall's) and a 10 x 10
// block of cubes right of the wall's edge, at its depth.
std::string WallScene() {
    const auto f = [](double v) { return std::to_string(v); };
    std::string s =
        "configs:\n  OcclusionProfile: A\n"
        "update:\n  -WorldMatrix\n"
        "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
        "entities:\n"
        "  Eye:\n    PerspectiveCamera: 60, 0.1, 200\n    Position: 0, 0, -20\n    -PlayerTag\n"
        "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n"
        "  Wall:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n    Scale: 20, 10, 1\n"
        "    Material: 0, A11CE, 0.8, 0.8, 0.8\n    -Static\n    -Occluder\n";
    int n = 0;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x, ++n) {
                s += "  B" + std::to_string(n) + ":\n    Primitive: Cube, 1\n";
                s += "    Position: " + f((x - 9.5) * 0.6) + ", " + f((y - 4.5) * 0.6) + ", " + f(3.0 + 3 * z) + "\n";
                s += "    Rotation: 0, 0, 0\n    Scale: 0.4, 0.4, 0.4\n";
                s += "    Material: 0, A11CE, 1, 0.2, 0.2\n    -Static\n";
            }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x, ++n) {
            s += "  S" + std::to_string(n) + ":\n    Primitive: Cube, 1\n";
            s += "    Position: " + f(11.5 + 0.6 * x) + ", " + f((y - 4.5) * 0.8) + ", 0\n";
            s += "    Rotation: 0, 0, 0\n    Scale: 0.4, 0.4, 0.4\n";
            s += "    Material: 0, A11CE, 0.2, 0.3, 1\n    -Static\n";
        }
    return s;
}

struct RunResult {
    std::vector<uint8_t> rgba;
    std::string log;
    uint64_t rowsOccluded = 0, visibleRows = 0, occluders = 0, triangles = 0;
    StatsBoard::Entry raster, workerSum, stall;
    bool rasterFound = false, workerFound = false, stallFound = false;
    OcclusionCuller::FrameSums sums;
};

class OcclusionBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Wall.qvscene", WallScene());
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Wall.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        SetOcclusionSwitchForTesting(0);
        ::unsetenv("QUORVANE_OCCLUSION");
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }

    // One boot stepped at 1/60 s until the engine's screenshot is written; the counters are
    // those of the last frame drawn.
    // switchValue: $QUORVANE_OCCLUSION for the boot, null to leave it unset. A switch a
    // test left on before the boot must not outlive it.
    RunResult Boot(bool occlusion, const char* switchValue) {
        RunResult r;
        SetOcclusionSwitchForTesting(1);
        if (switchValue) ::setenv("QUORVANE_OCCLUSION", switchValue, 1);
        else ::unsetenv("QUORVANE_OCCLUSION");
        const std::string path = (Dir() / (occlusion ? "on.png" : "off.png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        StatsBoard::Instance().ClearForTesting();
        r.log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 60.0)) break;
        });
        r.rowsOccluded = OcclusionFrameStats::Instance().rowsOccluded.load();
        r.occluders = OcclusionFrameStats::Instance().occludersRasterised.load();
        r.triangles = OcclusionFrameStats::Instance().trianglesRasterised.load();
        r.visibleRows = Rendering::Systems::VisibleRowMetrics::Current().visibleRows;
        const StatsBoard& board = StatsBoard::Instance();
        r.rasterFound = board.Find("SortedRS.OccluderRaster", r.raster);
        r.workerFound = board.Find("SortedRS.OccluderRasterWorkerSum", r.workerSum);
        r.stallFound = board.Find("SortedRS.OccluderRasterStall", r.stall);
        r.sums = OcclusionCuller::Instance().LastFrameSums();
        EngineHost::Shutdown();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        uint32_t w = 0, h = 0;
        EXPECT_NE(r.log.find("Screenshot saved: " + path), std::string::npos) << r.log;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, r.rgba, w, h)) << path << "\n" << r.log;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        return r;
    }
    uint64_t errors_ = 0;
};

TEST_F(OcclusionBoot, TheWallHidesWhatIsBehindItAndThePictureStaysTheSame) {
    // Off first: the culler is first touched in the second boot, on that boot's store.
    const RunResult off = Boot(false, nullptr);
    const RunResult on = Boot(true, "1");
    const char* const kOn = "[INFO] [Occlusion] the software occlusion culler is on ($QUORVANE_OCCLUSION)";
    EXPECT_EQ(off.log.find(kOn), std::string::npos) << off.log;
    EXPECT_NE(on.log.find(kOn), std::string::npos) << on.log;
    for (const RunResult* r : {&off, &on}) {
        EXPECT_EQ(r->log.find("Validation Error"), std::string::npos) << r->log;
        EXPECT_NE(r->log.find("[Occlusion] content profile: A"), std::string::npos) << r->log;
        EXPECT_EQ(r->log.find("occlusion culling inactive"), std::string::npos) << r->log;
    }
    // Without the culler everything in the frustum is drawn and nothing is dropped.
    EXPECT_EQ(off.rowsOccluded, 0u);
    EXPECT_EQ(off.occluders, 0u);
    EXPECT_EQ(off.visibleRows, uint64_t(1 + kBehind + kBeside)) << off.log;
    ASSERT_TRUE(off.rasterFound);
    EXPECT_EQ(off.raster.value, 0u);
    // With it the cubes behind the wall are dropped, the wall and the cubes beside it drawn.
    EXPECT_EQ(on.rowsOccluded, uint64_t(kBehind)) << on.log;
    EXPECT_EQ(on.visibleRows, uint64_t(1 + kBeside)) << on.log;
    // The wall and automatic candidates among the static cubes; at least the wall's face
    // towards the camera is rasterised.
    EXPECT_EQ(on.sums.viewsWaited, 1u);
    EXPECT_GE(on.sums.candidates, 1u);
    EXPECT_GE(on.sums.emittedTriangles, 2u);
    EXPECT_EQ(on.occluders, on.sums.candidates);
    EXPECT_EQ(on.triangles, on.sums.emittedTriangles);
    // The culler's three timings reach the board through the renderer's hook.
    ASSERT_TRUE(on.rasterFound && on.workerFound && on.stallFound);
    EXPECT_GT(on.raster.value, 0u);
    EXPECT_GT(on.workerSum.value, 0u);
    // The same picture, bit for bit, and it does show the wall and the cubes beside it.
    ASSERT_EQ(on.rgba.size(), size_t(W) * H * 4);
    ASSERT_EQ(off.rgba.size(), on.rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < on.rgba.size(); ++i) differing += on.rgba[i] != off.rgba[i];
    EXPECT_EQ(differing, 0u);
    const auto at = [&](uint32_t x, uint32_t y) { return on.rgba.data() + 4 * (size_t(y) * W + x); };
    const uint8_t* middle = at(W / 2, H / 2);
    EXPECT_GT(int(middle[0]) + middle[1] + middle[2], 60) << "the wall is missing";
    // The beside block spans x 11.3 .. 17.1 at distance 20: screen x from 0.81 to 0.96 of W.
    size_t blue = 0;
    for (uint32_t y = H / 4; y < 3 * H / 4; ++y)
        for (uint32_t x = uint32_t(0.8 * W); x < uint32_t(0.97 * W); ++x) {
            const uint8_t* p = at(x, y);
            blue += p[2] > p[0] + 20;
        }
    EXPECT_GT(blue, 50u) << "the cubes beside the wall are missing";
}

}  // namespace
