// The type test of a snapshot compile and its size texts.
#include <gtest/gtest.h>

#include "Loading/Tool/SnapshotCompile.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

// NotHtmlPageText either explains why a snapshot can't be compiled as a page or returns nothing.
// The rows cover how it picks the size it reports and how it reads the content type.
TEST(SnapshotCompile, NotHtmlTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
        size_t bodyBytes;
        // The first row flag outranks the partial flag: with both set and a decoded length of
        // 777000 the text gives that number, not "at least 10 B". Without the first row flag, the
        // partial flag turns the body size into a lower bound.
        uint8_t firstRow, partial;
        // Counts only when the first row flag is set. For a body read whole, the 1234 bytes held
        // are reported and a decoded length of 99 is passed over.
        std::optional<uint64_t> decoded;
        // No value means the document may be compiled, which holds for text/html with parameters
        // and also for a missing content type.
        std::optional<std::string> want;
    } cases[] = {
        {"read whole", "image/png", 1234, 0, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, 1234 B"},
        {"read whole, decoded length ignored", "image/png", 1234, 0, 0, 99,
         "http://127.0.0.1/x: not an HTML page but image/png, 1234 B"},
        {"cut at the limit", "application/pdf", 4096, 0, 1, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but application/pdf, of at least 4096 B"},
        {"first row with a decoded length", "application/pdf", 10, 1, 1, 777000,
         "http://127.0.0.1/x: not an HTML page but application/pdf, 777000 B"},
        {"first row, nothing known", "image/png", 10, 1, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, of a size not known before it is read"},
        {"media type of a full content type", "Image/PNG; q=1", 3, 0, 0, std::nullopt,
         "http://127.0.0.1/x: not an HTML page but image/png, 3 B"},
        {"html", "text/html; charset=utf-8", 1234, 0, 0, std::nullopt, std::nullopt},
        {"no content type", std::nullopt, 1234, 0, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Snapshot s;
        s.documentUrl = "http://127.0.0.1/x";
        // Zero bytes are enough, because the expected texts depend on the length of the body and
        // not on what is in it.
        s.documentBody.assign(c.bodyBytes, 0);
        s.contentType = c.type;
        s.firstRowFlag = c.firstRow;
        s.partialBody = c.partial;
        s.decodedLength = c.decoded;
        EXPECT_EQ(NotHtmlPageText(s), c.want) << c.name;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool

// ---- the page source and the uidoc compile ----------------------------------------------

#include "Compile/PageCompile.h"
#include "Host/Arena.h"
#include "Ui/Documents/UiDoc.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

std::vector<uint8_t> SnapshotCompileBytes(std::string_view s) { return {s.begin(), s.end()}; }

Snapshot HtmlSnapshot(std::string_view html) {
    Snapshot s;
    s.documentUrl = "http://127.0.0.1:1/dir/page.html";
    s.documentBody = SnapshotCompileBytes(html);
    s.contentType = "text/html; charset=utf-8";
    return s;
}

// The defaults equal the viewport a snapshot's own Source() starts with, so a test that passes no
// size compiles at 1280 by 720.
Viewport SnapshotCompileDesktop(uint32_t w = 1280, uint32_t h = 720) {
    Viewport v;
    v.width = w;
    v.height = h;
    return v;
}

// Adds the bool of each comparison, so a record counts as 1 only if both its source and its code
// match.
size_t SnapshotCompileCount(const std::vector<Compile::Untranslated>& list, uint8_t source, uint8_t code) {
    size_t n = 0;
    for (const Compile::Untranslated& u : list) n += u.source == source && u.code == code;
    return n;
}

// Two sheets share one URL on purpose: the lookup must stop at the first, which shows in both the
// text and the final URL of the answer.
TEST(SnapshotSource, LoadersAnswerFromTheFirstEntryOfTheUrl) {
    Snapshot s = HtmlSnapshot("<p>x</p>");
    s.sheets = {FetchedSheet{"http://a/s.css", "http://a/final.css", SnapshotCompileBytes("p{}"), {}},
                FetchedSheet{"http://a/s.css", "http://a/second.css", SnapshotCompileBytes("q{}"), {}}};
    s.images = {FetchedImage{"http://a/i.png", "/tmp/i.png", SnapshotCompileBytes("\x89PNG")}};
    s.fonts = {FetchedFont{"http://a/f.woff2", "/tmp/f.woff2"}};
    s.models = {FetchedModel{"http://a/m.glb", "/tmp/m.glb", SnapshotCompileBytes("glTF"), 4000}};
    // The source hands out views into the snapshot's buffers, as the pointer comparison below
    // shows for a sheet, so s has to outlive src and keep its sheet bodies in place while answers
    // are in use.
    const Compile::PageSource src = s.Source();
    EXPECT_EQ(src.url, s.documentUrl);
    EXPECT_EQ(src.viewport.width, 1280u);
    EXPECT_EQ(src.viewport.height, 720u);
    EXPECT_EQ(src.viewport.font_size, 16.0f);
    EXPECT_EQ(src.devicePixelRatio, 1.0);
    EXPECT_FALSE(src.variants);

    auto sheet = src.sheet("http://a/s.css");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text, "p{}");
    // The lookup goes by the requested URL, but the answer carries the address the sheet finally
    // came from.
    EXPECT_EQ(sheet->url, "http://a/final.css");
    EXPECT_EQ(sheet->text.data(), reinterpret_cast<const char*>(s.sheets[0].body.data()));  // a view, no copy
    EXPECT_FALSE(src.sheet("http://a/S.css"));  // byte for byte

    auto image = src.image("http://a/i.png");
    ASSERT_TRUE(image);
    // An image is answered with its saved file path in place of its web address, together with the
    // few leading bytes kept in the snapshot.
    EXPECT_EQ(image->url, "/tmp/i.png");
    EXPECT_EQ(image->bytes.size(), 4u);
    EXPECT_FALSE(src.image("http://a/other.png"));

    const Compile::LoadedModel model = src.model("http://a/m.glb");
    EXPECT_EQ(model.state, 2);
    EXPECT_EQ(model.url, "/tmp/m.glb");
    // The size comes from the entry and not from the bytes at hand: 4000 is reported while just
    // the four bytes of "glTF" are held.
    EXPECT_EQ(model.byteCount, 4000u);
    EXPECT_EQ(model.bytes.size(), 4u);
    // Unlike the other loaders, the model loader has no empty answer: a URL that isn't listed
    // gives a model with state 0, no address and no bytes.
    const Compile::LoadedModel missing = src.model("http://a/none.glb");
    EXPECT_EQ(missing.state, 0);
    EXPECT_TRUE(missing.url.empty());
    EXPECT_EQ(missing.byteCount, 0u);

    EXPECT_EQ(src.font("http://a/f.woff2"), std::optional<std::string>("/tmp/f.woff2"));
    EXPECT_FALSE(src.font("http://a/g.woff2"));

    // The presence test only with an image-list value.
    EXPECT_FALSE(src.available);
    s.laidOutAgain = 7;
    // The source has to be made again, because whether it carries the presence test is decided
    // when Source() runs; src was made while the value was still unset.
    const Compile::PageSource listed = s.Source();
    ASSERT_TRUE(listed.available);
    EXPECT_TRUE(listed.available("http://a/i.png"));
    EXPECT_FALSE(listed.available("http://a/j.png"));
}

// The content type alone decides: a typed image is refused before it is compiled, while bytes that
// merely look like a PNG are compiled when no type was sent.
TEST(SnapshotCompileUiDoc, RefusesOtherTypesAndCompilesUntypedBytes) {
    Snapshot png = HtmlSnapshot(std::string(1234, 'p'));
    png.contentType = "image/png";
    auto refused = CompileUiDoc(png, "page", SnapshotCompileDesktop(), UiDocMemory{});
    ASSERT_FALSE(refused.has_value());
    // This text starts with the document's URL and leaves out the name "page", whereas failures of
    // the compile or translation start with the name passed in.
    EXPECT_EQ(refused.error(), "http://127.0.0.1:1/dir/page.html: not an HTML page but image/png, 1234 B");

    Snapshot untyped = HtmlSnapshot("\x89PNG not a page <p>but compiled</p>");
    untyped.contentType.reset();
    auto compiled = CompileUiDoc(untyped, "page", SnapshotCompileDesktop(), UiDocMemory{});
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    EXPECT_EQ(compiled->compilePasses, 1u);
    EXPECT_EQ(compiled->translations, 1u);
}

TEST(SnapshotCompileUiDoc, APlainPageIsCompiledAndTranslatedOnce) {
    const std::string html =
        "<!doctype html><link rel=stylesheet href=\"s.css\"><style>p{display:block}</style>"
        "<p>one</p><p>two</p>";
    // Runs the same page with and without its linked sheet. A missing sheet doesn't fail the
    // compile, it leaves one record in the untranslated list.
    for (bool withSheet : {false, true}) {
        Snapshot s = HtmlSnapshot(html);
        if (withSheet) s.sheets = {FetchedSheet{"http://127.0.0.1:1/dir/s.css", "http://127.0.0.1:1/dir/s.css",
                                                SnapshotCompileBytes("div{display:block}"), {}}};
        auto r = CompileUiDoc(s, "page", SnapshotCompileDesktop(), UiDocMemory{});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->compilePasses, 1u);
        EXPECT_EQ(r->translations, 1u);
        // No rule of this page depends on a container's size, so neither measuring counter may
        // move.
        EXPECT_EQ(r->measuringTranslations, 0u);
        EXPECT_EQ(r->measuringTranslationsAgain, 0u);
        // The sheet loader answered from the snapshot: no record of a sheet not loaded.
        EXPECT_EQ(SnapshotCompileCount(r->page.untranslated, Compile::kFromResource, Compile::kSheetNotLoaded), withSheet ? 0u : 1u);
        EXPECT_TRUE(r->snapshot.SameAs(s));
        // rfind with position 0 is a prefix test: the translated text must begin with "canvas".
        EXPECT_EQ(r->translation.text.rfind("canvas", 0), 0u) << r->translation.text;
        // Reads the translation back with the document parser, so text that is well counted but
        // malformed still fails here.
        const auto parsed = Quorvane::Ui::UiDoc::Parse(r->translation.text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << r->translation.text;
    }
}

// The query on the section can't be decided until the section has a width, which takes a
// translation to measure; hence two compiles and two translations instead of one of each.
TEST(SnapshotCompileUiDoc, AContainerPageMeasuresBeforeItsFullCompile) {
    const std::string html =
        "<!doctype html><style>div,section{display:block} section{container-type:inline-size}"
        "@container (min-width: 400px) { p { display: block } }</style><section><div><p>x</p></div></section>";
    auto r = CompileUiDoc(HtmlSnapshot(html), "page", SnapshotCompileDesktop(), UiDocMemory{});
    ASSERT_TRUE(r.has_value()) << r.error();
    // The first pass stops its variants at the container and measures it; the second
    // compiles in full with the sizes, and its translation measures the same.
    EXPECT_EQ(r->compilePasses, 2u);
    EXPECT_EQ(r->translations, 2u);
    EXPECT_EQ(r->measuringTranslations, 1u);
    EXPECT_EQ(r->measuringTranslationsAgain, 1u);
    // The page goes on depending on measurements after they settle; what must be cleared is the
    // request for another measuring translation.
    EXPECT_TRUE(r->page.dependsOnMeasurements);
    EXPECT_FALSE(r->page.asksMeasuringTranslation);
    EXPECT_EQ(r->page.sizeDependent.size(), 1u);
    EXPECT_EQ(r->translation.containerSizes.size(), 1u);
    EXPECT_TRUE(Quorvane::Ui::UiDoc::Parse(r->translation.text).ok);
}

TEST(SnapshotCompileUiDoc, MeasurementsThatKeepChangingStopAfterThreeMoreCompiles) {
    // Each container's query narrows the next one, so every compile measures one more
    // level anew; a chain deeper than three compiles is cut at three.
    auto chain = [](int depth) {
        // Each div is a size container with its own name, so a query on c1 reads that one div and
        // not simply the nearest container.
        std::string html = "<!doctype html><style>div{display:block;container-type:inline-size}";
        // c0 is the page's width; c(k+1) narrows to 950 - 50k once c(k) is measured narrow.
        for (int k = 0; k < depth; ++k)
            html += "@container c" + std::to_string(k) + (k == 0 ? " (min-width: 1000px)" : " (max-width: " + std::to_string(960 - 50 * (k - 1)) + "px)") +
                    " { #c" + std::to_string(k + 1) + " { width: " + std::to_string(950 - 50 * k) + "px } }";
        html += "</style>";
        // Opens depth + 1 nested divs, c0 to c(depth), since the last query still needs a div to
        // narrow. The expected lists are one longer than the depth for that reason: depth 6 gives
        // seven sizes.
        for (int k = 0; k <= depth; ++k)
            html += "<div id=c" + std::to_string(k) + " style=\"container-name:c" + std::to_string(k) + "\">";
        html += "x";
        for (int k = 0; k <= depth; ++k) html += "</div>";
        return html;
    };
    // One level settles per compile: a single narrowing is confirmed by the third compile,
    // deeper chains are cut there with their inner containers still at the outer width.
    struct Case {
        int depth;
        // Widths from the outermost container inwards. For depth 3 the first compile measures 1264
        // throughout, the second gives 1264, 950, 950, 950 because c0 is at least 1000, and the
        // third gives 1264, 950, 900, 900 because c1 is now at most 960. A fourth compile would be
        // needed to bring c3 to 850.
        std::vector<float> sizes;
    } cases[] = {
        {1, {1264, 950}},
        {2, {1264, 950, 900}},
        {3, {1264, 950, 900, 900}},
        {6, {1264, 950, 900, 900, 900, 900, 900}},
    };
    for (const Case& c : cases) {
        auto r = CompileUiDoc(HtmlSnapshot(chain(c.depth)), "page", SnapshotCompileDesktop(), UiDocMemory{});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->page.dependsOnMeasurements) << c.depth;
        // The same count for all depths: depth 1 spends its third compile finding that nothing
        // moved, the deeper ones still had a new width in it.
        EXPECT_EQ(r->compilePasses, 3u) << c.depth;
        EXPECT_EQ(r->translations, 3u) << c.depth;
        std::vector<float> sizes;
        for (const auto& m : r->translation.containerSizes) sizes.push_back(m.inlineSize);
        EXPECT_EQ(sizes, c.sizes) << c.depth;
        EXPECT_TRUE(Quorvane::Ui::UiDoc::Parse(r->translation.text).ok) << c.depth;
    }
}

TEST(SnapshotCompileUiDoc, AModelNamesItsSavedFileOrElseItsAddress) {
    std::string glb = "glTF";
    // Version, total length and chunk length of a binary glTF. The total of 40 is the 4 magic
    // bytes, these 12, the 4 of "JSON" and the 20 spaces.
    for (uint32_t v : {2u, 40u, 8u}) glb += std::string(reinterpret_cast<const char*>(&v), 4);
    glb += "JSON" + std::string(20, ' ');
    const std::string url = "http://127.0.0.1:1/dir/m.glb";
    struct Case {
        // The path the model was saved under. When it is empty the translation falls back to the
        // model's absolute address, so the declaration still names a source.
        const char* filePath;
        std::string want;
    } cases[] = {{"/tmp/snap/models/0123456789abcdef.glb", "/tmp/snap/models/0123456789abcdef.glb"}, {"", url}};
    for (const Case& c : cases) {
        Snapshot s = HtmlSnapshot("<!doctype html><style>model{display:block}</style>"
                                  "<model src=m.glb stagemode=orbit loop></model><p>x</p>");
        s.models = {FetchedModel{url, c.filePath, SnapshotCompileBytes(glb), glb.size()}};
        Viewport v = SnapshotCompileDesktop();
        v.compile_pass = 1;  // models are collected
        auto r = CompileUiDoc(s, "page", v, UiDocMemory{});
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_EQ(r->page.models.Size(), 1u);
        const auto parsed = Quorvane::Ui::UiDoc::Parse(r->translation.text);
        ASSERT_TRUE(parsed.ok) << parsed.message << "\n" << r->translation.text;
        size_t models = 0;
        for (const auto& d : parsed.declarations) {
            // The paragraph and the model box give declarations too; those without a model source
            // are skipped, and the count afterwards makes sure that one was really checked.
            if (!d.has_model_src) continue;
            ++models;
            EXPECT_EQ(d.model_src, c.want);
            EXPECT_EQ(d.stage, 1);
            EXPECT_EQ(d.playback, 2);  // loop without autoplay
        }
        EXPECT_EQ(models, 1u);
    }
}

// Builds what a discovery hands over: the page parsed and compiled at viewport v, with v recorded
// beside it so that CompileUiDoc can tell whether the compile still fits. With translated set it
// also holds a finished translation.
DiscoveredPage Discovered(const Snapshot& s, const Viewport& v, bool translated) {
    Compile::PageSource src = s.Source();
    src.SetViewport(v);
    auto page = Compile::ParseAndCompile(s.documentBody, src, Compile::CompileMemory());
    EXPECT_TRUE(page.has_value());
    DiscoveredPage d{std::move(*page), v, 2, {}, std::nullopt};
    if (translated) {
        // Translates d.page and not page, which was moved from when d was made.
        auto t = Target::QuorvaneUi::TranslateInto(d.page, v, Target::QuorvaneUi::DefaultOptions(), {}, {});
        EXPECT_TRUE(t.has_value());
        t->text += "# held\n";  // tells the held translation from a new one
        d.translation = std::move(*t);
    }
    return d;
}

// A discovered page is reused as far as it still fits: compile and translation both, the compile
// alone, or just the parsed document. The pass counters tell how much was redone.
TEST(SnapshotCompileUiDoc, DiscoveredPageRules) {
    const Snapshot s = HtmlSnapshot("<!doctype html><style>p{display:block}</style><p>one</p>");
    {
        DiscoveredPage d = Discovered(s, SnapshotCompileDesktop(), false);
        // Taken before the move. The parsed document keeps its address when its owner is moved, so
        // the same pointer in the result proves that nothing was parsed again.
        const void* document = d.page.document.get();
        auto r = CompileUiDoc(s, "page", SnapshotCompileDesktop(), UiDocMemory{}, std::move(d));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->compilePasses, 0u);
        EXPECT_EQ(r->translations, 1u);
        EXPECT_EQ(r->page.document.get(), document);
    }
    {
        // Same viewport, no fonts and nothing left to measure: the held translation is returned as
        // it is, so both counters stay at 0.
        auto r = CompileUiDoc(s, "page", SnapshotCompileDesktop(), UiDocMemory{}, Discovered(s, SnapshotCompileDesktop(), true));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->compilePasses, 0u);
        EXPECT_EQ(r->translations, 0u);
        EXPECT_NE(r->translation.text.find("# held"), std::string::npos);
    }
    // Another viewport, fonts in the snapshot, or a page that still wants measuring: the
    // parse is kept (compiled again, never parsed again), the compile and translation go.
    struct Case {
        const char* name;
        Viewport viewport;
        // The first flag lists a font in the snapshot, which the discovered page was compiled
        // without; the second makes that page still ask for a measuring translation.
        bool fonts, measuring;
    } cases[] = {
        {"one pixel taller", SnapshotCompileDesktop(1280, 721), false, false},
        {"scale", [] { Viewport v = SnapshotCompileDesktop(); v.device_pixel_ratio = 2; return v; }(), false, false},
        {"image types", [] { Viewport v = SnapshotCompileDesktop(); v.modern_image_formats = 1; return v; }(), false, false},
        {"fonts listed", SnapshotCompileDesktop(), true, false},
        {"measuring wanted", SnapshotCompileDesktop(), false, true},
    };
    for (const Case& c : cases) {
        Snapshot copy = s;
        if (c.fonts) copy.fonts = {FetchedFont{"http://127.0.0.1:1/f.woff2", "/nonexistent/f.woff2"}};
        // Each case starts with a held translation that the block above shows to be reusable, so
        // the one difference in the row is what forces the new compile.
        DiscoveredPage d = Discovered(s, SnapshotCompileDesktop(), true);
        d.page.asksMeasuringTranslation = c.measuring;
        const void* document = d.page.document.get();
        auto r = CompileUiDoc(copy, "page", c.viewport, UiDocMemory{}, std::move(d));
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->compilePasses, 1u) << c.name;
        EXPECT_EQ(r->translations, 1u) << c.name;
        EXPECT_EQ(r->page.document.get(), document) << c.name;
        EXPECT_EQ(r->translation.text.find("# held"), std::string::npos) << c.name;
        // The result must carry the requested viewport and not the one of the discovery: 721 in
        // the first case, although the page was discovered at 720.
        EXPECT_EQ(r->page.viewport.height, c.viewport.height) << c.name;
    }
}

