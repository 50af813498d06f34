// The socket pump against real peers on 127.0.0.1 and ::1: connect, data as chunks that
// must be given back, peer close, refusal, send-queue limits, UDP with segmentation,
// timers, chunk starvation and stale handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "Host/Arena.h"
#include "LoopbackPeer.h"
#include "Net/Transport/SocketPump.h"
#include "Support/WaitFor.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;
using namespace LoopbackPeer;
using Core::Error;

namespace {

using Clock = std::chrono::steady_clock;
// Until when a test polls for bytes the kernel already holds (a loaded machine delays the pump).
Clock::time_point Deadline() { return Clock::now() + QvTest::kBackgroundDeadline; }

// The fake time is shared by the timer tests in this process. Each one sets it before adding
// timers and moves it by hand, so it does not rely on what an earlier test left behind.
std::atomic<uint64_t> g_fakeNow{1000000};
uint64_t FakeClock() { return g_fakeNow.load(); }

// A valid base configuration. The tests change single fields of it, so a refusal can be traced to
// the field that was changed.
PumpConfig SmallConfig(uint32_t chunks = 64, uint32_t chunkSize = 16384) {
    PumpConfig c;
    c.maxSockets = 16;
    c.chunkSize = chunkSize;
    c.chunkCount = chunks;
    c.maxTimers = 32;
    c.maxEvents = 64;
    c.clock = SteadyClockMicros;
    return c;
}

// ASSERT cannot be used in a function that returns a value, so a failed Create is recorded with
// EXPECT and the caller gets a null pointer.
std::unique_ptr<SocketPump> MakePump(const PumpConfig& c) {
    auto p = SocketPump::Create(c);
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : nullptr;
}

// One event copied out of the pump's parallel arrays. The copy holds a reference to the chunk, not
// its bytes, so whoever receives it still has to release the chunk.
struct Seen {
    PumpEventKind kind;
    uint32_t handle;
    uint64_t tag;
    ChunkRef data;
    uint32_t length;
    Error error;
    SocketAddress peer;
    uint16_t segment;
};

// Polls until `want` says stop or the turns run out; keeps every event.
template <class Want>
std::vector<Seen> PollUntil(SocketPump& pump, Want want, int turns = 200, uint32_t waitMs = 20) {
    // The events are copied after each turn because the next Poll fills the same arrays again. The
    // condition sees everything gathered so far, not just the last turn. Chunks stay in use until
    // the caller gives them back. The default limits allow 200 turns of up to 20 ms, about four
    // seconds.
    std::vector<Seen> all;
    for (int t = 0; t < turns; ++t) {
        auto n = pump.Poll(waitMs);
        EXPECT_TRUE(n.has_value());
        const PumpEvents& e = pump.Events();
        for (uint32_t i = 0; i < e.count; ++i)
            all.push_back({e.kind[i], e.handle[i], e.tag[i], e.data[i], e.length[i], e.error[i], e.peer[i], e.segmentSize[i]});
        if (want(all)) break;
    }
    return all;
}

bool Has(const std::vector<Seen>& v, PumpEventKind k) {
    return std::any_of(v.begin(), v.end(), [&](const Seen& s) { return s.kind == k; });
}

}  // namespace

TEST(SocketPumpCreate, RefusesOutOfRangeLimits) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, which keeps the table
        // simple. Each one edits a fresh SmallConfig.
        void (*edit)(PumpConfig&);
    } cases[] = {
        {"max events 7", [](PumpConfig& c) { c.maxEvents = 7; }},
        {"max timers 65537", [](PumpConfig& c) { c.maxTimers = 65537; }},
        {"max timers 0", [](PumpConfig& c) { c.maxTimers = 0; }},
        {"max sockets 65536", [](PumpConfig& c) { c.maxSockets = 65536; }},
        {"max sockets 0", [](PumpConfig& c) { c.maxSockets = 0; }},
        {"chunk size 0", [](PumpConfig& c) { c.chunkSize = 0; }},
        {"chunk count 0", [](PumpConfig& c) { c.chunkCount = 0; }},
        {"coalescing with 65534", [](PumpConfig& c) { c.receiveCoalescing = 1; c.chunkSize = 65534; }},
        {"no clock", [](PumpConfig& c) { c.clock = nullptr; }},
    };
    for (const Case& k : cases) {
        PumpConfig c = SmallConfig();
        k.edit(c);
        auto p = SocketPump::Create(c);
        ASSERT_FALSE(p.has_value()) << k.what;
        EXPECT_EQ(p.error(), Error::CountOverBudget) << k.what;
    }
    // The accepted edge sits right beside the refused values above: 65535 sockets against 65536,
    // 65536 timers against 65537, 8 events against 7, and with coalescing a chunk of 65535 against
    // 65534.
    PumpConfig edge = SmallConfig(4, 65535);
    edge.receiveCoalescing = 1;
    edge.maxSockets = 65535;
    edge.maxTimers = 65536;
    edge.maxEvents = 8;
    EXPECT_TRUE(SocketPump::Create(edge).has_value());
}

