#pragma once
// The browser's model of its tabs: each tab's history, the page it shows, the text of its
// last failed load and the one request it may have in flight on the loader. Every load
// starts here (typed addresses, links, back and forward, reload, new tabs, re-layouts for
// a new viewport) and every finished load comes back through `Poll`, once per frame.
//
// Main thread only, no locks: the loader's `Enqueue`, `Cancel` and `TakeResults` are the
// only calls that cross threads, and they lock inside the loader. Pages are shared
// constants; a changed page is always a copy.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Viewport.h"
#include "Loading/LoadRecords.h"
#include "Shell/Links/PageLinks.h"

namespace Oskeldar::Brevanta::Browser {

class Loader;
using Target::QuorvaneUi::Viewport;

struct HistoryEntry {
    std::string url;  // with its fragment when it has one
    std::string title;
    float offset = 0;    // last scroll offset, page pixels
    float fraction = 0;  // last scroll position over the scrollable height, 0 to 1
};

enum class LoadKind : std::uint8_t { Navigate = 0, History = 1, Reload = 2, LayOutAgain = 3 };

enum class ScrollKind : std::uint8_t { None = 0, Offset = 1, Fraction = 2, Anchor = 3 };

// Where the page is scrolled when it is next shown.
struct ScrollRequest {
    ScrollKind kind = ScrollKind::None;
    float value = 0;     // the offset or the fraction; 0 for the other kinds
    std::string anchor;  // the fragment name of an anchor request

    bool operator==(const ScrollRequest&) const = default;
};

// The figures of the last applied load, for the load timings report.
struct LoadTimings {
    std::uint64_t fetch_us = 0;
    std::uint64_t compile_us = 0;
    std::uint64_t discovery_us = 0;
    std::uint32_t discovery_compiles = 0;
    std::uint64_t bytes_written = 0;
    bool unchanged = false;
    bool from_store = false;
    std::uint64_t store_read_us = 0;
    std::uint64_t inputs_asked_us = 0;
    std::uint32_t inputs_total = 0;
    std::uint32_t inputs_held = 0;
};

struct Tab {
    std::uint32_t id = 0;  // never reused within the process
    std::vector<HistoryEntry> history;  // oldest first
    std::uint32_t history_index = 0;    // meaningful only with a non-empty history
    std::shared_ptr<const LoadedPage> page;
    std::string error;            // of the last applied result; empty after a clean load
    std::uint64_t request_id = 0;  // the request in flight; 0 when idle
    LoadKind load_kind = LoadKind::Navigate;  // of the request in flight, or of the last one
    std::string loading_url;      // kept while a navigation, history or reload request runs
    std::string stopped_url;      // a navigation the user stopped: its address stays shown
    std::uint32_t target_index = 0;  // where a history or reload request lands
    ScrollRequest scroll_request;
    std::uint64_t results_applied = 0;  // pages brought (error pages too) and re-layouts done
    std::uint64_t page_changes = 0;     // page objects replaced by loads that were not re-layouts
    std::uint64_t scroll_requests = 0;  // `SetScrollRequest` calls
    LoadTimings timings;
    std::shared_ptr<TabMemory> memory;
    std::optional<ScrollRequest> kept_scroll;  // restored after a pending re-layout
    bool shown_early = false;  // the load in flight already shows its page as it stood
    bool replaces_entry = false;  // the navigation in flight takes the current entry's place

    bool Idle() const noexcept { return request_id == 0; }
    const HistoryEntry* CurrentEntry() const noexcept {
        return history_index < history.size() ? &history[history_index] : nullptr;
    }
};

// What the application last handed to the engine: the tab and its page-change count.
struct ShownPage {
    std::uint32_t tab = 0;
    std::optional<std::uint64_t> page_changes;  // set when the tab has a page

    bool operator==(const ShownPage&) const = default;
};

class TabList {
public:
    // `shared` may be empty: every tab then gets a budget of its own.
    TabList(Loader& loader, const Viewport& viewport, std::shared_ptr<TabMemory> shared);
    TabList(const TabList&) = delete;
    TabList& operator=(const TabList&) = delete;
    ~TabList();

