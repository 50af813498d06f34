// The connection table against an in-memory ngtcp2 server: the handshake without a
// socket, the event queue's limit, stream data, FIN and reset events from the peer, and
// the receive buffer's limit.
#include <gtest/gtest.h>

#include <map>
#include <utility>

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

    // An open over the established row changes nothing of it.
    auto id = link.table->OpenStream(0, true);
    ASSERT_TRUE(id.has_value());
    static const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(link.table->WriteStream(0, *id, bytes, false));
    const uint64_t committed = link.table->ArenaCommitted(0);
    EXPECT_EQ(link.Open(), Status::Fail(Error::DuplicateField));
    EXPECT_EQ(link.table->State(0), QuicRowEstablished);
    EXPECT_EQ(link.table->UnackedBytes(0, *id), 3u);
    EXPECT_EQ(link.table->ArenaCommitted(0), committed);
    EXPECT_TRUE(link.table->WriteStream(0, *id, bytes, true));
    EXPECT_EQ(link.table->UnackedBytes(0, *id), 6u);
}

// A Version Negotiation packet naming only versions the client does not speak (the
// answer a forged or foreign server gives to the first Initial) ends the attempt as an
// unsupported version, which the client's fall-back to TCP reads.
TEST(QuicInMemory, AVersionNegotiationWithUnknownVersionsEndsAsUnsupported) {
    MemoryLink link;
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Open());
    auto w = link.table->WritePackets(0, link.out, link.now);
    ASSERT_TRUE(w.has_value());
    ASSERT_GT(w->bytes, 7u);
    // The Initial's long header: flags, version, DCID length and DCID, SCID length and SCID.
    const uint8_t* p = link.out;
    ASSERT_TRUE(p[0] & 0x80);
    const uint8_t dcidLength = p[5];
    ASSERT_LE(6u + dcidLength + 1, w->bytes);
    const uint8_t scidLength = p[6 + dcidLength];
    std::vector<uint8_t> dcid(p + 6, p + 6 + dcidLength), scid(p + 7 + dcidLength, p + 7 + dcidLength + scidLength);
    // Version Negotiation: version 0, the IDs swapped, then the versions on offer.
    std::vector<uint8_t> vn = {0xC3, 0, 0, 0, 0, scidLength};
    vn.insert(vn.end(), scid.begin(), scid.end());
    vn.push_back(dcidLength);
    vn.insert(vn.end(), dcid.begin(), dcid.end());
    for (uint32_t version : {0x1a2a3a4au, 0x0a0a0a0au})
        for (int shift = 24; shift >= 0; shift -= 8) vn.push_back(uint8_t(version >> shift));
    link.now += 1000;
    const Status s = link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), vn, link.now);
    EXPECT_FALSE(s.IsOk());
    EXPECT_EQ(s.code, Error::QuicVersionUnsupported) << ErrorName(s.code);
    EXPECT_EQ(link.table->Error(0), Error::QuicVersionUnsupported) << ErrorName(link.table->Error(0));
}

// The event queue grows past its first 128 entries as a burst needs, up to what the
// window allows (one per 512 bytes of it); one event more fails the row.
TEST(QuicInMemory, MoreEventsThanTheQueueHoldsFailTheRow) {
    QuicConfig small;
    small.initialMaxData = small.maxWindow = 16384;
    ASSERT_EQ(QuicSizesFor(small)->events, 160u);
    struct Case {
        const char* name;
        QuicConfig config;
        uint32_t frames;
        bool fits;
    } cases[] = {
        {"past the first 128 with the default window", QuicConfig{}, 200, true},
        {"a small window's whole queue", small, 160, true},
        {"one more than a small window's queue", small, 161, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryLink link(k.config);
        ASSERT_TRUE(link.ok);
        ASSERT_TRUE(link.Handshake());
        (void)link.table->TakeEvents(0);
        const auto d = link.server.ManyFrames(k.frames, false, link.now);
        ASSERT_FALSE(d.empty());
        const Status s = link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), d, link.now);
        if (k.fits) {
            ASSERT_TRUE(s) << ErrorName(s.code);
            const auto events = link.table->TakeEvents(0);
            ASSERT_EQ(events.size(), k.frames);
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

// The receive buffer holds one window whatever it is configured with, so stream data the
// peer may send never outgrows it: 100 bytes into a 64-byte configured buffer arrive.
TEST(QuicInMemory, TheReceiveBufferHoldsAWindowWhateverItsConfiguredSize) {
    QuicConfig config;
    config.receiveBuffer = 64;
    MemoryLink link(config);
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Handshake());
    (void)link.table->TakeEvents(0);
    ngtcp2_conn* server = link.server.Conn();
    int64_t id = -1;
    ASSERT_EQ(ngtcp2_conn_open_uni_stream(server, &id, nullptr), 0);
    static uint8_t body[100];
    for (size_t i = 0; i < sizeof body; ++i) body[i] = uint8_t(i * 7);
    uint8_t buf[1452];
    ngtcp2_vec v{body, sizeof body};
    ngtcp2_ssize consumed = 0;
    const ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(server, nullptr, nullptr, buf, sizeof buf, &consumed, 0, id, &v, 1, link.now * 1000);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), std::vector<uint8_t>(buf, buf + n),
                                         link.now));
    ASSERT_TRUE(link.table->CompactEvents(0));
    std::vector<uint8_t> got;
    for (const QuicEvent& e : link.table->TakeEvents(0))
        if (e.kind == QuicEventStreamData && e.streamId == id) got.insert(got.end(), e.data, e.data + e.length);
    EXPECT_EQ(got, std::vector<uint8_t>(body, body + sizeof body));
    EXPECT_EQ(link.table->State(0), QuicRowEstablished);
    EXPECT_GE(link.table->Sizes().receiveBuffer, link.table->Sizes().window);
}

