#pragma once
// The fetch engine: the one object of a network session that owns the stack below it
// (socket pump, DNS resolver, TLS context and streams, HTTP client, content decoders)
// and the "fetch rows" arena, and borrows the session's site stores. Loader thread only.
#include <cstdint>
#include <memory>
#include <string_view>

#include "Core/Status.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Policy/Csp.h"
#include "Net/Policy/RequestPolicy.h"
#include "Net/Quic/QuicConnTable.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Oskeldar::Quorvane {
class Arena;
struct ArenaBackend;
}

namespace Oskeldar::Brevanta::Net {
class SecureStreams;
class QuicConnections;
}

namespace Oskeldar::Brevanta::Fetch {

class CookieJar;
class HttpCache;
class HstsStore;
class ContentDecoders;
class ContentDecodersOwner;

constexpr uint32_t kMaxFetchRows = 65535;
constexpr uint32_t kFetchUrlBytes = 8192;
constexpr uint32_t kFetchHeadBytes = 65536;
constexpr uint32_t kFetchValueBytes = 65536;
// The largest request head the engine sends over HTTP/1.1 and HTTP/2.
constexpr uint32_t kRequestHeadCeiling = 262144;
constexpr uint32_t kRequestFieldSlots = 46;
constexpr uint32_t kRequestFieldSlotBytes = 23040;
constexpr uint32_t kDnsCacheEntryFileBytes = 1454;
constexpr uint32_t kDnsCacheFileHeaderBytes = 12;

using FetchRowHandle = uint32_t;  // row index low 16 bits, generation (1..65,535) high 16

enum class FetchRowState : uint8_t { Free = 0, InFlight = 1, Done = 2, Failed = 3 };
enum class FetchDestination : uint8_t { Document = 0, Style = 1, Image = 2, Script = 3, Font = 4, Model = 5 };
enum class RequestMode : uint8_t { SameOrigin = 0, Cors = 1, NoCors = 2, Navigate = 3 };
enum class FetchSite : uint8_t { SameOrigin = 0, SameSite = 1, CrossSite = 2 };
enum class ResponseTainting : uint8_t { Basic = 0, Cors = 1, Opaque = 2 };
// A Cors row whose CORS check failed has this response type.
constexpr uint8_t kResponseTypeCorsFailed = 4;
// Reload: a stored entry is not served as it is; the server is asked again, conditionally
// when the entry has validators (a user's reload of a document).
enum class CacheMode : uint8_t { Normal = 0, HistoryNavigation = 1, Reload = 2 };
enum class CacheUse : uint8_t { Network = 0, Fresh = 1, Revalidated = 2, StaleRevalidating = 3, StaleForHistory = 4 };

// Client hint bits of an origin's accept-ch.
constexpr uint8_t kHintDpr = 1, kHintViewportWidth = 2, kHintWidth = 4;
constexpr uint32_t kClientHintOrigins = 16;

// Where a row's body goes as it arrives instead of into the row, decoded, in order: the
// engine holds none of it, so a body of any size takes the same memory. A failed status
// ends the row with its code. Past `limit` bytes (0: none) the row fails with
// DecodedContentOverBudget after the bytes up to it, before any byte when the
// content-length already says so.
struct BodySink {
    Core::Status (*write)(void* context, FetchRowHandle h, std::span<const uint8_t> bytes) = nullptr;
    void* context = nullptr;
    uint64_t limit = 0;
};

struct FetchRequest {
    FetchDestination destination = FetchDestination::Document;
    std::string_view initiator;  // the requesting document's URL; empty for the document
    RequestMode mode = RequestMode::NoCors;  // the document is always Navigate
    CredentialsMode credentials = kCredentialsInclude;
    uint8_t referrerPolicy = kReferrerEmpty;
    std::string_view referrer;  // empty: the initiator is the referrer source
    std::string_view integrity;
    const CspPolicySet* csp = nullptr;
    float devicePixelRatio = 0;
    uint32_t viewportWidth = 0;
    double displayWidth = 0;
    bool (*contentFilter)(std::string_view contentType) = nullptr;  // false refuses the body
    bool allowTruncation = false;
    CacheMode cacheMode = CacheMode::Normal;
    // Null: the body is kept in the row under the decoded-size budget (Body reads it).
    const BodySink* sink = nullptr;
};

// Over HTTP/3, connect is 0 and tls is the QUIC handshake.
struct FetchTimings {
    uint64_t blocked = 0, dns = 0, connect = 0, tls = 0, waiting = 0, receive = 0, decode = 0, total = 0;
    bool reused = false;
};

// Bits of every accept-ch field: kHintDpr, kHintViewportWidth, kHintWidth.
uint8_t ParseAcceptCh(std::span<const Http::FieldLine> fields);

// The QUIC settings: the connection table's values (rows are replaced by the client's
// connection count when the endpoints are made) and the delay before TCP is raced.
struct FetchQuicSettings {
    Net::QuicConfig transport;
    uint64_t fallbackDelayUs = 250000;
    bool fallback = true;  // false: https goes over HTTP/3 alone (the client's http3_fallback)
};

struct FetchEngineConfig {
    uint32_t rows = 32;     // 1..65,535
    uint32_t streams = 16;  // at least 1
    std::string_view userAgent = "Brevanta/0.1";
    Dns::DnsResolver* sharedResolver = nullptr;  // owned elsewhere; null = an own resolver
    // Fills the DNS settings' system lookup runner and context when those carry none.
    Net::SystemResolver::LookupRunner systemLookupRunner = nullptr;
    void* systemLookupContext = nullptr;
    Dns::DnsResolverOptions dns;
    const Net::TlsConfig* trust = nullptr;  // null = the system's roots
    uint64_t requestTimeoutUs = 30000000;
    uint64_t decodedBudget = 16777216;
    uint64_t ratioBudget = 1024;
    uint64_t ratioGrace = 1048576;
    uint16_t clientFlag = 1;
    bool offerHttp2 = true;
    bool http3 = true;
    Http::Http2Settings http2;
    Http::Http3Settings http3Settings;
    FetchQuicSettings quic;
    CookieJar* cookieJar = nullptr;
    HttpCache* httpCache = nullptr;
    HstsStore* hstsStore = nullptr;
    bool builtInHsts = true;
    int64_t (*wallClock)() = nullptr;  // seconds since 1970; null = the system clock
};

// The "fetch rows" arena and its four regions; per-row state joins it with the rows.
struct FetchRowTable {
    uint32_t rows = 0;
    uint64_t bodyBudget = 0;
    uint64_t decodedBufferSize = 0;
    const Quorvane::ArenaBackend* backend = nullptr;
    Quorvane::Arena* arena = nullptr;
    char* urls = nullptr;         // rows × 8,192
    uint8_t* heads = nullptr;     // rows × 65,536
    uint8_t* values = nullptr;    // rows × 65,536
    uint8_t* slots = nullptr;     // 46 × 23,040
    uint64_t urlsLength = 0, headsLength = 0, valuesLength = 0, slotsLength = 0;

