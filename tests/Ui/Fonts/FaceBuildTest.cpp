// The run-time face build over DejaVu Sans, Liberation Sans and faces cut from them: hint
// rows, x-height, weight, the metrics-only table, ligatures, advances and kerning against
// FreeType and HarfBuzz, and weight instances of a fontTools-made variable font.
#include "Ui/Fonts/FaceBuild.h"

#include <gtest/gtest.h>

#include "Ui/Fonts/FaceMetrics.h"
#include "Ui/Fonts/FontBytes.h"
#include "Ui/Fonts/OpenTypeLayout.h"
#include "Ui/Fonts/SfntCheck.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;
using namespace FontBytes;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

std::string Temp(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qv-facebuild-" + std::to_string(::getpid()) + "-" + name)).string();
}

// A face one of the fontTools scripts writes; each is made once a process (two cases share
// the boxes face, and the suite's repeat would start Python again for the same bytes).
std::vector<uint8_t> Script(const std::string& script, const std::string& args, const std::string& name) {
    static std::map<std::string, std::vector<uint8_t>> made;
    const auto found = made.find(script + " " + args);
    if (found != made.end()) return found->second;
    const std::string out = Temp(name);
    const std::string cmd = std::string("/usr/bin/python3 ") + script + " " + args + " '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> bytes = ReadFile(out);
    std::filesystem::remove(out);
    made[script + " " + args] = bytes;
    return bytes;
}

// make-face.py cff-raw for each of `rows` (its arguments), from one start of Python.
std::vector<std::vector<uint8_t>> RawCffFaces(const std::vector<std::string>& rows) {
    const std::string list = Temp("raw.list"), out = Temp("raw");
    std::string text;
    for (const std::string& r : rows) text += r + "\n";
    std::ofstream(list, std::ios::binary) << text;
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_MAKE_FACE + " cff-raw-list '" + list + "' '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::vector<uint8_t>> faces;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string path = out + "." + std::to_string(i) + ".otf";
        faces.push_back(ReadFile(path));
        std::filesystem::remove(path);
    }
    std::filesystem::remove(list);
    return faces;
}

size_t TableAt(const std::vector<uint8_t>& f, const char* tag) {
    for (uint32_t i = 0; i < U16(&f[4]); ++i)
        if (std::equal(tag, tag + 4, &f[12 + 16 * i])) return U32(&f[12 + 16 * i + 8]);
    return 0;
}

bool Build(const std::vector<uint8_t>& f, bool bake, const FontCharsetSpec& spec, FontFace& face, std::string& error) {
    std::vector<uint8_t> texels;
    return FontLoad::BuildFace(f.data(), f.size(), bake, spec, face, texels, error);
}

const FontGlyph* Find(const FontFace& face, uint32_t cp) {
    auto it = std::lower_bound(face.glyphs.begin(), face.glyphs.end(), cp,
                               [](const FontGlyph& g, uint32_t c) { return g.codepoint < c; });
    return it != face.glyphs.end() && it->codepoint == cp ? &*it : nullptr;
}

TEST(FaceBuild, KnownFacesGetTheirHintRows) {
    std::vector<uint8_t> f = ReadFile(kDejaVu);
    const size_t head = TableAt(f, "head");
    Put32(f, head + 8, 0xC288F0AA);  // arial.ttf's checkSumAdjustment, 2048 units per em
    FontFace face;
    std::string error;
    ASSERT_TRUE(Build(f, false, {"ascii", 512, 0, {}}, face, error)) << error;
    ASSERT_NE(face.hintRows, nullptr);
    EXPECT_EQ(face.hintFirstPx, 8);
    EXPECT_EQ(face.hintRowCount, 65);
    EXPECT_EQ(face.hintUnitsPerEm, 2048.f);
    EXPECT_EQ(face.hintXHeight, 1062);
    const int8_t* at12 = face.hintRows + 4 * (12 - 8);
    EXPECT_EQ(std::vector<int>(at12, at12 + 4), (std::vector<int>{7, 9, 9, 0}));
    const int8_t* at48 = face.hintRows + 4 * (48 - 8);
    EXPECT_EQ(std::vector<int>(at48, at48 + 4), (std::vector<int>{26, 35, 35, -10}));
    // The same face at 1000 units per em (as a rebuilt instance would be) matches no entry.
    Put16(f, head + 18, 1000);
    ASSERT_TRUE(Build(f, false, {"ascii", 512, 0, {}}, face, error)) << error;
    EXPECT_EQ(face.hintRows, nullptr);
    EXPECT_EQ(face.hintRowCount, 0);
    // DejaVu as shipped is not a known face.
    ASSERT_TRUE(Build(ReadFile(kDejaVu), false, {"ascii", 512, 0, {}}, face, error));
    EXPECT_EQ(face.hintRows, nullptr);
    EXPECT_EQ(FontLoad::KnownFaceHints().size(), 16u);
}

