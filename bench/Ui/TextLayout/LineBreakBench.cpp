// Line breaking of paragraphs without spaces, against HarfBuzz shaping the paragraph whole
// plus ICU's line break iterator (one iterator, pointed at each paragraph) and a greedy fill,
// the peers: a 1 KB Japanese paragraph in VL Gothic and a 1 KB Thai paragraph in Garuda, both
// at 16 px, laid out at 400 px on the plain and on the rich path.
// Each benchmark first checks that its lines are the peer's: the same count, each width
// within 0.01 px a glyph plus the 1/64 px rounding of the rich path's runs.
#include <benchmark/benchmark.h>

#include <hb.h>
#include <unicode/ubrk.h>

#include <cmath>
#include <string>
#include <vector>

#include "Support/GreedyLines.h"
#include "Support/SubsetFace.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// The layout takes this size and width through Params, the peer through Peer::Lines, so a change
// here moves both sides together and their lines stay comparable.
constexpr float kPx = 16;
constexpr float kWidth = 400;

const char* const kJapanese =
    "ウェブページの文章は、ブラウザーが行の幅に合わせて自動的に折り返します。日本語では単語の間に空白を置かないため、"
    "改行できる位置は文字と文字の間に決まります。ただし、句点や読点、閉じ括弧「）」などは行の先頭に来てはならず、"
    "開き括弧「（」は行の末尾に残してはいけません。これを禁則処理と呼びます。";
const char* const kThai =
    "ภาษาไทยเป็นภาษาที่เขียนติดกันโดยไม่มีการเว้นวรรคระหว่างคำดังนั้นโปรแกรมแสดงผลจะต้องใช้พจนานุกรมเพื่อหาตำแหน่ง"
    "ที่สามารถตัดบรรทัดได้อย่างถูกต้องหากตัดคำผิดตำแหน่งผู้อ่านจะอ่านข้อความได้ยาก";

// Appends whole pieces until there are at least 1,024 bytes, so the text never ends inside a UTF-8
// sequence but can overshoot by almost one piece.
std::string Kilobyte(const char* piece) {
    std::string s;
    while (s.size() < 1024) s += piece;
    return s;
}

// The member order matters: cps and face are initialised from text, so text has to be declared
// before both.
struct Script {
    const char* language;
    const char* locale;  // ICU's, as the layout chooses for the language
    std::string text;
    std::vector<uint32_t> cps;
    QvTest::SubsetFace face;

    Script(const char* path, const char* lang, const char* icuLocale, const char* piece)
        : language(lang), locale(icuLocale), text(Kilobyte(piece)), cps(QvTest::CodePointsOf(text)), face(path, {text}) {}
};

// Built on the first call and kept for the whole run, so the benchmarks of one script share a
// single face. A font that fails to load leaves its message in face.error, which Ready turns into
// a skip.
Script& Japanese() {
    static Script s("/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf", "ja", "@lb=normal", kJapanese);
    return s;
}
Script& Thai() {
    static Script s("/usr/share/fonts/truetype/tlwg/Garuda.ttf", "th", "@lb=normal", kThai);
    return s;
}

// The peer's work on one paragraph: shape, cut, fill.
struct Peer {
    // The iterator and the buffer are owned here and released in the destructor, so a Peer must
    // not be copied. The vectors below are working storage that one call leaves for the next.
    UBreakIterator* it = nullptr;
    hb_buffer_t* buf = hb_buffer_create();
    std::u16string utf16;
    std::vector<size_t> cpOf, cuts;
    std::vector<QvTest::GreedyLine> lines;

    explicit Peer(const char* locale) {
        UErrorCode status = U_ZERO_ERROR;
        // Opened without text, since IcuCuts is handed the iterator along with each paragraph. A
        // failed open gives null, hence the test in the destructor.
        it = ubrk_open(UBRK_LINE, locale, nullptr, 0, &status);
    }
    ~Peer() {
        if (it) ubrk_close(it);
        hb_buffer_destroy(buf);
    }
    // Returns a reference to the member that the next call fills again, so a caller has to finish
    // with the lines before asking for more.
    const std::vector<QvTest::GreedyLine>& Lines(Script& s) {
        const std::vector<double> advance = QvTest::HarfBuzzAdvances(s.face.hbFont, s.cps, kPx, buf);
        QvTest::IcuCuts(it, s.cps, utf16, cpOf, cuts);
        QvTest::GreedyFill(s.cps, advance, cuts, kWidth, lines);
        return lines;
    }
};

