#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Brevanta/Css/RecordMatcher.h"
#include "CompileTestSupport.h"
#include "Compile/SelectorMatcher.h"
#include "Cascade/CascadeMemory.h"
#include "Css/SheetParser.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;

// A page and one style sheet, its selectors resolved against the page.
struct Fixture {
    CompiledPage page;
    Css::StyleContext context;
    std::unique_ptr<SelectorMatcher> matcher;
    std::vector<std::uint32_t> selectors;  // the rules' first selectors, in rule order

    Css::CascadeMemory cascade;

    Fixture(const std::string& html, const std::string& css)
        : page(Parse(html)), context(Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend())) {
        EXPECT_TRUE(Css::ParseStyleSheet(context, css, 1, 0, 0).has_value()) << css;
        DomDocumentKeys keys(*page.view);
        EXPECT_TRUE(Css::PrepareSelectorKeys(context, keys));
        for (std::uint64_t r = 0; r < context._rules.count; ++r) selectors.push_back(context._rules.items[r].firstSelector);
        matcher = std::make_unique<SelectorMatcher>(context, *page.view);
        const std::uint32_t n = page.view->ElementCount();
        cascade.Create(Css::CascadeLimits::ForDocument(n), Quorvane::VirtualMemoryBackend());
        cascade.ResetForDocument(n);
        const Core::Status s = matcher->ComputeStates(cascade.Output());
        EXPECT_TRUE(s) << Core::ErrorName(s.Code());
    }
    std::uint32_t ById(std::string_view id) const { return Testing::ElementById(*page.view, id); }
    // Rule r's first selector on the element, without conditions.
    bool Matches(std::uint32_t rule, std::string_view id) {
        Css::StateSet set{};
        return matcher->TryComplex(context._selectors.items[selectors[rule]], ById(id), false, set);
    }
};

// Expectations: for each rule (one selector each), the ids it matches among `ids`.
void ExpectRules(const std::string& html, const std::vector<std::string>& rules, const std::vector<std::string>& ids,
                 const std::vector<std::vector<std::string>>& want) {
    std::string css;
    for (const std::string& r : rules) css += r + " { color: red }\n";
    Fixture f(html, css);
    ASSERT_EQ(f.selectors.size(), rules.size()) << css;
    for (std::size_t r = 0; r < rules.size(); ++r) {
        std::vector<std::string> got;
        for (const std::string& id : ids)
            if (f.Matches(static_cast<std::uint32_t>(r), id)) got.push_back(id);
        EXPECT_EQ(got, want[r]) << rules[r];
    }
}

TEST(SelectorMatcher, StructuralCases) {
    const std::string html =
        "<ul id=u><li id=a>1<li id=b>2<li id=c>3<li id=d>4<li id=e>5</ul><p id=only><span id=s></span></p>";
    ExpectRules(html,
                {"li:first-child:last-child", "li:only-child", "span:only-child", "li:nth-child(-n+3)",
                 "li:nth-child(0n+0)", "li:nth-child(2n-2147483647)", "li:nth-last-child(2)", "li:nth-of-type(odd)",
                 "ul > li + li", "li ~ #d", "ul li:not(#b, #c)", "p span", ":is(#a, #e)", "li:empty", "span:empty",
                 "li:first-of-type", "li:last-of-type"},
                {"a", "b", "c", "d", "e", "s"},
                {{}, {}, {"s"}, {"a", "b", "c"}, {}, {"a", "c", "e"}, {"d"}, {"a", "c", "e"},
                 {"b", "c", "d", "e"}, {"d"}, {"a", "d", "e"}, {"s"}, {"a", "e"}, {}, {"s"}, {"a"}, {"e"}});
}

