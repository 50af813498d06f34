#include "Ui/Fonts/SdfBake.h"

#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";  // has no U+FFFD

std::vector<uint8_t> ReadFont(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

const QvFontGlyph* Find(const QvFont& f, uint32_t cp) {
    for (const QvFontGlyph& g : f.glyphs)
        if (g.codepoint == cp) return &g;
    return nullptr;
}

// The cook's settings, baked once for the tests that read a whole face.
struct CookBake {
    std::vector<uint8_t> bytes = ReadFont(kDejaVu);
    SdfBakeSettings settings;
    SdfBakeResult result;
    std::string error;
    bool ok = false;
    CookBake() {
        settings.probeKerning = true;
        ok = SdfBake::Bake(bytes.data(), bytes.size(), settings, result, error);
    }
};

const CookBake& Cooked() {
    static const CookBake bake;
    return bake;
}

}  // namespace

TEST(SdfBake, BakeKeyText) {
    SdfBakeSettings s;
    EXPECT_EQ(SdfBake::BakeKey(s),
              "qvfont2;px=48;pad=4;range=2048;page=512;edge=128;gutter=1;packer=shelf1;"
              "charset=ascii+currency+latin-ext-a+latin1+letterlike+punctuation");
    s.emScale = true;
    s.charset = "U+41";
    EXPECT_EQ(SdfBake::BakeKey(s), "qvfont2;px=48;pad=4;range=2048;page=512;edge=128;gutter=1;packer=shelf1;charset=u+0041;em=1");
    s.charset = "bogus";
    EXPECT_NE(SdfBake::BakeKey(s).find(";charset=bogus;em=1"), std::string::npos);
}

TEST(SdfBake, SettingRefusals) {
    std::vector<uint8_t> font = ReadFont(kLiberation);
    ASSERT_FALSE(font.empty());
    struct Case {
        const char* name;
        void (*mutate)(SdfBakeSettings&);
        const char* message;  // null: accepted
    } cases[] = {
        {"range 8 pad 4", [](SdfBakeSettings&) {}, nullptr},
        {"tolerance", [](SdfBakeSettings& s) { s.distanceRange = 8.0005f; }, nullptr},
        {"over", [](SdfBakeSettings& s) { s.distanceRange = 8.002f; },
         "sdfPadding 4 covers only 8.000000 px, less than the requested distanceRange 8.002000 -- raise the padding or lower the range"},
        {"bakePx", [](SdfBakeSettings& s) { s.bakePx = 0; }, "bakePx 0"},
        {"range", [](SdfBakeSettings& s) { s.distanceRange = 0; }, "distanceRange must be positive"},
        {"charset", [](SdfBakeSettings& s) { s.charset = "U+110000"; }, "charset token 'U+110000' reaches past U+10FFFF"},
        {"absent", [](SdfBakeSettings& s) { s.charset = "u+4E00-4E10"; }, "the font carries none of the charset's codepoints"},
        {"kerning 1024", [](SdfBakeSettings& s) { s.probeKerning = true; s.charset = "u+E000-E3FF"; },
         "the font carries none of the charset's codepoints"},  // past the cap check
        {"kerning 1025", [](SdfBakeSettings& s) { s.probeKerning = true; s.charset = "u+E000-E400"; },
         "charset selects 1025 codepoints, past the 1024 cap the pairwise kerning probe can serve -- teach the cook the "
         "kern-table walk before raising it"},
        {"metrics", [](SdfBakeSettings& s) { s.bakePx = 400; s.charset = "u+41-42"; s.wantedCodepoints = {0x7A}; },
         "glyph U+0041 has metrics outside the container's 8.8 fixed range -- the bake size is too large"},
    };
    for (const Case& c : cases) {
        SdfBakeSettings s;
        s.charset = "u+41";
        c.mutate(s);
        SdfBakeResult r;
        std::string err;
        bool ok = SdfBake::Bake(font.data(), font.size(), s, r, err);
        if (!c.message) {
            EXPECT_TRUE(ok) << c.name << ": " << err;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(err, c.message) << c.name;
        }
    }
    SdfBakeResult r;
    std::string err;
    EXPECT_FALSE(SdfBake::Bake(nullptr, 0, SdfBakeSettings{}, r, err));
    EXPECT_EQ(err, "empty font buffer");
    std::vector<uint8_t> junk(4096, 0x5A);
    EXPECT_FALSE(SdfBake::Bake(junk.data(), junk.size(), SdfBakeSettings{}, r, err));
    EXPECT_EQ(err, "stb_truetype could not parse the font");
    EXPECT_FALSE(SdfBake::BakeFile("/nonexistent.ttf", SdfBakeSettings{}, r, err));
    EXPECT_EQ(err, "cannot open /nonexistent.ttf");
}

