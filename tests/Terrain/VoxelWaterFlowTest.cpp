// The water flow system on the real DoDB: its gates, fixed steps, imports of the sea from
// chunk rows, snapshots, and what a scene load leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/VoxelSceneReset.h"
#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

// Resolves the table by name on every call, so no pointer is kept across a table drop such as the
// one in FreshTables. T must be the column's stored type, since the cast cannot check it.
template <typename T>
T* VoxelWaterFlowCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

float OpenAir(int32_t, int32_t, int32_t) { return -1.0f; }
// Type 5 marks water. The callbacks get world coordinates, so the highest water samples lie at y =
// 63 whichever chunk is filled.
uint8_t Sea(int32_t, int32_t y, int32_t) { return y < 64 ? 5 : 0; }
uint8_t NoWater(int32_t, int32_t, int32_t) { return 0; }

// The clock and the system are new for each test, while the fluid switch, the camera cache, the
// store and the terrain configuration are global. Time left in the accumulator by one Frame
// carries into the next within a test.
class WaterFlow : public ChunkRows {
protected:
    FrameClock clock;
    VoxelWaterFlowSystem flow;

    void SetUp() override {
        ChunkRows::SetUp();
        AddCamera();
        clock.Init();
        FluidSimulationEnabled() = 1;
    }
    void TearDown() override {
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        ChunkRows::TearDown();
    }
    static void AddCamera() {
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        VoxelWaterFlowCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        VoxelWaterFlowCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(0, 90, 0);
    }
    // Starts the world over inside one test. The index goes together with the rows it points to,
    // and the camera has to be added again because its table was dropped too.
    static void FreshTables() {
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        AddCamera();
        EmptyWater();
    }
    static void MoveCamera(float x, float y, float z) {
        VoxelWaterFlowCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelWaterFlowCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelWaterFlowCol<float>("Camera3D", "pos_2")[0] = z;
    }
    // The clock moves first because the tick takes its time from it; the other way round, a tick
    // would run on the previous frame's dt.
    void Frame(float dt) {
        clock.TickFixed(dt);
        flow.Tick();
    }
    static bool Seeded(int32_t cx, int32_t cy, int32_t cz) {
        return ChunkStore::Instance().seededChunks.count(ChunkKey::Pack(cx, cy, cz)) == 1;
    }
};

