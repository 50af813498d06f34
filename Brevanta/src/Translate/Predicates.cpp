// The questions the analyses and line writers ask about an element again and again,
// answered from the element table, the node table and the computed values.
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Answers questions about one element from the translator's columns and changes none of them.
// HasInlineContent looks through elements without a box and hands the others to
// HasVisibleInlineContent, which recurses through inline boxes. StretchesInAxis builds on
// IsColumnFlex, while ContentHasUrl and Containment read list values through ItemsOf. Property and
// keyword ids are looked up once, on first use.
constexpr std::uint8_t kImg = 51, kVideo = 110, kPredicatesBr = 14;
constexpr std::uint32_t kPredicatesMaxDepth = 64;

struct PredicatesIds {
    std::uint16_t flexDirection = PropertyId("flex-direction"), content = PropertyId("content"),
                  contain = PropertyId("contain"), justifySelf = PropertyId("justify-self"),
                  alignSelf = PropertyId("align-self"), justifyItems = PropertyId("justify-items"),
                  alignItems = PropertyId("align-items");
    std::uint16_t radius[4] = {PropertyId("border-top-left-radius"), PropertyId("border-top-right-radius"),
                               PropertyId("border-bottom-right-radius"), PropertyId("border-bottom-left-radius")};
    std::uint16_t column = KeywordId("column"), columnReverse = KeywordId("column-reverse"),
                  autoWord = KeywordId("auto"), normal = KeywordId("normal"), stretch = KeywordId("stretch"),
                  legacy = KeywordId("legacy"), inlineSize = KeywordId("inline-size"), size = KeywordId("size"),
                  layout = KeywordId("layout"), paint = KeywordId("paint"), contentWord = KeywordId("content"),
                  strict = KeywordId("strict");
};
const PredicatesIds& PredicatesId() {
    static const PredicatesIds ids;
    return ids;
}

// Kind 1, the automatic length, is not zero here; callers that want to ignore it must test for it
// first.
bool PredicatesZeroLength(const Length& l) { return l.kind == 0 || (l.kind == 2 && l.px == 0 && l.fraction == 0); }

std::span<const CssValue> ItemsOf(const Css::StyleContext* styles, CssValue v) {
    // The sum is taken in 64 bits so that a large start index cannot wrap past the check. A range
    // outside the store reads as an empty list.
    if (!styles || std::uint64_t(v.a) + v.count > styles->_listValues.count) return {};
    return std::span<const CssValue>(styles->_listValues.items + v.a, v.count);
}

}  // namespace

// A name the vocabulary does not have gives 0.
std::uint16_t KeywordId(std::string_view name) { return Css::CssKeywords::Find(name).value_or(0); }

bool Translator::HasInlineEdges(std::uint32_t e) const {
    const Sides& m = _margins[e];
    // Only the left and right margins count, because vertical margins do not move an inline box's
    // line. Automatic margins count as nothing. Paddings and borders count on all four sides.
    for (int side : {0, 2})
        if (m.v[side].kind != 1 && !PredicatesZeroLength(m.v[side])) return true;
    for (const Length& p : _paddings[e].v)
        if (!PredicatesZeroLength(p)) return true;
    for (double b : _borders[e])
        if (!(b == 0)) return true;
    return false;
}

bool Translator::HasVisibleInlineContent(std::uint32_t e, std::uint32_t depth) const {
    // Positions 3 and 4 are out of the flow, so they add nothing to the line.
    if (_position[e] == 3 || _position[e] == 4) return false;
    switch (_boxClass[e]) {
    case 0:
    case 1:
        return false;
    case 2: {
        // Past the depth limit the answer is yes. This bounds the recursion and errs towards
        // keeping content.
        if (depth > kPredicatesMaxDepth || HasInlineEdges(e) || IsHtml(e, kImg)) return true;
        for (std::uint32_t c : Children(e))
            if (HasVisibleInlineContent(c, depth + 1)) return true;
        return false;
    }
    case 4: {
        const std::uint32_t parent = _parent[e];
        const std::uint8_t ws = parent != kNoIndex ? _textStyle[parent].whiteSpace : 0;
        const std::string_view text = TextOf(e);
        // In these two white-space modes any character shows, even a lone space.
        if (ws == 2 || ws == 3) return !text.empty();
        for (char ch : text) {
            if (ch == '\n') {
                // In mode 4 a line break alone is visible: a space and a break give true here but
                // false in mode 0.
                if (ws == 4) return true;
                continue;
            }
            if (ch != '\t' && ch != '\f' && ch != '\r' && ch != ' ') return true;
        }
        return false;
    }
    default:
        return true;
    }
}