TEST(SdfBake, FieldsAreStbFieldsAtTheirAtlasPlaces) {
    const CookBake& b = Cooked();
    ASSERT_TRUE(b.ok) << b.error;
    const QvFont& f = b.result.font;
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, b.bytes.data(), stbtt_GetFontOffsetForIndex(b.bytes.data(), 0)));
    float scale = stbtt_ScaleForPixelHeight(&info, 48);
    for (uint32_t cp : {uint32_t('A'), uint32_t('g'), 0xE9u, 0x20ACu, 0xFFFDu}) {
        const QvFontGlyph* g = Find(f, cp);
        ASSERT_NE(g, nullptr) << cp;
        int w, h, xo, yo;
        unsigned char* sdf = stbtt_GetGlyphSDF(&info, scale, stbtt_FindGlyphIndex(&info, int(cp)), 4, 128, 255.0f / 8.0f,
                                               &w, &h, &xo, &yo);
        ASSERT_NE(sdf, nullptr);
        EXPECT_EQ(g->left, xo * 256);
        EXPECT_EQ(g->top, yo * 256);
        EXPECT_EQ(g->right, (xo + w) * 256);
        EXPECT_EQ(g->bottom, (yo + h) * 256);
        // Recover the atlas position from the 16-bit rectangle.
        int x = int(std::lround(g->u0 / 65535.0 * f.atlasWidth));
        int y = int(std::lround(g->v0 / 65535.0 * f.atlasHeight));
        for (int r = 0; r < h; ++r)
            ASSERT_EQ(std::memcmp(f.atlas + size_t(y + r) * f.atlasWidth + x, sdf + size_t(r) * w, size_t(w)), 0)
                << "U+" << std::hex << cp << " row " << r;
        stbtt_FreeSDF(sdf, nullptr);
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&info, int(cp), &adv, &lsb);
        EXPECT_EQ(g->advance, QvFont::ToFixed88(adv * scale));
    }
    // A space carries only its advance.
    const QvFontGlyph* space = Find(f, ' ');
    ASSERT_NE(space, nullptr);
    EXPECT_GT(space->advance, 0);
    EXPECT_EQ(space->u0 | space->v0 | space->u1 | space->v1, 0);
    EXPECT_EQ(space->left | space->top | space->right | space->bottom, 0);
    EXPECT_EQ(f.charsetKey, "ascii+currency+latin-ext-a+latin1+letterlike+punctuation");
    EXPECT_EQ(f.glyphs.back().codepoint, 0xFFFDu);
    EXPECT_EQ(f.atlasHeight % 4, 0);
    // Kerning was probed: the A-V pair of this face pulls together.
    bool av = false;
    for (const QvFontKern& k : f.kerning) {
        if (k.first == 'A' && k.second == 'V') {
            av = true;
            EXPECT_EQ(k.adjust, QvFont::ToFixed88(stbtt_GetCodepointKernAdvance(&info, 'A', 'V') * scale));
            EXPECT_LT(k.adjust, 0);
        }
        EXPECT_NE(k.adjust, 0);
    }
    EXPECT_TRUE(av);
}

