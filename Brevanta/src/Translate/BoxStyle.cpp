// Reads an element's computed box and paint properties into the element table in the
// forms the emitters need: pixels with percentages kept, keyword codes and flags.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

struct BoxStyleIds {
    std::uint16_t decoration = PropertyId("text-decoration-line"), overflowX = PropertyId("overflow-x"),
                  overflowY = PropertyId("overflow-y"), opacity = PropertyId("opacity"),
                  blend = PropertyId("mix-blend-mode"), mask = PropertyId("mask-image"),
                  willChange = PropertyId("will-change"), columnCount = PropertyId("column-count"),
                  columnWidth = PropertyId("column-width"), transform = PropertyId("transform"),
                  translate = PropertyId("translate"), rotate = PropertyId("rotate"), scale = PropertyId("scale"),
                  zIndex = PropertyId("z-index"), visibility = PropertyId("visibility"),
                  boxSizing = PropertyId("box-sizing"), background = PropertyId("background-color"),
                  aspect = PropertyId("aspect-ratio"), contain = PropertyId("contain"),
                  containerType = PropertyId("container-type");
    std::uint16_t width = PropertyId("width"), height = PropertyId("height");
    std::uint16_t none = KeywordId("none"), underline = KeywordId("underline"), lineThrough = KeywordId("line-through"),
                  visible = KeywordId("visible"), clip = KeywordId("clip"), autoWord = KeywordId("auto"),
                  hidden = KeywordId("hidden"), scroll = KeywordId("scroll"), normal = KeywordId("normal"),
                  transformWord = KeywordId("transform"), collapse = KeywordId("collapse"),
                  borderBox = KeywordId("border-box"), solid = KeywordId("solid"), dotted = KeywordId("dotted"),
                  dashed = KeywordId("dashed"), inset = KeywordId("inset"),
                  outset = KeywordId("outset"), doubleWord = KeywordId("double"), groove = KeywordId("groove"),
                  ridge = KeywordId("ridge"), thin = KeywordId("thin"),
                  medium = KeywordId("medium"), thick = KeywordId("thick"), fitContent = KeywordId("fit-content"),
                  maxContent = KeywordId("max-content"), minContent = KeywordId("min-content"),
                  size = KeywordId("size"), inlineSize = KeywordId("inline-size");
    std::uint8_t body = Html::ElementNames::kBody;
};
const BoxStyleIds& BoxStyleId() {
    static const BoxStyleIds ids;
    return ids;
}

bool BoxStyleIsKeyword(CssValue v, std::uint16_t k) { return v.kind == CssValueKind::Keyword && v.a == k; }
bool BoxStyleIsNoneLike(CssValue v, std::uint16_t none) { return v.kind == CssValueKind::None || BoxStyleIsKeyword(v, none); }

std::span<const CssValue> BoxStyleItems(const Css::StyleContext* styles, const CssValue& v) {
    if (v.kind != CssValueKind::List) return std::span<const CssValue>(&v, 1);
    if (!styles || std::uint64_t(v.a) + v.count > styles->_listValues.count) return {};
    return std::span<const CssValue>(styles->_listValues.items + v.a, v.count);
}

// A plain number of a value; NaN when it is none.
double NumberOf(CssValue v) {
    if (v.kind == CssValueKind::Number) return double(v.FloatB());
    if (v.kind == CssValueKind::Integer) return double(v.SignedA());
    if (v.kind == CssValueKind::Percentage) return double(v.SignedA()) / 1e6;
    return std::nan("");
}

}  // namespace

std::uint32_t Translator::ContainmentBits(std::uint32_t e) const {
    const BoxStyleIds& id = BoxStyleId();
    std::uint32_t bits = Containment(e);
    if (_present[id.containerType]) {
        const CssValue t = Value(e, id.containerType);
        for (const CssValue& w : BoxStyleItems(_styles, t)) {
            if (BoxStyleIsKeyword(w, id.size)) bits |= 6;
            else if (BoxStyleIsKeyword(w, id.inlineSize)) bits |= 5;
        }
    }
    return bits & 0xFF;
}

