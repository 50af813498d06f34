// Block flow: content heights with margin collapsing, the float layout of a formatting
// context (floats, clearance, boxes moved or narrowed beside floats, text measured around
// them) and the placement of a flow container's children.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr float kNoFloor = -3.0e38f;
constexpr uint32_t kMaxExclusions = 8;
constexpr uint32_t kMaxResolveNesting = 1;

}  // namespace

bool UiLayoutSolver::ContinuesContext(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint32_t p = c.parent_slot[s];
    return Mode(i) == 4 && p != kNone && Mode(c.slot_input[p]) == 4 && !(in.ui_bflags[i] & 8u) &&
           !IsOutOfFlow(i) && FloatSide(s) == 0 && !IsMultiColumnFlow(s);
}

bool UiLayoutSolver::CollapsesThrough(uint32_t s, float h) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t m = Mode(i);
    if (!(h <= 0.0f && (m == 0 || m == 4) && !(in.ui_bflags[i] & 8u))) return false;
    // Floats are out of the flow: a block holding only floats is empty for its margins.
    for (uint32_t k = c.first_child[s]; k < c.inflow_end[s]; ++k)
        if (!c.float_context || FloatSide(k) == 0) return false;
    return true;
}

float UiLayoutSolver::FlowContentHeight(uint32_t P) const {
    const UiLayoutCache& c = *cache;
    if (c.float_context && (c.float_flags[P] & 1u)) return c.measured_height[P];
    const float W = ContentRect(P).w;
    const float ref = DefiniteContentHeight(P);
    MarginState st;
    for (uint32_t k = c.first_child[P]; k < c.inflow_end[P]; ++k) {
        const uint32_t i = c.slot_input[k];
        const float t = ResolveLengthOrZero(i, UiLayoutLen::kMgt, W);
        const float b = ResolveLengthOrZero(i, UiLayoutLen::kMgb, W);
        const float h = BorderBoxHeight(k, ref);
        st.Pass(st.Top(t), t, b, h, CollapsesThrough(k, h));
    }
    const UiLayoutEdges e = EdgesOf(P);
    return e.top + e.bottom + std::max(st.cursor + st.pos + st.neg, 0.0f);
}

void UiLayoutSolver::PlaceFlow(uint32_t P) {
    UiLayoutCache& c = *cache;
    const UiLayoutRect C = ContentRect(P);
    const float cw = C.w;
    const float avail = height_pass_active ? DefiniteContentHeight(P) : (c.height_definite[P] ? C.h : -1.0f);
    MarginState st;
    st.cursor = C.y;
    for (uint32_t s = c.first_child[P]; s < c.inflow_end[P]; ++s) {
        const uint32_t i = c.slot_input[s];
        const UiLayoutMargins hm = HorizontalMarginPair(s, cw);
        const bool isFloat = c.float_context && FloatSide(s) != 0;
        const uint8_t flags = c.float_context ? c.float_flags[s] : 0;
        float m = isFloat ? FloatWidth(s, cw, hm) : BlockWidth(s, cw, hm);
        if (flags & 16u) m = c.float_width[s];
        const float h = BorderBoxHeight(s, avail);
        float x, y;
        if (flags & 2u) {
            x = C.x + c.float_x[s];
            y = C.y + c.float_y[s];
        } else {
            if (flags & 8u) {
                x = C.x + c.float_x[s];
            } else {
                const float free = cw - m - (hm.start_auto ? 0.0f : hm.start) - (hm.end_auto ? 0.0f : hm.end);
                if (hm.start_auto && hm.end_auto) x = C.x + (free > 0.0f ? free / 2.0f : 0.0f);
                else if (hm.start_auto) x = C.x + std::max(free, 0.0f);
                else x = C.x + hm.start;
            }
            const float B = (flags & 4u) ? C.y + c.float_y[s] : kNoFloor;
            bool through = CollapsesThrough(s, h);
            const float t = ResolveLengthOrZero(i, UiLayoutLen::kMgt, cw);
            const float b = ResolveLengthOrZero(i, UiLayoutLen::kMgb, cw);
            const float E = st.Top(t);
            y = std::max(E, B);
            if (B > E && through) {
                // A cleared block whose margins adjoin: its border sits at the floor, and its
                // margins still collapse with the next sibling's, from its top margin's edge.
                st.cursor = y - t;
                st.pos = std::max(b, std::max(t, 0.0f));
                st.neg = std::min(b, std::min(t, 0.0f));
            } else {
                st.Pass(y, t, b, h, through);
            }
        }
        c.static_x[s] = x;
        c.static_y[s] = y;
        UiLayoutRect r{x + ((in.ui_units[i] & 1u) ? in.pos_0[i] * cw : in.pos_0[i]),
                       y + ((in.ui_units[i] & 2u) ? in.pos_1[i] * C.h : in.pos_1[i]), m, h};
        RelativeOffset(i, C, r);
        if (c.full_path) ApplyTranslate(s, r);
        c.rects[s] = r;
        uint8_t definite = 1;
        if ((in.ui_szm[i] & 2u) || ((in.ui_units[i] & 8u) && avail < 0.0f)) {
            definite = c.full_path && in.ui_aspect[i] > 0.0f && (in.ui_szm[i] & 2u) &&
                       (!(in.ui_bflags[i] & 4u) || c.measured_height[s] <= HeightFromAspect(s, m));
        }
        c.height_definite[s] = definite;
    }
}

// --- floats ------------------------------------------------------------------------

void UiLayoutSolver::LayOutFloatRoot(uint32_t R) {
    UiLayoutCache& c = *cache;
    FloatContext ctx;
    ctx.start = static_cast<uint32_t>(c.floats.size());
    ctx.width = ContentRect(R).w;
    ctx.definite_height = DefiniteContentHeight(R);
    float h = LayOutFloatContext(R, ctx);
    for (size_t k = ctx.start; k < c.floats.size(); ++k) h = std::max(h, c.floats[k].y1);
    c.floats.resize(ctx.start);
    const UiLayoutEdges e = EdgesOf(R);
    c.measured_height[R] = e.top + e.bottom + std::max(h, 0.0f);
}

UiLayoutSolver::Band UiLayoutSolver::FloatBand(uint32_t start, float left, float right, float top,
                                               float bottom) const {
    const float limit = bottom > top ? bottom : top + 1.0f / 64.0f;
    Band band{left, right, std::numeric_limits<float>::infinity(), false};
    const auto& fl = cache->floats;
    for (size_t k = start; k < fl.size(); ++k) {
        const auto& f = fl[k];
        if (!(f.y0 < limit && f.y1 > top)) continue;
        if (!f.right && f.x1 > band.left) {
            band.left = f.x1;
        } else if (f.right && f.x0 < band.right) {
            band.right = f.x0;
        } else {
            continue;
        }
        band.lowest = std::min(band.lowest, f.y1);
        band.found = true;
    }
    return band;
}

float UiLayoutSolver::FloatsBottom(uint32_t start, uint8_t clear) const {
    float bottom = kNoFloor;
    const auto& fl = cache->floats;
    for (size_t k = start; k < fl.size(); ++k)
        if ((fl[k].right ? clear & 2u : clear & 1u) != 0) bottom = std::max(bottom, fl[k].y1);
    return bottom;
}

void UiLayoutSolver::PlaceFloat(uint32_t s, const FloatContext& ctx, const MarginState& st) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const float W = ctx.width;
    const float l = ResolveLengthOrZero(i, UiLayoutLen::kMgl, W);
    const float r = ResolveLengthOrZero(i, UiLayoutLen::kMgr, W);
    const float t = ResolveLengthOrZero(i, UiLayoutLen::kMgt, W);
    const float b = ResolveLengthOrZero(i, UiLayoutLen::kMgb, W);
    const float m = l + r + c.rects[s].w;
    const float o = t + b + BorderBoxHeight(s, ctx.definite_height);
    float top = st.cursor + st.pos + st.neg + ctx.origin_y;
    if (c.floats.size() > ctx.start) top = std::max(top, c.floats.back().y0);
    top = std::max(top, FloatsBottom(ctx.start, ClearCode(i)));
    Band band = FloatBand(ctx.start, ctx.origin_x, ctx.origin_x + W, top, top + o);
    // Each step moves down to the next float bottom; one that does not (a float without
    // a finite bottom) leaves the float where it is.
    while (band.found && m > band.right - band.left && std::isfinite(band.lowest) && band.lowest > top) {
        top = band.lowest;
        band = FloatBand(ctx.start, ctx.origin_x, ctx.origin_x + W, top, top + o);
    }
    const bool right = FloatSide(s) == 2;
    const float x0 = right ? band.right - m : band.left;
    c.floats.push_back({x0, top, x0 + m, top + o, static_cast<uint8_t>(right ? 1 : 0)});
    c.float_flags[s] |= 2u;
    c.float_x[s] = l + x0 - ctx.origin_x;
    c.float_y[s] = t + top - ctx.origin_y;
}

