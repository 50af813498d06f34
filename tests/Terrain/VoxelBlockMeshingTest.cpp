// The blocky meshers' tick over the engine manifest's chunk table, with 0, 1 and 4 workers:
// the 16 nearest chunks a frame, type blobs of the wrong length neither meshed nor read as a
// neighbour, unbuilt neighbours absent, empty chunks at -1, the water layer's id when the
// blocks show nothing, greedy against unit faces, meshes reused on remeshing and pooled on
// removal, the asynchronous batches with their busy and pinned chunks, and block edits next
// to chunk borders remeshing every chunk that reads the cells (replayed ones too).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Assets/Repository/Texture2DArray.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Jobs/JobScheduler.h"
#include "Ecs/CompanionEntities.h"
#include "Ecs/EntityRows.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelBlockMeshing.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "graphics/Mesh/Mesh.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using Block = VoxelTerrainBlockMeshingSystem;
using Greedy = VoxelTerrainBinaryGreedyMeshingSystem;
using TypeFn = std::function<uint8_t(uint32_t x, uint32_t y, uint32_t z)>;

template <typename T>
T* Col(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

Texture2DArray gArray;  // never built: it only selects texture-array mode

class BlockMeshing : public scenerowstest::SceneRows, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        VoxelChunkIndex::Instance().clear();
        VoxelChunkCounters::SetPendingMesh(0);
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Declared() = true;
        VoxelTerrainConfiguration::GeneratedColumns().clear();
        ColumnMaxCache() = {};
        TerrainNoise::Reseed(kDefaultTerrainSeed);
        FlatTerrain::Floor() = FlatTerrainFloor{80.0f, 0};
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        JobScheduler::Init(GetParam());
        BlockWaterFlowState::Reset();
        DeferredEditQueue().clear();
    }
    void TearDown() override {
        Terrain::Voxel::BlockMeshing::Asynchronous = false;
        Terrain::Voxel::BlockMeshing::ChunkBudget = 16;
        VoxelTerrainBuildDensityChunkSystem::Finish();
        JobScheduler::Shutdown();
        ChunkMeshRegistry::Map().clear();
        McState().freeMeshes.clear();
        Rendering::MeshRegistry::Reset();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        VoxelTerrainConfiguration::Declared() = false;
        VoxelChunkIndex::Instance().clear();
        BlockWaterFlowState::Reset();
        DeferredEditQueue().clear();
        SceneRows::TearDown();
    }
    static void UseTextureArray() {
        VoxelTerrainConfiguration::Storage().textureArray = &gArray;
    }
    // A chunk of size 32 with types f over its padded samples; a nonzero delta changes the
    // type blob's length.
    static int64_t Chunk(float x, float y, float z, const TypeFn& f, int32_t delta = 0, bool built = true) {
        const int64_t row = VoxelTerrainChunkColumns::Declare({x, y, z}, 3);
        EXPECT_GE(row, 0);
        const ChunkBlobSizes s = BlobSizesFor(32);
        const uint32_t bytes = uint32_t(int32_t(s.typeBytes) + delta);
        void *d = nullptr, *t = nullptr, *b = nullptr;
        EXPECT_TRUE(VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), s.densityBytes, bytes, s.bitmaskBytes, &d, &t, &b));
        auto* type = static_cast<uint8_t*>(t);
        for (uint32_t ix = 0; ix < 33; ++ix)
            for (uint32_t iz = 0; iz < 33; ++iz)
                for (uint32_t iy = 0; iy < 33; ++iy) {
                    const uint32_t i = SampleIndex(33, ix, iy, iz);
                    if (i < bytes) type[i] = f(ix, iy, iz);
                }
        VoxelTerrainChunkView view;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(view));
        if (built) VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), false);
        return row;
    }
    static uint8_t Floor(uint32_t, uint32_t y, uint32_t) { return y < 16 ? 2 : 0; }
    static uint8_t Solid(uint32_t, uint32_t, uint32_t) { return 2; }
    static uint8_t Air(uint32_t, uint32_t, uint32_t) { return 0; }
    static VoxelTerrainChunkView View() {
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        return v;
    }
    static int32_t MeshIdAt(float x, float y, float z) {
        const int64_t row = VoxelChunkIndex::Find({x, y, z});
        return row < 0 ? -999 : View().meshId[row];
    }
    static uint64_t EntityAt(float x, float y, float z) {
        const int64_t row = VoxelChunkIndex::Find({x, y, z});
        return row < 0 ? 0 : View().entityId[row];
    }
    static void Camera(float x, float y, float z) {
        if (!DoDB::TableHandle::FromName("Camera3D").ColumnData("entity_id") ||
            !Col<uint64_t>("Camera3D", "entity_id")[0]) {
            scenerowstest::AddRows("Camera3D", 1);
            Col<uint64_t>("Camera3D", "entity_id")[0] = 900000;
            Col<uint64_t>("Camera3D", "tags")[0] = 0x100;
        }
        Col<float>("Camera3D", "pos_0")[0] = x;
        Col<float>("Camera3D", "pos_1")[0] = y;
        Col<float>("Camera3D", "pos_2")[0] = z;
    }
    static uint32_t VerticesOf(int32_t id) {
        Graphics::Mesh* m = id > 0 ? Rendering::MeshRegistry::Get(uint32_t(id)) : nullptr;
        return m ? m->vertexCount : 0;
    }
    // Commits the asynchronous batches as the workers finish them, submitting nothing new.
    static void Drain(Block& sys) {
        for (long i = 0; i < 100000000 && !sys.Batches().empty(); ++i) {
            sys.CollectFinishedBatches();
            std::this_thread::yield();
        }
        ASSERT_TRUE(sys.Batches().empty());
    }
};

