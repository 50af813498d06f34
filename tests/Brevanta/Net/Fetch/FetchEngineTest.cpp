// The fetch engine's creation and teardown against real components: the "fetch rows"
// arena measured in the arena statistics, the pump, streams and client sized from the
// configuration, DNS over HTTPS through the engine's own client to nginx on 127.0.0.1,
// a shared resolver left to its owner, the "BRVD" file round trip, DNS prefetch with the
// HSTS port upgrade, the wall clock, and a TLS handshake whose certificate arrives
// brotli-compressed and is decoded by the engine's decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FetchTestSupport.h"
#include "../Dns/DohPeer.h"
#include "../Transport/TestPki.h"
#include "Net/Quic/QuicConnections.h"
#include "../Transport/TlsHarness.h"
#include "Host/Arena.h"
#include "Net/Cache/ContentDecoders.h"
#include "Net/Fetch/FetchEngine.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Fetch;
using Core::Error;
namespace Q = Oskeldar::Quorvane;

namespace {

using FetchTest::Make;
using FetchTest::TestConfig;
using DohPeer::RefusingSystemResolver;

// One pass of the engine's components, the way the pump loop drives them.
void Turn(FetchEngine& e, uint32_t waitMs = 2) {
    // The client is flushed on both sides of the poll: the first call covers what the test queued
    // since the last turn, the last one what the event handlers queued, so neither waits for
    // another turn.
    e.Client()->Flush();
    // A failed poll and a poll with zero events both skip the handlers; the second flush runs
    // either way.
    if (auto n = e.Pump()->Poll(waitMs); n && *n) {
        // The client and the resolver are handed the same batch of events. With a shared resolver
        // the engine has none of its own, so the pointer is checked before use.
        e.Client()->OnPumpEvents(e.Pump()->Events());
        if (e.OwnResolver()) e.OwnResolver()->OnPumpEvents(e.Pump()->Events());
    }
    e.Client()->Flush();
}

// Seconds on the steady clock, for deadlines such as Now() + 10. A change of the system time
// cannot shorten or stretch such a wait.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(FetchEngineCreate, DefaultsAreTheConfigurationTable) {
    const FetchEngineConfig c;
    EXPECT_EQ(c.rows, 32u);
    EXPECT_EQ(c.streams, 16u);
    EXPECT_EQ(c.userAgent, "Brevanta/0.1");
    EXPECT_EQ(c.requestTimeoutUs, 30000000u);
    EXPECT_EQ(c.decodedBudget, 16777216u);
    EXPECT_EQ(c.ratioBudget, 1024u);
    EXPECT_EQ(c.ratioGrace, 1048576u);
    EXPECT_EQ(c.clientFlag, 1);
    EXPECT_TRUE(c.offerHttp2);
    EXPECT_TRUE(c.http3);
    EXPECT_TRUE(c.builtInHsts);
    EXPECT_EQ(c.sharedResolver, nullptr);
    EXPECT_EQ(c.trust, nullptr);
    EXPECT_EQ(c.cookieJar, nullptr);
    EXPECT_EQ(c.httpCache, nullptr);
    EXPECT_EQ(c.hstsStore, nullptr);
    EXPECT_EQ(c.wallClock, nullptr);
    // The sixteen values stand in the order of the struct's fields in memory, since the comparison
    // below goes by position and not by name. The index in a failure message is therefore the
    // field's place, counted from 0.
    const uint32_t h2[16] = {65536, 6291456, 15728640, 65536, 16777216, 67108864, 4096, 100,
                             16,    64,      10000,    100,   100,      65536,    16384, 2147483647};
    // The copy below reads the struct as sixteen 32-bit values, 64 bytes. A field added or removed
    // stops the build here instead of leaving a value unchecked; two swapped fields pass this
    // check and show only if their values differ.
    static_assert(sizeof(Http::Http2Settings) == sizeof h2);
    uint32_t got[16];
    std::memcpy(got, &c.http2, sizeof got);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], h2[i]) << "HTTP/2 value " << i;
    EXPECT_EQ(c.http3Settings.max_field_section_size, 65536u);
    EXPECT_EQ(c.http3Settings.max_settings, 64u);
    const Net::QuicConfig& q = c.quic.transport;
    // Both lists must keep the same order. Comparing them as vectors prints all ten values when
    // one differs.
    EXPECT_EQ(std::vector<uint64_t>({q.rows, q.arenaPerConnection, q.receiveBuffer, q.initialMaxData,
                                     q.initialMaxStreamData, q.initialMaxStreamsBidi, q.initialMaxStreamsUni,
                                     q.reserveEntries, q.idleTimeoutUs, q.handshakeTimeoutUs}),
              std::vector<uint64_t>({8, 1048576, 524288, 393216, 131072, 16, 8, 64, 30000000, 10000000}));
    EXPECT_EQ(c.quic.fallbackDelayUs, 250000u);
    EXPECT_EQ(c.dns.queryRows, 16u);
    EXPECT_EQ(c.dns.cacheEntries, 256u);
}

