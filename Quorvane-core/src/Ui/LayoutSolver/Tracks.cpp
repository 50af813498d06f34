// Tracks containers: the container's track lists expanded for its size, its in-flow
// children placed on them, the final lists with implicit tracks, one axis's sizing
// request, the track positions and the grid-area containing blocks of out-of-flow
// children.
#include <algorithm>

#include "Ui/Layout/GridTracks.h"
#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

const UiGridTrackSet kEmptyTrackSet{};

uint8_t ContentCode(uint8_t v) { return v > 10 ? 0 : v; }

}  // namespace

UiTracksWork& UiLayoutSolver::Tracks() {
    if (!cache->tracks_work) cache->tracks_work = std::make_shared<UiTracksWork>();
    return *cache->tracks_work;
}

// The gap helper counts x as axis 0; here columns are kWidth.
float UiLayoutSolver::TrackGap(uint32_t slot, int axis) const {
    return Gap(cache->slot_input[slot], axis == kWidth ? 0 : 1);
}

void UiLayoutSolver::TracksSetup(uint32_t slot, const UiTrackAvailability& cols, const UiTrackAvailability& rows) {
    UiLayoutCache& c = *cache;
    UiTracksWork& w = Tracks();
    const uint32_t i = c.slot_input[slot];
    const UiGridTrackSet* set = ct.ui_tracks ? ct.ui_tracks[i] : nullptr;
    if (!set) set = &kEmptyTrackSet;
    UiGridTracks::Expand(set->lists[0], cols.definite != 0, cols.size, TrackGap(slot, kWidth), w.expanded[kWidth],
                         cols.minimum);
    UiGridTracks::Expand(set->lists[1], rows.definite != 0, rows.size, TrackGap(slot, kHeight), w.expanded[kHeight],
                         rows.minimum);
    const uint32_t b = c.first_child[slot];
    const uint32_t count = c.inflow_end[slot] - b;
    w.lines.resize(static_cast<size_t>(count) * 4);
    w.areas.assign(count, UiGridItemArea{});
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t ci = c.slot_input[b + k];
        int16_t* l = &w.lines[static_cast<size_t>(k) * 4];
        l[0] = in.ui_gcs[ci];
        l[1] = in.ui_gce[ci];
        l[2] = in.ui_grs[ci];
        l[3] = in.ui_gre[ci];
    }
    const uint8_t flow = ct.ui_fdir[i];
    UiGridTracks::PlaceItems(w.lines.data(), count, static_cast<uint32_t>(w.expanded[kWidth].tracks.size()),
                             static_cast<uint32_t>(w.expanded[kHeight].tracks.size()), (flow & 16u) != 0,
                             (flow & 32u) != 0, w.placement, w.areas.data(), w.summary);
    UiGridTracks::BuildFinalTracks(w.expanded[kWidth], w.summary.column_count, w.summary.columns_before,
                                   set->lists[2].tracks, w.tracks[kWidth], w.collapsed[kWidth]);
    UiGridTracks::BuildFinalTracks(w.expanded[kHeight], w.summary.row_count, w.summary.rows_before,
                                   set->lists[3].tracks, w.tracks[kHeight], w.collapsed[kHeight]);
    UiGridTracks::CollapseEmptyAutoFitTracks(w.expanded[kWidth], w.summary.columns_before, w.areas.data(), count,
                                             true, w.tracks[kWidth], w.collapsed[kWidth]);
    UiGridTracks::CollapseEmptyAutoFitTracks(w.expanded[kHeight], w.summary.rows_before, w.areas.data(), count,
                                             false, w.tracks[kHeight], w.collapsed[kHeight]);
    for (auto& v : w.sizes) v.assign(0, 0.0f);
    for (auto& v : w.positions) v.assign(0, 0.0f);
}