TEST_P(BlockMeshing, SixteenNearestAFrameThenTheRest) {
    for (int i = 19; i >= 0; --i) Chunk(32.0f * float(i), 0, 0, Floor);
    Block sys;  // no camera: distances from the origin
    sys.Update();
    // The gather counted 20; each of the 16 commits took one off.
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 4u);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        if (i < 16)
            EXPECT_GT(MeshIdAt(32.0f * float(i), 0, 0), 0);
        else
            EXPECT_EQ(MeshIdAt(32.0f * float(i), 0, 0), 0);
    }
    sys.Update();
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 0u);
    for (int i = 16; i < 20; ++i) EXPECT_GT(MeshIdAt(32.0f * float(i), 0, 0), 0);
    // An edit that resets mesh_id makes the chunk wanted again, and only it is remeshed.
    const int32_t before = MeshIdAt(32.0f * 19, 0, 0);
    VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({32.0f * 3, 0, 0})), 0);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 1u);
    sys.Update();
    EXPECT_GT(MeshIdAt(32.0f * 3, 0, 0), 0);
    EXPECT_EQ(MeshIdAt(32.0f * 19, 0, 0), before);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 0u);
}

TEST_P(BlockMeshing, WrongLengthBlobsAndUnbuiltNeighboursCountAsAbsent) {
    struct Case {
        const char* name;
        int32_t neighbourDelta;
        bool neighbourBuilt;
        bool textureArray;
        uint32_t vertices;  // of the stone chunk: only its -x side can show
    } cases[] = {
        {"air neighbour", 0, true, false, 32 * 32 * 4},
        {"air neighbour, texture array", 0, true, true, 32 * 32 * 4},
        {"neighbour blob one byte short", -1, true, false, 0},
        {"neighbour blob one byte long", 1, true, true, 0},
        {"neighbour not built", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.textureArray) UseTextureArray();
        Chunk(0, 0, 0, Solid);
        Chunk(-32, 0, 0, Air, c.neighbourDelta, c.neighbourBuilt);
        Block sys;
        sys.Update();
        const int32_t id = MeshIdAt(0, 0, 0);
        if (c.vertices == 0)
            EXPECT_EQ(id, -1);
        else
            EXPECT_EQ(VerticesOf(id), c.vertices);
        // A wrong-length blob is never meshed itself: its row still waits with mesh_id 0.
        if (c.neighbourDelta != 0 || !c.neighbourBuilt)
            EXPECT_EQ(MeshIdAt(-32, 0, 0), 0);
        else
            EXPECT_EQ(MeshIdAt(-32, 0, 0), -1);  // all air: no geometry
    }
}

TEST_P(BlockMeshing, WaterOnlyChunksAndGreedyQuads) {
    UseTextureArray();
    auto water = [](uint32_t, uint32_t y, uint32_t) -> uint8_t { return y < 8 ? 5 : 0; };
    Chunk(0, 0, 0, water);
    Chunk(64, 0, 0, Floor);
    {
        Block sys;
        sys.Update();
        const uint64_t e = EntityAt(0, 0, 0);
        ASSERT_TRUE(ChunkMeshRegistry::Map().count(e));
        const auto& slots = ChunkMeshRegistry::Map().at(e);
        EXPECT_EQ(slots[0], 0);
        EXPECT_GT(slots[3], 0);
        EXPECT_EQ(MeshIdAt(0, 0, 0), slots[3]);
        // Unit faces: the 32 x 32 tops of the floor (its sides meet its own padded stone).
        EXPECT_EQ(VerticesOf(MeshIdAt(64, 0, 0)), 32u * 32u * 4u);
        sys.Finish();
    }
    VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({64, 0, 0})), 0);
    VoxelChunkCounters::SetPendingMesh(1);
    Greedy greedy;
    EXPECT_STREQ(greedy.GetName(), "VoxelTerrainBlockMeshingSystem");
    greedy.Update();
    EXPECT_EQ(VerticesOf(MeshIdAt(64, 0, 0)), 4u);  // one 32 x 32 quad
}

TEST_P(BlockMeshing, RemeshingReusesMeshesAndRemovalPoolsThem) {
    Chunk(0, 0, 0, Floor);
    Block sys;
    sys.Update();
    const int32_t first = MeshIdAt(0, 0, 0);
    ASSERT_GT(first, 0);
    VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({0, 0, 0})), 0);
    VoxelChunkCounters::SetPendingMesh(1);
    sys.Update();
    EXPECT_EQ(MeshIdAt(0, 0, 0), first);

    const uint64_t e = EntityAt(0, 0, 0);
    VoxelChunkRemoval::Notify(e, {0, 0, 0}, first);
    EXPECT_EQ(ChunkMeshRegistry::Map().count(e), 0u);
    auto& pool = McState().freeMeshes;
    EXPECT_NE(std::find(pool.begin(), pool.end(), Rendering::MeshRegistry::Get(uint32_t(first))), pool.end());
    // The next chunk takes the pooled mesh instead of a new one.
    Chunk(96, 0, 0, Floor);
    sys.Update();
    EXPECT_EQ(MeshIdAt(96, 0, 0), first);
    EXPECT_TRUE(pool.empty());
}

