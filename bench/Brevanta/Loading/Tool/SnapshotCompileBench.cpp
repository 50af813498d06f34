// A snapshot to uidoc text: an article page with a style sheet, headings, lists, a table and
// sized images, and a generated page of 2,000 elements, each compiled from scratch and
// with the discovered page of a fetch reused (the compile is made outside the timed
// region; the translation is still timed). Before timing, each page's text with reuse
// must equal its text without, parse as a uidoc without errors, and the reused run must
// compile nothing. Then the same pages from the compiled page store: a hit (read,
// decompress, decode and the check of the image files as the cache holds them) against
// compiling the snapshot, after the stored uidoc text was checked to equal the compiled
// one; the file size against the uidoc size at Zstandard level 3.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "Compile/PageCompile.h"
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Support/LoopbackPeers.h"
#include "Ui/Documents/UiDoc.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Tool;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

const char* kSheet =
    "body { margin: 0; font-family: serif; color: rgb(20, 20, 20) }"
    "header, nav, main, article, section, footer, figure { display: block }"
    "h1 { font-size: 2em; margin: 0.67em 0 } h2 { font-size: 1.5em }"
    "nav ul { list-style: none; padding: 0 } nav li { display: inline-block; margin-right: 1em }"
    "p { display: block; line-height: 1.5; margin: 1em 0 } .note { background-color: rgb(250, 240, 200) }"
    "table { border-collapse: collapse } td, th { padding: 4px; border: 1px solid rgb(200, 200, 200) }"
    "img { display: block; max-width: 100% } footer { font-size: 0.8em; color: rgb(90, 90, 90) }";

// About 450 elements of the kind a documentation or news page has.
std::string ArticlePage() {
    std::string h = "<!doctype html><html lang=en><head><meta charset=utf-8><title>Article</title>"
                    "<link rel=stylesheet href=site.css></head><body><header><h1>A page about pages</h1>"
                    "<nav><ul>";
    for (int i = 0; i < 8; ++i) h += "<li><a href=\"/s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
    h += "</ul></nav></header><main><article>";
    for (int s = 0; s < 12; ++s) {
        h += "<section><h2>Part " + std::to_string(s) + "</h2>";
        for (int p = 0; p < 5; ++p)
            h += "<p" + std::string(p == 2 ? " class=note" : "") +
                 ">Text that runs over a line or two, with <em>emphasis</em>, <strong>weight</strong> and "
                 "<a href=\"/ref\">a link</a> to somewhere else.</p>";
        h += "<figure><img src=\"img" + std::to_string(s) + ".png\" width=640 height=360 alt=\"figure\"></figure>";
        h += "<ul><li>one</li><li>two</li><li>three</li></ul>";
        if (s % 3 == 0) {
            h += "<table><tr><th>a</th><th>b</th><th>c</th></tr>";
            for (int r = 0; r < 4; ++r) h += "<tr><td>1</td><td>2</td><td>3</td></tr>";
            h += "</table>";
        }
        h += "</section>";
    }
    h += "</article></main><footer><p>Footer text</p></footer></body></html>";
    return h;
}

std::string GeneratedPage(int elements) {
    std::string html = "<!doctype html><link rel=stylesheet href=site.css>";
    for (int made = 0; made < elements; made += 8)
        html += "<section><p>text <a href=\"/x\">link</a> more <em>x</em></p><ul><li>a</li><li>b</li></ul></section>";
    return html;
}

Snapshot SnapshotOf(const std::string& html) {
    Snapshot s;
    s.documentUrl = "http://127.0.0.1:8080/page.html";
    s.documentBody = Bytes(html);
    s.contentType = "text/html; charset=utf-8";
    s.sheets = {FetchedSheet{"http://127.0.0.1:8080/site.css", "http://127.0.0.1:8080/site.css", Bytes(kSheet), {}}};
    return s;
}

Viewport Desktop() { return Viewport{}; }

DiscoveredPage Discover(const Snapshot& s) {
    Compile::PageSource source = s.Source();
    source.SetViewport(Desktop());
    auto page = Compile::ParseAndCompile(s.documentBody, source, Compile::CompileMemory());
    if (!page) throw std::runtime_error("the discovery compile failed");
    return DiscoveredPage{std::move(*page), Desktop(), 2, {}, std::nullopt};
}

void Check(const Snapshot& s) {
    auto fresh = CompileUiDoc(s, "bench", Desktop(), UiDocMemory{});
    auto reused = CompileUiDoc(s, "bench", Desktop(), UiDocMemory{}, Discover(s));
    if (!fresh || !reused) throw std::runtime_error("snapshot compile failed");
    if (fresh->compilePasses != 1 || reused->compilePasses != 0) throw std::runtime_error("unexpected compile passes");
    if (fresh->translation.text != reused->translation.text) throw std::runtime_error("reuse changed the uidoc text");
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(fresh->translation.text);
    if (!parsed.ok) throw std::runtime_error("uidoc text does not parse: " + parsed.message);
}

