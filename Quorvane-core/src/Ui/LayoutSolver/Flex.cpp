// Flex layout after the CSS flexible box model: items with base and hypothetical sizes,
// lines, flexible lengths with freezing, cross sizes, baselines, alignment and reversal;
// and the first baselines that baseline alignment asks for.
#include <algorithm>
#include <cmath>

#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kBaselineDepth = 64;

float NonAuto(const UiLayoutMargins& m) {
    return (m.start_auto ? 0.0f : m.start) + (m.end_auto ? 0.0f : m.end);
}

// justify-content and align-content codes read for a direction: start and end follow it,
// flex-start and flex-end are the physical ends, normal, stretch and baseline act as start.
uint8_t DirectedContentCode(uint8_t code, bool reversed) {
    switch (code) {
        case 0: case 4: case 8: case 9: return 1;
        case 1: return reversed ? 2 : 1;
        case 2: return reversed ? 1 : 2;
        case 10: return 2;
        default: return code;
    }
}

}  // namespace

uint8_t UiLayout::EffectiveAlignSelf(uint8_t alignSelf, uint8_t alignItems, bool crossReversed) {
    uint8_t v = ReadAlign(alignSelf);
    if (v == 0) v = ReadAlign(alignItems);
    if (v == 0) v = 4;
    if (v == 1) return crossReversed ? 2 : 1;
    if (v == 2) return crossReversed ? 1 : 2;
    if (v == 9) return 1;
    if (v == 10) return 2;
    return v;
}

float UiLayout::SumFlexItems(const std::vector<UiLayoutCache::FlexItem>& items, float gap) {
    float sum = 0.0f;
    for (const auto& it : items) sum += it.hypothetical_size + it.outer_extra;
    if (items.size() >= 2) sum += static_cast<float>(items.size() - 1) * gap;
    return sum;
}

double UiLayout::InitialFreeSpace(const UiLayoutCache::FlexItem* items, uint32_t n, float space) {
    double used = 0.0;
    for (uint32_t k = 0; k < n; ++k)
        used += static_cast<double>(items[k].outer_extra) + (items[k].frozen ? items[k].target_size : items[k].base_size);
    return static_cast<double>(space) - used;
}

void UiLayout::DistributeFlexSpace(UiLayoutCache::FlexItem* items, uint32_t n, double free, bool growing) {
    double sum = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        if (items[k].frozen) continue;
        sum += growing ? static_cast<double>(items[k].grow)
                       : static_cast<double>(items[k].shrink) * static_cast<double>(items[k].base_size);
    }
    for (uint32_t k = 0; k < n; ++k) {
        auto& it = items[k];
        if (it.frozen) continue;
        if (!(sum > 0.0)) {
            it.target_size = it.base_size;
        } else if (growing) {
            it.target_size = static_cast<float>(it.base_size + it.grow / sum * free);
        } else {
            const double scaled = static_cast<double>(it.shrink) * it.base_size;
            it.target_size = static_cast<float>(it.base_size - scaled / sum * std::fabs(free));
        }
    }
}

