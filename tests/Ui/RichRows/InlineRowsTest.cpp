#include "Ui/RichRows/UiInline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/RowBuilder.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

class InlineRows : public uirowstest::UiTablesTest {};

uint64_t NewEntity() { return uirowstest::NewEntities(1)[0]; }

template <typename T>
T Cell(uint64_t entity, const char* column) {
    T v{};
    EXPECT_TRUE(UiStore::ReadCell(UiTables::kInline, entity, column, &v, sizeof v)) << column;
    return v;
}

UiInlineDesc RoundTrip(const UiInlineDesc& d, uint64_t& entity) {
    entity = NewEntity();
    EXPECT_TRUE(UiStore::SpawnInline(entity, d));
    UiInlineDesc r;
    EXPECT_TRUE(UiStore::ReadInline(entity, r));
    return r;
}

TEST_F(InlineRows, BaselineKeywordsAndValues) {
    const struct {
        float in, out;
        int16_t cell;
    } cases[] = {{-2, -2, -32767}, {-1, -1, -32768}, {-5, -1, -32768}, {0.5f, 0.5f, 32}, {-0.001f, -1, -32768}};
    for (const auto& c : cases) {
        UiInlineDesc d;
        d.kind = 1;
        d.baseline = c.in;
        uint64_t e = 0;
        EXPECT_EQ(RoundTrip(d, e).baseline, c.out) << c.in;
        EXPECT_EQ(Cell<int16_t>(e, "ui_il_base"), c.cell) << c.in;
    }
}

TEST_F(InlineRows, LengthLineHeightAndOffsetEncodings) {
    UiInlineDesc d;
    d.marginStart = 1000;
    d.marginEnd = -0.0078125f;
    d.lineHeightMode = 2;
    d.lineHeight = 1.25f;
    d.offsetX = -40000000.f;
    d.offsetY = 40000000.f;
    uint64_t e = 0;
    UiInlineDesc r = RoundTrip(d, e);
    EXPECT_EQ(Cell<int16_t>(e, "ui_il_ms"), 32767);
    EXPECT_EQ(r.marginStart, 511.984375f);
    EXPECT_EQ(Cell<int16_t>(e, "ui_il_me"), -1);
    EXPECT_EQ(Cell<uint16_t>(e, "ui_il_lh"), 1250);
    EXPECT_EQ(r.lineHeight, 1.25f);
    EXPECT_EQ(int32_t(Cell<uint32_t>(e, "ui_il_dx")), -2147483646);
    EXPECT_EQ(int32_t(Cell<uint32_t>(e, "ui_il_dy")), 2147483647);

    d.lineHeightMode = 3;
    d.lineHeight = 20;
    r = RoundTrip(d, e);
    EXPECT_EQ(Cell<uint16_t>(e, "ui_il_lh"), 1280);
    EXPECT_EQ(r.lineHeight, 20);
    d.lineHeightMode = 1;
    d.lineHeight = 7;
    r = RoundTrip(d, e);
    EXPECT_EQ(Cell<uint16_t>(e, "ui_il_lh"), 0);
    EXPECT_EQ(r.lineHeight, 0);
    EXPECT_EQ(r.lineHeightMode, 1);

    EXPECT_EQ(UiEncode::PackPx32(NAN), 2147483647);
    EXPECT_EQ(UiEncode::PackPx16(NAN), 0);
    EXPECT_EQ(UiEncode::PackPx16(-1000), -32767);
}

TEST_F(InlineRows, OutOfRangeEnumerationsReadZero) {
    const uint64_t e = NewEntity();
    UiInlineDesc d;
    d.kind = 7;
    d.textCase = 9;
    d.face = 3;
    d.verticalAlign = 9;
    d.whiteSpace = 3;
    d.lineHeightMode = 4;
    d.lineHeight = 3;
    ASSERT_TRUE(UiStore::SpawnInline(e, d));
    EXPECT_EQ(Cell<uint8_t>(e, "ui_il_kind"), 7) << "stored as given";
    const uint16_t lh = 1000;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kInline, e, "ui_il_lh", &lh, 2));
    UiInlineDesc r;
    ASSERT_TRUE(UiStore::ReadInline(e, r));
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.textCase, 0);
    EXPECT_EQ(r.face, 0);
    EXPECT_EQ(r.verticalAlign, 0);
    EXPECT_EQ(r.whiteSpace, 0);
    EXPECT_EQ(r.lineHeightMode, 0);
    EXPECT_EQ(r.lineHeight, 0);
}

TEST_F(InlineRows, LayoutAtomicAndAnchorForms) {
    UiInlineDesc d;
    d.at = 0xFFFFFFF0u;
    d.len = 0x20;
    d.marginStart = 2;
    d.blockEnd = -3;
    d.verticalAlign = 4;
    d.verticalShift = 1.5f;
    const UiInlineRow row = UiInline::Encode(9, d);
    const UiInlineLayoutItem item = UiInline::DecodeForLayout(row);
    EXPECT_EQ(item.begin, 0xFFFFFFF0u);
    EXPECT_EQ(item.end, 0xFFFFFFFFu);
    EXPECT_EQ(item.marginStart, 2);
    EXPECT_EQ(item.blockEnd, -3);
    EXPECT_EQ(item.verticalShift, 1.5f);
    d.at = 10;
    d.len = 5;
    EXPECT_EQ(UiInline::DecodeForLayout(UiInline::Encode(9, d)).end, 15u);

    const uint32_t size[2] = {40, 30};
    d.baseline = -1;
    UiInlineAtomicBox box = UiInline::DecodeAtomicBox(UiInline::Encode(9, d), size, 24.0f);
    EXPECT_EQ(box.width, 40u);
    EXPECT_EQ(box.height, 30u);
    EXPECT_EQ(box.baseline, 24.0f);
    EXPECT_EQ(box.verticalAlign, 4);
    d.baseline = -2;
    EXPECT_EQ(UiInline::DecodeAtomicBox(UiInline::Encode(9, d), size, 24.0f).baseline, -2.0f);
    d.baseline = 6;
    EXPECT_EQ(UiInline::DecodeAtomicBox(UiInline::Encode(9, d), size, 24.0f).baseline, 6.0f);

    d.kind = 3;
    UiInlineAnchor anchor = UiInline::DecodeAnchor(UiInline::Encode(9, d), 77);
    EXPECT_EQ(anchor.at, 10u);
    EXPECT_EQ(anchor.value, 77u);
    EXPECT_TRUE(anchor.block);
    d.kind = 2;
    EXPECT_FALSE(UiInline::DecodeAnchor(UiInline::Encode(9, d), 77).block);
}

TEST_F(InlineRows, RandomDescriptionsRoundTripWithinTheSteps) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> px(-600.f, 600.f), big(-5e7f, 5e7f), mult(0.f, 70.f);
    std::uniform_int_distribution<uint32_t> u32;
    std::uniform_int_distribution<int> kind(0, 3), va(0, 8), ws(0, 2), lhm(0, 3), tt(0, 4), face(0, 1), base(0, 3);
    for (int i = 0; i < 300; ++i) {
        UiInlineDesc d;
        d.kind = uint8_t(kind(rng));
        d.at = u32(rng);
        d.len = u32(rng);
        float* lengths[] = {&d.marginStart, &d.marginEnd, &d.edgeStart, &d.edgeEnd, &d.blockStart, &d.blockEnd, &d.verticalShift};
        for (float* l : lengths) *l = px(rng);
        d.verticalAlign = uint8_t(va(rng));
        const int b = base(rng);
        d.baseline = b == 0 ? -1.f : b == 1 ? -2.f : std::fabs(px(rng));
        d.whiteSpace = uint8_t(ws(rng));
        d.lineHeightMode = uint8_t(lhm(rng));
        d.lineHeight = d.lineHeightMode >= 2 ? mult(rng) : 0.f;
        d.offsetX = big(rng);
        d.offsetY = px(rng);
        d.textCase = uint8_t(tt(rng));
        d.face = uint8_t(face(rng));
        uint64_t e = 0;
        const UiInlineDesc r = RoundTrip(d, e);
        EXPECT_EQ(r.kind, d.kind);
        EXPECT_EQ(r.at, d.at);
        EXPECT_EQ(r.len, d.len);
        const float got[] = {r.marginStart, r.marginEnd, r.edgeStart, r.edgeEnd, r.blockStart, r.blockEnd, r.verticalShift};
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(got[k], std::clamp(*lengths[k], -32767.f / 64, 32767.f / 64), 0.5f / 64 + 1e-4f);
        EXPECT_EQ(r.verticalAlign, d.verticalAlign);
        if (d.baseline < 0)
            EXPECT_EQ(r.baseline, d.baseline);
        else
            EXPECT_NEAR(r.baseline, std::min(d.baseline, 32767.f / 64), 0.5f / 64 + 1e-4f);
        EXPECT_EQ(r.whiteSpace, d.whiteSpace);
        EXPECT_EQ(r.lineHeightMode, d.lineHeightMode);
        const float lhStep = d.lineHeightMode == 2 ? 0.5f / 1000 : 0.5f / 64;
        EXPECT_NEAR(r.lineHeight, d.lineHeightMode == 2 ? std::min(d.lineHeight, 65.535f) : d.lineHeight, lhStep + 1e-4f);
        // Saturated at the 32-bit ends of 1/64 px.
        const double limitedX = std::clamp(double(d.offsetX), -2147483646.0 / 64, 2147483647.0 / 64);
        EXPECT_NEAR(r.offsetX, limitedX, std::fabs(limitedX) * 1e-6 + 0.5 / 64);
        EXPECT_NEAR(r.offsetY, d.offsetY, 0.5f / 64 + 1e-4f);
        EXPECT_EQ(r.textCase, d.textCase);
        EXPECT_EQ(r.face, d.face);
        // An unchanged write leaves every dirty bit clear.
        UiInline::ClearDirty();
        EXPECT_TRUE(UiStore::WriteInline(e, r));
        EXPECT_FALSE(UiInline::AnyDirty(Ecs::DoDB::TableHandle("UiInline", 8).RowCount())) << "row " << i;
    }
}

