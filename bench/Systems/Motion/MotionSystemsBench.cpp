// MoveByVelocitySystem over a real 1,000,000-row table, on the kernel path (DIRTY
// positions, fused multiply-add) and the streaming path (plain positions, multiply then add),
// each against a plain loop of the same arithmetic; FillBlockBoundsStore over 1,000,000 rows
// against a plain min/max loop. Every timed path is first compared with its plain peer; one
// that differs times nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Host/FrameClock.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/Motion/MotionSystems.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint64_t kRows = 1000000;
constexpr float kDt = 1.0f / 60.0f;

// Makes a table with three pos and three vel lanes, filled from a fixed seed so that runs start
// from the same rows. The DIRTY flag on pos is the one difference in layout between the two
// tables, and it selects the path under test. A failed step returns nullptr.
dodb_table* MakeMovers(const std::string& name, bool dirty) {
    const uint32_t flags = dirty ? uint32_t(DODB_COL_DIRTY) : 0u;
    const dodb_schema_column spec[] = {{"pos", 3, DODB_FLOAT, flags, 3}, {"vel", 3, DODB_FLOAT, 0, 3}};
    dodb_table* t = nullptr;
    if (dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), spec, 2, &t) != 0) return nullptr;
    if (dodb_table_grow(name.c_str(), name.size(), kRows) < 0) return nullptr;
    if (dodb_table_commit_rows(name.c_str(), name.size(), kRows) < 0) return nullptr;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    // Each column is written as float, which holds because both spec entries are DODB_FLOAT. A
    // column of another type would need its own fill.
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        auto* f = reinterpret_cast<float*>(t->columns[c].data);
        for (uint64_t i = 0; i < kRows; ++i) f[i] = u(rng);
    }
    return t;
}

// Finds a column by its expanded name: the vec3 pos is stored as pos_0, pos_1 and pos_2. Returns
// nullptr when no column has the name.
float* Lane(dodb_table* t, const char* name) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (std::strcmp(t->columns[c].name, name) == 0) return reinterpret_cast<float*>(t->columns[c].data);
    return nullptr;
}

// The fused form rounds once per row, the other rounds the product and then the sum, so their last
// bits can differ. The flag must therefore match the table: true for DIRTY positions, false for
// plain ones.
void PlainMove(float* const p[3], const float* const v[3], bool fused) {
    for (int l = 0; l < 3; ++l)
        for (uint64_t i = 0; i < kRows; ++i) p[l][i] = fused ? std::fma(v[l][i], kDt, p[l][i]) : p[l][i] + v[l][i] * kDt;
}

// The body runs once per process, however often it is called. Tick() takes no time step, so the
// clock is advanced here by kDt, the same step PlainMove multiplies by.
void SetUpStore() {
    static bool done = false;
    if (done) return;
    done = true;
    dodb_store_arenas_ensure();
    FrameClock clock;
    clock.Init();
    clock.TickFixed(kDt);
}

// One system tick and one plain step on a copy must agree bit for bit.
bool SystemMatchesPlain(dodb_table* t, bool fused) {
    float* p[3] = {Lane(t, "pos_0"), Lane(t, "pos_1"), Lane(t, "pos_2")};
    const float* v[3] = {Lane(t, "vel_0"), Lane(t, "vel_1"), Lane(t, "vel_2")};
    std::vector<float> copy[3];
    float* q[3];
    // The copy has to be taken before the tick, because the system moves the table's rows in
    // place.
    for (int l = 0; l < 3; ++l) copy[l].assign(p[l], p[l] + kRows), q[l] = copy[l].data();
    PlainMove(q, v, fused);
    Systems::MoveByVelocitySystem().Tick();
    // Comparing bytes makes 0.0 and -0.0 count as different, which == would not. The table is left
    // one step further on.
    for (int l = 0; l < 3; ++l)
        if (std::memcmp(p[l], q[l], kRows * 4) != 0) return false;
    return true;
}

