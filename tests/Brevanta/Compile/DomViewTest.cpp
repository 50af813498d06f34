#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeScratch.h"
#include "CompileTestSupport.h"
#include "Compile/PresentationalHints.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/SelectorIndex.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;

std::uint32_t DomViewById(const DomView& v, std::string_view id) { return Testing::ElementById(v, id); }

std::optional<std::string> Attr(DomView& v, std::uint32_t e, std::uint16_t id, std::string_view name) {
    const auto a = v.Attribute(e, id, name);
    return a ? std::optional<std::string>(std::string(*a)) : std::nullopt;
}
std::uint16_t DomViewId(std::string_view name) { return *DomView::AttributeId(name); }

TEST(DomView, ArraysFollowTreeOrder) {
    CompiledPage page = Parse("<html><head><title>t</title></head><body><div id=a><p id=b>x</p>text<p id=c>"
                              "</p></div><my-el id=d></my-el></body></html>");
    ASSERT_TRUE(page.view);
    DomView& v = *page.view;
    const Html::DomStorage& d = *page.document;
    ASSERT_GT(v.ElementCount(), 0u);
    for (std::uint32_t e = 0; e + 1 < v.ElementCount(); ++e)
        EXPECT_LT(d.views.treeOrder.data[v.elements[e]], d.views.treeOrder.data[v.elements[e + 1]]);
    for (std::uint32_t n = 0; n < d.nodeCount; ++n) {
        const bool text = d.views.kind.data[n] == 0;
        EXPECT_EQ(v.elementOf[n] == kNoElement, text);
        if (!text) {
            EXPECT_EQ(v.elements[v.elementOf[n]], n);
        }
    }
    const std::uint32_t a = DomViewById(v, "a"), b = DomViewById(v, "b"), c = DomViewById(v, "c"), m = DomViewById(v, "d");
    EXPECT_EQ(v.parent[b], a);
    EXPECT_EQ(v.nextSibling[b], c);
    EXPECT_EQ(v.previousSibling[c], b);
    EXPECT_EQ(v.nextSibling[c], kNoElement);
    EXPECT_EQ(v.parent[v.parent[v.parent[a]]], kNoElement);  // body, html, root
    EXPECT_TRUE(v.HasChildren(b));
    EXPECT_FALSE(v.HasChildren(c));
    EXPECT_EQ(v.nameKey[b], v.elementId[b]);
    EXPECT_EQ(v.elementId[m], 0);
    EXPECT_EQ(v.nameKey[m], v.NameKey("my-el").value());
    EXPECT_EQ(v.UnknownElementName(m), "my-el");
    EXPECT_EQ(v.UnknownElementName(b), "");
    EXPECT_FALSE(v.NameKey("never-seen"));
    EXPECT_EQ(DomView::ElementNameId(1, "DIV"), Html::ElementNames::kDiv);
    EXPECT_EQ(DomView::ElementNameId(2, "foreignObject"), Html::ElementNames::Lookup(2, "foreignObject").value());
    EXPECT_FALSE(DomView::ElementNameId(2, "FOREIGNOBJECT"));
    EXPECT_FALSE(DomView::ElementNameId(1, "model"));  // ids of 112 and above go by name
    EXPECT_FALSE(DomView::ElementNameId(4, "div"));
    EXPECT_FALSE(DomView::ElementNameId(1, "no-such"));
    EXPECT_EQ(DomView::AttributeId("HREF"), Html::AttributeNames::kHref);
    EXPECT_FALSE(DomView::AttributeId("data-x"));
}