double Translator::BorderWidth(std::uint32_t e, int side) {
    const BoxStyleIds& id = BoxStyleId();
    const CssValue style = Value(e, SideProperties().borderStyle[side]);
    if (BoxStyleIsNoneLike(style, id.none) || BoxStyleIsKeyword(style, id.hidden)) return 0;
    // Inset and outset are drawn solid in two shades (the emitter's borders); dotted and
    // dashed sides are cut into their dots and dashes, double, groove and ridge ones into
    // their two lines.
    bool drawn = false;
    for (const std::uint16_t word : {id.solid, id.inset, id.outset, id.dotted, id.dashed, id.doubleWord, id.groove, id.ridge})
        drawn = drawn || BoxStyleIsKeyword(style, word);
    if (!drawn)
        ReportUnsupportedValue(e, SideProperties().borderStyle[side], style);
    const std::uint16_t p = SideProperties().borderWidth[side];
    const CssValue v = Value(e, p);
    double w;
    if (BoxStyleIsKeyword(v, id.thin)) w = 1;
    else if (BoxStyleIsKeyword(v, id.medium)) w = 3;
    else if (BoxStyleIsKeyword(v, id.thick)) w = 5;
    else {
        const Resolved r = _styles ? EvalLength(*_styles, v, ContextOf(e), Basis{}) : Resolved{};
        if (!r.ok || !(r.px >= 0)) {
            ReportUnsupportedValue(e, p, v);
            return 0;
        }
        if (HasRelativeUnit(*_styles, v)) NoteApproximation(e, p, v, r.px);
        w = r.px;
    }
    if (w > 0 && w < 1) return 1;
    return std::floor(w);
}

Length Translator::BoxLength(std::uint32_t e, std::uint16_t p) {
    const BoxStyleIds& id = BoxStyleId();
    const CssValue v = Value(e, p);
    Length l;
    if (BoxStyleIsKeyword(v, id.autoWord)) {
        l.kind = 1;
        return l;
    }
    if (BoxStyleIsNoneLike(v, id.none)) return l;
    Length acc;
    if (!ResolveLengthPct(e, v, acc)) {
        ReportUnsupportedValue(e, p, v);
        return l;
    }
    l.kind = 2;
    l.px = acc.px;
    l.fraction = acc.fraction;
    if (_styles && HasRelativeUnit(*_styles, v)) {
        if (l.fraction == 0) l.px = SnapToSixtyFourth(l.px, 0);
        NoteApproximation(e, p, v, l.px);
    }
    return l;
}

Length Translator::BoxSize(std::uint32_t e, std::uint16_t p, int axis) {
    const BoxStyleIds& id = BoxStyleId();
    const CssValue v = Value(e, p);
    if (v.kind == CssValueKind::Keyword) {
        Length l;
        l.kind = 1;
        if (v.a == id.fitContent || v.a == id.maxContent || v.a == id.minContent)
            _sizeKeywords[e][axis] = std::uint16_t(v.a);
        else if (v.a != id.autoWord)
            ReportUnsupportedValue(e, p, v);
        return l;
    }
    return BoxLength(e, p);
}

