// The spatial tree: builds of 1,000,000 boxes on one thread and on four job workers, a
// cull of 1,000,000 boxes against the per-box loop, pairs within 100,000 boxes against a
// sweep along x, and a build plus a box-region query against SQLite's R*Tree on the same
// 100,000 boxes. Every timed path is first checked against its reference: the tree must
// report everything the reference finds (it may add candidates, never drop one).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;

namespace {

struct Boxes {
    std::vector<float> lo[3], hi[3];
    size_t n = 0;
    Boxes(size_t count, uint32_t seed) : n(count) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1000, 1000), e(0, 4);
        for (int k = 0; k < 3; ++k) {
            lo[k].resize(n);
            hi[k].resize(n);
        }
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k][i] = u(rng);
                hi[k][i] = lo[k][i] + e(rng);
            }
    }
    dodb_vec3_arrays A() const { return {lo[0].data(), lo[1].data(), lo[2].data()}; }
    dodb_vec3_arrays B() const { return {hi[0].data(), hi[1].data(), hi[2].data()}; }
    int64_t Build(std::vector<uint8_t>& buf) const {
        dodb_vec3_arrays a = A(), b = B();
        buf.resize(dodb_spatial_bytes_bare(n));
        return dodb_spatial_build(buf.data(), buf.size(), &a, &b, n);
    }
};

const Boxes& Million() {
    static Boxes b(1000000, 1);
    return b;
}
const Boxes& HundredK() {
    static Boxes b(100000, 2);
    return b;
}

void Fail(benchmark::State& state, const char* why) {
    std::fprintf(stderr, "check failed: %s\n", why);
    state.SkipWithError(why);
}

// The region [-200, 300] x [-100, 400] x [-300, 200] as six planes.
const float kRegion[24] = {1, 0, 0, 200, -1, 0, 0, 300, 0, 1, 0, 100, 0, -1, 0, 400, 0, 0, 1, 300, 0, 0, -1, 200};
const float kRegionLo[3] = {-200, -100, -300}, kRegionHi[3] = {300, 400, 200};

bool NaiveVisible(const Boxes& b, size_t i) {
    for (int p = 0; p < 6; ++p) {
        const float* pl = kRegion + 4 * p;
        float x = pl[0] >= 0 ? b.hi[0][i] : b.lo[0][i], y = pl[1] >= 0 ? b.hi[1][i] : b.lo[1][i],
              z = pl[2] >= 0 ? b.hi[2][i] : b.lo[2][i];
        if (std::fmaf(pl[2], z, std::fmaf(pl[1], y, pl[0] * x)) + pl[3] < 0) return false;
    }
    return true;
}

bool CullCovers(const Boxes& b, const std::vector<uint8_t>& buf) {
    std::vector<uint8_t> vis(b.n);
    if (dodb_spatial_cull(vis.data(), buf.data(), kRegion, b.n) != 0) return false;
    for (size_t i = 0; i < b.n; ++i)
        if (NaiveVisible(b, i) && !vis[i]) return false;
    return true;
}

// The scheduler starts once; the hooks are set again on every run of a benchmark, which
// clears them when it ends.
void StartPool() {
    static bool started = [] {
        JobScheduler::Init(4);
        return true;
    }();
    (void)started;
    dodb_set_worker_pool(&DoDBExternalPool::Dispatch, &DoDBExternalPool::WaitAll, nullptr);
}

void BM_BuildOneThread(benchmark::State& state) {
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
    std::vector<uint8_t> buf;
    if (Million().Build(buf) != 0 || !CullCovers(Million(), buf)) return Fail(state, "one-thread build");
    for (auto _ : state) benchmark::DoNotOptimize(Million().Build(buf));
    state.SetItemsProcessed(int64_t(state.iterations() * Million().n));
}
BENCHMARK(BM_BuildOneThread)->Unit(benchmark::kMillisecond);