TEST(SdfBake, RoundTripThroughAFile) {
    const CookBake& b = Cooked();
    ASSERT_TRUE(b.ok) << b.error;
    std::string path = (std::filesystem::temp_directory_path() / ("bake-" + std::to_string(getpid()) + ".qvfont")).string();
    ASSERT_TRUE(QvFont::WriteFile(path, b.result.font));
    QvFont back;
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(QvFont::ReadFile(back, bytes, path, err)) << err;
    std::filesystem::remove(path);
    const QvFont& f = b.result.font;
    ASSERT_EQ(back.glyphs.size(), f.glyphs.size());
    EXPECT_EQ(std::memcmp(back.glyphs.data(), f.glyphs.data(), f.glyphs.size() * sizeof(QvFontGlyph)), 0);
    ASSERT_EQ(back.kerning.size(), f.kerning.size());
    EXPECT_EQ(std::memcmp(back.kerning.data(), f.kerning.data(), f.kerning.size() * sizeof(QvFontKern)), 0);
    ASSERT_EQ(back.atlasByteCount, f.atlasByteCount);
    EXPECT_EQ(std::memcmp(back.atlas, f.atlas, f.atlasByteCount), 0);
    EXPECT_EQ(back.charsetKey, f.charsetKey);
    EXPECT_EQ(back.atlasWidth, f.atlasWidth);
    EXPECT_EQ(back.atlasHeight, f.atlasHeight);
    EXPECT_EQ(QvFont::ToFixed88(back.ascent), QvFont::ToFixed88(f.ascent));
}

TEST(SdfBake, SynthesizedReplacementIsAHollowBox) {
    std::vector<uint8_t> font = ReadFont(kLiberation);
    SdfBakeSettings s;
    s.charset = "ascii";
    SdfBakeResult r;
    std::string err;
    ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, r, err)) << err;
    const QvFont& f = r.font;
    const QvFontGlyph& g = f.glyphs.back();
    ASSERT_EQ(g.codepoint, 0xFFFDu);
    const float A = f.ascent;
    const float H = std::max(0.68f * A, 4.0f), W = std::max(0.62f * H, 3.0f), T = std::max(0.1f * H, 1.0f);
    EXPECT_EQ(g.left, -4 * 256);
    EXPECT_EQ(g.top, -(int(H) + 4) * 256);
    EXPECT_EQ(g.right - g.left, (8 + int(W)) * 256);
    EXPECT_EQ(g.bottom, 4 * 256);  // the outline stands on the baseline; the padding reaches below
    EXPECT_EQ(g.advance, QvFont::ToFixed88(W + 2 * T));
    int x = int(std::lround(g.u0 / 65535.0 * f.atlasWidth)), y = int(std::lround(g.v0 / 65535.0 * f.atlasHeight));
    auto texel = [&](float cx, float cy) { return f.atlas[size_t(y + int(cy)) * f.atlasWidth + x + int(cx)]; };
    EXPECT_LT(texel(4 + W / 2, 4 + H / 2), 128);  // the hollow middle is outside
    EXPECT_GT(texel(4 + T / 2, 4 + H / 2), 128);  // the left stroke is inside
    EXPECT_LT(texel(0, 0), 128);                  // the padding corner is outside
}

