// The broadphase's growth and clamps, its static cells (reuse, rebuild, retirement into the
// buffer pool), the sleeping tree's reasons and the side list of sleeping-with-cell pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BroadphaseScene.h"

namespace broadphasetest {
namespace {

using BroadphaseUpkeep = BroadphaseFixture;

// The clamp tests append this tail to a prefix that carries the numbers, so any change to the
// logged wording must be made here too.
const char* const kPairClamp =
    " -- the excess is CLAMPED and those pairs generate no contacts, so bodies pass through each other in the "
    "densest part of the scene. The scratch grows on overflow and the query re-runs, so reaching this means the "
    "growth could not allocate or ran out of retries.";
// The per-cell counterpart: the limit it describes is the slice one static cell writes its
// candidates to, not the shared pair scratch.
const char* const kCellClamp =
    " -- the excess is CLAMPED, so bodies pass through that cell's geometry. The per-cell slices grow on overflow "
    "and the query re-runs, so reaching this means the growth could not allocate or ran out of retries.";

// Rows of `table` from `first` on, all on one spot with half size 1.
void Stack(const std::string& table, uint32_t first, uint32_t count, float x, float y) {
    for (uint32_t r = first; r < first + count; ++r) {
        // The table must already exist with at least first + count rows, since rows are written in
        // place. Stacked rows overlap completely, so n awake ones give n(n-1)/2 pairs.
        gathertest::GatherFixture::Put(table, r, x, y);
        gathertest::GatherFixture::Col<float>(table, "col_dim_0")[r] = 1.0f;
        gathertest::GatherFixture::Col<float>(table, "col_dim_1")[r] = 1.0f;
    }
}

// 125 awake bodies on one spot (7750 pairs) and 338 others on it (42250 with them): 50000.
void Clump(BroadphaseFixture& f, bool staticOthers) {
    // 125 * 124 / 2 = 7750 and 125 * 338 = 42250. Pairs among the 338 do not count, because
    // neither body is awake, so the total is the same whether the others sleep or are static.
    f.Table("Clump", gathertest::kBodyColumns, staticOthers ? 125 : 463);
    Stack("Clump", 0, staticOthers ? 125 : 463, 50.0f, 50.0f);
    uint8_t* asleep = gathertest::GatherFixture::Col<uint8_t>("Clump", "asleep");
    // With static others the range is 125 to 125, so the loop writes nothing past the 125-row
    // table.
    for (uint32_t r = 125; r < (staticOthers ? 125u : 463u); ++r) asleep[r] = 1;
    if (staticOthers) {
        f.Table("Rocks", gathertest::kStaticColumns, 338);
        Stack("Rocks", 0, 338, 50.0f, 50.0f);
    }
    ASSERT_TRUE(f.gather.Reserve(f.Ceilings(512, 512, 512, 4)));
    f.gather.BuildUntracked();
}

// Runs the same 50000-pair scene twice: once with growth allowed, where the result must be
// complete, and once with growth made to fail, where the list is cut at its capacity.
TEST_F(BroadphaseUpkeep, APairOverflowGrowsOnceAndReRunsOrClampsAndSaysSoOnce) {
    Clump(*this, false);
    const std::vector<BroadphasePair2D> want = Reference();
    ASSERT_EQ(want.size(), 50000u);
    {
        Broadphase2D bp;
        ASSERT_TRUE(bp.Reserve(32768, Ceilings(512, 512, 512, 4), 1024));
        const BroadphaseStats2D st = *bp.Run(gather);
        EXPECT_EQ(st.retries, 1u);
        // The new capacity is the produced count plus a quarter plus one: 50000 + 12500 + 1.
        EXPECT_EQ(bp.pairCapacity, 62501u);
        EXPECT_EQ(st.lastProducedPairs, 50000u);
        EXPECT_EQ(st.overflowed, 0);
        EXPECT_EQ(bp.pairs, want);
        // The sorter's key buffer has to grow along with the pair scratch, as it holds a key for
        // each pair.
        EXPECT_EQ(bp.sorter.keys32.size(), 62501u);
    }
    Broadphase2D bp;
    // A fresh object is needed because the first one has already grown past 50000.
    ASSERT_TRUE(bp.Reserve(32768, Ceilings(512, 512, 512, 4), 1024));
    // Set after Reserve, so only the later growth fails. The fixture clears it again in TearDown.
    Physics2D::Detail::FailStage("broadphase.grow");
    for (int substep = 0; substep < 100; ++substep) {
        const BroadphaseStats2D st = *bp.Run(gather);
        ASSERT_EQ(st.overflowed, 1) << substep;
        // A growth that fails is not counted as a retry, and the query does not run again.
        ASSERT_EQ(st.retries, 0u);
        ASSERT_EQ(bp.pairs.size(), 32768u);
    }
    EXPECT_EQ(bp.pairCapacity, 32768u);
    // A hundred clamped substeps log one message. SetUp rearms the messages, so earlier tests do
    // not use it up.
    EXPECT_EQ(Logged("[Physics2D] broadphase produced 50000 candidate pairs but the pair scratch holds 32768" +
                     std::string(kPairClamp)),
              1);
}

// With static others, 42250 candidates come from one cell, so the 1024-entry cell slice overflows
// before the total can show that the pair scratch is too small as well.
TEST_F(BroadphaseUpkeep, ACellOverflowGrowsTheSlicesThenThePairsOrClampsAndSaysSoOnce) {
    Clump(*this, true);
    const std::vector<BroadphasePair2D> want = Reference();
    ASSERT_EQ(want.size(), 50000u);
    {
        Broadphase2D bp;
        ASSERT_TRUE(bp.Reserve(32768, Ceilings(512, 512, 512, 4), 1024));
        const BroadphaseStats2D st = *bp.Run(gather);
        EXPECT_EQ(st.retries, 2u);  // the slices first (42250 in one cell), then the pairs
        // Again a quarter and one on top, with the quarter rounded down: 42250 / 4 = 10562.
        EXPECT_EQ(bp.cellSliceCapacity, 42250u + 10562u + 1u);
        EXPECT_EQ(bp.pairCapacity, 62501u);
        EXPECT_EQ(st.overflowed, 0);
        EXPECT_EQ(bp.pairs, want);
    }
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(32768, Ceilings(512, 512, 512, 4), 1024));
    Physics2D::Detail::FailStage("broadphase.grow");
    for (int substep = 0; substep < 100; ++substep) {
        const BroadphaseStats2D st = *bp.Run(gather);
        ASSERT_EQ(st.overflowed, 1) << substep;
        // The cell keeps just its slice. With the 7750 awake pairs that makes 8774 candidates,
        // well under 32768, which is why the pair clamp stays silent below.
        ASSERT_EQ(st.crossCandidates, 1024u);
    }
    EXPECT_EQ(Logged("[Physics2D] one static streaming cell produced 42250 candidate pairs but its per-cell slice "
                     "holds 1024" + std::string(kCellClamp)),
              1);
    for (const std::string& m : QvTest::LogMessages())  // the pair clamp did not fire
        EXPECT_EQ(m.find("[Physics2D] broadphase produced"), std::string::npos) << m;
}

TEST_F(BroadphaseUpkeep, CellsAreReusedRebuiltAndRetiredIntoThePool) {
    Table("Mover", gathertest::kBodyColumns, 1);
    Stack("Mover", 0, 1, 40.0f, 5.0f);
    Table("Walls", gathertest::kStaticColumns, 3);
    Stack("Walls", 0, 3, 5.0f, 5.0f);
    // Stack has put all three walls in cell 0; these two moves spread them out: 40 / 32 lies in
    // cell 1 and 80 / 32 in cell 2.
    Put("Walls", 1, 40.0f, 5.0f);  // cells 0, 1 and 2 of the 32-unit grid
    Put("Walls", 2, 80.0f, 5.0f);
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 8)));
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
    gather.BuildUntracked();
    BroadphaseStats2D st = *bp.Run(gather);
    EXPECT_EQ(st.cellsRebuilt, 3u);
    EXPECT_EQ(st.cellBodiesRebuilt, 3u);
    EXPECT_EQ(bp.pairs, Reference());
    ASSERT_EQ(bp.pairs.size(), 1u);

    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.cellsReused, 3u);
    EXPECT_EQ(st.cellsRebuilt, 0u);
    EXPECT_EQ(st.cellsQueried, 1u);  // only the cell the mover's bounds reach

    // The wall stays in cell 1 and now spans x 40 to 42, still touching the mover's 39 to 41, so
    // the cell is rebuilt while the pair remains.
    Put("Walls", 1, 41.0f, 5.0f);  // a new shape signature for cell 1
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.cellsReused, 2u);
    EXPECT_EQ(st.cellsRebuilt, 1u);
    EXPECT_EQ(bp.pairs, Reference());

    // Taken before the run that retires the cell, and later compared only as an address. 170 / 32
    // falls in cell 5, whose tree must take over this buffer within the same run, leaving the pool
    // empty.
    const uint8_t* retiredBuffer = bp.cells[2].tree.buffer.data();
    Put("Walls", 2, 170.0f, 5.0f);  // cell 2's key leaves, cell 5's comes
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.cellsRetired, 1u);
    EXPECT_EQ(st.cellsRebuilt, 1u);
    EXPECT_EQ(st.cellsReused, 2u);
    EXPECT_EQ(bp.pooledBuffersReused, 1u);
    ASSERT_EQ(bp.cells.size(), 3u);
    EXPECT_EQ(bp.cells[2].tree.buffer.data(), retiredBuffer);  // no allocation
    EXPECT_TRUE(bp.treeBufferPool.empty());

    // Two keys leave, none comes: both buffers wait in the pool.
    Stack("Walls", 0, 3, 5.0f, 5.0f);
    // All walls are back in cell 0, so the keys of cells 1 and 5 leave.
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.cellsRetired, 2u);
    EXPECT_EQ(bp.treeBufferPool.size(), 2u);
}