    // Queries.
    const Tab* FindTab(std::uint32_t id) const noexcept;
    const Tab* CurrentTab() const noexcept { return FindTab(current_); }
    // The tab count when the current id names no tab.
    std::size_t CurrentIndex() const noexcept;
    std::string_view AddressText(const Tab& tab) const noexcept;
    std::string_view TabLabel(const Tab& tab) const noexcept;
    bool CanGoBack() const noexcept;
    bool CanGoForward() const noexcept;
    ShownPage ShownPageOf(const Tab& tab) const;
    static bool ShownPageChanged(const ShownPage& previous, const ShownPage& current, bool keep) noexcept;

    const std::vector<Tab>& Tabs() const noexcept { return tabs_; }
    std::uint32_t Current() const noexcept { return current_; }
    const Viewport& ListViewport() const noexcept { return viewport_; }
    std::uint64_t Revision() const noexcept { return revision_; }
    bool LastTabClosed() const noexcept { return last_tab_closed_; }
    // The error texts of failed loads since the last call, in arrival order.
    std::vector<std::string> TakePendingErrors();
    const std::vector<std::string>& PendingErrors() const noexcept { return pending_errors_; }

    // Commands.
    std::uint32_t OpenTab(std::string_view url, bool select);
    void CloseTab(std::uint32_t id);
    void SelectTab(std::uint32_t id);
    void SelectTabAt(std::size_t position);
    void SelectLastTab();
    void SelectRelative(std::int64_t delta);
    void Navigate(std::string_view typed);
    void LoadInTab(std::uint32_t id, std::string_view url);
    // The page's declarative refresh: a navigation that may take the current entry's place.
    void FollowRefresh(std::uint32_t id, std::string_view url, bool replace);
    void Reload();
    void Stop();
    void GoBack() { GoHistory(-1); }
    void GoForward() { GoHistory(1); }
    void GoHistory(std::int64_t delta);
    // The link's decision is returned so the caller can report a refusal.
    LinkTarget ActivateLink(std::string_view href, bool new_tab);
    void SetViewport(const Viewport& viewport);
    // True when the current page came from the page store, also when busy and nothing started.
    bool LayOutCurrentAgain(std::optional<ScrollRequest> scroll);
    // `names` are the model files the engine could not load; true when a re-layout started.
    bool ShowModelFallbacks(const std::vector<std::string>& names);
    void RememberScroll(std::uint32_t id, float offset, float fraction);
    void SetScrollRequest(std::uint32_t id, ScrollRequest request);
    // Hands the loader's finished results to their tabs; true when any was applied.
    bool Poll();

private:
    Tab* Find(std::uint32_t id) noexcept;
    Tab* FindByRequest(std::uint64_t request_id) noexcept;
    void StartLoad(Tab& tab, LoadKind kind, std::string url, std::uint32_t position);
    void StartLayOutAgain(Tab& tab, std::shared_ptr<const LoadedPage> page);
    // A move to another fragment of the shown page lays it out again when :target styles it.
    void RestyleForFragment(Tab& tab, ScrollRequest scroll);
    void CancelLoad(Tab& tab);
    void ApplyResult(Tab& tab, LoadResult result);
    bool NeedsLayOutAgain(const Tab& tab) const noexcept;

    Loader& loader_;
    Viewport viewport_;
    std::shared_ptr<TabMemory> shared_memory_;
    std::vector<Tab> tabs_;  // in strip order
    std::vector<std::string> pending_errors_;
    std::uint32_t current_ = 0;
    std::uint32_t next_tab_id_ = 1;
    std::uint64_t next_request_id_ = 1;
    std::uint64_t revision_ = 0;  // every change the chrome shows
    bool last_tab_closed_ = false;
};

}  // namespace Oskeldar::Brevanta::Browser
