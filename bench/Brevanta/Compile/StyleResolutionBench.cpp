// Style resolution of a generated 20,000-element document with 5,000 rules (descendant
// chains, classes, attribute selectors, :hover, and :has() in the first variant), timed by
// the compile timing slots 13 to 17 in microseconds per element, with the memory the style
// context and the cascade keep after their trims. Against CSS cascade I's harness (its
// reference matcher is the straightforward model) over the same document without :has(),
// which it cannot match: every element's cascade rows must agree before anything is timed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "Brevanta/Compile/HarnessDocument.h"
#include "Compile/DomView.h"
#include "Compile/ParseDocument.h"
#include "Compile/StyleResolution.h"
#include "Css/PhaseTimer.h"
#include "Html/NameTables.h"

using namespace Oskeldar::Brevanta;
namespace Q = Oskeldar::Quorvane;

namespace {

constexpr int kElements = 20000, kRules = 5000;
const char* const kTypes[] = {"div", "section", "article", "span", "em", "strong", "aside", "nav"};

std::string MakeHtml() {
    std::mt19937 rng(17);
    std::string html = "<!DOCTYPE html><html><head></head><body>";
    std::vector<int> open;
    for (int i = 0; i < kElements;) {
        if (!open.empty() && (rng() % 3 == 0 || open.size() > 40)) {
            html += std::string("</") + kTypes[open.back()] + ">";
            open.pop_back();
            continue;
        }
        const int t = static_cast<int>(rng() % 8);
        html += std::string("<") + kTypes[t] + " class='c" + std::to_string(rng() % 50) + " c" + std::to_string(rng() % 50) + "'";
        if (rng() % 10 == 0) html += " id=n" + std::to_string(i);
        if (rng() % 4 == 0) html += " data-k=v" + std::to_string(rng() % 10);
        html += ">";
        open.push_back(t);
        ++i;
    }
    return html + "</body></html>";
}

std::string MakeSheet(bool has) {
    std::mt19937 rng(23);
    std::string css;
    for (int r = 0; r < kRules; ++r) {
        std::string sel;
        switch (rng() % 6) {
            case 0: sel = ".c" + std::to_string(rng() % 50); break;
            case 1: sel = ".c" + std::to_string(rng() % 50) + " .c" + std::to_string(rng() % 50) + " " + kTypes[rng() % 8]; break;
            case 2: sel = std::string(kTypes[rng() % 8]) + "[data-k=\"v" + std::to_string(rng() % 10) + "\"]"; break;
            case 3: sel = std::string(kTypes[rng() % 8]) + " > .c" + std::to_string(rng() % 50) + ":hover"; break;
            case 4: sel = has ? ".c" + std::to_string(rng() % 50) + ":has(> .c" + std::to_string(rng() % 50) + ")"
                              : "#n" + std::to_string(rng() % kElements);
                break;
            default: sel = std::string(kTypes[rng() % 8]) + " " + kTypes[rng() % 8] + ".c" + std::to_string(rng() % 50); break;
        }
        css += sel + " { width: " + std::to_string(r % 97) + "px; margin-left: " + std::to_string(r % 13) + "px }\n";
    }
    return css;
}

struct Ours {
    Compile::CompiledPage page;
    Css::StyleContext context;
    Css::CascadeMemory memory;
    Css::StyleCheckpoint parsed{};
    Css::StyleEnvironment environment{1280, 720, 16.0f, nullptr, 0, 0};

    explicit Ours(const std::string& css) {
        const std::string html = MakeHtml();
        auto r = Html::ParseDocument(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()),
                                     Compile::CompileMemory());
        if (r) page = std::move(*r);
        context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Q::VirtualMemoryBackend());
        for (int attempt = 0; attempt < 40; ++attempt) {
            context.Reset();
            if (Css::ParseUserAgentSheet(context) && Css::ParseStyleSheet(context, css, 1, 0, 0)) break;
            context.Grow(css.size());
        }
        parsed = context.Checkpoint();
        const std::uint32_t n = page.view ? page.view->ElementCount() : 0;
        memory.Create(Css::CascadeLimits::ForDocument(n), Q::VirtualMemoryBackend());
        memory.ResetForDocument(n);
    }
    Core::Status Resolve() {
        context.Rollback(parsed);
        memory.ResetForDocument(page.view->ElementCount());
        return Compile::ResolveElementStyles(context, *page.view, memory, environment);
    }
};

