// The parallel water step against the serial one on random lakes over real chunk rows, and
// its own cases: fall targets, freed targets and flow into unlisted sub-blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;

// Everything a step leaves in the store, comparable byte for byte.
struct StoreState {
    struct Brick {
        uint64_t allocated = 0, active = 0;
        std::vector<uint8_t> quiet, fill;
        std::vector<uint32_t> changes;
        bool operator==(const Brick&) const = default;
    };
    std::map<uint64_t, Brick> bricks;
    std::set<uint64_t> activeBricks;
    uint64_t added = 0, evaporated = 0, lost = 0, steps = 0;
    uint8_t armed = 0;
    std::vector<std::set<uint64_t>> changedChunks;  // per step
    bool operator==(const StoreState&) const = default;

    static StoreState Take() {
        StoreState s;
        const ChunkStore& store = ChunkStore::Instance();
        for (const auto& [key, b] : store.bricks) {
            Brick& o = s.bricks[key];
            o.allocated = b.allocatedMask;
            o.active = b.activeMask;
            o.quiet.assign(b.quiet, b.quiet + 64);
            o.changes.assign(b.changes, b.changes + 64);
            for (int i = 0; i < 64; ++i)
                if (b.fill[i]) o.fill.insert(o.fill.end(), b.fill[i].get(), b.fill[i].get() + 512);
        }
        s.activeBricks.insert(store.activeBricks.begin(), store.activeBricks.end());
        s.added = store.addedTotal;
        s.evaporated = store.evaporatedTotal;
        s.lost = store.lostTotal;
        s.steps = FluidStepCounter();
        s.armed = FluidOverflowCheckArmed();
        return s;
    }
};

class WaterParallel : public ChunkRows {
protected:
    void TearDown() override {
        JobScheduler::Shutdown();
        ChunkRows::TearDown();
    }
    // Rolling ground with caves and overhangs over 4 x 3 x 4 chunks of 32 around the origin.
    void BuildTerrain(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        struct Ball {
            float x, y, z, r;
        };
        std::vector<Ball> caves, slabs;
        for (int i = 0; i < 6; ++i) caves.push_back({u(rng) * 128 - 64, u(rng) * 40 - 20, u(rng) * 128 - 64, 6 + 8 * u(rng)});
        for (int i = 0; i < 4; ++i) slabs.push_back({u(rng) * 128 - 64, 30 + 20 * u(rng), u(rng) * 128 - 64, 5 + 6 * u(rng)});
        const float a = 6 + 6 * u(rng), p = u(rng) * 6.28f;
        auto density = [=](int32_t x, int32_t y, int32_t z) {
            float d = (4.0f + a * std::sin(x * 0.07f + p) * std::cos(z * 0.05f - p)) - float(y);
            for (const Ball& c : caves) {
                const float q = std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) + (z - c.z) * (z - c.z));
                d = std::min(d, q - c.r);
            }
            for (const Ball& s : slabs) {  // flat discs floating above the ground
                const float q = std::sqrt((x - s.x) * (x - s.x) + (z - s.z) * (z - s.z));
                d = std::max(d, std::min(s.r - q, 1.5f - std::fabs(float(y) - s.y)));
            }
            return std::clamp(d, -1.0f, 1.0f);
        };
        for (int32_t cx = -2; cx < 2; ++cx)
            for (int32_t cy = -1; cy < 2; ++cy)
                for (int32_t cz = -2; cz < 2; ++cz)
                    AddChunk(cx * 32, cy * 32, cz * 32, 32, density, [](int32_t, int32_t, int32_t) { return uint8_t(0); });
    }
    // Lakes: water poured into open voxels of a few boxes, then woken as a pour wakes.
    void PourLakes(uint32_t seed, int lakes) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> at(-60, 50), high(-20, 40), size(4, 30), amount(30, 255);
        VoxelTerrainChunkView view = View();
        FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
        ChunkStore& store = ChunkStore::Instance();
        for (int l = 0; l < lakes; ++l) {
            const int32_t x0 = at(rng), y0 = high(rng), z0 = at(rng), sx = size(rng), sy = size(rng) / 3 + 1,
                          sz = size(rng);
            const int32_t fill = amount(rng);
            for (int32_t x = x0; x < x0 + sx; ++x)
                for (int32_t y = y0; y < y0 + sy; ++y)
                    for (int32_t z = z0; z < z0 + sz; ++z) {
                        const uint8_t c = ctx.Capacity(x, y, z);
                        if (c == 0) continue;
                        uint8_t& f = ctx.FillRef(x, y, z);
                        const int32_t add = std::min<int32_t>(c - f, fill);
                        f = uint8_t(f + add);
                        store.addedTotal += uint64_t(add);
                    }
            WakeWaterRegion(x0, x0 + sx - 1, y0, y0 + sy - 1, z0, z0 + sz - 1);
        }
    }
    static size_t ActiveSubBlocks() {
        size_t n = 0;
        for (uint64_t key : ChunkStore::Instance().activeBricks)
            n += size_t(__builtin_popcountll(ChunkStore::Instance().bricks[key].activeMask));
        return n;
    }
    static StoreState Run(bool parallel, int steps) {
        std::vector<std::set<uint64_t>> chunks;
        VoxelTerrainChunkView view = View();
        for (int i = 0; i < steps; ++i) {
            std::unordered_set<uint64_t> changed;
            if (parallel)
                VoxelWaterFlowSystem::SimulateParallel(ChunkStore::Instance(), view, 32, 0, &changed, 0.04f);
            else
                VoxelWaterFlowSystem::SimulateSerial(ChunkStore::Instance(), view, 32, 0, &changed, 0.04f);
            chunks.emplace_back(changed.begin(), changed.end());
            EXPECT_EQ(int64_t(StoredWater()), AccountedWater()) << (parallel ? "parallel" : "serial") << " step " << i;
        }
        StoreState s = StoreState::Take();
        s.changedChunks = std::move(chunks);
        return s;
    }
};

