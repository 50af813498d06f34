#pragma once
// Helpers of the query-layer tests: a clean store with the Strict policy, shape columns,
// an entity_id row appender and an allocation counter fed by the program's operator new.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Support/AllocationCounter.h"

namespace querytest {

using QvTest::AllocationCount;

inline void Fresh() {
    dodbtest::FreshStore();
    dodb_set_composition_policy(DODB_POLICY_STRICT);
    dodb_set_discovery_log_path(nullptr, 0);
    dodb_set_statement_runner(nullptr);
}

inline dodb_table* Table(const std::string& name, const std::vector<dodbtest::Col>& cols) {
    return dodbtest::MakeTable(name, cols);
}

inline dodbtest::Col Id(uint32_t kind = DODB_UINT64) { return {"entity_id", kind}; }
inline dodbtest::Col Vec(const std::string& name, uint32_t lanes, uint32_t kind = DODB_FLOAT) {
    return {name, kind, 0, lanes};
}

// Appends a row whose entity_id (column 0) is `entity` and every other cell zero.
inline void PushEntity(dodb_table* t, uint64_t entity) {
    static const uint8_t zeros[64] = {};
    std::vector<const void*> cells(t->columnCount, zeros);
    int32_t narrow = int32_t(uint32_t(entity));
    cells[0] = t->columns[0].kind == DODB_INT ? static_cast<const void*>(&narrow) : &entity;
    ASSERT_GE(dodb_insert_row(t->name, strnlen(t->name, 64), cells.data()), 0);
}

inline uint64_t IdAt(const dodb_table* t, uint64_t row) {
    uint64_t v;
    std::memcpy(&v, t->columns[0].data + row * 8, 8);
    return v;
}

}  // namespace querytest
