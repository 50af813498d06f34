// Layout requests: keys from UiText rows, the cache in the text entry and what makes it
// stale, span styles and run draw records, the measure-only path against the layout, the
// min-content width against a word model, and the text shape step's ui_tmw / ui_tmh.
#include "Ui/TextLayout/TextLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "Host/ThreadFlags.h"
#include "TextFixture.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextLayout/TextMeasure.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::TextTest;

namespace {

class TextLayoutTest : public RegisteredFace {
protected:
    UiTextEntry& Entry(uint64_t entity, const std::string& text) {
        UiTextStore::Upsert(entity, 0, text);
        return *UiTextStore::FindByEntity(entity);
    }
    UiTextRowValues Row(uint8_t wrap = 1) const {
        UiTextRowValues v;
        v.font = uint8_t(font);
        v.sizePx = 32;
        v.wrap = wrap;
        v.revision = 1;
        return v;
    }
};

TEST_F(TextLayoutTest, KeysFromRowValues) {
    struct Case {
        const char* name;
        std::function<void(UiTextRowValues&)> set;
        float width;
        std::function<bool(const TextLayoutKey&)> check;
    };
    const Case cases[] = {
        {"a written size more than 1/512 away loses", [](UiTextRowValues& v) { v.sizePx = 12, v.sizeFraction = 128, v.sizeWritten = 12.0f; }, 0,
         [](const TextLayoutKey& k) { return k.fontSize == 12.5f; }},
        {"a written size within 1/512 wins", [](UiTextRowValues& v) { v.sizePx = 12, v.sizeFraction = 128, v.sizeWritten = 12.501f; }, 0,
         [](const TextLayoutKey& k) { return k.fontSize == 12.501f; }},
        {"weight 12 is 900", [](UiTextRowValues& v) { v.weight = 12; }, 0, [](const TextLayoutKey& k) { return k.weight == 900; }},
        {"weight 0 is 400", [](UiTextRowValues& v) { v.weight = 0; }, 0, [](const TextLayoutKey& k) { return k.weight == 400; }},
        {"weight 3 is 300", [](UiTextRowValues& v) { v.weight = 3; }, 0, [](const TextLayoutKey& k) { return k.weight == 300; }},
        {"the cell's top bits are what is not synthesised", [](UiTextRowValues& v) { v.weight = 0x87; }, 0,
         [](const TextLayoutKey& k) { return k.weight == 700 && k.noSynthesis == kNoStyleSynthesis; }},
        {"no bits, all synthesised", [](UiTextRowValues& v) { v.weight = 7; }, 0,
         [](const TextLayoutKey& k) { return k.weight == 700 && k.noSynthesis == 0; }},
        {"no wrap: width 0", [](UiTextRowValues& v) { v.wrap = 0; }, 120, [](const TextLayoutKey& k) { return k.width == 0 && k.wrap == 0; }},
        {"unknown wrap reads as none", [](UiTextRowValues& v) { v.wrap = 7; }, 120, [](const TextLayoutKey& k) { return k.width == 0 && k.wrap == 0; }},
        {"wrap keeps the width", [](UiTextRowValues&) {}, 120, [](const TextLayoutKey& k) { return k.width == 120 && k.wrap == 1; }},
        {"ellipsis keeps the width", [](UiTextRowValues& v) { v.wrap = 2; }, 120, [](const TextLayoutKey& k) { return k.width == 120 && k.wrap == 2; }},
        {"a NaN width is none", [](UiTextRowValues&) {}, std::nanf(""), [](const TextLayoutKey& k) { return k.width == 0; }},
        {"spacing in 8.8", [](UiTextRowValues& v) { v.letterSpacing = 128, v.lineSpacing = -256, v.wordSpacing = 64; }, 0,
         [](const TextLayoutKey& k) { return k.letterSpacing == 0.5f && k.lineSpacing == -1 && k.wordSpacing == 0.25f; }},
        {"horizontal alignment only", [](UiTextRowValues& v) { v.align = 0b1101; }, 0, [](const TextLayoutKey& k) { return k.align == 1; }},
        {"line height multiple", [](UiTextRowValues& v) { v.lineHeightMode = 2, v.lineHeight = 1500; }, 0,
         [](const TextLayoutKey& k) { return k.lineHeightMode == 2 && k.lineHeight == 1.5f; }},
        {"line height pixels", [](UiTextRowValues& v) { v.lineHeightMode = 3, v.lineHeight = 96; }, 0,
         [](const TextLayoutKey& k) { return k.lineHeightMode == 3 && k.lineHeight == 1.5f; }},
        {"normal line height has no value", [](UiTextRowValues& v) { v.lineHeightMode = 1, v.lineHeight = 96; }, 0,
         [](const TextLayoutKey& k) { return k.lineHeightMode == 1 && k.lineHeight == 0; }},
        {"out-of-range modes read as 0", [](UiTextRowValues& v) { v.lineHeightMode = 4, v.whiteSpace = 6, v.textCase = 4, v.wordBreak = 5; }, 0,
         [](const TextLayoutKey& k) { return k.lineHeightMode == 0 && k.whiteSpace == 0 && k.textCase == 0 && k.wordBreak == 0; }},
        {"modes in range kept", [](UiTextRowValues& v) { v.whiteSpace = 5, v.textCase = 3, v.wordBreak = 4, v.clamp = 2, v.indent = 7; }, 0,
         [](const TextLayoutKey& k) { return k.whiteSpace == 5 && k.textCase == 3 && k.wordBreak == 4 && k.clamp == 2 && k.indent == 7; }},
        {"kerning always on", [](UiTextRowValues&) {}, 0, [](const TextLayoutKey& k) { return k.kerning == 1; }},
    };
    for (const Case& c : cases) {
        UiTextRowValues v = Row();
        c.set(v);
        EXPECT_TRUE(c.check(UiTextLayout::BuildKey(v, nullptr, c.width))) << c.name;
    }
    // The entry's revisions; the exclusion revision only with a width.
    UiTextEntry& e = Entry(5, "ww");
    const UiInlineBoxSize box{{1, 2, 3}};
    e.SetInlineBoxes(&box, 1);
    const UiTextRect rect{{0, 10, 5, 0}};
    e.SetRects(&rect, 1);
    const TextLayoutKey at0 = UiTextLayout::BuildKey(Row(), &e, 0);
    const TextLayoutKey at50 = UiTextLayout::BuildKey(Row(), &e, 50);
    EXPECT_EQ(at0.inlineBoxRevision, e.inlineBoxRevision);
    EXPECT_NE(at0.inlineBoxRevision, 0u);
    EXPECT_EQ(at0.rectRevision, 0u);
    EXPECT_EQ(at50.rectRevision, e.rectRevision);
    EXPECT_NE(at50.rectRevision, 0u);
    EXPECT_EQ(at0.fontRegistryRevision, FontRegistry::Revision());
    // Params point to the exclusions only with a width.
    EXPECT_EQ(UiTextLayout::ParamsFromKey(at0, &e).exclusionCount, 0u);
    EXPECT_EQ(UiTextLayout::ParamsFromKey(at50, &e).exclusionCount, 1u);
}

TEST_F(TextLayoutTest, CachedLayoutsGoStaleWithTheirKey) {
    UiTextEntry& e = Entry(7, "www www");
    const FontFace& face = *FontRegistry::Find(font);
    bool laid = false;
    const TextLayoutKey key = UiTextLayout::BuildKey(Row(), &e, 100);
    const TextLayout* first = &UiTextLayout::LayoutCached(face, e, key, &laid);
    EXPECT_TRUE(laid);
    ASSERT_EQ(first->lines.size(), 2u);
    EXPECT_EQ(first->widestLine, 60);
    EXPECT_EQ(first->height, 64);
    EXPECT_EQ(&UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(Row(), &e, 100), &laid), first);
    EXPECT_FALSE(laid);
    // Another width, another layout.
    EXPECT_EQ(UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(Row(), &e, 200), &laid).lines.size(), 1u);
    EXPECT_TRUE(laid);
    // Only the font registry revision differs: not shared.
    const TextLayoutKey before = UiTextLayout::BuildKey(Row(), &e, 200);
    RegisterFace(MakeFace(40));
    const TextLayoutKey after = UiTextLayout::BuildKey(Row(), &e, 200);
    TextLayoutKey same = before;
    same.fontRegistryRevision = after.fontRegistryRevision;
    EXPECT_TRUE(UiTextLayoutKey::Equals(same, after));
    EXPECT_FALSE(UiTextLayoutKey::Equals(before, after));
    EXPECT_EQ(e.CachedLayout(after), nullptr);
    UiTextLayout::LayoutCached(face, e, after, &laid);
    EXPECT_TRUE(laid);
    // What may not be synthesised decides the fallback runs: a key differing in it alone is
    // laid out again.
    UiTextRowValues plain = Row();
    plain.weight = 7;
    UiTextRowValues kept = plain;
    kept.weight = FontWeightCell(7, kNoWeightSynthesis);
    UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(plain, &e, 200), &laid);
    EXPECT_TRUE(laid);
    EXPECT_FALSE(UiTextLayoutKey::Equals(UiTextLayout::BuildKey(plain, &e, 200), UiTextLayout::BuildKey(kept, &e, 200)));
    UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(kept, &e, 200), &laid);
    EXPECT_TRUE(laid);
    // A span edit makes the layout stale through the span revision.
    UiTextSpanRun span;
    span.at = 0;
    span.len = 3;
    span.decoration = 1;
    ASSERT_TRUE(UiTextEntry::SetSpanRuns(7, &span, 1));
    const TextLayoutKey spanned = UiTextLayout::BuildKey(Row(), &e, 200);
    EXPECT_EQ(e.CachedLayout(spanned), nullptr);
    const TextLayout& l = UiTextLayout::LayoutCached(face, e, spanned, &laid);
    EXPECT_TRUE(laid);
    EXPECT_EQ(l.spanSegments.size(), 1u);
    // A text edit makes it stale through the text revision the row carries.
    UiTextStore::SetText(7, "x");
    UiTextRowValues row = Row();
    row.revision = e.textRevision;
    EXPECT_EQ(UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(row, &e, 200), &laid).widestLine, 30);
    EXPECT_TRUE(laid);
}

