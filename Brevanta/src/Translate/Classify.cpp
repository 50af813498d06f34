// What kind of box each element generates; every later analysis keys off these codes.
#include <algorithm>

#include "Cascade/CascadeRun.h"
#include "Compile/HtmlSpace.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

std::uint8_t ClassifyHtmlId(std::string_view name) {
    const auto id = Html::ElementNames::Lookup(1, name);
    return id ? *id : 0;
}

struct ClassifyIds {
    std::uint16_t display = PropertyId("display"), floatProp = PropertyId("float"), content = PropertyId("content");
    std::uint16_t block = KeywordId("block"), flowRoot = KeywordId("flow-root"), flex = KeywordId("flex"),
                  grid = KeywordId("grid"), inlineWord = KeywordId("inline"), inlineBlock = KeywordId("inline-block"),
                  inlineFlex = KeywordId("inline-flex"), inlineGrid = KeywordId("inline-grid"),
                  inlineTable = KeywordId("inline-table"), listItem = KeywordId("list-item"), none = KeywordId("none"),
                  right = KeywordId("right"), inlineEnd = KeywordId("inline-end"),
                  inlineStart = KeywordId("inline-start");
    std::uint8_t img = ClassifyHtmlId("img"), wbr = ClassifyHtmlId("wbr"), br = ClassifyHtmlId("br");
    std::uint8_t replaced[12] = {ClassifyHtmlId("audio"),  ClassifyHtmlId("canvas"), ClassifyHtmlId("embed"),    ClassifyHtmlId("iframe"),
                                 ClassifyHtmlId("img"),    ClassifyHtmlId("input"),  ClassifyHtmlId("meter"),    ClassifyHtmlId("object"),
                                 ClassifyHtmlId("progress"), ClassifyHtmlId("select"), ClassifyHtmlId("textarea"), ClassifyHtmlId("video")};
    std::uint16_t alt = [] {
        const auto id = Html::AttributeNames::Id("alt");
        return id ? *id : std::uint16_t(0);
    }();
};
const ClassifyIds& ClassifyId() {
    static const ClassifyIds ids;
    return ids;
}

}  // namespace

DisplaySummary Translator::ParseDisplay(CssValue v) const {
    const ClassifyIds& id = ClassifyId();
    DisplaySummary d;
    std::span<const CssValue> items(&v, 1);
    if (v.kind == CssValueKind::List) {
        if (!_styles || std::uint64_t(v.a) + v.count > _styles->_listValues.count) {
            d.supported = false;
            return d;
        }
        items = std::span<const CssValue>(_styles->_listValues.items + v.a, v.count);
    }
    for (const CssValue& item : items) {
        if (item.kind == CssValueKind::Identifier && _styles) {
            const std::string_view text = _styles->TextAt(item.a, item.b);
            if (Css::EqualsIgnoringAsciiCase(text, "flow")) continue;
            if (Css::EqualsIgnoringAsciiCase(text, "-webkit-box")) {
                d.context = d.legacy = true;
                continue;
            }
            if (Css::EqualsIgnoringAsciiCase(text, "-webkit-inline-box")) {
                d.inlineLevel = d.context = d.legacy = true;
                continue;
            }
            d.supported = false;
            continue;
        }
        if (item.kind != CssValueKind::Keyword) {
            d.supported = false;
            continue;
        }
        const std::uint32_t k = item.a;
        if (k == id.block) continue;
        if (k == id.flowRoot) d.context = true;
        else if (k == id.flex) d.inner = 1;
        else if (k == id.grid) d.inner = 2;
        else if (k == id.inlineWord) d.inlineLevel = true;
        else if (k == id.inlineBlock) d.inlineLevel = d.context = true;
        else if (k == id.inlineFlex) d.inlineLevel = true, d.inner = 1;
        else if (k == id.inlineGrid) d.inlineLevel = true, d.inner = 2;
        else if (k == id.inlineTable) d.inlineLevel = d.context = true, d.supported = false;
        else if (k == id.listItem) d.listItem = true;
        else d.supported = false;
    }
    if (d.inner != 0) d.context = true;
    return d;
}

