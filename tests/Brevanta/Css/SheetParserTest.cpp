/*
 * Checks the CSS parser by running short sheets through it and reading back the records they leave
 * in a StyleContext: rules, selectors, declarations, conditions, layers and reports. Most tests
 * start from a new context, since record indexes and the sheet counter carry on from one parse to
 * the next. References between records are often one-based, with 0 for none, while array positions
 * start at 0. A parse can fail with ArenaFull; the caller then grows the context and parses the
 * same text again, which works because a failed parse puts the context back as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/MediaQuery.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Css/UserAgentSheet.h"
#include "CssTestContext.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

using Testing::MakeContext;
using Testing::Prop;

// Kinds come out in the order the reports were recorded, so comparing the whole vector checks
// order and count as well as content.
std::vector<uint8_t> ReportKinds(const StyleContext& c) {
    std::vector<uint8_t> k;
    for (const ReportRecord& r : c._reports) k.push_back(r.kind);
    return k;
}

// Compounds are stored right to left, so the loop counts down to print them in source order: for
// ".p .c" index 1 gives ".p", then a space, then index 0 gives ".c". Each combinator prints as a
// space and pseudo-classes are left out, so "a b:hover" reads "a b".
std::string SelectorText(const StyleContext& c, uint32_t selector) {
    const SelectorRecord& s = c._selectors[selector];
    std::string out;
    for (uint32_t i = s.compoundCount; i-- > 0;) {
        const CompoundRecord& r = c._compounds[s.firstCompound + i];
        // The names live in a table parallel to the compounds, so the same index must be used for
        // both.
        const CompoundNames& n = c.compoundNames.items[s.firstCompound + i];
        out += c.TextAt(n.typeOffset, n.typeLength);
        for (uint32_t k = 0; k < r.classCount; ++k)
            out += "." + std::string(c.TextAt(c._classes[r.firstClass + k].offset, c._classes[r.firstClass + k].length));
        if (i) out += " ";
    }
    return out;
}

// "selectors|declaration count|condition" per rule.
std::vector<std::string> Rules(const StyleContext& c) {
    std::vector<std::string> out;
    for (const RuleRecord& r : c._rules) {
        std::string s;
        for (uint32_t i = 0; i < r.selectorCount; ++i) s += (i ? "," : "") + SelectorText(c, r.firstSelector + i);
        // The condition is a one-based number into the media conditions, and 0 means the rule is
        // unconditional.
        s += "|" + std::to_string(r.declarationCount) + "|" + std::to_string(r.condition);
        out.push_back(s);
    }
    return out;
}

using SheetParserV = std::vector<std::string>;

}  // namespace

TEST(SheetParser, RulesNestingAndRecordOrder) {
    struct Case {
        std::string sheet;
        SheetParserV rules;
        std::vector<uint8_t> reports;
    };
    // A nested rule splits its parent so that records keep source order: ".p { color: red; .c {
    // color: blue } margin-top: 1px }" gives .p with one declaration, then .p .c, then a second .p
    // holding margin-top. Declarations directly inside a nested @media likewise get their own .p
    // record under condition 1, after an empty one. A bad prelude costs only its own block, but
    // "a, b; c {}" is a single prelude up to the brace, so nothing survives.
    const std::vector<Case> cases = {
        {"", SheetParserV{}, {}},
        {" <!-- --> ", SheetParserV{}, {}},
        {"a {}", SheetParserV{"a|0|0"}, {}},
        {"a { color: red }", SheetParserV{"a|1|0"}, {}},
        {".p { color: red; .c { color: blue } margin-top: 1px }", SheetParserV{".p|1|0", ".p .c|1|0", ".p|1|0"}, {}},
        {".p { @media screen { color: red } }", SheetParserV{".p|0|0", ".p|1|1"}, {}},
        {".p { color: red; & .c {} }", SheetParserV{".p|1|0", ".p .c|0|0"}, {}},
        {"a { color: red", SheetParserV{"a|1|0"}, {}},
        {"a, b", SheetParserV{}, {10}},
        {"a, b; c {}", SheetParserV{}, {6}},
        {"a > > b { color: red } c { color: blue }", SheetParserV{"c|1|0"}, {6}},
        {"a { <!-- ; color: red }", SheetParserV{"a|1|0"}, {10}},
        {"a { color red; margin-top: 1px }", SheetParserV{"a|1|0"}, {10}},
        {"a { foo: bar; color: red }", SheetParserV{"a|1|0"}, {1}},
        {"a { color: 12px }", SheetParserV{"a|0|0"}, {2}},
        {"@media print { <!-- a {} } b {}", SheetParserV{"b|0|0"}, {6}},
        {"@foo bar; @font-feature-values x {} a {}", SheetParserV{"a|0|0"}, {0, 0}},
        {"a { @font-face { src: x } }", SheetParserV{"a|0|0"}, {0}},
        {"a { b:hover { color: red } }", SheetParserV{"a|0|0", "a b|1|0"}, {}},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        const auto r = ParseStyleSheet(c, k.sheet, 1, 0, 0);
        ASSERT_TRUE(r.has_value()) << k.sheet;
        // The returned value is the sheet's index, counted from 0, while the counter already
        // stands at the next index.
        EXPECT_EQ(*r, 0u);
        EXPECT_EQ(c.SheetCounter(), 1u);
        EXPECT_EQ(Rules(c), k.rules) << k.sheet;
        EXPECT_EQ(ReportKinds(c), k.reports) << k.sheet;
    }
    // Inside a media block "<!--" is no longer skipped: it starts a prelude that no
    // selector accepts.
}

TEST(SheetParser, NestingDepthLimit) {
    // Builds one style rule inside another with a single declaration at the bottom; two levels
    // give ".l0 { .l1 { color: red; } }".
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += ".l" + std::to_string(i) + " { ";
        s += "color: red;";
        for (int i = 0; i < levels; ++i) s += " }";
        return s;
    };
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c, nested(8), 1, 0, 0).has_value());
    EXPECT_EQ(c._reports.count, 0u);
    EXPECT_EQ(c._declarations.count, 1u);
    // Eight levels keep the innermost declaration. The ninth gives one depth report and loses the
    // declaration, yet the parse itself still succeeds.
    StyleContext d = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(d, nested(9), 1, 0, 0).has_value());
    ASSERT_EQ(d._reports.count, 1u);
    EXPECT_EQ(d._reports[0].kind, kReportDepth);
    EXPECT_EQ(d._declarations.count, 0u);
    // Hostile nesting: far beyond the tokenizer's bracket matching.
    std::string hostile(200000, '{');
    // None of these brackets is closed, so the parser meets the end of the text with all of them
    // open. Only a successful return is required here, not particular records.
    hostile = "a" + hostile + "@media x{" + std::string(5000, '(') + ":is(" + std::string(3000, '[');
    StyleContext e = MakeContext();
    auto r = ParseStyleSheet(e, hostile, 1, 0, 0);
    // Each retry parses from the start in the same context after growing it. The bound of eight
    // makes the test fail rather than run on if growing does not help.
    for (int i = 0; i < 8 && !r.has_value() && r.error() == Core::Error::ArenaFull; ++i) {
        ASSERT_TRUE(e.Grow(hostile.size()));
        r = ParseStyleSheet(e, hostile, 1, 0, 0);
    }
    ASSERT_TRUE(r.has_value()) << int(r.error());
}

// A value nested past the tokenizer's bracket matching costs that declaration only: the
// rules after it are kept, and the lost value is reported once.
TEST(SheetParser, DeepBracketsInAValueLoseOnlyThatDeclaration) {
    // A run of brackets is not a colour at any of these depths, so color is dropped each time.
    // What matters is that margin-top, written after it in the same block, and the rules b and c
    // are still read.
    for (int levels : {256, 257, 300, 5000}) {
        for (const char* open : {"(", "[", "f("}) {
            // Both "(" and "f(" close with ")", so looking at the first character is enough.
            const char* close = open[0] == '[' ? "]" : ")";
            std::string value;
            for (int i = 0; i < levels; ++i) value += open;
            for (int i = 0; i < levels; ++i) value += close;
            const std::string sheet = "a { color: " + value + "; margin-top: 1px } b { color: red } c { color: blue }";
            StyleContext c = MakeContext();
            auto r = ParseStyleSheet(c, sheet, 1, 0, 0);
            for (int i = 0; i < 8 && !r.has_value() && r.error() == Core::Error::ArenaFull; ++i) {
                ASSERT_TRUE(c.Grow(sheet.size()));
                r = ParseStyleSheet(c, sheet, 1, 0, 0);
            }
            ASSERT_TRUE(r.has_value()) << levels << open;
            // The one declaration left in a is margin-top.
            EXPECT_EQ(Rules(c), (SheetParserV{"a|1|0", "b|1|0", "c|1|0"})) << levels << open;
            EXPECT_EQ(c._reports.count, 1u) << levels << open;
        }
    }
}

TEST(SheetParser, DeclarationsImportantCustomAndAliases) {
    StyleContext c = MakeContext();
    const std::string sheet =
        "a { color: red !important; margin-top: 1px ! IMPORTANT; padding-top: !important; z-index: important;"
        " --x:  a  /* c */ b ; --e:; --i: initial; --r: REVERT; grid-gap: 2px; -webkit-transform: none;"
        " -webkit-nothing: 1; -webkit-box-orient: vertical; -webkit-line-clamp: 3; --v: {a:b}; }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    auto find = [&](uint16_t property) -> const DeclarationRecord* {
        for (const DeclarationRecord& d : c._declarations)
            if (d.property == property) return &d;
        return nullptr;
    };
    // A declaration holds its custom name's index plus one. The check for a negative index
    // matters: -1 for a missing name would wrap to 0 and match records that have no custom name.
    auto custom = [&](std::string_view name) -> const DeclarationRecord* {
        const int64_t i = c.FindCustomName(name);
        for (const DeclarationRecord& d : c._declarations)
            if (i >= 0 && d.customName == uint32_t(i) + 1) return &d;
        return nullptr;
    };
    ASSERT_NE(find(Prop("color")), nullptr);
    EXPECT_EQ(find(Prop("color"))->important, 1);
    // The source offset is the byte position of the property name in the sheet, here 4.
    EXPECT_EQ(find(Prop("color"))->sourceOffset, sheet.find("color"));
    // Space after the "!" and capitals in the keyword are both accepted.
    EXPECT_EQ(find(Prop("margin-top"))->important, 1);
    EXPECT_EQ(find(Prop("padding-top")), nullptr);  // empty value
    EXPECT_EQ(find(Prop("z-index")), nullptr);      // "important" is an ordinary identifier there
    const DeclarationRecord* x = custom("--x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->value.kind, CssValueKind::RawText);
    // A raw value is an offset and a length into the context's text. White space at both ends is
    // trimmed, but inner spaces and comments stay as written.
    EXPECT_EQ(c.TextAt(x->value.a, x->value.b), "a  /* c */ b");
    EXPECT_EQ(x->property, 0);
    // An empty value is valid for a custom property and is kept with length 0, whereas the empty
    // padding-top above is dropped and reported.
    EXPECT_EQ(custom("--e")->value.kind, CssValueKind::RawText);
    EXPECT_EQ(custom("--e")->value.b, 0u);
    EXPECT_EQ(custom("--i")->value.kind, CssValueKind::Initial);
    // A custom property's CSS-wide keywords match in any case, and revert is stored as unset.
    EXPECT_EQ(custom("--r")->value.kind, CssValueKind::Unset);
    EXPECT_EQ(c.TextAt(custom("--v")->value.a, custom("--v")->value.b), "{a:b}");
    // An alias is stored under the property it stands for: grid-gap becomes the two gap longhands
    // and -webkit-transform becomes transform.
    EXPECT_NE(find(Prop("row-gap")), nullptr);
    EXPECT_NE(find(Prop("column-gap")), nullptr);
    EXPECT_NE(find(Prop("transform")), nullptr);
    // These two legacy properties are kept by name like custom properties, although they do not
    // start with "--", so they are found through the custom name and not a property number.
    ASSERT_NE(custom("-webkit-box-orient"), nullptr);
    EXPECT_EQ(c.TextAt(custom("-webkit-box-orient")->value.a, custom("-webkit-box-orient")->value.b), "vertical");
    EXPECT_NE(custom("-webkit-line-clamp"), nullptr);
    // Reports: the empty padding-top value, z-index, the unknown prefixed name.
    std::vector<uint8_t> kinds = ReportKinds(c);
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[2], kReportUnknownProperty);
    const ReportRecord& unknown = c._reports[2];
    EXPECT_EQ(unknown.b, sheet.find("-webkit-nothing"));
    // The report packs the name's text offset into the low 32 bits of extra and its length into
    // the high 32 bits.
    EXPECT_EQ(c.TextAt(uint32_t(unknown.extra), uint32_t(unknown.extra >> 32)), "-webkit-nothing");

    StyleContext d = MakeContext();
    // Being stored by name does not make these two accept any text: an unknown keyword or a second
    // word is refused with a report, and no declaration is left.
    ASSERT_TRUE(ParseStyleSheet(d, "a { -webkit-box-orient: diagonal; -webkit-box-orient: a b; -webkit-line-clamp: a b }",
                                1, 0, 0).has_value());
    EXPECT_EQ(ReportKinds(d), (std::vector<uint8_t>{3, 2, d._reports[2].kind}));
    EXPECT_NE(d._reports[2].kind, 0);
    EXPECT_EQ(d._declarations.count, 0u);
}

