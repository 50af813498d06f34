#include "Net/Http/Client/HttpClient.h"

#include <algorithm>

#include <cstring>
#include <memory>
#include <new>

#include "Host/Arena.h"
#include "Net/Http/AlpnIds.h"
#include "Net/Http/Client/RedirectRules.h"
#include "Net/Http/ContentLength.h"
#include "Net/Http2/Http2OverStream.h"
#include "Net/Http3/Http3Connection.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/TcpStream.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using Quorvane::Arena;

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kKindStream = 1;
constexpr uint8_t kKindExchangeTimer = 2;
constexpr uint8_t kKindQuicTimer = 3;
constexpr uint32_t kHostSlot = 256;

enum RequestState : uint8_t { RequestFree = 0, RequestQueued = 1, RequestOnConnection = 2 };

uint64_t Round64(uint64_t n) { return (n + 63) & ~uint64_t(63); }

}  // namespace

struct HttpClient::Request {
    std::string_view method;
    const RequestRecord* fields = nullptr;
    std::span<const FieldLine> extra;
    const uint8_t* body = nullptr;
    uint64_t bodyLength = 0;
    uint64_t user = 0;
    HttpRequestCallbacks callbacks;
    uint64_t bodySent = 0;
    uint64_t startedAt = 0;
    uint32_t connection = kNone;
    uint32_t urlLength = 0;
    uint16_t generation = 1;
    uint64_t sequence = 0;
    uint32_t http2Stream = 0;
    int64_t http3Stream = -1;
    Error http2Failure = Error::NoError;  // set when the stream's end must report it
    uint8_t redirectError = 0;
    uint8_t redirectCount = 0;
    uint8_t retried = 0;
    uint8_t redirectPending = 0;
    uint8_t rewriteToGet = 0;
    uint8_t contentFieldsDropped = 0;
    uint8_t crossOrigin = 0;
    uint8_t state = RequestFree;
};

struct HttpClient::Connection {
    Http1Exchange exchange;
    Http2Connection* h2 = nullptr;  // the row's object while ALPN "h2" runs on it
    Http3Connection* h3 = nullptr;  // the row's object while HTTP/3 runs on it
    // User data of the row's HTTP/2 and HTTP/3 objects and of its QUIC slot.
    struct Owner {
        HttpClient* client = nullptr;
        uint32_t connection = 0;
    } owner;
    uint32_t timer = 0;
    uint8_t timerArmed = 0;
    uint64_t timerExpiry = 0;
    uint64_t openedAt = 0;
    uint64_t lastUse = 0;
    uint64_t deadline = ~uint64_t(0);
    // HTTP/3 rows: when their requests have heard nothing for the exchange time-out.
    uint64_t exchangeDeadline = ~uint64_t(0);
    uint32_t sibling = kNone;
    uint32_t request = kNone;
    uint32_t dnsQuery = 0;
    uint8_t queryLive = 0;
    uint8_t generation = 1;
    uint16_t port = 0;
    uint16_t hostLength = 0;
    uint8_t scheme = 0;
    uint8_t gotResponse = 0;
    uint8_t reused = 0;
    uint8_t fallback = 0;
    uint8_t state = ConnectionFree;
    uint8_t quic = 0;
};

Result<std::unique_ptr<HttpClient>> HttpClient::Create(const HttpClientSettings& s, Net::SocketPump* pump,
                                                       Net::Resolver* resolver, Quorvane::Arena* parent) {
    if (s.max_requests < 1 || s.max_requests > 65535 || s.max_connections < 1 || s.max_connections > 65535 ||
        s.max_connections_per_origin == 0 || s.max_url_length < 64 || s.request_buffer_size < 256 ||
        s.response_buffer_size < 1024 || s.max_response_fields == 0)
        return Fail(Error::CountOverBudget);
    if (!pump || !resolver) return Fail(Error::InvalidStructure);
    std::unique_ptr<HttpClient> c(new (std::nothrow) HttpClient());
    if (!c) return Fail(Error::ArenaFull);
    Status st = c->Init(s, pump, resolver, parent);
    if (!st) return Fail(st.code);
    return c;
}

Status HttpClient::Init(const HttpClientSettings& s, Net::SocketPump* pump, Net::Resolver* resolver,
                        Quorvane::Arena* parent) {
    settings_ = s;
    pump_ = pump;
    resolver_ = resolver;
    parent_ = parent;
    connectionSlotSize_ =
        Round64(uint64_t(s.response_buffer_size) + kHostSlot + uint64_t(s.max_response_fields) * sizeof(FieldLine));
    const uint64_t sizes[] = {
        uint64_t(s.max_requests) * sizeof(Request),
        uint64_t(s.max_requests) * sizeof(uint32_t),
        uint64_t(s.max_requests) * s.max_url_length,
        uint64_t(s.max_connections) * sizeof(Connection),
        uint64_t(s.max_connections) * connectionSlotSize_,
        s.request_buffer_size,
        s.request_buffer_size,
        uint64_t(s.max_url_length) * 2,
        kOutgoingFieldMax * sizeof(OutgoingField),
        uint64_t(s.alt_svc_capacity) * sizeof(AltSvcEntry) + 1,
        uint64_t(s.alt_svc_capacity) * kAltSvcHostSlot + 1,
    };
    uint64_t reserve = 0;
    for (uint64_t n : sizes) reserve += Quorvane::RoundUpToPage(n) + Quorvane::SystemPageSize();
    arena_ = Arena::Create(reserve, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaHttp);
    if (!arena_) return Status::Fail(Error::ArenaFull);
    if (s.stream_source && s.stream_source->Count() < s.max_connections) return Status::Fail(Error::CountOverBudget);
    if (s.quic && s.quic->Count() < s.max_connections) return Status::Fail(Error::CountOverBudget);

    void* regions[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); ++i) {
        regions[i] = Arena::CarveRegion(arena_, sizes[i]);
        if (!regions[i]) return Status::Fail(Error::ArenaFull);
    }
    auto full = [&](size_t i, uint64_t element, uint64_t count) {
        return count == 0 || Arena::GrowRegion(arena_, regions[i], element, count, count) >= count;
    };
    if (!full(0, sizeof(Request), s.max_requests) || !full(1, sizeof(uint32_t), s.max_requests) ||
        !full(3, sizeof(Connection), s.max_connections) || !full(5, s.request_buffer_size, 1) ||
        !full(6, s.request_buffer_size, 1) || !full(7, uint64_t(s.max_url_length) * 2, 1) ||
        !full(8, sizeof(OutgoingField), kOutgoingFieldMax) ||
        !full(9, sizeof(AltSvcEntry), s.alt_svc_capacity) || !full(10, kAltSvcHostSlot, s.alt_svc_capacity))
        return Status::Fail(Error::ArenaFull);
    requests_ = static_cast<Request*>(regions[0]);
    freeStack_ = static_cast<uint32_t*>(regions[1]);
    urlSlots_ = static_cast<char*>(regions[2]);
    connections_ = static_cast<Connection*>(regions[3]);
    connectionSlots_ = static_cast<uint8_t*>(regions[4]);
    requestHead_ = static_cast<uint8_t*>(regions[5]);
    scratch_ = static_cast<uint8_t*>(regions[6]);
    redirectBuffers_[0] = static_cast<char*>(regions[7]);
    redirectBuffers_[1] = redirectBuffers_[0] + s.max_url_length;
    outgoing_ = static_cast<OutgoingField*>(regions[8]);
    for (uint32_t i = 0; i < s.max_requests; ++i) std::construct_at(requests_ + i);
    for (uint32_t i = 0; i < s.max_requests; ++i) freeStack_[i] = s.max_requests - 1 - i;
    freeCount_ = s.max_requests;
    for (uint32_t i = 0; i < s.max_connections; ++i) {
        std::construct_at(connections_ + i);
        connections_[i].owner = {this, i};
    }
    http2_.reset(new (std::nothrow) Http2Connection[s.max_connections]);
    if (!http2_) return Status::Fail(Error::ArenaFull);
    if (s.quic) {
        http3_.reset(new (std::nothrow) Http3Connection[s.max_connections]);
        if (!http3_) return Status::Fail(Error::ArenaFull);
    }
    altSvc_.Init(static_cast<AltSvcEntry*>(regions[9]), static_cast<char*>(regions[10]), s.alt_svc_capacity);

    if (s.stream_source) {
        streams_ = s.stream_source;
    } else {
        ownStreams_.reset(new (std::nothrow) Net::TcpStreams(s.max_connections));
        if (!ownStreams_) return Status::Fail(Error::ArenaFull);
        streams_ = ownStreams_.get();
    }
    return Status::Ok();
}