    static uint64_t ArenaBytesFor(uint32_t rows);
    ~FetchRowTable();

    struct Columns;  // the per-row arrays and the shared work areas
    Columns* columns = nullptr;

    // Commits the row's area pages and reserves its body arena; false when memory fails.
    bool CommitRow(uint32_t row);
    void ResetRow(uint32_t row);
};

class FetchEngine;
struct FetchEngineDeleter {
    void operator()(FetchEngine* e) const;
};
using FetchEnginePtr = std::unique_ptr<FetchEngine, FetchEngineDeleter>;

class FetchEngine {
public:
    static Core::Result<FetchEnginePtr> Create(const FetchEngineConfig& config, const Quorvane::ArenaBackend* backend);
    ~FetchEngine();
    FetchEngine(const FetchEngine&) = delete;
    FetchEngine& operator=(const FetchEngine&) = delete;

    int64_t WallSeconds() const;
    Core::Status LoadDnsCache(std::string_view path);
    Core::Status SaveDnsCache(std::string_view path);
    uint64_t DnsCacheFileSize() const;
    // Whether the resolver started a lookup ahead; false without a resolver of its own.
    Core::Result<bool> PrefetchDns(std::string_view url);
    bool IsHstsHost(std::string_view host) const;
    uint64_t ReleaseIdleRowMemory();
    void Idle() { (void)ReleaseIdleRowMemory(); }

    // Fetch rows.
    Core::Result<FetchRowHandle> StepRow(std::string_view url, const FetchRequest& request);
    Core::Status Step(uint32_t timeoutMs);
    Core::Status RunFor(uint64_t budgetUs);
    void Cancel(FetchRowHandle h);

