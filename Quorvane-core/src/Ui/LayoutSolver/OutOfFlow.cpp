// Absolute and fixed boxes: each axis solved alone from its two insets, two margins and
// size inside the containing block, with the static position taken from the parent's own
// layout (content start, below the preceding in-flow sibling, or the sole-item alignment
// of a flex or tracks parent). The width pass stores the width; placement the rectangle.
#include <algorithm>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


}  // namespace

// An override recorded for the slot wins over the regular lookup. The width step and placement
// both ask here, so they pick their reference rectangle by the same rule.
UiLayoutRect UiLayoutSolver::OutOfFlowContainingBlock(uint32_t s) const {
    return cache->cb_override_set[s] ? cache->cb_override[s] : ContainingBlock(s);
}

// Serves the static position, which follows the parent even when the containing block is a more
// distant ancestor.
UiLayoutRect UiLayoutSolver::ParentContent(uint32_t s) const {
    const uint32_t p = cache->parent_slot[s];
    return p == kNone ? canvas_rect : ContentRect(p);
}

// Settles the size first, then the position from it, in the same coordinates as cb. staticPosition
// counts only when both insets are keywords; it never influences the size.
UiLayoutSolver::InsetAxis UiLayoutSolver::SolveInsetAxis(uint32_t s, bool horizontal, const UiLayoutRect& cb,
                                                          float staticPosition) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint32_t kStart = horizontal ? UiLayoutLen::kInl : UiLayoutLen::kInt;
    const uint32_t kEnd = horizontal ? UiLayoutLen::kInr : UiLayoutLen::kInb;
    const float m = horizontal ? cb.w : cb.h;
    const float origin = horizontal ? cb.x : cb.y;
    const UiLayoutEdges e = EdgesOf(s);
    const float D = horizontal ? e.left + e.right : e.top + e.bottom;
    const bool startAuto = UiLayout::IsKeyword(in.box[kStart][i]);
    const bool endAuto = UiLayout::IsKeyword(in.box[kEnd][i]);
    const float J = ResolveLengthOrZero(i, kStart, m);
    const float H = ResolveLengthOrZero(i, kEnd, m);
    // Margins take the width as their percent basis on both axes.
    const UiLayoutMargins mg = horizontal ? MarginPair(s, UiLayoutLen::kMgl, UiLayoutLen::kMgr, cb.w, false)
                                          : MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, cb.w, false);
    // Auto margins count as zero while the size is found; they take their share of the leftover
    // space only in the last branch below.
    const float G = mg.start_auto ? 0.0f : mg.start;
    const float I = mg.end_auto ? 0.0f : mg.end;
    const int axis = horizontal ? kWidth : kHeight;
    float d;
    if (!SpecifiedSize(i, axis, m, D, d)) {
        // With a block 400 high, insets 10 and 20 and no margins, K is 370, which an auto height
        // with both insets set takes whole. Large insets can make K negative.
        const float K = m - J - H - I - G;
        if (horizontal && (startAuto || endAuto)) {
            // Kinds 1 and 2 ignore the available space. The others fit K between the content
            // widths: with min 80 and max 300, K = 200 gives 200, K = 50 gives 80 and K = 500
            // gives 300.
            const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
            d = kind == 1 || kind == 2 ? c.max_content_width[s]
                                       : std::min(std::max(c.min_content_width[s], K), c.max_content_width[s]);
        } else if (horizontal) {
            d = ShrinkToFitWidth(s, K);
        } else if (startAuto || endAuto) {
            // Needs measured_height of this slot to be filled already; the edges are the floor for
            // a box with less content.
            d = std::max(D, c.measured_height[s]);
        } else {
            d = K;
        }
    }
    InsetAxis r;
    // The position below uses the clamped size, so a box held by its end inset keeps its end edge
    // in place when a limit changes its size.
    r.size = ClampBoxSize(i, axis, d, D, m);
    const float L = r.size;
    if (startAuto && endAuto) {
        r.position = staticPosition + G;
        r.follow = G;
    } else if (startAuto) {
        r.position = origin + m - H - I - L;
    } else if (endAuto) {
        r.position = origin + J + G;
    } else {
        // Space left before any margin. For m = 400, insets 10 and 20 and size 300 it is 70: two
        // auto margins put the box at 45, an auto start margin with an end margin of 5 at 75.
        const float R = m - J - H - L;
        if (!mg.start_auto) {
            r.position = origin + J + G;  // over-constrained: the end inset gives way
        } else if (!mg.end_auto) {
            r.position = origin + J + (R - I);
        } else {
            // A box too wide for its insets starts at the start inset, while one too tall is still
            // centred and overflows both ways.
            r.position = horizontal && R <= 0.0f ? origin + J : origin + J + R / 2.0f;
        }
    }
    return r;
}

