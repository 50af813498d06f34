// The horizon system's tick over the engine manifest's column rows (written by SQL) and chunk
// rows: the ring of drawn columns, the four quadrant rows it spawns (found by SQL with the
// terrain material and the drawn range), the blob checks, the rebuild rules, the missing
// material, the scene reset, and a flight across 200 chunk columns that must not add meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Engine/VoxelTerrainColumns.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/EntityIds.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelSceneReset.h"
#include "Terrain/Voxel/VoxelTerrainHorizon.h"
#include "graphics/Mesh/HalfFloat.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

constexpr const char* kColumns = "VoxelTerrainColumn";

template <typename T>
T* VoxelTerrainHorizonCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// A column row written by SQL, its blobs then filled with the given bytes (none when empty).
void AddColumn(int32_t gx, int32_t gz, const std::vector<uint8_t>& surface, const std::vector<uint8_t>& types) {
    uint64_t e = 0;
    ASSERT_TRUE(TryAllocateEntityId(&e));
    const resultdecode::Result ins = resultdecode::Exec(
        "INSERT INTO VoxelTerrainColumn (entity_id, grid_x, grid_z, max_num) VALUES (" + std::to_string(e) + ", " +
        std::to_string(gx) + ", " + std::to_string(gz) + ", 1.0)");
    ASSERT_GE(ins.rc, 0) << ins.message;
    const uint64_t row = DoDB::TableHandle::FromName(kColumns).RowCount() - 1;
    ASSERT_EQ(VoxelTerrainHorizonCol<uint64_t>(kColumns, "entity_id")[row], e);
    if (!surface.empty()) {
        // The numbers 18, 12 and 17 here and below are the lengths of the names beside them and
        // must change with them.
        void* p = dodb_blob_cell(kColumns, 18, "surface_blob", 12, row, uint32_t(surface.size()));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, surface.data(), surface.size());
    }
    if (!types.empty()) {
        void* p = dodb_blob_cell(kColumns, 18, "surface_type_blob", 17, row, uint32_t(types.size()));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, types.data(), types.size());
    }
}
std::vector<uint8_t> Heights(uint32_t values, float s) {
    std::vector<float> h(values, s);
    std::vector<uint8_t> bytes(values * 4);
    std::memcpy(bytes.data(), h.data(), bytes.size());
    return bytes;
}
// A 32-voxel chunk's column: 10 x 10 samples at height s, land of type 1.
void AddLandColumn(int32_t gx, int32_t gz, float s = 0.5f) {
    AddColumn(gx, gz, Heights(100, s), std::vector<uint8_t>(100, 1));
    // AddColumn writes the row alone; the key is entered here too, so the column also counts as
    // generated.
    VoxelTerrainConfiguration::GeneratedColumns().insert(ColumnKey(gx, gz));
}

