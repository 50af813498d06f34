#pragma once
// The socket pump: the only place the network stack touches the system's sockets and the
// only place it blocks. It owns every TCP and UDP socket of one fetch engine, one
// completion port, a pool of fixed-size chunks that every read and write goes through,
// and a timer table. Everything above works on small integer handles and the flat event
// list that one `Poll` per turn gathers. No thread, no lock, no allocation after Create:
// all tables live in one arena of category "pump".
//
// `SocketPump` is the interface the streams and protocols above are written against (a
// test can stand a scripted double in for it); `SocketPump::Create` makes the real one.
#include <cstdint>
#include <memory>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Brevanta::Net {

// Chunk index in the low 32 bits, byte offset in the high 32 bits; always carried with a
// 32-bit length. Index all ones means no chunk.
using ChunkRef = uint64_t;
constexpr uint32_t kNoChunkIndex = 0xFFFFFFFFu;
constexpr ChunkRef kNoChunk = kNoChunkIndex;
constexpr ChunkRef MakeChunkRef(uint32_t index, uint32_t offset) { return uint64_t(offset) << 32 | index; }
constexpr uint32_t ChunkIndex(ChunkRef r) { return uint32_t(r); }
constexpr uint32_t ChunkOffset(ChunkRef r) { return uint32_t(r >> 32); }

enum class PumpEventKind : uint8_t {
    Connected = 0,
    ConnectFailed = 1,
    Accepted = 2,  // reserved: the pump never listens
    Data = 3,
    PeerClosed = 4,
    Error = 5,
    Datagram = 6,
    Timer = 7,
};

// The events of one Poll, as columns; valid until the next Poll. The receiver owns the
// chunk of every Data and Datagram event and gives it back with ReleaseChunk.
struct PumpEvents {
    PumpEventKind* kind = nullptr;
    uint32_t* handle = nullptr;     // socket handle; 0 for timers
    uint64_t* tag = nullptr;
    ChunkRef* data = nullptr;       // kNoChunk unless Data or Datagram
    uint32_t* length = nullptr;
    Core::Error* error = nullptr;   // ConnectFailed and Error
    SocketAddress* peer = nullptr;  // Datagram
    uint16_t* segmentSize = nullptr;  // Datagram: size of each datagram coalesced, 0 if not
    uint32_t count = 0;
};

struct PumpConfig {
    uint32_t maxSockets = 0;   // 1..65535
    uint32_t chunkSize = 0;    // > 0; at least 65535 with receive coalescing
    uint32_t chunkCount = 0;   // > 0
    uint32_t maxTimers = 0;    // 1..65536
    uint32_t maxEvents = 0;    // at least 8
    uint8_t receiveCoalescing = 0;
    uint64_t (*clock)() = nullptr;  // microseconds, required
};

class SocketPump {
public:
    // Rejects a bad config with CountOverBudget; ArenaFull when memory cannot be had;
    // SocketFailed when the completion port cannot be opened.
    static Core::Result<std::unique_ptr<SocketPump>> Create(const PumpConfig& config);
    // Bytes the pump's arena reserves for a config (its regions, not the header page).
    static uint64_t ArenaReserveFor(const PumpConfig& config);
    // A plain UDP socket connected to the address and closed again: whether the system
    // has a route of that family. Sends nothing.
    static Core::Status ProbeRoute(const SocketAddress& address);

    virtual ~SocketPump() = default;

    // Waits up to waitMs (cut short by the earliest timer, skipped while error events are
    // pending) and gathers the events of this turn. Returns their count.
    virtual Core::Result<uint32_t> Poll(uint32_t waitMs) = 0;
    virtual const PumpEvents& Events() const = 0;

    virtual Core::Result<uint32_t> Connect(const SocketAddress& address, uint64_t tag) = 0;
    virtual Core::Result<uint32_t> OpenUdp(const SocketAddress& local, uint64_t tag) = 0;
    virtual Core::Status Send(uint32_t handle, std::span<const uint8_t> bytes) = 0;
    virtual uint64_t WriteSpace(uint32_t handle) const = 0;
    virtual Core::Status SendTo(uint32_t handle, const SocketAddress& to, std::span<const uint8_t> bytes,
                                uint16_t segmentSize) = 0;
    // Ties a UDP socket to one peer, so the system reports what the network answers about
    // it (an ICMP port-unreachable arrives as an Error event, ConnectionRefused).
    virtual Core::Status ConnectUdp(uint32_t, const SocketAddress&) { return Core::Status::Ok(); }
    // Asks for a receive queue of about `bytes` for a UDP socket; returns what was granted.
    virtual uint64_t SetReceiveBuffer(uint32_t, uint64_t) { return 0; }
    virtual void SetReading(uint32_t handle, bool on) = 0;
    virtual void Close(uint32_t handle, bool abort) = 0;
    void Close(uint32_t handle) { Close(handle, false); }
    virtual Core::Result<SocketAddress> LocalAddress(uint32_t handle) const = 0;

    virtual void ReleaseChunk(ChunkRef ref) = 0;
    virtual std::span<const uint8_t> ChunkData(ChunkRef ref, uint32_t length) const = 0;

    // deadline = clock + delay, saturating. Handles are index | generation << 16 and may
    // be 0.
    virtual Core::Result<uint32_t> AddTimer(uint64_t delayMicros, uint64_t tag) = 0;
    virtual void RemoveTimer(uint32_t handle) = 0;

    virtual uint64_t Now() const = 0;
    virtual uint32_t ChunkSize() const = 0;

    // Diagnostics: chunks taken and not given back; the wait in ms the last Poll asked
    // the port for.
    virtual uint32_t ChunksInUse() const { return 0; }
    virtual uint32_t LastWaitMillis() const { return 0; }
};

}  // namespace Oskeldar::Brevanta::Net