void Translator::AnalyseOverflow(std::uint32_t e) {
    const BoxStyleIds& id = BoxStyleId();
    const CssValue vx = Value(e, id.overflowX), vy = Value(e, id.overflowY);
    std::uint16_t k[2] = {vx.kind == CssValueKind::Keyword ? std::uint16_t(vx.a) : id.visible,
                          vy.kind == CssValueKind::Keyword ? std::uint16_t(vy.a) : id.visible};
    const auto plain = [&](std::uint16_t w) { return w == id.visible || w == id.clip; };
    for (int i = 0; i < 2; ++i) {
        if (plain(k[1 - i])) continue;
        if (k[i] == id.visible) k[i] = id.autoWord;
        else if (k[i] == id.clip) k[i] = id.hidden;
    }
    if (_parent[e] == kNoIndex) {
        _overflowKeywords[0] = k[0];
        _overflowKeywords[1] = k[1];
        return;
    }
    // The body's overflow scrolls the viewport when the root leaves it alone.
    if (IsHtml(e, id.body) && _parent[_parent[e]] == kNoIndex && _overflowKeywords[0] == id.visible &&
        _overflowKeywords[1] == id.visible) {
        if (k[0] != id.visible || k[1] != id.visible) {
            _overflowKeywords[0] = k[0];
            _overflowKeywords[1] = k[1];
        }
        return;
    }
    const auto scrolls = [&](std::uint16_t w) { return w == id.autoWord || w == id.scroll; };
    _scrollBits[e] = std::uint8_t((scrolls(k[0]) ? 1 : 0) | (scrolls(k[1]) ? 2 : 0));
    _clips[e] = _scrollBits[e] == 0 && (k[0] != id.visible || (_boxClass[e] != 2 && (ContainmentBits(e) & 8)));
    const auto boxes = [&](std::uint16_t w) { return w == id.autoWord || w == id.hidden || w == id.scroll; };
    if ((boxes(k[0]) || boxes(k[1])) && _boxClass[e] != 2) _flags[e] |= 0x3;
}

