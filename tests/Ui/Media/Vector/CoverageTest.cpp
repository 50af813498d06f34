#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "Ui/Media/Raster/Coverage.h"
#include "Ui/Media/Raster/PathGeometry.h"
#include "VectorTestSupport.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace QvVectorTest;

namespace {

CoverageMask CoverageFill(const std::vector<std::vector<PolyPoint>>& polys, uint8_t rule = 0, uint32_t w = 10, uint32_t h = 10) {
    CoverageMask m;
    UiRasterizer::FillCoverageMask(polys, rule, w, h, m);
    EXPECT_EQ(m.coverage.size(), size_t{w} * h);
    return m;
}

float CoverageAt(const CoverageMask& m, uint32_t x, uint32_t y) { return m.coverage[y * m.width + x]; }

double Sum(const CoverageMask& m) {
    double s = 0;
    for (float v : m.coverage) s += v;
    return s;
}

TEST(Coverage, UnitSquareAndRanges) {
    const CoverageMask m = CoverageFill({Rect(2, 3, 3, 4)});
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(CoverageAt(m, x, y), x == 2 && y == 3 ? 1.0f : 0.0f) << x << "," << y;
    EdgeList e;
    e.Build(SetOf({Rect(2, 3, 3, 4)}), 1, 1, 0, 0, 10, 10);
    EXPECT_EQ(e.row_start, 3);
    EXPECT_EQ(e.row_end, 4);
    EXPECT_EQ(e.column_start, 2);
    EXPECT_EQ(e.column_end, 4);
}

TEST(Coverage, PartialPixels) {
    const CoverageMask half = CoverageFill({Rect(2.5, 3, 3.5, 4)});
    EXPECT_FLOAT_EQ(CoverageAt(half, 2, 3), 0.5f);
    EXPECT_FLOAT_EQ(CoverageAt(half, 3, 3), 0.5f);
    EXPECT_FLOAT_EQ(Sum(half), 1.0);
    const CoverageMask quarter = CoverageFill({Rect(2, 3.25, 3, 4)});
    EXPECT_FLOAT_EQ(CoverageAt(quarter, 2, 3), 0.75f);
}

TEST(Coverage, FillRules) {
    const std::vector<PolyPoint> a = Rect(1, 1, 5, 5), b = Rect(3, 3, 7, 7);
    EXPECT_EQ(CoverageAt(CoverageFill({a, b}, 0), 4, 4), 1.0f);
    EXPECT_EQ(CoverageAt(CoverageFill({a, b}, 1), 4, 4), 0.0f);
    EXPECT_EQ(CoverageAt(CoverageFill({a, b}, 1), 2, 2), 1.0f);
    std::vector<PolyPoint> reversed(a.rbegin(), a.rend());
    EXPECT_EQ(Sum(CoverageFill({a, reversed}, 0)), 0.0);
    EXPECT_EQ(Sum(CoverageFill({a, a}, 0)), 16.0);  // the same orientation twice stays capped at 1
}

TEST(Coverage, BordersAndOpenContours) {
    const CoverageMask wide = CoverageFill({Rect(-5, 2, 15, 3)}, 0, 10, 10);
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(CoverageAt(wide, x, 2), 1.0f);
    EXPECT_EQ(Sum(wide), 10.0);
    EdgeList out;
    out.Build(SetOf({Rect(20, 20, 30, 30)}), 1, 1, 0, 0, 10, 10);
    EXPECT_EQ(out.column_start, out.column_end);
    EXPECT_EQ(out.row_start, out.row_end);
    // A row buffer with guards past width + 2: nothing beyond it is written.
    EdgeList e;
    e.Build(SetOf({Rect(-3, 0, 40, 1)}, false), 1, 1, 0, 0, 10, 1);  // given open, filled closed
    std::vector<float> cover(16, -7.0f), delta(16, -7.0f);
    std::vector<Crossing> xs;
    e.RowCoverage(0, 10, cover.data(), delta.data(), xs);
    for (int c = 0; c < 10; ++c) EXPECT_EQ(cover[c], 1.0f);
    for (int c = 12; c < 16; ++c) EXPECT_EQ(cover[c], -7.0f);
    for (int c = 12; c < 16; ++c) EXPECT_EQ(delta[c], -7.0f);
}

TEST(Coverage, NonFiniteYDropsOnlyItsEdges) {
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // A square with one extra point between its top corners: only the two edges that
        // touch that point go; the top edge is horizontal anyway, so the square still fills.
        const std::vector<PolyPoint> poly = {{2, 2}, {5, bad}, {8, 2}, {8, 8}, {2, 8}};
        EdgeList e;
        e.Build(SetOf({poly}), 1, 1, 0, 0, 10, 10);
        EXPECT_EQ(e.edges.size(), 2u);  // the two verticals
        const CoverageMask m = CoverageFill({poly});
        EXPECT_EQ(CoverageAt(m, 4, 4), 1.0f);
        EXPECT_EQ(Sum(m), 36.0);
    }
}

