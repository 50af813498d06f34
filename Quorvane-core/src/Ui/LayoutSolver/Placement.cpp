// The placement pass: top-down, one depth level at a time, so every routine may read its
// parent's finished rectangle. A level's containers of each mode are found in the sorted
// per-depth lists by two bisections; nothing here allocates.
#include <algorithm>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {


}  // namespace

// Still the raw value: pixels, or 1/256 parts of a reference when the element's unit bit is set,
// which the callers convert. ElementHeight works alike.
float UiLayoutSolver::ElementWidth(uint32_t i) const {
    return in.agreed_width ? in.agreed_width[i] : static_cast<float>(in.ui_sdx[i]);
}

float UiLayoutSolver::ElementHeight(uint32_t i) const {
    return in.agreed_height ? in.agreed_height[i] : static_cast<float>(in.ui_sdy[i]);
}

// A maximum of 0 means no limit. The minimum is applied last and therefore wins: max 50 with min
// 80 gives 80.
float UiLayoutSolver::ClampWidth(uint32_t i, float w) const {
    if (in.ui_maxw[i] != 0) w = std::min(w, static_cast<float>(in.ui_maxw[i]));
    return std::max(w, static_cast<float>(in.ui_minw[i]));
}

float UiLayoutSolver::ClampHeight(uint32_t i, float h) const {
    if (in.ui_maxh[i] != 0) h = std::min(h, static_cast<float>(in.ui_maxh[i]));
    return std::max(h, static_cast<float>(in.ui_minh[i]));
}

// The counterpart for the box limits, which may depend on the reference; here too the minimum wins
// over the maximum.
float UiLayoutSolver::ClampBoxMinMax(uint32_t slot, int axis, float size, float reference) const {
    const uint32_t i = cache->slot_input[slot];
    size = std::min(size, AxisMaxSize(i, axis, reference));
    return std::max(size, AxisMinSize(i, axis, reference));
}

// Gives the height that percentages of an inline element refer to, or -1 when there is none to
// use: the element has no valid host, or the box consulted has no definite height.
float UiLayoutSolver::PercentHeightBasis(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const uint32_t host = in.inline_host ? in.inline_host[i] : kNone;
    if (host >= n) return -1.0f;
    uint32_t ref = c.input_slot[host];
    // A content-sized host cannot serve as a basis, so its parent is tried instead, one step only.
    if ((in.ui_szm[host] & 2u) && c.parent_slot[ref] != kNone) ref = c.parent_slot[ref];
    return c.height_definite[ref] ? ContentRect(ref).h : -1.0f;
}

// A content-sized box ignores the anchor span. Otherwise the size is added to the span, so a box
// anchored to both sides of a 400 px parent with size -20 is 380 wide; a percentage size of 128
// contributes 128 * 400 / 256 = 200.
float UiLayoutSolver::AnchoredWidth(uint32_t slot, float span, float basis) const {
    const uint32_t i = cache->slot_input[slot];
    float w;
    if (in.ui_szm[i] & 1u) {
        w = cache->max_content_width[slot];
        const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
        if (kind == 0 || kind == 3) w = std::min(w, std::max(basis, 0.0f));
    } else {
        w = ElementWidth(i);
        if (in.ui_units[i] & 4u) w = w * basis / 256.0f;
        w = std::max(w + span, 0.0f);
    }
    return ClampWidth(i, w);
}

// Unlike a width, a content height is never capped by the space available.
float UiLayoutSolver::AnchoredHeight(uint32_t slot, float measured, float span, float basis) const {
    const uint32_t i = cache->slot_input[slot];
    float h;
    if (in.ui_szm[i] & 2u) {
        h = measured;
    } else {
        h = ElementHeight(i);
        if (in.ui_units[i] & 8u) h = h * basis / 256.0f;
        h = std::max(h + span, 0.0f);
    }
    return ClampHeight(i, h);
}

// The offsets narrow the search to one depth and the bisections to [first, end), which may be only
// part of that level. A depth beyond the offsets yields an empty slice, as both bounds fall on the
// list's end.
UiLayoutSolver::Slice UiLayoutSolver::LevelSlice(const UiLayoutSlotList& list, uint32_t depth,
                                                 uint32_t first, uint32_t end) const {
    const uint32_t* base = list.slots.data();
    const uint32_t* lo = base + (depth < list.offsets.size() ? list.offsets[depth] : list.slots.size());
    const uint32_t* hi =
        base + (depth + 1 < list.offsets.size() ? list.offsets[depth + 1] : list.slots.size());
    return {std::lower_bound(lo, hi, first), std::lower_bound(lo, hi, end)};
}

