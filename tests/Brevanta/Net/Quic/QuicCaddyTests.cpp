// QUIC connections against caddy on 127.0.0.1 through the real socket pump: the
// handshake and a graceful close, certificates that must not verify, a peer that never
// answers, garbage between real datagrams, and the table's stream operations on an
// established connection.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/TlsConnections.h"
#include "QuicPeerSupport.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;
using Core::Status;
using QuicCaddyBytes = std::vector<uint8_t>;

namespace {

#define REQUIRE_PEER(peer)                                                  \
    do {                                                                    \
        if ((peer).Missing()) GTEST_SKIP() << (peer).Failure();             \
        ASSERT_TRUE((peer).Ready()) << (peer).Failure();                    \
    } while (0)

using Client = TestSupport::QuicClient;

TEST(QuicAgainstCaddy, HandshakeEstablishesAndACloseIsSent) {
    TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    Client c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Open(caddy.Port(), "127.0.0.1"));
    ASSERT_TRUE(c.Established()) << ErrorName(c.q->Failure(0));
    QuicConnTable& t = c.q->Table();
    EXPECT_EQ(t.Alpn(0), Http::kAlpnH3);
    EXPECT_EQ(t.Alpn(0), 26);
    EXPECT_TRUE(QuicCipherSupported(t.Suite(0))) << t.Suite(0);
    EXPECT_EQ(t.Suite(0), c.q->Tls().Suite(0));
    const uint64_t established = c.q->Slot(0).establishedAt;
    EXPECT_NE(established, 0u);
    EXPECT_EQ(c.q->Slot(0).establishedAtCopy, established);
    EXPECT_GE(established, c.q->Slot(0).openStartedAt);
    auto events = c.q->TakeEvents(0);
    bool handshakeEvent = false;
    for (const QuicEvent& e : events) handshakeEvent |= e.kind == QuicEventHandshakeComplete;
    EXPECT_TRUE(handshakeEvent);
    EXPECT_GT(c.notifications, 0u);
    EXPECT_GT(c.q->Counters().datagramsReceived, 0u);
    const uint64_t blocksAtHandshake = t.BlocksAtHandshake(0);
    EXPECT_GT(blocksAtHandshake, 0u);
    // More traffic (acknowledgements, new tokens) leaves the established times alone.
    c.Run([] { return false; }, 200);
    EXPECT_EQ(c.q->Slot(0).establishedAt, established);
    EXPECT_EQ(c.q->Slot(0).establishedAtCopy, established);

    const uint64_t sent = c.q->Counters().datagramsSent;
    c.q->CloseGracefully(0, 0x100, SteadyClockMicros());
    EXPECT_EQ(c.q->State(0), QuicRowClosing);
    EXPECT_EQ(t.CloseCode(0), 0x100u);
    EXPECT_EQ(c.q->Counters().datagramsSent, sent + 1);
    EXPECT_FALSE(c.q->HasFailed(0));
    c.q->Close(0);
    EXPECT_EQ(c.q->State(0), 0);
    EXPECT_GT(c.q->Counters().closedStreamBytes, 0u);  // caddy's control and QPACK streams
    EXPECT_EQ(c.q->Counters().closedAllocatorBlocks, blocksAtHandshake);
}

TEST(QuicAgainstCaddy, CertificatesThatDoNotVerifyNeverEstablish) {
    struct Case {
        const char* name;
        const char* chain;
        const char* key;
        const char* host;
        Error tlsError;
    } cases[] = {
        {"a leaf naming another host", "chain.pem", "leaf.key", "other.example", Error::TlsCertificateNameMismatch},
        {"a leaf from another CA", "self.pem", "self.key", "127.0.0.1", Error::TlsCertificateUntrusted},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestSupport::CaddyPeer caddy(k.chain, k.key);
        REQUIRE_PEER(caddy);
        Client c;
        ASSERT_TRUE(c.ok);
        ASSERT_TRUE(c.Open(caddy.Port(), k.host));
        bool everEstablished = false;
        c.afterDatagram = [&](uint32_t) { everEstablished |= c.q->State(0) == QuicRowEstablished; };
        ASSERT_TRUE(c.Run([&] { return c.q->HasFailed(0); }));
        EXPECT_FALSE(everEstablished);
        EXPECT_EQ(c.q->Failure(0), Error::QuicCryptoFailed);
        EXPECT_EQ(c.q->State(0), QuicRowFailed);
        EXPECT_EQ(c.q->Tls().SlotError(0), k.tlsError);
        EXPECT_EQ(c.q->Slot(0).establishedAt, 0u);
    }
}

