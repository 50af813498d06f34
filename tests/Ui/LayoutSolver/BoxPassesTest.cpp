// The box-model passes: intrinsic widths, widths, content heights, flow with floats, flex
// lengths and first baselines, on small canvases with the values worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "PreparedSolver.h"

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::LayoutTest;

namespace {

constexpr int32_t kBoxPassesAuto = static_cast<int32_t>(0x80000000u);
constexpr uint16_t kLeft = 1 << 5, kRight = 2 << 5, kOwnContext = 1 << 3;
int32_t BoxPassesPx(float v) { return static_cast<int32_t>(v * 64.0f); }

// A text double: a fixed width per input, 40 as its min-content width unless told, 10 px
// a line per started 100 px of text, and the exclusion records it was handed.
struct TextDouble {
    std::vector<float> width;  // per input, < 0 answers nothing
    std::vector<float> firstLine;  // per input, < 0 answers nothing
    bool minToo = true;
    float forcedHeight = -1.0f;
    uint32_t lastCount = 0;
    std::vector<UiTextExclusion> lastRecords;

    UiLayoutMeasureHooks Hooks() {
        UiLayoutMeasureHooks h;
        h.user = this;
        h.max_width = [](void* u, uint32_t i, float* out) {
            auto* t = static_cast<TextDouble*>(u);
            if (i >= t->width.size() || t->width[i] < 0) return false;
            *out = t->width[i];
            return true;
        };
        h.min_width = [](void* u, uint32_t i, float* io) {
            auto* t = static_cast<TextDouble*>(u);
            if (!t->minToo || i >= t->width.size() || t->width[i] < 0) return false;
            *io = 40;
            return true;
        };
        h.measure_exclusions = [](void* u, uint32_t i, float w, const UiLayoutSizeQuery&,
                                  const UiTextExclusion* r, uint32_t n, UiLayoutSize* out) {
            auto* t = static_cast<TextDouble*>(u);
            if (i >= t->width.size() || t->width[i] < 0) return false;
            t->lastCount = n;
            t->lastRecords.assign(r, r + n);
            return t->Height(i, w, out);
        };
        h.measure = [](void* u, uint32_t i, float w, UiLayoutSize* out) {
            return static_cast<TextDouble*>(u)->Height(i, w, out);
        };
        h.first_line_width = [](void* u, uint32_t i, float* out) {
            auto* t = static_cast<TextDouble*>(u);
            if (i >= t->firstLine.size() || t->firstLine[i] < 0) return false;
            *out = t->firstLine[i];
            return true;
        };
        return h;
    }
    bool Height(uint32_t i, float w, UiLayoutSize* out) const {
        if (i >= width.size() || width[i] < 0) return false;
        out->width = w;
        out->height = forcedHeight >= 0 ? forcedHeight : 10.0f * static_cast<int>(width[i] / 100.0f + 1);
        return true;
    }
};

uint32_t Slot(const UiLayoutCache& c, uint32_t i) { return c.input_slot[i]; }

}  // namespace

TEST(BoxPasses, IntrinsicWidths) {
    struct Case {
        const char* name;
        uint8_t kind;
        bool minToo;
        uint32_t contain;
        bool natw;
        float max, min;
    };
    const Case cases[] = {
        {"auto width", 0, true, 0, false, 100, 40},
        {"min-content: the max is the min", 1, true, 0, false, 40, 40},
        {"a hook without a min leaves it at the max", 0, false, 0, false, 100, 100},
        {"inline-size containment: the edges", 0, true, 1, false, 12, 12},
        {"a natural width and the edges, the content unseen", 0, true, 0, true, 62, 62},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 300, 100, 4);
        const uint32_t text = cv.Add(root, 0, 10);
        cv.szm[text] = 1 | k.kind << 2;
        cv.len[UiLayoutLen::kPdl][text] = BoxPassesPx(5);
        cv.len[UiLayoutLen::kPdr][text] = BoxPassesPx(7);
        cv.contain[text] = static_cast<uint8_t>(k.contain);
        if (k.natw) cv.len[UiLayoutLen::kNatw][text] = BoxPassesPx(50);
        TextDouble t;
        t.width = {-1, 100};
        t.minToo = k.minToo;
        const UiLayoutMeasureHooks h = t.Hooks();
        UiLayoutCache cache;
        cv.Solve(400, 300, cache, &h);
        EXPECT_FLOAT_EQ(cache.max_content_width[Slot(cache, text)], k.max);
        EXPECT_FLOAT_EQ(cache.min_content_width[Slot(cache, text)], k.min);
    }
}