TEST(SelectorMatcher, FormStates) {
    const std::string html =
        "<fieldset disabled><legend><input id=inLegend></legend><legend><input id=inSecond></legend>"
        "<input id=inField><optgroup id=og></optgroup></fieldset>"
        "<select><optgroup disabled><option id=opt>x</option></optgroup><option id=free>y</option></select>"
        "<div contenteditable=TRUE id=edit><span id=editChild></span><div contenteditable=maybe><b id=passed></b></div>"
        "</div><input type=Checkbox id=box><input id=text><textarea id=ta readonly></textarea>"
        "<input id=req required><select id=sel required></select><button id=btn></button><input type=submit id=sub required>"
        "<my-element id=custom></my-element><font-face id=ff></font-face><button is=x-y id=isbtn></button>"
        "<input id=ph placeholder=p><input id=phv placeholder=p value=v><textarea id=tph placeholder=p></textarea>"
        "<details id=det open></details><dialog id=dlg></dialog><a id=link href=x></a><a id=nolink></a>";
    ExpectRules(html,
                {":disabled", ":enabled", ":read-write", ":read-only", ":required", ":optional", ":defined",
                 ":placeholder-shown", ":open", ":any-link"},
                {"inLegend", "inSecond", "inField", "og", "opt", "free", "edit", "editChild", "passed", "box", "text",
                 "ta", "req", "sel", "btn", "sub", "custom", "ff", "isbtn", "ph", "phv", "tph", "det", "dlg", "link",
                 "nolink"},
                {{"inSecond", "inField", "opt"},
                 {"inLegend", "og", "free", "box", "text", "ta", "req", "sel", "btn", "sub", "isbtn", "ph", "phv", "tph"},
                 {"inLegend", "edit", "editChild", "passed", "text", "req", "ph", "phv", "tph"},
                 {"inSecond", "inField", "og", "opt", "free", "box", "ta", "sel", "btn", "sub", "custom", "ff", "isbtn",
                  "det", "dlg", "link", "nolink"},
                 {"req", "sel"},
                 {"inLegend", "inSecond", "inField", "box", "text", "ta", "btn", "sub", "isbtn", "ph", "phv", "tph"},
                 {"inLegend", "inSecond", "inField", "og", "opt", "free", "edit", "editChild", "passed", "box", "text",
                  "ta", "req", "sel", "btn", "sub", "ff", "ph", "phv", "tph", "det", "dlg", "link", "nolink"},
                 {"ph", "tph"},
                 {"det"},
                 {"link"}});
}

TEST(SelectorMatcher, UserActionsBecomeConditions) {
    Fixture f("<div id=d><p id=p>x</p></div>", "div:hover p { color: red }\np:not(:hover) { color: blue }\n"
                                                 "p:focus:hover:active:focus-within:focus-visible { color: green }");
    const std::uint32_t d = f.ById("d"), p = f.ById("p");
    Css::StateSet set{};
    EXPECT_FALSE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[0]], p, false, set));
    ASSERT_TRUE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[0]], p, true, set));
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.conditions[0].kind, 0);
    EXPECT_EQ(set.conditions[0].state, 35);
    EXPECT_EQ(set.conditions[0].value, d);

    Css::StateSet negated{};
    ASSERT_TRUE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[1]], p, true, negated));
    ASSERT_EQ(negated.count, 1);
    EXPECT_EQ(negated.conditions[0].kind, 2);
    EXPECT_EQ(negated.conditions[0].state, 35);
    EXPECT_EQ(negated.conditions[0].value, p);
    Css::StateSet none{};
    EXPECT_FALSE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[1]], p, false, none));

    Css::StateSet five{};  // five user actions do not fit a state set
    EXPECT_FALSE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[2]], p, true, five));
    EXPECT_EQ(five.count, 0);
}

TEST(SelectorMatcher, HasNeverMatchesInsideHas) {
    Fixture f("<div id=d><p id=p>x</p></div>", "div:has(> p) { color: red }");
    Css::StateSet set{};
    EXPECT_TRUE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[0]], f.ById("d"), false, set));
    f.matcher->SetInsideHas(true);
    EXPECT_FALSE(f.matcher->TryComplex(f.context._selectors.items[f.selectors[0]], f.ById("d"), false, set));
}

TEST(SelectorMatcher, StateRows) {
    const std::string html =
        "<select><option id=s1 selected>a<option id=s2 selected>b</select>"
        "<select><option id=d1 disabled>a<option id=d2>b</select>"
        "<select size=1><option id=one>a</select><select size=0><option id=zero>a</select>"
        "<select size=+1><option id=plus>a</select><select size=abc><option id=abc>a</select>"
        "<select size=2><option id=two>a</select><select multiple><option id=m1 selected>a<option id=m2 selected>b</select>"
        "<select><optgroup disabled><option id=g1>a</optgroup><option id=g2>b</select>"
        "<form id=f1><input type=radio name=r id=r1><input type=radio name=r id=r2 checked>"
        "<input type=submit id=sub1><button id=sub2></button><input id=other form=f2></form>"
        "<form id=f2><button type=reset id=rst></button></form><input type=radio id=lone><input type=submit id=outside>"
        "<input type=CHECKBOX checked id=cb><progress id=p1></progress><progress id=p2 value=0.5></progress>"
        "<button form=f2 id=forf2></button><button form=nope id=noform></button>";
    ExpectRules(html, {":checked", ":default", ":indeterminate"},
                {"s1", "s2", "d1", "d2", "one", "zero", "plus", "abc", "two", "m1", "m2", "g1", "g2", "r1", "r2", "sub1",
                 "sub2", "other", "rst", "lone", "outside", "cb", "p1", "p2", "forf2", "noform"},
                {{"s2", "d2", "one", "zero", "plus", "abc", "m1", "m2", "g2", "r2", "cb"},
                 {"s1", "s2", "m1", "m2", "r2", "sub1", "cb", "forf2"},
                 {"lone", "p1"}});
}

