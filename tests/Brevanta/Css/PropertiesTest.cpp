#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

CssValue Kw(const char* name) { return CssValue::Keyword(*CssKeywords::Find(name)); }

#include "PropertyExpectations.inc"

std::vector<std::string> Words(const char* s) {
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

uint16_t Id(const std::string& name) {
    auto id = CssProperties::Find(name);
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(0);
}

}  // namespace

TEST(CssProperties, NamesAndCounts) {
    EXPECT_EQ(CssProperties::Name(1), "-webkit-text-fill-color");
    EXPECT_EQ(CssProperties::Name(141), "custom-property");
    EXPECT_EQ(CssProperties::Name(427), "line-clamp");
    EXPECT_EQ(CssProperties::Name(428), "");
    EXPECT_EQ(CssProperties::Find("Z-INDEX"), 425);
    EXPECT_FALSE(CssProperties::Find("--x"));
    EXPECT_FALSE(CssProperties::Find("-webkit-line-clamp"));
    // ASCII order except the last entry.
    for (uint32_t id = 2; id < 427; ++id) EXPECT_LT(CssProperties::Name(id - 1), CssProperties::Name(id));

    uint32_t shorthands = 0, longhandTotal = 0, resetTotal = 0;
    for (uint32_t id = 1; id <= 427; ++id) {
        const auto& i = CssProperties::Info(id);
        if (i.longhandCount) ++shorthands;
        longhandTotal += i.longhandCount;
        resetTotal += i.resetOnlyCount;
        EXPECT_EQ(i.group == 0, i.longhandCount != 0) << CssProperties::Name(id);
        const auto kws = CssProperties::Keywords(id);
        EXPECT_TRUE(std::is_sorted(kws.begin(), kws.end())) << CssProperties::Name(id);
    }
    EXPECT_EQ(shorthands, 68u);
    EXPECT_EQ(longhandTotal, 204u);
    EXPECT_EQ(resetTotal, 7u);
    EXPECT_EQ(CssProperties::KeywordPool().size(), 1890u);
    EXPECT_EQ(CssProperties::LonghandPool().size(), 204u);
    EXPECT_EQ(CssProperties::ResetOnlyPool().size(), 7u);
    EXPECT_EQ(CssProperties::IdentifierNames().size(), 158u);
    EXPECT_EQ(CssProperties::IdentifierPool().size(), 300u);
    ASSERT_EQ(CssProperties::IdentifierBoundaries().size(), 428u);
    EXPECT_EQ(CssProperties::IdentifierBoundaries()[0], 0);
    EXPECT_EQ(CssProperties::IdentifierBoundaries()[427], 300);
    const auto names = CssProperties::IdentifierNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 158u);
}

TEST(CssProperties, OutOfRangeIdsAreZeroRecords) {
    for (uint32_t id : {0u, 428u, 65535u}) {
        EXPECT_EQ(CssProperties::Info(id), CssPropertyInfo{});
        EXPECT_EQ(CssProperties::Initial(id).kind, CssValueKind::None);
        EXPECT_TRUE(CssProperties::Longhands(id).empty());
        EXPECT_FALSE(CssProperties::AllowsKeyword(id, 256));
        EXPECT_FALSE(CssProperties::AcceptsIdentifier(id, "hairline"));
    }
}