TEST_F(BroadphaseUpkeep, TheSleepingTreeIsReusedOrRebuiltForItsReasons) {
    Table("Bodies", gathertest::kBodyColumns, 6);
    Stack("Bodies", 0, 6, 10.0f, 10.0f);
    uint8_t* asleep = Col<uint8_t>("Bodies", "asleep");
    for (uint32_t r = 1; r < 6; ++r) asleep[r] = 1;
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
    gather.BuildUntracked();
    BroadphaseStats2D st = *bp.Run(gather);
    // The first build counts as both absent and invalid; one build can have several reasons.
    EXPECT_EQ(st.sleepingTreeAbsent, 1u);
    EXPECT_EQ(st.sleepingTreeInvalid, 1u);
    EXPECT_EQ(st.sleepingTreeBuilds, 1u);
    EXPECT_EQ(st.sleepingTreeReused, 0u);
    EXPECT_EQ(bp.pairs, Reference());
    EXPECT_EQ(bp.pairs.size(), 5u);

    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.sleepingTreeReused, 1u);
    EXPECT_EQ(st.sleepingTreeBuilds, 0u);

    // Copied, not referenced, because the next gather rewrites the ranges.
    const GatherRange2D before = gather.sleepingRanges.front();
    asleep[5] = 0;  // one wakes
    gather.BuildUntracked();
    const GatherRange2D after = gather.sleepingRanges.front();
    st = *bp.Run(gather);
    EXPECT_EQ(st.sleepingTreeBuilds, 1u);
    EXPECT_EQ(st.sleepingCountChanged, 1u);
    EXPECT_EQ(st.sleepingTreeAbsent, 0u);
    // The expected reason follows from what the gather's signatures did, so the test does not
    // assume which of them a waking body changes.
    EXPECT_EQ(st.sleepingShapeSignatureChanged, before.shapeSignature != after.shapeSignature ? 1u : 0u);
    EXPECT_EQ(st.sleepingFullSignatureChanged, before.fullSignature != after.fullSignature ? 1u : 0u);
    EXPECT_EQ(bp.pairs, Reference());

    for (uint32_t r = 1; r < 6; ++r) asleep[r] = 0;
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.sleepingTierEmpty, 1u);
    // All six are awake on one spot: 6 * 5 / 2 = 15.
    EXPECT_EQ(bp.pairs.size(), 15u);
}

