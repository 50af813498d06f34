// The presentational hints of HTML elements: the legacy attributes (align, bgcolor,
// border, cellpadding, font size and the rest) as author-level declarations of
// specificity zero, ahead of every author sheet.
#include <algorithm>
#include <array>
#include <charconv>

#include "Compile/Dimension.h"
#include "Compile/DomView.h"
#include "Compile/HtmlSpace.h"
#include "Compile/PresentationalHints.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

using Html::NodeKind;
namespace Names = Html::ElementNames;
namespace Attrs = Html::AttributeNames;
using Quorvane::EqualsIgnoreAsciiCase;

namespace {

// A `Prop` is an index into `kPropNames` and into the id table of `PropertyId`, so a new property
// goes in at the same position in both lists, before `kPropCount`.
enum Prop : std::uint8_t {
    kTextAlign, kFloat, kMarginLeft, kMarginRight, kMarginTop, kMarginBottom, kMarginInlineStart, kMarginInlineEnd,
    kWidth, kHeight, kClear, kBackgroundColor, kColor, kBorderWidth, kBorderStyle, kBorderColor, kBorderTopWidth,
    kBorderRightWidth, kBorderBottomWidth, kBorderLeftWidth, kBorderCollapse, kBorderSpacing, kPaddingTop,
    kPaddingRight, kPaddingBottom, kPaddingLeft, kVerticalAlign, kWhiteSpace, kFontFamily, kFontSize,
    kListStyleType, kCaptionSide, kBackgroundImage, kFontWeight, kFontStyle, kTextAnchor, kDominantBaseline,
    kPropCount
};
// In the order of `Prop`. The array's size is `kPropCount`, so a name left out would not stop the
// build: the names after it would move down one property and the last entry would be an empty
// view.
constexpr std::string_view kPropNames[kPropCount] = {
    "text-align", "float", "margin-left", "margin-right", "margin-top", "margin-bottom", "margin-inline-start",
    "margin-inline-end", "width", "height", "clear", "background-color", "color", "border-width", "border-style",
    "border-color", "border-top-width", "border-right-width", "border-bottom-width", "border-left-width",
    "border-collapse", "border-spacing", "padding-top", "padding-right", "padding-bottom", "padding-left",
    "vertical-align", "white-space", "font-family", "font-size", "list-style-type", "caption-side",
    "background-image", "font-weight", "font-style", "text-anchor", "dominant-baseline"};

// The style engine's id of a property. The whole table is filled from the names on the first call
// and read by index from then on. An id of 0 stands for a name that was not found, and `HintList`
// leaves out hints for such a property.
std::uint16_t PropertyId(Prop p) {
    static const auto ids = [] {
        std::array<std::uint16_t, kPropCount> a{};
        for (int i = 0; i < kPropCount; ++i) a[i] = Css::CssProperties::Find(kPropNames[i]).value_or(0);
        return a;
    }();
    return ids[p];
}

// Element and attribute ids the hints read, looked up once.
struct PresentationalHintsIds {
    // `Get` fills these fields by position, so their order here and the order of its lookups must
    // stay the same; two swapped names of one type would compile and give one element the hints of
    // another. `h1` and `h6` are the ends of a range that stands for all six headings.
    std::uint8_t a, area, body, br, caption, col, colgroup, div, embed, h1, h6, hr, iframe, img, input, li, object, ol,
        p, table, tbody, td, tfoot, th, thead, tr, ul, video, center, form;
    std::uint16_t color, height, href, type, width, size;

    // Built on the first call and shared after that. A name missing from the tables gets 0, the
    // same number an element with no id of its own has.
    static const PresentationalHintsIds& Get() {
        static const PresentationalHintsIds ids = [] {
            auto el = [](std::string_view n) { return Names::Lookup(1, n).value_or(0); };
            auto at = [](std::string_view n) { return Attrs::Id(n).value_or(0); };
            return PresentationalHintsIds{el("a"),     el("area"),  el("body"),  el("br"),     el("caption"), el("col"),   el("colgroup"),
                       el("div"),   el("embed"), el("h1"),    el("h6"),     el("hr"),      el("iframe"), el("img"),
                       el("input"), el("li"),    el("object"), el("ol"),    el("p"),       el("table"), el("tbody"),
                       el("td"),    el("tfoot"), el("th"),    el("thead"),  el("tr"),      el("ul"),    el("video"),
                       el("center"), el("form"),
                       at("color"), at("height"), at("href"), at("type"),   at("width"),   at("size")};
        }();
        return ids;
    }
};

constexpr auto Trim = TrimHtmlSpace;
constexpr auto HexDigit = Quorvane::AsciiHexDigitValue;

}  // namespace