uint32_t UiLayout::ResolveFlexibleLengths(UiLayoutCache::FlexItem* items, uint32_t n, float space, float gaps,
                                          uint8_t* minFlags, uint8_t* maxFlags) {
    const float available = space - gaps;
    double hypothetical = 0.0;
    for (uint32_t k = 0; k < n; ++k) hypothetical += items[k].hypothetical_size + items[k].outer_extra;
    const bool growing = available > hypothetical;
    for (uint32_t k = 0; k < n; ++k) {
        auto& it = items[k];
        it.frozen = 0;
        const bool inflexible = growing ? (it.grow <= 0.0f || it.base_size > it.hypothetical_size)
                                        : (it.shrink <= 0.0f || it.base_size < it.hypothetical_size);
        if (inflexible) {
            it.frozen = 1;
            it.target_size = it.hypothetical_size;
        } else {
            it.target_size = it.base_size;
        }
    }
    const double initial = InitialFreeSpace(items, n, available);
    uint32_t rounds = 0;
    while (rounds < n + 1) {
        double factors = 0.0;
        bool any = false;
        for (uint32_t k = 0; k < n; ++k) {
            if (items[k].frozen) continue;
            any = true;
            factors += growing ? items[k].grow : items[k].shrink;
        }
        if (!any) break;
        ++rounds;
        double remaining = InitialFreeSpace(items, n, available);
        if (factors < 1.0 && std::fabs(factors * initial) < std::fabs(remaining)) remaining = factors * initial;
        if (remaining != 0.0 || std::isnan(remaining)) {
            DistributeFlexSpace(items, n, remaining, growing);
        } else {
            for (uint32_t k = 0; k < n; ++k)
                if (!items[k].frozen) items[k].target_size = items[k].base_size;
        }
        double total = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            auto& it = items[k];
            minFlags[k] = maxFlags[k] = 0;
            if (it.frozen) continue;
            const float clamped = std::max(std::max(it.min_size, std::min(it.target_size, it.max_size)), 0.0f);
            if (clamped > it.target_size) minFlags[k] = 1;
            if (clamped < it.target_size) maxFlags[k] = 1;
            total += static_cast<double>(clamped) - it.target_size;
            it.target_size = clamped;
        }
        for (uint32_t k = 0; k < n; ++k) {
            auto& it = items[k];
            if (it.frozen) continue;
            if (total == 0.0 || std::isnan(total) || (total > 0.0 && minFlags[k]) || (total < 0.0 && maxFlags[k]))
                it.frozen = 1;
        }
    }
    return rounds;
}

bool UiLayoutSolver::ItemStretches(uint32_t s, const UiFlexFrame& f) const {
    const uint32_t i = cache->slot_input[s];
    const UiLayoutMargins m = CrossMargins(s, f);
    if (m.start_auto || m.end_auto) return false;
    const bool content = f.horizontal ? ((in.ui_szm[i] & 2u) && ((in.ui_szm[i] >> 4) & 3u) == 0)
                                      : ((in.ui_szm[i] & 1u) && ((in.ui_szm[i] >> 2) & 3u) == 0);
    return content && UiLayout::EffectiveAlignSelf(in.ui_aself[i], f.align_items_raw, f.wrap_reverse) == 4;
}

float UiLayoutSolver::StretchedCrossSize(uint32_t s, const UiFlexFrame& f, float line) const {
    const uint32_t i = cache->slot_input[s];
    const UiLayoutMargins m = CrossMargins(s, f);
    const UiLayoutEdges e = EdgesOf(s);
    const float edges = f.horizontal ? e.top + e.bottom : e.left + e.right;
    return ClampBoxSize(i, f.horizontal ? kHeight : kWidth, line - NonAuto(m), edges, f.cross_avail);
}

