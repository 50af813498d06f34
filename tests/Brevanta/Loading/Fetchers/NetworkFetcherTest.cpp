// The network page fetcher against the page server on 127.0.0.1, on a temporary profile.
#include <algorithm>
#include <fstream>

#include "FetcherSupport.h"
#include "Loading/Fetchers/TabMemory.h"
#include "Loading/InternalPages.h"
#include "Support/WaitFor.h"

namespace FetcherTest {
namespace {

using PageFetchTest::Png;
using PageFetchTest::Route;

const std::string kCached = "Cache-Control: max-age=600\r\n";

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A page whose records say the document came from the cache file; CheckStorable refuses its
// empty compiled document.
std::shared_ptr<const LoadedPage> Fabricated(const std::string& url) {
    auto page = std::make_shared<LoadedPage>();
    page->url = url;
    page->compiled = std::make_shared<const Tool::CompiledUiDoc>();
    Tool::ResourceSummary doc;
    doc.url = url;
    doc.kind = Tool::ResourceKind::Document;
    doc.fetched = true;
    doc.rowFacts = {1, 1, 1};
    page->resources.push_back(doc);
    return page;
}

using NetworkFetcher = FetcherFixture;

TEST_F(NetworkFetcher, FetchReturnsTheBodyWithItsRecordsAndMarksTheLoaderStages) {
    server.Set("/", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=a.css><p>hello</p>"});
    server.Set("/a.css", Route{200, "text/css", "p { color: red }"});
    auto fetcher = Make();
    FetchOutcome got = OnLoader([&] { return fetcher->Fetch(server.Url("/"), Viewport{}, 7); });
    ASSERT_TRUE(got.has_value()) << got.error();
    const std::string body(got->snapshot.documentBody.begin(), got->snapshot.documentBody.end());
    EXPECT_EQ(body, "<!doctype html><link rel=stylesheet href=a.css><p>hello</p>");
    ASSERT_GE(got->resources.size(), 2u);
    EXPECT_EQ(got->resources[0].kind, Tool::ResourceKind::Document);
    EXPECT_EQ(got->resources[0].url, server.Url("/"));
    EXPECT_TRUE(got->resources[0].fetched);
    EXPECT_EQ(got->resources[1].kind, Tool::ResourceKind::Stylesheet);
    EXPECT_EQ(got->resources[1].url, server.Url("/a.css"));
    // Nothing written into the request folder: no folder, no files reference.
    EXPECT_EQ(got->files, nullptr);
    EXPECT_FALSE(fs::exists(paths.pages / "7"));
    EXPECT_TRUE(fs::is_directory(paths.pages));
    EXPECT_TRUE(fs::is_directory(paths.cache));
    EXPECT_TRUE(timeline.Span(kBootProfileDirectories).has_value());
    EXPECT_TRUE(timeline.Span(kBootStores).has_value());
    EXPECT_FALSE(got->stored.has_value());
}

TEST_F(NetworkFetcher, DiscoveryCompilesInTheSharedTabMemory) {
    server.Set("/", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=a.css><p>hello</p>"});
    server.Set("/a.css", Route{200, "text/css", "p { color: red }"});
    FetcherSettings settings;
    settings.memory = std::make_shared<TabMemory>();
    auto fetcher = Make(settings);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        FetchOutcome got = OnLoader([&] { return fetcher->Fetch(server.Url("/"), Viewport{}, id); });
        ASSERT_TRUE(got.has_value()) << got.error();
        // The discovery parsed into the lent memory, whose stores travel on with the
        // discovered page for the compile; the record itself is back as the spare.
        ASSERT_TRUE(got->discovered.has_value()) << id;
        EXPECT_NE(got->discovered->page.memory.documentStorage, nullptr) << id;
        EXPECT_EQ(settings.memory->FreshCount(), 1u) << id;
        EXPECT_TRUE(settings.memory->HasSpare()) << id;
    }
    // Without a tab memory the session's own serves, and nothing is handed on.
    auto plain = MakeNetworkPageFetcher(paths, pid + 1, FetcherSettings{}, &timeline);
    FetchOutcome got = OnLoader([&] { return plain->Fetch(server.Url("/"), Viewport{}, 9); });
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_FALSE(got->discovered.has_value());
}

TEST_F(NetworkFetcher, RequestFoldersLiveAsLongAsTheirLastReference) {
    server.Set("/img", Route{200, "text/html", "<!doctype html><img src=a.png width=10 height=10>"});
    server.Set("/a.png", Route{200, "image/png", Png(10, 10, 300), "Cache-Control: no-store\r\n"});
    auto fetcher = Make();
    for (std::uint64_t id : {std::uint64_t(0), std::uint64_t(18446744073709551615ull)}) {
        SCOPED_TRACE(id);
        FetchOutcome got = fetcher->Fetch(server.Url("/img"), Viewport{}, id);
        ASSERT_TRUE(got.has_value()) << got.error();
        ASSERT_NE(got->files, nullptr);
        const fs::path folder = got->files->folder();
        EXPECT_EQ(folder, paths.pages / std::to_string(id));
        EXPECT_EQ(folder.filename().string().size(), id == 0 ? 1u : 20u);
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::is_empty(folder));
        LoadedPage holder;
        holder.files = got->files;
        got->files.reset();
        EXPECT_TRUE(fs::is_directory(folder));
        holder.files.reset();
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST_F(NetworkFetcher, RememberedPagesKeepTheLastTwoAndNeedAStore) {
    auto fetcher = Make();
    fetcher->PrepareSession();
    ASSERT_TRUE(fetcher->HasPageStore());
    for (const char* url : {"http://127.0.0.1:1/a", "http://127.0.0.1:1/b", "http://127.0.0.1:1/c"})
        fetcher->RememberPage(Fabricated(url));
    EXPECT_EQ(fetcher->RememberedAddresses(), (std::vector<std::string>{"http://127.0.0.1:1/b", "http://127.0.0.1:1/c"}));
    fetcher->RememberPage(Fabricated("http://127.0.0.1:1/b"));
    EXPECT_EQ(fetcher->RememberedAddresses(), (std::vector<std::string>{"http://127.0.0.1:1/c", "http://127.0.0.1:1/b"}));

    // Pages the store cannot take are not remembered.
    auto network_body = std::make_shared<LoadedPage>(*Fabricated("http://127.0.0.1:1/n"));
    network_body->resources[0].rowFacts = {0, 0, 0};
    fetcher->RememberPage(network_body);
    auto sheet_first = std::make_shared<LoadedPage>(*Fabricated("http://127.0.0.1:1/s"));
    sheet_first->resources[0].kind = Tool::ResourceKind::Stylesheet;
    fetcher->RememberPage(sheet_first);
    auto uncompiled = std::make_shared<LoadedPage>(*Fabricated("http://127.0.0.1:1/u"));
    uncompiled->compiled.reset();
    fetcher->RememberPage(uncompiled);
    EXPECT_EQ(fetcher->RememberedAddresses(), (std::vector<std::string>{"http://127.0.0.1:1/c", "http://127.0.0.1:1/b"}));

    FetcherSettings off;
    off.page_store = false;
    auto without = Make(off);
    without->PrepareSession();
    EXPECT_FALSE(without->HasPageStore());
    without->RememberPage(Fabricated("http://127.0.0.1:1/a"));
    EXPECT_TRUE(without->RememberedAddresses().empty());
    ::testing::internal::CaptureStderr();
    without->Idle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("compiled page"), std::string::npos);
}

TEST_F(NetworkFetcher, IdleSavesTheStoresOnceAndWritesTheRememberedPages) {
    server.Set("/page", Route{200, "text/html", "<!doctype html><title>T</title><p>stored text</p>", kCached});
    auto fetcher = Make();
    const std::string url = server.Url("/page");
    ASSERT_TRUE(fetcher->Fetch(url, Viewport{}, 1).has_value());
    FetchOutcome again = fetcher->Fetch(url, Viewport{}, 2);  // fresh from the cache file now
    ASSERT_TRUE(again.has_value()) << again.error();
    std::shared_ptr<const LoadedPage> page = Compiled(std::move(*again), url);
    ASSERT_NE(page->compiled, nullptr);
    fetcher->RememberPage(page);
    fetcher->RememberPage(Fabricated("http://127.0.0.1:1/refused"));
    ASSERT_EQ(fetcher->RememberedAddresses().size(), 2u);

    ::testing::internal::CaptureStderr();
    fetcher->Idle();
    const std::string first = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(first, "brevanta-browser: saved the cache index and stores, "), 1u) << first;
    const std::string saved = "brevanta-browser: saved the cache index and stores, " +
                              std::to_string(fetcher->StoreSaveBytes()) + " B\n";
    EXPECT_NE(first.find(saved), std::string::npos) << first;
    EXPECT_GT(fetcher->StoreSaveBytes(), 0u);
    const std::string stored = "brevanta-browser: stored the compiled page of " + url + ", " +
                               std::to_string(fetcher->PageStoreBytes()) + " B for " +
                               std::to_string(page->compiled->translation.text.size()) + " B of UIDOC\n";
    EXPECT_NE(first.find(stored), std::string::npos) << first;
    EXPECT_GT(fetcher->PageStoreBytes(), 0u);
    EXPECT_NE(first.find("brevanta-browser: the compiled page of http://127.0.0.1:1/refused was not stored: "),
              std::string::npos)
        << first;
    EXPECT_TRUE(fetcher->RememberedAddresses().empty());

    ::testing::internal::CaptureStderr();
    fetcher->Idle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The stored page is found by a plain fetch and never by FetchWithMode, which still
    // learns that a store exists (the cache tokens of the records are filled in).
    FetchOutcome from_store = fetcher->Fetch(url, Viewport{}, 3);
    ASSERT_TRUE(from_store.has_value()) << from_store.error();
    EXPECT_TRUE(from_store->stored.has_value());
    FetchOutcome with_mode = fetcher->FetchWithMode(url, Viewport{}, 4, CacheMode::Normal);
    ASSERT_TRUE(with_mode.has_value()) << with_mode.error();
    EXPECT_FALSE(with_mode->stored.has_value());
    ASSERT_FALSE(with_mode->resources.empty());
    EXPECT_TRUE(with_mode->resources[0].validators[0] != 0 || with_mode->resources[0].validators[1] != 0);

    server.Set("/other", Route{200, "text/html", "<p>other</p>", kCached});
    ASSERT_TRUE(fetcher->Fetch(server.Url("/other"), Viewport{}, 5).has_value());
    ::testing::internal::CaptureStderr();
    fetcher.reset();
    const std::string at_exit = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(at_exit, "brevanta-browser: saved the cache index and stores, "), 1u) << at_exit;
    EXPECT_NE(at_exit.find(" B at exit\n"), std::string::npos) << at_exit;
}

// A document whose body an HTTP cache entry holds is remembered: fresh from the network
// into the cache, or revalidated by a 304 (its body read from the entry's file); one the
// cache may not keep is not. The page stored at exit is found by the next fetcher on the
// same profile.
TEST_F(NetworkFetcher, DocumentsHeldByTheCacheAreRememberedAndFoundByTheNextFetcher) {
    const std::string page = "<!doctype html><title>T</title><p>kept</p>";
    server.Set("/net", Route{200, "text/html", page, kCached});
    server.Set("/nostore", Route{200, "text/html", page, "Cache-Control: no-store\r\n"});
    server.Set("/etag", Route{200, "text/html", page, "Cache-Control: no-cache\r\nETag: \"v1\"\r\n"});
    auto fetcher = Make();
    struct Case {
        const char* path;
        bool remembered;
        std::uint8_t body_from_cache_file;
    };
    const auto fetch_and_remember = [&](const Case& c, std::uint64_t id) {
        const std::string url = server.Url(c.path);
        FetchOutcome got = fetcher->Fetch(url, Viewport{}, id);
        ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
        ASSERT_FALSE(got->resources.empty());
        EXPECT_EQ(got->resources[0].rowFacts[2], c.body_from_cache_file) << c.path;
        fetcher->RememberPage(Compiled(std::move(*got), url));
        const std::vector<std::string> kept = fetcher->RememberedAddresses();
        EXPECT_EQ(std::find(kept.begin(), kept.end(), url) != kept.end(), c.remembered) << c.path;
    };
    for (const Case& c : {Case{"/net", true, 0}, Case{"/nostore", false, 0}, Case{"/etag", true, 0}})
        fetch_and_remember(c, 1);
    server.Set("/etag", Route{304, "", "", "ETag: \"v1\"\r\n"});
    fetch_and_remember(Case{"/etag", true, 1}, 2);
    ASSERT_EQ(server.Count("/etag"), 2u) << "the second visit was not revalidated";
    EXPECT_EQ(server.Arrivals().back().ifNoneMatch, "\"v1\"");
    EXPECT_EQ(fetcher->RememberedAddresses(), (std::vector<std::string>{server.Url("/net"), server.Url("/etag")}));

    ::testing::internal::CaptureStderr();
    fetcher.reset();
    const std::string at_exit = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(at_exit, "brevanta-browser: stored the compiled page of " + server.Url("/net") + ", "), 1u)
        << at_exit;