TEST(SocketPumpCreate, ArenaReserveFollowsTheFormula) {
    using namespace Oskeldar::Quorvane;
    const PumpConfig configs[] = {SmallConfig(), SmallConfig(1000, 16384), SmallConfig(3, 70000)};
    // Each configuration is taken by value because the loop changes its timer and event limits.
    for (PumpConfig c : configs) {
        c.maxTimers = 256;
        c.maxEvents = 256;
        const uint64_t page = SystemPageSize();
        // With pages of 4096 bytes the first configuration gives 131072 + 1048832 + 8704 + 34816 +
        // 11136 = 1234560 bytes. The casts widen to 64 bits before multiplying, so large limits do
        // not overflow.
        const uint64_t formula = 32 * page + (uint64_t(c.chunkSize) + 4) * c.chunkCount + 34 * uint64_t(c.maxTimers) +
                                 136 * uint64_t(c.maxEvents) + 696 * uint64_t(c.maxSockets);
        EXPECT_EQ(SocketPump::ArenaReserveFor(c), formula);
        // The statistics cover the whole category, so the checks compare differences; other pump
        // arenas alive in the process do not disturb them.
        const ArenaStats before = ArenaCategoryStats(ArenaPump);
        {
            auto pump = MakePump(c);
            const ArenaStats during = ArenaCategoryStats(ArenaPump);
            EXPECT_EQ(during.liveArenas - before.liveArenas, 1);
            // The arena reserves one page beyond the rounded size. In the example above 1234560 is
            // rounded up to 1236992, and the extra page makes 1241088.
            EXPECT_EQ(uint64_t(during.reservedBytes - before.reservedBytes), RoundUpToPage(formula) + page);
            // Chunk bytes are committed only as chunks are used: far below the reserve.
            EXPECT_LT(uint64_t(during.committedBytes - before.committedBytes),
                      RoundUpToPage(formula) - uint64_t(c.chunkSize) * c.chunkCount + page);
        }
        // The pump went out of scope with the block above, so its address range must have been
        // given back by now.
        EXPECT_EQ(ArenaCategoryStats(ArenaPump).reservedBytes, before.reservedBytes);
    }
}

TEST(SocketPumpTcp, ConnectReceiveChunksAndPeerClose) {
    auto pump = MakePump(SmallConfig());
    Listener listener;
    // The tag is the caller's own value and comes back with every event of this socket, so events
    // can be matched without looking up the handle.
    auto h = pump->Connect(Loopback4(listener.port), 0xABCD);
    ASSERT_TRUE(h.has_value());
    // Zero is not a valid socket handle. Timer events carry it to show that no socket is involved.
    EXPECT_NE(*h, 0u);
    auto events = PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Connected); });
    ASSERT_TRUE(Has(events, PumpEventKind::Connected));
    EXPECT_EQ(events[0].handle, *h);
    EXPECT_EQ(events[0].tag, 0xABCDu);
    // A Connected event brings no data, so its reference carries the marker for no chunk and there
    // is nothing to release.
    EXPECT_EQ(ChunkIndex(events[0].data), kNoChunkIndex);

    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // 40000 bytes are more than two chunks of 16384, so at least three data events are needed and
    // their order is tested too.
    std::string message(40000, '\0');
    for (size_t i = 0; i < message.size(); ++i) message[i] = char('a' + i % 23);
    ASSERT_TRUE(SendAll(peer, message.data(), message.size()));
    // The peer closes straight after sending. All the data still has to be delivered before
    // PeerClosed, since the loop below stops at that event.
    close(peer);

    std::string received;
    bool closed = false;
    for (const auto until = Deadline(); !closed && Clock::now() < until;) {
        ASSERT_TRUE(pump->Poll(20).has_value());
        const PumpEvents& e = pump->Events();
        for (uint32_t i = 0; i < e.count; ++i) {
            if (e.kind[i] == PumpEventKind::Data) {
                ASSERT_GT(e.length[i], 0u) << "a zero-length data event";
                ASSERT_LE(e.length[i], 16384u);
                EXPECT_EQ(e.tag[i], 0xABCDu);
                // The span points into the chunk. The bytes are copied first and the chunk is
                // released afterwards, because a released chunk can be filled again by a later
                // receive.
                auto bytes = pump->ChunkData(e.data[i], e.length[i]);
                received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                pump->ReleaseChunk(e.data[i]);
            } else if (e.kind[i] == PumpEventKind::PeerClosed) {
                EXPECT_EQ(ChunkIndex(e.data[i]), kNoChunkIndex);
                closed = true;
            } else {
                ADD_FAILURE() << "unexpected event " << int(e.kind[i]);
            }
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, message);
    // Every data event was matched by one release, so a count above zero would mean that the pump
    // itself had kept a chunk.
    EXPECT_EQ(pump->ChunksInUse(), 0u);
    pump->Close(*h);
}