HttpClient::~HttpClient() {
    if (connections_)
        for (uint32_t c = 0; c < settings_.max_connections; ++c)
            if (connections_[c].state != ConnectionFree) {
                connections_[c].request = kNone;
                FreeConnection(c);
            }
    ownStreams_.reset();
    http2_.reset();
    http3_.reset();
    if (arena_) Arena::Release(arena_);
}

// ---- rows, slots, handles -------------------------------------------------------------

HttpClient::Request* HttpClient::Live(RequestHandle h) const {
    const uint32_t i = h & 0xFFFF;
    if (i >= settings_.max_requests) return nullptr;
    Request& r = requests_[i];
    if (r.state == RequestFree || r.generation != (h >> 16)) return nullptr;
    return &r;
}

static RequestHandle HandleOf(uint32_t index, uint16_t generation) { return index | uint32_t(generation) << 16; }

bool HttpClient::CommitUrlSlot(uint32_t index) {
    if (index < urlSlotsCommitted_) return true;
    const uint64_t n = Arena::GrowRegion(arena_, urlSlots_, settings_.max_url_length, index + 1, settings_.max_requests);
    if (n < index + 1) return false;
    urlSlotsCommitted_ = uint32_t(n);
    return true;
}

bool HttpClient::CommitConnectionSlot(uint32_t index) {
    if (index < connectionSlotsCommitted_) return true;
    const uint64_t n =
        Arena::GrowRegion(arena_, connectionSlots_, connectionSlotSize_, index + 1, settings_.max_connections);
    if (n < index + 1) return false;
    connectionSlotsCommitted_ = uint32_t(n);
    return true;
}

char* HttpClient::UrlSlot(uint32_t index) const { return urlSlots_ + uint64_t(index) * settings_.max_url_length; }

char* HttpClient::HostSlot(uint32_t index) const {
    return reinterpret_cast<char*>(connectionSlots_ + uint64_t(index) * connectionSlotSize_ +
                                   settings_.response_buffer_size);
}

std::string_view HttpClient::HostOf(uint32_t index) const { return {HostSlot(index), connections_[index].hostLength}; }

uint64_t HttpClient::Tag(uint32_t c, uint8_t kind) const {
    return uint64_t(settings_.event_tag) << 48 | uint64_t(kind) << 40 | uint64_t(connections_[c].generation) << 32 | c;
}

int64_t HttpClient::SteadySeconds() const { return int64_t(pump_->Now() / 1000000); }

uint64_t HttpClient::CommittedBytes() const { return arena_ ? arena_->Committed() : 0; }

uint64_t HttpClient::ReservedBytes() const { return arena_ ? arena_->Reserved() : 0; }

uint8_t HttpClient::ConnectionStateAt(uint32_t index) const {
    return index < settings_.max_connections ? connections_[index].state : uint8_t(ConnectionFree);
}

uint32_t HttpClient::OpenConnectionsTo(std::string_view host, uint16_t port) const {
    uint32_t n = 0;
    for (uint32_t c = 0; c < settings_.max_connections; ++c)
        if (connections_[c].state != ConnectionFree && connections_[c].port == port && HostOf(c) == host) ++n;
    return n;
}

// ---- requester interface -------------------------------------------------------------

Result<RequestHandle> HttpClient::Open(const HttpRequestSpec& spec) {
    if (freeCount_ == 0) return Fail(Error::CountOverBudget);
    const uint32_t index = freeStack_[freeCount_ - 1];
    if (!CommitUrlSlot(index)) return Fail(Error::ArenaFull);
    Fetch::OutBuffer out{UrlSlot(index), settings_.max_url_length, 0};
    Status parsed = Fetch::ParseHttpUrl(nullptr, spec.url, out);
    if (!parsed) return Fail(parsed.code);
    Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(out.View());
    if (!parts) return Fail(parts.error());
    if (parts->https && !streams_->SupportsTls()) return Fail(Error::UnsupportedScheme);
    --freeCount_;
    Request& r = requests_[index];
    const uint16_t generation = r.generation;
    r = Request{};
    r.generation = generation;
    r.method = spec.method;
    r.fields = spec.fields;
    r.extra = spec.extra;
    r.body = spec.body;
    r.bodyLength = spec.body ? spec.bodyLength : 0;
    r.user = spec.user;
    r.callbacks = spec.callbacks;
    r.urlLength = uint32_t(out.length);
    r.sequence = counters_.nextSequence++;
    r.state = RequestQueued;
    ++counters_.activeRequests;
    return HandleOf(index, generation);
}

void HttpClient::FreeRequest(uint32_t index) {
    Request& r = requests_[index];
    r.generation = r.generation == 65535 ? 1 : uint16_t(r.generation + 1);
    r.state = RequestFree;
    r.connection = kNone;
    freeStack_[freeCount_++] = index;
    --counters_.activeRequests;
}

void HttpClient::Complete(uint32_t index, Status status) {
    Request& r = requests_[index];
    const uint64_t user = r.user;
    auto done = r.callbacks.on_complete;
    const RequestHandle h = HandleOf(index, r.generation);
    FreeRequest(index);
    if (done) done(user, h, status);
}

void HttpClient::Cancel(RequestHandle h) {
    Request* r = Live(h);
    if (!r) return;
    const uint32_t index = h & 0xFFFF;
    if (r->state == RequestOnConnection && r->connection != kNone) {
        const uint32_t c = r->connection;
        if (connections_[c].state != ConnectionMultiplexed) {
            connections_[c].request = kNone;
            FreeConnection(c);
        } else if (connections_[c].h2 && r->http2Stream) {
            connections_[c].h2->CancelStream(r->http2Stream, pump_->Now());
        } else if (connections_[c].h3 && r->http3Stream >= 0) {
            connections_[c].h3->CancelRequest(r->http3Stream);
        }
    }
    FreeRequest(index);
}

bool HttpClient::IsQuicConnection(uint32_t index) const {
    return index < settings_.max_connections && connections_[index].state != ConnectionFree &&
           connections_[index].quic;
}

int32_t HttpClient::ConnectionOf(RequestHandle h) const {
    const Request* r = Live(h);
    return r && r->connection != kNone ? int32_t(r->connection) : -1;
}

uint32_t HttpClient::RedirectCount(RequestHandle h) const {
    const Request* r = Live(h);
    return r ? r->redirectCount : 0;
}

void HttpClient::SetRequestFields(RequestHandle h, const RequestRecord* fields) {
    if (Request* r = Live(h)) r->fields = fields;
}

uint32_t HttpClient::Http2StreamId(RequestHandle h) const {
    const Request* r = Live(h);
    return r ? r->http2Stream : 0;
}

uint64_t HttpClient::StartedAt(RequestHandle h) const {
    const Request* r = Live(h);
    return r ? r->startedAt : 0;
}

std::string_view HttpClient::Url(RequestHandle h) const {
    const Request* r = Live(h);
    return r ? std::string_view(UrlSlot(h & 0xFFFF), r->urlLength) : std::string_view();
}

// ---- the pump step ---------------------------------------------------------------------

