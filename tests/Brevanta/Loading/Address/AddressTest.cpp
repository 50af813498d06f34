#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Loading/Address/Address.h"

namespace {
using namespace Oskeldar::Brevanta::Browser;

const char* KindName(AddressKind k) {
    switch (k) {
        case AddressKind::Empty: return "Empty";
        case AddressKind::Web: return "Web";
        case AddressKind::Internal: return "Internal";
        case AddressKind::Search: return "Search";
        case AddressKind::OtherScheme: return "OtherScheme";
    }
    return "?";
}

struct Row {
    std::string typed;
    AddressKind kind;
    std::string text;
};

TEST(NormalizeAddress, Table) {
    const Row rows[] = {
        {"", AddressKind::Empty, ""},
        {" \t  \t", AddressKind::Empty, ""},
        {"\r\n\f\v ", AddressKind::Empty, ""},
        {"  BREVANTA:About  ", AddressKind::Internal, "brevanta:About"},
        {"brevanta:newtab", AddressKind::Internal, "brevanta:newtab"},
        {"Brevanta:search?q=a b", AddressKind::Internal, "brevanta:search?q=a b"},
        {"About:Blank", AddressKind::Internal, "about:blank"},
        {"about:blankx", AddressKind::OtherScheme, "about:blankx"},
        {"hello world", AddressKind::Search, "hello world"},
        {"a+b & c#1", AddressKind::Search, "a+b & c#1"},
        {"http://a b", AddressKind::Search, "http://a b"},
        {"shop.example/path?x=1", AddressKind::Web, "https://shop.example/path?x=1"},
        {"//shop.example/a", AddressKind::Web, "https://shop.example/a"},
        {"localhost", AddressKind::Web, "http://localhost/"},
        {"LocalHost", AddressKind::Web, "http://localhost/"},
        {"localhost:3000/app", AddressKind::Web, "http://localhost:3000/app"},
        {"dev.localhost", AddressKind::Web, "http://dev.localhost/"},
        {"127.0.0.1:8080", AddressKind::Web, "http://127.0.0.1:8080/"},
        {"[::1]:8080", AddressKind::Web, "http://[::1]:8080/"},
        {"[::1]", AddressKind::Web, "http://[::1]/"},
        {"[zz]", AddressKind::Search, "[zz]"},
        {".localhost", AddressKind::Search, ".localhost"},
        {"shop.example:8080", AddressKind::Web, "https://shop.example:8080/"},
        {"shop.example:123456", AddressKind::OtherScheme, "shop.example:123456"},
        {"foo", AddressKind::Search, "foo"},
        {"256.1.1.1", AddressKind::Search, "256.1.1.1"},
        {"1.2.3.4.5", AddressKind::Search, "1.2.3.4.5"},
        {"1.2.3", AddressKind::Search, "1.2.3"},
        {"1..3.4", AddressKind::Search, "1..3.4"},
        {"under_score.example", AddressKind::Search, "under_score.example"},
        {"1.2.3.4.", AddressKind::Web, "http://1.2.3.4/"},  // an address: the trailing dot goes
        {"1.2.3.4", AddressKind::Web, "http://1.2.3.4/"},
        {"data:text/plain,hi", AddressKind::OtherScheme, "data:text/plain,hi"},
        {"ftp://host/file", AddressKind::OtherScheme, "ftp://host/file"},
        {"C:\\temp", AddressKind::OtherScheme, "C:\\temp"},
        {"mailto:a@b.example", AddressKind::OtherScheme, "mailto:a@b.example"},
        {"HTTP://Shop.example/#top", AddressKind::Web, "http://shop.example/#top"},
        {"shop.example/#", AddressKind::Web, "https://shop.example/"},
        {"shop.example/a#b#c", AddressKind::Web, "https://shop.example/a#b#c"},
        {"https://[::1%eth0]/", AddressKind::Search, "https://[::1%eth0]/"},
        {"http://", AddressKind::Search, "http://"},
        {"example.123", AddressKind::Search, "example.123"},
        {"-a.example", AddressKind::Web, "https://-a.example/"},
        {"a.example.", AddressKind::Search, "a.example."},
        {"  shop.example  ", AddressKind::Web, "https://shop.example/"},
        {"shop.example?q=\xC3\xA9", AddressKind::Web, "https://shop.example/?q=%C3%A9"},
        {"//", AddressKind::Search, "//"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        NormalizedAddress n = NormalizeAddress(r.typed);
        EXPECT_STREQ(KindName(n.kind), KindName(r.kind));
        EXPECT_EQ(n.text, r.text);
    }
}

TEST(SearchPageUrl, EncodesLikeAForm) {
    EXPECT_EQ(SearchPageUrl("hello world"), "brevanta:search?q=hello+world");
    EXPECT_EQ(SearchPageUrl("a+b & c#1"), "brevanta:search?q=a%2Bb+%26+c%231");
    EXPECT_EQ(SearchPageUrl("AZaz09-._~%/\xC3\xA9"), "brevanta:search?q=AZaz09-._~%25%2F%C3%A9");
    EXPECT_EQ(SearchPageUrl(""), "brevanta:search?q=");
}

TEST(DecodeSearchQuery, Rows) {
    EXPECT_EQ(DecodeSearchQuery("brevanta:search?q=a%2Bb+c%zz%4"), "a+b c%zz%4");
    EXPECT_EQ(DecodeSearchQuery("BREVANTA:SEARCH?Q=x%41"), "xA");
    EXPECT_EQ(DecodeSearchQuery("plain+text%2f"), "plain text/");
    EXPECT_EQ(DecodeSearchQuery("%"), "%");
    EXPECT_EQ(DecodeSearchQuery("%4"), "%4");
    EXPECT_EQ(DecodeSearchQuery("%41"), "A");
    EXPECT_EQ(DecodeSearchQuery("%%41"), "%A");
    EXPECT_EQ(DecodeSearchQuery("brevanta:search?q="), "");
    EXPECT_EQ(DecodeSearchQuery("brevanta:search?q"), "brevanta:search?q");
    EXPECT_EQ(DecodeSearchQuery("%FF%00"), std::string("\xFF\0", 2));
}

// Encoding then decoding gives back any byte string.
TEST(DecodeSearchQuery, InvertsSearchPageUrl) {
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string q;
        int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) q += static_cast<char>(rng() % 256);
        EXPECT_EQ(DecodeSearchQuery(SearchPageUrl(q)), q);
    }
}

