// The propagation flood against a binary-heap Dijkstra over random grids, its neighbour
// order and its step costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "Audio/PropagationGrid.h"
#include "Audio/PropagationReference.h"

using namespace Oskeldar::Quorvane::Audio;
using QvPropagationTest::RefDijkstra;
using QvPropagationTest::RefGrid;

TEST(PropagationSolve, NeighbourOffsetsOrderAndBase) {
    struct Row {
        int j, dx, dy, dz;
    };
    for (const Row& r : std::vector<Row>{{0, -1, -1, -1}, {1, -1, -1, 0}, {4, -1, 0, 0}, {12, 0, 0, -1}, {13, 0, 0, 1},
                                         {15, 0, 1, 0}, {21, 1, 0, 0}, {22, 1, 0, 1}, {25, 1, 1, 1}}) {
        EXPECT_EQ(NeighbourOffsets[r.j].dx, r.dx) << r.j;
        EXPECT_EQ(NeighbourOffsets[r.j].dy, r.dy) << r.j;
        EXPECT_EQ(NeighbourOffsets[r.j].dz, r.dz) << r.j;
    }
    for (uint32_t j = 0; j < 26; ++j) {
        const NeighbourOffset& o = NeighbourOffsets[j];
        const int k = (o.dx != 0) + (o.dy != 0) + (o.dz != 0);
        EXPECT_EQ(NeighbourBase(j), 16.0f * std::sqrt(float(k)));
        EXPECT_EQ(NeighbourVertical(j), o.dy != 0);
        if (j > 0) {
            const NeighbourOffset& p = NeighbourOffsets[j - 1];
            EXPECT_LT(std::make_tuple(p.dx, p.dy, p.dz), std::make_tuple(o.dx, o.dy, o.dz));
        }
    }
}

TEST(PropagationSolve, SingleStepCosts) {
    // One step from an open cell into a neighbour of occupancy m; every other cell solid.
    struct Row {
        int j;
        uint8_t m, start;
        uint16_t cost;  // 65535: never entered
    };
    const std::vector<Row> rows = {
        {21, 0, 0, 16},   {21, 102, 0, 54},  {21, 203, 0, 92},   // face
        {15, 0, 0, 16},   {15, 102, 0, 65},  {15, 203, 0, 129},  // face, vertical
        {22, 0, 0, 23},   {22, 102, 0, 77},  {22, 203, 0, 131},  // edge
        {24, 0, 0, 23},   {24, 102, 0, 92},  {24, 203, 0, 183},  // edge, vertical
        {25, 0, 0, 28},   {25, 102, 0, 113}, {25, 203, 0, 224},  // corner
        {4, 204, 0, 65535}, {0, 255, 0, 65535},                  // solid: never entered
        {21, 0, 102, 54}, {10, 50, 102, 65},                     // the denser of the two cells
    };
    const PropagationPlacement grid{-1, -1, 3, 3, 3};
    const int32_t listener[3] = {0, 1, 0};
    PropagationBuckets buckets;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "j " << r.j << " m " << int(r.m));
        std::vector<uint8_t> snap(27, 255);
        snap[grid.Index(0, 1, 0)] = r.start;
        const NeighbourOffset& o = NeighbourOffsets[r.j];
        const uint32_t n = grid.Index(o.dx, 1 + o.dy, o.dz);
        snap[n] = r.m;
        std::vector<uint16_t> dist(27, 1);
        std::vector<uint8_t> step(27, 1);
        SolvePropagation(grid, snap.data(), listener, dist.data(), step.data(), &buckets);
        EXPECT_EQ(dist[n], r.cost);
        EXPECT_EQ(step[n], r.cost == 65535 ? 255 : r.j);
        EXPECT_EQ(dist[grid.Index(0, 1, 0)], 0);
        EXPECT_EQ(step[grid.Index(0, 1, 0)], 255);
        for (uint32_t i = 0; i < 27; ++i)
            if (i != n && i != grid.Index(0, 1, 0)) {
                EXPECT_EQ(dist[i], 65535);
            }
        if (r.m < 204 && r.start == 0) {
            EXPECT_EQ(PropagationStepCost(uint32_t(r.j), r.m), r.cost);
        }
    }
}

namespace {

// Every reached cell but the listener's has a neighbour on a cheapest path to it that
// shares its first step (or is the listener, the step then being the offset between them);
// following these back proves the first step starts a path whose cost is the distance.
void ExpectFirstStepsStartCheapestPaths(const RefGrid& g, const int32_t l[3], const std::vector<uint16_t>& dist,
                                        const std::vector<uint8_t>& step) {
    const size_t start = g.At(l[0], l[1], l[2]);
    for (int32_t x = g.originX; x < g.originX + g.sizeX; ++x)
        for (int32_t z = g.originZ; z < g.originZ + g.sizeZ; ++z)
            for (int32_t y = 0; y < g.sizeY; ++y) {
                const size_t c = g.At(x, y, z);
                if (dist[c] == 65535 || c == start) {
                    ASSERT_EQ(step[c], 255);
                    continue;
                }
                ASSERT_LT(step[c], 26);
                bool found = false;
                for (int j = 0; j < 26 && !found; ++j) {
                    const NeighbourOffset& o = NeighbourOffsets[j];
                    const int32_t px = x - o.dx, py = y - o.dy, pz = z - o.dz;
                    if (!g.Inside(px, py, pz)) continue;
                    const size_t p = g.At(px, py, pz);
                    if (dist[p] == 65535) continue;
                    const uint8_t m = std::max(g.occupancy[p], g.occupancy[c]);
                    if (uint32_t(dist[p]) + QvPropagationTest::RefStepCost(o.dx, o.dy, o.dz, m) != dist[c]) continue;
                    found = p == start ? step[c] == j : step[p] == step[c];
                }
                ASSERT_TRUE(found) << x << " " << y << " " << z;
            }
}

}  // namespace

