#pragma once
// DoDB started in process as the engine starts it, with the store's SQL entry behind the
// table executor and every statement recorded; each test starts with an empty catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/TestSupport.h"

namespace scenerowstest {

inline ::testing::Environment* const kScratchWorkingDirectory =
    ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

inline std::vector<std::string>& Statements() {
    static std::vector<std::string> list;
    return list;
}

// The host's statement runner: an existing table answers -9 ("already present").
inline int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    Statements().emplace_back(sql);
    return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
}

inline void DropAllTables() {
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (dodb_table* t = cat->slots[i]) {
            std::string n(t->name, strnlen(t->name, 64));
            dodb_table_drop(n.data(), n.size());
        }
}

inline uint64_t Rows(const std::string& table) {
    return Oskeldar::Quorvane::Ecs::DoDB::TableHandle(table.c_str(), table.size()).RowCount();
}

inline void AddRows(const std::string& table, uint64_t n) {
    ASSERT_GE(dodb_table_grow(table.c_str(), table.size(), n), 0) << table;
    ASSERT_GE(dodb_table_commit_rows(table.c_str(), table.size(), n), 0) << table;
}

// Appends a row for the entity whose other `columns - 1` cells are zero.
inline void Insert(const char* table, uint64_t entity, uint32_t columns) {
    static const uint8_t zeros[64] = {};
    std::vector<const void*> cells(columns, zeros);
    cells[0] = &entity;
    ASSERT_GE(Oskeldar::Quorvane::Ecs::DoDB::InsertRow(table, cells.data()), 0) << table;
}

// An empty catalogue with the recording executor installed, and its undoing.
inline void StartStore() {
    ASSERT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
    DropAllTables();
    Oskeldar::Quorvane::DeferredTables::Clear();
    Oskeldar::Quorvane::InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
    Statements().clear();
}
inline void StopStore() {
    Oskeldar::Quorvane::InstallTableSqlExecutor({});
    Oskeldar::Quorvane::DeferredTables::Clear();
    DropAllTables();
}

// True when the entity has a row in the table.
inline bool Owns(uint64_t entity, const char* table) {
    uint32_t row = 0;
    return Oskeldar::Quorvane::Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row);
}

// The entity's cell of the column in the table (a failed expectation and T{} when absent).
template <typename T>
T CellOf(const char* table, const char* column, uint64_t entity) {
    uint32_t row = 0;
    EXPECT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::TryFindEntityRowInTable(entity, table, &row)) << table;
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    EXPECT_GE(dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch), 0) << column;
    return data ? static_cast<T*>(data)[row] : T{};
}

// A manifest from its text in the manifest grammar; the text must read without complaint.
inline Oskeldar::Quorvane::EngineManifest ManifestFromText(const std::string& text) {
    using Oskeldar::Quorvane::EngineManifest;
    std::vector<std::string> diagnostics;
    EngineManifest m = EngineManifest::BuildDocument(EngineManifest::ParseText(text, diagnostics), diagnostics);
    EXPECT_TRUE(diagnostics.empty()) << diagnostics.front();
    return m;
}

#ifdef QV_REPO_MANIFEST
// The engine's own manifest read and its tables created; the manifest for the caller.
inline Oskeldar::Quorvane::EngineManifest ApplyEngineManifest() {
    using namespace Oskeldar::Quorvane;
    EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    EXPECT_GT(manifest.archetypes.size(), 4u) << "the engine manifest did not load";
    EXPECT_EQ(DeferredTables::ApplyManifest(manifest, {}).failed, 0u);
    return manifest;
}
#endif

class SceneRows : public ::testing::Test {
protected:
    void SetUp() override { StartStore(); }
    void TearDown() override { StopStore(); }
};

}  // namespace scenerowstest
