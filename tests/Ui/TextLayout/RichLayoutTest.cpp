// The rich paragraph path over the hand-made face (space 10, 'w' 20, 'x' 30, '-' 8, '5' 20,
// '…' 12, two emoji of 20; a line is 32 px): white-space modes, tab stops, break
// opportunities, word breaking, floats, justification, the clamp, line boxes under line
// heights and vertical alignment, inline boxes, objects and anchors.
#include "Ui/TextLayout/RichLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TextFixture.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::TextTest;

namespace {

FontFace RichFace() {
    FontFace f = MakeFace();
    f.glyphs.push_back(Glyph('5', 20));
    f.glyphs.push_back(Glyph('a', 13));
    f.glyphs.push_back(Glyph(0x2026, 12));
    f.glyphs.push_back(Glyph(0x1F600, 20));
    f.glyphs.push_back(Glyph(0x1F601, 20));
    std::sort(f.glyphs.begin(), f.glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; });
    return f;
}

TextLayoutParams Params(float width, uint8_t whiteSpace, uint8_t wrap = 1) {
    TextLayoutParams p;
    p.fontSize = 32;
    p.width = width;
    p.wrap = wrap;
    p.whiteSpace = whiteSpace;
    return p;
}

struct Laid {
    TextLayout layout;
    std::vector<std::string> lines;  // the drawn glyphs of each line
};

Laid Lay(const FontFace& face, const std::string& text, const TextLayoutParams& p, const InlineLists& lists = {},
         const std::vector<SpanStyle>& spans = {}) {
    const FontFaceView view = FontFace::View(face);
    Laid l;
    UiTextLayout::LayoutRich(view, text, p, spans.data(), uint32_t(spans.size()), lists, l.layout);
    for (const TextLine& line : l.layout.lines) {
        std::string s;
        for (uint32_t q = line.firstQuad; q < line.firstQuad + line.quadCount; ++q) {
            const uint32_t cp = l.layout.quads[q].codePoint;
            s += cp < 128 ? char(cp) : cp == 0x2026 ? '~' : '?';
        }
        l.lines.push_back(s);
    }
    // Measuring gives the same sizes as laying out.
    const TextMeasureResult m = UiTextLayout::MeasureRich(view, text, p, spans.data(), uint32_t(spans.size()), lists);
    EXPECT_EQ(m.widestLine, l.layout.widestLine) << text;
    EXPECT_EQ(m.height, l.layout.height) << text;
    return l;
}

