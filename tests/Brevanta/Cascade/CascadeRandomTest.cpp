// Random documents and sheets against a reference cascade written here from the cascade
// order (origin and importance, layers, specificity, order, inheritance of `color`), and
// the same documents under tiny limits against large ones.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "CascadeHarness.h"
#include "Cascade/Rows.h"

using namespace CascadeHarness;

namespace {

const char* kTypes[] = {"div", "p", "span"};
const char* kClasses[] = {"c0", "c1", "c2", "c3"};
const char* kIds[] = {"i0", "i1", "i2"};
const char* kColors[] = {"red", "blue", "green", "orange", "purple"};
const char* kProperties[] = {"width", "height", "margin-left", "color"};

Document RandomDocument(std::mt19937& rng, int count) {
    Document d;
    d.Add(-1, "html");
    for (int i = 1; i < count; ++i) {
        const int parent = int(rng() % uint32_t(i));
        std::vector<std::string> classes;
        for (const char* c : kClasses)
            if (rng() % 3 == 0) classes.push_back(c);
        const int e = d.Add(parent, kTypes[rng() % 3], classes, rng() % 4 == 0 ? kIds[rng() % 3] : "");
        if (rng() % 6 == 0)
            d.elements[size_t(e)].style = std::string(kProperties[rng() % 4]) == "color"
                                              ? "color: " + std::string(kColors[rng() % 5])
                                              : "width: " + std::to_string(1 + rng() % 50) + "px" + (rng() % 2 ? " !important" : "");
    }
    return d;
}

std::string RandomSelector(std::mt19937& rng) {
    auto compound = [&]() {
        std::string s;
        if (rng() % 2) s += kTypes[rng() % 3];
        if (rng() % 2) s += std::string(".") + kClasses[rng() % 4];
        if (rng() % 5 == 0) s += std::string("#") + kIds[rng() % 3];
        return s.empty() ? std::string("*") : s;
    };
    std::string s = compound();
    if (rng() % 3 == 0) s = compound() + (rng() % 2 ? " > " : " ") + s;
    return s;
}

std::string RandomDeclarations(std::mt19937& rng) {
    std::string s;
    for (int n = 1 + int(rng() % 3); n > 0; --n) {
        const char* p = kProperties[rng() % 4];
        s += p;
        s += ": ";
        s += std::string(p) == "color" ? std::string(kColors[rng() % 5]) : std::to_string(1 + rng() % 50) + "px";
        if (rng() % 5 == 0) s += " !important";
        s += "; ";
    }
    return s;
}

std::string RandomSheet(std::mt19937& rng, int rules, bool layers) {
    std::string s = layers ? "@layer l0, l1; " : "";
    for (int i = 0; i < rules; ++i) {
        std::string rule = RandomSelector(rng) + (rng() % 4 == 0 ? ", " + RandomSelector(rng) : "") + " { " +
                           RandomDeclarations(rng) + "}";
        const uint32_t where = layers ? rng() % 4 : 0;
        if (where == 1) rule = "@layer l0 { " + rule + " }";
        if (where == 2) rule = "@layer l1 { " + rule + " }";
        if (where == 3) rule = "@layer l2 { " + rule + " }";  // declared last
        s += rule + "\n";
    }
    return s;
}

// The reference: every declaration of every matching rule, ranked by the cascade order.
struct Candidate {
    int originImportance;  // normal user agent, normal author, important author, important user agent
    int inlineStyle;
    int layerRank;         // earlier layer lower; unlayered highest; reversed for important
    uint32_t specificity;
    uint32_t declaration;
    bool operator<(const Candidate& o) const {
        return std::tie(originImportance, inlineStyle, layerRank, specificity, declaration) <
               std::tie(o.originImportance, o.inlineStyle, o.layerRank, o.specificity, o.declaration);
    }
};

// Layer names in cascade order by walking the tree: sublayers before their parent.
std::vector<int> ReferenceLayerRanks(const StyleContext& c) {
    const int n = int(c._layers.count);
    std::vector<int> rank(size_t(n) + 1, 0);
    int next = 0;
    std::function<void(uint32_t)> visit = [&](uint32_t parent) {
        for (int i = 1; i <= n; ++i)
            if (c._layers[uint32_t(i - 1)].parentLayer == parent) {
                visit(uint32_t(i));
                rank[size_t(i)] = next++;
            }
    };
    visit(0);
    rank[0] = next;
    return rank;
}

std::vector<std::map<uint16_t, CssValue>> ReferenceCascade(Harness& h) {
    const StyleContext& c = h.context;
    const std::vector<int> layerRank = ReferenceLayerRanks(c);
    const RecordMatcher<Document> m{c, h.doc};
    std::vector<std::map<uint16_t, CssValue>> out(h.doc.elements.size());
    for (size_t e = 0; e < h.doc.elements.size(); ++e) {
        std::map<uint16_t, std::pair<Candidate, CssValue>> best;
        auto offer = [&](uint16_t property, const Candidate& k, CssValue v) {
            auto it = best.find(property);
            if (it == best.end() || it->second.first < k) best[property] = {k, v};
        };
        auto rank = [&](int origin, bool important) { return important ? (origin == 0 ? 4 : 3) : (origin == 0 ? 0 : 1); };
        for (uint32_t r = 0; r < c._rules.count; ++r) {
            const RuleRecord& rule = c._rules[r];
            bool matched = false;
            uint32_t specificity = 0;
            for (uint32_t s = rule.firstSelector; s < rule.firstSelector + rule.selectorCount; ++s)
                if (m.Match(c._selectors[s], int(e))) {
                    specificity = matched ? std::max(specificity, c._selectors[s].specificity) : c._selectors[s].specificity;
                    matched = true;
                }
            if (!matched) continue;
            for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
                const DeclarationRecord& decl = c._declarations[d];
                const bool important = decl.important;
                const int layer = layerRank[rule.layer];
                offer(decl.property, Candidate{rank(rule.origin, important), 0, important ? -layer : layer, specificity, d},
                      decl.value);
            }
        }
        const auto [first, count] = h.styleRanges[e];
        for (uint32_t d = first; d < first + count; ++d) {
            const DeclarationRecord& decl = c._declarations[d];
            const int layer = layerRank[0];
            offer(decl.property, Candidate{rank(1, decl.important), 1, decl.important ? -layer : layer, 0, d}, decl.value);
        }
        const uint16_t color = *CssProperties::Find("color");
        for (const auto& [property, won] : best)
            if (!(won.second == CssProperties::Initial(property))) out[e][property] = won.second;
        const int parent = h.doc.elements[e].parent;
        if (!best.count(color) && parent >= 0 && out[size_t(parent)].count(color)) out[e][color] = out[size_t(parent)][color];
    }
    return out;
}

