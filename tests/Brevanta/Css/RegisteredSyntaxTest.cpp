/*
 * Drives the registered-syntax code from descriptor to written text and compares each result with
 * a literal expectation. ParseSyntaxDescriptor fills the component table of a context,
 * MatchRegisteredSyntax reads a token range against those components, and the canonical text is
 * read back from the tail of the shared text table. Fresh contexts keep the cases apart, because
 * many checks compare table counts taken before and after a call. SyntaxMatcher is also driven
 * directly, for copied functions, for numbers at the ends of their range, and for floats compared
 * with the output of a Python script.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Css/CssVocabulary.h"
#include "Css/RegisteredSyntax.h"
#include "Css/Tokenizer.h"
#include "CssTestContext.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;

namespace {

using Testing::MakeContext;

// "type multiplier" per component, or "invalid".
std::string Components(const StyleContext& c, uint32_t first, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) {
        const SyntaxComponent& k = c._syntaxComponents[first + i];
        s += (i ? " " : "") + std::to_string(k.type) + ":" + std::to_string(k.multiplier);
        // Only literals carry text of their own, so "auto | <length>" reads back as "0:0:auto
        // 1:0".
        if (k.type == kSyntaxLiteral) s += ":" + std::string(c.TextAt(k.textOffset, k.textLength));
    }
    return s;
}

// Builds "w0 | w1 | ..." with n literals, to stand just inside the limit of 32 alternatives and
// one past it.
std::string Alternatives(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " | " : "") + std::string("w") + std::to_string(i);
    return s;
}

}  // namespace

// The outer result and its valid flag are separate: a malformed descriptor still returns a value,
// with valid false and no components.
TEST(RegisteredSyntax, Descriptors) {
    struct Case {
        std::string descriptor;
        std::optional<std::string> components;  // nullopt: invalid
    };
    // The expected text for 32 literals, each of type 0 with multiplier 0: "0:0:w0 0:0:w1" and so
    // on.
    std::string thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo += (i ? " " : "") + std::string("0:0:w") + std::to_string(i);
    // "*" is valid with no components, so it expects an empty string and not nullopt. The second
    // number is the multiplier: 0 for none, 1 for "+", 2 for "#". An escaped "\-foo" is accepted
    // where "-foo" is refused, and the literal is stored without the backslash.
    const std::vector<Case> cases = {
        {"*", ""},
        {"  *  ", ""},
        {"* x", std::nullopt},
        {"**", std::nullopt},
        {"<length>", "1:0"},
        {"<length>+", "1:1"},
        {"<length>#", "1:2"},
        {"<length> +", std::nullopt},
        {"<Length>", std::nullopt},
        {"< length>", std::nullopt},
        {"<lengths>", std::nullopt},
        {"<transform-list>", "14:0"},
        {"<transform-list>+", std::nullopt},
        {"auto | <length>", "0:0:auto 1:0"},
        {"<color># | none", "5:2 0:0:none"},
        {"<string>|<url>|<image>|<integer>|<angle>|<time>|<resolution>|<transform-function>|<custom-ident>",
         "15:0 7:0 6:0 8:0 9:0 10:0 11:0 12:0 13:0"},
        {"<number> | <percentage> | <length-percentage>", "2:0 3:0 4:0"},
        {"default", std::nullopt},
        {"DEFAULT", std::nullopt},
        {"inherit", std::nullopt},
        {"revert-layer", std::nullopt},
        {"-foo", std::nullopt},
        {"\\-foo", "0:0:-foo"},
        {"foo/* x */", std::nullopt},
        {"foo /", std::nullopt},
        {"foo | ", std::nullopt},
        {"| foo", std::nullopt},
        {"foo bar", std::nullopt},
        {"", std::nullopt},
        {"'a'", std::nullopt},
        {Alternatives(32), thirtyTwo},
        {Alternatives(33), std::nullopt},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        // Something already in the tables, as in a sheet parse.
        ASSERT_TRUE(Tokenize("a { b: c }", c._tokens, c._text).IsOk());
        // Taken after the sheet text is tokenized, so the checks below show that its tokens and
        // text survive the descriptor.
        const uint32_t tokens = c._tokens.count, text = c._text.count;
        const auto r = ParseSyntaxDescriptor(c, k.descriptor);
        ASSERT_TRUE(r.has_value()) << k.descriptor;
        // The descriptor's own tokens are scratch and must be gone again whether or not it was
        // valid.
        EXPECT_EQ(c._tokens.count, tokens) << k.descriptor;
        if (!k.components) {
            EXPECT_FALSE(r->valid) << k.descriptor;
            EXPECT_EQ(r->components, 0u);
            EXPECT_EQ(c._text.count, text) << k.descriptor;
            // A descriptor can fail after some alternatives were already read, as "foo | " does,
            // so the records of the good part must be taken back too.
            EXPECT_EQ(c._syntaxComponents.count, 0u) << k.descriptor;
            continue;
        }
        EXPECT_TRUE(r->valid) << k.descriptor;
        // The component table was empty before the call, so its whole count belongs to this
        // descriptor and reading can start at 0.
        ASSERT_EQ(r->components, c._syntaxComponents.count) << k.descriptor;
        EXPECT_EQ(Components(c, 0, r->components), *k.components) << k.descriptor;
    }
}