TEST(SocketPumpTcp, Ipv6LoopbackWhereItExists) {
    // The test is skipped where ::1 has no route, so a machine without IPv6 does not count as a
    // failure.
    if (!SocketPump::ProbeRoute(SocketAddress::Ipv6Loopback(9)).IsOk()) GTEST_SKIP() << "no ::1 here";
    auto pump = MakePump(SmallConfig());
    Listener listener(true);
    auto h = pump->Connect(SocketAddress::Ipv6Loopback(listener.port), 7);
    ASSERT_TRUE(h.has_value());
    auto events = PollUntil(*pump, [](auto& v) { return !v.empty(); });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, PumpEventKind::Connected);
    auto local = pump->LocalAddress(*h);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->family, FamilyIpv6);
    // The address of ::1 is fifteen zero bytes and a final 1.
    EXPECT_EQ(local->address[15], 1);
}

TEST(SocketPumpTcp, RefusedPortIsConnectionRefused) {
    auto pump = MakePump(SmallConfig());
    auto h = pump->Connect(Loopback4(ClosedPort()), 5);
    // The connection is made in the background, so Connect itself succeeds and the refusal arrives
    // later as an event.
    ASSERT_TRUE(h.has_value());
    auto events = PollUntil(*pump, [](auto& v) { return !v.empty(); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PumpEventKind::ConnectFailed);
    EXPECT_EQ(events[0].error, Error::ConnectionRefused);
    EXPECT_EQ(events[0].tag, 5u);
    // The failed socket is reported once; Send says it is closed.
    EXPECT_EQ(pump->Send(*h, std::vector<uint8_t>(3)).code, Error::ConnectionClosed);
    // The failed socket still holds its handle: Send answered ConnectionClosed, not
    // IndexOutOfTable. The owner has to close it to free the slot.
    pump->Close(*h);
}

TEST(SocketPumpTcp, BadFamilyIsRefusedAtOnce) {
    auto pump = MakePump(SmallConfig());
    SocketAddress a = Loopback4(80);
    // A bad family is caught in the call itself. No handle is given out, so there is no event to
    // wait for and nothing to close.
    a.family = 3;
    auto h = pump->Connect(a, 1);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error(), Error::UnsupportedAddressFamily);
    a.family = 0;
    EXPECT_EQ(pump->OpenUdp(a, 1).error(), Error::UnsupportedAddressFamily);
}

