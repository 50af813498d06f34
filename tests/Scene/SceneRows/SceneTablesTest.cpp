// Spatial indexes, emptying and dropping tables against the store started in process.
#include <gtest/gtest.h>

#include "Ecs/SceneTables.h"
#include "SceneRowsFixture.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::AddRows;
using scenerowstest::Rows;
using scenerowstest::Statements;

namespace {

// Drives creating, rebuilding, refitting, emptying and dropping through a small manifest, and
// judges the outcome by the returned counts or codes, by the SQL text that Statements() recorded
// and by what a frustum cull reports. The fixture creates three empty tables and then clears the
// recorded text, so a test sees its own statements alone. Tests add rows, place their boxes and
// only then build an index, because an index answers from the bounds it held when last built or
// refitted. The cull doubles as the probe for whether Body has an index.
const char* const kBox = "      bsx: FLOAT32\n      bsy: FLOAT32\n      bsz: FLOAT32\n"
                         "      bex: FLOAT16\n      bey: FLOAT16\n      bez: FLOAT16\n";

EngineManifest Manifest(const std::string& text) { return scenerowstest::ManifestFromText(text); }

// Body and RenderableDynamic carry the six bounding columns; NoBox lacks bez.
EngineManifest WorldManifest() {
    // Tests reach Body, NoBox and RenderableDynamic as archetypes[0], [1] and [2], so the order
    // here must stay. kBox ends in a newline, which lets the next table name start on its own
    // line.
    return Manifest(std::string("archetypes:\n  Body:\n    columns:\n      entity_id: UINT64\n") + kBox +
                    "  NoBox:\n    columns:\n      entity_id: UINT64\n      bsx: FLOAT32\n      bsy: FLOAT32\n"
                    "      bsz: FLOAT32\n      bex: FLOAT32\n      bey: FLOAT32\n"
                    "  RenderableDynamic:\n    columns:\n      entity_id: UINT64\n" +
                    kBox);
}

// Returns the base of a column's array, to be indexed by row. The caller picks T to fit the stored
// width: float for the centres, uint16_t for the half extents.
template <typename T = float>
T* Column(const char* table, const char* column) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and so cannot
    // stand in a function that returns a pointer.
    EXPECT_GE(dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch), 0) << column;
    return static_cast<T*>(data);
}

// Places row `row` of Body as a box of half extent 1 (a half-precision 1.0) around (x, 0, 0).
void PlaceBody(uint64_t row, float x) {
    Column("Body", "bsx")[row] = x;
    Column("Body", "bsy")[row] = 0;
    Column("Body", "bsz")[row] = 0;
    // Writing through uint16_t keeps to the two bytes a row has here; a float store would spill
    // into the next row.
    for (const char* c : {"bex", "bey", "bez"}) Column<uint16_t>("Body", c)[row] = 0x3C00;
}

// Culls Body against the half-space x <= 10 (leaf by leaf): -9 without an index, else 0.
int64_t CullBody(std::vector<uint8_t>& visible) {
    // Six planes as normal and distance, inside where n.p + d is at least 0. With -1 and 10 a
    // centre at x = 0 gives 10 and stays; one at 40 gives -30, too far out for its half extent of
    // 1.
    float planes[24] = {};
    for (int i = 0; i < 6; ++i) planes[i * 4 + 3] = 1000;  // everything inside ...
    planes[0] = -1;
    planes[3] = 10;  // ... except beyond x = 10
    visible.assign(Rows("Body"), 0);
    return dodb_table_frustum_cull("Body", 4, planes, visible.data());
}

bool HasIndex() {
    std::vector<uint8_t> visible;
    return CullBody(visible) == 0;
}

// rfind from position 0 can match at the very start only, so this is a starts-with test.
size_t CountStatementsStarting(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& s : Statements()) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class SceneTables : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        manifest = WorldManifest();
        // Checked fatally, because the tests index the archetypes without looking at the size.
        ASSERT_EQ(manifest.archetypes.size(), 3u);
        const TableCreationCounts made = DeferredTables::ApplyManifest(manifest, {});
        ASSERT_EQ(made.created, 3u);
        Statements().clear();
    }
    EngineManifest manifest;
};

TEST_F(SceneTables, BoundingColumnsAreAllSix) {
    EXPECT_TRUE(manifest.archetypes[0].HasAabbColumns());
    EXPECT_FALSE(manifest.archetypes[1].HasAabbColumns());
    EXPECT_TRUE(manifest.archetypes[2].HasAabbColumns());
    EXPECT_FALSE(TableDecl{}.HasAabbColumns());
    EXPECT_TRUE(IsRenderableDynamicTable("RenderableDynamic"));
    EXPECT_FALSE(IsRenderableDynamicTable("renderabledynamic"));
    EXPECT_FALSE(IsRenderableDynamicTable(nullptr));
}