TEST(SelectorMatcher, DirectionAndLanguage) {
    const std::string html =
        "<div dir=RTL id=r><p id=rp>x</p><div dir=sideways id=side><span id=ss></span></div><input type=tel id=tel>"
        "<bdi id=bdi>abc</bdi><div dir=ltr id=l></div><div dir=auto id=auto>\xD7\xA9</div></div><p id=plain></p>"
        "<div lang=de id=de><svg><rect id=rect /><g xml:lang=fr id=g /></svg></div>"
        "<p lang=en-US id=us></p><p lang=EN id=en></p><p lang=english id=eng></p>";
    ExpectRules(html, {":dir(rtl)", ":dir(ltr)", ":lang(de)", ":lang(en)", ":lang(fr)"},
                {"r", "rp", "side", "ss", "tel", "bdi", "l", "auto", "plain", "de", "rect", "g", "us", "en", "eng"},
                {{"r", "rp", "side", "ss", "auto"},
                 {"tel", "bdi", "l", "plain", "de", "rect", "g", "us", "en", "eng"},
                 {"de", "rect"},
                 {"us", "en"},
                 {"g"}});
}

TEST(SelectorMatcher, HasRows) {
    const std::string html =
        "<div id=child><p>x</p></div><div id=grand><span><p>y</p></span></div><div id=none><b></b></div>"
        "<section id=outer><div id=inner><em id=e></em></div></section>";
    ExpectRules(html, {"div:has(> p)", "div:has(p)", ":has(em)", "div:has(:is(p, :has(p)))"},
                {"child", "grand", "none", "outer", "inner", "e"},
                {{"child"}, {"child", "grand"}, {"outer", "inner"}, {"child", "grand"}});

    Fixture f("<div id=a><p id=p1>x</p><p id=p2>y</p></div><div id=b></div>", "div:has(:hover) { color: red }");
    Css::StateSet none{};
    const Css::SelectorRecord& s = f.context._selectors.items[f.selectors[0]];
    EXPECT_FALSE(f.matcher->TryComplex(s, f.ById("a"), false, none));
    Css::StateSet set{};
    ASSERT_TRUE(f.matcher->TryComplex(s, f.ById("a"), true, set));
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(set.conditions[0].state, 35);
    EXPECT_EQ(set.conditions[0].value, f.ById("p1"));  // the first walk that reached the anchor
    Css::StateSet empty{};
    EXPECT_FALSE(f.matcher->TryComplex(s, f.ById("b"), true, empty));
}

// The reference matcher's document, read from the same parsed page.
struct RefElement {
    std::string type, id;
    std::vector<std::string> classes;
    std::map<std::string, std::string> attrs;
    int parent = -1;
    std::vector<int> children;
};
struct RefDocument : CssTestSupport::TestTree<RefElement> {};

RefDocument FromView(DomView& v) {
    RefDocument d;
    const Html::DomStorage& doc = v.document;
    for (std::uint32_t e = 0; e < v.ElementCount(); ++e) {
        RefElement r;
        const std::uint32_t node = v.elements[e];
        r.type = v.elementId[e] ? std::string(Html::ElementNames::Name(v.kind[e], v.elementId[e]).value())
                                : std::string(v.UnknownElementName(e));
        if (v.idAtom[e]) r.id = doc.Atom(v.idAtom[e]);
        for (std::uint32_t c : v.classes[e]) r.classes.push_back(std::string(doc.Atom(c)));
        for (std::uint32_t a = doc.views.firstAttribute.data[node]; a < doc.views.firstAttribute.data[node] + doc.views.attributeCount.data[node]; ++a) {
            const std::uint16_t id = doc.views.attributeId.data[a];
            const std::string name(id ? Html::AttributeNames::NameOf(id) : doc.Atom(doc.views.attributeNameAtom.data[a]));
            r.attrs[name] = std::string(v.AttributeText(node, a));
        }
        r.parent = v.parent[e] == kNoElement ? -1 : static_cast<int>(v.parent[e]);
        if (r.parent >= 0) d.elements[static_cast<std::size_t>(r.parent)].children.push_back(static_cast<int>(e));
        d.elements.push_back(r);
    }
    return d;
}

