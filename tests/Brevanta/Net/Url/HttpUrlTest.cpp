#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Net/Url/HttpUrl.h"

namespace {
using namespace Oskeldar::Brevanta;
using Core::Error;
using Fetch::HttpUrlParts;
using Fetch::OutBuffer;

struct Parsed {
    bool ok;
    Error error;
    std::string text;
};

Parsed Parse(std::string_view ref, const HttpUrlParts* base = nullptr, size_t capacity = 0) {
    std::string buf(capacity ? capacity : ref.size() * 3 + 16 + 64, '\0');
    OutBuffer out{buf.data(), buf.size(), 0};
    Core::Status s = Fetch::ParseHttpUrl(base, ref, out);
    return {s.IsOk(), s.code, std::string(out.View())};
}

struct Row {
    const char* input;
    const char* expected;  // nullptr: failure with `error`
    Error error;
};

TEST(ParseHttpUrl, WithoutBase) {
    const Row rows[] = {
        {"HTTP://H.Test:80/a/./b/../c?x y#frag", "http://h.test/a/c?x%20y", {}},
        {"https://h:0443/", "https://h/", {}},
        {"https://h:443x/", nullptr, Error::InvalidStructure},
        {"https://h:/", "https://h/", {}},
        {"http://h:0/", "http://h:0/", {}},
        {"http://h:65535/", "http://h:65535/", {}},
        {"http://h:65536/", nullptr, Error::InvalidStructure},
        {"http://h:123456/", nullptr, Error::InvalidStructure},
        {"http://[::1]:8080/", "http://[::1]:8080/", {}},
        {"http://[::1%25eth0]/", nullptr, Error::InvalidStructure},
        {"http://[1.2.3.4]/", "http://[1.2.3.4]/", {}},
        {"http://[::ffff:1.2.3.4]/x", "http://[::ffff:1.2.3.4]/x", {}},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/", {}},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, Error::InvalidStructure},
        {"http://[1::2::3]/", nullptr, Error::InvalidStructure},
        {"http://[zz]/", nullptr, Error::InvalidStructure},
        {"http://[::1/", nullptr, Error::InvalidStructure},
        {"http://user:pw@h/", nullptr, Error::InvalidStructure},
        {"http://h%41/", nullptr, Error::InvalidStructure},
        {"http:///x", nullptr, Error::InvalidStructure},
        {"http://h/%41", "http://h/%41", {}},
        {"http://h/\xC3\xA9", "http://h/%C3%A9", {}},
        {"http://h/a/%2E%2e/b", "http://h/b", {}},
        {"http://h/..", "http://h/", {}},
        {"http://h/a//../b", "http://h/a/b", {}},
        {"http://h/a//b", "http://h/a//b", {}},
        {"http://h/a/b/..", "http://h/a/", {}},
        {"http://h/a/b/.", "http://h/a/b/", {}},
        {"http://h/a/%2e", "http://h/a/", {}},
        {"http://h/../../x", "http://h/x", {}},
        {"http://h/a\tb", nullptr, Error::InvalidStructure},
        {"http://h/a?b\x7f", nullptr, Error::InvalidStructure},
        {"http://h/p?\"'<>` {}", "http://h/p?%22%27%3C%3E`%20{}", {}},
        {"http://h/\"'<>`{}\\", "http://h/%22'%3C%3E%60%7B%7D%5C", {}},
        {"http://h/?", "http://h/?", {}},
        {"http://h", "http://h/", {}},
        {"http://h?q", "http://h/?q", {}},
        {"http://H.EXAMPLE./Path", "http://h.example./Path", {}},
        {"https://g#x", "https://g/", {}},
        {"ftp://h/", nullptr, Error::UnsupportedScheme},
        {"javascript:alert(1)", nullptr, Error::UnsupportedScheme},
        {"a:b", nullptr, Error::UnsupportedScheme},
        {"http:x", nullptr, Error::InvalidStructure},
        {"//h/x", nullptr, Error::InvalidStructure},
        {"/x", nullptr, Error::InvalidStructure},
        {"", nullptr, Error::InvalidStructure},
        // Hosts that end in a number are IPv4 addresses in the URL standard's forms.
        {"http://0x7f.1/", "http://127.0.0.1/", {}},
        {"http://2130706433/", "http://127.0.0.1/", {}},
        {"http://127.1:8080/", "http://127.0.0.1:8080/", {}},
        {"http://0177.0.0.1/", "http://127.0.0.1/", {}},
        {"http://0X7F.0x0.00.01/", "http://127.0.0.1/", {}},
        {"http://192.168.257/", "http://192.168.1.1/", {}},
        {"http://127.0.0.1./", "http://127.0.0.1/", {}},
        {"http://4294967295/", "http://255.255.255.255/", {}},
        {"http://0x/", "http://0.0.0.0/", {}},
        {"http://0.0.0.0/", "http://0.0.0.0/", {}},
        {"https://10.0.0.1:443/a", "https://10.0.0.1/a", {}},
        {"http://4294967296/", nullptr, Error::InvalidStructure},
        {"http://0x100000000/", nullptr, Error::InvalidStructure},
        {"http://256.0.0.1/", nullptr, Error::InvalidStructure},
        {"http://1.2.3.256/", nullptr, Error::InvalidStructure},
        {"http://1.2.65536/", nullptr, Error::InvalidStructure},
        {"http://1.2.3.4.5/", nullptr, Error::InvalidStructure},
        {"http://09.1/", nullptr, Error::InvalidStructure},
        {"http://1.2.3.08/", nullptr, Error::InvalidStructure},
        {"http://foo.0x4/", nullptr, Error::InvalidStructure},
        {"http://foo.09/", nullptr, Error::InvalidStructure},
        {"http://1..2/", nullptr, Error::InvalidStructure},
        {"http://a.b.c.d.e.f/", "http://a.b.c.d.e.f/", {}},
        {"http://a.1b/", "http://a.1b/", {}},
        {"http://1.2.3.4x/", "http://1.2.3.4x/", {}},
        {"http://0xg/", "http://0xg/", {}},
        {"http://example.com./", "http://example.com./", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        Parsed p = Parse(r.input);
        if (r.expected) {
            ASSERT_TRUE(p.ok) << Core::ErrorName(p.error);
            EXPECT_EQ(p.text, r.expected);
        } else {
            ASSERT_FALSE(p.ok) << p.text;
            EXPECT_EQ(p.error, r.error);
            EXPECT_EQ(p.text, "");
        }
    }
}

TEST(ParseHttpUrl, AgainstBase) {
    auto base = Fetch::SplitHttpUrl("http://h/a/b?q");
    ASSERT_TRUE(base);
    const Row rows[] = {
        {"", "http://h/a/b?q", {}},
        {"?z", "http://h/a/b?z", {}},
        {"c", "http://h/a/c", {}},
        {"/c", "http://h/c", {}},
        {"//g/x", "http://g/x", {}},
        {"https://g", "https://g/", {}},
        {"#f", "http://h/a/b?q", {}},
        {"../../../c", "http://h/c", {}},
        {"./c?d e", "http://h/a/c?d%20e", {}},
        {"1a:b", "http://h/a/1a:b", {}},
        {"a:b", nullptr, Error::UnsupportedScheme},
        {"http:x", nullptr, Error::InvalidStructure},
        {"//", nullptr, Error::InvalidStructure},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.input);
        Parsed p = Parse(r.input, &*base);
        if (r.expected) {
            ASSERT_TRUE(p.ok) << Core::ErrorName(p.error);
            EXPECT_EQ(p.text, r.expected);
        } else {
            ASSERT_FALSE(p.ok);
            EXPECT_EQ(p.error, r.error);
        }
    }
}

TEST(ParseHttpUrl, FullBufferFailsAndLeavesItUnchanged) {
    std::string buf(64, '#');
    OutBuffer out{buf.data(), 10, 4};
    Core::Status s = Fetch::ParseHttpUrl(nullptr, "http://example.test/long/path", out);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.code, Error::BufferTooSmall);
    EXPECT_EQ(out.length, 4u);
    // Appends after what the buffer already holds.
    OutBuffer big{buf.data(), buf.size(), 2};
    ASSERT_TRUE(Fetch::ParseHttpUrl(nullptr, "http://h/", big));
    EXPECT_EQ(std::string(big.View()), "##http://h/");
    // Exactly enough room succeeds.
    OutBuffer exact{buf.data(), 9, 0};
    EXPECT_TRUE(Fetch::ParseHttpUrl(nullptr, "http://h/", exact));
    OutBuffer one_short{buf.data(), 8, 0};
    EXPECT_EQ(Fetch::ParseHttpUrl(nullptr, "http://h/", one_short).code, Error::BufferTooSmall);
}