TEST(SheetParser, DeclarationMemoReplaysRecordsAndReports) {
    StyleContext c = MakeContext();
    // Rules a and b hold the same declaration text, so the second can be answered from the memo.
    // Each has four declarations because margin expands to its four sides, while "color: 5q" is
    // invalid and adds only a report.
    const std::string sheet = "a { margin: 1px 2px; color: 5q } b { margin: 1px 2px; color: 5q } c { margin: 1px 2px !important }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    ASSERT_EQ(c._rules.count, 3u);
    const RuleRecord& a = c._rules[0];
    const RuleRecord& b = c._rules[1];
    const RuleRecord& k = c._rules[2];
    ASSERT_EQ(a.declarationCount, 4u);
    ASSERT_EQ(b.declarationCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const DeclarationRecord& x = c._declarations[a.firstDeclaration + i];
        const DeclarationRecord& y = c._declarations[b.firstDeclaration + i];
        EXPECT_EQ(x.property, y.property);
        EXPECT_EQ(x.value, y.value);
        // Replayed records must carry the position in b, not the one first parsed in a. All four
        // sides share the offset of the margin shorthand they came from.
        EXPECT_EQ(y.sourceOffset, sheet.find("margin", sheet.find("b {")));
    }
    // The same margin value was seen before without !important, so the flag must not be taken from
    // that earlier result.
    EXPECT_EQ(c._declarations[k.firstDeclaration].important, 1);
    ASSERT_EQ(c._reports.count, 2u);
    EXPECT_EQ(c._reports[0].kind, c._reports[1].kind);
    EXPECT_EQ(c._reports[0].c, c._reports[1].c);
    // A replayed report repeats the kind and code but points at its own rule's color.
    EXPECT_EQ(c._reports[1].b, sheet.find("color", sheet.find("b {")));
    // The two texts differ only in their last byte. The next check hashes equal text held in
    // different storage, so the hash must depend on content and not on address.
    EXPECT_NE(DeclarationMemoHash("color: red"), DeclarationMemoHash("color: rec"));
    EXPECT_EQ(DeclarationMemoHash("margin: 1px 2px"), DeclarationMemoHash(std::string("margin: 1px 2px")));
}

TEST(SheetParser, GeneratedContentFlag) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c, "a::before { content: none } b::after { content: normal } i { content: inherit }",
                                1, 0, 0).has_value());
    ASSERT_EQ(c._rules.count, 3u);
    EXPECT_EQ(c._rules[0].hasGeneratedContent, 0);
    EXPECT_EQ(c._rules[1].hasGeneratedContent, 0);
    // The keyword inherit counts as generated content, since the rule alone cannot tell what it
    // will resolve to; none and normal do not count.
    EXPECT_EQ(c._rules[2].hasGeneratedContent, 1);
    const uint16_t content = Prop("content");
    const PropertyValuePair plain[] = {{content, 0, CssValue::Keyword(*CssKeywords::Find("none"))}};
    const PropertyValuePair other[] = {{content, 0, CssValue::String(0, 1)}};
    EXPECT_FALSE(DeclarationsHaveGeneratedContent(plain));
    EXPECT_TRUE(DeclarationsHaveGeneratedContent(other));
}

TEST(SheetParser, LayersImportsAndCharset) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c,
                                "@charset \"utf-8\"; @import url(x.css); @layer a.b; @layer a; @layer a { p {} }"
                                " @layer { q {} } @layer initial { r {} } @layer x, ; @import \"late.css\";",
                                1, 0, 0).has_value());
    // "@layer a.b" adds a and then b inside it, the later uses of a find the first one, and the
    // unnamed block adds the third. The refused "@layer x, ;" adds nothing, not even x.
    ASSERT_EQ(c._layers.count, 3u);
    EXPECT_EQ(c.TextAt(c._layers[0].nameOffset, c._layers[0].nameLength), "a");
    EXPECT_EQ(c.TextAt(c._layers[1].nameOffset, c._layers[1].nameLength), "b");
    EXPECT_EQ(c._layers[1].parentLayer, 1u);
    EXPECT_EQ(c._layers[2].anonymous, 1);
    ASSERT_EQ(c._rules.count, 2u);
    // A rule's layer is one-based, so 1 is the record at position 0, and 0 is left for no layer.
    EXPECT_EQ(c._rules[0].layer, 1u);
    EXPECT_EQ(c._rules[1].layer, 3u);
    // layer initial, the trailing comma, and the late import.
    ASSERT_EQ(c._reports.count, 3u);
    EXPECT_EQ(c._reports[0].kind, kReportSyntax);
    EXPECT_EQ(c._reports[0].c, 9u);
    EXPECT_EQ(c._reports[1].c, 9u);
    EXPECT_EQ(c._reports[2].kind, kReportAtRule);
    EXPECT_EQ(c._reports[2].c, 7u);

    // Resolving a dotted name reuses the layers that exist and adds the rest: a is 1, b is 2, and
    // c becomes the new layer 4 with b as its parent.
    const auto r = ResolveLayerName(c, "a.b.c", 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 4u);
    EXPECT_EQ(c._layers[3].parentLayer, 2u);
    EXPECT_EQ(*ResolveLayerName(c, "a", 0), 1u);
    // An empty name makes a new anonymous layer, so it gets the next number, 5.
    EXPECT_EQ(*ResolveLayerName(c, "", 0), 5u);
    EXPECT_EQ(*FindOrAddLayer(c, "A", 0), 6u);  // names compare byte for byte
}

