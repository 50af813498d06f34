// The propagation flood over a full grid of 64 x 64 x 64 cells (262,144) against the
// tests' binary-heap Dijkstra on the same graph, for open, cave-like and half-solid
// occupancy; before anything is timed both must give the same distance for every cell.
// Then the grid's recentre by one cell (a scroll: one slab cleared and queued) and by a
// jump (everything cleared, the whole grid queued).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Audio/PropagationGrid.h"
#include "Audio/PropagationReference.h"

using namespace Oskeldar::Quorvane::Audio;
using QvPropagationTest::RefGrid;

namespace {

constexpr int32_t kSide = 64, kHeight = 64;

struct Fixture {
    RefGrid grid;
    int32_t listener[3];
    size_t reached = 0;  // cells the flood reaches
};

const Fixture& World(int kind) {
    static const std::vector<Fixture> worlds = [] {
        std::vector<Fixture> out(3);
        std::mt19937 rng(41);
        const size_t cells = size_t(kSide) * kSide * kHeight;
        for (int k = 0; k < 3; ++k) {
            Fixture& f = out[size_t(k)];
            f.grid = RefGrid{-32, 17, kSide, kHeight, kSide, {}};
            if (k == 0) {  // open air over a floor, with sparse light clutter
                f.grid.occupancy = QvPropagationTest::RandomOccupancy(rng, cells, {0, 50, 102}, {0.9, 0.07, 0.03});
                for (int32_t x = 0; x < kSide; ++x)
                    for (int32_t z = 0; z < kSide; ++z)
                        for (int32_t y = 0; y < 8; ++y) f.grid.occupancy[size_t(y) + kHeight * (size_t(x) * kSide + z)] = 255;
            } else if (k == 1) {
                // Overlapping caverns in rock, the listener standing in one of them.
                f.grid.occupancy = QvPropagationTest::CaveOccupancy(rng, kSide, kHeight, kSide, 160);
                for (int32_t x = 26; x <= 38; ++x)
                    for (int32_t z = 26; z <= 38; ++z)
                        for (int32_t y = 14; y <= 26; ++y)
                            if ((x - 32) * (x - 32) + (y - 20) * (y - 20) + (z - 32) * (z - 32) <= 36)
                                f.grid.occupancy[size_t(y) + kHeight * (size_t(x) * kSide + z)] = 0;
            } else {
                f.grid.occupancy = QvPropagationTest::RandomOccupancy(rng, cells, {0, 102, 203, 204, 255},
                                                                      {0.3, 0.1, 0.1, 0.25, 0.25});
            }
            f.listener[0] = f.grid.originX + 32;
            f.listener[1] = 20;
            f.listener[2] = f.grid.originZ + 32;
        }
        // Both sides must agree before they are timed.
        for (Fixture& f : out) {
            const PropagationPlacement p{f.grid.originX, f.grid.originZ, f.grid.sizeX, f.grid.sizeY, f.grid.sizeZ};
            std::vector<uint16_t> dist(cells);
            std::vector<uint8_t> step(cells);
            PropagationBuckets buckets;
            SolvePropagation(p, f.grid.occupancy.data(), f.listener, dist.data(), step.data(), &buckets);
            if (dist != QvPropagationTest::RefDijkstra(f.grid, f.listener[0], f.listener[1], f.listener[2])) {
                std::fprintf(stderr, "the flood and the reference disagree\n");
                std::abort();
            }
            f.reached = size_t(std::count_if(dist.begin(), dist.end(), [](uint16_t d) { return d != 65535; }));
        }
        return out;
    }();
    return worlds[size_t(kind)];
}

const char* const kKinds[] = {"open", "cave", "half-solid"};

void BM_SolvePropagation(benchmark::State& state) {
    const Fixture& f = World(int(state.range(0)));
    const PropagationPlacement p{f.grid.originX, f.grid.originZ, f.grid.sizeX, f.grid.sizeY, f.grid.sizeZ};
    std::vector<uint16_t> dist(f.grid.occupancy.size());
    std::vector<uint8_t> step(f.grid.occupancy.size());
    PropagationBuckets buckets;
    for (auto _ : state) {
        SolvePropagation(p, f.grid.occupancy.data(), f.listener, dist.data(), step.data(), &buckets);
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetLabel(kKinds[state.range(0)]);
    state.counters["reached"] = double(f.reached);
}

void BM_DijkstraReference(benchmark::State& state) {
    const Fixture& f = World(int(state.range(0)));
    for (auto _ : state) {
        auto dist = QvPropagationTest::RefDijkstra(f.grid, f.listener[0], f.listener[1], f.listener[2]);
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetLabel(kKinds[state.range(0)]);
}

// Alternating between two listener positions step cells apart in x.
void Recentre(benchmark::State& state, float step) {
    PropagationGrid g;
    g.Configure(32, 4 * kHeight);
    const float a[3] = {10.0f, 40.0f, 10.0f}, b[3] = {10.0f + 4 * step, 40.0f, 10.0f};
    g.Recentre(a);
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.Recentre(flip ? a : b));
        flip = !flip;
    }
    state.counters["pending"] = double(g.Pending().size());
}

void BM_RecentreOneCell(benchmark::State& state) { Recentre(state, 1); }
void BM_RecentreJump(benchmark::State& state) { Recentre(state, 100); }

}  // namespace

BENCHMARK(BM_SolvePropagation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DijkstraReference)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentreOneCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentreJump)->Unit(benchmark::kMicrosecond);
