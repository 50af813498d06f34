#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "Ui/LayoutSolver/Solver.h"
#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using LayoutTest::Canvas;
using LayoutTest::kRoot;

namespace {

void PlacementExpectRect(const UiLayoutRect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_FLOAT_EQ(r.x, x) << what;
    EXPECT_FLOAT_EQ(r.y, y) << what;
    EXPECT_FLOAT_EQ(r.w, w) << what;
    EXPECT_FLOAT_EQ(r.h, h) << what;
}

uint32_t Pad(uint8_t l, uint8_t t, uint8_t r, uint8_t b) {
    return l | static_cast<uint32_t>(t) << 8 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(b) << 24;
}

}  // namespace

TEST(LayoutPlacement, HStackTable) {
    // A 200 x 50 hstack at (10, 20) with padding 5 all round (content 190 x 40) and gap 10;
    // the children's 120 px and two gaps leave 50 px free.
    struct Case {
        const char* what;
        uint8_t fmain, fcross;
        uint16_t grow[3];
        uint16_t maxw[3];
        std::vector<UiLayoutRect> expected;
    };
    const Case cases[] = {
        {"start", 0, 0, {0, 0, 0}, {0, 0, 0},
         {{15, 25, 30, 10}, {55, 25, 40, 20}, {105, 25, 50, 30}}},
        {"center", 1, 1, {0, 0, 0}, {0, 0, 0},
         {{40, 40, 30, 10}, {80, 35, 40, 20}, {130, 30, 50, 30}}},
        {"end", 2, 2, {0, 0, 0}, {0, 0, 0},
         {{65, 55, 30, 10}, {105, 45, 40, 20}, {155, 35, 50, 30}}},
        {"between, stretched", 4, 3, {0, 0, 0}, {0, 0, 0},
         {{15, 25, 30, 40}, {80, 25, 40, 40}, {155, 25, 50, 40}}},
        // free 50 split 1:3, the second clamped to 45: its surplus stays empty.
        {"grow clamped", 1, 0, {256, 768, 0}, {0, 45, 0},
         {{15, 25, 42.5f, 10}, {67.5f, 25, 45, 20}, {122.5f, 25, 50, 30}}},
    };
    for (const Case& c : cases) {
        Canvas cv;
        const uint32_t p = cv.Add(kRoot, 200, 50, 1);
        cv.pos0[p] = 10;
        cv.pos1[p] = 20;
        cv.fpad[p] = Pad(5, 5, 5, 5);
        cv.fgapx[p] = 10;
        cv.fmain[p] = c.fmain;
        cv.fcross[p] = c.fcross;
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = cv.Add(p, static_cast<int16_t>(30 + 10 * k), static_cast<int16_t>(10 + 10 * k));
            cv.grow[i] = c.grow[k];
            cv.maxw[i] = c.maxw[k];
        }
        const auto r = cv.Solve(400, 300);
        for (int k = 0; k < 3; ++k)
            PlacementExpectRect(r[1 + k], c.expected[k].x, c.expected[k].y, c.expected[k].w, c.expected[k].h, c.what);
    }
}

TEST(LayoutPlacement, StackEdgeCases) {
    // Children that do not fit start at the content start with the plain gap.
    Canvas cv;
    const uint32_t v = cv.Add(kRoot, 50, 100, 2);
    cv.fmain[v] = 1;
    cv.fgapy[v] = 4;
    cv.Add(v, 10, 60);
    cv.Add(v, 10, 60);
    auto r = cv.Solve(500, 500);
    PlacementExpectRect(r[1], 0, 0, 10, 60, "overflow first");
    PlacementExpectRect(r[2], 0, 64, 10, 60, "overflow second");
    // space-between with a single child puts it at the start.
    Canvas one;
    const uint32_t h = one.Add(kRoot, 100, 20, 1);
    one.fmain[h] = 4;
    one.Add(h, 10, 10);
    r = one.Solve(500, 500);
    PlacementExpectRect(r[1], 0, 0, 10, 10, "between single");
    // Percent sizes and offsets are shares of the content box.
    Canvas pc;
    const uint32_t s = pc.Add(kRoot, 200, 100, 2);
    pc.fpad[s] = Pad(0, 0, 100, 0);
    const uint32_t c = pc.Add(s, 128, 64);
    pc.units[c] = 4 | 8 | 1;
    pc.pos0[c] = 0.5f;
    r = pc.Solve(500, 500);
    PlacementExpectRect(r[c], 50, 0, 50, 25, "percent");
}

