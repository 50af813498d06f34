// The cascade tests' documents written out as HTML, parsed, and resolved by the page
// compile: every element's rows hold what the cascade harness's rows hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Brevanta/Cascade/HarnessCases.h"
#include "Cascade/CascadeMemory.h"
#include "CompileTestSupport.h"
#include "Compile/StyleResolution.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using CascadeHarness::Case;
using CascadeHarness::Document;
using CascadeHarness::Harness;
using CascadeHarness::Sheet;

std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The harness document as HTML; each element carries its index in data-h.
void Write(const Document& d, int e, std::string& html) {
    const CascadeHarness::Element& el = d.elements[size_t(e)];
    html += "<" + el.type + " data-h=" + std::to_string(e);
    if (!el.id.empty()) html += " id=\"" + Escaped(el.id) + "\"";
    if (!el.classes.empty()) {
        std::string joined;
        for (const std::string& c : el.classes) joined += (joined.empty() ? "" : " ") + c;
        html += " class=\"" + Escaped(joined) + "\"";
    }
    if (!el.style.empty()) html += " style=\"" + Escaped(el.style) + "\"";
    for (const auto& [name, value] : el.attrs) html += " " + name + "=\"" + Escaped(value) + "\"";
    html += ">";
    for (int child : el.children) Write(d, child, html);
    html += "</" + el.type + ">";
}

bool IsText(Css::CssValueKind k) {
    return k == Css::CssValueKind::String || k == Css::CssValueKind::Url || k == Css::CssValueKind::Identifier;
}
bool IsList(Css::CssValueKind k) {
    return k == Css::CssValueKind::CalcSum || k == Css::CssValueKind::List || k == Css::CssValueKind::Function;
}
// Values of two style contexts: text and lists compare by what they refer to.
bool SameValue(const Css::StyleContext& ca, Css::CssValue a, const Css::StyleContext& cb, Css::CssValue b) {
    if (a.kind != b.kind || a.aux != b.aux || a.count != b.count) return false;
    if (IsText(a.kind)) return a.b == b.b && (a.b == 0 || std::memcmp(ca._text.items + a.a, cb._text.items + b.a, a.b) == 0);
    if (IsList(a.kind)) {
        if (a.b != b.b) return false;
        for (std::uint32_t i = 0; i < a.count; ++i)
            if (!SameValue(ca, ca._listValues.items[a.a + i], cb, cb._listValues.items[b.a + i])) return false;
        return true;
    }
    return a == b;
}

std::string SameRows(const Css::StyleContext& ca, const Css::CascadeOutput& oa, Css::CascadeRows ra,
                     const Css::StyleContext& cb, const Css::CascadeOutput& ob, Css::CascadeRows rb) {
    const std::uint32_t rowsA[3] = {ra.layout, ra.box, ra.text}, rowsB[3] = {rb.layout, rb.box, rb.text};
    for (std::uint32_t g = 1; g <= 3; ++g) {
        const Css::EntrySpan x = oa.Group(g).Row(rowsA[g - 1]);
        const Css::EntrySpan y = ob.Group(g).Row(rowsB[g - 1]);
        if (x.count != y.count) return "group " + std::to_string(g) + " holds " + std::to_string(x.count) + " against " + std::to_string(y.count);
        for (std::uint32_t i = 0; i < x.count; ++i) {
            if (x.items[i].property != y.items[i].property)
                return "group " + std::to_string(g) + " entry " + std::to_string(i) + " is property " +
                       std::to_string(x.items[i].property) + " against " + std::to_string(y.items[i].property);
            if (!SameValue(ca, x.items[i].value, cb, y.items[i].value))
                return "group " + std::to_string(g) + " property " + std::to_string(x.items[i].property) + " differs";
        }
    }
    return {};
}

