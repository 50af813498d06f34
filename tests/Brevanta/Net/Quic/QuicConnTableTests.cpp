// The QUIC connection table and the UDP endpoint slots without a peer: creation limits,
// rows that are free, failed or in use, the Retry path, and the slots' address order,
// host names and datagram split through a pump double that never touches a socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/TlsConnections.h"
#include "QuicPeerSupport.h"
#include "Support/HexBytes.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;
using Core::Status;
using Oskeldar::TestSupport::FromHex;
using QuicConnTableBytes = std::vector<uint8_t>;

namespace {

const uint16_t kH3[] = {Http::kAlpnH3};

// Hands out the bytes queued in order, then zeros.
struct ScriptedRandom {
    QuicConnTableBytes bytes;
    size_t at = 0;
    static bool Fill(void* self, uint8_t* out, uint64_t n) {
        auto* r = static_cast<ScriptedRandom*>(self);
        for (uint64_t i = 0; i < n; ++i) out[i] = r->at < r->bytes.size() ? r->bytes[r->at++] : 0;
        return true;
    }
};

QuicOpenParams Params(const char* host = "127.0.0.1", uint64_t now = 1000000) {
    QuicOpenParams p;
    p.serverName = std::span<const char>(host, std::strlen(host));
    p.local = SocketAddress::Ipv4(127, 0, 0, 1, 40000);
    p.remote = SocketAddress::Ipv4(127, 0, 0, 1, 443);
    p.alpnIds = kH3;
    p.now = now;
    return p;
}

TEST(QuicConfig, DefaultsAreTheEnginesValues) {
    const QuicConfig c;
    const uint64_t got[] = {c.rows,          c.arenaPerConnection,   c.receiveBuffer,         c.initialMaxData,
                            c.initialMaxStreamData, c.initialMaxStreamsBidi, c.initialMaxStreamsUni, c.reserveEntries,
                            c.idleTimeoutUs, c.handshakeTimeoutUs};
    const uint64_t want[] = {8, 1048576, 524288, 393216, 131072, 16, 8, 64, 30000000, 10000000};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], want[i]) << "value " << i;
    // The windows grow as far as the library's own defaults, under an 80 MiB ceiling.
    EXPECT_EQ(c.maxWindow, 24u << 20);
    EXPECT_EQ(c.maxStreamWindow, 6u << 20);
    EXPECT_EQ(c.connectionMemoryLimit, 80u << 20);
}

