#pragma once
// The client side of one HTTP/3 connection (RFC 9114) over one established row of the
// QUIC connection table. A state machine on the loader thread: the owner submits
// requests, hands over the row's QUIC events and gets each response back through four
// callbacks. QPACK runs without a dynamic table in either direction.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Http/OutgoingFields.h"
#include "Net/Http2/Hpack.h"
#include "Net/Http3/Http3Frames.h"
#include "Net/Http3/Http3Settings.h"
#include "Net/Http3/Qpack.h"

namespace Oskeldar::Brevanta::Net {
class QuicConnTable;
struct QuicEvent;
}  // namespace Oskeldar::Brevanta::Net

namespace Oskeldar::Brevanta::Http {

struct Http3DoneEvent {
    uint32_t code = 0;  // Core::Error, 0 when the response is complete
    uint32_t zero = 0;
    uint8_t retryable = 0;  // refused by GOAWAY: the server never processed it
    uint8_t headDelivered = 0;
};

struct Http3Callbacks {
    void* user = nullptr;
    void (*on_head)(void* user, uint64_t request, uint16_t status, std::span<const FieldLine> fields,
                    std::span<const FieldId> ids) = nullptr;
    // Not ok: stop the response with that code.
    Core::Status (*on_data)(void* user, uint64_t request, std::span<const uint8_t> data) = nullptr;
    void (*on_trailers)(void* user, uint64_t request, std::span<const FieldLine> fields,
                        std::span<const FieldId> ids) = nullptr;
    void (*on_done)(void* user, uint64_t request, const Http3DoneEvent& done) = nullptr;
};

struct Http3Request {
    std::string_view method;
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::span<const OutgoingField> fields;
    uint8_t noBody = 1;
};

struct Http3RequestRow {
    uint64_t request = 0;
    int64_t streamId = -1;
    Http3FrameReader reader;
    uint64_t sendUsed = 0;
    uint64_t bodyReceived = 0;
    uint64_t contentLength = 0;
    uint8_t active = 0;  // 0 free, 1 waiting for the head, 2 head received
    uint8_t head = 0;
    uint8_t hasContentLength = 0;
    uint8_t noBody = 0;
    uint8_t trailers = 0;
    uint8_t done = 0;
    uint64_t headerCollected = 0;
};

enum Http3PeerStreamKind : uint8_t {
    kH3PeerUnread = 0,
    kH3PeerControl = 1,
    kH3PeerEncoder = 2,
    kH3PeerDecoder = 3,
    kH3PeerIgnored = 4,
};

struct Http3PeerStream {
    int64_t streamId = -1;
    uint8_t kind = kH3PeerUnread;
    Http3FrameReader reader;
    Net::QuicVarintAccumulator type;
    uint8_t collecting = 0;
    uint64_t collected = 0;
    QpackDecoderStreamReader decoder;
};

// The stream operations of the QUIC row a connection runs on: the table's by default; a
// fuzzer drives the connection without a handshake through its own.
struct Http3StreamOps {
    void* context = nullptr;
    Core::Result<int64_t> (*open)(void* context, uint32_t connection, bool bidirectional) = nullptr;
    Core::Status (*write)(void* context, uint32_t connection, int64_t stream, std::span<const uint8_t> bytes,
                          bool fin) = nullptr;
    Core::Status (*shutdown)(void* context, uint32_t connection, int64_t stream, uint64_t code) = nullptr;
    void (*credit)(void* context, uint32_t connection, int64_t stream, uint64_t bytes) = nullptr;
    uint64_t (*unacked)(void* context, uint32_t connection, int64_t stream) = nullptr;
};
Http3StreamOps QuicTableStreamOps(Net::QuicConnTable& table);

enum class Http3State : uint8_t { NotStarted = 0, Open = 1, GoingAway = 2, Failed = 4 };

inline constexpr uint32_t kH3PeerStreams = 6;
inline constexpr uint32_t kH3RequestFields = 92;

class Http3Connection {
public:
    Http3Connection() = default;
    ~Http3Connection();
    Http3Connection(const Http3Connection&) = delete;
    Http3Connection& operator=(const Http3Connection&) = delete;

