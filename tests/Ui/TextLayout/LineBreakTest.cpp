// Line breaking of real text. The opportunities of Japanese, Chinese, Korean, Thai, Lao, Khmer,
// Myanmar and Latin paragraphs under word-break, line-break and overflow-wrap, each table row
// the segmentation Unicode's line breaking algorithm gives (as ICU's iterator and Chromium
// break these texts); then paragraphs laid out on both paths against a naive model: the
// text shaped whole by HarfBuzz, cut at the opportunities ICU's own iterator finds, filled
// greedily into lines. No line may start with a closing bracket, 。 or 、.
#include <gtest/gtest.h>

#include <hb.h>
#include <unicode/ubrk.h>

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Ui/Text/LineBreak.h"
#include "Ui/Text/Utf8.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"
#include "Support/GreedyLines.h"
#include "Support/SubsetFace.h"

using namespace Oskeldar::Quorvane::Ui;

// Named, so that the helpers keep apart from the other files of the unity build.
namespace LineBreakTest {

using QvTest::CodePointsOf;

std::string Utf8(const std::vector<uint32_t>& cps, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) {
        const uint32_t c = cps[i];
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6), s += char(0x80 | (c & 63));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 63)), s += char(0x80 | (c & 63));
        } else {
            s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 63)), s += char(0x80 | (c >> 6 & 63)),
                s += char(0x80 | (c & 63));
        }
    }
    return s;
}

// The text cut before each marked code point, each piece in brackets.
std::string Segments(const std::vector<uint32_t>& cps, const std::vector<uint8_t>& marks) {
    std::string out = "[";
    size_t from = 0;
    for (size_t i = 1; i < cps.size(); ++i)
        if (marks[i]) {
            out += Utf8(cps, from, i) + "][";
            from = i;
        }
    return out + Utf8(cps, from, cps.size()) + "]";
}