// What a connection is given follows its windows: the receive buffer holds the largest
// window, the event queue grows with it, the allocator has room for a window of reordered
// data; a lower ceiling shrinks the window, and initial windows that do not fit refuse.
TEST(QuicConfig, ConnectionSizesFollowTheWindowsUnderTheCeiling) {
    struct Case {
        const char* name;
        std::function<void(QuicConfig&)> change;
        uint64_t window;  // expected; 0: smaller than the configured largest, more than the initial
        bool refused;
    } cases[] = {
        {"defaults", [](QuicConfig&) {}, 24u << 20, false},
        {"pinned windows", [](QuicConfig& c) { c.maxWindow = c.initialMaxData; c.maxStreamWindow = c.initialMaxStreamData; },
         393216, false},
        {"a largest window below the initial one", [](QuicConfig& c) { c.maxWindow = 1000; }, 393216, false},
        {"a 40 MiB ceiling", [](QuicConfig& c) { c.connectionMemoryLimit = 40u << 20; }, 0, false},
        {"a ceiling below the initial windows", [](QuicConfig& c) { c.connectionMemoryLimit = 2u << 20; }, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QuicConfig c;
        k.change(c);
        auto z = QuicSizesFor(c);
        auto t = QuicConnTable::Create(c, nullptr);
        if (k.refused) {
            ASSERT_FALSE(z.has_value());
            EXPECT_EQ(z.error(), Error::CountOverBudget);
            ASSERT_FALSE(t.has_value());
            EXPECT_EQ(t.error(), Error::CountOverBudget);
            continue;
        }
        ASSERT_TRUE(z.has_value());
        ASSERT_TRUE(t.has_value());
        if (k.window) {
            EXPECT_EQ(z->window, k.window);
        } else {
            EXPECT_LT(z->window, c.maxWindow);
            EXPECT_GT(z->window, c.initialMaxData);
        }
        EXPECT_LE(z->total, c.connectionMemoryLimit);
        EXPECT_GE(z->receiveBuffer, z->window);
        EXPECT_GE(z->receiveBuffer, c.receiveBuffer);
        EXPECT_GE(z->streamWindow, c.initialMaxStreamData);
        EXPECT_LE(z->streamWindow, std::max(z->window, c.initialMaxStreamData));
        EXPECT_GE(z->events, uint64_t(kQuicEventQueue) + z->window / 1024);
        EXPECT_GE(z->allocatorRoom, c.arenaPerConnection + 2 * z->window);  // 16 KiB blocks of 8 KiB chunks
        EXPECT_EQ((*t)->Sizes().window, z->window);
    }
    // The largest window that fits: a little more would pass the ceiling.
    QuicConfig c;
    c.connectionMemoryLimit = 40u << 20;
    auto z = QuicSizesFor(c);
    ASSERT_TRUE(z.has_value());
    c.maxWindow = z->window + 65536;
    c.connectionMemoryLimit = z->total + 65536;
    auto bigger = QuicSizesFor(c);
    ASSERT_TRUE(bigger.has_value());
    EXPECT_LT(bigger->window, c.maxWindow);
}

TEST(QuicConnTable, CreationRefusesZeroLimits) {
    struct Case {
        const char* name;
        std::function<void(QuicConfig&)> change;
    } cases[] = {
        {"rows", [](QuicConfig& c) { c.rows = 0; }},
        {"arena", [](QuicConfig& c) { c.arenaPerConnection = 0; }},
        {"receive buffer", [](QuicConfig& c) { c.receiveBuffer = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QuicConfig c;
        k.change(c);
        auto t = QuicConnTable::Create(c, nullptr);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error(), Error::CountOverBudget);
    }
    auto t = QuicConnTable::Create(QuicConfig{}, nullptr);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)->Count(), 8u);
}

TEST(QuicConnTable, FreeRowsAnswerClosedAndRowsBeyondTheTableOutOfTable) {
    auto t = QuicConnTable::Create(QuicConfig{}, nullptr);
    ASSERT_TRUE(t.has_value());
    QuicConnTable& q = **t;
    uint8_t out[2048];
    const uint8_t dgram[] = {0x40, 1, 2, 3};
    const SocketAddress from = SocketAddress::Ipv4(127, 0, 0, 1, 443);
    auto ops = std::vector<std::pair<const char*, std::function<Error(uint32_t)>>>{
        {"OpenStream", [&](uint32_t r) { return q.OpenStream(r, true).error(); }},
        {"WriteStream", [&](uint32_t r) { return q.WriteStream(r, 0, dgram, false).code; }},
        {"ShutdownStream", [&](uint32_t r) { return q.ShutdownStream(r, 0, 0).code; }},
        {"ReadDatagram", [&](uint32_t r) { return q.ReadDatagram(r, from, dgram, 1).code; }},
        {"WritePackets", [&](uint32_t r) { return q.WritePackets(r, out, 1).error(); }},
        {"HandleExpiry", [&](uint32_t r) { return q.HandleExpiry(r, 1).code; }},
        {"WriteClose", [&](uint32_t r) { return q.WriteClose(r, out, 0, 1).error(); }},
        {"CompactEvents", [&](uint32_t r) { return q.CompactEvents(r).code; }},
    };
    for (auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_EQ(op(0), Error::ConnectionClosed);
        EXPECT_EQ(op(7), Error::ConnectionClosed);
        EXPECT_EQ(op(8), Error::IndexOutOfTable);
    }
    EXPECT_EQ(q.Expiry(0), ~uint64_t(0));
    EXPECT_TRUE(q.TakeEvents(0).empty());
}

