// Table containers: the cell grid, the column and row distributions in 1/64 px and whole
// solves of small tables, worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PreparedSolver.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr uint16_t kRowPart = 1 << 11, kGroupPart = 2 << 11, kCaptionPart = 3 << 11, kCaptionBottomPart = 4 << 11;
constexpr int16_t kSpan = 16384;

// A box-mode table at the canvas's top left; parts are its children in order.
struct Table {
    Canvas cv;
    uint32_t root = 0;
    // inFlow puts the table in a 400 px flow root, whose placement uses the table's own
    // height rule (a root is sized by its anchors instead).
    Table(int16_t w, int16_t h, uint16_t gap = 0, bool inFlow = false) {
        cv.box = true;
        if (inFlow) cv.Add(kRoot, 400, 300, 4);
        root = cv.Add(inFlow ? 0 : kRoot, w, h, 7);
        cv.fgapx[root] = gap;
        cv.fgapy[root] = gap;
        cv.len[UiLayoutLen::kBgapx][root] = gap * 64;
        cv.len[UiLayoutLen::kBgapy][root] = gap * 64;
    }
    uint32_t Row(int16_t h = 0) {
        const uint32_t k = cv.Add(root, 0, h);
        cv.bflags[k] = kRowPart;
        if (h == 0) cv.szm[k] = 3;
        return k;
    }
    uint32_t Group() {
        const uint32_t k = cv.Add(root, 0, 0);
        cv.bflags[k] = kGroupPart;
        cv.szm[k] = 3;
        return k;
    }
    // A cell of declared size, or (w or h 0) sized by a flow of one leaf of cw x ch.
    uint32_t Cell(int16_t w, int16_t h, int16_t cw = 0, int16_t ch = 0) {
        const uint32_t k = cv.Add(root, w, h, 4);
        cv.szm[k] = static_cast<uint8_t>((w == 0 ? 1 : 0) | (h == 0 ? 2 : 0));
        if (cw || ch) cv.Add(k, cw, ch);
        return k;
    }
    uint32_t Caption(uint16_t part, int16_t h) {
        const uint32_t k = cv.Add(root, 0, h);
        cv.bflags[k] = part;
        cv.szm[k] = 1;
        return k;
    }
};

void TableExpectRect(const UiLayoutRect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_FLOAT_EQ(r.x, x) << what;
    EXPECT_FLOAT_EQ(r.y, y) << what;
    EXPECT_FLOAT_EQ(r.w, w) << what;
    EXPECT_FLOAT_EQ(r.h, h) << what;
}

}  // namespace

TEST(TableLines, DecodeLineSpan) {
    struct Case {
        int16_t start, end;
        uint32_t index, span;
        uint8_t has_start;
    } cases[] = {
        {0, 0, 0, 1, 0},                // auto
        {3, 0, 2, 1, 1},                // line 3
        {2, 5, 1, 3, 1},                // lines 2 to 5
        {5, 2, 4, 1, 1},                // an end before the start spans 1
        {kSpan + 4, 0, 0, 4, 0},        // a span without a start
        {0, kSpan + 1, 0, 1, 0},        // 16385 is a span of 1
        {1, kSpan + 3, 0, 3, 1},        // a start and a span from the end
        {32767, 0, 0, 10000, 0},        // spans clamp to 10000
        {2, 32767, 1, 10000, 1},
        {-4, 0, 0, 1, 0},               // negative reads as auto
    };
    for (const Case& k : cases) {
        const UiLayout::UiTableLineSpan r = UiLayout::DecodeLineSpan(k.start, k.end);
        EXPECT_EQ(r.start, k.index) << k.start << " " << k.end;
        EXPECT_EQ(r.span, k.span) << k.start << " " << k.end;
        EXPECT_EQ(r.has_start, k.has_start) << k.start << " " << k.end;
    }
}