// Signed area of a polygon, for the property checks.
double Area(const std::vector<PolyPoint>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) a += p[i].x * p[(i + 1) % p.size()].y - p[i].y * p[(i + 1) % p.size()].x;
    return a / 2;
}

double Perimeter(const std::vector<PolyPoint>& p) {
    double l = 0;
    for (size_t i = 0; i < p.size(); ++i) l += std::hypot(p[(i + 1) % p.size()].x - p[i].x, p[(i + 1) % p.size()].y - p[i].y);
    return l;
}

TEST(Coverage, RandomRectanglesAreExactInX) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-4, 36);
    for (int i = 0; i < 1000; ++i) {
        double x0 = u(rng), x1 = u(rng), y0 = u(rng), y1 = u(rng);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        const CoverageMask m = CoverageFill({Rect(x0, y0, x1, y1)}, 0, 32, 32);
        for (uint32_t y = 0; y < 32; ++y) {
            int samples = 0;  // sub-scanline centres inside [y0, y1)
            for (int k = 0; k < 16; ++k) {
                const float sy = static_cast<float>(y) + (k + 0.5f) * 0.0625f;
                samples += sy >= static_cast<float>(y0) && sy < static_cast<float>(y1);
            }
            for (uint32_t x = 0; x < 32; ++x) {
                const double overlap = std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x)));
                EXPECT_NEAR(CoverageAt(m, x, y), overlap * samples / 16.0, 1e-5) << i << " at " << x << "," << y;
            }
        }
    }
}

TEST(Coverage, RandomPolygonsSumToTheirArea) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 64);
    std::uniform_int_distribution<int> n(3, 9);
    for (int i = 0; i < 1000; ++i) {
        // A star-shaped polygon around a centre, so it is simple and its area is exact.
        const PolyPoint c{u(rng) / 4 + 24, u(rng) / 4 + 24};  // the polygon stays inside the mask
        const int k = n(rng);
        std::vector<PolyPoint> poly;
        for (int j = 0; j < k; ++j) {
            const double ang = 2 * M_PI * (j + std::uniform_real_distribution<double>(0, 0.9)(rng)) / k;
            const double r = 1 + u(rng) / 3;
            poly.push_back({c.x + r * std::cos(ang), c.y + r * std::sin(ang)});
        }
        const CoverageMask m = CoverageFill({poly}, i % 2, 64, 64);  // a simple polygon fills alike under both rules
        double area = std::fabs(Area(poly));
        EXPECT_NEAR(Sum(m), area, Perimeter(poly) / 16) << i;
    }
}

TEST(Coverage, MaskIsSafeFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<double> sums(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 50; ++r) sums[t] = Sum(CoverageFill({Rect(1.5, 1.5, 40.5, 30.5)}, 0, 48, 48));
        });
    for (auto& th : threads) th.join();
    for (double s : sums) EXPECT_NEAR(s, 39.0 * 29.0, 1e-3);
}

}  // namespace
