// Sizes of replaced elements: the constraint table that keeps a box's ratio while its
// width and height meet their minimums and maximums.
#include <algorithm>
#include <cmath>

#include <limits>

#include "Css/CssVocabulary.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Rounds down to a multiple of 1/64: 10.99 gives floor(703.36) / 64 = 10.984375.
double Floor64(double v) { return std::floor(v * 64) / 64; }
// The lower bound is applied last, so it wins when the bounds cross: Clamp(5, 10, 3) gives 10.
// std::clamp would be undefined for such bounds.
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }
// Floored to 1/64 px with a little room for products like 100 / 3 × 3.
double FloorWritten(double v) { return std::floor(v * 64 * 1.000001) / 64; }

constexpr double kInf = std::numeric_limits<double>::infinity();

struct ReplacedSizesIds {
    std::uint16_t width = PropertyId("width"), height = PropertyId("height"), alignSelf = PropertyId("align-self"),
                  alignItems = PropertyId("align-items"), justifySelf = PropertyId("justify-self"),
                  justifyItems = PropertyId("justify-items"), wrap = PropertyId("flex-wrap");
    std::uint16_t autoWord = KeywordId("auto"), stretch = KeywordId("stretch"), normal = KeywordId("normal"),
                  nowrap = KeywordId("nowrap");
    std::uint8_t audio = [] {
        const auto r = Html::ElementNames::Lookup(1, "audio");
        return r ? *r : std::uint8_t(0);
    }();
};
const ReplacedSizesIds& ReplacedSizesId() {
    // Built on the first call and shared from then on, so each name is looked up once and later
    // tests compare plain integers.
    static const ReplacedSizesIds ids;
    return ids;
}

// Kind 2 is a set length, px plus fraction times a base, so both parts must be 0. A length of
// another kind is not zero, whatever its numbers hold.
bool ReplacedSizesIsZero(const Length& l) { return l.kind == 2 && l.px == 0 && l.fraction == 0; }
// On a minimum this means that it cannot raise the size. Any kind other than 2 passes, not just
// auto.
bool AutoOrZero(const Length& l) { return l.kind != 2 || ReplacedSizesIsZero(l); }

}  // namespace

// Fits w x h into both ranges, keeping the ratio where the limits allow it. For example 400 x 200
// with both maximums 100 needs scales of 0.25 and 0.5; the width's is smaller, so the result is
// 100 x 50.
ReplacedBox ConstrainReplacedSize(double w, double h, SizeRange wr, SizeRange hr) {
    // A maximum below its minimum is raised to it, so the minimum wins in every branch below.
    const double minW = wr.min, maxW = std::max(wr.min, wr.max);
    const double minH = hr.min, maxH = std::max(hr.min, hr.max);
    // Without a ratio to keep, each axis is limited on its own.
    if (!(w > 0) || !(h > 0)) return {Clamp(w, minW, maxW), Clamp(h, minH, maxH)};
    // The axis that must shrink more sets the scale, and the other follows the ratio but stops at
    // its minimum. The tests on two axes have to come before the single ones, which assume that
    // only one limit is broken.
    if (w > maxW && h > maxH) {
        if (maxH / h < maxW / w) return {std::max(minW, Floor64(maxH * w / h)), maxH};
        return {maxW, std::max(minH, Floor64(maxW * h / w))};
    }
    // Here the larger scale wins: 20 x 10 with both minimums 40 needs 2 and 4, so it becomes 80 x
    // 40, unless the maximum width is lower.
    if (w < minW && h < minH) {
        if (minW / w <= minH / h) return {std::min(maxW, Floor64(minH * w / h)), minH};
        return {minW, std::min(maxH, Floor64(minW * h / w))};
    }
    // One axis must grow and the other shrink, which no single scale can do, so both take their
    // limits and the ratio is given up.
    if (w < minW && h > maxH) return {minW, maxH};
    if (w > maxW && h < minH) return {maxW, minH};
    // With one limit broken, the other axis follows the ratio and is then clamped, which may bend
    // the ratio: 300 x 150 with maximum width 100 and minimum height 80 gives 50, then 80, so 100
    // x 80.
    if (w < minW) return {minW, Clamp(Floor64(minW * h / w), minH, maxH)};
    if (w > maxW) return {maxW, Clamp(Floor64(maxW * h / w), minH, maxH)};
    if (h > maxH) return {Clamp(Floor64(maxH * w / h), minW, maxW), maxH};
    if (h < minH) return {Clamp(Floor64(minH * w / h), minW, maxW), minH};
    return {w, h};
}

