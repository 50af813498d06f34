#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "NodeRowsSupport.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/NodeRows/UiColumns.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using noderowstest::CellOf;
using noderowstest::FloatOf;
using noderowstest::Int16Of;
using noderowstest::RecordingSink;

namespace {

// A canvas with one element under it, resolved so the element's ui_canvas names it.
class ComponentRows : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiGridTrackTable::Clear();
        const std::vector<uint64_t> ids = uirowstest::NewEntities(2);
        canvas = ids[0];
        element = ids[1];
        ASSERT_GE(UiStore::SpawnCanvasRow(canvas, UiCanvasValues{}, 0), 0);
        UiElementValues v;
        v.parent = canvas;
        ASSERT_GE(UiStore::SpawnElementRow(element, v, 0), 0);
        UiHierarchy::Update();
        ASSERT_EQ(CellOf("UiElement", element, "ui_canvas"), canvas);
        UiDirtyCanvases::Clear();
    }
    void TearDown() override {
        UiGridTrackTable::Clear();
        UiDirtyCanvases::Clear();
    }
    static std::vector<uint64_t> Dirty() { return noderowstest::TakeDirty(); }
    uint64_t canvas = 0;
    uint64_t element = 0;
};

UiGridTrackSet Tracks(float px) {
    UiGridTrackSet set;
    UiGridTrack t;
    t.min = {0, px};
    t.max = {0, px};
    set.lists[0].tracks = {t, t};
    return set;
}

struct TextCase {
    const char* what;
    std::function<void(UiTextValues&)> set;
    const char* column;
    int64_t expected;
};

TEST_F(ComponentRows, TextConversions) {
    const std::vector<TextCase> cases = {
        {"weight 450", [](UiTextValues& v) { v.weight = 450; }, "ui_fweight", 5},
        {"weight 449", [](UiTextValues& v) { v.weight = 449; }, "ui_fweight", 4},
        {"weight 50", [](UiTextValues& v) { v.weight = 50; }, "ui_fweight", 1},
        {"weight 1000", [](UiTextValues& v) { v.weight = 1000; }, "ui_fweight", 9},
        {"weight 700 without weight synthesis", [](UiTextValues& v) { v.weight = 700; v.noSynthesis = kNoWeightSynthesis; }, "ui_fweight", 0x47},
        {"weight 400 without style synthesis", [](UiTextValues& v) { v.weight = 400; v.noSynthesis = kNoStyleSynthesis; }, "ui_fweight", 0x84},
        {"line height 1.2 mode 2", [](UiTextValues& v) { v.lineHeightMode = 2; v.lineHeight = 1.2f; }, "ui_lh", 1200},
        {"line height 20 px mode 3", [](UiTextValues& v) { v.lineHeightMode = 3; v.lineHeight = 20; }, "ui_lh", 1280},
        {"line height mode 0", [](UiTextValues& v) { v.lineHeightMode = 0; v.lineHeight = 17; }, "ui_lh", 0},
        {"line height 2000 mode 2", [](UiTextValues& v) { v.lineHeightMode = 2; v.lineHeight = 2000; }, "ui_lh", 65535},
        {"line height negative", [](UiTextValues& v) { v.lineHeightMode = 3; v.lineHeight = -4; }, "ui_lh", 0},
        {"letter spacing -0.5", [](UiTextValues& v) { v.letterSpacing = -0.5f; }, "ui_tspace", -128},
        {"line spacing 200", [](UiTextValues& v) { v.lineSpacing = 200; }, "ui_lspace", 32767},
        {"word spacing 1.5", [](UiTextValues& v) { v.wordSpacing = 1.5f; }, "ui_wspace", 384},
        {"align (2, 1)", [](UiTextValues& v) { v.alignH = 2; v.alignV = 1; }, "ui_talign", 6},
        {"align masks two bits", [](UiTextValues& v) { v.alignH = 7; v.alignV = 6; }, "ui_talign", 11},
        {"size px kept", [](UiTextValues& v) { v.sizePx = 300; }, "ui_fpx", 300},
    };
    const std::vector<uint64_t> ids = uirowstest::NewEntities(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        UiTextValues v;
        v.weight = 400;
        cases[i].set(v);
        ASSERT_TRUE(UiStore::AddUiText(ids[i], v)) << cases[i].what;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string c = cases[i].column;
        const bool isSigned = c == "ui_tspace" || c == "ui_lspace" || c == "ui_wspace";
        const int64_t stored = isSigned ? Int16Of("UiText", ids[i], cases[i].column)
                                        : int64_t(CellOf("UiText", ids[i], cases[i].column));
        EXPECT_EQ(stored, cases[i].expected) << cases[i].what;
        EXPECT_EQ(CellOf("UiText", ids[i], "ui_text_rev"), 0u);
        EXPECT_EQ(CellOf("UiText", ids[i], "ui_tmw"), 0u);
        EXPECT_EQ(CellOf("UiText", ids[i], "ui_tmh"), 0u);
    }
}

