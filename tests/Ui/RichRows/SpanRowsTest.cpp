#include "Ui/RichRows/UiTextSpans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Ecs/RowBuilder.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Tables/UiEncode.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

class SpanRows : public uirowstest::UiTablesTest {};

uint64_t SpanRowsNewEntity() { return uirowstest::NewEntities(1)[0]; }

template <typename T>
T SpanRowsCell(uint64_t entity, const char* column) {
    T v{};
    EXPECT_TRUE(UiStore::ReadCell(UiTables::kTextSpan, entity, column, &v, sizeof v)) << column;
    return v;
}

bool AnySpanDirty() {
    const uint64_t rows = Ecs::DoDB::TableHandle("UiTextSpan", 10).RowCount();
    return UiRichRows::AnyDirty("UiTextSpan", UiTextSpan::kColumns, UiTextSpan::kColumnCount, rows);
}

TEST_F(SpanRows, EncodingsOfThePartsCases) {
    struct Case {
        const char* what;
        void (*edit)(UiTextSpanDesc&);
        void (*check)(uint64_t e);
    };
    const Case cases[] = {
        {"overrides masked", [](UiTextSpanDesc& d) { d.overrides = 0xFF; d.decoration = 7; },
         [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_set"), 0x3F); EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_deco"), 3); }},
        {"weight 0", [](UiTextSpanDesc& d) { d.weight = 0; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 1); }},
        {"weight 50", [](UiTextSpanDesc& d) { d.weight = 50; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 1); }},
        {"weight 149", [](UiTextSpanDesc& d) { d.weight = 149; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 1); }},
        {"weight 150", [](UiTextSpanDesc& d) { d.weight = 150; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 2); }},
        {"weight 949", [](UiTextSpanDesc& d) { d.weight = 949; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 9); }},
        {"weight 950", [](UiTextSpanDesc& d) { d.weight = 950; }, [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 9); }},
        // What may not be synthesised shares the weight's cell, above its hundreds.
        {"weight 700, no weight synthesis", [](UiTextSpanDesc& d) { d.weight = 700; d.noSynthesis = kNoWeightSynthesis; },
         [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 0x47); }},
        {"weight 400, neither synthesised", [](UiTextSpanDesc& d) { d.noSynthesis = kNoWeightSynthesis | kNoStyleSynthesis; },
         [](uint64_t e) { EXPECT_EQ(SpanRowsCell<uint8_t>(e, "ui_span_wt"), 0xC4); }},
        {"letter spacing 200", [](UiTextSpanDesc& d) { d.letterSpacing = 200; },
         [](uint64_t e) {
             EXPECT_EQ(SpanRowsCell<int16_t>(e, "ui_span_track"), 32767);
             UiTextSpanDesc r;
             ASSERT_TRUE(UiStore::ReadTextSpan(e, r));
             EXPECT_EQ(r.letterSpacing, 127.99609375f);
         }},
        {"shift -0.5/64", [](UiTextSpanDesc& d) { d.verticalShift = -0.5f / 64; },
         [](uint64_t e) { EXPECT_EQ(SpanRowsCell<int16_t>(e, "ui_span_vs"), -1); }},
        {"shift 1000", [](UiTextSpanDesc& d) { d.verticalShift = 1000; },
         [](uint64_t e) { EXPECT_EQ(SpanRowsCell<int16_t>(e, "ui_span_vs"), 32767); }},
        {"tint", [](UiTextSpanDesc& d) { d.tint[0] = 1; d.tint[1] = 0.5f; d.tint[2] = 0; d.tint[3] = 1; },
         [](uint64_t e) {
             EXPECT_EQ(SpanRowsCell<uint32_t>(e, "ui_span_tint"), 0xFF0080FFu);
             UiTextSpanDesc r;
             ASSERT_TRUE(UiStore::ReadTextSpan(e, r));
             EXPECT_EQ(r.tint[1], 128.0f / 255.0f);
             EXPECT_EQ(r.tint[0], 1.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiTextSpanDesc d;
        c.edit(d);
        const uint64_t e = SpanRowsNewEntity();
        ASSERT_TRUE(UiStore::SpawnTextSpan(e, d));
        c.check(e);
    }
}

TEST_F(SpanRows, StoredZeroWeightAndOutOfRangeAlignRead) {
    const uint64_t e = SpanRowsNewEntity();
    UiTextSpanDesc d;
    d.verticalAlign = 8;
    ASSERT_TRUE(UiStore::SpawnTextSpan(e, d));
    const uint8_t zero = 0, nine = 9;
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kTextSpan, e, "ui_span_wt", &zero, 1));
    UiTextSpanDesc r;
    ASSERT_TRUE(UiStore::ReadTextSpan(e, r));
    EXPECT_EQ(r.weight, 400);
    EXPECT_EQ(r.verticalAlign, 8);
    ASSERT_TRUE(UiStore::WriteCellIfChanged(UiTables::kTextSpan, e, "ui_span_va", &nine, 1));
    ASSERT_TRUE(UiStore::ReadTextSpan(e, r));
    EXPECT_EQ(r.verticalAlign, 0);
}

