// Row operations through the sync store against DoDB started in process with the engine's
// own manifest: refusals in their order with their details, deletions, inserts filled in
// place (fill bytes, entity ids, BLOBs after the commit), updates, names, the brush hook,
// and a failed reservation that the next insert reuses.
#include <cstring>
#include <string>
#include <vector>

#include "Csg/CsgBrush.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Hierarchy.h"
#include "Ecs/ManifestTables.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "Sync/SnapshotTableSet.h"
#include "Sync/SyncStore.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;
using scenerowstest::Cell;

namespace {

// Runs one statement and returns the engine's signed result. The output goes to a 16 KiB scratch
// buffer that is dropped on return, so a caller can only test the sign, as the fixture does with
// ASSERT_GE against 0.
int64_t Sql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// Packs a value as its raw in-memory bytes, in host byte order. The argument's type fixes the
// length, so int32_t(1) gives 4 bytes and uint8_t(1) gives one. The casts at the call sites
// therefore matter: another width would be refused as a size mismatch. T has to be trivially
// copyable.
template <typename T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A global because the hook is a plain function pointer and cannot carry state. SetUp zeroes it
// for each test.
int g_hooks = 0;
void CountHook() { ++g_hooks; }

// Refuses the dirty-column lookup of one named column once.
std::string g_refuse;
// Stands in for the columnGetDirty entry of the snapshot call table. It matches on the column name
// alone, whatever the table, and an empty g_refuse refuses nothing.
int64_t RefusingGetDirty(const char* t, uint64_t tl, const char* c, uint64_t cl, void** d, uint8_t** b,
                         dodb_rows_epoch* e) {
    if (!g_refuse.empty() && g_refuse == std::string(c, cl)) {
        // Disarmed before returning, so the next lookup of the same column succeeds even while
        // this function stays installed.
        g_refuse.clear();
        return -3;
    }
    // Forwards through the default table. SnapshotCalls() holds this very function while a test
    // has it installed, so going through that would recurse.
    return Net::Detail::DefaultSnapshotCalls().columnGetDirty(t, tl, c, cl, d, b, e);
}

class RowDeltas : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        StartDevice([] { scenerowstest::Git::ReleaseAll(); });
    }
    static void TearDownTestSuite() { StopDevice(); }
    // The base fixture comes up first, then the manifest's tables, then T. CsgBrush is handed over
    // as the one table to hold back until something first writes to it.
    void SetUp() override {
        GpuSceneRows::SetUp();
        const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, {"CsgBrush"}).failed, 0u);
        // gpu_slotx differs from gpu_slot by one letter, so a fill rule that matched by prefix
        // instead of by whole name would show up in it.
        ASSERT_GE(Sql("CREATE TABLE T (entity_id UINT64, gpu_slot UINT32, gpu_slotx UINT32, hp INT, data BLOB)"), 0);
        g_hooks = 0;
        CsgBrush::SetCreatedHook(&CountHook);
        // The call table is shared by the whole process. It is reset here and again in TearDown so
        // that a replaced entry cannot reach another test.
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
    }
    // Undoes SetUp in reverse: the call table and the hook are put back and the deferred tables
    // dropped before the base fixture goes down.
    void TearDown() override {
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
        CsgBrush::SetCreatedHook(nullptr);
        DeferredTables::Clear();
        GpuSceneRows::TearDown();
    }
    // Kind 1 inserts the entity's row or updates the one it has. Deletions are kind 2 and are
    // written out by the tests that need them.
    static RowOp Upsert(const std::string& table, uint64_t entity, std::vector<ReplicatedCell> cells) {
        return RowOp{1, {table, entity, std::move(cells)}};
    }
    static RowOpDelta Delta(std::vector<RowOp> ops) { return RowOpDelta{1, std::move(ops)}; }
    ISyncStore& store = DoDBSyncStore::Instance();
};

