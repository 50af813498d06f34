// The sync store against DoDB started in process with the engine's own manifest (CsgBrush
// left for creation on first use), its instance slots on lavapipe with the validation
// layer on: cell writes, cell deltas and reads with every refusal and its detail, parent
// links, world matrices composed from the written transform, and row operations that
// insert, update and delete rows.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Csg/CsgBrush.h"
#include "Ecs/DoDB/Engine/Runtime.h"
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

// Returns the engine's signed result and discards the output. The callers here only need to know
// that it is not negative.
int64_t SyncStoreSql(const std::string& text) {
    std::vector<uint8_t> out(1 << 14);
    return dodb_exec(text.data(), text.size(), out.data(), out.size());
}

// The argument's type decides how many bytes are sent: 1.0f gives the 4 a FLOAT column takes,
// while uint16_t(1) gives 2 and is used below to provoke a size mismatch.
template <typename T>
std::string SyncStoreBytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads one BLOB cell by row index and copies it out, so the result does not depend on how long
// the engine keeps its pointer valid.
std::string BlobAt(const std::string& table, const std::string& column, uint64_t row) {
    const void* data = nullptr;
    const int64_t n = dodb_blob_read(table.data(), table.size(), column.data(), column.size(), row, &data);
    // A failed read gets a marker text of its own. Returned as an empty string, it would pass for
    // a BLOB that is really empty.
    if (n < 0) return "<error>";
    return n == 0 || !data ? std::string() : std::string(static_cast<const char*>(data), size_t(n));
}

int g_syncStoreHooks = 0;
void SyncStoreCountHook() { ++g_syncStoreHooks; }

// Each test starts with the manifest's tables plus a small table T whose only row belongs to
// entity 7. That makes row index 0 the right one for BlobAt.
class SyncStoreCells : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() {
        StartDevice([] { scenerowstest::Git::ReleaseAll(); });
    }
    static void TearDownTestSuite() { StopDevice(); }
    // The base fixture has to be up before any table is made, and T has to exist before its row is
    // added.
    void SetUp() override {
        GpuSceneRows::SetUp();
        const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
        ASSERT_EQ(DeferredTables::ApplyManifest(manifest, {"CsgBrush"}).failed, 0u);
        ASSERT_GE(SyncStoreSql("CREATE TABLE T (entity_id UINT64, pos_0 FLOAT, pos_1 FLOAT, hp INT, data BLOB)"), 0);
        scenerowstest::AddRow("T", 7);
        g_syncStoreHooks = 0;
        CsgBrush::SetCreatedHook(&SyncStoreCountHook);
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
    }
    // Restores the process-wide call table and hook before the tables and the base fixture go
    // away, so the next test starts from the defaults.
    void TearDown() override {
        Net::Detail::SnapshotCalls() = Net::Detail::DefaultSnapshotCalls();
        CsgBrush::SetCreatedHook(nullptr);
        DeferredTables::Clear();
        GpuSceneRows::TearDown();
    }
    // A mover row with an instance slot and an identity rotation, registered in the hierarchy.
    void Mover(uint64_t entity) {
        // The row comes first: the slot and the cells set below are looked up by entity in this
        // table.
        scenerowstest::AddRow("RenderableDynamic", entity);
        GiveSlot("RenderableDynamic", entity, 0);
        *Cell<float>("RenderableDynamic", "rot_3", entity) = 1;
        // Scale is kept as 16-bit half floats, so the 1 is converted before it is stored (it
        // becomes 0x3C00). Storing the integer 1 would give a scale close to zero.
        for (const char* s : {"sclh_0", "sclh_1", "sclh_2"})
            *Cell<uint16_t>("RenderableDynamic", s, entity) = Graphics::FloatToHalf(1);
        Ecs::Hierarchy::Remember(entity, 0);
    }
    // Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. A failed read is recorded, and the caller goes on with a matrix that was not filled.
    static GMath::f32m4x4 World(uint64_t entity) {
        GMath::f32m4x4 m;
        EXPECT_TRUE(Ecs::DoDB::TryReadEntityWorldMatrixFromDoDB(entity, m));
        return m;
    }
    ISyncStore& store = DoDBSyncStore::Instance();
};

