// The placeholder text of a text field: a text line in the placeholder's panel, centred
// in a single-line control of known height and set on the control's own baseline.
#include <algorithm>
#include <cmath>

#include "Css/CssProperties.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Writes the text line that shows a field's placeholder and works out where it sits inside its
// control. EmitPlaceholderText drives the rest: it copies the placeholder's text style, folds
// opacity into the colour, asks for the placement and then writes the attributes.
// ControlLineMetrics may change the line height in that style copy, so it has to run before
// WriteTextStyle. PlaceholderText returns a view into scratch slot 2, which holds only until that
// slot is used again.
struct PlaceholderTextIds {
    std::uint16_t opacity = PropertyId("opacity"), family = PropertyId("font-family"),
                  indent = PropertyId("text-indent");
    std::uint16_t placeholder = Html::AttributeNames::Id("placeholder").value_or(0);
    std::uint8_t textarea = Html::ElementNames::Lookup(1, "textarea").value_or(0);
};
const PlaceholderTextIds& PlaceholderTextId() {
    static const PlaceholderTextIds ids;
    return ids;
}

// Halves go up for negative numbers too: -2.5 gives -2, where std::round would give -3.
double Round(double x) { return std::floor(x + 0.5); }

double PlaceholderTextPaddingPx(const Length& l) { return l.kind == 2 ? l.px : 0; }

bool HasPercent(const Length& l) { return l.kind == 2 && l.fraction != 0; }

}  // namespace

// The caller must know that p has a parent, since the parent index is used on the columns
// unchecked.
PlaceholderPlacement UiDocEmitter::PlaceholderMetrics(std::uint32_t p, TextStyle& s) {
    return ControlLineMetrics(t_._parent[p], t_._fontSize[p], s, p);
}

// Takes c as the control, fp as the line's font size and p as the element that reports are charged
// to. The style s is both read and changed.
PlaceholderPlacement UiDocEmitter::ControlLineMetrics(std::uint32_t c, double fp, TextStyle& s, std::uint32_t p) {
    Translator& t = t_;
    const TextStyle& cs = t._textStyle[c];
    const double fc = t._fontSize[c];
    // With the same face and size both baselines fall together, so no shift between them is needed
    // later.
    const bool same = s.face == cs.face && fp == fc;
    const double lineHeight = cs.lineHeightKind == 1 ? cs.lineHeight * fc
                              : cs.lineHeightKind == 2 ? cs.lineHeight
                                                       : 1.2 * fc;
    // A line height no larger than the font size gives way to the font's own line: at 16px a
    // factor of 1 counts as small, a factor of 1.5 (24px) does not.
    const bool small = cs.lineHeightKind == 0 || fc >= lineHeight;

    const FamilyMetricsRow* mc = t._options.FamilyMetrics(cs.face);
    double a = 0, ad = 0, lc = 0;
    if (mc) {
        // Metrics are in units of 1/2048 of the font size. Each part is rounded by itself before
        // summing, so ascent 1900 and descent 500 at 16px give 15 + 4 = 19.
        a = Round(mc->ascent * fc / 2048);
        ad = a + Round(mc->descent * fc / 2048);
        lc = ad + Round(mc->lineGap * fc / 2048);
    }
    const FamilyMetricsRow* mp = t._options.FamilyMetrics(s.face);
    double ap = 0, apd = 0;
    if (mp) {
        ap = Round(mp->ascent * fp / 2048);
        apd = ap + Round(mp->descent * fp / 2048);
    }

    PlaceholderPlacement out;
    const Length& h = t._intrinsic[c].height;
    double box = 0;
    // The height counts as known only if it is plain pixels, neither limit has a percentage, and
    // an automatic height is not stretched by the parent. Otherwise the engine must do the
    // centring.
    out.heightKnown = h.kind == 2 && h.fraction == 0 && !HasPercent(t._minMax[c].v[2]) &&
                      !HasPercent(t._minMax[c].v[3]) && !(t._height[c].kind == 1 && t.StretchesInAxis(c, 1));
    if (out.heightKnown) {
        const double nan = std::nan("");
        const double extras = t._borderBox[c] ? t.EdgeExtras(c, true, nan) : 0;
        box = h.px - (t._borderBox[c] && t._boxClass[c] == 3 ? extras : 0);
        const Limits lim = t.MinMaxLimits(c, 1, nan, t._borderBox[c] ? extras : 0);
        box = std::min(std::max(box, lim.min), lim.max);
    }

    double line;
    if (same && small) {
        // Without metrics the font's own line is unknown. Returning an unknown height with offset
        // 0 leaves s untouched and lets the caller centre through the engine.
        if (!mc) return PlaceholderPlacement{0, false};
        line = lc;
    } else {
        line = mc ? lc : Round(1.15 * fc);
        if (!small) line = lineHeight;
        // The chosen line goes into the style as fixed pixels, so the text is drawn with the same
        // line height that the offset is computed from.
        s.lineHeightKind = 2;
        s.lineHeight = line;
    }

    double k = 0;
    if (!same) {
        if (mc && mp) k = std::floor((line - ad) / 2) + a - (std::floor((line - apd) / 2) + ap);
        else t.ReportUnsupported(p, PlaceholderTextId().family);
    }
    // A box of 30 and a line of 19 give 5.5, rounded to 6, plus the shift. With an unknown height
    // only the shift remains.
    out.offset = out.heightKnown ? Round((box - line) / 2) + k : k;
    // Distance from the baseline up from the bottom of the box: 30 - (6 + 0 + 15) = 9 in the same
    // example without a shift.
    if (out.heightKnown && same && mc) out.baselineDrop = box - (out.offset + std::floor((line - ad) / 2) + a);
    return out;
}

