// The client's HTTP/3 road against caddy on 127.0.0.1: the first request goes over TCP
// with HTTP/2 and learns caddy's "alt-svc", the next one goes over QUIC; files arrive
// intact over one QUIC connection; no QUIC over "http", without QUIC connections, for an
// alternative on another port, or to nginx, which offers no h3. Through a relay that
// delays or drops UDP: the race of TCP against a slow handshake, the broken mark, the
// QUIC idle time-out (windows that grow to fill a long round trip: Http3LinkTest.cpp). An
// h3 entry for a port with no UDP listener is given up at the port-unreachable, not at the
// race's delay.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Http3ClientSupport.h"
#include "Http3LoopbackServer.h"
#include "NginxPeer.h"
#include "Support/DelayRelay.h"

namespace ClientTest {
namespace {

using Core::Error;

#define REQUIRE_PEER(peer)                                      \
    do {                                                        \
        if ((peer).Missing()) GTEST_SKIP() << (peer).Failure(); \
        ASSERT_TRUE((peer).Ready()) << (peer).Failure();        \
    } while (0)

TEST(Http3Client, CreateNeedsAQuicSlotPerConnectionRow) {
    Net::TestSupport::TrustingContext trust;
    ASSERT_TRUE(trust.ok);
    const uint16_t h3[] = {Http::kAlpnH3};
    auto quic = Net::QuicConnections::Create(2, trust.context, h3, Net::QuicConfig{}, nullptr);
    ASSERT_TRUE(quic.has_value());
    Harness h;
    HttpClientSettings s = SmallSettings();
    s.quic = quic->get();
    s.max_connections = 3;
    EXPECT_EQ(HttpClient::Create(s, h.pump.get(), &h.resolver, nullptr).error(), Error::CountOverBudget);
    s.max_connections = 2;
    auto made = HttpClient::Create(s, h.pump.get(), &h.resolver, nullptr);
    ASSERT_TRUE(made.has_value()) << Core::ErrorName(made.error());
    EXPECT_FALSE((*made)->IsQuicConnection(0));
    EXPECT_FALSE((*made)->IsQuicConnection(99));
}

TEST(Http3Client, AltSvcMovesTheNextConnectionToQuic) {
    Net::TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    // One connection row: each new origin evicts the idle one, so a fresh connection is
    // opened for every request below.
    HttpClientSettings s = NoTcpRace();
    s.max_connections = 1;
    Harness h(setup.Settings(s), setup.streams.get());
    const uint16_t port = caddy.Port();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    Outcome& first = h.Get(url);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(first.status.IsOk()) << Core::ErrorName(first.status.code);
    EXPECT_EQ(first.body, "hello from caddy");
    EXPECT_EQ(h.client->Counters().http2Started, 1u);
    EXPECT_EQ(h.client->Counters().quicAttempts, 0u);
    EXPECT_FALSE(h.client->IsQuicConnection(0));
    // caddy's own "alt-svc" (ma 2592000) was taken in, capped at a day.
    EXPECT_NE(first.Field("alt-svc").find("h3=\":" + std::to_string(port) + "\""), std::string::npos)
        << first.Field("alt-svc");
    const int64_t now = h.client->SteadySeconds();
    const Http::AltSvcLookup alt = h.client->AltSvc().Lookup("127.0.0.1", port, now);
    EXPECT_EQ(alt.alpn, Http::kAlpnH3);
    EXPECT_EQ(alt.port, port);
    const uint32_t entry = h.client->AltSvc().FindOrTake("127.0.0.1", port, now);
    ASSERT_LT(entry, h.client->AltSvc().Capacity());
    EXPECT_LE(h.client->AltSvc().Entry(entry).expiry, now + 86400);
    EXPECT_GE(h.client->AltSvc().Entry(entry).expiry, now + 86400 - 60);

    // The same port over "http" is another origin: HTTP/1.1 (caddy refuses plain text on
    // its TLS port), never QUIC, and it evicts the idle HTTP/2 row.
    Outcome& plain = h.Get("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(h.RunAll(20000));
    EXPECT_EQ(h.client->Counters().quicAttempts, 0u);
    EXPECT_EQ(h.client->Counters().idleEvicted, 1u);
    EXPECT_TRUE(plain.done);

    Outcome& second = h.Get(url);
    bool sawQuic = false;
    ASSERT_TRUE(h.Run([&] {
        sawQuic = sawQuic || h.client->IsQuicConnection(0);
        return second.done;
    }, 20000));
    ASSERT_TRUE(second.status.IsOk()) << Core::ErrorName(second.status.code);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.code, 200);
    EXPECT_EQ(second.minor, 0);
    EXPECT_TRUE(sawQuic);
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().http3Failures, 0u);
    EXPECT_EQ(h.client->Counters().fallbacksStarted, 0u);
    ASSERT_TRUE(h.client->IsQuicConnection(0));
    EXPECT_EQ(h.client->ConnectionStateAt(0), Http::ConnectionMultiplexed);
    EXPECT_EQ(setup.quic->Table().Alpn(0), Http::kAlpnH3);
    // The QUIC connection stays for the next request.
    Outcome& third = h.Get(url + "again");
    ASSERT_TRUE(h.RunAll(20000));
    EXPECT_TRUE(third.status.IsOk()) << Core::ErrorName(third.status.code);
    EXPECT_EQ(third.body, first.body);
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 3u);
}