// The cell grid of a table: rows, groups and cells as a flat list of parts.
TEST(TableGrid, PlacesCellsRowsAndGroups) {
    struct Want {
        uint32_t part, cs, ce, rs, re;
    };
    auto check = [](Table& t, const std::vector<Want>& want, uint32_t columns, uint32_t rows, const char* what) {
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(t.cv, cache, s);
        EXPECT_EQ(s.BuildTableGrid(0), columns) << what;
        const UiTableWork& w = s.TableWork();
        EXPECT_EQ(w.row_count, rows) << what;
        for (const Want& k : want) {
            const uint32_t part = cache.input_slot[k.part] - cache.first_child[0];
            EXPECT_EQ(w.column_start[part], k.cs) << what << " part " << k.part;
            EXPECT_EQ(w.column_end[part], k.ce) << what << " part " << k.part;
            EXPECT_EQ(w.row_start[part], k.rs) << what << " part " << k.part;
            EXPECT_EQ(w.row_end[part], k.re) << what << " part " << k.part;
        }
    };
    {
        Table t(300, 100);
        const uint32_t a = t.Cell(10, 10), b = t.Cell(10, 10), c = t.Cell(10, 10);
        check(t, {{a, 0, 1, 0, 1}, {b, 1, 2, 0, 1}, {c, 2, 3, 0, 1}}, 3, 1, "cells without rows all in row 0");
    }
    {
        Table t(300, 100);
        t.Row();
        const uint32_t a = t.Cell(10, 10);
        t.cv.gre[a] = kSpan + 2;  // two rows down
        const uint32_t b = t.Cell(10, 10);
        t.Row();
        const uint32_t c = t.Cell(10, 10), d = t.Cell(10, 10);
        check(t, {{a, 0, 1, 0, 2}, {b, 1, 2, 0, 1}, {c, 1, 2, 1, 2}, {d, 2, 3, 1, 2}}, 3, 2,
              "an auto column skips a column held from above");
    }
    {
        Table t(300, 100);
        const uint32_t a = t.Cell(10, 10);
        t.cv.gce[a] = 32767;  // a span past the limit
        const uint32_t b = t.Cell(10, 10);
        t.cv.gcs[b] = 1;
        t.cv.gce[b] = kSpan + 1;
        t.cv.grs[b] = 2;
        check(t, {{a, 0, 10000, 0, 1}, {b, 0, 1, 1, 2}}, 10000, 2, "spans clamp to 10000, 16385 spans one");
    }
    {
        Table t(300, 100);
        const uint32_t g1 = t.Group();
        t.Row();
        t.Cell(10, 10);
        t.Row();
        t.Cell(10, 10);
        const uint32_t g2 = t.Group();
        t.Row();
        t.Cell(10, 10);
        check(t, {{g1, 0, 0, 0, 2}, {g2, 0, 0, 2, 3}}, 1, 3, "open groups end at the next group or the row count");
    }
    {
        // Past column 10000 a cell spans no column at all.
        Table t(300, 100);
        t.Cell(10, 10);
        const uint32_t far = t.Cell(10, 10);
        t.cv.gcs[far] = 10002;
        check(t, {{far, 10001, 10000, 0, 1}}, 10000, 1, "a cell at column 10001");
    }
}

// A whole solve with a cell at column 10001 gives it no width and leaves the rest alone.
TEST(TableGrid, CellBeyondTheLastColumnContributesNothing) {
    Table t(300, 0);
    t.cv.szm[0] = 2;
    const uint32_t a = t.Cell(0, 0, 40, 20);
    const uint32_t far = t.Cell(0, 0, 500, 30);
    t.cv.gcs[far] = 10002;
    UiLayoutCache cache;
    const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300, cache);
    ASSERT_EQ(cache.last_valid, 1);
    EXPECT_FLOAT_EQ(r[far].w, 0.0f);
    EXPECT_FLOAT_EQ(r[a].x, 0.0f);
    EXPECT_FLOAT_EQ(r[a].w, 300.0f);  // the only sized column takes the table's width
    EXPECT_FLOAT_EQ(r[0].h, 30.0f);   // the far cell still sets its row's height
}

namespace {

UiTableColumns TableColumns(std::vector<float> mins, std::vector<float> maxs, std::vector<float> percents = {},
                       std::vector<uint8_t> fixed = {}) {
    UiTableColumns c;
    c.Reset(static_cast<uint32_t>(mins.size()));
    c.min = mins;
    c.max = maxs;
    if (!percents.empty()) c.percent = percents;
    if (!fixed.empty()) c.fixed = fixed;
    return c;
}

std::vector<float> Widths(const UiTableColumns& c, float width) {
    std::vector<float> out(c.Size());
    UiLayout::DistributeWidth(c, 0, c.Size(), width, out.data());
    return out;
}

}  // namespace

