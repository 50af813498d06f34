// Multi-column flows: the content is laid out as one tall column of the column width, a
// breaker walks it in document order and decides where each column starts, and the boxes
// then move up by their column's start and across by its offset. Boxes that straddle a
// column end and may be split become the bounding box of their pieces. The same breaker,
// without recording, finds the balanced column height.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr float kEdgeTolerance = 1.0f / 256.0f;
constexpr float kOutOfFlowLift = 1.0f / 128.0f;
constexpr float kShortageFloor = 1.0f / 64.0f;
constexpr float kNoPosition = -3.0e38f;
// Past this many columns the rest of the content overflows the last one: a page's
// height:1px box over a tall child would otherwise open a column per pixel.
constexpr int64_t kMaxColumns = 65536;
// The balancing search moves by the smallest change that moves a break; this bounds it.
constexpr uint32_t kMaxBalanceProbes = 1024;

void NoteShortage(UiColumnBreaker& b, float x) { b.smallest_shortage = std::min(b.smallest_shortage, std::max(x, kShortageFloor)); }

}  // namespace

uint32_t UiLayoutSolver::ColumnIndex(float y) const {
    const std::vector<float>& breaks = cache->column_breaks;
    const auto it = std::upper_bound(breaks.begin(), breaks.end(), y + kEdgeTolerance);
    const auto k = static_cast<uint32_t>(it - breaks.begin());
    return k == 0 ? 0 : k - 1;
}

void UiLayoutSolver::AddBreak(UiColumnBreaker& b, float at, float used) {
    if (b.record) {
        cache->column_breaks.push_back(at);
        cache->column_used.push_back(used);
    }
    ++b.columns;
    b.column_start = at;
    b.has_content = 0;
}

void UiLayoutSolver::BreakBefore(UiColumnBreaker& b, float ref, float shortage) {
    if (!b.has_content || !(b.column_start < ref)) return;
    NoteShortage(b, shortage);
    AddBreak(b, ref, std::max(b.extent - b.column_start, b.height));
}

void UiLayoutSolver::BreakWithShortage(UiColumnBreaker& b, float at, float used, float end) {
    NoteShortage(b, end - (b.column_start + b.height));
    AddBreak(b, at, used);
    b.has_content = 1;
}

void UiLayoutSolver::BreakBeforeHead(UiColumnBreaker& b, float top, float first, float shortage) {
    if (!(top > b.column_start) || !(first > b.column_start + b.height + kEdgeTolerance)) return;
    NoteShortage(b, shortage);
    b.overflowed = 1;
    AddBreak(b, top, std::max(b.extent - b.column_start, b.height));
}

void UiLayoutSolver::FillThrough(UiColumnBreaker& b, float a, float end) {
    while (a > b.column_start + b.height + kEdgeTolerance && a > b.extent + kEdgeTolerance) {
        NoteShortage(b, end - (b.column_start + b.height));
        const float next = std::max(b.extent, b.column_start + b.height);
        // Far down in floats a column start plus a small height is the start again; the rest
        // then overflows the last column, as it does past the column limit.
        if (!(next > b.column_start) || b.columns >= kMaxColumns) {
            b.overflowed = 1;
            return;
        }
        if (b.record) {
            cache->column_breaks.push_back(next);
            cache->column_used.push_back(std::max(b.extent - b.column_start, b.height));
        }
        ++b.columns;
        b.column_start = next;
        b.has_content = 1;
    }
}

void UiLayoutSolver::BreakBeforeBottomEdge(UiColumnBreaker& b, float a, float end, bool flag) {
    if (!(end > b.column_start + b.height + kEdgeTolerance)) return;
    if (a > b.column_start) {
        if (flag) b.overflowed = 1;
        BreakWithShortage(b, a, std::min(std::max(b.extent - b.column_start, b.height), a - b.column_start), end);
    }
    b.pending_valid = 0;
    b.has_content = 1;
    b.extent = std::max(b.extent, end);
}

