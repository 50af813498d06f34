#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "Support/AllocationCounter.h"
#include "Ui/Layout/GridPlacement.h"

using namespace Oskeldar::Quorvane::Ui;
namespace G = UiGridTracks;

namespace {

constexpr int16_t kSpan = 16384;  // a value above it is a span of (value - kSpan)

struct Item {
    int16_t cs = 0, ce = 0, rs = 0, re = 0;
};

struct Placed {
    std::vector<UiGridItemArea> areas;
    UiGridPlacementResult result;
};

Placed Place(const std::vector<Item>& items, uint32_t columns, uint32_t rows, bool columnFlow = false,
             bool dense = false) {
    std::vector<int16_t> lines;
    for (const Item& i : items) lines.insert(lines.end(), {i.cs, i.ce, i.rs, i.re});
    Placed p;
    p.areas.resize(items.size());
    UiGridPlacementWork work;
    G::PlaceItems(lines.data(), static_cast<uint32_t>(items.size()), columns, rows, columnFlow, dense, work,
                  p.areas.data(), p.result);
    return p;
}

// The placement steps of CSS Grid written plainly: a byte per cell, walks one cell at a
// time, no interval skipping. Small line values only.
struct Model {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> cells;  // [outer][inner]
    bool Free(int32_t line, int32_t lines, int32_t p, int32_t s) const {
        for (int32_t h = line; h < line + lines; ++h)
            for (int32_t x = p; x < p + s; ++x)
                if (h < static_cast<int32_t>(cells.size()) && x < static_cast<int32_t>(cells[h].size()) && cells[h][x])
                    return false;
        return true;
    }
    void Mark(int32_t line, int32_t lines, int32_t p, int32_t s) {
        if (static_cast<int32_t>(cells.size()) < line + lines) cells.resize(line + lines);
        for (int32_t h = line; h < line + lines; ++h) {
            if (static_cast<int32_t>(cells[h].size()) < p + s) cells[h].resize(p + s);
            for (int32_t x = p; x < p + s; ++x) cells[h][x] = 1;
        }
        height = std::max(height, line + lines);
        width = std::max(width, p + s);
    }
};

Placed ModelPlace(const std::vector<Item>& items, uint32_t columns, uint32_t rows, bool columnFlow, bool dense) {
    const size_t n = items.size();
    std::vector<UiGridAxisPlacement> in(n), out(n);
    std::vector<bool> done(n);
    const int32_t I = columnFlow ? rows : columns, O = columnFlow ? columns : rows;
    int32_t li = 0, lo = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = G::ResolveAxis(items[i].cs, items[i].ce, columns), r = G::ResolveAxis(items[i].rs, items[i].re, rows);
        in[i] = columnFlow ? r : c;
        out[i] = columnFlow ? c : r;
        if (in[i].definite) li = std::min(li, in[i].start);
        if (out[i].definite) lo = std::min(lo, out[i].start);
    }
    Model m;
    m.width = I - li;
    m.height = O - lo;
    for (size_t i = 0; i < n; ++i) {
        if (in[i].definite) in[i].start -= li, m.width = std::max(m.width, in[i].start + in[i].span);
        if (out[i].definite) out[i].start -= lo;
    }
    m.width = std::max(m.width, 1);
    for (size_t i = 0; i < n; ++i)
        if (in[i].definite && out[i].definite) m.Mark(out[i].start, out[i].span, in[i].start, in[i].span), done[i] = true;
    std::vector<int32_t> cursor(4096, 0);
    for (size_t i = 0; i < n; ++i) {
        if (in[i].definite || !out[i].definite) continue;
        int32_t p = dense ? 0 : cursor[out[i].start];
        while (!m.Free(out[i].start, out[i].span, p, in[i].span)) ++p;
        in[i].start = p;
        m.Mark(out[i].start, out[i].span, p, in[i].span);
        cursor[out[i].start] = p + in[i].span;
        done[i] = true;
    }
    for (size_t i = 0; i < n; ++i)
        if (!done[i]) m.width = std::max(m.width, in[i].span);
    int32_t line = 0, pos = 0;
    for (size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        if (in[i].definite) {
            if (dense) line = 0;
            else if (in[i].start < pos) ++line;
            while (!m.Free(line, out[i].span, in[i].start, in[i].span)) ++line;
            pos = in[i].start;
        } else {
            if (dense) line = pos = 0;
            while (pos + in[i].span > m.width) ++line, pos = 0;
            while (!m.Free(line, out[i].span, pos, in[i].span)) {
                ++pos;
                if (pos + in[i].span > m.width) ++line, pos = 0;
            }
            in[i].start = pos;
            pos += in[i].span;
        }
        out[i].start = line;
        m.Mark(line, out[i].span, in[i].start, in[i].span);
    }
    Placed p;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = columnFlow ? out[i] : in[i];
        const auto& r = columnFlow ? in[i] : out[i];
        p.areas.push_back({c.start, c.span, r.start, r.span});
    }
    const uint32_t ic = static_cast<uint32_t>(m.width), oc = static_cast<uint32_t>(m.height);
    p.result = {columnFlow ? oc : ic, columnFlow ? ic : oc, static_cast<uint32_t>(columnFlow ? -lo : -li),
                static_cast<uint32_t>(columnFlow ? -li : -lo)};
    return p;
}

}  // namespace

