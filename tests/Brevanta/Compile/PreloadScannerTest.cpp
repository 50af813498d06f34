// The scan of a document's tokens for what it will ask for: a table of documents and the
// requests each makes (sheets, imports, images as the compile picks them, the first base,
// what comments, text elements, templates and svg hide); the same requests whatever bytes
// each call brings; the tags it passes agree with the tokenizer's on installed Debian
// documentation; and its sheet addresses are the compile's on those pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Compile/PageCompile.h"
#include "Compile/PreloadScanner.h"
#include "PreloadReference.h"

namespace {

using namespace Oskeldar::Brevanta;
using Compile::PreloadKind;
using Compile::PreloadRequest;

const std::string kScanPage = "http://example.test/docs/page.html";

std::span<const std::uint8_t> ScanBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::vector<std::string> Texts(const std::vector<PreloadRequest>& found) {
    std::vector<std::string> out;
    for (const PreloadRequest& q : found) out.push_back((q.kind == PreloadKind::Stylesheet ? "sheet " : "image ") + q.url);
    return out;
}

std::vector<PreloadRequest> ScanWhole(std::string_view html, const Compile::CompileViewport& viewport = {}) {
    Compile::PreloadScanner scanner(kScanPage, viewport);
    return scanner.Scan(ScanBytes(html), true);
}

struct ScanCase {
    const char* what;
    std::string html;
    std::vector<std::string> want;
    bool compileAgrees = true;  // false: the compile asks other addresses (the scan's are wasted)
};

const std::vector<ScanCase>& Cases() {
    static const std::vector<ScanCase> cases = {
        {"a link sheet and an image, document order",
         "<!doctype html><link rel=stylesheet href=a.css><img src=i.png>",
         {"sheet http://example.test/docs/a.css", "image http://example.test/docs/i.png"}},
        {"rel tokens in any case; disabled, empty and other links ask nothing",
         "<link rel=\"Alternate  STYLESHEET\" href=\"../b.css#x\"><link rel=stylesheet href=c.css disabled>"
         "<link rel=stylesheet href=\"  \"><link rel=icon href=f.png><link rel=preload href=p.css>",
         {"sheet http://example.test/b.css"}},
        {"a base later in the head counts for what came before it; the first base wins",
         "<head><link rel=stylesheet href=a.css><style>@import 'b.css' screen;</style>"
         "<base href=\"/root/\"><base href=\"/second/\"></head><img src=i.png>",
         {"sheet http://example.test/root/a.css", "sheet http://example.test/root/b.css", "image http://example.test/root/i.png"}},
        {"a base in the body moves only what follows it",
         "<p>text</p><img src=a.png><base href=\"http://other.test/\"><img src=b.png>",
         {"image http://example.test/docs/a.png", "image http://other.test/b.png"},
         false},
        {"comments, text elements and scripts hide tags, an escaped script included",
         "<!-- <img src=c1.png> --><!--> <img src=shown1.png><title><img src=t.png></title>"
         "<textarea><link rel=stylesheet href=t.css></textarea><script>if (a < b) document.write('<img src=s.png>')</script>"
         "<script><!-- <script> </script> <img src=s2.png> --></script><img src=shown2.png>",
         {"image http://example.test/docs/shown1.png", "image http://example.test/docs/shown2.png"}},
        {"a quoted '>' and a character reference in attribute values",
         "<img alt=\"a > b\" src=\"q.png?x=1&amp;y=2\"><img title='<img src=no.png>' src=yes.png>",
         {"image http://example.test/docs/q.png?x=1&y=2", "image http://example.test/docs/yes.png"}},
        {"srcset by density, sizes with widths, the width attribute and sizes as layout width",
         "<img srcset=\"d1.png 1x, d2.png 2x\" src=d0.png><img srcset=\"w300.png 300w, w1000.png 1000w\" sizes=\"280px\">",
         {"image http://example.test/docs/d1.png", "image http://example.test/docs/w300.png"}},
        {"a picture's matching source before its img; types it cannot draw are passed over",
         "<picture><source srcset=a.avif type=image/avif><source media=\"(max-width: 100px)\" srcset=narrow.png>"
         "<source srcset=wide.png><img src=fallback.png></picture><picture><img src=plain.png></picture>",
         {"image http://example.test/docs/wide.png", "image http://example.test/docs/plain.png"}},
        {"templates hide images, not sheets; svg and math hide images until they end or an HTML tag leaves them",
         "<template><img src=tpl.png><link rel=stylesheet href=tpl.css></template>"
         "<svg><image href=svg.png/><style>@import 'svg.css';</style></svg><math><img src=out.png></math>"
         "<video poster=poster.png width=320></video>",
         {"sheet http://example.test/docs/tpl.css", "sheet http://example.test/docs/svg.css", "image http://example.test/docs/out.png",
          "image http://example.test/docs/poster.png"}},
        {"each address once; data:, non-ASCII and unresolvable references left to the compile",
         "<img src=a.png><img src=\"a.png#frag\"><img src=\"data:image/png;base64,AA==\"><img src=\"\xc3\xa9.png\">"
         "<link rel=stylesheet href=a.png>",
         {"image http://example.test/docs/a.png", "image data:image/png;base64,AA==",
          "sheet http://example.test/docs/a.png"}},
        {"plaintext ends the scan; an unclosed tag at the end asks nothing",
         "<img src=before.png><plaintext><img src=after.png>",
         {"image http://example.test/docs/before.png"}},
        {"a tag cut off by the end of the document", "<img src=a.png><img src=\"cut.png\"", {"image http://example.test/docs/a.png"}},
    };
    return cases;
}

TEST(PreloadScan, EachDocumentAsksForWhatItsCompileWould) {
    for (const ScanCase& c : Cases()) EXPECT_EQ(Texts(ScanWhole(c.html)), c.want) << c.what;
}

TEST(PreloadScan, LayoutWidthsAndThePhoneViewport) {
    const auto found = ScanWhole("<img src=a.png width=120><img srcset=\"b.png 400w\" sizes=\"50vw\"><img src=c.png>");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].layoutWidth, 120.0);
    EXPECT_EQ(found[1].layoutWidth, 640.0);  // half of 1280
    EXPECT_EQ(found[2].layoutWidth, 0.0);
    // A phone's viewport meta may change the width a srcset is chosen for: only plain sources.
    Compile::CompileViewport phone;
    phone.mobile = 1;
    EXPECT_EQ(Texts(ScanWhole("<img srcset=\"b.png 400w\"><img src=c.png>", phone)),
              std::vector<std::string>{"image http://example.test/docs/c.png"});
}

