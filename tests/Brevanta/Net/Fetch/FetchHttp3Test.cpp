// The fetch engine with HTTP/3 on makes its QUIC connections and hands them to its
// client: a fetch from caddy on 127.0.0.1 whose origin offers h3 runs over QUIC; with
// HTTP/3 off the same fetch runs over HTTP/2.
#include <gtest/gtest.h>

#include "Brevanta/Net/Quic/QuicPeerSupport.h"
#include "FetchTestSupport.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/HttpClient.h"

using namespace FetchTest;

namespace {

TEST(FetchHttp3, AnOriginOfferingH3IsFetchedOverQuic) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    Net::TestSupport::CaddyPeer caddy;
    if (caddy.Missing()) GTEST_SKIP() << caddy.Failure();
    ASSERT_TRUE(caddy.Ready()) << caddy.Failure();
    const uint16_t port = caddy.Port();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
    for (const bool http3 : {true, false}) {
        SCOPED_TRACE(http3 ? "HTTP/3 on" : "HTTP/3 off");
        FetchEngineConfig c = TestConfig();
        c.http3 = http3;
        // A QUIC handshake that a loaded machine slows past 250 ms must not lose to TCP here.
        c.quic.fallbackDelayUs = 120'000'000;
        auto e = Make(c);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->CreatedQuicEndpoints(), http3);
        Http::HttpClient& client = *e->Client();
        Http::AltSvcParse offer;
        offer.alternatives[0] = {Http::kAlpnH3, port, 3600};
        offer.count = 1;
        client.AltSvc().Apply("127.0.0.1", port, offer, client.SteadySeconds());
        Fetched f = RunFetch(*e, url);
        ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
        ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
        EXPECT_EQ(e->Status(f.handle), 200);
        EXPECT_EQ(Text(e->Body(f.handle)), "hello from caddy");
        // The row says which protocol carried it: 2 HTTP/3, 1 HTTP/2.
        EXPECT_EQ(e->Protocol(f.handle), http3 ? 2 : 1);
        EXPECT_TRUE(e->Multiplexed(f.handle));
        e->Cancel(f.handle);
        EXPECT_EQ(client.Counters().quicAttempts, http3 ? 1u : 0u);
        EXPECT_EQ(client.Counters().http2Started, http3 ? 0u : 1u);
        EXPECT_EQ(client.Counters().http3Failures, 0u);
        EXPECT_EQ(client.IsQuicConnection(0), http3);
    }
}

// Nothing failed, so nothing reads as a failure: a row that finished well and a client
// whose HTTP/3 attempts all held carry the code of no error, under its own name.
TEST(FetchHttp3, AFinishedRowAndAnUntroubledClientReadAsNoError) {
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";
    Net::TestSupport::CaddyPeer caddy;
    if (caddy.Missing()) GTEST_SKIP() << caddy.Failure();
    ASSERT_TRUE(caddy.Ready()) << caddy.Failure();
    const uint16_t port = caddy.Port();
    for (const bool http3 : {true, false}) {
        SCOPED_TRACE(http3 ? "HTTP/3" : "HTTP/2");
        FetchEngineConfig c = TestConfig();
        c.http3 = http3;
        // A QUIC handshake that a loaded machine slows past 250 ms must not lose to TCP here.
        c.quic.fallbackDelayUs = 120'000'000;
        auto e = Make(c);
        ASSERT_TRUE(e);
        Http::HttpClient& client = *e->Client();
        EXPECT_EQ(Core::ErrorName(client.Counters().firstHttp3Failure), "NoError");
        if (http3) {
            Http::AltSvcParse offer;
            offer.alternatives[0] = {Http::kAlpnH3, port, 3600};
            offer.count = 1;
            client.AltSvc().Apply("127.0.0.1", port, offer, client.SteadySeconds());
        }
        Fetched f = RunFetch(*e, "https://127.0.0.1:" + std::to_string(port) + "/");
        ASSERT_NE(f.handle, 0u) << Core::ErrorName(f.refusal);
        ASSERT_EQ(e->State(f.handle), FetchRowState::Done) << Core::ErrorName(e->Error(f.handle));
        EXPECT_EQ(e->Protocol(f.handle), http3 ? 2 : 1);
        EXPECT_EQ(e->Error(f.handle), Core::Error::NoError);
        EXPECT_EQ(Core::ErrorName(e->Error(f.handle)), "NoError");
        EXPECT_EQ(client.Counters().http3Failures, 0u);
        EXPECT_EQ(client.Counters().firstHttp3Failure, Core::Error::NoError);
        EXPECT_EQ(Core::ErrorName(client.Counters().firstHttp3Failure), "NoError");
        e->Cancel(f.handle);
    }
}

}  // namespace