// Goes through the refusals of a single cell write, then BLOBs of several lengths, then one plain
// success. The 5 stored first lets the test see whether a refused value reached the row.
TEST_F(SyncStoreCells, WriteCellRefusesWithTheErrorAndTheDetail) {
    *Cell<float>("T", "pos_0", 7) = 5;
    struct Case {
        const char* what;
        CellWrite write;
        uint32_t error;
        std::string detail;
    };
    // The detail has three shapes: table.column for a fault in a column, the table alone when it
    // is missing, and table#entity when the row is. The lower-case t is not reported as a missing
    // table, unlike Nowhere. It gets past that check and fails at the row.
    const Case cases[] = {
        {"short value", {"T", 7, "pos_0", std::string(2, 'x')}, kCellSizeMismatch, "T.pos_0"},
        {"unknown column", {"T", 7, "nope", SyncStoreBytes(1.0f)}, kCellColumnMissing, "T.nope"},
        {"unknown table", {"Nowhere", 7, "pos_0", SyncStoreBytes(1.0f)}, kCellTableMissing, "Nowhere"},
        {"no row", {"T", 42, "pos_0", SyncStoreBytes(1.0f)}, kCellEntityNotFound, "T#42"},
        {"table in another case", {"t", 7, "pos_0", SyncStoreBytes(1.0f)}, kCellEntityNotFound, "t#7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CellStoreResult r = store.WriteCell(c.write);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.rows + r.cells, 0u);
    }
    EXPECT_EQ(*Cell<float>("T", "pos_0", 7), 5.0f) << "a refused value wrote nothing";
    // A BLOB column has no fixed width, so lengths 0, 3 and 3000 are all accepted. Each write
    // replaces the value of the one before in the same row.
    for (const std::string& blob : {std::string(), std::string("abc"), std::string(3000, '\x7f')}) {
        const CellStoreResult r = store.WriteCell({"T", 7, "data", blob});
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(BlobAt("T", "data", 0), blob);
    }
    const CellStoreResult ok = store.WriteCell({"T", 7, "hp", SyncStoreBytes(int32_t(-3))});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.rows, 1u);
    EXPECT_EQ(ok.cells, 1u);
    EXPECT_EQ(*Cell<int32_t>("T", "hp", 7), -3);
    // 8 is the last code with a name, and 9 is the first one past it.
    EXPECT_STREQ(CellWriteErrorName(9), "Unknown");
    EXPECT_STREQ(CellWriteErrorName(8), "ColumnReadFailed");
}

// Follows the parent links of two movers through single writes and then a delta, reading back both
// the counters and the stored cells.
TEST_F(SyncStoreCells, WrittenParentsAreLinkedAndTransformsRecomposed) {
    Mover(20);
    Mover(21);
    // A self-parent does not fail the write. It is counted as a cycle and the stored cell ends up
    // as 0, so a caller that needs to know must look at parent_cycles and not at ok.
    CellStoreResult r = store.WriteCell({"RenderableDynamic", 20, "parent", SyncStoreBytes(uint64_t(20))});
    EXPECT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.parent_cycles, 1u);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "parent", 20), 0u) << "a self-parent is cleared to root";
    r = store.WriteCell({"RenderableDynamic", 21, "parent", SyncStoreBytes(uint64_t(20))});
    EXPECT_EQ(r.parents_linked, 1u);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "parent", 21), 20u);

    // Through a delta that succeeds: the counts are filled as well.
    CellDelta d;
    // The delta turns the pair round: 21 goes to the root and 20 goes under it. Left under 20,
    // entity 21 would have closed a loop.
    d.rows.push_back({"RenderableDynamic", 21, {{"parent", SyncStoreBytes(uint64_t(0))}}});
    d.rows.push_back({"RenderableDynamic", 20, {{"parent", SyncStoreBytes(uint64_t(21))}}});
    r = store.ApplyCellDelta(d);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.rows, 2u);
    // Parent 0 is counted as rooted and not as linked, so two written parents give one of each.
    EXPECT_EQ(r.parents_rooted, 1u);
    EXPECT_EQ(r.parents_linked, 1u);
    EXPECT_EQ(*Cell<uint64_t>("RenderableDynamic", "parent", 20), 21u);

    // Entity 20 now hangs under 21, whose position this test never writes, so the 6.5 is expected
    // unchanged in the world matrix.
    r = store.WriteCell({"RenderableDynamic", 20, "pos_1", SyncStoreBytes(6.5f)});
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(World(20).at(3, 1), 6.5f);
}