TEST(RegisteredSyntax, DescriptorFullTables) {
    for (uint32_t table : {kTokens, kSyntaxComponents}) {
        StyleLimits limits = StyleLimits::Defaults();
        // Either limit is too small for "auto | <length>": it has two components against room for
        // one, and more than four tokens once the spaces and angle brackets are counted.
        limits.limit[table] = table == kTokens ? 4 : 1;
        StyleContext c = MakeContext(limits);
        const auto r = ParseSyntaxDescriptor(c, "auto | <length>");
        ASSERT_FALSE(r.has_value()) << table;
        EXPECT_EQ(r.error(), Core::Error::ArenaFull);
        // Running out of room leaves no partial state, whichever of the two tables was the one
        // that filled.
        EXPECT_EQ(c._tokens.count, 0u);
        EXPECT_EQ(c._text.count, 0u);
        EXPECT_EQ(c._syntaxComponents.count, 0u);
        EXPECT_EQ(c.FirstFullTable(), StyleTableInfoOf(table).name);
    }
}

namespace {

// The outcome of one match: text holds just the bytes the match appended, and the two flags tell
// whether the value depends on the element's or the root's font size.
struct Matched {
    bool matched;
    std::string text;
    uint8_t elementRelative, rootRelative;
};

// Matches `value` against `syntax` with the component flags given, in a fresh context.
Matched Match(std::string_view syntax, std::string_view value, uint8_t caseInsensitive = 0, uint8_t positive = 0) {
    StyleContext c = MakeContext();
    const auto d = ParseSyntaxDescriptor(c, syntax);
    // EXPECT and not ASSERT, because the fatal form returns from the function without a value and
    // so cannot be used where one is returned.
    EXPECT_TRUE(d.has_value() && d->valid) << syntax;
    // The flags are set on the finished records, since Match receives them as arguments and not as
    // part of the syntax text.
    for (SyntaxComponent& k : c._syntaxComponents) {
        k.caseInsensitive = caseInsensitive;
        k.positiveInteger = positive;
    }
    const uint32_t first = c._tokens.count;
    EXPECT_TRUE(Tokenize(value, c._tokens, c._text).IsOk());
    // The final token marks the end of input and is kept out of the range, so an empty value gives
    // first == end.
    const uint32_t end = c._tokens.count - 1, text = c._text.count, lists = c._listValues.count;
    // The output goes to the same text table that holds the token text, which is why the start of
    // the result has to be remembered in text.
    const SyntaxMatch m = MatchRegisteredSyntax(
        c, std::span<const SyntaxComponent>(c._syntaxComponents.items, c._syntaxComponents.count), first, end, value,
        c._text);
    // ok reports that the work could be carried out; a value that does not fit the syntax is still
    // ok, with matched 0.
    EXPECT_EQ(m.ok, 1);
    EXPECT_EQ(c._listValues.count, lists) << value;
    if (!m.matched) {
        // Text written before the mismatch was found must be taken back. For "1px 2px," style
        // failures some items have matched by then.
        EXPECT_EQ(c._text.count, text) << value;
    }
    return Matched{m.matched == 1, std::string(c.TextAt(text, c._text.count - text)), m.elementRelative,
                   m.rootRelative};
}

}  // namespace