TEST(SelectorMatcher, AgreesWithReferenceMatcherOnRandomInput) {
    std::mt19937 rng(5);
    static const char* const types[] = {"div", "p", "span", "a", "x-y"};
    static const char* const ids[] = {"i0", "i1", "i2", "i9"};
    static const char* const classes[] = {"c0", "c1", "c2", "c9"};
    static const char* const attrs[] = {"title", "lang", "data-k"};
    static const char* const values[] = {"en", "en-US", "x y", "fr"};
    auto compound = [&](int depth, auto& self) -> std::string {
        std::string s;
        if (rng() % 2) s += types[rng() % 5];
        if (rng() % 5 == 0) s += std::string("#") + ids[rng() % 4];
        for (int k = rng() % 3; k > 0; --k) s += std::string(".") + classes[rng() % 4];
        if (rng() % 4 == 0) {
            static const char* const ops[] = {"", "=", "|=", "^=", "~=", "*=", "$="};
            const char* op = ops[rng() % 7];
            s += std::string("[") + attrs[rng() % 3] + op + (*op ? std::string("\"") + (rng() % 2 ? "en" : "y") + "\"" : "") + "]";
        }
        if (rng() % 8 == 0) s += ":first-child";
        if (rng() % 8 == 0) s += ":last-child";
        if (depth == 0 && rng() % 6 == 0) s += ":not(" + self(1, self) + ", " + self(1, self) + ")";
        if (depth == 0 && rng() % 6 == 0) s += ":is(" + self(1, self) + ")";
        return s.empty() ? "*" : s;
    };
    for (int round = 0; round < 20; ++round) {
        std::string html = "<body>";
        std::vector<int> open;
        for (int i = 0; i < 60; ++i) {
            if (!open.empty() && rng() % 3 == 0) {
                html += std::string("</") + types[open.back()] + ">";
                open.pop_back();
                continue;
            }
            const int t = static_cast<int>(rng() % 5);
            html += std::string("<") + types[t];
            if (rng() % 3 == 0) html += std::string(" id=") + ids[rng() % 3];
            if (rng() % 2) {
                html += " class='";
                for (int k = rng() % 3; k >= 0; --k) html += std::string(classes[rng() % 3]) + " ";
                html += "'";
            }
            for (const char* a : attrs)
                if (rng() % 3 == 0) html += std::string(" ") + a + "='" + values[rng() % 4] + "'";
            html += ">";
            if (t == 3) {  // no nested links: the tree builder would close the outer one
                html += "</a>";
            } else {
                open.push_back(t);
            }
        }
        std::string css;
        for (int r = 0; r < 40; ++r) {
            std::string sel = compound(0, compound);
            for (int k = rng() % 3; k > 0; --k) {
                static const char* const combinators[] = {" ", " > ", " + ", " ~ "};
                sel = compound(0, compound) + combinators[rng() % 4] + sel;
            }
            css += sel + " { color: red }\n";
        }
        Fixture f(html, css);
        const RefDocument ref = FromView(*f.page.view);
        const CssTestSupport::RecordMatcher<RefDocument> reference{f.context, ref};
        int positives = 0;
        for (std::uint32_t r = 0; r < f.selectors.size(); ++r) {
            const Css::SelectorRecord& s = f.context._selectors.items[f.selectors[r]];
            for (std::uint32_t e = 0; e < f.page.view->ElementCount(); ++e) {
                Css::StateSet set{};
                const bool ours = f.matcher->TryComplex(s, e, false, set);
                ASSERT_EQ(ours, reference.Match(s, static_cast<int>(e))) << "rule " << r << " element " << e << "\n" << css;
                positives += ours;
            }
        }
        EXPECT_GT(positives, 0);
    }
}

}  // namespace
// :nth-* positions, counted once per pass, agree with counting the siblings one by one,
// from either end, of any type, of the element's type and among siblings matching a list.
TEST(SelectorMatcher, NthPositionsAgreeWithCountingSiblings) {
    std::mt19937 rng(17);
    static const char* const types[] = {"li", "p", "span"};
    std::string html = "<body>";
    int open = 0;
    for (int i = 0; i < 400; ++i) {
        if (open > 0 && rng() % 5 == 0) {
            html += "</div>";
            --open;
            continue;
        }
        if (rng() % 9 == 0) {
            html += "<div>";
            ++open;
            continue;
        }
        const char* t = types[rng() % 3];
        html += std::string("<") + t + (rng() % 2 ? " class=a" : " class=b") + "></" + t + ">";
    }
    const std::vector<std::string> rules = {".a",
                                            "p",
                                            ":nth-child(2n+1)",
                                            ":nth-last-child(3n+1)",
                                            ":nth-of-type(2n)",
                                            ":nth-last-of-type(odd)",
                                            ":nth-child(odd of .a)",
                                            ":nth-last-child(2n of .a)",
                                            ":nth-child(-n+3 of .a, p)"};
    std::string css;
    for (const std::string& r : rules) css += r + " { color: red }\n";
    Fixture f(html, css);
    ASSERT_EQ(f.selectors.size(), rules.size());
    const DomView& v = *f.page.view;
    const std::uint32_t n = v.ElementCount();
    auto matches = [&](std::uint32_t rule, std::uint32_t e) {
        Css::StateSet set{};
        return f.matcher->TryComplex(f.context._selectors.items[f.selectors[rule]], e, false, set);
    };
    auto isA = [&](std::uint32_t e) { return matches(0, e); };
    auto isP = [&](std::uint32_t e) { return matches(1, e); };
    auto count = [&](std::uint32_t e, bool fromEnd, auto pick) {
        std::uint32_t b = 1;
        const auto& step = fromEnd ? v.nextSibling : v.previousSibling;
        for (std::uint32_t x = step[e]; x != kNoElement; x = step[x]) b += pick(x);
        return b;
    };
    auto sameType = [&](std::uint32_t e) {
        return [&, e](std::uint32_t x) { return v.kind[x] == v.kind[e] && v.nameKey[x] == v.nameKey[e]; };
    };
    auto any = [](std::uint32_t) { return true; };
    auto nth = [](std::int64_t b, std::int64_t A, std::int64_t B) {
        if (A == 0) return b == B;
        const std::int64_t d = b - B;
        return d % A == 0 && d / A >= 0;
    };
    auto aOrP = [&](std::uint32_t x) { return isA(x) || isP(x); };
    int positives = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
        const bool want[] = {
            isA(e),
            isP(e),
            nth(count(e, false, any), 2, 1),
            nth(count(e, true, any), 3, 1),
            nth(count(e, false, sameType(e)), 2, 0),
            nth(count(e, true, sameType(e)), 2, 1),
            isA(e) && nth(count(e, false, isA), 2, 1),
            isA(e) && nth(count(e, true, isA), 2, 0),
            aOrP(e) && nth(count(e, false, aOrP), -1, 3),
        };
        for (std::uint32_t r = 2; r < rules.size(); ++r) {
            ASSERT_EQ(matches(r, e), want[r]) << rules[r] << " on element " << e;
            positives += want[r];
        }
    }
    EXPECT_GT(positives, 200);
}