void UiLayoutSolver::BreakLeafBlock(UiColumnBreaker& b, uint32_t s, float top, float end) {
    const UiLayoutEdges e = EdgesOf(s);
    const float ct = top + e.top, cb = end - e.bottom;
    const bool empty = ct + kEdgeTolerance >= cb;
    const bool split = !empty || (e.top > 0.0f && e.bottom > 0.0f);
    const float first = split ? ct : end;
    b.tallest = std::max({b.tallest, first - top, end - cb});
    const auto shortage = [&] {
        const float x = split ? end - std::max(0.0f, ct - (b.column_start + b.height)) : end;
        return x - (b.column_start + b.height);
    };
    const bool headFits = b.column_start + b.height - kEdgeTolerance > top &&
                          b.column_start + b.height + kEdgeTolerance >= first;
    if (empty || !headFits) BreakBefore(b, b.pending_valid ? b.pending_top : top, shortage());
    BreakBeforeHead(b, top, first, shortage());
    b.pending_valid = 0;
    b.has_content = 1;
    b.extent = std::max(b.extent, first);
    FillThrough(b, cb, end);
    if (split) BreakBeforeBottomEdge(b, cb, end, empty);
    b.pending_valid = 0;
    b.has_content = 1;
    b.extent = std::max(b.extent, end);
}

float UiLayoutSolver::LastBreakableChildTop(const UiColumnBreaker& b, uint32_t s, float dy) const {
    const UiLayoutCache& c = *cache;
    const uint32_t first = c.first_child[s];
    const uint32_t end = SkipTrailingFloats(s, c.inflow_end[s]);
    if (first >= end) return kNoPosition;
    const uint32_t last = end - 1;
    const float d = c.rects[s].y - c.static_y[s] + dy;
    const float t = c.static_y[last] - d - b.content_top;
    const uint32_t li = c.slot_input[last];
    if (t >= b.column_start - kEdgeTolerance && IsFragmentable(last) && Mode(li) == 4 && !(in.ui_bflags[li] & 128u)) {
        const float r = LastBreakableChildTop(b, last, d);
        if (r != kNoPosition) return r;
    }
    return first == last ? kNoPosition : t;
}

void UiLayoutSolver::BreakContainer(UiColumnBreaker& b, uint32_t s, float top, float end, float dy) {
    const UiLayoutCache& c = *cache;
    if (!b.pending_valid) {
        b.pending_top = top;
        b.pending_valid = 1;
    }
    const float before = b.has_content ? b.pending_top : kNoPosition;
    const bool flow = Mode(c.slot_input[s]) == 4;
    const UiLayoutEdges e = EdgesOf(s);
    if (flow) b.tallest = std::max({b.tallest, e.top, e.bottom});
    BreakChildren(b, s, c.rects[s].y - c.static_y[s] + dy);
    if (flow && e.bottom > 0.0f) {
        const float cb = end - e.bottom;
        if (c.rects[s].h <= c.measured_height[s] + kEdgeTolerance) {
            // Its height is its content's: the last child moves on with the bottom edge.
            if (end > b.column_start + b.height + kEdgeTolerance) {
                const float g = LastBreakableChildTop(b, s, dy);
                const float h = b.column_start < g ? g : before;
                if (b.column_start < h) BreakWithShortage(b, h, b.height, end);
            }
        } else {
            FillThrough(b, cb, cb);
        }
        BreakBeforeBottomEdge(b, cb, end, true);
        return;
    }
    FillThrough(b, end, end);
}