TEST(BoxPasses, IntrinsicWidthsByMode) {
    // A free container: its widest child, its own padding left out.
    {
        Canvas cv;
        const uint32_t f = cv.Add(kRoot, 0, 50);
        cv.szm[f] = 1;
        cv.fpad[f] = 10 | 10u << 16;
        cv.Add(f, 30, 10);
        cv.Add(f, 50, 10);
        UiLayoutCache cache;
        const auto r = cv.Solve(400, 300, cache);
        EXPECT_FLOAT_EQ(cache.max_content_width[Slot(cache, f)], 50);
        EXPECT_FLOAT_EQ(r[f].w, 50);
    }
    // Floats on one line: 100 + 100 + 50, then a block of 120 that floats may sit beside
    // (250) and a formatting root that sits beside them (370).
    for (const bool formattingRoot : {false, true}) {
        SCOPED_TRACE(formattingRoot ? "formatting root" : "plain block");
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 0, 100, 4);
        cv.szm[f] = 1;
        for (uint16_t side : {kLeft, kLeft, kRight}) {
            const uint32_t fl = cv.Add(f, side == kRight ? 50 : 100, 10);
            cv.bflags[fl] = side;
        }
        const uint32_t b = cv.Add(f, 120, 10, formattingRoot ? 4 : 0);
        if (formattingRoot) cv.bflags[b] = kOwnContext;
        UiLayoutCache cache;
        cv.Solve(1000, 300, cache);
        EXPECT_FLOAT_EQ(cache.max_content_width[Slot(cache, f)], formattingRoot ? 370 : 250);
    }
    // A wrapping row flex: its widest item plus edges; without wrapping, the sum.
    for (const bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "wrap" : "nowrap");
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 0, 100, 5);
        cv.szm[f] = 1;
        cv.fdir[f] = wrap ? 1 << 2 : 0;
        cv.len[UiLayoutLen::kPdl][f] = BoxPassesPx(5);
        cv.len[UiLayoutLen::kPdr][f] = BoxPassesPx(5);
        for (int16_t w : {30, 60, 40}) cv.Add(f, w, 10);
        UiLayoutCache cache;
        cv.Solve(400, 300, cache);
        EXPECT_FLOAT_EQ(cache.min_content_width[Slot(cache, f)], wrap ? 70 : 140);
        EXPECT_FLOAT_EQ(cache.max_content_width[Slot(cache, f)], 140);
    }
}

// A box that shrinks to fit a float and the text after it: the float shares the text's
// first line only, so a first line shorter than the widest leaves room for it.
TEST(BoxPasses, FloatsBeforeTextWidenItsFirstLine) {
    struct Case {
        float firstLine;  // < 0: the measure does not say
        float want;
    } cases[] = {
        {70, 117},   // the float and the first line fit within the widest line
        {100, 138},  // the float and the first line are wider
        {117, 155},  // one line: float and text side by side
        {-1, 155},   // no first line known: as one line
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.firstLine);
        Canvas cv;
        cv.box = true;
        const uint32_t root = cv.Add(kRoot, 400, 200, 4);
        const uint32_t box = cv.Add(root, 0, 100, 4);
        cv.szm[box] = 1;
        cv.bflags[box] = kLeft;
        const uint32_t icon = cv.Add(box, 38, 32);
        cv.bflags[icon] = kLeft;
        const uint32_t text = cv.Add(box, 0, 10);
        cv.szm[text] = 1;
        TextDouble t;
        t.width.assign(text + 1, -1);
        t.width[text] = 117;
        t.firstLine.assign(text + 1, -1);
        t.firstLine[text] = k.firstLine;
        const UiLayoutMeasureHooks h = t.Hooks();
        UiLayoutCache cache;
        const auto r = cv.Solve(400, 300, cache, &h);
        EXPECT_FLOAT_EQ(cache.max_content_width[Slot(cache, box)], k.want);
        EXPECT_FLOAT_EQ(r[box].w, k.want);
    }
}

