// The sorted render path on the software Vulkan driver: 10,000 identical boxes drawn as one
// instanced run against 10,000 per-material draws (one per-draw block each), and 1,000
// batches of 10 instances drawn as one indirect range against 1,000 direct instanced
// draws. Each pair first draws the same frame both ways and checks that the read-back
// pixels agree and that every box is where its slot puts it; the timed loop then records
// the frame and waits for the device, reporting the recording's CPU milliseconds and the
// frames per second a user would see.
#include "BoxGridBench.h"

#include <benchmark/benchmark.h>

namespace {

using namespace BoxGridBench;

BoxGrid& E() {
    static BoxGrid e("render path");
    return e;
}

void DrawInstanced(BoxGrid& e) {
    uint32_t binds = 0;
    Srp::BindInstancedRun(e.box.get(), e.material, 0, binds, 0);
    Srp::DrawInstancedRun(e.box.get(), 0, kGrid * kGrid);
}
void DrawSingles(BoxGrid& e) {
    uint32_t binds = 0;
    Srp::BindMaterialRun(e.box.get(), e.material, 0, binds, nullptr);
    const float colour[4] = {1, 1, 1, 1};
    for (uint32_t n = 0; n < kGrid * kGrid; ++n) Srp::DrawSingle(e.box.get(), &e.worlds[size_t(n) * 16], n + 1, 255, colour, 0);
}
void DrawIndirect(BoxGrid& e) {
    uint32_t binds = 0;
    Srp::BindInstancedRun(e.box.get(), e.material, 0, binds, 0);
    Srp::DrawIndirectRuns(e.box.get(), 0, 1000);
}
void DrawDirectBatches(BoxGrid& e) {
    uint32_t binds = 0;
    Srp::BindInstancedRun(e.box.get(), e.material, 0, binds, 0);
    for (uint32_t c = 0; c < 1000; ++c) Srp::DrawInstancedRun(e.box.get(), c * 10, 10);
}

// Checks that `draw` gives the same pixels as `reference` with every box in place, then
// times frames of it.
void RunFrames(benchmark::State& state, void (*draw)(BoxGrid&), void (*reference)(BoxGrid&)) {
    BoxGrid& e = E();
    if (!e.ok) {
        state.SkipWithError("no device, no lit pipelines or no streams");
        return;
    }
    e.Begin();
    reference(e);
    e.End();
    const std::vector<uint8_t> want = e.Coverage();
    e.Begin();
    draw(e);
    e.End();
    const std::vector<uint8_t> got = e.Coverage();
    if (!e.EveryBoxDrawn(got, kGrid * kGrid) || got != want) {
        state.SkipWithError("the two ways of drawing disagree, or a box is missing");
        return;
    }
    double cpuMs = 0, frameMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.Begin();
        draw(e);
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ImmediateContext()->Flush();
        const auto t1 = std::chrono::steady_clock::now();
        ImmediateContext()->WaitForIdle();
        ImmediateContext()->FinishFrame();
        const auto t2 = std::chrono::steady_clock::now();
        cpuMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        frameMs += std::chrono::duration<double, std::milli>(t2 - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms_per_frame"] = cpuMs / n;
    state.counters["frames_per_second"] = frameMs > 0 ? 1000.0 * n / frameMs : 0;
}

void BM_TenThousandBoxesInstanced(benchmark::State& s) { RunFrames(s, DrawInstanced, DrawSingles); }
void BM_TenThousandBoxesDrawSingle(benchmark::State& s) { RunFrames(s, DrawSingles, DrawInstanced); }
void BM_ThousandBatchesIndirect(benchmark::State& s) { RunFrames(s, DrawIndirect, DrawDirectBatches); }
void BM_ThousandBatchesDirect(benchmark::State& s) { RunFrames(s, DrawDirectBatches, DrawIndirect); }

BENCHMARK(BM_TenThousandBoxesInstanced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandBoxesDrawSingle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThousandBatchesIndirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThousandBatchesDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