// Create must refuse these counts with an error and leave no arena behind, whichever component it
// would have made first.
TEST(FetchEngineCreate, BadCountsCreateNothing) {
    // The cases are zero rows, one row more than the accepted 65535, zero streams, and the largest
    // 32-bit count. With that last one, sizes such as rows × 65536 no longer fit in 32 bits.
    struct Case {
        uint32_t rows, streams;
    } cases[] = {{0, 4}, {65536, 4}, {4, 0}, {0xFFFFFFFFu, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rows) + " rows, " + std::to_string(k.streams) + " streams");
        // The arena statistics are kept per category and not per engine, so the live counts are
        // read before each attempt and compared afterwards.
        const int64_t rowsArenas = Q::ArenaCategoryStats(Q::ArenaFetchRows).liveArenas;
        const int64_t pumps = Q::ArenaCategoryStats(Q::ArenaPump).liveArenas;
        const int64_t decoders = Q::ArenaCategoryStats(Q::ArenaDecoders).liveArenas;
        // Create is called directly because the error it returns is what the test looks at.
        auto e = FetchEngine::Create(TestConfig(k.rows, k.streams), Q::VirtualMemoryBackend());
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error(), Error::CountOverBudget);
        EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaFetchRows).liveArenas, rowsArenas);
        EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaPump).liveArenas, pumps);
        EXPECT_EQ(Q::ArenaCategoryStats(Q::ArenaDecoders).liveArenas, decoders);
    }
}

// The upper edge of the range: 65535 rows pass here, while 65536 are refused in the test above.
// The arena formula gives about 9.1 GB for this count, so it depends on reserving address space of
// that size.
TEST(FetchEngineCreate, TheLargestRowCountIsAccepted) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    FetchEngineConfig c = TestConfig(65535, 1);
    c.http3 = false;
    FetchEnginePtr e = Make(c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Rows().rows, 65535u);
    EXPECT_EQ(e->Rows().urlsLength, 65535ull * 8192);
    EXPECT_EQ(e->ClientSettings().max_requests, 65535u);
}

