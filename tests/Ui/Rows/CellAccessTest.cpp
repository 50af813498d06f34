// Single cells of UI rows: reads, plain writes, writes that mark only changed rows dirty,
// dirty marks without a write, and the refusals (widths, DIRTY columns, missing names).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UiTablesFixture.h"
#include "Ui/Rows/UiStore.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

using CellAccess = uirowstest::UiTablesTest;

std::vector<uint8_t> DirtyBytes(const char* table, const char* column) {
    uint64_t rows = 0;
    const uint8_t* bits = TableHandle::FromName(table).DirtyBits(column, &rows);
    if (!bits) return {};
    return std::vector<uint8_t>(bits, bits + (rows + 7) / 8);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(CellAccess, ReadAndWriteRoundTripWithExactWidths) {
    const std::vector<uint64_t> ids = NewEntities(3);
    AppendRows("UiImage", ids);
    const uint16_t width = 640;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_w", &width, 2));
    uint16_t back = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[1], "ui_img_w", &back, 2));
    EXPECT_EQ(back, 640);
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[0], "ui_img_w", &back, 2));
    EXPECT_EQ(back, 0) << "the neighbouring row is untouched";

    struct Refusal {
        const char* what;
        UiTableName table;
        uint64_t entity;
        const char* column;
        uint32_t width;
    };
    const Refusal refusals[] = {
        {"width one byte short", UiTables::kImage, ids[1], "ui_img_w", 1},
        {"width one byte long", UiTables::kImage, ids[1], "ui_img_w", 3},
        {"missing column", UiTables::kImage, ids[1], "ui_img_nope", 2},
        {"null column", UiTables::kImage, ids[1], nullptr, 2},
        {"null table", UiTableName(), ids[1], "ui_img_w", 2},
        {"entity 0", UiTables::kImage, 0, "ui_img_w", 2},
        {"entity without a row", UiTables::kBox, ids[1], "ui_order", 2},
    };
    const uint32_t other = 0x12345678;
    for (const Refusal& r : refusals) {
        uint32_t sink = 0xAAAAAAAA;
        EXPECT_FALSE(UiStore::ReadCell(r.table, r.entity, r.column, &sink, r.width)) << r.what;
        EXPECT_EQ(sink, 0xAAAAAAAAu) << r.what;
        EXPECT_FALSE(UiStore::WriteCell(r.table, r.entity, r.column, &other, r.width)) << r.what;
        EXPECT_FALSE(UiStore::WriteCellIfChanged(r.table, r.entity, r.column, &other, r.width)) << r.what;
    }
    EXPECT_FALSE(UiStore::ReadCell(UiTables::kImage, ids[1], "ui_img_w", nullptr, 2));
    EXPECT_FALSE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_w", nullptr, 2));
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[1], "ui_img_w", &back, 2));
    EXPECT_EQ(back, 640) << "no refused write touched the cell";
}

TEST_F(CellAccess, WriteIfChangedMarksExactlyTheRowsBit) {
    const std::vector<uint64_t> ids = NewEntities(20);
    AppendRows("UiImage", ids);
    const std::vector<uint8_t> clean = DirtyBytes("UiImage", "ui_img_fit");
    ASSERT_GE(clean.size(), 3u) << "ui_img_fit declares DIRTY";
    std::vector<uint8_t> expected = clean;

    uint8_t fit = 0;  // equal to the stored byte: no write, no mark
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kImage, ids[13], "ui_img_fit", &fit, 1));
    EXPECT_EQ(DirtyBytes("UiImage", "ui_img_fit"), expected);

    fit = 3;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kImage, ids[13], "ui_img_fit", &fit, 1));
    expected[13 / 8] |= uint8_t(1u << (13 % 8));
    EXPECT_EQ(DirtyBytes("UiImage", "ui_img_fit"), expected);
    uint8_t back = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[13], "ui_img_fit", &back, 1));
    EXPECT_EQ(back, 3);

    const uint16_t wide = 9;  // one byte too many
    EXPECT_FALSE(UiStore::WriteCellIfChanged(UiTables::kImage, ids[5], "ui_img_fit", &wide, 2));
    EXPECT_EQ(DirtyBytes("UiImage", "ui_img_fit"), expected);
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[5], "ui_img_fit", &back, 1));
    EXPECT_EQ(back, 0);

    ASSERT_TRUE(UiStore::MarkCellDirty(UiTables::kImage, ids[2], "ui_img_fit"));
    expected[0] |= 1u << 2;
    EXPECT_EQ(DirtyBytes("UiImage", "ui_img_fit"), expected);
    EXPECT_FALSE(UiStore::MarkCellDirty(UiTables::kImage, ids[2], "ui_img_nope"));
    EXPECT_FALSE(UiStore::MarkCellDirty(UiTables::kImage, ids[2], nullptr));
    EXPECT_FALSE(UiStore::MarkCellDirty(UiTables::kImage, 0, "ui_img_fit"));
}

