// TCP streams: the connection race against a scripted pump (exact order and delays),
// back-pressure and first-error rules, and one real race on loopback where ::1 refuses
// and 127.0.0.1 accepts.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "Net/Transport/TcpStream.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using Core::Error;
using Core::Status;

namespace {

// A pump that records what the stream asks of it and lets the test say what happens.
class ScriptedPump final : public SocketPump {
public:
    struct Timer {
        uint64_t deadline;
        uint64_t tag;
        uint64_t delay;
        bool live;
    };
    std::vector<SocketAddress> connects;        // every Connect, in order
    std::map<uint16_t, Error> refuseAtOnce;     // by port
    std::vector<uint32_t> closed;
    std::vector<Timer> timers;
    std::vector<std::pair<uint32_t, bool>> reading;
    std::vector<uint32_t> released;
    std::vector<std::vector<uint8_t>> sent;
    uint64_t now = 0;
    uint32_t nextHandle = 1;
    uint64_t writeSpace = 8 * 16384;
    // One-event list the test fills and hands to the stream.
    PumpEventKind kind[1];
    uint32_t handle[1];
    uint64_t tag[1];
    ChunkRef data[1];
    uint32_t length[1];
    Error error[1];
    SocketAddress peer[1];
    uint16_t segment[1];
    PumpEvents list;
    uint8_t chunkBytes[64][64];

    ScriptedPump() {
        list.kind = kind;
        list.handle = handle;
        list.tag = tag;
        list.data = data;
        list.length = length;
        list.error = error;
        list.peer = peer;
        list.segmentSize = segment;
        list.count = 1;
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) chunkBytes[i][j] = uint8_t(i * 64 + j);
    }
    const PumpEvents& Event(PumpEventKind k, uint32_t h, Error e = Error::NoError, ChunkRef d = kNoChunk,
                            uint32_t len = 0) {
        kind[0] = k;
        handle[0] = h;
        tag[0] = 0;
        error[0] = e;
        data[0] = d;
        length[0] = len;
        return list;
    }
    uint32_t LiveTimers() const {
        uint32_t n = 0;
        for (auto& t : timers) n += t.live;
        return n;
    }
    // Advances the clock and fires the due timers into the stream.
    void Advance(uint64_t micros, ByteStream& s) {
        now += micros;
        for (size_t i = 0; i < timers.size(); ++i) {
            if (timers[i].live && timers[i].deadline <= now) {
                timers[i].live = false;
                s.OnPumpEvent(Event(PumpEventKind::Timer, 0), 0);
            }
        }
    }

    Core::Result<uint32_t> Poll(uint32_t) override { return 0u; }
    const PumpEvents& Events() const override { return list; }
    Core::Result<uint32_t> Connect(const SocketAddress& a, uint64_t) override {
        connects.push_back(a);
        auto it = refuseAtOnce.find(a.port);
        if (it != refuseAtOnce.end()) return Core::Fail(it->second);
        return nextHandle++ | (1u << 16);
    }
    Core::Result<uint32_t> OpenUdp(const SocketAddress&, uint64_t) override { return Core::Fail(Error::SocketFailed); }
    Status Send(uint32_t, std::span<const uint8_t> b) override {
        sent.emplace_back(b.begin(), b.end());
        return Status::Ok();
    }
    uint64_t WriteSpace(uint32_t) const override { return writeSpace; }
    Status SendTo(uint32_t, const SocketAddress&, std::span<const uint8_t>, uint16_t) override {
        return Status::Fail(Error::SocketFailed);
    }
    void SetReading(uint32_t h, bool on) override { reading.push_back({h, on}); }
    void Close(uint32_t h, bool) override { closed.push_back(h); }
    Core::Result<SocketAddress> LocalAddress(uint32_t) const override { return Core::Fail(Error::SocketFailed); }
    void ReleaseChunk(ChunkRef r) override { released.push_back(ChunkIndex(r)); }
    std::span<const uint8_t> ChunkData(ChunkRef r, uint32_t len) const override {
        return {chunkBytes[ChunkIndex(r)] + ChunkOffset(r), len};
    }
    Core::Result<uint32_t> AddTimer(uint64_t delay, uint64_t t) override {
        timers.push_back({now + delay, t, delay, true});
        return uint32_t(timers.size() - 1);
    }
    void RemoveTimer(uint32_t h) override {
        if (h < timers.size()) timers[h].live = false;
    }
    uint64_t Now() const override { return now; }
    uint32_t ChunkSize() const override { return 64; }
};

