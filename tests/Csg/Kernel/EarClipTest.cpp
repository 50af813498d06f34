// Ear clipping: the fixed cases as one table, a property run over random star-shaped
// polygons with holes checked in 128-bit arithmetic, and degenerate rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/EarClip.h"
#include "EarClipSupport.h"

using namespace Oskeldar::Quorvane;
using namespace EarClipCheck;

namespace {

// Polygons go through a triangulator and the index list it appends is judged by properties of the
// result, not by an exact list of triangles. Valid input must give corners in range, no clockwise
// triangle, and doubled areas that sum to the outer ring less its holes; the random run also
// rejects overlaps. Degenerate input is held only to the index range and an upper bound on the
// count. The first ring is the outer one, later rings are holes, and indices run on through all of
// them. Each loop reuses one triangulator, so state left by one polygon could upset the next.
EarClipPolygon Make(const std::vector<std::vector<EarClipPoint>>& rings) {
    EarClipPolygon p;
    for (const auto& r : rings) AddRing(p, r);
    return p;
}

// Rounding must not flatten a corner, or the expected count could change. With n = 80 and r =
// 10000 each point stands about 31 units off the chord between its neighbours, far more than the
// rounding moves it.
std::vector<EarClipPoint> Convex(int n, double r) {
    std::vector<EarClipPoint> ring;
    for (int i = 0; i < n; ++i) {
        double a = 6.283185307179586 * i / n;
        ring.push_back({int32_t(std::llround(r * std::cos(a))), int32_t(std::llround(r * std::sin(a)))});
    }
    return ring;
}

// One row of the fixed table. An empty used or unused list makes no demand, and hashing is
// otherwise 0 or 1, compared with Hashing() after the call.
struct Case {
    std::string name;
    EarClipPolygon polygon;
    bool keepCollinear;
    uint32_t triangles;
    int hashing;                   // -1: not checked
    std::vector<uint32_t> used;    // indices that must be corners
    std::vector<uint32_t> unused;  // indices that must not be
};

}  // namespace

// The arguments a, b, c, d stand for a·b - c·d, so the first line is 15 - 14 = 1.
TEST(CsgExactCross, ExactBelowTheBitLimitSignAbove) {
    EXPECT_EQ(CsgGeom::ExactCross(3, 5, 2, 7), 1);
    EXPECT_EQ(CsgGeom::ExactCross(-(int64_t(1) << 30), int64_t(1) << 30, 1, 1), -(int64_t(1) << 60) - 1);
    // 2^32 · 2^32 does not fit: only the sign comes back.
    EXPECT_EQ(CsgGeom::ExactCross(int64_t(1) << 32, int64_t(1) << 32, 1, 1), 1);
    // Here the difference is 1 - 2^64, so -1 is its sign and not its value.
    EXPECT_EQ(CsgGeom::ExactCross(1, 1, int64_t(1) << 32, int64_t(1) << 32), -1);
    EXPECT_EQ(CsgGeom::ExactCross(int64_t(1) << 32, 3, 3, int64_t(1) << 32), 0);
}