// Many cascade layers: each name resolves to its own layer, repeated names to the first,
// and the first failed parse already asks for every layer the sheet names, so one grow of
// the context is enough.
TEST(SheetParser, ManyLayersNeedOneGrow) {
    struct Case {
        int blocks;
        bool dotted;
    } cases[] = {{600, false}, {50000, false}, {3000, true}};
    for (const Case& k : cases) {
        std::string sheet;
        for (int i = 0; i < k.blocks; ++i) {
            const std::string name = "l" + std::to_string(i) + (k.dotted ? ".inner" : "");
            sheet += "@layer " + name + " { a { color: red } } ";
        }
        sheet += "@layer l0 { b { color: blue } }";
        StyleContext c = MakeContext();
        int parses = 1;
        auto r = ParseStyleSheet(c, sheet, 1, 0, 0);
        while (!r.has_value() && r.error() == Core::Error::ArenaFull && parses < 12) {
            // A grow that the layer table alone needs: the first demand says how many.
            if (parses == 1) {
                // A dotted name such as "l5.inner" needs two layers, so the demand doubles. It
                // must cover the whole sheet and not stop at the first layer that did not fit, or
                // one grow would not be enough.
                EXPECT_GE(c._layers.demand, uint64_t(k.blocks) * (k.dotted ? 2 : 1)) << k.blocks;
            }
            ASSERT_TRUE(c.Grow(sheet.size()));
            r = ParseStyleSheet(c, sheet, 1, 0, 0);
            ++parses;
        }
        ASSERT_TRUE(r.has_value()) << k.blocks;
        EXPECT_LE(parses, 2) << k.blocks;
        const uint32_t per = k.dotted ? 2 : 1;
        ASSERT_EQ(c._layers.count, uint32_t(k.blocks) * per) << k.blocks;
        ASSERT_EQ(c._rules.count, uint32_t(k.blocks) + 1) << k.blocks;
        // With dotted names each block adds an outer and an inner layer, and the rule sits in the
        // inner one: block 1 gives 1 * 2 + 2 = 4, after l0, l0.inner and l1. Plain names give i +
        // 1.
        for (uint32_t i = 0; i < uint32_t(k.blocks); ++i) ASSERT_EQ(c._rules[i].layer, i * per + per) << i;
        EXPECT_EQ(c._rules[uint32_t(k.blocks)].layer, 1u) << "a repeated name is the same layer";
    }
}

