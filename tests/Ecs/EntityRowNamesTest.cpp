// The table names the entity row operations hand out follow every catalogue change: a
// renamed table, a dropped one and one created after the first locate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRows.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint64_t kEntity = 11;

void Push(const char* table, uint64_t entity) {
    const uint64_t zero = 0;
    const void* cells[2] = {&entity, &zero};
    ASSERT_GE(dodb_insert_row(table, std::strlen(table), cells), 0);
}

dodb_table* Make(const char* name) {
    return dodbtest::MakeTable(name, {{"entity_id", DODB_UINT64}, {"v", DODB_BIGINT}});
}

std::vector<std::string> Names() {
    Ecs::DoDB::EntityRowList list;
    const uint32_t n = Ecs::DoDB::LocateEntityRows(kEntity, list);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(list[i].tableName ? list[i].tableName : "(none)");
    return out;
}

}  // namespace

TEST(EntityRowNames, FollowRenamesDropsAndNewTables) {
    dodbtest::FreshStore();
    Make("P");
    Make("Q");
    Push("P", kEntity);
    Push("Q", kEntity);
    struct Step {
        const char* what;
        std::function<int64_t()> change;
        std::vector<std::string> names;
    };
    const std::vector<Step> steps = {
        {"nothing", [] { return int64_t(0); }, {"P", "Q"}},
        {"P renamed", [] { return dodb_schema_rename_table(dodb_find_table("P", 1), "Renamed", 7); }, {"Renamed", "Q"}},
        {"R created",
         [] {
             Make("R");
             Push("R", kEntity);
             return int64_t(0);
         },
         {"Renamed", "Q", "R"}},
        {"Q dropped", [] { return dodb_table_drop("Q", 1); }, {"Renamed", "R"}},
        {"Q made again in the freed slot",
         [] {
             Make("Q2");
             Push("Q2", kEntity);
             return int64_t(0);
         },
         {"Renamed", "Q2", "R"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_GE(step.change(), 0);
        EXPECT_EQ(Names(), step.names);
        EXPECT_EQ(Names(), step.names);  // the second locate answers from what the first kept
        uint32_t row = 99;
        EXPECT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(kEntity, step.names.back().c_str(), &row));
        EXPECT_EQ(row, 0u);
    }
}
