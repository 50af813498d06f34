// Tokenizer throughput on a generated 5 MB style sheet, with the 16-byte scanners and
// with byte-at-a-time scanning.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

const std::string& Sheet() {
    static const std::string sheet = [] {
        std::mt19937 rng(42);
        const char* props[] = {"margin", "padding-inline-start", "background-color", "font-family", "grid-template-areas",
                               "transition", "box-shadow", "--custom-property-name", "color", "border"};
        const char* values[] = {"0 auto", "calc(100% - 2 * var(--gap, 12px))", "#336699", "\"Helvetica Neue\", Arial, sans-serif",
                                "\"header header\" \"sidebar main\"", "opacity 0.25s ease-in-out, transform 300ms",
                                "0 1px 2px rgba(0, 0, 0, 0.15), inset 0 0 0 1px #ffffffcc", "url(images/background-tile.png)",
                                "oklch(62.8% 0.2577 29.23 / 0.9)", "1px solid color-mix(in srgb, red 40%, blue)"};
        std::string s;
        s.reserve(5 << 20);
        while (s.size() < (5u << 20)) {
            s += "/* section ";
            s += std::to_string(rng() % 1000);
            s += " */\n.card-";
            s += std::to_string(rng() % 5000);
            s += " > .title:hover, #main-content ul li a[href^=\"https:\"]::after {\n";
            for (int d = 0; d < 6; ++d) {
                s += "  ";
                s += props[rng() % 10];
                s += ": ";
                s += values[rng() % 10];
                s += ";\n";
            }
            s += "}\n@media (min-width: 768px) and (prefers-color-scheme: dark) { .x { color: white } }\n";
        }
        return s;
    }();
    return sheet;
}

template <bool Vector>
void TokenizeSheet(benchmark::State& state) {
    const std::string& text = Sheet();
    StyleLimits limits = StyleLimits::Defaults();
    limits.limit[kTokens] = uint32_t(text.size() + 1);
    limits.limit[kText] = uint32_t(text.size());
    StyleContext c = StyleContext::Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
    for (auto _ : state) {
        c.Reset();
        const auto s = Vector ? Tokenize(text, c._tokens, c._text) : TokenizeScalar(text, c._tokens, c._text);
        if (!s) state.SkipWithError("tokenize failed");
        benchmark::DoNotOptimize(c._tokens.count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["tokens"] = double(c._tokens.count);
}

}  // namespace

BENCHMARK(TokenizeSheet<true>)->Name("CssTokenize/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(TokenizeSheet<false>)->Name("CssTokenize/scalar")->Unit(benchmark::kMillisecond);
