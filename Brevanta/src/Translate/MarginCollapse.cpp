// Vertical margin collapsing, rewritten into plain margins: runs of empty blocks among
// siblings, and margins that escape through a parent's top or bottom edge. Margins
// between two non-empty siblings stay as they are, since the engine does not collapse.
#include <algorithm>
#include <cmath>

#include "Css/CssVocabulary.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

// Rewrites the margins in place, from the last element to the first, so that a parent meets
// children that have already absorbed margins from inside. For one element, CollapseChildRuns
// finds the runs of empty children and CollapseRun folds them, IsSelfCollapsing decides whether
// the element is itself empty, and CollapseWithParent merges its edge children's margins into its
// own. The order matters: the edge merge reads what the run rewrite left behind, and the parent's
// turn reads the _selfCollapsing flag stored at the end. A merged margin is cleared or rewritten
// where it came from, so it isn't counted twice.
struct MarginCollapseIds {
    std::uint16_t display = PropertyId("display"), marginTop = PropertyId("margin-top");
    std::uint8_t summary = [] {
        const auto r = Html::ElementNames::Lookup(1, "summary");
        return r ? *r : std::uint8_t(0);
    }();
};
const MarginCollapseIds& MarginCollapseId() {
    static const MarginCollapseIds ids;
    return ids;
}

constexpr int kTop = 1, kBottom = 3;

// Auto or pure px margins take part; a percentage stops the rewriting.
bool NoPadding(const Length& l) { return l.kind != 2 || ZeroLength(l); }
// Kind 2 is pixels plus a fraction, so 10px passes, while 5% or a mix of both doesn't.
bool Plain(const Length& m) { return m.kind == 1 || (m.kind == 2 && m.fraction == 0); }
double ValueOf(const Length& m) { return m.kind == 2 ? m.px : 0; }

}  // namespace

bool Translator::IsInFlowBlock(std::uint32_t c) const {
    return _boxClass[c] == 1 && !OutOfFlow(_position[c]) && _floatSide[c] == 0;
}

// A min-height that is purely a percentage needs a known containing height: 50% has no effect
// where ContainingHeight gives NaN. One with a pixel part counts either way.
bool Translator::MinHeightEffective(std::uint32_t e) const {
    const Length& m = _minMax[e].v[2];
    if (m.kind != 2 || ZeroLength(m)) return false;
    return !(m.px == 0 && m.fraction != 0) || !std::isnan(ContainingHeight(e));
}

// True when something keeps the element's margin apart from its children's on this side, such as a
// border or padding. The bottom edge is also held apart by a set height or an effective
// min-height, because the last child then need not end where the box ends.
bool Translator::EdgeSeparated(std::uint32_t e, int side) const {
    const std::uint32_t p = _parent[e];
    if (p == kNoIndex || _borders[e][side] != 0 || !NoPadding(_paddings[e].v[side])) return true;
    if (_boxClass[e] != 1 || _innerLayout[e] != 0 || _innerLayout[p] == 1 || _innerLayout[p] == 2) return true;
    if (OutOfFlow(_position[e]) || (_flags[e] & 0x1)) return true;
    return side == kBottom && (_height[e].kind == 2 || MinHeightEffective(e));
}

// An element is empty here when its own top and bottom margins would touch, with no height or
// content between them. Its margins must be auto or plain pixels, since the callers add them up.
// The conditions for the top edge come from EdgeSeparated.
bool Translator::IsSelfCollapsing(std::uint32_t e) {
    const Length& h = _height[e];
    if (!(h.kind != 2 || ZeroLength(h))) return false;
    const Length& mh = _minMax[e].v[2];
    if (mh.kind == 2 && !ZeroLength(mh)) return false;
    if (_borders[e][kBottom] != 0 || !NoPadding(_paddings[e].v[kBottom]))
        return false;
    if (!IsInFlowBlock(e) || _innerLayout[e] != 0 || _detailsFlag[e]) return false;
    if (!Plain(_margins[e].v[kTop]) || !Plain(_margins[e].v[kBottom])) return false;
    for (std::uint32_t c : Children(e)) {
        if (IsInFlowBlock(c)) {
            // Reads the children's stored flags, so CollapseMargins has to reach them before this
            // element.
            if (!_selfCollapsing[c]) return false;
        } else if (HasInlineContent(c, 0)) {
            return false;
        }
    }
    if (EdgeSeparated(e, kTop)) return false;
    const DisplaySummary d = ParseDisplay(Value(e, MarginCollapseId().display));
    return d.supported && !d.listItem;
}

