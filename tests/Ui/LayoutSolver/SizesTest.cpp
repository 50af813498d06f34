// The shared size helpers: column geometry of multi-column flows and the widths it gives
// content boxes and percent bases, containing blocks, the percent height reference, flex
// frames and their margins, and the sizes the text measurer asks for through a size query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PreparedSolver.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr int32_t kSizesAuto = static_cast<int32_t>(0x80000000u);
constexpr int32_t kQuarter = 4194304;  // 25 % as a box length

uint32_t SizesColumns(uint32_t count, uint32_t widthPx) { return count << 21 | widthPx * 64; }

}  // namespace

TEST(LayoutSizes, ColumnGeometry) {
    struct Case {
        uint32_t cols;
        uint16_t gap;
        float available;
        int64_t count;
        float column, offset1, offset2;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // (300 + 10) * 64 = 19840 over 3: 6613 a stride, 5973 a column, remainder 1.
        {SizesColumns(3, 0), 10, 300, 3, 93.328125f, 103.328125f, 206.671875f},
        // 100 px columns: 22400 / 6400 = 3 fit; 7466 each with 2 left, handed out rounded.
        {SizesColumns(0, 100), 0, 350, 3, 116.65625f, 116.671875f, 233.328125f},
        {SizesColumns(2, 100), 0, 350, 2, 175, 175, 350},
        // Wider than the space: one column of the whole width.
        {SizesColumns(0, 400), 0, 300, 1, 300, 300, 600},
        // A NaN width is the most negative 1/64 count: columns of 0.
        {SizesColumns(2, 0), 0, nan, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cols " << c.cols << " gap " << c.gap << " width " << c.available);
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 300, 100, 4);
        cv.cols[f] = c.cols;
        cv.fgapx[f] = c.gap;
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(cv, cv.Nodes(), 400, 300, cache, s);
        const UiColumnGeometry g = s.ColumnGeometry(cache.input_slot[f], c.available);
        EXPECT_EQ(g.count, c.count);
        EXPECT_FLOAT_EQ(g.column_width, c.column);
        if (std::isnan(c.available)) continue;
        EXPECT_FLOAT_EQ(UiLayoutSolver::ColumnOffset(g, 1), c.offset1);
        EXPECT_FLOAT_EQ(UiLayoutSolver::ColumnOffset(g, 2), c.offset2);
    }
}

TEST(LayoutSizes, MultiColumnContentWidthAndPercentBasis) {
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "three columns" : "one flow");
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 300, 100, 4);
        cv.cols[f] = multi ? SizesColumns(3, 0) : 0;
        cv.fgapx[f] = 10;
        const uint32_t child = cv.Add(f, 50, 20);
        cv.len[UiLayoutLen::kPdl][child] = kQuarter;
        cv.bunits[child] = 1u << UiLayoutLen::kPdl;
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(cv, cv.Nodes(), 400, 300, cache, s);
        s.PlacePass();
        const uint32_t fs = cache.input_slot[f];
        // The column width of 310 px shared by three with two gaps of 10.
        EXPECT_FLOAT_EQ(s.ContentRect(fs).w, multi ? 93.328125f : 300.0f);
        // 25 % of 93.328125 is 23.33203125, truncated to 1/64 px.
        EXPECT_FLOAT_EQ(cache.box_edges[4 * cache.input_slot[child]], multi ? 23.328125f : 75.0f);
    }
}

