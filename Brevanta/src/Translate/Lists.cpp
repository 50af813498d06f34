// List numbering: every list item's ordinal as HTML numbers `ol`, `ul` and `menu` items
// (with `start`, `value` and `reversed`), and its marker text and indent.
#include <algorithm>

#include "Compile/Markers.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Walks the elements in index order, finds the list that owns each item, and hands the ordinal to
// MakeMarker, which records a marker, stays silent or reports an unsupported value.
// NumberListItems drives the rest: IsListItem picks the items, IsReversedList sets the direction
// of counting, and MarkerImageShown decides whether an image replaces the text. Marker text is
// appended to one shared scratch buffer, and an element keeps an offset and a length into it. The
// name ids are looked up once, on first use, and shared by these methods.
struct ListsIds {
    std::uint16_t listStyleType = PropertyId("list-style-type"), listStylePosition = PropertyId("list-style-position"),
                  display = PropertyId("display");
    std::uint16_t none = KeywordId("none"), inside = KeywordId("inside");
    std::uint8_t ol = Html::ElementNames::Lookup(1, "ol").value_or(0), ul = Html::ElementNames::Lookup(1, "ul").value_or(0),
                 menu = Html::ElementNames::Lookup(1, "menu").value_or(0), li = Html::ElementNames::Lookup(1, "li").value_or(0),
                 br = Html::ElementNames::Lookup(1, "br").value_or(0), wbr = Html::ElementNames::Lookup(1, "wbr").value_or(0);
    // An attribute name that isn't found becomes 0, which the attribute readers below take as
    // absent instead of looking it up.
    std::uint16_t start = Html::AttributeNames::Id("start").value_or(0), value = Html::AttributeNames::Id("value").value_or(0),
                  reversed = Html::AttributeNames::Id("reversed").value_or(0);
    // The supported styles; the first three are bullets.
    std::uint16_t styles[12];
    ListsIds() {
        // The order is relied on: MakeMarker tells bullets from numbers by the index of the match
        // and falls back to index 0 when no type is set.
        const char* names[12] = {"disc",        "circle",      "square",      "decimal",     "decimal-leading-zero",
                                 "lower-alpha", "lower-latin", "upper-alpha", "upper-latin", "lower-roman",
                                 "upper-roman", "lower-greek"};
        for (int i = 0; i < 12; ++i) styles[i] = KeywordId(names[i]);
    }
};
const ListsIds& ListsId() {
    static const ListsIds ids;
    return ids;
}

