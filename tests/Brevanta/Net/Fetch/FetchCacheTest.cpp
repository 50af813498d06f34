// The fetch engine's use of the HTTP cache against nginx on loopback, with a wall clock
// the test moves: fresh, stale-while-revalidate, history and validated entries, the 304
// refresh (also after the entry was evicted while the request was out), reloads, what is never
// stored, what is stored encoded or decoded, and entries kept across a save.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "FetchTestSupport.h"
#include "Net/Cache/CacheFiles.h"
#include "Net/Cache/ContentDecoders.h"
#include "Net/Cache/HttpCache.h"

using namespace FetchTest;
using Core::Error;

namespace {

std::atomic<int64_t> g_now{0};
int64_t TestNow() { return g_now.load(); }

std::string Codec() {
    std::string s;
    for (int i = 0; s.size() < 40000; ++i) s += "cached line " + std::to_string(i) + "\n";
    return s;
}

const Nginx& Server() {
    static Nginx n(
        "    location /fresh/ { add_header Cache-Control \"max-age=600\"; }\n"
        "    location /swr/ { add_header Cache-Control \"max-age=10, stale-while-revalidate=100000\"; }\n"
        "    location /val/ { add_header Cache-Control \"max-age=10\"; }\n"
        "    location /gzc/ { gzip on; gzip_min_length 1; gzip_types *; add_header Cache-Control \"max-age=600\"; }\n"
        "    location = /cookie-cached { add_header Set-Cookie \"zzcookie=qqvalue\"; "
        "add_header Cache-Control \"max-age=600\"; return 200 \"cookie\\n\"; }\n");
    static bool written = false;
    if (!written && n.Ready()) {
        written = true;
        for (const char* d : {"fresh", "swr", "val", "gzc", "plain"}) n.MakeDir(d);
        for (const char* f : {"fresh/a.txt", "fresh/r.txt", "fresh/s.txt", "swr/a.txt", "swr/b.txt", "val/a.txt",
                              "val/b.txt", "val/h.txt"})
            n.Put(f, std::string("body of ") + f + "\n");
        n.Put("fresh/big.bin", std::string(70000, 'b'));
        n.Put("gzc/sheet.css", Codec());
        n.Put("gzc/image.png", Codec());
    }
    return n;
}

struct CachedSession {
    QvTest::ScratchDir folder{"brevanta-fetch-cache"};
    std::unique_ptr<HttpCache> cache;
    FetchEnginePtr engine;
    explicit CachedSession(uint32_t rows = 4, uint64_t budget = 16777216) {
        g_now = int64_t(time(nullptr));
        auto c = HttpCache::Create({folder.path, 64, 1 << 24, 1 << 22}, Q::VirtualMemoryBackend());
        EXPECT_TRUE(c.has_value());
        if (c) cache = std::move(*c);
        engine = MakeEngine(rows, budget);
    }
    FetchEnginePtr MakeEngine(uint32_t rows, uint64_t budget) {
        FetchEngineConfig config = TestConfig(rows, 4);
        config.httpCache = cache.get();
        config.wallClock = &TestNow;
        config.decodedBudget = budget;
        return Make(config);
    }
};

#define NEED_SERVER()                                                            \
    ASSERT_TRUE(TestPki::Get().ok) << "openssl could not make the test PKI";     \
    ASSERT_TRUE(Server().Ready()) << Server().process->Failure()

bool AllZero(const FetchTimings& t) {
    return t.blocked == 0 && t.dns == 0 && t.connect == 0 && t.tls == 0 && t.waiting == 0 && t.receive == 0 &&
           t.decode == 0 && t.total == 0 && !t.reused;
}

}  // namespace

