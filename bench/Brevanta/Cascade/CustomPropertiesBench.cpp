// A design-token page: 2,000 custom properties on the root (some aliasing others), 10,000
// elements whose rules read them through var(), and a :hover theme switch on the root
// that changes 100 tokens. Cascade time per element, memo hit rates and the sizes of the
// custom value and scope tables, against the same page with the declaration memo, the
// substitution memo and text sharing off. Each benchmark first checks that both give the
// same values for every element, in the base state and under the theme switch.
#include <benchmark/benchmark.h>

#include <random>

#include "Brevanta/Cascade/CascadeHarness.h"

using namespace CascadeHarness;

namespace {

constexpr int kElements = 10000;
constexpr int kTokens = 2000;

Document MakeDocument() {
    std::mt19937 rng(10000);
    Document d;
    d.Add(-1, "html");
    d.Add(0, "body");
    for (int i = 2; i < kElements; ++i) d.Add(1 + (i - 2) / 8, rng() % 3 ? "div" : "span", {"c" + std::to_string(rng() % 200)});
    return d;
}

std::string Token(std::mt19937& rng, int i) {
    if (i > 10 && rng() % 10 == 0) return "var(--t" + std::to_string(rng() % uint32_t(i)) + ")";
    if (i % 2) return std::to_string(1 + rng() % 40) + "px";
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", unsigned(rng() % 0xFFFFFF));
    return hex;
}

std::string MakeSheet() {
    std::mt19937 rng(2000);
    std::string s = "html { ";
    for (int i = 0; i < kTokens; ++i) s += "--t" + std::to_string(i) + ": " + Token(rng, i) + "; ";
    s += "}\nhtml:hover { ";
    for (int i = 0; i < 200; i += 2) s += "--t" + std::to_string(i) + ": #" + std::to_string(100000 + i) + "; ";
    s += "}\n";
    auto color = [&]() { return "--t" + std::to_string(2 * (rng() % (kTokens / 2))); };
    auto length = [&]() { return "--t" + std::to_string(1 + 2 * (rng() % (kTokens / 2))); };
    for (int c = 0; c < 200; ++c)
        s += ".c" + std::to_string(c) + " { color: var(" + color() + "); border-top-color: var(" + color() +
             ", red); margin-left: var(" + length() + "); width: calc(var(" + length() + ") + 2px) }\n";
    return s;
}

struct Page {
    Harness h;
    bool ok = false;
    explicit Page(bool memos) {
        h.doc = MakeDocument();
        ok = h.Prepare({{1, MakeSheet()}}, true);
        if (!ok) return;
        CascadeLimits limits = CascadeLimits::ForDocument(kElements);
        h.memory.Create(limits, Oskeldar::Quorvane::VirtualMemoryBackend());
        h.memory.Output().memoSwitches = CustomMemoSwitches{uint8_t(memos), uint8_t(memos), uint8_t(memos)};
        ok = h.Retry().ok;
    }
    void Pass() {
        if (!h.RunNext().ok) ok = false;
    }
};

// The values both pages give every element, in the base state and under the root's hover.
bool SameValues(Page& a, Page& b) {
    const uint16_t properties[] = {*CssProperties::Find("color"), *CssProperties::Find("border-top-color"),
                                   *CssProperties::Find("margin-left"), *CssProperties::Find("width")};
    StateSet hover{};
    hover.conditions[0] = StateCondition{0, kStateHover, {0, 0}, 0};
    hover.count = 1;
    for (int e = 0; e < kElements; ++e)
        for (const StateSet& list : {StateSet{}, hover}) {
            const CascadeRows ra = a.h.Selected(e, list, a.h.memory.Output().bands.current);
            const CascadeRows rb = b.h.Selected(e, list, b.h.memory.Output().bands.current);
            const CascadeEntry ea{ra.layout, ra.box, ra.text, 0, 0, 0, 0, 0, 0, 0};
            const CascadeEntry eb{rb.layout, rb.box, rb.text, 0, 0, 0, 0, 0, 0, 0};
            for (uint16_t p : properties) {
                const ValueResult va = CascadedValue(a.h.memory.Output(), ea, p);
                const ValueResult vb = CascadedValue(b.h.memory.Output(), eb, p);
                // Colours and lengths: plain values, comparable across the two contexts.
                if (va.present != vb.present || (va.present && !(va.value == vb.value))) return false;
            }
        }
    return true;
}

void Run(benchmark::State& state, bool memos) {
    Page page(memos), other(!memos);
    if (!page.ok || !other.ok || !SameValues(page, other)) {
        state.SkipWithError("the page with and without the memos disagree");
        return;
    }
    for (auto _ : state) page.Pass();
    if (!page.ok) state.SkipWithError("pass failed");
    const CascadeOutput& o = page.h.memory.Output();
    state.counters["us_per_element"] =
        benchmark::Counter(double(state.iterations()) * kElements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["declaration_memo_hits"] = o.declarationMemoLookups ? double(o.declarationMemoHits) / o.declarationMemoLookups : 0;
    state.counters["substitution_memo_hits"] =
        o.substitutionMemoLookups ? double(o.substitutionMemoHits) / o.substitutionMemoLookups : 0;
    state.counters["custom_values"] = o._customValues.count;
    state.counters["custom_scopes"] = o._customScopes.count;
    state.counters["substitutions"] = o._substitutions.count;
}

void DesignTokens(benchmark::State& state) { Run(state, true); }
void DesignTokensWithoutMemos(benchmark::State& state) { Run(state, false); }

}  // namespace

BENCHMARK(DesignTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(DesignTokensWithoutMemos)->Unit(benchmark::kMillisecond);