    auto next = Make();
    FetchOutcome again = next->Fetch(server.Url("/net"), Viewport{}, 3);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->stored.has_value()) << "the next fetcher did not find the page stored at exit";
    const std::string stored_text(again->stored->document);
    const std::shared_ptr<const LoadedPage> compiled = Compiled(std::move(*again), server.Url("/net"));
    ASSERT_NE(compiled->compiled, nullptr);
    EXPECT_EQ(stored_text, compiled->compiled->translation.text);
}

TEST_F(NetworkFetcher, ARevisitOfAnUnchangedPageSaysSo) {
    server.Set("/r", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=r.css><p>same</p>"});
    server.Set("/r.css", Route{200, "text/css", "p { color: blue }"});
    auto fetcher = Make();
    const std::string url = server.Url("/r");
    FetchOutcome first = fetcher->Fetch(url, Viewport{}, 1);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->unchanged);
    std::shared_ptr<const LoadedPage> shown = Compiled(std::move(*first), url);
    ASSERT_NE(shown->compiled, nullptr);
    FetchOutcome again = fetcher->Revisit(url, Viewport{}, 2, *shown);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(again->unchanged);

    server.Set("/r.css", Route{200, "text/css", "p { color: green }"});
    FetchOutcome changed = fetcher->Revisit(url, Viewport{}, 3, *shown);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_FALSE(changed->unchanged);

    // A shown page without a compiled document is fetched as a plain load.
    LoadedPage bare;
    bare.url = url;
    FetchOutcome plain = fetcher->Revisit(url, Viewport{}, 4, bare);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_FALSE(plain->unchanged);
}