// The reservation is recomputed by hand and compared with the growth in the statistics. For 32
// rows and 4096-byte pages: 1,060,864 for the slots rounded up to 259 pages, 4,194,304 for heads
// and values, 262,144 for URLs and 32,768 for 8 pages, 5,550,080 in all, plus the arena's header.
TEST(FetchEngineCreate, TheFetchRowsArenaReservesTheFormula) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    const uint64_t page = Q::SystemPageSize();
    const uint64_t header = Q::RoundUpToPage(sizeof(Q::Arena));
    for (const uint32_t rows : {1u, 32u, 100u}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        // Only differences from this snapshot are checked, so fetch-row arenas that were already
        // alive do not disturb the result.
        const Q::ArenaStats before = Q::ArenaCategoryStats(Q::ArenaFetchRows);
        FetchEnginePtr e = Make(TestConfig(rows, 2));
        ASSERT_TRUE(e);
        const Q::ArenaStats after = Q::ArenaCategoryStats(Q::ArenaFetchRows);
        // The casts make the products 64-bit. The slots are the one part that does not grow with
        // the row count.
        const uint64_t formula = Q::RoundUpToPage(1059840) + uint64_t(rows) * 65536 * 2 + uint64_t(rows) * 8192 + 8 * page;
        EXPECT_EQ(after.liveArenas - before.liveArenas, 1);
        // The header is rounded to whole pages separately and comes on top of the formula.
        EXPECT_EQ(uint64_t(after.reservedBytes - before.reservedBytes), Q::RoundUpToPage(formula) + header);
        const FetchRowTable& t = e->Rows();
        EXPECT_EQ(t.urlsLength, uint64_t(rows) * 8192);
        EXPECT_EQ(t.headsLength, uint64_t(rows) * 65536);
        EXPECT_EQ(t.valuesLength, uint64_t(rows) * 65536);
        // The table reports the exact slot length, 1,059,840 bytes, although the reservation
        // counts it rounded up to whole pages.
        EXPECT_EQ(t.slotsLength, 1059840u);
        EXPECT_EQ(t.arena->RegionCount(), 4u);
        EXPECT_EQ(t.bodyBudget, 16777216u);
        EXPECT_EQ(t.decodedBufferSize, 16777217u);
        // The engine is destroyed inside the loop so that its arena's release can be measured: the
        // live count and the reserved bytes must both return to the snapshot.
        e.reset();
        const Q::ArenaStats gone = Q::ArenaCategoryStats(Q::ArenaFetchRows);
        EXPECT_EQ(gone.liveArenas, before.liveArenas);
        EXPECT_EQ(gone.reservedBytes, before.reservedBytes);
    }
}

TEST(FetchEngineCreate, PumpStreamsAndClientAreSizedFromTheConfiguration) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    // The DoH URL only has to parse here; nothing is asked.
    const std::string doh = "https://127.0.0.1:9/dns-query";
    // The expected sizes are written as sums to keep the rule visible. The first row comes to 112
    // sockets and 224 buffers, the last to 122 and 256. D is 3 × 16 query rows = 48 in all four
    // cases, but only DoH adds those 48 to the 4 requests and raises the streams from 4 to 6.
    struct Case {
        bool http3, doh, offerHttp2;
        uint32_t sockets, buffers, streams, requests;
    } cases[] = {
        // S = 4, D = 48: (2 or 3) × S + 2 × D + 8 sockets, 2 × (D + 32 + 8 × S) buffers.
        {false, false, true, 2 * 4 + 96 + 8, 2 * (48 + 32 + 32), 4, 4},
        {true, false, true, 3 * 4 + 96 + 8, 2 * (48 + 32 + 32), 4, 4},
        // DoH: S = 6 and 3 × query slots more requests.
        {false, true, false, 2 * 6 + 96 + 8, 2 * (48 + 32 + 48), 6, 4 + 48},
        {true, true, true, 3 * 6 + 96 + 8, 2 * (48 + 32 + 48), 6, 4 + 48},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.http3 ? "HTTP/3 on" : "HTTP/3 off") + (k.doh ? ", DoH" : ""));
        FetchEngineConfig c = TestConfig(4, 4);
        c.http3 = k.http3;
        c.offerHttp2 = k.offerHttp2;
        // This value and the 77 below differ from the defaults, so finding them in the client's
        // settings proves they were passed on from the configuration.
        c.requestTimeoutUs = 1234567;
        c.http2.max_concurrent_streams = 77;
        if (k.doh) {
            // The configuration takes a pointer and a length, not a string, so the text has to
            // outlive its use. That is why the URL is declared outside the loop.
            c.dns.dohUrl = doh.data();
            c.dns.dohUrlLength = doh.size();
        }
        // Read before the engine exists, so that the growth checked below is what this engine's
        // pump reserved.
        const int64_t pumpReserved = Q::ArenaCategoryStats(Q::ArenaPump).reservedBytes;
        FetchEnginePtr e = Make(c);
        ASSERT_TRUE(e);
        const Net::PumpConfig& p = e->PumpSettings();
        EXPECT_EQ(p.maxSockets, k.sockets);
        EXPECT_EQ(p.chunkSize, 16384u);
        EXPECT_EQ(p.chunkCount, k.buffers);
        EXPECT_EQ(p.maxTimers, 256u);
        EXPECT_EQ(p.maxEvents, 256u);
        // The pump that exists is the one these settings describe.
        EXPECT_GE(uint64_t(Q::ArenaCategoryStats(Q::ArenaPump).reservedBytes - pumpReserved),
                  Net::SocketPump::ArenaReserveFor(p));
        EXPECT_EQ(e->Streams()->Count(), k.streams);
        EXPECT_EQ(e->UsesDoh(), k.doh);
        EXPECT_EQ(e->CreatedQuicEndpoints(), k.http3);
        const Http::HttpClientSettings& s = e->ClientSettings();
        EXPECT_EQ(s.max_requests, k.requests);
        EXPECT_EQ(s.max_connections, k.streams);
        EXPECT_EQ(s.max_connections_per_origin, 6u);
        EXPECT_EQ(s.exchange_timeout_us, 1234567u);
        EXPECT_EQ(s.http2.max_concurrent_streams, 77u);
        EXPECT_EQ(s.stream_source, e->Streams());
        // HTTP/3 on: one QUIC slot per connection row.
        EXPECT_EQ(s.quic != nullptr, k.http3);
        // EXPECT_EQ does not end the test when it fails, so the pointer is tested again before it
        // is followed.
        if (s.quic) {
            EXPECT_EQ(s.quic->Count(), k.streams);
        }
        EXPECT_EQ(s.alt_svc_capacity, 64u);
        // The resolver holds the engine's client only when it has DoH queries to send through it;
        // otherwise the pointer stays null.
        EXPECT_EQ(e->OwnResolver()->AttachedHttpClient(), k.doh ? e->Client() : nullptr);
        EXPECT_EQ(e->OwnResolver()->DohConfigured(), k.doh);
    }
}

