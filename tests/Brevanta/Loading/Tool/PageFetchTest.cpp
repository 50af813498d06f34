// The page fetch driver against a scripted page server on loopback: documents, budgets,
// batches, kept bytes, file names, the cancel flag, and the result assembly over the
// session's HTTP cache.
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "Net/Cache/HttpCache.h"
#include "PageFetchSupport.h"

namespace PageFetchTest {
namespace {

std::string Html(const std::string& body = "<!doctype html><p>page</p>") { return body; }

// Copies the bytes one for one, zero bytes included, so a kept body can be compared with the text
// the server was given.
std::string Body(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Members are built top to bottom and destroyed in reverse, so the session is gone before the
// server it talks to. The session opens from its own Options("") call; what a test later changes
// in options reaches RunPageFetch but not the opened session.
struct Fixture : ::testing::Test {
    PageServer server;
    QvTest::ScratchDir dir{"brevanta-page-fetch"};
    NetworkSessionPtr session = Open(Options(""));
    PageFetchOptions options = Options();

    // Reads options at the moment of the call, so a test sets its hooks and budgets first. Hooks
    // capture test locals by reference, which works because Run returns before those locals go
    // away. The two folders default to empty; tests that look at files on disk pass one.
    PageFetchOutcome Run(const std::string& path, const std::string& snapshot = "",
                                          const std::string& pageFiles = "") {
        return RunPageFetch(server.Url(path), *session, snapshot, pageFiles, options);
    }
};

using PageFetchDriver = Fixture;

// The hook would ask for /never if it ran. The call count, the cycle count and the server's own
// arrival log each have to show that it did not.
TEST_F(PageFetchDriver, PlainTextDocumentRunsNoDiscovery) {
    server.Set("/t", Route{200, "text/plain", "just text\n"});
    int calls = 0;
    options.discover = [&](uint32_t, const Snapshot&) {
        ++calls;
        return Requests({{server.Url("/never"), ResourceKind::Image}});
    };
    auto r = Run("/t");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r->cycles, 0u);
    ASSERT_EQ(r->summaries.size(), 1u);
    EXPECT_EQ(r->summaries[0].kind, ResourceKind::Document);
    EXPECT_EQ(*r->snapshot.contentType, "text/plain");
    EXPECT_EQ(Body(r->snapshot.documentBody), "just text\n");
    EXPECT_EQ(server.Count("/never"), 0u);
}

TEST_F(PageFetchDriver, DecodedBudgetCutsHtmlButNotText) {
    // One filler serves both documents: 16777216 + 4096 = 16781312 bytes, past the budget for
    // either type. The content type is then what separates the two outcomes.
    const std::string big(16777216 + 4096, 'a');
    server.Set("/big.html", Route{200, "text/html", "<!doctype html>" + big});
    server.Set("/big.txt", Route{200, "text/plain", big});
    auto html = Run("/big.html");
    ASSERT_FALSE(html.has_value());
    // For HTML an overrun fails the whole run, and the error is the URL, a colon and the code's
    // name. The text document below succeeds instead, with its body cut and partialBody set to 1.
    EXPECT_EQ(html.error(), server.Url("/big.html") + ": DecodedContentOverBudget");
    auto text = Run("/big.txt");
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(text->snapshot.partialBody, 1);
    EXPECT_LE(text->snapshot.documentBody.size(), 16777216u);
}

TEST_F(PageFetchDriver, CancelFlagStopsASlowResponseQuickly) {
    // The 1500 lands in stallMs, so the head goes out at once and the body 1.5 s later. The flag
    // raised after 300 ms therefore finds the driver waiting for a body, not for a connection or a
    // head.
    server.Set("/slow", Route{200, "text/html", Html(), "", 0, 1500});
    std::atomic<uint8_t> cancel{0};
    options.cancel = &cancel;
    std::chrono::steady_clock::time_point setAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // setAt is a plain variable written by this thread. The main thread reads it after join(),
        // which orders the two accesses, so the relaxed store below need not publish it.
        setAt = std::chrono::steady_clock::now();
        cancel.store(1, std::memory_order_relaxed);
    });
    auto r = Run("/slow", dir / "snap");
    const auto endedAt = std::chrono::steady_clock::now();
    // Joined before the first ASSERT, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    stopper.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "stopped: the browser is closing");
    // The body is due about 1200 ms after the flag is set, so a run that simply waited for the
    // response could not stay under 250 ms.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - setAt).count(), 250);
    EXPECT_FALSE(Exists(dir / "snap/manifest.json")) << "the manifest is written last";
    // 32 is the count with nothing held: in the batch test below, 16 held rows leave 16 free. A
    // smaller number here would mean the cancelled fetch kept its row.
    EXPECT_EQ(session->Engine().FreeRows(), 32u);
}