TEST(CssProperties, ShorthandsLonghandsAndForms) {
    uint32_t rows = 0;
    for (const auto& s : kShorthands) {
        ++rows;
        const uint16_t id = Id(s.name);
        const auto& info = CssProperties::Info(id);
        EXPECT_EQ(info.form, s.form) << s.name;
        std::vector<uint16_t> want, got;
        for (const auto& w : Words(s.longhands)) want.push_back(Id(w));
        for (uint16_t l : CssProperties::Longhands(id)) got.push_back(l);
        EXPECT_EQ(got, want) << s.name;
        want.clear();
        got.clear();
        for (const auto& w : Words(s.resetOnly)) want.push_back(Id(w));
        for (uint16_t l : CssProperties::ResetOnlyLonghands(id)) got.push_back(l);
        EXPECT_EQ(got, want) << s.name;
    }
    EXPECT_EQ(rows, 68u);
    const uint16_t ws = Id("white-space");
    EXPECT_EQ(CssProperties::Info(ws).form, kFormWhiteSpace);
    ASSERT_EQ(CssProperties::Longhands(ws).size(), 2u);
    EXPECT_EQ(CssProperties::Longhands(ws)[0], Id("white-space-collapse"));
    EXPECT_EQ(CssProperties::Longhands(ws)[1], Id("text-wrap-mode"));
    EXPECT_EQ(CssProperties::Initial(ws), Kw("normal"));
}

TEST(CssProperties, LogicalToPhysical) {
    uint32_t logical = 0;
    for (const auto& pair : kLogicalPairs) EXPECT_EQ(CssProperties::Info(Id(pair[0])).physical, Id(pair[1])) << pair[0];
    for (uint32_t id = 1; id <= 427; ++id) logical += CssProperties::Info(id).physical != 0;
    EXPECT_EQ(logical, std::size(kLogicalPairs));
    EXPECT_EQ(logical, 46u);
    EXPECT_EQ(CssProperties::Info(Id("margin-inline-start")).physical, Id("margin-left"));
    EXPECT_EQ(CssProperties::Info(Id("inset-block-end")).physical, Id("bottom"));
}

TEST(CssProperties, InheritanceGroupsAnimation) {
    const auto& set = CssProperties::InheritedSet();
    std::set<uint16_t> inherited;
    for (const auto& w : Words(kInheritedLonghands)) inherited.insert(Id(w));
    EXPECT_EQ(inherited.size(), 96u);
    uint32_t bits = 0;
    for (uint32_t id = 0; id < 448; ++id) {
        bits += set.Has(id);
        EXPECT_EQ(set.Has(id), inherited.count(uint16_t(id)) == 1) << id;
    }
    EXPECT_EQ(bits, 96u);
    std::set<uint16_t> inheritedShorthands;
    for (const auto& w : Words(kInheritedShorthands)) inheritedShorthands.insert(Id(w));
    for (uint32_t id = 1; id <= 427; ++id)
        EXPECT_EQ(CssProperties::Info(id).inherited, inherited.count(id) + inheritedShorthands.count(id)) << id;

    const char* groups[] = {kGroup1, kGroup2, kGroup3};
    for (int g = 0; g < 3; ++g)
        for (const auto& w : Words(groups[g])) EXPECT_EQ(CssProperties::Info(Id(w)).group, g + 1) << w;

    std::set<uint16_t> frozen;
    for (const auto& w : Words(kNotAnimatableList)) frozen.insert(Id(w));
    EXPECT_EQ(frozen.size(), 31u);
    for (uint32_t id = 1; id <= 427; ++id)
        EXPECT_EQ(CssProperties::Info(id).notAnimatable == Oskeldar::Brevanta::Css::kNotAnimatable, frozen.count(id) == 1) << id;
}