// Common last step for stacks, cell grids and anchored boxes. Callers store the static position
// beforehand, because the offset and translation applied here change r.
void UiLayoutSolver::Finish(uint32_t slot, const UiLayoutRect& area, UiLayoutRect r) {
    const uint32_t i = cache->slot_input[slot];
    RelativeOffset(i, area, r);
    if (cache->full_path) ApplyTranslate(slot, r);
    cache->rects[slot] = r;
    // PercentHeightBasis relies on this flag, so a routine that writes a rectangle without Finish
    // has to set it as well, as PlaceOutOfFlow does.
    cache->height_definite[slot] = (in.ui_szm[i] & 2u) ? 0 : 1;
}

// Resolves each slot's content edges against the width its percentages refer to. That width comes
// from a rectangle one or more levels up, so those levels must be placed before this runs.
void UiLayoutSolver::ResolveLevelEdges(uint32_t first, uint32_t end) {
    UiLayoutCache& c = *cache;
    for (uint32_t s = first; s < end; ++s) {
        const uint32_t i = c.slot_input[s];
        float basis;
        if (IsOutOfFlow(i)) {
            const uint32_t cb = c.abs_container[s];
            if (cb == kNone) {
                basis = canvas_rect.w;
            } else {
                const uint32_t ci = c.slot_input[cb];
                // An inline containing block has its own rectangle, used as it is. Otherwise the
                // borders, stored in 1/64 px, come off the width: 128 and 64 take away 3 px.
                if (in.inline_rect_valid && in.inline_rect && in.inline_rect_valid[ci])
                    basis = in.inline_rect[ci].w;
                else
                    basis = std::max(c.rects[cb].w - (in.ui_bdl[ci] + in.ui_bdr[ci]) / 64.0f, 0.0f);
            }
        } else {
            const uint32_t p = c.parent_slot[s];
            if (p == kNone) {
                basis = canvas_rect.w;
            } else {
                const UiLayoutEdges e = EdgesOf(p);
                basis = std::max(c.rects[p].w - e.left - e.right, 0.0f);
                // Children of a multi-column flow refer to one column, not to the whole content
                // width.
                if (IsMultiColumnFlow(p)) basis = ColumnGeometry(p, basis).column_width;
            }
        }
        const UiLayoutEdges e = ContentEdges(i, basis);
        // The 64-bit factor keeps the index from wrapping at 32 bits for large slot numbers.
        float* out = &c.box_edges[4ull * s];
        out[0] = e.left;
        out[1] = e.top;
        out[2] = e.right;
        out[3] = e.bottom;
    }
}

// The top level has no parent to place it, so its boxes are placed here, edges first; the walk
// then places the children of each level in turn.
void UiLayoutSolver::PlacePass() {
    UiLayoutCache& c = *cache;
    // One level needs two entries, its start and its end; with fewer there is nothing to place.
    if (c.depth_start.size() < 2) return;
    uint32_t first = c.depth_start[0];
    uint32_t end = c.depth_start[1];
    if (c.full_path) ResolveLevelEdges(first, end);
    EachOf(c.free_nodes, 0, first, end, &UiLayoutSolver::PlaceAnchored);
    if (c.full_path)
        EachOf(c.out_of_flow_nodes, 0, first, end, &UiLayoutSolver::PlaceOutOfFlow);
    WalkLevels(0, first, end, &UiLayoutSolver::PlaceLevel);
}

// Children of consecutive slots are themselves consecutive, so a range on one level maps to a
// single range on the next. If level [1, 3) has first_child[1] = 3 and first_child[3] = 7, the
// next is [3, 7). This needs a valid first_child entry even for childless slots and at the end
// bound.
void UiLayoutSolver::WalkLevels(uint32_t d, uint32_t first, uint32_t end,
                                void (UiLayoutSolver::*step)(uint32_t, uint32_t, uint32_t)) {
    const UiLayoutCache& c = *cache;
    for (; first < end; ++d) {
        (this->*step)(d, first, end);
        const uint32_t nf = c.first_child[first];
        end = c.first_child[end];
        first = nf;
    }
}

// Places the children of [first, end), not those slots themselves, whose rectangles must already
// be final.
void UiLayoutSolver::PlaceLevel(uint32_t d, uint32_t first, uint32_t end) {
    UiLayoutCache& c = *cache;
    const uint32_t nf = c.first_child[first];
    const uint32_t ne = c.first_child[end];
    // The children's edges depend only on levels already placed, and have to be ready before the
    // box containers and the out-of-flow step use them.
    if (c.full_path) ResolveLevelEdges(nf, ne);
    EachOf(c.hstack_containers, d, first, end, &UiLayoutSolver::PlaceHStack);
    EachOf(c.vstack_containers, d, first, end, &UiLayoutSolver::PlaceVStack);
    EachOf(c.grid_containers, d, first, end, &UiLayoutSolver::PlaceCellGrid);
    if (c.full_path) PlaceBoxContainers(d, first, end);
    // Tested only after the containers ran, so box containers without children are still visited.
    if (nf >= ne) return;
    EachOf(c.free_nodes, d + 1, nf, ne, &UiLayoutSolver::PlaceAnchored);
    // Last on the level, since a static position can depend on in-flow siblings.
    if (c.full_path)
        EachOf(c.out_of_flow_nodes, d + 1, nf, ne, &UiLayoutSolver::PlaceOutOfFlow);
}

