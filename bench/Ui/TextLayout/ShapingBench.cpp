// Shaping with HarfBuzz against the face tables' shaper, DejaVu Sans at 16 px:
//   a 1 KB Latin paragraph laid out on the plain path (the face tables), and the same text
//   shaped by HarfBuzz through the face's shaping copy (what a Latin run would cost if it
//   were shaped); a 1 KB Arabic paragraph laid out (levels, HarfBuzz, visual order); and a
//   100 KB page of mixed-script paragraphs (Latin, Arabic, pointed Hebrew, marked Latin)
//   laid out on the rich path at 600 px.
// Each benchmark first checks its layout: every glyph found, and the Arabic paragraph's
// glyphs as many as HarfBuzz gives.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Concat.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/Shaping.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using Oskeldar::Quorvane::Concat;

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr float kPx = 16;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Steps through the list by 7, which reaches every word as long as the list's length is not a
// multiple of 7; the lists here have 18, 9, 6 and 5 words. The Latin text starts "We to every
// Yvonne past wind walk". Only whole words are added, so the result can be a little longer than
// asked.
std::string Repeat(const std::vector<std::string>& words, size_t bytes) {
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) {
        if (!s.empty()) s += ' ';
        s += words[(i * 7) % words.size()];
    }
    return s;
}

const std::vector<std::string> kLatin = {"We", "saw", "Tom,", "Yvonne", "and", "AVA", "walk", "to", "the", "yard",
                                         "past", "seven", "quiet", "fences;", "every", "wave", "of", "wind"};
// The word of lam and alef normally joins into one ligature glyph, so glyphs can be fewer than
// code points. BM_ArabicParagraph therefore counts against HarfBuzz's output and not against the
// text.
const std::vector<std::string> kArabic = {"مرحبا", "بالعالم", "كتب", "الطالب", "درسه", "في", "المكتبة", "لا", "إله"};
// The digits run left to right inside right-to-left text, which gives the paragraph more than one
// direction to order.
const std::vector<std::string> kHebrew = {"שָׁלוֹם", "עוֹלָם", "בְּרֵאשִׁית", "בָּרָא", "ספר", "123"};
// The x with a dot below and a circumflex has no precomposed character, so its marks have to be
// placed on the base letter.
const std::vector<std::string> kMarked = {"cafe\u0301", "nai\u0308ve", "x\u0323\u0302", "re\u0301sume\u0301", "plain"};

struct Fixture {
    std::vector<uint8_t> bytes;
    FontFace face;
    FontFaceView view;
    std::string error;
    std::string latin = Repeat(kLatin, 1024), arabic = Repeat(kArabic, 1024);
    std::vector<std::string> page;  // 100 KB of paragraphs