void UiLayoutSolver::MakeFlexItem(uint32_t s, const UiFlexFrame& f, UiLayoutCache::FlexItem& it) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const int axis = f.horizontal ? kWidth : kHeight;
    const UiLayoutEdges e = EdgesOf(s);
    const float D = f.horizontal ? e.left + e.right : e.top + e.bottom;
    float explicitSize = 0.0f;
    const bool hasExplicit = SpecifiedSize(i, axis, f.main_avail, D, explicitSize);
    const float ratio = c.full_path ? in.ui_aspect[i] : 0.0f;
    const bool contentWidth = (in.ui_szm[i] & 1u) != 0;
    auto contentRule = [&]() {
        if (ratio > 0.0f) {
            if (!f.horizontal) return std::max(D, HeightFromAspect(s, c.rects[s].w));
            float w = 0.0f;
            if (AspectWidth(s, w)) return std::max(D, w);
            if (!f.wraps && f.cross_avail >= 0.0f && ItemStretches(s, f) && contentWidth)
                return std::max(D, WidthFromAspect(i, e.left + e.right, e.top + e.bottom, ratio,
                                                   StretchedCrossSize(s, f, f.cross_avail)));
        }
        if (!f.horizontal) return std::max(D, c.measured_height[s]);
        float w = c.max_content_width[s];
        if (ratio > 0.0f && contentWidth) w = AspectClampWidth(s, w, f.main_avail);
        return std::max(D, w);
    };
    const int32_t basis = in.box[UiLayoutLen::kBasis][i];
    const bool basisPercent = (in.ui_bunits[i] >> UiLayoutLen::kBasis) & 1u;
    float g;
    if (static_cast<uint32_t>(basis) == 0x80000000u) {
        g = hasExplicit ? explicitSize : contentRule();
    } else if (static_cast<uint32_t>(basis) == 0x80000001u || (basisPercent && f.main_avail < 0.0f)) {
        g = contentRule();
    } else {
        const float L = basisPercent ? UiLayout::PercentOf(basis, f.main_avail) : static_cast<float>(basis / 64.0);
        g = BorderBoxSizing(i) ? std::max(D, L) : std::max(L, 0.0f) + D;
    }
    it = UiLayoutCache::FlexItem();
    it.base_size = std::max(g - D, 0.0f);
    const float mx = ClampToMaxSize(i, axis, D, f.main_avail);
    it.max_size = mx >= kLayoutInfinity ? kLayoutInfinity : mx - D;
    const float mn = AxisMinSize(i, axis, f.main_avail);
    it.min_size = std::max((BorderBoxSizing(i) ? std::max(D, mn) : mn + D) - D, 0.0f);
    if (in.ui_bflags[i] & (f.horizontal ? 2u : 4u)) {
        float suggestion = f.horizontal ? c.min_content_width[s] : c.measured_height[s];
        if (f.horizontal && ratio > 0.0f && contentWidth) suggestion = AspectClampWidth(s, suggestion, f.main_avail);
        if (f.horizontal && !UiLayout::IsKeyword(in.box[UiLayoutLen::kNatw][i]) &&
            ((in.ui_units[i] & 4u) || ((in.size_agreement[i] & 8u) && (in.ui_bunits[i] >> 16 & 1u))))
            suggestion = NaturalSizeContribution(i, suggestion, D);
        suggestion = std::min(std::max(suggestion - D, 0.0f), it.max_size);
        if (hasExplicit && explicitSize - D < suggestion) suggestion = explicitSize - D;
        it.min_size = std::max(it.min_size, std::max(suggestion, 0.0f));
    }
    it.hypothetical_size = std::max(std::max(std::min(it.max_size, it.base_size), it.min_size), 0.0f);
    const UiLayoutMargins m = MainMargins(s, f);
    it.outer_extra = m.start + m.end + D;
    it.grow = in.ui_grow[i] / 256.0f;
    it.shrink = in.ui_shrink[i] / 256.0f;
}

void UiLayoutSolver::CollectFlexItems(uint32_t P, const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    const uint32_t b = c.first_child[P];
    const uint32_t n = c.inflow_end[P] - b;
    c.flex_items.resize(n);
    c.flex_min_violation.resize(n);
    c.flex_max_violation.resize(n);
    c.flex_cross.resize(n);
    for (uint32_t k = 0; k < n; ++k) MakeFlexItem(b + k, f, c.flex_items[k]);
}

void UiLayoutSolver::BreakFlexLines(uint32_t, const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    const auto n = static_cast<uint32_t>(c.flex_items.size());
    c.flex_line_ends.clear();
    if (n == 0) return;
    if (!f.wraps || (!f.horizontal && f.main_indefinite)) {
        c.flex_line_ends.push_back(n);
        return;
    }
    float running = 0.0f;
    bool holds = false;
    for (uint32_t k = 0; k < n; ++k) {
        const float outer = c.flex_items[k].hypothetical_size + c.flex_items[k].outer_extra;
        if (holds && running + f.main_gap + outer > f.main_size) {
            c.flex_line_ends.push_back(k);
            running = outer;
        } else {
            running += holds ? f.main_gap + outer : outer;
        }
        holds = true;
    }
    c.flex_line_ends.push_back(n);
}