class Horizon : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        // The horizon's slots, its last built key and the generated columns outlive a test, so
        // they are cleared here and again at the end.
        ResetSceneState();
        Rendering::BatchRegistry::Clear();
        VoxelTerrainConfiguration::Storage() = VoxelTerrainConfiguration{};
        VoxelTerrainConfiguration::Declared() = true;
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        scenerowstest::AddRows("Camera3D", 1);
        VoxelTerrainHorizonCol<uint64_t>("Camera3D", "entity_id")[0] = 900000;
        VoxelTerrainHorizonCol<uint64_t>("Camera3D", "tags")[0] = 0x100;
        MoveCamera(0, 120, 0);
    }
    void TearDown() override {
        ResetSceneState();
        Rendering::MeshRegistry::Reset();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        Rendering::BatchRegistry::Clear();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        SceneRows::TearDown();
    }
    static void MoveCamera(float x, float y, float z) {
        VoxelTerrainHorizonCol<float>("Camera3D", "pos_0")[0] = x;
        VoxelTerrainHorizonCol<float>("Camera3D", "pos_1")[0] = y;
        VoxelTerrainHorizonCol<float>("Camera3D", "pos_2")[0] = z;
    }
    static void Config(int32_t viewRadius, uint8_t columnRadius) {
        // chunkSize keeps its default, which the tests take as 32: x = 40 is column 1.
        VoxelTerrainConfiguration::Storage().viewRadius = viewRadius;
        VoxelTerrainConfiguration::Storage().columnRadius = columnRadius;
    }
    // The horizon takes its material from the chunk rows, so a test that wants quadrants must
    // declare a chunk first.
    static void ChunkWithMaterial(int32_t material) { ASSERT_GE(VoxelTerrainChunkColumns::Declare({0, 0, 0}, material), 0); }
    static void Square(int32_t cx, int32_t cz, int32_t r) {
        // Both ends are included: r = 3 gives 7 x 7 = 49 columns.
        for (int32_t x = cx - r; x <= cx + r; ++x)
            for (int32_t z = cz - r; z <= cz + r; ++z) AddLandColumn(x, z);
    }
    static std::vector<uint64_t> SlotEntities() {
        std::vector<uint64_t> e;
        // One entry per quadrant in slot order, 0 for a slot not in use, so comparing two of these
        // lists tells whether a rebuild took place.
        for (const HorizonState::Slot& s : HorizonState::Instance().slots) e.push_back(s.inUse ? s.entity : 0);
        return e;
    }
    static resultdecode::Result Rows() {
        // The tests read the fields by position: 0 is the entity, 1 to 3 the place, 4 the sort
        // key, 5 and 6 the drawn range.
        return resultdecode::Exec("SELECT entity_id, pos_0, pos_1, pos_2, sort_key, lod_min, lod_max FROM RenderableDynamic");
    }
    // A new system for each test, while the slots and the key it works with sit in the shared
    // HorizonState.
    VoxelTerrainHorizonSystem sys;
};

TEST(HorizonRings, InnerAndOuterRadii) {
    struct Case {
        int32_t view;
        uint8_t chunk, radius;
        int32_t inner, outer;
    };
    // The inner radius is the view radius in chunks rounded up, plus one: 448 / 32 = 14 gives 15,
    // 65 / 32 goes up to 3 and gives 4, and a view of 0 gives 1. The outer radius is the
    // configured one even when it is smaller, as 4 against 15, which leaves an empty ring.
    for (const Case& c : std::vector<Case>{{448, 32, 4, 15, 4}, {448, 32, 20, 15, 20}, {100, 16, 9, 8, 9},
                                           {64, 32, 20, 3, 20}, {65, 32, 20, 4, 20}, {0, 32, 3, 1, 3}}) {
        VoxelTerrainConfiguration cfg;
        cfg.viewRadius = c.view, cfg.chunkSize = c.chunk, cfg.columnRadius = c.radius;
        EXPECT_EQ(HorizonRingOf(cfg).inner, c.inner) << c.view << "/" << int(c.chunk);
        EXPECT_EQ(HorizonRingOf(cfg).outer, c.outer);
    }
}

TEST(HorizonRings, SkirtsTowardsAFinerNeighbour) {
    // A ring is max(|dx|, |dz|), and the level of detail changes between rings 10 and 11 and
    // between 13 and 14. At (11, 10) the step to x = 10 enters ring 10, so that edge needs a
    // skirt; at (11, 11) both inward neighbours are still in ring 11, so none does. The skirt is
    // on the side facing the centre: minus x for dx = 11, plus x for dx = -11.
    for (auto [dx, dz, bits] : std::vector<std::tuple<int, int, int>>{
             {11, 0, kSkirtMinusX}, {-11, 0, kSkirtPlusX}, {0, 11, kSkirtMinusZ}, {0, -11, kSkirtPlusZ},
             {11, 5, kSkirtMinusX}, {11, 10, kSkirtMinusX}, {10, 11, kSkirtMinusZ}, {11, 11, 0}, {12, 0, 0},
             {10, 0, 0}, {0, 0, 0}, {14, 3, kSkirtMinusX}, {-3, -14, kSkirtPlusZ}, {14, 14, 0}, {20, 0, 0}})
        EXPECT_EQ(int(HorizonSkirtEdges(dx, dz)), bits) << dx << "," << dz;
}

