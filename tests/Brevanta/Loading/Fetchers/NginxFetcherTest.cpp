// The network page fetcher against nginx on 127.0.0.1, and the loader-thread marks of its
// set-up.
#include <fstream>
#include <mutex>
#include <set>

#include "Brevanta/Net/Transport/TestPki.h"
#include "Core/ProgramLine.h"
#include "FetcherSupport.h"

namespace FetcherTest {
namespace {

// Fetches pages from a real nginx process over plain HTTP and over TLS, and checks the body, the
// resource list, the request folder and the detail lines on stderr. Each fetch goes through
// OnLoader and comes back as an outcome that owns its request files. The last test gives the
// fetcher a timeline whose clock notes the calling thread, so the set of thread ids tells where
// the marks were placed. The mutex guards that set, which is cleared after the timeline is built
// and before the fetcher is made.
std::mutex g_threads_mutex;
std::set<std::thread::id> g_clock_threads;
// Notes the caller before giving the real time. The set drops duplicates, so many marks from one
// thread leave a single id.
std::int64_t RecordingClock() {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_clock_threads.insert(std::this_thread::get_id());
    return SteadyMicroseconds();
}

using NginxFetcher = FetcherFixture;

TEST_F(NginxFetcher, PagesAndImagesFromNginx) {
    QvTest::ScratchDir site("brevanta-fetchers-nginx");
    site.MakeDir("root");
    const std::string html = "<!doctype html><title>N</title><img src=a.png width=4 height=4><p>from nginx</p>";
    site.Write("root/index.html", html);
    site.Write("root/a.png", PageFetchTest::Png(4, 4, 500));
    const std::string servers =
        "  types { text/html html; image/png png; }\n"
        "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + (site / "root") + ";\n"
        "    location = /a.png { add_header Cache-Control \"no-store\"; }\n  }\n";
    QvTest::PeerProcess nginx(QvTest::NginxSpec(site / "nginx", servers, 1));
    // Port() is used just below, so the test stops here with nginx's own failure text if the
    // server did not start.
    ASSERT_TRUE(nginx.Ready()) << nginx.Failure();
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());

