// The smooth mesher's tick over the engine manifest's chunk table: nearest first, the batch
// and worker limits, at most three commits a frame, empty chunks getting mesh_id -1 once, the
// LOD hysteresis and the neighbour limit through the committed LODs, blobs of the wrong length
// never scheduled, a row reused while its item ran, the stop hook, and 0, 1 and 4 workers
// meshing every chunk the density build made.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/CompanionEntities.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Systems/Stats/StatsBoard.h"
#include "Terrain/Voxel/McMeshingPolicy.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelEditInput.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "VoxelWaterTestSupport.h"
#include "graphics/Mesh/Mesh.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using Mc = VoxelTerrainMarchingCubesMeshingSystem;

template <typename T>
T* VoxelMarchingCubesMeshingCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

class McMeshing : public scenerowstest::SceneRows {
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
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        VoxelMarchingCubesMeshingCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        VoxelMarchingCubesMeshingCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(0, 0, 0);
    }
    void TearDown() override {
        Mc::Finish();
        VoxelTerrainBuildDensityChunkSystem::Finish();
        JobScheduler::Shutdown();
        // The meshes the commits made, as a scene load would free them.
        Rendering::MeshRegistry::Reset();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        VoxelTerrainConfiguration::Declared() = false;
        VoxelChunkIndex::Instance().clear();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        SceneRows::TearDown();
    }
    static void MoveCamera(float x, float y, float z) {
        VoxelMarchingCubesMeshingCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelMarchingCubesMeshingCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelMarchingCubesMeshingCol<float>("Camera3D", "pos_2")[0] = z;
    }
    // A built chunk whose blobs hold f at world coordinates; densityBytes 0 means the right size.
    static int64_t Chunk(float x, float y, float z, const std::function<float(float, float, float)>& f,
                         uint32_t densityBytes = 0, uint8_t (*typeOf)(float Y, float v) = nullptr) {
        const int64_t row = VoxelTerrainChunkColumns::Declare({x, y, z}, 7);
        EXPECT_GE(row, 0);
        const ChunkBlobSizes s = BlobSizesFor(32);
        void *d = nullptr, *t = nullptr, *b = nullptr;
        const uint32_t bytes = densityBytes ? densityBytes : s.densityBytes;
        EXPECT_TRUE(VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), bytes, s.typeBytes, s.bitmaskBytes, &d, &t, &b));
        auto* dens = static_cast<uint16_t*>(d);
        auto* type = static_cast<uint8_t*>(t);
        const uint32_t m = 33;
        for (uint32_t ix = 0; ix < m; ++ix)
            for (uint32_t iz = 0; iz < m; ++iz)
                for (uint32_t iy = 0; iy < m; ++iy) {
                    const uint32_t i = SampleIndex(m, ix, iy, iz);
                    const float v = f(x + ix, y + iy, z + iz);
                    if (2ull * i + 1 < bytes) dens[i] = dodb_float_to_half_rne(v);
                    type[i] = typeOf ? typeOf(y + iy, v) : (v > 0 ? 2 : 0);
                }
        VoxelTerrainChunkView view;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(view));
        VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), false);
        return row;
    }
    static float Ground(float, float y, float) { return 16.5f - y; }
    static float Air(float, float, float) { return -1.0f; }
    static int32_t MeshIdAt(float x, float y, float z) {
        const int64_t row = VoxelChunkIndex::Find({x, y, z});
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        return row < 0 ? -999 : v.meshId[row];
    }
    static size_t InFlight() { return McState().inFlight.size(); }
    static std::vector<float> ScheduledX() {
        std::vector<float> xs;
        for (const McBatch& b : McState().batches)
            for (const McWorkItem& i : b.items) xs.push_back(i.origin[0]);
        return xs;
    }
};

TEST_F(McMeshing, NearestFirstTwoLodZeroChunksABatchAndMeshesCommitted) {
    for (int i = 5; i >= 0; --i) Chunk(32.0f * i, 0, 0, Ground);
    MoveCamera(-10, 16, 16);
    Mc sys;
    sys.job();  // no workers: the batch runs at submission
    EXPECT_EQ(ScheduledX(), (std::vector<float>{0, 32}));
    sys.job();  // commits both, schedules the next two
    EXPECT_GT(MeshIdAt(0, 0, 0), 0);
    EXPECT_GT(MeshIdAt(32, 0, 0), 0);
    EXPECT_EQ(MeshIdAt(64, 0, 0), 0);
    // Each first commit marks the face neighbours: 0 (beside 32) and 64 now count at half
    // their squared distance and go before 96.
    EXPECT_EQ(ScheduledX(), (std::vector<float>{0, 64}));
    Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(uint32_t(MeshIdAt(0, 0, 0)));
    ASSERT_NE(mesh, nullptr);
    EXPECT_GT(mesh->vertexCount, 0u);
    ASSERT_TRUE(mesh->meshlets);
    EXPECT_FALSE(mesh->meshlets->meshlets.empty());
    EXPECT_EQ(McState().lodBuilt.size(), 2u);
    for (int f = 0; f < 40 && !McState().batches.empty(); ++f) sys.job();
    for (int i = 0; i < 6; ++i) EXPECT_GT(MeshIdAt(32.0f * i, 0, 0), 0) << i;
    EXPECT_TRUE(McState().batches.empty());
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}

TEST_F(McMeshing, AtMostThreeCommitsAFrame) {
    // Four far chunks, apart so that no commit marks another, want LOD 2 (cost 0.52 each);
    // no workers allow four in flight.
    for (int i = 0; i < 4; ++i) Chunk(1000.0f + 64.0f * i, 0, 0, Ground);
    Mc sys;
    sys.job();
    ASSERT_EQ(InFlight(), 4u);
    sys.job();
    int meshed = 0;
    for (int i = 0; i < 4; ++i) meshed += MeshIdAt(1000.0f + 64.0f * i, 0, 0) > 0;
    EXPECT_EQ(meshed, 3);
    EXPECT_EQ(InFlight(), 1u);
    sys.job();
    for (int i = 0; i < 4; ++i) EXPECT_GT(MeshIdAt(1000.0f + 64.0f * i, 0, 0), 0);
    for (const auto& [e, lod] : McState().lodBuilt) EXPECT_EQ(lod, 2);
}

