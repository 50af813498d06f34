// Bidirectional paragraphs on both paragraph paths: levels resolved before shaping, lines
// broken in logical order, each line drawn in visual order with brackets mirrored at odd
// levels. Checked by the code points of the quads from left to right.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

const FontFace& DejaVu() {
    static FontFace face = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        FontFace f;
        std::vector<uint8_t> texels;
        std::string error;
        FontCharsetSpec spec;
        spec.charset = "ascii+latin1+punctuation+U+0590-05FF+U+0600-06FF+U+FE70-FEFF";
        EXPECT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, f, texels, error)) << error;
        return f;
    }();
    return face;
}

std::u32string Utf32(const std::string& text) {
    std::vector<DecodedCodePoint> d;
    DecodeParagraph(text, d);
    std::u32string out;
    for (const DecodedCodePoint& c : d) out.push_back(char32_t(c.codePoint));
    return out;
}

// The code points drawn on each line, left to right, spaces left out.
std::vector<std::u32string> DrawnLines(const FontFaceView& view, const TextLayout& layout) {
    std::vector<std::u32string> lines;
    for (const TextLine& line : layout.lines) {
        std::u32string s;
        float x = -1e9f;
        for (uint32_t q = line.firstQuad; q < line.firstQuad + line.quadCount; ++q) {
            const GlyphQuad& g = layout.quads[q];
            EXPECT_GE(g.penX, x) << "quads go left to right";
            x = g.penX;
            s.push_back(char32_t(view.glyphs[g.glyph].codepoint));
        }
        lines.push_back(s);
    }
    return lines;
}

std::string Show(const std::vector<std::u32string>& lines) {
    std::string out;
    for (const std::u32string& l : lines) {
        out += "[";
        for (char32_t c : l) {
            char buf[16];
            snprintf(buf, sizeof buf, c < 0x80 ? "%c" : "<%X>", unsigned(c));
            out += buf;
        }
        out += "]";
    }
    return out;
}

TEST(BidiLayout, LinesAreDrawnInVisualOrder) {
    struct Case {
        const char* name;
        const char* text;
        uint8_t direction;
        float width;
        std::vector<std::string> lines;  // left to right, without spaces
    };
    const Case cases[] = {
        {"latin stays", "abc def", 0, 0, {"abcdef"}},
        // The digits follow a Latin word, so they are Latin's (rule W7) and keep its order.
        {"hebrew, latin and numbers in an rtl paragraph", "אבג abc 123", 1, 0, {"abc123גבא"}},
        {"numbers after hebrew in an rtl paragraph", "אבג 123 דה", 1, 0, {"הד123גבא"}},
        {"hebrew and numbers in an ltr paragraph", "abc אבג 123 def", 0, 0, {"abc123גבאdef"}},
        {"brackets mirror at odd levels", "(אב) x", 1, 0, {"x(בא)"}},
        {"first strong picks rtl", "אב cd", 2, 0, {"cdבא"}},
        {"first strong picks ltr", "cd אב", 2, 0, {"cdבא"}},
        {"lines break before reordering", "אבג דהו זחט", 1, 60, {"והדגבא", "טחז"}},
        {"each paragraph its own", "אב cd\nef גד", 2, 0, {"cdבא", "efדג"}},
        // The face has glyphs for the controls; they scope levels and are never drawn.
        // Digits embedded at level 1 are drawn right to left with the space between them.
        {"an embedding, its controls not drawn", "a\u202B1 2\u202Cd", 0, 0, {"a21d"}},
        {"an override", "ab \u202Ecd ef\u202C", 0, 0, {"abfedc"}},
        {"an isolate with a mirrored bracket pair", "a \u2067אב (d)\u2069 e", 0, 0, {"a(d)באe"}},
    };
    const FontFaceView view = FontFace::View(DejaVu());
    for (const Case& c : cases)
        for (uint8_t rich : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << (rich ? " (rich path)" : " (plain path)"));
            TextLayoutParams p;
            p.fontSize = 16;
            p.direction = c.direction;
            p.width = c.width;
            p.wrap = c.width > 0 ? 1 : 0;
            TextLayout layout;
            if (rich) {
                p.whiteSpace = 5;  // collapse spaces, keep line feeds
                UiTextLayout::LayoutRich(view, c.text, p, nullptr, 0, {}, layout);
            } else {
                UiTextLayout::LayoutPlain(view, c.text, p, nullptr, 0, layout);
            }
            std::vector<std::u32string> want;
            for (const std::string& l : c.lines) want.push_back(Utf32(l));
            EXPECT_EQ(Show(DrawnLines(view, layout)), Show(want));
            EXPECT_EQ(layout.missingGlyphs, 0u);
        }
}