TEST(LineBreaking, OpportunitiesFollowUnicodeAndCss) {
    const std::string ja = "日本語ッテストーです。「括弧」、終わり々ゝ〜ぁ";
    const std::string zh = "中文，标点符号。“引号”（括号）测试ー";
    struct Case {
        const char* what;
        std::string text;
        uint8_t wordBreak, lineBreak;
        const char* language;
        const char* segments;
    } cases[] = {
        {"Japanese, auto: small kana and ー may start a line, 。」、 may not, 「 stays with what follows", ja, 0, 0, "ja",
         "[日][本][語][ッ][テ][ス][ト][ー][で][す。][「括][弧」、][終][わ][り々ゝ〜][ぁ]"},
        {"Japanese, strict: small kana and ー hold on to what precedes them", ja, 0, 3, "ja",
         "[日][本][語ッ][テ][ス][トー][で][す。][「括][弧」、][終][わ][り々ゝ〜ぁ]"},
        {"Japanese, loose: iteration marks and 〜 may start a line too", ja, 0, 1, "ja",
         "[日][本][語][ッ][テ][ス][ト][ー][で][す。][「括][弧」、][終][わ][り][々][ゝ][〜][ぁ]"},
        {"Japanese, normal: 〜 under the Japanese tailoring", ja, 0, 2, "ja",
         "[日][本][語][ッ][テ][ス][ト][ー][で][す。][「括][弧」、][終][わ][り々ゝ][〜][ぁ]"},
        {"Chinese: a line may start at “ and after ” between ideographs, never before ，。）", zh, 0, 0, "zh-CN",
         "[中][文，][标][点][符][号。][“引][号”][（括][号）][测][试][ー]"},
        {"Thai words from the dictionary", "ภาษาไทยเป็นภาษาที่ไม่มีช่องว่าง", 0, 0, "th",
         "[ภาษา][ไทย][เป็น][ภาษา][ที่][ไม่มี][ช่อง][ว่าง]"},
        {"Lao words", "ຂ້ອຍຮັກເຈົ້າ", 0, 0, "lo", "[ຂ້ອຍ][ຮັກ][ເຈົ້າ]"},
        {"Khmer words", "ខ្ញុំស្រឡាញ់អ្នក", 0, 0, "km", "[ខ្ញុំ][ស្រឡាញ់][អ្នក]"},
        {"Myanmar words", "မြန်မာဘာသာစကား", 0, 0, "my", "[မြန်မာဘာသာ][စကား]"},
        {"Korean, normal: between syllables", "한국어 문장입니다.", 0, 0, "ko", "[한][국][어 ][문][장][입][니][다.]"},
        {"Korean, keep-all: at spaces and punctuation only", "한국어 문장입니다. 漢字テスト", 2, 0, "ko",
         "[한국어 ][문장입니다. ][漢字テスト]"},
        {"keep-all keeps the opportunities of Thai words", "ภาษาไทยเป็นภาษา", 2, 0, "th", "[ภาษา][ไทย][เป็น][ภาษา]"},
        {"Latin, break-all: between letters and digits, never at ( ) , . nor inside é́", "Hello, world (x) é́ab 123.",
         1, 0, "en", "[H][e][l][l][o, ][w][o][r][l][d ][(x) ][é́][a][b ][1][2][3.]"},
        {"anywhere: around every grapheme cluster, marks kept with their letter", "ab c, e\u0301(x).", 0, 4, "en",
         "[a][b][ ][c][,][ ][e\u0301][(][x][)][.]"},
        {"a URL: after / ? and -, the unbroken rest a segment", "see https://example.com/a/b?c=d-e", 0, 0, "",
         "[see ][https://][example.com/][a/][b?][c=d-][e]"},
        {"Latin next to ideographs", "Latin漢字mixed, 日本語 text.", 0, 0, "", "[Latin][漢][字][mixed, ][日][本][語 ][text.]"},
    };
    // Each row alone, then all through one memo twice: the memo answers only for the text and
    // rules it holds.
    LineBreak::Memo memo;
    for (int pass = 0; pass < 3; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", pass " << pass);
            const std::vector<uint32_t> cps = CodePointsOf(c.text);
            std::vector<uint8_t> marks;
            LineBreak::Rules rules;
            rules.wordBreak = c.wordBreak;
            rules.lineBreak = c.lineBreak;
            rules.language = c.language;
            LineBreak::Opportunities(cps.data(), uint32_t(cps.size()), rules, marks, pass ? &memo : nullptr);
            ASSERT_EQ(marks.size(), cps.size());
            EXPECT_EQ(Segments(cps, marks), c.segments);
            if (pass == 2) {  // asked again at once: the memo's own answer
                LineBreak::Opportunities(cps.data(), uint32_t(cps.size()), rules, marks, &memo);
                EXPECT_EQ(Segments(cps, marks), c.segments);
            }
        }
    // The iterator of each rule set is kept: asking again, and from another thread, gives the
    // same answer.
    const std::vector<uint32_t> cps = CodePointsOf(ja);
    LineBreak::Rules strict{0, 3, "ja"};
    std::vector<uint8_t> first, again;
    LineBreak::Opportunities(cps.data(), uint32_t(cps.size()), strict, first);
    LineBreak::Opportunities(cps.data(), uint32_t(cps.size()), LineBreak::Rules{}, again);
    LineBreak::Opportunities(cps.data(), uint32_t(cps.size()), strict, again);
    EXPECT_EQ(first, again);
    std::string locale;
    LineBreak::LocaleOf(LineBreak::Rules{0, 0, "zh-Hant-TW"}, locale);
    EXPECT_EQ(locale, "zh@lb=normal");
    LineBreak::LocaleOf(LineBreak::Rules{0, 3, "JA"}, locale);
    EXPECT_EQ(locale, "ja@lb=strict");
}

// --- Paragraphs against the naive model ----------------------------------------------------

using RealFace = QvTest::SubsetFace;

