#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Css/MediaQuery.h"
#include "Css/SheetParser.h"
#include "Host/Arena.h"

using namespace Oskeldar::Brevanta::Css;

namespace {

StyleContext MediaQueryMakeContext() {
    return StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
}

}  // namespace

TEST(MediaQuery, EvaluatesTextAgainstTheViewport) {
    struct Case {
        std::string text;
        uint32_t width, height;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"(min-width: 600px)", 600, 400, true},
        {"(min-width: 600px)", 599, 400, false},
        {"(width > 600px)", 600, 400, false},
        {"(width > 600px)", 601, 400, true},
        {"(600px <= width <= 800px)", 600, 400, true},
        {"(600px <= width <= 800px)", 800, 400, true},
        {"(600px <= width <= 800px)", 801, 400, false},
        {"(600px <= width <= 800px)", 599, 400, false},
        {"(800px >= width > 600px)", 700, 400, true},
        {"(600px < width > 800px)", 700, 400, false},
        {"(width < 600px < 800px)", 500, 400, false},
        {"(min-width)", 500, 400, false},
        {"(min-width > 10px)", 500, 400, false},
        {"(width == 10px)", 500, 400, false},
        {"(width: 10)", 500, 400, false},
        {"(width: 0)", 500, 400, false},
        {"(max-width: 0)", 500, 400, false},
        {"screen and (color)", 500, 400, true},
        {"all", 500, 400, true},
        {"only screen", 500, 400, true},
        {"print", 500, 400, false},
        {"tv", 500, 400, false},
        {"not print", 500, 400, true},
        {"not (hover: none)", 500, 400, true},
        {"not (a) and (b)", 500, 400, false},
        {"(a) or (b)", 500, 400, false},
        {"(prefers-reduced-motion)", 500, 400, false},
        {"(forced-colors)", 500, 400, false},
        {"(inverted-colors)", 500, 400, false},
        {"(hover)", 500, 400, true},
        {"(scripting)", 500, 400, false},
        {"(scripting: none)", 500, 400, true},
        {"(scripting: enabled)", 500, 400, false},
        {"(prefers-color-scheme: light)", 500, 400, true},
        {"(prefers-color-scheme: dark)", 500, 400, false},
        {"(color-index)", 500, 400, false},
        {"(min-color: 8)", 500, 400, true},
        {"(max-color: 7)", 500, 400, false},
        {"(foo)", 500, 400, false},
        {"not (foo)", 500, 400, false},
        {"(resolution: 2dppx)", 500, 400, false},
        {"(width: 50vw)", 500, 400, false},
        {"(aspect-ratio: 16/9)", 1600, 900, true},
        {"(aspect-ratio: 16 / 9)", 1600, 901, false},
        {"(min-aspect-ratio: 1/1)", 1600, 900, true},
        {"(aspect-ratio: 16/0)", 1600, 900, false},
        {"(orientation: landscape)", 500, 500, false},
        {"(orientation: portrait)", 500, 500, true},
        {"(orientation: landscape)", 501, 500, true},
        {"(min-width: calc(10em + 2em))", 192, 100, true},
        {"(min-width: calc(10em + 2em))", 191, 100, false},
        {"(min-width: calc(10em + 2px))", 500, 100, false},
        {"(min-width: 30em)", 480, 100, true},
        {"(min-width: 2.54cm)", 96, 100, true},
        {"(min-width: 2.54cm)", 95, 100, false},
        {"", 500, 400, true},
        {"screen,", 500, 400, true},
        {"screen, , print", 500, 400, true},
        {"print, screen and (max-width: 100px)", 100, 400, true},
        {"NOT PRINT", 500, 400, true},
        {"screen and", 500, 400, false},
        {"(width)", 0, 400, false},
        // The level-4 condition grammar: or, groups, not before a group, unknowns.
        {"(min-width: 600px) or (print)", 700, 400, true},
        {"(min-width: 600px) or (print)", 500, 400, false},
        {"(max-width: 400px) or (min-width: 600px)", 300, 400, true},
        {"(max-width: 400px) or (min-width: 600px)", 500, 400, false},
        {"(max-width: 400px) or (min-width: 600px) or (orientation: portrait)", 500, 600, true},
        {"((min-width: 600px) and (max-width: 900px))", 700, 400, true},
        {"((min-width: 600px) and (max-width: 900px))", 950, 400, false},
        {"((min-width: 600px) and (max-width: 900px))", 500, 400, false},
        {"not ((min-width: 600px) and (max-width: 900px))", 950, 400, true},
        {"not ((min-width: 600px) and (max-width: 900px))", 700, 400, false},
        {"((min-width: 600px))", 700, 400, true},
        {"(((((((((((((((((min-width: 1px)))))))))))))))))", 700, 400, true},
        {"screen and ((min-width: 600px) or (max-width: 100px))", 700, 400, true},
        {"screen and ((min-width: 600px) or (max-width: 100px))", 50, 400, true},
        {"screen and ((min-width: 600px) or (max-width: 100px))", 300, 400, false},
        {"print and ((min-width: 600px) or (max-width: 100px))", 700, 400, false},
        {"screen and not (min-width: 600px)", 500, 400, true},
        {"screen and not (min-width: 600px)", 700, 400, false},
        {"(600px <= width <= 800px) or (max-width: 100px)", 700, 400, true},
        {"(600px <= width <= 800px) or (max-width: 100px)", 900, 400, false},
        {"not (600px <= width <= 800px)", 900, 400, true},
        {"(something else) or (min-width: 1px)", 700, 400, true},
        {"(something else) and (min-width: 1px)", 700, 400, false},
        {"not (something else)", 700, 400, false},
        {"not ((min-width: 1px) or (foo))", 700, 400, false},
        {"not ((min-width: 9000px) and (foo))", 700, 400, true},
        // Invalid: or after a media type, and mixed with or, not before two groups.
        {"screen and (min-width: 1px) or (color)", 700, 400, false},
        {"(min-width: 1px) and (color) or (hover)", 700, 400, false},
        {"not (min-width: 9000px) or (color)", 700, 400, false},
        {"(min-width: 1px) or", 700, 400, false},
        {"or (min-width: 1px)", 700, 400, false},
        {"only (min-width: 1px)", 700, 400, false},
        {"not and", 700, 400, false},
        {"screen, (min-width: 9000px) or (color)", 700, 400, true},
    };
    for (const Case& k : cases) {
        StyleContext c = MediaQueryMakeContext();
        const StyleCheckpoint before = c.Checkpoint();
        EXPECT_EQ(EvaluateMediaText(c, k.text, ViewportValues{k.width, k.height, 16.0f}), k.expected)
            << k.text << " at " << k.width << "x" << k.height;
        EXPECT_EQ(c.Checkpoint().words, before.words) << k.text;
        EXPECT_EQ(c._tokens.count, 0u);
    }
}

