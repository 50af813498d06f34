#pragma once
// The QUIC version 1 client connections of one fetch engine, one per row, each an ngtcp2
// connection with its own arena. The table does no socket work: its owner feeds it
// datagrams and sends what a write pass lays out. Callbacks from the library become a
// per-connection event queue; outgoing stream data stays a ring of caller-owned spans
// until acknowledged. Loader thread only.
#include <cstdint>
#include <memory>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/SocketAddress.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Net {

class TlsConnections;
class TlsContext;

struct QuicConfig {
    uint64_t rows = 8;
    uint64_t arenaPerConnection = 1048576;
    uint64_t receiveBuffer = 524288;
    uint64_t initialMaxData = 393216;
    uint64_t initialMaxStreamData = 131072;
    uint64_t initialMaxStreamsBidi = 16;
    uint64_t initialMaxStreamsUni = 8;
    uint64_t reserveEntries = 64;
    uint64_t idleTimeoutUs = 30000000;
    uint64_t handshakeTimeoutUs = 10000000;
    // The receive windows grow from the initial ones up to these as the library sees fit.
    uint64_t maxWindow = 25165824;
    uint64_t maxStreamWindow = 6291456;
    // Address space one connection may take for what those windows let a peer send: its
    // record, receive buffer, event queue and the library's memory (reordered data
    // included). A lower ceiling shrinks the largest window.
    uint64_t connectionMemoryLimit = 83886080;
    // Ack-eliciting packets received before an acknowledgement goes at once (fewer wait
    // for the peer's max_ack_delay). One every two doubles the datagrams a download sends
    // and the work on both ends; on a 50 ms path from caddy one every ten loses none of
    // the server's pace and often gains (br_http3_link_bench).
    uint64_t ackThreshold = 10;
};

// What one connection is given for a configuration; committed only as it fills.
struct QuicSizes {
    uint64_t window = 0;        // largest connection window
    uint64_t streamWindow = 0;  // largest stream window
    uint64_t receiveBuffer = 0;
    uint64_t events = 0;
    uint64_t allocatorRoom = 0;
    uint64_t total = 0;  // the connection arena's reservation
};

// CountOverBudget when even the initial windows do not fit the ceiling.
Core::Result<QuicSizes> QuicSizesFor(const QuicConfig& config);

enum QuicRowState : uint8_t {
    QuicRowFree = 0,
    QuicRowHandshaking = 1,
    QuicRowEstablished = 2,
    QuicRowClosing = 3,
    QuicRowDraining = 4,
    QuicRowFailed = 6,
};

enum QuicEventKind : uint8_t {
    QuicEventHandshakeComplete = 0,
    QuicEventStreamData = 1,
    QuicEventStreamFin = 2,
    QuicEventStreamReset = 3,
    QuicEventStreamClosed = 4,
    QuicEventStreamsAvailable = 5,
    QuicEventConnectionFailed = 6,
};

constexpr uint32_t kQuicStreamRecords = 32;
constexpr uint32_t kQuicChunksPerStream = 8;
// Events a connection always has room for; more as the window allows.
constexpr uint32_t kQuicEventQueue = 128;
constexpr uint32_t kQuicMaxPayload = 1452;
constexpr uint32_t kQuicHandshakeBuffer = 8192;

struct QuicEvent {
    uint8_t kind = 0;
    int64_t streamId = -1;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t value = 0;
};

struct QuicOpenParams {
    std::span<const char> serverName;
    SocketAddress local;
    SocketAddress remote;
    std::span<const uint16_t> alpnIds;
    std::span<const uint8_t> echConfigList;
    uint64_t now = 0;
};

struct QuicWritten {
    uint64_t bytes = 0;
    uint16_t segmentSize = 0;  // 0: one datagram
};

// Fills the bytes with randomness; true on success. The table's source is BoringSSL's.
using QuicRandomSource = bool (*)(void* context, uint8_t* out, uint64_t length);

class QuicConnTable {
public:
    // CountOverBudget for a zero row count, arena or receive buffer; ArenaFull.
    static Core::Result<std::unique_ptr<QuicConnTable>> Create(const QuicConfig& config, Quorvane::Arena* parent);
    ~QuicConnTable();
    QuicConnTable(const QuicConnTable&) = delete;
    QuicConnTable& operator=(const QuicConnTable&) = delete;

