// Render rows swapped onto another mesh, on lavapipe with the validation layer on (the
// meshes are uploaded, world matrices live in the GPU instance table): the batch sort
// keys with their shift, the world box carried by the row's matrix, the refit of a static
// table's spatial index, and the refusals that leave everything as it was.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Csg/RenderMeshSwap.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/SceneTables.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::Cell;
namespace Batches = Rendering::BatchRegistry;

namespace {

// Moves render rows onto other meshes with SwapRenderRowMesh and RefreshRenderWorldBounds, then
// checks the box columns, sort keys, composed matrix and spatial index. The store, batch registry,
// mesh registry and instance table are shared state, so the fixture resets the registries around
// each test. A static row needs an instance slot holding its matrix before a world box can be
// worked out, and StaticRow supplies it. Where the index matters, it is created after the old box
// is written; FoundBeyondX then asks the index and not the columns, which tells a refit index from
// a stale one.
int64_t RenderMeshSwapSql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// Planes keeping x at or above `x` (everything else inside).
bool FoundBeyondX(const char* table, float x, uint64_t rows, uint32_t row) {
    float planes[24] = {};
    // A plane is four floats a, b, c, d and keeps points with ax + by + cz + d >= 0. A zero normal
    // with a large d keeps everything, so only plane 0, set below, can reject a box.
    for (int i = 0; i < 6; ++i) planes[i * 4 + 3] = 1e6f;
    planes[0] = 1;
    // Plane 0 becomes px - x >= 0. For x = 12.5 a box from 6 to 14 is found, and one from 9.5 to
    // 10.5 is not.
    planes[3] = -x;
    std::vector<uint8_t> visible(rows, 0);
    EXPECT_EQ(dodb_table_frustum_cull(table, std::strlen(table), planes, visible.data()), 0) << "no index";
    // A row past the given count reads as not found instead of indexing outside the vector.
    return row < rows && visible[row] != 0;
}

class RenderMeshSwapTest : public scenerowstest::GpuSceneRows {
public:
    // The device is started once for the whole suite. The callback releases the instance table and
    // the mesh arena pages, which are global and outlast a single test.
    static void SetUpTestSuite() {
        StartDevice([] {
            scenerowstest::Git::ReleaseAll();
            Graphics::MeshBufferArena::ReleaseAllPages();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        manifest_ = scenerowstest::ApplyEngineManifest();
        Batches::Clear();
        Rendering::MeshRegistry::Reset();
    }
    // The meshes go first, while the registries and the base fixture still stand; the base is torn
    // down last.
    void TearDown() override {
        meshes_.clear();
        Batches::Clear();
        Rendering::MeshRegistry::Reset();
        GpuSceneRows::TearDown();
    }
    // An uploaded box from min to max.
    Graphics::Mesh* Box(const float min[3], const float max[3]) {
        Assets::PrimitiveMeshData data;
        const float half[3] = {(max[0] - min[0]) / 2, (max[1] - min[1]) / 2, (max[2] - min[2]) / 2};
        Assets::PrimitiveMeshes::BuildBox(half, data);
        // BuildBox centres its box on the origin, so the midpoint is added. Positions are a flat
        // x, y, z list, hence i % 3 for the axis: min (1, 0, 0) and max (3, 2, 2) give halves of 1
        // and a shift of (2, 1, 1).
        for (size_t i = 0; i < data.positions.size(); ++i) data.positions[i] += (min[i % 3] + max[i % 3]) / 2;
        // Each mesh has its own allocation, so pointers handed out earlier stay valid when the
        // vector grows. The fixture owns them until TearDown.
        meshes_.push_back(std::make_unique<Graphics::Mesh>());
        meshes_.back()->SetSplitStreams(data.positions, data.uvs, data.indices, data.normals);
        return meshes_.back().get();
    }
    Graphics::Mesh* Cube(float half) {
        const float lo[3] = {-half, -half, -half}, hi[3] = {half, half, half};
        return Box(lo, hi);
    }
    // A static render row whose instance slot holds the matrix (row vectors).
    uint32_t StaticRow(uint64_t entity, const GMath::f32m4x4& m) {
        scenerowstest::AddRow("Renderable", entity);
        Rendering::GpuInstance rec;
        // The record carries the world matrix. A row without such a slot has no matrix to place
        // its box with, which the failure test relies on.
        std::memcpy(rec.matrix, m.m, sizeof rec.matrix);
        rec.entity = uint32_t(entity);
        const uint32_t slot = scenerowstest::Git::AllocateSlot(1, &rec);
        EXPECT_NE(slot, Rendering::kNoGpuSlot);
        *Cell<uint32_t>("Renderable", "gpu_slot", entity) = slot;
        return slot;
    }
    // A default matrix is the identity, so only the fourth row is set; with row vectors the
    // translation sits there.
    static GMath::f32m4x4 Translation(float x, float y, float z) {
        GMath::f32m4x4 m;
        m.at(3, 0) = x, m.at(3, 1) = y, m.at(3, 2) = z;
        return m;
    }
    // Decodes a half-float cell. The extents expected in these tests, such as 2 and 4, are exact
    // as halves, so they can be compared with EXPECT_EQ.
    static float Half(const char* table, const char* column, uint64_t entity) {
        return Graphics::HalfToFloat(*Cell<uint16_t>(table, column, entity));
    }
    // Kept because SpatialIndexes::CreateAll takes it in the tests that need an index.
    EngineManifest manifest_;
    std::vector<std::unique_ptr<Graphics::Mesh>> meshes_;
};

TEST_F(RenderMeshSwapTest, AStaticRowTakesTheNewBoxAndItsIndexIsRefit) {
    StaticRow(1, Translation(10, 0, 0));
    // The old box has to be in the columns before CreateAll, so that the index starts out holding
    // it.
    Ecs::DoDB::PushEntityWorldAabbToDoDB(1, GMath::f32x3{9.5f, -0.5f, -0.5f}, GMath::f32x3{10.5f, 0.5f, 0.5f});
    ASSERT_GE(SpatialIndexes::CreateAll(manifest_).created, 1u);
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(1, "Renderable", &row));
    // The old box ends at 10.5. Without this check a later hit could not be credited to the swap.
    EXPECT_FALSE(FoundBeyondX("Renderable", 12.5f, 1, row));

    std::string log;
    // A half size of 4 around x = 10 spans 6 to 14: found beyond 12.5, but not beyond 14.5. The
    // assertion inside the lambda leaves only the lambda.
    log = QvTest::CaptureLog([&] { ASSERT_TRUE(SwapRenderRowMesh(1, Cube(4))); });
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsx", 1), 10);
    EXPECT_EQ(Half("Renderable", "bex", 1), 4);
    EXPECT_TRUE(FoundBeyondX("Renderable", 12.5f, 1, row)) << "the index still holds the old box";
    EXPECT_FALSE(FoundBeyondX("Renderable", 14.5f, 1, row));

    // Rotated 90 degrees about z: x goes to y, y to -x.
    GMath::f32m4x4 turn;
    turn.at(0, 0) = 0, turn.at(0, 1) = 1, turn.at(1, 0) = -1, turn.at(1, 1) = 0;
    turn.at(3, 0) = 5;
    StaticRow(2, turn);
    const float lo[3] = {-1, -2, -3}, hi[3] = {1, 2, 3};
    ASSERT_TRUE(RefreshRenderWorldBounds(2, Box(lo, hi)));
    // The local half extents are 1, 2 and 3. The quarter turn exchanges the x and y extents, and
    // the minus sign in the matrix must not make one negative.
    const float want[3] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Half("Renderable", (std::string("be") + "xyz"[i]).c_str(), 2), want[i]) << i;
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsx", 2), 5);
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsy", 2), 0);