TEST(Http3Client, FilesArriveIntactOverOneQuicConnection) {
    QvTest::ScratchDir site("brevanta-h3-client-site");
    ASSERT_FALSE(site.path.empty());
    std::vector<std::pair<std::string, std::string>> files;  // name, SHA-256
    auto write = [&](const std::string& name, size_t size, uint32_t seed) {
        const std::string bytes = NoiseBytes(size, seed);
        std::ofstream(site.path + "/" + name, std::ios::binary) << bytes;
        files.emplace_back(name, Sha(bytes));
    };
    write("big.bin", 16u << 20, 7);
    for (uint32_t i = 0; i < 25; ++i) write("f" + std::to_string(i) + ".bin", 1000 + 7919 * i, 100 + i);
    Net::TestSupport::CaddyPeer caddy("chain.pem", "leaf.key", site.path);
    REQUIRE_PEER(caddy);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = NoTcpRace();
    s.max_requests = 40;
    Harness h(setup.Settings(s), setup.streams.get());
    const uint16_t port = caddy.Port();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    OfferH3(*h.client, "127.0.0.1", port);

    // The large file first, then the 25 at once.
    h.Get(base + files[0].first);
    ASSERT_TRUE(h.RunAll(120000));
    for (size_t i = 1; i < files.size(); ++i) h.Get(base + files[i].first);
    ASSERT_TRUE(h.RunAll(120000));
    for (size_t i = 0; i < files.size(); ++i) {
        const Outcome& o = h.outcomes[i];
        ASSERT_TRUE(o.status.IsOk()) << files[i].first << " " << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.code, 200) << files[i].first;
        EXPECT_EQ(Sha(o.body), files[i].second) << files[i].first;
    }
    // A download cancelled after its first bytes leaves the connection serving others.
    h.outcomes.emplace_back();
    Outcome& cancelled = h.outcomes.back();
    auto big = h.Start(cancelled, base + files[0].first);
    ASSERT_TRUE(big.has_value());
    ASSERT_TRUE(h.Run([&] { return !cancelled.body.empty() || cancelled.done; }, 60000));
    ASSERT_FALSE(cancelled.done);
    EXPECT_TRUE(h.client->IsQuicConnection(uint32_t(h.client->ConnectionOf(*big))));
    h.client->Cancel(*big);
    Outcome& again = h.Get(base + files[1].first);
    ASSERT_TRUE(h.Run([&] { return again.done; }, 60000));
    ASSERT_TRUE(again.status.IsOk()) << Core::ErrorName(again.status.code);
    EXPECT_EQ(Sha(again.body), files[1].second);
    EXPECT_FALSE(cancelled.done);  // no completion for a cancelled request
    // One QUIC connection carried all of them (16 at most at once: the rest waited).
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    EXPECT_EQ(setup.quic->Table().Alpn(0), Http::kAlpnH3);
}

TEST(Http3Client, ALargeDownloadSharesTheConnectionWithFifteenOthers) {
    // All sixteen request streams at once, the 16 MiB body among them: the connection's
    // allocator must serve the library however its blocks come and go.
    QvTest::ScratchDir site("brevanta-h3-client-shared");
    ASSERT_FALSE(site.path.empty());
    std::vector<std::pair<std::string, std::string>> files;  // name, SHA-256
    auto write = [&](const std::string& name, size_t size, uint32_t seed) {
        const std::string bytes = NoiseBytes(size, seed);
        std::ofstream(site.path + "/" + name, std::ios::binary) << bytes;
        files.emplace_back(name, Sha(bytes));
    };
    write("big.bin", 16u << 20, 11);
    for (uint32_t i = 0; i < 15; ++i) write("s" + std::to_string(i) + ".bin", 200000 + 40009 * i, 300 + i);
    Net::TestSupport::CaddyPeer caddy("chain.pem", "leaf.key", site.path);
    REQUIRE_PEER(caddy);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    Harness h(setup.Settings(NoTcpRace()), setup.streams.get());
    const uint16_t port = caddy.Port();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    OfferH3(*h.client, "127.0.0.1", port);
    for (const auto& f : files) h.Get(base + f.first);
    ASSERT_TRUE(h.RunAll(120000));
    for (size_t i = 0; i < files.size(); ++i) {
        const Outcome& o = h.outcomes[i];
        ASSERT_TRUE(o.status.IsOk()) << files[i].first << " " << Core::ErrorName(o.status.code);
        EXPECT_EQ(Sha(o.body), files[i].second) << files[i].first;
    }
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(setup.quic->Table().Alpn(0), Http::kAlpnH3);
}

TEST(Http3Client, RequestsRefusedByGoAwayGoAgainOnANewConnection) {
    // The server's first connection holds four requests (streams 0, 4, 8 and 12), sends
    // GOAWAY 8 and answers 0 and 4 only: the other two go again on a second connection.
    const auto bodyOf = [](const std::string& path) {
        std::string body = "body of " + path + ":";
        for (size_t i = 0; i < 3000; ++i) body += char('a' + (i * 7 + size_t(path.back())) % 26);
        return body;
    };
    Http3LoopbackServer server(bodyOf);
    ASSERT_TRUE(server.Ok());
    server.GoAwayOnFirst(4, 8);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    // Nothing listens on TCP.
    Harness h(setup.Settings(NoTcpRace()), setup.streams.get());
    const uint16_t port = server.Port();
    OfferH3(*h.client, "127.0.0.1", port);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> paths = {"/a", "/b", "/c", "/d"};
    for (const std::string& p : paths) h.Get(base + p);
    ASSERT_TRUE(h.Run([&] {
        server.Step();
        for (const Outcome& o : h.outcomes)
            if (!o.done) return false;
        return true;
    }, 60000));
    std::string answered;
    for (const auto& a : server.Answered())
        answered += std::to_string(a.connection) + " " + std::to_string(a.stream) + " " + a.path + ";";
    for (size_t i = 0; i < paths.size(); ++i) {
        const Outcome& o = h.outcomes[i];
        ASSERT_TRUE(o.status.IsOk()) << paths[i] << " " << Core::ErrorName(o.status.code) << " " << answered;
        EXPECT_EQ(o.code, 200) << paths[i];
        EXPECT_EQ(o.heads, 1) << paths[i];
        EXPECT_EQ(o.body, bodyOf(paths[i])) << paths[i];
    }
    // Below the GOAWAY id on the first connection, at or above it once, on the second.
    EXPECT_EQ(answered, "0 0 /a;0 4 /b;1 0 /c;1 4 /d;");
    EXPECT_EQ(server.Connections(), 2u);
    EXPECT_EQ(h.client->Counters().quicAttempts, 2u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 2u);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    EXPECT_EQ(h.client->Counters().fallbacksStarted, 0u);
}

TEST(Http3Client, ARequestBodyGoesOverQuic) {
    Net::TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    Harness h(setup.Settings(NoTcpRace()), setup.streams.get());
    const uint16_t port = caddy.Port();
    OfferH3(*h.client, "127.0.0.1", port);
    const std::string body(100000, 'b');
    Outcome& post = h.Get("https://127.0.0.1:" + std::to_string(port) + "/form", "POST", {}, &body);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(post.status.IsOk()) << Core::ErrorName(post.status.code);
    EXPECT_EQ(post.code, 200);
    EXPECT_EQ(post.body, "hello from caddy");
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
}

