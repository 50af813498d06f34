// The engine host idling over a UI-only render list ("UiScreenRendering", offscreen on
// lavapipe, the engine deciding which frames are drawn): frames drawn in 10 idle seconds,
// expected 0. Before timing it checks that the list holds the two passes and that the first
// frame was drawn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Engine/EngineHost.h"
#include "Host/Redraw.h"
#include "Engine/Scene.h"

using namespace Oskeldar::Quorvane;

namespace {

void BM_UiOnlyHostIdleTenSeconds(benchmark::State& state) {
    char tmpl[] = "/tmp/qv-ui-idle-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    EngineHostConfig c;
    c.appName = "UiIdleBench";
    c.noDefaultScene = true;
    c.enableAudio = false;
    c.probeXr = false;
    c.windowWidth = 320;
    c.windowHeight = 200;
    c.runMode = 1;
    c.extraRenderSystems = {"UiScreenRendering"};
    if (!EngineHost::Boot(c).ok) {
        state.SkipWithError("the engine did not boot");
        std::filesystem::current_path(previous);
        return;
    }
    bool ok = EngineHost::Instance().scene->renderSystems.size() == 2;
    for (int i = 0; i < 5; ++i) EngineHost::Frame(1.0 / 60.0);
    ok = ok && GetHostDrawStats().framesDrawn >= 1;
    if (!ok) state.SkipWithError("the render list is not the two UI passes, or no first frame");
    uint64_t drawn = 0, stepped = 0;
    for (auto _ : state) {
        if (!ok) break;
        const HostDrawStats before = GetHostDrawStats();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) EngineHost::Frame(1.0 / 60.0);
        drawn += GetHostDrawStats().framesDrawn - before.framesDrawn;
        stepped += GetHostDrawStats().framesStepped - before.framesStepped;
    }
    state.counters["frames_drawn"] = double(drawn);
    state.counters["frames_stepped"] = double(stepped);
    EngineHost::Shutdown();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_UiOnlyHostIdleTenSeconds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