// Horizontal and vertical stacks share one body; the axes differ only in which content
// size may be clamped to the available space (widths of kinds 0 and 3; never heights).
void UiLayoutSolver::PlaceStack(uint32_t P, bool horizontal) {
    UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    const UiLayoutRect C = ContentRect(P);
    const float cw = C.w;
    const float ch = C.h;
    const float mainAvail = horizontal ? cw : ch;
    const float crossAvail = horizontal ? ch : cw;
    const float gap = Gap(pi, horizontal ? 0 : 1);
    const uint32_t b = c.first_child[P];
    // Out-of-flow children sit after inflow_end, so they take neither space nor a gap.
    const uint32_t e = c.inflow_end[P];
    const uint32_t count = e - b;

    auto widthOf = [&](uint32_t s, uint32_t i) {
        if (in.ui_szm[i] & 1u) {
            float t = c.max_content_width[s];
            const uint8_t kind = (in.ui_szm[i] >> 2) & 3u;
            if (kind == 0 || kind == 3) t = std::min(t, std::max(cw, 0.0f));
            return t;
        }
        float t = ElementWidth(i);
        if (in.ui_units[i] & 4u) t = t * cw / 256.0f;
        return std::max(t, 0.0f);
    };
    auto heightOf = [&](uint32_t s, uint32_t i) {
        if (in.ui_szm[i] & 2u) return c.measured_height[s];
        float t = ElementHeight(i);
        if (in.ui_units[i] & 8u) t = t * ch / 256.0f;
        return std::max(t, 0.0f);
    };
    auto clampMain = [&](uint32_t i, float v) {
        return horizontal ? ClampWidth(i, v) : ClampHeight(i, v);
    };

    // First pass: clamped starting sizes and their sum, with a grow value of 256 counting as
    // factor 1.
    float S = 0.0f;
    float G = 0.0f;
    for (uint32_t s = b; s < e; ++s) {
        const uint32_t i = c.slot_input[s];
        const float t = horizontal ? widthOf(s, i) : heightOf(s, i);
        c.stack_main_size[s] = clampMain(i, t);
        c.stack_grow[s] = in.ui_grow[i] / 256.0f;
        S += c.stack_main_size[s];
        G += c.stack_grow[s];
    }
    // Example: 300 px, children of 100 and 50, gap 10 leave 140. Grow factors 1 and 3 add 35 and
    // 105, giving 135 and 155, which fill the 300 again with the gap.
    const float free = mainAvail - S - (count > 1 ? static_cast<float>(count - 1) * gap : 0.0f);
    UiLayout::Distribution dist;
    if (free > 0.0f && G > 0.0f) {
        // What a clamp takes away is not handed to the other children.
        for (uint32_t s = b; s < e; ++s)
            c.stack_main_size[s] =
                clampMain(c.slot_input[s], c.stack_main_size[s] + c.stack_grow[s] / G * free);
        // Growth has used the free space, so nothing is left to justify; whatever a maximum held
        // back remains after the last child.
        dist = {0.0f, gap};
    } else {
        dist = UiLayout::StackJustify(UiLayout::ReadStackAlign(ct.ui_fmain[pi]), free, gap, count);
    }
    const uint8_t crossMode = UiLayout::ReadStackAlign(ct.ui_fcross[pi]);
    float pos = (horizontal ? C.x : C.y) + dist.lead;
    for (uint32_t s = b; s < e; ++s) {
        const uint32_t i = c.slot_input[s];
        float u;
        // Stretch takes the full cross size but still passes through the limits below, so the
        // alignment offset must be computed from the clamped value.
        if (crossMode == 3) u = crossAvail;
        else u = horizontal ? heightOf(s, i) : widthOf(s, i);
        u = horizontal ? ClampHeight(i, u) : ClampWidth(i, u);
        float A = 0.0f;
        if (crossMode == 1) A = (crossAvail - u) / 2.0f;
        else if (crossMode == 2) A = crossAvail - u;
        const float main = c.stack_main_size[s];
        UiLayoutRect r;
        if (horizontal) {
            // Saved before the position offset is added, and pos advances by the main size alone,
            // so shifting one child does not move its siblings.
            c.static_x[s] = pos;
            c.static_y[s] = C.y + A;
            r = {pos, C.y + A, main, u};
        } else {
            c.static_x[s] = C.x + A;
            c.static_y[s] = pos;
            r = {C.x + A, pos, u, main};
        }
        r.x += (in.ui_units[i] & 1u) ? in.pos_0[i] * cw : in.pos_0[i];
        r.y += (in.ui_units[i] & 2u) ? in.pos_1[i] * ch : in.pos_1[i];
        Finish(s, C, r);
        pos += dist.spacing + main;
    }
}

