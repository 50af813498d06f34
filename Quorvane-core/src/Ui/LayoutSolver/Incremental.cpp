// The incremental solve: per changed element, the subtree below its nearest ancestor whose
// size does not follow its content is measured and placed again, or (place-only) the
// element alone is placed again; the slots rewritten are reported.
#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kRemeasure = 1, kReplace = 2, kListed = 4;

}  // namespace

void UiLayoutCache::CollectChanged() {
    for (const UiLayoutRange& r : ranges)
        for (uint32_t s = r.first; s < r.end; ++s)
            if (!(slot_marks[s] & kListed)) {
                slot_marks[s] |= kListed;
                changed_slots.push_back(s);
            }
}

void UiLayoutCache::ClearMarks() {
    for (uint32_t s : dirty_slots)
        if (s < slot_marks.size()) slot_marks[s] = 0;
    for (uint32_t s : changed_slots)
        if (s < slot_marks.size()) slot_marks[s] = 0;
    dirty_slots.clear();
}

bool UiLayoutSolver::MarkDirty(const UiLayoutDirtyList& list) {
    UiLayoutCache& c = *cache;
    c.dirty_slots.clear();
    for (uint32_t e = 0; e < list.count; ++e) {
        const uint32_t input = list.inputs ? list.inputs[e] : kNone;
        if (input >= n) return false;
        const uint32_t s = c.input_slot[input];
        uint32_t target = s;
        uint8_t mark = kReplace;
        if (!list.place_only || !list.place_only[e]) {
            mark = kRemeasure;
            target = c.parent_slot[s];
            while (target != kNone) {
                const uint32_t t = c.slot_input[target];
                // An automatic minimum size or a content flex basis hands the box's content
                // to its container's layout, whatever its own size.
                const bool feeds = c.full_path && ((in.ui_bflags[t] & 6u) ||
                                                   static_cast<uint32_t>(in.box[UiLayoutLen::kBasis][t]) == 0x80000001u);
                bool up = (in.ui_szm[t] & 3u) || Mode(t) == 7 || feeds;
                if (!up) {
                    const uint32_t p = c.parent_slot[target];
                    if (p == kNone) break;
                    up = Mode(c.slot_input[p]) == 7;
                }
                if (!up) break;
                target = c.parent_slot[target];
            }
        }
        if (target == kNone) return false;
        if (c.slot_marks[target] == 0) c.dirty_slots.push_back(target);
        c.slot_marks[target] |= mark;
    }
    return true;
}

bool UiLayoutSolver::HasMarkedAncestor(uint32_t s, uint8_t bits) const {
    const UiLayoutCache& c = *cache;
    for (uint32_t p = c.parent_slot[s]; p != kNone; p = c.parent_slot[p])
        if (c.slot_marks[p] & bits) return true;
    return false;
}

void UiLayoutSolver::SolveDirty() {
    UiLayoutCache& c = *cache;
    // The list grows while it is walked only through changed_slots, never dirty_slots.
    for (uint32_t a : c.dirty_slots) {
        if (!(c.slot_marks[a] & kRemeasure) || HasMarkedAncestor(a, kRemeasure)) continue;
        SubtreeSolve(a);
        c.CollectChanged();
    }
    for (uint32_t s : c.dirty_slots) {
        if (!(c.slot_marks[s] & kReplace) || HasMarkedAncestor(s, kRemeasure | kReplace)) continue;
        const uint32_t i = c.slot_input[s];
        const uint32_t p = c.parent_slot[s];
        if (c.full_path && IsOutOfFlow(i)) {
            PlaceOutOfFlow(s);
        } else if (p != kNone && Mode(c.slot_input[p]) >= 1) {
            // Its container's placement stands; only its own offsets are applied again.
            UiLayoutRect r = c.rects[s];
            r.x = c.static_x[s];
            r.y = c.static_y[s];
            ApplyOffsets(s, ContentRect(p), r);
            c.rects[s] = r;
        } else {
            PlaceAnchored(s);
        }
        SubtreeRanges(s);
        PlaceSubtreeLevels(static_cast<uint32_t>(c.slot_depth[s]), s, s + 1);
        if (!(c.slot_marks[s] & kListed)) {
            c.slot_marks[s] |= kListed;
            c.changed_slots.push_back(s);
        }
        c.CollectChanged();
    }
}

UiLayoutSolveResult UiLayout::SolveCanvasIncremental(const UiLayoutNodeInputs& nodes,
                                                     const UiLayoutContainerInputs& containers, float width,
                                                     float height, const UiLayoutDirtyList& dirty, UiLayoutCache& cache,
                                                     UiLayoutRect* rects, const UiLayoutMeasureHooks* hooks) {
    UiLayoutSolveResult result;
    if (!rects || nodes.count == 0 || !nodes.IsComplete()) {
        cache.last_valid = 0;
        return result;
    }
    UiLayoutSolver solver;
    solver.Init(nodes, containers, width, height, cache, hooks);
    const bool allowed = cache.last_valid && width == cache.last_width && height == cache.last_height &&
                         cache.Matches(solver.in, solver.ct) && !cache.has_floats && !cache.float_context &&
                         cache.multicol_flows.empty() && cache.slot_marks.size() == solver.n;
    cache.changed_slots.clear();
    if (allowed && solver.MarkDirty(dirty)) {
        solver.SolveDirty();
        cache.ClearMarks();
        for (uint32_t& s : cache.changed_slots) {
            rects[cache.slot_input[s]] = cache.DrawnRect(s);
            s = cache.slot_input[s];
        }
        result.full = 0;
        result.changed = cache.changed_slots.data();
        result.count = static_cast<uint32_t>(cache.changed_slots.size());
        return result;
    }
    cache.ClearMarks();
    cache.last_valid = 0;
    solver.SolveFull(width, height, rects);
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui
