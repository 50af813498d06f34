// Discovery of a page's sub-resources by compiling it, against the page server on
// loopback: import chains, reuse of a compile when only images arrived, DNS warming of
// link origins, fonts never fetched, failing compiles, image layout widths, and the
// discovered page handed to the uidoc compile.
#include <sys/mman.h>

#include <cstring>

#include "Compile/CompiledPage.h"
#include "Compile/PageCompile.h"
#include "Host/Arena.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Http/Base64.h"
#include "PageFetchSupport.h"
#include "Ui/Documents/UiDoc.h"

namespace PageFetchTest {
namespace {

std::string DiscoveryPng(uint32_t w, uint32_t h) { return PageFetchTest::Png(w, h, 200); }

std::string Glb() {
    std::string glb = "glTF";
    for (uint32_t v : {2u, 40u, 8u}) glb += std::string(reinterpret_cast<const char*>(&v), 4);
    return glb + "JSON" + std::string(20, ' ');
}

struct Discovery : ::testing::Test {
    PageServer server;
    NetworkSessionPtr session = Open(Options(""));
    // The compiles' own finding: nothing is asked for ahead from the document's tokens.
    PageFetchOptions options = [] {
        PageFetchOptions o = Options();
        o.speculate = false;
        return o;
    }();
    Compile::CompileMemory memory;

    void Provide() {
        options.compileMemory = [this]() -> Compile::CompileMemory& { return memory; };
    }
    PageFetchOutcome Run(const std::string& path) {
        return RunPageFetch(server.Url(path), *session, "", "", options);
    }
    size_t Summaries(const PageFetchResult& r, ResourceKind kind) {
        size_t n = 0;
        for (const ResourceSummary& s : r.summaries) n += s.kind == kind;
        return n;
    }
};

// A sheet's imports are asked for as it arrives, in its own cycle, however deep the chain
// (and a cycle back to a sheet already fetched asks for nothing): one compile finds a.css,
// the second sees every sheet and hands itself on.
TEST_F(Discovery, AnImportChainIsFetchedInTheCycleOfItsFirstSheet) {
    Provide();
    server.Set("/", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=a.css><p>x</p>"});
    server.Set("/a.css", Route{200, "text/css", "@import url(b.css); p { color: red }"});
    server.Set("/b.css", Route{200, "text/css", "@charset \"utf-8\"; @import 'c.css#x' screen; p { display: block }"});
    server.Set("/c.css", Route{200, "text/css", "@import url(a.css); p { margin: 0 }"});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cycles, 2u);
    EXPECT_EQ(r->discoveryCompiles, 2u);
    EXPECT_EQ(r->requestedKinds[size_t(ResourceKind::Stylesheet)], 3u);
    for (const char* sheet : {"/a.css", "/b.css", "/c.css"}) EXPECT_EQ(server.Count(sheet), 1u) << sheet;
    ASSERT_EQ(r->snapshot.sheets.size(), 3u);
    EXPECT_EQ(r->snapshot.sheets[0].url, server.Url("/a.css"));
    EXPECT_EQ(r->snapshot.sheets[1].url, server.Url("/b.css"));
    EXPECT_EQ(r->snapshot.sheets[2].url, server.Url("/c.css"));
    ASSERT_TRUE(r->discovered.has_value());
    EXPECT_TRUE(SameViewportFields(r->discovered->viewport, options.viewport));
    // The discovered compile saw every sheet: the one import it reports not loaded is c.css's
    // cycle back to a.css, which no compile loads.
    size_t missing = 0;
    for (const Compile::Untranslated& u : r->discovered->page.untranslated)
        missing += u.source == Compile::kFromResource && u.code == Compile::kSheetNotLoaded;
    EXPECT_EQ(missing, 1u);
}

TEST_F(Discovery, ImagesWithTheirOwnSizeReuseTheCompile) {
    Provide();
    server.Set("/sized", Route{200, "text/html",
                               "<!doctype html><img src=a.png width=10 height=20><img src=b.png width=5 height=5>"});
    server.Set("/styled", Route{200, "text/html",
                                "<!doctype html><link rel=stylesheet href=s.css><img src=a.png width=10 height=20>"});
    server.Set("/a.png", Route{200, "image/png", DiscoveryPng(10, 20)});
    server.Set("/b.png", Route{200, "image/png", DiscoveryPng(5, 5)});
    server.Set("/s.css", Route{200, "text/css", "img { display: block }"});
    auto sized = Run("/sized");
    ASSERT_TRUE(sized.has_value()) << sized.error();
    EXPECT_EQ(sized->cycles, 2u);
    EXPECT_EQ(sized->snapshot.images.size(), 2u);
    // The second call only re-selected the images on the first compile.
    EXPECT_EQ(sized->discoveryCompiles, 1u);
    ASSERT_TRUE(sized->discovered.has_value());
    for (uint8_t format : sized->discovered->page.images.format) EXPECT_EQ(format, 1);  // probed as PNG
    for (const Compile::Untranslated& u : sized->discovered->page.untranslated)
        EXPECT_FALSE(u.source == Compile::kFromResource && u.code == Compile::kImageNotLoaded);

    // A sheet that arrived makes the next call compile again.
    auto styled = Run("/styled");
    ASSERT_TRUE(styled.has_value()) << styled.error();
    EXPECT_EQ(styled->discoveryCompiles, 2u);
    ASSERT_TRUE(styled->discovered.has_value());
}

TEST_F(Discovery, LinkOriginsAreWarmedOnce) {
    Provide();
    std::string html = "<!doctype html>";
    for (int i = 0; i < 10; ++i) html += "<a href=\"http://links.test/page" + std::to_string(i) + "\">l</a>";
    html += "<a href=\"ftp://files.test/x\">f</a><area href=\"mailto:someone@mail.test\">";
    server.Set("/", Route{200, "text/html", html});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dnsPrefetches, 1u);
    ASSERT_TRUE(session->Engine().OwnResolver());
    EXPECT_EQ(session->Engine().OwnResolver()->PrefetchesInFlight(), 1u);