// Matching :nth-* rules on long sibling lists costs work in proportion to the list, not to
// its square: positions are counted once, not again for every element.
TEST(SelectorMatcher, NthMatchingStaysLinearInTheSiblingCount) {
    auto stepsFor = [](int items) {
        std::string html = "<ul>";
        for (int i = 0; i < items; ++i) html += i % 3 ? "<li class=a>x</li>" : "<li class=b>x</li>";
        html += "</ul>";
        std::string css;
        for (int k = 1; k <= 10; ++k) css += "li:nth-child(" + std::to_string(k) + "n+" + std::to_string(k) + " of .a) { color: red }\n";
        css += "li:nth-child(even) { color: blue }\nli:nth-last-of-type(3n) { color: green }\n";
        Fixture f(html, css);
        f.matcher->nthSteps = 0;
        std::uint32_t matched = 0;
        for (std::uint32_t r = 0; r < f.selectors.size(); ++r)
            for (std::uint32_t e = 0; e < f.page.view->ElementCount(); ++e) {
                Css::StateSet set{};
                matched += f.matcher->TryComplex(f.context._selectors.items[f.selectors[r]], e, false, set);
            }
        EXPECT_GT(matched, std::uint32_t(items));
        return f.matcher->nthSteps;
    };
    const std::uint64_t small = stepsFor(2000), large = stepsFor(16000);
    ASSERT_GT(small, 0u);
    EXPECT_LE(double(large) / double(small), 8 * 1.25) << small << " steps for 2,000 items, " << large << " for 16,000";
}

}  // namespace Oskeldar::Brevanta::Compile
