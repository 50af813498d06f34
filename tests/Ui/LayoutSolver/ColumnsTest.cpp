// Multi-column flows: the breaker's columns, the boxes moved into them and the balanced
// column height, in whole solves of small canvases worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr uint32_t kFillAuto = 0x80000000u, kWhole = 0x40000000u;
constexpr uint16_t kAvoid = 128, kAbsolute = 2 << 8;

uint32_t Count(uint32_t n) { return n << 21; }

// A multi-column flow in a 300 px flow root, 15 px gaps: three columns are 90 px at a
// 105 px stride.
struct Columns {
    Canvas cv;
    uint32_t m = 0;
    explicit Columns(uint32_t cols, int16_t height = 0, uint16_t gap = 15) {
        cv.box = true;
        cv.Add(kRoot, 300, 2000, 4);
        m = cv.Add(0, 0, height, 4);
        cv.szm[m] = static_cast<uint8_t>(1 | (height == 0 ? 2 : 0));
        cv.cols[m] = cols;
        cv.fgapx[m] = gap;
        cv.len[UiLayoutLen::kBgapx][m] = gap * 64;
    }
    // A block that may be split (a flow without children) or a monolithic one.
    uint32_t Block(int16_t h, bool splittable = true) {
        const uint32_t k = cv.Add(m, 0, h, splittable ? 4 : 0);
        cv.szm[k] = 1;
        return k;
    }
};

struct Want {
    uint32_t node;
    float x, y, w, h;
};

void ExpectRects(const std::vector<UiLayoutRect>& r, const std::vector<Want>& want, const char* what) {
    for (const Want& k : want) {
        EXPECT_FLOAT_EQ(r[k.node].x, k.x) << what << " node " << k.node;
        EXPECT_FLOAT_EQ(r[k.node].y, k.y) << what << " node " << k.node;
        EXPECT_FLOAT_EQ(r[k.node].w, k.w) << what << " node " << k.node;
        EXPECT_FLOAT_EQ(r[k.node].h, k.h) << what << " node " << k.node;
    }
}

}  // namespace

TEST(Columns, ContentThatFitsMovesNothing) {
    Columns c(Count(3) | kFillAuto, 400);
    const uint32_t a = c.Block(50), b = c.Block(50);
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    ExpectRects(r, {{a, 0, 0, 90, 50}, {b, 0, 50, 90, 50}}, "one column");
    EXPECT_EQ(cache.column_breaks.size(), 1u);
}

// 300 px in three columns starts at 100 px and stops there.
TEST(Columns, BalancedColumns) {
    Columns c(Count(3));
    std::vector<uint32_t> k;
    for (int j = 0; j < 6; ++j) k.push_back(c.Block(50));
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 100.0f);
    EXPECT_EQ(cache.most_balance_probes, 1u);
    ExpectRects(r, {{c.m, 0, 0, 300, 100}, {k[0], 0, 0, 90, 50}, {k[1], 0, 50, 90, 50}, {k[2], 105, 0, 90, 50},
                    {k[3], 105, 50, 90, 50}, {k[4], 210, 0, 90, 50}, {k[5], 210, 50, 90, 50}},
                "two blocks a column");
}

// An unbreakable 150 px child raises the first probe to 150.
TEST(Columns, UnbreakableChildRaisesTheFirstProbe) {
    Columns c(Count(3));
    const uint32_t whole = c.Block(150, false);
    c.Block(50);
    c.Block(50);
    const uint32_t last = c.Block(50);
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 150.0f);
    EXPECT_EQ(cache.most_balance_probes, 2u);
    ExpectRects(r, {{whole, 0, 0, 90, 150}, {last, 105, 100, 90, 50}}, "150 a column");
}

TEST(Columns, HeightLimitsAndContainment) {
    {
        // A limit of 80 stops at 80 though the content needs 100: the box is edges + 80.
        Columns c(Count(3));
        c.cv.maxh[c.m] = 80;
        c.cv.len[UiLayoutLen::kPdt][c.m] = 5 * 64;
        for (int j = 0; j < 6; ++j) c.Block(50);
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
        EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 80.0f);
        EXPECT_FLOAT_EQ(r[c.m].h, 85.0f);
    }
    {
        // Size containment: the height is computed, the box keeps its edges-only height.
        Columns c(Count(3));
        c.cv.contain[c.m] = 3;
        c.cv.len[UiLayoutLen::kPdt][c.m] = 5 * 64;
        for (int j = 0; j < 6; ++j) c.Block(50);
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
        EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 100.0f);
        EXPECT_FLOAT_EQ(r[c.m].h, 5.0f);
    }
    {
        // No content: one probe at 1 px, a height of 0.
        Columns c(Count(3));
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
        EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 0.0f);
        EXPECT_EQ(cache.most_balance_probes, 1u);
        EXPECT_FLOAT_EQ(r[c.m].h, 0.0f);
    }
    {
        // Column fill auto without a limit: one column of the whole content.
        Columns c(Count(3) | kFillAuto);
        c.Block(50);
        const uint32_t b = c.Block(250);
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
        EXPECT_FLOAT_EQ(cache.column_height[cache.input_slot[c.m]], 300.0f);
        ExpectRects(r, {{c.m, 0, 0, 300, 300}, {b, 0, 50, 90, 250}}, "fill auto");
    }
}

// Column fill auto in a 100 px box: the breaks fall where the rules put them.
TEST(Columns, BreaksInFilledColumns) {
    {
        // A monolithic child taller than a column starts a new one and overflows it; the next
        // item starts the column after.
        Columns c(Count(3) | kFillAuto, 100);
        const uint32_t a = c.Block(50), tall = c.Block(150, false), b = c.Block(30);
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600);
        ExpectRects(r, {{a, 0, 0, 90, 50}, {tall, 105, 0, 90, 150}, {b, 210, 0, 90, 30}}, "monolithic");
    }
    {
        // A child that avoids breaks and fits a fresh column moves there whole.
        Columns c(Count(3) | kFillAuto, 100);
        const uint32_t a = c.Block(70), avoid = c.Block(50);
        c.cv.bflags[avoid] = kAvoid;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600);
        ExpectRects(r, {{a, 0, 0, 90, 70}, {avoid, 105, 0, 90, 50}}, "avoid");
    }
    {
        // A block over three columns becomes the bounding box of its pieces: from the first
        // column's x to the third's right edge, as tall as the tallest piece.
        Columns c(Count(3) | kFillAuto, 100);
        const uint32_t text = c.Block(250);
        UiLayoutCache cache;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
        ExpectRects(r, {{text, 0, 0, 300, 100}}, "split");
        EXPECT_EQ(cache.column_breaks, (std::vector<float>{0, 100, 200}));
    }
    {
        // Past the column count the content goes on to the right at the same stride.
        Columns c(Count(2) | kFillAuto, 100);
        std::vector<uint32_t> k;
        for (int j = 0; j < 4; ++j) k.push_back(c.Block(100, false));
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600);
        for (int j = 0; j < 4; ++j) {
            EXPECT_FLOAT_EQ(r[k[j]].x, 157.5f * j) << j;  // (315 / 2 - 15) + 15
            EXPECT_FLOAT_EQ(r[k[j]].y, 0.0f) << j;
        }
    }
    {
        // The never-split bit makes a flow monolithic.
        Columns c(Count(3) | kFillAuto, 100);
        c.Block(50);
        const uint32_t whole = c.Block(80);
        c.cv.cols[whole] = kWhole;
        const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600);
        ExpectRects(r, {{whole, 105, 0, 90, 80}}, "never split");
    }
}

// Out-of-flow children: one whose top is given against the canvas stays, one that follows
// its static position moves with its column.
TEST(Columns, OutOfFlowChildren) {
    Columns c(Count(3) | kFillAuto, 100);
    c.Block(80, false);
    c.Block(80, false);
    const uint32_t follows = c.cv.Add(c.m, 20, 10);
    c.cv.bflags[follows] = kAbsolute;
    const uint32_t pinned = c.cv.Add(c.m, 20, 10);
    c.cv.bflags[pinned] = kAbsolute;
    c.cv.len[UiLayoutLen::kInt][pinned] = 10 * 64;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600);
    EXPECT_FLOAT_EQ(r[follows].x, 105.0f);
    EXPECT_FLOAT_EQ(r[follows].y, 80.0f);  // under the second block, in the second column
    EXPECT_FLOAT_EQ(r[pinned].x, 0.0f);
    EXPECT_FLOAT_EQ(r[pinned].y, 10.0f);
}

// A definite height with column fill auto is the column height.
TEST(Columns, DefiniteHeightWithFillAuto) {
    Columns c(Count(3) | kFillAuto, 60);
    const uint32_t a = c.Block(50, false), b = c.Block(50, false);
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    ExpectRects(r, {{c.m, 0, 0, 300, 60}, {a, 0, 0, 90, 50}, {b, 105, 0, 90, 50}}, "60 px columns");
}

// A 1 px tall box over more than 2^24 px of content: past that, a column start plus 1 px
// is the start again in floats; the walk stops and the rest overflows the last column.
TEST(Columns, TallContentInOnePixelColumnsFinishes) {
    Columns c(Count(2) | kFillAuto, 1);
    for (int j = 0; j < 520; ++j) c.Block(32767, false);  // 17 million px
    const uint32_t last = c.Block(32767);
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    ASSERT_EQ(cache.last_valid, 1);
    EXPECT_LE(cache.column_breaks.size(), 600u);
    EXPECT_FLOAT_EQ(r[last].y, 0.0f);  // it starts a column of its own
}

// Inside a table the breaker does not look into rows or groups: the second row's cell
// starts the second 70 px column, so a group over both rows crosses the first column's end.
// The group and the table become the bounding boxes of their pieces; rows and cells move to
// the columns where they start.
TEST(Columns, TableGroupAcrossAColumnEnd) {
    Columns c(Count(3) | kFillAuto, 70);
    const uint32_t table = c.cv.Add(c.m, 0, 0, 7);
    c.cv.szm[table] = 3;
    const uint32_t group = c.cv.Add(table, 0, 0);
    c.cv.bflags[group] = 2 << 11;
    c.cv.szm[group] = 3;
    uint32_t rows[2], cells[2];
    for (int k = 0; k < 2; ++k) {
        rows[k] = c.cv.Add(table, 0, 0);
        c.cv.bflags[rows[k]] = 1 << 11;
        c.cv.szm[rows[k]] = 3;
        cells[k] = c.cv.Add(table, 0, 0, 4);
        c.cv.szm[cells[k]] = 3;
        c.cv.aself[cells[k]] = 1;
        c.cv.Add(cells[k], 10, 50);
    }
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = c.cv.Solve(300, 600, cache);
    EXPECT_EQ(cache.column_breaks, (std::vector<float>{0, 50}));
    ExpectRects(r,
                {{table, 0, 0, 195, 70},
                 {group, 0, 0, 195, 70},  // 90 + 105 across; the first column's 70 used
                 {rows[0], 0, 0, 90, 50},
                 {cells[0], 0, 0, 90, 50},
                 {rows[1], 105, 0, 90, 50},
                 {cells[1], 105, 0, 90, 50}},
                "group across");
}