TEST_F(SceneTables, IndexesWaitForRowsAndSkipTheMovers) {
    // Empty tables: nothing to bound, counted as already present, no statement run.
    SpatialIndexCounts c = SpatialIndexes::CreateAll(manifest);
    EXPECT_EQ(c.created, 0u);
    EXPECT_EQ(c.alreadyPresent, 1u);
    // NoBox is skipped for its missing column, RenderableDynamic for its name although it has all
    // six.
    EXPECT_EQ(c.skipped, 2u);
    EXPECT_EQ(c.failed, 0u);
    EXPECT_TRUE(Statements().empty());
    EXPECT_FALSE(HasIndex());

    AddRows("Body", 2);
    AddRows("RenderableDynamic", 2);
    // Both boxes lie beyond x = 10, so an index built from bounds at the origin would show up
    // below as {1, 1}.
    PlaceBody(0, 40);
    PlaceBody(1, 50);
    c = SpatialIndexes::CreateAll(manifest);
    EXPECT_EQ(c.created, 1u);
    EXPECT_EQ(c.skipped, 2u);
    EXPECT_EQ(Statements(), (std::vector<std::string>{
                                "CREATE SPATIAL INDEX Body_aabb_idx ON Body (bsx, bsy, bsz, bex, bey, bez)"}));
    std::vector<uint8_t> visible;
    ASSERT_EQ(CullBody(visible), 0);
    EXPECT_EQ(visible, (std::vector<uint8_t>{0, 0}));  // the index holds the rows' bounds

    // The drop of a declaration without the columns runs nothing.
    Statements().clear();
    EXPECT_EQ(manifest.archetypes[1].DropSpatialIndex(), 0);
    EXPECT_TRUE(Statements().empty());

    // Rebuild drops Body's index and recreates it; the movers' table has no index to drop
    // and runs nothing.
    c = SpatialIndexes::Rebuild(manifest);
    EXPECT_EQ(c.created, 1u);
    EXPECT_EQ(Statements(), (std::vector<std::string>{
                                "DROP SPATIAL INDEX IF EXISTS Body_aabb_idx ON Body",
                                "CREATE SPATIAL INDEX Body_aabb_idx ON Body (bsx, bsy, bsz, bex, bey, bez)"}));
    EXPECT_TRUE(HasIndex());
}

// Rebuild drops the old index, finds no rows and creates none. Adding a row afterwards does not
// bring the index back; that takes another Rebuild.
TEST_F(SceneTables, ARebuildOnEmptyTablesLeavesNoIndexUntilRowsCome) {
    AddRows("Body", 1);
    PlaceBody(0, 0);
    ASSERT_EQ(SpatialIndexes::CreateAll(manifest).created, 1u);
    ASSERT_EQ(Ecs::DoDB::DeleteAllRows("Body"), 0);
    EXPECT_EQ(Rows("Body"), 0u);
    Statements().clear();
    const SpatialIndexCounts c = SpatialIndexes::Rebuild(manifest);
    EXPECT_EQ(c.created, 0u);
    EXPECT_EQ(c.alreadyPresent, 1u);
    EXPECT_EQ(CountStatementsStarting("CREATE SPATIAL INDEX"), 0u);
    AddRows("Body", 1);
    PlaceBody(0, 0);
    EXPECT_FALSE(HasIndex());
    EXPECT_EQ(SpatialIndexes::Rebuild(manifest).created, 1u);
    EXPECT_TRUE(HasIndex());
}

// Two things trigger a rebuild here: a row sum that differs from the cached one, or a run counter
// that does. The cache is updated by the call itself.
TEST_F(SceneTables, FrameCheckRebuildsOnlyOnChange) {
    SpatialIndexCache cache;
    uint32_t runs = 0;
    EXPECT_EQ(SpatialIndexes::RebuildIfRowsChanged(manifest, nullptr, 0).created, 0u);
    AddRows("Body", 3);
    for (uint64_t r = 0; r < 3; ++r) PlaceBody(r, float(r));
    AddRows("RenderableDynamic", 5);

    SpatialIndexCounts c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, runs);
    EXPECT_EQ(c.created, 1u);
    EXPECT_EQ(c.skipped, 2u);
    EXPECT_EQ(cache.rowSum, 3u);  // the movers are left out
    EXPECT_TRUE(HasIndex());

    Statements().clear();
    c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, runs);
    // A pass over the tables would at least count the two skipped ones, so a total of 0 shows that
    // the call returned before looking at them.
    EXPECT_EQ(c.created + c.alreadyPresent + c.skipped + c.failed, 0u);
    EXPECT_TRUE(Statements().empty());

    // Movers alone moving does not count.
    AddRows("RenderableDynamic", 1);
    c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, runs);
    EXPECT_EQ(c.created + c.skipped, 0u);

    // The row sum is still 3, so the counter alone causes this rebuild.
    ++runs;
    c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, runs);
    EXPECT_EQ(c.created, 1u);
    EXPECT_EQ(cache.attachRuns, runs);

    // Now the reverse: the counter stands still and the sum goes from 3 to 4.
    AddRows("Body", 1);
    PlaceBody(3, 0);
    EXPECT_EQ(SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, runs).created, 1u);
    EXPECT_EQ(cache.rowSum, 4u);
}