// The column-width distribution between and beyond the four sizing guesses.
TEST(TableColumns, DistributeWidth) {
    // Three auto columns of max 10, 20 and 30 share 100 px: 40 px extra by 640 : 1280 : 1920
    // in 1/64 px, truncated, the last taking the rest (1066, 2133 and 3201 sixty-fourths).
    EXPECT_EQ(Widths(TableColumns({0, 0, 0}, {10, 20, 30}), 100), (std::vector<float>{16.65625f, 33.328125f, 50.015625f}));
    // A fixed column keeps its max while auto columns take the excess.
    EXPECT_EQ(Widths(TableColumns({0, 0, 0}, {40, 10, 30}, {}, {1, 0, 0}), 120), (std::vector<float>{40, 20, 60}));
    // Narrower than the minimums: every column keeps its minimum and the sum overflows.
    EXPECT_EQ(Widths(TableColumns({50, 60}, {80, 90}), 70), (std::vector<float>{50, 60}));
    // Between the min-content and the auto guess: auto columns grow from min by (max - min).
    EXPECT_EQ(Widths(TableColumns({10, 10}, {30, 70}), 60), (std::vector<float>{20, 40}));
    // Between min-content and the percent guess: percent columns grow by (p - min). 25 % and
    // 50 % of 200 are 50 and 100; 90 of min-content leaves 60 over room 40 : 80.
    EXPECT_EQ(Widths(TableColumns({10, 20, 60}, {10, 20, 60}, {25, 50, -1}), 150), (std::vector<float>{30, 60, 60}));
    // Past every guess with only fixed columns: the fixed ones take the excess by max.
    EXPECT_EQ(Widths(TableColumns({0, 0}, {10, 30}, {}, {1, 1}), 80), (std::vector<float>{20, 60}));
    // Empty columns take nothing.
    UiTableColumns e = TableColumns({0, 0, 0}, {10, 0, 30});
    e.empty[1] = 1;
    EXPECT_EQ(Widths(e, 80), (std::vector<float>{20, 0, 60}));
}

TEST(TableColumns, SpanningCellWidensItsColumns) {
    // TableColumns of min and max 20 and 30, a cell over both of min 100 with 10 px spacing:
    // 90 goes to the two by their max widths, 36 and 54, so that 36 + 10 + 54 = 100.
    UiTableColumns c = TableColumns({20, 30}, {20, 30});
    std::vector<int64_t> scratch;
    UiLayout::DistributeSpanningCell(c, 0, 2, {100, 100, -1, 0}, 10, scratch);
    EXPECT_FLOAT_EQ(c.min[0], 36.0f);
    EXPECT_FLOAT_EQ(c.min[1], 54.0f);
    EXPECT_FLOAT_EQ(c.max[0], 36.0f);
    EXPECT_FLOAT_EQ(c.max[1], 54.0f);
    // A percentage over the span goes to the columns without one, by their max widths.
    UiTableColumns p = TableColumns({0, 0, 0}, {10, 30, 5}, {-1, -1, 20});
    UiLayout::DistributeSpanningCell(p, 0, 3, {0, 0, 60, 0}, 0, scratch);
    EXPECT_FLOAT_EQ(p.percent[0], 10.0f);
    EXPECT_FLOAT_EQ(p.percent[1], 30.0f);
    EXPECT_FLOAT_EQ(p.percent[2], 20.0f);
}

// Spanning cells are distributed narrowest span first, equal spans in child order.
TEST(TableColumns, SpanningCellsInOrderOfTheirSpans) {
    Table t(300, 0);
    t.Row();
    for (int k = 0; k < 3; ++k) t.Cell(0, 0, 10, 10);  // every column has a cell starting in it
    t.Row();
    const uint32_t wide = t.Cell(0, 0, 100, 10);
    t.cv.gce[wide] = kSpan + 3;
    t.Row();
    const uint32_t a = t.Cell(0, 0, 10, 10);
    t.cv.gce[a] = kSpan + 2;
    t.Cell(0, 0, 10, 10);
    t.Row();
    const uint32_t b = t.Cell(0, 0, 10, 10);
    t.cv.gce[b] = kSpan + 2;
    t.Cell(0, 0, 10, 10);
    UiLayoutCache cache;
    t.cv.Solve(400, 300, cache);  // intrinsic widths of the cells
    UiLayoutSolver s;
    s.Init(t.cv.Nodes(), t.cv.Containers(), 400, 300, cache, nullptr);
    s.MeasureTableColumns(0);
    const uint32_t first = cache.first_child[0];
    std::vector<uint32_t> order;
    for (uint32_t k : s.TableWork().spanning) order.push_back(cache.slot_input[first + k]);
    EXPECT_EQ(order, (std::vector<uint32_t>{a, b, wide}));
}