TEST_F(McMeshing, WorkerLimitsWithChunksInFlight) {
    struct Case {
        uint32_t workers;
        size_t busy, scheduled;
    } cases[] = {{8, 5, 1}, {8, 6, 0}, {2, 2, 2}, {2, 3, 1}};
    for (const Case& c : cases) {
        SetUp();
        JobScheduler::Init(c.workers);
        for (int i = 0; i < 8; ++i) Chunk(1000.0f + 32.0f * i, 0, 0, Ground);  // LOD 2: cost is no limit
        for (size_t b = 0; b < c.busy; ++b) McState().inFlight.insert(777000 + b);
        Mc sys;
        sys.job();
        EXPECT_EQ(InFlight() - c.busy, c.scheduled) << c.workers << " workers, " << c.busy << " busy";
        TearDown();
    }
}

TEST_F(McMeshing, EmptyChunkGetsMeshIdMinusOneOnce) {
    Chunk(0, 64, 0, Air);
    Mc sys;
    sys.job();
    ASSERT_EQ(InFlight(), 1u);
    sys.job();
    EXPECT_EQ(MeshIdAt(0, 64, 0), -1);
    EXPECT_TRUE(McState().batches.empty());
    sys.job();
    EXPECT_TRUE(McState().batches.empty());
}

