#include "Shell/Tabs/TabList.h"

#include <algorithm>
#include <utility>

#include "Core/Breadcrumbs.h"
#include "Loading/Address/Address.h"
#include "Loading/Fetchers/PageFetchers.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/Loader.h"
#include "Loading/Tool/SnapshotCompile.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

using Crash::BreadcrumbKind;

void Crumb(BreadcrumbKind kind, std::uint64_t a, std::uint64_t b, std::string_view url = {}) {
    // Breadcrumbs hold 32-bit numbers: request ids keep their low half.
    Crash::Breadcrumbs::Global().Add(kind, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                                     Crash::BreadcrumbUrl(url));
}

LoadTimings TimingsOf(const LoadResult& r) {
    return LoadTimings{r.fetch_us,      r.compile_us,      r.discovery_us, r.discovery_compiles,
                       r.bytes_written, r.unchanged,       r.from_store,   r.store_read_us,
                       r.inputs_asked_us, r.inputs_total,  r.inputs_held};
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The models of the shown page whose engine-side names the engine reported, by address.
// A stored page names its models by file path; a compiled page by the file path it
// loaded, whose address is the fetched model's URL.
std::vector<std::string> ReportedModelAddresses(const LoadedPage& page, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    if (page.stored)
        for (const Tool::StoredInput& in : page.stored->inputs)
            if (in.kind == Tool::ResourceKind::Model && in.found && Listed(names, in.second))
                out.emplace_back(in.address);
    if (page.compiled) {
        const Compile::ModelRows& rows = page.compiled->page.models;
        for (std::size_t m = 0; m < rows.Size(); ++m) {
            if (m >= rows.state.size() || rows.state[m] != 2 || m >= rows.loaded.size()) continue;
            if (!Listed(names, rows.loaded[m])) continue;
            for (const Tool::FetchedModel& f : page.compiled->snapshot.models)
                if (f.filePath == rows.loaded[m]) {
                    out.push_back(f.url);
                    break;
                }
        }
    }
    return out;
}

}  // namespace

TabList::TabList(Loader& loader, const Viewport& viewport, std::shared_ptr<TabMemory> shared)
    : loader_(loader), viewport_(viewport), shared_memory_(std::move(shared)) {}

TabList::~TabList() = default;

// ---- queries ---------------------------------------------------------------------------

const Tab* TabList::FindTab(std::uint32_t id) const noexcept {
    if (id == 0) return nullptr;
    for (const Tab& t : tabs_)
        if (t.id == id) return &t;
    return nullptr;
}

Tab* TabList::Find(std::uint32_t id) noexcept { return const_cast<Tab*>(FindTab(id)); }

Tab* TabList::FindByRequest(std::uint64_t request_id) noexcept {
    if (request_id == 0) return nullptr;
    for (Tab& t : tabs_)
        if (t.request_id == request_id) return &t;
    return nullptr;
}

std::size_t TabList::CurrentIndex() const noexcept {
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].id == current_) return i;
    return tabs_.size();
}

std::string_view TabList::AddressText(const Tab& tab) const noexcept {
    if (!tab.Idle() && tab.load_kind != LoadKind::LayOutAgain) return AddressForDisplay(tab.loading_url);
    if (!tab.stopped_url.empty()) return AddressForDisplay(tab.stopped_url);
    const HistoryEntry* entry = tab.CurrentEntry();
    return entry ? AddressForDisplay(entry->url) : std::string_view{};
}

std::string_view TabList::TabLabel(const Tab& tab) const noexcept {
    if (tab.page && !tab.page->title.empty()) return tab.page->title;
    const HistoryEntry* entry = tab.CurrentEntry();
    if (entry) return entry->url;
    return tab.Idle() ? std::string_view(tab.stopped_url) : std::string_view(tab.loading_url);
}

bool TabList::CanGoBack() const noexcept {
    const Tab* t = CurrentTab();
    return t && !t->history.empty() && t->history_index > 0;
}

bool TabList::CanGoForward() const noexcept {
    const Tab* t = CurrentTab();
    return t && std::size_t(t->history_index) + 1 < t->history.size();
}

