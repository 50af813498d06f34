// A snapshot compile with web fonts fetched from the page server on loopback: the faces of
// the page's @font-face rules are listed for the translation by their sheets' resolved
// URLs, a CFF font is left out by its flavor, and the uidoc text names the faces it uses.
#include "Loading/Tool/SnapshotCompile.h"
#include "PageFetchSupport.h"
#include "Ui/Documents/UiDoc.h"

namespace PageFetchTest {
namespace {

std::string Font(std::string_view tag) {
    std::string s(tag);
    s += std::string("\0\1\0\0", 4);  // a WOFF2 header's flavor: TrueType outlines
    s += std::string(40, '\0');
    return s;
}

struct WebFonts : ::testing::Test {
    PageServer server;
    QvTest::ScratchDir dir{"brevanta-web-fonts"};
    NetworkSessionPtr session = Open(Options(""));
    PageFetchOptions options = Options();

    // The page at "/" with its sheet; the fonts are fetched with it into the snapshot
    // folder and listed in the snapshot by URL and file.
    PageFetchOutcome Fetch(const std::string& page, const std::string& sheet,
                                            const std::vector<std::pair<std::string, std::string>>& fonts) {
        server.Set("/", Route{200, "text/html", page});
        server.Set("/css/s.css", Route{200, "text/css", sheet});
        std::vector<ResourceRequest> asked{ResourceRequest{server.Url("/css/s.css"), ResourceKind::Stylesheet, 0}};
        for (const auto& [path, bytes] : fonts) {
            server.Set(path, Route{200, "font/woff2", bytes});
            asked.push_back(ResourceRequest{server.Url(path), ResourceKind::Font, 0});
        }
        options.discover = Once(asked);
        auto r = RunPageFetch(server.Url("/"), *session, dir / "snap", "", options);
        if (!r) return r;
        for (const auto& [path, bytes] : fonts) {
            const std::string url = server.Url(path);
            const std::string file = dir / "snap/" +
                ResourceFileName(ResourceKind::Font, url, "font/woff2",
                                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
            EXPECT_EQ(ReadFile(file), bytes) << path;
            r->snapshot.fonts.push_back(FetchedFont{url, file});
        }
        return r;
    }
    std::string FileOf(const PageFetchResult& r, const std::string& path) const {
        for (const FetchedFont& f : r.snapshot.fonts)
            if (f.url == server.Url(path)) return f.filePath;
        return {};
    }
};

TEST_F(WebFonts, FacesAreListedByResolvedUrlAndNamedInTheUiDoc) {
    // The sheet's relative URL resolves against the sheet ("/css/w.woff2"), the inline one
    // against the document, past a local source; the CFF face, a face whose font was not
    // fetched and one for part of the code points are left out.
    const std::string page =
        "<!doctype html><link rel=stylesheet href=\"css/s.css\">"
        "<style>@font-face{font-family:Inline;src:local(Inline),url(fonts/t.ttf)}"
        "@font-face{font-family:Some;src:url(fonts/t.ttf);unicode-range:U+0-FF}"
        "@font-face{font-family:Cff;src:url(fonts/c.otf)}"
        "@font-face{font-family:Gone;src:url(fonts/gone.ttf)}"
        "p{display:block} .a{font-family:Web} .b{font-family:Inline} .c{font-family:Cff} .d{font-family:Gone} .e{font-family:Some}"
        "</style><p class=a>web</p><p class=b>true</p><p class=c>cff</p><p class=d>gone</p><p class=e>some</p>";
    const std::string sheet = "@font-face{font-family:Web;src:url(w.woff2) format(\"woff2\")}";
    std::string ttf = std::string("\0\1\0\0", 4) + std::string(40, 't');
    auto r = Fetch(page, sheet, {{"/css/w.woff2", Font("wOF2")}, {"/fonts/t.ttf", ttf}, {"/fonts/c.otf", "OTTO" + ttf}});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->snapshot.sheets.size(), 1u);
    const std::string woff2 = FileOf(*r, "/css/w.woff2"), trueType = FileOf(*r, "/fonts/t.ttf"),
                      cff = FileOf(*r, "/fonts/c.otf");

    auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const std::string& text = doc->translation.text;
    EXPECT_EQ(text.rfind("canvas", 0), 0u) << text;
    size_t faces = 0;
    for (size_t at = text.find("  fontface "); at != std::string::npos; at = text.find("  fontface ", at + 1)) ++faces;
    EXPECT_EQ(faces, 2u) << text;
    EXPECT_NE(text.find(woff2), std::string::npos) << text;
    EXPECT_NE(text.find(trueType), std::string::npos) << text;
    EXPECT_EQ(text.find(cff), std::string::npos) << text;
    EXPECT_NE(text.find("Web"), std::string::npos) << text;
    EXPECT_NE(text.find("Inline"), std::string::npos) << text;
    EXPECT_EQ(text.find("family=Some"), std::string::npos) << text;
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(text);
    EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << text;
}

TEST_F(WebFonts, NoFontsListedNamesNoFace) {
    const std::string page =
        "<!doctype html><link rel=stylesheet href=\"css/s.css\"><style>p{display:block;font-family:Web}</style>"
        "<p>web</p>";
    auto r = Fetch(page, "@font-face{font-family:Web;src:url(w.woff2)}", {});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto doc = CompileUiDoc(std::move(r->snapshot), "page", options.viewport, UiDocMemory{}, std::move(r->discovered));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->translation.text.find("fontface"), std::string::npos) << doc->translation.text;
}

}  // namespace
}  // namespace PageFetchTest
