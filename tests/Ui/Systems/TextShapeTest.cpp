// The text shaping system over DoDB with the engine manifest's UI tables, the text store, the
// text layout and a hand-made face (whole-unit advances: 'w' is 20 px at 32 px) or DejaVu
// Sans: wrap widths on the canvas grid against a plain model of it, the measured sizes and
// canvas notices, the layout cache, missing columns, the tick's order (font loads
// finished by the pump and spans synced before the pass of the same tick), and one fallback
// bake for the code points the pass's texts lack.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "../TextLayout/TextFixture.h"
#include "Ecs/DoDB/DoDB.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Support/WaitFor.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/RichText/UiRichText.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Systems/UiSystems.h"
#include "Ui/TextLayout/TextMeasure.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The wrap width as a plain model: the element width relative to the canvas on a 16-bit
// grid over [-1, 2] canvas widths (wider stays on the same steps), then the slack.
double ModelWrapWidth(double dw, double cw, bool sensitive) {
    if (!(cw > 0)) return 0;
    double d = dw / cw;
    if (!(d >= -1)) d = -1;
    const double q = std::floor((d + 1) / 3 * 65535 + 0.5);
    const double w = (q - 21845) * (3.0 / 65535) * cw;
    if (!(w > 0)) return 0;
    return w + (sensitive ? 0.51 * 3 * cw / 65535 : 0.25);
}

class TextShape : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        UiTablesTest::SetUp();
        FontRegistry::ResetForTesting();
        UiTextStore::Clear();
        font_ = TextTest::RegisterFace(TextTest::MakeFace());
        UiRichText::NoteRowsChanged();
        UiRichText::Resolve();
        UiDirtyCanvases::Clear();
    }
    void TearDown() override {
        UiTextStore::Clear();
        FontLoad::ResetForTesting();
        FontRegistry::ResetForTesting();
        UiDirtyCanvases::Clear();
    }
    static uint64_t Canvas(uint16_t cw) {
        const uint64_t c = NewEntities(1)[0];
        AppendRows("UiCanvas", {c});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kCanvas, c, "ui_cw", &cw, 2));
        return c;
    }
    static uint64_t Element(uint64_t canvas, float dw, uint8_t szm = 0, uint64_t parent = 0) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas, 8));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kElement, e, "ui_szm", &szm, 1));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_parent", &parent, 8));
        return e;
    }
    // A UiText row with its entry (none when `text` is null), 32 px, wrapping by default.
    static void Text(uint64_t e, const char* text, uint32_t font, uint8_t wrap = 1) {
        AppendRows("UiText", {e});
        const uint8_t f = uint8_t(font);
        const uint16_t px = 32;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_font", &f, 1));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_fpx", &px, 2));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_twrap", &wrap, 1));
        if (text) {
            EXPECT_TRUE(UiTextStore::Upsert(e, 0, text));
        }
    }
    template <typename T>
    static T Get(UiTableName table, uint64_t e, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(table, e, column, &v, sizeof v)) << column;
        return v;
    }
    template <typename T>
    static void Put(UiTableName table, uint64_t e, const char* column, T v) {
        EXPECT_TRUE(UiStore::WriteCell(table, e, column, &v, sizeof v)) << column;
    }
    static uint16_t Tmw(uint64_t e) { return Get<uint16_t>(UiTables::kText, e, "ui_tmw"); }
    static uint16_t Tmh(uint64_t e) { return Get<uint16_t>(UiTables::kText, e, "ui_tmh"); }
    static std::vector<uint64_t> Marked() {
        std::vector<uint64_t> out;
        UiDirtyCanvases::Take(out);
        return out;
    }
    // The elements whose nodes the layout is told to measure again, in order, once each.
    static std::vector<uint64_t> Remeasured() {
        std::vector<uint64_t> out;
        UiDirtyCanvases::TakeText(out);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // One pass with the canvas notices of earlier writes dropped first.
    void Pass() {
        UiDirtyCanvases::Clear();
        system_.ShapePass();
    }
    UiTextShapeSystem system_;
    uint32_t font_ = 0;
};

