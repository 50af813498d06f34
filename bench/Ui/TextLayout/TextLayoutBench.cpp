// Text layout against HarfBuzz, the reference shaper, with DejaVu Sans at 16 px:
//   a 1 KB paragraph laid out at 200, 400 and 800 px on the plain and on the rich path,
//   against HarfBuzz shaping the same text (kern on, liga off) plus a greedy break over its
//   advances; a cached layout hit (the key compare); and 2,000 text elements laid out again
//   at a new width, which has to fit a 16 ms frame.
// Each benchmark first checks that its lines match HarfBuzz's (the same count, each width
// within 0.01 px a glyph plus the 1/64 px rounding of the rich path's runs).
#include <benchmark/benchmark.h>

#include <hb.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/Concat.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextStore/UiTextStore.h"

using Oskeldar::Quorvane::Concat;

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr float kPx = 16;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Words are joined by single spaces with none at the end, and all are ASCII, so a byte offset is
// also a character index. The text stops at the first word that brings it to 1,024 bytes or more.
std::string Paragraph() {
    const std::string words[] = {"We", "saw", "Tom,", "Yvonne", "and", "AVA", "walk", "to", "the", "yard", "past",
                                 "seven", "quiet", "fences;", "every", "wave", "of", "wind", "took", "a", "leaf."};
    std::string s;
    for (size_t i = 0; s.size() < 1024; ++i) {
        if (!s.empty()) s += ' ';
        s += words[(i * 7) % std::size(words)];
    }
    return s;
}

// The HarfBuzz objects and the face tables are made from the same bytes, so a difference in the
// lines comes from the layout and not from the font.
struct Fixture {
    std::vector<uint8_t> bytes;
    FontFace face;
    FontFaceView view;
    hb_blob_t* blob = nullptr;
    hb_face_t* hface = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 0;
    std::string error;
    std::string text = Paragraph();

    Fixture() {
        std::ifstream in(kFont, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.empty()) {
            error = Concat({"the font is missing: ", kFont});
            return;
        }
        std::vector<uint8_t> texels;
        FontCharsetSpec spec;
        spec.charset = FontLoad::kRuntimeCharset;
        // Goes with liga=0 in HarfBuzzLines: with ligatures on one side only, the advances would
        // not be comparable.
        spec.ligatures = 0;
        if (!FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error)) return;
        view = FontFace::View(face);
        // In read-only mode HarfBuzz keeps a pointer to the bytes and makes no copy, so the vector
        // must stay alive and unchanged as long as the blob, face and font are used.
        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hface = hb_face_create(blob, 0);
        font = hb_font_create(hface);
        upem = hb_face_get_upem(hface);
        // With the scale equal to the units per em, advances come back in whole font units.
        // HarfBuzzLines converts them itself: at 2,048 units per em, 1,024 units are 1,024 * 16 /
        // 2,048 = 8 px.
        hb_font_set_scale(font, int(upem), int(upem));
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// HarfBuzz's advances, then the greedy break: spaces hang at line ends, a line breaks at
// its last space before the glyph that overflows. Line widths exclude the hanging spaces.
std::vector<double> HarfBuzzLines(Fixture& f, const std::string& text, float width, hb_buffer_t* buf) {
    // Emptying the buffer lets one allocation serve every iteration of the timed loop. Direction,
    // script and language are guessed from the contents, so that call has to follow the adding of
    // the text.
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, text.data(), int(text.size()), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_feature_t features[2];
    hb_feature_from_string("kern=1", -1, &features[0]);
    hb_feature_from_string("liga=0", -1, &features[1]);
    hb_shape(f.font, buf, features, 2);
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, nullptr);
    const double scale = double(kPx) / f.upem;
    std::vector<double> lines;
    // pen includes spaces, content is the pen after the last glyph that is not a space, and
    // breakWidth is the content at the latest run of spaces. breakAt is that run's first glyph, or
    // -1 while the line has none.
    double pen = 0, content = 0, breakWidth = 0;
    int64_t breakAt = -1;
    bool inSpace = false;
    for (unsigned i = 0; i < n; ++i) {
        // For UTF-8 input the cluster is the byte offset of the glyph's source character, so it
        // indexes the text directly.
        const bool space = text[info[i].cluster] == ' ';
        const double adv = pos[i].x_advance * scale;
        // A space never causes a break, and a word with no space before it on the line runs over
        // the width uncut. At 200 px, with 180 px of content, a 4 px space and 10 px of the next
        // word, a 7 px glyph reaches 201 and the line is pushed as 180.
        if (!space && pen + adv > width && content > 0 && breakAt >= 0) {
            lines.push_back(breakWidth);
            unsigned next = unsigned(breakAt);
            while (next < n && text[info[next].cluster] == ' ') ++next;
            pen = content = 0;
            breakAt = -1;
            inSpace = false;
            // The loop's increment brings i back to next, so the word that overflowed is measured
            // again from pen 0. With the break at glyph 20 and the overflow at 24, i becomes 20
            // and the new line starts at 21.
            i = next - 1;
            continue;
        }
        pen += adv;
        if (!space) {
            content = pen;
            inSpace = false;
        } else if (!inSpace) {
            // Only the first space of a run sets the break; further spaces just move the pen, so
            // the recorded width stays that of the text before the run.
            breakAt = i;
            breakWidth = content;
            inSpace = true;
        }
    }
    // The last line is pushed without its trailing spaces. Text without glyphs gives one line of
    // width 0.
    lines.push_back(content);
    return lines;
}

