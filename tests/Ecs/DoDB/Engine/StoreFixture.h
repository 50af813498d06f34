#pragma once
// A started engine runtime with an empty catalogue for each test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"

namespace enginetest {

inline void DropAll() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (dodb_table* t = cat->slots[i]) {
            std::string n(t->name, strnlen(t->name, 64));
            dodb_table_drop(n.data(), n.size());
        }
}

struct ColDef {
    std::string name;
    uint32_t kind;
    uint32_t flags = 0;
    uint32_t lanes = 0;
};

inline void Create(const std::string& name, const std::vector<ColDef>& cols) {
    std::vector<dodb_schema_column> spec;
    for (const auto& c : cols) spec.push_back({c.name.c_str(), uint32_t(c.name.size()), c.kind, c.flags, c.lanes});
    dodb_table* t = nullptr;
    ASSERT_EQ(dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), spec.data(), uint32_t(spec.size()), &t),
              0)
        << name;
}

inline void AddRows(const std::string& name, uint64_t n) {
    ASSERT_GE(dodb_table_grow(name.c_str(), name.size(), n), 0);
    ASSERT_GE(dodb_table_commit_rows(name.c_str(), name.size(), n), 0);
}

class EngineStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::EnsureRuntime());
        DropAll();
    }
    void TearDown() override {
        DropAll();
        dodb_cpu_force_level(-1);
    }
};

}  // namespace enginetest
