#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CascadeHarness.h"
#include "Cascade/Rows.h"
#include "Css/CssProperties.h"

using namespace CascadeHarness;

namespace {

uint16_t Id(const char* name) { return *CssProperties::Find(name); }
CssValue Px(double px) { return CssValue::Length(1, int32_t(std::lround(px * 64))); }
CssValue Em(double em) { return CssValue::Length(3, int32_t(std::lround(em * 10000))); }
CssValue Kw(const char* name) { return CssValue::Keyword(*CssKeywords::Find(name)); }
CssValue Rgb(uint32_t r, uint32_t g, uint32_t b) { return CssValue::Color(r | g << 8 | b << 16 | 0xFFu << 24); }
const CssValue kAbsent = CssValue::Simple(CssValueKind::Initial);  // marks "not in the row"

// A root html element with a body, a div#x.c inside and a p.c inside the div.
struct Tree {
    int html, body, div, p;
};
Tree MakeTree(Document& d) {
    Tree t;
    t.html = d.Add(-1, "html");
    t.body = d.Add(t.html, "body");
    t.div = d.Add(t.body, "div", {"c"}, "x");
    t.p = d.Add(t.div, "p", {"c"});
    return t;
}

struct Case {
    const char* what;
    std::string userAgent;  // a user-agent origin sheet of the case's own
    std::string author;
    std::string style;      // the div's style attribute
    std::vector<PropertyValuePair> hints;  // the div's presentational hints
    char element;           // 'h' html, 'b' body, 'd' div, 'p' p
    const char* property;
    CssValue expected;      // kAbsent: the row holds no entry for the property
    bool builtInSheet = false;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Harness h;
        const Tree t = MakeTree(h.doc);
        h.doc.elements[size_t(t.div)].style = c.style;
        h.doc.elements[size_t(t.div)].hints = c.hints;
        std::vector<Sheet> sheets;
        if (!c.userAgent.empty()) sheets.push_back({0, c.userAgent});
        sheets.push_back({1, c.author});
        ASSERT_TRUE(h.Prepare(sheets, c.builtInSheet)) << c.what;
        const PassResult r = h.Run(CascadeLimits::ForDocument(4));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.table;
        const int e = c.element == 'h' ? t.html : c.element == 'b' ? t.body : c.element == 'd' ? t.div : t.p;
        const CssValue* v = h.memory.Output().FindCascaded(h.Entry(e), Id(c.property));
        if (c.expected == kAbsent) {
            EXPECT_EQ(v, nullptr) << c.what;
        } else {
            ASSERT_NE(v, nullptr) << c.what;
            EXPECT_TRUE(ValuesEqual(h.context, *v, c.expected))
                << c.what << ": kind " << int(v->kind) << " aux " << int(v->aux) << " a " << v->a << " b " << v->b;
        }
    }
}

}  // namespace