TEST(Http3Client, NoQuicWithoutConnectionsOrForAnotherPort) {
    Net::TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    const uint16_t port = caddy.Port();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    Http::AltSvcParse other;
    other.alternatives[0] = {Http::kAlpnH3, uint16_t(port == 65535 ? 1 : port + 1), 3600};
    other.count = 1;
    struct Case {
        const char* name;
        bool withQuic;
    };
    for (const Case c : {Case{"no QUIC connections", false}, Case{"alternative on another port", true}}) {
        SCOPED_TRACE(c.name);
        H3Setup setup;
        ASSERT_TRUE(setup.ok);
        HttpClientSettings s = SmallSettings();
        s.max_connections = 1;
        Harness h(c.withQuic ? setup.Settings(s) : s, setup.streams.get());
        h.client->AltSvc().Apply("127.0.0.1", port, other, h.client->SteadySeconds());
        Outcome& first = h.Get(url);
        ASSERT_TRUE(h.RunAll(20000));
        ASSERT_TRUE(first.status.IsOk()) << Core::ErrorName(first.status.code);
        EXPECT_EQ(first.body, "hello from caddy");
        EXPECT_EQ(h.client->Counters().quicAttempts, 0u);
        EXPECT_EQ(h.client->Counters().http2Started, 1u);
        const Http::AltSvcLookup alt = h.client->AltSvc().Lookup("127.0.0.1", port, h.client->SteadySeconds());
        // A client that cannot use QUIC learns nothing from caddy's "alt-svc".
        EXPECT_EQ(alt.port, c.withQuic ? port : other.alternatives[0].port);
    }
}

TEST(Http3Client, NginxWithoutH3IsServedOverHttp2) {
    const TestPki::Pki& pki = TestPki::Get();
    if (!pki.ok) GTEST_SKIP() << "no test PKI";
    NginxPeer::NginxServer server(pki.Path("chain.pem"), pki.Path("leaf.key"));
    if (server.missing) GTEST_SKIP() << server.failure;
    ASSERT_TRUE(server.running) << server.failure;
    server.Write("small.txt", "small\n");
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    Harness h(setup.Settings(SmallSettings()), setup.streams.get());
    Outcome& a = h.Get(server.H2Url("/small.txt"));
    ASSERT_TRUE(h.RunAll(20000));
    Outcome& b = h.Get(server.H2Url("/small.txt"));
    ASSERT_TRUE(h.RunAll(20000));
    for (const Outcome* o : {&a, &b}) {
        ASSERT_TRUE(o->status.IsOk()) << Core::ErrorName(o->status.code);
        EXPECT_EQ(o->body, "small\n");
        EXPECT_EQ(o->minor, 0);
    }
    EXPECT_EQ(h.client->Counters().http2Started, 1u);
    EXPECT_EQ(h.client->Counters().quicAttempts, 0u);
    EXPECT_EQ(h.client->AltSvc().CountUsed(), 0u);
}


// The network clock of the race tests: steady time plus a shift the test sets.
std::atomic<uint64_t> gClockShift{0};
uint64_t Http3ClientShiftedClock() { return Net::SteadyClockMicros() + gClockShift.load(); }

struct RelayCase {
    Net::TestSupport::CaddyPeer caddy;
    std::unique_ptr<QvTest::DelayRelay> relay;
    std::string url;
    bool Start() {
        if (!caddy.Ready()) return false;
        relay = std::make_unique<QvTest::DelayRelay>(caddy.Port());
        url = "https://127.0.0.1:" + std::to_string(relay->Port()) + "/";
        return relay->Ready();
    }
    // The relay's origin offers h3 on its own port.
    void Offer(HttpClient& client) const {
        Http::AltSvcParse v;
        v.alternatives[0] = {Http::kAlpnH3, relay->Port(), 3600};
        v.count = 1;
        client.AltSvc().Apply("127.0.0.1", relay->Port(), v, client.SteadySeconds());
    }
};

TEST(Http3ClientRace, QuicWinsWhenTheHandshakeIsQuickEnough) {
    RelayCase rc;
    if (rc.caddy.Missing()) GTEST_SKIP() << rc.caddy.Failure();
    ASSERT_TRUE(rc.Start()) << rc.caddy.Failure();
    rc.relay->DelayUdp(30);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    // The fallback starts well after the 30 ms a datagram is held, however loaded the machine.
    HttpClientSettings s = SmallSettings();
    s.http3_fallback_delay_us = 5'000'000;
    Harness h(setup.Settings(s), setup.streams.get());
    rc.Offer(*h.client);
    Outcome& o = h.Get(rc.url);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.body, "hello from caddy");
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().fallbacksStarted, 0u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(rc.relay->TcpAccepted(), 0u);
    EXPECT_TRUE(h.client->IsQuicConnection(0));
}