TEST_F(PageFetchDriver, StyleSheetLimitSkipsTheRestWithoutRequests) {
    server.Set("/", Route{200, "text/html", Html()});
    std::vector<ResourceRequest> sheets;
    // 300 sheets against a limit of 256 leave 300 - 256 = 44 to skip, the number counted in the
    // manifest below.
    for (int i = 0; i < 300; ++i) {
        const std::string path = "/s" + std::to_string(i) + ".css";
        server.Set(path, Route{200, "text/css", "p{}"});
        sheets.push_back(ResourceRequest{server.Url(path), ResourceKind::Stylesheet, 0});
    }
    options.discover = Once(sheets);
    auto r = Run("/", dir / "snap");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->summaries.size(), 301u);
    const std::string manifest = ReadFile(dir / "snap/manifest.json");
    size_t skipped = 0;
    // Counts occurrences by searching again from one character past the last hit, until find
    // returns npos.
    for (size_t at = manifest.find("\"skipped\": \"over 256 style sheets\""); at != std::string::npos;
         at = manifest.find("\"skipped\": \"over 256 style sheets\"", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 44u);
    // summaries[0] is the document, so entry i belongs to sheets[i - 1]. Entry 256 is /s255.css,
    // the last one fetched, and entry 257 is /s256.css, the first one skipped. Skipped sheets
    // still keep their place in the list.
    for (size_t i = 1; i < r->summaries.size(); ++i) {
        EXPECT_EQ(r->summaries[i].url, sheets[i - 1].url);
        EXPECT_EQ(r->summaries[i].fetched, i <= 256) << i;
    }
    EXPECT_EQ(r->snapshot.sheets.size(), 256u);
    size_t arrived = 0;
    for (const Arrival& a : server.Arrivals()) arrived += a.path.find(".css") != std::string::npos;
    EXPECT_EQ(arrived, 256u);
    // Checked path by path as well as by total, so that the 256 requests are known to be the first
    // 256 sheets and not some other selection.
    for (int i = 256; i < 300; ++i) EXPECT_EQ(server.Count("/s" + std::to_string(i) + ".css"), 0u);
}