TEST(SheetParser, ImportDiscovery) {
    StyleContext c = MakeContext();
    const std::string sheet =
        "/* x */ @charset \"utf-8\"; @layer base, theme.dark; @import url(\"a.css\") screen and (color);"
        " @layer more; @import 'b.css' layer; @import url(c.css) layer(x.y) print; @import url(\"\");"
        " @import \"d.css\" supports(display: grid); @import \"e.css\" layer(a, b); p {} @import \"f.css\";";
    // Discovery uses the context only as working space, so its tables must match this checkpoint
    // afterwards.
    const auto before = c.Checkpoint();
    const auto r = DiscoverImports(c, sheet);
    ASSERT_TRUE(r.has_value());
    // Three of the seven imports are listed. The empty address, the supports() condition and the
    // layer list with a comma are passed over, and f.css comes after a style rule, where imports
    // are no longer allowed.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].url, "a.css");
    EXPECT_EQ((*r)[0].mediaText.View(), "screen and (color)");
    EXPECT_EQ((*r)[0].sourceOffset, sheet.find("@import"));
    // The layer kind is 0 for no layer, 1 for a bare "layer" and 2 for a named one.
    EXPECT_EQ((*r)[0].layerKind, 0);
    ASSERT_EQ((*r)[0].layerStatements.size(), 2u);
    EXPECT_EQ((*r)[0].layerStatements[0].View(), "base");
    EXPECT_EQ((*r)[0].layerStatements[1].View(), "theme.dark");
    EXPECT_EQ((*r)[1].url, "b.css");
    EXPECT_EQ((*r)[1].layerKind, 1);
    // Each import carries just the layer names declared since the import before it, so base and
    // theme.dark are not repeated here. A caller needs them to keep the layer order.
    ASSERT_EQ((*r)[1].layerStatements.size(), 1u);
    EXPECT_EQ((*r)[1].layerStatements[0].View(), "more");
    EXPECT_EQ((*r)[2].url, "c.css");
    EXPECT_EQ((*r)[2].layerKind, 2);
    EXPECT_EQ((*r)[2].layerName.View(), "x.y");
    EXPECT_EQ((*r)[2].mediaText.View(), "print");
    EXPECT_EQ(c.Checkpoint().words, before.words);
    EXPECT_EQ(c._tokens.count, 0u);
    // A sheet that starts with a style rule holds no imports.
    EXPECT_TRUE(DiscoverImports(c, "/* */ p { } @import 'x';")->empty());
    // An @layer block ends the run of imports, while an @layer statement ending in a semicolon
    // does not.
    EXPECT_TRUE(DiscoverImports(c, "@layer x { } @import 'x';")->empty());
    std::string many;
    for (int i = 0; i < 65; ++i) many += "@import 'x" + std::to_string(i) + "';";
    // Too many imports fail the whole call; the list is not cut short.
    EXPECT_EQ(DiscoverImports(c, many).error(), Core::Error::CountOverBudget);
    EXPECT_EQ(DiscoverImports(c, "\xff").error(), Core::Error::InvalidUtf8);
}