void BM_BuildFourWorkers(benchmark::State& state) {
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
    std::vector<uint8_t> alone, buf;
    Million().Build(alone);
    StartPool();
    if (Million().Build(buf) != 0 || std::memcmp(alone.data(), buf.data(), 4 * Million().n) != 0)
        return Fail(state, "pooled build differs from the one-thread build");
    for (auto _ : state) benchmark::DoNotOptimize(Million().Build(buf));
    state.SetItemsProcessed(int64_t(state.iterations() * Million().n));
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_BuildFourWorkers)->Unit(benchmark::kMillisecond);

void BM_CullTree(benchmark::State& state) {
    std::vector<uint8_t> buf;
    Million().Build(buf);
    if (!CullCovers(Million(), buf)) return Fail(state, "cull misses a box");
    std::vector<uint8_t> vis(Million().n);
    for (auto _ : state) benchmark::DoNotOptimize(dodb_spatial_cull(vis.data(), buf.data(), kRegion, Million().n));
}
BENCHMARK(BM_CullTree)->Unit(benchmark::kMicrosecond);

void BM_CullNaive(benchmark::State& state) {
    std::vector<uint8_t> vis(Million().n);
    for (auto _ : state) {
        for (size_t i = 0; i < Million().n; ++i) vis[i] = NaiveVisible(Million(), i);
        benchmark::DoNotOptimize(vis.data());
    }
}
BENCHMARK(BM_CullNaive)->Unit(benchmark::kMicrosecond);

std::vector<uint64_t> Sweep(const Boxes& b) {
    std::vector<uint32_t> order(b.n);
    for (uint32_t i = 0; i < b.n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return b.lo[0][x] < b.lo[0][y]; });
    std::vector<uint64_t> out;
    for (size_t i = 0; i < b.n; ++i) {
        uint32_t p = order[i];
        for (size_t j = i + 1; j < b.n && b.lo[0][order[j]] <= b.hi[0][p]; ++j) {
            uint32_t q = order[j];
            if (b.lo[1][p] <= b.hi[1][q] && b.hi[1][p] >= b.lo[1][q] && b.lo[2][p] <= b.hi[2][q] &&
                b.hi[2][p] >= b.lo[2][q])
                out.push_back((uint64_t(std::min(p, q)) << 32) | std::max(p, q));
        }
    }
    return out;
}

void BM_PairsTree(benchmark::State& state) {
    std::vector<uint8_t> buf;
    HundredK().Build(buf);
    std::vector<dodb_spatial_pair> pairs(1 << 20);
    uint32_t count = 0;
    dodb_spatial_pairs_within(buf.data(), HundredK().n, pairs.data(), uint32_t(pairs.size()), &count);
    if (count > pairs.size()) return Fail(state, "pair array too small");
    std::vector<uint64_t> got;
    for (uint32_t i = 0; i < count; ++i)
        got.push_back((uint64_t(std::min(pairs[i].first, pairs[i].second)) << 32) |
                      std::max(pairs[i].first, pairs[i].second));
    std::sort(got.begin(), got.end());
    for (uint64_t k : Sweep(HundredK()))
        if (!std::binary_search(got.begin(), got.end(), k)) return Fail(state, "pairs miss an overlap");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            dodb_spatial_pairs_within(buf.data(), HundredK().n, pairs.data(), uint32_t(pairs.size()), &count));
    state.counters["pairs"] = count;
}
BENCHMARK(BM_PairsTree)->Unit(benchmark::kMillisecond);

void BM_PairsSweep(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Sweep(HundredK()).size());
}
BENCHMARK(BM_PairsSweep)->Unit(benchmark::kMillisecond);