TEST_F(TextLayoutTest, SpansBecomeStylesAndDrawRecords) {
    const uint32_t wide = RegisterFace(MakeFace(40));
    UiTextEntry& e = Entry(9, "wwww");
    std::vector<UiTextSpanRun> spans(3);
    spans[0].at = 0, spans[0].len = 1, spans[0].overrides = 1 | 4, spans[0].font = uint8_t(wide), spans[0].tint = 0x11223344;
    spans[1].at = 1, spans[1].len = 1, spans[1].overrides = 2, spans[1].sizePx = 16;
    spans[2].at = 2, spans[2].len = 0xFFFFFFFFu, spans[2].overrides = 1 | 8, spans[2].font = 200, spans[2].letterSpacing = 512;
    ASSERT_TRUE(UiTextEntry::SetSpanRuns(9, spans.data(), uint32_t(spans.size())));
    const FontFace& face = *FontRegistry::Find(font);
    const TextLayout& l = UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(Row(0), &e, 0));
    ASSERT_EQ(l.runDrawInfo.size(), 3u);
    EXPECT_EQ(l.runDrawInfo[0].font, wide);
    EXPECT_EQ(l.runDrawInfo[0].tint, 0x11223344u);
    EXPECT_EQ(l.runDrawInfo[0].tintInherited, 0);
    EXPECT_EQ(l.runDrawInfo[1].font, font);
    EXPECT_EQ(l.runDrawInfo[1].tintInherited, 1);
    EXPECT_EQ(l.runDrawInfo[2].font, font) << "a font that resolves to nothing draws with the element's";
    EXPECT_EQ(l.runDrawInfo[0].atlas, 0u) << "no atlas";
    EXPECT_EQ(l.spanFonts, (std::vector<uint32_t>{wide, font, font}));
    // Pens: 40 in the wide face, 10 at half size, then 20 + 2 letter spacing twice.
    ASSERT_EQ(l.quads.size(), 4u);
    EXPECT_FLOAT_EQ(l.quads[1].penX, 40);
    EXPECT_FLOAT_EQ(l.quads[2].penX, 50);
    EXPECT_FLOAT_EQ(l.quads[3].penX, 72);
    EXPECT_FLOAT_EQ(l.widestLine, 94);
    EXPECT_EQ(l.quads[0].run, 1u);
    EXPECT_EQ(l.quads[3].run, 3u);
}

