// Alt-Svc values, the store of alternatives with its broken marks, and redirect rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Net/Http/AlpnIds.h"
#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/Client/RedirectRules.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;

// Values as received from the origin "alt.example".
std::string Alt(std::string_view v) {
    // Turns a parse into one comparable string: "!" and the error name, "clear", or
    // "alpn:port/maxAge;" for each alternative in order. An empty string therefore means that the
    // value parsed but nothing was kept.
    auto r = ParseAltSvc(v, "alt.example");
    if (!r) return "!" + std::string(Core::ErrorName(r.error()));
    if (r->clear) return "clear";
    std::string s;
    for (uint32_t i = 0; i < r->count; ++i)
        s += std::to_string(r->alternatives[i].alpn) + ":" + std::to_string(r->alternatives[i].port) + "/" +
             std::to_string(r->alternatives[i].maxAge) + ";";
    return s;
}

TEST(AltSvcParse, Grammar) {
    EXPECT_EQ(Alt("clear"), "clear");
    EXPECT_EQ(Alt(" clear "), "clear");
    // Without "ma" the age is 86400, one day in seconds.
    EXPECT_EQ(Alt("h3=\":443\""), "26:443/86400;");
    EXPECT_EQ(Alt("h3=\":443\"; ma=3600"), "26:443/3600;");
    // A longer age than a day is cut to 86400 and not refused.
    EXPECT_EQ(Alt("h3=\":443\";ma=999999"), "26:443/86400;");
    // The host may be written out if it is the origin's own. The unknown parameter "persist" is
    // skipped without harm to its alternative.
    EXPECT_EQ(Alt("h2=\"alt.example:8443\"; ma=60; persist=1, h3=\":4433\""), "9:8443/60;26:4433/86400;");
    EXPECT_EQ(Alt("h3%2D29=\":443\""), "");  // "h3-29" is not in the table: dropped
    // Four alternatives are kept; the fifth is dropped without an error.
    EXPECT_EQ(Alt("h3=\":1\",h3=\":2\",h3=\":3\",h3=\":4\",h3=\":5\""), "26:1/86400;26:2/86400;26:3/86400;26:4/86400;");
    EXPECT_EQ(Alt("h3=:443"), "!InvalidStructure");
    // Alternatives without a usable port, or naming another host, are dropped.
    EXPECT_EQ(Alt("h3=\":0\""), "");
    EXPECT_EQ(Alt("h3=\":70000\""), "");
    EXPECT_EQ(Alt("h3=\"nohost\""), "");
    // Dropping one alternative leaves the next in place. A break in the grammar, such as the
    // missing quotes in h3=:443, fails the whole value instead.
    EXPECT_EQ(Alt("h3=\"other.example:443\", h3=\":8443\""), "26:8443/86400;");
    EXPECT_EQ(Alt("h3=\":443\"; ma=soon"), "!InvalidStructure");
    EXPECT_EQ(Alt(""), "");
    EXPECT_EQ(Alt("h3=\":443"), "!InvalidStructure");
    EXPECT_EQ(Alt("h3=\":443\" x"), "!InvalidStructure");
}

// Owns the memory that Init is given by pointer: n entries and n host slots of kAltSvcHostSlot
// bytes. The vectors must not be resized while the store is in use.
struct Store {
    std::vector<AltSvcEntry> entries;
    std::vector<char> hosts;
    AltSvcStore store;
    explicit Store(uint32_t n) : entries(n), hosts(size_t(n) * kAltSvcHostSlot) { store.Init(entries.data(), hosts.data(), n); }
};

// A parse result with a single h3 alternative, built directly so that the store is tested apart
// from the parser.
AltSvcParse H3(uint16_t port, uint64_t ma = 86400) {
    AltSvcParse v;
    v.alternatives[0] = {kAlpnH3, port, ma};
    v.count = 1;
    return v;
}

TEST(AltSvcStore, AddFindExpireClear) {
    Store s(4);
    AltSvcParse h2only;
    h2only.alternatives[0] = {kAlpnH2, 443, 100};
    h2only.count = 1;
    s.store.Apply("a.test", 443, h2only, 1000);
    EXPECT_EQ(s.store.CountUsed(), 0u);  // neither h3 nor clear: nothing taken
    s.store.Apply("a.test", 443, H3(8443, 100), 1000);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 1050).alpn, kAlpnH3);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 1050).port, 8443);
    // Taken at 1000 with an age of 100, the entry is over at exactly 1100: the end itself no
    // longer counts.
    EXPECT_EQ(s.store.Lookup("a.test", 443, 1100).alpn, 0);  // expired
    EXPECT_EQ(s.store.Lookup("a.test", 444, 1050).alpn, 0);
    EXPECT_EQ(s.store.Lookup("A.test", 443, 1050).alpn, 0);  // bytes, not case-folded
    AltSvcParse clear;
    clear.clear = 1;
    // A live entry is put in first, so that the empty lookup at 2002 is the work of `clear` and
    // not of an expiry.
    s.store.Apply("a.test", 443, H3(443), 2000);
    s.store.Apply("a.test", 443, clear, 2001);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 2002).alpn, 0);
    // The last h3 alternative counts.
    AltSvcParse two = H3(1000);
    two.alternatives[1] = {kAlpnH3, 2000, 50};
    two.count = 2;
    s.store.Apply("b.test", 443, two, 0);
    EXPECT_EQ(s.store.Lookup("b.test", 443, 10).port, 2000);
    // A host of 256 bytes gets no entry. The result 4 equals the number of entries here, one past
    // the last index.
    EXPECT_EQ(s.store.FindOrTake(std::string(256, 'h'), 443, 0), 4u);
}