bool Translator::GeneratedImage(std::uint32_t e) const {
    const std::uint8_t pseudo = _nodes->pseudo[_node[e]];
    if ((pseudo != 1 && pseudo != 2) || _imageRow.empty() || !_imageRows) return false;
    const std::uint32_t row = _imageRow[e];
    const Compile::ImageRows& rows = *_imageRows;
    return row != kNoIndex && row < rows.url.size() && !rows.url[row].empty() &&
           (row >= rows.failed.size() || rows.failed[row] == 0);
}

bool Translator::ObjectShowsImage(std::uint32_t e) const {
    if (!IsHtml(e, Html::ElementNames::kObject) || _imageRow.empty() || !_imageRows) return false;
    const std::uint32_t row = _imageRow[e];
    const Compile::ImageRows& rows = *_imageRows;
    if (row == kNoIndex || row >= rows.url.size() || rows.url[row].empty()) return false;
    return row >= rows.failed.size() || rows.failed[row] != 1;
}

bool Translator::IsReplaced(std::uint32_t e) const {
    if (!_modelRow.empty() && _modelRow[e] != kNoIndex) return true;
    const std::uint32_t n = _node[e];
    if (_nodes->kind[n] != 1) return false;
    if (_nodes->pseudo[n] == 1 || _nodes->pseudo[n] == 2) return GeneratedImage(e);
    if (_nodes->elementId[n] == Html::ElementNames::kObject) return ObjectShowsImage(e);
    for (std::uint8_t r : ClassifyId().replaced)
        if (r != 0 && _nodes->elementId[n] == r) return true;
    return false;
}

bool Translator::ParentIsFlexOrGrid(std::uint32_t e) const {
    const std::uint32_t p = _parent[e];
    return p != kNoIndex && (_innerLayout[p] == 1 || _innerLayout[p] == 2);
}

bool Translator::CollectLineClamp(std::uint32_t e) {
    // The two prefixed properties have no property id: the cascade keeps them as
    // registered custom properties, whose value text is the declared text.
    const Css::CascadeEntry* entry = _entry[e];
    if (!entry || !_cascade || !_styles || _boxOrientProp == kNoIndex || _lineClampProp == kNoIndex) return false;
    const Css::CustomValueView orient = Css::CustomValueText(*_styles, *_cascade, *entry, _boxOrientProp);
    if (!orient.found || !(Css::EqualsIgnoringAsciiCase(Compile::TrimHtmlSpace(orient.text), "vertical") ||
                           Css::EqualsIgnoringAsciiCase(Compile::TrimHtmlSpace(orient.text), "block-axis")))
        return false;
    const Css::CustomValueView clamp = Css::CustomValueText(*_styles, *_cascade, *entry, _lineClampProp);
    if (!clamp.found) return false;
    const std::string_view text = Compile::TrimHtmlSpace(clamp.text);
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::int64_t value = 0;
    const std::size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::int64_t(INT32_MAX) + 1) return false;
    }
    if (i == digits) return false;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    _lineClamps.push_back(LineClampRequest{e, 6, std::uint32_t(std::max<std::int64_t>(value, 1)), 0});
    return true;
}

bool Translator::ImageShowsAlt(std::uint32_t e, const DisplaySummary& d) const {
    const ClassifyIds& id = ClassifyId();
    if (!IsHtml(e, id.img)) return false;
    const std::uint32_t row = _imageRow[e];
    const bool noSource = row == kNoIndex || row >= _imageRows->url.size() || _imageRows->url[row].empty() ||
                          ImageRowBroken(e);
    if (!noSource || !d.inlineLevel || d.context) return false;
    const std::uint8_t pos = PositionKind(e);
    if (pos == 3 || pos == 4 || ParentIsFlexOrGrid(e)) return false;
    const Html::DomStorage* doc = _page->document.get();
    const std::uint32_t r = _node[e];
    if (!doc || _nodes->pseudo[r] != 0 || id.alt == 0) return false;
    const Html::AttributeLookup found = doc->FindAttribute(_nodes->node[r], id.alt, {});
    return found.found && !doc->AttributeValue(found.index).empty();
}

