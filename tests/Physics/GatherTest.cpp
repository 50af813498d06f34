// The body gather over SQL-made tables: which tables become sources and in which order,
// the three tiers with their ceilings and warnings, the grid and the static cells, the
// awake cell sort, and the excluded-row count that the integration stages rely on.
#include <cmath>
#include <limits>

#include "GatherFixture.h"

namespace gathertest {
namespace {

// The numbers belong to the clamp test below: 3000 + 2000 rows against a ceiling of 4096 leave 904
// out.
constexpr const char* kAwakeClamp =
    "[Physics2D] the awake gather ceiling is 4096 but the scene has 5000 rows -- the excess is CLAMPED: 904 bodies are "
    "left out and do not collide. Raise the ceiling; the scratch is allocated once at world init and never during a "
    "step.";

using Gather = GatherFixture;

// Tables are created out of name order to show that creation order plays no part. Three of them
// must not become sources: NoType has no col_type, HalfPos has pos_0 without pos_1, and Empty has
// no rows.
TEST_F(Gather, SourcesFollowTableNamesAndOnlyCollidersWithPositionsCount) {
    Table("B", kBodyColumns, 1);
    Table("AB", kBodyColumns, 2);
    Table("A", kBodyColumns, 1);
    Table("NoType", "entity_id UINT64, pos VEC2, inv_mass FLOAT32", 3);
    Table("HalfPos", "entity_id UINT64, pos_0 FLOAT32, col_type UINT8, inv_mass FLOAT32", 3);
    Table("Empty", kBodyColumns, 0);
    Table("Floor", kStaticColumns, 2);
    ASSERT_TRUE(gather.Reserve(Ceilings(16, 16, 16)));
    const GatherReport2D r = gather.BuildUntracked();
    ASSERT_EQ(gather.sources.size(), 4u);
    const struct {
        const char* name;
        // Here 0 is a table with inv_mass and 2 one without it.
        uint8_t kind;
        uint32_t rows;
    } want[] = {{"A", 0, 1}, {"AB", 0, 2}, {"B", 0, 1}, {"Floor", 2, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gather.sources[i].name, want[i].name);
        EXPECT_EQ(gather.sources[i].kind, want[i].kind) << want[i].name;
        EXPECT_EQ(gather.sources[i].rows, want[i].rows) << want[i].name;
    }
    EXPECT_EQ(r.sources, 4u);
    EXPECT_EQ(r.awake, 4u);
    EXPECT_EQ(r.statics, 2u);
    // Awake slots in table-name, then row order; the static rows in the static tier.
    EXPECT_EQ(Slot("A", 0), 0u);
    EXPECT_EQ(Slot("AB", 0), 1u);
    EXPECT_EQ(Slot("AB", 1), 2u);
    EXPECT_EQ(Slot("B", 0), 3u);
    // The static tier begins after 16 awake and 16 sleeping slots, whether or not those are in
    // use.
    EXPECT_EQ(Slot("Floor", 0), 32u);
    EXPECT_EQ(Slot("Floor", 1), 33u);
    // Floor has no inv_mass column, so the lane must read 0 for its rows.
    EXPECT_EQ(gather.scratch.invMass[32], 0.0f);
    // Starts at a value that is not the answer, so the check on 2 proves the lookup wrote it.
    uint32_t slot = 99;
    EXPECT_TRUE(gather.TryResolveGatherIndex(Entity("AB", 1), slot));
    EXPECT_EQ(slot, 2u);
    // This entity exists in a table, but that table is no source, so there is no slot to resolve
    // to.
    EXPECT_FALSE(gather.TryResolveGatherIndex(Entity("NoType", 0), slot));
    EXPECT_FALSE(gather.TryResolveGatherIndex(0, slot));
}

// A 0 is awake and a 2 is excluded; the other nonzero values tried, 1 and 7, both count as
// sleeping. The two sleepers take slots 8 and 9, right after the awake tier's 8.
TEST_F(Gather, AsleepRowsSleepOrAreExcluded) {
    Table("Bodies", kBodyColumns, 4);
    uint8_t* asleep = Col<uint8_t>("Bodies", "asleep");
    asleep[0] = 0, asleep[1] = 1, asleep[2] = 2, asleep[3] = 7;
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    const GatherReport2D r = gather.BuildUntracked();
    EXPECT_EQ(r.awake, 1u);
    EXPECT_EQ(r.sleeping, 2u);
    EXPECT_EQ(Slot("Bodies", 0), 0u);
    EXPECT_EQ(Slot("Bodies", 1), 8u);
    EXPECT_EQ(Slot("Bodies", 2), UINT32_MAX);
    EXPECT_EQ(Slot("Bodies", 3), 9u);
    EXPECT_EQ(gather.sources[0].excludedRows, 1u);
    EXPECT_EQ(gather.sources[0].sleepingRows, 2u);
    EXPECT_EQ(Physics2D::ExcludedRowCount(), 1);
    ASSERT_EQ(gather.sleepingRanges.size(), 1u);
    EXPECT_NE(gather.sleepingRanges[0].fullSignature, 0u);
    ASSERT_EQ(gather.awakeRanges.size(), 1u);
    // Awake ranges carry no signature: theirs stays 0, while the sleeping range has a folded one.
    EXPECT_EQ(gather.awakeRanges[0].fullSignature, 0u);
}

// A fills slots 0 to 2999, which leaves 4096 - 3000 = 1096 for B, so its row 1095 is the last one
// in and row 1096 the first left out. Ten builds log the warning once.
TEST_F(Gather, TheAwakeCeilingClampsInTableOrderAndWarnsOncePerScene) {
    Table("A", kBodyColumns, 3000);
    Table("B", kBodyColumns, 2000);
    ASSERT_TRUE(gather.Reserve(Ceilings(4096, 0, 0)));
    for (int i = 0; i < 10; ++i) {
        const GatherReport2D r = gather.BuildUntracked();
        EXPECT_EQ(r.awake, 4096u);
        EXPECT_EQ(r.awakeClamped, 904u);
    }
    EXPECT_EQ(Logged(kAwakeClamp), 1);
    EXPECT_EQ(Slot("A", 2999), 2999u);
    EXPECT_EQ(Slot("B", 1095), 4095u);
    EXPECT_EQ(Slot("B", 1096), UINT32_MAX);
    uint32_t slot = 0;
    EXPECT_TRUE(gather.TryResolveGatherIndex(Entity("B", 1095), slot));
    EXPECT_FALSE(gather.TryResolveGatherIndex(Entity("B", 1096), slot));
    // The warning stays silent until it is re-armed, after which the same overflow is logged a
    // second time.
    Gather2D::RearmWarnings();
    gather.BuildUntracked();
    EXPECT_EQ(Logged(kAwakeClamp), 2);
}

// Cells round down, not toward zero: -0.1 / 32 lands in cell -1 and (10 - 20) / 5 in cell -2. NaN
// goes to cell 0, and values beyond the int32 range stop at its ends.
TEST_F(Gather, CellCoordinatesAndKeys) {
    const double big = 1e12;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float v, origin, size;
        int32_t cell;
    } coords[] = {{-0.1f, 0, 32, -1}, {0.1f, 0, 32, 0},  {31.99f, 0, 32, 0},        {32.0f, 0, 32, 1},
                  {nan, 0, 32, 0},    {float(big), 0, 32, 2147483647}, {-float(big), 0, 32, INT32_MIN},
                  {10.0f, 20, 5, -2}};
    for (const auto& c : coords) EXPECT_EQ(Physics2D::CellCoordinate(c.v, c.origin, c.size), c.cell) << c.v;
    // Each coordinate is shifted by 2^31 so that unsigned order follows signed order: x cell -1
    // becomes 0x7FFFFFFF in the high half and y cell 0 becomes 0x80000000 in the low half.
    EXPECT_EQ(Physics2D::CellKey(-0.1f, 0.1f, 0, 0, 32), (uint64_t(0x7FFFFFFF) << 32) | 0x80000000u);
    // The x cell decides before y: cell (-1, 156) sorts ahead of (0, -157).
    EXPECT_LT(Physics2D::CellKey(-0.1f, 5000.0f, 0, 0, 32), Physics2D::CellKey(0.1f, -5000.0f, 0, 0, 32));
    // A cell size that is zero, negative, infinite or NaN gives key 0 for any position, so all
    // rows fall together.
    for (float size : {0.0f, -1.0f, inf, nan}) EXPECT_EQ(Physics2D::CellKey(100.0f, -100.0f, 0, 0, size), 0u) << size;
}

TEST_F(Gather, StaticCellsRunInKeyOrderAndByEntityInsideACell) {
    Table("Walls", kStaticColumns, 4);
    Put("Walls", 0, 0.1f, 0.0f);
    Put("Walls", 1, -0.1f, 0.0f);
    Put("Walls", 2, 5.0f, 1.0f);
    Put("Walls", 3, 40.0f, 0.0f);
    uint64_t* ids = Col<uint64_t>("Walls", "entity_id");
    // Row 0 and row 2 share a cell, and row 2 gets the smaller id, so entity order and row order
    // disagree and the test can tell them apart.
    ids[0] = 90, ids[2] = 70;  // inside cell (0, 0): entity 70 first
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 8)));
    const GatherReport2D r = gather.BuildUntracked();
    EXPECT_EQ(r.staticCellsUsed, 3u);
    EXPECT_EQ(Slot("Walls", 1), 8u);  // cell -1 first
    EXPECT_EQ(Slot("Walls", 2), 9u);
    EXPECT_EQ(Slot("Walls", 0), 10u);
    EXPECT_EQ(Slot("Walls", 3), 11u);
    ASSERT_EQ(gather.staticRanges.size(), 3u);
    EXPECT_EQ(gather.staticRanges[1].count, 2u);
    EXPECT_LT(gather.staticRanges[0].key, gather.staticRanges[1].key);
    // Without a usable cell size every row shares key 0: one cell, ordered by entity id.
    for (float size : {0.0f, std::numeric_limits<float>::infinity()}) {
        // The cell size is read at build time, so changing it needs no new Reserve.
        Physics2DConfiguration::Storage().gatherCellSize = size;
        gather.BuildUntracked();
        ASSERT_EQ(gather.staticRanges.size(), 1u) << size;
        EXPECT_EQ(gather.staticRanges[0].key, 0u);
        // The ids are 70 for row 2, 90 for row 0, then 1001 and 1003 from the fixture's counter
        // for rows 1 and 3.
        const uint32_t order[] = {2, 0, 1, 3};
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Slot("Walls", order[i]), 8u + i) << size;
    }
}

