#include "Ui/Fonts/Charset.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace Oskeldar::Quorvane::Ui;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(Charset, AcceptedTextsAndTheirCanonicalForms) {
    struct Case {
        const char* text;
        const char* canonical;
        Ranges ranges;
    } cases[] = {
        {"", "ascii+currency+latin-ext-a+latin1+letterlike+punctuation",
         {{0x20, 0x7E}, {0xA0, 0x17F}, {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x214F}}},
        {"U+41", "u+0041", {{0x41, 0x41}}},
        {"u+1F600-U+1F64F", "u+1F600-1F64F", {{0x1F600, 0x1F64F}}},
        {"u+41-u+5a+ascii", "ascii+u+0041-005A", {{0x20, 0x7E}}},
        {"U+10FFFF", "u+10FFFF", {{0x10FFFF, 0x10FFFF}}},
        {"ascii+ASCII+ascii", "ascii", {{0x20, 0x7E}}},
        {"u+0000-FFFF", "u+0000-FFFF", {{0, 0xFFFF}}},
        {"latin 1 + u+00E0-00FF", "latin1+u+00E0-00FF", {{0xA0, 0xFF}}},
        {"GREEK\t+cyrillic", "cyrillic+greek", {{0x370, 0x4FF}}},  // touching ranges merge
        {"u+7f+u+a0", "u+007F+u+00A0", {{0x7F, 0x7F}, {0xA0, 0xA0}}},
    };
    for (const Case& c : cases) {
        ParsedCharset out;
        std::string err;
        ASSERT_TRUE(FontLoad::ParseCharset(c.text, out, err)) << c.text << ": " << err;
        EXPECT_EQ(out.text, c.canonical) << c.text;
        EXPECT_EQ(out.ranges, c.ranges) << c.text;
    }
}

TEST(Charset, RefusalsWithTheirMessages) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"u+5A-41", "unknown charset token 'u+5A-41' (expected a named set or U+XXXX[-YYYY])"},
        {"ascii+u+", "unknown charset token 'u+' (expected a named set or U+XXXX[-YYYY])"},
        {"U+1234567", "unknown charset token 'U+1234567' (expected a named set or U+XXXX[-YYYY])"},
        {"u+12g4", "unknown charset token 'u+12g4' (expected a named set or U+XXXX[-YYYY])"},
        {"Latin2", "unknown charset token 'Latin2' (expected a named set or U+XXXX[-YYYY])"},
        {"U+110000", "charset token 'U+110000' reaches past U+10FFFF"},
        {"u+10FFF0-u+110000", "charset token 'u+10FFF0-u+110000' reaches past U+10FFFF"},
        {" + ", "charset ' + ' selects no codepoints"},
        {"u+0000-10000", "charset selects 65537 codepoints, over the 65536 cap"},
    };
    for (const Case& c : cases) {
        ParsedCharset out;
        std::string err;
        EXPECT_FALSE(FontLoad::ParseCharset(c.text, out, err)) << c.text;
        EXPECT_EQ(err, c.message) << c.text;
    }
}

TEST(Charset, TokenSplittingKeepsRangeOpeners) {
    using V = std::vector<std::string>;
    EXPECT_EQ(FontLoad::SplitCharsetTokens("u+41-u+5a+ascii"), (V{"u+41-u+5a", "ascii"}));
    EXPECT_EQ(FontLoad::SplitCharsetTokens("++ascii++"), (V{"ascii"}));
    EXPECT_EQ(FontLoad::SplitCharsetTokens("menu+ascii"), (V{"menu", "ascii"}));  // 'u' not alone
    EXPECT_EQ(FontLoad::SplitCharsetTokens("U+41"), (V{"U+41"}));
    EXPECT_EQ(FontLoad::HexDigits(0x41), "0041");
    EXPECT_EQ(FontLoad::HexDigits(0x1F600), "1F600");
    EXPECT_EQ(FontLoad::HexDigits(0), "0000");
    EXPECT_EQ(FontLoad::FormatRange(0x20, 0x7E), "u+0020-007E");
}

// Merged ranges against a set of code points built naively.
TEST(Charset, MergingAgreesWithANaiveSet) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 200; ++iter) {
        std::string text;
        std::map<uint32_t, bool> model;
        int n = 1 + int(rng() % 6);
        for (int i = 0; i < n; ++i) {
            uint32_t lo = rng() % 3000, hi = lo + rng() % 400;
            text += (i ? "+" : "") + FontLoad::FormatRange(lo, hi);
            for (uint32_t c = lo; c <= hi; ++c) model[c] = true;
        }
        ParsedCharset out;
        std::string err;
        ASSERT_TRUE(FontLoad::ParseCharset(text, out, err)) << err;
        std::map<uint32_t, bool> got;
        for (size_t i = 0; i < out.ranges.size(); ++i) {
            if (i) {
                ASSERT_GT(out.ranges[i].first, out.ranges[i - 1].second + 1) << text;
            }
            for (uint32_t c = out.ranges[i].first; c <= out.ranges[i].second; ++c) got[c] = true;
        }
        ASSERT_EQ(got, model) << text;
    }
}