void HttpClient::Flush() {
    if (counters_.activeRequests == 0 && counters_.openConnections == 0) return;
    for (uint32_t c = 0; c < settings_.max_connections; ++c)
        if (connections_[c].state != ConnectionFree) Step(c);
    // Queued requests in the order they were opened; each offered once.
    const uint64_t bound = counters_.nextSequence;
    uint64_t from = 0;
    for (;;) {
        uint32_t pick = kNone;
        for (uint32_t i = 0; i < settings_.max_requests; ++i) {
            const Request& r = requests_[i];
            if (r.state != RequestQueued || r.sequence < from || r.sequence >= bound) continue;
            if (pick == kNone || r.sequence < requests_[pick].sequence) pick = i;
        }
        if (pick == kNone) break;
        from = requests_[pick].sequence + 1;
        Dispatch(pick);
    }
}

void HttpClient::OnPumpEvents(const Net::PumpEvents& events) {
    for (uint32_t i = 0; i < events.count; ++i) {
        const uint64_t tag = events.tag[i];
        if ((tag >> 48) != settings_.event_tag) continue;
        const uint32_t c = uint32_t(tag);
        const uint8_t generation = uint8_t(tag >> 32);
        const uint8_t kind = uint8_t(tag >> 40);
        if (c >= settings_.max_connections || connections_[c].state == ConnectionFree ||
            connections_[c].generation != generation) {
            // A late read of a row since freed: its chunk is still ours to give back.
            if ((events.kind[i] == Net::PumpEventKind::Data || events.kind[i] == Net::PumpEventKind::Datagram) &&
                events.data[i] != Net::kNoChunk)
                pump_->ReleaseChunk(events.data[i]);
            continue;
        }
        Connection& k = connections_[c];
        if (kind == kKindStream) {
            if (k.quic) {
                settings_.quic->OnDatagrams(c, events, i);
            } else if (events.kind[i] == Net::PumpEventKind::Datagram) {
                // A late datagram of a QUIC attempt this row gave up for TCP.
                if (events.data[i] != Net::kNoChunk) pump_->ReleaseChunk(events.data[i]);
            } else {
                streams_->Stream(c)->OnPumpEvent(events, i);
            }
        } else if (kind == kKindExchangeTimer) {
            if (k.timerArmed) {
                k.timerArmed = 0;
                FailConnection(c, Error::TimedOut);
            }
        } else if (kind == kKindQuicTimer) {
            if (k.timerArmed && k.quic) {
                k.timerArmed = 0;
                settings_.quic->OnTimer(c, pump_->Now());
            }
        }
    }
}

// ---- dispatch ----------------------------------------------------------------------------

void HttpClient::Attach(uint32_t request, uint32_t connection) {
    connections_[connection].request = request;
    requests_[request].connection = connection;
    requests_[request].state = RequestOnConnection;
}

void HttpClient::Dispatch(uint32_t index) {
    Request& r = requests_[index];
    Result<Fetch::HttpUrlParts> origin = Fetch::SplitHttpUrl({UrlSlot(index), r.urlLength});
    if (!origin) return Complete(index, Status::Fail(origin.error()));
    bool wait = false;
    uint32_t count = 0;
    for (uint32_t c = 0; c < settings_.max_connections; ++c) {
        Connection& k = connections_[c];
        if (k.state == ConnectionFree || k.scheme != origin->https || k.port != origin->port ||
            HostOf(c) != origin->host)
            continue;
        switch (k.state) {
            case ConnectionIdle:
                Attach(index, c);
                StartExchange(c);
                return;
            case ConnectionResolving:
            case ConnectionConnecting:
                ++count;
                // It may turn out to carry many requests at once.
                if (k.scheme == 1) wait = true;
                break;
            case ConnectionExchange: ++count; break;
            case ConnectionMultiplexed:
                if (k.h3) {
                    if (k.h3->CanAcceptRequest()) return SubmitHttp3(index, c);
                    if (k.h3->State() == Http3State::Open) wait = true;  // full, not closing
                } else if (k.h2 && k.h2->State() == Http2State::Open) {
                    if (k.h2->CanOpenStream()) return SubmitHttp2(index, c);
                    wait = true;  // a stream frees up soon enough
                }
                break;
            default: break;
        }
    }
    if (wait || count >= settings_.max_connections_per_origin) return;
    Result<uint32_t> opened = OpenConnection(*origin);
    if (!opened && opened.error() == Error::CountOverBudget && EvictOne()) opened = OpenConnection(*origin);
    if (opened) {
        Attach(index, *opened);
        Step(*opened);
        return;
    }
    if (opened.error() == Error::CountOverBudget) return;
    Complete(index, Status::Fail(opened.error()));
}

bool HttpClient::EvictOne() {
    uint32_t pick = kNone;
    for (uint32_t c = 0; c < settings_.max_connections; ++c)
        if ((connections_[c].state == ConnectionIdle ||
             (connections_[c].state == ConnectionMultiplexed &&
              ((connections_[c].h2 && connections_[c].h2->ActiveStreams() == 0) ||
               (connections_[c].h3 && connections_[c].h3->ActiveRequests() == 0)))) &&
            (pick == kNone || connections_[c].lastUse < connections_[pick].lastUse))
            pick = c;
    if (pick == kNone) return false;
    FreeConnection(pick);
    ++counters_.idleEvicted;
    return true;
}

Result<uint32_t> HttpClient::OpenConnection(const Fetch::HttpUrlParts& origin) {
    uint32_t c = kNone;
    for (uint32_t i = 0; i < settings_.max_connections && c == kNone; ++i)
        if (connections_[i].state == ConnectionFree) c = i;
    if (c == kNone) return Fail(Error::CountOverBudget);
    if (!CommitConnectionSlot(c)) return Fail(Error::ArenaFull);
    if (origin.host.size() >= kHostSlot) return Fail(Error::NameNotResolved);
    Connection& k = connections_[c];
    k.openedAt = pump_->Now();
    streams_->Bind(c, pump_, Tag(c, kKindStream));
    Result<uint32_t> query = resolver_->Start({origin.host.data(), origin.host.size()}, origin.port);
    if (!query) return Fail(query.error());
    std::memcpy(HostSlot(c), origin.host.data(), origin.host.size());
    k.hostLength = uint16_t(origin.host.size());
    k.port = origin.port;
    k.scheme = origin.https;
    k.dnsQuery = *query;
    k.queryLive = 1;
    k.sibling = kNone;
    k.deadline = ~uint64_t(0);
    k.exchangeDeadline = ~uint64_t(0);
    k.gotResponse = k.reused = k.fallback = k.quic = 0;
    k.request = kNone;
    k.state = ConnectionResolving;
    k.lastUse = NextTicket();
    uint8_t* slot = connectionSlots_ + uint64_t(c) * connectionSlotSize_;
    k.exchange.Attach(slot, settings_.response_buffer_size,
                      reinterpret_cast<FieldLine*>(slot + settings_.response_buffer_size + kHostSlot),
                      settings_.max_response_fields);
    k.exchange.Reset(false);
    ++counters_.openConnections;
    ++counters_.connectionsOpened;
    return c;
}

void HttpClient::StartExchange(uint32_t c) {
    Connection& k = connections_[c];
    const uint32_t index = k.request;
    Request& r = requests_[index];
    const std::string_view url(UrlSlot(index), r.urlLength);
    Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(url);
    Status st = parts ? Status::Ok() : Status::Fail(parts.error());
    std::span<const FieldLine> provided;
    if (st && r.callbacks.fields_provider)
        provided = r.callbacks.fields_provider(r.user, HandleOf(index, r.generation), url, *parts);
    TextWriter scratch{scratch_, settings_.request_buffer_size, 0};
    TextWriter head{requestHead_, settings_.request_buffer_size, 0};
    OutgoingFieldList list{outgoing_, kOutgoingFieldMax, 0};
    if (st) {
        const OutgoingRequestLine line{r.method, parts->authority, parts->target, r.bodyLength,
                                       r.contentFieldsDropped, r.crossOrigin};
        st = WriteHttp1Request(line, r.fields, r.extra, provided, scratch, list, head);
    }
    if (!st) {
        k.state = ConnectionIdle;
        k.request = kNone;
        r.connection = kNone;
        return Complete(index, st);
    }
    k.state = ConnectionExchange;
    k.lastUse = NextTicket();
    k.exchange.Reset(r.method == "HEAD");
    r.bodySent = 0;
    r.startedAt = pump_->Now();
    Status wrote = streams_->Stream(c)->Write({head.data, size_t(head.used)});
    if (!wrote) return FailConnection(c, wrote.code);
    ArmExchangeTimer(c);
    SendBody(c);
}