struct OpenRow {
    TestSupport::TrustingContext trust;
    std::unique_ptr<QuicConnTable> table;
    std::unique_ptr<TlsConnections> tls;
    ScriptedRandom random;
    bool ok = false;
    explicit OpenRow(QuicConfig c = {}) {
        auto t = QuicConnTable::Create(c, nullptr);
        auto s = TlsConnections::Create(uint32_t(c.rows));
        ok = trust.ok && t.has_value() && s.has_value();
        if (!ok) return;
        table = std::move(*t);
        tls = std::move(*s);
    }
    ~OpenRow() {
        if (!ok) return;
        for (uint32_t r = 0; r < table->Count(); ++r) {
            table->Free(r);
            tls->Free(r);
        }
    }
};

TEST(QuicConnTable, OpenOnARowInUseIsRefusedAndLeavesTheRow) {
    OpenRow o;
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.table->Open(2, *o.tls, o.trust.context, Params()));
    EXPECT_EQ(o.table->State(2), QuicRowHandshaking);
    uint8_t out[65536];
    auto first = o.table->WritePackets(2, out, 1000000);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->bytes, 1200u);
    EXPECT_EQ(first->segmentSize, 0);  // one Initial
    const uint64_t committed = o.table->ArenaCommitted(2);
    const uint64_t blocks = o.table->BlocksInUse(2);
    const uint64_t expiry = o.table->Expiry(2);
    EXPECT_NE(expiry, ~uint64_t(0));
    const Status again = o.table->Open(2, *o.tls, o.trust.context, Params());
    EXPECT_EQ(again, Status::Fail(Error::DuplicateField));
    EXPECT_EQ(o.table->State(2), QuicRowHandshaking);
    EXPECT_EQ(o.table->ArenaCommitted(2), committed);
    EXPECT_EQ(o.table->BlocksInUse(2), blocks);
    EXPECT_EQ(o.table->Expiry(2), expiry);
    // The row still works: a stream opened before the handshake is refused by the
    // library's own stream limit, not by a damaged row.
    EXPECT_EQ(o.table->OpenStream(2, true).error(), Error::CountOverBudget);
    // Beyond the table and without a remote family.
    EXPECT_EQ(o.table->Open(8, *o.tls, o.trust.context, Params()), Status::Fail(Error::IndexOutOfTable));
    QuicOpenParams noFamily = Params();
    noFamily.remote.family = FamilyNone;
    EXPECT_EQ(o.table->Open(3, *o.tls, o.trust.context, noFamily), Status::Fail(Error::InvalidAddress));
    EXPECT_EQ(o.table->State(3), QuicRowFree);
    o.table->Free(2);
    EXPECT_EQ(o.table->State(2), QuicRowFree);
    EXPECT_EQ(o.table->ArenaCommitted(2), 0u);
}

TEST(QuicConnTable, TheFirstPacketIsAnInitialSealedWithTheKeysOfItsConnectionIds) {
    OpenRow o;
    ASSERT_TRUE(o.ok);
    const QuicConnTableBytes dcid = FromHex("8394c8f03e515708");  // RFC 9001 Appendix A.1
    const QuicConnTableBytes scid = FromHex("0102030405060708");
    o.random.bytes = dcid;
    o.random.bytes.insert(o.random.bytes.end(), scid.begin(), scid.end());
    o.table->SetRandomSource(ScriptedRandom::Fill, &o.random);
    ASSERT_TRUE(o.table->Open(0, *o.tls, o.trust.context, Params()));
    uint8_t out[65536];
    auto w = o.table->WritePackets(0, out, 1000000);
    ASSERT_TRUE(w.has_value());
    ASSERT_GE(w->bytes, 1200u);
    EXPECT_GE(o.table->ProtectionFlushes(0), 1u);  // sealed through the batch
    const QuicConnTableBytes datagram(out, out + w->bytes);
    const TestSupport::OpenedInitial opened = TestSupport::OpenClientInitial(datagram, dcid);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.dcid, dcid);
    EXPECT_EQ(opened.scid, scid);
    EXPECT_EQ(opened.packetNumber, 0u);
    ASSERT_FALSE(opened.plaintext.empty());
    EXPECT_EQ(opened.plaintext[0], 0x06);  // a CRYPTO frame with the ClientHello
    // Other keys do not open it: the check above is not vacuous.
    EXPECT_FALSE(TestSupport::OpenClientInitial(datagram, scid).ok);
}

