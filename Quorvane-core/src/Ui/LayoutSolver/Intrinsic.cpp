// The intrinsic width pass: bottom-up, every box's max-content and min-content border-box
// widths, from the text measurer for text and from the children by container mode.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


}  // namespace

void UiLayoutSolver::IntrinsicWidthPass() {
    height_pass_active = 0;
    const UiLayoutCache& c = *cache;
    for (size_t r = c.ranges.size(); r-- > 0;) {
        const UiLayoutRange range = c.ranges[r];
        for (uint32_t s = range.end; s-- > range.first;) IntrinsicStep(s);
    }
}

bool UiLayoutSolver::IsFormattingRoot(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const uint32_t p = c.parent_slot[slot];
    if (Mode(i) != 4 || p == kNone || Mode(c.slot_input[p]) != 4) return true;
    if ((in.ui_bflags[i] & 8u) || IsOutOfFlow(i)) return true;
    if (((in.ui_bflags[i] >> 5) & 3u) == 1 || ((in.ui_bflags[i] >> 5) & 3u) == 2) return true;
    return (in.ui_cols[i] & 0x3fffffffu) != 0;
}

void UiLayoutSolver::IntrinsicStep(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    if (in.ui_szm[i] & 1u) {
        if (!c.full_path) {
            MeasureIntrinsicWidths(s);
            return;
        }
    } else {
        if (!c.full_path) return;
        const uint8_t m = Mode(i);
        const bool measure = (in.ui_units[i] & 4u) || (in.ui_bflags[i] & 2u) ||
                             static_cast<uint32_t>(in.box[UiLayoutLen::kBasis][i]) == 0x80000001u || m >= 4;
        if (!measure) return;
    }
    const int32_t natw = in.box[UiLayoutLen::kNatw][i];
    if (!UiLayout::IsKeyword(natw)) {
        const UiLayoutEdges e = ContentEdges(i, -1.0f);
        c.max_content_width[s] = c.min_content_width[s] = e.left + e.right + static_cast<float>(natw / 64.0);
        return;
    }
    float ratio = 0.0f;
    if (!AspectWidth(s, ratio)) {
        MeasureIntrinsicWidths(s);
        return;
    }
    if (in.ui_bflags[i] & 2u) {
        MeasureIntrinsicWidths(s);
        c.max_content_width[s] = c.min_content_width[s] = std::max(c.min_content_width[s], ratio);
    } else {
        c.max_content_width[s] = c.min_content_width[s] = ratio;
    }
}

void UiLayoutSolver::MeasureIntrinsicWidths(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
    const bool wantMin = c.full_path || kind != 0;
    if (in.ui_contain[i] & 1u) {
        const UiLayoutEdges e = ContentEdges(i, -1.0f);
        c.max_content_width[s] = c.min_content_width[s] = e.left + e.right;
        return;
    }
    bool measured = false;
    if (hooks) {
        const UiLayoutSizeQuery q = IntrinsicSizeQuery();
        float w = 0.0f;
        if (hooks->max_width_query) measured = hooks->max_width_query(hooks->user, i, IntrinsicMaxSizeQuery(), &w);
        else if (hooks->max_width) measured = hooks->max_width(hooks->user, i, &w);
        if (measured) {
            if (c.float_context) {
                c.float_flags[s] |= 32u;
                float first = w;
                if (!hooks->first_line_width || !hooks->first_line_width(hooks->user, i, &first)) first = w;
                c.first_line_width[s] = std::min(first, w);
            }
            c.max_content_width[s] = w;
            if (wantMin) {
                float mn = w;
                if (hooks->min_width_query) hooks->min_width_query(hooks->user, i, q, &mn);
                else if (hooks->min_width) hooks->min_width(hooks->user, i, &mn);
                c.min_content_width[s] = mn;
            }
        }
    }
    if (!measured) {
        c.max_content_width[s] = MaxContentWidth(s);
        if (wantMin) c.min_content_width[s] = MinContentWidth(s);
    }
    if (kind == 1) c.max_content_width[s] = c.min_content_width[s];
}

float UiLayoutSolver::HorizontalMargins(uint32_t i, float reference) const {
    return ResolveLengthOrZero(i, UiLayoutLen::kMgl, reference) + ResolveLengthOrZero(i, UiLayoutLen::kMgr, reference);
}