TEST_F(TextShape, WrapWidthsSitOnTheCanvasGridWithTheirSlack) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        bool element;
        uint16_t cw;
        float dw;
        float indent;
        uint8_t lhm;
        bool knownCanvas;
    };
    const Case cases[] = {
        {"plain", true, 1000, 400, 0, 0, true},
        {"canvas width 0", true, 0, 400, 0, 0, true},
        {"no element row", false, 1000, 400, 0, 0, true},
        {"unknown canvas", true, 1000, 400, 0, 0, false},
        {"NaN indent is break-sensitive", true, 1000, 400, nan, 0, true},
        {"line-height mode is break-sensitive", true, 1000, 400, 0, 2, true},
        {"negative width", true, 1000, -50, 0, 0, true},
        {"zero width", true, 1000, 0, 0, 0, true},
        {"wider than two canvases", true, 1000, 2600.3f, 0, 0, true},
        {"odd canvas", true, 777, 123.4f, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t canvas = Canvas(c.cw);
        const uint64_t e = c.element ? Element(c.knownCanvas ? canvas : canvas + 999999, c.dw) : NewEntities(1)[0];
        Text(e, "ww xx ww", font_);
        Put(UiTables::kText, e, "ui_tindent", c.indent);
        Put(UiTables::kText, e, "ui_lhm", c.lhm);
        Pass();
        const UiTextEntry* entry = UiTextStore::FindByEntity(e);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->layoutValid);
        const bool sensitive = !(c.indent == 0) || c.lhm != 0;
        const double want = c.element && c.knownCanvas ? ModelWrapWidth(c.dw, c.cw, sensitive) : 0;
        EXPECT_NEAR(entry->layoutKey.width, want, 1e-3 + want * 1e-6);
        if (want > 0) {
            EXPECT_GT(entry->layoutKey.width, c.dw) << "the slack keeps a fitting line on one line";
            EXPECT_LT(entry->layoutKey.width, c.dw + 1.0);
        }
    }
}

// The row's base direction is part of the layout's key, so a right-to-left paragraph is
// laid out again as one, not served from a left-to-right layout of the same text.
TEST_F(TextShape, TheRowsBaseDirectionKeysTheLayout) {
    const uint64_t canvas = Canvas(1000);
    for (const uint8_t direction : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(direction));
        const uint64_t e = Element(canvas, 300);
        Text(e, "ww xx", font_);
        Put(UiTables::kText, e, "ui_tdir", direction);
        Pass();
        const UiTextEntry* entry = UiTextStore::FindByEntity(e);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->layoutValid);
        EXPECT_EQ(entry->layoutKey.direction, direction);
    }
}

TEST_F(TextShape, MeasuredSizesAndCanvasNotices) {
    const uint64_t canvas = Canvas(1000);
    // Entry missing with size 0: nothing written, nothing queued.
    const uint64_t quiet = Element(canvas, 300);
    Text(quiet, nullptr, font_);
    // Entry missing with a size: both cells cleared, the canvas told.
    const uint64_t stale = Element(canvas, 300);
    Text(stale, nullptr, font_);
    Put(UiTables::kText, stale, "ui_tmw", uint16_t(40));
    Put(UiTables::kText, stale, "ui_tmh", uint16_t(32));
    // A font the registry does not know: the measured size stays as it was.
    const uint64_t unknown = Element(canvas, 300);
    Text(unknown, "ww", 200);
    Put(UiTables::kText, unknown, "ui_tmw", uint16_t(9));
    Put(UiTables::kText, unknown, "ui_tmh", uint16_t(8));
    Pass();
    EXPECT_EQ(Marked(), std::vector<uint64_t>{canvas});
    EXPECT_EQ(Tmw(quiet), 0);
    EXPECT_EQ(Tmw(stale), 0);
    EXPECT_EQ(Tmh(stale), 0);
    EXPECT_EQ(Tmw(unknown), 9);
    EXPECT_EQ(Tmh(unknown), 8);
    EXPECT_EQ(system_.LastPass().shaped, 0u);
    EXPECT_EQ(system_.LastPass().rows, 3u);

    // Shaped texts: "ww" is 40 px wide, one 32 px line; an empty text measures 0 by 0.
    const uint64_t content = Element(canvas, 300, 1);  // sizes itself from its content
    const uint64_t fixed = Element(canvas, 300, 0);
    const uint64_t empty = Element(canvas, 300, 0);
    Text(content, "ww", font_);
    Text(fixed, "ww", font_);
    Text(empty, "", font_);
    Put(UiTables::kText, empty, "ui_tmw", uint16_t(5));
    Pass();
    EXPECT_EQ(system_.LastPass().shaped, 3u);
    EXPECT_EQ(Tmw(content), 40);
    EXPECT_EQ(Tmh(content), 32);
    EXPECT_EQ(Tmw(fixed), 40);
    EXPECT_EQ(Tmw(empty), 0);
    // A text measured anew tells only its own node, not its whole canvas.
    EXPECT_TRUE(Marked().empty());
    std::vector<uint64_t> shaped = {content, fixed, empty};
    std::sort(shaped.begin(), shaped.end());
    EXPECT_EQ(Remeasured(), shaped);

    // Unchanged: every layout comes from the cache and nobody is told.
    Pass();
    EXPECT_EQ(system_.LastPass().shaped, 0u);
    EXPECT_TRUE(Marked().empty());
    EXPECT_TRUE(Remeasured().empty());

    // A new wrap width with the same size: only the content-sized element tells its canvas.
    struct Case {
        uint64_t e;
        bool marks;
    };
    for (const Case& c : {Case{content, true}, Case{fixed, false}}) {
        Put(UiTables::kElement, c.e, "ui_dw", 600.0f);
        Pass();
        EXPECT_EQ(system_.LastPass().shaped, 1u);
        EXPECT_EQ(Tmw(c.e), 40);
        EXPECT_TRUE(Marked().empty());
        EXPECT_EQ(Remeasured(), c.marks ? std::vector<uint64_t>{c.e} : std::vector<uint64_t>{})
            << (c.marks ? "content-sized" : "fixed");
    }
}

