#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "Html/DoctypeMode.h"
#include "TestSupport.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace Testing;

// Each case: an input and the html-dump listing it gives (without indices and offsets).
struct TreeCase { const char* name; const char* input; const char* dump; };
const TreeCase kTreeCases[] = {
    {"no doctype gives quirks",
     "<p>x",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "      \"x\"\n"
        "notes:\n"
        "  0 quirks\n"},
    {"an old public identifier gives quirks",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\"><p>x",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "      \"x\"\n"
        "notes:\n"
        "  0 quirks\n"},
    {"XHTML 1.0 Transitional gives limited-quirks",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
     "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><p>x",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "      \"x\"\n"
        "facts: mode=limited-quirks\n"},
    {"text inside a table",
     "<!DOCTYPE html><table>text<tr><td>a</td></tr></table>",
        "html\n"
        "  head\n"
        "  body\n"
        "    table\n"
        "      \"text\"\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"a\"\n"
        "notes:\n"
        "  7 table <table>\n"},
    {"template in head",
     "<!DOCTYPE html><head><template><p>a</p></template><meta charset=utf-8></head><body>",
        "html\n"
        "  head\n"
        "    template\n"
        "      p\n"
        "        \"a\"\n"
        "    meta charset=kw(\"utf-8\")\n"
        "  body\n"
        "facts: encoding=UTF-8\n"
        "notes:\n"
        "  6 template <template>\n"},
    {"text after html end tag",
     "<!DOCTYPE html><body></body></html>  tail",
        "html\n"
        "  head\n"
        "  body\n"
        "    \"  tail\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"foreign object and breakout",
     "<!DOCTYPE html><svg><foreignObject><div>x</div></foreignObject><rect/></p>y</svg>",
        "html\n"
        "  head\n"
        "  body\n"
        "    svg:svg\n"
        "      svg:foreignObject\n"
        "        div\n"
        "          \"x\"\n"
        "      svg:rect\n"
        "    p\n"
        "    \"y\"\n"
        "errors (3 of 3):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"self-closing div and br",
     "<!DOCTYPE html><div/>x<br/>",
        "html\n"
        "  head\n"
        "  body\n"
        "    div\n"
        "      \"x\"\n"
        "      br\n"
        "errors (1 of 1):\n"
        "  37 non-void-html-element-start-tag-with-trailing-solidus\n"},
    {"line feed after pre",
     "<!DOCTYPE html><pre>\n\nx</pre>",
        "html\n"
        "  head\n"
        "  body\n"
        "    pre\n"
        "      \"\\nx\"\n"},
    {"misnested formatting is reopened after the end tag",
     "<!DOCTYPE html><b>1<i>2</b>3",
        "html\n"
        "  head\n"
        "  body\n"
        "    b\n"
        "      \"1\"\n"
        "      i\n"
        "        \"2\"\n"
        "    i\n"
        "      \"3\"\n"
        "notes:\n"
        "  9 formatting-misnested\n"
        "  10 formatting-closed <i>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"an anchor start tag closes the open anchor",
     "<!DOCTYPE html><a>1<a>2",
        "html\n"
        "  head\n"
        "  body\n"
        "    a\n"
        "      \"1\"\n"
        "    a\n"
        "      \"2\"\n"
        "notes:\n"
        "  9 formatting-misnested\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"implied tbody, tr and colgroup",
     "<!DOCTYPE html><table><td>x</td><col></table>",
        "html\n"
        "  head\n"
        "  body\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"x\"\n"
        "      colgroup\n"
        "        col\n"
        "notes:\n"
        "  7 table <table>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"table inside a row",
     "<!DOCTYPE html><table><tr><table><td>y",
        "html\n"
        "  head\n"
        "  body\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"y\"\n"
        "notes:\n"
        "  7 table <table>\n"
        "  7 table <table>\n"
        "errors (2 of 2):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"quirks keeps the paragraph open",
     "<p><table><td>q",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "      table\n"
        "        tbody\n"
        "          tr\n"
        "            td\n"
        "              \"q\"\n"
        "notes:\n"
        "  0 quirks\n"
        "  7 table <table>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"no quirks closes the paragraph",
     "<!DOCTYPE html><p><table><td>q",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"q\"\n"
        "notes:\n"
        "  7 table <table>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"nested form is ignored",
     "<!DOCTYPE html><form id=a><form id=b><input></form>x",
        "html\n"
        "  head\n"
        "  body\n"
        "    form id=#a\n"
        "      input\n"
        "    \"x\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"li closes div and li",
     "<!DOCTYPE html><li><div><li>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    li\n"
        "      div\n"
        "    li\n"
        "      \"b\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"li inside ul nests",
     "<!DOCTYPE html><li><ul><li>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    li\n"
        "      ul\n"
        "        li\n"
        "          \"b\"\n"},
    {"any heading closes any heading",
     "<!DOCTYPE html><h1>a<b>b</h2>c",
        "html\n"
        "  head\n"
        "  body\n"
        "    h1\n"
        "      \"a\"\n"
        "      b\n"
        "        \"b\"\n"
        "    b\n"
        "      \"c\"\n"
        "notes:\n"
        "  10 formatting-closed <b>\n"},
    {"end tag br",
     "<!DOCTYPE html>a</br>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    \"a\"\n"
        "    br\n"
        "    \"b\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"end td while th is open",
     "<!DOCTYPE html><table><tr><th>h</td>x",
        "html\n"
        "  head\n"
        "  body\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "          th\n"
        "            \"hx\"\n"
        "notes:\n"
        "  7 table <table>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"td in tbody implies tr",
     "<!DOCTYPE html><table><tbody><tr><td>1</td></tr><td>2",
        "html\n"
        "  head\n"
        "  body\n"
        "    table\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"1\"\n"
        "        tr\n"
        "          td\n"
        "            \"2\"\n"
        "notes:\n"
        "  7 table <table>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"mathml integration points",
     "<!DOCTYPE html><math><mi><b>x</b></mi><annotation-xml encoding=\"TEXT/HTML\"><div>d</div></annotation-xml><mo>+</mo></math>",
        "html\n"
        "  head\n"
        "  body\n"
        "    math:math\n"
        "      math:mi\n"
        "        b\n"
        "          \"x\"\n"
        "      math:annotation-xml encoding=\"TEXT/HTML\"\n"
        "        div\n"
        "          \"d\"\n"
        "      math:mo\n"
        "        \"+\"\n"
        "notes:\n"
        "  4 foreign-attribute <math:annotation-xml>\n"},
    {"cdata inside svg",
     "<!DOCTYPE html><svg><![CDATA[a<b]]><title>t</title></svg>",
        "html\n"
        "  head\n"
        "  body\n"
        "    svg:svg\n"
        "      \"a<b\"\n"
        "      svg:title\n"
        "        \"t\"\n"},
    {"textarea line feed",
     "<!DOCTYPE html><textarea>\nx\n</textarea>",
        "html\n"
        "  head\n"
        "  body\n"
        "    textarea\n"
        "      \"x\\n\"\n"},
    {"noscript in head",
     "<!DOCTYPE html><head><noscript><link rel=stylesheet href=a.css></noscript><noscript><p>x",
        "html\n"
        "  head\n"
        "    noscript\n"
        "      link rel=[stylesheet] href=url(\"a.css\")\n"
        "    noscript\n"
        "  body\n"
        "    p\n"
        "      \"x\"\n"
        "style sources:\n"
        "  link <link> \"a.css\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"head content after head",
     "<!DOCTYPE html><head></head><meta name=VIEWPORT content=\"w=1\"><meta name=viewport content=\"w=2\"><title>T</title><body>",
        "html\n"
        "  head\n"
        "    meta name=\"VIEWPORT\" content=\"w=1\"\n"
        "    meta name=\"viewport\" content=\"w=2\"\n"
        "    title\n"
        "      \"T\"\n"
        "  body\n"
        "facts: title=\"T\" viewport=\"w=1\"\n"
        "errors (3 of 3):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"attribute rows and notes",
     "<!DOCTYPE html><div onclick=\"x()\" style=\"color:red\" data-x=1 tabindex=-1 id=\"\">a</div><div tabindex=\" -1\" class=\"a b a\"></div><div class=\"a b a\"></div><svg data-x=1 viewBox=v></svg>",
        "html\n"
        "  head\n"
        "  body\n"
        "    div data-x=\"1\" tabindex=int(-1) id=\"\"\n"
        "      \"a\"\n"
        "    div tabindex=\" -1\" class=[a b]\n"
        "    div class=[a b]\n"
        "    svg:svg data-x=\"1\" viewbox=\"v\"\n"
        "style sources:\n"
        "  attribute <div> \"color:red\"\n"
        "notes:\n"
        "  3 event-handler-dropped <div>\n"
        "  4 foreign-attribute <svg:svg>\n"
        "  4 foreign-attribute <svg:svg>\n"},
    {"style sheets and unknown elements",
     "<!DOCTYPE html><link rel=\"alternate stylesheet\" href=a.css media=print><link rel=stylesheet><my-widget></my-widget><widget></widget><center>c</center><p itemprop=x>",
        "html\n"
        "  head\n"
        "    link rel=[alternate stylesheet] href=url(\"a.css\") media=\"print\"\n"
        "    link rel=[stylesheet]\n"
        "  body\n"
        "    my-widget\n"
        "    widget\n"
        "    center\n"
        "      \"c\"\n"
        "    p itemprop=\"x\"\n"
        "style sources:\n"
        "  link <link> \"a.css\" media=\"print\"\n"
        "notes:\n"
        "  1 unknown-element <widget>\n"
        "  1 unknown-element <center>\n"
        "  2 unsupported-attribute <p>\n"},
    {"utf-16 declares utf-8",
     "<!DOCTYPE html><meta charset=UTF-16LE>",
        "html\n"
        "  head\n"
        "    meta charset=\"UTF-16LE\"\n"
        "  body\n"
        "facts: encoding=UTF-8\n"},
    {"x-user-defined declares windows-1252",
     "<!DOCTYPE html><meta charset=x-user-defined>",
        "html\n"
        "  head\n"
        "    meta charset=\"x-user-defined\"\n"
        "  body\n"
        "facts: encoding=windows-1252\n"
        "notes:\n"
        "  12 declared-encoding <meta>\n"},
    {"first declaration wins",
     "<!DOCTYPE html><meta charset=latin1><meta charset=utf-8>",
        "html\n"
        "  head\n"
        "    meta charset=\"latin1\"\n"
        "    meta charset=kw(\"utf-8\")\n"
        "  body\n"
        "facts: encoding=windows-1252\n"
        "notes:\n"
        "  12 declared-encoding <meta>\n"},
    {"unknown label leaves room for a later one",
     "<!DOCTYPE html><meta charset=bogus><meta http-equiv=Content-Type content=\"text/html; charset=Shift_JIS\">",
        "html\n"
        "  head\n"
        "    meta charset=\"bogus\"\n"
        "    meta http-equiv=kw(\"content-type\") content=\"text/html; charset=Shift_JIS\"\n"
        "  body\n"
        "facts: encoding=Shift_JIS\n"
        "notes:\n"
        "  12 declared-encoding <meta>\n"},
    {"unclosed quote declares nothing",
     "<!DOCTYPE html><meta http-equiv=content-type content=\"text/html; charset='x\">",
        "html\n"
        "  head\n"
        "    meta http-equiv=kw(\"content-type\") content=\"text/html; charset='x\"\n"
        "  body\n"},
    {"charset attribute beats http-equiv",
     "<!DOCTYPE html><meta charset=utf-8 http-equiv=content-type content=\"text/html; charset=latin1\">",
        "html\n"
        "  head\n"
        "    meta charset=kw(\"utf-8\") http-equiv=kw(\"content-type\") content=\"text/html; charset=latin1\"\n"
        "  body\n"
        "facts: encoding=UTF-8\n"},
    {"base, html and body attributes, frameset, numbers",
     "<!DOCTYPE html><base href=\" /a/ \"><base href=/b/><html lang=fr><body class=x><frameset><input value=3 max=2><meter value=0.5 max=1e2 low=.5 high=1.>",
        "html lang=\"fr\"\n"
        "  head\n"
        "    base href=url(\"/a/\")\n"
        "    base href=url(\"/b/\")\n"
        "  body class=[x]\n"
        "    input value=\"3\" max=\"2\"\n"
        "    meter value=num(0.5) max=num(100) low=num(0.5) high=\"1.\"\n"
        "facts: lang=\"fr\" base=\"/a/\"\n"
        "notes:\n"
        "  8 frameset-ignored\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"a later body tag adds the attributes the body lacks, after rows of other elements",
     "<!DOCTYPE html><body class=a id=x><p title=t>t</p><body class=b lang=en data-k=1 style=\"color:red\" onload=\"f()\"><i title=z>",
        "html\n"
        "  head\n"
        "  body class=[a] id=#x lang=\"en\" data-k=\"1\"\n"
        "    p title=\"t\"\n"
        "      \"t\"\n"
        "    i title=\"z\"\n"
        "style sources:\n"
        "  attribute <body> \"color:red\"\n"
        "notes:\n"
        "  3 event-handler-dropped <body>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"a later html tag adds the attributes the html element lacks",
     "<!DOCTYPE html><html lang=en><p class=q><html lang=fr dir=rtl>",
        "html lang=\"en\" dir=kw(\"rtl\")\n"
        "  head\n"
        "  body\n"
        "    p class=[q]\n"
        "facts: lang=\"en\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"a style attribute the body already has is kept, each later tag adds only what is new",
     "<body a><body style=x class=k><body style=y class=j b>",
        "html\n"
        "  head\n"
        "  body a=\"\" class=[k] b=\"\"\n"
        "style sources:\n"
        "  attribute <body> \"x\"\n"
        "notes:\n"
        "  0 quirks\n"
        "errors (2 of 2):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"body and html tags inside a template are ignored",
     "<!DOCTYPE html><body><template><body class=t><html lang=x></template>",
        "html\n"
        "  head\n"
        "  body\n"
        "    template\n"
        "notes:\n"
        "  6 template <template>\n"
        "errors (2 of 2):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"moving the body's rows past the room the rest of the input may need drops the attributes",
     "<body a b c d e f g h><p a b c d e f g h><body z>",
        "html\n"
        "  head\n"
        "  body a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"\n"
        "    p a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"\n"
        "notes:\n"
        "  0 quirks\n"
        "  11 body-attributes-dropped <body>\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"dd and dt close each other",
     "<!DOCTYPE html><dl><dt>a<dd>b<dt>c</dl>",
        "html\n"
        "  head\n"
        "  body\n"
        "    dl\n"
        "      dt\n"
        "        \"a\"\n"
        "      dd\n"
        "        \"b\"\n"
        "      dt\n"
        "        \"c\"\n"},
    {"ruby annotations",
     "<!DOCTYPE html><ruby>a<rb>b<rt>c<rp>d</ruby>",
        "html\n"
        "  head\n"
        "  body\n"
        "    ruby\n"
        "      \"a\"\n"
        "      rb\n"
        "        \"b\"\n"
        "      rt\n"
        "        \"c\"\n"
        "      rp\n"
        "        \"d\"\n"
        "notes:\n"
        "  1 unknown-element <rb>\n"},
    {"options close options",
     "<!DOCTYPE html><select><option>a<option>b<optgroup><option>c</select>",
        "html\n"
        "  head\n"
        "  body\n"
        "    select\n"
        "      option\n"
        "        \"a\"\n"
        "      option\n"
        "        \"b\"\n"
        "      optgroup\n"
        "        option\n"
        "          \"c\"\n"},
    {"table parts without a table and captions",
     "<!DOCTYPE html><body><template><td>x</template><table><caption>c<td>d</table>",
        "html\n"
        "  head\n"
        "  body\n"
        "    template\n"
        "      \"x\"\n"
        "    table\n"
        "      caption\n"
        "        \"c\"\n"
        "      tbody\n"
        "        tr\n"
        "          td\n"
        "            \"d\"\n"
        "notes:\n"
        "  6 template <template>\n"
        "  7 table <table>\n"
        "errors (2 of 2):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"stray p end tag and nested buttons",
     "<!DOCTYPE html><p>a</p></p><button>b<button>c",
        "html\n"
        "  head\n"
        "  body\n"
        "    p\n"
        "      \"a\"\n"
        "    p\n"
        "    button\n"
        "      \"b\"\n"
        "    button\n"
        "      \"c\"\n"
        "errors (2 of 2):\n"
        "  48 tree-construction\n"
        "  48 tree-construction\n"},
    {"raw text elements",
     "<!DOCTYPE html><script>if(a<b)x()</script><style>p{}</style><iframe><b>x</b></iframe><xmp><i></xmp>",
        "html\n"
        "  head\n"
        "    script\n"
        "      \"if(a<b)x()\"\n"
        "    style\n"
        "      \"p{}\"\n"
        "  body\n"
        "    iframe\n"
        "      \"<b>x</b>\"\n"
        "    xmp\n"
        "      \"<i>\"\n"
        "style sources:\n"
        "  element <style> \"p{}\"\n"
        "notes:\n"
        "  5 script <script>\n"
        "  1 unknown-element <xmp>\n"},
    // Lists and buttons bound only list-item and button scope: an end tag beyond them
    // closes them.
    {"a div end tag closes an unclosed list",
     "<!DOCTYPE html><div><ul><li>a<li>b</div><p>c",
        "html\n"
        "  head\n"
        "  body\n"
        "    div\n"
        "      ul\n"
        "        li\n"
        "          \"a\"\n"
        "        li\n"
        "          \"b\"\n"
        "    p\n"
        "      \"c\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"a div end tag closes a list item's paragraph and an ordered list",
     "<!DOCTYPE html><div><ol><li><p>a</div>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    div\n"
        "      ol\n"
        "        li\n"
        "          p\n"
        "            \"a\"\n"
        "    \"b\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
    {"a heading end tag closes a list inside it",
     "<!DOCTYPE html><h2><ul><li>a</h2>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    h2\n"
        "      ul\n"
        "        li\n"
        "          \"a\"\n"
        "    \"b\"\n"},
    {"a div end tag closes an open button",
     "<!DOCTYPE html><div><button>a</div>b",
        "html\n"
        "  head\n"
        "  body\n"
        "    div\n"
        "      button\n"
        "        \"a\"\n"
        "    \"b\"\n"
        "errors (1 of 1):\n"
        "  48 tree-construction\n"},
};

class TreeCases : public ::testing::TestWithParam<bool> {};

TEST_P(TreeCases, DumpMatches) {
    for (const TreeCase& c : kTreeCases) EXPECT_EQ(Tree(c.input, GetParam()), c.dump) << c.name << "\n" << c.input;
}

INSTANTIATE_TEST_SUITE_P(FastRuns, TreeCases, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// The document mode of the identifier lists of the HTML standard's initial insertion mode.
TEST(DoctypeMode, FollowsTheStandardsIdentifierLists) {
    using M = DocumentMode;
    struct Case {
        const char* doctype;
        M mode;
    } cases[] = {
        {"<!DOCTYPE html>", M::NoQuirks},
        {"<!doctype HTML>", M::NoQuirks},
        {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">",
         M::NoQuirks},
        {"<!DOCTYPE html SYSTEM \"http://www.w3.org/TR/html4/strict.dtd\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">", M::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\">", M::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//w3c//dtd xhtml 1.0 transitional//en\">", M::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">", M::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\" \"\">", M::LimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/REC-html40/loose.dtd\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML Strict 3.0//EN//x\">", M::NoQuirks},
        {"<!DOCTYPE html PUBLIC \"html\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-/W3C/DTD HTML 4.0 Transitional/EN\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//EN\">",
         M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//EN\">", M::Quirks},
        {"<!DOCTYPE html PUBLIC \"-//WebTechs//DTD Mozilla HTML//EN\">", M::Quirks},
        {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", M::Quirks},
        {"<!DOCTYPE html SYSTEM \"HTTP://WWW.IBM.COM/data/dtd/v11/ibmxhtml1-transitional.dtd\">", M::Quirks},
        {"<!DOCTYPE svg>", M::Quirks},
        {"<!DOCTYPE>", M::Quirks},
        {"<!DOCTYPE html PUBLIC>", M::Quirks},  // missing identifier: force-quirks
        {"", M::Quirks},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(std::string(c.doctype) + "<p>x");
        ASSERT_TRUE(p.dom) << c.doctype;
        bool quirksNote = false;
        for (std::uint32_t i = 0; i < p.dom->noteCount; ++i) quirksNote |= p.dom->views.notes.data[i].code == kNoteQuirks;
        const M got = quirksNote ? M::Quirks : p.dom->limitedQuirks ? M::LimitedQuirks : M::NoQuirks;
        EXPECT_EQ(DocumentModeName(got), std::string(DocumentModeName(c.mode))) << c.doctype;
    }
}

TEST(TreeBuilder, TypedValuesAndNodeColumns) {
    Parsed p = Parse("<!DOCTYPE html><div id=\"\" class='a b a'></div><div id=x class='a b a'></div>"
                     "<ol start=-2147483648 reversed><li value=2147483648></ol><img width=07 height=-1>");
    ASSERT_TRUE(p.dom);
    const DomStorage& d = *p.dom;
    std::vector<std::uint32_t> divs;
    for (std::uint32_t n = 0; n < d.nodeCount; ++n)
        if (d.views.kind.data[n] == 1 && d.views.elementId.data[n] == ElementNames::kDiv) divs.push_back(n);
    ASSERT_EQ(divs.size(), 2u);
    EXPECT_EQ(d.views.idAtom.data[divs[0]], 0u) << "an empty id is text and sets no id atom";
    EXPECT_EQ(d.views.attributeValue.data[d.FindAttribute(divs[0], 57, {}).index].kind, AttributeValueKind::Text);
    EXPECT_EQ(d.Atom(d.views.idAtom.data[divs[1]]), "x");
    // The second identical class list is a copy from the cache: new entries, same atoms.
    auto a = d.ClassAtoms(divs[0]);
    auto b = d.ClassAtoms(divs[1]);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_NE(d.views.classStart.data[divs[0]], d.views.classStart.data[divs[1]]);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(d.classEntryCount, 4u);
    EXPECT_EQ(d.atomCount, 3u);  // a, b, x
    std::string dump = DumpDocument(d, DumpOptions{false, false});
    EXPECT_NE(dump.find("ol start=int(-2147483648) reversed"), std::string::npos) << dump;
    EXPECT_NE(dump.find("li value=\"2147483648\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("img width=uint(7) height=\"-1\""), std::string::npos) << dump;
}

TEST(TreeBuilder, LongClassValuesBypassTheCache) {
    std::string cls;
    for (int i = 0; i < 50; ++i) cls += "c" + std::to_string(i % 7) + " ";
    ASSERT_GT(cls.size(), 128u);
    Parsed p = Parse("<div class='" + cls + "'></div><div class='" + cls + "'></div>");
    ASSERT_TRUE(p.dom);
    EXPECT_EQ(p.dom->classEntryCount, 14u);
    EXPECT_EQ(p.dom->atomCount, 7u);
}

TEST(TreeBuilder, NotesAndErrorsCarryPositions) {
    Parsed p = Parse("<b><i>x</b>");
    ASSERT_TRUE(p.dom);
    EXPECT_EQ(DumpDocument(*p.dom),
              "#0 ^- html @0\n"
              "#1 ^0   head @0\n"
              "#2 ^0   body @0\n"
              "#3 ^2     b @0\n"
              "#4 ^3       i @3\n"
              "#5 ^4         \"x\" @6\n"
              "notes:\n"
              "  0 quirks @0\n"
              "  9 formatting-misnested @7\n"
              "  10 formatting-closed #4 @3\n"
              "errors (1 of 1):\n"
              "  48 tree-construction @7\n");
}

// The streamed listing is the whole listing in bounded chunks, and every node line names
// its parent and its depth, past the indent cap too.
TEST(HtmlDump, StreamsInChunksAndKeepsTheShapeOfDeepTrees) {
    std::string page = "<!DOCTYPE html>";
    for (int i = 0; i < 300; ++i) page += "<div>";
    page += "<i>deep</i>";
    for (int i = 0; i < 300; ++i) page += "</div>";
    for (int i = 0; i < 6000; ++i) page += "<p class=c" + std::to_string(i) + ">paragraph " + std::to_string(i);
    Parsed p = Parse(page);
    ASSERT_TRUE(p.dom);
    const DomStorage& d = *p.dom;
    struct Chunks {
        std::string all;
        std::size_t largest = 0, count = 0;
    } chunks;
    StreamDocument(
        d, DumpOptions{},
        [](void* c, const char* bytes, std::size_t n) {
            auto* k = static_cast<Chunks*>(c);
            k->all.append(bytes, n);
            k->largest = std::max(k->largest, n);
            ++k->count;
        },
        &chunks);
    EXPECT_EQ(chunks.all, DumpDocument(d));
    EXPECT_GT(chunks.count, 2u);
    EXPECT_LT(chunks.largest, 80000u);
    // Rebuild parent and depth from the lines and compare them with the document.
    std::vector<std::uint32_t> depthOf(d.nodeCount, 0);
    std::size_t at = 0, lines = 0, capped = 0;
    while (at < chunks.all.size() && chunks.all[at] == '#') {
        const std::size_t end = chunks.all.find('\n', at);
        const std::string line = chunks.all.substr(at, end - at);
        at = end + 1;
        unsigned node = 0, parent = 0;
        char parentText[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "#%u ^%15s", &node, parentText), 2) << line;
        ASSERT_LT(node, d.nodeCount);
        const std::uint32_t want = d.views.parent.data[node];
        if (parentText[0] == '-') {
            EXPECT_EQ(want, kNone) << line;
        } else {
            parent = unsigned(std::stoul(parentText));
            EXPECT_EQ(parent, want) << line;
            depthOf[node] = depthOf[parent] + 1;
        }
        std::size_t indentFrom = line.find(' ', line.find('^')) + 1, spaces = 0;
        while (indentFrom + spaces < line.size() && line[indentFrom + spaces] == ' ') ++spaces;
        std::uint32_t shown = std::uint32_t(spaces / 2);
        if (line.compare(indentFrom + spaces, 7, "[depth ") == 0) {
            shown = std::uint32_t(std::stoul(line.substr(indentFrom + spaces + 7)));
            ++capped;
        }
        EXPECT_EQ(shown, depthOf[node]) << line;
        ++lines;
    }
    EXPECT_EQ(lines, d.nodeCount);
    EXPECT_GT(capped, 100u);
}

TEST(TreeBuilder, TreeOrderIsPreOrder) {
    Parsed p = Parse("<div><p>a<b>b</b></p><span>c</span></div><i>d");
    ASSERT_TRUE(p.dom);
    const DomStorage& d = *p.dom;
    // Walk by the links and compare with the numbering.
    std::uint32_t expected = 0, n = 0;
    while (n != kNone) {
        EXPECT_EQ(d.views.treeOrder.data[n], expected++);
        if (d.views.firstChild.data[n] != kNone) {
            n = d.views.firstChild.data[n];
            continue;
        }
        while (n != kNone && d.views.nextSibling.data[n] == kNone) n = d.views.parent.data[n];
        if (n != kNone) n = d.views.nextSibling.data[n];
    }
    EXPECT_EQ(expected, d.nodeCount);
}

// One element with more attributes or class tokens than a node can hold: the excess is
// dropped with one parse error and the rest of the page still parses.
TEST(TreeBuilder, AttributesAndTokensPastANodesCountAreDropped) {
    struct Case {
        const char* name;
        bool classes;
    } cases[] = {{"attributes", false}, {"class tokens", true}};
    for (const Case& c : cases) {
        std::string tag = c.classes ? "<div class='" : "<div";
        std::vector<std::size_t> at;
        for (int i = 0; i < 65536; ++i) {
            at.push_back(tag.size() + 1);
            tag += (c.classes ? "" : " ") + std::string("a") + std::to_string(i) + (c.classes ? " " : "");
        }
        if (c.classes) tag += "'";
        const std::string page = tag + "></div><p id=after>tail</p>";
        Parsed p = Parse(page);
        ASSERT_TRUE(p.dom) << c.name << ": " << Core::ErrorName(p.dom.error());
        const DomStorage& d = *p.dom;
        std::uint32_t div = kNone, after = kNone;
        for (std::uint32_t n = 0; n < d.nodeCount; ++n) {
            if (d.views.kind.data[n] != 1) continue;
            if (d.views.elementId.data[n] == ElementNames::kDiv) div = n;
            if (d.views.idAtom.data[n] && d.Atom(d.views.idAtom.data[n]) == "after") after = n;
        }
        ASSERT_NE(div, kNone) << c.name;
        EXPECT_NE(after, kNone) << c.name << ": the page goes on after the element";
        if (c.classes) {
            EXPECT_EQ(d.ClassAtoms(div).size(), 65535u) << c.name;
        } else {
            EXPECT_EQ(d.views.attributeCount.data[div], 65535u) << c.name;
        }
        std::string dump = DumpDocument(d);
        std::size_t errorsAt = dump.find("errors (");
        ASSERT_NE(errorsAt, std::string::npos) << c.name;
        // The class attribute's error points at the attribute, an extra attribute's at itself.
        const std::string expected = "  48 tree-construction @" + std::to_string(c.classes ? 5 : at.back()) + "\n";
        EXPECT_NE(dump.find(expected, errorsAt), std::string::npos) << c.name << ": " << dump.substr(errorsAt, 200);
    }
}

TEST(TreeBuilder, BudgetCodesAreTheOnlyFailures) {
    // Deep nesting beyond the open element table of a small plan.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<div>";
    DocumentStorage small = DocumentStorage::Create(PlanDocumentStorage(100), Quorvane::VirtualMemoryBackend());
    auto r = TreeBuilder::Build(Bytes(deep), small.Working());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Core::Error::CountOverBudget);
    // The same input with its own plan parses.
    EXPECT_TRUE(Parse(deep).dom);
}

TEST(TreeBuilder, RandomMarkupAlwaysParsesConsistently) {
    static const char* const tags[] = {"p", "div", "table", "tr", "td", "th", "tbody", "caption", "col", "colgroup",
                                       "b", "i", "a", "nobr", "li", "ul", "dd", "dt", "form", "button", "svg", "math",
                                       "mi", "foreignObject", "template", "head", "body", "html", "select", "option",
                                       "h1", "h3", "pre", "textarea", "title", "style", "script", "frameset",
                                       "ruby", "rt", "rp", "br", "font", "annotation-xml", "x-y", "noscript"};
    std::mt19937 rng(5);
    for (int i = 0; i < 1500; ++i) {
        std::string doc = rng() % 2 ? "<!DOCTYPE html>" : "";
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            const char* t = tags[rng() % (sizeof(tags) / sizeof(tags[0]))];
            switch (rng() % 5) {
                case 0: doc += std::string("</") + t + ">"; break;
                case 1: doc += "text"; break;
                case 2: doc += std::string("<") + t + " color=1/>"; break;
                default: doc += std::string("<") + t + ">"; break;
            }
        }
        Parsed fast = Parse(doc, true);
        Parsed slow = Parse(doc, false);
        ASSERT_TRUE(fast.dom) << doc;
        ASSERT_TRUE(slow.dom) << doc;
        ASSERT_EQ(DumpDocument(*fast.dom), DumpDocument(*slow.dom)) << doc;
        // Structural invariants: document order, parents before children, consistent links.
        ASSERT_EQ(FirstTreeFault(*fast.dom), "") << doc;
    }
}

// After the adoption agency moved nodes, the table is renumbered into document order: every
// column and every reference (attribute owners, style sources, notes) follows its node.
TEST(TreeBuilder, MovedNodesAreRenumberedInDocumentOrder) {
    Parsed p = Parse("<!DOCTYPE html><p id=a>1<b class=k style='color:red'>2<div title=t>3<x-y>4</x-y></b>5"
                     "<font face=f>6</div><i>7</p>8");
    ASSERT_TRUE(p.dom);
    const DomStorage& d = *p.dom;
    EXPECT_EQ(FirstTreeFault(d), "");
    EXPECT_EQ(DumpDocument(d, DumpOptions{true, false}),
              "#0 ^- html\n"
              "#1 ^0   head\n"
              "#2 ^0   body\n"
              "#3 ^2     p id=#a\n"
              "#4 ^3       \"1\"\n"
              "#5 ^3       b class=[k]\n"
              "#6 ^5         \"2\"\n"
              "#7 ^2     div title=\"t\"\n"
              "#8 ^7       b class=[k]\n"
              "#9 ^8         \"3\"\n"
              "#10 ^8         x-y\n"
              "#11 ^10           \"4\"\n"
              "#12 ^7       \"5\"\n"
              "#13 ^7       font face=\"f\"\n"
              "#14 ^13         \"6\"\n"
              "#15 ^2     font face=\"f\"\n"
              "#16 ^15       i\n"
              "#17 ^16         \"7\"\n"
              "#18 ^16         p\n"
              "#19 ^16         \"8\"\n"
              "style sources:\n"
              "  attribute #5 \"color:red\"\n"
              "  attribute #8 \"color:red\"\n"
              "notes:\n"
              "  10 formatting-closed #5\n"
              "  1 unknown-element #13\n"
              "  10 formatting-closed #13\n"
              "errors (3 of 3):\n"
              "  48 tree-construction\n"
              "  48 tree-construction\n"
              "  48 tree-construction\n");
}

// Head content after the head goes into the head element, after text already written under
// html: the table is renumbered into document order too (a fuzzer find).
TEST(TreeBuilder, HeadContentAfterTheHeadIsRenumberedInDocumentOrder) {
    Parsed p = Parse("<html><head><title>a</title></head>\n<title>b</title>x");
    ASSERT_TRUE(p.dom);
    EXPECT_EQ(FirstTreeFault(*p.dom), "");
    EXPECT_EQ(DumpDocument(*p.dom, DumpOptions{true, false}),
              "#0 ^- html\n"
              "#1 ^0   head\n"
              "#2 ^1     title\n"
              "#3 ^2       \"a\"\n"
              "#4 ^1     title\n"
              "#5 ^4       \"b\"\n"
              "#6 ^0   \"\\n\"\n"
              "#7 ^0   body\n"
              "#8 ^7     \"x\"\n"
              "facts: title=\"a\"\n"
              "notes:\n"
              "  0 quirks\n"
              "errors (1 of 1):\n"
              "  48 tree-construction\n");
}

// Clones made early take room only while the rest of the input keeps its own: a page that
// spends the slack on rebuilt formatting and then makes nodes as densely as markup can
// still parses whole (the node table holds one node per input byte).
TEST(TreeBuilder, ClonesLeaveRoomForTheRestOfThePage) {
    // Twelve formatting tags three times each: 36 clones for every 8 bytes of paragraphs.
    std::string spend = "<!DOCTYPE html><p>";
    for (const char* tag : {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})
        for (int i = 0; i < 3; ++i) spend += std::string("<") + tag + ">";
    for (int i = 0; i < 400; ++i) spend += "</p><p>y";
    const char* dense[] = {"x<b>", "<p>x", "x</p>", "<td>", "<tr><td>", "<table><td>", "x<br>", "<col>",
                           "</p>", "<li>x", "x<a>", "<b>x</b>", "</b>x", "<i>x</p>", "<table><td>x", "x<em>y</em>"};
    for (const char* piece : dense) {
        std::string html = spend;
        for (int i = 0; i < 2000; ++i) html += piece;
        Parsed p = Parse(html);
        ASSERT_TRUE(p.dom) << piece << ": " << Core::ErrorName(p.dom.error());
        EXPECT_EQ(FirstTreeFault(*p.dom), "") << piece;
        EXPECT_GT(p.dom->nodeCount, html.size() / 2) << piece << ": the paragraphs rebuilt their formatting";
    }
}

// The formatting rules on hostile markup: the steps they count grow with the input, not
// with its square, and the page still parses whole into a sound table.
TEST(TreeBuilder, FormattingRulesStayLinearOnHostileMarkup) {
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    auto numbered = [](const char* before, const char* after, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += before + std::to_string(i) + after;
        return out;
    };
    struct Pattern {
        const char* name;
        std::function<std::string(int)> make;
    };
    const Pattern patterns[] = {
        {"nested misnested pairs", [&](int n) { return times("<b><i>", n) + times("</b></i>", n); }},
        {"distinct nested pairs", [&](int n) { return numbered("<b id=", "><i>", n) + times("</b>x</i>y", n); }},
        {"a block under each end tag", [&](int n) { return "<b>" + times("<div>", n) + times("</b>x", n); }},
        {"anchors in emphasis in anchors", [&](int n) { return times("<a href=x><em>y", n); }},
        {"formatting between an element and its block",
         [&](int n) { return "<b>" + numbered("<i id=", ">", n) + "<div>" + times("</b>z", n); }},
        {"formatting reopened in every paragraph",
         [&](int n) { return "<p>" + numbered("<s class=", ">", 70) + times("</p><p>y", n); }},
        {"formatting in nested cells", [&](int n) { return times("<table><tr><td><b>x", n) + times("</b></td>", n); }},
        {"nobr in nobr in objects", [&](int n) { return times("<object><nobr>1<nobr>2", n) + times("</object>", n); }},
        {"blocks that close formatting", [&](int n) { return times("<p><b><i><u>x</p>y", n); }},
    };
    for (const Pattern& pattern : patterns) {
        std::uint64_t work[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::string html = pattern.make(k == 0 ? 1250 : 10000);
            TreeBuilder::FormattingCounts counts;
            Parsed p = Parse(html, true, &counts);
            ASSERT_TRUE(p.dom) << pattern.name;
            ASSERT_EQ(FirstTreeFault(*p.dom), "") << pattern.name;
            work[k] = counts.work;
        }
        EXPECT_GT(work[0], 0u) << pattern.name;
        std::printf("%s: %llu then %llu steps\n", pattern.name, static_cast<unsigned long long>(work[0]),
                    static_cast<unsigned long long>(work[1]));
        EXPECT_LE(work[1], work[0] * 8 * 5 / 4) << pattern.name;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