void Translator::AnalyseBoxStyle(std::uint32_t e) {
    const BoxStyleIds& id = BoxStyleId();
    const bool inlineBox = _boxClass[e] == 2;

    std::uint8_t decorations = 0;
    const CssValue deco = Value(e, id.decoration);
    for (const CssValue& w : BoxStyleItems(_styles, deco)) {
        if (BoxStyleIsNoneLike(w, id.none)) continue;
        if (BoxStyleIsKeyword(w, id.underline)) decorations |= 1;
        else if (BoxStyleIsKeyword(w, id.lineThrough)) decorations |= 2;
        else ReportUnsupportedValue(e, id.decoration, w);
    }
    _decorations[e] = decorations;

    AnalyseOverflow(e);

    AnalyseGroupMode(e);
    const double opacity = NumberOf(Value(e, id.opacity));

    if (!inlineBox) {
        const bool columns = _innerLayout[e] == 0 &&
                             ((_present[id.columnCount] && !BoxStyleIsKeyword(Value(e, id.columnCount), id.autoWord)) ||
                              (_present[id.columnWidth] && !BoxStyleIsKeyword(Value(e, id.columnWidth), id.autoWord)));
        if ((ContainmentBits(e) & 0xC) || columns) _flags[e] |= 0x1;
    }

    bool transformed = false;
    if (!inlineBox) {
        transformed = Value(e, id.transform).kind == CssValueKind::List ||
                      !BoxStyleIsNoneLike(Value(e, id.translate), id.none) || !BoxStyleIsNoneLike(Value(e, id.rotate), id.none) ||
                      !BoxStyleIsNoneLike(Value(e, id.scale), id.none);
        if (transformed) _flags[e] |= 0x8;
    }
    const CssValue z = Value(e, id.zIndex);
    if ((_position[e] != 0 || ParentIsFlexOrGrid(e)) && z.kind == CssValueKind::Integer) {
        const std::int32_t value = std::clamp<std::int32_t>(z.SignedA(), -32767, 32767);
        _hasZIndex[e] = 1;
        _zValue[e] = value;
        // Stacking levels are even and a float's layer odd, so the renderer can tell a float
        // (under its block's text) from a stacking level (over the text below it). A negative
        // level is counted from its stacking context's layer (StackOrder).
        _paintOrder[e] = value < 0 ? 2 * value : 2 * value + 2;
    } else {
        // Floats paint above the backgrounds of the blocks around them and below every
        // positioned box, whose layer is one higher.
        const bool floated = _floatSide[e] != 0 && _floatSide[e] != 4 && _position[e] < 3;
        _hasZIndex[e] = transformed ? 1 : 0;
        _paintOrder[e] = transformed || _position[e] != 0 ? 2 : floated ? 1 : 0;
    }

    _hidden[e] = (_invisible[e] & 1) ? ((_invisible[e] & 2) ? 2 : 1) : 0;
    _borderBox[e] = BoxStyleIsKeyword(Value(e, id.boxSizing), id.borderBox);

    for (int side = 0; side < 4; ++side) {
        _margins[e].v[side] = BoxLength(e, SideProperties().margin[side]);
        _paddings[e].v[side] = BoxLength(e, SideProperties().padding[side]);
        _borders[e][side] = BorderWidth(e, side);
    }
    if (_position[e] != 0)
        for (int side = 0; side < 4; ++side) _insets[e].v[side] = BoxLength(e, SideProperties().inset[side]);
    _width[e] = BoxSize(e, id.width, 0);
    _height[e] = BoxSize(e, id.height, 1);
    for (int i = 0; i < 4; ++i) _minMax[e].v[i] = BoxLength(e, SideProperties().minMax[i]);
    NoteContainerSize(e);

    const CssValue bg = Value(e, id.background);
    if (bg.kind == CssValueKind::CurrentColor) _tint[e] = Tint{_textStyle[e].colour, 1};
    else if (bg.kind == CssValueKind::Color && (bg.b >> 24) != 0) _tint[e] = Tint{bg.b, 1};
    if (_hidden[e] == 2) _tint[e] = Tint{};

    if (!inlineBox) {
        const CssValue ratio = Value(e, id.aspect);
        if (ratio.kind == CssValueKind::List) {
            const auto items = BoxStyleItems(_styles, ratio);
            double numbers[2] = {0, 0};
            int found = 0;
            for (auto it = items.rbegin(); it != items.rend() && found < 2; ++it) {
                const double n = NumberOf(*it);
                if (!std::isnan(n) && it->kind != CssValueKind::Percentage) numbers[1 - found++] = n;
            }
            _aspectRatio[e] = found == 2 && numbers[0] > 0 && numbers[1] > 0 ? numbers[0] / numbers[1] : 0;
            _aspectFlags[e][0] = items.size() == 3 ? 1 : 0;
            // The ratio kind: 1 a ratio, 2 auto and a ratio; the sizing analysis may make it 3.
            _aspectFlags[e][1] = _aspectRatio[e] > 0 ? (items.size() == 3 ? 2 : 1) : 0;
        }
    }

    const CssValue mask = Value(e, id.mask);
    if (!BoxStyleIsNoneLike(mask, id.none)) {
        ReportWithDetail(e, id.mask, mask, -1);
        _tint[e].set = 0;
    }
    if (opacity <= 0) _hidden[e] = 1;
    else if (opacity < 1) ReportUnsupportedValue(e, id.opacity, Value(e, id.opacity));
    AnalyseBackgroundImage(e);
    if (_hidden[e] == 2) _backgroundImageRow[e] = kNoIndex;
    CollectVisualStyle(e);
    CollectTranslation(e);
}

void Translator::AnalyseGroupMode(std::uint32_t e) {
    const BoxStyleIds& id = BoxStyleId();
    const std::uint32_t parent = _parent[e];
    const double opacity = NumberOf(Value(e, id.opacity));
    const std::uint8_t parentMode = parent != kNoIndex ? _groupMode[parent] : 0;
    if (parentMode == 2 || opacity <= 0) {
        _groupMode[e] = 2;
    } else if (parentMode == 1) {
        _groupMode[e] = 1;
    } else {
        const CssValue blend = Value(e, id.blend), mask = Value(e, id.mask), will = Value(e, id.willChange);
        bool willTransform = BoxStyleIsKeyword(will, id.transformWord);
        if (will.kind == CssValueKind::Identifier && _styles)
            willTransform = Css::EqualsIgnoringAsciiCase(_styles->TextAt(will.a, will.b), "transform");
        const bool group = opacity < 1 || (blend.kind == CssValueKind::Keyword && blend.a != id.normal) ||
                           !BoxStyleIsNoneLike(mask, id.none) || willTransform;
        _groupMode[e] = group ? 1 : 0;
    }
}