    // Another origin is warmed too, an "area" link counts, and a relative link resolves
    // against the base URL (the loopback address, which is never looked up).
    server.Set("/two", Route{200, "text/html",
                             "<!doctype html><base href=\"http://base.test/\"><a href=\"rel\">r</a>"
                             "<map><area href=\"https://area.test/\"></map><a href=\"HTTPS://links.test/\">u</a>"});
    auto two = Run("/two");
    ASSERT_TRUE(two.has_value()) << two.error();
    EXPECT_EQ(two->dnsPrefetches, 3u);
}

TEST_F(Discovery, WithoutAProviderNoPageIsHandedOn) {
    server.Set("/", Route{200, "text/html", "<!doctype html><link rel=stylesheet href=a.css><img src=i.png>"});
    server.Set("/a.css", Route{200, "text/css", "p{}"});
    server.Set("/i.png", Route{200, "image/png", DiscoveryPng(3, 3)});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cycles, 2u);
    EXPECT_EQ(r->snapshot.sheets.size(), 1u);
    EXPECT_EQ(r->snapshot.images.size(), 1u);
    EXPECT_FALSE(r->discovered.has_value());
}

// Each face's first source the engine loads is fetched once and listed by its URL: a local
// source is passed over, and so are a source of a format it cannot load, a face's later
// sources and a face limited to some code points.
TEST_F(Discovery, EachFacesFirstLoadableFontIsRequestedOnce) {
    Provide();
    server.Set("/", Route{200, "text/html",
                          "<!doctype html><style>"
                          "@font-face { font-family: F; src: local(F), url(f.woff2) format('woff2'), url(g.woff2) }"
                          "@font-face { font-family: G; src: url(e.eot) format('embedded-opentype'), url(g.woff2) }"
                          "@font-face { font-family: H; src: url(h.woff2); unicode-range: U+0-FF }"
                          "p { font-family: F }</style><p>text</p>"});
    for (const char* path : {"/f.woff2", "/g.woff2", "/h.woff2", "/e.eot"}) server.Set(path, Route{200, "font/woff2", "wOF2...."});
    QvTest::ScratchDir files("brevanta-discovery-fonts");
    auto r = RunPageFetch(server.Url("/"), *session, "", files.path, options);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.Count("/f.woff2"), 1u);
    EXPECT_EQ(server.Count("/g.woff2"), 1u);
    EXPECT_EQ(server.Count("/h.woff2"), 0u);
    EXPECT_EQ(server.Count("/e.eot"), 0u);
    ASSERT_EQ(r->snapshot.fonts.size(), 2u);
    EXPECT_EQ(r->snapshot.fonts[0].url, server.Url("/f.woff2"));
    EXPECT_EQ(r->snapshot.fonts[1].url, server.Url("/g.woff2"));
    for (const FetchedFont& f : r->snapshot.fonts) EXPECT_EQ(ReadFile(f.filePath), "wOF2....") << f.url;
    EXPECT_EQ(r->requestedKinds[size_t(ResourceKind::Font)], 2u);
}

