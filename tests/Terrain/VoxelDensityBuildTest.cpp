// The density build system over the engine manifest's chunk table with 0, 2, 3 and 4
// workers: the in-flight cap, nearest-first selection, harvest's entity check, the stop
// hook applying what it waited for, and the unloader leaving pinned chunks alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <cmath>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Jobs/JobScheduler.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelSceneReset.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

// The cast is unchecked, so T has to match the column's stored type.
template <typename T>
T* VoxelDensityBuildCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// No workers run unless a test calls JobScheduler::Init; without them a batch runs inside its
// submission. In both modes the rows are marked only when a later job() harvests the batch, or
// when Stop or Finish does.
class DensityBuild : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        VoxelChunkIndex::Instance().clear();
        VoxelTerrainConfiguration::GeneratedColumns().clear();
        ColumnMaxCache() = {};
        VoxelChunkCounters::SetPendingDensity(0);
        VoxelChunkCounters::SetPendingMesh(0);
        TerrainNoise::Reseed(kDefaultTerrainSeed);
        FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 0};
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Declared() = true;
        // Forget the camera an earlier test used, since the Camera3D row it referred to belonged
        // to that test's table.
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        VoxelDensityBuildCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        VoxelDensityBuildCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(0, 0, 0);
    }
    // Finish comes first, while the scheduler and the chunk table still exist, so no batch
    // outlives the rows and blobs it works on.
    void TearDown() override {
        VoxelTerrainBuildDensityChunkSystem::Finish();
        JobScheduler::Shutdown();
        VoxelTerrainConfiguration::Declared() = false;
        VoxelChunkIndex::Instance().clear();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        SceneRows::TearDown();
    }
    static void MoveCamera(float x, float y, float z) {
        VoxelDensityBuildCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelDensityBuildCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelDensityBuildCol<float>("Camera3D", "pos_2")[0] = z;
    }
    // Chunks along +x at 32-voxel steps, the nearest declared last.
    static void Line(int count, float y = 64, float z = 0) {
        // Declared from far to near, so row order is the reverse of distance and picking chunks in
        // row order cannot pass for nearest first. A failed ASSERT here leaves only this helper,
        // not the calling test.
        for (int i = count - 1; i >= 0; --i) ASSERT_GE(VoxelTerrainChunkColumns::Declare({32.0f * i, y, z}, 1), 0);
    }
    // Counts chunks from submission to harvest, including those whose job has already finished.
    static uint64_t InFlight() {
        uint64_t n = 0;
        for (const DensityJobBatch& b : DensityJobList()) n += b.items.size();
        return n;
    }
    // Reads the tags, so a chunk counts only once its batch has been harvested.
    static uint64_t Built() {
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        uint64_t n = 0;
        for (uint64_t r = 0; r < v.rows; ++r) n += (v.tags[r] & kDensityBuilt) ? 1 : 0;
        return n;
    }
};

// The cap is four chunks per worker, so 3 workers give 12. The 40 declared chunks exceed the
// largest cap tested, 16, so the cap is what limits each batch.
TEST_F(DensityBuild, InFlightCapAndNearestFirst) {
    struct Case {
        uint32_t workers;
        uint64_t cap;
    } cases[] = {{3, 12}, {2, 8}, {4, 16}};
    for (const Case& c : cases) {
        // Each case rebuilds the whole fixture inside the test, on top of the framework's own
        // calls. SetUp and TearDown must therefore both stand being run twice in a row.
        SetUp();
        JobScheduler::Init(c.workers);
        ASSERT_EQ(JobScheduler::WorkerCount(), c.workers);
        Line(40);
        VoxelTerrainBuildDensityChunkSystem sys;
        sys.job();
        EXPECT_EQ(InFlight(), c.cap) << c.workers;
        ASSERT_EQ(DensityJobList().size(), 1u);
        const auto& items = DensityJobList().front().items;
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].origin[0], 32.0f * float(i)) << i;
        sys.job();  // full: nothing more is scheduled until a harvest
        // Not an exact count: this tick may have harvested the first batch and scheduled another,
        // or found it still running.
        EXPECT_LE(InFlight(), c.cap);
        TearDown();
    }
}