TEST(Http3ClientRace, SlowHandshakeLosesToTcpAndMarksTheOriginBroken) {
    RelayCase rc;
    if (rc.caddy.Missing()) GTEST_SKIP() << rc.caddy.Failure();
    ASSERT_TRUE(rc.Start()) << rc.caddy.Failure();
    rc.relay->DelayUdp(400);
    gClockShift = 0;
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.http3_fallback_delay_us = 250000;
    Harness h(setup.Settings(s), setup.streams.get(), 16384, Http3ClientShiftedClock);
    rc.Offer(*h.client);
    Outcome& o = h.Get(rc.url);
    uint64_t quicAt = 0, tcpAt = 0;
    ASSERT_TRUE(h.Run([&] {
        const uint64_t now = Net::SteadyClockMicros();
        if (!quicAt && h.client->IsQuicConnection(0)) quicAt = now;
        if (!tcpAt && h.client->ConnectionStateAt(1) != Http::ConnectionFree) tcpAt = now;
        return o.done;
    }, 20000));
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.body, "hello from caddy");
    ASSERT_NE(quicAt, 0u);
    ASSERT_NE(tcpAt, 0u);
    // The TCP row was opened only after the fall-back delay (seen from outside the client,
    // the QUIC row may be noticed up to one pump turn late).
    EXPECT_GE(tcpAt - quicAt, 200000u);
    const HttpClient& c = *h.client;
    EXPECT_EQ(c.Counters().quicAttempts, 1u);
    EXPECT_EQ(c.Counters().fallbacksStarted, 1u);
    EXPECT_EQ(c.Counters().fallbacksWon, 1u);
    EXPECT_EQ(c.Counters().http3Failures, 1u);
    EXPECT_EQ(c.Counters().firstHttp3Failure, Error::TimedOut);
    EXPECT_EQ(c.Counters().http2Started, 1u);
    EXPECT_EQ(c.ConnectionStateAt(0), Http::ConnectionFree);
    EXPECT_FALSE(c.IsQuicConnection(1));
    EXPECT_EQ(c.ConnectionStateAt(1), Http::ConnectionMultiplexed);

    // Broken for a day of the client's clock: caddy's "alt-svc" changes nothing meanwhile.
    const uint16_t port = rc.relay->Port();
    const int64_t markedAt = c.SteadySeconds();
    EXPECT_TRUE(c.AltSvc().IsBroken("127.0.0.1", port, markedAt));
    EXPECT_EQ(c.AltSvc().Lookup("127.0.0.1", port, markedAt).alpn, 0);
    gClockShift = uint64_t(86400 - 60) * 1000000;
    Outcome& later = h.Get(rc.url + "later");
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(later.status.IsOk()) << Core::ErrorName(later.status.code);
    EXPECT_EQ(c.Counters().quicAttempts, 1u);
    EXPECT_TRUE(c.AltSvc().IsBroken("127.0.0.1", port, c.SteadySeconds()));
    EXPECT_EQ(c.AltSvc().Lookup("127.0.0.1", port, c.SteadySeconds()).alpn, 0);
    // Once the mark has expired the next "alt-svc" offers h3 again.
    gClockShift = uint64_t(86400 + 60) * 1000000;
    EXPECT_FALSE(c.AltSvc().IsBroken("127.0.0.1", port, c.SteadySeconds()));
    Outcome& after = h.Get(rc.url + "after");
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(after.status.IsOk()) << Core::ErrorName(after.status.code);
    EXPECT_EQ(c.AltSvc().Lookup("127.0.0.1", port, c.SteadySeconds()).alpn, Http::kAlpnH3);
    gClockShift = 0;
}

