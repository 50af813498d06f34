// SortedKeyIndex::Assign of 100,000 unchanged keys and of 100,000 shuffled keys, against
// rebuilding a std::unordered_map of the same keys. Every lookup structure is checked
// against the other before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "Ui/Media/Keys/SortedKeyIndex.h"

using Oskeldar::Quorvane::Ui::SortedKeyIndex;

namespace {

constexpr size_t kKeys = 100000;

std::vector<uint64_t> Keys() {
    std::vector<uint64_t> keys(kKeys);
    std::mt19937_64 rng(5);
    for (auto& k : keys) k = rng();
    return keys;
}

std::unordered_map<uint64_t, uint64_t> MapOf(const std::vector<uint64_t>& keys) {
    std::unordered_map<uint64_t, uint64_t> map;
    map.reserve(keys.size());
    for (uint64_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], i);
    return map;
}

bool Agree(const SortedKeyIndex& index, const std::vector<uint64_t>& keys) {
    const auto map = MapOf(keys);
    for (size_t i = 0; i < keys.size(); i += 97) {
        auto found = index.Find(keys[i]);
        if (!found || *found != map.at(keys[i])) return false;
    }
    return !index.Find(keys[0] ^ 0x5555).has_value() || map.count(keys[0] ^ 0x5555);
}

void BM_AssignUnchanged(benchmark::State& state) {
    const auto keys = Keys();
    SortedKeyIndex index;
    index.Assign(keys.data(), keys.size());
    if (!Agree(index, keys)) state.SkipWithError("index and map disagree");
    for (auto _ : state) {
        index.Assign(keys.data(), keys.size());
        benchmark::DoNotOptimize(index.generation);
    }
    if (index.generation != 1) state.SkipWithError("an unchanged array rebuilt the index");
}
BENCHMARK(BM_AssignUnchanged)->Unit(benchmark::kMicrosecond);

void BM_AssignShuffled(benchmark::State& state) {
    auto keys = Keys();
    std::mt19937 rng(9);
    SortedKeyIndex index;
    std::shuffle(keys.begin(), keys.end(), rng);
    index.Assign(keys.data(), keys.size());
    if (!Agree(index, keys)) state.SkipWithError("index and map disagree");
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(keys.begin(), keys.end(), rng);
        state.ResumeTiming();
        index.Assign(keys.data(), keys.size());
        benchmark::DoNotOptimize(index.entries.data());
    }
}
BENCHMARK(BM_AssignShuffled)->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapRebuild(benchmark::State& state) {
    const auto keys = Keys();
    for (auto _ : state) {
        auto map = MapOf(keys);
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_UnorderedMapRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
