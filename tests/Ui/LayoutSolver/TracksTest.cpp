// Tracks containers: placement on the final track lists, the sizing request, track
// positions and the grid-area containing blocks, worked by hand on small canvases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreparedSolver.h"
#include "Ui/Layout/GridTracks.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;
namespace G = Oskeldar::Quorvane::Ui::UiGridTracks;

namespace {

constexpr uint16_t kTracksRelative = 1 << 8, kTracksAbsolute = 2 << 8;
constexpr int kCols = UiLayoutSolver::kWidth, kRows = UiLayoutSolver::kHeight;

UiGridTrackSet Tracks(const char* columns, const char* rows = "", const char* autoColumns = "",
                      const char* autoRows = "") {
    UiGridTrackSet set;
    const char* texts[4] = {columns, rows, autoColumns, autoRows};
    for (int k = 0; k < 4; ++k) {
        std::string message;
        if (*texts[k] == 0) continue;
        EXPECT_TRUE(G::Parse(texts[k], k < 2, set.lists[k], message)) << texts[k] << ": " << message;
    }
    return set;
}

G::BreadthKind Kind(uint8_t k) { return static_cast<G::BreadthKind>(k); }

void ExpectPx(const std::vector<UiGridTrack>& tracks, const std::vector<float>& px) {
    ASSERT_EQ(tracks.size(), px.size());
    for (size_t t = 0; t < px.size(); ++t) {
        EXPECT_EQ(tracks[t].min.kind, G::kPx) << "track " << t;
        EXPECT_FLOAT_EQ(tracks[t].min.value, px[t]) << "track " << t;
        EXPECT_EQ(tracks[t].max.kind, G::kPx) << "track " << t;
        EXPECT_FLOAT_EQ(tracks[t].max.value, px[t]) << "track " << t;
    }
}

void ExpectFloats(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t t = 0; t < want.size(); ++t) EXPECT_NEAR(got[t], want[t], 1e-3f) << what << " " << t;
}

// A box-mode tracks container at the canvas's top left.
struct Grid {
    Canvas cv;
    UiGridTrackSet set;
    uint32_t root = 0;
    Grid(UiGridTrackSet s, int16_t w, int16_t h, uint16_t gapx = 0, bool withSet = true) : set(std::move(s)) {
        cv.box = true;
        root = cv.Add(kRoot, w, h, 6);
        cv.fgapx[root] = gapx;
        cv.len[UiLayoutLen::kBgapx][root] = gapx * 64;
        if (withSet) cv.tracks[root] = &set;
    }
    uint32_t Item(int16_t cs = 0, int16_t ce = 0, int16_t rs = 0, int16_t re = 0) {
        const uint32_t k = cv.Add(root, 10, 10);
        cv.gcs[k] = cs; cv.gce[k] = ce; cv.grs[k] = rs; cv.gre[k] = re;
        return k;
    }
};

UiTrackAvailability Definite(float size) { return {1, size, -1.0f}; }

}  // namespace

// Two items in an auto-fit repeat of five 100 px columns, one more beyond it on line 7:
// the three empty repeat tracks collapse and give their gaps back to the auto tracks'
// stretch. 700 + 4 x 10 - (100 + 50) - 6 x 10 = 530 over the two auto tracks.
TEST(Tracks, AutoFitCollapsesEmptyTracksAndGivesTheirGapsBack) {
    Grid g(Tracks("repeat(auto-fit, 100px)"), 700, 100, 10);
    g.Item();
    g.Item(7);
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(g.cv, g.cv.Nodes(), 700, 100, cache, s);
    s.TracksSetup(0, Definite(540), Definite(100));
    UiTracksWork& w = s.Tracks();
    ASSERT_EQ(w.expanded[kCols].tracks.size(), 5u);  // 5 x 100 + 4 x 10 = 540
    ASSERT_EQ(w.areas.size(), 2u);
    EXPECT_EQ(w.areas[0].column_start, 0);
    EXPECT_EQ(w.areas[1].column_start, 6);
    EXPECT_EQ(w.collapsed[kCols], (std::vector<uint8_t>{0, 1, 1, 1, 1, 0, 0}));
    for (uint32_t t = 1; t <= 4; ++t) EXPECT_EQ(w.tracks[kCols][t].max.value, 0.0f) << t;
    EXPECT_EQ(w.tracks[kCols][5].min.kind, G::kAuto);
    EXPECT_EQ(w.tracks[kCols][6].max.kind, G::kAuto);

    w.contributions = {{0, 0, 0}, {50, 50, 50}};
    s.SizeTracks(kCols, 0, 700, 0, {});
    ExpectFloats(w.sizes[kCols], {100, 0, 0, 0, 0, 265, 315}, "sizes");
    EXPECT_FLOAT_EQ(s.CollapsedGapTotal(kCols, 0), 20.0f);
    s.DistributeTracks(kCols, 0, 0, 700, true);
    // A collapsed track takes the next one's position and adds no gap.
    ExpectFloats(w.positions[kCols], {0, 110, 110, 110, 110, 110, 385}, "positions");
}