// Words of 'w' (20) and 'x' (30) with "wx" kerned by -2, between spaces and line feeds.
float WidestWordModel(const std::string& text) {
    float widest = 0, word = 0;
    char prev = 0;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            word = 0;
            prev = 0;
            continue;
        }
        word += (c == 'w' ? 20 : 30) + (prev == 'w' && c == 'x' ? -2 : 0);
        prev = c;
        widest = std::max(widest, word);
    }
    return widest;
}

TEST_F(TextLayoutTest, MeasuringAgreesWithLayingOutAndMinContentWithTheWordModel) {
    std::mt19937 rng(7676);
    const FontFace& face = *FontRegistry::Find(font);
    const char alphabet[] = "wwwxx  \n";
    for (int i = 0; i < 600; ++i) {
        std::string text;
        const int n = int(rng() % 30);
        for (int k = 0; k < n; ++k) text += alphabet[rng() % 8];
        UiTextEntry& e = Entry(100 + i, text);
        UiTextRowValues row = Row(uint8_t(rng() % 3));
        row.revision = e.textRevision;
        const float width = float(rng() % 200);
        const TextLayoutKey key = UiTextLayout::BuildKey(row, &e, width);
        const TextMeasureResult m = UiTextLayout::Measure(face, e, key);
        const TextLayout& l = UiTextLayout::LayoutCached(face, e, key);
        SCOPED_TRACE(text + " at " + std::to_string(width) + " wrap " + std::to_string(row.wrap));
        EXPECT_EQ(m.widestLine, l.widestLine);
        EXPECT_EQ(m.height, l.height);
        EXPECT_EQ(m.layoutWidth, l.layoutWidth);
        const float maxContent = UiTextLayout::Measure(face, e, UiTextLayout::BuildKey(row, &e, 0)).widestLine;
        const float minContent = UiTextLayout::MinContent(face, e, UiTextLayout::BuildKey(row, &e, 0), maxContent);
        if (row.wrap != 1)
            EXPECT_EQ(minContent, maxContent);
        else
            EXPECT_EQ(minContent, std::min(maxContent, WidestWordModel(text)));
    }
}

