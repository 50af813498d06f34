#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Support/AllocationCounter.h"
#include "Ui/Layout/GridPlacement.h"

using namespace Oskeldar::Quorvane::Ui;
namespace G = UiGridTracks;

namespace {

constexpr uint32_t kSide = 100;

struct Grid {
    std::vector<int16_t> lines;
    std::vector<UiGridItemArea> areas;
    std::vector<UiGridTrack> tracks;
    std::vector<uint32_t> starts, spans;
    std::vector<UiGridItemContribution> contributions;
    std::vector<float> sizes;
    UiGridPlacementWork work;
    UiGridSizingWork sizing;
    UiGridPlacementResult result;

    // definite: every item on its own lines; else every item auto-placed.
    Grid(uint32_t items, bool definite) : lines(4ull * items), areas(items) {
        for (uint32_t k = 0; definite && k < items; ++k) {
            lines[4ull * k] = static_cast<int16_t>(k % kSide + 1);
            lines[4ull * k + 2] = static_cast<int16_t>(k / kSide + 1);
        }
        // minmax(auto, 1fr) columns and auto rows: every sizing step has work to do.
        tracks.assign(kSide, UiGridTrack{{G::kAuto, 0}, {G::kFr, 1}});
        for (uint32_t k = 0; k < items; ++k) contributions.push_back({20, 40, 20});
        sizes.resize(kSide);
    }
    void Solve() {
        G::PlaceItems(lines.data(), static_cast<uint32_t>(areas.size()), kSide, 0, false, false, work, areas.data(),
                      result);
        starts.clear();
        spans.clear();
        for (const UiGridItemArea& a : areas) {
            starts.push_back(static_cast<uint32_t>(a.column_start));
            spans.push_back(static_cast<uint32_t>(a.column_span));
        }
        UiGridAxisSizing s;
        s.tracks = tracks.data();
        s.track_count = kSide;
        s.item_starts = starts.data();
        s.item_spans = spans.data();
        s.contributions = contributions.data();
        s.item_count = static_cast<uint32_t>(starts.size());
        s.available = 6400;
        s.stretch = 1;
        G::SizeTracks(s, sizing, sizes.data());
    }
    // Item k sits at column k % 100, row k / 100; every column is 6400 / 100 = 64 px.
    bool Check() const {
        if (result.column_count != kSide || result.row_count != (areas.size() + kSide - 1) / kSide) return false;
        for (size_t k = 0; k < areas.size(); ++k)
            if (areas[k] != UiGridItemArea{static_cast<int32_t>(k % kSide), 1, static_cast<int32_t>(k / kSide), 1})
                return false;
        for (float v : sizes)
            if (v != 64.0f) return false;
        return true;
    }
};

void Run(benchmark::State& state, bool definite) {
    Grid g(kSide * kSide, definite);
    const uint64_t before = QvTest::AllocatedBytes();
    g.Solve();
    const uint64_t firstBytes = QvTest::AllocatedBytes() - before;
    if (!g.Check()) {
        std::fprintf(stderr, "grid bench: the areas or sizes are wrong\n");
        std::abort();
    }
    for (auto _ : state) {
        g.Solve();
        benchmark::DoNotOptimize(g.sizes.data());
    }
    state.counters["items"] = static_cast<double>(kSide * kSide);
    state.counters["first_solve_bytes"] = static_cast<double>(firstBytes);
}

void BM_GridDefinite100x100(benchmark::State& state) { Run(state, true); }
void BM_GridAutoPlaced10000(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_GridDefinite100x100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridAutoPlaced10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
