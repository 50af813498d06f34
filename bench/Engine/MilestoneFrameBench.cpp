// One drawn frame of the lit 3D scene (sun with shadows, procedural sky, day/night clock,
// floor, cube and sphere) at 1280 x 720 offscreen on lavapipe, booted in process as the
// engine program boots it, per post setting: anti-aliasing and occlusion off (the baseline a
// user compares with), SMAA with high XeGTAO occlusion, CMAA2 with high XeGTAO occlusion.
// Before timing, each boot's screenshot must show the cube's shadow where a CPU ray cast
// towards the clock's sun puts it (indicative numbers: lavapipe on a shared machine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Host/Redraw.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Systems/MilestoneSceneModel.h"  // tests/
#include "Support/LitShadingModel.h"                 // tests/
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
namespace M = QvTest::Milestone;

namespace {

const char* const kPosts[] = {"tonemap=none,aa=off,ssao=off", "tonemap=none,aa=smaa,ssao=high",
                              "tonemap=none,aa=cmaa2,ssao=high"};

// Empty when the shot shows the shadow the ray cast predicts: floor pixels well inside it
// keep under 85 % of the light of floor pixels well outside it on the same rows.
std::string CheckShadow(const std::string& shot, int frames) {
    int w = 0, h = 0, ch = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &ch, 3);
    if (!px || w != M::W || h != M::H) {
        stbi_image_free(px);
        return "no 1280 x 720 screenshot";
    }
    const M::V3 sun = M::SunAfter(frames);
    double inSum = 0, outSum = 0;
    int inCount = 0, outCount = 0;
    for (int y = 340; y < 420; ++y)
        for (int x = 200; x < 1000; ++x) {
            M::V3 p{};
            if (M::Trace(x + 0.5, y + 0.5, &p) != M::Seen::Floor) continue;
            int votes = 0;
            for (double o : {-0.1, 0.0, 0.1}) votes += M::SunReaches({p[0] + o, 0, p[2] + o}, sun) ? 1 : 0;
            if (votes != 0 && votes != 3) continue;
            const unsigned char* c = px + (size_t(y) * M::W + size_t(x)) * 3;
            const double lin = (QvTest::DecodeSrgb(c[0]) + QvTest::DecodeSrgb(c[1]) + QvTest::DecodeSrgb(c[2])) / 3;
            (votes == 0 ? inSum : outSum) += lin;
            (votes == 0 ? inCount : outCount) += 1;
        }
    stbi_image_free(px);
    if (inCount < 200 || outCount < 200) return "too few floor pixels in and out of the shadow";
    if (inSum / inCount >= 0.85 * outSum / outCount) return "the ray-cast shadow is not on the floor";
    return {};
}

void BM_MilestoneFrame(benchmark::State& state) {
    const char* post = kPosts[state.range(0)];
    state.SetLabel(post);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-milestone-bench";
    std::filesystem::create_directories(dir / "Assets/Textures");
    std::filesystem::create_directories(dir / "Assets/Scenes");
    std::filesystem::current_path(dir);
    std::vector<unsigned char> white(4 * 4 * 4, 255);
    stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16);
    { std::FILE* f = std::fopen("Assets/Textures/white.png.mt", "w"); std::fputs("uuid:A11CE\n", f); std::fclose(f); }
    const std::string scene = "Assets/Scenes/Milestone" + std::to_string(state.range(0)) + ".qvscene";
    { std::FILE* f = std::fopen(scene.c_str(), "w"); std::fputs(M::SceneText(post, true).c_str(), f); std::fclose(f); }
    const std::string shot = (dir / "shot.png").string();
    std::filesystem::remove(shot);
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    ::setenv("QUORVANE_SCENE", scene.c_str(), 1);
    ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
    Detail::ResetFrameRenderingForTesting();
    Ui::InstallUiProgramServices();
    EngineHostConfig config;
    config.appName = "quorvane-run";
    config.enableAudio = false;
    config.probeXr = false;
    config.windowWidth = M::W;
    config.windowHeight = M::H;
    const BootResult boot = EngineHost::Boot(config);
    std::string refused = boot.ok ? "" : boot.message;
    // The screenshot ends the run, so the timed frames come before it (after a warm-up)
    // and the picture of the same run is checked before the numbers are reported.
    int frames = 0;
    for (; refused.empty() && frames < 20; ++frames)
        if (!EngineHost::Frame(1.0 / 60.0)) refused = "the run ended during the warm-up";
    const uint64_t drawnBefore = GetHostDrawStats().framesDrawn;
    for (auto _ : state) {
        if (refused.empty() && !EngineHost::Frame(1.0 / 60.0)) refused = "the run ended before the screenshot";
        ++frames;
    }
    state.counters["drawn_per_frame"] = double(GetHostDrawStats().framesDrawn - drawnBefore) / double(state.iterations());
    while (refused.empty() && Detail::ScreenshotCountdown() >= 0 && frames < 2000) {
        ++frames;
        if (!EngineHost::Frame(1.0 / 60.0)) break;
    }
    ::unsetenv("QUORVANE_SCREENSHOT");
    if (refused.empty()) refused = CheckShadow(shot, frames);
    if (!refused.empty()) state.SkipWithError(refused.c_str());
    EngineHost::Shutdown();
    ::unsetenv("QUORVANE_SCENE");
    Detail::ResetFrameRenderingForTesting();
    // The next boot in this process starts the material records and array placements afresh.
    Rendering::Detail::ResetMaterialRegistryForTesting();
    Graphics::Detail::ResetTextureArrayTableForTesting();
}
BENCHMARK(BM_MilestoneFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
