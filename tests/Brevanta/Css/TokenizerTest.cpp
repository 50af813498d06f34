/*
 * Checks the CSS tokenizer by what it leaves in two shared tables: tokens with a kind, a source
 * range and, where it applies, a number or bracket match, and a text table that tokens refer to by
 * offset. The fixture ties both to a StyleContext, and repeated runs append, so a second run's
 * tokens start after the first run's end-of-input token. Fixed cases cover kinds, escapes, numbers
 * and limits; random inputs compare number conversion with std::from_chars and Tokenize with
 * TokenizeScalar.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Css;
using K = CssTokenKind;

namespace {

struct TokenizerFixture {
    StyleContext ctx = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    // Run appends and does not clear, so a check after a second Run must use a later token index.
    // To start at index 0 again, call ctx.Reset() or make a new fixture.
    Core::Status Run(std::string_view s) { return Tokenize(s, ctx._tokens, ctx._text); }
    std::vector<K> Kinds(uint32_t from = 0) const {
        std::vector<K> k;
        for (uint32_t i = from; i < ctx._tokens.count; ++i) k.push_back(ctx._tokens[i].kind);
        return k;
    }
    // A token holds only an offset and a length into _text. That text is already decoded, so its
    // length can differ from end - start.
    std::string Text(uint32_t i) const {
        const CssToken& t = ctx._tokens[i];
        return std::string(ctx._text.items + t.textOffset, t.textLength);
    }
    const CssToken& T(uint32_t i) const { return ctx._tokens[i]; }
};

struct KindCase {
    const char* text;
    std::vector<K> kinds;  // without the end-of-input token
};

}  // namespace

TEST(CssTokenizer, TokenKinds) {
    const std::vector<KindCase> cases = {
        {"a/**/b", {K::Ident, K::Ident}},
        {"a /**/ b", {K::Ident, K::Whitespace, K::Whitespace, K::Ident}},
        {"/* unterminated", {}},
        {"/**//**/x", {K::Ident}},
        {"url(  'x' )", {K::Function, K::Whitespace, K::String, K::Whitespace, K::CloseParen}},
        {"url(  x )", {K::Url}},
        {"url(a b)", {K::BadUrl}},
        {"url(a b) c", {K::BadUrl, K::Whitespace, K::Ident}},
        {"url(a\"b) c", {K::BadUrl, K::Whitespace, K::Ident}},
        {"url(a(b) c", {K::BadUrl, K::Whitespace, K::Ident}},
        {"url(a\\)b) c", {K::Url, K::Whitespace, K::Ident}},
        {"url(a\\\nb) c", {K::BadUrl, K::Whitespace, K::Ident}},
        {"url(", {K::Url}},
        {"URL(x)", {K::Url}},
        {"u\\rl(x)", {K::Url}},
        {"url (x)", {K::Ident, K::Whitespace, K::OpenParen, K::Ident, K::CloseParen}},
        {"#-x", {K::Hash}},
        {"#1a", {K::Hash}},
        {"# ", {K::Delimiter, K::Whitespace}},
        {"1e3", {K::Number}},
        {"12px", {K::Dimension}},
        {"5%", {K::Percentage}},
        {"--x", {K::Ident}},
        {"-->", {K::Cdc}},
        {"<!--", {K::Cdo}},
        {"<!-", {K::Delimiter, K::Delimiter, K::Delimiter}},
        {"@-x", {K::AtKeyword}},
        {"@1", {K::Delimiter, K::Number}},
        {"@--", {K::AtKeyword}},
        {"+.5", {K::Number}},
        {"+a", {K::Delimiter, K::Ident}},
        {".a", {K::Delimiter, K::Ident}},
        {"-.5e-3", {K::Number}},
        {"1e", {K::Dimension}},
        {"1e+", {K::Dimension, K::Delimiter}},
        {"1.", {K::Number, K::Delimiter}},
        {"\\\n", {K::Delimiter, K::Whitespace}},
        {"\\", {K::Ident}},
        {"'abc", {K::String}},
        {"'ab\nc'", {K::BadString, K::Whitespace, K::Ident, K::String}},
        {"f(a,b;c:d)", {K::Function, K::Ident, K::Comma, K::Ident, K::Semicolon, K::Ident, K::Colon, K::Ident, K::CloseParen}},
        {"{}[]()", {K::OpenCurly, K::CloseCurly, K::OpenSquare, K::CloseSquare, K::OpenParen, K::CloseParen}},
        {"\xC3\xA9t\xC3\xA9", {K::Ident}},
        {"~=|=", {K::Delimiter, K::Delimiter, K::Delimiter, K::Delimiter}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TokenizerFixture f;
        ASSERT_TRUE(f.Run(c.text)) << c.text;
        auto want = c.kinds;
        want.push_back(K::EndOfInput);
        EXPECT_EQ(f.Kinds(), want) << "input: " << c.text;
        // The end-of-input token is empty: both of its offsets equal the text length.
        const CssToken& end = f.T(f.ctx._tokens.count - 1);
        EXPECT_EQ(end.start, std::strlen(c.text));
        EXPECT_EQ(end.end, std::strlen(c.text));
    }
}