void UiLayoutSolver::ResolveFlexLines(const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    uint32_t a = 0;
    c.last_flex_rounds = 0;
    for (uint32_t end : c.flex_line_ends) {
        const uint32_t count = end - a;
        const float gaps = count > 1 ? static_cast<float>(count - 1) * f.main_gap : 0.0f;
        c.last_flex_rounds = std::max(
            c.last_flex_rounds, UiLayout::ResolveFlexibleLengths(c.flex_items.data() + a, count, f.main_size, gaps,
                                                                 c.flex_min_violation.data() + a,
                                                                 c.flex_max_violation.data() + a));
        a = end;
    }
}

float UiLayoutSolver::FlexItemCrossSize(uint32_t s, float r, const UiFlexFrame& f) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    float size = 0.0f;
    if (f.horizontal) {
        const float E = e.top + e.bottom;
        if (!SpecifiedSize(i, kHeight, r, E, size)) size = std::max(E, c.measured_height[s]);
        return ClampBoxSize(i, kHeight, size, E, r);
    }
    const float E = e.left + e.right;
    if (!SpecifiedSize(i, kWidth, f.content.w, E, size)) size = FitContentWidth(s, f.content.w - NonAuto(CrossMargins(s, f)));
    return ClampBoxSize(i, kWidth, size, E, f.content.w);
}

bool UiLayoutSolver::HasBaselineItem(uint32_t P, const UiFlexFrame& f) const {
    const UiLayoutCache& c = *cache;
    for (uint32_t s = c.first_child[P]; s < c.inflow_end[P]; ++s) {
        const uint8_t a = in.ui_aself[c.slot_input[s]];
        if ((a != 0 ? a : f.align_items_raw) == 8) return true;
    }
    return false;
}

void UiLayoutSolver::FlexBaselines(uint32_t P, const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    const uint32_t b = c.first_child[P];
    const auto n = static_cast<uint32_t>(c.flex_items.size());
    const size_t lines = c.flex_line_ends.size();
    c.flex_has_baselines = 0;
    c.flex_baseline_item.assign(n, 0);
    c.flex_baseline.assign(n, 0.0f);
    c.flex_shift.assign(n, 0.0f);
    c.flex_line_ascent.assign(lines, 0.0f);
    c.flex_line_descent.assign(lines, 0.0f);
    if (!f.horizontal || f.wrap_reverse || !HasBaselineItem(P, f)) return;
    uint32_t a = 0;
    for (size_t line = 0; line < lines; ++line) {
        const uint32_t end = c.flex_line_ends[line];
        for (uint32_t k = a; k < end; ++k) {
            const uint32_t i = c.slot_input[b + k];
            const uint8_t al = in.ui_aself[i] != 0 ? in.ui_aself[i] : f.align_items_raw;
            const UiLayoutMargins m = CrossMargins(b + k, f);
            if (al != 8 || m.start_auto || m.end_auto) continue;
            const float cross = c.flex_cross[k];
            const BaselineResult r = FirstBaseline(b + k, cross, 0);
            const float bl = r.found ? r.baseline : cross;
            c.flex_baseline_item[k] = 1;
            c.flex_baseline[k] = bl + m.start;  // the item's ascent
            c.flex_line_ascent[line] = std::max(c.flex_line_ascent[line], bl + m.start);
            c.flex_line_descent[line] = std::max(c.flex_line_descent[line], cross - bl + m.end);
            c.flex_has_baselines = 1;
        }
        for (uint32_t k = a; k < end; ++k)
            if (c.flex_baseline_item[k]) c.flex_shift[k] = c.flex_line_ascent[line] - c.flex_baseline[k];
        a = end;
    }
}

