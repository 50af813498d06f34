#pragma once
// DoDB started as the engine starts it, with the UI tables of the engine's own manifest,
// for benchmarks over the UI rows; and bulk row appends with their entity ids.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"

namespace QvBench {

inline int32_t RunUiStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

// Empty when the store and its UI tables are up, else why not.
inline std::string StartUiTables() {
    using namespace Oskeldar::Quorvane;
    if (!Ecs::DoDB::EnsureRuntime()) return "DoDB did not start";
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunUiStatement});
    if (!ApplyManifestAtBoot(1, 0x01).applied) return "the engine manifest was refused";
    return {};
}

// StartUiTables, with the reason printed when the store is not up.
inline bool UiTablesReady() {
    const std::string why = StartUiTables();
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    return why.empty();
}

// A writable view of a UI table's column, DIRTY columns included; null (and said) when missing.
template <typename T>
T* UiColumn(const char* table, const char* column) {
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle h = Oskeldar::Quorvane::Ecs::DoDB::TableHandle::FromName(table);
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    if (!p) std::fprintf(stderr, "%s has no column %s\n", table, column);
    return p;
}

inline void AppendRows(const char* table, const std::vector<uint64_t>& entities) {
    const uint64_t length = std::strlen(table);
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle handle(table, length);
    const uint64_t first = handle.RowCount();
    dodb_table_grow(table, length, entities.size());
    dodb_table_commit_rows(table, length, entities.size());
    auto* ids = static_cast<uint64_t*>(handle.ColumnForWriteData("entity_id"));
    for (size_t i = 0; ids && i < entities.size(); ++i) ids[first + i] = entities[i];
}

}  // namespace QvBench