TEST(LayoutPlacement, CellGrid) {
    Canvas cv;
    const uint32_t g = cv.Add(kRoot, 300, 300, 3);
    cv.pos0[g] = 7;
    cv.fcw[g] = 40;
    cv.fch[g] = 30;
    cv.fgapx[g] = 2;
    cv.fgapy[g] = 3;
    cv.fcols[g] = 0;  // one column
    const uint32_t a = cv.Add(g, 5, 5);     // own size ignored: fills the cell
    const uint32_t b = cv.Add(g);
    cv.minw[b] = 55;                          // overflows the cell
    cv.maxh[b] = 10;
    auto r = cv.Solve(500, 500);
    PlacementExpectRect(r[a], 7, 0, 40, 30, "fill");
    PlacementExpectRect(r[b], 7, 33, 55, 10, "overflow");
    cv.fcols[g] = 2;
    const uint32_t c = cv.Add(g);
    cv.z[c] = -1;  // cell grids order by ui_z
    r = cv.Solve(500, 500);
    PlacementExpectRect(r[c], 7, 0, 40, 30, "first by z");
    PlacementExpectRect(r[a], 49, 0, 40, 30, "second");
    PlacementExpectRect(r[b], 7, 33, 55, 10, "third");
}

TEST(LayoutPlacement, Anchored) {
    Canvas cv;
    const uint32_t p = cv.Add(kRoot, 200, 100);
    cv.pos0[p] = 10;
    cv.pos1[p] = 10;
    const uint32_t fill = cv.Add(p);
    cv.anx1[fill] = cv.any1[fill] = 65535;
    const uint32_t far = cv.Add(p, 20, 10);
    cv.anx0[far] = cv.anx1[far] = 32768;
    cv.any0[far] = cv.any1[far] = 65535;
    cv.pvx[far] = cv.pvy[far] = 255;
    const uint32_t mid = cv.Add(p, -40, 10);  // a negative size shrinks the span
    cv.anx1[mid] = 65535;
    cv.pvx[mid] = 128;
    cv.maxh[mid] = 6;
    const uint32_t pct = cv.Add(p, 64, 128);
    cv.units[pct] = 4 | 8;
    auto r = cv.Solve(500, 500);
    PlacementExpectRect(r[fill], 10, 10, 200, 100, "fill");
    EXPECT_NEAR(r[far].x + r[far].w, 10 + 200 * 32768 / 65535.0f, 1e-4);
    EXPECT_FLOAT_EQ(r[far].y + r[far].h, 110);
    EXPECT_NEAR(r[mid].x, 10 + 128 / 255.0f * 40, 1e-4);
    EXPECT_FLOAT_EQ(r[mid].w, 160);
    EXPECT_FLOAT_EQ(r[mid].h, 6);
    PlacementExpectRect(r[pct], 10, 10, 50, 50, "percent of parent");
}

