#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Css/MediaQuery.h"
#include "Shell/ReaderPreferences.h"
#include "Support/ProcessFolder.h"

using namespace Oskeldar::Brevanta::Browser;
namespace Css = Oskeldar::Brevanta::Css;

TEST(ReaderPreferences, LinesSetTheirFeatureAndBadLinesAreNamed) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> answers;  // feature, keyword
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"", {{"prefers-color-scheme", "light"}, {"prefers-contrast", "no-preference"}}, {}},
        {"prefers-color-scheme: dark\n", {{"prefers-color-scheme", "dark"}}, {}},
        {"# the reader's own\r\n  Prefers-Color-Scheme :  Dark  # at night\r\n\nprefers-reduced-motion:reduce",
         {{"prefers-color-scheme", "dark"}, {"prefers-reduced-motion", "reduce"}}, {}},
        {"prefers-contrast: less\nprefers-reduced-data: reduce\nprefers-reduced-transparency: reduce\n",
         {{"prefers-contrast", "less"},
          {"prefers-reduced-data", "reduce"},
          {"prefers-reduced-transparency", "reduce"},
          {"prefers-color-scheme", "light"}},
         {}},
        // The last line for a feature wins.
        {"prefers-color-scheme: dark\nprefers-color-scheme: light\n", {{"prefers-color-scheme", "light"}}, {}},
        {"prefers-color-scheme dark\nprefers-contrast: more\n",
         {{"prefers-contrast", "more"}, {"prefers-color-scheme", "light"}},
         {"P:1: a line is \"name: value\", not \"prefers-color-scheme dark\""}},
        {"\nprefers-colour-scheme: dark\n",
         {{"prefers-color-scheme", "light"}},
         {"P:2: no preference is called \"prefers-colour-scheme\""}},
        {"scripting: enabled\nprefers-contrast: high\nprefers-reduced-motion:\n",
         {{"prefers-contrast", "no-preference"}, {"prefers-reduced-motion", "no-preference"}},
         {"P:1: no preference is called \"scripting\"", "P:2: prefers-contrast takes no value \"high\"",
          "P:3: prefers-reduced-motion takes no value \"\""}},
    };
    for (const Case& k : cases) {
        const ReaderPreferences p = ParseReaderPreferences(k.text, "P");
        for (const auto& [feature, keyword] : k.answers)
            EXPECT_EQ(Css::MediaPreferenceAnswer(p.media, feature), keyword) << k.text << " / " << feature;
        EXPECT_EQ(p.problems, k.problems) << k.text;
    }
}

TEST(ReaderPreferences, TheFileIsOptionalAndBounded) {
    const QvTest::ProcessFolder dir("reader-preferences");
    ASSERT_FALSE(dir.root.empty());
    const std::filesystem::path file = dir.root / kPreferencesFileName;
    ReaderPreferences missing = ReadReaderPreferences(file);
    EXPECT_EQ(missing.media, 0);
    EXPECT_TRUE(missing.problems.empty());
    std::ofstream(file) << "prefers-color-scheme: dark\n";
    EXPECT_EQ(Css::MediaPreferenceAnswer(ReadReaderPreferences(file).media, "prefers-color-scheme"), "dark");
    std::ofstream(file, std::ios::trunc) << "prefers-color-scheme: dark\n" << std::string(70000, '#');
    const ReaderPreferences big = ReadReaderPreferences(file);
    EXPECT_EQ(big.media, 0);
    ASSERT_EQ(big.problems.size(), 1u);
    EXPECT_EQ(big.problems[0], file.string() + ": longer than 64 KiB, so not read");
}