// Candidates of both forms on sparse worlds of 100,000 boxes in 1000^3: extents 0-4, and
// the same with 3 % of the boxes up to 150 wide. Arg 0: the world; arg 1: 0 bare form,
// 1 slotted form as built, 2 slotted form after ten rounds of 10 % teleports (updated in
// place), 3 a plain sort-and-sweep. Every form must find every pair the sweep finds.
struct World {
    std::vector<float> lo[3], hi[3];
    size_t n = 100000;
    std::mt19937 rng;
    float wide;
    explicit World(float wideShare) : rng(11), wide(wideShare) {
        for (int k = 0; k < 3; ++k) {
            lo[k].resize(n);
            hi[k].resize(n);
        }
        for (size_t i = 0; i < n; ++i) Put(i);
    }
    void Put(size_t i) {
        std::uniform_real_distribution<float> at(0, 1000), small(0, 4), big(0, 150), share(0, 1);
        const bool isWide = share(rng) < wide;
        for (int k = 0; k < 3; ++k) {
            lo[k][i] = at(rng);
            hi[k][i] = lo[k][i] + (isWide ? big(rng) : small(rng));
        }
    }
    Boxes AsBoxes() const {
        Boxes b(0, 0);
        b.n = n;
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = lo[k];
            b.hi[k] = hi[k];
        }
        return b;
    }
};

void BM_PairsCandidates(benchmark::State& state) {
    World w(state.range(0) ? 0.03f : 0.0f);
    const int form = int(state.range(1));
    std::vector<uint8_t> buf;
    auto arrays = [&](dodb_vec3_arrays* a, dodb_vec3_arrays* b) {
        *a = {w.lo[0].data(), w.lo[1].data(), w.lo[2].data()};
        *b = {w.hi[0].data(), w.hi[1].data(), w.hi[2].data()};
    };
    dodb_vec3_arrays a, b;
    arrays(&a, &b);
    if (form == 0) {
        buf.resize(dodb_spatial_bytes_bare(w.n));
        dodb_spatial_build(buf.data(), buf.size(), &a, &b, w.n);
    } else if (form <= 2) {
        buf.resize(dodb_spatial_bytes(w.n + 1024));
        dodb_spatial_index_build(buf.data(), buf.size(), &a, &b, w.n, w.n + 1024);
        for (int round = 0; form == 2 && round < 10; ++round) {
            std::vector<uint32_t> moved;
            for (size_t k = 0; k < w.n / 10; ++k) {
                const uint32_t i = uint32_t(w.rng() % w.n);
                w.Put(i);
                moved.push_back(i);
            }
            const dodb_spatial_source src{{w.lo[0].data(), w.lo[1].data(), w.lo[2].data()},
                                          {w.hi[0].data(), w.hi[1].data(), w.hi[2].data()}, 0};
            if (dodb_spatial_index_update(&src, buf.data(), w.n, moved.data(), moved.size()) != 0)
                return Fail(state, "an update failed");
        }
    }
    const Boxes boxes = w.AsBoxes();
    const std::vector<uint64_t> truth = Sweep(boxes);
    uint32_t count = 0;
    if (form == 3) {
        for (auto _ : state) benchmark::DoNotOptimize(Sweep(boxes).size());
        count = uint32_t(truth.size());
    } else {
        std::vector<dodb_spatial_pair> none(1);
        dodb_spatial_pairs_within(buf.data(), w.n, none.data(), 0, &count);
        std::vector<dodb_spatial_pair> pairs(size_t(count) + 1);
        dodb_spatial_pairs_within(buf.data(), w.n, pairs.data(), uint32_t(pairs.size()), &count);
        std::vector<uint64_t> got;
        for (uint32_t i = 0; i < count; ++i)
            got.push_back((uint64_t(std::min(pairs[i].first, pairs[i].second)) << 32) |
                          std::max(pairs[i].first, pairs[i].second));
        std::sort(got.begin(), got.end());
        for (uint64_t k : truth)
            if (!std::binary_search(got.begin(), got.end(), k)) return Fail(state, "pairs miss an overlap");
        for (auto _ : state)
            benchmark::DoNotOptimize(dodb_spatial_pairs_within(buf.data(), w.n, none.data(), 0, &count));
    }
    state.counters["candidates"] = double(count);
    state.counters["true_pairs"] = double(truth.size());
    static const char* kForms[] = {"bare", "slotted", "slotted after 10 rounds of teleports", "sort and sweep"};
    state.SetLabel(std::string(state.range(0) ? "3% wide, " : "extents 0-4, ") + kForms[form]);
}
BENCHMARK(BM_PairsCandidates)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