bool Translator::HasNoMinMax(std::uint32_t e) const {
    for (const Length& l : _minMax[e].v)
        if (l.kind == 2 && !ReplacedSizesIsZero(l)) return false;
    return true;
}

// Tells whether an automatic minimum counts for this box in the axis, 0 for width and 1 for
// height. A parent of layout 2 gives it in both axes, a flex parent (1) in its main axis only.
bool Translator::AutoMinimumApplies(std::uint32_t e, int axis) const {
    if (_flags[e] & 0x2) return false;
    const std::uint32_t p = _parent[e];
    if (p == kNoIndex || OutOfFlow(_position[e])) return false;
    if (_innerLayout[p] == 2) return true;
    if (_innerLayout[p] != 1) return false;
    // The main axis is the height in a column and the width in a row, so the two tests must agree.
    return (axis == 1) == IsColumnFlex(p);
}

// Callers pass true when ReplacedMinSize gave no value. The range then stayed at 0 to infinity, so
// limits set on that axis were not applied and are reported here.
void Translator::ReportMinMax(std::uint32_t e, int axis, bool flag) {
    if (!flag) return;
    // Slots run minimum width, maximum width, minimum height, maximum height, so axis 1 covers
    // slots 2 and 3.
    for (int i = axis * 2; i < axis * 2 + 2; ++i) {
        const Length& l = _minMax[e].v[i];
        // A zero minimum changes nothing and is passed over, but a zero maximum would collapse the
        // box and is reported.
        if (l.kind != 2 || (i % 2 == 0 && ReplacedSizesIsZero(l))) continue;
        ReportUnsupported(e, SideProperties().minMax[i]);
    }
}

// Gives back the height unchanged, as auto, or as pixels. NaN in base means that the containing
// height is unknown.
Length Translator::ResolvePercentHeight(std::uint32_t e, Length h, double base) {
    if (h.kind != 2 || h.fraction == 0 || OutOfFlow(_position[e]) || IsFlexOrGridItem(e)) return h;
    if (std::isnan(base)) {
        const std::uint32_t p = _parent[e];
        // A percentage of a parent without a definite height behaves as auto, as CSS has it; kind
        // 1 is auto.
        if (p == kNoIndex || !HasDefiniteHeight(p)) return Length{1, 0, 0};
        return h;
    }
    // Only boxes of class 3 get the percentage worked out: 50% less 10px of 200 becomes 90. The
    // rest keep their fraction.
    if (_boxClass[e] != 3) return h;
    const double v = h.fraction * base + h.px;
    NoteApproximatedProperty(e, ReplacedSizesId().height, v);
    return Length{2, v, 0};
}

// Changes border-box lengths in s to content lengths by taking off the box's extras: 100 with
// extras of 20 becomes 80, and never less than 0. Auto lengths, and lengths it reports, stay as
// they were.
void Translator::ReplacedToContentBox(std::uint32_t e, ReplacedSize& s) {
    if (!_borderBox[e] || _innerLayout[e] != 3 || _boxClass[e] == 3) return;
    const double cw = ContainingWidth(e);
    for (int axis = 0; axis < 2; ++axis) {
        Length& l = axis == 0 ? s.width : s.height;
        if (l.kind != 2) continue;
        const std::uint16_t p = axis == 0 ? ReplacedSizesId().width : ReplacedSizesId().height;
        // Both axes pass the containing width, since CSS measures percentage padding against the
        // width even at the top and bottom.
        const double a = EdgeExtras(e, axis == 1, cw);
        if (std::isnan(a)) {
            ReportUnsupported(e, p);
            continue;
        }
        if (a == 0) continue;
        if (l.fraction != 0) {
            ReportUnsupported(e, p);
            continue;
        }
        l = Length{2, std::max(0.0, l.px - a), 0};
    }
}

// True for a maximum width that is a pure percentage of an unknown containing width, with nothing
// else that limits or pads the box. No pixel size can be worked out then, so SizeReplaced leaves
// the height to follow the ratio.
bool Translator::IsFluidImageCase(std::uint32_t e, double cw) const {
    const Length* mm = _minMax[e].v;
    if (!AutoOrZero(mm[0]) || !AutoOrZero(mm[2]) || mm[3].kind == 2) return false;
    const std::uint32_t p = _parent[e];
    const bool item = IsFlexOrGridItem(e);
    if (item && !(_innerLayout[p] == 1 && IsColumnFlex(p))) return false;
    // With a known width the percentage can be resolved in numbers, and the ordinary path handles
    // it.
    if (!std::isnan(cw)) return false;
    if (!(mm[1].kind == 2 && mm[1].px == 0 && mm[1].fraction != 0)) return false;
    return !HasPaddingOrBorder(e) && _aspectRatio[e] == 0;
}