TEST_F(McMeshing, HysteresisKeepsTheBuiltLod) {
    // Built with the camera on +x, then moved round to +z: the look-ahead point runs away
    // from the chunk, so the distance alone decides.
    struct Case {
        float builtAt, movedTo;
        uint8_t builtLod;
        bool rescheduled;
        uint8_t newLod;
    } cases[] = {
        {60, 180, 0, false, 0},   // coarsening needs more than 216
        {60, 230, 0, true, 1},
        {260, 210, 1, false, 1},  // refining needs less than 168
        {260, 150, 1, true, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        Chunk(0, 0, 0, Ground);
        Mc sys;
        MoveCamera(16 + c.builtAt, 16, 16);
        sys.job();
        sys.job();
        ASSERT_GT(MeshIdAt(0, 0, 0), 0);
        ASSERT_EQ(McState().lodBuilt.begin()->second, c.builtLod) << c.builtAt;
        MoveCamera(16, 16, 16 + c.movedTo);
        sys.job();
        EXPECT_EQ(!McState().batches.empty(), c.rescheduled) << c.builtAt << " -> " << c.movedTo;
        if (c.rescheduled) {
            EXPECT_EQ(McState().batches.front().items[0].lod, c.newLod);
        }
        TearDown();
    }
}

TEST_F(McMeshing, NeighbourLimitAgainstCommittedLods) {
    // Two face neighbours built at LOD 0, then both far away: each wants 2, and each is
    // built at 1 beside the other's committed 0.
    Chunk(0, 0, 0, Ground);
    Chunk(32, 0, 0, Ground);
    Mc sys;
    MoveCamera(32, 16, 16);
    for (int f = 0; f < 10 && (f < 2 || !McState().batches.empty()); ++f) sys.job();
    ASSERT_TRUE(McState().batches.empty());
    ASSERT_EQ(McState().lodBuilt.size(), 2u);
    for (const auto& [e, lod] : McState().lodBuilt) ASSERT_EQ(lod, 0);
    MoveCamera(32, 16, 16 + 2000);
    sys.job();
    ASSERT_EQ(InFlight(), 2u);
    for (const McWorkItem& item : McState().batches.front().items) {
        EXPECT_EQ(item.wantedLod, 2);
        EXPECT_EQ(item.lod, 1);
        // The other chunk's committed LOD is the face neighbour's.
        EXPECT_EQ(item.neighbourLods[item.origin[0] == 0 ? 0 : 1], 0);
    }
    sys.job();
    for (const auto& [e, lod] : McState().lodBuilt) EXPECT_EQ(lod, 1);
    for (const auto& [e, lod] : McState().lodWanted) EXPECT_EQ(lod, 2);
    // The LOD changes mark the neighbours: the ripple rebuilds one at 2, which marks the
    // other, until both are at 2.
    sys.job();
    ASSERT_EQ(InFlight(), 1u);
    EXPECT_EQ(McState().batches.front().items[0].lod, 2);
    for (int f = 0; f < 10 && !McState().batches.empty(); ++f) sys.job();
    EXPECT_TRUE(McState().batches.empty());
    for (const auto& [e, lod] : McState().lodBuilt) EXPECT_EQ(lod, 2);
}

TEST_F(McMeshing, BlobsOfTheWrongLengthAreNeverScheduled) {
    Chunk(0, 0, 0, Ground, 2 * 33 * 33 * 33 - 2);
    Chunk(64, 0, 0, Ground, 2 * 17 * 17 * 17);  // a chunk of size 16's density
    Mc sys;
    sys.job();
    sys.job();
    EXPECT_EQ(InFlight(), 0u);
    EXPECT_EQ(MeshIdAt(0, 0, 0), 0);
    // A neighbour of the wrong length is not read either.
    Chunk(32, 0, 0, Ground);
    sys.job();
    ASSERT_EQ(InFlight(), 1u);
    const McWorkItem& item = McState().batches.front().items[0];
    EXPECT_EQ(item.neighbours[size_t(NeighbourSlot(-1, 0, 0))], nullptr);
    EXPECT_EQ(item.neighbours[size_t(NeighbourSlot(1, 0, 0))], nullptr);
}

TEST_F(McMeshing, ARowReusedWhileItsItemRanIsMeshedOnItsOwn) {
    Chunk(0, 0, 0, Ground);
    Mc sys;
    sys.job();
    ASSERT_EQ(InFlight(), 1u);
    const uint64_t old = McState().batches.front().items[0].entity;
    // The row goes (past the unloader, which would keep the pinned chunk) and a new chunk
    // takes its origin.
    ASSERT_TRUE(VoxelChunkIndex::RemoveStaleRows({0, 0, 0}));
    Chunk(0, 0, 0, Air);
    sys.job();  // the old item is dropped; the new chunk is scheduled
    EXPECT_EQ(McState().lodBuilt.count(old), 0u);
    ASSERT_EQ(InFlight(), 1u);
    EXPECT_NE(McState().batches.front().items[0].entity, old);
    sys.job();
    EXPECT_EQ(MeshIdAt(0, 0, 0), -1);  // the new chunk is air
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}

TEST_F(McMeshing, StopHookWaitsAndDropsResults) {
    JobScheduler::Init(2);
    for (int i = 0; i < 4; ++i) Chunk(1000.0f + 32.0f * i, 0, 0, Ground);
    {
        Mc sys;
        sys.job();
        ASSERT_GT(InFlight(), 0u);
        sys.Stop();
    }
    EXPECT_TRUE(McState().batches.empty());
    EXPECT_EQ(InFlight(), 0u);
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(MeshIdAt(1000.0f + 32.0f * i, 0, 0), 0);
}

TEST_F(McMeshing, EveryBuiltChunkIsMeshedWithZeroOneAndFourWorkers) {
    for (uint32_t workers : {0u, 1u, 4u}) {
        SetUp();
        JobScheduler::Init(workers);
        // Surface chunks of the terrain function around the camera, built by the density build.
        for (int x = 0; x < 3; ++x)
            for (int z = 0; z < 3; ++z)
                for (int y = 3; y < 6; ++y) VoxelTerrainChunkColumns::Declare({32.0f * x, 32.0f * y, 32.0f * z}, 1);
        MoveCamera(48, 150, 48);
        VoxelTerrainBuildDensityChunkSystem density;
        Mc sys;
        auto pending = [] {
            VoxelTerrainChunkView v;
            VoxelTerrainChunkColumns::Bind(v);
            uint64_t n = 0;
            for (uint64_t r = 0; r < v.rows; ++r)
                n += !(v.tags[r] & kDensityBuilt) || (!(v.tags[r] & kMeshHeld) && v.meshId[r] == 0);
            return n;
        };
        for (int frame = 0; frame < 2000 && (pending() || !McState().batches.empty()); ++frame) {
            density.job();
            sys.job();
            if (!DensityJobList().empty()) JobScheduler::Wait(DensityJobList().front().handle);
            if (!McState().batches.empty()) JobScheduler::Wait(McState().batches.front().handle);
        }
        EXPECT_EQ(pending(), 0u) << workers;
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        int meshed = 0;
        for (uint64_t r = 0; r < v.rows; ++r) meshed += v.meshId[r] > 0;
        EXPECT_GT(meshed, 3) << workers;
        EXPECT_EQ(VoxelChunkPins::Count(), 0u);
        TearDown();
    }
}

TEST_F(McMeshing, UnloaderSkipsChunksAnItemReads) {
    Chunk(0, 0, 0, Ground);
    Chunk(32, 0, 0, Ground);
    Chunk(1000, 0, 0, Ground);
    MoveCamera(1016, 16, 16);
    Mc sys;
    sys.job();  // nearest first: 1000 at LOD 0, the two far ones at LOD 2
    ASSERT_EQ(ScheduledX(), (std::vector<float>{1000, 32, 0}));
    EXPECT_TRUE(Mc::IsChunkBusy(McState().batches.front().items[1].entity));
    MoveCamera(9000, 0, 0);
    VoxelTerrainChunkUnloadingSystem unload;
    unload.Update();
    for (float x : {0.0f, 32.0f, 1000.0f}) EXPECT_GE(VoxelChunkIndex::Find({x, 0, 0}), 0) << x;
    // Committed (and the neighbours' ripple settled): unpinned.
    for (int f = 0; f < 10 && (f == 0 || !McState().batches.empty()); ++f) sys.job();
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    unload.Update();
    for (float x : {0.0f, 32.0f, 1000.0f}) EXPECT_LT(VoxelChunkIndex::Find({x, 0, 0}), 0) << x;
}

TEST_F(McMeshing, CameraJumpsWhileFourWorkersMesh) {
    JobScheduler::Init(4);
    VoxelTerrainConfiguration::Storage().viewRadius = 96;
    VoxelTerrainConfiguration::Storage().unloadMargin = 0;
    VoxelTerrainConfiguration::Storage().maxSpawnsPerTick = 400;
    VoxelTerrainConfiguration::Storage().maxUnloadsPerTick = 100000;
    VoxelTerrainChunkSpawningSystem spawn;
    VoxelTerrainChunkUnloadingSystem unload;
    VoxelTerrainBuildDensityChunkSystem density;
    Mc sys;
    size_t meshedItems = 0;
    for (int frame = 0; frame < 40; ++frame) {
        MoveCamera(2000.0f * float(frame / 2), 120, 0);
        spawn.Update();
        density.job();
        sys.job();
        for (const McBatch& b : McState().batches) meshedItems += b.items.size();
        unload.Update();
    }
    EXPECT_GT(meshedItems, 0u);
    Mc::Finish();
    VoxelTerrainBuildDensityChunkSystem::Finish();
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}

TEST_F(McMeshing, UnloadedChunksLeaveNoEntriesAndTheirMeshesAreReused) {
    VoxelTerrainConfiguration::Storage().viewRadius = 64;
    VoxelTerrainConfiguration::Storage().unloadMargin = 0;
    VoxelTerrainConfiguration::Storage().maxSpawnsPerTick = 400;
    VoxelTerrainConfiguration::Storage().maxUnloadsPerTick = 100000;
    VoxelTerrainChunkSpawningSystem spawn;
    VoxelTerrainChunkUnloadingSystem unload;
    VoxelTerrainBuildDensityChunkSystem density;
    Mc sys;
    std::set<int32_t> ids;
    size_t peak = 0, everMeshed = 0;
    std::set<uint64_t> meshedEntities;
    for (int frame = 0; frame < 240; ++frame) {
        MoveCamera(3000.0f * float(frame / 20), 140, 0);
        spawn.Update();
        density.job();
        sys.job();
        // Counted after the commits and before the unloader, when the most meshes are live.
        VoxelTerrainChunkView v;
        ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        size_t live = 0;
        for (uint64_t r = 0; r < v.rows; ++r)
            if (v.meshId[r] > 0) {
                ++live;
                ids.insert(v.meshId[r]);
                if (meshedEntities.insert(v.entityId[r]).second) ++everMeshed;
            }
        peak = std::max(peak, live);
        unload.Update();
    }
    ASSERT_GT(everMeshed, 2 * peak) << "the flight must outlive several sets of chunks";
    EXPECT_LE(ids.size(), peak);
    // Only live chunks keep LOD entries.
    VoxelTerrainChunkView v;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(v));
    std::set<uint64_t> liveEntities, liveKeys;
    for (uint64_t r = 0; r < v.rows; ++r) {
        liveEntities.insert(v.entityId[r]);
        const float o[3] = {v.origin0[r], v.origin1[r], v.origin2[r]};
        liveKeys.insert(Terrain::Voxel::McMeshing::ChunkCoordKey(o, 32));
    }
    for (const auto& [e, lod] : McState().lodBuilt) EXPECT_TRUE(liveEntities.count(e)) << e;
    for (const auto& [e, lod] : McState().lodWanted) EXPECT_TRUE(liveEntities.count(e)) << e;
    for (const auto& [k, lod] : McState().lodByCoord) EXPECT_TRUE(liveKeys.count(k)) << k;
}