TEST_F(Horizon, TheColumnViewBindsTheTerrainRows) {
    VoxelTerrainColumnView v;
    // A table without rows still binds; false is for a missing table.
    EXPECT_TRUE(VoxelTerrainColumnView::Bind(v));
    EXPECT_EQ(v.rows, 0u);
    AddColumn(3, -4, Heights(4, 0.25f), {});
    AddColumn(5, 6, {}, {});
    ASSERT_TRUE(VoxelTerrainColumnView::Bind(v));
    ASSERT_EQ(v.rows, 2u);
    ASSERT_TRUE(v.maxNum && v.surfaceBlob && v.surfaceTypeBlob);
    EXPECT_EQ(v.gridX[0], 3);
    EXPECT_EQ(v.gridZ[0], -4);
    EXPECT_EQ(v.gridX[1], 5);
    EXPECT_EQ(v.surfaceBlob[0].length, 16u);
    EXPECT_EQ(v.surfaceBlob[1].length, 0u);
    EXPECT_EQ(v.surfaceTypeBlob[0].length, 0u);
    scenerowstest::DropAllTables();
    // A failed bind also clears the view, so pointers into the dropped table are not left in it.
    EXPECT_FALSE(VoxelTerrainColumnView::Bind(v));
    EXPECT_EQ(v.gridX, nullptr);
    EXPECT_EQ(v.rows, 0u);
    // Without a table the horizon builds nothing and keeps its key.
    VoxelTerrainHorizonSystem().Tick();
    // INT32_MIN marks a key that no build has set; keeping it lets a later tick try again.
    EXPECT_EQ(HorizonState::Instance().lastX, INT32_MIN);
}

TEST_F(Horizon, TheDefaultConfigurationBuildsNothing) {
    ChunkWithMaterial(7);
    Square(0, 0, 4);
    sys.Tick();
    for (const HorizonQuadrantArrays& q : sys.quadrants) EXPECT_EQ(q.VertexCount(), 0u);
    EXPECT_EQ(SlotEntities(), std::vector<uint64_t>(4, 0));
    EXPECT_EQ(Rows().rows.size(), 0u);
    EXPECT_EQ(Rendering::MeshRegistry::Count(), 0u);
}

TEST_F(Horizon, ColumnRadius20SpawnsFourQuadrantRows) {
    Config(448, 20);
    ChunkWithMaterial(0);  // the first non-zero material counts
    ChunkWithMaterial(0);
    // Two different materials follow the zeros, so the test can tell the first non-zero one, 41,
    // from a later one.
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({32, 0, 0}, 41), 0);
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({64, 0, 0}, 42), 0);
    // -70 / 32 is -2.19, and the column is its floor, -3, not -2.
    MoveCamera(40, 120, -70);  // column (1, -3)
    Square(1, -3, 20);
    sys.Tick();
    // Every ring column is at step 16 (one quad) and no neighbour is finer: 4 vertices each.
    size_t perQuadrant[4] = {};
    // The ring from 15 to 20 holds 41 x 41 - 29 x 29 = 840 columns, which makes 3360 vertices over
    // the four quadrants.
    for (int32_t dx = -20; dx <= 20; ++dx)
        for (int32_t dz = -20; dz <= 20; ++dz)
            if (std::max(std::abs(dx), std::abs(dz)) >= 15) perQuadrant[HorizonQuadrant(dx, dz)] += 4;
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(sys.quadrants[q].VertexCount(), perQuadrant[q]) << q;
        EXPECT_EQ(sys.quadrants[q].indices.size(), perQuadrant[q] / 4 * 6) << q;
    }
    const resultdecode::Result r = Rows();
    ASSERT_TRUE(r.decoded) << r.message;
    ASSERT_EQ(r.rows.size(), 4u);
    std::set<uint32_t> meshes;
    std::set<uint64_t> entities;
    for (const auto& row : r.rows) {
        entities.insert(uint64_t(row[0].i));
        // The rows sit at the corner of the camera's column, (1 x 32, 0, -3 x 32), and not at the
        // camera.
        EXPECT_FLOAT_EQ(float(row[1].d), 32.0f);
        EXPECT_FLOAT_EQ(float(row[2].d), 0.0f);
        EXPECT_FLOAT_EQ(float(row[3].d), -96.0f);
        uint32_t material = 0, mesh = 0;
        ASSERT_TRUE(Rendering::BatchRegistry::Decode(uint32_t(row[4].i), material, mesh));
        EXPECT_EQ(material, 41u);
        meshes.insert(mesh);
        EXPECT_EQ(dodb_half_to_float(uint16_t(row[5].u)), 0.0f);
        // 1e30 does not fit a half, whose largest finite value is 65504; the check accepts that
        // value as well as infinity.
        EXPECT_GE(dodb_half_to_float(uint16_t(row[6].u)), 65504.0f);  // 1e30 as a half
    }
    std::set<uint32_t> slotMeshes;
    std::set<uint64_t> slotEntities;
    for (const HorizonState::Slot& s : HorizonState::Instance().slots) {
        EXPECT_TRUE(s.inUse);
        slotMeshes.insert(s.meshId);
        slotEntities.insert(s.entity);
    }
    EXPECT_EQ(meshes, slotMeshes);
    EXPECT_EQ(entities, slotEntities);
    EXPECT_EQ(meshes.size(), 4u);
}