// A face holding just the code points of the texts (a whole CJK face would be slow to build).
RealFace& FaceFor(const std::string& path, const std::vector<std::string>& texts) {
    static std::map<std::string, std::unique_ptr<RealFace>> faces;
    std::string key = path;
    for (const std::string& t : texts) key += "\n" + t;
    auto& f = faces[key];
    if (!f) {
        f = std::make_unique<RealFace>(path, texts);
        EXPECT_EQ(f->error, "") << path;
    }
    return *f;
}

// The model's lines at `width`: HarfBuzz's advances, ICU's cuts under `locale` (keep-all
// taken here as never between two Hangul syllables, which is all of it these texts need).
std::vector<QvTest::GreedyLine> ModelLines(const RealFace& f, const std::vector<uint32_t>& cps, float px, float width,
                                           const char* locale, bool keepAll, double& slack) {
    hb_buffer_t* buf = hb_buffer_create();
    const std::vector<double> advance = QvTest::HarfBuzzAdvances(f.hbFont, cps, px, buf);
    hb_buffer_destroy(buf);
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, locale, nullptr, 0, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    std::u16string utf16;
    std::vector<size_t> cpOf, cuts, kept;
    QvTest::IcuCuts(it, cps, utf16, cpOf, cuts);
    ubrk_close(it);
    auto hangul = [](uint32_t c) { return c >= 0xAC00 && c <= 0xD7A3; };
    for (size_t at : cuts)
        if (!(keepAll && at > 0 && at < cps.size() && hangul(cps[at - 1]) && hangul(cps[at]))) kept.push_back(at);
    std::vector<QvTest::GreedyLine> lines;
    QvTest::GreedyFill(cps, advance, kept, width, lines, &slack);
    return lines;
}

bool StartsNoLine(uint32_t c) {
    for (uint32_t x : {0x3002u, 0x3001u, 0xFF0Cu, 0x300Du, 0xFF09u, 0x201Du, 0x300Fu, 0xFF01u, 0xFF1Fu})
        if (c == x) return true;
    return false;
}

struct Paragraph {
    const char* what;
    std::string font;
    std::string text;
    float px;
    uint8_t wordBreak, lineBreak;
    const char* language;
    const char* locale;  // ICU's locale for the model
    bool shaped;         // HarfBuzz places the glyphs: the lines are compared by their widths only
};

const Paragraph kParagraphs[] = {
    {"a Japanese paragraph", "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
     "ウェブページの文章は、ブラウザーが行の幅に合わせて自動的に折り返します。日本語では単語の間に空白を置かないため、"
     "改行できる位置は文字と文字の間に決まります。ただし、句点「。」や読点「、」、閉じ括弧「）」などは行の先頭に来ては"
     "ならず、開き括弧「（」は行の末尾に残してはいけません。たとえばCSS Text Level 3では、line-breakプロパティで"
     "規則の厳しさを選べます（auto、loose、normal、strict）。",
     16, 0, 0, "ja", "@lb=normal", false},
    {"the same under line-break: strict", "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf",
     "チョコレートやキャッシュ、コーヒーのような言葉の小さい仮名と長音記号の前で行を分けません。ショッピングモールの"
     "エレベーターでスーパーマーケットへ向かう途中、ジャーナリストがインタビューをしていました。",
     16, 0, 3, "ja", "ja@lb=strict", false},
    {"a Chinese paragraph with brackets", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
     "网页中的中文段落没有空格，浏览器必须在汉字之间寻找换行的位置。按照统一码的断行算法，逗号、句号和右括号不能出现在行首，"
     "而左括号和左引号不能留在行尾。例如「你好，世界」这样的引号内容，在窄屏幕上也应当正确折行（比如手机）。",
     16, 0, 0, "zh-CN", "zh@lb=normal", false},
    {"a Thai paragraph without spaces", "/usr/share/fonts/truetype/tlwg/Garuda.ttf",
     "ภาษาไทยเป็นภาษาที่เขียนติดกันโดยไม่มีการเว้นวรรคระหว่างคำดังนั้นโปรแกรมแสดงผลจะต้องใช้พจนานุกรมเพื่อหาตำแหน่ง"
     "ที่สามารถตัดบรรทัดได้อย่างถูกต้องหากตัดคำผิดตำแหน่งผู้อ่านจะอ่านข้อความได้ยาก",
     16, 0, 0, "th", "@lb=normal", true},
    {"Korean under keep-all", "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
     "한국어 문장은 띄어쓰기 단위로 줄을 바꿉니다. 단어 안에서는 줄을 나누지 않고, 공백과 문장 부호에서만 나눕니다.", 16, 2,
     0, "ko", "@lb=normal", false},
};

