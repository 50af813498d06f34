#include "Ui/LayoutSolver/ScrollInput.h"

#include <algorithm>
#include <cstdlib>

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr float kLine = 40.0f;
constexpr float kPage = 0.875f;
constexpr float kMinRoom = 0.1f;
constexpr float kBarInset = 2.0f, kBarThickness = 6.0f, kMinThumb = 24.0f;
// Content that passes its box by less than this (the rounding of a scaled layout) has
// nothing to scroll to and shows no bar.
constexpr float kMinOverflow = 0.5f;

bool Contains(const UiScrollContainerRecord& c, float x, float y) {
    return x >= c.x && x <= c.x + c.w && y >= c.y && y <= c.y + c.h && x >= c.clip_left && x <= c.clip_right &&
           y >= c.clip_top && y <= c.clip_bottom;
}

// Room left in the direction of d along one axis: to the end for d > 0, to the start below.
float Room(float d, float content, float view, float scroll) {
    return d > 0.0f ? std::max(content - view, 0.0f) - scroll : scroll;
}

}  // namespace

UiScrollDelta ScrollDeltaForKey(const UiScrollContainerRecord& c, uint8_t command) {
    const bool v = (c.flags & 2u) != 0;
    switch (command) {
        case 1: return {0.0f, -kLine};
        case 2: return {0.0f, kLine};
        case 3: return {-kLine, 0.0f};
        case 4: return {kLine, 0.0f};
        case 5: return v ? UiScrollDelta{0.0f, -kPage * c.h} : UiScrollDelta{-kPage * c.w, 0.0f};
        case 6: return v ? UiScrollDelta{0.0f, kPage * c.h} : UiScrollDelta{kPage * c.w, 0.0f};
        case 7: return v ? UiScrollDelta{0.0f, -c.scroll_y} : UiScrollDelta{-c.scroll_x, 0.0f};
        case 8:
            return v ? UiScrollDelta{0.0f, std::max(c.content_height - c.h, 0.0f) - c.scroll_y}
                     : UiScrollDelta{std::max(c.content_width - c.w, 0.0f) - c.scroll_x, 0.0f};
        default: return {};
    }
}

int32_t PickScrollTarget(const UiScrollContainerRecord* containers, uint32_t count, float x, float y, float dx,
                         float dy) {
    int32_t best = -1;
    for (uint32_t k = 0; containers && k < count; ++k) {
        const UiScrollContainerRecord& c = containers[k];
        if (!Contains(c, x, y)) continue;
        // A container at its end across may still move down, and the other way round.
        const bool across = dx != 0.0f && (c.flags & 1u) && Room(dx, c.content_width, c.w, c.scroll_x) >= kMinRoom;
        const bool down = dy != 0.0f && (c.flags & 2u) && Room(dy, c.content_height, c.h, c.scroll_y) >= kMinRoom;
        if (!across && !down) continue;
        if (best < 0 || c.depth >= containers[best].depth) best = static_cast<int32_t>(k);
    }
    return best;
}

UiScrollbarThumb ScrollbarThumbRect(const UiLayoutRect& rect, float c, float o, uint8_t axis) {
    const bool vertical = axis == 2;
    const float s = vertical ? rect.h : rect.w;
    UiScrollbarThumb t;
    if (!(s > 0.0f) || !(c - s >= kMinOverflow)) return t;
    const float track = s - 2.0f * kBarInset;
    if (!(track > 0.0f)) return t;
    const float thumb = std::min(track, std::max(kMinThumb, s / c * track));
    const float travel = track - thumb;
    const float range = std::max(c - s, 0.0f);
    const float position = range > 0.0f ? std::clamp(o, 0.0f, range) / range * travel : 0.0f;
    if (vertical) {
        t.x = rect.x + rect.w - kBarInset - kBarThickness;
        t.y = rect.y + kBarInset + position;
        t.w = kBarThickness;
        t.h = thumb;
    } else {
        t.x = rect.x + kBarInset + position;
        t.y = rect.y + rect.h - kBarInset - kBarThickness;
        t.w = thumb;
        t.h = kBarThickness;
    }
    t.track = track;
    t.travel = travel;
    t.valid = 1;
    return t;
}

}  // namespace Oskeldar::Quorvane::Ui