TEST_F(ComponentRows, ModelPaintFlexAndInputCells) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(4);
    ASSERT_TRUE(UiStore::AddUiModel(ids[0], UiModelValues{.stage = 4, .flags = 0x07}));
    EXPECT_EQ(CellOf("UiModel", ids[0], "ui_mdl_stage"), 4u);
    EXPECT_EQ(CellOf("UiModel", ids[0], "ui_mdl_flags"), 3u);
    EXPECT_EQ(CellOf("UiModel", ids[0], "ui_mdl_play"), 1u);
    EXPECT_EQ(FloatOf("UiModel", ids[0], "ui_mdl_zoom"), 1.0f);
    for (const char* zero : {"ui_mdl_rev", "ui_mdl_yaw", "ui_mdl_pitch", "ui_mdl_time", "ui_mdl_st", "ui_mdl_dur",
                             "ui_mdl_rw", "ui_mdl_rh"})
        EXPECT_EQ(CellOf("UiModel", ids[0], zero), 0u) << zero;

    UiFlexValues flex;
    flex.padding[0] = 1; flex.padding[1] = 2; flex.padding[2] = 3; flex.padding[3] = 4;
    flex.gapX = 7;
    flex.justifyItems = 9;
    ASSERT_TRUE(UiStore::AddUiFlex(ids[1], flex));
    EXPECT_EQ(CellOf("UiFlex", ids[1], "ui_fpad"), 0x04030201u);
    EXPECT_EQ(CellOf("UiFlex", ids[1], "ui_fgapx"), 7u);
    EXPECT_EQ(CellOf("UiFlex", ids[1], "ui_fji"), 9u);

    UiPaintValues paint;
    for (int i = 0; i < 10; ++i) paint.transform[i] = float(i + 1);
    for (int i = 0; i < 4; ++i) paint.origin[i] = float(-i - 1);
    ASSERT_TRUE(UiStore::AddUiPaint(ids[2], paint));
    EXPECT_EQ(CellOf("UiPaint", ids[2], "ui_paint_has"), 0u);
    EXPECT_EQ(FloatOf("UiPaint", ids[2], "ui_xa"), 1.0f);
    EXPECT_EQ(FloatOf("UiPaint", ids[2], "ui_xfh"), 10.0f);
    EXPECT_EQ(FloatOf("UiPaint", ids[2], "ui_xox"), -1.0f);
    EXPECT_EQ(FloatOf("UiPaint", ids[2], "ui_xoyp"), -4.0f);

    UiTextInputValues input;
    input.flags = 3;
    input.textColour[0] = 1; input.textColour[3] = 1;
    input.placeholderColour[1] = 1; input.placeholderColour[3] = 0.5f;
    ASSERT_TRUE(UiStore::AddUiTextInput(ids[3], input));
    EXPECT_EQ(CellOf("UiTextInput", ids[3], "ui_in_flags"), 3u);
    EXPECT_EQ(CellOf("UiTextInput", ids[3], "ui_in_color"), 0xFF0000FFu);
    EXPECT_EQ(CellOf("UiTextInput", ids[3], "ui_in_pcolor"), 0x8000FF00u);
    EXPECT_EQ(CellOf("UiTextInput", ids[3], "ui_in_caret"), 0u);
}