// ---- connection rows -------------------------------------------------------------------

bool HttpClient::Still(uint32_t c, uint8_t generation, uint32_t request) const {
    const Connection& k = connections_[c];
    return k.state != ConnectionFree && k.generation == generation && k.request == request;
}

void HttpClient::Step(uint32_t c) {
    switch (connections_[c].state) {
        case ConnectionResolving: StepResolving(c); break;
        case ConnectionConnecting: StepConnecting(c); break;
        case ConnectionExchange: StepExchange(c); break;
        case ConnectionIdle: StepIdle(c); break;
        case ConnectionMultiplexed:
            if (connections_[c].h3) StepQuicMultiplexed(c);
            else StepMultiplexed(c);
            break;
        default: break;
    }
}

void HttpClient::StepResolving(uint32_t c) {
    Connection& k = connections_[c];
    Net::ResolverResult result;
    const Net::ResolverStatus st = resolver_->Result(k.dnsQuery, &result);
    if (st.state == Net::ResolverRunning) return;
    k.state = ConnectionConnecting;
    if (st.state == Net::ResolverFailed) {
        resolver_->Cancel(k.dnsQuery);
        k.queryLive = 0;
        return FailConnection(c, st.error);
    }
    if (TryQuic(c, result)) {
        resolver_->Cancel(k.dnsQuery);
        k.queryLive = 0;
        return;
    }
    if (QuicOnly(c)) {
        resolver_->Cancel(k.dnsQuery);
        k.queryLive = 0;
        // TryQuic declines such a row only for want of an address or when QUIC's open failed.
        return FailConnection(c, result.addressCount == 0 ? Error::InvalidAddress : counters_.lastHttp3Failure);
    }
    Net::StreamOpenRequest open;
    open.addresses = result.addresses;
    open.addressCount = result.addressCount;
    open.host = HostSlot(c);
    open.hostLength = k.hostLength;
    open.connectAttemptDelay = settings_.connect_attempt_delay_us;
    open.tls = k.scheme;
    open.echConfigList = result.echConfigList;
    open.echConfigListLength = result.echConfigListLength;
    const Status opened = streams_->Open(c, open);
    // Released only now: the ECH list belongs to the query until then.
    resolver_->Cancel(k.dnsQuery);
    k.queryLive = 0;
    if (!opened) return FailConnection(c, opened.code);
    // Connecting and the TLS handshake are bounded by the exchange time-out too.
    ArmExchangeTimer(c);
    StepConnecting(c);
}

void HttpClient::StepConnecting(uint32_t c) {
    Connection& k = connections_[c];
    if (k.quic) return StepQuicConnecting(c);
    Net::ByteStream* s = streams_->Stream(c);
    const uint8_t st = s->State();
    if (st == Net::StreamFailed) return FailConnection(c, s->Error());
    if (st == Net::StreamConnecting || st == Net::StreamIdle) return;
    if (k.sibling != kNone) {
        // TCP opened before the QUIC handshake it raced: HTTP/3 is given up for the origin
        // and the request waiting on the QUIC row goes to this one at the next dispatch.
        const uint32_t q = k.sibling;
        MarkHttp3Broken(c, Error::TimedOut);
        ++counters_.fallbacksWon;
        const uint32_t waiting = connections_[q].request;
        connections_[q].request = kNone;
        if (waiting != kNone) {
            Request& r = requests_[waiting];
            r.connection = kNone;
            r.http2Stream = 0;
            r.http3Stream = -1;
            r.state = RequestQueued;
        }
        FreeConnection(q);
    }
    if (s->Alpn() == kAlpnH2) return StartHttp2(c);
    if (k.request != kNone) return StartExchange(c);
    CancelTimer(c);
    k.state = ConnectionIdle;
}

bool HttpClient::SendBody(uint32_t c) {
    Connection& k = connections_[c];
    if (k.request == kNone) return true;
    Request& r = requests_[k.request];
    Net::ByteStream* s = streams_->Stream(c);
    while (r.bodySent < r.bodyLength) {
        uint64_t n = r.bodyLength - r.bodySent;
        const uint64_t space = s->WriteSpace();
        if (space < n) n = space;
        if (n == 0) break;
        const Status st = s->Write({r.body + r.bodySent, size_t(n)});
        if (!st) {
            FailConnection(c, st.code);
            return false;
        }
        r.bodySent += n;
    }
    return true;
}

void HttpClient::StepExchange(uint32_t c) {
    if (!SendBody(c)) return;
    Connection& k = connections_[c];
    const uint8_t generation = k.generation;
    const uint32_t index = k.request;
    Net::ByteStream* s = streams_->Stream(c);
    for (;;) {
        if (k.exchange.State() == ParseDone) return FinishExchange(c);
        const std::span<const uint8_t> input = s->Peek();
        if (input.empty()) break;
        Result<Http1Event> ev = k.exchange.Feed(input);
        if (!ev) return FailConnection(c, ev.error());
        Request& r = requests_[index];
        const RequestHandle h = HandleOf(index, r.generation);
        switch (ev->kind) {
            case Http1Head:
                s->Consume(ev->consumed);
                OnHead(c);
                if (!Still(c, generation, index)) return;
                break;
            case Http1Data: {
                Status st = Status::Ok();
                if (!r.redirectPending && r.callbacks.on_data) st = r.callbacks.on_data(r.user, h, ev->data);
                if (!Still(c, generation, index)) return;
                s->Consume(ev->consumed);
                if (!st) return FailConnection(c, st.code);
                break;
            }
            case Http1Trailers:
                s->Consume(ev->consumed);
                if (!r.redirectPending && r.callbacks.on_trailers)
                    r.callbacks.on_trailers(r.user, h, k.exchange.Trailers());
                if (!Still(c, generation, index)) return;
                break;
            case Http1Complete:
                s->Consume(ev->consumed);
                return FinishExchange(c);
            default:
                s->Consume(ev->consumed);
                if (ev->consumed == 0) return;  // nothing more can be taken now
                break;
        }
    }
    const uint8_t st = s->State();
    if (st == Net::StreamPeerClosed) {
        Result<Http1Event> end = k.exchange.EndOfInput();
        if (!end) return FailConnection(c, end.error());
        return FinishExchange(c);
    }
    if (st == Net::StreamFailed) return FailConnection(c, s->Error());
}

void HttpClient::StepIdle(uint32_t c) {
    Net::ByteStream* s = streams_->Stream(c);
    if (s->State() != Net::StreamOpen || !s->Peek().empty()) FreeConnection(c);
}

void HttpClient::OnHead(uint32_t c) {
    Connection& k = connections_[c];
    const uint32_t index = k.request;
    Request& r = requests_[index];
    k.gotResponse = 1;
    TakeAltSvc(c, k.exchange.HeadFields());
    ResponseHead head;
    head.status = k.exchange.Status();
    head.minor = k.exchange.MinorVersion();
    head.framing = k.exchange.Framing().kind;
    head.contentLength = k.exchange.Framing().length;
    head.keepAlive = k.exchange.Framing().keepAlive;
    head.fields = k.exchange.HeadFields();
    if (IsRedirectStatus(head.status)) {
        for (const FieldLine& f : head.fields)
            if (EqualsIgnoreAsciiCase(f.name, "location")) {
                const Status st = FollowRedirect(index, head);
                if (!st) FailConnection(c, st.code);
                return;
            }
    }
    if (r.callbacks.on_head) r.callbacks.on_head(r.user, HandleOf(index, r.generation), head);
}

