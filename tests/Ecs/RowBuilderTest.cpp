// Row builder: column refusals, shapes, spawning into the exact archetype, the
// ambiguity warning, and the entity row operations over the spawned rows.
#include "Ecs/RowBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Support/AllocationCounter.h"

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"

using namespace Oskeldar::Quorvane;
using Ecs::RowBuilder;
using Ecs::RowValueType;

namespace {

// Each test starts with a fresh store and the STRICT policy, under which a spawn that matches no
// declared table is refused instead of getting a new table.
class Rows : public ::testing::Test {
protected:
    void SetUp() override {
        dodbtest::FreshStore();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
    }
};

// The three lanes differ, so a lane read from the wrong place shows up as a wrong value.
const float kRowBuilderPos[3] = {1, 2, 3};
const float kRowBuilderFov = 45;

// The 3 gives pos three lanes, and the store keeps a column per lane: entity_id is column 0, pos
// takes 1 to 3, and fov is 4.
dodb_table* PosFovTable(const std::string& name) {
    return dodbtest::MakeTable(name, {{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3}, {"fov", DODB_FLOAT}});
}

// Refusals in order: a name already set, a tag with two lanes, zero lanes, an empty name, a null
// name, null data, and an unknown value type. None of them may change the builder, which the
// totals at the end confirm.
TEST_F(Rows, SetColumnRefusals) {
    RowBuilder b;
    const uint16_t order = 3;
    EXPECT_TRUE(b.SetColumn("ui_order", RowValueType::U16, 1, &order));
    EXPECT_FALSE(b.SetColumn("ui_order", RowValueType::U16, 1, &order));
    EXPECT_FALSE(b.SetColumn("flag", RowValueType::Tag, 2, &order));
    EXPECT_FALSE(b.SetColumn("x", RowValueType::F32, 0, kRowBuilderPos));
    EXPECT_FALSE(b.SetColumn("", RowValueType::F32, 1, kRowBuilderPos));
    EXPECT_FALSE(b.SetColumn(nullptr, RowValueType::F32, 1, kRowBuilderPos));
    EXPECT_FALSE(b.SetColumn("y", RowValueType::F32, 1, nullptr));
    EXPECT_FALSE(b.SetColumn("z", 8u, 1, kRowBuilderPos));
    // The earlier refused attempt did not reserve the name, so flag can still be added with one
    // lane.
    EXPECT_TRUE(b.SetColumn("flag", RowValueType::Tag, 1, &order));
    EXPECT_TRUE(b.SetField("pos", ComponentFieldType::F32x3, kRowBuilderPos));
    // A field type outside the known set is refused, just like an unknown value type.
    EXPECT_FALSE(b.SetField("none", static_cast<ComponentFieldType>(9), kRowBuilderPos));
    ASSERT_EQ(b.Columns().size(), 3u);
    EXPECT_EQ(b.Columns()[2].kind, uint32_t(DODB_FLOAT));
    // The payload is packed without padding, so these floats start at odd offset 3. Reading them
    // through a float pointer would be misaligned; copy the bytes instead.
    EXPECT_EQ(b.Columns()[2].offset, 3u);  // 2 bytes of ui_order + 1 of the tag
    // 2 bytes for ui_order, 1 for the tag and 12 for three floats make 15.
    EXPECT_EQ(b.Payload().size(), 15u);
    // The total includes one lane for entity_id, which is never set explicitly: 1 + 1 + 1 + 3 = 6.
    EXPECT_EQ(b.ColumnLaneTotal(), 6u);
}

TEST_F(Rows, SpawnLandsInTheExactArchetype) {
    // Wider holds everything the builder sets plus one more column. It must not count as a match,
    // because matching is on the exact column set.
    dodbtest::MakeTable("Wider", {{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3}, {"fov", DODB_FLOAT},
                                  {"extra", DODB_INT}});
    dodb_table* exact = PosFovTable("Cam");
    RowBuilder b;
    ASSERT_TRUE(b.SetColumn("pos", RowValueType::F32, 3, kRowBuilderPos));
    ASSERT_TRUE(b.SetColumn("fov", RowValueType::F32, 1, &kRowBuilderFov));
    EXPECT_EQ(b.ColumnLaneTotal(), 5u);
    EXPECT_EQ(b.CountMatchingArchetypes(), 1u);
    // Entity 0 is not a valid id. The single row found later shows that this refused call wrote
    // nothing.
    EXPECT_EQ(b.SpawnByShape(0, nullptr, nullptr), DODB_E_INVALID);
    uint32_t table = 0, matches = 0;
    ASSERT_EQ(b.SpawnByShape(77, &table, &matches), 0);
    EXPECT_EQ(table, exact->slot);
    EXPECT_EQ(matches, 1u);
    ASSERT_EQ(exact->rows, 1u);
    float y;
    // Column 2 is the second lane of pos, so the first row must hold 2. The copy avoids assuming
    // how the column's memory is typed.
    std::memcpy(&y, exact->columns[2].data, 4);
    EXPECT_EQ(y, 2.0f);

    // pos alone is a subset of both tables and equals neither, so STRICT refuses it. The match
    // count is still written, replacing the 1 from the spawn before.
    RowBuilder other;
    ASSERT_TRUE(other.SetColumn("pos", RowValueType::F32, 3, kRowBuilderPos));
    EXPECT_EQ(other.SpawnByShape(78, &table, &matches), DODB_E_POLICY);
    EXPECT_EQ(matches, 0u);
}

TEST_F(Rows, AmbiguousShapeTakesLowerTableIdAndWarnsOnce) {
    dodb_table* first = PosFovTable("CamA");
    PosFovTable("CamB");
    RowBuilder b;
    ASSERT_TRUE(b.SetColumn("pos", RowValueType::F32, 3, kRowBuilderPos));
    ASSERT_TRUE(b.SetColumn("fov", RowValueType::F32, 1, &kRowBuilderFov));
    uint32_t table = 0, matches = 0;
    // The warning is remembered per column set for the whole process, so without this reset a
    // repeated run in the same process would find no text.
    Ecs::Detail::ResetShapeSpawnWarningsForTesting();  // an earlier repeat warned about this set already
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(b.SpawnByShape(1, &table, &matches), 0);
    // The second spawn has the same shape and must go to the same table without adding another
    // warning.
    ASSERT_EQ(b.SpawnByShape(2, &table, &matches), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(table, first->slot);
    EXPECT_EQ(matches, 2u);
    const std::string warning =
        "[ShapeSpawn] 2 archetypes carry the column set {pos,fov,} -- the store picks deterministically (declared "
        "over discovered, then lowest table id, dodb#1034) but only this project knows which it meant. Give one of "
        "them a distinguishing column, or spawn into it by name.";
    const size_t at = log.find(warning);
    EXPECT_NE(at, std::string::npos) << log;
    // Searching again from just past the first hit proves that the warning was logged once.
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
    EXPECT_EQ(first->rows, 2u);
}

TEST_F(Rows, EntityRowOperationsAcrossTables) {
    std::vector<dodb_table*> tables;
    // Seventeen tables are enough to push the row list past its built-in space; the 12 rows in a
    // later test still fit.
    for (int i = 0; i < 17; ++i)
        tables.push_back(dodbtest::MakeTable("E" + std::to_string(i), {{"entity_id", DODB_UINT64}, {"v", DODB_INT}}));
    const uint64_t zero = 0;
    auto push = [&](dodb_table* t, uint64_t entity) {
        // One pointer per column, in table order. The shared zero is 8 bytes wide, which covers
        // the smaller integer column v.
        const void* cells[2] = {&entity, &zero};
        ASSERT_GE(dodb_insert_row(t->name, std::strlen(t->name), cells), 0);
    };
    Ecs::DoDB::EntityRowList list;
    EXPECT_EQ(Ecs::DoDB::LocateEntityRows(5, list), 0u);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(Ecs::DoDB::EntityHasRows(5));
    int visits = 0;
    Ecs::DoDB::ForEachEntityRow(5, [&](const char*, uint32_t) { ++visits; });
    EXPECT_EQ(visits, 0);

    for (int i = 0; i < 9; ++i) push(tables[i], 5);
    // Room for 8 entries meets an entity with 9 rows, so the raw lookup has to enlarge the buffer
    // and still report all of them. The final size is exactly the row count, and this ordinary
    // growth must not trigger the message about an entity that keeps gaining rows.
    std::vector<dodb_entity_location> scratch(8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Ecs::DoDB::LocateEntityRowsRaw(5, scratch), 9u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("kept gaining rows"), std::string::npos);
    EXPECT_EQ(scratch.size(), 9u);

    for (int i = 9; i < 17; ++i) push(tables[i], 5);
    // Entity 5 already has the first row of E3, so entity 6 gets row 1 there.
    push(tables[3], 6);
    EXPECT_EQ(Ecs::DoDB::LocateEntityRows(5, list), 17u);
    EXPECT_TRUE(list.UsesOverflow());
    // Results come back in the order the tables were created, so index i can be compared directly
    // with tables[i].
    for (uint32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(list[i].tableId, tables[i]->slot);
        EXPECT_STREQ(list[i].tableName, tables[i]->name);
    }
    uint32_t row = 99;
    EXPECT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(6, "E3", &row));
    EXPECT_EQ(row, 1u);
    EXPECT_FALSE(Ecs::DoDB::TryFindEntityRowInTable(6, "e3", &row));  // exact case only
    EXPECT_FALSE(Ecs::DoDB::TryFindEntityRowInTable(6, nullptr, &row));
    Ecs::DoDB::ForEachEntityRow(5, [&](const char* name, uint32_t r) {
        EXPECT_EQ(r, 0u);
        EXPECT_NE(name, nullptr);
        ++visits;
    });
    // The earlier walk over an absent entity left the counter at 0, so 17 is exactly one visit per
    // row.
    EXPECT_EQ(visits, 17);
    // The return value is the number of rows removed, so deleting again gives 0. Entity 6 shared
    // E3 with a deleted row and must still be found.
    EXPECT_EQ(Ecs::DoDB::DeleteEntityRows(5), 17u);
    EXPECT_EQ(Ecs::DoDB::DeleteEntityRows(5), 0u);
    EXPECT_TRUE(Ecs::DoDB::EntityHasRows(6));
}

TEST_F(Rows, TableOperationsNeedAUsableStore) {
    // These expectations hold only while the store is not ready. If it is open, the calls would
    // reach it and answer differently.
    if (dodb_is_ready()) GTEST_SKIP() << "the store is open in this program";
    const uint64_t id = 1;
    const void* cells[1] = {&id};
    EXPECT_EQ(Ecs::DoDB::InsertRow("Anything", cells), DODB_E_INVALID);
    EXPECT_EQ(Ecs::DoDB::ReserveRows("Anything", 4), DODB_E_INVALID);
    EXPECT_EQ(Ecs::DoDB::ClearTable(nullptr), DODB_E_INVALID);
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    EXPECT_FALSE(Ecs::DoDB::ListTableColumns("Anything", columns));
}

TEST_F(Rows, LocatingAnEntityWithFewRowsAllocatesNothingOnceWarm) {
    for (int i = 0; i < 12; ++i) {
        dodb_table* t = dodbtest::MakeTable("W" + std::to_string(i), {{"entity_id", DODB_UINT64}});
        const uint64_t id = 42;
        const void* cells[1] = {&id};
        ASSERT_GE(dodb_insert_row(t->name, std::strlen(t->name), cells), 0);
    }
    Ecs::DoDB::EntityRowList list;
    // The first lookup may allocate its working memory, so it has to run before the count is
    // taken.
    ASSERT_EQ(Ecs::DoDB::LocateEntityRows(42, list), 12u);  // warms scratch and the table query
    const uint64_t before = QvTest::AllocationCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Ecs::DoDB::LocateEntityRows(42, list), 12u);
        ASSERT_TRUE(Ecs::DoDB::EntityHasRows(42));
    }
    // Two hundred lookups must leave the counter unchanged. The assertions run inside the measured
    // stretch too, so they must not allocate when they pass.
    EXPECT_EQ(QvTest::AllocationCount(), before);
    EXPECT_FALSE(list.UsesOverflow());
}