TEST_F(ComponentRows, BoxLengthsAndKeywordsAreStoredAsGiven) {
    UiBoxValues box;
    for (int i = 0; i < UiBoxValues::kLengths; ++i) box.lengths[i] = (i + 1) * 64;
    box.lengths[UiBoxLen::kWidth] = UiBoxLen::kAuto;
    box.lengths[UiBoxLen::kHeight] = UiBoxLen::kContent;
    box.lengths[UiBoxLen::kMarginL] = -640;
    box.units = 1u << UiBoxLen::kBasis;
    box.border[0] = 1; box.border[3] = 4;
    box.borderColour[1] = 0xAABBCCDD;
    box.grid[0] = -2;
    box.aspect = 1.5f;
    box.shrink = 256;
    ASSERT_TRUE(UiStore::AddUiBox(element, box));
    EXPECT_EQ(CellOf("UiBox", element, "ui_bw"), 0x80000000u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bh"), 0x80000001u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_mgl"), uint32_t(-640));
    EXPECT_EQ(CellOf("UiBox", element, "ui_natw"), 24u * 64u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bunits"), 1u << 12);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bdl"), 1u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bdb"), 4u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_bct"), 0xAABBCCDDu);
    EXPECT_EQ(Int16Of("UiBox", element, "ui_gcs"), -2);
    EXPECT_EQ(FloatOf("UiBox", element, "ui_aspect"), 1.5f);
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});

    // A second add fails and leaves the first row.
    UiBoxValues other;
    other.shrink = 7;
    EXPECT_FALSE(UiStore::AddUiBox(element, other));
    EXPECT_EQ(noderowstest::RowsOf("UiBox"), 1u);
    EXPECT_EQ(CellOf("UiBox", element, "ui_shrink"), 256u);
    EXPECT_TRUE(Dirty().empty());

    RecordingSink plan;
    ASSERT_TRUE(UiColumns::Box(plan, box));
    EXPECT_EQ(plan.writes.size(), 45u);
}

TEST_F(ComponentRows, EachPlanWritesItsTableWholeInEveryWay) {
    const struct {
        const char* table;
        size_t writes;
        std::function<bool(RecordingSink&)> plan;
    } plans[] = {
        {"UiBox", 45, [](RecordingSink& s) { return UiColumns::Box(s, UiBoxValues{}); }},
        {"UiFlex", 14, [](RecordingSink& s) { return UiColumns::Flex(s, UiFlexValues{}); }},
        {"UiImage", 9, [](RecordingSink& s) { return UiColumns::Image(s, UiImageValues{}); }},
        {"UiModel", 12, [](RecordingSink& s) { return UiColumns::Model(s, UiModelValues{}); }},
        {"UiPaint", 17, [](RecordingSink& s) { return UiColumns::Paint(s, UiPaintValues{}, 1); }},
        {"UiText", 22, [](RecordingSink& s) { return UiColumns::Text(s, UiTextValues{}, 5); }},
        {"UiTextInput", 9, [](RecordingSink& s) { return UiColumns::TextInput(s, UiTextInputValues{}); }},
        {"UiVector", 5, [](RecordingSink& s) { return UiColumns::Vector(s, UiVectorValues{}); }},
        {"UiViewport", 4, [](RecordingSink& s) { return UiColumns::Viewport(s, UiViewportValues{}); }},
    };
    for (const auto& p : plans) {
        RecordingSink sink;
        EXPECT_TRUE(p.plan(sink)) << p.table;
        EXPECT_EQ(sink.writes.size(), p.writes) << p.table;
        // Every table column but entity_id is written exactly once.
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        ASSERT_TRUE(Ecs::DoDB::ListTableColumns(p.table, columns));
        EXPECT_EQ(columns.size(), p.writes + 1) << p.table;
        for (const auto& c : columns) {
            if (c.name == "entity_id") continue;
            size_t n = 0;
            for (const auto& w : sink.writes)
                if (w.name == c.name && w.bytes.size() == c.width) ++n;
            EXPECT_EQ(n, 1u) << p.table << "." << c.name;
        }
    }
}