void HttpClient::FinishExchange(uint32_t c) {
    Connection& k = connections_[c];
    CancelTimer(c);
    Net::ByteStream* s = streams_->Stream(c);
    const bool keep = k.exchange.Framing().keepAlive && s->State() == Net::StreamOpen && s->Peek().empty();
    const uint32_t index = k.request;
    k.lastUse = NextTicket();
    k.reused = 1;
    k.state = ConnectionIdle;
    k.request = kNone;
    if (!keep) FreeConnection(c);
    if (index == kNone) return;
    requests_[index].connection = kNone;
    if (requests_[index].redirectPending) return RequeueForRedirect(index);
    Complete(index, Status::Ok());
}

void HttpClient::FreeConnection(uint32_t c) {
    Connection& k = connections_[c];
    if (k.state == ConnectionFree) return;
    CancelTimer(c);
    if (k.queryLive) {
        resolver_->Cancel(k.dnsQuery);
        k.queryLive = 0;
    }
    if (k.sibling != kNone) {
        connections_[k.sibling].sibling = kNone;
        k.sibling = kNone;
    }
    if (k.h2) {
        // Say goodbye if the stream can still take it; streams still on the row go back
        // to the queue (only the destructor and an idle eviction get here with a live one).
        if (k.h2->State() == Http2State::Open || k.h2->State() == Http2State::Draining) {
            k.h2->GoAway();
            (void)WriteToStream(*k.h2, *streams_->Stream(c));
        }
        k.h2 = nullptr;
        for (uint32_t i = 0; i < settings_.max_requests; ++i) {
            Request& r = requests_[i];
            if (r.state == RequestOnConnection && r.connection == c) {
                r.connection = kNone;
                r.http2Stream = 0;
                r.bodySent = 0;
                r.state = RequestQueued;
            }
        }
    }
    if (k.h3) {
        // An HTTP/3 row says goodbye; requests still on it go back to the queue.
        k.h3->MarkGoingAway();
        settings_.quic->CloseGracefully(c, k.h3->ApplicationError(), pump_->Now());
        k.h3 = nullptr;
        for (uint32_t i = 0; i < settings_.max_requests; ++i) {
            Request& r = requests_[i];
            if (r.state == RequestOnConnection && r.connection == c) {
                r.connection = kNone;
                r.http3Stream = -1;
                r.bodySent = 0;
                r.state = RequestQueued;
            }
        }
    }
    if (k.quic) {
        settings_.quic->Close(c);
        k.quic = 0;
    } else {
        streams_->Stream(c)->Close();
    }
    k.generation = k.generation == 255 ? 1 : uint8_t(k.generation + 1);
    k.state = ConnectionFree;
    k.request = kNone;
    --counters_.openConnections;
}

void HttpClient::FailConnection(uint32_t c, Error code) {
    Connection& k = connections_[c];
    if (k.state == ConnectionFree) return;
    if (code == Error::TlsEchRejected) resolver_->MarkEchRejected({HostSlot(c), k.hostLength}, k.port);
    if (k.quic) {
        if (!k.gotResponse) MarkHttp3Broken(c, code);
        const uint8_t generation = k.generation;
        if (k.h3) {
            // Each request ends through H3Done with the code, or goes again by its rule.
            k.h3->Close(code);
            if (k.state == ConnectionFree || k.generation != generation) return;
            if (k.h3) settings_.quic->CloseGracefully(c, k.h3->ApplicationError(), pump_->Now());
            k.h3 = nullptr;
        }
        const uint32_t waiting = k.request;
        const bool only = QuicOnly(c);
        k.request = kNone;
        if (waiting != kNone) {
            Request& r = requests_[waiting];
            r.connection = kNone;
            r.http3Stream = -1;
            r.bodySent = 0;
            r.state = RequestQueued;
        }
        FreeConnection(c);
        // With no fall-back the request ends with QUIC's reason, not TCP's.
        if (only && waiting != kNone) Complete(waiting, Status::Fail(code));
        return;
    }
    if (k.h2) {
        // Each stream ends through H2Done with the code (or goes again by its retry rule);
        // freeing the row must not put them all back in the queue.
        const uint8_t generation = k.generation;
        k.h2->Fail(code);
        if (k.state == ConnectionFree || k.generation != generation) return;
        k.h2 = nullptr;
        for (uint32_t i = 0; i < settings_.max_requests; ++i)
            if (requests_[i].state == RequestOnConnection && requests_[i].connection == c) {
                requests_[i].connection = kNone;
                requests_[i].http2Stream = 0;
                Complete(i, Status::Fail(code));
            }
        if (k.state == ConnectionFree || k.generation != generation) return;
        return FreeConnection(c);
    }
    const uint32_t index = k.request;
    bool retry = false;
    if (index != kNone) {
        Request& r = requests_[index];
        retry = !r.retried && k.reused && !k.exchange.SawBytes() && IsIdempotentMethod(r.method);
        k.request = kNone;
        r.connection = kNone;
        if (retry) {
            r.retried = 1;
            r.bodySent = 0;
            r.http2Stream = 0;
            r.http3Stream = -1;
            r.state = RequestQueued;
        }
    }
    FreeConnection(c);
    if (index != kNone && !retry) Complete(index, Status::Fail(code));
}

uint64_t HttpClient::ExchangeDeadlineFrom(uint64_t now) const {
    return settings_.exchange_timeout_us > ~uint64_t(0) - now ? ~uint64_t(0) : now + settings_.exchange_timeout_us;
}

void HttpClient::ArmExchangeTimer(uint32_t c) {
    CancelTimer(c);
    Connection& k = connections_[c];
    Result<uint32_t> t = pump_->AddTimer(settings_.exchange_timeout_us, Tag(c, kKindExchangeTimer));
    if (!t) return;  // a full timer table: the row runs without one
    k.timer = *t;
    k.timerArmed = 1;
    k.timerExpiry = pump_->Now() + settings_.exchange_timeout_us;
}

void HttpClient::CancelTimer(uint32_t c) {
    Connection& k = connections_[c];
    if (!k.timerArmed) return;
    pump_->RemoveTimer(k.timer);
    k.timerArmed = 0;
}

// ---- HTTP/2 rows -------------------------------------------------------------------------

void HttpClient::StartHttp2(uint32_t c) {
    Connection& k = connections_[c];
    Http2Connection* h2 = &http2_[c];
    k.owner = {this, c};
    Http2Callbacks cb;
    cb.user = &k.owner;
    cb.on_head = &HttpClient::MuxHead;
    cb.on_data = &HttpClient::MuxData;
    cb.on_trailers = &HttpClient::MuxTrailers;
    cb.on_done = &HttpClient::H2Done;
    const Status started = h2->Start(settings_.http2, cb, pump_->Now(), nullptr);
    if (!started) return FailConnection(c, started.code);
    k.h2 = h2;
    k.state = ConnectionMultiplexed;
    k.lastUse = NextTicket();
    ++counters_.http2Started;
    const uint32_t waiting = k.request;
    k.request = kNone;
    if (waiting != kNone) SubmitHttp2(waiting, c);
    if (connections_[c].state == ConnectionMultiplexed) StepMultiplexed(c);
}

Status HttpClient::ComposeFields(uint32_t index, const Fetch::HttpUrlParts& parts, OutgoingFieldList& list) {
    Request& r = requests_[index];
    const std::string_view url(UrlSlot(index), r.urlLength);
    std::span<const FieldLine> provided;
    if (r.callbacks.fields_provider)
        provided = r.callbacks.fields_provider(r.user, HandleOf(index, r.generation), url, parts);
    TextWriter scratch{scratch_, settings_.request_buffer_size, 0};
    TextWriter number{requestHead_, settings_.request_buffer_size, 0};
    const OutgoingRequestLine line{r.method, parts.authority, parts.target, r.bodyLength, r.contentFieldsDropped,
                                   r.crossOrigin};
    return ComposeOutgoingFields(line, r.fields, r.extra, provided, scratch, list, number);
}