TEST_F(WaterFlow, TheClassIsInTheBuild) {
    Systems::ISystem* s = Systems::MakeSystemClass("VoxelWaterFlowSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "VoxelWaterFlowSystem");
    delete s;
}

// Each blocked case takes away one requirement. With 0.03 s held, a frame of 0.02 s makes 0.05:
// one step of 0.04 runs and 0.01 stays. A blocked tick has to leave 0.03 and not 0.05, so frame
// time must not pile up behind a closed gate and burst out in steps when it opens.
TEST_F(WaterFlow, WithoutWhatItNeedsTheTickDoesNotStep) {
    AddChunk(0, 32, 0, 32, OpenAir, Sea);
    const struct {
        const char* what;
        bool enabled, configured, camera;
        uint8_t chunkSize;
        bool steps;
    } cases[] = {
        {"all there", true, true, true, 32, true},
        {"simulation off", false, true, true, 32, false},
        {"no terrain configured", true, false, true, 32, false},
        {"no active camera", true, true, false, 32, false},
        {"chunk size 0", true, true, true, 0, false},
    };
    for (const auto& c : cases) {
        EmptyWater();
        FluidSimulationEnabled() = c.enabled;
        VoxelTerrainConfiguration::Declared() = c.configured;
        VoxelTerrainConfiguration::Storage().chunkSize = c.chunkSize;
        VoxelWaterFlowCol<uint64_t>("Camera3D", "tags")[0] = c.camera ? 0x100 : 0;
        // A camera cached by the case before would hide the cleared tag, so the lookup is made to
        // start over.
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        flow.accumulator = 0.03f;
        Frame(0.02f);
        EXPECT_EQ(FluidStepCounter(), c.steps ? 1u : 0u) << c.what;
        EXPECT_NEAR(flow.accumulator, c.steps ? 0.01f : 0.03f, 1e-6f) << c.what;
        EXPECT_EQ(ChunkStore::Instance().bricks.empty(), !c.steps) << c.what << ": water only when it runs";
    }
    // No chunk table at all.
    EmptyWater();
    VoxelTerrainConfiguration::Storage().chunkSize = 32;
    FluidSimulationEnabled() = 1;
    VoxelTerrainConfiguration::Declared() = true;
    VoxelWaterFlowCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
    ASSERT_GE(dodb_table_drop(kChunkTable, std::strlen(kChunkTable)), 0);
    flow.accumulator = 0.03f;
    Frame(0.02f);
    EXPECT_EQ(FluidStepCounter(), 0u);
    EXPECT_NEAR(flow.accumulator, 0.03f, 1e-6f);
}

TEST_F(WaterFlow, FixedStepsFromTheFrameTime) {
    Frame(0.1f);
    EXPECT_EQ(FluidStepCounter(), 2u) << "counts steps with nothing to simulate";
    EXPECT_NEAR(FluidStepAlpha(), 0.5f, 1e-4f);
    EXPECT_NEAR(flow.accumulator, 0.02f, 1e-6f);
    flow.accumulator = 0.0f;
    FluidStepCounter() = 0;
    for (int f = 1; f <= 6; ++f) {
        Frame(0.02f);
        EXPECT_EQ(FluidStepCounter(), uint64_t(f / 2)) << f;
        if (f % 2) {
            EXPECT_NEAR(FluidStepAlpha(), 0.5f, 1e-4f) << f;
        }
    }
    // The accumulator holds at most four steps.
    FluidStepCounter() = 0;
    flow.accumulator = 0.15f;
    Frame(0.1f);
    // 0.15 + 0.1 is cut to 4 * 0.04 = 0.16. Three steps are accepted as well as four, because
    // repeated float subtraction can leave the last remainder just under 0.04.
    EXPECT_LE(FluidStepCounter(), 4u) << "0.25 s held would be six";
    EXPECT_GE(FluidStepCounter(), 3u);
}

// Six frames of 0.001 s add up to less than one step, so no step can report a chunk and the import
// loop works alone. After tick 3, for example, rows 0 to 5 are in and row 6 is not.
TEST_F(WaterFlow, TheImportLoopTakesTwoNearbyChunksATickInRowOrder) {
    const int32_t xs[] = {64, -32, 0, 32, -64, 96, -96, 128, 0, 32};
    const int32_t zs[] = {0, 0, 0, 0, 32, 32, 32, -32, -32, -128};
    for (int i = 0; i < 10; ++i) AddChunk(xs[i], 32, zs[i], 32, OpenAir, Sea);
    AddChunk(192, 32, 0, 32, OpenAir, Sea);  // centre 208 voxels away
    for (int tick = 1; tick <= 6; ++tick) {
        Frame(0.001f);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(Seeded(xs[i] / 32, 1, zs[i] / 32), i < 2 * tick) << "tick " << tick << " row " << i;
    }
    // The ten near rows were done after tick 5, so tick 6 had room for this one: its distance
    // keeps it out, not the limit of two.
    EXPECT_FALSE(Seeded(6, 1, 0));
}

TEST_F(WaterFlow, SeedingFillsTheSeaUpToItsLevel) {
    // Rock corners on the plane x = 10 make the voxels at x = 9 and 10 half open: capacity 127.
    auto density = [](int32_t x, int32_t, int32_t) { return x == 10 ? 1.0f : -1.0f; };
    const int64_t row = AddChunk(0, 32, 0, 32, density, Sea);
    AddChunk(0, 64, 0, 32, density, [](int32_t, int32_t, int32_t) { return uint8_t(5); });
    ChunkStore& store = ChunkStore::Instance();
    // Water held before the import. SetFill leaves the statistics alone, so the 200 units are
    // entered by hand; without that the balance checked below would be off by 200.
    SetFill(3, 62, 3, 200);
    store.addedTotal = 200;
    const uint64_t added = SeedChunkWater(View(), uint64_t(row), 32);
    // The top layer is half under water: half of 255 rounds up to 128, and the capacity caps it,
    // min(128, 127) = 127. The layers below fill to their capacity.
    const struct {
        int32_t x, y, z;
        int fill;
        const char* what;
    } cases[] = {
        {1, 63, 1, 128, "lower face at 63, capacity 255"},
        {9, 63, 1, 127, "lower face at 63, capacity 127"},
        {1, 62, 1, 255, "lower face at 62"},
        {10, 40, 1, 127, "deep, capacity 127"},
        {3, 62, 3, 255, "200 held: ends at 255"},
        {1, 64, 1, 0, "above the sea, another chunk"},
    };
    for (const auto& c : cases) EXPECT_EQ(FillAt(c.x, c.y, c.z), c.fill) << c.what;
    // 32 x 32 columns, 31 layers full and the top one at 128, less the two half-open planes,
    // and the 200 already held grows only by 55.
    const uint64_t full = 30 * 32, half = 2 * 32;
    // In numbers: 7588800 + 122880 for the 960 open columns and 251968 + 8128 for the 64 half-open
    // ones, less 200 for the voxel that gains 55 instead of 255, which makes 7971576.
    const uint64_t want = (full * 31 * 255 + full * 128) + (half * 31 * 127 + half * 127) - 255 + 55;
    EXPECT_EQ(added, want);
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    EXPECT_EQ(store.activeBricks.count(BrickKeyOf(0, 32, 0)), 1u);
}

// The first case is the contrast, as its uniform chunk does bring water. In the last two, 33 * 33
// * 32 type bytes are one layer short of 33 cubed, and the density blob, at 2 bytes a sample, is
// one layer too long. Without the mark such chunks would stay candidates for the two imports of
// later ticks.
TEST_F(WaterFlow, ChunksThatImportNothingAreStillMarkedImported) {
    const struct {
        const char* what;
        uint8_t chunkSize;
        uint32_t typeBytes, densityBytes;
        bool uniform;
        bool water;
    } cases[] = {
        {"an all-water chunk of the open sea carries the pending bit", 32, 0, 0, true, true},
        {"chunk size 48", 48, 0, 0, false, false},
        {"type blob of another length", 32, 33 * 33 * 32, 0, false, false},
        {"density blob of another length", 32, 0, 2 * 33 * 33 * 34, false, false},
    };
    for (const auto& c : cases) {
        FreshTables();
        VoxelTerrainConfiguration::Storage().chunkSize = c.chunkSize;
        AddChunk(0, 0, 0, c.chunkSize, OpenAir, Sea, true, c.densityBytes, c.typeBytes, c.uniform);
        Frame(0.001f);
        EXPECT_TRUE(ChunkStore::Instance().seededChunks.count(ChunkKey::FromOrigin({0, 0, 0}, c.chunkSize))) << c.what;
        EXPECT_EQ(FillAt(5, 5, 5), c.water ? 255 : 0) << c.what;
        EXPECT_EQ(ChunkStore::Instance().addedTotal > 0, c.water) << c.what;
    }
    VoxelTerrainConfiguration::Storage().chunkSize = 32;
}

TEST_F(WaterFlow, AFarChunkIsImportedWhenAStepReportsWaterInIt) {
    // Rock below y = 40 in a chunk whose centre is 200 voxels away; a thin film on it
    // evaporates when it sleeps, which reports the chunk.
    auto ground = [](int32_t, int32_t y, int32_t) { return y <= 40 ? 1.0f : -1.0f; };
    // Water samples start at x = 219, well away from the film at x = 200, so the film's voxel can
    // still be checked for 0 once the sea has arrived.
    AddChunk(192, 32, 0, 32, ground, [](int32_t x, int32_t y, int32_t) { return uint8_t(x > 218 && y > 40 && y < 64 ? 5 : 0); });
    Frame(0.001f);
    ASSERT_FALSE(Seeded(6, 1, 0));
    SetFill(200, 41, 5, 4);
    ChunkStore::Instance().addedTotal += 4;
    int steps = 0;
    // Each frame is one step long. The loop ends in the frame that imports the chunk, before the
    // new sea has time to spread; the bound of 40 turns a missing report into a failure instead of
    // a hang.
    while (!Seeded(6, 1, 0) && steps < 40) {
        Frame(0.04f);
        ++steps;
    }
    EXPECT_TRUE(Seeded(6, 1, 0));
    EXPECT_EQ(FillAt(200, 41, 5), 0);
    EXPECT_EQ(FillAt(220, 50, 5), 255) << "its sea came with it";
    EXPECT_EQ(WaterFlowState::SetC().count(ChunkKey::Pack(6, 1, 0)), 1u);
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
}

TEST_F(WaterFlow, SnapshotsFollowTheChangedChunks) {
    auto ground = [](int32_t, int32_t y, int32_t) { return y <= 40 ? 1.0f : -1.0f; };
    AddChunk(0, 32, 0, 32, ground, NoWater);
    Frame(0.001f);
    ASSERT_TRUE(Seeded(0, 1, 0));
    auto& snapshots = WaterFlowState::PendingMap();
    const uint64_t key = ChunkKey::Pack(0, 1, 0);
    // A column of water that keeps changing reports the chunk on the 64th change at the latest.
    for (int32_t y = 41; y < 60; ++y) SetFill(10, y, 10, 255);
    // held shares the buffer that the first snapshot published, while heldCopy is a separate copy
    // of its bytes. Comparing the two at the end shows whether a later report wrote into a buffer
    // that a reader still holds.
    std::shared_ptr<const std::vector<uint8_t>> held;
    std::vector<uint8_t> heldCopy;
    int reports = 0;
    for (int f = 0; f < 200 && reports < 2; ++f) {
        // The count is asked first because operator[] would insert an empty entry and make the
        // later count checks pass.
        const uint64_t before = snapshots.count(key) ? snapshots[key].version : 0;
        Frame(0.04f);
        if (!snapshots.count(key) || snapshots[key].version == before) continue;
        ++reports;
        const FluidSnapshotEntry& e = snapshots[key];
        EXPECT_EQ(e.version, FluidStepCounter());
        std::vector<uint8_t> now;
        const float origin[3] = {0, 32, 0};
        ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, now));
        EXPECT_EQ(*e.current, now);
        if (reports == 1) {
            EXPECT_FALSE(e.hasPrevious);
            held = e.current;
            heldCopy = *held;
        } else {
            EXPECT_TRUE(e.hasPrevious);
            // Compares pointers, not bytes: the old current buffer becomes the previous one
            // without a copy.
            EXPECT_EQ(e.previous, held);
            EXPECT_NE(*e.current, heldCopy);
        }
        EXPECT_EQ(WaterFlowState::SetC().count(key), 1u);
    }
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(*held, heldCopy) << "a reader keeps its bytes";
    // A chunk that cannot be gathered loses its entry.
    ChunkStore::Instance().seededChunks.erase(key);
    VoxelChunkIndex::Instance().clear();  // its row cannot be found, and the camera is far
    MoveCamera(5000, 90, 0);
    SetFill(10, 60, 10, 200);                // more water where capacities are known
    SetFill(11, 60, 10, 200);
    for (int f = 0; f < 200 && snapshots.count(key); ++f) Frame(0.04f);
    EXPECT_EQ(snapshots.count(key), 0u);
}