TextLayoutParams Params(const Script& s, bool rich) {
    TextLayoutParams p;
    p.fontSize = kPx;
    p.width = kWidth;
    p.wrap = 1;
    p.whiteSpace = rich ? 1 : 0;
    p.language = s.language;
    return p;
}

void Lay(Script& s, bool rich, TextLayout& l) {
    if (rich)
        UiTextLayout::LayoutRich(s.face.view, s.text, Params(s, true), nullptr, 0, {}, l);
    else
        UiTextLayout::LayoutPlain(s.face.view, s.text, Params(s, false), nullptr, 0, l);
}

// A caller has to return on false, before it lays out with a face that did not load.
bool Ready(benchmark::State& state, Script& s) {
    if (!s.face.error.empty()) state.SkipWithError(s.face.error.c_str());
    return s.face.error.empty();
}

// Uses a Peer of its own, apart from the one BM_Peer times. The line counts are compared first,
// which makes the index into l.lines valid in the loop below.
bool MatchesPeer(benchmark::State& state, Script& s, const TextLayout& l) {
    Peer peer(s.locale);
    const std::vector<QvTest::GreedyLine>& want = peer.Lines(s);
    if (l.lines.size() != want.size()) {
        state.SkipWithError(("line count differs from the peer's: " + std::to_string(l.lines.size()) + " against " +
                             std::to_string(want.size()))
                                .c_str());
        return false;
    }
    for (size_t k = 0; k < want.size(); ++k) {
        // The allowance grows with the line: one that spans 25 entries may differ by 0.25 +
        // 0.015625, about 0.266 px.
        const double tolerance = 0.01 * double(want[k].end - want[k].begin) + 1.0 / 64;
        if (std::fabs(l.lines[k].width - want[k].width) > tolerance) {
            state.SkipWithError(("line " + std::to_string(k) + " is " + std::to_string(l.lines[k].width) +
                                 " px, the peer's " + std::to_string(want[k].width))
                                    .c_str());
            return false;
        }
    }
    return true;
}

void BM_Ours(benchmark::State& state, Script& s, bool rich) {
    if (!Ready(state, s)) return;
    TextLayout l;
    // This untimed layout is the one compared with the peer; the loop then repeats the same call
    // into the same TextLayout.
    Lay(s, rich, l);
    if (!MatchesPeer(state, s, l)) return;
    for (auto _ : state) {
        Lay(s, rich, l);
        benchmark::DoNotOptimize(l.quads.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.text.size()));
    state.counters["lines"] = double(l.lines.size());
}

// Checks the rich layout against the peer before timing, so a peer that cuts other lines than the
// layout is skipped rather than reported.
void BM_Peer(benchmark::State& state, Script& s) {
    if (!Ready(state, s)) return;
    TextLayout l;
    Lay(s, true, l);
    if (!MatchesPeer(state, s, l)) return;
    // Created outside the loop, so opening the iterator and creating the buffer are not timed;
    // shaping, cutting and filling are.
    Peer peer(s.locale);
    for (auto _ : state) benchmark::DoNotOptimize(peer.Lines(s).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.text.size()));
}

// The script is fetched as an argument, so the first benchmark to use it loads the font before its
// timed loop starts.
void BM_JapanesePlain(benchmark::State& state) { BM_Ours(state, Japanese(), false); }
void BM_JapaneseRich(benchmark::State& state) { BM_Ours(state, Japanese(), true); }
void BM_JapaneseHarfBuzzIcu(benchmark::State& state) { BM_Peer(state, Japanese()); }
void BM_ThaiPlain(benchmark::State& state) { BM_Ours(state, Thai(), false); }
void BM_ThaiRich(benchmark::State& state) { BM_Ours(state, Thai(), true); }
void BM_ThaiHarfBuzzIcu(benchmark::State& state) { BM_Peer(state, Thai()); }

}  // namespace

BENCHMARK(BM_JapanesePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JapaneseRich)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JapaneseHarfBuzzIcu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThaiPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThaiRich)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThaiHarfBuzzIcu)->Unit(benchmark::kMicrosecond);