TEST(AltSvcStore, BrokenMarkWithInjectedClock) {
    Store s(4);
    // Time is just a number passed to the calls, so a day goes by without waiting.
    int64_t now = 5000;
    s.store.Apply("h.test", 443, H3(443), now);
    s.store.MarkBroken("h.test", 443, now);
    EXPECT_TRUE(s.store.IsBroken("h.test", 443, now));
    EXPECT_EQ(s.store.Lookup("h.test", 443, now).alpn, 0);
    // Alt-Svc from a broken origin changes nothing while the mark holds.
    s.store.Apply("h.test", 443, H3(443), now + 100);
    EXPECT_EQ(s.store.Lookup("h.test", 443, now + 100).alpn, 0);
    // The mark lasts 86400 seconds: it still holds at 86399 and is gone at 86400, when the next
    // Apply is taken again.
    EXPECT_TRUE(s.store.IsBroken("h.test", 443, now + 86399));
    EXPECT_FALSE(s.store.IsBroken("h.test", 443, now + 86400));
    s.store.Apply("h.test", 443, H3(443), now + 86400);
    EXPECT_EQ(s.store.Lookup("h.test", 443, now + 86401).alpn, kAlpnH3);
    EXPECT_FALSE(s.store.IsBroken("h.test", 443, now + 86401));
}

TEST(AltSvcStore, FullStoreReusesEarliestExpiry) {
    Store s(3);
    s.store.Apply("a", 1, H3(1, 300), 0);
    s.store.Apply("b", 1, H3(1, 100), 0);
    s.store.Apply("c", 1, H3(1, 200), 0);
    // The three entries end at 300, 100 and 200, so "b" has to give way, even though the new entry
    // would end sooner, at 50.
    s.store.Apply("d", 1, H3(1, 50), 0);
    // Asked at time 1, before any of the entries could expire, so a miss can only mean that the
    // entry was replaced.
    EXPECT_EQ(s.store.Lookup("b", 1, 1).alpn, 0);
    EXPECT_EQ(s.store.Lookup("a", 1, 1).alpn, kAlpnH3);
    EXPECT_EQ(s.store.Lookup("d", 1, 1).alpn, kAlpnH3);
    EXPECT_EQ(s.store.CountUsed(), 3u);
}

TEST(RedirectRules, StatusesAndRewrites) {
    for (uint16_t s = 100; s < 600; ++s)
        EXPECT_EQ(IsRedirectStatus(s), s == 301 || s == 302 || s == 303 || s == 307 || s == 308) << s;
    // 301 and 302 rewrite POST alone, spelled exactly so; 303 rewrites POST and PUT but leaves GET
    // and HEAD; 307 and 308 keep the method.
    struct {
        uint16_t status;
        const char* method;
        bool rewrites;
    } cases[] = {{301, "POST", true}, {302, "POST", true},  {301, "post", false}, {302, "PUT", false},
                 {303, "POST", true}, {303, "PUT", true},   {303, "GET", false},  {303, "HEAD", false},
                 {307, "POST", false}, {308, "POST", false}, {301, "GET", false}};
    for (const auto& c : cases) EXPECT_EQ(RedirectRewritesToGet(c.status, c.method), c.rewrites) << c.status << c.method;
}

TEST(RedirectRules, UpgradeToHttps) {
    struct {
        const char* url;
        const char* want;
    } cases[] = {{"http://a.test/x?y", "https://a.test/x?y"},
                 {"http://a.test:8080/", "https://a.test:8080/"},
                 {"http://[::1]:80/p", "https://[::1]/p"}};
    for (const auto& c : cases) {
        auto parts = Fetch::SplitHttpUrl(c.url);
        ASSERT_TRUE(parts) << c.url;
        char buf[64];
        Fetch::OutBuffer out{buf, sizeof buf, 0};
        ASSERT_TRUE(UpgradeToHttps(*parts, out).IsOk());
        EXPECT_EQ(out.View(), c.want);
        Fetch::OutBuffer small{buf, 10, 3};
        EXPECT_EQ(UpgradeToHttps(*parts, small).code, Error::LengthOverBudget);
        EXPECT_EQ(small.length, 3u);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