// Fed one byte more each call, every document asks for the same, in the same order, as
// when it came whole; and the head's requests wait until its end or its base has come.
TEST(PreloadScan, TheBytesOfEachCallChangeNothing) {
    for (const ScanCase& c : Cases()) {
        Compile::PreloadScanner scanner(kScanPage, Compile::CompileViewport{});
        std::vector<PreloadRequest> found;
        for (size_t n = 1; n < c.html.size(); ++n)
            for (PreloadRequest& q : scanner.Scan(ScanBytes(c.html).first(n), false)) found.push_back(std::move(q));
        for (PreloadRequest& q : scanner.Scan(ScanBytes(c.html), true)) found.push_back(std::move(q));
        EXPECT_EQ(Texts(found), c.want) << c.what;
    }
    const std::string head = "<head><link rel=stylesheet href=a.css><title>x</title>";
    Compile::PreloadScanner scanner(kScanPage, Compile::CompileViewport{});
    EXPECT_TRUE(scanner.Scan(ScanBytes(head), false).empty());
    EXPECT_EQ(Texts(scanner.Scan(ScanBytes(head + "<base href=/b/>"), false)),
              std::vector<std::string>{"sheet http://example.test/b/a.css"});
}

std::string InstalledPage(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const std::vector<std::string>& DebianPages() {
    static const std::vector<std::string> pages = {"/usr/share/doc/python3.11/html/genindex-all.html",
                                                   "/usr/share/doc/python-django-doc/html/genindex.html",
                                                   "/usr/share/doc/rust-doc/html/std/num/struct.Wrapping.html",
                                                   "/usr/share/doc/python3.11/html/library/re.html"};
    return pages;
}

// The scan finds tags by itself; on real pages and on the table every one is the
// tokenizer's, at the same offset, and it takes no more reading than the bytes.
TEST(PreloadScan, ItsTagsAreTheTokenizers) {
    size_t pages = 0;
    for (const std::string& path : DebianPages()) {
        const std::string html = InstalledPage(path);
        if (html.empty()) continue;
        ++pages;
        std::vector<std::pair<std::uint64_t, std::string>> seen;
        Compile::PreloadScanner scanner(kScanPage, Compile::CompileViewport{});
        scanner.NoteTags(&seen);
        // Fed in uneven steps, as a network gives it.
        for (size_t n = 1000; n < html.size(); n += 1000 + n / 3) (void)scanner.Scan(ScanBytes(html).first(n), false);
        (void)scanner.Scan(ScanBytes(html), true);
        const auto want = PreloadReference::TokenizerTags(html);
        EXPECT_GT(want.size(), 100u) << path;
        EXPECT_TRUE(seen == want) << path << ": " << seen.size() << " tags, the tokenizer " << want.size();
        EXPECT_LE(scanner.ReadBytes(), html.size() * 3) << path;
    }
    EXPECT_GE(pages, 3u) << "the Debian documentation pages are not installed";
    for (const ScanCase& c : Cases()) {
        std::vector<std::pair<std::uint64_t, std::string>> seen;
        Compile::PreloadScanner scanner(kScanPage, Compile::CompileViewport{});
        scanner.NoteTags(&seen);
        (void)scanner.Scan(ScanBytes(c.html), true);
        EXPECT_TRUE(seen == PreloadReference::TokenizerTags(c.html)) << c.what;
    }
}

// On the same pages the sheets the scan asks for are those the compile asks for first.
TEST(PreloadScan, ItsSheetsAreTheCompilesOnRealPages) {
    for (const std::string& path : DebianPages()) {
        const std::string html = InstalledPage(path);
        if (html.empty()) continue;
        std::vector<std::string> compiled;
        Compile::PageSource source;
        source.url = "http://127.0.0.1:8000/page/index.html";
        source.sheet = [&](std::string_view url) -> std::optional<Compile::LoadedSheet> {
            compiled.emplace_back(url);
            return std::nullopt;
        };
        auto page = Compile::ParseAndCompile(ScanBytes(html), source, Compile::CompileMemory{});
        ASSERT_TRUE(page.has_value()) << path;
        Compile::PreloadScanner scanner(source.url, Compile::CompileViewport{});
        std::vector<std::string> scanned;
        for (const PreloadRequest& q : scanner.Scan(ScanBytes(html), true))
            if (q.kind == PreloadKind::Stylesheet) scanned.push_back(q.url);
        EXPECT_FALSE(scanned.empty()) << path;
        EXPECT_EQ(scanned, compiled) << path;
    }
}

}  // namespace

