// The Alt-Svc store: values parsed against their origin, what the store offers and for
// how long, broken marks, the full store, and the "alt-svc" file read from its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/AlpnIds.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Bytes = std::vector<uint8_t>;

struct Store {
    std::vector<AltSvcEntry> entries;
    std::vector<char> hosts;
    AltSvcStore store;
    explicit Store(uint32_t n) : entries(n), hosts(size_t(n) * kAltSvcHostSlot) { store.Init(entries.data(), hosts.data(), n); }
    void Feed(std::string_view host, uint16_t port, std::string_view value, int64_t now) {
        auto p = ParseAltSvc(value, host);
        ASSERT_TRUE(p.has_value()) << value;
        store.Apply(host, port, *p, now);
    }
};

std::string Parsed(std::string_view value, std::string_view origin = "a.test") {
    auto r = ParseAltSvc(value, origin);
    if (!r) return "!" + std::string(Core::ErrorName(r.error()));
    std::string s = r->clear ? "clear;" : "";
    for (uint32_t i = 0; i < r->count; ++i)
        s += std::to_string(r->alternatives[i].alpn) + ":" + std::to_string(r->alternatives[i].port) + "/" +
             std::to_string(r->alternatives[i].maxAge) + ";";
    return s;
}

TEST(ParseAltSvc, Cases) {
    struct Case {
        const char* value;
        const char* want;
    } cases[] = {
        {"h3=\":443\"; ma=3600", "26:443/3600;"},
        {"h3=\":443\"; ma=172800", "26:443/86400;"},
        {"h3=\":443\"", "26:443/86400;"},
        {"h3=\"a.test:8443\"", "26:8443/86400;"},
        {"h3=\"b.test:443\", h3=\":444\"", "26:444/86400;"},
        {"h3=\"A.test:443\"", ""},  // hosts compare byte for byte
        {"%683=\":443\"", "26:443/86400;"},
        {"h%33=\":443\"", "26:443/86400;"},
        {"h3=\":1\", h3=\":2\", h3=\":3\", h3=\":4\", h3=\":5\"", "26:1/86400;26:2/86400;26:3/86400;26:4/86400;"},
        {"x-unknown=\":1\", h3=\":2\"", "26:2/86400;"},
        {"h3=\":443\"; persist=1; ma=\"60\"", "26:443/60;"},
        {"h3=\":443\",", "26:443/86400;"},
        {"  clear\t", "clear;"},
        {"Clear", "!InvalidStructure"},
        {"", ""},
        {"   ", ""},
        {"h3=\":443\"; ma=4611686018427387903", "26:443/86400;"},
        {"h3=\":443\"; ma=4611686018427387904", "!InvalidStructure"},
        {"h3=\":443\"; ma=12345678901234567890", "!InvalidStructure"},
        {"h3=\":443\"; ma=", "!InvalidStructure"},
        {"h3=\":443\"; ma=1x", "!InvalidStructure"},
        {"h3=\":443\"; =1", "!InvalidStructure"},
        {"h3=\":443\"; ma", "!InvalidStructure"},
        {"h3=\":443\"; ma=\"1234567890123456789012345\"", "!LengthOverBudget"},
        {"h3=\":443\"; note=\"1234567890123456789012345\"", "26:443/86400;"},
        {"=\":443\"", "!InvalidStructure"},
        {"h3:443", "!InvalidStructure"},
        {"h3=\":443", "!InvalidStructure"},
        {"h3=\":443\" junk", "!InvalidStructure"},
        {"h3=\":443\",,h3=\":1\"", "!InvalidStructure"},
        {"h3=\":99999999999999999999\"", ""},
        {"h3=\":\"", ""},
        {"h3=\"[::1]:443\"", ""},
        {"%6=\":443\"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Parsed(c.value), c.want) << c.value;
    const std::string longAuthority = "h3=\"" + std::string(260, 'a') + ":443\"";
    EXPECT_EQ(Parsed(longAuthority), "!LengthOverBudget");
    const std::string fits = "h3=\"" + std::string(259, 'a') + ":443\"";
    EXPECT_EQ(Parsed(fits, std::string(259, 'a')), "26:443/86400;");
    EXPECT_EQ(Parsed("h3=\"[::1]:443\"", "[::1]"), "26:443/86400;");
}

TEST(AltSvcStore, OffersAndLifetimes) {
    Store s(8);
    s.Feed("a.test", 443, "h3=\":443\"; ma=3600", 1000);
    AltSvcLookup l = s.store.Lookup("a.test", 443, 1000);
    EXPECT_EQ(l.alpn, kAlpnH3);
    EXPECT_EQ(l.port, 443);
    EXPECT_EQ(l.maxAge, 86400);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 4599).alpn, kAlpnH3);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 4600).alpn, 0);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 4600).maxAge, 86400);
    EXPECT_EQ(s.store.Lookup("a.test", 8443, 1000).alpn, 0);

    s.Feed("b.test", 443, "h3=\":443\"; ma=172800", 0);
    s.Feed("c.test", 443, "h3=\":443\"", 0);
    for (const char* host : {"b.test", "c.test"}) {
        EXPECT_EQ(s.store.Lookup(host, 443, 86399).alpn, kAlpnH3) << host;
        EXPECT_EQ(s.store.Lookup(host, 443, 86400).alpn, 0) << host;
    }
    // Five alternatives: four enter, the fourth is applied.
    s.Feed("d.test", 443, "h3=\":1\", h3=\":2\", h3=\":3\", h3=\":4\", h3=\":5\"", 0);
    EXPECT_EQ(s.store.Lookup("d.test", 443, 1).port, 4);
    // Another host is dropped, the rest applied.
    s.Feed("e.test", 443, "h3=\"evil.test:443\", h3=\":9443\"", 0);
    EXPECT_EQ(s.store.Lookup("e.test", 443, 1).port, 9443);
    // clear ends it at once.
    s.Feed("a.test", 443, "clear", 2000);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 2000).alpn, 0);
    // A value without h3 changes nothing.
    s.Feed("c.test", 443, "h2=\":443\"", 10);
    EXPECT_EQ(s.store.Lookup("c.test", 443, 10).alpn, kAlpnH3);
    EXPECT_EQ(s.store.CountUsed(), 5u);
}