TEST(FaceBuild, XHeightWeightAndLineMetrics) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    std::string error;
    FontFace face;
    // DejaVu's OS/2 (version 1) has no x-height: the top of 'x'.
    {
        FT_Face ft;
        ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &ft), 0);
        ASSERT_EQ(FT_Load_Char(ft, 'x', FT_LOAD_NO_SCALE), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&ft->glyph->outline, &box);
        ASSERT_TRUE(Build(ReadFile(kDejaVu), false, {}, face, error)) << error;
        EXPECT_FLOAT_EQ(face.xHeight, float(box.yMax) * 48.f / 2048.f);
        FaceMetrics m;
        const std::vector<uint8_t> f = ReadFile(kDejaVu);
        FaceMetrics::Read(f.data(), f.size(), m);
        const LineMetrics l = FaceMetrics::LineMetrics(m);
        EXPECT_FLOAT_EQ(face.ascent, float(l.ascent) * 48.f / 2048.f);
        EXPECT_FLOAT_EQ(face.descent, -float(l.descent) * 48.f / 2048.f);
        EXPECT_FLOAT_EQ(face.bakePx, 48.f);
        EXPECT_FLOAT_EQ(face.unitsPerEm, 2048.f);
        FT_Done_Face(ft);
    }
    // Liberation's OS/2 carries an x-height.
    {
        const std::vector<uint8_t> f = ReadFile(kLiberation);
        FaceMetrics m;
        FaceMetrics::Read(f.data(), f.size(), m);
        ASSERT_GT(m.x_height, 0);
        ASSERT_TRUE(Build(f, false, {}, face, error)) << error;
        EXPECT_FLOAT_EQ(face.xHeight, float(m.x_height) * 48.f / float(m.units_per_em));
    }
    // No x-height and no 'x': 0.
    ASSERT_TRUE(Build(Script(QV_MAKE_FACE, "noxheight", "nox.ttf"), false, {}, face, error)) << error;
    EXPECT_EQ(face.xHeight, 0.f);
    // Weight classes 0 and 1200.
    for (auto [weight, want] : std::vector<std::pair<uint16_t, int>>{{0, 400}, {1200, 1000}, {700, 700}}) {
        std::vector<uint8_t> f = ReadFile(kDejaVu);
        Put16(f, TableAt(f, "OS/2") + 4, weight);
        ASSERT_TRUE(Build(f, false, {"ascii", 512, 0, {}}, face, error));
        EXPECT_EQ(face.weight, want) << weight;
    }
    FT_Done_FreeType(lib);
}

TEST(FaceBuild, MetricsOnlyFacesAlwaysHoldTheReplacementGlyph) {
    FontFace face;
    std::string error;
    ASSERT_TRUE(Build(ReadFile(kDejaVu), false, {"ascii", 512, 0, {}}, face, error)) << error;
    EXPECT_EQ(face.charsetKey, "ascii");
    const FontGlyph* r = Find(face, 0xFFFD);
    ASSERT_NE(r, nullptr);
    // Added although the charset does not name it: no box, and DejaVu's own U+FFFD advance.
    EXPECT_EQ(r->x0, r->x1);
    EXPECT_FLOAT_EQ(r->advance, 2100.f * 48.f / 2048.f);  // hmtx of DejaVu's U+FFFD glyph
    EXPECT_TRUE(std::is_sorted(face.glyphs.begin(), face.glyphs.end(),
                               [](const FontGlyph& a, const FontGlyph& b) { return a.codepoint < b.codepoint; }));
    EXPECT_EQ(face.glyphs.size(), 95u + 1);  // printable ASCII and the replacement
    // Boxes are FreeType's, scaled to 48 px and turned y-down; advances are hmtx.
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face ft;
    ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &ft), 0);
    const float s = 48.f / 2048.f;
    for (uint32_t cp : {uint32_t('A'), uint32_t('g'), uint32_t('.')}) {
        ASSERT_EQ(FT_Load_Char(ft, cp, FT_LOAD_NO_SCALE), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&ft->glyph->outline, &box);
        const FontGlyph* g = Find(face, cp);
        ASSERT_NE(g, nullptr);
        EXPECT_FLOAT_EQ(g->advance, float(ft->glyph->metrics.horiAdvance) * s) << cp;
        EXPECT_FLOAT_EQ(g->x0, float(box.xMin) * s) << cp;
        EXPECT_FLOAT_EQ(g->y0, -float(box.yMax) * s) << cp;
        EXPECT_FLOAT_EQ(g->y1, -float(box.yMin) * s) << cp;
    }
    FT_Done_Face(ft);
    FT_Done_FreeType(lib);
}

