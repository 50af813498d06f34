#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Cascade/CascadeDriver.h"
#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "CompileTestSupport.h"
#include "HarnessDocument.h"
#include "Compile/StyleResolution.h"
#include "Css/CssProperties.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;

struct Resolved {
    CompiledPage page;
    Css::StyleContext context;
    Css::CascadeMemory memory;
    Css::StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    Core::Status status;

    Resolved(const std::string& html, const std::string& css, const Css::CascadeLimits* limits = nullptr,
             const Quorvane::ArenaBackend* backend = Quorvane::VirtualMemoryBackend())
        : page(Parse(html)), context(Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend())) {
        EXPECT_TRUE(Css::ParseUserAgentSheet(context));
        EXPECT_TRUE(Css::ParseStyleSheet(context, css, 1, 0, 0).has_value()) << css;
        const std::uint32_t n = page.view->ElementCount();
        memory.Create(limits ? *limits : Css::CascadeLimits::ForDocument(n), backend);
        memory.ResetForDocument(n);
        status = ResolveElementStyles(context, *page.view, memory, environment);
    }
    std::uint32_t ById(std::string_view id) const { return Testing::ElementById(*page.view, id); }
    // The element's cascaded width in px, or -1 when none is cascaded.
    double Width(std::string_view id) const {
        const auto v = Css::CascadedValue(memory.Output(), memory.Output().entries.items[ById(id)],
                                          *Css::CssProperties::Find("width"));
        if (!v.present || v.value.kind != Css::CssValueKind::Length) return -1;
        return static_cast<std::int32_t>(v.value.a) / 64.0;
    }
    const Css::CascadeEntry* Pseudo(std::string_view id, std::uint8_t kind) const {
        return Css::FindEntry(memory.Output(), ById(id), kind);
    }
};

TEST(StyleResolution, RulesHintsAndStyleAttributes) {
    Resolved r("<div class=c><p id=a>x</p><p id=b class=k style='width: 7px'>y</p></div><p id=c>z</p>"
               "<img id=i width=40><img id=j width=40 style='width: 41px'><span id=s></span>",
               "p { width: 10px } .c p { width: 20px } #a { width: 30px } .k { width: 25px !important }\n"
               "#nope p, #nope { width: 99px } @media (max-width: 10px) { span { width: 5px } }\n"
               "img#j { width: 42px }");
    ASSERT_TRUE(r.status) << Core::ErrorName(r.status.Code());
    EXPECT_EQ(r.Width("a"), 30);
    EXPECT_EQ(r.Width("b"), 25);
    EXPECT_EQ(r.Width("c"), 10);
    EXPECT_EQ(r.Width("i"), 40);  // the presentational hint
    EXPECT_EQ(r.Width("j"), 41);  // the style attribute over the rule over the hint
    EXPECT_EQ(r.Width("s"), -1);  // the media condition does not hold
    EXPECT_EQ(r.memory.Output().finishedElements, r.page.view->ElementCount());
}

// Hints sit between the user-agent sheet and the author's: they beat the cells' 1px
// padding and lose to any author rule, whatever its specificity.
TEST(StyleResolution, HintsBetweenTheUserAgentAndTheAuthor) {
    Resolved r("<table cellpadding=5><tr><td id=a>x</td><td id=b class=k>y</td><td id=c width=40>z</td></tr></table>"
               "<table><tr><td id=d>w</td></tr></table>",
               ".k { padding-left: 2px } td { width: 3px }");
    ASSERT_TRUE(r.status) << Core::ErrorName(r.status.Code());
    const auto padding = [&](std::string_view id) {
        const auto v = Css::CascadedValue(r.memory.Output(), r.memory.Output().entries.items[r.ById(id)],
                                          *Css::CssProperties::Find("padding-left"));
        return v.present && v.value.kind == Css::CssValueKind::Length ? static_cast<std::int32_t>(v.value.a) / 64.0 : -1;
    };
    EXPECT_EQ(padding("a"), 5);  // the table's hint over the user-agent 1px
    EXPECT_EQ(padding("b"), 2);  // an author rule over the hint
    EXPECT_EQ(padding("d"), 1);  // no cellpadding: the user-agent sheet
    EXPECT_EQ(r.Width("c"), 3);  // a type selector still beats the cell's own hint
}

