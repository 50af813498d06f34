// Used content widths and heights of the boxes whose size is known before layout, and
// the aspect-ratio heights derived from them. A size that depends on layout the engine
// performs stays NaN, and every consumer then leaves it to the engine.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Cascade/CascadeDriver.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Property and keyword ids are looked up by name once, on first use, and then compared as
// integers.
struct UsedSizesIds {
    std::uint16_t width = PropertyId("width"), height = PropertyId("height"), minHeight = PropertyId("min-height"),
                  direction = PropertyId("flex-direction"), wrap = PropertyId("flex-wrap");
    std::uint16_t nowrap = KeywordId("nowrap"), wrapWord = KeywordId("wrap"), wrapReverse = KeywordId("wrap-reverse");
};
const UsedSizesIds& UsedSizesId() {
    static const UsedSizesIds ids;
    return ids;
}


// Boxes with these inner layouts get no size here from an auto width or height, nor from an aspect
// ratio.
bool ReplacedOrForeign(std::uint8_t inner) { return inner == 3 || inner == 4; }

// A margin against a base: auto counts 0, a length resolves, anything else is NaN.
double MarginAgainst(const Length& m, double base) {
    if (m.kind == 1) return 0;
    const ResolvedLength r = ResolveLengthAgainst(m, base);
    return r.ok ? r.value : kNaN;
}

}  // namespace

// A pure pixel length resolves even when the base is NaN; one with a percentage part needs a known
// base. Fraction 0.5 with px -8 against 200 gives 92 before snapping. Callers must test ok, since
// a failed result carries 0.
ResolvedLength ResolveLengthAgainst(const Length& l, double base) {
    if (l.kind != 2) return {0, false};
    if (l.fraction == 0) return {l.px, true};
    if (std::isnan(base)) return {0, false};
    return {SnapToSixtyFourth(l.fraction * base + l.px, base), true};
}

bool Translator::IsFlexOrGridItem(std::uint32_t e) const {
    const std::uint32_t parent = _parent[e];
    return parent != kNoIndex && !OutOfFlow(_position[e]) && (_innerLayout[parent] == 1 || _innerLayout[parent] == 2);
}

double Translator::ClampToMinMax(std::uint32_t e, int axis, double x, double base, double extras) const {
    // Without this exit, std::max(0.0, NaN) would return 0 and turn an unknown size into a known
    // one.
    if (std::isnan(x)) return x;
    const Length& lo = _minMax[e].v[axis == 0 ? 0 : 2];
    const Length& hi = _minMax[e].v[axis == 0 ? 1 : 3];
    // x is a content size, while limits on a border-box element include padding and border. With
    // extras 20, maximum 200 and minimum 250, x = 300 drops to 180 and then rises to 230.
    const double less = _borderBox[e] ? extras : 0;
    if (hi.kind == 2) {
        const ResolvedLength r = ResolveLengthAgainst(hi, base);
        if (r.ok) x = std::min(x, r.value - less);
    }
    if (lo.kind == 2) {
        if (lo.fraction != 0 && std::isnan(base)) return std::max(0.0, x);
        const ResolvedLength r = ResolveLengthAgainst(lo, base);
        if (r.ok) x = std::max(x, r.value - less);  // the minimum wins over the maximum
    }
    return std::max(0.0, x);
}

// The border-box size of an out-of-flow box pinned on both sides; NaN if either inset does not
// resolve. Sides are indexed left, top, right, bottom. Against 400, insets of 10 and 30 with
// margins of 5 and auto leave 355.
double Translator::InsetStretchSize(std::uint32_t e, int axis, double base) const {
    if (!OutOfFlow(_position[e])) return kNaN;
    const int start = axis == 0 ? 0 : 1, end = axis == 0 ? 2 : 3;
    const ResolvedLength a = ResolveLengthAgainst(_insets[e].v[start], base);
    const ResolvedLength b = ResolveLengthAgainst(_insets[e].v[end], base);
    if (!a.ok || !b.ok) return kNaN;
    // Margins on both axes resolve against the containing width, as CSS requires for percentages.
    const double cw = ContainingWidth(e);
    return base - a.value - b.value - MarginAgainst(_margins[e].v[start], cw) - MarginAgainst(_margins[e].v[end], cw);
}

