#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

std::string Lower(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return o;
}

// The naive model: the first name of the list equal to `name` ignoring ASCII case.
uint16_t LinearFind(const CssNameTable& t, std::string_view name) {
    for (uint32_t id = 1; id <= t.count; ++id)
        if (EqualsIgnoringAsciiCase(t.Name(id), name)) return uint16_t(id);
    return 0;
}

struct NamedTable {
    const char* label;
    const CssNameTable* table;
    uint32_t names;
    uint32_t buckets;
    uint64_t longest;
};

std::vector<NamedTable> AllTables() {
    return {
        {"absolute units", &CssUnits::AbsoluteTable(), 6, 16, 2},
        {"at-rules", &CssAtRules::Table(), 17, 64, 19},
        {"units", &CssUnits::Table(), 45, 128, 5},
        {"selector components", &CssSelectorComponents::Table(), 91, 256, 27},
        {"pseudo names", &CssPseudoNames::Table(), 144, 512, 30},
        {"named colours", &CssNamedColors::Table(), 148, 512, 20},
        {"functions", &CssFunctions::Table(), 162, 512, 25},
        {"properties", &CssProperties::Table(), 427, 1024, 29},
        {"keywords", &CssKeywords::Table(), 470, 1024, 26},
    };
}

}  // namespace

TEST(CssVocabulary, TableShapes) {
    for (const auto& t : AllTables()) {
        SCOPED_TRACE(t.label);
        EXPECT_EQ(t.table->count, t.names);
        EXPECT_EQ(t.table->bucketCount, t.buckets);
        EXPECT_EQ(t.table->longest, t.longest);
        uint32_t used = 0, worst = 0;
        for (uint32_t b = 0; b < t.table->bucketCount; ++b) {
            const CssNameBucket& k = t.table->buckets[b];
            if (!k.id) continue;
            ++used;
            const uint32_t home = k.hash & (t.table->bucketCount - 1);
            worst = std::max(worst, (b - home) & (t.table->bucketCount - 1));
            EXPECT_EQ(k.length, t.table->Name(k.id).size());
        }
        EXPECT_LE(worst, 8u);
        EXPECT_LE(2 * used, t.table->bucketCount);
    }
}

TEST(CssVocabulary, EveryNameInAnyCaseAgreesWithLinearModel) {
    std::mt19937_64 rng(7);
    for (const auto& t : AllTables()) {
        SCOPED_TRACE(t.label);
        for (uint32_t id = 1; id <= t.table->count; ++id) {
            std::string name(t.table->Name(id));
            for (char& c : name)
                if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && (rng() & 1)) c = char(c ^ 0x20);
            EXPECT_EQ(t.table->Lookup(name), LinearFind(*t.table, name)) << name;
            EXPECT_NE(t.table->Lookup(name), 0) << name;
        }
    }
}