TEST(DomView, AttributesReadBackAsText) {
    CompiledPage page = Parse(
        "<div id=a data-x=1 DATA-Y=two class='a  b a' tabindex=-007 dir=RTL hidden></div>"
        "<p id=s style='color: red'>x</p><meter id=m value=1.50 min=0 max=-2.25></meter>");
    DomView& v = *page.view;
    const std::uint32_t a = DomViewById(v, "a"), s = DomViewById(v, "s"), m = DomViewById(v, "m");
    EXPECT_EQ(Attr(v, a, 0, "DATA-Y"), "two");
    EXPECT_EQ(Attr(v, a, 0, "data-x"), "1");
    EXPECT_EQ(Attr(v, a, DomViewId("class"), "class"), "a b");
    EXPECT_EQ(Attr(v, a, DomViewId("tabindex"), "tabindex"), "-7");
    EXPECT_EQ(Attr(v, a, DomViewId("dir"), "dir"), "rtl");
    EXPECT_EQ(Attr(v, a, DomViewId("hidden"), "hidden"), "");
    EXPECT_EQ(Attr(v, a, DomViewId("id"), "id"), "a");
    EXPECT_EQ(Attr(v, a, DomViewId("title"), "title"), std::nullopt);
    EXPECT_EQ(Attr(v, a, 0, "missing"), std::nullopt);
    EXPECT_EQ(Attr(v, m, DomViewId("value"), "value"), "1.5");
    EXPECT_EQ(Attr(v, m, DomViewId("min"), "min"), "0");
    EXPECT_EQ(Attr(v, m, DomViewId("max"), "max"), "-2.25");
    // The inline style comes from the style source; the element has no style row.
    EXPECT_FALSE(page.document->FindAttribute(v.elements[s], Html::AttributeNames::kStyle, {}).found);
    EXPECT_EQ(Attr(v, s, Html::AttributeNames::kStyle, "style"), "color: red");
    EXPECT_EQ(Attr(v, a, Html::AttributeNames::kStyle, "style"), std::nullopt);
    EXPECT_EQ(Attr(v, 99999, 0, "x"), std::nullopt);
    // A joined token list stays valid until another list is joined.
    const auto first = v.Attribute(a, DomViewId("class"), "class");
    EXPECT_EQ(v.Attribute(a, 0, "data-x"), "1");
    EXPECT_EQ(*first, "a b");
}

TEST(DomView, AutomaticDirection) {
    struct Case {
        std::string html;
        bool rtl;
    };
    const Case cases[] = {
        {"<p id=t><span dir=ltr>English</span> \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p>", true},
        {"<p id=t>123, (!) abc \xD7\xA9</p>", false},
        {"<p id=t>42 \xE4\xB8\xAD \xD7\xA9</p>", false},
        {"<p id=t>  \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A abc</p>", true},
        {"<p id=t><bdi>\xD7\xA9</bdi>abc</p>", false},
        {"<p id=t><textarea>\xD7\xA9</textarea>abc</p>", false},
        {"<p id=t><span dir=AUTO>\xD7\xA9</span>abc</p>", false},
        {"<p id=t><span dir=foo>\xD7\xA9</span>abc</p>", true},
        {"<p id=t><b><i>\xD7\xA9</i></b>abc</p>", true},
        {"<div id=t><style>a{}</style><script>x</script>\xD7\xA9</div>", true},
        {"<p id=t>1 2 3</p>", false},
        {"<input id=t value='\xD7\xA9 abc'>", true},
        {"<input id=t value='abc \xD7\xA9'>", false},
        {"<input id=t>\xD7\xA9", false},
    };
    for (const Case& c : cases) {
        CompiledPage page = Parse(c.html);
        EXPECT_EQ(page.view->IsRightToLeft(DomViewById(*page.view, "t")), c.rtl) << c.html;
    }
}

TEST(DomView, FirstStrongDirectionTable) {
    const std::pair<std::string, int> cases[] = {
        {"", 0},           {"123 ,.!", 0},        {"a", 1},          {"\xD7\xA9", 2},
        {"\xC3\x97 a", 1},  // U+00D7 neutral
        {"\xE2\x80\x8F", 2}, {"\xE2\x80\x8E\xD7\xA9", 1},  // marks
        {"\xF0\x90\xA0\x80", 2},                              // U+10800
        {"\xF0\x9F\x98\x80 \xD7\xA9", 2},                       // an emoji is neutral
        {"\xE4\xB8\xAD", 1},                                   // CJK: no range, so ltr
        {"\xD7", 2},                                           // lead byte at the end
    };
    for (const auto& [text, d] : cases) EXPECT_EQ(FirstStrongDirection(text), d) << text;
}