TEST(LayoutPlacement, ContentWidthKinds) {
    // Content widths come from the intrinsic pass; here they are set directly so the
    // placement rule alone is checked.
    Canvas cv;
    const uint32_t p = cv.Add(kRoot, 0, 100, 2);
    const uint32_t fit = cv.Add(p);
    cv.szm[fit] = 1 | (3 << 2);
    const uint32_t max = cv.Add(p);
    cv.szm[max] = 1 | (2 << 2);
    const uint32_t h = cv.Add(kRoot, 0, 100, 1);
    const uint32_t tall = cv.Add(h);
    cv.szm[tall] = 2;
    UiLayoutCache cache;
    UiLayoutSolver s;
    s.Init(cv.Nodes(), cv.Containers(), 300, 300, cache, nullptr);
    s.BuildNodes();
    cache.PrepareSolve(s.n);
    cache.max_content_width[cache.input_slot[fit]] = 80;
    cache.max_content_width[cache.input_slot[max]] = 80;
    cache.measured_height[cache.input_slot[tall]] = 250;
    s.PlacePass();
    EXPECT_EQ(cache.rects[cache.input_slot[fit]].w, 0);
    EXPECT_EQ(cache.rects[cache.input_slot[max]].w, 80);
    EXPECT_EQ(cache.rects[cache.input_slot[tall]].h, 250);
    EXPECT_EQ(cache.height_definite[cache.input_slot[tall]], 0);
    EXPECT_EQ(cache.height_definite[cache.input_slot[fit]], 1);
}

namespace {

// A plain recursive placer of free, stacked and gridded nodes, straight from the rules.
struct Reference {
    const Canvas& cv;
    std::vector<UiLayoutRect> out;
    std::vector<std::vector<uint32_t>> kids;