TEST_F(PageFetchDriver, ImageBudgetIsInclusiveAndLaterSmallImagesFit) {
    server.Set("/", Route{200, "text/html", Html()});
    // The running total decides each case. 8388608 + 8388607 = 16777215 fits; adding 2 gives
    // 16777217, one over, so that image is dropped and not counted; adding 1 gives exactly
    // 16777216, which still fits. A strict comparison, or stopping at the first refusal, would
    // lose the last image.
    const size_t sizes[] = {8388608, 8388607, 2, 1};
    std::vector<ResourceRequest> images;
    for (int i = 0; i < 4; ++i) {
        const std::string path = "/i" + std::to_string(i) + ".png";
        server.Set(path, Route{200, "image/png", std::string(sizes[i], char('a' + i))});
        images.push_back(ResourceRequest{server.Url(path), ResourceKind::Image, 0});
    }
    // Asked for last, when the budget is already used up to the byte, so its 100 bytes would be
    // refused if they were counted.
    server.Set("/gone.png", Route{404, "image/png", std::string(100, 'x')});
    images.push_back(ResourceRequest{server.Url("/gone.png"), ResourceKind::Image, 0});
    options.discover = Once(images);
    auto r = Run("/", dir / "snap");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->summaries.size(), 6u);
    EXPECT_TRUE(r->summaries[1].fetched);
    EXPECT_TRUE(r->summaries[2].fetched);
    EXPECT_FALSE(r->summaries[3].fetched);
    EXPECT_TRUE(r->summaries[4].fetched);
    EXPECT_TRUE(r->summaries[5].fetched) << "a 404 is not held to the budget";
    EXPECT_EQ(r->summaries[5].status, 404);
    std::vector<std::string> kept;
    for (const FetchedImage& i : r->snapshot.images) kept.push_back(i.url);
    // The 404 counts as fetched in its summary yet is absent here: the snapshot lists the three
    // images that were served with 200 and fitted.
    EXPECT_EQ(kept, std::vector<std::string>({images[0].url, images[1].url, images[3].url}));
    const std::string manifest = ReadFile(dir / "snap/manifest.json");
    EXPECT_NE(manifest.find("\"skipped\": \"over 16777216 bytes\""), std::string::npos);
}

TEST_F(PageFetchDriver, SheetsKeptOnlyWhenServedAsCss) {
    server.Set("/", Route{200, "text/html", Html()});
    server.Set("/plain.css", Route{200, "text/plain", "p{}"});
    // Mixed case and a charset parameter check that the type is matched without regard to case and
    // without its parameters.
    server.Set("/mixed.css", Route{200, "Text/CSS; charset=utf-8", "q{}"});
    options.discover = Once(Requests({{server.Url("/plain.css"), ResourceKind::Stylesheet},
                                      {server.Url("/mixed.css"), ResourceKind::Stylesheet},
                                      {server.Url("/plain.css"), ResourceKind::Stylesheet}}));
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->summaries.size(), 3u) << "a URL asked twice in a cycle is one entry";
    // /plain.css was fetched successfully; its text/plain type keeps it out of the snapshot's
    // sheets, not out of the summaries.
    EXPECT_TRUE(r->summaries[1].fetched);
    ASSERT_EQ(r->snapshot.sheets.size(), 1u);
    EXPECT_EQ(r->snapshot.sheets[0].url, server.Url("/mixed.css"));
    EXPECT_EQ(Body(r->snapshot.sheets[0].body), "q{}");
    EXPECT_EQ(server.Count("/plain.css"), 1u);
}

TEST_F(PageFetchDriver, BatchesFollowFreeRowsAndKeepRequestOrder) {
    server.Set("/", Route{200, "text/html", Html()});
    server.Set("/hold", Route{200, "text/plain", "h"});
    // Sixteen finished rows that nobody collects leave sixteen free.
    Fetch::FetchRequest hold;
    hold.destination = Fetch::FetchDestination::Image;
    std::vector<Fetch::FetchRowHandle> held;
    for (int i = 0; i < 16; ++i) {
        // These rows are started directly on the session's engine, outside the driver. Their
        // handles are kept so that the test can give the rows back at the end.
        auto h = session->Engine().StepRow(server.Url("/hold"), hold);
        ASSERT_TRUE(h);
        held.push_back(*h);
    }
    ASSERT_TRUE(session->Engine().RunFor(5000000));
    ASSERT_EQ(session->Engine().FreeRows(), 16u);
    std::vector<ResourceRequest> images;
    // With 16 rows free, 40 images need three batches: 0 to 15, 16 to 31 and 32 to 39.
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/b" + std::to_string(i);
        // The 40 is delayMs, a pause before the head. It keeps a batch unanswered long enough for
        // a request sent too early to show up in the arrival times.
        server.Set(path, Route{200, "image/png", "img" + std::to_string(i), "", 40});
        images.push_back(ResourceRequest{server.Url(path), ResourceKind::Image, 0});
    }
    options.discover = Once(images);
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->summaries.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(r->summaries[size_t(i) + 1].url, images[size_t(i)].url);
        EXPECT_TRUE(r->summaries[size_t(i) + 1].fetched);
    }
    // Indexes the log by path for the pairwise check; a repeated path would leave its last arrival
    // here.
    std::map<std::string, Arrival> by;
    for (const Arrival& a : server.Arrivals()) by[a.path] = a;
    // Integer division gives the batch number: image 15 is in batch 0, image 16 in batch 1, image
    // 39 in batch 2.
    auto batchOf = [](int i) { return i / 16; };
    for (int later = 0; later < 40; ++later)
        for (int earlier = 0; earlier < 40; ++earlier)
            if (batchOf(earlier) < batchOf(later)) {
                // The server notes answered just before it sends the head, so a driver that waits
                // for the earlier batch cannot fail this by timing. Images of the same batch are
                // not compared, since they may arrive in any order.
                EXPECT_GE(by["/b" + std::to_string(later)].at, by["/b" + std::to_string(earlier)].answered)
                    << "/b" << later << " arrived before /b" << earlier << " of an earlier batch was answered";
            }
    for (Fetch::FetchRowHandle h : held) session->Engine().Cancel(h);
}

