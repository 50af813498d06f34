#pragma once
// A table of TLS client connections that never touches a socket: the caller hands in
// received ciphertext as byte spans and an output span to fill, and learns how much was
// consumed and produced. TCP mode (secure streams) exchanges records through the
// "brevanta-stream" BIO; after a TLS 1.3 handshake with one of the three TLS 1.3 suites
// the connection protects its records itself (TlsRecordLayer) and the library keeps only
// the handshake, tickets and errors. QUIC mode is a handshake engine: handshake bytes per
// encryption level in and out, traffic secrets out.
//
// Each slot's library memory comes from the slot's own 2 MiB arena, bound to the thread
// while the library runs and reset when the slot is opened again.
#include <cstdint>
#include <memory>
#include <span>

#include "Core/Status.h"
#include "Host/TlsMemory.h"
#include "Net/Transport/Tls/RecordLayer.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kTlsMaxSlots = 4096;
constexpr uint32_t kTlsBuffer = 32768;
constexpr uint32_t kQuicLevelBuffer = 8192;
constexpr uint32_t kMaxServerName = 253;
constexpr uint64_t kTlsSlotArena = 2u << 20;

enum TlsSlotState : uint8_t { TlsFree = 0, TlsHandshaking = 1, TlsEstablished = 2, TlsClosedState = 3, TlsFailed = 4 };
enum TlsMode : uint8_t { TlsModeTcp = 0, TlsModeQuic = 1 };
enum TlsHandshakeFlags : uint8_t {
    TlsFlagResumed = 1,
    TlsFlagEchAccepted = 2,
    TlsFlagOcspStapled = 4,
    TlsFlagVerifiedFromCache = 8,
    TlsFlagOwnRecordLayer = 16,
};

// Sessions the QUIC layer keeps for resumption; the TLS code only adds to it.
class TlsSessionStore {
public:
    struct Entry {
        const void* key;
        uint32_t lifetime;  // seconds
        uint32_t offset;    // into the byte region
        uint32_t length;
        uint8_t flag;
    };
    TlsSessionStore() = default;
    ~TlsSessionStore();
    Core::Status Create(uint32_t entryCapacity, uint32_t byteBudget);
    // Entry index, or ArenaFull (table full, byte budget used up, commit failed).
    Core::Result<uint32_t> Put(const void* key, uint32_t lifetime, std::span<const uint8_t> bytes);
    void CountDropped() { ++dropped_; }

    uint32_t Count() const { return count_; }
    uint32_t Dropped() const { return dropped_; }
    const Entry& At(uint32_t i) const { return entries_[i]; }
    std::span<const uint8_t> Bytes(uint32_t i) const { return {bytes_ + entries_[i].offset, entries_[i].length}; }

private:
    Quorvane::Arena* arena_ = nullptr;
    Entry* entries_ = nullptr;
    uint8_t* bytes_ = nullptr;
    uint32_t capacity_ = 0, count_ = 0, dropped_ = 0;
    uint32_t budget_ = 0, used_ = 0;
};

struct QuicSecretSlot {
    uint8_t secret[48];
    uint8_t length;
    uint8_t ready;
    uint16_t suite;
};

struct QuicSecret {
    uint8_t secret[48] = {};
    uint8_t length = 0;
    uint16_t suite = 0;
};

// What the library hooks find through the SSL's data slot.
struct TlsConnectionRecord {
    SSL* ssl = nullptr;
    TlsContext* context = nullptr;
    TlsSessionStore* sessionStore = nullptr;
    const void* sessionKey = nullptr;
    uint8_t* buffer = nullptr;  // the slot's 32 KiB
    const uint8_t* input = nullptr;
    uint64_t inputLength = 0;
    uint64_t inputConsumed = 0;
    uint32_t counters[5] = {};  // TCP: output fill, output taken; QUIC: fill per level
    uint8_t mode = TlsModeTcp;
    uint8_t certificateError = 0;
    uint8_t verifiedFromCache = 0;
    uint8_t ownRecordLayer = 0;
    Core::Error certificateErrorCode = Core::Error::NoError;
    uint8_t alert = 0;
    uint8_t serverNameLength = 0;
    char serverName[kMaxServerName + 1] = {};
    QuicSecretSlot secrets[8] = {};
};

struct TlsOpenParams {
    uint8_t mode = TlsModeTcp;
    std::span<const char> serverName;
    std::span<const uint16_t> alpnIds;
    std::span<const uint8_t> session;
    std::span<const uint8_t> echConfigList;
    std::span<const uint8_t> quicTransportParams;
    TlsSessionStore* sessionStore = nullptr;
    const void* sessionKey = nullptr;
};

struct TlsIo {
    uint64_t consumed = 0;
    uint64_t produced = 0;
};

class TlsConnections {
public:
    static Core::Result<std::unique_ptr<TlsConnections>> Create(uint32_t capacity);
    ~TlsConnections();

    Core::Status Open(uint32_t slot, TlsContext& context, const TlsOpenParams& params);
    Core::Result<TlsIo> Receive(uint32_t slot, std::span<const std::span<const uint8_t>> inputs,
                                std::span<uint8_t> plaintext);
    Core::Result<TlsIo> Send(uint32_t slot, std::span<const uint8_t> plaintext, std::span<uint8_t> output);
    uint64_t PendingOutput(uint32_t slot) const;
    Core::Status Close(uint32_t slot);
    void Free(uint32_t slot);

    // QUIC mode.
    Core::Result<uint8_t> ProvideHandshakeData(uint32_t slot, uint8_t level, std::span<const uint8_t> bytes);
    Core::Result<uint64_t> TakeHandshakeData(uint32_t slot, uint8_t level, std::span<uint8_t> out);
    Core::Result<QuicSecret> TakeSecret(uint32_t slot, uint8_t level, uint8_t direction);
    Core::Result<std::span<const uint8_t>> PeerTransportParams(uint32_t slot);
    uint8_t QuicAlert(uint32_t slot) const;

    uint32_t Capacity() const { return capacity_; }
    uint8_t State(uint32_t slot) const;
    Core::Error SlotError(uint32_t slot) const;
    uint8_t Alert(uint32_t slot) const;
    uint8_t Flags(uint32_t slot) const;
    uint16_t Version(uint32_t slot) const;
    uint16_t Suite(uint32_t slot) const;
    uint16_t Group(uint32_t slot) const;
    uint16_t Alpn(uint32_t slot) const;
    // Blocks of the slot's arena in use (0 after Free: nothing of the connection is left).
    uint64_t LiveBlocks(uint32_t slot) const;

    struct Slot;

private:
    TlsConnections() = default;
    Core::Status EnsureSlot(uint32_t slot);
    Core::Status Check(uint32_t slot, uint8_t mode) const;
    Core::Status HandshakeStep(Slot& s);
    Core::Status FailSlot(Slot& s, int rc, bool handshake);
    void Established(Slot& s);

    Quorvane::Arena* arena_ = nullptr;
    Slot* slots_ = nullptr;
    uint8_t* buffers_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t committed_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
