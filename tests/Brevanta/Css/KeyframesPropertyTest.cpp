#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/SheetParser.h"
#include "Css/Tokenizer.h"
#include "CssTestContext.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

using Testing::MakeContext;
using Testing::Prop;

using KeyframesPropertyV = std::vector<std::string>;

KeyframesPropertyV KeyframesPropertyReports(const StyleContext& c) { return Testing::ReportDetails(c); }

// "name:offset/first/count ..." per keyframes rule.
KeyframesPropertyV Keyframes(const StyleContext& c) {
    KeyframesPropertyV out;
    for (const KeyframesRecord& k : c._keyframesRules) {
        std::string s = std::string(c.TextAt(k.nameOffset, k.nameLength)) + ":";
        for (uint32_t i = 0; i < k.keyframeCount; ++i) {
            const KeyframeRecord& f = c._keyframes[k.firstKeyframe + i];
            s += (i ? " " : "") + std::to_string(f.offset) + "/" + std::to_string(f.firstDeclaration) + "/" +
                 std::to_string(f.declarationCount);
        }
        out.push_back(s);
    }
    return out;
}

std::string Selectors(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i) + "%";
    return s;
}

}  // namespace

TEST(Keyframes, RulesSelectorsAndReports) {
    struct Case {
        std::string sheet;
        KeyframesPropertyV keyframes;
        KeyframesPropertyV reports;
    };
    std::string offsets32;
    for (int i = 0; i < 32; ++i) offsets32 += (i ? " " : "") + std::to_string((i * 65535 + 50) / 100) + "/0/1";
    const std::vector<Case> cases = {
        {"@keyframes a { from { color: red } 50% { color: blue } to { color: green } }",
         KeyframesPropertyV{"a:0/0/1 32768/1/1 65535/2/1"}, KeyframesPropertyV{}},
        {"@keyframes a { 100.5% { color: red } -1% { color: red } 50% { } }", KeyframesPropertyV{"a:32768/0/0"}, KeyframesPropertyV{"10/8", "10/8"}},
        {"@keyframes a { 0%, 100% { color: red; margin-top: 1px } }", KeyframesPropertyV{"a:0/0/2 65535/0/2"}, KeyframesPropertyV{}},
        {"@keyframes a { FROM , To { color: red } 0% 1% { color: blue } ,5% {} 5%, {} }", KeyframesPropertyV{"a:0/0/1 65535/0/1"},
         KeyframesPropertyV{"10/8", "10/8", "10/8"}},
        {"@keyframes a { " + Selectors(32) + " { color: red } }", KeyframesPropertyV{"a:" + offsets32}, KeyframesPropertyV{}},
        {"@keyframes a { " + Selectors(33) + " { color: red } }", KeyframesPropertyV{"a:"}, KeyframesPropertyV{"10/8"}},
        {"@keyframes a { foo { color: red } }", KeyframesPropertyV{"a:"}, KeyframesPropertyV{"10/8"}},
        {"@keyframes a { 10% { color: red } 20% }", KeyframesPropertyV{"a:6554/0/1"}, KeyframesPropertyV{"10/8"}},
        {"@keyframes none { to { color: red } }", KeyframesPropertyV{}, KeyframesPropertyV{"10/8"}},
        {"@keyframes INHERIT { to { color: red } }", KeyframesPropertyV{}, KeyframesPropertyV{"10/8"}},
        {"@keyframes a b { to { color: red } }", KeyframesPropertyV{}, KeyframesPropertyV{"10/8"}},
        {"@keyframes { to { color: red } }", KeyframesPropertyV{}, KeyframesPropertyV{"10/8"}},
        {"@keyframes 'two words' { to { color: red } }", KeyframesPropertyV{"two words:65535/0/1"}, KeyframesPropertyV{}},
        {"@-webkit-keyframes w { to { color: red } }", KeyframesPropertyV{"w:65535/0/1"}, KeyframesPropertyV{}},
        {"@keyframes a;", KeyframesPropertyV{}, KeyframesPropertyV{"0/8"}},
        {"b { @keyframes a { to { color: red } } }", KeyframesPropertyV{}, KeyframesPropertyV{"0/8"}},
        {"@media print { @keyframes m { to { color: red } } }", KeyframesPropertyV{"m:65535/0/1"}, KeyframesPropertyV{}},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        ASSERT_TRUE(ParseStyleSheet(c, k.sheet, 1, 0, 0).has_value()) << k.sheet;
        EXPECT_EQ(Keyframes(c), k.keyframes) << k.sheet;
        EXPECT_EQ(KeyframesPropertyReports(c), k.reports) << k.sheet;
        for (const KeyframesRecord& r : c._keyframesRules) EXPECT_EQ(r.sheet, 0u);
    }
}