// Finds the child whose margin meets this edge, scanning inward from it. Inside look, -2 passes
// over a child and goes on, while -1 means inline content lies at the edge and ends the scan. For
// the caller, a negative result means there is no child to merge with.
std::int64_t Translator::EdgeChild(std::uint32_t e, int side) const {
    const std::span<const std::uint32_t> kids = Children(e);
    if (_detailsFlag[e]) {
        if (side == kBottom) return -1;
        for (std::uint32_t c : kids)
            if (Namespace(c) == 1 && IsHtml(c, MarginCollapseId().summary)) return IsInFlowBlock(c) ? std::int64_t(c) : -1;
        return -1;
    }
    const auto look = [&](std::uint32_t c) -> std::int64_t {
        if (OutOfFlow(_position[c])) return -2;
        if (IsInFlowBlock(c)) return c;
        if (HasInlineContent(c, 0)) return -1;
        return -2;
    };
    if (side == kTop) {
        for (std::uint32_t c : kids)
            if (const std::int64_t r = look(c); r != -2) return r;
    } else {
        for (std::size_t i = kids.size(); i-- > 0;)
            if (const std::int64_t r = look(kids[i]); r != -2) return r;
    }
    return -1;
}

// Merges the margins of e's edge children into e; the parent is consulted only for whether e's
// edges are open.
void Translator::CollapseWithParent(std::uint32_t e, bool selfCollapsing) {
    const std::uint32_t p = _parent[e];
    for (int side : {kTop, kBottom}) {
        if (p == kNoIndex || _borders[e][side] != 0 || !NoPadding(_paddings[e].v[side])) continue;
        if (!IsInFlowBlock(e) || _innerLayout[e] != 0 || (_flags[e] & 0x1) || _innerLayout[p] == 1 ||
            _innerLayout[p] == 2)
            continue;
        if (side == kBottom && (_height[e].kind == 2 || MinHeightEffective(e))) continue;
        const std::int64_t c = EdgeChild(e, side);
        if (c < 0) continue;
        Length& child = _margins[std::uint32_t(c)].v[side];
        if (!(child.kind == 2 && child.fraction == 0 && child.px != 0)) continue;
        // The two margins of an empty element are one, so what comes from either side is gathered
        // in its top margin.
        Length& own = _margins[e].v[selfCollapsing ? kTop : side];
        if (!Plain(own)) continue;
        const double a = ValueOf(own), b = child.px;
        // The largest positive plus the most negative: 10 and 20 give 20, 20 and -5 give 15, -10
        // and -5 give -10.
        own = Length{2, std::max({0.0, a, b}) + std::min({0.0, a, b}), 0};
        child = Length{2, 0, 0};
    }
}

// Such a child is a leaf to the run code, though it may still hold floats or out-of-flow children.
bool Translator::HasNoInFlowBlockChildren(std::uint32_t e) const {
    for (std::uint32_t c : Children(e))
        if (_boxClass[c] == 1 && !OutOfFlow(_position[c]) && _floatSide[c] == 0) return false;
    return true;
}

// Simulates the margins CollapseRun would write and tests whether they reach the collapsed total.
// Steps are merged by max and min, not summed. Two leaves with top margins 10 and 20 fail in plain
// mode: the steps are 10 and 10, which merge to 10, not 20. In block mode c stays 0 after a leaf,
// so the second step is 20 and the test passes.
bool Translator::RunCollapsesExactly(std::span<const std::uint32_t> kids, const MarginRun& run, bool blockMode) const {
    double pos = 0, neg = 0;
    if (run.previous != kNoIndex) {
        const double v = ValueOf(_margins[run.previous].v[kBottom]);
        pos = std::max(v, 0.0);
        neg = std::min(v, 0.0);
    }
    double c = 0, hi = 0, lo = 0, base = 0;
    for (std::size_t i = run.start; i < run.end; ++i) {
        const std::uint32_t x = kids[i];
        if (!IsInFlowBlock(x)) continue;
        const double m = ValueOf(_margins[x].v[kTop]);
        const double mn = std::min(m, neg), mx = std::max(m, pos);
        const double o = mn + mx;
        const double diff = o - c;
        hi = std::max(hi, diff);
        lo = std::min(lo, diff);
        if (hi + base + lo != o) return false;
        const bool blocks = !HasNoInFlowBlockChildren(x);
        // A child with in-flow blocks inside ends the merging: the offset reached becomes the
        // base, and steps start again from zero.
        if (blocks) hi = 0, lo = 0, base = o;
        if (!blockMode || blocks) c = o;
        const double u = ValueOf(_margins[x].v[kBottom]);
        pos = std::max(u, mx);
        neg = std::min(u, mn);
    }
    if (run.next != kNoIndex) {
        const double t = ValueOf(_margins[run.next].v[kTop]);
        pos = std::max(pos, t);
        neg = std::min(neg, t);
    }
    const double total = pos + neg;
    // The rest goes to the last child's bottom margin, so it is tested as one more step.
    const double h = total - c;
    return std::max(h, hi) + base + std::min(h, lo) == total;
}

// The pixel checks come before the first write, so a percentage on a margin that takes part leaves
// the whole run untouched. Between two neighbours, a previous bottom of 20, an empty leaf with 10
// and 10, and a next top of 15 become 0, 20 and 0, and 0.
void Translator::CollapseRun(std::uint32_t e, std::span<const std::uint32_t> kids, const MarginRun& run) {
    if (run.previous != kNoIndex && !Plain(_margins[run.previous].v[kBottom])) return;
    if (run.next != kNoIndex && !Plain(_margins[run.next].v[kTop])) return;
    std::uint32_t last = kNoIndex;
    bool allLeaves = true;
    for (std::size_t i = run.start; i < run.end; ++i) {
        const std::uint32_t x = kids[i];
        if (!IsInFlowBlock(x)) continue;
        if (!Plain(_margins[x].v[kTop]) || !Plain(_margins[x].v[kBottom])) return;
        last = x;
        allLeaves = allLeaves && HasNoInFlowBlockChildren(x);
    }
    if (last == kNoIndex) return;
    const bool atBottom = run.next == kNoIndex && !run.stoppedByContent && !EdgeSeparated(e, kBottom);
    // Comparing with EdgeChild rules out inline content ahead of the run. It also ensures that the
    // total lands on the child where CollapseWithParent will look for it.
    const bool atTop =
        run.previous == kNoIndex && !EdgeSeparated(e, kTop) && EdgeChild(e, kTop) == std::int64_t(kids[run.start]);
    const bool between = !atBottom && !atTop;
    bool blockMode = false;
    // A failing run made of leaves alone keeps its margins as they are. A mixed run gets a second
    // try in block mode; if that fails too, it is reported and still rewritten in plain mode.
    if (between && !RunCollapsesExactly(kids, run, false)) {
        if (allLeaves) return;
        blockMode = true;
        if (!RunCollapsesExactly(kids, run, true)) {
            ReportUnsupported(last, MarginCollapseId().marginTop);
            blockMode = false;
        }
    }
    double pos = 0, neg = 0, placed = 0;
    const auto fold = [&](double v) {
        pos = std::max(pos, v);
        neg = std::min(neg, v);
    };
    if (run.previous != kNoIndex) {
        fold(ValueOf(_margins[run.previous].v[kBottom]));
        _margins[run.previous].v[kBottom] = Length{2, 0, 0};
    }
    for (std::size_t i = run.start; i < run.end; ++i) {
        const std::uint32_t x = kids[i];
        if (!IsInFlowBlock(x)) continue;
        fold(ValueOf(_margins[x].v[kTop]));
        const double w = pos + neg;
        if (between) {
            _margins[x].v[kTop] = Length{2, w - placed, 0};
            // In block mode a leaf doesn't advance placed: a leaf with 10 followed by a container
            // with 20 gets 10 and 20, where plain mode would write 10 and 10.
            if (!(blockMode && HasNoInFlowBlockChildren(x))) placed = w;
        } else {
            _margins[x].v[kTop] = Length{2, 0, 0};
        }
        fold(ValueOf(_margins[x].v[kBottom]));
        _margins[x].v[kBottom] = Length{2, 0, 0};
    }
    if (run.next != kNoIndex) {
        fold(ValueOf(_margins[run.next].v[kTop]));
        _margins[run.next].v[kTop] = Length{2, 0, 0};
    }
    // What hasn't been placed goes below the last empty child or, when the run touches the
    // parent's top, above the first. If it touches both edges the top wins, so the total appears
    // once.
    _margins[last].v[kBottom] = Length{2, atTop ? 0 : pos + neg - placed, 0};
    if (atTop) _margins[kids[run.start]].v[kTop] = Length{2, pos + neg - placed, 0};
}

void Translator::CollapseChildRuns(std::uint32_t e) {
    if (_innerLayout[e] != 0 || _detailsFlag[e]) return;
    const std::span<const std::uint32_t> kids = Children(e);
    bool any = false;
    for (std::uint32_t c : kids) any = any || _selfCollapsing[c];
    if (!any) return;
    std::uint32_t previous = kNoIndex;
    std::size_t i = 0;
    while (i < kids.size()) {
        const std::uint32_t c = kids[i];
        if (IsInFlowBlock(c) && !_selfCollapsing[c]) {
            previous = c;
            ++i;
            continue;
        }
        if (!IsInFlowBlock(c)) {
            // Inline content separates margins, so the block before it can't be the neighbour of a
            // later run.
            if (HasInlineContent(c, 0)) previous = kNoIndex;
            ++i;
            continue;
        }
        MarginRun run;
        run.previous = previous;
        run.start = i;
        std::size_t j = i;
        while (j < kids.size()) {
            const std::uint32_t x = kids[j];
            if (IsInFlowBlock(x)) {
                if (!_selfCollapsing[x]) {
                    run.next = x;
                    break;
                }
            } else if (HasInlineContent(x, 0)) {
                run.stoppedByContent = true;
                break;
            }
            ++j;
        }
        run.end = j;
        CollapseRun(e, kids, run);
        if (run.next != kNoIndex) {
            // The block that ended this run may also precede the next one; its bottom margin
            // hasn't been touched yet.
            previous = run.next;
            i = j + 1;
        } else {
            previous = kNoIndex;
            i = run.stoppedByContent ? j : kids.size();
        }
    }
}

// Counts down so that children are finished first, which relies on a child's index being higher
// than its parent's.
void Translator::CollapseMargins() {
    for (std::uint32_t e = Count(); e-- > 0;) {
        if (Namespace(e) == 0) continue;
        CollapseChildRuns(e);
        const bool b = IsSelfCollapsing(e);
        CollapseWithParent(e, b);
        _selfCollapsing[e] = b;
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
