// The answer cache: lifetimes (fresh, stale, gone), negative answers, pins, refresh
// claims, and the "BRVD" file: round trip, a byte-exact golden file, damaged files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Host/Arena.h"
#include "Net/Dns/DnsCache.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Dns;
using Core::Error;
using Oskeldar::Quorvane::Arena;
using Oskeldar::Quorvane::ArenaDeleter;
using DnsCacheBytes = std::vector<uint8_t>;

namespace {

// Steady times in this cache are counted in microseconds, while TTLs passed to Store are in
// seconds.
constexpr uint64_t kSecond = 1000000;
constexpr uint64_t kDay = 86400 * kSecond;
constexpr uint64_t kT0 = 1000 * kSecond;  // a steady time well after zero

// Members are destroyed in reverse order, so the cache goes before the arena that holds its
// memory. Keep the arena declared first.
struct CacheFixture {
    std::unique_ptr<Arena, ArenaDeleter> arena;
    DnsCache cache;
    explicit CacheFixture(uint32_t capacity = 16) {
        arena.reset(Arena::Create(DnsCache::ArenaBytesFor(capacity), ~uint64_t(0), Oskeldar::Quorvane::VirtualMemoryBackend(),
                                  Oskeldar::Quorvane::ArenaDns));
        // ASSERT can't be used in a constructor, so a failed Init is reported without stopping the
        // test.
        EXPECT_TRUE(cache.Init(arena.get(), capacity));
    }
};

// The result is dereferenced unchecked, so pass only text that is a valid name.
DnsName N(const char* text) { return *DnsName::FromText(text); }

Net::SocketAddress DnsCacheV4(uint8_t last, uint16_t port = 0) { return Net::SocketAddress::Ipv4(192, 0, 2, last, port); }
// Gives 2001:db8::last, from the IPv6 documentation prefix; the bytes not set here are expected to
// be zero.
Net::SocketAddress DnsCacheV6(uint8_t last) {
    Net::SocketAddress a;
    a.address[0] = 0x20;
    a.address[1] = 0x01;
    a.address[2] = 0x0d;
    a.address[3] = 0xb8;
    a.address[15] = last;
    a.family = Net::FamilyIpv6;
    return a;
}

}  // namespace

TEST(DnsCache, PositiveLifetimeIsCappedThenStaleForADay) {
    CacheFixture f;
    // A TTL of 604,800 seconds is seven days, but the entry counts as fresh for one day only and
    // then as stale for one more.
    auto slot = f.cache.Store(N("long.example"), kTypeA, CachePositive, 604800, kT0);
    ASSERT_TRUE(slot);
    f.cache.AddAddress(*slot, DnsCacheV4(1));
    // Both limits are exclusive: one microsecond before the first day ends the answer is fresh, at
    // the limit itself it is stale, and at two days it is gone.
    struct Probe {
        uint64_t at;
        bool fresh, stale, live;
    } probes[] = {
        {kT0, true, false, true},
        {kT0 + 86400 * kSecond - 1, true, false, true},
        {kT0 + 86400 * kSecond, false, true, true},
        {kT0 + 2 * kDay - 1, false, true, true},
        {kT0 + 2 * kDay, false, false, false},
    };
    for (const Probe& p : probes) {
        // The lookup uses another case than the store did, since names compare without regard to
        // case.
        EXPECT_EQ(f.cache.FindFresh(N("LONG.example"), kTypeA, p.at) != kCacheNone, p.fresh) << p.at;
        EXPECT_EQ(f.cache.FindStale(N("long.example"), kTypeA, p.at) != kCacheNone, p.stale) << p.at;
        EXPECT_EQ(f.cache.LiveCount(p.at), p.live ? 1u : 0u) << p.at;
    }
}