// Returns false if padding or border is present, unless SizeReplaced has forced the border box.
// Callers that test the result then work out a size themselves and report it.
bool Translator::DeferRatio(std::uint32_t e, bool propertyRatio) {
    if (HasPaddingOrBorder(e) && !_borderBoxForced[e]) return false;
    // The mark is 3 for a natural ratio, 1 for a ratio from the property, and 2 for one from the
    // property with the auto flag set.
    _aspectFlags[e][1] = propertyRatio ? (_aspectFlags[e][0] ? 2 : 1) : 3;
    return true;
}

bool Translator::SelfStretches(std::uint32_t e, int axis) const {
    const ReplacedSizesIds& id = ReplacedSizesId();
    const std::uint32_t p = _parent[e];
    // An auto value on the box falls back to the parent's matching items property, and a value
    // that is not a keyword yields 0, so it does not match stretch.
    const auto keyword = [&](std::uint16_t self, std::uint16_t items) {
        CssValue v = Value(e, self);
        if (v.kind == CssValueKind::Keyword && v.a == id.autoWord && p != kNoIndex) v = Value(p, items);
        return v.kind == CssValueKind::Keyword ? v.a : std::uint16_t(0);
    };
    // Out of flow, stretch needs both opposite insets to be set, since they define the space to
    // fill. Slots 0 and 2 are horizontal, 1 and 3 vertical.
    if (OutOfFlow(_position[e])) {
        const CssValue v = Value(e, axis == 0 ? id.justifySelf : id.alignSelf);
        const Length& a = _insets[e].v[axis == 0 ? 0 : 1];
        const Length& b = _insets[e].v[axis == 0 ? 2 : 3];
        return v.kind == CssValueKind::Keyword && v.a == id.stretch && a.kind == 2 && b.kind == 2;
    }
    if (p == kNoIndex) return false;
    if (_innerLayout[p] != 1 && _innerLayout[p] != 2) {
        // Under other parents only the width can stretch, and only for a box of class 1 that does
        // not float.
        if (axis == 1 || _boxClass[e] != 1 || _floatSide[e] != 0) return false;
        const std::uint16_t k = keyword(id.justifySelf, id.justifyItems);
        return k == id.stretch;
    }
    return StretchesInAxis(e, axis);
}

// Tells whether a width taken from the ratio may differ from the real layout. SizeAudioFromRatio
// still computes its numbers when this is true, but reports the width.
bool Translator::RatioSizeInexact(std::uint32_t e, double cw, double ch) const {
    const ReplacedSizesIds& id = ReplacedSizesId();
    if (IsFlexOrGridItem(e) && _innerLayout[_parent[e]] == 1) return true;
    if (_boxClass[e] == 3 && _borderBox[e] && HasPaddingOrBorder(e)) return true;
    for (int axis = 0; axis < 2; ++axis) {
        const double base = axis == 0 ? cw : ch;
        for (int i = axis * 2; i < axis * 2 + 2; ++i) {
            const Length& l = _minMax[e].v[i];
            // A percentage limit without a known base cannot be turned into pixels.
            if (l.kind == 2 && l.fraction != 0 && std::isnan(base)) return true;
        }
    }
    if (SelfStretches(e, 0)) return true;
    if (OutOfFlow(_position[e])) {
        const CssValue v = Value(e, id.alignSelf);
        if (v.kind == CssValueKind::Keyword && v.a == id.stretch && _insets[e].v[1].kind == 2 &&
            _insets[e].v[3].kind == 2)
            return true;
    }
    if (IsFlexOrGridItem(e) && _innerLayout[_parent[e]] == 2) {
        CssValue v = Value(e, id.alignSelf);
        if (v.kind == CssValueKind::Keyword && v.a == id.autoWord) v = Value(_parent[e], id.alignItems);
        // Auto margins (kind 1) take up the free space themselves, so a box that has one at the
        // top or bottom does not stretch.
        if (v.kind == CssValueKind::Keyword && v.a == id.stretch && _margins[e].v[1].kind != 1 &&
            _margins[e].v[3].kind != 1)
            return true;
    }
    return false;
}

