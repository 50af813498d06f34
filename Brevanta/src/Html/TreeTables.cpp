#include "Html/TreeTables.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "Html/NameHash.h"

namespace Oskeldar::Brevanta::Html {
namespace {

// The 112 HTML element names, then the other names the rules refer to.
constexpr std::string_view kExtraTagNames[25] = {
    "applet", "basefont", "bgsound", "big", "center", "dir", "font", "frame", "frameset", "image", "keygen",
    "listing", "marquee", "math", "nobr", "noembed", "noframes", "param", "plaintext", "rb", "rtc", "strike",
    "svg", "tt", "xmp",
};

struct Tables {
    std::array<std::string_view, 138> names{};
    std::array<std::uint16_t, 1024> index{};
    std::array<std::uint32_t, 138> cls{};
    std::array<std::uint8_t, 256> start{};
    std::array<std::uint8_t, 256> end{};
    std::array<std::uint8_t, 256> flags{};  // bit 0 implied, 1 thorough, 2 formatting, 3 breakout, 4 head
    std::array<std::uint8_t, 256> tableClass{};
};

std::uint8_t CodeOf(const Tables& t, std::string_view name) {
    std::size_t s = NameHash(name) & 1023;
    while (t.index[s] != 0) {
        std::uint16_t e = t.index[s];
        if (t.names[e] == name) return static_cast<std::uint8_t>(e);
        s = (s + 1) & 1023;
    }
    return 0;
}

Tables MakeTables() {
    Tables t;
    for (std::uint8_t id = 1; id <= ElementNames::kHtmlCount; ++id) t.names[id] = *ElementNames::Name(1, id);
    for (std::size_t i = 0; i < 25; ++i) t.names[ElementNames::kHtmlCount + 1 + i] = kExtraTagNames[i];
    for (std::size_t code = 1; code <= TagNames::kCount; ++code) {
        std::size_t s = NameHash(t.names[code]) & 1023;
        while (t.index[s] != 0) s = (s + 1) & 1023;
        t.index[s] = static_cast<std::uint16_t>(code);
    }
    auto each = [&](std::initializer_list<std::string_view> names, auto&& f) {
        for (std::string_view n : names) f(CodeOf(t, n));
    };
    for (std::size_t code = 0; code <= TagNames::kCount; ++code)
        t.cls[code] = TagClass::kHtml | static_cast<std::uint32_t>(code);
    each({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
          "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed",
          "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5",
          "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
          "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript", "object", "ol",
          "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source", "style", "summary",
          "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul",
          "wbr", "xmp"},
         [&](std::uint8_t c) { t.cls[c] |= TagClass::kSpecial; });
    each({"applet", "caption", "html", "marquee", "object", "table", "td", "template", "th"},
         [&](std::uint8_t c) { t.cls[c] |= TagClass::kDefaultScope; });
    each({"ol", "ul"}, [&](std::uint8_t c) { t.cls[c] |= TagClass::kListItemScope; });
    each({"button"}, [&](std::uint8_t c) { t.cls[c] |= TagClass::kButtonScope; });
    each({"html", "table", "template"}, [&](std::uint8_t c) { t.cls[c] |= TagClass::kTableScope; });
    each({"applet", "caption", "marquee", "object", "td", "template", "th"},
         [&](std::uint8_t c) { t.cls[c] |= TagClass::kMarker; });

    each({"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}, [&](std::uint8_t c) { t.flags[c] |= 1; });
    each({"caption", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, [&](std::uint8_t c) { t.flags[c] |= 2; });
    each({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
         [&](std::uint8_t c) { t.flags[c] |= 4; });
    each({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1",
          "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p",
          "pre", "ruby", "s", "small", "span", "strike", "strong", "sub", "sup", "table", "tt", "u", "ul", "var"},
         [&](std::uint8_t c) { t.flags[c] |= 8; });
    each({"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"},
         [&](std::uint8_t c) { t.flags[c] |= 16; });

    each({"template"}, [&](std::uint8_t c) { t.tableClass[c] = 1; });
    each({"td", "th"}, [&](std::uint8_t c) { t.tableClass[c] = 2; });
    each({"caption"}, [&](std::uint8_t c) { t.tableClass[c] = 3; });
    each({"colgroup"}, [&](std::uint8_t c) { t.tableClass[c] = 4; });
    each({"table"}, [&](std::uint8_t c) { t.tableClass[c] = 5; });
    each({"tbody", "tfoot", "thead"}, [&](std::uint8_t c) { t.tableClass[c] = 6; });
    each({"tr"}, [&](std::uint8_t c) { t.tableClass[c] = 7; });

    t.start.fill(TreeTables::kStartOther);
    auto start = [&](std::uint8_t cls, std::initializer_list<std::string_view> names) {
        each(names, [&](std::uint8_t c) { t.start[c] = cls; });
    };
    start(0, {"body", "html"});
    start(1, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"});
    start(2, {"frameset"});
    start(3, {"head", "frame"});
    start(4, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
              "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
              "search", "section", "summary", "ul"});
    start(5, {"h1", "h2", "h3", "h4", "h5", "h6"});
    start(6, {"pre", "listing"});
    start(7, {"form"});
    start(8, {"li"});
    start(9, {"dd", "dt"});
    start(10, {"plaintext"});
    start(11, {"button"});
    start(12, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    start(13, {"table"});
    start(14, {"image"});
    start(15, {"area", "br", "embed", "img", "input", "keygen", "param", "source", "track", "wbr"});
    start(16, {"hr"});
    start(17, {"textarea"});
    start(18, {"xmp"});
    start(19, {"iframe", "noembed"});
    start(20, {"optgroup", "option"});
    start(21, {"rb", "rp", "rt", "rtc"});
    start(22, {"math", "svg"});
    start(23, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"});
    t.start[0] = TreeTables::kStartOther;

    t.end.fill(TreeTables::kEndOther);
    auto end = [&](std::uint8_t cls, std::initializer_list<std::string_view> names) {
        each(names, [&](std::uint8_t c) { t.end[c] = cls; });
    };
    end(0, {"template"});
    end(1, {"body", "html"});
    end(2, {"address", "applet", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir",
            "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main",
            "marquee", "menu", "nav", "object", "ol", "pre", "search", "section", "select", "summary", "ul"});
    end(3, {"form"});
    end(4, {"p"});
    end(5, {"li"});
    end(6, {"dd", "dt"});
    end(7, {"h1", "h2", "h3", "h4", "h5", "h6"});
    end(8, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    end(9, {"br"});
    end(10, {"caption", "colgroup", "table", "tbody", "td", "tfoot", "th", "thead", "tr"});
    t.end[0] = TreeTables::kEndOther;
    return t;
}

const Tables& Get() {
    static const Tables t = MakeTables();
    return t;
}

}  // namespace

std::uint8_t TagNames::Lookup(std::string_view name) noexcept { return CodeOf(Get(), name); }

std::string_view TagNames::Name(std::uint8_t code) noexcept {
    return (code >= 1 && code <= kCount) ? Get().names[code] : std::string_view();
}

std::uint32_t TagClass::ForHtml(std::uint8_t code) noexcept {
    return code <= TagNames::kCount ? Get().cls[code] : kHtml;
}

namespace TreeTables {
bool IsImpliedEnd(std::uint8_t c) noexcept { return Get().flags[c] & 1; }
bool IsImpliedEndThorough(std::uint8_t c) noexcept { return Get().flags[c] & 2; }
bool IsFormatting(std::uint8_t c) noexcept { return Get().flags[c] & 4; }
bool IsForeignBreakout(std::uint8_t c) noexcept { return Get().flags[c] & 8; }
bool IsHeadContent(std::uint8_t c) noexcept { return Get().flags[c] & 16; }
std::uint8_t TableContextClass(std::uint8_t c) noexcept { return Get().tableClass[c]; }
std::uint8_t StartClass(std::uint8_t c) noexcept { return Get().start[c]; }
std::uint8_t EndClass(std::uint8_t c) noexcept { return Get().end[c]; }
}  // namespace TreeTables

}  // namespace Oskeldar::Brevanta::Html
