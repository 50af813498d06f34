#pragma once
// The browser's own stub resolver. Each query looks up A, AAAA and HTTPS records at
// once, answers from its cache where it can (stale answers are served while a
// background row refreshes them), and otherwise asks DNS servers over UDP, with TCP when
// a reply is truncated. Names it should not handle itself (single labels, "local", the
// root, or no server known) go to a system resolver. It runs inside the fetch engine's
// pump loop on the loader thread: it never blocks and has no thread. Every table lives
// in one arena of category "dns" sized at creation.
#include <cstdint>
#include <memory>
#include <span>

#include "Core/Status.h"
#include "Net/Dns/DnsCache.h"
#include "Net/Dns/DnsMessage.h"
#include "Net/Dns/ServerDiscovery.h"
#include "Net/Transport/Resolver.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"

namespace Oskeldar::Quorvane {
class Arena;
}
namespace Oskeldar::Brevanta::Net {
class TcpStream;
}
namespace Oskeldar::Brevanta::Http {
class HttpClient;
}

namespace Oskeldar::Brevanta::Dns {

constexpr uint32_t kMaxQueryRows = 1024;
constexpr uint32_t kReplyBufferBytes = 65537;  // a 2-byte length and up to 65,535 bytes
constexpr uint32_t kDohUrlBufferBytes = 1716;
constexpr uint32_t kMaxDohUrlLength = 1024;
constexpr uint16_t kDnsEventTag = 213;

struct DnsResolverOptions {
    const Net::SocketAddress* servers = nullptr;
    uint64_t serverCount = 0;  // at most 8; 0 = discover them
    const char* dohUrl = nullptr;
    uint64_t dohUrlLength = 0;  // at most 1024; 0 = no DNS over HTTPS
    uint8_t dohUsesGet = 0;
    uint8_t dohFallsBackToClassic = 1;
    uint8_t systemFallback = 1;
    uint8_t httpsRecords = 1;
    // Called once at creation when no servers are configured.
    DnsServerDiscovery (*serverDiscovery)(void* context) = [](void*) { return DiscoverDnsServers(); };
    void* serverDiscoveryContext = nullptr;
    Net::Resolver* systemResolver = nullptr;  // null = an own SystemResolver
    uint64_t udpTimeout = 1000000;
    uint32_t attemptsPerServer = 2;
    uint64_t tcpTimeout = 5000000;
    uint64_t dohTimeout = 5000000;
    uint64_t answerWait = 50000;
    uint8_t ipv6Lookups = 1;
    // Destination of the IPv6 routability probe (a connected UDP socket; nothing is sent).
    Net::SocketAddress ipv6ProbeAddress = DefaultIpv6ProbeAddress();
    uint64_t ipv6ProbeInterval = 1000000;
    uint32_t queryRows = 16;
    uint32_t cacheEntries = 256;
    uint16_t ednsPayload = 1232;
    uint16_t eventTag = kDnsEventTag;
    Net::SystemResolver::LookupRunner systemLookupRunner = nullptr;
    void* systemLookupContext = nullptr;

    // A public resolver's IPv6 address, port 53.
    static Net::SocketAddress DefaultIpv6ProbeAddress();
};

enum LookupState : uint8_t {
    LookupIdle = 0,
    LookupUdp = 1,
    LookupTcp = 2,
    LookupDoh = 3,
    LookupAnswered = 4,
    LookupFailed = 5,
    LookupSkipped = 6,
};

enum RowState : uint8_t {
    RowFree = 0,
    RowSettingUp = 1,
    RowRunning = 2,
    RowSystem = 3,
    RowResolved = 4,
    RowFailed = 5,
};

struct DnsRecordLookup {
    DnsName name;  // the current name: the row's, port-prefixed for HTTPS, or a CNAME target
    uint32_t udpSocket = 0;
    uint8_t udpFamily = 0;  // 0 = no socket
    uint32_t timer = 0;
    uint8_t timerArmed = 0;
    uint16_t timerSequence = 0;
    uint32_t dohRequest = 0;
    uint8_t dohOpen = 0;
    uint32_t pinned = kCacheNone;
    uint32_t received = 0;
    uint32_t minTtl = 0xFFFFFFFFu;
    uint16_t queryId = 0;
    uint16_t queryLength = 0;
    uint16_t type = 0;
    uint8_t serverIndex = 0;
    uint8_t attempts = 0;
    uint8_t hops = 0;
    uint8_t ednsDropped = 0;
    uint8_t tcpQueryWritten = 0;
    uint8_t dohHeadAccepted = 0;
    uint8_t querySent = 0;
    uint8_t servedStale = 0;
    uint8_t refreshing = 0;
    uint8_t transport = 0;  // 0 UDP with TCP fallback, 1 DNS over HTTPS
    uint8_t state = LookupIdle;
    Core::Error error = Core::Error::NoError;
};

struct DnsQueryRow {
    DnsName name;
    char host[254] = {};
    uint16_t hostLength = 0;
    DnsRecordLookup lookups[3];  // A, AAAA, HTTPS
    Net::ResolverResult result;
    uint64_t answerWaitStart = 0;
    uint64_t httpsWaitStart = 0;
    uint32_t timer = 0;
    uint8_t timerArmed = 0;
    uint16_t timerSequence = 0;
    uint32_t systemQuery = 0;
    uint16_t port = 0;
    uint8_t prefetch = 0;
    uint8_t state = RowFree;
    Core::Error error = Core::Error::NoError;
};

class DnsResolver;
// What a lookup's DoH request hands back to its callbacks.
struct DohCallbackContext {
    DnsResolver* resolver = nullptr;
    uint32_t lookup = 0;
};

struct DnsResolverDeleter {
    void operator()(DnsResolver* r) const;
};
using DnsResolverPtr = std::unique_ptr<DnsResolver, DnsResolverDeleter>;

class DnsResolver final : public Net::Resolver {
public:
    static Core::Result<DnsResolverPtr> Create(const DnsResolverOptions& options, Net::SocketPump* pump);
    ~DnsResolver() override;