TEST_F(InlineRows, WritesMarkOnlyChangedCellsAndReadAllFollowsTheTable) {
    const uint64_t a = NewEntity(), b = NewEntity();
    UiInlineDesc d;
    d.at = 1;
    ASSERT_TRUE(UiStore::SpawnInline(a, d));
    d.at = 2;
    ASSERT_TRUE(UiStore::SpawnInline(b, d));
    EXPECT_FALSE(UiStore::SpawnInline(b, d));
    EXPECT_FALSE(UiStore::SpawnInline(0, d));
    UiInline::ClearDirty();
    EXPECT_FALSE(UiInline::AnyDirty(2));
    d.marginEnd = 3;
    ASSERT_TRUE(UiStore::WriteInline(b, d));
    EXPECT_TRUE(UiInline::AnyDirty(2));
    EXPECT_FALSE(UiInline::AnyDirty(1)) << "only row 1 changed";
    std::vector<UiInlineRow> rows;
    UiInline::ReadAll(rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].entity, a);
    EXPECT_EQ(rows[1].entity, b);
    EXPECT_EQ(rows[1].marginEnd, 192);
    EXPECT_EQ(rows[1].link, 0u);
    const auto sql = resultdecode::Ok("SELECT ui_il_me FROM UiInline WHERE entity_id = " + std::to_string(b));
    ASSERT_EQ(sql.rows.size(), 1u);
    EXPECT_EQ(sql.at(0, 0).i, 192);

    UiRichText::ClearRowsChanged();
    ASSERT_TRUE(UiStore::RemoveInline(a));
    EXPECT_TRUE(UiRichText::RowsChanged());
    EXPECT_FALSE(UiStore::HasInline(a));
    EXPECT_FALSE(UiStore::RemoveInline(a));
    UiInline::ReadAll(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entity, b);
}

TEST_F(InlineRows, BuilderAndStageTakeTheNineteenColumnsInTableOrder) {
    Ecs::RowBuilder builder;
    UiInlineDesc d;
    d.kind = 2;
    ASSERT_TRUE(UiStore::BuildInlineRow(builder, UiInline::Encode(5, d)));
    ASSERT_EQ(builder.Columns().size(), UiInline::kColumnCount);
    for (uint32_t i = 0; i < UiInline::kColumnCount; ++i) EXPECT_EQ(builder.Columns()[i].name, UiInline::kColumns[i]);
    UiRowStage::TableStage stage("UiInline");
    const uint64_t e = NewEntity();
    d.offsetX = -3.5f;
    ASSERT_TRUE(UiStore::StageInline(stage, e, d));
    UiRowStage all;
    all.groups.push_back({"UiInline", {}});
    all.groups[0].stages.push_back(std::move(stage));
    ASSERT_TRUE(UiRowStage::Commit(all));
    UiInlineDesc r;
    ASSERT_TRUE(UiStore::ReadInline(e, r));
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.offsetX, -3.5f);
}

}  // namespace