// Reads the anchor sibling's finished rectangle, so the parent's in-flow children must be placed
// first; PlaceLevel runs the out-of-flow step last for this.
float UiLayoutSolver::StaticTop(uint32_t s, const UiLayoutRect& P) const {
    const UiLayoutCache& c = *cache;
    const uint32_t p = c.parent_slot[s];
    uint32_t a = c.static_anchor[s];
    if (p == kNone || a == kNone || Mode(c.slot_input[p]) != 4) return P.y;
    if (c.float_context) {
        // Siblings have consecutive slots, so stepping back by one reaches the previous sibling.
        // If only floats precede, the content top is used.
        while (FloatSide(a) != 0) {
            if (a == c.first_child[p]) return P.y;
            --a;
        }
    }
    return c.static_y[a] + c.rects[a].h + ResolveLengthOrZero(c.slot_input[a], UiLayoutLen::kMgb, P.w);
}

// Treats the box as the only item of the flex container; ow and oh include its margins, and dx and
// dy lead to its margin box.
void UiLayoutSolver::FlexStaticOffset(uint32_t s, uint32_t parent, const UiLayoutRect& area, float ow, float oh,
                                      float& dx, float& dy) const {
    UiFlexFrame f;
    MakeFlexFrame(f, parent, area);
    const float outerMain = f.horizontal ? ow : oh, outerCross = f.horizontal ? oh : ow;
    // Normal, stretch and baseline give no offset, which is flex-start once mirrored.
    uint8_t j = f.justify;
    // Values 1 and 2 are swapped under reverse so that the mirroring below cancels out. With main
    // size 300 and an outer size of 100, value 1 becomes 2, gives 200 and mirrors back to 0; value
    // 9 becomes 1 and mirrors to 200.
    if (j == 1) j = f.reverse ? 2 : 1;
    else if (j == 2) j = f.reverse ? 1 : 2;
    else if (j == 9) j = 1;
    else if (j == 10) j = 2;
    const float freeMain = f.main_size - outerMain;
    float main = j == 2 ? freeMain : (j == 3 || j == 6 || j == 7) ? freeMain / 2.0f : 0.0f;
    if (f.reverse) main = f.main_size - main - outerMain;
    // An own value of 0, or one out of range, falls back to the container's.
    uint8_t a = UiLayout::ReadAlign(in.ui_aself[cache->slot_input[s]]);
    if (a == 0) a = UiLayout::ReadAlign(f.align_items_raw);
    if (a == 1) a = f.wrap_reverse ? 2 : 1;
    else if (a == 2) a = f.wrap_reverse ? 1 : 2;
    else if (a == 9 || a == 4 || a == 8) a = 1;
    else if (a == 10) a = 2;
    const float freeCross = f.cross_size - outerCross;
    float cross = a == 2 ? freeCross : a == 3 ? freeCross / 2.0f : 0.0f;
    if (f.wrap_reverse) cross = f.cross_size - cross - outerCross;
    dx = f.horizontal ? main : cross;
    dy = f.horizontal ? cross : main;
}

void UiLayoutSolver::TracksStaticOffset(uint32_t s, uint32_t parent, const UiLayoutRect& area, float ow, float oh,
                                        float& dx, float& dy) const {
    const uint32_t i = cache->slot_input[s], pi = cache->slot_input[parent];
    // The free space may be negative, in which case value 3 overflows evenly on both sides and
    // values 2 and 10 overflow at the start.
    auto offset = [](uint8_t self, uint8_t container, float free) {
        uint8_t a = UiLayout::ReadAlign(self);
        if (a == 0) a = UiLayout::ReadAlign(container);
        if (a == 2 || a == 10) return free;
        return a == 3 ? free / 2.0f : 0.0f;
    };
    dx = offset(in.ui_jself[i], ct.ui_fji[pi], area.w - ow);
    dy = offset(in.ui_aself[i], ct.ui_fai[pi], area.h - oh);
}

