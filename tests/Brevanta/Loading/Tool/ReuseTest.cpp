// Reuse of stored and shown pages against the page server on loopback with the session's
// real HTTP cache: a stored page kept without discovery, changed documents and sheets,
// inputs listed twice, reloads of a shown page, stale images revalidated, and no cache.
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "PageFetchSupport.h"

namespace PageFetchTest {
namespace {

std::string ReusePng(uint32_t w, uint32_t h) { return PageFetchTest::Png(w, h, 300); }

const std::string kFresh = "Cache-Control: max-age=3600\r\nETag: \"f1\"\r\n";
const std::string kNoCache = "Cache-Control: no-cache\r\nETag: \"n1\"\r\n";
const std::string kPage = "<!doctype html><title>Stored</title><link rel=stylesheet href=s.css>"
                          "<a href=\"/next\"><img src=i.png width=3 height=3></a>";

struct Reuse : ::testing::Test {
    PageServer server;
    QvTest::ScratchDir dir{"brevanta-reuse"};
    PageFetchOptions options = Options(dir / "session");
    NetworkSessionPtr session = Open(options);
    Compile::CompileMemory memory;
    PageStore store = MakePageStore(dir / "session/pages");

    Reuse() {
        options.compileMemory = [this]() -> Compile::CompileMemory& { return memory; };
        options.pageStoreOn = true;
    }
    void Serve(const std::string& sheetHead, const std::string& imageHead, const std::string& sheet = "p{display:block}") {
        server.Set("/", Route{200, "text/html", kPage});
        server.Set("/s.css", Route{200, "text/css", sheet, sheetHead});
        server.Set("/i.png", Route{200, "image/png", ReusePng(3, 3), imageHead});
    }
    // Fetches the page as shown, then again as a reload of it (the later fetches too).
    std::optional<PageFetchResult> shown;
    FetchRevisit revisit;
    PageFetchOutcome Reload() {
        auto first = Run();
        if (!first) return first;
        shown = std::move(*first);
        revisit = FetchRevisit{&shown->snapshot, shown->summaries.data(), shown->summaries.size(), 1280};
        options.revisit = &revisit;
        options.cacheMode = Fetch::CacheMode::Reload;  // as the browser's reload fetches
        return Run();
    }
    PageFetchOutcome Run(const std::string& path = "/") {
        return RunPageFetch(server.Url(path), *session, "", "", options);
    }
    // Fetches, compiles and stores the page; the stored record can be changed first.
    void FetchAndStore(const std::function<void(StoredPage&)>& change = {}) {
        auto r = Run();
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(r->discovered.has_value());
        auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        auto page = CheckStorable(*doc, r->summaries, options.viewport, r->cacheIdentity);
        ASSERT_TRUE(page.has_value()) << page.error();
        if (change) change(*page);
        auto written = WriteStoredPage(store, *page);
        ASSERT_TRUE(written.has_value()) << written.error();
    }
};

TEST_F(Reuse, AValidStoredPageIsKeptWithoutCompiling) {
    Serve(kFresh, kFresh);
    FetchAndStore();
    options.pageStore = &store;
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->stored.has_value()) << r->storeVerdict;
    EXPECT_EQ(r->storeVerdict, "");
    EXPECT_EQ(r->discoveryCompiles, 0u);
    EXPECT_EQ(r->cycles, 0u);
    EXPECT_EQ(r->reusedInputs, 2u);
    EXPECT_GT(r->storeLookupUs, 0u);
    EXPECT_EQ(r->stored->title, "Stored");
    EXPECT_EQ(LinkOfNode(*r->stored, 0), std::nullopt);
    // Only the document went to the network again.
    EXPECT_EQ(server.Count("/"), 2u);
    EXPECT_EQ(server.Count("/s.css"), 1u);
    EXPECT_EQ(server.Count("/i.png"), 1u);
    ASSERT_EQ(r->summaries.size(), 3u);
    EXPECT_TRUE(r->summaries[2].fromCacheFile);
    EXPECT_NE(r->summaries[2].validators, (std::array<uint64_t, 2>{}));
}

TEST_F(Reuse, AChangedDocumentRequestsNothingForTheStoredPage) {
    Serve(kFresh, kFresh);
    FetchAndStore();
    server.Set("/", Route{200, "text/html", kPage + " "});
    options.pageStore = &store;
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->stored.has_value());
    EXPECT_EQ(r->storeVerdict, "the document changed");
    EXPECT_GT(r->discoveryCompiles, 0u);
    // The sub-resources came from the HTTP cache: the server saw none of them again.
    EXPECT_EQ(server.Count("/s.css"), 1u);
    EXPECT_EQ(server.Count("/i.png"), 1u);
}

TEST_F(Reuse, AChangedSheetNamesItselfAndUnusedInputsAreDropped) {
    Serve(kNoCache, kFresh, "@import url(t.css); p{display:block}");
    server.Set("/t.css", Route{200, "text/css", "b{display:block}", kNoCache});
    FetchAndStore();
    server.Set("/s.css", Route{200, "text/css", "p{display:inline}", kNoCache});
    options.pageStore = &store;
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->stored.has_value());
    EXPECT_EQ(r->storeVerdict, server.Url("/s.css") + " changed");
    // Validation fetched both sheets again; the compile asked for s.css and the image again
    // (no new request) but no longer for t.css, whose entry is gone.
    EXPECT_EQ(server.Count("/s.css"), 2u);
    EXPECT_EQ(server.Count("/t.css"), 2u);
    std::vector<std::string> urls;
    for (const ResourceSummary& s : r->summaries) urls.push_back(s.url);
    EXPECT_EQ(urls, (std::vector<std::string>{server.Url("/"), server.Url("/s.css"), server.Url("/i.png")}));
    ASSERT_EQ(r->snapshot.sheets.size(), 1u);
    EXPECT_EQ(r->snapshot.sheets[0].url, server.Url("/s.css"));
    EXPECT_TRUE(r->discovered.has_value());
}