TEST_F(CellAccess, MarkCellDirtyOnAColumnWithoutDirtyBitsChangesNothing) {
    const std::vector<uint64_t> ids = NewEntities(4);
    AppendRows("UiImage", ids);
    const uint16_t h = 77;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[3], "ui_img_h", &h, 2));
    EXPECT_TRUE(DirtyBytes("UiImage", "ui_img_h").empty());
    const std::vector<uint8_t> fitBits = DirtyBytes("UiImage", "ui_img_fit");
    EXPECT_TRUE(UiStore::MarkCellDirty(UiTables::kImage, ids[3], "ui_img_h"));
    EXPECT_TRUE(DirtyBytes("UiImage", "ui_img_h").empty());
    EXPECT_EQ(DirtyBytes("UiImage", "ui_img_fit"), fitBits);
    uint16_t back = 0;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[3], "ui_img_h", &back, 2));
    EXPECT_EQ(back, 77);
    // WriteCellIfChanged works on plain columns as well.
    const uint16_t h2 = 78;
    EXPECT_TRUE(UiStore::WriteCellIfChanged(UiTables::kImage, ids[3], "ui_img_h", &h2, 2));
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[3], "ui_img_h", &back, 2));
    EXPECT_EQ(back, 78);
}

TEST_F(CellAccess, WriteCellOnADirtyColumnIsRefusedAndReportedOnce) {
    const std::vector<uint64_t> ids = NewEntities(2);
    AppendRows("UiImage", ids);
    const uint32_t rev = 5;
    Oskeldar::Quorvane::Ecs::DoDB::Detail::ResetDirtyColumnWriteRefusalsForTesting();  // logged by an earlier test
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(UiStore::WriteCell(UiTables::kImage, ids[0], "ui_img_rev", &rev, 4));
    EXPECT_FALSE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_rev", &rev, 4));
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(out, "GetColumnForWrite('UiImage.ui_img_rev') REFUSED"), 1u) << out;
    uint32_t back = 1;
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[0], "ui_img_rev", &back, 4));
    EXPECT_EQ(back, 0u);
    EXPECT_TRUE(UiStore::WriteCellIfChanged(UiTables::kImage, ids[0], "ui_img_rev", &rev, 4));
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[0], "ui_img_rev", &back, 4));
    EXPECT_EQ(back, 5u);
}

TEST_F(CellAccess, CellsResolveTheTableOnceAndConfirmTheColumnByText) {
    const std::vector<uint64_t> ids = NewEntities(4);
    AppendRows("UiImage", ids);
    const uint16_t width = 640, height = 480;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[2], "ui_img_w", &width, 2));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[2], "ui_img_h", &height, 2));
    const UiRowCache* record = UiRowCache::For(UiTables::kImage);
    const uint64_t resolutions = record->resolutions;
    uint16_t back = 0;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[i % 4], "ui_img_w", &back, 2));
    EXPECT_EQ(record->resolutions, resolutions) << "no name lookup while the catalogue stands";

    // One buffer naming two columns in turn: an address alone must not answer.
    char name[16];
    std::strcpy(name, "ui_img_w");
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[2], name, &back, 2));
    EXPECT_EQ(back, 640);
    std::strcpy(name, "ui_img_h");
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[2], name, &back, 2));
    EXPECT_EQ(back, 480);
    std::strcpy(name, "ui_img_nope");
    EXPECT_FALSE(UiStore::ReadCell(UiTables::kImage, ids[2], name, &back, 2));

    // Rows appended past the capacity move the cells; the next access sees the new ones.
    const std::vector<uint64_t> more = NewEntities(5000);
    AppendRows("UiImage", more);
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, more.back(), "ui_img_w", &height, 2));
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[2], "ui_img_w", &back, 2));
    EXPECT_EQ(back, 640);
    ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, more.back(), "ui_img_w", &back, 2));
    EXPECT_EQ(back, 480);
    const TableHandle handle("UiImage", 7);
    const auto* cells = static_cast<const uint16_t*>(handle.GetColumn("ui_img_w").data);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells[handle.RowCount() - 1], 480) << "the write went to the store's current cells";
}