TEST_P(BlockMeshing, AsynchronousBatchesPinTheirChunksUntilCommitted) {
    Terrain::Voxel::BlockMeshing::Asynchronous = true;
    Chunk(0, 0, 0, Floor);
    Chunk(-32, 0, 0, Floor);  // farther from a camera at +x: read as the first chunk's -x side
    Chunk(1000, 0, 0, Floor);
    Camera(40, 0, 0);
    Terrain::Voxel::BlockMeshing::ChunkBudget = 1;
    Block sys;
    EXPECT_EQ(ChunkBusyCallback, &Block::IsChunkBusy);
    sys.Update();
    const uint64_t own = EntityAt(0, 0, 0), side = EntityAt(-32, 0, 0);
    ASSERT_EQ(sys.Batches().size(), 1u);
    EXPECT_TRUE(ChunkBusyCallback(own));
    EXPECT_TRUE(ChunkBusyCallback(side));
    EXPECT_TRUE(VoxelChunkPins::Pinned(own));
    EXPECT_TRUE(VoxelChunkPins::Pinned(side));
    EXPECT_FALSE(ChunkBusyCallback(EntityAt(1000, 0, 0)));
    Drain(sys);
    EXPECT_GT(MeshIdAt(0, 0, 0), 0);
    EXPECT_FALSE(ChunkBusyCallback(own));
    EXPECT_FALSE(VoxelChunkPins::Pinned(side));

    // A row that names another chunk when its batch is committed keeps its mesh_id.
    sys.Update();  // submits the -32 chunk
    ASSERT_EQ(sys.Batches().size(), 1u);
    const int64_t row = VoxelChunkIndex::Find({-32, 0, 0});
    View().entityId[row] = 777777;
    Drain(sys);
    EXPECT_EQ(MeshIdAt(-32, 0, 0), 0);
    EXPECT_TRUE(sys.InFlight().empty());

    // Finish waits, drops what runs and unpins; the hook stays and answers false.
    sys.Update();
    sys.Finish();
    EXPECT_TRUE(sys.Batches().empty());
    EXPECT_TRUE(sys.InFlight().empty());
    EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    EXPECT_FALSE(ChunkBusyCallback(EntityAt(1000, 0, 0)));
    Terrain::Voxel::BlockMeshing::ChunkBudget = 16;
    // The last started mesher owns the callback.
    VoxelTerrainMarchingCubesMeshingSystem mc;
    EXPECT_EQ(ChunkBusyCallback, &VoxelTerrainMarchingCubesMeshingSystem::IsChunkBusy);
    mc.Finish();
}

TEST_P(BlockMeshing, CheckerboardChunksGetWideIndicesAndIdleFramesMeshNothing) {
    UseTextureArray();
    // Every stone voxel shows its +x, +y and +z faces inside the chunk (the -x, -y and -z
    // borders have no neighbour): far beyond what 16-bit indices reach.
    auto checker = [](uint32_t x, uint32_t y, uint32_t z) -> uint8_t { return (x + y + z) % 2 ? 0 : 2; };
    Chunk(0, 0, 0, checker);
    Chunk(64, 0, 0, Floor);
    Block sys;
    sys.Update();
    Graphics::Mesh* wide = Rendering::MeshRegistry::Get(uint32_t(MeshIdAt(0, 0, 0)));
    Graphics::Mesh* small = Rendering::MeshRegistry::Get(uint32_t(MeshIdAt(64, 0, 0)));
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_GT(wide->vertexCount, 65535u);
    EXPECT_EQ(wide->indexFormat, 3);  // 32-bit
    EXPECT_EQ(small->indexFormat, 2);  // 16-bit
    // A wanted chunk while the counter says nothing is pending: the frame stops at the idle test.
    Chunk(128, 0, 0, Floor);
    VoxelChunkCounters::SetPendingMesh(0);
    sys.Update();
    EXPECT_EQ(MeshIdAt(128, 0, 0), 0);
    VoxelChunkCounters::AddMesh();
    sys.Update();
    EXPECT_GT(MeshIdAt(128, 0, 0), 0);
}

// A stone floor with an 8 x 8 pool at y = 16 walled by stone.
uint8_t Pool(uint32_t x, uint32_t y, uint32_t z) {
    if (y < 16) return 2;
    if (y > 16) return 0;
    return x >= 4 && x < 12 && z >= 4 && z < 12 ? 5 : 2;
}

// Levels for the chunk's water cells, keyed like the flow's records; `extra` changes the
// array's length.
void SetLevels(int32_t cx, int32_t cy, int32_t cz, uint8_t level, int32_t extra = 0) {
    std::vector<uint8_t>& levels = BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(cx, cy, cz)].levels;
    levels.assign(size_t(33 * 33 * 33 + extra), 0);
    for (uint32_t x = 0; x < 33; ++x)
        for (uint32_t z = 0; z < 33; ++z)
            for (uint32_t y = 0; y < 33; ++y)
                if (Pool(x, y, z) == 5 && SampleIndex(33, x, y, z) < levels.size())
                    levels[SampleIndex(33, x, y, z)] = level;
}

float TopOf(const std::vector<float>& positions) {
    float top = -1e30f;
    for (size_t i = 1; i < positions.size(); i += 3) top = std::max(top, positions[i]);
    return top;
}

// The water top the chunk's own types and given levels make, without neighbours.
float ExpectedTop(const uint8_t* levels) {
    std::vector<uint8_t> types(33 * 33 * 33);
    for (uint32_t x = 0; x < 33; ++x)
        for (uint32_t z = 0; z < 33; ++z)
            for (uint32_t y = 0; y < 33; ++y) types[SampleIndex(33, x, y, z)] = Pool(x, y, z);
    WaterNeighbourhood around;
    around.types[4] = types.data();
    around.levels[4] = levels;
    FaceBuffers out;
    BlockWaterMesh::Build(types.data(), 32, ChunkNeighbours{}, out, levels, around, 0.0f);
    return TopOf(out.positions);
}

