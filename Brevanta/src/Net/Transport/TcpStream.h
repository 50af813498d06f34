#pragma once
// TCP byte streams. A stream connects by racing the addresses of a name (RFC 8305:
// families interleaved, attempts staggered by a delay), queues received pump chunks
// without copying, and pushes back on the pump when its reader falls behind: reading is
// paused at 14 queued chunks and resumed below 14; 16 unread chunks fail the stream.
#include <cstdint>
#include <memory>

#include "Net/Transport/ByteStream.h"

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kConnectorMaxAddresses = 8;
constexpr uint64_t kDefaultAttemptDelay = 250000;  // microseconds
constexpr uint64_t kMinimumAttemptDelay = 100000;

enum ConnectorState : uint8_t { ConnectorIdle = 0, ConnectorConnecting = 1, ConnectorConnected = 2, ConnectorFailed = 3 };

class TcpConnector {
public:
    Core::Status Start(SocketPump* pump, std::span<const SocketAddress> addresses, uint64_t tag, uint64_t delay);
    // Whether the event belonged to the race (only while connecting).
    bool OnEvent(PumpEventKind kind, uint32_t handle, Core::Error error);
    void Cancel();

    uint8_t State() const { return state_; }
    Core::Error LastError() const { return lastError_; }
    uint32_t Winner() const { return winner_; }
    uint32_t AddressCount() const { return addressCount_; }
    const SocketAddress& Address(uint32_t i) const { return addresses_[i]; }
    uint64_t AttemptDelay() const { return attemptDelay_; }

private:
    void StartNextAttempt();

    SocketAddress addresses_[kConnectorMaxAddresses];
    uint32_t attempts_[kConnectorMaxAddresses] = {};
    SocketPump* pump_ = nullptr;
    uint64_t tag_ = 0;
    uint64_t attemptDelay_ = kDefaultAttemptDelay;
    uint32_t timer_ = 0;
    uint8_t timerArmed_ = 0;
    uint32_t winner_ = 0;
    uint32_t addressCount_ = 0;
    uint32_t nextAddress_ = 0;
    int32_t inFlight_ = 0;
    uint8_t state_ = ConnectorIdle;
    Core::Error lastError_ = Core::Error::NoError;
};

constexpr uint32_t kStreamRing = 16;
constexpr uint32_t kStreamPauseAt = 14;

class TcpStream final : public ByteStream {
public:
    struct Piece {
        ChunkRef chunk;
        uint32_t length;
    };

    ~TcpStream() override;

    void Bind(SocketPump* pump, uint64_t tag) {
        pump_ = pump;
        tag_ = tag;
    }
    Core::Status Open(std::span<const SocketAddress> addresses, uint64_t delay);

    uint8_t State() const override { return state_; }
    Core::Error Error() const override { return error_; }
    Core::Status Write(std::span<const uint8_t> bytes) override;
    uint64_t WriteSpace() const override;
    std::span<const uint8_t> Peek() const override;
    void Consume(uint64_t count) override;
    void OnPumpEvent(const PumpEvents& events, uint32_t index) override;
    void Close() override;
    uint16_t Alpn() const override { return 0; }

    // Up to min(maximum, queued) spans of the queued chunks in order; their count.
    uint32_t PeekAll(std::span<const uint8_t>* spans, uint32_t maximum) const;

    uint32_t Socket() const { return socket_; }
    uint32_t QueuedChunks() const { return count_; }
    bool ReadingPaused() const { return paused_ != 0; }
    const TcpConnector& Connector() const { return connector_; }

private:
    void Fail(Core::Error e);

    SocketPump* pump_ = nullptr;
    uint64_t tag_ = 0;
    TcpConnector connector_;
    uint32_t socket_ = 0;
    Piece ring_[kStreamRing] = {};
    uint32_t head_ = 0;
    uint32_t count_ = 0;
    uint8_t paused_ = 0;
    uint8_t state_ = StreamIdle;
    Core::Error error_ = Core::Error::NoError;
};

class TcpStreams final : public StreamSource {
public:
    explicit TcpStreams(uint32_t count);
    ~TcpStreams() override;

    uint32_t Count() const override { return count_; }
    bool SupportsTls() const override { return false; }
    ByteStream* Stream(uint32_t index) override { return index < count_ ? &streams_[index] : nullptr; }
    TcpStream* Tcp(uint32_t index) { return index < count_ ? &streams_[index] : nullptr; }
    void Bind(uint32_t index, SocketPump* pump, uint64_t tag) override;
    Core::Status Open(uint32_t index, const StreamOpenRequest& request) override;

private:
    TcpStream* streams_;
    uint32_t count_;
};

}  // namespace Oskeldar::Brevanta::Net
