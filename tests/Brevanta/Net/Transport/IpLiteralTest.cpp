// IP literals: a table of the rules, and the parser against the system's inet_pton on
// random texts (the zone and the IPv4 leading-zero rule are ours alone).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>

#include "Net/Transport/SocketAddress.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;

TEST(ParseIpLiteral, TableOfRules) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t family;
        uint32_t scope;
    } cases[] = {
        {"127.0.0.1", true, 1, 0},
        {"0.0.0.0", true, 1, 0},
        {"255.255.255.255", true, 1, 0},
        {"192.168.001.1", false, 0, 0},
        {"01.2.3.4", false, 0, 0},
        {"1.2.3.0", true, 1, 0},
        {"256.1.1.1", false, 0, 0},
        {"1.2.3", false, 0, 0},
        {"1.2.3.4.5", false, 0, 0},
        {"1.2.3.", false, 0, 0},
        {".1.2.3", false, 0, 0},
        {"1..2.3", false, 0, 0},
        {"1234.1.1.1", false, 0, 0},
        {"1.2.3.4%1", false, 0, 0},
        {"a.b.c.d", false, 0, 0},
        {"", false, 0, 0},
        {"%1", false, 0, 0},
        {"::", true, 2, 0},
        {"::1", true, 2, 0},
        {"1::", true, 2, 0},
        {"::ffff:1.2.3.4", true, 2, 0},
        {"::ffff:01.2.3.4", false, 0, 0},
        {"::1.2.3.4", true, 2, 0},
        {"1:2:3:4:5:6:1.2.3.4", true, 2, 0},
        {"1:2:3:4:5:6:7:1.2.3.4", false, 0, 0},
        {"1.2.3.4::", false, 0, 0},
        {"fe80::1%12", true, 2, 12},
        {"fe80::1%4294967295", true, 2, 4294967295u},
        {"fe80::1%4294967296", false, 0, 0},
        {"fe80::1%01234567890", false, 0, 0},
        {"fe80::1%", false, 0, 0},
        {"fe80::1%eth0", false, 0, 0},
        {"fe80::1%1%2", false, 0, 0},
        {"1:2:3:4:5:6:7:8", true, 2, 0},
        {"1:2:3:4:5:6:7:8:9", false, 0, 0},
        {"1::3:4:5:6:7:8", true, 2, 0},
        {"1::2:3:4:5:6:7:8", false, 0, 0},
        {"1:2:3:4:5:6:7::", true, 2, 0},
        {"1:2:3:4:5:6:7:8::", false, 0, 0},
        {"1::2::3", false, 0, 0},
        {":1:2:3:4:5:6:7", false, 0, 0},
        {"1:2:3:4:5:6:7:", false, 0, 0},
        {":::", false, 0, 0},
        {"12345::", false, 0, 0},
        {"ABCD:ef01::", true, 2, 0},
        {"g::", false, 0, 0},
        {"[::1]", false, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = ParseIpLiteral(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(r.error(), Core::Error::InvalidAddress) << c.text;
            continue;
        }
        EXPECT_EQ(r->family, c.family) << c.text;
        EXPECT_EQ(r->scope, c.scope) << c.text;
        EXPECT_EQ(r->port, 0);
    }
    auto mapped = ParseIpLiteral("::ffff:1.2.3.4");
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(mapped->address, want, 16), 0);
    auto v4 = ParseIpLiteral("10.20.30.40");
    const uint8_t want4[16] = {10, 20, 30, 40};
    EXPECT_EQ(std::memcmp(v4->address, want4, 16), 0);
}

TEST(ParseIpLiteral, AgreesWithInetPtonOnRandomText) {
    std::mt19937 rng(12345);
    const char alphabet[] = "0123456789abcdefABCDEF:.";
    int accepted = 0;
    for (int n = 0; n < 300000; ++n) {
        std::string t;
        int len = 1 + int(rng() % 22);
        for (int i = 0; i < len; ++i) t += alphabet[rng() % (sizeof alphabet - 1)];
        if (n % 3 == 0) {
            // Bias towards well-formed shapes: a random address printed by the system,
            // then perhaps damaged.
            uint8_t a[16];
            for (auto& b : a) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
            char buf[64];
            inet_ntop(AF_INET6, a, buf, sizeof buf);
            t = buf;
            if (rng() % 2 && !t.empty()) t[rng() % t.size()] = alphabet[rng() % (sizeof alphabet - 1)];
        }
        uint8_t sys[16];
        bool hasColon = t.find(':') != std::string::npos;
        bool sysOk = inet_pton(hasColon ? AF_INET6 : AF_INET, t.c_str(), sys) == 1;
        auto ours = ParseIpLiteral(t);
        ASSERT_EQ(ours.has_value(), sysOk) << t;
        if (sysOk) {
            ++accepted;
            EXPECT_EQ(std::memcmp(ours->address, sys, hasColon ? 16 : 4), 0) << t;
        }
    }
    EXPECT_GT(accepted, 50000);
}