bool UiLayoutSolver::MeasureAroundFloats(uint32_t s, const FloatContext& ctx, float x, float y) {
    UiLayoutCache& c = *cache;
    if (!hooks || !(hooks->measure_exclusions || hooks->measure_query || hooks->measure)) return false;
    const uint32_t i = c.slot_input[s];
    const float w = c.rects[s].w;
    UiTextExclusion records[kMaxExclusions];
    uint32_t count = 0;
    for (size_t k = ctx.start; k < c.floats.size(); ++k) {
        const auto& f = c.floats[k];
        if (!(f.y1 > y)) continue;
        UiTextExclusion e{f.y0 - y, f.y1 - y, 0.0f, 0.0f};
        if (f.right) e.right_inset = std::max(x + w - f.x0, 0.0f);
        else e.left_inset = std::max(f.x1 - x, 0.0f);
        if (e.left_inset == 0.0f && e.right_inset == 0.0f) continue;
        if (count < kMaxExclusions) {
            records[count++] = e;
        } else {
            // Past the last record, the last one widens to cover the rest.
            UiTextExclusion& last = records[kMaxExclusions - 1];
            last.top = std::min(last.top, e.top);
            last.bottom = std::max(last.bottom, e.bottom);
            last.left_inset = std::max(last.left_inset, e.left_inset);
            last.right_inset = std::max(last.right_inset, e.right_inset);
        }
    }
    UiLayoutSize out;
    bool ok;
    if (hooks->measure_exclusions)
        ok = hooks->measure_exclusions(hooks->user, i, w, PlacedSizeQuery(), records, count, &out);
    else if (hooks->measure_query)
        ok = hooks->measure_query(hooks->user, i, w, PlacedSizeQuery(), &out);
    else
        ok = hooks->measure(hooks->user, i, w, &out);
    if (!ok) return false;
    c.exclusion_start[i] = static_cast<uint32_t>(c.text_exclusions.size());
    c.exclusion_count[i] = count;
    c.text_exclusions.insert(c.text_exclusions.end(), records, records + count);
    StoreMeasuredHeight(s, out.height);
    return true;
}

float UiLayoutSolver::PlaceBesideFloats(uint32_t s, const FloatContext& ctx, float y, const UiLayoutMargins& mg) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const float W = ctx.width;
    const float right = ctx.origin_x + W;
    const UiLayoutEdges e = EdgesOf(s);
    const float edges = e.left + e.right;
    const bool table = Mode(i) == 7;
    const bool content = (in.ui_szm[i] & 1u) != 0;
    const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
    float needed = c.rects[s].w;
    if (content && ((kind == 0 && !table) || kind == 3)) {
        needed = ClampBoxSize(i, kWidth, c.min_content_width[s], edges, W);
        if (table) needed = std::max(needed, c.min_content_width[s]);
    }
    const float h = BorderBoxHeight(s, ctx.definite_height);
    auto bandAt = [&](float at, float& l, float& r) {
        const Band b = FloatBand(ctx.start, ctx.origin_x, right, at, at + h);
        l = mg.start_auto ? b.left : std::max(b.left, ctx.origin_x + mg.start);
        r = mg.end_auto ? b.right : std::min(b.right, right - mg.end);
        return b;
    };
    float left, rightEdge;
    Band band = bandAt(y, left, rightEdge);
    if (!band.found) return y;
    while (needed > rightEdge - left) {
        if (!std::isfinite(band.lowest) || !(band.lowest > y)) return y;  // no float bottom to move to
        y = band.lowest;
        band = bandAt(y, left, rightEdge);
        if (!band.found) return y;
    }
    const float avail = rightEdge - left;
    float width = c.rects[s].w;
    if (content && kind == 0 && !table) {
        width = ClampBoxSize(i, kWidth, avail, edges, W);
    } else if (content && kind == 3) {
        width = ClampBoxSize(i, kWidth, FitContentWidth(s, avail), edges, W);
        if (table) width = std::max(width, c.min_content_width[s]);
    }
    if (width != c.rects[s].w) ResizeAndResolve(s, width);
    c.float_flags[s] |= 8u;
    const float w = c.rects[s].w;
    float g = 0.0f;
    if (mg.start_auto && mg.end_auto) g = avail - w > 0.0f ? (avail - w) / 2.0f : 0.0f;
    else if (mg.start_auto) g = std::max(avail - w, 0.0f);
    c.float_x[s] = left + g - ctx.origin_x;
    return y;
}