double Translator::ComputeUsedWidth(std::uint32_t e, double base, bool forContainer) const {
    const double extras = EdgeExtras(e, false, base);
    const Length& w = _width[e];
    // W is a border-box width until the last line takes the extras off. A content-box width of 100
    // with extras 20 becomes 120 and returns to 100; a border-box width of 100 ends as 80.
    double W = kNaN;
    if (w.kind == 2) {
        const ResolvedLength r = ResolveLengthAgainst(w, base);
        if (r.ok) W = r.value + (_borderBox[e] ? 0 : extras);
    } else if (w.kind == 1) {
        const std::uint32_t parent = _parent[e];
        const bool floated = (_floatSide[e] & 3) != 0;
        if (parent == kNoIndex) {
            W = base;
        } else if (ReplacedOrForeign(_innerLayout[e])) {
            W = kNaN;
        } else {
            bool stretches = false;
            if (!floated && !OutOfFlow(_position[e])) {
                const std::uint8_t layout = _innerLayout[parent];
                if (_boxClass[e] == 1 && layout != 1 && layout != 2) stretches = true;
                // Only the container pass counts stretching across a single-line column flex
                // parent; the ordinary used width stays NaN for such an item.
                if (forContainer && layout == 1 && IsColumnFlex(parent)) {
                    const CssValue wrap = Value(parent, UsedSizesId().wrap);
                    const bool nowrap = wrap.kind == CssValueKind::Keyword && wrap.a == UsedSizesId().nowrap;
                    if (nowrap && StretchesInAxis(e, 0)) stretches = true;
                }
            }
            if (stretches)
                W = base - MarginAgainst(_margins[e].v[0], base) - MarginAgainst(_margins[e].v[2], base);
            else
                W = InsetStretchSize(e, 0, base);
        }
    }
    return ClampToMinMax(e, 0, W - extras, base, extras);
}

void Translator::ResolveUsedWidth(std::uint32_t e) {
    const double base = ContainingWidth(e);
    // With an unknown base no number can be computed, but some calc widths can be restated in a
    // form that needs none. The two rewrites exclude each other, since the first leaves px at 0.
    if (std::isnan(base)) {
        Length& w = _width[e];
        const double extras = EdgeExtras(e, false, base);
        const Sides& mm = _minMax[e];
        const auto minAutoOrZero = [](const Length& l) { return l.kind != 2 || (l.px == 0 && l.fraction == 0); };
        const Length& h = _height[e];
        // The other conditions keep out boxes whose limits, ratio or percentage height would
        // change meaning under border-box sizing. Example: 50% - 20px with 20 of horizontal extras
        // becomes 50% of border box, and a height of 100 with 10 of vertical extras becomes 110.
        if (w.kind == 2 && w.fraction != 0 && w.px != 0 && !_borderBox[e] && w.px + extras == 0 &&
            !ReplacedOrForeign(_innerLayout[e]) && !IsFlexOrGridItem(e) && !(_aspectRatio[e] > 0) &&
            _boxClass[e] != 3 && !std::isnan(EdgeExtras(e, true, base)) && minAutoOrZero(mm.v[0]) &&
            minAutoOrZero(mm.v[2]) && mm.v[1].kind != 2 && mm.v[3].kind != 2 &&
            (h.kind == 1 || (h.kind == 2 && h.fraction == 0))) {
            // A percentage less the box's own padding and border is that percentage of border box.
            w = Length{2, 0, w.fraction};
            if (h.kind == 2) _height[e].px += EdgeExtras(e, true, base);
            _borderBox[e] = 1;
        }
        const bool floated = (_floatSide[e] & 3) != 0;
        const Sides& m = _margins[e];
        const auto pixel = [](const Length& l) { return l.kind == 2 && l.fraction == 0; };
        if (w.kind == 2 && w.fraction == 1.0 && w.px != 0 && _boxClass[e] == 1 && !OutOfFlow(_position[e]) &&
            !IsFlexOrGridItem(e) && !ReplacedOrForeign(_innerLayout[e]) && !floated && _tableRole[e] == 0 &&
            pixel(m.v[0]) && pixel(m.v[2])) {
            // What is left over after the pixel part, margins and extras cancel. A border-box
            // width of 100% - 30px with margins of 15 and 15 gives 0 and becomes auto; the
            // tolerance is half of 1/64 pixel.
            const double f = w.px + m.v[0].px + m.v[2].px + (_borderBox[e] ? 0 : EdgeExtras(e, false, base));
            if (std::abs(f) * 64 < 0.5) w = Length{1, 0, 0};  // the fill width an auto width gives
        }
    }
    _usedWidth[e] = ComputeUsedWidth(e, base, false);
    // A second width, kept apart for container conditions. In-flow boxes build on the parent's
    // _altWidth, so the parent must be resolved first.
    if (_cascade && (_cascade->passFlags & Css::kPassHasContainerConditions)) {
        const std::uint32_t parent = _parent[e];
        const double b2 = parent != kNoIndex && !OutOfFlow(_position[e]) ? _altWidth[parent] : base;
        _altWidth[e] = ComputeUsedWidth(e, b2, true);
    }
}

// Returns a border-box height and also sets flag 0x80 on success, so it is not a pure query. Auto
// margins do not resolve and give NaN, and so does a wrapping parent, whose lines need not fill
// its height. A parent height of 200 with margins 10 and 20 gives 170.
double Translator::StretchedFlexHeight(std::uint32_t e) {
    const std::uint32_t parent = _parent[e];
    if (parent == kNoIndex || _innerLayout[parent] != 1 || !StretchesInAxis(e, 1)) return kNaN;
    const double cw = ContainingWidth(e);
    const ResolvedLength top = ResolveLengthAgainst(_margins[e].v[1], cw);
    const ResolvedLength bottom = ResolveLengthAgainst(_margins[e].v[3], cw);
    if (!top.ok || !bottom.ok) return kNaN;
    const CssValue wrap = Value(parent, UsedSizesId().wrap);
    if (wrap.kind == CssValueKind::Keyword && (wrap.a == UsedSizesId().wrapWord || wrap.a == UsedSizesId().wrapReverse)) return kNaN;
    if (std::isnan(_usedHeight[parent])) return kNaN;
    _flags[e] |= 0x80;
    return _usedHeight[parent] - top.value - bottom.value;
}