TEST(RichLayout, WhiteSpaceModes) {
    const FontFace face = RichFace();
    struct Case {
        const char* name;
        const char* text;
        uint8_t whiteSpace;
        float width;
        std::vector<std::string> lines;
        std::vector<float> widths;
    };
    const Case cases[] = {
        {"normal: two spaces make one", "w  w", 1, 0, {"ww"}, {50}},
        {"normal: no leading or trailing spaces", "  w  ", 1, 0, {"w"}, {20}},
        {"normal: a line feed is a space", "w\nw", 1, 0, {"ww"}, {50}},
        {"pre-line: a forced break, spaces after it dropped", "w\n   w", 5, 0, {"w", "w"}, {20, 20}},
        {"pre: a line of spaces stays and counts", "   ", 3, 0, {""}, {30}},
        {"pre: nothing wraps", "w w w w", 3, 30, {"wwww"}, {110}},
        {"pre-wrap: spaces kept, trailing ones not counted", "w  ", 4, 0, {"w"}, {20}},
        {"nowrap: one line", "ww ww ww", 2, 50, {"wwwwww"}, {140}},
        {"normal wraps at spaces", "ww ww ww", 1, 100, {"wwww", "ww"}, {90, 40}},
        {"pre-line: an empty line between breaks", "w\n\nw", 5, 0, {"w", "", "w"}, {20, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Laid l = Lay(face, c.text, Params(c.width, c.whiteSpace, c.width > 0 ? 1 : 0));
        EXPECT_EQ(l.lines, c.lines);
        ASSERT_EQ(l.layout.lines.size(), c.widths.size());
        for (size_t k = 0; k < c.widths.size(); ++k) EXPECT_FLOAT_EQ(l.layout.lines[k].width, c.widths[k]) << k;
    }
    // The empty pre-line line keeps the strut height.
    const Laid empty = Lay(face, "w\n\nw", Params(0, 5, 0));
    ASSERT_EQ(empty.layout.lines.size(), 3u);
    EXPECT_EQ(empty.layout.lines[1].height, 32);
    EXPECT_EQ(empty.layout.lines[2].top, 64);
    EXPECT_EQ(empty.layout.height, 96);
}

TEST(RichLayout, TabsStopAtEightTabAdvances) {
    FontFace f;
    f.bakePx = 32;
    f.unitsPerEm = 2048;
    f.ascent = 24;
    f.descent = -8;
    f.glyphs = {Glyph(0x20, 4, false), Glyph('a', 13), Glyph('w', 20)};
    const Laid l = Lay(f, "a\tw\tw", Params(0, 3, 0));
    ASSERT_EQ(l.layout.quads.size(), 3u);
    EXPECT_FLOAT_EQ(l.layout.quads[1].penX, 32) << "from pen 13 to the next multiple of 32";
    EXPECT_FLOAT_EQ(l.layout.quads[2].penX, 64);
}

TEST(RichLayout, BreakOpportunities) {
    const FontFace face = RichFace();
    struct Case {
        const char* name;
        std::string text;
        float width;
        uint8_t wordBreak;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"after a hyphen between letters", "ww-ww", 70, 0, {"ww-", "ww"}},
        {"a hyphen keeps the number after it (Unicode's rule LB25)", "ww-55", 70, 0, {"ww-55"}},
        {"a minus sign after a space stays with its number", "ww -55", 70, 0, {"ww", "-55"}},
        {"between two pictographs", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 30, 0, {"??", ""}},
        {"break-word breaks inside an overlong word", "wwwww", 50, 4, {"ww", "ww", "w"}},
        {"anywhere too", "wwwww", 50, 3, {"ww", "ww", "w"}},
        {"normal lets it overflow", "wwwww", 50, 0, {"wwwww"}},
        {"break-all breaks between letters", "wwwww", 50, 1, {"ww", "ww", "w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayoutParams p = Params(c.width, 1);
        p.wordBreak = c.wordBreak;
        const Laid l = Lay(face, c.text, p);
        if (c.lines.size() == 2 && c.lines[1].empty()) {
            ASSERT_EQ(l.layout.lines.size(), 2u) << "one emoji a line";
            EXPECT_EQ(l.layout.lines[0].quadCount, 1u);
        } else {
            EXPECT_EQ(l.lines, c.lines);
        }
    }
}

TEST(RichLayout, FloatsNarrowOrPushDownLines) {
    const FontFace face = RichFace();
    const UiTextRect band{{0, 40, 50, 0}};  // 50 px left beside it
    TextLayoutParams p = Params(100, 1);
    p.exclusions = &band;
    p.exclusionCount = 1;
    // A 60 px word does not fit beside the float: the line moves below it.
    const Laid below = Lay(face, "xx", p);
    ASSERT_EQ(below.layout.lines.size(), 1u);
    EXPECT_EQ(below.layout.lines[0].top, 40);
    EXPECT_FLOAT_EQ(below.layout.quads[0].penX, 0);
    EXPECT_EQ(below.layout.height, 72);
    // A 40 px word stands beside it, moved past the float's inset.
    const Laid beside = Lay(face, "ww", p);
    ASSERT_EQ(beside.layout.lines.size(), 1u);
    EXPECT_EQ(beside.layout.lines[0].top, 0);
    EXPECT_FLOAT_EQ(beside.layout.quads[0].penX, 50);
    // Words beside the float, then the full width below it.
    const Laid both = Lay(face, "ww ww ww ww ww", p);
    ASSERT_GE(both.layout.lines.size(), 3u);
    EXPECT_EQ(both.lines[0], "ww");
    EXPECT_EQ(both.lines[1], "ww");
    EXPECT_EQ(both.layout.lines[2].top, 64);
    EXPECT_EQ(both.lines[2], "wwww");
}

TEST(RichLayout, JustificationAndAlignment) {
    const FontFace face = RichFace();
    TextLayoutParams p = Params(110, 1);
    p.align = 3;
    const Laid l = Lay(face, "ww ww ww", p);
    ASSERT_EQ(l.lines, (std::vector<std::string>{"wwww", "ww"}));
    EXPECT_FLOAT_EQ(l.layout.quads[2].penX, 70) << "the space takes the 20 px left over";
    EXPECT_FLOAT_EQ(l.layout.quads[4].penX, 0) << "the last line is not stretched";
    p.whiteSpace = 5;
    const Laid forced = Lay(face, "ww ww\nww", p);
    EXPECT_FLOAT_EQ(forced.layout.quads[2].penX, 50) << "a line ending at a forced break is not stretched";
    p.whiteSpace = 1;
    p.align = 1;
    const Laid centred = Lay(face, "www", p);
    EXPECT_FLOAT_EQ(centred.layout.quads[0].penX, 25);
    p.align = 2;
    EXPECT_FLOAT_EQ(Lay(face, "www", p).layout.quads[0].penX, 50);
    // The indent moves the first line and counts in its width.
    p.align = 0;
    p.indent = 15;
    const Laid indented = Lay(face, "ww ww", p);
    EXPECT_FLOAT_EQ(indented.layout.quads[0].penX, 15);
    EXPECT_FLOAT_EQ(indented.layout.widestLine, 105);
}

TEST(RichLayout, ClampStopsTheHeightAndDrawsNothingAfter) {
    const FontFace face = RichFace();
    TextLayoutParams p = Params(50, 1);
    p.clamp = 2;
    std::vector<SpanStyle> spans(1);
    spans[0].byteBegin = 0;
    spans[0].byteEnd = 100;
    spans[0].decoration = 1;
    spans[0].fontSize = 32;
    const Laid l = Lay(face, "ww ww ww ww ww", p, {}, spans);
    ASSERT_EQ(l.layout.lines.size(), 5u);
    EXPECT_EQ(l.layout.height, 64) << "the bottom of line 2";
    EXPECT_EQ(l.lines[0], "ww");
    EXPECT_EQ(l.lines[1], "w~") << "ends in an ellipsis";
    for (size_t k = 2; k < 5; ++k) {
        EXPECT_EQ(l.layout.lines[k].quadCount, 0u) << k;
        EXPECT_EQ(l.layout.lines[k].top, 32.0f * float(k)) << "the records stay";
    }
    for (const SpanSegment& s : l.layout.spanSegments) EXPECT_LT(s.line, 2u);
    for (const GlyphQuad& q : l.layout.quads) EXPECT_LT(q.line, 2u);
}

TEST(RichLayout, LineHeightsAndVerticalAlignment) {
    FontFace f;
    f.bakePx = 32;
    f.ascent = 30;
    f.descent = -8;
    f.xHeight = 16;
    f.glyphs = {Glyph('w', 20)};
    const FontFaceView v = FontFace::View(f);
    const UiTextLayout::InlineMetrics m = UiTextLayout::RunMetrics(v, 0.5f, 2, 1.5f);
    EXPECT_EQ(m.ascent, 15);
    EXPECT_EQ(m.descent, 4);
    EXPECT_EQ(m.lineHeight, 24);
    EXPECT_EQ(m.above, 17);
    EXPECT_EQ(m.below, 7);
    EXPECT_EQ(UiTextLayout::RunMetrics(v, 0.5f, 3, 21.3f).lineHeight, std::floor(21.3f * 64 + 0.5f) / 64);
    EXPECT_EQ(UiTextLayout::RunMetrics(v, 0.5f, 0, 0).lineHeight, 19) << "normal: ascent + descent + gap";
    UiTextLayout::InlineMetrics parent;
    parent.fontSize = 20;
    struct Case {
        uint8_t align;
        float shift;
    };
    for (const Case c : {Case{4, 5}, Case{5, -7.65625f}, Case{8, -3}, Case{2, 0}}) {
        UiTextLayout::InlineMetrics x;
        x.verticalAlign = c.align;
        x.length = 3;
        UiTextLayout::VerticalAlignShift(parent, x);
        EXPECT_EQ(x.shift, c.shift) << int(c.align);
    }
}

TEST(RichLayout, InlineObjectsBoxesAndAnchors) {
    const FontFace face = RichFace();
    // A 60 px tall object without a baseline, aligned to the top or the bottom of the line.
    InlineAtomicItem tall;
    tall.width = 10;
    tall.height = 60;
    tall.baseline = -2;
    for (const uint8_t align : {uint8_t(2), uint8_t(3)}) {
        tall.verticalAlign = align;
        InlineLists lists;
        lists.objects = &tall;
        lists.objectCount = 1;
        const Laid l = Lay(face, "w\xEF\xBF\xBC", Params(0, 1, 0), lists);
        ASSERT_EQ(l.layout.lines.size(), 1u);
        EXPECT_EQ(l.layout.lines[0].height, 60);
        EXPECT_EQ(l.layout.lines[0].baseline, align == 2 ? 24 : 52) << "top extends down, bottom up";
        ASSERT_EQ(l.layout.inlineObjects.size(), 1u);
        EXPECT_FLOAT_EQ(l.layout.inlineObjects[0].x, 20);
        EXPECT_FLOAT_EQ(l.layout.inlineObjects[0].y, 0);
    }
    // An inline box over two lines: one rectangle a line, opening then closing.
    InlineBoxItem box;
    box.begin = 0;
    box.end = 5;
    InlineLists lists;
    lists.boxes = &box;
    lists.boxCount = 1;
    const Laid two = Lay(face, "ww ww", Params(50, 1), lists);
    ASSERT_EQ(two.layout.inlineBoxRects.size(), 2u);
    EXPECT_EQ(two.layout.inlineBoxRects[0].flags, 1);
    EXPECT_EQ(two.layout.inlineBoxRects[1].flags, 2);
    EXPECT_EQ(two.layout.inlineBoxRects[0].line, 0u);
    EXPECT_EQ(two.layout.inlineBoxRects[1].line, 1u);
    EXPECT_FLOAT_EQ(two.layout.inlineBoxRects[0].x1, 40);
    EXPECT_FLOAT_EQ(two.layout.inlineBoxRects[1].y0, 32);
    EXPECT_FLOAT_EQ(two.layout.inlineBoxRects[1].y1, 64);
    // Block anchors: after text at the line's bottom, at a line's start at its top.
    const InlineAnchorItem anchors[] = {{0, -1, 1}, {2, -1, 1}};
    InlineLists withAnchors;
    withAnchors.anchors = anchors;
    withAnchors.anchorCount = 2;
    const Laid a = Lay(face, "ww", Params(0, 1, 0), withAnchors);
    ASSERT_EQ(a.layout.anchors.size(), 2u);
    EXPECT_EQ(a.layout.anchors[0].y, 0);
    EXPECT_EQ(a.layout.anchors[1].y, 32);
    // A surplus U+FFFC is dropped.
    InlineLists one;
    one.objects = &tall;
    one.objectCount = 1;
    const Laid surplus = Lay(face, "\xEF\xBF\xBC\xEF\xBF\xBC", Params(0, 1, 0), one);
    EXPECT_EQ(surplus.layout.inlineObjects.size(), 1u);
}

TEST(RichLayout, LigaturesOnlyWithoutLetterSpacing) {
    FontFace f = RichFace();
    f.glyphs.push_back(Glyph(0x100001, 25));
    std::sort(f.glyphs.begin(), f.glyphs.end(), [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; });
    FontLigature wx;
    wx.components[0] = 'w';
    wx.components[1] = 'x';
    wx.count = 2;
    wx.glyph = 0x100001;
    FontLigature missing = wx;  // names a glyph the face lacks: never applied
    missing.components[1] = 'a';
    missing.glyph = 0x100002;
    f.ligatures = {missing, wx};
    const Laid l = Lay(f, "wxwa w-x", Params(0, 1, 0));
    ASSERT_EQ(l.layout.lines.size(), 1u);
    EXPECT_EQ(l.lines[0], "?waw-x") << "one ligature glyph for w x";
    EXPECT_EQ(l.layout.quads[0].codePoint, 0x100001u);
    EXPECT_FLOAT_EQ(l.layout.quads[1].penX, 25);
    TextLayoutParams spaced = Params(0, 1, 0);
    spaced.letterSpacing = 0.5f;
    EXPECT_EQ(Lay(f, "wx", spaced).lines[0], "wx") << "letter spacing turns ligatures off";
    // Across two runs no ligature forms.
    std::vector<SpanStyle> spans(1);
    spans[0].byteBegin = 1;
    spans[0].byteEnd = 2;
    spans[0].fontSize = 32;
    EXPECT_EQ(Lay(f, "wx", Params(0, 1, 0), {}, spans).lines[0], "wx");
}

TEST(RichLayout, LayingOutFromSeveralThreadsGivesOneAnswer) {
    const FontFace face = RichFace();
    const FontFaceView view = FontFace::View(face);
    std::vector<std::string> texts;
    std::vector<TextLayout> want(48);
    const TextLayoutParams p = Params(90, 1);
    for (int i = 0; i < 48; ++i) {
        std::string t;
        for (int k = 0; k < i * 2; ++k) t += "wx -5\n"[(k * 5 + i) % 6];
        texts.push_back(t);
        UiTextLayout::LayoutRich(view, t, p, nullptr, 0, {}, want[i]);
    }
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            TextLayout l;
            for (int round = 0; round < 30; ++round)
                for (size_t i = 0; i < texts.size(); ++i) {
                    const size_t k = (i + size_t(t) * 7) % texts.size();
                    UiTextLayout::LayoutRich(view, texts[k], p, nullptr, 0, {}, l);
                    if (l.lines.size() != want[k].lines.size() || l.quads.size() != want[k].quads.size() ||
                        l.height != want[k].height || l.widestLine != want[k].widestLine)
                        ++bad[t];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
}

TEST(RichLayout, BadInputFailsNothing) {
    const FontFace face = RichFace();
    // A malformed byte is U+FFFD, which the face has; 'z' it lacks and shows as U+FFFD.
    const Laid l = Lay(face, "w\xFFz", Params(0, 1, 0));
    EXPECT_EQ(l.lines, (std::vector<std::string>{"w??"}));
    EXPECT_EQ(l.layout.missingGlyphs, 1u);
    // Boxes beyond the text close at its end.
    InlineBoxItem box;
    box.begin = 50;
    box.end = 0xFFFFFFFFu;
    InlineLists lists;
    lists.boxes = &box;
    lists.boxCount = 1;
    EXPECT_EQ(Lay(face, "ww", Params(0, 1, 0), lists).layout.lines.size(), 1u);
    EXPECT_TRUE(Lay(face, "", Params(100, 1)).layout.lines.empty());
}

}  // namespace