TEST(BoxPasses, Widths) {
    Canvas cv;
    cv.box = true;
    const uint32_t h = cv.Add(kRoot, 300, 50, 1);
    const uint32_t grown = cv.Add(h, 100, 10);
    cv.grow[grown] = 256;
    cv.maxw[grown] = 120;
    const uint32_t other = cv.Add(h, 100, 10);
    cv.grow[other] = 256;
    const uint32_t over = cv.Add(kRoot, 100, 50, 1);
    const uint32_t o1 = cv.Add(over, 80, 10);
    cv.maxw[o1] = 70;
    const uint32_t o2 = cv.Add(over, 80, 10);
    const uint32_t pct = cv.Add(kRoot, 300, 50, 1);
    const uint32_t full = cv.Add(pct, 256, 10);
    cv.units[full] = 4;
    const uint32_t half = cv.Add(pct, 128, 10);
    cv.units[half] = 4;
    const uint32_t vs = cv.Add(kRoot, 200, 50, 2);
    cv.fcross[vs] = 3;
    const uint32_t stretched = cv.Add(vs, 10, 10);
    const uint32_t vs7 = cv.Add(kRoot, 200, 50, 2);
    cv.fcross[vs7] = 7;
    const uint32_t start = cv.Add(vs7, 10, 10);
    const uint32_t grid = cv.Add(kRoot, 200, 50, 3);
    const uint32_t cell = cv.Add(grid, 10, 10);
    cv.minw[cell] = 15;
    UiLayoutCache cache;
    const auto r = cv.Solve(400, 300, cache);
    struct Want {
        uint32_t input;
        float w;
    };
    const Want want[] = {
        {grown, 120}, {other, 150},  // 100 free: 50 each, the clamp's 30 lost
        {o1, 70}, {o2, 80},          // overflowing: clamped bases, nothing shrinks
        {full, 300}, {half, 150},    // 256 and 128 of 256
        {stretched, 200}, {start, 10},
        {cell, 15},                  // ui_fcw 0, no maximum: max(0, ui_minw)
    };
    for (const Want& w : want) EXPECT_FLOAT_EQ(r[w.input].w, w.w) << w.input;
}

TEST(BoxPasses, FlexColumnStretchAndTableBlocks) {
    for (const bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrap" : "nowrap");
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 200, 100, 5);
        cv.fdir[f] = 2 | (wrap ? 1 << 2 : 0);
        const uint32_t a = cv.Add(f, 0, 20);
        cv.szm[a] = 1;
        cv.len[UiLayoutLen::kMgl][a] = BoxPassesPx(10);
        const uint32_t b = cv.Add(f, 0, 20);
        cv.szm[b] = 1;
        cv.len[UiLayoutLen::kMgr][b] = kBoxPassesAuto;
        // The width pass alone: placement later stretches the items of a wrapping container
        // to their line, which align-content then stretches to the container.
        UiLayoutCache cache;
        UiLayoutSolver s;
        Prepare(cv, cache, s);
        s.PrepareFloats();
        for (uint32_t d = 0; d + 1 < cache.depth_start.size(); ++d)
            cache.ranges.push_back({d, cache.depth_start[d], cache.depth_start[d + 1]});
        s.IntrinsicWidthPass();
        s.WidthPass();
        EXPECT_FLOAT_EQ(cache.rects[Slot(cache, a)].w, wrap ? 0.0f : 190.0f);  // the content width less its margin
        EXPECT_FLOAT_EQ(cache.rects[Slot(cache, b)].w, 0);                      // an auto margin: not stretched
    }
    // A table is never narrower than its min-content width.
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 100, 4);
    const uint32_t t = cv.Add(f, 50, 20, 7);
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cache, s);
    cache.min_content_width[Slot(cache, t)] = 80;
    EXPECT_FLOAT_EQ(s.BlockWidth(Slot(cache, t), 300, {}), 80);
    cache.min_content_width[Slot(cache, t)] = 30;
    EXPECT_FLOAT_EQ(s.BlockWidth(Slot(cache, t), 300, {}), 50);
}

TEST(BoxPasses, ContentHeights) {
    struct Case {
        const char* name;
        uint8_t mode;
        std::vector<int16_t> heights;
        float want;
    };
    // vstack: 60 + 2 gaps of 5 + 2 + 3; grid of 5 in 2 columns: 3 rows of 40, 2 gaps of 4,
    // + 2 + 3; free: the tallest, no padding; hstack: the tallest + 2 + 3.
    const Case cases[] = {
        {"vstack", 2, {10, 20, 30}, 75},
        {"cell grid", 3, {1, 1, 1, 1, 1}, 133},
        {"free", 0, {10, 35, 20}, 35},
        {"hstack", 1, {10, 35, 20}, 40},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas cv;
        const uint32_t c = cv.Add(kRoot, 100, 0, k.mode);
        cv.szm[c] = 2;
        cv.fgapy[c] = k.mode == 3 ? 4 : 5;
        cv.fpad[c] = 2u << 8 | 3u << 24;
        cv.fcols[c] = 2;
        cv.fch[c] = 40;
        for (int16_t h : k.heights) cv.Add(c, 10, h);
        UiLayoutCache cache;
        const auto r = cv.Solve(400, 300, cache);
        EXPECT_FLOAT_EQ(r[c].h, k.want);
    }
    // A percent-height stack child counts 0, then its ui_minh.
    {
        Canvas cv;
        const uint32_t c = cv.Add(kRoot, 100, 0, 2);
        cv.szm[c] = 2;
        const uint32_t p = cv.Add(c, 10, 128);
        cv.units[p] = 8;
        cv.minh[p] = 7;
        cv.Add(c, 10, 5);
        const auto r = cv.Solve(400, 300);
        EXPECT_FLOAT_EQ(r[c].h, 12);
    }
    // Size containment measures the edges; an aspect ratio without an automatic minimum
    // height gives the ratio height under taller text; with one, the taller of the two.
    struct Box {
        const char* name;
        uint8_t contain;
        float aspect;
        uint16_t bflags;
        float want;
    };
    const Box boxes[] = {
        {"size containment", 3, 0, 0, 9},
        {"ratio height", 0, 2, 0, 59},  // (100 / 2) of the content box + the edges 9
        {"ratio as a minimum", 0, 2, 4, 500},
    };
    for (const Box& k : boxes) {
        SCOPED_TRACE(k.name);
        Canvas cv;
        cv.box = true;
        const uint32_t f = cv.Add(kRoot, 300, 600, 4);
        const uint32_t t = cv.Add(f, 100, 0);
        cv.szm[t] = 2;
        cv.contain[t] = k.contain;
        cv.aspect[t] = k.aspect;
        cv.bflags[t] = k.bflags;
        cv.len[UiLayoutLen::kPdt][t] = BoxPassesPx(4);
        cv.len[UiLayoutLen::kPdb][t] = BoxPassesPx(5);
        TextDouble d;
        d.width = {-1, 100};
        d.forcedHeight = 500;
        const UiLayoutMeasureHooks h = d.Hooks();
        UiLayoutCache cache;
        const auto r = cv.Solve(400, 700, cache, &h);
        EXPECT_FLOAT_EQ(r[t].h, k.want);
    }
    // A table keeps its content height when its declared height is smaller.
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 100, 4);
    const uint32_t t = cv.Add(f, 100, 20, 7);
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cache, s);
    cache.measured_height[Slot(cache, t)] = 45;
    EXPECT_FLOAT_EQ(s.BorderBoxHeight(Slot(cache, t), 100), 45);
    cache.measured_height[Slot(cache, t)] = 5;
    EXPECT_FLOAT_EQ(s.BorderBoxHeight(Slot(cache, t), 100), 20);
}

