// Runs that need shaping (joined Arabic and Syriac, pointed Hebrew, the Indic conjuncts,
// Thai, Lao, Khmer and Myanmar marks, decomposed Latin, Greek and Cyrillic) and CJK and
// emoji runs laid out on both paragraph paths against the
// `hb-shape` program over the same font file: the same glyph ids in the same visual order,
// each glyph's pen, x offset and y offset within 0.01 px. Latin, Greek and Cyrillic text
// without marks is laid out exactly as by a face without a shaping copy (the face tables'
// shaper), on both paths.
#include <gtest/gtest.h>

#include <hb.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/Shaping.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextStore/UiTextLayout.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr const char* kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";
constexpr const char* kGaruda = "/usr/share/fonts/truetype/tlwg/Garuda.ttf";
constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/";
constexpr const char* kVlGothic = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";
constexpr const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
constexpr const char* kCharset =
    "ascii+latin1+latin-ext-a+latin-ext-b+latin-ext-additional+punctuation+greek+cyrillic+U+0300-036F+U+0590-05FF+U+0600-06FF+"
    "U+0900-097F+U+0E00-0E7F+U+FB1D-FB4F+U+FB50-FDFF+U+FE70-FEFF";

struct RefGlyph {
    uint32_t glyph = 0;
    int32_t advance = 0, dx = 0, dy = 0;
};

// hb-shape's JSON glyphs for the text, in font units.
std::vector<RefGlyph> HbShape(const std::string& font, const std::string& text) {
    char name[] = "/tmp/qv-shaping-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    const std::string cmd =
        "hb-shape --no-glyph-names --output-format=json --text-file='" + std::string(name) + "' '" + font + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << cmd;
    }
    unlink(name);
    std::vector<RefGlyph> glyphs;
    auto field = [&](size_t from, const char* key) {
        const size_t at = out.find(key, from);
        return at == std::string::npos ? 0 : std::stoi(out.substr(at + std::string(key).size()));
    };
    for (size_t at = out.find("{\"g\":"); at != std::string::npos; at = out.find("{\"g\":", at + 1)) {
        RefGlyph g;
        g.glyph = uint32_t(field(at, "\"g\":"));
        g.dx = field(at, "\"dx\":");
        g.dy = field(at, "\"dy\":");
        g.advance = field(at, "\"ax\":");
        glyphs.push_back(g);
    }
    EXPECT_FALSE(glyphs.empty()) << "hb-shape gave nothing: " << cmd << "\n" << out;
    return glyphs;
}

struct TestFace {
    std::vector<uint8_t> bytes;
    FontFace face;
    FontFace tablesOnly;  // the same face without its shaping copy
    hb_blob_t* blob = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;
    unsigned upem = 0;

    TestFace(const std::string& path, const char* charset) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        EXPECT_FALSE(bytes.empty()) << path;
        std::vector<uint8_t> texels;
        std::string error;
        FontCharsetSpec spec;
        spec.charset = charset;
        EXPECT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error)) << error;
        tablesOnly = face;
        tablesOnly.shaping.reset();
        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hbFace = hb_face_create(blob, 0);
        hbFont = hb_font_create(hbFace);
        upem = hb_face_get_upem(hbFace);
    }
    ~TestFace() {
        hb_font_destroy(hbFont);
        hb_face_destroy(hbFace);
        hb_blob_destroy(blob);
    }
    // The font's glyph id a face record draws.
    uint32_t GlyphId(const FontFaceView& view, int32_t record) const {
        const uint32_t cp = view.glyphs[record].codepoint;
        if (cp >= kSyntheticCodepointBase) return cp - kSyntheticCodepointBase;
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(hbFont, cp, &g);
        return g;
    }
};

