// The page load against nginx on loopback: a re-layout (a compile, no network) against a
// full fetch and compile of the same page, and an unchanged reload through the threaded
// loader from the enqueue to the poll that takes its result, to set against the 6 ms a
// frame waits for a load. Each checks its result before it times anything.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Core/Profile.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Shell/Tabs/TabList.h"
#include "Support/LoopbackPeers.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

namespace {

std::string PageHtml() {
    std::string html = "<!doctype html><title>Bench</title><style>p{margin:4px;color:#333}</style>";
    for (int i = 0; i < 400; ++i) html += "<p>paragraph " + std::to_string(i) + " with <b>some</b> text</p>";
    return html;
}

struct Site {
    QvTest::ScratchDir dir{"brevanta-page-load-bench"};
    std::unique_ptr<QvTest::PeerProcess> nginx;
    std::string url;
    Site() {
        dir.MakeDir("root");
        dir.Write("root/index.html", PageHtml());
        const std::string servers = "  types { text/html html; }\n  server {\n    listen 127.0.0.1:@PORT0@;\n    root " +
                                    (dir / "root") + ";\n    add_header Cache-Control \"max-age=600\";\n  }\n";
        nginx = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir / "nginx", servers, 1));
        if (nginx->Ready()) url = "http://127.0.0.1:" + std::to_string(nginx->Port()) + "/index.html";
    }
};

struct Browser {
    QvTest::ScratchDir profile{"brevanta-page-load-profile"};
    std::shared_ptr<TabMemory> memory = std::make_shared<TabMemory>();
    std::unique_ptr<NetworkPageFetcher> network;
    std::unique_ptr<InternalPageFetcher> internal;
    BrevantaPageCompiler compiler;
    Browser() {
        FetcherSettings s;
        s.page_store = false;  // every load fetches and compiles
        s.memory = memory;
        const std::uint32_t pid = std::uint32_t(::getpid());
        network = MakeNetworkPageFetcher(MakeProfilePaths(profile / "p", pid, false), pid, s, nullptr);
        internal = std::make_unique<InternalPageFetcher>(*network, profile / "p");
    }
    LoadResult Load(LoadRequest r) {
        LoaderClock clock = [] {
            return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
        };
        return LoadPage(r, *internal, compiler, {}, clock);
    }
};

LoadRequest Request(std::uint64_t id, const std::string& url, const std::shared_ptr<TabMemory>& memory) {
    LoadRequest r;
    r.id = id;
    r.url = url;
    r.memory = memory;
    return r;
}

Site& TheSite() {
    static Site site;
    return site;
}

bool GoodPage(const LoadResult& r) {
    return r.error.empty() && r.page && r.page->compiled && r.page->title == "Bench" &&
           r.page->compiled->translation.text.find("paragraph 399") != std::string::npos;
}

void BM_FetchAndCompile(benchmark::State& state) {
    Site& site = TheSite();
    if (site.url.empty()) return state.SkipWithError(site.nginx->Failure().c_str());
    Browser b;
    std::uint64_t id = 1;
    if (!GoodPage(b.Load(Request(id++, site.url, b.memory)))) return state.SkipWithError("the page did not load");
    for (auto _ : state) {
        LoadResult r = b.Load(Request(id++, site.url, b.memory));
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    }
}
BENCHMARK(BM_FetchAndCompile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ReLayout(benchmark::State& state) {
    Site& site = TheSite();
    if (site.url.empty()) return state.SkipWithError(site.nginx->Failure().c_str());
    Browser b;
    LoadResult shown = b.Load(Request(1, site.url, b.memory));
    if (!GoodPage(shown)) return state.SkipWithError("the page did not load");
    std::uint64_t id = 2;
    std::uint32_t width = 600;
    auto relayout = [&] {
        LoadRequest r = Request(id++, "", b.memory);
        r.relayout = shown.page;
        r.viewport.width = width = width == 600 ? 900 : 600;
        return b.Load(std::move(r));
    };
    LoadResult check = relayout();
    if (!GoodPage(check) || check.fetch_us != 0 || check.page->viewport.width != width)
        return state.SkipWithError("the re-layout is not the page");
    for (auto _ : state) {
        LoadResult r = relayout();
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    }
}
BENCHMARK(BM_ReLayout)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_UnchangedReloadThroughLoader(benchmark::State& state) {
    Site& site = TheSite();
    if (site.url.empty()) return state.SkipWithError(site.nginx->Failure().c_str());
    Browser b;
    PageLoadBackend backend(*b.internal, b.compiler);
    ThreadedLoader loader(backend, LoaderOptions{2000, false});
    std::uint64_t id = 1;
    auto run = [&](LoadRequest r) {
        const std::uint64_t want = r.id;
        loader.Enqueue(std::move(r));
        while (true) {
            for (LoadResult& got : loader.TakeResults())
                if (got.id == want) return std::move(got);
            std::this_thread::yield();
        }
    };
    LoadResult shown = run(Request(id++, site.url, b.memory));
    if (!GoodPage(shown)) return state.SkipWithError("the page did not load");
    auto reload = [&] {
        LoadRequest r = Request(id++, site.url, b.memory);
        r.revisit = shown.page;
        return run(std::move(r));
    };
    LoadResult check = reload();
    if (!check.unchanged || check.page != shown.page) return state.SkipWithError("the reload was not unchanged");
    for (auto _ : state) {
        LoadResult r = reload();
        if (!r.unchanged) return state.SkipWithError("a timed reload changed");
    }
    loader.StopAndJoin(-1);
}
BENCHMARK(BM_UnchangedReloadThroughLoader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The same reload as the browser makes it: the tab model's Reload starts the load, and the
// time runs until the Poll that applies it to the tab.
void BM_UnchangedReloadThroughTabs(benchmark::State& state) {
    Site& site = TheSite();
    if (site.url.empty()) return state.SkipWithError(site.nginx->Failure().c_str());
    Browser b;
    PageLoadBackend backend(*b.internal, b.compiler);
    ThreadedLoader loader(backend, LoaderOptions{2000, false});
    TabList tabs(loader, Viewport{}, b.memory);
    const std::uint32_t id = tabs.OpenTab(site.url, true);
    auto settle = [&] {
        while (!tabs.Poll()) std::this_thread::yield();
        return tabs.FindTab(id);
    };
    const Tab* tab = settle();
    if (!tab || !tab->page || tab->page->title != "Bench" || !tab->error.empty())
        return state.SkipWithError("the page did not load");
    const std::shared_ptr<const LoadedPage> shown = tab->page;
    tabs.Reload();
    tab = settle();
    if (!tab->timings.unchanged || tab->page != shown) return state.SkipWithError("the reload was not unchanged");
    for (auto _ : state) {
        tabs.Reload();
        tab = settle();
        if (!tab->timings.unchanged || tab->page != shown) return state.SkipWithError("a timed reload changed");
    }
    loader.StopAndJoin(-1);
}
BENCHMARK(BM_UnchangedReloadThroughTabs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace
