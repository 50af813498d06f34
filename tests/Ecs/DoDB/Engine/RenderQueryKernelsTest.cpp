// Render-query cull, compaction and sort against a scalar model written here, on every
// forced CPU level, over random rows with NaN, infinities, -0 and subnormal half bounds.
#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/RenderQueryKernels.h"
#include "../DoDbTestUtil.h"

namespace {

using dodbtest::Levels;

__attribute__((target("f16c"))) float RenderQueryKernelsWiden(uint16_t h) {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

__attribute__((target("f16c"))) uint16_t RenderQueryKernelsNarrow(float v) { return uint16_t(_cvtss_sh(v, 0)); }

struct Rows {
    size_t n;
    std::vector<float> c[3], dist, pv[3];
    std::vector<uint16_t> r, e[3], lo, hi;
    float planes[24];
    explicit Rows(size_t count, std::mt19937& g) : n(count) {
        std::uniform_real_distribution<float> u(-20, 20);
        const uint16_t halves[] = {0x0000, 0x8000, 0x0001, 0x03ff, 0x7c00, 0x7e00, 0x3c00, 0x4500, 0x4900};
        auto half = [&] { return g() % 4 ? uint16_t(0x3000 + g() % 0x1800) : halves[g() % 9]; };
        auto f = [&] {
            switch (g() % 24) {
                case 0: return std::nanf("");
                case 1: return INFINITY;
                case 2: return -0.0f;
                default: return u(g);
            }
        };
        for (auto& v : c) v.resize(n), std::generate(v.begin(), v.end(), f);
        for (auto& v : pv) v.resize(n), std::generate(v.begin(), v.end(), f);
        dist.resize(n), std::generate(dist.begin(), dist.end(), [&] { return std::fabs(f()) * 10; });
        r.resize(n), std::generate(r.begin(), r.end(), half);
        for (auto& v : e) v.resize(n), std::generate(v.begin(), v.end(), half);
        lo.resize(n), std::generate(lo.begin(), lo.end(), [&] { return uint16_t(g() % 2 ? 0 : 0x4000 + g() % 0x400); });
        hi.resize(n), std::generate(hi.begin(), hi.end(), [&] { return uint16_t(0x4800 + g() % 0x800); });
        // a box of half size 10 around the origin, planes facing in, slightly tilted
        for (int k = 0; k < 6; ++k) {
            float n3[3] = {0, 0, 0};
            n3[k / 2] = k % 2 ? -1.0f : 1.0f;
            n3[(k / 2 + 1) % 3] = 0.1f * float(k);
            for (int j = 0; j < 3; ++j) planes[4 * k + j] = n3[j];
            planes[4 * k + 3] = 10.0f;
        }
    }
    DoDBCullParams Params(bool sphere, bool window, bool compute, std::vector<uint8_t>& mask) {
        DoDBCullParams p{};
        p.planes = planes;
        if (sphere) p.centre[0] = c[0].data(), p.centre[1] = c[1].data(), p.centre[2] = c[2].data();
        p.radius = r.data();
        for (int k = 0; k < 3; ++k) p.extent[k] = e[k].data();
        for (int k = 0; k < 6; ++k) p.pv_x[k] = pv[0].data(), p.pv_y[k] = pv[1].data(), p.pv_z[k] = pv[2].data();
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 3; ++j) p.abs_normals[3 * k + j] = std::fabs(planes[4 * k + j]);
        p.count = n;
        mask.assign((n + 7) / 8, 0xAA);
        p.mask_out = mask.data();
        p.distance = dist.data();
        if (window) p.lod_min = lo.data(), p.lod_max = hi.data();
        p.camera[0] = 1, p.camera[1] = -2, p.camera[2] = 3;
        p.compute_distances = compute;
        return p;
    }
};

// The model, from the formulas: every plane, then the box for straddlers, then the window.
bool ModelVisible(const DoDBCullParams& p, size_t i) {
    auto dist = [&](int k, float x, float y, float z) {
        const float* pl = p.planes + 4 * k;
        return std::fma(pl[2], z, std::fma(pl[1], y, pl[0] * x)) + pl[3];
    };
    if (!p.centre[0]) {
        for (int k = 0; k < 6; ++k)
            if (dist(k, p.pv_x[k][i], p.pv_y[k][i], p.pv_z[k][i]) < 0) return false;
        return true;
    }
    float x = p.centre[0][i], y = p.centre[1][i], z = p.centre[2][i], r = RenderQueryKernelsWiden(p.radius[i]);
    bool out = false, straddle = false, boxOut = false;
    for (int k = 0; k < 6; ++k) {
        float d = dist(k, x, y, z);
        out = out || d < -r;
        straddle = straddle || d < r;
        const float* a = p.abs_normals + 3 * k;
        float proj = std::fma(a[2], RenderQueryKernelsWiden(p.extent[2][i]), std::fma(a[1], RenderQueryKernelsWiden(p.extent[1][i]), a[0] * RenderQueryKernelsWiden(p.extent[0][i])));
        boxOut = boxOut || d + proj < 0;
    }
    if (out || (straddle && boxOut)) return false;
    if (p.lod_min) {
        float d2 = p.distance[i];
        if (p.compute_distances) {
            float dx = x - p.camera[0], dy = y - p.camera[1], dz = z - p.camera[2];
            d2 = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
        }
        float lo = RenderQueryKernelsWiden(p.lod_min[i]), hi = RenderQueryKernelsWiden(p.lod_max[i]);
        if (d2 < lo * lo || hi * hi < d2) return false;
    }
    return true;
}

}  // namespace