    // A box off the mesh's origin is carried through the rotation too.
    const float lo2[3] = {1, 0, 0}, hi2[3] = {3, 2, 2};
    ASSERT_TRUE(RefreshRenderWorldBounds(2, Box(lo2, hi2)));
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsx", 2), 4);  // 5 - local y 1
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsy", 2), 2);  // local x 2
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsz", 2), 1);

    // An empty local box goes through unchanged: the writer's encoding of (+inf, -inf).
    const float inf = std::numeric_limits<float>::infinity();
    // A mesh that was given no streams has empty bounds.
    meshes_.push_back(std::make_unique<Graphics::Mesh>());
    ASSERT_TRUE(meshes_.back()->bounds.IsEmpty());
    ASSERT_TRUE(RefreshRenderWorldBounds(2, meshes_.back().get()));
    const Ecs::DoDB::EncodedWorldBox empty = Ecs::DoDB::EncodeWorldBox({inf, inf, inf}, {-inf, -inf, -inf});
    // The centre is half of +inf plus -inf, which is NaN.
    EXPECT_TRUE(std::isnan(scenerowstest::F("Renderable", "bsx", 2)));
    for (const char* c : {"bex", "bey", "bez"}) EXPECT_EQ(*Cell<uint16_t>("Renderable", c, 2), empty.extent[0]) << c;
    // 0xFC00 is negative infinity as a half float, the result of (-inf - inf) / 2.
    EXPECT_EQ(empty.extent[0], 0xFC00);
}

TEST_F(RenderMeshSwapTest, ADynamicRowIsRecomposedAndNoIndexIsRefit) {
    // The entity has a mover row (a scale) and a static row: the scale makes it dynamic.
    scenerowstest::AddRow("RenderableDynamic", 3);
    const uint32_t slot = GiveSlot("RenderableDynamic", 3, 0);
    // The mover row gets position (10, 20, 30) and a scale of 2 on each axis.
    for (int i = 0; i < 3; ++i) {
        Cell<float>("RenderableDynamic", ("pos_" + std::to_string(i)).c_str(), 3)[0] = float(i + 1) * 10;
        *Cell<uint16_t>("RenderableDynamic", ("sclh_" + std::to_string(i)).c_str(), 3) = Graphics::FloatToHalf(2);
    }
    *Cell<float>("RenderableDynamic", "rot_3", 3) = 1;
    StaticRow(3, Translation(-50, 0, 0));
    // The static row's matrix and box both sit at x = -50, so a 10 read later can only have come
    // from the mover row.
    Ecs::DoDB::PushEntityWorldAabbToDoDB(3, GMath::f32x3{-51, -1, -1}, GMath::f32x3{-49, 1, 1});
    ASSERT_GE(SpatialIndexes::CreateAll(manifest_).created, 1u);
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(3, "Renderable", &row));