TEST_F(ComponentRows, StagedComponentRowsCommitTheSameCellsAsAdds) {
    const std::vector<uint64_t> ids = uirowstest::NewEntities(3);
    UiTextValues text;
    text.weight = 700;
    text.lineHeightMode = 2;
    text.lineHeight = 1.5f;
    UiImageValues image{.fit = 2, .offsets = {1, 50, 2, 50}};
    UiVectorValues vector{.aspect = 0x15};
    UiViewportValues viewport{.camera = 99, .rate = 2};
    UiModelValues model{.stage = 1, .flags = 1};
    UiPaintValues paint;
    paint.transform[0] = 1;
    UiBoxValues box;
    box.lengths[3] = 5;
    UiFlexValues flex;
    flex.mode = 2;
    for (uint64_t e : ids) {
        ASSERT_TRUE(UiStore::AddUiText(e, text));
        ASSERT_TRUE(UiStore::AddUiImage(e, image));
        ASSERT_TRUE(UiStore::AddUiVector(e, vector));
        ASSERT_TRUE(UiStore::AddUiViewport(e, viewport));
        ASSERT_TRUE(UiStore::AddUiModel(e, model));
        ASSERT_TRUE(UiStore::AddUiPaint(e, paint));
        ASSERT_TRUE(UiStore::AddUiBox(e, box));
        ASSERT_TRUE(UiStore::AddUiFlex(e, flex));
    }
    const char* const tables[] = {"UiText", "UiImage", "UiVector", "UiViewport", "UiModel", "UiPaint", "UiBox", "UiFlex"};
    std::vector<std::vector<uint8_t>> added;
    for (const char* t : tables) added.push_back(noderowstest::TableCells(t));
    for (const char* t : tables) ASSERT_GE(dodb_table_clear(t, std::strlen(t)), 0);

    UiRowStage stage;
    for (const char* t : tables) {
        UiRowStage::TableGroup g;
        g.table = t;
        g.stages.emplace_back(t);
        stage.groups.push_back(std::move(g));
    }
    for (uint64_t e : ids) {
        EXPECT_TRUE(UiStore::StageTextRow(stage.groups[0].stages[0], e, text, 0));
        EXPECT_TRUE(UiStore::StageImageRow(stage.groups[1].stages[0], e, image));
        EXPECT_TRUE(UiStore::StageVectorRow(stage.groups[2].stages[0], e, vector));
        EXPECT_TRUE(UiStore::StageViewportRow(stage.groups[3].stages[0], e, viewport));
        EXPECT_TRUE(UiStore::StageModelRow(stage.groups[4].stages[0], e, model));
        EXPECT_TRUE(UiStore::StagePaintRow(stage.groups[5].stages[0], e, paint, 0));
        EXPECT_TRUE(UiStore::StageBoxRow(stage.groups[6].stages[0], e, box));
        EXPECT_TRUE(UiStore::StageFlexRow(stage.groups[7].stages[0], e, flex));
    }
    ASSERT_TRUE(UiRowStage::Commit(stage));
    for (size_t i = 0; i < std::size(tables); ++i)
        EXPECT_TRUE(noderowstest::TableCells(tables[i]) == added[i]) << tables[i];

    // The revision and has flag of a staged row are the caller's.
    UiRowStage::TableStage textStage("UiText");
    ASSERT_TRUE(UiStore::StageTextRow(textStage, 5, text, 0x01020304));
    ASSERT_TRUE(UiStore::StagePaintRow(stage.groups[5].stages[0], 6, paint, 3));
    uint32_t rev = 0;
    ASSERT_TRUE(textStage.columns.size() == 22);
    std::memcpy(&rev, textStage.columns[19].buffer.data(), 4);
    EXPECT_EQ(rev, 0x01020304u);
    EXPECT_EQ(stage.groups[5].stages[0].columns[1].buffer[3], 3u);
}

