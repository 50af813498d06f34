#pragma once
// Inputs and results of scroll resolution (UiLayoutCache::ResolveScroll). The result
// arrays belong to the caller, keep their storage between frames and are rewritten by
// every call.
#include <cstdint>
#include <vector>

#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui {

// Per input index; a null pointer reads as 0, except that missing insets read as auto.
struct UiScrollInputs {
    const uint8_t* scroll_flags = nullptr;  // ui_scroll: bit 0 x, bit 1 y
    const float* scroll_x = nullptr;        // requested offsets
    const float* scroll_y = nullptr;
    const uint32_t* ui_fpad = nullptr;
    uint8_t box_present = 0;
    const uint16_t* ui_bflags = nullptr;
    const uint32_t* ui_bunits = nullptr;
    const int32_t* ui_mgl = nullptr;
    const int32_t* ui_mgt = nullptr;
    const int32_t* ui_mgr = nullptr;
    const int32_t* ui_mgb = nullptr;
    const int32_t* ui_inl = nullptr;
    const int32_t* ui_int = nullptr;
    const int32_t* ui_inr = nullptr;
    const int32_t* ui_inb = nullptr;
    const uint16_t* ui_bdl = nullptr;
    const uint16_t* ui_bdt = nullptr;
    const uint16_t* ui_bdr = nullptr;
    const uint16_t* ui_bdb = nullptr;
    const float* box_edges = nullptr;  // per slot, 4 floats; null when the solve had none
};

struct UiScrollCanvas {
    float width = 0.0f, height = 0.0f;
    uint8_t scroll_flags = 0;
    float scroll_x = 0.0f, scroll_y = 0.0f;
};

struct UiLayoutClip {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};

struct UiScrollResult {
    static constexpr uint32_t kCanvasOwner = 0xFFFFFFFFu;
    static constexpr uint32_t kNoOwner = 0xFFFFFFFEu;  // fixed elements

    std::vector<uint32_t> owner;
    std::vector<float> extent_right, extent_bottom;  // -3.0e38 when a container owns none
    std::vector<float> content_width, content_height, scroll_x, scroll_y;  // clamped
    std::vector<float> offset_x, offset_y;  // total shift applied to the element
    std::vector<UiLayoutClip> clip;
    std::vector<UiLayoutRect> view;
    float canvas_extent_w = 0.0f, canvas_extent_h = 0.0f;
    float canvas_scroll_x = 0.0f, canvas_scroll_y = 0.0f;
    uint32_t count = 0;
};

namespace UiLayout {
struct StickyInsets {
    bool active[4] = {};  // left, top, right, bottom
    float value[4] = {};
};
StickyInsets ResolveStickyInsets(const UiScrollInputs& in, uint32_t input, const UiLayoutRect& scrollport);
// A margin side against a reference width: keywords count 0, percentages truncate to 1/64 px.
float ResolveMarginSide(int32_t value, bool percent, float reference);
}  // namespace UiLayout

}  // namespace Oskeldar::Quorvane::Ui