// "fi" of DejaVu with its first glyph also reached by U+E000: two entries, glyph 0x100000 + g,
// the ligature glyph itself in the table with its hmtx advance.
TEST(FaceBuild, LigaturesPerCodePointAndSyntheticGlyphs) {
    const std::vector<uint8_t> f = Script(QV_MAKE_FACE, "alias", "alias.ttf");
    FontFace face;
    std::string error;
    ASSERT_TRUE(Build(f, false, {"ascii+u+E000", 512, 1, {}}, face, error)) << error;
    std::vector<LigatureRule> rules;
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face ft;
    ASSERT_EQ(FT_New_Memory_Face(lib, f.data(), FT_Long(f.size()), 0, &ft), 0);
    const uint32_t fGlyph = FT_Get_Char_Index(ft, 'f'), iGlyph = FT_Get_Char_Index(ft, 'i');
    ASSERT_EQ(FT_Get_Char_Index(ft, 0xE000), fGlyph);
    int fi = 0;
    uint32_t fiGlyph = 0;
    for (const FontLigature& l : face.ligatures) {
        if (l.count == 2 && l.components[1] == 'i' && (l.components[0] == 'f' || l.components[0] == 0xE000)) {
            ++fi;
            fiGlyph = l.glyph;
        }
    }
    EXPECT_EQ(fi, 2);
    ASSERT_GE(fiGlyph, kSyntheticCodepointBase);
    const FontGlyph* g = Find(face, fiGlyph);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(FT_Load_Glyph(ft, fiGlyph - kSyntheticCodepointBase, FT_LOAD_NO_SCALE), 0);
    EXPECT_FLOAT_EQ(g->advance, float(ft->glyph->metrics.horiAdvance) * 48.f / 2048.f);
    EXPECT_TRUE(std::is_sorted(face.ligatures.begin(), face.ligatures.end(),
                               [](const FontLigature& a, const FontLigature& b) { return a.components[0] < b.components[0]; }));
    (void)iGlyph;
    FT_Done_Face(ft);
    FT_Done_FreeType(lib);
    // No ligatures asked: none built, no synthetic glyphs.
    ASSERT_TRUE(Build(f, false, {"ascii+u+E000", 512, 0, {}}, face, error));
    EXPECT_TRUE(face.ligatures.empty());
    EXPECT_LT(face.glyphs.back().codepoint, kSyntheticCodepointBase);
}