sqlite3* RTree(const Boxes& b) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE rt USING rtree(id, x0, x1, y0, y1, z0, z1)", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rt VALUES (?,?,?,?,?,?,?)", -1, &st, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < b.n; ++i) {
        sqlite3_bind_int64(st, 1, int64_t(i));
        for (int k = 0; k < 3; ++k) {
            sqlite3_bind_double(st, 2 + 2 * k, b.lo[k][i]);
            sqlite3_bind_double(st, 3 + 2 * k, b.hi[k][i]);
        }
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
    return db;
}

std::vector<int64_t> RegionIds(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM rt WHERE x0 <= ?2 AND x1 >= ?1 AND y0 <= ?4 AND y1 >= ?3 AND z0 <= ?6 AND z1 >= ?5",
                       -1, &st, nullptr);
    for (int k = 0; k < 3; ++k) {
        sqlite3_bind_double(st, 1 + 2 * k, kRegionLo[k]);
        sqlite3_bind_double(st, 2 + 2 * k, kRegionHi[k]);
    }
    std::vector<int64_t> ids;
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return ids;
}

bool MatchesPeer(sqlite3* db, const std::vector<uint8_t>& buf) {
    std::vector<uint8_t> vis(HundredK().n);
    dodb_spatial_cull(vis.data(), buf.data(), kRegion, HundredK().n);
    std::vector<int64_t> ids = RegionIds(db);
    if (ids.empty()) return false;
    for (int64_t id : ids)
        if (!vis[size_t(id)]) return false;
    return CullCovers(HundredK(), buf);
}

void BM_RegionBuildTree(benchmark::State& state) {
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
    std::vector<uint8_t> buf;
    HundredK().Build(buf);
    sqlite3* db = RTree(HundredK());
    if (!db) return Fail(state, "SQLite has no R*Tree module");
    const bool same = MatchesPeer(db, buf);
    sqlite3_close(db);
    if (!same) return Fail(state, "tree misses a box the R*Tree finds");
    for (auto _ : state) benchmark::DoNotOptimize(HundredK().Build(buf));
}
BENCHMARK(BM_RegionBuildTree)->Unit(benchmark::kMillisecond);

void BM_RegionBuildRTree(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = RTree(HundredK());
        if (!db) return Fail(state, "SQLite has no R*Tree module");
        sqlite3_close(db);
    }
}
BENCHMARK(BM_RegionBuildRTree)->Unit(benchmark::kMillisecond);

void BM_RegionQueryTree(benchmark::State& state) {
    std::vector<uint8_t> buf;
    HundredK().Build(buf);
    sqlite3* db = RTree(HundredK());
    if (!db) return Fail(state, "SQLite has no R*Tree module");
    const bool same = MatchesPeer(db, buf);
    sqlite3_close(db);
    if (!same) return Fail(state, "tree misses a box the R*Tree finds");
    std::vector<uint8_t> vis(HundredK().n);
    for (auto _ : state) benchmark::DoNotOptimize(dodb_spatial_cull(vis.data(), buf.data(), kRegion, HundredK().n));
}
BENCHMARK(BM_RegionQueryTree)->Unit(benchmark::kMicrosecond);

void BM_RegionQueryRTree(benchmark::State& state) {
    sqlite3* db = RTree(HundredK());
    if (!db) return Fail(state, "SQLite has no R*Tree module");
    for (auto _ : state) benchmark::DoNotOptimize(RegionIds(db).size());
    sqlite3_close(db);
}
BENCHMARK(BM_RegionQueryRTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