// A failing cell delta keeps its earlier writes, and the parent and matrix work for those rows is
// still done.
TEST_F(SyncStoreCells, ACellDeltaStopsAtTheFirstFailureWithItsPlace) {
    Mover(30);
    // Row 0 sets the whole position and a self-parent; row 1 names an entity without a row.
    CellDelta d;
    d.rows.push_back({"RenderableDynamic", 30,
                      {{"pos_0", SyncStoreBytes(1.0f)}, {"pos_1", SyncStoreBytes(2.0f)}, {"pos_2", SyncStoreBytes(3.0f)},
                       {"parent", SyncStoreBytes(uint64_t(30))}}});
    d.rows.push_back({"RenderableDynamic", 31, {{"pos_0", SyncStoreBytes(9.0f)}}});
    CellStoreResult r = store.ApplyCellDelta(d);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kCellEntityNotFound);
    EXPECT_EQ(r.detail, "RenderableDynamic#31");
    EXPECT_EQ(r.row_index, 1u);
    EXPECT_EQ(r.cell_index, 0u);
    // Four cells of row 0 were written, yet both totals are 0. On failure the place is given by
    // row_index and cell_index, and the totals do not say how much landed.
    EXPECT_EQ(r.rows + r.cells, 0u);
    EXPECT_EQ(r.parent_cycles, 1u) << "parents written before the failure are still linked";
    const GMath::f32m4x4 m = World(30);
    EXPECT_EQ(m.at(3, 0), 1.0f);
    EXPECT_EQ(m.at(3, 1), 2.0f) << "the matrix is composed from the row's last cells, not after its first";
    EXPECT_EQ(m.at(3, 2), 3.0f);

    // A row without cells is looked up but not counted; a cell failure names its cell.
    CellDelta e;
    e.rows.push_back({"T", 7, {}});
    // hp has the right 4 bytes, and pos_1 gets 2 where a FLOAT needs 4. The failure is therefore
    // row 1, cell 1, with hp already stored.
    e.rows.push_back({"T", 7, {{"hp", SyncStoreBytes(int32_t(4))}, {"pos_1", SyncStoreBytes(uint16_t(1))}}});
    r = store.ApplyCellDelta(e);
    EXPECT_EQ(r.error, kCellSizeMismatch);
    EXPECT_EQ(r.detail, "T.pos_1");
    EXPECT_EQ(r.row_index, 1u);
    EXPECT_EQ(r.cell_index, 1u);
    EXPECT_EQ(*Cell<int32_t>("T", "hp", 7), 4) << "cells before the failure stay written";
    // With the bad cell gone the same delta succeeds and reports one row, not two, because its
    // first row carries no cells.
    e.rows[1].cells.pop_back();
    r = store.ApplyCellDelta(e);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows, 1u);
    EXPECT_EQ(r.cells, 1u);
    CellDelta missing;
    // Entity 8 has no row in T. Even with nothing to write, the table and the row are checked.
    missing.rows.push_back({"T", 8, {}});
    EXPECT_EQ(store.ApplyCellDelta(missing).error, kCellEntityNotFound);
    missing.rows[0] = {"Nowhere", 7, {}};
    EXPECT_EQ(store.ApplyCellDelta(missing).error, kCellTableMissing);
}