TEST(SheetParser, SupportsConditions) {
    struct Case {
        std::string condition;
        int expected;  // 1 true, 0 false, -1 invalid
    };
    // An unknown but well-formed test such as "foo(x)" or "(color)" is false, not invalid. Mixing
    // "and" with "or" at one level is invalid, and brackets around one pair make it valid again.
    const std::vector<Case> cases = {
        {"(color: red)", 1}, {"(color: 12px)", 0}, {"(--x: anything at all)", 1}, {"(line-clamp: 2)", 0},
        {"(unknown-thing: 1)", 0}, {"not (color: 12px)", 1}, {"(color: red) and (color: 12px)", 0},
        {"(color: red) or (color: 12px)", 1}, {"(color: red) and (color: red) or (color: red)", -1},
        {"(color: red) and ((color: red) or (color: red))", 1}, {"selector(a > b)", 1}, {"selector(a > > b)", 0},
        {"(color: var(--x))", 1}, {"(color: red !important)", 1}, {"foo(x)", 0}, {"(color)", 0}, {"", -1},
        {"color: red", -1}, {"not (color: red) and (color: red)", -1}, {"(color: red) and", -1},
        {"(-webkit-box-orient: vertical)", 1}, {"(word-wrap: break-word)", 1}, {"((x) y)", 0},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        const std::string sheet = "@supports " + k.condition + " { a { color: red } }";
        ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value()) << k.condition;
        // False and invalid conditions both drop the block, but only an invalid one is reported.
        EXPECT_EQ(c._rules.count, k.expected == 1 ? 1u : 0u) << k.condition;
        const bool reported = c._reports.count == 1 && c._reports[0].kind == kReportSyntax && c._reports[0].c == 17;
        EXPECT_EQ(reported, k.expected == -1) << k.condition;
        // The checks inside leave nothing behind.
        EXPECT_EQ(c._selectors.count, k.expected == 1 ? 1u : 0u) << k.condition;
    }
}