TEST(CssVocabulary, RandomTextAgreesWithLinearModel) {
    std::mt19937_64 rng(11);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_@`[{0123456789";
    for (const auto& t : AllTables()) {
        for (int i = 0; i < 3000; ++i) {
            std::string s;
            if (rng() % 2) {
                // a mutation of a real name: one byte changed, inserted or removed
                s = std::string(t.table->Name(1 + uint32_t(rng() % t.table->count)));
                const size_t at = rng() % (s.size() + 1);
                switch (rng() % 3) {
                    case 0: if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()]; break;
                    case 1: s.insert(s.begin() + long(at), alphabet[rng() % alphabet.size()]); break;
                    default: if (at < s.size()) s.erase(at, 1); break;
                }
            } else {
                const size_t n = rng() % 32;
                for (size_t k = 0; k < n; ++k) s += alphabet[rng() % alphabet.size()];
            }
            ASSERT_EQ(t.table->Lookup(s), LinearFind(*t.table, s)) << t.label << ": " << s;
        }
    }
}

TEST(CssVocabulary, DocumentedLookups) {
    EXPECT_EQ(CssFunctions::Find("COLOR-MIX"), 21);
    EXPECT_EQ(CssFunctions::Find("Color-Mix"), 21);
    EXPECT_EQ(CssFunctions::Find("scalex"), 118);
    EXPECT_EQ(CssFunctions::Name(118), "scaleX");
    EXPECT_EQ(CssFunctions::Find("type"), 154);
    EXPECT_EQ(CssFunctions::Name(156), "type");
    EXPECT_EQ(CssFunctions::Name(0), "");
    EXPECT_EQ(CssFunctions::Name(163), "");
    for (uint32_t repeat : {46u, 97u, 101u, 116u, 119u, 121u, 155u, 156u})
        EXPECT_EQ(CssFunctions::Find(CssFunctions::Name(repeat)), repeat - (repeat == 156 ? 2 : 1)) << repeat;

    EXPECT_EQ(CssUnits::Find("CM"), (CssUnitConversion{1, 4800, 127}));
    EXPECT_EQ(CssUnits::Find("q"), (CssUnitConversion{1, 120, 127}));
    EXPECT_EQ(CssUnits::Find("Q"), (CssUnitConversion{1, 120, 127}));
    EXPECT_EQ(CssUnits::Find("px"), (CssUnitConversion{1, 1, 1}));
    EXPECT_EQ(CssUnits::Find("%"), (CssUnitConversion{2, 1, 1}));
    EXPECT_EQ(CssUnits::Find("IN"), (CssUnitConversion{1, 96, 1}));
    EXPECT_EQ(CssUnits::Find("pt"), (CssUnitConversion{1, 4, 3}));
    EXPECT_EQ(CssUnits::Find("pc"), (CssUnitConversion{1, 16, 1}));
    EXPECT_EQ(CssUnits::Find("mm"), (CssUnitConversion{1, 480, 127}));
    EXPECT_EQ(CssUnits::Find("FR"), (CssUnitConversion{45, 1, 1}));
    EXPECT_FALSE(CssUnits::Find("deg"));
    EXPECT_EQ(CssUnits::Name(45), "fr");
    EXPECT_EQ(CssUnits::Name(46), "");

    EXPECT_EQ(CssKeywords::Name(0), "");
    EXPECT_EQ(CssKeywords::Name(471), "");
    EXPECT_EQ(CssKeywords::Name(470), "y-start");
    EXPECT_EQ(CssKeywords::Find("NONE"), 256);
    EXPECT_FALSE(CssKeywords::Find(""));
    EXPECT_FALSE(CssKeywords::Find("inherit"));
    EXPECT_FALSE(CssKeywords::Find(std::string(27, 'a')));

    EXPECT_EQ(CssAtRules::Find("Font-Face"), 4);
    EXPECT_EQ(CssAtRules::Find("font-palette-values"), 6);
    EXPECT_FALSE(CssAtRules::Find("@media"));

    EXPECT_EQ(CssPseudoNames::Kind("before"), 5);
    EXPECT_EQ(CssPseudoNames::Kind("BEFORE"), 5);
    EXPECT_EQ(CssPseudoNames::Kind("cue"), 12);
    EXPECT_EQ(CssPseudoNames::Kind("host"), 3);
    EXPECT_EQ(CssPseudoNames::Kind("nth-child"), 2);
    EXPECT_EQ(CssPseudoNames::Kind("slotted"), 8);
    EXPECT_EQ(CssPseudoNames::Kind("hover"), 1);
    EXPECT_EQ(CssPseudoNames::Kind("marker"), 4);
    EXPECT_EQ(CssPseudoNames::Kind("nope"), 0);

    EXPECT_EQ(CssSelectorComponents::Find("subsequent-sibling"), 76);
    EXPECT_EQ(CssSelectorComponents::Find("where"), 91);

    EXPECT_EQ(RadialExtent::Find("Farthest-Corner"), 3);
    EXPECT_EQ(RadialExtent::Name(2), "closest-side");
    EXPECT_FALSE(RadialExtent::Find("farthest"));
    EXPECT_EQ(RadialShape::Find("ELLIPSE"), 2);
    EXPECT_EQ(RadialShape::Name(3), "");
}

TEST(CssVocabulary, OnlyAsciiLettersFold) {
    // "@" (0x40) and "`" (0x60) differ in bit 5 like a letter pair but are not letters.
    EXPECT_EQ(CssKeywords::Find("x-start"), 465);
    EXPECT_FALSE(CssKeywords::Find("x\rstart"));   // 0x0D vs "-" (0x2D)
    EXPECT_FALSE(CssAtRules::Find("font\rface"));
    EXPECT_FALSE(CssFunctions::Find("color\rmix"));
    // A long name whose middle byte differs only in bit 5 of a non-letter.
    EXPECT_EQ(CssKeywords::Find("korean-hanja-informal"), 193);
    EXPECT_FALSE(CssKeywords::Find("korean\rhanja-informal"));
    EXPECT_FALSE(CssKeywords::Find("korean-hanja\rinformal"));
    // Non-ASCII bytes never fold onto ASCII.
    EXPECT_FALSE(CssKeywords::Find("\xC1uto"));
}

TEST(CssVocabulary, NamedColours) {
    EXPECT_EQ(CssNamedColors::Find("rebeccapurple"), 0xFF993366u);
    EXPECT_EQ(CssNamedColors::Find("RebeccaPurple"), 0xFF993366u);
    EXPECT_EQ(CssNamedColors::Find("red"), 0xFF0000FFu);
    EXPECT_EQ(CssNamedColors::Find("white"), 0xFFFFFFFFu);
    EXPECT_EQ(CssNamedColors::Find("black"), 0xFF000000u);
    EXPECT_EQ(CssNamedColors::Find("lightgoldenrodyellow"), 0xFFD2FAFAu);
    EXPECT_EQ(CssNamedColors::Find("grey"), CssNamedColors::Find("gray"));
    EXPECT_FALSE(CssNamedColors::Find("transparent"));
    EXPECT_FALSE(CssNamedColors::Find("currentcolor"));
    for (uint32_t id = 1; id <= 148; ++id)
        EXPECT_EQ(*CssNamedColors::Find(CssNamedColors::Table().Name(id)) >> 24, 0xFFu);
}

TEST(CssVocabulary, ListsAreInDocumentedOrder) {
    EXPECT_EQ(Lower(CssKeywords::Name(1)), "absolute");
    EXPECT_EQ(CssKeywords::Name(256), "none");
    EXPECT_EQ(CssKeywords::Name(258), "normal");
    EXPECT_EQ(CssFunctions::Name(1), "-webkit-image-set");
    EXPECT_EQ(CssFunctions::Name(162), "xywh");
    EXPECT_EQ(CssUnits::Name(9), "rem");
    EXPECT_EQ(CssPseudoNames::Name(144), "xr-overlay");
    EXPECT_EQ(CssAtRules::Name(17), "supports");
}