TEST_F(PageFetchDriver, KeptBytesFileNamesAndModelKinds) {
    server.Set("/", Route{200, "text/html", Html()});
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">" + std::string(9000, ' ') + "</svg>";
    server.Set("/a.svg", Route{200, "image/svg+xml", svg});
    // 64 × 32 pixels in 3145728 bytes, far more than the 4096 leading bytes expected below. The
    // SVG above is also padded past 4096, so keeping it whole is a real difference from the PNG.
    server.Set("/b.png", Route{200, "image/png", Png(64, 32, 3 * 1024 * 1024)});
    std::string glb = "glTF";
    // Writes three 32-bit words after the magic. The second is the total length: 4 + 12 + 4 + 20 =
    // 40 bytes, which is longer than the 32 first bytes kept of a model, so size and firstBytes
    // differ below.
    for (uint32_t v : {2u, 40u, 8u}) glb += std::string(reinterpret_cast<const char*>(&v), 4);
    glb += "JSON" + std::string(20, ' ');
    server.Set("/m1", Route{200, "model/gltf-binary", glb});
    // A byte order mark, a space and a line feed stand before the brace, and the file is still
    // expected with the .gltf extension.
    server.Set("/m2", Route{200, "model/gltf+json", "\xEF\xBB\xBF \n{\"asset\":{}}"});
    server.Set("/m3", Route{200, "application/octet-stream", "solid cube"});
    server.Set("/c.css", Route{200, "text/css", "p{}"});
    options.discover = Once(Requests({{server.Url("/a.svg"), ResourceKind::Image},
                                      {server.Url("/b.png"), ResourceKind::Image},
                                      {server.Url("/m1"), ResourceKind::Model},
                                      {server.Url("/m2"), ResourceKind::Model},
                                      {server.Url("/m3"), ResourceKind::Model},
                                      {server.Url("/c.css"), ResourceKind::Stylesheet}}));
    auto r = Run("/", dir / "snap");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->snapshot.images.size(), 2u);
    EXPECT_EQ(r->snapshot.images[0].leadingBytes.size(), svg.size()) << "an SVG is kept whole";
    EXPECT_EQ(r->snapshot.images[1].leadingBytes.size(), 4096u);
    ASSERT_EQ(r->snapshot.models.size(), 3u);
    EXPECT_EQ(r->snapshot.models[0].size, glb.size());
    EXPECT_EQ(r->snapshot.models[0].firstBytes.size(), 32u);
    // File names: folder, 16 hex digits of the URL's SHA-256 as sha256sum gives it, extension.
    const char* ext[] = {"img/", ".svg", "img/", ".png", "models/", ".glb", "models/", ".gltf", "models/", ".bin", "css/", ".css"};
    // Entry i takes its folder from ext[2 * (i - 1)] and its extension from the slot after it. For
    // i = 3 these are ext[4], models/, and ext[5], .glb.
    for (size_t i = 1; i <= 6; ++i) {
        const std::string url = r->summaries[i].url;
        // Hashes the URL with a separate tool, so the check does not lean on the code under test.
        // printf '%s' adds no newline, which would change the digest, and the single quotes keep
        // the shell from interpreting the URL.
        FILE* p = popen(("printf '%s' '" + url + "' | sha256sum").c_str(), "r");
        ASSERT_TRUE(p);
        char hex[65] = {};
        // A SHA-256 digest is 64 hex digits; sha256sum prints more after it, which is left unread.
        // The first 16 digits go into the file name.
        ASSERT_EQ(fread(hex, 1, 64, p), 64u);
        pclose(p);
        const std::string expected = ext[2 * (i - 1)] + std::string(hex, 16) + ext[2 * (i - 1) + 1];
        // Compares folder and digits, cutting at the first dot, because the content type passed
        // here is image/png even for models and sheets. The full name with its extension is
        // checked against the manifest and the disk below.
        EXPECT_EQ(ResourceFileName(r->summaries[i].kind, url, i == 1 ? "image/svg+xml" : "image/png",
                                   {}).substr(0, expected.find('.')),
                  expected.substr(0, expected.find('.')));
        const std::string manifest = ReadFile(dir / "snap/manifest.json");
        EXPECT_NE(manifest.find("\"file\": \"" + expected + "\""), std::string::npos) << expected;
        EXPECT_TRUE(Exists(dir / ("snap/" + expected))) << expected;
    }
    EXPECT_EQ(ReadFile(dir / "snap/" + ResourceFileName(ResourceKind::Image, server.Url("/a.svg"), "image/svg+xml", {})), svg);
}