float UiLayoutSolver::FlowChildOuterMaxWidth(uint32_t child) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[child];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float edges = e.left + e.right;
    float w;
    if ((in.ui_szm[i] & 1u) || (in.ui_units[i] & 4u)) {
        w = c.max_content_width[child];
    } else {
        const float d = DeclaredSize(i, kWidth, 0.0f);
        w = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    }
    w = ClampBoxSize(i, kWidth, w, edges, -1.0f);
    if (Mode(i) == 7) w = std::max(w, c.min_content_width[child]);
    return HorizontalMargins(i, -1.0f) + w;
}

float UiLayoutSolver::NaturalSizeContribution(uint32_t i, float width, float edges) const {
    float b;
    if (in.ui_szm[i] & 1u) {
        b = width;
    } else {
        const float d = DeclaredSize(i, kWidth, 0.0f);
        b = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    }
    return ClampBoxSize(i, kWidth, b, edges, 0.0f);
}

float UiLayoutSolver::ItemContribution(uint32_t slot, float intrinsic) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float edges = e.left + e.right;
    const bool natural = !UiLayout::IsKeyword(in.box[UiLayoutLen::kNatw][i]) &&
                         ((in.ui_units[i] & 4u) || ((in.size_agreement[i] & 8u) && (in.ui_bunits[i] >> 16 & 1u)));
    if (natural) return NaturalSizeContribution(i, intrinsic, edges) + HorizontalMargins(i, -1.0f);
    float b = intrinsic;
    if (!(in.ui_szm[i] & 1u) && !(in.ui_units[i] & 4u)) {
        const float d = DeclaredSize(i, kWidth, 0.0f);
        b = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    }
    b = ClampBoxSize(i, kWidth, b, edges, -1.0f);
    if (Mode(i) == 7) b = std::max(b, c.min_content_width[slot]);
    return b + HorizontalMargins(i, -1.0f);
}

float UiLayoutSolver::MaxContentWidth(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float edges = e.left + e.right;
    const uint8_t m = Mode(i);
    if (m == 4) {
        float w = c.float_context ? FlowFloatsMaxContentWidth(s) : FlowMaxContentWidth(s);
        if (IsMultiColumn(s)) {
            uint32_t k = (in.ui_cols[i] >> 21) & 0x1FFu;
            if (k == 0) k = 1;
            const float cw = (in.ui_cols[i] & 0x1FFFFFu) / 64.0f;
            w = static_cast<float>(k - 1) * Gap(i, 0) + std::max(cw, w) * static_cast<float>(k);
        }
        return w + edges;
    }
    if (m == 5) return FlexIntrinsicWidth(s, false);
    // The tracks scratch is the cache's, not the solver's state.
    if (m == 6) return const_cast<UiLayoutSolver*>(this)->TracksIntrinsicWidth(s, false);
    if (m == 7) return const_cast<UiLayoutSolver*>(this)->TableIntrinsicWidth(s, false);
    float S = 0.0f, X = 0.0f;
    const uint32_t b = c.first_child[s], end = c.inflow_end[s];
    for (uint32_t k = b; k < end; ++k) {
        const float w = ChildOuterWidth(k);
        S += w;
        X = std::max(X, w);
    }
    const uint32_t count = end - b;
    const uint32_t pad = ct.ui_fpad[i];
    float P = static_cast<float>(pad & 0xFFu) + static_cast<float>(pad >> 16 & 0xFFu);
    if (c.full_path)
        P += std::max(ResolveLengthOrZero(i, UiLayoutLen::kPdl, -1.0f), 0.0f) +
             std::max(ResolveLengthOrZero(i, UiLayoutLen::kPdr, -1.0f), 0.0f) + (in.ui_bdl[i] + in.ui_bdr[i]) / 64.0f;
    switch (m) {
        case 1: return S + (count > 1 ? static_cast<float>(count - 1) * Gap(i, 0) : 0.0f) + P;
        case 2: return X + P;
        case 3: {
            const uint32_t cols = ct.ui_fcols[i] > 0 ? static_cast<uint32_t>(ct.ui_fcols[i]) : 1u;
            return UiLayout::CellGridWidth(std::min(count, cols), std::max<float>(ct.ui_fcw[i], 0.0f), Gap(i, 0)) + P;
        }
        default: return X;
    }
}

