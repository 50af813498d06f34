// Binding the layout's columns in a store made by the engine manifest's boot step.
#include <gtest/gtest.h>

#include <cstring>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;
namespace D = Oskeldar::Quorvane::DoDB;

namespace {

using LayoutTables = uirowstest::UiTablesTest;

uint64_t Generations(const UiLayoutTables& t, uint64_t out[UiLayoutTable::kCount]) {
    for (uint32_t k = 0; k < UiLayoutTable::kCount; ++k) out[k] = t.blocks[k].generation;
    return t.generation;
}

int64_t RenameTable(const char* from, const char* to) {
    return dodb_table_rename(from, std::strlen(from), to, std::strlen(to));
}

int64_t RenameColumn(const char* table, const char* from, const char* to) {
    return dodb_column_rename(table, std::strlen(table), from, std::strlen(from), to, std::strlen(to));
}

}  // namespace

TEST_F(LayoutTables, FirstBindSteadyFrameAndRowInsert) {
    UiLayoutTables t;
    UiLayout::BindTables(t);
    uint64_t g[UiLayoutTable::kCount];
    Generations(t, g);
    for (uint32_t k = 0; k < UiLayoutTable::kCount; ++k) {
        EXPECT_EQ(t.blocks[k].bound, 1) << k;
        EXPECT_NE(g[k], 0u) << k;
        for (uint32_t j = 0; j < k; ++j) EXPECT_NE(g[k], g[j]);
    }
    for (uint32_t c = 0; c < UiElementCol::kCount; ++c) EXPECT_NE(t.blocks[UiLayoutTable::kElement].cols[c], nullptr) << c;
    for (uint32_t c = 0; c < UiBoxCol::kCount; ++c) EXPECT_NE(t.blocks[UiLayoutTable::kBox].cols[c], nullptr) << c;
    for (uint32_t c = 0; c < UiTextCol::kCount; ++c) EXPECT_NE(t.blocks[UiLayoutTable::kText].cols[c], nullptr) << c;
    for (uint32_t d = 0; d < UiElementDirty::kCount; ++d) EXPECT_NE(t.element_dirty[d], nullptr) << d;

    // A steady frame looks nothing up by name and keeps every generation.
    const uint64_t lookups = t.name_lookups;
    UiLayout::BindTables(t);
    UiLayout::BindTables(t);
    EXPECT_EQ(t.name_lookups, lookups);
    uint64_t g2[UiLayoutTable::kCount];
    Generations(t, g2);
    for (uint32_t k = 0; k < UiLayoutTable::kCount; ++k) EXPECT_EQ(g2[k], g[k]) << k;

    // New UiElement rows rebind that table alone, with its row count.
    uirowstest::AppendRows("UiElement", uirowstest::NewEntities(3));
    UiLayout::BindTables(t);
    uint64_t g3[UiLayoutTable::kCount];
    Generations(t, g3);
    EXPECT_NE(g3[UiLayoutTable::kElement], g[UiLayoutTable::kElement]);
    for (uint32_t k = 1; k < UiLayoutTable::kCount; ++k) EXPECT_EQ(g3[k], g[k]) << k;
    EXPECT_EQ(t.blocks[UiLayoutTable::kElement].rows, 3u);
    EXPECT_GT(t.name_lookups, lookups);

    // ui_scx and ui_scy come through the dirty path: the bound cells are the tracked ones,
    // and the watched bitmaps are the store's live ones.
    uint8_t* dirty = nullptr;
    const TableHandle h("UiElement", 9);
    EXPECT_EQ(h.GetColumnForWriteDirty("ui_scx", &dirty).data, t.blocks[UiLayoutTable::kElement].cols[UiElementCol::kScx]);
    EXPECT_NE(dirty, nullptr);
    EXPECT_EQ(t.element_dirty[UiElementDirty::kScx], D::DirtyBits("UiElement", "ui_scx"));
    EXPECT_EQ(h.ColumnForWriteData("ui_scy"), nullptr) << "a plain write view of a tracked column is refused";
    EXPECT_NE(t.blocks[UiLayoutTable::kElement].cols[UiElementCol::kScy], nullptr);
}

TEST_F(LayoutTables, MissingTableAndMissingColumn) {
    ASSERT_EQ(RenameTable("UiBox", "UiBoxAway"), 0);
    ASSERT_EQ(RenameColumn("UiCanvas", "ui_ch", "ui_ch_away"), 0);
    uirowstest::AppendRows("UiCanvas", uirowstest::NewEntities(2));
    UiLayoutTables t;
    UiLayout::BindTables(t);
    const UiLayoutTableBlock& box = t.blocks[UiLayoutTable::kBox];
    EXPECT_EQ(box.bound, 0);
    EXPECT_EQ(box.rows, 0u);
    for (void* c : box.cols) EXPECT_EQ(c, nullptr);
    const UiLayoutTableBlock& canvas = t.blocks[UiLayoutTable::kCanvas];
    EXPECT_EQ(canvas.bound, 1);
    EXPECT_NE(canvas.cols[UiCanvasCol::kCw], nullptr);
    EXPECT_EQ(canvas.cols[UiCanvasCol::kCh], nullptr);
    EXPECT_EQ(canvas.rows, 0u) << "no row count without ui_ch";
    EXPECT_EQ(t.blocks[UiLayoutTable::kElement].bound, 1);
    EXPECT_EQ(t.blocks[UiLayoutTable::kText].bound, 1);
    // An unbound table is retried, with a new generation each time.
    const uint64_t gb = box.generation;
    UiLayout::BindTables(t);
    EXPECT_NE(t.blocks[UiLayoutTable::kBox].generation, gb);

    // The catalogue change that brings them back binds them.
    ASSERT_EQ(RenameTable("UiBoxAway", "UiBox"), 0);
    ASSERT_EQ(RenameColumn("UiCanvas", "ui_ch_away", "ui_ch"), 0);
    UiLayout::BindTables(t);
    EXPECT_EQ(t.blocks[UiLayoutTable::kBox].bound, 1);
    EXPECT_NE(t.blocks[UiLayoutTable::kBox].cols[UiBoxCol::kBflags], nullptr);
    EXPECT_EQ(t.blocks[UiLayoutTable::kCanvas].rows, 2u);
}

TEST_F(LayoutTables, TextColumnsOnTheirOwn) {
    uirowstest::AppendRows("UiText", uirowstest::NewEntities(4));
    const TableHandle h("UiText", 6);
    uint64_t epoch = 0;
    const UiTextColumns c = UiText::BindColumns(h, &epoch);
    EXPECT_EQ(c.rows, 4u);
    EXPECT_FALSE(h.LayoutChanged(epoch));
    EXPECT_EQ(c.cols[UiTextCol::kEntityId], h.ColumnData("entity_id"));
    EXPECT_EQ(c.cols[UiTextCol::kTmh], h.ColumnForWriteData("ui_tmh"));
    const UiTextColumns none = UiText::BindColumns(TableHandle("NoSuchTable", 11), &epoch);
    EXPECT_EQ(none.rows, 0u);
    EXPECT_EQ(none.cols[0], nullptr);
    EXPECT_EQ(epoch, 0u);
}