void UiLayoutSolver::FlexCrossSizes(uint32_t P, const UiFlexFrame& f) {
    UiLayoutCache& c = *cache;
    const uint32_t b = c.first_child[P];
    const auto n = static_cast<uint32_t>(c.flex_items.size());
    for (uint32_t k = 0; k < n; ++k) c.flex_cross[k] = FlexItemCrossSize(b + k, f.cross_avail, f);
    FlexBaselines(P, f);
    const size_t lines = c.flex_line_ends.size();
    c.flex_line_cross.assign(lines, 0.0f);
    // While heights are measured the container has no cross size yet: lines come from items.
    if (!f.wraps && lines == 1 && !height_pass_active) {
        c.flex_line_cross[0] = f.cross_size;
        return;
    }
    uint32_t a = 0;
    for (size_t line = 0; line < lines; ++line) {
        const uint32_t end = c.flex_line_ends[line];
        float size = c.flex_line_ascent[line] + c.flex_line_descent[line];
        for (uint32_t k = a; k < end; ++k) {
            if (c.flex_baseline_item[k]) continue;
            const UiLayoutMargins m = CrossMargins(b + k, f);
            size = std::max(size, m.start + m.end + c.flex_cross[k]);
        }
        c.flex_line_cross[line] = size;
        a = end;
    }
    if (f.wraps && !height_pass_active && (f.align_content == 0 || f.align_content == 4) && lines > 0) {
        float sum = 0.0f;
        for (float l : c.flex_line_cross) sum += l;
        const float free = f.cross_size - sum - static_cast<float>(lines - 1) * f.cross_gap;
        if (free > 0.0f)
            for (float& l : c.flex_line_cross) l += free / static_cast<float>(lines);
    }
}

bool UiLayoutSolver::FlexItemHeightDefinite(uint32_t s, float basis) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    if (!(in.ui_szm[i] & 2u) && !((in.ui_units[i] & 8u) && basis < 0.0f)) return true;
    return c.full_path && in.ui_aspect[i] > 0.0f && (in.ui_szm[i] & 2u) &&
           (!(in.ui_bflags[i] & 4u) || c.measured_height[s] <= HeightFromAspect(s, c.rects[s].w));
}

float UiLayoutSolver::ColumnFlexMainSize(uint32_t P, const UiFlexFrame& f) const {
    const UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    const float sum = UiLayout::SumFlexItems(c.flex_items, f.main_gap);
    const UiLayoutEdges e = EdgesOf(P);
    const float E = e.top + e.bottom;
    const uint32_t pp = c.parent_slot[P];
    const float ref = pp == kNone ? canvas_rect.h : (c.height_definite[pp] ? ContentRect(pp).h : -1.0f);
    return std::max(ClampBoxSize(pi, kHeight, sum + E, E, ref) - E, 0.0f);
}

void UiLayoutSolver::ApplyOffsets(uint32_t s, const UiLayoutRect& area, UiLayoutRect& r) {
    const uint32_t i = cache->slot_input[s];
    r.x += (in.ui_units[i] & 1u) ? in.pos_0[i] * area.w : in.pos_0[i];
    r.y += (in.ui_units[i] & 2u) ? in.pos_1[i] * area.h : in.pos_1[i];
    RelativeOffset(i, area, r);
    if (cache->full_path) ApplyTranslate(s, r);
}