void UiLayoutSolver::BreakItem(UiColumnBreaker& b, uint32_t s, float dy) {
    const UiLayoutCache& c = *cache;
    const float top = c.static_y[s] - dy - b.content_top;
    const float end = top + c.rects[s].h;
    const auto fits = [&] {
        b.pending_valid = 0;
        b.has_content = 1;
        b.extent = std::max(b.extent, end);
    };
    if (b.column_start + b.height + kEdgeTolerance >= end) {
        fits();
        return;
    }
    const float ref = b.pending_valid ? b.pending_top : top;
    if (!IsFragmentable(s)) {
        b.tallest = std::max(b.tallest, end - top);
        BreakBefore(b, ref, end - (b.column_start + b.height));
        if (b.column_start < top && end > b.column_start + b.height + kEdgeTolerance) {
            NoteShortage(b, end - (b.column_start + b.height));
            b.overflowed = 1;
            AddBreak(b, top, std::max(b.extent - b.column_start, b.height));
        }
        fits();
        return;
    }
    if (in.ui_bflags[c.slot_input[s]] & 128u) {
        BreakBefore(b, ref, end - (b.column_start + b.height));
        if (b.column_start + b.height + kEdgeTolerance >= end) {
            fits();
            return;
        }
        b.overflowed = 1;
    }
    if (c.inflow_end[s] > c.first_child[s]) BreakContainer(b, s, top, end, dy);
    else BreakLeafBlock(b, s, top, end);
}

void UiLayoutSolver::BreakChildren(UiColumnBreaker& b, uint32_t slot, float dy) {
    const UiLayoutCache& c = *cache;
    const bool table = Mode(c.slot_input[slot]) == 7;
    for (uint32_t s = c.first_child[slot]; s < c.inflow_end[slot]; ++s) {
        if (table && IsTableRowOrGroup(s)) continue;
        BreakItem(b, s, dy);
    }
}

bool UiLayoutSolver::IsPinnedOutOfFlow(uint32_t s, uint32_t container) const {
    const UiLayoutCache& c = *cache;
    if (!IsOutOfFlow(c.slot_input[s]) || c.static_follow_y[s] != kNoPosition) return false;
    return c.abs_container[s] == kNone || c.abs_container[s] <= container;
}

void UiLayoutSolver::ShiftSubtree(const UiColumnFrame& f, uint32_t s, float dx, float dy) {
    UiLayoutCache& c = *cache;
    c.rects[s].x += dx;
    c.static_x[s] += dx;
    c.rects[s].y += dy;
    c.static_y[s] += dy;
    for (uint32_t k = c.first_child[s]; k < c.first_child[s + 1]; ++k)
        if (!IsPinnedOutOfFlow(k, f.slot)) ShiftSubtree(f, k, dx, dy);
}

void UiLayoutSolver::SplitAcrossColumns(const UiColumnFrame& f, uint32_t s, uint32_t k, float end, float dy) {
    UiLayoutCache& c = *cache;
    const uint32_t e = std::max(ColumnIndex(end - kOutOfFlowLift), k);
    const float xk = ColumnOffset(f.geometry, k), xe = ColumnOffset(f.geometry, e);
    const float o = c.rects[s].y - c.static_y[s];
    c.rects[s].x += xk;
    c.rects[s].w += xe - xk;
    c.rects[s].y = dy + f.content_top + o;
    float h = end - c.column_breaks[e];
    for (uint32_t j = k; j < e && j < c.column_used.size(); ++j) h = std::max(h, c.column_used[j]);
    c.rects[s].h = h;
    c.static_x[s] += xk;
    c.static_y[s] = dy + f.content_top;
    for (uint32_t child = c.first_child[s]; child < c.first_child[s + 1]; ++child)
        PlaceInColumn(f, child, o + dy);
}

void UiLayoutSolver::PlaceInColumn(const UiColumnFrame& f, uint32_t s, float dy) {
    const UiLayoutCache& c = *cache;
    if (IsPinnedOutOfFlow(s, f.slot)) return;
    const bool outOfFlow = IsOutOfFlow(c.slot_input[s]);
    const float top = c.static_y[s] - dy - f.content_top;
    const float end = top + c.rects[s].h;
    const uint32_t k = ColumnIndex(outOfFlow ? top - kOutOfFlowLift : top);
    const float next = k + 1 < c.column_breaks.size() ? c.column_breaks[k + 1] : kLayoutInfinity;
    if (!outOfFlow && (IsFragmentable(s) || IsTableRowOrGroup(s)) && end > next + kEdgeTolerance) {
        SplitAcrossColumns(f, s, k, end, dy);
        return;
    }
    const float dx = ColumnOffset(f.geometry, k), up = -c.column_breaks[k];
    if (dx != 0.0f || up != 0.0f) ShiftSubtree(f, s, dx, up);
}

