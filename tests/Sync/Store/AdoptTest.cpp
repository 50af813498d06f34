// Adoption of landed rows on lavapipe with the validation layer on (the cube is uploaded,
// the grid texture loaded from the repository's Assets, slots live in the GPU instance
// table): the cube's streams, the per-entity cases and their counts, slot reclamation and
// the slot identity, the four log lines, and the refusals that change nothing.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Csg/CsgBrush.h"
#include "Ecs/EntityRegistry.h"
#include "Assets/Repository/RuntimeTextures.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "Sync/SyncAdopt.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedTextures/BindlessTextureTable.h"
#include "graphics/SharedTextures/TextureArrayTable.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;
using scenerowstest::Cell;
namespace Git = Rendering::GpuInstanceTable;

namespace {

// The reply buffer of 16384 bytes is thrown away; callers look only at the returned status, where
// 0 or more counts as success.
int64_t AdoptSql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// One device serves the whole suite, while batches and GPU slots are cleared before each test, so
// slot and batch counts start from a known state. The fixture does not clear materials itself, so
// the tests compare the material count with one read beforehand.
class Adoption : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            Assets::AssetsRepository::ReleaseRuntimeTextures();
            Assets::AssetsRepository::ReleaseRuntimeMeshes();
            Rendering::MeshRegistry::Reset();
            Git::ReleaseAll();
            Graphics::MeshBufferArena::ReleaseAllPages();
            Graphics::BindlessTextureTable::Instance().ReleaseGpu();
            Graphics::TextureArrayTable::Instance().ReleaseGpu();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // The tests use RenderableDynamic without creating it; Plain, Keyless and Movers are
        // created with SQL by the tests that need them.
        scenerowstest::ApplyEngineManifest();
        // Set again for each test because one of them points the root at the working directory.
        // Without this, adoption in a test that runs after it would look for the grid texture in
        // the wrong place.
        Graphics::SetEngineRootDirectory(QV_SOURCE_ROOT);
        Rendering::BatchRegistry::Clear();
        Git::ClearAll();
    }
    void TearDown() override {
        Rendering::BatchRegistry::Clear();
        GpuSceneRows::TearDown();
    }
    // A landed mover row: identity rotation, unit half scale, the given cells.
    void Landed(uint64_t entity, uint16_t sortKey, uint16_t lodMax, uint64_t tags, const char* table = "RenderableDynamic") {
        // Position x is set to the entity id below, so each row has its own place: entity 1 stands
        // at x = 1 and its unit cube reaches from 0.5 to 1.5.
        scenerowstest::AddRow(table, entity);
        *Cell<float>(table, "rot_3", entity) = 1;
        // The scale cells hold 16-bit half floats, so a scale of 1 is stored as 0x3C00. These
        // cells, like rot_3, pos_0 and sort_key, are written without a null check, so a table
        // passed in must have them.
        for (const char* s : {"sclh_0", "sclh_1", "sclh_2"}) *Cell<uint16_t>(table, s, entity) = Graphics::FloatToHalf(1);
        *Cell<float>(table, "pos_0", entity) = float(entity);
        *Cell<uint16_t>(table, "sort_key", entity) = sortKey;
        // lod_max and tags are optional columns: Movers has no lod_max, and its rows are then
        // landed without one.
        if (uint16_t* lod = Cell<uint16_t>(table, "lod_max", entity)) *lod = lodMax;
        if (uint64_t* t = Cell<uint64_t>(table, "tags", entity)) *t = tags;
    }
    // Each entry names RenderableDynamic, even for entities 4, 5 and 22, whose rows lie in other
    // tables. The counts expected for those three therefore need adoption to find a row by its
    // entity rather than by this name.
    static std::vector<ReplicatedParent> List(std::initializer_list<uint64_t> ids) {
        std::vector<ReplicatedParent> out;
        for (uint64_t id : ids) out.push_back({id, "RenderableDynamic"});
        return out;
    }
};