TEST_F(WaterFlow, ASceneLoadEmptiesTheWaterAndKeepsTheSwitch) {
    AddChunk(0, 32, 0, 32, OpenAir, Sea);
    VoxelTerrainConfiguration::Storage().faceLayers[1][2] = 77;
    for (int f = 0; f < 30; ++f) Frame(0.04f);
    ASSERT_FALSE(ChunkStore::Instance().bricks.empty());
    ASSERT_FALSE(WaterFlowState::ChunkTable().empty());
    // The scene load's resets, in its order.
    ResetSceneState();
    WaterFlowState::Reset();
    ResetChunkStoreAndWaterTables();
    const ChunkStore& store = ChunkStore::Instance();
    EXPECT_TRUE(store.bricks.empty() && store.seededChunks.empty() && store.activeBricks.empty());
    EXPECT_TRUE(WaterFlowState::ChunkTable().empty() && WaterFlowState::PendingMap().empty() &&
                WaterFlowState::SetC().empty());
    EXPECT_EQ(store.addedTotal + store.evaporatedTotal + store.lostTotal + store.unloadedTotal + store.spareTotal, 0u);
    EXPECT_EQ(FluidSimulationEnabled(), 1);
    // The configuration is inactive but keeps its values.
    EXPECT_EQ(VoxelTerrainConfiguration::Active(), nullptr);
    EXPECT_EQ(VoxelTerrainConfiguration::Storage().chunkSize, 32);
    EXPECT_EQ(VoxelTerrainConfiguration::Storage().faceLayers[1][2], 77);
    // The count is taken after the resets, and 0.1 s would be enough for two steps, so an
    // unchanged count shows that the tick was stopped.
    const uint64_t steps = FluidStepCounter();
    Frame(0.1f);
    EXPECT_EQ(FluidStepCounter(), steps) << "no terrain: no step";
    EXPECT_TRUE(store.bricks.empty());
}

}  // namespace

