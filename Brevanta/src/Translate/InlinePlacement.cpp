// Boxes inside a line of text: inline boxes carry their edges, alignment and the text
// properties in which they differ from their parent; atomic inlines their margins,
// alignment and baseline.
#include <cmath>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// The ids are looked up by name once, when InlinePlacementId() is first called, and are then
// shared. An element name that the table lacks becomes 0.
struct InlinePlacementIds {
    std::uint16_t verticalAlign = PropertyId("vertical-align"), position = PropertyId("position"),
                  backgroundImage = PropertyId("background-image");
    std::uint16_t baseline = KeywordId("baseline");
    // Entry i must name the same keyword as entry i of kVerticalWords: WriteInlineVerticalAlign
    // finds its match in this array and writes the word from the other.
    std::uint16_t words[7] = {KeywordId("middle"), KeywordId("top"),      KeywordId("bottom"),     KeywordId("sub"),
                              KeywordId("super"),  KeywordId("text-top"), KeywordId("text-bottom")};
    std::uint8_t button = Html::ElementNames::Lookup(1, "button").value_or(0);
    std::uint8_t img = Html::ElementNames::Lookup(1, "img").value_or(0);
};
const InlinePlacementIds& InlinePlacementId() {
    static const InlinePlacementIds ids;
    return ids;
}

constexpr std::string_view kVerticalWords[7] = {"middle", "top", "bottom", "sub", "super", "text-top", "text-bottom"};
// Indexed by the transform code of a text style. WriteInlineBox checks that the code is below 4
// before it reads here.
constexpr std::string_view kCase[4] = {"none", "uppercase", "lowercase", "capitalize"};

// White-space codes 1 and 2 count as not wrapping and every other code as wrapping. WriteInlineBox
// compares only this answer, so a change between two wrapping codes writes no attribute.
bool Wraps(std::uint8_t whiteSpace) { return whiteSpace != 1 && whiteSpace != 2; }

}  // namespace

// Resolves one side to pixels; WriteInlineBox uses it for paddings too, with the padding's own
// property id in p. Any kind other than 2, such as auto, counts as 0. The percentage part is taken
// of the run container's width: 25% plus 4px in a container 200 wide comes to 54.
double Translator::InlineMargin(std::uint32_t e, const Length& m, std::uint16_t p) {
    if (m.kind != 2) return 0;
    if (m.fraction == 0) return m.px;
    const double base = RunContainerWidth(e);
    // Without a known container width the property is reported and only the pixel part is kept, so
    // callers still get a number they can add up: 25% plus 4px then gives 4.
    if (std::isnan(base)) {
        ReportUnsupported(e, p);
        return m.px;
    }
    const double v = SnapToSixtyFourth(m.fraction * base + m.px, base);
    NoteApproximatedProperty(e, p, v);
    return v;
}

// Sizes must be equal exactly. Two different face numbers still match when the options map both to
// one family.
bool Translator::SameFont(const TextStyle& a, const TextStyle& b) const {
    return a.size == b.size && (a.face == b.face || _options.FaceFamily(a.face) == _options.FaceFamily(b.face));
}

std::int64_t Translator::FirstTextDescendant(std::uint32_t e) {
    // Every element's answer at once on the first call, children before parents (a child
    // comes after its parent in the table): inline boxes may nest as deep as the page, and
    // each of a deep chain's boxes asks.
    if (_firstText.size() != Count()) {
        const InlinePlacementIds& id = InlinePlacementId();
        // The answers stay in place while the element count is unchanged, so positions, box
        // classes and collapsed texts must be final before the first call. Changes made to them
        // later are not seen.
        _firstText.assign(Count(), -1);
        for (std::uint32_t at = Count(); at-- > 0;)
            for (std::uint32_t c : Children(at)) {
                // A child with position 3 or 4 is passed over together with everything below it,
                // so the search goes on with the next sibling.
                if (_position[c] == 3 || _position[c] == 4) continue;
                const bool text = _boxClass[c] == 4 || _boxClass[c] == 5;
                // An image shown as an inline box carries its alternative text itself, so it can
                // be the answer although it is not a text row. Texts that white-space processing
                // left empty do not count.
                if ((text || (_boxClass[c] == 2 && IsHtml(c, id.img))) && !_collapsedText[c].empty()) {
                    _firstText[at] = c;
                    break;
                }
                // The outer loop runs from the last element to the first, so a child with a higher
                // index already has its answer. If box 7 holds text 8, then 7 stores 8 first, and
                // its parent 5 copies that 8 without walking down again.
                if (_boxClass[c] == 2 && c > at && _firstText[c] != -1) {
                    _firstText[at] = _firstText[c];
                    break;
                }
            }
    }
    return e < _firstText.size() ? _firstText[e] : -1;
}