TEST(CascadeTest, PrecedenceOverHarnessDocuments) {
    const uint16_t width = Id("width");
    RunCases({
        {"the later of two equal declarations wins", "", "div { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"specificity beats order", "", "#x { width: 1px } div { width: 2px }", "", {}, 'd', "width", Px(1)},
        {"style attribute beats any rule of its class", "", "@layer a { #x.c { width: 1px } } #x.c#x { width: 3px }",
         "width: 5px", {}, 'd', "width", Px(5)},
        {"an important rule beats a normal style attribute", "", "div { width: 1px !important }", "width: 5px", {}, 'd', "width", Px(1)},
        {"an important style attribute beats an important rule", "", "#x { width: 1px !important }", "width: 5px !important", {}, 'd', "width", Px(5)},
        {"normal: the later layer wins", "", "@layer a, b; @layer b { div { width: 2px } } @layer a { #x { width: 1px } }", "", {}, 'd', "width", Px(2)},
        {"important: the earlier layer wins", "", "@layer a, b; @layer a { div { width: 1px !important } } @layer b { #x { width: 2px !important } }", "", {}, 'd', "width", Px(1)},
        {"unlayered normal beats layered", "", "div { width: 3px } @layer a { #x#x { width: 1px } }", "", {}, 'd', "width", Px(3)},
        {"layered important beats unlayered important", "", "#x { width: 3px !important } @layer a { div { width: 1px !important } }", "", {}, 'd', "width", Px(1)},
        {"user-agent important beats author important", "div { width: 1px !important }", "#x { width: 2px !important }", "", {}, 'd', "width", Px(1)},
        {"author normal beats user-agent normal", "#x { width: 1px }", "div { width: 2px }", "", {}, 'd', "width", Px(2)},
        {"a hint loses to an author normal declaration", "", "div { width: 2px }", "", {{width, 0, Px(7)}}, 'd', "width", Px(2)},
        {"a hint beats the user-agent sheet", "#x { width: 1px }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(7)},
        {"a user-agent important beats a hint", "#x { width: 1px !important }", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(1)},
    });
}

TEST(CascadeTest, LayerOrderPutsSublayersFirstAndUnlayeredLast) {
    Harness h;
    MakeTree(h.doc);
    ASSERT_TRUE(h.Prepare({{1, "@layer A, B, C; @layer B.x { p { width: 1px } }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    const StyleContext& c = h.context;
    ASSERT_EQ(c._layers.count, 4u);
    std::map<std::string, uint32_t> order;
    for (uint32_t i = 0; i < 4; ++i) {
        std::string name(c.TextAt(c._layers[i].nameOffset, c._layers[i].nameLength));
        if (c._layers[i].parentLayer) name = std::string(c.TextAt(c._layers[c._layers[i].parentLayer - 1].nameOffset,
                                                                 c._layers[c._layers[i].parentLayer - 1].nameLength)) + "." + name;
        order[name] = h.memory.Output().layerOrder.items[i + 1];
    }
    EXPECT_EQ(order["A"], 0u);
    EXPECT_EQ(order["B.x"], 1u);
    EXPECT_EQ(order["B"], 2u);
    EXPECT_EQ(order["C"], 3u);
    EXPECT_EQ(h.memory.Output().layerOrder.items[0], 4u);
}

TEST(CascadeTest, AnimationSnapshot) {
    const std::string frames = "@keyframes k { from { width: 1px } to { width: 2px } } ";
    auto anim = [&](const std::string& more) { return frames + "div { animation-name: k; animation-duration: 1s; " + more + " }"; };
    RunCases({
        {"forwards shows the 100% block", "", anim("animation-fill-mode: forwards"), "", {}, 'd', "width", Px(2)},
        {"reverse shows the 0% block", "", anim("animation-fill-mode: forwards; animation-direction: reverse"), "", {}, 'd', "width", Px(1)},
        {"two alternate iterations end at 0%", "", anim("animation-fill-mode: both; animation-iteration-count: 2; animation-direction: alternate"), "", {}, 'd', "width", Px(1)},
        {"without a forwards fill nothing changes", "", anim("animation-fill-mode: backwards"), "", {}, 'd', "width", kAbsent},
        {"an important declaration keeps its value", "", anim("animation-fill-mode: forwards") + " #x { width: 9px !important }", "", {}, 'd', "width", Px(9)},
        {"an animation beats a normal declaration", "", anim("animation-fill-mode: forwards") + " #x { width: 9px }", "", {}, 'd', "width", Px(2)},
        {"an infinite count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: infinite"), "", {}, 'd', "width", kAbsent},
        {"a fractional count shows nothing", "", anim("animation-fill-mode: forwards; animation-iteration-count: 1.5"), "", {}, 'd', "width", kAbsent},
        {"a list of animations shows nothing", "", frames + "div { animation-name: k, k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
        {"paused with a negative delay, unfinished, shows nothing", "", anim("animation-fill-mode: forwards; animation-play-state: paused; animation-delay: -0.5s"), "", {}, 'd', "width", kAbsent},
        {"paused with a positive delay and backwards shows the first frame", "", anim("animation-fill-mode: backwards; animation-play-state: paused; animation-delay: 2s"), "", {}, 'd', "width", Px(1)},
        {"the later of two keyframes rules of one name is used", "", anim("animation-fill-mode: forwards") + " @keyframes k { to { width: 5px } }", "", {}, 'd', "width", Px(5)},
        {"names compare byte for byte", "", "@keyframes K { to { width: 5px } } div { animation-name: k; animation-duration: 1s; animation-fill-mode: forwards }", "", {}, 'd', "width", kAbsent},
    });
}

TEST(CascadeTest, AnimationFrameChooser) {
    struct F {
        float iterations;
        int32_t delay;
        const char* direction;
        const char* fill;
        bool paused;
        int offset;  // -1: not applied
    };
    const F cases[] = {
        {1, 0, "normal", "forwards", false, 65535}, {1, 0, "reverse", "both", false, 0},
        {2, 0, "alternate", "forwards", false, 0},  {2, 0, "alternate-reverse", "forwards", false, 65535},
        {3, 0, "alternate", "forwards", false, 65535}, {0, 0, "reverse", "forwards", false, 65535},
        {1, 0, "normal", "none", false, -1},        {-1, 0, "normal", "forwards", false, -1},
        {NAN, 0, "normal", "forwards", false, -1},  {1, 500, "normal", "backwards", true, 0},
        {1, 500, "reverse", "both", true, 65535},   {1, 500, "normal", "forwards", true, -1},
        {1, 0, "normal", "none", true, 0},          {1, -2000, "normal", "forwards", true, 65535},
        {1, -2000, "normal", "none", true, -1},
    };
    for (const F& f : cases) {
        const AnimationTiming t{1000, f.delay, f.iterations, *CssKeywords::Find(f.direction), *CssKeywords::Find(f.fill),
                                uint8_t(f.paused)};
        const AnimationFrame r = ChooseAnimationFrame(t);
        EXPECT_EQ(r.apply ? int(r.offset) : -1, f.offset) << f.iterations << " " << f.delay << " " << f.direction << " " << f.fill;
    }
}

// Cascaded values worked out by hand from the cascading rules, in the cascade's terms: a
// relative font-size stays relative, values equal to the initial value are not stored.
TEST(CascadeTest, HandWorkedCascadedValues) {
    const CssValue red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255);
    const uint16_t width = Id("width");
    const CssValue inherit = CssValue::Simple(CssValueKind::Inherit);
    Case ua{"", "", "", "", {}, 'd', "display", Kw("block"), true};
    auto withSheet = [](Case c) {
        c.builtInSheet = true;
        return c;
    };
    RunCases({
        {"own colour", "", "p { color: red }", "", {}, 'p', "color", red},
        {"colour inherits", "", "div { color: red }", "", {}, 'p', "color", red},
        {"width does not inherit", "", "div { width: 10px }", "", {}, 'p', "width", kAbsent},
        {"explicit inherit of width", "", "div { width: 10px } p { width: inherit }", "", {}, 'p', "width", Px(10)},
        {"initial drops the inherited colour", "", "div { color: red } p { color: initial }", "", {}, 'p', "color", kAbsent},
        {"unset of an inherited property inherits", "", "div { color: red } p { color: unset }", "", {}, 'p', "color", red},
        {"unset of width is initial", "", "div { width: 3px } p { width: unset }", "", {}, 'p', "width", kAbsent},
        {"currentcolor of color takes the parent's", "", "div { color: blue } p { color: currentcolor }", "", {}, 'p', "color", blue},
        {"currentcolor of color on the root is no value", "", "html { color: currentcolor }", "", {}, 'h', "color", kAbsent},
        {"class beats type", "", ".c { color: red } p { color: blue }", "", {}, 'p', "color", red},
        {"type and class beat a class", "", "p.c { color: red } .c { color: blue }", "", {}, 'p', "color", red},
        {"an id beats three classes", "", "#x { color: red } div.c.c.c { color: blue }", "", {}, 'd', "color", red},
        {"important beats specificity", "", "p { color: red !important } #x p.c { color: blue }", "", {}, 'p', "color", red},
        {"unlayered beats a layer", "", "@layer base { p.c.c { color: red } } p { color: blue }", "", {}, 'p', "color", blue},
        {"important in a layer beats unlayered important", "", "@layer base { p { color: red !important } } p.c { color: blue !important }", "", {}, 'p', "color", red},
        {"the later layer wins for normal declarations", "", "@layer a, b; @layer b { p { color: blue } } @layer a { p.c { color: red } }", "", {}, 'p', "color", blue},
        {"a longhand after its shorthand wins", "", "p { margin: 1px; margin-left: 2px }", "", {}, 'p', "margin-left", Px(2)},
        {"the shorthand sets the other sides", "", "p { margin: 1px; margin-left: 2px }", "", {}, 'p', "margin-top", Px(1)},
        {"a shorthand after its longhand wins", "", "p { margin-left: 2px; margin: 1px }", "", {}, 'p', "margin-left", Px(1)},
        {"an important longhand beats a later shorthand", "", "p { margin-left: 2px !important; margin: 1px }", "", {}, 'p', "margin-left", Px(2)},
        {"a logical property sets its physical one", "", "p { margin-inline-start: 3px }", "", {}, 'p', "margin-left", Px(3)},
        {"logical after physical wins", "", "p { margin-left: 1px; margin-inline-start: 3px }", "", {}, 'p', "margin-left", Px(3)},
        {"physical after logical wins", "", "p { margin-inline-start: 3px; margin-left: 1px }", "", {}, 'p', "margin-left", Px(1)},
        ua,
        withSheet({"user-agent body margin", "", "", "", {}, 'b', "margin-left", Px(8)}),
        withSheet({"user-agent paragraph margin stays relative", "", "", "", {}, 'p', "margin-top", Em(1)}),
        withSheet({"author display inline is the initial value", "", "div { display: inline }", "", {}, 'd', "display", kAbsent}),
        {"a declared initial value is not stored", "", "p { display: inline }", "", {}, 'p', "display", kAbsent},
        {"an inherited 2em font-size is 1em", "", "div { font-size: 2em }", "", {}, 'p', "font-size", Em(1)},
        {"2rem under the root becomes 1em", "", "html { font-size: 2rem }", "", {}, 'b', "font-size", Em(1)},
        {"2rem elsewhere stays", "", "body { font-size: 2rem }", "", {}, 'd', "font-size", CssValue::Length(9, 20000)},
        {"inherit of a relative font-size gives 1em", "", "div { font-size: 2em } p { font-size: inherit }", "", {}, 'p', "font-size", Em(1)},
        {"inherit of a px font-size copies it", "", "div { font-size: 10px } p { font-size: inherit }", "", {}, 'p', "font-size", Px(10)},
        {"an em letter-spacing is inherited as inherit", "", "div { letter-spacing: 0.1em }", "", {}, 'p', "letter-spacing", inherit},
        {"the style attribute beats an id rule", "", "#x { color: blue }", "color: red", {}, 'd', "color", red},
        {"the style attribute's colour inherits", "", "#x { color: blue }", "color: red", {}, 'p', "color", red},
        {"the later of two in one block", "", "div { color: red; color: blue }", "", {}, 'd', "color", blue},
        {"important beats a later normal one in the block", "", "div { color: red !important; color: blue }", "", {}, 'd', "color", red},
        withSheet({"a hint beats the user-agent sheet", "", "", "", {{width, 0, Px(7)}}, 'd', "width", Px(7)}),
        {"a media rule that holds at 1024px", "", "@media (min-width: 600px) { p { width: 1px } }", "", {}, 'p', "width", Px(1)},
        {"a media rule that does not hold", "", "@media (max-width: 500px) { p { width: 1px } }", "", {}, 'p', "width", kAbsent},
        {"a hover rule in the base state", "", "p:hover { color: red }", "", {}, 'p', "color", kAbsent},
        {"a not-hover rule in the base state", "", "p:not(:hover) { color: red }", "", {}, 'p', "color", red},
    });
}

TEST(CascadeTest, ValuesAndLookups) {
    Harness h;
    const Tree t = MakeTree(h.doc);
    ASSERT_TRUE(h.Prepare({{1, "div { display: inline; width: unset; color: blue } p { display: inline }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    // The last element cascaded was the p: its display declared as the initial value
    // reached the layout list as a kind-0 entry and no row.
    const CascadeScratch& s = *h.memory.Output().scratch;
    ASSERT_EQ(CssProperties::Info(Id("display")).group, 1);
    bool sawDisplay = false;
    for (uint32_t i = 0; i < s.groupCount[0]; ++i)
        if (s.groupList[0][i].property == Id("display")) {
            sawDisplay = true;
            EXPECT_EQ(s.groupList[0][i].value.kind, CssValueKind::None);
        }
    EXPECT_TRUE(sawDisplay);
    EXPECT_EQ(h.memory.Output().FindCascaded(h.Entry(t.p), Id("display")), nullptr);
    EXPECT_EQ(CssProperties::Initial(Id("stroke")).kind, CssValueKind::None);
    EXPECT_FALSE(h.Value(t.p, "stroke").present);  // initial kind 0: absent
    const ValueResult display = h.Value(t.div, "display");
    ASSERT_TRUE(display.present);  // the initial value, present
    EXPECT_EQ(display.value, Kw("inline"));
    const uint16_t inlineKeyword = *CssKeywords::Find("inline"), blockKeyword = *CssKeywords::Find("block");
    EXPECT_TRUE(HasKeyword(h.memory.Output(), uint32_t(t.div), Id("display"), &inlineKeyword, 1));
    EXPECT_FALSE(HasKeyword(h.memory.Output(), uint32_t(t.div), Id("display"), &blockKeyword, 1));
    EXPECT_EQ(h.Value(t.p, "color").value, Rgb(0, 0, 255));

    // Pseudo-element entries are found by element and kind.
    CascadeOutput& o = h.memory.Output();
    CascadeEntry five{}, six{};
    five.layoutRow = 5;
    six.layoutRow = 6;
    ASSERT_TRUE(o._generated.Append(GeneratedEntry{1, 1, CascadeEntry{}}));
    ASSERT_TRUE(o._generated.Append(GeneratedEntry{1, 3, five}));
    ASSERT_TRUE(o._generated.Append(GeneratedEntry{2, 2, six}));
    EXPECT_EQ(FindEntry(o, 1, 2), nullptr);
    ASSERT_NE(FindEntry(o, 1, 3), nullptr);
    EXPECT_EQ(FindEntry(o, 1, 3)->layoutRow, 5u);
    ASSERT_NE(FindEntry(o, 2, 2), nullptr);
    EXPECT_EQ(FindEntry(o, 2, 2)->layoutRow, 6u);
    EXPECT_EQ(FindEntry(o, 3, 1), nullptr);
    EXPECT_EQ(MakeLengthOrPercentage(12.5, false), Px(12.5));
    EXPECT_EQ(MakeLengthOrPercentage(12.5, true), CssValue::Percentage(125000));
}

TEST(CascadeTest, ContainerConditions) {
    const std::string sheet =
        "div { container-type: inline-size; container-name: side main } "
        "@container (min-width: 400px) { p { width: 1px } } "
        "@container main (min-width: 400px) { p { height: 2px } } "
        "@container other (min-width: 0px) { p { margin-left: 3px } } "
        "@container (min-height: 0px) { p { margin-top: 4px } }";
    struct C {
        bool sizes;  // the environment knows the div's size
        bool expectWidth, expectHeight;
    };
    for (const C c : {C{false, false, false}, C{true, true, true}}) {
        Harness h;
        const Tree t = MakeTree(h.doc);
        const ContainerSize sizes[] = {{uint32_t(t.div), 500.0f, 300.0f, 0}};
        if (c.sizes) {
            h.environment.containers = sizes;
            h.environment.containerCount = 1;
        }
        ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
        EXPECT_EQ(h.memory.Output().FindCascaded(h.Entry(t.p), Id("width")) != nullptr, c.expectWidth) << c.sizes;
        EXPECT_EQ(h.memory.Output().FindCascaded(h.Entry(t.p), Id("height")) != nullptr, c.expectHeight) << c.sizes;
        // No container of that name; and a height query needs a size container.
        EXPECT_EQ(h.memory.Output().FindCascaded(h.Entry(t.p), Id("margin-left")), nullptr);
        EXPECT_EQ(h.memory.Output().FindCascaded(h.Entry(t.p), Id("margin-top")), nullptr);
        const ContainerTest div = IsContainer(h.context, h.memory.Output(), uint32_t(t.div), 0, 0);
        EXPECT_EQ(div.matches, 1);
        EXPECT_EQ(div.sizeContainer, 0);
        EXPECT_EQ(IsContainer(h.context, h.memory.Output(), uint32_t(t.body), 0, 0).matches, 0);
    }
}

// A large document and then small ones through one memory: the committed bytes of the
// "cascade" category follow the largest document of the last four.
TEST(CascadeTest, TrimmingFollowsRecentDocumentsOverRealCascades) {
    using Oskeldar::Quorvane::ArenaCascade;
    using Oskeldar::Quorvane::ArenaCategoryStats;
    const std::string sheet = "p { color: red } .a { width: 1px } .b:hover { color: blue } div > p { margin-left: 2px }";
    auto document = [](int n) {
        Document d;
        d.Add(-1, "html");
        for (int i = 1; i < n; ++i)
            d.Add(i == 1 ? 0 : 1 + (i - 2) / 8, i % 3 ? "p" : "div", {i % 2 ? "a" : "b", "w" + std::to_string(i % 997)});
        return d;
    };
    // What small documents alone commit.
    Harness small;
    small.doc = document(10);
    ASSERT_TRUE(small.Prepare({{1, sheet}}, false));
    ASSERT_TRUE(small.Run(CascadeLimits::ForDocument(10)).ok);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(small.RunNext().ok);
    const uint64_t smallNeed = small.memory.Arena()->Committed();

    const int64_t before = ArenaCategoryStats(ArenaCascade).committedBytes;
    Harness h;
    h.doc = document(20000);
    ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(20000)).ok);
    const uint64_t large = h.memory.Arena()->Committed();
    EXPECT_GT(large, smallNeed + 16 * Oskeldar::Quorvane::SystemPageSize());
    EXPECT_EQ(ArenaCategoryStats(ArenaCascade).committedBytes - before, int64_t(large));
    h.doc = document(10);
    ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
    for (int doc = 1; doc <= 4; ++doc) {
        ASSERT_TRUE(h.RunNext().ok);
        if (doc == 3) {
            EXPECT_EQ(h.memory.Arena()->Committed(), large);
        }
    }
    EXPECT_LE(h.memory.Arena()->Committed(), smallNeed + 4 * Oskeldar::Quorvane::SystemPageSize());
    EXPECT_EQ(ArenaCategoryStats(ArenaCascade).committedBytes - before, int64_t(h.memory.Arena()->Committed()));
}

TEST(CascadeTest, SheetOfDeclaration) {
    Harness h;
    const Tree t = MakeTree(h.doc);
    h.doc.elements[size_t(t.p)].style = "width: 1px; height: 2px";
    ASSERT_TRUE(h.Prepare({{1, "div { color: red }"}, {1, "p { color: blue; width: 3px }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    // The p was cascaded last: its matches are still in place.
    CascadeOutput& o = h.memory.Output();
    CascadeRun run(h.context, &o.entries.items[t.div], o, false);
    const RuleRecord& first = h.context._rules[0];
    const RuleRecord& second = h.context._rules[1];
    ASSERT_NE(first.sheet, second.sheet);
    EXPECT_EQ(run.SheetOfDeclaration(first.firstDeclaration), first.sheet);
    EXPECT_EQ(run.SheetOfDeclaration(second.firstDeclaration + 1), second.sheet);
    const MatchedRule& inlineRule = o._matches.items[o._matches.count - 1];
    ASSERT_EQ(inlineRule.inlineStyle, 1);
    EXPECT_EQ(run.SheetOfDeclaration(inlineRule.firstDeclaration + 1), inlineRule.sheet);
    EXPECT_EQ(run.SheetOfDeclaration(h.context._declarations.count + 5), 0xFFFFFFFFu);
}