// Sends `total` bytes on a new unidirectional stream in eight chunks and carries the
// datagrams until the server has them all. The server only counts bytes of packets it
// could open, so every packet of every pass opened.
bool SendAll(MemoryLink& link, const std::vector<uint8_t>& data) {
    auto id = link.table->OpenStream(0, false);
    if (!id) return false;
    const size_t chunk = data.size() / 8;
    for (size_t i = 0; i < 8; ++i)
        if (!link.table->WriteStream(0, *id, std::span<const uint8_t>(data.data() + i * chunk, chunk), i == 7))
            return false;
    link.passes.clear();
    for (int round = 0; round < 4000 && link.server.StreamBytes() < data.size(); ++round) {
        if (!link.ClientToServer()) return false;
        link.now += 1000;
        if (!link.ServerToClient()) return false;
        const uint64_t e = link.table->Expiry(0);
        if (e != ~uint64_t(0) && e <= link.now + 2000) {
            link.now = std::max(link.now, e);
            if (!link.table->HandleExpiry(0, link.now)) return false;
        }
    }
    return link.server.StreamBytes() == data.size();
}

TEST(QuicInMemory, WritePassesSealThroughTheBatchAndEveryPacketOpens) {
    std::vector<uint8_t> data(8 * 262144);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    for (bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "sealed at once" : "batched");
        MemoryLink link;
        ASSERT_TRUE(link.ok);
        link.table->SetSealAtOnce(atOnce);
        ASSERT_TRUE(link.Handshake());
        ASSERT_TRUE(SendAll(link, data)) << link.server.StreamBytes() << " of " << data.size();
        ASSERT_FALSE(link.passes.empty());
        uint64_t flushes = 0, packets = 0, widest = 0;
        for (const MemoryLink::Pass& p : link.passes) {
            flushes += p.flushes;
            const uint64_t n = p.segmentSize ? (p.bytes + p.segmentSize - 1) / p.segmentSize : 1;
            packets += n;
            widest = std::max(widest, n);
            if (p.segmentSize) {
                EXPECT_EQ(p.segmentSize, kQuicMaxPayload);
                // Every packet but the last is full.
                EXPECT_GT(p.bytes, (n - 1) * kQuicMaxPayload);
            }
            // The batch holds 32: a pass flushes once per 32 packets begun and once at
            // its end.
            if (!atOnce) {
                EXPECT_EQ(p.flushes, (n - 1) / 32 + 1) << n << " packets";
            }
        }
        EXPECT_GT(packets, data.size() / kQuicMaxPayload);
        EXPECT_GT(widest, 32u);  // some pass outgrew one batch
        if (atOnce) {
            EXPECT_EQ(flushes, 0u);
        }
        EXPECT_EQ(link.table->State(0), QuicRowEstablished);
    }
}

}  // namespace

