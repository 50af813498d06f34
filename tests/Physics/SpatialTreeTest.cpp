// The broadphase's tree holder over the real DoDB spatial index: when it refits and when
// it rebuilds, the drift it measures, invalidation, and a buffer that never shrinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Physics/SpatialTree2D.h"

namespace {

using namespace Oskeldar::Quorvane;

// n unit boxes (half extent 1) on a row with 3 units between centres.
BodyScratch2D Row(uint32_t n) {
    BodyScratch2D b;
    for (uint32_t i = 0; i < n; ++i) {
        b.centerX.push_back(3.0f * float(i));
        b.centerY.push_back(0.0f);
        b.centerZ.push_back(0.0f);
        b.halfExtentX.push_back(dodb_float_to_half_rne(1.0f));
        b.halfExtentY.push_back(dodb_float_to_half_rne(1.0f));
        b.halfExtentZ.push_back(dodb_float_to_half_rne(1.0f));
    }
    return b;
}

// Items of `t` among the candidates against the one-item tree `probe`.
std::vector<uint32_t> PairsBetween(const SpatialTree2D& t, const SpatialTree2D& probe) {
    std::vector<dodb_spatial_pair> out(64);
    uint32_t count = 0;
    EXPECT_GE(dodb_spatial_pairs_between(t.QueryIndex(), t.QueryItems(), probe.QueryIndex(), probe.QueryItems(),
                                         out.data(), 64, &count),
              0);
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 64); ++i) items.push_back(out[i].first);
    return items;
}

TEST(SpatialTree2D, RefitsWhileTheDriftIsBelowTheLimit) {
    BodyScratch2D b = Row(40);
    const GatherRange2D all{0, 40};
    SpatialTree2D t;
    EXPECT_EQ(t.itemCount, SpatialTree2D::kInvalid);
    EXPECT_FALSE(t.Queryable());
    ASSERT_TRUE(t.Update(b, all, 1.0f));
    EXPECT_EQ(t.builds, 1u);
    EXPECT_EQ(t.refits, 0u);
    EXPECT_EQ(t.snapshotCount, 40u);
    EXPECT_EQ(t.meanExtent, 1.0f);
    EXPECT_EQ(t.itemCount, 40u);

    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int step = 0; step < 4; ++step) {
        for (float& x : b.centerX) x += 0.25f;
        EXPECT_EQ(t.Drift(b, all), expected[step]);
        ASSERT_TRUE(t.Update(b, all, 1.0f));
    }
    EXPECT_EQ(t.builds, 2u);
    EXPECT_EQ(t.refits, 3u);
    EXPECT_EQ(t.Drift(b, all), 0.0f);  // the rebuild took a new snapshot

    // A refitted tree follows the boxes: a body moved far off is found there.
    b.centerX[7] = 5000.0f;
    ASSERT_TRUE(t.Update(b, all, 1.0e6f));
    EXPECT_EQ(t.refits, 4u);
    BodyScratch2D probe = Row(1);
    probe.centerX[0] = 5001.0f;
    SpatialTree2D p;
    ASSERT_TRUE(p.Update(probe, {0, 1}, 1.0f));
    const std::vector<uint32_t> found = PairsBetween(t, p);  // leaf candidates
    EXPECT_NE(std::find(found.begin(), found.end(), 7u), found.end());
}

TEST(SpatialTree2D, RebuildsOnACountChangeAndRefitsANaN) {
    BodyScratch2D b = Row(40);
    SpatialTree2D t;
    ASSERT_TRUE(t.Update(b, {0, 40}, 1.0f));
    ASSERT_TRUE(t.Update(b, {0, 39}, 1.0f));  // nothing moved, one body fewer
    EXPECT_EQ(t.builds, 2u);
    EXPECT_EQ(t.refits, 0u);
    EXPECT_EQ(t.itemCount, 39u);

    b.centerX[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(t.Drift(b, {0, 39})));
    ASSERT_TRUE(t.Update(b, {0, 39}, 1.0f));
    EXPECT_EQ(t.builds, 2u);
    EXPECT_EQ(t.refits, 1u);

    // An offset range: items are slots first + i, and the drift is measured against them.
    b = Row(40);
    SpatialTree2D u;
    ASSERT_TRUE(u.Update(b, {10, 20}, 1.0f));
    EXPECT_EQ(u.snapshotCenterX.front(), 30.0f);
    b.centerX[10] += 8.0f;  // only one body of the range moves
    EXPECT_FLOAT_EQ(u.Drift(b, {10, 20}), 8.0f / 20.0f);
    b.centerX[0] += 1000.0f;  // outside the range
    EXPECT_FLOAT_EQ(u.Drift(b, {10, 20}), 8.0f / 20.0f);
}

TEST(SpatialTree2D, EmptyRangesInvalidateAndTheBufferNeverShrinks) {
    BodyScratch2D b = Row(300);
    SpatialTree2D t;
    EXPECT_FALSE(t.Update(b, {0, 0}, 1.0f));
    EXPECT_EQ(t.QueryIndex(), nullptr);
    ASSERT_TRUE(t.Update(b, {0, 300}, 1.0f));
    const size_t big = t.buffer.size();
    EXPECT_EQ(big, dodb_spatial_bytes_bare(300));
    const uint8_t* data = t.buffer.data();

    EXPECT_FALSE(t.Update(b, {0, 0}, 1.0f));
    EXPECT_EQ(t.itemCount, SpatialTree2D::kInvalid);
    EXPECT_FALSE(t.Queryable());
    EXPECT_EQ(t.QueryItems(), 0u);
    EXPECT_NE(t.QueryIndex(), nullptr);

    ASSERT_TRUE(t.Update(b, {0, 20}, 1.0f));
    EXPECT_EQ(t.buffer.size(), big);
    ASSERT_TRUE(t.Update(b, {0, 300}, 1.0f));
    EXPECT_EQ(t.buffer.size(), big);
    EXPECT_EQ(t.buffer.data(), data);
    EXPECT_EQ(t.builds, 3u);

    // Build checks the buffer itself; ReserveBytes refuses nothing to hold.
    SpatialTree2D fresh;
    EXPECT_FALSE(fresh.Build(b, {0, 10}));
    EXPECT_EQ(fresh.itemCount, SpatialTree2D::kInvalid);
    EXPECT_FALSE(fresh.ReserveBytes(0));
    ASSERT_TRUE(fresh.ReserveBytes(10));
    EXPECT_TRUE(fresh.Build(b, {0, 10}));
    EXPECT_EQ(fresh.snapshotCount, 0u);  // Build alone takes no snapshot
    EXPECT_EQ(fresh.Drift(b, {0, 10}), std::numeric_limits<float>::infinity());
}

}  // namespace
