// The web font faces of a compiled page, through a compile whose sheets and fonts come
// from maps of URL to bytes; the loaders count their calls.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CompileTestSupport.h"
#include "Compile/PageCompile.h"
#include "Compile/WebFontFaces.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

struct WebFontFacesSite {
    std::map<std::string, std::pair<std::string, std::string>> sheets;  // asked URL -> (final URL, text)
    std::map<std::string, std::string> fonts;
    std::map<std::string, int> fontCalls;

    PageSource Source() {
        PageSource s;
        s.url = "http://page.test/dir/index.html";
        s.sheet = [this](std::string_view url) -> std::optional<LoadedSheet> {
            const auto it = sheets.find(std::string(url));
            if (it == sheets.end()) return std::nullopt;
            return LoadedSheet{it->second.second, it->second.first, {}};
        };
        s.font = [this](std::string_view url) -> std::optional<std::string> {
            ++fontCalls[std::string(url)];
            const auto it = fonts.find(std::string(url));
            if (it == fonts.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }
};

TEST(WebFontFaces, SourcesRangesOwnersAndBases) {
    WebFontFacesSite site;
    // The linked sheet was redirected: its references resolve against the final URL.
    site.sheets["http://base.test/s/a.css"] = {
        "http://cdn.test/css/final.css",
        "@font-face { font-family: 'Alpha'; font-weight: 700; src: local('Alpha Bold'), url(../f/alpha.woff2#x) "
        "format('woff2'); unicode-range: U+0-7F, U+370-3FF }"
        "@font-face { font-family: Missing; src: url(none.woff2) }"};
    site.fonts["http://cdn.test/f/alpha.woff2"] = std::string("wOF2\0\1", 6);
    site.fonts["http://base.test/s/beta.woff"] = "wOFF";
    const std::string html =
        "<!doctype html><base href='http://base.test/s/'><link rel=stylesheet href=a.css>"
        "<style>@font-face { font-family: Beta; src: url(beta.woff) }</style><p>x";
    const PageSource source = site.Source();
    Core::Result<CompiledPage> page = ParseAndCompile(Testing::Bytes(html), source, CompileMemory());
    ASSERT_TRUE(page.has_value());
    const WebFontFaces f = CollectWebFontFaces(*page, source);
    ASSERT_EQ(f.Size(), 3u);
    // Sheets parse in document order: the link's, then the style element's.
    EXPECT_EQ(f.family[0], "Alpha");
    EXPECT_EQ(f.family[1], "Missing");
    EXPECT_EQ(f.family[2], "Beta");
    EXPECT_EQ(f.weightMin[0], 700);
    EXPECT_EQ(f.weightMax[0], 700);

    // Alpha: a local source with empty bytes and no loader call, then the URL resolved
    // against the sheet's final URL, cut at "#", and loaded.
    ASSERT_EQ(f.sourceCount[0], 2);
    const std::uint32_t a = f.firstSource[0];
    EXPECT_EQ(f.sourceLocal[a], 1);
    EXPECT_EQ(f.sourceUrl[a], "Alpha Bold");
    EXPECT_TRUE(f.sourceBytes[a].empty());
    EXPECT_EQ(f.sourceLocal[a + 1], 0);
    EXPECT_EQ(f.sourceUrl[a + 1], "http://cdn.test/f/alpha.woff2");
    EXPECT_EQ(f.sourceFormat[a + 1], "woff2");
    EXPECT_EQ(f.sourceBytes[a + 1], std::string("wOF2\0\1", 6));
    EXPECT_EQ(site.fontCalls.count("Alpha Bold"), 0u);
    ASSERT_EQ(f.rangeCount[0], 2);
    EXPECT_EQ(f.ranges[f.firstRange[0]], 0x7Full << 32);
    EXPECT_EQ(f.ranges[f.firstRange[0] + 1], 0x370ull | 0x3FFull << 32);

    // Missing: resolved and asked for, but nothing came back.
    const std::uint32_t m = f.firstSource[1];
    EXPECT_EQ(f.sourceUrl[m], "http://cdn.test/css/none.woff2");
    EXPECT_TRUE(f.sourceBytes[m].empty());
    EXPECT_EQ(site.fontCalls["http://cdn.test/css/none.woff2"], 1);
    EXPECT_EQ(f.rangeCount[1], 0);
    EXPECT_EQ(f.firstRange[1], 2u);

    // Beta: in a style element, so against the document's base URL.
    const std::uint32_t b = f.firstSource[2];
    EXPECT_EQ(f.sourceUrl[b], "http://base.test/s/beta.woff");
    EXPECT_EQ(f.sourceBytes[b], "wOFF");
    EXPECT_EQ(f.rangeCount[2], 0);

    // Owners: the link node for the first two, the style node for the third.
    ASSERT_FALSE(page->sheetRequests.empty());
    EXPECT_EQ(f.owner[0], page->sheetRequests[0].owner);
    EXPECT_EQ(f.owner[1], page->sheetRequests[0].owner);
    const auto& ids = page->document->views.elementId;
    ASSERT_GE(f.owner[0], 0);
    ASSERT_GE(f.owner[2], 0);
    EXPECT_EQ(ids.data[f.owner[0]], Html::ElementNames::kLink);
    EXPECT_EQ(ids.data[f.owner[2]], Html::ElementNames::kStyle);
    EXPECT_EQ(site.fontCalls.size(), 3u);
}

TEST(WebFontFaces, SourceThatDoesNotResolveKeepsItsText) {
    WebFontFacesSite site;
    const PageSource source = site.Source();
    const std::string html = "<style>@font-face { font-family: G; src: url(g.woff2), url('') }</style>";
    Core::Result<CompiledPage> page = ParseAndCompile(Testing::Bytes(html), source, CompileMemory());
    ASSERT_TRUE(page.has_value());
    const Css::StyleContext& styles = *page->memory.styleContext;
    ASSERT_EQ(styles._fontFaces.count, 1u);
    const Css::FontFaceRecord& face = styles._fontFaces.items[0];
    WebFontFaces f;
    // A base without a scheme: the relative reference does not resolve.
    AddFontSource(f, styles, styles._fontSources.items[face.firstSource], "no-scheme", source);
    ASSERT_EQ(f.sourceUrl.size(), 1u);
    EXPECT_EQ(f.sourceUrl[0], "g.woff2");
    EXPECT_TRUE(f.sourceBytes[0].empty());
    EXPECT_TRUE(site.fontCalls.empty());
    // Without a font loader a resolved URL keeps empty bytes.
    PageSource silent = source;
    silent.font = nullptr;
    AddFontSource(f, styles, styles._fontSources.items[face.firstSource], "http://x.test/", silent);
    EXPECT_EQ(f.sourceUrl[1], "http://x.test/g.woff2");
    EXPECT_TRUE(f.sourceBytes[1].empty());
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
