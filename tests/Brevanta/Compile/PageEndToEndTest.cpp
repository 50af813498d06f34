// Whole pages from HTML text: cascaded values, node rows and image rows worked out by hand
// from the HTML and CSS rules, in the cascade's terms (relative font sizes and margins stay
// relative, a value equal to the initial value is not stored).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Cascade/Rows.h"
#include "CompileTestSupport.h"
#include "Compile/ModelCollection.h"
#include "Compile/PageCompile.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Css::CssValue;

// Pixels are kept in 64ths, so 5px is 320. Rounding rather than truncating keeps a product just
// under a whole number from losing one.
CssValue PageEndToEndPx(double px) { return CssValue::Length(1, std::int32_t(std::lround(px * 64))); }
// Em values are kept in ten-thousandths: 0.67em is 6700. The first argument is the unit, 3 here
// and 1 for pixels.
CssValue PageEndToEndEm(double em) { return CssValue::Length(3, std::int32_t(std::lround(em * 10000))); }
// The name must be a known keyword, since the lookup result is dereferenced without a check.
CssValue PageEndToEndKw(const char* name) { return CssValue::Keyword(*Css::CssKeywords::Find(name)); }
// Red sits in the lowest byte and alpha, always full here, in the highest: pure red is 0xFF0000FF.
CssValue PageEndToEndRgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return CssValue::Color(r | g << 8 | b << 16 | 0xFFu << 24); }
// Marks a row that expects no stored value at all. The test checks it against a null pointer and
// does not look for a stored Initial.
const CssValue kPageEndToEndAbsent = CssValue::Simple(Css::CssValueKind::Initial);

struct PageEndToEndSite {
    // Keyed by absolute URL; the tests put the directory in front of the short names used in their
    // tables.
    std::map<std::string, std::string> files;
    PageSource Source() {
        PageSource s;
        s.url = "https://example.test/dir/page.html";
        // Captures this, so the site has to live as long as the source. No image loader is set,
        // and the image rows checked below do not need one.
        s.sheet = [this](std::string_view url) -> std::optional<LoadedSheet> {
            const auto it = files.find(std::string(url));
            if (it == files.end()) return std::nullopt;
            return LoadedSheet{it->second, it->first, {}};
        };
        return s;
    }
};

struct PageEndToEndCase {
    const char* what;
    std::string html;
    std::map<std::string, std::string> files;  // file name in dir/ -> text
    const char* property;
    // Compared only when identifier is null.
    CssValue expected;  // of the element with id t
    // Needed because an identifier value holds an offset into the text of its own style context,
    // so no expected value can be written down beforehand.
    const char* identifier = nullptr;  // an identifier value (counter-style names): its text
};