// Lines of a layout as runs of code points: unshaped text draws one quad per visible code
// point, so the drawn code points of each line, spaces aside, are the model's.
std::vector<std::string> LineTexts(const TextLayout& l) {
    std::vector<std::string> out;
    for (const TextLine& line : l.lines) {
        std::vector<uint32_t> cps;
        for (uint32_t q = line.firstQuad; q < line.firstQuad + line.quadCount; ++q) cps.push_back(l.quads[q].codePoint);
        out.push_back(Utf8(cps, 0, cps.size()));
    }
    return out;
}

std::string WithoutSpaces(const std::vector<uint32_t>& cps, size_t from, size_t to) {
    std::vector<uint32_t> kept;
    for (size_t i = from; i < to; ++i)
        if (cps[i] != 0x20) kept.push_back(cps[i]);
    return Utf8(kept, 0, kept.size());
}

TEST(LineBreaking, ParagraphsBreakWhereTheModelDoesOnBothPaths) {
    for (const Paragraph& c : kParagraphs) {
        SCOPED_TRACE(c.what);
        RealFace& f = FaceFor(c.font, {c.text});
        const std::vector<uint32_t> cps = CodePointsOf(c.text);
        for (float width : {90.0f, 170.0f, 333.0f, 520.0f}) {
            SCOPED_TRACE(testing::Message() << width << " px");
            double slack = 0;
            const bool keepAll = c.wordBreak == 2;
            std::vector<QvTest::GreedyLine> want = ModelLines(f, cps, c.px, width, c.locale, keepAll, slack);
            // Keep away from decisions within half a pixel of the width (rounding of runs).
            if (slack < 0.5) {
                width += 0.75f;
                want = ModelLines(f, cps, c.px, width, c.locale, keepAll, slack);
            }
            ASSERT_GE(want.size(), 2u);
            for (int rich = 0; rich < 2; ++rich) {
                SCOPED_TRACE(rich ? "rich path" : "plain path");
                TextLayoutParams p;
                p.fontSize = c.px;
                p.width = width;
                p.wrap = 1;
                p.whiteSpace = rich ? 1 : 0;
                p.wordBreak = c.wordBreak;
                p.lineBreak = c.lineBreak;
                p.language = c.language;
                TextLayout l;
                if (rich)
                    UiTextLayout::LayoutRich(f.view, c.text, p, nullptr, 0, {}, l);
                else
                    UiTextLayout::LayoutPlain(f.view, c.text, p, nullptr, 0, l);
                EXPECT_EQ(l.missingGlyphs, 0u);
                ASSERT_EQ(l.lines.size(), want.size());
                const std::vector<std::string> drawn = LineTexts(l);
                for (size_t k = 0; k < want.size(); ++k) {
                    SCOPED_TRACE(testing::Message() << "line " << k);
                    EXPECT_NEAR(l.lines[k].width, want[k].width, 0.01 * double(want[k].end - want[k].begin) + 1.0 / 64);
                    if (!c.shaped) {
                        EXPECT_EQ(drawn[k], WithoutSpaces(cps, want[k].begin, want[k].end));
                    }
                    if (k > 0) {
                        EXPECT_FALSE(StartsNoLine(cps[want[k].begin])) << "the model itself";
                    }
                    if (!drawn[k].empty()) {
                        EXPECT_FALSE(StartsNoLine(Utf8CodePoint(DecodeUtf8(drawn[k], 0)))) << drawn[k];
                    }
                }
            }
        }
    }
}