TextLayoutParams Params(float width, bool rich) {
    TextLayoutParams p;
    p.fontSize = kPx;
    p.width = width;
    p.wrap = 1;
    p.whiteSpace = rich ? 1 : 0;
    return p;
}

// Takes the text as a parameter because the element benchmarks check their own short pieces. The
// buffer is destroyed before the comparisons, so the early returns leave nothing behind.
bool MatchesHarfBuzz(benchmark::State& state, const TextLayout& l, float width, const std::string& text) {
    Fixture& f = F();
    hb_buffer_t* buf = hb_buffer_create();
    const std::vector<double> want = HarfBuzzLines(f, text, width, buf);
    hb_buffer_destroy(buf);
    if (l.lines.size() != want.size()) {
        state.SkipWithError(("line count differs from HarfBuzz's: " + std::to_string(l.lines.size()) + " against " +
                             std::to_string(want.size()))
                                .c_str());
        return false;
    }
    for (size_t k = 0; k < want.size(); ++k) {
        // One flat allowance of 1.515625 px applies at every width, set by the longest line.
        const double tolerance = 0.01 * 150 + 1.0 / 64;  // a 800 px line holds under 150 glyphs
        if (std::fabs(l.lines[k].width - want[k]) > tolerance) {
            state.SkipWithError(("line " + std::to_string(k) + " is " + std::to_string(l.lines[k].width) +
                                 " px, HarfBuzz's " + std::to_string(want[k]))
                                    .c_str());
            return false;
        }
    }
    return true;
}

bool Ready(benchmark::State& state) {
    if (!F().error.empty()) state.SkipWithError(F().error.c_str());
    return F().error.empty();
}

