// Style sheet parsing in MB/s over a generated 1 MB sheet shaped like a utility-class
// framework (many small rules, repeated declarations, media blocks, pseudo-classes,
// nesting), and candidate-selector queries for 20,000 selectors over 5,000 elements.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Css/SelectorIndex.h"
#include "Css/SheetParser.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

const std::string& FrameworkSheet() {
    static const std::string sheet = [] {
        std::mt19937 rng(7);
        const char* props[] = {"margin: 0 auto", "padding: 8px 16px", "color: #333", "display: flex",
                               "background-color: rgba(0, 0, 0, .05)", "border: 1px solid #e0e0e0",
                               "font-size: 1.125rem", "line-height: 1.5", "width: 100%", "gap: 1rem",
                               "position: relative", "z-index: 10", "opacity: .8", "--tw-ring: 0 0 #0000"};
        std::string s;
        s.reserve(1 << 20);
        int i = 0;
        while (s.size() < (1u << 20)) {
            const int kind = int(rng() % 10);
            const std::string cls = ".u" + std::to_string(i++);
            if (kind == 0) s += "@media (min-width: 768px) { " + cls + " { " + props[rng() % 14] + " } }\n";
            else if (kind == 1) s += cls + ":hover, " + cls + ":focus-visible { " + props[rng() % 14] + "; " + props[rng() % 14] + " }\n";
            else if (kind == 2) s += cls + " { " + props[rng() % 14] + "; & > li { " + props[rng() % 14] + " } }\n";
            else if (kind == 3) s += "div" + cls + " > a[href^=\"http\"]:not(.x) { " + props[rng() % 14] + " }\n";
            else s += cls + " { " + props[rng() % 14] + "; " + props[rng() % 14] + "; " + props[rng() % 14] + " }\n";
        }
        return s;
    }();
    return sheet;
}

StyleContext ContextFor(const std::string& text) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    while (true) {
        c.Reset();
        const auto r = ParseStyleSheet(c, text, 1, 0, 0);
        if (r.has_value() || !c.Grow(text.size())) break;
    }
    return c;
}

void BM_ParseFrameworkSheet(benchmark::State& state) {
    const std::string& text = FrameworkSheet();
    StyleContext c = ContextFor(text);
    for (auto _ : state) {
        c.Reset();
        const auto r = ParseStyleSheet(c, text, 1, 0, 0);
        benchmark::DoNotOptimize(r);
        if (!r.has_value()) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseFrameworkSheet)->Unit(benchmark::kMillisecond);

struct Keys : DocumentKeys {
    uint8_t ElementName(uint32_t ns, std::string_view name) const override {
        static const char* types[] = {"div", "p", "span", "a", "li", "ul"};
        if (ns) return 0;
        for (int i = 0; i < 6; ++i)
            if (name == types[i]) return uint8_t(i + 1);
        return 0;
    }
    static std::optional<uint32_t> Number(std::string_view s, char prefix) {
        if (s.size() < 2 || s[0] != prefix) return std::nullopt;
        uint32_t v = 0;
        for (char c : s.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + uint32_t(c - '0');
        }
        return v;
    }
    std::optional<uint32_t> Interned(std::string_view) const override { return std::nullopt; }
    std::optional<uint32_t> IdKey(std::string_view id) const override { return Number(id, 'i'); }
    std::optional<uint32_t> ClassKey(std::string_view name) const override {
        const auto v = Number(name, 'c');
        if (v && *v < 3000) return v;  // classes above 3000 occur in no element
        return std::nullopt;
    }
    uint32_t AttributeKey(std::string_view) const override { return 0; }
};

void BM_CandidateSelectors(benchmark::State& state) {
    std::mt19937 rng(20000);
    const char* types[] = {"div", "p", "span", "a", "li", "ul"};
    std::string sheet;
    for (int i = 0; i < 20000; ++i) {
        const int k = int(rng() % 10);
        if (k < 6) sheet += ".c" + std::to_string(rng() % 4000);
        else if (k < 7) sheet += "#i" + std::to_string(rng() % 5000);
        else if (k < 9) sheet += std::string(types[rng() % 6]) + ".c" + std::to_string(rng() % 4000) + " > " + types[rng() % 6];
        else sheet += std::string(types[rng() % 6]) + ":hover";
        sheet += " {}\n";
    }
    StyleContext c = ContextFor(sheet);
    Keys keys;
    while (!PrepareSelectorKeys(c, keys)) {
        if (!c.Grow(sheet.size())) {
            state.SkipWithError("index does not fit");
            return;
        }
        c.Reset();
        (void)ParseStyleSheet(c, sheet, 1, 0, 0);
    }
    struct El {
        uint32_t id;
        uint32_t classes[3];
        uint8_t name;
    };
    std::vector<El> elements(5000);
    for (uint32_t i = 0; i < elements.size(); ++i)
        elements[i] = El{rng() % 4 ? kNoKey : i, {uint32_t(rng() % 3000), uint32_t(rng() % 3000), uint32_t(rng() % 3000)}, uint8_t(1 + rng() % 6)};
    uint64_t total = 0;
    for (auto _ : state) {
        for (const El& e : elements) {
            const auto span = CandidateSelectors(c, ElementKeys{e.id, e.classes, 0, e.name, 0}, 0);
            total += span.size();
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(elements.size()));
}
BENCHMARK(BM_CandidateSelectors)->Unit(benchmark::kMillisecond);

}  // namespace