TEST(SocketPumpTcp, SendQueueLimitsAndWriteSpace) {
    const uint32_t chunk = 1024;
    auto pump = MakePump(SmallConfig(64, chunk));
    Listener listener;
    auto h = pump->Connect(Loopback4(listener.port), 1);
    ASSERT_TRUE(h.has_value());
    // The queue offers its full eight chunks, 8192 bytes here, before the connection is
    // established, because data may be queued while connecting.
    EXPECT_EQ(pump->WriteSpace(*h), 8u * chunk);

    // 8 chunks + 1 byte can never fit: refused, queue untouched.
    std::vector<uint8_t> tooBig(8 * chunk + 1, 1);
    // A send is taken whole or not at all. The two checks that follow show that no chunk was
    // claimed for the part that would have fitted.
    EXPECT_EQ(pump->Send(*h, tooBig).code, Error::CountOverBudget);
    EXPECT_EQ(pump->WriteSpace(*h), 8u * chunk);
    EXPECT_EQ(pump->ChunksInUse(), 0u);

    // Queued while connecting, sent once connected.
    std::vector<uint8_t> data(3 * chunk + 10);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_TRUE(pump->Send(*h, data).IsOk());
    // 3 * 1024 + 10 = 3082 bytes occupy four chunks. Space is counted in whole chunks, so the 1014
    // bytes left in the last one are not offered and 4096 remain.
    EXPECT_EQ(pump->WriteSpace(*h), 4u * chunk);
    std::vector<uint8_t> five(5 * chunk);
    // Five chunks would fit an empty queue but not this one. The refusal must leave the data
    // already queued as it was.
    EXPECT_EQ(pump->Send(*h, five).code, Error::CountOverBudget);
    EXPECT_EQ(pump->WriteSpace(*h), 4u * chunk);

    // The kernel completes the connection for a listening socket by itself, so Accept can return
    // before the pump has been polled.
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The condition ignores the events and watches the queue: the full space comes back when the
    // sent chunks have been released.
    PollUntil(*pump, [&](auto&) { return pump->WriteSpace(*h) == 8u * chunk; });
    EXPECT_EQ(pump->WriteSpace(*h), 8u * chunk);
    std::string got = ReadN(peer, data.size());
    EXPECT_EQ(got, std::string(data.begin(), data.end()));
    close(peer);

    pump->Close(*h);
    // For a closed handle the answer is zero, not an error, so a caller that just asks for space
    // will not try to send.
    EXPECT_EQ(pump->WriteSpace(*h), 0u);
}

TEST(SocketPumpTcp, AbortResetsThePeer) {
    auto pump = MakePump(SmallConfig());
    Listener listener;
    auto h = pump->Connect(Loopback4(listener.port), 1);
    PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Connected); });
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // The second argument asks for an abort instead of an orderly close.
    pump->Close(*h, true);
    // The condition never holds, so this simply gives the pump three turns of up to 5 ms to carry
    // out the close.
    PollUntil(*pump, [](auto&) { return false; }, 3, 5);
    char b;
    pollfd p{peer, POLLIN, 0};
    poll(&p, 1, 2000);
    // An orderly close would make recv return 0. The reset shows as -1 with ECONNRESET. The poll
    // before it limits the wait for either to two seconds.
    EXPECT_EQ(recv(peer, &b, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    close(peer);
}

TEST(SocketPumpTcp, ChunkStarvationStopsAndResumesWithoutError) {
    // Four chunks: the socket's receives stop when the reader holds them all.
    auto pump = MakePump(SmallConfig(4, 1000));
    // All 10000 bytes are sent while the pump can hold at most 4 * 1000. The rest has to wait in
    // the kernel's socket buffers until chunks come back.
    Listener listener;
    auto h = pump->Connect(Loopback4(listener.port), 1);
    PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Connected); });
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::string message(10000, 'x');
    // 251 does not divide the chunk size of 1000, so successive chunks start with different values
    // and a lost or swapped one is noticed.
    for (size_t i = 0; i < message.size(); ++i) message[i] = char(i % 251);
    ASSERT_TRUE(SendAll(peer, message.data(), message.size()));

    std::vector<std::pair<ChunkRef, uint32_t>> held;
    std::string received;
    // The loop runs its full 50 turns on purpose. Stopping at the fourth chunk would not show that
    // the pump then stays quiet and reports no error.
    for (int t = 0; t < 50; ++t) {
        ASSERT_TRUE(pump->Poll(10).has_value());
        const PumpEvents& e = pump->Events();
        for (uint32_t i = 0; i < e.count; ++i) {
            ASSERT_EQ(e.kind[i], PumpEventKind::Data);
            held.push_back({e.data[i], e.length[i]});
        }
    }
    EXPECT_EQ(held.size(), 4u) << "four chunks, then nothing and no error";
    EXPECT_EQ(pump->ChunksInUse(), 4u);
    // The chunks are read in the order of arrival and then released. The releases are what allow
    // the socket to receive again; no other call is needed.
    for (auto& [ref, len] : held) {
        auto b = pump->ChunkData(ref, len);
        received.append(reinterpret_cast<const char*>(b.data()), b.size());
        pump->ReleaseChunk(ref);
    }
    // The four chunks held at most 4000 bytes, so at least 6000 must arrive in this loop, where
    // each chunk is released at once.
    for (const auto until = Deadline(); received.size() < message.size() && Clock::now() < until;) {
        ASSERT_TRUE(pump->Poll(10).has_value());
        const PumpEvents& e = pump->Events();
        for (uint32_t i = 0; i < e.count; ++i) {
            ASSERT_EQ(e.kind[i], PumpEventKind::Data);
            auto b = pump->ChunkData(e.data[i], e.length[i]);
            received.append(reinterpret_cast<const char*>(b.data()), b.size());
            pump->ReleaseChunk(e.data[i]);
        }
    }
    EXPECT_EQ(received, message);
    close(peer);
    pump->Close(*h);
}

