// Script tables, row groups, lane bindings and the lane conversions, on the real DoDB store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ecs/DoDB/Engine/StoreFixture.h"
#include "Scripts/ScriptLaneBinding.h"

using namespace Oskeldar::Quorvane;
using namespace enginetest;

namespace {

using ScriptLanes = EngineStore;

// Gives the nested braces a type, so calls can list columns inline. The values are the column
// name, its number of lanes, the index of its first lane and whether the script writes it.
std::vector<ScriptLaneColumn> Lanes(std::initializer_list<ScriptLaneColumn> l) { return l; }

// Looks the table up anew on each call and returns the column's raw storage. T must match the
// stored type, as with int16_t for a DODB_INT16 column, because the cast from void* checks
// nothing.
template <typename T>
T* Cells(const char* table, const char* column) {
    return static_cast<T*>(Ecs::DoDB::TableHandle::FromName(table).GetColumnForWrite(column).data);
}

// Turns groups into plain pairs that EXPECT_EQ can compare. Order is kept, so the tests also pin
// down the order of groups and of the rows within them.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> Flat(const std::vector<ScriptRowGroup>& groups) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
    for (const ScriptRowGroup& g : groups) out.push_back({g.scriptId, g.rows});
    return out;
}

}  // namespace

TEST_F(ScriptLanes, ScriptTablesAreThoseWithAUint32ScriptIdRebuiltOncePerCatalogueChange) {
    Create("Movers", {{"script_id", DODB_UINT32}, {"pos", DODB_FLOAT, 0, 3}});
    // Has the right column name but the wrong width, so it must stay out of the list, as must
    // Plain, which has no script_id.
    Create("Wide", {{"script_id", DODB_UINT64}});
    Create("Plain", {{"hp", DODB_INT16}});
    Create("Buttons", {{"script_id", DODB_UINT32}});
    ScriptTableList list;
    std::vector<std::string> names;
    for (const ScriptTable& t : list.Get()) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Movers", "Buttons"}));
    EXPECT_EQ(list.RebuildCount(), 1u);
    EXPECT_EQ(list.CatalogVersion(), Ecs::DoDB::CatalogIfReady());
    // A reference into the list's own storage, used here before later calls rebuild that storage.
    const ScriptTable& movers = list.Get()[0];
    const bool hasLane = std::any_of(movers.columns.begin(), movers.columns.end(),
                                     [](const Ecs::DoDB::ListedColumn& c) { return c.name == "pos_2"; });
    // A column created with three lanes is listed per lane, as pos_0 to pos_2.
    EXPECT_TRUE(hasLane);
    list.Get();
    AddRows("Movers", 3);  // rows are no catalogue change
    list.Get();
    EXPECT_EQ(list.RebuildCount(), 1u);
    // Creating a table changes the catalogue, but the rebuild waits for the next Get, and the
    // second Get reuses it. Dropping a table below works the same way, which brings the count to
    // 3.
    Create("Later", {{"script_id", DODB_UINT32}});
    EXPECT_EQ(list.Get().size(), 3u);
    list.Get();
    EXPECT_EQ(list.RebuildCount(), 2u);
    // The second argument is the length of the name.
    ASSERT_EQ(dodb_table_drop("Buttons", 7), 0);
    EXPECT_EQ(list.Get().size(), 2u);
    EXPECT_EQ(list.RebuildCount(), 3u);
}