TEST(CssTokenizer, TextsFlagsAndOffsets) {
    TokenizerFixture f;
    ASSERT_TRUE(f.Run("url(  x )"));
    EXPECT_EQ(f.Text(0), "x");
    ASSERT_TRUE(f.Run("url(a b)"));
    // Each run here adds one token plus an end-of-input token, so the results sit at indexes 0, 2,
    // 4 and 6.
    EXPECT_EQ(f.T(2).kind, K::BadUrl);
    EXPECT_EQ(f.T(2).textLength, 0u);
    const uint32_t before = f.ctx._text.count;
    ASSERT_TRUE(f.Run("\\66 oo"));
    EXPECT_EQ(f.Text(4), "foo");
    EXPECT_EQ(f.T(4).start, 0u);
    // Offsets count source bytes of the current input: the escape, the space that ends it and oo
    // make 3 + 1 + 2 = 6, though the decoded text has three. textOffset counts in the shared table
    // instead.
    EXPECT_EQ(f.T(4).end, 6u);
    EXPECT_GE(f.T(4).textOffset, before);
    ASSERT_TRUE(f.Run("\\0"));
    EXPECT_EQ(f.Text(6), "\xEF\xBF\xBD");

    TokenizerFixture g;
    ASSERT_TRUE(g.Run("#-x #1a #\\31 a"));
    EXPECT_EQ(g.T(0).hashIsId, 1);
    EXPECT_EQ(g.Text(0), "-x");
    EXPECT_EQ(g.T(2).hashIsId, 0);
    EXPECT_EQ(g.Text(2), "1a");
    EXPECT_EQ(g.T(4).hashIsId, 1);  // an escape starts an identifier
    // The escape with its space decodes to the digit 1, so the text equals that of token 2 and
    // only hashIsId tells the two apart.
    EXPECT_EQ(g.Text(4), "1a");

    TokenizerFixture h;
    ASSERT_TRUE(h.Run("12px 1e3 5% @media 'q\\\nr' \"s\\\r\nt\" fn("));
    EXPECT_EQ(h.T(0).integer, 1);
    EXPECT_EQ(h.T(0).Number(), 12);
    EXPECT_EQ(h.Text(0), "px");
    // An exponent clears the integer flag, even though 1e3 is a whole number.
    EXPECT_EQ(h.T(2).integer, 0);
    EXPECT_EQ(h.T(2).Number(), 1000);
    EXPECT_EQ(h.T(4).kind, K::Percentage);
    EXPECT_EQ(h.T(4).Number(), 5);
    EXPECT_EQ(h.T(4).textLength, 0u);
    EXPECT_EQ(h.Text(6), "media");
    // A backslash followed by a newline vanishes inside a string, and \r\n counts as one newline.
    EXPECT_EQ(h.Text(8), "qr");
    EXPECT_EQ(h.Text(10), "st");
    EXPECT_EQ(h.T(12).kind, K::Function);
    EXPECT_EQ(h.Text(12), "fn");

    TokenizerFixture d;
    ASSERT_TRUE(d.Run("a>b"));
    EXPECT_EQ(d.T(1).kind, K::Delimiter);
    EXPECT_EQ(d.T(1).delimiter, '>');
}