TEST_F(SpanRows, RefusesEntityZeroAndASecondRow) {
    UiTextSpanDesc d;
    EXPECT_FALSE(UiStore::SpawnTextSpan(0, d));
    const uint64_t e = SpanRowsNewEntity();
    d.at = 5;
    ASSERT_TRUE(UiStore::SpawnTextSpan(e, d));
    d.at = 9;
    EXPECT_FALSE(UiStore::SpawnTextSpan(e, d));
    EXPECT_EQ(Ecs::DoDB::TableHandle("UiTextSpan", 10).RowCount(), 1u);
    EXPECT_EQ(SpanRowsCell<uint32_t>(e, "ui_span_at"), 5u);
    EXPECT_FALSE(UiStore::WriteTextSpan(SpanRowsNewEntity(), d));
    UiTextSpanDesc r;
    EXPECT_FALSE(UiStore::ReadTextSpan(SpanRowsNewEntity(), r));
    EXPECT_FALSE(UiStore::RemoveTextSpan(SpanRowsNewEntity()));
}

TEST_F(SpanRows, UnchangedWriteSetsNoDirtyBitAndAChangeSetsOne) {
    const uint64_t a = SpanRowsNewEntity(), b = SpanRowsNewEntity();
    UiTextSpanDesc d;
    d.at = 3;
    d.len = 4;
    d.tint[1] = 0.25f;
    d.target = 77;
    ASSERT_TRUE(UiStore::SpawnTextSpan(a, d));
    ASSERT_TRUE(UiStore::SpawnTextSpan(b, d));
    UiRichRows::ClearDirty("UiTextSpan", UiTextSpan::kColumns, UiTextSpan::kColumnCount);
    ASSERT_FALSE(AnySpanDirty());
    EXPECT_TRUE(UiStore::WriteTextSpan(a, d));
    EXPECT_FALSE(AnySpanDirty()) << "a write of the same description marked a row";
    d.tint[1] = 1.0f;
    EXPECT_TRUE(UiStore::WriteTextSpan(b, d));
    EXPECT_TRUE(AnySpanDirty());
    const uint8_t* bits = DoDB::DirtyBits("UiTextSpan", "ui_span_tint");
    ASSERT_NE(bits, nullptr);
    uint64_t rowB = 0;
    ASSERT_TRUE(UiStore::FindEntityRow(UiTables::kTextSpan, b, rowB));
    EXPECT_EQ(bits[0] & 3, 1 << rowB);
    EXPECT_EQ(DoDB::DirtyBits("UiTextSpan", "ui_span_at")[0] & 3, 0);
}