// Covers the two ways a read can fail: before the first cell, where the reply is left alone, and
// between cells, where it holds what was read so far.
TEST_F(SyncStoreCells, ReadCellsKeepsWhatItReadBeforeAFailure) {
    *Cell<int32_t>("T", "hp", 7) = 77;
    // Filled with recognisable values so that an untouched reply can be told from a cleared one.
    ReplicatedRow reply{"kept", 5, {{"x", "y"}}};
    const ReplicatedRow before = reply;
    CellStoreResult r = store.ReadCells({"Nowhere", 7, {{"hp", ""}}}, reply);
    EXPECT_EQ(r.error, kCellTableMissing);
    r = store.ReadCells({"T", 9, {{"hp", ""}}}, reply);
    EXPECT_EQ(r.error, kCellEntityNotFound);
    EXPECT_EQ(reply.table, before.table);
    ASSERT_EQ(reply.cells.size(), 1u);
    EXPECT_EQ(reply.cells[0].bytes, "y");

    // Once the row is found the old reply is replaced: the x cell is gone, hp has been read, and
    // the unknown column ends the read with that one cell in place.
    r = store.ReadCells({"T", 7, {{"hp", ""}, {"nope", ""}}}, reply);
    EXPECT_EQ(r.error, kCellColumnMissing);
    EXPECT_EQ(r.detail, "T.nope");
    ASSERT_EQ(reply.cells.size(), 1u);
    EXPECT_EQ(reply.cells[0].column, "hp");
    EXPECT_EQ(reply.cells[0].bytes, SyncStoreBytes(int32_t(77)));

    // Reply cells follow the order of the request, so data is at index 0 although T declares it
    // after hp.
    r = store.ReadCells({"T", 7, {{"data", ""}, {"hp", ""}}}, reply);
    ASSERT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.rows, 1u);
    EXPECT_EQ(r.cells, 2u);
    EXPECT_EQ(reply.table, "T");
    EXPECT_EQ(reply.entity, 7u);
    EXPECT_EQ(reply.cells[0].bytes, "") << "an empty BLOB cell reads as an empty value";
}

// Run in a child that re-executes this program for one test alone, where DoDB's start-up
// is made to fail: 0 when every operation answers NotInitialized and the read left its
// reply untouched.
int OperationsWithoutDoDB() {
    Ecs::DoDB::Detail::ForceVectorUnitMissing(true);
    // Code 2 means DoDB came up in spite of the forced failure, and 1 means an operation answered
    // wrongly. Either one fails the test, but the exit code tells them apart.
    if (Ecs::DoDB::RuntimeReady()) return 2;
    ISyncStore& store = DoDBSyncStore::Instance();
    ReplicatedRow reply{"kept", 5, {{"x", "y"}}};
    const CellStoreResult read = store.ReadCells({"T", 7, {{"hp", ""}}}, reply);
    const CellStoreResult write = store.WriteCell({"T", 7, "hp", SyncStoreBytes(int32_t(1))});
    CellDelta d;
    // A row without cells is enough, since the missing engine has to be reported before any table
    // or entity is looked at.
    d.rows.push_back({"T", 7, {}});
    const CellStoreResult delta = store.ApplyCellDelta(d);
    const DeltaApplyResult rows = store.ApplyRowDelta({1, {RowOp{1, {"T", 7, {}}}}});
    const bool all = read.error == kCellNotInitialized && write.error == kCellNotInitialized &&
                     delta.error == kCellNotInitialized && rows.error == kDeltaNotInitialized && !read.ok &&
                     read.detail.empty() && rows.detail.empty() && reply.table == "kept" && reply.cells.size() == 1 &&
                     reply.cells[0].bytes == "y";
    return all ? 0 : 1;
}

TEST(SyncStoreWithoutDoDB, EveryOperationAnswersNotInitialized) {
    // The threadsafe style starts the child as a fresh run of the program. Forked from this
    // process, it could inherit a DoDB that earlier tests had already started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child with the returned code at once, without running static destructors or
    // exit handlers.
    EXPECT_EXIT(std::_Exit(OperationsWithoutDoDB()), testing::ExitedWithCode(0), "");
}

}  // namespace
