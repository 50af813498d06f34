/*
 * Pins down the small text helpers under the graph parser: finding the marked region, walking and
 * trimming lines, reading node ids, and collecting diagnostics, layout positions and comments.
 * Parsing helpers hand results back through reference arguments and append problems to a caller's
 * list, so the tests clear or recount that list between steps. The number tests cover the two
 * float spellings and compare them with printf under a locale whose decimal sign is a comma. Exact
 * message texts and line numbers are part of what is checked.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ShaderGraph/GraphText/GraphText.h"

using namespace Oskeldar::Quorvane;

namespace {

struct RegionCase {
    const char* text;
    bool found;
    uint32_t line;        // diagnostic line, or the region line on success
    const char* message;  // empty on success
};

TEST(GraphTextRegion, FindRegionOutcomes) {
    // The rows also fix which problem is reported when several apply: a missing begin marker comes
    // before a duplicate end marker, and a duplicate begin marker comes before a duplicate end
    // marker. A line with text before or after the marker is no marker at all, so it ends up
    // reported as a missing one.
    const RegionCase cases[] = {
        {"//! region graph", false, 1, "no '//! endregion' marker"},
        {"", false, 0, "no '//! region graph' marker"},
        {"a\n//! endregion\nb\n//! endregion\n", false, 4, "no '//! region graph' marker"},
        {"x\n//! region graph\n//! region graph\n//! endregion\n//! endregion\n", false, 5,
         "duplicate '//! region graph' marker (markers are line-anchored; one region per file)"},
        {"//! region graph\n//! endregion\n//! region graph\n//! endregion\n", false, 4,
         "duplicate '//! region graph' marker (markers are line-anchored; one region per file)"},
        {"//! region graph\n//! endregion\n//! endregion\n", false, 3,
         "duplicate '//! endregion' marker (a marker inside a custom body is rejected, not truncated)"},
        {"a\n//! endregion\nb\n//! region graph\n", false, 4, "'//! endregion' precedes '//! region graph'"},
        {"  //! region graph \r\nbody\n\t//! endregion\r\n", true, 1, ""},
        {"//! region graph now\n//! endregion\n", false, 0, "no '//! region graph' marker"},
        {"x; //! region graph\n//! endregion\n", false, 0, "no '//! region graph' marker"},
        {"//! region graphs\n//! endregion\n", false, 0, "no '//! region graph' marker"},
        {"//! Region graph\n//! endregion\n", false, 0, "no '//! region graph' marker"},
        {"//! region graph\n//! endregion // done\n", false, 1, "no '//! endregion' marker"},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.text);
        RegionBounds bounds;
        std::vector<ParseDiagnostic> errors;
        EXPECT_EQ(GraphTextMarkers::FindRegion(c.text, bounds, errors), c.found);
        if (c.found) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(bounds.regionLine, c.line);
        } else {
            // One diagnostic per failure, however many markers are wrong. The assertion also
            // guards the indexing below.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].line, c.line);
            EXPECT_EQ(errors[0].message, c.message);
        }
    }
}

TEST(GraphTextRegion, BoundsAreByteOffsetsAndLines) {
    const std::string text = "ab\n//! region graph\nx\ny\n//! endregion\ntail";
    RegionBounds b;
    std::vector<ParseDiagnostic> errors;
    ASSERT_TRUE(GraphTextMarkers::FindRegion(text, b, errors));
    EXPECT_EQ(b.regionLineStart, 3u);
    EXPECT_EQ(b.bodyStart, 20u);
    EXPECT_EQ(text.substr(b.bodyStart, b.endLineStart - b.bodyStart), "x\ny\n");
    EXPECT_EQ(text.substr(b.afterEnd), "tail");
    EXPECT_EQ(b.regionLine, 2u);
    EXPECT_EQ(b.endLine, 5u);
    // A marker on the last line without LF: its end is the text's length.
    const std::string last = "//! region graph\n//! endregion";
    ASSERT_TRUE(GraphTextMarkers::FindRegion(last, b, errors));
    // Here 16 + 1 + 13 = 30 bytes. Counting an LF that is not there would give 31, and a substr
    // from that offset would throw.
    EXPECT_EQ(b.afterEnd, last.size());
}

TEST(GraphTextLines, MarkerTestsAndTrimming) {
    EXPECT_TRUE(IsRegionBeginLine("  //! region graph \r"));
    // The marker must be the whole line apart from blanks around it, which lets "graph other" and
    // "graph1" be told from the real one.
    EXPECT_FALSE(IsRegionBeginLine("//! region graph other"));
    EXPECT_FALSE(IsRegionBeginLine("code //! region graph"));
    EXPECT_FALSE(IsRegionBeginLine("//! region graph1"));
    EXPECT_TRUE(IsRegionEndLine("\t//! endregion\t"));
    EXPECT_FALSE(IsRegionEndLine("//! endregion x"));
    // Spaces and tabs go from both ends, but a CR goes only from the tail, where CRLF text leaves
    // it.
    EXPECT_EQ(GraphTextMarkers::TrimLine(" \t a b \t\r"), "a b");
    EXPECT_EQ(GraphTextMarkers::TrimLine(" \t\r "), "");
    EXPECT_EQ(GraphTextMarkers::TrimLine("\ra"), "\ra");  // a leading CR is not a blank to skip

    // A text without LF is one line; a text ending in LF has a last, empty line.
    std::vector<std::string> lines;
    for (const char* text : {"one", "a\r\nb\n"}) {
        LineCursor cursor(text);
        std::string_view line;
        uint32_t number = 0;
        while (cursor.Next(line, number)) lines.push_back(std::to_string(number) + ":" + std::string(line));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"1:one", "1:a\r", "2:b", "3:"}));
}

TEST(GraphTextIds, NodeIdentifiersAndUnsigned) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t id;
        // The id is the digits between "n" and the first underscore, and the pin is the rest, so
        // "n3_rgba_b" gives 3 and "rgba_b". Leading zeros are accepted, an empty pin is not, and
        // 4294967296 is refused instead of wrapping to 0.
        const char* pin;
    } cases[] = {
        {"n0_a", true, 0, "a"},      {"n007_x", true, 7, "x"},        {"n12_out", true, 12, "out"},
        {"n3_rgba_b", true, 3, "rgba_b"}, {"n4294967295_p", true, 4294967295u, "p"},
        {"n12_", false, 0, ""},      {"n_x", false, 0, ""},           {"nx_1", false, 0, ""},
        {"n4294967296_x", false, 0, ""}, {"m1_a", false, 0, ""},      {"n1a_b", false, 0, ""},
        {"n1_", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t id = 99;
        std::string_view pin;
        EXPECT_EQ(GraphTextMarkers::ParseNodeIdentifier(c.text, id, pin), c.ok);
        // On failure the outputs are left unchecked, so callers have no promise about them.
        if (c.ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(pin, c.pin);
        }
    }
    uint32_t v = 7;
    EXPECT_FALSE(GraphTextMarkers::ParseUnsigned("", v));
    // The whole text must be decimal digits that fit 32 bits; a valid prefix such as the 12 in
    // "12a" is not enough.
    EXPECT_FALSE(GraphTextMarkers::ParseUnsigned("12a", v));
    EXPECT_FALSE(GraphTextMarkers::ParseUnsigned("4294967296", v));
    EXPECT_FALSE(GraphTextMarkers::ParseUnsigned("-1", v));
    EXPECT_TRUE(GraphTextMarkers::ParseUnsigned("4294967295", v));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_TRUE(GraphTextMarkers::ParseUnsigned("0012", v));
    EXPECT_EQ(v, 12u);
}

TEST(GraphTextIds, LimitDuplicateLayoutAndComments) {
    std::vector<ParseDiagnostic> errors;
    // The result is true when the id is too large, not when it is acceptable. The limit itself,
    // 1000000, still passes and adds no error.
    EXPECT_FALSE(GraphTextMarkers::CheckIdLimit(1000000, 3, errors));
    EXPECT_TRUE(GraphTextMarkers::CheckIdLimit(1000001, 3, errors));
    EXPECT_TRUE(GraphTextMarkers::CheckIdLimit(4294967295u, 4, errors));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 3u);
    EXPECT_EQ(errors[0].message, "node id 1000001 exceeds the maximum (1000000)");
    EXPECT_EQ(errors[1].message, "node id 4294967295 exceeds the maximum (1000000)");

    errors.clear();
    const std::vector<uint32_t> table = {0, 0, 0, 0, 7};
    GraphTextMarkers::ReportDuplicateId(table, 4, 9, errors);
    GraphTextMarkers::ReportDuplicateId(table, 40, 10, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, 9u);
    EXPECT_EQ(errors[0].message, "duplicate node id 4 (first declared at line 7) (E1)");
    EXPECT_EQ(errors[1].message, "duplicate node id 40 (first declared at line 0) (E1)");

    uint32_t largest = 0;
    // Ids above the limit are ignored, so one absurd mention cannot push up the largest id: 5,
    // then 1000000, with 1000001 and 4294967295 skipped.
    for (uint32_t id : {5u, 1000001u, 3u, 1000000u, 4294967295u}) GraphTextMarkers::NoteMentionedId(largest, id);
    EXPECT_EQ(largest, 1000000u);

    uint32_t counter = 0;
    float x = 0, y = 0;
    std::vector<float> ys;
    for (int i = 0; i < 3; ++i) {
        // The counter picks the row and then advances: y is 420 + 90 * counter, giving 420, 510
        // and 600 in one column.
        AutoLayout(counter, x, y);
        EXPECT_EQ(x, 60.0f);
        ys.push_back(y);
    }
    EXPECT_EQ(ys, (std::vector<float>{420.0f, 510.0f, 600.0f}));
    EXPECT_EQ(counter, 3u);

    PendingComment pending;
    GraphTextMarkers::AddPendingComment(pending, "// a", 4);
    GraphTextMarkers::AddPendingComment(pending, "// b", 6);
    // The line of the first comment is kept when more are added. Taking the text joins the
    // comments with LF and resets both text and line, so a comment cannot be attached twice.
    EXPECT_EQ(pending.firstLine, 4u);
    EXPECT_EQ(GraphTextMarkers::TakePendingComment(pending), "// a\n// b");
    EXPECT_EQ(pending.firstLine, 0u);
    EXPECT_EQ(GraphTextMarkers::TakePendingComment(pending), "");
}

}  // namespace

namespace {

TEST(GraphTextNumbers, CompactAndPlainForms) {
    struct Case {
        float value;
        const char* compact;
        const char* plain;
    };
    // The compact form writes whole numbers below 1e7 in magnitude as integers and the rest with
    // six significant digits. The plain form spells the same digits without an exponent, so
    // 1234567.5 becomes 1.23457e+06 and 1234570, not 1234567.5.
    const Case cases[] = {
        {0, "0", "0"},
        {60, "60", "60"},
        {-420, "-420", "-420"},
        {9999999, "9999999", "9999999"},
        {1e7f, "1e+07", "10000000"},
        {1.5e7f, "1.5e+07", "15000000"},
        {-1.5e7f, "-1.5e+07", "-15000000"},
        {1.23456789e7f, "1.23457e+07", "12345700"},
        {1e-8f, "1e-08", "0.00000001"},
        {-2.5e-6f, "-2.5e-06", "-0.0000025"},
        {0.5f, "0.5", "0.5"},
        {1234567.5f, "1.23457e+06", "1234570"},
        {3.25e11f, "3.25e+11", "325000000000"},
        {0.0001f, "0.0001", "0.0001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCompactFloat(c.value), c.compact) << c.value;
        EXPECT_EQ(FormatPlainFloat(c.value), c.plain) << c.value;
    }
}

TEST(GraphTextNumbers, AgreeWithPrintfAndIgnoreTheLocale) {
    // This needs the German locale installed. Both formatters run under it, so one that followed
    // the locale would write a decimal comma and fail.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // A fixed seed with wrapping 32-bit arithmetic gives the same values on each run, so a failure
    // can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        state = state * 1664525u + 1013904223u;
        float v;
        if (i % 3 == 0) {
            v = float(int32_t(state) % 20000000);  // integers on both sides of the limit
        } else {
            // Sign and mantissa bits are kept and the exponent field is set to 80..179. It never
            // reaches 0 or 255, which rules out subnormals, infinities and NaN.
            const uint32_t bits = (state & 0x807FFFFFu) | (uint32_t(80 + (state >> 23) % 100) << 23);
            std::memcpy(&v, &bits, 4);  // exponents from about 2^-47 to 2^52
        }
        const std::string compact = FormatCompactFloat(v);
        // The reference needs the "C" locale, since snprintf and strtod follow the current one. It
        // is switched back before the next formatter call.
        std::setlocale(LC_NUMERIC, "C");
        char expected[64];
        if (v == std::trunc(v) && std::fabs(v) < 1e7f) std::snprintf(expected, sizeof expected, "%d", int(v));
        else std::snprintf(expected, sizeof expected, "%g", double(v));
        const double fromG = std::strtod(expected, nullptr);
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        EXPECT_EQ(compact, expected) << v;
        const std::string plain = FormatPlainFloat(v);
        EXPECT_EQ(plain.find_first_of("eE"), std::string::npos) << plain;
        std::setlocale(LC_NUMERIC, "C");
        // Compared with the value read back from the reference and not with v, because six digits
        // do not carry the full float.
        EXPECT_EQ(std::strtod(plain.c_str(), nullptr), fromG) << plain << " vs " << expected;
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    // The locale belongs to the whole process. The loop uses EXPECT and not ASSERT, so a mismatch
    // cannot return early and leave German set for later tests.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