// 20 sleepers on 20 walls make 400 overlaps for a list limited to the pair capacity of 64. They go
// to the side list, as no body is awake and the main pairs must stay empty.
TEST_F(BroadphaseUpkeep, SleepingCellPairsStopAtThePairCapacityUntilEmptied) {
    Table("Sleepers", gathertest::kBodyColumns, 20);
    Stack("Sleepers", 0, 20, 10.0f, 10.0f);
    uint8_t* asleep = Col<uint8_t>("Sleepers", "asleep");
    for (uint32_t r = 0; r < 20; ++r) asleep[r] = 1;
    Table("Floor", gathertest::kStaticColumns, 20);
    Stack("Floor", 0, 20, 10.0f, 10.0f);
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 32, 32)));
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(64, GatherCeilings(), 1024));
    gather.BuildUntracked();
    BroadphaseStats2D st = *bp.Run(gather);
    EXPECT_TRUE(bp.pairs.empty());
    EXPECT_EQ(st.sleepingCellPairCount, 64u);
    ASSERT_EQ(bp.sleepingCellPairs.size(), 64u);
    const GatherRange2D& s = gather.sleepingRanges.front();
    const GatherRange2D& c = gather.staticRanges.front();
    // Each entry holds the sleeper's slot first and the wall's second, both as gathered scratch
    // slots.
    for (const auto& [sleeper, wall] : bp.sleepingCellPairs) {
        EXPECT_GE(sleeper, s.first);
        EXPECT_LT(sleeper, s.first + s.count);
        EXPECT_GE(wall, c.first);
        EXPECT_LT(wall, c.first + c.count);
    }
    // The full list is kept across runs, so querying the cell again adds nothing until someone
    // empties it.
    Put("Floor", 3, 10.5f, 10.0f);  // the cell rebuilds and is queried again
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.cellsRebuilt, 1u);
    EXPECT_EQ(bp.sleepingCellPairs.size(), 64u);
    bp.sleepingCellPairs.clear();  // as the sleep manager does
    // Moving the wall back changes the cell once more; without a rebuild the emptied list would
    // not refill.
    Put("Floor", 3, 10.0f, 10.0f);
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.sleepingCellPairCount, 64u);
    // An unchanged cell is not queried again.
    bp.sleepingCellPairs.clear();
    gather.BuildUntracked();
    st = *bp.Run(gather);
    EXPECT_EQ(st.sleepingCellPairCount, 0u);
}