// A corner is shared by three faces with different normals, so each face has four vertices of its
// own: 6 x 4 = 24. That gives 72 floats each for positions and normals, 48 for texture
// coordinates, and 36 indices for two triangles per face.
TEST_F(Adoption, TheCubeHasItsTwentyFourVerticesAndThirtySixIndices) {
    // The cube's vertices per face (+X, -X, +Y, -Y, +Z, -Z), as the replication side lays them out.
    const float h = 0.5f;
    const float want[24][3] = {{h, -h, -h},  {h, h, -h},   {h, h, h},    {h, -h, h},   {-h, -h, h},  {-h, h, h},
                               {-h, h, -h},  {-h, -h, -h}, {-h, h, -h},  {-h, h, h},   {h, h, h},    {h, h, -h},
                               {-h, -h, h},  {-h, -h, -h}, {h, -h, -h},  {h, -h, h},   {h, -h, h},   {h, h, h},
                               {-h, h, h},   {-h, -h, h},  {-h, -h, -h}, {-h, h, -h},  {h, h, -h},   {h, -h, -h}};
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    SyncAdopt::CubeStreams(pos, nrm, uv, idx);
    // The sizes are asserted, not just expected, because the loops below index the streams by
    // these counts and would read past the end of a shorter one.
    ASSERT_EQ(pos.size(), 72u);
    ASSERT_EQ(nrm.size(), 72u);
    ASSERT_EQ(uv.size(), 48u);
    ASSERT_EQ(idx.size(), 36u);
    const float faceNormal[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // v / 4 picks the face and v % 4 the corner within it: vertex 9 is corner 1 of face 2, so its
    // normal is (0, 1, 0) and its texture coordinate (0, 1).
    for (int v = 0; v < 24; ++v) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(pos[v * 3 + k], want[v][k]) << v;
            EXPECT_EQ(nrm[v * 3 + k], faceNormal[v / 4][k]) << v;
        }
        EXPECT_EQ(uv[v * 2], corner[v % 4][0]) << v;
        EXPECT_EQ(uv[v * 2 + 1], corner[v % 4][1]) << v;
    }
    // Both triangles of a face start at its corner 0. Index 20, for example, belongs to face 3 and
    // is entry 2 of the pattern, so it must be 4 * 3 + 2 = 14.
    const uint32_t tri[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(idx[i], 4 * (i / 6) + tri[i % 6]) << i;

    Graphics::Mesh* cube = SyncAdopt::PlaceholderCube();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->IndexCount(), 36u);
    EXPECT_EQ(cube->bounds.min[0], -0.5f);
    EXPECT_EQ(cube->bounds.max[2], 0.5f);
    EXPECT_EQ(SyncAdopt::PlaceholderCube(), cube) << "kept while the registry returns it";
    const uint32_t id = Rendering::MeshRegistry::IdOf(cube);
    // The id is read before the reset, which drops the entry it comes from. PlaceholderCube must
    // then notice that the registry no longer returns its cube and register one again. From here
    // on the old pointer is only compared, not followed.
    Rendering::MeshRegistry::Reset();
    Graphics::Mesh* again = SyncAdopt::PlaceholderCube();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Rendering::MeshRegistry::Get(Rendering::MeshRegistry::IdOf(again)), again);
    EXPECT_NE(Rendering::MeshRegistry::Get(id), cube) << "the forgotten cube is not used";
}

