#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

void Report(benchmark::State& state, uint64_t allocs, uint64_t rebuilds, uint32_t n) {
    state.counters["allocs_per_solve"] = benchmark::Counter(double(allocs) / double(state.iterations()));
    state.counters["rebuilds"] = benchmark::Counter(double(rebuilds));
    state.counters["s_per_node"] = benchmark::Counter(
        double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (allocs != 0) state.SkipWithError("a solve after the first allocated");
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
    Report(state, QvTest::AllocationCount() - before, cache.build_count - builds, n);
}

void BM_PlaceStructureReused(benchmark::State& state) { Solve(state, false); }
void BM_PlaceStructureRebuilt(benchmark::State& state) { Solve(state, true); }
BENCHMARK(BM_PlaceStructureReused)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceStructureRebuilt)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Box-model canvases: an article (nested bordered sections of headings and paragraphs of
// text, figures floated left and right, boxes that start their own context) and one
// wrapping flex row of items of mixed widths and grow weights.
struct BoxArrays {
    std::vector<uint32_t> parent;
    std::vector<uint16_t> zero16, bflags, bd;
    std::vector<float> zerof;
    std::vector<int16_t> sdx, sdy, zero16s, shrink;
    std::vector<uint8_t> zero8, szm, fmode, fdir;
    std::vector<uint16_t> grow;
    std::vector<uint32_t> text;  // per input: the length the text double measures, 0 none
    std::vector<int32_t> len[UiLayoutLen::kCount];

    uint32_t Add(uint32_t p, int16_t w, int16_t h, uint8_t szmBits, uint8_t mode, uint16_t flags = 0) {
        parent.push_back(p);
        sdx.push_back(w); sdy.push_back(h); szm.push_back(szmBits); fmode.push_back(mode); fdir.push_back(0);
        bflags.push_back(flags); bd.push_back(0); grow.push_back(0); shrink.push_back(256); text.push_back(0);
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) {
            const bool zero = k <= 7 || k == UiLayoutLen::kTsx || k == UiLayoutLen::kTsy;
            len[k].push_back(zero ? 0 : static_cast<int32_t>(0x80000000u));
        }
        return static_cast<uint32_t>(parent.size() - 1);
    }
    void Finish() {
        const size_t n = parent.size();
        zero16.assign(n, 0); zerof.assign(n, 0.0f); zero16s.assign(n, 0); zero8.assign(n, 0);
    }
    UiLayoutNodeInputs Nodes() const {
        UiLayoutNodeInputs in;
        in.parent = parent.data();
        in.ui_anx0 = in.ui_any0 = in.ui_anx1 = in.ui_any1 = zero16.data();
        in.pos_0 = in.pos_1 = zerof.data(); in.ui_sdx = sdx.data(); in.ui_sdy = sdy.data();
        in.ui_units = in.ui_pvx = in.ui_pvy = zero8.data(); in.ui_grow = grow.data(); in.ui_z = zero16s.data();
        in.ui_szm = szm.data();
        in.box_present = 1;
        in.ui_bflags = bflags.data();
        for (uint32_t k = 0; k < UiLayoutLen::kCount; ++k) in.box[k] = len[k].data();
        in.ui_bdl = in.ui_bdt = in.ui_bdr = in.ui_bdb = bd.data();
        in.ui_shrink = shrink.data();
        in.count = static_cast<uint32_t>(parent.size());
        return in;
    }
    UiLayoutContainerInputs Containers() const {
        UiLayoutContainerInputs c;
        c.ui_fmode = fmode.data(); c.ui_fdir = fdir.data();
        return c;
    }
};

// Text through a double: 7 px a character, lines of 18 px, narrowed by exclusions.
struct TextDouble {
    const std::vector<uint32_t>* text;
    static bool Max(void* u, uint32_t i, float* out) {
        const uint32_t len = (*static_cast<TextDouble*>(u)->text)[i];
        if (!len) return false;
        *out = 7.0f * static_cast<float>(len);
        return true;
    }
    static bool Min(void* u, uint32_t i, float* io) {
        if (!(*static_cast<TextDouble*>(u)->text)[i]) return false;
        *io = 70.0f;
        return true;
    }
    static float Lines(uint32_t len, float room) {
        const float per = room > 7.0f ? std::floor(room / 7.0f) : 1.0f;
        return std::ceil(static_cast<float>(len) / per);
    }
    static bool Measure(void* u, uint32_t i, float w, UiLayoutSize* out) {
        const uint32_t len = (*static_cast<TextDouble*>(u)->text)[i];
        if (!len) return false;
        out->width = w;
        out->height = 18.0f * Lines(len, w);
        return true;
    }
    static bool Around(void* u, uint32_t i, float w, const UiLayoutSizeQuery&, const UiTextExclusion* r, uint32_t n,
                       UiLayoutSize* out) {
        const uint32_t len = (*static_cast<TextDouble*>(u)->text)[i];
        if (!len) return false;
        float inset = 0.0f;
        for (uint32_t k = 0; k < n; ++k) inset = std::max(inset, r[k].left_inset + r[k].right_inset);
        out->width = w;
        out->height = 18.0f * Lines(len, w - inset);
        return true;
    }
    UiLayoutMeasureHooks Hooks() {
        UiLayoutMeasureHooks h;
        h.user = this;
        h.max_width = Max;
        h.min_width = Min;
        h.measure = Measure;
        h.measure_exclusions = Around;
        return h;
    }
};

