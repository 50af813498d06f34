// ArchetypeQuery: slot binding, optional and forbidden slots, the inert-query texts,
// tables that appear after the build, and allocation-free fetches.
#include "Ecs/DoDB/Query/ArchetypeQuery.h"

#include <gtest/gtest.h>

#include "Ecs/TestSupport.h"
#include "QueryTestUtil.h"

using namespace querytest;
using namespace Oskeldar::Quorvane::Ecs::DoDB;

namespace {

// Builds queries over small tables declared per test and compares what Fetch returns with the
// tables themselves: slot numbers, names, row counts and raw column pointers. Builds that must
// fail are judged by stderr, where BuildCaptured collects the text and Inert spells out the line
// to look for. The variable here exists for its initialiser: the environment has to be registered
// before the tests run, and gtest takes ownership of the pointer.
const auto* g_scratchCwd = ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

class Archetype : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
};

std::string Inert(const std::string& reason, const std::string& name) {
    return "[DoDB] ArchetypeQuery could not be built: " + reason + " ('" + name +
           "'). The query is INERT -- every Fetch returns nothing and the systems built on it stop acting, silently. "
           "See quorvane#325.";
}

// Builds the query with stderr captured; the captured text.
std::string BuildCaptured(const std::vector<QuerySlot>& slots, ArchetypeQuery& out) {
    ::testing::internal::CaptureStderr();
    // Construction happens inside the capture because the constructor itself logs the reason;
    // built earlier, its text would be missing from the result.
    out = ArchetypeQuery(slots.data(), uint32_t(slots.size()));
    return ::testing::internal::GetCapturedStderr();
}

// Wide fails on its fourth lane, since an exact slot of 3 also excludes pos_3, and Editor fails on
// the forbidden column, so Plain alone is left.
TEST_F(Archetype, ExactArityAndForbiddenSlots) {
    dodb_table* plain = Table("Plain", {Id(), Vec("pos", 3)});
    Table("Wide", {Id(), Vec("pos", 4)});
    Table("Editor", {Id(), Vec("pos", 3), {"editor_camera", DODB_UINT8}});
    ArchetypeQuery q{Exact("pos", 3), Forbid("editor_camera")};
    ASSERT_TRUE(q.Built());
    const auto& batches = q.Fetch();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].tableId, plain->slot);
    EXPECT_STREQ(batches[0].tableName, "Plain");
    // Column(slot, lane) counts lanes within the slot: lane i of pos is table column 1 + i, as
    // column 0 holds the entity id.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(batches[0].Column(0, i), plain->columns[1 + i].data);
    EXPECT_EQ(batches[0].Column(1), nullptr);  // forbidden slots bind nothing
    float* lanes[3];
    EXPECT_TRUE(batches[0].Float3Column(0, lanes));
    EXPECT_EQ(static_cast<void*>(lanes[2]), plain->columns[3].data);
}

TEST_F(Archetype, OptionalSlotsBindWherePresentAndNullElsewhere) {
    dodb_table* with = Table("With", {Id(), Vec("pos", 3), {"bsx", DODB_FLOAT}});
    dodb_table* without = Table("Without", {Id(), Vec("pos", 3)});
    for (uint64_t e = 1; e <= 3; ++e) PushEntity(with, e);
    ArchetypeQuery q{Exact("pos", 3), Optional("bsx", 1)};
    ASSERT_TRUE(q.Built());
    const auto& batches = q.Fetch();
    // Without has no rows and no bsx, yet it gets a batch: neither an empty table nor an unbound
    // optional slot drops a match.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].tableId, with->slot);
    EXPECT_EQ(batches[0].rows, 3u);
    EXPECT_EQ(batches[0].Column(1), with->columns[4].data);
    EXPECT_EQ(batches[1].tableId, without->slot);
    EXPECT_EQ(batches[1].Column(1), nullptr);
    EXPECT_NE(batches[1].Column(0, 2), nullptr);
}