void Translator::ResolveUsedHeight(std::uint32_t e) {
    const double b = ContainingHeight(e);
    // Vertical padding percentages also refer to the containing width, hence the width as base
    // here.
    const double extras = EdgeExtras(e, true, ContainingWidth(e));
    const Length& h = _height[e];
    double H = kNaN;
    if (h.kind == 2) {
        const ResolvedLength r = ResolveLengthAgainst(h, b);
        if (r.ok) H = r.value + (_borderBox[e] ? 0 : extras);
    } else if (h.kind == 1 && !ReplacedOrForeign(_innerLayout[e])) {
        H = InsetStretchSize(e, 1, b);
        // Inset stretching applies only out of flow; flex stretching is tried when it gives
        // nothing. If both fail, the height stays NaN.
        if (std::isnan(H)) H = StretchedFlexHeight(e);
    }
    _usedHeight[e] = ClampToMinMax(e, 1, H - extras, b, extras);
}

// Derives the missing dimension from the known one and writes it back as a specified length, so
// the later steps treat it like an authored size.
void Translator::ApplyAspectRatio(std::uint32_t e) {
    const UsedSizesIds& id = UsedSizesId();
    const double r = _aspectRatio[e];
    if (!(r > 0) || ReplacedOrForeign(_innerLayout[e])) return;
    const double x = ContainingWidth(e);
    // The ratio applies to the border box only if this holds. Otherwise it relates content sizes,
    // and hAdd converts the resulting height for a border-box element.
    const bool borderRatio = _aspectFlags[e][0] == 0 && _borderBox[e];
    const double wAdd = borderRatio ? EdgeExtras(e, false, x) : 0;
    const double hAdd = !borderRatio && _borderBox[e] ? EdgeExtras(e, true, x) : 0;
    _aspectFlags[e][1] = 0;
    const double w = _usedWidth[e] + wAdd;
    if (_height[e].kind == 1 && !std::isnan(w + hAdd)) {
        // Rounds down to 1/64 pixel; the small factor keeps a result just under a step from losing
        // a whole one. Width 100 at ratio 3 gives 33.328125.
        const double H = std::floor(w / r * 64 * 1.000001) / 64 + hAdd;
        bool content = false;
        for (std::uint32_t c : Children(e))
            if ((_boxClass[c] == 1 && !OutOfFlow(_position[c])) || HasVisibleInlineContent(c, 0)) content = true;
        // A box with content gets the height as a minimum, unless it already has a minimum length
        // or flag 0x2 is set; its height stays auto.
        if (_minMax[e].v[2].kind != 2 && !(_flags[e] & 0x2) && content) {
            _minMax[e].v[2] = Length{2, H, 0};  // content may still grow the box
            NoteApproximatedProperty(e, id.minHeight, H);
        } else {
            _height[e] = Length{2, H, 0};
            NoteApproximatedProperty(e, id.height, H);
        }
        return;
    }
    const double y = ContainingHeight(e);
    const ResolvedLength hr = ResolveLengthAgainst(_height[e], y);
    const double inlineAdd = !borderRatio && _borderBox[e] ? EdgeExtras(e, false, x) : 0;
    if (_width[e].kind == 1 && std::isnan(_usedWidth[e]) && hr.ok && !std::isnan(inlineAdd + hAdd)) {
        // For a border-box element with a content ratio of 2, height 60, vertical extras 10 and
        // horizontal extras 20 give 50 * 2 + 20 = 120.
        const double W = std::floor((hr.value - hAdd) * r * 64 * 1.000001) / 64 + inlineAdd;
        _width[e] = Length{2, W, 0};
        NoteApproximatedProperty(e, id.width, W);
        // The used width was NaN and must be recomputed from the new length before children read
        // it.
        ResolveUsedWidth(e);
    } else if (_height[e].kind == 1 || (_width[e].kind == 1 && std::isnan(_usedWidth[e]))) {
        _aspectFlags[e][1] = _aspectFlags[e][0] ? 2 : 1;  // left to the engine
    }
}

void Translator::ResolveUsedSizes() {
    // Parents need lower indices than their children, because a child reads its parent's
    // _usedHeight and _altWidth. Within one element the order matters too: the ratio needs the
    // used width, and ResolveUsedHeight reads the height or minimum that the ratio may have
    // written.
    for (std::uint32_t e = 0; e < Count(); ++e) {
        if (Namespace(e) == 0) continue;
        if (_sizeKeywords[e][0] != 0) ApplySizeKeyword(e);
        ApplyShrinkToFit(e);
        ResolveUsedWidth(e);
        if (_aspectRatio[e] > 0 && !ReplacedOrForeign(_innerLayout[e])) ApplyAspectRatio(e);
        ResolveUsedHeight(e);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