TEST_F(PageFetchDriver, CodingsAndLengths) {
    server.Set("/", Route{200, "text/html", Html()});
    const std::string text(5000, 'z');
    // compressBound allows for the zlib wrapper; the gzip header and trailer are a little longer,
    // and the 64 spare bytes cover that. With enough room a single deflate call with Z_FINISH
    // reaches Z_STREAM_END.
    std::string gz(compressBound(uLong(text.size())) + 64, '\0');
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which makes zlib write a gzip wrapper instead of its
    // own.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = uInt(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail. The server takes Content-Length from the body's size, so leftover
    // zero bytes would be sent as part of the stream.
    gz.resize(z.total_out);
    deflateEnd(&z);
    server.Set("/gz.css", Route{200, "text/css", gz, "Content-Encoding: gzip\r\n"});
    server.Set("/id.css", Route{200, "text/css", text});
    options.discover = Once(Requests({{server.Url("/gz.css"), ResourceKind::Stylesheet},
                                      {server.Url("/id.css"), ResourceKind::Stylesheet}}));
    auto r = Run("/", dir / "snap");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->snapshot.sheets.size(), 2u);
    EXPECT_EQ(Body(r->snapshot.sheets[0].body), text);
    const std::string manifest = ReadFile(dir / "snap/manifest.json");
    EXPECT_NE(manifest.find("\"contentEncoding\": \"gzip\""), std::string::npos);
    EXPECT_NE(manifest.find("\"contentEncoding\": \"identity\""), std::string::npos);
    // The document came without a coding, so decodedLength holds its 26 bytes and encodedLength
    // stays empty. The next test shows the reverse.
    EXPECT_EQ(r->snapshot.decodedLength, std::optional<uint64_t>(Html().size()));
    EXPECT_EQ(r->snapshot.encodedLength, std::nullopt);
    // The ids of the field codecs, and "unknown" past them.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {{}, "identity"}, {{8}, "gzip"}, {{2, 8}, "br, gzip"}, {{9}, "identity"}, {{13}, "zstd"}, {{0}, "unknown"},
        {{14}, "unknown"}, {{8, 200}, "gzip, unknown"}};
    // Names are joined in list order, and an id without a name becomes unknown in its own place:
    // {8, 200} gives "gzip, unknown". An empty list reads as identity.
    for (const auto& [ids, text] : cases) EXPECT_EQ(CodingsText(ids), text);
}

