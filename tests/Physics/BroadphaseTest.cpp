// The broadphase against the all-pairs reference over random scenes of real gathered
// bodies, in every configuration (0 and 4 workers, packed and lane test, parallel filter
// on and off); its statistics before and without a reservation and without awake bodies.
#include <gtest/gtest.h>

#include "BroadphaseScene.h"
#include "Jobs/JobScheduler.h"

namespace broadphasetest {
namespace {

using Broadphase = BroadphaseFixture;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

struct Config {
    uint32_t workers;
    bool chunked, packed, parallel;
};
constexpr Config kConfigs[] = {{0, true, true, true},  {0, false, false, true}, {0, true, false, false},
                               {4, true, true, true},  {4, false, true, true},  {4, false, false, true},
                               {4, true, true, false}, {4, false, false, false}};

TEST_F(Broadphase, RandomScenesGiveTheAllPairsReferenceInEveryConfiguration) {
    const SceneSpec scenes[] = {
        {150, 30, 20, 30.0f, 1},       {600, 300, 900, 120.0f, 2},  {2000, 1000, 3000, 200.0f, 3},
        {4095, 500, 1500, 150.0f, 4},  {4200, 300, 500, 150.0f, 6}, {8000, 6000, 6000, 400.0f, 5},
    };
    for (const SceneSpec& s : scenes) {
        // Under ThreadSanitizer the all-pairs reference of 20,000 bodies outlasts the time
        // limit; the smaller scenes cover every fan-out, the chunked query included.
        if (kThreadSanitizer && s.awake + s.sleeping + s.statics > 10000) continue;
        SCOPED_TRACE(testing::Message() << "scene " << s.seed);
        JobScheduler::Shutdown();
        Scene(s);
        if (HasFatalFailure()) return;
        ASSERT_GT(gather.staticRanges.size(), s.statics > 100 ? 3u : 0u);  // several cells
        const std::vector<BroadphasePair2D> want = Reference();
        ASSERT_FALSE(want.empty());
        std::vector<BroadphasePair2D> first;
        BroadphaseStats2D firstStats{};
        BroadphaseStats2D inlineStats[2]{}, fannedStats[2]{};
        for (const Config& c : kConfigs) {
            SCOPED_TRACE(testing::Message() << c.workers << " workers, chunked " << c.chunked << ", packed "
                                            << c.packed << ", parallel " << c.parallel);
            JobScheduler::Shutdown();
            if (c.workers) JobScheduler::Init(c.workers);
            ASSERT_EQ(JobScheduler::WorkerCount(), c.workers);
            Tuning(c.chunked, c.packed, c.parallel, 64);  // the parallel filter from 64 candidates
            Broadphase2D bp;
            // Chunk slices (an eighth of this) large enough for the trees' leaf candidates.
            ASSERT_TRUE(bp.Reserve(1u << 20, GatherCeilings(), 1024));
            for (int substep = 0; substep < 2; ++substep) {
                const BroadphaseStats2D st = *bp.Run(gather);
                ASSERT_EQ(bp.pairs, want) << "substep " << substep;
                EXPECT_EQ(st.pairsOut, want.size());
                EXPECT_EQ(st.candidatesTested, st.awakeSelfCandidates + st.crossCandidates);
                EXPECT_EQ(st.overflowed, 0);
                EXPECT_EQ(st.chunkedAwakeQueryUsed, c.chunked && s.awake >= 4096 ? 1 : 0);
                const bool parallelRan =
                    c.workers && c.parallel && !st.chunkedAwakeQueryUsed && st.awakeSelfCandidates >= 64;
                EXPECT_EQ(st.parallelFilterRan, parallelRan ? 1 : 0);
                if (parallelRan) {
                    EXPECT_GT(st.filterTasks, 1u);
                }
                if (substep == 1) {
                    EXPECT_EQ(st.cellsReused, gather.staticRanges.size());
                    EXPECT_EQ(st.cellsRebuilt, 0u);
                    EXPECT_EQ(st.sleepingTreeReused, s.sleeping ? 1u : 0u);
                }
                // The defaults inline against the same work fanned out (parallel filter off).
                if (&c == &kConfigs[0]) inlineStats[substep] = st;
                if (&c == &kConfigs[6]) fannedStats[substep] = st;
                if (first.empty()) {
                    first = bp.pairs;
                    firstStats = st;
                }
                // The cross queries do not depend on the configuration; the awake-with-awake
                // candidates do only through the chunking.
                EXPECT_EQ(st.crossCandidates, firstStats.crossCandidates);
                EXPECT_EQ(st.cellsQueried, firstStats.cellsQueried);
                if (!st.chunkedAwakeQueryUsed && !firstStats.chunkedAwakeQueryUsed) {
                    EXPECT_EQ(st.candidatesTested, firstStats.candidatesTested);
                    EXPECT_EQ(st.candidatesRejected, firstStats.candidatesRejected);
                }
            }
        }
        EXPECT_TRUE(inlineStats[0] == fannedStats[0]);
        EXPECT_TRUE(inlineStats[1] == fannedStats[1]);
    }
    JobScheduler::Shutdown();
}

TEST_F(Broadphase, NothingBeforeAReserveAndNoPairsWithoutAwakeBodies) {
    Scene({0, 40, 300, 100.0f, 9});
    Broadphase2D bp;
    const auto zero = [](const BroadphaseStats2D& s) { return s == BroadphaseStats2D{}; };
    EXPECT_TRUE(zero(*bp.Run(gather)));
    EXPECT_TRUE(bp.pairs.empty());
    Physics2D::Detail::FailStage("broadphase.reserve");
    EXPECT_FALSE(bp.Reserve(32768, GatherCeilings(), 1024));
    Physics2D::Detail::FailStage(nullptr);
    EXPECT_EQ(bp.pairCapacity, 0u);
    EXPECT_TRUE(zero(*bp.Run(gather)));
    EXPECT_FALSE(bp.Reserve(0, GatherCeilings(), 1024));

    ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
    const BroadphaseStats2D st = *bp.Run(gather);
    EXPECT_TRUE(bp.pairs.empty());
    EXPECT_EQ(st.pairsOut, 0u);
    ASSERT_GT(gather.staticRanges.size(), 3u);
    EXPECT_EQ(st.cellsInGather, gather.staticRanges.size());
    EXPECT_EQ(st.cellsConsidered, gather.staticRanges.size());
    EXPECT_EQ(st.cellsRebuilt, gather.staticRanges.size());
    EXPECT_EQ(st.cellBodiesRebuilt, 300u);
    EXPECT_EQ(st.sleepingTreeBuilds, 1u);
    EXPECT_EQ(st.sleepingTreeAbsent, 1u);
    EXPECT_EQ(st.candidatesTested, 0u);
}

}  // namespace
}  // namespace broadphasetest