TEST_F(ScriptLanes, ViewOpensTheTableColumnsAndGroupsRowsByScript) {
    Create("Things", {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"tags", DODB_UINT64}});
    AddRows("Things", 6);
    // Id 0 means the row has no script, so row 0 never appears in a group, whichever filter is
    // used.
    const uint32_t ids[6] = {0, 7, 7, 3, 7, 3};
    const uint64_t tags[6] = {1, 1, 1, 1, 1, 0};  // row 5 is inactive
    for (int i = 0; i < 6; ++i) {
        Cells<uint32_t>("Things", "script_id")[i] = ids[i];
        Cells<uint64_t>("Things", "tags")[i] = tags[i];
        Cells<uint64_t>("Things", "entity_id")[i] = 100 + i;
    }
    // Kept in a named string because the view's handle borrows it; a temporary would be gone while
    // the view is still in use.
    const std::string name = "Things";
    ScriptTableView view = ScriptTableView::Open(name);
    ASSERT_TRUE(view.handle.Found());
    ASSERT_NE(view.scriptIds, nullptr);
    ASSERT_NE(view.entityIds, nullptr);
    ASSERT_NE(view.tags, nullptr);
    EXPECT_EQ(view.rowCount, 6u);
    EXPECT_EQ(view.entityIds[4], 104u);

    std::vector<ScriptRowGroup> groups(5);  // stale groups from an earlier frame are dropped
    groups[0].scriptId = 99;
    groups[0].rows = {0, 1, 2};
    // The third argument is a mask on the tags: row 5 has tag 0 and drops out. Groups appear in
    // the order their script is first met, so 7 from row 1 comes before 3 from row 3.
    ScriptRowGroup::Collect(view.scriptIds, view.tags, 1, view.rowCount, groups);
    using G = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
    EXPECT_EQ(Flat(groups), (G{{7, {1, 2, 4}}, {3, {3}}}));
    ScriptRowGroup::Collect(view.scriptIds, nullptr, 1, view.rowCount, groups);
    EXPECT_EQ(Flat(groups), (G{{7, {1, 2, 4}}, {3, {3, 5}}})) << "without tags every scripted row is grouped";
    // Without a script column there is nothing to group, and the groups of the previous call have
    // to go as well.
    ScriptRowGroup::Collect(nullptr, view.tags, 1, view.rowCount, groups);
    EXPECT_TRUE(groups.empty());

    const uint8_t events[6] = {1, 0, 1, 1, 2, 1};
    // A row needs an event bit inside the mask on top of the script and tag conditions. With 0xFF,
    // row 1 drops out for having no event, while row 0 has no script and row 5 is inactive.
    ScriptRowGroup::CollectUiEvents(view.scriptIds, events, 0xFF, view.tags, 1, view.rowCount, groups);
    EXPECT_EQ(Flat(groups), (G{{7, {2, 4}}, {3, {3}}}));
    // Mask 1 no longer matches the event value 2 of row 4, so script 7 is left with row 2.
    ScriptRowGroup::CollectUiEvents(view.scriptIds, events, 1, view.tags, 1, view.rowCount, groups);
    EXPECT_EQ(Flat(groups), (G{{7, {2}}, {3, {3}}}));

    const std::string missing = "Nowhere";
    EXPECT_FALSE(ScriptTableView::Open(missing).handle.Found());
    // A table without rows is found, yet its scriptIds is null. Found() alone therefore does not
    // make the column pointers usable.
    Create("Empty", {{"script_id", DODB_UINT32}});
    const std::string empty = "Empty";
    const ScriptTableView e = ScriptTableView::Open(empty);
    EXPECT_TRUE(e.handle.Found());
    EXPECT_EQ(e.scriptIds, nullptr);
    EXPECT_EQ(e.rowCount, 0u);
}

