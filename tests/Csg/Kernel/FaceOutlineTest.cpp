// Outline loops and corner marking on hand-built face sets: merging, holes, touching squares,
// tolerance-straight vertices, closing repeats and the fragment fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Csg/Kernel/CsgGeom.h"
#include "Csg/Kernel/CsgRecords.h"
#include "FaceSetSupport.h"

using namespace Oskeldar::Quorvane;
using FaceSetSupport::FaceSetBuilder;
using FaceSetSupport::Id;
using FaceSetSupport::Start;

namespace {

// Twice the signed area of a loop in the xy plane.
double LoopArea2(const CsgFaceEmitter& e, const FaceSetBuilder& b, uint32_t loop) {
    // The shoelace sum is positive for a counterclockwise loop and negative for a clockwise one;
    // it stays doubled, so a 2 x 2 square gives 8.
    double a = 0;
    // loopOffsets has one entry more than there are loops, so the entry after the last loop exists
    // and marks its end.
    uint32_t s = e.loopOffsets[loop], n = e.loopOffsets[loop + 1] - s;
    for (uint32_t i = 0; i < n; ++i) {
        // loopVertices holds vertex indices, not welded ids, so they index positions directly. The
        // modulo adds the edge from the last vertex back to the first.
        uint32_t p = e.loopVertices[s + i], q = e.loopVertices[s + (i + 1) % n];
        a += double(b.positions[3 * p]) * b.positions[3 * q + 1] - double(b.positions[3 * q]) * b.positions[3 * p + 1];
    }
    return a;
}


}  // namespace

TEST(CsgFaceOutline, DominantAxesKeepCounterClockwise) {
    struct Row { std::array<float, 3> n; int first, second; };
    // The axis with the largest absolute component is left out and the sign of that component sets
    // the order: +x gives (1, 2), -x gives (2, 1).
    const Row rows[] = {{{1, 0.2f, -0.3f}, 1, 2}, {{-1, 0.5f, 0.5f}, 2, 1}, {{0.1f, 0.9f, 0.3f}, 2, 0},
                        {{0.1f, -0.9f, 0.3f}, 0, 2}, {{0.1f, 0.2f, 0.8f}, 0, 1}, {{0.3f, -0.2f, -0.8f}, 1, 0}};
    for (const Row& r : rows) {
        CsgGeom::AxisPair a = CsgGeom::DominantAxes(r.n.data());
        EXPECT_EQ(a.first, r.first);
        EXPECT_EQ(a.second, r.second);
        // The axis pair with the normal's sign forms a right-handed frame.
        int third = 3 - a.first - a.second;
        // The left-out axis is 3 minus the pair, as 0 + 1 + 2 = 3. A difference of 1 modulo 3
        // means the pair follows x, y, z, x: (2, 0) gives (0 - 2 + 3) % 3 = 1, while (0, 2) gives
        // 2 and needs a negative y component.
        bool cyclic = (a.second - a.first + 3) % 3 == 1;
        EXPECT_EQ(cyclic, r.n[third] > 0) << r.n[0] << " " << r.n[1] << " " << r.n[2];
    }
}

TEST(CsgFaceOutline, SplitFaceMergesBackToItsCorners) {
    FaceSetBuilder b;
    b.Poly2({{0, 0}, {1, 0}, {1, 2}, {0, 2}});
    // The shared edge runs (1, 0) to (1, 2) in the first rectangle and back again here, so the two
    // directions cancel and only the outer boundary is left.
    b.Poly2({{1, 0}, {2, 0}, {2, 2}, {1, 2}});
    b.CloseFace();
    CsgFaceEmitter e;
    Start(e, b.Build(), 0.01f);
    ASSERT_EQ(e.LoopCount(), 1u);
    EXPECT_EQ(e.fallbackFlags[0], 0);
    // The loop still holds (1, 0) and (1, 2), although they lie on straight sides. Loops keep such
    // vertices; only the corner flags, and the rings made from them, leave them out.
    EXPECT_EQ(e.loopOffsets[1], 6u);
    EXPECT_DOUBLE_EQ(LoopArea2(e, b, 0), 8.0);
    EXPECT_EQ(e.cornerFlags[Id(b, 1, 0)], 0);
    EXPECT_EQ(e.cornerFlags[Id(b, 1, 2)], 0);
    for (auto [x, y] : std::vector<std::pair<float, float>>{{0, 0}, {2, 0}, {2, 2}, {0, 2}})
        EXPECT_EQ(e.cornerFlags[Id(b, x, y)], 1);
    ASSERT_TRUE(e.CornerRings(0));
    EXPECT_EQ(e.ringOffsets, (std::vector<uint32_t>{0, 4}));
    // cornerRing holds vertex indices but cornerFlags is indexed by welded id, hence the step
    // through welded.
    for (uint32_t v : e.cornerRing) EXPECT_EQ(e.cornerFlags[b.welded[v]], 1);
}