// Lines before the explicit grid take the auto list from its end, lines after it from its
// start; with no auto list (or no specification at all) implicit tracks are {auto, auto}.
TEST(Tracks, ImplicitTracksFromTheAutoLists) {
    {
        Grid g(Tracks("100px 200px", "", "10px 20px 30px"), 400, 100);
        g.Item(-5);  // two lines before line 1 of a two-track grid
        g.Item(4);   // line 4 starts the second track after it
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(g.cv, g.cv.Nodes(), 400, 100, cache, s);
        s.TracksSetup(0, Definite(400), Definite(100));
        const UiTracksWork& w = s.Tracks();
        EXPECT_EQ(w.summary.columns_before, 2u);
        ExpectPx(w.tracks[kCols], {20, 30, 100, 200, 10, 20});
        EXPECT_EQ(w.areas[0].column_start, 0);
        EXPECT_EQ(w.areas[1].column_start, 5);
    }
    for (bool withSet : {true, false}) {
        Grid g(Tracks(""), 400, 100, 0, withSet);
        g.Item(); g.Item(); g.Item();
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(g.cv, g.cv.Nodes(), 400, 100, cache, s);
        s.TracksSetup(0, Definite(400), Definite(100));
        const UiTracksWork& w = s.Tracks();
        ASSERT_EQ(w.tracks[kCols].size(), 1u) << withSet;
        ASSERT_EQ(w.tracks[kRows].size(), 3u) << withSet;
        for (const auto* list : {&w.tracks[kCols], &w.tracks[kRows]})
            for (const UiGridTrack& t : *list) {
                EXPECT_EQ(Kind(t.min.kind), G::kAuto) << withSet;
                EXPECT_EQ(Kind(t.max.kind), G::kAuto) << withSet;
            }
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(w.areas[k].row_start, static_cast<int32_t>(k)) << withSet;
    }
}

// Two 50 px columns with a 10 px gap in 300 px: 190 px free.
TEST(Tracks, ContentDistributionOfTheColumns) {
    struct Case {
        const char* name;
        uint8_t fjc;
        bool distribute;
        float p0, p1;
    } cases[] = {
        {"normal starts", 0, true, 0, 60},
        {"stretch starts (the sizing stretches)", 4, true, 0, 60},
        {"baseline starts", 8, true, 0, 60},
        {"start", 1, true, 0, 60},
        {"end", 2, true, 190, 250},
        {"right reads as end", 10, true, 190, 250},
        {"center", 3, true, 95, 155},
        {"space-between", 5, true, 0, 250},
        {"space-around", 6, true, 47.5f, 202.5f},
        {"space-evenly", 7, true, 190.0f / 3, 60 + 380.0f / 3},
        {"out of range reads as normal", 11, true, 0, 60},
        {"no distribution", 3, false, 0, 60},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("50px 50px"), 300, 100, 10);
        g.Item();
        g.cv.fjc[0] = k.fjc;
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(g.cv, g.cv.Nodes(), 300, 100, cache, s);
        s.TracksSetup(0, Definite(300), Definite(100));
        s.Tracks().contributions.assign(1, UiGridItemContribution{});
        s.SizeTracks(kCols, 0, 300, 0, {});
        s.DistributeTracks(kCols, 0, 0, 300, k.distribute);
        ExpectFloats(s.Tracks().positions[kCols], {k.p0, k.p1}, k.name);
    }
    // space-between over a single live track starts it.
    Grid g(Tracks("repeat(auto-fit, 50px)"), 300, 100, 10);
    g.Item();
    g.cv.fjc[0] = 5;
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(g.cv, g.cv.Nodes(), 300, 100, cache, s);
    s.TracksSetup(0, Definite(300), Definite(100));
    s.SizeTracks(kCols, 0, 300, 0, {});
    s.DistributeTracks(kCols, 0, 20, 300, true);
    ASSERT_EQ(s.Tracks().positions[kCols].size(), 5u);
    EXPECT_FLOAT_EQ(s.Tracks().positions[kCols][0], 20.0f);
}