// Checks that no other child in flow adds height to p. Out-of-flow children are skipped, and so is
// text that collapses to nothing.
bool Translator::SiblingsAreEmpty(std::uint32_t p, std::uint32_t except) const {
    for (std::uint32_t c : Children(p)) {
        if (c == except || OutOfFlow(_position[c])) continue;
        if (_boxClass[c] == 4) {
            if (_collapsedText[c].empty()) continue;
            return false;
        }
        if (!Children(c).empty() || _height[c].kind == 2 || !AutoOrZero(_minMax[c].v[2]) || HasPaddingOrBorder(c))
            return false;
        // Even an empty box takes up room through its vertical margins.
        if (!ReplacedSizesIsZero(_margins[c].v[1]) || !ReplacedSizesIsZero(_margins[c].v[3])) return false;
    }
    return true;
}

// Handles a maximum height of exactly 100% when the containing height is unknown, but the parent p
// stretches inside a flex container g that has a resolvable maximum. An empty result means that
// the case does not apply, and the caller keeps its own limits.
Resolved Translator::StretchedMaxHeight(std::uint32_t e, double ch) const {
    const ReplacedSizesIds& id = ReplacedSizesId();
    const Length& mh = _minMax[e].v[3];
    if (!(mh.kind == 2 && mh.px == 0 && mh.fraction == 1.0) || !std::isnan(ch)) return {};
    if (OutOfFlow(_position[e]) || HasPaddingOrBorder(e) || !ReplacedSizesIsZero(_margins[e].v[1]) || !ReplacedSizesIsZero(_margins[e].v[3]))
        return {};
    const std::uint32_t p = _parent[e];
    if (p == kNoIndex || !StretchesInAxis(p, 1)) return {};
    const std::uint32_t g = _parent[p];
    if (g == kNoIndex || _innerLayout[g] != 1) return {};
    const CssValue wrap = Value(g, id.wrap);
    // With wrapping, p stretches to its line rather than to the container, so the maximum of g
    // would not be its height.
    if (wrap.kind == CssValueKind::Keyword && wrap.a != id.nowrap) return {};
    if (_innerLayout[p] > 1 || _height[p].kind == 2 || !AutoOrZero(_minMax[p].v[2]) || _minMax[p].v[3].kind == 2)
        return {};
    if (_height[g].kind == 2 || !AutoOrZero(_minMax[g].v[2]) || (_flags[g] & 0x2)) return {};
    const ResolvedLength gmax = ResolveLengthAgainst(_minMax[g].v[3], ContainingHeight(g));
    if (!gmax.ok) return {};
    // Both levels must be clear: any other content with height in g or p would take part in the
    // height and upset the subtraction below.
    if (!SiblingsAreEmpty(g, p) || !SiblingsAreEmpty(p, e)) return {};
    const double pcw = ContainingWidth(p);
    const ResolvedLength top = ResolveLengthAgainst(_margins[p].v[1], pcw);
    const ResolvedLength bottom = ResolveLengthAgainst(_margins[p].v[3], pcw);
    const double extras = EdgeExtras(p, true, pcw);
    if (!top.ok || !bottom.ok || std::isnan(extras)) return {};
    double o = 0;
    // A border-box maximum includes the container's own extras, so they come off as well; a
    // content-box one already leaves them out.
    if (_borderBox[g]) {
        o = EdgeExtras(g, true, ContainingWidth(g));
        if (std::isnan(o)) return {};
    }
    // With a maximum of 600, no container extras, margins of 10 and 10 and extras of 20 in p, 560
    // is left.
    return {std::max(0.0, gmax.value - o - top.value - bottom.value - extras), true};
}

// Starts from the minimum height instead of a default size. With ratio 2 and minimum height 30 the
// width is 60 and the height 30. A maximum width of 40 gives a height of 20, which the minimum
// lifts back to 30.
ReplacedSize Translator::SizeAudioFromRatio(std::uint32_t e, double R, double cw, double boxW, double boxH) {
    const double ch = ContainingHeight(e);
    if (RatioSizeInexact(e, cw, ch)) ReportUnsupported(e, ReplacedSizesId().width);
    const std::optional<double> wAdj = ReplacedMinSize(e, 0), hAdj = ReplacedMinSize(e, 1);
    const Limits wr = MinMaxLimits(e, 0, cw, wAdj.value_or(0)), hr = MinMaxLimits(e, 1, ch, hAdj.value_or(0));
    const double w = Clamp(std::max(0.0, FloorWritten((hr.min + boxH) * R) - boxW), wr.min, wr.max);
    const double h = Clamp(std::max(0.0, FloorWritten((w + boxW) / R) - boxH), hr.min, hr.max);
    return {{2, w, 0}, {2, h, 0}};
}