TEST(Http3ClientRace, DroppedDatagramsEndInTheIdleTimeOut) {
    RelayCase rc;
    if (rc.caddy.Missing()) GTEST_SKIP() << rc.caddy.Failure();
    ASSERT_TRUE(rc.Start()) << rc.caddy.Failure();
    Net::QuicConfig config;
    config.idleTimeoutUs = 1000000;
    H3Setup setup(config);
    ASSERT_TRUE(setup.ok);
    Harness h(setup.Settings(NoTcpRace()), setup.streams.get());
    rc.Offer(*h.client);
    Outcome& first = h.Get(rc.url);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(first.status.IsOk()) << Core::ErrorName(first.status.code);
    ASSERT_TRUE(h.client->IsQuicConnection(0));

    rc.relay->DropUdp(true);
    Outcome& lost = h.Get(rc.url + "lost");
    ASSERT_TRUE(h.RunAll(20000));
    EXPECT_EQ(lost.status.code, Error::TimedOut) << Core::ErrorName(lost.status.code);
    EXPECT_EQ(lost.heads, 0);
    EXPECT_EQ(h.client->ConnectionStateAt(0), Http::ConnectionFree);
    // A response had arrived on that connection: the origin is not marked broken.
    EXPECT_EQ(h.client->Counters().http3Failures, 0u);

    rc.relay->DropUdp(false);
    Outcome& next = h.Get(rc.url + "next");
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(next.status.IsOk()) << Core::ErrorName(next.status.code);
    EXPECT_EQ(next.body, "hello from caddy");
    EXPECT_EQ(h.client->Counters().quicAttempts, 2u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 2u);
    EXPECT_EQ(rc.relay->TcpAccepted(), 0u);
}

// A server that vanishes during an exchange ends its HTTP/3 request at the exchange
// time-out, as over HTTP/1.1 and HTTP/2, long before the connection's idle time-out.
TEST(Http3ClientRace, AServerThatFallsSilentEndsAtTheExchangeTimeOut) {
    RelayCase rc;
    if (rc.caddy.Missing()) GTEST_SKIP() << rc.caddy.Failure();
    ASSERT_TRUE(rc.Start()) << rc.caddy.Failure();
    Net::QuicConfig config;
    config.idleTimeoutUs = 120'000'000;
    H3Setup setup(config);
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.exchange_timeout_us = 1'000'000;
    Harness h(setup.Settings(s), setup.streams.get());
    rc.Offer(*h.client);
    Outcome& first = h.Get(rc.url);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(first.status.IsOk()) << Core::ErrorName(first.status.code);
    ASSERT_TRUE(h.client->IsQuicConnection(0));

    rc.relay->DropUdp(true);
    const uint64_t start = Net::SteadyClockMicros();
    Outcome& lost = h.Get(rc.url + "lost");
    ASSERT_TRUE(h.RunAll(60000));
    const uint64_t took = Net::SteadyClockMicros() - start;
    EXPECT_EQ(lost.status.code, Error::TimedOut) << Core::ErrorName(lost.status.code);
    // Not the idle time-out, which caddy's 30 s bounds whatever the client asks for.
    EXPECT_GE(took, 1'000'000u);
    EXPECT_LT(took, 15'000'000u);
    EXPECT_EQ(h.client->ConnectionStateAt(0), Http::ConnectionFree);
}


// An h3 entry for a port where nothing listens on UDP: the port-unreachable ends the QUIC
// attempt at once (long before the race would open TCP), marks the alternative broken,
// and the request goes over TCP.
TEST(Http3ClientRace, APortUnreachableFallsBackToTcpAtOnce) {
    const TestPki::Pki& pki = TestPki::Get();
    if (!pki.ok) GTEST_SKIP() << "no test PKI";
    NginxPeer::NginxServer server(pki.Path("chain.pem"), pki.Path("leaf.key"));
    if (server.missing) GTEST_SKIP() << server.failure;
    ASSERT_TRUE(server.running) << server.failure;
    server.Write("small.txt", "small\n");
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.http3_fallback_delay_us = 120'000'000;  // the race never starts within the test
    Harness h(setup.Settings(s), setup.streams.get());
    const std::string url = server.H2Url("/small.txt");
    const uint16_t port = server.h2Port;
    OfferH3(*h.client, "127.0.0.1", port);
    Outcome& o = h.Get(url);
    ASSERT_TRUE(h.RunAll(60000));
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.body, "small\n");
    const HttpClient& c = *h.client;
    EXPECT_EQ(c.Counters().quicAttempts, 1u);
    EXPECT_EQ(c.Counters().http3Failures, 1u);
    EXPECT_EQ(c.Counters().firstHttp3Failure, Error::ConnectionRefused) << Core::ErrorName(c.Counters().firstHttp3Failure);
    EXPECT_EQ(c.Counters().fallbacksStarted, 0u);  // not the race: the attempt was over
    EXPECT_EQ(c.Counters().http2Started, 1u);
    EXPECT_TRUE(c.AltSvc().IsBroken("127.0.0.1", port, c.SteadySeconds()));
}

}  // namespace
}  // namespace ClientTest