TEST_F(Gather, TheStaticCellLimitDropsTheLargestKeys) {
    Table("Grid", kStaticColumns, 300);
    // Row i lands in cell 299 - i, so row order is the reverse of key order and the cut cannot be
    // mistaken for one by row.
    for (uint32_t i = 0; i < 300; ++i) Put("Grid", i, 32.0f * float(299 - i) + 1.0f, 1.0f);
    // The row ceiling of 400 has room for all 300 rows; the limit of 256 cells is what leaves 300
    // - 256 = 44 cells, of one row each, without slots.
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 400, 256)));
    const GatherReport2D r = gather.BuildUntracked();
    EXPECT_EQ(r.staticCellsUsed, 256u);
    EXPECT_EQ(r.staticCellsDropped, 44u);
    EXPECT_EQ(r.staticClamped, 44u);
    EXPECT_EQ(r.statics, 256u);
    EXPECT_EQ(Slot("Grid", 299), 8u);          // x = 1: the smallest key
    EXPECT_EQ(Slot("Grid", 44), 8u + 255u);    // cell 255 kept
    EXPECT_EQ(Slot("Grid", 43), UINT32_MAX);   // cell 256 dropped
    EXPECT_EQ(Logged("[Physics2D] the static gather ceiling is 400 but the scene has 300 rows -- the excess is "
                     "CLAMPED: 44 bodies are left out and do not collide. Raise the ceiling; the scratch is allocated "
                     "once at world init and never during a step."),
              1);
}