// An out-of-flow child's columns name its containing block: two 50 px columns at 25 and
// 85 inside a 300 px box at x 20 with 5 px borders (padding box 25 ... 315); right to left
// (dir row-reverse), the mirror image of each in the padding box.
TEST(Tracks, GridAreaContainingBlockOfOutOfFlowChildren) {
    struct Case {
        const char* name;
        int16_t cs, ce;
        float x, w;
    } cases[] = {
        {"auto to auto is the padding box", 0, 0, 25, 290},
        {"track 1 to auto runs to the right padding edge", 2, 0, 85, 230},
        {"auto to line 1 ends at the first track's start", 0, 1, 25, 0},
        {"auto to line 2", 0, 2, 25, 50},
        {"lines 1 to 3", 1, 3, 25, 110},
        {"lines 3 to 1 equal 1 to 3", 3, 1, 25, 110},
        {"line 3 starts at the last track's end", 3, 0, 135, 180},
        {"line -1 is the last line", -1, 0, 135, 180},
        {"a start line outside the grid reads as auto", 9, 0, 25, 290},
        {"an end line outside the grid reads as auto", 2, 9, 85, 230},
    };
    for (const bool mirrored : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(mirrored ? "right to left" : "left to right");
            Grid g(Tracks("50px 50px"), 300, 200, 10);
            g.cv.fdir[0] = mirrored ? 1 : 0;
            g.cv.bflags[0] = kTracksRelative;
            g.cv.bd[0][0] = 5 * 64;
            g.cv.bd[2][0] = 5 * 64;
            g.Item();
            const uint32_t abs = g.Item(k.cs, k.ce);
            g.cv.bflags[abs] = kTracksAbsolute;
            UiLayoutCache cache;
            UiLayoutSolver s;
            Prepare(g.cv, g.cv.Nodes(), 600, 400, cache, s);
            cache.rects[0] = {20, 30, 300, 200};
            s.TracksSetup(0, Definite(290), Definite(200));
            s.SizeTracks(kCols, 0, 290, 0, {});
            s.DistributeTracks(kCols, 0, 25, 290, true);
            ExpectFloats(s.Tracks().positions[kCols], {25, 85}, k.name);
            const uint32_t slot = cache.input_slot[abs];
            s.PlaceGridOutOfFlow(0, kCols);
            ASSERT_TRUE(cache.cb_override_set[slot]) << k.name;
            EXPECT_FLOAT_EQ(cache.cb_override[slot].x, mirrored ? 340 - k.x - k.w : k.x) << k.name;
            EXPECT_FLOAT_EQ(cache.cb_override[slot].w, k.w) << k.name;
            EXPECT_FALSE(cache.cb_override_set[cache.input_slot[1]]) << "in-flow item, " << k.name;
        }
    }
}