// The narrowest a paragraph can be is its widest unbreakable stretch: one ideograph of a
// Japanese paragraph, a Thai word, a Korean word under keep-all, on both paths.
TEST(LineBreaking, MinContentIsTheWidestSegment) {
    for (const Paragraph& c : kParagraphs) {
        SCOPED_TRACE(c.what);
        RealFace& f = FaceFor(c.font, {c.text});
        const std::vector<uint32_t> cps = CodePointsOf(c.text);
        double slack = 0, widest = 0;
        for (const QvTest::GreedyLine& line : ModelLines(f, cps, c.px, 0, c.locale, c.wordBreak == 2, slack))
            widest = std::max(widest, line.width);
        TextLayoutParams p;
        p.fontSize = c.px;
        p.wrap = 1;
        p.wordBreak = c.wordBreak;
        p.lineBreak = c.lineBreak;
        p.language = c.language;
        const float plain = UiTextLayout::PlainWidestWord(f.view, c.text, p, nullptr, 0);
        p.whiteSpace = 1;
        p.width = 1.0f / 64;
        const float rich = UiTextLayout::MeasureRich(f.view, c.text, p, nullptr, 0, {}).widestLine;
        EXPECT_NEAR(plain, widest, 0.05);
        EXPECT_NEAR(rich, widest, 0.05);
        EXPECT_LT(widest, 6 * c.px) << "the model: a word, not the paragraph";
    }
}