void UiLayoutSolver::PlaceFlexLine(uint32_t P, const UiFlexFrame& f, uint32_t a, uint32_t b, float offset, float L) {
    UiLayoutCache& c = *cache;
    const uint32_t first = c.first_child[P];
    const uint32_t n = b - a;
    float used = n > 1 ? static_cast<float>(n - 1) * f.main_gap : 0.0f;
    uint32_t autos = 0;
    for (uint32_t k = a; k < b; ++k) {
        used += c.flex_items[k].target_size + c.flex_items[k].outer_extra;
        const UiLayoutMargins m = MainMargins(first + k, f);
        autos += m.start_auto + m.end_auto;
    }
    const float free = f.main_size - used;
    float share = 0.0f;
    UiLayout::Distribution dist;
    if (free > 0.0f && autos > 0) share = free / static_cast<float>(autos);
    else dist = UiLayout::DistributeContent(DirectedContentCode(f.justify, f.reverse), free, n);
    float cursor = dist.lead;
    const UiLayoutRect& C = f.content;
    for (uint32_t k = a; k < b; ++k) {
        const uint32_t s = first + k;
        const uint32_t i = c.slot_input[s];
        const UiLayoutEdges e = EdgesOf(s);
        const UiLayoutMargins mm = MainMargins(s, f);
        const UiLayoutMargins cm = CrossMargins(s, f);
        float start = cursor + (mm.start_auto ? share : mm.start);
        const float K = c.flex_items[k].target_size + (f.horizontal ? e.left + e.right : e.top + e.bottom);
        cursor = start + K + (mm.end_auto ? share : mm.end) + f.main_gap + dist.spacing;
        const bool stretched = ItemStretches(s, f);
        const float M = stretched ? StretchedCrossSize(s, f, L) : c.flex_cross[k];
        float Q;
        if (c.flex_has_baselines && c.flex_baseline_item[k]) {
            Q = cm.start + c.flex_shift[k];
        } else {
            const float F = L - M - NonAuto(cm);
            if (cm.start_auto || cm.end_auto) {
                if (F > 0.0f) Q = cm.start_auto && cm.end_auto ? F / 2.0f : cm.start_auto ? F : cm.start;
                else Q = cm.start_auto ? 0.0f : cm.start;
            } else {
                const uint8_t al = UiLayout::EffectiveAlignSelf(in.ui_aself[i], f.align_items_raw, f.wrap_reverse);
                Q = al == 2 ? cm.start + F : al == 3 ? cm.start + F / 2.0f : cm.start;
            }
        }
        if (f.reverse) start = f.main_size - start - K;
        Q += offset;
        if (f.wrap_reverse) Q = f.cross_size - Q - M;
        UiLayoutRect r = f.horizontal ? UiLayoutRect{C.x + start, C.y + Q, K, M} : UiLayoutRect{C.x + Q, C.y + start, M, K};
        c.static_x[s] = r.x;
        c.static_y[s] = r.y;
        ApplyOffsets(s, C, r);
        c.rects[s] = r;
        if (f.horizontal) {
            c.height_definite[s] = stretched || FlexItemHeightDefinite(s, f.cross_avail);
        } else {
            c.height_definite[s] = f.main_avail >= 0.0f || !((in.ui_szm[i] & 2u) || (in.ui_units[i] & 8u));
        }
    }
}

void UiLayoutSolver::PlaceFlex(uint32_t P) {
    UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    UiFlexFrame f;
    MakeFlexFrame(f, P, ContentRect(P));
    CollectFlexItems(P, f);
    if (!f.horizontal && f.main_avail < 0.0f && (in.ui_contain[pi] & 2u)) f.main_size = ColumnFlexMainSize(P, f);
    BreakFlexLines(P, f);
    ResolveFlexLines(f);
    FlexCrossSizes(P, f);
    const size_t lines = c.flex_line_ends.size();
    float total = 0.0f;
    for (float l : c.flex_line_cross) total += l;
    if (lines > 1) total += static_cast<float>(lines - 1) * f.cross_gap;
    UiLayout::Distribution dist;
    if (f.wraps)
        dist = UiLayout::DistributeContent(DirectedContentCode(f.align_content, f.wrap_reverse), f.cross_size - total,
                                           static_cast<uint32_t>(lines));
    float offset = dist.lead;
    uint32_t a = 0;
    for (size_t line = 0; line < lines; ++line) {
        const uint32_t end = c.flex_line_ends[line];
        PlaceFlexLine(P, f, a, end, offset, c.flex_line_cross[line]);
        offset += f.cross_gap + c.flex_line_cross[line] + dist.spacing;
        a = end;
    }
}

