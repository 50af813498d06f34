// Row lookup by entity over the real UI tables: verification, rebuild counts, allocation on
// a hit, row removal in step with the index, and the in-step rule of appends.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "Support/AllocationCounter.h"
#include "UiTablesFixture.h"
#include "Ui/Rows/UiStore.h"

using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::EntityColumn;
using uirowstest::NewEntities;

// Records are matched by the name's address, so only a constant can name a table.
static_assert(!std::is_constructible_v<UiTableName, const char*>);
static_assert(!std::is_constructible_v<UiTableName, std::string>);
static_assert(!std::is_convertible_v<char*, UiTableName>);
// The length leaves out the terminating null: "UiElement" has nine characters.
static_assert(UiTables::kElement.Length() == 9);

namespace {

using RowLookup = uirowstest::UiTablesTest;

// The record is dereferenced unchecked, and For gives null for an empty UiTableName, so pass a
// real table. SetUp clears rows and does not touch this counter itself, so the tests compare it
// with an earlier reading instead of with zero.
uint64_t Rebuilds(UiTableName table) { return UiRowCache::For(table)->rebuilds; }

}  // namespace

// Each of these lookups must fail without writing `row`, which is why it starts at 5 and is
// checked once at the end.
TEST_F(RowLookup, EntityZeroNullNamesAndEmptyTablesFail) {
    uint64_t row = 5;
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kElement, 0, row));
    EXPECT_FALSE(UiStore::FindEntityRow(UiTableName(), 1, row));
    EXPECT_FALSE(UiStore::FindEntityRow("NoSuchUiTable", 1, row));
    EXPECT_FALSE(UiStore::HasUiNode(0));
    const uint64_t e = NewEntities(1)[0];
    const uint64_t before = Rebuilds(UiTables::kBox);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kBox, e, row));
    EXPECT_EQ(Rebuilds(UiTables::kBox), before) << "a table with no rows is not rebuilt";
    EXPECT_EQ(row, 5u);
    UiRowCache::Invalidate(UiTableName());  // does nothing
}

TEST_F(RowLookup, EveryProbeAnswersForItsOwnTable) {
    // Pairs the table name that AppendRows takes with the probe expected to read that table.
    struct Probe {
        const char* table;
        bool (*has)(uint64_t);
    };
    const Probe probes[] = {{"UiBox", UiStore::HasUiBox},       {"UiFlex", UiStore::HasUiFlex},
                            {"UiImage", UiStore::HasUiImage},   {"UiModel", UiStore::HasUiModel},
                            {"UiPaint", UiStore::HasUiPaint},   {"UiText", UiStore::HasUiText},
                            {"UiTextInput", UiStore::HasUiTextInput}, {"UiVector", UiStore::HasUiVector},
                            {"UiViewport", UiStore::HasUiViewport}, {"UiCanvas", UiStore::HasUiCanvas},
                            {"UiElement", UiStore::HasUiElement}};
    const std::vector<uint64_t> ids = NewEntities(std::size(probes));
    // Each table gets one row under an id of its own, so ids[i] exists in the table of probes[i]
    // and nowhere else.
    for (size_t i = 0; i < std::size(probes); ++i) AppendRows(probes[i].table, {ids[i]});
    // All 121 pairs are asked. A probe wired to another table would fail twice: it would miss its
    // own id and accept the other table's.
    for (size_t i = 0; i < std::size(probes); ++i)
        for (size_t j = 0; j < std::size(probes); ++j)
            EXPECT_EQ(probes[i].has(ids[j]), i == j) << probes[i].table << " asked about the row of " << probes[j].table;
    // The indexes follow the order of `probes`: 9 is UiCanvas and 10 is UiElement. A row in either
    // one makes an entity a node, so moving entries in that array means changing these numbers.
    EXPECT_TRUE(UiStore::HasUiNode(ids[9]));   // canvas
    EXPECT_TRUE(UiStore::HasUiNode(ids[10]));  // element
    EXPECT_FALSE(UiStore::HasUiNode(ids[0]));  // a box row alone is no node
}

