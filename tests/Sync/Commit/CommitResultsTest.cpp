// Commit result names and the redaction of transport texts (query values of sensitive
// keys, and three-part token runs).
#include <gtest/gtest.h>

#include <string>

#include "Sync/CommitResults.h"

using namespace Oskeldar::Quorvane::Net;

// Checks the text that commit failures and transport messages turn into: a fixed name for a result
// code, and strings with their secrets cut out. Most cases are tables of input and expected
// output, so a new rule is a new row. Redaction has two passes, one for query values by key and
// one for dotted token runs by shape. They are tested apart first, and the last test pins the
// order in which RedactForLog applies them.
TEST(CommitResultName, NamesTheTenCodesAndFoldsTheRest) {
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "Committed"},      {1, "UnknownTable"},  {2, "UnknownEntity"},       {3, "UnknownColumn"},
                 {4, "BadCellSize"},    {5, "Unauthorized"},  {6, "RateLimited"},         {7, "InternalError"},
                 {8, "EntityExists"},   {9, "EidNotGranted"}, {10, "RejectedUnknownCode"}, {255, "RejectedUnknownCode"}};
    // The code is held as an int because a uint8_t would stream into the failure message as a
    // character.
    for (const auto& c : cases) EXPECT_STREQ(CommitResultName(uint8_t(c.code)), c.name) << c.code;
}

// A key must match whole, in upper or lower case: "Access_Token" is redacted, "tokens" and
// "mytoken" are not. A '=' inside a value belongs to it, so "token=a=b" loses "a=b", and an empty
// value still gets the mark.
TEST(RedactTokens, SensitiveValuesAfterTheFirstQuestionMark) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"wss://h/s?Access_Token=abc&room=7#token=x.y", "wss://h/s?Access_Token=<redacted>&room=7#token=<redacted>"},
        {"?PASSWORD=hunter2", "?PASSWORD=<redacted>"},
        {"?token=a=b&x=1", "?token=<redacted>&x=1"},
        {"?tokens=1", "?tokens=1"},
        {"?mytoken=1", "?mytoken=1"},
        {"?a=1", "?a=1"},
        {"no question mark token=abc", "no question mark token=abc"},
        {"", ""},
        {"?", "?"},
        {"a?b?token=1", "a?b?token=1"},  // a later '?' ends no field: the key is "b?token"
        {"?x&&secret=s&", "?x&&secret=<redacted>&"},
        {"?=v&AUTHORIZATION=Bearer", "?=v&AUTHORIZATION=<redacted>"},
        {"?pass=&refresh_token=r&RefreshToken=q&accesstoken=z", "?pass=<redacted>&refresh_token=<redacted>&RefreshToken=<redacted>&accesstoken=<redacted>"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactTokens(c.in), c.out) << c.in;
}

TEST(RedactTokens, EachOfTheTenDelimitersEndsAValue) {
    for (const char d : {' ', '\t', '\r', '\n', '"', '\'', '<', '>', '&', '#'}) {
        const std::string in = std::string("?auth=abc") + d + "def";
        // The delimiter and the text after it must survive. The character prints as a number since
        // a tab or line break would be unreadable.
        EXPECT_EQ(RedactTokens(in), std::string("?auth=<redacted>") + d + "def") << int(d);
    }
    // Not a delimiter: the value runs on.
    EXPECT_EQ(RedactTokens("?auth=abc;def&x"), "?auth=<redacted>&x");
}

// The first run may be a single character; the second and third need at least 8 each. A fourth run
// is not consumed, so ".x" stays.
TEST(RedactJwtShapedTokens, ThreeRunsWithLongSecondAndThird) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"reason abc.defghijk.lmnopqrs", "reason <redacted>"},
        {"reason abc.defghij.lmnopqrs", "reason abc.defghij.lmnopqrs"},    // second run of 7
        {"reason abc.defghijk.lmnopqr", "reason abc.defghijk.lmnopqr"},    // third run of 7
        {"a.bc.defghijk.lmnopqrs", "a.bc.defghijk.lmnopqrs"},              // a run after '.' never starts
        {"abc.defghijk.lmnopqrs.x", "<redacted>.x"},
        {"x=abc.defghijk.lmnopqrs", "<redacted>"},                         // '=' is a token character
        {"(a.defghijk.lmnopqrs) (b.12345678.-_-_-_-_)", "(<redacted>) (<redacted>)"},
        {"abc..defghijk.lmnopqrs", "abc..defghijk.lmnopqrs"},
        {"no tokens here.", "no tokens here."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactJwtShapedTokens(c.in), c.out) << c.in;
}

TEST(IsTokenStart, TokenCharacterNotAfterTokenOrDot) {
    // Seven characters, so index 7 equals the size and must be answered without reading a
    // character there.
    const std::string text = "ab .c d";
    EXPECT_TRUE(IsTokenStart(text, 0));
    EXPECT_FALSE(IsTokenStart(text, 1));  // after 'a'
    EXPECT_FALSE(IsTokenStart(text, 2));  // a space
    EXPECT_FALSE(IsTokenStart(text, 4));  // after '.'
    EXPECT_TRUE(IsTokenStart(text, 6));
    EXPECT_FALSE(IsTokenStart(text, 7));  // past the end
}

// The value "t" is too short for the run pass, so only the query pass can remove it; the dotted
// run after the space is left to the second pass.
TEST(RedactForLog, QueryValuesFirstThenTokenRuns) {
    EXPECT_EQ(RedactForLog("closed: wss://h/s?room=7&token=t reason eyJ.eyJhbGciOi.c2lnbmF0dXJl"),
              "closed: wss://h/s?room=7&token=<redacted> reason <redacted>");
    // The other order would take the key into the token run.
    EXPECT_EQ(RedactForLog("?token=a.bcdefghi.jklmnopq"), "?token=<redacted>");
    // The key "a" is not sensitive, so here the run pass does the work alone.
    EXPECT_EQ(RedactForLog("see https://h/?a=1 and a.bcdefghi.jklmnopq"), "see https://h/?a=1 and <redacted>");
}
