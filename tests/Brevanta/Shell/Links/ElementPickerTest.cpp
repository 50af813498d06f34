// The element picker's descriptions, computed style lines and report, and the links in
// view, over small pages compiled by the real compile and cascade.
#include <gtest/gtest.h>

#include <algorithm>

#include "Compile/PageCompile.h"
#include "Shell/Links/ElementPicker.h"
#include "Shell/Links/PageElementNames.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

// Pages are written as HTML literals, compiled under kUrl, and indexed by BuildPageElementIndex.
// An id then leads to its element in two steps: NameOfId gives the numbered UI name, and NodeOf
// gives the node number that the description and style functions take. Each test compiles its own
// page, and an index or a name is used only with the page it came from, since the numbers are
// positions in that page's document. The picker tests go from one element to its report and on to
// the bounded log. The link tests instead pass hand-written boxes under such names, so the
// geometry is exact and needs no layout.
constexpr std::string_view kUrl = "https://example.test:8443/dir/page.html";

// The result is moved out of the optional, so the caller owns the page and keeps it alive as long
// as the index built from it is in use. The URL matters to the link tests, where relative hrefs
// resolve against it.
Compile::CompiledPage Compiled(std::string_view html, std::string_view url = kUrl) {
    Compile::PageSource source;
    source.url = std::string(url);
    std::vector<uint8_t> bytes(html.begin(), html.end());
    auto page = Compile::ParseAndCompile(bytes, source, Compile::CompileMemory());
    EXPECT_TRUE(page.has_value());
    return std::move(*page);
}

// The UI name of the element with the id, as the translation writes it.
std::string NameOfId(const Compile::CompiledPage& page, const PageElementIndex& index, std::string_view id) {
    // The lookup returns a list because several elements of a page can carry the same id. Callers
    // here want exactly one, so both none and two fail the expectation, and the message says which
    // id it was.
    const std::vector<std::string> names = NamesOfElementsWithId(page, index, id);
    EXPECT_EQ(names.size(), 1u) << id;
    return names.empty() ? std::string() : names[0];
}

// The optional is dereferenced unchecked, so the name must belong to an element of this index. The
// name of a text run yields no element and must not be passed here.
std::uint32_t NodeOf(const PageElementIndex& index, const std::string& name) { return *ElementOfName(index, name); }

