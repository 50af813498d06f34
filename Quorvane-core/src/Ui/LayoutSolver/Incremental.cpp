// The incremental solve: per changed element, its parent is measured again, and each
// ancestor in turn while the measured sizes change, up to the first one whose size stays
// (or does not follow its content); that one's subtree is placed again. A place-only
// element alone is placed again. The slots rewritten are reported.
#include "Ui/LayoutSolver/Solver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

// kWhole: the slot's subtree was placed again whole.
constexpr uint8_t kRemeasure = 1, kReplace = 2, kListed = 4, kWhole = 8;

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

bool UiLayoutSolver::SizeIsFixed(uint32_t target) const {
    const UiLayoutCache& c = *cache;
    const uint32_t t = c.slot_input[target];
    // An automatic minimum size or a content flex basis hands the box's content to its
    // container's layout, whatever its own size.
    const bool feeds =
        c.full_path && ((in.ui_bflags[t] & 6u) || static_cast<uint32_t>(in.box[UiLayoutLen::kBasis][t]) == 0x80000001u);
    if ((in.ui_szm[t] & 3u) || Mode(t) == 7 || feeds) return false;
    const uint32_t p = c.parent_slot[target];
    return p == kNone || Mode(c.slot_input[p]) != 7;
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
            // Solved again from its parent up, as far as sizes change (SolveDirty).
            mark = kRemeasure;
            target = c.parent_slot[s];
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

UiLayoutSolver::OwnMeasures UiLayoutSolver::MeasuresOf(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    return {c.max_content_width[s], c.min_content_width[s], c.measured_height[s], c.rects[s].w};
}

bool UiLayoutSolver::BaselineUnread(uint32_t s) const {
    const UiLayoutCache& c = *cache;
    for (uint32_t p = c.parent_slot[s]; p != kNone; p = c.parent_slot[p]) {
        const uint8_t m = Mode(c.slot_input[p]);
        if (m == 5 || m == 6 || m == 7) return false;  // flex, tracks and tables align on baselines
        if (m != 4) return true;                        // any other box's baseline is its height
    }
    return true;
}

bool UiLayoutSolver::StacksIndependently(uint32_t P, bool widthsKept) const {
    const UiLayoutCache& c = *cache;
    const uint32_t pi = c.slot_input[P];
    const uint8_t m = Mode(pi);
    // Stacks and flows size a child apart from its content widths; hstacks, cell grids and
    // flex lines read them, so those take only a changed height.
    if (m != 2 && m != 4 && !(widthsKept && (m == 1 || m == 3 || m == 5))) return false;
    for (uint32_t k = c.first_child[P]; k < c.inflow_end[P]; ++k) {
        const uint32_t i = c.slot_input[k];
        // Growth shares the free height; a percentage height reads the container's.
        if ((m == 2 && in.ui_grow[i]) || (in.ui_units[i] & 8u)) return false;
        if (c.full_path && (in.size_agreement[i] & 2u) && ((in.ui_bunits[i] >> UiLayoutLen::kBh) & 1u)) return false;
    }
    return true;
}

uint32_t UiLayoutSolver::MeasureWithOwn(uint32_t a) {
    UiLayoutCache& c = *cache;
    SubtreeRanges(a);
    uint32_t slots = 1;
    for (const UiLayoutRange& r : c.ranges) slots += r.end - r.first;
    c.ranges.insert(c.ranges.begin(), UiLayoutRange{static_cast<uint32_t>(c.slot_depth[a]), a, a + 1});
    if (NeedsMeasure()) {
        IntrinsicWidthPass();
        WalkLevels(static_cast<uint32_t>(c.slot_depth[a]), a, a + 1, &UiLayoutSolver::WidthLevel);
        ContentHeightPass();
    }
    return slots;
}

bool UiLayoutSolver::SolveFromParent(uint32_t a, uint64_t& work) {
    UiLayoutCache& c = *cache;
    const uint64_t budget = n / 2 + 64;
    auto over = [&](uint64_t slots) { return (work += slots) > budget; };
    uint32_t stop = a;
    bool placed = false;
    // The boxes measured again, from a up, each with whether its whole subtree was.
    std::vector<ChainLink> chain{{a, 1}};
    // A fixed box's content decides its first baseline: a container that aligns on it
    // must see the change.
    if (SizeIsFixed(a) && BaselineUnread(a)) {
        SubtreeSolve(a);
        placed = true;
    } else {
        OwnMeasures before = MeasuresOf(a);
        if (over(MeasureWithOwn(a))) return false;
        for (;;) {
            const OwnMeasures after = MeasuresOf(a);
            const uint32_t p = c.parent_slot[a];
            // A table and its parts lay out together: never stop at one.
            const bool tablePart = Mode(c.slot_input[a]) == 7 || (p != kNone && Mode(c.slot_input[p]) == 7);
            if (!tablePart && after == before && BaselineUnread(a)) break;
            const bool widthsKept = !tablePart && after.max_width == before.max_width &&
                                    after.min_width == before.min_width && after.width == before.width;
            // Its own width stands when it does not follow its content.
            const uint32_t ai = c.slot_input[a];
            const bool widthIgnoresContent = !tablePart && after.width == before.width && !(in.ui_szm[ai] & 1u) &&
                                             !(in.ui_bflags[ai] & 6u) && !(c.full_path && in.ui_aspect[ai] > 0.0f);
            if (p == kNone) {
                // A root whose height alone changed is placed again on the canvas.
                if (!widthsKept && !widthIgnoresContent) return false;
                if (c.full_path && IsOutOfFlow(c.slot_input[a])) PlaceOutOfFlow(a);
                else PlaceAnchored(a);
                if (!(c.slot_marks[a] & kListed)) {
                    c.slot_marks[a] |= kListed;
                    c.changed_slots.push_back(a);
                }
                break;
            }
            // Only a height changed (or content widths its own width ignores), in a container
            // whose other children keep their sizes: the container measures itself again
            // and places its children again.
            const bool heightOnly = (widthsKept || widthIgnoresContent) && StacksIndependently(p, widthsKept);
            a = p;
            chain.push_back({a, uint8_t(!heightOnly)});
            if (SizeIsFixed(a) && BaselineUnread(a)) {
                if (!heightOnly) {
                    if (over(0)) return false;
                    SubtreeSolve(a);
                    placed = true;
                }
                break;
            }
            before = MeasuresOf(a);
            if (heightOnly) {
                if (over(1 + c.inflow_end[a] - c.first_child[a])) return false;
                IntrinsicStep(a);
                height_pass_active = 1;
                HeightStep(a);
                height_pass_active = 0;
            } else if (over(MeasureWithOwn(a))) {
                return false;
            }
        }
        stop = a;
    }
    if (!placed && c.out_of_flow_nodes.slots.empty()) {
        PlaceChain(chain);
        return true;
    }
    // A box placed against an ancestor further up may move without its parent: the
    // stop's whole subtree is placed again.
    if (!placed) PlaceSubtreeLevels(static_cast<uint32_t>(c.slot_depth[stop]), stop, stop + 1);
    if (c.slot_marks[stop] == 0) c.dirty_slots.push_back(stop);
    c.slot_marks[stop] |= kWhole;
    SubtreeRanges(stop);
    c.CollectChanged();
    return true;
}

void UiLayoutSolver::PlaceChain(const std::vector<ChainLink>& chain) {
    UiLayoutCache& c = *cache;
    std::vector<UiLayoutRect> old;
    auto list = [&](uint32_t s) {
        if (!(c.slot_marks[s] & kListed)) {
            c.slot_marks[s] |= kListed;
            c.changed_slots.push_back(s);
        }
    };
    // Top down: each box of the chain places its children; a child off the chain whose
    // rectangle stayed keeps its subtree as it was (neither its inputs nor its measures
    // changed), any other is placed again with its subtree. Below a box measured whole
    // (its measuring passes leave widths for the placement to finish), and in containers
    // other than stacks and flows, every child is.
    for (size_t j = chain.size(); j-- > 0;) {
        const uint32_t x = chain[j].slot;
        const uint32_t next = j ? chain[j - 1].slot : kNone;
        const uint32_t b = c.first_child[x], e = c.first_child[x + 1];
        old.assign(c.rects.begin() + b, c.rects.begin() + e);
        const uint8_t mode = Mode(c.slot_input[x]);
        const bool keep = !chain[j].whole && (mode == 2 || mode == 4);
        PlaceLevel(static_cast<uint32_t>(c.slot_depth[x]), x, x + 1);
        for (uint32_t k = b; k < e; ++k) {
            if (k == next) {
                list(k);
                continue;
            }
            if (keep && std::memcmp(&c.rects[k], &old[k - b], sizeof(UiLayoutRect)) == 0) continue;
            list(k);
            SubtreeRanges(k);
            PlaceSubtreeLevels(static_cast<uint32_t>(c.slot_depth[k]), k, k + 1);
            c.CollectChanged();
        }
    }
}

bool UiLayoutSolver::SolveDirty() {
    UiLayoutCache& c = *cache;
    uint64_t work = 0;
    // Stops join dirty_slots while it is walked: walk the entries marked by MarkDirty.
    const size_t marked = c.dirty_slots.size();
    for (size_t k = 0; k < marked; ++k) {
        const uint32_t a = c.dirty_slots[k];
        if (c.slot_marks[a] & kRemeasure)
            if (!SolveFromParent(a, work)) return false;
    }
    for (size_t k = 0; k < marked; ++k) {
        const uint32_t s = c.dirty_slots[k];
        if (!(c.slot_marks[s] & kReplace) || HasMarkedAncestor(s, kWhole | kReplace)) continue;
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
    return true;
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
    if (allowed && solver.MarkDirty(dirty) && solver.SolveDirty()) {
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