TEST_F(ScriptLanes, ValidateBindsLaneNamesOrSaysWhyNot) {
    Create("Bodies", {{"script_id", DODB_UINT32}, {"pos", DODB_FLOAT, 0, 3}, {"health", DODB_INT16},
                      {"mass", DODB_DOUBLE}, {"level", DODB_UINT8}, {"flag", DODB_BOOL}, {"m", DODB_MAT4}});
    Create("Flat", {{"script_id", DODB_UINT32}, {"pos_0", DODB_FLOAT}, {"pos_1", DODB_FLOAT}});
    ScriptTableList list;
    // The list follows creation order, so index 0 is Bodies and index 1 is Flat. Both references
    // stay usable because no table is created or dropped after this.
    const auto& bodies = list.Get()[0].columns;
    const auto& flat = list.Get()[1].columns;

    // Three columns expand to five lanes: health takes lane 0, pos lanes 1 to 3 and level lane 4.
    const ScriptLaneBinding ok = ScriptLaneBinding::Validate(
        Lanes({{"health", 1, 0, false}, {"pos", 3, 1, true}, {"level", 1, 4, true}}), bodies);
    EXPECT_EQ(ok.error, "");
    ASSERT_EQ(ok.lanes.size(), 5u);
    const char* names[5] = {"health", "pos_0", "pos_1", "pos_2", "level"};
    // Kind numbers are the store's column types: 1 for INT16, 4 for UINT8 and 8 for FLOAT.
    const int32_t kinds[5] = {1, 8, 8, 8, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ok.lanes[i].column, names[i]);
        EXPECT_EQ(ok.lanes[i].kind, kinds[i]);
        EXPECT_EQ(ok.lanes[i].written, i > 0);
    }
    // One entry per written column, naming its first lane: 1 for pos and 4 for level. Lanes 2 and
    // 3 are not listed.
    EXPECT_EQ(ok.writtenFields, (std::vector<uint32_t>{1, 4}));
    // Follows from pos being written. In the next check pos is merely read and level is written,
    // which must leave the flag false.
    EXPECT_TRUE(ok.writesTransform);
    EXPECT_FALSE(ScriptLaneBinding::Validate(Lanes({{"pos", 3, 0, false}, {"level", 1, 3, true}}), bodies)
                     .writesTransform);

    struct Case {
        std::vector<ScriptLaneColumn> columns;
        const std::vector<Ecs::DoDB::ListedColumn>* table;
        std::string error, missing;
    };
    const Case cases[] = {
        {Lanes({{"pos", 3, 0, true}}), &flat, "does not carry the column `pos_2`", "pos_2"},
        {Lanes({{"health", 1, 0, false}}), &flat, "does not carry the column `health`", "health"},
        {Lanes({{"mass", 1, 0, false}}), &bodies, "stores `mass` as FLOAT64, which a script's f32 lanes cannot address", ""},
        {Lanes({{"flag", 1, 0, true}}), &bodies, "stores `flag` as BOOL, which a script's f32 lanes cannot address", ""},
        {Lanes({{"m", 1, 0, true}}), &bodies, "stores `m` as type 14, which a script's f32 lanes cannot address", ""},
        {Lanes({{"pos", 3, 0, true}, {"empty", 0, 3, false}}), &bodies,
         "asks for column `empty` with no lanes, which addresses nothing", ""},
    };
    // A failed binding must come back without lanes, written fields or the transform flag, so a
    // caller cannot use half of it. missingColumn is filled when a column is absent, not when its
    // type does not fit.
    for (const Case& c : cases) {
        const ScriptLaneBinding b = ScriptLaneBinding::Validate(c.columns, *c.table);
        EXPECT_EQ(b.error, c.error);
        EXPECT_EQ(b.missingColumn, c.missing) << c.error;
        EXPECT_TRUE(b.lanes.empty()) << c.error;
        EXPECT_TRUE(b.writtenFields.empty()) << c.error;
        EXPECT_FALSE(b.writesTransform) << c.error;
    }
}

// Halves round away from zero, so 2.5 gives 3 and -0.5 gives -1. Values outside the range,
// infinities included, stop at its ends: 40000 becomes 32767 in an INT16. NaN becomes 0 in the
// integer kinds tested, and a float column takes the value unchanged.
TEST(ScriptLaneConversion, LanesComeBackRoundedAndClampedIntoEachKind) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t kind;
        float lane;
        double stored;
    };
    const Case cases[] = {
        {1, 2.5f, 3},       {1, -2.5f, -3},      {1, 40000.0f, 32767},  {1, -40000.0f, -32768}, {1, nan, 0},
        {1, 2.49f, 2},      {1, -0.5f, -1},      {1, inf, 32767},       {1, -inf, -32768},      {4, 255.5f, 255},
        {4, -1.0f, 0},      {4, 0.5f, 1},        {4, nan, 0},           {4, 254.4f, 254},       {6, -3.0f, 0},
        {6, 1e10f, 4294967295.0}, {6, 7.5f, 8},  {6, inf, 4294967295.0}, {6, 4000000000.0f, 4000000000.0},
        {8, -2.5f, -2.5},
    };
    for (const Case& c : cases) {
        // Large and aligned enough for each kind tested. It starts zeroed, and the switch below
        // reads back just the width that the kind stores.
        alignas(8) unsigned char cell[8]{};
        ScriptLaneToColumn(cell, c.kind, 0, c.lane);
        // A double holds every value of these four types exactly, so a single comparison serves
        // them all.
        double got = 0;
        switch (c.kind) {
            case 1: got = *reinterpret_cast<int16_t*>(cell); break;
            case 4: got = *reinterpret_cast<uint8_t*>(cell); break;
            case 6: got = *reinterpret_cast<uint32_t*>(cell); break;
            default: got = *reinterpret_cast<float*>(cell); break;
        }
        EXPECT_EQ(got, c.stored) << "kind " << c.kind << " lane " << c.lane;
    }
    // Reading into a float loses precision above 2^24: 16777217 lies halfway between two floats
    // and goes to the even 16777216, and 4000000001 goes to 4000000000.
    const uint32_t big[2] = {16777217u, 4000000001u};
    EXPECT_EQ(ScriptLaneFromColumn(big, 6, 0), 16777216.0f);
    EXPECT_EQ(ScriptLaneFromColumn(big, 6, 1), 4000000000.0f);
    const int16_t small[1] = {-32768};
    EXPECT_EQ(ScriptLaneFromColumn(small, 1, 0), -32768.0f);
}