TEST(CsgFaceOutline, SquareHoleGivesCounterClockwiseAndClockwiseLoops) {
    FaceSetBuilder b;
    // (1, 1) and (3, 1) are listed although the top side is straight, so that each edge of the
    // neighbouring fragments has an exact reverse here and can cancel.
    b.Poly2({{0, 0}, {4, 0}, {4, 1}, {3, 1}, {1, 1}, {0, 1}});
    b.Poly2({{0, 1}, {1, 1}, {1, 3}, {0, 3}});
    b.Poly2({{3, 1}, {4, 1}, {4, 3}, {3, 3}});
    b.Poly2({{0, 3}, {1, 3}, {3, 3}, {4, 3}, {4, 4}, {0, 4}});
    b.CloseFace();
    CsgFaceEmitter e;
    Start(e, b.Build(), 0.01f);
    ASSERT_EQ(e.LoopCount(), 2u);
    std::vector<double> areas = {LoopArea2(e, b, 0), LoopArea2(e, b, 1)};
    // Sorting keeps the test independent of which loop is found first.
    std::sort(areas.begin(), areas.end());
    EXPECT_DOUBLE_EQ(areas[0], -8.0);  // the hole, clockwise
    EXPECT_DOUBLE_EQ(areas[1], 32.0);
    // (4, 1) is where two fragments meet on the straight side x = 4, whereas (3, 1) below is a
    // real corner of the hole.
    EXPECT_EQ(e.cornerFlags[Id(b, 4, 1)], 0);
    EXPECT_EQ(e.cornerFlags[Id(b, 0, 3)], 0);
    EXPECT_EQ(e.cornerFlags[Id(b, 3, 1)], 1);
    ASSERT_TRUE(e.CornerRings(0));
    // The outer loop has eight vertices, four of them straight, so each of the two rings comes
    // down to four corners.
    EXPECT_EQ(e.ringOffsets, (std::vector<uint32_t>{0, 4, 8}));
}

TEST(CsgFaceOutline, SquaresTouchingAtACornerGiveTwoLoops) {
    // Both fragment orders and both id orders at the touching vertex, so the first candidate
    // in sorted order is the wrong one in some rows and the walk cannot start there.
    for (int order = 0; order < 4; ++order) {
        FaceSetBuilder b;
        // At (1, 1) a walk can go on to (0, 1) or to (2, 1). The first list gives them ids 4 and
        // 3, the second 3 and 4, so their sorted order swaps. (1, 1) has id 2 in both, never the
        // lowest.
        if (order >= 2) b.Reserve({{0, 0}, {1, 0}, {1, 1}, {2, 1}, {0, 1}});
        else b.Reserve({{2, 2}, {1, 2}, {1, 1}, {0, 1}, {2, 1}});
        std::vector<std::array<float, 2>> s0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        std::vector<std::array<float, 2>> s1 = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
        if (order % 2 == 0) { b.Poly2(s0); b.Poly2(s1); } else { b.Poly2(s1); b.Poly2(s0); }
        b.CloseFace();
        CsgFaceEmitter e;
        Start(e, b.Build(), 0.01f);
        ASSERT_EQ(e.LoopCount(), 2u) << order;
        for (uint32_t l = 0; l < 2; ++l) {
            // Crossing into the other square at the touching vertex would join both into one loop
            // of eight vertices, so four vertices and a doubled area of 2 show that each walk
            // stayed in its own square.
            EXPECT_EQ(e.loopOffsets[l + 1] - e.loopOffsets[l], 4u) << order;
            EXPECT_DOUBLE_EQ(LoopArea2(e, b, l), 2.0) << order;
        }
    }
}