TEST_F(NetworkFetcher, PrepareSessionMakesTheFoldersAndTheSessionWithoutAFetch) {
    fs::create_directories(paths.crashes);
    for (int i = 0; i < 11; ++i) {
        const std::string stem = "crash-2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T00";
        std::ofstream(paths.crashes / (stem + ".txt")) << "r\nminidump: " << stem << ".dmp\n";
        std::ofstream(paths.crashes / (stem + ".dmp")) << "d";
    }
    auto fetcher = Make();
    OnLoader([&] {
        fetcher->PrepareSession();
        return 0;
    });
    EXPECT_NE(fetcher->Session(), nullptr);
    EXPECT_NE(fetcher->Cookies(), nullptr);
    EXPECT_TRUE(fs::is_directory(paths.pages));
    EXPECT_TRUE(server.Arrivals().empty());
    ASSERT_TRUE(timeline.Span(kBootProfileDirectories).has_value());
    ASSERT_TRUE(timeline.Span(kBootStores).has_value());
    EXPECT_LE(timeline.Span(kBootProfileDirectories)->end, timeline.Span(kBootStores)->end);
    std::size_t left = 0;
    for (auto& e : fs::directory_iterator(paths.crashes)) left += e.path().extension() == ".txt";
    EXPECT_EQ(left, 10u);
    EXPECT_FALSE(fs::exists(paths.crashes / "crash-2026-01-01T00.txt"));
    // The profile set-up ran once: a later fetch does not prune again.
    std::ofstream(paths.crashes / "crash-2000-01-01T00.txt") << "old";
    server.Set("/", Route{200, "text/html", "<p>x</p>"});
    ASSERT_TRUE(fetcher->Fetch(server.Url("/"), Viewport{}, 1).has_value());
    EXPECT_TRUE(fs::exists(paths.crashes / "crash-2000-01-01T00.txt"));
}