TEST(RegisteredSyntax, MatchingAndCanonicalText) {
    struct Case {
        std::string syntax, value;
        std::optional<std::string> text;  // nullopt: no match
        uint8_t caseInsensitive = 0, positive = 0, element = 0, root = 0;
    };
    // Values are written in canonical units where they can be resolved: 1in becomes 96px, 1.5s
    // becomes 1500ms and 0.25turn becomes 90deg. Font and viewport units stay as they are. An
    // alpha of 0.5 is 127.5 of 255, rounded to 128 and written as 80 in hex. A percentage keeps
    // four decimals, so 33.33333% loses its last digit.
    const std::vector<Case> cases = {
        {"<length>#", "1px, 2px", "1px, 2px"},
        {"<length>#", "1px,2px ,3px", "1px, 2px, 3px"},
        {"<length>#", "1px 2px", std::nullopt},
        {"<length>#", "1px,, 2px", std::nullopt},
        {"<length>#", "1px, 2px,", std::nullopt},
        {"<length>#", ", 1px", std::nullopt},
        {"<length>+", "1px 2px", "1px 2px"},
        {"<length>+", "1px, 2px", std::nullopt},
        {"<length>", "1px 2px", std::nullopt},
        {"<length>", "", std::nullopt},
        {"<length>", "0", "0px"},
        {"<length>", "1em", "1em", 0, 0, 1, 0},
        {"<length>", "2rem", "2rem", 0, 0, 0, 1},
        {"<length>", "calc(1em + 2rem)", "calc(1em + 2rem)", 0, 0, 1, 1},
        {"<length>", "10vw", "10vw"},
        {"<length>", "1fr", std::nullopt},
        {"<length>", "5", std::nullopt},
        {"<length>", "1in", "96px"},
        {"<length>", "calc(1px + 2px)", "3px"},
        {"<length-percentage>", "calc(10% + 5px)", "calc(5px + 10%)"},
        {"<length-percentage>", "calc(100% - 10px)", "calc(-10px + 100%)"},
        {"<length-percentage>", "min(1px, 5%)", "min(1px, 5%)"},
        {"<percentage>", "33.33333%", "33.3333%"},
        {"<color>", "red", "#ff0000"},
        {"<color>", "#ABC", "#aabbcc"},
        {"<color>", "rgba(0, 0, 255, 0.5)", "#0000ff80"},
        {"<color>", "color(srgb 1 0 0)", "color(srgb 1 0 0)"},
        {"<color>", "rgb(from red r g b)", "rgb(from red r g b)"},
        {"<color>", "currentcolor", "currentcolor"},
        {"<color>", "nothing", std::nullopt},
        {"<integer>", "0", "0"},
        {"<integer>", "0", std::nullopt, 0, 1},
        {"<integer>", "1", "1", 0, 1},
        {"<integer>", "2.0", std::nullopt},
        {"auto | <length>", "AUTO", std::nullopt},
        {"auto | <length>", "AUTO", "AUTO", 1},
        {"auto | <length>", "auto", "auto"},
        {"<image>", "image(red)", "image(red)"},
        {"<image>", "image(url(a.png))", std::nullopt},
        {"<image>", "image(red blue)", std::nullopt},
        {"<image>", "linear-gradient(red, blue)", "linear-gradient(red, blue)"},
        {"<image>", "url(a.png)", "url(a.png)"},
        {"<image>", "paint(x", std::nullopt},
        {"<url>", "url( 'b.png' )", "url( 'b.png' )"},
        {"<url>", "url(a.png", "url(a.png)"},
        {"<string>", "'a b'", "'a b'"},
        {"<string>", "\"abc", "\"abc\""},
        {"<custom-ident>", "foo", "foo"},
        {"<custom-ident>", "default", std::nullopt},
        {"<custom-ident>", "unset", std::nullopt},
        {"<custom-ident>", "ab\\", "ab\xEF\xBF\xBD"},
        {"<resolution>", "2dppx", "2dppx"},
        {"<resolution>", "-1dpi", std::nullopt},
        {"<transform-function>", "rotate(10deg)", "rotate(10deg)"},
        {"<transform-function>", "translate(1px", std::nullopt},
        {"<transform-list>", "translate(1px) scale(2)", "translate(1px) scale(2)"},
        {"<transform-list>", "translate(1px), scale(2)", std::nullopt},
        {"<number>", "2.5", "2.5"},
        {"<number>", "0.1", "0.1"},
        {"<number>", "1e20", "1e+20"},
        {"<number>", "123456789", "123456790"},
        {"<number>", "-0.0001", "-1e-04"},
        {"<time>", "1.5s", "1500ms"},
        {"<angle>", "0.25turn", "90deg"},
        {"<length>+ | <color>", "red", "#ff0000"},
    };
    for (const Case& k : cases) {
        const Matched m = Match(k.syntax, k.value, k.caseInsensitive, k.positive);
        EXPECT_EQ(m.matched, k.text.has_value()) << k.syntax << " / " << k.value << " -> " << m.text;
        // Text and flags are compared only when a match was both expected and found; the line
        // above has already reported a disagreement.
        if (!k.text || !m.matched) continue;
        EXPECT_EQ(m.text, *k.text) << k.syntax << " / " << k.value;
        EXPECT_EQ(m.elementRelative, k.element) << k.value;
        EXPECT_EQ(m.rootRelative, k.root) << k.value;
    }
    // More than 64 components is never a match.
    std::string many;
    // Each unit is four bytes, so the first 64 * 4 bytes hold exactly 64 values. Both strings end
    // in a space, so the count alone separates them.
    for (int i = 0; i < 65; ++i) many += "1px ";
    EXPECT_TRUE(Match("<length>+", many.substr(0, 64 * 4)).matched);
    EXPECT_FALSE(Match("<length>+", many).matched);
}