TEST_F(TextShape, AWidthWithinOneGridStepKeepsTheCachedLayout) {
    const uint64_t canvas = Canvas(1000);
    const uint64_t e = Element(canvas, 400);
    Text(e, "ww xx ww xx", font_);
    Pass();
    ASSERT_EQ(system_.LastPass().shaped, 1u);
    const float first = UiTextStore::FindByEntity(e)->layoutKey.width;
    // One step is 3 x 1000 / 65535 = 0.0458 px; 400 sits mid-step.
    struct Case {
        float dw;
        uint32_t shapes;
    };
    for (const Case& c : {Case{400.01f, 0}, Case{399.99f, 0}, Case{400.06f, 1}, Case{400.0f, 1}}) {
        Put(UiTables::kElement, e, "ui_dw", c.dw);
        Pass();
        EXPECT_EQ(system_.LastPass().shaped, c.shapes) << c.dw;
    }
    EXPECT_EQ(UiTextStore::FindByEntity(e)->layoutKey.width, first);
    // A text that is not wrapping keys on width 0 whatever the element's width.
    Put(UiTables::kText, e, "ui_twrap", uint8_t(0));
    Pass();
    EXPECT_EQ(system_.LastPass().shaped, 1u);
    Put(UiTables::kElement, e, "ui_dw", 900.0f);
    Pass();
    EXPECT_EQ(system_.LastPass().shaped, 0u);
}

TEST_F(TextShape, AMissingMeasuredColumnEndsThePassWithoutWritingAnyCell) {
    const uint64_t canvas = Canvas(1000);
    const uint64_t shaped = Element(canvas, 300);
    Text(shaped, "ww", font_);
    const uint64_t stale = Element(canvas, 300);
    Text(stale, nullptr, font_);
    Put(UiTables::kText, stale, "ui_tmw", uint16_t(7));
    Put(UiTables::kText, shaped, "ui_tmw", uint16_t(3));
    ASSERT_EQ(dodb_column_rename("UiText", 6, "ui_tmh", 6, "ui_tmh_away", 11), 0);
    Pass();
    const UiTextShapeSystem::PassStats missing = system_.LastPass();
    ASSERT_EQ(dodb_column_rename("UiText", 6, "ui_tmh_away", 11, "ui_tmh", 6), 0);
    EXPECT_EQ(missing.rows, 0u);
    EXPECT_EQ(Tmw(shaped), 3);
    EXPECT_EQ(Tmw(stale), 7);
    EXPECT_FALSE(UiTextStore::FindByEntity(shaped)->layoutValid);
    EXPECT_TRUE(Marked().empty());
    // An element column missing only loses the wrap width: the text still shapes, unwrapped.
    ASSERT_EQ(dodb_column_rename("UiElement", 9, "ui_szm", 6, "ui_szm_away", 11), 0);
    Pass();
    ASSERT_EQ(dodb_column_rename("UiElement", 9, "ui_szm_away", 11, "ui_szm", 6), 0);
    EXPECT_EQ(system_.LastPass().shaped, 1u);
    EXPECT_EQ(UiTextStore::FindByEntity(shaped)->layoutKey.width, 0.0f);
    EXPECT_EQ(Tmw(shaped), 40);
    EXPECT_EQ(Tmw(stale), 0);
}

TEST_F(TextShape, ADejaVuLabelMeasuresAsTheTextLayoutDoes) {
    FontFaceRequest request;
    request.family = "Sans";
    const uint32_t dejavu = FontLoad::LoadFaceFile(kDejaVu, false, request);  // no workers: loaded now
    ASSERT_NE(dejavu, 0u);
    ASSERT_NE(FontRegistry::Find(dejavu), nullptr);
    const uint64_t canvas = Canvas(1280);
    const uint64_t e = Element(canvas, 600);
    Text(e, "Quick brown foxes, jumping!", dejavu);
    Put(UiTables::kText, e, "ui_fpx", uint16_t(17));
    Put(UiTables::kText, e, "ui_fpxf", uint8_t(128));  // 17.5 px
    Pass();
    ASSERT_EQ(system_.LastPass().shaped, 1u);
    UiTextEntry* entry = UiTextStore::FindByEntity(e);
    ASSERT_EQ(entry->layout.lines.size(), 1u) << "one line";
    const TextMeasureResult m = UiTextLayout::Measure(*FontRegistry::Find(dejavu), *entry, entry->layoutKey);
    EXPECT_EQ(Tmw(e), UiTextLayout::EncodeMeasured(m.widestLine));
    EXPECT_EQ(Tmh(e), UiTextLayout::EncodeMeasured(m.height));
    EXPECT_GT(Tmw(e), 150);  // 27 glyphs of about 0.55 em
    EXPECT_LT(Tmw(e), 350);
}