TEST_F(Archetype, BuildFailuresLogTheirReasonAndLeaveTheQueryInert) {
    struct Case {
        std::vector<QuerySlot> slots;
        std::string expected;
    };
    // A two-lane slot needs suffixed names, and 62 characters plus "_0" make 64, one over the
    // limit. The 63-character name fits by itself with one lane, but a suffixed name to exclude
    // does not.
    static const std::string base62(62, 'b');
    static const std::string base63(63, 'c');
    // Slots are taken in order, and the wording follows the later one: with vel first, vel_2 is
    // already excluded when the second slot requires it, so the text opens with "required";
    // swapped, it opens with "excluded".
    const std::vector<Case> cases = {
        {{Optional("bsx", 1), Forbid("editor_camera")}, Inert("the component set has no REQUIRED data slot", "")},
        {{Exact("vel", 2), Exact("vel_2", 1)},
         Inert("the component set is contradictory -- this is required by one slot and excluded by another (check "
               "the exact-arity rule: a Vec2 slot forbids vel_2_2)",
               "vel_2")},
        {{Exact("vel_2", 1), Exact("vel", 2)},
         Inert("the component set is contradictory -- this is excluded by one slot and required by another (check "
               "the exact-arity rule: a Vec2 slot forbids vel_2_2)",
               "vel_2")},
        {{Exact(base62.c_str(), 2)},
         Inert("the sub-column name does not fit DoDB's 63-char column-name field", base62)},
        {{Exact(base63.c_str(), 1)},
         Inert("the exact-arity exclusion name does not fit DoDB's 63-char column-name field", base63)},
        {{Exact("pos", 3), QuerySlot{"", 1, 0, 0, 0, 0, {}}}, Inert("a slot has an empty name", "")},
        {{QuerySlot{nullptr, 1, 0, 0, 0, 0, {}}}, Inert("a slot has an empty name", "(null)")},
        {{Exact("pos", 3), Forbid("bsx"), Optional("bsx", 1)},
         Inert("an optional slot requires a component the required set excludes, so it could never bind", "bsx")},
    };
    for (const Case& c : cases) {
        ArchetypeQuery q;
        const std::string log = BuildCaptured(c.slots, q);
        EXPECT_FALSE(q.Built());
        EXPECT_NE(log.find(c.expected + "\n"), std::string::npos) << "expected: " << c.expected << "\nlog: " << log;
        // The second search starts one past the first hit, so a build that logs two failures is
        // caught. Without a first hit npos + 1 wraps to 0 and this line passes, so it needs the
        // check above.
        EXPECT_EQ(log.find("could not be built", log.find("could not be built") + 1), std::string::npos);
    }
}

TEST_F(Archetype, TheThirtyThirdRequiredLaneIsRefused) {
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) names.push_back("lane_col_" + std::to_string(i));
    std::vector<QuerySlot> slots;
    // Pointers are taken after names has stopped growing; a reallocation would move the strings
    // and could leave earlier c_str() results dangling.
    for (const std::string& n : names) slots.push_back(QuerySlot{n.c_str(), 1, 0, 0, 0, 0, {}});
    ::testing::internal::CaptureStderr();
    ArchetypeQuery q(slots.data(), uint32_t(slots.size()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(q.Built());
    EXPECT_NE(log.find(Inert("the handle refused the component (over 32 required)", "lane_col_32")),
              std::string::npos)
        << log;
    // The same array cut to 32 slots builds, which places the limit at 32 inclusive.
    ArchetypeQuery ok(slots.data(), 32);
    EXPECT_TRUE(ok.Built());
}

TEST_F(Archetype, InertFetchLogsEveryCallAndReturnsNothing) {
    Table("T", {Id(), Vec("pos", 3)});
    ArchetypeQuery q;
    // A lone optional slot gives no required one, so this build fails. T does have pos, so the
    // empty result below cannot be blamed on a lack of tables.
    BuildCaptured({Optional("pos", 3)}, q);
    const std::string line =
        "[DoDB] Fetch() on an ArchetypeQuery that failed to build. It returns nothing, every frame, so whatever "
        "system owns it is doing nothing at all. The reason was logged when the query was constructed -- look for "
        "the earlier '[DoDB] ArchetypeQuery could not be built' line. See quorvane#325.\n";
    // A fresh capture per round makes each Fetch log for itself; a once-only message would fail in
    // round two.
    for (int i = 0; i < 3; ++i) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(q.Fetch().empty());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    ArchetypeQuery unbuilt;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(unbuilt.Fetch().empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(line), std::string::npos);
}

TEST_F(Archetype, TablesCreatedAfterTheBuildJoinTheNextFetch) {
    ArchetypeQuery q{Exact("vel", 2)};
    ASSERT_TRUE(q.Built());
    EXPECT_TRUE(q.Fetch().empty());
    dodb_table* t = Table("Late", {Id(), Vec("vel", 2)});
    const auto& batches = q.Fetch();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].tableId, t->slot);
    EXPECT_STREQ(batches[0].tableName, "Late");
    // a move leaves the source unbuilt and inert
    ArchetypeQuery moved = std::move(q);
    EXPECT_TRUE(moved.Built());
    EXPECT_FALSE(q.Built());
    EXPECT_EQ(moved.Fetch().size(), 1u);
}