SocketAddress V4(uint16_t port) { return SocketAddress::Ipv4(192, 0, 2, 1, port); }
SocketAddress V6(uint16_t port) {
    SocketAddress a = SocketAddress::Ipv6Loopback(port);
    a.address[0] = 0x20;
    a.address[1] = 0x01;
    return a;
}

std::vector<uint16_t> Ports(const std::vector<SocketAddress>& v) {
    std::vector<uint16_t> out;
    for (auto& a : v) out.push_back(a.port);
    return out;
}

}  // namespace

TEST(TcpConnectorOrder, FamiliesInterleaveAndAtMostEightAreTried) {
    struct Case {
        std::vector<SocketAddress> in;
        std::vector<uint16_t> order;
    } cases[] = {
        {{V6(61), V6(62), V4(41), V4(42)}, {61, 41, 62, 42}},
        {{V4(41), V6(61), V6(62), V6(63), V4(42)}, {41, 61, 42, 62, 63}},
        {{V4(41), V4(42), V4(43)}, {41, 42, 43}},
        {{V6(61), V4(41), V4(42), V4(43), V4(44)}, {61, 41, 42, 43, 44}},
        {{V6(61), V6(62), V6(63), V6(64), V6(65), V4(41), V4(42), V4(43), V4(44)}, {61, 41, 62, 42, 63, 43, 64, 44}},
    };
    for (const Case& c : cases) {
        ScriptedPump pump;
        TcpStream s;
        s.Bind(&pump, 9);
        ASSERT_TRUE(s.Open(c.in, 250000).IsOk());
        std::vector<uint16_t> order;
        for (uint32_t i = 0; i < s.Connector().AddressCount(); ++i) order.push_back(s.Connector().Address(i).port);
        EXPECT_EQ(order, c.order);
        // Attempts start one per delay, in that order.
        for (size_t k = 1; k < c.order.size(); ++k) pump.Advance(250000, s);
        EXPECT_EQ(Ports(pump.connects), c.order);
    }
}

TEST(TcpConnectorTiming, DelayIsStaggeredAndRaisedToTheMinimum) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V6(1), V4(2), V6(3)}, 50000).IsOk());
    EXPECT_EQ(s.Connector().AttemptDelay(), 100000u);
    ASSERT_EQ(pump.connects.size(), 1u);
    ASSERT_EQ(pump.timers.size(), 1u);
    EXPECT_EQ(pump.timers[0].delay, 100000u);
    pump.Advance(99999, s);
    EXPECT_EQ(pump.connects.size(), 1u) << "not before the delay";
    pump.Advance(1, s);
    EXPECT_EQ(pump.connects.size(), 2u);
    pump.Advance(100000, s);
    EXPECT_EQ(pump.connects.size(), 3u);
    EXPECT_EQ(pump.LiveTimers(), 0u) << "no timer after the last address";
    EXPECT_EQ(s.State(), StreamConnecting);
}

TEST(TcpConnectorTiming, ImmediateFailureMovesOnWithoutWaiting) {
    ScriptedPump pump;
    pump.refuseAtOnce[1] = Error::UnsupportedAddressFamily;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V6(1), V4(2)}, 250000).IsOk());
    EXPECT_EQ(Ports(pump.connects), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(pump.LiveTimers(), 0u);
}