TEST(CssTokenizer, Escapes) {
    struct Case { const char* in; std::string text; };
    // At most six hex digits belong to an escape, so \0000411 is A followed by a plain 1. One
    // whitespace after the digits is consumed, with \r\n counting as one. Surrogates and values
    // over 10FFFF become U+FFFD, which is EF BF BD in UTF-8.
    const std::vector<Case> cases = {
        {"\\66 oo", "foo"},
        {"\\66\r\noo", "foo"},
        {"\\000041", "A"},
        {"\\0000411", "A1"},
        {"\\D800", "\xEF\xBF\xBD"},
        {"\\DFFF x", "\xEF\xBF\xBDx"},
        {"\\110000", "\xEF\xBF\xBD"},
        {"\\10FFFF", "\xF4\x8F\xBF\xBF"},
        {"\\FFFD", "\xEF\xBF\xBD"},
        {"\\e9", "\xC3\xA9"},
        {"\\\xC3\xA9x", "\xC3\xA9x"},
        {"\\", "\xEF\xBF\xBD"},
        {"a\\", "a\xEF\xBF\xBD"},
        {"\\;x", ";x"},
    };
    for (const auto& c : cases) {
        TokenizerFixture f;
        ASSERT_TRUE(f.Run(c.in));
        ASSERT_EQ(f.T(0).kind, K::Ident) << c.in;
        EXPECT_EQ(f.Text(0), c.text) << c.in;
    }
    TokenizerFixture n;
    // The length is given explicitly because a plain C string would end at the NUL. The tokenizer
    // turns that NUL into U+FFFD.
    ASSERT_TRUE(n.Run(std::string_view("a\0b", 3)));
    EXPECT_EQ(n.Text(0), "a\xEF\xBF\xBD" "b");
    TokenizerFixture s;
    // A backslash at the end of an open string adds nothing, whereas at the end of an identifier
    // it adds U+FFFD, as in the table above.
    ASSERT_TRUE(s.Run(std::string_view("'a\0b\\", 5)));
    EXPECT_EQ(s.Text(0), "a\xEF\xBF\xBD" "b");
}

TEST(CssTokenizer, Numbers) {
    struct Case { const char* in; double value; bool integer; };
    const double max = std::numeric_limits<double>::max();
    // Values beyond the range of double are clamped: 1e999 gives the largest finite double, not
    // infinity, and -1e-999 gives -0.0. The integer flag follows the spelling, so +0.0 lacks it.
    // Exponents too long for an integer type must still land on the correct side.
    const std::vector<Case> cases = {
        {"0", 0, true}, {"-0", -0.0, true}, {"+0.0", 0, false}, {"-0.0", -0.0, false}, {"1e3", 1000, false},
        {"1E3", 1000, false}, {"1e+3", 1000, false}, {"1e-3", 0.001, false}, {"0.1", 0.1, false},
        {"123456789012345", 123456789012345.0, true}, {"1234567890123456789", 1234567890123456789.0, true},
        {"0.30000000000000004", 0.30000000000000004, false}, {"1e999", max, false}, {"-1e999", -max, false},
        {"1e-999", 0, false}, {"-1e-999", -0.0, false}, {"1e99999999999999999999", max, false},
        {"0.0000001e-99999999999", 0, false}, {"1e308", 1e308, false}, {"2e308", max, false}, {"4.9e-324", 4.9e-324, false},
        {"12.5", 12.5, false}, {".5", 0.5, false}, {"+.5", 0.5, false}, {"000000000000000000001", 1, true},
    };
    for (const auto& c : cases) {
        TokenizerFixture f;
        ASSERT_TRUE(f.Run(c.in)) << c.in;
        ASSERT_EQ(f.T(0).kind, K::Number) << c.in;
        const double got = f.T(0).Number();
        // Bytes are compared because == treats 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0) << c.in << " gave " << got;
        EXPECT_EQ(f.T(0).integer, c.integer) << c.in;
    }
}

