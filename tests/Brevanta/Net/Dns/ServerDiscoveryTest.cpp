// Server discovery from the resolver configuration file and the DoH helpers that need no
// HTTP client.
#include <gtest/gtest.h>

#include <cstdio>
#include <net/if.h>
#include <string>
#include <unistd.h>

#include "Net/Dns/DnsTransport.h"
#include "Net/Dns/ServerDiscovery.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;

namespace {

std::string Text(const Net::SocketAddress& a) {
    char buf[64];
    if (a.family == Net::FamilyIpv4) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a.address[0], a.address[1], a.address[2], a.address[3], a.port);
    } else {
        std::string s = "[";
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(buf, sizeof buf, "%x", a.address[i] << 8 | a.address[i + 1]);
            s += buf;
            if (i < 14) s += ':';
        }
        std::snprintf(buf, sizeof buf, "%%%u]:%u", a.scope, a.port);
        return s + buf;
    }
    return buf;
}

std::vector<std::string> All(const DnsServerDiscovery& d) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < d.count; ++i) out.push_back(Text(d.servers[i]));
    return out;
}

}  // namespace

TEST(ServerDiscovery, ResolvConfLines) {
    const std::string lo = std::to_string(if_nametoindex("lo"));
    DnsServerDiscovery d = ParseResolvConf(
        "# comment\n"
        "; another\n"
        "search example.test\n"
        "nameserver 192.0.2.53\n"
        "nameserver\t127.0.0.1   # loopback servers are kept\n"
        "nameserver 192.0.2.53\n"          // duplicate
        " nameserver 192.0.2.99\n"         // not at the line start
        "nameservers 192.0.2.98\n"         // another keyword
        "nameserver fec0:0:0:ffff::1\n"    // deprecated site-local resolvers
        "nameserver fec0:0:0:ffff::3\n"
        "nameserver fec0:0:0:ffff::4\n"
        "nameserver fe80::1%lo\n"
        "nameserver fe80::2%7\n"
        "nameserver fe80::3%nosuchif0\n"
        "nameserver not-an-address\n"
        "nameserver ::1\r\n"
        "options ndots:2\n");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.nrpt, 0);
    EXPECT_EQ(All(d), (std::vector<std::string>{
                          "192.0.2.53:53", "127.0.0.1:53", "[fec0:0:0:ffff:0:0:0:4%0]:53", "[fe80:0:0:0:0:0:0:1%" + lo + "]:53",
                          "[fe80:0:0:0:0:0:0:2%7]:53", "[0:0:0:0:0:0:0:1%0]:53"}));
}

TEST(ServerDiscovery, AtMostEightAndFiles) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "nameserver 192.0.2." + std::to_string(i) + "\n";
    DnsServerDiscovery d = ParseResolvConf(text);
    ASSERT_EQ(d.count, 8u);
    EXPECT_EQ(Text(d.servers[7]), "192.0.2.8:53");

    char path[] = "/tmp/brevanta-resolv-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string body = "nameserver 127.0.0.1\nnameserver ::1\n";
    ASSERT_EQ(write(fd, body.data(), body.size()), ssize_t(body.size()));
    close(fd);
    DnsServerDiscovery f = DiscoverDnsServersFrom(path);
    unlink(path);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(All(f), (std::vector<std::string>{"127.0.0.1:53", "[0:0:0:0:0:0:0:1%0]:53"}));
    DnsServerDiscovery missing = DiscoverDnsServersFrom("/tmp/brevanta-no-such-resolv.conf");
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.count, 0u);
    DnsServerDiscovery dir = DiscoverDnsServersFrom("/tmp");  // cannot be read as a file
    EXPECT_FALSE(dir.ok);
    EXPECT_EQ(dir.error, Core::Error::SocketFailed);
}

TEST(DohPieces, GetUrlIsUnpaddedBase64Url) {
    // Bytes whose standard base64 has '+', '/' and padding.
    const uint8_t message[] = {0xfb, 0xff, 0xbf, 0x00, 0x3e};
    char buf[128];
    Fetch::OutBuffer out{buf, sizeof buf, 0};
    ASSERT_TRUE(BuildDohGetUrl("https://dns.example/dns-query", message, out));
    EXPECT_EQ(out.View(), "https://dns.example/dns-query?dns=-_-_AD4");
    Fetch::OutBuffer q{buf, sizeof buf, 0};
    ASSERT_TRUE(BuildDohGetUrl("https://dns.example/q?ct", message, q));
    EXPECT_EQ(q.View(), "https://dns.example/q?ct&dns=-_-_AD4");
    Fetch::OutBuffer small{buf, 20, 3};
    EXPECT_FALSE(BuildDohGetUrl("https://dns.example/q", message, small));
    EXPECT_EQ(small.length, 3u);
    // A 512-byte message always fits the 1716-byte buffer with a 1024-byte URL.
    std::vector<uint8_t> big(512, 0xff);
    std::string url(1024, 'u');
    std::vector<char> wide(1716);
    Fetch::OutBuffer w{wide.data(), wide.size(), 0};
    ASSERT_TRUE(BuildDohGetUrl(url, big, w));
    std::string_view tail = w.View().substr(1024 + 5);
    EXPECT_EQ(tail.find_first_of("+/="), std::string_view::npos);
}

TEST(DohPieces, ContentTypeCheck) {
    struct Case {
        const char* value;
        bool ok;
    } cases[] = {
        {"application/dns-message", true},
        {"Application/DNS-Message", true},
        {"application/dns-message; charset=utf-8", true},
        {"application/dns-message \t;x", true},
        {"application/dns-message \t", true},
        {"text/html", false},
        {"application/dns-messages", false},
        {"application/dns", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DohContentTypeAccepted(c.value), c.ok) << c.value;
}
