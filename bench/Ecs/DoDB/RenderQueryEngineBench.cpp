// One render query over 1,000,000 rows in 16 tables (bound spheres refined by boxes, a
// distance window, about 200 keys grouped), on one thread and with four tasks on job
// workers, against the loop a user would otherwise write: the same per-row tests, then
// std::stable_sort by key and a pass over runs of equal keys. Every variant's results and
// groups are compared with the loop's before anything is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"
#include "Ecs/DoDB/Engine/RenderQueryEngine.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr int kTables = 16;
constexpr uint64_t kRowsPerTable = 62500;
constexpr uint64_t kRows = kTables * kRowsPerTable;

struct Columns {
    float *x, *y, *z, *dist;
    uint16_t *r, *ex, *ey, *ez, *lo, *hi;
    int32_t *k, *val;
};

float Half(uint16_t h) { return dodb_half_to_float(h); }

struct Scene {
    float planes[24];
    std::vector<Columns> tables;
    dodb_render_query* query = nullptr;

    Scene() {
        if (!Ecs::DoDB::EnsureRuntime()) {
            std::fprintf(stderr, "DoDB did not start\n");
            std::exit(1);
        }
        std::mt19937 g(4);
        std::uniform_real_distribution<float> u(-200, 200);
        const char* names[] = {"val", "k", "bsx", "bsy", "bsz", "dist_sq", "bsr", "bex", "bey", "bez", "lod_min", "lod_max"};
        const uint32_t kinds[] = {DODB_INT, DODB_INT, DODB_FLOAT, DODB_FLOAT, DODB_FLOAT, DODB_FLOAT,
                                  DODB_FLOAT16, DODB_FLOAT16, DODB_FLOAT16, DODB_FLOAT16, DODB_FLOAT16, DODB_FLOAT16};
        query = dodb_render_query_create();
        for (int t = 0; t < kTables; ++t) {
            const std::string name = "bench_rq" + std::to_string(t);
            dodb_table_drop_if_exists(name.data(), name.size());
            std::vector<dodb_schema_column> spec;
            for (int c = 0; c < 12; ++c) spec.push_back({names[c], uint32_t(std::strlen(names[c])), kinds[c], 0, 0});
            dodb_table* rec = nullptr;
            if (dodb_create_table_expanded(name.data(), uint32_t(name.size()), spec.data(), 12, &rec) != 0 ||
                dodb_table_grow(name.data(), name.size(), kRowsPerTable) < 0 ||
                dodb_table_commit_rows(name.data(), name.size(), kRowsPerTable) < 0) {
                std::fprintf(stderr, "could not make %s\n", name.c_str());
                std::exit(1);
            }
            auto col = [&](const char* c) {
                void* data = nullptr;
                dodb_rows_epoch re{};
                dodb_column_get(name.data(), name.size(), c, std::strlen(c), &data, &re);
                return data;
            };
            Columns cs{(float*)col("bsx"),     (float*)col("bsy"),     (float*)col("bsz"),     (float*)col("dist_sq"),
                       (uint16_t*)col("bsr"),  (uint16_t*)col("bex"),  (uint16_t*)col("bey"),  (uint16_t*)col("bez"),
                       (uint16_t*)col("lod_min"), (uint16_t*)col("lod_max"), (int32_t*)col("k"), (int32_t*)col("val")};
            for (uint64_t i = 0; i < kRowsPerTable; ++i) {
                cs.x[i] = u(g), cs.y[i] = u(g), cs.z[i] = u(g);
                cs.dist[i] = cs.x[i] * cs.x[i] + cs.y[i] * cs.y[i] + cs.z[i] * cs.z[i];
                cs.r[i] = 0x4200, cs.ex[i] = cs.ey[i] = cs.ez[i] = 0x4000;  // 3 and 2
                cs.lo[i] = 0, cs.hi[i] = uint16_t(0x5a40 - (g() % 2) * 0x0400);  // 200 or 136
                cs.k[i] = int32_t(g() % 200);
                cs.val[i] = int32_t(i) ^ (t << 24);
            }
            tables.push_back(cs);
            dodb_render_query_from(query, name.data(), name.size());
        }
        const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0.2f, 0, 1}, {0, 0.2f, -1}};
        for (int k = 0; k < 6; ++k) {
            const float len = std::sqrt(n[k][0] * n[k][0] + n[k][1] * n[k][1] + n[k][2] * n[k][2]);
            for (int j = 0; j < 3; ++j) planes[4 * k + j] = n[k][j] / len;
            planes[4 * k + 3] = 100 / len;
        }
        dodb_render_query_select(query, "val", 3);
        dodb_render_query_select(query, "k", 1);
        dodb_render_query_order_by(query, "k", 1, 0);
        dodb_render_query_cull_by_bounds(query);
        dodb_render_query_set_key_count(query, 200);
        if (dodb_render_query_build(query) != 0) {
            std::fprintf(stderr, "the query did not build\n");
            std::exit(1);
        }
    }
};

Scene& TheScene() {
    static Scene s;
    return s;
}