TEST(Keyframes, DeclarationFilterAndTimingFunction) {
    StyleContext c = MakeContext();
    const std::string sheet =
        "@keyframes a { to { color: red !important; animation-timing-function: steps(2); margin-top: 1px;"
        " animation-timing-function: linear; animation-name: x; direction: rtl; transition-duration: 1s;"
        " --x: 1; opacity: 0.5 } from { color: blue } }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    ASSERT_EQ(Keyframes(c), KeyframesPropertyV{"a:65535/0/3 0/3/1"});
    EXPECT_EQ(c._declarations.count, 4u);
    EXPECT_EQ(c._declarations[0].property, Prop("margin-top"));
    EXPECT_EQ(c._declarations[1].property, 0);
    EXPECT_EQ(c._declarations[1].customName, 1u);
    EXPECT_EQ(c._declarations[2].property, Prop("opacity"));
    EXPECT_EQ(c._declarations[3].property, Prop("color"));
    for (const DeclarationRecord& d : c._declarations) EXPECT_EQ(d.important, 0);
    const CssValue t = c._keyframes[0].timingFunction;
    const bool linear = t == CssValue::Keyword(*CssKeywords::Find("linear")) ||
                        (t.kind == CssValueKind::List && t.count == 1 &&
                         c._listValues[t.a] == CssValue::Keyword(*CssKeywords::Find("linear")));
    EXPECT_TRUE(linear) << int(t.kind);
    EXPECT_EQ(c._keyframes[1].timingFunction.kind, CssValueKind::None);
}

// Filtering cuts declarations out of the table, so nothing a keyframe block parsed may be
// replayed elsewhere, and nothing a style rule parsed is filtered for it.
TEST(Keyframes, DeclarationMemoStaysFrozenInKeyframeBlocks) {
    const std::vector<uint16_t> rule = {Prop("direction"), Prop("color")};
    {
        StyleContext c = MakeContext();
        const std::string sheet =
            "@keyframes k { 0% { direction: rtl; color: red } } a { direction: rtl; color: red }";
        ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
        ASSERT_EQ(Keyframes(c), KeyframesPropertyV{"k:0/0/1"});
        EXPECT_EQ(c._declarations[0].property, Prop("color"));
        ASSERT_EQ(c._rules.count, 1u);
        const RuleRecord& r = c._rules[0];
        ASSERT_EQ(r.declarationCount, 2u);
        for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(c._declarations[r.firstDeclaration + i].property, rule[i]);
    }
    {
        StyleContext c = MakeContext();
        const std::string sheet =
            "a { direction: rtl; color: red } @keyframes k { 0% { direction: rtl; color: red } }"
            " b { direction: rtl; color: red }";
        ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
        ASSERT_EQ(c._rules.count, 2u);
        for (const RuleRecord& r : c._rules) {
            ASSERT_EQ(r.declarationCount, 2u);
            for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(c._declarations[r.firstDeclaration + i].property, rule[i]);
        }
        ASSERT_EQ(c._keyframes.count, 1u);
        const KeyframeRecord& k = c._keyframes[0];
        ASSERT_EQ(k.declarationCount, 1u);
        EXPECT_EQ(c._declarations[k.firstDeclaration].property, Prop("color"));
    }
}