// Downloads on two streams, then on each a lost datagram, and every resend lost too, while
// the peer sends on: everything after the gaps waits in the library's reordering buffers,
// as much as the windows allow. The connection's memory must hold it all, and the data
// arrives whole once the resends get through.
struct Download {
    MemoryLink& link;
    std::map<int64_t, std::vector<uint8_t>> got;
    size_t total = 0;
    bool Deliver(const std::vector<uint8_t>& d) {
        if (!link.table->ReadDatagram(0, TestSupport::MemoryServer::Address(), d, link.now)) return false;
        for (const QuicEvent& e : link.table->TakeEvents(0)) {
            if (e.kind != QuicEventStreamData) continue;
            got[e.streamId].insert(got[e.streamId].end(), e.data, e.data + e.length);
            total += e.length;
            link.table->ReturnCredit(0, e.streamId, e.length);
        }
        return true;
    }
    // Carries datagrams both ways, with both sides' timers, for one round; `keep` decides
    // for each server datagram (given the stream whose new bytes it carries) whether it
    // arrives.
    template <class Keep>
    bool Round(Keep keep) {
        link.server.HandleExpiry(link.now);
        std::vector<int64_t> fresh;
        const auto datagrams = link.server.Write(link.now, &fresh);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (keep(fresh[i], datagrams[i].size()) && !Deliver(datagrams[i])) return false;
            link.now += 20;
        }
        if (!link.ClientToServer()) return false;
        link.now += 500;
        const uint64_t e = link.table->Expiry(0);
        return e == ~uint64_t(0) || e > link.now || link.table->HandleExpiry(0, link.now);
    }
    bool Until(size_t bytes) {
        for (int round = 0; round < 100000 && total < bytes; ++round)
            if (!Round([](int64_t, size_t) { return true; })) return false;
        return total >= bytes;
    }
};

TEST(QuicInMemory, DataAfterLostDatagramsFitsTheConnectionsMemory) {
    // Two 512 KiB stream windows: in reordering chunks twice the 1 MiB the connection is
    // configured with. Time is the test's own, so the run is the same every time.
    QuicConfig config;
    config.initialMaxData = 2u << 20;
    config.initialMaxStreamData = 512u << 10;
    MemoryLink link(config);
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Handshake());
    (void)link.table->TakeEvents(0);
    constexpr uint32_t kStreams = 2;
    constexpr size_t kFirst = 100000, kSecond = 512u << 10;
    std::vector<int64_t> ids;
    std::vector<std::vector<uint8_t>> bodies;
    for (uint32_t s = 0; s < kStreams; ++s) {
        auto id = link.table->OpenStream(0, true);
        ASSERT_TRUE(id.has_value());
        static const uint8_t request[] = {'g'};
        ASSERT_TRUE(link.table->WriteStream(0, *id, request, true));
        ids.push_back(*id);
        bodies.emplace_back(kFirst + kSecond);
        for (size_t i = 0; i < bodies.back().size(); ++i) bodies.back()[i] = uint8_t(i * 131 + (i >> 13) + s * 7);
    }
    ASSERT_TRUE(link.ClientToServer());
    Download dl{link, {}, 0};
    for (uint32_t s = 0; s < kStreams; ++s)
        link.server.Queue(ids[s], std::vector<uint8_t>(bodies[s].begin(), bodies[s].begin() + kFirst), false);
    ASSERT_TRUE(dl.Until(kStreams * kFirst)) << ErrorName(link.table->Error(0)) << " " << dl.total;

    for (uint32_t s = 0; s < kStreams; ++s)
        link.server.Queue(ids[s], std::vector<uint8_t>(bodies[s].begin() + kFirst, bodies[s].end()), true);
    std::map<int64_t, bool> gap;
    for (int quiet = 0, round = 0; quiet < 50 && round < 40000; ++round) {
        bool fresh = false;
        ASSERT_TRUE(dl.Round([&](int64_t stream, size_t size) {
            if (stream < 0) return size < 200;  // resends are lost, acknowledgements arrive
            fresh = true;
            return std::exchange(gap[stream], true);  // so is each stream's first datagram
        })) << ErrorName(link.table->Error(0)) << " after " << gap.size() << " gaps";
        quiet = fresh ? 0 : quiet + 1;
        // Nothing new: on to the peer's next timer (its probes after the lost resends).
        const uint64_t e = ngtcp2_conn_get_expiry(link.server.Conn()) / 1000;
        if (!fresh && e < link.now + 5'000'000) link.now = std::max(link.now, e + 1);
    }
    EXPECT_EQ(gap.size(), kStreams);
    for (uint32_t s = 0; s < kStreams; ++s)  // the peer filled each window
        EXPECT_EQ(ngtcp2_conn_get_max_stream_data_left(link.server.Conn(), ids[s]), 0u) << s;
    EXPECT_EQ(dl.total, kStreams * kFirst);  // nothing after a gap was handed on
    EXPECT_EQ(link.table->State(0), QuicRowEstablished);
    ASSERT_TRUE(dl.Until(kStreams * (kFirst + kSecond))) << ErrorName(link.table->Error(0)) << " " << dl.total;
    for (uint32_t s = 0; s < kStreams; ++s) EXPECT_TRUE(dl.got[ids[s]] == bodies[s]) << s;
}