// The reader's preferences answer the five preference features, through every path that
// evaluates a query: a media text, and a sheet's conditions over the width bands.
TEST(MediaQuery, PreferenceFeaturesAnswerTheReadersSettings) {
    struct Setting {
        std::string feature, keyword;
    };
    struct Case {
        std::vector<Setting> settings;
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{}, "(prefers-color-scheme: light)", true},
        {{{"prefers-color-scheme", "dark"}}, "(prefers-color-scheme: dark)", true},
        {{{"prefers-color-scheme", "dark"}}, "(prefers-color-scheme: light)", false},
        {{{"prefers-color-scheme", "dark"}}, "(prefers-color-scheme)", true},
        {{{"prefers-color-scheme", "DARK"}}, "(not (prefers-color-scheme: light)) and (min-width: 100px)", true},
        {{{"prefers-color-scheme", "dark"}, {"prefers-color-scheme", "light"}}, "(prefers-color-scheme: dark)", false},
        {{{"prefers-contrast", "more"}}, "(prefers-contrast: more)", true},
        {{{"prefers-contrast", "more"}}, "(prefers-contrast)", true},
        {{{"prefers-contrast", "less"}}, "(prefers-contrast: more)", false},
        {{{"prefers-contrast", "custom"}}, "(prefers-contrast: custom)", true},
        {{{"prefers-contrast", "no-preference"}}, "(prefers-contrast)", false},
        {{{"prefers-reduced-motion", "reduce"}}, "(prefers-reduced-motion)", true},
        {{{"prefers-reduced-motion", "reduce"}}, "(prefers-reduced-motion: no-preference)", false},
        {{{"prefers-reduced-transparency", "reduce"}}, "(prefers-reduced-transparency: reduce)", true},
        {{{"prefers-reduced-data", "reduce"}}, "(prefers-reduced-data: reduce)", true},
        // Each preference keeps its own bits.
        {{{"prefers-contrast", "less"}, {"prefers-reduced-motion", "reduce"}, {"prefers-color-scheme", "dark"}},
         "(prefers-contrast: less) and (prefers-reduced-motion) and (prefers-color-scheme: dark) and "
         "(prefers-reduced-data: no-preference) and (prefers-reduced-transparency: no-preference)",
         true},
        {{{"prefers-reduced-data", "reduce"}}, "(prefers-reduced-motion)", false},
    };
    for (const Case& k : cases) {
        uint8_t preferences = 0;
        for (const Setting& s : k.settings) EXPECT_TRUE(SetMediaPreference(preferences, s.feature, s.keyword));
        StyleContext c = MediaQueryMakeContext();
        EXPECT_EQ(EvaluateMediaText(c, k.text, ViewportValues{500, 400, 16.0f, preferences}), k.expected) << k.text;
        StyleContext sheet = MediaQueryMakeContext();
        const auto r = ParseMediaList(sheet, k.text, 0);
        ASSERT_TRUE(r.has_value()) << k.text;
        WidthBands bands{};
        std::vector<uint64_t> words(sheet._mediaConditions.count);
        ASSERT_TRUE(EvaluateMediaConditions(sheet, ViewportValues{500, 400, 16.0f, preferences}, bands, words.data(),
                                            uint32_t(words.size())));
        EXPECT_EQ((words[*r - 1] >> bands.current & 1) != 0, k.expected) << k.text << " in the width bands";
    }
    // What no preference takes changes nothing.
    uint8_t preferences = 0;
    for (const Setting& s : std::vector<Setting>{{"prefers-color-scheme", "blue"},
                                                 {"prefers-contrast", "reduce"},
                                                 {"prefers-reduced-motion", "more"},
                                                 {"color-gamut", "p3"},
                                                 {"scripting", "enabled"},
                                                 {"prefers-color-scheme", ""}})
        EXPECT_FALSE(SetMediaPreference(preferences, s.feature, s.keyword)) << s.feature << ": " << s.keyword;
    EXPECT_EQ(preferences, 0);
    EXPECT_EQ(MediaPreferenceAnswer(0, "prefers-contrast"), "no-preference");
    EXPECT_EQ(MediaPreferenceAnswer(0, "hover"), "");
}