std::string_view UiDocEmitter::PlaceholderText(std::uint32_t c, bool keepBreaks) {
    Translator& t = t_;
    ScratchText& s = t._scratchText[2];
    s.clear();
    const Html::DomStorage* doc = t._page->document.get();
    const PlaceholderTextIds& id = PlaceholderTextId();
    if (!doc || id.placeholder == 0 || t._nodes->pseudo[t._node[c]] != 0) return {};
    const Html::AttributeLookup a = doc->FindAttribute(t._nodes->node[t._node[c]], id.placeholder, {});
    if (!a.found) return {};
    // Line breaks are dropped, not turned into spaces, so a break between "a" and "b" leaves "ab".
    for (char ch : doc->AttributeValue(a.index))
        if (keepBreaks || (ch != '\r' && ch != '\n')) s.push_back(ch);
    return std::string_view(s.data(), s.size());
}

void UiDocEmitter::WritePlaceholderIndent(std::uint32_t p) {
    Translator& t = t_;
    const std::uint16_t indent = PlaceholderTextId().indent;
    const CssValue v = t.Value(p, indent);
    if (v == Css::CssProperties::Initial(indent) || v.kind == CssValueKind::None || !t._styles) return;
    const Resolved res = EvalLength(*t._styles, v, t.ContextOf(t.InheritSource(p, indent)), Basis{});
    if (!res.ok) {
        t.ReportUnsupportedValue(p, indent, v);
        return;
    }
    // The note is made even when the length comes to 0 and no attribute follows.
    if (HasRelativeUnit(*t._styles, v)) t.NoteApproximation(p, indent, v, res.px);
    if (res.px != 0) AttrNumber("indent", res.px);
}

std::uint32_t UiDocEmitter::PlaceholderColour(std::uint32_t p) {
    const Translator& t = t_;
    const std::uint32_t colour = t._textStyle[p].colour;
    const CssValue op = t.Value(p, PlaceholderTextId().opacity);
    double opacity = op.kind == CssValueKind::Number ? double(op.FloatB()) : 1;
    // The negated test also turns a NaN into full opacity.
    if (!(opacity < 1)) opacity = 1;
    if (opacity < 0) opacity = 0;
    // Only the top byte changes: 0x80102030 at opacity 0.5 becomes 0x40102030.
    const double alpha = std::round(double(colour >> 24) * opacity);  // halves away from zero
    return (colour & 0x00FFFFFFu) | (std::uint32_t(alpha) << 24);
}

void UiDocEmitter::EmitPlaceholderText(std::uint32_t p) {
    Translator& t = t_;
    const std::uint32_t c = t._parent[p];
    UiDocText& w = t._text;
    w.Append("text ");
    WriteName("placeholder-text", p);
    w.Append(" position=absolute");
    if (c == kNoIndex) {  // never queued without its control; the line still parses
        w.Append(" w=auto h=auto");
        return;
    }
    TextStyle s = t._textStyle[p];
    s.colour = PlaceholderColour(p);

    const bool textarea = t.Namespace(c) == 1 && t.IsHtml(c, PlaceholderTextId().textarea);
    // A textarea starts its text at the top, so it skips the metrics and is pinned by its paddings
    // on all four sides.
    const PlaceholderPlacement at = textarea ? PlaceholderPlacement{0, false} : PlaceholderMetrics(p, s);
    const Sides& pp = t._paddings[p];
    const Sides& cp = t._paddings[c];
    AttrLength("left", PlaceholderTextPaddingPx(pp.v[0]) + (textarea ? PlaceholderTextPaddingPx(cp.v[0]) : 0));
    AttrLength("top", at.offset + PlaceholderTextPaddingPx(cp.v[1]));
    AttrLength("right", PlaceholderTextPaddingPx(pp.v[2]) + (textarea ? PlaceholderTextPaddingPx(cp.v[2]) : 0));
    // Top and bottom move by the same amount in opposite senses, so the panel keeps its height
    // while its centre shifts by the offset.
    if (!at.heightKnown) AttrLength("bottom", PlaceholderTextPaddingPx(cp.v[3]) - at.offset);
    w.Append(" w=auto h=auto");
    AttrZ(c);
    WriteTextStyle(s, false);
    if (!textarea) w.Append(at.heightKnown ? " wrap=clip" : " valign=middle wrap=clip");
    if (t._groupMode[p] == 1 && !t._hidden[p]) Attr("smooth", "gray");
    WritePlaceholderIndent(p);
    WriteTextShadow(p);
    w.Append(" text=");
    w.WriteTextValue(PlaceholderText(c, textarea));
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