TEST_F(ScriptLanes, AcquireGatherScatterAndMarkWrittenWorkOnTheColumns) {
    Create("Units", {{"script_id", DODB_UINT32}, {"tags", DODB_UINT64}, {"pos", DODB_FLOAT, DODB_COL_DIRTY, 3},
                     {"hp", DODB_INT16}, {"gold", DODB_UINT32}});
    // Seventy rows take the dirty bitmap past 64 bits, to nine bytes, so marking is tested beyond
    // the first eight.
    AddRows("Units", 70);
    for (uint32_t i = 0; i < 70; ++i) {
        Cells<uint32_t>("Units", "script_id")[i] = 1;
        Cells<int16_t>("Units", "hp")[i] = int16_t(i * 10 - 300);
        Cells<uint32_t>("Units", "gold")[i] = 16777217u + i;
        Cells<uint64_t>("Units", "tags")[i] = 1;
    }
    Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("Units");
    uint8_t* posDirty = nullptr;
    // Fetches the pos_0 data and its bitmap directly, to compare with what Acquire hands out
    // later.
    auto* posX = static_cast<float*>(h.GetColumnForWriteDirty("pos_0", &posDirty).data);
    ASSERT_NE(posX, nullptr);
    for (uint32_t i = 0; i < 70; ++i) posX[i] = float(i) + 0.25f;

    ScriptTableList list;
    const ScriptLaneBinding b = ScriptLaneBinding::Validate(
        Lanes({{"pos", 3, 0, true}, {"hp", 1, 3, false}, {"gold", 1, 4, true}}), list.Get()[0].columns);
    ASSERT_EQ(b.error, "");
    const std::string name = "Units";
    ScriptTableView view = ScriptTableView::Open(name);
    std::vector<ScriptLanePointer> ptrs;
    std::vector<uint8_t> written;
    std::vector<uint8_t*> dirty;
    // Starts with text in it to show that a successful Acquire clears the name.
    std::string missing = "stale";
    ASSERT_TRUE(ScriptLaneBinding::Acquire(view, b, ptrs, written, dirty, missing));
    EXPECT_EQ(missing, "");
    ASSERT_EQ(ptrs.size(), 5u);
    EXPECT_EQ(ptrs[0].data, posX);
    // written has one flag per lane, while dirty, checked next, has one entry per written column:
    // pos, then gold. hp is read-only and gets no entry there.
    EXPECT_EQ(written, (std::vector<uint8_t>{1, 1, 1, 0, 1}));
    ASSERT_EQ(dirty.size(), 2u);
    EXPECT_EQ(dirty[0], posDirty) << "pos keeps its column's dirty bitmap";
    EXPECT_EQ(dirty[1], nullptr) << "gold keeps none";

    // Neither sorted nor consecutive, so the buffer must follow the order of this list.
    const uint32_t rows[3] = {2, 65, 7};
    std::vector<float> buf;
    // The buffer is laid out lane by lane: row entry i of lane k sits at k * 3 + i. Index 10 is
    // thus lane 3, entry 1, which is hp of row 65: 65 * 10 - 300 = 350.
    ScriptLaneBinding::Gather(ptrs.data(), 5, rows, 3, buf);
    ASSERT_EQ(buf.size(), 15u);
    EXPECT_EQ(buf[0], 2.25f);
    EXPECT_EQ(buf[1], 65.25f);
    EXPECT_EQ(buf[10], 350.0f);       // hp of row 65
    EXPECT_EQ(buf[12], 16777220.0f);  // gold of row 2: 16777219 rounds to the even neighbour
    buf[9 + 0] = -2.5f;
    buf[12 + 1] = 5.5f;
    // Scatter receives no written flags and stores all five lanes, hp included. Here -2.5 lands in
    // hp of row 2 as -3, and 5.5 in gold of row 65 as 6.
    ScriptLaneBinding::Scatter(buf.data(), 5, rows, 3, ptrs.data());
    EXPECT_EQ(Cells<int16_t>("Units", "hp")[2], -3);
    EXPECT_EQ(Cells<uint32_t>("Units", "gold")[65], 6u);
    EXPECT_EQ(Cells<uint32_t>("Units", "gold")[2], 16777220u) << "a full scatter rounds what it did not change";

    const uint32_t marked[2] = {3, 66};
    // Clears all nine bytes, so the bits found afterwards come from MarkWritten.
    std::fill(posDirty, posDirty + 9, uint8_t(0));
    ScriptLaneBinding::MarkWritten(b, dirty, view.tags, marked, 2);
    // Row r maps to bit r % 8 of byte r / 8: row 3 is bit 3 of byte 0, and row 66 is bit 2 of byte
    // 8. The null entry for gold has to be skipped.
    EXPECT_EQ(posDirty[0], 1u << 3);
    EXPECT_EQ(posDirty[8], 1u << 2);
    // The mover tag is added to the tags already set, since b writes pos; row 4 was not marked and
    // keeps its plain 1.
    EXPECT_EQ(view.tags[3], 1u | kScriptMoverDirtyTag);
    EXPECT_EQ(view.tags[66], 1u | kScriptMoverDirtyTag);
    EXPECT_EQ(view.tags[4], 1u);

    // Writing gold alone does not touch the transform, so MarkWritten must leave the tags of these
    // rows as they were.
    const ScriptLaneBinding noTransform =
        ScriptLaneBinding::Validate(Lanes({{"gold", 1, 0, true}}), list.Get()[0].columns);
    ScriptLaneBinding::MarkWritten(noTransform, {nullptr}, view.tags, rows, 3);
    EXPECT_EQ(view.tags[2], 1u);

    // The binding b still names hp after the drop. Acquire has to notice this against the reopened
    // table and report the column instead of returning a pointer for it.
    ASSERT_EQ(dodb_column_drop("Units", 5, "hp", 2), 0);
    view = ScriptTableView::Open(name);
    EXPECT_FALSE(ScriptLaneBinding::Acquire(view, b, ptrs, written, dirty, missing));
    EXPECT_EQ(missing, "hp");
}