TEST(StyleResolution, PseudoElementEntries) {
    Resolved r("<p id=color>a</p><p id=string>b</p><p id=none>c</p><p id=normal>d</p><input id=in placeholder=p><input id=bare>"
               "<img id=img><div id=after></div>",
               "#color::before { color: red } #string::before { content: 'x' } #none::before { content: none }\n"
               "#normal::before { content: normal } input::placeholder { color: blue }\n"
               "img::before { content: 'never' } #after::after { content: 'y' }");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.Pseudo("color", 1), nullptr);
    EXPECT_NE(r.Pseudo("string", 1), nullptr);
    EXPECT_EQ(r.Pseudo("none", 1), nullptr);
    EXPECT_EQ(r.Pseudo("normal", 1), nullptr);
    EXPECT_NE(r.Pseudo("in", 3), nullptr);
    EXPECT_EQ(r.Pseudo("bare", 3), nullptr);  // the engine reads ::placeholder as needing the attribute
    EXPECT_NE(r.Pseudo("after", 2), nullptr);
    EXPECT_EQ(r.Pseudo("after", 1), nullptr);
}

TEST(StyleResolution, HoverGivesAConditionalMatch) {
    Resolved r("<p id=a>x</p><p id=last>y</p>", "#last:hover { width: 3px } #last { width: 1px }");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.Width("last"), 1);
    const Css::CascadeOutput& o = r.memory.Output();
    bool conditional = false;
    for (const Css::MatchedRule& m : o._matches)
        if (m.condition) {
            conditional = true;
            const Css::StateSet& set = o._matchConditions.items[m.condition - 1];
            ASSERT_EQ(set.count, 1);
            EXPECT_EQ(set.conditions[0].state, 35);
            EXPECT_EQ(set.conditions[0].value, r.ById("last"));
        }
    EXPECT_TRUE(conditional);
}

TEST(StyleResolution, SvgPaintMask) {
    Resolved r("<svg><rect id=plain /><rect id=hover class=h /><rect id=not class=n /><rect id=stroke class=s /></svg>",
               "#plain { fill: red } .h:hover { fill: red } .n:not(:hover) { fill: red } .s { stroke: blue; opacity: 0.5 }");
    ASSERT_TRUE(r.status);
    const auto& words = r.memory.Output().elementWords16;
    EXPECT_EQ(words.items[r.ById("plain")], 1);
    EXPECT_EQ(words.items[r.ById("hover")], 0);
    EXPECT_EQ(words.items[r.ById("not")], 1);
    EXPECT_EQ(words.items[r.ById("stroke")], (1 << 1) | (1 << 13));
}

TEST(StyleResolution, CompiledPageReadsThePaintMask) {
    CompiledPage page = Parse("<svg><rect id=r /></svg><p id=p>t</p>");
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Css::ParseUserAgentSheet(context));
    ASSERT_TRUE(Css::ParseStyleSheet(context, "rect, p { fill: red }", 1, 0, 0));
    page.memory.cascade = std::make_unique<Css::CascadeMemory>();
    const std::uint32_t n = page.view->ElementCount();
    page.memory.cascade->Create(Css::CascadeLimits::ForDocument(n), Quorvane::VirtualMemoryBackend());
    page.memory.cascade->ResetForDocument(n);
    const Css::StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    ASSERT_TRUE(ResolveElementStyles(context, *page.view, *page.memory.cascade, environment));
    const std::uint32_t rect = page.view->elements[Testing::ElementById(*page.view, "r")];
    const std::uint32_t p = page.view->elements[Testing::ElementById(*page.view, "p")];
    EXPECT_EQ(page.SvgPresentationMask(rect), 1);
    EXPECT_EQ(page.SvgPresentationMask(p), 0);  // not an SVG element
    EXPECT_EQ(page.SvgPresentationMask(page.document->views.firstChild.data[p]), 0);  // a text node
}