// The rows fall in these cells: B0 in -1, A1 and B1 in 0, A0 in 1. Inside cell 0 the source order
// decides, so A1 comes before B1 although table B was made first.
TEST_F(Gather, TheAwakeCellSortOrdersByCellThenSourceAndRow) {
    Table("B", kBodyColumns, 2);
    Table("A", kBodyColumns, 2);
    Put("A", 0, 40.0f, 0.0f);
    Put("A", 1, 1.0f, 0.0f);
    Put("B", 0, -5.0f, 0.0f);
    Put("B", 1, 2.0f, 0.0f);
    Physics2DConfiguration::Storage().awakeCellSort = 1;
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    const GatherReport2D r = gather.BuildUntracked();
    EXPECT_EQ(r.awakeCells, 3u);
    EXPECT_EQ(Slot("B", 0), 0u);
    EXPECT_EQ(Slot("A", 1), 1u);
    EXPECT_EQ(Slot("B", 1), 2u);
    EXPECT_EQ(Slot("A", 0), 3u);
    ASSERT_EQ(gather.awakeCellList.size(), 3u);
    // The second list entry is cell 0, which starts at slot 1 after B0 and holds two rows.
    EXPECT_EQ(gather.awakeCellList[1].count, 2u);
    EXPECT_EQ(gather.awakeCellList[1].first, 1u);
}