TEST(DnsCache, NegativeAnswersAndNxDomainNeverStale) {
    CacheFixture f;
    ASSERT_TRUE(f.cache.Store(N("nodata.example"), kTypeAaaa, CacheNoData, 86400, kT0));
    ASSERT_TRUE(f.cache.Store(N("nx.example"), kTypeA, CacheNxDomain, 86400, kT0));
    // Negative answers are capped at 10,800 seconds, three hours, so the 86,400 given above
    // doesn't count.
    const uint64_t edge = kT0 + 10800 * kSecond;
    EXPECT_NE(f.cache.FindFresh(N("nodata.example"), kTypeAaaa, edge - 1), kCacheNone);
    EXPECT_EQ(f.cache.FindFresh(N("nodata.example"), kTypeAaaa, edge), kCacheNone);
    // A no-data answer may be served stale like a positive one; only the NXDOMAIN entry below is
    // barred from it.
    EXPECT_NE(f.cache.FindStale(N("nodata.example"), kTypeAaaa, edge), kCacheNone);
    EXPECT_NE(f.cache.FindFresh(N("nx.example"), kTypeA, edge - 1), kCacheNone);
    EXPECT_EQ(f.cache.FindStale(N("nx.example"), kTypeA, edge), kCacheNone);
    EXPECT_EQ(f.cache.FindStale(N("nx.example"), kTypeA, edge + kDay / 2), kCacheNone);
    // Still live (saved) until its day is over, though never served stale.
    EXPECT_EQ(f.cache.LiveCount(edge), 2u);
}

TEST(DnsCache, TypeIsPartOfTheKeyAndStoresReplace) {
    CacheFixture f;
    auto a = f.cache.Store(N("two.example"), kTypeA, CachePositive, 60, kT0);
    auto aaaa = f.cache.Store(N("two.example"), kTypeAaaa, CachePositive, 60, kT0);
    ASSERT_TRUE(a && aaaa);
    EXPECT_NE(*a, *aaaa);
    f.cache.AddAddress(*a, DnsCacheV4(1));
    f.cache.AddAddress(*a, DnsCacheV4(1));  // equal address once
    // The port belongs to the comparison, so this is a second address although the IP is the same.
    f.cache.AddAddress(*a, DnsCacheV4(1, 80));
    EXPECT_EQ(f.cache.Addresses(*a).size(), 2u);
    // Ten more on top of the two would make twelve, but an entry holds eight; the surplus is
    // ignored without an error.
    for (int i = 2; i < 12; ++i) f.cache.AddAddress(*a, DnsCacheV4(uint8_t(i)));
    EXPECT_EQ(f.cache.Addresses(*a).size(), 8u);
    const uint64_t changes = f.cache.ChangeCount();
    // Storing the same name and type again reuses the slot and starts it afresh: new status, no
    // addresses, and a single counted change. The AAAA entry is untouched, so two slots stay in
    // use.
    auto again = f.cache.Store(N("TWO.example"), kTypeA, CacheNoData, 60, kT0);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *a);
    EXPECT_EQ(f.cache.StatusOf(*a), CacheNoData);
    EXPECT_TRUE(f.cache.Addresses(*a).empty());
    EXPECT_EQ(f.cache.ChangeCount(), changes + 1);
    EXPECT_EQ(f.cache.Used(), 2u);
}

TEST(DnsCache, SlotChoiceWhenFull) {
    CacheFixture f(2);
    auto a = f.cache.Store(N("a.example"), kTypeA, CachePositive, 100, kT0);
    auto b = f.cache.Store(N("b.example"), kTypeA, CachePositive, 50, kT0);
    ASSERT_TRUE(a && b);
    // Full: the earliest-expiring unpinned slot goes.
    auto c = f.cache.Store(N("c.example"), kTypeA, CachePositive, 100, kT0);
    ASSERT_TRUE(c);
    // b ends after 50 seconds and a after 100, so b gives way even though it is still fresh.
    EXPECT_EQ(*c, *b);
    EXPECT_EQ(f.cache.FindFresh(N("b.example"), kTypeA, kT0), kCacheNone);
    // A pinned slot is never taken for another name, but its own name may replace it.
    f.cache.Pin(*a);
    f.cache.Pin(*c);
    // With every slot pinned there is nothing to evict, and Store fails instead of overwriting an
    // entry someone holds.
    EXPECT_EQ(f.cache.Store(N("d.example"), kTypeA, CachePositive, 100, kT0).error(), Error::CountOverBudget);
    EXPECT_TRUE(f.cache.Store(N("a.example"), kTypeA, CachePositive, 10, kT0));
    f.cache.Unpin(*c);
    // An expired slot is reused before the earliest live one.
    auto d = f.cache.Store(N("d.example"), kTypeA, CachePositive, 100, kT0 + 3 * kDay);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, *c);
}