    ASSERT_TRUE(SwapRenderRowMesh(3, Cube(1)));
    GMath::f32m4x4 m;
    // The swap has to rewrite the matrix from position and scale: 10 in the translation, 2 on the
    // diagonal.
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(3, m));
    EXPECT_FLOAT_EQ(m.at(3, 0), 10) << "slot " << slot << " was not recomposed";
    EXPECT_FLOAT_EQ(m.at(0, 0), 2);
    // Scale 2 on a unit half cube around (10, 20, 30).
    EXPECT_EQ(Half("RenderableDynamic", "bex", 3), 2);
    // The new box also lands in the static row's columns, although the entity counts as dynamic.
    EXPECT_FLOAT_EQ(scenerowstest::F("Renderable", "bsx", 3), 10);
    // The columns now say 8 to 12 on x while the index still holds -51 to -49, so nothing is found
    // beyond 5.
    EXPECT_FALSE(FoundBeyondX("Renderable", 5, 1, row)) << "the static index was refit for a dynamic row";
    // Refitting by hand shows that the columns were right and only the index was behind.
    ASSERT_EQ(Ecs::DoDB::RefitSpatialIndex("Renderable"), 0);
    EXPECT_TRUE(FoundBeyondX("Renderable", 5, 1, row)) << "a refit finds the new box";
}