namespace {

// A sea with a shore over 3 x 2 x 3 chunks, stepped 500 times through the system while
// water is poured, capacities drop, films evaporate, a chunk is imported onto wet voxels and
// one chunk is released: after every frame the statistics account for every unit in the store.
class WaterConservation : public WaterFlow, public ::testing::WithParamInterface<uint32_t> {
protected:
    void TearDown() override {
        JobScheduler::Shutdown();
        WaterFlow::TearDown();
    }
    // Positive, so rock, where the surface height h lies above y. At x = 0 the sine is 0 and h =
    // 58: y = 57 gives 1, y = 58 gives 0 and y = 59 gives -1.
    static float Ground(int32_t x, int32_t y, int32_t z) {
        const float h = 58.0f + 14.0f * std::sin(float(x) * 0.06f) * std::cos(float(z) * 0.05f) + 0.2f * float(x);
        return std::clamp(h - float(y), -1.0f, 1.0f);
    }
    static uint8_t Type(int32_t x, int32_t y, int32_t z) {
        const float d = Ground(x, y, z);
        return d > 0.0f ? 1 : (y < 64 ? 5 : 0);
    }
    static void Pour(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, uint8_t amount) {
        VoxelTerrainChunkView view = View();
        FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
        for (int32_t x = x0; x <= x1; ++x)
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t z = z0; z <= z1; ++z) {
                    const int32_t c = ctx.Capacity(x, y, z);
                    uint8_t& f = ctx.FillRef(x, y, z);
                    // The room left is c - f: with capacity 255, fill 100 and amount 200 the voxel
                    // takes 155. The room is negative where the capacity has dropped below the
                    // fill, and the max with 0 keeps a pour from removing water there. The
                    // statistics count add, not amount, so they match what was stored.
                    const int32_t add = std::max(0, std::min<int32_t>(c - f, amount));
                    f = uint8_t(f + add);
                    ChunkStore::Instance().addedTotal += uint64_t(add);
                }
        WakeWaterRegion(x0, x1, y0, y1, z0, z1);
    }
};