// Of the eight listed ids, the 0 and the second 1 and 3 are skipped. The five left fall into one
// count each: two adopted, one already batched, one without a transform and one without a sort
// key.
TEST_F(Adoption, EachLandedEntityIsCountedOnceByWhatItNeeded) {
    // The top bit of the sort key tells whether a row has a batch: 0x8000 and 0xFFFF are both
    // adopted, while 0x7FFF, the largest value without that bit, is left alone.
    Landed(1, 0x8000, 0x8000, 0x2);  // adopted: lod_max -0 repaired, tags 2 -> 3
    Landed(2, 0x7FFF, 0, 0);          // a batch already
    Landed(3, 0xFFFF, 0x3C00, 0x1);  // adopted, nothing repaired
    ASSERT_GE(AdoptSql("CREATE TABLE Plain (entity_id UINT64, sort_key UINT16)"), 0);
    scenerowstest::AddRow("Plain", 4);
    *Cell<uint16_t>("Plain", "sort_key", 4) = 0x8000;  // no mover row
    // Entity 5 has neither a sort key nor a transform, yet it is counted under no_sort_key only.
    // Entity 4 has the sort key and lacks the transform, so it is the one in no_transform.
    ASSERT_GE(AdoptSql("CREATE TABLE Keyless (entity_id UINT64, hp INT)"), 0);
    scenerowstest::AddRow("Keyless", 5);
    const uint32_t materials = Rendering::MaterialRegistry::Count();
    SyncAdoptResult r;
    const std::string log = QvTest::CaptureLog([&] { r = SyncAdopt::Adopt(List({1, 0, 2, 1, 3, 4, 5, 3})); });
    EXPECT_EQ(r.adopted, 2u);
    EXPECT_EQ(r.already_batched, 1u);
    EXPECT_EQ(r.no_transform, 1u);
    EXPECT_EQ(r.no_sort_key, 1u);
    EXPECT_EQ(r.no_slot, 0u);
    // Entity 2 was also landed with lod_max 0 and tags 0, but both repair counts stay at 1: a row
    // that already has a batch is not repaired.
    EXPECT_EQ(r.lod_max_repaired, 1u);
    EXPECT_EQ(r.tags_repaired, 1u);
    // The repair puts half-float infinity, 0x7C00, where a zero was. Entity 3's 0x3C00 is a real
    // value, 1.0, and must survive.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "lod_max", 1), 0x7C00);
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "lod_max", 3), 0x3C00);
    // Only the low byte of tags is compared, so a change in the higher bits would not fail here.
    // The repair sets the lowest bit, which entity 3 already had.
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "tags", 1) & 0xFF, 0x3u);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "tags", 3) & 0xFF, 0x1u);
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 2), 0x7FFF);
    const uint16_t key = *Cell<uint16_t>("RenderableDynamic", "sort_key", 1);
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 3), key);
    uint32_t material = 0, mesh = 0;
    // The key packs a material id and a mesh id. Both adopted rows carry the same key because they
    // share the placeholder's mesh and material.
    ASSERT_TRUE(Rendering::BatchRegistry::Decode(key, material, mesh));
    EXPECT_EQ(mesh, Rendering::MeshRegistry::IdOf(SyncAdopt::PlaceholderCube()));
    EXPECT_EQ(Rendering::MaterialRegistry::Get(material).albedo != nullptr, true);
    // The count may stay the same, since a material made by an earlier test can be used again; it
    // must not shrink.
    EXPECT_GE(Rendering::MaterialRegistry::Count(), materials);
    // Entity 1 at x = 1 with unit scale: the cube's box around it, its matrix composed.
    EXPECT_EQ(Graphics::HalfToFloat(*Cell<uint16_t>("RenderableDynamic", "bex", 1)), 0.5f);
    // The matrix keeps its translation in the fourth row, so at(3, 0) is the x that Landed took
    // from the entity id.
    GMath::f32m4x4 m;
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(1, m));
    EXPECT_EQ(m.at(3, 0), 1.0f);
    // The whole list is compared, so an extra, missing or reordered warning fails the test. The
    // one row without a transform is entity 4; entity 5's missing sort key is counted but gets no
    // warning.
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              (std::vector<std::string>{
                  "[SyncAdopt] repaired blanked cells on landed rows: lod_max=1 tags=1 -- the wire is no longer sending "
                  "them",
                  "[SyncAdopt] 1 landed row(s) carry no replicated transform and 0 could not take a GPU slot -- not "
                  "drawn",
                  "[SyncAdopt] could not restore slot==row on the adopted mover render table; adopted rows draw "
                  "through gathered gpu_slot only"}))
        << "entity 2's row holds no slot, so the rows cannot be put in slot order";
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"),
              std::vector<std::string>{"[SyncAdopt] adopted 2 replicated row(s) onto the placeholder cube (sort_key=" +
                                       std::to_string(key) +
                                       "); mesh identity is not replicated [reclaimedSlots=0 slotIdentity=scattered]"});
}

