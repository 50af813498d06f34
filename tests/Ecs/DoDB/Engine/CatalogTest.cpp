// Catalogue listing, column descriptions and the per-thread column type cache.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "Ecs/DoDB/Engine/Catalog.h"
#include "StoreFixture.h"

namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using namespace enginetest;

using Catalog = EngineStore;

TEST_F(Catalog, EmptyCatalogueListsNothing) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(DoDB::ListTables().empty());
    EXPECT_TRUE(DoDB::ListTableRows().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Catalog, ListingMatchesTheStore) {
    Create("Alpha", {{"pos", DODB_FLOAT, 0, 3}, {"name", DODB_VARCHAR}});
    Create("Beta", {{"flag", DODB_BOOL}});
    Create("Gamma", {{"id", DODB_BIGINT}, {"when", DODB_DOUBLE}});
    AddRows("Alpha", 70000);
    AddRows("Gamma", 3);
    std::vector<DoDB::ListedTable> tables = DoDB::ListTables();
    ASSERT_EQ(tables.size(), 3u);
    // Names and rows alone: the same tables in the same order, read past each one's columns.
    const std::vector<DoDB::TableRows> rows = DoDB::ListTableRows();
    ASSERT_EQ(rows.size(), tables.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, tables[i].name) << i;
        EXPECT_EQ(rows[i].rows, tables[i].rows) << i;
    }
    // slot order, and each entry equal to what the table record holds
    dodb_catalogue* cat = dodb_catalogue_get();
    size_t k = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        ASSERT_LT(k, tables.size());
        const DoDB::ListedTable& e = tables[k++];
        EXPECT_EQ(e.name, std::string(t->name));
        EXPECT_EQ(e.rows, uint32_t(t->rows));
        ASSERT_EQ(e.columns.size(), t->columnCount);
        for (uint32_t c = 0; c < t->columnCount; ++c) {
            EXPECT_EQ(e.columns[c].name, std::string(t->columns[c].name));
            EXPECT_EQ(e.columns[c].kind, uint8_t(t->columns[c].kind));
            EXPECT_EQ(e.columns[c].compositeGroup, t->columns[c].group);
            EXPECT_EQ(e.columns[c].compositeLanes, t->columns[c].group ? t->columns[c].lanes : 0u);
        }
    }
    EXPECT_EQ(tables[0].rows, 70000u);
    EXPECT_EQ(tables[2].rows, 3u);
    EXPECT_NE(tables[0].columns[0].compositeGroup, 0u);
    EXPECT_EQ(tables[0].columns[0].compositeLanes, 3u);
    EXPECT_EQ(tables[0].columns[3].compositeGroup, 0u);
}

TEST_F(Catalog, LargeDumpGrowsTheBufferAndRemembersTheSize) {
    // 24 tables of 64 long-named columns need about 100 KB of dump
    std::vector<ColDef> cols;
    for (int c = 0; c < 64; ++c) {
        std::string n = "column_with_a_rather_long_name_to_fill_the_dump_quickly_" + std::to_string(c);
        n.resize(63, 'x');
        cols.push_back({n, DODB_INT});
    }
    for (int t = 0; t < 24; ++t) Create("Wide" + std::to_string(t), cols);
    DoDB::Detail::SetLastGoodDumpSize(65536);
    std::vector<DoDB::ListedTable> tables = DoDB::ListTables();
    ASSERT_EQ(tables.size(), 24u);
    for (const auto& t : tables) {
        ASSERT_EQ(t.columns.size(), 64u);
        EXPECT_EQ(t.columns[63].name, cols[63].name);
    }
    EXPECT_EQ(DoDB::Detail::LastGoodDumpSize(), 131072u);
    std::vector<DoDB::ListedTable> raw;
    EXPECT_TRUE(DoDB::ListTablesRaw(raw));
    EXPECT_EQ(raw.size(), 24u);
    // The names-and-rows listing grows the buffer alike and steps over every long column.
    DoDB::Detail::SetLastGoodDumpSize(65536);
    const std::vector<DoDB::TableRows> rows = DoDB::ListTableRows();
    ASSERT_EQ(rows.size(), 24u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, tables[i].name) << i;
    EXPECT_EQ(DoDB::Detail::LastGoodDumpSize(), 131072u);
    DoDB::Detail::SetLastGoodDumpSize(65536);
}