TEST(EarClip, FixedCasesTable) {
    // Coordinate differences reach 2^32 - 2, too wide for int32_t, and the square's doubled area
    // is close to 2^65, too wide for 64 bits.
    const int32_t h = 2147483647;  // side 2^32 - 2 centred on the origin
    // A simple ring of n points gives n - 2 triangles, and a hole adds its points plus 2: the
    // square hole gives 8 - 2 + 2 = 8. The one-point hole gives 4, one for each side of the
    // square, and the repeated closing point adds none.
    std::vector<Case> cases = {
        {"ccw unit square", Make({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}), false, 2, 0, {0, 1, 2, 3}, {}},
        {"cw unit square", Make({{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}), false, 2, 0, {0, 1, 2, 3}, {}},
        {"closing point repeated", Make({{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}), false, 2, 0, {}, {4}},
        {"two-point outer ring", Make({{{0, 0}, {4, 0}}}), false, 0, -1, {}, {}},
        {"no rings", EarClipPolygon{}, false, 0, -1, {}, {}},
        {"convex 80", Make({Convex(80, 10000)}), false, 78, 0, {}, {}},
        {"convex 81", Make({Convex(81, 10000)}), false, 79, 1, {}, {}},
        {"one-point hole", Make({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 4}}}), false, 4, 0, {4}, {}},
        {"edge midpoint", Make({{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}), false, 3, 0, {1}, {}},
        {"edge midpoint kept", Make({{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}), true, 3, 0, {1}, {}},
        {"square hole", Make({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}}), false, 8, 0,
         {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"beyond 62 bits", Make({{{-h, -h}, {h, -h}, {h, h}, {-h, h}}}), false, 2, 0, {0, 1, 2, 3}, {}},
    };
    EarClipTriangulator tri;
    EXPECT_FALSE(tri.KeepCollinear);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tri.KeepCollinear = c.keepCollinear;
        std::vector<uint32_t> out = {77, 88, 99};  // earlier contents stay
        uint32_t n = tri.Triangulate(c.polygon, out);
        ASSERT_EQ(n, c.triangles);
        // Fatal, because the loops below index out in steps of three from entry 3.
        ASSERT_EQ(out.size(), 3 + 3 * size_t(n));
        EXPECT_EQ(out[0], 77u);
        EXPECT_EQ(out[1], 88u);
        EXPECT_EQ(out[2], 99u);
        if (c.hashing >= 0) {
            EXPECT_EQ(tri.Hashing(), c.hashing == 1);
        }
        const auto& P = c.polygon.points;
        for (size_t t = 3; t < out.size(); t += 3) {
            for (int k = 0; k < 3; ++k) ASSERT_LT(out[t + k], P.size());
            // Strictly positive, so clockwise input must still come out counter-clockwise, and
            // flat triangles are not accepted here. The number printed counts the three preset
            // entries as triangle 0.
            EXPECT_GT(Orient(P[out[t]], P[out[t + 1]], P[out[t + 2]]), 0) << "triangle " << t / 3;
        }
        for (uint32_t u : c.used) EXPECT_NE(std::find(out.begin() + 3, out.end(), u), out.end()) << u;
        for (uint32_t u : c.unused) EXPECT_EQ(std::find(out.begin() + 3, out.end(), u), out.end()) << u;
        // The row without rings has no ring offsets for RingArea2 to read.
        if (n) {
            i128 sum = 0;
            for (size_t t = 3; t < out.size(); t += 3) sum += Orient(P[out[t]], P[out[t + 1]], P[out[t + 2]]);
            // RingArea2 drops the sign, so the winding of a ring does not matter. For the square
            // hole this is 200 - 32 = 168.
            i128 want = RingArea2(c.polygon, 0);
            for (uint32_t r = 1; r < c.polygon.ringCount; ++r) want -= RingArea2(c.polygon, r);
            EXPECT_TRUE(sum == want);
        }
    }
}

TEST(EarClip, NodeCountShowsTheBridgeCopies) {
    EarClipTriangulator tri;
    std::vector<uint32_t> out;
    tri.Triangulate(Make({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}}), out);
    EXPECT_EQ(tri.NodeCount(), 10u);  // eight ring nodes and the two ends of one bridge
    // The repeated closing point still gets a node, although the table shows that no triangle uses
    // it.
    tri.Triangulate(Make({{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}}), out);
    EXPECT_EQ(tri.NodeCount(), 5u);  // the node list starts empty on every call
}