TEST(TcpConnectorRace, SecondAttemptWinsAndTheFirstIsClosed) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V6(1), V4(2), V6(3)}, 250000).IsOk());
    pump.Advance(250000, s);
    ASSERT_EQ(pump.connects.size(), 2u);
    const uint32_t first = 1 | 1u << 16, second = 2 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::Connected, second), 0);
    EXPECT_EQ(s.State(), StreamOpen);
    EXPECT_EQ(s.Socket(), second);
    EXPECT_EQ(pump.closed, std::vector<uint32_t>{first});
    EXPECT_EQ(pump.LiveTimers(), 0u);
    // A late event of the losing attempt is ignored.
    s.OnPumpEvent(pump.Event(PumpEventKind::Error, first, Error::ConnectionReset), 0);
    EXPECT_EQ(s.State(), StreamOpen);
    // Writes go to the winner.
    ASSERT_TRUE(s.Write(std::vector<uint8_t>{1, 2, 3}).IsOk());
    EXPECT_EQ(pump.sent.size(), 1u);
    EXPECT_EQ(s.WriteSpace(), pump.writeSpace);
}

TEST(TcpConnectorRace, AllFailingKeepsTheLastError) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V4(1), V4(2)}, 250000).IsOk());
    const uint32_t a = 1 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::ConnectFailed, a, Error::TimedOut), 0);
    EXPECT_EQ(pump.connects.size(), 2u) << "a failure starts the next attempt at once";
    EXPECT_EQ(s.State(), StreamConnecting);
    const uint32_t b = 2 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::ConnectFailed, b, Error::ConnectionRefused), 0);
    EXPECT_EQ(s.State(), StreamFailed);
    EXPECT_EQ(s.Error(), Error::ConnectionRefused);
    EXPECT_EQ(s.Write(std::vector<uint8_t>{1}).code, Error::ConnectionRefused);
}

TEST(TcpConnectorRace, EmptyListAndAllImmediateFailures) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    EXPECT_EQ(s.Open({}, 0).code, Error::NameNotResolved);
    EXPECT_EQ(s.State(), StreamFailed);
    pump.refuseAtOnce[1] = Error::NetworkUnreachable;
    pump.refuseAtOnce[2] = Error::UnsupportedAddressFamily;
    EXPECT_EQ(s.Open(std::vector<SocketAddress>{V6(1), V4(2)}, 0).code, Error::UnsupportedAddressFamily);
    EXPECT_EQ(s.State(), StreamFailed);
    EXPECT_EQ(s.Error(), Error::UnsupportedAddressFamily);
}

TEST(TcpStreamBackPressure, PausesAtFourteenFailsAtSeventeen) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V4(1)}, 0).IsOk());
    const uint32_t h = 1 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::Connected, h), 0);
    ASSERT_EQ(s.State(), StreamOpen);
    for (uint32_t c = 0; c < 16; ++c) {
        s.OnPumpEvent(pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(c, 0), 64), 0);
        if (c + 1 < 14) {
            EXPECT_TRUE(pump.reading.empty()) << c;
        }
    }
    EXPECT_EQ(s.QueuedChunks(), 16u);
    ASSERT_EQ(pump.reading.size(), 1u) << "paused once, at 14";
    EXPECT_FALSE(pump.reading[0].second);
    EXPECT_TRUE(s.ReadingPaused());

    // Consuming two and a half chunks: back below 14, reading resumes.
    EXPECT_EQ(s.Peek().size(), 64u);
    EXPECT_EQ(s.Peek()[0], pump.chunkBytes[0][0]);
    s.Consume(64 * 2 + 10);
    EXPECT_EQ(s.QueuedChunks(), 14u);
    EXPECT_EQ(pump.reading.size(), 1u) << "14 queued is still paused";
    EXPECT_EQ(pump.released, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(s.Peek().size(), 54u);
    EXPECT_EQ(s.Peek()[0], pump.chunkBytes[2][10]);
    s.Consume(54);
    EXPECT_EQ(s.QueuedChunks(), 13u);
    ASSERT_EQ(pump.reading.size(), 2u);
    EXPECT_TRUE(pump.reading[1].second);

    std::span<const uint8_t> spans[16];
    EXPECT_EQ(s.PeekAll(spans, 16), 13u);
    EXPECT_EQ(spans[0][0], pump.chunkBytes[3][0]);
    EXPECT_EQ(spans[12][0], pump.chunkBytes[15][0]);
    EXPECT_EQ(s.PeekAll(spans, 4), 4u);

    // Fill back to 16, then one more: CountOverBudget, the extra chunk given back.
    for (uint32_t c = 16; c < 20; ++c)
        s.OnPumpEvent(pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(c, 0), 64), 0);
    EXPECT_EQ(s.State(), StreamFailed);
    EXPECT_EQ(s.Error(), Error::CountOverBudget);
    EXPECT_EQ(pump.released.back(), 19u);
    // The first error stays.
    s.OnPumpEvent(pump.Event(PumpEventKind::Error, h, Error::ConnectionReset), 0);
    EXPECT_EQ(s.Error(), Error::CountOverBudget);

    // Close gives every queued chunk back and returns to idle.
    size_t before = pump.released.size();
    s.Close();
    EXPECT_EQ(pump.released.size() - before, 16u);
    EXPECT_EQ(s.State(), StreamIdle);
    EXPECT_EQ(pump.closed.back(), h);
}