TEST(RenderQueryCull, EveryLevelEqualsTheModel) {
    std::mt19937 g(8);
    for (size_t n : {size_t(0), size_t(5), size_t(8), size_t(61), size_t(4096)}) {
        Rows rows(n, g);
        struct Mode {
            bool sphere, window, compute;
        };
        for (Mode m : {Mode{true, false, false}, Mode{true, true, false}, Mode{true, true, true}, Mode{false, false, false}})
            for (int level : Levels()) {
                dodb_cpu_force_level(level);
                std::vector<uint8_t> mask;
                DoDBCullParams p = rows.Params(m.sphere, m.window, m.compute, mask);
                dodb_render_query_cull(&p);
                size_t bad = 0, visible = 0;
                for (size_t i = 0; i < n; ++i) {
                    bool got = mask[i / 8] >> (i % 8) & 1, want = ModelVisible(p, i);
                    visible += want;
                    if (got != want && bad++ < 3)
                        ADD_FAILURE() << "row " << i << " level " << level << " sphere " << m.sphere << " window "
                                      << m.window << " compute " << m.compute;
                }
                if (n % 8) {
                    EXPECT_EQ(mask.back() >> (n % 8), 0) << "bits past the count";
                }
                if (n >= 4096) {
                    EXPECT_GT(visible, 0u);
                    EXPECT_LT(visible, n);
                }
            }
    }
    dodb_cpu_force_level(-1);
}

TEST(RenderQueryCull, ThePartsEdgeCases) {
    struct Case {
        const char* what;
        float x, r, ex;  // centre x, radius, box extent x (others 0, extents 100)
        uint16_t lo, hi;
        float dist;
        bool window, visible;
    };
    // plane 0: x >= -10 (1, 0, 0, 10); the others far away
    const Case cases[] = {
        {"touching from inside", -12, 2, 100, 0, 0, 0, false, true},
        {"wholly behind, box crossing", -12.5f, 2, 100, 0, 0, 0, false, false},
        {"straddling, box behind", -11, 2, 0.5f, 0, 0, 0, false, false},
        {"straddling, box crossing", -11, 2, 5, 0, 0, 0, false, true},
        {"window 0..0 at distance 0", 0, 1, 1, 0, 0, 0.0f, true, true},
        {"window 0..0 at distance > 0", 0, 1, 1, 0, 0, 1e-30f, true, false},
    };
    float planes[24] = {1, 0, 0, 10};
    for (int k = 1; k < 6; ++k) planes[4 * k] = 0, planes[4 * k + 1] = 1, planes[4 * k + 2] = 0, planes[4 * k + 3] = 1e6f;
    auto H = RenderQueryKernelsNarrow;
    for (int level : Levels())
        for (const Case& c : cases) {
            dodb_cpu_force_level(level);
            std::vector<float> cx(8, c.x), zero(8, 0), dist(8, c.dist);
            std::vector<uint16_t> r(8, H(c.r)), ex(8, H(c.ex)), big(8, H(100)), lo(8, c.lo), hi(8, c.hi);
            DoDBCullParams p{};
            p.planes = planes;
            p.centre[0] = cx.data(), p.centre[1] = zero.data(), p.centre[2] = zero.data();
            p.radius = r.data(), p.extent[0] = ex.data(), p.extent[1] = big.data(), p.extent[2] = big.data();
            for (int k = 0; k < 6; ++k)
                for (int j = 0; j < 3; ++j) p.abs_normals[3 * k + j] = std::fabs(planes[4 * k + j]);
            p.count = 8;
            uint8_t mask = 0x5a;
            p.mask_out = &mask;
            p.distance = dist.data();
            if (c.window) p.lod_min = lo.data(), p.lod_max = hi.data();
            dodb_render_query_cull(&p);
            EXPECT_EQ(mask, c.visible ? 0xff : 0x00) << c.what << ", level " << level;
        }
    dodb_cpu_force_level(-1);
}

