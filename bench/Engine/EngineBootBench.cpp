// Cold boot to the first presented frame, offscreen: Boot, one drawn frame, Shutdown per
// iteration (the render device, window and job workers are created anew each time). The
// second benchmark measures one drawn empty frame of a booted host.
#include "Engine/EngineHost.h"
#include "Host/Redraw.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

using namespace Oskeldar::Quorvane;

namespace {

EngineHostConfig BenchConfig() {
    EngineHostConfig c;
    c.appName = "bench";
    c.noDefaultScene = true;
    c.enableAudio = false;
    c.probeXr = false;
    c.windowWidth = 1280;
    c.windowHeight = 720;
    return c;
}

void Prepare() {
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    ::unsetenv("QUORVANE_SCREENSHOT");
    static const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-engine-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
}

void BM_ColdBootToFirstPresent(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        const BootResult r = EngineHost::Boot(BenchConfig());
        if (!r.ok) {
            state.SkipWithError(r.message.c_str());
            break;
        }
        EngineHost::Frame(1.0 / 60.0);
        state.PauseTiming();
        EngineHost::Shutdown();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdBootToFirstPresent)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EmptyDrawnFrame(benchmark::State& state) {
    Prepare();
    if (!EngineHost::Boot(BenchConfig()).ok) {
        state.SkipWithError("boot refused");
        return;
    }
    for (auto _ : state) EngineHost::Frame(1.0 / 60.0);
    EngineHost::Shutdown();
}
BENCHMARK(BM_EmptyDrawnFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