// 8 column chunks and 12 in the row make 20, more than the 16 that four workers may have in
// flight, so at least two batches are needed. The row lies at z 64 and shares no origin with the
// column.
TEST_F(DensityBuild, EveryChunkGetsBuiltWithFourWorkers) {
    JobScheduler::Init(4);
    // A column of chunks from bedrock to sky at the origin, and a row of surface chunks.
    for (int y = 0; y < 8; ++y) ASSERT_GE(VoxelTerrainChunkColumns::Declare({0, 32.0f * y, 0}, 1), 0);
    Line(12, 96, 64);
    VoxelTerrainBuildDensityChunkSystem sys;
    // The frame limit turns a stalled build into a failed check instead of an endless loop.
    // Waiting on the front batch gives the next tick something to harvest.
    for (int frame = 0; frame < 200 && Built() < 20; ++frame) {
        sys.job();
        if (!DensityJobList().empty()) JobScheduler::Wait(DensityJobList().front().handle);
    }
    EXPECT_EQ(Built(), 20u);
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    const ChunkBlobSizes s = BlobSizesFor(32);
    for (uint64_t r = 0; r < v.rows; ++r) {
        EXPECT_EQ(v.densityBlob[r].length, s.densityBytes);
        const float y = v.origin1[r];
        // The lowest chunk of the column and the topmost, at 7 * 32 = 224, are uniform, so they
        // are held back from meshing.
        if (v.origin0[r] == 0 && v.origin2[r] == 0 && (y == 0 || y >= 224)) {
            EXPECT_TRUE(v.tags[r] & kMeshHeld) << y;
        }
    }
    sys.job();
    EXPECT_FALSE(VoxelChunkCounters::DensityWorkPending());
}

TEST_F(DensityBuild, AReusedRowIsNotMarkedByTheOldBatch) {
    Line(3);
    VoxelTerrainBuildDensityChunkSystem sys;
    sys.job();  // no workers: the batch ran at submission; harvest comes next tick
    ASSERT_EQ(InFlight(), 3u);
    // The chunk is replaced while its batch awaits harvest. The rows were {64}, {32}, {0} by x;
    // removal moves {0} to row 1 and the new {32} becomes row 2. Neither row number nor origin
    // identifies the old chunk any more, only its entity id does.
    ASSERT_TRUE(VoxelChunkIndex::RemoveStaleRows({32, 64, 0}));
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({32, 64, 0}, 1), 0);
    // This tick harvests the two surviving chunks, drops the result for the replaced one and
    // schedules its successor.
    sys.job();
    const int64_t row = VoxelChunkIndex::Find({32, 64, 0});
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    EXPECT_EQ(Built(), 2u);
    EXPECT_FALSE(v.tags[row] & kDensityBuilt);
    ASSERT_EQ(InFlight(), 1u);
    EXPECT_EQ(DensityJobList().front().items[0].origin[0], 32.0f);
    sys.job();
    EXPECT_EQ(Built(), 3u);
}

// Five chunks fit under the cap of 8 for two workers, so one tick submits them all. Stop has to
// mark the rows as a harvest would; waiting alone would leave Built at 0.
TEST_F(DensityBuild, TheStopHookAppliesWhatItWaitedFor) {
    JobScheduler::Init(2);
    Line(5);
    {
        VoxelTerrainBuildDensityChunkSystem sys;
        sys.job();
        ASSERT_EQ(InFlight(), 5u);
        sys.Stop();
    }
    EXPECT_TRUE(DensityJobList().empty());
    EXPECT_EQ(Built(), 5u);
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}