// The smallest cache shows the pin rule alone: the one slot is refused to another name while
// pinned, and given up after Unpin although its entry is still fresh.
TEST(DnsCache, CapacityOnePinnedRefusesASecondName) {
    CacheFixture f(1);
    auto a = f.cache.Store(N("only.example"), kTypeA, CachePositive, 100, kT0);
    ASSERT_TRUE(a);
    f.cache.Pin(*a);
    EXPECT_EQ(f.cache.Store(N("other.example"), kTypeA, CachePositive, 100, kT0).error(), Error::CountOverBudget);
    f.cache.Unpin(*a);
    EXPECT_TRUE(f.cache.Store(N("other.example"), kTypeA, CachePositive, 100, kT0));
}

TEST(DnsCache, RefreshClaimsAndEchRejection) {
    CacheFixture f;
    auto s = f.cache.Store(N("r.example"), kTypeA, CachePositive, 10, kT0);
    ASSERT_TRUE(s);
    // Ten seconds past the TTL, so the entry is stale and due for a refresh.
    const uint64_t later = kT0 + 20 * kSecond;
    // A claim is exclusive: the first caller gets to refresh, and others are turned away until it
    // is settled.
    EXPECT_TRUE(f.cache.ClaimRefresh(*s, later));
    EXPECT_FALSE(f.cache.ClaimRefresh(*s, later));  // in flight
    // Putting off gives the claim back but blocks new ones for 30 seconds, so a failing server
    // isn't asked at every lookup. The wait is over exactly at 30 seconds.
    f.cache.PutOffRefresh(*s, later);
    EXPECT_FALSE(f.cache.ClaimRefresh(*s, later + 30 * kSecond - 1));
    EXPECT_TRUE(f.cache.ClaimRefresh(*s, later + 30 * kSecond));

    DnsName key;
    // HTTPS records are stored under a name that includes a non-default port, so the key is built
    // from host and port and isn't simply ech.example.
    DnsName::HttpsLookupName(N("ech.example"), 8443, &key);
    auto h = f.cache.Store(key, kTypeHttps, CachePositive, 10, kT0);
    ASSERT_TRUE(h);
    HttpsRecordSummary sum;
    sum.priority = 1;
    sum.flags = SvcbEch;
    sum.present = 1;
    const uint8_t ech[] = {0, 2, 7, 7};
    f.cache.StoreHttps(*h, sum, ech);
    // The counter tells a hit from a miss: marking a name that isn't cached must leave it as it
    // is.
    const uint64_t changes = f.cache.ChangeCount();
    f.cache.MarkEchRejected("ech.example", 443);  // another port: another name
    EXPECT_EQ(f.cache.ChangeCount(), changes);
    EXPECT_NE(f.cache.FindStale(key, kTypeHttps, later), kCacheNone);
    // The caller passes host and port, not the key; the same lookup name is derived from them, in
    // any letter case.
    f.cache.MarkEchRejected("ECH.example", 8443);
    EXPECT_EQ(f.cache.ChangeCount(), changes + 1);
    EXPECT_EQ(f.cache.Summary(*h).echRejected, 1);
    // The entry was still stale-servable a moment ago. After a rejection its ECH data is known to
    // be bad, so only a new answer will do.
    EXPECT_EQ(f.cache.FindStale(key, kTypeHttps, later), kCacheNone);  // never served stale now
}