TEST_F(TextShape, TheTickPumpsFontsAndSyncsSpansBeforeItsPass) {
    // Spans: a span that doubles the size shows in the tick that first sees its row.
    const uint64_t canvas = Canvas(1000);
    const uint64_t t = Element(canvas, 500);
    const uint64_t s = Element(canvas, 0, 0, t);
    Text(t, "wwww", font_, 0);
    system_.Tick();
    ASSERT_EQ(Tmh(t), 32);
    UiTextSpanDesc span;
    span.at = 0;
    span.len = 2;
    span.overrides = 2;
    span.sizePx = 64;
    ASSERT_TRUE(UiStore::SpawnTextSpan(s, span));
    system_.Tick();
    EXPECT_EQ(Tmh(t), 64) << "the span reached the layout in its first tick";
    EXPECT_EQ(Tmw(t), 2 * 40 + 2 * 20);

    // Fonts: a face whose load finished on a worker is shaped in the tick that completes it.
    FontRegistry::ResetForTesting();
    UiTextStore::Clear();
    JobScheduler::Init(2);
    const std::string path = (std::filesystem::temp_directory_path() / "qv-textshape-face.ttf").string();
    std::filesystem::copy_file(kDejaVu, path, std::filesystem::copy_options::overwrite_existing);
    FontFaceRequest request;
    request.family = "Sans";
    const uint32_t id = FontLoad::LoadFaceFile(path, false, request);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(FontRegistry::IsPending(id));
    const uint64_t label = Element(canvas, 500);
    Text(label, "Hello", id);
    const bool completed = QvTest::WaitFor(
        [&] {
            system_.Tick();
            if (FontRegistry::IsPending(id)) {
                EXPECT_EQ(Tmw(label), 0) << "no face yet";
                return false;
            }
            EXPECT_GT(Tmw(label), 0) << "the pump ran before the pass of the same tick";
            return true;
        },
        QvTest::kBackgroundDeadline, std::chrono::milliseconds(2));
    JobScheduler::Shutdown();
    std::filesystem::remove(path);
    EXPECT_TRUE(completed) << "the DejaVu Sans load never finished";
}

// Texts of one pass that lack code points of one fallback face bake them together when the
// pass ends: baking on the first text's note left the others' for a second bake, and a
// page with Japanese text was laid out whole once more when it landed.
TEST_F(TextShape, ThePassBakesTheFallbackCodePointsOfAllItsTextsAtOnce) {
    ClaimMainThread();
    FontFallback::ResetChainsForTesting();
    const uint32_t kana[] = {0x3042, 0x3044, 0x3046, 0x3048};  // あいうえ
    FontFallbackChain* chain = FontFallback::ChainFor(kana[0]);
    ASSERT_NE(chain, nullptr) << "no installed face has hiragana";
    for (uint32_t c : kana) ASSERT_EQ(FontFallback::ChainFor(c), chain) << std::hex << c;
    const uint64_t canvas = Canvas(1000);
    const uint64_t first = Element(canvas, 500), second = Element(canvas, 500);
    Text(first, "\xE3\x81\x82\xE3\x81\x84", font_);
    Text(second, "\xE3\x81\x86\xE3\x81\x88", font_);
    const uint32_t nextFace = FontRegistry::NextId();
    Pass();  // no workers: the bake lands as it is asked for
    ASSERT_EQ(system_.LastPass().shaped, 2u);
    EXPECT_EQ(chain->rebuilds, 1);
    EXPECT_EQ(chain->baked, std::vector<uint32_t>(std::begin(kana), std::end(kana)));
    EXPECT_TRUE(chain->wants.empty());
    EXPECT_EQ(FontRegistry::NextId(), nextFace + 1) << "one face baked";
    // The face landed after the pass: the next pass lays both texts out with it.
    Pass();
    EXPECT_EQ(system_.LastPass().shaped, 2u);
    for (uint64_t e : {first, second}) {
        const UiTextEntry* entry = UiTextStore::FindByEntity(e);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(std::any_of(entry->layout.runDrawInfo.begin(), entry->layout.runDrawInfo.end(),
                                [&](const auto& run) { return run.font == uint32_t(chain->currentId); }))
            << e;
    }
    FontFallback::ResetChainsForTesting();
}

}  // namespace