void ExpectSameAsReference(Harness& h, const std::vector<std::map<uint16_t, CssValue>>& expected) {
    for (size_t e = 0; e < h.doc.elements.size(); ++e)
        for (const char* name : kProperties) {
            const uint16_t p = *CssProperties::Find(name);
            const CssValue* got = h.memory.Output().FindCascaded(h.Entry(int(e)), p);
            const auto it = expected[e].find(p);
            if (it == expected[e].end()) {
                EXPECT_EQ(got, nullptr) << "element " << e << " " << name;
            } else {
                ASSERT_NE(got, nullptr) << "element " << e << " " << name;
                EXPECT_TRUE(ValuesEqual(h.context, *got, it->second)) << "element " << e << " " << name;
            }
        }
}

}  // namespace

TEST(CascadeRandomTest, AgreesWithTheReferenceCascade) {
    std::mt19937 rng(7979);
    for (int round = 0; round < 12; ++round) {
        Harness h;
        h.doc = RandomDocument(rng, 40);
        std::vector<Sheet> sheets = {{0, RandomSheet(rng, 10, false)}, {1, RandomSheet(rng, 40, round % 2 == 0)}};
        ASSERT_TRUE(h.Prepare(sheets, false)) << sheets[1].text;
        const PassResult r = h.Run(CascadeLimits::ForDocument(40));
        ASSERT_TRUE(r.ok) << r.table;
        ExpectSameAsReference(h, ReferenceCascade(h));
        if (HasFailure()) {
            ADD_FAILURE() << sheets[0].text << "\n" << sheets[1].text;
            return;
        }
    }
}

TEST(CascadeRandomTest, TinyLimitsGrowToTheSameResult) {
    const std::set<std::string> names = {
        "CascadeOutput::_layout entries", "CascadeOutput::_layout rows", "CascadeOutput::_box entries",
        "CascadeOutput::_box rows", "CascadeOutput::_text entries", "CascadeOutput::_text rows",
        "CascadeOutput::_matches", "CascadeOutput::_matchConditions", "CascadeOutput::_variants",
        "CascadeOutput::_stateSets"};
    std::set<std::string> named;
    std::mt19937 rng(97);
    for (int round = 0; round < 6; ++round) {
        const Document doc = RandomDocument(rng, 50);
        const std::vector<Sheet> sheets = {{1, RandomSheet(rng, 40, true) + " p:hover { color: red }"}};
        Harness large, tiny;
        large.doc = tiny.doc = doc;
        ASSERT_TRUE(large.Prepare(sheets, true));
        StyleLimits small = StyleLimits::Zero();
        ASSERT_TRUE(tiny.Prepare(sheets, true, small));
        ASSERT_TRUE(large.Run(CascadeLimits::ForDocument(50)).ok);
        CascadeLimits one{};
        std::memset(&one, 0, sizeof(one));
        uint32_t* fields = reinterpret_cast<uint32_t*>(&one);
        for (int i = 0; i < 21; ++i) fields[i] = 1;
        one.elements = 50;
        const PassResult r = tiny.Run(one);
        ASSERT_TRUE(r.ok) << r.table;
        EXPECT_GT(r.retries, 0);
        for (const std::string& n : tiny.failures) {
            EXPECT_TRUE(names.count(n)) << n;
            named.insert(n);
        }
        for (size_t e = 0; e < doc.elements.size(); ++e) {
            const CascadeEntry& a = large.Entry(int(e));
            const CascadeEntry& b = tiny.Entry(int(e));
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "element " << e;
            for (uint32_t g = 1; g <= 3; ++g) {
                const uint32_t ra = g == 1 ? a.layoutRow : g == 2 ? a.boxRow : a.textRow;
                const EntrySpan x = large.memory.Output().Group(g).Row(ra);
                const EntrySpan y = tiny.memory.Output().Group(g).Row(ra);
                ASSERT_EQ(x.count, y.count);
                for (uint32_t i = 0; i < x.count; ++i) {
                    EXPECT_EQ(x.items[i].property, y.items[i].property);
                    // Both contexts parsed the same text in the same order.
                    EXPECT_EQ(x.items[i].value, y.items[i].value);
                }
            }
        }
        EXPECT_EQ(large.context._reports.count, tiny.context._reports.count);
    }
    EXPECT_TRUE(named.count("CascadeOutput::_layout rows"));
    EXPECT_TRUE(named.count("CascadeOutput::_matches"));
    EXPECT_TRUE(named.count("CascadeOutput::_variants"));
}
