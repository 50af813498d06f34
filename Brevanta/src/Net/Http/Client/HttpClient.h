#pragma once
// The browser's HTTP user agent below the fetch engine: requests with callbacks, a
// bounded pool of connections per origin, redirects followed inside, Alt-Svc learnt. No
// thread: the owner calls Flush before and after each pump wait and OnPumpEvents with
// the events of the wait. Every table is carved at creation from one arena of category
// "http" and never grows; a full table makes a request wait or fail with a budget code.
//
// HTTP/1.1 runs over the stream source's TCP and TLS streams. A TLS stream whose ALPN
// picks "h2" becomes one shared HTTP/2 connection that carries every request to its
// origin; which protocols are offered is the stream source's ALPN list. With QUIC
// connections, an "https" origin that offers "h3" (HTTPS record or a same-port Alt-Svc
// alternative) is reached over HTTP/3, raced by TCP when its handshake is slow.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/AltSvc/AltSvcStore.h"
#include "Net/Http/Client/Http1Exchange.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Http2/Http2Settings.h"
#include "Net/Http3/Http3Settings.h"
#include "Net/Transport/ByteStream.h"
#include "Net/Transport/Resolver.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Quorvane {
class Arena;
}

namespace Oskeldar::Brevanta::Net {
class TcpStreams;
class QuicConnections;
}

namespace Oskeldar::Brevanta::Http {

struct StreamEndRecord;
struct Http3DoneEvent;
class Http2Connection;
class Http3Connection;

// Row index in the low 16 bits, generation (1..65535) in the high 16 bits; never 0.
using RequestHandle = uint32_t;

struct HttpClientSettings {
    uint16_t event_tag = 1;
    uint8_t reserved[2] = {};
    uint32_t max_requests = 32;
    uint32_t max_connections = 16;
    uint32_t max_connections_per_origin = 6;
    uint32_t max_url_length = 8192;
    uint32_t request_buffer_size = 16384;
    uint32_t response_buffer_size = 131072;
    uint32_t max_response_fields = 256;
    uint64_t connect_attempt_delay_us = 250000;
    uint64_t exchange_timeout_us = 30000000;
    Net::StreamSource* stream_source = nullptr;
    Http2Settings http2;
    // Null: HTTP/3 is never used. Needs at least max_connections slots.
    Net::QuicConnections* quic = nullptr;
    Http3Settings http3;
    uint32_t alt_svc_capacity = 64;
    uint64_t http3_fallback_delay_us = 250000;
    // False: every https origin is reached over HTTP/3 alone, advertised or not, and a QUIC
    // failure ends its requests with QUIC's code instead of going on over TCP.
    bool http3_fallback = true;
};

struct ResponseHead {
    uint16_t status = 0;
    uint8_t minor = 1;
    // HTTP/2 heads carry FramingLength; their length is the content-length field's, or 0.
    uint8_t framing = FramingNone;
    uint64_t contentLength = 0;
    uint8_t keepAlive = 0;
    std::span<const FieldLine> fields;
    std::span<const FieldId> fieldIds;  // empty over HTTP/1.1
};

struct HttpRequestCallbacks {
    void (*on_head)(uint64_t user, RequestHandle h, const ResponseHead& head) = nullptr;
    Core::Status (*on_data)(uint64_t user, RequestHandle h, std::span<const uint8_t> data) = nullptr;
    void (*on_trailers)(uint64_t user, RequestHandle h, std::span<const FieldLine> trailers) = nullptr;
    // Runs exactly once unless cancelled; the row is already free.
    void (*on_complete)(uint64_t user, RequestHandle h, Core::Status status) = nullptr;
    // Extra pairs for each exchange, seeing the URL after redirects. The pairs must stay
    // valid until the request head is written (the same call).
    std::span<const FieldLine> (*fields_provider)(uint64_t user, RequestHandle h, std::string_view url,
                                                  const Fetch::HttpUrlParts& parts) = nullptr;
    void (*on_redirect)(uint64_t user, RequestHandle h, std::string_view url, const Fetch::HttpUrlParts& parts,
                        const ResponseHead& head) = nullptr;
    // Not ok: the redirect fails with the code. Ok with a non-zero code: an http target is
    // moved to https.
    Core::Status (*redirect_filter)(uint64_t user, RequestHandle h, std::string_view url,
                                    std::string_view target, const Fetch::HttpUrlParts& targetParts) = nullptr;
};

struct HttpRequestSpec {
    std::string_view url;
    std::string_view method = "GET";
    const RequestRecord* fields = nullptr;
    std::span<const FieldLine> extra;
    const uint8_t* body = nullptr;
    uint64_t bodyLength = 0;
    uint64_t user = 0;
    HttpRequestCallbacks callbacks;
};

enum ConnectionState : uint8_t {
    ConnectionFree = 0,
    ConnectionResolving = 1,
    ConnectionConnecting = 2,
    ConnectionExchange = 3,
    ConnectionIdle = 4,
    ConnectionMultiplexed = 5,
};

struct HttpClientCounters {
    uint64_t nextSequence = 0;
    uint32_t activeRequests = 0;
    uint32_t openConnections = 0;
    uint64_t connectionsOpened = 0;
    uint64_t idleEvicted = 0;
    uint64_t http2Started = 0;
    uint64_t quicAttempts = 0;
    uint64_t http3Failures = 0;
    uint64_t fallbacksStarted = 0;
    uint64_t fallbacksWon = 0;
    Core::Error firstHttp3Failure = Core::Error::NoError;
    Core::Error lastHttp3Failure = Core::Error::NoError;
};

class HttpClient {
public:
    static Core::Result<std::unique_ptr<HttpClient>> Create(const HttpClientSettings& settings, Net::SocketPump* pump,
                                                            Net::Resolver* resolver, Quorvane::Arena* parent);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Core::Result<RequestHandle> Open(const HttpRequestSpec& spec);
    void Cancel(RequestHandle h);
    void Flush();
    void OnPumpEvents(const Net::PumpEvents& events);

