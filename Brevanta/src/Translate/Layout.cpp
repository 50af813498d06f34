// How a panel lays out its children: the layout key with the flex, flow, multi-column
// and table container keys, and the item keys on the lines of flex and grid children
// and table parts.
#include <algorithm>
#include <cmath>
#include <optional>

#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Every id is looked up by name once, when the single instance behind LayoutId() is built. The
// matching code below treats an id of 0 as a name the vocabulary lacks, so a new member needs the
// same guard wherever it is compared.
struct LayoutIds {
    std::uint16_t direction = PropertyId("flex-direction"), wrap = PropertyId("flex-wrap"),
                  justifyContent = PropertyId("justify-content"), alignItems = PropertyId("align-items"),
                  alignContent = PropertyId("align-content"), alignSelf = PropertyId("align-self"),
                  justifySelf = PropertyId("justify-self"), justifyItems = PropertyId("justify-items"),
                  grow = PropertyId("flex-grow"), shrink = PropertyId("flex-shrink"), basis = PropertyId("flex-basis"),
                  order = PropertyId("order"), columnGap = PropertyId("column-gap"), rowGap = PropertyId("row-gap"),
                  columnCount = PropertyId("column-count"), columnWidth = PropertyId("column-width"),
                  columnFill = PropertyId("column-fill"), breakInside = PropertyId("break-inside"),
                  tableLayout = PropertyId("table-layout"),
                  captionSide = PropertyId("caption-side"), verticalAlign = PropertyId("vertical-align");
    std::uint16_t rowReverse = KeywordId("row-reverse"), column = KeywordId("column"),
                  columnReverse = KeywordId("column-reverse"), wrapWord = KeywordId("wrap"),
                  wrapReverse = KeywordId("wrap-reverse"), autoWord = KeywordId("auto"), baseline = KeywordId("baseline"),
                  center = KeywordId("center"), end = KeywordId("end"), right = KeywordId("right"),
                  selfEnd = KeywordId("self-end"), start = KeywordId("start"), left = KeywordId("left"),
                  selfStart = KeywordId("self-start"), normal = KeywordId("normal"), legacy = KeywordId("legacy"),
                  spaceAround = KeywordId("space-around"), spaceBetween = KeywordId("space-between"),
                  spaceEvenly = KeywordId("space-evenly"), stretch = KeywordId("stretch"),
                  flexStart = KeywordId("flex-start"), flexEnd = KeywordId("flex-end"), content = KeywordId("content"),
                  avoid = KeywordId("avoid"), avoidColumn = KeywordId("avoid-column"), fixed = KeywordId("fixed"),
                  collapse = KeywordId("collapse"), bottom = KeywordId("bottom"), top = KeywordId("top"),
                  middle = KeywordId("middle"), last = KeywordId("last");
    std::uint8_t button = Html::ElementNames::Lookup(1, "button").value_or(0);
};
// The function-local static is built on the first call and shared by the writers from then on, so
// the name lookups don't run again for each element.
const LayoutIds& LayoutId() {
    static const LayoutIds ids;
    return ids;
}

// The test for 0 comes first because a keyword value whose own id is 0 would otherwise match a
// name that has no id.
bool LayoutIsKeyword(CssValue v, std::uint16_t k) { return k != 0 && v.kind == CssValueKind::Keyword && v.a == k; }

// Pixels in 1/64 units: capped, rounded to single precision, truncated.
std::int64_t GapUnits(double px, double cap) { return std::int64_t(double(float(std::min(px, cap))) * 64); }

}  // namespace

// --- the alignment vocabulary ---