TEST(StyleResolution, StateSetSatisfies) {
    const Css::StateSet empty{};
    EXPECT_TRUE(Css::StateSet::Satisfies(empty, empty));
    Css::StateSet notHover{};
    notHover.conditions[0] = Css::StateCondition{2, 35, {0, 0}, 3};
    notHover.count = 1;
    Css::StateSet hovering{};
    hovering.conditions[0] = Css::StateCondition{0, 35, {0, 0}, 3};
    hovering.count = 1;
    EXPECT_TRUE(Css::StateSet::Satisfies(notHover, empty));
    EXPECT_FALSE(Css::StateSet::Satisfies(notHover, hovering));
    EXPECT_TRUE(Css::StateSet::Satisfies(hovering, hovering));
    EXPECT_FALSE(Css::StateSet::Satisfies(hovering, empty));
}

TEST(StyleResolution, OversizedStyleAttributeIsDroppedWithReport) {
    std::string html = "<p id=a class=k style='width: 1px; margin: " + std::string(16u << 20, ' ') + "0'>x</p>";
    Resolved r(html, ".k { width: 9px }");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.Width("a"), 9);
    bool reported = false;
    for (const Css::ReportRecord& rep : r.context._reports)
        if (rep.kind == kReportStyleAttributeDropped) reported = true;
    EXPECT_TRUE(reported);
}

TEST(StyleResolution, EdgeDocuments) {
    // No elements at all.
    Html::DomStorage empty;
    DomView none(empty);
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Css::ParseUserAgentSheet(context));
    Css::CascadeMemory memory;
    memory.Create(Css::CascadeLimits::ForDocument(0), Quorvane::VirtualMemoryBackend());
    memory.ResetForDocument(0);
    const Css::StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    EXPECT_TRUE(ResolveElementStyles(context, none, memory, environment));
    EXPECT_EQ(memory.Output().finishedElements, 0u);

    // More elements than entries.
    CompiledPage page = Parse("<p>a</p><p>b</p>");
    Css::CascadeMemory small;
    small.Create(Css::CascadeLimits::ForDocument(2), Quorvane::VirtualMemoryBackend());
    small.ResetForDocument(2);
    const Core::Status s = ResolveElementStyles(context, *page.view, small, environment);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.Code(), Core::Error::BufferTooSmall);
    EXPECT_EQ(small.Output().finishedElements, 0u);
}

TEST(StyleResolution, TinyLimitsGrowToTheSameResult) {
    std::string html = "<body>", css;
    for (int i = 0; i < 60; ++i) html += "<div class='c" + std::to_string(i % 7) + "'><p id=p" + std::to_string(i) + ">t</p></div>";
    for (int i = 0; i < 7; ++i) css += ".c" + std::to_string(i) + " p { width: " + std::to_string(i + 1) + "px }\n";
    css += "p:hover { width: 100px } div::before { content: 'b' }";
    Css::CascadeLimits tiny{};
    std::uint32_t* fields = reinterpret_cast<std::uint32_t*>(&tiny);
    for (int i = 0; i < 21; ++i) fields[i] = 1;
    Resolved big(html, css), small(html, css, &tiny);
    ASSERT_TRUE(big.status);
    ASSERT_TRUE(small.status) << Core::ErrorName(small.status.Code());
    ASSERT_EQ(big.page.view->ElementCount(), small.page.view->ElementCount());
    for (std::uint32_t e = 0; e < big.page.view->ElementCount(); ++e) {
        const Css::CascadeEntry& a = big.memory.Output().entries.items[e];
        const Css::CascadeEntry& b = small.memory.Output().entries.items[e];
        EXPECT_EQ(a.layoutRow, b.layoutRow) << e;
        EXPECT_EQ(a.boxRow, b.boxRow) << e;
        EXPECT_EQ(a.textRow, b.textRow) << e;
        EXPECT_EQ(a.variantCount, b.variantCount) << e;
    }
    EXPECT_EQ(big.context._reports.count, small.context._reports.count);
    EXPECT_EQ(small.Width("p12"), 6);
}

