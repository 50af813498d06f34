// The chunked awake query: where its chunks start, which chunk pairs become tasks, the
// fall-back to the single tree when a slice overflows, and the switch that turns it off.
#include <gtest/gtest.h>

#include "BroadphaseScene.h"
#include <random>

#include "Jobs/JobScheduler.h"

namespace broadphasetest {
namespace {

class BroadphaseChunks : public BroadphaseFixture {
protected:
    void SetUp() override {
        BroadphaseFixture::SetUp();
        Broadphase2D::RearmChunkMessageForTesting();
    }
    // n awake bodies, row r at x = 3r (half size 1), so chunks of rows are disjoint in x;
    // the first `dense` rows share one spot.
    void Line(uint32_t n, uint32_t dense = 0) {
        Table("Line", gathertest::kBodyColumns, n);
        for (uint32_t r = 0; r < n; ++r) {
            Put("Line", r, r < dense ? 1.0f : 3.0f * float(r), 1.0f);
            Col<float>("Line", "col_dim_0")[r] = Col<float>("Line", "col_dim_1")[r] = 1.0f;
        }
        ASSERT_TRUE(gather.Reserve(Ceilings(n, 4, 4)));
        gather.BuildUntracked();
    }
};

TEST_F(BroadphaseChunks, ChunksStartAtEighthsFromTheMinimumCountOn) {
    const struct {
        uint32_t bodies;
        bool chunked;
    } cases[] = {{4095, false}, {4096, true}, {4100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodies);
        TearDown();
        SetUp();
        Line(c.bodies);
        Broadphase2D bp;
        ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
        const BroadphaseStats2D st = *bp.Run(gather);
        EXPECT_EQ(bp.pairs, Reference());
        EXPECT_EQ(st.chunkedAwakeQueryUsed, c.chunked ? 1 : 0);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(bp.chunkTrees[i].builds, c.chunked ? 1u : 0u);
            if (!c.chunked) continue;
            EXPECT_EQ(bp.chunkRanges[i].first, uint32_t(uint64_t(i) * c.bodies / 8)) << i;
            EXPECT_EQ(bp.chunkRanges[i].count, uint32_t(uint64_t(i + 1) * c.bodies / 8 - uint64_t(i) * c.bodies / 8));
        }
        if (c.bodies == 4096) {
            EXPECT_EQ(bp.chunkRanges[3].count, 512u);
        }
        if (c.bodies == 4100) {
            EXPECT_EQ(bp.chunkRanges[1].count, 513u);
        }
        if (!c.chunked) continue;
        // Disjoint chunks: only the eight self tasks, and a cross slice of the whole capacity.
        EXPECT_EQ(st.awakeChunkTasks, 8u);
        EXPECT_EQ(st.awakeCrossChunkTasks, 0u);
        EXPECT_EQ(bp.crossSliceCapacity, bp.pairCapacity);
        // The next substep refits the chunk trees.
        gather.BuildUntracked();
        bp.Run(gather);
        EXPECT_EQ(bp.chunkTrees[0].refits, 1u);
    }
}

TEST_F(BroadphaseChunks, OverlappingChunksGiveAllThirtySixTasksWithAndWithoutWorkers) {
    // Small bodies spread at random over the whole area: every chunk's bounds cover it.
    Table("Spread", gathertest::kBodyColumns, 5000);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> at(0.0f, 400.0f);
    for (uint32_t r = 0; r < 5000; ++r) {
        Put("Spread", r, at(rng), at(rng));
        Col<float>("Spread", "col_dim_0")[r] = Col<float>("Spread", "col_dim_1")[r] = 1.0f;
    }
    ASSERT_TRUE(gather.Reserve(Ceilings(5000, 4, 4)));
    gather.BuildUntracked();
    const std::vector<BroadphasePair2D> want = Reference();
    BroadphaseStats2D inlineStats{};
    for (uint32_t workers : {0u, 4u}) {
        JobScheduler::Shutdown();
        if (workers) JobScheduler::Init(workers);
        Broadphase2D bp;
        ASSERT_TRUE(bp.Reserve(1u << 20, GatherCeilings(), 1024));
        const BroadphaseStats2D st = *bp.Run(gather);
        EXPECT_EQ(bp.pairs, want) << workers;
        EXPECT_EQ(st.chunkedAwakeQueryUsed, 1);
        EXPECT_EQ(st.awakeChunkTasks, 36u);
        EXPECT_EQ(st.awakeCrossChunkTasks, 28u);
        EXPECT_EQ(bp.crossSliceCapacity, (1u << 20) / 28u);
        EXPECT_EQ(st.retries, 0u);
        if (workers == 0) {
            inlineStats = st;
            continue;
        }
        EXPECT_EQ(st.awakeSelfCandidates, inlineStats.awakeSelfCandidates);
        EXPECT_EQ(st.candidatesRejected, inlineStats.candidatesRejected);
        EXPECT_EQ(st.pairsReordered, inlineStats.pairsReordered);
    }
    JobScheduler::Shutdown();
}

TEST_F(BroadphaseChunks, ADenseChunkFallsBackToTheSingleTreeInTheSamePass) {
    Line(4096, 100);  // 4950 pairs in chunk 0, above 32768 / 8
    Tuning(false, true, true, 8192);
    Broadphase2D single;
    ASSERT_TRUE(single.Reserve(32768, GatherCeilings(), 1024));
    single.Run(gather);
    EXPECT_EQ(single.chunkTrees[0].builds, 0u);  // switched off: never touched
    EXPECT_EQ(single.pairs, Reference());
    Tuning(true, true, true, 8192);
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
    // The candidate count is the tree's (leaf-level); the slice is 32768 / 8.
    const std::string head = "[ERROR] [Physics2D] one awake broadphase query task produced ";
    const std::string tail =
        " candidate pairs but its slice holds 4096, so this substep DISCARDED the chunked query and re-ran the "
        "single-tree one. No pair is lost; the chunk work is. A broadphase that reports awakeQueryClampedTasks every "
        "substep is paying for the fan-out and getting none of it until a loss grows the scratch; turn the chunked "
        "awake query off with BroadphaseTuning2D::ChunkedAwakeQueryEnabled() to compare.";
    const auto logged = [&] {
        int n = 0;
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind(head, 0) == 0 && m.size() > head.size() + tail.size() &&
                m.compare(m.size() - tail.size(), tail.size(), tail) == 0 &&
                std::stoul(m.substr(head.size())) > 4950u - 1u)
                ++n;
        return n;
    };
    for (int substep = 0; substep < 3; ++substep) {
        const BroadphaseStats2D st = *bp.Run(gather);
        EXPECT_EQ(bp.pairs, single.pairs);
        EXPECT_EQ(st.chunkedAwakeQueryUsed, 0);
        EXPECT_EQ(st.awakeQueryClampedTasks, 1u);
        EXPECT_EQ(st.overflowed, 0);
    }
    EXPECT_EQ(logged(), 1);
}

}  // namespace
}  // namespace broadphasetest