std::string_view Translator::AlignmentText(CssValue v) const {
    const LayoutIds& id = LayoutId();
    // Words without a keyword id arrive as identifiers, whose spelling lies in the style text.
    // They are compared there without regard to case, and nothing matches when there are no
    // styles.
    const auto named = [&](CssValue x, std::string_view word) {
        return x.kind == CssValueKind::Identifier && _styles &&
               Css::EqualsIgnoringAsciiCase(_styles->TextAt(x.a, x.b), word);
    };
    if (v.kind == CssValueKind::List) {
        // The sum is taken in 64 bits so that a large start plus the count cannot wrap round and
        // pass the bounds test.
        if (!_styles || std::uint64_t(v.a) + v.count > _styles->_listValues.count || v.count == 0) return {};
        const CssValue* items = _styles->_listValues.items + v.a;
        // "last baseline" has no counterpart here, so a "last" anywhere in the list gives the
        // empty answer. Otherwise the final item decides: "first baseline" becomes baseline and
        // "safe center" becomes center.
        for (std::uint32_t i = 0; i < v.count; ++i)
            if (named(items[i], "last") || LayoutIsKeyword(items[i], id.last)) return {};
        v = items[v.count - 1];
    }
    if (v.kind == CssValueKind::Keyword) {
        const std::uint32_t k = v.a;
        if (k == id.autoWord) return "auto";
        if (k == id.baseline) return "baseline";
        if (k == id.center) return "center";
        // The physical and self-relative words fold into the two logical ones, whatever the
        // direction of the text.
        if (k == id.end || k == id.right || k == id.selfEnd) return "end";
        if (k == id.start || k == id.left || k == id.selfStart) return "start";
        if (k == id.normal || k == id.legacy) return "normal";
        if (k == id.spaceAround) return "space-around";
        if (k == id.spaceBetween) return "space-between";
        if (k == id.stretch) return "stretch";
        // These three words may have no id. Without the test for 0, a keyword numbered 0 would be
        // taken for one of them.
        if (k == id.flexStart && id.flexStart != 0) return "flex-start";
        if (k == id.flexEnd && id.flexEnd != 0) return "flex-end";
        if (k == id.spaceEvenly && id.spaceEvenly != 0) return "space-evenly";
        // An empty answer means the value cannot be expressed. AttrAlignment turns it into a
        // report rather than an attribute.
        return {};
    }
    if (v.kind == CssValueKind::Identifier) {
        if (named(v, "flex-start")) return "flex-start";
        if (named(v, "flex-end")) return "flex-end";
        return "space-evenly";
    }
    return {};
}

bool Translator::IsLayoutItem(std::uint32_t e) const { return IsInFlowLayoutItem(e); }

// The parent is tested against kNoIndex before it is used as an index, so the root gives false.
// The table roles may cover fewer elements than the page has, hence the size test. WriteLayout
// relies on this to decide on the flowroot key.
bool Translator::IsInFlowBlockOfFlow(std::uint32_t e) const {
    const std::uint32_t parent = _parent[e];
    return _boxClass[e] == 1 && !OutOfFlow(_position[e]) && parent != kNoIndex && _innerLayout[parent] == 0 &&
           !(e < _tableRole.size() && _tableRole[e] == 7);
}

std::optional<std::int64_t> Translator::ColumnGap(std::uint32_t e) {
    const LayoutIds& id = LayoutId();
    const CssValue v = Value(e, id.columnGap);
    // In a multi-column box a normal gap is one font size, so 16 pixels give 16 * 64 = 1024 units.
    // WriteGaps differs: there normal means no gap.
    if (v.kind == CssValueKind::None || LayoutIsKeyword(v, id.normal)) return std::int64_t(double(float(_fontSize[e])) * 64);
    // A used width that is NaN is not known yet, so the length is evaluated with no base for
    // percentages.
    const Basis basis = std::isnan(_usedWidth[e]) ? Basis{} : Basis{_usedWidth[e], true};
    const Resolved r = _styles ? EvalLength(*_styles, v, ContextOf(e), basis) : Resolved{};
    if (!r.ok || r.px < 0 || std::isnan(r.px)) {
        ReportUnsupportedValue(e, id.columnGap, v);
        // The empty optional marks a refused value that has already been reported, which keeps it
        // apart from a valid gap of 0.
        return std::nullopt;
    }
    if (_styles && HasRelativeUnit(*_styles, v)) NoteApproximation(e, id.columnGap, v, r.px);
    // A gap of 10.3 pixels gives 659 units, since 659.2 is truncated. Anything above 65535 pixels
    // stops at 4194240 units.
    return GapUnits(r.px, 65535);
}

// --- writers ---