TEST(LayoutSizes, ContainingBlockAndPercentHeightReference) {
    Canvas cv;
    cv.box = true;
    const uint32_t rel = cv.Add(kRoot, 200, 100);
    cv.bflags[rel] = 1 << 8;
    cv.pos0[rel] = 10;
    cv.pos1[rel] = 20;
    cv.bd[0][rel] = 2 * 64;
    cv.bd[1][rel] = 3 * 64;
    cv.bd[2][rel] = 4 * 64;
    cv.bd[3][rel] = 5 * 64;
    const uint32_t abs = cv.Add(rel, 10, 10);
    cv.bflags[abs] = 2 << 8;
    const uint32_t fix = cv.Add(rel, 10, 10);
    cv.bflags[fix] = 3 << 8;
    const uint32_t kid = cv.Add(rel, 10, 50);
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cv.Nodes(), 400, 300, cache, s);
    s.PlacePass();
    auto slot = [&](uint32_t i) { return cache.input_slot[i]; };
    ASSERT_FLOAT_EQ(cache.rects[slot(rel)].x, 10);

    auto same = [](const UiLayoutRect& a, const UiLayoutRect& b) {
        return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
    };
    // The padding box of the positioned ancestor; the canvas for a fixed box.
    EXPECT_TRUE(same(s.ContainingBlock(slot(abs)), {12, 23, 194, 92}));
    EXPECT_TRUE(same(s.ContainingBlock(slot(fix)), {0, 0, 400, 300}));

    struct Case {
        uint32_t input;
        uint8_t heightPass, parentDefinite;
        float want;
    };
    const Case cases[] = {
        {rel, 0, 1, 300},  // a root: the canvas height
        {abs, 0, 1, 92},   // the containing block's height
        {abs, 1, 1, -1},   // unknown while heights are measured
        {kid, 0, 1, 92},   // the parent's content box: 100 less 3 and 5 of borders
        {kid, 0, 0, -1},
        // While heights are measured: the declared content height of 100.
        {kid, 1, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << " height pass " << int(c.heightPass));
        s.height_pass_active = c.heightPass;
        cache.height_definite[slot(rel)] = c.parentDefinite;
        EXPECT_FLOAT_EQ(s.PercentHeightReference(slot(c.input)), c.want);
    }
    s.height_pass_active = 0;

    // An inline ancestor with a measured rectangle gives that rectangle instead.
    std::vector<UiLayoutRect> inlineRects(cv.Size(), UiLayoutRect{});
    std::vector<uint8_t> valid(cv.Size(), 0);
    inlineRects[rel] = {50, 60, 70, 80};
    valid[rel] = 1;
    UiLayoutNodeInputs nodes = cv.Nodes();
    nodes.inline_rect = inlineRects.data();
    nodes.inline_rect_valid = valid.data();
    UiLayoutCache cache2;
    UiLayoutSolver s2;
    Prepare(cv, nodes, 400, 300, cache2, s2);
    s2.PlacePass();
    EXPECT_TRUE(same(s2.ContainingBlock(cache2.input_slot[abs]), {50, 60, 70, 80}));
}

TEST(LayoutSizes, FlexFramesAndMargins) {
    Canvas cv;
    cv.box = true;
    const uint32_t fx = cv.Add(kRoot, 200, 100, 5);
    cv.fgapx[fx] = 7;
    cv.fgapy[fx] = 3;
    const uint32_t item = cv.Add(fx, 10, 10);
    cv.len[UiLayoutLen::kMgl][item] = 5 * 64;
    cv.len[UiLayoutLen::kMgt][item] = kSizesAuto;
    cv.len[UiLayoutLen::kMgr][item] = kQuarter;  // of the content width 200: 50
    cv.len[UiLayoutLen::kMgb][item] = 7 * 64;
    cv.bunits[item] = 1u << UiLayoutLen::kMgr;

    struct Case {
        uint8_t fdir;
        uint8_t horizontal, reverse, wraps, wrapReverse;
        float mainGap, mainAvail, crossAvail;
        UiLayoutMargins main, cross;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 7, 200, 100, {5, 50, 0, 0}, {0, 7, 1, 0}},
        {1, 1, 1, 0, 0, 7, 200, 100, {50, 5, 0, 0}, {0, 7, 1, 0}},   // row-reverse swaps the main pair
        {8, 1, 0, 1, 1, 7, 200, 100, {5, 50, 0, 0}, {7, 0, 0, 1}},   // wrap-reverse swaps the cross pair
        {12, 1, 0, 0, 0, 7, 200, 100, {5, 50, 0, 0}, {0, 7, 1, 0}},  // wrap code 3 reads as nowrap
        {2, 0, 0, 0, 0, 3, 100, 200, {0, 7, 1, 0}, {5, 50, 0, 0}},
        {3 | 4, 0, 1, 1, 0, 3, 100, 200, {7, 0, 0, 1}, {5, 50, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fdir " << int(c.fdir));
        cv.fdir[fx] = c.fdir;
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(cv, cv.Nodes(), 400, 300, cache, s);
        UiFlexFrame f;
        s.MakeFlexFrame(f, cache.input_slot[fx], {0, 0, 200, 100});
        EXPECT_EQ(f.horizontal, c.horizontal);
        EXPECT_EQ(f.reverse, c.reverse);
        EXPECT_EQ(f.wraps, c.wraps);
        EXPECT_EQ(f.wrap_reverse, c.wrapReverse);
        EXPECT_FLOAT_EQ(f.main_gap, c.mainGap);
        EXPECT_FLOAT_EQ(f.main_avail, c.mainAvail);
        EXPECT_FLOAT_EQ(f.cross_avail, c.crossAvail);
        const uint32_t is = cache.input_slot[item];
        for (const auto& [got, want] : {std::pair{s.MainMargins(is, f), c.main}, std::pair{s.CrossMargins(is, f), c.cross}}) {
            EXPECT_FLOAT_EQ(got.start, want.start);
            EXPECT_FLOAT_EQ(got.end, want.end);
            EXPECT_EQ(got.start_auto, want.start_auto);
            EXPECT_EQ(got.end_auto, want.end_auto);
        }
    }

    // Alignment codes above 10 read as 0; the raw align-items value is kept. A column whose
    // height comes from content has an indefinite main size.
    cv.fdir[fx] = 2;
    cv.fjc[fx] = 11;
    cv.fai[fx] = 12;
    cv.fac[fx] = 10;
    cv.szm[fx] = 2;
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cv.Nodes(), 400, 300, cache, s);
    UiFlexFrame f;
    cache.height_definite[cache.input_slot[fx]] = 0;
    s.MakeFlexFrame(f, cache.input_slot[fx], {0, 0, 200, 100});
    EXPECT_EQ(f.justify, 0);
    EXPECT_EQ(f.align_items, 0);
    EXPECT_EQ(f.align_items_raw, 12);
    EXPECT_EQ(f.align_content, 10);
    EXPECT_EQ(f.main_indefinite, 1);
    EXPECT_FLOAT_EQ(f.main_avail, -1);
}