ShownPage TabList::ShownPageOf(const Tab& tab) const {
    ShownPage shown{tab.id, std::nullopt};
    if (tab.page) shown.page_changes = tab.page_changes;
    return shown;
}

bool TabList::ShownPageChanged(const ShownPage& previous, const ShownPage& current, bool keep) noexcept {
    return !(previous == current) && !keep;
}

std::vector<std::string> TabList::TakePendingErrors() {
    std::vector<std::string> out;
    out.swap(pending_errors_);
    return out;
}

// ---- internal steps --------------------------------------------------------------------

void TabList::StartLoad(Tab& tab, LoadKind kind, std::string url, std::uint32_t position) {
    if (tab.request_id != 0) loader_.Cancel(tab.request_id);
    tab.kept_scroll.reset();  // belongs to the re-layout this load supersedes
    tab.stopped_url.clear();
    tab.request_id = next_request_id_++;
    tab.load_kind = kind;
    tab.target_index = position;
    tab.loading_url = std::move(url);
    tab.replaces_entry = false;
    ++revision_;

    const BreadcrumbKind crumb = kind == LoadKind::History  ? BreadcrumbKind::Traverse
                                 : kind == LoadKind::Reload ? BreadcrumbKind::Reload
                                                            : BreadcrumbKind::Navigate;
    Crumb(crumb, tab.id, tab.request_id, tab.loading_url);

    LoadRequest request;
    request.id = tab.request_id;
    request.url = std::string(StripUrlFragment(tab.loading_url));
    request.viewport = viewport_;
    request.memory = tab.memory;
    request.history = kind == LoadKind::History;
    request.reload = kind == LoadKind::Reload;
    if (kind == LoadKind::Reload && tab.page && tab.error.empty() && SameViewport(tab.page->viewport, viewport_))
        request.revisit = tab.page;
    request.fragment = std::string(UrlFragment(tab.loading_url));
    request.has_fragment = !request.fragment.empty();
    loader_.Enqueue(std::move(request));
}

void TabList::StartLayOutAgain(Tab& tab, std::shared_ptr<const LoadedPage> page) {
    if (!page) page = tab.page;
    if (!page) return;
    if (tab.request_id != 0) loader_.Cancel(tab.request_id);
    tab.request_id = next_request_id_++;
    tab.load_kind = LoadKind::LayOutAgain;
    tab.loading_url.clear();
    Crumb(BreadcrumbKind::Relayout, viewport_.width, viewport_.height, tab.page ? tab.page->url : page->url);

    LoadRequest request;
    request.id = tab.request_id;
    request.url = tab.page ? tab.page->url : page->url;
    request.viewport = viewport_;
    request.relayout = std::move(page);
    request.memory = tab.memory;
    if (const HistoryEntry* entry = tab.CurrentEntry()) request.fragment = std::string(UrlFragment(entry->url));
    loader_.Enqueue(std::move(request));
}

void TabList::RestyleForFragment(Tab& tab, ScrollRequest scroll) {
    if (!tab.page || !tab.page->compiled || !tab.page->compiled->page.matchesTarget) return;
    tab.kept_scroll = std::move(scroll);
    StartLayOutAgain(tab, nullptr);
}

void TabList::CancelLoad(Tab& tab) {
    tab.stopped_url.clear();
    if (tab.request_id == 0 || tab.load_kind == LoadKind::LayOutAgain) return;
    loader_.Cancel(tab.request_id);
    tab.request_id = 0;
    tab.loading_url.clear();
    ++revision_;
}