TEST(FetchCache, AFreshEntryIsServedWithoutTheNetwork) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    const std::string url = Server().Http("/fresh/a.txt");
    const std::string path = url.substr(url.find('/', 8));
    const size_t before = Server().CountFor(path);  // earlier repeats fetched it too
    Fetched first = RunFetch(*s.engine, url);
    ASSERT_EQ(s.engine->State(first.handle), FetchRowState::Done);
    EXPECT_EQ(s.engine->CacheUse(first.handle), CacheUse::Network);
    EXPECT_NE(s.engine->CacheEntry(first.handle), 0u);
    s.engine->Cancel(first.handle);
    const size_t requests = Server().CountFor(path, before + 1);  // the first fetch's line is in
    auto h = s.engine->StepRow(url, {});
    ASSERT_TRUE(h.has_value()) << Core::ErrorName(h.error());
    EXPECT_EQ(s.engine->State(*h), FetchRowState::Done);  // before any pump pass
    EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::Fresh);
    EXPECT_EQ(s.engine->Status(*h), 200);
    EXPECT_EQ(Text(s.engine->Body(*h)), "body of fresh/a.txt\n");
    EXPECT_TRUE(AllZero(s.engine->Timings(*h)));
    EXPECT_TRUE(s.engine->RunFor(100000).IsOk());
    EXPECT_EQ(Server().CountFor(path), requests);
}

TEST(FetchCache, AStaleWhileRevalidateEntryStartsOneBackgroundRequest) {
    NEED_SERVER();
    for (uint32_t rows : {4u, 1u}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        CachedSession s(rows);
        ASSERT_TRUE(s.engine);
        const std::string url = Server().Http(rows == 1 ? "/swr/b.txt" : "/swr/a.txt");
        const std::string path = url.substr(url.find('/', 8));
        const size_t before = Server().CountFor(path);  // earlier repeats fetched it too
        Fetched first = RunFetch(*s.engine, url);
        ASSERT_EQ(s.engine->State(first.handle), FetchRowState::Done);
        s.engine->Cancel(first.handle);
        g_now += 100;
        const size_t requests = Server().CountFor(path, before + 1);  // the first fetch's line is in
        auto h = s.engine->StepRow(url, {});
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(s.engine->State(*h), FetchRowState::Done);
        EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::StaleRevalidating);
        EXPECT_EQ(s.engine->ActiveRevalidations(), rows == 1 ? 0u : 1u);
        EXPECT_TRUE(s.engine->RunFor(5000000).IsOk());
        EXPECT_EQ(s.engine->ActiveRevalidations(), 0u);
        const size_t expected = requests + (rows == 1 ? 0 : 1);
        EXPECT_EQ(Server().CountFor(path, expected), expected);
        if (rows > 1) {
            EXPECT_NE(Server().Last(url.substr(url.find("/swr")))[kLogIfNoneMatch], "-");
            EXPECT_EQ(s.engine->FreeRows(), rows - 1);  // the revalidation row freed itself
        }
    }
}

TEST(FetchCache, HistoryNavigationServesAnEntryThatNeedsValidation) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    const std::string url = Server().Http("/val/h.txt");
    const std::string path = url.substr(url.find('/', 8));
    const size_t before = Server().CountFor(path);  // earlier repeats fetched it too
    Fetched first = RunFetch(*s.engine, url);
    ASSERT_EQ(s.engine->State(first.handle), FetchRowState::Done);
    g_now += 100;
    const size_t requests = Server().CountFor(path, before + 1);  // the first fetch's line is in
    FetchRequest r;
    r.cacheMode = CacheMode::HistoryNavigation;
    auto h = s.engine->StepRow(url, r);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(s.engine->State(*h), FetchRowState::Done);
    EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::StaleForHistory);
    EXPECT_EQ(s.engine->ActiveRevalidations(), 0u);
    EXPECT_TRUE(s.engine->RunFor(100000).IsOk());
    EXPECT_EQ(Server().CountFor(path), requests);
}