TEST_P(BlockMeshing, WaterMeshesFollowTheFlowLevels) {
    UseTextureArray();
    // Chunks apart from each other, so each pool sees only its own levels.
    Chunk(-64, 0, 0, Pool);  // levels keyed (-2, 0, 0)
    Chunk(64, 0, 0, Pool);   // a level array one byte long: read as no levels
    Chunk(0, 0, 128, Pool);  // no levels at all
    SetLevels(-2, 0, 0, 60);
    SetLevels(2, 0, 0, 60, 1);
    const std::vector<uint8_t> l60 = BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(-2, 0, 0)].levels;
    const float top60 = ExpectedTop(l60.data()), topFull = ExpectedTop(nullptr);
    ASSERT_LT(top60, 16.75f);
    ASSERT_EQ(topFull, 17.0f);
    EXPECT_EQ(BlockWaterFill::Find(32, -2, 0, 0), BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(-2, 0, 0)].levels.data());
    EXPECT_EQ(BlockWaterFill::Find(32, 2, 0, 0), nullptr);
    EXPECT_EQ(BlockWaterFill::Find(32, 0, 0, 4), nullptr);
    EXPECT_EQ(BlockWaterFill::Find(16, -2, 0, 0), nullptr);  // another chunk size

    Block sys;
    sys.Update();
    auto waterOf = [](float x, float y, float z) -> Graphics::Mesh* {
        auto it = ChunkMeshRegistry::Map().find(EntityAt(x, y, z));
        return it == ChunkMeshRegistry::Map().end() ? nullptr : Rendering::MeshRegistry::Get(uint32_t(it->second[3]));
    };
    Graphics::Mesh* water = waterOf(-64, 0, 0);
    ASSERT_NE(water, nullptr);
    ASSERT_NE(waterOf(64, 0, 0), nullptr);
    ASSERT_NE(waterOf(0, 0, 128), nullptr);
    EXPECT_FLOAT_EQ(water->bounds.max[1], top60);
    EXPECT_FLOAT_EQ(waterOf(64, 0, 0)->bounds.max[1], topFull);
    EXPECT_FLOAT_EQ(waterOf(0, 0, 128)->bounds.max[1], topFull);
    const int32_t meshId = MeshIdAt(-64, 0, 0);
    ASSERT_GT(meshId, 0);
    const uint64_t entity = EntityAt(-64, 0, 0);

    // The flow raises the pool; the changed set also names a chunk not meshed yet (kept) and
    // one that does not exist (dropped).
    Chunk(0, 0, 256, Pool, 0, false);
    auto& changed = BlockWaterFlowState::ChunkSet();
    SetLevels(-2, 0, 0, 100);
    const float top100 = ExpectedTop(BlockWaterFlowState::ChunkMap()[ChunkKey::Pack(-2, 0, 0)].levels.data());
    ASSERT_GT(top100, top60);
    changed = {ChunkKey::Pack(-2, 0, 0), ChunkKey::Pack(0, 0, 8), ChunkKey::Pack(9, 9, 9)};
    sys.Update();
    EXPECT_EQ(waterOf(-64, 0, 0), water);  // refilled in place
    EXPECT_FLOAT_EQ(water->bounds.max[1], top100);
    EXPECT_EQ(MeshIdAt(-64, 0, 0), meshId);
    EXPECT_EQ(changed, (std::unordered_set<uint64_t>{ChunkKey::Pack(0, 0, 8)}));
    ASSERT_EQ(Ecs::CompanionEntity::Map().count(entity), 1u);
    const uint64_t companion = Ecs::CompanionEntity::Map().at(entity);

    // The pool drains away: the water companion goes, the blocks' mesh id stays.
    const int64_t row = VoxelChunkIndex::Find({-64, 0, 0});
    auto* types = const_cast<uint8_t*>(ChunkTypes(View(), uint64_t(row), 32));
    for (uint32_t i = 0; i < 33 * 33 * 33; ++i)
        if (types[i] == 5) types[i] = 0;
    changed = {ChunkKey::Pack(-2, 0, 0)};
    sys.Update();
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(entity), 0u);
    EXPECT_NE(companion, 0u);
    EXPECT_EQ(MeshIdAt(-64, 0, 0), meshId);
}

// The pool with a type 7 and a type 8 block standing on the floor beside it.
uint8_t PoolWithLayers(uint32_t x, uint32_t y, uint32_t z) {
    if (y == 17 && x == 20 && z == 20) return 7;
    if (y == 17 && x == 24 && z == 24) return 8;
    return Pool(x, y, z);
}