void BM_LayoutParagraph(benchmark::State& state, bool rich) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const float width = float(state.range(0));
    const TextLayoutParams p = Params(width, rich);
    TextLayout l;
    // The check and the timed loop go through the same lambda, so what is timed is the call that
    // was compared.
    auto lay = [&] {
        if (rich)
            UiTextLayout::LayoutRich(f.view, f.text, p, nullptr, 0, {}, l);
        else
            UiTextLayout::LayoutPlain(f.view, f.text, p, nullptr, 0, l);
    };
    lay();
    if (!MatchesHarfBuzz(state, l, width, f.text)) return;
    for (auto _ : state) {
        lay();
        benchmark::DoNotOptimize(l.quads.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
}

void BM_PlainLayout(benchmark::State& state) { BM_LayoutParagraph(state, false); }
void BM_RichLayout(benchmark::State& state) { BM_LayoutParagraph(state, true); }

void BM_HarfBuzzShapeAndBreak(benchmark::State& state) {
    if (!Ready(state)) return;
    Fixture& f = F();
    const float width = float(state.range(0));
    hb_buffer_t* buf = hb_buffer_create();
    TextLayout ours;
    UiTextLayout::LayoutPlain(f.view, f.text, Params(width, false), nullptr, 0, ours);
    // A mismatch skips the loop but does not return, so the buffer is still destroyed at the end.
    if (MatchesHarfBuzz(state, ours, width, f.text))
        for (auto _ : state) benchmark::DoNotOptimize(HarfBuzzLines(f, f.text, width, buf).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
    hb_buffer_destroy(buf);
}

struct Elements {
    uint32_t font = 0;
    std::vector<UiTextEntry> entries;
    UiTextRowValues row;
};

Elements& E() {
    // When the font failed, this returns with no entries and font 0. Callers therefore run Ready
    // before they index the entries or look up the face.
    static Elements e = [] {
        Elements x;
        if (!F().error.empty()) return x;
        x.font = FontRegistry::Reserve(FontFace{});
        // The registry is given a copy, because the fixture's own face still serves the benchmarks
        // that lay out through its view.
        FontFace copy = F().face;
        FontRegistry::Fulfil(x.font, std::move(copy));
        // The row stores the font id in eight bits, so the id has to stay below 256.
        x.row.font = uint8_t(x.font);
        x.row.sizePx = uint16_t(kPx);
        x.row.wrap = 1;
        x.row.revision = 1;
        const std::string& t = F().text;
        // Pieces start at 0 to 899 and are 40 to 99 bytes long, so the furthest end is 998 and
        // none is cut short by the end of the text. Element 25 starts at 925 % 900 = 25 and takes
        // 65 bytes.
        for (uint64_t i = 0; i < 2000; ++i)
            x.entries.emplace_back(i + 1, 0, t.substr((i * 37) % 900, 40 + i % 60));
        return x;
    }();
    return e;
}

void BM_CachedLayoutHit(benchmark::State& state) {
    if (!Ready(state)) return;
    Elements& e = E();
    UiTextEntry& entry = e.entries[0];
    const FontFace& face = *FontRegistry::Find(e.font);
    // Built once outside the loop, so the timed part is the lookup and not the making of the key.
    const TextLayoutKey key = UiTextLayout::BuildKey(e.row, &entry, 300);
    bool laid = false;
    // The entries outlive this call, so this request may lay out or may already hit; its result is
    // not tested. The next one must report no layout and return the entry's own.
    UiTextLayout::LayoutCached(face, entry, key, &laid);
    const TextLayout* first = &UiTextLayout::LayoutCached(face, entry, key, &laid);
    if (laid || first != &entry.layout) {
        state.SkipWithError("the second request laid out again");
        return;
    }
    if (!MatchesHarfBuzz(state, *first, 300, entry.source)) return;
    for (auto _ : state) benchmark::DoNotOptimize(&UiTextLayout::LayoutCached(face, entry, key, &laid));
}

void BM_Relayout2000Elements(benchmark::State& state) {
    if (!Ready(state)) return;
    Elements& e = E();
    const FontFace& face = *FontRegistry::Find(e.font);
    // Google Benchmark calls this more than once: each call starts from a width of its own.
    static int calls = 0;
    // The widths run from 100 to 149, never the 180 or 240 of the timed loop, and consecutive
    // calls differ. No entry can then still hold this width's layout, which the count below relies
    // on.
    float width = 100 + float(++calls % 50);
    uint64_t layouts = 0;
    // Every element lays out again, a layout of its own.
    for (UiTextEntry& entry : e.entries) {
        bool laid = false;
        UiTextLayout::LayoutCached(face, entry, UiTextLayout::BuildKey(e.row, &entry, width), &laid);
        layouts += laid;
        if (!MatchesHarfBuzz(state, entry.layout, width, entry.source)) return;
    }
    if (layouts != e.entries.size()) {
        state.SkipWithError("not every element was laid out");
        return;
    }
    for (auto _ : state) {
        // From 101 the widths go 180, 240, 180 and so on, so no iteration finds the key left by
        // the one before. Building the 2,000 keys is part of the measured time.
        width = width == 180 ? 240 : 180;  // every element's key changes
        for (UiTextEntry& entry : e.entries)
            benchmark::DoNotOptimize(&UiTextLayout::LayoutCached(face, entry, UiTextLayout::BuildKey(e.row, &entry, width)));
    }
    state.counters["elements"] = double(e.entries.size());
}

}  // namespace

// The three paragraph benchmarks use the same widths, so their results can be compared width by
// width.
BENCHMARK(BM_PlainLayout)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RichLayout)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HarfBuzzShapeAndBreak)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);
// Left at the default unit of nanoseconds, since one iteration is a single cache hit.
BENCHMARK(BM_CachedLayoutHit);
BENCHMARK(BM_Relayout2000Elements)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