TEST(SheetParser, MediaAndContainerRules) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c,
                                "@media screen { @media (min-width: 600px) { a {} } }"
                                " @container card (width > 10px) { b {} } @container side { c {} }"
                                " @container a, b { d {} } @container { e {} } .p { @container x { f {} } }",
                                1, 0, 0).has_value());
    ASSERT_EQ(c._mediaConditions.count, 4u);
    // The enclosing condition is one-based too: the min-width condition at position 1 refers to
    // screen at position 0. A rule names only its innermost condition, so a has 2 and the outer
    // one is reached through this link.
    EXPECT_EQ(c._mediaConditions[1].enclosing, 1u);
    EXPECT_EQ(c._mediaConditions[2].container, 1);
    EXPECT_EQ(c.TextAt(c._mediaConditions[2].nameOffset, c._mediaConditions[2].nameLength), "card");
    // A container rule may give a name alone, which leaves it with no queries.
    EXPECT_EQ(c._mediaConditions[3].queryCount, 0u);
    EXPECT_EQ(c.TextAt(c._mediaConditions[3].nameOffset, c._mediaConditions[3].nameLength), "side");
    EXPECT_EQ(Rules(c), (SheetParserV{"a|0|2", "b|0|3", "c|0|4", ".p|0|0"}));
    // The name list and the empty prelude are refused with kind 9. A container rule inside a style
    // rule is reported as an unsupported at-rule, and .p itself is kept.
    EXPECT_EQ(ReportKinds(c), (std::vector<uint8_t>{9, 9, 0}));
    EXPECT_EQ(c._reports[2].c, 2u);
}

TEST(SheetParser, InlineStyleAndMediaList) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(c, "a {}", 1, 0, 0).has_value());
    // Only declarations count in a style attribute. The at-rule, the block, the stray value and
    // the nested rule are each reported, and margin-top after them is still read.
    const auto r = ParseInlineStyle(c, "color: red; @media x { a: b } ; {x} ; 12px; margin-top: 1px; a { b }");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->firstDeclaration, 0u);
    EXPECT_EQ(r->count, 2u);
    // An inline style takes a sheet index of its own, here 1, and its reports carry that index.
    // The media list below takes none.
    EXPECT_EQ(c.SheetCounter(), 2u);
    EXPECT_EQ(ReportKinds(c), (std::vector<uint8_t>{0, 8, 10, 10}));
    for (const ReportRecord& rep : c._reports) EXPECT_EQ(rep.a, 1u);
    const auto m = ParseMediaList(c, "screen, print", 0);
    ASSERT_TRUE(m.has_value());
    // The result is a one-based condition number; both queries of the list belong to that one
    // condition.
    EXPECT_EQ(*m, 1u);
    EXPECT_EQ(c._tokens.count, 0u);
    EXPECT_EQ(c.SheetCounter(), 2u);
    EXPECT_EQ(c._mediaConditions[0].queryCount, 2u);
}

TEST(SheetParser, FailedEntryRestoresTheContextExactly) {
    const std::string sheet =
        "@layer l { a.b:hover, c > d { color: red; --x: 1; .n { margin: 1px 2px } } }"
        " @media (min-width: 1px) { e { color: blue } } bad { colr: x }";
    // Find the smallest limit of each table that lets the sheet parse; one below it fails.
    const StyleLimits defaults = StyleLimits::Defaults();
    // Parsed under the default limits, this context shows how many entries the sheet needs in each
    // table.
    StyleContext reference = MakeContext();
    ASSERT_TRUE(ParseStyleSheet(reference, sheet, 1, 0, 0).has_value());
    for (uint32_t table : {kText, kRules, kSelectors, kCompounds, kClasses, kDeclarations, kMediaConditions,
                           kMediaQueries, kMediaFeatures, kCustomNames, kLayers}) {
        uint32_t needed = 0;
        reference.ForEachTable([&](uint32_t i, const auto& t) {
            if (i == table) needed = t.count;
        });
        ASSERT_GT(needed, 0u) << table;
        StyleLimits limits = defaults;
        // Only one table is one entry short, so the failure and the name given by FirstFullTable
        // must point to that table.
        limits.limit[table] = needed - 1;
        StyleContext c = MakeContext(limits);
        // An earlier sheet makes the restore meaningful: the context must return to a state with
        // records in it and not just to empty.
        ASSERT_TRUE(ParseStyleSheet(c, "x { color: red }", 1, 0, 0).has_value());
        const StyleCheckpoint before = c.Checkpoint();
        const auto r = ParseStyleSheet(c, sheet, 1, 0, 0);
        ASSERT_FALSE(r.has_value()) << StyleTableInfoOf(table).name;
        EXPECT_EQ(r.error(), Core::Error::ArenaFull);
        EXPECT_EQ(c.Checkpoint().words, before.words) << StyleTableInfoOf(table).name;
        EXPECT_EQ(c._tokens.count, 0u);
        EXPECT_EQ(c.FirstFullTable(), StyleTableInfoOf(table).name);
        // Grown, the same sheet gets the sheet index the failed parse had.
        ASSERT_TRUE(c.Grow(sheet.size()));
        const auto again = ParseStyleSheet(c, sheet, 1, 0, 0);
        ASSERT_TRUE(again.has_value()) << StyleTableInfoOf(table).name;
        EXPECT_EQ(*again, 1u);
    }
    StyleContext c = MakeContext();
    // The text is 2^24 + 1 spaces, refused for its length although it holds no rules.
    EXPECT_EQ(ParseStyleSheet(c, std::string(16777217, ' '), 1, 0, 0).error(), Core::Error::LengthOverBudget);
    // The bytes C0 80 are an overlong form of the zero character, which UTF-8 does not allow.
    // Neither failure uses up a sheet index.
    EXPECT_EQ(ParseStyleSheet(c, "a { b: \xc0\x80 }", 1, 0, 0).error(), Core::Error::InvalidUtf8);
    EXPECT_EQ(c.SheetCounter(), 0u);
}