TEST(QuicConnTable, ARetryInstallsInitialKeysFromItsSourceConnectionId) {
    OpenRow o;
    ASSERT_TRUE(o.ok);
    const QuicConnTableBytes dcid = FromHex("8394c8f03e515708");
    const QuicConnTableBytes scid = FromHex("0102030405060708");
    o.random.bytes = dcid;
    o.random.bytes.insert(o.random.bytes.end(), scid.begin(), scid.end());
    o.table->SetRandomSource(ScriptedRandom::Fill, &o.random);
    ASSERT_TRUE(o.table->Open(0, *o.tls, o.trust.context, Params()));
    uint8_t out[65536];
    ASSERT_TRUE(o.table->WritePackets(0, out, 1000000).has_value());
    // The Retry of RFC 9001 Appendix A.4 (Source Connection ID f067a5502a4262b5, token
    // "token"), addressed to this client's Source Connection ID, with its tag made anew.
    const QuicConnTableBytes newScid = FromHex("f067a5502a4262b5");
    QuicConnTableBytes retry = {0xff, 0, 0, 0, 1, 8};
    retry.insert(retry.end(), scid.begin(), scid.end());
    retry.push_back(8);
    retry.insert(retry.end(), newScid.begin(), newScid.end());
    for (char c : std::string("token")) retry.push_back(uint8_t(c));
    uint8_t tag[16];
    ASSERT_TRUE(QuicRetryIntegrityTag(dcid, retry, tag));
    retry.insert(retry.end(), tag, tag + 16);
    ASSERT_TRUE(o.table->ReadDatagram(0, Params().remote, retry, 1001000));
    EXPECT_EQ(o.table->State(0), QuicRowHandshaking);
    auto w = o.table->WritePackets(0, out, 1001000);
    ASSERT_TRUE(w.has_value());
    ASSERT_GE(w->bytes, 1200u);
    const QuicConnTableBytes datagram(out, out + w->bytes);
    const TestSupport::OpenedInitial opened = TestSupport::OpenClientInitial(datagram, newScid);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.dcid, newScid);
    EXPECT_EQ(std::string(opened.token.begin(), opened.token.end()), "token");
    EXPECT_FALSE(TestSupport::OpenClientInitial(datagram, dcid).ok);

    // A Retry whose tag is wrong is dropped: the keys stay.
    OpenRow p;
    ASSERT_TRUE(p.ok);
    p.random.bytes = o.random.bytes;
    p.random.at = 0;
    p.table->SetRandomSource(ScriptedRandom::Fill, &p.random);
    ASSERT_TRUE(p.table->Open(0, *p.tls, p.trust.context, Params()));
    ASSERT_TRUE(p.table->WritePackets(0, out, 1000000).has_value());
    QuicConnTableBytes forged = retry;
    forged.back() ^= 1;
    (void)p.table->ReadDatagram(0, Params().remote, forged, 1001000);
    EXPECT_EQ(p.table->State(0), QuicRowHandshaking);
}