void UiLayoutSolver::SizeTracks(int axis, uint8_t mode, float available, uint32_t slot, const UiTrackBounds& bounds) {
    UiTracksWork& w = Tracks();
    const uint32_t i = cache->slot_input[slot];
    const float gap = TrackGap(slot, axis);
    const auto items = static_cast<uint32_t>(w.areas.size());
    w.starts.resize(items);
    w.spans.resize(items);
    for (uint32_t k = 0; k < items; ++k) {
        const UiGridItemArea& a = w.areas[k];
        w.starts[k] = static_cast<uint32_t>(axis == kWidth ? a.column_start : a.row_start);
        w.spans[k] = static_cast<uint32_t>(axis == kWidth ? a.column_span : a.row_span);
    }
    w.contributions.resize(items);
    const std::vector<UiGridTrack>& tracks = w.tracks[axis];
    w.sizes[axis].assign(tracks.size(), 0.0f);
    const auto collapsed = static_cast<float>(std::count(w.collapsed[axis].begin(), w.collapsed[axis].end(), 1));
    const float back = collapsed * gap;  // collapsed tracks give their gaps back
    UiGridAxisSizing req;
    req.tracks = tracks.data();
    req.track_count = static_cast<uint32_t>(tracks.size());
    req.item_starts = w.starts.data();
    req.item_spans = w.spans.data();
    req.contributions = w.contributions.data();
    req.item_count = items;
    req.available = back + available;
    req.gap = gap;
    req.mode = mode;
    req.minimum_size = bounds.minimum >= 0.0f ? bounds.minimum + back : -1.0f;
    req.maximum_size = bounds.maximum >= 0.0f ? bounds.maximum + back : -1.0f;
    const uint8_t align = axis == kWidth ? ct.ui_fjc[i] : ct.ui_fac[i];
    req.stretch = align >= 1 && align <= 10 ? static_cast<uint8_t>(align == 4) : 1;
    UiGridTracks::SizeTracks(req, w.sizing, w.sizes[axis].data());
}

float UiLayoutSolver::CollapsedGapTotal(int axis, uint32_t slot) {
    const UiTracksWork& w = Tracks();
    const auto live = static_cast<uint32_t>(std::count(w.collapsed[axis].begin(), w.collapsed[axis].end(), 0));
    return live < 2 ? 0.0f : static_cast<float>(live - 1) * TrackGap(slot, axis);
}

void UiLayoutSolver::DistributeTracks(int axis, uint32_t slot, float start, float size, bool distribute) {
    UiTracksWork& w = Tracks();
    const uint32_t i = cache->slot_input[slot];
    const float gap = TrackGap(slot, axis);
    const std::vector<float>& sizes = w.sizes[axis];
    const std::vector<uint8_t>& collapsed = w.collapsed[axis];
    float sum = 0.0f;
    for (float s : sizes) sum += s;
    const auto live = static_cast<uint32_t>(std::count(collapsed.begin(), collapsed.end(), 0));
    uint8_t align = ContentCode(axis == kWidth ? ct.ui_fjc[i] : ct.ui_fac[i]);
    // Normal and stretch start here: stretching is the sizing's, through its request.
    if (align == 0 || align == 4 || align == 8 || align == 9) align = 1;
    else if (align == 10) align = 2;
    const UiLayout::Distribution d =
        UiLayout::DistributeContent(align, distribute ? size - (CollapsedGapTotal(axis, slot) + sum) : 0.0f, live);
    std::vector<float>& pos = w.positions[axis];
    pos.assign(sizes.size(), 0.0f);
    float p = start + d.lead;
    for (size_t t = 0; t < sizes.size(); ++t) {
        pos[t] = p;
        if (!collapsed[t]) p += gap + sizes[t] + d.spacing;
    }
}

// Margin-box widths, percentages against an indefinite size.
UiGridItemContribution UiLayoutSolver::GridItemWidthContribution(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const bool contentKindMax = ((in.ui_szm[i] >> 2) & 3u) == 2;
    UiGridItemContribution r;
    r.min_content = ItemContribution(slot, contentKindMax ? c.max_content_width[slot] : c.min_content_width[slot]);
    r.max_content = MaxContentContribution(slot);
    const bool fromContent = (in.ui_szm[i] & 1u) || (in.ui_units[i] & 4u);
    if (!fromContent) {
        r.minimum = r.min_content;
    } else if (in.ui_bflags[i] & 2u) {
        r.minimum = ItemContribution(slot, c.min_content_width[slot]);
    } else {
        const UiLayoutEdges e = ContentEdges(i, -1.0f);
        const float edges = e.left + e.right;
        const float mn = AxisMinSize(i, kWidth, -1.0f);
        r.minimum = HorizontalMargins(i, -1.0f) + (BorderBoxSizing(i) ? std::max(edges, mn) : mn + edges);
    }
    return r;
}