// The faces of one script each bake their own block (a whole CJK face would be slow).
const char* CharsetOf(const std::string& path) {
    static const std::pair<const char*, const char*> kOwn[] = {
        {"NotoSansBengali-Regular.ttf", "ascii+U+0980-09FF+U+200C-200D"},
        {"NotoSansTamil-Regular.ttf", "ascii+U+0B80-0BFF"},
        {"NotoSansGurmukhi-Regular.ttf", "ascii+U+0A00-0A7F"},
        {"NotoSansGujarati-Regular.ttf", "ascii+U+0A80-0AFF"},
        {"NotoSansSinhala-Regular.ttf", "ascii+U+0D80-0DFF+U+200C-200D"},
        {"NotoSansSyriac-Regular.ttf", "ascii+U+0700-074F"},
        {"NotoSansLao-Regular.ttf", "ascii+U+0E80-0EFF"},
        {"NotoSansKhmer-Regular.ttf", "ascii+U+1780-17FF"},
        {"NotoSansMyanmar-Regular.ttf", "ascii+U+1000-109F"},
        {"NotoSansThai-Regular.ttf", "ascii+U+0E00-0E7F"},
        {"NotoNaskhArabic-Regular.ttf", "ascii+U+0600-06FF+U+FB50-FDFF+U+FE70-FEFF"},
        {"NotoSansHebrew-Regular.ttf", "ascii+U+0590-05FF+U+FB1D-FB4F"},
        {"VL-Gothic-Regular.ttf", "ascii+U+3000-30FF+U+4E2D+U+5B57+U+672C+U+65E5+U+8A9E+U+6F22"},
        {"DroidSansFallbackFull.ttf", "ascii+U+3000-303F+U+4E2D+U+6587+U+5B57+U+4F53+U+6D4B+U+8BD5"},
        {"Symbola_hint.ttf", "ascii+U+2600-26FF+U+1F600-1F64F"},
    };
    for (const auto& [file, charset] : kOwn)
        if (path.size() >= std::strlen(file) && path.compare(path.size() - std::strlen(file), std::string::npos, file) == 0)
            return charset;
    return kCharset;
}

TestFace& Face(const std::string& path) {
    static std::map<std::string, std::unique_ptr<TestFace>> faces;
    auto& f = faces[path];
    if (!f) f = std::make_unique<TestFace>(path, CharsetOf(path));
    return *f;
}

struct ShapeCase {
    std::string font;
    const char* text;
    float px;
};

// Each quad against the reference's visible glyphs (those whose record has a box), pens
// counted over all of them.
void ExpectMatches(const TestFace& f, const FontFaceView& view, const TextLayout& layout,
                   const std::vector<RefGlyph>& ref, float px, float origin) {
    const double unit = double(px) / f.upem;
    const float scale = px / view.bakePx;
    std::vector<std::pair<RefGlyph, double>> visible;  // glyph and its pen
    double pen = 0;
    for (const RefGlyph& g : ref) {
        uint32_t record = 0xFFFFFFFFu;
        const uint32_t cp = Shaping::CodePointOfGlyph(*view.shaping, g.glyph);
        if (cp != 0xFFFFFFFFu) record = FontFace::FindGlyph(view, cp);
        if (record == 0xFFFFFFFFu) record = FontFace::FindGlyph(view, kSyntheticCodepointBase + g.glyph);
        ASSERT_NE(record, 0xFFFFFFFFu) << "glyph " << g.glyph << " has no record";
        const FontGlyph& fg = view.glyphs[record];
        if (fg.x1 > fg.x0 && fg.y1 > fg.y0) visible.push_back({g, pen});
        pen += g.advance * unit;
    }
    ASSERT_EQ(layout.lines.size(), 1u);
    EXPECT_EQ(layout.missingGlyphs, 0u);
    ASSERT_EQ(layout.quads.size(), visible.size());
    for (size_t i = 0; i < visible.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "glyph " << i);
        const GlyphQuad& q = layout.quads[i];
        const FontGlyph& fg = view.glyphs[q.glyph];
        const RefGlyph& g = visible[i].first;
        EXPECT_EQ(f.GlyphId(view, q.glyph), g.glyph);
        EXPECT_NEAR(q.penX - origin, visible[i].second, 0.01);
        EXPECT_NEAR(q.x0 - q.penX - scale * fg.x0, g.dx * unit, 0.01);
        EXPECT_NEAR(q.y0 - q.baseline - scale * fg.y0, -g.dy * unit, 0.01);
    }
    EXPECT_NEAR(layout.widestLine, pen, 0.01 + 1.0 / 64);
}