void UiDocEmitter::AttrFixed(std::string_view key, std::int64_t count) {
    // The key goes out with an empty value and the number is then appended straight to the text,
    // so nothing else may be written between the two calls.
    Attr(key, {});
    t_._text.WriteFixed64(count);
}

void UiDocEmitter::AttrLineRange(std::string_view key, std::uint32_t a, std::uint32_t b) {
    Attr(key, {});
    t_._text.WriteUnsigned(a);
    t_._text.Push('/');
    t_._text.WriteUnsigned(b);
}

void UiDocEmitter::AttrAlignment(std::string_view key, std::uint32_t e, std::uint16_t p, std::string_view fallback) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const CssValue value = t.Value(e, p);
    std::string_view v = t.AlignmentText(value);
    // These two keys sit on an item and have to be weighed against the container's own value; the
    // other keys stand alone.
    const bool self = key == "aself" || key == "jself";
    const std::uint32_t parent = t._parent[e];
    // An item's auto is written by leaving the key out, so an item that says normal under a
    // container that says center must state stretch, or it would look like auto. Where the
    // container is normal too, both mean the same and nothing is written. A container value that
    // cannot be translated reads as empty and therefore also leads to stretch.
    if (self && v == "normal" && parent != kNoIndex) {
        const std::string_view items = t.AlignmentText(t.Value(parent, key == "aself" ? id.alignItems : id.justifyItems));
        if (items == "normal") return;
        v = "stretch";
        // In a grid, normal and stretch can differ for a box with a preferred aspect ratio, so the
        // item is reported, yet stretch is still written.
        if (t._innerLayout[parent] == 2 && t._aspectFlags[e][1] != 0) t.ReportUnsupported(e, p);
    }
    if (v.empty()) {
        t.ReportUnsupportedValue(e, p, value);
        return;
    }
    // The fallback is the value that a missing key stands for, so the caller must pass the right
    // one: "auto" for the item keys, "normal" for the container keys.
    if (v != fallback) Attr(key, v);
}

void UiDocEmitter::WriteGaps(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    // A gap that stays 0 is not written. That covers an unset, a normal and a refused value alike,
    // and a refusal on one axis leaves the other to be handled.
    std::int64_t gap[2] = {0, 0};
    const std::uint16_t props[2] = {id.columnGap, id.rowGap};
    for (int i = 0; i < 2; ++i) {
        const CssValue v = t.Value(e, props[i]);
        if (v.kind == CssValueKind::None || LayoutIsKeyword(v, id.normal)) continue;
        const Basis basis = std::isnan(t._usedWidth[e]) ? Basis{} : Basis{t._usedWidth[e], true};
        const Resolved r = t._styles ? EvalLength(*t._styles, v, t.ContextOf(e), basis) : Resolved{};
        if (!r.ok || r.px < 0 || std::isnan(r.px)) {
            t.ReportUnsupportedValue(e, props[i], v);
            continue;
        }
        if (t._styles && HasRelativeUnit(*t._styles, v)) t.NoteApproximation(e, props[i], v, r.px);
        gap[i] = GapUnits(r.px, 65535);
    }
    // Gaps of 8 pixels across and 4 down give gapx 512 and gapy 256, while 8 on both axes gives
    // the single key gap 512.
    if (gap[0] != gap[1]) {
        if (gap[0] != 0) AttrFixed("gapx", gap[0]);
        if (gap[1] != 0) AttrFixed("gapy", gap[1]);
    } else if (gap[0] != 0) {
        AttrFixed("gap", gap[0]);
    }
}

void UiDocEmitter::WriteFlexContainer(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const CssValue dir = t.Value(e, id.direction);
    // A row runs along the inline axis: from the right in a right-to-left container.
    const bool rtl = t.RightToLeft(e);
    const bool reversed = LayoutIsKeyword(dir, id.rowReverse);
    const bool column = LayoutIsKeyword(dir, id.column) || LayoutIsKeyword(dir, id.columnReverse);
    // Two reversals cancel out: row-reverse in a right-to-left container runs from the left and
    // writes nothing, while a plain row there is written as row-reverse. Columns don't depend on
    // the direction.
    if (!column && reversed != rtl) Attr("dir", "row-reverse");
    else if (LayoutIsKeyword(dir, id.column)) Attr("dir", "column");
    else if (LayoutIsKeyword(dir, id.columnReverse)) Attr("dir", "column-reverse");
    const CssValue wrap = t.Value(e, id.wrap);
    if (LayoutIsKeyword(wrap, id.wrapWord)) Attr("fwrap", "wrap");
    else if (LayoutIsKeyword(wrap, id.wrapReverse)) Attr("fwrap", "wrap-reverse");
    AttrAlignment("jcontent", e, id.justifyContent, "normal");
    AttrAlignment("aitems", e, id.alignItems, "normal");
    AttrAlignment("acontent", e, id.alignContent, "normal");
    WriteGaps(e);
}