TEST_F(RowLookup, TwoRowsOfOneEntityAnswerTheHigherRow) {
    const std::vector<uint64_t> ids = NewEntities(3);
    // ids[0] holds rows 0 and 2, and the index can answer with just one of them. The rule is that
    // the higher row wins; ids[2] behind it must still answer 3, its real position.
    AppendRows("UiElement", {ids[0], ids[1], ids[0], ids[2]});
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[0], row));
    EXPECT_EQ(row, 2u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[2], row));
    EXPECT_EQ(row, 3u);
}

TEST_F(RowLookup, InPlaceOverwriteIsCaughtByVerificationWithOneRebuild) {
    const std::vector<uint64_t> ids = NewEntities(4);
    const uint64_t oldEntity = ids[0], newEntity = ids[3];
    AppendRows("UiElement", {ids[0], ids[1], ids[2]});
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, oldEntity, row));
    ASSERT_EQ(row, 0u);
    EntityColumn("UiElement")[0] = newEntity;  // the signature does not see this
    const uint64_t before = Rebuilds(UiTables::kElement);
    // The index has no entry for the new entity, so there is no row to verify and nothing reveals
    // that the index is stale.
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kElement, newEntity, row)) << "a miss does not rebuild";
    EXPECT_EQ(Rebuilds(UiTables::kElement), before);
    // Here the index still answers row 0, but the cell there holds another id. That mismatch
    // forces the rebuild, after which the old entity has no row at all.
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kElement, oldEntity, row));
    EXPECT_EQ(Rebuilds(UiTables::kElement), before + 1) << "the failed verification rebuilds once";
    // The rebuild above has already picked up the new entity, so this lookup is a plain hit and
    // the count stays at one more than before.
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, newEntity, row));
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(Rebuilds(UiTables::kElement), before + 1);
}

TEST_F(RowLookup, AHitOnAKnownEntityAllocatesNothing) {
    const std::vector<uint64_t> ids = NewEntities(500);
    AppendRows("UiElement", ids);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, ids[0], row));  // builds the index
    const uint64_t rebuilds = Rebuilds(UiTables::kElement);
    // The reading is taken after the first lookup, so memory used to build the index is not
    // counted against the hits.
    const uint64_t before = QvTest::AllocationCount();
    uint64_t sum = 0;
    for (uint64_t e : ids) {
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kElement, e, row));
        sum += row;
    }
    EXPECT_TRUE(UiStore::HasUiNode(ids[7]));
    EXPECT_EQ(QvTest::AllocationCount(), before);
    // The ids sit in rows 0 to 499 in order, so the rows found add up to 124750.
    EXPECT_EQ(sum, 499u * 500u / 2u);
    EXPECT_EQ(Rebuilds(UiTables::kElement), rebuilds);
}

TEST_F(RowLookup, GrowthPastCapacityIsSeenThroughTheSignature) {
    const std::vector<uint64_t> ids = NewEntities(5000);  // beyond the manifest's 4096 rows
    AppendRows("UiBox", std::vector<uint64_t>(ids.begin(), ids.begin() + 10));
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kBox, ids[3], row));
    // The cache is not told of this append. The index was built over 10 rows, and the lookup of
    // the row at 4999 succeeds only if the changed signature is noticed first.
    AppendRows("UiBox", std::vector<uint64_t>(ids.begin() + 10, ids.end()));
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kBox, ids[4999], row));
    EXPECT_EQ(row, 4999u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kBox, ids[3], row));
    EXPECT_EQ(row, 3u);
}