TEST_F(NetworkFetcher, FailedSetUpsAreRetriedByTheNextFetch) {
    server.Set("/", Route{200, "text/html", "<p>x</p>"});
    // A profile below a regular file cannot be made, not even by root.
    const fs::path blocker = scratch.path() / "blocker";
    std::ofstream(blocker) << "x";
    paths = MakeProfilePaths(blocker / "profile", pid, false);
    auto fetcher = Make();
    FetchOutcome failed = fetcher->Fetch(server.Url("/"), Viewport{}, 1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "cannot create " + paths.cache.string() + ": " +
                                  std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_FALSE(timeline.Span(kBootProfileDirectories).has_value());
    fs::remove(blocker);
    FetchOutcome ok = fetcher->Fetch(server.Url("/"), Viewport{}, 2);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_TRUE(timeline.Span(kBootProfileDirectories).has_value());

    FetcherSettings bad;
    bad.largest_cookie = 100;  // the jar refuses limits below 4096 bytes
    auto refused = Make(bad);
    for (int attempt = 0; attempt < 2; ++attempt) {
        FetchOutcome r = refused->Fetch(server.Url("/"), Viewport{}, 3);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "cookie jar: " + std::string(Core::ErrorName(Core::Error::CountOverBudget)));
        EXPECT_EQ(refused->Session(), nullptr);
    }
}