TEST(FetchEngineServices, WallSecondsIsTheConfiguredClockOrTheSystemClock) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    FetchEngineConfig c = TestConfig();
    // The number is larger than a signed 32-bit integer can hold, so a clock value cut down to 32
    // bits on the way would fail the comparison.
    c.wallClock = [] { return int64_t(4102444799); };
    FetchEnginePtr e = Make(c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->WallSeconds(), 4102444799);
    FetchEnginePtr plain = Make(TestConfig());
    ASSERT_TRUE(plain);
    // time() reads a coarse clock that may lag the system clock by a tick.
    auto seconds = [] {
        using namespace std::chrono;
        // The lambda is itself named seconds and hides the chrono type inside its own body, hence
        // the full name. The cast drops the fraction.
        return int64_t(duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
    };
    // The engine's reading is bracketed between two others, because a second may tick over between
    // the calls and an exact comparison would then fail.
    const int64_t before = seconds();
    const int64_t got = plain->WallSeconds();
    const int64_t after = seconds();
    EXPECT_GE(got, before);
    EXPECT_LE(got, after);
}

TEST(FetchEngineServices, DnsCacheFileSizeAndTheBrvdRoundTrip) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    QvTest::ScratchDir dir("brevanta-fetch");
    const std::string path = dir / "dns.brvd";
    FetchEnginePtr e = Make(TestConfig());
    ASSERT_TRUE(e);
    // An empty cache still needs 12 bytes; each entry then adds 1454 to the reported size.
    EXPECT_EQ(e->DnsCacheFileSize(), 12u);
    Dns::DnsCache& cache = e->OwnResolver()->Cache();
    // Entries are stored and later looked up against the same steady clock; a wall-clock value
    // would not be comparable with it.
    const uint64_t now = Net::SteadyClockMicros();
    const char* names[] = {"a.example", "b.example", "c.example"};
    for (const char* n : names) {
        auto name = Dns::DnsName::FromText(n);
        ASSERT_TRUE(name);
        auto slot = cache.Store(*name, 1, Dns::CachePositive, 3600, now);
        ASSERT_TRUE(slot);
        cache.AddAddress(*slot, Net::SocketAddress::Ipv4(127, 0, 0, 2, 0));
    }
    // Three entries give 12 + 3 × 1454 = 4374 bytes. This is an upper bound for the file, so the
    // size on disk is checked as a range and not for equality.
    EXPECT_EQ(e->DnsCacheFileSize(), 12u + 1454u * 3);
    ASSERT_TRUE(e->SaveDnsCache(path).IsOk());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GE(uint64_t(st.st_size), 12u);
    EXPECT_LE(uint64_t(st.st_size), e->DnsCacheFileSize());

    // The second engine has a resolver and cache of its own, so the entry found below can only
    // have come from the file.
    FetchEnginePtr next = Make(TestConfig());
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->LoadDnsCache(path).IsOk());
    EXPECT_EQ(next->DnsCacheFileSize(), 12u + 1454u * 3);
    auto name = Dns::DnsName::FromText("b.example");
    ASSERT_TRUE(name);
    EXPECT_NE(next->OwnResolver()->Cache().FindFresh(*name, 1, Net::SteadyClockMicros()), Dns::kCacheNone);
    // A file that is absent and one with foreign contents must both be reported as a failed
    // status.
    EXPECT_FALSE(next->LoadDnsCache(dir / "missing.brvd").IsOk());
    dir.Write("junk.brvd", "not a cache file at all");
    EXPECT_FALSE(next->LoadDnsCache(dir / "junk.brvd").IsOk());
}