TEST_F(ComponentRows, FlexTracksFollowAddAndRemove) {
    UiFlexValues flex;
    flex.tracks = Tracks(10);
    ASSERT_TRUE(UiStore::AddUiFlex(element, flex));
    ASSERT_NE(UiGridTrackTable::Find(element), nullptr);
    EXPECT_TRUE(*UiGridTrackTable::Find(element) == Tracks(10));
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});

    const uint32_t revision = UiGridTrackTable::Revision();
    ASSERT_TRUE(UiStore::RemoveUiFlex(element));
    EXPECT_EQ(UiGridTrackTable::Find(element), nullptr);
    EXPECT_GT(UiGridTrackTable::Revision(), revision);
    EXPECT_FALSE(UiStore::HasUiFlex(element));
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});

    flex.tracks = Tracks(20);
    ASSERT_TRUE(UiStore::AddUiFlex(element, flex));
    ASSERT_NE(UiGridTrackTable::Find(element), nullptr);
    EXPECT_TRUE(*UiGridTrackTable::Find(element) == Tracks(20));
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});
}

TEST_F(ComponentRows, RemovalsOfMissingRowsHaveNoSideEffects) {
    UiGridTrackTable::Set(element, Tracks(5));
    const uint32_t revision = UiGridTrackTable::Revision();
    const std::function<bool(uint64_t)> removes[] = {
        UiStore::RemoveUiBox,    UiStore::RemoveUiFlex,      UiStore::RemoveUiImage,
        UiStore::RemoveUiModel,  UiStore::RemoveUiPaint,     UiStore::RemoveUiText,
        UiStore::RemoveUiTextInput, UiStore::RemoveUiVector, UiStore::RemoveUiViewport,
    };
    for (const auto& remove : removes) {
        EXPECT_FALSE(remove(element));
        EXPECT_FALSE(remove(0));
    }
    EXPECT_NE(UiGridTrackTable::Find(element), nullptr);
    EXPECT_EQ(UiGridTrackTable::Revision(), revision);
    EXPECT_TRUE(Dirty().empty());

    // Present rows go, and only the entity's.
    const uint64_t other = uirowstest::NewEntities(1)[0];
    ASSERT_TRUE(UiStore::AddUiText(element, UiTextValues{}));
    ASSERT_TRUE(UiStore::AddUiText(other, UiTextValues{.font = 3}));
    Dirty();
    ASSERT_TRUE(UiStore::RemoveUiText(element));
    EXPECT_FALSE(UiStore::HasUiText(element));
    EXPECT_TRUE(UiStore::HasUiText(other));
    EXPECT_EQ(CellOf("UiText", other, "ui_font"), 3u);
    EXPECT_EQ(Dirty(), std::vector<uint64_t>{canvas});
}

TEST_F(ComponentRows, AddsForEntityZeroFail) {
    EXPECT_FALSE(UiStore::AddUiBox(0, UiBoxValues{}));
    EXPECT_FALSE(UiStore::AddUiFlex(0, UiFlexValues{}));
    EXPECT_FALSE(UiStore::AddUiText(0, UiTextValues{}));
    EXPECT_FALSE(UiStore::AddUiViewport(0, UiViewportValues{}));
    EXPECT_EQ(noderowstest::RowsOf("UiBox") + noderowstest::RowsOf("UiFlex") + noderowstest::RowsOf("UiText") +
                  noderowstest::RowsOf("UiViewport"),
              0u);
    EXPECT_TRUE(Dirty().empty());
}

}  // namespace