float UiLayoutSolver::MaxContentContribution(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[slot];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    const float edges = e.left + e.right;
    float b = c.max_content_width[slot];
    if (!(in.ui_szm[i] & 1u) && !(in.ui_units[i] & 4u)) {
        const float d = DeclaredSize(i, kWidth, 0.0f);
        b = BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges;
    }
    b = ClampBoxSize(i, kWidth, b, edges, -1.0f);
    if (Mode(i) == 7) b = std::max(b, c.min_content_width[slot]);
    return b + HorizontalMargins(i, -1.0f);
}

void UiLayoutSolver::SizeTrackColumns(uint32_t slot, uint8_t mode, float width) {
    UiTracksWork& w = Tracks();
    const uint32_t b = cache->first_child[slot];
    w.contributions.resize(w.areas.size());
    for (uint32_t k = 0; k < w.areas.size(); ++k) w.contributions[k] = GridItemWidthContribution(b + k);
    SizeTracks(kWidth, mode, width, slot, {});
}

UiTrackAvailability UiLayoutSolver::TrackRowAvailability(uint32_t slot) const {
    const UiLayoutCache& c = *cache;
    if (c.height_definite[slot]) return {1, ContentRect(slot).h, -1.0f};
    const UiLayoutEdges e = EdgesOf(slot);
    float lo = -1.0f, hi = -1.0f;
    MinMaxBounds(c.slot_input[slot], kHeight, e.top + e.bottom, PercentHeightReference(slot), lo, hi);
    if (hi >= 0.0f) return {1, hi, -1.0f};
    return {0, 0.0f, lo};
}

// From the start of the first track to the end of the last: gaps between them included.
float UiLayoutSolver::TrackAreaSize(int axis, uint32_t start, uint32_t span) {
    const UiTracksWork& w = Tracks();
    const uint32_t last = start + span - 1;
    if (last >= w.sizes[axis].size() || last >= w.positions[axis].size()) return 0.0f;
    return w.sizes[axis][last] + w.positions[axis][last] - w.positions[axis][start];
}

void UiLayoutSolver::TracksColumnPhase(uint32_t slot) {
    UiLayoutCache& c = *cache;
    const UiLayoutRect C = ContentRect(slot);
    TracksSetup(slot, {1, C.w, -1.0f}, TrackRowAvailability(slot));
    SizeTrackColumns(slot, 0, C.w);
    DistributeTracks(kWidth, slot, C.x, C.w, true);
    PlaceGridOutOfFlow(slot, kWidth);
    const UiTracksWork& w = Tracks();
    const uint32_t pi = c.slot_input[slot];
    const uint32_t b = c.first_child[slot];
    for (uint32_t k = 0; k < w.areas.size(); ++k) {
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        const UiGridItemArea& a = w.areas[k];
        const float g = TrackAreaSize(kWidth, static_cast<uint32_t>(a.column_start), static_cast<uint32_t>(a.column_span));
        const UiLayoutMargins m = HorizontalMarginPair(s, g);
        const float edges = c.box_edges[s * 4] + c.box_edges[s * 4 + 2];
        uint8_t j = UiLayout::ReadAlign(in.ui_jself[i]);
        if (j == 0) j = UiLayout::ReadAlign(ct.ui_fji[pi]);
        const bool ratio = in.ui_aspect[i] > 0.0f;
        float width = 0.0f;
        if (!ratio || j != 0) {
            if (j == 0) j = 4;
            const bool anyAuto = m.start_auto || m.end_auto;
            if (in.ui_szm[i] & 1u) {
                float t = 0.0f;
                if (j == 4 && !anyAuto && ((in.ui_szm[i] >> 2) & 3u) == 0) {
                    t = g - m.start - m.end;
                } else {
                    t = FitContentWidth(s, g - (m.start_auto ? 0.0f : m.start) - (m.end_auto ? 0.0f : m.end));
                    if (ratio) t = AspectClampWidth(s, t, g);
                }
                width = ClampBoxSize(i, kWidth, t, edges, g);
            } else {
                const float d = DeclaredSize(i, kWidth, g);
                width = ClampBoxSize(i, kWidth, BorderBoxSizing(i) ? std::max(edges, d) : std::max(d, 0.0f) + edges,
                                     edges, g);
            }
        } else if (AspectWidth(s, width)) {
            width = ClampBoxSize(i, kWidth, width, edges, g);
        } else {
            width = BlockWidth(s, g, m);
        }
        c.rects[s].w = width;
    }
}

void UiLayoutSolver::SizeTrackRows(uint32_t slot, uint8_t mode, float height, const UiTrackBounds& bounds) {
    UiLayoutCache& c = *cache;
    UiTracksWork& w = Tracks();
    const uint32_t b = c.first_child[slot];
    w.contributions.resize(w.areas.size());
    for (uint32_t k = 0; k < w.areas.size(); ++k) {
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        const UiGridItemArea& a = w.areas[k];
        const float W = TrackAreaSize(kWidth, static_cast<uint32_t>(a.column_start), static_cast<uint32_t>(a.column_span));
        const UiLayoutMargins vm = MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, W, false);
        const float m = (vm.start_auto ? 0.0f : vm.start) + (vm.end_auto ? 0.0f : vm.end);
        const float h = BorderBoxHeight(s, -1.0f);
        UiGridItemContribution r{h + m, h + m, h + m};
        if (((in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u)) && !(in.ui_bflags[i] & 4u)) {
            const float E = c.box_edges[s * 4 + 1] + c.box_edges[s * 4 + 3];
            const float mn = AxisMinSize(i, kHeight, -1.0f);
            r.minimum = (BorderBoxSizing(i) ? std::max(E, mn) : mn + E) + m;
        }
        if (w.any_baseline && k < w.baseline_item.size() && w.baseline_item[k]) {
            r.min_content += w.shift[k];
            r.max_content += w.shift[k];
            r.minimum += w.shift[k];
        }
        w.contributions[k] = r;
    }
    SizeTracks(kHeight, mode, height, slot, bounds);
}

// align-self in rows: the item's, the container's, stretch; a ratio item starts when the
// container gives none.
uint8_t UiLayoutSolver::TrackAlignSelf(uint32_t s, uint32_t P) const {
    const uint32_t i = cache->slot_input[s];
    const uint8_t own = UiLayout::ReadAlign(in.ui_aself[i]);
    if (own) return own;
    const uint8_t items = UiLayout::ReadAlign(ct.ui_fai[cache->slot_input[P]]);
    if (in.ui_aspect[i] > 0.0f && items == 0) return 1;
    return items ? items : 4;
}

void UiLayoutSolver::PrepareBaselineArrays(uint32_t items, uint32_t rows) {
    UiTracksWork& w = Tracks();
    w.baseline_item.assign(items, 0);
    w.baseline.assign(items, 0.0f);
    w.shift.assign(items, 0.0f);
    w.row_ascent.assign(rows, 0.0f);
    w.row_descent.assign(rows, 0.0f);
    w.any_baseline = 0;
}

void UiLayoutSolver::TrackBaselines(uint32_t slot) {
    UiLayoutCache& c = *cache;
    UiTracksWork& w = Tracks();
    const uint32_t b = c.first_child[slot];
    const auto items = static_cast<uint32_t>(w.areas.size());
    const uint8_t fai = UiLayout::ReadAlign(ct.ui_fai[c.slot_input[slot]]);
    auto code = [&](uint32_t k) {
        const uint8_t own = UiLayout::ReadAlign(in.ui_aself[c.slot_input[b + k]]);
        return own ? own : fai;
    };
    uint32_t first = 0;
    while (first < items && code(first) != 8) ++first;
    PrepareBaselineArrays(first < items ? items : 0, first < items ? static_cast<uint32_t>(w.tracks[kHeight].size()) : 0);
    if (first == items) return;
    for (uint32_t k = first; k < items; ++k) {
        if (code(k) != 8) continue;
        const uint32_t s = b + k;
        const UiGridItemArea& a = w.areas[k];
        const float o = TrackAreaSize(kWidth, static_cast<uint32_t>(a.column_start), static_cast<uint32_t>(a.column_span));
        const UiLayoutMargins vm = MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, o, false);
        if (vm.start_auto || vm.end_auto) continue;  // auto margins keep their own rule
        const float h = BorderBoxHeight(s, -1.0f);
        const BaselineResult fb = FirstBaseline(s, h, 0);
        const auto row = static_cast<uint32_t>(a.row_start);
        if (row >= w.row_ascent.size()) continue;
        w.baseline_item[k] = 1;
        w.baseline[k] = vm.start + (fb.found ? fb.baseline : h);
        w.row_ascent[row] = std::max(w.row_ascent[row], w.baseline[k]);
        w.row_descent[row] = std::max(w.row_descent[row], vm.start + vm.end + h - w.baseline[k]);
        w.any_baseline = 1;
    }
    if (!w.any_baseline) return;
    for (uint32_t k = 0; k < items; ++k)
        if (w.baseline_item[k]) w.shift[k] = w.row_ascent[static_cast<uint32_t>(w.areas[k].row_start)] - w.baseline[k];
}

UiTrackBounds UiLayoutSolver::TrackHeightBounds(uint32_t slot) const {
    const UiLayoutEdges e = EdgesOf(slot);
    UiTrackBounds r;
    MinMaxBounds(cache->slot_input[slot], kHeight, e.top + e.bottom, PercentHeightReference(slot), r.minimum,
                 r.maximum);
    return r;
}

// A declared height gives the content height; else the max height, else indefinite with
// the min height.
UiTrackAvailability UiLayoutSolver::TracksRowSpace(uint32_t slot, float E, float reference) const {
    const uint32_t i = cache->slot_input[slot];
    if (!(in.ui_szm[i] & 2u) && !(in.ui_units[i] & 8u)) {
        const float d = DeclaredSize(i, kHeight, 0.0f);
        if (d >= 0.0f) return {1, BorderBoxSizing(i) ? std::max(d - E, 0.0f) : d, -1.0f};
    }
    float lo = -1.0f, hi = -1.0f;
    MinMaxBounds(i, kHeight, E, reference, lo, hi);
    if (hi >= 0.0f) return {1, hi, -1.0f};
    return {0, 0.0f, lo};
}

float UiLayoutSolver::TracksIntrinsicWidth(uint32_t slot, bool minContent) {
    const uint32_t i = cache->slot_input[slot];
    const UiLayoutEdges e = ContentEdges(i, -1.0f);
    float lo = -1.0f, hi = -1.0f;
    MinMaxBounds(i, kWidth, e.left + e.right, -1.0f, lo, hi);
    const UiTrackAvailability cols = hi >= 0.0f ? UiTrackAvailability{1, hi, -1.0f} : UiTrackAvailability{0, 0.0f, lo};
    TracksSetup(slot, cols, TracksRowSpace(slot, e.top + e.bottom, -1.0f));
    SizeTrackColumns(slot, minContent ? 1 : 2, 0.0f);
    float sum = 0.0f;
    for (float v : Tracks().sizes[kWidth]) sum += v;
    return e.left + e.right + sum + CollapsedGapTotal(kWidth, slot);
}