TEST_F(TextLayoutTest, RichMinContentTakesEveryBreak) {
    const FontFace& face = *FontRegistry::Find(font);
    UiTextEntry& e = Entry(300, "wwwww ww");
    UiTextRowValues row = Row();
    row.revision = e.textRevision;
    row.whiteSpace = 1;
    struct Case {
        uint8_t wordBreak;
        float want;
    };
    for (const Case c : {Case{0, 100}, Case{4, 100}, Case{3, 20}, Case{1, 20}}) {
        row.wordBreak = c.wordBreak;
        const TextLayoutKey key = UiTextLayout::BuildKey(row, &e, 0);
        const float maxContent = UiTextLayout::Measure(face, e, key).widestLine;
        EXPECT_EQ(maxContent, 150);
        EXPECT_EQ(UiTextLayout::MinContent(face, e, key, maxContent), c.want) << int(c.wordBreak);
    }
    // The rich path is taken by the cached layout too: normal white-space collapses.
    UiTextStore::SetText(300, "ww   ww");
    row.revision = e.textRevision;
    EXPECT_EQ(UiTextLayout::LayoutCached(face, e, UiTextLayout::BuildKey(row, &e, 0)).widestLine, 90);
}

TEST_F(TextLayoutTest, FallbackRunsTakeTheCodePointsTheFaceLacks) {
    struct Case {
        const char* name;
        int16_t fallbackWeight;
        float embolden;  // of the distance range, for text of weight 700; -1 any thickening
        uint8_t synthesis;
        uint8_t noSynthesis;  // of the text's row
    };
    // Text of weight 700: the fallback face of weight 400 is a synthesised bold (its advances
    // kept), one of unknown weight steps 3 hundreds (advances widened). Text that may not
    // have its weight synthesised takes either face as it is.
    const Case cases[] = {{"a face of weight 400 is a synthesised bold", 400, -1, kSynthesisBold, 0},
                          {"a face of unknown weight steps, by 3", 0, 3 * 0.01f * 32 / 4, 0, 0},
                          {"without weight synthesis a face of weight 400 is drawn as it is", 400, 0, 0, kNoWeightSynthesis},
                          {"without weight synthesis a face of unknown weight is not stepped", 0, 0, 0, kNoWeightSynthesis},
                          {"without style synthesis the bold is still synthesised", 400, -1, kSynthesisBold, kNoStyleSynthesis}};
    // The rich path (white-space mode 1) and the plain path alike.
    for (uint8_t whiteSpace : {uint8_t(1), uint8_t(0)})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(whiteSpace ? ", rich path" : ", plain path"));
        FontFace symbols = MakeFace();
        symbols.glyphs = {Glyph(0x2600, 50)};
        symbols.kerning.clear();
        symbols.ascent = 40;
        symbols.descent = -10;
        symbols.weight = c.fallbackWeight;
        symbols.sourceKey = "symbols#fallback1";
        const uint32_t id = RegisterFace(symbols);
        FontFallback::ResetChainsForTesting();
        FontFallbackChain& chain = FontFallback::SymbolChain();
        chain.resolved = true;
        chain.supported = chain.baked = {0x2600};
        if (chain.ranges.empty()) chain.ranges = {{0x2600, 0x2600}};
        chain.currentId = int32_t(id);
        chain.currentKey = symbols.sourceKey;
        ASSERT_EQ(FontFallback::FallbackFontId(0x2600), int32_t(id));

        UiTextEntry& e = Entry(400 + id + 100u * whiteSpace, "w\xE2\x98\x80w \xF4\x8F\xBF\xBD");  // U+2600, then U+10FFFD nobody has
        UiTextRowValues row = Row(0);
        row.revision = e.textRevision;
        row.whiteSpace = whiteSpace;
        row.weight = FontWeightCell(7, c.noSynthesis);
        const TextLayout& l = UiTextLayout::LayoutCached(*FontRegistry::Find(font), e, UiTextLayout::BuildKey(row, &e, 0));
        ASSERT_EQ(l.runDrawInfo.size(), 1u) << "one fallback run";
        EXPECT_EQ(l.runDrawInfo[0].font, id);
        EXPECT_EQ(l.runDrawInfo[0].tint, 0xFFFFFFFFu);
        EXPECT_EQ(l.runDrawInfo[0].tintInherited, 1);
        ASSERT_EQ(l.quads.size(), 4u);
        EXPECT_EQ(l.quads[1].codePoint, 0x2600u);
        EXPECT_EQ(l.quads[1].run, 1u);
        ASSERT_EQ(l.runSynthesis.size(), 2u);
        EXPECT_EQ(l.runSynthesis[1], c.synthesis);
        if (c.embolden < 0)
            EXPECT_GT(l.quads[1].embolden, 0.f);
        else
            EXPECT_FLOAT_EQ(l.quads[1].embolden, c.embolden);
        const float widened = c.synthesis ? 0.f : 2 * l.quads[1].embolden * 4;
        EXPECT_NEAR(l.quads[2].penX, l.quads[1].penX + 50 + widened, 1.0 / 64) << "runs round up to 1/64 px";
        EXPECT_EQ(l.quads[3].codePoint, 0xFFFDu) << "without a fallback face: U+FFFD of its own";
        EXPECT_EQ(l.missingGlyphs, 1u);
        EXPECT_EQ(whiteSpace ? l.lines[0].height : l.height, 50) << "the taller fallback face enlarges the line";
        FontFallback::ResetChainsForTesting();
    }
}