TEST(SdfBake, AnOpenedLookupStandsForTheCheckOverItsOwnBytesOnly) {
    for (const char* path : {kDejaVu, kLiberation}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> font = ReadFont(path);
        ASSERT_FALSE(font.empty());
        SdfBakeSettings s;
        s.charset = "ascii+latin1";
        s.emScale = true;
        s.wantedCodepoints = {'A', 'g', 0xE9};
        SdfBakeResult plain;
        std::string err;
        ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, plain, err)) << err;

        SdfBake::GlyphLookup opened, unopened;
        ASSERT_TRUE(opened.Open(font.data(), font.size(), err)) << err;
        for (const SdfBake::GlyphLookup* lookup : {&opened, &unopened}) {
            SdfBakeResult r;
            ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, r, err, *lookup)) << err;
            EXPECT_EQ(r.pixels, plain.pixels);
            EXPECT_EQ(r.exactUvs, plain.exactUvs);
            ASSERT_EQ(r.font.glyphs.size(), plain.font.glyphs.size());
            for (size_t i = 0; i < r.font.glyphs.size(); ++i)
                EXPECT_EQ(std::memcmp(&r.font.glyphs[i], &plain.font.glyphs[i], sizeof(QvFontGlyph)), 0) << i;
        }
        // The same start with a shorter length, and a copy cut short elsewhere: both are
        // other bytes, checked again and refused.
        const std::vector<uint8_t> cut(font.begin(), font.begin() + long(font.size() / 2));
        SdfBakeResult r;
        EXPECT_FALSE(SdfBake::Bake(font.data(), font.size() / 2, s, r, err, opened));
        EXPECT_FALSE(SdfBake::Bake(cut.data(), cut.size(), s, r, err, opened));
        EXPECT_FALSE(SdfBake::Bake(cut.data(), cut.size(), s, r, err));
    }
}

TEST(SdfBake, ReusedFieldsAreTheBytesTheSearchGives) {
    const std::vector<uint8_t> liberation = ReadFont(kLiberation), dejavu = ReadFont(kDejaVu);
    ASSERT_FALSE(liberation.empty());
    ASSERT_FALSE(dejavu.empty());
    auto settings = [](std::vector<uint32_t> wanted, float range) {
        SdfBakeSettings s;
        s.charset = "ascii+latin1";
        s.emScale = true;
        s.distanceRange = range;
        s.wantedCodepoints = std::move(wanted);
        return s;
    };
    auto expectSame = [](const SdfBakeResult& a, const SdfBakeResult& b) {
        EXPECT_EQ(a.pixels, b.pixels);
        EXPECT_EQ(a.exactUvs, b.exactUvs);
        ASSERT_EQ(a.font.glyphs.size(), b.font.glyphs.size());
        for (size_t i = 0; i < a.font.glyphs.size(); ++i)
            EXPECT_EQ(std::memcmp(&a.font.glyphs[i], &b.font.glyphs[i], sizeof(QvFontGlyph)), 0) << i;
    };
    // A face baked, then grown by more code points; the same glyphs at another range and
    // the same code points of another face share nothing with it.
    struct Case {
        const char* name;
        const std::vector<uint8_t>* font;
        std::vector<uint32_t> wanted;
        float range;
        uint64_t reused;  // fields an earlier case of the table rendered
    };
    SdfBake::ForgetReusedFields();
    const Case cases[] = {
        {"first", &liberation, {'A', 'b', 'c'}, 7.0f, 0},
        {"again", &liberation, {'A', 'b', 'c'}, 7.0f, 3},  // its U+FFFD is drawn, not searched
        {"grown", &liberation, {'A', 'b', 'c', 'x', 0xE9}, 7.0f, 3},
        {"range", &liberation, {'A', 'b', 'c'}, 6.0f, 0},
        {"face", &dejavu, {'A', 'b', 'c'}, 7.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdfBakeSettings s = settings(c.wanted, c.range);
        SdfBakeResult searched, reused;
        std::string err;
        ASSERT_TRUE(SdfBake::Bake(c.font->data(), c.font->size(), s, searched, err)) << err;
        EXPECT_EQ(searched.work.reusedFields, 0u);
        s.reuseFields = true;
        // A copy of the bytes: the reuse follows what the bytes are, not where they lie.
        const std::vector<uint8_t> copy = *c.font;
        ASSERT_TRUE(SdfBake::Bake(copy.data(), copy.size(), s, reused, err)) << err;
        EXPECT_EQ(reused.work.reusedFields, c.reused);
        expectSame(reused, searched);
    }
}

TEST(SdfBake, WantedListBakesOnlyWantedFields) {
    std::vector<uint8_t> font = ReadFont(kDejaVu);
    SdfBakeSettings s;
    s.charset = "u+41-42";
    s.emScale = true;
    s.wantedCodepoints = {0x41};
    SdfBakeResult r;
    std::string err;
    ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, r, err)) << err;
    ASSERT_EQ(r.font.glyphs.size(), 3u);
    const QvFontGlyph &a = r.font.glyphs[0], &b = r.font.glyphs[1], &rep = r.font.glyphs[2];
    EXPECT_NE(a.u1, 0);
    EXPECT_NE(b.right - b.left, 0);  // a box ...
    EXPECT_EQ(b.u0 | b.v0 | b.u1 | b.v1, 0);  // ... but no texels
    EXPECT_EQ(rep.codepoint, 0xFFFDu);
    EXPECT_NE(rep.u1, 0);  // the replacement is always rendered
    ASSERT_EQ(r.exactUvs.size(), 12u);
    EXPECT_EQ(r.exactUvs[4], 0.0f);
    EXPECT_NEAR(r.exactUvs[2], a.u1 / 65535.0, 1.0 / 65535 + 1e-6);
    // The same box-only code point gets the same box that a full render gives it.
    SdfBakeSettings all = s;
    all.wantedCodepoints.clear();
    SdfBakeResult full;
    ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), all, full, err)) << err;
    const QvFontGlyph& fb = full.font.glyphs[1];
    EXPECT_EQ(std::make_tuple(b.left, b.top, b.right, b.bottom), std::make_tuple(fb.left, fb.top, fb.right, fb.bottom));
    EXPECT_TRUE(full.exactUvs.empty());
}