    explicit Reference(const Canvas& c) : cv(c), out(c.Size()), kids(c.Size()) {
        for (uint32_t i = 0; i < cv.Size(); ++i)
            if (cv.parent[i] < i) kids[cv.parent[i]].push_back(i);
    }
    float Clamp(float v, uint16_t mn, uint16_t mx) const {
        if (mx) v = std::min(v, float(mx));
        return std::max(v, float(mn));
    }
    void Anchored(uint32_t i, const UiLayoutRect& R) {
        const float ax0 = cv.anx0[i] / 65535.0f;
        const float sw = (cv.anx1[i] / 65535.0f - ax0) * R.w;
        const float sh = (float(cv.any1[i]) - float(cv.any0[i])) / 65535.0f * R.h;
        float w = std::max(float(cv.sdx[i]) + sw, 0.0f);
        float h = std::max(float(cv.sdy[i]) + sh, 0.0f);
        w = Clamp(w, cv.minw[i], cv.maxw[i]);
        h = Clamp(h, cv.minh[i], cv.maxh[i]);
        const float px = cv.pvx[i] / 255.0f;
        const float py = cv.pvy[i] / 255.0f;
        out[i] = {R.x + ax0 * R.w + px * sw - px * w + cv.pos0[i],
                  R.y + cv.any0[i] / 65535.0f * R.h + py * sh - py * h + cv.pos1[i], w, h};
    }
    void Place(uint32_t i) {
        std::vector<uint32_t> k = kids[i];
        const uint8_t mode = cv.fmode[i] >= 8 ? 0 : cv.fmode[i];
        if (mode >= 1 && mode <= 3)
            std::stable_sort(k.begin(), k.end(), [&](uint32_t a, uint32_t b) { return cv.z[a] < cv.z[b]; });
        const UiLayoutRect& R = out[i];
        const uint32_t pad = cv.fpad[i];
        const UiLayoutRect C{R.x + (pad & 255), R.y + (pad >> 8 & 255),
                             std::max(R.w - (pad & 255) - (pad >> 16 & 255), 0.0f),
                             std::max(R.h - (pad >> 8 & 255) - (pad >> 24), 0.0f)};
        if (mode == 0) {
            for (uint32_t c : k) Anchored(c, R);
        } else if (mode == 3) {
            const int cols = cv.fcols[i] > 0 ? cv.fcols[i] : 1;
            for (size_t n = 0; n < k.size(); ++n) {
                const uint32_t c = k[n];
                const float cw = std::max<float>(cv.fcw[i], 0), ch = std::max<float>(cv.fch[i], 0);
                const float x = C.x + float(n % cols) * (cw + cv.fgapx[i]);
                const float y = C.y + float(n / cols) * (ch + cv.fgapy[i]);
                float w = std::max(std::min(cw, cv.maxw[c] ? float(cv.maxw[c]) : cw), float(cv.minw[c]));
                float h = std::max(std::min(ch, cv.maxh[c] ? float(cv.maxh[c]) : ch), float(cv.minh[c]));
                out[c] = {x + cv.pos0[c], y + cv.pos1[c], w, h};
            }
        } else {
            const bool hz = mode == 1;
            const float avail = hz ? C.w : C.h, cross = hz ? C.h : C.w;
            const float gap = hz ? cv.fgapx[i] : cv.fgapy[i];
            std::vector<float> size(k.size());
            float S = 0, G = 0;
            for (size_t n = 0; n < k.size(); ++n) {
                const uint32_t c = k[n];
                const float t = std::max(float(hz ? cv.sdx[c] : cv.sdy[c]), 0.0f);
                size[n] = hz ? Clamp(t, cv.minw[c], cv.maxw[c]) : Clamp(t, cv.minh[c], cv.maxh[c]);
                S += size[n];
                G += cv.grow[c] / 256.0f;
            }
            const float free = avail - S - (k.size() > 1 ? float(k.size() - 1) * gap : 0.0f);
            float lead = 0, spacing = gap;
            const uint8_t fm = cv.fmain[i] > 4 ? 0 : cv.fmain[i];
            if (free > 0 && G > 0) {
                for (size_t n = 0; n < k.size(); ++n) {
                    const uint32_t c = k[n];
                    const float g = size[n] + cv.grow[c] / 256.0f / G * free;
                    size[n] = hz ? Clamp(g, cv.minw[c], cv.maxw[c]) : Clamp(g, cv.minh[c], cv.maxh[c]);
                }
            } else if (free > 0) {
                if (fm == 1) lead = free / 2;
                if (fm == 2) lead = free;
                if (fm == 4 && k.size() > 1) spacing = free / float(k.size() - 1) + gap;
            }
            const uint8_t fc = cv.fcross[i] > 4 ? 0 : cv.fcross[i];
            float p = (hz ? C.x : C.y) + lead;
            for (size_t n = 0; n < k.size(); ++n) {
                const uint32_t c = k[n];
                float u = fc == 3 ? cross : std::max(float(hz ? cv.sdy[c] : cv.sdx[c]), 0.0f);
                u = hz ? Clamp(u, cv.minh[c], cv.maxh[c]) : Clamp(u, cv.minw[c], cv.maxw[c]);
                const float A = fc == 1 ? (cross - u) / 2 : fc == 2 ? cross - u : 0;
                if (hz) out[c] = {p + cv.pos0[c], C.y + A + cv.pos1[c], size[n], u};
                else out[c] = {C.x + A + cv.pos0[c], p + cv.pos1[c], u, size[n]};
                p += spacing + size[n];
            }
        }
        for (uint32_t c : k) Place(c);
    }
    void Run(float w, float h) {
        const UiLayoutRect canvas{0, 0, std::max(w, 0.0f), std::max(h, 0.0f)};
        for (uint32_t i = 0; i < cv.Size(); ++i)
            if (!(cv.parent[i] < i)) {
                Anchored(i, canvas);
                Place(i);
            }
    }
};

Canvas RandomCanvas(std::mt19937& rng, uint32_t n) {
    Canvas cv;
    for (uint32_t i = 0; i < n; ++i) {
        // Mostly shallow-and-wide with some deep chains; parents precede children.
        uint32_t p = kRoot;
        if (i > 0 && rng() % 50 != 0) p = (rng() % 4 == 0) ? i - 1 : rng() % i;
        const uint32_t k = cv.Add(p, static_cast<int16_t>(int(rng() % 160) - 20),
                                  static_cast<int16_t>(int(rng() % 120) - 20),
                                  static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng() % 4 + (rng() % 20 == 0 ? 8 : 0)));
        cv.anx0[k] = static_cast<uint16_t>(rng() % 2 ? 0 : rng() % 65536);
        cv.anx1[k] = static_cast<uint16_t>(std::max<uint32_t>(cv.anx0[k], rng() % 65536));
        cv.any0[k] = static_cast<uint16_t>(rng() % 2 ? 0 : rng() % 65536);
        cv.any1[k] = static_cast<uint16_t>(rng() % 3 ? cv.any0[k] : rng() % 65536);
        cv.pvx[k] = static_cast<uint8_t>(rng() % 256);
        cv.pvy[k] = static_cast<uint8_t>(rng() % 256);
        cv.pos0[k] = float(int(rng() % 21) - 10);
        cv.pos1[k] = float(int(rng() % 21) - 10);
        cv.z[k] = static_cast<int16_t>(int(rng() % 5) - 2);
        cv.grow[k] = static_cast<uint16_t>(rng() % 3 ? 0 : rng() % 1024);
        cv.minw[k] = static_cast<uint16_t>(rng() % 4 ? 0 : rng() % 60);
        cv.maxw[k] = static_cast<uint16_t>(rng() % 4 ? 0 : rng() % 200);
        cv.minh[k] = static_cast<uint16_t>(rng() % 4 ? 0 : rng() % 60);
        cv.maxh[k] = static_cast<uint16_t>(rng() % 4 ? 0 : rng() % 200);
        cv.fmain[k] = static_cast<uint8_t>(rng() % 7);
        cv.fcross[k] = static_cast<uint8_t>(rng() % 7);
        cv.fpad[k] = rng() % 2 ? 0 : Pad(rng() % 9, rng() % 9, rng() % 9, rng() % 9);
        cv.fgapx[k] = static_cast<uint16_t>(rng() % 8);
        cv.fgapy[k] = static_cast<uint16_t>(rng() % 8);
        cv.fcols[k] = static_cast<int16_t>(int(rng() % 6) - 1);
        cv.fcw[k] = static_cast<int16_t>(rng() % 50);
        cv.fch[k] = static_cast<int16_t>(rng() % 50);
    }
    return cv;
}

}  // namespace

