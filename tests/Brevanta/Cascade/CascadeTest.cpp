#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "HarnessCases.h"
#include "Cascade/Rows.h"
#include "Css/CssProperties.h"

using namespace CascadeHarness;

namespace {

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

TEST(CascadeTest, PrecedenceOverHarnessDocuments) { RunCases(PrecedenceCases()); }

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

TEST(CascadeTest, AnimationSnapshot) { RunCases(AnimationCases()); }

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
TEST(CascadeTest, HandWorkedCascadedValues) { RunCases(HandWorkedCases()); }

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