TEST_P(BlockMeshing, DestroyingAChunkTakesItsLayerAndWaterCompanionsWithIt) {
    UseTextureArray();
    Chunk(0, 0, 0, PoolWithLayers);
    Chunk(128, 0, 0, PoolWithLayers);  // a bystander whose companions must stay
    Block sys;
    sys.Update();
    auto rowsOf = [](uint64_t e) {
        DoDB::EntityRowList rows;
        return e == 0 ? 0u : DoDB::FindEntityRows(e, rows);
    };
    // The chunk's companions: slot 1 (type 7), slot 2 (type 8), the single one (water).
    auto companionsOf = [&](uint64_t e) {
        std::vector<uint64_t> out;
        const auto& slots = Ecs::CompanionEntity::SlotMap();
        const auto& single = Ecs::CompanionEntity::Map();
        out.push_back(slots.count(e) ? slots.at(e)[1] : 0);
        out.push_back(slots.count(e) ? slots.at(e)[2] : 0);
        out.push_back(single.count(e) ? single.at(e) : 0);
        return out;
    };
    const uint64_t entity = EntityAt(0, 0, 0), bystander = EntityAt(128, 0, 0);
    const std::vector<uint64_t> first = companionsOf(entity), others = companionsOf(bystander);
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(first[i], 0u);
        EXPECT_GT(rowsOf(first[i]), 0u) << "each layer companion is drawn from rows of its own";
        EXPECT_GT(rowsOf(others[i]), 0u);
    }

    // A remesh replaces the companions: the old ones keep no rows.
    VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({0, 0, 0})), 0);
    VoxelChunkCounters::SetPendingMesh(1);
    sys.Update();
    ASSERT_GT(MeshIdAt(0, 0, 0), 0);
    const std::vector<uint64_t> second = companionsOf(entity);
    const std::set<uint64_t> live(second.begin(), second.end());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(rowsOf(second[i]), 0u);
        if (!live.count(first[i])) {
            EXPECT_EQ(rowsOf(first[i]), 0u) << "a replaced companion left rows";
        }
    }

    // The unloader's removal destroys the chunk with every companion; the bystander keeps its own.
    ASSERT_TRUE(VoxelChunkIndex::RemoveStaleRows({0, 0, 0}));
    EXPECT_EQ(Ecs::CompanionEntity::SlotMap().count(entity), 0u);
    EXPECT_EQ(Ecs::CompanionEntity::Map().count(entity), 0u);
    for (size_t i = 0; i < second.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rowsOf(second[i]), 0u) << "an unloaded chunk's companion left rows";
        EXPECT_GT(rowsOf(others[i]), 0u);
    }
    EXPECT_EQ(companionsOf(bystander), others);
}

TEST_P(BlockMeshing, WaterRefreshIsLimitedAndNeedsATextureArray) {
    UseTextureArray();
    std::vector<uint64_t> keys;
    for (int32_t k = 0; k < 11; ++k) {
        Chunk(float(64 * k), 0, 0, Pool);
        keys.push_back(ChunkKey::Pack(2 * k, 0, 0));
    }
    Block sys;
    sys.Update();
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < 11; ++k) ids.push_back(MeshIdAt(float(64 * k), 0, 0));
    auto& changed = BlockWaterFlowState::ChunkSet();
    changed.insert(keys.begin(), keys.end());
    sys.Update();
    EXPECT_EQ(changed.size(), 3u);
    sys.Update();
    EXPECT_TRUE(changed.empty());
    for (int32_t k = 0; k < 11; ++k) EXPECT_EQ(MeshIdAt(float(64 * k), 0, 0), ids[size_t(k)]);
    // Without a texture array there is no water layer: the set is emptied every frame.
    VoxelTerrainConfiguration::Storage().textureArray = nullptr;
    changed.insert(keys.begin(), keys.end());
    sys.Update();
    EXPECT_TRUE(changed.empty());
}

TEST_P(BlockMeshing, MakersByClassNameMeshUnitOrGreedyFaces) {
    UseTextureArray();
    struct Case {
        const char* cls;
        uint32_t vertices;  // of a floor chunk without neighbours: its 32 x 32 tops
    } cases[] = {{"VoxelTerrainBlockMeshingSystem", 32 * 32 * 4}, {"VoxelTerrainBinaryGreedyMeshingSystem", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        TearDown();
        SetUp();
        UseTextureArray();
        Chunk(0, 0, 0, Floor);
        EXPECT_TRUE(Systems::SystemClassInBuild(c.cls));
        std::unique_ptr<Systems::ISystem> sys(Systems::MakeSystemClass(c.cls));
        ASSERT_NE(sys, nullptr);
        EXPECT_STREQ(sys->GetName(), "VoxelTerrainBlockMeshingSystem");
        sys->Tick();
        EXPECT_EQ(VerticesOf(MeshIdAt(0, 0, 0)), c.vertices);
    }
}

// Chunks spawned, built, meshed and unloaded as the camera jumps: the unloader never takes a
// chunk a batch reads, the registry keeps only live chunks and the meshes stay at the peak.
TEST_P(BlockMeshing, AFlightOverSpawnedTerrainKeepsOnlyLiveEntries) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        TearDown();
        SetUp();
        Terrain::Voxel::BlockMeshing::Asynchronous = async;
        VoxelTerrainConfiguration::Storage().viewRadius = 64;
        VoxelTerrainConfiguration::Storage().unloadMargin = 0;
        VoxelTerrainConfiguration::Storage().maxSpawnsPerTick = 400;
        VoxelTerrainConfiguration::Storage().maxUnloadsPerTick = 100000;
        Camera(0, 140, 0);
        VoxelTerrainChunkSpawningSystem spawn;
        VoxelTerrainChunkUnloadingSystem unload;
        VoxelTerrainBuildDensityChunkSystem density;
        Block sys;
        std::set<int32_t> ids;
        std::set<uint64_t> meshed;
        size_t peak = 0;
        for (int frame = 0; frame < 240; ++frame) {
            Camera(3000.0f * float(frame / 20) + (async ? 1000.0f * float(frame % 2) : 0.0f), 140, 0);
            spawn.Update();
            density.job();
            // The density build's batches share one write tag; finished within the frame so
            // the scheduler's overlap check sees only this mesher's jobs run across frames.
            for (DensityJobBatch& b : DensityJobList()) JobScheduler::Wait(b.handle);
            sys.Update();
            VoxelTerrainChunkView v = View();
            size_t live = 0;
            for (uint64_t r = 0; r < v.rows; ++r)
                if (v.meshId[r] > 0) {
                    ++live;
                    ids.insert(v.meshId[r]);
                    meshed.insert(v.entityId[r]);
                }
            // Meshes still in flight hold ids that no row shows yet; how many depends on the
            // workers' timing, so they count towards the peak.
            peak = std::max(peak, live + (async ? sys.InFlight().size() : 0));
            // A chunk in flight or read by a batch is pinned: the unloader leaves it.
            for (const MeshBatch& b : sys.Batches())
                for (const MeshWork& w : b.works)
                    for (uint64_t e : w.pinned) ASSERT_TRUE(VoxelChunkPins::Pinned(e));
            unload.Update();
            for (const MeshBatch& b : sys.Batches())
                for (const MeshWork& w : b.works)
                    EXPECT_GE(VoxelChunkIndex::Find({w.origin[0], w.origin[1], w.origin[2]}), 0);
        }
        ASSERT_GT(meshed.size(), 2 * peak) << "the flight must outlive several sets of chunks";
        EXPECT_LE(ids.size(), peak + (async ? 16 : 0));
        VoxelTerrainChunkView v = View();
        std::set<uint64_t> live;
        for (uint64_t r = 0; r < v.rows; ++r) live.insert(v.entityId[r]);
        for (const auto& [e, slots] : ChunkMeshRegistry::Map()) EXPECT_TRUE(live.count(e)) << e;
        sys.Finish();
        VoxelTerrainBuildDensityChunkSystem::Finish();
        EXPECT_TRUE(sys.InFlight().empty());
        EXPECT_EQ(VoxelChunkPins::Count(), 0u);
    }
}