TEST(SplitHttpUrl, Views) {
    auto p = Fetch::SplitHttpUrl("http://h/p?q");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->https, 0);
    EXPECT_EQ(p->host, "h");
    EXPECT_EQ(p->port, 80);
    EXPECT_EQ(p->authority, "h");
    EXPECT_EQ(p->target, "/p?q");
    EXPECT_EQ(p->path, "/p");
    auto s = Fetch::SplitHttpUrl("HTTPS://[::1]:8443/#x");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->https, 1);
    EXPECT_EQ(s->host, "[::1]");
    EXPECT_EQ(s->port, 8443);
    EXPECT_EQ(s->target, "/#x");
    EXPECT_EQ(Fetch::SplitHttpUrl("https://h").error(), Error::InvalidStructure);
    EXPECT_EQ(Fetch::SplitHttpUrl("ws://h/").error(), Error::UnsupportedScheme);
    EXPECT_EQ(Fetch::SplitHttpUrl("h/").error(), Error::InvalidStructure);
}

TEST(IsIpLiteral, Forms) {
    const std::pair<const char*, bool> rows[] = {
        {"1.2.3.4", true}, {"255.255.255.255", true}, {"256.1.1.1", false}, {"01.2.3.4", false},
        {"1.2.3", false}, {"1.2.3.4.5", false}, {"1.2.3.4.", false}, {"::", true}, {"::1", true},
        {"1::", true}, {"1:", false}, {":1", false}, {"fe80::1:2", true}, {"12345::", false},
        {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7", false}, {"1:2:3:4:5:6:1.2.3.4", true},
        {"1:2:3:4:5:6:7:1.2.3.4", false}, {"::1.2.3.4", true}, {"g::", false}, {"", false},
    };
    for (auto [text, want] : rows) EXPECT_EQ(Fetch::IsIpLiteral(text), want) << text;
}

// Random references built from URL-ish pieces: a parsed URL parses to itself again, fits
// in 3n+16 bytes, and a failure leaves the buffer as it was.
TEST(ParseHttpUrl, RandomInputsAreStable) {
    const char* pieces[] = {"http://", "https://", "HTTP://", "h", "H.example", "[::1]", ":80", ":443", ":8080",
                            "/", "//", ".", "..", "%2e", "%2E%2e", "a", "b", "?", "#", "q=1", " ", "\"",
                            "\xC3\xA9", "\t", "%", "{", "'", "@", ":", "~", "_", "-"};
    std::mt19937 rng(7);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string ref;
        int n = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) ref += pieces[rng() % std::size(pieces)];
        std::string buf(ref.size() * 3 + 16, '\0');
        OutBuffer out{buf.data(), buf.size(), 0};
        Core::Status s = Fetch::ParseHttpUrl(nullptr, ref, out);
        if (!s) {
            ASSERT_EQ(out.length, 0u) << ref;
            ASSERT_NE(s.code, Error::BufferTooSmall) << ref;
            continue;
        }
        std::string first(out.View());
        Parsed again = Parse(first);
        ASSERT_TRUE(again.ok) << ref << " -> " << first;
        ASSERT_EQ(again.text, first) << ref;
        ASSERT_EQ(first.find('#'), std::string::npos);
        auto split = Fetch::SplitHttpUrl(first);
        ASSERT_TRUE(split) << first;
    }
}

}  // namespace