// Runs the harness and the compile over the same document and compares the rows of every
// element, of each state variant in order, and the variant counts.
void ExpectSameRows(Harness& h, const std::vector<Sheet>& sheets, bool userAgent, const std::string& what) {
    ASSERT_TRUE(h.Prepare(sheets, userAgent)) << what;
    const auto ran = h.Run(Css::CascadeLimits::ForDocument(std::uint32_t(h.doc.elements.size())));
    ASSERT_TRUE(ran.ok) << what << ": " << ran.table;

    std::string html = "<!DOCTYPE html>";
    Write(h.doc, 0, html);
    CompiledPage page = Testing::Parse(html);
    ASSERT_TRUE(page.view) << what;
    DomView& v = *page.view;
    std::vector<std::uint32_t> at(h.doc.elements.size(), kNoElement);
    for (std::uint32_t e = 0; e < v.ElementCount(); ++e)
        if (const auto index = v.Attribute(e, 0, "data-h")) at[std::stoul(std::string(*index))] = e;
    for (size_t e = 0; e < at.size(); ++e) {
        ASSERT_NE(at[e], kNoElement) << what << ": element " << e << " was lost in the parse of " << html;
        const int parent = h.doc.elements[e].parent;
        ASSERT_EQ(v.parent[at[e]], parent < 0 ? v.parent[at[e]] : at[size_t(parent)]) << what << ": the parse moved element " << e;
    }

    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    if (userAgent) {
        ASSERT_TRUE(Css::ParseUserAgentSheet(context));
    }
    for (const Sheet& s : sheets) ASSERT_TRUE(Css::ParseStyleSheet(context, s.text, s.origin, 0, 0).has_value()) << what;
    Css::CascadeMemory memory;
    memory.Create(Css::CascadeLimits::ForDocument(v.ElementCount()), Quorvane::VirtualMemoryBackend());
    memory.ResetForDocument(v.ElementCount());
    const Css::StyleEnvironment environment = h.environment;
    ASSERT_TRUE(ResolveElementStyles(context, v, memory, environment)) << what;

    const Css::CascadeOutput& ours = memory.Output();
    const Css::CascadeOutput& theirs = h.memory.Output();
    for (size_t e = 0; e < at.size(); ++e) {
        const Css::CascadeEntry& a = theirs.entries.items[e];
        const Css::CascadeEntry& b = ours.entries.items[at[e]];
        const std::string where = what + ": element " + std::to_string(e) + " (" + h.doc.elements[e].type + ") ";
        const std::string base = SameRows(h.context, theirs, {a.layoutRow, a.boxRow, a.textRow}, context, ours,
                                          {b.layoutRow, b.boxRow, b.textRow});
        EXPECT_EQ(base, "") << where;
        ASSERT_EQ(a.variantCount, b.variantCount) << where;
        for (std::uint32_t i = 0; i < a.variantCount; ++i) {
            const Css::VariantRecord& x = theirs._variants.items[a.variantFirst + i];
            const Css::VariantRecord& y = ours._variants.items[b.variantFirst + i];
            EXPECT_EQ(x.set.count, y.set.count) << where << "variant " << i;
            EXPECT_EQ(SameRows(h.context, theirs, {x.layoutRow, x.boxRow, x.textRow}, context, ours,
                               {y.layoutRow, y.boxRow, y.textRow}),
                      "")
                << where << "variant " << i;
        }
    }
}

// The cascade tests' tables over html > body > div#x.c > p.c. A case with presentational
// hints is left out: its hints are property values set by the test, which no HTML attribute
// of a div writes.
TEST(HarnessDocuments, CaseTablesGiveTheHarnessRows) {
    int compared = 0;
    for (const auto& table : {CascadeHarness::PrecedenceCases(), CascadeHarness::AnimationCases(), CascadeHarness::HandWorkedCases()})
        for (const Case& c : table) {
            if (!c.hints.empty()) continue;
            Harness h;
            const CascadeHarness::Tree t = CascadeHarness::MakeTree(h.doc);
            h.doc.elements[size_t(t.div)].style = c.style;
            std::vector<Sheet> sheets;
            if (!c.userAgent.empty()) sheets.push_back({0, c.userAgent});
            sheets.push_back({1, c.author});
            ExpectSameRows(h, sheets, c.builtInSheet, c.what);
            ++compared;
        }
    EXPECT_GT(compared, 0);
}

// Links, hover variants and sibling selectors over the user-agent sheet: the harness's
// matcher answers :link from the element (an a or area with href) as the compile does.
TEST(HarnessDocuments, LinksStatesAndSiblings) {
    struct Doc {
        const char* what;
        const char* sheet;
    };
    const Doc docs[] = {
        {"the user-agent sheet alone", ""},
        {"link colours", "a { color: green } :link { width: 3px } a:hover { color: red }"},
        {"sibling and child selectors", "p + p { width: 1px } div > p ~ p { margin-left: 2px } ul li:first-child { color: red }"},
        {"hover and not-hover", "p:hover { color: red } .c:not(:hover) { width: 4px } div:hover p { height: 1px }"},
        {"layers and importance", "@layer a, b; @layer b { p { color: blue } } @layer a { p.c { color: red !important } }"},
    };
    for (const Doc& d : docs) {
        Harness h;
        Document& doc = h.doc;
        const int html = doc.Add(-1, "html");
        const int body = doc.Add(html, "body");
        const int div = doc.Add(body, "div", {"c"}, "x");
        doc.Add(div, "p", {"c"});
        const int second = doc.Add(div, "p");
        const int link = doc.Add(second, "a");
        doc.elements[size_t(link)].attrs["href"] = "/x";
        doc.Add(second, "a");  // no href: not a link
        doc.Add(div, "p", {"c"});
        const int list = doc.Add(body, "ul");
        doc.Add(list, "li");
        doc.Add(list, "li", {"c"});
        doc.elements[size_t(div)].style = "margin-top: 5px";
        ExpectSameRows(h, {{1, d.sheet}}, true, d.what);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