TEST(FetchEngineServices, ASharedResolverIsLeftToItsOwner) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    Net::PumpConfig pc;
    pc.maxSockets = 32;
    pc.chunkSize = 16384;
    pc.chunkCount = 32;
    pc.maxTimers = 64;
    pc.maxEvents = 64;
    pc.clock = Net::SteadyClockMicros;
    auto pump = Net::SocketPump::Create(pc);
    ASSERT_TRUE(pump);
    FetchEngineConfig c = TestConfig();
    // The resolver works on this test's pump through a plain pointer. The pump is declared first,
    // so it is destroyed after the resolver.
    auto made = Dns::DnsResolver::Create(c.dns, pump->get());
    ASSERT_TRUE(made);
    Dns::DnsResolverPtr shared = std::move(*made);
    // The configuration only borrows the resolver; the owning pointer stays in this test and must
    // outlive the engine made below.
    c.sharedResolver = shared.get();
    // A DoH URL does not count without an own resolver.
    const std::string doh = "https://127.0.0.1:9/dns-query";
    c.dns.dohUrl = doh.data();
    c.dns.dohUrlLength = doh.size();
    {
        // The inner scope ends the engine's life before the resolver's, so the checks after it see
        // what the engine's teardown left behind.
        FetchEnginePtr e = Make(c);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->OwnResolver(), nullptr);
        EXPECT_EQ(e->Resolver(), shared.get());
        EXPECT_FALSE(e->UsesDoh());
        EXPECT_EQ(e->Streams()->Count(), 4u);
        // D is 0 with a shared resolver.
        EXPECT_EQ(e->PumpSettings().maxSockets, 3u * 4 + 8);
        // The code is NotImplemented and not a file error, so the refusal comes from the missing
        // own resolver, whatever the path.
        EXPECT_EQ(e->LoadDnsCache("/nonexistent.brvd").code, Error::NotImplemented);
        EXPECT_FALSE(e->LoadDnsCache("/nonexistent.brvd").IsOk());
        EXPECT_FALSE(e->SaveDnsCache("/nonexistent.brvd").IsOk());
        EXPECT_EQ(e->SaveDnsCache("/nonexistent.brvd").code, Error::NotImplemented);
        EXPECT_EQ(e->DnsCacheFileSize(), 0u);
        // Prefetching reports success here but starts nothing: the shared resolver's count stays
        // at 0.
        EXPECT_TRUE(e->PrefetchDns("https://www.example/").has_value());
        EXPECT_EQ(shared->PrefetchesInFlight(), 0u);
    }
    // A client left attached would be a dangling pointer by now, because the engine that owned it
    // is gone.
    EXPECT_EQ(shared->AttachedHttpClient(), nullptr);
    // Still usable after the engine is gone.
    const std::string host = "www.example";
    auto q = shared->Start(std::span<const char>(host.data(), host.size()), 443);
    ASSERT_TRUE(q);
    Net::ResolverResult r;
    // The pump has not been polled since Start, so the query cannot have finished and must still
    // be running.
    EXPECT_EQ(shared->Result(*q, &r).state, Net::ResolverRunning);
    shared->Cancel(*q);
    auto p = shared->Prefetch(std::span<const char>(host.data(), host.size()), 443);
    // Two results are checked: that the call did not fail, and then the value it carries, which is
    // true when a prefetch was started.
    ASSERT_TRUE(p);
    EXPECT_TRUE(*p);
    EXPECT_EQ(shared->PrefetchesInFlight(), 1u);
}