TEST_F(McMeshing, SeaWaterOnTheCompanionAndGpuWaterChunks) {
    // Floor at Y = 50.5 under the sea: water (type 5) up to Y = 64, air above.
    auto seaTypes = [](float Y, float v) -> uint8_t { return v > 0 ? 2 : (Y < 65 ? 5 : 0); };
    Chunk(0, 32, 0, [](float, float Y, float) { return 50.5f - Y; }, 0, seaTypes);
    Chunk(64, 32, 0, [](float, float Y, float) { return 70.5f - Y; }, 0, seaTypes);  // land above the sea
    MoveCamera(16, 80, 16);
    Mc sys;
    sys.job();
    ASSERT_EQ(InFlight(), 2u);
    const McWorkItem& sea = McState().batches.front().items[0];
    ASSERT_EQ(sea.origin[0], 0.0f);
    ASSERT_TRUE(sea.hasWater);
    bool top = false;
    for (size_t v = 0; v < sea.water.VertexCount(); ++v) {
        const float y = sea.water.positions[3 * v + 1];
        ASSERT_TRUE(std::fabs(y - 31.5f) < 1e-5f || std::fabs(y - 18.5f) < 1e-5f) << y;
        top = top || std::fabs(y - 31.5f) < 1e-5f;
    }
    EXPECT_TRUE(top);
    EXPECT_FALSE(McState().batches.front().items[1].hasWater);
    const uint64_t seaEntity = sea.entity, landEntity = McState().batches.front().items[1].entity;
    const uint32_t waterVertices = uint32_t(sea.water.VertexCount());  // the item goes at the commit
    sys.job();
    auto& companions = Ecs::CompanionEntity::Map();
    ASSERT_EQ(companions.count(seaEntity), 1u);
    EXPECT_EQ(companions.count(landEntity), 0u);
    ASSERT_EQ(McState().waterMeshIds.count(seaEntity), 1u);
    Graphics::Mesh* water = Rendering::MeshRegistry::Get(McState().waterMeshIds[seaEntity]);
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->vertexCount, waterVertices);
    EXPECT_NE(water, Rendering::MeshRegistry::Get(uint32_t(MeshIdAt(0, 32, 0))));
    EXPECT_TRUE(DoDB::MarkEntityMoverDirty(companions[seaEntity]));  // it has a renderable row
    // Render classes as SQL sees them: 3 on the water companion's movable row, 0 on the
    // chunk's static terrain row (the land chunk is solid through: no surface, no rows).
    auto classes = [](const char* sql) {
        std::map<uint64_t, uint32_t> out;
        const resultdecode::Result r = resultdecode::Exec(sql);
        for (const auto& row : r.rows) {
            uint32_t material = 0, mesh = 0;
            EXPECT_TRUE(Rendering::BatchRegistry::Decode(uint32_t(row[1].i), material, mesh));
            out[uint64_t(row[0].i)] = material >> 28;
        }
        return out;
    };
    const auto movable = classes("SELECT entity_id, sort_key FROM RenderableDynamic");
    ASSERT_EQ(movable.count(companions[seaEntity]), 1u);
    EXPECT_EQ(movable.at(companions[seaEntity]), 3u);
    const auto fixed = classes("SELECT entity_id, sort_key FROM Renderable");
    ASSERT_EQ(fixed.count(seaEntity), 1u);
    EXPECT_EQ(fixed.at(seaEntity), 0u);
    EXPECT_EQ(fixed.count(landEntity) + movable.count(landEntity), 0u);

    // Once the GPU path owns the chunk's water, its next commit removes the CPU water.
    GpuWaterChunks().insert(ChunkKey::FromOrigin({0, 32, 0}, 32));
    ASSERT_TRUE(VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({0, 32, 0})), 0));
    for (int f = 0; f < 10 && (f < 2 || !McState().batches.empty()); ++f) sys.job();
    EXPECT_EQ(companions.count(seaEntity), 0u);
    EXPECT_GT(MeshIdAt(0, 32, 0), 0);
    GpuWaterChunks().clear();
}

