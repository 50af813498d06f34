// Whole solves of a tracks container at page scale: 100 columns of 64 px, 10,000 items on
// their own lines or auto-placed, auto rows from 20 px items. No packaged engine lays out
// these arrays, so every rectangle is checked against the one the grid's definition fixes
// (item k at column k % 100, row k / 100) before anything is timed; bytes allocated and the
// peak resident growth of the first solve are reported beside the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../PeakMemory.h"
#include "Support/AllocationCounter.h"
#include "Ui/Layout/GridTracks.h"
#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr uint32_t kSide = 100;

struct GridCanvas {
    Canvas cv;
    UiGridTrackSet set;
    explicit GridCanvas(bool definite) {
        set.lists[0].tracks.assign(kSide, UiGridTrack{{UiGridTracks::kPx, 64}, {UiGridTracks::kPx, 64}});
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 0, 0, 6);
        cv.szm[root] = 3;  // width from the parent, height from the rows
        cv.tracks[root] = &set;
        for (uint32_t k = 0; k < kSide * kSide; ++k) {
            const uint32_t item = cv.Add(root, 0, 20);
            cv.szm[item] = 1;
            if (definite) {
                cv.gcs[item] = static_cast<int16_t>(k % kSide + 1);
                cv.grs[item] = static_cast<int16_t>(k / kSide + 1);
            }
        }
    }
    bool Check(const std::vector<UiLayoutRect>& r) const {
        if (r[0].h != 20.0f * kSide) return false;
        for (uint32_t k = 0; k < kSide * kSide; ++k) {
            const UiLayoutRect& b = r[k + 1];
            if (b.x != 64.0f * static_cast<float>(k % kSide) || b.y != 20.0f * static_cast<float>(k / kSide) ||
                b.w != 64.0f || b.h != 20.0f)
                return false;
        }
        return true;
    }
};

void Run(benchmark::State& state, bool definite) {
    GridCanvas g(definite);
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects;
    const uint64_t before = QvTest::AllocatedBytes();
    const double peak = QvBench::PeakMiB([&] { rects = g.cv.Solve(6400, 4000, cache); });
    const uint64_t firstBytes = QvTest::AllocatedBytes() - before;
    if (cache.last_valid != 1 || !g.Check(rects)) {
        std::fprintf(stderr, "grid solve bench: a rectangle differs from the grid's definition\n");
        std::abort();
    }
    const UiLayoutNodeInputs nodes = g.cv.Nodes();
    const UiLayoutContainerInputs containers = g.cv.Containers();
    for (auto _ : state) {
        UiLayout::SolveCanvas(nodes, containers, 6400, 4000, cache, rects.data(), nullptr);
        benchmark::DoNotOptimize(rects.data());
    }
    if (!g.Check(rects)) state.SkipWithError("a later solve differs");
    state.counters["items"] = static_cast<double>(kSide * kSide);
    state.counters["first_solve_bytes"] = static_cast<double>(firstBytes);
    state.counters["first_solve_peak_MiB"] = peak;
}

void BM_GridSolveDefinite100x100(benchmark::State& state) { Run(state, true); }
void BM_GridSolveAutoPlaced10000(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_GridSolveDefinite100x100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSolveAutoPlaced10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
