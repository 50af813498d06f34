// The client against nginx on loopback: files over HTTP/1.1 with keep-alive, chunked
// (gzip) responses, a redirect, and the same over TLS with a test CA.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "../../Transport/TestPki.h"
#include "ClientHarness.h"
#include "NginxPeer.h"
#include "ScriptedHttp2Server.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Transport/Tls/SecureStream.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace ClientTest {
namespace {

// Inflates a complete gzip body held in memory. The result is "!" when zlib can't start or the
// input doesn't reach a clean stream end, so a cut or damaged body compares unequal to the
// expected text instead of matching part of it.
std::string Gunzip(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not a zlib
    // wrapper, and check the trailer's CRC.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "!";
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    char buf[65536];
    int rc = Z_OK;
    // Z_OK means progress with more to come. Cut input ends the loop with Z_BUF_ERROR, as inflate
    // can go no further. The fixture's text of 768,890 bytes takes 12 rounds: 11 full buffers of
    // 65,536 and a last one of 47,994, which is why the append counts only what avail_out says was
    // filled.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "!";
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Each draw keeps
// only its low 8 bits. Random content also makes a lost, doubled or swapped piece of a body show
// up in a plain comparison.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// Open TLS connections of the client, and how many of them run TLS 1.3 on our own
// record layer.
struct TlsSeen {
    // ownTls13 is raised only for a connection already counted in open, so equal values mean that
    // no established connection fell back to another version or record layer.
    int open = 0, ownTls13 = 0;
};
// Joins two tables: the client's connection rows, and the TLS slot behind each row, which holds
// state, version and flags. The default of 8 rows is the number these tests pass to
// SecureStreams::Create; a larger pool needs a larger argument, or its later rows go uncounted.
TlsSeen OpenTls(const HttpClient& client, Net::SecureStreams& streams, uint32_t rows = 8) {
    TlsSeen seen;
    for (uint32_t c = 0; c < rows; ++c) {
        // A free row is passed over before its secure stream is looked up and dereferenced.
        if (client.ConnectionStateAt(c) == Http::ConnectionFree) continue;
        const uint32_t slot = streams.Secure(c)->Slot();
        if (streams.Connections().State(slot) != Net::TlsEstablished) continue;
        ++seen.open;
        // 0x0304 is the protocol number of TLS 1.3 on the wire.
        if (streams.Connections().Version(slot) == 0x0304 &&
            (streams.Connections().Flags(slot) & Net::TlsFlagOwnRecordLayer))
            ++seen.ownTls13;
    }
    return seen;
}

// One nginx and one set of files serve the whole suite, while each test builds its own Harness.
// Connection counters therefore start afresh in each test, but the files are shared and must not
// be changed by a test.
struct NginxFixture : ::testing::Test {
    static NginxPeer::NginxServer* server;
    static std::string big, text;
    static void SetUpTestSuite() {
        const TestPki::Pki& pki = TestPki::Get();
        // Without a test PKI the empty paths make the server configure its plain HTTP port alone,
        // so the plain tests still run and the TLS tests skip themselves.
        server = new NginxPeer::NginxServer(pki.ok ? pki.Path("chain.pem") : "", pki.ok ? pki.Path("leaf.key") : "");
        big = RandomBytes(3 << 20, 5);
        // The strings are static and outlive a suite run. When the suite is repeated in one
        // process, appending without this clear would double the text.
        text.clear();
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a compressible text file\n";
        server->Write("big.bin", big);
        server->Write("text.txt", text);
        server->Write("small.txt", "small\n");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A machine without nginx skips the tests, but an nginx that is installed and doesn't come up
    // fails them, so a broken configuration can't pass as a skip.
    void SetUp() override {
        if (server->missing) GTEST_SKIP() << server->failure;
        ASSERT_TRUE(server->running) << server->failure;
    }
};
NginxPeer::NginxServer* NginxFixture::server = nullptr;
std::string NginxFixture::big, NginxFixture::text;

// Five downloads one after another, each finished before the next begins, then two requests that
// overlap.
TEST_F(NginxFixture, FilesOverOneKeepAliveConnection) {
    Harness h;
    for (int round = 0; round < 5; ++round) {
        Outcome& o = h.Get(server->Url("/big.bin"));
        ASSERT_TRUE(h.RunAll(20000));
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.body.size(), big.size());
        EXPECT_TRUE(o.body == big);
        // The response has to leave the connection reusable, or the next round would open another
        // one.
        EXPECT_EQ(o.keepAlive, 1);
    }
    // Both requests are open before the client is pumped, so they can't share one HTTP/1.1
    // connection at the same moment.
    Outcome& missing = h.Get(server->Url("/none.txt"));
    Outcome& moved = h.Get(server->Url("/moved"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(missing.code, 404);
    // A 404 is a completed exchange: status tells whether the transfer worked, and code carries
    // the server's answer.
    EXPECT_TRUE(missing.status.IsOk());
    EXPECT_EQ(moved.code, 200);
    EXPECT_EQ(moved.body, "small\n");
    EXPECT_EQ(moved.redirects, 1);
    // One connection serves the five rounds and the overlapping pair may add a second. A third
    // would mean that keep-alive or the redirect's follow-up failed to reuse one.
    EXPECT_LE(h.client->Counters().connectionsOpened, 2u);
}

// nginx compresses while it sends and can't know the final length beforehand, so it answers in
// chunks. The client hands over the body with the chunk framing removed but the gzip coding
// intact, hence Gunzip.
TEST_F(NginxFixture, ChunkedGzipResponse) {
    Harness h;
    std::vector<FieldLine> extra = {{"accept-encoding", "gzip"}};
    for (int round = 0; round < 3; ++round) {
        Outcome& o = h.Get(server->Url("/text.txt"), "GET", extra);
        ASSERT_TRUE(h.RunAll());
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.Field("Transfer-Encoding"), "chunked");
        EXPECT_EQ(o.Field("Content-Encoding"), "gzip");
        EXPECT_EQ(Gunzip(o.body), text);
    }
    // Reuse over three rounds also shows that the end of each chunked body was found exactly;
    // leftover bytes would be read as the start of the next response.
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
}

TEST_F(NginxFixture, ParallelRequestsUseAtMostSixConnections) {
    Harness h;
    // Twelve requests for each file, all queued before the first pump, so the client has to spread
    // them over several connections.
    for (int i = 0; i < 24; ++i) h.Get(server->Url(i % 2 ? "/small.txt" : "/text.txt"));
    ASSERT_TRUE(h.RunAll(20000));
    for (const Outcome& o : h.outcomes) EXPECT_TRUE(o.status.IsOk());
    // The counter covers connections opened over the whole test, not those open at one time. At
    // most six thus also means that finished connections were reused for the waiting requests, and
    // at least two shows that requests did run in parallel.
    EXPECT_LE(h.client->Counters().connectionsOpened, 6u);
    EXPECT_GE(h.client->Counters().connectionsOpened, 2u);
}

TEST_F(NginxFixture, OverTlsWithTheTestRoot) {
    const TestPki::Pki& pki = TestPki::Get();
    if (!pki.ok) GTEST_SKIP() << "no test PKI";
    Net::TlsContext context;
    // The configuration takes the address of this span, and the span views the PKI's bytes, so
    // both have to be alive when Init runs.
    std::span<const uint8_t> anchor(pki.root);
    Net::TlsConfig c;
    c.trustMode = 1;
    c.verifier = 1;
    c.anchors = &anchor;
    c.anchorCount = 1;
    ASSERT_TRUE(context.Init(c).IsOk());
    // Only HTTP/1.1 is offered, so this test stays on the older protocol whatever the server
    // supports.
    const uint16_t alpn[] = {Http::kAlpnHttp11};
    auto streams = Net::SecureStreams::Create(8, context, alpn);
    ASSERT_TRUE(streams.has_value());
    {
        // The harness borrows a raw pointer while streams keeps ownership. The inner block ends
        // the harness first.
        Harness h(SmallSettings(), streams->get());
        for (int round = 0; round < 3; ++round) {
            Outcome& o = h.Get(server->TlsUrl("/big.bin"));
            ASSERT_TRUE(h.RunAll(20000));
            ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
            EXPECT_TRUE(o.body == big);
        }
        // One connection for three downloads also means one TLS handshake.
        EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
        const TlsSeen seen = OpenTls(*h.client, **streams);
        EXPECT_EQ(seen.open, 1);
        EXPECT_EQ(seen.ownTls13, 1);

        // A filter answering {code, ok} moves an http target to https, keeping its port.
        h.outcomes.emplace_back();
        Outcome& up = h.outcomes.back();
        Http::HttpRequestSpec spec;
        const std::string url = server->Url("/to-tls");
        spec.url = url;
        // The outcome's address travels as the request's user value, and the callbacks fill the
        // outcome through it. The element must stay where it is until the request has ended.
        spec.user = reinterpret_cast<uint64_t>(&up);
        spec.callbacks = Callbacks();
        // nginx redirects to an http URL whose port speaks only TLS, so following it unchanged
        // couldn't deliver the file. The https branch would end the request with InvalidRedirect,
        // so success also shows that the filter was given the target as the server sent it, before
        // the move to https.
        spec.callbacks.redirect_filter = [](uint64_t, RequestHandle, std::string_view, std::string_view,
                                            const Fetch::HttpUrlParts& target) {
            return target.https ? Core::Status::Fail(Core::Error::InvalidRedirect)
                                : Core::Status{Core::Error::MixedContentBlocked, 1};
        };
        ASSERT_TRUE(h.client->Open(spec));
        ASSERT_TRUE(h.RunAll());
        ASSERT_TRUE(up.status.IsOk()) << Core::ErrorName(up.status.code);
        EXPECT_EQ(up.body, "small\n");
        // The move to https is part of the same hop and isn't counted as a second redirect.
        EXPECT_EQ(up.redirects, 1);
        // A filter that refuses ends the request with its code.
        h.outcomes.emplace_back();
        Outcome& refused = h.outcomes.back();
        spec.user = reinterpret_cast<uint64_t>(&refused);
        // Just the user value and the filter change; the rest of the spec is reused, so the
        // different ending comes from the filter's answer.
        spec.callbacks.redirect_filter = [](uint64_t, RequestHandle, std::string_view, std::string_view,
                                            const Fetch::HttpUrlParts&) {
            return Core::Status::Fail(Core::Error::MixedContentBlocked);
        };
        ASSERT_TRUE(h.client->Open(spec));
        ASSERT_TRUE(h.RunAll());
        EXPECT_EQ(refused.status.code, Core::Error::MixedContentBlocked);
        // The code alone isn't enough: the first filter returned the same code with the ok mark
        // and the request went on. Both checks together tell a refusal from an upgrade.
        EXPECT_FALSE(refused.status.IsOk());
    }
}

TEST_F(NginxFixture, Http2RequestsToOneOriginShareOneConnection) {
    H2Streams tls;
    if (!tls.Init()) GTEST_SKIP() << "no test PKI";
    Harness h(SmallSettings(), tls.streams.get());
    // Two requests opened together: the second waits for the first's connection and rides on it.
    Outcome& a = h.outcomes.emplace_back();
    Outcome& b = h.outcomes.emplace_back();
    auto ha = h.Start(a, server->H2Url("/big.bin"));
    auto hb = h.Start(b, server->H2Url("/small.txt"));
    ASSERT_TRUE(ha && hb);
    // Stops as soon as the second request has a stream, so the connection and stream numbers are
    // read before the run to completion. b.done is the way out if the request ends early, instead
    // of waiting the full ten seconds.
    ASSERT_TRUE(h.Run([&] { return h.client->Http2StreamId(*hb) != 0 || b.done; }, 10000));
    EXPECT_EQ(h.client->ConnectionOf(*ha), h.client->ConnectionOf(*hb));
    // HTTP/2 clients use odd stream numbers in rising order, so the first two requests get 1 and
    // 3. Zero means that a request has no stream yet.
    EXPECT_EQ(h.client->Http2StreamId(*ha), 1u);
    EXPECT_EQ(h.client->Http2StreamId(*hb), 3u);
    EXPECT_EQ(h.client->ConnectionStateAt(uint32_t(h.client->ConnectionOf(*ha))), uint8_t(Http::ConnectionMultiplexed));
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(a.status.IsOk()) << Core::ErrorName(a.status.code);
    ASSERT_TRUE(b.status.IsOk()) << Core::ErrorName(b.status.code);
    EXPECT_EQ(a.code, 200);
    EXPECT_TRUE(a.body == big);
    EXPECT_EQ(b.body, "small\n");

    // Many at once, a redirect, a missing file and a gzip body: still the one connection.
    std::vector<FieldLine> gzip = {{"accept-encoding", "gzip"}};
    Outcome& zipped = h.Get(server->H2Url("/text.txt"), "GET", gzip);
    Outcome& moved = h.Get(server->H2Url("/moved"));
    Outcome& missing = h.Get(server->H2Url("/none.txt"));
    std::vector<Outcome*> smalls;
    // Indexes 0, 5, 10 and 15 fetch the large file and the other 16 the small one. With the three
    // requests above, 23 are queued together, so bodies of very different sizes share the
    // connection.
    for (int i = 0; i < 20; ++i) smalls.push_back(&h.Get(server->H2Url(i % 5 ? "/small.txt" : "/big.bin")));
    ASSERT_TRUE(h.RunAll(30000));
    ASSERT_TRUE(zipped.status.IsOk()) << Core::ErrorName(zipped.status.code);
    EXPECT_EQ(zipped.Field("content-encoding"), "gzip");
    EXPECT_EQ(Gunzip(zipped.body), text);
    EXPECT_EQ(moved.code, 200);
    EXPECT_EQ(moved.redirects, 1);
    EXPECT_EQ(moved.body, "small\n");
    EXPECT_TRUE(missing.status.IsOk());
    EXPECT_EQ(missing.code, 404);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(smalls[size_t(i)]->status.IsOk()) << i << Core::ErrorName(smalls[size_t(i)]->status.code);
        // The choice by i % 5 has to match the one made when the requests were queued. Comparing
        // whole bodies shows that no stream received another's data.
        EXPECT_TRUE(smalls[size_t(i)]->body == (i % 5 ? std::string("small\n") : big)) << i;
    }
    // The three counts differ: connections ever opened, HTTP/2 sessions ever started, and
    // connections to this port still open at the end.
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    EXPECT_EQ(h.client->Counters().http2Started, 1u);
    EXPECT_EQ(h.client->OpenConnectionsTo("127.0.0.1", server->h2Port), 1u);
    const TlsSeen seen = OpenTls(*h.client, *tls.streams);
    EXPECT_EQ(seen.open, 1);
    EXPECT_EQ(seen.ownTls13, 1);
}

TEST_F(NginxFixture, SequentialHttp2RequestsGoOutAtOnceWithARealisticPumpWait) {
    // Each request is written when it is submitted, not after the next one-second wait.
    H2Streams tls;
    if (!tls.Init()) GTEST_SKIP() << "no test PKI";
    Harness h(SmallSettings(), tls.streams.get());
    // This request pays for the connect and the TLS handshake, keeping both out of the measured
    // time.
    Outcome& first = h.Get(server->H2Url("/small.txt"));
    ASSERT_TRUE(h.RunAll(10000));
    ASSERT_TRUE(first.status.IsOk()) << Core::ErrorName(first.status.code);
    const uint64_t start = Net::SteadyClockMicros();
    // Even rounds go through the redirect, so the 20 requests make 30 exchanges. Each round pumps
    // with a wait of up to 1000 ms, and the 30-second guard counts from the common start, not per
    // request.
    for (int i = 0; i < 20; ++i) {
        Outcome& o = h.Get(server->H2Url(i % 2 ? "/small.txt" : "/moved"));
        while (!o.done && Net::SteadyClockMicros() - start < 30'000'000) h.Turn(1000);
        ASSERT_TRUE(o.status.IsOk()) << i << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.body, "small\n") << i;
    }
    // The bound of 700 ms is shorter than a single full wait, so even one request left lying until
    // the wait ran out would break it.
    EXPECT_LT(Net::SteadyClockMicros() - start, 700'000u);
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
}

TEST_F(NginxFixture, Http2SettingsOfTheClientReachItsConnections) {
    // One stream at a time: the second request waits until the first has ended.
    H2Streams tls;
    if (!tls.Init()) GTEST_SKIP() << "no test PKI";
    HttpClientSettings s = SmallSettings();
    // The sharing test above sends the same pair of requests to the same server and both get
    // streams at once, so it is this setting that holds the second one back.
    s.http2.max_concurrent_streams = 1;
    Harness h(s, tls.streams.get());
    Outcome& a = h.outcomes.emplace_back();
    Outcome& b = h.outcomes.emplace_back();
    auto ha = h.Start(a, server->H2Url("/big.bin"));
    auto hb = h.Start(b, server->H2Url("/small.txt"));
    ASSERT_TRUE(ha && hb);
    // Ends at the first moment a has its stream; at that point b must still have none.
    ASSERT_TRUE(h.Run([&] { return h.client->Http2StreamId(*ha) != 0 || a.done; }, 10000));
    EXPECT_EQ(h.client->Http2StreamId(*hb), 0u);
    ASSERT_TRUE(h.RunAll(20000));
    ASSERT_TRUE(a.status.IsOk()) << Core::ErrorName(a.status.code);
    ASSERT_TRUE(b.status.IsOk()) << Core::ErrorName(b.status.code);
    EXPECT_TRUE(a.body == big);
    EXPECT_EQ(b.body, "small\n");
    // The waiting request queues for the existing connection and doesn't open one of its own.
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
    // Invalid HTTP/2 settings fail the request with the connection's start error.
    HttpClientSettings bad = SmallSettings();
    // A zero limit isn't rejected when the harness is built; it surfaces as the status of the
    // first request that needs an HTTP/2 connection.
    bad.http2.max_concurrent_streams = 0;
    Harness refused(bad, tls.streams.get());
    Outcome& o = refused.Get(server->H2Url("/small.txt"));
    ASSERT_TRUE(refused.RunAll(10000));
    EXPECT_EQ(o.status.code, Core::Error::CountOverBudget);
    EXPECT_FALSE(o.status.IsOk());
}

TEST_F(NginxFixture, CancellingOneHttp2StreamLeavesTheConnectionToTheOthers) {
    H2Streams tls;
    if (!tls.Init()) GTEST_SKIP() << "no test PKI";
    Harness h(SmallSettings(), tls.streams.get());
    // Sets up the connection first, so the two downloads below start on one that already exists.
    Outcome& first = h.Get(server->H2Url("/small.txt"));
    ASSERT_TRUE(h.RunAll(10000));
    ASSERT_TRUE(first.status.IsOk());
    Outcome& dropped = h.outcomes.emplace_back();
    auto hd = h.Start(dropped, server->H2Url("/big.bin"));
    Outcome& kept = h.Get(server->H2Url("/big.bin"));
    ASSERT_TRUE(hd);
    // Waits for the first body bytes so that the cancel hits a stream in the middle of its
    // transfer.
    ASSERT_TRUE(h.Run([&] { return dropped.body.size() > 0 || dropped.done; }, 10000));
    h.client->Cancel(*hd);
    // Cancel detaches the request at once: -1 is reported before the client is pumped again.
    EXPECT_EQ(h.client->ConnectionOf(*hd), -1);
    // Waits for kept alone, because dropped never becomes done. Data that still arrives for the
    // cancelled stream counts against the connection's shared flow-control window, so a client
    // that didn't give that credit back could stall this transfer.
    ASSERT_TRUE(h.Run([&] { return kept.done; }, 20000));
    ASSERT_TRUE(kept.status.IsOk()) << Core::ErrorName(kept.status.code);
    EXPECT_TRUE(kept.body == big);
    EXPECT_FALSE(dropped.done);  // a cancelled request hears nothing more
    // Shows that the cancel came before the body was complete.
    EXPECT_LT(dropped.body.size(), big.size());
    Outcome& after = h.Get(server->H2Url("/small.txt"));
    ASSERT_TRUE(h.Run([&] { return after.done; }, 10000));
    EXPECT_EQ(after.body, "small\n");
    EXPECT_EQ(h.client->Counters().connectionsOpened, 1u);
}

// The client offers "h2" first, but this nginx port isn't set up for it, so ALPN settles on
// HTTP/1.1 and the client must follow what was negotiated, not what it prefers.
TEST_F(NginxFixture, OfferingH2ToAnHttp11OnlyServerKeepsHttp11) {
    H2Streams tls;
    if (!tls.Init()) GTEST_SKIP() << "no test PKI";
    Harness h(SmallSettings(), tls.streams.get());
    for (int round = 0; round < 2; ++round) {
        Outcome& o = h.Get(server->TlsUrl("/big.bin"));
        ASSERT_TRUE(h.RunAll(20000));
        ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
        EXPECT_EQ(o.minor, 1);
        EXPECT_TRUE(o.body == big);
    }
    // Plain http to the same client goes over HTTP/1.1 too.
    Outcome& plain = h.Get(server->Url("/small.txt"));
    ASSERT_TRUE(h.RunAll());
    EXPECT_EQ(plain.body, "small\n");
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    // One TLS connection kept for both rounds and one plain connection to the other port.
    EXPECT_EQ(h.client->Counters().connectionsOpened, 2u);
}

}  // namespace
}  // namespace ClientTest
