// Outside datagrams through QuicConnTable::ReadDatagram. The first byte picks the row:
// even, a freshly opened row whose Initial has gone out (connection IDs fixed:
// Destination 8394c8f03e515708, Source 0102030405060708); odd, a row whose handshake
// completed with the in-memory server of the tests, which first receives a real packet
// of that server (the second byte sets its frame count) with the following input bytes
// XORed over it. The rest of the input is a run of records {2-byte big-endian length,
// bytes}, or one datagram when it does not parse so. Each datagram is dropped or fails
// the row with a mapped code; the row then still answers a write pass, its expiry, a
// compaction and its events.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "Net/Http/AlpnIds.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Transport/Tls/TlsConnections.h"
#include "Net/Transport/Tls/TlsContext.h"
#include "Brevanta/Net/Quic/QuicMemoryServer.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Net;

namespace {

const uint8_t kIds[16] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};

struct Random {
    size_t at = 0;
    static bool Fill(void* self, uint8_t* out, uint64_t n) {
        auto* r = static_cast<Random*>(self);
        for (uint64_t i = 0; i < n; ++i) out[i] = r->at < 16 ? kIds[r->at++] : uint8_t(0x5a + i);
        return true;
    }
};

struct World {
    TlsContext context;
    std::unique_ptr<QuicConnTable> table;
    std::unique_ptr<TlsConnections> tls;
    Random random;
    World() {
        TlsConfig c;
        if (!context.Init(c)) __builtin_trap();
        QuicConfig q;
        q.rows = 1;
        q.receiveBuffer = 65536;
        auto t = QuicConnTable::Create(q, nullptr);
        auto s = TlsConnections::Create(1);
        if (!t || !s) __builtin_trap();
        table = std::move(*t);
        tls = std::move(*s);
        table->SetRandomSource(Random::Fill, &random);
    }
};

uint8_t out[65536];

// Invariants of one read on a row; traps when one is broken.
void Check(QuicConnTable& t, Core::Status s) {
    const uint8_t state = t.State(0);
    if (!s) {
        if (state != QuicRowFailed || t.Error(0) == Core::Error::NoError) __builtin_trap();
        if (s.code != t.Error(0) && s.code != Core::Error::ConnectionClosed) __builtin_trap();
    } else if (state == QuicRowFree || state == QuicRowFailed) {
        __builtin_trap();
    }
}

// The rest of the input as records, or as one datagram.
void ReadAll(QuicConnTable& t, const SocketAddress& from, const uint8_t* data, size_t size, uint64_t& now) {
    bool records = size > 0;
    for (size_t at = 0; at < size;) {
        if (size - at < 2) { records = false; break; }
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        if (n > size - at - 2) { records = false; break; }
        at += 2 + n;
    }
    auto read = [&](std::span<const uint8_t> d) {
        Check(t, t.ReadDatagram(0, from, d, now));
        now += 1000;
    };
    if (records) {
        for (size_t at = 0; at < size;) {
            const size_t n = size_t(data[at]) << 8 | data[at + 1];
            read(std::span<const uint8_t>(data + at + 2, n));
            at += 2 + n;
        }
    } else {
        read(std::span<const uint8_t>(data, size));
    }
}

void Finish(QuicConnTable& t, uint64_t now) {
    (void)t.CompactEvents(0);
    for (const QuicEvent& e : t.TakeEvents(0)) {
        if (e.kind > QuicEventConnectionFailed) __builtin_trap();
        if (e.length && !e.data) __builtin_trap();
        volatile uint8_t touch = 0;
        for (uint64_t i = 0; i < e.length; ++i) touch ^= e.data[i];
        (void)touch;
    }
    (void)t.WritePackets(0, out, now);
    (void)t.HandleExpiry(0, t.Expiry(0) == ~uint64_t(0) ? now : t.Expiry(0));
}

int Established(const uint8_t* data, size_t size) {
    static std::unique_ptr<TestSupport::MemoryLink> link;
    static uint32_t uses = 0;
    // A fresh handshake when the row failed or the server's streams may run out.
    if (!link || link->table->State(0) != QuicRowEstablished || ++uses > 6) {
        link.reset();
        link = std::make_unique<TestSupport::MemoryLink>();
        if (!link->ok || !link->Handshake()) __builtin_trap();
        (void)link->table->TakeEvents(0);
        uses = 0;
    }
    QuicConnTable& t = *link->table;
    const uint32_t frames = size > 0 ? data[0] % 64 + 1 : 1;
    std::vector<uint8_t> real = link->server.ManyFrames(frames, size > 0 && (data[0] & 0x80), link->now);
    size_t used = size > 0 ? 1 : 0;
    const size_t mask = size - used < real.size() ? size - used : real.size();
    for (size_t i = 0; i < mask && i < 64; ++i) real[i] ^= data[used + i];
    used += mask < 64 ? mask : 64;
    if (!real.empty()) {
        Check(t, t.ReadDatagram(0, TestSupport::MemoryServer::Address(), real, link->now));
        link->now += 1000;
    }
    if (t.State(0) != QuicRowFailed)
        ReadAll(t, TestSupport::MemoryServer::Address(), data + used, size - used, link->now);
    if (t.State(0) != QuicRowFailed) Finish(t, link->now);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && (data[0] & 1)) return Established(data + 1, size - 1);
    if (size > 0) {
        ++data;
        --size;
    }
    static World w;
    static const uint16_t alpn[] = {Http::kAlpnH3};
    w.random.at = 0;
    QuicOpenParams p;
    static const char host[] = "127.0.0.1";
    p.serverName = std::span<const char>(host, sizeof host - 1);
    p.local = SocketAddress::Ipv4(127, 0, 0, 1, 40000);
    p.remote = SocketAddress::Ipv4(127, 0, 0, 1, 443);
    p.alpnIds = alpn;
    p.now = 1000000;
    if (!w.table->Open(0, *w.tls, w.context, p)) __builtin_trap();
    auto first = w.table->WritePackets(0, out, p.now);
    if (!first || first->bytes < 1200) __builtin_trap();
    uint64_t now = p.now + 1000;
    ReadAll(*w.table, p.remote, data, size, now);
    if (w.table->State(0) != QuicRowFailed) Finish(*w.table, now);
    w.table->Free(0);
    w.tls->Free(0);
    return 0;
}
