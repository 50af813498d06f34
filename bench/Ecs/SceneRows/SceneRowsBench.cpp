// The per-frame spatial-index check when nothing changed: 64 tables with the bounding
// columns and 1,000,000 rows, against the 16.7 ms frame budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/SceneTables.h"

using namespace Oskeldar::Quorvane;

namespace {

int32_t Run(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

constexpr uint32_t kTables = 64;
constexpr uint64_t kRows = 1000000;

// Builds the world once; false (with the reason printed) when it could not be built.
bool World(EngineManifest& manifest) {
    if (!Ecs::DoDB::EnsureRuntime()) {
        std::fprintf(stderr, "DoDB did not start\n");
        return false;
    }
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &Run});
    std::string text = "archetypes:\n";
    for (uint32_t t = 0; t < kTables; ++t) {
        text += "  Box" + std::to_string(t) + ":\n    columns:\n      entity_id: UINT64\n";
        for (const char* c : {"bsx", "bsy", "bsz"}) text += std::string("      ") + c + ": FLOAT32\n";
        for (const char* c : {"bex", "bey", "bez"}) text += std::string("      ") + c + ": FLOAT16\n";
    }
    std::vector<std::string> diagnostics;
    manifest = EngineManifest::BuildDocument(EngineManifest::ParseText(text, diagnostics), diagnostics);
    if (!diagnostics.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) {
        std::fprintf(stderr, "the bench tables could not be made\n");
        return false;
    }
    for (uint32_t t = 0; t < kTables; ++t) {
        const std::string name = "Box" + std::to_string(t);
        const uint64_t rows = kRows / kTables + (t < kRows % kTables ? 1 : 0);
        if (dodb_table_grow(name.c_str(), name.size(), rows) < 0 ||
            dodb_table_commit_rows(name.c_str(), name.size(), rows) < 0) {
            std::fprintf(stderr, "no rows for %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

void BM_FrameCheckNothingChanged(benchmark::State& state) {
    static EngineManifest manifest;
    static const bool built = World(manifest);
    if (!built) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    // The first check rebuilds every index, the second finds nothing to do.
    SpatialIndexCache cache;
    const SpatialIndexCounts first = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache);
    const SpatialIndexCounts second = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache);
    if (first.created != kTables || cache.rowSum != kRows || second.created + second.alreadyPresent != 0) {
        state.SkipWithError("the frame check did not rebuild once and then rest");
        return;
    }
    for (auto _ : state) {
        const SpatialIndexCounts c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache);
        benchmark::DoNotOptimize(c);
    }
    state.counters["frame_budget_ratio"] = benchmark::Counter(
        double(state.iterations()) * 16.7e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameCheckNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
