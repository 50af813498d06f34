// Ramp sampling of a 20-stop gradient interpolated in OkLCh: every segment sampled afresh
// (no cache), and the same gradient served from the ramp cache.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Css/GradientRamp.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

std::vector<CssColor> Stops() {
    std::vector<CssColor> s;
    for (int i = 0; i < 20; ++i) {
        const double h = i * 47.0;
        s.push_back(CssColor{{0.5 + 0.4 * std::sin(h), 0.5 + 0.4 * std::sin(h + 2), 0.5 + 0.4 * std::sin(h + 4)}, 1, kSrgb, 0});
    }
    return s;
}

void SampleOklchGradient(benchmark::State& state) {
    const auto stops = Stops();
    const uint32_t budget = GradientSegmentBudget(uint32_t(stops.size()));
    std::vector<GradientSample> out(kMaxSegmentSamples);
    uint64_t samples = 0;
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            const GradientSegmentKey key{stops[i], stops[i + 1], kOklch, kHueShorter, 1.0, budget};
            samples += SampleGradientSegment(key, out.data());
        }
    }
    state.counters["samples/gradient"] = double(samples) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void CachedOklchGradient(benchmark::State& state) {
    const auto stops = Stops();
    const uint32_t budget = GradientSegmentBudget(uint32_t(stops.size()));
    GradientRampCache cache;
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < stops.size(); ++i) {
            const GradientSegmentKey key{stops[i], stops[i + 1], kOklch, kHueShorter, 1.0, budget};
            benchmark::DoNotOptimize(cache.Get(key).size());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(SampleOklchGradient)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedOklchGradient)->Unit(benchmark::kMicrosecond);