void BM_ResolveElementStyles(benchmark::State& state, bool has) {
    Ours ours(MakeSheet(has));
    if (!ours.page.view || !ours.Resolve()) {
        state.SkipWithError("resolution failed");
        return;
    }
    std::uint64_t slots[Css::kCompileTimingSlots] = {};
    Css::ThreadCompileTimings() = slots;
    for (auto _ : state)
        if (!ours.Resolve()) state.SkipWithError("resolution failed");
    Css::ThreadCompileTimings() = nullptr;
    // Slot 13 is the whole pass; 14 to 17 are stages inside it.
    const double elements = double(ours.page.view->ElementCount());
    state.counters["pass_us_per_element"] = double(slots[13]) / 1000.0 / double(state.iterations()) / elements;
    state.counters["states_us_per_element"] = double(slots[14]) / 1000.0 / double(state.iterations()) / elements;
    state.counters["cascade_us_per_element"] = double(slots[17]) / 1000.0 / double(state.iterations()) / elements;
    state.counters["slot15_matching_us_per_element"] = double(slots[15]) / 1000.0 / double(state.iterations()) / elements;
    ours.context.TrimAfterPage();
    ours.memory.TrimAfterDocument();
    state.counters["style_kept_MiB"] = double(Q::ArenaCategoryStats(Q::ArenaStyle).committedBytes) / (1 << 20);
    state.counters["cascade_kept_MiB"] = double(Q::ArenaCategoryStats(Q::ArenaCascade).committedBytes) / (1 << 20);
}

void BM_CascadeHarness(benchmark::State& state) {
    const std::string css = MakeSheet(false);
    Ours ours(css);
    if (!ours.page.view || !ours.Resolve()) {
        state.SkipWithError("resolution failed");
        return;
    }
    CascadeHarness::Harness h;
    h.doc = Compile::Testing::HarnessDocument(*ours.page.view, {"data-k"});
    if (!h.Prepare({CascadeHarness::Sheet{1, css}}, true) || !h.Run(Css::CascadeLimits::ForDocument(std::uint32_t(h.doc.elements.size()))).ok) {
        state.SkipWithError("the harness failed");
        return;
    }
    // The base values must agree. Variant counts are not compared: the reference reads
    // :link as any element, so the user-agent sheet's :link:active gives it extra variants.
    std::uint32_t compared = 0;
    for (std::uint32_t e = 0; e < ours.page.view->ElementCount(); ++e) {
        const Css::CascadeEntry& a = ours.memory.Output().entries.items[e];
        const Css::CascadeEntry& b = h.memory.Output().entries.items[e];
        for (const char* property : {"width", "margin-left", "display"}) {
            const std::uint16_t id = *Css::CssProperties::Find(property);
            const auto va = Css::CascadedValue(ours.memory.Output(), a, id), vb = Css::CascadedValue(h.memory.Output(), b, id);
            if (va.present != vb.present || va.value.kind != vb.value.kind || va.value.a != vb.value.a) {
                state.SkipWithError(("element " + std::to_string(e) + " differs from the harness in " + property).c_str());
                return;
            }
            ++compared;
        }
    }
    state.counters["values_checked"] = compared;
    for (auto _ : state)
        if (!h.RunNext().ok) state.SkipWithError("the harness failed");
    state.counters["elements"] = double(h.doc.elements.size());
}

void BM_OursWithoutHas(benchmark::State& state) { BM_ResolveElementStyles(state, false); }
void BM_OursWithHas(benchmark::State& state) { BM_ResolveElementStyles(state, true); }

BENCHMARK(BM_OursWithHas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWithoutHas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeHarness)->Unit(benchmark::kMillisecond);

}  // namespace