float UiLayoutSolver::TracksContentHeight(uint32_t slot) {
    const UiLayoutEdges e = EdgesOf(slot);
    const float E = e.top + e.bottom;
    const UiTrackBounds bounds = TrackHeightBounds(slot);
    const UiLayoutRect C = ContentRect(slot);
    TracksSetup(slot, {1, C.w, -1.0f}, TracksRowSpace(slot, E, PercentHeightReference(slot)));
    SizeTrackColumns(slot, 0, C.w);
    DistributeTracks(kWidth, slot, C.x, C.w, true);
    TrackBaselines(slot);
    SizeTrackRows(slot, 2, 0.0f, bounds);
    const UiTracksWork& w = Tracks();
    float sum = 0.0f;
    for (float v : w.sizes[kHeight]) sum += v;
    return sum + CollapsedGapTotal(kHeight, slot) + E;
}

void UiLayoutSolver::TracksLayout(uint32_t slot) {
    UiLayoutCache& c = *cache;
    TracksColumnPhase(slot);
    TrackBaselines(slot);
    const UiLayoutRect C = ContentRect(slot);
    const bool definite = c.height_definite[slot] != 0;
    const UiTrackBounds bounds = definite ? UiTrackBounds{} : TrackHeightBounds(slot);
    SizeTrackRows(slot, definite ? 0 : 2, C.h, bounds);
    DistributeTracks(kHeight, slot, C.y, C.h, definite || bounds.minimum >= 0.0f || bounds.maximum >= 0.0f);
    PlaceGridOutOfFlow(slot, kHeight);
    const UiTracksWork& w = Tracks();
    const uint32_t b = c.first_child[slot];
    // A right-to-left grid (dir row-reverse) lays its columns out from the right edge: every
    // area is mirrored in the content box, and an item's start side inside it is its right.
    const bool mirrored = (ct.ui_fdir[c.slot_input[slot]] & 3u) == 1;
    for (uint32_t k = 0; k < w.areas.size(); ++k) {
        const uint32_t s = b + k;
        const uint32_t i = c.slot_input[s];
        const UiGridItemArea& ar = w.areas[k];
        const auto cs = static_cast<uint32_t>(ar.column_start), rs = static_cast<uint32_t>(ar.row_start);
        const float o = TrackAreaSize(kWidth, cs, static_cast<uint32_t>(ar.column_span));
        const float t = TrackAreaSize(kHeight, rs, static_cast<uint32_t>(ar.row_span));
        UiLayoutMargins hm = HorizontalMarginPair(s, o);
        if (mirrored) hm = UiLayoutMargins{hm.end, hm.start, hm.end_auto, hm.start_auto};
        const UiLayoutMargins vm = MarginPair(s, UiLayoutLen::kMgt, UiLayoutLen::kMgb, o, false);
        const float wd = c.rects[s].w;
        const float V = c.box_edges[s * 4 + 1] + c.box_edges[s * 4 + 3];
        const uint8_t a = TrackAlignSelf(s, slot);
        uint8_t j = UiLayout::ReadAlign(in.ui_jself[i]);
        if (j == 0) j = UiLayout::ReadAlign(ct.ui_fji[c.slot_input[slot]]);
        if (j == 0) j = 4;
        const bool vAuto = vm.start_auto || vm.end_auto;
        const bool stretched = a == 4 && !vAuto && ((in.ui_szm[i] >> 4) & 3u) == 0;
        const bool contentHeight = (in.ui_szm[i] & 2u) != 0;
        float D = 0.0f;
        if (contentHeight) {
            D = ClampBoxSize(i, kHeight, stretched ? t - vm.start - vm.end : std::max(V, c.measured_height[s]), V, t);
        } else {
            const float d = DeclaredSize(i, kHeight, t);
            D = ClampBoxSize(i, kHeight, BorderBoxSizing(i) ? std::max(V, d) : std::max(d, 0.0f) + V, V, t);
        }
        // Offset inside the area: auto margins take the free space first, then the code.
        auto offset = [](float room, float size, const UiLayoutMargins& m, uint8_t code) {
            const float free = room - size - (m.start_auto ? 0.0f : m.start) - (m.end_auto ? 0.0f : m.end);
            if (m.start_auto || m.end_auto) {
                if (free <= 0.0f) return m.start_auto ? 0.0f : m.start;
                if (m.start_auto && m.end_auto) return free / 2.0f;
                return m.start_auto ? free : m.start;
            }
            if (code == 2) return m.start + free;
            if (code == 3) return m.start + free / 2.0f;
            return m.start;
        };
        const float F = offset(o, wd, hm, j == 8 ? 1 : j);
        const float H = w.any_baseline && k < w.baseline_item.size() && w.baseline_item[k] ? vm.start + w.shift[k]
                                                                                           : offset(t, D, vm, a);
        const float x = mirrored ? 2.0f * C.x + C.w - w.positions[kWidth][cs] - F - wd : F + w.positions[kWidth][cs];
        const float y = H + w.positions[kHeight][rs];
        c.static_x[s] = x;
        c.static_y[s] = y;
        UiLayoutRect r{x, y, wd, D};
        ApplyOffsets(s, C, r);
        c.rects[s] = r;
        uint8_t hd = 1;
        if (!stretched && contentHeight) {
            hd = 0;
            if (c.full_path && in.ui_aspect[i] > 0.0f)
                hd = !(in.ui_bflags[i] & 4u) || HeightFromAspect(s, wd) >= c.measured_height[s];
        }
        c.height_definite[s] = hd;
    }
}