// Width contributions of one item with 3 + 7 px margins, min-content 40 and max-content
// 90: {min-content, max-content, minimum} as margin-box widths.
TEST(Tracks, ItemWidthContributions) {
    struct Case {
        const char* name;
        uint8_t szm;
        uint16_t bflags;
        int16_t w;
        uint16_t minw, maxw;
        int32_t padLeft;
        float minContent, maxContent, minimum;
    } cases[] = {
        {"content width takes the min width as its minimum", 1, 0, 0, 15, 0, 0, 50, 100, 25},
        {"automatic minimum takes the min-content contribution", 1, 2, 0, 15, 0, 0, 50, 100, 50},
        {"max-content kind measures max-content", 1 | (2 << 2), 0, 0, 0, 0, 0, 100, 100, 10},
        {"declared width with padding", 0, 0, 60, 0, 0, 5, 75, 75, 75},
        {"declared width under a max width", 0, 0, 60, 0, 40, 5, 55, 55, 55},
        {"border-box min width below the padding", 1, 1, 0, 3, 0, 5, 50, 100, 15},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("auto"), 300, 100);
        const uint32_t item = g.Item();
        g.cv.szm[item] = k.szm;
        g.cv.bflags[item] = k.bflags;
        g.cv.sdx[item] = k.w;
        g.cv.minw[item] = k.minw;
        g.cv.maxw[item] = k.maxw;
        g.cv.len[UiLayoutLen::kMgl][item] = 3 * 64;
        g.cv.len[UiLayoutLen::kMgr][item] = 7 * 64;
        g.cv.len[UiLayoutLen::kPdl][item] = k.padLeft * 64;
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(g.cv, g.cv.Nodes(), 300, 100, cache, s);
        const uint32_t slot = cache.input_slot[item];
        cache.min_content_width[slot] = 40;
        cache.max_content_width[slot] = 90;
        const UiGridItemContribution c = s.GridItemWidthContribution(slot);
        EXPECT_FLOAT_EQ(c.min_content, k.minContent) << k.name;
        EXPECT_FLOAT_EQ(c.max_content, k.maxContent) << k.name;
        EXPECT_FLOAT_EQ(c.minimum, k.minimum) << k.name;
    }
}

// One 50 px item in the first of two auto columns of 300 px: bases 50 and 0, then the
// 250 px left stretch both auto tracks alike.
TEST(Tracks, ColumnSizingFromTheItemsContributions) {
    Grid g(Tracks("auto auto"), 300, 100);
    const uint32_t item = g.Item();
    g.cv.szm[item] = 1;
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(g.cv, g.cv.Nodes(), 300, 100, cache, s);
    cache.min_content_width[cache.input_slot[item]] = 50;
    cache.max_content_width[cache.input_slot[item]] = 50;
    s.TracksSetup(0, Definite(300), Definite(100));
    s.SizeTrackColumns(0, 0, 300);
    ExpectFloats(s.Tracks().sizes[kCols], {175, 125}, "stretched");
    g.cv.fjc[0] = 1;  // start: no stretch
    UiLayoutSolver t;
    Prepare(g.cv, g.cv.Nodes(), 300, 100, cache, t);
    cache.min_content_width[cache.input_slot[item]] = 50;
    cache.max_content_width[cache.input_slot[item]] = 50;
    t.TracksSetup(0, Definite(300), Definite(100));
    t.SizeTrackColumns(0, 0, 300);
    ExpectFloats(t.Tracks().sizes[kCols], {50, 0}, "at their bases");
}

// Item widths inside their areas after a whole solve: columns 100 px and 200 px with a
// 10 px gap; items fill row by row.
TEST(Tracks, ItemWidthsInTheirAreas) {
    struct Case {
        const char* name;
        uint8_t szm, jself, fji;
        int16_t w, ce;
        int32_t ml, mr, pad;
        float width;
    } cases[] = {
        {"stretch fills the area less the margins", 1, 0, 0, 0, 0, 5 * 64, 5 * 64, 0, 90},
        {"center takes the fit-content width", 1, 3, 0, 0, 0, 0, 0, 6, 6},
        {"the container's justify-items applies", 1, 0, 3, 0, 0, 0, 0, 6, 6},
        {"an auto margin stops the stretch", 1, 0, 0, 0, 0, static_cast<int32_t>(0x80000000u), 0, 6, 6},
        {"a declared width is kept", 0, 0, 0, 50, 0, 0, 0, 0, 50},
        {"a two-column span measures across the gap", 1, 0, 0, 0, 16384 + 2, 0, 0, 0, 310},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("100px 200px"), 400, 100, 10);
        g.cv.fji[0] = k.fji;
        const uint32_t item = g.Item(0, k.ce);
        g.cv.szm[item] = k.szm;
        g.cv.sdx[item] = k.w;
        g.cv.jself[item] = k.jself;
        g.cv.len[UiLayoutLen::kMgl][item] = k.ml;
        g.cv.len[UiLayoutLen::kMgr][item] = k.mr;
        g.cv.len[UiLayoutLen::kPdl][item] = k.pad * 64;
        const std::vector<UiLayoutRect> r = g.cv.Solve(400, 100);
        EXPECT_FLOAT_EQ(r[item].w, k.width) << k.name;
    }
}

