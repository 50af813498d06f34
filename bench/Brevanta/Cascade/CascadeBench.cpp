// Cascade time per element, sharing-cache hit rate and committed "cascade" bytes on
// generated documents with 2,000 rules (descendant chains, classes, :hover, two media
// bands), against the straightforward model that computes every state set at every band
// in full. Each benchmark first checks that the driver's entries select the model's rows.
#include <benchmark/benchmark.h>

#include <random>

#include "Brevanta/Cascade/CascadeHarness.h"

using namespace CascadeHarness;

namespace {

const char* kTypes[] = {"div", "p", "span", "a", "li", "ul", "section", "article"};

Document MakeDocument(int elements) {
    std::mt19937 rng{uint32_t(elements)};
    Document d;
    d.Add(-1, "html");
    d.Add(0, "body");
    for (int i = 2; i < elements; ++i) {
        // Eight children per element in document order: runs of siblings, depth about log8 n.
        const int parent = 1 + (i - 2) / 8;
        std::vector<std::string> classes;
        if (rng() % 2) classes.push_back("c" + std::to_string(rng() % 40));
        if (rng() % 4 == 0) classes.push_back("k" + std::to_string(rng() % 10));
        d.Add(parent, kTypes[rng() % 8], classes);
    }
    return d;
}

std::string MakeSheet() {
    std::mt19937 rng(2000);
    std::string s;
    const char* colors[] = {"red", "blue", "green", "#333", "rgb(10 20 30)"};
    for (int r = 0; r < 2000; ++r) {
        std::string sel;
        switch (rng() % 5) {
            case 0: sel = ".c" + std::to_string(rng() % 40); break;
            case 1: sel = std::string(kTypes[rng() % 8]) + ".c" + std::to_string(rng() % 40); break;
            case 2: sel = ".k" + std::to_string(rng() % 10) + " " + kTypes[rng() % 8] + " .c" + std::to_string(rng() % 40); break;
            case 3: sel = std::string(kTypes[rng() % 8]) + " > .c" + std::to_string(rng() % 40); break;
            default: sel = ".c" + std::to_string(rng() % 40) + ":hover"; break;
        }
        std::string rule = sel + " { color: " + colors[rng() % 5] + "; margin-left: " + std::to_string(rng() % 20) +
                           "px; width: " + std::to_string(rng() % 300) + "px }";
        if (rng() % 10 == 0) rule = "@media (min-width: " + std::string(rng() % 2 ? "600" : "900") + "px) { " + rule + " }";
        s += rule + "\n";
    }
    return s;
}

struct Fixture {
    Harness h;
    bool ok = false;
    explicit Fixture(int elements) {
        h.doc = MakeDocument(elements);
        ok = h.Prepare({{1, MakeSheet()}}, true) && h.Run(CascadeLimits::ForDocument(uint32_t(elements))).ok;
    }
};

// Every collected state set at every band, in full; false on the first disagreement.
bool Model(Harness& h, int first, int end, bool check) {
    const uint32_t bands = h.memory.Output().bands.count;
    for (int e = first; e < end; ++e)
        for (const StateSet& s : h.stateSets[size_t(e)])
            for (uint32_t b = 0; b < bands; ++b) {
                const CascadeRows want = h.Reference(e, s, b);
                if (!check) continue;
                const CascadeRows got = h.Selected(e, s, b);
                if (want.layout != got.layout || want.box != got.box || want.text != got.text) return false;
            }
    return true;
}

void Driver(benchmark::State& state) {
    const int elements = int(state.range(0));
    Fixture f(elements);
    if (!f.ok || !Model(f.h, 0, std::min(elements, 2000), true)) {
        state.SkipWithError("the driver's entries disagree with the model");
        return;
    }
    const CascadeLimits limits = f.h.memory.Limits();
    for (auto _ : state) {
        const PassResult r = f.h.Run(limits);
        if (!r.ok) state.SkipWithError("pass failed");
    }
    const SharingCounts counts = SharingCountsOf(f.h.memory.Output());
    state.counters["us_per_element"] =
        benchmark::Counter(double(state.iterations()) * elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sharing_hit_rate"] = counts.lookups ? double(counts.hits) / counts.lookups : 0.0;
    state.counters["cascade_committed_bytes"] = double(f.h.memory.Arena()->Committed());
}

void NaiveModel(benchmark::State& state) {
    const int elements = int(state.range(0));
    Fixture f(elements);
    if (!f.ok || !Model(f.h, 0, std::min(elements, 2000), true)) {
        state.SkipWithError("the driver's entries disagree with the model");
        return;
    }
    for (auto _ : state) Model(f.h, 0, elements, false);
    state.counters["us_per_element"] =
        benchmark::Counter(double(state.iterations()) * elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(Driver)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveModel)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