void UiDocEmitter::WriteFlexItem(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const CssValue grow = t.Value(e, id.grow), shrink = t.Value(e, id.shrink);
    // The two numeric kinds keep their payload in different fields. Any other kind takes the
    // property's initial value, which is 0 for grow and 1 for shrink.
    const auto number = [](CssValue v, float fallback) {
        if (v.kind == CssValueKind::Number) return v.FloatB();
        if (v.kind == CssValueKind::Integer) return float(v.SignedA());
        return fallback;
    };
    const float g = number(grow, 0), s = number(shrink, 1);
    if (g > 0) {
        Attr("grow", {});
        t._text.WriteFloat(g);
    }
    // A shrink of 0 differs from the default of 1 and must be written; a negative one is dropped
    // and so counts as 1.
    if (s != 1 && !(s < 0)) {
        Attr("shrink", {});
        t._text.WriteFloat(s);
    }
    const CssValue basis = t.Value(e, id.basis);
    if (LayoutIsKeyword(basis, id.content)) {
        Attr("basis", "content");
        return;
    }
    if (basis.kind == CssValueKind::None || LayoutIsKeyword(basis, id.autoWord)) return;
    const Length l = t.BoxLength(e, id.basis);
    if (l.kind != 2) return;
    const std::uint32_t parent = t._parent[e];
    // A percentage basis is measured along the parent's main axis: its height in a column
    // container, its width in a row. The parent is used as an index unchecked, so the element must
    // have one.
    const double base = t.IsColumnFlex(parent) ? t._usedHeight[parent] : t._usedWidth[parent];
    const Length r = t.ResolveLength(e, id.basis, l, base);
    // A negative share of the base is refused, and so is a negative pixel length on its own. A
    // positive share with negative pixels passes: calc(50% - 10px) may still come out above zero.
    if ((r.fraction < 0 && r.px == 0) || (r.fraction == 0 && r.px < 0) || (r.fraction < 0)) {
        t.ReportUnsupportedValue(e, id.basis, basis);
        return;
    }
    AttrPercentOrPixels("basis", r);
}

void UiDocEmitter::WriteLayoutItem(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const std::uint32_t parent = t._parent[e];
    // Children of a table laid out on tracks take their place from the table records, so the
    // self-alignment, flex and order keys below are not written for them.
    if (parent < t._tableRole.size() && t._tableRole[parent] == 1) {
        WriteTablePart(e);
        return;
    }
    AttrAlignment("aself", e, id.alignSelf, "auto");
    if (t._innerLayout[parent] == 2) {
        AttrAlignment("jself", e, id.justifySelf, "auto");
        WriteGridItemLines(e);
    } else {
        WriteFlexItem(e);
    }
    const CssValue order = t.Value(e, id.order);
    if (order.kind == CssValueKind::Integer && order.SignedA() != 0) {
        Attr("order", {});
        // The order is held to the signed 16-bit range, so 40000 becomes 32767.
        t._text.WriteSigned(std::clamp<std::int32_t>(order.SignedA(), -32768, 32767));
    }
}

