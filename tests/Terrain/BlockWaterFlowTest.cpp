// The block water flow on the real DoDB: its gates and fixed-step clock, which chunks a step
// takes, the commit into the type blobs and the remesh queue, the rain, and conservation over
// a lake of many chunks on 0 and 4 workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/BlockWaterFlow.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "VoxelWaterTestSupport.h"
#include "graphics/SkySettings.h"

namespace {

using namespace watertest;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
namespace State = BlockWaterFlowState;

// Runs the block water flow against real chunk tables: a fixture lays down terrain and a camera,
// pours water straight into the level arrays, steps the system and reads back levels, types and
// counters. The step tests call TickOnce for exactly one step, while the clock test goes through
// Tick and a frame clock. Flow state, terrain configuration, sky settings and tables are global,
// so a test starts from a reset and must not leave its changes behind. Chunks take turns by the
// parity of their coordinate sum, which is why many expectations come in pairs of steps.
template <typename T>
T* Col(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// AddChunk wants a float sampler besides the type sampler. A constant is enough here, since the
// terrain of these tests is shaped by the types.
float Air(int32_t, int32_t, int32_t) { return -1.0f; }

// BusyOne receives nothing but an entity id, so the id it should match travels through this
// variable and is set before the callback is installed.
uint64_t BusyEntity = 0;
bool BusyOne(uint64_t entity) { return entity == BusyEntity; }

class BlockFlow : public ChunkRows {
protected:
    FrameClock clock;
    VoxelBlockWaterFlowSystem flow;
    // The helpers derive sizes, origins and indices from this value. A test that changes it must
    // change the configured chunk size too, or the two disagree about the layout.
    int32_t n = 8;

    void SetUp() override {
        ChunkRows::SetUp();
        State::Reset();
        // Puts back the step rate as well, which the clock test overwrites.
        State::Stats() = BlockWaterStats{};
        VoxelTerrainConfiguration::Storage().chunkSize = uint8_t(n);
        AddCamera();
        clock.Init();
        ChunkBusyCallback = nullptr;
    }
    void TearDown() override {
        ChunkBusyCallback = nullptr;
        State::Reset();
        Graphics::SkyDayNightSettings().shaderParamC = 0.0f;
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        ChunkRows::TearDown();
    }
    static void AddCamera() {
        // The remembered row and entity are cleared before a camera row is added, because after
        // the tables are dropped an old row number no longer refers to this camera.
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        Col<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        Col<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(4, 90, 4);
    }
    static void FreshTables() {
        // The index goes first, since its entries name rows of the tables about to be dropped. The
        // water state is not touched here, so callers follow up with State::Reset.
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        AddCamera();
    }
    static void MoveCamera(float x, float y, float z) {
        Col<float>("Camera3D", "pos_0")[0] = x;
        Col<float>("Camera3D", "pos_1")[0] = y;
        Col<float>("Camera3D", "pos_2")[0] = z;
    }
    // Samples per edge including the overlap plane: 9 for a chunk of 8, hence 729 levels and types
    // per chunk.
    uint32_t E() const { return uint32_t(n) + 1; }
    uint32_t Idx(int x, int y, int z) const { return SampleIndex(E(), uint32_t(x), uint32_t(y), uint32_t(z)); }
    // A chunk of floor (y < floorY solid) and air, entered into the flow.
    int64_t Chunk(int cx, int cy, int cz, int floorY = 1) {
        // The sampler is called with world coordinates, so the chunk's base is subtracted. For cy
        // = 1, world y = 8 is local 0 and becomes floor.
        const int32_t oy = cy * n;
        const int64_t row = AddChunk(cx * n, cy * n, cz * n, n, Air,
                                     [&](int32_t, int32_t y, int32_t) { return uint8_t(y - oy < floorY ? 3 : 0); });
        return row;
    }
    // Looks the chunk up by its world origin and returns null if there is none. The pointer leads
    // into the live blob, so writes through it change the terrain directly.
    uint8_t* Types(int cx, int cy, int cz) {
        const VoxelTerrainChunkView v = View();
        const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
        return row < 0 ? nullptr : v.typeBlob[row].data;
    }
    BlockWaterChunk& Water(int cx, int cy, int cz) {
        return State::GetOrCreateChunk(ChunkKey::Pack(cx, cy, cz), Types(cx, cy, cz), E() * E() * E(), n);
    }
    // The chunk must already exist, as the type pointer is used unchecked. Level and type are
    // written together, then the chunk is made active and the flow switched on. A second pour into
    // the same cell replaces the first level and does not add to it.
    void Pour(int cx, int cy, int cz, int x, int y, int z, uint8_t level) {
        Water(cx, cy, cz).levels[Idx(x, y, z)] = level;
        Types(cx, cy, cz)[Idx(x, y, z)] = 5;
        State::ActiveChunks().insert(ChunkKey::Pack(cx, cy, cz));
        State::Enabled() = true;
    }
    // The quantity that has to stay constant: water in the cells, in the pool and in the
    // reservoirs. Evaporated water only moves between these. placedTotal is left out, because rain
    // already placed is counted in the levels.
    static uint64_t Total() {
        uint64_t sum = State::RainPool();
        for (const auto& [k, c] : State::ChunkMap())
            for (uint8_t l : c.levels) sum += l;
        for (const auto& [k, a] : State::RainReservoir().amounts) sum += a;
        return sum;
    }
};

TEST_F(BlockFlow, TheClassIsInTheBuild) {
    Systems::ISystem* s = Systems::MakeSystemClass("VoxelBlockWaterFlowSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "VoxelBlockWaterFlowSystem");
    delete s;
    // The rain test predicts drop positions from this starting seed.
    EXPECT_EQ(flow.rainSeed, 0x9E3779B9u);
}

TEST_F(BlockFlow, GatesAndTheFixedStepClock) {
    Chunk(0, 0, 0);
    // Nothing poured: no step, nothing allocated.
    clock.TickFixed(0.1f);
    flow.Tick();
    EXPECT_EQ(flow.stepCounter, 0u);
    EXPECT_TRUE(State::ChunkMap().empty());
    State::Enabled() = true;
    // The expected counts imply two steps per period of rateHz, one for each parity. At 20 Hz a
    // step lasts 0.025 s, so 0.1 s gives 4 and 0.03 + 0.03 s gives 2. At 40 Hz, 0.1 s would hold 8
    // steps but is cut to 4, and the following 0.01 s is shorter than the 0.0125 s interval, so it
    // adds none.
    struct Row {
        const char* name;
        uint8_t chunkSize;
        float rate;
        std::vector<float> frames;
        uint32_t steps;
    } rows[] = {
        {"a tenth of a second runs four", 8, 20.0f, {0.1f}, 4},
        {"two short frames carry the remainder", 8, 20.0f, {0.03f, 0.03f}, 2},
        {"the backlog is cut at four intervals", 8, 40.0f, {0.1f, 0.01f}, 4},
        {"rate 0 steps nothing", 8, 0.0f, {0.1f}, 0},
        {"chunk size 0 steps nothing", 0, 20.0f, {0.1f}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new system per row keeps leftover time and the step counter of one row out of the
        // next.
        VoxelBlockWaterFlowSystem f;
        VoxelTerrainConfiguration::Storage().chunkSize = r.chunkSize;
        State::Stats().rateHz = r.rate;
        for (float dt : r.frames) {
            clock.TickFixed(dt);
            f.Tick();
        }
        EXPECT_EQ(f.stepCounter, r.steps);
    }
    VoxelTerrainConfiguration::Storage().chunkSize = uint8_t(n);
}

TEST_F(BlockFlow, WhichChunksAStepTakes) {
    struct Row {
        const char* name;
        int cx;
        float camX;
        bool busyDiagonal;
        // Used as flags, 1 for "water moved in this step", and not as amounts.
        uint32_t firstParityMoves, secondMoves;
    };
    // The chunk at cx = 1 has its centre at x = 12, so the camera offsets are measured from 4 + 8.
    // The camera is also 86 voxels above that centre, which would make 256 about 270 in a straight
    // line; the chunk is still stepped, so the height is not added to the distance.
    const Row rows[] = {
        {"parity 1 steps at step 1, not at step 2", 1, 4, false, 1, 0},
        {"parity 0 waits for step 2", 0, 4, false, 0, 1},
        {"257 voxels from the camera is left", 1, 4 + 8 + 257, false, 0, 0},
        {"256 voxels away is stepped", 1, 4 + 8 + 256, false, 1, 0},
        {"a busy diagonal neighbour holds it", 1, 4, true, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FreshTables();
        State::Reset();
        const int64_t own = Chunk(r.cx, 0, 0);
        // This chunk shares just an edge with the poured one and has the same parity. It is no
        // face neighbour, yet it must hold the step back while busy.
        const int64_t diag = Chunk(r.cx + 1, 0, 1);
        ASSERT_GE(own, 0);
        MoveCamera(r.camX, 90, 4);
        VoxelBlockWaterFlowSystem f;
        Pour(r.cx, 0, 0, 3, 5, 3, 120);
        if (r.busyDiagonal) {
            BusyEntity = View().entityId[diag];
            ChunkBusyCallback = &BusyOne;
        }
        f.TickOnce(n, State::Stats());
        EXPECT_EQ(State::Stats().movedLastStep > 0, r.firstParityMoves == 1);
        f.TickOnce(n, State::Stats());
        EXPECT_EQ(State::Stats().movedLastStep > 0, r.secondMoves == 1);
        ChunkBusyCallback = nullptr;
    }
}

TEST_F(BlockFlow, CommitWritesTypesMirrorsOverlapsAndQueuesNeighbours) {
    Chunk(1, 0, 1);
    Chunk(0, 0, 1);
    Chunk(1, 0, 0);
    Chunk(0, 0, 0);
    // A drop at the chunk's low corner column falls to the floor and spreads; the chunk is of
    // parity 0, so the first step leaves it.
    Pour(1, 0, 1, 0, 6, 0, 120);
    flow.TickOnce(n, State::Stats());
    EXPECT_EQ(Types(1, 0, 1)[Idx(0, 6, 0)], 5);
    flow.TickOnce(n, State::Stats());
    const uint8_t* t = Types(1, 0, 1);
    const BlockWaterChunk& w = Water(1, 0, 1);
    EXPECT_EQ(t[Idx(0, 6, 0)], 0) << "the source ran dry";
    EXPECT_EQ(w.levels[Idx(0, 6, 0)], 0);
    // The chunk has been stepped once so far, so a single step carries water from y = 6 down to y
    // = 1.
    EXPECT_GT(w.levels[Idx(0, 1, 0)], 0);
    EXPECT_EQ(t[Idx(0, 1, 0)], 5);
    EXPECT_EQ(t[Idx(0, 0, 0)], 3) << "the floor stays";
    // The wet corner cell at x = 0, z = 0 shows in the -X and -Z neighbours' overlap planes.
    EXPECT_EQ(Types(0, 0, 1)[Idx(n, 1, 0)], 5);
    EXPECT_EQ(Types(1, 0, 0)[Idx(0, 1, n)], 5);
    // Chunk (0, 0, 0) is expected too, although it touches the wet column only with the corner of
    // its padding, at local (8, y, 8).
    for (auto key : {ChunkKey::Pack(1, 0, 1), ChunkKey::Pack(0, 0, 1), ChunkKey::Pack(1, 0, 0), ChunkKey::Pack(0, 0, 0)})
        EXPECT_EQ(State::ChunkSet().count(key), 1u) << key;
    // Water that crossed into -X and -Z woke those chunks.
    EXPECT_TRUE(State::ActiveChunks().count(ChunkKey::Pack(0, 0, 1)));
    EXPECT_GT(Water(0, 0, 1).levels[Idx(n - 1, 1, 0)], 0);
    EXPECT_EQ(Types(0, 0, 1)[Idx(n - 1, 1, 0)], 5);
    EXPECT_EQ(Total(), 120u);
}

TEST_F(BlockFlow, AnIdleChunkLeavesAfterTwelveOfItsSteps) {
    Chunk(1, 0, 0);
    State::Enabled() = true;
    State::ActiveChunks().insert(ChunkKey::Pack(1, 0, 0));
    // The chunk has parity 1 and is stepped at 1, 3, 5 and so on. By step 22 that makes eleven
    // idle steps, which must not be enough to drop it.
    for (uint32_t s = 1; s <= 22; ++s) {
        flow.TickOnce(n, State::Stats());
        EXPECT_EQ(State::ActiveChunks().count(ChunkKey::Pack(1, 0, 0)), 1u) << s;
    }
    flow.TickOnce(n, State::Stats());  // step 23, its twelfth
    EXPECT_TRUE(State::ActiveChunks().empty());
    EXPECT_EQ(State::Stats().activeChunks, 0u);
}

TEST_F(BlockFlow, TheReservoirRainsAtTheThresholdAndMovesTheSkyParameter) {
    // Ground of 8 x 8 chunks covers the whole 64 x 64 rain region at (0, 0).
    for (int cx = 0; cx < 8; ++cx)
        for (int cz = 0; cz < 8; ++cz) Chunk(cx, 0, cz, 3);
    const uint64_t region = BlockWaterRegionKey(4, 4);
    // Up to 6 units move from pool to reservoir before the threshold is tested. So 23994 with 6 in
    // the pool reaches 24000 and rains, 23999 with an empty pool does not, and 24050 with 10 ends
    // at 24056 with 4 left over.
    struct Row {
        uint64_t held, pool;
        bool rains;
    } rows[] = {{23999, 0, false}, {24000, 0, true}, {24050, 10, true}, {23994, 6, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.held);
        State::Reset();
        State::Enabled() = true;
        // Wipes the water type left by the previous row's rain. Otherwise the levels rebuilt after
        // the reset would start with water in that cell and spoil the sum.
        for (int cx = 0; cx < 8; ++cx)
            for (int cz = 0; cz < 8; ++cz)
                for (int x = 0; x < n; ++x)
                    for (int z = 0; z < n; ++z) Types(cx, 0, cz)[Idx(x, 3, z)] = 0;
        State::RainReservoir().amounts[region] = r.held;
        State::RainPool() = r.pool;
        Graphics::SkyDayNightSettings().shaderParamC = 0.5f;
        VoxelBlockWaterFlowSystem f;
        f.TickOnce(n, State::Stats());
        const uint64_t fed = std::min<uint64_t>(r.pool, 6);
        EXPECT_EQ(State::RainPool(), r.pool - fed);
        const uint64_t after = r.held + fed;
        // The goal uses the amount before the 90 units of rain are taken off. At 24000 the
        // parameter goes from 0.5 to 0.505; using 23910 would give about 0.50496, which the
        // tolerance of 1e-6 tells apart.
        const float goal = std::min(1.0f, float(after) / 24000.0f);
        EXPECT_NEAR(Graphics::SkyDayNightSettings().shaderParamC, 0.5f + (goal - 0.5f) * 0.01f, 1e-6f);
        uint64_t rained = 0;
        for (const auto& [k, c] : State::ChunkMap())
            for (uint8_t l : c.levels) rained += l;
        if (!r.rains) {
            EXPECT_EQ(rained, 0u);
            // An unchanged seed shows that no drop position was even drawn.
            EXPECT_EQ(f.rainSeed, 0x9E3779B9u);
            EXPECT_EQ(State::Stats().movedLastStep, 0u);
            EXPECT_EQ(State::Stats().activeChunks, 0u);
            EXPECT_EQ(State::RainReservoir().amounts[region], after);
            continue;
        }
        // The first try lands on the ground at the generator's position and takes all 90.
        const uint32_t r1 = 0x9E3779B9u * 1664525u + 1013904223u, r2 = r1 * 1664525u + 1013904223u;
        // Six bits of each draw give a position from 0 to 63 in the region. From the starting seed
        // x is 23 and z is 0, so the drop lands in chunk (2, 0, 0) at local (7, 3, 0). That chunk
        // has parity 0 and is not stepped at step 1, so the 90 units still lie in one cell.
        const int x = int((r1 >> 8) & 63), z = int((r2 >> 8) & 63);
        EXPECT_EQ(f.rainSeed, r2);
        const uint64_t key = ChunkKey::Pack(x / n, 0, z / n);
        ASSERT_EQ(State::ChunkMap().count(key), 1u);
        EXPECT_EQ(State::ChunkMap().at(key).levels[Idx(x % n, 3, z % n)], 90);
        EXPECT_EQ(Types(x / n, 0, z / n)[Idx(x % n, 3, z % n)], 5);
        EXPECT_EQ(rained, 90u);
        EXPECT_EQ(State::RainReservoir().amounts[region], after - 90);
        EXPECT_EQ(State::RainReservoir().placedTotal, 90u);
        EXPECT_TRUE(State::ActiveChunks().count(key));
        EXPECT_TRUE(State::ChunkSet().count(key));
    }
}

// Block terrain of 8 x 2 x 8 chunks with a floor, cliffs and caves, a lake poured over it and a
// reservoir that rains back and block edits in between; the water total holds after every
// step and the levels come out the same on 0 and 4 workers.
struct LakeResult {
    std::map<uint64_t, std::vector<uint8_t>> levels;
    bool operator==(const LakeResult&) const = default;
};

class BlockLake : public BlockFlow {
protected:
    LakeResult Run(uint32_t steps) {
        FreshTables();
        State::Reset();
        MoveCamera(32, 40, 32);
        std::mt19937 rng(5);
        for (int cx = 0; cx < 8; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 8; ++cz) {
                    const int32_t ox = cx * n, oy = cy * n, oz = cz * n;
                    AddChunk(ox, oy, oz, n, Air, [&](int32_t x, int32_t y, int32_t z) {
                        // Heights are in world voxels and range from 2 to 5, so the upper layer of
                        // chunks is pure air. At x = 15, z = 0 the cliff is 5 high and y = 3 is
                        // hollow, which leaves a cave with a roof at y = 4.
                        const int cliff = 2 + ((x / 5 + z / 7) % 4);
                        const bool cave = y == 3 && (x + 2 * z) % 5 == 0;
                        return uint8_t(y < cliff && !cave ? 3 : 0);
                    });
                    (void)ox, (void)oy, (void)oz;
                }
        for (int cx = 0; cx < 8; ++cx)
            for (int cz = 0; cz < 8; ++cz)
                for (int k = 0; k < 6; ++k)
                    Pour(cx, 1, cz, int(rng() % n), int(rng() % n), int(rng() % n), uint8_t(100 + rng() % 150));
        // Starts 1500 above the threshold, so rain falls from the first step without waiting for
        // evaporation.
        State::RainReservoir().amounts[BlockWaterRegionKey(32, 32)] = 24000 + 1500;
        // Taken after the pours, because repeated pours into one cell overwrite each other.
        const uint64_t start = Total();
        VoxelBlockWaterFlowSystem f;
        uint32_t most = 0;
        uint64_t displacedBefore = 0;
        for (uint32_t s = 0; s < steps; ++s) {
            // Blocks dropped into the lake and dug out again now and then.
            if (s % 200 == 100 || s % 200 == 150) {
                // Blocks go in at step 100 around x = 22 and are dug out at step 150 around x =
                // 23, so the hole does not match the fill exactly and the lake bed keeps changing.
                const float at[3] = {float(20 + s % 7), 4.0f, float(28 - s % 5)};
                const uint64_t pool = State::RainPool();
                EditBlocks(at, 2.5f, s % 200 == 100, 3, n, 256);
                // Only the growth of the pool during the edit is counted, which separates
                // displaced water from what the flow itself adds.
                displacedBefore += State::RainPool() - pool;
            }
            f.TickOnce(n, State::Stats());
            most = std::max(most, State::Stats().activeChunks);
            EXPECT_EQ(Total(), start) << "step " << s;
            // Stops at the first loss, so one leak does not report a failure for every later step.
            if (Total() != start) break;
        }
        EXPECT_GT(State::RainReservoir().placedTotal, 0u);
        // The terrain has 128 chunks, 64 of each parity. With 100 of them active, at least 36
        // belong to either parity, which is above the 32 jobs named in the message.
        EXPECT_GE(most, 100u) << "steps of 32 jobs and more, which go to the workers";
        EXPECT_GT(displacedBefore, 0u) << "the edits displaced water";
        EXPECT_GT(State::RainPool() + State::RainReservoir().pendingTotal + State::RainReservoir().placedTotal, 0u);
        LakeResult out;
        // The levels are copied out, since the next run resets the shared state.
        for (const auto& [k, c] : State::ChunkMap()) out.levels[k] = c.levels;
        return out;
    }
};

TEST_F(BlockLake, ConservedAndEqualOnZeroAndFourWorkers) {
    const LakeResult serial = Run(2000);
    // The first run has to finish before the workers start, as it is the serial reference.
    JobScheduler::Init(4);
    const LakeResult parallel = Run(2000);
    JobScheduler::Shutdown();
    EXPECT_EQ(serial.levels.size(), parallel.levels.size());
    EXPECT_TRUE(serial == parallel);
}

TEST_F(BlockFlow, LargeChunksKeepFlowingAndLeaveOnlyWhenStill) {
    // Above 32 voxels per edge the column masks are not used. Fixture size and configuration are
    // both changed before the first chunk is added, so that index and blob size agree.
    n = 48;
    VoxelTerrainConfiguration::Storage().chunkSize = uint8_t(n);
    Chunk(1, 0, 0);
    // Four full drops spread over the floor for many steps; with the masks the chunk would
    // go idle after its first step, with its water still moving.
    for (int k = 0; k < 4; ++k) Pour(1, 0, 0, 2 + 10 * k, 40 - 5 * k, 2 + 9 * k, 250);
    uint32_t movingSteps = 0, lastMove = 0, step = 0;
    // The cap of 2000 ends the loop even if the water never settles; the expectation on the active
    // set then fails.
    while (!State::ActiveChunks().empty() && step < 2000) {
        flow.TickOnce(n, State::Stats());
        ++step;
        if (State::Stats().movedLastStep > 0) ++movingSteps, lastMove = step;
    }
    EXPECT_GE(movingSteps, 20u);
    EXPECT_TRUE(State::ActiveChunks().empty()) << "still water leaves the active set";
    // It leaves on its twelfth still step in a row: it is stepped every other step.
    EXPECT_EQ(step - lastMove, 2u * 12u);
    // The four pours of 250 give 1000.
    EXPECT_EQ(Total(), 1000u) << "what evaporated waits in the pool and the reservoir";
    VoxelTerrainConfiguration::Storage().chunkSize = 8;
}

}  // namespace
