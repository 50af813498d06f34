// One changed leaf in a 10,000-node canvas: the incremental solve against a full solve of
// the same canvas. 100 fixed-size sections of 99 content-sized rows each; the leaf's height
// alternates between 20 and 21 px. Before timing, the incremental result is checked against
// a full solve from a fresh cache, rectangle by rectangle. The Document cases: the same
// shape with every height following its content up to the root (a page), 50 sections of
// 99 rows, 5,001 nodes.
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

// A page: flow sections of the full width whose heights, like the root's, follow their rows.
struct Document {
    Canvas cv;
    uint32_t leaf = 0;
    Document() {
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 1000, 0, 4);
        cv.szm[root] = 2;
        for (uint32_t s = 0; s < 50; ++s) {
            const uint32_t section = cv.Add(root, 256, 0, 4);
            cv.units[section] = 4;
            cv.szm[section] = 2;
            cv.len[UiLayoutLen::kMgb][section] = 8 * 64;
            for (uint32_t r = 0; r < kRowsPerSection; ++r) {
                const uint32_t row = cv.Add(section, static_cast<int16_t>(100 + r), 20);
                if (s == 25 && r == kRowsPerSection / 2) leaf = row;
            }
        }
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

template <typename Shape>
void LeafHeights(benchmark::State& state, bool incremental, float height) {
    Shape g;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects = g.cv.Solve(1000, height, cache);
    UiLayoutDirtyList list;
    list.inputs = &g.leaf;
    list.count = 1;
    g.cv.sdy[g.leaf] = 21;
    const UiLayoutSolveResult first =
        UiLayout::SolveCanvasIncremental(g.cv.Nodes(), g.cv.Containers(), 1000, height, list, cache, rects.data(), nullptr);
    if (first.full || !Equal(rects, g.cv.Solve(1000, height))) {
        state.SkipWithError("the incremental solve differs from a full one, or was not incremental");
        return;
    }
    int16_t h = 21;
    for (auto _ : state) {
        h = static_cast<int16_t>(h == 20 ? 21 : 20);
        g.cv.sdy[g.leaf] = h;
        if (incremental) {
            const UiLayoutSolveResult r = UiLayout::SolveCanvasIncremental(g.cv.Nodes(), g.cv.Containers(), 1000, height,
                                                                           list, cache, rects.data(), nullptr);
            benchmark::DoNotOptimize(r.count);
        } else {
            UiLayout::SolveCanvas(g.cv.Nodes(), g.cv.Containers(), 1000, height, cache, rects.data(), nullptr);
            benchmark::DoNotOptimize(rects.data());
        }
    }
    state.counters["nodes"] = static_cast<double>(g.cv.Size());
    state.counters["changed"] = first.count;
}

void BM_DocumentFullSolveOneLeafChanged(benchmark::State& state) { LeafHeights<Document>(state, false, 800); }
void BM_DocumentIncrementalOneLeafChanged(benchmark::State& state) { LeafHeights<Document>(state, true, 800); }

BENCHMARK(BM_DocumentFullSolveOneLeafChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DocumentIncrementalOneLeafChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullSolveOneLeafChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncrementalOneLeafChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