TEST_F(PageFetchDriver, EncodedLengthWhenACodingApplied) {
    const std::string doc = Html();
    std::string gz(compressBound(uLong(doc.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(doc.data()));
    z.avail_in = uInt(doc.size());
    z.next_out = reinterpret_cast<Bytef*>(gz.data());
    z.avail_out = uInt(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    gz.resize(z.total_out);
    deflateEnd(&z);
    server.Set("/", Route{200, "text/html", gz, "Content-Encoding: gzip\r\n"});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(Body(r->snapshot.documentBody), doc);
    // The length recorded is that of the gzip bytes sent, while the body above is compared after
    // decoding. The two length fields are not filled together.
    EXPECT_EQ(r->snapshot.encodedLength, std::optional<uint64_t>(gz.size()));
    EXPECT_EQ(r->snapshot.decodedLength, std::nullopt);
}

TEST_F(PageFetchDriver, RefusedSubResourceKeepsItsCode) {
    server.Set("/", Route{200, "text/html", Html()});
    // Held in a local for the whole run, so the object still exists when the driver tries its
    // port.
    const QvTest::RefusingLoopbackPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    const uint16_t closed = refusing.Port();
    const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/x.png";
    options.discover = Once(Requests({{url, ResourceKind::Image}}));
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->summaries.size(), 2u);
    // A refused connection leaves fetched false and puts its code in the entry, and the page still
    // succeeds. A 404, by contrast, counts as fetched because an answer came.
    EXPECT_FALSE(r->summaries[1].fetched);
    EXPECT_EQ(r->summaries[1].error, Core::Error::ConnectionRefused);
}

// Images still out once the show budget has passed: the page is handed over as it stands
// with them listed as pending, again once another has landed, and one still out when the
// wait's budget ends is a timed-out image of a page that goes on.
TEST_F(PageFetchDriver, SlowImagesAreShownPendingAndTimeOutWithoutFailingThePage) {
    server.Set("/", Route{200, "text/html", Html()});
    server.Set("/fast.png", Route{200, "image/png", Png(4, 4, 64)});
    // The head comes at once, but the body stalls for 6 s, twice the 3 s page budget set below, so
    // this image cannot finish in time.
    server.Set("/slow.png", Route{200, "image/png", Png(4, 4, 64), "", 0, 6000});
    const std::string fast = server.Url("/fast.png"), slow = server.Url("/slow.png");
    options.discover = Once(Requests({{fast, ResourceKind::Image}, {slow, ResourceKind::Image}}));
    // Zero means the show budget has already passed at the first wait, so the first show comes
    // before any image has landed.
    options.showAfterUs = 0;
    options.pageBudgetUs = 3000000;
    std::vector<Snapshot> shows;
    // Stores a copy of each snapshot, so the first and last shows can be compared once the run is
    // over.
    options.showEarly = [&](const Snapshot& s) { shows.push_back(s); };
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    // How many shows there are beyond two depends on timing, so the checks look at the first and
    // the last.
    ASSERT_GE(shows.size(), 2u);
    // Nothing is taken in before the first wait: both are on their way.
    EXPECT_EQ(shows.front().pendingImages, (std::vector<std::string>{fast, slow}));
    EXPECT_TRUE(shows.front().images.empty());
    EXPECT_EQ(Body(shows.front().documentBody), Html());
    EXPECT_EQ(shows.back().pendingImages, std::vector<std::string>{slow});
    ASSERT_EQ(shows.back().images.size(), 1u);
    EXPECT_EQ(shows.back().images[0].url, fast);
    ASSERT_EQ(r->summaries.size(), 3u);
    EXPECT_TRUE(r->summaries[1].fetched);
    EXPECT_FALSE(r->summaries[2].fetched);
    // The timeout is recorded on the image's own entry; the run itself returned a value.
    EXPECT_EQ(r->summaries[2].error, Core::Error::TimedOut);
    ASSERT_EQ(r->snapshot.images.size(), 1u);
    EXPECT_TRUE(r->snapshot.pendingImages.empty()) << "the final page waits for nothing";
    EXPECT_EQ(session->Engine().FreeRows(), 32u);
}

// Without a hook, or with every image in before the budget, nothing is shown early.
TEST_F(PageFetchDriver, QuickImagesAreNotShownEarly) {
    server.Set("/", Route{200, "text/html", Html()});
    server.Set("/fast.png", Route{200, "image/png", Png(4, 4, 64)});
    options.discover = Once(Requests({{server.Url("/fast.png"), ResourceKind::Image}}));
    // 60 s lies beyond the 10 s page budget from Options(), so the show budget cannot pass during
    // this run.
    options.showAfterUs = 60000000;
    int shows = 0;
    options.showEarly = [&](const Snapshot&) { ++shows; };
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(r->snapshot.images.size(), 1u);
}

// A document still arriving after the show budget is handed over as far as it came, again
// each time it has grown, and kept when its time runs out; one of which nothing came fails.
TEST_F(PageFetchDriver, TrickledDocumentIsShownAsItGrowsAndKeptWhenItsTimeRunsOut) {
    const std::string body = "<!doctype html><title>Slow</title><p>first words</p><p>then more words, slowly</p>";
    // The last two values are trickleMs 40 and missing 16. The 82 bytes of body take about 3.3 s
    // to send, longer than the 2 s budget, so the document is cut partway. Content-Length promises
    // 98, so even the full body would not complete it.
    server.Set("/slow.html", Route{200, "text/html", body, "", 0, 0, "", 40, 16});
    // An empty body with 16 bytes promised: the head arrives and nothing follows, so the driver
    // waits with nothing to show.
    server.Set("/mute.html", Route{200, "text/html", "", "", 0, 0, "", 0, 16});
    options.showAfterUs = 200000;
    options.pageBudgetUs = 2000000;
    std::vector<Snapshot> shows;
    options.showEarly = [&](const Snapshot& s) { shows.push_back(s); };
    auto r = Run("/slow.html");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->documentCut);
    EXPECT_EQ(r->snapshot.partialBody, 1);
    const std::string kept = Body(r->snapshot.documentBody);
    EXPECT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), body.size());
    // rfind with position 0 can match only at the start, so a result of 0 means the kept text is a
    // prefix of the body.
    EXPECT_EQ(body.rfind(kept, 0), 0u) << kept;
    ASSERT_FALSE(r->summaries.empty());
    EXPECT_EQ(r->summaries[0].error, Core::Error::TimedOut);
    ASSERT_GE(shows.size(), 2u);
    size_t previous = 0;
    // Starting previous at 0 also requires the first show to have some text. No show may hold more
    // than the document finally kept.
    for (const Snapshot& s : shows) {
        const std::string part = Body(s.documentBody);
        EXPECT_GT(part.size(), previous) << "each show has more than the last";
        EXPECT_LE(part.size(), kept.size());
        EXPECT_EQ(body.rfind(part, 0), 0u) << part;
        EXPECT_EQ(s.contentType, std::optional<std::string>("text/html"));
        previous = part.size();
    }
    // The hook still appends to this vector, so it is emptied for the later check to speak about
    // the second run alone.
    shows.clear();
    auto mute = Run("/mute.html");
    ASSERT_FALSE(mute.has_value());
    EXPECT_EQ(mute.error(), server.Url("/mute.html") + ": TimedOut");
    EXPECT_TRUE(shows.empty());
    EXPECT_EQ(session->Engine().FreeRows(), 32u);
}