// Sizes a box that has a ratio but lacks a full natural size. In block flow of known width it
// fills the available width; otherwise it falls back to a size within 300 x 150 and reports the
// width.
ReplacedSize Translator::SizeFromRatio(std::uint32_t e, double R, double cw, double boxW, double boxH) {
    const ReplacedSizesIds& id = ReplacedSizesId();
    if (Namespace(e) == 1 && IsHtml(e, id.audio)) return SizeAudioFromRatio(e, R, cw, boxW, boxH);
    const std::uint32_t p = _parent[e];
    const bool foreign = _innerLayout[e] == 4;
    const bool atomic = _boxClass[e] == 3;
    if (!std::isnan(cw) && p != kNoIndex && _innerLayout[p] == 0 && !OutOfFlow(_position[e]) &&
        (_boxClass[e] == 1 || atomic)) {
        const auto margin = [&](const Length& m) {
            const ResolvedLength r = ResolveLengthAgainst(m, cw);
            // Margins that cannot be resolved count as 0.
            return r.ok ? r.value : 0.0;
        };
        const double avail = cw - margin(_margins[e].v[0]) - margin(_margins[e].v[2]);
        const std::optional<double> wAdj = ReplacedMinSize(e, 0);
        const Limits range = MinMaxLimits(e, 0, cw, wAdj.value_or(0));
        double ext = EdgeExtras(e, false, cw);
        if (std::isnan(ext)) ext = 0;
        double value, height;
        // The limits apply to the border box here, so clamping comes before the extras are taken
        // off: 200 available, extras 20 and ratio 2 give a content width of 180 and a height of
        // 90.
        if (_borderBox[e]) {
            const double b = Clamp(avail, range.min, range.max);
            const double m = std::max(0.0, b - ext);
            if (foreign) {
                double ey = EdgeExtras(e, true, cw);
                if (std::isnan(ey)) ey = 0;
                // This path keeps border-box sizes. With b 200, both extras 20 and ratio 2, a
                // ratio over the whole box gives 100, while one over the content gives 20 + 90 =
                // 110.
                height = _aspectFlags[e][0] == 0 ? b / R : ey + m / R;
                value = b;
            } else {
                height = std::max(0.0, FloorWritten((m + boxW) / R) - boxH);
                value = m;
            }
        } else {
            // For a content box the limits apply to the content width, so the extras come off
            // first.
            const double m = std::max(0.0, Clamp(std::max(avail - ext, 0.0), range.min, range.max));
            height = std::max(0.0, FloorWritten((m + boxW) / R) - boxH);
            value = m;
        }
        NoteApproximatedProperty(e, id.height, height);
        ReplacedSize out;
        // A width equal to the containing width is written as 100%; class 3 boxes stay in pixels.
        out.width = value == cw && !atomic ? Length{2, 0, 1.0} : Length{2, value, 0};
        out.height = Length{2, height, 0};
        return out;
    }
    ReportUnsupported(e, id.width);
    // 300 / 150 is 2, so this test picks the side that reaches its default first: ratio 3 gives
    // 300 x 100, ratio 1 gives 150 x 150.
    if (R >= 2) return {{2, 300, 0}, {2, std::max(0.0, FloorWritten((300 + boxW) / R) - boxH), 0}};
    return {{2, std::max(0.0, FloorWritten((150 + boxH) * R) - boxW), 0}, {2, 150, 0}};
}

// Replaces the automatic minimum of a flex item's main axis with a pixel value worked out from its
// ratio and sizes.
void Translator::ApplyFlexMinimum(std::uint32_t e, const NaturalSize& nat) {
    const std::uint32_t p = _parent[e];
    if (p == kNoIndex || _innerLayout[p] != 1 || OutOfFlow(_position[e])) return;
    const bool column = IsColumnFlex(p);
    const int main = column ? 1 : 0, cross = 1 - main;
    if (nat.ratio == 0 || nat.height == 0) return;
    const Length& mainMin = _minMax[e].v[main * 2];
    if (mainMin.kind != 1 || !AutoMinimumApplies(e, main) || HasPaddingOrBorder(e)) return;
    // Limits on the cross axis could change the size carried over by the ratio, so such items are
    // left alone.
    if (_minMax[e].v[cross * 2 + 1].kind == 2 || !AutoOrZero(_minMax[e].v[cross * 2])) return;
    const double cw = ContainingWidth(e), ch = ContainingHeight(e);
    double size;
    // A definite cross size is carried over by the ratio: in a row, height 50 with ratio 2 gives
    // 100. It is then capped by the main axis maximum and by the item's own main size.
    const ResolvedLength crossSize = ResolveLengthAgainst(column ? _width[e] : _height[e], column ? cw : ch);
    if (crossSize.ok) size = column ? crossSize.value / nat.ratio : crossSize.value * nat.ratio;
    else size = column ? nat.height : nat.width;
    const double mainBase = column ? ch : cw;
    const ResolvedLength mainMax = ResolveLengthAgainst(_minMax[e].v[main * 2 + 1], mainBase);
    if (mainMax.ok) size = std::min(size, mainMax.value);
    const Length& mainSize = column ? _height[e] : _width[e];
    if (mainSize.kind == 2) {
        const ResolvedLength r = ResolveLengthAgainst(mainSize, mainBase);
        if (!r.ok) return;
        size = std::min(size, r.value);
    }
    // This overwrites the computed style value. The slot is no longer auto, so a second call for
    // the same box stops at the kind test above.
    _minMax[e].v[main * 2] = Length{2, size, 0};
    _needsMinMain[e] = 1;
}

