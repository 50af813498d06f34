// The 2D movers over real DoDB tables: which tables each system takes (exact two-lane
// arity, `inv_mass` forbidden for the move), the moved and reflected cells, the dirty
// marks, and the classes reaching the engine's registration.
#include "Systems/Movers2D/Movers2D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Host/FrameClock.h"
#include "Ecs/Systems/SystemClasses.h"

using namespace Oskeldar::Quorvane;
using Systems::Bounce2DSystem;
using Systems::MoveByVelocity2DSystem;

namespace {

constexpr uint32_t kDirty = DODB_COL_DIRTY;

// Columns built here carry dirty tracking, velocity and inv_mass included, so the marks of both
// systems can be read back.
dodbtest::Col F(const char* name, uint32_t lanes) { return {name, DODB_FLOAT, kDirty, lanes}; }

// A table of movers: entity_id, then the given float columns, one row per entry of `rows`
// (each row lists its float cells in column-lane order).
dodb_table* Movers(const std::string& name, std::vector<dodbtest::Col> cols, const std::vector<std::vector<float>>& rows) {
    // The columns are taken by value, so the insertion doesn't reach the caller. entity_id has to
    // come first because the cells below are listed in the same order.
    cols.insert(cols.begin(), dodbtest::Col{"entity_id", DODB_UINT64});
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    uint64_t id = 1;
    for (const auto& r : rows) {
        std::vector<const void*> cells{&id};
        // The loop variable must be a reference: the address taken has to point into the row
        // itself. With a copy, each pushed cell would point at the loop's own temporary.
        for (const float& f : r) cells.push_back(&f);
        // Lanes count as separate columns, so pos and vel with two lanes each plus entity_id need
        // 5 cells. On a mismatch the function returns early, so a list that is too short is never
        // handed to PushRaw.
        EXPECT_EQ(cells.size(), size_t(t->columnCount)) << name;
        if (cells.size() != size_t(t->columnCount)) return t;
        dodbtest::PushRaw(t, cells);
        ++id;
    }
    return t;
}

// Reads one float by its byte offset, 4 bytes per row, so it suits float columns alone. An unknown
// column records a failure and yields 0.
float Cell(const dodb_table* t, const char* column, uint64_t row) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (std::strcmp(t->columns[c].name, column) == 0) {
            float v;
            std::memcpy(&v, t->columns[c].data + row * 4, 4);
            return v;
        }
    ADD_FAILURE() << "no column " << column;
    return 0.0f;
}

// The pending dirty bits of rows [0, n) of a column.
std::vector<bool> DirtyBits(const char* table, const char* column, uint64_t n) {
    // An empty result means that the column has no bitmap, which differs from rows that are all
    // unmarked. Rows built with Movers start out unmarked, so a set bit comes from a system's
    // tick.
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch re{};
    std::vector<bool> bits;
    if (dodb_column_get_dirty(table, std::strlen(table), column, std::strlen(column), &data, &dirty, &re) < 0 || !dirty)
        return bits;
    for (uint64_t r = 0; r < n; ++r) bits.push_back(dodb_bit_get(dirty, r));
    return bits;
}

class Movers2D : public ::testing::Test {
protected:
    void SetUp() override { dodbtest::FreshStore(); }
    void TearDown() override { ResetFrameClockGlobals(); }
    // Publishes the frame time through the global clock state that the move reads. TearDown resets
    // it, so a test that needs a time must call this itself.
    static void Step(float dt) {
        FrameClock clock;
        clock.Init();
        clock.TickFixed(dt);
    }
};

// Covers both the arithmetic and the choice of tables in one tick. For row 10 the y velocity is -4
// + 10 = 6, so y goes from -10 to -10 + 6 * 0.05 = -9.7.
TEST_F(Movers2D, MoveAddsVelocityTimesTheFrameTimeOnlyToTwoLaneMoversWithoutInvMass) {
    // 19 rows so the vector body and the tail both run.
    std::vector<std::vector<float>> rows;
    // The x velocity is 2 in each row, so even row 4, whose y velocity is 0, counts as moving and
    // all 19 marks are expected.
    for (int i = 0; i < 19; ++i) rows.push_back({float(i), float(-i), 2.0f, -4.0f + float(i)});
    dodb_table* mover = Movers("Mover", {F("pos", 2), F("vel", 2)}, rows);
    dodb_table* flat3 = Movers("Mover3", {F("pos", 3), F("vel", 3)}, {{1, 2, 3, 4, 5, 6}});
    dodb_table* body = Movers("Body", {F("pos", 2), F("vel", 2), F("inv_mass", 1)}, {{1, 1, 3, 3, 1}});
    ASSERT_TRUE(mover && flat3 && body);
    Step(0.05f);
    MoveByVelocity2DSystem move;
    move.Tick();
    for (uint64_t r = 0; r < 19; ++r) {
        EXPECT_FLOAT_EQ(Cell(mover, "pos_0", r), float(r) + 2.0f * 0.05f) << r;
        EXPECT_FLOAT_EQ(Cell(mover, "pos_1", r), -float(r) + (-4.0f + float(r)) * 0.05f) << r;
        EXPECT_EQ(Cell(mover, "vel_0", r), 2.0f);
    }
    EXPECT_EQ(Cell(flat3, "pos_0", 0), 1.0f) << "a third lane keeps a table out";
    EXPECT_EQ(Cell(body, "pos_0", 0), 1.0f) << "inv_mass keeps a physics body out";
    EXPECT_EQ(DirtyBits("Mover", "pos_0", 19), std::vector<bool>(19, true));
    EXPECT_EQ(DirtyBits("Body", "pos_0", 1), std::vector<bool>{false});
}