    auto fetcher = Make();
    // The request number 42 comes back as the name of the request folder checked below.
    FetchOutcome got = OnLoader([&] { return fetcher->Fetch(base + "/index.html", Viewport{}, 42); });
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(std::string(got->snapshot.documentBody.begin(), got->snapshot.documentBody.end()), html);
    // Stops a short list before the indexing of entries 0 and 1 below.
    ASSERT_GE(got->resources.size(), 2u);
    EXPECT_EQ(got->resources[0].url, base + "/index.html");
    EXPECT_EQ(got->resources[0].kind, Tool::ResourceKind::Document);
    EXPECT_EQ(got->resources[1].url, base + "/a.png");
    EXPECT_EQ(got->resources[1].kind, Tool::ResourceKind::Image);
    EXPECT_TRUE(got->resources[1].fetched);
    // The image the cache may not keep went into the request folder.
    ASSERT_NE(got->files, nullptr);
    EXPECT_EQ(got->files->folder(), paths.pages / "42");
    ASSERT_EQ(got->snapshot.images.size(), 1u);
    // Copies the path out first, since got->files is gone once the outcome is replaced.
    const fs::path folder = got->files->folder();
    // Overwriting the outcome with an error destroys the document and its hold on the files. The
    // folder must go with it, which also shows that the fetcher keeps no hold of its own.
    got = FetchOutcome(Core::Unexpected<std::string>("dropped"));
    EXPECT_FALSE(fs::exists(folder));
}

// nginx offers h3 on its own port but answers TCP alone: the second page goes over QUIC
// first, which is refused, and TCP answers it without a word on the page; one detail line
// (the engine log when details are off) says so.
TEST_F(NginxFetcher, AnHttp3FallBackIsSilentButSaidInTheDetails) {
    const TestPki::Pki& pki = TestPki::Get();
    ASSERT_TRUE(pki.ok) << "openssl could not make the test PKI";
    QvTest::ScratchDir site("brevanta-fetchers-altsvc");
    site.MakeDir("root");
    site.Write("root/index.html", "<!doctype html><title>A</title><p>first</p>");
    site.Write("root/next.html", "<!doctype html><title>B</title><p>second</p>");
    // The Alt-Svc header arrives with the first page and stays valid for 3600 seconds, so the
    // offer is known by the time the second page is asked for.
    const std::string servers =
        "  types { text/html html; }\n"
        "  server {\n    listen 127.0.0.1:@PORT0@ ssl http2;\n    ssl_protocols TLSv1.3;\n"
        "    ssl_certificate " + pki.Path("chain.pem") + ";\n    ssl_certificate_key " + pki.Path("leaf.key") +
        ";\n    root " + (site / "root") + ";\n    add_header Alt-Svc 'h3=\":@PORT0@\"; ma=3600';\n"
        // One request per connection: the second page needs a new one.
        "    keepalive_requests 1;\n  }\n";
    QvTest::PeerProcess nginx(QvTest::NginxSpec(site / "nginx", servers, 1));
    ASSERT_TRUE(nginx.Ready()) << nginx.Failure();
    const std::string base = "https://127.0.0.1:" + std::to_string(nginx.Port());
    // trust points at this span and settings points at trust. All three are declared ahead of the
    // fetcher, so they are destroyed after it.
    std::span<const std::uint8_t> anchor(pki.root);
    Net::TlsConfig trust;
    trust.trustMode = 1;
    trust.verifier = 1;
    trust.anchors = &anchor;
    trust.anchorCount = 1;
    FetcherSettings settings;
    settings.trust = &trust;
    auto fetcher = Make(settings);
    // Switched on before the first capture, so the quiet first fetch is quiet with details on and
    // not for want of them.
    Core::SetProgramDetailsToConsole(true);
    ::testing::internal::CaptureStderr();
    // No offer has been seen yet, so this fetch has no HTTP/3 attempt to report.
    FetchOutcome first = OnLoader([&] { return fetcher->Fetch(base + "/index.html", Viewport{}, 1); });
    const std::string quiet = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(quiet.find("HTTP/3"), std::string::npos) << quiet;
    ::testing::internal::CaptureStderr();
    FetchOutcome second = OnLoader([&] { return fetcher->Fetch(base + "/next.html", Viewport{}, 2); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(std::string(second->snapshot.documentBody.begin(), second->snapshot.documentBody.end()),
              "<!doctype html><title>B</title><p>second</p>");
    // Nothing answers UDP there: the port's refusal, or on a loaded machine the race's timer
    // when TCP wins before the refusal is read, is the reason given.
    const std::string line = "HTTP/3 gave way to TCP while fetching " + base + "/next.html: ";
    const size_t at = said.find(line);
    ASSERT_NE(at, std::string::npos) << said;
    const size_t end = said.find('\n', at);
    // The reason is what stands between the prefix and the line break, for example
    // "ConnectionRefused".
    const std::string reason = said.substr(at + line.size(), end - at - line.size());
    EXPECT_TRUE(reason == "ConnectionRefused" || reason == "TimedOut") << said;
    // Searches on from the end of the line just found, so a second HTTP/3 line for the same fetch
    // fails the test.
    EXPECT_EQ(said.find("HTTP/3", end), std::string::npos) << said;
}

TEST_F(NginxFetcher, ProfileAndStoreStagesAreMarkedOnTheLoaderThread) {
    BootTimeline marks(0, RecordingClock);
    {
        // Forgets clock reads made on the test thread up to here. The fetcher is made afterwards,
        // so a read during its construction would still be caught.
        std::lock_guard<std::mutex> lock(g_threads_mutex);
        g_clock_threads.clear();
    }
    auto fetcher = MakeNetworkPageFetcher(paths, pid, FetcherSettings{}, &marks);
    // Written on the loader thread and read only after join(), which orders the two accesses.
    std::thread::id loader_id;
    std::thread loader([&] {
        loader_id = std::this_thread::get_id();
        fetcher->PrepareSession();
    });
    loader.join();
    ASSERT_NE(fetcher->Session(), nullptr);
    ASSERT_TRUE(marks.Span(kBootProfileDirectories).has_value());
    ASSERT_TRUE(marks.Span(kBootStores).has_value());
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    // Compares whole sets: a mark from another thread fails, and so does a clock that was not read
    // at all.
    EXPECT_EQ(g_clock_threads, std::set<std::thread::id>{loader_id});
}

}  // namespace
}  // namespace FetcherTest