TEST(PageEndToEnd, CascadedValues) {
    // Each row is a page of its own, and one without a doctype runs in quirks mode. Some rows set
    // one rule against another: with "@layer a, b" the p rule in b beats the #t rule in a, because
    // layer order counts before specificity. In quirks mode 000080 reads as the number 80 and
    // needs its leading zeros back to give blue 128. Where a.css and its import both set width,
    // the importing sheet wins with 1px, while the imported height of 3px still comes through.
    const PageEndToEndCase cases[] = {
        {"h1 font size stays relative", "<h1 id=t>x</h1>", {}, "font-size", PageEndToEndEm(2)},
        {"h1 block margins", "<!DOCTYPE html><h1 id=t>x</h1>", {}, "margin-top", PageEndToEndEm(0.67)},
        // Quirks mode (no doctype): edge margins of the body and cells (zero, the initial value,
        // is not kept), hashless colours, unitless lengths; a doctype turns each off.
        {"an h1 first in a quirks body", "<h1 id=t>x</h1>", {}, "margin-top", kPageEndToEndAbsent},
        {"an h1 first in a centre first in a quirks body", "<center><h1 id=t>x</h1></center>", {}, "margin-top",
         kPageEndToEndAbsent},
        {"an h1 after text keeps its margin", "y<h1 id=t>x</h1>", {}, "margin-top", PageEndToEndEm(0.67)},
        {"the author's margin wins over the quirk", "<style>h1 { margin-top: 5px }</style><h1 id=t>x</h1>", {},
         "margin-top", PageEndToEndPx(5)},
        {"the last p of a cell", "<table><tr><td><p>a<p id=t>x</table>", {}, "margin-bottom", kPageEndToEndAbsent},
        {"a p before another in a cell", "<table><tr><td><p id=t>a<p>x</table>", {}, "margin-bottom", PageEndToEndEm(1)},
        {"a unitless width in quirks mode", "<style>p { width: 100 }</style><p id=t>x", {}, "width", PageEndToEndPx(100)},
        {"a unitless width with a doctype", "<!DOCTYPE html><style>p { width: 100 }</style><p id=t>x", {}, "width",
         kPageEndToEndAbsent},
        {"a unitless length in a style attribute", "<p id=t style='margin-left: 7'>x", {}, "margin-left", PageEndToEndPx(7)},
        {"a hashless colour in quirks mode", "<style>p { color: ff8000 }</style><p id=t>x", {}, "color",
         PageEndToEndRgb(255, 128, 0)},
        {"a hashless colour written as a number", "<style>p { background-color: 000080 }</style><p id=t>x", {},
         "background-color", PageEndToEndRgb(0, 0, 128)},
        {"a hashless colour with a doctype", "<!DOCTYPE html><style>p { color: ff8000 }</style><p id=t>x", {}, "color",
         kPageEndToEndAbsent},
        {"body margin", "<body id=t>", {}, "margin-left", PageEndToEndPx(8)},
        {"paragraph margin", "<p id=t>x", {}, "margin-bottom", PageEndToEndEm(1)},
        {"list padding", "<ul id=t><li>x</ul>", {}, "padding-left", PageEndToEndPx(40)},
        {"list items", "<ul><li id=t>x</ul>", {}, "display", PageEndToEndKw("list-item")},
        {"nested list markers", "<ul><li><ul id=t><li>x</ul></ul>", {}, "list-style-type", kPageEndToEndAbsent, "circle"},
        {"ordered list markers", "<ol id=t><li>x</ol>", {}, "list-style-type", kPageEndToEndAbsent, "decimal"},
        {"cell padding", "<table><tr><td id=t>x</table>", {}, "padding-top", PageEndToEndPx(1)},
        {"caption alignment", "<table><caption id=t>c</caption><tr><td>x</table>", {}, "text-align", PageEndToEndKw("center")},
        {"a linked sheet", "<link rel=stylesheet href=a.css><p id=t>x", {{"a.css", "p { color: red }"}}, "color", PageEndToEndRgb(255, 0, 0)},
        {"the importing sheet comes after its import", "<link rel=stylesheet href=a.css><p id=t>x",
         {{"a.css", "@import url(b.css); p { width: 1px }"}, {"b.css", "p { width: 2px; height: 3px }"}}, "width", PageEndToEndPx(1)},
        {"an imported declaration", "<link rel=stylesheet href=a.css><p id=t>x",
         {{"a.css", "@import url(b.css); p { width: 1px }"}, {"b.css", "p { width: 2px; height: 3px }"}}, "height", PageEndToEndPx(3)},
        {"unlayered beats an imported layer", "<link rel=stylesheet href=a.css><p id=t>x",
         {{"a.css", "@import url(b.css) layer(x); p { color: blue }"}, {"b.css", "#t { color: green }"}}, "color", PageEndToEndRgb(0, 0, 255)},
        {"a print sheet", "<link rel=stylesheet href=a.css media=print><p id=t>x", {{"a.css", "p { width: 5px }"}}, "width", kPageEndToEndAbsent},
        {"a screen sheet", "<link rel=stylesheet href=a.css media=screen><p id=t>x", {{"a.css", "p { width: 5px }"}}, "width", PageEndToEndPx(5)},
        {"a print import", "<style>@import url(b.css) print;</style><p id=t>x", {{"b.css", "p { width: 5px }"}}, "width", kPageEndToEndAbsent},
        {"the style attribute beats an id", "<style>#t { width: 1px }</style><p id=t style='width: 2px'>x", {}, "width", PageEndToEndPx(2)},
        {"an important rule beats the style attribute", "<style>p { width: 1px !important }</style><p id=t style='width: 2px'>x", {},
         "width", PageEndToEndPx(1)},
        {"a width hint", "<img id=t width=40>", {}, "width", PageEndToEndPx(40)},
        {"an author rule beats a hint", "<style>img { height: 10px }</style><img id=t height=30>", {}, "height", PageEndToEndPx(10)},
        {"hidden", "<p id=t hidden>x", {}, "display", PageEndToEndKw("none")},
        {"colour inherits from body", "<style>body { color: red }</style><p id=t>x", {}, "color", PageEndToEndRgb(255, 0, 0)},
        {"an inherited relative size is 1em", "<div style='font-size: 2em'><p id=t>x</div>", {}, "font-size", PageEndToEndEm(1)},
        {"hover does not hold", "<style>p:hover { color: red }</style><p id=t>x", {}, "color", kPageEndToEndAbsent},
        {"not hover holds", "<style>p:not(:hover) { color: red }</style><p id=t>x", {}, "color", PageEndToEndRgb(255, 0, 0)},
        {"first child", "<style>p:first-child { width: 1px }</style><div><p id=t>a</p><p>b</p></div>", {}, "width", PageEndToEndPx(1)},
        {"nth child", "<style>p:nth-child(2n) { width: 2px }</style><div><p>a</p><p id=t>b</p></div>", {}, "width", PageEndToEndPx(2)},
        {"attribute case flag", "<style>p[data-x=A i] { width: 3px }</style><p id=t data-x=a>x", {}, "width", PageEndToEndPx(3)},
        {"checked box", "<style>input:checked { width: 4px }</style><input id=t type=checkbox checked>", {}, "width", PageEndToEndPx(4)},
        {"disabled by its fieldset", "<style>input:disabled { width: 5px }</style><fieldset disabled><input id=t></fieldset>", {},
         "width", PageEndToEndPx(5)},
        {"the later selected option", "<style>option:checked { width: 6px }</style><select><option selected>a<option id=t selected>b</select>",
         {}, "width", PageEndToEndPx(6)},
        {"the earlier selected option is not checked",
         "<style>option:checked { width: 6px }</style><select><option id=t selected>a<option selected>b</select>", {}, "width", kPageEndToEndAbsent},
        {"language from an ancestor", "<style>p:lang(en) { width: 7px }</style><div lang=en-US><p id=t>x</div>", {}, "width", PageEndToEndPx(7)},
        {"is() over a child", "<style>:is(div, section) > p { width: 8px }</style><section><p id=t>x</section>", {}, "width", PageEndToEndPx(8)},
        {"a media rule that holds at 1280", "<style>@media (min-width: 1000px) { p { width: 1px } }</style><p id=t>x", {}, "width", PageEndToEndPx(1)},
        {"a media rule that does not", "<style>@media (max-width: 1000px) { p { width: 1px } }</style><p id=t>x", {}, "width", kPageEndToEndAbsent},
        {"the later layer wins", "<style>@layer a, b; @layer b { p { width: 1px } } @layer a { #t { width: 2px } }</style><p id=t>x", {},
         "width", PageEndToEndPx(1)},
        {"direction from an ancestor", "<style>p:dir(rtl) { width: 9px }</style><div dir=rtl><p id=t>x</div>", {}, "width", PageEndToEndPx(9)},
        {"has a child", "<style>div:has(> p) { width: 10px }</style><div id=t><p>x</div>", {}, "width", PageEndToEndPx(10)},
    };
    for (const PageEndToEndCase& c : cases) {
        // A new site for each row keeps the files of one case from answering the requests of
        // another.
        PageEndToEndSite site;
        for (const auto& [name, text] : c.files) site.files["https://example.test/dir/" + name] = text;
        auto page = ParseAndCompile(Testing::Bytes(c.html), site.Source(), CompileMemory());
        ASSERT_TRUE(page) << c.what;
        // Every page in the table needs an element with id t; it is the only one looked at.
        const std::uint32_t e = Testing::ElementById(*page->view, "t");
        const Css::CascadeOutput& o = page->memory.cascade->Output();
        // Yields null when the element has no stored value for the property, which the branches
        // below tell apart from a wrong value.
        const CssValue* v = o.FindCascaded(o.entries.items[e], *Css::CssProperties::Find(c.property));
        // Has to be tested first: the identifier rows carry the absent marker in expected and
        // would otherwise be required to have no value.
        if (c.identifier) {
            ASSERT_NE(v, nullptr) << c.what;
            ASSERT_EQ(v->kind, Css::CssValueKind::Identifier) << c.what;
            // For an identifier, a is the start and b the length of its text in the style context,
            // so the text is not read up to a terminator.
            EXPECT_EQ(std::string_view(page->memory.styleContext->_text.items + v->a, v->b), c.identifier) << c.what;
        } else if (c.expected == kPageEndToEndAbsent) {
            // Covers both a rule that did not apply, such as a print sheet, and a value dropped
            // because it equals the initial one, such as a zero margin.
            EXPECT_EQ(v, nullptr) << c.what;
        } else {
            ASSERT_NE(v, nullptr) << c.what;
            // The raw kind, aux and a fields go into the message because a failed comparison alone
            // would not show which value was found.
            EXPECT_TRUE(Css::ValuesEqual(*page->memory.styleContext, *v, c.expected))
                << c.what << ": kind " << int(v->kind) << " aux " << int(v->aux) << " a " << v->a;
        }
    }
}

// Generated text rows: what each page's ::before rows read.
TEST(PageEndToEnd, GeneratedText) {
    struct G {
        const char* html;
        // In row order. An empty list means that the page must have no ::before text at all.
        std::vector<std::string> texts;
    };
    // The list cases follow the counter: start=5 gives 5 and 6, and value=10 on the first item
    // makes the next one 11. The nested q has to open with a different mark than the outer one. An
    // img is a replaced element and gets no ::before, so its rule leaves nothing.
    const G cases[] = {
        {"<style>p::before { content: 'a' }</style><p>x</p>", {"a"}},
        {"<style>li::before { content: counter(list-item) '.' }</style><ol start=5><li>x<li>y</ol>", {"5.", "6."}},
        {"<style>li::before { content: counter(list-item) }</style><ol><li value=10>x<li>y</ol>", {"10", "11"}},
        {"<q>a<q>b</q></q>", {"\xE2\x80\x9C", "\xE2\x80\x98"}},
        {"<style>img::before { content: 'never' }</style><img>", {}},
    };
    for (const G& g : cases) {
        PageEndToEndSite site;
        auto page = ParseAndCompile(Testing::Bytes(g.html), site.Source(), CompileMemory());
        ASSERT_TRUE(page) << g.html;
        std::vector<std::string> got;
        const CompiledNodes& n = page->nodes;
        // Collects text rows, kind 0, whose parent row is a ::before, pseudo 1. The test for kNone
        // must come before the parent is used as an index. Since ::after rows are passed over,
        // each q adds only its opening mark.
        for (std::uint32_t r = 0; r < n.Size(); ++r)
            if (n.kind[r] == 0 && n.parent[r] != Html::kNone && n.pseudo[n.parent[r]] == 1) got.emplace_back(page->Text(r));
        EXPECT_EQ(got, g.texts) << g.html;
    }
}

