#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Support/AllocationCounter.h"
#include "Ui/LayoutSolver/LayoutSolver.h"
#include "Ui/LayoutTables/LayoutTables.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// A random canvas of anchored, stacked and gridded nodes, as plain arrays.
struct Arrays {
    std::vector<uint32_t> parent, fpad;
    std::vector<uint16_t> anx0, any0, anx1, any1, grow, minw, maxw, minh, maxh, gapx, gapy;
    std::vector<float> pos0, pos1;
    std::vector<int16_t> sdx, sdy, z, fcols, fcw, fch;
    std::vector<uint8_t> units, pvx, pvy, szm, fmode, fmain, fcross;

    explicit Arrays(uint32_t n) {
        std::mt19937 rng(n);
        auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
        for (uint32_t i = 0; i < n; ++i) {
            parent.push_back(i == 0 ? 0xFFFFFFFFu : (u(4) == 0 ? i - 1 : u(i)));
            anx0.push_back(0); any0.push_back(0);
            anx1.push_back(static_cast<uint16_t>(u(2) ? 65535 : 0));
            any1.push_back(static_cast<uint16_t>(u(2) ? 32768 : 0));
            pos0.push_back(float(u(10))); pos1.push_back(float(u(10)));
            sdx.push_back(static_cast<int16_t>(u(100))); sdy.push_back(static_cast<int16_t>(u(60)));
            units.push_back(0); pvx.push_back(static_cast<uint8_t>(u(256))); pvy.push_back(0);
            grow.push_back(static_cast<uint16_t>(u(3) ? 0 : 256)); z.push_back(static_cast<int16_t>(u(3)));
            szm.push_back(0); minw.push_back(0); maxw.push_back(static_cast<uint16_t>(u(4) ? 0 : 80));
            minh.push_back(0); maxh.push_back(0);
            fmode.push_back(static_cast<uint8_t>(u(4))); fmain.push_back(static_cast<uint8_t>(u(5)));
            fcross.push_back(static_cast<uint8_t>(u(4))); fpad.push_back(u(2) ? 0x02020202u : 0);
            gapx.push_back(4); gapy.push_back(2);
            fcols.push_back(static_cast<int16_t>(1 + u(4))); fcw.push_back(30); fch.push_back(20);
        }
    }
    UiLayoutNodeInputs Nodes() const {
        UiLayoutNodeInputs in;
        in.parent = parent.data();
        in.ui_anx0 = anx0.data(); in.ui_any0 = any0.data(); in.ui_anx1 = anx1.data(); in.ui_any1 = any1.data();
        in.pos_0 = pos0.data(); in.pos_1 = pos1.data(); in.ui_sdx = sdx.data(); in.ui_sdy = sdy.data();
        in.ui_units = units.data(); in.ui_pvx = pvx.data(); in.ui_pvy = pvy.data(); in.ui_grow = grow.data();
        in.ui_z = z.data(); in.ui_szm = szm.data();
        in.ui_minw = minw.data(); in.ui_maxw = maxw.data(); in.ui_minh = minh.data(); in.ui_maxh = maxh.data();
        in.count = static_cast<uint32_t>(parent.size());
        return in;
    }
    UiLayoutContainerInputs Containers() const {
        UiLayoutContainerInputs c;
        c.ui_fmode = fmode.data(); c.ui_fpad = fpad.data(); c.ui_fgapx = gapx.data(); c.ui_fgapy = gapy.data();
        c.ui_fmain = fmain.data(); c.ui_fcross = fcross.data(); c.ui_fcols = fcols.data();
        c.ui_fcw = fcw.data(); c.ui_fch = fch.data();
        return c;
    }
};

bool SameRects(const std::vector<UiLayoutRect>& a, const std::vector<UiLayoutRect>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(UiLayoutRect)) == 0;
}

void Solve(benchmark::State& state, bool rebuild) {
    const auto n = static_cast<uint32_t>(state.range(0));
    Arrays a(n);
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects(n), fresh(n);
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1920, 1080, cache, rects.data(), nullptr);
    // A solve through the kept structure must equal one from a fresh cache.
    a.pos0[0] += 1.0f;
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1920, 1080, cache, rects.data(), nullptr);
    UiLayoutCache other;
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1920, 1080, other, fresh.data(), nullptr);
    if (!cache.last_valid || !SameRects(rects, fresh))
        return state.SkipWithError("a solve with the structure kept differs from a fresh one");
    const uint64_t builds = cache.build_count;
    const uint64_t before = QvTest::AllocationCount();
    int16_t flip = 0;
    for (auto _ : state) {
        if (rebuild) a.z[n - 1] = flip ^= 1;
        else a.pos0[0] += 0.5f;
        UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1920, 1080, cache, rects.data(), nullptr);
        benchmark::DoNotOptimize(rects.data());
    }
    const uint64_t allocs = QvTest::AllocationCount() - before;
    state.counters["allocs_per_solve"] = benchmark::Counter(double(allocs) / double(state.iterations()));
    state.counters["rebuilds"] = benchmark::Counter(double(cache.build_count - builds));
    state.counters["s_per_node"] = benchmark::Counter(
        double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (allocs != 0) state.SkipWithError("a solve after the first allocated");
}

void BM_PlaceStructureReused(benchmark::State& state) { Solve(state, false); }
void BM_PlaceStructureRebuilt(benchmark::State& state) { Solve(state, true); }
BENCHMARK(BM_PlaceStructureReused)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceStructureRebuilt)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc);
}

// The store with the engine manifest's UI tables, made once; null when it came up, else why not.
const char* StoreError() {
    static const char* const error = []() -> const char* {
        if (!Ecs::DoDB::EnsureRuntime()) return "DoDB did not start";
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        const auto r = ApplyManifestAtBoot(1, 0x01);
        if (!r.applied || r.counts.failed != 0) return "the engine manifest was refused";
        return nullptr;
    }();
    return error;
}

void BM_BindTablesSteady(benchmark::State& state) {
    if (const char* e = StoreError()) return state.SkipWithError(e);
    UiLayoutTables t;
    UiLayout::BindTables(t);
    for (const UiLayoutTableBlock& b : t.blocks)
        if (!b.bound) return state.SkipWithError("a UI table did not bind");
    const uint64_t lookups = t.name_lookups;
    for (auto _ : state) {
        UiLayout::BindTables(t);
        benchmark::DoNotOptimize(t.blocks[0].cols[0]);
    }
    if (t.name_lookups != lookups) state.SkipWithError("a steady frame looked columns up by name");
}
BENCHMARK(BM_BindTablesSteady)->Unit(benchmark::kNanosecond);

}  // namespace