void Translator::MarkInvisible() {
    const BoxStyleIds& id = BoxStyleId();
    const std::uint32_t n = Count();
    for (std::uint32_t e = 0; e < n; ++e) {
        if (Namespace(e) == 0) {
            _invisible[e] = _parent[e] != kNoIndex ? _invisible[_parent[e]] & 1 : 0;
            continue;
        }
        const CssValue v = Value(e, id.visibility);
        _invisible[e] = BoxStyleIsKeyword(v, id.hidden) || BoxStyleIsKeyword(v, id.collapse) ? 1 : 0;
    }
    // Children follow their parents in the table: one pass from the end carries a visible
    // element up to every hidden ancestor.
    for (std::uint32_t e = n; e-- > 1;) {
        const std::uint32_t p = _parent[e];
        if (p == kNoIndex || p >= e || Namespace(e) == 0) continue;
        if (!(_invisible[e] & 1) || (_invisible[e] & 2)) _invisible[p] |= 2;
    }
}

void Translator::NoteContainerSize(std::uint32_t e) {
    const BoxStyleIds& id = BoxStyleId();
    const std::uint32_t p = StyleParent(e);
    std::array<double, 2> seen = p != kNoIndex && p < _containerSize.size()
                                     ? _containerSize[p]
                                     : std::array<double, 2>{double(_viewport->width), double(_viewport->height)};
    // The content width where it follows from px lengths alone: a px width, or an in-flow
    // block of auto width inside a flow parent whose content width is known.
    const auto pixels = [](const Length& l) { return l.kind == 2 && l.fraction == 0; };
    double definite = -1;
    if (pixels(_width[e])) {
        definite = _width[e].px;
        if (_borderBox[e]) definite -= EdgeExtras(e, false, std::numeric_limits<double>::quiet_NaN());
    } else if (_width[e].kind == 1 && _sizeKeywords[e][0] == 0 && _boxClass[e] == 1 && _floatSide[e] == 0 &&
               _position[e] != 3 && _position[e] != 4) {
        const double outer = p == kNoIndex ? double(_viewport->width)
                             : _innerLayout[p] == 0 && p < _definiteWidth.size() ? _definiteWidth[p]
                                                                                : -1;
        const Sides& m = _margins[e];
        const bool margins = (m.v[0].kind == 1 || pixels(m.v[0])) && (m.v[2].kind == 1 || pixels(m.v[2]));
        if (outer >= 0 && margins) {
            const double used = (m.v[0].kind == 1 ? 0 : m.v[0].px) + (m.v[2].kind == 1 ? 0 : m.v[2].px);
            definite = outer - used - EdgeExtras(e, false, std::numeric_limits<double>::quiet_NaN());
        }
    }
    _definiteWidth[e] = std::isnan(definite) ? -1 : std::max(definite, -1.0);
    int axes = 0;  // 1 the inline axis, 2 both
    if (_present[id.containerType]) {
        const CssValue t = Value(e, id.containerType);
        for (const CssValue& w : BoxStyleItems(_styles, t)) {
            if (BoxStyleIsKeyword(w, id.size)) axes = 2;
            else if (BoxStyleIsKeyword(w, id.inlineSize)) axes = std::max(axes, 1);
        }
    }
    if (axes != 0) {
        // A definite size in px only: a percentage or auto size is the layout's to find.
        const auto content = [&](const Length& l, bool vertical) {
            if (l.kind != 2 || l.fraction != 0) return -1.0;
            double px = l.px;
            if (_borderBox[e]) px -= EdgeExtras(e, vertical, std::numeric_limits<double>::quiet_NaN());
            return std::isnan(px) ? -1.0 : std::max(px, 0.0);
        };
        seen[0] = _definiteWidth[e] >= 0 ? _definiteWidth[e] : content(_width[e], false);
        if (axes == 2) seen[1] = content(_height[e], true);
    }
    _containerSize[e] = seen;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