// A job that holds a worker while the density system schedules its batch, so the batch's
// chunk starts while the holder runs: the scheduler's race check compares the two.
struct Holder {
    // running tells the submitter that a worker has entered the job, and release lets the job end.
    // The job uses this object, so it must stay alive until the job has been waited for.
    std::promise<void> running, release;
    // Good for one call per Holder, since a promise hands out its future only once. It needs a
    // worker: without one the job would run inside SubmitNode and sit out the whole timeout.
    JobHandle Submit(const AccessDecl& access) {
        auto r = std::make_shared<std::shared_future<void>>(release.get_future().share());
        JobHandle h = JobScheduler::SubmitNode(
            [this, r] {
                running.set_value();
                // The limit frees the worker even if the test stops before it sets release.
                r->wait_for(std::chrono::seconds(20));
            },
            {}, access, 0, JobLane::Frame);
        running.get_future().wait();
        return h;
    }
};

// Of the two workers one is held by the holder and the other takes the batch, so the two jobs
// overlap. Even a mere reader of the density field conflicts, because the batch writes it. The
// mesher touches other data and may run alongside.
TEST_F(DensityBuild, RaceCheckReportsAFieldWriterBesideABatchAndNotAMesher) {
    // This style runs the test again in a new process instead of carrying on from a bare fork,
    // which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        AccessDecl holder;
        bool race;
    } cases[] = {
        {"another writer of the density field", AccessDecl{}.Write<DensityFieldTag>(), true},
        {"a reader of the density field", AccessDecl{}.Read<DensityFieldTag>(), true},
        {"a mesher", ChunkMeshAccess::Make(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&] {
            JobScheduler::Init(2);
            Line(1);
            Holder holder;
            const JobHandle h = holder.Submit(c.holder);
            VoxelTerrainBuildDensityChunkSystem sys;
            sys.job();
            ASSERT_EQ(InFlight(), 1u);
            // The batch is waited for before the holder is released, so the overlap does not
            // depend on timing.
            JobScheduler::Wait(DensityJobList().front().handle);
            holder.release.set_value();
            JobScheduler::Wait(h);
            sys.Stop();
            EXPECT_EQ(Built(), 1u);
        };
        if (c.race) {
            // The race cases run in the child process, so their workers and chunk rows never reach
            // this one and the mesher case starts with an empty table.
            EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGABRT),
                        "RACE: new job \\(writes=\\{[^}]*DensityFieldTag\\}");
        } else {
            run();
            JobScheduler::Shutdown();
        }
    }
}

// The jobs are already done after the first tick, since there are no workers, yet the pins last
// until the harvest. Even with the camera far away the first unload must therefore keep all four
// rows.
TEST_F(DensityBuild, UnloadingSkipsPinnedChunks) {
    Line(4);
    VoxelTerrainBuildDensityChunkSystem sys;
    sys.job();
    ASSERT_EQ(VoxelChunkPins::Count(), 4u);
    MoveCamera(5000, 0, 0);
    VoxelTerrainChunkUnloadingSystem unload;
    unload.Update();
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 4u);
    sys.job();  // harvest unpins
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    unload.Update();
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 0u);
}

// The camera jumps 2000 units a frame with a view radius of 96, so chunks fall out of range while
// workers may still be filling them. The raised limits keep the per-tick caps from deciding what
// is unloaded.
TEST_F(DensityBuild, UnloadWhileFourWorkersBuild) {
    JobScheduler::Init(4);
    VoxelTerrainConfiguration::Storage().viewRadius = 96;
    VoxelTerrainConfiguration::Storage().unloadMargin = 0;
    VoxelTerrainConfiguration::Storage().maxSpawnsPerTick = 400;
    VoxelTerrainConfiguration::Storage().maxUnloadsPerTick = 100000;
    VoxelTerrainChunkSpawningSystem spawn;
    VoxelTerrainChunkUnloadingSystem unload;
    VoxelTerrainBuildDensityChunkSystem sys;
    for (int frame = 0; frame < 30; ++frame) {
        MoveCamera(2000.0f * float(frame), 0, 0);
        spawn.Update();
        sys.job();
        unload.Update();
    }
    // Finish releases the last pins; without it the final unload would skip chunks still being
    // built.
    VoxelTerrainBuildDensityChunkSystem::Finish();
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    unload.Update();
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    // The last frame is 29, so the camera stands at 2000 * 29 = 58000. The allowance is the view
    // radius plus one chunk edge.
    for (uint64_t r = 0; r < v.rows; ++r) EXPECT_LE(std::fabs(v.origin0[r] - 58000.0f), 96.0f + 32.0f);
}

