#include <gtest/gtest.h>

#include <vector>

#include "Ui/LayoutSolver/Scroll.h"
#include "Ui/LayoutSolver/TestCanvas.h"

using namespace Oskeldar::Quorvane::Ui;
using LayoutTest::Canvas;
using LayoutTest::kRoot;

namespace {

constexpr uint16_t kFixed = 3 << 8;
constexpr uint16_t kSticky = 4 << 8;

// The structure comes from a solve; the rectangles are given by hand so that each case
// states the geometry it scrolls.
struct ScrollCase {
    Canvas cv;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects;
    std::vector<uint8_t> flags;
    std::vector<float> sx, sy;
    std::vector<int32_t> none;

    uint32_t Add(uint32_t parent, UiLayoutRect r, uint8_t scroll = 0) {
        const uint32_t i = cv.Add(parent);
        rects.push_back(r);
        flags.push_back(scroll);
        sx.push_back(0);
        sy.push_back(0);
        return i;
    }
    UiScrollResult Run(UiScrollCanvas canvas = {400, 300, 0, 0, 0}) {
        cv.Solve(canvas.width, canvas.height, cache);
        UiScrollInputs in;
        in.scroll_flags = flags.data();
        in.scroll_x = sx.data();
        in.scroll_y = sy.data();
        in.ui_fpad = cv.fpad.data();
        if (cv.box) {
            in.box_present = 1;
            in.ui_bflags = cv.bflags.data();
            in.ui_bunits = cv.bunits.data();
            in.ui_mgl = cv.len[UiLayoutLen::kMgl].data();
            in.ui_mgt = cv.len[UiLayoutLen::kMgt].data();
            in.ui_mgr = cv.len[UiLayoutLen::kMgr].data();
            in.ui_mgb = cv.len[UiLayoutLen::kMgb].data();
            in.ui_inl = cv.len[UiLayoutLen::kInl].data();
            in.ui_int = cv.len[UiLayoutLen::kInt].data();
            in.ui_inr = cv.len[UiLayoutLen::kInr].data();
            in.ui_inb = cv.len[UiLayoutLen::kInb].data();
        }
        UiScrollResult out;
        cache.ResolveScroll(cv.parent.data(), rects.data(), in, canvas, out);
        return out;
    }
};

void ExpectClip(const UiLayoutClip& c, float l, float t, float r, float b) {
    EXPECT_FLOAT_EQ(c.left, l);
    EXPECT_FLOAT_EQ(c.top, t);
    EXPECT_FLOAT_EQ(c.right, r);
    EXPECT_FLOAT_EQ(c.bottom, b);
}

}  // namespace

TEST(LayoutScroll, ContentSizeAndClamp) {
    for (const float request : {200.0f, 30.0f, -5.0f}) {
        ScrollCase sc;
        const uint32_t c = sc.Add(kRoot, {0, 0, 100, 100}, 2);
        sc.cv.fpad[c] = 10u << 24;  // bottom padding 10
        sc.Add(c, {0, 0, 80, 150});
        sc.sy[c] = request;
        sc.sx[c] = 50;  // x does not scroll
        const UiScrollResult r = sc.Run();
        EXPECT_FLOAT_EQ(r.content_height[c], 160);
        EXPECT_FLOAT_EQ(r.content_width[c], 100);
        EXPECT_FLOAT_EQ(r.scroll_y[c], request > 60 ? 60 : request < 0 ? 0 : request);
        EXPECT_FLOAT_EQ(r.scroll_x[c], 0);
        EXPECT_FLOAT_EQ(r.view[1].y, -r.scroll_y[c]);
        EXPECT_EQ(r.owner[1], c);
        EXPECT_EQ(r.owner[c], UiScrollResult::kCanvasOwner);
        EXPECT_FLOAT_EQ(r.extent_bottom[c], 150);
        EXPECT_FLOAT_EQ(r.extent_bottom[1], -kLayoutInfinity);
        // A canvas that does not scroll leaves every clip unbounded.
        ExpectClip(r.clip[c], -kLayoutInfinity, -kLayoutInfinity, kLayoutInfinity, kLayoutInfinity);
    }
}

