// Scroll key deltas, the wheel's target and scroll bar thumbs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "Ui/LayoutSolver/ScrollInput.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// A container at (0, 0) of 100 x 200 over 300 x 1000 of content, clipped to itself.
UiScrollContainerRecord Container(uint8_t flags, float sx, float sy, uint16_t depth = 0) {
    UiScrollContainerRecord c;
    c.flags = flags;
    c.w = 100;
    c.h = 200;
    c.clip_right = 100;
    c.clip_bottom = 200;
    c.content_width = 300;
    c.content_height = 1000;
    c.scroll_x = sx;
    c.scroll_y = sy;
    c.depth = depth;
    return c;
}

}  // namespace

TEST(ScrollInput, DeltaForKey) {
    const UiScrollContainerRecord v = Container(2, 30, 120), h = Container(1, 30, 120);
    struct Case {
        uint8_t command;
        float vx, vy, hx, hy;
    } cases[] = {
        {1, 0, -40, 0, -40}, {2, 0, 40, 0, 40},  {3, -40, 0, -40, 0},  {4, 40, 0, 40, 0},
        {5, 0, -175, -87.5f, 0}, {6, 0, 175, 87.5f, 0}, {7, 0, -120, -30, 0}, {8, 0, 680, 170, 0},
        {0, 0, 0, 0, 0},     {9, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        const UiScrollDelta a = ScrollDeltaForKey(v, k.command), b = ScrollDeltaForKey(h, k.command);
        EXPECT_FLOAT_EQ(a.dx, k.vx) << int(k.command);
        EXPECT_FLOAT_EQ(a.dy, k.vy) << int(k.command);
        EXPECT_FLOAT_EQ(b.dx, k.hx) << int(k.command);
        EXPECT_FLOAT_EQ(b.dy, k.hy) << int(k.command);
    }
    // To the end when already there, and over content shorter than the view.
    const UiScrollDelta atEnd = ScrollDeltaForKey(Container(2, 0, 800), 8);
    EXPECT_FLOAT_EQ(atEnd.dx, 0.0f);
    EXPECT_FLOAT_EQ(atEnd.dy, 0.0f);
    UiScrollContainerRecord shortContent = Container(2, 0, 15);
    shortContent.content_height = 50;
    const UiScrollDelta back = ScrollDeltaForKey(shortContent, 8);
    EXPECT_FLOAT_EQ(back.dy, -15.0f);
}

// A wheel over two nested containers scrolls the inner one until its end, then the outer.
TEST(ScrollInput, PickScrollTarget) {
    UiScrollContainerRecord outer = Container(2, 0, 0, 1);
    outer.w = outer.clip_right = 400;
    outer.h = outer.clip_bottom = 400;
    UiScrollContainerRecord inner = Container(2, 0, 0, 3);
    inner.x = inner.clip_left = 50;
    inner.y = inner.clip_top = 50;
    inner.clip_right = 150;
    inner.clip_bottom = 250;
    std::vector<UiScrollContainerRecord> list = {inner, outer};  // the deeper wins, not the later
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, 30), 0);
    list[0].scroll_y = 800;  // the inner one at its end
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, 30), 1);
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, -30), 0) << "it can still go back";
    list[0].scroll_y = 799.95f;  // 0.05 px of room is none
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, 30), 1);
    list[0].scroll_y = 799.85f;
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, 30), 0);
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 300, 300, 0, 30), 1) << "outside the inner one";
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 150, 250, 0, 30), 0) << "edges included";
    list[0].scroll_y = 800;
    list[1].scroll_y = 600;
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 0, 30), -1);
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 30, 0), -1) << "neither scrolls across";
    list[1].flags = 3;
    list[1].content_width = 800;
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 30, 0), 1);
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, -30, 0), -1) << "at the start across";
    // On equal depth the later container wins.
    list[0] = list[1];
    EXPECT_EQ(PickScrollTarget(list.data(), 2, 100, 100, 30, 0), 1);
    // Inside the rectangle but outside the clip.
    UiScrollContainerRecord clipped = Container(2, 0, 0);
    clipped.clip_bottom = 50;
    EXPECT_EQ(PickScrollTarget(&clipped, 1, 10, 100, 0, 30), -1);
    EXPECT_EQ(PickScrollTarget(nullptr, 0, 10, 100, 0, 30), -1);
}

TEST(ScrollInput, ScrollbarThumb) {
    // 100 px over 1000: 9.6 px raised to 24, 72 of travel, 450 of 900 is 36 down.
    const UiScrollbarThumb v = ScrollbarThumbRect({10, 20, 50, 100}, 1000, 450, 2);
    ASSERT_EQ(v.valid, 1);
    EXPECT_FLOAT_EQ(v.h, 24.0f);
    EXPECT_FLOAT_EQ(v.track, 96.0f);
    EXPECT_FLOAT_EQ(v.travel, 72.0f);
    EXPECT_FLOAT_EQ(v.y, 20 + 2 + 36.0f);
    EXPECT_FLOAT_EQ(v.x, 10 + 50 - 2 - 6.0f);
    EXPECT_FLOAT_EQ(v.w, 6.0f);
    // Horizontal, clamped past the end; a long thumb from the ratio.
    const UiScrollbarThumb h = ScrollbarThumbRect({0, 0, 200, 40}, 400, 5000, 1);
    ASSERT_EQ(h.valid, 1);
    EXPECT_FLOAT_EQ(h.w, 98.0f);  // 200 / 400 x 196
    EXPECT_FLOAT_EQ(h.x, 2 + 98.0f);
    EXPECT_FLOAT_EQ(h.y, 40 - 2 - 6.0f);
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 150, 0, 2).valid, 1);
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 100, 0, 1).valid, 0) << "content no longer than the bar";
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 100, 0, 2).valid, 0);
    // A scaled layout's rounding passes the box by a fraction: nothing to scroll to, no bar.
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 200.4f, 0, 1).valid, 0);
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 100.3f, 0, 2).valid, 0);
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 100}, 200.5f, 0, 1).valid, 1);
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 4}, 100, 0, 2).valid, 0) << "no track";
    EXPECT_EQ(ScrollbarThumbRect({0, 0, 200, 0}, 100, 0, 2).valid, 0);
}

// The scroll helpers keep no state: threads asking at once get the answers one thread gets.
TEST(ScrollInput, SameAnswersFromSeveralThreads) {
    std::vector<UiScrollContainerRecord> list;
    for (uint16_t d = 0; d < 6; ++d) list.push_back(Container(3, 10.0f * d, 100.0f * d, d));
    const int32_t target = PickScrollTarget(list.data(), 6, 50, 50, 0, 30);
    const UiScrollbarThumb thumb = ScrollbarThumbRect({0, 0, 50, 100}, 1000, 450, 2);
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2000; ++k) {
                if (PickScrollTarget(list.data(), 6, 50, 50, 0, 30) != target) ++bad[t];
                const UiScrollbarThumb b = ScrollbarThumbRect({0, 0, 50, 100}, 1000, 450, 2);
                if (b.y != thumb.y || b.h != thumb.h) ++bad[t];
                if (ScrollDeltaForKey(list[2], 8).dy != 600.0f) ++bad[t];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(target, 5);
    for (int b : bad) EXPECT_EQ(b, 0);
}