TEST_F(RowLookup, RemovingAMiddleRowRemapsTheFormerLastRowWithoutARebuild) {
    const std::vector<uint64_t> ids = NewEntities(5);
    AppendRows("UiText", ids);
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[0], row));
    const uint64_t before = Rebuilds(UiTables::kText);
    // A delete moves the last row into the gap. Rows 0 to 4 hold ids 0, 1, 2, 3, 4 before it, and
    // rows 0 to 3 hold ids 0, 4, 2, 3 after it.
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kText, ids[1]));
    EXPECT_FALSE(UiStore::HasUiText(ids[1]));
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[4], row));
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(EntityColumn("UiText")[1], ids[4]);
    for (int i : {0, 2, 3}) {
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[i], row));
        EXPECT_EQ(row, uint64_t(i));
    }
    EXPECT_EQ(Rebuilds(UiTables::kText), before) << "the delete kept the index in step";

    // The last row: only its entry goes.
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kText, ids[3]));
    EXPECT_FALSE(UiStore::HasUiText(ids[3]));
    for (int i : {0, 4, 2}) EXPECT_TRUE(UiStore::HasUiText(ids[i]));
    EXPECT_EQ(Rebuilds(UiTables::kText), before);
    // The ids are distinct, so the index must have one entry per remaining row; a larger count
    // would mean that a removed entity was left behind.
    EXPECT_EQ(UiRowCache::For(UiTables::kText)->index.Count(), 3u);
    EXPECT_FALSE(UiStore::RemoveComponentRow(UiTables::kText, ids[3])) << "no row left to remove";
}

TEST_F(RowLookup, RemovingOneOfTwoRowsOfAnEntityUncoversTheOther) {
    const std::vector<uint64_t> ids = NewEntities(3);
    AppendRows("UiVector", {ids[0], ids[1], ids[0], ids[2]});
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kVector, ids[0], row));
    ASSERT_EQ(row, 2u);
    // The higher row, 2, is the one deleted. The index knew ids[0] only by that row, so dropping
    // the entry alone would hide row 0, which the entity still owns.
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kVector, ids[0]));
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kVector, ids[0], row)) << "row 0 still belongs to it";
    EXPECT_EQ(row, 0u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kVector, ids[2], row));
    EXPECT_EQ(row, 2u) << "the former last row moved into the freed index";
    // This deletes row 0, the entity's last one, and ids[2] moves again, from row 2 to row 0. The
    // table is left with ids[2] and ids[1].
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kVector, ids[0]));
    EXPECT_FALSE(UiStore::HasUiVector(ids[0]));
    EXPECT_TRUE(UiStore::HasUiVector(ids[1]));
    EXPECT_TRUE(UiStore::HasUiVector(ids[2]));
}

TEST_F(RowLookup, AFailedDeleteInvalidatesTheRecord) {
    // A row that another table still references cannot be deleted.
    static constexpr UiTableName kParent = "UiFkParent";
    ASSERT_EQ(uirowstest::RunStatement("CREATE TABLE IF NOT EXISTS UiFkParent (entity_id BIGINT PRIMARY KEY)", 256), 0);
    ASSERT_EQ(uirowstest::RunStatement(
                  "CREATE TABLE IF NOT EXISTS UiFkChild (pid BIGINT REFERENCES UiFkParent (entity_id))", 256),
              0);
    ASSERT_EQ(uirowstest::RunStatement("INSERT INTO UiFkParent VALUES (901), (902), (903)", 256), 0);
    ASSERT_EQ(uirowstest::RunStatement("INSERT INTO UiFkChild VALUES (901)", 256), 0);
    uint64_t row = 0;
    // The lookup builds the index first, so that the record is valid and the failed delete has
    // something to invalidate.
    ASSERT_TRUE(UiStore::FindEntityRow(kParent, 901, row));
    ASSERT_EQ(UiRowCache::For(kParent)->valid, 1);
    // The child row refers to 901, so the store refuses the delete. The record is then marked
    // invalid instead of being trusted, and the next lookup builds it again from the unchanged
    // table.
    EXPECT_FALSE(UiStore::RemoveComponentRow(kParent, 901));
    EXPECT_EQ(UiRowCache::For(kParent)->valid, 0);
    ASSERT_TRUE(UiStore::FindEntityRow(kParent, 901, row)) << "the row is still there";
    EXPECT_EQ(row, 0u);
    EXPECT_TRUE(UiStore::RemoveComponentRow(kParent, 902)) << "an unreferenced row goes";
    // Removing 902 from row 1 brought the last row, 903, down from row 2.
    ASSERT_TRUE(UiStore::FindEntityRow(kParent, 903, row));
    EXPECT_EQ(row, 1u);
    // The child is dropped first because its column references the parent. Neither table is in
    // UiTableNames, so SetUp does not clear them.
    EXPECT_EQ(dodb_table_drop("UiFkChild", 9), 0);
    EXPECT_EQ(dodb_table_drop("UiFkParent", 10), 0);
}