void TabList::ApplyResult(Tab& tab, LoadResult result) {
    // An early page leaves the load running: its request and address stay.
    const bool interim = result.interim;
    const bool shown_early = tab.shown_early;
    const std::string loading_url = tab.loading_url;
    if (!interim) {
        tab.loading_url.clear();
        tab.request_id = 0;
        tab.shown_early = false;
    }
    ++revision_;

    if (tab.load_kind == LoadKind::LayOutAgain) {
        std::optional<ScrollRequest> kept = std::move(tab.kept_scroll);
        tab.kept_scroll.reset();
        // A failed re-layout is silent: the page shown stays.
        if (!result.error.empty() || !result.page) return;
        tab.timings = TimingsOf(result);
        tab.page = std::move(result.page);
        if (kept) {
            tab.scroll_request = std::move(*kept);
        } else {
            const HistoryEntry* entry = tab.CurrentEntry();
            tab.scroll_request = ScrollRequest{ScrollKind::Fraction, entry ? entry->fraction : 0.0f, {}};
        }
        ++tab.results_applied;
        return;
    }

    if (!result.page) {
        tab.error = result.error;
        pending_errors_.push_back(std::move(result.error));
        return;
    }

    if (!result.notice.empty()) pending_errors_.push_back(std::move(result.notice));
    const bool failed = !result.error.empty();
    const std::string_view fragment = UrlFragment(loading_url);
    HistoryEntry entry;
    entry.url = failed ? loading_url : JoinUrlFragment(result.page->url, fragment);
    if (!failed) entry.title = result.page->title;

    if (shown_early && !tab.history.empty()) {
        // The page this load showed early is brought up to date where the user has it.
        if (tab.history_index >= tab.history.size()) tab.history_index = std::uint32_t(tab.history.size() - 1);
        HistoryEntry& at = tab.history[tab.history_index];
        at.url = std::move(entry.url);
        at.title = std::move(entry.title);
        tab.scroll_request = ScrollRequest{ScrollKind::Offset, at.offset, {}};
    } else if (tab.load_kind == LoadKind::Navigate && tab.replaces_entry && tab.history_index < tab.history.size()) {
        // A page's immediate refresh takes the place of the page in the history.
        tab.history[tab.history_index] = std::move(entry);
        tab.scroll_request = (!fragment.empty() && !failed) ? ScrollRequest{ScrollKind::Anchor, 0, std::string(fragment)}
                                                            : ScrollRequest{};
    } else if (tab.load_kind == LoadKind::Navigate || tab.history.empty()) {
        if (!tab.history.empty()) tab.history.resize(std::size_t(tab.history_index) + 1);
        tab.history.push_back(std::move(entry));
        tab.history_index = static_cast<std::uint32_t>(tab.history.size() - 1);
        tab.scroll_request = (!fragment.empty() && !failed) ? ScrollRequest{ScrollKind::Anchor, 0, std::string(fragment)}
                                                            : ScrollRequest{};
    } else {
        if (tab.load_kind == LoadKind::History)
            tab.history_index = std::min<std::uint32_t>(tab.target_index, std::uint32_t(tab.history.size() - 1));
        if (tab.history_index >= tab.history.size()) tab.history_index = std::uint32_t(tab.history.size() - 1);
        HistoryEntry& at = tab.history[tab.history_index];
        at.url = std::move(entry.url);
        at.title = std::move(entry.title);
        tab.scroll_request = ScrollRequest{ScrollKind::Offset, at.offset, {}};
    }

    // The final page of an early one replaces it in place; an error page is a new page.
    if (result.page != tab.page && (!shown_early || failed)) ++tab.page_changes;
    tab.page = std::move(result.page);
    tab.error = std::move(result.error);
    tab.timings = TimingsOf(result);
    ++tab.results_applied;
    if (interim) {
        tab.shown_early = true;
        return;
    }

    if (tab.id == current_ && !SameViewport(tab.page->viewport, viewport_)) StartLayOutAgain(tab, nullptr);
}

bool TabList::NeedsLayOutAgain(const Tab& tab) const noexcept {
    return tab.page && tab.Idle() && !SameViewport(tab.page->viewport, viewport_);
}

bool TabList::Poll() {
    bool applied = false;
    for (LoadResult& result : loader_.TakeResults()) {
        Tab* tab = FindByRequest(result.id);
        if (!tab) continue;  // cancelled, superseded or its tab closed
        ApplyResult(*tab, std::move(result));
        applied = true;
    }
    return applied;
}

// ---- commands --------------------------------------------------------------------------

std::uint32_t TabList::OpenTab(std::string_view url, bool select) {
    Tab tab;
    tab.id = next_tab_id_++;
    tab.memory = shared_memory_ ? shared_memory_ : std::make_shared<TabMemory>();
    tabs_.push_back(std::move(tab));
    Tab& added = tabs_.back();
    if (select || tabs_.size() == 1) current_ = added.id;
    last_tab_closed_ = false;
    Crumb(BreadcrumbKind::TabOpened, added.id, 0);
    StartLoad(added, LoadKind::Navigate, std::string(url), 0);
    return added.id;
}