void HttpClient::SubmitHttp2(uint32_t index, uint32_t c) {
    Connection& k = connections_[c];
    Request& r = requests_[index];
    Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl({UrlSlot(index), r.urlLength});
    Status st = parts ? Status::Ok() : Status::Fail(parts.error());
    OutgoingFieldList list{outgoing_, kOutgoingFieldMax, 0};
    if (st) st = ComposeFields(index, *parts, list);
    Result<uint32_t> id = Fail(Error::NotImplemented);
    bool full = false;
    if (st) {
        Http2Request rq;
        rq.method = r.method;
        rq.scheme = k.scheme ? "https" : "http";
        rq.authority = parts->authority;
        rq.path = parts->target;
        rq.fields = list.View();
        rq.noBody = r.bodyLength == 0;
        id = k.h2->Submit(rq, HandleOf(index, r.generation), pump_->Now());
        if (!id) st = Status::Fail(id.error());
        full = !id && id.error() == Error::CountOverBudget;
    }
    if (!st) {
        r.connection = kNone;
        // A full connection: the request waits for a stream to free up.
        if (full) {
            r.state = RequestQueued;
            return;
        }
        return Complete(index, st);
    }
    r.connection = c;
    r.state = RequestOnConnection;
    r.http2Stream = *id;
    r.http2Failure = Error::NoError;
    r.bodySent = 0;
    r.startedAt = pump_->Now();
    k.lastUse = NextTicket();
    // The HEADERS go out now, not after the next pump wait.
    SendHttp2Bodies(c);
    const Status wrote = WriteToStream(*k.h2, *streams_->Stream(c));
    if (!wrote) return FailConnection(c, wrote.code);
    ArmExchangeTimer(c);
}

void HttpClient::SendHttp2Bodies(uint32_t c) {
    Connection& k = connections_[c];
    for (uint32_t i = 0; i < settings_.max_requests; ++i) {
        Request& r = requests_[i];
        if (r.state != RequestOnConnection || r.connection != c || !r.http2Stream || r.bodySent >= r.bodyLength)
            continue;
        Result<uint64_t> taken =
            k.h2->SendData(r.http2Stream, {r.body + r.bodySent, size_t(r.bodyLength - r.bodySent)}, true);
        if (taken) r.bodySent += *taken;
    }
}

void HttpClient::StepMultiplexed(uint32_t c) {
    Connection& k = connections_[c];
    const uint8_t generation = k.generation;
    Net::ByteStream* s = streams_->Stream(c);
    const Http2FeedResult fed = FeedFromStream(*k.h2, *s, pump_->Now());
    if (k.state != ConnectionMultiplexed || k.generation != generation) return;
    if (!fed.failed && k.h2->State() == Http2State::Open) SendHttp2Bodies(c);
    const Status wrote = WriteToStream(*k.h2, *s);
    if (!wrote && k.h2->State() != Http2State::Failed) k.h2->Fail(wrote.code);
    const Http2State state = k.h2->State();
    if (state == Http2State::Failed || state == Http2State::Closed) {
        // Every stream has ended through its callback; anything left is failed here.
        const Error code = state == Http2State::Failed ? k.h2->Failure() : Error::ConnectionClosed;
        k.h2 = nullptr;
        FreeConnection(c);
        for (uint32_t i = 0; i < settings_.max_requests; ++i)
            if (requests_[i].state == RequestOnConnection && requests_[i].connection == c) {
                requests_[i].connection = kNone;
                Complete(i, Status::Fail(code));
            }
        return;
    }
    if (k.h2->ActiveStreams() == 0) {
        CancelTimer(c);
        return;
    }
    k.lastUse = NextTicket();
    // A stream that hears nothing for the time-out fails its connection.
    if (fed.inputArrived || !k.timerArmed) ArmExchangeTimer(c);
}

void HttpClient::MuxHead(void* user, uint64_t request, uint16_t status, std::span<const FieldLine> fields,
                        std::span<const FieldId> ids) {
    auto* u = static_cast<Connection::Owner*>(user);
    HttpClient& self = *u->client;
    Request* r = self.Live(RequestHandle(request));
    if (!r) return;
    const uint32_t index = uint32_t(request) & 0xFFFF;
    self.connections_[u->connection].gotResponse = 1;
    self.TakeAltSvc(u->connection, fields);
    ResponseHead head;
    head.status = status;
    head.minor = 0;
    head.keepAlive = 1;
    head.fields = fields;
    head.fieldIds = ids;
    // HTTP/2 frames every body itself: the framing is always "length", the length the
    // field's when the server sent one (the connection has checked it against the body).
    head.framing = FramingLength;
    for (const FieldLine& f : fields)
        if (EqualsIgnoreAsciiCase(f.name, "content-length")) {
            Result<uint64_t> n = ParseContentLength(f.value);
            if (n) head.contentLength = *n;
            break;
        }
    if (IsRedirectStatus(status)) {
        for (const FieldLine& f : fields)
            if (EqualsIgnoreAsciiCase(f.name, "location")) {
                const Status st = self.FollowRedirect(index, head);
                if (!st) r->http2Failure = st.code;
                return;
            }
    }
    if (r->callbacks.on_head) r->callbacks.on_head(r->user, RequestHandle(request), head);
}

Status HttpClient::MuxData(void* user, uint64_t request, std::span<const uint8_t> data) {
    auto* u = static_cast<Connection::Owner*>(user);
    Request* r = u->client->Live(RequestHandle(request));
    if (!r || r->redirectPending || r->http2Failure != Error::NoError || !r->callbacks.on_data)
        return Status::Ok();
    const Status st = r->callbacks.on_data(r->user, RequestHandle(request), data);
    if (!st) {
        if (Request* still = u->client->Live(RequestHandle(request))) still->http2Failure = st.code;
    }
    return st;
}

void HttpClient::MuxTrailers(void* user, uint64_t request, std::span<const FieldLine> fields,
                            std::span<const FieldId>) {
    auto* u = static_cast<Connection::Owner*>(user);
    Request* r = u->client->Live(RequestHandle(request));
    if (!r || r->redirectPending || r->http2Failure != Error::NoError || !r->callbacks.on_trailers) return;
    r->callbacks.on_trailers(r->user, RequestHandle(request), fields);
}

void HttpClient::H2Done(void* user, uint64_t request, const StreamEndRecord& end) {
    auto* u = static_cast<Connection::Owner*>(user);
    HttpClient& self = *u->client;
    Request* r = self.Live(RequestHandle(request));
    if (!r) return;
    const uint32_t index = uint32_t(request) & 0xFFFF;
    r->connection = kNone;
    r->http2Stream = 0;
    if (end.code != 0) {
        // A refused stream never reached the server, and an idempotent request whose
        // connection ended before any head may go again: once, so that a server that
        // always refuses or always drops cannot keep it looping. A time-out is final.
        const bool again = end.refused || (!end.responseStarted && Error(end.code) != Error::TimedOut &&
                                           IsIdempotentMethod(r->method));
        if (again && !r->retried && r->http2Failure == Error::NoError) {
            r->retried = 1;
            r->bodySent = 0;
            r->redirectPending = 0;
            r->http3Stream = -1;
            r->state = RequestQueued;
            return;
        }
        return self.Complete(index, Status::Fail(Error(end.code)));
    }
    if (r->http2Failure != Error::NoError) return self.Complete(index, Status::Fail(r->http2Failure));
    if (r->redirectPending) return self.RequeueForRedirect(index);
    self.Complete(index, Status::Ok());
}