TEST_F(RowLookup, AppendsFollowTheInStepRule) {
    const std::vector<uint64_t> ids = NewEntities(3);
    AppendRows("UiPaint", {ids[0]});
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));
    const uint64_t before = Rebuilds(UiTables::kPaint);

    UiRowSignature prior;
    // The signature has to be taken before the append: it shows that the index matched the table
    // up to that moment, so adding the one new entry is enough to keep it in step.
    ASSERT_TRUE(UiRowCache::TakeSignature(UiTables::kPaint, prior));
    const uint64_t added = AppendRows("UiPaint", {ids[1]});
    UiRowCache::FollowAppend(UiTables::kPaint, prior, ids[1], int64_t(added));
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[1], row));
    EXPECT_EQ(row, added);
    EXPECT_EQ(Rebuilds(UiTables::kPaint), before) << "a followed append needs no rebuild";

    // A failed append invalidates, and the next lookup rebuilds.
    ASSERT_TRUE(UiRowCache::TakeSignature(UiTables::kPaint, prior));
    // Nothing is appended here. A negative row number reports a failed append, after which the
    // index may no longer be relied on, even though the table is in fact unchanged.
    UiRowCache::FollowAppend(UiTables::kPaint, prior, ids[2], -9);
    EXPECT_EQ(UiRowCache::For(UiTables::kPaint)->valid, 0);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));
    EXPECT_EQ(Rebuilds(UiTables::kPaint), before + 1);
}

TEST_F(RowLookup, RecordsAreMatchedByAddressThenByText) {
    // An array of its own gives the text a different address, so the match by address fails and
    // the comparison of the text has to find the same record.
    static constexpr char kCopy[] = "UiElement";  // same text, another address
    EXPECT_EQ(UiRowCache::For(kCopy), UiRowCache::For(UiTables::kElement));
    EXPECT_NE(UiRowCache::For(UiTables::kBox), UiRowCache::For(UiTables::kElement));
    EXPECT_EQ(UiRowCache::For(UiTables::kElement)->tableName, "UiElement");
    EXPECT_EQ(UiRowCache::For(UiTableName()), nullptr);
}

TEST_F(RowLookup, TheLastRowFoundNeverAnswersForARowThatChanged) {
    const std::vector<uint64_t> ids = NewEntities(3);
    AppendRows("UiPaint", {ids[0], ids[1]});
    uint64_t row = 9;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));
    ASSERT_EQ(row, 0u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));  // from the last row found
    ASSERT_EQ(row, 0u);
    // ids[0] was just found in row 0, and that row still holds it, so checking the cell alone
    // would accept the remembered answer. The table's change has to discard it for row 3 to be
    // found.
    AppendRows("UiPaint", {ids[2], ids[0]});
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));
    EXPECT_EQ(row, 3u) << "a second row of the entity: the higher row, as the index says";
    // Row 3 is the last row, so nothing moves and the entity falls back to row 0.
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kPaint, ids[0]));
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row));
    EXPECT_EQ(row, 0u);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[2], row));
    EXPECT_EQ(row, 2u);
    // Now row 0 goes and ids[2] moves there from row 2, so a remembered row is wrong for both
    // entities.
    ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kPaint, ids[0]));
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kPaint, ids[0], row)) << "no row left";
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kPaint, ids[2], row));
    EXPECT_EQ(EntityColumn("UiPaint")[row], ids[2]);
    // The id is written straight into the cell of the row just found. The lookup below must
    // compare the cell with the entity it was asked for, or it would repeat the remembered row.
    EntityColumn("UiPaint")[row] = ids[1] + 1000000;  // behind the signature
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kPaint, ids[2], row));
}