    // Accessors; a stale or unknown handle gives the fallback of each.
    FetchRowState State(FetchRowHandle h) const;
    Core::Error Error(FetchRowHandle h) const;
    uint16_t Status(FetchRowHandle h) const;
    std::string_view Url(FetchRowHandle h) const;
    std::span<const uint8_t> Body(FetchRowHandle h) const;  // empty for a row with a sink
    // Status and ResponseHead answer for a row with a sink from the moment its head came.
    Core::Result<std::string_view> ResponseHead(FetchRowHandle h, std::span<char> buffer);
    // A row still in flight (or failed as timed out) whose 2xx head has come: that head (as
    // ResponseHead writes it) and the body so far. Fails while the head is out, for another
    // status, and when a content coding applies (the bytes so far are not the body yet).
    struct ArrivedPart {
        std::string_view head;
        std::span<const uint8_t> body;
    };
    Core::Result<ArrivedPart> Arrived(FetchRowHandle h, std::span<char> buffer);
    std::span<const uint8_t> ContentCodings(FetchRowHandle h) const;
    uint64_t ReceivedBytes(FetchRowHandle h) const;
    // Bytes a row with a sink has handed to it so far.
    uint64_t SunkBytes(FetchRowHandle h) const;
    bool Truncated(FetchRowHandle h) const;
    bool Refused(FetchRowHandle h) const;
    Fetch::CacheUse CacheUse(FetchRowHandle h) const;
    uint64_t CacheEntry(FetchRowHandle h) const;
    uint8_t Protocol(FetchRowHandle h) const;
    bool Multiplexed(FetchRowHandle h) const;
    FetchTimings Timings(FetchRowHandle h) const;
    CspViolationRecord CspReport(FetchRowHandle h) const;
    uint8_t ResponseType(FetchRowHandle h) const;  // the tainting, or 4 for a failed CORS check
    // The most recent request StepRow refused with CspViolation.
    const CspViolationRecord& LastBlockedCsp() const { return lastBlockedCsp_; }
    // A built request field slot's rendered text; empty when not built.
    std::string_view FieldSlotText(uint32_t slot) const;
    // The row's HTTP client request and the callback context it gave the client (0 unless
    // valid): what a driver of the callbacks other than the client needs.
    Http::RequestHandle ClientRequest(FetchRowHandle h) const;
    uint64_t CallbackContext(FetchRowHandle h) const;
    uint32_t ActiveRows() const { return uint32_t(activeRows_); }
    uint32_t ActiveRevalidations() const { return uint32_t(activeRevalidations_); }
    uint32_t FreeRows() const;
    // Client-hint origin table entry i (i < 16) and the count of origins ever added.
    uint32_t ClientHintOriginCount() const;
    std::string_view ClientHintOriginHost(uint32_t i) const;
    uint8_t ClientHintBits(uint32_t i) const;

    // Owner access.
    Http::HttpClient* Client() const { return client_.get(); }
    Dns::DnsResolver* OwnResolver() const { return ownResolver_.get(); }
    Dns::DnsResolver* Resolver() const { return resolver_; }
    Net::SocketPump* Pump() const { return pump_.get(); }
    Net::SecureStreams* Streams() const { return streams_.get(); }
    ContentDecoders* Decoders() const;
    const FetchEngineConfig& Config() const { return config_; }
    const FetchRowTable& Rows() const { return rows_; }
    // What the engine gave its components, as made at creation.
    const Net::PumpConfig& PumpSettings() const { return pumpConfig_; }
    const Http::HttpClientSettings& ClientSettings() const { return clientSettings_; }
    uint32_t StreamCount() const { return streamCount_; }
    bool UsesDoh() const { return doh_; }
    bool CreatedQuicEndpoints() const { return quic_ != nullptr; }  // made when HTTP/3 is on