TEST_F(DensityBuild, EmptyBlobErrorOncePerProcess) {
    const std::string text =
        "VoxelTerrainBuildDensityChunkSystem: chunk row 7 reserved its density blob but density_blob.length still "
        "reads 0 -- the density build cannot make progress on it. Check dodb_blob_cell's stride against the pinned "
        "16-byte BLOB_DESC (dodb#592).";
    EXPECT_EQ(VoxelTerrainBuildDensityChunkSystem::EmptyDensityBlobMessage(7), text);
    // The report fires once per process, whatever the row. Rearming makes the result independent
    // of tests that ran earlier.
    VoxelTerrainBuildDensityChunkSystem::RearmEmptyDensityBlobReportForTesting();
    EXPECT_TRUE(VoxelTerrainBuildDensityChunkSystem::ReportEmptyDensityBlob(7));
    EXPECT_FALSE(VoxelTerrainBuildDensityChunkSystem::ReportEmptyDensityBlob(8));
    EXPECT_FALSE(VoxelTerrainBuildDensityChunkSystem::ReportEmptyDensityBlob(7));
}

// The race check compares these declarations. The two write sets share no type, which is what lets
// meshing run beside a density batch.
TEST_F(DensityBuild, AccessTags) {
    const AccessDecl d = DensityAccess::Make(), m = ChunkMeshAccess::Make();
    EXPECT_TRUE(d.reads.empty());
    ASSERT_EQ(d.writes.size(), 1u);
    // The set holds pointers to type_info, so the entry is dereferenced to compare types and not
    // addresses.
    EXPECT_EQ(*d.writes[0], typeid(DensityFieldTag));
    ASSERT_EQ(m.writes.size(), 1u);
    EXPECT_EQ(*m.writes[0], typeid(ChunkMeshTag));
    EXPECT_FALSE(TypeSetsIntersect(d.writes, m.writes));
}

}  // namespace

namespace {

// Each piece of state is given a value that differs from its reset value first, so the checks
// cannot pass on leftovers from SetUp.
TEST_F(DensityBuild, SceneResetStartsFromAnEmptyIndex) {
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    VoxelTerrainConfiguration::GeneratedColumns().insert(ColumnKey(1, 2));
    ColumnMaxCache().maxima[ColumnKey(1, 2)] = 0.5f;
    ColumnMaxCache().copiedRows = 3;
    FlatTerrain::SetFloor(1, 120.0f);
    // With both counts at zero, work can be pending after the reset only through the recount
    // flags.
    VoxelChunkCounters::SetPendingDensity(0);
    VoxelChunkCounters::SetPendingMesh(0);
    int hooks = 0;
    VoxelChunkIndex::ResetHook = [&] { ++hooks; };
    Terrain::Voxel::ResetSceneState();
    // This fixture's TearDown does not clear the hook, which refers to a local of this test.
    VoxelChunkIndex::ResetHook = nullptr;
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(VoxelChunkIndex::Find({0, 0, 0}), -1);
    EXPECT_TRUE(VoxelTerrainConfiguration::GeneratedColumns().empty());
    EXPECT_TRUE(ColumnMaxCache().maxima.empty());
    EXPECT_EQ(ColumnMaxCache().copiedRows, 0u);
    EXPECT_EQ(FlatTerrain::Floor().enabled, 0);
    EXPECT_EQ(FlatTerrain::Floor().height, 80.0f);
    // SetUp declared a configuration; after the reset none is active until a scene declares one
    // again.
    EXPECT_EQ(VoxelTerrainConfiguration::Active(), nullptr);
    EXPECT_TRUE(VoxelChunkCounters::DensityWorkPending());
    EXPECT_TRUE(VoxelChunkCounters::MeshWorkPending());
}

}  // namespace
