// The width pass: top-down, each container decides its children's border-box widths
// (rects[].w) before any height is known.
#include <algorithm>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


}  // namespace

void UiLayoutSolver::AnchoredWidthStep(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint32_t p = c.parent_slot[s];
    const float pw = p == kNone ? canvas_rect.w : c.rects[p].w;
    const float span = (in.ui_anx1[i] / 65535.0f - in.ui_anx0[i] / 65535.0f) * pw;
    c.rects[s].w = ClampBoxMinMax(s, kWidth, AnchoredWidth(s, span, pw), pw);
}

void UiLayoutSolver::WidthPass() {
    UiLayoutCache& c = *cache;
    if (c.depth_start.size() < 2) return;
    uint32_t first = c.depth_start[0];
    uint32_t end = c.depth_start[1];
    if (c.full_path) ResolveLevelEdges(first, end);
    EachOf(c.free_nodes, 0, first, end, &UiLayoutSolver::AnchoredWidthStep);
    if (c.full_path) EachOf(c.out_of_flow_nodes, 0, first, end, &UiLayoutSolver::OutOfFlowWidthStep);
    WalkLevels(0, first, end, &UiLayoutSolver::WidthLevel);
}

void UiLayoutSolver::WidthLevel(uint32_t d, uint32_t first, uint32_t end) {
    UiLayoutCache& c = *cache;
    const uint32_t nf = c.first_child[first];
    const uint32_t ne = c.first_child[end];
    if (c.full_path) ResolveLevelEdges(nf, ne);
    EachOf(c.hstack_containers, d, first, end, &UiLayoutSolver::HStackWidths);
    EachOf(c.vstack_containers, d, first, end, &UiLayoutSolver::VStackWidths);
    EachOf(c.grid_containers, d, first, end, &UiLayoutSolver::CellGridWidths);
    if (c.full_path) BoxContainerWidths(d, first, end);
    if (nf >= ne) return;
    EachOf(c.free_nodes, d + 1, nf, ne, &UiLayoutSolver::AnchoredWidthStep);
    if (c.full_path) EachOf(c.out_of_flow_nodes, d + 1, nf, ne, &UiLayoutSolver::OutOfFlowWidthStep);
}

void UiLayoutSolver::CellGridWidths(uint32_t P) {
    UiLayoutCache& c = *cache;
    const float cw = ct.ui_fcw[c.slot_input[P]];
    for (uint32_t k = c.first_child[P]; k < c.inflow_end[P]; ++k) {
        const uint32_t ki = c.slot_input[k];
        const float w = in.ui_maxw[ki] ? std::min(cw, static_cast<float>(in.ui_maxw[ki])) : cw;
        c.rects[k].w = std::max(w, static_cast<float>(in.ui_minw[ki]));
    }
}

void UiLayoutSolver::FlowChildWidths(uint32_t P) {
    UiLayoutCache& c = *cache;
    const float W = ContentRect(P).w;
    for (uint32_t k = c.first_child[P]; k < c.inflow_end[P]; ++k) {
        const UiLayoutMargins m = HorizontalMarginPair(k, W);
        c.rects[k].w = c.float_context && FloatSide(k) != 0 ? FloatWidth(k, W, m) : BlockWidth(k, W, m);
    }
}

float UiLayoutSolver::StackBaseWidth(uint32_t s, float W) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    if (in.ui_szm[i] & 1u) {
        const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
        if (kind == 1 || kind == 2) return c.max_content_width[s];
        return std::min(c.max_content_width[s], std::max(W, 0.0f));
    }
    float w = ElementWidth(i);
    if (in.ui_units[i] & 4u) w = w * W / 256.0f;
    return std::max(w, 0.0f);
}

void UiLayoutSolver::HStackWidths(uint32_t P) {
    UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    const float W = ContentRect(P).w;
    const uint32_t b = c.first_child[P], e = c.inflow_end[P];
    float sum = 0.0f, grow = 0.0f;
    for (uint32_t s = b; s < e; ++s) {
        const uint32_t i = c.slot_input[s];
        c.stack_main_size[s] = ClampWidth(i, StackBaseWidth(s, W));
        c.stack_grow[s] = in.ui_grow[i] / 256.0f;
        sum += c.stack_main_size[s];
        grow += c.stack_grow[s];
    }
    const uint32_t n = e - b;
    const float free = W - sum - (n > 1 ? static_cast<float>(n - 1) * Gap(pi, 0) : 0.0f);
    if (free > 0.0f && grow > 0.0f)
        for (uint32_t s = b; s < e; ++s)
            c.stack_main_size[s] = ClampWidth(c.slot_input[s], c.stack_main_size[s] + c.stack_grow[s] / grow * free);
    for (uint32_t s = b; s < e; ++s) c.rects[s].w = c.stack_main_size[s];
}

void UiLayoutSolver::VStackWidths(uint32_t P) {
    UiLayoutCache& c = *cache;
    const float W = ContentRect(P).w;
    const bool stretch = UiLayout::ReadStackAlign(ct.ui_fcross[c.slot_input[P]]) == 3;
    for (uint32_t s = c.first_child[P]; s < c.inflow_end[P]; ++s)
        c.rects[s].w = ClampWidth(c.slot_input[s], stretch ? W : StackBaseWidth(s, W));
}

