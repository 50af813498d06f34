// The block water kernel on hand-built chunks: the vertical exchange and evaporation as a
// table, the lateral shares in each rotated order across chunk faces, the column masks, and
// the waves that keep diagonal chunks of one parity from writing the same neighbour cell.
#include "Terrain/Voxel/BlockWaterKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

namespace Oskeldar::Quorvane::Terrain::Voxel {
namespace {

constexpr uint8_t kAir = 0, kSolid = 3, kWater = 5;

struct TestChunk {
    std::vector<uint8_t> types;
    BlockWaterChunk water;
};

// Chunks by coordinates, all of one size; water levels and types set by hand.
struct World {
    int32_t n;
    std::map<std::tuple<int, int, int>, TestChunk> chunks;

    explicit World(int32_t size) : n(size) {}
    size_t Count() const { return size_t(n + 1) * (n + 1) * (n + 1); }
    uint32_t Index(int x, int y, int z) const { return uint32_t((x * (n + 1) + z) * (n + 1) + y); }

    TestChunk& Add(int X, int Y, int Z, uint8_t type) {
        TestChunk& c = chunks[{X, Y, Z}];
        c.types.assign(Count(), type);
        c.water.levels.assign(Count(), 0);
        for (uint64_t& w : c.water.activeColumns) w = ~uint64_t(0);
        return c;
    }
    TestChunk* Find(int X, int Y, int Z) {
        auto it = chunks.find({X, Y, Z});
        return it == chunks.end() ? nullptr : &it->second;
    }

    BlockWaterChunkJob Job(int X, int Y, int Z, uint32_t step) {
        BlockWaterChunkJob job;
        TestChunk& c = *Find(X, Y, Z);
        job.key = ChunkKey::Pack(X, Y, Z);
        job.chunk = &c.water;
        job.types = c.types.data();
        job.n = n;
        job.stepCounter = step;
        const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int s = 0; s < 6; ++s)
            if (TestChunk* nb = Find(X + d[s][0], Y + d[s][1], Z + d[s][2]))
                job.slots[s] = {&nb->water, nb->types.data(), ChunkKey::Pack(X + d[s][0], Y + d[s][1], Z + d[s][2]), true};
        return job;
    }