// A backend that can't reserve memory makes the compile run out at its first arena, without
// needing a huge page.
void* SnapshotCompileRefuseReserve(uint64_t) { return nullptr; }
bool SnapshotCompileRefuseCommit(void*, uint64_t) { return false; }
// Fills the two remaining callbacks of the backend; as no memory is ever handed out, there is
// nothing for them to do.
void SnapshotCompileNothing(void*, uint64_t) {}

TEST(SnapshotCompileUiDoc, ErrorTexts) {
    // Static, so the backend outlives the compile memory that is given its address.
    static const Quorvane::ArenaBackend refusing{SnapshotCompileRefuseReserve, SnapshotCompileRefuseCommit, SnapshotCompileNothing, SnapshotCompileNothing};
    const Snapshot s = HtmlSnapshot("<p>x</p>");
    auto compile = CompileUiDoc(s, "tab 3", SnapshotCompileDesktop(), UiDocMemory{Compile::CompileMemory(&refusing), {}});
    ASSERT_FALSE(compile.has_value());
    // The caller's name comes first, then the error, then in brackets the storage that ran out.
    EXPECT_EQ(compile.error(), "tab 3: ArenaFull (Html::DocumentStorage)");

    // A viewport the translation refuses: the name alone, no detail.
    auto translate = CompileUiDoc(s, "tab 4", SnapshotCompileDesktop(70000, 720), UiDocMemory{});
    ASSERT_FALSE(translate.has_value());
    EXPECT_EQ(translate.error(), "tab 4: LengthOverBudget");
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
