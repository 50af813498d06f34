/*
 * Compiles small HTML pages held in strings and checks what comes out: node, image and model rows,
 * cascaded values, failure records, memory use and timing. Site plays the network by handing its
 * maps to a PageSource as loader callbacks, and Compile parses and compiles in one step. Tests
 * that must act between those steps, to plant memory or read an element index, call ParseDocument
 * and then CompilePage. CompileParsed takes a finished page and compiles it again, consuming it.
 * The refusal flag of TestBackend and the per-thread timing pointer outlive a test, so the test
 * that sets one also resets it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "CompileTestSupport.h"
#include "Compile/ModelCollection.h"
#include "Compile/PageCompile.h"
#include "Compile/ParseDocument.h"
#include "Css/CssProperties.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile::Testing {
std::vector<std::uint8_t> PngFile(std::uint32_t width, std::uint32_t height);
}

namespace Oskeldar::Brevanta::Compile {
namespace {

// Loaders over maps of URL to text or bytes.
struct Site {
    // Both maps are keyed by the absolute URL, after resolution against the page or base URL. A
    // key such as "site.css" would not be found.
    std::map<std::string, std::string> sheets;
    std::map<std::string, std::vector<std::uint8_t>> images;
    // The defaults describe a 1280 by 720 desktop. The phone tests pass 390, 844 and 1.
    PageSource Source(std::uint32_t width = 1280, std::uint32_t height = 720, std::uint8_t mobile = 0) {
        PageSource s;
        s.url = "https://example.test/dir/page.html";
        s.viewport.width = width;
        s.viewport.height = height;
        s.viewport.mobile = mobile;
        // The loaders capture this, so the Site must outlive every PageSource made from it and
        // must not move meanwhile. Tests declare the Site first for that reason.
        s.sheet = [this](std::string_view url) -> std::optional<LoadedSheet> {
            const auto it = sheets.find(std::string(url));
            // A URL that is not in the map is how a test makes a load fail; no separate switch
            // exists.
            if (it == sheets.end()) return std::nullopt;
            return LoadedSheet{it->second, it->first, {}};
        };
        s.image = [this](std::string_view url) -> std::optional<LoadedImage> {
            const auto it = images.find(std::string(url));
            if (it == images.end()) return std::nullopt;
            // The URL comes first and the bytes second, the reverse of the order in LoadedSheet
            // above.
            return LoadedImage{it->first, it->second};
        };
        return s;
    }
};

// The page switches at 500px in two places: the p rule in the style element and the source of the
// picture. At 1280 the picture yields wide.png, at 390 narrow.png, so a recompile that kept
// anything from the old width shows up in the rows.
const char* const kPage =
    "<!DOCTYPE html><html><head><meta name=viewport content='width=device-width'>"
    "<link rel=stylesheet href=site.css><style>@media (max-width: 500px) { p { width: 10px } } .bg { background-image: url(bg.png) }</style>"
    "</head><body><h1 id=h>Title</h1><p class=bg style='color: red'>text <b>bold</b></p>"
    "<picture><source media='(max-width: 500px)' srcset=narrow.png><img src=wide.png alt=x></picture>"
    "<ol><li>one<li>two</ol></body></html>";

// The memory is taken by rvalue and moved on, so a caller that passes its own must not use it
// afterwards. When component is given, it is passed through to receive the name of what ran full.
Core::Result<CompiledPage> Compile(const std::string& html, const PageSource& source, CompileMemory&& memory = CompileMemory(),
                                   std::string_view* component = nullptr) {
    return ParseAndCompile(Testing::Bytes(html), source, std::move(memory), component);
}

// The ASSERT checks on sizes guard the loops that index both pages in step. A failed ASSERT leaves
// only this function, so the calling test carries on.
void ExpectSamePages(const CompiledPage& a, const CompiledPage& b) {
    const CompiledNodes &x = a.nodes, &y = b.nodes;
    EXPECT_EQ(x.node, y.node);
    EXPECT_EQ(x.parent, y.parent);
    EXPECT_EQ(x.treeOrder, y.treeOrder);
    EXPECT_EQ(x.elementId, y.elementId);
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.rendered, y.rendered);
    EXPECT_EQ(x.layoutRow, y.layoutRow);
    EXPECT_EQ(x.boxRow, y.boxRow);
    EXPECT_EQ(x.textRow, y.textRow);
    EXPECT_EQ(x.text, y.text);
    EXPECT_EQ(x.pseudo, y.pseudo);
    EXPECT_EQ(a.generatedText, b.generatedText);
    EXPECT_EQ(a.images.row, b.images.row);
    EXPECT_EQ(a.images.kind, b.images.kind);
    EXPECT_EQ(a.images.url, b.images.url);
    EXPECT_EQ(a.images.loaded, b.images.loaded);
    EXPECT_EQ(a.images.format, b.images.format);
    EXPECT_EQ(a.images.width, b.images.width);
    EXPECT_EQ(a.images.density, b.images.density);
    EXPECT_EQ(a.images.sizes, b.images.sizes);
    EXPECT_EQ(a.images.widthAttribute, b.images.widthAttribute);
    EXPECT_EQ(a.models.row, b.models.row);
    EXPECT_EQ(a.models.state, b.models.state);
    ASSERT_EQ(a.untranslated.size(), b.untranslated.size());
    for (std::size_t i = 0; i < a.untranslated.size(); ++i) {
        const Untranslated &u = a.untranslated[i], &v = b.untranslated[i];
        // Tying the fields compares a whole record at once, and the record index in the message
        // tells which one differs.
        EXPECT_EQ(std::tie(u.source, u.code, u.node, u.sheet, u.offset, u.index, u.property, u.text, u.detail),
                  std::tie(v.source, v.code, v.node, v.sheet, v.offset, v.index, v.property, v.text, v.detail))
            << "record " << i;
    }
    EXPECT_EQ(a.untranslatedSheetsEnd, b.untranslatedSheetsEnd);
    EXPECT_EQ(a.untranslatedNotesEnd, b.untranslatedNotesEnd);
    EXPECT_EQ(a.untranslatedReportsEnd, b.untranslatedReportsEnd);
    ASSERT_EQ(a.sheetRequests.size(), b.sheetRequests.size());
    for (std::size_t i = 0; i < a.sheetRequests.size(); ++i) {
        EXPECT_EQ(a.sheetRequests[i].url, b.sheetRequests[i].url);
        EXPECT_EQ(a.sheetRequests[i].owner, b.sheetRequests[i].owner);
        EXPECT_EQ(a.sheetRequests[i].sheet, b.sheetRequests[i].sheet);
    }
    EXPECT_EQ(a.sheetOwners, b.sheetOwners);
    ASSERT_EQ(a.sheets.size(), b.sheets.size());
    for (std::size_t i = 0; i < a.sheets.size(); ++i) {
        EXPECT_EQ(a.sheets[i].textStart, b.sheets[i].textStart);
        EXPECT_EQ(a.sheets[i].textEnd, b.sheets[i].textEnd);
        EXPECT_EQ(a.sheets[i].baseUrl, b.sheets[i].baseUrl);
    }
    EXPECT_EQ(a.baseUrl, b.baseUrl);
    EXPECT_EQ(a.viewport.width, b.viewport.width);
    EXPECT_EQ(a.viewport.height, b.viewport.height);
    EXPECT_EQ(a.viewportChanged, b.viewportChanged);
    // Only the number of selected sources is compared here; a different choice with the same count
    // is caught by the image URLs above.
    ASSERT_EQ(a.view->selectedSources.size(), b.view->selectedSources.size());
}

TEST(PageCompile, RecompileForAPhoneEqualsAFreshCompile) {
    Site site;
    // The @import follows a style rule, where CSS ignores it. Both compiles have to treat it
    // alike, which the comparison of sheet requests and untranslated records covers.
    site.sheets["https://example.test/dir/site.css"] = "h1 { color: blue } @import url(missing.css);";
    site.images["https://example.test/dir/narrow.png"] = Testing::PngFile(4, 4);
    auto desktop = Compile(kPage, site.Source());
    ASSERT_TRUE(desktop) << Core::ErrorName(desktop.error());
    // The picture is the last image in the document, so its row is the last one. The site has no
    // wide.png, which shows that a row keeps its chosen URL even when the load fails.
    EXPECT_EQ(desktop->images.url[desktop->images.Size() - 1], "https://example.test/dir/wide.png");
    // The desktop page is moved from here and must not be read again, which is why its image row
    // is checked first.
    auto again = CompileParsed(std::move(*desktop), site.Source(390, 844, 1));
    ASSERT_TRUE(again);
    auto fresh = Compile(kPage, site.Source(390, 844, 1));
    ASSERT_TRUE(fresh);
    ExpectSamePages(*again, *fresh);
    EXPECT_EQ(fresh->viewport.width, 390u);
    // The page asks for device-width, so its layout width is the 390 it was given and nothing
    // counts as changed.
    EXPECT_FALSE(fresh->viewportChanged);
    bool narrow = false;
    // Searches all rows, so the check does not depend on where the picture's row stands among the
    // background images.
    for (const std::string& u : fresh->images.url) narrow = narrow || u == "https://example.test/dir/narrow.png";
    EXPECT_TRUE(narrow);
}

TEST(PageCompile, SecondCompileReusesTheMemory) {
    Site site;
    CompileMemory memory(Testing::TestBackend::Get());
    auto first = Compile(kPage, site.Source(), std::move(memory));
    ASSERT_TRUE(first);
    // The counter is static and may already hold reservations from earlier tests. Reading it after
    // the first compile makes the later check a difference, not an absolute count.
    const int reserved = Testing::TestBackend::reservations.load();
    auto second = CompileParsed(std::move(*first), site.Source());
    ASSERT_TRUE(second);
    EXPECT_EQ(Testing::TestBackend::reservations.load(), reserved);  // no new style context or cascade memory
    // The fresh compile comes after the counter check, so whatever memory it reserves for itself
    // cannot disturb that check.
    auto fresh = Compile(kPage, site.Source());
    ASSERT_TRUE(fresh);
    ExpectSamePages(*second, *fresh);
}

TEST(PageCompile, FailingLoadersStillCompile) {
    Site site;
    PageSource source = site.Source();
    source.models = 1;
    // A model loader reports failure with a default LoadedModel, whereas the sheet and image
    // loaders return nullopt.
    source.model = [](std::string_view) { return LoadedModel{}; };
    auto page = Compile("<link rel=stylesheet href=a.css><img src=a.png><model src=m.glb></model><p style='width: 1px'>x</p>", source);
    ASSERT_TRUE(page);
    std::map<std::pair<int, int>, int> codes;
    // Counting by source and code, not just looking for a code, also catches a failure that is
    // recorded twice.
    for (const Untranslated& u : page->untranslated) ++codes[{u.source, u.code}];
    EXPECT_EQ((codes[{kFromResource, kSheetNotLoaded}]), 1);
    EXPECT_EQ((codes[{kFromResource, kImageNotLoaded}]), 1);
    EXPECT_EQ((codes[{kFromResource, kModelNotLoaded}]), 1);
    // The single failed sheet fills the first section of the records, which therefore ends at 1;
    // the image and model records come after it.
    EXPECT_EQ(page->untranslatedSheetsEnd, 1u);
    // The style attribute's owner follows the sheet collection's owners.
    ASSERT_GE(page->sheetOwners.size(), 2u);
    // An owner of -1 means that no node owns the sheet.
    EXPECT_EQ(page->sheetOwners.front(), -1);
    // The p with the style attribute is the last element of the document. Owners are node numbers,
    // so its element index goes through view->elements before the comparison.
    EXPECT_EQ(page->sheetOwners.back(), std::int32_t(page->view->elements[page->view->ElementCount() - 1]));
}

TEST(PageCompile, BaseUrlAndViewport) {
    Site site;
    struct Case {
        const char* html;
        const char* url;
        const char* base;
    };
    // A relative base resolves against the page URL: sub/ on /dir/page.html gives /dir/sub/. With
    // a relative page URL there is nothing absolute to resolve against, so the base falls back to
    // the page URL itself.
    const Case cases[] = {
        {"<p>x</p>", "https://example.test/dir/page.html", "https://example.test/dir/page.html"},
        {"<base href=https://other.test/x/><p>x</p>", "https://example.test/dir/page.html", "https://other.test/x/"},
        {"<base href=sub/><p>x</p>", "https://example.test/dir/page.html", "https://example.test/dir/sub/"},
        {"<base href=sub/><p>x</p>", "relative/page.html", "relative/page.html"},  // does not resolve
    };
    for (const Case& c : cases) {
        PageSource s = site.Source();
        s.url = c.url;
        auto page = Compile(c.html, s);
        ASSERT_TRUE(page) << c.html;
        EXPECT_EQ(page->baseUrl, c.base) << c.html;
    }
    struct View {
        const char* html;
        std::uint8_t mobile;
        std::uint32_t width;
        bool changed;
    };
    // Without a viewport meta a phone lays out at 980 instead of its own 390, and that counts as a
    // change. On a desktop the meta has no effect: width=500 still gives 1280.
    const View views[] = {
        {"<meta name=viewport content='width=device-width'><p>x</p>", 1, 390, false},
        {"<p>x</p>", 1, 980, true},
        {"<meta name=viewport content='width=500'><p>x</p>", 0, 1280, false},
    };
    for (const View& v : views) {
        auto page = Compile(v.html, site.Source(v.mobile ? 390 : 1280, v.mobile ? 844 : 720, v.mobile));
        ASSERT_TRUE(page) << v.html;
        EXPECT_EQ(page->viewport.width, v.width) << v.html;
        EXPECT_EQ(page->viewportChanged, v.changed) << v.html;
    }
}

// A full rules table with growth refused: the sheet collection drops the author sheet
// (code 3) and the compile goes on; a cascade that cannot get memory fails with ArenaFull
// and the out view names what ran full.
TEST(PageCompile, FullTablesWithGrowthRefused) {
    Site site;
    std::string css;
    for (int i = 0; i < 50; ++i) css += ".c" + std::to_string(i) + " { width: 1px }\n";
    const std::string html = "<!DOCTYPE html><style>" + css + "</style><p class=c1 style='color: red'>x</p>";
    // Room for the user-agent sheet's rules and no more.
    Css::StyleContext probe = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Css::ParseUserAgentSheet(probe));
    Css::StyleLimits limits = Css::StyleLimits::Defaults();
    // With the limit equal to the user-agent count, that sheet just fits and the first of the 50
    // author rules already needs the table to grow.
    limits.limit[2] = probe._rules.count;  // rules
    for (const bool cascadeReady : {true, false}) {
        auto parsed = Html::ParseDocument(Testing::Bytes(html), CompileMemory(Testing::TestBackend::Get()));
        ASSERT_TRUE(parsed);
        // The small context is planted before CompilePage so that the compile works with these
        // limits instead of the defaults.
        parsed->memory.styleContext = std::make_unique<Css::StyleContext>(Css::StyleContext::Create(limits, Testing::TestBackend::Get()));
        // With a cascade memory in place, only the style tables can run full. Without one, the
        // compile has to create it while the backend is refusing, which is the failing case.
        if (cascadeReady) {
            parsed->memory.cascade = std::make_unique<Css::CascadeMemory>();
            parsed->memory.cascade->Create(Css::CascadeLimits::ForDocument(8), Testing::TestBackend::Get());
        }
        // Set only after all preparations have reserved their memory, and cleared right after the
        // call. No ASSERT stands in between, since leaving early would keep the flag set for later
        // tests.
        Testing::TestBackend::refuse = true;
        std::string_view component;
        auto page = CompilePage(std::move(*parsed), site.Source(), &component);
        Testing::TestBackend::refuse = false;
        if (cascadeReady) {
            ASSERT_TRUE(page) << Core::ErrorName(page.error());
            ASSERT_GE(page->untranslated.size(), 1u);
            EXPECT_EQ(page->untranslated[0].source, kFromResource);
            EXPECT_EQ(page->untranslated[0].code, kSheetOverBudget);
            // Dropping a sheet is not a failure, so no component is named even though a table ran
            // full.
            EXPECT_TRUE(component.empty());
        } else {
            ASSERT_FALSE(page);
            EXPECT_EQ(page.error(), Core::Error::ArenaFull);
            EXPECT_EQ(component, "CascadeMemory arena");
        }
    }
}

TEST(PageCompile, ReportsMapToTheirFields) {
    // The index is the sheet number: sheet 1 belongs to node 7, and sheet 0 has no node.
    const std::vector<std::int32_t> owners = {-1, 7, 9};
    struct Case {
        std::uint8_t kind;
        std::uint32_t value;
        std::int32_t index;
        std::uint16_t property;
        std::uint8_t detail;
    };
    // The kind decides which field receives the value. Kinds 0 and 10 fill detail with the low
    // byte, so 0x1234 gives 0x34. Kinds 2, 3, 4, 5 and 11 fill property, where 0x10033 leaves
    // 0x33. The others fill index; there 0 becomes -1 for kinds 1 and 7 but stays 0 for kind 12.
    const Case cases[] = {
        {0, 0x1234, -1, 0, 0x34}, {10, 5, -1, 0, 5},         {1, 0, -1, 0, 0},    {1, 3, 3, -1 + 1, 0},
        {6, 4, 4, 0, 0},          {7, 0, -1, 0, 0},          {8, 2, 2, 0, 0},     {9, 1, 1, 0, 0},
        {14, 2, 2, 0, 0},         {2, 0x10033, -1, 0x33, 0}, {3, 7, -1, 7, 0},    {4, 8, -1, 8, 0},
        {5, 9, -1, 9, 0},         {11, 12, -1, 12, 0},       {12, 0, 0, 0, 0},    {13, 6, 6, 0, 0},
    };
    for (const Case& c : cases) {
        const Untranslated u = ReportRecordOf(c.kind, 1, 40, c.value, 77, owners);
        EXPECT_EQ(u.source, kFromStyle);
        EXPECT_EQ(u.code, c.kind);
        EXPECT_EQ(u.node, 7);
        EXPECT_EQ(u.sheet, 1);
        EXPECT_EQ(u.offset, 40u);
        EXPECT_EQ(u.text, 77u);
        EXPECT_EQ(u.index, c.index) << int(c.kind);
        EXPECT_EQ(u.property, c.property) << int(c.kind);
        EXPECT_EQ(u.detail, c.detail) << int(c.kind);
    }
    EXPECT_EQ(ReportRecordOf(1, 3, 0, 0, 0, owners).node, -1);  // a sheet past the owners
}

TEST(PageCompile, TimingSlots) {
    Site site;
    // Each thread has its own timing record.
    auto run = [&](std::uint64_t* slots) {
        Css::ThreadCompileTimings() = slots;
        auto page = Compile(kPage, site.Source());
        Css::ThreadCompileTimings() = nullptr;
        EXPECT_TRUE(page);
    };
    std::uint64_t a[Css::kCompileTimingSlots] = {}, b[Css::kCompileTimingSlots] = {};
    std::thread other(run, b);
    run(a);
    // The join has to come before the loop, which reads the array that the other thread fills.
    other.join();
    for (const std::uint64_t* slots : {a, b}) {
        std::uint64_t parts = 0;
        // Each of these slots must have been written. They are also summed, so time counted in two
        // of them could push the sum above slot 33, which has to cover them all.
        for (std::uint32_t s : {4u, 5u, 6u, 12u, 24u, 25u}) {
            EXPECT_GT(slots[s], 0u) << s;
            parts += slots[s];
        }
        EXPECT_GT(slots[33], 0u);
        EXPECT_GE(slots[33], parts);
    }
}

TEST(PageCompile, CascadedValuesReachTheNodes) {
    Site site;
    // The h1 rules are the same selector in two sheets, so only the layer can decide. Width is set
    // in the layered sheet alone and must come through, proving that the import was applied and
    // not just dropped.
    site.sheets["https://example.test/dir/site.css"] = "@import url(more.css) layer(base); h1 { color: blue }";
    site.sheets["https://example.test/dir/more.css"] = "h1 { color: green; width: 3px }";
    auto page = Compile(kPage, site.Source());
    ASSERT_TRUE(page);
    const std::uint32_t h = Testing::ElementById(*page->view, "h");
    const Css::CascadeOutput& o = page->memory.cascade->Output();
    const auto color = Css::CascadedValue(o, o.entries.items[h], *Css::CssProperties::Find("color"));
    ASSERT_TRUE(color.present);
    EXPECT_EQ(color.value, Css::CssValue::Color(0xFFu << 24 | 0xFFu << 16));  // unlayered blue over the layer's green
    const auto width = Css::CascadedValue(o, o.entries.items[h], *Css::CssProperties::Find("width"));
    ASSERT_TRUE(width.present);
    // Lengths are stored in 64ths, so 3px is 192.
    EXPECT_EQ(width.value, Css::CssValue::Length(1, 3 * 64));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile

namespace Oskeldar::Brevanta::Compile {
namespace {

// The viewport setter reaches image selection: the scale picks the density, the image-type
// flag lets a typed source win.
TEST(PageSourceViewport, ScaleAndImageTypesReachTheSelection) {
    // The first img tests density and the picture tests the type. Their rows come in document
    // order, so url[0] and url[1] below belong to them.
    const std::string html =
        "<!DOCTYPE html><html><body><img srcset='one.png 1x, two.png 2x' src=one.png alt=a>"
        "<picture><source type=image/webp srcset=m.webp><img src=p.png alt=b></picture></body></html>";
    struct Case {
        float scale;
        std::uint8_t modern;
        const char* density;
        const char* typed;
    } cases[] = {
        {1.0f, 0, "https://example.test/dir/one.png", "https://example.test/dir/p.png"},
        {2.0f, 0, "https://example.test/dir/two.png", "https://example.test/dir/p.png"},
        {2.0f, 1, "https://example.test/dir/two.png", "https://example.test/dir/m.webp"},
    };
    for (const Case& c : cases) {
        // No loaders are set: choosing an image needs only the viewport and the markup.
        PageSource source;
        source.url = "https://example.test/dir/page.html";
        CompileViewport v;
        v.width = 900;
        v.height = 600;
        v.device_pixel_ratio = c.scale;
        v.modern_image_formats = c.modern;
        source.SetViewport(v);
        EXPECT_EQ(source.viewport.width, 900u);
        EXPECT_EQ(source.devicePixelRatio, double(c.scale));
        Core::Result<CompiledPage> page = ParseAndCompile(Testing::Bytes(html), source, CompileMemory());
        ASSERT_TRUE(page.has_value());
        ASSERT_GE(page->images.Size(), 2u);
        EXPECT_EQ(page->images.url[0], c.density) << c.scale;
        EXPECT_EQ(page->images.url[1], c.typed) << int(c.modern);
    }
    // The compile pass switch collects the models.
    for (std::uint8_t pass : {0, 1}) {
        PageSource source;
        source.url = "https://example.test/dir/page.html";
        CompileViewport v;
        v.compile_pass = pass;
        source.SetViewport(v);
        EXPECT_EQ(source.models, pass);
        Core::Result<CompiledPage> page =
            ParseAndCompile(Testing::Bytes("<!doctype html><model src=a.glb></model>"), source, CompileMemory());
        ASSERT_TRUE(page.has_value());
        // One model element is in the page, so the row count equals the switch: 0 rows with 0 and
        // 1 row with 1, even without a model loader.
        EXPECT_EQ(page->models.Size(), pass) << int(pass);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile

namespace Oskeldar::Brevanta::Compile {
namespace {

// The variants answer and the measured container sizes reach the cascade, and the page
// says whether it must be measured.
TEST(PageCompile, VariantsAndMeasurementsReachTheCascade) {
    // The base rule gives #c 1px and the container rule 2px once the section is at least 400 wide,
    // so the width of #c tells whether the condition held. The aside is there to show that an
    // element which is no container stays out of sizeDependent.
    const char* html =
        "<!doctype html><style>section{container-type:inline-size} #c{width:1px}"
        "@container (min-width: 400px) { #c { width: 2px } }</style>"
        "<section id=s><div id=c>x</div></section><aside>no container</aside>";
    // Has no container rule, so neither a measurement nor the variants answer may change anything.
    const char* plain = "<!doctype html><style>#c{width:1px}</style><section id=s><div id=c>x</div></section>";
    struct Case {
        const char* name;
        const char* html;
        std::optional<Css::Variants> variants;
        float measured;  // the section's inline size, 0 = no measurement
        bool measuring, depends;
        int width;       // of #c
    } cases[] = {
        {"no variants callback", html, std::nullopt, 0, false, true, 1},
        {"all variants", html, Css::Variants::All, 0, false, true, 1},
        {"until the size container", html, Css::Variants::UntilSizeContainer, 0, true, true, 1},
        {"none", html, Css::Variants::None, 0, false, true, 1},
        {"measured wide", html, Css::Variants::All, 500, false, true, 2},
        {"measured narrow", html, Css::Variants::All, 300, false, true, 1},
        {"no container conditions", plain, Css::Variants::UntilSizeContainer, 500, false, false, 1},
    };
    for (const Case& c : cases) {
        Site site;
        PageSource source = site.Source();
        int calls = 0;
        // The counter is captured by reference and the answer by value. For nullopt the callback
        // stays unset, which is the first case.
        if (c.variants) source.variants = [&calls, v = *c.variants] { ++calls; return v; };
        CompileMemory memory;
        // Parsing is a step of its own here because the measurements need the section's element
        // index before the compile starts.
        auto parsed = Html::ParseDocument(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(c.html),
                                                                         std::strlen(c.html)),
                                          std::move(memory));
        ASSERT_TRUE(parsed) << c.name;
        const std::uint32_t section = Testing::ElementById(*parsed->view, "s");
        // A second entry for another element and a stale one for the section, listed first.
        if (c.measured > 0)
            source.measurements = {MeasuredSize{section + 7, 900, -1, 16}, MeasuredSize{section, 10, -1, 16},
                                   MeasuredSize{section, c.measured, -1, 16}};
        // The entry that counts is the last one for the section. With 500 the condition holds and
        // #c is 2px; taking the earlier entry of 10 would leave it at 1px.
        auto page = CompilePage(std::move(*parsed), source);
        ASSERT_TRUE(page) << c.name;
        // The callback is asked once per compile, even when the page has no container conditions.
        EXPECT_EQ(calls, c.variants ? 1 : 0) << c.name;
        EXPECT_EQ(page->asksMeasuringTranslation, c.measuring) << c.name;
        // The dependence comes from the page's rules, not from the answer: it stays true with a
        // measurement present and with Variants::None.
        EXPECT_EQ(page->dependsOnMeasurements, c.depends) << c.name;
        EXPECT_EQ(page->sizeDependent, c.depends ? std::vector<std::uint32_t>{section} : std::vector<std::uint32_t>{})
            << c.name;
        const std::uint32_t div = Testing::ElementById(*page->view, "c");
        const Css::CascadeOutput& o = page->memory.cascade->Output();
        const auto width = Css::CascadedValue(o, o.entries.items[div], *Css::CssProperties::Find("width"));
        ASSERT_TRUE(width.present) << c.name;
        EXPECT_EQ(width.value, Css::CssValue::Length(1, c.width * 64)) << c.name;
    }
}

TEST(PageCompile, MeasurementListsCompareAsNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<MeasuredSize> a{{1, 10, -1, 16}, {2, 0.0f, 5, 16}};
    EXPECT_TRUE(SameMeasurements(a, a));
    // A bytewise comparison would call these lists different.
    EXPECT_TRUE(SameMeasurements(a, {{1, 10, -1, 16}, {2, -0.0f, 5, 16}}));  // -0 equals 0
    EXPECT_FALSE(SameMeasurements(a, {{1, 10, -1, 16}}));
    EXPECT_FALSE(SameMeasurements(a, {{1, 10, -1, 16}, {3, 0, 5, 16}}));
    EXPECT_FALSE(SameMeasurements(a, {{1, 10, -1, 16}, {2, 0, 5, 17}}));
    const std::vector<MeasuredSize> n{{1, nan, -1, 16}};
    // NaN differs from itself, so a list holding one does not even equal itself. A shortcut that
    // compares addresses first would break this.
    EXPECT_FALSE(SameMeasurements(n, n));
    EXPECT_TRUE(SameMeasurements({}, {}));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile

namespace Oskeldar::Brevanta::Compile {
namespace {

// Scopes of a doubling var() chain: each seed's chain cuts at the substitution limit,
// about half a megabyte of kept text per scope without a page budget. The first element
// records the fallback's substitution before the scopes.
std::string ChainScopesPage(std::uint32_t scopes, bool distinctSeeds) {
    // Each property repeats the one before it twice, so --ck holds 2 to the power k seeds. With
    // --c0 at 10px, --c1 is "10px 10px" and the padding 10px, while --c40 would need about a
    // million million copies.
    std::string css = ".f { padding: var(--none, 7px) } div { --c1: var(--c0) var(--c0)";
    for (int k = 2; k <= 40; ++k)
        css += "; --c" + std::to_string(k) + ": var(--c" + std::to_string(k - 1) + ") var(--c" + std::to_string(k - 1) + ")";
    css += "; padding: var(--c1, 7px) }";
    std::string html = "<!doctype html><style>" + css + "</style><p class=f></p>";
    // Distinct seeds start at 10 so that no valid padding can be mistaken for the 7px fallback.
    for (std::uint32_t s = 0; s < scopes; ++s)
        html += "<div style='--c0: " + std::to_string(distinctSeeds ? s + 10 : 10) + "px'></div>";
    return html;
}

// Counts committed memory, not reserved address space, in the two arenas that grow with the page.
std::uint64_t ArenaBytes(const CompiledPage& page) {
    return page.memory.styleContext->Arena()->Committed() + page.memory.cascade->Arena()->Committed();
}

// Element `n`'s padding-left in px, -1 when it has none.
double PaddingLeft(const CompiledPage& page, std::uint32_t element) {
    const Css::CascadeOutput& o = page.memory.cascade->Output();
    const auto v = Css::CascadedValue(o, o.entries.items[element], *Css::CssProperties::Find("padding-left"));
    // Turns 64ths back into px without looking at the unit, so it suits only pages whose paddings
    // are in px.
    return v.present ? double(v.value.SignedA()) / 64 : -1;
}

TEST(PageCompile, CustomPropertyTextStaysWithinThePageBudget) {
    Site site;
    // 16 MiB, which at about half a megabyte per scope is enough for some 32 scopes.
    constexpr std::uint64_t kBudget = std::uint64_t(16) << 20;
    // Equal seeds: every scope's texts are the first scope's, kept once.
    std::uint64_t shared = 0;
    {
        auto page = Compile(ChainScopesPage(3200, false), site.Source());
        ASSERT_TRUE(page);
        const Css::CascadeOutput& o = page->memory.cascade->Output();
        EXPECT_EQ(o.customTextRefused, 0u);
        // All 3200 scopes together stay under 2 MiB, which is possible only if equal texts are
        // stored once.
        EXPECT_LT(o.customTextKept, 2u << 20);
        const std::uint32_t last = page->view->ElementCount() - 1;
        EXPECT_EQ(PaddingLeft(*page, last), 10.0);
        // Serves below as the baseline for a page with as many elements but almost no custom
        // property text.
        shared = ArenaBytes(*page);
    }
    // Distinct seeds: the budget runs out after a few dozen scopes; later scopes' chains
    // are guaranteed-invalid, so their padding takes the fallback; a declaration whose
    // own substituted text no longer fits is unset.
    for (const std::uint32_t scopes : {800u, 3200u}) {
        SCOPED_TRACE(scopes);
        auto page = Compile(ChainScopesPage(scopes, true), site.Source());
        ASSERT_TRUE(page);
        const Css::CascadeOutput& o = page->memory.cascade->Output();
        EXPECT_LE(o.customTextKept, kBudget);
        // A lower bound as well, so that the test fails if text is refused long before the budget
        // is used.
        EXPECT_GT(o.customTextKept, kBudget / 2);
        EXPECT_GT(o.customTextRefused, 0u);
        const DomView& view = *page->view;
        std::uint32_t valid = 0, fallback = 0, unset = 0, first = 0;
        for (std::uint32_t e = 0; e < view.ElementCount(); ++e) {
            // Skips the root and whatever has no style attribute, which leaves exactly the div
            // scopes.
            if (view.parent[e] == kNoElement || view.styleAttribute[e] == kNoElement) continue;
            const double p = PaddingLeft(*page, e);
            // Zero can mean "none yet" because element 0 is the root, which the line above has
            // skipped.
            if (!first) {
                first = e;
                EXPECT_EQ(p, 10.0);
            }
            // Each scope falls into one of three groups: 7 is the fallback, any other positive
            // value a valid chain, and zero or the -1 for no value is unset. The sum below
            // therefore has to equal the number of scopes.
            valid += p != 7.0 && p > 0;
            fallback += p == 7.0;
            unset += p <= 0;  // the chain fitted, the padding's own text did not
        }
        EXPECT_EQ(valid + fallback + unset, scopes);
        EXPECT_LE(unset, 2u);
        // The bounds are wide around the expected 32 or so, so that small changes in how text is
        // counted do not fail the test.
        EXPECT_GE(valid, 10u);
        EXPECT_LE(valid, 80u);
        // Once the budget is spent it stays spent: the last scope gets the fallback.
        EXPECT_EQ(PaddingLeft(*page, view.ElementCount() - 1), 7.0);
        // Memory: the budget's text, not half a megabyte per scope.
        EXPECT_LT(ArenaBytes(*page), shared + 2 * kBudget) << ArenaBytes(*page) << " against " << shared;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
