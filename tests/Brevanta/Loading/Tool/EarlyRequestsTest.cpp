// Requests started from the document's tokens as it arrives, against servers on loopback:
// a sheet and an image asked for while the rest of the document is held back (so before any
// tree of it exists), a base later in the head obeyed by what the head asked for before it,
// and every resource of an import chain with images asked for once, the first compile
// seeing all the sheets.
#include <thread>

#include "PageFetchSupport.h"
#include "Support/HeldHttpPeer.h"

namespace PageFetchTest {
namespace {

std::string SpeculativePng() { return Png(4, 4, 120); }

struct Speculative : ::testing::Test {
    PageServer server;  // outlives the session, whose connections it waits on
    NetworkSessionPtr session = Open(Options(""));
    PageFetchOptions options = Options();
    Compile::CompileMemory memory;
    Speculative() {
        options.compileMemory = [this]() -> Compile::CompileMemory& { return memory; };
    }
};

// The document stops after its head and first image until the server has seen the sheet
// and the image asked for: only requests made from the bytes so far can get it going.
TEST_F(Speculative, SheetsAndImagesAreAskedForBeforeTheDocumentHasCome) {
    QvTest::HeldHttpPeer peer;
    const std::string head = "<!doctype html><html><head><title>t</title><link rel=stylesheet href=\"s.css\"></head>"
                             "<body><p>first</p><img src=\"i.png\" width=4 height=4>";
    QvTest::HeldHttpPeer::Answer document;
    document.body = head + std::string(4096, ' ') + "<p>rest</p><img src=\"late.png\"></body></html>";
    document.held_after = head.size();
    peer.Set("/", document);
    peer.Set("/s.css", {"200 OK", "text/css", "p { color: green }"});
    peer.Set("/i.png", {"200 OK", "image/png", SpeculativePng()});
    peer.Set("/late.png", {"200 OK", "image/png", SpeculativePng()});

    std::optional<PageFetchOutcome> result;
    std::thread fetch([&] { result.emplace(RunPageFetch(peer.Url("/"), *session, "", "", options)); });
    ASSERT_TRUE(peer.WaitHeld("/", std::chrono::seconds(10)));
    const bool sheet = peer.WaitRequested("/s.css", std::chrono::seconds(10));
    const bool image = peer.WaitRequested("/i.png", std::chrono::seconds(10));
    peer.Release("/");
    fetch.join();
    EXPECT_TRUE(sheet) << "the sheet was not asked for while the document was held";
    EXPECT_TRUE(image) << "the image was not asked for while the document was held";
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().text : "no result");
    const PageFetchResult& r = **result;
    for (const char* path : {"/", "/s.css", "/i.png", "/late.png"}) EXPECT_EQ(peer.Requests(path), 1u) << path;
    ASSERT_EQ(r.snapshot.sheets.size(), 1u);
    EXPECT_EQ(r.snapshot.images.size(), 2u);
    // The sheet had come by the first compile: one compile found everything.
    EXPECT_EQ(r.discoveryCompiles, 1u);
    EXPECT_EQ(r.requestedKinds[size_t(ResourceKind::Stylesheet)], 1u);
}

// Every address is the one the compile resolves: a base that follows a link in the head
// counts for it, a base in the body does not move what was asked before it, and what a
// sheet's and a style element's imports name is asked for once, the compile's own request
// of each taking the speculative one.
TEST_F(Speculative, AddressesFollowTheFirstBaseAndNothingIsAskedTwice) {
    server.Set("/", Route{200, "text/html",
                          "<!doctype html><head><link rel=\"Alternate StyleSheet\" href=\"a.css#top\">"
                          "<style>@import url(b.css); p { margin: 0 }</style>"
                          "<base href=\"/sub/\"><base href=\"/other/\"></head>"
                          "<body><img srcset=\"i1.png 1x, i2.png 2x\"><img src=\"i1.png\">"
                          "<!-- <img src=\"commented.png\"> --><template><img src=\"unused.png\"></template>"
                          "<svg><image href=\"svg.png\"/></svg><img src=\"x.png?a=1&amp;b=2\"></body>"});
    server.Set("/sub/a.css", Route{200, "text/css", "@import 'c.css'; p { color: red }"});
    server.Set("/sub/b.css", Route{200, "text/css", "p { padding: 0 }"});
    server.Set("/sub/c.css", Route{200, "text/css", "@import url(a.css); p { border: 0 }"});
    for (const char* image : {"/sub/i1.png", "/sub/x.png?a=1&b=2"}) server.Set(image, Route{200, "image/png", SpeculativePng()});
    auto r = RunPageFetch(server.Url("/"), *session, "", "", options);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::map<std::string, size_t> asked;
    for (const Arrival& a : server.Arrivals()) ++asked[a.path];
    const std::map<std::string, size_t> want = {{"/", 1},          {"/sub/a.css", 1}, {"/sub/b.css", 1},
                                                {"/sub/c.css", 1}, {"/sub/i1.png", 1}, {"/sub/x.png?a=1&b=2", 1}};
    EXPECT_EQ(asked, want);
    ASSERT_EQ(r->snapshot.sheets.size(), 3u);
    EXPECT_EQ(r->snapshot.images.size(), 2u);
    EXPECT_EQ(r->discoveryCompiles, 1u);
    EXPECT_EQ(r->cycles, 2u);  // the first compile asked for the images, the second only re-read them
    EXPECT_EQ(r->requestedKinds[size_t(ResourceKind::Stylesheet)], 3u);
}

// What the tokens name but the compile never asks for (an image under a hidden parent) is
// asked for once and left out of the page. The document is held after that image until the
// server has seen it asked for, so a loaded machine cannot end the fetch (and cancel the
// request) before it goes out.
TEST_F(Speculative, WhatTheCompileDoesNotAskForStaysOutOfThePage) {
    QvTest::HeldHttpPeer peer;
    const std::string head = "<!doctype html><div style=\"display:none\"><img src=\"hidden.png\"></div>";
    QvTest::HeldHttpPeer::Answer document;
    document.body = head + std::string(4096, ' ') + "<img src=\"shown.png\">";
    document.held_after = head.size();
    peer.Set("/", document);
    peer.Set("/hidden.png", {"200 OK", "image/png", SpeculativePng()});
    peer.Set("/shown.png", {"200 OK", "image/png", SpeculativePng()});
    std::optional<PageFetchOutcome> result;
    std::thread fetch([&] { result.emplace(RunPageFetch(peer.Url("/"), *session, "", "", options)); });
    ASSERT_TRUE(peer.WaitHeld("/", std::chrono::seconds(10)));
    const bool hidden = peer.WaitRequested("/hidden.png", std::chrono::seconds(10));
    peer.Release("/");
    fetch.join();
    EXPECT_TRUE(hidden) << "the hidden image was not asked for while the document was held";
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().text : "no result");
    const PageFetchResult& r = **result;
    EXPECT_EQ(peer.Requests("/hidden.png"), 1u);
    EXPECT_EQ(peer.Requests("/shown.png"), 1u);
    ASSERT_EQ(r.snapshot.images.size(), 1u);
    EXPECT_EQ(r.snapshot.images[0].url, peer.Url("/shown.png"));
    for (const ResourceSummary& sum : r.summaries) EXPECT_NE(sum.url, peer.Url("/hidden.png"));
}

}  // namespace
}  // namespace PageFetchTest