// What plain file servers send (Last-Modified and ETag, no Cache-Control) is fresh for a
// tenth of the file's age; a reload asks the server all the same, with both validators.
TEST(FetchCache, AReloadRevalidatesAFreshEntryAndTakesAChangedBody) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    for (const char* name : {"plain/reload.txt", "fresh/reload.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("/") + name;
        const std::string file = Server().dir / ("root/" + std::string(name));
        auto age = [&] {
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
        };
        Server().Put(name, "first text\n");
        age();
        const std::string url = Server().Http(path);
        const size_t before = Server().CountFor(path);  // earlier repeats fetched it too
        Fetched first = RunFetch(*s.engine, url);
        ASSERT_EQ(s.engine->State(first.handle), FetchRowState::Done);
        s.engine->Cancel(first.handle);
        const size_t requests = Server().CountFor(path, before + 1);
        auto fresh = s.engine->StepRow(url, {});
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(s.engine->CacheUse(*fresh), CacheUse::Fresh) << "a normal load takes the entry as it is";
        s.engine->Cancel(*fresh);

        FetchRequest reload;
        reload.cacheMode = CacheMode::Reload;
        auto h = s.engine->StepRow(url, reload);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(s.engine->State(*h), FetchRowState::InFlight);
        ASSERT_TRUE(s.engine->RunFor(5000000).IsOk());
        ASSERT_EQ(s.engine->State(*h), FetchRowState::Done) << Core::ErrorName(s.engine->Error(*h));
        EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::Revalidated);
        EXPECT_EQ(Text(s.engine->Body(*h)), "first text\n");
        s.engine->Cancel(*h);
        auto log = Server().LogFor(path, requests + 1);
        ASSERT_EQ(log.size(), requests + 1);
        EXPECT_NE(log[requests][kLogIfNoneMatch], "-");
        EXPECT_NE(log[requests][kLogIfModifiedSince], "-");

        // The file changed: the same reload gets the new body, and keeps it.
        Server().Put(name, "second, longer text\n");
        auto changed = s.engine->StepRow(url, reload);
        ASSERT_TRUE(changed.has_value());
        ASSERT_TRUE(s.engine->RunFor(5000000).IsOk());
        ASSERT_EQ(s.engine->State(*changed), FetchRowState::Done) << Core::ErrorName(s.engine->Error(*changed));
        EXPECT_EQ(s.engine->Status(*changed), 200);
        EXPECT_EQ(s.engine->CacheUse(*changed), CacheUse::Network);
        EXPECT_EQ(Text(s.engine->Body(*changed)), "second, longer text\n");
        s.engine->Cancel(*changed);
        EXPECT_EQ(Server().CountFor(path, requests + 2), requests + 2);
    }
}

TEST(FetchCache, AValidatedEntryIsRefreshedByA304EvenWhenItWasEvicted) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    for (bool evict : {false, true}) {
        SCOPED_TRACE(evict ? "evicted before the 304" : "kept");
        const std::string path = evict ? "/val/b.txt" : "/val/a.txt";
        const std::string url = Server().Http(path);
        const size_t before = Server().CountFor(path);  // earlier repeats fetched it too
        Fetched first = RunFetch(*s.engine, url);
        ASSERT_EQ(s.engine->State(first.handle), FetchRowState::Done);
        const uint64_t entry = s.engine->CacheEntry(first.handle);
        ASSERT_NE(entry, 0u);
        s.engine->Cancel(first.handle);
        g_now += 100;
        const size_t requests = Server().CountFor(path, before + 1);  // the first fetch's line is in
        auto h = s.engine->StepRow(url, {});
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(s.engine->State(*h), FetchRowState::InFlight);
        if (evict) s.cache->Remove(entry);
        ASSERT_TRUE(s.engine->RunFor(5000000).IsOk());
        ASSERT_EQ(s.engine->State(*h), FetchRowState::Done) << Core::ErrorName(s.engine->Error(*h));
        EXPECT_EQ(s.engine->Status(*h), 200);
        EXPECT_EQ(Text(s.engine->Body(*h)), "body of " + path.substr(1) + "\n");
        auto log = Server().LogFor(path, requests + (evict ? 2 : 1));
        ASSERT_EQ(log.size(), requests + (evict ? 2 : 1));
        EXPECT_NE(log[requests][kLogIfNoneMatch], "-");  // the conditional request
        if (evict) {
            // Asked again on the same row, without validators, and stored anew.
            EXPECT_EQ(log[requests + 1][kLogIfNoneMatch], "-");
            EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::Network);
            EXPECT_NE(s.engine->CacheEntry(*h), 0u);
        } else {
            EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::Revalidated);
            EXPECT_EQ(s.engine->CacheEntry(*h), entry);
        }
        s.engine->Cancel(*h);
    }
}

TEST(FetchCache, RedirectedAndTruncatedResponsesAreNeverStored) {
    NEED_SERVER();
    CachedSession s(4, 65536);
    ASSERT_TRUE(s.engine);
    const uint32_t before = s.cache->Count();
    Fetched redirected = RunFetch(*s.engine, Server().Http("/to?u=" + Server().Http("/fresh/r.txt")));
    ASSERT_EQ(s.engine->State(redirected.handle), FetchRowState::Done);
    EXPECT_EQ(Text(s.engine->Body(redirected.handle)), "body of fresh/r.txt\n");
    EXPECT_EQ(s.engine->CacheEntry(redirected.handle), 0u);
    FetchRequest cut;
    cut.allowTruncation = true;
    Fetched truncated = RunFetch(*s.engine, Server().Http("/fresh/big.bin"), cut);
    ASSERT_EQ(s.engine->State(truncated.handle), FetchRowState::Done);
    EXPECT_TRUE(s.engine->Truncated(truncated.handle));
    EXPECT_EQ(s.engine->CacheEntry(truncated.handle), 0u);
    EXPECT_EQ(s.cache->Count(), before);
}