// ---- HTTP/3 rows ---------------------------------------------------------------------------

bool HttpClient::TryQuic(uint32_t c, const Net::ResolverResult& result) {
    Connection& k = connections_[c];
    if (!settings_.quic || k.scheme != 1 || result.addressCount == 0 || k.fallback) return false;
    const std::string_view host = HostOf(c);
    const int64_t seconds = SteadySeconds();
    const bool only = QuicOnly(c);
    if (!only && altSvc_.IsBroken(host, k.port, seconds)) return false;
    bool h3 = only;
    for (uint32_t i = 0; i < result.alpnCount && i < Net::kResolverMaxAlpn; ++i)
        if (result.alpnIds[i] == kAlpnH3) h3 = true;
    if (!h3 && !only) {
        // Only an alternative on the origin's own port: another port is another server.
        const AltSvcLookup alt = altSvc_.Lookup(host, k.port, seconds);
        h3 = alt.alpn == kAlpnH3 && alt.port == k.port;
    }
    if (!h3) return false;
    k.quic = 1;
    settings_.quic->Bind(c, pump_, Tag(c, kKindStream), Net::QuicNotification{&k.owner, &HttpClient::QuicNotify},
                         k.openedAt);
    Net::StreamOpenRequest open;
    open.addresses = result.addresses;
    open.addressCount = result.addressCount;
    open.host = HostSlot(c);
    open.hostLength = k.hostLength;
    open.tls = 1;
    open.echConfigList = result.echConfigList;
    open.echConfigListLength = result.echConfigListLength;
    const Status opened = settings_.quic->Open(c, open);
    if (!opened) {
        settings_.quic->Close(c);
        k.quic = 0;
        MarkHttp3Broken(c, opened.code);
        return false;
    }
    ++counters_.quicAttempts;
    const uint64_t now = pump_->Now();
    // Without a fall-back nothing races the handshake: its own time-out bounds it.
    k.deadline = only || settings_.http3_fallback_delay_us > ~uint64_t(0) - now
                     ? ~uint64_t(0)
                     : now + settings_.http3_fallback_delay_us;
    ArmQuicTimer(c);
    return true;
}

void HttpClient::StepQuicConnecting(uint32_t c) {
    Connection& k = connections_[c];
    Net::QuicConnections& q = *settings_.quic;
    if (q.HasFailed(c)) return FailConnection(c, q.Failure(c));
    const uint8_t state = q.State(c);
    if (state == Net::QuicRowHandshaking) {
        const uint64_t now = pump_->Now();
        if (now >= k.deadline) {
            k.deadline = ~uint64_t(0);
            StartRace(c);
        }
        q.Send(c, now);
        ArmQuicTimer(c);
        return;
    }
    // Closing or draining without a recorded failure: the peer closed before HTTP/3 began.
    if (state != Net::QuicRowEstablished) return FailConnection(c, Error::ConnectionClosed);
    StartHttp3(c);
}

void HttpClient::StartRace(uint32_t c) {
    Fetch::HttpUrlParts origin;
    origin.https = 1;
    origin.host = HostOf(c);
    origin.port = connections_[c].port;
    Result<uint32_t> opened = OpenConnection(origin);
    if (!opened) return;
    Connection& t = connections_[*opened];
    t.fallback = 1;
    t.sibling = c;
    connections_[c].sibling = *opened;
    ++counters_.fallbacksStarted;
}

void HttpClient::StartHttp3(uint32_t c) {
    Connection& k = connections_[c];
    Http3Connection* h3 = &http3_[c];
    Http3Callbacks cb;
    cb.user = &k.owner;
    cb.on_head = &HttpClient::MuxHead;
    cb.on_data = &HttpClient::MuxData;
    cb.on_trailers = &HttpClient::MuxTrailers;
    cb.on_done = &HttpClient::H3Done;
    const Status started = h3->Init(settings_.quic->Table(), c, settings_.http3, cb);
    if (!started) return FailConnection(c, started.code);
    k.h3 = h3;
    if (k.sibling != kNone) FreeConnection(k.sibling);
    k.deadline = ~uint64_t(0);
    k.state = ConnectionMultiplexed;
    k.lastUse = NextTicket();
    const uint8_t generation = k.generation;
    const uint32_t waiting = k.request;
    k.request = kNone;
    if (waiting != kNone) SubmitHttp3(waiting, c);
    if (k.state == ConnectionMultiplexed && k.generation == generation) StepQuicMultiplexed(c);
}

void HttpClient::SubmitHttp3(uint32_t index, uint32_t c) {
    Connection& k = connections_[c];
    Request& r = requests_[index];
    Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl({UrlSlot(index), r.urlLength});
    Status st = parts ? Status::Ok() : Status::Fail(parts.error());
    OutgoingFieldList list{outgoing_, kOutgoingFieldMax, 0};
    if (st) st = ComposeFields(index, *parts, list);
    Result<int64_t> id = Fail(Error::NotImplemented);
    if (st) {
        Http3Request rq;
        rq.method = r.method;
        rq.scheme = "https";
        rq.authority = parts->authority;
        rq.path = parts->target;
        rq.fields = list.View();
        rq.noBody = r.bodyLength == 0;
        id = k.h3->SubmitRequest(rq, HandleOf(index, r.generation));
        if (!id) st = Status::Fail(id.error());
    }
    if (!st) {
        r.connection = kNone;
        if (st.code == Error::CountOverBudget) {
            r.state = RequestQueued;
            return;
        }
        return Complete(index, st);
    }
    r.connection = c;
    r.state = RequestOnConnection;
    r.http3Stream = *id;
    r.http2Failure = Error::NoError;
    r.bodySent = 0;
    r.startedAt = pump_->Now();
    k.lastUse = NextTicket();
    SendHttp3Bodies(c);
    k.exchangeDeadline = ExchangeDeadlineFrom(pump_->Now());
    settings_.quic->Send(c, pump_->Now());
    ArmQuicTimer(c);
}

void HttpClient::SendHttp3Bodies(uint32_t c) {
    Connection& k = connections_[c];
    for (uint32_t i = 0; i < settings_.max_requests; ++i) {
        Request& r = requests_[i];
        if (r.state != RequestOnConnection || r.connection != c || r.http3Stream < 0 || r.bodySent >= r.bodyLength)
            continue;
        // QUIC keeps the bytes referenced until they are acknowledged: the rest goes at once.
        Result<uint64_t> taken =
            k.h3->SendBody(r.http3Stream, {r.body + r.bodySent, size_t(r.bodyLength - r.bodySent)}, true);
        if (taken) r.bodySent += *taken;
    }
}

void HttpClient::HandOverQuicEvents(uint32_t c) {
    Connection& k = connections_[c];
    if (!k.h3) return;
    const std::span<const Net::QuicEvent> events = settings_.quic->TakeEvents(c);
    // The QUIC connection's own failure code (an idle time-out, say) ends the requests,
    // not the plain ConnectionClosed the HTTP/3 layer gives its failure event.
    size_t n = 0;
    while (n < events.size() && events[n].kind != Net::QuicEventConnectionFailed) ++n;
    // A request that hears from its server waits the exchange time-out again, as on TCP.
    if (!events.empty()) k.exchangeDeadline = ExchangeDeadlineFrom(pump_->Now());
    if (n > 0) (void)k.h3->OnQuicEvents(events.first(n));
    if (n < events.size() && k.h3 && k.h3->State() != Http3State::Failed) k.h3->Close(settings_.quic->Failure(c));
}

void HttpClient::QuicNotify(void* user, uint32_t) {
    auto* u = static_cast<Connection::Owner*>(user);
    HttpClient& self = *u->client;
    const Connection& k = self.connections_[u->connection];
    // Only the hand-over: the row itself is stepped (and maybe freed) by the next Flush,
    // not inside the QUIC slot's datagram loop.
    if (k.state == ConnectionMultiplexed && k.h3) self.HandOverQuicEvents(u->connection);
}