TEST(CssTokenizer, NumbersAreCorrectlyRounded) {
    // Random decimal texts against the correctly rounded conversion.
    std::mt19937_64 rng(3);
    TokenizerFixture f;
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        if (rng() % 4 == 0) s += '-';
        const int intDigits = int(rng() % 20), fracDigits = int(rng() % 20);
        for (int k = 0; k < intDigits; ++k) s += char('0' + rng() % 10);
        if (intDigits == 0 || rng() % 2) {
            if (intDigits == 0) s += '0';
            if (fracDigits) {
                s += '.';
                for (int k = 0; k < fracDigits; ++k) s += char('0' + rng() % 10);
            }
        }
        if (rng() % 3 == 0) s += "e" + std::to_string(int(rng() % 80) - 40);
        double want = 0;
        // from_chars accepts a leading minus but no plus, and the generator writes only a minus.
        // With at most 19 digits on either side and exponents from -40 to 39, no value leaves the
        // range of double, so want is set in each round.
        std::from_chars(s.data(), s.data() + s.size(), want);
        f.ctx.Reset();
        ASSERT_TRUE(f.Run(s));
        ASSERT_EQ(f.T(0).kind, K::Number) << s;
        const double got = f.T(0).Number();
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << s << ": " << got << " vs " << want;
    }
}

TEST(CssTokenizer, BracketMatching) {
    TokenizerFixture f;
    // A closer counts only if it fits the innermost open block. Here ) meets an open [, so it
    // stays an ordinary token; ] then closes the [ at index 6, and the ( left open takes the
    // end-of-input token at 7.
    ASSERT_TRUE(f.Run("(a[b)c]"));
    // ( a [ b ) c ] end
    EXPECT_EQ(f.T(2).Match(), 6u);
    EXPECT_EQ(f.T(0).Match(), 7u);
    EXPECT_EQ(f.T(4).kind, K::CloseParen);

    TokenizerFixture g;
    ASSERT_TRUE(g.Run("f({x}) [ ]"));
    // f( { x } ) ws [ ws ] end
    EXPECT_EQ(g.T(0).Match(), 4u);
    EXPECT_EQ(g.T(1).Match(), 3u);
    EXPECT_EQ(g.T(6).Match(), 8u);
    EXPECT_EQ(BlockEnd(g.ctx._tokens, 0, g.ctx._tokens.count - 1), 4u);

    for (int depth : {256, 257, 600}) {
        TokenizerFixture h;
        const std::string text = std::string(size_t(depth), '(') + "x" + std::string(size_t(depth), ')');
        ASSERT_TRUE(h.Run(text));
        const uint32_t end = h.ctx._tokens.count - 1;
        if (depth == 256) {
            EXPECT_EQ(h.T(0).Match(), end - 1);
            EXPECT_EQ(h.T(255).Match(), 257u);
        } else {
            // The blocks past the stack stay unmatched; the ones around them still match.
            const uint32_t d = uint32_t(depth);
            // Closers of untracked blocks must be passed over, or they would close the wrong
            // opener. At depth 257 the innermost pair is 256 and 258, so opener 255 belongs to 2 *
            // 257 - 255 = 259.
            for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(h.T(i).Match(), 2 * d - i) << depth << " " << i;
            // 0 can stand for no match, because a match lies after its opener and so cannot be
            // index 0.
            for (uint32_t i = 256; i < d; ++i) ASSERT_EQ(h.T(i).Match(), 0u) << depth << " " << i;
            EXPECT_EQ(BlockEnd(h.ctx._tokens, 100, end), 2 * d - 100);
            // Skipping an unmatched block goes forward to the end, never back.
            EXPECT_EQ(BlockEnd(h.ctx._tokens, 300 < d ? 300 : 256, end), end);
        }
    }
    // Unclosed blocks match the end-of-input token.
    TokenizerFixture u;
    ASSERT_TRUE(u.Run("a{b(c"));
    // a { b( c end
    EXPECT_EQ(u.T(1).Match(), 4u);
    EXPECT_EQ(u.T(2).Match(), 4u);
}

