// Min-content and max-content widths from the element table, for the size keywords and
// the shrink-to-fit widths the engine would measure differently: it does not let a
// replaced element with a specified width or a percentage maximum shrink to nothing.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

struct IntrinsicWidthsIds {
    std::uint16_t width = PropertyId("width"), minWidth = PropertyId("min-width"), maxWidth = PropertyId("max-width"),
                  wrap = PropertyId("flex-wrap"), gap = PropertyId("column-gap"), basis = PropertyId("flex-basis"),
                  grow = PropertyId("flex-grow"), shrink = PropertyId("flex-shrink");
    std::uint16_t minContent = KeywordId("min-content"), maxContent = KeywordId("max-content"),
                  fitContent = KeywordId("fit-content"), nowrap = KeywordId("nowrap"), normal = KeywordId("normal"),
                  autoWord = KeywordId("auto"), content = KeywordId("content");
    // A name that is not found becomes 0, and IsFormControl passes over that value so that it
    // can't match an element by accident.
    std::uint8_t input = Html::ElementNames::Lookup(1, "input").value_or(0),
                 select = Html::ElementNames::Lookup(1, "select").value_or(0),
                 textarea = Html::ElementNames::Lookup(1, "textarea").value_or(0),
                 button = Html::ElementNames::Lookup(1, "button").value_or(0);
};
const IntrinsicWidthsIds& IntrinsicWidthsId() {
    static const IntrinsicWidthsIds ids;
    return ids;
}

// ContentWidths and ChildContentWidths call each other once per level. Beyond this depth the
// measurement fails as a whole instead of returning a partial width.
constexpr std::uint32_t kMaxContentDepth = 64;

// Rounds down to a 64th of a pixel. The small factor keeps a product that floating-point error
// left just below a step from losing that step: 99.99999999 gives 100, while 10.1 gives 10.09375.
double FlooredRatio(double v) { return std::floor(v * 64 * 1.000001) / 64; }
bool IntrinsicWidthsIsKeyword(CssValue v, std::uint16_t k) { return v.kind == CssValueKind::Keyword && v.a == k; }
double IntrinsicWidthsNumber(CssValue v, double fallback) {
    if (v.kind == CssValueKind::Number) return v.FloatB();
    if (v.kind == CssValueKind::Integer) return double(v.SignedA());
    return fallback;
}

}  // namespace

bool Translator::IsFormControl(std::uint32_t e) const {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    for (std::uint8_t tag : {id.input, id.select, id.textarea, id.button})
        if (tag != 0 && IsHtml(e, tag)) return true;
    return false;
}

// A percentage padding counts as padding here whatever it would resolve to, whereas a padding
// without a value does not.
bool Translator::HasPaddingOrBorder(std::uint32_t e) const {
    for (const Length& p : _paddings[e].v)
        if (!(p.kind != 2 || (p.px == 0 && p.fraction == 0))) return true;
    for (double b : _borders[e])
        if (b != 0) return true;
    return false;
}

// Works out the width of a replaced element from its natural size, its ratio and its limits.
// Whatever it can't settle returns the record that is not ok, so callers must check ok before
// using the widths.
ContentWidthsRecord Translator::ReplacedContentWidths(std::uint32_t e) const {
    const ContentWidthsRecord bad{};
    const NaturalSize n = IntrinsicSize(e);
    if (!(n.ratio > 0) || !(n.height > 0) || _innerLayout[e] != 3 || IsFormControl(e)) return bad;
    const Length* mm = _minMax[e].v;
    const Length& h = _height[e];
    // Stays not ok when the height is auto, and this later selects the natural width as the
    // starting point instead of height times ratio.
    ResolvedLength hr{0, false};
    if (h.kind == 2) {
        hr = ResolveLengthAgainst(h, ContainingHeight(e));
        if (!hr.ok) return bad;
    } else if (h.kind != 1) {
        return bad;
    }
    for (int i : {2, 3})
        if (mm[i].kind == 2 && mm[i].px != 0 && mm[i].fraction != 0) return bad;
    if (HasPaddingOrBorder(e) || (mm[0].kind == 2 && mm[0].fraction != 0)) return bad;
    const double r = _aspectRatio[e] > 0 && _aspectFlags[e][0] == 0 ? _aspectRatio[e] : n.ratio;
    double t;
    if (hr.ok) {
        // A known height fixes the width through the ratio: 100 at a ratio of 1.5 gives 150.
        t = FlooredRatio(hr.value * r);
    } else {
        t = n.width;
        // The height limits are carried over to the width, the maximum first so that the minimum
        // wins. A natural 300 by 200 with a maximum height of 100 gives 150, and a minimum height
        // of 120 then raises it to 180.
        if (PixelLength(mm[3])) t = std::min(t, FlooredRatio(r * mm[3].px));
        if (PixelLength(mm[2])) t = std::max(t, FlooredRatio(r * mm[2].px));
    }
    if (PixelLength(mm[1])) t = std::min(t, mm[1].px);
    const double w = PixelLength(mm[0]) ? mm[0].px : 0;
    t = std::max(w, t);
    // A percentage maximum, or a width of kind 2, lets the min-content width fall to the minimum
    // width. A picture 300 wide with a maximum width of 100% and no minimum reports 0 and 300.
    const bool compressible = _width[e].kind == 2 || (mm[1].kind == 2 && mm[1].fraction != 0);
    return {compressible ? w : t, t, compressible, true};
}

