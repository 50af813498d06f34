// Text: font faces and face matching, font metrics and text styles, inline runs and white
// space, text and span lines, list markers and placeholders. Pages come from the harness
// with their declarations as CSS text; every document is checked with the UI document
// parser and its texts read back.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Compile/PageCompile.h"
#include "Css/SheetParser.h"
#include "Html/NameTables.h"
#include "PageHarness.h"
#include "PrePass.h"
#include "Support/FcMatch.h"
#include "Support/LoopbackPeers.h"
#include "Translate/Emitter.h"
#include "Translate/Translator.h"
#include "Ui/Documents/UiDoc.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Css = Oskeldar::Brevanta::Css;
using TranslateTesting::PageHarness;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;

namespace {

std::uint8_t Tag(const char* name) { return *Names::Lookup(1, name); }

using TranslateTesting::Screen;

// A harness page whose elements are blocks unless a style says otherwise; `styles` gives
// the declarations of the n-th element of a tag ("b", "b:1", ...), after "display: block".
struct TextPage {
    TextPage(const char* html, std::vector<std::pair<std::string, std::string>> styles, const char* sheet = nullptr)
        : h(html) {
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
        for (auto& [key, style] : styles)
            if (!h.All(Tag(key.substr(0, key.find(':')).c_str())).empty()) h.Style(Row(key), "display: block; " + style);
        if (sheet) {
            EXPECT_TRUE(Css::ParseStyleSheet(*h.page.memory.styleContext, sheet, 1, 0, 0).has_value());
        }
    }
    std::uint32_t Row(const std::string& key) const {
        const std::size_t colon = key.find(':');
        const std::string tag = key.substr(0, colon);
        const std::size_t n = colon == std::string::npos ? 0 : std::stoul(key.substr(colon + 1));
        const auto all = h.All(Tag(tag.c_str()));
        EXPECT_LT(n, all.size()) << key;
        return n < all.size() ? all[n] : 0;
    }
    PageHarness h;
};

// The pre-pass and the whole analysis, without the line list.
struct Analysed : TranslateTesting::PrePass {
    explicit Analysed(TextPage& p, std::span<const QU::FontFaceEntry> faces = {}) : PrePass(p.h, faces), page(p) {
        if (!status) return;
        t->ResolveStyles();
        t->AnalyzeElements();
    }
    std::uint32_t Of(const std::string& key) const { return E(page.Row(key)); }
    std::uint32_t TextIn(const std::string& key, std::uint32_t n = 0) const {
        std::uint32_t row = page.Row(key), seen = 0;
        for (std::uint32_t r = row + 1; r < page.h.Rows(); ++r)
            if (page.h.page.nodes.kind[r] == 0 && page.h.page.nodes.parent[r] == row && seen++ == n) return E(r);
        ADD_FAILURE() << "no text " << n << " in " << key;
        return 0;
    }
    int Reports(int reason, const char* property) const {
        int n = 0;
        for (const auto& u : out.untranslated) n += u.code == reason && u.property == QU::PropertyId(property);
        return n;
    }
    TextPage& page;
};

// The translated document of a page, parsed; its lines without their indents.
struct Translated {
    explicit Translated(TextPage& p, std::span<const QU::FontFaceEntry> faces = {}) : page(p) {
        p.h.Build();
        auto r = QU::TranslateInto(p.h.page, Screen(), QU::DefaultOptions(), faces, {});
        EXPECT_TRUE(r.has_value());
        if (!r) return;
        out = std::move(*r);
        parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(out.text);
        EXPECT_TRUE(parsed.ok) << parsed.message << " at line " << parsed.line << "\n" << out.text;
        std::istringstream in(out.text);
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find_first_not_of(' ')));
    }
    // The first line whose name starts with `name` ("text#", "inline#"), after `from` lines.
    std::string Find(const std::string& head, std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].starts_with(head)) return lines[i];
        return "(no line starting " + head + ")";
    }
    // The texts of the parsed text and span declarations, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& d : parsed.declarations)
            if (d.has_text || d.is_span) t.push_back(d.text);
        return t;
    }
    int Reports(int reason, const char* property) const {
        int n = 0;
        for (const auto& u : out.untranslated) n += u.code == reason && u.property == QU::PropertyId(property);
        return n;
    }
    TextPage& page;
    QU::TranslationOutput out;
    Oskeldar::Quorvane::Ui::UiDocParse parsed;
    std::vector<std::string> lines;
};

std::string TextNumber(const PageHarness& h, std::uint32_t row) { return std::to_string(h.page.nodes.treeOrder[row]); }

}  // namespace

// --- font faces and matching ---

TEST(FontFaces, CollectedSources) {
    QvTest::ScratchDir dir("brevanta-fonts");
    dir.Write("a.woff2", std::string("wOF2rest", 8));
    dir.Write("cff.otf", std::string("OTTOrest", 8));
    dir.Write("b.ttf", std::string("\0\1\0\0rest", 8));
    dir.Write("font.TTF", std::string("\0\1\0\0rest", 8));
    const std::map<std::string, std::string> files = {
        {"a.woff2", dir / "a.woff2"}, {"cff.otf", dir / "cff.otf"}, {"b.ttf", dir / "b.ttf"},
        {"font.TTF?v=3", dir / "font.TTF"}, {"e.eot", dir / "b.ttf"}};
    auto locate = [&](std::string_view url) -> std::string_view {
        const auto it = files.find(std::string(url));
        return it == files.end() ? std::string_view() : std::string_view(it->second);
    };
    // The first four bytes of the file as a big-endian tag.
    auto probe = [](std::string_view location) -> std::uint32_t {
        std::ifstream f{std::string(location), std::ios::binary};
        unsigned char b[4] = {0, 0, 0, 0};
        f.read(reinterpret_cast<char*>(b), 4);
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    };
    struct Case {
        const char* rule;
        const char* file;  // the collected file, or nullptr
    } cases[] = {
        {"src: url(a.woff2); unicode-range: U+0000-00FF", nullptr},
        {"src: url(a.woff2); unicode-range: U+0-10FFFF", "a.woff2"},
        {"src: local(Foo), url(a.woff2) format(\"woff2\")", "a.woff2"},
        {"src: url(e.eot) format(\"embedded-opentype\")", nullptr},
        {"src: url(font.TTF?v=3)", "font.TTF"},
        {"src: url(cff.otf), url(b.ttf)", "b.ttf"},
        {"src: url(missing.ttf), url(b.ttf)", "b.ttf"},
    };
    for (const Case& c : cases) {
        Css::StyleContext styles = Css::StyleContext::Create(Css::StyleLimits::Defaults(),
                                                             Oskeldar::Quorvane::VirtualMemoryBackend());
        const std::string sheet = std::string("@font-face { font-family: Web; font-weight: 300 500; ") + c.rule + " }";
        ASSERT_TRUE(Css::ParseStyleSheet(styles, sheet, 1, 0, 0).has_value()) << sheet;
        const auto faces = QU::CollectFontFaces(styles, locate, probe);
        if (!c.file) {
            EXPECT_TRUE(faces.empty()) << c.rule;
            continue;
        }
        ASSERT_EQ(faces.size(), 1u) << c.rule;
        EXPECT_EQ(faces[0].src, dir / c.file) << c.rule;
        EXPECT_EQ(faces[0].family, "Web");
        EXPECT_EQ(faces[0].weightMin, 300);
        EXPECT_EQ(faces[0].weightMax, 500);
        EXPECT_EQ(faces[0].italic, 0);
    }
    // Without a probe the CFF file is taken.
    Css::StyleContext styles =
        Css::StyleContext::Create(Css::StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    ASSERT_TRUE(Css::ParseStyleSheet(styles, "@font-face { font-family: W; font-style: italic; src: url(cff.otf) }", 1, 0, 0));
    const auto faces = QU::CollectFontFaces(styles, locate, {});
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].italic, 1);
}