// Writes two lengths as one comma-separated value, each rounded to a whole number of 64ths: 1.5 is
// passed on as 96. A pair of zeros writes nothing, so a missing attribute means zero on both
// sides. Neither number may be NaN, because llround has no defined result for it.
void UiDocEmitter::AttrPair(std::string_view key, double a, double b) {
    if (a == 0 && b == 0) return;
    Attr(key, {});
    t_._text.WriteFixed64(std::llround(a * 64));
    t_._text.Push(',');
    t_._text.WriteFixed64(std::llround(b * 64));
}

void UiDocEmitter::WriteInlineVerticalAlign(std::uint32_t e) {
    Translator& t = t_;
    const InlinePlacementIds& id = InlinePlacementId();
    // This float side overrides whatever vertical-align says, so it is tested before the property
    // is read.
    if (t._floatSide[e] == 4) {
        Attr("ivalign", "top");
        return;
    }
    const CssValue v = t.Value(e, id.verticalAlign);
    // An absent value is handled as baseline, and for most boxes nothing is written then. The
    // exception is inner layout 3 with a positive drop, which is written as a negative length: a
    // drop of 3.5 becomes a minus sign followed by 224 sixty-fourths.
    if (v.kind == CssValueKind::None || (v.kind == CssValueKind::Keyword && v.a == id.baseline)) {
        // A control with a text line sits on that text's baseline, not on its bottom.
        if (t._innerLayout[e] == 3)
            if (const double drop = ControlBaselineDrop(e); drop > 0) {
                Attr("ivalign", "-");
                t._text.WriteFixed64(std::llround(drop * 64));
                t._text.Append("px");
            }
        return;
    }
    if (v.kind == CssValueKind::Keyword) {
        for (int i = 0; i < 7; ++i) {
            // An id of 0 never matches. A keyword that is not in the list falls through to the
            // length evaluation below and is reported if that gives no number.
            if (v.a == id.words[i] && id.words[i] != 0) {
                Attr("ivalign", kVerticalWords[i]);
                return;
            }
        }
    }
    // The line height is handed over as the basis, which is what CSS percentages of vertical-align
    // refer to. When it is unknown the basis stays empty.
    const double lh = t._lineHeightPx[e];
    const Basis basis = std::isnan(lh) ? Basis{} : Basis{lh, true};
    const Resolved r = t._styles ? EvalLength(*t._styles, v, t.ContextOf(e), basis) : Resolved{};
    if (!r.ok || std::isnan(r.px)) {
        t.ReportUnsupportedValue(e, id.verticalAlign, v);
        return;
    }
    if (t._styles && HasRelativeUnit(*t._styles, v)) t.NoteApproximation(e, id.verticalAlign, v, r.px);
    Attr("ivalign", {});
    t._text.WriteFixed64(std::llround(r.px * 64));
    t._text.Append("px");
}

// Inset entries 0 and 2 are the horizontal start and end, 1 and 3 the vertical ones, so axis and
// axis + 2 form a pair. The position attribute is written even when both offsets come to 0 and
// AttrPair leaves out the offset itself.
void UiDocEmitter::WriteInlineOffset(std::uint32_t e) {
    Translator& t = t_;
    const InlinePlacementIds& id = InlinePlacementId();
    Attr("position", "relative");
    const Length* in = t._insets[e].v;
    double offset[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        // An inset without a value (never given, or already reported when it was read)
        // counts as auto, so it is not reported twice.
        const Length& start = in[axis];
        const Length& end = in[axis + 2];
        if (start.kind != 2 && end.kind != 2) continue;
        // The end inset matters only when the start has no value, and it moves the box the other
        // way: a right inset of 10 alone gives an offset of -10.
        const bool useEnd = start.kind != 2;
        const Length& l = useEnd ? end : start;
        double v = l.px;
        if (l.fraction != 0) {
            // Only the horizontal axis has a width to take a percentage of. A vertical percentage
            // always ends in the report, and the offset of that axis stays 0.
            const double base = axis == 0 ? t.RunContainerWidth(e) : std::nan("");
            if (std::isnan(base)) {
                t.ReportUnsupported(e, id.position);
                continue;
            }
            v = SnapToSixtyFourth(l.fraction * base + l.px, base);
        }
        offset[axis] = useEnd ? -v : v;
    }
    AttrPair("ioffset", offset[0], offset[1]);
}

