#pragma once
// Cells of spawned UI rows read back by entity, a sink that records every column write,
// and the cell bytes of a whole table in row order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Rows/UiStore.h"

namespace noderowstest {

using Oskeldar::Quorvane::Ecs::DoDB::TableColumnInfo;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;

// The cell of the entity's row as an unsigned number of the column's width; the test
// fails when the entity has no row or the column is missing.
inline uint64_t CellOf(const char* table, uint64_t entity, const char* column) {
    const TableHandle handle(table, std::strlen(table));
    const auto ids = handle.GetColumn("entity_id");
    const auto view = handle.GetColumn(column);
    if (!ids.data || !view.data) {
        ADD_FAILURE() << "no column " << table << "." << column;
        return ~0ull;
    }
    for (uint64_t r = ids.rows; r-- > 0;)
        if (static_cast<const uint64_t*>(ids.data)[r] == entity) {
            uint64_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t*>(view.data) + r * view.width, view.width);
            return v;
        }
    ADD_FAILURE() << "no row for entity " << entity << " in " << table;
    return ~0ull;
}

inline float FloatOf(const char* table, uint64_t entity, const char* column) {
    const uint32_t bits = uint32_t(CellOf(table, entity, column));
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline int64_t Int16Of(const char* table, uint64_t entity, const char* column) {
    return int16_t(uint16_t(CellOf(table, entity, column)));
}

inline bool DirtyBitOf(const char* table, uint64_t entity, const char* column) {
    uint64_t row = 0;
    const TableHandle handle(table, std::strlen(table));
    const auto ids = handle.GetColumn("entity_id");
    bool found = false;
    for (uint64_t r = 0; ids.data && r < ids.rows; ++r)
        if (static_cast<const uint64_t*>(ids.data)[r] == entity) {
            row = r;
            found = true;
        }
    if (!found) return false;
    uint64_t dirtyRows = 0;
    const uint8_t* dirty = handle.DirtyBits(column, &dirtyRows);
    return dirty && row < dirtyRows && ((dirty[row / 8] >> (row % 8)) & 1);
}

// Every cell byte of the table's live rows, column after column.
inline std::vector<uint8_t> TableCells(const char* table) {
    const TableHandle handle(table, std::strlen(table));
    std::vector<TableColumnInfo> columns;
    Oskeldar::Quorvane::Ecs::DoDB::ListTableColumns(table, columns);
    std::vector<uint8_t> out;
    const uint64_t rows = handle.RowCount();
    for (const TableColumnInfo& c : columns) {
        const auto view = handle.GetColumn(c.name.c_str());
        const auto* p = static_cast<const uint8_t*>(view.data);
        if (p) out.insert(out.end(), p, p + rows * view.width);
    }
    return out;
}

inline uint64_t RowsOf(const char* table) { return TableHandle(table, std::strlen(table)).RowCount(); }

struct ColumnWrite {
    std::string name;
    uint8_t type = 0;
    uint32_t lanes = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const ColumnWrite&) const = default;
};

inline uint32_t LaneBytes(uint8_t type) {
    static const uint32_t sizes[8] = {4, 2, 2, 1, 2, 4, 8, 0};
    return type < 8 ? sizes[type] : 0;
}

// Records every write; refuses the writes whose positions are listed.
struct RecordingSink {
    std::vector<ColumnWrite> writes;
    std::vector<size_t> refuse;
    bool Write(const char* name, uint8_t type, uint32_t lanes, const void* values) {
        const auto* p = static_cast<const uint8_t*>(values);
        writes.push_back({name, type, lanes, std::vector<uint8_t>(p, p + lanes * LaneBytes(type))});
        for (size_t r : refuse)
            if (r == writes.size() - 1) return false;
        return true;
    }
};

// The canvases queued for layout, and those put on the scrolled list, since the last call.
inline std::vector<uint64_t> TakeDirty() {
    std::vector<uint64_t> out;
    Oskeldar::Quorvane::Ui::UiDirtyCanvases::Take(out);
    return out;
}

inline std::vector<uint64_t> TakeScrolled() {
    std::vector<uint64_t> out;
    Oskeldar::Quorvane::Ui::UiDirtyCanvases::TakeScrolled(out);
    return out;
}

// The authored-write notices since the last clear.
inline std::vector<uint64_t>& Notices() {
    static std::vector<uint64_t> notices;
    return notices;
}
inline void RecordNotice(uint64_t entity) { Notices().push_back(entity); }

// Clears every dirty bit of the table's columns.
inline void ClearDirtyBits(const std::string& table) {
    const TableHandle handle(table.c_str(), table.size());
    std::vector<TableColumnInfo> columns;
    Oskeldar::Quorvane::Ecs::DoDB::ListTableColumns(table.c_str(), columns);
    for (const TableColumnInfo& c : columns) {
        uint64_t rows = 0;
        if (uint8_t* bits = handle.DirtyBits(c.name.c_str(), &rows)) std::memset(bits, 0, (rows + 7) / 8);
    }
}

// Records each write, then hands it to a real sink.
template <class Inner>
struct TeeSink {
    Inner& inner;
    RecordingSink record;
    bool Write(const char* name, uint8_t type, uint32_t lanes, const void* values) {
        record.Write(name, type, lanes, values);
        return inner.Write(name, type, lanes, values);
    }
};

}  // namespace noderowstest
