// Plane splitting and fragmenting: the fixed split cases, bit-identical split points from
// both directions of an edge, the polygon limit, a property run of random cuts, and the
// sphere culling against constraint solids.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"
#include "Csg/Kernel/PolygonSoup.h"

using namespace Oskeldar::Quorvane;

namespace {

// Each vertex appended by these tests carries this normal, even on the tilted faces further down.
// No check reads normals back, so only positions decide the results.
const float kN[3] = {0, 0, 1};

// Appends the points in the given order and closes them into one polygon. The texture coordinates
// just repeat x and y.
void AddPolygon(PolygonSoup& s, const std::vector<std::array<float, 3>>& pts) {
    for (const auto& p : pts) {
        const float uv[2] = {p[0], p[1]};
        s.AppendVertex(p.data(), kN, uv);
    }
    s.ClosePolygon();
}

// Polygon k owns the vertices from offsets[k] up to but not including offsets[k + 1], three floats
// each. The result is a copy, so it stays valid when a later split appends to the soup.
std::vector<std::array<float, 3>> Vertices(const PolygonSoup& s, uint32_t k) {
    std::vector<std::array<float, 3>> v;
    for (uint32_t i = s.offsets[k]; i < s.offsets[k + 1]; ++i)
        v.push_back({s.positions[i * 3], s.positions[i * 3 + 1], s.positions[i * 3 + 2]});
    return v;
}

// Compares bytes, not values: a coordinate one rounding step away counts as missing, and so does
// -0 where 0 is asked for.
bool Holds(const std::vector<std::array<float, 3>>& v, std::array<float, 3> p) {
    for (const auto& q : v)
        if (std::memcmp(q.data(), p.data(), sizeof p) == 0) return true;
    return false;
}

// Sums the edge terms of Newell's formula, which gives a vector of twice the area whatever way the
// polygon is tilted. For the unit square in z = 0 only the edge from (1, 1) to (0, 1) adds to
// n[2], with (1 - 0) * (1 + 1) = 2, so the area is 1. The last vertex pairs with the first to
// close the outline.
double Area(const PolygonSoup& s, uint32_t k) {
    double n[3] = {0, 0, 0};
    const uint32_t b = s.offsets[k], e = s.offsets[k + 1];
    for (uint32_t i = b; i < e; ++i) {
        const float *p = &s.positions[i * 3], *q = &s.positions[(i + 1 < e ? i + 1 : b) * 3];
        n[0] += (double(p[1]) - q[1]) * (double(p[2]) + q[2]);
        n[1] += (double(p[2]) - q[2]) * (double(p[0]) + q[0]);
        n[2] += (double(p[0]) - q[0]) * (double(p[1]) + q[1]);
    }
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Builds the plane through point p with the given normal, which may have any length but zero.
// Plane(1, 0, 0, 5, 0, 0) becomes {1, 0, 0, -5}, so a point's distance is x - 5 and the front is
// the side the normal points to.
CsgPlane Plane(double nx, double ny, double nz, double px, double py, double pz) {
    double l = std::sqrt(nx * nx + ny * ny + nz * nz);
    nx /= l, ny /= l, nz /= l;
    return {float(nx), float(ny), float(nz), float(-(nx * px + ny * py + nz * pz))};
}

}  // namespace

TEST(PolygonSoup, CloseGivesMeanCentroidAndLargestRadius) {
    PolygonSoup s;
    // The leading 0 is there before any polygon exists, so that polygon k can read offsets[k] and
    // offsets[k + 1] without a special case for the first.
    EXPECT_EQ(s.offsets, std::vector<uint32_t>{0});
    AddPolygon(s, {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
    s.ClosePolygon();  // an empty polygon
    ASSERT_EQ(s.PolygonCount(), 2u);
    // The mean of the corners is ((0 + 4 + 4 + 0) / 4, (0 + 0 + 2 + 2) / 4) = (2, 1), and each
    // corner is sqrt(2 * 2 + 1 * 1) away from it.
    EXPECT_EQ(s.centroids[0], 2.0f);
    EXPECT_EQ(s.centroids[1], 1.0f);
    EXPECT_FLOAT_EQ(s.radii[0], std::sqrt(5.0f));
    EXPECT_EQ(s.radii[1], 0.0f);
    // Index 3 is the x of the second centroid. A polygon without vertices gets zeros, not the
    // result of a division by its vertex count.
    EXPECT_EQ(s.centroids[3], 0.0f);
    s.Reset();
    EXPECT_EQ(s.offsets, std::vector<uint32_t>{0});
    EXPECT_TRUE(s.positions.empty() && s.centroids.empty() && s.radii.empty());
}

TEST(PolygonSoup, SplitCases) {
    const float x = 1e-3f;
    // One splitter serves all the cases, so anything left in it by one split must not affect the
    // next.
    PolygonSplitter sp;
    {  // all vertices within the tolerance of the plane
        PolygonSoup s;
        AddPolygon(s, {{0, 0, 0}, {1, 0, 0.0005f}, {1, 1, -0.0009f}, {0, 1, 0}});
        // The distances are 0, 0.0005, -0.0009 and 0, all within 0.001. The split reports false
        // and appends nothing.
        EXPECT_FALSE(s.SplitByPlane(0, CsgPlane{0, 0, 1, 0}, x, sp));
        EXPECT_EQ(s.PolygonCount(), 1u);
    }
    {  // through two opposite corners
        PolygonSoup s;
        AddPolygon(s, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        // The corners (0, 0) and (1, 1) lie on the plane and go to both halves unchanged, while
        // (1, 0) is about 0.71 in front and (0, 1) as far behind. No new point is computed.
        ASSERT_TRUE(s.SplitByPlane(0, Plane(1, -1, 0, 0, 0, 0), x, sp));
        // The source stays in place as polygon 0, and the halves are appended behind it as 1 and
        // 2.
        ASSERT_EQ(s.PolygonCount(), 3u);
        for (uint32_t k : {1u, 2u}) {
            auto v = Vertices(s, k);
            ASSERT_EQ(v.size(), 3u);
            EXPECT_TRUE(Holds(v, {0, 0, 0}) && Holds(v, {1, 1, 0}));
        }
        EXPECT_TRUE(Holds(Vertices(s, 1), {1, 0, 0}));  // the front half first
        EXPECT_TRUE(Holds(Vertices(s, 2), {0, 1, 0}));
        EXPECT_EQ(s.positions.size(), 3u * (4 + 3 + 3));
    }
    {  // an edge from 2x in front to 0.5x behind is not cut
        PolygonSoup s;
        // The distances are 0.002, -0.0005 and -0.003. The middle vertex is within the tolerance,
        // so it counts as on the plane and belongs to both halves. Only the edge between the third
        // and first vertices runs from clearly behind to clearly in front and gets a cut.
        AddPolygon(s, {{0, 0, 2 * x}, {1, 0, -0.5f * x}, {1, 1, -3 * x}});
        ASSERT_TRUE(s.SplitByPlane(0, CsgPlane{0, 0, 1, 0}, x, sp));
        auto front = Vertices(s, 1), back = Vertices(s, 2);
        EXPECT_TRUE(Holds(front, {0, 0, 2 * x}) && Holds(front, {1, 0, -0.5f * x}));
        EXPECT_EQ(front.size(), 3u);  // plus the cut of the far edge
        EXPECT_FALSE(Holds(back, {0, 0, 2 * x}));
        EXPECT_TRUE(Holds(back, {1, 0, -0.5f * x}) && Holds(back, {1, 1, -3 * x}));
    }
    {  // a plane that misses the bounding sphere
        PolygonSoup s;
        AddPolygon(s, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
        // The centroid is at x = 2/3 with a radius of about 0.75, while the plane is more than 4
        // away.
        EXPECT_FALSE(s.SplitByPlane(0, Plane(1, 0, 0, 5, 0, 0), x, sp));
    }
}

TEST(PolygonSoup, NeighboursAgreeOnSplitPointsToTheBit) {
    // Two squares sharing the edge y = 1, running along it in opposite directions.
    const float x = 1e-5f;
    PolygonSplitter sp;
    std::mt19937 rng(0x5EED0004u);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    std::uniform_real_distribution<float> along(0.3f, 0.7f);
    for (int iter = 0; iter < 200; ++iter) {
        SCOPED_TRACE("iteration " + std::to_string(iter));
        float ox = u(rng), oz = u(rng);
        // The jitter is at most 0.1 per draw, so a and d stay near x = 0 and b and c beyond x = 1.
        // The corners need not lie exactly in one plane.
        std::array<float, 3> a = {ox, 0.1f + u(rng), oz}, b = {1.3f + ox, 0.2f + u(rng), oz + u(rng)};
        std::array<float, 3> c = {1.1f + ox, 1.0f + u(rng), oz + u(rng)}, d = {ox + u(rng), 1.0f + u(rng), oz};
        std::array<float, 3> e = {c[0] + u(rng), 2.2f, c[2]}, f = {d[0], 2.1f, d[2] + u(rng)};
        // Keeping the cut between 0.3 and 0.7 of the edge holds it well away from c and d, so
        // neither corner falls within the tolerance and replaces the computed point.
        const float t = along(rng);  // through a point of the shared edge (c, d)
        CsgPlane pl = Plane(1, 2 * u(rng), 3 * u(rng), c[0] + (d[0] - c[0]) * t, c[1] + (d[1] - c[1]) * t,
                            c[2] + (d[2] - c[2]) * t);
        PolygonSoup s;
        AddPolygon(s, {a, b, c, d});
        AddPolygon(s, {d, c, e, f});
        // The order of the two splits fixes the numbering read below: polygons 0 and 1 are the
        // sources, 2 and 3 the halves of the first, 4 and 5 the halves of the second.
        ASSERT_TRUE(s.SplitByPlane(0, pl, x, sp));
        ASSERT_TRUE(s.SplitByPlane(1, pl, x, sp));
        auto fa = Vertices(s, 2), ba = Vertices(s, 3), fb = Vertices(s, 4), bb = Vertices(s, 5);
        // Four corners appear once each and the two cut points twice, once in either half: 4 + 2 *
        // 2 = 8.
        ASSERT_EQ(fa.size() + ba.size(), 8u);
        ASSERT_EQ(fb.size() + bb.size(), 8u);
        // The new points: those in both halves of a split that are not input corners.
        auto fresh = [&](const std::vector<std::array<float, 3>>& h, const std::vector<std::array<float, 3>>& o,
                         const std::vector<std::array<float, 3>>& corners) {
            std::vector<std::array<float, 3>> r;
            for (const auto& p : h)
                if (Holds(o, p) && !Holds(corners, p)) r.push_back(p);
            return r;
        };
        auto na = fresh(fa, ba, {a, b, c, d}), nb = fresh(fb, bb, {d, c, e, f});
        ASSERT_EQ(na.size(), 2u);
        ASSERT_EQ(nb.size(), 2u);
        // One cut of each square lies on the shared edge, the other on a-b or e-f, so exactly one
        // point may match. The first square walks the edge from c to d and the second from d to c;
        // interpolating from whichever end comes first could round differently and leave a crack.
        int shared = 0;
        for (const auto& p : na) shared += Holds(nb, p);
        EXPECT_EQ(shared, 1) << "the point on the shared edge differs";
    }
}

TEST(PolygonSoup, FragmentStopsPastTheLimit) {
    // Parallel cuts each split one strip, and each split appends two polygons. 2047 cuts give 1 +
    // 2 * 2047 = 4095 polygons, of which 2048 are final strips; 2048 cuts reach 4097. The count is
    // always odd, so 4096 itself never occurs.
    for (uint32_t planes : {2047u, 2048u}) {
        PolygonSoup s;
        AddPolygon(s, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        std::vector<CsgPlane> cuts;
        // Puts the planes at x = i / (planes + 1), evenly spaced inside the unit square and about
        // 0.0005 apart, far more than the tolerance of 1e-6.
        for (uint32_t i = 1; i <= planes; ++i) cuts.push_back(CsgPlane{1, 0, 0, -float(i) / float(planes + 1)});
        PolygonSplitter sp;
        std::vector<uint64_t> stack;
        std::vector<uint32_t> kept;
        bool ok = s.Fragment(cuts, {}, 1e-6f, sp, stack, kept);
        EXPECT_EQ(ok, planes == 2047u) << planes;
        if (ok) {
            EXPECT_EQ(s.PolygonCount(), 4095u);
            EXPECT_EQ(kept.size(), 2048u);
        } else {
            // The split that passes the limit is still in the soup when Fragment returns false.
            EXPECT_EQ(s.PolygonCount(), 4097u);
        }
    }
}

TEST(PolygonSoup, RandomCutsKeepAreaAndSides) {
    std::mt19937 rng(0x5EED0005u);
    std::uniform_real_distribution<double> u(-1, 1);
    const float x = 1e-5f;
    PolygonSoup s;
    PolygonSplitter sp;
    // Neither stack nor kept is cleared between iterations, so Fragment must start both afresh;
    // leftovers in kept would spoil the area sum.
    std::vector<uint64_t> stack;
    std::vector<uint32_t> kept;
    for (int iter = 0; iter < 300; ++iter) {
        SCOPED_TRACE("seed 0x5EED0005 iteration " + std::to_string(iter));
        s.Reset();
        // A convex face: a regular polygon in a tilted plane.
        const int n = 3 + iter % 10;
        // Each vertex is cos * ax + sin * ay, so all of them lie in the plane of these two
        // vectors. The axes are not quite perpendicular, which stretches the regular polygon but
        // leaves it convex.
        const double ax[3] = {1, 0.2, 0.1}, ay[3] = {-0.1, 0.3, 1};
        for (int i = 0; i < n; ++i) {
            double t = 6.283185307179586 * i / n, c = std::cos(t), sn = std::sin(t);
            float p[3] = {float(c * ax[0] + sn * ay[0]), float(c * ax[1] + sn * ay[1]), float(c * ax[2] + sn * ay[2])};
            const float uv[2] = {p[0], p[1]};
            s.AppendVertex(p, kN, uv);
        }
        s.ClosePolygon();
        const double area = Area(s, 0);
        std::vector<CsgPlane> cuts;
        const int m = 1 + iter % 12;
        for (int i = 0; i < m; ++i) cuts.push_back(Plane(u(rng), u(rng), u(rng), 0.5 * u(rng), 0.5 * u(rng), 0.5 * u(rng)));
        ASSERT_TRUE(s.Fragment(cuts, {}, x, sp, stack, kept));
        // The kept fragments must tile the face: a lost one lowers the sum, and a source kept
        // beside its halves raises it.
        double sum = 0;
        for (uint32_t k : kept) {
            sum += Area(s, k);
            for (const CsgPlane& pl : cuts) {
                // A vertex within the tolerance satisfies both sides. Only a fragment with
                // vertices clearly on either side of a cut fails.
                bool front = true, back = true;
                for (uint32_t v = s.offsets[k]; v < s.offsets[k + 1]; ++v) {
                    float d = CsgKernel::PlaneDistance(pl, &s.positions[v * 3]);
                    front = front && d >= -x;
                    back = back && d <= x;
                }
                EXPECT_TRUE(front || back) << "fragment " << k << " crosses a cut";
            }
        }
        EXPECT_NEAR(sum, area, area * 1e-5);
        EXPECT_GT(kept.size(), 0u);
    }
}

TEST(PolygonSoup, ConstraintsCullBySphere) {
    CsgBrushDesc d;
    d.primitive.shape = 0;
    d.primitive.size[0] = d.primitive.size[1] = d.primitive.size[2] = 4;
    CsgSolid box;
    CsgKernel::BuildBrushMeshes(d, BrushTransform{}, box);
    ASSERT_EQ(box.FaceCount(), 6u);
    // Both planes cross a face centred at 0. The first split appends 2 polygons and the second
    // splits both of those, appending 4, so the count is 1 + 2 + 4 = 7 with 4 kept.
    const std::vector<CsgPlane> cuts = {Plane(1, 0, 0, 0.1, 0, 0), Plane(0, 1, 0, 0, 0.05, 0)};
    struct Case {
        std::string name;
        float offset;  // the face's centre in x
        // With 0, fragments whose bounding sphere is inside the solid are dropped; with 1, those
        // whose sphere is outside it.
        uint8_t inside;
        uint32_t polygons;  // after fragmenting; 1 means dropped before any split
        size_t kept;
    } cases[] = {
        {"inside a subtract solid", 0, 0, 1, 0},
        {"crossing a subtract solid", 2, 0, 3, 2},
        {"outside a receiver", 10, 1, 1, 0},
        {"inside a receiver", 0, 1, 7, 4},
    };
    PolygonSoup s;
    PolygonSplitter sp;
    std::vector<uint64_t> stack;
    std::vector<uint32_t> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.Reset();
        const float o = c.offset;
        AddPolygon(s, {{o - 0.5f, -0.5f, 0}, {o + 0.5f, -0.5f, 0}, {o + 0.5f, 0.5f, 0}, {o - 0.5f, 0.5f, 0}});
        std::vector<uint64_t> stackCopy;
        // The face at offset 2 spans x from 1.5 to 2.5 and is cut once, at x = 2. Its inner half
        // is kept too: its sphere is centred at 1.75 with a radius of about 0.56 and so reaches
        // past the box's side. Culling by sphere keeps whatever it cannot decide.
        const std::vector<CsgPlane> faceCuts = c.offset == 2 ? std::vector<CsgPlane>{Plane(1, 0, 0, 2, 0, 0)} : cuts;
        ASSERT_TRUE(s.Fragment(faceCuts, {CsgConstraint{&box, c.inside}}, 1e-5f, sp, stack, kept));
        EXPECT_EQ(s.PolygonCount(), c.polygons);
        EXPECT_EQ(kept.size(), c.kept);
    }
}