// Runs after both axes are solved because the offsets need the final size. It replaces the
// position only on axes where both insets are keywords.
void UiLayoutSolver::AlignStaticPosition(uint32_t s, uint32_t parent, const UiLayoutRect& cb, const UiLayoutRect& P,
                                         UiLayoutRect& r) const {
    const uint32_t i = cache->slot_input[s];
    const uint8_t mode = Mode(cache->slot_input[parent]);
    if (mode != 5 && mode != 6) return;
    const bool xAuto = UiLayout::IsKeyword(in.box[UiLayoutLen::kInl][i]) && UiLayout::IsKeyword(in.box[UiLayoutLen::kInr][i]);
    const bool yAuto = UiLayout::IsKeyword(in.box[UiLayoutLen::kInt][i]) && UiLayout::IsKeyword(in.box[UiLayoutLen::kInb][i]);
    if (!xAuto && !yAuto) return;
    const UiLayoutRect area = cache->cb_override_set[s] ? cb : P;
    const float ml = ResolveLengthOrZero(i, UiLayoutLen::kMgl, cb.w), mr = ResolveLengthOrZero(i, UiLayoutLen::kMgr, cb.w);
    const float mt = ResolveLengthOrZero(i, UiLayoutLen::kMgt, cb.w), mb = ResolveLengthOrZero(i, UiLayoutLen::kMgb, cb.w);
    float dx = 0.0f, dy = 0.0f;
    if (mode == 5) FlexStaticOffset(s, parent, area, r.w + ml + mr, r.h + mt + mb, dx, dy);
    else TracksStaticOffset(s, parent, area, r.w + ml + mr, r.h + mt + mb, dx, dy);
    // Built afresh from the area, not added to r.x, which already contains the start margin.
    if (xAuto) r.x = ml + area.x + dx;
    if (yAuto) r.y = mt + area.y + dy;
}

void UiLayoutSolver::OutOfFlowWidthStep(uint32_t s) {
    const UiLayoutRect cb = OutOfFlowContainingBlock(s);
    // The parent's x need not be final here, since only the size is kept.
    cache->rects[s].w = SolveInsetAxis(s, true, cb, ParentContent(s).x).size;
}

void UiLayoutSolver::PlaceOutOfFlow(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutRect cb = OutOfFlowContainingBlock(s);
    const UiLayoutRect P = ParentContent(s);
    const InsetAxis h = SolveInsetAxis(s, true, cb, P.x);
    const InsetAxis v = SolveInsetAxis(s, false, cb, StaticTop(s, P));
    UiLayoutRect r{h.position, v.position, h.size, v.size};
    const uint32_t p = c.parent_slot[s];
    if (p != kNone) AlignStaticPosition(s, p, cb, P, r);
    // Recorded after alignment but before the element's own offset and translation.
    c.static_x[s] = r.x;
    c.static_y[s] = r.y;
    c.static_follow_x[s] = h.follow;
    c.static_follow_y[s] = v.follow;
    r.x += (in.ui_units[i] & 1u) ? in.pos_0[i] * cb.w : in.pos_0[i];
    r.y += (in.ui_units[i] & 2u) ? in.pos_1[i] * cb.h : in.pos_1[i];
    ApplyTranslate(s, r);
    c.rects[s] = r;
    uint8_t definite = 1;
    // With both vertical insets set the height is definite even for a content-sized box, as it
    // comes from the containing block.
    if (UiLayout::IsKeyword(in.box[UiLayoutLen::kInt][i]) || UiLayout::IsKeyword(in.box[UiLayoutLen::kInb][i]))
        definite = ((in.ui_szm[i] & 2u) || ((in.ui_units[i] & 8u) && cb.h < 0.0f)) ? 0 : 1;
    c.height_definite[s] = definite;
}

}  // namespace Oskeldar::Quorvane::Ui
