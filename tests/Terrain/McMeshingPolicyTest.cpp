// The smooth mesher's per-chunk and per-frame choices: the chunk-coordinate key, the LOD with
// its hysteresis, the neighbour limit, the look-ahead point, the worker limit and the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Terrain/Voxel/McMeshingPolicy.h"

namespace {

namespace M = Oskeldar::Quorvane::Terrain::Voxel::McMeshing;

TEST(McMeshingPolicy, ChunkCoordKeyRoundsHalfAwayFromZero) {
    struct Case {
        float origin[3];
        uint32_t n;
        int32_t c[3];
    } cases[] = {
        {{0, 0, 0}, 32, {0, 0, 0}},          {{32, -64, 96}, 32, {1, -2, 3}},
        {{16, -16, 48}, 32, {1, -1, 2}},     {{15.9f, -15.9f, 0}, 32, {0, 0, 0}},
        {{-33554432.0f, 0, 33554400.0f}, 32, {-1048576, 0, 1048575}},
    };
    for (const Case& c : cases) {
        int32_t got[3];
        M::ChunkCoords(c.origin, c.n, got);
        EXPECT_EQ(got[0], c.c[0]);
        EXPECT_EQ(got[1], c.c[1]);
        EXPECT_EQ(got[2], c.c[2]);
        const uint64_t want = (uint64_t(c.c[2] + (1 << 20)) << 42) | (uint64_t(c.c[1] + (1 << 20)) << 21) |
                              uint64_t(c.c[0] + (1 << 20));
        EXPECT_EQ(M::ChunkCoordKey(c.origin, c.n), want);
    }
    // Neighbours differ only in their own field.
    EXPECT_EQ(M::ChunkCoordKeyOf(1, 0, 0) - M::ChunkCoordKeyOf(0, 0, 0), 1u);
    EXPECT_EQ(M::ChunkCoordKeyOf(0, 1, 0) - M::ChunkCoordKeyOf(0, 0, 0), uint64_t(1) << 21);
    EXPECT_EQ(M::ChunkCoordKeyOf(0, 0, 1) - M::ChunkCoordKeyOf(0, 0, 0), uint64_t(1) << 42);
    EXPECT_NE(M::ChunkCoordKeyOf(-1, 0, 0), M::ChunkCoordKeyOf(0, -1, 0));
}

TEST(McMeshingPolicy, LodChoiceWithHysteresis) {
    struct Case {
        float distance;
        uint8_t built, want;
    } cases[] = {
        {180, 0, 0},  // coarsening needs more than 216
        {210, 1, 1},  // refining needs less than 168
        {217, 0, 1},  {167, 1, 0}, {343, 1, 1}, {345, 1, 2}, {297, 2, 2}, {295, 2, 1},
        {100, 2, 0},  // refines two steps at once
        {400, 0, 2},  {0, 7, 0},  // a built LOD above 2 counts as 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(M::ChooseLod(c.distance * c.distance, c.built), c.want) << c.distance << " from " << int(c.built);
}

TEST(McMeshingPolicy, NeighbourLimit) {
    struct Case {
        uint8_t wanted;
        uint8_t lods[6];
        uint8_t want;
    } cases[] = {
        {2, {255, 255, 255, 255, 255, 255}, 2}, {2, {0, 255, 255, 255, 255, 255}, 1},
        {0, {255, 255, 2, 255, 255, 255}, 1},   {1, {0, 2, 255, 255, 255, 255}, 1},
        {2, {1, 1, 1, 1, 1, 1}, 2},             {0, {255, 255, 255, 255, 255, 0}, 0},
        {2, {255, 0, 255, 1, 255, 255}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(M::LimitByNeighbours(c.wanted, c.lods), c.want) << int(c.wanted);
}

TEST(McMeshingPolicy, LookAheadPoint) {
    const float cam[3] = {10, 20, 30};
    float a[3];
    M::LookAhead(cam, nullptr, a);
    EXPECT_EQ(a[0], 10);
    const float still[3] = {10, 20, 30};
    M::LookAhead(cam, still, a);
    EXPECT_EQ(a[2], 30);
    const float behind[3] = {8, 20, 30};  // moved 2 along +x: 60 ahead
    M::LookAhead(cam, behind, a);
    EXPECT_FLOAT_EQ(a[0], 70);
    EXPECT_FLOAT_EQ(a[1], 20);
    const float far[3] = {10, 20, -70};  // moved 100 along +z: capped at 160
    M::LookAhead(cam, far, a);
    EXPECT_FLOAT_EQ(a[2], 190);
}

TEST(McMeshingPolicy, WorkerLimitAndBatch) {
    EXPECT_EQ(M::WorkerLimit(8, 5), 1u);
    EXPECT_EQ(M::WorkerLimit(8, 6), 0u);
    EXPECT_EQ(M::WorkerLimit(8, 9), 0u);
    EXPECT_EQ(M::WorkerLimit(2, 0), 4u);
    EXPECT_EQ(M::WorkerLimit(2, 3), 1u);
    EXPECT_EQ(M::WorkerLimit(0, 1), 3u);
    EXPECT_EQ(M::WorkerLimit(4, 0), 2u);
    EXPECT_FLOAT_EQ(M::ChunkCost(0), 1.5f);
    EXPECT_FLOAT_EQ(M::ChunkCost(1), 0.625f);
    EXPECT_FLOAT_EQ(M::ChunkCost(2), 0.515625f);
    struct Case {
        std::vector<uint8_t> lods;
        uint32_t limit;
        size_t want;
    } cases[] = {
        {{0, 0, 0}, 10, 2},                   // 3.0, the third would make 4.5
        {{2, 2, 2, 2, 2, 2, 2, 2, 2}, 10, 7},  // 7 x 0.515625 = 3.61
        {{1, 1, 1, 1, 1, 1, 1}, 10, 6},        // 6 x 0.625 = 3.75
        {{0, 1, 2, 2}, 10, 4},                 // 3.16
        {{0, 0, 0}, 1, 1},
        {{0}, 0, 0},
        {{}, 4, 0},
        {std::vector<uint8_t>(20, 2), 20, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(M::SelectBatch(c.lods.data(), c.lods.size(), c.limit), c.want);
}

}  // namespace
