// The grid's per-emitter queries and straight line walk on solved fixtures. No scheduler
// runs in these tests, so a submitted solve runs at once on the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "Audio/PropagationGrid.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Listener cell (32, 10, 32) of a grid at origin (0, 0), sizeY 64.
const float kListener[3] = {130.0f, 42.0f, 130.0f};

void PropagationQuerySet(PropagationGrid& g, int x, int y, int z, uint8_t v) { g.OccupancyData()[g.Placement().Index(x, y, z)] = v; }

// A configured, open grid, shaped by setup, solved from the listener and collected.
void Solve(PropagationGrid& g, const float listener[3], const std::function<void(PropagationGrid&)>& setup) {
    g.Configure(32, 256);
    g.Recentre(listener);
    std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(0));
    if (setup) setup(g);
    ASSERT_TRUE(g.RequestSolve(listener, 1.0));
    ASSERT_TRUE(g.CollectSolve());
}

PropagationQuery At(const PropagationGrid& g, float cx, float cy, float cz) {
    const float p[3] = {4 * cx + 1.5f, 4 * cy + 0.5f, 4 * cz + 3.9f};
    return g.Query(p);
}

struct Want {
    uint8_t hasPath, lineMax, crosses;
    float detour, pathLength;
    uint8_t firstStep, inGrid;
};

void Expect(const PropagationQuery& q, const Want& w) {
    EXPECT_EQ(q.hasPath, w.hasPath);
    EXPECT_EQ(q.lineMaxOccupancy, w.lineMax);
    EXPECT_EQ(q.lineCrossesSolid, w.crosses);
    EXPECT_FLOAT_EQ(q.detour, w.detour);
    EXPECT_FLOAT_EQ(q.pathLength, w.pathLength);
    EXPECT_EQ(q.firstStep, w.firstStep);
    EXPECT_EQ(q.inGrid, w.inGrid);
}

const Want kNothing = {0, 0, 0, 0, 0, 255, 0};

}  // namespace

TEST(PropagationQuery, OpenSpaceTable) {
    PropagationGrid g;
    Solve(g, kListener, nullptr);
    ASSERT_EQ(g.ResultCell()[0], 32);
    ASSERT_EQ(g.ResultCell()[1], 10);
    ASSERT_EQ(g.ResultCell()[2], 32);
    struct Row {
        int x, y, z;
        uint16_t distance;
        Want want;
    };
    // Emitters whose cheapest path is unique, so the first step is too.
    const std::vector<Row> rows = {
        {32, 10, 32, 0, {1, 0, 0, 0, 0, 255, 1}},       // the listener's own cell
        {42, 10, 32, 160, {1, 0, 0, 0, 40, 21, 1}},     // 10 cells along +x
        {35, 10, 35, 69, {1, 0, 0, 0, 17.25f, 22, 1}},  // 3 along x and 3 along z
        {29, 10, 29, 69, {1, 0, 0, 0, 17.25f, 3, 1}},   // the same towards -x, -z
        {32, 4, 32, 96, {1, 0, 0, 0, 24, 10, 1}},       // straight down
        {34, 12, 34, 56, {1, 0, 0, 0, 14, 25, 1}},      // two corner steps
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " " << r.y << " " << r.z);
        EXPECT_EQ(g.FrontDistance()[g.Placement().Index(r.x, r.y, r.z)], r.distance);
        Expect(At(g, float(r.x), float(r.y), float(r.z)), r.want);
    }
    // Open space costs the straight path everywhere: the far corner (31, 53, 32 cells away).
    EXPECT_EQ(g.FrontDistance()[g.Placement().Index(63, 63, 0)], 16 * 21 + 23 * 1 + 28 * 31);
    EXPECT_EQ(At(g, 63, 63, 0).detour, 0.0f);

    // The emitter in the listener's cell reports that cell's occupancy as the line's.
    PropagationGrid own;
    Solve(own, kListener, [](PropagationGrid& grid) { PropagationQuerySet(grid, 32, 10, 32, 77); });
    Expect(At(own, 32, 10, 32), {1, 77, 0, 0, 0, 255, 1});
}

