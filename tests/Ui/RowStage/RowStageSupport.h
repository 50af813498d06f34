#pragma once
// Whole rows staged from a table's own column list (lanes named x_0, x_1, ... staged as
// one vector cell), deterministic cell bytes per entity and column, and byte snapshots of
// the thirteen UI tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Ui/RowStage/UiRowStage.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

namespace rowstagetest {

using Oskeldar::Quorvane::Ecs::DoDB::TableColumnInfo;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;
using Oskeldar::Quorvane::Ui::UiRowStage;

struct CellLayout {
    std::string name;  // base name; the address is what rows pass
    uint8_t type = 0;
    uint32_t lanes = 1;
    uint32_t size = 0;  // bytes of one lane
};

inline uint8_t TypeForWidth(uint32_t width) {
    switch (width) {
        case 1: return UiRowStage::kUInt8;
        case 2: return UiRowStage::kUInt16;
        case 4: return UiRowStage::kUInt32;
        default: return UiRowStage::kUInt64;
    }
}

// The staged layout of a table, kept for the process so the name pointers stay put.
inline const std::vector<CellLayout>& LayoutOf(const std::string& table) {
    static std::map<std::string, std::vector<CellLayout>> layouts;
    auto it = layouts.find(table);
    if (it != layouts.end()) return it->second;
    std::vector<TableColumnInfo> columns;
    EXPECT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::ListTableColumns(table.c_str(), columns)) << table;
    std::vector<CellLayout> out;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i].name;
        if (name == "entity_id") continue;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "_0") == 0 && columns[i].width == 4) {
            const std::string base = name.substr(0, name.size() - 2);
            uint32_t lanes = 1;
            while (i + lanes < columns.size() && columns[i + lanes].name == base + "_" + std::to_string(lanes)) ++lanes;
            if (lanes > 1) {
                out.push_back({base, UiRowStage::kFloat32, lanes, 4});
                i += lanes - 1;
                continue;
            }
        }
        out.push_back({name, TypeForWidth(columns[i].width), 1, columns[i].width});
    }
    return layouts.emplace(table, std::move(out)).first->second;
}

inline std::vector<uint8_t> CellBytes(uint64_t entity, const std::string& name, uint32_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint64_t h = entity * 0x9E3779B97F4A7C15ull;
    for (char c : name) h = (h ^ uint8_t(c)) * 0x100000001B3ull;
    for (uint32_t j = 0; j < bytes; ++j) v[j] = uint8_t(h >> ((j % 8) * 8)) ^ uint8_t(j * 37);
    return v;
}

inline void StageRow(UiRowStage::TableStage& stage, uint64_t entity) {
    stage.BeginRow(entity);
    for (const CellLayout& c : LayoutOf(stage.table)) {
        const std::vector<uint8_t> bytes = CellBytes(entity, c.name, c.lanes * c.size);
        stage.AddCell(c.name.c_str(), c.type, c.lanes, bytes.data());
    }
    EXPECT_TRUE(stage.EndRow());
}

// The expected bytes of one table column for an entity staged by StageRow.
inline std::vector<uint8_t> ExpectedCell(const std::string& table, uint64_t entity, const std::string& column) {
    for (const CellLayout& c : LayoutOf(table)) {
        if (c.lanes == 1 && c.name == column) return CellBytes(entity, c.name, c.size);
        for (uint32_t l = 0; c.lanes > 1 && l < c.lanes; ++l)
            if (c.name + "_" + std::to_string(l) == column) {
                const std::vector<uint8_t> all = CellBytes(entity, c.name, c.lanes * c.size);
                return std::vector<uint8_t>(all.begin() + l * c.size, all.begin() + (l + 1) * c.size);
            }
    }
    ADD_FAILURE() << "no staged cell for " << table << "." << column;
    return {};
}

inline std::vector<uint8_t> CellAt(const std::string& table, const std::string& column, uint64_t row) {
    const TableHandle handle(table.c_str(), table.size());
    const auto view = handle.GetColumn(column.c_str());
    if (!view.data || row >= view.rows) return {};
    const auto* p = static_cast<const uint8_t*>(view.data) + row * view.width;
    return std::vector<uint8_t>(p, p + view.width);
}

// Every cell and dirty bit of the live rows of the thirteen tables, and the row counts.
inline std::map<std::string, std::vector<uint8_t>> Snapshot() {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const std::string& table : uirowstest::UiTableNames()) {
        const TableHandle handle(table.c_str(), table.size());
        const uint64_t rows = handle.RowCount();
        std::vector<TableColumnInfo> columns;
        Oskeldar::Quorvane::Ecs::DoDB::ListTableColumns(table.c_str(), columns);
        std::vector<uint8_t>& bytes = out[table];
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(rows >> (i * 8)));
        for (const TableColumnInfo& c : columns) {
            const auto view = handle.GetColumn(c.name.c_str());
            const auto* p = static_cast<const uint8_t*>(view.data);
            if (p) bytes.insert(bytes.end(), p, p + rows * view.width);
            uint64_t dirtyRows = 0;
            const uint8_t* dirty = handle.DirtyBits(c.name.c_str(), &dirtyRows);
            for (uint64_t r = 0; dirty && r < rows; ++r) bytes.push_back((dirty[r / 8] >> (r % 8)) & 1);
        }
    }
    return out;
}

}  // namespace rowstagetest