void Translator::ClassifyBox(std::uint32_t e) {
    const ClassifyIds& id = ClassifyId();
    const std::uint32_t n = _node[e];
    if (_nodes->kind[n] == 0) {
        _boxClass[e] = 4;
        return;
    }
    if (IsHtml(e, id.wbr) || (IsHtml(e, id.br) && !ContentHasUrl(e))) {
        _boxClass[e] = 5;
        return;
    }
    const CssValue display = Value(e, id.display);
    DisplaySummary d = ParseDisplay(display);
    const std::uint8_t role = _tableRole.empty() ? 0 : _tableRole[e];
    if (role != 0) {
        d.inner = role == 1 ? 2 : 0;
        d.context = role == 2 || role == 3 || role == 6 || role == 7 || d.inlineLevel;
        d.supported = true;
        d.legacy = false;
    }
    if (d.legacy) d.supported = CollectLineClamp(e);
    if (!d.supported) ReportUnsupportedValue(e, id.display, display);
    if (_nodes->pseudo[n] != 0 && ContentHasUrl(e) && !GeneratedImage(e))
        ReportUnsupportedValue(e, id.content, Value(e, id.content));

    const std::uint8_t pos = PositionKind(e);
    const bool flexItem = ParentIsFlexOrGrid(e);
    const std::uint32_t parent = _parent[e];
    std::uint8_t inner = d.inner;
    if (IsReplaced(e)) {
        inner = ImageShowsAlt(e, d) ? 0 : 3;
    } else if (Namespace(e) != 1 && parent != kNoIndex && Namespace(parent) == 1) {
        inner = 4;
    }
    _innerLayout[e] = inner;

    bool blockified = false, floating = false, ignored = false, ahead = false;
    const CssValue f = Value(e, id.floatProp);
    const bool floatNone = f.kind != CssValueKind::Keyword || f.a == id.none;
    if (parent == kNoIndex || pos == 3 || pos == 4 || flexItem) {
        blockified = true;
    } else if (floatNone || (Namespace(e) != 1 && Namespace(parent) != 1)) {
    } else {
        floating = true;
        // A float after visible inline content of its line takes the top of the line box it
        // starts in. The engine places floats between blocks only, so one that is a child of
        // the block holding the line is written ahead of that line's text, whose first line
        // then runs beside it; one inside an inline box stays in the line as an atomic inline.
        std::uint32_t from = e;
        for (std::uint32_t a = parent; a != kNoIndex && _innerLayout[a] == 0 && !ignored; a = _parent[a]) {
            for (std::uint32_t c : Children(a)) {
                if (c == from) break;
                if (HasVisibleInlineContent(c, 0)) {
                    ignored = true;
                    break;
                }
            }
            if (_boxClass[a] != 2) break;
            from = a;
        }
        if (ignored && from == e && _boxClass[parent] != 2) {
            ignored = false;
            ahead = true;
        }
        if (ignored) floating = false;
        else blockified = true;
    }
    // inline-start and inline-end are the containing block's sides.
    bool toRight = f.a == id.right;
    if (floating && (f.a == id.inlineStart || f.a == id.inlineEnd)) toRight = (f.a == id.inlineEnd) != RightToLeft(parent);
    _floatSide[e] = ignored ? 4 : floating ? std::uint8_t((toRight ? 2 : 1) | (ahead ? 8 : 0)) : 0;

    if (blockified) {
        _boxClass[e] = 1;
        _flags[e] = (d.context || floating) && inner == 0 ? 0x1 : 0;
    } else if (d.inlineLevel || ignored) {
        _boxClass[e] = d.context || inner == 3 || inner == 4 || ignored ? 3 : 2;
    } else {
        _boxClass[e] = 1;
        _flags[e] = d.context && inner == 0 ? 0x1 : 0;
    }
    if (ignored) ReportUnsupported(e, id.floatProp);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
