#pragma once
// The client side of one HTTP/2 connection (RFC 9113) over a stream whose ALPN chose
// "h2". A pure state machine: the owner feeds it received bytes, asks it to open streams
// and send bodies, and copies its output buffer to the stream. Each stream's head, data,
// trailers and end come back through four callbacks.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Net/Http/OutgoingFields.h"
#include "Net/Http2/Hpack.h"
#include "Net/Http2/Http2Settings.h"

namespace Oskeldar::Brevanta::Http {

// How a stream ended; a normal end is {0, 0, 0, 1}.
struct StreamEndRecord {
    uint32_t code = 0;  // Core::Error, 0 for a normal end
    uint32_t protocolCode = 0;
    uint8_t refused = 0;
    uint8_t responseStarted = 0;
};

struct Http2Callbacks {
    void* user = nullptr;
    void (*on_head)(void* user, uint64_t request, uint16_t status, std::span<const FieldLine> fields,
                    std::span<const FieldId> ids) = nullptr;
    Core::Status (*on_data)(void* user, uint64_t request, std::span<const uint8_t> data) = nullptr;
    void (*on_trailers)(void* user, uint64_t request, std::span<const FieldLine> fields,
                        std::span<const FieldId> ids) = nullptr;
    void (*on_done)(void* user, uint64_t request, const StreamEndRecord& end) = nullptr;
};

struct Http2Request {
    std::string_view method;
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::span<const OutgoingField> fields;
    uint8_t urgency = 3;
    uint8_t incremental = 0;
    uint8_t noBody = 1;
};

struct Http2Stream {
    uint64_t request = 0;
    int64_t sendWindow = 0;
    int64_t receiveLeft = 0;
    uint64_t consumed = 0;
    uint64_t updatedAt = 0;
    uint64_t contentLength = 0;
    uint64_t bodyReceived = 0;
    uint32_t windowTarget = 0;
    uint8_t urgency = 3;
    uint8_t endStreamSent = 0;
    uint8_t hasContentLength = 0;
    uint8_t noBody = 0;
    uint8_t head = 0;
    uint8_t state = 0;  // 0 free, 1 waiting for the head, 2 head received, 3 cancelled
};

enum class Http2State : uint8_t { NotStarted = 0, Open = 1, Draining = 2, Closed = 3, Failed = 4 };

// HTTP/2 error code sent in GOAWAY for a connection error with this cause.
uint32_t Http2ErrorCodeFor(Core::Error e);

class Http2Connection {
public:
    Http2Connection() = default;
    ~Http2Connection();
    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;

    // backend: how the connection's arena gets its memory; null means virtual memory.
    Core::Status Start(const Http2Settings& settings, const Http2Callbacks& callbacks, uint64_t now,
                       const Quorvane::ArenaBackend* backend = nullptr);
    bool CanOpenStream() const;
    Core::Result<uint32_t> Submit(const Http2Request& request, uint64_t requestId, uint64_t now);
    Core::Status Feed(std::span<const uint8_t> bytes, uint64_t now);
    // Bytes taken; IndexOutOfTable for an unknown stream or one that already ended its body.
    Core::Result<uint64_t> SendData(uint32_t streamId, std::span<const uint8_t> body, bool endOfBody);
    void CancelStream(uint32_t streamId, uint64_t now);
    void GoAway();
    void Fail(Core::Error e);

    std::span<const uint8_t> PendingOutput() const { return {out_ + outRead_, size_t(outWrite_ - outRead_)}; }
    void ConsumeOutput(uint64_t n);

    Http2State State() const { return state_; }
    Core::Error Failure() const { return failure_; }
    uint32_t ActiveStreams() const { return activeStreams_; }
    uint32_t CancelsSent() const { return cancelsSent_; }
    uint64_t RttMicros() const { return rtt_; }
    uint32_t PeerMaxConcurrentStreams() const { return peerMaxConcurrent_; }
    // Receive-window facts for tests and diagnostics.
    uint32_t ConnectionWindowTarget() const { return connTarget_; }
    const Http2Stream* StreamById(uint32_t id) const;

private:
    struct Frame {
        uint32_t length;
        uint8_t type;
        uint8_t flags;
        uint32_t stream;
    };