// Combines the widths of the in-flow children, without the edges of e itself. Text is not measured
// here, so visible text makes the whole result fail, while blank text is skipped.
ContentWidthsRecord Translator::ChildContentWidths(std::uint32_t e, std::uint32_t depth) const {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    const ContentWidthsRecord bad{};
    if (_innerLayout[e] == 2) return bad;
    const bool rowFlex = _innerLayout[e] == 1 && !IsColumnFlex(e);
    const bool wrapping = rowFlex && !IntrinsicWidthsIsKeyword(Value(e, id.wrap), id.nowrap);
    ContentWidthsRecord out{0, 0, false, true};
    std::uint32_t measured = 0, atomics = 0;
    for (std::uint32_t c : Children(e)) {
        if (OutOfFlow(_position[c])) continue;
        if (Namespace(c) == 0 || _boxClass[c] == 4) {
            if (_boxClass[c] == 0) continue;
            if (HasVisibleInlineContent(c, 0)) return bad;
            continue;
        }
        if (_floatSide[c] & 3) return bad;
        if (!rowFlex) {
            const std::uint8_t k = _boxClass[c];
            if (k == 2 && !HasVisibleInlineContent(c, 0)) continue;
            if (k == 3) {
                // Two atomic boxes can stand side by side on one line, where their widths would
                // add up. The maximum taken below would then be too small, so a second one fails.
                if (++atomics > 1) return bad;
            } else if (k != 1) {
                return bad;
            }
        }
        const ContentWidthsRecord w = ContentWidths(c, depth + 1);
        if (!w.ok) return bad;
        double m = 0;
        // Auto margins count as zero. A margin that is not plain pixels fails, because the width
        // it would refer to is what is being computed.
        for (int s : {0, 2}) {
            const Length& l = _margins[c].v[s];
            if (l.kind == 1) continue;
            if (!PixelLength(l)) return bad;
            m += l.px;
        }
        const double lo = w.minContent + m, hi = w.maxContent + m;
        if (rowFlex) {
            out.maxContent += hi;
            // Items in a row add up for max-content. For min-content they add up only if they
            // can't wrap; otherwise the widest one decides. Items of 100 to 200 and 50 to 80 give
            // a maximum of 280 and a minimum of 150, or 100 when wrapping.
            out.minContent = wrapping ? std::max(out.minContent, lo) : out.minContent + lo;
        } else {
            out.maxContent = std::max(out.maxContent, hi);
            out.minContent = std::max(out.minContent, lo);
        }
        out.compressible |= w.compressible;
        ++measured;
    }
    if (rowFlex && measured > 1) {
        const CssValue v = Value(e, id.gap);
        double gap = 0;
        if (v.kind != CssValueKind::None && !IntrinsicWidthsIsKeyword(v, id.normal)) {
            const Resolved r = _styles ? EvalLength(*_styles, v, ContextOf(e), Basis{}) : Resolved{};
            if (!r.ok || std::isnan(r.px)) return bad;
            gap = r.px;
        }
        out.maxContent += (measured - 1) * gap;
        // A wrapping row can put each item on its own line, so its min-content width contains no
        // gaps.
        if (!wrapping) out.minContent += (measured - 1) * gap;
    }
    return out;
}