TEST_F(Adoption, EmptySlotsAreReclaimedAndOneMoverTableGetsItsSlotOrderBack) {
    // These slots are taken with blank records for entity 0, and no table row refers to them.
    // Adoption is expected to free all five, which is the number reclaimed_slots must report.
    for (int i = 0; i < 5; ++i) {
        const Rendering::GpuInstance rec;
        ASSERT_NE(Git::AllocateSlot(0, &rec), Rendering::kNoGpuSlot);
    }
    ASSERT_EQ(Git::DynamicCount(), 5u);
    for (uint64_t e : {11u, 12u, 13u}) Landed(e, 0x8000, 0x3C00, 0x3);
    SyncAdoptResult r;
    const std::string log = QvTest::CaptureLog([&] { r = SyncAdopt::Adopt(List({11, 12, 13})); });
    EXPECT_EQ(r.reclaimed_slots, 5u);
    EXPECT_EQ(r.adopted, 3u);
    EXPECT_TRUE(r.slot_identity_restored);
    // A slot in row order is the row number with the top bit set, so row 2 must hold 0x80000002.
    // Both directions are checked, from the row's cell to the slot and from the slot's record back
    // to the entity.
    for (uint64_t e : {11u, 12u, 13u}) {
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "RenderableDynamic", &row));
        EXPECT_EQ(*Cell<uint32_t>("RenderableDynamic", "gpu_slot", e), row | 0x80000000u) << e;
        EXPECT_EQ(Git::EntityOfSlot(row | 0x80000000u), uint32_t(e)) << "the slot's record follows its row";
    }
    const uint16_t key = *Cell<uint16_t>("RenderableDynamic", "sort_key", 11);
    EXPECT_EQ(QvTest::LogMessages(log, "INFO"),
              std::vector<std::string>{"[SyncAdopt] adopted 3 replicated row(s) onto the placeholder cube (sort_key=" +
                                       std::to_string(key) +
                                       "); mesh identity is not replicated [reclaimedSlots=5 slotIdentity=restored]"});
    // The rows were landed with a nonzero lod_max and the lowest tag bit set, so there is nothing
    // to repair and no warning is due.
    EXPECT_TRUE(QvTest::LogMessages(log, "WARN").empty()) << log;
}

// Slot numbers can follow row numbers for one table only. Entities 21 and 22 are each the first
// row landed in their own table, so both would need the same slot.
TEST_F(Adoption, TwoMoverTablesLeaveTheSlotsScattered) {
    // Movers has the transform, box, sort key and slot columns but no lod_max and no parent. Its
    // row is still adopted, so neither of those two is required.
    ASSERT_GE(AdoptSql("CREATE TABLE Movers (entity_id UINT64, pos_0 FLOAT, pos_1 FLOAT, pos_2 FLOAT, rot_0 FLOAT, "
                  "rot_1 FLOAT, rot_2 FLOAT, rot_3 FLOAT, sclh_0 FLOAT16, sclh_1 FLOAT16, sclh_2 FLOAT16, "
                  "sort_key UINT16, gpu_slot UINT32, bsr FLOAT16, bex FLOAT16, bey FLOAT16, bez FLOAT16, tags UINT64)"),
              0);
    Landed(21, 0x8000, 0x3C00, 0x1);
    Landed(22, 0x8000, 0x3C00, 0x1, "Movers");
    SyncAdoptResult r;
    const std::string log = QvTest::CaptureLog([&] { r = SyncAdopt::Adopt(List({21, 22})); });
    EXPECT_EQ(r.adopted, 2u);
    EXPECT_FALSE(r.slot_identity_restored);
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find(" slotIdentity=scattered]"), std::string::npos) << info[0];
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[SyncAdopt] could not restore slot==row on the adopted mover render table; "
                                       "adopted rows draw through gathered gpu_slot only"});
}