float UiLayoutSolver::MinContentWidth(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t m = Mode(i);
    if (m == 4) {
        const UiLayoutEdges e = ContentEdges(i, -1.0f);
        float X = 0.0f;
        for (uint32_t k = c.first_child[s]; k < c.inflow_end[s]; ++k) {
            const uint32_t ki = c.slot_input[k];
            const bool maxKind = ((in.ui_szm[ki] >> 2) & 3u) == 2;
            X = std::max(X, ItemContribution(k, maxKind ? c.max_content_width[k] : c.min_content_width[k]));
        }
        if (IsMultiColumn(s)) {
            uint32_t k = (in.ui_cols[i] >> 21) & 0x1FFu;
            if (k == 0) k = 1;
            const uint32_t cw = in.ui_cols[i] & 0x1FFFFFu;
            X = cw ? std::min(cw / 64.0f, X) : Gap(i, 0) * static_cast<float>(k - 1) + static_cast<float>(k) * X;
        }
        return X + e.left + e.right;
    }
    if (m == 5) return FlexIntrinsicWidth(s, true);
    if (m == 6) return const_cast<UiLayoutSolver*>(this)->TracksIntrinsicWidth(s, true);
    if (m == 7) return const_cast<UiLayoutSolver*>(this)->TableIntrinsicWidth(s, true);
    return c.max_content_width[s];
}

float UiLayoutSolver::FlowMaxContentWidth(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    float w = 0.0f;
    for (uint32_t k = c.first_child[s]; k < c.inflow_end[s]; ++k) w = std::max(w, FlowChildOuterMaxWidth(k));
    return w;
}

float UiLayoutSolver::FlowFloatsMaxContentWidth(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    float L = 0.0f, R = 0.0f, B = 0.0f;
    for (uint32_t k = c.first_child[s]; k < c.inflow_end[s]; ++k) {
        B = std::max(B, L + R);
        const uint32_t ki = c.slot_input[k];
        const float v = FlowChildOuterMaxWidth(k);
        const uint8_t side = FloatSide(k);
        const uint8_t m = Mode(ki);
        const bool beside = side == 0 && (m == 5 || m == 6 || m == 7 || (m == 4 && IsFormattingRoot(k)) ||
                                          (c.float_flags[k] & 32u));
        if (side != 0 || beside) {
            const uint8_t clear = ClearCode(ki);
            if (clear & 2u) R = 0.0f;
            if (clear & 1u) L = 0.0f;
            B = std::max(B, L + R);
        }
        if (side == 1) {
            L += v;
        } else if (side == 2) {
            R += v;
        } else if (side == 0 && m != 5 && m != 6 && m != 7 && !(m == 4 && IsFormattingRoot(k)) &&
                   (c.float_flags[k] & 32u)) {
            // Text: the floats before it share its first line; its later lines are its own.
            const float first = c.first_line_width[k] + (v - c.max_content_width[k]);
            B = std::max({B, L + R + first, v});
            L = R = 0.0f;
        } else {
            const float w = beside ? L + R + v : std::max(v, L + R);
            L = R = 0.0f;
            B = std::max(B, w);
        }
    }
    return std::max(B, L + R);
}

float UiLayoutSolver::FlexIntrinsicWidth(uint32_t s, bool minContent) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t dir = ct.ui_fdir[i] & 3u;
    uint8_t wrap = (ct.ui_fdir[i] >> 2) & 3u;
    if (wrap > 2) wrap = 0;
    const bool row = dir <= 1;
    float sum = 0.0f, widest = 0.0f;
    const uint32_t b = c.first_child[s], end = c.inflow_end[s];
    for (uint32_t k = b; k < end; ++k) {
        float e;
        if (minContent) {
            const bool maxKind = ((in.ui_szm[c.slot_input[k]] >> 2) & 3u) == 2;
            e = ItemContribution(k, maxKind ? c.max_content_width[k] : c.min_content_width[k]);
        } else {
            e = FlowChildOuterMaxWidth(k);
        }
        sum += e;
        widest = std::max(widest, e);
    }
    const uint32_t count = end - b;
    float w;
    if (row && !(minContent && wrap != 0)) w = sum + (count > 1 ? static_cast<float>(count - 1) * Gap(i, 0) : 0.0f);
    else w = widest;
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    return w + e.left + e.right;
}

}  // namespace Oskeldar::Quorvane::Ui