TEST(UrlHelpers, FragmentsAndInternalPages) {
    EXPECT_EQ(UrlFragment("a#b#c"), "b#c");
    EXPECT_EQ(UrlFragment("a#"), "");
    EXPECT_EQ(UrlFragment("a"), "");
    EXPECT_EQ(StripUrlFragment("a#b#c"), "a");
    EXPECT_EQ(StripUrlFragment("abc"), "abc");
    EXPECT_EQ(JoinUrlFragment("a", "x"), "a#x");
    EXPECT_EQ(JoinUrlFragment("a", ""), "a");
    EXPECT_TRUE(IsInternalPageUrl("brevanta:"));
    EXPECT_TRUE(IsInternalPageUrl("BREVANTA:newtab"));
    EXPECT_TRUE(IsInternalPageUrl("ABOUT:BLANK"));
    EXPECT_FALSE(IsInternalPageUrl("about:blank#x"));
    EXPECT_FALSE(IsInternalPageUrl("brevanta"));
    EXPECT_FALSE(IsInternalPageUrl(" brevanta:newtab"));
    EXPECT_EQ(AddressForDisplay("brevanta:newtab"), "");
    EXPECT_EQ(AddressForDisplay("BREVANTA:newtab"), "BREVANTA:newtab");
    EXPECT_EQ(AddressForDisplay("https://h/"), "https://h/");
}

TEST(UrlHelpers, SmallTests) {
    EXPECT_TRUE(EqualsIgnoreAsciiCase("AbC", "aBc"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abcd"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase("\xC3\x89", "\xC3\xA9"));  // no folding above ASCII
    EXPECT_TRUE(StartsWithIgnoreAsciiCase("HTTPS://x", "https"));
    EXPECT_FALSE(StartsWithIgnoreAsciiCase("htt", "http"));
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        int want = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        EXPECT_EQ(HexDigitValue(ch), want) << c;
    }
    EXPECT_TRUE(LooksLikeHostName("a.b"));
    EXPECT_TRUE(LooksLikeHostName("a-1.b2"));
    EXPECT_FALSE(LooksLikeHostName("ab"));
    EXPECT_FALSE(LooksLikeHostName(".a.b"));
    EXPECT_FALSE(LooksLikeHostName("a..b"));
    EXPECT_FALSE(LooksLikeHostName("a.b."));
    EXPECT_FALSE(LooksLikeHostName("a.12"));
    EXPECT_TRUE(LooksLikeHostName("1.2a"));
    EXPECT_FALSE(LooksLikeHostName("a_b.c"));
    EXPECT_TRUE(StartsWithPort("8080/x"));
    EXPECT_TRUE(StartsWithPort("12345"));
    EXPECT_FALSE(StartsWithPort("123456"));
    EXPECT_FALSE(StartsWithPort(""));
    EXPECT_FALSE(StartsWithPort("/x"));
    EXPECT_FALSE(StartsWithPort("80a"));
    EXPECT_TRUE(StartsWithPort("1#x"));
}

// Whatever is typed, a Web result is itself an address that normalises to itself, and
// the helpers never throw or read out of bounds.
TEST(NormalizeAddress, RandomTextIsStable) {
    const char* pieces[] = {"http://", "https:", "brevanta:", "about:blank", "localhost", ".", "..", ":", "8080",
                            "[", "]", "::1", "/", "//", "?", "#", " ", "\t", "a", "example", "1", "255", "%",
                            "_", "-", "\xC3\xA9", "x", "0"};
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        std::string typed;
        int n = 1 + static_cast<int>(rng() % 7);
        for (int k = 0; k < n; ++k) typed += pieces[rng() % std::size(pieces)];
        NormalizedAddress a = NormalizeAddress(typed);
        if (a.kind == AddressKind::Web) {
            NormalizedAddress b = NormalizeAddress(a.text);
            ASSERT_EQ(b.kind, AddressKind::Web) << typed << " -> " << a.text;
            ASSERT_EQ(b.text, a.text) << typed;
        }
        if (a.kind == AddressKind::Internal) {
            ASSERT_TRUE(IsInternalPageUrl(a.text)) << typed;
        }
    }
}

}  // namespace