std::vector<Css::PresentationalHint> Hints(DomView& v, std::uint32_t e) {
    const auto span = v.PresentationalHints(e);
    return {span.begin(), span.end()};
}

TEST(DomView, PresentationalHints) {
    ASSERT_EQ(Css::CssProperties::Find("width"), 418);
    ASSERT_EQ(Css::CssProperties::Find("height"), 202);
    ASSERT_EQ(Css::CssProperties::Find("clear"), 109);
    ASSERT_EQ(Css::CssKeywords::Find("both"), 42);
    CompiledPage page = Parse(
        "<img id=i width=300 height=50%><img id=j width=abc height=' 20.5 '>"
        "<picture><source id=s srcset=a.png width=640><img id=k width=10 height=20></picture>"
        "<br id=b1 clear=ALL><br id=b2 clear=left><br id=b3 clear=''><br id=b4>"
        "<video id=v width=5></video><div id=d width=5></div><svg><rect id=r width=5 /></svg>");
    DomView& v = *page.view;

    auto hints = Hints(v, DomViewById(v, "i"));
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].property, 418);
    EXPECT_EQ(hints[0].value.kind, Css::CssValueKind::Length);
    EXPECT_EQ(static_cast<std::int32_t>(hints[0].value.a), 300 * 64);
    EXPECT_EQ(hints[0].word, 0u);
    EXPECT_TRUE(hints[0].text.empty());
    EXPECT_EQ(hints[1].property, 202);
    EXPECT_EQ(hints[1].value.kind, Css::CssValueKind::Percentage);
    EXPECT_EQ(static_cast<std::int32_t>(hints[1].value.a), 500000);
    EXPECT_EQ(hints[1].word, 12u);  // "width:300px;"

    hints = Hints(v, DomViewById(v, "j"));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].property, 202);
    EXPECT_EQ(static_cast<std::int32_t>(hints[0].value.a), 1312);  // 20.5 x 64
    EXPECT_EQ(hints[0].word, 0u);

    const std::uint32_t k = DomViewById(v, "k"), s = DomViewById(v, "s");
    ASSERT_EQ(Hints(v, k).size(), 2u);  // no source chosen yet: the img's own
    v.selectedSources.push_back({k, v.elements[s]});
    hints = Hints(v, k);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].property, 418);
    EXPECT_EQ(static_cast<std::int32_t>(hints[0].value.a), 640 * 64);
    const DimensionSourceNodes src = v.DimensionSources(v.elements[k], v.elements[s]);
    EXPECT_EQ(src.width, v.elements[s]);
    EXPECT_EQ(src.height, kNoElement);
    EXPECT_EQ(src.aspect, kNoElement);

    hints = Hints(v, DomViewById(v, "b1"));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].property, 109);
    EXPECT_EQ(hints[0].value.kind, Css::CssValueKind::Keyword);
    EXPECT_EQ(hints[0].value.a, 42u);
    EXPECT_TRUE(hints[0].text.empty());
    hints = Hints(v, DomViewById(v, "b2"));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].text, "left");
    EXPECT_TRUE(Hints(v, DomViewById(v, "b3")).empty());
    EXPECT_TRUE(Hints(v, DomViewById(v, "b4")).empty());
    EXPECT_EQ(Hints(v, DomViewById(v, "v")).size(), 1u);
    EXPECT_TRUE(Hints(v, DomViewById(v, "d")).empty());
    EXPECT_TRUE(Hints(v, DomViewById(v, "r")).empty());
}

// The hints as "property:value" in order; ready values as their px or % figure.
std::string DescribeHints(DomView& v, std::uint32_t e) {
    std::string out;
    for (const Css::PresentationalHint& h : v.PresentationalHints(e)) {
        if (!out.empty()) out += ';';
        out += std::string(Css::CssProperties::Name(h.property)) + ":";
        if (!h.text.empty()) {
            out += h.text;
        } else if (h.value.kind == Css::CssValueKind::Length) {
            out += std::to_string(static_cast<std::int32_t>(h.value.a) / 64) + "px";
        } else if (h.value.kind == Css::CssValueKind::Percentage) {
            out += std::to_string(static_cast<std::int32_t>(h.value.a) / 10000) + "%";
        } else {
            out += "?";
        }
    }
    return out;
}