TEST(SocketPumpTcp, SetReadingOffHoldsDataBack) {
    auto pump = MakePump(SmallConfig());
    Listener listener;
    auto h = pump->Connect(Loopback4(listener.port), 1);
    PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Connected); });
    int peer = listener.Accept();
    pump->SetReading(*h, false);
    // The receive posted at connect is still outstanding and delivers once.
    ASSERT_TRUE(SendAll(peer, "one", 3));
    auto first = PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Data); }, 100, 10);
    ASSERT_TRUE(Has(first, PumpEventKind::Data));
    // This chunk is given back before the next step, so that the silence that follows is due to
    // SetReading and not to chunks running short.
    for (auto& s : first)
        if (s.kind == PumpEventKind::Data) pump->ReleaseChunk(s.data);
    ASSERT_TRUE(SendAll(peer, "two", 3));
    // Ten turns of up to 10 ms without any event: the second message stays in the kernel while
    // reading is off.
    auto none = PollUntil(*pump, [](auto&) { return false; }, 10, 10);
    EXPECT_TRUE(none.empty());
    // Turning reading on has to start a new receive by itself. The peer sends nothing more, so
    // data that was already waiting must be enough to bring an event.
    pump->SetReading(*h, true);
    auto later = PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Data); }, 100, 10);
    ASSERT_TRUE(Has(later, PumpEventKind::Data));
    for (auto& s : later)
        if (s.kind == PumpEventKind::Data) {
            auto b = pump->ChunkData(s.data, s.length);
            // The exact text shows that the data held back was neither lost nor joined with the
            // first message.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "two");
            pump->ReleaseChunk(s.data);
        }
    close(peer);
}

TEST(SocketPumpUdp, SendReceiveWithSenderAddress) {
    auto pump = MakePump(SmallConfig());
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // real ports are read back with LocalAddress.
    auto a = pump->OpenUdp(Loopback4(0), 11);
    auto b = pump->OpenUdp(Loopback4(0), 22);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    auto aAddr = pump->LocalAddress(*a);
    auto bAddr = pump->LocalAddress(*b);
    ASSERT_TRUE(aAddr && bAddr);
    EXPECT_NE(aAddr->port, 0);
    const std::string msg = "datagram payload";
    ASSERT_TRUE(pump->SendTo(*a, *bAddr, std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), 0).IsOk());
    auto events = PollUntil(*pump, [](auto& v) { return Has(v, PumpEventKind::Datagram); });
    // Exactly one event is expected: the arrival at the second socket. The send itself reports
    // nothing to the caller.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PumpEventKind::Datagram);
    EXPECT_EQ(events[0].tag, 22u);
    EXPECT_EQ(events[0].handle, *b);
    EXPECT_EQ(events[0].peer, *aAddr);
    // Zero means that the chunk holds a single datagram and need not be cut up.
    EXPECT_EQ(events[0].segment, 0);
    auto bytes = pump->ChunkData(events[0].data, events[0].length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), msg);
    pump->ReleaseChunk(events[0].data);

    // UDP sockets refuse stream sends, TCP-only calls on UDP are refused.
    EXPECT_EQ(pump->Send(*a, std::span(reinterpret_cast<const uint8_t*>(msg.data()), 3)).code, Error::ConnectionClosed);
}