void BM_MoveSystem(benchmark::State& state) {
    SetUpStore();
    const bool dirty = state.range(0) == 1;
    const std::string name = dirty ? "BenchKernel" : "BenchStream";
    // The library may call this function several times while it settles on an iteration count. The
    // table stays in the store, so later calls find it, and the check runs again before each timed
    // loop.
    dodb_table* t = dodb_find_table(name.c_str(), name.size());
    if (!t) t = MakeMovers(name, dirty);
    if (!t || !SystemMatchesPlain(t, dirty)) {
        state.SkipWithError("the system differs from the plain loop");
        return;
    }
    Systems::MoveByVelocitySystem system;
    for (auto _ : state) {
        system.Tick();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_MoveSystem)->Arg(1)->ArgName("kernel")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveSystem)->Arg(0)->ArgName("stream")->Unit(benchmark::kMicrosecond);

void BM_PlainMove(benchmark::State& state) {
    std::vector<float> data[6];
    for (auto& d : data) d.assign(kRows, 1.5f);
    float* p[3] = {data[0].data(), data[1].data(), data[2].data()};
    const float* v[3] = {data[3].data(), data[4].data(), data[5].data()};
    for (auto _ : state) {
        PlainMove(p, v, state.range(0) == 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_PlainMove)->Arg(1)->ArgName("fused")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainMove)->Arg(0)->ArgName("mul_add")->Unit(benchmark::kMicrosecond);

struct BoundsRows {
    std::vector<float> p[3];
    std::vector<uint16_t> r;
    BoundsRows() {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
        for (auto& lane : p) {
            lane.resize(kRows);
            for (auto& x : lane) x = u(rng);
        }
        r.assign(kRows, 0x3E00);  // 1.5
    }
};

BoundsRows& Bounds() {
    static BoundsRows rows;
    return rows;
}

// Gives six floats per block of 4096 rows, the low corner and then the high corner, in the layout
// of store.blocks. 1,000,000 rows make 245 blocks, the last with 576 rows, so 1470 floats.
std::vector<float> PlainBlocks(const BoundsRows& rows) {
    std::vector<float> out;
    for (uint64_t first = 0; first < kRows; first += 4096) {
        const uint64_t end = std::min(kRows, first + 4096);
        uint16_t rmax = 0;
        // The halves are compared as raw integers. That matches their numeric order as long as
        // none is negative; a set sign bit would beat every positive value.
        for (uint64_t i = first; i < end; ++i) rmax = std::max(rmax, rows.r[i]);
        // With 0x3E00 in each row, pad is 1.5 * 2 + 4 = 7, so a box reaches 7 beyond its outermost
        // positions on each side.
        const float pad = dodb_half_to_float(rmax) * 2.0f + 4.0f;
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = *std::min_element(rows.p[a].begin() + int64_t(first), rows.p[a].begin() + int64_t(end)) - pad;
            hi[a] = *std::max_element(rows.p[a].begin() + int64_t(first), rows.p[a].begin() + int64_t(end)) + pad;
        }
        out.insert(out.end(), lo, lo + 3);
        out.insert(out.end(), hi, hi + 3);
    }
    return out;
}

void BM_FillBlockBounds(benchmark::State& state) {
    const BoundsRows& rows = Bounds();
    Ecs::DoDB::BlockBoundsStore store;
    Ecs::DoDB::FillBlockBoundsStore(rows.p[0].data(), rows.p[1].data(), rows.p[2].data(), rows.r.data(), kRows, "B",
                                    store);
    // Compares the lengths and then each float, so a missing last block fails as well as a wrong
    // bound.
    if (store.blocks != PlainBlocks(rows)) {
        state.SkipWithError("the fill differs from the plain loop");
        return;
    }
    for (auto _ : state) {
        Ecs::DoDB::FillBlockBoundsStore(rows.p[0].data(), rows.p[1].data(), rows.p[2].data(), rows.r.data(), kRows,
                                        "B", store);
        benchmark::DoNotOptimize(store.coherence);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_FillBlockBounds)->Unit(benchmark::kMicrosecond);

void BM_PlainBlockBounds(benchmark::State& state) {
    const BoundsRows& rows = Bounds();
    for (auto _ : state) {
        std::vector<float> b = PlainBlocks(rows);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_PlainBlockBounds)->Unit(benchmark::kMicrosecond);

}  // namespace