TEST(LayoutScroll, NestedFixedAndCanvas) {
    ScrollCase sc;
    sc.cv.box = true;
    const uint32_t outer = sc.Add(kRoot, {0, 0, 200, 200}, 2);
    sc.Add(outer, {0, 0, 10, 400});
    const uint32_t inner = sc.Add(outer, {10, 50, 100, 100}, 2);
    const uint32_t leaf = sc.Add(inner, {10, 60, 50, 300});
    const uint32_t fixed = sc.Add(inner, {5, 6, 7, 8});
    sc.cv.bflags[fixed] = kFixed;
    const uint32_t far = sc.Add(kRoot, {0, 900, 10, 10});
    sc.sy[outer] = 30;
    sc.sy[inner] = 20;
    UiScrollResult r = sc.Run({400, 300, 2, 0, 1000});
    EXPECT_FLOAT_EQ(r.scroll_y[outer], 30);
    EXPECT_FLOAT_EQ(r.scroll_y[inner], 20);
    // The canvas scrolls by its extent 910 less its height 300; offsets add up.
    EXPECT_FLOAT_EQ(r.canvas_scroll_y, 610);
    EXPECT_FLOAT_EQ(r.canvas_extent_h, 910);
    EXPECT_FLOAT_EQ(r.offset_y[leaf], 20 + 30 + 610);
    // The outer container has scrolled out of the canvas: its clip is empty.
    ExpectClip(r.clip[inner], 0, 0, 200, -410);
    ExpectClip(r.clip[leaf], 10, 0, 110, -490);
    EXPECT_FLOAT_EQ(r.view[leaf].y, 60 - 50 - 610);
    // The fixed element keeps its rectangle, the root clip and no owner.
    EXPECT_EQ(r.owner[fixed], UiScrollResult::kNoOwner);
    EXPECT_FLOAT_EQ(r.view[fixed].x, 5);
    EXPECT_FLOAT_EQ(r.view[fixed].y, 6);
    ExpectClip(r.clip[fixed], 0, 0, 400, 300);
    EXPECT_FLOAT_EQ(r.view[far].y, 900 - 610);
    // Without canvas scrolling no offset reaches the roots.
    r = sc.Run({400, 300, 0, 0, 1000});
    EXPECT_FLOAT_EQ(r.canvas_scroll_y, 0);
    EXPECT_FLOAT_EQ(r.offset_y[leaf], 50);
    ExpectClip(r.clip[outer], -kLayoutInfinity, -kLayoutInfinity, kLayoutInfinity, kLayoutInfinity);
    ExpectClip(r.clip[inner], 0, 0, 200, 200);   // the outer container's view
    ExpectClip(r.clip[leaf], 10, 20, 110, 120);  // intersected with the inner one
}

TEST(LayoutScroll, StickyTop) {
    struct Case {
        float scroll;
        int32_t marginBottom;
        float viewY;
    };
    // Parent 300 tall at the container's top; the sticky box sits 50 down and is 20 tall.
    const Case cases[] = {
        {0, 0, 50},     // not yet at the top
        {100, 0, 0},    // stuck at the scrollport's top
        {290, 0, -10},  // the parent ends at 10: the box's bottom stays at it
        {290, 5 * 64, -15},
        {400, 0, -120},  // the parent has left
    };
    for (const Case& c : cases) {
        ScrollCase sc;
        sc.cv.box = true;
        const uint32_t box = sc.Add(kRoot, {0, 0, 100, 100}, 2);
        const uint32_t parent = sc.Add(box, {0, 0, 100, 300});
        sc.Add(box, {0, 300, 100, 300});
        const uint32_t st = sc.Add(parent, {0, 50, 100, 20});
        sc.cv.bflags[st] = kSticky;
        sc.cv.len[UiLayoutLen::kInt][st] = 0;
        sc.cv.len[UiLayoutLen::kMgb][st] = c.marginBottom;
        sc.sy[box] = c.scroll;
        const UiScrollResult r = sc.Run();
        EXPECT_FLOAT_EQ(r.view[st].y, c.viewY) << c.scroll;
        EXPECT_FLOAT_EQ(r.offset_y[st], 50 - c.viewY) << c.scroll;
        EXPECT_FLOAT_EQ(r.view[st].x, 0);
    }
}

TEST(LayoutScroll, RefusesWithoutInputs) {
    ScrollCase sc;
    sc.Add(kRoot, {0, 0, 10, 10});
    UiScrollResult r;
    sc.cache.ResolveScroll(sc.cv.parent.data(), sc.rects.data(), {}, {50, 60, 0, 0, 0}, r);
    EXPECT_EQ(r.count, 0u);  // unbuilt cache
    EXPECT_FLOAT_EQ(r.canvas_extent_w, 50);
    sc.cv.Solve(50, 60, sc.cache);
    sc.cache.ResolveScroll(nullptr, sc.rects.data(), {}, {50, 60, 0, 0, 0}, r);
    EXPECT_EQ(r.count, 1u);
    EXPECT_FLOAT_EQ(r.canvas_extent_h, 60);
}