TEST(QuicConnTable, GarbageOnAFreshRowIsDroppedOrFailsWithAMappedCode) {
    OpenRow o;
    ASSERT_TRUE(o.ok);
    const QuicConnTableBytes cases[] = {
        {},
        {0x00},
        FromHex("c3000000010800"),                          // cut off in the header
        FromHex("c3ffffffff0801020304050607080000"),         // unknown version
        QuicConnTableBytes(1200, 0x41),                                   // short header, unknown ID
        FromHex("ff00000001"),                               // a Retry cut off
    };
    for (const QuicConnTableBytes& d : cases) {
        ASSERT_TRUE(o.table->Open(0, *o.tls, o.trust.context, Params()));
        const Status s = o.table->ReadDatagram(0, Params().remote, d, 1000500);
        if (!s) {
            EXPECT_EQ(o.table->State(0), QuicRowFailed);
            EXPECT_NE(o.table->Error(0), Error::NoError);
        } else {
            EXPECT_EQ(o.table->State(0), QuicRowHandshaking);
        }
        o.table->Free(0);
        o.tls->Free(0);
    }
}

// ---- slots ----------------------------------------------------------------------------

// A pump that opens no socket: the test says which address fails and with what.
class DoublePump final : public SocketPump {
public:
    std::map<uint8_t, Error> failFamily;  // OpenUdp of this family fails
    std::vector<SocketAddress> opened;
    std::vector<uint32_t> closed;
    std::vector<std::pair<QuicConnTableBytes, uint16_t>> sent;
    std::vector<ChunkRef> released;
    QuicConnTableBytes chunk;
    uint64_t now = 5000000;
    uint32_t next = 1;
    PumpEventKind kind[1];
    uint32_t handle[1];
    uint64_t tag[1];
    ChunkRef data[1];
    uint32_t length[1];
    Error error[1];
    SocketAddress peer[1];
    uint16_t segment[1];
    PumpEvents list;

    DoublePump() {
        list = PumpEvents{kind, handle, tag, data, length, error, peer, segment, 1};
    }
    const PumpEvents& Datagram(const QuicConnTableBytes& bytes, uint16_t segmentSize) {
        chunk = bytes;
        kind[0] = PumpEventKind::Datagram;
        data[0] = MakeChunkRef(3, 0);
        length[0] = uint32_t(bytes.size());
        peer[0] = SocketAddress::Ipv4(127, 0, 0, 1, 443);
        segment[0] = segmentSize;
        return list;
    }

    Core::Result<uint32_t> Poll(uint32_t) override { return 0u; }
    const PumpEvents& Events() const override { return list; }
    Core::Result<uint32_t> Connect(const SocketAddress&, uint64_t) override { return Core::Fail(Error::SocketFailed); }
    Core::Result<uint32_t> OpenUdp(const SocketAddress& local, uint64_t) override {
        opened.push_back(local);
        auto f = failFamily.find(local.family);
        if (f != failFamily.end()) return Core::Fail(f->second);
        return next++;
    }
    Status Send(uint32_t, std::span<const uint8_t>) override { return Status::Fail(Error::SocketFailed); }
    uint64_t WriteSpace(uint32_t) const override { return 0; }
    Status SendTo(uint32_t, const SocketAddress&, std::span<const uint8_t> bytes, uint16_t segmentSize) override {
        sent.emplace_back(QuicConnTableBytes(bytes.begin(), bytes.end()), segmentSize);
        return Status::Ok();
    }
    void SetReading(uint32_t, bool) override {}
    void Close(uint32_t h, bool) override { closed.push_back(h); }
    Core::Result<SocketAddress> LocalAddress(uint32_t) const override {
        return SocketAddress::Ipv4(127, 0, 0, 1, 50000);
    }
    void ReleaseChunk(ChunkRef ref) override { released.push_back(ref); }
    std::span<const uint8_t> ChunkData(ChunkRef, uint32_t n) const override { return {chunk.data(), n}; }
    Core::Result<uint32_t> AddTimer(uint64_t, uint64_t) override { return 1u; }
    void RemoveTimer(uint32_t) override {}
    uint64_t Now() const override { return now; }
    uint32_t ChunkSize() const override { return 65536; }
};