TEST(DomView, LegacyAttributeHintsTable) {
    struct Case {
        const char* html;  // the element under test has id=t
        const char* want;
    };
    const Case cases[] = {
        {"<h3 id=t align=CENTER>x</h3>", "text-align:center"},
        {"<p id=t align=right>x</p>", "text-align:right"},
        {"<div id=t align=justify>x</div>", "text-align:justify"},
        {"<div id=t align=sideways>x</div>", ""},
        {"<table><caption id=t align=bottom>c</caption></table>", "caption-side:bottom"},
        {"<table id=t border=1 cellpadding=5 cellspacing=4 width='80%' height=0 bgcolor=silver><tr><td>x</table>",
         "border-width:1px;border-style:outset;border-spacing:4px;width:80%;height:0px;background-color:#c0c0c0"},
        {"<table id=t border width=0><tr><td>x</table>", "border-width:1px;border-style:outset"},
        {"<table id=t border=0 align=center><tr><td>x</table>", "margin-inline-start:auto;margin-inline-end:auto"},
        {"<table id=t align=left><tr><td>x</table>", "float:left"},
        {"<table id=t rules=all border=2><tr><td>x</table>",
         "border-width:2px;border-collapse:collapse;border-style:hidden;border-color:black"},
        {"<table id=t frame=above border=2><tr><td>x</table>",
         "border-width:2px;border-style:outset hidden hidden hidden;border-color:black"},
        {"<table border=1 cellpadding=5><tr><td id=t>x</table>",
         "border-width:1px;border-style:inset;padding-top:5px;padding-right:5px;padding-bottom:5px;padding-left:5px"},
        {"<table border=0 cellpadding=0><tr><th id=t>x</table>",
         "padding-top:0px;padding-right:0px;padding-bottom:0px;padding-left:0px"},
        {"<table rules=rows><tr><td id=t>x</table>", "border-width:1px;border-style:solid none;border-color:black"},
        {"<table rules=cols><tr><td id=t>x</table>", "border-width:1px;border-style:none solid;border-color:black"},
        {"<table border=1><tr><td><table><tr><td id=t>x</table></table>", ""},  // the nearest table only
        {"<table><tr><td id=t align=middle valign=TOP width=30% height=40 nowrap bgcolor='#0f0'>x</table>",
         "text-align:center;vertical-align:top;width:30%;height:40px;white-space:nowrap;background-color:#00ff00"},
        {"<table><tr><td id=t width=0 height=0>x</table>", ""},
        {"<table><tr id=t valign=bottom bgcolor=fff align=left><td>x</table>",
         "text-align:left;vertical-align:bottom;background-color:#0f0f0f"},
        {"<body id=t bgcolor=black text=white link=red>x</body>", "background-color:#000000;color:#ffffff"},
        {"<body link='#a00000'><p><a id=t href=x>l</a></p></body>", "color:#a00000"},
        {"<body link='#a00000'><p><a id=t>no href</a></p></body>", ""},
        {"<font id=t color=red size=+2 face='Courier New, monospace'>x</font>",
         "color:#ff0000;font-family:Courier New, monospace;font-size:x-large"},
        {"<font id=t size=1>x</font>", "font-size:x-small"},
        {"<img id=t src=a.png border=2 hspace=10 vspace=3% align=right>",
         "border-width:2px;border-style:solid;margin-left:10px;margin-right:10px;margin-top:3%;margin-bottom:3%;"
         "float:right"},
        {"<img id=t src=a.png border=0 align=absmiddle>", "vertical-align:middle"},
        {"<img id=t src=a.png align=texttop>", "vertical-align:text-top"},
        {"<hr id=t align=left width=50% size=4>", "margin-left:0;margin-right:auto;height:2px;width:50%"},
        {"<hr id=t noshade size=4>", "border-style:solid;border-top-width:2px;border-right-width:2px;"
                                     "border-bottom-width:2px;border-left-width:2px"},
        {"<hr id=t color=red size=1>", "border-style:solid;color:#ff0000;background-color:#ff0000;border-top-width:0px;"
                                       "border-right-width:0px;border-bottom-width:0px;border-left-width:0px"},
        {"<hr id=t size=1>", "border-bottom-width:0"},
        {"<ol id=t type=A><li>x</ol>", "list-style-type:upper-alpha"},
        {"<ol id=t type=i><li>x</ol>", "list-style-type:lower-roman"},
        {"<ol id=t type=square><li>x</ol>", ""},
        {"<ul id=t type=SQUARE><li>x</ul>", "list-style-type:square"},
        {"<ul id=t type=a><li>x</ul>", ""},
        {"<ul><li id=t type=I>x</ul>", "list-style-type:upper-roman"},
        {"<br id=t clear=left>", "clear:left"},
    };
    for (const Case& c : cases) {
        CompiledPage page = Parse(c.html);
        DomView& v = *page.view;
        EXPECT_EQ(DescribeHints(v, DomViewById(v, "t")), c.want) << c.html;
    }
}