// --- first baselines ------------------------------------------------------------------

UiLayoutSolver::BaselineResult UiLayoutSolver::FirstBaseline(uint32_t s, float height, uint32_t depth) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    float out = 0.0f;
    if (hooks && hooks->baseline && hooks->baseline(hooks->user, i, c.rects[s].w, height, &out)) return {true, out};
    if (depth >= kBaselineDepth || c.inflow_end[s] == c.first_child[s]) return {};
    const uint8_t m = Mode(i);
    if (m == 4) return FlowFirstBaseline(s, height, depth);
    if (m == 5) {
        const BaselineResult r = FlexFirstBaseline(s, height, depth);
        if (r.found) return r;
    }
    return {true, height};
}

UiLayoutSolver::BaselineResult UiLayoutSolver::FlowFirstBaseline(uint32_t s, float height, uint32_t depth) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    const float ref = !(in.ui_szm[i] & 2u) && !(in.ui_units[i] & 8u) ? std::max(height - e.top - e.bottom, 0.0f) : -1.0f;
    const float W = std::max(c.rects[s].w - e.left - e.right, 0.0f);
    MarginState st;
    for (uint32_t k = c.first_child[s]; k < c.inflow_end[s]; ++k) {
        if (c.float_context && FloatSide(k) != 0) continue;
        const uint32_t ki = c.slot_input[k];
        const float t = ResolveLengthOrZero(ki, UiLayoutLen::kMgt, W);
        const float b = ResolveLengthOrZero(ki, UiLayoutLen::kMgb, W);
        const float h = BorderBoxHeight(k, ref);
        const float top = st.Top(t);
        const BaselineResult r = FirstBaseline(k, h, depth + 1);
        if (r.found) return {true, e.top + std::max(top, -3.0e38f) + r.baseline};
        st.Pass(top, t, b, h, CollapsesThrough(k, h));
    }
    return {};
}

UiLayoutSolver::BaselineResult UiLayoutSolver::FlexFirstBaseline(uint32_t s, float height, uint32_t depth) const {
    const UiLayoutCache& c = *cache;
    const uint32_t i = c.slot_input[s];
    const UiLayoutEdges e = EdgesOf(s);
    UiFlexFrame f;
    MakeFlexFrame(f, s, {0.0f, 0.0f, std::max(c.rects[s].w - e.left - e.right, 0.0f),
                         std::max(height - e.top - e.bottom, 0.0f)});
    if (f.reverse || f.wrap_reverse) return {};
    const uint32_t child = c.first_child[s];
    const uint32_t ci = c.slot_input[child];
    float size, margin;
    if (f.horizontal) {
        const UiLayoutMargins m = CrossMargins(child, f);
        uint8_t al = UiLayout::ReadAlign(in.ui_aself[ci]);
        if (al == 0) al = UiLayout::ReadAlign(ct.ui_fai[i]);
        if (al == 9) al = 1;
        if (al == 10) al = 2;
        if (al == 0) al = 4;
        if (m.start_auto || m.end_auto || !(al == 8 || al == 1 || al == 4)) return {};
        const float r = height_pass_active ? DefiniteContentHeight(s)
                                           : (c.height_definite[s] ? std::max(c.rects[s].h - e.top - e.bottom, 0.0f) : -1.0f);
        size = FlexItemCrossSize(child, r, f);
        margin = m.start;
    } else {
        const uint8_t j = UiLayout::ReadAlign(ct.ui_fjc[i]);
        if (!(j == 0 || j == 1 || j == 4 || j == 8 || j == 9)) return {};
        const UiLayoutMargins m = MainMargins(child, f);
        if (m.start_auto) return {};
        size = BorderBoxHeight(child, f.main_avail);
        margin = m.start;
    }
    const BaselineResult r = FirstBaseline(child, size, depth + 1);
    return {true, margin + e.top + (r.found ? r.baseline : size)};
}

}  // namespace Oskeldar::Quorvane::Ui
