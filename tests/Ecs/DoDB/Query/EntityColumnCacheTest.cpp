// Entity locates remember each table's entity columns between schema changes: a repeated
// locate looks no column up by name, and every column or table change is seen at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbSchema.h"
#include "QueryTestUtil.h"

using namespace querytest;

namespace {

// Follows entity 7 through tables A, B and C and checks both what a locate returns and what it
// costs. LocateAll turns the library's locations into Located values that can be compared and
// printed, and dodb_entity_column_lookups() is read before and after, so an unchanged count shows
// that remembered columns were used. C keeps its id behind another column and has a generation
// column; A and B start with neither.
constexpr uint64_t kEntity = 7;

struct Located {
    std::string table;
    uint64_t row;
    uint64_t generation;
    bool operator==(const Located& o) const { return table == o.table && row == o.row && generation == o.generation; }
};

// The loop is bounded by the returned count and by the 8 places, so a negative error code gives an
// empty list. A slot without a table shows as "?" instead of being read through null.
std::vector<Located> LocateAll(uint64_t entity) {
    dodb_entity_location locs[8] = {};
    const int64_t n = dodb_locate_entity_rows(entity, locs, 8);
    std::vector<Located> out;
    for (int64_t i = 0; i < n && i < 8; ++i) {
        const dodb_table* t = dodb_catalogue_get()->slots[locs[i].table];
        out.push_back(Located{t ? std::string(t->name) : "?", locs[i].row, locs[i].generation});
    }
    return out;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Located.
void PrintTo(const Located& l, std::ostream* os) { *os << l.table << "#" << l.row << " gen " << l.generation; }

dodb_table* Find(const char* name) { return dodb_find_table(name, std::strlen(name)); }

// Looks the index up when a step runs, since earlier steps add and drop columns. The steps cast
// the result to uint32_t, so the column has to exist at that moment.
int64_t ColumnOf(const char* table, const char* column) {
    return dodb_table_find_column_exact(Find(table), column);
}

dodb_column_spec Spec(uint32_t kind) {
    dodb_column_spec s{};
    s.kind = kind;
    return s;
}

class EntityColumnCache : public ::testing::Test {
protected:
    void SetUp() override {
        Fresh();
        PushEntity(Table("A", {Id(), {"hp", DODB_INT}}), kEntity);
        PushEntity(Table("B", {Id(), {"v", DODB_INT}}), kEntity);
        // the entity columns behind another column, generation 42
        dodb_table* c = Table("C", {{"pad", DODB_INT}, Id(), {"entity_generation", DODB_UINT64}});
        const int32_t pad = 5;
        const uint64_t entity = kEntity, generation = 42;
        // Cells follow the column order of C: pad, id, generation.
        const void* cells[3] = {&pad, &entity, &generation};
        ASSERT_GE(dodb_insert_row("C", 1, cells), 0);
        (void)c;
    }
};

TEST_F(EntityColumnCache, RepeatedLocatesLookNothingUpByName) {
    ASSERT_EQ(LocateAll(kEntity).size(), 3u);
    // Read after one full locate, which has filled in the columns of the three tables.
    const uint64_t before = dodb_entity_column_lookups();
    dodb_entity_location loc{};
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(LocateAll(kEntity).size(), 3u);
        ASSERT_EQ(dodb_locate_entity(kEntity, &loc), 0);
        ASSERT_EQ(dodb_locate_entity(kEntity + 1, &loc), DODB_E_NO_ENTITY);  // a full scan
    }
    EXPECT_EQ(dodb_entity_column_lookups(), before);
    // a row added changes no column: still no look-up
    PushEntity(Find("A"), kEntity + 1);
    ASSERT_EQ(dodb_locate_entity(kEntity + 1, &loc), 0);
    EXPECT_EQ(dodb_entity_column_lookups(), before);
}

TEST_F(EntityColumnCache, EverySchemaChangeIsSeenByTheNextLocate) {
    struct Step {
        const char* what;
        std::function<int64_t()> change;
        std::vector<Located> expected;  // generation ~0: the table's layout epoch, read at check time
    };
    // Stands for a value the list cannot spell out in advance. A table without a generation column
    // reports its layoutEpoch, while one with the column reports the cell: 0 for A once the column
    // is added, 42 for C until it is dropped.
    constexpr uint64_t kEpoch = ~uint64_t(0);
    // The steps build on one another and run on the same tables, so moving one changes what the
    // later ones must expect. Order inside a list counts too, because the vectors are compared by
    // position.
    const std::vector<Step> steps = {
        {"nothing", [] { return int64_t(0); }, {{"A", 0, kEpoch}, {"B", 0, kEpoch}, {"C", 0, 42}}},
        {"generation column added to A",
         [] {
             const dodb_column_spec s = Spec(DODB_UINT64);
             return dodb_schema_add_column(Find("A"), "entity_generation", 17, &s);
         },
         {{"A", 0, 0}, {"B", 0, kEpoch}, {"C", 0, 42}}},
        {"A's id column renamed away",
         [] { return dodb_schema_rename_column(Find("A"), uint32_t(ColumnOf("A", "entity_id")), "owner", 5); },
         {{"B", 0, kEpoch}, {"C", 0, 42}}},
        {"A's id column named again",
         [] { return dodb_schema_rename_column(Find("A"), uint32_t(ColumnOf("A", "owner")), "entity_id", 9); },
         {{"A", 0, 0}, {"B", 0, kEpoch}, {"C", 0, 42}}},
        {"C's leading column dropped (its entity columns move down)",
         [] { return dodb_schema_drop_column(Find("C"), uint32_t(ColumnOf("C", "pad"))); },
         {{"A", 0, 0}, {"B", 0, kEpoch}, {"C", 0, 42}}},
        {"C's generation column dropped",
         [] { return dodb_schema_drop_column(Find("C"), uint32_t(ColumnOf("C", "entity_generation"))); },
         {{"A", 0, 0}, {"B", 0, kEpoch}, {"C", 0, kEpoch}}},
        {"B's id column dropped",
         [] { return dodb_schema_drop_column(Find("B"), uint32_t(ColumnOf("B", "entity_id"))); },
         {{"A", 0, 0}, {"C", 0, kEpoch}}},
        {"table D created with the entity",
         [] {
             PushEntity(Table("D", {Id()}), kEntity);
             return int64_t(0);
         },
         {{"A", 0, 0}, {"C", 0, kEpoch}, {"D", 0, kEpoch}}},
        {"table A dropped", [] { return dodb_table_drop("A", 1); }, {{"C", 0, kEpoch}, {"D", 0, kEpoch}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_GE(step.change(), 0);
        std::vector<Located> expected = step.expected;
        // Filled in after the change, because the change itself may have moved the epoch.
        for (Located& l : expected)
            if (l.generation == kEpoch) l.generation = Find(l.table.c_str())->layoutEpoch;
        EXPECT_EQ(LocateAll(kEntity), expected);
        dodb_entity_location loc{};
        ASSERT_EQ(dodb_locate_entity(kEntity, &loc), 0);
        // the hint may name any of the entity's rows, as long as it is one of them
        const Located one{dodb_catalogue_get()->slots[loc.table]->name, loc.row, loc.generation};
        EXPECT_NE(std::find(expected.begin(), expected.end(), one), expected.end()) << one.table;
        // the change was looked up once; the repeat looks nothing up
        const uint64_t lookups = dodb_entity_column_lookups();
        EXPECT_EQ(LocateAll(kEntity), expected);
        EXPECT_EQ(dodb_entity_column_lookups(), lookups);
    }
}

}  // namespace