namespace {

// Star-shaped outer ring with up to six disjoint star-shaped holes around the centre.
EarClipPolygon RandomPolygon(std::mt19937_64& rng, double R, int n, int holes) {
    EarClipPolygon p;
    AddRing(p, StarRing(rng, n, 0, 0, 0.5 * R, R, rng() & 1));
    std::uniform_int_distribution<int> hn(3, 12);
    for (int k = 0; k < holes; ++k) {
        double a = 6.283185307179586 * k / 6;
        // Neighbouring hole centres lie 0.18 R apart and no hole reaches beyond 0.07 R from its
        // own, which leaves a gap of at least 0.04 R. Together the holes stay within 0.25 R of the
        // origin.
        AddRing(p, StarRing(rng, hn(rng), 0.18 * R * std::cos(a), 0.18 * R * std::sin(a), 0.02 * R, 0.07 * R, rng() & 1));
    }
    return p;
}

// Returns void because the fatal assertions inside return from it. The generator runs on from
// polygon to polygon, so repeating a failing iteration means running all those before it from the
// same seed.
void PropertyRun(double R, uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    EarClipTriangulator tri;
    std::vector<uint32_t> out;
    int sawHashing = 0, sawPlain = 0;
    for (int iter = 0; iter < count; ++iter) {
        std::uniform_int_distribution<int> nd(3, 300);
        int n = iter % 5 == 0 ? 76 + iter % 9 : nd(rng);  // both ear tests, around 80
        // With 8 or more sectors, neighbouring outer points are at most 81 degrees apart, so the
        // outer edges stay about 0.38 R from the centre, clear of the holes. Fewer points could
        // let an edge cut through them.
        int holes = n >= 8 ? int(rng() % 7) : 0;
        EarClipPolygon poly = RandomPolygon(rng, R, n, holes);
        out.clear();
        uint32_t t = tri.Triangulate(poly, out);
        (tri.Hashing() ? sawHashing : sawPlain)++;
        SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(iter));
        const auto& P = poly.points;
        ASSERT_EQ(out.size(), 3 * size_t(t));
        // Bridging a hole adds two nodes, and n nodes give n - 2 triangles. An outer ring of 10
        // with holes of 3 and 4 points gives 17 - 2 + 4 = 19. Flat triangles count too.
        ASSERT_EQ(t, P.size() - 2 + 2 * (poly.ringCount - 1));
        i128 sum = 0;
        std::vector<std::array<EarClipPoint, 3>> tris;
        for (size_t i = 0; i < out.size(); i += 3) {
            for (int k = 0; k < 3; ++k) ASSERT_LT(out[i + k], P.size());
            std::array<EarClipPoint, 3> tr = {P[out[i]], P[out[i + 1]], P[out[i + 2]]};
            i128 a = Orient(tr[0], tr[1], tr[2]);
            ASSERT_GE(a, 0) << "clockwise triangle " << i / 3;
            sum += a;
            // Flat triangles cover nothing, so they are left out of the overlap test.
            if (a > 0) tris.push_back(tr);
        }
        i128 want = RingArea2(poly, 0);
        for (uint32_t r = 1; r < poly.ringCount; ++r) want -= RingArea2(poly, r);
        // Matching areas alone could hide an overlap that makes up for a gap, hence the pairwise
        // test that follows.
        ASSERT_TRUE(sum == want) << "area mismatch";
        for (size_t i = 0; i < tris.size(); ++i)
            for (size_t j = i + 1; j < tris.size(); ++j)
                ASSERT_TRUE(InteriorsDisjoint(tris[i].data(), tris[j].data())) << "overlap " << i << " " << j;
    }
    // Fails if the random sizes never reached one of the two ear tests, which would leave it
    // unchecked.
    EXPECT_GT(sawHashing, 0);
    EXPECT_GT(sawPlain, 0);
}

}  // namespace

TEST(EarClip, RandomPolygonsWithHolesUpTo2Pow20) { PropertyRun(1 << 20, 0x5EED0001u, 1500); }
// Coordinate differences can reach 2^31, just past int32_t, and their products 2^62.
TEST(EarClip, RandomPolygonsWithHolesUpTo2Pow30) { PropertyRun(1 << 30, 0x5EED0002u, 1500); }

TEST(EarClip, DegenerateRingsTerminateInRange) {
    std::vector<std::vector<std::vector<EarClipPoint>>> shapes = {
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {{{0, 0}, {0, 0}, {5, 0}, {5, 0}, {5, 5}, {5, 5}, {0, 5}}},
        {{{0, 0}, {4, 4}, {4, 0}, {0, 4}}},                        // bow tie
        {{{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, -5}, {5, 15}}},  // self-crossing
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 5}, {5, 5}, {5, 5}}},
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{1, 1}, {20, 1}, {20, 3}}},
    };
    std::mt19937_64 rng(0x5EED0003u);
    for (int i = 0; i < 300; ++i) {  // random crossing rings
        std::vector<EarClipPoint> r;
        int n = 3 + int(rng() % 40);
        // Only 21 values per axis, so repeated points, straight runs and crossings are common.
        for (int k = 0; k < n; ++k) r.push_back({int32_t(rng() % 21) - 10, int32_t(rng() % 21) - 10});
        shapes.push_back({r});
    }
    EarClipTriangulator tri;
    for (int keep = 0; keep < 2; ++keep) {
        tri.KeepCollinear = keep;
        for (size_t s = 0; s < shapes.size(); ++s) {
            EarClipPolygon poly = Make(shapes[s]);
            std::vector<uint32_t> out;
            uint32_t t = tri.Triangulate(poly, out);
            SCOPED_TRACE("shape " + std::to_string(s));
            // Only a bound, since such rings may give fewer triangles: the bow tie may give at
            // most 4 - 2 = 2. Every shape has at least 3 points, so the unsigned subtraction
            // cannot wrap.
            EXPECT_LE(t, poly.points.size() - 2 + 2 * (poly.ringCount - 1));
            for (uint32_t v : out) ASSERT_LT(v, poly.points.size());
        }
    }
}