// Range bounds seeded from a NaN body could stay NaN and fail every overlap test, which would hide
// the valid body behind it.
TEST_F(BroadphaseUpkeep, ANaNBodyFirstInItsRangeHidesNoOtherBody) {
    Table("Movers", gathertest::kBodyColumns, 2);
    Stack("Movers", 0, 2, 5.0f, 5.0f);
    Put("Movers", 0, std::numeric_limits<float>::quiet_NaN(), 5.0f);
    Table("Walls", gathertest::kStaticColumns, 1);
    Stack("Walls", 0, 1, 6.0f, 5.0f);
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 8)));
    gather.BuildUntracked();
    // Checks the setup: the NaN row really is the first slot of its range.
    ASSERT_TRUE(std::isnan(gather.scratch.aabbMinX[gather.awakeRanges.front().first]));
    EXPECT_EQ(gather.awakeRanges.front().hasBounds, 1);
    EXPECT_FALSE(std::isnan(gather.awakeRanges.front().minX));
    Broadphase2D bp;
    ASSERT_TRUE(bp.Reserve(32768, GatherCeilings(), 1024));
    bp.Run(gather);
    // Body 1 spans x 4 to 6 and the wall 5 to 7, giving one pair. The NaN body matches nothing,
    // since comparisons with NaN are false.
    EXPECT_EQ(bp.pairs.size(), 1u);
    EXPECT_EQ(bp.pairs, Reference());
}

}  // namespace
}  // namespace broadphasetest