TEST(DomView, LegacyColoursAndFontSizes) {
    const std::pair<const char*, const char*> colours[] = {
        {"red", "#ff0000"},       {"Green", "#008000"},   {" #f0c ", "#ff00cc"},       {"#123456", "#123456"},
        {"fff", "#0f0f0f"},       {"crap", "#c0a000"},    {"chucknorris", "#c00000"},  {"sick", "#00c000"},
        {"#1234567890ab", "#125690"}, {"\xE2\x82\xAC" "12", "#000102"},         {"\xF0\x9F\x98\x80", "#000000"},
        {"", nullptr},            {"  ", nullptr},        {"transparent", nullptr},    {"TRANSPARENT", nullptr},
    };
    for (const auto& [text, want] : colours) {
        const auto got = ParseLegacyColor(text);
        if (!want) {
            EXPECT_FALSE(got) << text;
        } else {
            EXPECT_EQ(got.value_or("none"), want) << text;
        }
    }
    const std::pair<const char*, const char*> sizes[] = {
        {"3", "medium"}, {"+1", "large"}, {"-2", "x-small"}, {"7", "xxx-large"}, {"9", "xxx-large"},
        {"0", "x-small"}, {" +2", "x-large"}, {"-5", "x-small"}, {"4px", "large"}, {"x", nullptr}, {"+", nullptr},
    };
    for (const auto& [text, want] : sizes) {
        const auto got = ParseLegacyFontSize(text);
        if (!want) {
            EXPECT_FALSE(got) << text;
        } else {
            EXPECT_EQ(std::string(got.value_or("none")), want) << text;
        }
    }
}

TEST(DomView, DimensionSourcesTable) {
    CompiledPage page = Parse(
        "<img id=img width=1 height=2><source id=both width=3 height=4><source id=pct width=3 height=4%>"
        "<source id=bad width=x height=4><source id=none srcset=a>");
    DomView& v = *page.view;
    const std::uint32_t img = v.elements[DomViewById(v, "img")];
    auto node = [&](const char* id) { return v.elements[DomViewById(v, id)]; };
    struct Case {
        std::uint32_t source;
        DimensionSourceNodes want;
    };
    const Case cases[] = {
        {kNoElement, {img, img, img}},
        {img, {img, img, img}},
        {node("none"), {img, img, img}},
        {node("both"), {node("both"), node("both"), node("both")}},
        {node("pct"), {node("pct"), node("pct"), img}},
        {node("bad"), {img, node("bad"), img}},
    };
    for (const Case& c : cases) {
        const DimensionSourceNodes got = v.DimensionSources(img, c.source);
        EXPECT_EQ(got.width, c.want.width) << c.source;
        EXPECT_EQ(got.height, c.want.height) << c.source;
        EXPECT_EQ(got.aspect, c.want.aspect) << c.source;
    }
}