    // The row's TLS connection is slot `row` of the given QUIC TLS table.
    Core::Status Open(uint32_t row, TlsConnections& tls, TlsContext& context, const QuicOpenParams& params);
    void Free(uint32_t row);

    Core::Result<int64_t> OpenStream(uint32_t row, bool bidirectional);
    Core::Status WriteStream(uint32_t row, int64_t streamId, std::span<const uint8_t> bytes, bool fin);
    Core::Status ShutdownStream(uint32_t row, int64_t streamId, uint64_t applicationError);
    void ReturnCredit(uint32_t row, int64_t streamId, uint64_t bytes);
    uint64_t UnackedBytes(uint32_t row, int64_t streamId) const;
    // Valid until the next read on the row; empties the queue and the receive buffer.
    std::span<const QuicEvent> TakeEvents(uint32_t row);

    Core::Status ReadDatagram(uint32_t row, const SocketAddress& from, std::span<const uint8_t> datagram, uint64_t now);
    Core::Result<QuicWritten> WritePackets(uint32_t row, std::span<uint8_t> out, uint64_t now);
    Core::Status HandleExpiry(uint32_t row, uint64_t now);
    uint64_t Expiry(uint32_t row) const;
    Core::Result<uint64_t> WriteClose(uint32_t row, std::span<uint8_t> out, uint64_t applicationError, uint64_t now);
    Core::Status CompactEvents(uint32_t row);

    uint8_t State(uint32_t row) const;
    Core::Error Error(uint32_t row) const;
    uint32_t Count() const { return rows_; }
    uint16_t Alpn(uint32_t row) const;
    uint16_t Suite(uint32_t row) const;
    uint64_t CloseCode(uint32_t row) const;
    uint64_t StreamBytesReceived(uint32_t row) const;
    uint64_t BlocksAtHandshake(uint32_t row) const;
    uint64_t BlocksInUse(uint32_t row) const;
    // Committed bytes of the row's own arena (0 when free).
    uint64_t ArenaCommitted(uint32_t row) const;
    // The sizes every connection of the table is given.
    const QuicSizes& Sizes() const { return sizes_; }
    // The row's receive buffer's committed bytes and the most stream data it held at once.
    uint64_t ReceiveCommitted(uint32_t row) const;
    uint64_t ReceivePeak(uint32_t row) const;
    uint64_t ProtectionFlushes(uint32_t row) const;
    // Datagrams and their bytes handed to the library on the row since it was opened.
    uint64_t DatagramsRead(uint32_t row) const;
    uint64_t DatagramBytesRead(uint32_t row) const;
    // The stream's FIN went out in a packet.
    bool FinSent(uint32_t row, int64_t streamId) const;

    // Where the connection IDs and every other random byte come from.
    void SetRandomSource(QuicRandomSource source, void* context);
    // Seals every packet at once instead of in batches (the comparison the tests make).
    void SetSealAtOnce(bool on) { sealAtOnce_ = on; }

    struct Connection;

private:
    QuicConnTable() = default;
    Core::Status CheckRow(uint32_t row) const;
    Core::Status EnsureRows(uint32_t row);
    Core::Status FailRow(uint32_t row, int libraryError);
    void UpdateState(uint32_t row);

    Quorvane::Arena* arena_ = nullptr;
    QuicConfig config_{};
    uint32_t rows_ = 0;
    uint32_t committed_ = 0;
    uint8_t* state_ = nullptr;
    uint8_t* failure_ = nullptr;
    uint16_t* alpn_ = nullptr;
    uint16_t* suite_ = nullptr;
    uint64_t* closeCode_ = nullptr;
    Connection** conns_ = nullptr;
    Quorvane::Arena** connArenas_ = nullptr;
    void* streams_ = nullptr;
    QuicSizes sizes_{};
    QuicRandomSource random_ = nullptr;
    void* randomContext_ = nullptr;
    bool sealAtOnce_ = false;

    friend struct QuicCallbacks;
};

}  // namespace Oskeldar::Brevanta::Net