float UiLayoutSolver::LayOutFloatContext(uint32_t P, const FloatContext& ctx) {
    UiLayoutCache& c = *cache;
    const float W = ctx.width;
    MarginState st;
    for (uint32_t s = c.first_child[P]; s < c.inflow_end[P]; ++s) {
        const uint32_t i = c.slot_input[s];
        c.float_flags[s] &= static_cast<uint8_t>(~0x1Eu);
        if (FloatSide(s) != 0) {
            PlaceFloat(s, ctx, st);
            continue;
        }
        const UiLayoutMargins mg = HorizontalMarginPair(s, W);
        const float t = ResolveLengthOrZero(i, UiLayoutLen::kMgt, W);
        const float b = ResolveLengthOrZero(i, UiLayoutLen::kMgb, W);
        const float collapsed = st.cursor + std::max(st.pos, t) + std::min(st.neg, t);
        const float floorAbs = FloatsBottom(ctx.start, ClearCode(i));
        const float floor = floorAbs == kNoFloor ? kNoFloor : floorAbs - ctx.origin_y;
        float top = std::max(floor, collapsed);
        const float w = c.rects[s].w;
        const float free = W - w - (mg.start_auto ? 0.0f : mg.start) - (mg.end_auto ? 0.0f : mg.end);
        float lm;
        if (mg.start_auto && mg.end_auto) lm = free > 0.0f ? free / 2.0f : 0.0f;
        else if (mg.start_auto) lm = std::max(free, 0.0f);
        else lm = mg.start;
        const float x = ctx.origin_x + lm;
        if (ContinuesContext(s)) {
            const UiLayoutEdges e = EdgesOf(s);
            FloatContext inner{ctx.start, x + e.left, top + ctx.origin_y + e.top, std::max(w - e.left - e.right, 0.0f),
                               DefiniteContentHeight(s)};
            const float L = LayOutFloatContext(s, inner);
            StoreMeasuredHeight(s, e.top + e.bottom + std::max(L, 0.0f));
        } else if (!MeasureAroundFloats(s, ctx, x, top + ctx.origin_y)) {
            const uint8_t m = Mode(i);
            if (m == 4 || m == 5 || m == 6 || m == 7) {
                const float at = top + ctx.origin_y;
                const float moved = PlaceBesideFloats(s, ctx, at, mg);
                if (moved != at) top = moved - ctx.origin_y;
            }
        }
        const float h = BorderBoxHeight(s, ctx.definite_height);
        const bool through = CollapsesThrough(s, h);
        const float cleared = top > collapsed ? top : kNoFloor;
        if (through && cleared > collapsed) {
            st.cursor = cleared - t;
            st.pos = std::max(t, 0.0f);
            st.neg = std::min(t, 0.0f);
        } else if (!through) {
            st.cursor = std::max(cleared, collapsed) + h;
            st.pos = st.neg = 0.0f;
        } else {
            st.pos = std::max(st.pos, t);
            st.neg = std::min(st.neg, t);
        }
        st.pos = std::max(b, st.pos);
        st.neg = std::min(b, st.neg);
        if (top > collapsed) {
            c.float_flags[s] |= 4u;
            c.float_y[s] = top;
        }
    }
    return st.cursor + st.pos + st.neg;
}

void UiLayoutSolver::ResizeAndResolve(uint32_t s, float width) {
    UiLayoutCache& c = *cache;
    c.float_flags[s] |= 16u;
    c.float_width[s] = width;
    c.rects[s].w = width;
    // A subtree solved again inside a subtree solved again would run every narrowed root
    // below it once per level above it, a power of the depth. Inside a re-solve only the
    // box's own context is laid out again (its children's widths follow); the rest of its
    // subtree keeps the heights measured at its first width.
    if (c.nesting < kMaxResolveNesting) {
        if (c.range_stack.size() <= c.nesting) c.range_stack.resize(c.nesting + 1);
        std::swap(c.ranges, c.range_stack[c.nesting]);
        ++c.nesting;
        SubtreeSolve(s);
        --c.nesting;
        std::swap(c.ranges, c.range_stack[c.nesting]);
    }
    height_pass_active = 1;
    HeightStep(s);
}

void UiLayoutSolver::SubtreeSolve(uint32_t s) {
    UiLayoutCache& c = *cache;
    SubtreeRanges(s);
    const auto d = static_cast<uint32_t>(c.slot_depth[s]);
    if (NeedsMeasure()) {
        IntrinsicWidthPass();
        WalkLevels(d, s, s + 1, &UiLayoutSolver::WidthLevel);
        ContentHeightPass();
    }
    PlaceSubtreeLevels(d, s, s + 1);
}

void UiLayoutSolver::PlaceSubtreeLevels(uint32_t d, uint32_t first, uint32_t end) {
    WalkLevels(d, first, end, &UiLayoutSolver::PlaceLevel);
}

}  // namespace Oskeldar::Quorvane::Ui
