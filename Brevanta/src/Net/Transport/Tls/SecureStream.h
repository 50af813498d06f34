#pragma once
// The byte stream the HTTP client sees for an "https" origin: a TCP stream inside, a TLS
// connection of the source's table, a 32 KiB buffer of decrypted bytes, and the glue that
// moves bytes between them after every pump event. SecureStreams is the stream source of
// the fetch engine; a request with the TLS byte 0 gets the plain TCP stream through the
// same objects.
#include <cstdint>
#include <memory>

#include "Net/Transport/TcpStream.h"
#include "Net/Transport/Tls/TlsConnections.h"

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kSecurePlaintext = 32768;
constexpr uint64_t kSecureScratch = 262144;
constexpr uint32_t kMaxEchConfigList = 1024;

class SecureStreams;

class SecureStream final : public ByteStream {
public:
    uint8_t State() const override;
    Core::Error Error() const override;
    Core::Status Write(std::span<const uint8_t> bytes) override;
    uint64_t WriteSpace() const override;
    std::span<const uint8_t> Peek() const override;
    void Consume(uint64_t count) override;
    void OnPumpEvent(const PumpEvents& events, uint32_t index) override;
    void Close() override;
    uint16_t Alpn() const override;

    // Connection timing in SteadyClockMicros, 0 until reached.
    uint64_t BoundAt() const { return boundAt_; }
    uint64_t OpenStartedAt() const { return openAt_; }
    uint64_t ConnectedAt() const { return connectedAt_; }
    uint64_t EstablishedAt() const { return establishedAt_; }
    const TcpStream& Tcp() const { return tcp_; }
    uint32_t Slot() const { return slot_; }

private:
    friend class SecureStreams;
    void Advance();
    bool PumpInput();
    bool Flush();
    void Fail(Core::Error e);
    uint64_t Now() const;

    TlsConnections* table_ = nullptr;
    TlsContext* context_ = nullptr;
    const uint16_t* alpn_ = nullptr;
    uint32_t alpnCount_ = 0;
    uint8_t* scratch_ = nullptr;
    uint64_t scratchSize_ = 0;
    SocketPump* pump_ = nullptr;
    TcpStream tcp_;
    uint8_t* plain_ = nullptr;
    uint32_t plainCapacity_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t fill_ = 0;
    uint64_t boundAt_ = 0, openAt_ = 0, connectedAt_ = 0, establishedAt_ = 0;
    char name_[kMaxServerName] = {};
    uint8_t ech_[kMaxEchConfigList] = {};
    uint32_t slot_ = 0;
    uint16_t echLength_ = 0;
    uint8_t nameLength_ = 0;
    uint8_t tls_ = 0;
    uint8_t tlsOpen_ = 0;
    uint8_t tlsState_ = StreamIdle;
    Core::Error tlsError_ = Core::Error::NoError;
};

class SecureStreams final : public StreamSource {
public:
    // CountOverBudget outside 1..4096, TlsNotEstablished for a context not initialised.
    static Core::Result<std::unique_ptr<SecureStreams>> Create(uint32_t count, TlsContext& context,
                                                               std::span<const uint16_t> defaultAlpn);
    ~SecureStreams() override;

    uint32_t Count() const override { return count_; }
    bool SupportsTls() const override { return true; }
    ByteStream* Stream(uint32_t index) override { return index < count_ ? &streams_[index] : nullptr; }
    SecureStream* Secure(uint32_t index) { return index < count_ ? &streams_[index] : nullptr; }
    void Bind(uint32_t index, SocketPump* pump, uint64_t tag) override;
    Core::Status Open(uint32_t index, const StreamOpenRequest& request) override;
    TlsConnections& Connections() { return *table_; }

private:
    SecureStreams() = default;
    Quorvane::Arena* arena_ = nullptr;
    uint8_t* plaintext_ = nullptr;  // count × 32 KiB, committed as TLS streams open
    uint8_t* scratch_ = nullptr;    // 256 KiB shared
    std::unique_ptr<TlsConnections> table_;
    SecureStream* streams_ = nullptr;
    uint32_t count_ = 0;
    uint32_t committedBuffers_ = 0;
    uint16_t alpn_[8] = {};
    uint32_t alpnCount_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