void HttpClient::StepQuicMultiplexed(uint32_t c) {
    Connection& k = connections_[c];
    Net::QuicConnections& q = *settings_.quic;
    const uint8_t generation = k.generation;
    HandOverQuicEvents(c);
    if (k.state != ConnectionMultiplexed || k.generation != generation || !k.h3) return;
    if (q.HasFailed(c) && k.h3->State() != Http3State::Failed) {
        k.h3->Close(q.Failure(c));
        if (k.state != ConnectionMultiplexed || k.generation != generation || !k.h3) return;
    }
    // The server closed the connection (its CONNECTION_CLOSE leaves the library draining):
    // nothing more comes on any stream, so its requests end now rather than at their
    // time-out, and no new one is given to it.
    if (q.State(c) == Net::QuicRowDraining && k.h3->State() != Http3State::Failed) {
        k.h3->Close(Error::ConnectionClosed);
        if (k.state != ConnectionMultiplexed || k.generation != generation || !k.h3) return;
    }
    if (k.h3->State() == Http3State::Failed) return FailConnection(c, k.h3->Failure());
    if (k.h3->GoAwayReceived() && k.h3->ActiveRequests() == 0) return FreeConnection(c);
    if (k.h3->ActiveRequests() > 0) {
        if (pump_->Now() >= k.exchangeDeadline) return FailConnection(c, Error::TimedOut);
        k.lastUse = NextTicket();
    } else {
        k.exchangeDeadline = ~uint64_t(0);
    }
    SendHttp3Bodies(c);
    q.Send(c, pump_->Now());
    ArmQuicTimer(c);
}

void HttpClient::ArmQuicTimer(uint32_t c) {
    Connection& k = connections_[c];
    const uint64_t expiry = std::min({settings_.quic->Expiry(c), k.deadline, k.exchangeDeadline});
    if (k.timerArmed && k.timerExpiry == expiry) return;
    CancelTimer(c);
    const uint64_t now = pump_->Now();
    uint64_t delay = expiry <= now ? 0 : expiry - now;
    if (delay > settings_.exchange_timeout_us) delay = settings_.exchange_timeout_us;
    Result<uint32_t> t = pump_->AddTimer(delay, Tag(c, kKindQuicTimer));
    if (!t) return;
    k.timer = *t;
    k.timerArmed = 1;
    // The uncapped expiry: a capped timer is not re-armed on every step.
    k.timerExpiry = expiry;
}

void HttpClient::H3Done(void* user, uint64_t request, const Http3DoneEvent& end) {
    auto* u = static_cast<Connection::Owner*>(user);
    HttpClient& self = *u->client;
    Request* r = self.Live(RequestHandle(request));
    if (!r) return;
    const uint32_t index = uint32_t(request) & 0xFFFF;
    self.connections_[u->connection].lastUse = self.NextTicket();
    r->connection = kNone;
    r->http3Stream = -1;
    if (end.code != 0) {
        // Refused by GOAWAY: never processed, sent again without using up the one retry.
        // Otherwise an idempotent request without a head goes again once; a time-out is final.
        const Error code = Error(end.code);
        const bool again = end.retryable || (!end.headDelivered && !r->retried && code != Error::TimedOut &&
                                             IsIdempotentMethod(r->method));
        if (again && r->http2Failure == Error::NoError) {
            if (!end.retryable) r->retried = 1;
            r->bodySent = 0;
            r->redirectPending = 0;
            r->http2Stream = 0;
            r->state = RequestQueued;
            return;
        }
        if (r->http2Failure != Error::NoError) return self.Complete(index, Status::Fail(r->http2Failure));
        return self.Complete(index, Status::Fail(code));
    }
    if (r->http2Failure != Error::NoError) return self.Complete(index, Status::Fail(r->http2Failure));
    if (r->redirectPending) return self.RequeueForRedirect(index);
    self.Complete(index, Status::Ok());
}

// ---- redirects and Alt-Svc --------------------------------------------------------------

Status HttpClient::FollowRedirect(uint32_t index, const ResponseHead& head) {
    Request& r = requests_[index];
    if (r.redirectCount >= 20) return Status::Fail(Error::TooManyRedirects);
    const RequestHandle h = HandleOf(index, r.generation);
    const std::string_view url(UrlSlot(index), r.urlLength);
    Result<Fetch::HttpUrlParts> current = Fetch::SplitHttpUrl(url);
    if (!current) return Status::Fail(Error::InvalidRedirect);
    if (r.callbacks.on_redirect) r.callbacks.on_redirect(r.user, h, url, *current, head);
    std::string_view location;
    for (const FieldLine& f : head.fields)
        if (EqualsIgnoreAsciiCase(f.name, "location")) {
            location = f.value;
            break;
        }
    auto mapped = [](Error e) { return Status::Fail(e == Error::UnsupportedScheme ? e : Error::InvalidRedirect); };
    Fetch::OutBuffer first{redirectBuffers_[0], settings_.max_url_length, 0};
    const Status resolved = Fetch::ParseHttpUrl(&*current, location, first);
    if (!resolved) return mapped(resolved.code);
    std::string_view target = first.View();
    Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(target);
    if (!parts) return mapped(parts.error());
    if (r.callbacks.redirect_filter) {
        const Status answer = r.callbacks.redirect_filter(r.user, h, url, target, *parts);
        if (!answer) return answer;
        if (answer.code != Error::NoError && !parts->https) {
            Fetch::OutBuffer second{redirectBuffers_[1], settings_.max_url_length, 0};
            const Status up = UpgradeToHttps(*parts, second);
            if (!up) return up;
            target = second.View();
            parts = Fetch::SplitHttpUrl(target);
            if (!parts) return Status::Fail(parts.error());
        }
    }
    if (parts->https && !streams_->SupportsTls()) return Status::Fail(Error::UnsupportedScheme);
    if (!SameOrigin(*current, *parts)) r.crossOrigin = 1;
    std::memmove(UrlSlot(index), target.data(), target.size());
    r.urlLength = uint32_t(target.size());
    r.redirectPending = 1;
    r.rewriteToGet = RedirectRewritesToGet(head.status, r.method) ? 1 : 0;
    ++r.redirectCount;
    return Status::Ok();
}

void HttpClient::RequeueForRedirect(uint32_t index) {
    Request& r = requests_[index];
    r.redirectPending = 0;
    if (r.rewriteToGet) {
        r.method = "GET";
        r.body = nullptr;
        r.bodyLength = 0;
        r.rewriteToGet = 0;
        r.contentFieldsDropped = 1;
    }
    r.retried = 0;
    r.connection = kNone;
    r.http2Stream = 0;
    r.http3Stream = -1;
    r.state = RequestQueued;
}

void HttpClient::TakeAltSvc(uint32_t c, std::span<const FieldLine> fields) {
    // Alternatives matter only to a client that can reach them over QUIC, and are taken
    // only from responses that came over TLS.
    if (!settings_.quic || connections_[c].scheme != 1) return;
    for (const FieldLine& f : fields)
        if (EqualsIgnoreAsciiCase(f.name, "alt-svc")) {
            Result<AltSvcParse> v = ParseAltSvc(f.value, HostOf(c));
            if (v) altSvc_.Apply(HostOf(c), connections_[c].port, *v, SteadySeconds());
            return;
        }
}

bool HttpClient::QuicOnly(uint32_t c) const {
    return settings_.quic && !settings_.http3_fallback && connections_[c].scheme == 1;
}

void HttpClient::MarkHttp3Broken(uint32_t c, Error code) {
    altSvc_.MarkBroken(HostOf(c), connections_[c].port, SteadySeconds());
    ++counters_.http3Failures;
    if (counters_.firstHttp3Failure == Error::NoError) counters_.firstHttp3Failure = code;
    counters_.lastHttp3Failure = code;
}

}  // namespace Oskeldar::Brevanta::Http