    int32_t ConnectionOf(RequestHandle h) const;
    bool IsQuicConnection(uint32_t index) const;
    uint32_t RedirectCount(RequestHandle h) const;
    void SetRequestFields(RequestHandle h, const RequestRecord* fields);
    uint64_t StartedAt(RequestHandle h) const;
    uint32_t Http2StreamId(RequestHandle h) const;
    std::string_view Url(RequestHandle h) const;

    // Diagnostics and tests.
    const HttpClientCounters& Counters() const { return counters_; }
    uint8_t ConnectionStateAt(uint32_t index) const;
    uint32_t OpenConnectionsTo(std::string_view host, uint16_t port) const;
    const AltSvcStore& AltSvc() const { return altSvc_; }
    AltSvcStore& AltSvc() { return altSvc_; }
    // Seconds of the network clock, as the Alt-Svc store sees them.
    int64_t SteadySeconds() const;
    uint64_t CommittedBytes() const;
    uint64_t ReservedBytes() const;

    // Redirect and Alt-Svc steps (also used by the protocols).
    Core::Status FollowRedirect(uint32_t request, const ResponseHead& head);
    void RequeueForRedirect(uint32_t request);
    void TakeAltSvc(uint32_t connection, std::span<const FieldLine> fields);
    void MarkHttp3Broken(uint32_t connection, Core::Error code);

    struct Request;
    struct Connection;

private:
    HttpClient() = default;
    Core::Status Init(const HttpClientSettings& s, Net::SocketPump* pump, Net::Resolver* resolver,
                      Quorvane::Arena* parent);

    Request* Live(RequestHandle h) const;
    bool CommitUrlSlot(uint32_t index);
    bool CommitConnectionSlot(uint32_t index);
    char* UrlSlot(uint32_t index) const;
    char* HostSlot(uint32_t index) const;
    std::string_view HostOf(uint32_t index) const;
    uint64_t Tag(uint32_t connection, uint8_t kind) const;
    uint64_t NextTicket() { return ++ticket_; }