// Functions that run to the end of input are copied closed; an escape that escapes
// nothing becomes U+FFFD.
TEST(RegisteredSyntax, CopiesAtTheEndOfInput) {
    struct Case {
        std::string value, text;
    };
    // Open brackets are closed from the innermost outwards: "rotate(f([a" gets "]" first, then one
    // ")" for f and one for rotate. The copy ends with the function itself, so the space after
    // "scale(2)" is dropped.
    const std::vector<Case> cases = {
        {"translate(1px", "translate(1px)"},
        {"rotate(calc(1deg", "rotate(calc(1deg))"},
        {"rotate(f([a", "rotate(f([a]))"},
        {"scale(2) ", "scale(2)"},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        const uint32_t first = c._tokens.count;
        ASSERT_TRUE(Tokenize(k.value, c._tokens, c._text).IsOk());
        // Tokenizing may already have put text in the table, so the copy is read from this offset
        // on.
        const uint32_t at = c._text.count;
        SyntaxMatcher m(c, k.value, c._text);
        ASSERT_TRUE(m.CopyTokenText(first));
        EXPECT_EQ(c.TextAt(at, c._text.count - at), k.text) << k.value;
    }
}

TEST(RegisteredSyntax, WriteValueNumbers) {
    struct Case {
        CssValue value;
        std::string text;
    };
    // Pixel lengths are held in 64ths: 96 / 64 is 1.5, and the largest int32_t gives
    // 33554431.984375. Em lengths and percentages are held in ten-thousandths, so -5000 is -0.5em
    // and 333333 is 33.3333%. The last byte of a colour is its alpha, which is left out of the
    // text when it is ff.
    const std::vector<Case> cases = {
        {CssValue::Length(CssUnits::kPx, 96), "1.5px"},
        {CssValue::Length(CssUnits::kPx, 1), "0.015625px"},
        {CssValue::Length(CssUnits::kPx, -1), "-0.015625px"},
        {CssValue::Length(CssUnits::kEm, -5000), "-0.5em"},
        {CssValue::Percentage(333333), "33.3333%"},
        {CssValue::Length(CssUnits::kPx, std::numeric_limits<int32_t>::min()), "-33554432px"},
        {CssValue::Length(CssUnits::kPx, std::numeric_limits<int32_t>::max()), "33554431.984375px"},
        {CssValue::Integer(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {CssValue::TimeMs(-20), "-20ms"},
        {CssValue::AngleDeg(-0.0f), "-0deg"},
        {CssValue::Number(std::numeric_limits<float>::infinity()), "inf"},
        {CssValue::Color(0xFF0000FFu), "#ff0000"},
    };
    for (const Case& k : cases) {
        StyleContext c = MakeContext();
        SyntaxMatcher m(c, "", c._text);
        // Colours have a writer of their own that takes the packed word; the other kinds go
        // through WriteValue.
        const bool ok = k.value.kind == CssValueKind::Color ? m.WriteHexColor(k.value.b) : m.WriteValue(k.value);
        ASSERT_TRUE(ok);
        EXPECT_EQ(c.TextAt(0, c._text.count), k.text);
    }
    // A full output table is a failure, not a short text.
    StyleLimits limits = StyleLimits::Defaults();
    // "1.5px" takes five bytes, so three cannot hold it.
    limits.limit[kText] = 3;
    StyleContext c = MakeContext(limits);
    SyntaxMatcher m(c, "", c._text);
    EXPECT_FALSE(m.WriteValue(CssValue::Length(CssUnits::kPx, 96)));
}

// The float writer against a script in the tree that knows only the rule; the expected
// texts are the script's.
TEST(RegisteredSyntax, WriteFloatAgreesWithTheRule) {
    // Needs python3 on the path, and CSS_TOOLS_DIR defined by the build as a string literal.
    const std::string command = std::string("python3 ") + CSS_TOOLS_DIR + "/shortest_float.py 100000 2026";
    // popen starts a shell, so a missing interpreter or script usually still yields a pipe; that
    // failure shows in the exit status read at the end.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "cannot run " << command;
    StyleContext c = MakeContext();
    char line[128];
    uint32_t compared = 0, mismatches = 0;
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const size_t space = s.find(' ');
        ASSERT_NE(space, std::string::npos) << s;
        // Each line is the float's bits in hex, one space, then the expected text. For example
        // 3f800000 stands for 1.0.
        const uint32_t bits = uint32_t(std::strtoul(s.substr(0, space).c_str(), nullptr, 16));
        // Empties the table for each line, so the text starts at offset 0 and the output of the
        // whole run does not pile up.
        c._text.CutBack(0);
        SyntaxMatcher m(c, "", c._text);
        ASSERT_TRUE(m.WriteFloat(std::bit_cast<float>(bits)));
        const std::string_view got = c.TextAt(0, c._text.count);
        // The counter moves only when the texts differ, and goes on past ten while the printed
        // failures stop there.
        if (got != s.substr(space + 1) && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << bits << ": wrote " << got << ", the rule says " << s.substr(space + 1);
        ++compared;
    }
    const int status = pclose(pipe);
    ASSERT_EQ(status, 0) << command << " failed";
    // A script that ended early with status 0 would otherwise pass with nothing compared.
    EXPECT_GT(compared, 100000u);
    EXPECT_EQ(mismatches, 0u);
}