TEST(Shaping, RunsThatNeedShapingMatchHarfBuzz) {
    const ShapeCase cases[] = {
        {kDejaVu, "مرحبا بالعالم", 16},
        {kDejaVu, "بِسْمِ اللَّهِ الرَّحْمَٰنِ", 20},
        {kDejaVu, "لا إله إلا", 13},
        {kDejaVu, "كتب الطالب درسه", 24},
        {kDejaVu, "שָׁלוֹם עוֹלָם", 16},
        {kDejaVu, "בְּרֵאשִׁית בָּרָא", 18},
        {kLohit, "नमस्ते दुनिया", 18},
        {kLohit, "क्षत्रिय हिन्दी", 16},
        {kLohit, "कि र्क द्ध", 22},
        {kGaruda, "สวัสดีชาวโลก", 16},
        {kGaruda, "น้ำใจ ที่นี่", 20},
        {kDejaVu, "e\u0301te\u0301", 16},
        {kDejaVu, "q\u0301 x\u0323\u0302", 16},
        {kDejaVu, "a\u0323\u0302", 24},
        {kDejaVu, "\u03b1\u0301\u03bb\u03c6\u03b1", 16},
        {kDejaVu, "\u0438\u0306\u043e\u0434", 16},
        {std::string(kNoto) + "NotoNaskhArabic-Regular.ttf", "مرحبا بالعالم", 16},
        {std::string(kNoto) + "NotoNaskhArabic-Regular.ttf", "الْحَمْدُ لِلَّهِ", 20},
        {kDejaVu, "السلام عليكم", 18},
        {kDejaVu, "پرچم ایران", 16},
        {std::string(kNoto) + "NotoSansSyriac-Regular.ttf", "ܫܠܡܐ ܥܠܡܐ", 18},
        {std::string(kNoto) + "NotoSansHebrew-Regular.ttf", "שָׁלוֹם", 24},
        {kDejaVu, "הַלְלוּיָהּ", 20},
        {kLohit, "संस्कृतम्", 20},
        {kLohit, "श्री गणेश", 18},
        {std::string(kNoto) + "NotoSansBengali-Regular.ttf", "আমার সোনার বাংলা", 18},
        {std::string(kNoto) + "NotoSansTamil-Regular.ttf", "வணக்கம் உலகம்", 16},
        {std::string(kNoto) + "NotoSansGurmukhi-Regular.ttf", "ਸਤਿ ਸ੍ਰੀ ਅਕਾਲ", 18},
        {std::string(kNoto) + "NotoSansGujarati-Regular.ttf", "નમસ્તે દુનિયા", 20},
        {std::string(kNoto) + "NotoSansSinhala-Regular.ttf", "ආයුබෝවන්", 18},
        {kGaruda, "ภาษาไทย", 18},
        {kGaruda, "ผู้ใหญ่", 22},
        {std::string(kNoto) + "NotoSansThai-Regular.ttf", "กรุงเทพมหานคร", 16},
        {std::string(kNoto) + "NotoSansLao-Regular.ttf", "ສະບາຍດີ", 18},
        {std::string(kNoto) + "NotoSansKhmer-Regular.ttf", "សួស្តី", 20},
        {std::string(kNoto) + "NotoSansMyanmar-Regular.ttf", "မင်္ဂလာပါ", 18},
        {kVlGothic, "日本語のテキスト", 16},
        {kDroid, "中文字体测试", 16},
        {kDejaVu, "n\u0303o c\u0327a", 16},
        {kDejaVu, "Tie\u0302\u0301ng Vie\u0323\u0302t", 16},
        {kDejaVu, "g\u0303 o\u0308\u0304", 20},
        {kDejaVu, "\u03b5\u0301\u03bd\u03b1", 16},
        {kDejaVu, "\u0435\u0308\u043b\u043a\u0430", 16},
        {kSymbola, "\u2600\u2601 \U0001F600\U0001F642", 24},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.font << " " << c.px << " px: " << c.text);
        TestFace& f = Face(c.font);
        const FontFaceView view = FontFace::View(f.face);
        ASSERT_NE(view.shaping, nullptr);
        const std::vector<RefGlyph> ref = HbShape(c.font, c.text);
        TextLayoutParams p;
        p.fontSize = c.px;
        TextLayout layout;
        UiTextLayout::LayoutPlain(view, c.text, p, nullptr, 0, layout);
        {
            SCOPED_TRACE("plain path");
            ExpectMatches(f, view, layout, ref, c.px, 0);
        }
        p.whiteSpace = 1;
        UiTextLayout::LayoutRich(view, c.text, p, nullptr, 0, {}, layout);
        {
            SCOPED_TRACE("rich path");
            ExpectMatches(f, view, layout, ref, c.px, 0);
        }
    }
}

TEST(Shaping, TheFaceTablesAloneGiveBoxesAndLogicalOrder) {
    // Without the shaping copy the same Arabic is isolated forms in logical order: the
    // comparison above is not one the face tables could pass.
    TestFace& f = Face(kDejaVu);
    const FontFaceView tables = FontFace::View(f.tablesOnly), shaped = FontFace::View(f.face);
    TextLayoutParams p;
    p.fontSize = 16;
    TextLayout a, b;
    UiTextLayout::LayoutPlain(tables, "مرحبا بالعالم", p, nullptr, 0, a);
    UiTextLayout::LayoutPlain(shaped, "مرحبا بالعالم", p, nullptr, 0, b);
    EXPECT_GT(a.widestLine, b.widestLine + 20);
    ASSERT_FALSE(a.quads.empty());
    ASSERT_FALSE(b.quads.empty());
    EXPECT_LT(a.quads.front().penX, 1);  // the first letter, drawn leftmost
    EXPECT_EQ(tables.glyphs[a.quads.front().glyph].codepoint, uint32_t(0x0645));
    EXPECT_GT(b.quads.back().penX, b.widestLine - 12);  // the first letter, drawn rightmost
}