TEST(TcpStreamBackPressure, ConsumeMoreThanQueuedDrainsWithoutError) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V4(1)}, 0).IsOk());
    const uint32_t h = 1 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::Connected, h), 0);
    for (uint32_t c = 0; c < 3; ++c)
        s.OnPumpEvent(pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(c, 0), 64), 0);
    s.OnPumpEvent(pump.Event(PumpEventKind::PeerClosed, h), 0);
    EXPECT_EQ(s.State(), StreamPeerClosed);
    EXPECT_EQ(s.Peek().size(), 64u) << "queued bytes stay readable after the peer closed";
    s.Consume(1000000);
    EXPECT_EQ(s.QueuedChunks(), 0u);
    EXPECT_TRUE(s.Peek().empty());
    EXPECT_EQ(s.State(), StreamPeerClosed);
    EXPECT_EQ(s.Write(std::vector<uint8_t>{1}).code, Error::ConnectionClosed);
    EXPECT_EQ(s.WriteSpace(), 0u);
}

TEST(TcpStreamBackPressure, DataAfterTheStreamStoppedReadingIsReleased) {
    ScriptedPump pump;
    TcpStream s;
    s.Bind(&pump, 9);
    ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V4(1)}, 0).IsOk());
    const uint32_t h = 1 | 1u << 16;
    s.OnPumpEvent(pump.Event(PumpEventKind::Connected, h), 0);
    s.OnPumpEvent(pump.Event(PumpEventKind::PeerClosed, h), 0);
    s.OnPumpEvent(pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(5, 0), 64), 0);
    EXPECT_EQ(pump.released, (std::vector<uint32_t>{5}));
    EXPECT_EQ(s.QueuedChunks(), 0u);
    // A failed stream gives late data back as well.
    s.OnPumpEvent(pump.Event(PumpEventKind::Error, h, Error::ConnectionReset), 0);
    s.OnPumpEvent(pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(6, 0), 64), 0);
    EXPECT_EQ(pump.released.back(), 6u);
}

TEST(TcpStreamBackPressure, ReadsMatchAByteStringModel) {
    // Random chunk arrivals and random consumes against the plain concatenation.
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        ScriptedPump pump;
        TcpStream s;
        s.Bind(&pump, 9);
        ASSERT_TRUE(s.Open(std::vector<SocketAddress>{V4(1)}, 0).IsOk());
        const uint32_t h = 1 | 1u << 16;
        s.OnPumpEvent(pump.Event(PumpEventKind::Connected, h), 0);
        std::string model, got;
        uint32_t next = 0;
        for (int step = 0; step < 300; ++step) {
            if (rng() % 2 && s.QueuedChunks() < 14 && next < 64) {
                uint32_t len = 1 + rng() % 64;
                uint32_t off = rng() % (64 - len + 1);
                s.OnPumpEvent(
                    pump.Event(PumpEventKind::Data, h, Error::NoError, MakeChunkRef(next, off), len), 0);
                model.append(reinterpret_cast<const char*>(pump.chunkBytes[next] + off), len);
                ++next;
            } else {
                auto p = s.Peek();
                uint64_t n = rng() % (p.size() + 3);
                got.append(reinterpret_cast<const char*>(p.data()), std::min<uint64_t>(n, p.size()));
                s.Consume(std::min<uint64_t>(n, p.size()));
            }
            ASSERT_EQ(s.State(), StreamOpen);
            ASSERT_EQ(pump.released.size() + s.QueuedChunks(), next);
        }
        for (auto p = s.Peek(); !p.empty(); p = s.Peek()) {
            got.append(reinterpret_cast<const char*>(p.data()), p.size());
            s.Consume(p.size());
        }
        ASSERT_EQ(got, model) << round;
        // Pauses and resumes alternate, starting with a pause.
        for (size_t i = 0; i < pump.reading.size(); ++i) ASSERT_EQ(pump.reading[i].second, i % 2 == 1);
    }
}