TEST(MediaQuery, RecordsAndReports) {
    StyleContext c = MediaQueryMakeContext();
    const auto r = ParseMediaList(c, "screen, foo bar, (min-width: 10px) and (400px < height <= 500px)", 0);
    ASSERT_TRUE(r.has_value());
    const MediaConditionRecord& cond = c._mediaConditions[*r - 1];
    ASSERT_EQ(cond.queryCount, 3u);
    EXPECT_EQ(c._mediaQueries[cond.firstQuery + 1].invalid, 1);
    const MediaQueryRecord& q = c._mediaQueries[cond.firstQuery + 2];
    // Postfix: width, the range's two comparisons and their `and`, then the query's `and`.
    ASSERT_EQ(q.featureCount, 5u);
    const MediaFeatureRecord* f = &c._mediaFeatures[q.firstFeature];
    EXPECT_EQ(c.TextAt(f[0].nameOffset, f[0].nameLength), "width");
    EXPECT_EQ(f[0].comparison, kMediaGreaterEqual);
    EXPECT_EQ(f[0].value, CssValue::Length(1, 640));
    EXPECT_EQ(c.TextAt(f[1].nameOffset, f[1].nameLength), "height");
    EXPECT_EQ(f[1].comparison, kMediaGreater);
    EXPECT_EQ(f[2].comparison, kMediaLessEqual);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i].op, kMediaLeaf) << i;
    EXPECT_EQ(f[3].op, kMediaAnd);
    EXPECT_EQ(f[3].nameLength, 0u);
    EXPECT_EQ(f[4].op, kMediaAnd);
    ASSERT_EQ(c._reports.count, 1u);
    EXPECT_EQ(c._reports[0].kind, kReportInvalidMediaQuery);
    EXPECT_EQ(c._reports[0].b, 8u);
}