TEST(RenderQueryCompact, CapacityAndKeyWidths) {
    std::vector<uint8_t> vis = {1, 0, 1, 1, 0, 0, 1};
    const int16_t keys[7] = {-1, 2, int16_t(0xffff), 7, 0, 0, 300};
    struct Case {
        uint32_t start, capacity;
        int32_t ret;
        uint32_t emitted;
    };
    for (Case c : {Case{0, 4, 0, 4}, Case{0, 3, 1, 3}, Case{0, 9, 0, 4}, Case{2, 2, 1, 2}, Case{1, 9, 0, 5}}) {
        std::vector<DoDBKeyIndex> out(10, DoDBKeyIndex{99, 99});
        uint32_t emitted = c.start;
        DoDBCompactParams p{vis.data(), vis.size(), keys, 2, uint64_t(5) << 32, out.data(), &emitted, c.capacity};
        EXPECT_EQ(dodb_kernel_compact_visible(&p), c.ret) << c.capacity;
        EXPECT_EQ(emitted, c.emitted);
        const uint64_t rows[4] = {0, 2, 3, 6};
        for (uint32_t k = c.start; k < emitted; ++k) {
            EXPECT_EQ(out[k].index, (uint64_t(5) << 32) | rows[k - c.start]);
            EXPECT_EQ(out[k].key, keys[rows[k - c.start]]);
        }
        EXPECT_EQ(out[emitted].key, 99);
    }
    std::vector<DoDBKeyIndex> out(4);
    uint32_t emitted = 0;
    DoDBCompactParams p{vis.data(), vis.size(), nullptr, 0, 0, out.data(), &emitted, 4};
    EXPECT_EQ(dodb_kernel_compact_visible(&p), 0);
    EXPECT_EQ(out[2].key, 0);
    EXPECT_EQ(out[2].index, 3u);
}

TEST(RenderQuerySort, StableInBothDirectionsAgainstStableSort) {
    std::mt19937 g(4);
    for (uint32_t n : {0u, 1u, 2u, 65u, 5000u})
        for (int dir = 0; dir < 2; ++dir)
            for (int spread : {0, 3, 1 << 30}) {
                std::vector<DoDBKeyIndex> rec(n), scratch(n);
                for (uint32_t i = 0; i < n; ++i) {
                    int64_t k = spread ? int64_t(g() % uint32_t(spread)) - spread / 2 : 7;
                    if (g() % 16 == 0) k = int64_t(g()) << 32 | g();
                    rec[i] = {k, i};
                }
                std::vector<DoDBKeyIndex> want = rec;
                std::stable_sort(want.begin(), want.end(), [&](const DoDBKeyIndex& a, const DoDBKeyIndex& b) {
                    return dir ? a.key < b.key : a.key > b.key;
                });
                DoDBSortParams p{rec.data(), scratch.data(), n, uint32_t(dir)};
                dodb_kernel_radix_sort_keys(&p);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(rec[i].key == want[i].key && rec[i].index == want[i].index)
                        << "n " << n << " dir " << dir << " spread " << spread << " at " << i;
            }
    // 0xFFFF from a 2-byte key column sorts as -1, below 0
    std::vector<DoDBKeyIndex> rec = {{0, 0}, {int16_t(0xffff), 1}}, scratch(2);
    DoDBSortParams p{rec.data(), scratch.data(), 2, 1};
    dodb_kernel_radix_sort_keys(&p);
    EXPECT_EQ(rec[0].index, 1u);
}