// The board's "MCMesh.*" entries: nothing from a tick without chunk rows, the dispatch time
// from every tick past that point (0 when nothing was scheduled), the commit and row times
// only from ticks that found batches.
TEST_F(McMeshing, StatisticsOnTheBoard) {
    auto& board = StatsBoard::Instance();
    board.ClearForTesting();
    StatsBoard::Entry e;
    Mc sys;
    sys.job();  // no chunk rows yet
    EXPECT_TRUE(board.Entries().empty());
    Chunk(0, 0, 0, Ground);
    Chunk(32, 0, 0, Ground);
    sys.job();  // schedules (no workers: it runs at once), nothing to commit yet
    ASSERT_TRUE(board.Find("MCMesh.Mesh", e));
    EXPECT_GT(e.value, 0u);
    EXPECT_FALSE(board.Find("MCMesh.Commit", e));
    EXPECT_FALSE(board.Find("MCMesh.DoDB", e));
    sys.job();  // commits both
    ASSERT_TRUE(board.Find("MCMesh.Commit", e));
    EXPECT_GT(e.value, 0u);
    ASSERT_TRUE(board.Find("MCMesh.DoDB", e));
    EXPECT_GT(e.value, 0u);
    ASSERT_GT(MeshIdAt(32, 0, 0), 0);
    for (int f = 0; f < 10 && !McState().batches.empty(); ++f) sys.job();
    board.ClearForTesting();
    sys.job();  // all meshed: no batch on entry and nothing to schedule
    ASSERT_TRUE(board.Find("MCMesh.Mesh", e));
    EXPECT_EQ(e.value, 0u);
    EXPECT_FALSE(board.Find("MCMesh.Commit", e));
    board.ClearForTesting();
}

}  // namespace