TEST(MediaQuery, WidthBandsAgreeWithDirectEvaluation) {
    StyleContext c = MediaQueryMakeContext();
    ASSERT_TRUE(ParseStyleSheet(c,
                                "@media (min-width: 600px) { a {} } @media (max-width: 30em) { b {} }"
                                " @media (width > 1000px) { @media (orientation: landscape) { c {} } }"
                                " @media print { d {} } @container (width > 5px) { e {} }",
                                1, 0, 0).has_value());
    const ViewportValues vp{700, 800, 16.0f};
    WidthBands bands{};
    uint64_t words[16] = {};
    ASSERT_TRUE(EvaluateMediaConditions(c, vp, bands, words, 16).IsOk());
    ASSERT_GE(bands.count, 2u);
    EXPECT_EQ(bands.starts[0], 0);
    EXPECT_FALSE(bands.overflow);
    // Every width answers as its band says.
    for (uint32_t w = 0; w < 1400; w += 7) {
        uint32_t band = 0;
        for (uint32_t i = 0; i < bands.count; ++i)
            if (bands.starts[i] <= int64_t(w) * 64) band = i;
        for (uint32_t k = 0; k < c._mediaConditions.count; ++k) {
            const MediaConditionRecord& m = c._mediaConditions[k];
            if (m.container) continue;
            bool direct = true;
            for (uint32_t j = k + 1; j; j = c._mediaConditions[j - 1].enclosing)
                direct = direct && EvaluateCondition(c, j - 1, MediaEnvironment{int64_t(w) * 64, 800 * 64, 16.0, 1}, 16.0f);
            EXPECT_EQ(((words[k] >> band) & 1) != 0, direct) << "condition " << k << " width " << w;
        }
    }
    EXPECT_EQ(bands.starts[bands.current] <= 700 * 64, true);
    EXPECT_EQ(EvaluateMediaConditions(c, vp, bands, words, 2).Code(), Oskeldar::Brevanta::Core::Error::ArenaFull);
    // A container condition with a height feature needs the block size.
    EXPECT_EQ(c._mediaConditions[5].container, 1);
    EXPECT_EQ(c._mediaConditions[5].needsBlockSize, 0);
    EXPECT_TRUE(EvaluateContainerCondition(c, 5, 6.0f, 0, 16.0f, false, vp));
    EXPECT_FALSE(EvaluateContainerCondition(c, 5, 5.0f, 0, 16.0f, false, vp));
    EXPECT_FALSE(EvaluateContainerCondition(c, 5, -1.0f, 0, 16.0f, false, vp));
}

TEST(MediaQuery, TooManyBreakpointsOverflow) {
    StyleContext c = MediaQueryMakeContext();
    std::string sheet;
    for (int i = 1; i <= 80; ++i) sheet += "@media (min-width: " + std::to_string(i * 10) + "px) { a {} }";
    ASSERT_TRUE(ParseStyleSheet(c, sheet, 1, 0, 0).has_value());
    WidthBands bands{};
    std::vector<uint64_t> words(c._mediaConditions.count);
    ASSERT_TRUE(EvaluateMediaConditions(c, ViewportValues{300, 300, 16}, bands, words.data(), uint32_t(words.size())).IsOk());
    EXPECT_TRUE(bands.overflow);
    EXPECT_EQ(bands.count, 64u);
    ASSERT_GE(c._reports.count, 1u);
    EXPECT_EQ(c._reports[c._reports.count - 1].kind, kReportTooManyBreakpoints);
    EXPECT_EQ(c._reports[c._reports.count - 1].extra, 64u);
}
