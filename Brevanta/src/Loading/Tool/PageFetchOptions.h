#pragma once
// The options of a network session and of one page fetch (one record serves both).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Viewport.h"
#include "Net/Dns/DnsResolver.h"
#include "Net/Fetch/FetchEngine.h"

namespace Oskeldar::Quorvane {
struct ArenaBackend;
}

namespace Oskeldar::Brevanta::Compile {
class CompileMemory;
}

namespace Oskeldar::Brevanta::Tool {

enum class ResourceKind : uint8_t { Document = 0, Stylesheet = 1, Image = 2, Script = 3, Font = 4, Model = 5 };

// One sub-resource a compile pass asked for: the URL exactly as the compiler gave it.
struct ResourceRequest {
    std::string url;
    ResourceKind kind = ResourceKind::Image;
    double layoutWidth = 0;  // CSS pixels, 0 when unknown
};

struct Snapshot;
struct ResourceSummary;
struct PageStore;

// The page shown in the tab, for a reload: its snapshot and summaries outlive the fetch.
struct FetchRevisit {
    const Snapshot* snapshot = nullptr;
    const ResourceSummary* summaries = nullptr;
    size_t summaryCount = 0;
    uint32_t layoutWidth = 0;  // the shown page's layout viewport width
};

// The requests of the discovery cycle `cycle` (0-based) over what was fetched so far;
// empty when nothing new is asked for.
using DiscoveryHook = std::function<std::vector<ResourceRequest>(uint32_t cycle, const Snapshot& snapshot)>;

Dns::DnsResolverOptions SessionDnsOptions();

struct PageFetchOptions {
    // Read by every fetch.
    Target::QuorvaneUi::Viewport viewport;
    std::string_view userAgent;
    uint64_t pageBudgetUs = 30000000;  // each wait for outstanding requests
    std::string_view date;             // manifest date; empty = today (UTC)
    uint64_t dnsSettleLimitUs = 0;
    // Set by another thread (the browser's stop request); read with relaxed loads.
    const std::atomic<uint8_t>* cancel = nullptr;
    Fetch::CacheMode cacheMode = Fetch::CacheMode::Normal;
    uint64_t modelBudget = 33554432;
    uint64_t dataUrlLimit = 33554432;  // the decoded bytes of one data: URL
    std::function<Compile::CompileMemory&()> compileMemory;  // empty = the session's own
    bool pageStoreOn = false;
    PageStore* pageStore = nullptr;        // looked up when set (no revisit, no snapshot folder)
    const FetchRevisit* revisit = nullptr;  // a reload of the shown page
    // Discovery of sub-resources; empty = none.
    DiscoveryHook discover;
    // The sheets and images an HTML document's tokens name are asked for as they arrive,
    // before any compile; false leaves every request to the discovery's compiles. A
    // scripted discovery asks for its own list alone.
    bool speculate = true;
    // Called with what has come so far when sub-resources are still outstanding
    // `showAfterUs` after the fetch began and after they were asked for, and again as more
    // of them land; and with the document so far while it is still arriving.
    std::function<void(const Snapshot&)> showEarly;
    uint64_t showAfterUs = 500000;

    // Read only when a session is opened.
    Dns::DnsResolver* externalResolver = nullptr;
    const Net::TlsConfig* trust = nullptr;  // null = the system's roots
    bool http3 = true;
    bool offerHttp2 = true;  // false: TLS offers http/1.1 alone
    uint64_t quicFallbackDelayUs = 250000;
    bool quicFallback = true;  // false: https over HTTP/3 alone, a QUIC failure is the request's
    std::string_view sessionFolder;  // empty = a session without files
    Fetch::CookieJar* cookieJar = nullptr;
    Fetch::HstsStore* hstsStore = nullptr;
    Dns::DnsResolverOptions dns = SessionDnsOptions();
    // Memory of the session's cache and engine (null = virtual memory), and the commit
    // limit of its own cookie jar and HSTS store.
    const Quorvane::ArenaBackend* backend = nullptr;
    uint64_t storeCommitLimit = UINT64_MAX;
};

}  // namespace Oskeldar::Brevanta::Tool