TEST(AltSvcStore, BrokenForADay) {
    Store s(4);
    s.Feed("a.test", 443, "h3=\":443\"", 100);
    s.store.MarkBroken("a.test", 443, 100);
    EXPECT_TRUE(s.store.IsBroken("a.test", 443, 100));
    EXPECT_EQ(s.store.Lookup("a.test", 443, 100).alpn, 0);
    s.Feed("a.test", 443, "h3=\":443\"", 5000);
    EXPECT_EQ(s.store.Lookup("a.test", 443, 5000).alpn, 0);
    s.Feed("a.test", 443, "clear", 86499);
    EXPECT_TRUE(s.store.IsBroken("a.test", 443, 86499));
    EXPECT_FALSE(s.store.IsBroken("a.test", 443, 86500));
    s.Feed("a.test", 443, "h3=\":443\"; ma=10", 86500);
    EXPECT_FALSE(s.store.IsBroken("a.test", 443, 86500));
    EXPECT_EQ(s.store.Lookup("a.test", 443, 86505).alpn, kAlpnH3);
    // Marking an origin the store does not know takes a slot for it.
    s.store.MarkBroken("new.test", 443, 0);
    EXPECT_TRUE(s.store.IsBroken("new.test", 443, 0));
}

TEST(AltSvcStore, FullStoreReplacesTheEarliestExpiry) {
    Store s(3);
    s.Feed("a", 1, "h3=\":1\"; ma=300", 0);
    s.Feed("b", 1, "h3=\":1\"; ma=100", 0);
    s.Feed("c", 1, "h3=\":1\"; ma=100", 0);
    s.Feed("d", 1, "h3=\":1\"; ma=50", 0);
    EXPECT_EQ(s.store.Lookup("b", 1, 1).alpn, 0);  // the first of equal expiries
    EXPECT_EQ(s.store.Lookup("c", 1, 1).alpn, kAlpnH3);
    EXPECT_EQ(s.store.Lookup("a", 1, 1).alpn, kAlpnH3);
    EXPECT_EQ(s.store.Lookup("d", 1, 1).alpn, kAlpnH3);
    EXPECT_EQ(s.store.CountUsed(), 3u);
    Store none(0);
    none.Feed("a", 1, "h3=\":1\"", 0);
    EXPECT_EQ(none.store.CountUsed(), 0u);
    EXPECT_EQ(s.store.FindOrTake(std::string(256, 'h'), 1, 0), 3u);
}