TEST(FetchCache, AStoredHeadHasNoSetCookie) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    Fetched f = RunFetch(*s.engine, Server().Http("/cookie-cached"));
    ASSERT_EQ(s.engine->State(f.handle), FetchRowState::Done);
    char head[8192];
    auto text = s.engine->ResponseHead(f.handle, head);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("qqvalue"), std::string_view::npos) << *text;  // the row's own head keeps it
    const uint64_t entry = s.engine->CacheEntry(f.handle);
    ASSERT_NE(entry, 0u);
    auto path = EntryFilePath(s.folder.path, entry, 'h');
    ASSERT_TRUE(path.has_value());
    std::ifstream in(std::string(path->View()), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(stored.empty()) << path->View();
    EXPECT_EQ(stored.find("zzcookie"), std::string::npos);
    EXPECT_EQ(stored.find("qqvalue"), std::string::npos);
    // Served from the cache, the head says the same.
    s.engine->Cancel(f.handle);
    auto again = s.engine->StepRow(Server().Http("/cookie-cached"), {});
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(s.engine->CacheUse(*again), CacheUse::Fresh);
    auto cached = s.engine->ResponseHead(*again, head);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->find("qqvalue"), std::string_view::npos) << *cached;
    EXPECT_EQ(Text(s.engine->Body(*again)), "cookie\n");
}

TEST(FetchCache, SheetsAreStoredEncodedAndImagesDecoded) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    const std::string page = Server().Http("/page.html");
    struct Case {
        FetchDestination destination;
        std::string uri;
        size_t codings;
    } cases[] = {{FetchDestination::Style, "/gzc/sheet.css", 1}, {FetchDestination::Image, "/gzc/image.png", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.uri);
        const FetchRequest r = SubResource(k.destination, page);
        Fetched f = RunFetch(*s.engine, Server().Http(k.uri), r);
        ASSERT_EQ(s.engine->State(f.handle), FetchRowState::Done);
        ASSERT_EQ(s.engine->ContentCodings(f.handle).size(), 1u);
        const uint64_t entry = s.engine->CacheEntry(f.handle);
        ASSERT_NE(entry, 0u);
        const auto stored = s.cache->CodingsOf(entry);
        ASSERT_EQ(stored.size(), k.codings);
        if (k.codings) {
            EXPECT_EQ(stored[0], kCodingGzipId);
        }
        s.engine->Cancel(f.handle);
        auto again = s.engine->StepRow(Server().Http(k.uri), r);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(s.engine->CacheUse(*again), CacheUse::Fresh);
        EXPECT_TRUE(Text(s.engine->Body(*again)) == Codec());
        s.engine->Cancel(*again);
    }
}

TEST(FetchCache, EntriesOutliveASaveAndANewCache) {
    NEED_SERVER();
    CachedSession s;
    ASSERT_TRUE(s.engine);
    const std::string url = Server().Http("/fresh/s.txt");
    Fetched f = RunFetch(*s.engine, url);
    ASSERT_EQ(s.engine->State(f.handle), FetchRowState::Done);
    ASSERT_NE(s.engine->CacheEntry(f.handle), 0u);
    s.engine.reset();
    ASSERT_TRUE(s.cache->Save().IsOk());
    s.cache.reset();
    auto reopened = HttpCache::Create({s.folder.path, 64, 1 << 24, 1 << 22}, Q::VirtualMemoryBackend());
    ASSERT_TRUE(reopened.has_value());
    s.cache = std::move(*reopened);
    s.engine = s.MakeEngine(4, 16777216);
    auto h = s.engine->StepRow(url, {});
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(s.engine->CacheUse(*h), CacheUse::Fresh);
    EXPECT_EQ(Text(s.engine->Body(*h)), "body of fresh/s.txt\n");
}