void UiDocEmitter::WriteColumns(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    // When no element uses the property the lookup is skipped, and the default value then counts
    // as unset.
    const CssValue count = t._present[id.columnCount] ? t.Value(e, id.columnCount) : CssValue{};
    const CssValue width = t._present[id.columnWidth] ? t.Value(e, id.columnWidth) : CssValue{};
    const bool countUsed = count.kind != CssValueKind::None && !LayoutIsKeyword(count, id.autoWord);
    const bool widthUsed = width.kind != CssValueKind::None && !LayoutIsKeyword(width, id.autoWord);
    if (t._innerLayout[e] != 0 || (!countUsed && !widthUsed)) return;
    bool wrote = false;
    if (count.kind == CssValueKind::Integer) {
        // A count of 0 is raised to 1 and a count of 1000 lowered to 511.
        AttrUnsigned("colcount", std::uint64_t(std::clamp<std::int32_t>(count.SignedA(), 1, 511)));
        wrote = true;
    }
    if (widthUsed) {
        // column-width takes no percentages, so no base is passed.
        const Resolved r = t._styles ? EvalLength(*t._styles, width, t.ContextOf(e), Basis{}) : Resolved{};
        if (r.ok && r.px > 0) {
            // The cap applies after the conversion to 1/64 units, unlike in GapUnits: 2097151
            // units are just under 32768 pixels.
            AttrFixed("colw", std::min<std::int64_t>(std::int64_t(double(float(r.px)) * 64), 2097151));
            if (t._styles && HasRelativeUnit(*t._styles, width)) t.NoteApproximation(e, id.columnWidth, width, r.px);
            wrote = true;
        } else {
            t.ReportUnsupportedValue(e, id.columnWidth, width);
        }
    }
    // If the one value given was refused, the box has no columns, and a gap or fill key would have
    // nothing to act on.
    if (!wrote) return;
    const std::optional<std::int64_t> gap = t.ColumnGap(e);
    // The gap is written even when the page sets none, because a normal one is a font size wide
    // here.
    if (gap && *gap != 0) AttrFixed("gapx", *gap);
    if (LayoutIsKeyword(t.Value(e, id.columnFill), id.autoWord)) Attr("colfill", "auto");
}

void UiDocEmitter::WriteTable(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    // CSS applies the fixed algorithm only to a table whose width is not auto, so the keyword
    // alone is not enough.
    if (LayoutIsKeyword(t.Value(e, id.tableLayout), id.fixed) && t._width[e].kind == 2) Attr("tlayout", "fixed");
    if (t.CollapsesBorders(e)) Attr("collapse", "1");
    const std::uint32_t at = t.FindTableCell(e);
    // The lookup gives a position that may be past the end or belong to another element, so both
    // tests are needed before the record is read.
    if (at >= t._tableCells.size() || t._tableCells[at].element != e) return;
    const std::uint64_t sx = t._tableCells[at].spacing[0], sy = t._tableCells[at].spacing[1];
    // The spacing is passed on unchanged, so the record must already hold 1/64 units. Two zeros
    // fall through and write nothing.
    if (sx != 0 && sx == sy) {
        AttrFixed("gap", std::int64_t(sx));
        return;
    }
    if (sx != 0) AttrFixed("gapx", std::int64_t(sx));
    if (sy != 0) AttrFixed("gapy", std::int64_t(sy));
}

void UiDocEmitter::WriteTablePart(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const std::uint32_t at = t.FindTableCell(e);
    if (at >= t._tableCells.size() || t._tableCells[at].element != e) return;
    const TableCellRecord& r = t._tableCells[at];
    if (r.kind == 7) {
        Attr("tpart", LayoutIsKeyword(t.Value(e, id.captionSide), id.bottom) ? "caption-bottom" : "caption");
        return;
    }
    if (r.kind == 6) {
        const CssValue v = t.Value(e, id.verticalAlign);
        if (LayoutIsKeyword(v, id.top)) Attr("aself", "start");
        else if (LayoutIsKeyword(v, id.middle)) Attr("aself", "center");
        else if (LayoutIsKeyword(v, id.bottom)) Attr("aself", "end");
        // A right-to-left table numbers its columns from the right.
        std::uint32_t colStart = r.colStart, colEnd = r.colEnd;
        if (const std::uint32_t table = t._parent[e]; table != kNoIndex && t.RightToLeft(table)) {
            const std::uint32_t tt = t.FindTableCell(table);
            // The table's last line must not lie before the cell's, or the unsigned subtractions
            // below would wrap round. When the test fails the cell keeps its unmirrored lines.
            if (tt < t._tableCells.size() && t._tableCells[tt].element == table && t._tableCells[tt].colEnd >= colEnd) {
                const std::uint32_t mirror = t._tableCells[tt].colEnd + 1;
                // Both ends swap roles, so the start stays below the end. In a table whose last
                // line is 4 the mirror is 5, and a cell on 1/2 moves to 3/4 while one on 1/3 moves
                // to 2/4. The values are read from the record because colStart has already changed
                // by the second line.
                colStart = mirror - r.colEnd;
                colEnd = mirror - r.colStart;
            }
        }
        AttrLineRange("gc", colStart, colEnd);
        AttrLineRange("gr", r.rowStart, r.rowEnd);
        return;
    }
    if (r.kind != 4 && r.kind != 5) return;
    // Rows and groups get a row range only; the columns are stated on the cells.
    Attr("tpart", r.kind == 5 ? "row" : "group");
    AttrLineRange("gr", r.rowStart, r.rowEnd);
}