TEST(CsgFaceOutline, StraightVerticesWithinToleranceAreDropped) {
    struct Row { float offset; bool corner; };
    // The offset is the distance of the middle vertex from the line between (0, 0) and (2, 0),
    // compared with the tolerance of 0.01. Both signs are tried, since the vertex may dent the
    // face or bulge out of it.
    const Row rows[] = {{0.0f, false}, {0.004f, false}, {-0.004f, false}, {0.02f, true}, {-0.02f, true}};
    for (const Row& r : rows) {
        FaceSetBuilder b;
        b.Poly2({{0, 0}, {1, r.offset}, {2, 0}, {2, 2}, {0, 2}});
        b.CloseFace();
        CsgFaceEmitter e;
        Start(e, b.Build(), 0.01f);
        ASSERT_EQ(e.LoopCount(), 1u);
        EXPECT_EQ(e.cornerFlags[Id(b, 1, r.offset)], r.corner ? 1 : 0) << r.offset;
        ASSERT_TRUE(e.CornerRings(0));
        EXPECT_EQ(e.cornerRing.size(), r.corner ? 5u : 4u) << r.offset;
    }
}

TEST(CsgFaceOutline, FragmentRingDropsRepeatsAndTheClosingRepeat) {
    FaceSetBuilder b;
    b.Poly2({{0, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}, {0, 0}});
    b.CloseFace();
    CsgFaceEmitter e;
    // FragmentRing reads the face set only, so it is called here before Start has prepared any
    // loops.
    e.faceSet = &b.Build();
    ASSERT_EQ(e.FragmentRing(0), 4u);
    std::vector<uint32_t> ids;
    for (uint32_t v : e.fragmentRing) ids.push_back(b.welded[v]);
    // Vertices 0 to 7 shrink to four: 1 repeats 0, one of 3 and 4 goes, and 6 and 7 repeat the
    // start across the ring's end.
    EXPECT_EQ(ids, (std::vector<uint32_t>{Id(b, 0, 0), Id(b, 1, 0), Id(b, 1, 1), Id(b, 0, 1)}));
    EXPECT_EQ(e.fragmentRing.front(), 0u);  // the first of a repeated run is kept
    Start(e, b.Build(), 0.01f);
    EXPECT_EQ(e.loopOffsets, (std::vector<uint32_t>{0, 4}));
}