// Block clicks on chunks a batch reads (its own chunk, and the -x side it reads as a
// neighbour) wait in the edit queue and land in their order in the collect that commits the
// batch, once: a later click on the same cells is not undone by a second replay. The stop
// lands what still waits.
TEST_P(BlockMeshing, BlockClicksOnChunksABatchReadsLandAfterItsCommit) {
    Terrain::Voxel::BlockMeshing::Asynchronous = true;
    Terrain::Voxel::BlockMeshing::ChunkBudget = 1;
    Chunk(0, 0, 0, Floor);
    Chunk(-32, 0, 0, Floor);
    Camera(40, 0, 0);
    Block sys;
    sys.Update();
    ASSERT_EQ(sys.Batches().size(), 1u);
    // The type at world (x, y, z) for x in [-32, 32) and y, z in [0, 32].
    auto typeAt = [](int x, int y, int z) -> int {
        const int cx = x >= 0 ? 0 : -1;
        const int64_t row = VoxelChunkIndex::Find({float(cx * 32), 0, 0});
        if (row < 0) return -1;
        return View().typeBlob[row].data[SampleIndex(33, uint32_t(x - cx * 32), uint32_t(y), uint32_t(z))];
    };
    const float above[3] = {10, 20, 10}, side[3] = {-20, 10, 10}, pond[3] = {20, 18, 20};
    EXPECT_EQ(EditBlocks(above, 2.0f, true, 3, 32, 256), 0);
    EXPECT_EQ(EditBlocks(above, 1.0f, false, 3, 32, 256), 0);
    EXPECT_EQ(EditBlocks(side, 2.0f, false, 3, 32, 256), 0);
    EXPECT_EQ(PourBlockWater(pond, 1.5f, 32), 0);
    EXPECT_EQ(EditBlocks(pond, 0.5f, true, 3, 32, 256), 0);
    // Nothing is written while the batch runs.
    EXPECT_EQ(typeAt(12, 20, 10), 0);
    EXPECT_EQ(typeAt(-20, 10, 10), 2);
    EXPECT_EQ(typeAt(21, 18, 20), 0);
    EXPECT_FALSE(DeferredEditQueue().empty());

    Drain(sys);
    EXPECT_TRUE(DeferredEditQueue().empty());
    EXPECT_EQ(typeAt(12, 20, 10), 3) << "placed";
    EXPECT_EQ(typeAt(11, 20, 10), 0) << "placed, then removed";
    EXPECT_EQ(typeAt(10, 20, 10), 0);
    EXPECT_EQ(typeAt(-20, 10, 10), 0) << "the neighbour the batch read";
    EXPECT_EQ(typeAt(21, 18, 20), 5) << "poured";
    EXPECT_EQ(typeAt(20, 18, 20), 3) << "poured, then placed into the water";
    EXPECT_EQ(BlockWaterFlowState::RainPool(), 120u) << "the placed block displaced the poured level";
    EXPECT_EQ(MeshIdAt(0, 0, 0), 0) << "the replayed edits ask for a remesh";

    // Free now: a click lands at once, and no later collect replays the old records.
    const float again[3] = {12, 20, 10};
    EXPECT_EQ(EditBlocks(again, 0.5f, false, 3, 32, 256), 1);
    for (int i = 0; i < 3; ++i) {
        sys.Update();
        Drain(sys);
    }
    EXPECT_EQ(typeAt(12, 20, 10), 0);
    EXPECT_EQ(BlockWaterFlowState::RainPool(), 120u);
    EXPECT_GT(MeshIdAt(0, 0, 0), 0) << "meshed again with the edits";
    EXPECT_TRUE(DeferredEditQueue().empty());

    // A click held back when the mesher stops lands as the stop drops the batch.
    VoxelTerrainChunkColumns::SetMeshId(uint64_t(VoxelChunkIndex::Find({0, 0, 0})), 0);
    VoxelChunkCounters::SetPendingMesh(1);
    sys.Update();
    ASSERT_EQ(sys.Batches().size(), 1u);
    const float late[3] = {14, 20, 14};
    EXPECT_EQ(EditBlocks(late, 0.5f, true, 3, 32, 256), 0);
    EXPECT_EQ(typeAt(14, 20, 14), 0);
    sys.Finish();
    EXPECT_EQ(typeAt(14, 20, 14), 3);
    EXPECT_TRUE(DeferredEditQueue().empty());
}