void UiLayoutSolver::PlaceGridOutOfFlow(uint32_t slot, int axis) {
    UiLayoutCache& c = *cache;
    const UiTracksWork& w = Tracks();
    const uint32_t pi = c.slot_input[slot];
    const UiLayoutRect& box = c.rects[slot];
    const bool columns = axis == kWidth;
    const float padStart = (columns ? box.x + in.ui_bdl[pi] / 64.0f : box.y + in.ui_bdt[pi] / 64.0f);
    const float padSize = columns ? std::max(box.w - in.ui_bdl[pi] / 64.0f - in.ui_bdr[pi] / 64.0f, 0.0f)
                                  : std::max(box.h - in.ui_bdt[pi] / 64.0f - in.ui_bdb[pi] / 64.0f, 0.0f);
    const std::vector<float>& sizes = w.sizes[axis];
    const std::vector<float>& pos = w.positions[axis];
    const auto count = static_cast<uint32_t>(std::min(sizes.size(), pos.size()));
    const auto explicitCount = static_cast<uint32_t>(w.expanded[axis].tracks.size());
    const uint32_t before = columns ? w.summary.columns_before : w.summary.rows_before;
    const bool mirrored = columns && (ct.ui_fdir[pi] & 3u) == 1;
    const UiLayoutRect C = mirrored ? ContentRect(slot) : UiLayoutRect{};
    for (uint32_t s = c.inflow_end[slot]; s < c.first_child[slot + 1]; ++s) {
        if (c.abs_container[s] != slot) continue;
        const uint32_t i = c.slot_input[s];
        UiGridLineRange r;
        if (count > 0)
            r = columns ? UiGridTracks::ResolveLines(in.ui_gcs[i], in.ui_gce[i], explicitCount, before, count)
                        : UiGridTracks::ResolveLines(in.ui_grs[i], in.ui_gre[i], explicitCount, before, count);
        float a = padStart;
        if (r.start >= 0)
            a = static_cast<uint32_t>(r.start) < count ? pos[r.start] : pos[count - 1] + sizes[count - 1];
        float b = padStart + padSize;
        if (r.end == 0) b = pos[0];
        else if (r.end > 0) b = pos[r.end - 1] + sizes[r.end - 1];
        if (mirrored) {
            // The lines mirrored as the in-flow areas are; an auto side stays a padding edge.
            const float m = 2.0f * C.x + C.w;
            const float left = r.end >= 0 ? m - b : padStart, right = r.start >= 0 ? m - a : padStart + padSize;
            a = left;
            b = right;
        }
        UiLayoutRect& o = c.cb_override[s];
        if (!c.cb_override_set[s]) o = c.rects[slot];
        if (columns) {
            o.x = a;
            o.w = std::max(b - a, 0.0f);
        } else {
            o.y = a;
            o.h = std::max(b - a, 0.0f);
        }
        c.cb_override_set[s] = 1;
    }
}

}  // namespace Oskeldar::Quorvane::Ui