namespace {

// Water in the smooth mesher: the terrain item's water from the fill store, the column water
// or the sea, and the water rebuilt alone from the changed set and the blended snapshots.
class McWater : public McMeshing {
protected:
    void SetUp() override {
        McMeshing::SetUp();
        watertest::EmptyWater();
        BlockWaterActive() = 0;
        VoxelWaterFlowSystem::InterpolateWater() = 1;
        GpuWaterChunks().clear();
    }
    void TearDown() override {
        McMeshing::TearDown();
        watertest::EmptyWater();
        BlockWaterActive() = 0;
        GpuWaterChunks().clear();
    }
    static uint64_t KeyOf(float x, float y, float z) { return ChunkKey::FromOrigin({x, y, z}, 32); }
    // A pond of full voxels over [x0, x1) x [y0, y1) x [z0, z1) whose top layer holds `top`.
    static void Pond(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, uint8_t top) {
        for (int32_t x = x0; x < x1; ++x)
            for (int32_t z = z0; z < z1; ++z)
                for (int32_t y = y0; y < y1; ++y) watertest::SetFill(x, y, z, y == y1 - 1 ? top : 255);
    }
    // The chunk's padded block as the store holds it now.
    static std::shared_ptr<const std::vector<uint8_t>> Snapshot(float x, float y, float z) {
        auto block = std::make_shared<std::vector<uint8_t>>();
        const float o[3] = {x, y, z};
        EXPECT_TRUE(GatherPaddedBlock(o, 32, 0, *block));
        return block;
    }
    static float MaxY(const ChunkSurface& s) {
        float y = -1e30f;
        for (size_t v = 0; v < s.VertexCount(); ++v) y = std::max(y, s.positions[3 * v + 1]);
        return y;
    }
    // Ticks, waiting for each frame's jobs, until nothing is in flight.
    static void Settle(Mc& sys) {
        for (int f = 0; f < 20; ++f) {
            sys.job();
            for (const McBatch& b : McState().batches) JobScheduler::Wait(b.handle);
            for (const WaterBatch& b : McState().waterBatches) JobScheduler::Wait(b.handle);
            if (f > 0 && McState().batches.empty() && McState().waterBatches.empty()) return;
        }
        ADD_FAILURE() << "jobs still in flight";
    }
    static Graphics::Mesh* WaterMesh(uint64_t entity) {
        auto it = McState().waterMeshIds.find(entity);
        return it == McState().waterMeshIds.end() ? nullptr : Rendering::MeshRegistry::Get(it->second);
    }
    static uint64_t EntityAt(float x, float y, float z) {
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        const int64_t row = VoxelChunkIndex::Find({x, y, z});
        return row < 0 ? 0 : v.entityId[row];
    }
};

// A pond on the ground (surface at 16.5): its rows 17..19 hold full voxels under a top
// voxel of `top`, so the water's top is 19 + top / 255, snapped 1/64 below a whole voxel.
TEST_F(McWater, BlockWaterWithTheTerrainThenAloneOnZeroOneAndFourWorkers) {
    const float half = 19.0f + 128.0f / 255.0f, full = 20.0f - 1.0f / 64.0f;
    for (uint32_t workers : {0u, 1u, 4u}) {
        SetUp();
        JobScheduler::Init(workers);
        BlockWaterActive() = 1;
        Chunk(0, 0, 0, Ground);
        ChunkStore::Instance().seededChunks.insert(KeyOf(0, 0, 0));
        Pond(4, 12, 17, 20, 4, 12, 128);
        MoveCamera(16, 40, 16);
        Mc sys;
        sys.job();
        ASSERT_EQ(McState().batches.size(), 1u) << workers;
        JobScheduler::Wait(McState().batches.front().handle);
        const McWorkItem& item = McState().batches.front().items[0];
        ASSERT_TRUE(item.hasBlock);
        ASSERT_TRUE(item.hasWater);
        EXPECT_NEAR(MaxY(item.water), half, 1e-4f) << workers;
        const ChunkSurface withTerrain = item.water;
        const uint64_t entity = item.entity;

        // The terrain commit puts the water on the companion and queues one rebuild alone.
        sys.job();
        const int32_t terrainId = MeshIdAt(0, 0, 0);
        ASSERT_GT(terrainId, 0);
        Graphics::Mesh* water = WaterMesh(entity);
        ASSERT_NE(water, nullptr);
        EXPECT_EQ(water->vertexCount, uint32_t(withTerrain.VertexCount()));
        ASSERT_EQ(Ecs::CompanionEntity::Map().count(entity), 1u);
        ASSERT_EQ(McState().waterBatches.size(), 1u) << "the changed set's rebuild";
        EXPECT_TRUE(McState().waterInFlight.count(entity));
        EXPECT_TRUE(Mc::IsChunkBusy(entity));
        EXPECT_FALSE(WaterFlowState::SetC().count(KeyOf(0, 0, 0)));
        JobScheduler::Wait(McState().waterBatches.front().handle);
        {
            // Only the box's densities are converted: the same surface as the terrain item's.
            const WaterWorkItem& alone = McState().waterBatches.front().items[0];
            ASSERT_TRUE(alone.nonEmpty);
            EXPECT_EQ(alone.surface.positions, withTerrain.positions);
            EXPECT_EQ(alone.surface.indices, withTerrain.indices);
        }
        Settle(sys);
        EXPECT_FALSE(Mc::IsChunkBusy(entity));

        // The water rises: rebuilt alone into the same water mesh, the terrain untouched.
        Pond(4, 12, 19, 20, 4, 12, 255);
        WaterFlowState::SetC().insert(KeyOf(0, 0, 0));
        sys.job();
        ASSERT_EQ(McState().waterBatches.size(), 1u);
        EXPECT_TRUE(McState().batches.empty());
        JobScheduler::Wait(McState().waterBatches.front().handle);
        EXPECT_NEAR(MaxY(McState().waterBatches.front().items[0].surface), full, 1e-4f) << workers;
        Settle(sys);
        EXPECT_EQ(WaterMesh(entity), water);
        EXPECT_EQ(MeshIdAt(0, 0, 0), terrainId);
        ASSERT_EQ(Ecs::CompanionEntity::Map().count(entity), 1u);

        // Drained: an all-zero block yields no surface and the companion goes.
        for (int32_t x = 4; x < 12; ++x)
            for (int32_t z = 4; z < 12; ++z)
                for (int32_t y = 17; y < 20; ++y) watertest::SetFill(x, y, z, 0);
        WaterFlowState::SetC().insert(KeyOf(0, 0, 0));
        Settle(sys);
        EXPECT_EQ(Ecs::CompanionEntity::Map().count(entity), 0u) << workers;
        EXPECT_EQ(VoxelChunkPins::Count(), 0u);
        TearDown();
    }
}

TEST_F(McWater, ColumnRecordsAndColumnWaterInTheTerrainItem) {
    // World columns of the chunk at x -32 (negative X keys as unsigned 32-bit).
    auto key = [](int32_t X, int32_t Z) { return (uint64_t(uint32_t(X)) << 32) | uint64_t(uint32_t(Z)); };
    const float origin[3] = {-32, 0, 0};
    std::vector<WaterColumnRecord> records;
    EXPECT_FALSE(VoxelWaterMesh::ColumnRecords(origin, 32, records)) << "no column water in the chunk";
    EXPECT_TRUE(records.empty());
    WaterFlowState::ColumnWaterChunks().insert(KeyOf(-32, 0, 0));
    for (int32_t X = -32; X <= 0; ++X)
        for (int32_t Z = 0; Z <= 32; ++Z) WaterFlowState::ListMap()[key(X, Z)] = {20.25f, 10.0f, 1};
    WaterFlowState::ListMap()[key(-30, 5)] = {12.0f, 12.0f, 1};  // no height: no water
    WaterFlowState::ListMap()[key(-29, 6)] = {30.0f, 2.0f, 0};   // unbounded
    ASSERT_TRUE(VoxelWaterMesh::ColumnRecords(origin, 32, records));
    ASSERT_EQ(records.size(), 33u * 33u);
    struct Case {
        uint32_t x, z;
        float top, bottom;
        uint8_t flags;
    };
    for (const Case& c : {Case{0, 0, 20.25f, 10.0f, 3}, Case{32, 32, 20.25f, 10.0f, 3}, Case{2, 5, 0, 0, 0},
                          Case{3, 6, 30.0f, 2.0f, 1}, Case{1, 7, 20.25f, 10.0f, 3}}) {
        const WaterColumnRecord& r = records[c.x * 33 + c.z];
        EXPECT_EQ(r.top, c.top) << c.x << "," << c.z;
        EXPECT_EQ(r.bottom, c.bottom) << c.x << "," << c.z;
        EXPECT_EQ(r.flags, c.flags) << c.x << "," << c.z;
    }

    // The mesher's item carries them: bounded water from the ground (16.5) up to 20.25.
    WaterFlowState::ListMap()[key(-30, 5)] = {20.25f, 10.0f, 1};
    WaterFlowState::ListMap()[key(-29, 6)] = {20.25f, 10.0f, 1};
    Chunk(-32, 0, 0, Ground);
    MoveCamera(-16, 40, 16);
    Mc sys;
    sys.job();
    ASSERT_EQ(InFlight(), 1u);
    const McWorkItem& item = McState().batches.front().items[0];
    EXPECT_FALSE(item.hasBlock);
    ASSERT_TRUE(item.hasColumn);
    ASSERT_TRUE(item.hasWater);
    bool top = false;
    for (size_t v = 0; v < item.water.VertexCount(); ++v) {
        const float y = item.water.positions[3 * v + 1];
        EXPECT_GE(y, 16.5f - 1e-3f);
        EXPECT_LE(y, 20.25f + 1e-4f);
        top = top || std::fabs(y - 20.25f) < 1e-4f;
    }
    EXPECT_TRUE(top);
    const uint64_t entity = item.entity;
    const std::vector<float> positions = item.water.positions;  // the item goes at the commit
    sys.job();
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(entity), 1u);
    // Carried water data: queued for the rebuild alone, which takes the column records too.
    ASSERT_EQ(McState().waterBatches.size(), 1u);
    JobScheduler::Wait(McState().waterBatches.front().handle);
    const WaterWorkItem& alone = McState().waterBatches.front().items[0];
    EXPECT_TRUE(alone.column);
    EXPECT_EQ(alone.surface.positions, positions);
}