TEST(FetchEngineServices, PrefetchDnsUpgradesTheHttpPortForHstsHosts) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    auto store = HstsStore::Create(HstsStoreLimits{16, 0});
    ASSERT_TRUE(store);
    FetchEngineConfig c = TestConfig(4, 4);
    // No turn is run in this test, so the prefetches stay in flight and pile up. The four cases
    // that start one fit in these 8 rows.
    c.dns.queryRows = 8;
    c.hstsStore = store->get();
    // The engine's clock stands at the moment the header below is processed, within its 3600
    // seconds, so the host counts as HSTS whatever the real date is.
    c.wallClock = [] { return int64_t(1700000000); };
    ASSERT_TRUE((*store)->ProcessHeader("secure.example", "max-age=3600", 1700000000).IsOk());
    FetchEnginePtr e = Make(c);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->IsHstsHost("secure.example"));
    EXPECT_FALSE(e->IsHstsHost("plain.example"));
    // Only the default HTTP port is upgraded: secure.example goes from 80 to 443, but an explicit
    // 8080 is kept. Text that is no URL and schemes other than http and https start nothing.
    struct Case {
        const char* url;
        const char* host;  // null: nothing is started
        uint16_t port;
    } cases[] = {
        {"http://secure.example/page", "secure.example", 443},
        {"http://plain.example/", "plain.example", 80},
        {"http://secure.example:8080/", "secure.example", 8080},
        {"https://other.example:8443/x", "other.example", 8443},
        {"not a url", nullptr, 0},
        {"ftp://files.example/", nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        const uint32_t before = e->OwnResolver()->PrefetchesInFlight();
        // The call succeeds for unusable URLs too, so only the in-flight count tells whether
        // something was started.
        EXPECT_TRUE(e->PrefetchDns(k.url).has_value());
        const Dns::DnsResolver& r = *e->OwnResolver();
        if (!k.host) {
            EXPECT_EQ(r.PrefetchesInFlight(), before);
            continue;
        }
        ASSERT_EQ(r.PrefetchesInFlight(), before + 1);
        bool found = false;
        // Rows are searched without assuming which one the resolver picked. Free rows and ordinary
        // queries are passed over, since only a live prefetch row may match.
        for (uint32_t i = 0; i < r.RowCount(); ++i) {
            const Dns::DnsQueryRow& row = r.Row(i);
            if (row.state == Dns::RowFree || !row.prefetch) continue;
            if (std::string_view(row.host, row.hostLength) == k.host && row.port == k.port) found = true;
        }
        EXPECT_TRUE(found);
    }
    // The URL is 20 + 8192 = 8212 characters, more than the 8192 bytes a fetch row has for one. It
    // is ignored like the other unusable URLs, again without an error.
    std::string tooLong = "http://long.example/" + std::string(8192, 'a');
    const uint32_t before = e->OwnResolver()->PrefetchesInFlight();
    EXPECT_TRUE(e->PrefetchDns(tooLong).has_value());
    EXPECT_EQ(e->OwnResolver()->PrefetchesInFlight(), before);
    EXPECT_EQ(FetchTest::SystemResolver().starts, 0);
}

