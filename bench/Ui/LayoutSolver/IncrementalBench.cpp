// One changed leaf in a 10,000-node canvas: the incremental solve against a full solve of
// the same canvas. 100 fixed-size sections of 99 content-sized rows each; the leaf's height
// alternates between 20 and 21 px. Before timing, the incremental result is checked against
// a full solve from a fresh cache, rectangle by rectangle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr uint32_t kSections = 100, kRowsPerSection = 99;

struct Article {
    Canvas cv;
    uint32_t leaf = 0;
    Article() {
        const uint32_t root = cv.Add(kRoot, 1000, 30000, 2);
        for (uint32_t s = 0; s < kSections; ++s) {
            const uint32_t section = cv.Add(root, 800, 2200, 2);
            for (uint32_t r = 0; r < kRowsPerSection; ++r) {
                const uint32_t row = cv.Add(section, static_cast<int16_t>(100 + r), 20);
                if (r % 3 == 0) cv.szm[row] = 2;  // some rows take their content's height
                if (s == kSections / 2 && r == kRowsPerSection / 2) leaf = row;
            }
        }
        cv.szm[leaf] = 0;
    }
};

bool Equal(const std::vector<UiLayoutRect>& a, const std::vector<UiLayoutRect>& b) {
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].w != b[k].w || a[k].h != b[k].h) return false;
    return true;
}

void BM_FullSolveOneLeafChanged(benchmark::State& state) {
    Article g;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = g.cv.Solve(1000, 30000, cache);
    int16_t h = 20;
    for (auto _ : state) {
        h = static_cast<int16_t>(h == 20 ? 21 : 20);
        g.cv.sdy[g.leaf] = h;
        UiLayout::SolveCanvas(g.cv.Nodes(), g.cv.Containers(), 1000, 30000, cache, rects.data(), nullptr);
        benchmark::DoNotOptimize(rects.data());
    }
    state.counters["nodes"] = static_cast<double>(g.cv.Size());
}

void BM_IncrementalOneLeafChanged(benchmark::State& state) {
    Article g;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = g.cv.Solve(1000, 30000, cache);
    UiLayoutDirtyList list;
    list.inputs = &g.leaf;
    list.count = 1;
    g.cv.sdy[g.leaf] = 21;
    const UiLayoutSolveResult first =
        UiLayout::SolveCanvasIncremental(g.cv.Nodes(), g.cv.Containers(), 1000, 30000, list, cache, rects.data(), nullptr);
    if (first.full || !Equal(rects, g.cv.Solve(1000, 30000))) {
        std::fprintf(stderr, "incremental bench: the incremental solve differs from a full one\n");
        std::abort();
    }
    state.counters["changed"] = first.count;
    int16_t h = 21;
    for (auto _ : state) {
        h = static_cast<int16_t>(h == 20 ? 21 : 20);
        g.cv.sdy[g.leaf] = h;
        const UiLayoutSolveResult r = UiLayout::SolveCanvasIncremental(g.cv.Nodes(), g.cv.Containers(), 1000, 30000,
                                                                       list, cache, rects.data(), nullptr);
        benchmark::DoNotOptimize(r.count);
    }
    state.counters["nodes"] = static_cast<double>(g.cv.Size());
}

BENCHMARK(BM_FullSolveOneLeafChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncrementalOneLeafChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
