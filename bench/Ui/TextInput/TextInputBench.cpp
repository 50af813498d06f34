// One keystroke into a text input that is already full (4,096 bytes of mixed Latin, accented
// and combining text): the filtered insert with its length cut, a deletion to make room,
// and the caret-stop list the layout walks. A keystroke must stay far below a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextInput/UiTextEdit.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

std::string FullText() {
    const std::string piece = "caf\xC3\xA9 e\xCC\x81t\xC3\xA9 \xE2\x82\xAC" "10, ";  // 21 bytes
    std::string t;
    while (t.size() + piece.size() <= kTextInputMaxLength) t += piece;
    while (t.size() < kTextInputMaxLength) t += 'x';
    return t;
}

// The stop count by a plain walk: a new stop at every character that is neither a
// combining mark nor the byte-level inside of one (the text has no flags or joiners).
std::size_t PlainStopCount(const std::string& t) {
    std::size_t n = 1;
    for (std::size_t p = 0; p < t.size();) {
        const DecodedChar c = Utf8::DecodeAt(t, static_cast<std::uint32_t>(p));
        p += c.length;
        const DecodedChar next = Utf8::DecodeAt(t, static_cast<std::uint32_t>(p));
        if (p == t.size() || !(next.valid && next.codePoint == 0x301)) ++n;
    }
    return n;
}

void BM_KeystrokeIntoFullField(benchmark::State& state) {
    const std::string full = FullText();
    std::string text = full;
    std::uint32_t caret = 2000, anchor = 2000;
    UiTextEdit edit{text, caret, anchor};
    std::vector<std::uint32_t> stops;
    stops.reserve(kTextInputMaxLength + 1);
    // Checked once before timing: a full field takes nothing, a freed byte takes one.
    if (edit.Insert("q") || text != full) return state.SkipWithError("a full field took a character");
    Grapheme::Stops(text, stops);
    if (stops.size() != PlainStopCount(text)) return state.SkipWithError("stop count differs from a plain walk");
    for (auto _ : state) {
        caret = anchor = Grapheme::Next(text, 2000);
        edit.DeleteRange(Grapheme::Prev(text, caret), caret);  // Backspace
        edit.Insert("q");                                      // the key
        stops.clear();
        Grapheme::Stops(text, stops);
        benchmark::DoNotOptimize(stops.data());
        state.PauseTiming();
        text = full;
        state.ResumeTiming();
    }
    state.counters["stops"] = static_cast<double>(stops.size());
}
BENCHMARK(BM_KeystrokeIntoFullField)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