namespace {

struct Registration {
    std::string name;
    uint32_t components;
    uint8_t inherits;
    uint8_t hasInitial;
    std::string initial;
};

std::vector<Registration> Registrations(const StyleContext& c) {
    std::vector<Registration> out;
    for (const PropertyRegistration& r : c._registrations) {
        const CustomNameRecord& n = c._customNames[r.name];
        out.push_back(Registration{std::string(c.TextAt(n.offset, n.length)), r.syntaxComponentCount, r.inherits,
                                   r.hasInitialValue, std::string(c.TextAt(r.initialOffset, r.initialLength))});
    }
    return out;
}

std::string KeyframesPropertyDescribe(const std::vector<Registration>& regs) {
    std::string s;
    for (const Registration& r : regs)
        s += r.name + "|" + std::to_string(r.components) + "|" + std::to_string(r.inherits) + "|" +
             std::to_string(r.hasInitial) + "|" + r.initial + ";";
    return s;
}

}  // namespace

TEST(PropertyRule, RegistrationsAndInvalidRules) {
    struct Case {
        std::string sheet;
        std::string registrations;  // Describe()
        KeyframesPropertyV reports;
    };
    const std::vector<Case> cases = {
        {"@property --x { syntax: \"<length>\"; inherits: false; initial-value: 10px }", "--x|1|0|1|10px;", KeyframesPropertyV{}},
        {"@property --x { SYNTAX: '<length>+'; Inherits: TRUE; initial-value: 0 calc(1px + 2px) ; color: red }",
         "--x|1|1|1|0px 3px;", KeyframesPropertyV{}},
        {"@property --x { syntax: '<length>'; inherits: false }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '*'; inherits: false }", "--x|0|0|0|;", KeyframesPropertyV{}},
        {"@property --x { syntax: '*'; inherits: true; initial-value:  a  /* c */ b  }", "--x|0|1|1|a  /* c */ b;",
         KeyframesPropertyV{}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: initial }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: var(--y) }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: f(var(--y)) }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: a ) b }", "--x|0|1|0|;", KeyframesPropertyV{}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: a ! b }", "--x|0|1|0|;", KeyframesPropertyV{}},
        // An initial value that is not one is ignored, as any invalid descriptor; an
        // earlier valid one stays. The universal syntax needs none.
        {"@property --x { syntax: '*'; inherits: true; initial-value: a; initial-value: a ) b }",
         "--x|0|1|1|a;", KeyframesPropertyV{}},
        {"@property --x { syntax: '<length>'; inherits: true; initial-value: 1px ! }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: f(!) [a] }", "--x|0|1|1|f(!) [a];", KeyframesPropertyV{}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: url(a b) }", "--x|0|1|0|;", KeyframesPropertyV{}},
        {"@property --x { syntax: '*'; inherits: true; initial-value: 'ab\n }", "--x|0|1|0|;", KeyframesPropertyV{}},
        {"@property --x { syntax: '<length>'; inherits: true; initial-value: 1em }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '<length>'; inherits: true; initial-value: 2rem }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '<length>'; inherits: true; initial-value: red }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '<length>'; syntax: '<color>'; inherits: false; initial-value: red }",
         "--x|1|0|1|#ff0000;", KeyframesPropertyV{}},
        {"@property --x { syntax: '<color>'; syntax: '<Color>'; inherits: false; initial-value: red }",
         "--x|1|0|1|#ff0000;", KeyframesPropertyV{}},
        {"@property --x { syntax: '<color>'; inherits: maybe; initial-value: red }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: '<color>'; inherits: false true; initial-value: red }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x { syntax: <color>; inherits: false; initial-value: red }", "", KeyframesPropertyV{"10/14"}},
        {"@property -webkit-line-clamp { syntax: 'none | <integer>'; inherits: false; initial-value: none }", "",
         KeyframesPropertyV{"10/14"}},
        {"@property -- { syntax: '*'; inherits: false }", "", KeyframesPropertyV{"10/14"}},
        {"@property --a --b { syntax: '*'; inherits: false }", "", KeyframesPropertyV{"10/14"}},
        {"@property --x;", "", KeyframesPropertyV{"0/14"}},
        {"a { @property --x { syntax: '*'; inherits: false } }", "", KeyframesPropertyV{"0/14"}},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        ASSERT_TRUE(ParseStyleSheet(c, k.sheet, 1, 0, 0).has_value()) << k.sheet;
        EXPECT_EQ(KeyframesPropertyDescribe(Registrations(c)), k.registrations) << k.sheet;
        EXPECT_EQ(KeyframesPropertyReports(c), k.reports) << k.sheet;
        if (k.registrations.empty()) {
            // An invalid rule leaves no text and no components behind: only the tokenizer's.
            StyleContext t = MakeContext();
            ASSERT_TRUE(Tokenize(k.sheet, t._tokens, t._text).IsOk());
            EXPECT_EQ(c._text.count, t._text.count) << k.sheet;
            EXPECT_EQ(c._syntaxComponents.count, 0u) << k.sheet;
        }
    }
}