TEST_F(RenderMeshSwapTest, NewBatchesShiftTheKeysAtOrAboveTheirPlace) {
    const uint32_t material = Rendering::MaterialKey(0, 7);
    Graphics::Mesh* first = Cube(1);
    Graphics::Mesh* second = Cube(2);
    Graphics::Mesh* third = Cube(3);
    Graphics::Mesh* fourth = Cube(4);
    // Braces evaluate left to right, so the ids are asked for in mesh order. The expected keys
    // below hold only if ids rise in that order, hence the assertions.
    const uint32_t ids[4] = {Rendering::MeshRegistry::IdOf(first), Rendering::MeshRegistry::IdOf(second),
                             Rendering::MeshRegistry::IdOf(third), Rendering::MeshRegistry::IdOf(fourth)};
    ASSERT_LT(ids[0], ids[1]);
    ASSERT_LT(ids[1], ids[2]);
    // Another row on (material, second) holds key 0, the swapped one (material, third) key 1.
    StaticRow(10, Translation(0, 0, 0));
    StaticRow(11, Translation(0, 0, 0));
    // A key is the place of its (material, mesh) pair in sorted order, so these two get 0 and 1.
    ASSERT_EQ(Batches::Intern(material, ids[1]), 0u);
    ASSERT_EQ(Batches::Intern(material, ids[2]), 1u);
    Ecs::DoDB::PushEntitySortKeyToDoDB(10, 0);
    Ecs::DoDB::PushEntitySortKeyToDoDB(11, 1);

    // (material, first) sorts ahead of both pairs and takes key 0, which moves the old keys 0 and
    // 1 to 1 and 2. Row 10 must follow from 0 to 1 although it was not swapped.
    ASSERT_TRUE(SwapRenderRowMesh(11, first));
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 10), 1) << "the other row keeps its batch";
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 11), 0);
    uint32_t m = 0, mesh = 0;
    ASSERT_TRUE(Batches::Decode(0, m, mesh));
    EXPECT_EQ(m, material) << "the material comes from the old key";
    EXPECT_EQ(mesh, ids[0]);
    // The batch of the third mesh stays registered after its last row has left it.
    EXPECT_EQ(Batches::Count(), 3u);

    // A pair that sorts last shifts nothing.
    ASSERT_TRUE(SwapRenderRowMesh(11, fourth));
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 10), 1);
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 11), 3);
    EXPECT_EQ(Batches::Count(), 4u);

    // A row without a sort key is interned with material key 0.
    ASSERT_GE(RenderMeshSwapSql("CREATE TABLE Keyless (entity_id UINT64, gpu_slot UINT32)"), 0);
    scenerowstest::AddRow("Keyless", 12);
    Rendering::GpuInstance rec;
    rec.entity = 12;
    *Cell<uint32_t>("Keyless", "gpu_slot", 12) = scenerowstest::Git::AllocateSlot(1, &rec);
    ASSERT_TRUE(SwapRenderRowMesh(12, second));
    // Starts at 7 so that the -1, meaning the pair was already there, must have been written by
    // Intern.
    int32_t shift = 7;
    const uint32_t key = Batches::Intern(0, ids[1], &shift);
    EXPECT_EQ(shift, -1) << "the pair (0, second) was interned by the swap";
    // Material key 0 sorts ahead of the material used above, so this pair takes the first place.
    EXPECT_EQ(key, 0u);
    // Four pairs from before plus the one the swap added; the Intern call above added none.
    EXPECT_EQ(Batches::Count(), 5u);
}

