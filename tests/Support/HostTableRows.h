// Rows written straight into the engine's DoDB tables by host-level tests: typed writable
// cells, zeroed appended rows with fresh entity ids, and a plain camera table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"

namespace QvTest {

template <typename T>
T* WritableCells(const char* table, const char* column) {
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle h(table, std::strlen(table));
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    return p;
}

// Appends zeroed rows and writes their entity ids; the first new row.
inline uint64_t AppendZeroedRows(const char* table, uint64_t count) {
    const uint64_t length = std::strlen(table);
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle h(table, length);
    const uint64_t first = h.RowCount();
    EXPECT_GE(dodb_table_grow(table, length, count), 0) << table;
    std::vector<dodb_column_descriptor> columns(64);
    const int64_t n = dodb_table_describe(table, length, columns.data(), columns.size());
    for (int64_t c = 0; c < n; ++c) {
        const dodb_column_descriptor& d = columns[size_t(c)];
        if (d.kind == DODB_VARCHAR || d.kind == DODB_BLOB || d.width == 0) continue;
        void* data = nullptr;
        dodb_rows_epoch re{};
        if (dodb_column_get(table, length, d.name, std::strlen(d.name), &data, &re) >= 0 && data)
            std::memset(static_cast<uint8_t*>(data) + first * d.width, 0, count * d.width);
    }
    EXPECT_GE(dodb_table_commit_rows(table, length, count), 0) << table;
    auto* ids = WritableCells<uint64_t>(table, "entity_id");
    for (uint64_t i = 0; ids && i < count; ++i) ids[first + i] = Oskeldar::Quorvane::AllocateEntityId1();
    return first;
}

// A camera table with the columns the frame's camera pass reads.
inline bool MakeCameraTable(const char* name) {
    std::vector<std::string> names = {"entity_id", "fov", "viewport_w", "viewport_h", "near_plane", "far_plane"};
    for (int i = 0; i < 16; ++i) names.push_back("view_matrix_" + std::to_string(i));
    names.insert(names.end(), {"clear_color", "framebuffer_handle", "tags"});
    std::vector<dodb_schema_column> spec;
    for (const std::string& n : names) {
        const bool id = n == "entity_id" || n == "framebuffer_handle" || n == "tags";
        spec.push_back({n.c_str(), uint32_t(n.size()), id ? uint32_t(DODB_UINT64) : uint32_t(DODB_FLOAT), 0,
                        n == "clear_color" ? 3u : 0u});
    }
    dodb_table* t = nullptr;
    return dodb_create_table_expanded(name, uint32_t(std::strlen(name)), spec.data(), uint32_t(spec.size()), &t) == 0;
}

}  // namespace QvTest