TEST_F(SpanRows, RandomDescriptionsRoundTripThroughTheTable) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f), px(-200.f, 200.f);
    std::uniform_int_distribution<uint32_t> u32;
    std::uniform_int_distribution<int> byte(0, 255), weight(0, 1200);
    for (int i = 0; i < 300; ++i) {
        UiTextSpanDesc d;
        d.at = u32(rng);
        d.len = u32(rng);
        d.overrides = uint8_t(byte(rng));
        d.font = uint8_t(byte(rng));
        d.sizePx = uint16_t(u32(rng));
        for (float& c : d.tint) c = unit(rng);
        d.letterSpacing = px(rng);
        d.decoration = uint8_t(byte(rng));
        d.target = (uint64_t(u32(rng)) << 32) | u32(rng);
        d.weight = uint16_t(weight(rng));
        d.noSynthesis = uint8_t(byte(rng) & 3);
        d.sizeFraction = uint8_t(byte(rng));
        d.sizeWritten = px(rng);
        d.verticalAlign = uint8_t(byte(rng) % 9);
        d.verticalShift = px(rng);
        const uint64_t e = SpanRowsNewEntity();
        ASSERT_TRUE(UiStore::SpawnTextSpan(e, d));
        UiTextSpanDesc r;
        ASSERT_TRUE(UiStore::ReadTextSpan(e, r));
        EXPECT_EQ(r.at, d.at);
        EXPECT_EQ(r.len, d.len);
        EXPECT_EQ(r.overrides, d.overrides & 0x3F);
        EXPECT_EQ(r.font, d.font);
        EXPECT_EQ(r.sizePx, d.sizePx);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(r.tint[c], std::clamp(d.tint[c], 0.f, 1.f), 0.5f / 255 + 1e-6f);
        EXPECT_NEAR(r.letterSpacing, std::clamp(d.letterSpacing, -127.99609375f, 127.99609375f), 0.5f / 256 + 1e-4f);
        EXPECT_EQ(r.decoration, d.decoration & 3);
        EXPECT_EQ(r.target, d.target);
        EXPECT_EQ(r.weight, (std::clamp<int>(d.weight, 100, 900) + 50) / 100 * 100);
        EXPECT_EQ(r.noSynthesis, d.noSynthesis);
        EXPECT_EQ(r.sizeFraction, d.sizeFraction);
        EXPECT_EQ(r.sizeWritten, d.sizeWritten);
        EXPECT_EQ(r.verticalAlign, d.verticalAlign);
        EXPECT_NEAR(r.verticalShift, d.verticalShift, 0.5f / 64 + 1e-4f);
        // Writing back what was read changes no cell.
        UiRichRows::ClearDirty("UiTextSpan", UiTextSpan::kColumns, UiTextSpan::kColumnCount);
        EXPECT_TRUE(UiStore::WriteTextSpan(e, r));
        EXPECT_FALSE(AnySpanDirty()) << "row " << i;
    }
}

TEST_F(SpanRows, CellsReadBackThroughSqlAndRemovalDeletesTheRow) {
    const uint64_t a = SpanRowsNewEntity(), b = SpanRowsNewEntity();
    UiTextSpanDesc d;
    d.at = 11;
    d.len = 22;
    d.target = 4242;
    ASSERT_TRUE(UiStore::SpawnTextSpan(a, d));
    d.at = 33;
    ASSERT_TRUE(UiStore::SpawnTextSpan(b, d));
    UiRichText::ClearRowsChanged();
    const auto r = resultdecode::Ok("SELECT ui_span_at, ui_span_len, ui_span_target FROM UiTextSpan WHERE entity_id = " +
                                    std::to_string(b));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.at(0, 0).i, 33);
    EXPECT_EQ(r.at(0, 1).i, 22);
    EXPECT_EQ(r.at(0, 2).u, 4242u);
    ASSERT_TRUE(UiStore::RemoveTextSpan(a));
    EXPECT_TRUE(UiRichText::RowsChanged());
    EXPECT_FALSE(UiStore::HasTextSpan(a));
    EXPECT_TRUE(UiStore::HasTextSpan(b));
    EXPECT_EQ(SpanRowsCell<uint32_t>(b, "ui_span_at"), 33u);
    EXPECT_EQ(resultdecode::Ok("SELECT entity_id FROM UiTextSpan").rows.size(), 1u);
}