// Eight chunks at origins {0, 32}^3 cut from one world: rock below y = 20, a tunnel along x
// at y = z = 10 ending at x = 31 (so the +x chunk's first voxel shows a -x face into it),
// a water cell at the corner (32, 32, 32) that all eight chunks share, and a type-8 cell
// (its faces hide behind any non-air) at z = 31.
uint8_t World(int32_t x, int32_t y, int32_t z) {
    if (x == 32 && y == 32 && z == 32) return 5;
    if (x == 20 && y == 25 && z == 31) return 8;
    if (y == 10 && z == 10 && x >= 24 && x <= 31) return 0;
    return y < 20 ? 2 : 0;
}
void EightChunks() {
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz) {
                const int32_t ox = cx * 32, oy = cy * 32, oz = cz * 32;
                const int64_t row = VoxelTerrainChunkColumns::Declare({float(ox), float(oy), float(oz)}, 3);
                ASSERT_GE(row, 0);
                const ChunkBlobSizes sz = BlobSizesFor(32);
                void *d = nullptr, *t = nullptr, *b = nullptr;
                ASSERT_TRUE(VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), sz.densityBytes, sz.typeBytes,
                                                                sz.bitmaskBytes, &d, &t, &b));
                for (uint32_t ix = 0; ix < 33; ++ix)
                    for (uint32_t iz = 0; iz < 33; ++iz)
                        for (uint32_t iy = 0; iy < 33; ++iy) {
                            const uint8_t type = World(ox + int32_t(ix), oy + int32_t(iy), oz + int32_t(iz));
                            const uint32_t i = SampleIndex(33, ix, iy, iz);
                            static_cast<uint8_t*>(t)[i] = type;
                            static_cast<uint16_t*>(d)[i] = dodb_float_to_half_rne(type == 2 ? 1.0f : -1.0f);
                        }
                VoxelTerrainChunkView view;
                ASSERT_TRUE(VoxelTerrainChunkColumns::Bind(view));
                VoxelTerrainChunkColumns::MarkDensityBuilt(view, uint64_t(row), false);
            }
}
// Per chunk, its committed triangles as corner positions (split-stream mode keeps them).
using Triangles = std::vector<std::array<float, 9>>;
std::vector<Triangles> EightMeshes() {
    std::vector<Triangles> all;
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz) {
                const int64_t row = VoxelChunkIndex::Find({float(cx * 32), float(cy * 32), float(cz * 32)});
                VoxelTerrainChunkView v;
                EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
                const int32_t id = row < 0 ? 0 : v.meshId[row];
                Triangles tris;
                if (Graphics::Mesh* m = id > 0 ? Rendering::MeshRegistry::Get(uint32_t(id)) : nullptr)
                    for (size_t i = 0; i + 2 < m->cpuIndices.size(); i += 3) {
                        std::array<float, 9> tri{};
                        for (int k = 0; k < 3; ++k) {
                            const uint32_t at = m->cpuIndices[i + size_t(k)];
                            tri[size_t(3 * k)] = m->cpuX[at];
                            tri[size_t(3 * k + 1)] = m->cpuY[at];
                            tri[size_t(3 * k + 2)] = m->cpuZ[at];
                        }
                        tris.push_back(tri);
                    }
                std::sort(tris.begin(), tris.end());
                all.push_back(std::move(tris));
            }
    return all;
}
void ForgetEightMeshes() {
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz)
                VoxelTerrainChunkColumns::BindMeshId({float(cx * 32), float(cy * 32), float(cz * 32)});
}