namespace {

uint32_t Be32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}
uint16_t Be16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }
void Put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    Put16(f, at, v >> 16);
    Put16(f, at + 2, v);
}

// The directory record of a table: its offset field sits at record + 8, its length at + 12.
size_t Record(const std::vector<uint8_t>& f, const char* tag) {
    for (size_t i = 0, n = Be16(f, 4); i < n; ++i)
        if (std::memcmp(&f[12 + 16 * i], tag, 4) == 0) return 12 + 16 * i;
    return 0;
}
size_t TableAt(const std::vector<uint8_t>& f, const char* tag) { return Be32(f, Record(f, tag) + 8); }

// Byte offset of glyph g in the file; loca of DejaVu and Liberation is the long form.
size_t GlyphAt(const std::vector<uint8_t>& f, uint32_t g) { return TableAt(f, "glyf") + Be32(f, TableAt(f, "loca") + 4 * g); }

// First composite glyph of the face.
uint32_t FirstComposite(const std::vector<uint8_t>& f) {
    uint32_t n = Be16(f, TableAt(f, "maxp") + 4);
    for (uint32_t g = 0; g < n; ++g) {
        size_t loca = TableAt(f, "loca");
        if (Be32(f, loca + 4 * g) == Be32(f, loca + 4 * g + 4)) continue;
        if (int16_t(Be16(f, GlyphAt(f, g))) < 0) return g;
    }
    return 0;
}

// How a bake in a child process ended.
enum class Outcome { Baked, Refused, OtherError, Crashed };

Outcome BakeInChild(const std::vector<uint8_t>& font, std::string* message = nullptr, const char* charset = "ascii+latin1") {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return Outcome::Crashed;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        // An exact-size copy so that a read past the end leaves the allocation.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[font.size()]);
        std::memcpy(bytes.get(), font.data(), font.size());
        SdfBakeSettings s;
        s.charset = charset;
        s.bakePx = 24;
        s.probeKerning = true;
        SdfBakeResult r;
        std::string err;
        bool ok = SdfBake::Bake(bytes.get(), font.size(), s, r, err);
        ssize_t w = write(pipeFd[1], err.data(), err.size());
        (void)w;
        _exit(ok ? 0 : err == "stb_truetype could not parse the font" ? 1 : 2);
    }
    close(pipeFd[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (message) *message = text;
    if (!WIFEXITED(status)) return Outcome::Crashed;
    return WEXITSTATUS(status) == 0 ? Outcome::Baked : WEXITSTATUS(status) == 1 ? Outcome::Refused : Outcome::OtherError;
}

}  // namespace

