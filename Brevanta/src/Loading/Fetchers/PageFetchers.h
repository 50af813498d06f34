#pragma once
// The page fetchers turn an address into a fetched document on the loader thread. The
// loader and the page load see only `PageFetcher`; `InternalPageFetcher` answers the
// internal addresses and hands everything else to the `NetworkPageFetcher` it wraps, which
// owns the network session, the compiled page store, the process's request folders and the
// two pages remembered for the store. Every operation runs on the loader thread except
// `RequestStop`, which the main thread calls while a fetch may be running.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compile/DeclarativeRefresh.h"
#include "Core/Profile.h"
#include "Core/Status.h"
#include "Core/Viewport.h"
#include "Loading/FetchFailure.h"
#include "Loading/Tool/DiscoveredPage.h"
#include "Loading/Tool/PageFetch.h"
#include "Loading/Tool/StoredPage.h"
#include "Net/Cookies/CookieJar.h"

namespace Oskeldar::Brevanta::Tool {
struct CompiledUiDoc;
struct PageStore;
class NetworkSession;
}  // namespace Oskeldar::Brevanta::Tool

namespace Oskeldar::Brevanta::Browser {

class BootTimeline;
class TabMemory;
using Target::QuorvaneUi::Viewport;
using CacheMode = Fetch::CacheMode;

// The user agent of the session and of every page fetch (111 characters).
extern const std::string_view kBrowserUserAgent;

struct FetcherSettings {
    // Passed unchanged into the session; both null in the browser.
    Dns::DnsResolver* resolver = nullptr;
    const Net::TlsConfig* trust = nullptr;
    std::uint64_t page_budget_us = 30000000;
    bool http3 = true;
    std::uint32_t max_cookies = 3300;
    std::uint32_t kept_after_purge = 3000;
    std::uint32_t max_per_domain = 180;
    std::uint32_t kept_per_domain = 150;
    std::uint32_t largest_cookie = 10240;  // bytes
    std::uint64_t data_url_limit = 33554432;  // decoded bytes of one data: URL sub-resource
    std::shared_ptr<TabMemory> memory;     // used when no tab supplies one
    bool page_store = true;
    bool speculative_requests = true;  // a document's sheets and images asked for as it arrives
};

// The folder of files one request may write. Its last reference removes the folder.
class PageFiles {
public:
    explicit PageFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~PageFiles();
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

struct FetchedDocument {
    Tool::Snapshot snapshot;
    std::shared_ptr<PageFiles> files;
    std::uint64_t bytes_written = 0;  // request files plus the session's stores meanwhile
    std::vector<Tool::ResourceSummary> resources;  // the document first
    bool unchanged = false;                        // a reload found the shown page unchanged
    bool cut_short = false;                        // the document's time ran out as it arrived
    std::optional<Tool::DiscoveredPage> discovered;
    std::optional<Tool::StoredPage> stored;
    std::uint64_t store_read_us = 0;
    std::uint64_t inputs_asked_us = 0;
    std::uint32_t inputs_held = 0;
    // The compiles that found the page's sheets and images, within the fetch's time.
    std::uint64_t discovery_us = 0;
    std::uint32_t discovery_compiles = 0;
};

struct LoadedPage {
    std::string url;
    std::string title;
    std::string base_url;
    std::string note;  // left empty by every producer here
    Viewport viewport;
    std::shared_ptr<const Tool::CompiledUiDoc> compiled;
    std::shared_ptr<PageFiles> files;
    std::vector<Tool::ResourceSummary> resources;
    bool models_changed = false;
    std::vector<std::string> model_urls;
    std::shared_ptr<const Tool::StoredPage> stored;
    std::optional<Compile::DeclarativeRefresh> refresh;  // the page's refresh meta
};

// The page's UI document text: the stored page's, else the compiled document's, else the note.
std::string_view PageUidocText(const LoadedPage& page);

// A failure keeps the network's code for the error page.
using FetchOutcome = Core::Expected<FetchedDocument, FetchFailure>;

class PageFetcher {
public:
    virtual ~PageFetcher() = default;
    virtual FetchOutcome Fetch(std::string_view address, const Viewport& viewport, std::uint64_t request_id) = 0;
    // A back or forward load.
    virtual FetchOutcome FetchForHistory(std::string_view address, const Viewport& viewport,
                                         std::uint64_t request_id) = 0;
    // A reload of the shown page.
    virtual FetchOutcome Revisit(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                                 const LoadedPage& shown) = 0;
    // Never reads the page store.
    virtual FetchOutcome FetchWithMode(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                                       CacheMode mode) = 0;
    virtual void RememberPage(std::shared_ptr<const LoadedPage> page) = 0;
    virtual void ClearCacheAndCookies() = 0;
    virtual void Idle() = 0;
    virtual void PrepareSession() = 0;
    // From the main thread: every fetch from now on ends early.
    virtual void RequestStop() = 0;

