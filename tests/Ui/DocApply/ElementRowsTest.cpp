// Element rows from declarations, read back from the UI tables of the real manifest: the
// rows each key group gives, what a second write keeps and rewrites, re-declared kinds,
// media sources, the element defaults, the anchors' preset, the text input's value
// warning and writes that change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ApplyTestSupport.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace docapplytest;
using noderowstest::CellOf;

namespace {

// What the side stores were handed.
struct States {
    std::map<uint64_t, std::string> models, vectorSources;
    std::map<uint64_t, std::shared_ptr<const UiVectorData>> vectors;
    std::map<uint64_t, std::shared_ptr<const UiPaintData>> paints;
    std::map<uint64_t, std::string> inputs;  // the stored text
    int modelSets = 0, vectorSets = 0, paintSets = 0;
};

States& St() {
    static States s;
    return s;
}

// A field of 8 bytes that drops control characters, as a text field keeps its value.
UiDocStateSlots FakeStates() {
    UiDocStateSlots s;
    s.setModelSource = [](uint64_t e, const std::string& src) {
        if (St().models[e] != src) ++St().modelSets;
        St().models[e] = src;
    };
    s.forgetModel = [](uint64_t e) { St().models.erase(e); };
    s.setVectorData = [](uint64_t e, std::shared_ptr<const UiVectorData> data, const std::string& src) {
        ++St().vectorSets;
        St().vectors[e] = std::move(data);
        St().vectorSources[e] = src;
    };
    s.forgetVector = [](uint64_t e) { St().vectors.erase(e); };
    s.setPaintData = [](uint64_t e, std::shared_ptr<const UiPaintData> data) {
        ++St().paintSets;
        St().paints[e] = std::move(data);
    };
    s.forgetPaint = [](uint64_t e) { St().paints.erase(e); };
    s.configureInput = [](uint64_t e, const UiTextInputValues& v, const UiDocDecl&, const std::string& value,
                          const std::string&) {
        if (!UiStore::HasUiElement(e)) return false;
        if (UiStore::HasUiTextInput(e))
            UiStore::WriteTextInputRow(e, v.flags, v.textColour, v.placeholderColour);
        else
            UiStore::AddUiTextInput(e, v);
        std::string kept;
        for (char c : value)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && kept.size() < 8) kept += c;
        St().inputs[e] = kept;
        return true;
    };
    s.removeInput = [](uint64_t e) { St().inputs.erase(e); };
    s.findInput = [](uint64_t e, std::string& stored, uint32_t& capacity) {
        const auto it = St().inputs.find(e);
        if (it == St().inputs.end()) return false;
        stored = it->second;
        capacity = 8;
        return true;
    };
    return s;
}

class ElementRows : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        UiGridTrackTable::Clear();
        St() = States{};
        UiDoc::SetStateSlots(FakeStates());
    }
    void TearDown() override {
        UiDoc::SetStateSlots(UiDocStateSlots{});
        DocStoreTest::TearDown();
    }
    // Every cell of the entity's row, by column.
    static std::map<std::string, uint64_t> Row(const char* table, uint64_t e) {
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        Ecs::DoDB::ListTableColumns(table, columns);
        std::map<std::string, uint64_t> out;
        for (const auto& c : columns)
            if (c.name != "entity_id") out[c.name] = CellOf(table, e, c.name.c_str());
        return out;
    }
};

TEST_F(ElementRows, TextKeysGiveATextRowAndItsContent) {
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  panel p text=hello\n"));
    const uint64_t p = scene_["p"];
    ASSERT_TRUE(HasRow("UiText", p));
    EXPECT_EQ(CellOf("UiText", p, "ui_fpx"), 16u);
    EXPECT_EQ(CellOf("UiText", p, "ui_twrap"), 1u);
    EXPECT_EQ(CellOf("UiText", p, "ui_fweight"), UiEncode::FontWeight(400));
    EXPECT_EQ(CellOf("UiText", p, "ui_font"), 0u);
    EXPECT_EQ(UiTextStore::CopyText(p), "hello");
    EXPECT_FALSE(HasRow("UiFlex", p));
    EXPECT_FALSE(HasRow("UiBox", p));

    // A paragraph's content is the text its spans give, literal.
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t\n    span a text=ab\n    span b text=@@c\n"));
    EXPECT_EQ(UiTextStore::CopyText(scene_["t"]), "ab@c");
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(scene_["b"], span));
    EXPECT_EQ(span.at, 2u);
    EXPECT_EQ(span.len, 2u);
    // Without text keys the text row and the entry go.
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  panel p\n"));
    EXPECT_FALSE(HasRow("UiText", p));
    EXPECT_FALSE(UiTextStore::Has(p));
}