// Sends each faulty operation in a delta of its own and checks the error, the detail and that
// nothing was counted. Where an operation has two faults, the expected error shows which check
// runs first.
TEST_F(RowDeltas, RefusalsComeInTheirOrderWithTheirDetail) {
    ASSERT_GE(Sql("CREATE TABLE Narrow (entity_id INT, hp INT)"), 0);
    ASSERT_GE(Sql("CREATE TABLE Flags (entity_id UINT64, lit BOOL)"), 0);
    ASSERT_GE(Sql("CREATE TABLE NoId (hp INT)"), 0);
    struct Case {
        const char* what;
        RowOp op;
        int32_t error;
        std::string detail;
    };
    // The second case has both a bad kind and entity 0, and the entity is reported. The Narrow
    // case carries a valid hp, leaving the 4-byte entity_id as its only fault. The Flags case
    // passes no cells at all, so its refusal comes from filling the new row and not from a
    // supplied value.
    const Case cases[] = {
        {"kind 3", {3, {"T", 5, {}}}, kDeltaUnknownOp, "3"},
        {"entity 0 before the kind", {3, {"T", 0, {}}}, kDeltaNullEntity, "T"},
        {"no table", Upsert("Nowhere", 5, {}), kDeltaTableMissing, "Nowhere"},
        {"no entity_id", Upsert("NoId", 5, {}), kDeltaColumnMissing, "NoId.entity_id"},
        {"a 4-byte entity_id", Upsert("Narrow", 5, {{"hp", Bytes(int32_t(1))}}), kDeltaSizeMismatch, "Narrow.entity_id"},
        {"unknown column", Upsert("T", 5, {{"nope", "x"}}), kDeltaColumnMissing, "T.nope"},
        {"short value", Upsert("T", 5, {{"hp", "xy"}}), kDeltaSizeMismatch, "T.hp"},
        {"a bit-packed column in a new row", Upsert("Flags", 5, {}), kDeltaBitPackedColumn, "Flags.lit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeltaApplyResult r = store.ApplyRowDelta(Delta({c.op}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << DeltaApplyErrorName(r.error);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.op_index, 0);
        EXPECT_EQ(r.rows_inserted + r.rows_updated, 0u);
    }
    // A refused insert must leave no live row behind, including those refused at a column, after
    // the table was found.
    EXPECT_EQ(scenerowstest::Rows("Narrow") + scenerowstest::Rows("Flags") + scenerowstest::Rows("T"), 0u);
    // 11 is the last code with a name, so 12 and -1 probe just past both ends of the range.
    EXPECT_STREQ(DeltaApplyErrorName(12), "Unknown");
    EXPECT_STREQ(DeltaApplyErrorName(-1), "Unknown");
    EXPECT_STREQ(DeltaApplyErrorName(11), "UnknownOp");
}

// Inserts entity 42, then sends a second upsert for it. The first must build a whole row,
// including columns the operation does not mention, and the second must touch only the cells it
// carries.
TEST_F(RowDeltas, InsertsAreFilledInPlaceAndUpdatesRewriteTheirRow) {
    EntityRegistry::Instance().Remove(42);  // the registry lives for the process
    const std::string blob(700, 'q');
    DeltaApplyResult r = store.ApplyRowDelta(Delta({Upsert(
        "T", 42, {{"entity_id", Bytes(uint64_t(99))}, {"hp", Bytes(int32_t(12))}, {"data", blob}})}));
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.rows_inserted, 1u);
    ASSERT_EQ(scenerowstest::Rows("T"), 1u);
    EXPECT_EQ(*Cell<uint64_t>("T", "entity_id", 42), 42u) << "the operation's entity, not the cell's";
    // Neither slot column had a cell in the operation. gpu_slot is filled with all ones and its
    // near-namesake with zero, so the special fill goes by the exact column name.
    EXPECT_EQ(*Cell<uint32_t>("T", "gpu_slot", 42), 0xFFFFFFFFu);
    EXPECT_EQ(*Cell<uint32_t>("T", "gpu_slotx", 42), 0u);
    EXPECT_EQ(*Cell<int32_t>("T", "hp", 42), 12);
    const void* data = nullptr;
    // BLOB contents are read by row index and not through Cell. Index 0 is right because the table
    // holds a single row.
    EXPECT_EQ(dodb_blob_read("T", 1, "data", 4, 0, &data), int64_t(blob.size()));
    EXPECT_EQ(EntityRegistry::Instance().NameOf(42), "sync~42");

    // Renamed between the two upserts, so an update that generated the sync~ name again would
    // overwrite it and be caught.
    EntityRegistry::Instance().SetName(42, "Keeper");
    r = store.ApplyRowDelta(Delta({Upsert("T", 42, {{"entity_id", Bytes(uint64_t(99))}, {"hp", Bytes(int32_t(13))}})}));
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.rows_updated, 1u);
    EXPECT_EQ(scenerowstest::Rows("T"), 1u);
    EXPECT_EQ(*Cell<int32_t>("T", "hp", 42), 13);
    EXPECT_EQ(*Cell<uint64_t>("T", "entity_id", 42), 42u) << "an entity_id cell is skipped on update";
    EXPECT_EQ(EntityRegistry::Instance().NameOf(42), "Keeper");
}