TEST(PageEndToEnd, ImageRows) {
    struct I {
        const char* what;
        const char* html;
        std::map<std::string, std::string> files;
        // The device pixel ratio, the only part of the source that varies between the rows.
        double ratio;
        std::vector<std::string> urls;  // of the image rows in order
    };
    // In the srcset rows src takes part as the 1x candidate, so ratio 1 picks a.png and ratio 2
    // picks b.png. A URL in a sheet resolves against that sheet: ../img/x.png from dir/css/s.css
    // is dir/img/x.png, not a path beside dir.
    const I cases[] = {
        {"srcset at ratio 2", "<img src=a.png srcset='b.png 2x'>", {}, 2, {"https://example.test/dir/b.png"}},
        {"srcset at ratio 1", "<img src=a.png srcset='b.png 2x'>", {}, 1, {"https://example.test/dir/a.png"}},
        {"webp with modern types off", "<picture><source type=image/webp srcset=w.webp><img src=a.png></picture>", {}, 1,
         {"https://example.test/dir/a.png"}},
        {"a style attribute background", "<div style='background-image: url(bg.png)'></div>", {}, 1, {"https://example.test/dir/bg.png"}},
        {"a sheet's background against the sheet", "<link rel=stylesheet href=css/s.css><div></div>",
         {{"css/s.css", "div { background-image: url(../img/x.png) }"}}, 1, {"https://example.test/dir/img/x.png"}},
        {"a base element", "<base href=https://cdn.test/b/><img src=a.png>", {}, 1, {"https://cdn.test/b/a.png"}},
        {"a hidden image has no row", "<img src=a.png style='display: none'><img src=b.png>", {}, 1, {"https://example.test/dir/b.png"}},
    };
    for (const I& c : cases) {
        PageEndToEndSite site;
        for (const auto& [name, text] : c.files) site.files["https://example.test/dir/" + name] = text;
        PageSource source = site.Source();
        // Set directly, without SetViewport, so the viewport and the image type flag keep their
        // defaults. The webp row relies on that flag being off.
        source.devicePixelRatio = c.ratio;
        auto page = ParseAndCompile(Testing::Bytes(c.html), source, CompileMemory());
        ASSERT_TRUE(page) << c.what;
        // Comparing the whole list also catches a row too many, which is what the hidden image
        // case depends on.
        EXPECT_EQ(page->images.url, c.urls) << c.what;
    }
}