TEST(FontFaces, WeightsAndPageFaceMatching) {
    using F = QU::FontFaceEntry;
    struct Case {
        std::uint16_t desired;
        std::vector<F> faces;
        int want;
    } cases[] = {
        {400, {{"X", "a", 300, 300, 0}, {"X", "b", 600, 600, 0}}, 0},
        {700, {{"X", "a", 400, 400, 0}, {"X", "b", 900, 900, 0}}, 1},
        {300, {{"X", "a", 200, 200, 0}, {"X", "b", 400, 400, 0}}, 0},
        {450, {{"X", "a", 500, 500, 0}, {"X", "b", 400, 400, 0}}, 0},
        {650, {{"X", "a", 100, 900, 0}}, 0},
        // An earlier face wins a tie; other families do not count.
        {500, {{"Y", "y", 500, 500, 0}, {"x", "a", 400, 400, 0}, {"X", "b", 400, 400, 0}}, 1},
        {400, {{"Y", "a", 400, 400, 0}}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(QU::SelectPageFace(c.faces, "X", c.desired, 0), c.want) << c.desired;
    EXPECT_EQ(QU::WeightDistance(650, 650), 0u);
    // An italic face is chosen over a nearer upright one when italic is asked for.
    const std::vector<F> styled = {{"X", "a", 400, 400, 0}, {"X", "b", 700, 700, 1}};
    EXPECT_EQ(QU::SelectPageFace(styled, "X", 400, 1), 1);
    EXPECT_EQ(QU::SelectPageFace(styled, "X", 700, 0), 0);
    const std::uint16_t bolder[][2] = {{100, 400}, {400, 700}, {700, 900}, {900, 900}};
    for (auto [in, out] : bolder) EXPECT_EQ(QU::BolderWeight(in), out) << in;
    const std::uint16_t lighter[][2] = {{50, 50}, {400, 100}, {700, 400}, {900, 700}};
    for (auto [in, out] : lighter) EXPECT_EQ(QU::LighterWeight(in), out) << in;
    EXPECT_TRUE(QU::IsLoadableFontSource("", "x.woff2#frag"));
    EXPECT_FALSE(QU::IsLoadableFontSource("", "x.svg"));
    EXPECT_TRUE(QU::IsLoadableFontSource("OpenType-Variations", "x"));
    EXPECT_FALSE(QU::IsLoadableFontSource("svg", "x.ttf"));
}

TEST(FontFaces, SystemFamilies) {
    // fontconfig is the oracle: the family it matches a name to, and whether that family is the
    // name itself (an installed family) rather than a substitute.
    const auto fc = [](const std::string& pattern) { return QvTest::FcMatch(pattern); };
    const auto installedAs = [&](const std::string& name) {
        const std::string f = fc(name);
        return strcasecmp(f.c_str(), name.c_str()) == 0 ? f : std::string();
    };
    const std::string liberationSans = fc("Liberation Sans");
    ASSERT_FALSE(liberationSans.empty()) << "fc-match did not run";
    // A Windows family counts when fontconfig finds it or its stand-in (Liberation here).
    const std::string arial = fc("Arial") == "Arial" || fc("Arial") == liberationSans ? "Arial" : "";
    ASSERT_EQ(arial, "Arial");
    const std::string verdana = installedAs("Verdana");
    // Helvetica, Times and Courier are the Windows families unless installed by that very name,
    // even where fontconfig binds a stand-in to them strongly (Nimbus Sans, as Chromium does not).
    const std::string helvetica = installedAs("Helvetica").empty() ? "Arial" : "Helvetica";
    struct Case {
        std::string family;
        std::string want;
        int familyReports;  // reason 6 for font-family
    } cases[] = {
        {"'DejaVu Sans'", fc("DejaVu Sans"), 0},
        {"\"dejavu sans mono\", serif", fc("DejaVu Sans Mono"), 0},
        {"'Liberation Sans'", liberationSans, 0},
        {"monospace", fc("monospace"), 0},
        {"system-ui", fc("system-ui"), 0},
        {"sans-serif", "Arial", 0},
        {"serif", "Times New Roman", 0},
        {"Unknown, serif", "Times New Roman", 0},
        {"Verdana, 'DejaVu Serif'", verdana.empty() ? fc("DejaVu Serif") : verdana, 0},
        {"Consolas, monospace", installedAs("Consolas").empty() ? fc("monospace") : "Consolas", 0},
        {"cursive, 'Liberation Mono'", installedAs("Comic Sans MS").empty() ? fc("Liberation Mono") : "Comic Sans MS", 0},
        {"Helvetica", helvetica, 0},
        {"\"Courier\"", installedAs("Courier").empty() ? "Courier New" : "Courier", 0},
        {"Times, serif", installedAs("Times").empty() ? "Times New Roman" : "Times", 0},
        {"Nope, Neither", "Times New Roman", 1},
    };
    for (const Case& c : cases) {
        TextPage p("<p>x</p>", {{"p", std::string("font-family: ") + c.family}});
        Analysed a(p);
        ASSERT_TRUE(a.status);
        const QU::TextStyle& s = a.t->_textStyle[a.Of("p")];
        EXPECT_EQ(a.t->_options.FaceFamily(s.face), c.want) << c.family;
        EXPECT_EQ(a.Reports(6, "font-family"), c.familyReports) << c.family;
    }
    {  // an installed family's faces are matched by weight and slant, as fc-match matches them
        TextPage p("<p>x</p><div>y</div><section>z</section>",
               {{"p", "font-family: 'DejaVu Sans'; font-weight: 700"},
                {"div", "font-family: 'DejaVu Sans'; font-style: italic"},
                {"section", "font-family: 'DejaVu Sans'; font-weight: 900; font-style: italic"}});
        Analysed a(p);
        ASSERT_TRUE(a.status);
        const auto face = [&](const char* tag) { return a.t->_faces[a.t->_textStyle[a.Of(tag)].face]; };
        EXPECT_EQ(face("p").family, fc("DejaVu Sans"));
        EXPECT_EQ(face("p").weight, 700);
        EXPECT_EQ(face("p").italic, 0);
        EXPECT_EQ(face("div").weight, 400);
        EXPECT_EQ(face("div").italic, 1);
        EXPECT_EQ(face("section").weight, 700);
        EXPECT_EQ(face("section").italic, 1);
        // The ch unit follows the installed face's own "0" (DejaVu Sans Mono's is 1233/2048 em).
        TextPage m("<p>x</p>", {{"p", "font-family: 'DejaVu Sans Mono'; font-size: 20px"}});
        Analysed b(m);
        ASSERT_TRUE(b.status);
        EXPECT_NEAR(b.t->_chPx[b.Of("p")], 20.0 * 1233 / 2048, 1e-3);
    }
    const QU::Options& o = QU::DefaultOptions();
    EXPECT_EQ(o.FindSystemFace("Arial", 700, 0) & 0xFF, 5u);
    EXPECT_EQ(o.FindSystemFace("Arial Black", 400, 1), 8u | 1u << 16 | 1u << 24);
    EXPECT_EQ(o.FindSystemFace("None", 400, 0), 1u << 24);
    ASSERT_NE(o.FamilyMetrics(4), nullptr);
    EXPECT_EQ(o.FamilyMetrics(4)->ascent, 1854);
    EXPECT_EQ(o.FamilyMetrics(65)->widest, 4635);
    EXPECT_EQ(o.FamilyMetrics(200), nullptr);
}

// font-synthesis: without style, an italic the face lacks is not asked for (the face is
// drawn upright, not slanted); without weight, a bold it lacks is asked at the face's weight.
// A face that has the style keeps it.
TEST(FontFaces, FontSynthesisKeepsTextToTheFacesItHas) {
    const std::vector<QU::FontFaceEntry> faces = {{"Web", "/f/web.woff2", 400, 400, 0}};
    struct Case {
        const char* style;
        std::uint16_t weight;
        std::uint8_t italic;
        std::uint8_t noSynthesis;  // kept for the faces layout falls back to
    } cases[] = {
        {"font-family: Web; font-weight: 700; font-style: italic", 700, 1, 0},
        {"font-family: Web; font-weight: 700; font-style: italic; font-synthesis: none", 400, 0, 3},
        {"font-family: Web; font-weight: 700; font-style: italic; font-synthesis: style", 400, 1, 1},
        {"font-family: Web; font-weight: 700; font-style: italic; font-synthesis: weight", 700, 0, 2},
        {"font-family: Web; font-weight: 700; font-synthesis-weight: none", 400, 0, 1},
        {"font-family: Arial; font-weight: 700; font-style: italic; font-synthesis: none", 700, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        TextPage p("<p>x</p>", {{"p", c.style}});
        Analysed a(p, faces);
        ASSERT_TRUE(a.status);
        const QU::TextStyle& s = a.t->_textStyle[a.Of("p")];
        EXPECT_EQ(s.weight, c.weight);
        EXPECT_EQ(s.italic, c.italic);
        EXPECT_EQ(s.noSynthesis, c.noSynthesis);
    }
}

TEST(FontFaces, InstalledFamiliesComeBeforeLaterPageFaces) {
    const std::vector<QU::FontFaceEntry> faces = {{"Web", "/f/web.woff2", 100, 900, 0}};
    struct Case {
        const char* family;
        const char* want;
    } cases[] = {
        {"'DejaVu Sans', Web", "DejaVu Sans"},
        {"Verdana-Not-Here, Web", "Web"},
        {"Web, 'DejaVu Sans'", "Web"},
    };
    for (const Case& c : cases) {
        TextPage p("<p>x</p>", {{"p", std::string("font-family: ") + c.family}});
        Analysed a(p, faces);
        ASSERT_TRUE(a.status);
        const std::string_view got = a.t->_options.FaceFamily(a.t->_textStyle[a.Of("p")].face);
        EXPECT_EQ(got, std::string(c.want) == "DejaVu Sans" ? QvTest::FcMatch("DejaVu Sans") : c.want) << c.family;
    }
}

TEST(FontFaces, PageFacesTakeSlotsAndReports) {
    const std::vector<QU::FontFaceEntry> faces = {{"Web", "/f/web.woff2", 300, 500, 0}};
    {
        TextPage p("<p>a</p><div>b</div><section>c</section><article>d</article>",
               {{"p", "font-family: Web; font-weight: 700"},
                {"div", "font-family: Web; font-weight: 450"},
                {"section", "font-family: Gone"},
                {"article", "font-family: Other; font-weight: 450"}},
               "@font-face { font-family: Gone; src: url(g.woff2) }");
        Analysed a(p, faces);
        ASSERT_TRUE(a.status);
        const QU::TextStyle& s = a.t->_textStyle[a.Of("p")];
        EXPECT_EQ(a.t->_options.FaceFamily(s.face), "Web");
        ASSERT_EQ(a.t->_usedFaces.size(), 2u);
        EXPECT_EQ(a.t->_usedFaces[0].weight, 500);  // 700 clamped into the face's range
        EXPECT_EQ(a.t->_usedFaces[1].weight, 450);
        // 700 is a multiple of 100, 450 is not; a declared but uncollected family is reason 10.
        // The page face takes 450 as it is; the system face at 450 is reported.
        EXPECT_EQ(a.Reports(6, "font-weight"), 1);
        EXPECT_EQ(a.Reports(10, "font-family"), 1);
        EXPECT_EQ(a.Reports(6, "font-family"), 1);
    }
    {  // the face table holds 256 faces at most; later weights resolve over the table as it is
        std::string html;
        std::vector<std::pair<std::string, std::string>> styles;
        for (int i = 0; i < 200; ++i) {
            html += "<p>x</p>";
            styles.push_back({"p:" + std::to_string(i), "font-family: Web; font-weight: " + std::to_string(301 + i)});
        }
        const std::vector<QU::FontFaceEntry> wide = {{"Web", "/f/web.woff2", 1, 1000, 0}};
        TextPage p(html.c_str(), styles);
        Analysed a(p, wide);
        ASSERT_TRUE(a.status);
        EXPECT_EQ(a.t->_faces.size(), 256u);
        EXPECT_EQ(a.t->_usedFaces.size(), 256u - 71u);
        // 301 + 184 = 485 was the last weight given a slot; 500 takes the nearest lighter one.
        const std::uint8_t face = a.t->_textStyle[a.Of("p:199")].face;
        EXPECT_EQ(a.t->_options.FaceFamily(face), "Web");
        EXPECT_EQ(a.t->_faces[face].weight, 485);
    }
    TextPage p("<p>x</p>", {{"p", "font-family: Web; font-weight: 400"}});
    Translated d(p, faces);
    ASSERT_EQ(d.parsed.font_faces.size(), 1u);
    EXPECT_EQ(d.parsed.font_faces[0].family, "Web");
    EXPECT_NE(d.Find("text text#").find("family=Web"), std::string::npos) << d.Find("text text#");
}

// --- font metrics and text styles ---

TEST(FontMetrics, SizesWeightsAndLineHeights) {
    struct Case {
        const char* parent;
        const char* child;
        double size;
        int weight;
        int lhKind;
        double lh, lhPx;
    } cases[] = {
        {"font-size: 20px", "font-size: larger", 24, 400, 0, 0, 28.8},
        {"font-size: 20px", "font-size: smaller", 20 / 1.2, 400, 0, 0, 20},
        {"font-size: 40px", "font-size: x-large", 24, 400, 0, 0, 28.8},
        {"font-size: 10px", "font-size: 150%", 15, 400, 0, 0, 18},
        {"font-size: 10px", "font-size: 2em", 20, 400, 0, 0, 24},
        {"font-weight: 400", "font-weight: bolder", 16, 700, 0, 0, 19.2},
        {"font-weight: 700", "font-weight: bolder", 16, 900, 0, 0, 19.2},
        {"font-weight: 700", "font-weight: lighter", 16, 400, 0, 0, 19.2},
        {"font-weight: bolder", "font-weight: bolder", 16, 900, 0, 0, 19.2},  // own, applied again
        {"font-weight: lighter", "font-weight: lighter", 16, 100, 0, 0, 19.2},
        {"", "font-weight: 1200", 16, 1000, 0, 0, 19.2},
        {"", "font-weight: 0.4", 16, 1, 0, 0, 19.2},
        {"", "font-weight: bold", 16, 700, 0, 0, 19.2},
        {"", "font-size: 20px; line-height: 1.5", 20, 400, 1, 1.5, 30},
        {"", "line-height: 24px", 16, 400, 2, 24, 24},
        // The child's own 2em is of its own size, though it reads like the parent's.
        {"font-size: 10px; line-height: 2em", "font-size: 30px; line-height: 2em", 30, 400, 2, 60, 60},
    };
    for (const Case& c : cases) {
        TextPage p("<div><p>x</p></div>", {{"div", c.parent}, {"p", c.child}});
        Analysed a(p);
        ASSERT_TRUE(a.status);
        const std::uint32_t e = a.Of("p");
        EXPECT_NEAR(a.t->_fontSize[e], c.size, 1e-9) << c.parent << " | " << c.child;
        EXPECT_EQ(a.t->_fontWeight[e], c.weight) << c.parent << " | " << c.child;
        EXPECT_EQ(a.t->_textStyle[e].lineHeightKind, c.lhKind) << c.child;
        EXPECT_NEAR(a.t->_textStyle[e].lineHeight, c.lh, 1e-9) << c.child;
        EXPECT_NEAR(a.t->_lineHeightPx[e], c.lhPx, 1e-9) << c.child;
        // The text takes its paragraph's values.
        EXPECT_EQ(a.t->_fontSize[a.TextIn("p")], a.t->_fontSize[e]);
    }
    {  // a zero size, and an em size noted once per value
        TextPage p("<p>x</p><div>y</div><section>z</section>",
               {{"p", "font-size: 0"}, {"div", "font-size: 2em"}, {"section", "font-size: 2em"}});
        Analysed a(p);
        EXPECT_EQ(a.t->_zeroFontSize[a.Of("p")], 1);
        EXPECT_EQ(a.t->_zeroFontSize[a.Of("div")], 0);
        int notes = 0;
        for (const auto& n : a.out.approximations) notes += n.property == QU::PropertyId("font-size");
        EXPECT_EQ(notes, 1);
    }
    {  // siblings with the same rules share one memo entry
        TextPage one("<div><p>a</p><p>c</p></div>", {{"p:0", "font-size: 2em"}, {"p:1", "font-size: 3em"}});
        Analysed a(one);
        TextPage two("<div><p>a</p><p>b</p><p>c</p></div>",
                 {{"p:0", "font-size: 2em"}, {"p:1", "font-size: 2em"}, {"p:2", "font-size: 3em"}});
        Analysed b(two);
        EXPECT_EQ(b.t->_fontKeys.hits, a.t->_fontKeys.hits + 1);
        EXPECT_EQ(b.t->_fontKeys.keys.size(), a.t->_fontKeys.keys.size());
        EXPECT_EQ(b.t->_fontSize[b.Of("p:1")], 32);
        EXPECT_EQ(b.t->_fontSize[b.Of("p:2")], 48);
    }
}

TEST(TextStyle, CodesAndReports) {
    struct Case {
        const char* style;
        std::uint32_t colour;
        int align, ws, transform, wordBreak;
        const char* reported;  // a property with one report, or ""
        int overflowWrap = 0, lineBreak = 0;
    } cases[] = {
        {"color: currentcolor", 0xFF000000u, 0, 0, 0, 0, ""},
        {"color: rgb(255, 0, 0)", 0xFF0000FFu, 0, 0, 0, 0, ""},
        {"text-align: justify", 0xFF000000u, 3, 0, 0, 0, ""},
        {"text-align: end", 0xFF000000u, 2, 0, 0, 0, ""},
        {"text-align: center", 0xFF000000u, 1, 0, 0, 0, ""},
        {"white-space: pre-line", 0xFF000000u, 0, 4, 0, 0, ""},
        {"white-space-collapse: preserve-breaks; text-wrap-mode: nowrap", 0xFF000000u, 0, 4, 0, 0, ""},
        {"white-space: pre", 0xFF000000u, 0, 2, 0, 0, ""},
        {"white-space: pre-wrap", 0xFF000000u, 0, 3, 0, 0, ""},
        {"white-space: nowrap", 0xFF000000u, 0, 1, 0, 0, ""},
        {"white-space: break-spaces", 0xFF000000u, 0, 3, 0, 0, "white-space-collapse"},
        {"text-transform: uppercase", 0xFF000000u, 0, 0, 1, 0, ""},
        {"text-transform: full-width", 0xFF000000u, 0, 0, 0, 0, "text-transform"},
        {"word-break: break-all; overflow-wrap: anywhere", 0xFF000000u, 0, 0, 0, 1, "", 1},
        {"word-break: keep-all; overflow-wrap: break-word", 0xFF000000u, 0, 0, 0, 2, "", 2},
        {"word-break: normal; overflow-wrap: break-word", 0xFF000000u, 0, 0, 0, 4, ""},
        {"word-break: break-word; overflow-wrap: normal", 0xFF000000u, 0, 0, 0, 3, ""},
        {"word-break: keep-all", 0xFF000000u, 0, 0, 0, 2, ""},
        {"line-break: strict", 0xFF000000u, 0, 0, 0, 0, "", 0, 3},
        {"line-break: loose", 0xFF000000u, 0, 0, 0, 0, "", 0, 1},
        {"line-break: normal", 0xFF000000u, 0, 0, 0, 0, "", 0, 2},
        {"line-break: anywhere", 0xFF000000u, 0, 0, 0, 0, "", 0, 4},
        {"line-break: auto", 0xFF000000u, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        TextPage p("<p>x</p>", {{"p", c.style}});
        Analysed a(p);
        ASSERT_TRUE(a.status) << c.style;
        const QU::TextStyle& s = a.t->_textStyle[a.Of("p")];
        EXPECT_EQ(s.colour, c.colour) << c.style;
        EXPECT_EQ(s.align, c.align) << c.style;
        EXPECT_EQ(s.whiteSpace, c.ws) << c.style;
        EXPECT_EQ(s.transform, c.transform) << c.style;
        EXPECT_EQ(s.wordBreak, c.wordBreak) << c.style;
        EXPECT_EQ(s.overflowWrap, c.overflowWrap) << c.style;
        EXPECT_EQ(s.lineBreak, c.lineBreak) << c.style;
        if (*c.reported) {
            EXPECT_EQ(a.Reports(1, c.reported) + a.Reports(5, c.reported), 1) << c.style;
        }
    }
    {  // currentcolor on the root element
        TextPage p("<p>x</p>", {{"html", "color: currentcolor"}});
        Analysed a(p);
        EXPECT_EQ(a.t->_textStyle[0].colour, 0xFF000000u);
    }
    {  // spacing: px stored, em noted; siblings with the same rules share a text memo entry
        TextPage p("<div><p>a</p><p>b</p></div>",
               {{"p:0", "letter-spacing: 0.5em; word-spacing: -2px"}, {"p:1", "letter-spacing: 0.5em; word-spacing: -2px"}});
        Analysed a(p);
        EXPECT_EQ(a.t->_textStyle[a.Of("p:1")].letterSpacing, 8);
        EXPECT_EQ(a.t->_textStyle[a.Of("p:1")].wordSpacing, -2);
        EXPECT_GE(a.t->_textKeys.hits, 1u);
    }
}

TEST(TextStyle, TableHeaderAlignment) {
    struct Case {
        const char* table;
        const char* cell;
        const char* tag;
        int align;
    } cases[] = {
        {"", "", "th", 1},
        {"", "text-align: left", "th", 0},
        {"text-align: center", "text-align: center", "td", 1},
        {"", "", "td", 0},
    };
    for (const Case& c : cases) {
        const std::string html = std::string("<table><tr><") + c.tag + ">x</" + c.tag + "></tr></table>";
        const std::string inherited = *c.table ? std::string(c.table) + "; " : std::string();
        TextPage p(html.c_str(), {{"table", "display: table; " + inherited},
                              {"tbody", "display: table-row-group; " + inherited},
                              {"tr", "display: table-row; " + inherited},
                              {c.tag, std::string("display: table-cell; ") + c.cell}});
        Analysed a(p);
        ASSERT_TRUE(a.status);
        EXPECT_EQ(a.t->_textStyle[a.Of(c.tag)].align, c.align) << c.tag << " " << c.table << " | " << c.cell;
    }
}

// --- inline runs ---

TEST(InlineRuns, WhiteSpaceCollapsing) {
    struct Case {
        const char* html;
        const char* style;  // of the p
        std::vector<std::string> texts;  // the collapsed texts of the p's text children
    } cases[] = {
        {"<p>a  b</p>", "", {"a b"}},
        {"<p>a  b</p>", "white-space: pre", {"a  b"}},
        {"<p>a \nb</p>", "white-space: pre-line", {"a\nb"}},
        {"<p>  a b  </p>", "", {"a b"}},
        {"<p>a<br> b</p>", "", {"a\n", "b"}},
        {"<p>x<br></p>", "", {"x"}},
        {"<p>a  b</p>", "font-size: 0", {"ab"}},
        {"<p>a\tb\r\nc</p>", "", {"a b c"}},
    };
    for (const Case& c : cases) {
        TextPage p(c.html, {{"p", c.style}, {"br", "display: inline"}});
        Analysed a(p);
        ASSERT_TRUE(a.status) << c.html;
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(std::string(a.t->_collapsedText[a.TextIn("p", std::uint32_t(i))]), c.texts[i]) << c.html << " " << i;
        EXPECT_EQ(a.t->_runs.size(), 1u) << c.html;
    }
}

TEST(InlineRuns, BlankRunsBreaksAndInlineBoxes) {
    {  // only white space: no run, its text removed
        TextPage p("<p>   </p>", {});
        Analysed a(p);
        EXPECT_TRUE(a.t->_runs.empty());
        EXPECT_EQ(a.t->_boxClass[a.TextIn("p")], 0);
    }
    {  // two breaks alone keep one empty line each
        TextPage p("<p><br><br></p>", {{"br:0", "display: inline"}, {"br:1", "display: inline"}});
        Analysed a(p);
        ASSERT_EQ(a.t->_runs.size(), 1u);
        const std::uint32_t br = a.Of("br");
        EXPECT_EQ(a.t->_runs[0].only, std::int32_t(br));
        EXPECT_EQ(std::string(a.t->_collapsedText[br]), "\xE2\x80\x8B\n\xE2\x80\x8B");
    }
    {  // an inline box with padding and no text still forms a run; without padding it is dropped
        for (bool padded : {true, false}) {
            TextPage p("<p><span></span></p>",
                   {{"span", std::string("display: inline") + (padded ? "; padding-left: 4px" : "")}});
            Analysed a(p);
            EXPECT_EQ(a.t->_runs.size(), padded ? 1u : 0u);
            EXPECT_EQ(a.t->_boxClass[a.Of("span")], padded ? 2 : 0);
        }
    }
    {  // a wbr under nowrap
        TextPage p("<p>a<wbr>b</p>", {{"p", "text-wrap-mode: nowrap"}, {"wbr", "display: inline"}});
        Analysed a(p);
        EXPECT_EQ(a.Reports(5, "text-wrap-mode"), 1);
        EXPECT_EQ(std::string(a.t->_collapsedText[a.Of("wbr")]), "\xE2\x80\x8B");
    }
}

TEST(InlineRuns, LineClamps) {
    {
        TextPage p("<div><p>a b c</p></div>", {});
        Analysed a(p);
        a.t->_lineClamps.push_back({a.Of("div"), 6, 3, 0});
        a.t->ApplyLineClamps();
        ASSERT_EQ(a.t->_runs.size(), 1u);
        EXPECT_EQ(a.t->_runs[0].clamp, 3);
        EXPECT_EQ(a.Reports(12, "line-clamp"), 1);
        EXPECT_EQ(a.Reports(5, "line-clamp"), 0);
    }
    {
        TextPage p("<div><p>a</p><p>b</p></div>", {});
        Analysed a(p);
        a.t->_lineClamps.push_back({a.Of("div"), 6, 3, 0});
        a.t->ApplyLineClamps();
        for (const auto& r : a.t->_runs) EXPECT_EQ(r.clamp, 0);
        EXPECT_EQ(a.Reports(1, "line-clamp"), 1);
    }
    {
        // The padding keeps the margin inside the div, where margin collapsing leaves it.
        TextPage p("<div><p>a</p></div>", {{"div", "padding-bottom: 1px"}, {"p", "margin-bottom: 4px"}});
        Analysed a(p);
        a.t->_lineClamps.push_back({a.Of("div"), 6, 1000, 0});
        a.t->ApplyLineClamps();
        EXPECT_EQ(a.t->_runs[0].clamp, 255);
        EXPECT_EQ(a.Reports(5, "line-clamp"), 1);
    }
}

TEST(InlineRuns, DeeplyNestedSpansEndWithoutACrash) {
    for (int depth : {60000, 100000}) {
        std::string html = "<p>";
        for (int i = 0; i < depth; ++i) html += "<span>";
        html += "x";
        PageHarness h(html);
        h.Build();
        // Past the element budget and the depth limit alike: translated, never refused.
        auto r = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(r.has_value()) << depth;
        EXPECT_TRUE(Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text).ok) << depth;
        if (depth < 65000)
            EXPECT_EQ(r->elementsNotDrawn, 0u);
        else
            EXPECT_GT(r->elementsNotDrawn, 30000u);
    }
}

// --- text lines ---

TEST(TextLines, GoldenStrings) {
    struct Case {
        const char* html;
        std::vector<std::pair<std::string, std::string>> styles;
        const char* head;  // the line to look at starts with this
        const char* want;  // with N for the node number of the first text
    } cases[] = {
        {"<p>Hello</p>", {{"p", "color: rgb(0, 0, 0)"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "color: rgb(255, 255, 255)"}}, "text ",
         "text text#N w=auto h=auto family=\"Times New Roman\" ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "font-size: 20px"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" size=20 ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "line-height: 1.5"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" lineheight=1.5 ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "line-height: 24px"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" lineheight=24px ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "text-shadow: 1px 1px black"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=normal tshadow=\"1px 1px\" text=Hello"},
        {"<p>Hello</p>", {{"p", "text-shadow: 0 0 2px red"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=normal tshadow=\"0 0 2px #ff0000\" "
         "text=Hello"},
        {"<p>Hello</p>", {{"p", "text-shadow: 1px 1px black, 0 0 2px red"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=normal "
         "tshadow=\"1px 1px, 0 0 2px #ff0000\" text=Hello"},
        {"<p>Hello</p>", {{"p", "font-size: 70000px"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" size=65534 ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "white-space: nowrap; text-align: center; font-style: italic; letter-spacing: 2px"}},
         "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" italic=1 align=center tracking=2 "
         "ws=nowrap text=Hello"},
        // Keep-breaks: normal is written as pre-line, nowrap as pre.
        {"<p>a<br>b</p>", {{"br", "display: inline"}}, "text ",
         "text inline#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=pre-line"},
        {"<p>a<br>b</p>", {{"br", "display: inline"}, {"p", "white-space: nowrap"}}, "text ",
         "text inline#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=pre"},
        {"<p>a<b>b</b></p>", {{"b", "display: inline; font-weight: 700"}}, "span text",
         "span text#N text=a"},
        {"<p>a<b>b</b></p>", {{"b", "display: inline; font-weight: 700"}}, "span text",
         "span text#N text=a"},
        // What font-synthesis leaves out goes with the text, for the faces layout falls back to.
        {"<p>Hello</p>", {{"p", "font-weight: 700; font-synthesis: none"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" weight=700 synth=none ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "font-style: italic; font-synthesis: weight"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" italic=1 synth=weight ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "font-synthesis-weight: none"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" synth=style ws=normal text=Hello"},
        {"<p>Hello</p>", {{"p", "font-synthesis: weight style"}}, "text ",
         "text text#N w=auto h=auto tint=0,0,0,1 family=\"Times New Roman\" ws=normal text=Hello"},
    };
    for (const Case& c : cases) {
        TextPage p(c.html, c.styles);
        Translated d(p);
        std::string want = c.want;
        const std::uint32_t text = [&] {
            for (std::uint32_t r = 0; r < p.h.Rows(); ++r)
                if (p.h.page.nodes.kind[r] == 0) return r;
            return 0u;
        }();
        if (auto at = want.find("#N"); at != std::string::npos) want.replace(at, 2, "#" + TextNumber(p.h, text));
        EXPECT_EQ(d.Find(c.head), want) << c.html;
    }
    {  // a member differing only in weight: family, then weight, then its text
        TextPage p("<p>a<b>b</b></p>", {{"b", "display: inline; font-weight: 700"}});
        Translated d(p);
        const std::string bText = TextNumber(p.h, p.Row("b") + 1);
        EXPECT_EQ(d.Find("span text#" + bText), "span text#" + bText + " family=\"Times New Roman\" weight=700 text=b");
        EXPECT_TRUE(d.Find("text inline#").find(" text=") == std::string::npos);
        EXPECT_EQ(d.Texts(), (std::vector<std::string>{"a", "b"}));
    }
    {  // a member whose font-synthesis differs from its paragraph's names it; one alike does not
        TextPage p("<p>a<b>b</b><i>c</i></p>", {{"b", "display: inline; font-weight: 700; font-synthesis: none"},
                                               {"i", "display: inline; font-style: italic; font-synthesis: style"},
                                               {"p", "font-synthesis: style"}});
        Translated d(p);
        const std::string bText = TextNumber(p.h, p.Row("b") + 1), iText = TextNumber(p.h, p.Row("i") + 1);
        EXPECT_EQ(d.Find("span text#" + bText),
                  "span text#" + bText + " family=\"Times New Roman\" weight=700 synth=none text=b");
        EXPECT_EQ(d.Find("span text#" + iText), "span text#" + iText + " family=\"Times New Roman\" italic=1 text=c");
    }
    {  // decorations on a member span
        TextPage p("<p>a<s>b</s></p>", {{"s", "display: inline; text-decoration-line: underline line-through"}});
        Translated d(p);
        const std::string sText = TextNumber(p.h, p.Row("s") + 1);
        EXPECT_EQ(d.Find("span text#" + sText), "span text#" + sText + " deco=underline+strike text=b");
    }
    {  // an image without a source shows its alternative text as a span
        TextPage p("<p>a<img alt=\" logo \">b</p>", {{"img", "display: inline"}});
        Translated d(p);
        const std::string n = TextNumber(p.h, p.Row("img"));
        EXPECT_EQ(d.Find("span alt#" + n), "span alt#" + n + " text=\" logo \"");
        EXPECT_EQ(d.Texts(), (std::vector<std::string>{"a", " logo ", "b"}));
    }
    {  // a 70000 px font is reported as out of range
        TextPage p("<p>Hello</p>", {{"p", "font-size: 70000px"}});
        Translated d(p);
        EXPECT_EQ(d.Reports(4, "font-size"), 1);
    }
}

TEST(TextLines, BidiScopesBecomeControlsInTheText) {
    const std::string LRE = "\u202A", PDF = "\u202C", RLO = "\u202E", RLI = "\u2067", LRI = "\u2066", FSI = "\u2068",
                      PDI = "\u2069";
    struct Case {
        const char* html;
        std::vector<std::pair<std::string, std::string>> styles;
        std::vector<std::string> texts;
        const char* align;  // the text line's align attribute, "" for none
        bool rtl;           // the text line's paragraphs run right to left (tdir=rtl)
    };
    // A block's direction is its paragraphs' base direction, not an embedding in the text.
    const Case cases[] = {
        {"<p>abc</p>", {}, {"abc"}, "", false},
        {"<p>abc</p>", {{"p", "direction: rtl"}}, {"abc"}, "right", true},
        {"<p>abc</p>", {{"p", "direction: rtl; text-align: end"}}, {"abc"}, "", true},
        {"<p>abc</p>", {{"p", "direction: rtl; text-align: left"}}, {"abc"}, "", true},
        {"<p>abc</p>", {{"p", "text-align: end"}}, {"abc"}, "right", false},
        {"<p>abc</p>", {{"p", "direction: rtl; unicode-bidi: bidi-override"}}, {RLO + "abc" + PDF}, "right", true},
        {"<p>abc</p>", {{"p", "unicode-bidi: plaintext"}}, {FSI + "abc" + PDI}, "", false},
        {"<p>a<b>bc</b>d</p>",
         {{"b", "display: inline; font-weight: 700; direction: rtl; unicode-bidi: bidi-override"}},
         {"a", RLO + "bc" + PDF, "d"}, "", false},
        {"<p>a<b>bc</b>d</p>", {{"b", "display: inline; font-weight: 700; direction: rtl; unicode-bidi: isolate"}},
         {"a", RLI + "bc" + PDI, "d"}, "", false},
        {"<p>a<b>bc</b>d</p>",
         {{"p", "direction: rtl"}, {"b", "display: inline; font-weight: 700; direction: ltr; unicode-bidi: isolate"}},
         {"a", LRI + "bc" + PDI, "d"}, "right", true},
        {"<p>a<b>bc</b>d</p>",
         {{"p", "direction: rtl"}, {"b", "display: inline; font-weight: 700; direction: ltr; unicode-bidi: embed"}},
         {"a", LRE + "bc" + PDF, "d"}, "right", true},
        // direction alone does not scope an inline element.
        {"<p>a<b>bc</b>d</p>", {{"b", "display: inline; font-weight: 700; direction: rtl"}}, {"a", "bc", "d"}, "", false},
        {"<p>a<bdi>bc</bdi>d</p>", {{"bdi", "display: inline; font-weight: 700; unicode-bidi: isolate"}},
         {"a", FSI + "bc" + PDI, "d"}, "", false},
        {"<p>a<span dir=auto>bc</span>d</p>",
         {{"span", "display: inline; font-weight: 700; unicode-bidi: isolate; direction: rtl"}},
         {"a", FSI + "bc" + PDI, "d"}, "", false},
        {"<p>a<span dir=ltr>bc</span>d</p>", {{"span", "display: inline; font-weight: 700; unicode-bidi: isolate"}},
         {"a", LRI + "bc" + PDI, "d"}, "", false},
    };
    for (const Case& c : cases) {
        std::string what = c.html;
        for (const auto& [k, v] : c.styles) what += " " + k + "{" + v + "}";
        SCOPED_TRACE(what);
        TextPage p(c.html, c.styles);
        Translated d(p);
        EXPECT_EQ(d.Texts(), c.texts);
        const std::string line = d.Find("text ");
        const std::string align = std::string(" align=") + c.align + " ";
        if (*c.align) EXPECT_NE(line.find(align), std::string::npos) << line;
        else EXPECT_EQ(line.find(" align="), std::string::npos) << line;
        EXPECT_EQ(line.find(" tdir=rtl") != std::string::npos, c.rtl) << line;
    }
}

// A text line says its language (the nearest lang attribute), which font fallback weighs; an
// empty lang or one the document format cannot hold says nothing.
TEST(TextLines, TheTextsLanguageIsItsNearestLangAttribute) {
    struct Case {
        const char* html;
        const char* lang;  // "" for no lang key
    };
    const Case cases[] = {
        {"<p>abc</p>", ""},
        {"<html lang=ja><body><p>abc</p></body></html>", "ja"},
        {"<p lang=zh-TW>abc</p>", "zh-TW"},
        {"<div lang=ja><div><p>abc</p></div></div>", "ja"},
        {"<div lang=ja><p lang=\"\">abc</p></div>", ""},
        {"<div lang=ja><p lang=ko>abc</p></div>", "ko"},
        {"<p lang=en_US>abc</p>", ""},
        {"<p lang=\"ja jp\">abc</p>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        TextPage p(c.html, {});
        Translated d(p);
        const std::string line = d.Find("text ") + " ";
        const size_t at = line.find(" lang=");
        if (*c.lang) {
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_EQ(line.substr(at, line.find(' ', at + 1) - at), std::string(" lang=") + c.lang) << line;
        } else {
            EXPECT_EQ(at, std::string::npos) << line;
        }
    }
}

TEST(TextLines, GeneratedRunsAndIndents) {
    {  // a run inside ::before
        PageHarness h("<p></p>");
        for (std::uint32_t r = 0; r < h.Rows(); ++r)
            if (h.page.nodes.kind[r] == 1) h.Style(r, "display: block");
        const std::uint32_t before = h.Generate(h.Find(Names::kP), 1, "a");
        h.Style(before, "display: inline; font-weight: 700");
        h.Build();
        auto r = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->text.find("text before-inline#" + TextNumber(h, before) + " "), std::string::npos) << r->text;
        EXPECT_NE(r->text.find("span before-text#" + TextNumber(h, before + 1) + " family=\"Times New Roman\" weight=700 text=a"),
                  std::string::npos)
            << r->text;
        EXPECT_TRUE(Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text).ok) << r->text;
    }
    {  // text-indent beside a float indents, after a block child it writes nothing
        TextPage floated("<p><img>text</p>", {{"p", "text-indent: 2em"}, {"img", "float: left"}});
        Translated a(floated);
        EXPECT_NE(a.Find("text text#").find(" indent=32"), std::string::npos) << a.Find("text text#");
        TextPage block("<p><div>d</div>text</p>", {{"p", "text-indent: 2em"}});
        Translated b(block);
        const std::string line = b.Find("text text#" + TextNumber(block.h, block.Row("div") + 2));
        EXPECT_EQ(line.find(" indent="), std::string::npos) << line;
        EXPECT_NE(line.find("text=text"), std::string::npos) << line;
    }
}

TEST(TextLines, TextsReadBackByteForByte) {
    TextPage p("<p>  one  <b>two\tthree</b>\n four<br>fi&amp;ve \"q\" = x</p><pre>a  b\n c</pre>",
           {{"b", "display: inline; font-weight: 700"}, {"br", "display: inline"}, {"pre", "white-space: pre"}});
    Translated d(p);
    std::vector<std::string> collapsed;
    {
        TextPage again("<p>  one  <b>two\tthree</b>\n four<br>fi&amp;ve \"q\" = x</p><pre>a  b\n c</pre>",
                   {{"b", "display: inline; font-weight: 700"}, {"br", "display: inline"}, {"pre", "white-space: pre"}});
        Analysed a(again);
        for (std::uint32_t e = 0; e < a.t->Count(); ++e)
            if (!a.t->_collapsedText[e].empty() && a.t->_boxClass[e] != 0) collapsed.emplace_back(a.t->_collapsedText[e]);
    }
    EXPECT_EQ(d.Texts(), collapsed);
    EXPECT_EQ(d.Texts(), (std::vector<std::string>{"one ", "two three", " four\n", "fi&ve \"q\" = x", "a  b\n c"}));
}

// --- lists ---

TEST(Lists, NumberingAndMarkers) {
    auto markers = [](const std::string& html, std::vector<std::pair<std::string, std::string>> styles) {
        TextPage p(html.c_str(), styles);
        for (std::uint32_t r : p.h.All(Tag("li"))) {
            std::string s = "display: list-item; list-style-type: decimal";
            for (auto& [k, v] : styles)
                if (p.Row(k) == r) s += "; " + v;
            p.h.Style(r, s);
        }
        Analysed a(p);
        std::vector<std::string> out;
        for (std::uint32_t r : p.h.All(Tag("li"))) {
            const QU::TextRange t = a.t->_markerText[a.E(r)];
            out.push_back(std::string(a.t->_scratchText[0]).substr(t.offset, t.length));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(markers("<ol><li>a<li>b<li>c</ol>", {}), (V{"1. ", "2. ", "3. "}));
    EXPECT_EQ(markers("<ol start=10><li>a<li>b<li>c</ol>", {}), (V{"10. ", "11. ", "12. "}));
    EXPECT_EQ(markers("<ol reversed><li>a<li>b<li>c<li>d</ol>", {}), (V{"4. ", "3. ", "2. ", "1. "}));
    EXPECT_EQ(markers("<ol reversed start=10><li>a<li>b<li>c<li>d</ol>", {}), (V{"10. ", "9. ", "8. ", "7. "}));
    EXPECT_EQ(markers("<ol><li>a<li value=7>b<li>c</ol>", {}), (V{"1. ", "7. ", "8. "}));
    EXPECT_EQ(markers("<ol start=99999999999><li>a</ol>", {}), (V{"2147483647. "}));
    EXPECT_EQ(markers("<ol start=999999999999999999999999><li>a</ol>", {}), (V{"1. "}));
    EXPECT_EQ(markers("<ol><li>a<li>b<li>c</ol>", {{"li:1", "list-style-type: none"}}), (V{"1. ", "", "3. "}));
    EXPECT_EQ(markers("<div><li>a<li>b</div><div><li>c</div>", {}), (V{"1. ", "2. ", "1. "}));
    EXPECT_EQ(markers("<ol><li>a</ol>", {{"li", "list-style-type: upper-roman"}}), (V{"I. "}));
    {
        TextPage p("<ol><li>a</ol>", {{"li", "display: list-item; list-style-position: inside"}});
        Analysed a(p);
        EXPECT_EQ(a.t->_markerText[a.Of("li")].length, 0u);
        EXPECT_EQ(a.Reports(1, "list-style-position"), 1);
    }
    {  // a bullet: one space, indent 7 px plus the left border; the marker line
        TextPage p("<ul><li>a</ul>",
               {{"li", "display: list-item; border-left-style: solid; border-left-width: 3px; padding-top: 4px"}});
        Analysed a(p);
        const std::uint32_t li = a.Of("li");
        EXPECT_EQ(a.t->_markerIndent[li], 10.0f);
        TextPage q("<ul><li>a</ul>",
               {{"li", "display: list-item; border-left-style: solid; border-left-width: 3px; padding-top: 4px"}});
        Translated d(q);
        const std::string n = TextNumber(q.h, q.Row("li"));
        const std::string line = d.Find("text marker#");
        EXPECT_TRUE(line.starts_with("text marker#" + n + " position=absolute right=100% top=4 w=auto h=auto mr=10 "))
            << line;
        EXPECT_NE(line.find(" ws=pre "), std::string::npos) << line;
        EXPECT_EQ(line.find(" align="), std::string::npos) << line;
        EXPECT_EQ(d.Texts().front(), "\xE2\x80\xA2 ");
    }
}

// --- placeholders ---

TEST(Placeholders, ShownHiddenAndReported) {
    struct Case {
        const char* html;
        const char* field;
        const char* placeholder;
        int hidden;
        const char* reported;
        int reports;
    } cases[] = {
        {"<input placeholder=\"\">", "", "", 1, "", 0},
        {"<input placeholder=\"&#10;&#13;\">", "", "", 1, "", 0},
        {"<input placeholder=\"  \">", "", "", 0, "", 0},
        {"<input placeholder=\"x\">", "", "background-color: red; color: blue", 0, "background-color", 1},
        {"<input placeholder=\"x\">", "padding: 5%", "", 1, "padding-left", 1},
        {"<input placeholder=\"x\">", "", "opacity: 0", 1, "", 0},
    };
    for (const Case& c : cases) {
        PageHarness h(c.html);
        const std::uint32_t input = h.Find(Tag("input"));
        h.Style(input, std::string("display: inline-block; ") + c.field);
        const std::uint32_t ph = h.Generate(input, 3, "");
        h.Style(ph, c.placeholder);
        TranslateTesting::PrePass pre(h);
        ASSERT_TRUE(pre.status);
        pre.t->ResolveStyles();
        const std::uint32_t e = pre.E(ph);
        EXPECT_EQ(pre.t->_boxClass[e], 0) << c.html;
        EXPECT_EQ(pre.t->_hidden[e], c.hidden) << c.html << " " << c.field << " " << c.placeholder;
        if (*c.reported) {
            EXPECT_EQ(pre.Reports(c.reported), c.reports) << c.html << " " << c.placeholder;
        }
        if (std::string(c.field) == "padding: 5%") {
            for (const char* side : {"padding-top", "padding-right", "padding-bottom"}) EXPECT_EQ(pre.Reports(side), 1) << side;
        }
        EXPECT_EQ(pre.Reports("color"), 0);
    }
}

TEST(Placeholders, InsideAnInlineBoxWriteNoLineInTheRun) {
    PageHarness h("<p><span>a</span></p>");
    h.Style(h.Find(Names::kP), "display: block");
    const std::uint32_t span = h.Find(Tag("span"));
    h.Style(span, "display: inline");
    h.Generate(span, 3, "g");
    h.Build();
    auto r = QU::TranslateInto(h.page, Screen(), QU::DefaultOptions(), {}, {});
    ASSERT_TRUE(r.has_value());
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text);
    EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << r->text;
    EXPECT_EQ(r->text.find("panel placeholder#"), std::string::npos) << r->text;
}

TEST(InlineRuns, LineClampIdiomThroughTheCompiledPage) {
    namespace Compile = Oskeldar::Brevanta::Compile;
    struct Case {
        const char* body;
        const char* clamp;  // in the text line, or nullptr for none
    } cases[] = {
        {"<div style=\"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 3\"><p>a b c</p></div>",
         " clamp=3 "},
        {"<div style=\"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 1000\">words</div>",
         " clamp=255 "},
        {"<div style=\"display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: 2\"><p>a</p><p>b</p></div>",
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string html = std::string("<!doctype html><body>") + c.body;
        Compile::PageSource source;
        source.url = "https://example.test/page.html";
        auto page = Compile::ParseAndCompile(
            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size()), source,
            Compile::CompileMemory());
        ASSERT_TRUE(page.has_value()) << c.body;
        auto r = QU::TranslateInto(*page, Screen(), QU::DefaultOptions(), {}, {});
        ASSERT_TRUE(r.has_value()) << c.body;
        const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(r->text);
        EXPECT_TRUE(parsed.ok) << parsed.message << "\n" << r->text;
        if (c.clamp)
            EXPECT_NE(r->text.find(c.clamp), std::string::npos) << r->text;
        else
            EXPECT_EQ(r->text.find(" clamp="), std::string::npos) << r->text;
    }
}