// A block placed or removed next to a chunk border shows in the neighbour's faces as well:
// after each edit and one tick, every mesh equals a fresh mesh of the same cells.
TEST_P(BlockMeshing, BlockEditsOnSharedFacesLeaveEveryMeshAsAFreshOne) {
    EightChunks();
    Block sys;
    sys.Update();
    struct Step {
        const char* name;
        float at[3];
        bool place;
    };
    const Step steps[] = {
        {"the tunnel's end at x = 31 filled: the +x chunk's face into it goes", {31, 10, 10}, true},
        {"and dug out again: the face comes back", {31, 10, 10}, false},
        {"a cell at z = 31 removed: the +z chunk's face toward it shows", {10, 19, 31}, false},
        {"a block on the y = 32 plane, written into both chunks", {10, 32, 10}, true},
        {"one below it at y = 31: the upper chunk's bottom face goes", {10, 31, 10}, true},
        {"the one above removed again", {10, 32, 10}, false},
        {"a cell on the x = 32 plane", {32, 5, 5}, false},
        {"a cell on the edge x = z = 31: both neighbours' faces show", {31, 19, 31}, false},
        {"a cell inside one chunk", {12, 12, 12}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_GT(EditBlocks(step.at, 0.5f, step.place, 2, 32, 256), 0);
        sys.Update();
        const std::vector<Triangles> edited = EightMeshes();
        ForgetEightMeshes();
        sys.Update();
        const std::vector<Triangles> fresh = EightMeshes();
        ASSERT_EQ(fresh.size(), 8u);
        EXPECT_FALSE(fresh[0].empty()) << "the rock shows faces";
        for (size_t c = 0; c < fresh.size(); ++c) {
            EXPECT_EQ(edited[c].size(), fresh[c].size()) << "chunk " << c;
            EXPECT_TRUE(edited[c] == fresh[c]) << "chunk " << c;
        }
    }
}

// The chunks an edit asks to remesh are the ones whose meshes read a written copy: the
// owner alone for an inside cell, the neighbour across each border the cell touches, four of
// the eight chunks sharing a corner sample, and all eight once a water cell is involved and
// the water surfaces are meshed (texture-array mode). A pour refreshes the water surfaces
// that read the cell, and remeshes a chunk whose type-8 faces the new water hides.
TEST_P(BlockMeshing, EditsMarkEveryChunkThatReadsTheirCells) {
    EightChunks();
    struct Case {
        const char* name;
        float at[3];
        int click;  // 0 remove, 1 place, 2 pour
        bool textureArray;
        std::set<int> marked;  // 4 cx + 2 cy + cz
        std::set<int> remeshed = {};  // pours only
    };
    const Case cases[] = {
        {"inside", {12, 12, 12}, 0, false, {0}},
        {"inside with water surfaces meshed", {13, 12, 12}, 0, true, {0}},
        {"x = 31", {31, 5, 12}, 0, false, {0, 4}},
        {"x = 32", {32, 5, 12}, 0, false, {0, 4}},
        {"y = 31", {5, 31, 5}, 1, false, {0, 2}},
        {"z = 32", {5, 5, 32}, 0, false, {0, 1}},
        {"edge x = z = 31", {31, 15, 31}, 0, false, {0, 4, 1}},
        {"edge x = y = 32", {32, 32, 12}, 1, false, {6, 2, 4}},
        {"corner into the water, faces only", {32, 32, 32}, 1, false, {7, 3, 5, 6}},
        {"corner dug out, dry", {32, 32, 32}, 0, true, {7, 3, 5, 6}},
        {"corner filled with water", {32, 32, 32}, 2, true, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"water poured beside a type-8 cell across z = 32", {20, 25, 32}, 2, true, {0, 1}, {0}},
        {"corner placed into the water", {32, 32, 32}, 1, true, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    auto rowOf = [](int c) { return VoxelChunkIndex::Find({float(c / 4 * 32), float(c / 2 % 2 * 32), float(c % 2 * 32)}); };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VoxelTerrainConfiguration::Storage().textureArray = k.textureArray ? &gArray : nullptr;
        for (int c = 0; c < 8; ++c) VoxelTerrainChunkColumns::SetMeshId(uint64_t(rowOf(c)), 7);
        BlockWaterFlowState::ChunkSet().clear();
        std::set<int> marked, remeshed;
        if (k.click == 2) {
            ASSERT_EQ(PourBlockWater(k.at, 0.5f, 32), 1);
            for (int c = 0; c < 8; ++c)
                if (BlockWaterFlowState::ChunkSet().count(ChunkKey::Pack(c / 4, c / 2 % 2, c % 2))) marked.insert(c);
            EXPECT_EQ(BlockWaterFlowState::ChunkSet().size(), marked.size()) << "only loaded chunks";
            for (int c = 0; c < 8; ++c)
                if (View().meshId[rowOf(c)] == 0) remeshed.insert(c);
            EXPECT_EQ(remeshed, k.remeshed);
        } else {
            ASSERT_GT(EditBlocks(k.at, 0.5f, k.click == 1, 3, 32, 256), 0);
            for (int c = 0; c < 8; ++c)
                if (View().meshId[rowOf(c)] == 0) marked.insert(c);
        }
        EXPECT_EQ(marked, k.marked);
    }
}

// A click held back while a batch reads the chunk lands after the commit and still asks the
// neighbour that reads the clicked cell to remesh.
TEST_P(BlockMeshing, ReplayedClicksRemeshTheNeighboursThatReadTheCells) {
    EightChunks();
    Block sys;
    sys.Update();
    Terrain::Voxel::BlockMeshing::Asynchronous = true;
    Terrain::Voxel::BlockMeshing::ChunkBudget = 1;
    // The +x chunk in flight reads (0, 0, 0) as its -x neighbour: a click there waits.
    VoxelTerrainChunkColumns::BindMeshId({32, 0, 0});
    sys.Update();
    ASSERT_EQ(sys.Batches().size(), 1u);
    const float end[3] = {31, 10, 10};
    EXPECT_EQ(EditBlocks(end, 0.5f, true, 2, 32, 256), 0);
    ASSERT_FALSE(DeferredEditQueue().empty());
    Drain(sys);
    ASSERT_TRUE(DeferredEditQueue().empty());
    EXPECT_EQ(MeshIdAt(32, 0, 0), 0) << "the reader of the replayed cell is asked to remesh";
    for (int i = 0; i < 4 && (MeshIdAt(0, 0, 0) == 0 || MeshIdAt(32, 0, 0) == 0 || !sys.Batches().empty()); ++i) {
        sys.Update();
        Drain(sys);
    }
    const std::vector<Triangles> edited = EightMeshes();
    Terrain::Voxel::BlockMeshing::Asynchronous = false;
    Terrain::Voxel::BlockMeshing::ChunkBudget = 16;
    ForgetEightMeshes();
    sys.Update();
    EXPECT_TRUE(edited == EightMeshes());
}

INSTANTIATE_TEST_SUITE_P(Workers, BlockMeshing, ::testing::Values(0u, 1u, 4u));

}  // namespace