std::map<uint32_t, StoreState>& SerialReferences() {
    static std::map<uint32_t, StoreState> references;
    return references;
}

TEST_F(WaterParallel, RandomLakesStepTheSameOnEveryWorkerCount) {
    const struct {
        uint32_t seed;
        int lakes;
    } worlds[] = {{11, 12}, {12, 20}, {13, 40}, {14, 160}, {15, 700}};
    for (const auto& w : worlds) {
        SCOPED_TRACE(w.seed);
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        EmptyWater();
        BuildTerrain(w.seed);
        // The same start for each run: the lakes poured again into an empty store.
        auto restart = [&] {
            EmptyWater();
            PourLakes(w.seed, w.lakes);
        };
        restart();
        const size_t active = ActiveSubBlocks();
        std::printf("world %u: %zu active sub-blocks\n", w.seed, active);
        EXPECT_GE(active, 64u);
        EXPECT_LE(active, 5000u);
        const StoreState start = StoreState::Take();
        // The serial reference is the same for every run of the program: taken once, the
        // second repeat's parallel runs are held to the first one's.
        auto known = SerialReferences().find(w.seed);
        if (known == SerialReferences().end()) known = SerialReferences().emplace(w.seed, Run(false, 200)).first;
        const StoreState& serial = known->second;
        size_t reported = 0;
        for (const auto& c : serial.changedChunks) reported += c.size();
        EXPECT_GT(reported, 0u);
        EXPECT_FALSE(serial.bricks == start.bricks) << "the water moved";
        for (uint32_t workers : {0u, 2u, 4u}) {
            SCOPED_TRACE(workers);
            if (workers) JobScheduler::Init(workers);
            restart();
            const StoreState parallel = Run(true, 200);
            JobScheduler::Shutdown();
            EXPECT_EQ(parallel.bricks.size(), serial.bricks.size());
            EXPECT_TRUE(parallel.bricks == serial.bricks);
            EXPECT_EQ(parallel.activeBricks, serial.activeBricks);
            EXPECT_EQ(parallel.changedChunks, serial.changedChunks);
            EXPECT_EQ(parallel.added, serial.added);
            EXPECT_EQ(parallel.evaporated, serial.evaporated);
            EXPECT_EQ(parallel.lost, serial.lost);
            EXPECT_EQ(parallel.steps, serial.steps);
            EXPECT_EQ(parallel.armed, serial.armed);
        }
    }
}

