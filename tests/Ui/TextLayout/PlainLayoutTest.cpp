// The plain paragraph path over a hand-made face (2048 units per em, design size 32, advances
// on whole font units so hinting keeps them exact): breaking, truncation, alignment, line
// metrics, span kerning and decorations.
#include "Ui/TextLayout/PlainLayout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>

#include "TextFixture.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

FontGlyph PlainLayoutG(uint32_t cp, float advance, bool box = true) { return TextTest::Glyph(cp, advance, box); }

FontFace Face(bool ellipsis, bool dot) {
    FontFace f;
    f.bakePx = 32;
    f.unitsPerEm = 2048;
    f.ascent = 24;
    f.descent = -8;
    f.weight = 400;
    f.distanceRange = 4;
    f.glyphs = {PlainLayoutG(0x20, 10, false), PlainLayoutG('-', 8), PlainLayoutG('W', 150), PlainLayoutG('w', 20), PlainLayoutG('x', 30)};
    if (dot) f.glyphs.insert(f.glyphs.begin() + 2, PlainLayoutG('.', 5));
    if (ellipsis) f.glyphs.push_back(PlainLayoutG(0x2026, 12));
    f.kerning = {{'w', 'x', -2}};
    return f;
}

struct Laid {
    TextLayout layout;
    std::vector<std::string> lineTexts;
};

Laid Lay(const FontFace& face, const std::string& text, TextLayoutParams p, std::vector<SpanStyle> spans = {}) {
    const FontFaceView view = FontFace::View(face);
    Laid l;
    UiTextLayout::LayoutPlain(view, text, p, spans.data(), uint32_t(spans.size()), l.layout);
    for (const TextLine& line : l.layout.lines) {
        std::string s;
        for (uint32_t q = line.firstQuad; q < line.firstQuad + line.quadCount; ++q)
            if (!l.layout.quads[q].decoration) s += char(l.layout.quads[q].codePoint < 128 ? l.layout.quads[q].codePoint : '~');
        l.lineTexts.push_back(s);
    }
    return l;
}

TextLayoutParams Params(float width, uint8_t wrap, uint32_t align = 0) {
    TextLayoutParams p;
    p.fontSize = 32;
    p.width = width;
    p.wrap = wrap;
    p.align = align;
    return p;
}

TEST(PlainLayout, EmptyTextsAndLineFeeds) {
    const FontFace face = Face(true, true);
    const Laid empty = Lay(face, "", Params(0, 0));
    EXPECT_TRUE(empty.layout.lines.empty());
    EXPECT_EQ(empty.layout.height, 0);
    const Laid feed = Lay(face, "\n", Params(0, 0));
    ASSERT_EQ(feed.layout.lines.size(), 2u);
    EXPECT_EQ(feed.layout.lines[0].width, 0);
    EXPECT_EQ(feed.layout.lines[1].width, 0);
    EXPECT_FLOAT_EQ(feed.layout.lines[1].baseline - feed.layout.lines[0].baseline, 32);
    EXPECT_FLOAT_EQ(feed.layout.height, 32 + 32);
}

TEST(PlainLayout, GreedyBreaksAtSpacesAndCutsOverlongWords) {
    const FontFace face = Face(true, true);
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
        std::vector<float> widths;
    };
    const Case cases[] = {
        {"www www", 100, {"www", "www"}, {60, 60}},        // the first width excludes the space
        {"www  www", 100, {"www", "www"}, {60, 60}},       // both spaces hang, drawn nowhere
        {"xxxxx", 100, {"xxx", "xx"}, {90, 60}},           // cut before the glyph that overflows
        {"WW", 100, {"W", "W"}, {150, 150}},               // never before the first glyph
        {"ww ww ww", 100, {"wwww", "ww"}, {90, 40}},     // spaces draw no quad
        {"  ww", 70, {"ww"}, {60}},                        // leading spaces stay and count
        {"ww\nww www", 0, {"ww", "wwwww"}, {40, 110}},     // no width: only line feeds break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Laid l = Lay(face, c.text, Params(c.width, c.width > 0 ? 1 : 0));
        EXPECT_EQ(l.lineTexts, c.lines);
        ASSERT_EQ(l.layout.lines.size(), c.widths.size());
        for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_FLOAT_EQ(l.layout.lines[i].width, c.widths[i]) << i;
        if (l.layout.lines.size() > 1) {
            const GlyphQuad& first = l.layout.quads[l.layout.lines[1].firstQuad];
            EXPECT_EQ(first.penX, 0) << "a new line starts at its first drawn glyph";
        }
    }
}

