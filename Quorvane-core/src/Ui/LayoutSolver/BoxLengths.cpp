// What a UiBox length resolves to, how far the content box sits inside the border box,
// and the min/max clamps under either sizing mode. Pure functions of the node inputs.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

float SnapPercent(int32_t value, float reference) { return UiLayout::PercentOf(value, reference); }

float FloorAspect(double x) { return static_cast<float>(std::floor(x * 64.0 + 0.001) / 64.0); }

}  // namespace

// The fraction is rounded to f32 first so that every pass computing the same length gets
// the same bits.
float UiLayout::PercentOf(int32_t value, float reference) {
    const auto f = static_cast<float>(static_cast<double>(value) / 16777216.0);
    return static_cast<float>(std::trunc(static_cast<double>(f) * reference * 64.0) / 64.0);
}

float UiLayoutSolver::ResolveLength(uint32_t i, uint32_t k, float reference, float fallback) const {
    const int32_t v = in.box[k][i];
    if (!((in.ui_bunits[i] >> k) & 1u)) {
        // A keyword is never a length: it reads as the caller's fallback.
        if (UiLayout::IsKeyword(v)) return fallback;
        return static_cast<float>(v / 64.0);
    }
    if (reference < 0.0f) return fallback;
    if (UiLayout::IsKeyword(v)) return 0.0f;
    return SnapPercent(v, reference);
}

float UiLayoutSolver::ResolveLengthOrZero(uint32_t i, uint32_t k, float reference) const {
    const int32_t v = in.box[k][i];
    if (UiLayout::IsKeyword(v)) return 0.0f;
    if (!((in.ui_bunits[i] >> k) & 1u)) return static_cast<float>(v / 64.0);
    if (reference < 0.0f) return 0.0f;
    return SnapPercent(v, reference);
}

float UiLayoutSolver::DeclaredSize(uint32_t i, int axis, float reference) const {
    const bool width = axis == kWidth;
    if (in.size_agreement[i] & (width ? 1u : 2u)) {
        const uint32_t k = width ? UiLayoutLen::kBw : UiLayoutLen::kBh;
        const int32_t v = in.box[k][i];
        if (UiLayout::IsKeyword(v)) return 0.0f;
        if ((in.ui_bunits[i] >> k) & 1u) return SnapPercent(v, reference);
        return static_cast<float>(v / 64.0);
    }
    const int16_t sd = width ? in.ui_sdx[i] : in.ui_sdy[i];
    if (!((in.ui_units[i] >> (width ? 2 : 3)) & 1u)) return static_cast<float>(sd);
    return static_cast<float>(std::trunc(static_cast<double>(sd) * reference / 256.0 * 64.0) / 64.0);
}

float UiLayoutSolver::AxisMaxSize(uint32_t i, int axis, float reference) const {
    const bool width = axis == kWidth;
    if (in.size_agreement[i] & (width ? 8u : 32u))
        return ResolveLength(i, width ? UiLayoutLen::kBmaxw : UiLayoutLen::kBmaxh, reference,
                             kLayoutInfinity);
    const uint16_t m = width ? in.ui_maxw[i] : in.ui_maxh[i];
    return m == 0 ? kLayoutInfinity : static_cast<float>(m);
}

float UiLayoutSolver::AxisMinSize(uint32_t i, int axis, float reference) const {
    const bool width = axis == kWidth;
    if (in.size_agreement[i] & (width ? 4u : 16u))
        return ResolveLength(i, width ? UiLayoutLen::kBminw : UiLayoutLen::kBminh, reference, 0.0f);
    return static_cast<float>(width ? in.ui_minw[i] : in.ui_minh[i]);
}

float UiLayoutSolver::ClampBoxSize(uint32_t i, int axis, float size, float edges,
                                   float reference) const {
    const float mx = AxisMaxSize(i, axis, reference);
    const float mn = AxisMinSize(i, axis, reference);
    if (BorderBoxSizing(i)) return std::max(edges, std::max(std::min(size, mx), mn));
    const float c = std::max(size - edges, 0.0f);
    return std::max(std::min(c, mx), mn) + edges;
}

float UiLayoutSolver::ClampToMaxSize(uint32_t i, int axis, float edges, float reference) const {
    const float mx = AxisMaxSize(i, axis, reference);
    if (mx >= kLayoutInfinity) return kLayoutInfinity;
    return BorderBoxSizing(i) ? std::max(edges, mx) : mx + edges;
}