TEST(BoxPasses, FlowMarginsAndDefiniteHeights) {
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 0, 4);
    cv.szm[f] = 2;
    cv.len[UiLayoutLen::kPdt][f] = BoxPassesPx(1);
    const uint32_t a = cv.Add(f, 100, 20);
    cv.len[UiLayoutLen::kMgt][a] = BoxPassesPx(10);
    const uint32_t pct = cv.Add(f, 100, 128);  // 50 % of an indefinite height
    cv.units[pct] = 8;
    const uint32_t ratio = cv.Add(f, 100, 0);
    cv.szm[ratio] = 2;
    cv.aspect[ratio] = 4;
    const uint32_t last = cv.Add(f, 100, 20);
    cv.len[UiLayoutLen::kMgb][last] = BoxPassesPx(15);
    UiLayoutCache cache;
    const auto r = cv.Solve(400, 300, cache);
    // 1 + 10 + 20 + 0 (the percentage of nothing) + 25 (100 / 4) + 20 + 15: the first top
    // margin and the last bottom margin stay inside.
    EXPECT_FLOAT_EQ(r[f].h, 91);
    EXPECT_FLOAT_EQ(r[a].y, 11);
    EXPECT_EQ(cache.height_definite[Slot(cache, pct)], 0);
    EXPECT_EQ(cache.height_definite[Slot(cache, ratio)], 1);
    EXPECT_EQ(cache.height_definite[Slot(cache, a)], 1);
}

TEST(BoxPasses, FloatBandsAndRecords) {
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 100, 4);
    const uint32_t fl = cv.Add(f, 50, 10);
    cv.bflags[fl] = kRight;
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cache, s);
    s.PrepareFloats();
    ASSERT_EQ(cache.float_context, 1);
    s.WidthPass();
    UiLayoutSolver::FloatContext ctx{0, 0, 0, 300, -1};
    s.PlaceFloat(Slot(cache, fl), ctx, {});
    ASSERT_EQ(cache.floats.size(), 1u);
    EXPECT_EQ(cache.floats[0].right, 1);
    EXPECT_FLOAT_EQ(cache.floats[0].x0, 250);
    // Something of zero height is tested against a band 1/64 px tall: just above the float
    // it meets it, further up it does not.
    EXPECT_TRUE(s.FloatBand(0, 0, 300, -0.01f, -0.01f).found);
    EXPECT_FLOAT_EQ(s.FloatBand(0, 0, 300, -0.01f, -0.01f).right, 250);
    EXPECT_FALSE(s.FloatBand(0, 0, 300, -0.02f, -0.02f).found);
    EXPECT_FALSE(s.FloatBand(0, 0, 300, 10, 10).found);
}

TEST(BoxPasses, NinthFloatWidensTheEighthRecord) {
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 200, 4);
    for (int k = 0; k < 9; ++k) {
        const uint32_t fl = cv.Add(f, 10, static_cast<int16_t>(10 + k));
        cv.bflags[fl] = kLeft;
    }
    const uint32_t text = cv.Add(f, 0, 0);
    cv.szm[text] = 3;
    TextDouble d;
    d.width.assign(cv.Size(), -1);
    d.width[text] = 150;
    const UiLayoutMeasureHooks h = d.Hooks();
    UiLayoutCache cache;
    cv.Solve(400, 300, cache, &h);
    ASSERT_EQ(d.lastCount, 8u);
    EXPECT_FLOAT_EQ(d.lastRecords[6].left_inset, 70);
    EXPECT_FLOAT_EQ(d.lastRecords[7].left_inset, 90);  // the eighth and the ninth
    EXPECT_FLOAT_EQ(d.lastRecords[7].bottom, 18);
    EXPECT_EQ(cache.exclusion_count[text], 8u);
}