void UiLayoutSolver::FragmentColumns(uint32_t slot) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const UiLayoutRect C = ContentRect(slot);
    float H = c.column_height[slot];
    if (c.height_definite[slot]) H = (in.ui_cols[i] & 0x80000000u) ? C.h : std::min(C.h, H);
    H = std::max(H, 1.0f);
    const UiLayoutEdges e = EdgesOf(slot);
    UiColumnFrame f{slot, C.y, H, ColumnGeometry(slot, std::max(c.rects[slot].w - e.left - e.right, 0.0f))};
    UiColumnBreaker b;
    b.height = H;
    b.content_top = C.y;
    b.record = 1;
    c.column_breaks.assign(1, 0.0f);
    c.column_used.clear();
    BreakChildren(b, slot, 0.0f);
    if (c.column_breaks.size() == 1) return;
    for (uint32_t s = c.first_child[slot]; s < c.first_child[slot + 1]; ++s) PlaceInColumn(f, s, 0.0f);
}

UiColumnBreaker UiLayoutSolver::ColumnProbe(uint32_t slot, float height) {
    UiColumnBreaker b;
    b.height = height;
    b.content_top = ContentRect(slot).y;
    BreakChildren(b, slot, 0.0f);
    ++cache->last_balance_probes;
    return b;
}

float UiLayoutSolver::BalanceColumnHeight(uint32_t slot, float content, float limit) {
    const UiLayoutCache& c = *cache;
    const UiLayoutEdges e = EdgesOf(slot);
    const int64_t count = ColumnGeometry(slot, std::max(c.rects[slot].w - e.left - e.right, 0.0f)).count;
    cache->last_balance_probes = 0;
    float h = std::min(limit, static_cast<float>(std::ceil(static_cast<double>(content) / count * 64.0) / 64.0));
    UiColumnBreaker p = ColumnProbe(slot, std::max(1.0f, h));
    if (p.tallest > h && limit > h) {
        h = std::min(limit, p.tallest);
        p = ColumnProbe(slot, std::max(1.0f, h));
    }
    while (cache->last_balance_probes < kMaxBalanceProbes) {
        if (p.columns <= count && !p.overflowed) return h;
        if (limit <= h) return h;
        float next = std::nextafter(h, limit);
        if (p.smallest_shortage < kLayoutInfinity) next = std::max(next, h + p.smallest_shortage);
        h = std::min(limit, next);
        p = ColumnProbe(slot, std::max(1.0f, h));
    }
    return h;
}

void UiLayoutSolver::ColumnHeightStep(uint32_t slot) {
    UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const float content = FlowContentHeight(slot);
    PlaceSubtreeLevels(static_cast<uint32_t>(c.slot_depth[slot]), slot, slot + 1);
    const float limit = MaxContentHeightLimit(slot);
    const UiLayoutEdges e = EdgesOf(slot);
    const float inner = std::max(content - e.top - e.bottom, 0.0f);
    float h;
    if (in.ui_cols[i] & 0x80000000u) h = limit < kLayoutInfinity ? limit : inner;
    else h = BalanceColumnHeight(slot, inner, limit);
    c.most_balance_probes = std::max(c.most_balance_probes, c.last_balance_probes);
    c.column_height[slot] = h;
    if (!(in.ui_contain[i] & 2u)) c.measured_height[slot] = e.top + e.bottom + h;
}

}  // namespace Oskeldar::Quorvane::Ui
