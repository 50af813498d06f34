// The voice ranking's bounded heap against a full std::stable_sort of the same 1,024
// candidates for k = 64 (the results are compared before timing), and the playback cursor
// map's FindOrInsert and Erase against std::unordered_map over the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "Audio/VoiceBudget.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Fixed-seed generators feed both sides of each pair the same input on every run. Candidates
// supplies the two selection timings, where the sort is also the reference the heap must match,
// order included. Keys supplies the two map timings, whose maps persist between iterations, so a
// key erased in one pass is inserted again in the next.
constexpr uint32_t kCandidates = 1024;
constexpr uint32_t kTop = 64;

std::vector<VoiceCandidate> Candidates() {
    std::mt19937 rng(3);
    std::vector<VoiceCandidate> c(kCandidates);
    // Scores are steps of 1/4096 below 1, so ties can occur. The first draw gives the score, the
    // second marks about one candidate in four as playing.
    for (uint32_t i = 0; i < kCandidates; ++i) c[i] = {i, float(rng() % 4096) / 4096.0f, uint8_t(rng() % 4 == 0)};
    return c;
}

void SortTop(const std::vector<VoiceCandidate>& c, std::vector<uint32_t>& order) {
    std::iota(order.begin(), order.end(), 0u);
    // A playing candidate is ranked at 1.25 times its score: 0.5 counts as 0.625 and beats an idle
    // 0.6. Stability leaves equal scores in index order, so the lower index wins.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const float sa = c[a].playing ? c[a].score * 1.25f : c[a].score;
        const float sb = c[b].playing ? c[b].score * 1.25f : c[b].score;
        return sa > sb;
    });
}

void BM_SelectTopVoices(benchmark::State& state) {
    const std::vector<VoiceCandidate> c = Candidates();
    std::vector<uint32_t> out(kTop), order(kCandidates);
    SortTop(c, order);
    if (SelectTopVoices(c.data(), kCandidates, kTop, out.data()) != kTop ||
        !std::equal(out.begin(), out.end(), order.begin())) {
        state.SkipWithError("the heap's pick differs from the sort's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SelectTopVoices(c.data(), kCandidates, kTop, out.data()));
        benchmark::ClobberMemory();
    }
}

void BM_StableSortTop(benchmark::State& state) {
    const std::vector<VoiceCandidate> c = Candidates();
    std::vector<uint32_t> order(kCandidates);
    for (auto _ : state) {
        SortTop(c, order);
        benchmark::DoNotOptimize(order.data());
        benchmark::ClobberMemory();
    }
}

// 600 emitter ids (the table stays at 1,024 slots), looked up every frame; a tenth of
// them leave and come back.
std::vector<uint64_t> Keys() {
    std::mt19937_64 rng(5);
    std::vector<uint64_t> k(600);
    // Bit 0 is set before the mask to 40 bits, so a key is odd and never 0.
    for (uint64_t& v : k) v = (rng() | 1) & 0xFFFFFFFFFFull;
    return k;
}

void BM_CursorMap(benchmark::State& state) {
    const std::vector<uint64_t> keys = Keys();
    PlaybackCursorMap m;
    std::unordered_map<uint64_t, uint64_t> ref;
    for (uint64_t k : keys) m.Value(m.FindOrInsert(k)) = k, ref[k] = k;
    for (uint64_t k : keys)
        if (m.Find(k) < 0 || m.Value(m.Find(k)) != ref[k]) {
            state.SkipWithError("the map lost a key");
            return;
        }
    for (auto _ : state) {
        for (size_t i = 0; i < keys.size(); ++i) {
            m.Value(m.FindOrInsert(keys[i])) += 1;
            // Erases keys 0, 10 and so on up to 590 right after their update. With distinct keys
            // that is 60 of the 600, so a pass ends with 540 entries and the next one makes 60
            // inserts.
            if (i % 10 == 0) m.Erase(keys[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

void BM_UnorderedMap(benchmark::State& state) {
    const std::vector<uint64_t> keys = Keys();
    std::unordered_map<uint64_t, uint64_t> m;
    for (uint64_t k : keys) m[k] = k;
    for (auto _ : state) {
        for (size_t i = 0; i < keys.size(); ++i) {
            // operator[] starts a missing key at 0, so a key erased in the last pass holds 1 after
            // this line.
            m[keys[i]] += 1;
            if (i % 10 == 0) m.erase(keys[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}

BENCHMARK(BM_SelectTopVoices);
BENCHMARK(BM_StableSortTop);
BENCHMARK(BM_CursorMap);
BENCHMARK(BM_UnorderedMap);

}  // namespace

BENCHMARK_MAIN();