TEST(TableColumns, MaxContentWidth) {
    // Percentages of 100 or more with content outside them: no finite width satisfies both.
    EXPECT_FLOAT_EQ(UiLayout::TableMaxContentWidth(TableColumns({0, 0, 0}, {30, 20, 10}, {60, 40, -1})), 1e6f);
    EXPECT_FLOAT_EQ(UiLayout::TableMaxContentWidth(TableColumns({0, 0}, {30, 20}, {60, 50})), 50.0f);
    // 25 % holding 50 px needs 200; the other 60 px in the remaining 75 % need 80.
    EXPECT_FLOAT_EQ(UiLayout::TableMaxContentWidth(TableColumns({0, 0}, {50, 60}, {25, -1})), 200.0f);
    EXPECT_FLOAT_EQ(UiLayout::TableMaxContentWidth(TableColumns({0, 0}, {10, 60}, {25, -1})), 80.0f);
    EXPECT_FLOAT_EQ(UiLayout::TableMinContentWidth(TableColumns({5, 7}, {50, 60})), 12.0f);
}

TEST(TableColumns, FixedLayoutWidths) {
    // 300 px: 10 % is 30, a fixed 100, two unset columns share the 170 left.
    UiTableColumns c = TableColumns({0, 0, 0, 0}, {0, 100, 0, 0}, {10, -1, -1, -1}, {0, 1, 0, 0});
    std::vector<float> out(4);
    c.FixedLayoutWidths(300, out.data());
    EXPECT_EQ(out, (std::vector<float>{30, 100, 85, 85}));
    // Without unset columns the fixed ones take the rest by their widths.
    UiTableColumns f = TableColumns({0, 0}, {10, 30}, {}, {1, 1});
    std::vector<float> two(2);
    f.FixedLayoutWidths(80, two.data());
    EXPECT_EQ(two, (std::vector<float>{20, 60}));
}

// Fixed layout reads the first row only; a column no cell sizes shares what is left.
TEST(TableColumns, FixedLayoutReadsTheFirstRow) {
    Table t(250, 0);
    t.cv.szm[0] = 2;
    t.cv.fdir[0] = 64;
    t.Row();
    const uint32_t a = t.Cell(50, 10), b = t.Cell(0, 0, 10, 10), c = t.Cell(0, 0, 10, 10);
    t.Row();
    const uint32_t d = t.Cell(200, 10);
    const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
    EXPECT_FLOAT_EQ(r[a].w, 50.0f);
    EXPECT_FLOAT_EQ(r[b].x, 50.0f);
    EXPECT_FLOAT_EQ(r[b].w, 100.0f);
    EXPECT_FLOAT_EQ(r[c].x, 150.0f);
    EXPECT_FLOAT_EQ(r[c].w, 100.0f);
    EXPECT_FLOAT_EQ(r[d].w, 50.0f);  // the second row's 200 px is not consulted
}

TEST(TableRows, DistributeRowExtra) {
    struct Case {
        const char* name;
        std::vector<float> h;
        std::vector<uint8_t> explicitRows;
        float extra;
        bool fallback;
        std::vector<float> want;
    } cases[] = {
        {"rows without an explicit height first, by height", {20, 10, 30}, {1, 0, 0}, 40, false, {20, 20, 60}},
        {"then explicit rows", {20, 0, 30}, {1, 0, 1}, 50, false, {40, 0, 60}},
        {"then the last row with the fallback", {0, 0}, {0, 0}, 10, true, {0, 10}},
        {"else every row, equal shares of nothing", {0, 0}, {0, 0}, 10, false, {5, 5}},
        {"the last member takes the remainder", {10, 10, 10}, {0, 0, 0}, 1, false, {10.328125f, 10.328125f, 10.34375f}},
        {"no extra changes nothing", {10, 20}, {0, 0}, -5, false, {10, 20}},
    };
    for (Case& k : cases) {
        UiLayout::DistributeRowExtra(k.h.data(), k.explicitRows.data(), static_cast<uint32_t>(k.h.size()), k.extra,
                                     k.fallback);
        EXPECT_EQ(k.h, k.want) << k.name;
    }
    EXPECT_FLOAT_EQ(UiLayout::RoundTo64(11.0f / 64.0f, true), 5.0f / 64.0f);  // an odd share rounds down
    EXPECT_FLOAT_EQ(UiLayout::RoundTo64(11.0f / 64.0f, false), 11.0f / 64.0f);
    EXPECT_FLOAT_EQ(UiLayout::RoundTo64(-3.0f, false), 0.0f);
}

