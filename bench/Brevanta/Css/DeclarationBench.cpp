// Declaration values parsed per second over a mix of properties and values like those of
// real style sheets (lengths, colours, keywords, shorthands, calc(), colour functions).
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

struct Item {
    std::string_view property;
    std::string_view value;
};

constexpr Item kMix[] = {
    {"display", "block"}, {"margin", "0 auto"}, {"padding", "8px 16px"}, {"color", "#333"},
    {"background-color", "rgba(0, 0, 0, 0.05)"}, {"width", "100%"}, {"max-width", "1200px"},
    {"height", "calc(100vh - 64px)"}, {"border", "1px solid #e0e0e0"}, {"border-radius", "4px"},
    {"font-size", "1.125rem"}, {"font-weight", "bold"}, {"line-height", "1.5"}, {"text-align", "center"},
    {"position", "relative"}, {"top", "0"}, {"z-index", "10"}, {"opacity", "0.8"}, {"overflow", "hidden"},
    {"color", "oklch(62.8% 0.2577 29.23)"}, {"color", "color-mix(in srgb, currentcolor 40%, white)"},
    {"text-decoration", "underline dotted red"}, {"white-space", "nowrap"}, {"cursor", "pointer"},
    {"transition-timing-function", "cubic-bezier(0.4, 0, 0.2, 1)"}, {"gap", "1rem 2rem"},
    {"min-height", "max(300px, 50vh)"}, {"flex-grow", "1"}, {"align-items", "center"},
    {"justify-content", "space-between"}, {"outline", "2px solid hsl(210 100% 50%)"}, {"inset", "0"},
    {"margin-inline-start", "clamp(8px, 2vw, 24px)"}, {"visibility", "visible"}, {"letter-spacing", "0.02em"},
};

struct Prepared {
    uint16_t property;
    uint32_t first, end;
};

void ParseDeclarations(benchmark::State& state) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    std::vector<Prepared> items;
    for (const Item& i : kMix) {
        const uint32_t first = c._tokens.count;
        if (!Tokenize(i.value, c._tokens, c._text)) state.SkipWithError("tokenize failed");
        items.push_back({*CssProperties::Find(i.property), first, c._tokens.count - 1});
    }
    const uint32_t text = c._text.count;
    uint64_t accepted = 0;
    for (auto _ : state) {
        for (const Prepared& p : items) {
            auto r = ValueParser::ParseValue(c, p.property, p.first, p.end, 0);
            accepted += r && r->accepted;
        }
        c._declarations.CutBack(0);
        c._listValues.CutBack(0);
        c._text.CutBack(text);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * items.size()));
    state.counters["accepted"] = double(accepted) / double(state.iterations());
}

}  // namespace

BENCHMARK(ParseDeclarations);