TEST(StyleResolution, RefusingBackendGivesArenaFullWithTheTable) {
    Css::CascadeLimits tiny{};
    std::uint32_t* fields = reinterpret_cast<std::uint32_t*>(&tiny);
    for (int i = 0; i < 21; ++i) fields[i] = 1;
    tiny.elements = 64;
    CompiledPage page = Parse("<p>a</p><p>b</p><p class=x>c</p>");
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Css::ParseUserAgentSheet(context));
    ASSERT_TRUE(Css::ParseStyleSheet(context, "p { width: 1px } .x { width: 2px }", 1, 0, 0));
    Css::CascadeMemory memory;
    memory.Create(tiny, Testing::TestBackend::Get());
    memory.ResetForDocument(page.view->ElementCount());
    Testing::TestBackend::refuse = true;
    const Css::StyleEnvironment environment{1024, 768, 16.0f, nullptr, 0, 0};
    const Core::Status s = ResolveElementStyles(context, *page.view, memory, environment);
    Testing::TestBackend::refuse = false;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.Code(), Core::Error::ArenaFull);
    EXPECT_FALSE(memory.OverflowName().empty());
}

TEST(StyleResolution, TimesSlotsThirteenToSeventeen) {
    std::uint64_t slots[Css::kCompileTimingSlots] = {};
    Css::ThreadCompileTimings() = slots;
    Resolved r("<p id=a style='color: red'>x</p>", "p { width: 1px }");
    Css::ThreadCompileTimings() = nullptr;
    ASSERT_TRUE(r.status);
    for (std::uint32_t i = 13; i <= 17; ++i) EXPECT_GT(slots[i], 0u) << i;
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile


namespace Oskeldar::Brevanta::Compile {
namespace {

// Random documents and sheets through ResolveElementStyles and through CSS cascade I's
// harness (its straightforward matcher over the same tree): the cascaded values agree.
TEST(StyleResolution, AgreesWithTheCascadeHarness) {
    std::mt19937 rng(41);
    static const char* const types[] = {"div", "section", "span", "em", "aside"};
    for (int round = 0; round < 6; ++round) {
        std::string html = "<body>";
        std::vector<int> open;
        for (int i = 0; i < 120;) {
            if (!open.empty() && rng() % 3 == 0) {
                html += std::string("</") + types[open.back()] + ">";
                open.pop_back();
                continue;
            }
            const int t = static_cast<int>(rng() % 5);
            html += std::string("<") + types[t] + " class='k" + std::to_string(rng() % 6) + "'";
            if (rng() % 5 == 0) html += " id=i" + std::to_string(i);
            if (rng() % 4 == 0) html += " data-v=" + std::to_string(rng() % 3);
            html += ">";
            open.push_back(t);
            ++i;
        }
        std::string css;
        for (int r = 0; r < 60; ++r) {
            std::string sel;
            switch (rng() % 5) {
                case 0: sel = ".k" + std::to_string(rng() % 6); break;
                case 1: sel = ".k" + std::to_string(rng() % 6) + " " + types[rng() % 5]; break;
                case 2: sel = std::string(types[rng() % 5]) + "[data-v=\"" + std::to_string(rng() % 3) + "\"]"; break;
                case 3: sel = std::string(types[rng() % 5]) + " > .k" + std::to_string(rng() % 6) + ":hover"; break;
                default: sel = "#i" + std::to_string(rng() % 120) + " ~ " + types[rng() % 5]; break;
            }
            css += sel + " { width: " + std::to_string(r) + "px; margin-left: " + std::to_string(r % 7) + "px }\n";
        }
        Resolved ours(html, css);
        ASSERT_TRUE(ours.status);
        CascadeHarness::Harness h;
        DomView& v = *ours.page.view;
        h.doc = Testing::HarnessDocument(v, {"data-v"});
        ASSERT_TRUE(h.Prepare({CascadeHarness::Sheet{1, css}}, true));
        ASSERT_TRUE(h.Run(Css::CascadeLimits::ForDocument(std::uint32_t(h.doc.elements.size()))).ok);
        for (std::uint32_t e = 0; e < v.ElementCount(); ++e)
            for (const char* property : {"width", "margin-left", "display"}) {
                const std::uint16_t id = *Css::CssProperties::Find(property);
                const auto a = Css::CascadedValue(ours.memory.Output(), ours.memory.Output().entries.items[e], id);
                const auto b = Css::CascadedValue(h.memory.Output(), h.memory.Output().entries.items[e], id);
                ASSERT_EQ(a.present, b.present) << property << " of element " << e << "\n" << css;
                ASSERT_EQ(a.value.kind, b.value.kind) << property << " of element " << e;
                ASSERT_EQ(a.value.a, b.value.a) << property << " of element " << e << "\n" << html << "\n" << css;
            }
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