TEST(PageEndToEnd, ALoadedModelHidesItsFallback) {
    PageEndToEndSite site;
    PageSource source = site.Source();
    // Switches model collection on; without it the page would have no model rows.
    source.models = 1;
    std::vector<std::uint8_t> glb(20);
    // The smallest binary glTF layout: magic, version 2, total length 0x14, which is 20, then an
    // empty chunk of type JSON. The bytes contain zeros, so they are copied by count; a string
    // copy would stop at the first one.
    std::memcpy(glb.data(), "glTF\x02\0\0\0\x14\0\0\0\0\0\0\0JSON", 20);
    source.model = [&](std::string_view url) {
        LoadedModel m;
        // State 2 goes to this one URL, which also checks that src=m.glb was resolved against the
        // page. Any other request gets the default, a model that did not load.
        if (url == "https://example.test/dir/m.glb") m = LoadedModel{2, std::string(url), glb, glb.size()};
        return m;
    };
    // One image is the fallback inside the model and one stands outside it. Only the second may
    // get a row once the model has loaded.
    auto page = ParseAndCompile(Testing::Bytes("<model src=m.glb><img src=f.png></model><img src=g.png>"), source, CompileMemory());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->models.Size(), 1u);
    EXPECT_EQ(page->models.state[0], 2);
    // The format has to come out as binary for the bytes built above.
    EXPECT_EQ(page->models.format[0], kModelBinary);
    EXPECT_EQ(page->images.url, (std::vector<std::string>{"https://example.test/dir/g.png"}));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