TEST_F(Archetype, SteadyStateFetchAllocatesNothing) {
    std::vector<dodb_table*> tables;
    for (int i = 0; i < 50; ++i) {
        std::vector<dodbtest::Col> cols = {Id(), Vec("pos", 3), Vec("vel", 2), {"mass", DODB_FLOAT}};
        // Odd-numbered tables get bsx, so the optional slot is bound in 25 tables and null in the
        // other 25.
        if (i % 2) cols.push_back({"bsx", DODB_FLOAT});
        tables.push_back(Table("Body" + std::to_string(i), cols));
        PushEntity(tables.back(), uint64_t(i + 1));
    }
    ArchetypeQuery q{Exact("pos", 3), Exact("vel", 2), Exact("mass", 1), Optional("bsx", 1)};
    ASSERT_TRUE(q.Built());
    ASSERT_EQ(q.Fetch().size(), 50u);  // warms the buffers
    // Read after the first Fetch, because the growth of its buffers would otherwise be counted.
    const uint64_t before = AllocationCount();
    uint64_t rows = 0;
    for (int frame = 0; frame < 100; ++frame)
        for (const QueryBatch& b : q.Fetch()) rows += b.rows;
    EXPECT_EQ(AllocationCount(), before);
    // One row per table: 100 frames over 50 tables give 5000.
    EXPECT_EQ(rows, 100u * 50u);
    // a row insertion that reallocates storage is picked up by the next Fetch
    for (uint64_t e = 0; e < 2000; ++e) PushEntity(tables[0], 100 + e);
    const auto& batches = q.Fetch();
    EXPECT_EQ(batches[0].rows, 2001u);
    // The expected pointer is read after the inserts, so a batch that still held an old storage
    // address would differ.
    EXPECT_EQ(batches[0].Column(0, 0), tables[0]->columns[1].data);
}

TEST_F(Archetype, RequireWritableDirtyWithoutTableNameLogsOnce) {
    Detail::ResetDirtyWithoutNameReportForTesting();  // an earlier repeat logged it already
    ::testing::internal::CaptureStderr();
    // Starts nonzero so that the reset to 0 is visible.
    uint64_t rows = 7;
    EXPECT_EQ(ArchetypeQuery::RequireWritableDirty("", "pos_0", &rows), nullptr);
    EXPECT_EQ(rows, 0u);
    // A second nameless call, this time with null pointers, has to stay silent; the search for a
    // second tag below checks that.
    EXPECT_EQ(ArchetypeQuery::RequireWritableDirty(nullptr, nullptr, &rows), nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[#1147] a query match asked to WRITE `pos_0` has no resolved table name"), std::string::npos);
    EXPECT_EQ(log.find("[#1147]", log.find("[#1147]") + 1), std::string::npos);
    Table("Clean", {Id(), {"hp", DODB_INT}});
    EXPECT_EQ(ArchetypeQuery::RequireWritableDirty("Clean", "hp", &rows), nullptr);
    EXPECT_EQ(ArchetypeQuery::RequireWritableDirty("Clean", "missing", &rows), nullptr);
}

}  // namespace