TEST(CssTokenizer, AppendsAfterExistingTokens) {
    TokenizerFixture f;
    ASSERT_TRUE(f.Run("a{"));
    const uint32_t first = f.ctx._tokens.count;
    ASSERT_TRUE(f.Run("(b)"));
    EXPECT_EQ(f.T(first).kind, K::OpenParen);
    // Matches are absolute indexes in the token table, while start counts from the beginning of
    // this call's own text.
    EXPECT_EQ(f.T(first).Match(), first + 2);
    EXPECT_EQ(f.T(1).Match(), 2u);  // the first call's block closed at its own end
    EXPECT_EQ(f.T(first + 1).start, 1u);
}

TEST(CssTokenizer, Limits) {
    // Over 16 MiB: nothing appended.
    {
        TokenizerFixture f;
        // One byte over the maximum is refused before any room is requested, which is why the
        // token demand stays 0 too.
        std::string big(kMaxCssTextBytes + 1, ' ');
        EXPECT_EQ(f.Run(big), Core::Status::Fail(Core::Error::LengthOverBudget));
        EXPECT_EQ(f.ctx._tokens.count, 0u);
        EXPECT_EQ(f.ctx._tokens.demand, 0u);
        // Exactly 16 MiB passes the length check but needs a token limit of 16 MiB + 1.
        big.pop_back();
        // The room check assumes the worst case of one token per byte plus the end of input. This
        // text of spaces ends up as two tokens, as the run with the raised limit shows, but the
        // limit must still allow n + 1.
        EXPECT_EQ(f.Run(big), Core::Status::Fail(Core::Error::ArenaFull));
        EXPECT_EQ(f.ctx._tokens.demand, kMaxCssTextBytes + 1);
        EXPECT_EQ(f.ctx._tokens.count, 0u);
        StyleLimits l = StyleLimits::Defaults();
        l.limit[kTokens] = uint32_t(kMaxCssTextBytes + 1);
        StyleContext c = StyleContext::Create(l, Oskeldar::Quorvane::VirtualMemoryBackend());
        ASSERT_TRUE(Tokenize(big, c._tokens, c._text));
        EXPECT_EQ(c._tokens.count, 2u);
        EXPECT_EQ(c._tokens[1].start, kMaxCssTextBytes);
    }
    // All limits 0: the token demand is n + 1.
    {
        StyleContext c = StyleContext::Create(StyleLimits::Zero(), Oskeldar::Quorvane::VirtualMemoryBackend());
        EXPECT_EQ(Tokenize("a b c", c._tokens, c._text), Core::Status::Fail(Core::Error::ArenaFull));
        EXPECT_EQ(c._tokens.demand, 6u);
        EXPECT_EQ(c.FirstFullTable(), "StyleContext::_tokens");
    }
    // A full text table mid-run: everything is cut back to the counts before the call.
    {
        StyleLimits l = StyleLimits::Defaults();
        // abc uses 3 of the 8 bytes, x and y bring it to 5, and the ten z would need 15. Tokens
        // written before that point are removed again, yet peak still shows them.
        l.limit[kText] = 8;
        StyleContext c = StyleContext::Create(l, Oskeldar::Quorvane::VirtualMemoryBackend());
        ASSERT_TRUE(Tokenize("abc", c._tokens, c._text));
        const uint32_t tokens = c._tokens.count, text = c._text.count;
        EXPECT_EQ(Tokenize("x y zzzzzzzzzz w", c._tokens, c._text), Core::Status::Fail(Core::Error::ArenaFull));
        EXPECT_EQ(c._tokens.count, tokens);
        EXPECT_EQ(c._text.count, text);
        EXPECT_GT(c._tokens.peak, tokens);
        EXPECT_GE(c._text.demand, 15u);
        EXPECT_EQ(c.FirstFullTable(), "StyleContext::_text");
    }
}