TEST(CssProperties, InitialValuesTable) {
    std::set<uint16_t> listed;
    for (const auto& g : InitialGroups())
        for (const auto& w : Words(g.names)) {
            const uint16_t id = Id(w);
            listed.insert(id);
            EXPECT_EQ(CssProperties::Initial(id), g.value) << w;
        }
    for (uint32_t id = 1; id <= 427; ++id)
        if (!listed.count(id)) {
            EXPECT_EQ(CssProperties::Initial(id).kind, CssValueKind::None) << CssProperties::Name(id);
        }

    // List values index the shared initial list items.
    const auto items = CssProperties::InitialListItems();
    ASSERT_EQ(items.size(), 13u);
    const CssValue origin = CssProperties::Initial(Id("transform-origin"));
    ASSERT_EQ(origin.kind, CssValueKind::List);
    ASSERT_EQ(origin.count, 3);
    EXPECT_EQ(items[origin.a], CssValue::Percentage(500000));
    EXPECT_EQ(items[origin.a + 1], CssValue::Percentage(500000));
    EXPECT_EQ(items[origin.a + 2], CssValue::Length(CssUnits::kPx, 0));
    const CssValue size = CssProperties::Initial(Id("background-size"));
    EXPECT_EQ(items[size.a], Kw("auto"));
    EXPECT_EQ(items[size.a + 1], Kw("auto"));
    EXPECT_EQ(CssProperties::Initial(Id("stroke-width")), CssValue::Length(1, 64));
    EXPECT_EQ(CssProperties::Initial(Id("stroke-miterlimit")), CssValue::Number(4));
    EXPECT_EQ(CssProperties::Initial(Id("tab-size")), CssValue::Number(8));
    EXPECT_EQ(CssProperties::Initial(Id("font-weight")), CssValue::Number(400));
    EXPECT_EQ(CssProperties::Initial(Id("background-color")), CssValue::Color(0));
}

TEST(CssProperties, KeywordAndIdentifierTests) {
    EXPECT_TRUE(CssProperties::AllowsKeyword(Id("display"), *CssKeywords::Find("block")));
    EXPECT_TRUE(CssProperties::AllowsKeyword(Id("display"), *CssKeywords::Find("table-row-group")));
    EXPECT_FALSE(CssProperties::AllowsKeyword(Id("display"), *CssKeywords::Find("auto")));
    for (uint16_t k = 0; k <= 471; ++k) EXPECT_FALSE(CssProperties::AllowsKeyword(Id("color"), k));
    // Every keyword test against a linear scan of the run.
    for (uint32_t id = 1; id <= 427; ++id) {
        const auto run = CssProperties::Keywords(id);
        for (uint16_t k = 0; k <= 471; k += 7)
            EXPECT_EQ(CssProperties::AllowsKeyword(id, k), std::find(run.begin(), run.end(), k) != run.end());
    }
    EXPECT_TRUE(CssProperties::AcceptsIdentifier(Id("align-content"), "FLEX-START"));
    EXPECT_TRUE(CssProperties::AcceptsIdentifier(Id("align-content"), "flex-start"));
    EXPECT_FALSE(CssProperties::AcceptsIdentifier(Id("align-content"), "foo"));
    EXPECT_FALSE(CssProperties::AcceptsIdentifier(Id("align-content"), "flex-star"));
    EXPECT_FALSE(CssProperties::AcceptsIdentifier(Id("color"), "hairline"));
    EXPECT_TRUE(CssProperties::AcceptsIdentifier(Id("cursor"), "Pointer"));
    EXPECT_TRUE(CssProperties::AcceptsIdentifier(Id("z-index"), "inherit"));
    EXPECT_FALSE(CssProperties::AcceptsIdentifier(Id("line-clamp"), "inherit"));

    EXPECT_EQ(CssProperties::KeywordNumber(Id("font-weight"), *CssKeywords::Find("normal")), 400);
    EXPECT_EQ(CssProperties::KeywordNumber(Id("font-weight"), *CssKeywords::Find("bold")), 700);
    EXPECT_FALSE(CssProperties::KeywordNumber(Id("font-weight"), *CssKeywords::Find("bolder")));
    EXPECT_FALSE(CssProperties::KeywordNumber(Id("font"), *CssKeywords::Find("bold")));

    EXPECT_EQ(CssProperties::Info(Id("custom-property")).valueTypes, 0);
    EXPECT_EQ(CssProperties::Info(Id("grid")).valueTypes,
              kTypeLength | kTypePercentage | kTypeInteger | kTypeString | kTypeCustomIdent | kTypeFlex | kTypeSeveral);
    EXPECT_EQ(CssProperties::Info(Id("opacity")).valueTypes, kTypePercentage | kTypeNumber);
}