TEST(GridPlacement, ResolveAxisReadsLinesSpansAndAuto) {
    struct Case {
        int16_t s, e;
        uint32_t explicitCount;
        UiGridAxisPlacement want;
    } cases[] = {
        {1, 3, 3, {true, 0, 2}},
        {3, 1, 3, {true, 0, 2}},             // a reversed pair is swapped
        {2, 2, 3, {true, 1, 1}},             // equal lines span one track
        {-1, 0, 3, {true, 3, 1}},            // the last line
        {-5, 0, 3, {true, -1, 1}},           // before the explicit grid
        {2, kSpan + 3, 3, {true, 1, 3}},
        {kSpan + 2, 4, 3, {true, 1, 2}},     // span then line: start = end - span
        {0, 3, 3, {true, 1, 1}},
        {kSpan + 5000, 0, 3, {false, 0, 1000}},
        {0, kSpan + 7, 3, {false, 0, 7}},
        {0, 0, 3, {false, 0, 1}},
        {1, 5000, 3, {true, 0, 1000}},       // every span clamps to 1000
    };
    for (const Case& c : cases) {
        const UiGridAxisPlacement got = G::ResolveAxis(c.s, c.e, c.explicitCount);
        EXPECT_EQ(got.definite, c.want.definite) << c.s << " " << c.e;
        EXPECT_EQ(got.start, c.want.start) << c.s << " " << c.e;
        EXPECT_EQ(got.span, c.want.span) << c.s << " " << c.e;
    }
}

TEST(GridPlacement, NoChildrenGiveTheExplicitCounts) {
    Placed p = Place({}, 0, 0);
    EXPECT_EQ(p.result.column_count, 1u);  // the inner count is at least 1
    EXPECT_EQ(p.result.row_count, 0u);
    p = Place({}, 4, 2);
    EXPECT_EQ(p.result.column_count, 4u);
    EXPECT_EQ(p.result.row_count, 2u);
    EXPECT_EQ(p.result.columns_before + p.result.rows_before, 0u);
}

TEST(GridPlacement, ThePartsCases) {
    // Three auto children in two columns, row flow, sparse.
    Placed p = Place({{}, {}, {}}, 2, 0);
    EXPECT_EQ(p.areas[0], (UiGridItemArea{0, 1, 0, 1}));
    EXPECT_EQ(p.areas[1], (UiGridItemArea{1, 1, 0, 1}));
    EXPECT_EQ(p.areas[2], (UiGridItemArea{0, 1, 1, 1}));
    EXPECT_EQ(p.result.row_count, 2u);

    // Line -1 to auto in three columns: the last line, one implicit column after.
    p = Place({{-1, 0, 1, 0}}, 3, 1);
    EXPECT_EQ(p.areas[0].column_start, 3);
    EXPECT_EQ(p.areas[0].column_span, 1);
    EXPECT_EQ(p.result.column_count, 4u);

    // Line -5 in three columns adds one column before and shifts every area.
    p = Place({{-5, 0, 1, 0}, {1, 0, 1, 0}, {}}, 3, 1);
    EXPECT_EQ(p.result.columns_before, 1u);
    EXPECT_EQ(p.areas[0].column_start, 0);
    EXPECT_EQ(p.areas[1].column_start, 1);
    EXPECT_EQ(p.result.column_count, 4u);

    // A span of 5000 acts as 1000.
    p = Place({{0, kSpan + 5000, 0, 0}}, 3, 1);
    EXPECT_EQ(p.areas[0].column_span, 1000);
    EXPECT_EQ(p.result.column_count, 1000u);

    // Lines 3 to 1 equal 1 to 3.
    EXPECT_EQ(Place({{3, 1, 1, 2}}, 3, 1).areas[0], Place({{1, 3, 1, 2}}, 3, 1).areas[0]);
}

