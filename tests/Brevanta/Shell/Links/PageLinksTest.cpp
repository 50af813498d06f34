// Link decisions, hrefs of numbered element names through a stored page's link runs,
// visible model rectangles, and the page element names over real compiled pages.
#include <gtest/gtest.h>

#include <cmath>

#include "Compile/PageCompile.h"
#include "Loading/Tool/PageStore.h"
#include "Shell/Links/PageElementNames.h"
#include "Shell/Links/PageLinks.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

// Tables of inputs with their expected results drive the link functions, while the element name
// tests work on pages that are really compiled. What connects them is the numbered name, a prefix
// and a node number joined by #. HrefOfElement looks the number up in a stored page's link runs,
// VisibleModelRects reads it from model names, and ClassifyElementName checks it against an index
// of the document. The last test follows hrefs through the live document instead, from each
// element up through its ancestors.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The fixed URL serves pages whose tests don't depend on it. The page is moved out to the caller,
// who must keep it while using its index or its document.
Compile::CompiledPage Compiled(std::string_view html) {
    Compile::PageSource source;
    source.url = "https://example.test/dir/page.html";
    auto page = Compile::ParseAndCompile(Bytes(html), source, Compile::CompileMemory());
    EXPECT_TRUE(page.has_value());
    return std::move(*page);
}

TEST(LinkActivation, Decisions) {
    const std::string page = "https://example.test/dir/page.html";
    struct Case {
        const char* name;
        // The base is separate from the page's URL because the two can differ. The href #part then
        // resolves against the base and loads other.html, while with the page as its own base it
        // stays in the document.
        std::string base;
        const char* href;
        LinkKind kind;
        // For a refused link this holds the message with the reason instead of a URL. The message
        // quotes the scheme as written, so FTP stays in capitals, while a loaded HTTPS URL comes
        // out in lower case. The href is trimmed first, which leaves two spaces in the message for
        // a blank one.
        std::string url;
        // The fragment is kept apart from the URL and without its #. It also decides about the
        // page's own URL: with #top the link stays in the document, without a fragment it is a
        // load.
        const char* fragment;
    } cases[] = {
        {"javascript, spaces around", page, " JavaScript:void(0) ", LinkKind::Refused,
         "this link runs JavaScript, which Brevanta does not run", ""},
        {"mailto", page, "mailto:a@b", LinkKind::Refused, "mailto: links are not supported", ""},
        {"scheme as written", page, "FTP://files/x", LinkKind::Refused, "FTP: links are not supported", ""},
        {"https in capitals", page, "HTTPS://x/", LinkKind::Load, "https://x/", ""},
        {"a drive letter is a scheme", page, "c:/file", LinkKind::Refused, "c: links are not supported", ""},
        {"a slash before the colon", page, "a/b:c", LinkKind::Load, "https://example.test/dir/a/b:c", ""},
        {"fragment, base is the page", page, "#part", LinkKind::SameDocument, page, "part"},
        {"fragment, base names another document", "https://example.test/other.html", "#part", LinkKind::Load,
         "https://example.test/other.html", "part"},
        {"own URL with a fragment", page, "https://example.test/dir/page.html#top", LinkKind::SameDocument, page, "top"},
        {"own URL without one", page, "https://example.test/dir/page.html", LinkKind::Load, page, ""},
        {"relative", page, "\t next.html \n", LinkKind::Load, "https://example.test/dir/next.html", ""},
        {"unresolvable", "", "  rel/x  ", LinkKind::Refused, "the link rel/x names no http or https URL", ""},
        {"blank", "", "   ", LinkKind::Refused, "the link  names no http or https URL", ""},
    };
    for (const Case& c : cases) {
        const LinkTarget t = ResolveLink(page, c.base, c.href);
        EXPECT_EQ(t.kind, c.kind) << c.name;
        EXPECT_EQ(t.url, c.url) << c.name;
        EXPECT_EQ(t.fragment, c.fragment) << c.name;
    }
}

TEST(LinkActivation, Schemes) {
    // A scheme starts with a letter and goes on with letters, digits, plus, minus or dot up to the
    // first colon. Thus 1a:x has none, and neither has a text with a slash, question mark, hash or
    // space before the colon. Nothing needs to follow the colon, as mailto: shows.
    struct Case {
        const char* text;
        const char* scheme;
    } cases[] = {{"http://x", "http"}, {"a+b-c.d:x", "a+b-c.d"}, {":x", ""},      {"1a:x", ""},
                 {"a/b:c", ""},        {"a?b:c", ""},          {"a#b:c", ""},     {"no colon", ""},
                 {"a b:c", ""},        {"mailto:", "mailto"}};
    for (const Case& c : cases) EXPECT_EQ(LinkUrlScheme(c.text), c.scheme) << c.text;
}