// Whole solves of a 400 x 200 container: columns 100 px and 200 px, rows 50 px and 60 px,
// 10 px gaps both ways; and the same container right to left (dir row-reverse), whose
// columns run from its right edge, each item the mirror image of its left-to-right place.
TEST(Tracks, ItemsPlacedInTheirAreas) {
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "right to left" : "left to right");
        Grid g(Tracks("100px 200px", "50px 60px"), 400, 200, 10);
        g.cv.fgapy[0] = 10;
        g.cv.len[UiLayoutLen::kBgapy][0] = 10 * 64;
        g.cv.fdir[0] = mirrored ? 1 : 0;
        const uint32_t a = g.Item(), b = g.Item();
        for (uint32_t k : {a, b}) g.cv.szm[k] = 3;
        const uint32_t c = g.Item(1, 0, 2, 0);  // 40 x 20, centred across, at the end down
        g.cv.sdx[c] = 40;
        g.cv.sdy[c] = 20;
        g.cv.jself[c] = 3;
        g.cv.aself[c] = 2;
        const uint32_t d = g.Item(2, 0, 2, 0);  // wider than its area with a left auto margin
        g.cv.sdx[d] = 300;
        g.cv.sdy[d] = 20;
        g.cv.aself[d] = 1;
        g.cv.len[UiLayoutLen::kMgl][d] = static_cast<int32_t>(0x80000000u);
        const std::vector<UiLayoutRect> r = g.cv.Solve(600, 400);
        struct Want {
            uint32_t item;
            float x, y, w, h;
        } want[] = {{a, 0, 0, 100, 50}, {b, 110, 0, 200, 50}, {c, 30, 100, 40, 20}, {d, 110, 60, 300, 20}};
        for (const Want& k : want) {
            EXPECT_FLOAT_EQ(r[k.item].x, mirrored ? 400 - k.x - k.w : k.x) << k.item;
            EXPECT_FLOAT_EQ(r[k.item].y, k.y) << k.item;
            EXPECT_FLOAT_EQ(r[k.item].w, k.w) << k.item;
            EXPECT_FLOAT_EQ(r[k.item].h, k.h) << k.item;
        }
    }
}

// Baseline-aligned items of heights 10 and 14 (no text: the baseline is the bottom) share
// the 14 px row, shifted 4 and 0; an auto top margin keeps its margin rule instead.
TEST(Tracks, BaselinesInARow) {
    Grid g(Tracks("50px 50px 50px", "auto"), 400, 100);
    g.cv.fac[0] = 1;  // rows at the start, not stretched
    const uint32_t a = g.Item(), b = g.Item(), c = g.Item();
    const int16_t h[] = {10, 14, 6};
    for (uint32_t k : {a, b, c}) {
        g.cv.sdy[k] = h[k - a];
        g.cv.aself[k] = 8;
    }
    g.cv.len[UiLayoutLen::kMgt][c] = static_cast<int32_t>(0x80000000u);
    const std::vector<UiLayoutRect> r = g.cv.Solve(600, 400);
    EXPECT_FLOAT_EQ(r[a].y, 4.0f);
    EXPECT_FLOAT_EQ(r[b].y, 0.0f);
    EXPECT_FLOAT_EQ(r[c].y, 8.0f);
}

// A content height: rows for items of 30 and 40 px with a 10 px gap under a 5 px top
// padding. The measure sizes the rows as max-content (mode 2, no room), so two 1fr rows
// both become 40 px (an fr is the largest item's share), where a definite 0 px would leave
// them at 30 and 40.
TEST(Tracks, ContentHeightFromTheRows) {
    struct Case {
        const char* rows;
        float height, by;
    } cases[] = {
        {"auto auto", 85, 45},
        {"1fr 1fr", 95, 55},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("100px", k.rows), 400, 0);
        g.cv.szm[0] = 2;
        g.cv.fgapy[0] = 10;
        g.cv.len[UiLayoutLen::kBgapy][0] = 10 * 64;
        g.cv.len[UiLayoutLen::kPdt][0] = 5 * 64;
        const uint32_t a = g.Item(), b = g.Item();
        g.cv.sdy[a] = 30;
        g.cv.sdy[b] = 40;
        const std::vector<UiLayoutRect> r = g.cv.Solve(600, 400);
        EXPECT_FLOAT_EQ(r[0].h, k.height) << k.rows;
        EXPECT_FLOAT_EQ(r[a].y, 5.0f) << k.rows;
        EXPECT_FLOAT_EQ(r[b].y, k.by) << k.rows;
        EXPECT_FLOAT_EQ(r[b].h, 40.0f) << k.rows;
    }
}