TEST(QuicAgainstCaddy, ASilentPeerTimesOutAfterTheHandshakeTimeout) {
    uint16_t port = 0;
    const int fd = QvTest::ListenLoopback(&port, QvTest::PeerProtocol::Udp);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::thread sink([&] {
        timeval tv{0, 20000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[65536];
        while (!stop) {
            if (recv(fd, buf, sizeof buf, 0) > 0) ++dropped;
        }
    });
    QuicConfig config;
    config.handshakeTimeoutUs = 500000;
    Client c(config);
    ASSERT_TRUE(c.ok);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Open(port, "127.0.0.1"));
    const bool failed = c.Run([&] { return c.q->HasFailed(0); }, 3000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    sink.join();
    close(fd);
    ASSERT_TRUE(failed);
    EXPECT_EQ(c.q->Failure(0), Error::TimedOut);
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_GE(dropped.load(), 1);  // the Initial reached the socket and went unanswered
}

TEST(QuicAgainstCaddy, GarbageBetweenRealDatagramsIsDropped) {
    TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    Client c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Open(caddy.Port(), "127.0.0.1"));
    int injected = 0;
    QuicCaddyBytes garbage(1200);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
    garbage[0] = 0xc3;  // a long header of version 1 that will not open
    garbage[1] = 0, garbage[2] = 0, garbage[3] = 0, garbage[4] = 1;
    c.afterDatagram = [&](uint32_t) {
        if (injected++ == 0) {
            const Status s = c.q->Table().ReadDatagram(0, SocketAddress::Ipv4(127, 0, 0, 1, caddy.Port()), garbage,
                                                       SteadyClockMicros());
            EXPECT_TRUE(s) << ErrorName(s.code);
        }
    };
    ASSERT_TRUE(c.Established()) << ErrorName(c.q->Failure(0));
    EXPECT_GE(injected, 2);  // real datagrams came on both sides of it
    EXPECT_FALSE(c.q->HasFailed(0));
}

// HTTP/3 control stream bytes: the stream type, an empty SETTINGS frame, then reserved
// frames (type 0x21) that a peer must ignore.
struct ControlStream {
    QuicCaddyBytes type{0x00};
    QuicCaddyBytes settings{0x04, 0x00};
    QuicCaddyBytes grease{0x21, 0x00};
};

TEST(QuicAgainstCaddy, StreamChunksStayQueuedUntilAcknowledged) {
    TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    Client c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Open(caddy.Port(), "127.0.0.1"));
    ASSERT_TRUE(c.Established()) << ErrorName(c.q->Failure(0));
    QuicConnTable& t = c.q->Table();
    auto id = t.OpenStream(0, false);
    ASSERT_TRUE(id.has_value());
    const ControlStream cs;
    ASSERT_TRUE(t.WriteStream(0, *id, cs.type, false));
    ASSERT_TRUE(t.WriteStream(0, *id, cs.settings, false));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.WriteStream(0, *id, cs.grease, false));
    EXPECT_EQ(t.WriteStream(0, *id, cs.grease, false), Status::Fail(Error::CountOverBudget));
    EXPECT_EQ(t.UnackedBytes(0, *id), 15u);
    EXPECT_EQ(t.WriteStream(0, 999, cs.grease, false), Status::Fail(Error::NotInTable));
    c.q->Send(0, SteadyClockMicros());
    ASSERT_TRUE(c.Run([&] { return t.UnackedBytes(0, *id) < 15; })) << ErrorName(c.q->Failure(0));
    EXPECT_TRUE(t.WriteStream(0, *id, cs.grease, false));
    ASSERT_TRUE(c.Run([&] { return t.UnackedBytes(0, *id) == 0; }));
    EXPECT_EQ(c.q->State(0), QuicRowEstablished);
}

TEST(QuicAgainstCaddy, AFinWithoutDataIsOnePacketAndAFullPassIsSegmented) {
    TestSupport::CaddyPeer caddy;
    REQUIRE_PEER(caddy);
    Client c;
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.Open(caddy.Port(), "127.0.0.1"));
    ASSERT_TRUE(c.Established()) << ErrorName(c.q->Failure(0));
    // Let the handshake's own acknowledgements go first.
    c.Run([] { return false; }, 100);
    QuicConnTable& t = c.q->Table();
    static uint8_t out[65536];

    auto bidi = t.OpenStream(0, true);
    ASSERT_TRUE(bidi.has_value());
    ASSERT_TRUE(t.WriteStream(0, *bidi, {}, true));
    EXPECT_FALSE(t.FinSent(0, *bidi));
    auto w = t.WritePackets(0, out, SteadyClockMicros());
    ASSERT_TRUE(w.has_value());
    EXPECT_GT(w->bytes, 0u);
    EXPECT_LT(w->bytes, 200u);  // one small packet
    EXPECT_EQ(w->segmentSize, 0);
    EXPECT_TRUE(t.FinSent(0, *bidi));
    EXPECT_EQ(t.WriteStream(0, *bidi, ControlStream{}.grease, false), Status::Fail(Error::QuicStreamClosed));

    // Three full packets and a short one.
    auto uni = t.OpenStream(0, false);
    ASSERT_TRUE(uni.has_value());
    QuicCaddyBytes big = {0x00, 0x04, 0x00, 0x21, 0x52, 0x00};  // type, SETTINGS, reserved frame of 4,608 bytes
    big.resize(6 + 4608, 0xab);
    ASSERT_TRUE(t.WriteStream(0, *uni, big, false));
    w = t.WritePackets(0, out, SteadyClockMicros());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->segmentSize, kQuicMaxPayload);
    EXPECT_GT(w->bytes, 3u * kQuicMaxPayload);
    EXPECT_LT(w->bytes, 4u * kQuicMaxPayload);
    // Hand the pass to the socket as one segmented send, then let caddy acknowledge it.
    ASSERT_TRUE(c.pump->SendTo(c.q->Slot(0).socket, c.q->Slot(0).remote, std::span<const uint8_t>(out, w->bytes),
                               w->segmentSize));
    ASSERT_TRUE(c.Run([&] { return t.UnackedBytes(0, *uni) == 0; })) << ErrorName(c.q->Failure(0));
    EXPECT_EQ(c.q->State(0), QuicRowEstablished);
}

}  // namespace