// While a RowPresence is in use, the rows its pass saw answer without an index search;
// an entity with two rows, a table that changed since the pass and a row that no longer
// holds the entity are searched, and answer as a search does.
TEST_F(RowLookup, ARowThePresencePassSawAnswersWithoutASearchUntilItsTableChanges) {
    const std::vector<uint64_t> ids = NewEntities(6);
    // In UiText ids[1] has two rows, 1 and 3, and in both tables together ids[2] has one row each,
    // 2 and 1. The cases below depend on these positions.
    AppendRows("UiText", {ids[0], ids[1], ids[2], ids[1], ids[3]});
    AppendRows("UiBox", {ids[4], ids[2]});
    const auto searches = [](UiTableName t) { return UiRowCache::For(t)->searches; };
    uint64_t row = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[0], row));  // the index is built
    const UiTableName tables[] = {UiTables::kText, UiTables::kBox};
    UiStore::RowPresence presence;
    // Build takes the first id and the length of the id range, so the ids must ascend; the last
    // minus the first plus one covers them all even if there are gaps between them.
    ASSERT_TRUE(presence.Build(ids.front(), ids.back() - ids.front() + 1, tables, 2));
    // Bits follow the order of `tables`: UiText is 1 and UiBox is 2, so an entity with a row in
    // both gives 3.
    EXPECT_EQ(presence.Of(ids[2]), 3u);
    EXPECT_EQ(presence.Of(ids[5]), 0u);
    {
        // The presence serves lookups only while this object lives, so the inner block sets where
        // that ends.
        const UiStore::RowPresence::Use use(presence);
        const uint64_t text = searches(UiTables::kText), box = searches(UiTables::kBox);
        struct Case {
            UiTableName table;
            uint64_t entity, row;
        };
        const Case seen[] = {{UiTables::kText, ids[0], 0}, {UiTables::kText, ids[2], 2}, {UiTables::kText, ids[3], 4},
                             {UiTables::kBox, ids[4], 0},  {UiTables::kBox, ids[2], 1}};
        for (const Case& c : seen) {
            ASSERT_TRUE(UiStore::FindEntityRow(c.table, c.entity, row)) << c.row;
            EXPECT_EQ(row, c.row);
        }
        float size = 0;
        // The read fails because of the column, but it must first find the entity's row, and that
        // step too must not search.
        EXPECT_FALSE(UiStore::ReadCell(UiTables::kText, ids[3], "no_such_column", &size, 4));
        EXPECT_EQ(searches(UiTables::kText), text);
        EXPECT_EQ(searches(UiTables::kBox), box);
        // One remembered row cannot stand for two, so the index decides and gives the higher one.
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[1], row));  // two rows: searched
        EXPECT_EQ(row, 3u);
        EXPECT_EQ(searches(UiTables::kText), text + 1);
        EXPECT_FALSE(UiStore::HasUiBox(ids[0]));  // no row: searched
        EXPECT_EQ(searches(UiTables::kBox), box + 1);
        // The box row of ids[4] now names another entity: searched, and not found.
        EntityColumn("UiBox")[0] = ids[5];
        EXPECT_FALSE(UiStore::HasUiBox(ids[4]));
        EXPECT_EQ(searches(UiTables::kBox), box + 2);
        // A removed row moves the last one into its place: the table changed, so searched.
        ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kText, ids[0]));
        // Read after the removal, so that searches made by the removal itself are not counted as
        // part of the lookup below.
        const uint64_t removed = searches(UiTables::kText);
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kText, ids[3], row));
        // ids[3] was in row 4, the last one, and moved into row 0. The row noted by the pass is
        // out of date.
        EXPECT_EQ(row, 0u);
        EXPECT_EQ(searches(UiTables::kText), removed + 1);
    }
    const uint64_t after = searches(UiTables::kBox);
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kBox, ids[2], row));
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(searches(UiTables::kBox), after + 1) << "without the presence in use, rows are searched";
}