// A max-content container: 5 px padding + an auto column holding an 80 px item + a 50 px
// column + the 10 px gap; an empty auto column adds nothing.
TEST(Tracks, IntrinsicWidthFromTheColumns) {
    struct Case {
        const char* name;
        int16_t itemWidth;
        uint8_t itemSzm;
        float width;
    } cases[] = {
        {"declared item width", 80, 0, 145},
        {"empty content item", 0, 1, 65},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("auto 50px"), 0, 100, 10);
        g.cv.szm[0] = 1 | (2 << 2);
        g.cv.len[UiLayoutLen::kPdl][0] = 5 * 64;
        const uint32_t item = g.Item();
        g.cv.sdx[item] = k.itemWidth;
        g.cv.szm[item] = k.itemSzm;
        const std::vector<UiLayoutRect> r = g.cv.Solve(600, 400);
        EXPECT_FLOAT_EQ(r[0].w, k.width) << k.name;
    }
}

// An item with an aspect ratio of 2 and no justify codes in a 300 px column takes its width
// from its declared 50 px height instead of stretching; with a justify code of its own the
// fit-content width (0 here) is clamped up to that ratio width and centred.
TEST(Tracks, AspectRatioItemTakesItsWidthFromItsHeight) {
    struct Case {
        const char* name;
        uint8_t jself;
        float x, w;
    } cases[] = {
        {"no justify code: the ratio width at the area's start", 0, 0, 100},
        {"center: the ratio-clamped width, centred", 3, 100, 100},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("300px"), 300, 100);
        const uint32_t item = g.Item();
        g.cv.szm[item] = 1;  // width from content
        g.cv.sdy[item] = 50;
        g.cv.aspect[item] = 2.0f;
        g.cv.jself[item] = k.jself;
        const std::vector<UiLayoutRect> r = g.cv.Solve(400, 300);
        EXPECT_FLOAT_EQ(r[item].w, k.w) << k.name;
        EXPECT_FLOAT_EQ(r[item].x, k.x) << k.name;
        EXPECT_FLOAT_EQ(r[item].h, 50.0f) << k.name;
    }
}

// Rows are distributed only in a definite height or one with a min or max bound: a 20 px
// row in a content-sized container that is then given 100 px stays at the top without
// bounds and is centred with a min height (10 px, below the content).
TEST(Tracks, IndefiniteHeightWithoutBoundsKeepsTheRowsAtTheStart) {
    struct Case {
        const char* name;
        uint16_t minh;
        float y;
    } cases[] = {
        {"no min or max: at the start", 0, 0},
        {"a min height: centred", 10, 40},
    };
    for (const Case& k : cases) {
        Grid g(Tracks("100px", "20px"), 300, 0);
        g.cv.szm[0] = 2;
        g.cv.fac[0] = 3;
        g.cv.minh[0] = k.minh;
        const uint32_t item = g.Item();
        g.cv.sdy[item] = 20;
        UiLayoutCache cache;
        const UiLayoutNodeInputs nodes = g.cv.Nodes();
        UiLayoutSolver s;
        s.Init(nodes, g.cv.Containers(), 400, 300, cache, nullptr);
        std::vector<UiLayoutRect> out(g.cv.Size());
        s.SolveFull(400, 300, out.data());
        ASSERT_FLOAT_EQ(out[0].h, 20.0f) << k.name;
        ASSERT_EQ(cache.height_definite[0], 0) << k.name;
        cache.rects[0].h = 100;  // as a parent that stretches it would
        s.TracksLayout(0);
        EXPECT_FLOAT_EQ(cache.rects[cache.input_slot[item]].y, k.y) << k.name;
    }
}