TEST(GridPlacement, DenseFillsTheHoleSparseLeaves) {
    // Three columns: a one-column child, a wide child that does not fit beside it, then
    // a one-column child: sparse goes on after the wide one, dense goes back to row 0.
    const std::vector<Item> items = {{}, {0, kSpan + 3, 0, 0}, {}};
    Placed sparse = Place(items, 3, 0, false, false);
    Placed dense = Place(items, 3, 0, false, true);
    EXPECT_EQ(sparse.areas[1], (UiGridItemArea{0, 3, 1, 1}));
    EXPECT_EQ(sparse.areas[2], (UiGridItemArea{0, 1, 2, 1}));
    EXPECT_EQ(dense.areas[2], (UiGridItemArea{1, 1, 0, 1}));
    EXPECT_EQ(sparse.result.row_count, 3u);
    EXPECT_EQ(dense.result.row_count, 2u);
}

TEST(GridPlacement, ColumnFlowWalksDownTheRows) {
    Placed p = Place({{}, {}, {}}, 0, 2, true);
    EXPECT_EQ(p.areas[0], (UiGridItemArea{0, 1, 0, 1}));
    EXPECT_EQ(p.areas[1], (UiGridItemArea{0, 1, 1, 1}));
    EXPECT_EQ(p.areas[2], (UiGridItemArea{1, 1, 0, 1}));
    EXPECT_EQ(p.result.column_count, 2u);
    EXPECT_EQ(p.result.row_count, 2u);
}

TEST(GridPlacement, RandomItemSetsMatchThePlainModel) {
    std::mt19937 rng(70);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto value = [&]() -> int16_t {
        switch (pick(5)) {
            case 0: case 1: return 0;
            case 2: return static_cast<int16_t>(1 + pick(6));
            case 3: return static_cast<int16_t>(-1 - pick(6));
            default: return static_cast<int16_t>(kSpan + 1 + pick(5));
        }
    };
    for (int round = 0; round < 2000; ++round) {
        std::vector<Item> items(static_cast<size_t>(pick(24)));
        for (Item& i : items) i = {value(), value(), value(), value()};
        const uint32_t columns = static_cast<uint32_t>(pick(5)), rows = static_cast<uint32_t>(pick(4));
        const bool columnFlow = pick(2), dense = pick(2);
        const Placed got = Place(items, columns, rows, columnFlow, dense);
        const Placed want = ModelPlace(items, columns, rows, columnFlow, dense);
        ASSERT_EQ(got.areas, want.areas) << "round " << round;
        ASSERT_EQ(got.result.column_count, want.result.column_count) << "round " << round;
        ASSERT_EQ(got.result.row_count, want.result.row_count) << "round " << round;
        ASSERT_EQ(got.result.columns_before, want.result.columns_before) << "round " << round;
        ASSERT_EQ(got.result.rows_before, want.result.rows_before) << "round " << round;
    }
}

TEST(GridPlacement, FarLinesKeepTheWorkingMemorySmall) {
    struct Case {
        std::vector<Item> items;
        int32_t autoColumn, autoRow;
    } cases[] = {
        // One child at column 10000, row 10000 and an auto child: the grid is 10000 wide.
        {{{10000, 0, 10000, 0}, {}}, 0, 0},
        // A negative line widens both shifts.
        {{{10000, 0, 10000, 0}, {-10000, 0, -10000, 0}, {}}, 1, 0},
    };
    for (const Case& c : cases) {
        const uint64_t before = QvTest::AllocatedBytes();
        const Placed p = Place(c.items, 3, 3);
        const uint64_t used = QvTest::AllocatedBytes() - before;
        EXPECT_LT(used, 2u << 20) << used;
        EXPECT_GE(p.result.column_count, 10000u);
        EXPECT_GE(p.result.row_count, 10000u);
        EXPECT_EQ(p.areas.back().column_start, c.autoColumn);
        EXPECT_EQ(p.areas.back().row_start, c.autoRow);
    }
}

TEST(GridPlacement, ResolveLinesBoundsOutOfFlowChildren) {
    struct Case {
        int16_t s, e;
        uint32_t explicitCount, shift, count;
        UiGridLineRange want;
    } cases[] = {
        {1, 0, 3, 0, 3, {0, -1}},                 // auto end: the padding edge
        {1, 3, 3, 0, 3, {0, 2}},
        {3, 1, 3, 0, 3, {0, 2}},
        {2, 2, 3, 0, 3, {1, 2}},
        {1, kSpan + 2, 3, 1, 4, {1, 3}},          // shifted by the implicit track before
        {kSpan + 2, 3, 3, 0, 3, {0, 2}},
        {0, 1, 3, 0, 3, {-1, 0}},                 // an end line of 1 ends at the first track's start
        {-1, 0, 3, 0, 3, {3, -1}},
        {10, 0, 3, 0, 3, {-1, -1}},               // beyond the grid
        {-10, 1, 3, 0, 3, {-1, 0}},
    };
    for (const Case& c : cases) {
        const UiGridLineRange r = G::ResolveLines(c.s, c.e, c.explicitCount, c.shift, c.count);
        EXPECT_EQ(r.start, c.want.start) << c.s << " " << c.e;
        EXPECT_EQ(r.end, c.want.end) << c.s << " " << c.e;
    }
}