TEST_F(Reuse, InputsListedTwiceAreRefused) {
    Serve(kNoCache, kFresh);
    FetchAndStore([](StoredPage& page) { page.inputs.insert(page.inputs.begin() + 2, page.inputs[1]); });
    options.pageStore = &store;
    auto r = Run();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->stored.has_value());
    EXPECT_EQ(r->storeVerdict, "its inputs are listed twice");
}

TEST_F(Reuse, StoreLookupRefusalsAreReported) {
    Serve(kFresh, kFresh);
    options.pageStore = &store;
    auto none = Run();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_EQ(none->storeVerdict, "no compiled page is stored");
    EXPECT_TRUE(none->discovered.has_value());
    // A snapshot folder or a revisit turns the lookup off.
    auto folder = RunPageFetch(server.Url("/"), *session, dir / "snap", "", options);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->storeVerdict, "");
}

// A document with validators and no Cache-Control is heuristically fresh, as plain file
// servers send it; a reload asks the server again all the same.
TEST_F(Reuse, AReloadRevalidatesTheDocument) {
    Serve(kFresh, kFresh);
    const std::string modified = "Last-Modified: Mon, 02 Jan 2023 10:00:00 GMT\r\n";
    server.Set("/", Route{200, "text/html", kPage, modified, 0, 0, "\"d1\""});
    auto again = Reload();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->unchanged) << "a 304 keeps the shown page";
    EXPECT_EQ(again->discoveryCompiles, 0u);
    auto documentRequests = [&] {
        std::vector<Arrival> out;
        for (const Arrival& a : server.Arrivals())
            if (a.path == "/") out.push_back(a);
        return out;
    };
    ASSERT_EQ(documentRequests().size(), 2u) << "the reload asked for the document again";
    EXPECT_EQ(documentRequests()[1].ifNoneMatch, "\"d1\"");
    EXPECT_EQ(documentRequests()[1].ifModifiedSince, "Mon, 02 Jan 2023 10:00:00 GMT");
    EXPECT_EQ(server.Count("/i.png"), 1u);  // its image straight from the cache
    EXPECT_EQ(server.Count("/s.css"), 1u);
    EXPECT_EQ(again->snapshot.images.size(), 1u);

    // The file changed: the conditional request gets the new page, which is discovered again.
    server.Set("/", Route{200, "text/html", kPage + "<img src=j.png>", modified, 0, 0, "\"d2\""});
    server.Set("/j.png", Route{200, "image/png", ReusePng(4, 4), kFresh});
    auto changed = Run();
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_FALSE(changed->unchanged);
    ASSERT_EQ(documentRequests().size(), 3u);
    EXPECT_EQ(documentRequests()[2].ifNoneMatch, "\"d1\"");
    EXPECT_EQ(server.Count("/j.png"), 1u);
    EXPECT_GT(changed->discoveryCompiles, 0u);

    // Without the reload mode the same heuristically fresh document is not asked for.
    options.revisit = nullptr;
    options.cacheMode = Fetch::CacheMode::Normal;
    auto plain = Run();
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(server.Count("/"), 3u);
}

TEST_F(Reuse, AStaleImageOfAReloadIsRevalidated) {
    Serve(kFresh, "Cache-Control: no-cache\r\nETag: \"img1\"\r\n");
    auto again = Reload();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->unchanged);
    ASSERT_EQ(server.Count("/i.png"), 2u);
    EXPECT_EQ(server.Arrivals().back().path, "/i.png");
    EXPECT_EQ(server.Arrivals().back().ifNoneMatch, "\"img1\"");
}

TEST(ReuseWithoutCache, EveryInputIsFetchedAgain) {
    PageServer server;
    QvTest::ScratchDir dir("brevanta-reuse-nocache");
    PageFetchOptions options = Options();
    NetworkSessionPtr session = Open(options);
    ASSERT_EQ(session->Cache(), nullptr);
    Compile::CompileMemory memory;
    options.compileMemory = [&]() -> Compile::CompileMemory& { return memory; };
    server.Set("/", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=s.css><p>x</p>"});
    server.Set("/s.css", Route{200, "text/css", "p{display:block}", kFresh});
    PageStore store = MakePageStore(dir / "pages");
    {
        auto r = RunPageFetch(server.Url("/"), *session, "", "", options);
        ASSERT_TRUE(r.has_value()) << r.error();
        auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
        ASSERT_TRUE(doc.has_value());
        auto page = CheckStorable(*doc, r->summaries, options.viewport, r->cacheIdentity);
        ASSERT_TRUE(page.has_value()) << page.error();
        ASSERT_TRUE(WriteStoredPage(store, *page).has_value());
    }
    options.pageStore = &store;
    auto r = RunPageFetch(server.Url("/"), *session, "", "", options);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->stored.has_value()) << r->storeVerdict;
    EXPECT_EQ(r->reusedInputs, 0u);
    EXPECT_EQ(server.Count("/s.css"), 2u);
    EXPECT_EQ(r->discoveryCompiles, 0u);
}

}  // namespace
}  // namespace PageFetchTest
