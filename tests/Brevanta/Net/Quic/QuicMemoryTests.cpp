// The connection table against an in-memory ngtcp2 server: the handshake without a
// socket, the event queue's limit, stream data, FIN and reset events from the peer, and
// the receive buffer's limit.
#include <gtest/gtest.h>

#include "Net/Quic/QuicConnTable.h"
#include "QuicMemoryServer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;
using Core::Status;
using TestSupport::MemoryLink;

namespace {

TEST(QuicInMemory, HandshakeCompletes) {
    MemoryLink link;
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Handshake()) << ErrorName(link.table->Error(0));
    EXPECT_EQ(link.table->State(0), QuicRowEstablished);
    EXPECT_EQ(link.table->Alpn(0), 26);
    EXPECT_TRUE(QuicCipherSupported(link.table->Suite(0)));
    uint32_t complete = 0;
    for (const QuicEvent& e : link.table->TakeEvents(0)) complete += e.kind == QuicEventHandshakeComplete;
    EXPECT_EQ(complete, 1u);
}

TEST(QuicInMemory, MoreEventsThanTheQueueHoldsFailTheRow) {
    for (uint32_t frames : {128u, 129u}) {
        SCOPED_TRACE(frames);
        MemoryLink link;
        ASSERT_TRUE(link.ok);
        ASSERT_TRUE(link.Handshake());
        (void)link.table->TakeEvents(0);
        const auto d = link.server.ManyFrames(frames, false, link.now);
        ASSERT_FALSE(d.empty());
        const Status s = link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), d, link.now);
        if (frames == 128) {
            ASSERT_TRUE(s) << ErrorName(s.code);
            const auto events = link.table->TakeEvents(0);
            ASSERT_EQ(events.size(), 128u);
            for (const QuicEvent& e : events) {
                EXPECT_EQ(e.kind, QuicEventStreamData);
                ASSERT_EQ(e.length, 1u);
                EXPECT_EQ(e.data[0], 'a');
            }
            EXPECT_EQ(link.table->State(0), QuicRowEstablished);
        } else {
            EXPECT_EQ(s, Status::Fail(Error::CountOverBudget));
            EXPECT_EQ(link.table->State(0), QuicRowFailed);
            EXPECT_EQ(link.table->Error(0), Error::CountOverBudget);
            EXPECT_EQ(link.table->OpenStream(0, true).error(), Error::ConnectionClosed);
        }
    }
}

TEST(QuicInMemory, PeerStreamsGiveDataFinAndCloseEvents) {
    MemoryLink link;
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Handshake());
    (void)link.table->TakeEvents(0);
    ngtcp2_conn* server = link.server.Conn();
    int64_t id = -1;
    ASSERT_EQ(ngtcp2_conn_open_uni_stream(server, &id, nullptr), 0);
    static const uint8_t body[] = {'h', 'e', 'l', 'l', 'o'};
    uint8_t buf[1452];
    ngtcp2_vec v{const_cast<uint8_t*>(body), sizeof body};
    ngtcp2_ssize consumed = 0;
    const ngtcp2_ssize n = ngtcp2_conn_writev_stream(server, nullptr, nullptr, buf, sizeof buf, &consumed,
                                                     NGTCP2_WRITE_STREAM_FLAG_FIN, id, &v, 1, link.now * 1000);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(),
                                         std::vector<uint8_t>(buf, buf + n), link.now));
    ASSERT_TRUE(link.table->CompactEvents(0));
    const uint64_t before = link.table->StreamBytesReceived(0);
    EXPECT_EQ(before, 5u);
    const auto events = link.table->TakeEvents(0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, QuicEventStreamData);
    EXPECT_EQ(events[0].streamId, id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(events[0].data), events[0].length), "hello");
    EXPECT_EQ(events[1].kind, QuicEventStreamFin);
    link.table->ReturnCredit(0, id, 5);

    // A stream the peer resets.
    int64_t bidi = -1;
    ASSERT_EQ(ngtcp2_conn_open_bidi_stream(server, &bidi, nullptr), 0);
    v = ngtcp2_vec{const_cast<uint8_t*>(body), 2};
    ASSERT_GT(ngtcp2_conn_writev_stream(server, nullptr, nullptr, buf, sizeof buf, &consumed, 0, bidi, &v, 1,
                                        link.now * 1000),
              0);
    ASSERT_EQ(ngtcp2_conn_shutdown_stream(server, bidi, 0x10c), 0);
    const ngtcp2_ssize r = ngtcp2_conn_writev_stream(server, nullptr, nullptr, buf, sizeof buf, &consumed, 0, -1,
                                                     nullptr, 0, link.now * 1000);
    ASSERT_GT(r, 0);
    ASSERT_TRUE(link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(),
                                         std::vector<uint8_t>(buf, buf + r), link.now));
    bool reset = false;
    for (const QuicEvent& e : link.table->TakeEvents(0))
        if (e.kind == QuicEventStreamReset) {
            reset = true;
            EXPECT_EQ(e.streamId, bidi);
            EXPECT_EQ(e.value, 0x10cu);
        }
    EXPECT_TRUE(reset);
}

TEST(QuicInMemory, StreamDataBeyondTheReceiveBufferFailsTheRow) {
    QuicConfig config;
    config.receiveBuffer = 64;
    MemoryLink link(config);
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Handshake());
    ngtcp2_conn* server = link.server.Conn();
    int64_t id = -1;
    ASSERT_EQ(ngtcp2_conn_open_uni_stream(server, &id, nullptr), 0);
    static uint8_t body[100];
    uint8_t buf[1452];
    ngtcp2_vec v{body, sizeof body};
    ngtcp2_ssize consumed = 0;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(server, nullptr, nullptr, buf, sizeof buf, &consumed, 0, id, &v, 1, link.now * 1000);
    ASSERT_GT(n, 0);
    const Status s =
        link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), std::vector<uint8_t>(buf, buf + n), link.now);
    EXPECT_EQ(s, Status::Fail(Error::CountOverBudget));
    EXPECT_EQ(link.table->State(0), QuicRowFailed);
}

}  // namespace