TEST(GridPlacement, ThreadsWithTheirOwnWorkAgree) {
    // Four threads place and size the same grids with their own working storage.
    std::vector<Item> items;
    for (int16_t k = 0; k < 300; ++k) items.push_back({static_cast<int16_t>(k % 7 == 0 ? 1 + k % 5 : 0), 0, 0,
                                                       static_cast<int16_t>(k % 3 == 0 ? kSpan + 2 : 0)});
    const Placed want = ModelPlace(items, 5, 2, false, true);
    std::vector<UiGridTrack> tracks(want.result.column_count, UiGridTrack{{G::kAuto, 0}, {G::kFr, 1}});
    std::vector<int> ok(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const Placed got = Place(items, 5, 2, false, true);
                UiGridAxisSizing a;
                a.tracks = tracks.data();
                a.track_count = static_cast<uint32_t>(tracks.size());
                a.available = 500;
                UiGridSizingWork w;
                std::vector<float> sizes(tracks.size());
                G::SizeTracks(a, w, sizes.data());
                if (got.areas == want.areas && sizes[0] == 100.0f) ++ok[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int v : ok) EXPECT_EQ(v, 20);
}

TEST(GridPlacement, FinalTracksAndCollapsedAutoFit) {
    const UiGridTrack px10{{G::kPx, 10}, {G::kPx, 10}}, px20{{G::kPx, 20}, {G::kPx, 20}};
    const UiGridTrack a1{{G::kPx, 1}, {G::kPx, 1}}, a2{{G::kPx, 2}, {G::kPx, 2}}, a3{{G::kPx, 3}, {G::kPx, 3}};
    UiGridExpandedTracks e;
    e.tracks = {px10, px20};
    std::vector<UiGridTrack> tracks;
    std::vector<uint8_t> collapsed;
    // Two tracks before the explicit grid take the auto list from its end, three after it
    // from its start.
    G::BuildFinalTracks(e, 7, 2, {a1, a2, a3}, tracks, collapsed);
    EXPECT_EQ(tracks, (std::vector<UiGridTrack>{a2, a3, px10, px20, a1, a2, a3}));
    EXPECT_EQ(collapsed, std::vector<uint8_t>(7, 0));
    // No auto list: every implicit track is {auto, auto}.
    G::BuildFinalTracks(e, 4, 1, {}, tracks, collapsed);
    EXPECT_EQ(tracks, (std::vector<UiGridTrack>{UiGridTrack{}, px10, px20, UiGridTrack{}}));

    // An auto-fit repeat of five columns with items in two of them collapses the other three.
    UiGridExpandedTracks fit;
    fit.tracks.assign(5, px20);
    fit.first_repeated = 0;
    fit.repeated_count = 5;
    fit.auto_kind = 1;
    const std::vector<UiGridItemArea> areas = {{0, 1, 0, 1}, {1, 1, 0, 1}};
    G::BuildFinalTracks(fit, 5, 0, {}, tracks, collapsed);
    G::CollapseEmptyAutoFitTracks(fit, 0, areas.data(), 2, true, tracks, collapsed);
    EXPECT_EQ(collapsed, (std::vector<uint8_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(tracks[2], (UiGridTrack{{G::kPx, 0}, {G::kPx, 0}}));
    EXPECT_EQ(tracks[0], px20);
    // Auto-fill keeps them; a row span counts only for rows.
    fit.auto_kind = 0;
    G::BuildFinalTracks(fit, 5, 0, {}, tracks, collapsed);
    G::CollapseEmptyAutoFitTracks(fit, 0, areas.data(), 2, true, tracks, collapsed);
    EXPECT_EQ(collapsed, std::vector<uint8_t>(5, 0));
    fit.auto_kind = 1;
    G::CollapseEmptyAutoFitTracks(fit, 0, areas.data(), 2, false, tracks, collapsed);
    EXPECT_EQ(collapsed, (std::vector<uint8_t>{0, 1, 1, 1, 1}));
}