TEST_P(WaterConservation, TheStatisticsAccountForEveryUnit) {
    if (GetParam()) JobScheduler::Init(GetParam());
    for (int32_t cx = -1; cx <= 1; ++cx)
        for (int32_t cy = 1; cy <= 2; ++cy)
            for (int32_t cz = -1; cz <= 1; ++cz) AddChunk(cx * 32, cy * 32, cz * 32, 32, Ground, Type);
    // Water already in the last chunk of the rows when the import reaches it.
    Pour(40, 50, 50, 60, 40, 50, 200);
    ASSERT_FALSE(Seeded(1, 2, 1));
    uint64_t rockBytes = 0;
    for (int frame = 0; frame < 500; ++frame) {
        if (frame == 20) Pour(-10, -2, 75, 85, -10, -2, 255);  // a dam breaks above the shore
        if (frame == 100) {
            // The ground rises under the water: capacities drop after the wake.
            VoxelTerrainChunkView view = View();
            const int64_t row = VoxelChunkIndex::Find({0, 32, 0});
            // The blob holds 16-bit half floats and is edited in place. Samples y 10 to 29 in the
            // chunk are 42 to 61 in the world, the same range the wake below covers.
            auto* half = reinterpret_cast<uint16_t*>(view.densityBlob[row].data);
            for (uint32_t x = 0; x < 10; ++x)
                for (uint32_t z = 0; z < 10; ++z)
                    for (uint32_t y = 10; y < 30; ++y) half[SampleIndex(33, x, y, z)] = dodb_float_to_half_rne(0.5f);
            rockBytes = 1;
            WakeWaterRegion(0, 9, 42, 61, 0, 9);
        }
        if (frame == 150)
            for (int32_t i = 0; i < 6; ++i) Pour(-20 + 7 * i, -20 + 7 * i, 70, 90, 20, 20, 4);  // thin films
        if (frame == 300) ReleaseChunkWater(-1, 1, -1, 32);
        Frame(0.04f);
        ASSERT_EQ(int64_t(StoredWater()), AccountedWater()) << "frame " << frame << ", workers " << GetParam();
    }
    const ChunkStore& store = ChunkStore::Instance();
    EXPECT_TRUE(Seeded(1, 2, 1));
    EXPECT_TRUE(Seeded(-1, 1, -1)) << "the released chunk, still loaded, is imported again";
    // The balance would also hold if nothing had happened, so these checks show that pouring, the
    // release, and loss or evaporation did take place.
    EXPECT_GT(store.addedTotal, 0u);
    EXPECT_GT(store.unloadedTotal, 0u);
    EXPECT_GT(store.lostTotal + store.evaporatedTotal, 0u);
    EXPECT_EQ(rockBytes, 1u);
}

// With 0 the scheduler is not started; the other runs start it with that many workers.
INSTANTIATE_TEST_SUITE_P(Workers, WaterConservation, ::testing::Values(0u, 2u, 4u));

}  // namespace