TEST(PropagationQuery, WallDetourCaveAndLimits) {
    {
        // A wall one cell thick at x = 34 across y 5 .. 15 and z 26 .. 38: the path goes round.
        PropagationGrid g;
        Solve(g, kListener, [](PropagationGrid& grid) {
            for (int y = 5; y <= 15; ++y)
                for (int z = 26; z <= 38; ++z) PropagationQuerySet(grid, 34, y, z, 255);
        });
        const PropagationQuery q = At(g, 36, 10, 32);
        EXPECT_EQ(q.hasPath, 1);
        EXPECT_EQ(q.inGrid, 1);
        EXPECT_GT(q.detour, 0.0f);
        EXPECT_EQ(q.lineCrossesSolid, 1);
        EXPECT_EQ(q.lineMaxOccupancy, 255);
        EXPECT_FLOAT_EQ(q.pathLength - q.detour, 16.0f);  // the straight path is 64 quarter units
        EXPECT_NE(q.firstStep, 21);                       // not straight into the wall
    }
    {
        // The listener inside a solid cell of an open cave still floods from it.
        PropagationGrid g;
        Solve(g, kListener, [](PropagationGrid& grid) { PropagationQuerySet(grid, 32, 10, 32, 255); });
        const PropagationQuery q = At(g, 37, 10, 32);
        // The first step costs 7 face steps (m = 255), the rest 16 each; the straight path 80.
        Expect(q, {1, 255, 0, (176 - 80) / 4.0f, 176 / 4.0f, 21, 1});
        EXPECT_EQ(g.FrontDistance()[g.Placement().Index(37, 10, 32)], 16 * 7 + 16 * 4);
    }
    {
        // Before the first accepted solve, and after the listener moved to another column.
        PropagationGrid g;
        g.Configure(32, 256);
        g.Recentre(kListener);
        Expect(At(g, 32, 10, 32), kNothing);
        Solve(g, kListener, nullptr);
        Expect(At(g, 40, 10, 32), {1, 0, 0, 0, 32, 21, 1});
        const float moved[3] = {kListener[0] + 4, kListener[1], kListener[2]};
        ASSERT_TRUE(g.Recentre(moved));
        Expect(At(g, 40, 10, 32), kNothing);
        Expect(At(g, 33, 10, 32), kNothing);
    }
    {
        // Emitters outside the grid; a listener outside the height range.
        PropagationGrid g;
        Solve(g, kListener, nullptr);
        for (auto c : std::vector<std::array<float, 3>>{{64, 10, 32}, {-1, 10, 32}, {32, -1, 32}, {32, 64, 32}, {32, 10, 64}})
            Expect(At(g, c[0], c[1], c[2]), kNothing);
        const float low[3] = {kListener[0], -10.0f, kListener[2]};
        ASSERT_TRUE(g.RequestSolve(low, 5.0));
        ASSERT_TRUE(g.CollectSolve());
        Expect(At(g, 33, 0, 32), {0, 0, 0, 0, 0, 255, 1});
        Expect(At(g, 32, 10, 32), {0, 0, 0, 0, 0, 255, 1});
    }
}

TEST(PropagationQuery, MarchLineWalksTheLiveOccupancy) {
    PropagationGrid g;
    Solve(g, kListener, nullptr);
    // From (32, 10, 32) to (40, 12, 30): (33, 11, 31), (34, 12, 30), then along x.
    struct Row {
        std::vector<std::array<int, 4>> cells;  // x, y, z, occupancy set before the walk
        int target[3];
        uint8_t max, crosses;
    };
    const std::vector<Row> rows = {
        {{}, {40, 12, 30}, 0, 0},
        {{{33, 11, 31, 150}, {34, 12, 30, 100}, {33, 10, 32, 255}, {34, 11, 31, 255}}, {40, 12, 30}, 150, 0},
        {{{40, 12, 30, 210}}, {40, 12, 30}, 210, 1},
        {{{40, 12, 30, 203}}, {40, 12, 30}, 203, 0},
        {{{37, 12, 30, 204}}, {40, 12, 30}, 204, 1},
        {{{32, 10, 32, 230}}, {40, 12, 30}, 230, 0},  // the start counts to the maximum only
        {{{32, 10, 32, 230}}, {32, 10, 32}, 230, 0},
        {{{37, 12, 30, 255}}, {36, 12, 30}, 0, 0},    // the walk stops at the target
        {{{37, 12, 30, 255}}, {64, 12, 30}, 0, 0},    // a target outside: nothing
        {{{32, 10, 32, 99}}, {32, 64, 32}, 0, 0},
    };
    for (const Row& r : rows) {
        std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(0));
        for (const auto& c : r.cells) PropagationQuerySet(g, c[0], c[1], c[2], uint8_t(c[3]));
        const PropagationLine line = g.MarchLine(r.target);
        EXPECT_EQ(line.maxOccupancy, r.max) << r.target[0];
        EXPECT_EQ(line.crossesSolid, r.crosses) << r.target[0];
    }
}
