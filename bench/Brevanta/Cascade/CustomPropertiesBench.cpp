// A design-token page: 2,000 custom properties on the root (some aliasing others), 10,000
// elements whose rules read them through var(), and a :hover theme switch on the root
// that changes 100 tokens. Cascade time per element, memo hit rates and the sizes of the
// custom value and scope tables, against the same page with the declaration memo, the
// substitution memo and text sharing off. Each benchmark first checks that both give the
// same values for every element, in the base state and under the theme switch.
// ChainScopes: scopes of a 40-step doubling var() chain, each with its own seed, under the
// page's budget on kept substituted text against no budget (every scope's cut chain kept).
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

// html, body, then one div per scope with its seed class.
struct ChainPage {
    Harness h;
    StyleCheckpoint start{};
    bool ok = false;
    ChainPage(int scopes, uint64_t budget) {
        h.doc.Add(-1, "html");
        h.doc.Add(0, "body");
        std::string sheet = "div { --c1: var(--c0) var(--c0)";
        for (int k = 2; k <= 40; ++k)
            sheet += "; --c" + std::to_string(k) + ": var(--c" + std::to_string(k - 1) + ") var(--c" + std::to_string(k - 1) + ")";
        sheet += "; padding: var(--c1, 7px) }\n";
        for (int i = 0; i < scopes; ++i) {
            h.doc.Add(1, "div", {"s" + std::to_string(i)});
            sheet += ".s" + std::to_string(i) + " { --c0: " + std::to_string(i + 10) + "px }\n";
        }
        h.environment.customTextBudget = budget;
        StyleLimits limits = StyleLimits::Defaults();
        limits.limit[kText] = 1u << 30;  // room for every scope's text without a budget
        ok = h.Prepare({{1, sheet}}, false, limits);
        if (!ok) return;
        start = h.context.Checkpoint();
        h.memory.Create(CascadeLimits::ForDocument(uint32_t(h.doc.elements.size())), Oskeldar::Quorvane::VirtualMemoryBackend());
        Pass();
    }
    void Pass() {
        h.context.Restore(start);  // drop the last pass's kept texts
        if (!h.RunNext().ok) ok = false;
    }
};

void ChainScopes(benchmark::State& state, uint64_t budget) {
    const int scopes = int(state.range(0));
    ChainPage page(scopes, budget);
    // The first scope fits any budget: padding-left is its seed.
    const ValueResult first = page.ok ? page.h.Value(2, "padding-left") : ValueResult{};
    if (!page.ok || !first.present || first.value.SignedA() != 10 * 64) {
        state.SkipWithError("the first scope's padding is not its seed");
        return;
    }
    for (auto _ : state) page.Pass();
    if (!page.ok) state.SkipWithError("pass failed");
    const CascadeOutput& o = page.h.memory.Output();
    state.counters["kept_MiB"] = double(o.customTextKept) / (1 << 20);
    state.counters["text_MiB"] = double(page.h.context._text.count) / (1 << 20);
    state.counters["refused"] = o.customTextRefused;
}

void ChainScopesWithinTheBudget(benchmark::State& state) { ChainScopes(state, kDefaultCustomTextBudget); }
void ChainScopesWithoutABudget(benchmark::State& state) { ChainScopes(state, ~uint64_t(0)); }

}  // namespace

BENCHMARK(ChainScopesWithinTheBudget)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainScopesWithoutABudget)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(DesignTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(DesignTokensWithoutMemos)->Unit(benchmark::kMillisecond);