namespace {

// The golden file of the set built by FillGolden, written out field by field.
DnsCacheBytes GoldenFile(int64_t wall) {
    DnsCacheBytes out;
    // Writes the lowest n bytes of v, least significant first; every number in the file has this
    // order.
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto raw = [&](std::initializer_list<uint8_t> b) { out.insert(out.end(), b); };
    raw({'B', 'R', 'V', 'D'});
    le(1, 4);
    le(4, 4);
    // a.example A, TTL 300, two addresses.
    le(11, 1);
    // The name is in DNS wire form: a length byte before each label and a zero at the end, 2 + 8 +
    // 1 = 11 bytes.
    raw({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
    le(1, 2);
    le(1, 1);
    // The file holds the end of the TTL in wall-clock seconds, without the extra stale day,
    // because steady times mean nothing to another run.
    le(uint64_t(wall + 300), 8);
    le(0, 1);
    le(2, 1);
    // Each address is a tag, 4 or 6, and its bytes. The port 443 that FillGolden gives the first
    // one isn't written.
    raw({4, 192, 0, 2, 1, 4, 192, 0, 2, 2});
    // a.example AAAA no data, TTL 20000 capped at 10800.
    le(11, 1);
    raw({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
    le(28, 2);
    le(2, 1);
    le(uint64_t(wall + 10800), 8);
    le(0, 1);
    le(0, 1);
    // a.example HTTPS: priority 1, port 8443, h3 and h2, ECH, one IPv6 hint.
    le(11, 1);
    raw({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
    le(65, 2);
    le(1, 1);
    le(uint64_t(wall + 60), 8);
    le(1, 1);  // ECH rejected
    le(1, 1);
    raw({6, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    // The HTTPS tail: priority, port, flags, the ALPN count with two bytes per id, the present
    // byte, then the ECH length and its bytes.
    le(1, 2);
    le(8443, 2);
    le(SvcbPort | SvcbEch, 1);
    le(2, 1);
    le(26, 2);
    le(9, 2);
    le(1, 1);
    le(3, 2);
    raw({0, 1, 0x42});
    // nx.example A, NXDOMAIN, TTL 5.
    le(12, 1);
    raw({2, 'n', 'x', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
    le(1, 2);
    le(3, 1);
    le(uint64_t(wall + 5), 8);
    le(0, 1);
    le(0, 1);
    return out;
}

// The order of the stores is the order of entries in the file, and the offsets in the damaged-file
// test rely on it too. Changing a name, address or TTL here means changing GoldenFile as well.
void FillGolden(DnsCache& c, uint64_t now) {
    auto a = *c.Store(N("a.example"), kTypeA, CachePositive, 300, now);
    c.AddAddress(a, DnsCacheV4(1, 443));
    c.AddAddress(a, DnsCacheV4(2));
    c.Store(N("a.example"), kTypeAaaa, CacheNoData, 20000, now);
    auto h = *c.Store(N("a.example"), kTypeHttps, CachePositive, 60, now);
    c.AddAddress(h, DnsCacheV6(9));
    HttpsRecordSummary s;
    s.priority = 1;
    s.port = 8443;
    s.flags = SvcbPort | SvcbEch;
    s.alpnIds[0] = 26;
    s.alpnIds[1] = 9;
    s.alpnCount = 2;
    s.present = 1;
    const uint8_t ech[] = {0, 1, 0x42};
    c.StoreHttps(h, s, ech);
    // Must come after the HTTPS entry is stored, since only an existing entry can be marked.
    c.MarkEchRejected("a.example", 443);
    c.Store(N("nx.example"), kTypeA, CacheNxDomain, 5, now);
}

DnsCacheBytes SaveAll(const DnsCache& c, uint64_t now, int64_t wall) {
    // Room for the largest possible entry times the live count, plus the header; the buffer is cut
    // to the bytes really used afterwards.
    DnsCacheBytes buf(c.LiveCount(now) * kCacheFileMaxEntryBytes + kCacheFileHeaderBytes);
    DnsBuffer b{buf.data(), uint32_t(buf.size()), 0};
    auto n = c.Save(b, now, wall);
    EXPECT_TRUE(n);
    buf.resize(b.used);
    return buf;
}

}  // namespace

TEST(DnsCacheFile, GoldenBytes) {
    CacheFixture f;
    FillGolden(f.cache, kT0);
    const int64_t wall = 1700000000;
    EXPECT_EQ(SaveAll(f.cache, kT0, wall), GoldenFile(wall));
    // A buffer one byte short is refused and left alone; the file appends to what is there.
    DnsCacheBytes golden = GoldenFile(wall);
    DnsCacheBytes buf(golden.size() + 2, 0xEE);
    // Two bytes count as already used, so capacity golden.size() + 1 leaves one byte less than the
    // file needs.
    DnsBuffer small{buf.data(), uint32_t(golden.size() + 1), 2};
    EXPECT_EQ(f.cache.Save(small, kT0, wall).error(), Error::BufferTooSmall);
    EXPECT_EQ(small.used, 2u);
    DnsBuffer fits{buf.data(), uint32_t(buf.size()), 2};
    EXPECT_EQ(*f.cache.Save(fits, kT0, wall), 4u);
    // The file starts after the two bytes that were there before, not at the start of the buffer.
    EXPECT_EQ(DnsCacheBytes(buf.begin() + 2, buf.end()), golden);
}

TEST(DnsCacheFile, RoundTripKeepsExpiriesToTheSecondAndDropsPorts) {
    CacheFixture f;
    // The 123,456 extra microseconds give every expiry a fraction that the file, counting whole
    // seconds, can't hold.
    FillGolden(f.cache, kT0 + 123456);  // expiries with a sub-second part
    const uint64_t now = kT0 + 50 * kSecond;
    const int64_t wall = 1700000000;
    DnsCacheBytes file = SaveAll(f.cache, now, wall);
    CacheFixture g;
    auto loaded = g.cache.Load(file, now, wall);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, 4u);
    // The fractions were cut by the first save, so saving the loaded entries at the same time must
    // give the same bytes.
    EXPECT_EQ(SaveAll(g.cache, now, wall), file);
    auto a = g.cache.FindFresh(N("a.example"), kTypeA, now);
    ASSERT_NE(a, kCacheNone);
    ASSERT_EQ(g.cache.Addresses(a).size(), 2u);
    EXPECT_EQ(g.cache.Addresses(a)[0].port, 0);
    EXPECT_EQ(g.cache.Addresses(a)[0], DnsCacheV4(1));
    // Expiry to the second: the remaining TTL of 300 - 50 seconds, the fraction cut.
    const uint64_t left = f.cache.ExpiryOf(f.cache.FindFresh(N("a.example"), kTypeA, now)) - kDay - now;
    EXPECT_EQ(g.cache.ExpiryOf(a) - kDay - now, left / kSecond * kSecond);
    DnsName key = N("a.example");
    auto h = g.cache.FindFresh(key, kTypeHttps, now);
    ASSERT_NE(h, kCacheNone);
    EXPECT_EQ(g.cache.Summary(h).echRejected, 1);
    EXPECT_EQ(g.cache.Summary(h).port, 8443);
    EXPECT_EQ(g.cache.Ech(h).size(), 3u);
    // The NXDOMAIN entry's TTL is over: it is kept (and saved) for its day, never served.
    EXPECT_EQ(g.cache.FindFresh(N("nx.example"), kTypeA, now), kCacheNone);
    EXPECT_EQ(g.cache.FindStale(N("nx.example"), kTypeA, now), kCacheNone);
    EXPECT_EQ(g.cache.LiveCount(now), 4u);
}

TEST(DnsCacheFile, OldEntriesAreSkipped) {
    // Saved a day and a half ago: entries whose TTL ended more than a day before now are
    // not loaded, the others come back stale with what is left of their day.
    CacheFixture f;
    const uint64_t then = kT0;
    ASSERT_TRUE(f.cache.Store(N("short.example"), kTypeA, CachePositive, 60, then));
    // Relies on a new cache filling its slots from 0 upwards, so this is short.example and slot 1
    // is long.example.
    f.cache.AddAddress(0, DnsCacheV4(1));
    ASSERT_TRUE(f.cache.Store(N("long.example"), kTypeA, CachePositive, 86400, then));
    f.cache.AddAddress(1, DnsCacheV4(2));
    const int64_t wallThen = 1700000000;
    DnsCacheBytes file = SaveAll(f.cache, then, wallThen);
    CacheFixture g;
    // 129,600 seconds is a day and a half. The 60-second TTL ended 129,540 seconds ago, more than
    // a day; the one-day TTL ended 43,200 seconds ago, so half a stale day is left.
    const int64_t wallNow = wallThen + 129600;
    // Only five seconds after the steady clock's zero, as after a restart. The TTL of long.example
    // ended before that zero, so the expiry has to be worked out without going below it.
    const uint64_t steadyNow = 5 * kSecond;
    auto loaded = g.cache.Load(file, steadyNow, wallNow);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, 1u);
    EXPECT_EQ(g.cache.FindStale(N("short.example"), kTypeA, steadyNow), kCacheNone);
    auto l = g.cache.FindStale(N("long.example"), kTypeA, steadyNow);
    ASSERT_NE(l, kCacheNone);
    EXPECT_EQ(g.cache.ExpiryOf(l), steadyNow + kDay - 43200 * kSecond);
}

TEST(DnsCacheFile, DamagedFilesAreRefusedWithTheirCodes) {
    CacheFixture f;
    FillGolden(f.cache, kT0);
    const int64_t wall = 1700000000;
    const DnsCacheBytes good = SaveAll(f.cache, kT0, wall);
    // The header takes 12 bytes: four each for magic, version and entry count.
    const size_t first = 12;  // the first entry: a.example A
    // Every entry has 14 fixed bytes besides its name: length 1, type 2, status 1, expiry 8,
    // rejected flag 1, address count 1. The A entry adds 11 for the name and 10 for two addresses,
    // the AAAA entry only the name, so HTTPS starts at 12 + 35 + 25 = 72.
    const size_t https = 12 + (14 + 11 + 10) + (14 + 11);
    // Load checks the layout of the whole file first and stores nothing if that fails.
    // Contradictions inside an entry are found only while storing, so the entries before it stay:
    // two before the HTTPS entry, four before an appended fifth.
    struct Case {
        const char* what;
        std::function<void(DnsCacheBytes&)> edit;
        Error error;
        uint32_t keptBefore;  // entries stored before a failure of the second pass
    } cases[] = {
        {"short header", [](DnsCacheBytes& b) { b.resize(11); }, Error::Truncated, 0},
        {"bad magic", [](DnsCacheBytes& b) { b[0] = 'X'; }, Error::InvalidStructure, 0},
        {"version 2", [](DnsCacheBytes& b) { b[4] = 2; }, Error::InvalidStructure, 0},
        {"count one more", [](DnsCacheBytes& b) { b[8] = 5; }, Error::Truncated, 0},
        {"count one less", [](DnsCacheBytes& b) { b[8] = 3; }, Error::TrailingBytes, 0},
        {"one byte more", [](DnsCacheBytes& b) { b.push_back(0); }, Error::TrailingBytes, 0},
        {"cut in the last entry", [](DnsCacheBytes& b) { b.pop_back(); }, Error::Truncated, 0},
        {"address tag 5", [&](DnsCacheBytes& b) { b[first + 1 + 11 + 13] = 5; }, Error::InvalidStructure, 0},
        {"nine addresses", [&](DnsCacheBytes& b) { b[first + 1 + 11 + 12] = 9; }, Error::InvalidStructure, 0},
        {"alpn count 9", [&](DnsCacheBytes& b) { b[https + 1 + 11 + 13 + 17 + 5] = 9; }, Error::InvalidStructure, 0},
        {"type 2", [&](DnsCacheBytes& b) { b[first + 1 + 11] = 2; }, Error::InvalidStructure, 0},
        {"status 4", [&](DnsCacheBytes& b) { b[first + 1 + 11 + 2] = 4; }, Error::InvalidStructure, 0},
        {"name with pointer", [&](DnsCacheBytes& b) { b[first + 1 + 2] = 0xC0; }, Error::InvalidStructure, 0},
        {"A with an IPv6 address", [&](DnsCacheBytes& b) {
             // A well-formed fifth entry except that type A carries an address with tag 6. The
             // 0x7f puts its expiry far in the future, so it can't be skipped as old before the
             // mismatch is seen.
             DnsCacheBytes e = {11, 1, 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0, 1, 6};
             e.resize(e.size() + 16, 1);
             b.insert(b.end(), e.begin(), e.end());
             // The entry count must follow, or the added bytes would be reported as trailing
             // instead.
             b[8] = 5;
         }, Error::InvalidStructure, 4},
        {"ECH rejected on an A entry", [&](DnsCacheBytes& b) { b[first + 1 + 11 + 11] = 1; }, Error::InvalidStructure, 0},
        {"ECH flag without ECH", [&](DnsCacheBytes& b) { b[https + 1 + 11 + 13 + 17 + 4] = SvcbPort; }, Error::InvalidStructure, 2},
        {"unknown ALPN id", [&](DnsCacheBytes& b) { b[https + 1 + 11 + 13 + 17 + 6] = 43; }, Error::InvalidStructure, 2},
        {"present 0", [&](DnsCacheBytes& b) { b[https + 1 + 11 + 13 + 17 + 10] = 0; }, Error::InvalidStructure, 2},
    };
    for (const Case& c : cases) {
        DnsCacheBytes b = good;
        c.edit(b);
        // A cache of its own per case, so the live count shows just what this damaged file left
        // behind.
        CacheFixture g;
        auto r = g.cache.Load(b, kT0, wall);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(g.cache.LiveCount(kT0), c.keptBefore) << c.what;
    }
}

TEST(DnsCacheFile, MoreLoadableEntriesThanSlotsLoadsNothing) {
    // Five entries are saved and four slots are offered. The number is compared before anything is
    // stored, so the smaller cache stays empty and isn't filled with the first four.
    CacheFixture f(8);
    for (int i = 0; i < 5; ++i) {
        auto s = f.cache.Store(N(("n" + std::to_string(i) + ".example").c_str()), kTypeA, CachePositive, 100, kT0);
        f.cache.AddAddress(*s, DnsCacheV4(uint8_t(i)));
    }
    DnsCacheBytes file = SaveAll(f.cache, kT0, 1000000);
    CacheFixture g(4);
    EXPECT_EQ(g.cache.Load(file, kT0, 1000000).error(), Error::CountOverBudget);
    EXPECT_EQ(g.cache.Used(), 0u);
}

TEST(DnsCacheFile, MutatedFilesGiveOnlyTheirCodes) {
    CacheFixture f;
    FillGolden(f.cache, kT0);
    const DnsCacheBytes good = SaveAll(f.cache, kT0, 1700000000);
    const std::set<Error> allowed = {Error::Truncated, Error::InvalidStructure, Error::TrailingBytes,
                                     Error::CountOverBudget};
    // The fixed seed makes every run try the same mutations, so a failing round can be repeated.
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        DnsCacheBytes b = good;
        // One to three single-bit flips per round, each at a random byte.
        for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        // About one round in four also cuts the file to a random length, from nothing up to its
        // full size.
        if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
        CacheFixture g(4);
        auto r = g.cache.Load(b, kT0, 1700000000);
        // A mutated file may still load, for example when the flipped bit lies in an address, so
        // success is fine. A failure has to use one of the listed codes.
        if (!r) {
            ASSERT_TRUE(allowed.count(r.error())) << int(r.error());
        }
        // Holds after failures as well, since a load that breaks off can leave earlier entries in
        // place.
        ASSERT_LE(g.cache.Used(), 4u);
    }
}