    // Each early return leaves page empty, and view is only taken from a face that was built.
    // Ready looks at error alone, so every benchmark calls it before touching the rest.
    Fixture() {
        std::ifstream in(kFont, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.empty()) {
            error = Concat({"the font is missing: ", kFont});
            return;
        }
        std::vector<uint8_t> texels;
        FontCharsetSpec spec;
        // Adds the combining marks, Hebrew, Arabic and the Arabic presentation forms to the
        // runtime set. The checks for missing glyphs depend on these ranges covering the word
        // lists above.
        spec.charset = Concat({FontLoad::kRuntimeCharset, "+U+0300-036F+U+0590-05FF+U+0600-06FF+U+FE70-FEFF"});
        if (!FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error)) return;
        view = FontFace::View(face);
        size_t total = 0;
        for (size_t i = 0; total < 100 * 1024; ++i) {
            // Even paragraphs take Hebrew and odd ones Arabic. Each has at least 200 + 200 + 100
            // bytes and two joining spaces, 502 in all, so the page reaches 102,400 bytes within
            // 204 paragraphs.
            std::string p = Repeat(kLatin, 200) + " " + Repeat(i % 2 ? kArabic : kHebrew, 200) + " " +
                            Repeat(kMarked, 100);
            // The size has to be read before the string is moved into the page.
            total += p.size();
            page.push_back(std::move(p));
        }
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

TextLayoutParams Params(float width, bool rich) {
    TextLayoutParams p;
    p.fontSize = kPx;
    p.width = width;
    p.wrap = 1;
    p.whiteSpace = rich ? 1 : 0;
    return p;
}

bool Ready(benchmark::State& state) {
    if (!F().error.empty()) state.SkipWithError(F().error.c_str());
    return F().error.empty();
}

void BM_LatinFaceTables(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    TextLayout l;
    UiTextLayout::LayoutPlain(f.view, f.latin, Params(400, false), nullptr, 0, l);
    // An empty layout would also report no missing glyphs, so the quads are tested as well.
    if (l.missingGlyphs != 0 || l.quads.empty()) return state.SkipWithError("the Latin paragraph lacks glyphs");
    for (auto _ : state) {
        UiTextLayout::LayoutPlain(f.view, f.latin, Params(400, false), nullptr, 0, l);
        benchmark::DoNotOptimize(l.quads.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.latin.size()));
}

void BM_LatinHarfBuzz(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    std::vector<DecodedCodePoint> decoded;
    // Decoding happens once, outside the loop, so the timed part is the shaping call alone, while
    // BM_LatinFaceTables starts from the UTF-8 string each time.
    DecodeParagraph(f.latin, decoded);
    std::vector<uint32_t> cps;
    for (const DecodedCodePoint& d : decoded) cps.push_back(d.codePoint);
    std::vector<ShapedGlyph> out;
    bool rtl = false;
    // The pointer test comes first, so a face without a shaping copy skips the benchmark instead
    // of being dereferenced.
    if (!f.view.shaping || !Shaping::Shape(*f.view.shaping, cps.data(), uint32_t(cps.size()), 0,
                                           Shaping::Direction::LeftToRight, true, true, out, rtl))
        return state.SkipWithError("HarfBuzz could not shape the paragraph");
    for (auto _ : state) {
        Shaping::Shape(*f.view.shaping, cps.data(), uint32_t(cps.size()), 0, Shaping::Direction::LeftToRight, true,
                       true, out, rtl);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.latin.size()));
}

void BM_ArabicParagraph(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    TextLayout l;
    UiTextLayout::LayoutPlain(f.view, f.arabic, Params(400, false), nullptr, 0, l);
    std::vector<DecodedCodePoint> decoded;
    DecodeParagraph(f.arabic, decoded);
    std::vector<uint32_t> cps;
    for (const DecodedCodePoint& d : decoded) cps.push_back(d.codePoint);
    std::vector<ShapedGlyph> hb;
    bool rtl = false;
    Shaping::Shape(*f.view.shaping, cps.data(), uint32_t(cps.size()), 0, Shaping::Direction::RightToLeft, true, true,
                   hb, rtl);
    size_t spaces = 0;
    for (uint32_t c : cps) spaces += c == ' ';
    // HarfBuzz returns a glyph for a space but the layout makes no quad for one, so the spaces are
    // added back. Two words of 5 and 3 glyphs give 8 quads and 1 space against 9 HarfBuzz glyphs.
    if (l.missingGlyphs != 0 || l.quads.size() + spaces != hb.size())
        return state.SkipWithError("the Arabic paragraph is not HarfBuzz's glyphs");
    for (auto _ : state) {
        UiTextLayout::LayoutPlain(f.view, f.arabic, Params(400, false), nullptr, 0, l);
        benchmark::DoNotOptimize(l.quads.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.arabic.size()));
}

void BM_MixedScriptPage(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    TextLayout l;
    size_t bytes = 0;
    for (const std::string& p : f.page) {
        // The same TextLayout is used for every paragraph, so missing glyphs have to be checked
        // before the next one replaces the result. This pass also adds up the bytes for the
        // throughput.
        UiTextLayout::LayoutRich(f.view, p, Params(600, true), nullptr, 0, {}, l);
        if (l.missingGlyphs != 0) return state.SkipWithError("a paragraph lacks glyphs");
        bytes += p.size();
    }
    // One iteration is the whole page, which is why the byte count is the page's and the time is
    // reported in milliseconds.
    for (auto _ : state)
        for (const std::string& p : f.page) {
            UiTextLayout::LayoutRich(f.view, p, Params(600, true), nullptr, 0, {}, l);
            benchmark::DoNotOptimize(l.quads.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["paragraphs"] = double(f.page.size());
}

}  // namespace

BENCHMARK(BM_LatinFaceTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatinHarfBuzz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArabicParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixedScriptPage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