// word-break: break-all and overflow-wrap on Latin: a long URL overflows its line unless
// overflow-wrap lets it break between any two letters, where break-all breaks every word.
TEST(LineBreaking, BreakAllAndOverflowWrapOnLatin) {
    const std::string url = "See https://example.com/averyveryverylongpathsegmentthatnolinecanhold now.";
    const std::string words = "Internationalization and localization matter.";
    const std::string marked = "x\u0323\u0302q\u0301x\u0323\u0302q\u0301";  // four clusters, seven code points
    RealFace& f = FaceFor("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {url, words, marked});
    const float width = 120;
    struct Case {
        const char* what;
        const std::string& text;
        uint8_t wordBreak;
        bool overflows;  // some line is wider than the width
        bool lettersCut; // some line ends inside a word
    } cases[] = {
        {"normal: the URL's long segment overflows", url, 0, true, false},
        {"overflow-wrap: anywhere cuts it", url, 3, false, true},
        {"overflow-wrap: break-word cuts it", url, 4, false, true},
        {"normal: a long word overflows", words, 0, true, false},
        {"break-all cuts every word", words, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextLayoutParams p;
        p.fontSize = 16;
        p.width = width;
        p.wrap = 1;
        p.whiteSpace = 1;
        p.wordBreak = c.wordBreak;
        TextLayout l;
        UiTextLayout::LayoutRich(f.view, c.text, p, nullptr, 0, {}, l);
        // Where each line ends in the text: a line that ends between two letters with no
        // space between them cut a word.
        bool overflow = false, cut = false;
        std::string joined;
        const std::vector<std::string> drawn = LineTexts(l);
        size_t at = 0;
        for (size_t k = 0; k < l.lines.size(); ++k) {
            overflow = overflow || l.lines[k].width > width + 1.0f / 64;
            joined += drawn[k];
            for (size_t used = 0; used < drawn[k].size(); ++at)
                if (c.text[at] != ' ') ++used;
            if (k + 1 < l.lines.size() && at > 0 && at < c.text.size() && std::isalpha(uint8_t(c.text[at - 1])) &&
                std::isalpha(uint8_t(c.text[at])))
                cut = true;
        }
        EXPECT_EQ(overflow, c.overflows);
        EXPECT_EQ(cut, c.lettersCut);
        std::string text;
        for (char ch : c.text)
            if (ch != ' ') text += ch;
        EXPECT_EQ(joined, text) << "every glyph on some line, in order";
    }
    // A letter keeps its marks: with every opportunity taken, one cluster a line.
    for (uint8_t wordBreak : {1, 3}) {
        TextLayoutParams narrow;
        narrow.fontSize = 16;
        narrow.wrap = 1;
        narrow.whiteSpace = 1;
        narrow.width = 1.0f / 64;
        narrow.wordBreak = wordBreak;
        TextLayout l;
        UiTextLayout::LayoutRich(f.view, marked, narrow, nullptr, 0, {}, l);
        EXPECT_EQ(l.lines.size(), 4u) << (wordBreak == 1 ? "break-all" : "anywhere");
    }
    // Min-content: anywhere and break-all may go down to a letter, break-word not.
    TextLayoutParams p;
    p.fontSize = 16;
    p.wrap = 1;
    p.whiteSpace = 1;
    p.width = 1.0f / 64;
    p.wordBreak = 3;
    EXPECT_LT(UiTextLayout::MeasureRich(f.view, url, p, nullptr, 0, {}).widestLine, 20);
    p.wordBreak = 0;
    EXPECT_GT(UiTextLayout::MeasureRich(f.view, url, p, nullptr, 0, {}).widestLine, 300);
}

// Breaks across inline boxes come from the paragraph's whole text: letters on both sides of a
// box edge stay together, ideographs and Thai words break at their own opportunities, and a
// box edge goes with the text it stands next to.
TEST(LineBreaking, InlineBoxesDoNotCutTheText) {
    const std::string ja = "日本語のテキスト";
    const std::string th = "ภาษาไทยเป็นภาษา";
    RealFace& f = FaceFor("/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf", {ja, "wordbreak"});
    RealFace& thai = FaceFor("/usr/share/fonts/truetype/tlwg/Garuda.ttf", {th});
    TextLayoutParams p;
    p.fontSize = 16;
    p.wrap = 1;
    p.whiteSpace = 1;
    p.width = 1.0f / 64;  // every opportunity taken
    auto lines = [&](const RealFace& face, const std::string& text, uint32_t begin, uint32_t end) {
        InlineBoxItem box;
        box.begin = begin;
        box.end = end;
        box.edgeStart = box.edgeEnd = 3;
        InlineLists lists;
        lists.boxes = &box;
        lists.boxCount = 1;
        TextLayout l;
        UiTextLayout::LayoutRich(face.view, text, p, nullptr, 0, lists, l);
        return l;
    };
    // "word" and "break" split by a box edge: one line, never a break at the edge.
    EXPECT_EQ(lines(f, "wordbreak", 4, 9).lines.size(), 1u);
    // A box around "テキスト": each character its own line, the box's start edge on the line
    // of its first character.
    const TextLayout l = lines(f, ja, 12, uint32_t(ja.size()));
    ASSERT_EQ(l.lines.size(), 8u);
    ASSERT_FALSE(l.inlineBoxRects.empty());
    EXPECT_EQ(l.inlineBoxRects.front().line, 4u);
    EXPECT_EQ(l.inlineBoxRects.front().flags & 1, 1) << "the start edge";
    // A box inside the Thai word "ไทย" (from its second letter): the dictionary still sees the
    // word, so the lines are the words, as without the box.
    const size_t thaiWord = th.find("ไทย");
    const TextLayout boxed = lines(thai, th, uint32_t(thaiWord + 3), uint32_t(th.size()));
    TextLayout plain;
    UiTextLayout::LayoutRich(thai.view, th, p, nullptr, 0, {}, plain);
    EXPECT_EQ(plain.lines.size(), 4u);
    EXPECT_EQ(boxed.lines.size(), plain.lines.size());
}

}  // namespace LineBreakTest