void Run(benchmark::State& state, const std::string& html, bool reuse) {
    const Snapshot s = SnapshotOf(html);
    Check(s);
    std::string buffer;
    size_t bytes = 0;
    for (auto _ : state) {
        std::optional<DiscoveredPage> discovered;
        if (reuse) {
            state.PauseTiming();
            discovered = Discover(s);
            state.ResumeTiming();
        }
        auto out = CompileUiDoc(s, "bench", Desktop(), UiDocMemory{Compile::CompileMemory(), std::move(buffer)},
                                std::move(discovered));
        bytes = out->translation.text.size();
        buffer = std::move(out->translation.text);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["uidoc_bytes"] = double(bytes);
}

// The page written to a store, with its 12 images as files of a cache body folder.
struct StoredSite {
    QvTest::ScratchDir dir{"brevanta-store-bench"};
    PageStore store = MakePageStore(dir / "pages");
    std::string identity = "http://127.0.0.1:8080/page.html";
    uint64_t fileBytes = 0, uidocBytes = 0;
    std::string body = dir / "body";

    explicit StoredSite(const std::string& html) {
        dir.MakeDir("body");
        Snapshot s = SnapshotOf(html);
        std::vector<ResourceSummary> records;
        ResourceSummary doc;
        doc.url = identity;
        records.push_back(doc);
        ResourceSummary sheet;
        sheet.url = s.sheets[0].url;
        sheet.kind = ResourceKind::Stylesheet;
        sheet.cacheKey = 1;
        records.push_back(sheet);
        for (int i = 0; i < 12; ++i) {
            const std::string url = "http://127.0.0.1:8080/img" + std::to_string(i) + ".png";
            const std::string path = body + "/" + std::to_string(i);
            dir.Write("body/" + std::to_string(i), std::string(5000, char(i)));
            s.images.push_back(FetchedImage{url, path, Bytes("\x89PNG")});
            ResourceSummary r;
            r.url = url;
            r.kind = ResourceKind::Image;
            r.fromCacheFile = true;
            r.cacheKey = uint64_t(10 + i);
            r.validators = {1, 2};
            records.push_back(r);
        }
        auto compiled = CompileUiDoc(s, "bench", Desktop(), UiDocMemory{});
        if (!compiled) throw std::runtime_error("compile failed");
        auto page = CheckStorable(*compiled, records, Desktop(), {});
        if (!page) throw std::runtime_error("not storable: " + page.error());
        auto written = WriteStoredPage(store, *page);
        if (!written) throw std::runtime_error(written.error());
        fileBytes = *written;
        uidocBytes = compiled->translation.text.size();
        auto back = ReadStoredPage(store, identity, Desktop(), {});
        if (!back || back->document != compiled->translation.text) throw std::runtime_error("stored text differs");
    }
    // The store hit as a fetch makes it: the page, then every image file against its size.
    bool Hit() {
        auto page = ReadStoredPage(store, identity, Desktop(), {});
        if (!page) return false;
        const CacheFileListing listing = ListCacheFiles(body, 2 * 12, 12);
        for (const StoredInput& in : page->inputs)
            if (IsImageOrModel(in) && !CacheFileHolds(listing, body, in.second, 5000, {})) return false;
        return true;
    }
};

void StoreHit(benchmark::State& state, const std::string& html) {
    StoredSite site(html);
    if (!site.Hit()) throw std::runtime_error("store hit failed");
    for (auto _ : state) benchmark::DoNotOptimize(site.Hit());
    state.counters["file_bytes"] = double(site.fileBytes);
    state.counters["uidoc_bytes"] = double(site.uidocBytes);
}

void ArticleStoreHit(benchmark::State& state) { StoreHit(state, ArticlePage()); }
void Generated2000StoreHit(benchmark::State& state) { StoreHit(state, GeneratedPage(2000)); }

void ArticleFromScratch(benchmark::State& state) { Run(state, ArticlePage(), false); }
void ArticleReusingDiscovery(benchmark::State& state) { Run(state, ArticlePage(), true); }
void Generated2000FromScratch(benchmark::State& state) { Run(state, GeneratedPage(2000), false); }
void Generated2000ReusingDiscovery(benchmark::State& state) { Run(state, GeneratedPage(2000), true); }

}  // namespace

BENCHMARK(ArticleFromScratch)->Unit(benchmark::kMillisecond);
BENCHMARK(ArticleReusingDiscovery)->Unit(benchmark::kMillisecond);
BENCHMARK(Generated2000FromScratch)->Unit(benchmark::kMillisecond);
BENCHMARK(Generated2000ReusingDiscovery)->Unit(benchmark::kMillisecond);
BENCHMARK(ArticleStoreHit)->Unit(benchmark::kMillisecond);
BENCHMARK(Generated2000StoreHit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