// Turns a legacy colour attribute into "#rrggbb". Blank text and "transparent" give nothing; all
// other text gives some colour, since characters that are not hex digits count as zeros. "grass",
// for one, becomes "00a00", is padded to "00a000" and comes out as "#00a000".
std::optional<std::string> ParseLegacyColor(std::string_view input) {
    input = Trim(input);
    if (input.empty() || EqualsIgnoreAsciiCase(input, "transparent")) return std::nullopt;
    char out[8] = {'#'};
    // Writes channel `i` (0 red, 1 green, 2 blue) as two digits after the '#'. `v` must be within
    // 0 to 255, as its high part is used as an index into the 16 digits.
    auto put = [&](int i, int v) {
        static constexpr char kHex[] = "0123456789abcdef";
        out[1 + 2 * i] = kHex[v >> 4];
        out[2 + 2 * i] = kHex[v & 15];
    };
    // Names are matched in lower case on a copy. Text longer than this skips the copy and the
    // lookup and goes on to the digit rules.
    if (input.size() <= 20) {
        std::string lower(input);
        for (char& c : lower) c = Quorvane::AsciiLower(c);
        if (const auto packed = Css::CssNamedColors::Find(lower)) {
            // The packed colour has red in its lowest byte, so channel `i` sits 8 * i bits up.
            for (int i = 0; i < 3; ++i) put(i, int(*packed >> (8 * i) & 255));
            return std::string(out, 7);
        }
    }
    if (input.size() == 4 && input[0] == '#' && HexDigit(input[1]) >= 0 && HexDigit(input[2]) >= 0 &&
        HexDigit(input[3]) >= 0) {
        // Times 17 doubles a hex digit: in "#f80" the 8 becomes 136, which is 88 in hex, and the
        // whole becomes "#ff8800". Without this case the general rules below would read the three
        // digits as 0f, 08 and 00.
        for (int i = 0; i < 3; ++i) put(i, HexDigit(input[1 + i]) * 17);
        return std::string(out, 7);
    }
    // Code points, not bytes: one beyond the basic plane counts as "00", any other non-hex one as "0".
    std::string s;
    std::size_t points = 0;
    // Stops after 128 code points. A leading '#' is still there and counts as one of them, because
    // it is removed after the loop.
    for (std::size_t i = 0; i < input.size() && points < 128; ++points) {
        const unsigned char c = static_cast<unsigned char>(input[i]);
        // The length of a UTF-8 sequence, from its lead byte. A stray continuation byte counts as
        // a character of its own, and a sequence cut off at the end just takes `i` past the size,
        // which ends the loop.
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length == 4) s += "00";
        else s += length == 1 ? input[i] : '0';
        i += length;
    }
    // One '#' goes; a second one is turned into '0' with the other characters that are not hex
    // digits.
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    // After this every character is a hex digit, which the sums below need as `HexDigit` is
    // negative for others. Padding to a multiple of three then gives three equal parts; a lone "#"
    // ends up as "000", that is black.
    for (char& c : s)
        if (HexDigit(c) < 0) c = '0';
    while (s.empty() || s.size() % 3) s += '0';
    std::size_t length = s.size() / 3;
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) parts[i] = std::string_view(s).substr(i * length, length);
    // Of long parts the last eight digits are kept, not the first.
    if (length > 8) {
        for (auto& p : parts) p.remove_prefix(length - 8);
        length = 8;
    }
    // Leading zeros go while all three parts have one, so the channels keep their relative size.
    // "#001002003" splits into 001, 002 and 003, loses one zero from each and gives "#010203".
    // Stopping at two digits leaves a full channel value.
    while (length > 2 && parts[0][0] == '0' && parts[1][0] == '0' && parts[2][0] == '0') {
        for (auto& p : parts) p.remove_prefix(1);
        --length;
    }
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        // The first two digits of each part make the channel. A part of one digit is taken as its
        // plain value: "#f" is padded to "f00" and gives "#0f0000".
        for (char c : parts[i].substr(0, 2)) v = v * 16 + HexDigit(c);
        put(i, v);
    }
    return std::string(out, 7);
}

// Maps a `font` size to a CSS size keyword. A plain number picks from 1 to 7, a signed one is
// counted from 3, and both are clamped: "+1" is 4, "large"; "-5" is -2, clamped to 1, "x-small";
// "10" becomes 7, "xxx-large". Text after the digits is ignored.
std::optional<std::string_view> ParseLegacyFontSize(std::string_view input) {
    static constexpr std::string_view kSizes[7] = {"x-small", "small",    "medium",   "large",
                                                   "x-large", "xx-large", "xxx-large"};
    std::size_t i = 0;
    while (i < input.size() && IsHtmlSpace(input[i])) ++i;
    // 0 for a plain number, 1 or -1 for one with a sign, which is then the factor of `n`.
    int mode = 0;
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) mode = input[i++] == '+' ? 1 : -1;
    const std::size_t first = i;
    long n = 0;
    // Capped at 100 on each digit, so a long run of digits cannot overflow; anything from 7 up
    // gives the same keyword, and "-100" is clamped to 1 in any case.
    for (; i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i) n = std::min(n * 10 + (input[i] - '0'), 100L);
    // No digit at all, as in "", "+" or "big", means no hint rather than a default size.
    if (i == first) return std::nullopt;
    if (mode) n = 3 + mode * n;
    return kSizes[std::clamp<long>(n, 1, 7) - 1];
}