// Fills the auto axes of a form control with its default size, and keeps the lengths that were
// set.
void Translator::SizeFormControl(std::uint32_t e, std::uint8_t kind) {
    const ReplacedSizesIds& id = ReplacedSizesId();
    const ControlBox d = FormControlSize(e, kind);
    double dW = d.width, dH = d.height;
    bool widthOk = d.exact, heightOk = true;
    // Lengths of these boxes include padding and border, so the defaults must as well: 120 with
    // extras of 10 becomes 130. Unknown extras add 0, and the axis is reported if its default gets
    // used.
    if (_borderBox[e] && _boxClass[e] == 3) {
        const double rw = RunContainerWidth(e);
        const double ex = EdgeExtras(e, false, rw), ey = EdgeExtras(e, true, rw);
        dW += std::isnan(ex) ? 0 : ex;
        dH += std::isnan(ey) ? 0 : ey;
        widthOk = d.exact && !std::isnan(ex);
        heightOk = !std::isnan(ey);
    }
    ReplacedSize s{_width[e], _height[e]};
    std::uint32_t a = _parent[e];
    while (a != kNoIndex && _boxClass[a] == 2) a = _parent[a];
    if (a != kNoIndex && !std::isnan(_usedHeight[a])) s.height = ResolvePercentHeight(e, s.height, _usedHeight[a]);
    ReplacedToContentBox(e, s);
    // A stretched width stays auto, whereas a height is always filled in, and reported if it
    // should have stretched.
    if (s.width.kind != 2 && !StretchesInAxis(e, 0)) {
        s.width = Length{2, dW, 0};
        if (!widthOk) ReportUnsupported(e, id.width);
    }
    if (s.height.kind != 2) {
        s.height = Length{2, dH, 0};
        if (StretchesInAxis(e, 1) || !heightOk) ReportUnsupported(e, id.height);
    }
    _intrinsic[e] = s;
    const double cw = ContainingWidth(e);
    if (s.width.kind == 2) {
        if (s.width.fraction == 0) _usedWidth[e] = s.width.px;
        else if (!std::isnan(cw)) _usedWidth[e] = SnapToSixtyFourth(s.width.fraction * cw + s.width.px, cw);
    }
}