void UiLayoutSolver::MinMaxBounds(uint32_t i, int axis, float edges, float reference, float& lo,
                                  float& hi) const {
    const bool bb = BorderBoxSizing(i);
    const float mn = AxisMinSize(i, axis, reference);
    const float mn2 = bb ? std::max(edges, mn) : mn + edges;
    lo = mn2 - edges > 0.0f ? mn2 - edges : -1.0f;
    const float mx = AxisMaxSize(i, axis, reference);
    if (mx < kLayoutInfinity) {
        const float mx2 = bb ? std::max(edges, mx) : mx + edges;
        hi = std::max(mx2 - edges, 0.0f);
    } else {
        hi = -1.0f;
    }
}

UiLayoutEdges UiLayoutSolver::ContentEdges(uint32_t i, float reference) const {
    const uint32_t pad = ct.ui_fpad[i];
    auto side = [&](uint32_t byteShift, uint16_t border, uint32_t k) {
        return static_cast<float>((pad >> byteShift) & 0xFFu) + static_cast<float>(border) / 64.0f +
               std::max(ResolveLengthOrZero(i, k, reference), 0.0f);
    };
    return {side(0, in.ui_bdl[i], UiLayoutLen::kPdl), side(8, in.ui_bdt[i], UiLayoutLen::kPdt),
            side(16, in.ui_bdr[i], UiLayoutLen::kPdr), side(24, in.ui_bdb[i], UiLayoutLen::kPdb)};
}

bool UiLayoutSolver::SpecifiedSize(uint32_t i, int axis, float reference, float edges,
                                   float& size) const {
    const bool width = axis == kWidth;
    if (in.ui_szm[i] & (width ? 1u : 2u)) return false;
    const bool percent = (in.ui_units[i] >> (width ? 2 : 3)) & 1u;
    if (percent && reference < 0.0f) return false;
    const float d = DeclaredSize(i, axis, percent ? reference : 0.0f);
    size = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    return true;
}

float UiLayoutSolver::HeightFromAspect(uint32_t slot, float w) const {
    const uint32_t i = cache->slot_input[slot];
    const float r = in.ui_aspect[i];
    const UiLayoutEdges e = EdgesOf(slot);
    const bool borderBox = BorderBoxSizing(i) && !((in.ui_bflags[i] >> 4) & 1u);
    if (borderBox) return std::max(e.top + e.bottom, FloorAspect(static_cast<double>(w) / r));
    return FloorAspect(std::max(w - e.left - e.right, 0.0f) / static_cast<double>(r)) + e.top +
           e.bottom;
}

float UiLayoutSolver::WidthFromAspect(uint32_t i, float hEdges, float vEdges, float r,
                                      float h) const {
    const bool borderBox = BorderBoxSizing(i) && !((in.ui_bflags[i] >> 4) & 1u);
    if (borderBox) return std::max(hEdges, FloorAspect(static_cast<double>(h) * r));
    return FloorAspect(std::max(h - vEdges, 0.0f) * static_cast<double>(r)) + hEdges;
}

namespace {

// A content-box or border-box length of an axis as a border-box length; infinity stays.
float AsBorderBox(bool borderBox, float v, float edges) {
    if (v >= kLayoutInfinity) return kLayoutInfinity;
    return borderBox ? std::max(edges, v) : v + edges;
}

}  // namespace

bool UiLayoutSolver::AspectWidth(uint32_t slot, float& width) const {
    const uint32_t i = cache->slot_input[slot];
    const float r = in.ui_aspect[i];
    if (!(r > 0.0f)) return false;
    if (!((in.ui_szm[i] & 1u) || (in.ui_units[i] & 4u))) return false;
    if ((in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u)) return false;
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float v = e.top + e.bottom;
    const float d = DeclaredSize(i, kHeight, 0.0f);
    const float h = BorderBoxSizing(i) ? std::max(v, d) : std::max(d, 0.0f) + v;
    width = WidthFromAspect(i, e.left + e.right, v, r, h);
    return true;
}