// Rings through the finer levels: skirts at m = 11 towards 10 and at m = 14 towards 13.
TEST_F(Horizon, SkirtedRingsCountAsTheModelSays) {
    Config(256, 20);  // inner 9
    ChunkWithMaterial(3);
    Square(0, 0, 20);
    sys.Tick();
    size_t vertices[4] = {}, indices[4] = {};
    for (int32_t dx = -20; dx <= 20; ++dx)
        for (int32_t dz = -20; dz <= 20; ++dz) {
            const int m = std::max(std::abs(dx), std::abs(dz));
            if (m < 9) continue;
            const int c = HorizonLodStep(m) == 4 ? 2 : 1;
            const int edges = __builtin_popcount(HorizonSkirtEdges(dx, dz));
            // A tile of c x c cells has (c + 1)^2 vertices and 6 c^2 indices, and each skirt adds
            // 4 vertices and 12 indices per edge cell. A tile with c = 1 and one skirt has 4 + 4 =
            // 8 vertices and 6 + 12 = 18 indices.
            vertices[HorizonQuadrant(dx, dz)] += size_t((c + 1) * (c + 1) + 4 * c * edges);
            indices[HorizonQuadrant(dx, dz)] += size_t(6 * c * c + 12 * c * edges);
        }
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(sys.quadrants[q].VertexCount(), vertices[q]) << q;
        EXPECT_EQ(sys.quadrants[q].indices.size(), indices[q]) << q;
    }
}