class WaterParallelCases : public WaterParallel {
protected:
    void SetUp() override {
        WaterParallel::SetUp();
        JobScheduler::Init(2);
    }
    static void Step() {
        VoxelWaterFlowSystem::SimulateParallel(ChunkStore::Instance(), NoChunks(), 32, 0, nullptr, 0.04f);
    }
    static bool Allocated(int32_t x, int32_t y, int32_t z) {
        return ChunkStore::Instance().FindFillArray(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z)) != nullptr;
    }
};

TEST_F(WaterParallelCases, WaterFallsIntoAnUnlistedSubBlockBelow) {
    for (int32_t y = 6; y <= 9; ++y) SetCapacity(4, y, 4, 255);
    SetFill(4, 8, 4, 200);  // listed, lowest layer of the sub-block at y 8
    SetFill(4, 6, 4, 10);   // an existing array below, asleep
    FluidFillBrick& b = ChunkStore::Instance().bricks[BrickKeyOf(4, 6, 4)];
    b.activeMask &= ~(uint64_t(1) << SubBlockIndex(4, 6, 4));
    ASSERT_EQ(CollectActiveSubBlocks(ChunkStore::Instance()).size(), 1u);
    Step();
    // 8 -> 7 whole, then 7 -> 6 onto the 10 there, where it stops.
    EXPECT_EQ(FillAt(4, 8, 4), 0);
    EXPECT_EQ(FillAt(4, 7, 4), 0);
    EXPECT_EQ(FillAt(4, 6, 4), 210);
}

TEST_F(WaterParallelCases, FallTargetsAreMadeOnlyWhereWaterCanReachAndFreedWhenDry) {
    ChunkStore& store = ChunkStore::Instance();
    // Water only in the top layer (y 15) of the sub-block at y 8: fallMax 2 cannot reach y 7.
    for (int32_t y = 0; y <= 15; ++y) SetCapacity(4, y, 4, 255);
    SetFill(4, 15, 4, 100);
    Step();
    EXPECT_FALSE(Allocated(4, 7, 4)) << "no target";
    EXPECT_EQ(FillAt(4, 13, 4), 100);
    // Water on rock in the lowest layer of a brick's bottom sub-block: the target below, in
    // another brick, has room but receives nothing (rock between): made and freed again.
    EmptyWater();
    SetCapacity(40, 0, 40, 255);  // (40, 0, 40) itself
    SetCapacity(40, -2, 40, 255); // below a rock voxel at y = -1
    SetFill(40, 0, 40, 100);
    Step();
    EXPECT_FALSE(Allocated(40, -2, 40));
    EXPECT_EQ(store.bricks.count(BrickKeyOf(40, -2, 40)), 0u) << "brick erased";
    EXPECT_EQ(FillAt(40, 0, 40), 100);
}

TEST_F(WaterParallelCases, SidewaysFlowIntoAnUnlistedSubBlockMakesItsArray) {
    SetCapacity(7, 10, 4, 255);
    SetCapacity(8, 10, 4, 255);  // the next sub-block on x, never listed
    SetFill(7, 10, 4, 255);
    ASSERT_FALSE(Allocated(8, 10, 4));
    Step();
    ASSERT_TRUE(Allocated(8, 10, 4));
    EXPECT_EQ(FillAt(8, 10, 4), 63);  // min(lroundf(255 * 0.248), 63, 63, 235)
    EXPECT_EQ(FillAt(7, 10, 4), 192);
    const FluidFillBrick& b = ChunkStore::Instance().bricks[BrickKeyOf(8, 10, 4)];
    EXPECT_TRUE(b.activeMask & (uint64_t(1) << SubBlockIndex(8, 10, 4)));
}

}  // namespace