TEST(BoxPasses, FlexBesideAFloatIsNarrowedAndSolvedAgain) {
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 200, 4);
    const uint32_t fl = cv.Add(f, 100, 50);
    cv.bflags[fl] = kLeft;
    const uint32_t flex = cv.Add(f, 0, 30, 5);
    cv.szm[flex] = 1;
    const uint32_t item = cv.Add(flex, 10, 30);
    cv.grow[item] = 256;
    const uint32_t fixed = cv.Add(f, 250, 20, 5);
    UiLayoutCache cache;
    const auto r = cv.Solve(400, 300, cache);
    EXPECT_FLOAT_EQ(r[flex].x, 100);
    EXPECT_FLOAT_EQ(r[flex].w, 200);
    EXPECT_FLOAT_EQ(r[item].w, 200);  // its subtree solved at the narrowed width
    EXPECT_FLOAT_EQ(r[fixed].y, 50);  // too wide beside the float: below it
    EXPECT_FLOAT_EQ(r[fixed].x, 0);
}

// A block holding only floats is empty for its margins: the margins around it collapse
// through it, its floats sit at its top, and a block cleared after it stays where the
// collapsed margins put it when that is already below the floats.
TEST(BoxPasses, BlockOfOnlyFloatsLetsMarginsThrough) {
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 300, 4);
    const uint32_t above = cv.Add(f, 300, 20);
    cv.len[UiLayoutLen::kMgb][above] = BoxPassesPx(16);
    const uint32_t bar = cv.Add(f, 300, 0, 4);
    cv.szm[bar] = 2;
    uint32_t floats[3];
    for (uint32_t& fl : floats) {
        fl = cv.Add(bar, 90, 40);
        cv.bflags[fl] = kLeft;
    }
    const uint32_t under = cv.Add(f, 300, 20);
    cv.bflags[under] = 3u << 14;  // clear: both
    cv.len[UiLayoutLen::kMgt][under] = BoxPassesPx(60);
    UiLayoutCache cache;
    const auto r = cv.Solve(400, 400, cache);
    EXPECT_FLOAT_EQ(r[bar].y, 36);
    EXPECT_FLOAT_EQ(r[bar].h, 0);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(r[floats[k]].y, 36) << k;
        EXPECT_FLOAT_EQ(r[floats[k]].x, 90.0f * float(k)) << k;
    }
    EXPECT_FLOAT_EQ(r[under].y, 80);  // 20 + the larger of 16 and 60; the floats end at 76
}