float UiLayoutSolver::AspectClampWidth(uint32_t slot, float w, float reference) const {
    const uint32_t i = cache->slot_input[slot];
    const float r = in.ui_aspect[i];
    const UiLayoutEdges e = EdgesOf(slot);
    const float he = e.left + e.right;
    const float ve = e.top + e.bottom;
    const bool bb = BorderBoxSizing(i);
    const float maxH = AxisMaxSize(i, kHeight, -1.0f);
    if (maxH < kLayoutInfinity) {
        const float minW = AsBorderBox(bb, AxisMinSize(i, kWidth, reference), he);
        w = std::min(w, std::max(minW, WidthFromAspect(i, he, ve, r, AsBorderBox(bb, maxH, ve))));
    }
    const float minH = AxisMinSize(i, kHeight, -1.0f);
    if (minH > 0.0f)
        w = std::max(w, std::min(ClampToMaxSize(i, kWidth, he, reference),
                                 WidthFromAspect(i, he, ve, r, AsBorderBox(bb, minH, ve))));
    return w;
}

float UiLayoutSolver::MaxContentHeightLimit(uint32_t slot) const {
    const uint32_t i = cache->slot_input[slot];
    const UiLayoutEdges e = EdgesOf(slot);
    const float ve = e.top + e.bottom;
    const bool bb = BorderBoxSizing(i);
    float limit = AsBorderBox(bb, AxisMaxSize(i, kHeight, -1.0f), ve);
    if (!(in.ui_szm[i] & 2u) && !(in.ui_units[i] & 8u)) {
        const float d = DeclaredSize(i, kHeight, 0.0f);
        limit = std::min(limit, AsBorderBox(bb, bb ? d : std::max(d, 0.0f), ve));
    }
    limit = std::max(AsBorderBox(bb, AxisMinSize(i, kHeight, -1.0f), ve), limit);
    return limit >= kLayoutInfinity ? kLayoutInfinity : std::max(limit - ve, 0.0f);
}

float UiLayoutSolver::DefiniteContentHeight(uint32_t slot) const {
    const uint32_t i = cache->slot_input[slot];
    if (!cache->full_path || (in.ui_szm[i] & 2u) || ((in.ui_units[i] >> 3) & 1u)) return -1.0f;
    const UiLayoutEdges e = EdgesOf(slot);
    const float edges = e.top + e.bottom;
    const float d = DeclaredSize(i, kHeight, 0.0f);
    const float bb = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    return std::max(ClampBoxSize(i, kHeight, bb, edges, -1.0f) - edges, 0.0f);
}

void UiLayoutSolver::RelativeOffset(uint32_t i, const UiLayoutRect& area, UiLayoutRect& r) const {
    if (Position(i) != 1) return;
    if (!UiLayout::IsKeyword(in.box[UiLayoutLen::kInl][i]))
        r.x += ResolveLengthOrZero(i, UiLayoutLen::kInl, area.w);
    else if (!UiLayout::IsKeyword(in.box[UiLayoutLen::kInr][i]))
        r.x -= ResolveLengthOrZero(i, UiLayoutLen::kInr, area.w);
    if (!UiLayout::IsKeyword(in.box[UiLayoutLen::kInt][i]))
        r.y += ResolveLengthOrZero(i, UiLayoutLen::kInt, area.h);
    else if (!UiLayout::IsKeyword(in.box[UiLayoutLen::kInb][i]))
        r.y -= ResolveLengthOrZero(i, UiLayoutLen::kInb, area.h);
}

void UiLayoutSolver::ApplyTranslate(uint32_t slot, UiLayoutRect& r) const {
    const uint32_t i = cache->slot_input[slot];
    cache->translate_y[slot] = 0.0f;
    const int32_t tx = in.box[UiLayoutLen::kTsx][i];
    const int32_t ty = in.box[UiLayoutLen::kTsy][i];
    if (tx == 0 && ty == 0) return;
    const uint32_t bu = in.ui_bunits[i];
    r.x += (bu >> 19 & 1u) ? static_cast<float>(tx / 16777216.0 * r.w) : static_cast<float>(tx / 64.0);
    const float dy =
        (bu >> 20 & 1u) ? static_cast<float>(ty / 16777216.0 * r.h) : static_cast<float>(ty / 64.0);
    cache->translate_y[slot] = dy;
    r.y += dy;
}

}  // namespace Oskeldar::Quorvane::Ui