// What may not be synthesised reaches the text row and the span row, a span with a family
// (whose face is resolved after the rows are staged) as well as one without.
TEST_F(ElementRows, SynthesisFlagsReachTheTextAndSpanRows) {
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t synth=none\n    span a synth=weight text=a\n"
                             "    span b family=Serif weight=700 synth=style text=b\n    span n text=n\n"));
    EXPECT_EQ(CellOf("UiText", scene_["t"], "ui_fweight"), 0xC0u | UiEncode::FontWeight(400));
    struct Want {
        const char* name;
        uint8_t noSynthesis;
        bool given;
    };
    for (const Want& w : {Want{"a", kNoStyleSynthesis, true}, Want{"b", kNoWeightSynthesis, true}, Want{"n", 0, false}}) {
        UiTextSpanDesc span;
        ASSERT_TRUE(UiStore::ReadTextSpan(scene_[w.name], span)) << w.name;
        EXPECT_EQ(span.noSynthesis, w.noSynthesis) << w.name;
        EXPECT_EQ((span.overrides & 32) != 0, w.given) << w.name;
    }
}

TEST_F(ElementRows, AStyleKeyLeftOutKeepsItsValueAndAChangedOneRewritesOnlyItself) {
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t text=x size=20 align=center tracking=2\n"));
    const uint64_t t = scene_["t"];
    EXPECT_EQ(CellOf("UiText", t, "ui_fpx"), 20u);
    const auto before = Row("UiText", t);
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t text=x align=center\n"));
    EXPECT_EQ(Row("UiText", t), before);
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t text=x size=30\n"));
    auto after = Row("UiText", t);
    EXPECT_EQ(after["ui_fpx"], 30u);
    EXPECT_NE(after["ui_fsz"], before.at("ui_fsz"));
    for (const char* sizeField : {"ui_fpx", "ui_fpxf", "ui_fsz", "ui_text_rev", "ui_tmw", "ui_tmh"}) {
        after.erase(sizeField);
    }
    auto kept = before;
    for (const char* sizeField : {"ui_fpx", "ui_fpxf", "ui_fsz", "ui_text_rev", "ui_tmw", "ui_tmh"}) kept.erase(sizeField);
    EXPECT_EQ(after, kept);
}

TEST_F(ElementRows, ARedeclaredKindTakesOnlyItsOwnRows) {
    const std::string rich =
        "canvas c space=screen\n"
        "  text host\n"
        "    span s text=ab\n"
        "  panel q text=hi size=12 layout=hstack ml=2 shadow=\"2px 3px 4px red\" cam=none viewport=1\n";
    ASSERT_TRUE(scene_.Write(rich));
    const uint64_t s = scene_["s"], q = scene_["q"];
    ASSERT_TRUE(HasRow("UiTextSpan", s));
    for (const char* t : {"UiText", "UiFlex", "UiBox", "UiPaint", "UiViewport"})
        EXPECT_TRUE(HasRow(t, q)) << t;
    EXPECT_EQ(St().paints.count(q), 1u);

    // The span becomes a panel and the panel a span.
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text host\n    span q text=zz\n  panel s\n"));
    EXPECT_FALSE(HasRow("UiTextSpan", s));
    EXPECT_TRUE(HasRow("UiTextSpan", q));
    for (const char* t : {"UiText", "UiFlex", "UiBox", "UiPaint", "UiViewport", "UiImage", "UiInline", "UiVector",
                          "UiModel", "UiTextInput"})
        EXPECT_FALSE(HasRow(t, q)) << t;
    EXPECT_FALSE(UiTextStore::Has(q));
    EXPECT_EQ(St().paints.count(q), 0u);
    std::string source;
    EXPECT_FALSE(UiImageState::Instance().GetSource(q, source));
    EXPECT_TRUE(HasRow("UiElement", q));
}