// data: URLs are their own responses: a sheet, an image and an imported sheet given as
// data: URLs arrive without a request to the server, and one past the data: URL limit is
// left out with its reason.
TEST_F(Discovery, DataUrlsAreReadWithoutTheNetwork) {
    Provide();
    options.dataUrlLimit = 256;
    const std::string png = DiscoveryPng(2, 2);
    std::string png64(Http::Base64EncodedLength(png.size()), '\0');
    Http::Base64Buffer out{reinterpret_cast<uint8_t*>(png64.data()), png64.size(), 0};
    ASSERT_TRUE(Http::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), out));
    ASSERT_LE(png.size(), 256u);
    const std::string big = "data:image/png;base64," + std::string(400, 'A');
    Route page;
    page.body = "<!doctype html><link rel=stylesheet href='data:text/css,@import url(%22data:text/css,b%7Bcolor:red%7D%22);"
                "p%7Bcolor:blue%7D'><p><img src='data:image/png;base64," + png64 + "'><img src='" + big + "'></p>";
    server.Set("/", page);
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.Count("/"), 1u);
    ASSERT_EQ(r->snapshot.sheets.size(), 2u);
    EXPECT_EQ(std::string(r->snapshot.sheets[0].body.begin(), r->snapshot.sheets[0].body.end()),
              "@import url(\"data:text/css,b{color:red}\");p{color:blue}");
    EXPECT_EQ(std::string(r->snapshot.sheets[1].body.begin(), r->snapshot.sheets[1].body.end()), "b{color:red}");
    ASSERT_EQ(r->snapshot.images.size(), 1u);
    EXPECT_EQ(std::string(r->snapshot.images[0].leadingBytes.begin(), r->snapshot.images[0].leadingBytes.end()), png);
    bool refused = false;
    for (const ResourceSummary& s : r->summaries)
        if (s.url == big) {
            refused = true;
            EXPECT_FALSE(s.fetched);
            EXPECT_EQ(s.error, Core::Error::DecodedContentOverBudget);
            EXPECT_EQ(s.errorDetail, "over the data: URL limit of 256 bytes");
        }
    EXPECT_TRUE(refused) << "the image past the limit has no entry";
}

void* DiscoveryRefuseReserve(uint64_t) { return nullptr; }
bool DiscoveryRefuseCommit(void*, uint64_t) { return false; }
void DiscoveryNothing(void*, uint64_t) {}

// Memory that gives out a set number of commits, then refuses.
int g_commitsLeft = 0;
void* Reserve(uint64_t n) {
    void* p = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
bool Commit(void* a, uint64_t n) { return g_commitsLeft-- > 0 && mprotect(a, n, PROT_READ | PROT_WRITE) == 0; }
void Release(void* a, uint64_t n) { munmap(a, n); }
void Decommit(void* a, uint64_t n) { madvise(a, n, MADV_DONTNEED); }
const Oskeldar::Quorvane::ArenaBackend kRationed{Reserve, Commit, Release, Decommit};

TEST_F(Discovery, AFailingCompileEndsDiscoveryNotTheFetch) {
    static const Oskeldar::Quorvane::ArenaBackend refusing{DiscoveryRefuseReserve, DiscoveryRefuseCommit, DiscoveryNothing, DiscoveryNothing};
    memory = Compile::CompileMemory(&refusing);
    Provide();
    server.Set("/", Route{200, "text/html", "<!doctype html><img src=i.png>"});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cycles, 1u);
    EXPECT_EQ(r->summaries.size(), 1u);
    EXPECT_FALSE(r->discovered.has_value());
    EXPECT_EQ(server.Count("/i.png"), 0u);
    // The provider's root arena stays with it.
    EXPECT_EQ(memory.backend, &refusing);
}

TEST_F(Discovery, RequestsMadeBeforeAFailedCompileAreFetched) {
    const std::string html = "<!doctype html><link rel=stylesheet href=a.css><p>x</p>";
    // The number of commits after which the compile fails past its sheet request, found
    // by compiling the page the way the first discovery call does.
    int rationed = -1;
    for (int k = 0; k < 2000 && rationed < 0; ++k) {
        g_commitsLeft = k;
        Compile::PageSource source;
        source.url = server.Url("/");
        source.SetViewport(options.viewport);
        int asked = 0;
        source.sheet = [&](std::string_view) -> std::optional<Compile::LoadedSheet> {
            ++asked;
            return std::nullopt;
        };
        try {
            auto page = Compile::ParseAndCompile(std::span<const unsigned char>(
                                                     reinterpret_cast<const unsigned char*>(html.data()), html.size()),
                                                 source, Compile::CompileMemory(&kRationed));
            if (page.has_value()) break;
            if (asked == 1) rationed = k;
        } catch (const Compile::CompileFault&) {
            // Memory the compile cannot do without: not a case of this test.
        }
    }
    ASSERT_GE(rationed, 0) << "no commit count fails the compile after its sheet request";
    g_commitsLeft = rationed;
    memory = Compile::CompileMemory(&kRationed);
    Provide();
    server.Set("/", Route{200, "text/html", html});
    server.Set("/a.css", Route{200, "text/css", "p{display:block}"});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.Count("/a.css"), 1u);
    ASSERT_EQ(r->snapshot.sheets.size(), 1u);
    EXPECT_FALSE(r->discovered.has_value());
    EXPECT_EQ(r->cycles, 2u);  // the second call's compile fails before asking for anything
}