TEST(Shaping, LatinGreekAndCyrillicAreLaidOutAsWithoutShaping) {
    const char* texts[] = {
        "We saw Tom, Yvonne and AVA walk to the yard; office affairs fly.",
        "Voilà une fenêtre où l'on voit très loin, Größere Wälder.",
        "Ταχίστη αλώπηξ βαφής ψημένη γη, δρασκελίζει υπέρ νωθρού κυνός.",
        "Съешь же ещё этих мягких французских булок, да выпей чаю.",
        "Tab\tand\nline feed",
    };
    for (const char* path : {kDejaVu, kLiberation}) {
        TestFace& f = Face(path);
        const FontFaceView tables = FontFace::View(f.tablesOnly), shaped = FontFace::View(f.face);
        for (const char* text : texts)
            for (float px : {11.f, 16.f})
                for (uint8_t rich : {0, 1})
                    for (float width : {0.f, 120.f}) {
                        SCOPED_TRACE(testing::Message() << path << " " << px << " px, rich " << int(rich) << ", width "
                                                        << width << ": " << text);
                        TextLayoutParams p;
                        p.fontSize = px;
                        p.width = width;
                        p.wrap = width > 0 ? 1 : 0;
                        p.letterSpacing = px == 11 ? 0.5f : 0;
                        TextLayout a, b;
                        if (rich) {
                            p.whiteSpace = 1;
                            UiTextLayout::LayoutRich(tables, text, p, nullptr, 0, {}, a);
                            UiTextLayout::LayoutRich(shaped, text, p, nullptr, 0, {}, b);
                        } else {
                            UiTextLayout::LayoutPlain(tables, text, p, nullptr, 0, a);
                            UiTextLayout::LayoutPlain(shaped, text, p, nullptr, 0, b);
                        }
                        ASSERT_EQ(a.quads.size(), b.quads.size());
                        ASSERT_GT(a.quads.size(), 5u);
                        for (size_t i = 0; i < a.quads.size(); ++i) {
                            EXPECT_EQ(a.quads[i].glyph, b.quads[i].glyph);
                            EXPECT_EQ(a.quads[i].x0, b.quads[i].x0);
                            EXPECT_EQ(a.quads[i].y0, b.quads[i].y0);
                            EXPECT_EQ(a.quads[i].penX, b.quads[i].penX);
                        }
                        ASSERT_EQ(a.lines.size(), b.lines.size());
                        for (size_t i = 0; i < a.lines.size(); ++i) EXPECT_EQ(a.lines[i].width, b.lines[i].width);
                        EXPECT_EQ(a.height, b.height);
                    }
    }
}

TEST(Shaping, MixedScriptsShapeOnlyTheStretchesThatNeedIt) {
    // A Latin word keeps the face tables' pens; the Arabic word between them is HarfBuzz's.
    TestFace& f = Face(kDejaVu);
    const FontFaceView tables = FontFace::View(f.tablesOnly), shaped = FontFace::View(f.face);
    TextLayoutParams p;
    p.fontSize = 16;
    TextLayout latin, mixed, probe;
    UiTextLayout::LayoutPlain(tables, "Wave ", p, nullptr, 0, latin);
    UiTextLayout::LayoutPlain(tables, "Wave x", p, nullptr, 0, probe);  // DejaVu kerns no space pair
    UiTextLayout::LayoutPlain(shaped, "Wave مرحبا Wave", p, nullptr, 0, mixed);
    ASSERT_GE(mixed.quads.size(), latin.quads.size());
    for (size_t i = 0; i < latin.quads.size(); ++i) {
        EXPECT_EQ(mixed.quads[i].glyph, latin.quads[i].glyph);
        EXPECT_EQ(mixed.quads[i].penX, latin.quads[i].penX);
    }
    // The space after the Arabic word resolves to the paragraph's level, outside the stretch.
    const std::vector<RefGlyph> ref = HbShape(kDejaVu, "مرحبا");
    const double unit = 16.0 / f.upem;
    // The Arabic glyphs, as hb-shape orders them, start after the Latin word and its space.
    ASSERT_FALSE(probe.quads.empty());
    const float start = probe.quads.back().penX;
    double pen = 0;
    size_t q = latin.quads.size();
    for (const RefGlyph& g : ref) {
        const uint32_t cp = Shaping::CodePointOfGlyph(*shaped.shaping, g.glyph);
        if (cp == 0x20) {
            pen += g.advance * unit;
            continue;
        }
        ASSERT_LT(q, mixed.quads.size());
        EXPECT_EQ(f.GlyphId(shaped, mixed.quads[q].glyph), g.glyph);
        EXPECT_NEAR(mixed.quads[q].penX, start + pen, 0.01);
        pen += g.advance * unit;
        ++q;
    }
}

