#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "CompileTestSupport.h"
#include "Compile/FragmentTarget.h"
#include "Compile/PageCompile.h"
#include "Css/CssProperties.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

// Ids and names chosen so each rule of the lookup has a case that only it decides.
const char* const kFragmentPage =
    "<!DOCTYPE html><html><head><style>:target { background-color: rgb(0, 128, 0) } p:target b { width: 7px }</style></head>"
    "<body><a name=both id=first-a>a</a><p id=both>p</p>"
    "<div name=divname id=named-div>d</div><a id=named-a name=divname>n</a>"
    "<p id='caf\xC3\xA9'>accent<b id=inner>b</b></p><p id='a%20b'>literal</p><p id='a b'>spaced</p>"
    "<section id=TOP>upper</section><a id=sp name='sp ace'>s</a><svg><g id=in-svg /></svg></body></html>";

struct IndicatedCase {
    const char* fragment;
    IndicatedKind kind;
    const char* element;  // the id of the element indicated, with IndicatedKind::Element
};

TEST(FragmentTarget, IndicatedPartOfEachFragment) {
    const CompiledPage page = Testing::Parse(kFragmentPage);
    ASSERT_TRUE(page.view);
    const IndicatedCase cases[] = {
        {"", IndicatedKind::Top, nullptr},
        {"both", IndicatedKind::Element, "both"},          // an id anywhere beats an earlier a's name
        {"divname", IndicatedKind::Element, "named-a"},    // only an a's name counts
        {"caf%C3%A9", IndicatedKind::Element, "caf\xC3\xA9"},  // percent-decoded as UTF-8
        {"caf\xC3\xA9", IndicatedKind::Element, "caf\xC3\xA9"},
        {"a%20b", IndicatedKind::Element, "a%20b"},        // the fragment as written wins over its decoding
        {"sp%20ace", IndicatedKind::Element, "sp"},        // a decoded name
        {"in-svg", IndicatedKind::Element, "in-svg"},
        {"top", IndicatedKind::Top, nullptr},
        {"ToP", IndicatedKind::Top, nullptr},
        {"TOP", IndicatedKind::Element, "TOP"},            // an element named top is scrolled to
        {"%74op", IndicatedKind::Top, nullptr},
        {"Both", IndicatedKind::Nothing, nullptr},         // ids compare exactly
        {"missing", IndicatedKind::Nothing, nullptr},
        {"%", IndicatedKind::Nothing, nullptr},
    };
    for (const IndicatedCase& c : cases) {
        const IndicatedPart part = FindIndicatedPart(*page.view, c.fragment);
        EXPECT_EQ(int(part.kind), int(c.kind)) << "#" << c.fragment;
        if (c.element) EXPECT_EQ(part.element, Testing::ElementById(*page.view, c.element)) << "#" << c.fragment;
        else EXPECT_EQ(part.element, kNoElement) << "#" << c.fragment;
    }
}

// The elements the page's :target rule gives its background, compiled for one fragment.
std::vector<std::string> TargetStyledIds(const std::string& fragment, bool* matchesTarget = nullptr,
                                         std::optional<Css::ValueResult>* innerWidth = nullptr) {
    PageSource source;
    source.url = "https://example.test/dir/page.html";
    source.fragment = fragment;
    auto page = ParseAndCompile(Testing::Bytes(kFragmentPage), source, CompileMemory());
    if (!page) {
        ADD_FAILURE() << "compile failed for #" << fragment;
        return {};
    }
    const Css::CascadeOutput& o = page->memory.cascade->Output();
    const std::uint16_t background = *Css::CssProperties::Find("background-color");
    const Css::CssValue green = Css::CssValue::Color(0xFFu << 24 | 0x80u << 8);
    std::vector<std::string> ids;
    const Html::DomStorage& d = *page->document;
    for (std::uint32_t e = 0; e < page->view->ElementCount(); ++e) {
        if (page->view->idAtom[e] == 0) continue;
        const Css::ValueResult v = Css::CascadedValue(o, o.entries.items[e], background);
        if (!v.present || !(v.value == green)) continue;
        ids.emplace_back(d.Atom(page->view->idAtom[e]));
    }
    if (matchesTarget) *matchesTarget = page->matchesTarget;
    if (innerWidth) {
        const std::uint32_t inner = Testing::ElementById(*page->view, "inner");
        *innerWidth = Css::CascadedValue(o, o.entries.items[inner], *Css::CssProperties::Find("width"));
    }
    return ids;
}

TEST(FragmentTarget, TargetMatchesTheIndicatedElementOnly) {
    bool matches = false;
    EXPECT_EQ(TargetStyledIds("both", &matches), std::vector<std::string>{"both"});
    EXPECT_TRUE(matches);
    EXPECT_EQ(TargetStyledIds("divname"), std::vector<std::string>{"named-a"});
    EXPECT_EQ(TargetStyledIds("sp%20ace"), std::vector<std::string>{"sp"});
    EXPECT_EQ(TargetStyledIds("caf%C3%A9"), std::vector<std::string>{"caf\xC3\xA9"});
    EXPECT_TRUE(TargetStyledIds("").empty());
    EXPECT_TRUE(TargetStyledIds("top").empty());
    EXPECT_TRUE(TargetStyledIds("missing").empty());

    // A compound with :target in the middle of a selector holds for the target's descendants.
    std::optional<Css::ValueResult> width;
    TargetStyledIds("caf%C3%A9", nullptr, &width);
    ASSERT_TRUE(width && width->present);
    EXPECT_EQ(width->value, Css::CssValue::Length(1, 7 * 64));
    TargetStyledIds("both", nullptr, &width);
    ASSERT_TRUE(width);
    EXPECT_FALSE(width->present && width->value == Css::CssValue::Length(1, 7 * 64));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