// A delta is not a transaction: operations run in order, the first failure stops it, and what
// landed before stays.
TEST_F(RowDeltas, AFailingThirdOperationKeepsTheFirstTwoAndAnnouncesTheirBrushesOnce) {
    EXPECT_EQ(scenerowstest::Rows("CsgBrush"), 0u);
    const DeltaApplyResult r = store.ApplyRowDelta(Delta({
        Upsert("CsgBrush", 50, {{"csg_op", Bytes(uint8_t(1))}}),
        Upsert("CsgBrush", 51, {{"csg_order", Bytes(int32_t(-4))}}),
        Upsert("CsgBrush", 52, {{"csg_op", "too long"}}),
    }));
    // ok is false although two rows were written. A caller must read rows_inserted and op_index,
    // and must not take a failure to mean that nothing changed.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kDeltaSizeMismatch);
    // The value is 8 bytes long, while the first operation's single byte was accepted for the same
    // column.
    EXPECT_EQ(r.detail, "CsgBrush.csg_op");
    EXPECT_EQ(r.op_index, 2);
    EXPECT_EQ(r.rows_inserted, 2u);
    EXPECT_EQ(scenerowstest::Rows("CsgBrush"), 2u) << "the table left for first use was made by the first upsert";
    EXPECT_EQ(g_hooks, 1) << "two brush rows landed: one announcement";
    CsgBrushRecord b;
    ASSERT_TRUE(CsgBrush::Read(51, b));
    EXPECT_EQ(b.order, -4);
}

// One delta deletes an entity that has no rows and then one that has rows in three tables. A
// deletion goes by entity: the table it names does not limit it and need not exist.
TEST_F(RowDeltas, DeletionsRemoveEveryRowTheNameAndTheHierarchyEntry) {
    scenerowstest::AddRow("RenderableDynamic", 60);
    scenerowstest::AddRow("T", 60);
    scenerowstest::AddRow("PointLight", 60);
    // The hierarchy is shared state, so it is emptied first. IsEmpty at the end then depends on
    // entity 60 alone.
    Ecs::Hierarchy::Clear();
    Ecs::Hierarchy::Remember(60, 0);
    ASSERT_FALSE(Ecs::Hierarchy::IsEmpty());
    EntityRegistry::Instance().SetName(60, "Lamp");
    DeltaApplyResult r = store.ApplyRowDelta(Delta({RowOp{2, {"Ignored", 61, {}}}, RowOp{2, {"", 60, {}}}}));
    ASSERT_TRUE(r.ok) << r.detail;
    // Deleting an entity without rows is counted, not refused, and the delta carries on to the
    // next operation.
    EXPECT_EQ(r.deletes_of_absent, 1u);
    EXPECT_EQ(r.entities_deleted, 1u);
    EXPECT_FALSE(Ecs::DoDB::EntityHasRows(60));
    // The registry is checked in both directions, id to name and name to id, since a half-removed
    // entry would still answer one of them.
    EXPECT_EQ(EntityRegistry::Instance().NameOf(60), "");
    EXPECT_EQ(EntityRegistry::Instance().FindByName("Lamp"), 0u);
    EXPECT_TRUE(Ecs::Hierarchy::IsEmpty()) << "the hierarchy entry stays";
    EXPECT_EQ(scenerowstest::Rows("T") + scenerowstest::Rows("RenderableDynamic"), 0u);
}

