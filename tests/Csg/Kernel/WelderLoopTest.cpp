// The vertex welder's search order, the boundary loop of hand-built plane groups, and the
// quaternion of rotation rows through each of its four branches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"
#include "Csg/Kernel/VertexWelder.h"

using namespace Oskeldar::Quorvane;

TEST(VertexWelder, FirstMatchInSearchOrderNotTheNearest) {
    VertexWelder w;
    w.Reset(1);
    const float a[3] = {1.6f, 0, 0}, b[3] = {0.1f, 0, 0}, q[3] = {0.9f, 0, 0};
    // The two points are 1.5 apart, more than the weld distance of 1, so they stay separate.
    EXPECT_EQ(w.Weld(a), 0u);
    EXPECT_EQ(w.Weld(b), 1u);
    // The query is 0.7 from the first point and 0.8 from the second, so either would do. The cell
    // of 0.1 is searched before the cell of 1.6, and the first hit ends the search.
    EXPECT_EQ(w.Weld(q), 1u);  // (1.6, 0, 0) is nearer but lies in a later cell
    EXPECT_EQ(w.Count(), 2u);
}

TEST(VertexWelder, StoredPointsNeverMoveAndCellBoundariesWeld) {
    VertexWelder w;
    w.Reset(0.5f);
    // The points are about 0.24 apart, within the weld distance of 0.5.
    const float p[3] = {3.3f, -1.7f, 2.2f}, near[3] = {3.5f, -1.6f, 2.1f};
    ASSERT_EQ(w.Weld(p), 0u);
    EXPECT_EQ(w.Weld(near), 0u);
    // The stored point is still the first one to the bit; welding neither averages nor replaces
    // it.
    EXPECT_EQ(std::memcmp(w.Point(0), p, sizeof p), 0);
    // Either side of the boundary x = 2 (cells of size 0.5), 0.05 apart.
    const float left[3] = {1.975f, 0, 0}, right[3] = {2.025f, 0, 0};
    uint32_t l = w.Weld(left);
    EXPECT_EQ(w.Weld(right), l);
    // Same on a negative boundary, in y and z.
    const float lo[3] = {0, -2.025f, -0.01f}, hi[3] = {0, -1.975f, 0.01f};
    uint32_t m = w.Weld(lo);
    EXPECT_EQ(w.Weld(hi), m);
    const float far[3] = {10, 10, 10};
    const uint32_t farIndex = w.Weld(far);
    // Five welds after the first point added just three: left is 1, lo is 2 and far is 3.
    EXPECT_EQ(farIndex, 3u);
    EXPECT_EQ(w.Count(), 4u);
    w.Reset(1);
    EXPECT_EQ(w.Count(), 0u);
}

TEST(VertexWelder, CellKeyIsFnv1aOfTheThreeWords) {
    uint64_t k = 14695981039346656037ull;
    // Each coordinate enters the hash as one whole 32-bit word, not byte by byte, and -1 enters as
    // 0xFFFFFFFF.
    for (uint32_t v : {1u, 0xFFFFFFFFu, 7u}) k = (k ^ v) * 1099511628211ull;
    EXPECT_EQ(VertexWelder::CellKey(1, -1, 7), k);
    // The same words in another order must give another key.
    EXPECT_NE(VertexWelder::CellKey(1, 7, -1), k);
}

namespace {

struct Group {
    PlaneGroup group;
    std::vector<GroupTriangle> triangles;
};

// Chains the triangles in list order through next, with 0xFFFFFFFF as the end mark and as the head
// of an empty group. Source ids are the welded ids plus 100, so a mix-up of the two shows in the
// result.
Group WelderLoopMake(const std::vector<std::array<uint32_t, 3>>& tris) {
    Group g;
    for (size_t i = 0; i < tris.size(); ++i) {
        GroupTriangle t;
        for (int k = 0; k < 3; ++k) {
            t.welded[k] = tris[i][k];
            t.source[k] = tris[i][k] + 100;
        }
        t.next = i + 1 < tris.size() ? uint32_t(i + 1) : 0xFFFFFFFFu;
        g.triangles.push_back(t);
    }
    g.group.head = tris.empty() ? 0xFFFFFFFFu : 0;
    g.group.count = uint32_t(tris.size());
    return g;
}

}  // namespace

TEST(FaceBoundaryLoop, HandBuiltGroups) {
    // Edges that two triangles run in opposite directions cancel, and the rest must form one loop,
    // reported from its lowest id. In the quad 5-7 cancels against 7-5, leaving 7-3, 3-5, 5-9 and
    // 9-7, hence 3, 5, 9, 7. The ring leaves two loops, and the triangles touching at vertex 0
    // leave two edges out of it, so both fail.
    struct Case {
        std::string name;
        std::vector<std::array<uint32_t, 3>> tris;
        std::vector<uint32_t> loop;  // empty: fails
    } cases[] = {
        {"quad of two triangles", {{7, 3, 5}, {7, 5, 9}}, {3, 5, 9, 7}},
        {"single triangle", {{4, 2, 8}}, {2, 8, 4}},
        {"two triangles sharing no edge", {{0, 1, 2}, {3, 4, 5}}, {}},
        {"ring around a hole", {{0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}}, {}},
        {"touching at one vertex", {{0, 1, 2}, {0, 3, 4}}, {}},
        {"empty group", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Group g = WelderLoopMake(c.tris);
        std::vector<uint32_t> ids, sources;
        bool ok = CsgKernel::FaceBoundaryLoop(g.group, g.triangles, ids, sources);
        ASSERT_EQ(ok, !c.loop.empty());
        // After a failure the contents of the output vectors are not checked.
        if (!ok) continue;
        EXPECT_EQ(ids, c.loop);
        ASSERT_EQ(sources.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(sources[i], ids[i] + 100);
    }
}

TEST(QuaternionFromRows, FourBranchesAndTheRowsItMaps) {
    struct Case {
        std::string name;
        float rows[3][3];
        // A half turn has w = 0, so w cannot serve as the divisor there and the component along
        // the axis must take over. In a quarter turn w and the axis component are both about
        // 0.7071.
        int largest;  // 0 x, 1 y, 2 z, 3 w
    } cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 3},
        {"90 about x", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 3},
        {"90 about y", {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, 3},
        {"90 about z", {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 3},
        {"180 about x", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 0},
        {"180 about y", {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 1},
        {"180 about z", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsgQuat q = CsgKernel::NormalizeQuaternion(CsgKernel::QuaternionFromRows(c.rows[0], c.rows[1], c.rows[2]));
        // Absolute values, because q and -q are the same rotation and either sign is acceptable.
        const float comp[4] = {std::fabs(q.x), std::fabs(q.y), std::fabs(q.z), std::fabs(q.w)};
        // The branch's own component (s / 4) is the largest; 90-degree turns tie it with one other.
        for (int k = 0; k < 4; ++k) EXPECT_GE(comp[c.largest], comp[k] - 1e-6f) << k;
        BrushTransform rotated, identity;
        rotated.rotation = q;
        // With an identity receiver only the rotation is left, so unit vector number axis must
        // land on row number axis.
        BrushToReceiver t(rotated, identity);
        for (int axis = 0; axis < 3; ++axis) {
            float e[3] = {0, 0, 0}, out[3];
            e[axis] = 1;
            CsgKernel::TransformPoint(t, e, out);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.rows[axis][k], 1e-6f) << axis << " " << k;
        }
    }
}