struct Slots {
    TestSupport::TrustingContext trust;
    DoublePump pump;
    std::unique_ptr<QuicConnections> q;
    std::vector<uint64_t> bytesAtNotify;
    bool ok = false;
    Slots() {
        auto made = QuicConnections::Create(2, trust.context, kH3, QuicConfig{}, nullptr);
        ok = trust.ok && made.has_value();
        if (!ok) return;
        q = std::move(*made);
        q->Bind(0, &pump, 77, QuicNotification{this, Notify}, 0);
    }
    static void Notify(void* self, uint32_t slot) {
        auto* s = static_cast<Slots*>(self);
        s->bytesAtNotify.push_back(s->q->Table().DatagramBytesRead(slot));
    }
    Status Open(std::vector<SocketAddress> addresses, std::string host) {
        StreamOpenRequest r;
        r.addresses = addresses.data();
        r.addressCount = addresses.size();
        r.host = host.data();
        r.hostLength = host.size();
        r.tls = 1;
        return q->Open(0, r);
    }
};

TEST(QuicConnections, CreationLimits) {
    TestSupport::TrustingContext trust;
    ASSERT_TRUE(trust.ok);
    for (uint32_t n : {0u, 4097u}) {
        auto q = QuicConnections::Create(n, trust.context, kH3, QuicConfig{}, nullptr);
        ASSERT_FALSE(q.has_value());
        EXPECT_EQ(q.error(), Error::CountOverBudget);
    }
    TlsContext bare;
    auto q = QuicConnections::Create(1, bare, kH3, QuicConfig{}, nullptr);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error(), Error::TlsNotEstablished);
    auto ok = QuicConnections::Create(4096, trust.context, kH3, QuicConfig{}, nullptr);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)->Table().Count(), 4096u);  // rows follow the slot count
}

TEST(QuicConnections, OpenChecksTheRequestAndTheHost) {
    Slots s;
    ASSERT_TRUE(s.ok);
    const SocketAddress v4 = SocketAddress::Ipv4(127, 0, 0, 1, 443);
    EXPECT_EQ(s.Open({}, "127.0.0.1"), Status::Fail(Error::InvalidAddress));
    StreamOpenRequest plain;
    plain.addresses = &v4;
    plain.addressCount = 1;
    plain.host = "a";
    plain.hostLength = 1;
    EXPECT_EQ(s.q->Open(0, plain), Status::Fail(Error::InvalidAddress));  // the TLS flag is required
    EXPECT_EQ(s.q->Open(1, plain), Status::Fail(Error::InvalidAddress));  // slot 1 is not bound
    EXPECT_EQ(s.Open({v4}, std::string(254, 'a')), Status::Fail(Error::LengthOverBudget));
    EXPECT_EQ(s.Open({v4}, ""), Status::Fail(Error::LengthOverBudget));
    EXPECT_TRUE(s.pump.opened.empty());

    ASSERT_TRUE(s.Open({SocketAddress::Ipv6Loopback(443)}, "[::1]"));
    const std::span<const char> name = s.q->ServerName(0);
    EXPECT_EQ(std::string(name.begin(), name.end()), "::1");
    EXPECT_EQ(s.q->State(0), QuicRowHandshaking);
    ASSERT_EQ(s.pump.sent.size(), 1u);  // the Initial went out at once
    EXPECT_EQ(s.pump.sent[0].second, 0);
    EXPECT_GE(s.pump.sent[0].first.size(), 1200u);
    EXPECT_EQ(s.q->Counters().datagramsSent, 1u);
    EXPECT_EQ(s.Open({v4}, "x"), Status::Fail(Error::DuplicateField));
    s.q->Close(0);
    EXPECT_EQ(s.q->State(0), 0);
    EXPECT_EQ(s.pump.closed.size(), 1u);
}

