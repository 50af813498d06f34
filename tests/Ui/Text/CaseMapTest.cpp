// Case mapping against a table of cases and against Python's str.lower, str.upper and
// str.title of every code point.
#include "Ui/Text/CaseMap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "TextFixtures.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Copies only the first count entries of the result, so one EXPECT_EQ checks the length and the
// code points together. Leaving the context out gives a default one, which the table below uses
// for a character on its own.
std::vector<uint32_t> Variants(uint8_t mode, uint32_t c, CaseContext context = {}) {
    const CaseResult r = CaseVariants(mode, c, context);
    return std::vector<uint32_t>(r.codePoints, r.codePoints + r.count);
}

// Any mode besides these three leaves the character as it is: NamedCases passes 0 and 9 and gets
// 0x61 back.
constexpr uint8_t kUpper = 1, kLower = 2, kCapitalize = 3;

}  // namespace

TEST(CaseMap, NamedCases) {
    // One code point can map to several: sharp s becomes "SS" in upper case but "Ss" when
    // capitalised, so upper case and title case need separate results.
    EXPECT_EQ(Variants(kUpper, 0x00DF), (std::vector<uint32_t>{0x53, 0x53}));
    EXPECT_EQ(Variants(kCapitalize, 0xFB01), (std::vector<uint32_t>{0x46, 0x69}));
    EXPECT_EQ(Variants(kUpper, 0xFB03), (std::vector<uint32_t>{0x46, 0x46, 0x49}));
    EXPECT_EQ(Variants(kCapitalize, 0x00DF), (std::vector<uint32_t>{0x53, 0x73}));
    // Sigma: after a letter and before a space it is final; at a word start it is not.
    EXPECT_EQ(Variants(kLower, 0x03A3, {0x03B1, 0x03B1, 0x20}), std::vector<uint32_t>{0x03C2});
    // The braces hold beforePrevious, previous and next, in that order. Here the space is the
    // previous character and alpha the next, so the sigma opens a word and takes the ordinary form
    // 0x03C3.
    EXPECT_EQ(Variants(kLower, 0x03A3, {0, 0x20, 0x03B1}), std::vector<uint32_t>{0x03C3});
    EXPECT_EQ(Variants(kLower, 0x03A3, {0x03B1, 0x03B1, 0x03B1}), std::vector<uint32_t>{0x03C3});
    EXPECT_EQ(Variants(kLower, 0x03A3), std::vector<uint32_t>{0x03C3});
    // ToLower returns a single code point. The full lower case of U+0130 is 0x69 followed by a
    // combining dot, and just the 0x69 fits here.
    EXPECT_EQ(ToLower(0x0130), 0x69u);
    EXPECT_EQ(ToUpper(0x0131), 0x49u);
    EXPECT_EQ(ToUpper(0x00B5), 0x039Cu);
    EXPECT_EQ(ToUpper(0x017F), 0x53u);
    EXPECT_EQ(ToUpper(0x03C2), 0x03A3u);
    // U+01C5 is a title-case digraph between the upper U+01C4 and the lower U+01C6, so both
    // directions change it and capitalising either neighbour gives it.
    EXPECT_EQ(ToLower(0x01C5), 0x01C6u);
    EXPECT_EQ(ToUpper(0x01C5), 0x01C4u);
    EXPECT_EQ(Variants(kCapitalize, 0x01C6), std::vector<uint32_t>{0x01C5});
    EXPECT_EQ(Variants(kCapitalize, 0x01C4), std::vector<uint32_t>{0x01C5});
    EXPECT_EQ(Variants(0, 0x61), std::vector<uint32_t>{0x61});
    EXPECT_EQ(Variants(9, 0x61), std::vector<uint32_t>{0x61});
    // The last code point and a value far above the Unicode range come back unchanged, so callers
    // need no range check of their own.
    EXPECT_EQ(ToLower(0x10FFFF), 0x10FFFFu);
    EXPECT_EQ(ToUpper(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(CaseMap, CapitalizeStartsWordsOnlyWhereTheRulesSay) {
    // Capitalising "o'neil don't 3d x.y" letter by letter with its context.
    const std::u32string text = U"o'neil don't 3d x.y \u00e9\u0301a";
    std::u32string out;
    // The context comes from the source text, not from what was already capitalised. Two
    // characters back are needed for apostrophes: at the t of "don't" the previous one is the
    // apostrophe and the one before it is n, so t stays small.
    for (size_t i = 0; i < text.size(); ++i) {
        CaseContext ctx;
        ctx.previous = i > 0 ? text[i - 1] : 0;
        ctx.beforePrevious = i > 1 ? text[i - 2] : 0;
        ctx.next = i + 1 < text.size() ? text[i + 1] : 0;
        const CaseResult r = CaseVariants(kCapitalize, text[i], ctx);
        // A result may hold more than one code point, so the output can grow longer than the input
        // and is appended to rather than indexed.
        for (int k = 0; k < r.count; ++k) out.push_back(r.codePoints[k]);
    }
    EXPECT_EQ(out, U"O'neil Don't 3d X.y \u00c9\u0301a");
    // An apostrophe after a non-letter does not join: the letter after it starts a word.
    EXPECT_EQ(Variants(kCapitalize, 'a', {' ', '\'', 0}), std::vector<uint32_t>{'A'});
    EXPECT_EQ(Variants(kCapitalize, 'a', {0, 0x2019, 0}), std::vector<uint32_t>{'A'});
    // A middle dot after a letter joins the two sides. The next case shows that the combining mark
    // U+0489 continues a word even with no letter before it.
    EXPECT_EQ(Variants(kCapitalize, 'a', {'b', 0x00B7, 0}), std::vector<uint32_t>{'a'});
    EXPECT_EQ(Variants(kCapitalize, 'a', {0, 0x0489, 0}), std::vector<uint32_t>{'a'});
}

// The false cases include signs that sit among letters: U+00D7 and U+00F7 in Latin-1, U+037E and
// U+0387 in Greek, and the combining marks from U+0483 to U+0489 in Cyrillic.
TEST(CaseMap, IsCasedFollowsTheLetterRanges) {
    struct Case {
        uint32_t c;
        bool cased;
    } cases[] = {{'A', true},     {'z', true},     {'0', false},    {' ', false},    {0x00AA, true},
                 {0x00B5, true},  {0x00D7, false}, {0x00F7, false}, {0x0250, true},  {0x037E, false},
                 {0x0387, false}, {0x0483, false}, {0x0489, false}, {0x048A, true},  {0x1E00, true},
                 {0x2C00, true},  {0x10400, true}, {0x4E00, false}, {0x2019, false}, {0x0300, false}};
    for (const Case& c : cases) EXPECT_EQ(IsCased(c.c), c.cased) << std::hex << c.c;
}

TEST(CaseMap, AgreesWithPythonForEveryCodePoint) {
    const std::vector<std::string> lines = texttest::FixtureLines("case_reference.txt");
    ASSERT_FALSE(lines.empty());
    // Checked before the big loop, because a version mismatch would otherwise show up as a
    // puzzling difference at some single code point.
    ASSERT_EQ(lines[0], std::string("# unicode ") + CaseTablesUnicodeVersion())
        << "the fixture and the tables come from different Unicode versions";
    struct Reference {
        std::vector<uint32_t> lower, upper, title;
    };
    std::unordered_map<uint32_t, Reference> reference;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string cp, lo, up, ti;
        in >> cp >> lo >> up >> ti;
        reference[uint32_t(std::stoul(cp, nullptr, 16))] = {texttest::HexSequence(lo), texttest::HexSequence(up),
                                                             texttest::HexSequence(ti)};
    }
    uint64_t compared = 0;
    for (uint32_t c = 0; c < 0x110000; ++c) {
        // Surrogates are not characters of their own, so they are left out of the comparison.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const auto it = reference.find(c);
        // A code point without a line in the fixture is expected to map to itself in all three
        // forms.
        const Reference self{{c}, {c}, {c}};
        const Reference& r = it != reference.end() ? it->second : self;
        // A lower case of several code points, such as that of U+0130, cannot be compared with the
        // single value of ToLower and is passed over.
        if (r.lower.size() == 1) {
            ASSERT_EQ(ToLower(c), r.lower[0]) << std::hex << c;
            ASSERT_EQ(Variants(kLower, c), r.lower) << std::hex << c;
            ++compared;
        }
        if (r.upper.size() == 1) {
            ASSERT_EQ(ToUpper(c), r.upper[0]) << std::hex << c;
            ++compared;
        } else {
            // When the full upper case has several code points, ToUpper must return its input,
            // while Variants still gives the whole sequence: 0x00DF stays 0x00DF here but becomes
            // "SS" there.
            ASSERT_EQ(ToUpper(c), c) << "no simple upper case for " << std::hex << c;
        }
        ASSERT_EQ(Variants(kUpper, c), r.upper) << std::hex << c;
        ASSERT_EQ(Variants(kCapitalize, c), r.title) << "title of " << std::hex << c;
        // This goes one way only: whatever changes case must count as cased, but a cased letter
        // such as U+00AA need not have a mapping.
        if (r.lower != self.lower || r.upper != self.upper) {
            ASSERT_TRUE(IsCased(c)) << std::hex << c;
        }
    }
    // Guards against a loop that skips nearly everything. Without surrogates there are 1,112,064
    // code points, so two comparisons each make 2,224,128, and the bound of 2,220,032 leaves room
    // for fewer than 4,096 skipped ones.
    EXPECT_GT(compared, 2u * 0x10F000u);
}
