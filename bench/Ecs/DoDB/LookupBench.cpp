// Name lookups through the C core's index against an unordered_map keyed by folded names
// (every lookup must find the column the map finds before anything is timed), and a dirty
// scan of 1,000,000 rows with 0.1 % marked (it must report the marked rows).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/DoDB.h"

namespace {

std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c & 0xDF);
    return s;
}

struct Schema {
    std::vector<std::string> tables, columns;
    std::unordered_map<std::string, std::pair<dodb_table*, std::unordered_map<std::string, uint32_t>>> map;
    std::vector<std::pair<std::string, std::string>> queries;
};

Schema& Build() {
    static Schema s = [] {
        Schema s;
        dodb_detect_cpu_features();
        dodb_store_arenas_ensure();
        for (int c = 0; c < 64; ++c) s.columns.push_back("component_field_" + std::to_string(c));
        std::vector<dodb_schema_column> spec;
        for (auto& c : s.columns) spec.push_back({c.c_str(), uint32_t(c.size()), DODB_FLOAT, 0, 0});
        for (int t = 0; t < 1024; ++t) {
            std::string name = "archetype_table_" + std::to_string(t);
            dodb_table* rec = nullptr;
            dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), spec.data(), 64, &rec);
            s.tables.push_back(name);
            auto& entry = s.map[Fold(name)];
            entry.first = rec;
            for (uint32_t c = 0; c < 64; ++c) entry.second[Fold(s.columns[c])] = c;
        }
        std::mt19937 rng(1);
        for (int i = 0; i < 4096; ++i) {
            std::string t = s.tables[rng() % 1024], c = s.columns[rng() % 64];
            if (rng() % 2) t = Fold(t);
            s.queries.push_back({t, c});
        }
        return s;
    }();
    return s;
}

// Each of the 4,096 queries resolves to the record and column index the map holds.
bool SameAsMap(benchmark::State& state, bool linear) {
    Schema& s = Build();
    for (const auto& q : s.queries) {
        dodb_table* t = nullptr;
        dodb_column* c = nullptr;
        int64_t column = -1;
        if (linear) {
            t = dodb_find_table(q.first.data(), q.first.size());
            column = t ? dodb_find_column(t, q.second.data(), q.second.size()) : -1;
        } else if (dodb_resolve_column(q.first.data(), q.first.size(), q.second.data(), q.second.size(), &t, &c) == 0) {
            column = c - t->columns;
        }
        const auto& entry = s.map.at(Fold(q.first));
        if (t != entry.first || column != int64_t(entry.second.at(Fold(q.second)))) {
            state.SkipWithError(("lookup of " + q.first + "." + q.second + " differs from the map").c_str());
            return false;
        }
    }
    return true;
}

void BM_NameIndexResolve(benchmark::State& state) {
    Schema& s = Build();
    if (!SameAsMap(state, false)) return;
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = s.queries[i++ & 4095];
        dodb_table* t;
        dodb_column* c;
        benchmark::DoNotOptimize(dodb_resolve_column(q.first.data(), q.first.size(), q.second.data(), q.second.size(), &t, &c));
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_NameIndexResolve);

void BM_UnorderedMapFolded(benchmark::State& state) {
    Schema& s = Build();
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = s.queries[i++ & 4095];
        auto it = s.map.find(Fold(q.first));
        auto jt = it->second.second.find(Fold(q.second));
        benchmark::DoNotOptimize(jt->second);
    }
}
BENCHMARK(BM_UnorderedMapFolded);

void BM_LinearCatalogueScan(benchmark::State& state) {
    Schema& s = Build();
    if (!SameAsMap(state, true)) return;
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = s.queries[i++ & 4095];
        dodb_table* t = dodb_find_table(q.first.data(), q.first.size());
        benchmark::DoNotOptimize(dodb_find_column(t, q.second.data(), q.second.size()));
    }
}
BENCHMARK(BM_LinearCatalogueScan);

void BM_DirtyScanMillionRows(benchmark::State& state) {
    dodb_detect_cpu_features();
    dodb_store_arenas_ensure();
    static dodb_table* t = [] {
        if (dodb_free_table_slot() >= kDoDbMaxTables)  // the lookup benchmarks filled the catalogue
            dodb_drop_table_record(dodb_find_table("archetype_table_0", 17));
        dodb_schema_column c{"pos", 3, DODB_FLOAT, DODB_COL_DIRTY, 0};
        dodb_table* rec = nullptr;
        dodb_create_table_expanded("dirty_bench", 11, &c, 1, &rec);
        dodb_table_set_capacity(rec, 1000000);
        rec->rows = 1000000;
        return rec;
    }();
    std::mt19937 rng(2);
    std::vector<uint64_t> marks(1000);
    for (auto& m : marks) m = rng() % 1000000;
    std::vector<uint64_t> sorted = marks;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    {
        for (uint64_t m : marks) dodb_bit_set(t->columns[0].dirtyPending, m);
        uint64_t first = 0, end = 0, count = 0, token = 0;
        dodb_dirty_scan("dirty_bench", 11, "pos", 3, &first, &end, &count, &token);
        dodb_dirty_clear("dirty_bench", 11, "pos", 3, token);
        if (count != sorted.size() || first != sorted.front() || end != sorted.back() + 1) {
            state.SkipWithError(("the scan reports " + std::to_string(count) + " rows in [" + std::to_string(first) +
                                 ", " + std::to_string(end) + "), not the " + std::to_string(sorted.size()) + " marked")
                                    .c_str());
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (uint64_t m : marks) dodb_bit_set(t->columns[0].dirtyPending, m);
        state.ResumeTiming();
        uint64_t first, end, count, token;
        dodb_dirty_scan("dirty_bench", 11, "pos", 3, &first, &end, &count, &token);
        dodb_dirty_clear("dirty_bench", 11, "pos", 3, token);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_DirtyScanMillionRows)->Unit(benchmark::kMicrosecond);

}  // namespace