TEST(BoxPasses, FlexibleLengths) {
    using Item = UiLayoutCache::FlexItem;
    struct Case {
        const char* name;
        std::vector<Item> items;
        float space;
        std::vector<float> want;
    };
    auto item = [](float base, float grow, float shrink, float mn = 0, float mx = kLayoutInfinity) {
        Item it;
        it.base_size = base;
        it.hypothetical_size = std::max(std::min(base, mx), mn);
        it.grow = grow;
        it.shrink = shrink;
        it.min_size = mn;
        it.max_size = mx;
        return it;
    };
    const Case cases[] = {
        {"grow factors below 1 hand out their share", {item(0, 0.25f, 1), item(0, 0.25f, 1)}, 100, {25, 25}},
        {"shrink by shrink x base", {item(200, 0, 1), item(100, 0, 0), item(100, 0, 2)}, 300, {150, 100, 50}},
        {"a max violator frozen, the rest to the others", {item(50, 1, 1, 0, 80), item(50, 1, 1)}, 300, {80, 220}},
        {"a min violator frozen", {item(200, 0, 1, 180), item(200, 0, 1)}, 300, {180, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items = c.items;
        std::vector<uint8_t> mn(items.size()), mx(items.size());
        const uint32_t rounds = UiLayout::ResolveFlexibleLengths(items.data(), static_cast<uint32_t>(items.size()),
                                                                 c.space, 0, mn.data(), mx.data());
        EXPECT_LE(rounds, items.size() + 1);
        for (size_t k = 0; k < items.size(); ++k) EXPECT_FLOAT_EQ(items[k].target_size, c.want[k]) << k;
    }
}

TEST(BoxPasses, FlexBaselines) {
    // A baseline-aligned row: the first item's baseline is the hook's 15 of its 20; the
    // second item's 30 of 40; the third has an auto top margin and is placed by it.
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 60, 5);
    cv.fai[f] = 8;
    const uint32_t a = cv.Add(f, 50, 20);
    const uint32_t b = cv.Add(f, 50, 40);
    const uint32_t c = cv.Add(f, 50, 20);
    cv.len[UiLayoutLen::kMgt][c] = kBoxPassesAuto;
    struct Hook {
        static bool Baseline(void*, uint32_t i, float, float h, float* out) {
            if (i != 1 && i != 2) return false;
            *out = h * 0.75f;
            return true;
        }
    };
    UiLayoutMeasureHooks h;
    h.baseline = Hook::Baseline;
    UiLayoutCache cache;
    const auto r = cv.Solve(400, 300, cache, &h);
    EXPECT_FLOAT_EQ(r[a].y, 15);  // ascent 30 - 15
    EXPECT_FLOAT_EQ(r[b].y, 0);
    EXPECT_FLOAT_EQ(r[c].y, 40);  // the auto margin takes the free 40
}

TEST(BoxPasses, FirstBaselines) {
    struct Hook {
        uint32_t answers;
        static bool Baseline(void* u, uint32_t i, float, float h, float* out) {
            if (i != static_cast<Hook*>(u)->answers) return false;
            *out = h / 2;
            return true;
        }
    };
    // A chain of flows: the box 64 levels down answers only through the hook.
    for (const bool hook : {false, true}) {
        Canvas cv;
        cv.box = true;
        uint32_t p = cv.Add(kRoot, 100, 100, 4);
        for (int k = 0; k < 66; ++k) p = cv.Add(p, 100, 10, 4);
        cv.fmode[p] = 0;
        Hook hk{64};
        UiLayoutMeasureHooks h;
        h.user = &hk;
        h.baseline = Hook::Baseline;
        UiLayoutCache cache;
        UiLayoutSolver s;
        cv.Solve(400, 300, cache, hook ? &h : nullptr);
        s.Init(cv.Nodes(), cv.Containers(), 400, 300, cache, hook ? &h : nullptr);
        const auto res = s.FirstBaseline(0, 100, 0);
        EXPECT_EQ(res.found, hook);
        if (hook) {
            EXPECT_FLOAT_EQ(res.baseline, 5);
        }
    }
    // Flow, flex and stack containers.
    Canvas cv;
    cv.box = true;
    const uint32_t floats = cv.Add(kRoot, 100, 50, 4);  // only a float: none
    const uint32_t fl = cv.Add(floats, 20, 20);
    cv.bflags[fl] = kLeft;
    const uint32_t flow = cv.Add(kRoot, 100, 50, 4);  // an empty block, then a stack
    const uint32_t empty = cv.Add(flow, 100, 0);
    cv.len[UiLayoutLen::kMgb][empty] = BoxPassesPx(10);
    const uint32_t stack = cv.Add(flow, 100, 30, 2);
    cv.len[UiLayoutLen::kMgt][stack] = BoxPassesPx(5);
    cv.Add(stack, 10, 10);
    const uint32_t autoTop = cv.Add(kRoot, 100, 50, 5);
    const uint32_t first = cv.Add(autoTop, 10, 10);
    cv.len[UiLayoutLen::kMgt][first] = kBoxPassesAuto;
    const uint32_t colRev = cv.Add(kRoot, 100, 50, 5);
    cv.fdir[colRev] = 3;
    const uint32_t deep = cv.Add(colRev, 10, 10, 2);
    cv.Add(deep, 5, 5);
    const uint32_t grid = cv.Add(kRoot, 100, 50, 3);
    cv.Add(grid, 10, 10);
    UiLayoutCache cache;
    cv.Solve(400, 300, cache);
    UiLayoutSolver s;
    s.Init(cv.Nodes(), cv.Containers(), 400, 300, cache, nullptr);
    struct Want {
        uint32_t input;
        bool found;
        float baseline;
    };
    const Want want[] = {
        {floats, false, 0},
        {flow, true, 40},     // margins 10 and 5 collapse before the stack's 30
        {autoTop, true, 50},  // no flex baseline: the container's own height
        {colRev, true, 50},
        {grid, true, 50},
    };
    for (const Want& w : want) {
        SCOPED_TRACE(w.input);
        const auto res = s.FirstBaseline(Slot(cache, w.input), 50, 0);
        EXPECT_EQ(res.found, w.found);
        if (w.found) {
            EXPECT_FLOAT_EQ(res.baseline, w.baseline);
        }
    }
}

TEST(BoxPasses, FloatsWithoutAFiniteBottom) {
    // A float that reaches to infinity leaves no band below it: a box or float too wide
    // to sit beside it stays where it is rather than looking for one.
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 300, 100, 4);
    const uint32_t wide = cv.Add(f, 250, 20, 5);
    const uint32_t fl = cv.Add(f, 250, 20);
    cv.bflags[fl] = kLeft;
    UiLayoutCache cache;
    UiLayoutSolver s;
    Prepare(cv, cache, s);
    s.PrepareFloats();
    s.WidthPass();
    const float inf = std::numeric_limits<float>::infinity();
    cache.floats.push_back({0, 0, 100, inf, 0});
    UiLayoutSolver::FloatContext ctx{0, 0, 0, 300, -1};
    EXPECT_FLOAT_EQ(s.PlaceBesideFloats(Slot(cache, wide), ctx, 5, {}), 5);
    s.PlaceFloat(Slot(cache, fl), ctx, {});
    EXPECT_FLOAT_EQ(cache.float_y[Slot(cache, fl)], 0);
}