TEST(ElementPicker, DescribesElementsAsASelectorWould) {
    const Compile::CompiledPage page = Compiled(
        "<!doctype html><div id=main class='nav  wide'>x</div><p id=bare-p>y</p><my-widget id=w class=k>z</my-widget>"
        "<svg id=s class=icon><circle id=c></circle></svg><span class=only>t</span>");
    const PageElementIndex index = BuildPageElementIndex(page);
    // The class attribute of main has two spaces between its names, and the description must still
    // be .nav.wide with no empty class between the dots. The other rows cover an element without a
    // class, a custom tag name, and SVG elements, which follow the same tag, id, classes order.
    struct Case {
        const char* id;
        const char* description;
    } cases[] = {
        {"main", "div#main.nav.wide"}, {"bare-p", "p#bare-p"},       {"w", "my-widget#w.k"},
        {"s", "svg#s.icon"},           {"c", "circle#c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeElement(page, NodeOf(index, NameOfId(page, index, c.id))), c.description) << c.id;
    // The body and the span have no id, so NameOfId cannot reach them. They are found by tag
    // through index.names, whose entry e belongs to the node in index.nodes[e]. The body has no
    // tag in the source; the parser adds it.
    bool bare = false, only = false;
    for (std::size_t e = 0; e < index.names.size(); ++e) {
        if (index.names[e] == "body") {
            EXPECT_EQ(DescribeElement(page, index.nodes[e]), "body");
            bare = true;
        }
        if (index.names[e] == "span") {
            EXPECT_EQ(DescribeElement(page, index.nodes[e]), "span.only");
            only = true;
        }
    }
    // Without the two flags the loop would pass even if neither element were in the index.
    EXPECT_TRUE(bare && only);
    // A text run is no element.
    for (std::uint32_t n = 0; n < index.textOfNumber.size(); ++n)
        if (index.textOfNumber[n]) {
            // textOfNumber is indexed by node number, so n can go straight to DescribeElement.
            EXPECT_EQ(DescribeElement(page, n), "") << n;
        }
    // 1u << 30 is 1073741824, far past the last node of this small page. A number outside the
    // document must give an empty description, not a read out of range.
    EXPECT_EQ(DescribeElement(page, 1u << 30), "");
}

TEST(ElementPicker, ComputedStyleLinesAreTheSortedPairsOfTheCascade) {
    const Compile::CompiledPage page = Compiled(
        "<!doctype html><style>#t { color: #00ff00; display: inline-block; width: 120px } #u { color: red }</style>"
        "<span id=t>t</span><span id=u>u</span>");
    const PageElementIndex index = BuildPageElementIndex(page);
    const std::vector<std::string> t = ComputedStyleLines(page, NodeOf(index, NameOfId(page, index, "t")));
    const std::vector<std::string> u = ComputedStyleLines(page, NodeOf(index, NameOfId(page, index, "u")));
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // Equal strings are neighbours in a sorted list, so comparing adjacent lines is enough to find
    // any duplicate. This relies on the order checked just before.
    EXPECT_TRUE(std::adjacent_find(t.begin(), t.end()) == t.end()) << "a pair listed twice";
    // Colours are written with eight hex digits, alpha last, whatever form the style sheet used:
    // #00ff00 becomes #00ff00ff, and red becomes #ff0000ff.
    for (const char* line : {"color: #00ff00ff", "display: inline-block", "width: 120px"})
        EXPECT_NE(std::find(t.begin(), t.end(), line), t.end()) << line;
    EXPECT_NE(std::find(u.begin(), u.end(), "color: #ff0000ff"), u.end());
    // The width is declared for #t alone, so finding it here would mean that one element's style
    // had leaked into another's lines.
    EXPECT_EQ(std::find(u.begin(), u.end(), "width: 120px"), u.end());
    for (const std::string& l : t) {
        // Each line must read as a property name, a colon with a space, and the value. A separator
        // at position 0 would mean an empty property name.
        const std::size_t colon = l.find(": ");
        ASSERT_NE(colon, std::string::npos) << l;
        EXPECT_GT(colon, 0u) << l;
    }
    for (std::uint32_t n = 0; n < index.textOfNumber.size(); ++n)
        if (index.textOfNumber[n]) {
            // Text nodes have no style lines of their own, even though their parent element has
            // some.
            EXPECT_TRUE(ComputedStyleLines(page, n).empty());
        }
}

// List values keep their separators in the computed lines as CSSOM writes them: commas
// between the items of the properties whose items are comma-separated, spaces inside an
// item and in every other list. One case for each list-valued property the value parser
// fills from CSS text (the others refuse a comma list and hold single values).
TEST(ElementPicker, ComputedListsKeepTheirCommas) {
    // The declarations go into the rule for #t, and each expected line must appear among the
    // computed ones; further lines are ignored. A shorthand is checked through its longhands, and
    // omitted parts appear with their defaults. The shadow 1px 2px red becomes #ff0000ff 1px 2px
    // 0px 0px, with the colour first and blur and spread filled in. In the two-layer background,
    // the first layer gets border-box for clip and padding-box for origin, while the single
    // content-box of the second sets both.
    struct Case {
        const char* declarations;
        std::vector<const char*> lines;
    } const cases[] = {
        {"font-family: \"Verdana\", sans-serif", {"font-family: \"Verdana\", sans-serif"}},
        {"font-family: Times New Roman, serif, monospace", {"font-family: \"Times New Roman\", serif, monospace"}},
        {"font: 12px Georgia, serif", {"font-family: \"Georgia\", serif"}},
        {"background-image: none, none", {"background-image: none, none"}},
        {"background-image: linear-gradient(red, blue), url(a.png)",
         {"background-image: linear-gradient(180deg, #ff0000ff, #0000ffff), url(a.png)"}},
        {"box-shadow: 1px 2px red, inset 0 0 3px blue",
         {"box-shadow: #ff0000ff 1px 2px 0px 0px, #0000ffff 0px 0px 3px 0px inset"}},
        {"text-shadow: 1px 1px red, 2px 2px blue", {"text-shadow: #ff0000ff 1px 1px 0px, #0000ffff 2px 2px 0px"}},
        {"background: url(a.png) no-repeat, url(b.png) repeat-x fixed content-box",
         {"background-attachment: scroll, fixed", "background-clip: border-box, content-box",
          "background-image: url(a.png), url(b.png)", "background-origin: padding-box, content-box",
          "background-repeat: no-repeat, repeat-x"}},
        {"stroke-dasharray: 5 10 15", {"stroke-dasharray: 5, 10, 15"}},
        // One item of several values: spaces.
        {"background-size: 10px auto", {"background-size: 10px auto"}},
        {"background-repeat: no-repeat repeat", {"background-repeat: no-repeat repeat"}},
        {"box-shadow: 1px 1px red", {"box-shadow: #ff0000ff 1px 1px 0px 0px"}},
        // Lists that are not comma-separated.
        {"transform-origin: 10px 20px", {"transform-origin: 10px 20px 0px"}},
        {"grid-template-columns: 10px 20px", {"grid-template-columns: 10px 20px"}},
        {"content: 'a' 'b'", {"content: \"a\" \"b\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declarations);
        // A fresh page for each case keeps the declarations of one row from affecting the next.
        const Compile::CompiledPage page =
            Compiled(std::string("<!doctype html><style>#t { ") + c.declarations + " }</style><span id=t>t</span>");
        const PageElementIndex index = BuildPageElementIndex(page);
        const std::vector<std::string> lines = ComputedStyleLines(page, NodeOf(index, NameOfId(page, index, "t")));
        // The comparison is with the whole line, so a space where a comma belongs, or an extra
        // list item, fails the case.
        for (const char* line : c.lines) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST(ElementPicker, PickReportLinesAndTheLogOf64) {
    const Compile::CompiledPage page = Compiled(
        "<!doctype html><style>a { color: #0000ee; display: inline-block }</style><a id=home class=nav href=/>home</a>");
    const PageElementIndex index = BuildPageElementIndex(page);
    const std::string name = NameOfId(page, index, "home");
    const std::uint32_t number = ParseNumberedElementName(name)->number;
    // On screen the box is scrolled; the document box of the same name gives the report.
    const UiElementBox on_screen{name, 16, 4, 119.6f, 18.4f};
    // The first box carries the same number under the prefix before, so a search by number alone
    // would report a 1×1 box. The second differs from the on-screen box mainly in y, 203.5 against
    // 4, which shows in the pick line which of the two was used.
    const std::vector<UiElementBox> document = {{"before#" + std::to_string(number), 1, 1, 1, 1},
                                                {name, 16.4f, 203.5f, 119.5f, 18.49f}};
    // The last line holds the same name with a 0 appended, so number 7 would become 70. A plain
    // substring search matches both text lines, but only the one with the exact name belongs in
    // the report.
    const std::string uidoc = "canvas document\n  panel body#2 w=auto\n    text " + name + " x=1\n    text " + name +
                              "0 y=2\n";
    const PickReport r = MakePickReport(page, index, on_screen, document, uidoc);
    // The values are rounded one by one: 119.5 to 120, 18.49 to 18, 16.4 to 16 and 203.5 to 204.
    EXPECT_EQ(r.pick_line, "a#home.nav  120×18 at 16×204  tree index " + std::to_string(number));
    EXPECT_NE(std::find(r.computed.begin(), r.computed.end(), "color: #0000eeff"), r.computed.end());
    EXPECT_NE(std::find(r.computed.begin(), r.computed.end(), "display: inline-block"), r.computed.end());
    EXPECT_GE(r.computed.size(), 2u);
    // The single-line form puts a space before and a semicolon after each pair, in the same order
    // as the computed list.
    std::string computed = "computed:";
    for (const std::string& l : r.computed) computed += " " + l + ";";
    EXPECT_EQ(r.computed_line, computed);
    // The indentation of the document line is dropped, and the rest follows the prefix unchanged.
    EXPECT_EQ(r.uidoc_line, "UIDOC: text " + name + " x=1");

    const std::string out = FormatPickReport(r);
    // rfind with position 0 can match only at the start, so this is a starts-with test. The tree
    // index is left out because it depends on the parsed document.
    EXPECT_EQ(out.rfind("brevanta-browser: picked a#home.nav  120×18 at 16×204  tree index ", 0), 0u) << out;
    EXPECT_NE(out.find("\nbrevanta-browser:   color: #0000eeff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nbrevanta-browser: UIDOC: text " + name + " x=1\n"), std::string::npos) << out;
    // One line per computed pair, plus the pick line and the UIDOC line, each ended by a newline,
    // the last one included.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::ptrdiff_t(r.computed.size() + 2));

    // Without a document box of its name, the on-screen box is the report's.
    const PickReport own = MakePickReport(page, index, on_screen, {}, "");
    // With no document boxes, y comes from the on-screen box and is 4. The empty document text
    // leaves only the UIDOC prefix with its trailing space.
    EXPECT_EQ(own.pick_line, "a#home.nav  120×18 at 16×4  tree index " + std::to_string(number));
    EXPECT_EQ(own.uidoc_line, "UIDOC: ");

    std::vector<std::string> log;
    // Each pick appends three lines in the order pick, computed, uidoc. 22 picks make 66 lines,
    // two more than the log keeps, so the pick and computed lines of pick 0 drop out and its uidoc
    // line is left in front.
    for (int i = 0; i < 22; ++i) {
        PickReport p = r;
        p.pick_line += " pick " + std::to_string(i);
        p.computed_line += " pick " + std::to_string(i);
        p.uidoc_line += " pick " + std::to_string(i);
        AppendPickerLog(log, p);
    }
    ASSERT_EQ(log.size(), 64u);
    EXPECT_EQ(log.front(), r.uidoc_line + " pick 0") << "the first pick's uidoc line is the oldest";
    EXPECT_EQ(log[1], r.pick_line + " pick 1");
    EXPECT_EQ(log.back(), r.uidoc_line + " pick 21");
}

TEST(ElementPicker, PickLineRoundsHalvesAwayFromZero) {
    // Rounding halves to even would turn both values into 0, and adding a half and flooring would
    // turn -0.5 into 0.
    EXPECT_EQ(PickPair(0.5f, -0.5f), "1×-1");
    // 1e9 is exact as a float, and it must be written out in full, not with an exponent.
    EXPECT_EQ(PickPair(2.49f, 1e9f), "2×1000000000");
    EXPECT_EQ(PickerLabel("div#main", 99.5f, 10.4f, 7), "div#main  100×10  #7");
}

TEST(VisibleLinks, OneEntryPerLinkInViewWithoutThePageItself) {
    const Compile::CompiledPage page = Compiled(
        "<!doctype html><a id=other href=other.html>o</a><a id=frag href=#part>f</a><a id=self href=page.html>s</a>"
        "<a id=mail href=mailto:a@b.test>m</a><a id=far href=https://elsewhere.test/x>x</a>"
        "<a id=edge href=edge.html>e</a><p id=plain>p</p><a id=dup href=other.html>again</a>");
    const PageElementIndex index = BuildPageElementIndex(page);
    const auto name = [&](const char* id) { return NameOfId(page, index, id); };
    const auto number = [&](const char* id) { return ParseNumberedElementName(name(id))->number; };
    const auto part = [&](const char* part, const char* id) { return std::string(part) + "#" + std::to_string(number(id)); };
    // The fields are x, y, width and height, so the view covers y from 100 to 600. The edge boxes
    // below are placed against that lower border.
    const ClipRect visible{0, 100, 800, 500};
    // Of these boxes only other, frag and far give an entry. The self link leads to the page
    // itself without a fragment, mailto is not a loadable scheme, plain has no href, and dup
    // repeats the URL of other. The last two boxes name no element with a link.
    const std::vector<UiElementBox> boxes = {
        {part("before", "other"), 0, 100, 10, 10},   // the part first: the element still wins
        {name("other"), 100, 200, 40, 20},
        {name("frag"), 100, 240, 40, 20},
        {name("self"), 100, 280, 40, 20},
        {name("mail"), 100, 320, 40, 20},
        {name("far"), 100, 360, 40, 20},
        {name("edge"), 100, 596.5f, 40, 20},          // 3.5 pixels in view
        {name("plain"), 100, 400, 40, 20},
        {name("dup"), 100, 440, 40, 20},              // the same URL again
        {"text#1", 0, 200, 50, 50},
        {"PageFrame", 0, 0, 800, 600},
    };
    const std::vector<LinkInView> links = CollectVisibleLinks(page, index, boxes, kUrl, kUrl, visible);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, "https://example.test:8443/dir/other.html");
    // The centre of the 40×20 box at 100,200 is 120,210. Taking the before part, which comes first
    // in the list, would give 5,105.
    EXPECT_FLOAT_EQ(links[0].x, 120);
    EXPECT_FLOAT_EQ(links[0].y, 210);
    EXPECT_EQ(links[0].same_document, 0);
    EXPECT_EQ(links[0].same_site, 1);
    // The order is the element's node number, not its position in the box list.
    EXPECT_EQ(links[0].order, std::int32_t(number("other")));
    // The fragment link is listed under the page's URL without #part and is told apart by
    // same_document.
    EXPECT_EQ(links[1].url, "https://example.test:8443/dir/page.html");
    EXPECT_EQ(links[1].same_document, 1);
    EXPECT_EQ(links[2].url, "https://elsewhere.test/x");
    EXPECT_EQ(links[2].same_site, 0);
    // 4 pixels in view is enough.
    std::vector<UiElementBox> edge = {{name("edge"), 100, 596, 40, 20}};
    // The box starts at 596 and the view ends at 600, so exactly 4 pixels show. At 596.5 above,
    // 3.5 pixels were too few.
    EXPECT_EQ(CollectVisibleLinks(page, index, edge, kUrl, kUrl, visible).size(), 1u);
    // The centre is that of the part of the box in view.
    edge = {{name("edge"), 100, 580, 40, 100}};
    const std::vector<LinkInView> cut = CollectVisibleLinks(page, index, edge, kUrl, kUrl, visible);
    ASSERT_EQ(cut.size(), 1u);
    // The box runs from 580 to 680, but only 580 to 600 is in view, so the centre is 590. The
    // centre of the whole box, 630, would lie outside the view.
    EXPECT_FLOAT_EQ(cut[0].y, 590);
}

TEST(VisibleLinks, SiteOfUrl) {
    // The site is the text up to the first slash after ://, port included. Only a slash ends it,
    // so a query directly after the host stays in. Without :// or with nothing after it the site
    // is empty, and what stands before :// is not checked, as the last row shows.
    struct Case {
        const char* url;
        const char* site;
    } cases[] = {
        {"https://example.test:8443/dir/page.html", "https://example.test:8443"},
        {"http://a.test/", "http://a.test"},
        {"http://a.test", "http://a.test"},
        {"http://a.test?q=1", "http://a.test?q=1"},
        {"brevanta:newtab", ""},
        {"https://", ""},
        {"", ""},
        {"x/y://z/w", "x/y://z"},
    };
    for (const Case& c : cases) EXPECT_EQ(SiteOfUrl(c.url), c.site) << c.url;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Browser