TEST(LinkActivation, HrefsOfNumberedNames) {
    Tool::StoredPage page;
    page.linkAddresses = {"/a", "/b"};
    // Each row is a first number, a count and an index into linkAddresses. The rows cover 3 to 4
    // with /a, 5 with /b and 10 to 12 with /a. So x#12 is the last hit, while 2, 6 and 13 lie just
    // outside a run.
    page.linkRows = {{3, 2, 0}, {5, 1, 1}, {10, 3, 0}};
    struct Case {
        const char* name;
        std::optional<std::string> href;
    } cases[] = {
        {"a#3", "/a"}, {"span#4", "/a"}, {"b#5", "/b"}, {"x#12", "/a"}, {"x#13", std::nullopt},
        {"x#6", std::nullopt}, {"x#2", std::nullopt}, {"x#", std::nullopt}, {"x", std::nullopt},
        {"x#4294967296", std::nullopt},
    };
    // Only the number counts, so the prefixes in the table are arbitrary. 4294967296 is one more
    // than 32 bits hold and must give no href.
    for (const Case& c : cases) EXPECT_EQ(HrefOfElement(page, c.name), c.href) << c.name;
}

TEST(LinkActivation, VisibleModels) {
    // The view is 100×100. model#3 starts at x 90, so 10 of its 50 pixels show; model#7 starts at
    // y 96 and keeps exactly 4, while model#2 has only 3.5 and is dropped. model#8 lies below the
    // view, and the NaN width of model#5 must not count as visible. The other names are not model
    // with a number.
    const UiElementRect elements[] = {
        {"model#9", 0, 0, 100, 100},      {"model#3", 90, 10, 50, 50},     {"model#2", 96.5f, 10, 20, 20},
        {"model#x", 0, 0, 50, 50},        {"models#3", 0, 0, 50, 50},      {"panel#4", 0, 0, 50, 50},
        {"model#7", 10, 96, 20, 20},      {"model#8", 10, 200, 20, 20},    {"model#5", 0, 0, std::nanf(""), 10},
    };
    const std::vector<ModelRect> v = VisibleModelRects(elements, ClipRect{0, 0, 100, 100});
    ASSERT_EQ(v.size(), 3u);
    // The result is ordered by number, not by input: model#9 is listed first above and comes last
    // here. Positions and sizes are those of the clipped part.
    EXPECT_EQ(v[0].number, 3u);
    EXPECT_EQ(v[0].x, 90.0f);
    EXPECT_EQ(v[0].width, 10.0f);
    EXPECT_EQ(v[0].height, 50.0f);
    EXPECT_EQ(v[1].number, 7u);
    EXPECT_EQ(v[1].height, 4.0f);
    EXPECT_EQ(v[2].number, 9u);
    EXPECT_EQ(v[2].width, 100.0f);
}

TEST(PageElementNames, NumberedNames) {
    // A name has exactly one #, with only decimal digits after it to the end. The prefix may be
    // empty. The largest accepted number is 4294967295; the next one is refused instead of
    // wrapping to 0.
    struct Case {
        const char* name;
        bool ok;
        const char* prefix;
        uint32_t n;
    } cases[] = {{"div#7", true, "div", 7},  {"a#b#3", false, "", 0}, {"#0", true, "", 0},
                 {"div", false, "", 0},     {"div#", false, "", 0},  {"div#7a", false, "", 0},
                 {"div#4294967295", true, "div", 4294967295u},      {"div#4294967296", false, "", 0},
                 {"x#-1", false, "", 0}};
    for (const Case& c : cases) {
        const auto p = ParseNumberedElementName(c.name);
        ASSERT_EQ(p.has_value(), c.ok) << c.name;
        if (!p) continue;
        EXPECT_EQ(p->prefix, c.prefix) << c.name;
        EXPECT_EQ(p->number, c.n) << c.name;
    }
}