// The blended rebuild: a snapshot pair stamped with the current step is meshed every frame
// with that frame's fraction; a stale stamp keeps only its current snapshot (the start of the
// chunk's next blend) and leaves the map with its chunk; GPU-owned chunks are passed over.
TEST_F(McWater, InterpolatedWaterFollowsTheBlendFactor) {
    BlockWaterActive() = 1;
    Chunk(0, 0, 0, Ground);
    Chunk(64, 0, 0, Ground);
    ChunkStore::Instance().seededChunks.insert(KeyOf(0, 0, 0));
    ChunkStore::Instance().seededChunks.insert(KeyOf(64, 0, 0));
    Pond(4, 12, 17, 19, 4, 12, 255);
    const auto previous = Snapshot(0, 0, 0);
    Pond(4, 12, 19, 20, 4, 12, 255);
    const auto current = Snapshot(0, 0, 0);
    MoveCamera(16, 40, 16);
    Mc sys;
    Settle(sys);  // terrain and water meshed, the changed set drained
    ASSERT_GT(MeshIdAt(0, 0, 0), 0);
    ASSERT_TRUE(WaterFlowState::SetC().empty());
    const uint64_t entity = EntityAt(0, 0, 0);

    FluidStepCounter() = 5;
    auto& pending = WaterFlowState::PendingMap();
    pending[KeyOf(0, 0, 0)] = {previous, current, 5, true};
    pending[KeyOf(64, 0, 0)] = {previous, current, 4, true};  // an older step
    pending[KeyOf(128, 0, 0)] = {previous, current, 4, true};  // an older step, no chunk there
    pending[KeyOf(96, 0, 0)] = {previous, current, 5, true};  // no chunk there
    struct Case {
        float alpha, top;
    };
    // Byte 255 blended from 0: 128 at 0.5 (top 19 + 128/255), 64 at 0.25, 255 at 1 (snapped).
    for (const Case& c : {Case{0.5f, 19.0f + 128.0f / 255.0f}, Case{0.25f, 19.0f + 64.0f / 255.0f},
                          Case{1.0f, 20.0f - 1.0f / 64.0f}, Case{1.5f, 20.0f - 1.0f / 64.0f}}) {
        FluidStepAlpha() = c.alpha;
        WaterFlowState::SetC().insert(KeyOf(0, 0, 0));
        sys.job();
        ASSERT_EQ(McState().waterBatches.size(), 1u) << c.alpha;
        ASSERT_EQ(McState().waterBatches.front().items.size(), 1u) << "only the chunk stamped with the step";
        EXPECT_FALSE(WaterFlowState::SetC().count(KeyOf(0, 0, 0))) << "the blended item stands for the change";
        JobScheduler::Wait(McState().waterBatches.front().handle);
        EXPECT_NEAR(MaxY(McState().waterBatches.front().items[0].surface), c.top, 1e-4f) << c.alpha;
        // The next frame commits it into the chunk's water mesh and blends again.
        sys.job();
        ASSERT_NE(WaterMesh(entity), nullptr);
        EXPECT_EQ(WaterMesh(entity)->vertexCount > 0, true);
        for (const WaterBatch& b : McState().waterBatches) JobScheduler::Wait(b.handle);
    }
    VoxelWaterMesh::CommitBatches();
    ASSERT_TRUE(McState().waterBatches.empty());
    ASSERT_EQ(pending.count(KeyOf(64, 0, 0)), 1u);
    EXPECT_FALSE(pending[KeyOf(64, 0, 0)].hasPrevious);
    EXPECT_EQ(pending[KeyOf(64, 0, 0)].previous, nullptr);
    EXPECT_EQ(pending[KeyOf(64, 0, 0)].current, current) << "kept for the chunk's next step";
    EXPECT_EQ(pending.count(KeyOf(128, 0, 0)), 0u);
    EXPECT_EQ(pending.count(KeyOf(0, 0, 0)), 1u);

    struct Skip {
        const char* what;
        std::function<void()> make;
        bool stays;
    };
    const std::vector<Skip> skips = {
        {"interpolation off", [] { VoxelWaterFlowSystem::InterpolateWater() = 0; }, true},
        {"the GPU draws it", [] { GpuWaterChunks().insert(KeyOf(0, 0, 0)); }, true},
        {"lengths differ",
         [&] { pending[KeyOf(0, 0, 0)].previous = std::make_shared<std::vector<uint8_t>>(10, uint8_t(1)); }, true},
        {"no previous step", [&] { pending[KeyOf(0, 0, 0)].hasPrevious = false; }, true},
        {"no block water", [] { BlockWaterActive() = 0; }, true},
        {"stamped by an older step", [] { FluidStepCounter() = 6; }, true},
    };
    for (const Skip& s : skips) {
        pending[KeyOf(0, 0, 0)] = {previous, current, 5, true};
        FluidStepCounter() = 5;
        s.make();
        sys.job();
        EXPECT_TRUE(McState().waterBatches.empty()) << s.what;
        EXPECT_EQ(pending.count(KeyOf(0, 0, 0)), s.stays ? 1u : 0u) << s.what;
        VoxelWaterFlowSystem::InterpolateWater() = 1;
        BlockWaterActive() = 1;
        GpuWaterChunks().clear();
    }
}

