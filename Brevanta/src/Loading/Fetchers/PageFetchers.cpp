#include "Loading/Fetchers/PageFetchers.h"

#include <cstdio>
#include <system_error>

#include "Compile/CompiledPage.h"
#include "Core/BootTimeline.h"
#include "Core/Crash/CrashReports.h"
#include "Core/ProgramLine.h"
#include "Loading/Address/Address.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/InternalPages.h"
#include "Loading/Tool/NetworkSession.h"
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Http/Client/HttpClient.h"

namespace Oskeldar::Brevanta::Browser {

namespace fs = std::filesystem;

const std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";

namespace {

using Text = Core::Unexpected<std::string>;

constexpr std::uint64_t kSessionBudgetUs = 60000000;
constexpr std::uint64_t kQuicFallbackDelayUs = 250000;
constexpr std::uint64_t kModelBudget = 33554432;

void ErrorLine(const std::string& text) { Core::ProgramLine(text); }

}  // namespace

PageFiles::~PageFiles() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

NetworkPageFetcher::NetworkPageFetcher(const ProfilePaths& paths, std::uint32_t pid, FetcherSettings settings,
                                       BootTimeline* timeline)
    : pages_(paths.pages),
      cache_(paths.cache),
      cache_text_(paths.cache.string()),
      settings_(std::move(settings)),
      pending_(PendingSetUp{paths.profile, pid}),
      crashes_(paths.crashes),
      timeline_(timeline) {}

std::unique_ptr<NetworkPageFetcher> MakeNetworkPageFetcher(const ProfilePaths& paths, std::uint32_t pid,
                                                           FetcherSettings settings, BootTimeline* timeline) {
    return std::make_unique<NetworkPageFetcher>(paths, pid, std::move(settings), timeline);
}

NetworkPageFetcher::~NetworkPageFetcher() {
    if (SaveStores(true)) SaveRememberedPages();
    page_store_.reset();
    session_.reset();
    cookie_jar_.reset();
}

std::optional<std::string> NetworkPageFetcher::EnsureProfileDirectories() {
    if (!pending_) return std::nullopt;
    if (timeline_) timeline_->Begin(kBootProfileDirectories);
    Core::TextResult<ProfilePaths> made = CreateProfileDirectories(pending_->profile, pending_->pid);
    if (!made) return std::move(made.error());
    pending_.reset();
    (void)PruneCrashReports(crashes_, 10);
    if (timeline_) timeline_->End(kBootProfileDirectories);
    return std::nullopt;
}

std::optional<std::string> NetworkPageFetcher::EnsureSession() {
    if (auto failed = EnsureProfileDirectories()) return failed;
    if (session_) return std::nullopt;
    if (timeline_) timeline_->Begin(kBootStores);
    StageScope stage(timeline_, kBootStores);
    if (!cookie_jar_) {
        const Fetch::CookieJarLimits limits{settings_.max_cookies, settings_.kept_after_purge, settings_.max_per_domain,
                                            settings_.kept_per_domain, settings_.largest_cookie};
        auto jar = Fetch::CookieJar::Create(limits);
        if (!jar) return "cookie jar: " + std::string(Core::ErrorName(jar.error()));
        cookie_jar_ = std::move(*jar);
    }
    return OpenSession();
}

std::optional<std::string> NetworkPageFetcher::OpenSession() {
    Tool::PageFetchOptions o;
    o.viewport = Viewport{};  // 1280 x 720, 16 px, ratio 1, no flags
    o.userAgent = kBrowserUserAgent;
    o.externalResolver = settings_.resolver;
    o.trust = settings_.trust;
    o.pageBudgetUs = kSessionBudgetUs;
    o.http3 = settings_.http3;
    o.quicFallbackDelayUs = kQuicFallbackDelayUs;
    o.sessionFolder = cache_text_;
    o.cookieJar = cookie_jar_.get();
    o.hstsStore = nullptr;  // the session makes its own
    o.modelBudget = kModelBudget;
    o.dataUrlLimit = settings_.data_url_limit;
    Core::TextResult<Tool::NetworkSessionPtr> opened = Tool::OpenNetworkSession(o);
    if (!opened) return std::move(opened.error());
    page_store_.reset();
    session_ = std::move(*opened);
    if (settings_.page_store) {
        auto store = std::make_unique<Tool::PageStore>(Tool::MakePageStore((cache_ / "pages").string()));
        store->compilerIdentity = Tool::CompilerIdentity();
        store->mostFiles = 1024;
        store->mostBytes = 67108864;
        store->level = 3;
        store->refreshAgeSeconds = 86400;
        store->clock = Tool::FileTimeNow;
        page_store_ = std::move(store);
    }
    return std::nullopt;
}

FetchOutcome NetworkPageFetcher::FetchWith(std::string_view address, const Viewport& viewport,
                                           std::uint64_t request_id, CacheMode mode,
                                           const Tool::FetchRevisit* revisit, bool may_use_store) {
    if (auto failed = EnsureSession()) return Text(std::move(*failed));
    auto files = std::make_shared<PageFiles>(pages_ / std::to_string(request_id));
    const std::string files_text = files->folder().string();
    Tool::PageFetchOptions o;
    o.viewport = viewport;
    o.userAgent = kBrowserUserAgent;
    o.pageBudgetUs = settings_.page_budget_us;
    o.http3 = true;
    o.quicFallbackDelayUs = kQuicFallbackDelayUs;
    o.cancel = &stop_;
    o.cacheMode = mode;
    o.modelBudget = kModelBudget;
    o.dataUrlLimit = settings_.data_url_limit;
    o.revisit = revisit;
    o.pageStore = may_use_store ? page_store_.get() : nullptr;
    o.pageStoreOn = page_store_ != nullptr;
    o.speculate = settings_.speculative_requests;
    // The discovery compiles in memory lent by the shared tab memory and gives it back
    // after the fetch; without one the session's own compile memory serves.
    std::optional<CompileMemory> lent;
    if (settings_.memory) {
        lent.emplace(settings_.memory->TakeCompileMemory());
        o.compileMemory = [&lent]() -> Compile::CompileMemory& { return lent->compile; };
    }
    if (on_early) {
        o.showEarly = [this, &files](const Tool::Snapshot& shown) {
            FetchedDocument early;
            early.snapshot = shown;
            early.files = files;  // the images written so far stay while the early page does
            on_early(std::move(early));
        };
    }
    const Http::HttpClient* client = session_->Engine().Client();
    const std::uint64_t quicFailures = client ? client->Counters().http3Failures : 0;
    Tool::PageFetchOutcome run = Tool::RunPageFetch(address, *session_, "", files_text, o);
    // The page does not say that QUIC gave way to TCP; the log does.
    if (client && client->Counters().http3Failures > quicFailures)
        Core::ProgramDetail("HTTP/3 gave way to TCP while fetching " + std::string(address) + ": " +
                            std::string(Core::ErrorName(client->Counters().lastHttp3Failure)));
    if (lent) settings_.memory->ReturnCompileMemory(std::move(*lent));
    if (!run) return Core::Unexpected<FetchFailure>(std::move(run.error()));
    Tool::PageFetchResult& r = *run;
    FetchedDocument doc;
    doc.snapshot = std::move(r.snapshot);
    if (r.filesWritten > 0) doc.files = std::move(files);
    doc.bytes_written = r.bytesWritten;
    doc.resources = std::move(r.summaries);
    doc.unchanged = r.unchanged;
    doc.cut_short = r.documentCut;
    doc.discovered = std::move(r.discovered);
    doc.stored = std::move(r.stored);
    doc.store_read_us = r.storeLookupUs;
    doc.inputs_asked_us = r.validationUs;
    doc.inputs_held = r.reusedInputs;
    doc.discovery_us = r.discoveryUs;
    doc.discovery_compiles = r.discoveryCompiles;
    return doc;
}

FetchOutcome NetworkPageFetcher::Fetch(std::string_view address, const Viewport& viewport, std::uint64_t id) {
    return FetchWith(address, viewport, id, CacheMode::Normal, nullptr, true);
}

FetchOutcome NetworkPageFetcher::FetchForHistory(std::string_view address, const Viewport& viewport,
                                                 std::uint64_t id) {
    return FetchWith(address, viewport, id, CacheMode::HistoryNavigation, nullptr, true);
}

FetchOutcome NetworkPageFetcher::Revisit(std::string_view address, const Viewport& viewport, std::uint64_t id,
                                         const LoadedPage& shown) {
    if (!shown.compiled) return FetchWith(address, viewport, id, CacheMode::Reload, nullptr, true);
    Tool::FetchRevisit revisit;
    revisit.snapshot = &shown.compiled->snapshot;
    revisit.summaries = shown.resources.data();
    revisit.summaryCount = shown.resources.size();
    revisit.layoutWidth = shown.compiled->page.viewport.width;  // as the page store records it
    return FetchWith(address, viewport, id, CacheMode::Reload, &revisit, true);
}

FetchOutcome NetworkPageFetcher::FetchWithMode(std::string_view address, const Viewport& viewport, std::uint64_t id,
                                               CacheMode mode) {
    return FetchWith(address, viewport, id, mode, nullptr, false);
}

void NetworkPageFetcher::RememberPage(std::shared_ptr<const LoadedPage> page) {
    if (!page_store_ || !page || !page->compiled || page->resources.empty()) return;
    const Tool::ResourceSummary& first = page->resources.front();
    // The third row fact says the engine served the body from the entry's cache file; a
    // body the cache stored from the network is held by an entry as well (its key, and the
    // validators the fetch read back from the cache, say so), so a first visit is kept too.
    const bool from_cache_file = first.fromCacheFile || first.rowFacts[2] != 0;
    const bool stored_by_cache = first.cacheKey != 0 && (first.validators[0] != 0 || first.validators[1] != 0);
    if (first.kind != Tool::ResourceKind::Document || !first.fetched || !(from_cache_file || stored_by_cache)) return;
    std::erase_if(remembered_, [&](const std::shared_ptr<const LoadedPage>& p) { return p->url == page->url; });
    if (remembered_.size() >= 2) remembered_.erase(remembered_.begin());
    remembered_.push_back(std::move(page));
}

std::vector<std::string> NetworkPageFetcher::RememberedAddresses() const {
    std::vector<std::string> out;
    for (const auto& p : remembered_) out.push_back(p->url);
    return out;
}

bool NetworkPageFetcher::SaveStores(bool at_exit) {
    if (!session_) return false;
    const std::uint64_t before = session_->BytesWritten();
    const std::optional<std::string> failed = session_->Save(at_exit);
    if (failed) ErrorLine(*failed);
    const std::uint64_t after = session_->BytesWritten();
    if (after > before) {
        store_save_bytes_ += after - before;
        Core::ProgramDetail("saved the cache index and stores, " + std::to_string(after - before) + " B" +
                  (at_exit ? " at exit" : ""));
    }
    return !failed;
}

void NetworkPageFetcher::SaveRememberedPages() {
    std::vector<std::shared_ptr<const LoadedPage>> pages = std::move(remembered_);
    remembered_.clear();
    if (!session_ || !page_store_) return;
    std::array<std::uint8_t, 16> identity{};
    if (const Fetch::HttpCache* cache = session_->Cache()) std::copy(cache->Salt().begin(), cache->Salt().end(), identity.begin());
    for (const auto& page : pages) {
        Core::TextResult<std::uint64_t> written = Text(std::string("no compiled document"));
        if (page->compiled) {
            Core::TextResult<Tool::StoredPage> storable =
                Tool::CheckStorable(*page->compiled, page->resources, page->viewport, identity);
            if (storable) written = Tool::WriteStoredPage(*page_store_, *storable);
            else written = Text(std::move(storable.error()));
        }
        if (written) {
            const std::size_t uidoc = page->stored ? page->stored->document.size()
                                                   : page->compiled->translation.text.size();
            Core::ProgramDetail("stored the compiled page of " + page->url + ", " + std::to_string(*written) + " B for " +
                      std::to_string(uidoc) + " B of UIDOC");
            page_store_bytes_.fetch_add(*written, std::memory_order_release);
        } else {
            ErrorLine("the compiled page of " + page->url + " was not stored: " + written.error());
        }
    }
}

void NetworkPageFetcher::Idle() {
    if (SaveStores(false)) SaveRememberedPages();
    if (session_) session_->Engine().Idle();
}

void NetworkPageFetcher::PrepareSession() { (void)EnsureSession(); }

void NetworkPageFetcher::ClearCacheAndCookies() {
    (void)EnsureProfileDirectories();
    remembered_.clear();
    page_store_.reset();
    session_.reset();
    cookie_jar_.reset();
    // The user was already told the cache is cleared: every failure from here on is said
    // on standard error rather than lost.
    std::error_code ec;
    fs::remove_all(cache_, ec);
    if (ec) ErrorLine("cannot remove " + cache_text_ + ": " + ec.message());
    ec.clear();
    fs::create_directories(cache_, ec);
    if (ec) ErrorLine("cannot create " + cache_text_ + ": " + ec.message());
    if (auto failed = EnsureSession()) ErrorLine(*failed);
}

void NetworkPageFetcher::RequestStop() { stop_.store(1, std::memory_order_relaxed); }

namespace {
// The wrapped fetcher shows early pages through the hook set on the wrapper.
struct LendEarly {
    LendEarly(PageFetcher& from, PageFetcher& to) : to_(to) { to_.on_early = from.on_early; }
    ~LendEarly() { to_.on_early = nullptr; }
    PageFetcher& to_;
};
}  // namespace

std::optional<FetchOutcome> InternalPageFetcher::Answer(std::string_view address) const {
    if (!IsInternalPageUrl(address)) return std::nullopt;
    Core::TextResult<std::string> html = InternalPage(address, profile_);
    if (!html) return FetchOutcome(Text(std::move(html.error())));
    FetchedDocument doc;
    doc.snapshot.documentUrl = std::string(address);
    doc.snapshot.documentBody.assign(html->begin(), html->end());
    return FetchOutcome(std::move(doc));
}

FetchOutcome InternalPageFetcher::Fetch(std::string_view address, const Viewport& viewport, std::uint64_t id) {
    if (auto own = Answer(address)) return std::move(*own);
    const LendEarly lent(*this, network_);
    return network_.Fetch(address, viewport, id);
}

FetchOutcome InternalPageFetcher::FetchForHistory(std::string_view address, const Viewport& viewport,
                                                  std::uint64_t id) {
    if (auto own = Answer(address)) return std::move(*own);
    const LendEarly lent(*this, network_);
    return network_.FetchForHistory(address, viewport, id);
}

FetchOutcome InternalPageFetcher::Revisit(std::string_view address, const Viewport& viewport, std::uint64_t id,
                                          const LoadedPage& shown) {
    if (auto own = Answer(address)) return std::move(*own);
    const LendEarly lent(*this, network_);
    return network_.Revisit(address, viewport, id, shown);
}

FetchOutcome InternalPageFetcher::FetchWithMode(std::string_view address, const Viewport& viewport,
                                                std::uint64_t id, CacheMode mode) {
    if (auto own = Answer(address)) return std::move(*own);
    const LendEarly lent(*this, network_);
    return network_.FetchWithMode(address, viewport, id, mode);
}

}  // namespace Oskeldar::Brevanta::Browser