TEST(BoxPasses, DeeplyNestedRootsBesideFloats) {
    // Each root holds a float of 10 and the next root, which is narrowed beside it. Solving
    // every narrowed subtree again at every level would double per level; the widths must
    // still follow all the way down.
    Canvas cv;
    cv.box = true;
    std::vector<uint32_t> roots{cv.Add(kRoot, 300, 200, 4)};
    cv.bflags[roots[0]] = kOwnContext;
    for (int k = 0; k < 24; ++k) {
        const uint32_t fl = cv.Add(roots.back(), 10, 10);
        cv.bflags[fl] = kLeft;
        const uint32_t r = cv.Add(roots.back(), 0, 0, 4);
        cv.szm[r] = 3;
        cv.bflags[r] = kOwnContext;
        roots.push_back(r);
    }
    cv.Add(roots.back(), 5, 5);
    const auto rects = cv.Solve(400, 300);
    for (size_t k = 0; k < roots.size(); ++k) {
        EXPECT_FLOAT_EQ(rects[roots[k]].x, 10.0f * k) << k;
        EXPECT_FLOAT_EQ(rects[roots[k]].w, 300.0f - 10.0f * k) << k;
    }
}

TEST(BoxPasses, ColumnFlexContentHeight) {
    // Outer hypothetical heights 30 and 4 + 20, one gap of 5, padding 1 and 2: 62.
    Canvas cv;
    cv.box = true;
    const uint32_t f = cv.Add(kRoot, 100, 0, 5);
    cv.fdir[f] = 2;
    cv.szm[f] = 2;
    cv.fgapy[f] = 5;
    cv.len[UiLayoutLen::kPdt][f] = BoxPassesPx(1);
    cv.len[UiLayoutLen::kPdb][f] = BoxPassesPx(2);
    const uint32_t a = cv.Add(f, 10, 30);
    const uint32_t b = cv.Add(f, 10, 20);
    cv.len[UiLayoutLen::kMgt][b] = BoxPassesPx(4);
    const auto r = cv.Solve(400, 300);
    EXPECT_FLOAT_EQ(r[f].h, 62);
    EXPECT_FLOAT_EQ(r[a].y, 1);
    EXPECT_FLOAT_EQ(r[b].y, 40);  // 1 + 30 + 5 + 4
}