TEST(PropertyRule, SecondSyntaxReplacesTheFirstInPlace) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c,
                                "@property --x { syntax: 'a | b | <length>'; syntax: '<color> | none'; inherits: false;"
                                " initial-value: none }",
                                1, 0, 0)
                    .has_value());
    ASSERT_EQ(c._registrations.count, 1u);
    const PropertyRegistration& r = c._registrations[0];
    EXPECT_EQ(r.firstSyntaxComponent, 0u);
    ASSERT_EQ(r.syntaxComponentCount, 2u);
    EXPECT_EQ(c._syntaxComponents.count, 2u);
    EXPECT_EQ(c._syntaxComponents[0].type, 5);
    EXPECT_EQ(c._syntaxComponents[1].type, 0);
    EXPECT_EQ(c.TextAt(c._syntaxComponents[1].textOffset, c._syntaxComponents[1].textLength), "none");
    EXPECT_EQ(c._syntaxComponents[0].caseInsensitive, 0);  // only the user agent's legacy names
    EXPECT_EQ(c.TextAt(r.initialOffset, r.initialLength), "none");
}

TEST(PropertyRule, ConditionAndLayerWhereTheRuleStands) {
    StyleContext c = MakeContext();
    const std::string sheet =
        "@property --top { syntax: '*'; inherits: false }"
        " @media print { @property --m { syntax: '*'; inherits: false } }"
        " @layer base { @property --l { syntax: '*'; inherits: true } }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    ASSERT_EQ(c._registrations.count, 3u);
    EXPECT_EQ(c._registrations[0].condition, 0u);
    EXPECT_EQ(c._registrations[0].layer, 0u);
    EXPECT_EQ(c._registrations[1].condition, 1u);
    EXPECT_EQ(c._registrations[1].layer, 0u);
    EXPECT_EQ(c._registrations[2].condition, 0u);
    ASSERT_EQ(c._layers.count, 1u);
    EXPECT_EQ(c._registrations[2].layer, 1u);
    EXPECT_EQ(c.TextAt(c._layers[0].nameOffset, c._layers[0].nameLength), "base");
}