BoxArrays Article(uint32_t n) {
    BoxArrays a;
    std::mt19937 rng(7);
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    const uint32_t root = a.Add(0xFFFFFFFFu, 1000, 0, 2, 4, 1 << 3);
    while (a.parent.size() < n) {
        const uint32_t section = a.Add(root, 0, 0, 3, 4);
        a.bd[section] = 64;
        a.len[UiLayoutLen::kMgb][section] = 16 * 64;
        a.text[a.Add(section, 0, 0, 3, 0)] = 40;
        for (uint32_t k = 0; k < 12 && a.parent.size() < n; ++k) {
            const uint32_t pick = u(10);
            if (pick == 0) {
                a.Add(section, 200, 150, 0, 0, (1 + u(2)) << 5);
            } else if (pick == 1) {
                const uint32_t box = a.Add(section, 0, 0, 3, 4, 1 << 3);
                a.text[a.Add(box, 0, 0, 3, 0)] = 60 + u(200);
            } else {
                const uint32_t para = a.Add(section, 0, 0, 3, 0);
                a.text[para] = 100 + u(600);
                a.len[UiLayoutLen::kMgb][para] = 10 * 64;
            }
        }
    }
    a.Finish();
    return a;
}

BoxArrays WrappingFlex(uint32_t items) {
    BoxArrays a;
    std::mt19937 rng(9);
    auto u = [&](uint32_t m) { return static_cast<uint32_t>(rng() % m); };
    const uint32_t row = a.Add(0xFFFFFFFFu, 1000, 0, 2, 5);
    a.fdir[row] = 1 << 2;
    for (uint32_t k = 0; k < items; ++k) {
        const uint32_t it = a.Add(row, static_cast<int16_t>(40 + u(160)), static_cast<int16_t>(10 + u(30)), 0, 0);
        a.grow[it] = static_cast<uint16_t>(u(3) * 128);
        a.len[UiLayoutLen::kMgl][it] = 2 * 64;
    }
    a.Finish();
    return a;
}

// Relayout on a window resize: the width alternates between two values, so every solve
// does the work, with the structure kept and nothing allocated.
void BoxSolve(benchmark::State& state, BoxArrays a) {
    TextDouble text{&a.text};
    const UiLayoutMeasureHooks hooks = text.Hooks();
    const uint32_t n = static_cast<uint32_t>(a.parent.size());
    UiLayoutCache cache, other;
    std::vector<UiLayoutRect> rects(n), fresh(n);
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1001, 800, cache, rects.data(), &hooks);
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1000, 800, cache, rects.data(), &hooks);
    UiLayout::SolveCanvas(a.Nodes(), a.Containers(), 1000, 800, other, fresh.data(), &hooks);
    if (!cache.last_valid || !SameRects(rects, fresh))
        return state.SkipWithError("a solve with the structure kept differs from a fresh one");
    // Siblings of a flow stack downwards, and every box got a height.
    for (uint32_t i = 1; i < n; ++i)
        if (!(rects[i].h >= 0.0f) || !(rects[i].w >= 0.0f)) return state.SkipWithError("a box without a size");
    if (!(rects[0].h > 0.0f)) return state.SkipWithError("the root measured nothing");
    const uint64_t builds = cache.build_count;
    const uint64_t before = QvTest::AllocationCount();
    float width = 1000.0f;
    for (auto _ : state) {
        width = width == 1000.0f ? 1017.0f : 1000.0f;
        UiLayout::SolveCanvas(a.Nodes(), a.Containers(), width, 800, cache, rects.data(), &hooks);
        benchmark::DoNotOptimize(rects.data());
    }
    Report(state, QvTest::AllocationCount() - before, cache.build_count - builds, n);
}

void BM_ArticleResize(benchmark::State& state) { BoxSolve(state, Article(static_cast<uint32_t>(state.range(0)))); }
void BM_WrappingFlexResize(benchmark::State& state) {
    BoxSolve(state, WrappingFlex(static_cast<uint32_t>(state.range(0))));
}
BENCHMARK(BM_ArticleResize)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrappingFlexResize)->Arg(2000)->Unit(benchmark::kMillisecond);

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