// An italic text's fallback face without an italic is slanted unless the text, or the span
// the code point is in, may not have its style synthesised; a span says so over its paragraph.
TEST_F(TextLayoutTest, FallbackRunsSlantWhereTheStyleMayBeSynthesised) {
    struct Case {
        const char* name;
        uint8_t rowNoSynthesis;
        int spanNoSynthesis;  // -1: no span
        uint8_t synthesis;
    };
    const Case cases[] = {{"an italic paragraph", 0, -1, kSynthesisOblique},
                          {"a paragraph without style synthesis", kNoStyleSynthesis, -1, 0},
                          {"a paragraph without weight synthesis", kNoWeightSynthesis, -1, kSynthesisOblique},
                          {"a span without style synthesis", 0, kNoStyleSynthesis, 0},
                          {"a span allowing it in a paragraph without", kNoStyleSynthesis, 0, kSynthesisOblique},
                          {"a span of another size keeps its paragraph's", kNoStyleSynthesis, -2, 0}};
    FontFace italic = MakeFace();
    italic.italic = 1;
    italic.sourceKey = "italic#element";
    const uint32_t own = RegisterFace(italic);
    uint64_t entity = 1300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontFace symbols = MakeFace();
        symbols.glyphs = {Glyph(0x2600, 50)};
        symbols.kerning.clear();
        symbols.weight = 400;
        symbols.sourceKey = "symbols#upright";
        const uint32_t id = RegisterFace(symbols);
        FontFallback::ResetChainsForTesting();
        FontFallbackChain& chain = FontFallback::SymbolChain();
        chain.resolved = true;
        chain.supported = chain.baked = {0x2600};
        if (chain.ranges.empty()) chain.ranges = {{0x2600, 0x2600}};
        chain.currentId = int32_t(id);
        chain.currentKey = symbols.sourceKey;

        UiTextEntry& e = Entry(entity++, "w\xE2\x98\x80w");
        if (c.spanNoSynthesis != -1) {
            UiTextSpanRun span;
            span.at = 0;
            span.len = 5;
            if (c.spanNoSynthesis >= 0) {
                span.overrides = 32;
                span.weight = FontWeightCell(4, uint8_t(c.spanNoSynthesis));
            } else {
                span.overrides = 2;
                span.sizePx = 32;
            }
            ASSERT_TRUE(UiTextEntry::SetSpanRuns(e.entity, &span, 1));
        }
        UiTextRowValues row = Row(0);
        row.font = uint8_t(own);
        row.revision = e.textRevision;
        row.weight = FontWeightCell(4, c.rowNoSynthesis);
        const TextLayout& l = UiTextLayout::LayoutCached(*FontRegistry::Find(own), e, UiTextLayout::BuildKey(row, &e, 0));
        ASSERT_FALSE(l.runDrawInfo.empty());
        EXPECT_EQ(l.runDrawInfo.back().font, id);
        ASSERT_FALSE(l.runSynthesis.empty());
        EXPECT_EQ(l.runSynthesis.back(), c.synthesis);
        FontFallback::ResetChainsForTesting();
    }
}