TEST_F(SceneTables, RefitFollowsMovedRows) {
    // An unknown table gives -2, whereas a known table without an index gives 0, which counts as
    // success.
    EXPECT_EQ(Ecs::DoDB::RefitSpatialIndex("Missing"), -2);
    EXPECT_EQ(Ecs::DoDB::RefitSpatialIndex("Body"), 0);  // no index yet
    AddRows("Body", 2);
    PlaceBody(0, 0);
    PlaceBody(1, 1);
    ASSERT_EQ(SpatialIndexes::CreateAll(manifest).created, 1u);
    std::vector<uint8_t> visible;
    ASSERT_EQ(CullBody(visible), 0);
    EXPECT_EQ(visible, (std::vector<uint8_t>{1, 1}));
    PlaceBody(0, 30);
    PlaceBody(1, 40);
    ASSERT_EQ(CullBody(visible), 0);
    EXPECT_EQ(visible, (std::vector<uint8_t>{1, 1}));  // stale bounds until the refit
    EXPECT_GE(Ecs::DoDB::RefitSpatialIndex("Body"), 0);
    ASSERT_EQ(CullBody(visible), 0);
    EXPECT_EQ(visible, (std::vector<uint8_t>{0, 0}));
}

TEST_F(SceneTables, EmptyingAndDroppingByName) {
    AddRows("Body", 4);
    EXPECT_EQ(Ecs::DoDB::DeleteAllRows("Body"), 0);
    EXPECT_EQ(Rows("Body"), 0u);
    // A missing table is no error for the caller, yet the statement is still sent, as the list
    // below shows.
    EXPECT_EQ(Ecs::DoDB::DeleteAllRows("Missing"), 0);
    EXPECT_EQ(Statements(), (std::vector<std::string>{"DELETE FROM Body", "DELETE FROM Missing"}));
    EXPECT_EQ(Ecs::DoDB::DropTableIfExists("NoBox"), 0);
    EXPECT_FALSE(Ecs::DoDB::TableHandle::FromName("NoBox").Found());
    // Dropping a second time also succeeds, so callers need not ask first whether the table
    // exists.
    EXPECT_EQ(Ecs::DoDB::DropTableIfExists("NoBox"), 0);
}

// A name that is no plain identifier gives -9 before any SQL text is run. The last one in the list
// fails by its length alone.
TEST_F(SceneTables, UnsafeNamesNeverReachTheStore) {
    const char* const names[] = {nullptr, "", "t; DROP TABLE x", "Body x", "9lives", "a-b",
                                 "x123456789012345678901234567890123456789012345678901234567890123"};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(Ecs::DoDB::DeleteAllRows(name), -9);
        EXPECT_EQ(Ecs::DoDB::DropTableIfExists(name), -9);
        EXPECT_EQ(Ecs::DoDB::RefitSpatialIndex(name), -9);
        // The declaration's name is a std::string, which cannot be built from null.
        if (name == nullptr) continue;
        // A copy of Body has all six columns, so the bad name is the one reason left for the
        // refusal.
        TableDecl d = manifest.archetypes[0];
        d.name = name;
        EXPECT_EQ(d.CreateSpatialIndex(), -9);
        EXPECT_EQ(d.DropSpatialIndex(), -9);
    }
    EXPECT_TRUE(Statements().empty());
    EXPECT_TRUE(Ecs::DoDB::TableHandle::FromName("Body").Found());
}

TEST_F(SceneTables, UnusableStoreRunsNothing) {
    AddRows("Body", 1);
    // The first function reports the store as unusable, while the second would still record, so an
    // empty list proves that nothing got as far as running.
    InstallTableSqlExecutor({[] { return false; }, &scenerowstest::RunStatement});
    EXPECT_EQ(Ecs::DoDB::DeleteAllRows("Body"), -9);
    EXPECT_EQ(Ecs::DoDB::DropTableIfExists("Body"), -9);
    EXPECT_EQ(Ecs::DoDB::RefitSpatialIndex("Body"), -9);
    const SpatialIndexCounts c = SpatialIndexes::CreateAll(manifest);
    EXPECT_EQ(c.created, 0u);
    // Body has a row and no index here, so this count does not prove that an index exists.
    EXPECT_EQ(c.alreadyPresent, 1u);
    EXPECT_TRUE(Statements().empty());
    EXPECT_EQ(Rows("Body"), 1u);
}

}  // namespace