void UiLayoutSolver::PlaceCellGrid(uint32_t P) {
    UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    const UiLayoutRect C = ContentRect(P);
    // A negative column count or cell size would place cells backwards or with negative
    // sizes; they read as one column and as empty cells.
    const uint32_t cols = ct.ui_fcols[pi] > 0 ? static_cast<uint32_t>(ct.ui_fcols[pi]) : 1u;
    const float cw = std::max<float>(ct.ui_fcw[pi], 0.0f);
    const float chh = std::max<float>(ct.ui_fch[pi], 0.0f);
    const float gx = Gap(pi, 0);
    const float gy = Gap(pi, 1);
    const uint32_t b = c.first_child[P];
    const uint32_t e = c.inflow_end[P];
    for (uint32_t s = b; s < e; ++s) {
        const uint32_t i = c.slot_input[s];
        // Cells fill row by row. With 3 columns, 40 px cells and gap 5, child 4 lands in column 1,
        // row 1, at x = 45 from the content edge. Since cols is at least 1, the divisions are
        // defined.
        const uint32_t k = s - b;
        const float x = C.x + static_cast<float>(k % cols) * (cw + gx);
        const float y = C.y + static_cast<float>(k / cols) * (chh + gy);
        // A maximum can shrink the box inside its cell and a minimum can push it beyond; the cell
        // step stays the same either way.
        float w = std::min(cw, in.ui_maxw[i] ? static_cast<float>(in.ui_maxw[i]) : cw);
        w = std::max(w, static_cast<float>(in.ui_minw[i]));
        float h = std::min(chh, in.ui_maxh[i] ? static_cast<float>(in.ui_maxh[i]) : chh);
        h = std::max(h, static_cast<float>(in.ui_minh[i]));
        c.static_x[s] = x;
        c.static_y[s] = y;
        UiLayoutRect r{x, y, w, h};
        r.x += (in.ui_units[i] & 1u) ? in.pos_0[i] * C.w : in.pos_0[i];
        r.y += (in.ui_units[i] & 2u) ? in.pos_1[i] * C.h : in.pos_1[i];
        Finish(s, C, r);
    }
}

// Works from the parent's whole rectangle, not its content box, so the parent's edges do not shift
// anchored children.
void UiLayoutSolver::PlaceAnchored(uint32_t s) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const uint32_t p = c.parent_slot[s];
    const UiLayoutRect R = p == kNone ? canvas_rect : c.rects[p];
    const bool isInline = in.inline_host && in.inline_host[i] < n;
    float H = R.h;
    // A percentage height of an inline element follows its host when that is definite. The
    // replaced H then also drives the vertical anchors and a percentage y position.
    if (isInline && (in.ui_units[i] & 8u)) {
        const float b = PercentHeightBasis(s);
        if (b >= 0.0f) H = b;
    }
    const float ax0 = in.ui_anx0[i] / 65535.0f;
    const float spanW = (in.ui_anx1[i] / 65535.0f - ax0) * R.w;
    const float spanH = (static_cast<float>(in.ui_any1[i]) - static_cast<float>(in.ui_any0[i])) /
                        65535.0f * H;
    float w = AnchoredWidth(s, spanW, R.w);
    float h = AnchoredHeight(s, c.measured_height[s], spanH, H);
    const float px = in.ui_pvx[i] / 255.0f;
    const float py = in.ui_pvy[i] / 255.0f;
    // The pivot marks the same fraction of the span and of the box, and the two points are laid on
    // each other. With a 400 px span and a 380 px box, pivot 0 gives an offset of 0 and pivot 255
    // one of 20.
    const float x = R.x + ax0 * R.w + px * spanW - px * w +
                    ((in.ui_units[i] & 1u) ? in.pos_0[i] * R.w : in.pos_0[i]);
    const float y = R.y + in.ui_any0[i] / 65535.0f * H + py * spanH - py * h +
                    ((in.ui_units[i] & 2u) ? in.pos_1[i] * H : in.pos_1[i]);
    if (c.full_path && isInline) {
        w = ClampBoxMinMax(s, kWidth, w, R.w);
        h = ClampBoxMinMax(s, kHeight, h, PercentHeightBasis(s));
    }
    // Here the static position already contains the element's position offset, unlike in stacks
    // and cell grids.
    c.static_x[s] = x;
    c.static_y[s] = y;
    Finish(s, R, {x, y, w, h});
}

}  // namespace Oskeldar::Quorvane::Ui
