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
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/Tls/TlsContext.h"

namespace Oskeldar::Quorvane {
class Arena;
struct ArenaBackend;
}

namespace Oskeldar::Brevanta::Net {
class SecureStreams;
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
constexpr uint32_t kRequestFieldSlots = 46;
constexpr uint32_t kRequestFieldSlotBytes = 23040;
constexpr uint32_t kDnsCacheEntryFileBytes = 1454;
constexpr uint32_t kDnsCacheFileHeaderBytes = 12;

// Settings for QUIC endpoints; kept so the engine can pass them once endpoints exist.
struct FetchQuicSettings {
    uint32_t maxStreams = 8;
    uint64_t connectionWindow = 1048576;
    uint64_t streamWindow = 524288;
    uint64_t sendBuffer = 393216;
    uint64_t receiveBuffer = 131072;
    uint64_t maxDatagrams = 16;
    uint64_t ackDelayExponent = 8;
    uint64_t maxPaths = 64;
    uint64_t idleTimeoutUs = 30000000;
    uint64_t handshakeTimeoutUs = 10000000;
    uint64_t fallbackDelayUs = 250000;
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
    Core::Status PrefetchDns(std::string_view url);
    bool IsHstsHost(std::string_view host) const;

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
    bool CreatedQuicEndpoints() const { return false; }  // no QUIC endpoints in this build

private:
    FetchEngine();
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
    std::unique_ptr<Http::HttpClient> client_;
    std::unique_ptr<ContentDecodersOwner> decoders_;
    Net::PumpConfig pumpConfig_;
    Http::HttpClientSettings clientSettings_;
    uint32_t streamCount_ = 0;
    bool doh_ = false;
};

}  // namespace Oskeldar::Brevanta::Fetch