TEST(TcpStreamsSource, RefusesTlsAndOpensByIndex) {
    ScriptedPump pump;
    TcpStreams source(3);
    EXPECT_EQ(source.Count(), 3u);
    EXPECT_FALSE(source.SupportsTls());
    source.Bind(1, &pump, 44);
    SocketAddress a = V4(5);
    StreamOpenRequest r;
    r.addresses = &a;
    r.addressCount = 1;
    r.tls = 1;
    EXPECT_EQ(source.Open(1, r).code, Error::UnsupportedScheme);
    r.tls = 0;
    EXPECT_TRUE(source.Open(1, r).IsOk());
    EXPECT_EQ(source.Stream(1)->State(), StreamConnecting);
    EXPECT_EQ(source.Stream(0)->State(), StreamIdle);
    source.Stream(0)->Close();  // never bound: nothing happens
    EXPECT_EQ(source.Stream(1)->Alpn(), 0);
}

TEST(TcpStreamLoopback, Ipv6RefusesThenIpv4Accepts) {
    if (!SocketPump::ProbeRoute(SocketAddress::Ipv6Loopback(9)).IsOk()) GTEST_SKIP() << "no ::1 here";
    PumpConfig c;
    c.maxSockets = 8;
    c.chunkSize = 16384;
    c.chunkCount = 64;
    c.maxTimers = 16;
    c.maxEvents = 64;
    c.clock = SteadyClockMicros;
    auto pump = SocketPump::Create(c);
    ASSERT_TRUE(pump.has_value());
    LoopbackPeer::Listener listener;  // 127.0.0.1 only; the same port on ::1 refuses
    TcpStreams source(1);
    source.Bind(0, pump->get(), 0x77);
    SocketAddress list[2] = {SocketAddress::Ipv6Loopback(listener.port), LoopbackPeer::Loopback4(listener.port)};
    StreamOpenRequest r;
    r.addresses = list;
    r.addressCount = 2;
    r.connectAttemptDelay = 250000;
    ASSERT_TRUE(source.Open(0, r).IsOk());
    ByteStream& s = *source.Stream(0);
    const uint64_t start = SteadyClockMicros();
    while (s.State() == StreamConnecting && SteadyClockMicros() - start < 3000000) {
        ASSERT_TRUE((*pump)->Poll(20).has_value());
        const PumpEvents& e = (*pump)->Events();
        for (uint32_t i = 0; i < e.count; ++i) s.OnPumpEvent(e, i);
    }
    ASSERT_EQ(s.State(), StreamOpen);
    EXPECT_LT(SteadyClockMicros() - start, 250000u) << "the refusal moves on without the delay";
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(s.Write(std::span(reinterpret_cast<const uint8_t*>("ping"), 4)).IsOk());
    EXPECT_EQ(LoopbackPeer::ReadN(peer, 4), "ping");
    ASSERT_TRUE(LoopbackPeer::SendAll(peer, "pong", 4));
    close(peer);
    std::string got;
    while (s.State() == StreamOpen && SteadyClockMicros() - start < 3000000) {
        ASSERT_TRUE((*pump)->Poll(20).has_value());
        const PumpEvents& e = (*pump)->Events();
        for (uint32_t i = 0; i < e.count; ++i) s.OnPumpEvent(e, i);
        for (auto p = s.Peek(); !p.empty(); p = s.Peek()) {
            got.append(reinterpret_cast<const char*>(p.data()), p.size());
            s.Consume(p.size());
        }
    }
    EXPECT_EQ(s.State(), StreamPeerClosed);
    EXPECT_EQ(got, "pong");
    s.Close();
    EXPECT_EQ((*pump)->ChunksInUse(), 0u);
}