// Settles width and height in _intrinsic and, where pixels are known, _usedWidth. Form controls
// leave early; for the others a ratio is chosen, percentages and stretching are resolved, and then
// one of the cases for auto width and height runs.
void Translator::SizeReplaced(std::uint32_t e) {
    const ReplacedSizesIds& id = ReplacedSizesId();
    _intrinsicFixed[e] = 0;
    _aspectFlags[e][1] = 0;  // set again only where the ratio is left to the engine
    const std::uint8_t k = FormControlKind(e);
    if (k >= 1 && k <= 6) {
        SizeFormControl(e, k);
        return;
    }
    if (k == 7 && _width[e].kind != 2) ReportUnsupported(e, id.width);
    if (_innerLayout[e] == 4) ApplySvgPercentSizes(e);
    const NaturalSize nat = IntrinsicSize(e);
    const std::optional<double> wAdjOpt = ReplacedMinSize(e, 0), hAdjOpt = ReplacedMinSize(e, 1);
    const double wAdj = wAdjOpt.value_or(0), hAdj = hAdjOpt.value_or(0);
    double R, H, boxW = 0, boxH = 0;
    bool propertyRatio;
    const bool autoRatio = _aspectFlags[e][0] != 0;
    // A natural ratio is used when the property gives none, or when the property also says auto
    // and a natural one exists.
    if (_aspectRatio[e] <= 0 || (autoRatio && nat.ratio != 0)) {
        R = nat.ratio;
        H = nat.height;
        propertyRatio = false;
    } else {
        R = _aspectRatio[e];
        propertyRatio = true;
        // A ratio from the property alone covers the box with these adjustments included: natural
        // width 180, adjustments 20 and 10 and ratio 2 give 200 / 2 - 10 = 90. In the other cases
        // they stay 0.
        if (!autoRatio) boxW = wAdj, boxH = hAdj;
        H = nat.width == 0 ? 0 : std::max(0.0, FloorWritten((nat.width + boxW) / R) - boxH);
    }
    const bool strictProperty = propertyRatio && !autoRatio;
    const double cw = ContainingWidth(e), ch = ContainingHeight(e);

    // A percentage less fixed pixels that equal the box's own extras is that percentage of the border box.
    const Length& width = _width[e];
    if (std::isnan(cw) && width.kind == 2 && width.px != 0 && width.fraction != 0 && R != 0 && !strictProperty &&
        !_borderBox[e] && _innerLayout[e] == 3 && _boxClass[e] == 1 && _height[e].kind != 2 && HasNoMinMax(e)) {
        const double extras = EdgeExtras(e, false, cw);
        if (!std::isnan(extras) && width.px + extras == 0) {
            _width[e] = Length{2, 0, width.fraction};
            // DeferRatio reads this to accept a box with padding. Both writes must come before the
            // width is copied into s.
            _borderBoxForced[e] = 1;
        }
    }

    ReplacedSize s{_width[e], ResolvePercentHeight(e, _height[e], ch)};
    ReplacedToContentBox(e, s);
    // W and Hh refer into s, so writing to them, or assigning s as a whole, changes the result
    // stored at the end.
    Length& W = s.width;
    Length& Hh = s.height;

    if (Hh.kind != 2 && AutoOrZero(_minMax[e].v[2]) && _minMax[e].v[3].kind != 2) {
        double st = StretchedFlexHeight(e);
        if (!std::isnan(st)) {
            double extras = 0;
            // The stretched height includes the extras, so they come off unless the box keeps
            // border-box lengths: 100 with extras 20 gives 80.
            if (!_borderBox[e] || (_innerLayout[e] == 3 && _boxClass[e] != 3)) extras = EdgeExtras(e, true, cw);
            st -= std::isnan(extras) ? 0 : extras;
            if (!std::isnan(st)) Hh = Length{2, std::max(0.0, st), 0};
        }
    }

    const bool hasNat = nat.width != 0 && H != 0;
    const bool audio = Namespace(e) == 1 && IsHtml(e, id.audio);
    // A broken image is the icon's 16 x 16, or nothing at all.
    const std::uint8_t broken = BrokenImageForm(e);
    // One still on its way takes no room until its size is known, unless it was given one.
    const bool pending = ImageRowPending(e);
    const double fallback = broken == kBrokenIcon || broken == kBrokenFramed ? 16
                            : broken == kBrokenNothing || pending        ? 0
                                                                         : -1;
    // A natural size comes first, then the fallback, where -1 means none and 0 is a real size, and
    // last 0 for audio or the CSS default of 300 x 150.
    const double dw = nat.width != 0 ? nat.width : fallback >= 0 ? fallback : (audio ? 0 : 300);
    const double dh = H != 0 ? H : fallback >= 0 ? fallback : (audio ? 0 : 150);
    SizeRange wr{0, kInf}, hr{0, kInf};
    if (wAdjOpt) {
        const Limits l = MinMaxLimits(e, 0, cw, wAdj);
        wr = {l.min, l.max};
    }
    if (hAdjOpt) {
        const Limits l = MinMaxLimits(e, 1, ch, hAdj);
        hr = {l.min, l.max};
    }
    const auto clampRange = [](double v, SizeRange r) { return Clamp(v, r.min, std::max(r.min, r.max)); };

    const bool wAuto = W.kind != 2, hAuto = Hh.kind != 2;
    if (wAuto && hAuto && hasNat) {
        if (IsFluidImageCase(e, cw)) {
            DeferRatio(e, propertyRatio);
            // The width keeps its natural pixels and the height stays auto, so the height can
            // follow when the percentage maximum shrinks the width.
            _intrinsic[e] = ReplacedSize{{2, dw, 0}, {1, 0, 0}};
            _usedWidth[e] = dw;
            return;
        }
        const Resolved sm = StretchedMaxHeight(e, ch);
        if (sm.ok) {
            const double c = ConstrainReplacedSize(dw, dh, wr, hr).height;
            // The stretched limit only lowers the maximum and never passes below the minimum: a
            // constrained height of 400 with a limit of 300 gives 300.
            hr.max = std::max(std::min(c, sm.px), hr.min);
        }
        const ReplacedBox pq = ConstrainReplacedSize(dw + boxW, dh + boxH, wr, hr);
        W = Length{2, std::max(0.0, pq.width - boxW), 0};
        Hh = Length{2, std::max(0.0, pq.height - boxH), 0};
        ReportMinMax(e, 0, !wAdjOpt);
        ReportMinMax(e, 1, !hAdjOpt);
        if (strictProperty && (!wAdjOpt || !hAdjOpt)) {
            // An unknown adjustment was counted as 0, which spoils only a side derived through the
            // ratio. A side equal to its starting size or to a limit did not depend on it.
            if (pq.width != dw + boxW && pq.width != wr.min && pq.width != wr.max) ReportUnsupported(e, id.width);
            if (pq.height != dh + boxH && pq.height != hr.min && pq.height != hr.max) ReportUnsupported(e, id.height);
        }
        _intrinsicFixed[e] = 1;
    } else if (wAuto && hAuto) {
        if (R != 0) {
            s = SizeFromRatio(e, R, cw, boxW, boxH);
        } else {
            W = Length{2, dw, 0};
            Hh = Length{2, dh, 0};
        }
    } else if (wAuto) {
        const Length h = Hh;
        bool resolved = false, deferred = false;
        double N = 0;
        if (h.fraction == 0) {
            N = h.px;
            resolved = true;
        } else if (!std::isnan(ch)) {
            // A percentage height is still uncorrected here, so the adjustment comes off now: 50%
            // of 200 less 10 gives 90. Fixed pixels were dealt with earlier.
            N = std::max(0.0, SnapToSixtyFourth(h.fraction * ch + h.px, ch) - hAdj);
            resolved = true;
        } else if (R != 0) {
            deferred = DeferRatio(e, propertyRatio);
        }
        if (R != 0 && !deferred && (!resolved || !hAdjOpt || (strictProperty && !wAdjOpt)))
            ReportUnsupported(e, id.width);
        double O = dw;
        // The height is limited before the ratio is applied: height 500 with maximum 200 and ratio
        // 1.5 gives a width of 300, not 750.
        if (resolved && R != 0) O = std::max(0.0, FloorWritten((clampRange(N, hr) + boxH) * R) - boxW);
        if (h.fraction != 0 && resolved && R != 0) NoteApproximatedProperty(e, id.width, O);
        W = deferred ? Length{1, 0, 0} : Length{2, O, 0};
    } else if (hAuto) {
        const Length w = W;
        bool resolved = false, deferred = false;
        double M = 0;
        if (w.fraction == 0) {
            M = w.px;
            resolved = true;
        } else if (!std::isnan(cw)) {
            M = std::max(0.0, SnapToSixtyFourth(w.fraction * cw + w.px, cw) - wAdj);
            resolved = true;
        }
        // The first case is a pixel width under a percentage maximum of unknown base. Layout may
        // still shrink that width, so a fixed height would break the ratio.
        if (resolved && IsFluidImageCase(e, cw)) deferred = DeferRatio(e, propertyRatio);
        else if (!resolved && R != 0) deferred = DeferRatio(e, propertyRatio);
        if (R != 0 && !deferred && (!resolved || !wAdjOpt || (strictProperty && !hAdjOpt)))
            ReportUnsupported(e, id.height);
        double O = dh;
        if (resolved && R != 0) O = std::max(0.0, FloorWritten((clampRange(M, wr) + boxW) / R) - boxH);
        if (w.fraction != 0 && resolved && R != 0) NoteApproximatedProperty(e, id.height, O);
        Hh = deferred ? Length{1, 0, 0} : Length{2, O, 0};
    }
    // The result is not used: W and Hh stay as they are, and only the ratio mark is set.
    if (W.kind == 2 && W.fraction != 0 && Hh.kind == 2 && Hh.fraction == 0 && R != 0) DeferRatio(e, propertyRatio);
    _intrinsic[e] = s;
    if (s.width.kind == 2) {
        // If the width is auto, or a percentage of an unknown base, _usedWidth keeps its earlier
        // value.
        if (s.width.fraction == 0) _usedWidth[e] = s.width.px;
        else if (!std::isnan(cw)) _usedWidth[e] = SnapToSixtyFourth(s.width.fraction * cw + s.width.px, cw);
    }
    // Has to come last, because it rewrites a minimum that the steps above read as the style's own
    // value.
    ApplyFlexMinimum(e, nat);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
