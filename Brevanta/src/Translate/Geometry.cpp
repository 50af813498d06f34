// The geometry keys of an element line: position and insets, the anchor and the sizes
// with their minimums and maximums, margins, paddings, borders and the aspect ratio.
// Sizes reach the engine as border-box values where it expects them, so content-box
// extras are added here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Property ids are looked up by name once, when GeometryId() first runs, and then shared by every
// box.
struct GeometryIds {
    std::uint16_t width = PropertyId("width"), height = PropertyId("height"), aspect = PropertyId("aspect-ratio");
};
const GeometryIds& GeometryId() {
    static const GeometryIds ids;
    return ids;
}

constexpr double kMinMaxLimit = 33554431;  // 2^25 - 1: times 64 fits 32 bits
constexpr const char* kPositionName[5] = {"static", "relative", "sticky", "absolute", "fixed"};
// This and the key tables below use the side order left, top, right, bottom. It must match the
// order of _insets, _margins, _paddings, _borders and SideProperties(), because one index walks
// both the keys and the values.
constexpr std::string_view kInsetKey[4] = {"left", "top", "right", "bottom"};
// Indexed like _minMax: slots 0 and 1 are the width limits, 2 and 3 the height limits, with the
// minimum in the even slot.
constexpr std::string_view kMinMaxKey[4] = {"minw", "maxw", "minh", "maxh"};
constexpr std::string_view kMarginKey[4] = {"ml", "mt", "mr", "mb"};
constexpr std::string_view kPaddingKey[4] = {"pl", "pt", "pr", "pb"};
constexpr std::string_view kBorderKey[4] = {"bl", "bt", "br", "bb"};
constexpr std::string_view kBorderColourKey[4] = {"blc", "btc", "brc", "bbc"};


}  // namespace

// --- queries of the translator ---

bool Translator::IsInFlowLayoutItem(std::uint32_t e) const {
    // The root has no parent and is answered first. A true result therefore means _parent[e] can
    // be used as an index, which SingleReplacedChildWidth and WriteMinMax rely on.
    const std::uint32_t parent = _parent[e];
    if (parent == kNoIndex || OutOfFlow(_position[e])) return false;
    return _innerLayout[parent] == 1 || _innerLayout[parent] == 2;
}

// Tells WritePosition whether a static box must still be written as relative, because something
// inside it is placed against its own box.
bool Translator::NeedsRelative(std::uint32_t e) const {
    if (_promoted[e]) return true;
    // SVG text lines are placed against their vector.
    if (const SvgRoot* root = FindSvgRoot(e); root && !root->texts.empty()) return true;
    // Replaced content that shows a placeholder box places it against itself.
    if (_innerLayout[e] == 3) {
        const auto kids = Children(e);
        if (!kids.empty() && _nodes->pseudo[_node[kids[0]]] == 3 && !_hidden[kids[0]]) return true;
        // So does a form control its text and chevron.
        const std::uint8_t kind = FormControlKind(e);
        if ((kind == 5 && !IsListBox(e)) || (kind == 2 && HasResizeGrip(e)) ||
            ((kind == 1 || kind == 2 || kind == 6) && !ControlText(e).empty()))
            return true;
    }
    return false;
}

// Sum of the two borders and two paddings along one axis, to be added to a content-box size; a
// border-box size already holds them, so the result is 0. With 1 px borders, one padding of 10 px
// and one of 5% in a 200 px container, it gives 1 + 1 + 10 + 10 = 22.
double Translator::BoxExtras(std::uint32_t e, int axis) {
    if (_borderBox[e]) return 0;
    const int a = axis == 0 ? 0 : 1, b = axis == 0 ? 2 : 3;
    double sum = _borders[e][a] + _borders[e][b];
    // Percentage paddings on both axes resolve against the container's width, as CSS asks, so the
    // vertical sum uses this base too.
    const double base = RunContainerWidth(e);
    for (int side : {a, b}) {
        const Length& p = _paddings[e].v[side];
        if (p.kind == 2 && p.fraction == 0) {
            sum += p.px;
        } else if (p.kind == 2 && !std::isnan(base)) {
            sum += SnapToSixtyFourth(p.fraction * base + p.px, base);
        } else {
            // A padding that cannot be turned into pixels is reported and left out of the sum.
            ReportUnsupported(e, SideProperties().padding[side]);
        }
    }
    return sum;
}

