#pragma once
// Helpers of the schema, index and index-name tests: table creation from specifications,
// typed cell access and a byte image of a table that refused calls must leave unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbSchema.h"
#include "Ecs/DoDB/DoDbRows.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"
#include "DoDbTestUtil.h"

namespace schematest {

struct Spec {
    const char* name;
    uint32_t kind;
    uint32_t flags = 0;
    bool hasRange = false;
    int64_t lo = 0, hi = 0;
};

inline dodb_column_spec ToSpec(const Spec& s) {
    dodb_column_spec c{};
    c.name = s.name;
    c.kind = s.kind;
    c.flags = s.flags;
    c.hasRange = s.hasRange ? 1 : 0;
    c.rangeMin = s.lo;
    c.rangeMax = s.hi;
    return c;
}

inline int64_t Create(const std::string& name, const std::vector<Spec>& specs) {
    std::vector<dodb_column_spec> v;
    for (const auto& s : specs) v.push_back(ToSpec(s));
    return dodb_table_create(name.c_str(), name.size(), v.data(), uint32_t(v.size()));
}

inline dodb_table* T(const std::string& name) {
    return dodb_find_table(name.c_str(), name.size());
}

inline dodb_column& Col(const std::string& table, const std::string& column) {
    dodb_table* t = T(table);
    int64_t ci = dodb_find_column(t, column.c_str(), column.size());
    EXPECT_GE(ci, 0) << column;
    return t->columns[ci < 0 ? 0 : ci];
}

// Appends a row through the row routine (indexes kept current). Values are given as
// 64-bit integers and narrowed to each column's width; nullopt-like: present[i] false.
inline int64_t Insert(dodb_table* t, const std::vector<int64_t>& values, const std::vector<bool>& present = {}) {
    std::vector<int64_t> cells(values);
    std::vector<const void*> ptrs(t->columnCount, nullptr);
    for (uint32_t i = 0; i < t->columnCount && i < cells.size(); ++i)
        if (present.empty() || present[i]) ptrs[i] = &cells[i];  // little-endian: low bytes first
    return dodb_row_insert(t, ptrs.data(), dodb_cell_arena());
}

inline int64_t Cell(const dodb_column& c, uint64_t row) {
    switch (c.kind) {
    case DODB_INT8: return int8_t(c.data[row]);
    case DODB_UINT8: return c.data[row];
    case DODB_INT16: { int16_t v; std::memcpy(&v, c.data + row * 2, 2); return v; }
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, c.data + row * 2, 2); return v; }
    case DODB_INT: { int32_t v; std::memcpy(&v, c.data + row * 4, 4); return v; }
    case DODB_UINT32: { uint32_t v; std::memcpy(&v, c.data + row * 4, 4); return v; }
    default: { int64_t v; std::memcpy(&v, c.data + row * 8, 8); return v; }
    }
}

// Everything a refused call must not touch: the catalogue dump, the table's counters and
// each column's record fields, index pointers and cell and validity bytes of the rows.
inline std::vector<uint8_t> Image(const dodb_table* t) {
    std::vector<uint8_t> out(1 << 16);
    out.resize(dodb_catalog_dump(out.data(), out.size()));
    auto put = [&](const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    put(&t->columnCount, 4);
    put(&t->rows, 8);
    put(&t->identityColumn, 4);
    put(&t->specialColumn, 4);
    put(&t->layoutEpoch, 8);
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        const dodb_column& c = t->columns[i];
        put(c.name, 64);
        put(&c.kind, 4);
        put(&c.width, 4);
        put(&c.flags, 4);
        put(&c.hasCheck, 1);
        put(&c.checkMin, 8);
        put(&c.checkMax, 8);
        put(&c.hashIndex, 8);
        put(&c.bitmapIndex, 8);
        put(&c.data, 8);
        if (c.data && c.width) put(c.data, t->rows * c.width);
        if (c.data && !c.width) put(c.data, (t->rows + 7) / 8);
        if (c.validity) put(c.validity, (t->rows + 7) / 8);
    }
    return out;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override { dodbtest::FreshStore(); }
    void TearDown() override {
        dodb_sys_fail_allocs_after(-1);
        dodbtest::FreshStore();
    }
};

}  // namespace schematest
