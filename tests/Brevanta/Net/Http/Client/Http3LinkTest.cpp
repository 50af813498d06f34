// HTTP/3 where a round trip is real and where the server goes wrong. Over the delayed
// link (tests/Support/DelayedLink.h, 50 ms round trip) a download from caddy arrives whole,
// acknowledged sparsely, and the windows it grows stay inside the memory they were given
// (its pace against gtlsclient is br_http3_link_bench's to measure, not a unit test's).
// A caddy stopped in the middle of a download, a server that closes its connection in the
// middle of a response, and a server that answers the first Initial with a Version
// Negotiation naming only versions we do not speak end the request with their own error
// long before any time-out would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Http3ClientSupport.h"
#include "Http3LoopbackServer.h"
#include "Support/DelayedLink.h"

namespace ClientTest {
namespace {

using Core::Error;

// 6 MiB at a 50 ms round trip: the body is the served file's bytes, over HTTP/3 only, and
// the receive buffer never held more than its largest window and shrinks back afterwards.
TEST(Http3ClientLink, ADownloadOverA50msRoundTripArrivesWholeInsideItsWindows) {
    QvTest::DelayedLink link(25);
    if (link.Missing()) GTEST_SKIP() << link.Failure();
    ASSERT_TRUE(link.Ready()) << link.Failure();
    EXPECT_GE(link.MeasuredRoundTripUs(), 45'000u);  // wirefilter's timers may fire a little early
    QvTest::ScratchDir site("brevanta-h3-link-site");
    ASSERT_FALSE(site.path.empty());
    site.MakeDir("root");
    std::string bytes = NoiseBytes(6u << 20, 29);
    site.Write("root/big.bin", bytes);
    const std::string sha = Sha(bytes);
    bytes = std::string();
    const TestPki::Pki& pki = TestPki::Get();
    QvTest::PeerSpec far = QvTest::CaddySpec(site / "caddy", pki.Path("chain.pem"), pki.Path("leaf.key"), "",
                                              site / "root", QvTest::DelayedLink::kFarAddress);
    far.netns = link.FarNetns();
    QvTest::PeerProcess caddy(far);
    if (caddy.Missing()) GTEST_SKIP() << caddy.Failure();
    ASSERT_TRUE(caddy.Ready()) << caddy.Failure();
    const uint16_t port = caddy.Port(0);
    const std::string host = QvTest::DelayedLink::kFarAddress;
    const std::string url = "https://" + host + ":" + std::to_string(port) + "/big.bin";

    QvTest::InNetns near(link.NearNetns());
    ASSERT_TRUE(near.Ok());
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    const Net::QuicConfig config;
    HttpClientSettings s = SmallSettings();
    s.exchange_timeout_us = 60'000'000;
    Harness h(setup.Settings(s), setup.streams.get());
    OfferH3(*h.client, host, port);
    Outcome& o = h.Get(url);
    uint64_t receivePeak = 0;
    ASSERT_TRUE(h.Run([&] {
        receivePeak = std::max(receivePeak, setup.quic->Table().ReceivePeak(0));
        return o.done;
    }, 120000));
    ASSERT_TRUE(o.status.IsOk()) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.code, 200);
    EXPECT_EQ(o.body.size(), size_t(6u << 20));
    EXPECT_EQ(Sha(o.body), sha);
    EXPECT_EQ(h.client->Counters().quicAttempts, 1u);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    // One acknowledgement for every ten or so datagrams, not every two (the request, window
    // updates and the handshake's few come on top).
    const uint64_t sent = setup.quic->Counters().datagramsSent;
    const uint64_t received = setup.quic->Counters().datagramsReceived;
    std::printf("datagrams sent %llu, received %llu\n", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received));
    EXPECT_LT(sent * 6, received);
    // The window that let the server keep pace never made the client hold more than its
    // largest window, and the buffer goes back to its base size afterwards.
    EXPECT_LE(receivePeak, setup.quic->Table().Sizes().receiveBuffer);
    Outcome& after = h.Get("https://" + host + ":" + std::to_string(port) + "/missing");
    ASSERT_TRUE(h.RunAll(60000));
    EXPECT_TRUE(after.status.IsOk()) << Core::ErrorName(after.status.code);
    EXPECT_LE(setup.quic->Table().ReceiveCommitted(0), std::max<uint64_t>(config.receiveBuffer, 1u << 20));
}

// A one-way UDP responder on 127.0.0.1 that answers every long-header packet with a
// Version Negotiation offering two versions no client speaks, as a server of another
// QUIC family would.
class VersionNegotiator {
public:
    VersionNegotiator() {
        fd_ = QvTest::ListenLoopback(&port_, QvTest::PeerProtocol::Udp);
        if (fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~VersionNegotiator() {
        if (fd_ >= 0) close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Answered() const { return answered_; }
    // Answers what has arrived; called from the test's loop.
    void AnswerArrived() {
        uint8_t p[2048];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        for (ssize_t n; (n = recvfrom(fd_, p, sizeof p, 0, reinterpret_cast<sockaddr*>(&from), &fl)) > 0;
             fl = sizeof from) {
            if (n < 7 || !(p[0] & 0x80)) continue;
            const size_t dl = p[5];
            if (6 + dl >= size_t(n)) continue;
            const size_t sl = p[6 + dl];
            if (7 + dl + sl > size_t(n)) continue;
            // Version 0, the client's connection IDs swapped, then the versions on offer.
            std::vector<uint8_t> vn = {0xC5, 0, 0, 0, 0, uint8_t(sl)};
            vn.insert(vn.end(), p + 7 + dl, p + 7 + dl + sl);
            vn.push_back(uint8_t(dl));
            vn.insert(vn.end(), p + 6, p + 6 + dl);
            for (uint32_t version : {0x1a2a3a4au, 0x0a0a0a0au})
                for (int shift = 24; shift >= 0; shift -= 8) vn.push_back(uint8_t(version >> shift));
            if (sendto(fd_, vn.data(), vn.size(), 0, reinterpret_cast<sockaddr*>(&from), fl) > 0) ++answered_;
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int answered_ = 0;
};

// HTTP/3 at once (no fall-back): the Version Negotiation ends the request as an
// unsupported version in about one round trip, not at the handshake or exchange time-out.
TEST(Http3ClientLink, AVersionNegotiationEndsTheRequestAsUnsupported) {
    VersionNegotiator server;
    ASSERT_NE(server.Port(), 0);
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.http3_fallback = false;
    s.exchange_timeout_us = 30'000'000;
    Harness h(setup.Settings(s), setup.streams.get());
    const auto begin = std::chrono::steady_clock::now();
    Outcome& o = h.Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_TRUE(h.Run([&] {
        server.AnswerArrived();
        return o.done;
    }, 60000));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(o.status.code, Error::QuicVersionUnsupported) << Core::ErrorName(o.status.code);
    EXPECT_EQ(o.heads, 0);
    EXPECT_GE(server.Answered(), 1);
    EXPECT_EQ(h.client->Counters().http2Started, 0u);
    // The handshake time-out is 10 s and the exchange's 30 s.
    EXPECT_LT(took, std::chrono::seconds(5));
}

// caddy stopped in the middle of a 64 MiB download, asked to (SIGTERM: it exits without
// closing its QUIC connections first) or killed, while the page asks for one more file
// from it: the port-unreachable that answers the client's next datagram ends both requests
// as refused, instead of a short body taken for the whole or a wait for the
// 30 s exchange time-out. (A client with nothing left to send learns nothing until its
// exchange time-out: AServerThatFallsSilentEndsAtTheExchangeTimeOut.)
TEST(Http3ClientLink, ACaddyStoppedMidDownloadEndsTheRequestsAsRefused) {
    QvTest::ScratchDir site("brevanta-h3-stop-site");
    ASSERT_FALSE(site.path.empty());
    site.MakeDir("root");
    site.Write("root/big.bin", NoiseBytes(64u << 20, 7));
    site.Write("root/small.txt", "small");
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        Net::TestSupport::CaddyPeer caddy("chain.pem", "leaf.key", site / "root");
        if (caddy.Missing()) GTEST_SKIP() << caddy.Failure();
        ASSERT_TRUE(caddy.Ready()) << caddy.Failure();
        H3Setup setup;
        ASSERT_TRUE(setup.ok);
        HttpClientSettings s = SmallSettings();
        s.http3_fallback = false;
        s.exchange_timeout_us = 30'000'000;
        Harness h(setup.Settings(s), setup.streams.get());
        const std::string base = "https://127.0.0.1:" + std::to_string(caddy.Port());
        Outcome& o = h.Get(base + "/big.bin");
        ASSERT_TRUE(h.Run([&] { return o.done || o.body.size() >= (1u << 20); }, 60000));
        ASSERT_FALSE(o.done) << Core::ErrorName(o.status.code);
        const auto stopped = std::chrono::steady_clock::now();
        kill(caddy.process->Pid(), signal);
        caddy.process->Stop();  // waits for its end (and makes sure of it)
        Outcome& next = h.Get(base + "/small.txt");
        ASSERT_TRUE(h.RunAll(60000));
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_EQ(o.status.code, Error::ConnectionRefused) << Core::ErrorName(o.status.code);
        EXPECT_EQ(next.status.code, Error::ConnectionRefused) << Core::ErrorName(next.status.code);
        EXPECT_LT(o.body.size(), size_t(64u << 20));
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// A server that closes its connection (CONNECTION_CLOSE, H3_INTERNAL_ERROR) in the middle
// of an 8 MiB response: the request ends at once as a closed connection, with the bytes
// that came before it, not at the exchange time-out.
TEST(Http3ClientLink, AConnectionClosedMidResponseEndsTheRequestAsClosed) {
    const std::string big = NoiseBytes(8u << 20, 11);
    Http3LoopbackServer server([&](const std::string&) { return big; });
    ASSERT_TRUE(server.Ok());
    H3Setup setup;
    ASSERT_TRUE(setup.ok);
    HttpClientSettings s = SmallSettings();
    s.http3_fallback = false;
    s.exchange_timeout_us = 30'000'000;
    Harness h(setup.Settings(s), setup.streams.get());
    Outcome& o = h.Get("https://127.0.0.1:" + std::to_string(server.Port()) + "/big");
    ASSERT_TRUE(h.Run([&] {
        server.Step();
        return o.done || o.body.size() >= (1u << 20);
    }, 60000));
    ASSERT_FALSE(o.done) << Core::ErrorName(o.status.code);
    const auto closed = std::chrono::steady_clock::now();
    server.CloseAll(0x102);
    ASSERT_TRUE(h.Run([&] {
        server.Step();
        return o.done;
    }, 60000));
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(o.status.code, Error::ConnectionClosed) << Core::ErrorName(o.status.code);
    EXPECT_LT(o.body.size(), big.size());
    EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace ClientTest