TEST(LayoutSizes, ChildSizeCallbacks) {
    for (const bool box : {false, true}) {
        SCOPED_TRACE(box ? "box mode" : "placement mode");
        Canvas cv;
        cv.box = box;
        cv.hosts = true;
        const uint32_t root = cv.Add(kRoot, 300, 200);
        const uint32_t autoW = cv.Add(root);
        cv.szm[autoW] = 1;
        const uint32_t maxW = cv.Add(root);
        cv.szm[maxW] = 1 | 2 << 2;
        const uint32_t minW = cv.Add(root);
        cv.szm[minW] = 1 | 1 << 2;
        const uint32_t fixed = cv.Add(root, 40, 30);
        cv.maxw[fixed] = 35;
        const uint32_t pct = cv.Add(root, 128, 0);
        cv.units[pct] = 4;
        cv.szm[pct] = 2;
        cv.maxh[pct] = 20;
        const uint32_t pctH = cv.Add(root, 10, 128);
        cv.units[pctH] = 8;
        cv.maxh[pctH] = 30;
        cv.host[pctH] = autoW;  // an inline item of the text node autoW
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(cv, cv.Nodes(), 400, 300, cache, s);
        auto slot = [&](uint32_t i) { return cache.input_slot[i]; };
        cache.max_content_width[slot(autoW)] = 80;
        cache.min_content_width[slot(autoW)] = 30;
        cache.max_content_width[slot(maxW)] = 90;
        cache.min_content_width[slot(maxW)] = 40;
        cache.max_content_width[slot(minW)] = 60;
        cache.min_content_width[slot(minW)] = 25;
        cache.measured_height[slot(pct)] = 50;
        cache.rects[slot(autoW)] = {0, 0, 100, 80};

        const UiLayoutSizeQuery q = s.IntrinsicSizeQuery();
        struct Case {
            uint32_t input;
            float width, height;
        };
        const Case cases[] = {
            // An auto width offers its min-content width only in box mode.
            {autoW, box ? 30.0f : 80.0f, 0},
            {maxW, 90, 0},
            {minW, 25, 0},
            {fixed, 35, 30},  // clamped by ui_maxw
            {pct, 0, 20},     // a percent width counts 0; the measured 50 clamped to 20
            {pctH, 10, 0},    // a percent height counts 0 outside the height pass
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "input " << c.input);
            UiLayoutSize out{-1, -1};
            ASSERT_TRUE(q.size(q.solver, c.input, &out));
            EXPECT_FLOAT_EQ(out.width, c.width);
            EXPECT_FLOAT_EQ(out.height, c.height);
        }
        UiLayoutSize untouched{-1, -1};
        EXPECT_FALSE(q.size(q.solver, cv.Size(), &untouched));
        EXPECT_EQ(untouched.width, -1);

        // While heights are measured the placed query reports the rectangle's width, and an
        // inline item's percent height resolves against its host's content height:
        // 128 / 256 of 80 = 40, then ui_maxh 30. Only in box mode.
        const UiLayoutSizeQuery placed = s.PlacedSizeQuery();
        UiLayoutSize out;
        ASSERT_TRUE(placed.size(placed.solver, autoW, &out));
        EXPECT_FLOAT_EQ(out.width, 80);  // the outer width: max-content for a content width
        s.height_pass_active = 1;
        ASSERT_TRUE(placed.size(placed.solver, autoW, &out));
        EXPECT_FLOAT_EQ(out.width, 100);
        ASSERT_TRUE(placed.size(placed.solver, pctH, &out));
        EXPECT_FLOAT_EQ(out.height, box ? 30.0f : 0.0f);
        EXPECT_FALSE(placed.size(placed.solver, cv.Size() + 5, &out));
    }
}