void UiLayoutSolver::BoxContainerWidths(uint32_t d, uint32_t first, uint32_t end) {
    UiLayoutCache& c = *cache;
    EachOf(c.flow_containers, d, first, end, &UiLayoutSolver::FlowChildWidths);
    EachOf(c.flex_containers, d, first, end, &UiLayoutSolver::FlexItemWidths);
    EachOf(c.track_containers, d, first, end, &UiLayoutSolver::TracksWidthStep);
    EachOf(c.table_containers, d, first, end, &UiLayoutSolver::TableWidthStep);
}

float UiLayoutSolver::ShrinkToFitWidth(uint32_t s, float available) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
    if (kind == 0) return available;
    if (kind == 3) return std::min(std::max(c.min_content_width[s], available), c.max_content_width[s]);
    return c.max_content_width[s];
}

float UiLayoutSolver::FitContentWidth(uint32_t s, float available) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
    if (kind == 1 || kind == 2) return c.max_content_width[s];
    return std::min(std::max(c.min_content_width[s], available), c.max_content_width[s]);
}

float UiLayoutSolver::BlockWidth(uint32_t s, float available, const UiLayoutMargins& m) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    const float edges = e.left + e.right;
    const bool percent = (in.ui_units[i] & 4u) != 0;
    float w;
    const bool declared = !(in.ui_szm[i] & 1u) && !(percent && available < 0.0f);
    if (declared) {
        const float d = DeclaredSize(i, kWidth, percent ? available : 0.0f);
        w = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
        w = ClampBoxSize(i, kWidth, w, edges, available);
    } else {
        w = ClampBoxSize(i, kWidth, ShrinkToFitWidth(s, available - m.start - m.end), edges, available);
    }
    if (Mode(i) == 7) w = std::max(w, c.min_content_width[s]);
    if (!declared && in.ui_aspect[i] > 0.0f) w = AspectClampWidth(s, w, available);
    return w;
}

float UiLayoutSolver::FloatWidth(uint32_t s, float available, const UiLayoutMargins& m) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    const float D = e.left + e.right;
    float w;
    if ((in.ui_szm[i] & 1u) || ((in.ui_units[i] & 4u) && available < 0.0f)) {
        const float margins = (m.start_auto ? 0.0f : m.start) + (m.end_auto ? 0.0f : m.end);
        w = ClampBoxSize(i, kWidth, FitContentWidth(s, available - margins), D, available);
    } else {
        const float d = DeclaredSize(i, kWidth, available);
        const float upper = AxisMaxSize(i, kWidth, available);
        const float lower = AxisMinSize(i, kWidth, available);
        if (BorderBoxSizing(i)) {
            w = std::max(std::max(std::min(std::max(D, d), upper), lower), D);
        } else {
            w = std::max(std::min(std::max(d, 0.0f), upper), lower) + D;
        }
    }
    if (Mode(i) == 7) w = std::max(w, c.min_content_width[s]);
    return w;
}

void UiLayoutSolver::FlexItemWidths(uint32_t P) {
    UiLayoutCache& c = *cache;
    UiFlexFrame f;
    MakeFlexFrame(f, P, ContentRect(P));
    if (!f.horizontal) {
        FlexColumnCrossWidths(P, f);
        return;
    }
    CollectFlexItems(P, f);
    BreakFlexLines(P, f);
    ResolveFlexLines(f);
    const uint32_t b = c.first_child[P];
    uint32_t a = 0;
    for (uint32_t line = 0; line < c.flex_line_ends.size(); ++line) {
        for (; a < c.flex_line_ends[line]; ++a) {
            const uint32_t s = b + a;
            const UiLayoutEdges e = EdgesOf(s);
            c.rects[s].w = e.left + e.right + c.flex_items[a].target_size;
            c.flex_line_of[s] = line;
        }
    }
}

void UiLayoutSolver::FlexColumnCrossWidths(uint32_t P, const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    const float W = f.content.w;
    for (uint32_t s = c.first_child[P]; s < c.inflow_end[P]; ++s) {
        const uint32_t i = c.slot_input[s];
        const UiLayoutMargins m = CrossMargins(s, f);
        const UiLayoutEdges e = EdgesOf(s);
        const float edges = e.left + e.right;
        float w;
        const bool stretch = !f.wraps && !m.start_auto && !m.end_auto && (in.ui_szm[i] & 1u) &&
                             ((in.ui_szm[i] >> 2) & 3u) == 0 &&
                             UiLayout::EffectiveAlignSelf(in.ui_aself[i], f.align_items_raw, false) == 4;
        if (stretch) {
            w = f.cross_size - (m.start + m.end);
        } else if (!SpecifiedSize(i, kWidth, W, edges, w)) {
            w = FitContentWidth(s, W - ((m.start_auto ? 0.0f : m.start) + (m.end_auto ? 0.0f : m.end)));
        }
        c.rects[s].w = ClampBoxSize(i, kWidth, w, edges, W);
    }
}

}  // namespace Oskeldar::Quorvane::Ui
