// Staging rules of one table stage, cell patches, dirty bit ranges and row removal by
// compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RowStageSupport.h"
#include "Ui/RowStage/UiDirtyRange.h"

using namespace Oskeldar::Quorvane::Ui;
using rowstagetest::CellAt;
using uirowstest::NewEntities;

namespace {

using RowStage = uirowstest::UiTablesTest;

const char* const kA = "a";
const char* const kB = "b";

std::vector<uint64_t> EntityColumnValues(const char* table) {
    const rowstagetest::TableHandle handle(table, std::strlen(table));
    const auto* e = static_cast<const uint64_t*>(handle.GetColumn("entity_id").data);
    std::vector<uint64_t> out;
    for (uint64_t r = 0; e && r < handle.RowCount(); ++r) out.push_back(e[r]);
    return out;
}

}  // namespace

TEST(DirtyBitsRange, SetsExactlyTheRange) {
    uint8_t bits[4] = {0, 0, 0, 0};
    DirtyBits::SetRange(bits, 5, 10);
    EXPECT_EQ(bits[0], 0xE0);
    EXPECT_EQ(bits[1], 0x7F);
    EXPECT_EQ(bits[2], 0x00);
    DirtyBits::SetRange(bits, 0, 0);
    DirtyBits::SetRange(nullptr, 0, 10);
    EXPECT_EQ(bits[0], 0xE0) << "a count of 0 sets nothing";
    DirtyBits::SetRange(bits, 3, 26);
    EXPECT_EQ(bits[0], 0xF8);
    EXPECT_EQ(bits[1], 0xFF);
    EXPECT_EQ(bits[2], 0xFF);
    EXPECT_EQ(bits[3], 0x1F);
    DirtyBits::ClearRange(bits, 4, 20);
    EXPECT_EQ(bits[0], 0x08);
    EXPECT_EQ(bits[1], 0x00);
    EXPECT_EQ(bits[2], 0x00);
    EXPECT_EQ(bits[3], 0x1F);
}

TEST(TableStageRules, TheFirstRowFixesTheLayout) {
    const uint8_t one = 1;
    const uint16_t two = 2;
    {
        UiRowStage::TableStage s("T");
        s.BeginRow(1);
        EXPECT_TRUE(s.AddCell(kA, UiRowStage::kUInt8, 1, &one));
        EXPECT_TRUE(s.AddCell(kB, UiRowStage::kUInt16, 1, &two));
        EXPECT_TRUE(s.EndRow());
        s.BeginRow(2);
        EXPECT_FALSE(s.AddCell(kB, UiRowStage::kUInt16, 1, &two)) << "another order";
        EXPECT_TRUE(s.Failed());
        EXPECT_FALSE(s.AddCell(kA, UiRowStage::kUInt8, 1, &one)) << "a failed stage refuses every cell";
        EXPECT_FALSE(s.EndRow());
    }
    struct Case {
        const char* what;
        const char* name;
        uint8_t type;
        uint32_t lanes;
        const void* value;
    };
    const Case wrong[] = {
        {"another value type", kA, UiRowStage::kUInt16, 1, &two},
        {"another lane count", kA, UiRowStage::kUInt8, 2, &two},
        {"another name", "c", UiRowStage::kUInt8, 1, &one},
        {"a null name", nullptr, UiRowStage::kUInt8, 1, &one},
        {"a null value", kA, UiRowStage::kUInt8, 1, nullptr},
    };
    for (const Case& c : wrong) {
        UiRowStage::TableStage s("T");
        s.BeginRow(1);
        ASSERT_TRUE(s.AddCell(kA, UiRowStage::kUInt8, 1, &one));
        ASSERT_TRUE(s.EndRow());
        s.BeginRow(2);
        EXPECT_FALSE(s.AddCell(c.name, c.type, c.lanes, c.value)) << c.what;
        EXPECT_TRUE(s.Failed()) << c.what;
    }
    {
        UiRowStage::TableStage s("T");
        s.BeginRow(1);
        const std::string sameText = "a";
        ASSERT_TRUE(s.AddCell(kA, UiRowStage::kUInt8, 1, &one));
        ASSERT_TRUE(s.EndRow());
        s.BeginRow(2);
        EXPECT_TRUE(s.AddCell(sameText.c_str(), UiRowStage::kUInt8, 1, &one)) << "equal text matches";
        EXPECT_TRUE(s.EndRow());
        s.BeginRow(3);
        EXPECT_FALSE(s.EndRow()) << "a row with too few cells";
        EXPECT_TRUE(s.Failed());
    }
    {
        UiRowStage::TableStage s("T");
        s.BeginRow(1);
        EXPECT_FALSE(s.AddCell(kA, 7, 1, &one)) << "a tag type has no bytes to stage";
        UiRowStage::TableStage t("T");
        t.BeginRow(1);
        EXPECT_FALSE(t.AddCell(kA, UiRowStage::kFloat32, 5, &one)) << "at most four lanes";
        UiRowStage::TableStage u("T");
        EXPECT_FALSE(u.AddCell(kA, UiRowStage::kUInt8, 1, &one)) << "no row begun";
    }
}