void UiDocEmitter::WriteLayout(std::uint32_t e) {
    Translator& t = t_;
    const LayoutIds& id = LayoutId();
    const std::uint8_t inner = t._innerLayout[e];
    const std::uint8_t role = e < t._tableRole.size() ? t._tableRole[e] : 0;
    if (inner == 1) {
        Attr("layout", "flex");
        WriteFlexContainer(e);
        return;
    }
    if (inner == 2) {
        if (role == 1) {
            Attr("layout", "table");
            WriteTable(e);
        } else {
            Attr("layout", "tracks");
            WriteGridContainer(e);
        }
        return;
    }
    // The remaining inner layouts get no layout key at all.
    if (inner != 0) return;
    // For this role ContentFor puts a line of its own between the element and its children and
    // sets the role 7 children after it, so the table keys written here belong to the outer line.
    if (role == 3) {
        Attr("layout", "table");
        WriteTable(e);
        return;
    }
    if (t.IsHtml(e, id.button)) {
        // A button centres its content vertically, which a one-column flex box reproduces when all
        // in-flow children belong to text runs. An empty button, or one with a child outside a
        // run, is laid out as plain flow instead.
        bool any = false, textOnly = true;
        for (std::uint32_t c : t.Children(e)) {
            if (OutOfFlow(t._position[c]) || t._boxClass[c] == 0) continue;
            any = true;
            if (t._run[c] == kNoIndex) textOnly = false;
        }
        if (any && textOnly) {
            Attr("layout", "flex");
            Attr("dir", "column");
            Attr("jcontent", "center");
            return;
        }
    }
    Attr("layout", "flow");
    // Floats, positioned boxes and flex or grid items already contain their own floats, so the key
    // is needed only on an ordinary block inside a flow parent.
    if ((t._flags[e] & 0x1) && t.IsInFlowBlockOfFlow(e) && t._floatSide[e] == 0) Attr("flowroot", "1");
    WriteColumns(e);
    std::string_view r;
    // "whole" is tested first and so wins over a break-inside value.
    if ((t._flags[e] & 0x2) || (t.ContainmentBits(e) & 2)) r = "whole";
    else if (const CssValue b = t.Value(e, id.breakInside); LayoutIsKeyword(b, id.avoid) || LayoutIsKeyword(b, id.avoidColumn))
        r = "avoid";
    if (r.empty()) return;
    const bool counts = t._present[id.columnCount], widths = t._present[id.columnWidth];
    // The break key matters only inside columns, so it is written once some ancestor turns out to
    // have them. Flex and grid ancestors are passed over, not treated as the end of the search.
    for (std::uint32_t up = t._parent[e]; up != kNoIndex; up = t._parent[up]) {
        if (t._innerLayout[up] != 0) continue;
        const CssValue c = counts ? t.Value(up, id.columnCount) : CssValue{};
        const CssValue w = widths ? t.Value(up, id.columnWidth) : CssValue{};
        // This has to agree with the test for used values in WriteColumns, or the key would appear
        // under boxes that get no columns.
        const bool multi = (c.kind != CssValueKind::None && !LayoutIsKeyword(c, id.autoWord)) ||
                           (w.kind != CssValueKind::None && !LayoutIsKeyword(w, id.autoWord));
        if (multi) {
            Attr("break", r);
            return;
        }
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
