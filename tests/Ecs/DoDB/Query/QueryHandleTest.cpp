// Component names and query handles: registration, binding order, forbidden names,
// buffer growth and rematch on schema changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "QueryTestUtil.h"

using namespace querytest;

namespace {

class QueryHandles : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { dodb_query_destroy(h); }
    dodb_query_handle* h = dodb_query_create();
    uint32_t Require(const char* name) {
        uint32_t id = dodb_component_register(name);
        EXPECT_EQ(dodb_query_require(h, id), 0);
        return id;
    }
};

TEST(ComponentNames, RegistryInternsAndRefuses) {
    const uint32_t a = dodb_component_register("pos_0");
    EXPECT_NE(a, 0u);
    EXPECT_EQ(dodb_component_register("pos_0"), a);
    EXPECT_EQ(dodb_component_find("pos_0"), a);
    EXPECT_STREQ(dodb_component_name(a), "pos_0");
    EXPECT_EQ(dodb_component_find("POS_0"), 0u);
    EXPECT_EQ(dodb_component_register(std::string(64, 'n').c_str()), 0u);
    EXPECT_NE(dodb_component_register(std::string(63, 'n').c_str()), 0u);
    EXPECT_EQ(dodb_component_register(""), 0u);
    EXPECT_EQ(dodb_component_register(nullptr), 0u);
    EXPECT_EQ(dodb_component_name(0), nullptr);
    EXPECT_EQ(dodb_component_name(100000), nullptr);
}

TEST(ComponentNames, FullRegistryRefusesThe257thName) {
    // in a child process: the registry lives for the process and is never emptied
    EXPECT_EXIT(
        {
            uint32_t last = 0;
            for (int i = 0; last != 0 || i == 0; ++i) {
                last = dodb_component_register(("full_" + std::to_string(i)).c_str());
                if (last == 0) break;
            }
            const bool ok = last == 0 && dodb_component_find("full_0") != 0 &&
                            dodb_component_name(DODB_MAX_COMPONENTS) != nullptr &&
                            dodb_component_name(DODB_MAX_COMPONENTS + 1) == nullptr;
            // _exit: the child's answer is its code alone; exit handlers (and the leak check
            // of state it inherited from the parent's fixture) do not run.
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(QueryHandles, RequireDeduplicatesAndCapsAt32) {
    const uint32_t id = dodb_component_register("dup");
    EXPECT_EQ(dodb_query_require(h, id), 0);
    EXPECT_EQ(dodb_query_require(h, id), 0);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(dodb_query_require(h, dodb_component_register(("r" + std::to_string(i)).c_str())), 0);
    EXPECT_EQ(dodb_query_require(h, dodb_component_register("r32")), DODB_E_INVALID);
    EXPECT_EQ(dodb_query_require(h, 0), DODB_E_INVALID);
    EXPECT_EQ(dodb_query_require(nullptr, id), DODB_E_INVALID);
    EXPECT_EQ(dodb_query_forbid(nullptr, id), DODB_E_INVALID);
}

TEST_F(QueryHandles, LanesBindInRequiredOrderAndForbiddenNamesExclude) {
    dodb_table* three = Table("Three", {Id(), Vec("pos", 3)});
    Table("Four", {Id(), Vec("pos", 4)});
    Require("pos_2");
    Require("pos_0");
    Require("pos_1");
    dodb_query_match_record out[8];
    uint32_t count = 0;
    ASSERT_EQ(dodb_query_match(h, out, 8, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].table, three->slot);
    EXPECT_EQ(out[0].data[0], three->columns[3].data);
    EXPECT_EQ(out[0].data[1], three->columns[1].data);
    EXPECT_EQ(out[0].data[2], three->columns[2].data);
    ASSERT_EQ(dodb_query_forbid(h, dodb_component_register("pos_3")), 0);
    ASSERT_EQ(dodb_query_match(h, out, 8, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0].table, three->slot);
}

TEST_F(QueryHandles, FamilyNamesMatchLanesOnly) {
    dodb_table* t = Table("F", {Id(), {"fov_0", DODB_FLOAT}, {"position", DODB_FLOAT}, {"pos_x", DODB_FLOAT}});
    EXPECT_EQ(dodb_table_find_column_family(t, "fov", 3), 1);
    EXPECT_EQ(dodb_table_find_column_family(t, "pos", 3), -1);
    EXPECT_EQ(dodb_table_find_column_family(t, "position", 8), 2);
    EXPECT_EQ(dodb_table_find_column_family(t, "POSITION", 8), -1);
    Require("fov");
    dodb_query_match_record out[2];
    uint32_t count = 0;
    ASSERT_EQ(dodb_query_match(h, out, 2, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].data[0], t->columns[1].data);
    ASSERT_EQ(dodb_query_forbid(h, dodb_component_register("fov_0")), 0);
    ASSERT_EQ(dodb_query_match(h, out, 2, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(QueryHandles, BufferDoublesAndSmallOutputReportsTotal) {
    Require("pos");
    for (int i = 0; i < 40; ++i) Table("P" + std::to_string(i), {Id(), Vec("pos", 2)});
    dodb_query_match_record out[8];
    uint32_t count = 0;
    ASSERT_EQ(dodb_query_match(h, out, 8, &count), 0);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(dodb_query_buffer_capacity(h), 64u);
    for (int i = 40; i < 65; ++i) Table("P" + std::to_string(i), {Id(), Vec("pos", 2)});
    ASSERT_EQ(dodb_query_match(h, out, 8, &count), 0);
    EXPECT_EQ(count, 65u);
    EXPECT_EQ(dodb_query_buffer_capacity(h), 128u);
    EXPECT_EQ(dodb_query_match(h, nullptr, 8, &count), DODB_E_INVALID);
}

TEST_F(QueryHandles, NewTablesJoinAndRowGrowthOnlyRefreshes) {
    Require("vel");
    dodb_query_match_record out[4];
    uint32_t count = 0;
    ASSERT_EQ(dodb_query_match(h, out, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    dodb_table* t = Table("V", {Id(), Vec("vel", 2)});
    ASSERT_EQ(dodb_query_match(h, out, 4, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].rows, 0u);
    const uint64_t version = dodb_catalog();
    for (uint64_t e = 1; e <= 3000; ++e) PushEntity(t, e);  // grows storage past 1024 rows
    ASSERT_EQ(dodb_query_match(h, out, 4, &count), 0);
    EXPECT_EQ(dodb_catalog(), version);
    EXPECT_EQ(out[0].rows, 3000u);
    EXPECT_EQ(out[0].data[0], t->columns[1].data);
    // no required ids: every table without the forbidden names
    dodb_query_handle* any = dodb_query_create();
    ASSERT_EQ(dodb_query_forbid(any, dodb_component_register("vel")), 0);
    Table("Plain", {{"x", DODB_INT}});
    ASSERT_EQ(dodb_query_match(any, out, 4, &count), 0);
    EXPECT_EQ(count, 1u);
    dodb_query_destroy(any);
    // an unavailable bound column fails the match with no records
    t->columns[1].codec = 1;
    Table("Bump", {{"y", DODB_INT}});
    EXPECT_EQ(dodb_query_match(h, out, 4, &count), DODB_E_COMPRESSED);
    EXPECT_EQ(count, 0u);
    t->columns[1].codec = 0;
}

}  // namespace