TEST_F(Horizon, BadBlobsAreSkippedAndBadTypesLeaveTheTileTypeless) {
    Config(32, 3);  // inner 2
    ChunkWithMaterial(5);
    std::vector<uint8_t> fifteen(15, 0);
    AddColumn(2, 0, fifteen, {});                                  // quadrant 0: too short
    // Twelve heights make no square grid, unlike the 100 of a 10 x 10 column.
    AddColumn(0, 2, Heights(12, 0.5f), std::vector<uint8_t>(12, 1));  // quadrant 0: 12 values
    // One type short of the 100 heights: the types are dropped as a whole, but the tile keeps its
    // shape.
    AddColumn(-2, 0, Heights(100, 0.5f), std::vector<uint8_t>(99, 5));  // quadrant 1: typeless
    AddColumn(0, -2, Heights(100, 0.5f), std::vector<uint8_t>(100, 5));  // quadrant 3: water
    AddColumn(-2, -2, Heights(100, 0.5f), {});                          // quadrant 2: no type blob
    sys.Tick();
    // Both columns of quadrant 0 were refused, so there is nothing to draw and its slot stays
    // free.
    EXPECT_EQ(sys.quadrants[0].VertexCount(), 0u);
    EXPECT_FALSE(HorizonState::Instance().slots[0].inUse);
    for (int q : {1, 2, 3}) {
        ASSERT_EQ(sys.quadrants[q].VertexCount(), 9u) << q;
        EXPECT_TRUE(HorizonState::Instance().slots[q].inUse) << q;
        for (uint32_t v = 0; v < 9; ++v) {
            EXPECT_EQ(sys.quadrants[q].materials[v], q == 3 ? 4u : 0u) << q;
            // Land of height 0.5 stands at 160 x 0.5 + 14.5 = 94.5. Water takes the flat 62.5
            // instead, although its surface blob holds the same 0.5.
            EXPECT_FLOAT_EQ(sys.quadrants[q].positions[3 * v + 1], q == 3 ? 62.5f : 160.0f * 0.5f + 14.5f) << q;
        }
    }
    EXPECT_EQ(Rows().rows.size(), 3u);
}

TEST_F(Horizon, RebuildsOnlyOnANewColumnOrMoreGeneratedColumns) {
    Config(32, 3);
    ChunkWithMaterial(5);
    // Radius 4 is one more than the ring's outer radius, so the quadrants stay filled when the
    // camera moves to column 1 or -1.
    Square(0, 0, 4);
    sys.Tick();
    const std::vector<uint64_t> first = SlotEntities();
    for (uint64_t e : first) ASSERT_NE(e, 0u);
    struct Step {
        float x, z;
        bool addColumn;
        bool rebuilds;
    };
    // The camera wanders inside column (0, 0), steps into (1, 0), then a column is generated.
    const std::vector<Step> steps{{0.5f, 0.5f, false, false}, {31.9f, 31.9f, false, false}, {16, 2, false, false},
                                  {32.0f, 2, false, true},    {63.0f, 30, false, false},   {40, 3, true, true},
                                  {40, 3, false, false},      {-0.5f, 3, false, true}};
    std::vector<uint64_t> before = first;
    // Column borders sit at multiples of 32 with the lower end included: 31.9 is still column 0,
    // 32.0 is column 1, and -0.5 is column -1.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        MoveCamera(s.x, 120, s.z);
        // Column (9, 9) lies outside the drawn ring, yet it raises the count of generated columns,
        // and that alone forces a rebuild.
        if (s.addColumn) AddLandColumn(9, 9);
        sys.Tick();
        const std::vector<uint64_t> now = SlotEntities();
        if (!s.rebuilds) {
            // A rebuild spawns new entities, so unchanged ids mean that nothing was rebuilt.
            EXPECT_EQ(now, before) << "step " << i;
            continue;
        }
        // New entities, and none of the old four left in the rows.
        const resultdecode::Result r = Rows();
        ASSERT_EQ(r.rows.size(), 4u) << "step " << i;
        std::set<uint64_t> live;
        for (const auto& row : r.rows) live.insert(uint64_t(row[0].i));
        for (uint64_t e : before) EXPECT_EQ(live.count(e), 0u) << "step " << i;
        for (uint64_t e : now) EXPECT_EQ(live.count(e), 1u) << "step " << i;
        before = now;
    }
}

TEST_F(Horizon, WithoutATerrainMaterialNothingIsBuiltAndTheKeyStays) {
    Config(32, 3);
    ChunkWithMaterial(0);
    Square(0, 0, 3);
    for (int i = 0; i < 3; ++i) {
        sys.Tick();
        EXPECT_EQ(HorizonState::Instance().lastX, INT32_MIN);
        EXPECT_EQ(HorizonState::Instance().lastCount, 0u);
        EXPECT_EQ(Rows().rows.size(), 0u);
    }
    // The camera and the count of columns stay as they were. Had a failed tick stored its key, the
    // next one would see nothing new and build nothing.
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({32, 0, 0}, 9), 0);
    sys.Tick();  // the next tick tries again
    EXPECT_EQ(HorizonState::Instance().lastX, 0);
    EXPECT_EQ(HorizonState::Instance().lastCount, 49u);
    EXPECT_EQ(Rows().rows.size(), 4u);
}