void TabList::CloseTab(std::uint32_t id) {
    const auto it = std::find_if(tabs_.begin(), tabs_.end(), [id](const Tab& t) { return t.id == id; });
    if (id == 0 || it == tabs_.end()) return;
    if (it->request_id != 0) loader_.Cancel(it->request_id);
    const std::size_t position = std::size_t(it - tabs_.begin());
    tabs_.erase(it);
    Crumb(BreadcrumbKind::TabClosed, id, 0);
    ++revision_;
    if (tabs_.empty()) {
        current_ = 0;
        last_tab_closed_ = true;
        return;
    }
    if (id == current_) SelectTab(tabs_[std::min(position, tabs_.size() - 1)].id);
}

void TabList::SelectTab(std::uint32_t id) {
    Tab* tab = Find(id);
    if (!tab) return;
    ++revision_;
    current_ = id;
    Crumb(BreadcrumbKind::TabActivated, id, 0);
    if (NeedsLayOutAgain(*tab)) StartLayOutAgain(*tab, nullptr);
}

void TabList::SelectTabAt(std::size_t position) {
    if (position < tabs_.size()) SelectTab(tabs_[position].id);
}

void TabList::SelectLastTab() {
    if (!tabs_.empty()) SelectTab(tabs_.back().id);
}

void TabList::SelectRelative(std::int64_t delta) {
    if (tabs_.empty()) return;
    const std::int64_t n = std::int64_t(tabs_.size());
    const std::int64_t c = std::int64_t(CurrentIndex());
    SelectTab(tabs_[std::size_t(((c + delta) % n + n) % n)].id);
}

void TabList::Navigate(std::string_view typed) {
    const NormalizedAddress address = NormalizeAddress(typed);
    switch (address.kind) {
        case AddressKind::Search: LoadInTab(current_, SearchPageUrl(address.text)); break;
        case AddressKind::Web:
        case AddressKind::Internal:
        case AddressKind::OtherScheme: LoadInTab(current_, address.text); break;
        default: break;
    }
}

void TabList::LoadInTab(std::uint32_t id, std::string_view url) {
    Tab* tab = Find(id);
    if (!tab) return;
    const HistoryEntry* entry = tab->CurrentEntry();
    if (tab->page && entry && entry->url == url)
        StartLoad(*tab, LoadKind::Reload, std::string(url), tab->history_index);
    else
        StartLoad(*tab, LoadKind::Navigate, std::string(url), 0);
}

void TabList::FollowRefresh(std::uint32_t id, std::string_view url, bool replace) {
    Tab* tab = Find(id);
    if (!tab) return;
    StartLoad(*tab, LoadKind::Navigate, std::string(url), 0);
    tab->replaces_entry = replace;
}

void TabList::Reload() {
    Tab* tab = Find(current_);
    if (!tab || tab->history.empty()) return;
    const HistoryEntry* entry = tab->CurrentEntry();
    if (!entry) return;
    StartLoad(*tab, LoadKind::Reload, entry->url, tab->history_index);
}

void TabList::Stop() {
    Tab* tab = Find(current_);
    if (!tab) return;
    // What the user typed stays in the field, as it does when a load fails.
    std::string typed = !tab->Idle() && tab->load_kind == LoadKind::Navigate ? tab->loading_url : std::string();
    CancelLoad(*tab);
    if (!typed.empty()) tab->stopped_url = std::move(typed);
}

void TabList::GoHistory(std::int64_t delta) {
    Tab* tab = Find(current_);
    if (!tab || tab->history.empty()) return;
    const bool history_in_flight = !tab->Idle() && tab->load_kind == LoadKind::History;
    const std::int64_t base = history_in_flight ? tab->target_index : tab->history_index;
    const std::int64_t position = base + delta;
    if (position < 0 || position >= std::int64_t(tab->history.size())) return;
    const HistoryEntry* current = tab->CurrentEntry();
    const HistoryEntry& next = tab->history[std::size_t(position)];
    if (tab->error.empty() && current && StripUrlFragment(current->url) == StripUrlFragment(next.url)) {
        CancelLoad(*tab);
        const bool other_fragment = UrlFragment(current->url) != UrlFragment(next.url);
        tab->history_index = std::uint32_t(position);
        SetScrollRequest(tab->id, ScrollRequest{ScrollKind::Offset, next.offset, {}});
        if (other_fragment) RestyleForFragment(*tab, ScrollRequest{ScrollKind::Offset, next.offset, {}});
        return;
    }
    StartLoad(*tab, LoadKind::History, next.url, std::uint32_t(position));
}

LinkTarget TabList::ActivateLink(std::string_view href, bool new_tab) {
    Tab* tab = Find(current_);
    const LoadedPage* page = tab ? tab->page.get() : nullptr;
    LinkTarget target = ResolveLink(page ? std::string_view(page->url) : std::string_view{},
                                    page ? std::string_view(page->base_url) : std::string_view{}, href);
    if (target.kind == LinkKind::SameDocument && page) {
        if (new_tab) {
            OpenTab(JoinUrlFragment(target.url, target.fragment), false);
            return target;
        }
        CancelLoad(*tab);
        const HistoryEntry* entry = tab->CurrentEntry();
        const bool other_fragment = !entry || UrlFragment(entry->url) != target.fragment;
        HistoryEntry added{target.url + "#" + target.fragment, entry ? entry->title : std::string(), 0, 0};
        if (!tab->history.empty()) tab->history.resize(std::size_t(tab->history_index) + 1);
        tab->history.push_back(std::move(added));
        tab->history_index = std::uint32_t(tab->history.size() - 1);
        SetScrollRequest(tab->id, ScrollRequest{ScrollKind::Anchor, 0, target.fragment});
        if (other_fragment) RestyleForFragment(*tab, ScrollRequest{ScrollKind::Anchor, 0, target.fragment});
    } else if (target.kind == LinkKind::Load && tab) {
        const std::string url = JoinUrlFragment(target.url, target.fragment);
        if (new_tab)
            OpenTab(url, false);
        else
            LoadInTab(tab->id, url);
    }
    return target;
}

void TabList::SetViewport(const Viewport& viewport) {
    if (SameViewport(viewport, viewport_)) return;
    viewport_ = viewport;
    ++revision_;
    Tab* tab = Find(current_);
    if (tab && tab->page && (tab->Idle() || tab->load_kind == LoadKind::LayOutAgain)) StartLayOutAgain(*tab, nullptr);
}

bool TabList::LayOutCurrentAgain(std::optional<ScrollRequest> scroll) {
    Tab* tab = Find(current_);
    if (!tab || !tab->page || !tab->page->stored) return false;
    if (tab->Idle()) {
        tab->kept_scroll = std::move(scroll);
        StartLayOutAgain(*tab, nullptr);
    }
    return true;
}

bool TabList::ShowModelFallbacks(const std::vector<std::string>& names) {
    Tab* tab = Find(current_);
    if (!tab || !tab->Idle() || !tab->page || (!tab->page->compiled && !tab->page->stored)) return false;
    auto copy = std::make_shared<LoadedPage>(*tab->page);
    // An address already listed is not listed again, so a repeated report starts nothing.
    for (std::string& address : ReportedModelAddresses(*tab->page, names))
        if (!Listed(copy->model_urls, address)) copy->model_urls.push_back(std::move(address));
    if (copy->model_urls.size() == tab->page->model_urls.size()) return false;
    StartLayOutAgain(*tab, std::move(copy));
    return true;
}

void TabList::RememberScroll(std::uint32_t id, float offset, float fraction) {
    Tab* tab = Find(id);
    if (!tab || tab->history.empty() || tab->history_index >= tab->history.size()) return;
    HistoryEntry& entry = tab->history[tab->history_index];
    entry.offset = offset;
    entry.fraction = fraction;
    tab->scroll_request = ScrollRequest{ScrollKind::Offset, offset, {}};
}

void TabList::SetScrollRequest(std::uint32_t id, ScrollRequest request) {
    Tab* tab = Find(id);
    if (!tab) return;
    tab->scroll_request = std::move(request);
    ++tab->scroll_requests;
    ++revision_;
}

}  // namespace Oskeldar::Brevanta::Browser