TEST(CssTokenizer, InvalidUtf8) {
    // These are stray continuation bytes, overlong forms, surrogates, values above U+10FFFF and
    // sequences cut short. The two long entries put the bad byte at offsets 16 and 31, behind a
    // run of plain ASCII.
    const std::vector<std::string> bad = {
        "\x80", "a\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
        "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xC3", "\xE2\x82",
        "0123456789abcdef\xC3", "0123456789abcdefghijklmnopqrstu\x80v",
    };
    for (const auto& s : bad) {
        TokenizerFixture f;
        EXPECT_EQ(f.Run(s), Core::Status::Fail(Core::Error::InvalidUtf8)) << s.size();
        EXPECT_EQ(f.ctx._tokens.count, 0u);
        EXPECT_EQ(f.ctx._text.count, 0u);
    }
    // Mostly the edges of the valid ranges, such as U+0080, U+D7FF, U+E000 and U+10FFFF, right
    // beside the forms rejected above.
    const std::vector<std::string> good = {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                           "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD"};
    for (const auto& s : good) EXPECT_TRUE(IsValidUtf8(s));
}

TEST(CssTokenizer, VectorScannersMatchScalar) {
    std::mt19937_64 rng(5);
    // Each piece is valid UTF-8 on its own, so any joined text is too and neither tokenizer may
    // reject it. The NUL is built with std::string(1, '\0') because conversion from a literal
    // would stop before it.
    const std::vector<std::string> pieces = {
        " ", "\t\n", "   \r\n  ", "a", "Zq-_9", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\", "\\41 ", "(", ")", "[",
        "]", "{", "}", "'", "\"", "url(", "/*", "*/", "*", "#", "@", "-", "--", "+", ".", "1", "2.5e3", "%", ";", ":",
        ",", "<!--", "-->", std::string(1, '\0'), "\x7F", "\x01", "!", "=", "long-identifier-name-over-16-bytes",
        "                     ", "'a long string with no end in sight, more than sixteen bytes",
    };
    TokenizerFixture a, b;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int n = int(rng() % 60);
        for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
        // Both contexts start empty, so offsets and match indexes agree and the tables can be
        // compared byte for byte.
        a.ctx.Reset();
        b.ctx.Reset();
        const Core::Status sa = Tokenize(s, a.ctx._tokens, a.ctx._text);
        const Core::Status sb = TokenizeScalar(s, b.ctx._tokens, b.ctx._text);
        ASSERT_EQ(sa, sb);
        ASSERT_EQ(a.ctx._tokens.count, b.ctx._tokens.count) << s;
        ASSERT_EQ(a.ctx._text.count, b.ctx._text.count) << s;
        ASSERT_EQ(std::memcmp(a.ctx._tokens.items, b.ctx._tokens.items, a.ctx._tokens.count * sizeof(CssToken)), 0) << s;
        ASSERT_EQ(std::memcmp(a.ctx._text.items, b.ctx._text.items, a.ctx._text.count), 0) << s;
        // Invariants: tokens tile the text, matches point forward at closers of the right kind.
        uint32_t pos = 0;
        for (uint32_t t = 0; t < a.ctx._tokens.count; ++t) {
            const CssToken& tok = a.T(t);
            // The test is for at least, not equal, because comments give no token and leave gaps.
            ASSERT_GE(tok.start, pos);
            ASSERT_GE(tok.end, tok.start);
            pos = tok.end;
            const bool opener = tok.kind == K::Function || tok.kind == K::OpenParen || tok.kind == K::OpenSquare ||
                                tok.kind == K::OpenCurly;
            // Blocks nested past the tracked depth have a match of 0 and are passed over here.
            if (opener && tok.Match()) {
                ASSERT_GT(tok.Match(), t);
                ASSERT_LT(tok.Match(), a.ctx._tokens.count);
                const K closer = a.T(tok.Match()).kind;
                const K want = tok.kind == K::OpenSquare ? K::CloseSquare : tok.kind == K::OpenCurly ? K::CloseCurly : K::CloseParen;
                ASSERT_TRUE(closer == want || closer == K::EndOfInput);
            }
            if (tok.textLength) {
                ASSERT_TRUE(IsValidUtf8(a.Text(t)));
            }
        }
        // The last token must reach the end of the text. A failed run that left no tokens would
        // stop here for any text that is not empty.
        ASSERT_EQ(pos, s.size());
    }
}