TEST(DomView, AttributePresenceMatchesDirectScan) {
    std::mt19937 rng(7);
    static const char* const names[] = {"href", "title", "data-a", "data-b", "lang", "x-y", "role", "alt"};
    std::string html = "<body>";
    for (int i = 0; i < 400; ++i) {
        html += "<span";
        for (int k = 0; k < 8; ++k)
            if (rng() % 3 == 0) html += std::string(" ") + names[k] + "=v";
        if (rng() % 4 == 0) html += " style='color:red'";
        html += ">t</span>";
        if (rng() % 5 == 0) html += "<div>";
    }
    CompiledPage page = Parse(html);
    DomView& v = *page.view;
    std::vector<AttributeKey> keys;
    for (int i = 0; i < 32; ++i) {
        const char* n = names[i % 8];
        const auto id = DomView::AttributeId(n);
        if (i % 8 == 7) keys.push_back({Html::AttributeNames::kStyle, "style"});
        else if (i % 3 == 0 || !id) keys.push_back({0, n});
        else keys.push_back({*id, n});
    }
    keys[31] = {0, "never-interned"};
    std::vector<std::uint32_t> words(v.ElementCount(), 0xDEADBEEF);
    v.AttributePresence(keys, words);
    std::uint32_t nonZero = 0;
    for (std::uint32_t e = 0; e < v.ElementCount(); ++e) {
        std::uint32_t want = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // A key with id 0 finds only attributes stored by name.
            const bool has = v.Attribute(e, keys[i].id, keys[i].name).has_value();
            if (has) want |= 1u << i;
        }
        EXPECT_EQ(words[e], want) << "element " << e;
        nonZero += words[e] != 0;
    }
    EXPECT_GT(nonZero, 100u);
}

TEST(DomView, FindLinkHref) {
    CompiledPage page = Parse("<a href='/x'><b>in <a>nested</a></b></a><p><a name=n><i>plain</i></a></p>"
                              "<map><area href='/area'></map>");
    const Html::DomStorage& d = *page.document;
    std::uint32_t inB = Html::kNone, plain = Html::kNone, area = Html::kNone;
    for (std::uint32_t n = 0; n < d.nodeCount; ++n) {
        if (d.NodeText(n) == "in ") inB = n;
        if (d.NodeText(n) == "plain") plain = n;
        if (d.views.kind.data[n] == 1 && d.views.elementId.data[n] == Html::ElementNames::Lookup(1, "area").value())
            area = n;
    }
    ASSERT_NE(inB, Html::kNone);
    EXPECT_EQ(FindLinkHref(page, inB), "/x");
    EXPECT_EQ(FindAncestorAttribute(page, inB), std::optional<std::string>("/x"));
    EXPECT_EQ(FindLinkHref(page, plain), std::nullopt);
    EXPECT_EQ(FindLinkHref(page, area), "/area");
    EXPECT_EQ(FindLinkHref(page, 123456), std::nullopt);
}