TEST_F(Adoption, NothingChangesForAnEmptyListOrWithoutTheTexture) {
    // This row would be adopted and repaired on both counts if adoption went ahead, so its
    // unchanged cells below prove the refusal.
    Landed(31, 0x8000, 0, 0);
    const uint32_t batches = Rendering::BatchRegistry::Count();
    const uint32_t materials = Rendering::MaterialRegistry::Count();
    // Entity 31 is waiting in the table but is not listed: adoption works from the list it is
    // given and does not search the tables for rows.
    SyncAdoptResult r = SyncAdopt::Adopt({});
    EXPECT_EQ(r.adopted + r.no_transform + r.reclaimed_slots, 0u);
    EXPECT_EQ(Rendering::BatchRegistry::Count(), batches);
    EXPECT_EQ(Rendering::MaterialRegistry::Count(), materials);

    // An asset root without the grid: no texture, so nothing is touched.
    Assets::AssetsRepository::ReleaseRuntimeTextures();
    // The loaded textures are released before the root changes, as a grid still held in memory
    // could hide that the new root has none. The test relies on the working directory not holding
    // the engine's assets.
    Graphics::SetEngineRootDirectory(std::filesystem::current_path().string());
    std::string log = QvTest::CaptureLog([&] { r = SyncAdopt::Adopt(List({31})); });
    EXPECT_EQ(r.adopted + r.no_transform + r.tags_repaired, 0u);
    // The refusal has to come before the first write to the row: the sort key still says no batch
    // and no slot has been handed out.
    EXPECT_EQ(*Cell<uint16_t>("RenderableDynamic", "sort_key", 31), 0x8000);
    EXPECT_EQ(*Cell<uint32_t>("RenderableDynamic", "gpu_slot", 31), Rendering::kNoGpuSlot);
    EXPECT_EQ(Rendering::BatchRegistry::Count(), batches);
    EXPECT_TRUE(QvTest::LogMessages(log, "INFO").empty());
}

TEST_F(Adoption, RowsLandedBeforeAFailureAreLinkedAdoptedAndAnnounced) {
    // The counter is static so that the hook can be a lambda without captures. It is set to 0
    // again below because a static keeps its value if the test runs more than once in a process.
    static int hooks = 0;
    hooks = 0;
    Oskeldar::Quorvane::CsgBrush::SetCreatedHook([] { ++hooks; });
    // A cell travels as the raw memory of its value, so the type of the argument fixes its width:
    // 4 bytes for a float, 2 for a half, 8 for a parent or tags. That is why the calls below cast
    // each value.
    auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    const std::string one = bytes(uint16_t(Graphics::FloatToHalf(1)));
    auto mover = [&](uint64_t e, uint64_t parent) {
        return RowOp{1, {"RenderableDynamic", e, {{"pos_0", bytes(float(e))}, {"rot_3", bytes(1.0f)},
                                                   {"sclh_0", one}, {"sclh_1", one}, {"sclh_2", one},
                                                   {"parent", bytes(parent)}, {"tags", bytes(uint64_t(1))}}}};
    };
    // The first three ops insert rows; the fourth has the unknown code 7 and stops the delta at
    // index 3. Rows already inserted are kept, so they still have to be linked, adopted and
    // announced. Entity 42 names 41 as its parent, while 41 has parent 0, hence a single link.
    RowOpDelta d{9, {mover(41, 0), mover(42, 41), RowOp{1, {"CsgBrush", 43, {}}}, RowOp{7, {"T", 44, {}}}}};
    DeltaApplyResult r;
    const std::string log = QvTest::CaptureLog([&] { r = DoDBSyncStore::Instance().ApplyRowDelta(d); });
    // The hook is cleared before the checks, because a failed ASSERT leaves the test at once and
    // would keep the hook set for later tests.
    Oskeldar::Quorvane::CsgBrush::SetCreatedHook(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kDeltaUnknownOp);
    EXPECT_EQ(r.detail, "7");
    EXPECT_EQ(r.op_index, 3);
    EXPECT_EQ(r.rows_inserted, 3u);
    EXPECT_EQ(r.parents_linked, 1u);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "parent", 42), 41u);
    // No sort_key cell came, so the fill made them batchless: both adopted.
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // Only the last INFO line is checked, and only up to the sort key, whose number is not fixed
    // by this test.
    ASSERT_FALSE(info.empty()) << log;
    EXPECT_EQ(info.back().rfind("[SyncAdopt] adopted 2 replicated row(s) onto the placeholder cube (sort_key=", 0), 0u)
        << info.back();
    EXPECT_NE(*Cell<uint32_t>("RenderableDynamic", "gpu_slot", 41), Rendering::kNoGpuSlot);
    EXPECT_LE(*Cell<uint16_t>("RenderableDynamic", "sort_key", 42), 0x7FFF);
    // The inserted brush row gets its name too, although the delta as a whole failed.
    EXPECT_EQ(EntityRegistry::Instance().NameOf(43), "sync~43");
}

}  // namespace