TEST_F(ElementRows, SrcNamesAnImageAModelOrAVectorFile) {
    const std::string icon = File("icon.uivec", "path d=\"M0 0 L10 0 L10 10 Z\"\n");
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  model m src=/nowhere/m.glb\n"
                             "  vector v src=" + icon + " viewbox=0,0,10,10\n"));
    const uint64_t m = scene_["m"], v = scene_["v"];
    // The parser takes src= as an image source on image elements only; the row choice
    // itself gives any kind but vector and model an image.
    UiDocParse doc = UiDoc::Parse("canvas c space=screen\n  image b src=/nowhere/b.png\n");
    ASSERT_TRUE(doc.ok) << doc.message;
    doc.declarations[1].kind = uint8_t(UiElementKind::Button);
    const uint64_t b = AllocateEntityId1();
    ASSERT_GE(UiStore::SpawnElementRow(b, UiDoc::ElementValues(doc.declarations[1], b), 0), 0);
    UiDocFacts facts;
    UiDoc::ComputeFacts(doc, facts);
    std::vector<UiDocWarning> warnings;
    UiDoc::WriteElement(b, doc, 1, facts, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "no file at '/nowhere/b.png', so this image draws nothing");
    EXPECT_TRUE(HasRow("UiImage", b));
    std::string source;
    ASSERT_TRUE(UiImageState::Instance().GetSource(b, source));
    EXPECT_EQ(source, "/nowhere/b.png");
    EXPECT_FALSE(HasRow("UiImage", m));
    EXPECT_TRUE(HasRow("UiModel", m));
    EXPECT_EQ(St().models[m], "/nowhere/m.glb");
    EXPECT_FALSE(HasRow("UiImage", v));
    EXPECT_TRUE(HasRow("UiVector", v));
    ASSERT_TRUE(St().vectors[v]);
    EXPECT_EQ(St().vectors[v]->kind.size(), 1u);
    EXPECT_EQ(St().vectors[v]->viewbox[2], 10.0f);
    EXPECT_EQ(St().vectorSources[v], icon);
}

TEST_F(ElementRows, KindDefaultsWithoutAPreset) {
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  button b\n  panel p\n"));
    const uint64_t b = scene_["b"], p = scene_["p"];
    for (const char* c : {"ui_anx0", "ui_any0", "ui_anx1", "ui_any1"}) EXPECT_EQ(CellOf("UiElement", b, c), UiEncode::Fraction16(0.5)) << c;
    EXPECT_EQ(CellOf("UiElement", b, "ui_pvx"), UiEncode::Fraction8(0.5));
    EXPECT_EQ(CellOf("UiElement", b, "ui_pvy"), UiEncode::Fraction8(0.5));
    EXPECT_EQ(noderowstest::Int16Of("UiElement", b, "ui_sdx"), 160);
    EXPECT_EQ(noderowstest::Int16Of("UiElement", b, "ui_sdy"), 48);
    EXPECT_EQ(CellOf("UiElement", b, "ui_units") & 0x0C, 0u);
    EXPECT_EQ(CellOf("UiElement", b, "ui_flags"), 0x42u);
    EXPECT_EQ(CellOf("UiElement", b, "tint"), UiEncode::PackRgba8(0.26f, 0.32f, 0.42f, 1.0f));
    // A panel stretches on both axes, 0.1 smaller than its parent, relative.
    EXPECT_EQ(CellOf("UiElement", p, "ui_anx0"), 0u);
    EXPECT_EQ(CellOf("UiElement", p, "ui_anx1"), UiEncode::Fraction16(1.0));
    EXPECT_EQ(CellOf("UiElement", p, "ui_any1"), UiEncode::Fraction16(1.0));
    EXPECT_EQ(CellOf("UiElement", p, "ui_units") & 0x0C, 0x0Cu);
    EXPECT_EQ(noderowstest::Int16Of("UiElement", p, "ui_sdx"), UiEncode::Signed88(-0.1f));
    EXPECT_EQ(noderowstest::Int16Of("UiElement", p, "ui_sdy"), UiEncode::Signed88(-0.1f));
    EXPECT_EQ(CellOf("UiElement", p, "ui_flags"), 0x2u);
    // Rewriting the element row from the same declaration changes no byte of it.
    const auto before = noderowstest::TableCells("UiElement");
    ASSERT_TRUE(UiStore::WriteElementRow(b, scene_.doc.declarations[1]));
    ASSERT_TRUE(UiStore::WriteElementRow(p, scene_.doc.declarations[2]));
    EXPECT_EQ(noderowstest::TableCells("UiElement"), before);
}