TEST(BidiLayout, ArabicJoinsInEitherParagraphDirection) {
    // The Arabic word is one shaped stretch at level 1 in both; its glyphs are the joined
    // forms drawn right to left, the same in both paragraphs.
    const FontFaceView view = FontFace::View(DejaVu());
    TextLayoutParams p;
    p.fontSize = 16;
    TextLayout ltr, rtl;
    UiTextLayout::LayoutPlain(view, "مرحبا", p, nullptr, 0, ltr);
    p.direction = 1;
    UiTextLayout::LayoutPlain(view, "مرحبا", p, nullptr, 0, rtl);
    ASSERT_EQ(ltr.quads.size(), rtl.quads.size());
    for (size_t i = 0; i < ltr.quads.size(); ++i) {
        EXPECT_EQ(ltr.quads[i].glyph, rtl.quads[i].glyph);
        EXPECT_EQ(ltr.quads[i].penX, rtl.quads[i].penX);
    }
    // The last letter (alef, final form) is drawn leftmost.
    ASSERT_FALSE(ltr.quads.empty());
    EXPECT_LT(ltr.quads.front().penX, 1);
    EXPECT_NE(view.glyphs[ltr.quads.front().glyph].codepoint, uint32_t(0x0627)) << "a joined form, not isolated";
}

TEST(BidiLayout, ARightToLeftBoxOverTwoLinesOpensOnTheRightAndClosesOnTheLeft) {
    // "אב <box>גדה וזח</box> טי" right to left, wrapped after the box's first word: its
    // first fragment holds the start edge at its right, its last the end edge at its left,
    // and each spans its own letters, not the rest of the line.
    const FontFaceView view = FontFace::View(DejaVu());
    const std::string text = "\u05D0\u05D1 \u05D2\u05D3\u05D4 \u05D5\u05D6\u05D7 \u05D8\u05D9";
    InlineBoxItem box;
    box.begin = 5;
    box.end = 18;
    box.edgeStart = 12;
    box.edgeEnd = 4;
    InlineLists lists;
    lists.boxes = &box;
    lists.boxCount = 1;
    TextLayoutParams p;
    p.fontSize = 16;
    p.direction = 1;
    p.whiteSpace = 5;
    p.wrap = 1;
    TextLayout one;
    UiTextLayout::LayoutRich(view, text, p, nullptr, 0, lists, one);
    // The widest width at which the box's second word goes to the second line.
    TextLayout layout;
    for (p.width = one.layoutWidth; p.width > 0; p.width -= 1) {
        UiTextLayout::LayoutRich(view, text, p, nullptr, 0, lists, layout);
        if (layout.inlineBoxRects.size() >= 2) break;
    }
    ASSERT_EQ(layout.lines.size(), 2u);
    ASSERT_EQ(layout.inlineBoxRects.size(), 2u);
    const auto& first = layout.inlineBoxRects[0];
    const auto& last = layout.inlineBoxRects[1];
    EXPECT_EQ(first.flags, 1 | 4);
    EXPECT_EQ(last.flags, 2 | 4);
    // The box's letters on each line, from the quads.
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (const GlyphQuad& q : layout.quads) {
        const uint32_t cp = view.glyphs[q.glyph].codepoint;
        if (cp < 0x05D2 || cp > 0x05D7) continue;
        const int k = cp <= 0x05D4 ? 0 : 1;
        lo[k] = std::min(lo[k], q.penX);
        hi[k] = std::max(hi[k], q.penX + FontRun::Make(&view, 16 / view.bakePx, 0, 400, 0).Advance(view.glyphs[q.glyph]));
    }
    ASSERT_LT(lo[1], hi[1]) << "the second word is drawn";
    EXPECT_NEAR(first.x1, hi[0] + 12, 0.05) << "the start edge on the right of the first fragment";
    EXPECT_NEAR(first.x0, lo[0], 0.05) << "no end edge where the box goes on";
    EXPECT_NEAR(last.x0, lo[1] - 4, 0.05) << "the end edge on the left of the last fragment";
    EXPECT_NEAR(last.x1, hi[1], 0.05) << "the last fragment ends with the box's letters";
}

TEST(BidiLayout, AnInlineBoxAtAnOddLevelCoversItsGlyphs) {
    // "ab <box>גדה</box> c" in a right-to-left paragraph: the box's rectangle spans its three
    // letters wherever the reordering put them.
    const FontFaceView view = FontFace::View(DejaVu());
    const std::string text = "ab \u05D2\u05D3\u05D4 c";
    InlineBoxItem box;
    box.begin = 3;
    box.end = 9;
    InlineLists lists;
    lists.boxes = &box;
    lists.boxCount = 1;
    TextLayoutParams p;
    p.fontSize = 16;
    p.direction = 1;
    p.whiteSpace = 5;
    TextLayout layout;
    UiTextLayout::LayoutRich(view, text, p, nullptr, 0, lists, layout);
    ASSERT_EQ(layout.inlineBoxRects.size(), 1u);
    const auto& r = layout.inlineBoxRects[0];
    float lo = 1e9f, hi = -1e9f;
    for (const GlyphQuad& q : layout.quads) {
        const uint32_t cp = view.glyphs[q.glyph].codepoint;
        if (cp < 0x05D2 || cp > 0x05D4) continue;
        lo = std::min(lo, q.penX);
        hi = std::max(hi, q.penX + FontRun::Make(&view, 16 / view.bakePx, 0, 400, 0).Advance(view.glyphs[q.glyph]));
    }
    EXPECT_NEAR(r.x0, lo, 0.05);
    EXPECT_NEAR(r.x1, hi, 0.05);
}

}  // namespace
