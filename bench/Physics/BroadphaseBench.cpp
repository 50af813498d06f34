// One broadphase substep over N awake bodies and 8,192 static bodies in 64 cells: the
// single-tree query with a refitted tree and the packed test against a rebuild every
// substep, the chunked query and the lane test, on 0 and on 4 workers. Before
// timing, every run's pairs are checked against an independent exact reference (a sweep
// over x of all gathered bounds, at least one body awake); nothing is timed when they differ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Broadphase2D.h"
#include "Physics/Gather2D.h"
#include "Physics/PhysicsWorld2D.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint32_t kStatic = 8192;
constexpr float kArea = 256.0f;  // 8 x 8 cells of 32 units

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

template <typename T>
T* Col(const std::string& table, const char* column) {
    void* data = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get(table.data(), table.size(), column, std::strlen(column), &data, &re) < 0 || !data)
        Fail("a column is missing");
    return static_cast<T*>(data);
}

void Table(const std::string& name, const char* columns, uint32_t rows, uint32_t seed, uint64_t base) {
    const std::string sql = "CREATE TABLE " + name + " (" + columns + ")";
    if (dodb_exec_table_statement(sql.data(), sql.size(), rows) != 0) Fail("CREATE TABLE failed");
    if (dodb_table_grow(name.data(), name.size(), rows) < 0 ||
        dodb_table_commit_rows(name.data(), name.size(), rows) < 0)
        Fail("rows refused");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(0.0f, kArea), half(0.1f, 0.4f);
    uint64_t* ids = Col<uint64_t>(name, "entity_id");
    float *x = Col<float>(name, "pos_0"), *y = Col<float>(name, "pos_1");
    float *d0 = Col<float>(name, "col_dim_0"), *d1 = Col<float>(name, "col_dim_1");
    for (uint32_t r = 0; r < rows; ++r) {
        ids[r] = base + r;
        x[r] = at(rng), y[r] = at(rng);
        d0[r] = half(rng), d1[r] = half(rng);
    }
}

// The gathered scene of n awake bodies, made once per n.
Gather2D& Scene(uint32_t n) {
    static std::map<uint32_t, Gather2D> scenes;
    static bool started = false;
    if (!started) {
        started = true;
        if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
        Table("Walls", "entity_id UINT64, pos VEC2, col_type UINT8, col_dim VEC2", kStatic, 7, 1u << 30);
    }
    auto found = scenes.find(n);
    if (found != scenes.end()) return found->second;
    for (auto& [m, g] : scenes) {  // one body table at a time in the store
        const std::string old = "Bodies" + std::to_string(m);
        dodb_table_drop(old.data(), old.size());
    }
    scenes.clear();
    const std::string name = "Bodies" + std::to_string(n);
    Table(name, "entity_id UINT64, pos VEC2, vel VEC2, rot UINT16, col_type UINT8, col_dim VEC2, inv_mass FLOAT32", n,
          n, 1);
    float* m = Col<float>(name, "inv_mass");
    for (uint32_t r = 0; r < n; ++r) m[r] = 1.0f;
    Gather2D& g = scenes[n];
    PhysicsWorldCeilings2D c;
    c.awakeBodies = n;
    c.sleepingBodies = 16;
    c.staticBodies = kStatic;
    c.staticCells = 256;
    if (!g.Reserve(c)) Fail("gather reserve failed");
    g.BuildUntracked();
    if (g.awakeTier.count != n || g.staticTier.count != kStatic) Fail("not every body gathered");
    return g;
}

std::vector<BroadphasePair2D> Reference(const Gather2D& g) {
    const BodyScratch2D& b = g.scratch;
    std::vector<uint32_t> slots;
    const uint32_t awakeEnd = g.awakeTier.first + g.awakeTier.count;
    for (uint32_t i = g.awakeTier.first; i < awakeEnd; ++i) slots.push_back(i);
    for (const GatherRange2D& r : g.staticRanges)
        for (uint32_t i = r.first; i < r.first + r.count; ++i) slots.push_back(i);
    std::sort(slots.begin(), slots.end(), [&](uint32_t p, uint32_t q) { return b.aabbMinX[p] < b.aabbMinX[q]; });
    std::vector<BroadphasePair2D> out;
    for (size_t i = 0; i < slots.size(); ++i)
        for (size_t j = i + 1; j < slots.size() && b.aabbMinX[slots[j]] <= b.aabbMaxX[slots[i]]; ++j) {
            const uint32_t x = slots[i], y = slots[j];
            const bool awake = x < awakeEnd || y < awakeEnd;
            if (awake && b.aabbMinY[x] <= b.aabbMaxY[y] && b.aabbMinY[y] <= b.aabbMaxY[x])
                out.push_back({std::min(x, y), std::max(x, y)});
        }
    std::sort(out.begin(), out.end(), ComparePairs2D);
    return out;
}

// variant 0: single tree, refit, packed; 1: rebuild every substep; 2: chunked; 3: lane test.
void BM_BroadphaseRun(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0)), variant = uint32_t(state.range(1));
    const uint32_t workers = uint32_t(state.range(2));
    Gather2D& g = Scene(n);
    static std::map<uint32_t, std::vector<BroadphasePair2D>> references;
    if (!references.count(n)) references[n] = Reference(g);
    if (workers) JobScheduler::Init(workers);
    BroadphaseTuning2D::RefitDriftLimit() = variant == 1 ? 0.0f : 1.0f;
    BroadphaseTuning2D::ChunkedAwakeQueryEnabled() = variant == 2;
    BroadphaseTuning2D::PackedBoundsFilterEnabled() = variant != 3;
    PhysicsWorldCeilings2D c;
    c.awakeBodies = n;
    c.sleepingBodies = 16;
    c.staticBodies = kStatic;
    c.staticCells = 256;
    Broadphase2D bp;
    // Room for the trees' leaf-level candidates in every chunk slice.
    if (!bp.Reserve(64 * n, c, 4096)) Fail("broadphase reserve failed");
    bp.Run(g);  // grows once if it must
    const BroadphaseStats2D st = *bp.Run(g);
    if (bp.pairs != references[n]) state.SkipWithError("the pairs differ from the reference");
    if (variant == 2 && !st.chunkedAwakeQueryUsed) state.SkipWithError("the chunked query fell back");
    if (st.overflowed) state.SkipWithError("the broadphase clamped");
    if (!state.error_occurred())
        for (auto _ : state) benchmark::DoNotOptimize(bp.Run(g));
    state.counters["pairs"] = double(bp.pairs.size());
    state.counters["candidates"] = double(st.candidatesTested);
    if (workers) JobScheduler::Shutdown();
    BroadphaseTuning2D::RefitDriftLimit() = 1.0f;
    BroadphaseTuning2D::ChunkedAwakeQueryEnabled() = true;
    BroadphaseTuning2D::PackedBoundsFilterEnabled() = true;
}
BENCHMARK(BM_BroadphaseRun)
    ->ArgNames({"awake", "variant", "workers"})
    ->ArgsProduct({{4096, 16384, 65536}, {0, 1, 2, 3}, {0, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
