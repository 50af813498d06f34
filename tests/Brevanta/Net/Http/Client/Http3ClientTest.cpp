// The client's HTTP/3 road against caddy on 127.0.0.1: the first request goes over TCP
// with HTTP/2 and learns caddy's "alt-svc", the next one goes over QUIC; files arrive
// intact over one QUIC connection; no QUIC over "http", without QUIC connections, for an
// alternative on another port, or to nginx, which offers no h3.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>
#include <vector>

#include "Http3ClientSupport.h"
#include "NginxPeer.h"

namespace ClientTest {
namespace {

using Core::Error;

#define REQUIRE_PEER(peer)                                      \
    do {                                                        \
        if ((peer).Missing()) GTEST_SKIP() << (peer).Failure(); \
        ASSERT_TRUE((peer).Ready()) << (peer).Failure();        \
    } while (0)

std::string Sha(const std::string& bytes) {
    uint8_t d[32];
    SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d);
    return Net::TestSupport::Hex(d, 32);
}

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
    HttpClientSettings s = SmallSettings();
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
        std::string bytes(size, '\0');
        uint32_t x = seed;
        for (char& ch : bytes) x = x * 1103515245u + 12345u, ch = char(x >> 16);
        std::ofstream(site.path + "/" + name, std::ios::binary) << bytes;
        files.emplace_back(name, Sha(bytes));
    };
    write("big.bin", 16u << 20, 7);
    for (uint32_t i = 0; i < 25; ++i) write("f" + std::to_string(i) + ".bin", 1000 + 7919 * i, 100 + i);
    Net::TestSupport::CaddyPeer caddy("chain.pem", "leaf.key", site.path);
    REQUIRE_PEER(caddy);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.max_requests = 40;
    Harness h(setup.Settings(s), setup.streams.get());
    const uint16_t port = caddy.Port();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    Http::AltSvcParse v;
    v.alternatives[0] = {Http::kAlpnH3, port, 3600};
    v.count = 1;
    h.client->AltSvc().Apply("127.0.0.1", port, v, h.client->SteadySeconds());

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
    // One QUIC connection carried all 26 (16 at most at once: the rest waited for room).
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    EXPECT_EQ(setup.quic->Table().Alpn(0), Http::kAlpnH3);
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
    NginxPeer::Server server(pki.Path("chain.pem"), pki.Path("leaf.key"));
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

}  // namespace
}  // namespace ClientTest