TEST(ElementPresets, AnchorsFindTheirPresetWithinATenThousandth) {
    struct Case {
        float min[2], max[2];
        int32_t preset;
    };
    const Case cases[] = {
        {{0, 0.5f}, {1, 0.5f}, 7},
        {{0.00005f, 0.5f}, {1, 0.49995f}, 7},
        {{0.0002f, 0.5f}, {1, 0.5f}, -1},
        {{0, 0}, {1, 1}, 15},
        {{0.5f, 0.5f}, {0.5f, 0.5f}, 5},
        {{1, 1}, {1, 1}, 10},
        {{0.25f, 0}, {0.75f, 1}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(UiDoc::PresetOfAnchors(c.min, c.max), c.preset) << c.min[0] << "," << c.max[1];
}

TEST_F(ElementRows, AnInputValueTheFieldCannotHoldIsAWarning) {
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  input ok value=short\n  input cut value=\"a\\tb\" placeholder=p\n"
                             "  input long value=0123456789\n"));
    EXPECT_TRUE(HasRow("UiTextInput", scene_["ok"]));
    EXPECT_EQ(scene_.WarningsText(),
              "3 cut: value= keeps 2 of 3 bytes: a field holds 8 at most, without controls\n"
              "4 long: value= keeps 8 of 10 bytes: a field holds 8 at most, without controls\n");
    // An input re-declared as a panel loses its record and row.
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  panel ok\n"));
    EXPECT_FALSE(HasRow("UiTextInput", scene_["ok"]));
    EXPECT_EQ(St().inputs.count(scene_["ok"]), 0u);
}

TEST_F(ElementRows, WritingADeclarationTwiceChangesNothing) {
    const std::string icon = File("i.uivec", "path d=\"M0 0 L4 0 L4 4 Z\"\n");
    const std::string doc =
        "canvas c space=screen\n"
        "  panel frame layout=vstack gap=4 pl=3 bw=1 shadow=\"2px 3px 4px red\" transform=rotate(10deg)\n"
        "    text title size=18 weight=700\n"
        "      span s text=Ti deco=underline target=frame\n"
        "      panel box inline=box\n"
        "        span t text=tle\n"
        "    image pic src=/nowhere/pic.png fit=cover\n"
        "    vector v src=" + icon + "\n"
        "    model m src=/nowhere/m.glb autoplay=1\n"
        "    input field value=abc placeholder=name\n"
        "    panel view cam=frame rate=2\n";
    ASSERT_TRUE(scene_.Write(doc));
    const std::vector<uint8_t> first = DumpStore();
    const uint32_t textRevision = UiTextStore::TextRevisionOf(scene_["title"]);
    const uint32_t imageRev = uint32_t(CellOf("UiImage", scene_["pic"], "ui_img_rev"));
    const int modelSets = St().modelSets;
    ASSERT_TRUE(scene_.Write(doc));
    EXPECT_EQ(DumpStore(), first);
    EXPECT_EQ(UiTextStore::TextRevisionOf(scene_["title"]), textRevision);
    EXPECT_EQ(CellOf("UiImage", scene_["pic"], "ui_img_rev"), imageRev);
    EXPECT_EQ(St().modelSets, modelSets);
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(scene_["s"], span));
    EXPECT_EQ(span.target, scene_["frame"]);
    EXPECT_EQ(CellOf("UiViewport", scene_["view"], "ui_cam"), scene_["frame"]);
    EXPECT_NE(CellOf("UiPaint", scene_["frame"], "ui_paint_has"), 0u);
}

}  // namespace