// What a face still loading (drawn meanwhile with the default face) or still being built with
// more code points lacks is not sent to the fallback chains: a chain bakes for good what it is
// asked for, and whether text was laid out in such a frame hangs on timing. Once the face
// settles, its text is laid out again and asks.
TEST_F(TextLayoutTest, AFaceStillSettlingAsksTheFallbackChainsForNothing) {
    Oskeldar::Quorvane::ClaimMainThread();
    struct Case {
        const char* name;
        std::function<uint32_t()> settling;       // the entry's face, not yet settled
        std::function<void(uint32_t)> settle;
    };
    const Case cases[] = {
        {"a face whose wider build is on its way",
         [&] {
             FontRegistry::SetWidening(font, true);
             return font;
         },
         [&](uint32_t id) { FontRegistry::Replace(id, MakeFace()); }},
        {"a face still loading", [] { return FontRegistry::Reserve(FontFace{}); },
         [](uint32_t id) { FontRegistry::Fulfil(id, MakeFace()); }},
    };
    uint64_t entity = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontFallback::ResetChainsForTesting();
        FontFallbackChain& chain = FontFallback::SymbolChain();
        chain.resolved = true;
        chain.supported = {0x2600};
        chain.fontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        if (chain.ranges.empty()) chain.ranges = {{0x2600, 0x2600}};
        const uint32_t id = c.settling();
        ASSERT_TRUE(FontRegistry::IsProvisional(id));
        UiTextEntry& e = Entry(++entity, "w\xE2\x98\x80");  // U+2600
        const auto layOut = [&] {
            UiTextRowValues row = Row(0);
            row.font = uint8_t(id);
            row.revision = e.textRevision;
            return UiTextLayout::LayoutCached(*FontRegistry::Find(id), e, UiTextLayout::BuildKey(row, &e, 0)).quads.size();
        };
        EXPECT_EQ(layOut(), 2u);
        EXPECT_EQ(chain.rebuilds, 0) << "the chain was asked while the face settled";
        EXPECT_TRUE(chain.wants.empty());
        c.settle(id);
        ASSERT_FALSE(FontRegistry::IsProvisional(id));
        layOut();
        EXPECT_EQ(chain.rebuilds, 1) << "the settled face's text asks for what it lacks";
        EXPECT_EQ(chain.baked, std::vector<uint32_t>{0x2600});
        FontFallback::ResetChainsForTesting();
    }
}