// Lookups by entity from several threads while nothing changes give the single-thread
// answers every time: the rows, the table names and the hinted single locate.
TEST_F(Rows, LookupsFromSeveralThreadsAgree) {
    constexpr int kTables = 6, kEntities = 48;
    std::vector<dodb_table*> tables;
    for (int i = 0; i < kTables; ++i)
        tables.push_back(dodbtest::MakeTable("T" + std::to_string(i), {{"entity_id", DODB_UINT64}, {"v", DODB_INT}}));
    // Entity e lives in table e % kTables; every third entity also in the next table.
    for (uint64_t e = 1; e <= kEntities; ++e) {
        const uint64_t zero = 0;
        const void* cells[2] = {&e, &zero};
        // Entity 4 goes into table 4 only, while entity 6 goes into tables 0 and 1. This mixes
        // single and double results.
        for (int k = 0; k < (e % 3 == 0 ? 2 : 1); ++k) {
            dodb_table* t = tables[(e + uint64_t(k)) % kTables];
            ASSERT_GE(dodb_insert_row(t->name, std::strlen(t->name), cells), 0);
        }
    }
    struct Expected {
        uint32_t count;
        std::string first;
        dodb_entity_location located;
    };
    // Indexed directly by entity id, so slot 0 stays unused. It is filled before the threads start
    // and only read afterwards, so it needs no lock.
    std::vector<Expected> expected(kEntities + 1);
    for (uint64_t e = 1; e <= kEntities; ++e) {
        Ecs::DoDB::EntityRowList list;
        Expected& x = expected[e];
        x.count = Ecs::DoDB::LocateEntityRows(e, list);
        ASSERT_GE(x.count, 1u);
        ASSERT_NE(list[0].tableName, nullptr);
        x.first = list[0].tableName;
        ASSERT_EQ(dodb_locate_entity(e, &x.located), 0);
    }
    // A million calls by default (a quarter of that under ThreadSanitizer, which runs
    // them some twenty times slower); QUORVANE_ECS_LOOKUP_CALLS sets another total.
#ifdef __SANITIZE_THREAD__
    constexpr uint64_t kDefaultCalls = 250000;
#else
    constexpr uint64_t kDefaultCalls = 1000000;
#endif
    const char* env = std::getenv("QUORVANE_ECS_LOOKUP_CALLS");
    // An unset or empty variable means the default. Use a multiple of 8 for another total: it is
    // split over 4 threads and each turn makes 2 calls, so 10 would give only 8 calls and fail the
    // final count.
    const uint64_t total = env && *env ? std::strtoull(env, nullptr, 10) : kDefaultCalls;
    constexpr int kThreads = 4;
    std::atomic<uint64_t> wrong{0}, made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Ecs::DoDB::EntityRowList list;
            // The threads start 7 entities apart, at 1, 8, 15 and 22, so they mostly look up
            // different entities at the same moment.
            uint64_t e = uint64_t(t) * 7;
            for (uint64_t n = 0; n < total / kThreads; n += 2) {
                e = e % kEntities + 1;
                const Expected& x = expected[e];
                const uint32_t count = Ecs::DoDB::LocateEntityRows(e, list);
                // The count is compared first, so list[0] is read only when at least one row came
                // back.
                if (count != x.count || !list[0].tableName || x.first != list[0].tableName) wrong.fetch_add(1);
                dodb_entity_location at{};
                if (dodb_locate_entity(e, &at) != 0 || at.table != x.located.table || at.row != x.located.row)
                    wrong.fetch_add(1);
                // Relaxed order is enough because the counter guards no other data, and the joins
                // below order it before the final read.
                made.fetch_add(2, std::memory_order_relaxed);
            }
        });
    // The threads use locals of this test by reference, so all must finish before the results are
    // read and those locals go away.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(made.load(), total);
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