    void FreeRequest(uint32_t index);
    void Complete(uint32_t request, Core::Status status);
    void Dispatch(uint32_t request);
    Core::Result<uint32_t> OpenConnection(const Fetch::HttpUrlParts& origin);
    bool EvictOne();
    void Attach(uint32_t request, uint32_t connection);
    void StartExchange(uint32_t connection);
    void Step(uint32_t connection);
    void StepResolving(uint32_t connection);
    void StepConnecting(uint32_t connection);
    void StepExchange(uint32_t connection);
    void StepIdle(uint32_t connection);
    bool SendBody(uint32_t connection);
    void OnHead(uint32_t connection);
    void FinishExchange(uint32_t connection);
    void FreeConnection(uint32_t connection);
    void FailConnection(uint32_t connection, Core::Error code);
    void ArmExchangeTimer(uint32_t connection);
    void CancelTimer(uint32_t connection);
    bool Still(uint32_t connection, uint8_t generation, uint32_t request) const;
    void StartHttp2(uint32_t connection);
    void SubmitHttp2(uint32_t request, uint32_t connection);
    void SendHttp2Bodies(uint32_t connection);
    void StepMultiplexed(uint32_t connection);
    bool TryQuic(uint32_t connection, const Net::ResolverResult& result);
    bool QuicOnly(uint32_t connection) const;  // an https row with no TCP fall-back
    void StepQuicConnecting(uint32_t connection);
    void StartRace(uint32_t connection);
    void StartHttp3(uint32_t connection);
    void SubmitHttp3(uint32_t request, uint32_t connection);
    void SendHttp3Bodies(uint32_t connection);
    void HandOverQuicEvents(uint32_t connection);
    void StepQuicMultiplexed(uint32_t connection);
    void ArmQuicTimer(uint32_t connection);
    uint64_t ExchangeDeadlineFrom(uint64_t now) const;
    Core::Status ComposeFields(uint32_t request, const Fetch::HttpUrlParts& parts, OutgoingFieldList& list);
    // Shared by HTTP/2 and HTTP/3 connections.
    static void MuxHead(void* user, uint64_t request, uint16_t status, std::span<const FieldLine> fields,
                        std::span<const FieldId> ids);
    static Core::Status MuxData(void* user, uint64_t request, std::span<const uint8_t> data);
    static void MuxTrailers(void* user, uint64_t request, std::span<const FieldLine> fields,
                            std::span<const FieldId> ids);
    static void H2Done(void* user, uint64_t request, const StreamEndRecord& end);
    static void H3Done(void* user, uint64_t request, const Http3DoneEvent& end);
    static void QuicNotify(void* user, uint32_t slot);

    HttpClientSettings settings_;
    Net::SocketPump* pump_ = nullptr;
    Net::Resolver* resolver_ = nullptr;
    Net::StreamSource* streams_ = nullptr;
    std::unique_ptr<Net::TcpStreams> ownStreams_;
    Quorvane::Arena* arena_ = nullptr;
    Quorvane::Arena* parent_ = nullptr;

    Request* requests_ = nullptr;
    uint32_t* freeStack_ = nullptr;
    uint32_t freeCount_ = 0;
    char* urlSlots_ = nullptr;
    Connection* connections_ = nullptr;
    uint8_t* connectionSlots_ = nullptr;
    uint64_t connectionSlotSize_ = 0;
    uint8_t* requestHead_ = nullptr;
    uint8_t* scratch_ = nullptr;
    char* redirectBuffers_[2] = {};
    OutgoingField* outgoing_ = nullptr;
    // One per connection row, made at creation; each keeps its arena between connections.
    std::unique_ptr<Http2Connection[]> http2_;
    std::unique_ptr<Http3Connection[]> http3_;  // only with QUIC connections
    AltSvcStore altSvc_;

    HttpClientCounters counters_;
    uint64_t ticket_ = 0;
    uint32_t urlSlotsCommitted_ = 0;
    uint32_t connectionSlotsCommitted_ = 0;
};

}  // namespace Oskeldar::Brevanta::Http