// A file laid out from the record table.
struct FileRecord {
    std::string host;
    uint16_t port, alpn, alt;
    int64_t expiry;
    uint8_t broken;
};

Bytes File(const std::vector<FileRecord>& records, uint32_t count = ~0u) {
    Bytes b = {'B', 'R', 'V', 'A', 1, 0, 0, 0};
    const uint32_t n = count == ~0u ? uint32_t(records.size()) : count;
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
    for (const FileRecord& r : records) {
        b.push_back(uint8_t(r.host.size()));
        b.insert(b.end(), r.host.begin(), r.host.end());
        for (uint16_t v : {r.port, r.alpn, r.alt}) {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(r.expiry) >> (8 * i)));
        b.push_back(r.broken);
    }
    return b;
}

TEST(AltSvcStore, LoadChecks) {
    const int64_t wall = 1700000000, steady = 500;
    struct Case {
        const char* what;
        Bytes file;
        Error error;
    } cases[] = {
        {"broken with a protocol", File({{"a.test", 443, 26, 0, wall + 10, 1}}), Error::InvalidStructure},
        {"broken with a port", File({{"a.test", 443, 0, 443, wall + 10, 1}}), Error::InvalidStructure},
        {"protocol 9", File({{"a.test", 443, 9, 443, wall + 10, 0}}), Error::InvalidStructure},
        {"no alternative port", File({{"a.test", 443, 26, 0, wall + 10, 0}}), Error::InvalidStructure},
        {"origin port 0", File({{"a.test", 0, 26, 443, wall + 10, 0}}), Error::InvalidStructure},
        {"broken 2", File({{"a.test", 443, 0, 0, wall + 10, 2}}), Error::InvalidStructure},
        {"empty host", File({{"", 443, 26, 443, wall + 10, 0}}), Error::InvalidStructure},
        {"space in host", File({{"a test", 443, 26, 443, wall + 10, 0}}), Error::InvalidStructure},
        {"missing record", File({{"a.test", 443, 26, 443, wall + 10, 0}}, 2), Error::Truncated},
        {"short header", Bytes{'B', 'R', 'V', 'A', 1, 0, 0, 0, 0, 0, 0}, Error::Truncated},
        {"wrong magic", Bytes{'B', 'R', 'V', 'H', 1, 0, 0, 0, 0, 0, 0, 0}, Error::InvalidStructure},
        {"version 2", Bytes{'B', 'R', 'V', 'A', 2, 0, 0, 0, 0, 0, 0, 0}, Error::InvalidStructure},
    };
    for (const Case& c : cases) {
        Store s(4);
        s.Feed("kept.test", 443, "h3=\":443\"", steady);
        auto r = s.store.Load(c.file, steady, wall);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(s.store.Lookup("kept.test", 443, steady).alpn, kAlpnH3) << c.what;  // untouched
    }
    Bytes extra = File({{"a.test", 443, 26, 443, wall + 10, 0}});
    extra.push_back(0);
    Store s(2);
    EXPECT_EQ(s.store.Load(extra, steady, wall).error(), Error::TrailingBytes);
    Bytes cut = File({{"a.test", 443, 26, 443, wall + 10, 0}});
    cut.pop_back();
    EXPECT_EQ(s.store.Load(cut, steady, wall).error(), Error::Truncated);
    // More live records than slots; expired ones do not count.
    const Bytes three = File({{"a", 1, 26, 1, wall + 10, 0}, {"b", 1, 26, 1, wall + 10, 0}, {"c", 1, 26, 1, wall + 10, 0}});
    EXPECT_EQ(s.store.Load(three, steady, wall).error(), Error::CountOverBudget);
    const Bytes oneExpired = File({{"a", 1, 26, 1, wall + 10, 0}, {"b", 1, 26, 1, wall, 0}, {"c", 1, 26, 1, wall + 10, 0}});
    auto ok = s.store.Load(oneExpired, steady, wall);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 2u);
    EXPECT_EQ(s.store.Lookup("b", 1, steady).alpn, 0);
}