TEST(QuicConnections, AddressesAreTriedInOrderOnlyPastAddressErrors) {
    const SocketAddress v6 = SocketAddress::Ipv6Loopback(443);
    const SocketAddress v4 = SocketAddress::Ipv4(127, 0, 0, 1, 443);
    {
        Slots s;
        ASSERT_TRUE(s.ok);
        s.pump.failFamily[FamilyIpv6] = Error::NetworkUnreachable;
        ASSERT_TRUE(s.Open({v6, v4}, "127.0.0.1"));
        ASSERT_EQ(s.pump.opened.size(), 2u);
        EXPECT_EQ(s.q->Slot(0).remote, v4);
        EXPECT_FALSE(s.q->HasFailed(0));
        EXPECT_EQ(s.q->State(0), QuicRowHandshaking);
    }
    {
        Slots s;
        ASSERT_TRUE(s.ok);
        s.pump.failFamily[FamilyIpv6] = Error::SocketFailed;
        EXPECT_EQ(s.Open({v6, v4}, "127.0.0.1"), Status::Fail(Error::SocketFailed));
        EXPECT_EQ(s.pump.opened.size(), 1u);  // the second address was not tried
        EXPECT_TRUE(s.q->HasFailed(0));
        EXPECT_EQ(s.q->Failure(0), Error::SocketFailed);
        s.q->Close(0);
        EXPECT_EQ(s.q->Failure(0), Error::SocketFailed);  // survives the close
        s.q->Bind(0, &s.pump, 77, {}, 0);
        EXPECT_FALSE(s.q->HasFailed(0));  // until the next bind
    }
    {
        Slots s;
        ASSERT_TRUE(s.ok);
        s.pump.failFamily[FamilyIpv6] = Error::AddressInUse;
        s.pump.failFamily[FamilyIpv4] = Error::UnsupportedAddressFamily;
        EXPECT_EQ(s.Open({v6, v4}, "127.0.0.1"), Status::Fail(Error::UnsupportedAddressFamily));
        EXPECT_EQ(s.pump.opened.size(), 2u);
    }
}

TEST(QuicConnections, ACoalescedChunkIsReadDatagramByDatagram) {
    struct Case {
        size_t bytes;
        uint16_t segment;
        std::vector<uint64_t> sizes;
    } cases[] = {
        {3000, 1200, {1200, 1200, 600}},
        {3000, 0, {3000}},
        {2400, 1200, {1200, 1200}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        Slots s;
        ASSERT_TRUE(s.ok);
        ASSERT_TRUE(s.Open({SocketAddress::Ipv4(127, 0, 0, 1, 443)}, "127.0.0.1"));
        // Short-header packets for a connection ID nobody has: each is dropped.
        QuicConnTableBytes chunk(k.bytes, 0x41);
        s.q->OnDatagrams(0, s.pump.Datagram(chunk, k.segment), 0);
        std::vector<uint64_t> sizes;
        uint64_t before = 0;
        for (uint64_t total : s.bytesAtNotify) {
            sizes.push_back(total - before);
            before = total;
        }
        EXPECT_EQ(sizes, k.sizes);
        EXPECT_EQ(s.q->Counters().datagramsReceived, k.sizes.size());
        ASSERT_EQ(s.pump.released.size(), 1u);  // the chunk went back once
        EXPECT_FALSE(s.q->HasFailed(0));
    }
}

TEST(QuicConnections, APumpErrorIsTheFirstFailure) {
    Slots s;
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.Open({SocketAddress::Ipv4(127, 0, 0, 1, 443)}, "127.0.0.1"));
    s.pump.kind[0] = PumpEventKind::Error;
    s.pump.error[0] = Error::ConnectionRefused;
    s.q->OnDatagrams(0, s.pump.list, 0);
    s.pump.error[0] = Error::NetworkUnreachable;
    s.q->OnDatagrams(0, s.pump.list, 0);
    EXPECT_TRUE(s.q->HasFailed(0));
    EXPECT_EQ(s.q->Failure(0), Error::ConnectionRefused);
}

}  // namespace