TEST(TableStageRules, BuffersGrowPastTheHintAndKeepEveryRow) {
    UiRowStage::TableStage s("T", 3);
    for (uint32_t r = 0; r < 100; ++r) {
        s.BeginRow(r + 1);
        const uint32_t v = r * 3;
        const float pos[2] = {float(r), -float(r)};
        ASSERT_TRUE(s.AddCell(kA, UiRowStage::kUInt32, 1, &v));
        ASSERT_TRUE(s.AddCell(kB, UiRowStage::kFloat32, 2, pos));
        ASSERT_TRUE(s.EndRow());
    }
    ASSERT_EQ(s.Rows(), 100u);
    ASSERT_GE(s.capacity, 100u);
    ASSERT_EQ(s.columns[1].laneNames, (std::vector<std::string>{"b_0", "b_1"}));
    for (uint32_t r = 0; r < 100; ++r) {
        uint32_t v = 0;
        float pos[2] = {};
        std::memcpy(&v, s.columns[0].buffer.data() + r * 4, 4);
        std::memcpy(pos, s.columns[1].buffer.data() + r * 8, 8);
        EXPECT_EQ(v, r * 3);
        EXPECT_EQ(pos[1], -float(r));
    }
}

TEST(TableStageRules, PatchCellRefusalsAndAPatch) {
    UiRowStage::TableStage s("T");
    const uint32_t v = 5;
    for (uint64_t e = 1; e <= 2; ++e) {
        s.BeginRow(e);
        ASSERT_TRUE(s.AddCell(kA, UiRowStage::kUInt32, 1, &v));
        ASSERT_TRUE(s.EndRow());
    }
    const uint32_t patch = 77;
    const std::string sameText = "a";
    EXPECT_FALSE(s.PatchCell(2, kA, &patch, 4)) << "beyond the staged rows";
    EXPECT_FALSE(s.PatchCell(1, nullptr, &patch, 4));
    EXPECT_FALSE(s.PatchCell(1, kA, nullptr, 4));
    EXPECT_FALSE(s.PatchCell(1, "nope", &patch, 4));
    EXPECT_FALSE(s.PatchCell(1, kA, &patch, 2)) << "size other than the stride";
    EXPECT_FALSE(s.PatchCell(1, kA, &patch, 8));
    EXPECT_TRUE(s.PatchCell(1, sameText.c_str(), &patch, 4));
    uint32_t got[2] = {};
    std::memcpy(got, s.columns[0].buffer.data(), 8);
    EXPECT_EQ(got[0], 5u);
    EXPECT_EQ(got[1], 77u);
    s.BeginRow(3);
    s.AddCell(kB, UiRowStage::kUInt32, 1, &v);
    ASSERT_TRUE(s.Failed());
    EXPECT_FALSE(s.PatchCell(0, kA, &patch, 4)) << "a failed stage";
}

TEST_F(RowStage, RemoveRowsMovesTailRowsIntoTheHoles) {
    const std::vector<uint64_t> ids = NewEntities(5);
    uirowstest::AppendRows("UiVector", ids);
    auto* rw = static_cast<uint16_t*>(rowstagetest::TableHandle("UiVector", 8).ColumnForWriteData("ui_vec_rw"));
    for (uint16_t r = 0; r < 5; ++r) rw[r] = uint16_t(100 + r);
    ASSERT_TRUE(UiRowStage::RemoveRows("UiVector", {1, 3}));
    EXPECT_EQ(EntityColumnValues("UiVector"), (std::vector<uint64_t>{ids[0], ids[4], ids[2]}));
    EXPECT_EQ(CellAt("UiVector", "ui_vec_rw", 1), (std::vector<uint8_t>{104, 0}));
    uint64_t found = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kVector, ids[4], found));
    EXPECT_EQ(found, 1u) << "the row index follows the move";
    EXPECT_FALSE(UiStore::FindEntityRow(UiTables::kVector, ids[3], found));

    EXPECT_TRUE(UiRowStage::RemoveRows("UiVector", {}));
    EXPECT_FALSE(UiRowStage::RemoveRows("UiVector", {2, 1})) << "not ascending";
    EXPECT_FALSE(UiRowStage::RemoveRows("UiVector", {3})) << "beyond the rows";
    EXPECT_FALSE(UiRowStage::RemoveRows("UiNoSuchTable", {0}));
    EXPECT_EQ(EntityColumnValues("UiVector").size(), 3u) << "refusals change nothing";
    ASSERT_TRUE(UiRowStage::RemoveRows("UiVector", {0, 1, 2}));
    EXPECT_EQ(rowstagetest::TableHandle("UiVector", 8).RowCount(), 0u);
}

TEST_F(RowStage, RemoveRowsMarksTheHolesDirty) {
    const std::vector<uint64_t> ids = NewEntities(6);
    uirowstest::AppendRows("UiTextSpan", ids);
    const rowstagetest::TableHandle handle("UiTextSpan", 10);
    uint64_t rows = 0;
    uint8_t* dirty = handle.DirtyBits("ui_span_at", &rows);
    ASSERT_NE(dirty, nullptr);
    dirty[0] = 0;
    ASSERT_TRUE(UiRowStage::RemoveRows("UiTextSpan", {0, 5}));
    EXPECT_EQ(EntityColumnValues("UiTextSpan"), (std::vector<uint64_t>{ids[4], ids[1], ids[2], ids[3]}));
    EXPECT_EQ(handle.DirtyBits("ui_span_at", &rows)[0] & 0x0F, 0x01);
}