void UiDocEmitter::WriteInlineBox(std::uint32_t e) {
    Translator& t = t_;
    const InlinePlacementIds& id = InlinePlacementId();
    Attr("inline", "box");
    const Sides& m = t._margins[e];
    // The line takes a box's edges in its own order, start then end: right then left when
    // the box runs right to left.
    const bool rtl = t.RightToLeft(e);
    const double left = t.InlineMargin(e, m.v[0], SideProperties().margin[0]),
                 right = t.InlineMargin(e, m.v[2], SideProperties().margin[2]);
    AttrPair("imargin", rtl ? right : left, rtl ? left : right);
    double edge[4];
    for (int s = 0; s < 4; ++s) {
        const Length& p = t._paddings[e].v[s];
        // All four paddings go through InlineMargin, so top and bottom percentages also refer to
        // the container's width, as CSS requires. The border width is then added to give one edge
        // per side.
        edge[s] = t._borders[e][s] + (p.kind == 2 ? t.InlineMargin(e, p, SideProperties().padding[s]) : 0);
    }
    // Only the horizontal pair follows the text direction. Top and bottom keep their order in the
    // next pair.
    AttrPair("iedge", rtl ? edge[2] : edge[0], rtl ? edge[0] : edge[2]);
    AttrPair("bedge", edge[1], edge[3]);
    WriteInlineVerticalAlign(e);
    const std::uint32_t parent = t._parent[e];
    const TextStyle& mine = t._textStyle[e];
    // A box without a parent is compared with itself, so none of the attributes that depend on a
    // difference from the parent is written for it.
    const TextStyle& theirs = parent != kNoIndex ? t._textStyle[parent] : mine;
    // Quirk 1 forces a line height of kind 2 with value 0, whatever the style says. Quirk 2 writes
    // the box's own line height even when it equals the parent's.
    if (t._lineQuirk[e] == 1) {
        AttrLineHeight("ilineheight", 2, 0);
    } else if (t._lineQuirk[e] == 2 || mine.lineHeightKind != theirs.lineHeightKind ||
               mine.lineHeight != theirs.lineHeight) {
        if (mine.lineHeightKind == 0) Attr("ilineheight", "normal");
        else AttrLineHeight("ilineheight", mine.lineHeightKind, mine.lineHeight);
    }
    if (mine.transform != theirs.transform && mine.transform < 4) Attr("itcase", kCase[mine.transform]);
    if (t.SameFont(mine, theirs)) {
        // Reached only when the box and its parent agree on the font. The attribute is needed only
        // if the first text inside uses another font; a box without text gets -1 here and writes
        // nothing.
        const std::int64_t u = t.FirstTextDescendant(e);
        if (u >= 0 && !t.SameFont(t._textStyle[std::uint32_t(u)], mine)) Attr("iface", "parent");
    }
    if (Wraps(mine.whiteSpace) != Wraps(theirs.whiteSpace)) Attr("iws", Wraps(mine.whiteSpace) ? "normal" : "nowrap");
    WriteBorders(e);
    if (t._position[e] == 1) WriteInlineOffset(e);
    if (t._backgroundImageRow[e] != kNoIndex && !t.InlineBoxImage(e)) t.ReportUnsupported(e, id.backgroundImage);
}

// The position is written before the run is checked, because it also applies to boxes outside a
// run. The attributes after that check make sense only within a line.
void UiDocEmitter::WriteAtomicInline(std::uint32_t e) {
    Translator& t = t_;
    const InlinePlacementIds& id = InlinePlacementId();
    if (t._position[e] == 1) WritePosition(e);
    else if (t.NeedsRelative(e) || (t._flags[e] & 0x10)) Attr("position", "relative");
    // An atomic box outside any run keeps only its position.
    if (t._run[e] == kNoIndex) return;
    Attr("inline", "atomic");
    const Sides& m = t._margins[e];
    // The pair is left then right whatever the text direction, unlike in WriteInlineBox.
    AttrPair("imargin", t.InlineMargin(e, m.v[0], SideProperties().margin[0]), t.InlineMargin(e, m.v[2], SideProperties().margin[2]));
    AttrPair("bmargin", t.InlineMargin(e, m.v[1], SideProperties().margin[1]), t.InlineMargin(e, m.v[3], SideProperties().margin[3]));
    WriteInlineVerticalAlign(e);
    // The table of roles can be shorter than the element table, so an index past its end means no
    // role.
    const bool role = e < t._tableRole.size() && t._tableRole[e] != 0;
    if (t._innerLayout[e] == 0 && !role && (t._flags[e] & 0x2) && !t.IsHtml(e, id.button)) Attr("ibaseline", "bottom");
    // A list box sits on its bottom (lowered below, as Chromium's), not on its first row's text.
    else if (t._innerLayout[e] == 3 && t.IsListBox(e) && t.ControlSizedByContent(e)) Attr("ibaseline", "bottom");
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