// The map records, per entity, the script it was last started with. A row counts as unstarted when
// its entity has no record or a record for a different script.
TEST(ScriptStarted, UnstartedRowsAreNewEntitiesOrOnesThatChangedScript) {
    const uint64_t entities[4] = {10, 11, 12, 13};
    ScriptStartedMap started;
    ScriptRowGroup g{2, {0, 1, 3}};
    // The leftover 99 must vanish, because CollectUnstarted replaces the list rather than adding
    // to it.
    std::vector<uint32_t> rows = {99};
    ScriptStartedSet::CollectUnstarted(started, g, entities, rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1, 3}));
    ScriptStartedSet::MarkStarted(started, g, entities);
    ScriptStartedSet::CollectUnstarted(started, g, entities, rows);
    EXPECT_TRUE(rows.empty());
    // Row 1 is entity 11, recorded under script 2, and row 2 is entity 12, not recorded at all.
    // Both need a start under script 5.
    ScriptRowGroup five{5, {1, 2}};
    ScriptStartedSet::CollectUnstarted(started, five, entities, rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2})) << "entity 11 switched from script 2 to 5";
    ScriptStartedSet::MarkStarted(started, five, entities);
    EXPECT_EQ(started.at(11), 5u);
    // An entity has a single record, so marking 11 for script 5 replaced script 2. Going back to 2
    // counts as a new start for row 1, while rows 0 and 3 remain started.
    ScriptStartedSet::CollectUnstarted(started, g, entities, rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{1}));
    // Without entity ids nothing can be looked up: no row is reported, and marking below changes
    // nothing, so entity 10 stays with script 2 instead of 9.
    ScriptStartedSet::CollectUnstarted(started, g, nullptr, rows);
    EXPECT_TRUE(rows.empty());
    ScriptStartedSet::MarkStarted(started, ScriptRowGroup{9, {0}}, nullptr);
    EXPECT_EQ(started.at(10), 2u);
}