// The names-and-rows listing after each kind of change, listed twice each time (the second
// read may reuse the first's names): rows added, a table renamed, dropped and made, in the
// store's own order with its own rows.
TEST_F(Catalog, TheRowsListingFollowsEveryChangeOfTheStore) {
    Create("Alpha", {{"x", DODB_FLOAT}});
    Create("Beta", {{"flag", DODB_BOOL}});
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"rows added", [] { AddRows("Alpha", 5); }},
        {"more rows", [] { AddRows("Beta", 3000); }},
        {"renamed", [] { ASSERT_EQ(dodb_table_rename("Beta", 4, "Gamma", 5), 0); }},
        {"dropped", [] { ASSERT_EQ(dodb_table_drop("Alpha", 5), 0); }},
        {"made", [] { Create("Delta", {{"id", DODB_BIGINT}}); }},
        {"rows of the new one", [] { AddRows("Delta", 7); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.change());
        std::vector<DoDB::TableRows> store;
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t s = 0; s < kDoDbMaxTables; ++s)
            if (const dodb_table* t = cat->slots[s]) store.push_back({std::string(t->name), uint32_t(t->rows)});
        for (int read = 0; read < 2; ++read) {
            const std::vector<DoDB::TableRows> listed = DoDB::ListTableRows();
            ASSERT_EQ(listed.size(), store.size()) << read;
            for (size_t i = 0; i < store.size(); ++i) {
                EXPECT_EQ(listed[i].name, store[i].name) << read << " " << i;
                EXPECT_EQ(listed[i].rows, store[i].rows) << read << " " << i;
            }
        }
    }
    // Read on another thread: the same listing.
    std::vector<DoDB::TableRows> there;
    std::thread([&] { there = DoDB::ListTableRows(); }).join();
    const std::vector<DoDB::TableRows> here = DoDB::ListTableRows();
    ASSERT_EQ(there.size(), here.size());
    for (size_t i = 0; i < here.size(); ++i) EXPECT_EQ(there[i].name + std::to_string(there[i].rows), here[i].name + std::to_string(here[i].rows));
}

TEST_F(Catalog, DescribeColumnsGivesKindsAndWidths) {
    Create("Desc", {{"a", DODB_INT8}, {"b", DODB_DOUBLE}, {"c", DODB_BOOL}, {"d", DODB_FLOAT16}});
    std::vector<DoDB::ColumnTypeEntry> cols;
    ASSERT_TRUE(DoDB::DescribeColumns("desc", 4, cols));
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0].name, "a");
    EXPECT_EQ(cols[0].width, 1u);
    EXPECT_EQ(cols[1].kind, uint32_t(DODB_DOUBLE));
    EXPECT_EQ(cols[1].width, 8u);
    EXPECT_EQ(cols[2].width, 0u) << "bit-packed BOOL";
    EXPECT_EQ(cols[3].width, 2u);
    EXPECT_FALSE(DoDB::DescribeColumns("nope", 4, cols));
}

TEST_F(Catalog, TypeCacheFlushesOnCatalogueChangeAndKeysExactBytes) {
    Create("Cached", {{"x", DODB_FLOAT}});
    auto& cache = DoDB::ColumnTypeCache::ForThread();
    const auto* first = DoDB::ColumnTypeCache::FindTable("Cached", 6);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->size(), 1u);
    uint64_t misses = cache.Misses(), gen = cache.Generation();
    EXPECT_EQ(DoDB::ColumnTypeCache::FindTable("Cached", 6), first);
    EXPECT_EQ(cache.Misses(), misses);
    EXPECT_NE(DoDB::ColumnTypeCache::FindTable("cached", 6), nullptr);
    EXPECT_EQ(cache.Misses(), misses + 1) << "Cached and cached are two entries";
    EXPECT_EQ(cache.Generation(), gen);

    // the table comes back with one more column: the next lookup describes it again
    ASSERT_EQ(dodb_table_drop("Cached", 6), 0);
    Create("Cached", {{"x", DODB_FLOAT}, {"y", DODB_BIGINT}});
    const auto* again = DoDB::ColumnTypeCache::FindTable("Cached", 6);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ((*again)[1].width, 8u);
    EXPECT_GT(cache.Generation(), gen);
    EXPECT_EQ(DoDB::ColumnTypeCache::FindTable("Missing", 7), nullptr);

    // another thread has its own cache
    uint64_t otherLookups = 0;
    std::thread([&] {
        DoDB::ColumnTypeCache::FindTable("Cached", 6);
        otherLookups = DoDB::ColumnTypeCache::ForThread().Lookups();
    }).join();
    EXPECT_EQ(otherLookups, 1u);
}

TEST_F(Catalog, ColumnLookupInCachedList) {
    std::vector<DoDB::ColumnTypeEntry> cols = {{"pos_0", 8, 4}, {"Pos", 3, 8}, {"vel_1", 8, 4}, {"vel_0", 15, 2}};
    struct Case {
        const char* name;
        int index;  // -1 none
    } cases[] = {{"pos", 1}, {"POS", 1}, {"pos_0", 0}, {"vel", 3}, {"VEL", 3}, {"vel_", -1}, {"ve", -1}, {"x", -1}};
    for (const Case& c : cases) {
        const DoDB::ColumnTypeEntry* e = DoDB::FindColumnType(cols, c.name, std::strlen(c.name));
        if (c.index < 0) EXPECT_EQ(e, nullptr) << c.name;
        else EXPECT_EQ(e, &cols[size_t(c.index)]) << c.name;
    }
}

TEST(FieldTypes, KindToFieldType) {
    const int expected[18] = {5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 0, 12, 13, 14, -1, 11, -1, 26};
    for (uint32_t k = 0; k < 40; ++k) {
        uint32_t out = 999;
        bool ok = DoDB::FieldTypeForKind(k, out);
        int want = k < 18 ? expected[k] : -1;
        EXPECT_EQ(ok, want >= 0) << k;
        if (want >= 0) {
            EXPECT_EQ(out, uint32_t(want)) << k;
        }
    }
}