TEST(PageElementNames, ClassesOverACompiledPage) {
    const Compile::CompiledPage page =
        Compiled("<!doctype html><div id=d>text<span id=s>in</span></div><p id=d>two</p><svg><g></g></svg>");
    const PageElementIndex index = BuildPageElementIndex(page);
    const Html::DomStorage& dom = *page.document;
    // There is one slot for each node, text nodes included, so the loop below can index by node
    // number. Slots of nodes that are no elements hold kNoIndex.
    ASSERT_EQ(index.elementOfNumber.size(), dom.nodeCount);
    uint32_t div = Html::kNone, text = Html::kNone, g = Html::kNone;
    for (uint32_t n = 0; n < dom.nodeCount; ++n) {
        const uint32_t e = index.elementOfNumber[n];
        if (e != kNoIndex && index.names[e] == "div") div = n;
        if (e != kNoIndex && index.names[e] == "g") g = n;
        // Only the first text node with this content is taken; the texts in and two don't match.
        if (e == kNoIndex && text == Html::kNone && dom.NodeText(n) == "text") text = n;
    }
    ASSERT_NE(div, Html::kNone);
    ASSERT_NE(text, Html::kNone);
    ASSERT_NE(g, Html::kNone);
    const std::string d = std::to_string(div), t = std::to_string(text);
    EXPECT_EQ(ClassifyElementName(index, "div#" + d).kind, NameKind::Element);
    EXPECT_EQ(ClassifyElementName(index, "g#" + std::to_string(g)).kind, NameKind::Element);
    // The prefix text is valid only with the number of a text node, just as a tag name is valid
    // only with the number of an element of that tag.
    EXPECT_EQ(ClassifyElementName(index, "text#" + d).kind, NameKind::Unmatched);  // an element's number
    EXPECT_EQ(ClassifyElementName(index, "text#" + t).kind, NameKind::Text);
    EXPECT_EQ(ClassifyElementName(index, "span#" + d).kind, NameKind::Unmatched);
    // The prefix before is no tag in this page, so with a valid number it names a part of that
    // node. ElementOfName leads from the part back to the element.
    const NameClass before = ClassifyElementName(index, "before#" + d);
    EXPECT_EQ(before.kind, NameKind::Part);
    EXPECT_EQ(before.part, "before");
    EXPECT_EQ(ElementOfName(index, "before#" + d), std::optional<uint32_t>(div));
    EXPECT_EQ(ElementOfName(index, "div#" + d), std::optional<uint32_t>(div));
    EXPECT_FALSE(ElementOfName(index, "text#" + t));
    // The number here belongs to a text node. The name still counts as a part, but there is no
    // element to return for it.
    EXPECT_EQ(ClassifyElementName(index, "viewport#" + t).kind, NameKind::Part);  // a part of no element
    EXPECT_FALSE(ElementOfName(index, "viewport#" + t));
    // The first four fail to parse as numbered names. The last one parses, but its number is past
    // the end of the document.
    for (const char* bad : {"div", "div#", "div#1x", "div#4294967296", "div#999999"})
        EXPECT_EQ(ClassifyElementName(index, bad).kind, NameKind::Unmatched) << bad;

    const std::vector<std::string> ds = NamesOfElementsWithId(page, index, "d");
    // Both elements with the duplicated id are returned, in document order: the div before the p.
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0], "div#" + d);
    EXPECT_EQ(ds[1].substr(0, 2), "p#");
    EXPECT_EQ(NamesOfElementsWithId(page, index, "s").size(), 1u);
    // An id that occurs nowhere in the page gives an empty list, and so does the empty id.
    EXPECT_TRUE(NamesOfElementsWithId(page, index, "never-interned").empty());
    EXPECT_TRUE(NamesOfElementsWithId(page, index, "").empty());
}

TEST(PageElementNames, AncestorAttributeMatchesTheStoredRuns) {
    // The stored page's link runs give every element the link AncestorAttribute gives.
    const Compile::CompiledPage page = Compiled("<a href=x><div><b>t</b></div></a><i>no</i><map><area href=y></map>");
    const PageElementIndex index = BuildPageElementIndex(page);
    for (uint32_t e = 0; e < index.nodes.size(); ++e) {
        // The search starts at the element itself, so a and area find their own href, while div
        // and b find that of the enclosing a. The i comes after the closed a and the body is above
        // it, so neither has a link.
        const auto href = AncestorAttribute(page, index.nodes[e]);
        if (index.names[e] == "b" || index.names[e] == "div" || index.names[e] == "a") {
            EXPECT_EQ(href, "x");
        }
        if (index.names[e] == "area") {
            EXPECT_EQ(href, "y");
        }
        if (index.names[e] == "i" || index.names[e] == "body") {
            EXPECT_FALSE(href);
        }
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