// A face with a few bytes changed is refused with the parse message, never read out of range.
TEST(SdfBake, DamagedFacesAreRefusedInsteadOfRead) {
    const std::vector<uint8_t> clean = ReadFont(kDejaVu);
    ASSERT_FALSE(clean.empty());
    ASSERT_EQ(BakeInChild(clean), Outcome::Baked);
    const uint32_t composite = FirstComposite(clean);
    ASSERT_NE(composite, 0u);
    const uint32_t glyphA = 36;  // 'A' in DejaVu Sans
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"table count past the file", [](auto& f) { Put16(f, 4, 0xFFFF); }},
        {"glyf offset far away", [](auto& f) { Put32(f, Record(f, "glyf") + 8, 0x70000000); }},
        {"cmap longer than the file", [](auto& f) { Put32(f, Record(f, "cmap") + 12, 0x7FFFFF00); }},
        {"cmap subtables far away", [](auto& f) {
             size_t cmap = TableAt(f, "cmap");
             for (size_t i = 0; i < Be16(f, cmap + 2); ++i) Put32(f, cmap + 8 + 8 * i, 0x60000000);
         }},
        {"loca entry past glyf", [=](auto& f) { Put32(f, TableAt(f, "loca") + 4 * (glyphA + 1), 0x7F000000); }},
        {"glyph count past loca", [](auto& f) { Put16(f, TableAt(f, "maxp") + 4, 0xFFFF); }},
        {"no long horizontal metrics", [](auto& f) { Put16(f, TableAt(f, "hhea") + 34, 0); }},
        {"contour count past the glyph", [=](auto& f) { Put16(f, GlyphAt(f, glyphA), 0x7FFF); }},
        {"contour end past the points", [=](auto& f) { Put16(f, GlyphAt(f, glyphA) + 10, 0xFFF0); }},
        {"instructions past the glyph", [=](auto& f) {
             size_t g = GlyphAt(f, glyphA);
             Put16(f, g + 10 + 2 * Be16(f, g), 0xFFFF);
         }},
        {"inverted glyph box", [=](auto& f) {
             const size_t g = GlyphAt(f, glyphA);
             const uint16_t xMin = Be16(f, g + 2);
             Put16(f, g + 2, Be16(f, g + 6));
             Put16(f, g + 6, xMin);
         }},
        {"composite naming itself", [=](auto& f) { Put16(f, GlyphAt(f, composite) + 12, composite); }},
        {"composite naming a glyph past the count", [=](auto& f) { Put16(f, GlyphAt(f, composite) + 12, 0xFFFE); }},
        {"GPOS lookup list far away", [](auto& f) { Put16(f, TableAt(f, "GPOS") + 8, 0xFFF0); Put32(f, Record(f, "GPOS") + 12, 12); }},
        {"zero-height line", [](auto& f) { Put16(f, TableAt(f, "hhea") + 4, 0); Put16(f, TableAt(f, "hhea") + 6, 0); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = clean;
        c.damage(f);
        std::string message;
        EXPECT_EQ(BakeInChild(f, &message), Outcome::Refused) << c.name << ": " << message;
    }
    // A face without U+FFFD whose line is five units high but whose ascender is huge: for a
    // charset of spaces only, the drawn replacement would be a box 100,000 texels tall.
    std::vector<uint8_t> tall = ReadFont(kLiberation);
    ASSERT_FALSE(tall.empty());
    Put16(tall, TableAt(tall, "hhea") + 4, 22021);
    Put16(tall, TableAt(tall, "hhea") + 6, 22016);
    std::string message;
    EXPECT_EQ(BakeInChild(tall, &message, "u+20"), Outcome::OtherError) << message;
    EXPECT_EQ(message, "could not produce a U+FFFD replacement glyph");
    // Composites placed by matching points, which the packaged stb_truetype asserts on:
    // baked or refused as the face reads, never a stopped process.
    std::vector<uint8_t> matching = clean;
    const uint32_t glyphs = Be16(matching, TableAt(matching, "maxp") + 4);
    for (uint32_t g = 0; g < glyphs; ++g) {
        const size_t loca = TableAt(matching, "loca");
        if (Be32(matching, loca + 4 * g) == Be32(matching, loca + 4 * g + 4)) continue;
        const size_t at = GlyphAt(matching, g);
        if (int16_t(Be16(matching, at)) < 0) Put16(matching, at + 10, Be16(matching, at + 10) & ~2u);
    }
    const Outcome m = BakeInChild(matching, &message);
    EXPECT_TRUE(m == Outcome::Baked || m == Outcome::Refused) << message;
}

