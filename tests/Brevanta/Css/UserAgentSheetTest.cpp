/*
 * Pins the built-in style sheet: its exact size and encoding, and the rules it holds and their
 * order. One test reads the raw bytes; the other runs the text through Tokenize into the token and
 * text tables of a StyleContext, walks the tokens, then searches the source text again. An edit
 * that changes the sheet's length, line count or number of blocks must change the figures here
 * too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Css/UserAgentSheet.h"

using namespace Oskeldar::Brevanta::Css;

TEST(UserAgentSheet, TextShape) {
    const std::string_view s = UserAgentStyleSheet();
    EXPECT_EQ(s.size(), 9191u);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 219);
    EXPECT_TRUE(IsValidUtf8(s));
    // A second call must give the same address, so callers get a view of one stored text, not a
    // fresh copy.
    EXPECT_EQ(UserAgentStyleSheet().data(), s.data());
    // The only non-ASCII characters are section signs (U+00A7) in comments.
    for (size_t i = 0; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) < 0x80) continue;
        ASSERT_EQ(s.substr(i, 2), "\xC2\xA7") << i;
        // The sign takes two bytes, so this skips the second one, which would fail the check if
        // tested alone.
        ++i;
    }
    EXPECT_TRUE(s.starts_with("/*"));
}

TEST(UserAgentSheet, TokenizesCleanlyWithRulesInOrder) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Tokenize(UserAgentStyleSheet(), c._tokens, c._text));
    uint32_t blocks = 0, atRules = 0;
    for (uint32_t i = 0; i < c._tokens.count; ++i) {
        const CssToken& t = c._tokens[i];
        EXPECT_NE(t.kind, CssTokenKind::BadString);
        EXPECT_NE(t.kind, CssTokenKind::BadUrl);
        if (t.kind == CssTokenKind::OpenCurly) {
            ++blocks;
            // An opening brace's Match() is the index of its closing token. Zero can mean
            // unmatched, since a closing token comes after its opener and so cannot sit at index
            // 0.
            EXPECT_NE(t.Match(), 0u);
            EXPECT_EQ(c._tokens[t.Match()].kind, CssTokenKind::CloseCurly);
        }
        if (t.kind == CssTokenKind::AtKeyword) {
            ++atRules;
            EXPECT_EQ(std::string(c._text.items + t.textOffset, t.textLength), "property");
        }
    }
    EXPECT_EQ(blocks, 96u);  // 94 style rules and two registrations
    EXPECT_EQ(atRules, 2u);
    // A few rules, in their order.
    const std::string_view s = UserAgentStyleSheet();
    const char* ordered[] = {
        "input[type=hidden i] { display: none !important; }",
        "body { margin: 8px; }",
        ":link { color: #0000EE; }",
        ":link:active { color: #FF0000; }",
        "h1 { margin-block: 0.67em; font-size: 2.00em; }",
        "li { display: list-item; }",
        "[dir]:dir(rtl), bdi:dir(rtl) { direction: rtl; }",
        "bdo, bdo[dir] { unicode-bidi: isolate-override; }",
        "td, th { display: table-cell; }",
        "iframe { border: 2px inset; }",
        "audio:not([controls]) { display: none !important; }",
        "hr {",
        "fieldset {",
        "legend { padding-inline: 2px; }",
        "details > summary:first-of-type",
        "input[type=range i] { margin: 2px; }",
        "progress { width: 10em; height: 1em; vertical-align: -0.2em; }",
        "@property -webkit-line-clamp",
        "initial-value: inline-axis;",
    };
    size_t at = 0;
    for (const char* rule : ordered) {
        const size_t found = s.find(rule, at);
        ASSERT_NE(found, std::string_view::npos) << rule;
        // The next search starts where this rule was found, so a rule moved ahead of its
        // predecessor is not found.
        at = found;
    }
}