    // Set by the page load around one fetch: receives the page as it stands while
    // sub-resources are still on their way. A fetcher may never call it.
    std::function<void(FetchedDocument)> on_early;
};

class NetworkPageFetcher final : public PageFetcher {
public:
    NetworkPageFetcher(const ProfilePaths& paths, std::uint32_t pid, FetcherSettings settings, BootTimeline* timeline);
    // Saves the stores (and then the remembered pages) " at exit".
    ~NetworkPageFetcher() override;
    NetworkPageFetcher(const NetworkPageFetcher&) = delete;
    NetworkPageFetcher& operator=(const NetworkPageFetcher&) = delete;

    FetchOutcome Fetch(std::string_view address, const Viewport& viewport, std::uint64_t request_id) override;
    FetchOutcome FetchForHistory(std::string_view address, const Viewport& viewport,
                                 std::uint64_t request_id) override;
    FetchOutcome Revisit(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                         const LoadedPage& shown) override;
    FetchOutcome FetchWithMode(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                               CacheMode mode) override;
    void RememberPage(std::shared_ptr<const LoadedPage> page) override;
    void ClearCacheAndCookies() override;
    void Idle() override;
    void PrepareSession() override;
    void RequestStop() override;

    // Views for the shell's reports and for tests; loader thread.
    const Tool::NetworkSession* Session() const { return session_.get(); }
    const Fetch::CookieJar* Cookies() const { return cookie_jar_.get(); }
    bool HasPageStore() const { return page_store_ != nullptr; }
    std::vector<std::string> RememberedAddresses() const;
    // Any thread: grows after each stored page's line is said, so a waiter that sees it
    // grow also sees the line.
    std::uint64_t PageStoreBytes() const { return page_store_bytes_.load(std::memory_order_acquire); }
    std::uint64_t StoreSaveBytes() const { return store_save_bytes_; }
    // PrepareSession with its outcome: empty on success, else the failure's text.
    std::optional<std::string> SetUpSession() { return EnsureSession(); }

private:
    std::optional<std::string> EnsureProfileDirectories();
    std::optional<std::string> EnsureSession();
    std::optional<std::string> OpenSession();
    FetchOutcome FetchWith(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                           CacheMode mode, const Tool::FetchRevisit* revisit, bool may_use_store);
    bool SaveStores(bool at_exit);
    void SaveRememberedPages();

    struct PendingSetUp {
        std::filesystem::path profile;
        std::uint32_t pid = 0;
    };

    std::filesystem::path pages_;
    std::filesystem::path cache_;
    std::string cache_text_;
    FetcherSettings settings_;
    std::unique_ptr<Fetch::CookieJar> cookie_jar_;
    std::unique_ptr<Tool::NetworkSession> session_;
    std::unique_ptr<Tool::PageStore> page_store_;
    std::vector<std::shared_ptr<const LoadedPage>> remembered_;  // at most 2, newest last
    std::atomic<std::uint64_t> page_store_bytes_{0};
    std::uint64_t store_save_bytes_ = 0;
    // Written by the main thread, polled by the fetch: relaxed is enough for a flag that
    // only ever goes from 0 to 1.
    std::atomic<std::uint8_t> stop_{0};
    std::optional<PendingSetUp> pending_;
    std::filesystem::path crashes_;
    BootTimeline* timeline_;
};

// Creates nothing on disk.
std::unique_ptr<NetworkPageFetcher> MakeNetworkPageFetcher(const ProfilePaths& paths, std::uint32_t pid,
                                                           FetcherSettings settings, BootTimeline* timeline);

class InternalPageFetcher final : public PageFetcher {
public:
    InternalPageFetcher(PageFetcher& network, std::string profile_folder)
        : network_(network), profile_(std::move(profile_folder)) {}

    FetchOutcome Fetch(std::string_view address, const Viewport& viewport, std::uint64_t request_id) override;
    FetchOutcome FetchForHistory(std::string_view address, const Viewport& viewport,
                                 std::uint64_t request_id) override;
    FetchOutcome Revisit(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                         const LoadedPage& shown) override;
    FetchOutcome FetchWithMode(std::string_view address, const Viewport& viewport, std::uint64_t request_id,
                               CacheMode mode) override;
    void RememberPage(std::shared_ptr<const LoadedPage> page) override { network_.RememberPage(std::move(page)); }
    void ClearCacheAndCookies() override { network_.ClearCacheAndCookies(); }
    void Idle() override { network_.Idle(); }
    void PrepareSession() override { network_.PrepareSession(); }
    void RequestStop() override { network_.RequestStop(); }

private:
    std::optional<FetchOutcome> Answer(std::string_view address) const;

    PageFetcher& network_;
    std::string profile_;
};

}  // namespace Oskeldar::Brevanta::Browser