// The step is added in 64 bits and clamped, so an item numbered 2147483647 leaves the counter
// there instead of overflowing.
std::int32_t Clamp32(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// The display value decides, not the tag: a div displayed as a list item counts, and an li with
// another display doesn't.
bool Translator::IsListItem(std::uint32_t e) const {
    const ListsIds& id = ListsId();
    if (Namespace(e) == 0 || IsHtml(e, id.wbr) || _nodes->pseudo[_node[e]] == 3) return false;
    if (IsHtml(e, id.br) && !ContentHasUrl(e)) return false;
    return ParseDisplay(Value(e, id.display)).listItem;
}

// Presence alone counts, so reversed="false" still reverses the list.
bool Translator::IsReversedList(std::uint32_t e) const {
    const ListsIds& id = ListsId();
    const Html::DomStorage* doc = _page->document.get();
    if (!IsHtml(e, id.ol) || !doc || id.reversed == 0 || _nodes->pseudo[_node[e]] != 0) return false;
    return doc->FindAttribute(_nodes->node[_node[e]], id.reversed, {}).found;
}

// Keeps the next ordinal per owner, indexed by element. An ol with start 5 and three plain li
// items gives 5, 6, 7; a value of 10 on the second gives 5, 10, 11. Nested lists don't disturb the
// outer count, because their items resolve to a nearer owner.
void Translator::NumberListItems() {
    const ListsIds& id = ListsId();
    const std::uint32_t n = Count();
    const Html::DomStorage* doc = _page->document.get();
    auto attribute = [&](std::uint32_t e, std::uint16_t a) -> std::optional<std::int32_t> {
        if (!doc || a == 0 || _nodes->pseudo[_node[e]] != 0) return std::nullopt;
        const Html::AttributeLookup found = doc->FindAttribute(_nodes->node[_node[e]], a, {});
        if (!found.found) return std::nullopt;
        // The document keeps some values parsed already.
        const Html::AttributeValue& value = doc->views.attributeValue.data[found.index];
        // Values already stored as integers are read back directly; the others go through the HTML
        // integer parser, which may still yield no number.
        if (value.kind == Html::AttributeValueKind::Integer || value.kind == Html::AttributeValueKind::NonNegativeInteger)
            return doc->AttributeInteger(found.index);
        return Compile::ParseHtmlInteger(doc->AttributeValue(found.index));
    };
    // The nearest ol, ul or menu ancestor owns the item, however many other elements lie between.
    // Without one, the direct parent does the counting, so the result is kNoIndex only for an
    // element that has no parent.
    auto ownerOf = [&](std::uint32_t e) {
        for (std::uint32_t a = _parent[e]; a != kNoIndex; a = _parent[a])
            if (IsHtml(a, id.ol) || IsHtml(a, id.ul) || IsHtml(a, id.menu)) return a;
        return _parent[e];
    };
    Column<std::int32_t> next(&_arena);
    Column<std::uint8_t> ready(&_arena);
    Column<std::uint32_t> counts(&_arena);  // built on first use
    for (std::uint32_t e = 1; e < n; ++e) {
        if (!IsListItem(e)) continue;
        const std::uint32_t o = ownerOf(e);
        if (o == kNoIndex) continue;
        if (next.empty()) {
            next.assign(n, 1);
            ready.assign(n, 0);
        }
        const bool reversed = IsReversedList(o);
        // An owner's first item sets the starting number: the start attribute of an ol, else the
        // item count of a reversed list, else 1. The ready flag keeps later items out, or the
        // count would begin again.
        if (!ready[o]) {
            std::int32_t start = 1;
            const std::optional<std::int32_t> s = IsHtml(o, id.ol) ? attribute(o, id.start) : std::nullopt;
            if (s) {
                start = *s;
            } else if (reversed) {
                // One pass counts the items of all owners, using the same tests as the numbering
                // itself. That agreement is what makes a reversed ol of three plain items run 3,
                // 2, 1 and end on 1.
                if (counts.empty()) {
                    counts.assign(n, 0);
                    for (std::uint32_t x = 1; x < n; ++x)
                        if (IsListItem(x))
                            if (const std::uint32_t xo = ownerOf(x); xo != kNoIndex) ++counts[xo];
                }
                start = std::int32_t(counts[o]);
            }
            next[o] = start;
            ready[o] = 1;
        }
        std::int32_t ordinal = next[o];
        if (IsHtml(e, id.li))
            if (const std::optional<std::int32_t> v = attribute(e, id.value)) ordinal = *v;
        // Stored before MakeMarker, which may give the item no marker: a hidden item has still
        // used up its number.
        next[o] = Clamp32(std::int64_t(ordinal) + (reversed ? -1 : 1));
        MakeMarker(e, ordinal);
    }
}

bool Translator::MarkerImageShown(std::uint32_t e) const {
    const std::uint32_t row = _markerImageRow[e];
    if (row == kNoIndex || !_imageRows || row >= _imageRows->Size()) return false;
    // The failed and svgText columns are checked against their own sizes, so a shorter column
    // reads as no failure or no vector text.
    if (row < _imageRows->failed.size() && _imageRows->failed[row]) return false;
    // A vector from its document (compiled after this analysis), else a bitmap the engine decodes.
    if (row < _imageRows->svgText.size() && !_imageRows->svgText[row].empty()) return _nested != nullptr;
    const std::uint8_t format = _imageRows->format[row];
    return format == 1 || format == 2 || format == 3 || format == 7 ||
           ((format == 4 || format == 5) && _viewport->modern_image_formats != 0);
}

// Checks come first and writes last, so a refused item leaves no partial marker. Hidden items and
// type none without an image end silently; an unknown type, an inside position or an unsuitable
// box is reported.
void Translator::MakeMarker(std::uint32_t e, std::int32_t n) {
    const ListsIds& id = ListsId();
    const CssValue type = Value(e, id.listStyleType);
    if (_hidden[e]) return;
    // An image stands for the marker whatever the list style says.
    const bool image = MarkerImageShown(e);
    if (type.kind == CssValueKind::Keyword && type.a == id.none && !image) return;
    std::uint16_t style = 0;
    if (type.kind == CssValueKind::None) {
        style = id.styles[0];
    } else if (type.kind == CssValueKind::Keyword) {
        style = std::uint16_t(type.a);
    } else if (type.kind == CssValueKind::Identifier && _styles && type.b <= 32) {
        // ASCII letters are lowered before the lookup, so Lower-Roman finds lower-roman. Names
        // longer than 32 characters skip it and stay at style 0.
        std::string lower(_styles->TextAt(type.a, type.b));
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        style = KeywordId(lower);
    }
    int which = -1;
    // Style 0 means nothing was resolved and must not match, whatever the table holds.
    for (int i = 0; i < 12; ++i)
        if (style != 0 && style == id.styles[i]) which = i;
    if (which < 0 && !image) {
        ReportUnsupportedValue(e, id.listStyleType, type);
        return;
    }
    const CssValue position = Value(e, id.listStylePosition);
    if (position.kind == CssValueKind::Keyword && position.a == id.inside) {
        ReportUnsupportedValue(e, id.listStylePosition, position);
        return;
    }
    const Length& top = _paddings[e].v[1];
    const std::uint32_t p = _parent[e];
    if (_boxClass[e] != 1 || _innerLayout[e] != 0 || (p != kNoIndex && (_innerLayout[p] == 1 || _innerLayout[p] == 2)) ||
        !(top.kind == 2 && top.fraction == 0)) {
        ReportUnsupportedValue(e, id.listStyleType, type);
        return;
    }
    ScratchText& out = _scratchText[0];
    if (image) {
        // The image, then the marker's padding before the item's text.
        const std::uint32_t at = std::uint32_t(out.size());
        out.push_back(' ');
        _markerText[e] = TextRange{at, 1};
        _markerIndent[e] = float(_borders[e][0] + 7);
        _markerImage[e] = 1;
        return;
    }
    Compile::MarkerText text;
    const std::string_view body = Compile::FormatMarkerText(n, style, text);
    // The offset is taken before appending because the buffer may already hold other markers. For
    // a numbered style, a body of "4" is stored as "4. " with length 3.
    const std::uint32_t at = std::uint32_t(out.size());
    out.append(body);
    out.append(which < 3 ? " " : ". ");
    _markerText[e] = TextRange{at, std::uint32_t(out.size()) - at};
    _markerIndent[e] = float(_borders[e][0] + (which < 3 ? 7 : 0));
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