TEST_F(Horizon, AfterASceneResetTheFirstTickBuilds) {
    Config(32, 3);
    ChunkWithMaterial(5);
    Square(0, 0, 3);
    sys.Tick();
    ASSERT_EQ(Rows().rows.size(), 4u);
    // Copied now, because the reset below empties the set.
    const std::set<uint64_t> generated(VoxelTerrainConfiguration::GeneratedColumns().begin(),
                                       VoxelTerrainConfiguration::GeneratedColumns().end());
    // The load frees the old scene's rows and meshes; the same camera and count follow.
    ResetSceneState();
    EXPECT_TRUE(VoxelTerrainConfiguration::GeneratedColumns().empty());
    EXPECT_EQ(SlotEntities(), std::vector<uint64_t>(4, 0));
    for (const HorizonState::Slot& s : HorizonState::Instance().slots) EXPECT_EQ(s.meshId, 0u);
    for (const auto& row : Rows().rows) Ecs::DestroyEntityRows(uint64_t(row[0].i));
    Rendering::MeshRegistry::Reset();
    Assets::AssetsRepository::ReleaseUncataloguedRuntimeAssets();
    VoxelTerrainConfiguration::Declared() = true;
    // The same 49 columns come back with the camera unmoved, so a key that survived the reset
    // would stop the build.
    VoxelTerrainConfiguration::GeneratedColumns().insert(generated.begin(), generated.end());
    sys.Tick();
    EXPECT_EQ(Rows().rows.size(), 4u);
    for (uint64_t e : SlotEntities()) EXPECT_NE(e, 0u);
}

// Each crossing rebuilds; the quadrants reuse their meshes, so nothing grows.
TEST_F(Horizon, TwoHundredColumnCrossingsAddNoMeshes) {
    Config(32, 3);
    ChunkWithMaterial(5);
    // Camera columns 0 to 200 each need a full ring of radius 3, hence columns from -3 to 203.
    for (int32_t x = -3; x <= 203; ++x)
        for (int32_t z = -3; z <= 3; ++z) AddLandColumn(x, z);
    sys.Tick();
    // The baseline after the first build: one mesh per quadrant, in the repository as in the
    // registry.
    const unsigned runtime = Assets::AssetsRepository::RuntimeMeshCount();
    const uint32_t registered = Rendering::MeshRegistry::Count();
    uint32_t ids[4];
    for (int q = 0; q < 4; ++q) ids[q] = HorizonState::Instance().slots[q].meshId;
    EXPECT_EQ(runtime, 4u);
    EXPECT_EQ(registered, 4u);
    std::vector<uint64_t> before = SlotEntities();
    for (int32_t step = 1; step <= 200; ++step) {
        // step x 32 + 5 lies inside column number step, so each turn crosses one border: 37 is
        // column 1 and 69 is column 2.
        MoveCamera(float(step * 32 + 5), 120, 7);
        sys.Tick();
        const std::vector<uint64_t> now = SlotEntities();
        for (int q = 0; q < 4; ++q) {
            // The two checks go together: new entities prove that the rebuild took place, and the
            // same mesh ids prove that it reused the old meshes.
            ASSERT_NE(now[size_t(q)], before[size_t(q)]) << "crossing " << step << " did not rebuild";
            ASSERT_EQ(HorizonState::Instance().slots[q].meshId, ids[q]) << "crossing " << step;
        }
        before = now;
    }
    EXPECT_EQ(Assets::AssetsRepository::RuntimeMeshCount(), runtime);
    EXPECT_EQ(Rendering::MeshRegistry::Count(), registered);
    EXPECT_EQ(Rows().rows.size(), 4u);
}

}  // namespace