TEST(LayoutQueries, TranslateSubtree) {
    Canvas cv;
    const uint32_t root = cv.Add(kRoot, 300, 200, 1);
    cv.fgapx[root] = 4;
    cv.Add(root, 50, 40);
    const uint32_t v = cv.Add(root, 100, 150, 2);
    cv.fmain[v] = 1;
    const uint32_t g = cv.Add(v, 80, 60, 3);
    cv.fcw[g] = 20;
    cv.fch[g] = 10;
    cv.fcols[g] = 2;
    for (int k = 0; k < 3; ++k) cv.Add(g);
    const uint32_t b = cv.Add(v, 30, 30);
    const uint32_t leaf = cv.Add(b, 5, 5);
    cv.anx0[leaf] = cv.anx1[leaf] = 65535;

    UiLayoutCache unbuilt;
    std::vector<uint32_t> changed;
    unbuilt.TranslateSubtree(0, 5, 5, nullptr, &changed);
    EXPECT_TRUE(changed.empty());

    UiLayoutCache cache;
    const auto base = cv.Solve(500, 500, cache);
    std::vector<UiLayoutRect> out = base;
    cache.TranslateSubtree(v, 0, 0, out.data(), &changed);
    EXPECT_TRUE(changed.empty());
    cache.TranslateSubtree(leaf, 2, 1, out.data(), &changed);
    EXPECT_EQ(changed, std::vector<uint32_t>{leaf});
    EXPECT_FLOAT_EQ(out[leaf].x, base[leaf].x + 2);
    EXPECT_FLOAT_EQ(out[b].x, base[b].x);

    // Moving a subtree equals solving with its root's offsets moved.
    cache.TranslateSubtree(leaf, -2, -1, out.data(), nullptr);
    changed.clear();
    cache.TranslateSubtree(v, 7, -3, out.data(), &changed);
    EXPECT_EQ(changed.size(), 7u);
    Canvas moved = cv;
    moved.pos0[v] += 7;
    moved.pos1[v] -= 3;
    const auto want = moved.Solve(500, 500);
    for (uint32_t i = 0; i < cv.Size(); ++i) {
        EXPECT_FLOAT_EQ(out[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(out[i].y, want[i].y) << i;
        EXPECT_FLOAT_EQ(out[i].w, want[i].w) << i;
        EXPECT_FLOAT_EQ(out[i].h, want[i].h) << i;
    }
}

namespace {

// Answers for the inputs it was given, with a baseline of 3 px from the top.
struct TextHook {
    std::vector<uint32_t> text;
    std::vector<uint8_t> asked_last;
    static bool Answer(void* user, uint32_t input, uint8_t last, float, float* out) {
        auto* self = static_cast<TextHook*>(user);
        for (uint32_t t : self->text)
            if (t == input) {
                self->asked_last.push_back(last);
                *out = 3.0f;
                return true;
            }
        return false;
    }
};

}  // namespace

TEST(LayoutQueries, Baselines) {
    // Flex container with an empty panel first: the panel's bottom edge.
    Canvas cv;
    const uint32_t flex = cv.Add(kRoot, 100, 50, 5);
    const uint32_t panel = cv.Add(flex);
    const uint32_t text = cv.Add(flex);
    const uint32_t flow = cv.Add(kRoot, 100, 100, 4);
    const uint32_t t1 = cv.Add(flow);
    const uint32_t t2 = cv.Add(flow);
    UiLayoutCache cache;
    cv.Solve(400, 400, cache);
    auto set = [&](uint32_t i, UiLayoutRect r) { cache.rects[cache.input_slot[i]] = r; };
    set(flex, {0, 100, 100, 50});
    set(panel, {0, 110, 30, 20});
    set(text, {30, 100, 30, 40});
    set(flow, {0, 200, 100, 100});
    set(t1, {0, 200, 100, 20});
    set(t2, {0, 240, 100, 20});
    TextHook hook;
    hook.text = {text, t1, t2};
    const UiLayoutBaselineHook h{&hook, &TextHook::Answer};
    float off = 0;
    ASSERT_TRUE(cache.ElementBaseline(cv.fmode.data(), flex, &h, &off));
    EXPECT_FLOAT_EQ(off, 30);  // panel bottom 130 less the container top 100
    // A flow reports its last line's baseline; its translation is taken off.
    cache.translate_y[cache.input_slot[t2]] = 4;
    ASSERT_TRUE(cache.ElementBaseline(cv.fmode.data(), flow, &h, &off));
    EXPECT_FLOAT_EQ(off, 240 + 3 - 4 - 200);
    EXPECT_EQ(hook.asked_last.back(), 1);
    EXPECT_FALSE(cache.ElementBaseline(nullptr, flow, &h, &off));
    EXPECT_FALSE(cache.ElementBaseline(cv.fmode.data(), 99, &h, &off));
    UiLayoutCache unbuilt;
    EXPECT_FALSE(unbuilt.ElementBaseline(cv.fmode.data(), 0, &h, &off));

    // Nested flows: 64 levels below the element still answer, one more does not.
    for (const uint32_t levels : {64u, 65u}) {
        Canvas chain;
        uint32_t p = kRoot;
        for (uint32_t k = 0; k < levels; ++k) p = chain.Add(p, 10, 10, 4);
        const uint32_t leafText = chain.Add(p, 10, 10);
        UiLayoutCache c;
        chain.Solve(100, 100, c);
        TextHook th;
        th.text = {leafText};
        const UiLayoutBaselineHook hh{&th, &TextHook::Answer};
        EXPECT_EQ(c.ElementBaseline(chain.fmode.data(), 0, &hh, &off), levels == 64) << levels;
    }
}