// Returns border-box widths, edges included. A plain pixel width answers at once, without a look
// at the children.
ContentWidthsRecord Translator::ContentWidths(std::uint32_t e, std::uint32_t depth) const {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    const ContentWidthsRecord bad{};
    const double extras = EdgeExtras(e, false, kNaN);
    if (std::isnan(extras) || depth > kMaxContentDepth) return bad;
    const Length& w = _width[e];
    // What must be added to a specified width to reach the border box. With edges of 20, a width
    // of 100 becomes 120, or stays 100 when it already means the border box.
    const double own = _borderBox[e] ? 0 : extras;
    if (w.kind == 2 && w.fraction == 0) return {w.px + own, w.px + own, false, true};
    // Comes before the test for percentage widths, because a replaced element can still be
    // measured with one while any other box can't.
    if (_innerLayout[e] == 3 || _innerLayout[e] == 4) return ReplacedContentWidths(e);
    if (w.kind == 2) return bad;
    ContentWidthsRecord c = ChildContentWidths(e, depth);
    if (!c.ok) return bad;
    c.minContent += extras;
    c.maxContent += extras;
    const std::uint16_t k = _sizeKeywords[e][0];
    if (k == id.minContent) c.maxContent = c.minContent;
    if (k == id.maxContent) c.minContent = c.maxContent;
    const Length& hi = _minMax[e].v[1];
    const Length& lo = _minMax[e].v[0];
    if (hi.kind == 2) {
        if (hi.fraction != 0) {
            // A percentage maximum on the measured element itself makes the result fail. On a
            // descendant it is ignored, as if there were no maximum.
            if (depth == 0) return bad;
        } else {
            c.minContent = std::min(c.minContent, hi.px + own);
            c.maxContent = std::min(c.maxContent, hi.px + own);
        }
    }
    // Applied after the maximum, so the minimum wins when the two conflict.
    if (lo.kind == 2) {
        if (lo.fraction != 0) return bad;
        c.minContent = std::max(c.minContent, lo.px + own);
        c.maxContent = std::max(c.maxContent, lo.px + own);
    }
    return c;
}

// Tells whether e is alone in its flex container and sized by its content there. In a column this
// means it is not stretched across the width. In a row it needs an automatic basis, no growth and
// a positive shrink factor.
bool Translator::IsSoleShrinkingFlexItem(std::uint32_t e) const {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    const std::uint32_t parent = _parent[e];
    if (parent == kNoIndex || _innerLayout[parent] != 1 || OutOfFlow(_position[e])) return false;
    if (_innerLayout[e] == 3 || _innerLayout[e] == 4 || _width[e].kind != 1 || _sizeKeywords[e][0] != 0) return false;
    if (!PixelLength(_margins[e].v[0]) || !PixelLength(_margins[e].v[2])) return false;
    if (IsColumnFlex(parent)) return !StretchesInAxis(e, 0);
    const CssValue basis = Value(e, id.basis);
    if (basis.kind != CssValueKind::None && !IntrinsicWidthsIsKeyword(basis, id.autoWord) && !IntrinsicWidthsIsKeyword(basis, id.content))
        return false;
    // The fallbacks 0 and 1 are the initial values of flex-grow and flex-shrink, used when the
    // element sets neither.
    if (IntrinsicWidthsNumber(Value(e, id.grow), 0) != 0 || !(IntrinsicWidthsNumber(Value(e, id.shrink), 1) > 0)) return false;
    for (std::uint32_t c : Children(parent)) {
        if (c == e || OutOfFlow(_position[c])) continue;
        // Blank text and children without a box do not stop e from being the only item.
        if ((Namespace(c) == 0 || _boxClass[c] == 4 || _boxClass[c] == 0) && !HasVisibleInlineContent(c, 0)) continue;
        return false;
    }
    return true;
}