TEST(AltSvcStore, SaveAndLoadAcrossClocks) {
    const int64_t steady = 1000, wall = 1700000000;
    Store s(8);
    s.Feed("a.test", 443, "h3=\":443\"; ma=3600", steady);
    s.Feed("b.test", 8443, "h3=\":9443\"", steady - 10);
    s.store.MarkBroken("c.test", 443, steady);
    s.Feed("gone.test", 443, "h3=\":443\"; ma=5", steady - 100);  // expired: not written
    s.Feed("d.test", 443, "clear", steady);                        // nothing to write
    s.store.MarkBroken("", 443, steady);                           // a host the file cannot hold
    EXPECT_EQ(s.store.CountUsed(), 6u);
    Bytes out(kAltSvcFileHeader + kAltSvcRecordMax * s.store.CountUsed());
    auto n = s.store.Save(steady, wall, out);
    ASSERT_TRUE(n.has_value());
    out.resize(*n);
    // Read back from the bytes: header, then a.test, b.test, c.test in slot order.
    const Bytes want = File({{"a.test", 443, 26, 443, wall + 3600, 0},
                             {"b.test", 8443, 26, 9443, wall + 86390, 0},
                             {"c.test", 443, 0, 0, wall + 86400, 1}});
    EXPECT_EQ(out, want);
    Bytes small(out.size() - 1);
    EXPECT_EQ(s.store.Save(steady, wall, small).error(), Error::BufferTooSmall);

    // Loaded in a later session: wall time moved on by 100 s, the steady clock restarted.
    Store t(8);
    auto loaded = t.store.Load(out, 7, wall + 100);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, 3u);
    EXPECT_EQ(t.store.Lookup("a.test", 443, 7 + 3499).port, 443);
    EXPECT_EQ(t.store.Lookup("a.test", 443, 7 + 3500).alpn, 0);
    EXPECT_EQ(t.store.Lookup("b.test", 8443, 7 + 86289).port, 9443);
    EXPECT_EQ(t.store.Lookup("b.test", 8443, 7 + 86290).alpn, 0);
    EXPECT_TRUE(t.store.IsBroken("c.test", 443, 7 + 86299));
    EXPECT_FALSE(t.store.IsBroken("c.test", 443, 7 + 86300));
    // An expiry far in the future is capped at one day; a later record for the same
    // origin overwrites an earlier one.
    const Bytes far = File({{"f.test", 443, 26, 1, INT64_MAX, 0}, {"f.test", 443, 26, 2, wall + 50, 0}});
    Store u(2);
    ASSERT_TRUE(u.store.Load(far, 0, wall).has_value());
    EXPECT_EQ(u.store.CountUsed(), 1u);
    EXPECT_EQ(u.store.Lookup("f.test", 443, 49).port, 2);
    EXPECT_EQ(u.store.Lookup("f.test", 443, 50).alpn, 0);
    const Bytes capped = File({{"g.test", 443, 26, 1, INT64_MAX, 0}});
    ASSERT_TRUE(u.store.Load(capped, 0, -5).has_value());
    EXPECT_EQ(u.store.Lookup("g.test", 443, 86399).port, 1);
    EXPECT_EQ(u.store.Lookup("g.test", 443, 86400).alpn, 0);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