TEST(PlainLayout, TruncationEndsCutLinesWithAnEllipsis) {
    struct Case {
        bool ellipsis, dot;
        std::string line;
        float width;
    };
    const Case cases[] = {{true, true, "xx~", 72}, {false, true, "xx...", 75}, {false, false, "xxx", 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const FontFace face = Face(c.ellipsis, c.dot);
        const Laid l = Lay(face, "xxxxx\nxx", Params(100, 2));
        ASSERT_EQ(l.lineTexts.size(), 2u);
        EXPECT_EQ(l.lineTexts[0], c.line);
        EXPECT_FLOAT_EQ(l.layout.lines[0].width, c.width);
        EXPECT_EQ(l.lineTexts[1], "xx") << "a line that fits is unchanged";
    }
}

TEST(PlainLayout, AlignmentPlacesLinesInTheLayoutWidth) {
    const FontFace face = Face(true, true);
    struct Case {
        float width;
        uint32_t align;
        float x;
    };
    const Case cases[] = {{0, 1, 0}, {200, 1, 70}, {200, 2, 140}, {200, 3, 0}, {200, 0, 0}, {40, 2, 0}};
    for (const Case& c : cases) {
        const Laid l = Lay(face, "www", Params(c.width, c.width > 0 ? 1 : 0, c.align));
        ASSERT_FALSE(l.layout.quads.empty());
        EXPECT_FLOAT_EQ(l.layout.quads[0].penX, c.x) << c.width << " align " << c.align;
        EXPECT_FLOAT_EQ(l.layout.layoutWidth, c.width > 0 ? c.width : 60);
    }
}

// Left-to-right words in a right-to-left paragraph keep their letters' order and their
// kerning; the full stop that ends the paragraph takes the paragraph's direction and moves
// to its left.
TEST(PlainLayout, KerningKeptInARightToLeftParagraph) {
    const FontFace face = Face(true, true);
    struct Case {
        const char* text;
        uint8_t direction;
        float width;         // the kerned line
        const char* drawn;   // the letters from left to right
    };
    const Case cases[] = {
        {"wx", 0, 48, "wx"},
        {"wx", 1, 48, "wx"},
        {"wx ww", 1, 48 + 10 + 40, "wx ww"},
        {"wx ww.", 0, 48 + 10 + 40 + 5, "wx ww."},
        {"wx ww.", 1, 48 + 10 + 40 + 5, ".wx ww"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " direction " + std::to_string(c.direction));
        TextLayoutParams p = Params(0, 0);
        p.direction = c.direction;
        const Laid l = Lay(face, c.text, p);
        ASSERT_EQ(l.layout.lines.size(), 1u);
        EXPECT_FLOAT_EQ(l.layout.lines[0].width, c.width);
        std::vector<std::pair<float, char>> byX;
        for (const auto& q : l.layout.quads)
            if (!q.decoration) byX.push_back({q.penX, char(q.codePoint)});
        std::sort(byX.begin(), byX.end());
        std::string drawn;
        for (const auto& [x, ch] : byX) drawn += ch;
        std::string want = c.drawn;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        drawn.erase(std::remove(drawn.begin(), drawn.end(), ' '), drawn.end());
        EXPECT_EQ(drawn, want);
    }
}

TEST(PlainLayout, KerningOnlyWithinOneRunAndDecorationsFromSegments) {
    const FontFace face = Face(true, true);
    // "wx": kerned by -2 within one run.
    const Laid same = Lay(face, "wx", Params(0, 0));
    EXPECT_FLOAT_EQ(same.layout.lines[0].width, 48);
    // The same letters in spans of different sizes: no kerning.
    SpanStyle a, b;
    a.byteBegin = 0;
    a.byteEnd = 1;
    a.fontSize = 32;
    b.byteBegin = 1;
    b.byteEnd = 2;
    b.fontSize = 16;
    const Laid split = Lay(face, "wx", Params(0, 0), {a, b});
    EXPECT_FLOAT_EQ(split.layout.lines[0].width, 20 + 15);
    ASSERT_EQ(split.layout.spanSegments.size(), 2u);
    EXPECT_EQ(split.layout.spanSegments[1].span, 1u);
    EXPECT_FLOAT_EQ(split.layout.spanSegments[1].x0, 20);
    // Underline over a span: from d + t to d + 2t, t = max(scale x design size / 16, 1).
    SpanStyle u;
    u.byteBegin = 0;
    u.byteEnd = 2;
    u.fontSize = 32;
    u.decoration = 1;
    const Laid under = Lay(face, "ww w", Params(0, 0), {u});
    const GlyphQuad* deco = nullptr;
    for (const GlyphQuad& q : under.layout.quads)
        if (q.decoration) deco = &q;
    ASSERT_NE(deco, nullptr);
    const float baseline = under.layout.lines[0].baseline;
    EXPECT_FLOAT_EQ(deco->y0, baseline + 2);
    EXPECT_FLOAT_EQ(deco->y1, baseline + 4);
    EXPECT_FLOAT_EQ(deco->x0, 0);
    EXPECT_FLOAT_EQ(deco->x1, 40);
    EXPECT_EQ(deco->run, 1u);
    EXPECT_FLOAT_EQ(deco->u0, 0.15f);
    // A larger span makes its line taller than the others.
    SpanStyle big;
    big.byteBegin = 3;
    big.byteEnd = 5;
    big.fontSize = 64;
    const Laid tall = Lay(face, "ww\nww", Params(0, 0), {big});
    ASSERT_EQ(tall.layout.lines.size(), 2u);
    EXPECT_FLOAT_EQ(tall.layout.lines[0].baseline, 24);
    EXPECT_FLOAT_EQ(tall.layout.lines[1].baseline, 32 + 48);
    EXPECT_FLOAT_EQ(tall.layout.height, 32 + 48 + 16);
}

// A model of the breaking rules by words: a word that fits joins the line, spaces hang after
// it; a word that does not fit starts the next line, unless it is the line's first, which is
// cut before the glyph that overflows (keeping at least one glyph; a first word that stands
// whole, wider than the line, is followed by its spaces like any word).
struct ModelLine {
    std::string text;
    float width = 0;
};

std::vector<ModelLine> Model(const std::string& text, float a) {
    auto adv = [](char c) { return c == 'w' ? 20.f : c == 'x' ? 30.f : 10.f; };
    std::vector<ModelLine> out;
    size_t from = 0;
    while (true) {
        const size_t feed = text.find('\n', from);
        const std::string par = text.substr(from, feed == std::string::npos ? std::string::npos : feed - from);
        const size_t n = par.size();
        size_t j = 0;
        do {
            ModelLine line;
            float pen = 0;
            int words = 0;
            while (j < n && par[j] == ' ') pen += adv(par[j++]);  // only at the paragraph's start
            while (j < n) {
                size_t k = j;
                float wpen = pen;
                while (k < n && par[k] != ' ') wpen += adv(par[k++]);
                if (a <= 0 || wpen <= a) {
                    line.text += par.substr(j, k - j);
                    line.width = pen = wpen;
                    ++words;
                    j = k;
                    while (j < n && par[j] == ' ') pen += adv(par[j++]);
                    continue;
                }
                if (words == 0) {
                    size_t count = 0;
                    while (j < k && (count == 0 || pen + adv(par[j]) <= a)) {
                        pen += adv(par[j]);
                        line.text += par[j++];
                        ++count;
                    }
                    line.width = pen;
                    if (j == k) {  // the whole word stood: spaces hang after it as after any word
                        ++words;
                        while (j < n && par[j] == ' ') pen += adv(par[j++]);
                        continue;
                    }
                }
                break;
            }
            out.push_back(line);
        } while (j < n);
        if (feed == std::string::npos) break;
        from = feed + 1;
    }
    return out;
}

TEST(PlainLayout, RandomTextsBreakAsTheWordModelDoes) {
    FontFace face = Face(true, true);
    face.kerning.clear();
    std::mt19937 rng(7605);
    const char alphabet[] = "wwwxx   \n";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t length = 1 + rng() % 30;
        for (size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof(alphabet) - 1)];
        const float width = rng() % 4 == 0 ? 0 : float(15 + rng() % 200);
        const Laid l = Lay(face, text, Params(width, width > 0 ? 1 : 0));
        const std::vector<ModelLine> want = Model(text, width);
        std::vector<std::string> texts;
        for (const ModelLine& m : want) texts.push_back(m.text);
        ASSERT_EQ(l.lineTexts, texts) << "'" << text << "' at " << width;
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_FLOAT_EQ(l.layout.lines[i].width, want[i].width) << "'" << text << "' at " << width << " line " << i;
    }
}

}  // namespace