void Translator::ApplySizeKeyword(std::uint32_t e) {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    const std::uint16_t k = _sizeKeywords[e][0];
    const ContentWidthsRecord c = ContentWidths(e, 0);
    if (!c.ok) return;  // the element line writes the keyword
    double w;
    if (k == id.minContent) {
        w = c.minContent;
    } else if (k == id.maxContent) {
        w = c.maxContent;
    } else if (k == id.fitContent) {
        if (OutOfFlow(_position[e])) return;
        const double cw = ContainingWidth(e);
        double available = cw;
        for (int s : {0, 2}) {
            const Length& m = _margins[e].v[s];
            // An auto margin takes nothing from the available width. One that can't be resolved
            // turns it into NaN, and the keyword is then left as it is.
            if (m.kind == 1) continue;
            const ResolvedLength r = ResolveLengthAgainst(m, cw);
            available = r.ok ? available - r.value : kNaN;
        }
        if (std::isnan(available)) return;
        // Fit-content is the available width held between the two content widths. With 100 and
        // 300, an available 200 stays 200, 50 becomes 100 and 400 becomes 300.
        w = std::min(std::max(available, c.minContent), c.maxContent);
    } else {
        return;
    }
    NoteApproximatedProperty(e, id.width, w);
    // The computed width includes the edges, so they are taken off again unless the element's
    // width means the border box. Clearing the keyword below leaves this pixel width as the only
    // one in force.
    _width[e] = Length{2, _borderBox[e] ? w : std::max(0.0, w - EdgeExtras(e, false, kNaN)), 0};
    _sizeKeywords[e][0] = 0;
}

// Replaces an automatic width by a computed one, for out-of-flow boxes and sole flex items whose
// content is compressible. Everything else keeps its automatic width.
void Translator::ApplyShrinkToFit(std::uint32_t e) {
    const IntrinsicWidthsIds& id = IntrinsicWidthsId();
    const Sides& m = _margins[e];
    double c = kNaN;
    const bool out = OutOfFlow(_position[e]);
    if (out && _innerLayout[e] != 3 && _innerLayout[e] != 4 && _width[e].kind == 1 && _sizeKeywords[e][0] == 0 &&
        PixelLength(m.v[0]) && PixelLength(m.v[2])) {
        const double f = ContainingWidth(e);
        const ResolvedLength left = ResolveLengthAgainst(_insets[e].v[0], f);
        const ResolvedLength right = ResolveLengthAgainst(_insets[e].v[2], f);
        // Only with exactly one horizontal inset is the available width known and the box still
        // sized by its content. In a containing width of 500 with left 20 and margins of 10 on
        // each side, 460 remains.
        if (left.ok != right.ok) c = f - (left.ok ? left.value : right.value) - m.v[0].px - m.v[2].px;
    }
    if (std::isnan(c) && !IsSoleShrinkingFlexItem(e)) return;
    // Done before measuring, because a percentage height inside is resolved against the containing
    // height, and the width of a replaced element can follow from it.
    if (out) ResolveUsedHeight(e);
    const ContentWidthsRecord cw = ContentWidths(e, 0);
    if (!cw.ok || !cw.compressible) return;
    const double g = EdgeExtras(e, false, kNaN);
    const double l = m.v[0].px + m.v[2].px;
    // Only a sole flex item gets here with out false, so a parent exists. Its used width must
    // already have been computed; if it is unknown, c stays NaN and the limits below take over.
    if (!out) c = _usedWidth[_parent[e]] - l;
    if (!std::isnan(c)) {
        const double t = std::min(std::max(c, cw.minContent), cw.maxContent);
        NoteApproximatedProperty(e, id.width, t);
        _width[e] = Length{2, _borderBox[e] ? t : std::max(0.0, t - g), 0};
        return;
    }
    // With the parent's width unknown, the same clamping is expressed as a width of 100% between a
    // minimum and a maximum. That fits only if margins and edges add nothing on top of the 100%.
    if (l != 0 || !(g == 0 || _borderBox[e])) return;
    _width[e] = Length{2, 0, 1.0};
    _minMax[e].v[1] = Length{2, cw.maxContent, 0};
    NoteApproximatedProperty(e, id.maxWidth, cw.maxContent);
    // A min-content width equal to the edges means the content can shrink to nothing, and then no
    // minimum is needed.
    if (cw.minContent != g) {
        _minMax[e].v[0] = Length{2, cw.minContent, 0};
        NoteApproximatedProperty(e, id.minWidth, cw.minContent);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
