#pragma once
// DoDB started the way the engine starts it (private write-ahead log under the temporary
// directory, removed at exit), with the UI tables of the engine's own manifest created
// through the manifest boot step of a UI-only boot; every test starts with empty tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityIds.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/TestSupport.h"

namespace uirowstest {

inline const std::vector<std::string>& UiTableNames() {
    static const std::vector<std::string> names = {"UiCanvas", "UiElement",   "UiBox",    "UiFlex",     "UiImage",
                                                   "UiModel",  "UiPaint",     "UiText",   "UiTextInput", "UiVector",
                                                   "UiViewport", "UiTextSpan", "UiInline"};
    return names;
}

// The manifest's tables made through the store's SQL entry, as the host does.
inline int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    if (rc >= 0) return 0;
    return rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

// The engine log goes to the working directory: keep it out of the source and build trees.
inline ::testing::Environment* const kScratchWorkingDirectory =
    ::testing::AddGlobalTestEnvironment(new EcsTest::ScratchWorkingDirectory());

class UiTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::EnsureRuntime()) << "DoDB did not start";
        static bool applied = false;
        if (!applied) {
            Oskeldar::Quorvane::InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
            const auto result = Oskeldar::Quorvane::ApplyManifestAtBoot(1, 0x01);
            ASSERT_TRUE(result.applied) << "the engine manifest was refused";
            ASSERT_EQ(result.counts.failed, 0u) << "some manifest tables were not created";
            applied = true;
        }
        for (const std::string& name : UiTableNames())
            ASSERT_TRUE(Oskeldar::Quorvane::Ecs::DoDB::TableHandle(name.c_str(), name.size()).Found())
                << "no table " << name << " after the manifest boot step";
    }
    void SetUp() override {
        for (const std::string& name : UiTableNames()) ASSERT_GE(dodb_table_clear(name.c_str(), name.size()), 0) << name;
    }
};

// Appends `entities.size()` rows and writes their entity ids; returns the first new row.
inline uint64_t AppendRows(const char* table, const std::vector<uint64_t>& entities) {
    const uint64_t length = std::strlen(table);
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle handle(table, length);
    const uint64_t first = handle.RowCount();
    EXPECT_GE(dodb_table_grow(table, length, entities.size()), 0);
    // A bulk fill writes every cell of its rows: grown rows still hold the bytes of rows an
    // earlier test cleared, so the fixed-width cells start at zero here.
    std::vector<dodb_column_descriptor> columns(64);
    const int64_t count = dodb_table_describe(table, length, columns.data(), columns.size());
    EXPECT_GE(count, 0) << table;
    for (int64_t c = 0; c < count; ++c) {
        const dodb_column_descriptor& d = columns[size_t(c)];
        if (d.kind == DODB_VARCHAR || d.kind == DODB_BLOB || d.width == 0) continue;
        void* data = nullptr;
        dodb_rows_epoch re{};
        if (dodb_column_get(table, length, d.name, std::strlen(d.name), &data, &re) >= 0 && data)
            std::memset(static_cast<uint8_t*>(data) + first * d.width, 0, entities.size() * d.width);
    }
    EXPECT_GE(dodb_table_commit_rows(table, length, entities.size()), 0);
    auto* ids = static_cast<uint64_t*>(handle.ColumnForWriteData("entity_id"));
    EXPECT_NE(ids, nullptr);
    if (ids)
        for (size_t i = 0; i < entities.size(); ++i) ids[first + i] = entities[i];
    return first;
}

inline uint64_t* EntityColumn(const char* table) {
    const Oskeldar::Quorvane::Ecs::DoDB::TableHandle handle(table, std::strlen(table));
    return static_cast<uint64_t*>(handle.ColumnForWriteData("entity_id"));
}

inline std::vector<uint64_t> NewEntities(size_t n) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Oskeldar::Quorvane::AllocateEntityId1());
    return out;
}

}  // namespace uirowstest