TEST(SocketPumpUdp, SegmentedSendArrivesOneDatagramPerSegment) {
    auto pump = MakePump(SmallConfig());
    auto a = pump->OpenUdp(Loopback4(0), 1);
    auto b = pump->OpenUdp(Loopback4(0), 2);
    auto bAddr = pump->LocalAddress(*b);
    std::vector<uint8_t> payload(3500);
    // Integer division gives each block of 1000 bytes its own value: 1, 2, 3, and 4 for the last
    // 500. The first byte of a datagram thus tells which segment it is.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i / 1000 + 1);
    // Twice: a segment size left on the socket must not cut up the plain send after it.
    ASSERT_TRUE(pump->SendTo(*a, *bAddr, payload, 1000).IsOk());
    ASSERT_TRUE(pump->SendTo(*a, *bAddr, std::span(payload).first(1500), 0).IsOk());
    auto events = PollUntil(*pump, [](auto& v) { return v.size() >= 5; });
    ASSERT_EQ(events.size(), 5u);
    // 3500 bytes in segments of 1000 give three full datagrams and one of 500. The plain send adds
    // one of 1500.
    const uint32_t sizes[] = {1000, 1000, 1000, 500, 1500};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events[i].kind, PumpEventKind::Datagram);
        EXPECT_EQ(events[i].length, sizes[i]) << i;
        EXPECT_EQ(events[i].segment, 0);
        auto bytes = pump->ChunkData(events[i].data, events[i].length);
        // The fifth datagram is left out because it starts at the beginning of the payload again,
        // so its first byte is 1 and not 5.
        if (i < 4) {
            EXPECT_EQ(bytes[0], uint8_t(i + 1));
        }
        pump->ReleaseChunk(events[i].data);
    }
    // A UDP call on a stale handle and a UDP call on a TCP socket.
    pump->Close(*a);
    // The two refusals differ: a closed handle is no longer in the table, while a live TCP socket
    // is found but is of the wrong kind.
    EXPECT_EQ(pump->SendTo(*a, *bAddr, payload, 0).code, Error::IndexOutOfTable);
    Listener l;
    auto t = pump->Connect(Loopback4(l.port), 3);
    EXPECT_EQ(pump->SendTo(*t, *bAddr, payload, 0).code, Error::InvalidStructure);
}

TEST(SocketPumpUdp, CoalescedReceiveReportsSegmentSize) {
    // 65535 is the smallest chunk size that the pump accepts together with coalescing.
    PumpConfig c = SmallConfig(16, 65535);
    c.receiveCoalescing = 1;
    auto pump = MakePump(c);
    auto a = pump->OpenUdp(Loopback4(0), 1);
    auto b = pump->OpenUdp(Loopback4(0), 2);
    auto bAddr = pump->LocalAddress(*b);
    std::vector<uint8_t> payload(4000, 9);
    ASSERT_TRUE(pump->SendTo(*a, *bAddr, payload, 1000).IsOk());
    uint64_t total = 0;
    // The loop counts bytes, not events, because the kernel decides on the grouping: one event of
    // 4000 bytes with segment size 1000 and four events of 1000 bytes are both correct.
    for (const auto until = Deadline(); total < payload.size() && Clock::now() < until;) {
        ASSERT_TRUE(pump->Poll(10).has_value());
        const PumpEvents& e = pump->Events();
        for (uint32_t i = 0; i < e.count; ++i) {
            ASSERT_EQ(e.kind[i], PumpEventKind::Datagram);
            total += e.length[i];
            // Either coalesced (with the segment size) or one datagram per segment.
            if (e.segmentSize[i] != 0)
                EXPECT_EQ(e.segmentSize[i], 1000);
            else
                EXPECT_EQ(e.length[i], 1000u);
            pump->ReleaseChunk(e.data[i]);
        }
    }
    EXPECT_EQ(total, payload.size());
}