    // backend: where the connection's arena gets its memory; null means virtual memory.
    Core::Status Init(Net::QuicConnTable& table, uint32_t connection, const Http3Settings& settings,
                      const Http3Callbacks& callbacks, const Quorvane::ArenaBackend* backend = nullptr);
    Core::Status Init(const Http3StreamOps& ops, uint32_t connection, const Http3Settings& settings,
                      const Http3Callbacks& callbacks, const Quorvane::ArenaBackend* backend = nullptr);
    bool CanAcceptRequest() const;
    Core::Result<int64_t> SubmitRequest(const Http3Request& request, uint64_t requestId);
    // The caller's bytes are referenced until acknowledged, not copied.
    Core::Result<uint64_t> SendBody(int64_t streamId, std::span<const uint8_t> bytes, bool endOfBody);
    void CancelRequest(int64_t streamId);
    Core::Status OnQuicEvents(std::span<const Net::QuicEvent> events);
    void MarkGoingAway();
    void Close(Core::Error code);
    void Release();

    Http3State State() const { return state_; }
    Core::Error Failure() const { return failure_; }
    uint64_t ApplicationError() const { return h3Code_; }
    uint32_t ActiveRequests() const { return active_; }
    bool GoAwayReceived() const { return goAway_; }
    uint64_t GoAwayId() const { return goAwayId_; }
    const Http3PeerSettings& PeerSettings() const { return peer_; }
    bool SettingsReceived() const { return settingsReceived_; }
    int64_t ControlStreamId() const { return localControl_; }
    int64_t EncoderStreamId() const { return localEncoder_; }
    int64_t DecoderStreamId() const { return localDecoder_; }
    const Http3RequestRow* RowByStream(int64_t streamId) const;
    // The request's own frame bytes still referenced by QUIC (HEADERS, DATA headers).
    std::span<const uint8_t> SentFrames(int64_t streamId) const;

private:
    Core::Status OpenControlStreams();
    Core::Status Fail(Core::Error e, uint64_t h3Code);
    void Complete(Http3RequestRow& row, Core::Error code, uint8_t retryable);
    void StopIfUnacked(const Http3RequestRow& row);
    Http3RequestRow* FindRow(int64_t streamId);
    Core::Status OnPeerStream(int64_t id, const uint8_t* p, const uint8_t* end, bool fin);
    Core::Status OnControlFrame(uint64_t type, std::span<const uint8_t> payload);
    Core::Status OnRequestData(Http3RequestRow& row, const uint8_t* p, const uint8_t* end);
    Core::Status OnFieldSection(Http3RequestRow& row, std::span<const uint8_t> section);
    void MessageError(Http3RequestRow& row);
    Core::Status CountIgnored();
    bool Valid(const Http3RequestRow& row, int64_t id, uint64_t request) const {
        return row.active != 0 && row.streamId == id && row.request == request;
    }

    Http3StreamOps ops_{};
    uint32_t conn_ = 0;
    Http3Settings settings_{};
    Http3Callbacks callbacks_{};
    Quorvane::Arena* arena_ = nullptr;
    bool haveSizes_ = false;
    Http3State state_ = Http3State::NotStarted;
    Core::Error failure_ = Core::Error::NoError;
    uint64_t h3Code_ = kH3NoError;
    bool goAway_ = false;
    uint64_t goAwayId_ = ~uint64_t(0);
    Http3PeerSettings peer_{};
    uint32_t active_ = 0;
    uint32_t ignored_ = 0;
    bool settingsReceived_ = false;
    bool peerControlSeen_ = false;
    bool peerEncoderSeen_ = false;
    bool peerDecoderSeen_ = false;
    int64_t localControl_ = -1;
    int64_t localEncoder_ = -1;
    int64_t localDecoder_ = -1;
    Http3PeerStream peers_[kH3PeerStreams];
    // Streams beyond the six whose type said ignore them: later bytes are dropped.
    int64_t ignoredIds_[16] = {};
    uint32_t ignoredNext_ = 0;
    Http3RequestRow* rows_ = nullptr;
    uint8_t* sendBuffers_ = nullptr;
    uint8_t* headerBuffers_ = nullptr;
    EncoderField* fields_ = nullptr;
    char* names_ = nullptr;
    uint8_t* qpackOut_ = nullptr;
    DecodedFieldList list_{};
    FieldLine* lines_ = nullptr;
    FieldId* lineIds_ = nullptr;
    uint8_t* control_ = nullptr;
    uint64_t controlCapacity_ = 0;
    uint8_t* start_ = nullptr;
};

}  // namespace Oskeldar::Brevanta::Http
