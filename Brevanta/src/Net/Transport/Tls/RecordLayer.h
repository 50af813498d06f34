#pragma once
// TLS 1.3 record protection after the handshake (RFC 8446 sections 5 and 7). One read and
// one write direction, each with its traffic secret, key, IV and sequence number. Records
// are opened straight out of the pump's chunks (up to 16 input spans) into the stream's
// plaintext buffer; only a record that does not fit, or that is spread over 14 or more
// chunks, is copied. Outgoing plaintext is sealed 32 records at a time. KeyUpdate is
// handled here; other post-handshake messages (NewSessionTicket) go to a handler. Every
// protocol fault becomes one fatal alert sent back and a code.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Transport/Tls/AeadKey.h"

typedef struct ssl_st SSL;

namespace Oskeldar::Brevanta::Net {

constexpr uint32_t kRecordMaxContent = 16384;
constexpr uint32_t kRecordMaxLength = 16640;  // largest protected body
constexpr uint32_t kRecordHeader = 5;
constexpr uint32_t kRecordOverhead = 22;      // header + type byte + tag
constexpr uint32_t kRecordMaxInputs = 16;
constexpr uint32_t kRecordCopyAtSpans = 14;
constexpr uint32_t kMaxHandshakeMessage = 0x20004;
constexpr uint32_t kMaxKeyUpdatesInARow = 32;

// TLS 1.3 suite → {AEAD cipher, hash length}; false for a suite this layer does not take.
bool SuiteDescription(uint16_t suite, uint8_t* cipher, uint8_t* hashLength);

// HKDF-Expand-Label (RFC 8446 section 7.1) with "tls13 " before the label.
bool HkdfExpandLabel(std::span<uint8_t> out, std::span<const uint8_t> secret, std::string_view label,
                     std::span<const uint8_t> context);

struct RecordDirection {
    AeadKey key;
    uint8_t iv[12] = {};
    uint8_t secret[48] = {};
    uint64_t sequence = 0;
};

// Where records to send back go (alerts, KeyUpdate answers): appended after `used`.
struct RecordOutput {
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
};

// Processes one complete post-handshake message other than KeyUpdate; answers 0 when
// taken, else the alert to send.
using PostHandshakeHandler = uint8_t (*)(void* context, std::span<const uint8_t> message);

struct RecordReadResult {
    uint64_t consumed = 0;
    uint64_t produced = 0;
    uint64_t sentBack = 0;
    bool closed = false;
    bool failed = false;
    Core::Error error = Core::Error::NoError;
    uint8_t alert = 0;
};

struct RecordWriteResult {
    uint64_t consumed = 0;
    uint64_t produced = 0;
};

class TlsRecordLayer {
public:
    TlsRecordLayer() = default;
    ~TlsRecordLayer() { Wipe(); }
    TlsRecordLayer(const TlsRecordLayer&) = delete;
    TlsRecordLayer& operator=(const TlsRecordLayer&) = delete;

    // Takes over from a TLS 1.3 connection whose handshake is complete and that holds no
    // buffered records. False (and the library's layer stays) otherwise.
    bool Install(SSL* ssl);
    // The same from explicit secrets and sequence numbers.
    Core::Status Setup(uint16_t suite, std::span<const uint8_t> readSecret, std::span<const uint8_t> writeSecret,
                       uint64_t readSequence, uint64_t writeSequence);

    RecordReadResult Read(std::span<const std::span<const uint8_t>> inputs, std::span<uint8_t> plaintext,
                          RecordOutput& sendBack, PostHandshakeHandler handler, void* context);
    RecordWriteResult Write(std::span<const uint8_t> plaintext, std::span<uint8_t> output);
    // One record of the given real content type; 0 when the output has fewer than
    // payload + 22 bytes.
    uint64_t SealOne(uint8_t contentType, std::span<const uint8_t> payload, std::span<uint8_t> output);
    void Wipe();

    bool Installed() const { return installed_; }
    bool Failed() const { return failed_; }
    bool Closed() const { return closed_; }
    Core::Error FailureError() const { return error_; }
    uint8_t FailureAlert() const { return alert_; }
    uint64_t ReadSequence() const { return read_.sequence; }
    uint64_t WriteSequence() const { return write_.sequence; }
    uint64_t OverflowPending() const { return overflowPending_; }

private:
    struct Cursor;
    bool Derive(RecordDirection& d);
    bool Update(RecordDirection& d);
    void Nonce(const RecordDirection& d, uint8_t out[12]) const;
    void Fail(Core::Error error, uint8_t alert, RecordOutput& sendBack, bool sendAlert);
    // Opens the record at the cursor (header already checked, whole record present).
    // Returns false when the output has no room for it.
    bool OpenRecord(Cursor& in, uint32_t length, std::span<uint8_t> plaintext, RecordReadResult& r,
                    RecordOutput& sendBack, PostHandshakeHandler handler, void* context);
    void HandleContent(uint8_t type, uint32_t contentLength, uint8_t* outPart, uint32_t outLength,
                       RecordReadResult& r, RecordOutput& sendBack, PostHandshakeHandler handler, void* context);
    void ProcessHandshake(RecordReadResult& r, RecordOutput& sendBack, PostHandshakeHandler handler, void* context);
    bool GrowHandshake(uint64_t need);

    RecordDirection read_;
    RecordDirection write_;
    uint8_t cipher_ = 0;
    uint8_t hashLength_ = 32;
    uint8_t keyUpdates_ = 0;
    uint8_t* handshake_ = nullptr;  // from the library's allocator
    uint32_t handshakeFill_ = 0;
    uint32_t handshakeCapacity_ = 0;
    uint8_t* overflow_ = nullptr;  // 16,640 bytes, on first need
    uint32_t overflowOffset_ = 0;
    uint32_t overflowPending_ = 0;
    uint8_t* partial_ = nullptr;  // 16,645 bytes, on first need
    uint32_t partialFill_ = 0;
    bool installed_ = false;
    bool failed_ = false;
    bool closed_ = false;
    Core::Error error_ = Core::Error::NoError;
    uint8_t alert_ = 0;
};

}  // namespace Oskeldar::Brevanta::Net