TEST_F(SpanRows, SpawnQueuesTheCanvasOfTheElement) {
    const uint64_t canvas = SpanRowsNewEntity(), e = SpanRowsNewEntity();
    uirowstest::AppendRows("UiElement", {e});
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas, 8));
    UiDirtyCanvases::Clear();
    UiRichText::ClearRowsChanged();
    ASSERT_TRUE(UiStore::SpawnTextSpan(e, UiTextSpanDesc{}));
    EXPECT_TRUE(UiRichText::RowsChanged());
    std::vector<uint64_t> dirty;
    UiDirtyCanvases::Take(dirty);
    EXPECT_EQ(dirty, std::vector<uint64_t>{canvas});
}

TEST_F(SpanRows, BuilderAndStageTakeTheFourteenColumnsInTableOrder) {
    Ecs::RowBuilder builder;
    UiTextSpanDesc d;
    d.at = 7;
    ASSERT_TRUE(UiStore::BuildTextSpanRow(builder, d));
    ASSERT_EQ(builder.Columns().size(), UiTextSpan::kColumnCount);
    for (uint32_t i = 0; i < UiTextSpan::kColumnCount; ++i) EXPECT_EQ(builder.Columns()[i].name, UiTextSpan::kColumns[i]);

    UiRowStage::TableStage stage("UiTextSpan");
    const uint64_t a = SpanRowsNewEntity(), b = SpanRowsNewEntity();
    ASSERT_TRUE(UiStore::StageTextSpan(stage, a, d));
    d.at = 8;
    ASSERT_TRUE(UiStore::StageTextSpan(stage, b, d));
    UiRowStage all;
    all.groups.push_back({"UiTextSpan", {}});
    all.groups[0].stages.push_back(std::move(stage));
    ASSERT_TRUE(UiRowStage::Commit(all));
    EXPECT_EQ(SpanRowsCell<uint32_t>(a, "ui_span_at"), 7u);
    EXPECT_EQ(SpanRowsCell<uint32_t>(b, "ui_span_at"), 8u);
    UiTextSpanDesc r;
    ASSERT_TRUE(UiStore::ReadTextSpan(b, r));
    EXPECT_EQ(r.weight, 400);
}

TEST_F(SpanRows, StagingJobsOnTheirOwnStagesFromSeveralThreads) {
    const auto ids = uirowstest::NewEntities(400);
    UiRowStage all;
    all.groups.push_back({"UiTextSpan", {}});
    all.groups[0].stages.emplace_back("UiTextSpan");
    all.groups[0].stages.emplace_back("UiTextSpan");
    bool ok[2] = {false, false};
    std::thread jobs[2];
    for (int j = 0; j < 2; ++j)
        jobs[j] = std::thread([&, j] {
            bool good = true;
            for (int i = j; i < 400; i += 2) {
                UiTextSpanDesc d;
                d.at = uint32_t(i);
                d.weight = 700;
                good = UiStore::StageTextSpan(all.groups[0].stages[size_t(j)], ids[size_t(i)], d) && good;
            }
            ok[j] = good;
        });
    for (std::thread& t : jobs) t.join();
    ASSERT_TRUE(ok[0] && ok[1]);
    ASSERT_TRUE(UiRowStage::Commit(all));
    for (int i = 0; i < 400; i += 37) {
        UiTextSpanDesc r;
        ASSERT_TRUE(UiStore::ReadTextSpan(ids[size_t(i)], r));
        EXPECT_EQ(r.at, uint32_t(i));
        EXPECT_EQ(r.weight, 700);
    }
}

}  // namespace