// A mark follows from the velocity and not from a change of position: with a frame time of 0
// nothing shifts, yet both rows are marked.
TEST_F(Movers2D, AZeroFrameTimeMovesNothingButStillMarksPositions) {
    dodb_table* mover = Movers("Mover", {F("pos", 2), F("vel", 2)}, {{3, 4, 10, 10}, {5, 6, 1, 1}});
    ASSERT_NE(mover, nullptr);
    Step(0.0f);
    MoveByVelocity2DSystem().Tick();
    EXPECT_EQ(Cell(mover, "pos_0", 0), 3.0f);
    EXPECT_EQ(Cell(mover, "pos_1", 1), 6.0f);
    EXPECT_EQ(DirtyBits("Mover", "pos_0", 2), (std::vector<bool>{true, true}));
}

// Only the rows that move are marked: a row at rest keeps its position, and a reader of
// the marks (the layout takes every marked element again) has nothing to take from it.
// 19 rows, so that the marks cross a byte of the bitmap and end inside the next three.
TEST_F(Movers2D, MoveMarksOnlyTheRowsThatMove) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float vx, vy;
        bool moves;
    } table[] = {
        {0, 0, false},  {-0.0f, 0, false}, {0, 3, true},   {2, 0, true},     {nan, 0, true}, {0, -0.0f, false},
        {0, 0, false},  {0, 0, false},     {0, 0, false},  {-1, -1, true},   {0, 0, false},  {0, 1e-30f, true},
        {0, 0, false},  {0, 0, false},     {0, 0, false},  {0, 0, false},    {0, nan, true}, {0, 0, false},
        {0.5f, 0, true},
    };
    std::vector<std::vector<float>> rows;
    std::vector<bool> want;
    // Positions are (i, 1), so a row that was wrongly written can be told from its neighbours.
    for (size_t i = 0; i < std::size(table); ++i) {
        rows.push_back({float(i), 1.0f, table[i].vx, table[i].vy});
        want.push_back(table[i].moves);
    }
    dodb_table* mover = Movers("Mover", {F("pos", 2), F("vel", 2)}, rows);
    // Negative zero counts as rest, so a table made up of such rows gets no mark at all.
    dodb_table* still = Movers("Still", {F("pos", 2), F("vel", 2)}, {{1, 2, 0, 0}, {3, 4, -0.0f, 0}});
    ASSERT_TRUE(mover && still);
    Step(0.05f);
    MoveByVelocity2DSystem().Tick();
    EXPECT_EQ(DirtyBits("Mover", "pos_0", std::size(table)), want);
    EXPECT_EQ(DirtyBits("Still", "pos_0", 2), (std::vector<bool>{false, false})) << "a table at rest is left unmarked";
    for (size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(i);
        // Moving rows are skipped here because their positions change; those with a NaN velocity
        // have no ordinary value to compare with.
        if (table[i].moves) continue;
        EXPECT_EQ(Cell(mover, "pos_0", i), float(i)) << "a row at rest keeps its position";
        EXPECT_EQ(Cell(mover, "pos_1", i), 1.0f);
    }
    EXPECT_FLOAT_EQ(Cell(mover, "pos_1", 2), 1.0f + 3 * 0.05f);
    EXPECT_FLOAT_EQ(Cell(mover, "pos_0", 18), 18.0f + 0.5f * 0.05f);
}