namespace {

// Every field of the records the three rules write, and the reports.
std::string DescribeAtRuleRecords(const StyleContext& c) {
    std::string s;
    auto add = [&](std::initializer_list<uint64_t> words) {
        for (uint64_t w : words) s += std::to_string(w) + ",";
        s += ";";
    };
    for (const FontFaceRecord& r : c._fontFaces)
        add({r.familyOffset, r.familyLength, r.weightMin, r.weightMax, r.style, r.firstSource, r.sourceCount, r.sheet,
             r.firstRange, r.rangeCount});
    for (const FontSourceRecord& r : c._fontSources)
        add({r.locationOffset, r.locationLength, r.formatOffset, r.formatLength, r.isLocal});
    for (const UnicodeRangeRecord& r : c._fontRanges) add({r.first, r.last});
    for (const KeyframeRecord& r : c._keyframes)
        add({r.offset, uint64_t(r.timingFunction.kind), r.timingFunction.a, r.timingFunction.b, r.firstDeclaration,
             r.declarationCount});
    for (const KeyframesRecord& r : c._keyframesRules)
        add({r.nameOffset, r.nameLength, r.firstKeyframe, r.keyframeCount, r.sheet});
    for (const PropertyRegistration& r : c._registrations)
        add({r.name, r.firstSyntaxComponent, r.syntaxComponentCount, r.inherits, r.hasInitialValue, r.initialOffset,
             r.initialLength, r.condition, r.layer});
    for (const SyntaxComponent& r : c._syntaxComponents)
        add({r.type, r.multiplier, r.caseInsensitive, r.positiveInteger, r.textOffset, r.textLength});
    for (const DeclarationRecord& r : c._declarations) add({r.property, r.important, r.customName, r.sourceOffset});
    for (const ReportRecord& r : c._reports) add({r.kind, r.a, r.b, r.c, r.extra});
    s += std::string(c.TextAt(0, c._text.count));
    return s;
}

}  // namespace

TEST(AtRuleRecords, FullTablesFailWholeAndGrow) {
    const std::string sheet =
        "@font-face { font-family: Face One; src: url(a.woff2) format('woff2'), local(Sys); unicode-range: U+0-7F, U+4??"
        " } @font-face { font-family: 7; src: url(x) }"
        " @keyframes spin { from { transform: rotate(0deg); animation-timing-function: ease-in } 50%, to { opacity: 0 } }"
        " @media print { @property --gap { syntax: '<length> | auto'; inherits: false; initial-value: calc(1px + 1px) } }"
        " @property --bad { syntax: '<length>'; inherits: false; initial-value: 1em }"
        " a { color: red }";
    StyleContext reference = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(reference, sheet, 1, 0, 0).has_value());
    const std::string expected = DescribeAtRuleRecords(reference);
    ASSERT_EQ(reference._fontFaces.count, 1u);
    ASSERT_EQ(reference._registrations.count, 1u);
    EXPECT_EQ(Testing::ReportDetails(reference), (KeyframesPropertyV{"10/4", "10/14"}));
    for (uint32_t table :
         {kKeyframes, kKeyframesRules, kRegistrations, kSyntaxComponents, kFontFaces, kFontSources, kFontRanges}) {
        const std::string_view name = StyleTableInfoOf(table).name;
        StyleLimits limits = StyleLimits::Defaults();
        limits.limit[table] = 0;
        StyleContext c = MakeContext(limits);
        const StyleCheckpoint before = c.Checkpoint();
        auto r = ParseStyleSheet(c, sheet, 1, 0, 0);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), Core::Error::ArenaFull) << name;
        EXPECT_EQ(c.FirstFullTable(), name);
        EXPECT_EQ(c.Checkpoint().words, before.words) << name;
        EXPECT_EQ(c._tokens.count, 0u) << name;
        for (int i = 0; i < 8 && !r.has_value() && r.error() == Core::Error::ArenaFull; ++i) {
            ASSERT_TRUE(c.Grow(sheet.size())) << name;
            r = ParseStyleSheet(c, sheet, 1, 0, 0);
        }
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(*r, 0u) << name;
        EXPECT_EQ(DescribeAtRuleRecords(c), expected) << name;
    }
}
