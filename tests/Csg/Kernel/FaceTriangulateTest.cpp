// Face triangulation building blocks: the uncut fan with sliver flips, convexity, projection,
// hole ownership, ear clipping through the validator, and the validator's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"
#include "FaceSetSupport.h"

using namespace Oskeldar::Quorvane;
using FaceSetSupport::FaceSetBuilder;
using FaceSetSupport::Start;
using FaceTriangulatePts = std::vector<std::array<float, 2>>;

namespace {

// The test faces lie on z = 0 and face +z, so counterclockwise in xy is the front side and gives
// positive areas.
const float kUp[3] = {0, 0, 1};

// Twice the area of each local triangle over the emit ring, in the xy plane.
std::vector<double> TriangleAreas2(const CsgFaceEmitter& e, const FaceSetBuilder& b) {
    std::vector<double> out;
    for (size_t t = 0; t < e.triangles.size(); t += 3) {
        const float* p[3];
        // Two lookups are needed: triangles holds positions within emitRing, and emitRing holds
        // the vertex indices into the builder's positions.
        for (int k = 0; k < 3; ++k) p[k] = b.positions.data() + 3 * size_t(e.emitRing[e.triangles[t + k]]);
        out.push_back((double(p[1][0]) - p[0][0]) * (double(p[2][1]) - p[0][1]) -
                      (double(p[1][1]) - p[0][1]) * (double(p[2][0]) - p[0][0]));
    }
    return out;
}

// A single-fragment face whose every vertex is a corner, reduced to its corner ring.
void SingleRing(CsgFaceEmitter& e, FaceSetBuilder& b, const FaceTriangulatePts& ring, const FaceTriangulatePts& outline) {
    b.Poly2(ring);
    b.Outline(outline);
    b.CloseFace();
    // Build hands out pointers into the builder's vectors, so the polygon and outline must be
    // added before this, and the builder must outlive the emitter's use of the set.
    Start(e, b.Build(), 0.01f);
    // This has to follow Start, which clears and recomputes the flags. Marking everything keeps
    // straight vertices such as (2, 1) in the ring, which the fan tests depend on.
    std::fill(e.cornerFlags.begin(), e.cornerFlags.end(), 1);
    ASSERT_TRUE(e.CornerRings(0));
}

}  // namespace

TEST(CsgFaceTriangulate, UncutFanTable) {
    const FaceTriangulatePts square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    struct Row { const char* name; FaceTriangulatePts ring; bool ok; };
    // The accepted rings hold every outline corner, with extra vertices only on the outline's
    // edges. Each refused ring breaks this once: (3, 0) overshoots the edge ending at (2, 0), and
    // (1, 2) stands where (0, 2) should be.
    const Row rows[] = {
        {"outline itself", square, true},
        {"ring starting elsewhere", {{2, 2}, {0, 2}, {0, 0}, {2, 0}}, true},
        {"extra corner mid edge", {{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}}, true},
        {"extra corner on the edge into the fan start", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}}, true},
        {"vertex beyond an edge's end", {{0, 0}, {3, 0}, {2, 0}, {2, 2}, {0, 2}}, false},
        {"vertex off the outline", {{0, 0}, {1, 0.5f}, {2, 0}, {2, 2}, {0, 2}}, false},
        {"outline corner missing", {{0, 0}, {2, 0}, {2, 2}, {1, 2}}, false},
        {"no vertex at the outline start", {{0.5f, 0}, {2, 0}, {2, 2}, {0, 2}}, false},
    };
    for (const Row& r : rows) {
        FaceSetBuilder b;
        CsgFaceEmitter e;
        SingleRing(e, b, r.ring, square);
        ASSERT_EQ(e.UncutFan(0, kUp), r.ok) << r.name;
        if (!r.ok) continue;
        EXPECT_EQ(e.emitRing.size(), r.ring.size()) << r.name;
        // As many distinct entries as ring vertices means that none was lost or used twice.
        EXPECT_EQ(std::set<uint32_t>(e.emitRing.begin(), e.emitRing.end()).size(), r.ring.size()) << r.name;
        // A ring of n vertices needs n - 2 triangles, so five corners give three triangles and
        // nine indices.
        ASSERT_EQ(e.triangles.size(), 3 * (r.ring.size() - 2)) << r.name;
        double sum = 0;
        // With (0, 1) on the edge into (0, 0), a plain fan would contain the flat triangle (0, 0),
        // (0, 2), (0, 1). Swapping the diagonal it shares with its neighbour gives two triangles
        // of doubled area 2 each, and the sum stays 8.
        for (double a : TriangleAreas2(e, b)) {
            EXPECT_GT(a, 1e-6) << r.name;  // the degenerate fan triangle was flipped away
            sum += a;
        }
        EXPECT_NEAR(sum, 8.0, 1e-9) << r.name;
    }
}