// Bytes changed at random anywhere in the table data: the bake may succeed or refuse, but it
// ends normally every time.
TEST(SdfBake, RandomlyDamagedFacesEndNormally) {
    for (const char* path : {kDejaVu, kLiberation}) {
        const std::vector<uint8_t> clean = ReadFont(path);
        ASSERT_FALSE(clean.empty());
        uint64_t state = 0x9E3779B97F4A7C15ull;
        auto next = [&] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        for (int round = 0; round < 24; ++round) {
            std::vector<uint8_t> f = clean;
            // Damage falls on the directory and the small tables where the offsets live.
            for (int k = 0; k < 6; ++k) {
                size_t at = next() % (round % 2 ? f.size() : std::min<size_t>(f.size(), 4096));
                f[at] = uint8_t(next());
            }
            EXPECT_NE(BakeInChild(f), Outcome::Crashed) << path << " round " << round;
        }
    }
}

namespace {

struct FieldCase {
    const char* path;
    uint16_t px;
    bool emScale;
    const char* charset;
    bool wantedOnly;  // the run-time loader's wanted list: only a few code points get fields
};

bool SameBake(const SdfBakeResult& a, const SdfBakeResult& b, std::string& why) {
    if (a.pixels != b.pixels) {
        size_t n = std::min(a.pixels.size(), b.pixels.size()), at = 0;
        while (at < n && a.pixels[at] == b.pixels[at]) ++at;
        why = "atlas bytes differ from byte " + std::to_string(at) + " of " + std::to_string(a.pixels.size()) + " / " +
              std::to_string(b.pixels.size());
        return false;
    }
    if (a.font.glyphs.size() != b.font.glyphs.size() ||
        std::memcmp(a.font.glyphs.data(), b.font.glyphs.data(), a.font.glyphs.size() * sizeof(QvFontGlyph)) != 0) {
        why = "glyph records differ";
        return false;
    }
    if (a.exactUvs != b.exactUvs || a.font.atlasWidth != b.font.atlasWidth || a.font.atlasHeight != b.font.atlasHeight) {
        why = "atlas size or UVs differ";
        return false;
    }
    return true;
}

}  // namespace