TEST(SheetParser, UserAgentSheet) {
    StyleContext c = MakeContext();
    ASSERT_TRUE(ParseUserAgentSheet(c).IsOk());
    EXPECT_EQ(c.SheetCounter(), 1u);
    EXPECT_GT(c._rules.count, 50u);
    for (const RuleRecord& r : c._rules) {
        EXPECT_EQ(r.origin, 0);
        EXPECT_EQ(r.sheet, 0u);
    }
    // The built-in sheet must parse without a single report, so each one found fails the test with
    // its position.
    for (const ReportRecord& r : c._reports) ADD_FAILURE() << "report kind " << int(r.kind) << " at " << r.b;
    // The two legacy properties are registered, their literals matched in any case and
    // their integers from 1 up.
    ASSERT_EQ(c._registrations.count, 2u);
    const char* names[] = {"-webkit-line-clamp", "-webkit-box-orient"};
    const char* initial[] = {"none", "inline-axis"};
    const uint32_t components[] = {2, 4};
    for (uint32_t i = 0; i < 2; ++i) {
        const PropertyRegistration& r = c._registrations[i];
        // A registration's name is a plain index into the custom names, without the added one that
        // declarations use.
        EXPECT_EQ(c.TextAt(c._customNames[r.name].offset, c._customNames[r.name].length), names[i]);
        EXPECT_EQ(r.syntaxComponentCount, components[i]);
        EXPECT_EQ(r.inherits, 0);
        EXPECT_EQ(r.hasInitialValue, 1);
        EXPECT_EQ(c.TextAt(r.initialOffset, r.initialLength), initial[i]);
        for (uint32_t k = 0; k < r.syntaxComponentCount; ++k) {
            const SyntaxComponent& sc = c._syntaxComponents[r.firstSyntaxComponent + k];
            EXPECT_EQ(sc.caseInsensitive, 1) << i << k;
            // Type 8 is the integer component, and it alone carries the flag that limits it to 1
            // and up.
            EXPECT_EQ(sc.positiveInteger, sc.type == 8 ? 1 : 0) << i << k;
        }
    }
    EXPECT_EQ(c._syntaxComponents[c._registrations[0].firstSyntaxComponent + 1].type, 8);
    StyleContext d = MakeContext();
    ASSERT_TRUE(ParseUserAgentSheet(d).IsOk());
    EXPECT_EQ(d._rules.count, c._rules.count);
    const auto next = ParseStyleSheet(d, "a {}", 1, 0, 0);
    EXPECT_EQ(*next, 1u);
}

TEST(SheetParser, CompileStatistics) {
    uint64_t slots[kCompileTimingSlots] = {};
    // Timings go to whatever array this thread's pointer names, so it has to be set before the
    // parses that are measured.
    ThreadCompileTimings() = slots;
    StyleContext c = MakeContext();
    const std::string sheet = "a.b > c { color: red; margin: 1px }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 0, 0, 0).has_value());  // the user agent's bytes are not counted
    ASSERT_TRUE(DiscoverImports(c, "@import 'a.css'; p {}").has_value());
    // The array is local to this test, so the pointer must be cleared before it goes out of scope,
    // or later parses on this thread would write to dead memory.
    ThreadCompileTimings() = nullptr;
    // The byte count is exact, one parse of the sheet, so neither the parse with origin 0 nor
    // import discovery adds to it. The timings vary from run to run and are only checked to be
    // above zero.
    EXPECT_EQ(slots[kTimingAuthorSheetBytes], sheet.size());
    EXPECT_GT(slots[kTimingSelectorLists], 0u);
    EXPECT_GT(slots[kTimingDeclarationBlocks], 0u);
    EXPECT_GT(slots[kTimingPropertyValues], 0u);
    EXPECT_GT(slots[kTimingImportDiscovery], 0u);
}