TEST(SocketPumpHandles, StaleHandlesAndGenerationsSkipZero) {
    PumpConfig c = SmallConfig();
    // With a single slot every new socket has to take slot 0 again, so the handles differ in their
    // generation alone.
    c.maxSockets = 1;
    auto pump = MakePump(c);
    auto first = pump->OpenUdp(Loopback4(0), 1);
    ASSERT_TRUE(first.has_value());
    // The generation sits in the upper 16 bits and the slot in the lower ones, so this first
    // handle is 65536.
    EXPECT_EQ(*first, 1u << 16) << "slot 0, generation 1";
    EXPECT_EQ(pump->OpenUdp(Loopback4(0), 1).error(), Error::CountOverBudget);
    pump->Close(*first);
    // The posted receive completes as cancelled before the slot is free again.
    EXPECT_EQ(pump->OpenUdp(Loopback4(0), 1).error(), Error::CountOverBudget);
    // This turn collects the cancelled receive and frees the slot. The cancellation is internal
    // and must not show up as an event.
    ASSERT_TRUE(pump->Poll(0).has_value());
    EXPECT_EQ(pump->Events().count, 0u);
    EXPECT_EQ(pump->LocalAddress(*first).error(), Error::IndexOutOfTable);
    EXPECT_EQ(pump->Send(*first, std::vector<uint8_t>(1)).code, Error::IndexOutOfTable);
    EXPECT_EQ(pump->WriteSpace(*first), 0u);
    pump->Close(*first);  // ignored
    pump->SetReading(*first, true);

    uint32_t previous = *first;
    // The first round gets generation 2, the 65534th gets 65535 and the last one gets 1 again,
    // because 0 is skipped. A generation of 0 in slot 0 would make the handle 0.
    for (uint32_t k = 0; k < 65535; ++k) {
        auto h = pump->OpenUdp(Loopback4(0), 1);
        ASSERT_TRUE(h.has_value());
        ASSERT_NE(*h >> 16, 0u);
        ASSERT_NE(*h, previous);
        ASSERT_EQ(pump->LocalAddress(previous).error(), Error::IndexOutOfTable);
        previous = *h;
        pump->Close(*h);
        // The slot becomes free during Poll, not during Close. Without this turn the next OpenUdp
        // would be refused.
        ASSERT_TRUE(pump->Poll(0).has_value());
    }
    EXPECT_EQ(previous, 1u << 16) << "generation 65535 wraps to 1";
}

TEST(SocketPumpTimers, SameDeadlineFiresInCreationOrderAndOverflowWaits) {
    PumpConfig c = SmallConfig();
    c.clock = FakeClock;
    // Room for eight events against ten timers that are all due, so two have to wait for another
    // turn.
    c.maxEvents = 8;
    auto pump = MakePump(c);
    g_fakeNow = 5000000;
    // Ten timers: two groups of equal deadlines, added out of deadline order.
    const uint64_t delays[] = {500, 100, 500, 100, 300, 100, 900, 300, 700, 100};
    for (uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(pump->AddTimer(delays[i], i).has_value());
    // The clock moves 1000 microseconds, past the longest delay of 900, so all ten timers are due
    // at the same moment.
    g_fakeNow += 1000;
    ASSERT_TRUE(pump->Poll(0).has_value());
    std::vector<uint64_t> order;
    for (uint32_t i = 0; i < pump->Events().count; ++i) {
        EXPECT_EQ(pump->Events().kind[i], PumpEventKind::Timer);
        EXPECT_EQ(pump->Events().handle[i], 0u);
        order.push_back(pump->Events().tag[i]);
    }
    // By deadline: 100 gives the tags 1, 3, 5 and 9, 300 gives 4 and 7, 500 gives 0 and 2. That
    // makes eight. Within a group the order of creation decides.
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 5, 9, 4, 7, 0, 2}));
    // The clock has not moved, so these are the timers that found no room before: 700 with tag 8,
    // then 900 with tag 6. Nothing was dropped or delivered twice.
    ASSERT_TRUE(pump->Poll(0).has_value());
    order.clear();
    for (uint32_t i = 0; i < pump->Events().count; ++i) order.push_back(pump->Events().tag[i]);
    EXPECT_EQ(order, (std::vector<uint64_t>{8, 6}));
}

