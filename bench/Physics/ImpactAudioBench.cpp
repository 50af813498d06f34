// The impact collection over 10,000 begun events against a plain loop with the library
// log2 and a full sort; the selections are checked equal before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Physics/ImpactAudio2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Times the selection of the loudest impacts from 10,000 collision events against a plain version
// that sorts all candidates. The events come from a fixed seed, so the check and both benchmarks
// see the same input. CheckEqual compares the two selections once per process and aborts on a
// difference; each benchmark then installs the configuration afresh before its loop.
std::vector<CollisionEvent2D> Events() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> speed(0.0f, 30.0f);
    std::vector<CollisionEvent2D> events(10000);
    for (size_t i = 0; i < events.size(); ++i) {
        CollisionEvent2D& e = events[i];
        e.a = 2 * i + 1, e.b = 2 * i + 2;
        e.approachSpeed = -speed(rng);
        e.materialA = e.materialB = 2;  // wood on wood: knock
    }
    return events;
}

// Resets first, so every caller starts from the same configuration. The resolver turns a clip name
// into the code of its first character, which gives the three clips distinct ids without loading
// anything.
void Install() {
    ImpactAudio2DConfig::Reset();
    ImpactAudio2DBlock block;
    block.clipProfiles = {{1, {"a", "b", "c"}}};
    ImpactAudio2DConfig::Apply(block, [](const std::string& t) { return uint32_t(t[0]); });
}

struct Plain {
    uint64_t a, b;
    float gain;
};

// Gain rises with the logarithm of speed: with a minimum of 1 and a full speed of 16, a speed of 4
// gives t = 2 / 4 = 0.5, halfway between the two gains. This needs a positive minimum below the
// full speed.
std::vector<Plain> Reference(const ImpactAudio2DConfig& c, const std::vector<CollisionEvent2D>& events) {
    const float lo = std::log2(c.minSpeed), range = std::log2(c.fullSpeed) - lo;
    std::vector<Plain> all;
    for (const CollisionEvent2D& e : events) {
        if (e.kind != kCollisionBegan || e.notSolid) continue;
        // Negative approach speed means the bodies are closing; any other value counts as 0.
        const float s = e.approachSpeed < 0 ? -e.approachSpeed : 0;
        if (s < c.minSpeed) continue;
        const float t = std::clamp((std::log2(s) - lo) / range, 0.0f, 1.0f);
        all.push_back({e.a, e.b, c.minGain + t * (c.maxGain - c.minGain)});
    }
    // Loudest first, with equal gains ordered by entity ids, so that the cut to maxVoices gives
    // one definite result.
    std::sort(all.begin(), all.end(), [](const Plain& l, const Plain& r) {
        return l.gain != r.gain ? l.gain > r.gain : (l.a != r.a ? l.a < r.a : l.b < r.b);
    });
    all.resize(std::min<size_t>(all.size(), c.maxVoices));
    return all;
}

// Compares the entity pairs and their order, not the gains.
void CheckEqual() {
    static const bool checked = [] {
        Install();
        const auto events = Events();
        auto& c = ImpactAudio2DConfig::Instance();
        const auto& sel = ImpactAudio2D::CollectImpacts(c, events.data(), events.size(), 1.0f);
        const auto ref = Reference(c, events);
        bool same = sel.size() == ref.size();
        for (size_t i = 0; same && i < sel.size(); ++i) same = sel[i].entityA == ref[i].a && sel[i].entityB == ref[i].b;
        if (!same) {
            std::fprintf(stderr, "the selections differ\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void BM_CollectImpacts(benchmark::State& state) {
    CheckEqual();
    Install();
    const auto events = Events();
    auto& c = ImpactAudio2DConfig::Instance();
    float now = 0;
    for (auto _ : state) {
        now += 1.0f;  // past every cooldown
        benchmark::DoNotOptimize(ImpactAudio2D::CollectImpacts(c, events.data(), events.size(), now).data());
    }
}
BENCHMARK(BM_CollectImpacts);

// Each iteration returns a new vector, so its allocation and growth are part of the measured time.
void BM_PlainLog2AndFullSort(benchmark::State& state) {
    CheckEqual();
    Install();
    const auto events = Events();
    const auto& c = ImpactAudio2DConfig::Instance();
    for (auto _ : state) benchmark::DoNotOptimize(Reference(c, events).data());
}
BENCHMARK(BM_PlainLog2AndFullSort);

}  // namespace