TEST(PropagationSolve, MatchesBinaryHeapDijkstraOnRandomGrids) {
    std::mt19937 rng(2024);
    const std::vector<uint8_t> values = {0, 50, 102, 150, 203, 204, 255};
    // Start from a bucket storage of the wrong shape: it is replaced, then reused.
    PropagationBuckets buckets(3, std::vector<uint32_t>{1, 2, 3});
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        RefGrid g;
        g.originX = int32_t(rng() % 200) - 100;
        g.originZ = int32_t(rng() % 200) - 100;
        // Half the grids have the grid's own 64 x 64 footprint, half any other.
        g.sizeX = round % 2 ? 64 : 1 + int32_t(rng() % 64);
        g.sizeZ = round % 2 ? 64 : 1 + int32_t(rng() % 64);
        g.sizeY = 1 + int32_t(rng() % 64);
        const double solid = 0.05 + 0.3 * (round % 5) / 4.0;  // share of 204 and 255
        g.occupancy = QvPropagationTest::RandomOccupancy(
            rng, size_t(g.sizeX) * g.sizeY * g.sizeZ, values,
            {1.0, 1.0, 1.0, 1.0, 1.0, 5 * solid / (1 - solid) / 2, 5 * solid / (1 - solid) / 2});
        const int32_t l[3] = {g.originX + int32_t(rng() % uint32_t(g.sizeX)), int32_t(rng() % uint32_t(g.sizeY)),
                              g.originZ + int32_t(rng() % uint32_t(g.sizeZ))};
        const PropagationPlacement p{g.originX, g.originZ, g.sizeX, g.sizeY, g.sizeZ};
        std::vector<uint16_t> dist(g.occupancy.size(), 7);
        std::vector<uint8_t> step(g.occupancy.size(), 7);
        SolvePropagation(p, g.occupancy.data(), l, dist.data(), step.data(), &buckets);
        ASSERT_EQ(buckets.size(), 512u);
        const std::vector<uint16_t> want = RefDijkstra(g, l[0], l[1], l[2]);
        ASSERT_EQ(dist, want);
        ExpectFirstStepsStartCheapestPaths(g, l, dist, step);
        const size_t reached = size_t(std::count_if(dist.begin(), dist.end(), [](uint16_t d) { return d != 65535; }));
        EXPECT_GE(reached, 1u);
    }
}

TEST(PropagationSolve, ListenerOutsideLeavesEverythingUnreached) {
    const PropagationPlacement p{-5, 3, 8, 6, 9};
    std::vector<uint8_t> snap(p.CellCount(), 0);
    PropagationBuckets buckets;
    for (auto l : std::vector<std::array<int32_t, 3>>{{0, -1, 5}, {0, 6, 5}, {0, 600, 5}, {-6, 2, 5}, {3, 2, 5}, {0, 2, 2}, {0, 2, 12}}) {
        std::vector<uint16_t> dist(snap.size(), 3);
        std::vector<uint8_t> step(snap.size(), 3);
        SolvePropagation(p, snap.data(), l.data(), dist.data(), step.data(), &buckets);
        EXPECT_TRUE(std::all_of(dist.begin(), dist.end(), [](uint16_t d) { return d == 65535; })) << l[0] << " " << l[1];
        EXPECT_TRUE(std::all_of(step.begin(), step.end(), [](uint8_t s) { return s == 255; }));
    }
}

TEST(PropagationSolve, CostsAtTheLimitAreNotRecorded) {
    // A corridor of dense cells long enough that the far end costs more than 65534.
    const PropagationPlacement p{0, 0, 64, 1, 64};
    std::vector<uint8_t> snap(p.CellCount(), 255);
    // A zigzag through every column of the grid, one cell wide, of occupancy 203 (92 a step).
    for (int32_t x = 0; x < 64; ++x)
        for (int32_t z = 0; z < 64; ++z)
            if (x % 2 == 0 || z == (x % 4 == 1 ? 63 : 0)) snap[p.Index(x, 0, z)] = 203;
    const int32_t l[3] = {0, 0, 0};
    std::vector<uint16_t> dist(snap.size());
    std::vector<uint8_t> step(snap.size());
    PropagationBuckets buckets;
    SolvePropagation(p, snap.data(), l, dist.data(), step.data(), &buckets);
    RefGrid g{0, 0, 64, 1, 64, snap};
    EXPECT_EQ(dist, RefDijkstra(g, 0, 0, 0));
    EXPECT_EQ(dist[p.Index(63, 0, 63)], 65535);
    EXPECT_NE(dist[p.Index(2, 0, 63)], 65535);
}