float Dist(const float* p, float x, float y, float z) { return std::fma(p[2], z, std::fma(p[1], y, p[0] * x)) + p[3]; }

struct Out {
    std::vector<int32_t> val, key;
    std::vector<dodb_rq_group> groups;
    uint32_t count = 0, groupCount = 0;
};

// The loop a user writes: test every row, sort the survivors, find the runs.
struct Cand {
    int64_t key;
    uint32_t table, row;
};
void Naive(const Scene& s, std::vector<Cand>& cands, Out& o) {
    cands.clear();
    for (uint32_t t = 0; t < kTables; ++t) {
        const Columns& c = s.tables[t];
        for (uint32_t i = 0; i < kRowsPerTable; ++i) {
            const float rad = Half(c.r[i]);
            bool out = false, straddle = false;
            float d[6];
            for (int k = 0; k < 6 && !out; ++k) {
                d[k] = Dist(s.planes + 4 * k, c.x[i], c.y[i], c.z[i]);
                out = d[k] < -rad;
                straddle |= d[k] < rad;
            }
            if (out) continue;
            if (straddle) {
                for (int k = 0; k < 6 && !out; ++k) {
                    const float* p = s.planes + 4 * k;
                    const float proj = std::fma(std::fabs(p[2]), Half(c.ez[i]),
                                                std::fma(std::fabs(p[1]), Half(c.ey[i]), std::fabs(p[0]) * Half(c.ex[i])));
                    out = d[k] + proj < 0;
                }
                if (out) continue;
            }
            const float lo = Half(c.lo[i]), hi = Half(c.hi[i]);
            if (c.dist[i] < lo * lo || hi * hi < c.dist[i]) continue;
            cands.push_back(Cand{c.k[i], t, i});
        }
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.key < b.key; });
    o.count = uint32_t(cands.size());
    o.groupCount = 0;
    for (uint32_t i = 0; i < cands.size();) {
        uint32_t j = i + 1;
        while (j < cands.size() && cands[j].key == cands[i].key) ++j;
        o.groups[o.groupCount++] = dodb_rq_group{uint64_t(cands[i].key), i, j - i};
        i = j;
    }
    for (uint32_t i = 0; i < o.count; ++i) {
        o.val[i] = s.tables[cands[i].table].val[cands[i].row];
        o.key[i] = int32_t(cands[i].key);
    }
}

int64_t Engine(Scene& s, Out& o, uint32_t tasks) {
    void* outs[2] = {o.val.data(), o.key.data()};
    return dodb_render_query_run_lod_ex(s.query, s.planes, outs, uint32_t(kRows), &o.count, o.groups.data(),
                                        uint32_t(o.groups.size()), &o.groupCount, tasks);
}

Out Fresh() {
    Out o;
    o.val.resize(kRows);
    o.key.resize(kRows);
    o.groups.resize(kRows);
    return o;
}

bool Same(const Out& a, const Out& b) {
    if (a.count != b.count || a.groupCount != b.groupCount) return false;
    if (std::memcmp(a.val.data(), b.val.data(), a.count * 4) || std::memcmp(a.key.data(), b.key.data(), a.count * 4))
        return false;
    for (uint32_t i = 0; i < a.groupCount; ++i)
        if (a.groups[i].key != b.groups[i].key || a.groups[i].first != b.groups[i].first ||
            a.groups[i].count != b.groups[i].count)
            return false;
    return true;
}

void Check(benchmark::State& state, uint32_t tasks) {
    Scene& s = TheScene();
    Out want = Fresh(), got = Fresh();
    std::vector<Cand> cands;
    Naive(s, cands, want);
    if (Engine(s, got, tasks) != 0 || !Same(got, want)) state.SkipWithError("the query's results differ from the loop's");
    if (tasks > 1 && dodb_render_query_parallel_runs(s.query) == 0) state.SkipWithError("the run did not split");
}

void BM_RenderQueryOneThread(benchmark::State& state) {
    Check(state, 1);
    Scene& s = TheScene();
    Out o = Fresh();
    for (auto _ : state) benchmark::DoNotOptimize(Engine(s, o, 1));
    state.counters["visible"] = o.count;
    state.counters["groups"] = o.groupCount;
}

void BM_RenderQueryFourTasks(benchmark::State& state) {
    JobScheduler::Init(4);
    DoDBExternalPool::Register();
    Check(state, 4);
    Scene& s = TheScene();
    Out o = Fresh();
    for (auto _ : state) benchmark::DoNotOptimize(Engine(s, o, 4));
    state.counters["visible"] = o.count;
    DoDBExternalPool::Unregister();
    JobScheduler::Shutdown();
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
}

void BM_NaiveLoopAndStableSort(benchmark::State& state) {
    Scene& s = TheScene();
    Out o = Fresh();
    std::vector<Cand> cands;
    cands.reserve(kRows);
    for (auto _ : state) {
        Naive(s, cands, o);
        benchmark::DoNotOptimize(o.count);
    }
    state.counters["visible"] = o.count;
}

BENCHMARK(BM_RenderQueryOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderQueryFourTasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaiveLoopAndStableSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