    uint64_t Total() const {
        uint64_t sum = 0;
        for (const auto& [k, c] : chunks)
            for (uint8_t l : c.water.levels) sum += l;
        return sum;
    }
};

TEST(BlockWaterKernel, LowerCellCapacity) {
    struct Row {
        uint32_t upper, lower, cap;
    } rows[] = {
        {120, 0, 120}, {60, 60, 120}, {120, 120, 127}, {10, 200, 125}, {1, 120, 120},
        {127, 120, 127}, {124, 124, 128}, {123, 124, 127}, {200, 200, 204}, {255, 255, 255}, {250, 240, 249},
    };
    for (const Row& r : rows) EXPECT_EQ(BlockWaterLowerCapacity(r.upper, r.lower), r.cap) << r.upper << " " << r.lower;
}

// One open column (1, *, 1) of a solid 4-chunk with a solid floor at y = 0: only vertical
// moves and evaporation are possible.
TEST(BlockWaterKernel, VerticalExchangeAndEvaporationAsATable) {
    struct Row {
        const char* name;
        uint8_t upper, lower;  // levels at y = 2 and y = 1
        uint8_t wantUpper, wantLower;
        uint64_t moved, evaporated;
        std::vector<int> changedYs;  // heights listed in changedCells, in order
    } rows[] = {
        {"full above air", 120, 0, 0, 120, 120, 0, {1, 2}},
        {"full above full", 120, 120, 113, 127, 7, 0, {}},
        {"over-full lower pushes up", 10, 200, 85, 125, 75, 0, {}},
        {"four with no room below", 0, 4, 0, 3, 1, 1, {}},
        {"one dries up", 0, 1, 0, 0, 1, 1, {1}},
        {"small drop falls and dries the cell", 3, 0, 0, 2, 4, 1, {1, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        World w(4);
        TestChunk& c = w.Add(0, 0, 0, kSolid);
        for (int y = 1; y < 4; ++y) c.types[w.Index(1, y, 1)] = kAir;
        c.water.levels[w.Index(1, 2, 1)] = r.upper;
        c.water.levels[w.Index(1, 1, 1)] = r.lower;
        const std::vector<uint8_t> types = c.types;
        BlockWaterChunkJob job = w.Job(0, 0, 0, 0);
        RunBlockWaterKernel(job);
        EXPECT_EQ(c.water.levels[w.Index(1, 2, 1)], r.wantUpper);
        EXPECT_EQ(c.water.levels[w.Index(1, 1, 1)], r.wantLower);
        EXPECT_EQ(job.moved, r.moved);
        EXPECT_EQ(job.evaporated, r.evaporated);
        std::vector<uint32_t> want;
        for (int y : r.changedYs) want.push_back(w.Index(1, y, 1));
        EXPECT_EQ(job.changedCells, want);
        EXPECT_TRUE(job.crossWrites.empty());
        EXPECT_EQ(c.types, types) << "the kernel never changes a type";
    }
}

// A one-voxel chunk holds 20 at its only cell; every lateral target lies in a neighbour chunk,
// which the kernel does not step, so the shares stay where they land. -Z is solid with an empty
// level, which must not attract water.
TEST(BlockWaterKernel, LateralSharesFollowTheRotatedOrderAcrossChunkFaces) {
    struct Row {
        uint32_t step;
        uint8_t px, nx, pz, keep;  // levels at +X, -X, +Z and the source afterwards
    } rows[] = {
        {0, 5, 3, 3, 9},   // +X, -X, +Z, -Z
        {4, 3, 5, 3, 9},   // -X, +Z, -Z, +X
        {8, 3, 3, 5, 9},   // +Z, -Z, +X, -X
        {12, 5, 3, 3, 9},  // -Z, +X, -X, +Z
        {3, 5, 3, 3, 9},   // mirrored order of one column changes nothing
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        World w(1);
        w.Add(0, 0, 0, kAir).water.levels[0] = 20;
        w.Find(0, 0, 0)->types[0] = kWater;
        w.Add(1, 0, 0, kAir);
        w.Add(-1, 0, 0, kAir);
        w.Add(0, 0, 1, kAir);
        w.Add(0, 0, -1, kSolid);
        BlockWaterChunkJob job = w.Job(0, 0, 0, r.step);
        RunBlockWaterKernel(job);
        EXPECT_EQ(w.Find(1, 0, 0)->water.levels[0], r.px);
        EXPECT_EQ(w.Find(-1, 0, 0)->water.levels[0], r.nx);
        EXPECT_EQ(w.Find(0, 0, 1)->water.levels[0], r.pz);
        EXPECT_EQ(w.Find(0, 0, -1)->water.levels[0], 0);
        EXPECT_EQ(w.Find(0, 0, 0)->water.levels[0], r.keep);
        EXPECT_EQ(job.moved, 11u);
        EXPECT_EQ(job.edgeFlags, 15);
        EXPECT_TRUE(job.changedCells.empty()) << "spreading never empties the source";
        std::set<uint64_t> keys;
        for (const BlockWaterCrossWrite& cw : job.crossWrites) {
            EXPECT_EQ(cw.index, 0u);
            keys.insert(cw.key);
        }
        EXPECT_EQ(keys, (std::set<uint64_t>{ChunkKey::Pack(1, 0, 0), ChunkKey::Pack(-1, 0, 0),
                                             ChunkKey::Pack(0, 0, 1)}));
        EXPECT_EQ(job.crossWrites.size(), 3u);
    }
}

TEST(BlockWaterKernel, FloorCellFallsOnlyIntoAPresentChunkBelow) {
    for (bool below : {false, true}) {
        SCOPED_TRACE(below);
        World w(2);
        TestChunk& c = w.Add(0, 0, 0, kSolid);
        c.types[w.Index(0, 0, 0)] = kWater;
        c.types[w.Index(1, 0, 0)] = kAir;
        c.water.levels[w.Index(0, 0, 0)] = 120;
        if (below) w.Add(0, -1, 0, kAir);
        BlockWaterChunkJob job = w.Job(0, 0, 0, 0);
        RunBlockWaterKernel(job);
        if (below) {
            EXPECT_EQ(w.Find(0, -1, 0)->water.levels[w.Index(0, 1, 0)], 120);
            EXPECT_EQ(c.water.levels[w.Index(0, 0, 0)], 0);
            EXPECT_EQ(job.changedCells, std::vector<uint32_t>{w.Index(0, 0, 0)});
            EXPECT_EQ(job.crossWrites, (std::vector<BlockWaterCrossWrite>{{ChunkKey::Pack(0, -1, 0), w.Index(0, 1, 0)}}));
        } else {
            // 120 spreads 30 into +X, which then spreads nothing back (90 > 30) and stays.
            EXPECT_EQ(c.water.levels[w.Index(0, 0, 0)], 90);
            EXPECT_EQ(c.water.levels[w.Index(1, 0, 0)], 30);
            EXPECT_EQ(job.changedCells, std::vector<uint32_t>{w.Index(1, 0, 0)});
            EXPECT_TRUE(job.crossWrites.empty());
        }
        EXPECT_EQ(w.Total(), 120u);
    }
}

// Water in two far columns of a chunk whose masks are clear: up to 32 voxels the quiet
// columns are skipped and no water moves; at 48 every column steps and no bit is set.
TEST(BlockWaterKernel, ColumnMasksUpToThirtyTwoAndEveryColumnAbove) {
    for (int32_t n : {8, 32, 48}) {
        SCOPED_TRACE(n);
        World w(n);
        TestChunk& c = w.Add(0, 0, 0, kAir);
        for (uint64_t& m : c.water.activeColumns) m = 0;
        c.water.levels[w.Index(1, 5, 1)] = 120;
        c.water.levels[w.Index(n - 2, 6, n - 3)] = 100;
        BlockWaterChunkJob job = w.Job(0, 0, 0, 0);
        RunBlockWaterKernel(job);
        const bool steps = n > 32;
        EXPECT_EQ(c.water.levels[w.Index(1, 5, 1)] != 120, steps);
        EXPECT_EQ(c.water.levels[w.Index(n - 2, 6, n - 3)] != 100, steps);
        EXPECT_EQ(job.moved > 0, steps);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.water.pendingColumns[i] | c.water.activeColumns[i], 0u);
    }
    // One awake column wakes its lateral neighbours only: (3, 3) moves, (3, 4) beside it too;
    // the small drops die out long before they reach (6, 6).
    World w(8);
    TestChunk& c = w.Add(0, 0, 0, kAir);
    for (uint64_t& m : c.water.activeColumns) m = 0;
    c.water.activeColumns[(3 * 32 + 3) >> 6] |= uint64_t(1) << ((3 * 32 + 3) & 63);
    c.water.levels[w.Index(3, 4, 3)] = 8;
    c.water.levels[w.Index(3, 4, 4)] = 8;
    c.water.levels[w.Index(6, 4, 6)] = 8;
    BlockWaterChunkJob job = w.Job(0, 0, 0, 0);
    RunBlockWaterKernel(job);
    EXPECT_EQ(c.water.levels[w.Index(3, 4, 3)], 0);
    EXPECT_EQ(c.water.levels[w.Index(3, 4, 4)], 0);
    EXPECT_EQ(c.water.levels[w.Index(6, 4, 6)], 8);
    auto bit = [&](int x, int z) { return (c.water.pendingColumns[(x * 32 + z) >> 6] >> ((x * 32 + z) & 63)) & 1; };
    EXPECT_EQ(bit(3, 3), 1u);
    EXPECT_EQ(bit(2, 3), 1u);
    EXPECT_EQ(bit(6, 6), 0u);
}

// A chunk fetched again with its size keeps its levels; one whose size changed is rebuilt
// from its types, with pre-placed water at rest level and every column active.
TEST(BlockWaterKernel, GetOrCreateChunkKeepsOrRebuildsByLength) {
    BlockWaterFlowState::Reset();
    const uint64_t key = ChunkKey::Pack(2, -1, 3);
    for (int32_t n : {4, 6}) {
        SCOPED_TRACE(n);
        World w(n);
        TestChunk& c = w.Add(0, 0, 0, kAir);
        c.types[w.Index(1, 2, 3)] = kWater;
        c.types[w.Index(n, 0, 0)] = kWater;  // overlap plane: not the chunk's own cell
        BlockWaterChunk& first = BlockWaterFlowState::GetOrCreateChunk(key, c.types.data(), w.Count(), n);
        ASSERT_EQ(first.levels.size(), w.Count());
        EXPECT_EQ(first.levels[w.Index(1, 2, 3)], 120);
        EXPECT_EQ(first.levels[w.Index(n, 0, 0)], 0);
        EXPECT_EQ(std::count(first.levels.begin(), first.levels.end(), 120), 1);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(first.activeColumns[i], ~uint64_t(0));
            EXPECT_EQ(first.pendingColumns[i], 0u);
        }
        first.levels[w.Index(0, 0, 0)] = 77;
        first.activeColumns[0] = 0;
        BlockWaterChunk& again = BlockWaterFlowState::GetOrCreateChunk(key, c.types.data(), w.Count(), n);
        EXPECT_EQ(&again, &first);
        EXPECT_EQ(again.levels[w.Index(0, 0, 0)], 77);
        EXPECT_EQ(again.activeColumns[0], 0u);
    }
    BlockWaterChunk probe;
    probe.MarkColumn(5, 5, 48);
    for (uint64_t word : probe.pendingColumns) EXPECT_EQ(word, 0u);
    // Column (0, 31) with (0, 30) and (1, 31); (-1, 31) and (0, 32) lie outside.
    probe.MarkColumn(0, 31, 32);
    EXPECT_EQ(probe.pendingColumns[0], (uint64_t(1) << 30) | (uint64_t(1) << 31) | (uint64_t(1) << 63));
    for (int i = 1; i < 16; ++i) EXPECT_EQ(probe.pendingColumns[i], 0u);
    probe.MergePending();
    EXPECT_EQ(probe.activeColumns[0], (uint64_t(1) << 30) | (uint64_t(1) << 31) | (uint64_t(1) << 63));
    EXPECT_EQ(probe.pendingColumns[0], 0u);
    BlockWaterFlowState::Reset();
}

// A level array of another length (a chunk built under another size) is absent: neither the
// chunk nor such a neighbour is read or written past its end.
TEST(BlockWaterKernel, LevelArraysOfAnotherLengthTakeNoPart) {
    World w(4);
    TestChunk& c = w.Add(0, 0, 0, kAir);
    c.water.levels[w.Index(3, 2, 2)] = 120;
    TestChunk& nb = w.Add(1, 0, 0, kAir);
    nb.water.levels.assign(8, 0);
    BlockWaterChunkJob job = w.Job(0, 0, 0, 0);
    RunBlockWaterKernel(job);
    for (const BlockWaterCrossWrite& cw : job.crossWrites) EXPECT_NE(cw.key, ChunkKey::Pack(1, 0, 0));
    EXPECT_EQ(w.Total(), 120u - job.evaporated);
    c.water.levels.resize(10);
    BlockWaterChunkJob bad = w.Job(0, 0, 0, 1);
    RunBlockWaterKernel(bad);
    EXPECT_EQ(bad.moved, 0u);
}

// Terrain with a floor, walls and a lake over a block of chunks; the steps take the chunks of
// one parity colour each, as the flow does.
World Lake(uint32_t seed) {
    World w(8);
    std::mt19937 rng(seed);
    for (int X = 0; X < 8; ++X)
        for (int Y = 0; Y < 2; ++Y)
            for (int Z = 0; Z < 8; ++Z) {
                TestChunk& c = w.Add(X, Y, Z, kAir);
                for (int x = 0; x < 9; ++x)
                    for (int z = 0; z < 9; ++z)
                        for (int y = 0; y < 9; ++y) {
                            const uint32_t i = w.Index(x, y, z);
                            const int wy = Y * 8 + y;
                            if (wy < 2 || rng() % 9 == 0) c.types[i] = kSolid;
                            else if (wy > 9 && rng() % 3 == 0) {
                                c.types[i] = kWater;
                                c.water.levels[i] = uint8_t(60 + rng() % 190);
                            }
                        }
            }
    return w;
}

std::vector<BlockWaterChunkJob> StepJobs(World& w, uint32_t step) {
    std::vector<BlockWaterChunkJob> jobs;
    for (auto& [k, c] : w.chunks) {
        const auto [X, Y, Z] = k;
        if (uint32_t((X + Y + Z) & 1) == (step & 1)) jobs.push_back(w.Job(X, Y, Z, step));
    }
    return jobs;
}

// Chunks (0, 0, 0) and (1, 0, -1) share parity and both spread into (1, 0, 0)'s cell
// (0, y, 0); chunks (0, 0, 0) and (1, 1, 0) both write (1, 0, 0)'s top row. Each job alone
// on a copy shows the cells it writes; no two jobs of one wave may write the same one.
TEST(BlockWaterKernel, NoCellHasTwoWritersWithinAWave) {
    World base = Lake(7);
    for (uint32_t step = 1; step <= 2; ++step) {
        std::map<std::pair<uint32_t, std::tuple<int, int, int, uint32_t>>, uint64_t> writer;
        size_t shared = 0;
        const std::vector<BlockWaterChunkJob> jobs = StepJobs(base, step);
        for (size_t j = 0; j < jobs.size(); ++j) {
            World copy = base;
            const uint64_t key = jobs[j].key;
            int32_t jx = 0, jy = 0, jz = 0;
            ChunkKey::Unpack(key, &jx, &jy, &jz);
            BlockWaterChunkJob job = copy.Job(jx, jy, jz, step);
            RunBlockWaterKernel(job);
            for (const auto& [k, c] : copy.chunks)
                for (uint32_t i = 0; i < c.water.levels.size(); ++i) {
                    if (c.water.levels[i] == base.chunks.at(k).water.levels[i]) continue;
                    const auto [X, Y, Z] = k;
                    auto [it, fresh] = writer.emplace(std::make_pair(BlockWaterWave(key), std::make_tuple(X, Y, Z, i)), key);
                    EXPECT_TRUE(fresh) << "cell " << i << " of (" << X << "," << Y << "," << Z << ") written by two jobs of a wave";
                    (void)it;
                }
        }
        // The fixture does hold cells that two jobs of one parity write.
        std::map<std::tuple<int, int, int, uint32_t>, int> perCell;
        for (const auto& [k, v] : writer) shared = std::max<size_t>(shared, ++perCell[k.second]);
        EXPECT_GE(shared, 2u);
    }
}

struct Levels {
    std::map<std::tuple<int, int, int>, std::vector<uint8_t>> levels;
    uint64_t evaporated = 0;
    bool operator==(const Levels&) const = default;
};

Levels RunSteps(uint32_t steps) {
    World w = Lake(11);
    const uint64_t start = w.Total();
    Levels out;
    for (uint32_t s = 1; s <= steps; ++s) {
        std::vector<BlockWaterChunkJob> jobs = StepJobs(w, s);
        RunBlockWaterWaves(jobs);
        for (BlockWaterChunkJob& j : jobs) {
            out.evaporated += j.evaporated;
            j.chunk->MergePending();
        }
        EXPECT_EQ(w.Total() + out.evaporated, start) << "step " << s;
    }
    for (auto& [k, c] : w.chunks) out.levels[k] = c.water.levels;
    return out;
}

TEST(BlockWaterKernel, WavesGiveTheSameLevelsOnZeroAndFourWorkers) {
    const Levels serial = RunSteps(120);
    EXPECT_GT(serial.evaporated, 0u);
    JobScheduler::Init(4);
    const Levels first = RunSteps(120);
    const Levels second = RunSteps(120);
    JobScheduler::Shutdown();
    EXPECT_TRUE(first == serial);
    EXPECT_TRUE(second == serial);
}

}  // namespace
}  // namespace Oskeldar::Quorvane::Terrain::Voxel