TEST(CsgFaceTriangulate, ConvexityTable) {
    std::vector<EarClipPoint> star;
    // Taking every second point of a regular pentagon turns 144 degrees at each vertex, 720 in
    // all, so the ring goes round twice.
    for (int k : {0, 2, 4, 1, 3}) {
        double a = M_PI / 2 + k * 2 * M_PI / 5;
        star.push_back({int32_t(std::lround(1000 * std::cos(a))), int32_t(std::lround(1000 * std::sin(a)))});
    }
    for (size_t i = 0; i < 5; ++i)  // the star turns left at every vertex
        ASSERT_GT(CsgGeom::Cross3(star[(i + 4) % 5], star[i], star[(i + 1) % 5]), 0);
    struct Row { const char* name; std::vector<EarClipPoint> ring; bool convex; };
    // Collinear vertices are allowed, but a clockwise ring is not. The star has only left turns,
    // so a test of turn signs alone would accept it; the winding has to be checked as well.
    const Row rows[] = {
        {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
        {"square with a collinear vertex", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
        {"triangle", {{0, 0}, {4, 0}, {0, 4}}, true},
        {"clockwise square", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, false},
        {"L shape", {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}, false},
        {"star winding twice", star, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CsgGeom::IsConvexRing(r.ring.data(), uint32_t(r.ring.size())), r.convex) << r.name;
}

TEST(CsgFaceTriangulate, ProjectionRefusesFlatRings) {
    struct Row { const char* name; FaceTriangulatePts ring; bool ok; };
    const Row rows[] = {
        {"square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, true},
        {"collinear ring", {{0, 0}, {1, 0}, {2, 0}}, false},
    };
    for (const Row& r : rows) {
        FaceSetBuilder b;
        CsgFaceEmitter e;
        b.Poly2(r.ring);
        b.CloseFace();
        Start(e, b.Build(), 0.01f);
        // The ring is filled by hand, because corner marking would drop the middle vertex of the
        // collinear row and leave too few corners to reach the projection.
        e.cornerRing.clear();
        for (uint32_t i = 0; i < r.ring.size(); ++i) e.cornerRing.push_back(i);
        e.ringOffsets = {0, uint32_t(r.ring.size())};
        EXPECT_EQ(e.ProjectRings(kUp), r.ok) << r.name;
        if (r.ok) {
            // The side of 2 becomes 4194304 integer units, and the stored area is doubled, hence 2
            // * side * side. That is 2^45, far beyond 32 bits.
            EXPECT_EQ(e.ringAreas, (std::vector<int64_t>{2 * int64_t(4194304) * 4194304}));
        }
    }
}

TEST(CsgFaceTriangulate, NestedHolesGoToTheSmallestContainingRing) {
    // Outer rings are listed counterclockwise and holes clockwise; the sign of the projected area
    // tells them apart.
    const FaceTriangulatePts a = {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, h1 = {{1, 1}, {1, 9}, {9, 9}, {9, 1}};
    const FaceTriangulatePts bb = {{3, 3}, {7, 3}, {7, 7}, {3, 7}}, h2 = {{4, 4}, {4, 6}, {6, 6}, {6, 4}};
    // Ring orders, with the expected owner of each ring (-1 outer).
    struct Row { std::vector<const FaceTriangulatePts*> rings; std::vector<int> owners; };
    // Owners are positions in the given ring order. h2 lies inside both a and bb and must go to
    // bb, the smaller one: index 2 in the first row, 0 in the second and 2 in the third.
    const Row rows[] = {
        {{&a, &h1, &bb, &h2}, {-1, 0, -1, 2}},
        {{&bb, &h2, &a, &h1}, {-1, 0, -1, 2}},
        {{&h2, &h1, &bb, &a}, {2, 3, -1, -1}},
    };
    for (size_t ri = 0; ri < std::size(rows); ++ri) {
        const Row& r = rows[ri];
        FaceSetBuilder b;
        CsgFaceEmitter e;
        for (const FaceTriangulatePts* p : r.rings) b.Poly2(*p);
        b.CloseFace();
        Start(e, b.Build(), 0.01f);
        e.cornerRing.clear();
        e.ringOffsets = {0};
        // Vertices were added polygon by polygon, so taking them in order makes ring k exactly
        // polygon k.
        for (uint32_t v = 0; v < b.welded.size(); ++v) e.cornerRing.push_back(v);
        for (const FaceTriangulatePts* p : r.rings) e.ringOffsets.push_back(e.ringOffsets.back() + uint32_t(p->size()));
        // The order is fixed: ClassifyRings works on the projected rings, and Triangulate needs
        // the owners to know which holes to cut from ring k.
        ASSERT_TRUE(e.ProjectRings(kUp)) << ri;
        ASSERT_TRUE(e.ClassifyRings()) << ri;
        double total = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(e.holeOwners[k], r.owners[k] < 0 ? CsgFaceEmitter::kNone : uint32_t(r.owners[k])) << ri;
            // Holes are skipped because their owner's triangulation already leaves them out.
            if (r.owners[k] >= 0) continue;
            ASSERT_TRUE(e.Triangulate(k, kUp)) << ri;
            for (double t : TriangleAreas2(e, b)) total += t;
        }
        // Ring a without h1 covers 100 - 64 = 36 and bb without h2 covers 16 - 4 = 12, so the
        // doubled total is 96. Giving h2 to the wrong ring would spoil it.
        EXPECT_NEAR(total, 2 * (100 - 64 + 16 - 4), 1e-6) << ri;
    }
}

TEST(CsgFaceTriangulate, NonConvexFacesClipAndValidate) {
    struct Row { const char* name; std::vector<FaceTriangulatePts> fragments; uint32_t triangles; double area2; };
    // The L has six corners and so 6 - 2 = 4 triangles. The square with a hole has eight corners,
    // and joining the hole to the outer ring repeats two of them, which gives 10 - 2 = 8.
    const Row rows[] = {
        {"L shape", {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}}, 4, 6},
        {"square hole",
         {{{0, 0}, {4, 0}, {4, 1}, {3, 1}, {1, 1}, {0, 1}}, {{0, 1}, {1, 1}, {1, 3}, {0, 3}},
          {{3, 1}, {4, 1}, {4, 3}, {3, 3}}, {{0, 3}, {1, 3}, {3, 3}, {4, 3}, {4, 4}, {0, 4}}},
         8, 24},
    };
    for (const Row& r : rows) {
        FaceSetBuilder b;
        CsgFaceEmitter e;
        for (const FaceTriangulatePts& f : r.fragments) b.Poly2(f);
        b.CloseFace();
        Start(e, b.Build(), 0.01f);
        ASSERT_TRUE(e.CornerRings(0)) << r.name;
        ASSERT_TRUE(e.ProjectRings(kUp)) << r.name;
        ASSERT_TRUE(e.ClassifyRings()) << r.name;
        if (e.RingCount() == 1) {
            // Offsets start at 0, so ringOffsets[1] is the length of the only ring. The check
            // makes sure that the L really is a non-convex case.
            EXPECT_FALSE(CsgGeom::IsConvexRing(e.projected.data(), e.ringOffsets[1])) << r.name;
        } else {
            EXPECT_EQ(e.RingCount(), 2u) << r.name;
        }
        // Loop order is not assumed; the ring with the positive area is the outer one.
        uint32_t outer = e.ringAreas[0] > 0 ? 0 : 1;
        ASSERT_TRUE(e.Triangulate(outer, kUp)) << r.name;
        EXPECT_EQ(e.triangles.size(), 3 * r.triangles) << r.name;
        double sum = 0;
        for (double t : TriangleAreas2(e, b)) {
            EXPECT_GT(t, 0) << r.name;
            sum += t;
        }
        EXPECT_NEAR(sum, r.area2, 1e-9) << r.name;
    }
}

TEST(CsgFaceTriangulate, ValidatorTable) {
    // Rectangle 3 x 2 (twice the area 12) as the base, then one fault per row.
    const std::vector<EarClipPoint> rect = {{0, 0}, {3, 0}, {3, 2}, {0, 2}};
    struct Row {
        const char* name;
        std::vector<EarClipPoint> points;
        std::vector<uint32_t> offsets, welded, triangles;
        bool valid;
    };
    // Some faults are visible to one check only. In the short row the areas add up to 6 + 5 = 11
    // instead of 12, while the welded ids make the edges look right. The doubled triangle adds up
    // to 12 and fails on its edges alone. In the missing edge row the area is right too, but 0 to
    // 2 is used in place of 0 to 1 and 1 to 2.
    const Row rows[] = {
        {"valid", rect, {0, 4}, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}, true},
        {"repeated welded id", rect, {0, 4}, {0, 1, 2, 0}, {0, 1, 2, 0, 2, 3}, false},
        {"clockwise triangle", rect, {0, 4}, {0, 1, 2, 3}, {0, 2, 1, 0, 2, 3}, false},
        // The last triangle reaches a point that welds onto corner 3 but lies one unit off.
        {"area one unit short", {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {-1, 1}}, {0, 4}, {0, 1, 2, 3, 3},
         {0, 1, 2, 0, 2, 4}, false},
        {"edge twice in one direction", rect, {0, 4}, {0, 1, 2, 3}, {0, 1, 2, 0, 1, 2}, false},
        {"ring edge missing", {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, {0, 5}, {0, 1, 2, 3, 4},
         {0, 2, 3, 0, 3, 4}, false},
        {"no triangles", rect, {0, 4}, {0, 1, 2, 3}, {}, false},
    };
    // The same scratch table serves all rows, so what one call leaves in it must not change the
    // next result.
    std::vector<uint64_t> table;
    for (const Row& r : rows)
        EXPECT_EQ(CsgGeom::ValidateTriangulation(r.points, r.offsets, r.welded.data(), r.triangles, table), r.valid)
            << r.name;
}

TEST(CsgFaceTriangulate, SliverLongestEdgeTable) {
    struct Row { std::array<float, 3> a, b, c; int longest; bool sliver; };
    // Edges are numbered ab = 0, bc = 1, ca = 2. With an edge of length 10 as base, the height
    // decides: 0.05 is under the 0.1 limit and counts as a sliver, 0.2 does not.
    const Row rows[] = {
        {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, 0, false},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, false},
        {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 2, false},         // ab = bc, ca longer
        {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, 1, false},           // bc = ca, bc kept
        {{0, 0, 0}, {10, 0, 0}, {5, 0.05f, 0}, 0, true},
        {{0, 0, 0}, {10, 0, 0}, {5, 0.2f, 0}, 0, false},
        {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, 2, true},          // degenerate
    };
    for (const Row& r : rows) {
        // The start value is no valid edge number, so a call that fails to set the result would
        // show up in the comparison below.
        int longest = -1;
        bool s = CsgGeom::IsSliver(r.a.data(), r.b.data(), r.c.data(), 0.1f, longest);
        EXPECT_EQ(s, r.sliver) << r.c[0] << " " << r.c[1];
        EXPECT_EQ(longest, r.longest) << r.c[0] << " " << r.c[1];
        // A good triangle must also face kUp. In these rows that is the same as c lying above the
        // x axis; the third row, with c at (2, 0), runs clockwise and is refused although it is no
        // sliver.
        EXPECT_EQ(CsgGeom::IsGoodTriangle(r.a.data(), r.b.data(), r.c.data(), kUp, 0.1f), !r.sliver && r.c[1] > 0);
    }
}