namespace {

// Every table document compiled: the sheets it asks for are the scan's, and each image
// the scan names is one the compile asks for too (the compile has more: what the scan
// leaves to it).
TEST(PreloadScan, WhatItFindsTheCompileAsksFor) {
    for (const ScanCase& c : Cases()) {
        if (!c.compileAgrees) continue;
        std::vector<std::string> sheets, images;
        Compile::PageSource source;
        source.url = kScanPage;
        source.sheet = [&](std::string_view url) -> std::optional<Compile::LoadedSheet> {
            sheets.emplace_back(url);
            return std::nullopt;
        };
        source.image = [&](std::string_view url) -> std::optional<Compile::LoadedImage> {
            images.emplace_back(url);
            return std::nullopt;
        };
        auto page = Compile::ParseAndCompile(ScanBytes(c.html), source, Compile::CompileMemory{});
        ASSERT_TRUE(page.has_value()) << c.what;
        std::vector<std::string> scannedSheets;
        for (const PreloadRequest& q : ScanWhole(c.html)) {
            if (q.kind == PreloadKind::Stylesheet) scannedSheets.push_back(q.url);
            else EXPECT_NE(std::find(images.begin(), images.end(), q.url), images.end()) << c.what << ": " << q.url;
        }
        EXPECT_EQ(scannedSheets, sheets) << c.what;
    }
}

}  // namespace
