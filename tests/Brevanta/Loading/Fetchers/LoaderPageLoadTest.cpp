// The threaded loader running real page loads: the internal and network fetchers and the
// page compiler over nginx on 127.0.0.1, with the page store on a temporary profile.
#include <chrono>

#include "FetcherSupport.h"
#include "Loading/Fetchers/PageLoad.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/Loader.h"
#include "Ui/Documents/UiDoc.h"

namespace FetcherTest {
namespace {

using LoaderPages = FetcherFixture;

// The loader's result for `id`, taken as the tab model polls: until it is done.
LoadResult AwaitResult(ThreadedLoader& loader, std::uint64_t id) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        for (LoadResult& r : loader.TakeResults())
            if (r.id == id) return std::move(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no result for load " << id;
    return LoadResult{};
}

LoadRequest LoaderPageLoadRequest(std::uint64_t id, std::string url, std::shared_ptr<TabMemory> memory) {
    LoadRequest r;
    r.id = id;
    r.url = std::move(url);
    r.memory = std::move(memory);
    return r;
}

struct Browser {
    Browser(const ProfilePaths& paths, std::uint32_t pid, BootTimeline* timeline, bool store,
            std::shared_ptr<TabMemory> memory)
        : network(MakeNetworkPageFetcher(paths, pid,
                                         [&] {
                                             FetcherSettings s;
                                             s.page_store = store;
                                             s.memory = memory;
                                             return s;
                                         }(),
                                         timeline)),
          internal(*network, paths.profile.string()),
          compiler(timeline),
          backend(internal, compiler),
          loader(backend, LoaderOptions{200, true}) {}
    ~Browser() { loader.StopAndJoin(-1); }

    std::unique_ptr<NetworkPageFetcher> network;
    InternalPageFetcher internal;
    BrevantaPageCompiler compiler;
    PageLoadBackend backend;
    ThreadedLoader loader;
};

TEST_F(LoaderPages, LoadsLaysOutAgainReloadsAndStores) {
    QvTest::ScratchDir site("brevanta-loader-pages");
    site.MakeDir("root");
    site.Write("root/index.html", "<!doctype html><title> a  b </title><img src=a.png width=4 height=4><p>from nginx</p>");
    site.Write("root/a.png", PageFetchTest::Png(4, 4, 500));
    const std::string servers = "  types { text/html html; image/png png; }\n  server {\n    listen 127.0.0.1:@PORT0@;\n    root " +
                                (site / "root") + ";\n    add_header Cache-Control \"max-age=600\";\n  }\n";
    QvTest::PeerProcess nginx(QvTest::NginxSpec(site / "nginx", servers, 1));
    ASSERT_TRUE(nginx.Ready()) << nginx.Failure();
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/index.html";
    auto memory = std::make_shared<TabMemory>();

    {
        Browser browser(paths, pid, &timeline, true, memory);
        browser.loader.Enqueue(LoaderPageLoadRequest(1, url, memory));
        LoadResult first = AwaitResult(browser.loader, 1);
        ASSERT_TRUE(first.error.empty()) << first.error;
        ASSERT_TRUE(first.page && first.page->compiled);
        EXPECT_EQ(first.page->title, "a b");
        const std::string& uidoc = first.page->compiled->translation.text;
        EXPECT_EQ(uidoc.rfind("canvas", 0), 0u) << uidoc.substr(0, 80);
        Oskeldar::Quorvane::Ui::UiDocParse parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(uidoc);
        EXPECT_TRUE(parsed.ok) << parsed.line << ": " << parsed.message;

        // Reload of the unchanged page keeps the very page shown.
        LoadRequest reload = LoaderPageLoadRequest(2, url, memory);
        reload.revisit = first.page;
        browser.loader.Enqueue(std::move(reload));
        LoadResult again = AwaitResult(browser.loader, 2);
        EXPECT_TRUE(again.error.empty()) << again.error;
        EXPECT_TRUE(again.unchanged);
        EXPECT_EQ(again.page, first.page);

        // A new width is only a compile: no fetch time, the request files shared.
        LoadRequest wider = LoaderPageLoadRequest(3, "", memory);
        wider.relayout = first.page;
        wider.viewport.width = 700;
        browser.loader.Enqueue(std::move(wider));
        LoadResult laid = AwaitResult(browser.loader, 3);
        EXPECT_TRUE(laid.error.empty()) << laid.error;
        ASSERT_TRUE(laid.page && laid.page->compiled);
        EXPECT_EQ(laid.page->viewport.width, 700u);
        EXPECT_EQ(laid.fetch_us, 0u);
        EXPECT_EQ(laid.page->files, first.page->files);

        // A page the cache served is remembered, and the idle loader stores it.
        const std::uint64_t stored_before = browser.network->PageStoreBytes();
        testing::internal::CaptureStderr();
        browser.loader.Enqueue(LoaderPageLoadRequest(4, url, memory));
        LoadResult cached = AwaitResult(browser.loader, 4);
        EXPECT_TRUE(cached.error.empty()) << cached.error;
        // The idle step runs on the loader thread once its queue stays empty: wait for the
        // store to grow rather than for a guessed time, which a loaded machine outlasts.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (browser.network->PageStoreBytes() == stored_before && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(browser.network->PageStoreBytes(), stored_before) << "the idle loader stored nothing in 30 s";
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("stored the compiled page of " + url), std::string::npos) << said;
    }
    {
        // A later browser on the same profile takes the page from the store.
        Browser browser(paths, pid, &timeline, true, memory);
        browser.loader.Enqueue(LoaderPageLoadRequest(5, url, memory));
        LoadResult stored = AwaitResult(browser.loader, 5);
        EXPECT_TRUE(stored.error.empty()) << stored.error;
        EXPECT_TRUE(stored.from_store);
        EXPECT_GT(stored.inputs_total, 0u);
        EXPECT_GT(stored.inputs_held, 0u);
        ASSERT_TRUE(stored.page);
        EXPECT_EQ(stored.page->title, "a b");
    }
    {
        // With the page store off nothing comes from it.
        Browser browser(paths, pid, &timeline, false, memory);
        browser.loader.Enqueue(LoaderPageLoadRequest(6, url, memory));
        LoadResult plain = AwaitResult(browser.loader, 6);
        EXPECT_TRUE(plain.error.empty()) << plain.error;
        EXPECT_FALSE(plain.from_store);
        ASSERT_TRUE(plain.page);
        EXPECT_TRUE(plain.page->compiled);
    }
    EXPECT_TRUE(memory->HasSpare());
}

}  // namespace
}  // namespace FetcherTest