// The pruned distance search gives stb_truetype's per-texel search byte for byte: quadratic
// TrueType outlines, an italic, a CFF face (whose cubics that search leaves out), outlines
// made to be hard (curves crossed twice by a row, degenerate curves, overlaps), sizes from
// small to large and the run-time loader's settings.
TEST(SdfBake, PrunedFieldsAreThePerTexelSearchsBytes) {
    const std::string urw = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    const FieldCase cases[] = {
        {kDejaVu, 48, false, "ascii", false},
        {kDejaVu, 13, true, "ascii+latin1", false},
        {kDejaVu, 96, true, "u+20-7e+u+2190-2199+u+263a", true},
        {kLiberation, 48, true, "ascii", false},
        {"/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf", 31, false, "ascii", false},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 48, true, "ascii", true},
        {urw.c_str(), 48, true, "ascii", false},
        {QV_FIELD_EDGES_FACE, 13, true, "ascii", false},
        {QV_FIELD_EDGES_FACE, 31, false, "ascii", false},
        {QV_FIELD_EDGES_FACE, 48, true, "ascii", false},
    };
    uint64_t fallbacks = 0;
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.px) + " px");
        const std::vector<uint8_t> font = ReadFont(c.path);
        ASSERT_FALSE(font.empty());
        SdfBakeSettings s;
        s.bakePx = c.px;
        s.emScale = c.emScale;
        s.charset = c.charset;
        if (c.wantedOnly) s.wantedCodepoints = {'&', '@', 'Q', 'g', 0x2190, 0x263A};
        SdfBakeResult pruned, reference;
        std::string err;
        ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, pruned, err)) << err;
        s.perTexelSearch = true;
        ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, reference, err)) << err;
        EXPECT_EQ(reference.work.texels, 0u);  // the reference really took stb_truetype's own search
        EXPECT_GT(pruned.work.texels, 0u);
        std::string why;
        EXPECT_TRUE(SameBake(pruned, reference, why)) << why;
        fallbacks += pruned.work.fallbackTexels;
    }
    // Some texel's nearest point lies on a curve stb_truetype's box test refuses, so the
    // walk in its order was compared too.
    EXPECT_GT(fallbacks, 0u);
}

// The search's work follows the field's area: a few edges solved and a few boxes measured a
// texel at any size, where the per-texel search solves every edge of the glyph.
TEST(SdfBake, FieldWorkGrowsWithTheAreaNotTheEdges) {
    const std::vector<uint8_t> font = ReadFont(kDejaVu);
    ASSERT_FALSE(font.empty());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)));
    SdfBakeSettings s;
    s.charset = "ascii";
    s.emScale = true;
    // The edges the per-texel search would solve for each texel, over all fields.
    auto edgeTexels = [&](const SdfBakeResult& r) {
        double sum = 0;
        for (const QvFontGlyph& g : r.font.glyphs) {
            if (g.u1 == 0 || g.codepoint > 0x7E) continue;
            stbtt_vertex* v = nullptr;
            int n = stbtt_GetCodepointShape(&info, int(g.codepoint), &v);
            int edges = 0;
            for (int i = 0; i < n; ++i) edges += v[i].type != STBTT_vmove;
            stbtt_FreeShape(&info, v);
            sum += double(edges) * ((g.right - g.left) / 256) * ((g.bottom - g.top) / 256);
        }
        return sum;
    };
    SdfBakeResult small, large;
    std::string err;
    s.bakePx = 24;
    ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, small, err)) << err;
    s.bakePx = 96;
    ASSERT_TRUE(SdfBake::Bake(font.data(), font.size(), s, large, err)) << err;
    for (const SdfBakeResult* r : {&small, &large}) {
        // Every field texel was visited once.
        uint64_t area = 0;
        for (const QvFontGlyph& g : r->font.glyphs)
            if (g.u1 != 0) area += uint64_t((g.right - g.left) / 256) * uint64_t((g.bottom - g.top) / 256);
        EXPECT_EQ(r->work.texels, area);
        const double texels = double(r->work.texels);
        EXPECT_LT(r->work.edgeDistances, 2.5 * texels);
        EXPECT_LT(r->work.edgeTests, 12.0 * texels);
        EXPECT_LT(r->work.crossings, 4.0 * texels);
        EXPECT_LT(r->work.fallbackTexels, texels / 1000);
        EXPECT_LT(double(r->work.edgeDistances), edgeTexels(*r) / 8);
    }
    // Four times the size, sixteen times the texels at most, and no more edges solved for each.
    const double growth = double(large.work.texels) / double(small.work.texels);
    EXPECT_GT(growth, 6.0);
    EXPECT_LT(double(large.work.edgeDistances) / double(small.work.edgeDistances), 1.05 * growth);
}