TEST(FetchEngineServices, WithoutAStoreTheBuiltInListDecides) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    FetchEngineConfig c = TestConfig();
    FetchEnginePtr on = Make(c);
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->IsHstsHost("example.app"));
    EXPECT_FALSE(on->IsHstsHost("example.test"));
    // Only this switch changes between the two engines, so the different answer for the same host
    // shows that the built-in list gave the first one.
    c.builtInHsts = false;
    FetchEnginePtr off = Make(c);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->IsHstsHost("example.app"));
}

// The certificate comes brotli-compressed (algorithm 2) and only the engine's decoders
// can open it: the trust settings list no decompressor of their own.
TEST(FetchEngineTls, ACompressedCertificateIsDecodedByTheEngine) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    TlsHarness::ServerOptions o;
    o.brotli = true;
    o.alpn = {"http/1.1"};
    TlsHarness::Server server(o);
    ASSERT_NE(server.Port(), 0);
    FetchEngineConfig c = TestConfig();
    c.http3 = false;
    FetchEnginePtr e = Make(c);
    ASSERT_TRUE(e);
    // The totals start at 0, so the growth checked at the end comes from this connection.
    ASSERT_EQ(e->Decoders()->EncodedTotal(), 0u);
    struct Seen {
        bool done = false;
        Core::Status status;
    } seen;
    Http::HttpRequestSpec spec;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    spec.url = url;
    // The callback captures nothing and so can be a plain function; the address of the result
    // travels through the request's user value and is turned back into a pointer there.
    spec.user = reinterpret_cast<uint64_t>(&seen);
    spec.callbacks.on_complete = [](uint64_t u, Http::RequestHandle, Core::Status s) {
        auto* k = reinterpret_cast<Seen*>(u);
        k->done = true;
        k->status = s;
    };
    auto h = e->Client()->Open(spec);
    ASSERT_TRUE(h);
    // The echo server answers the request with itself, which is no response: the
    // handshake is what this test is about.
    const double end = Now() + 10;
    while (!seen.done && Now() < end && server.Handshakes() == 0) Turn(*e);
    while (!seen.done && Now() < end && e->Decoders()->EncodedTotal() == 0) Turn(*e);
    // The first loop above waits for the server to count a handshake, the second for the decoders
    // to have read input, because the two sides need not get there in the same turn. Both share
    // one limit of 10 seconds.
    EXPECT_EQ(server.Handshakes(), 1);
    EXPECT_GT(e->Decoders()->EncodedTotal(), 0u);
    // More bytes came out than went in, so the certificate was really expanded and not just passed
    // through.
    EXPECT_GT(e->Decoders()->DecodedTotal(), e->Decoders()->EncodedTotal());
    // No fatal alert: close_notify (0) may follow the refused response.
    for (int a : server.Alerts()) EXPECT_EQ(a, 0) << "alert " << a;
}

