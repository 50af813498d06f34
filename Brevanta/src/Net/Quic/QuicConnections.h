#pragma once
// The QUIC side of the HTTP client: one slot per connection row, each pairing a UDP
// socket of the socket pump with one row of the QUIC connection table. The client binds a
// slot once, opens it for each HTTP/3 attempt (trying the addresses in order), passes on
// the pump's datagram events and timer firings, makes it send and closes it. One 64 KiB
// buffer serves every slot's output. Loader thread only.
#include <cstdint>
#include <memory>
#include <span>

#include "Core/Status.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Transport/ByteStream.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Brevanta::Net {

class SocketPump;
struct PumpEvents;

constexpr uint32_t kQuicMaxSlots = 4096;
constexpr uint64_t kQuicDatagramBuffer = 65536;
// The most receive queue a QUIC socket asks the system for.
constexpr uint64_t kQuicSocketQueue = uint64_t(8) << 20;

struct QuicNotification {
    void* user = nullptr;
    void (*function)(void* user, uint32_t slot) = nullptr;
};

struct QuicSlot {
    uint32_t socket = 0;
    SocketAddress remote;
    SocketPump* pump = nullptr;
    uint64_t boundAt = 0;
    uint64_t openStartedAt = 0;
    uint64_t establishedAt = 0;
    uint64_t establishedAtCopy = 0;  // both set together
    QuicNotification notification;
    uint64_t eventTag = 0;
    uint8_t firstFailure = 0;  // Core::Error, 0 = none
    uint8_t socketOpen = 0;
    uint8_t connectionUp = 0;
};

struct QuicCounters {
    uint64_t datagramsSent = 0;
    uint64_t datagramsReceived = 0;
    uint64_t closedStreamBytes = 0;      // stream bytes received by closed connections
    uint64_t closedAllocatorBlocks = 0;  // allocator blocks in use when each closed connection's handshake completed
};

class QuicConnections {
public:
    // CountOverBudget for a count outside 1..4096; TlsNotEstablished for a context not set
    // up; ArenaFull.
    static Core::Result<std::unique_ptr<QuicConnections>> Create(uint32_t count, TlsContext& context,
                                                                 std::span<const uint16_t> alpnIds,
                                                                 const QuicConfig& config, Quorvane::Arena* parent);
    ~QuicConnections();
    QuicConnections(const QuicConnections&) = delete;
    QuicConnections& operator=(const QuicConnections&) = delete;

    void Bind(uint32_t slot, SocketPump* pump, uint64_t eventTag, QuicNotification notification, uint64_t bindTime);
    Core::Status Open(uint32_t slot, const StreamOpenRequest& request);
    void Close(uint32_t slot);
    void Send(uint32_t slot, uint64_t now);
    void OnDatagrams(uint32_t slot, const PumpEvents& events, uint32_t index);
    void OnTimer(uint32_t slot, uint64_t now);
    void CloseGracefully(uint32_t slot, uint64_t applicationError, uint64_t now);
    uint64_t Expiry(uint32_t slot) const;
    std::span<const QuicEvent> TakeEvents(uint32_t slot);
    bool HasFailed(uint32_t slot) const;
    Core::Error Failure(uint32_t slot) const;
    uint8_t State(uint32_t slot) const;

    QuicConnTable& Table() { return *table_; }
    TlsConnections& Tls() { return *tls_; }
    const QuicSlot& Slot(uint32_t slot) const { return slots_[slot]; }
    const QuicCounters& Counters() const { return counters_; }
    uint32_t Count() const { return count_; }
    // The server name the last open of the slot offered.
    std::span<const char> ServerName(uint32_t slot) const;

private:
    QuicConnections() = default;
    void Record(QuicSlot& s, Core::Error e);

    std::unique_ptr<QuicConnTable> table_;
    std::unique_ptr<TlsConnections> tls_;
    TlsContext* context_ = nullptr;
    uint16_t alpn_[8] = {};
    uint32_t alpnCount_ = 0;
    Quorvane::Arena* arena_ = nullptr;
    uint8_t* buffer_ = nullptr;
    QuicSlot* slots_ = nullptr;
    char (*names_)[256] = nullptr;
    uint8_t* nameLengths_ = nullptr;
    uint32_t count_ = 0;
    QuicCounters counters_;
};

}  // namespace Oskeldar::Brevanta::Net