    Core::Status HandleHeader();
    Core::Status HandleFrame(std::span<const uint8_t> payload);
    Core::Status StreamData(std::span<const uint8_t> bytes, uint64_t& used);
    Core::Status EndData();
    Core::Status OnHeaders(std::span<const uint8_t> p);
    Core::Status OnContinuation(std::span<const uint8_t> p);
    Core::Status DecodeHeaderBlock(std::span<const uint8_t> block);
    Core::Status OnResponseHead(uint32_t slot, bool endStream);
    Core::Status OnSettings(std::span<const uint8_t> p);
    Core::Status OnPing(std::span<const uint8_t> p);
    Core::Status OnGoAway(std::span<const uint8_t> p);
    Core::Status OnRstStream(std::span<const uint8_t> p);
    Core::Status OnWindowUpdate(std::span<const uint8_t> p);
    Core::Status CountControl();
    Core::Status Replenish(uint32_t slot, uint64_t frameLength);
    void ConnectionError(Core::Error e);
    void EndAll(Core::Error e, uint32_t protocolCode, bool refused, uint32_t aboveId);
    void ResetStream(uint32_t slot, uint32_t h2code, Core::Error e);
    void EndStream(uint32_t slot, const StreamEndRecord& end);
    void FreeSlot(uint32_t slot);
    void MaybeClose();
    int32_t SlotOf(uint32_t streamId) const;
    bool ValidClientStream(uint32_t id) const { return id != 0 && (id & 1) && id <= highestOpened_; }

    uint8_t* Reserve(uint64_t n);
    bool QueueFrame(uint32_t length, uint8_t type, uint8_t flags, uint32_t stream, const uint8_t* payload,
                    uint32_t payloadLength);
    bool QueueWindowUpdate(uint32_t stream, uint32_t increment);
    bool QueueRst(uint32_t stream, uint32_t code);
    bool QueueGoAway(uint32_t code);

    Http2Settings settings_{};
    Http2Callbacks callbacks_{};
    Quorvane::Arena* arena_ = nullptr;
    bool haveSizes_ = false;
    uint8_t* decoderBytes_ = nullptr;
    HpackEntry* decoderRing_ = nullptr;
    uint8_t* encoderBytes_ = nullptr;
    HpackEntry* encoderRing_ = nullptr;
    HpackDecoder decoder_;
    HpackEncoder encoder_;
    Http2State state_ = Http2State::NotStarted;
    Core::Error failure_ = Core::Error::NoError;
    DecodedFieldList list_{};
    uint8_t* block_ = nullptr;
    uint64_t blockCapacity_ = 0;
    uint8_t* frameBuf_ = nullptr;
    uint8_t* out_ = nullptr;
    uint64_t outRead_ = 0, outWrite_ = 0;
    uint8_t* encodeBuf_ = nullptr;
    char* nameBuf_ = nullptr;
    EncoderField* submit_ = nullptr;
    FieldLine* lines_ = nullptr;
    FieldId* lineIds_ = nullptr;
    uint32_t* streamIds_ = nullptr;
    Http2Stream* streams_ = nullptr;

    // Frame reader.
    uint8_t readState_ = 0;
    uint32_t collected_ = 0;
    Frame frame_{};
    uint8_t header_[9] = {};
    int32_t dataSlot_ = -1;
    uint32_t dataLeft_ = 0;
    uint32_t padLength_ = 0;
    uint8_t padRead_ = 0;
    bool dataUseful_ = false;

    // Header block in progress.
    uint32_t blockStream_ = 0;
    uint32_t continuations_ = 0;
    uint8_t blockEndStream_ = 0;
    uint64_t blockUsed_ = 0;

    // Peer settings.
    uint8_t peerSettingsSeen_ = 0;
    uint32_t peerMaxConcurrent_ = 0xFFFFFFFFu;
    uint32_t peerInitialWindow_ = 65535;
    uint32_t peerMaxFrame_ = 16384;
    uint32_t peerMaxHeaderList_ = 0xFFFFFFFFu;
    uint8_t peerNoPriorities_ = 0;

    uint32_t nextId_ = 1;
    uint32_t highestOpened_ = 0;
    uint32_t goAwayLast_ = 0x7FFFFFFFu;
    uint32_t activeStreams_ = 0;

    int64_t connSendWindow_ = 65535;
    uint64_t connReceiveLeft_ = 0;
    uint64_t connConsumed_ = 0;
    uint32_t connTarget_ = 0;
    uint64_t connUpdatedAt_ = 0;

    uint32_t acksOutstanding_ = 0;
    uint64_t settingsSentAt_ = 0;
    uint64_t rtt_ = 0;
    uint32_t controlFrames_ = 0;
    uint32_t cancelTokens_ = 0;
    uint64_t lastRefill_ = 0;
    uint32_t cancelsSent_ = 0;
    uint64_t now_ = 0;
};

}  // namespace Oskeldar::Brevanta::Http
