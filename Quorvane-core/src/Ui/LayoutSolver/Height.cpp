// The content-height pass: bottom-up, the border-box height of every box whose height
// depends on its content, from the text measurer or from the children by mode.
#include <algorithm>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


}  // namespace

void UiLayoutSolver::ContentHeightPass() {
    height_pass_active = 1;
    const UiLayoutCache& c = *cache;
    for (size_t r = c.ranges.size(); r-- > 0;) {
        const UiLayoutRange range = c.ranges[r];
        for (uint32_t s = range.end; s-- > range.first;) HeightStep(s);
    }
    height_pass_active = 0;
}

void UiLayoutSolver::HeightStep(uint32_t s) {
    MeasureSlot(s);
    if (cache->full_path && IsMultiColumnFlow(s)) ColumnHeightStep(s);
}

void UiLayoutSolver::MeasureSlot(uint32_t s) {
    UiLayoutCache& c = *cache;
    if (c.float_context) {
        if (c.float_flags[s] & 1u) LayOutFloatRoot(s);
        const uint32_t r = c.float_root[s];
        if (r != kNone && (c.float_flags[r] & 1u) && FloatSide(s) == 0 && ContinuesContext(s)) return;
    }
    MeasureContent(s);
}

bool UiLayoutSolver::MeasureWithHooks(uint32_t s, float width, float& height) const {
    if (!hooks) return false;
    const uint32_t i = cache->slot_input[s];
    UiLayoutSize out;
    bool ok = false;
    if (hooks->measure_query) ok = hooks->measure_query(hooks->user, i, width, PlacedSizeQuery(), &out);
    else if (hooks->measure) ok = hooks->measure(hooks->user, i, width, &out);
    if (ok) height = out.height;
    return ok;
}

void UiLayoutSolver::MeasureContent(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint32_t p = c.parent_slot[s];
    bool measure = (in.ui_szm[i] & 2u) != 0;
    if (!measure && c.full_path)
        measure = (in.ui_units[i] & 8u) || (in.ui_bflags[i] & 4u) ||
                  static_cast<uint32_t>(in.box[UiLayoutLen::kBasis][i]) == 0x80000001u || Mode(i) == 7 ||
                  (p != kNone && Mode(c.slot_input[p]) == 7);
    if (!measure) return;
    const bool ratio = c.full_path && in.ui_aspect[i] > 0.0f;
    if (ratio && !(in.ui_bflags[i] & 4u)) {
        c.measured_height[s] = HeightFromAspect(s, c.rects[s].w);
        return;
    }
    float h = 0.0f;
    if (in.ui_contain[i] & 2u) {
        const UiLayoutEdges e = EdgesOf(s);
        h = e.top + e.bottom;
    } else if (!MeasureWithHooks(s, c.rects[s].w, h)) {
        h = ContentHeightByMode(s);
    }
    c.measured_height[s] = ratio ? std::max(HeightFromAspect(s, c.rects[s].w), h) : h;
}

float UiLayoutSolver::VerticalExtra(uint32_t s) const {
    const uint32_t i = cache->slot_input[s];
    const uint32_t pad = ct.ui_fpad[i];
    float v = static_cast<float>(pad >> 8 & 0xFFu) + static_cast<float>(pad >> 24);
    if (cache->full_path)
        v += std::max(ResolveLengthOrZero(i, UiLayoutLen::kPdb, -1.0f), 0.0f) +
             std::max(ResolveLengthOrZero(i, UiLayoutLen::kPdt, -1.0f), 0.0f) + in.ui_bdb[i] / 64.0f +
             in.ui_bdt[i] / 64.0f;
    return v;
}