// The row gets a slot, an identity rotation and unit scale, so the world matrix should differ from
// identity only by the position the delta writes.
TEST_F(RowDeltas, AnUpdateOfThePositionLeavesTheMatchingWorldMatrix) {
    scenerowstest::AddRow("RenderableDynamic", 70);
    GiveSlot("RenderableDynamic", 70, 0);
    *Cell<float>("RenderableDynamic", "rot_3", 70) = 1;
    for (const char* s : {"sclh_0", "sclh_1", "sclh_2"})
        *Cell<uint16_t>("RenderableDynamic", s, 70) = Graphics::FloatToHalf(1);
    const DeltaApplyResult r = store.ApplyRowDelta(Delta({Upsert(
        "RenderableDynamic", 70, {{"pos_0", Bytes(4.0f)}, {"pos_1", Bytes(5.0f)}, {"pos_2", Bytes(6.0f)}})}));
    ASSERT_TRUE(r.ok) << r.detail;
    GMath::f32m4x4 m;
    ASSERT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(70, m));
    // Translation sits in row 3 of the matrix, so pos_0 to pos_2 come back at (3, 0) to (3, 2).
    EXPECT_EQ(m.at(3, 0), 4.0f);
    EXPECT_EQ(m.at(3, 1), 5.0f);
    EXPECT_EQ(m.at(3, 2), 6.0f);
}

// Makes the insert of entity 80 fail while its reserved row is being filled, then inserts entity
// 81 and checks that it gets a clean row and that nothing of 80 shows.
TEST_F(RowDeltas, AReservationWhoseFillFailedIsReusedByTheNextInsert) {
    Net::Detail::SnapshotCalls().columnGetDirty = &RefusingGetDirty;
    g_refuse = "hp";
    DeltaApplyResult r = store.ApplyRowDelta(Delta({Upsert("T", 80, {{"hp", Bytes(int32_t(1))}})}));
    EXPECT_EQ(r.error, kDeltaColumnWriteFailed);
    EXPECT_EQ(r.detail, "T.hp");
    EXPECT_EQ(scenerowstest::Rows("T"), 0u) << "the failed row is not live";
    // The replacement call is still installed here, but it has disarmed itself, so this fill goes
    // through.
    r = store.ApplyRowDelta(Delta({Upsert("T", 81, {{"hp", Bytes(int32_t(2))}})}));
    ASSERT_TRUE(r.ok) << r.detail;
    ASSERT_EQ(scenerowstest::Rows("T"), 1u);
    EXPECT_EQ(*Cell<uint64_t>("T", "entity_id", 81), 81u);
    // hp is 2 and not the 1 meant for entity 80, and gpu_slot is filled again below: a reused
    // reservation must be written in full.
    EXPECT_EQ(*Cell<int32_t>("T", "hp", 81), 2);
    EXPECT_EQ(*Cell<uint32_t>("T", "gpu_slot", 81), 0xFFFFFFFFu);
    uint32_t row = 0;
    EXPECT_FALSE(Ecs::DoDB::TryFindEntityRowInTable(80, "T", &row));
}

}  // namespace
