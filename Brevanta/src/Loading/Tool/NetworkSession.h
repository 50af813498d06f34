#pragma once
// The network session: the cookie jar, the HSTS store, the HTTP cache in the session folder
// and the fetch engine that every page fetch shares, with the store files ("hsts",
// "alt-svc", "dns") in which the HSTS store, the Alt-Svc store and the DNS cache survive
// between runs. Loader thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"
#include "Loading/Tool/PageFetchOptions.h"
#include "Net/Fetch/FetchEngine.h"

namespace Oskeldar::Brevanta::Fetch {
class CookieJar;
class HstsStore;
class HttpCache;
}  // namespace Oskeldar::Brevanta::Fetch

namespace Oskeldar::Brevanta::Tool {

// Largest sizes read at opening; a bigger or empty file counts as present but empty.
inline constexpr uint64_t kHstsFileLimit = 17235980;
inline constexpr uint64_t kAltSvcFileLimit = 17356;
inline constexpr uint64_t kDnsFileLimit = 95289356;
// The size of a store file that holds no entry.
inline constexpr uint64_t kEmptyStoreFileBytes = 12;

using Bytes = std::vector<uint8_t>;

struct DnsSave {
    uint32_t value = 0;  // what the cache's serialiser reported
    uint64_t size = 0;
};

class NetworkSession {
public:
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    // At idle with false, at exit with true.
    std::optional<std::string> Save(bool atExit);
    // Store files written by the session plus what the HTTP cache wrote.
    uint64_t BytesWritten() const;

    Fetch::FetchEngine& Engine() const { return *engine_; }
    Fetch::HttpCache* Cache() const { return cache_.get(); }
    Fetch::CookieJar* Cookies() const { return cookieJar_; }
    Fetch::HstsStore* Hsts() const { return hsts_; }
    std::string_view Folder() const { return folder_; }
    bool DnsFileOn() const { return dnsFileOn_; }
    Compile::CompileMemory& FallbackCompileMemory() { return *compileMemory_; }
    // What the session handed to the fetch engine at its creation.
    const Fetch::FetchEngineConfig& EngineConfig() const { return engineConfig_; }

private:
    friend Core::TextResult<std::unique_ptr<NetworkSession>> OpenNetworkSession(const PageFetchOptions& options);
    NetworkSession() = default;
    std::optional<std::string> Open(const PageFetchOptions& options);
    std::optional<std::string> WriteStoreFileIfChanged(std::optional<Bytes>& last, const std::optional<Bytes>& now,
                                                       std::string_view name);
    std::string SessionErrorText(std::string_view message) const;

    // Members in the order of construction; destruction runs the reverse.
    std::unique_ptr<Fetch::CookieJar> ownCookieJar_;
    Fetch::CookieJar* cookieJar_ = nullptr;
    std::unique_ptr<Fetch::HstsStore> ownHsts_;
    Fetch::HstsStore* hsts_ = nullptr;
    bool ownsHsts_ = false;
    std::string folder_;
    std::string userAgent_;
    std::unique_ptr<Fetch::HttpCache> cache_;
    Fetch::FetchEnginePtr engine_;
    Fetch::FetchEngineConfig engineConfig_;
    std::optional<Bytes> lastHsts_;
    std::optional<Bytes> lastAltSvc_;
    // Wall minus steady seconds used by the last alt-svc save (see Save).
    std::optional<int64_t> altSvcWallOffset_;
    uint64_t bytesWritten_ = 0;
    bool dnsFileOn_ = false;
    std::optional<uint64_t> dnsChangeMark_;
    DnsSave lastDnsSave_;
    std::unique_ptr<Compile::CompileMemory> compileMemory_;
};

using NetworkSessionPtr = std::unique_ptr<NetworkSession>;

// The session for the options, or the error text ("network: ", "cache " + folder + ": ").
// A failed opening frees everything it made.
Core::TextResult<NetworkSessionPtr> OpenNetworkSession(const PageFetchOptions& options);

// The fetch-engine configuration record of a session over these stores.
Fetch::FetchEngineConfig SessionEngineConfig(const PageFetchOptions& options, std::string_view userAgent,
                                             Fetch::CookieJar* jar, Fetch::HttpCache* cache, Fetch::HstsStore* hsts);

// 32 bytes that differ between builds whose compiled pages are not interchangeable.
const std::array<uint8_t, 32>& CompilerIdentity();

// Absent when the file cannot be opened; empty when it is empty or larger than `limit`.
std::optional<Bytes> ReadWholeFile(std::string_view path, uint64_t limit);
// Creates the parent folders, writes the bytes, and judges success after the close.
Core::Status WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace Oskeldar::Brevanta::Tool