TEST_F(McWater, SchedulersTakeTwelveAndEightAndSkipBusyChunks) {
    // Twenty meshed chunks far apart (mesh_id -1: meshed, no terrain) and the sea mode.
    std::vector<uint64_t> keys;
    for (int i = 0; i < 20; ++i) {
        const float x = 64.0f * float(i);
        const int64_t row = Chunk(x, 0, 0, Ground);
        ASSERT_TRUE(VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), -1));
        keys.push_back(KeyOf(x, 0, 0));
    }
    const int64_t unmeshed = Chunk(0, 64, 0, Ground);  // mesh_id 0: its first mesh carries the water
    (void)unmeshed;
    const uint64_t busy = EntityAt(0, 0, 0);
    McState().inFlight.insert(busy);
    auto& changed = WaterFlowState::SetC();
    changed.insert(keys.begin(), keys.end());
    changed.insert(KeyOf(0, 64, 0));
    changed.insert(KeyOf(0, 640, 0));  // no chunk
    GpuWaterChunks().insert(keys[1]);
    // Walk until the set holds only what waits: the busy chunk.
    size_t taken = 0;
    for (int f = 0; f < 10 && changed.size() > 1; ++f) {
        VoxelWaterMesh::ScheduleChanged(32);
        ASSERT_FALSE(McState().waterBatches.empty());
        EXPECT_LE(McState().waterBatches.back().items.size(), VoxelWaterMesh::kChangedPerFrame);
        taken += McState().waterBatches.back().items.size();
        for (const WaterWorkItem& item : McState().waterBatches.back().items) {
            EXPECT_NE(item.entity, busy);
            EXPECT_TRUE(McState().waterInFlight.count(item.entity));
            EXPECT_TRUE(Mc::IsChunkBusy(item.entity));
        }
        VoxelWaterMesh::CommitBatches();
    }
    EXPECT_EQ(taken, 18u) << "the twenty less the busy and the GPU-owned chunk";
    EXPECT_EQ(changed, (std::unordered_set<uint64_t>{keys[0]}));
    EXPECT_EQ(McState().waterBatches.size(), 0u);
    EXPECT_TRUE(McState().waterInFlight.empty());
    McState().inFlight.clear();

    // The blended scheduler: twelve a frame, every frame while the step lasts.
    BlockWaterActive() = 1;
    auto block = std::make_shared<std::vector<uint8_t>>(34u * 34u * 34u, uint8_t(0));
    for (uint64_t k : keys) WaterFlowState::PendingMap()[k] = {block, block, 0, true};
    GpuWaterChunks().clear();
    for (int f = 0; f < 2; ++f) {
        VoxelWaterMesh::ScheduleInterpolated(32);
        ASSERT_EQ(McState().waterBatches.size(), 1u);
        EXPECT_EQ(McState().waterBatches.back().items.size(), VoxelWaterMesh::kBlendedPerFrame);
        // The chunks in flight are passed over by the next frame's scheduler.
        VoxelWaterMesh::ScheduleInterpolated(32);
        ASSERT_EQ(McState().waterBatches.size(), 2u);
        EXPECT_EQ(McState().waterBatches.back().items.size(), 8u);
        VoxelWaterMesh::CommitBatches();
        EXPECT_TRUE(McState().waterInFlight.empty());
    }
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}

TEST_F(McWater, StopHookDropsRunningWaterJobs) {
    JobScheduler::Init(2);
    for (int i = 0; i < 6; ++i) {
        const int64_t row = Chunk(64.0f * float(i), 0, 0, Ground);
        ASSERT_TRUE(VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), -1));
        WaterFlowState::SetC().insert(KeyOf(64.0f * float(i), 0, 0));
    }
    {
        Mc sys;
        VoxelWaterMesh::ScheduleChanged(32);
        ASSERT_EQ(McState().waterInFlight.size(), 6u);
        sys.Stop();
    }
    EXPECT_TRUE(McState().waterBatches.empty());
    EXPECT_TRUE(McState().waterInFlight.empty());
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
}


// Water poured on the ground falls and spreads under the real flow; the chunk's reports come
// many steps apart, and each report after the first is blended from the one before it.
TEST_F(McWater, PouredWaterIsRebuiltAndBlendedAsTheFlowMovesIt) {
    JobScheduler::Init(2);
    BlockWaterActive() = 1;
    Chunk(0, 0, 0, Ground);
    MoveCamera(16, 40, 16);
    Mc sys;
    Settle(sys);
    ASSERT_GT(MeshIdAt(0, 0, 0), 0);
    const uint64_t entity = EntityAt(0, 0, 0);
    VoxelTerrainChunkView view;
    ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(view));
    std::unordered_set<uint64_t> changed;
    const float centre[3] = {16, 24, 16};
    ASSERT_GT(PourVoxelWater(centre, 3.0f, 255, view, 32, changed), 0u);
    WaterFlowState::SetC().insert(changed.begin(), changed.end());
    struct Built {
        uint64_t step;
        bool blended;
        float top;
    };
    std::vector<Built> built;
    // A step every other frame, the frame between halfway to the next.
    for (int f = 0; f < 400; ++f) {
        if (f % 2 == 0) VoxelWaterFlowSystem::Step(view, 32);
        FluidStepAlpha() = (f % 2) * 0.5f;
        sys.job();
        for (WaterBatch& b : McState().waterBatches) {
            JobScheduler::Wait(b.handle);
            for (const WaterWorkItem& i : b.items)
                if (i.entity == entity && i.nonEmpty) built.push_back({FluidStepCounter(), i.previous != nullptr, MaxY(i.surface)});
        }
    }
    ASSERT_GE(built.size(), 3u);
    EXPECT_GT(built.front().top, 23.0f) << "the pour before it fell";
    EXPECT_LT(built.back().top, 18.0f) << "spread on the ground at 16.5";
    size_t blended = 0;
    for (size_t k = 1; k < built.size(); ++k) {
        EXPECT_LE(built[k].top, built[k - 1].top + 1e-4f) << "the water only falls and spreads, item " << k;
        blended += built[k].blended ? 1 : 0;
    }
    EXPECT_GT(blended, 0u) << "no report was blended from the one before";
    ASSERT_NE(WaterMesh(entity), nullptr);
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(entity), 1u);
}

}  // namespace