// Along a random walk over a deep tree, the filter and the stack always equal those
// rebuilt from scratch from the element's ancestors.
TEST(DomView, AncestorFilterFollowsRandomWalk) {
    std::mt19937 rng(11);
    std::string html = "<body>";
    int depth = 0;
    for (int i = 0; i < 1500; ++i) {
        if (depth < 300 && (rng() % 4 != 0 || depth < 5)) {
            html += "<div id=n" + std::to_string(i) + " class='c" + std::to_string(rng() % 7) + " k'>";
            ++depth;
        } else if (depth > 0) {
            html += "</div>";
            --depth;
        }
        if (i == 700) while (depth < 300) html += "<section class=deep>", ++depth;
    }
    CompiledPage page = Parse(html);
    DomView& v = *page.view;
    const std::uint32_t n = v.ElementCount();
    std::uint32_t maxDepth = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
        std::uint32_t d = 0;
        for (std::uint32_t x = e; x != kNoElement; x = v.parent[x]) ++d;
        maxDepth = std::max(maxDepth, d);
    }
    EXPECT_GE(maxDepth, 300u);

    Css::CascadeMemory memory;
    memory.Create(Css::CascadeLimits::ForDocument(n), Quorvane::VirtualMemoryBackend());
    memory.ResetForDocument(n);
    Css::CascadeOutput& out = memory.Output();
    ASSERT_NE(out.scratch, nullptr);
    ASSERT_GE(out.path.count, n);
    auto expected = std::make_unique<Css::AncestorFilter>();
    std::uint32_t stackDepth = 0;
    std::uint32_t current = 0;
    for (int step = 0; step < 3000; ++step) {
        // Mostly small moves (child, parent, sibling), now and then a jump.
        const std::uint32_t r = rng() % 10;
        if (r < 3 && current + 1 < n) ++current;
        else if (r < 5 && v.parent[current] != kNoElement) current = v.parent[current];
        else if (r < 7 && v.nextSibling[current] != kNoElement) current = v.nextSibling[current];
        else if (r == 7) current = rng() % n;
        const std::uint32_t p = rng() % 50 == 0 ? kNoElement : current;
        v.SyncAncestorFilter(out, stackDepth, p);

        std::vector<std::uint32_t> chain;
        for (std::uint32_t x = p; x != kNoElement; x = v.parent[x]) chain.insert(chain.begin(), x);
        std::memset(expected.get(), 0, sizeof(Css::AncestorFilter));
        for (std::uint32_t x : chain) {
            if (v.idAtom[x]) Css::AncestorFilter::Add(*expected, Css::HashSelectorKey((1ull << 32) | v.idAtom[x]));
            for (std::uint32_t c : v.classes[x]) Css::AncestorFilter::Add(*expected, Css::HashSelectorKey((2ull << 32) | c));
            Css::AncestorFilter::Add(*expected, Css::HashSelectorKey((3ull << 32) | (std::uint64_t(v.kind[x]) << 8) |
                                                                    v.elementId[x]));
        }
        ASSERT_EQ(stackDepth, chain.size()) << "step " << step;
        for (std::uint32_t i = 0; i < stackDepth; ++i) ASSERT_EQ(out.path.items[i], chain[i]) << "step " << step;
        ASSERT_EQ(std::memcmp(out.scratch->ancestorFilter.counters, expected->counters, sizeof expected->counters), 0)
            << "step " << step;
    }
}

// The cascade's walk over a deeply nested page follows each parent link a bounded number
// of times: its work grows with the element count, not with count times depth.
TEST(DomViewAncestorFilter, DeepNestingStaysLinear) {
    auto stepsFor = [](int levels) {
        std::string html;
        for (int i = 0; i < levels; ++i) html += i % 3 ? "<div class=k>" : "<section id=s>";
        CompiledPage page = Parse(html);
        DomView& v = *page.view;
        const std::uint32_t n = v.ElementCount();
        EXPECT_GE(n, std::uint32_t(levels));
        Css::CascadeMemory memory;
        memory.Create(Css::CascadeLimits::ForDocument(n), Quorvane::VirtualMemoryBackend());
        memory.ResetForDocument(n);
        Css::CascadeOutput& out = memory.Output();
        std::uint32_t depth = 0;
        v.ancestorSteps = 0;
        for (std::uint32_t e = 0; e < n; ++e) v.SyncAncestorFilter(out, depth, v.parent[e]);
        EXPECT_EQ(depth, v.elementDepth[n - 1]);
        EXPECT_GE(v.elementDepth[n - 1], std::uint32_t(levels) - 1) << "the page is nested that deep";
        return std::pair<std::uint64_t, std::uint32_t>{v.ancestorSteps, n};
    };
    const auto [small, smallCount] = stepsFor(2000);
    const auto [large, largeCount] = stepsFor(16000);
    ASSERT_GT(small, 0u);
    // Eight times the elements: at most about eight times the steps (a quadratic walk is 64).
    EXPECT_LE(double(large) / double(small), 1.25 * double(largeCount) / double(smallCount))
        << small << " steps for " << smallCount << ", " << large << " for " << largeCount;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