// The entry's language goes with the code points its face lacks to the fallback chains,
// which ask fontconfig for a face in that language; a new language drops the layout.
TEST_F(TextLayoutTest, TheEntrysLanguageReachesTheFallbackChains) {
    Oskeldar::Quorvane::ClaimMainThread();
    FontFallback::ResetChainsForTesting();
    const uint32_t han = 0x6F22;
    UiTextEntry& e = Entry(777, "a\xE6\xBC\xA2");  // a, U+6F22
    ASSERT_TRUE(UiTextStore::SetLanguage(777, "ja"));
    EXPECT_EQ(e.language, "ja");
    const auto layOut = [&] {
        UiTextRowValues row = Row(0);
        row.revision = e.textRevision;
        return UiTextLayout::LayoutCached(*FontRegistry::Find(font), e, UiTextLayout::BuildKey(row, &e, 0)).missingGlyphs;
    };
    layOut();
    FontFallbackChain* japanese = FontFallback::ChainFor(han | LanguageBits("ja"));
    ASSERT_NE(japanese, nullptr);
    EXPECT_GE(japanese->rebuilds, 1) << "the Japanese chain was asked for the character";
    const uint32_t revision = e.textRevision;
    ASSERT_TRUE(UiTextStore::SetLanguage(777, "zh-TW"));
    EXPECT_NE(e.textRevision, revision) << "a new language drops the layouts";
    layOut();
    FontFallbackChain* chinese = FontFallback::ChainFor(han | LanguageBits("zh-TW"));
    ASSERT_NE(chinese, nullptr);
    EXPECT_NE(chinese, japanese);
    EXPECT_NE(chinese->fontPath, japanese->fontPath);
    EXPECT_GE(chinese->rebuilds, 1) << "the Chinese chain was asked for the character";
    EXPECT_FALSE(UiTextStore::SetLanguage(778, "ja")) << "no entry";
    FontFallback::ResetChainsForTesting();
}

