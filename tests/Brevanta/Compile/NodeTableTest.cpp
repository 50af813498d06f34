#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "CompileTestSupport.h"
#include "CompiledDocument.h"
#include "Compile/Counters.h"
#include "Compile/NodeTable.h"
#include "Compile/StyleResolution.h"
#include "Css/SheetParser.h"
#include "Cascade/CascadeRun.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;

struct Compiled : Testing::CompiledDocument {
    using CompiledDocument::CompiledDocument;

    // One line per row: depth by the parent chain, then the element name, "#text" with its
    // text, or the pseudo name; "(hidden)" for rows that do not render.
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        const CompiledNodes& t = page.nodes;
        for (std::uint32_t r = 0; r < t.Size(); ++r) {
            std::string s;
            for (std::uint32_t p = t.parent[r]; p != Html::kNone; p = t.parent[p]) s += "  ";
            static const char* const pseudo[] = {"", "::before", "::after", "::placeholder"};
            if (t.pseudo[r] && t.kind[r] == 1) s += pseudo[t.pseudo[r]];
            else if (t.kind[r] == 0) s += "\"" + std::string(page.Text(r)) + "\"";
            else {
                const std::uint32_t e = page.view->elementOf[t.node[r]];
                s += page.view->elementId[e] ? std::string(Html::ElementNames::Name(page.view->kind[e], page.view->elementId[e]).value())
                                             : std::string(page.view->UnknownElementName(e));
            }
            if (!t.rendered[r]) s += " (hidden)";
            out.push_back(s);
        }
        return out;
    }
    // The rows below <body>, with the body's indentation taken off.
    std::vector<std::string> BodyRows() const {
        const std::vector<std::string> all = Rows();
        std::vector<std::string> out;
        bool in = false;
        std::size_t indent = 0;
        for (const std::string& s : all) {
            const std::size_t lead = s.find_first_not_of(' ');
            if (s.substr(lead) == "body") {
                in = true;
                indent = lead + 2;
                continue;
            }
            if (in && lead >= indent) out.push_back(s.substr(indent));
            else if (in) in = false;
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST(NodeTable, NeverRenderedAndHiddenRows) {
    Compiled c("<html><head><title>t</title><base href=x><meta charset=utf-8><meta name=VIEWPORT content=w>"
               "<meta name=description content=d><link rel=stylesheet href=s.css><link rel=icon href=i.png>"
               "<style>p{}</style><script>x</script></head><body><div style='display:none'>gone<b>b</b></div>"
               "<br style='display: contents'><span style='display: contents'>s</span></body></html>",
               "");
    ASSERT_TRUE(c.status);
    const Lines rows = c.Rows();
    // head is display: none, so its rows hang under the nearest shown ancestor, html.
    const Lines want = {"html", "  head (hidden)", "  meta (hidden)", "  link (hidden)", "  body", "    div (hidden)",
                        "    \"gone\" (hidden)", "    b (hidden)", "    \"b\" (hidden)", "    br (hidden)", "    span",
                        "      \"s\""};
    EXPECT_EQ(rows, want);
    // The hidden div's rows carry no styles.
    for (std::uint32_t r = 0; r < c.page.nodes.Size(); ++r)
        if (!c.page.nodes.rendered[r]) {
            EXPECT_EQ(c.page.nodes.layoutRow[r], Html::kNone);
        }
}

TEST(NodeTable, WhitespaceRows) {
    Compiled c("<body><p><b>a</b> <i>b</i></p> <div>c</div> <div>d</div>"
               "<div style='display:flex'><span>e</span> <span>f</span></div>"
               "<div><span class=g> <b>g</b></span></div><div><span> <b>h</b></span></div></body>",
               ".g::before { content: 'G' }");
    ASSERT_TRUE(c.status);
    const Lines want = {"p", "  b", "    \"a\"", "  \" \"", "  i", "    \"b\"", "div", "  \"c\"", "div", "  \"d\"",
                        "div", "  span", "    \"e\"", "  span", "    \"f\"", "div", "  span", "    ::before",
                        "      \"G\"", "    \" \"", "    b", "      \"g\"", "div", "  span", "    b", "      \"h\""};
    EXPECT_EQ(c.BodyRows(), want);
}

TEST(NodeTable, GeneratedRows) {
    Compiled c("<body><p>x</p><input placeholder=type><div><em>y</em></div></body>",
               "p::before { content: 'a' } div::after { content: 'z' } input::placeholder { color: gray }");
    ASSERT_TRUE(c.status);
    const Lines want = {"p", "  ::before", "    \"a\"", "  \"x\"", "input", "  ::placeholder", "div", "  em",
                        "    \"y\"", "  ::after", "    \"z\""};
    EXPECT_EQ(c.BodyRows(), want);
    EXPECT_EQ(c.page.generatedText, "az");
    for (std::uint32_t r = 0; r < c.page.nodes.Size(); ++r)
        if (c.page.nodes.pseudo[r]) {
            EXPECT_EQ(c.page.StyleIndex(r), 0u);
        }
}

std::vector<std::string> GeneratedTexts(const Compiled& c) {
    std::vector<std::string> out;
    for (std::uint32_t r = 0; r < c.page.nodes.Size(); ++r)
        if (c.page.nodes.pseudo[r] && c.page.nodes.kind[r] == 0) out.push_back(std::string(c.page.Text(r)));
    return out;
}

TEST(NodeTable, CountersAndQuotes) {
    struct Case {
        std::string html, css;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"<ol start=5><li>a<li>b<li>c</ol>", "li::before { content: counter(list-item) }", {"5", "6", "7"}},
        {"<ol start=abc><li>a<li>b</ol>", "li::before { content: counter(list-item) }", {"1", "2"}},
        {"<ol><li value=10>a<li>b</ol>", "li::before { content: counter(list-item) }", {"10", "11"}},
        {"<ul><li>a<li>b</ul>", "li::before { content: counter(list-item, lower-roman) '.' }", {"i.", "ii."}},
        {"<div class=r></div><div class=r2></div><p>x</p>",
         ".r { counter-reset: c 3 } .r2 { counter-reset: c 7 } p::before { content: counter(c) }", {"7"}},
        {"<p>x</p>", "p::before { content: counter(never) }", {"0"}},
        {"<div class=n><div class=n><div class=n><p>x</p></div></div></div>",
         ".n { counter-reset: c; counter-increment: c } p::before { content: counters(c, '.') }", {"1.1.1"}},
        {"<div class=big><p>x</p></div>",
         ".big { counter-reset: c 2147483647 } p { counter-increment: c 5 } p::before { content: counter(c) }",
         {"2147483647"}},
        {"<p>x</p>", "p::before { content: close-quote 'a' open-quote open-quote 'b' close-quote close-quote }",
         {"a\u201C\u2018b\u2019\u201D"}},
        {"<p>x</p>", "p::before { content: open-quote } p { quotes: '<' '>' '{' '}' }", {"<"}},
        {"<p id=q title=T>x</p>", "p::before { content: attr(title) '!' }", {"T!"}},
        {"<img><input><p>x</p>", "img::before, input::before, p::before { content: 'g' }", {"g"}},
    };
    for (const Case& k : cases) {
        Compiled c("<body>" + k.html + "</body>", k.css);
        ASSERT_TRUE(c.status) << k.html;
        EXPECT_EQ(GeneratedTexts(c), k.texts) << k.html << "\n" << k.css;
    }
}

TEST(NodeTable, GeneratedTextPastItsLimitFails) {
    // The limit stands in for the 4 GiB a TextRef addresses.
    Compiled ok("<body><p>x</p><p>y</p></body>", "p::before { content: 'abcd' }", 8);
    EXPECT_TRUE(ok.status);
    Compiled over("<body><p>x</p><p>y</p><p>z</p></body>", "p::before { content: 'abcd' }", 8);
    ASSERT_FALSE(over.status);
    EXPECT_EQ(over.status.Code(), Core::Error::LengthOverBudget);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile

namespace Oskeldar::Brevanta::Compile {
namespace {

// A cascaded value as text: keyword names, identifiers, lengths in px.
std::string ValueText(const Compiled& c, std::string_view id, std::string_view property) {
    const std::uint32_t e = Testing::ElementById(*c.page.view, id);
    const auto v = Css::CascadedValue(c.memory.Output(), c.memory.Output().entries.items[e], *Css::CssProperties::Find(property));
    if (!v.present) return "absent";
    if (v.value.kind == Css::CssValueKind::Keyword) return std::string(Css::CssKeywords::Name(v.value.a));
    if (v.value.kind == Css::CssValueKind::Identifier) return std::string(c.context.TextAt(v.value.a, v.value.b));
    if (v.value.kind == Css::CssValueKind::Length && v.value.aux == 1) {
        const std::int32_t fixed = static_cast<std::int32_t>(v.value.a);
        return std::to_string(fixed / 64) + (fixed % 64 ? "." + std::to_string((fixed % 64) * 100 / 64) : "") + "px";
    }
    return "kind " + std::to_string(static_cast<int>(v.value.kind));
}

// Node rows and cascaded values worked out by hand from the HTML tree-building rules, the
// user-agent sheet and the rules of the node walk, before the cases were first run.
TEST(NodeTable, HandWorkedCases) {
    struct Value {
        const char* id;
        const char* property;
        const char* text;
    };
    struct Case {
        std::string body, css;
        Lines rows;
        std::vector<Value> values;
    };
    const std::vector<Case> cases = {
        {"<h1 id=h>Title</h1>", "", {"h1", "  \"Title\""}, {{"h", "display", "block"}}},
        {"<ul><li id=l>a</li><li>b</li></ul>", "", {"ul", "  li", "    \"a\"", "  li", "    \"b\""},
         {{"l", "display", "list-item"}}},
        {"<ol><li>a<li>b</ol>", "li::before { content: counter(list-item) \". \" }",
         {"ol", "  li", "    ::before", "      \"1. \"", "    \"a\"", "  li", "    ::before", "      \"2. \"", "    \"b\""},
         {}},
        {"<table><tr><td id=c>1</td></tr></table>", "", {"table", "  tbody", "    tr", "      td", "        \"1\""},
         {{"c", "display", "table-cell"}}},
        {"<div style='display:none'><p>x</p></div><p id=after>y</p>", "",
         {"div (hidden)", "p (hidden)", "\"x\" (hidden)", "p", "  \"y\""}, {{"after", "display", "block"}}},
        {"<input id=c type=checkbox checked><input id=u type=checkbox>", ":checked { width: 5px }", {"input", "input"},
         {{"c", "width", "5px"}, {"u", "width", "auto"}}},
        {"<select><option id=a>1</option><option id=b>2</option></select>", "option:checked { margin-left: 3px }",
         {"select", "  option", "    \"1\"", "  option", "    \"2\""}, {{"a", "margin-left", "3px"}, {"b", "margin-left", "0px"}}},
        {"<p>a <b>b</b> c</p>", "", {"p", "  \"a \"", "  b", "    \"b\"", "  \" c\""}, {}},
        {"<div>a</div> <div>b</div>", "", {"div", "  \"a\"", "div", "  \"b\""}, {}},
        {"<pre id=p>  x  </pre>", "", {"pre", "  \"  x  \""}, {{"p", "display", "block"}}},
        {"<pre> </pre>", "", {"pre", "  \" \""}, {}},
        {"<div style='display:flex'> <span>a</span> <span>b</span> </div>", "",
         {"div", "  span", "    \"a\"", "  span", "    \"b\""}, {}},
        {"<span>a</span> <span>b</span>", "", {"span", "  \"a\"", "\" \"", "span", "  \"b\""}, {}},
        {"<div> <span>x</span></div>", "", {"div", "  span", "    \"x\""}, {}},
        {"<p>x<br>y</p>", "", {"p", "  \"x\"", "  br", "  \"y\""}, {}},
        {"<p><q>hi</q></p>", "",
         {"p", "  q", "    ::before", "      \"\u201C\"", "    \"hi\"", "    ::after", "      \"\u201D\""}, {}},
        {"<div class=a></div>", ".a::after { content: \"x\" } .a::before { content: \"y\" }",
         {"div", "  ::before", "    \"y\"", "  ::after", "    \"x\""}, {}},
        {"<div class=a><span>t</span></div>", ".a::after { content: \"!\" }",
         {"div", "  span", "    \"t\"", "  ::after", "    \"!\""}, {}},
        {"<img id=i src=x.png width=10>", "img::after { content: \"no\" }", {"img"}, {{"i", "width", "10px"}}},
        {"<textarea placeholder=p></textarea>", "", {"textarea", "  ::placeholder"}, {}},
        {"<ul><li>a<ul><li id=n>b</ul></ul>", "", {"ul", "  li", "    \"a\"", "    ul", "      li", "        \"b\""},
         {{"n", "list-style-type", "circle"}}},
        {"<details><summary id=s>S</summary>body</details>", "", {"details", "  summary", "    \"S\"", "  \"body\""},
         {{"s", "display", "list-item"}}},
        {"<span style='display:contents'><b>x</b></span>", "", {"span", "  b", "    \"x\""}, {}},
        {"<p>a<wbr>b</p>", "", {"p", "  \"a\"", "  wbr", "  \"b\""}, {}},
        {"<div hidden>x</div><p>y</p>", "", {"div (hidden)", "\"x\" (hidden)", "p", "  \"y\""}, {}},
        {"<ol start=3><li>x</ol>", "li::before { content: counter(list-item, upper-roman) \")\" }",
         {"ol", "  li", "    ::before", "      \"III)\"", "    \"x\""}, {}},
        {"<button id=b>Go</button>", "", {"button", "  \"Go\""}, {{"b", "display", "inline-block"}}},
        {"<script>var x</script><p>y</p>", "", {"p", "  \"y\""}, {}},
        {"<dialog id=d>x</dialog>", "", {"dialog (hidden)", "\"x\" (hidden)"}, {{"d", "display", "none"}}},
    };
    for (const Case& k : cases) {
        Compiled c("<!DOCTYPE html><body>" + k.body + "</body>", k.css);
        ASSERT_TRUE(c.status) << k.body;
        EXPECT_EQ(c.BodyRows(), k.rows) << k.body << "\n" << k.css;
        for (const Value& v : k.values) EXPECT_EQ(ValueText(c, v.id, v.property), v.text) << k.body << " " << v.property;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