TEST_F(Gather, TheCellSortTurnedOnLateWarnsOnceWhenItsBuffersFail) {
    Table("A", kBodyColumns, 2);
    Put("A", 0, 40.0f, 0.0f);
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    // Set after Reserve, so the sort buffers have to be allocated during a build.
    Physics2DConfiguration::Storage().awakeCellSort = 1;
    // A reference to a switch that lives outside the test. Only EXPECTs stand between setting and
    // clearing it, since an early return would leave allocations failing for later tests.
    bool& fail = Physics2D::Detail::FailAwakeCellSortAllocation();
    fail = true;
    // A failed allocation does not stop the build: it reports no cells, keeps source order and
    // warns once over the three tries.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gather.BuildUntracked().awakeCells, 0u);
    fail = false;
    EXPECT_EQ(Slot("A", 0), 0u);  // source order kept
    EXPECT_EQ(Logged("[Physics2D] the awake cell-sort buffers for 8 rows could not be allocated, so the tier is "
                     "gathered unsorted this frame. Reserve owns this allocation; reaching here means the toggle was "
                     "flipped on after Reserve and the lazy sizing that covers that flip ran out of memory."),
              1);
    // The next build tries the allocation again, and with it the sort takes effect: row 0 in cell
    // 1 moves behind row 1.
    EXPECT_EQ(gather.BuildUntracked().awakeCells, 2u);
    EXPECT_EQ(Slot("A", 0), 1u);
}

TEST_F(Gather, ADisabledStaticColliderIsLeftOutFromTheFirstBuild) {
    Table("Box", kBodyColumns, 1);
    Table("Floor", kStaticColumns, 1);
    // The value 2 in col_flags keeps this static row out of the gather, and it is counted as
    // excluded just like a body row with asleep = 2.
    Col<uint32_t>("Floor", "col_flags")[0] = 2;
    ASSERT_EQ(Physics2D::ExcludedRowCount(), 0);
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    const GatherReport2D r = gather.BuildUntracked();
    EXPECT_EQ(r.statics, 0u);
    uint32_t slot = 0;
    EXPECT_FALSE(gather.TryResolveGatherIndex(Entity("Floor", 0), slot));
    EXPECT_TRUE(gather.TryResolveGatherIndex(Entity("Box", 0), slot));
    EXPECT_EQ(Physics2D::ExcludedRowCount(), 1);
}

// Marked rows must be counted even when they lie after the point where the tiers are full. In the
// first case the 5000 unmarked rows exceed 4096 by 904. In the second no sleeping slot exists
// either, and all 20 - 16 = 4 rows past the cut count as clamped, the three marked ones among
// them.
TEST_F(Gather, ExcludedRowsPastAClampedCutAreCounted) {
    const struct {
        const char* what;
        uint32_t rows, awake, sleeping, statics;
        uint32_t marked[3];
        uint32_t clamped;
    } cases[] = {
        {"past the awake ceiling", 5003, 4096, 4096, 8, {5000, 5001, 5002}, 904},
        {"past both body tiers", 20, 16, 0, 8, {17, 18, 19}, 4},
    };
    for (const auto& c : cases) {
        scenerowstest::DropAllTables();
        Table("Bodies", kBodyColumns, c.rows);
        uint8_t* asleep = Col<uint8_t>("Bodies", "asleep");
        for (uint32_t r : c.marked) asleep[r] = 2;
        ASSERT_TRUE(gather.Reserve(Ceilings(c.awake, c.sleeping, c.statics)));
        const GatherReport2D r = gather.BuildUntracked();
        EXPECT_EQ(r.awakeClamped, c.clamped) << c.what;
        EXPECT_EQ(Physics2D::ExcludedRowCount(), 3) << c.what;
        // The same scene without a marked row brings the count back to 0.
        for (uint32_t m : c.marked) asleep[m] = 0;
        gather.BuildUntracked();
        EXPECT_EQ(Physics2D::ExcludedRowCount(), 0) << c.what;
    }
}