TEST_F(TextLayoutTest, MeasuringFromSeveralThreadsGivesOneAnswer) {
    const FontFace& face = *FontRegistry::Find(font);
    std::vector<std::string> texts;
    std::vector<TextMeasureResult> want;
    const TextLayoutKey key = UiTextLayout::BuildKey(Row(), nullptr, 90);
    const TextLayoutParams params = UiTextLayout::ParamsFromKey(key, nullptr);
    const FontFaceView view = FontFace::View(face);
    for (int i = 0; i < 64; ++i) {
        std::string t;
        for (int k = 0; k < i; ++k) t += "wx \n"[(k * 7 + i) % 4];
        texts.push_back(t);
        want.push_back(UiTextLayout::MeasurePlain(view, t, params, nullptr, 0));
    }
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (size_t i = 0; i < texts.size(); ++i) {
                    const TextMeasureResult m = UiTextLayout::MeasurePlain(view, texts[(i + t) % texts.size()], params, nullptr, 0);
                    const TextMeasureResult& w = want[(i + t) % texts.size()];
                    if (m.widestLine != w.widestLine || m.height != w.height) ++bad[t];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
    // Measure and MinContent over entries of each thread's own, on both paths.
    threads.clear();
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<UiTextEntry> entries;
            for (size_t i = 0; i < texts.size(); ++i) entries.emplace_back(900 + i, 0, texts[i]);
            UiTextRowValues row = Row();
            row.whiteSpace = uint8_t(t % 2 ? 1 : 0);
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < entries.size(); ++i) {
                    const TextLayoutKey key = UiTextLayout::BuildKey(row, &entries[i], 90);
                    const TextMeasureResult m = UiTextLayout::Measure(face, entries[i], key);
                    const TextLayoutKey unwrapped = UiTextLayout::BuildKey(row, &entries[i], 0);
                    const float mx = UiTextLayout::Measure(face, entries[i], unwrapped).widestLine;
                    const float mn = UiTextLayout::MinContent(face, entries[i], unwrapped, mx);
                    if (row.whiteSpace == 0 && (m.widestLine != want[i].widestLine || m.height != want[i].height)) ++wrong[t];
                    if (mn > mx) ++wrong[t];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

TEST_F(TextLayoutTest, ShapeStepWritesTheMeasuredSize) {
    TextRows rows;
    Entry(21, "www www");                   // laid out at 100: two lines of 60
    Entry(23, "ww");                        // its font has no face
    rows.Add(21, uint8_t(font));
    rows.Add(22, uint8_t(font));            // no entry
    rows.Add(23, 200);
    rows.tmw[1] = 7;
    rows.tmh[2] = 9;
    const UiTextColumns cols = rows.Columns();
    rows.rev[0] = UiTextStore::FindByEntity(21)->textRevision;
    EXPECT_TRUE(UiTextLayout::ShapeRow(cols, 0, 100));
    EXPECT_EQ(rows.tmw[0], 60);
    EXPECT_EQ(rows.tmh[0], 64);
    EXPECT_FALSE(UiTextLayout::ShapeRow(cols, 0, 100)) << "same size: nothing to relayout";
    EXPECT_TRUE(UiTextLayout::ShapeRow(cols, 0, 300));
    EXPECT_EQ(rows.tmw[0], 130);
    EXPECT_EQ(rows.tmh[0], 32);
    EXPECT_TRUE(UiTextLayout::ShapeRow(cols, 1, 100));
    EXPECT_EQ(rows.tmw[1], 0);
    EXPECT_TRUE(UiTextLayout::ShapeRow(cols, 2, 100));
    EXPECT_EQ(rows.tmh[2], 0);
    EXPECT_FALSE(UiTextLayout::ShapeRow(cols, 3, 100)) << "past the rows";
    // A fractional size rounds to the nearest pixel: 'x' at 16.5 px is 15.47 wide.
    rows.fpx[0] = 16;
    rows.fpxf[0] = 128;
    UiTextStore::SetText(21, "x");
    rows.rev[0] = UiTextStore::FindByEntity(21)->textRevision;
    UiTextLayout::ShapeRow(cols, 0, 100);
    EXPECT_EQ(rows.tmw[0], UiTextLayout::EncodeMeasured(UiTextStore::FindByEntity(21)->layout.widestLine));
    EXPECT_GT(UiTextStore::FindByEntity(21)->layout.widestLine, 15);
    EXPECT_EQ(rows.tmh[0], 17);
}

}  // namespace