// Faces built again and again from one file (a fallback chain's bakes of a CJK face, a face
// widened) hold one copy of its bytes between them, each from a buffer of its own; another
// file keeps its own copy and shapes with its own font; the copy goes with the last face.
TEST(Shaping, FacesOverTheSameBytesShareOneCopy) {
    const auto read = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    const std::vector<uint8_t> gothic = read(kVlGothic), dejavu = read(kDejaVu);
    ASSERT_FALSE(gothic.empty()) << kVlGothic;
    ASSERT_FALSE(dejavu.empty()) << kDejaVu;
    const uint64_t before = Shaping::FontFileBytesHeld();
    constexpr int kBakes = 8;
    std::vector<std::shared_ptr<const ShapingFace>> bakes;
    for (int i = 0; i < kBakes; ++i) {
        const std::vector<uint8_t> copy = gothic;  // a fresh read, as every bake makes
        bakes.push_back(Shaping::MakeFace(copy.data(), copy.size(), {{uint32_t(i + 1), 0x4E00u + uint32_t(i)}}));
        ASSERT_NE(bakes.back(), nullptr);
    }
    const uint64_t held = Shaping::FontFileBytesHeld();
    EXPECT_LE(held, before + gothic.size()) << "one copy for " << kBakes << " faces";
    EXPECT_GE(held, gothic.size());
    for (int i = 0; i < kBakes; ++i) EXPECT_EQ(Shaping::CodePointOfGlyph(*bakes[size_t(i)], uint32_t(i + 1)), 0x4E00u + uint32_t(i));

    const std::shared_ptr<const ShapingFace> other = Shaping::MakeFace(dejavu.data(), dejavu.size(), {});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Shaping::UnitsPerEm(*other), 2048u);
    EXPECT_EQ(Shaping::UnitsPerEm(*bakes[0]), 1000u);
    const uint32_t han = 0x65E5;
    std::vector<ShapedGlyph> fromGothic, fromDejaVu;
    bool rtl = false;
    EXPECT_TRUE(Shaping::Shape(*bakes[kBakes - 1], &han, 1, 0, Shaping::Direction::FromScript, true, true, fromGothic, rtl));
    EXPECT_FALSE(Shaping::Shape(*other, &han, 1, 0, Shaping::Direction::FromScript, true, true, fromDejaVu, rtl))
        << "DejaVu Sans has no Han glyph: the face reads its own file";

    bakes.clear();
    EXPECT_LE(Shaping::FontFileBytesHeld(), before + dejavu.size()) << "the shared copy went with its last face";
}

TEST(Shaping, ACombiningMarkTheFaceLacksComposesWithoutABox) {
    // U+0301 is outside the default run-time charset; HarfBuzz composes e + U+0301 to é.
    std::ifstream in(kDejaVu, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    FontFace face;
    std::vector<uint8_t> texels;
    std::string error;
    FontCharsetSpec spec;
    spec.charset = FontLoad::kRuntimeCharset;
    ASSERT_TRUE(FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error)) << error;
    const FontFaceView view = FontFace::View(face);
    ASSERT_EQ(FontFace::FindGlyph(view, 0x0301), 0xFFFFFFFFu);
    TextLayoutParams p;
    p.fontSize = 16;
    for (uint8_t rich : {0, 1}) {
        TextLayout layout;
        p.whiteSpace = rich;
        if (rich) UiTextLayout::LayoutRich(view, "caf\u0065\u0301", p, nullptr, 0, {}, layout);
        else UiTextLayout::LayoutPlain(view, "caf\u0065\u0301", p, nullptr, 0, layout);
        EXPECT_EQ(layout.missingGlyphs, 0u) << "rich " << int(rich);
        ASSERT_EQ(layout.quads.size(), 4u);
        EXPECT_EQ(view.glyphs[layout.quads[3].glyph].codepoint, uint32_t(0xE9));
    }
}

}  // namespace
