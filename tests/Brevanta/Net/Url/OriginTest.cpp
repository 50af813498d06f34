#include "Net/Url/Origin.h"

#include <gtest/gtest.h>

#include <string>

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;

namespace {

std::string Upgrade(std::string_view url, size_t capacity = 256) {
    Core::Result<HttpUrlParts> parts = SplitHttpUrl(url);
    EXPECT_TRUE(parts.has_value()) << url;
    std::string buf(capacity, '\0');
    OutBuffer out{buf.data(), capacity, 0};
    Core::Status s = BuildHttpsUpgradeUrl(*parts, out);
    if (!s.IsOk()) return std::string("error ") + Core::ErrorName(static_cast<uint8_t>(s.code)).data();
    return std::string(out.View());
}

std::string Serialized(std::string_view url) {
    Core::Result<Origin> o = ParseOrigin(url);
    if (!o) return std::string("error ") + Core::ErrorName(static_cast<uint8_t>(o.error())).data();
    char buf[300];
    OutBuffer out{buf, sizeof buf, 0};
    Core::Result<std::string_view> v = SerializeOrigin(*o, out);
    EXPECT_TRUE(v.has_value());
    return std::string(*v);
}

}  // namespace

TEST(HttpsUpgrade, DefaultPortsDropAndOthersStay) {
    EXPECT_EQ(Upgrade("http://h:443/x"), "https://h/x");
    EXPECT_EQ(Upgrade("http://h/x?q"), "https://h/x?q");
    EXPECT_EQ(Upgrade("http://h:8080/x"), "https://h:8080/x");
    EXPECT_EQ(Upgrade("http://[::1]:81/"), "https://[::1]:81/");
    // Too small: LengthOverBudget, and the buffer keeps what it had.
    Core::Result<HttpUrlParts> parts = SplitHttpUrl("http://host.example/path");
    char buf[20] = "keep";
    OutBuffer out{buf, sizeof buf, 4};
    EXPECT_EQ(BuildHttpsUpgradeUrl(*parts, out).code, Core::Error::LengthOverBudget);
    EXPECT_EQ(out.length, 4u);
}

TEST(Origins, ParseSerializeAndCompare) {
    struct Case {
        const char* url;
        const char* serialized;
    } cases[] = {
        {"https://H.Example:443/a", "https://h.example"},
        {"https://h.example:8443/", "https://h.example:8443"},
        {"http://h.example:80/x#f", "http://h.example"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        // Port 0 is a port of its own: dropping it would name the origin on port 80.
        {"http://h:0/", "http://h:0"},
        {"http://h:00/", "http://h:0"},
        {"ftp://h/", "error UnsupportedScheme"},
        {"http://user@h/", "error InvalidStructure"},
    };
    for (const Case& c : cases) EXPECT_EQ(Serialized(c.url), c.serialized) << c.url;
    std::string longHost = "http://" + std::string(256, 'a') + "/";
    EXPECT_EQ(Serialized(longHost), "error LengthOverBudget");
    std::string hugePath = "http://h/" + std::string(9000, 'p');
    EXPECT_EQ(Serialized(hugePath), "error BufferTooSmall");

    Origin a = *ParseOrigin("https://A.test/x"), b = *ParseOrigin("https://a.test:443/y?z");
    EXPECT_TRUE(SameOrigin(a, b));
    EXPECT_FALSE(SameOrigin(a, *ParseOrigin("http://a.test/")));
    EXPECT_FALSE(SameOrigin(a, *ParseOrigin("https://a.test:444/")));
    EXPECT_FALSE(SameOrigin(a, *ParseOrigin("https://b.test/")));
    Origin opaque = a;
    opaque.opaque = 1;
    EXPECT_FALSE(SameOrigin(opaque, opaque));
    char buf[8];
    OutBuffer out{buf, sizeof buf, 0};
    EXPECT_EQ(*SerializeOrigin(opaque, out), "null");
    OutBuffer tiny{buf, 5, 0};
    EXPECT_FALSE(SerializeOrigin(a, tiny).has_value());
    EXPECT_EQ(tiny.length, 0u);
}

TEST(HostClasses, IpAddressHostsAndTrustworthiness) {
    struct Case {
        const char* host;
        bool ip;
    } ips[] = {{"10.0.0.1", true}, {"a.0x1F", true}, {"h.test", false}, {"h.123.", true}, {"[::1]", true},
               {"0x", true},       {"h.0xg", false}, {"", false},       {".", false},     {"123", true}};
    for (const Case& c : ips) EXPECT_EQ(IsIpAddressHost(c.host), c.ip) << c.host;
    struct Trust {
        bool https;
        const char* host;
        bool trusted;
    } trust[] = {{false, "127.0.0.1", true},  {false, "127.h", false},     {false, "a.localhost", true},
                 {false, "localhost.", false}, {false, "localhost", true}, {false, "[::1]", true},
                 {false, "example.com", false}, {true, "example.com", true}, {false, "x127.0.0.1", false},
                 // Loopback only as a literal: names that merely end in a number go to DNS.
                 {false, "127.255.0.9", true}, {false, "127.example.1", false}, {false, "127.1", false},
                 {false, "127.0.0.1.", false}};
    for (const Trust& t : trust) EXPECT_EQ(IsPotentiallyTrustworthy(t.https, t.host), t.trusted) << t.host;
}

TEST(Redirects, StatusesAndMethodChanges) {
    for (uint16_t s : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(s)) << s;
    for (uint16_t s : {200, 300, 304, 305, 306, 309}) EXPECT_FALSE(IsRedirectStatus(s)) << s;
    EXPECT_TRUE(RedirectChangesMethodToGet(301, "POST"));
    EXPECT_TRUE(RedirectChangesMethodToGet(302, "POST"));
    EXPECT_FALSE(RedirectChangesMethodToGet(302, "post"));  // exact bytes
    EXPECT_FALSE(RedirectChangesMethodToGet(302, "PUT"));
    EXPECT_TRUE(RedirectChangesMethodToGet(303, "PUT"));
    EXPECT_FALSE(RedirectChangesMethodToGet(303, "HEAD"));
    EXPECT_FALSE(RedirectChangesMethodToGet(303, "GET"));
    EXPECT_FALSE(RedirectChangesMethodToGet(307, "POST"));
}