    // HTTP client callbacks; `user` is the row's callback context.
    static void OnResponseHead(uint64_t user, Http::RequestHandle h, const Http::ResponseHead& head);
    static Core::Status OnBodyData(uint64_t user, Http::RequestHandle h, std::span<const uint8_t> data);
    static void OnDone(uint64_t user, Http::RequestHandle h, Core::Status status);
    static std::span<const Http::FieldLine> ComposeRowFields(uint64_t user, Http::RequestHandle h,
                                                            std::string_view url, const HttpUrlParts& parts);
    static void OnRedirectResponse(uint64_t user, Http::RequestHandle h, std::string_view url,
                                   const HttpUrlParts& parts, const Http::ResponseHead& head);
    static Core::Status OnRedirect(uint64_t user, Http::RequestHandle h, std::string_view url,
                                   std::string_view target, const HttpUrlParts& targetParts);

private:
    FetchEngine();
    int32_t Valid(FetchRowHandle h) const;  // row index, or -1
    int32_t DoneRow(FetchRowHandle h) const;
    int32_t HeadRow(FetchRowHandle h) const;  // DoneRow, or a row with a sink whose head came
    Core::Result<std::string_view> HeadText(uint32_t row, std::span<char> buffer);
    Core::Status EnsureFieldSlot(uint32_t slot);
    Core::Status OpenRequest(uint32_t row);
    std::span<const Http::FieldLine> Compose(uint32_t row, std::string_view url, const HttpUrlParts& parts);
    void TakeHead(uint32_t row, Http::RequestHandle h, const Http::ResponseHead& head);
    Core::Status TakeBody(uint32_t row, std::span<const uint8_t> data);
    Core::Status SinkBody(uint32_t row, std::span<const uint8_t> data);
    Core::Status SinkDecoded(uint32_t row, std::span<const uint8_t> data, bool last);
    Core::Status SinkWrite(uint32_t row, std::span<const uint8_t> bytes);
    Core::Status SinkStored(uint32_t row);
    std::span<const uint8_t> HeldBody(uint32_t row) const;  // a body the row holds (from the cache) to its sink
    void TakeRedirectResponse(uint32_t row, std::string_view url, std::span<const Http::FieldLine> fields);
    Core::Status DecideRedirect(uint32_t row, Http::RequestHandle h, std::string_view url, std::string_view target,
                                const HttpUrlParts& targetParts);
    void IntakeFields(uint32_t row, std::string_view url, std::span<const Http::FieldLine> fields);
    Core::Status CheckCors(uint32_t row, std::span<const Http::FieldLine> fields);
    void Complete(uint32_t row);
    Core::Status DecodeBody(uint32_t row, std::span<const uint8_t> codings, std::span<const uint8_t> input);
    Core::Status CheckRowIntegrity(uint32_t row) const;
    void FreeRow(uint32_t row);
    void TakeAcceptCh(uint32_t row, std::span<const Http::FieldLine> fields);
    // Cache use.
    Core::Result<bool> TryCache(uint32_t row, FetchRowHandle handle, const FetchRequest& request);
    Core::Status ServeFromCache(uint32_t row, uint64_t entry, Fetch::CacheUse use, bool& releaseMapping);
    Core::Status LoadCachedBody(uint32_t row, uint64_t entry);
    void SpawnRevalidation(uint32_t served);
    Core::Status MergeNotModified(uint32_t row, std::span<const Http::FieldLine> fields);
    Core::Status FinishRefresh(uint32_t row);
    Core::Status Reopen(uint32_t row);
    void StoreInCache(uint32_t row);
    std::span<const Http::FieldLine> CacheRequestFields(uint32_t row);
    Core::Result<std::span<const Http::FieldLine>> ReadStoredFields(std::span<const uint8_t> stored, uint32_t workspace,
                                                                    uint16_t& status, char* text, uint64_t capacity);
    Core::Status Build(const Quorvane::ArenaBackend* backend);
    static bool DecompressWithDecoders(void* context, std::span<const uint8_t> in, std::span<uint8_t> out);

    FetchEngineConfig config_;
    FetchRowTable rows_;
    std::unique_ptr<Net::SocketPump> pump_;
    Dns::DnsResolverPtr ownResolver_;
    Dns::DnsResolver* resolver_ = nullptr;
    Net::TlsContext tls_;
    Net::TlsConfig trustCopy_;
    Net::CertDecompressor brotliCertificates_;
    std::unique_ptr<Net::SecureStreams> streams_;
    std::unique_ptr<Net::QuicConnections> quic_;
    std::unique_ptr<Http::HttpClient> client_;
    std::unique_ptr<ContentDecodersOwner> decoders_;
    Net::PumpConfig pumpConfig_;
    Http::HttpClientSettings clientSettings_;
    uint32_t streamCount_ = 0;
    bool doh_ = false;
    int32_t activeRows_ = 0;
    int32_t activeRevalidations_ = 0;
    bool warmChain_ = false;
    CspViolationRecord lastBlockedCsp_;
};

}  // namespace Oskeldar::Brevanta::Fetch