TEST_F(Gather, ReserveSizesEveryLaneOnceWithItsFixedValues) {
    // Ceilings that add up to no slots are refused, and the same gather can still be reserved
    // properly afterwards.
    ASSERT_FALSE(gather.Reserve(Ceilings(0, 0, 0)));
    ASSERT_TRUE(gather.Reserve(Ceilings(3, 2, 1)));
    const BodyScratch2D& s = gather.scratch;
    // One set of lanes holds all three tiers, 3 + 2 + 1 = 6 slots, with the sleeping tier starting
    // at 3 and the static one at 5.
    EXPECT_EQ(s.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.aabbMinZ[i], -0.5f);
        EXPECT_EQ(s.aabbMaxZ[i], 0.5f);
        EXPECT_EQ(s.halfExtentZ[i], 0x3800);
        EXPECT_EQ(s.auxLane[i], 10000.0f);
        EXPECT_EQ(s.quatW[i], 1.0f);
        EXPECT_EQ(s.posX[i], 0.0f);
    }
    EXPECT_EQ(s.splitWritten, 1);
    // The views hold raw pointers into the lanes, so a lane that reallocated would leave them
    // dangling; the pointer check after the build guards this.
    EXPECT_EQ(s.views.box3[5], s.auxLane.data());
    EXPECT_EQ(s.views.angVel[2], s.angVelZ.data());
    EXPECT_EQ(gather.sleepingTier.first, 3u);
    EXPECT_EQ(gather.staticTier.first, 5u);
    // A build moves no lane.
    const float* before = s.posX.data();
    gather.BuildUntracked();
    EXPECT_EQ(s.posX.data(), before);
}

TEST_F(Gather, TheWorldsCollisionPassSolvesTouchingBodiesAndWritesTheirVelocitiesBack) {
    Table("Bodies", kBodyColumns, 2);
    Table("Floor", kStaticColumns, 1);
    // Placed far away so that the contact between the two bodies is the only one.
    Put("Floor", 0, 100.0f, 100.0f);
    Put("Bodies", 0, 0.0f, 0.0f);
    Put("Bodies", 1, 0.9f, 0.0f);  // overlapping by 0.1, closing at 1 m/s
    Col<float>("Bodies", "vel_0")[1] = -1.0f;
    // The world is a shared instance with a gather of its own, separate from the fixture's, so it
    // is reset before and after use.
    Physics2DWorld::Reset();
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    const StepReport2D r = Physics2DWorld::Collide(w, 1.0f / 240.0f);
    EXPECT_GE(r.narrowphase.contacts, 1u);
    EXPECT_EQ(r.contacts.solved, r.narrowphase.contacts);
    const float* v = Col<float>("Bodies", "vel_0");
    // A small tolerance is left, since the solver works in floats and need not end at exactly zero
    // approach.
    EXPECT_GE(v[1] - v[0], -1e-4f);  // no longer approaching
    // Table gave both bodies inv_mass 1, so the velocities must still add up to 0 + -1 = -1.
    EXPECT_NEAR(v[0] + v[1], -1.0f, 1e-4f);  // equal masses: momentum kept
    Physics2DWorld::Reset();
}

TEST_F(Gather, TheWorldsCollisionPassGathersTheTablesAndWritesNothingUnsolved) {
    Table("Bodies", kBodyColumns, 3);
    Table("Floor", kStaticColumns, 1);
    // Apart from each other and the floor: no contact, so nothing is solved.
    for (uint32_t r = 0; r < 3; ++r) Put("Bodies", r, 10.0f * (r + 1), 0.0f);
    Col<float>("Bodies", "vel_0")[1] = 2.5f;
    Physics2DWorld::Reset();
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    const StepReport2D r = Physics2DWorld::Collide(w, 1.0f / 60.0f);
    EXPECT_EQ(r.gather.awake, 3u);
    EXPECT_EQ(r.gather.statics, 1u);
    // Bodies is the only body table, so its row 1 is awake slot 1.
    EXPECT_EQ(w.bodies.scratch.velX[1], 2.5f);
    EXPECT_EQ(Col<float>("Bodies", "vel_0")[1], 2.5f);
    // With nothing solved, no corrections may be waiting for the table.
    EXPECT_EQ(Physics2D::FindPendingCorrections("Bodies"), nullptr);
    Physics2DWorld::Reset();
}

}  // namespace
}  // namespace gathertest