TEST_F(Discovery, ImageRequestsCarryTheirLayoutWidth) {
    Provide();
    server.Set("/", Route{200, "text/html",
                          "<!doctype html><img src=w.png width=300 height=10><img src=n.png>"
                          "<img srcset=\"z.png 200w\" sizes=\"120px\">"
                          "<link rel=stylesheet href=s.css>"});
    server.Set("/w.png", Route{200, "image/png", DiscoveryPng(300, 10)});
    server.Set("/n.png", Route{200, "image/png", DiscoveryPng(7, 7)});
    server.Set("/z.png", Route{200, "image/png", DiscoveryPng(200, 10)});
    server.Set("/s.css", Route{200, "text/css", "img{display:block}"});
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    std::map<std::string, double> widths;
    for (const ResourceSummary& s : r->summaries) widths[s.url] = s.layoutWidth;
    EXPECT_EQ(widths[server.Url("/w.png")], 300.0);
    EXPECT_EQ(widths[server.Url("/n.png")], 0.0);
    EXPECT_EQ(widths[server.Url("/z.png")], 120.0);
    EXPECT_EQ(widths[server.Url("/s.css")], 0.0);
}

TEST_F(Discovery, TheDiscoveredPageServesTheUidocCompile) {
    Provide();
    options.viewport.compile_pass = 1;  // models are collected
    server.Set("/s.css", Route{200, "text/css", "p, img, model { display: block }"});
    server.Set("/a.png", Route{200, "image/png", DiscoveryPng(4, 4)});
    server.Set("/b.png", Route{200, "image/png", DiscoveryPng(4, 4)});
    server.Set("/m.glb", Route{200, "model/gltf-binary", Glb()});
    for (bool model : {true, false}) {
        SCOPED_TRACE(model ? "with a model" : "without a model");
        const std::string path = model ? "/m" : "/p";
        server.Set(path, Route{200, "text/html",
                               std::string("<!doctype html><link rel=stylesheet href=s.css><img src=a.png width=4 height=4>"
                                           "<img src=b.png width=4 height=4>") +
                                   (model ? "<model src=m.glb></model>" : "") + "<p>text</p>"});
        auto r = Run(path);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(Summaries(*r, ResourceKind::Stylesheet), 1u);
        EXPECT_EQ(Summaries(*r, ResourceKind::Image), 2u);
        EXPECT_EQ(Summaries(*r, ResourceKind::Model), model ? 1u : 0u);
        ASSERT_TRUE(r->discovered.has_value());
        ASSERT_EQ(r->discovered->page.models.Size(), model ? 1u : 0u);
        if (model) {
            EXPECT_EQ(r->discovered->page.models.state[0], 2);
        }

        auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
        ASSERT_TRUE(doc.has_value()) << doc.error();
        EXPECT_EQ(doc->compilePasses, 0u);
        EXPECT_EQ(doc->translations, 1u);
        EXPECT_EQ(doc->page.images.Size(), 2u);
        EXPECT_EQ(doc->translation.text.rfind("canvas", 0), 0u) << doc->translation.text;
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(doc->translation.text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << doc->translation.text;
        // The model names the file it was loaded from.
        size_t models = 0;
        for (const auto& d : parsed.declarations)
            if (d.has_model_src) {
                ++models;
                EXPECT_EQ(d.model_src, server.Url("/m.glb"));
            }
        EXPECT_EQ(models, model ? 1u : 0u);
    }
}

TEST_F(Discovery, AContainerPageIsMeasuredAndItsTranslationHeld) {
    const std::string html =
        "<!doctype html><style>div,section{display:block} section{container-type:inline-size}"
        "@container (min-width: 400px) { p { display: block } }</style><section><div><p>x</p></div></section>";
    server.Set("/", Route{200, "text/html", html});
    Provide();
    auto r = Run("/");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Variants to the container, a measuring translation, then a full compile whose
    // translation measured the same and is handed on.
    EXPECT_EQ(r->discoveryCompiles, 2u);
    ASSERT_TRUE(r->discovered.has_value());
    EXPECT_EQ(r->discovered->variants, 2u);
    EXPECT_EQ(r->discovered->measurements.size(), 1u);
    ASSERT_TRUE(r->discovered->translation.has_value());
    EXPECT_FALSE(r->discovered->page.asksMeasuringTranslation);
    auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->compilePasses, 0u);
    EXPECT_EQ(doc->translations, 0u);
    EXPECT_TRUE(Oskeldar::Quorvane::Ui::UiDoc::Parse(doc->translation.text).ok);
}

}  // namespace
}  // namespace PageFetchTest
