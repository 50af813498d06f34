// Border records gathered from the UiBox table of a store booted with the engine manifest.
#include <gtest/gtest.h>

#include <cstring>

#include "Ui/LayoutTables/Borders.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;

namespace {

using Borders = uirowstest::UiTablesTest;

void SetU16(const char* column, uint64_t row, uint16_t v) {
    auto* p = static_cast<uint16_t*>(TableHandle("UiBox", 5).ColumnForWriteData(column));
    ASSERT_NE(p, nullptr) << column;
    p[row] = v;
}

void SetU32(const char* column, uint64_t row, uint32_t v) {
    auto* p = static_cast<uint32_t*>(TableHandle("UiBox", 5).ColumnForWriteData(column));
    ASSERT_NE(p, nullptr) << column;
    p[row] = v;
}

}  // namespace

TEST_F(Borders, GatherSortedVisibleBorders) {
    std::vector<UiBorderRecord> records(3);  // refilled, not appended to
    EXPECT_EQ(UiBorders::Gather(records).count, 0u) << "no rows";
    EXPECT_TRUE(records.empty());

    // Ids written in descending order so that the sort shows.
    const std::vector<uint64_t> ids = {900, 700, 500, 300};
    const uint64_t first = uirowstest::AppendRows("UiBox", ids);
    // 900: a 2 px opaque left side. 700: every side transparent. 500: width 0 with a colour.
    // 300: a 1.5 px top side of alpha 1 and a 1 px right side of alpha 0.
    SetU16("ui_bdl", first, 128);
    SetU32("ui_bcl", first, 0xFF112233u);
    for (const char* w : {"ui_bdl", "ui_bdt", "ui_bdr", "ui_bdb"}) SetU16(w, first + 1, 64);
    for (const char* c : {"ui_bcl", "ui_bct", "ui_bcr", "ui_bcb"}) SetU32(c, first + 1, 0x00FFFFFFu);
    SetU32("ui_bct", first + 2, 0xFF000000u);
    SetU16("ui_bdt", first + 3, 96);
    SetU32("ui_bct", first + 3, 0x01000000u);
    SetU16("ui_bdr", first + 3, 64);

    const UiBorderList list = UiBorders::Gather(records);
    ASSERT_EQ(list.count, 2u);
    ASSERT_EQ(list.first, records.data());
    EXPECT_EQ(records[0].entity, 300u);
    EXPECT_FLOAT_EQ(records[0].width[1], 1.5f);
    EXPECT_FLOAT_EQ(records[0].width[2], 1.0f);
    EXPECT_EQ(records[0].colour[1], 0x01000000u);
    EXPECT_EQ(records[1].entity, 900u);
    EXPECT_FLOAT_EQ(records[1].width[0], 2.0f);
    EXPECT_EQ(records[1].colour[0], 0xFF112233u);
}

TEST_F(Borders, MissingTableOrColumnGivesNoRecords) {
    uirowstest::AppendRows("UiBox", {42});
    SetU16("ui_bdl", 0, 64);
    SetU32("ui_bcl", 0, 0xFF000000u);
    std::vector<UiBorderRecord> records;
    ASSERT_EQ(UiBorders::Gather(records).count, 1u);
    ASSERT_EQ(dodb_column_rename("UiBox", 5, "ui_bcb", 6, "ui_bcb_away", 11), 0);
    EXPECT_EQ(UiBorders::Gather(records).count, 0u);
    EXPECT_TRUE(records.empty());
    ASSERT_EQ(dodb_column_rename("UiBox", 5, "ui_bcb_away", 11, "ui_bcb", 6), 0);
    ASSERT_EQ(dodb_table_rename("UiBox", 5, "UiBoxAway", 9), 0);
    EXPECT_EQ(UiBorders::Gather(records).count, 0u);
    ASSERT_EQ(dodb_table_rename("UiBoxAway", 9, "UiBox", 5), 0);
    EXPECT_EQ(UiBorders::Gather(records).count, 1u);
}