float UiLayoutSolver::ContentHeightByMode(uint32_t s) {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t m = Mode(i);
    if (m == 4) return FlowContentHeight(s);
    if (m == 5) return FlexContentHeight(s);
    if (m == 6) return TracksContentHeight(s);
    if (m == 7) return TableContentHeight(s);
    float S = 0.0f, M = 0.0f;
    const uint32_t b = c.first_child[s], end = c.inflow_end[s];
    for (uint32_t k = b; k < end; ++k) {
        const float h = StackChildHeight(k);
        S += h;
        M = std::max(M, h);
    }
    const uint32_t n = end - b;
    const float V = VerticalExtra(s);
    switch (m) {
        case 1: return M + V;
        case 2: return S + (n > 1 ? static_cast<float>(n - 1) * Gap(i, 1) : 0.0f) + V;
        case 3: {
            const uint32_t cols = ct.ui_fcols[i] > 0 ? static_cast<uint32_t>(ct.ui_fcols[i]) : 1u;
            const uint32_t rows = (n + cols - 1) / cols;
            return static_cast<float>(rows) * std::max<float>(ct.ui_fch[i], 0.0f) +
                   (rows > 1 ? static_cast<float>(rows - 1) * Gap(i, 1) : 0.0f) + V;
        }
        default: return M;
    }
}

float UiLayoutSolver::FlexContentHeight(uint32_t s) {
    UiLayoutCache& c = *cache;
    UiFlexFrame f;
    MakeFlexFrame(f, s, ContentRect(s));
    const UiLayoutEdges se = EdgesOf(s);
    const float E = se.top + se.bottom;
    const uint32_t b = c.first_child[s], end = c.inflow_end[s];
    if (f.horizontal) {
        // The lines the width pass made, sized from their items' heights (the height pass
        // has no container cross size yet).
        const uint32_t n = end - b;
        c.flex_line_ends.clear();
        for (uint32_t k = 0; k < n; ++k)
            if (k + 1 == n || c.flex_line_of[b + k + 1] != c.flex_line_of[b + k]) c.flex_line_ends.push_back(k + 1);
        c.flex_items.resize(n);
        c.flex_cross.resize(n);
        FlexCrossSizes(s, f);
        float total = 0.0f;
        for (float l : c.flex_line_cross) total += l;
        const size_t lines = c.flex_line_cross.size();
        if (lines >= 2) total += static_cast<float>(lines - 1) * f.cross_gap;
        return E + total;
    }
    CollectFlexItems(s, f);
    return E + UiLayout::SumFlexItems(c.flex_items, f.main_gap);
}

float UiLayoutSolver::BorderBoxHeight(uint32_t s, float reference) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    if (Mode(i) == 7) return TableBorderBoxHeight(s, reference);
    const UiLayoutEdges e = EdgesOf(s);
    const float E = e.top + e.bottom;
    const bool percent = (in.ui_units[i] & 8u) != 0;
    float d;
    if ((in.ui_szm[i] & 2u) || (percent && reference < 0.0f)) {
        d = std::max(E, c.measured_height[s]);
    } else {
        const float v = DeclaredSize(i, kHeight, percent ? reference : 0.0f);
        d = BorderBoxSizing(i) ? std::max(E, v) : std::max(v, 0.0f) + E;
    }
    return ClampBoxSize(i, kHeight, d, E, reference);
}

float UiLayoutSolver::TableBorderBoxHeight(uint32_t s, float reference) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    const float E = e.top + e.bottom;
    const float content = std::max(E, c.measured_height[s]);
    const bool percent = (in.ui_units[i] & 8u) != 0;
    if ((in.ui_szm[i] & 2u) || (percent && reference < 0.0f)) return content;
    const float v = DeclaredSize(i, kHeight, percent ? reference : 0.0f);
    const float d = BorderBoxSizing(i) ? std::max(E, v) : std::max(v, 0.0f) + E;
    return std::max(content, ClampBoxSize(i, kHeight, d, E, reference) + c.table_extra_height[s]);
}

void UiLayoutSolver::StoreMeasuredHeight(uint32_t s, float height) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    if (in.ui_contain[i] & 2u) {
        const UiLayoutEdges e = EdgesOf(s);
        height = e.top + e.bottom;
    } else if (c.full_path && in.ui_aspect[i] > 0.0f) {
        const float r = HeightFromAspect(s, c.rects[s].w);
        height = (in.ui_bflags[i] & 4u) ? std::max(height, r) : r;
    }
    c.measured_height[s] = height;
}

}  // namespace Oskeldar::Quorvane::Ui