// The kerning table is the extraction re-keyed by code point, and a run's advances plus
// kerning equal HarfBuzz's with kern on and liga off, at 48 px.
TEST(FaceBuild, AdvancesAndKerningMatchHarfBuzz) {
    const std::vector<uint8_t> f = ReadFile(kDejaVu);
    FontFace face;
    std::string error;
    const std::string charset = "ascii+latin1+u+0370-03FF+u+0400-04FF";
    ASSERT_TRUE(Build(f, false, {charset, 512, 0, {}}, face, error)) << error;
    ASSERT_FALSE(face.kerning.empty());
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(f.data()), unsigned(f.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hf = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(hf);
    const float s = 48.f / 2048.f;
    const char* samples[] = {"AVATAR Wave To, Yes LT", "Καλημέρα ΑΥΤΟ Τα", "Съешь же ещё ГАГА Тут"};
    int kerned = 0;
    for (const char* text : samples) {
        hb_buffer_t* buf = hb_buffer_create();
        hb_buffer_add_utf8(buf, text, -1, 0, -1);
        hb_buffer_guess_segment_properties(buf);
        hb_feature_t features[] = {{HB_TAG('k', 'e', 'r', 'n'), 1, 0, ~0u}, {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u}};
        hb_shape(font, buf, features, 2);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        // Our run: the advance of each code point plus the kerning with the next one.
        std::vector<uint32_t> cps;
        for (const char* p = text; *p;) {
            const uint8_t c = uint8_t(*p);
            uint32_t cp = c;
            int len = 1;
            if (c >= 0xE0) cp = c & 0x0F, len = 3;
            else if (c >= 0xC0) cp = c & 0x1F, len = 2;
            for (int k = 1; k < len; ++k) cp = cp << 6 | (uint8_t(p[k]) & 0x3F);
            cps.push_back(cp);
            p += len;
        }
        ASSERT_EQ(cps.size(), n) << text;
        for (size_t i = 0; i < cps.size(); ++i) {
            const FontGlyph* g = Find(face, cps[i]);
            ASSERT_NE(g, nullptr) << text << " " << i;
            float ours = g->advance;
            if (i + 1 < cps.size()) {
                auto it = std::lower_bound(face.kerning.begin(), face.kerning.end(), std::make_pair(cps[i], cps[i + 1]),
                                           [](const FontKernPair& k, const std::pair<uint32_t, uint32_t>& v) {
                                               return k.first != v.first ? k.first < v.first : k.second < v.second;
                                           });
                if (it != face.kerning.end() && it->first == cps[i] && it->second == cps[i + 1]) {
                    ours += it->adjust;
                    ++kerned;
                }
            }
            EXPECT_NEAR(ours, float(pos[i].x_advance) * s, 0.001) << text << " at " << i;
            (void)info;
        }
        hb_buffer_destroy(buf);
    }
    EXPECT_GT(kerned, 5);
    hb_font_destroy(font);
    hb_face_destroy(hf);
    hb_blob_destroy(blob);
}

TEST(FaceBuild, BakedFacesHaveAtlasCellsForWantedCodePoints) {
    FontFace face;
    std::vector<uint8_t> texels;
    std::string error;
    const std::vector<uint8_t> f = ReadFile(kDejaVu);
    FontCharsetSpec spec{"ascii", 512, 1, {'A', 'f', 'i'}};
    ASSERT_TRUE(FontLoad::BuildFace(f.data(), f.size(), true, spec, face, texels, error)) << error;
    EXPECT_EQ(face.atlasWidth, 512);
    ASSERT_EQ(texels.size(), size_t(face.atlasWidth) * face.atlasHeight);
    const FontGlyph* a = Find(face, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_LT(a->uMin, a->uMax);
    EXPECT_FLOAT_EQ(a->advance, 1401.f * 48.f / 2048.f);  // DejaVu Sans 'A' hmtx advance
    EXPECT_TRUE(std::any_of(texels.begin(), texels.end(), [](uint8_t t) { return t > 128; }));
    // "fi" is wanted through its components, so its ligature glyph has a cell too.
    const FontLigature* fi = nullptr;
    for (const FontLigature& l : face.ligatures)
        if (l.count == 2 && l.components[0] == 'f' && l.components[1] == 'i') fi = &l;
    ASSERT_NE(fi, nullptr);
    const FontGlyph* g = Find(face, fi->glyph);
    ASSERT_NE(g, nullptr);
    EXPECT_LT(g->uMin, g->uMax);
    const FontGlyph* b = Find(face, 'B');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uMin, b->uMax);  // not wanted yet: no cell
}

TEST(FaceBuild, RefusalsGiveTheirTexts) {
    FontFace face;
    std::string error;
    std::vector<uint8_t> f = ReadFile(kDejaVu);
    EXPECT_FALSE(Build(std::vector<uint8_t>(64, 0), false, {}, face, error));
    EXPECT_EQ(error, "not an OpenType face (head/hhea missing or unreadable)");
    // A loca that points past glyf: stb_truetype never sees it.
    std::vector<uint8_t> bad = f;
    const size_t loca = TableAt(bad, "loca");
    Put16(bad, loca + 2 * 40, 0xFFFF);
    EXPECT_FALSE(Build(bad, false, {}, face, error));
    EXPECT_EQ(error, "the font's tables are malformed: loca points outside glyf");
    EXPECT_FALSE(Build(f, false, {"no-such-set", 512, 0, {}}, face, error));
    EXPECT_FALSE(error.empty());
}

TEST(FaceBuild, CffFacesBuildMetricsOnly) {
    const std::vector<uint8_t> f = Script(QV_MAKE_FACE, "cff", "boxes.otf");
    FontFace face;
    std::string error;
    ASSERT_TRUE(Build(f, false, {"ascii", 512, 1, {}}, face, error)) << error;
    EXPECT_EQ(face.cffOutlines, 1);
    EXPECT_EQ(face.unhinted, 1);
    const FontGlyph* a = Find(face, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->advance, 600.f * 48.f / 1000.f);
    EXPECT_FLOAT_EQ(a->y0, -600.f * 48.f / 1000.f);  // the box of glyph 1 is 600 high
}

// The distance field reads the point before each line, so a CFF outline that draws before
// its first move is refused rather than read from before its points; the check refuses the
// face before any outline is built, baked or not.
TEST(FaceBuild, CffOutlinesMustOpenWithAMove) {
    const struct {
        const char* mode;
        bool builds;
    } rows[] = {{"cff", true}, {"cff-draws-first", false}};
    for (const auto& r : rows) {
        const std::vector<uint8_t> f = Script(QV_MAKE_FACE, r.mode, std::string(r.mode) + ".otf");
        for (bool bake : {false, true}) {
            FontFace face;
            std::string error;
            const bool built = Build(f, bake, {"ascii", 512, 1, {'A'}}, face, error);
            EXPECT_EQ(built, r.builds) << r.mode << (bake ? " baked: " : ": ") << error;
            if (!built) {
                EXPECT_EQ(error, "the font's tables are malformed: glyph 1: a CFF outline draws before its first move") << r.mode;
            }
        }
    }
}

std::string Repeat(const std::string& hex, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += hex;
    return out;
}

// Local subroutines 0..n-1 where each calls the next `fanout` times and the last returns.
std::string SubrChain(int n, int fanout) {
    std::string args;
    for (int k = 0; k < n; ++k) {
        char call[16];
        std::snprintf(call, sizeof call, "%02x0a", unsigned(0x20 + k + 1) & 0xFF);
        args += " s:" + (k + 1 < n ? Repeat(call, fanout) : std::string()) + "0b";
    }
    return args;
}

// Each glyph's Type 2 charstring is run before stb_truetype sees the face: what its
// interpreter lacks or would read out of bounds, and what the charstring format does not
// allow (argument counts, a width past the first stack-clearing operator, stems after the
// outline or past 96, an accented endchar, an unknown operator), is refused with the reason,
// and the sound programs at each limit still build and bake. Numbers: 8b is 0, ef is 100, 20 is -107 (local
// subroutine 0 after the bias of a small INDEX).
TEST(FaceBuild, CffCharstringsAreCheckedBeforeAnyOutline) {
    const std::string box = "8b8b15 ef8b05 8bef05 ";
    const struct {
        const char* name;
        std::string args;
        const char* why;  // empty when the face builds
    } rows[] = {
        {"plain", box + "0e", ""},
        {"local subroutine", "8b8b15 200a 0e s:ef8b058bef050b", ""},
        {"global subroutine", "8b8b15 201d 0e g:ef8b050b", ""},
        {"width before the move", "ef8b8b15 ef8b05 0e", ""},
        {"width on endchar", "ef0e", ""},
        {"48 arguments", "8b8b15 " + Repeat("ef8b8bef2727", 8) + "05 0e", ""},
        {"49 arguments", Repeat("8b", 49) + "15 0e", "glyph 1: a CFF charstring pushes past 48 arguments"},
        {"10 nested calls", "8b8b15 200a 0e" + SubrChain(10, 1), ""},
        {"11 nested calls", "8b8b15 200a 0e" + SubrChain(11, 1), "glyph 1: CFF subroutine calls nest deeper than 10"},
        {"unbiased number", "8b8b15 8b0a 0e s:0b", "glyph 1: a CFF charstring calls a subroutine that is not there"},
        {"no subroutines", "8b8b15 200a 0e", "glyph 1: a CFF charstring calls a subroutine that is not there"},
        {"reserved operator", "8b8b15 02 0e", "glyph 1: a CFF charstring uses operator 2, which Type 2 charstrings do not define"},
        {"CFF2's blend", "8b8b15 8b8b8b10 0e", "glyph 1: a CFF charstring uses operator 16, which Type 2 charstrings do not define"},
        {"reserved escape", "8b8b15 0c26 0e", "glyph 1: a CFF charstring uses operator 12 38, which Type 2 charstrings do not define"},
        {"arithmetic escape", "8b8b15 8b8b0c0a 0e", "glyph 1: a CFF charstring uses the Type 2 operator add (12 10), which outlines here do not run"},
        {"dotsection", "8b8b15 0c00 0e", "glyph 1: a CFF charstring uses the Type 2 operator dotsection (12 0), which outlines here do not run"},
        {"draws first", "ef8b05 0e", "glyph 1: a CFF outline draws before its first move"},
        {"too few arguments", "8b8b15 ef05 0e", "glyph 1: a CFF charstring gives rlineto 1 argument, which it does not take"},
        {"odd line arguments", "8b8b15 ef8bef05 0e", "glyph 1: a CFF charstring gives rlineto 3 arguments, which it does not take"},
        {"curve arguments short of six", "8b8b15 " + Repeat("ef", 7) + "08 0e", "glyph 1: a CFF charstring gives rrcurveto 7 arguments"},
        {"hhcurveto arguments", "8b8b15 " + Repeat("ef", 6) + "1b 0e", "glyph 1: a CFF charstring gives hhcurveto 6 arguments"},
        {"flex", "8b8b15 " + Repeat("ef", 12) + "8b 0c23 0e", ""},
        {"flex with one more", "8b8b15 " + Repeat("ef", 13) + "8b 0c23 0e", "glyph 1: a CFF charstring gives flex 14 arguments"},
        {"width on a later move", "8b8b15 8b8b8b15 0e", "glyph 1: a CFF charstring gives rmoveto 3 arguments"},
        {"width twice", "efef8b8b15 0e", "glyph 1: a CFF charstring gives rmoveto 4 arguments"},
        {"accented endchar", "8b8b15 8b8b8b8b0e", "glyph 1: a CFF charstring builds an accented glyph with endchar"},
        {"stem after the outline began", "8b8b15 8bef01 ef8b05 0e", "glyph 1: a CFF charstring declares a stem after its outline or hint masks began"},
        {"stem after a hint mask", "8bef12 13 80 8bef17 8b8b15 0e", "glyph 1: a CFF charstring declares a stem after its outline or hint masks began"},
        {"mask arguments after the outline began", "8bef12 8b8b15 8bef13 c0 0e", "glyph 1: a CFF charstring gives hintmask 2 arguments"},
        // Eight stems and the vertical one the mask implies take two mask bytes; one byte would
        // leave ff to be read as a number that swallows the rest.
        {"implied vertical stem", Repeat("8bef", 8) + "12 8bef 13 ffff 8b8b15 0e", ""},
        {"96 stems", Repeat(Repeat("8bef", 24) + "12 ", 4) + "13 " + Repeat("ff", 12) + " 8b8b15 0e", ""},
        {"97 stems", Repeat(Repeat("8bef", 24) + "12 ", 4) + "8bef12 8b8b15 0e", "glyph 1: a CFF charstring declares more than 96 stems"},
        {"97 stems by a mask", Repeat(Repeat("8bef", 24) + "12 ", 4) + "8bef13 " + Repeat("ff", 13) + " 8b8b15 0e",
         "glyph 1: a CFF charstring declares more than 96 stems"},
        {"no endchar", box, "glyph 1: a CFF charstring ends without endchar"},
        {"subroutine without return", "8b8b15 200a 0e s:ef8b05", "glyph 1: a CFF subroutine ends without return"},
        {"return outside", "8b8b15 0b 0e", "glyph 1: a CFF charstring returns outside a subroutine"},
        {"endchar in a subroutine", "8b8b15 200a s:ef8b058bef050e", ""},
        {"past 16 bits", "8b8b15 1c7fff8b05 1c7fff8b05 0e", "glyph 1: a CFF outline point lies outside 16-bit coordinates"},
        {"hint mask past the end", "8b8b01 13", "glyph 1: a CFF hint mask runs past its charstring"},
        {"number cut short", "8b8b15 1c7f", "glyph 1: a CFF charstring ends inside a number"},
        {"escape cut short", "8b8b15 0c", "glyph 1: a CFF charstring ends inside an operator"},
        {"too many points", "8b8b15 200a 0e" + SubrChain(9, 4).replace(SubrChain(9, 4).rfind("s:0b"), 4, "s:ef8b058bef05278b058b27050b"),
         "glyph 1: a CFF outline has too many points"},
        {"too many operations", "8b8b15 200a 0e" + SubrChain(10, 6), "glyph 1: a CFF charstring takes too many operations"},
        // 65538 bytes of lines that come back to the start.
        {"longer than 65535 bytes", "8b8b15 8bef058b2705*10922 0e",
         "glyph 1: a CFF charstring is longer than 65535 bytes"},
        {"offsets out of order", box + "0e bad-offsets", "CFF charstring offsets are malformed"},
        {"Type 1 charstrings", box + "0e type-1", "CFF charstrings are not Type 2 charstrings"},
    };
    std::vector<std::string> args;
    for (const auto& r : rows) args.push_back(r.args);
    // The faces are made once a process: a repeat checks the same bytes again.
    static const std::vector<std::vector<uint8_t>> faces = RawCffFaces(args);
    ASSERT_EQ(faces.size(), std::size(rows));
    for (size_t i = 0; i < faces.size(); ++i) {
        const auto& r = rows[i];
        const std::vector<uint8_t>& f = faces[i];
        ASSERT_FALSE(f.empty()) << r.name << ": make-face.py wrote no face";
        SfntCheck::Face checked;
        std::string why;
        const bool ok = SfntCheck::Check(f.data(), f.size(), checked, why);
        EXPECT_EQ(ok, !*r.why) << r.name << ": " << why;
        if (!ok) {
            EXPECT_NE(why.find(r.why), std::string::npos) << r.name << ": " << why;
        }
        for (bool bake : {false, true}) {
            FontFace face;
            std::string error;
            // The refusal is one line that names the glyph and the reason.
            EXPECT_EQ(Build(f, bake, {"ascii", 512, 1, {'A'}}, face, error), !*r.why) << r.name << ": " << error;
            if (*r.why) {
                EXPECT_EQ(error.rfind("the font's tables are malformed: ", 0), 0u) << r.name << ": " << error;
                EXPECT_NE(error.find(r.why), std::string::npos) << r.name << ": " << error;
                EXPECT_EQ(error.find('\n'), std::string::npos) << r.name;
            }
        }
    }
}

// The CFF faces Debian ships in fonts-urw-base35, fonts-mathjax and fonts-font-awesome pass
// the check and bake: the check refuses nothing a real face does, and every shape holds the
// vertices it counted. FreeType (FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) reads the same
// outlines: each of its contours of n on-curve points is the move and n segments (the
// closing one drawn when it is not already there) that the check counted for the glyph.
TEST(FaceBuild, RealCffFacesPassTheCharstringCheck) {
    const struct {
        const char* dir;
        const char* package;
        int faces;
    } sources[] = {{"/usr/share/fonts/opentype/urw-base35", "fonts-urw-base35", 35},
                   {"/usr/share/fonts/opentype/mathjax", "fonts-mathjax", 24},
                   {"/usr/share/fonts/opentype/font-awesome", "fonts-font-awesome", 1}};
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    uint64_t glyphs = 0, shorter = 0, dropped = 0;
    for (const auto& source : sources) {
        ASSERT_TRUE(std::filesystem::is_directory(source.dir)) << source.package << " is not installed";
        int faces = 0;
        for (const auto& entry : std::filesystem::directory_iterator(source.dir)) {
            if (entry.path().extension() != ".otf") continue;
            const std::vector<uint8_t> f = ReadFile(entry.path().string());
            SfntCheck::Face checked;
            std::string why;
            EXPECT_TRUE(SfntCheck::Check(f.data(), f.size(), checked, why)) << entry.path() << ": " << why;
            EXPECT_NE(checked.cffLength, 0u) << entry.path();
            FontFace face;
            std::string error;
            // Latin, the arrows MathJax's vector faces hold, and Font Awesome's private-use icons.
            EXPECT_TRUE(Build(f, true, {"ascii+latin1+u+2190-21FF+u+F000-F2FF", 512, 1, {}}, face, error)) << entry.path() << ": " << error;
            ++faces;
            FT_Face ft;
            ASSERT_EQ(FT_New_Memory_Face(lib, f.data(), FT_Long(f.size()), 0, &ft), 0) << entry.path();
            ASSERT_EQ(checked.cffVertices.size(), size_t(ft->num_glyphs)) << entry.path();
            for (FT_Long g = 0; g < ft->num_glyphs; ++g) {
                ASSERT_EQ(FT_Load_Glyph(ft, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0) << entry.path() << " glyph " << g;
                const FT_Outline& o = ft->glyph->outline;
                uint32_t vertices = 0;
                for (int c = 0, start = 0; c < o.n_contours; start = o.contours[c++] + 1) {
                    vertices += 1;
                    for (int k = start; k <= o.contours[c]; ++k) vertices += FT_CURVE_TAG(o.tags[k]) == FT_CURVE_TAG_ON;
                }
                // FreeType drops lines of no length, which the check counts as they are drawn.
                const uint32_t counted = checked.cffVertices[size_t(g)];
                EXPECT_LE(vertices, counted) << entry.path() << " glyph " << g;
                shorter += vertices < counted;
                dropped += counted - std::min(vertices, counted);
                ++glyphs;
            }
            FT_Done_Face(ft);
        }
        EXPECT_EQ(faces, source.faces) << source.dir;
    }
    FT_Done_FreeType(lib);
    // Measured: 84 glyphs of 31,727 hold 183 such lines (fontTools finds 181 lines that end where
    // they start); every other glyph's outline is FreeType's, vertex for vertex.
    EXPECT_LE(shorter, 84u);
    EXPECT_LE(dropped, 183u);
    EXPECT_GT(glyphs, 20000u);
}

TEST(InstanceVariable, DefaultWeightKeepsTheBytes) {
    const std::vector<uint8_t> vf = Script(QV_MAKE_VARIABLE, "build", "vf.ttf");
    for (float w : {0.f, -1.f, 400.f}) {
        const uint8_t* data = vf.data();
        size_t size = vf.size();
        std::vector<uint8_t> storage;
        std::string error;
        ASSERT_TRUE(FontLoad::InstanceVariable(w, data, size, storage, error)) << w;
        EXPECT_EQ(data, vf.data()) << w;
        EXPECT_TRUE(storage.empty());
    }
    const uint8_t* data = vf.data();
    size_t size = vf.size();
    std::vector<uint8_t> storage;
    std::string error;
    ASSERT_TRUE(FontLoad::InstanceVariable(700, data, size, storage, error)) << error;
    EXPECT_EQ(data, storage.data());
    FaceMetrics m;
    ASSERT_TRUE(FaceMetrics::Read(data, size, m));
    EXPECT_EQ(m.weight_class, 700);
    // A static face asked for a weight is refused by the instancer, with its text.
    const std::vector<uint8_t> dejavu = ReadFile(kDejaVu);
    data = dejavu.data();
    size = dejavu.size();
    EXPECT_FALSE(FontLoad::InstanceVariable(700, data, size, storage, error));
    EXPECT_EQ(error, "a variable face needs head, hhea, hmtx, maxp, loca, glyf, OS/2 and fvar");
}

// Builds run on font-load workers: four threads building one face agree with one thread.
TEST(FaceBuild, ConcurrentBuildsAgree) {
    const std::vector<uint8_t> f = ReadFile(kDejaVu);
    FontFace one;
    std::string error;
    ASSERT_TRUE(Build(f, false, {}, one, error));
    std::vector<FontFace> faces(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            std::string e;
            Build(f, false, {}, faces[size_t(i)], e);
        });
    for (auto& t : threads) t.join();
    for (const FontFace& face : faces) {
        ASSERT_EQ(face.glyphs.size(), one.glyphs.size());
        ASSERT_EQ(face.kerning.size(), one.kerning.size());
        for (size_t k = 0; k < face.kerning.size(); ++k) EXPECT_EQ(face.kerning[k].adjust, one.kerning[k].adjust);
        for (size_t k = 0; k < face.glyphs.size(); ++k) EXPECT_EQ(face.glyphs[k].advance, one.glyphs[k].advance);
    }
}

}  // namespace