// Decides whether a percentage height inside p has something to resolve against. It climbs from p:
// a percentage height passes the question to the parent, while an automatic height counts as
// definite through an aspect ratio, by stretching, or through a column flex container whose own
// height is settled.
bool Translator::HasDefiniteHeight(std::uint32_t p) const {
    // A loop, not a recursion: percentage heights may nest as deep as the page.
    for (std::uint32_t at = p, steps = 0; at != kNoIndex && steps <= Count(); ++steps) {
        const Length& h = _height[at];
        if (h.kind == 2) {
            if (h.fraction == 0) return false;
            at = _parent[at];
            continue;
        }
        if (h.kind != 1) return false;
        if (_aspectFlags[at][1] != 0) return true;
        if (StretchesInAxis(at, 1)) return true;
        const std::uint32_t c = _parent[at];
        // An automatic height that neither stretches nor has a ratio can get a definite height
        // here as an in-flow item of a column flex container; otherwise the search ends.
        if (c == kNoIndex || OutOfFlow(_position[at]) || _innerLayout[c] != 1 || !IsColumnFlex(c)) return false;
        const std::uint32_t up = _parent[c];
        if (!std::isnan(_usedHeight[c]) || (up != kNoIndex && _innerLayout[up] == 1 && StretchesInAxis(c, 1)))
            return true;
        // The column container's height is not settled yet, so the same question is asked of it in
        // the next round.
        at = c;
    }
    return false;
}

// Height of a block-level box or item as it is written. The special cases concern percentages of
// in-flow boxes with a parent; the rest goes straight to ResolveLength.
Length Translator::ResolveHeight(std::uint32_t e, Length h) {
    const double base = ContainingHeight(e);
    const std::uint32_t parent = _parent[e];
    const bool positioned = OutOfFlow(_position[e]);
    if (h.kind == 2 && h.fraction != 0 && parent != kNoIndex && !positioned) {
        const bool item = _innerLayout[parent] == 1 || _innerLayout[parent] == 2;
        // In CSS a percentage of an indefinite height behaves as auto. Flex and grid items are
        // exempt here and keep their percentage for ResolveLength.
        if (std::isnan(base) && !item && !HasDefiniteHeight(parent)) return Length{1, 0, 0};
        // Under a parent with flag 0x80 the percentage is replaced by its pixel value and noted as
        // approximated. For a base of 300, 50% plus 10 px becomes 160.
        if ((_flags[parent] & 0x80) && !std::isnan(base)) {
            const double v = base * h.fraction + h.px;
            NoteApproximatedProperty(e, GeometryId().height, v);
            return Length{2, v, 0};
        }
    }
    return ResolveLength(e, GeometryId().height, h, base);
}

// Height of an atomic box, written as a border-box value; ey is the vertical result of BoxExtras.
// A percentage is resolved here when the used height of the container is known: 50% of 200 with ey
// = 12 gives 112.
Length Translator::ResolveAtomicHeight(std::uint32_t e, double ey) {
    const GeometryIds& id = GeometryId();
    Length h = _height[e];
    // Boxes of class 2 are passed over, so the percentage refers to the nearest ancestor of
    // another class.
    std::uint32_t a = _parent[e];
    while (a != kNoIndex && _boxClass[a] == 2) a = _parent[a];
    if (h.kind == 2 && h.fraction != 0 && a != kNoIndex && !std::isnan(_usedHeight[a])) {
        // The content height is held at zero before the extras are added, so a negative sum cannot
        // eat into the padding and borders.
        const double v = std::max(h.fraction * _usedHeight[a] + h.px, 0.0) + ey;
        NoteApproximatedProperty(e, id.height, v);
        return Length{2, v, 0};
    }
    // Pixels can take the extras directly. A percentage still unresolved here keeps its value
    // without them, and that is reported when they are not zero.
    if (h.kind == 2 && h.fraction == 0) h.px += ey;
    else if (h.kind == 2 && ey != 0) ReportUnsupported(e, id.height);
    return ResolveLength(e, id.height, h, ContainingHeight(e));
}