// The responder and nginx are started once and shared by the suite, while each test gets a fresh
// engine whose DoH URL points at nginx, which forwards to the responder.
struct FetchEngineDoh : ::testing::Test {
    static DohPeer::Responder* responder;
    static DohPeer::Nginx* nginx;
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        responder = new DohPeer::Responder();
        // Without a PKI or a listening responder nginx is not started and its pointer stays null.
        // SetUp checks the same conditions in the same order, so a test fails with the actual
        // cause before it could follow that pointer.
        if (pki.ok && responder->port)
            nginx = new DohPeer::Nginx(pki.Path("chain.pem"), pki.Path("leaf.key"), responder->port);
    }
    static void TearDownTestSuite() {
        // nginx goes first because it forwards to the responder.
        delete nginx;
        delete responder;
        nginx = nullptr;
        responder = nullptr;
    }
    // Members are destroyed in reverse order, so the engine goes before the string whose bytes its
    // configuration pointed to.
    std::string url;
    FetchEnginePtr engine;

    void SetUp() override {
        ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
        ASSERT_NE(responder->port, 0) << "the DNS-over-HTTPS responder could not listen";
        ASSERT_TRUE(nginx);
        // A machine without nginx skips the test; an nginx that is there but does not run is a
        // failure.
        if (nginx->missing) GTEST_SKIP() << nginx->failure;
        ASSERT_TRUE(nginx->running) << nginx->failure;
        // The responder outlives the single test, so requests recorded by an earlier one are
        // dropped here.
        responder->Clear();
        url = nginx->Url("/ok/dns-query");
        FetchEngineConfig c = TestConfig(4, 4);
        c.http3 = false;
        c.dns.dohUrl = url.data();
        c.dns.dohUrlLength = url.size();
        // With the fallback on, a broken DoH path could still resolve through classic DNS and go
        // unnoticed.
        c.dns.dohFallsBackToClassic = 0;
        engine = Make(c);
        ASSERT_TRUE(engine);
    }
};
DohPeer::Responder* FetchEngineDoh::responder = nullptr;
DohPeer::Nginx* FetchEngineDoh::nginx = nullptr;

TEST_F(FetchEngineDoh, QueriesGoThroughTheEnginesClientToNginx) {
    Dns::DnsResolver& r = *engine->OwnResolver();
    ASSERT_EQ(r.AttachedHttpClient(), engine->Client());
    const std::string host = "www.doh.test";
    auto q = r.Start(std::span<const char>(host.data(), host.size()), 443);
    ASSERT_TRUE(q);
    Net::ResolverResult out;
    Net::ResolverStatus st;
    const double end = Now() + 10;
    // The body runs at least once, so the status is set before the loop condition reads it.
    do {
        Turn(*engine);
        st = r.Result(*q, &out);
    } while (st.state == Net::ResolverRunning && Now() < end);
    // The query is cancelled before the assertions, which may leave the test early. The status and
    // the result are the test's own variables and are read afterwards.
    r.Cancel(*q);
    ASSERT_EQ(st.state, Net::ResolverResolved) << Core::ErrorName(st.error);
    EXPECT_EQ(out.addressCount, 3u);
    // Only the queries: nginx can hand on an earlier case's page request (its slow page)
    // after this case cleared the list.
    std::vector<DohPeer::Seen> queries;
    for (const DohPeer::Seen& s : responder->Requests())
        if (s.path == "/ok/dns-query") queries.push_back(s);
    ASSERT_FALSE(queries.empty());
    for (const DohPeer::Seen& s : queries) EXPECT_EQ(s.dns.name, "www.doh.test");
    EXPECT_GE(engine->Client()->Counters().connectionsOpened, 1u);
    // The answer must have come over DoH alone, so the system resolver was never started.
    EXPECT_EQ(FetchTest::SystemResolver().starts, 0);
}

// Run under AddressSanitizer this shows teardown ordered right: the resolver lets go of
// the client before the client and its streams go.
TEST_F(FetchEngineDoh, TeardownWithQueriesAndRequestsInFlightIsClean) {
    Dns::DnsResolver& r = *engine->OwnResolver();
    const std::string host = "www.doh.test";
    auto q = r.Start(std::span<const char>(host.data(), host.size()), 443);
    ASSERT_TRUE(q);
    Http::HttpRequestSpec spec;
    const std::string page = nginx->Url("/slow/page");
    spec.url = page;
    auto h = engine->Client()->Open(spec);
    ASSERT_TRUE(h);
    const double end = Now() + 5;
    while (responder->Requests().empty() && Now() < end) Turn(*engine);
    // Something has to have reached the responder before the teardown, or the test would only
    // destroy an idle engine.
    EXPECT_FALSE(responder->Requests().empty());
    EXPECT_GT(engine->Client()->Counters().activeRequests, 0u);
    // Neither the query nor the page request has been cancelled, so the engine has to wind both up
    // itself.
    engine.reset();
    EXPECT_FALSE(engine);
}