// An element without a box of its own is judged by its children, since they may still have boxes.
// A line break element counts as content unless its content property holds a URL.
bool Translator::HasInlineContent(std::uint32_t e, std::uint32_t depth) const {
    if (Namespace(e) != 0 && _boxClass[e] == 0) {
        if (depth > kPredicatesMaxDepth) return true;
        if (IsHtml(e, kPredicatesBr) && !ContentHasUrl(e)) return true;
        for (std::uint32_t c : Children(e))
            if (HasInlineContent(c, depth + 1)) return true;
        return false;
    }
    // The depth starts again at 0, so each of the two recursions has its own limit.
    return HasVisibleInlineContent(e, 0);
}

// An img counts with any non-zero inner layout, an object or generated image only with layout 3,
// and a video only when it has an image row.
bool Translator::IsReplacedMedia(std::uint32_t e) const {
    if (IsHtml(e, kImg)) return _innerLayout[e] != 0;
    if (IsHtml(e, Html::ElementNames::kObject)) return _innerLayout[e] == 3;
    if (GeneratedImage(e)) return _innerLayout[e] == 3;
    return IsHtml(e, kVideo) && _imageRow[e] != kNoIndex;
}

bool Translator::IsColumnFlex(std::uint32_t e) const {
    const CssValue v = Value(e, PredicatesId().flexDirection);
    return v.kind == CssValueKind::Keyword && (v.a == PredicatesId().column || v.a == PredicatesId().columnReverse);
}

bool Translator::HasRoundedCorners(std::uint32_t e) const {
    for (std::uint16_t p : PredicatesId().radius)
        if (Value(e, p).a != 0) return true;
    return false;
}

bool Translator::ContentHasUrl(std::uint32_t e) const {
    const CssValue v = Value(e, PredicatesId().content);
    if (v.kind == CssValueKind::Url) return true;
    if (v.kind != CssValueKind::List) return false;
    for (const CssValue& item : ItemsOf(_styles, v))
        if (item.kind == CssValueKind::Url) return true;
    return false;
}

// Returns a mask: 1 for inline-size, 2 for size, 4 for layout, 8 for paint. The keywords content
// (4 + 8 = 12) and strict (2 + 4 + 8 = 14) are shorthands for sums, and "size layout" gives 6.
std::uint32_t Translator::Containment(std::uint32_t e) const {
    const PredicatesIds& id = PredicatesId();
    if (!_present[id.contain]) return 0;
    const CssValue v = Value(e, id.contain);
    // A single keyword is read as a list of one. The span points at the local v, so it must not
    // outlive this call.
    std::span<const CssValue> words(&v, 1);
    if (v.kind == CssValueKind::List) words = ItemsOf(_styles, v);
    std::uint32_t bits = 0;
    for (const CssValue& w : words) {
        if (w.kind != CssValueKind::Keyword) continue;
        if (w.a == id.inlineSize) bits |= 1;
        else if (w.a == id.size) bits |= 2;
        else if (w.a == id.layout) bits |= 4;
        else if (w.a == id.paint) bits |= 8;
        else if (w.a == id.contentWord) bits |= 12;
        else if (w.a == id.strict) bits |= 14;
    }
    return bits;
}

// Axis 0 is horizontal and 1 is vertical. Only in-flow children of a flex (1) or grid (2) parent
// can stretch.
bool Translator::StretchesInAxis(std::uint32_t e, int axis) const {
    const std::uint32_t parent = _parent[e];
    if (parent == kNoIndex) return false;
    const std::uint8_t layout = _innerLayout[parent];
    if (layout != 1 && layout != 2) return false;
    if (_position[e] == 3 || _position[e] == 4) return false;
    if (layout == 1) {
        const bool column = IsColumnFlex(parent);
        // A flex item stretches only across the main direction: a column stretches widths, a row
        // stretches heights.
        if ((axis == 1 && column) || (axis == 0 && !column)) return false;
    }
    const Sides& m = _margins[e];
    // An automatic margin on either side of the axis takes the free space, which leaves nothing to
    // stretch into.
    if (axis == 0 ? (m.v[0].kind == 1 || m.v[2].kind == 1) : (m.v[1].kind == 1 || m.v[3].kind == 1)) return false;
    const PredicatesIds& id = PredicatesId();
    const bool gridInline = layout == 2 && axis == 0;
    CssValue v = Value(e, gridInline ? id.justifySelf : id.alignSelf);
    // The value auto defers to the parent's matching items property, so this must come before the
    // keyword tests below.
    if (v.kind == CssValueKind::Keyword && v.a == id.autoWord) v = Value(parent, gridInline ? id.justifyItems : id.alignItems);
    if (v.kind != CssValueKind::Keyword) return false;
    return v.a == id.normal || v.a == id.stretch || (gridInline && v.a == id.legacy);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
