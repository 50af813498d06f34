#pragma once
// Scroll input around the layout: how far a key command scrolls a container, which
// container a wheel or drag event scrolls, and where a scroll bar's thumb is drawn; and
// whether UI text is placed at subpixel positions. Pure functions over the scroll
// system's container records, callable from any thread.
#include <cstdint>

#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui {

// One scroll container as the scroll system keeps it.
struct UiScrollContainerRecord {
    uint8_t flags = 0;  // bit 0 scrolls horizontally, bit 1 vertically
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    float clip_left = 0.0f, clip_top = 0.0f, clip_right = 0.0f, clip_bottom = 0.0f;
    float content_width = 0.0f, content_height = 0.0f;
    float scroll_x = 0.0f, scroll_y = 0.0f;
    uint16_t depth = 0;
};

struct UiScrollDelta {
    float dx = 0.0f, dy = 0.0f;
};

struct UiScrollbarThumb {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f, track = 0.0f, travel = 0.0f;
    uint8_t valid = 0;
};

// Key commands: 1 line up, 2 line down, 3 line left, 4 line right, 5 page back, 6 page
// forward, 7 to the start, 8 to the end.
UiScrollDelta ScrollDeltaForKey(const UiScrollContainerRecord& container, uint8_t command);
// The deepest container under (x, y) with room left in the event's direction; -1 for none.
int32_t PickScrollTarget(const UiScrollContainerRecord* containers, uint32_t count, float x, float y, float dx,
                         float dy);
// axis 2: the vertical bar along the right edge; any other value the horizontal one. None
// (valid 0) when the content passes the box by under half a unit.
UiScrollbarThumb ScrollbarThumbRect(const UiLayoutRect& rect, float contentLength, float offset, uint8_t axis);

}  // namespace Oskeldar::Quorvane::Ui