namespace {

// The hints of one element, their value texts in one buffer that the views are taken from
// once every hint is in.
class HintList {
public:
    // `slots` and `text` belong to the caller and must outlive both the list and the span from
    // `Finish`. `capacity` may not exceed `DomView::kHintSlots`, the size of `starts_`. Clearing
    // the text makes views from an earlier list over the same buffer stale.
    HintList(Css::PresentationalHint* slots, std::size_t capacity, std::string& text)
        : slots_(slots), capacity_(capacity), text_(text) {
        text_.clear();
    }
    // Copies `value`, so the caller's text may go away afterwards. Just the start offset is kept
    // at this point, since a later append may move the buffer and leave a view dangling. A hint
    // past the capacity is dropped without a sign.
    void Add(Prop p, std::string_view value) {
        if (count_ == capacity_ || !PropertyId(p)) return;
        starts_[count_] = static_cast<std::uint32_t>(text_.size());
        text_ += value;
        slots_[count_] = Css::PresentationalHint{PropertyId(p), {}, {}, word_};
        // `word_` is the hint's place in a running count of declaration lengths: "float" with
        // "left" moves it on by 5 + 4 + 2 = 11.
        word_ += static_cast<std::uint32_t>(kPropNames[p].size() + value.size() + 2);
        ++count_;
    }
    // For a value that is already parsed. It adds nothing to the text buffer, so its start is
    // marked `kReady` and `Finish` leaves its text empty; the caller gives the length by which
    // `word_` moves on.
    void AddValue(Prop p, Css::CssValue value, std::size_t declarationLength) {
        if (count_ == capacity_ || !PropertyId(p)) return;
        starts_[count_] = kReady;
        slots_[count_] = Css::PresentationalHint{PropertyId(p), value, {}, word_};
        word_ += static_cast<std::uint32_t>(declarationLength);
        ++count_;
    }
    void AddPixels(Prop p, std::uint32_t px) {
        // A 32-bit number has at most 10 digits, so the conversion cannot fail and "px" still
        // fits.
        char buffer[16];
        auto end = std::to_chars(buffer, buffer + 12, px).ptr;
        *end++ = 'p';
        *end++ = 'x';
        Add(p, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    // A dimension value ("80%", "120"); zero skipped when `skipZero`.
    void AddDimension(Prop p, std::optional<std::string_view> text, bool skipZero) {
        if (!text) return;
        // Text that does not parse as a dimension adds no hint, as if the attribute were absent.
        const auto value = ParseDimensionValue(*text);
        if (!value) return;
        // Both the whole part and the written digits are checked, as the whole part alone would
        // also drop a fraction: "0.0" is skipped, "0.5" is kept.
        if (skipZero && value->integer == 0 && value->numberText.find_first_not_of("0.") == std::string_view::npos)
            return;
        // Used for nothing but the length, so that `word_` moves on as if the declaration had been
        // written out.
        const std::string prefix = std::string(kPropNames[p]) + ":";
        AddValue(p, DimensionToCssValue(*value), DimensionDeclarationLength(prefix, *value));
    }
    void AddColor(Prop p, std::optional<std::string_view> text) {
        if (!text) return;
        if (const auto c = ParseLegacyColor(*text)) Add(p, *c);
    }
    // Call it last, once: the views it sets point into the text buffer and would dangle if another
    // `Add` made that buffer grow. The span is good until the next list is made over the same
    // slots and text.
    std::span<const Css::PresentationalHint> Finish() {
        for (std::size_t i = 0; i < count_; ++i) {
            if (starts_[i] == kReady) continue;
            // A text ends where the next stored text starts. Parsed values in between have no
            // offset and are stepped over; after the last text the end of the buffer is used.
            const std::uint32_t end = i + 1 < count_ ? NextStart(i) : static_cast<std::uint32_t>(text_.size());
            slots_[i].text = std::string_view(text_).substr(starts_[i], end - starts_[i]);
        }
        return {slots_, count_};
    }

private:
    // Marks a slot with a parsed value; it is not an offset.
    static constexpr std::uint32_t kReady = 0xFFFFFFFFu;
    std::uint32_t NextStart(std::size_t i) const {
        for (std::size_t j = i + 1; j < count_; ++j)
            if (starts_[j] != kReady) return starts_[j];
        return static_cast<std::uint32_t>(text_.size());
    }
    Css::PresentationalHint* slots_;
    std::size_t capacity_;
    std::string& text_;
    std::size_t count_ = 0;
    std::uint32_t word_ = 0;
    std::uint32_t starts_[DomView::kHintSlots] = {};
};

// The CSS word for an `align` value, matched without regard to case, or an empty view when the
// word is not known, which callers take as no hint. The views are of literals, so they outlast the
// attribute text.
std::string_view TextAlignOf(std::string_view align) {
    if (EqualsIgnoreAsciiCase(align, "left")) return "left";
    if (EqualsIgnoreAsciiCase(align, "right")) return "right";
    if (EqualsIgnoreAsciiCase(align, "center") || EqualsIgnoreAsciiCase(align, "middle") ||
        EqualsIgnoreAsciiCase(align, "absmiddle"))
        return "center";
    if (EqualsIgnoreAsciiCase(align, "justify")) return "justify";
    return {};
}

// Gives back the lower-case literal rather than the attribute's own spelling, or an empty view for
// other words.
std::string_view VerticalAlignOf(std::string_view valign) {
    for (std::string_view w : {"top", "middle", "bottom", "baseline"})
        if (EqualsIgnoreAsciiCase(valign, w)) return w;
    return {};
}

}  // namespace

// Looks the id up from the name on each call, and passes 0 along with the name when the attribute
// table has no such entry.
std::optional<std::string_view> DomView::NamedAttribute(std::uint32_t node, std::string_view name) {
    return NodeAttribute(node, Attrs::Id(name).value_or(0), name);
}

// Starts at the parent, so an element is never its own ancestor. The kind is checked as well as
// the id, so that an element of another kind with the same number does not match.
std::uint32_t DomView::NearestAncestor(std::uint32_t element, std::uint8_t id) const noexcept {
    for (std::uint32_t x = parent[element]; x != kNoElement; x = parent[x])
        if (elementId[x] == id && kind[x] == static_cast<std::uint8_t>(NodeKind::HtmlElement)) return x;
    return kNoElement;
}

// Quirks mode's margin collapsing rules of the HTML rendering section: an element with
// default margins first in a body, td or th loses its top margin (and its bottom one too
// when it is blank); one last in a cell loses its top margin when blank, and a last p its
// bottom margin. They are user-agent rules, so an author's margin still wins.
std::span<const Css::PresentationalHint> DomView::QuirkMarginHints(std::uint32_t element) {
    if (!document.quirks || element >= elements.size() || kind[element] != static_cast<std::uint8_t>(NodeKind::HtmlElement))
        return {};
    static const std::array<std::uint8_t, 17> kDefaultMargins = [] {
        std::array<std::uint8_t, 17> a{};
        const char* names[] = {"blockquote", "dir", "dl", "h1", "h2", "h3", "h4", "h5", "h6", "listing",
                               "menu", "ol", "p", "plaintext", "pre", "ul", "xmp"};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = Names::Lookup(1, names[i]).value_or(0);
        return a;
    }();
    const std::uint8_t id = elementId[element];
    // The test for 0 comes first because a name the table lacks would have left a 0 in the list,
    // and every element without an id would then match it.
    if (id == 0 || std::find(kDefaultMargins.begin(), kDefaultMargins.end(), id) == kDefaultMargins.end()) return {};
    const PresentationalHintsIds& ids = PresentationalHintsIds::Get();
    const auto& v = document.views;
    // An element, or text other than inter-element whitespace.
    auto substantial = [&](std::uint32_t n) {
        if (v.kind.data[n] != static_cast<std::uint8_t>(NodeKind::Text)) return true;
        return document.NodeText(n).find_first_not_of(" \t\n\f\r") != std::string_view::npos;
    };
    // Two numberings meet here: `up` is an element index, `node` a node of the document, and
    // `elements` leads from the first to the second. The sibling links are between nodes.
    auto anyBefore = [&](std::uint32_t up, std::uint32_t node) {
        for (std::uint32_t c = v.firstChild.data[elements[up]]; c != Html::kNone && c != node; c = v.nextSibling.data[c])
            if (substantial(c)) return true;
        return false;
    };
    auto anyAfter = [&](std::uint32_t node) {
        for (std::uint32_t c = v.nextSibling.data[node]; c != Html::kNone; c = v.nextSibling.data[c])
            if (substantial(c)) return true;
        return false;
    };
    auto isHtml = [&](std::uint32_t x, std::uint8_t name) {
        return kind[x] == static_cast<std::uint8_t>(NodeKind::HtmlElement) && elementId[x] == name;
    };
    // The body or cell the element's margins meet: its parent, or, as Chromium draws such
    // pages, an ancestor reached through first (or last) children of a few plain blocks
    // (a centre or a div around the first heading), whose margins collapse through them.
    constexpr int kMaxChain = 4;
    // Climbs as long as nothing substantial lies before (or after) the current element in its
    // parent. For an h1 first in a div, first in a center, first in the body, the third step
    // returns the body. At most `kMaxChain` plain blocks are passed; another kind of parent, or
    // content in the way, ends the climb with `kNoElement`.
    auto edgeContainer = [&](bool first) {
        std::uint32_t x = element;
        for (int k = 0; k <= kMaxChain; ++k) {
            const std::uint32_t up = parent[x];
            if (up == kNoElement || kind[up] != static_cast<std::uint8_t>(NodeKind::HtmlElement)) return kNoElement;
            if (first ? anyBefore(up, elements[x]) : anyAfter(elements[x])) return kNoElement;
            if (isHtml(up, ids.body) || isHtml(up, ids.td) || isHtml(up, ids.th)) return up;
            if (!isHtml(up, ids.div) && !isHtml(up, ids.center) && !isHtml(up, ids.form)) return kNoElement;
            x = up;
        }
        return kNoElement;
    };
    const std::uint32_t node = elements[element];
    const std::uint32_t up = parent[element];
    if (up == kNoElement) return {};
    const bool cellParent = isHtml(up, ids.td) || isHtml(up, ids.th);
    const bool bodyOrCellParent = cellParent || isHtml(up, ids.body);
    // No children, or nothing but whitespace text; the loop ends at the first substantial child.
    bool blank = true;
    for (std::uint32_t c = v.firstChild.data[node]; c != Html::kNone && blank; c = v.nextSibling.data[c]) blank = !substantial(c);
    const std::uint32_t atStart = edgeContainer(true);
    const std::uint32_t atEnd = edgeContainer(false);
    // `before` and `after` look at the direct parent alone, unlike the climb above, and are true
    // when that parent is of the wrong kind. So `!before` means first in a body or cell, and
    // `!after` means last in a cell.
    const bool before = !bodyOrCellParent || anyBefore(up, node);
    const bool after = !cellParent || anyAfter(node);
    // The climb to the end may also stop at the body, where a last p keeps its bottom margin,
    // hence the check for a cell.
    const bool endsCell = atEnd != kNoElement && (isHtml(atEnd, ids.td) || isHtml(atEnd, ids.th));
    // A p with text alone in a td is both first and last, so it loses both margins. An h1 with
    // text first in the body loses the top one and keeps the bottom one.
    const bool top = atStart != kNoElement || (!after && blank);
    const bool bottom = (!before && blank) || (endsCell && id == ids.p);
    // The slots and the text are the ones `PresentationalHints` uses, so the result of either call
    // has to be consumed before the other is made.
    HintList list(hints_, kHintSlots, hintText_);
    if (top) list.Add(kMarginTop, "0");
    if (bottom) list.Add(kMarginBottom, "0");
    return list.Finish();
}

// Picks the branch by the element's id; each branch returns, so an element gets the hints of one
// group. The span points into members of the view that the next call overwrites. Elements out of
// range or neither HTML nor SVG have no hints.
std::span<const Css::PresentationalHint> DomView::PresentationalHints(std::uint32_t element) {
    if (element < elements.size() && kind[element] == static_cast<std::uint8_t>(NodeKind::SvgElement))
        return SvgPresentationHints(element);
    if (element >= elements.size() || kind[element] != static_cast<std::uint8_t>(NodeKind::HtmlElement)) return {};
    const PresentationalHintsIds& ids = PresentationalHintsIds::Get();
    const std::uint8_t id = elementId[element];
    const std::uint32_t node = elements[element];
    HintList list(hints_, kHintSlots, hintText_);
    // Attribute texts live until the next read, so each is used before the next is read.
    auto attr = [&](std::string_view name) { return NamedAttribute(node, name); };
    auto textAlign = [&] {
        if (const auto a = attr("align"))
            if (const auto v = TextAlignOf(Trim(*a)); !v.empty()) list.Add(kTextAlign, v);
    };
    auto verticalAlign = [&] {
        if (const auto a = attr("valign"))
            if (const auto v = VerticalAlignOf(Trim(*a)); !v.empty()) list.Add(kVerticalAlign, v);
    };

    if (id == ids.br) {
        const auto clear = NodeAttribute(node, Attrs::Id("clear").value_or(0), "clear");
        if (!clear || clear->empty()) return {};
        if (EqualsIgnoreAsciiCase(*clear, "all")) {
            // CSS has no "all" for clear, so it becomes the keyword "both"; other words are passed
            // on as written for the style side to judge.
            list.AddValue(kClear, Css::CssValue::Keyword(Css::CssKeywords::Find("both").value_or(0)), 0);
        } else {
            const std::string value(*clear);
            list.Add(kClear, value);
        }
        return list.Finish();
    }
    if (id == ids.img || id == ids.video || id == ids.iframe || id == ids.embed || id == ids.object) {
        std::uint32_t chosen = kNoElement;
        // The search needs `selectedSources` to be sorted by element. An element without an entry
        // keeps `kNoElement` as its source.
        const auto it = std::lower_bound(selectedSources.begin(), selectedSources.end(), element,
                                         [](const SelectedSource& s, std::uint32_t e) { return s.element < e; });
        if (it != selectedSources.end() && it->element == element) chosen = it->source;
        // Width and height each have their own node to be read from, which need not be the element
        // itself, and either may be missing.
        const DimensionSourceNodes sources = DimensionSources(node, chosen);
        if (sources.width != kNoElement) list.AddDimension(kWidth, NodeAttribute(sources.width, ids.width, "width"), false);
        if (sources.height != kNoElement)
            list.AddDimension(kHeight, NodeAttribute(sources.height, ids.height, "height"), false);
        if (id == ids.img || id == ids.object) {
            if (const auto b = attr("border"))
                if (const auto n = ParseHtmlUnsigned(*b); n && *n > 0) {
                    list.AddPixels(kBorderWidth, *n);
                    list.Add(kBorderStyle, "solid");
                }
            if (const auto h = attr("hspace")) {
                const std::string text(*h);
                list.AddDimension(kMarginLeft, text, false);
                list.AddDimension(kMarginRight, text, false);
            }
            if (const auto v = attr("vspace")) {
                const std::string text(*v);
                list.AddDimension(kMarginTop, text, false);
                list.AddDimension(kMarginBottom, text, false);
            }
        }
        if (const auto a = attr("align")) {
            const std::string_view align = Trim(*a);
            if (EqualsIgnoreAsciiCase(align, "left") || EqualsIgnoreAsciiCase(align, "right")) {
                list.Add(kFloat, EqualsIgnoreAsciiCase(align, "left") ? "left" : "right");
            } else {
                // The old words do not mean what the CSS ones do: "bottom" puts the image on the
                // baseline, and it is "absbottom" that becomes CSS bottom. A word not in the list
                // adds nothing.
                static constexpr std::pair<std::string_view, std::string_view> kVertical[] = {
                    {"top", "top"},         {"middle", "middle"}, {"absmiddle", "middle"}, {"center", "middle"},
                    {"bottom", "baseline"}, {"baseline", "baseline"}, {"texttop", "text-top"},
                    {"absbottom", "bottom"}};
                for (const auto& [word, value] : kVertical)
                    if (EqualsIgnoreAsciiCase(align, word)) list.Add(kVerticalAlign, value);
            }
        }
        return list.Finish();
    }
    // Elements without an id in the name table are told apart by their name; of these, `font` is
    // the one with hints.
    if (id == 0) {
        const std::string_view name = UnknownElementName(element);
        if (name == "font") {
            list.AddColor(kColor, attr("color"));
            if (const auto face = attr("face"); face && !Trim(*face).empty()) {
                const std::string text(Trim(*face));
                list.Add(kFontFamily, text);
            }
            if (const auto size = attr("size"))
                if (const auto v = ParseLegacyFontSize(*size)) list.Add(kFontSize, *v);
        }
        return list.Finish();
    }
    // The range test relies on the name table giving h1 to h6 consecutive ids. A caption does not
    // share the text alignment: its `align` is heeded for "bottom" alone.
    if ((id >= ids.h1 && id <= ids.h6) || id == ids.p || id == ids.div || id == ids.caption) {
        if (id == ids.caption) {
            if (const auto a = attr("align"); a && EqualsIgnoreAsciiCase(Trim(*a), "bottom"))
                list.Add(kCaptionSide, "bottom");
        } else {
            textAlign();
        }
        return list.Finish();
    }
    if (id == ids.body) {
        list.AddColor(kBackgroundColor, attr("bgcolor"));
        list.AddColor(kColor, attr("text"));
        return list.Finish();
    }
    if ((id == ids.a || id == ids.area) && HasAttribute(node, ids.href, "href")) {
        // The body's link colour applies to every unvisited link; there is no history.
        if (const std::uint32_t body = NearestAncestor(element, ids.body); body != kNoElement)
            list.AddColor(kColor, NamedAttribute(elements[body], "link"));
        return list.Finish();
    }
    if (id == ids.table) {
        if (const auto a = attr("align")) {
            const std::string_view align = Trim(*a);
            if (EqualsIgnoreAsciiCase(align, "left")) list.Add(kFloat, "left");
            else if (EqualsIgnoreAsciiCase(align, "right")) list.Add(kFloat, "right");
            else if (EqualsIgnoreAsciiCase(align, "center")) {
                list.Add(kMarginInlineStart, "auto");
                list.Add(kMarginInlineEnd, "auto");
            }
        }
        const TableHints t = TableHintsOf(element);
        // The border style is set by at most one of the three cases here: "outset" with neither
        // frame nor rules, "hidden" with rules alone, and the frame's own pattern whenever there
        // is a frame.
        if (t.border) {
            list.AddPixels(kBorderWidth, t.border);
            if (!t.frame && !t.rules) list.Add(kBorderStyle, "outset");
        }
        if (t.rules) {
            list.Add(kBorderCollapse, "collapse");
            if (!t.frame) list.Add(kBorderStyle, "hidden");
        }
        // Indexed by the frame number from `TableHintsOf`, with sides in CSS order: top, right,
        // bottom, left. "above" is 2, giving outset on top and hidden elsewhere; "vsides" is 7,
        // giving hidden above and below and outset at the sides.
        static constexpr std::string_view kFrames[] = {
            "", "hidden", "outset hidden hidden hidden", "hidden hidden outset hidden", "outset hidden",
            "hidden hidden hidden outset", "hidden outset hidden hidden", "hidden outset", "outset"};
        if (t.frame) list.Add(kBorderStyle, kFrames[t.frame]);
        if (t.frame || t.rules) list.Add(kBorderColor, "black");
        if (const auto s = attr("cellspacing"))
            if (const auto n = ParseHtmlUnsigned(*s)) list.AddPixels(kBorderSpacing, *n);
        // A width of 0 is ignored, while a height of 0 is kept as a hint.
        list.AddDimension(kWidth, attr("width"), true);
        list.AddDimension(kHeight, attr("height"), false);
        list.AddColor(kBackgroundColor, attr("bgcolor"));
        return list.Finish();
    }
    if (id == ids.td || id == ids.th) {
        // Borders and padding of a cell come from the attributes of the nearest table around it. A
        // cell can add up to 13 hints, more than any other element here, so `kHintSlots` must
        // leave room for that many.
        if (const std::uint32_t table = NearestAncestor(element, ids.table); table != kNoElement) {
            const TableHints t = TableHintsOf(table);
            // Indexed by the rules number from `TableHintsOf`: "rows" is 3, with lines above and
            // below; "cols" is 4, with lines left and right; "none" and "groups" draw none on the
            // cells.
            static constexpr std::string_view kRuleStyles[] = {"", "none", "none", "solid none", "none solid", "solid"};
            if (t.rules) {
                list.Add(kBorderWidth, "1px");
                list.Add(kBorderStyle, kRuleStyles[t.rules]);
            } else if (t.border) {
                // The cell's line is 1px however thick the table's own border is: with border="5"
                // the table gets 5px and its cells still 1px.
                list.Add(kBorderWidth, "1px");
                list.Add(kBorderStyle, "inset");
            }
            if (t.frame || t.rules) list.Add(kBorderColor, "black");
            // `kNoPadding` is told apart from 0, so cellpadding="0" does set all four paddings to
            // 0px.
            if (t.padding != kNoPadding)
                for (Prop p : {kPaddingTop, kPaddingRight, kPaddingBottom, kPaddingLeft}) list.AddPixels(p, t.padding);
        }
        textAlign();
        verticalAlign();
        list.AddDimension(kWidth, attr("width"), true);
        list.AddDimension(kHeight, attr("height"), true);
        if (HasAttribute(node, 0, "nowrap")) list.Add(kWhiteSpace, "nowrap");
        list.AddColor(kBackgroundColor, attr("bgcolor"));
        return list.Finish();
    }
    if (id == ids.tr || id == ids.thead || id == ids.tbody || id == ids.tfoot) {
        textAlign();
        verticalAlign();
        list.AddColor(kBackgroundColor, attr("bgcolor"));
        // Of the row and the row groups, just the row takes a height.
        if (id == ids.tr) list.AddDimension(kHeight, attr("height"), false);
        return list.Finish();
    }
    if (id == ids.col || id == ids.colgroup) {
        verticalAlign();
        list.AddDimension(kWidth, attr("width"), true);
        return list.Finish();
    }
    if (id == ids.hr) {
        if (const auto a = attr("align")) {
            const std::string_view align = Trim(*a);
            const bool left = EqualsIgnoreAsciiCase(align, "left"), right = EqualsIgnoreAsciiCase(align, "right");
            if (left || right || EqualsIgnoreAsciiCase(align, "center")) {
                // The side the rule is aligned to gets 0 and the other "auto", which pushes it
                // over; "center" has "auto" on both.
                list.Add(kMarginLeft, left ? "0" : "auto");
                list.Add(kMarginRight, right ? "0" : "auto");
            }
        }
        // Having a `color` attribute is enough to make the rule solid, even if its text gives no
        // colour.
        const bool solid = HasAttribute(node, ids.color, "color") || HasAttribute(node, 0, "noshade");
        if (solid) list.Add(kBorderStyle, "solid");
        list.AddColor(kColor, attr("color"));
        // The attribute is read anew instead of keeping the first text, which does not outlive the
        // next read.
        if (HasAttribute(node, ids.color, "color")) list.AddColor(kBackgroundColor, attr("color"));
        if (const auto s = attr("size"))
            if (const auto n = ParseHtmlUnsigned(*s)) {
                // A solid rule is drawn by its borders alone, half the size on each side, rounded
                // down: 6 gives 3px. Otherwise the size sets the height less 2, so 10 gives 8px; 1
                // drops the bottom border instead, as 1 - 2 would fall below zero, and 0 adds
                // nothing.
                if (solid) {
                    for (Prop p : {kBorderTopWidth, kBorderRightWidth, kBorderBottomWidth, kBorderLeftWidth})
                        list.AddPixels(p, *n / 2);
                } else if (*n == 1) {
                    list.Add(kBorderBottomWidth, "0");
                } else if (*n > 1) {
                    list.AddPixels(kHeight, *n - 2);
                }
            }
        list.AddDimension(kWidth, attr("width"), true);
        return list.Finish();
    }
    if (id == ids.ol || id == ids.ul || id == ids.li) {
        const auto type = NodeAttribute(node, ids.type, "type");
        if (!type) return {};
        const std::string_view t = Trim(*type);
        // Compared with case, since "a" and "A" are different markers; the bullet words below are
        // matched without it.
        static constexpr std::pair<std::string_view, std::string_view> kOrdered[] = {
            {"1", "decimal"}, {"a", "lower-alpha"}, {"A", "upper-alpha"}, {"i", "lower-roman"}, {"I", "upper-roman"}};
        // A list item takes either kind of marker word.
        if (id != ids.ul)
            for (const auto& [word, value] : kOrdered)
                if (t == word) list.Add(kListStyleType, value);
        if (id != ids.ol)
            for (std::string_view w : {"none", "disc", "circle", "square"})
                if (EqualsIgnoreAsciiCase(t, w)) list.Add(kListStyleType, w);
        return list.Finish();
    }
    return {};
}

// SVG's text presentation attributes as hints (fill, stroke and the shape attributes are
// read by the translator itself); a bare number in font-size is user units, that is px.
std::span<const Css::PresentationalHint> DomView::SvgPresentationHints(std::uint32_t element) {
    const std::uint32_t node = elements[element];
    HintList list(hints_, kHintSlots, hintText_);
    static constexpr std::pair<Prop, std::string_view> kAttributes[] = {
        {kFontSize, "font-size"},     {kFontWeight, "font-weight"}, {kFontFamily, "font-family"},
        {kFontStyle, "font-style"},   {kTextAnchor, "text-anchor"}, {kDominantBaseline, "dominant-baseline"},
    };
    // Values are passed on as text, trimmed but not checked here; blank ones are left out.
    for (const auto& [prop, name] : kAttributes) {
        const auto a = NamedAttribute(node, name);
        if (!a) continue;
        std::string value(Trim(*a));
        if (value.empty()) continue;
        // "12" becomes "12px", while "2em" has an 'm' and stays as it is. The sign, point and
        // exponent letters are in the set so that "1.5e1" counts as a bare number.
        if (prop == kFontSize && value.find_first_not_of("0123456789.+-eE") == std::string::npos) value += "px";
        list.Add(prop, value);
    }
    return list.Finish();
}

// Reads a table's attributes as numbers and remembers the last table asked about, so a run of
// cells in one table reads them once. The key is the element index alone, so the table's
// attributes must not change between calls.
DomView::TableHints DomView::TableHintsOf(std::uint32_t table) {
    if (table == tableHintsElement_) return tableHints_;
    TableHints t;
    const std::uint32_t node = elements[table];
    // A `border` without a usable number, as in a bare `border`, counts as 1; "0" stays 0 and
    // means no border.
    if (const auto b = NamedAttribute(node, "border")) t.border = ParseHtmlUnsigned(*b).value_or(1);
    if (const auto f = NamedAttribute(node, "frame")) {
        static constexpr std::string_view kFrames[] = {"void", "above", "below", "hsides", "lhs", "rhs", "vsides", "box", "border"};
        // Frame numbers run from 1 in the order of the words, with "border" sharing 8 with "box".
        // An unknown word leaves the default, as if the attribute were absent. The numbers are
        // indexes into the style list of the table's hints, so the two lists change together.
        for (std::uint8_t i = 0; i < 9; ++i)
            if (EqualsIgnoreAsciiCase(Trim(*f), kFrames[i])) t.frame = static_cast<std::uint8_t>(i + 1 == 9 ? 8 : i + 1);
    }
    if (const auto r = NamedAttribute(node, "rules")) {
        static constexpr std::string_view kRules[] = {"none", "groups", "rows", "cols", "all"};
        // Numbered from 1 in the same way; the cells' `kRuleStyles` has to keep this order.
        for (std::uint8_t i = 0; i < 5; ++i)
            if (EqualsIgnoreAsciiCase(Trim(*r), kRules[i])) t.rules = static_cast<std::uint8_t>(i + 1);
    }
    if (const auto p = NamedAttribute(node, "cellpadding"))
        if (const auto n = ParseHtmlUnsigned(*p)) t.padding = *n;
    tableHintsElement_ = table;
    tableHints_ = t;
    return t;
}

}  // namespace Oskeldar::Brevanta::Compile