TEST(SocketPumpTimers, WaitIsCutToTheTimerRoundedUp) {
    PumpConfig c = SmallConfig();
    c.clock = FakeClock;
    auto pump = MakePump(c);
    g_fakeNow = 9000000;
    auto t = pump->AddTimer(1200, 77);
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(pump->Poll(1000).has_value());
    // 1200 microseconds become a wait of 2 ms. Rounded down to 1 ms, the pump would wake before
    // the deadline with nothing to deliver.
    EXPECT_EQ(pump->LastWaitMillis(), 2u);
    // The real wait is over, but the fake clock has stood still, so the timer is not due. The
    // configured clock decides, not the time spent waiting.
    EXPECT_EQ(pump->Events().count, 0u);
    g_fakeNow += 1200;
    ASSERT_TRUE(pump->Poll(1000).has_value());
    // The timer is already due, so the pump must not wait at all, although the caller allowed 1000
    // ms.
    EXPECT_EQ(pump->LastWaitMillis(), 0u);
    ASSERT_EQ(pump->Events().count, 1u);
    EXPECT_EQ(pump->Events().tag[0], 77u);

    // Removed timers never fire; a stale handle is ignored; saturating deadline.
    auto r = pump->AddTimer(10, 1);
    pump->RemoveTimer(*r);
    // The second removal uses a handle that is no longer valid and must do nothing.
    pump->RemoveTimer(*r);
    // Adding this delay to the current time would wrap round to one microsecond in the past, and
    // the timer would fire in the next turn. The deadline has to stop at the largest value
    // instead.
    auto far = pump->AddTimer(~uint64_t(0), 2);
    ASSERT_TRUE(far.has_value());
    g_fakeNow += 100000;
    ASSERT_TRUE(pump->Poll(0).has_value());
    EXPECT_EQ(pump->Events().count, 0u);
}

TEST(SocketPumpTimers, RealClockFiresWithinBoundsAndTableFills) {
    PumpConfig c = SmallConfig();
    c.maxTimers = 3;
    auto pump = MakePump(c);
    const uint64_t start = SteadyClockMicros();
    ASSERT_TRUE(pump->AddTimer(30000, 1).has_value());
    ASSERT_TRUE(pump->AddTimer(10000, 2).has_value());
    ASSERT_TRUE(pump->AddTimer(20000, 3).has_value());
    // Three timers fill the table, so the fourth is refused until one has fired or been removed.
    EXPECT_EQ(pump->AddTimer(1, 4).error(), Error::CountOverBudget);
    std::vector<std::pair<uint64_t, uint64_t>> fired;  // tag, elapsed
    // The limit of two seconds keeps a timer that never fires from hanging the test; the size
    // check below then reports it.
    while (fired.size() < 3 && SteadyClockMicros() - start < 2000000) {
        ASSERT_TRUE(pump->Poll(1000).has_value());
        for (uint32_t i = 0; i < pump->Events().count; ++i)
            fired.push_back({pump->Events().tag[i], SteadyClockMicros() - start});
    }
    ASSERT_EQ(fired.size(), 3u);
    const uint64_t due[] = {10000, 20000, 30000};
    for (size_t i = 0; i < 3; ++i) {
        // The timers were added as 30, 10 and 20 ms with the tags 1, 2 and 3, so in order of
        // deadline the tags are 2, 3, 1.
        EXPECT_EQ(fired[i].first, uint64_t(i == 0 ? 2 : i == 1 ? 3 : 1));
        // The lower bound is strict, since a timer must not fire early. The upper bound is wide
        // because it depends on the load of the machine.
        EXPECT_GE(fired[i].second, due[i]);
        EXPECT_LT(fired[i].second, due[i] + 500000);  // a loaded CI machine
    }
}

TEST(SocketPumpLifecycle, DestroyWithLiveSocketsReleasesEverything) {
    using namespace Oskeldar::Quorvane;
    const ArenaStats before = ArenaCategoryStats(ArenaPump);
    {
        // No socket is closed and Poll is never called, so the connection, the UDP socket and the
        // 100 queued bytes are all still pending when the block ends. Locals go in reverse order:
        // the listener first, then the pump, which has to clean up by itself.
        auto pump = MakePump(SmallConfig());
        Listener listener;
        auto h = pump->Connect(Loopback4(listener.port), 1);
        auto u = pump->OpenUdp(Loopback4(0), 2);
        ASSERT_TRUE(h && u);
        ASSERT_TRUE(pump->Send(*h, std::vector<uint8_t>(100, 1)).IsOk());
    }
    const ArenaStats after = ArenaCategoryStats(ArenaPump);
    EXPECT_EQ(after.liveArenas, before.liveArenas);
    // Committed memory is compared as well as the number of arenas, so pages left behind would be
    // noticed too.
    EXPECT_EQ(after.committedBytes, before.committedBytes);
}