// Width of a shrink-to-fit box whose sole content is one replaced child with a percentage width.
// The child's percentage depends on the box and the box on the child, so the child's natural outer
// width, capped by the available width, settles it. A child of 300 px with 10 px margins on both
// sides needs 320; in 280 px of space the result is 280. Any condition that does not hold gives
// nullopt, and WriteSize then uses the declared width.
std::optional<double> Translator::SingleReplacedChildWidth(std::uint32_t e) const {
    const Length* mm = _minMax[e].v;
    if (_width[e].kind != 1 || _sizeKeywords[e][0] != 0 || mm[0].kind == 2 || mm[1].kind == 2) return std::nullopt;
    // True when x adds nothing around its content: horizontal margins are zero or unset, and so
    // are paddings and borders, on all four sides or just left and right. An auto margin fails the
    // test.
    const auto bare = [&](std::uint32_t x, bool vertical) {
        const Sides& m = _margins[x];
        if (!(ZeroLength(m.v[0]) || m.v[0].kind == 0) || !(ZeroLength(m.v[2]) || m.v[2].kind == 0)) return false;
        for (int s = 0; s < 4; ++s)
            if ((vertical || s == 0 || s == 2) && (!(ZeroLength(_paddings[x].v[s]) || _paddings[x].v[s].kind == 0) ||
                                                   _borders[x][s] != 0))
                return false;
        return true;
    };
    if (!bare(e, true)) return std::nullopt;
    const std::uint32_t parent = _parent[e];
    const bool atomic = _boxClass[e] == 3;
    if (!atomic) {
        if (!IsInFlowLayoutItem(e)) return std::nullopt;
        const bool rowFlex = _innerLayout[parent] == 1 && !IsColumnFlex(parent);
        // A box stretched across its container takes its width from there, not from its content.
        // In a row flex container the width is the main axis, so stretching does not apply.
        if (!rowFlex && StretchesInAxis(e, 0)) return std::nullopt;
    }
    std::uint32_t candidate = kNoIndex;
    // Looks for exactly one child that takes up space. Out-of-flow boxes, text that collapsed to
    // nothing and empty inline boxes without horizontal edges are skipped; anything else that is
    // not replaced, or a second replaced child, ends the attempt.
    for (std::uint32_t c : Children(e)) {
        if (OutOfFlow(_position[c])) continue;
        if (_boxClass[c] == 4 && _collapsedText[c].empty()) continue;
        if (_boxClass[c] == 2 && Children(c).empty() && bare(c, false)) continue;
        const bool replaced = _innerLayout[c] == 3 && (_boxClass[c] == 3 || _boxClass[c] == 1);
        if (!replaced || candidate != kNoIndex) return std::nullopt;
        candidate = c;
    }
    if (candidate == kNoIndex) return std::nullopt;
    double a;
    if (atomic) {
        a = RunContainerWidth(e);
    } else {
        a = ContainingWidth(e);
        // In a row flex container the available width sets no cap, so the later minimum returns
        // the child's width. An unknown width stays NaN and is refused below.
        if (_innerLayout[parent] == 1 && !IsColumnFlex(parent) && !std::isnan(a))
            a = std::numeric_limits<double>::infinity();
        // With any other grid the column's width is not known from the container's, so the attempt
        // is dropped.
        if (_innerLayout[parent] == 2 && !IsSingleAutoColumnGrid(parent)) a = kNaN;
    }
    if (std::isnan(a)) return std::nullopt;
    const Length& cw = _width[candidate];
    // The child's width must be a plain percentage; a pixel part would make it depend on more than
    // the box.
    if (!(cw.kind == 2 && cw.fraction != 0 && cw.px == 0)) return std::nullopt;
    double d = IntrinsicSize(candidate).width;
    if (!(d > 0) || _height[candidate].kind != 1) return std::nullopt;
    const Length* cm = _minMax[candidate].v;
    // The maximum is applied before the minimum, so the minimum wins when they conflict, as in
    // CSS: natural 300, maximum 200 and minimum 250 gives 250.
    if (PixelLength(cm[1])) d = std::min(d, cm[1].px);
    if (PixelLength(cm[0])) d = std::max(d, cm[0].px);
    for (int s : {0, 2}) {
        const Length& m = _margins[candidate].v[s];
        const Length& p = _paddings[candidate].v[s];
        if (!PixelLength(m) || !PixelLength(p)) return std::nullopt;
        d += m.px + p.px + _borders[candidate][s];
    }
    return std::min(a, d);
}