// Whole solves: spacing, edges, captions, row heights and cell alignment.
TEST(TableLayout, RowsCaptionsAndAlignment) {
    {
        // A 100 px table over a 20 px explicit row and a 10 px content row: the 70 px extra go
        // to the content row.
        Table t(200, 100);
        const uint32_t r1 = t.Row(20);
        t.Cell(0, 0, 10, 10);
        const uint32_t r2 = t.Row();
        const uint32_t c = t.Cell(0, 0, 10, 10);
        const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
        TableExpectRect(r[r1], 0, 0, 200, 20, "explicit row");
        TableExpectRect(r[r2], 0, 20, 200, 80, "content row");
        TableExpectRect(r[c], 0, 20, 200, 80, "its cell");
    }
    {
        // Collapsed borders: no spacing, no padding, only the table's borders as edges.
        Table t(200, 0, 10);
        t.cv.szm[0] = 2;
        t.cv.fdir[0] = 128;
        t.cv.len[UiLayoutLen::kPdl][0] = 5 * 64;
        t.cv.len[UiLayoutLen::kPdt][0] = 5 * 64;
        t.cv.bd[0][0] = 2 * 64;
        t.cv.bd[1][0] = 3 * 64;
        const uint32_t a = t.Cell(0, 0, 30, 10), b = t.Cell(0, 0, 30, 10);
        const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
        EXPECT_FLOAT_EQ(r[a].x, 2.0f);
        EXPECT_FLOAT_EQ(r[a].y, 3.0f);
        EXPECT_FLOAT_EQ(r[b].x, r[a].x + r[a].w);
        EXPECT_FLOAT_EQ(r[a].w + r[b].w, 198.0f);
    }
    {
        // A bottom caption starts below the larger of the grid and the available height; a top
        // caption pushes the grid down.
        Table t(200, 100, 0, true);
        const uint32_t top = t.Caption(kCaptionPart, 15);
        const uint32_t bottom = t.Caption(kCaptionBottomPart, 20);
        const uint32_t c = t.Cell(0, 0, 10, 10);
        t.cv.aself[c] = 1;  // top: no baseline shift
        const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
        TableExpectRect(r[top], 0, 0, 200, 15, "top caption");
        TableExpectRect(r[c], 0, 15, 200, 100, "cell: the 100 px declared height under the caption");
        TableExpectRect(r[bottom], 0, 115, 200, 20, "bottom caption");
        // The table's own box (its border and background) is the grid's: the captions are
        // outside it, as in the table model; it takes 135 px in its flow all the same.
        TableExpectRect(r[t.root], 0, 15, 200, 100, "table: its own box under the top caption");
    }
    {
        // No rows at all: the bottom caption still starts below the available height.
        Table t(200, 100, 0, true);
        const uint32_t bottom = t.Caption(kCaptionBottomPart, 20);
        const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
        EXPECT_FLOAT_EQ(r[bottom].y, 100.0f);
    }
    {
        // Vertical alignment in a 21 px row of a 10 px content: middle gives 5.5 (half of 11
        // px, in 1/64 px rounded down), bottom 11, top 0.
        Table t(300, 0);
        t.cv.szm[0] = 2;
        t.Row(21);
        uint32_t leaf[3];
        const uint8_t align[3] = {3, 2, 1};
        for (int k = 0; k < 3; ++k) {
            const uint32_t cell = t.Cell(0, 0, 10, 10);
            t.cv.aself[cell] = align[k];
            leaf[k] = cell + 1;
        }
        const std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
        EXPECT_FLOAT_EQ(r[leaf[0]].y, 5.5f);
        EXPECT_FLOAT_EQ(r[leaf[1]].y, 11.0f);
        EXPECT_FLOAT_EQ(r[leaf[2]].y, 0.0f);
    }
}

// A table's intrinsic widths: columns, spacing and edges, at least the widest caption; a
// content-sized table in a flow is never narrower than its min-content width.
TEST(TableLayout, IntrinsicWidths) {
    Table t(0, 0, 10);
    t.cv.szm[0] = 3 | (2 << 2);  // max-content width
    t.cv.len[UiLayoutLen::kPdl][0] = 5 * 64;
    t.Cell(0, 0, 40, 10);
    t.Cell(0, 0, 60, 10);
    std::vector<UiLayoutRect> r = t.cv.Solve(400, 300);
    EXPECT_FLOAT_EQ(r[0].w, 135.0f);  // 5 + 10 + 40 + 10 + 60 + 10
    const uint32_t cap = t.Caption(kCaptionPart, 10);
    t.cv.szm[cap] = 0;
    t.cv.sdx[cap] = 200;
    r = t.cv.Solve(400, 300);
    EXPECT_FLOAT_EQ(r[0].w, 200.0f);
}