// The box reaches 16 to each side in x and 9 in y. A mover beyond a side and still heading out is
// put on that side and its velocity on that axis is negated. One already heading back is left at
// 17, since flipping it would send it out again. Each axis is handled alone, so the corner case
// corrects both.
TEST_F(Movers2D, BounceReflectsOnlyMoversPastASideThatStillMoveOutward) {
    struct Case {
        const char* name;
        float px, py, vx, vy;
        float wantPx, wantPy, wantVx, wantVy;
    } cases[] = {
        {"past the right side moving out", 17, 0, 2, 0, 16, 0, -2, 0},
        {"past the right side moving back", 17, 0, -2, 0, 17, 0, -2, 0},
        {"exactly on the side", 16, 0, 2, 0, 16, 0, 2, 0},
        {"past the left side moving out", -20, 1, -3, 1, -16, 1, 3, 1},
        {"past the top moving out", 0, 9.5f, 1, 4, 0, 9, 1, -4},
        {"past the bottom moving out", 2, -12, 0, -1, 2, -9, 0, 1},
        {"past a corner", 30, -30, 5, -5, 16, -9, -5, 5},
        {"inside", 1, 1, 100, 100, 1, 1, 100, 100},
    };
    std::vector<std::vector<float>> rows;
    for (const Case& c : cases) rows.push_back({c.px, c.py, c.vx, c.vy});
    dodb_table* t = Movers("Movers", {F("pos", 2), F("vel", 2)}, rows);
    // The bounce has no inv_mass exclusion: a 2D body in the box is kept inside too.
    dodb_table* body = Movers("Body", {F("pos", 2), F("vel", 2), F("inv_mass", 1)}, {{17, 0, 2, 0, 1}});
    dodb_table* flat3 = Movers("Mover3", {F("pos", 3), F("vel", 3)}, {{17, 0, 0, 2, 0, 0}});
    ASSERT_TRUE(t && body && flat3);
    // No frame time is set, because the bounce works from position and velocity alone.
    Bounce2DSystem().Tick();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cell(t, "pos_0", i), c.wantPx);
        EXPECT_EQ(Cell(t, "pos_1", i), c.wantPy);
        EXPECT_EQ(Cell(t, "vel_0", i), c.wantVx);
        EXPECT_EQ(Cell(t, "vel_1", i), c.wantVy);
    }
    EXPECT_EQ(Cell(body, "pos_0", 0), 16.0f);
    EXPECT_EQ(Cell(body, "vel_0", 0), -2.0f);
    EXPECT_EQ(Cell(flat3, "pos_0", 0), 17.0f) << "3D movers are never touched";
    // The bounce marks positions and velocities of each row in the table, even those it leaves
    // unchanged, unlike the move.
    EXPECT_EQ(DirtyBits("Movers", "pos_0", std::size(cases)), std::vector<bool>(std::size(cases), true));
    EXPECT_EQ(DirtyBits("Movers", "vel_0", std::size(cases)), std::vector<bool>(std::size(cases), true));
    EXPECT_EQ(DirtyBits("Mover3", "pos_0", 1), std::vector<bool>{false});
}

// Ten seconds at 7 and 5 units per second cover 70 units in x and 50 in y, more than the box's 32
// and 18, so both axes bounce several times.
TEST_F(Movers2D, MovingThenBouncingKeepsAMoverInsideTheBox) {
    dodb_table* t = Movers("Mover", {F("pos", 2), F("vel", 2)}, {{0, 0, 7, -5}});
    ASSERT_NE(t, nullptr);
    MoveByVelocity2DSystem move;
    Bounce2DSystem bounce;
    for (int frame = 0; frame < 600; ++frame) {
        Step(1.0f / 60.0f);
        move.Tick();
        // The bounce must run after the move. One step can carry x about 0.117 past the side, and
        // the checks below hold because the bounce has already pulled it back.
        bounce.Tick();
        ASSERT_LE(std::abs(Cell(t, "pos_0", 0)), 16.0f) << frame;
        ASSERT_LE(std::abs(Cell(t, "pos_1", 0)), 9.0f) << frame;
    }
    // Exact equality holds because a bounce only changes the sign of the velocity.
    EXPECT_EQ(std::abs(Cell(t, "vel_0", 0)), 7.0f) << "reflection keeps the speed";
}

TEST(Movers2DClasses, BothClassesAreInTheBuildWithTheirNames) {
    for (const char* cls : {"MoveByVelocity2DSystem", "Bounce2DSystem"}) {
        SCOPED_TRACE(cls);
        ASSERT_TRUE(Systems::SystemClassInBuild(cls));
        // The factory returns an owning raw pointer; the unique_ptr frees it even when an
        // assertion leaves the test early.
        std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass(cls));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetName(), cls);
        EXPECT_FALSE(s->IsUiSystem());
    }
}

}  // namespace
