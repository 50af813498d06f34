// Gather reuse: ranges marked unchanged between substeps and not refilled, the scene epoch,
// the restored layout, the signatures' coverage, and the sleeping fold in chunks with the
// same result on 0 and on 4 workers.
#include <functional>

#include "GatherFixture.h"

namespace gathertest {
namespace {

using Reuse = GatherFixture;

// Three static cells of two rows (x = 1, 33, 65), two sleeping and three awake bodies.
void Scene(GatherFixture& f) {
    // Integer division pairs the rows: 0 and 1 get x = 1, 2 and 3 get 33, 4 and 5 get 65, which
    // are cells 0, 1 and 2 at a cell size of 32.
    f.Table("Walls", kStaticColumns, 6);
    for (uint32_t i = 0; i < 6; ++i) f.Put("Walls", i, 1.0f + 32.0f * float(i / 2), float(i % 2));
    f.Table("Movers", kBodyColumns, 3);
    f.Table("Sleepers", kBodyColumns, 2);
    f.Col<uint8_t>("Sleepers", "asleep")[0] = f.Col<uint8_t>("Sleepers", "asleep")[1] = 1;
    f.Put("Sleepers", 1, 7.0f, 3.0f);
}

// Returns a copy of the static tier's flags, one entry per cell in key order; the sleeping and
// awake flags are kept in vectors of their own.
std::vector<uint8_t> Flags(const Gather2D& g) { return g.staticUnchanged; }

// The first build has nothing to compare with and fills 6 + 3 + 2 = 11 rows. The second finds the
// static cells and the sleeping range as they were and fills just the 3 awake rows.
TEST_F(Reuse, NothingChangedMarksStaticAndSleepingUnchangedAndFillsOnlyTheAwake) {
    Scene(*this);
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    gather.BuildUntracked();
    EXPECT_EQ(gather.rowsFilled, 11u);
    EXPECT_EQ(Flags(gather), std::vector<uint8_t>(3, 0));
    // Copied by value, since the next build writes the range lists again and the bounds are
    // compared across the two builds.
    const std::vector<GatherRange2D> statics = gather.staticRanges, sleeping = gather.sleepingRanges;
    // Only the gathered lane is written, not the table, so the signature still matches. The lane
    // must return to the table's 0 even though the sleeping row is not counted as filled.
    gather.scratch.velX[Slot("Sleepers", 0)] = 4.0f;  // a solver change, undone by the marking
    gather.BuildUntracked();
    EXPECT_EQ(Flags(gather), std::vector<uint8_t>(3, 1));
    ASSERT_EQ(gather.sleepingUnchanged.size(), 1u);
    EXPECT_EQ(gather.sleepingUnchanged[0], 1);
    // The awake range is flagged as changed even when its table was not touched, so awake rows are
    // read again on each of these builds.
    EXPECT_EQ(gather.awakeUnchanged, std::vector<uint8_t>(1, 0));
    EXPECT_EQ(gather.rowsFilled, 3u);
    EXPECT_EQ(gather.scratch.velX[Slot("Sleepers", 0)], 0.0f);
    ASSERT_EQ(gather.staticRanges.size(), 3u);
    // Cells that were not refilled must still carry usable bounds from the earlier build.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(gather.staticRanges[k].minX, statics[k].minX);
        EXPECT_EQ(gather.staticRanges[k].maxY, statics[k].maxY);
        EXPECT_EQ(gather.staticRanges[k].hasBounds, 1);
    }
    EXPECT_EQ(gather.sleepingRanges[0].maxX, sleeping[0].maxX);
    // Turned off, nothing is found unchanged.
    Physics2DConfiguration::Storage().reuseUnchangedRanges = 0;
    gather.BuildUntracked();
    EXPECT_EQ(Flags(gather), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(gather.rowsFilled, 11u);
}

// Ten rows fill five cells in pairs, and row 2 starts in cell 1. Moved to x = 34 it stays there,
// so only cell 1 is refilled. Moved to x = 97 it joins cell 3: the cells' first slots go from 0,
// 2, 4, 6, 8 to 0, 2, 3, 5, 8. Cell 2 keeps its rows but shifts by one slot and is refilled too,
// while cell 4 ends up where it was.
TEST_F(Reuse, AMovedColliderRefillsTheCellsItsMoveTouches) {
    const struct {
        const char* what;
        uint32_t row;
        float x;
        std::vector<uint8_t> flags;
    } cases[] = {
        {"inside its cell", 2, 34.0f, {1, 0, 1, 1, 1}},
        {"two cells on", 2, 97.0f, {1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        // Both cases create a table called Walls, so the earlier one has to go first.
        scenerowstest::DropAllTables();
        Table("Walls", kStaticColumns, 10);
        for (uint32_t i = 0; i < 10; ++i) Put("Walls", i, 1.0f + 32.0f * float(i / 2), 0.0f);
        ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 16)));
        gather.BuildUntracked();
        // A second build on untouched tables makes all five cells unchanged, so flags cleared
        // later come from the move alone.
        gather.BuildUntracked();
        ASSERT_EQ(Flags(gather), std::vector<uint8_t>(5, 1)) << c.what;
        Col<float>("Walls", "pos_0")[c.row] = c.x;
        gather.BuildUntracked();
        EXPECT_EQ(Flags(gather), c.flags) << c.what;
        // There are no awake or sleeping rows here, so rowsFilled must equal the rows in the
        // cleared cells: 2 in the first case, 1 + 2 + 3 = 6 in the second.
        uint32_t refilled = 0;
        for (size_t k = 0; k < c.flags.size(); ++k)
            if (!c.flags[k]) refilled += gather.staticRanges[k].count;
        EXPECT_EQ(gather.rowsFilled, refilled) << c.what;
        EXPECT_EQ(gather.scratch.posX[Slot("Walls", c.row)], c.x) << c.what;
    }
}

// No table cell changes between the builds; advancing the epoch alone must make all 11 rows be
// filled again.
TEST_F(Reuse, ASceneResetChangesEverySignature) {
    Scene(*this);
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    gather.BuildUntracked();
    Physics2D::AdvanceSceneEpoch();
    gather.BuildUntracked();
    EXPECT_EQ(Flags(gather), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(gather.sleepingUnchanged[0], 0);
    EXPECT_EQ(gather.rowsFilled, 11u);
}

TEST_F(Reuse, OnlyATrackedBuildOfTheSameGenerationRestoresTheLayout) {
    Scene(*this);
    Physics2DConfiguration::Storage().reuseGatherLayout = 1;
    ASSERT_TRUE(gather.Reserve(Ceilings(8, 8, 8)));
    // This build saves a layout of three sources under generation 7, before the fourth table
    // exists.
    gather.BuildTracked(7);
    Table("Later", kBodyColumns, 1);
    // The steps depend on their order. Generation 7 again restores the saved three sources and
    // misses the new table; the untracked build walks the tables and finds four; generation 9
    // differs from the saved one, so it walks too; the repeated 9 may restore, now with four.
    const struct {
        bool tracked;
        uint64_t generation;
        uint32_t sources;
    } steps[] = {{true, 7, 3}, {false, 0, 4}, {true, 9, 4}, {true, 9, 4}};
    for (const auto& s : steps) {
        const GatherReport2D r = s.tracked ? gather.BuildTracked(s.generation) : gather.BuildUntracked();
        EXPECT_EQ(r.sources, s.sources) << s.generation;
        EXPECT_EQ(gather.sources.size(), s.sources) << s.generation;
    }
    // A restored layout keeps its row counts as well: 3 movers and 1 row of Later give 4, and the
    // added row shows up as the fifth only once reuse is off. A caller that tracks generations
    // must therefore pass a new one when rows are added.
    scenerowstest::AddRows("Later", 1);
    EXPECT_EQ(gather.BuildTracked(9).awake, 4u);  // the saved layout: Later's second row unseen
    Physics2DConfiguration::Storage().reuseGatherLayout = 0;
    EXPECT_EQ(gather.BuildTracked(9).awake, 5u);
}

// FoldRow is called on a source built by hand, so neither tables nor a reserved gather take part.
// The source points into the local arrays, which lets each case edit one value in place.
TEST_F(Reuse, SignaturesCoverWhatTheyPromise) {
    uint64_t ids[2] = {11, 12};
    float px[2] = {1, 2}, py[2] = {3, 4}, vx[2] = {0, 0}, vy[2] = {0, 0}, dx[2] = {1, 1}, dy[2] = {1, 1};
    float ox[2] = {0, 0}, oy[2] = {0, 0}, mass[2] = {1, 1}, ang[2] = {0, 0}, fr[2] = {-1, -1}, re[2] = {-1, -1};
    uint8_t type[2] = {0, 0};
    uint16_t rot[2] = {0, 0};
    uint32_t mat[2] = {0, 0}, body[2] = {0, 0}, col[2] = {0, 0};
    GatherSource2D s;
    s.pos = {px, py, 2}, s.vel = {vx, vy, 2}, s.colDim = {dx, dy, 2}, s.colOff = {ox, oy, 2};
    s.colType = type, s.rot = rot, s.invMass = mass, s.angVel = ang, s.ovrFriction = fr, s.ovrRestitution = re;
    s.colMat = mat, s.bodyFlags = body, s.colFlags = col, s.entityIds = ids;
    const auto fold = [&](uint32_t source, uint32_t row) {
        // Each fold starts from the same two values, so a different result can come only from the
        // row data, the source index or the row number.
        SourceFold2D p{5, 6};
        Gather2D::FoldRow(p, s, source, row);
        return p;
    };
    const SourceFold2D base = fold(0, 0);
    const struct {
        const char* what;
        std::function<void()> change, undo;
        // True when the edit must alter both signatures; false when it must alter the full one and
        // leave the shape one alone, as for velocity, mass or material.
        bool shape;
    } cases[] = {
        {"entity", [&] { ids[0] = 99; }, [&] { ids[0] = 11; }, true},
        {"pos", [&] { py[0] = 3.5f; }, [&] { py[0] = 3; }, true},
        {"col_dim", [&] { dx[0] = 2; }, [&] { dx[0] = 1; }, true},
        {"col_off", [&] { oy[0] = 1; }, [&] { oy[0] = 0; }, true},
        {"col_type", [&] { type[0] = 1; }, [&] { type[0] = 0; }, true},
        {"rot", [&] { rot[0] = 3; }, [&] { rot[0] = 0; }, true},
        {"vel", [&] { vx[0] = 1; }, [&] { vx[0] = 0; }, false},
        {"inv_mass", [&] { mass[0] = 2; }, [&] { mass[0] = 1; }, false},
        {"ang_vel", [&] { ang[0] = 1; }, [&] { ang[0] = 0; }, false},
        {"ovr_friction", [&] { fr[0] = 0.2f; }, [&] { fr[0] = -1; }, false},
        {"ovr_restitution", [&] { re[0] = 0.2f; }, [&] { re[0] = -1; }, false},
        {"col_mat", [&] { mat[0] = 4; }, [&] { mat[0] = 0; }, false},
        {"body_flags", [&] { body[0] = 2; }, [&] { body[0] = 0; }, false},
        {"col_flags", [&] { col[0] = 1; }, [&] { col[0] = 0; }, false},
    };
    for (const auto& c : cases) {
        c.change();
        const SourceFold2D got = fold(0, 0);
        // Undone before the checks, so each case differs from the base in one value only.
        c.undo();
        EXPECT_EQ(got.shapeSignature != base.shapeSignature, c.shape) << c.what;
        EXPECT_NE(got.fullSignature, base.fullSignature) << c.what;
    }
    // The same row data under another source index, or at another row.
    ids[1] = 11, px[1] = 1, py[1] = 3;
    // Row 1 now equals row 0 in every array. The shape signature ignores where a row comes from,
    // while the full signature also takes in the source index and the row.
    for (const SourceFold2D got : {fold(1, 0), fold(0, 1)}) {
        EXPECT_EQ(got.shapeSignature, base.shapeSignature);
        EXPECT_NE(got.fullSignature, base.fullSignature);
    }
    // Shows that every undo put its value back and that the same input folds to the same result.
    EXPECT_EQ(fold(0, 0).fullSignature, base.fullSignature);
}

TEST_F(Reuse, TheSleepFoldRunsInChunksWithOneResultOnAnyWorkerCount) {
    // Chunks are cut by table rows, not by sleeping ones: 3000 = 1024 + 1024 + 952, although only
    // 2000 of those rows sleep. An empty list means the split is not compared.
    const struct {
        uint32_t rows;
        std::vector<uint32_t> chunks;
    } cases[] = {{3000, {1024, 1024, 952}}, {20000, {}}};
    for (const auto& c : cases) {
        scenerowstest::DropAllTables();
        Table("Sleepers", kBodyColumns, c.rows);
        uint8_t* asleep = Col<uint8_t>("Sleepers", "asleep");
        for (uint32_t r = 0; r < c.rows; ++r) {
            asleep[r] = r % 3 != 0;
            Put("Sleepers", r, float(r), float(r % 17));
        }
        // Both body tiers can hold the whole table, so clamping cannot influence the fold.
        ASSERT_TRUE(gather.Reserve(Ceilings(c.rows, c.rows, 8)));
        gather.BuildUntracked();
        EXPECT_EQ(gather.report.sourcesFolded, 1u);
        if (!c.chunks.empty()) {
            EXPECT_EQ(gather.lastFoldChunkRows, c.chunks);
        }
        const GatherRange2D alone = gather.sleepingRanges.at(0);
        JobScheduler::Init(4);
        // A separate gather has no earlier build to reuse, so its signatures come from a fold run
        // with the four workers up.
        Gather2D parallel;
        ASSERT_TRUE(parallel.Reserve(Ceilings(c.rows, c.rows, 8)));
        parallel.BuildUntracked();
        // Stopped before the comparisons, so the last build of this case and the first of the next
        // run without workers again.
        JobScheduler::Shutdown();
        EXPECT_EQ(parallel.sleepingRanges.at(0).shapeSignature, alone.shapeSignature) << c.rows;
        EXPECT_EQ(parallel.sleepingRanges.at(0).fullSignature, alone.fullSignature) << c.rows;
        // One sleeping row moved changes the fold.
        Put("Sleepers", 1, -5.0f, 0.0f);
        gather.BuildUntracked();
        EXPECT_NE(gather.sleepingRanges.at(0).fullSignature, alone.fullSignature) << c.rows;
    }
}

}  // namespace
}  // namespace gathertest