    Core::Result<uint32_t> Start(std::span<const char> host, uint16_t port) override;
    Net::ResolverStatus Result(uint32_t index, Net::ResolverResult* out) override;
    void Cancel(uint32_t index) override;
    void MarkEchRejected(std::span<const char> host, uint16_t port) override;

    Core::Result<bool> Prefetch(std::span<const char> host, uint16_t port);
    uint32_t PrefetchesInFlight() const;
    DnsCache& Cache() { return cache_; }
    void OnPumpEvents(const Net::PumpEvents& events);
    // The fetch engine's HTTP client, which carries DNS over HTTPS; until one is attached
    // (or after null is attached) names go over classic DNS. The client must outlive the
    // resolver's use of it: attach null before destroying it.
    void AttachHttpClient(Http::HttpClient* client);
    Http::HttpClient* AttachedHttpClient() const { return http_; }

    // Diagnostics for tests and the memory report.
    uint32_t ServerCount() const { return serverCount_; }
    const Net::SocketAddress& Server(uint32_t i) const { return servers_[i]; }
    bool DohConfigured() const { return dohConfigured_ != 0; }
    const DnsName& DohHost() const { return dohHost_; }
    const DnsQueryRow& Row(uint32_t i) const { return rows_[i]; }
    uint32_t RowCount() const { return rowCount_; }
    const Quorvane::Arena* MemoryArena() const { return arena_; }

private:
    friend struct DnsTransport;
    enum class Route : uint8_t { System, Udp, Doh };

    DnsResolver() = default;
    Core::Status Init(const DnsResolverOptions& options, Net::SocketPump* pump);

    Route RouteFor(const DnsName& name) const;
    uint32_t FreeRow() const;
    uint32_t FreeRowCount() const;
    uint32_t Reserve() const;
    void SetUpRow(uint32_t row, uint16_t port);
    void StartLookups(uint32_t row, Route route, uint8_t mask, const uint8_t* transports);
    void StartLookup(uint32_t row, uint32_t k, uint8_t transport);
    bool Ipv6Routable();
    void StartBackgroundRefresh(uint32_t row);
    void CheckCompletion(uint32_t row);
    void FinishRow(uint32_t row);
    void HandToSystem(uint32_t row);
    void PollSystem(uint32_t row);
    void ReleaseRow(uint32_t row);
    void StopLookup(uint32_t lookup);
    bool ArmRowTimer(uint32_t row, uint64_t delay);
    void CancelRowTimer(uint32_t row);
    bool BuildKey(uint32_t lookup, DnsName* key) const;

    DnsRecordLookup& Lookup(uint32_t index) { return rows_[index / 3].lookups[index % 3]; }
    uint64_t Tag(uint8_t kind, uint16_t sequence, uint32_t index) const {
        return uint64_t(eventTag_) << 48 | uint64_t(kind) << 40 | uint64_t(sequence) << 24 | (index & 0xFFFFFF);
    }
    uint8_t* MessageBuffer(uint32_t lookup) { return messages_ + uint64_t(lookup) * kMaxQueryLength; }
    uint8_t* ReplyBuffer(uint32_t lookup);  // null when it cannot be committed
    char* DohUrlBuffer(uint32_t lookup);    // null when it cannot be committed

    DnsResolverOptions options_;
    Net::SocketPump* pump_ = nullptr;
    Quorvane::Arena* arena_ = nullptr;
    uint16_t eventTag_ = kDnsEventTag;

    Net::SocketAddress servers_[kMaxDnsServers];
    uint32_t serverCount_ = 0;
    char dohUrl_[kMaxDohUrlLength] = {};
    uint32_t dohUrlLength_ = 0;
    DnsName dohHost_;
    uint8_t dohConfigured_ = 0;
    uint8_t nrpt_ = 0;

    uint64_t probedAt_ = 0;
    uint8_t probed_ = 0;
    uint8_t ipv6Routable_ = 0;

    DnsQueryRow* rows_ = nullptr;
    uint32_t rowCount_ = 0;
    uint8_t* messages_ = nullptr;
    uint8_t* replies_ = nullptr;
    uint64_t repliesFit_ = 0;
    char* dohUrls_ = nullptr;
    uint64_t dohUrlsFit_ = 0;
    DohCallbackContext* contexts_ = nullptr;
    Http::HttpClient* http_ = nullptr;
    DnsParse* parse_ = nullptr;
    DnsCache cache_;

    std::unique_ptr<Net::TcpStream[]> streams_;
    std::unique_ptr<Net::Resolver> ownSystem_;
    Net::Resolver* system_ = nullptr;
};

// Random bytes for query ids from the system's generator (getrandom); a failure of the
// generator ends the process.
uint16_t RandomQueryId();

}  // namespace Oskeldar::Brevanta::Dns