TEST_F(RenderMeshSwapTest, AFailedSwapChangesNothing) {
    const uint32_t material = Rendering::MaterialKey(0, 3);
    Graphics::Mesh* early = Cube(1);
    Graphics::Mesh* late = Cube(2);
    const uint32_t earlyId = Rendering::MeshRegistry::IdOf(early);
    const uint32_t lateId = Rendering::MeshRegistry::IdOf(late);
    StaticRow(20, Translation(1, 1, 1));
    // Only the later mesh is registered. A swap to the earlier one would take key 0 and push this
    // pair to 1, so a batch added before the failure would show in the keys of both rows.
    ASSERT_EQ(Batches::Intern(material, lateId), 0u);
    Ecs::DoDB::PushEntitySortKeyToDoDB(20, 0);
    // A static row whose instance slot holds nothing: no scale and no world matrix.
    scenerowstest::AddRow("Renderable", 21);
    Ecs::DoDB::PushEntitySortKeyToDoDB(21, 0);
    Ecs::DoDB::PushEntityWorldAabbToDoDB(21, GMath::f32x3{1, 2, 3}, GMath::f32x3{3, 4, 5});
    // Read back before the calls, so that the box is compared with its stored form and not with
    // the values pushed.
    const float bsx = scenerowstest::F("Renderable", "bsx", 21);
    const uint16_t bex = *Cell<uint16_t>("Renderable", "bex", 21);

    EXPECT_FALSE(SwapRenderRowMesh(21, nullptr));
    // Row 20 does have a matrix, so the null mesh alone has to cause this refusal.
    EXPECT_FALSE(RefreshRenderWorldBounds(20, nullptr));
    // The mesh is valid here and the matrix is what is lacking. That has to be noticed before the
    // pair is interned, or the count below would be 2.
    EXPECT_FALSE(SwapRenderRowMesh(21, early)) << "no world matrix";
    EXPECT_FALSE(RefreshRenderWorldBounds(21, early));
    EXPECT_EQ(Batches::Count(), 1u) << "no batch was added for a swap that failed";
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 20), 0) << "no key was shifted";
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "sort_key", 21), 0);
    EXPECT_EQ(scenerowstest::F("Renderable", "bsx", 21), bsx);
    EXPECT_EQ(*Cell<uint16_t>("Renderable", "bex", 21), bex);
    (void)earlyId;
}

TEST_F(RenderMeshSwapTest, RowsAreFoundInTheMatchedTablesInTheStoresOrder) {
    StaticRow(30, Translation(0, 0, 0));
    scenerowstest::AddRow("RenderableDynamic", 30);
    // Matches by columns. The mover table is not among the results, so entity 30 can only be found
    // through its static row, although it has a row in both tables.
    Ecs::DoDB::ArchetypeQuery statics({Ecs::DoDB::Present("static"), Ecs::DoDB::Exact("gpu_slot", 1)});
    ASSERT_TRUE(statics.Built());
    const std::vector<Ecs::DoDB::QueryBatch> tables = statics.Fetch();
    LocatedRow at;
    ASSERT_TRUE(FindEntityRowInQuery(30, tables, at));
    uint32_t row = 0;
    ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(30, "Renderable", &row));
    EXPECT_EQ(at.row, int32_t(row));
    // Stays false if no fetched table has the located id, so the check covers the id and the name
    // together.
    bool named = false;
    for (const Ecs::DoDB::QueryBatch& b : tables)
        if (int32_t(b.tableId) == at.tableId) named = std::strcmp(b.tableName, "Renderable") == 0;
    EXPECT_TRUE(named);
    for (const Ecs::DoDB::QueryBatch& b : tables) EXPECT_STRNE(b.tableName, "RenderableDynamic");
    // Only a mover row: not in a static table.
    scenerowstest::AddRow("RenderableDynamic", 31);
    LocatedRow none;
    EXPECT_FALSE(FindEntityRowInQuery(31, tables, none));
    // A failed search leaves the table id at -1, which callers can tell from a real table.
    EXPECT_EQ(none.tableId, -1);
    EXPECT_FALSE(FindEntityRowInQuery(30, {}, none));
}

}  // namespace