TEST_F(PageFetchDriver, FoldersThatCannotBeMade) {
    server.Set("/", Route{200, "text/html", Html()});
    server.Set("/i.png", Route{200, "image/png", Png(4, 4, 100), "Cache-Control: no-store\r\n"});
    // A regular file stands where a parent folder would be needed, so no folder can be made
    // beneath it.
    dir.Write("file", "x");
    auto snap = Run("/", dir / "file/snap");
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error(), "cannot create " + (dir / "file/snap"));
    options.discover = Once(Requests({{server.Url("/i.png"), ResourceKind::Image}}));
    auto files = Run("/", "", dir / "file/pages");
    ASSERT_FALSE(files.has_value());
    // Compares the start of the message, because the hashed file name follows the folder. The
    // snapshot case above fails on its folder; this one fails on writing an image.
    EXPECT_EQ(files.error().text.rfind("cannot write " + (dir / "file/pages/img/"), 0), 0u) << files.error();
    EXPECT_EQ(session->Engine().FreeRows(), 32u) << "every row of the batch is released";
}

// With the session's HTTP cache: a body the cache holds keeps the cache's file; one it
// does not hold is copied into the page-files folder.
TEST(PageFetchResultAssembly, BodiesFromTheCacheOrThePageFilesFolder) {
    PageServer server;
    QvTest::ScratchDir dir("brevanta-page-fetch");
    // Opened with a folder, unlike the fixture's session, and used for both runs, so that the
    // second can find what the first stored.
    NetworkSessionPtr session = Open(Options(dir / "session"));
    ASSERT_TRUE(session);
    server.Set("/", Route{200, "text/html", Html()});
    const std::string cached = Png(8, 8, 20000), fresh = Png(9, 9, 30000);
    // max-age lets the second run reuse the body for an hour without asking. The ETag goes in as
    // an extra head line, not through Route::etag, so this server never answers 304 for it, and a
    // revalidation would show as a second arrival.
    server.Set("/cached.png", Route{200, "image/png", cached, "Cache-Control: max-age=3600\r\nETag: \"v1\"\r\n"});
    server.Set("/fresh.png", Route{200, "image/png", fresh, "Cache-Control: no-store\r\n"});
    PageFetchOptions o = Options();
    o.pageStoreOn = true;
    o.discover = Once(Requests({{server.Url("/cached.png"), ResourceKind::Image},
                                {server.Url("/fresh.png"), ResourceKind::Image}}));
    const std::string pages = dir / "files";
    // The first run fills the cache and is checked for success alone; the results examined below
    // are from the second.
    ASSERT_TRUE(RunPageFetch(server.Url("/"), *session, "", pages, o).has_value());
    auto r = RunPageFetch(server.Url("/"), *session, "", pages, o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.Count("/cached.png"), 1u) << "the second fetch is served by the cache";
    ASSERT_EQ(r->snapshot.images.size(), 2u);
    const ResourceSummary& c = r->summaries[1];
    // Checked before the lookup, since FindEntry needs the key of a body the cache holds.
    ASSERT_NE(c.cacheKey, 0u);
    EXPECT_TRUE(c.fromCacheFile);
    auto entry = session->Cache()->FindEntry(c.cacheKey);
    ASSERT_TRUE(entry);
    EXPECT_EQ(r->snapshot.images[0].filePath, std::string(entry->View()));
    EXPECT_EQ(ReadFile(r->snapshot.images[0].filePath), cached) << "the cache's own file, not a copy";
    EXPECT_NE(c.validators, (std::array<uint64_t, 2>{})) << "validator words come from the cache";
    const ResourceSummary& f = r->summaries[2];
    EXPECT_FALSE(f.fromCacheFile);
    // One file written in the second run: the copy of /fresh.png, whose no-store keeps it out of
    // the cache. The cached image is used where it lies.
    EXPECT_EQ(r->filesWritten, 1u);
    const std::string copy = r->snapshot.images[1].filePath;
    EXPECT_EQ(copy.rfind(pages + "/img/", 0), 0u) << copy;
    EXPECT_EQ(ReadFile(copy), fresh);
    EXPECT_GE(r->bytesWritten, fresh.size());
}

}  // namespace
}  // namespace PageFetchTest