// A needle tip whose base points weld together comes back as x, y, x: the tip goes, also
// when the spike wraps round the ring's start, and nested spikes go one after another.
TEST(CsgFaceOutline, FragmentRingDropsSpikes) {
    struct Row { const char* name; std::vector<std::array<float, 2>> poly; };
    // Taking out a tip leaves a repeat that must go too. In the nested row, removing (3, 3) leaves
    // (2, 2) twice; once merged, (2, 2) is itself a tip between two (1, 1) and goes next.
    const Row rows[] = {
        {"inside", {{0, 0}, {1, 0}, {1, 1}, {1.5f, 1.5f}, {1, 1}, {0, 1}}},
        {"tip first", {{1.5f, -0.5f}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}},
        {"tip last", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {-0.5f, -0.5f}}},
        {"nested", {{0, 0}, {1, 0}, {1, 1}, {2, 2}, {3, 3}, {2, 2}, {1, 1}, {0, 1}}},
        {"tip and repeat", {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {2, 2}, {1, 1}, {0, 1}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FaceSetBuilder b;
        // This plain square comes first so that its corners get welded ids 0 to 3 in ring order,
        // whatever order the spiked polygon lists them in. The polygon under test is therefore
        // fragment 1.
        b.Poly2({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        b.Poly2(r.poly);
        b.CloseFace();
        CsgFaceEmitter e;
        e.faceSet = &b.Build();
        ASSERT_EQ(e.FragmentRing(1), 4u);
        std::vector<uint32_t> ids;
        for (uint32_t v : e.fragmentRing) ids.push_back(b.welded[v]);
        // The ring may start at any corner, so it is turned to begin at the lowest id, which is
        // (0, 0).
        std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
        EXPECT_EQ(ids, (std::vector<uint32_t>{Id(b, 0, 0), Id(b, 1, 0), Id(b, 1, 1), Id(b, 0, 1)}));
    }
}

TEST(CsgFaceOutline, UnmergeableFacesFallBackToFragmentCorners) {
    // Face 0 is a good square, face 1 the case under test, face 2 another good square: the
    // failing face's loops are removed and its neighbours' loops stay in place.
    struct Row { const char* name; std::vector<std::vector<std::array<float, 2>>> polys; uint8_t fallback; uint32_t loops; };
    std::vector<std::array<float, 2>> sq = {{10, 10}, {11, 10}, {11, 11}, {10, 11}};
    std::vector<std::array<float, 2>> sqCw = {{10, 11}, {11, 11}, {11, 10}, {10, 10}};
    std::vector<std::array<float, 2>> sqSplit = {{10, 10}, {10.5f, 10}, {11, 10}, {11, 11}, {10, 11}};
    // The first two rows repeat an edge in the same direction, such as (11, 10) to (11, 11), and
    // the third leaves no edge at all. The lone degenerate fragment also ends without loops, yet
    // does not set the fallback flag.
    const Row rows[] = {
        {"overlap", {sq, sq}, 1, 0},
        {"same edge same way", {sq, sqSplit}, 1, 0},
        {"edges all cancel", {sq, sqCw}, 1, 0},
        {"single degenerate fragment", {{{10, 10}, {11, 10}, {10, 10}}}, 0, 0},
        {"merges", {{{10, 10}, {11, 10}, {11, 11}}, {{10, 10}, {11, 11}, {10, 11}}}, 0, 1},
    };
    for (const Row& r : rows) {
        FaceSetBuilder b;
        b.Poly2({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        b.CloseFace();
        for (auto& p : r.polys) b.Poly2(p);
        b.CloseFace();
        b.Poly2({{20, 0}, {21, 0}, {21, 1}, {20, 1}});
        b.CloseFace();
        CsgFaceEmitter e;
        Start(e, b.Build(), 0.01f);
        EXPECT_EQ(e.fallbackFlags, (std::vector<uint8_t>{0, r.fallback, 0})) << r.name;
        // firstLoop is a running count with an end entry: no loops in the middle face give 0, 1,
        // 1, 2, and one loop gives 0, 1, 2, 3.
        EXPECT_EQ(e.firstLoop, (std::vector<uint32_t>{0, 1, 1 + r.loops, 2 + r.loops})) << r.name;
        ASSERT_EQ(e.LoopCount(), 2 + r.loops) << r.name;
        // The two neighbouring squares add eight loop vertices. In the merging row the diagonal
        // cancels, which leaves four more.
        EXPECT_EQ(e.loopOffsets.back(), 8 + 4 * r.loops) << r.name;
        // Fragment or loop corners of the middle face are marked either way.
        if (r.loops || r.fallback) {
            EXPECT_EQ(e.cornerFlags[Id(b, 11, 10)], 1) << r.name;
        }
        EXPECT_EQ(e.cornerFlags[Id(b, 21, 1)], 1) << r.name;
    }
}

TEST(CsgFaceOutline, CornerRingsFailBelowThreeCorners) {
    FaceSetBuilder b;
    // The third vertex is 0.0001 off the line between the other two, well within the tolerance, so
    // the loop exists but fewer than three corners remain.
    b.Poly2({{0, 0}, {10, 0}, {5, 0.0001f}});
    b.CloseFace();
    b.Poly2({{0, 5}, {1, 5}, {1, 6}, {0, 6}});
    b.CloseFace();
    CsgFaceEmitter e;
    Start(e, b.Build(), 0.01f);
    ASSERT_EQ(e.LoopCount(), 2u);
    EXPECT_FALSE(e.CornerRings(0));
    EXPECT_TRUE(e.CornerRings(1));
    // Exactly four entries show that nothing from the failed call for face 0 is left in the ring.
    EXPECT_EQ(e.cornerRing.size(), 4u);
}