TEST(LayoutPlacement, RandomCanvasesMatchRecursivePlacer) {
    std::mt19937 rng(6810);
    for (uint32_t n : {1u, 7u, 60u, 10000u}) {
        for (int round = 0; round < (n < 1000 ? 30 : 2); ++round) {
            const Canvas cv = RandomCanvas(rng, n);
            UiLayoutCache cache;
            const auto got = cv.Solve(1024, 768, cache);
            Reference ref(cv);
            ref.Run(1024, 768);
            int bad = 0;
            for (uint32_t i = 0; i < n && bad < 5; ++i) {
                const UiLayoutRect& a = got[i];
                const UiLayoutRect& b = ref.out[i];
                const float tol = 1e-3f * (1.0f + std::abs(b.x) + std::abs(b.y));
                if (std::abs(a.x - b.x) > tol || std::abs(a.y - b.y) > tol ||
                    std::abs(a.w - b.w) > 1e-3f || std::abs(a.h - b.h) > 1e-3f) {
                    ++bad;
                    ADD_FAILURE() << "n " << n << " node " << i << " got " << a.x << "," << a.y << " "
                                  << a.w << "x" << a.h << " want " << b.x << "," << b.y << " " << b.w
                                  << "x" << b.h;
                }
            }
            // A second solve with moved offsets reuses the structure and still agrees.
            Canvas moved = cv;
            for (float& p : moved.pos0) p += 3;
            const auto again = moved.Solve(1024, 768, cache);
            EXPECT_EQ(cache.build_count, 1u);
            Reference ref2(moved);
            ref2.Run(1024, 768);
            for (uint32_t i = 0; i < n; i += std::max(1u, n / 50))
                EXPECT_NEAR(again[i].x, ref2.out[i].x, 1e-3f * (1.0f + std::abs(ref2.out[i].x))) << i;
        }
    }
}
