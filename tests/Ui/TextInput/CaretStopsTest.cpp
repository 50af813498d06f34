/*
 * Checks where a caret may stand in UTF-8 text, from single characters up to whole words. Decoding
 * finds the characters, the grapheme functions join them into clusters with a stop at either end,
 * and the word functions move between stops by character class. Hand-written cases fix the
 * offsets, which count bytes. The extend table behind the clusters is compared with the installed
 * Unicode property file and with fresh generator output. A last test runs random bytes through all
 * three layers and checks that they agree with one another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Ui/TextInput/CaretStops.h"

namespace {

using namespace Oskeldar::Quorvane::Ui;

// Read twice: once by the naive model below and once by the generator, which gets the path as an
// argument.
constexpr const char* kPropertyFile = "/usr/share/unicode/auxiliary/GraphemeBreakProperty.txt";

// Starts from an empty vector on each call, as the random test does by clearing the one it reuses.
std::vector<std::uint32_t> StopsOf(std::string_view t) {
    std::vector<std::uint32_t> out;
    Grapheme::Stops(t, out);
    return out;
}

using Stops = std::vector<std::uint32_t>;

TEST(Utf8Decode, ValidAndInvalidSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        // The valid flag is needed because cp alone is ambiguous: a real U+FFFD in the text has
        // length 3 and is valid, while the replacement for a bad byte has length 1 and is not.
        std::uint32_t pos, cp, len;
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "a", 0, 'a', 1, true},
        {"two bytes", "\xC3\xA9", 0, 0xE9, 2, true},
        {"three bytes", "\xE2\x82\xAC", 0, 0x20AC, 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600, 4, true},
        {"a real U+FFFD", "\xEF\xBF\xBD", 0, 0xFFFD, 3, true},
        {"largest", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
        {"lone continuation", "a\x80" "b", 1, 0xFFFD, 1, false},
        {"trailing three-byte lead", "ab\xE2", 2, 0xFFFD, 1, false},
        {"truncated at the end", "\xE2\x82", 0, 0xFFFD, 1, false},
        {"overlong two", "\xC0\x80", 0, 0xFFFD, 1, false},
        {"overlong three", "\xE0\x80\x80", 0, 0xFFFD, 1, false},
        {"overlong four", "\xF0\x80\x80\x80", 0, 0xFFFD, 1, false},
        {"surrogate", "\xED\xA0\x80", 0, 0xFFFD, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0xFFFD, 1, false},
        {"lead 0xF8", "\xF8\x88\x80\x80\x80", 0, 0xFFFD, 1, false},
        {"bad continuation", "\xE2\x28\xA1", 0, 0xFFFD, 1, false},
        {"past the end", "a", 1, 0xFFFD, 1, false},
    };
    for (const Case& c : cases) {
        const DecodedChar d = Utf8::DecodeAt(c.bytes, c.pos);
        EXPECT_EQ(d.codePoint, c.cp) << c.name;
        EXPECT_EQ(d.length, c.len) << c.name;
        EXPECT_EQ(d.valid, c.valid) << c.name;
    }
    // PrevCharStart: the start of a whole character ending at pos, else pos - 1.
    EXPECT_EQ(Utf8::PrevCharStart("a\xE2\x82\xAC", 4), 1u);
    // Offset 3 lies inside the three-byte character, so no whole character ends there and the step
    // back is one byte.
    EXPECT_EQ(Utf8::PrevCharStart("a\xE2\x82\xAC", 3), 2u);
    EXPECT_EQ(Utf8::PrevCharStart("a\x80\x80", 3), 2u);
    // At the start the answer stays 0; the offset is unsigned, so taking one away would wrap
    // round.
    EXPECT_EQ(Utf8::PrevCharStart("abc", 0), 0u);
}

TEST(CaretStops, ClustersFlagsJoinersAndBadBytes) {
    const std::string acute = "e\xCC\x81";  // e + U+0301
    // The e takes one byte and the accent two. Offset 1 is a character boundary but no stop, since
    // the accent belongs to the e, so stepping back from 3 goes straight to 0.
    EXPECT_EQ(StopsOf(acute), (Stops{0, 3}));
    EXPECT_FALSE(Grapheme::IsStop(acute, 1));
    EXPECT_EQ(Grapheme::Prev(acute, 3), 0u);

    const std::string ri = "\xF0\x9F\x87\xA9";  // regional indicator D
    EXPECT_EQ(StopsOf(ri + ri), (Stops{0, 8}));
    // Indicators pair up from the left, four bytes each: the first two make a flag ending at 8 and
    // the third stands alone up to 12.
    EXPECT_EQ(StopsOf(ri + ri + ri), (Stops{0, 8, 12}));
    EXPECT_EQ(Grapheme::RegionalIndicatorsBefore(ri + ri + ri, 12), 3u);
    // Stepping back depends on how many indicators come before. Pairing the last two would land on
    // 4, in the middle of the flag; with an odd count of three, the last one is the lone one.
    EXPECT_EQ(Grapheme::Prev(ri + ri + ri, 12), 8u);
    EXPECT_EQ(Grapheme::Prev(ri + ri + ri, 8), 0u);

    // man, ZWJ, woman: no stop right after the joiner (nor before it, U+200D extends).
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
    // The man takes bytes 0 to 4 and the joiner 4 to 7, so offsets 4 and 7 are the two sides of
    // the joiner. With the woman's four bytes the cluster ends at 11.
    EXPECT_FALSE(Grapheme::IsStop(family, 7));
    EXPECT_FALSE(Grapheme::IsStop(family, 4));
    EXPECT_EQ(StopsOf(family), (Stops{0, 11}));

    // The literal is split because c and d are hex digits and would otherwise be read as part of
    // the \x80 escape. The stray byte forms a cluster of its own, with a stop on both sides.
    const std::string stray = "ab\x80" "cd";
    EXPECT_TRUE(Grapheme::IsStop(stray, 2));
    EXPECT_TRUE(Grapheme::IsStop(stray, 3));
    EXPECT_EQ(StopsOf(stray), (Stops{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(StopsOf("ab\xE2"), (Stops{0, 1, 2, 3}));

    // Hangul jamo: a leading consonant, a medial vowel and a final consonant are one stop;
    // so is a base with a variation selector and an emoji with a skin tone.
    EXPECT_EQ(StopsOf("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" "a"), (Stops{0, 9, 10}));
    EXPECT_EQ(StopsOf("\xE2\x9D\xA4\xEF\xB8\x8F"), (Stops{0, 6}));
    EXPECT_EQ(StopsOf("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), (Stops{0, 8}));

    EXPECT_EQ(Grapheme::Next(acute, 3), 3u);
    // Next and Prev clamp an offset past the end to the size: from 99 they act as from 3. IsStop
    // does not clamp, so offset 4 below is simply no stop.
    EXPECT_EQ(Grapheme::Next(acute, 99), 3u);
    EXPECT_EQ(Grapheme::Prev(acute, 0), 0u);
    EXPECT_EQ(Grapheme::Prev(acute, 99), 0u);
    EXPECT_TRUE(Grapheme::IsStop(acute, 3));
    EXPECT_FALSE(Grapheme::IsStop(acute, 4));
    // Empty text still has one stop, so a caret has somewhere to stand.
    EXPECT_EQ(StopsOf(""), (Stops{0}));
}

TEST(CaretStops, ExtendTableIsDerivedFromTheUnicodeData) {
    const GraphemeExtendTable t = GraphemeExtendRanges();
    // The count, the number of points and the ranges at both ends are pinned, so a table made from
    // other Unicode data means changing these numbers too.
    ASSERT_EQ(t.count, 319u);
    std::uint64_t points = 0;
    for (std::uint32_t i = 0; i < t.count; ++i) {
        // Both ends belong to the range: 0x300 to 0x36F holds 112 points.
        points += static_cast<std::uint64_t>(t.ranges[i].last - t.ranges[i].first + 1);
        ASSERT_LE(t.ranges[i].first, t.ranges[i].last);
        if (i > 0) {
            // Ranges must be sorted with a gap of at least one code point between them. A range
            // starting at 0x370 right after 0x36F would fail, because the two should have been
            // merged.
            ASSERT_GT(t.ranges[i].first, t.ranges[i - 1].last + 1) << "ranges " << i - 1 << " and " << i;
        }
    }
    EXPECT_EQ(points, 2766u);
    const std::pair<int, int> head[] = {{0x300, 0x36F}, {0x483, 0x489}, {0x591, 0x5BD}};
    const std::pair<int, int> tail[] = {{0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.ranges[i].first, head[i].first);
        EXPECT_EQ(t.ranges[i].last, head[i].second);
        EXPECT_EQ(t.ranges[t.count - 3 + i].first, tail[i].first);
        EXPECT_EQ(t.ranges[t.count - 3 + i].last, tail[i].second);
    }

    // A naive model read straight from the property file: every code point agrees.
    std::ifstream in(kPropertyFile);
    ASSERT_TRUE(in) << "missing " << kPropertyFile << " (Debian's unicode-data)";
    std::vector<bool> model(0x110000, false);
    // The whole stretch from U+D7B0 to U+D7FF counts as extending, including the code points in it
    // that the file lists as neither V nor T.
    for (std::uint32_t cp = 0xD7B0; cp <= 0xD7FF; ++cp) model[cp] = true;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts off the trailing remark. Without a # the search gives npos, and substr then keeps
        // the whole line.
        line = line.substr(0, line.find('#'));
        const auto semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::string prop = line.substr(semi + 1);
        prop.erase(0, prop.find_first_not_of(' '));
        prop.erase(prop.find_last_not_of(' ') + 1);
        // Five properties go into one table. Having V and T in it is what lets a medial vowel and
        // a final consonant attach to the leading consonant without a rule of their own.
        if (prop != "Extend" && prop != "SpacingMark" && prop != "ZWJ" && prop != "V" && prop != "T") continue;
        const std::string cps = line.substr(0, semi);
        const auto dots = cps.find("..");
        const unsigned long lo = std::stoul(cps.substr(0, dots), nullptr, 16);
        // An entry is one code point or a range such as 0300..036F; a single one ends where it
        // starts. The blanks before the semicolon do no harm, as stoul stops at the first
        // character that is not a digit.
        const unsigned long hi = dots == std::string::npos ? lo : std::stoul(cps.substr(dots + 2), nullptr, 16);
        for (unsigned long cp = lo; cp <= hi; ++cp) model[cp] = true;
    }
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) ASSERT_EQ(IsGraphemeExtend(cp), model[cp]) << std::hex << cp;

    // The committed table is what the generator makes from the installed file.
    const std::string out = (std::filesystem::temp_directory_path() / ("qv-grapheme-" + std::to_string(::getpid()) + ".inc")).string();
    // The generator takes the property file and then the output path. The output name carries the
    // process id, so test runs at the same time do not overwrite each other's file.
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_GEN_GRAPHEME + " " + kPropertyFile + " '" + out + "'";
    // Stops here if the generator fails, because the comparison below needs the file it writes.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(QvTest::ReadWhole(out), QvTest::ReadWhole(QV_GRAPHEME_TABLE));
    std::filesystem::remove(out);
}

TEST(TextWords, ClassesAndWordMoves) {
    const std::string t = "foo  bar.baz";
    ASSERT_EQ(t.size(), 12u);
    // The layout is foo at 0 to 3, two spaces, bar at 5 to 8, the dot at 8 and baz at 9 to 12.
    // Moving on from 0 passes the rest of the word and then the spaces, which gives 5.
    EXPECT_EQ(TextWords::NextWordStart(t, 0), 5u);
    // Punctuation counts as a word of its own, so the move from bar stops at the dot and the next
    // one at baz.
    EXPECT_EQ(TextWords::NextWordStart(t, 5), 8u);
    EXPECT_EQ(TextWords::NextWordStart(t, 8), 9u);
    EXPECT_EQ(TextWords::NextWordStart(t, 3), 5u);
    EXPECT_EQ(TextWords::NextWordStart(t, 12), 12u);
    EXPECT_EQ(TextWords::PrevWordStart(t, 5), 0u);
    // Moving back first passes any spaces and then the word before them: 12 gives 9, while 5 goes
    // over both spaces to 0.
    EXPECT_EQ(TextWords::PrevWordStart(t, 12), 9u);
    EXPECT_EQ(TextWords::PrevWordStart(t, 9), 8u);
    EXPECT_EQ(TextWords::PrevWordStart(t, 0), 0u);
    struct Range {
        std::uint32_t pos, anchor, caret;
    };
    // A run of spaces is a range too: offset 4 gives 3 to 5. At the end of the text, or past it as
    // with 99, the last word is taken.
    for (const Range& r : {Range{9, 9, 12}, Range{8, 8, 9}, Range{0, 0, 3}, Range{4, 3, 5}, Range{12, 9, 12}, Range{99, 9, 12}}) {
        const TextRange w = TextWords::WordAt(t, r.pos);
        EXPECT_EQ(w.anchor, r.anchor) << "at " << r.pos;
        EXPECT_EQ(w.caret, r.caret) << "at " << r.pos;
    }
    EXPECT_EQ(TextWords::WordAt("", 0).caret, 0u);
    EXPECT_EQ(TextWords::WordAt("a_1", 1).anchor, 0u);
    EXPECT_EQ(TextWords::WordAt("a_1", 1).caret, 3u);
    EXPECT_EQ(TextWords::NextWordStart("a-1", 0), 1u);
    EXPECT_EQ(TextWords::NextWordStart("a-1", 1), 2u);
    EXPECT_EQ(TextWords::NextWordStart("a-1", 2), 3u);
    // A combining mark stays with its word; a click inside a cluster snaps to its start.
    const std::string cafe = "cafe\xCC\x81 ok";
    EXPECT_EQ(TextWords::NextWordStart(cafe, 0), 7u);
    // Offset 5 falls between the two bytes of the accent. It goes back to the e at 3, and the word
    // around that runs from 0 to 6.
    EXPECT_EQ(TextWords::WordAt(cafe, 5).anchor, 0u);
    EXPECT_EQ(TextWords::WordAt(cafe, 5).caret, 6u);

    struct Cls {
        std::uint32_t cp;
        TextClass c;
    };
    // Two choices are easy to miss: a tab is Punct and not Space, and U+FFFD is Word, so bad bytes
    // inside a word do not split it.
    for (const Cls& c : {Cls{' ', TextClass::Space}, Cls{0xA0, TextClass::Space}, Cls{0x2007, TextClass::Space},
                         Cls{0x3000, TextClass::Space}, Cls{'_', TextClass::Word}, Cls{'7', TextClass::Word},
                         Cls{0xE9, TextClass::Word}, Cls{0x4E2D, TextClass::Word}, Cls{0xFFFD, TextClass::Word},
                         Cls{0x3005, TextClass::Word}, Cls{'\t', TextClass::Punct}, Cls{'-', TextClass::Punct},
                         Cls{0xBF, TextClass::Punct}, Cls{0xD7, TextClass::Punct}, Cls{0x2014, TextClass::Punct},
                         Cls{0x2030, TextClass::Punct}, Cls{0x3002, TextClass::Punct}, Cls{0x3011, TextClass::Punct},
                         Cls{0x202F, TextClass::Space}, Cls{0x205F, TextClass::Space}}) {
        EXPECT_EQ(TextWords::ClassOf(c.cp), c.c) << std::hex << c.cp;
    }
    EXPECT_EQ(TextWords::ClassAt("\x80", 0), TextClass::Word);
}

// Random bytes, biased toward the interesting ones: every stop is a character boundary of
// a plain left-to-right decode, the stop list is exactly the set IsStop accepts, and
// stepping back then forward returns to the same stop.
TEST(CaretStops, RandomBytesAgainstANaiveWalk) {
    // The fixed seed gives the same strings on every run, so a failure can be repeated.
    std::mt19937 rng(0x5EED);
    // The pool holds pieces of the sequences that matter: accents, the joiner, regional
    // indicators, jamo, variation selectors, and leads that open a surrogate or a value above
    // U+10FFFF. Purely random bytes would seldom line up into these.
    const unsigned char pool[] = {'a', ' ', '.', 0x80, 0xBF, 0xC3, 0xA9, 0xCC, 0x81, 0xE2, 0x80, 0x8D, 0xF0, 0x9F,
                                  0x87, 0xA6, 0xED, 0xA0, 0xF4, 0x90, 0xE1, 0x85, 0xFF, 0xEF, 0xB8, 0x8F};
    std::vector<std::uint32_t> stops;
    for (int round = 0; round < 100000; ++round) {
        std::string s(rng() % 24, '\0');
        // About one byte in three is drawn from all 256 values and the rest from the pool. Lengths
        // run from 0 to 23, so empty strings are covered.
        for (char& c : s) c = static_cast<char>(rng() % 3 == 0 ? rng() % 256 : pool[rng() % sizeof(pool)]);
        std::set<std::uint32_t> boundaries;
        // The walk ends only because DecodeAt gives a length of at least 1 even for a bad byte. It
        // stops before the end, so the size is added afterwards.
        for (std::uint32_t p = 0; p < s.size(); p += Utf8::DecodeAt(s, p).length) boundaries.insert(p);
        boundaries.insert(static_cast<std::uint32_t>(s.size()));
        stops.clear();
        Grapheme::Stops(s, stops);
        ASSERT_EQ(stops.front(), 0u);
        ASSERT_EQ(stops.back(), s.size());
        std::vector<std::uint32_t> accepted;
        // Includes p equal to the size, since the end of the text is a stop as well.
        for (std::uint32_t p = 0; p <= s.size(); ++p)
            if (Grapheme::IsStop(s, p)) accepted.push_back(p);
        ASSERT_EQ(stops, accepted) << testing::PrintToString(s);
        for (std::uint32_t st : stops) {
            ASSERT_TRUE(boundaries.count(st)) << testing::PrintToString(s) << " stop " << st;
            // Zero is left out: Prev stays at 0 there, and Next would then go on to the following
            // stop.
            if (st > 0) {
                ASSERT_EQ(Grapheme::Next(s, Grapheme::Prev(s, st)), st) << testing::PrintToString(s);
            }
        }
        // Any offset may come up, also one inside a character or at the very end, and the word
        // functions must still answer with stops.
        const std::uint32_t mid = static_cast<std::uint32_t>(rng() % (s.size() + 1));
        const TextRange w = TextWords::WordAt(s, mid);
        ASSERT_TRUE(Grapheme::IsStop(s, w.anchor) && Grapheme::IsStop(s, w.caret));
        ASSERT_LE(w.anchor, w.caret);
        ASSERT_TRUE(Grapheme::IsStop(s, TextWords::NextWordStart(s, mid)));
        ASSERT_TRUE(Grapheme::IsStop(s, TextWords::PrevWordStart(s, mid)));
    }
}

}  // namespace
