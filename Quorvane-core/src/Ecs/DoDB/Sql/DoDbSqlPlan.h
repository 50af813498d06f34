#pragma once
// The statement plan record: what kind of work a parsed statement is, its table and size,
// its first aggregate and the grouping strategy that GROUP BY will use.
#include <cstdint>

#include "Ecs/DoDB/Sql/DoDbSql.h"

extern "C" {

enum dodb_plan_kind : uint8_t {
    DODB_PLAN_SCAN = 1, DODB_PLAN_AGGREGATE = 2, DODB_PLAN_GROUPED = 3, DODB_PLAN_CHANGE = 4,
    DODB_PLAN_SCHEMA = 5, DODB_PLAN_JOIN = 6,
};
enum dodb_group_strategy : uint8_t { DODB_GROUP_DENSE = 1, DODB_GROUP_HASHED = 2 };

struct dodb_plan_record {
    uint8_t kind;
    uint8_t groupStrategy;
    uint8_t aggregate;        // keyword number of the first aggregate
    uint8_t groupColumn;
    uint8_t groupColumnKind;
    uint8_t hasWhere;
    uint8_t order;            // 0 when a scan has ORDER BY, else 0xFF
    uint8_t largeTable;       // more than 100,000 rows
    dodb_table* table;
    uint64_t rows;
    const SqlNode* statement;
    uint32_t limit;           // 0xFFFFFFFF for none
    uint32_t rowWidth;
    uint64_t tableBytes;
    uint64_t expectedGroups;
    uint64_t reserved;        // pads the record to its 64 bytes
};
static_assert(sizeof(dodb_plan_record) == 64, "plan records are 64 bytes");

constexpr uint64_t kDoDbLargeTableRows = 100000;
constexpr int64_t kDoDbDenseGroupRange = 4096;

dodb_plan_record* dodb_plan_classify(const SqlNode* statement, dodb_plan_record* plan);
uint8_t dodb_plan_group_strategy(dodb_plan_record* plan, int64_t smallest, int64_t largest, uint64_t rows);
uint64_t dodb_plan_measure(dodb_plan_record* plan);

}  // extern "C"