TEST_F(NetworkFetcher, ClearingMakesAFreshCacheAndSessionAndSaysWhenItCannot) {
    server.Set("/c", Route{200, "text/html", "<p>c</p>", kCached + "Set-Cookie: k=v; Max-Age=600\r\n"});
    auto fetcher = Make();
    ASSERT_TRUE(fetcher->Fetch(server.Url("/c"), Viewport{}, 1).has_value());
    ASSERT_NE(fetcher->Cookies(), nullptr);
    EXPECT_EQ(fetcher->Cookies()->Count(), 1u);
    std::ofstream(paths.cache / "marker") << "old";
    fetcher->RememberPage(Fabricated(server.Url("/c")));
    ASSERT_EQ(fetcher->RememberedAddresses().size(), 1u);

    ::testing::internal::CaptureStderr();
    fetcher->ClearCacheAndCookies();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(paths.cache));
    EXPECT_FALSE(fs::exists(paths.cache / "marker"));
    ASSERT_NE(fetcher->Session(), nullptr);
    ASSERT_NE(fetcher->Cookies(), nullptr);
    EXPECT_EQ(fetcher->Cookies()->Count(), 0u);
    EXPECT_TRUE(fetcher->HasPageStore());
    EXPECT_TRUE(fetcher->RememberedAddresses().empty());
    // The page is fetched from the network again: the cache went with the clear.
    ASSERT_TRUE(fetcher->Fetch(server.Url("/c"), Viewport{}, 2).has_value());
    EXPECT_EQ(server.Count("/c"), 2u);

    // The profile folder replaced by a file: the cache cannot be made again, and the
    // failure is said rather than lost.
    fs::remove_all(paths.profile);
    std::ofstream(paths.profile) << "x";
    ::testing::internal::CaptureStderr();
    fetcher->ClearCacheAndCookies();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevanta-browser: cannot create " + paths.cache.string() + ": "), std::string::npos) << err;
    EXPECT_EQ(fetcher->Session(), nullptr);
}

TEST_F(NetworkFetcher, AfterRequestStopEveryFetchEndsEarly) {
    server.Set("/slow", Route{200, "text/html", "<p>slow</p>", "", 3000});
    server.Set("/fast", Route{200, "text/html", "<p>fast</p>"});
    auto fetcher = Make();
    fetcher->PrepareSession();
    std::thread loader([&] {
        FetchOutcome r = fetcher->Fetch(server.Url("/slow"), Viewport{}, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "stopped: the browser is closing");
    });
    EXPECT_TRUE(QvTest::WaitFor([&] { return server.Count("/slow") != 0; }, QvTest::kBackgroundDeadline,
                                std::chrono::milliseconds(5)))
        << "the slow request never reached the server";
    // Timed from the stop, not the thread's start, which a loaded machine delays.
    const auto stopped = std::chrono::steady_clock::now();
    fetcher->RequestStop();  // from this thread while the loader thread fetches
    loader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2500));
    for (const char* path : {"/fast", "/slow"}) {
        FetchOutcome later = fetcher->Fetch(server.Url(path), Viewport{}, 2);
        ASSERT_FALSE(later.has_value());
        EXPECT_EQ(later.error(), "stopped: the browser is closing");
    }
}

}  // namespace
}  // namespace FetcherTest
