#pragma once
// The records that travel between the tab model on the main thread and the loader
// thread. Requests and results are moved, never copied; the pages inside them are shared
// constants.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core/Viewport.h"

namespace Oskeldar::Brevanta::Browser {

struct LoadedPage;  // the compiled page as the tabs hold it
class TabMemory;    // a tab's reusable compile memory
struct LoadResult;

enum class LoadStage : std::uint8_t {
    Queued = 0,     // accepted, not yet running
    Fetching = 1,   // the page's fetch runs
    Compiling = 2,  // the compile or the re-layout runs
    Done = 3,       // not known to the loader: finished, cancelled or never queued
};

struct LoadRequest {
    std::uint64_t id = 0;  // unique within the process; 0 is never a page request
    std::string url;       // without its fragment
    Target::QuorvaneUi::Viewport viewport;
    std::shared_ptr<const LoadedPage> relayout;  // the shown page to lay out again
    std::shared_ptr<TabMemory> memory;
    bool history = false;                        // a back or forward move
    std::shared_ptr<const LoadedPage> revisit;   // the shown page, for a reload
    bool has_fragment = false;
    std::string fragment;                        // the address's, without "#": what :target matches
    bool reload = false;                         // a user's reload: the server is asked again
    // Set by the loader: hands over a page shown before the load ends (loader thread).
    std::function<void(LoadResult)> show_early;

    LoadRequest() = default;
    LoadRequest(const LoadRequest&) = delete;
    LoadRequest& operator=(const LoadRequest&) = delete;
    LoadRequest(LoadRequest&& o) noexcept { *this = std::move(o); }
    LoadRequest& operator=(LoadRequest&& o) noexcept {
        id = o.id;
        url = std::move(o.url);
        o.url.clear();
        viewport = o.viewport;
        relayout = std::move(o.relayout);
        memory = std::move(o.memory);
        history = o.history;
        revisit = std::move(o.revisit);
        has_fragment = o.has_fragment;
        fragment = std::move(o.fragment);
        o.fragment.clear();
        reload = o.reload;
        show_early = std::move(o.show_early);
        o.show_early = nullptr;
        return *this;
    }
};

struct LoadResult {
    std::uint64_t id = 0;
    // The fetch's time less its compiles (the discovery's, an early page's), which count as
    // compile time.
    std::uint64_t fetch_us = 0;
    std::uint64_t compile_us = 0;  // every compile of the load, or the re-layout
    std::uint64_t discovery_us = 0;  // of compile_us: the compiles that found the sheets and images
    std::uint32_t discovery_compiles = 0;
    std::uint64_t bytes_written = 0;
    bool unchanged = false;           // a reload came back unchanged; the shown page is kept
    bool interim = false;             // shown while the load goes on; its final result follows
    bool from_store = false;          // taken from the compiled page store
    std::uint64_t store_read_us = 0;  // these four only with from_store
    std::uint64_t inputs_asked_us = 0;
    std::uint32_t inputs_total = 0;
    std::uint32_t inputs_held = 0;
    std::shared_ptr<const LoadedPage> page;  // may be empty
    std::string error;                       // empty on success
    std::string notice;                      // for the user about a page that is shown

    LoadResult() = default;
    LoadResult(const LoadResult&) = delete;
    LoadResult& operator=(const LoadResult&) = delete;
    LoadResult(LoadResult&& o) noexcept { *this = std::move(o); }
    LoadResult& operator=(LoadResult&& o) noexcept {
        id = o.id;
        fetch_us = o.fetch_us;
        compile_us = o.compile_us;
        discovery_us = o.discovery_us;
        discovery_compiles = o.discovery_compiles;
        bytes_written = o.bytes_written;
        unchanged = o.unchanged;
        interim = o.interim;
        from_store = o.from_store;
        store_read_us = o.store_read_us;
        inputs_asked_us = o.inputs_asked_us;
        inputs_total = o.inputs_total;
        inputs_held = o.inputs_held;
        page = std::move(o.page);
        error = std::move(o.error);
        o.error.clear();
        notice = std::move(o.notice);
        o.notice.clear();
        return *this;
    }
};

}  // namespace Oskeldar::Brevanta::Browser