// The amount WriteReplacedSize subtracts from a border-box limit so that it applies to the content
// of a replaced box. It is 0 for content-box, non-replaced and atomic boxes, and nullopt when the
// edges cannot be resolved.
std::optional<double> Translator::ReplacedMinSize(std::uint32_t e, int axis) const {
    if (!_borderBox[e] || _innerLayout[e] != 3 || _boxClass[e] == 3) return 0.0;
    const double v = EdgeExtras(e, axis == 1, ContainingWidth(e));
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// --- writers ---

void UiDocEmitter::WritePosition(std::uint32_t e) {
    Translator& t = t_;
    const std::uint8_t position = t._position[e];
    Length insets[4];
    if (position == 0) {
        const bool promoted = t._flags[e] & 0x10;
        if (!promoted && !t.NeedsRelative(e)) return;
        Attr("position", "relative");
        // With flag 0x10 but no entry in _promoted, the box gets the keyword alone and no insets.
        if (promoted && !t._promoted[e]) return;
        for (int s = 0; s < 4; ++s) insets[s] = t.BoxLength(e, SideProperties().inset[s]);
    } else {
        // The clamp keeps the index within the five names.
        Attr("position", kPositionName[std::min<std::uint8_t>(position, 4)]);
        for (int s = 0; s < 4; ++s) insets[s] = t._insets[e].v[s];
    }
    for (int s = 0; s < 4; ++s) {
        // Insets that are auto or unset are left out of the line.
        if (insets[s].kind != 2) continue;
        // Left and right percentages refer to the containing width, top and bottom ones to the
        // containing height.
        const double base = (s == 0 || s == 2) ? t.ContainingWidth(e) : t.ContainingHeight(e);
        const Length r = t.ResolveLength(e, SideProperties().inset[s], insets[s], base);
        AttrPercentOrPixels(kInsetKey[s], r);
    }
}

// Writes width, height and their limits by one of four routes: the root, replaced content, an
// atomic box, or any other box. Just the atomic route adds the content-box extras here, since its
// sizes are handed over as border-box values.
void UiDocEmitter::WriteSize(std::uint32_t e) {
    Translator& t = t_;
    const GeometryIds& id = GeometryId();
    if (t._parent[e] == kNoIndex) {
        Attr("preset", "top-left");
        // A root without a width of its own fills the viewport: the fallback is a length of 100%.
        AttrBoxLength("w", t._width[e].kind == 2 ? t._width[e] : Length{2, 0, 1.0});
        AttrBoxLength("h", t.ResolveLength(e, id.height, t._height[e], double(t._viewport->height)));
        for (int s = 0; s < 4; ++s) {
            // Root margins have no key on this route, so any that are not zero are reported.
            const Length& m = t._margins[e].v[s];
            if (m.kind == 2 && (m.px != 0 || m.fraction != 0)) t.ReportUnsupported(e, SideProperties().margin[s]);
        }
        WriteMinMax(e, 0, 0);
        return;
    }
    if (t._innerLayout[e] == 3 || t._innerLayout[e] == 4) {
        WriteReplacedSize(e);
        return;
    }
    const std::optional<double> single = t.SingleReplacedChildWidth(e);
    if (t._boxClass[e] == 3) {
        const double ex = t.BoxExtras(e, 0), ey = t.BoxExtras(e, 1);
        Attr("preset", "top-left");
        Length w;
        if (single) {
            // No extras are added: SingleReplacedChildWidth accepts just boxes without padding and
            // borders.
            w = Length{2, *single, 0};
        } else {
            w = t._width[e];
            // As for the height, extras can be folded into a pixel width but not into a
            // percentage, which is reported when there are extras to lose.
            if (w.kind == 2 && w.fraction == 0) w.px += ex;
            else if (w.kind == 2 && ex != 0) t.ReportUnsupported(e, id.width);
            w = t.ResolveLength(e, id.width, w, t.RunContainerWidth(e));
        }
        AttrSize("w", e, 0, w);
        AttrSize("h", e, 1, t.ResolveAtomicHeight(e, ey));
        WriteMinMax(e, ex, ey);
        return;
    }
    const Length w = single ? Length{2, *single, 0} : t.ResolveLength(e, id.width, t._width[e], t.ContainingWidth(e));
    AttrSize("w", e, 0, w);
    AttrSize("h", e, 1, t.ResolveHeight(e, t._height[e]));
    WriteMinMax(e, 0, 0);
}

// Size of replaced content, taken from the prepared _intrinsic pair instead of the declared width
// and height. Atomic boxes get their content-box extras added to pixel sizes; for the others ex
// and ey stay 0.
void UiDocEmitter::WriteReplacedSize(std::uint32_t e) {
    Translator& t = t_;
    const GeometryIds& id = GeometryId();
    const bool atomic = t._boxClass[e] == 3;
    double ex = 0, ey = 0;
    if (atomic) {
        ex = t.BoxExtras(e, 0);
        ey = t.BoxExtras(e, 1);
        Attr("preset", "top-left");
    }
    Length w = t._intrinsic[e].width, h = t._intrinsic[e].height;
    if (w.kind == 2 && w.fraction == 0) w.px += ex;
    if (h.kind == 2 && h.fraction == 0) h.px += ey;
    if (t.ControlSizedByContent(e)) Attr("w", "auto");
    else AttrBoxLength("w", t.ResolveLength(e, id.width, w, atomic ? t.RunContainerWidth(e) : t.ContainingWidth(e)));
    AttrBoxLength("h", t.ResolveLength(e, id.height, h, t.ContainingHeight(e)));
    if (!t._intrinsicFixed[e]) {
        const std::optional<double> mw = t.ReplacedMinSize(e, 0), mh = t.ReplacedMinSize(e, 1);
        // The adjustment passed on is positive for an atomic content-box, negative for a
        // block-level border-box, and NaN when the edges are unknown, which makes WriteMinMax
        // report the limit. A border-box maximum of 200 with 22 px of edges is written as 178.
        WriteMinMax(e, mw ? ex - *mw : kNaN, mh ? ey - *mh : kNaN);
    } else if (t._needsMinMain[e] && t._parent[e] != kNoIndex) {
        // With a fixed size the limits are not written, except a minimum along the parent's main
        // axis when _needsMinMain asks for it: slot 2 in a column, slot 0 in a row.
        const bool column = t.IsColumnFlex(t._parent[e]);
        const int index = column ? 2 : 0;
        AttrMinMaxPx(kMinMaxKey[index], e, index, t._minMax[e].v[index].px);
    }
}

// Writes up to four size limits. xw and xh are added to the width and height limits: positive to
// turn a content limit into a border-box one, negative for the reverse, NaN when the amount is
// unknown.
void UiDocEmitter::WriteMinMax(std::uint32_t e, double xw, double xh) {
    Translator& t = t_;
    const std::uint32_t parent = t._parent[e];
    const bool item = t.IsInFlowLayoutItem(e);
    const bool clips = t._flags[e] & 0x2;
    for (int i = 0; i < 4; ++i) {
        const int axis = i < 2 ? 0 : 1;
        const bool minimum = (i & 1) == 0;
        const Length& l = t._minMax[e].v[i];
        const std::uint16_t p = SideProperties().minMax[i];
        // An automatic limit is spelled out for in-flow items that do not clip: on both axes in a
        // grid, on the main axis alone in a flex container. Elsewhere the key is left out unless
        // the aspect ratio case below applies.
        if (l.kind == 1) {
            bool writes = false;
            if (item && !clips) {
                const bool mainAxis = t._innerLayout[parent] == 1 && (axis == 1) == t.IsColumnFlex(parent);
                writes = t._innerLayout[parent] == 2 || mainAxis;
            }
            if (!writes && t._aspectFlags[e][1] != 0 && !clips && t._innerLayout[e] != 3 && t._innerLayout[e] != 4)
                writes = true;
            if (writes) Attr(kMinMaxKey[i], "auto");
            continue;
        }
        if (l.kind != 2) continue;
        // A minimum of zero limits nothing and is skipped before the extras are added. A maximum
        // of zero is a real limit and goes on.
        if (minimum && l.px == 0 && l.fraction == 0) continue;
        const double extra = axis == 0 ? xw : xh;
        const double base = axis == 0 ? t.ContainingWidth(e) : t.ContainingHeight(e);
        if (std::isnan(extra)) {
            t.ReportUnsupported(e, p);
            continue;
        }
        // A plain percentage can stay one as long as no pixels have to be added; every other mix
        // is turned into pixels below.
        if (l.fraction != 0 && l.px == 0 && extra == 0) {
            AttrMinMaxPercent(kMinMaxKey[i], e, i, axis, l, base);
            continue;
        }
        double v = l.px;
        if (l.fraction != 0) {
            if (std::isnan(base)) {
                // A plain percentage height limit against an unknown height is dropped without a
                // report, since CSS then treats it as no limit. Other unresolved limits are
                // reported.
                if (!(axis == 1 && l.px == 0)) t.ReportUnsupported(e, p);
                continue;
            }
            v = SnapToSixtyFourth(l.fraction * base + l.px, base);
            t.NoteApproximatedProperty(e, p, v);
        }
        double f = extra + v;
        // Taking the edges off can go below zero: a minimum of 10 with 22 px of edges becomes 0
        // and is skipped, while a maximum in the same position is written as 0.
        if (extra < 0) {
            f = std::max(f, 0.0);
            if (minimum && f == 0) continue;
        }
        AttrMinMaxPx(kMinMaxKey[i], e, i, f);
    }
}

// Writes a pixel limit in 64ths, so 10.5 becomes 672. Values out of range are reported and then
// clamped, so the key is still written: 40000000 becomes 33554431, and NaN becomes 0.
void UiDocEmitter::AttrMinMaxPx(std::string_view key, std::uint32_t e, int index, double v) {
    if (v > kMinMaxLimit || v < 0 || std::isnan(v)) {
        const std::uint16_t p = SideProperties().minMax[index];
        t_.ReportUntranslated(4, e, p, t_.Value(e, p));
        v = std::isnan(v) ? 0 : std::clamp(v, 0.0, kMinMaxLimit);
    }
    // The empty value just opens the attribute; the number goes directly into the text buffer
    // after it.
    Attr(key, {});
    t_._text.WriteFixed64(std::llround(v * 64));
}

// Writes a limit as a percentage. Unlike AttrMinMaxPx, it leaves the key out when the value is out
// of range.
void UiDocEmitter::AttrMinMaxPercent(std::string_view key, std::uint32_t e, int index, int axis, const Length& l,
                                     double base) {
    Translator& t = t_;
    if (axis == 1 && std::isnan(base)) {
        const std::uint32_t parent = t._parent[e];
        // Against an unknown height the percentage is kept for out-of-flow boxes and children of a
        // grid; for other boxes nothing is written.
        const bool keeps = OutOfFlow(t._position[e]) || (parent != kNoIndex && t._innerLayout[parent] == 2);
        if (parent == kNoIndex || !keeps) return;
    }
    // The document keeps a percentage as a 32-bit fraction of 2^24 per 100 %, so the
    // written text must stay below 12800; what rounds up to it is out of range too.
    char buf[64];
    const float percent = float(l.fraction) * 100.0f;
    const std::size_t n = FormatFloat(percent, buf);
    buf[std::min<std::size_t>(n, sizeof buf - 1)] = '\0';
    // The formatted text is read back so that the range test sees the rounded number. 12800% would
    // be 128 times 2^24, which is 2^31 and one more than a signed 32-bit value holds.
    const double written = std::strtod(buf, nullptr);
    // Written as a negated comparison so that NaN fails it as well.
    if (!(written < 12800) || written < 0) {
        const std::uint16_t p = SideProperties().minMax[index];
        t.ReportUntranslated(4, e, p, t.Value(e, p));
        return;
    }
    Attr(key, std::string_view(buf, n));
    t._text.Push('%');
}

void UiDocEmitter::WriteMargins(std::uint32_t e) {
    Translator& t = t_;
    const double base = t.ContainingWidth(e);
    // A block of a set or capped width in a right-to-left container is over-constrained
    // against its right edge: the left margin takes what is left over.
    const std::uint32_t parent = t._parent[e];
    // Without a set width, size keyword or maximum, a block fills its container and leaves nothing
    // over for the left margin to take.
    const bool narrowed = t._width[e].kind == 2 || t._sizeKeywords[e][0] != 0 || t._minMax[e].v[1].kind == 2;
    const bool fromRight = parent != kNoIndex && t._boxClass[e] == 1 && t._innerLayout[parent] == 0 &&
                           !OutOfFlow(t._position[e]) && t._floatSide[e] == 0 && t._margins[e].v[0].kind != 1 &&
                           t._margins[e].v[2].kind != 1 && narrowed && t.RightToLeft(parent);
    // A box wider than its container takes auto margins as zero: the left margin then
    // goes negative so that the box still ends at the container's right edge.
    double overhang = 0;
    if (fromRight) {
        const ResolvedLength right = ResolveLengthAgainst(t._margins[e].v[2], base);
        // Space left for the left margin. In a 300 px container, a 350 px box without edges and
        // with a right margin of 10 gives -60, which is written as the left margin. If any part is
        // unknown the result is NaN, the comparison fails and the margin is written as auto.
        const double room = base - t._usedWidth[e] - t.EdgeExtras(e, false, base) - (right.ok ? right.value : kNaN);
        if (room < 0) overhang = room;
    }
    for (int s = 0; s < 4; ++s) {
        const Length& m = t._margins[e].v[s];
        // The two right-to-left cases come first because they replace the box's own left margin.
        if (s == 0 && overhang < 0) {
            AttrResolvedLength(kMarginKey[s], e, SideProperties().margin[s], Length{2, overhang, 0}, base);
        } else if (s == 0 && fromRight) {
            Attr(kMarginKey[s], "auto");
        } else if (m.kind == 1) {
            Attr(kMarginKey[s], "auto");
        } else if (m.kind == 2 && (m.px != 0 || m.fraction != 0)) {
            // Zero margins are left out.
            AttrResolvedLength(kMarginKey[s], e, SideProperties().margin[s], m, base);
        }
    }
}

// Writes the paddings and then the borders. Each padding is adjusted in a copy, in a fixed order:
// native frame, drop-down, then the mix of pixels and percentage.
void UiDocEmitter::WritePaddings(std::uint32_t e) {
    Translator& t = t_;
    const double base = t.ContainingWidth(e);
    const bool native = t.NativeControlFrame(e);
    for (int s = 0; s < 4; ++s) {
        Length p = t._paddings[e].v[s];
        if (p.kind != 2) continue;
        // The native frame draws one pixel of the border; the rest is padding.
        if (native) p.px += t._borders[e][s] - 1;
        // A drop-down sized by its text leaves Chromium's inner padding around it.
        if (t.FormControlKind(e) == 5 && t.ControlSizedByContent(e) && !t.IsListBox(e)) p = Length{2, t.WrittenPadding(e, s), 0};
        // A sum of pixels and percentage becomes one pixel value when the base is known: 5% of 400
        // plus 8 px is 28. With an unknown base the mix goes on to AttrResolvedLength as it is.
        if (p.px != 0 && p.fraction != 0 && !std::isnan(base)) {
            const double v = std::max(p.fraction * base + p.px, 0.0);
            t.NoteApproximatedProperty(e, SideProperties().padding[s], v);
            p = Length{2, v, 0};
        }
        if (p.px < 0 || p.fraction < 0) {
            const CssValue v = t.Value(e, SideProperties().padding[s]);
            const auto [a, b] = ReportKey(SideProperties().padding[s], v);
            // Insert lets the first occurrence of a property and value through, so a repeated
            // value is reported once. Bit 57 keeps these keys apart from others in the same set.
            if (t._reportedValues.Insert(a | (1ull << 57), b)) t.ReportUntranslated(1, e, SideProperties().padding[s], v);
            continue;
        }
        if (p.px != 0 || p.fraction != 0) AttrResolvedLength(kPaddingKey[s], e, SideProperties().padding[s], p, base);
    }
    WriteBorders(e);
}

namespace {

// Chromium's lighter and darker shades of a colour, for the two halves of inset and outset
// borders; alpha kept.
std::uint32_t ShadeBorderColour(std::uint32_t packed, bool light) {
    // Just under 256, so that truncating splits 0 to 1 into even steps and 1.0 lands on 255.
    const float scale = std::nextafter(256.0f, 0.0f);
    float c[3];
    // Colour channels sit in the low three bytes, with alpha in the top byte.
    for (int i = 0; i < 3; ++i) c[i] = float(packed >> (8 * i) & 255) / 255.0f;
    // The brightest channel decides the factor, and all three are scaled by it, which keeps the
    // hue.
    const float v = std::max(c[0], std::max(c[1], c[2]));
    const std::uint32_t rgb = packed & 0xFFFFFFu, alpha = packed & 0xFF000000u;
    // Black has no lighter multiple: Chromium draws it in two fixed greys.
    if (rgb == 0) return alpha | (light ? 0xA8A8A8u : 0x545454u);
    if (!light && rgb == 0xFFFFFFu) return alpha | 0xABABABu;
    // Moves the brightest channel by 0.33 up or down. Pure red stays as it is when lightened and
    // drops to 171 when darkened; a grey of 64 becomes 148 or black. Black has returned above, so
    // v is not zero in the division.
    const float multiplier = light ? std::min(1.0f, v + 0.33f) / v : std::max(0.0f, (v - 0.33f) / v);
    std::uint32_t out = alpha;
    for (int i = 0; i < 3; ++i) out |= std::uint32_t(std::min(255.0f, multiplier * c[i] * scale)) << (8 * i);
    return out;
}

}  // namespace

// Writes widths, colours and styles of the four borders. Colours are shaded before they are
// compared, so an even inset border still ends up with a colour for each side.
void UiDocEmitter::WriteBorders(std::uint32_t e) {
    Translator& t = t_;
    const auto& width = t._borders[e];
    if (width[0] == 0 && width[1] == 0 && width[2] == 0 && width[3] == 0) return;
    if (t.NativeControlFrame(e)) {
        WriteNativeFrame(e);
        return;
    }
    // The box and side whose border each side draws: in a collapsed table, the one whose
    // border won that side's segments.
    std::uint32_t owner[4] = {e, e, e, e};
    int ownerSide[4] = {0, 1, 2, 3};
    if (const auto from = t._borderFrom.find(e); from != t._borderFrom.end())
        for (int s = 0; s < 4; ++s)
            if (from->second[s] != 0) {
                // An entry holds box * 4 + side + 1, with 0 for no other owner. 31 therefore means
                // side 2 of box 7.
                owner[s] = (from->second[s] - 1) >> 2;
                ownerSide[s] = int((from->second[s] - 1) & 3);
            }
    const auto sideStyle = [&](int s) { return t.Value(owner[s], SideProperties().borderStyle[ownerSide[s]]); };
    std::uint32_t colour[4];
    bool given[4];
    for (int s = 0; s < 4; ++s) {
        const CssValue v = t.Value(owner[s], SideProperties().borderColour[ownerSide[s]]);
        // A side without an explicit colour takes the text colour of the box that owns the border,
        // and that is remembered for the shading below.
        given[s] = v.kind == CssValueKind::Color;
        colour[s] = t.ShownColour(owner[s], given[s] ? v.b : t._textStyle[owner[s]].colour);
    }
    // Inset sides are dark to the left and above, outset ones light there (sides run left,
    // top, right, bottom). Without a colour of their own Chromium shades a fixed light grey
    // whatever the text colour (an hr's rule is (154, 154, 154) over (238, 238, 238)), but for
    // table and cell boxes, which shade the text colour. Groove and ridge sides are an inset
    // and an outset half (outer and inner) in the same shades; thinner than 2 px Chromium
    // draws them solid in the side's own colour.
    static const std::uint16_t inset = KeywordId("inset"), outset = KeywordId("outset"), groove = KeywordId("groove"),
                               ridge = KeywordId("ridge");
    // The role table may be shorter than the box list; boxes beyond its end count as role 0.
    const std::uint8_t role = e < t._tableRole.size() ? t._tableRole[e] : 0;
    const bool tableBox = role == 1 || role == 2 || role == 3 || role == 6;
    // A collapsed table's boxes each draw their half of a shared segment, which cannot hold
    // one half of a double or grooved line: those stay solid there.
    const std::uint32_t table = role == 6 && e < t._parent.size() ? t._parent[e] : e;  // a cell's parent is its table
    const bool halved = tableBox && table != kNoIndex && t.CollapsesBorders(table);
    const auto shade = [&](int s, bool light) {
        if (given[s] || tableBox) return ShadeBorderColour(colour[s], light);
        return (colour[s] & 0xFF000000u) | (light ? 0xEEEEEEu : 0x9A9A9Au);
    };
    std::uint32_t inner[4] = {};
    bool halves = false;
    for (int s = 0; s < 4; ++s) {
        const CssValue style = sideStyle(s);
        if (style.kind != CssValueKind::Keyword) continue;
        if (style.a == inset || style.a == outset) {
            // Sides 0 and 1 are left and top. For inset they compare true with false and come out
            // dark, while right and bottom come out light; outset turns this round.
            colour[s] = shade(s, (s <= 1) == (style.a == outset));
        } else if ((style.a == groove || style.a == ridge) && width[s] >= 2 && !halved) {
            // Groove: the outer half as inset, the inner as outset.
            const bool outerLight = (s <= 1) == (style.a == ridge);
            // The inner shade must be computed first, because the next line overwrites the side's
            // colour, which both are derived from.
            inner[s] = shade(s, !outerLight);
            colour[s] = shade(s, outerLight);
            halves = true;
        }
    }
    if (width[0] == width[1] && width[1] == width[2] && width[2] == width[3]) {
        AttrLength("bw", width[0]);
    } else {
        for (int s = 0; s < 4; ++s)
            if (width[s] != 0) AttrLength(kBorderKey[s], width[s]);
    }
    if (colour[0] == colour[1] && colour[1] == colour[2] && colour[2] == colour[3]) {
        Attr("bc", {});
        t._text.WriteColour(colour[0]);
    } else {
        for (int s = 0; s < 4; ++s) {
            // A side without width draws nothing, so it needs no colour.
            if (width[s] == 0) continue;
            Attr(kBorderColourKey[s], {});
            t._text.WriteColour(colour[s]);
        }
    }
    // Styled sides, in the engine's side order: left, top, right, bottom.
    static const std::uint16_t kDrawnStyles[] = {KeywordId("dotted"), KeywordId("dashed"), KeywordId("double"), groove,
                                                 ridge};
    // The first two styles, dotted and dashed, still work on half a segment. The order of this
    // list matters, and kStyleWords must keep the same order because both share the index.
    const std::size_t drawn = halved ? 2 : std::size(kDrawnStyles);
    static const std::string_view kStyleWords[] = {"dotted", "dashed", "double", "groove", "ridge"};
    std::string_view words[4];
    bool styled = false, same = true;
    for (int s = 0; s < 4; ++s) {
        const CssValue style = sideStyle(s);
        words[s] = "solid";
        // Sides without width keep the word solid, so their style alone cannot cause a bstyle key.
        // Inset and outset stay solid as well, since their look comes from the shaded colours.
        if (style.kind == CssValueKind::Keyword && width[s] != 0)
            for (std::size_t k = 0; k < drawn; ++k)
                if (style.a == kDrawnStyles[k]) words[s] = kStyleWords[k];
        styled = styled || words[s] != "solid";
        // Sides without width do not count against a common style.
        same = same && (words[s] == words[0] || width[s] == 0);
    }
    // Returning here cannot lose the inner shades: a side that set halves also has the word groove
    // or ridge.
    if (!styled) return;
    if (halves) {
        Attr("bshade", {});
        // bshade gives the inner halves, while the border colours above give the outer ones. One
        // colour stands for all four sides if they agree; otherwise sides that are not grooved are
        // written with the value 0.
        const bool one = inner[0] == inner[1] && inner[1] == inner[2] && inner[2] == inner[3];
        for (int s = 0; s < (one ? 1 : 4); ++s) {
            if (s) t._text.Push(',');
            t._text.WriteColour(inner[s]);
        }
    }
    if (same) {
        Attr("bstyle", words[0]);
        return;
    }
    Attr("bstyle", {});
    for (int s = 0; s < 4; ++s) {
        if (s) t._text.Push(',');
        t._text.Append(words[s]);
    }
}

// Writes the aspect ratio as width/height. Kind 3 takes it from the natural size, so 640 by 480
// gives auto,640/480; other kinds read it from the style's value list.
void UiDocEmitter::WriteAspect(std::uint32_t e) {
    Translator& t = t_;
    const std::uint8_t kind = t._aspectFlags[e][1];
    if (kind == 0) return;
    float w = 0, h = 1;
    if (kind == 3) {
        const NaturalSize s = t.IntrinsicSize(e);
        if (s.width != 0 && s.height != 0) {
            w = float(s.width);
            h = float(s.height);
        } else {
            // Without both natural dimensions the plain ratio is used, with h left at 1.
            w = float(s.ratio);
        }
    } else {
        const CssValue v = t.Value(e, GeometryId().aspect);
        if (v.kind != CssValueKind::List || !t._styles) return;
        const auto& lists = t._styles->_listValues;
        // The sum is widened to 64 bits so that it cannot wrap round and pass the bounds check.
        if (std::uint64_t(v.a) + v.count > lists.count) return;
        double numbers[2] = {0, 0};
        int found = 0;
        // Walks the list backwards: the last number is the height and the one before it the width.
        // For 16 / 9, the 9 goes to slot 1 and the 16 to slot 0. Items that are not numbers are
        // passed over.
        for (std::uint32_t i = v.count; i-- > 0 && found < 2;) {
            const CssValue item = lists.items[v.a + i];
            if (item.kind == CssValueKind::Number) numbers[1 - found++] = double(item.FloatB());
            else if (item.kind == CssValueKind::Integer) numbers[1 - found++] = double(item.SignedA());
        }
        if (found != 2) return;
        w = float(numbers[0]);
        h = float(numbers[1]);
    }
    Attr("aspect", kind != 1 ? "auto," : "");
    t._text.WriteFloat(w);
    // A height of 1 is implied, so 2/1 is written as 2.
    if (h != 1) {
        t._text.Push('/');
        t._text.WriteFloat(h);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
