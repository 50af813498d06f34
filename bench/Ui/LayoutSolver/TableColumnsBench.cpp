// Whole solves of a 1,000-row x 10-column table and of a three-column balanced article of
// 2,000 blocks. No packaged engine lays out these arrays; each result is checked against the
// layout the content fixes (column widths from the widest cell, 20 px rows; 667 blocks a
// column) before anything is timed, and the first solve's allocations are reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../PeakMemory.h"
#include "Support/AllocationCounter.h"
#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr uint32_t kRows = 1000, kColumns = 10, kBlocks = 2000;

// Cell (r, j) holds a leaf of (10 + 5j + r % 7) x 20; column j is 10 + 5j + 6 wide.
struct TableCanvas {
    Canvas cv;
    std::vector<uint32_t> cells;
    TableCanvas() {
        cv.box = true;
        const uint32_t flow = cv.Add(kRoot, 2000, 30000, 4);
        const uint32_t t = cv.Add(flow, 0, 0, 7);
        cv.szm[t] = 3 | (3 << 2);  // fit-content width, content height
        for (uint32_t r = 0; r < kRows; ++r) {
            const uint32_t row = cv.Add(t, 0, 0);
            cv.bflags[row] = 1 << 11;
            cv.szm[row] = 3;
            for (uint32_t j = 0; j < kColumns; ++j) {
                const uint32_t cell = cv.Add(t, 0, 0, 4);
                cv.szm[cell] = 3;
                cv.aself[cell] = 1;
                cells.push_back(cell);
                cv.Add(cell, static_cast<int16_t>(10 + 5 * j + r % 7), 20);
            }
        }
    }
    bool Check(const std::vector<UiLayoutRect>& r) const {
        for (uint32_t k = 0; k < cells.size(); ++k) {
            const uint32_t row = k / kColumns, j = k % kColumns;
            float x = 0.0f;
            for (uint32_t c = 0; c < j; ++c) x += 16.0f + 5.0f * static_cast<float>(c);
            const UiLayoutRect& b = r[cells[k]];
            if (b.x != x || b.y != 20.0f * static_cast<float>(row) || b.w != 16.0f + 5.0f * static_cast<float>(j) ||
                b.h != 20.0f)
                return false;
        }
        return true;
    }
};

// 2,000 monolithic 20 px blocks in three 300 px columns: 13,334 px columns hold 667 each.
struct ArticleCanvas {
    Canvas cv;
    uint32_t m = 0;
    ArticleCanvas() {
        cv.box = true;
        cv.Add(kRoot, 900, 30000, 4);
        m = cv.Add(0, 0, 0, 4);
        cv.szm[m] = 3;
        cv.cols[m] = 3u << 21;
        for (uint32_t k = 0; k < kBlocks; ++k) {
            const uint32_t b = cv.Add(m, 0, 20);
            cv.szm[b] = 1;
        }
    }
    bool Check(const std::vector<UiLayoutRect>& r) const {
        for (uint32_t k = 0; k < kBlocks; ++k) {
            const UiLayoutRect& b = r[m + 1 + k];
            if (b.x != 300.0f * static_cast<float>(k / 667) || b.y != 20.0f * static_cast<float>(k % 667) ||
                b.w != 300.0f)
                return false;
        }
        return r[m].h == 13340.0f;
    }
};

template <class C>
void Run(benchmark::State& state, const char* what, float w, float h) {
    C g;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects;
    const uint64_t before = QvTest::AllocatedBytes();
    const double peak = QvBench::PeakMiB([&] { rects = g.cv.Solve(w, h, cache); });
    const uint64_t firstBytes = QvTest::AllocatedBytes() - before;
    if (cache.last_valid != 1 || !g.Check(rects)) {
        std::fprintf(stderr, "%s: a rectangle differs from the layout its content fixes\n", what);
        std::abort();
    }
    const UiLayoutNodeInputs nodes = g.cv.Nodes();
    const UiLayoutContainerInputs containers = g.cv.Containers();
    for (auto _ : state) {
        UiLayout::SolveCanvas(nodes, containers, w, h, cache, rects.data(), nullptr);
        benchmark::DoNotOptimize(rects.data());
    }
    if (!g.Check(rects)) state.SkipWithError("a later solve differs");
    state.counters["nodes"] = static_cast<double>(g.cv.Size());
    state.counters["first_solve_bytes"] = static_cast<double>(firstBytes);
    state.counters["first_solve_peak_MiB"] = peak;
}

void BM_Table1000x10(benchmark::State& state) { Run<TableCanvas>(state, "table bench", 2000, 30000); }
void BM_BalancedArticle2000(benchmark::State& state) { Run<ArticleCanvas>(state, "article bench", 900, 30000); }
BENCHMARK(BM_Table1000x10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalancedArticle2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