TEST_F(CellAccess, ARowCursorReadsWhatReadCellReads) {
    const std::vector<uint64_t> ids = NewEntities(3);
    AppendRows("UiImage", ids);
    const uint16_t width = 321;
    const float ox = 12.5f;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_w", &width, 2));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_ox", &ox, 4));
    const UiStore::RowCursor row(UiTables::kImage, ids[1]);
    ASSERT_TRUE(row.Found());
    struct Case {
        const char* column;
        uint32_t width;
    };
    // Every answer, the refusals included, equals ReadCell's for the same cell.
    for (const Case& c : {Case{"ui_img_w", 2}, Case{"ui_img_ox", 4}, Case{"ui_img_w", 4}, Case{"ui_img_w", 1},
                          Case{"ui_img_nope", 2}, Case{"ui_img_rev", 4}, Case{"", 2}}) {
        uint8_t viaCursor[8] = {}, viaCell[8] = {};
        const bool a = row.Read(c.column, viaCursor, c.width);
        const bool b = UiStore::ReadCell(UiTables::kImage, ids[1], c.column, viaCell, c.width);
        EXPECT_EQ(a, b) << c.column << " " << c.width;
        EXPECT_EQ(std::memcmp(viaCursor, viaCell, sizeof viaCell), 0) << c.column;
    }
    uint8_t byte = 0;
    EXPECT_FALSE(row.Read(nullptr, &byte, 1));
    EXPECT_FALSE(row.Read("ui_img_w", nullptr, 2));
    for (const UiStore::RowCursor& none : {UiStore::RowCursor(UiTables::kImage, 0), UiStore::RowCursor(UiTables::kImage, 999999999),
                                           UiStore::RowCursor(UiTableName(), ids[1])}) {
        EXPECT_FALSE(none.Found());
        uint16_t v = 7;
        EXPECT_FALSE(none.Read("ui_img_w", &v, 2));
        EXPECT_EQ(v, 7);
    }
}

TEST_F(CellAccess, ManyBuffersNamingOneColumnEachFindIt) {
    const std::vector<uint64_t> ids = NewEntities(2);
    AppendRows("UiImage", ids);
    const uint16_t width = 77;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[0], "ui_img_w", &width, 2));
    // As one literal per source file would: distinct addresses, one text, in turn.
    std::vector<std::string> names(40, "ui_img_w");
    names.push_back("ui_img_h");
    for (int round = 0; round < 3; ++round)
        for (const std::string& n : names) {
            uint16_t back = 1;
            ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, ids[0], n.c_str(), &back, 2)) << n;
            EXPECT_EQ(back, n == "ui_img_w" ? 77 : 0) << n;
        }
}

TEST_F(CellAccess, ARowRunWritesTheRowItFoundUntilTheRowsChange) {
    const std::vector<uint64_t> ids = NewEntities(4);
    AppendRows("UiImage", {ids[0], ids[1], ids[2]});
    const uint16_t a = 11, b = 22, c = 33;
    {
        const UiStore::RowRun run(UiTables::kImage, ids[1]);
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_w", &a, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[2], "ui_img_w", &b, 2)) << "another row: searched";
        // The run's row goes and the last row moves into it; an append brings the count back.
        ASSERT_TRUE(UiStore::RemoveComponentRow(UiTables::kImage, ids[1]));
        AppendRows("UiImage", {ids[3]});
        EXPECT_FALSE(UiStore::WriteCell(UiTables::kImage, ids[1], "ui_img_w", &c, 2)) << "the row is gone";
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[3], "ui_img_w", &c, 2));
        const UiStore::RowRun inner(UiTables::kImage, ids[3]);  // one at a time: does nothing
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, ids[0], "ui_img_w", &c, 2));
    }
    {
        // The entity column rewritten in place, behind every count: the run's row is not its own any more.
        uint64_t row = 0;
        ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kImage, ids[0], row));
        const UiStore::RowRun run(UiTables::kImage, ids[0]);
        uirowstest::EntityColumn("UiImage")[row] = ids[1];
        EXPECT_FALSE(UiStore::WriteCell(UiTables::kImage, ids[0], "ui_img_w", &a, 2));
        uirowstest::EntityColumn("UiImage")[row] = ids[0];
    }
    uint16_t back = 0;
    for (const auto& [e, want] : {std::pair{ids[0], c}, std::pair{ids[2], b}, std::pair{ids[3], c}}) {
        ASSERT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_w", &back, 2));
        EXPECT_EQ(back, want);
    }
    EXPECT_FALSE(UiStore::ReadCell(UiTables::kImage, ids[1], "ui_img_w", &back, 2));
}
