// The coverage rasteriser over DejaVu Sans and a stem face whose units are pixels at 14 px:
// the four quarter-pixel cells compared with FreeType's own LCD or grey rendering of each pen shift,
// the box limits, synthetic code points, synthesised bold and oblique, the face cache and its
// remembered failures, and batches rendered from several threads at once.
#include "Ui/GlyphMasks/MaskRaster.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Support/EngineTestSupport.h"
#include "Ui/Media/Decode/SourceBytes.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Rendered {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// FreeType called directly with the documented flags of each mode: the reference.
class Reference {
public:
    explicit Reference(const std::string& path) {
        EXPECT_EQ(FT_Init_FreeType(&lib_), 0);
        FT_Library_SetLcdFilter(lib_, FT_LCD_FILTER_DEFAULT);
        EXPECT_EQ(FT_New_Face(lib_, path.c_str(), 0, &face_), 0);
    }
    ~Reference() {
        FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    uint32_t Index(uint32_t cp) { return FT_Get_Char_Index(face_, cp); }
    Rendered Render(uint32_t glyph, float px, bool symmetric, int phase) {
        return Render(glyph, px, symmetric ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LCD,
                      FT_RENDER_MODE_LCD, phase);
    }
    // Grey coverage, one byte a pixel written to all three channels.
    Rendered Render(uint32_t glyph, float px, FT_Int32 load, FT_Render_Mode mode, int phase) {
        FT_Set_Char_Size(face_, 0, FT_F26Dot6(px * 64), 72, 72);
        FT_Vector d{phase * 16, 0};
        FT_Set_Transform(face_, nullptr, &d);
        EXPECT_EQ(FT_Load_Glyph(face_, glyph, load), 0);
        EXPECT_EQ(FT_Render_Glyph(face_->glyph, mode), 0);
        const FT_Bitmap& b = face_->glyph->bitmap;
        const bool lcd = mode == FT_RENDER_MODE_LCD;
        Rendered r;
        r.width = int(lcd ? b.width / 3 : b.width);
        r.height = int(b.rows);
        r.left = face_->glyph->bitmap_left;
        r.top = -face_->glyph->bitmap_top;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c) r.rgb.push_back(b.buffer[y * b.pitch + (lcd ? 3 * x + c : x)]);
        return r;
    }
    FT_Face face_ = nullptr;

private:
    FT_Library lib_ = nullptr;
};

std::vector<GlyphMask> Raster(const std::string& path, float px, std::vector<uint32_t> cps, bool symmetric = false,
                              bool* ok = nullptr, std::string* error = nullptr, uint8_t decode = 0,
                              int greyHinting = -1) {
    std::vector<GlyphMask> masks;
    std::string e;
    MaskRasterOptions options{px, uint8_t(symmetric ? 1 : 0)};
    if (greyHinting >= 0) options.grey = 1, options.greyHinting = uint8_t(greyHinting);
    const bool r = DirectWriteFonts::RasterizeGlyphs({path, decode}, options, cps.data(), uint32_t(cps.size()), masks, e);
    if (ok) *ok = r;
    if (error) *error = e;
    EXPECT_EQ(masks.size(), cps.size());
    return masks;
}

class MaskRasterTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        DirectWriteFonts::ClearFaceCache();
    }
    void TearDown() override {
        DirectWriteFonts::ClearFaceCache();
        TempDirTest::TearDown();
    }
    std::string StemFace() {
        const std::string out = (Dir() / "stem.ttf").string();
        const std::string cmd = std::string("/usr/bin/python3 ") + QV_MAKE_STEM + " '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }
};

// Grey masks: each hint style with its FreeType load flags (light for slight, the full
// hinter for medium and full), FT_RENDER_MODE_NORMAL.
struct GreyCase {
    int hinting;
    FT_Int32 load;
};
const GreyCase kGrey[] = {{0, FT_LOAD_NO_HINTING}, {1, FT_LOAD_TARGET_LIGHT}, {2, FT_LOAD_TARGET_NORMAL},
                          {3, FT_LOAD_TARGET_NORMAL}};

TEST_F(MaskRasterTest, EveryCellIsFreeTypesRenderingOfItsPenShift) {
    Reference ref(kDejaVu);
    struct Case {
        uint32_t cp;
        float px;
        bool symmetric;
        int grey;  // a kGrey entry, -1 for LCD
    };
    const Case cases[] = {{'a', 14, false, -1}, {'W', 11, true, -1}, {'g', 16, false, -1}, {0x416, 24, true, -1},
                          {'.', 9, false, -1},  {'a', 14, false, 1},  {'W', 11, true, 0},   {'g', 16, false, 2},
                          {0x416, 24, true, 3}, {'e', 13, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.cp << " at " << std::dec << c.px << " grey " << c.grey);
        bool ok = false;
        const std::vector<GlyphMask> m =
            Raster(kDejaVu, c.px, {c.cp}, c.symmetric, &ok, nullptr, 0, c.grey < 0 ? -1 : kGrey[c.grey].hinting);
        ASSERT_TRUE(ok);
        ASSERT_EQ(m[0].ok, 1);
        const GlyphMask& g = m[0];
        ASSERT_EQ(g.texels.size(), size_t(g.width) * g.height * 16);
        Rendered phases[4];
        int l = 1 << 20, t = 1 << 20, r = -(1 << 20), b = -(1 << 20);
        for (int i = 0; i < 4; ++i) {
            phases[i] = c.grey < 0 ? ref.Render(ref.Index(c.cp), c.px, c.symmetric, i)
                                   : ref.Render(ref.Index(c.cp), c.px, kGrey[c.grey].load, FT_RENDER_MODE_NORMAL, i);
            if (phases[i].width == 0 || phases[i].height == 0) continue;
            l = std::min(l, phases[i].left);
            t = std::min(t, phases[i].top);
            r = std::max(r, phases[i].left + phases[i].width);
            b = std::max(b, phases[i].top + phases[i].height);
        }
        EXPECT_EQ(g.left, l);
        EXPECT_EQ(g.top, t);
        EXPECT_EQ(g.width, r - l);
        EXPECT_EQ(g.height, b - t);
        // Every texel: inside its phase's box FreeType's coverage, outside zero; alpha the mean.
        for (int i = 0; i < 4; ++i)
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    const uint8_t* texel = &g.texels[(size_t(y) * g.width * 4 + size_t(i) * g.width + x) * 4];
                    const Rendered& p = phases[i];
                    const int px = x + g.left - p.left, py = y + g.top - p.top;
                    uint8_t want[3] = {0, 0, 0};
                    if (px >= 0 && py >= 0 && px < p.width && py < p.height)
                        std::copy_n(&p.rgb[(size_t(py) * p.width + px) * 3], 3, want);
                    ASSERT_EQ(texel[0], want[0]) << "cell " << i << " (" << x << "," << y << ")";
                    ASSERT_EQ(texel[1], want[1]);
                    ASSERT_EQ(texel[2], want[2]);
                    ASSERT_EQ(texel[3], (unsigned(want[0]) + want[1] + want[2]) / 3);
                }
    }
}

TEST_F(MaskRasterTest, AlphaIsTheFloorOfTheMeanCoverage) {
    EXPECT_EQ(DirectWriteFonts::MaskAlpha(30, 60, 91), 60);
    EXPECT_EQ(DirectWriteFonts::MaskAlpha(255, 255, 254), 254);
    EXPECT_EQ(DirectWriteFonts::MaskAlpha(0, 0, 2), 0);
}

TEST_F(MaskRasterTest, SpacesMissingGlyphsSyntheticCodePointsAndTheBoxLimits) {
    Reference ref(kDejaVu);
    ASSERT_EQ(ref.Index(0x0378), 0u) << "DejaVu Sans maps U+0378";
    // A code point mapped to glyph 37, to compare with the synthetic one.
    FT_UInt gi = 0;
    uint32_t cp37 = 0;
    for (FT_ULong c = FT_Get_First_Char(ref.face_, &gi); gi != 0; c = FT_Get_Next_Char(ref.face_, c, &gi))
        if (gi == 37) {
            cp37 = uint32_t(c);
            break;
        }
    ASSERT_NE(cp37, 0u);
    bool ok = false;
    const std::vector<GlyphMask> m = Raster(kDejaVu, 14, {' ', 0x0378, 0x100000 + 37, cp37, 0x100000}, false, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m[0].ok, 1);
    EXPECT_EQ(m[0].width | m[0].height | m[0].left | m[0].top, 0);
    EXPECT_TRUE(m[0].texels.empty());
    EXPECT_EQ(m[1].ok, 0);
    EXPECT_EQ(m[1].width | m[1].height, 0);
    EXPECT_EQ(m[2].ok, 1);
    EXPECT_GT(m[2].width, 0);
    EXPECT_EQ(m[2].texels, m[3].texels);
    EXPECT_EQ(m[2].left, m[3].left);
    EXPECT_EQ(m[4].ok, 0) << "glyph index 0 leaves the mask empty";

    const std::vector<GlyphMask> big = Raster(kDejaVu, 300, {'W', '.'}, false, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(big[0].ok, 0) << "a box wider than 255 px";
    EXPECT_EQ(big[0].width | big[0].height, 0);
    EXPECT_TRUE(big[0].texels.empty());
    EXPECT_EQ(big[1].ok, 1) << "a small glyph at the same size still fits";
}

TEST_F(MaskRasterTest, TheStemMovesRightByAQuarterPixelFromCellToCell) {
    const std::string stem = StemFace();
    bool ok = false;
    std::string error;
    const std::vector<GlyphMask> m = Raster(stem, 14, {'l', ' '}, false, &ok, &error);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(m[0].ok, 1);
    EXPECT_EQ(m[1].ok, 1);
    EXPECT_EQ(m[1].width, 0);
    const GlyphMask& g = m[0];
    // 10 units of 14/16 px: 8.75 px high, at x 4.375 to 5.25 px.
    EXPECT_GE(g.height, 9);
    EXPECT_LE(g.height, 10);
    EXPECT_LE(g.top, -9);
    double previous = -1;
    std::vector<uint8_t> cells[4];
    for (int i = 0; i < 4; ++i) {
        double sum = 0, weighted = 0;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const uint8_t* t = &g.texels[(size_t(y) * g.width * 4 + size_t(i) * g.width + x) * 4];
                cells[i].insert(cells[i].end(), t, t + 4);
                // Subpixel columns: three per pixel.
                for (int c = 0; c < 3; ++c) {
                    sum += t[c];
                    weighted += t[c] * ((x + g.left) * 3 + c + 0.5) / 3.0;
                }
            }
        ASSERT_GT(sum, 0) << "cell " << i;
        const double centre = weighted / sum;
        EXPECT_NEAR(centre, (5.5 * 14 / 16) + 0.25 * i, 0.2) << "cell " << i;
        EXPECT_GT(centre, previous + 0.1) << "cell " << i;
        previous = centre;
        for (int j = 0; j < i; ++j) EXPECT_NE(cells[i], cells[j]) << "cells " << j << " and " << i;
    }
}

// Styles the face lacks, from the stem (0.875 x 8.75 px at 14 px), unhinted grey: a
// synthesised bold has more ink by its outline strength (1/24 of the size at 9 px to 1/32
// at 36 px) round the stem and a box as wide or wider, centred where the regular stem is;
// an oblique leans right by a quarter of each row's height above the baseline, its ink
// kept. Every cell of each moves with its pen as the regular ones do.
TEST_F(MaskRasterTest, SynthesisedBoldThickensAndObliqueShearsTheOutline) {
    const std::string stem = StemFace();
    const auto render = [&](uint8_t embolden, uint8_t oblique) {
        MaskRasterOptions o{14, 0, 1, 0};
        o.embolden = embolden;
        o.oblique = oblique;
        std::vector<GlyphMask> masks;
        std::string error;
        const uint32_t cp = 'l';
        EXPECT_TRUE(DirectWriteFonts::RasterizeGlyphs({stem, 0}, o, &cp, 1, masks, error)) << error;
        EXPECT_EQ(masks.size(), 1u);
        EXPECT_EQ(masks.empty() ? 0 : masks[0].ok, 1);
        return masks.empty() ? GlyphMask{} : masks[0];
    };
    // Cell 0's ink in pixels of full coverage, its centre, and each row's centre against the
    // row's height above the baseline (pixel centres).
    struct Ink {
        double total = 0, centre = 0;
        std::vector<std::pair<double, double>> rows;  // height above the baseline, centre
    };
    const auto ink = [](const GlyphMask& g) {
        Ink r;
        double weighted = 0;
        for (int y = 0; y < g.height; ++y) {
            double sum = 0, w = 0;
            for (int x = 0; x < g.width; ++x) {
                const double a = g.texels[(size_t(y) * g.width * 4 + x) * 4 + 3] / 255.0;
                sum += a;
                w += a * (x + g.left + 0.5);
            }
            r.total += sum;
            weighted += w;
            if (sum > 0.5) r.rows.push_back({-(y + g.top + 0.5), w / sum});
        }
        r.centre = r.total > 0 ? weighted / r.total : 0;
        return r;
    };
    const GlyphMask regular = render(0, 0), bold = render(1, 0), oblique = render(0, 1);
    ASSERT_GT(regular.height, 0);
    const Ink a = ink(regular), b = ink(bold), s = ink(oblique);
    const double strength = SyntheticBoldStrength(14);
    EXPECT_NEAR(strength, 14 * (1.0 / 24 + 5.0 / 27 * (1.0 / 32 - 1.0 / 24)), 1e-5);
    // The stem's outline moves out by half the strength on every side.
    const double w = 0.875, h = 8.75;
    EXPECT_NEAR(b.total - a.total, (w + strength) * (h + strength) - w * h, 0.25 * strength * h) << "bold ink";
    EXPECT_GE(bold.width, regular.width);
    EXPECT_GE(bold.height, regular.height);
    EXPECT_NEAR(b.centre, a.centre, 0.1) << "bold grows both ways";
    EXPECT_NEAR(s.total, a.total, 0.1 * a.total) << "a shear keeps the ink";
    ASSERT_GE(s.rows.size(), 6u);
    // The least-squares slope of row centre against height.
    double my = 0, mx = 0, sxy = 0, sxx = 0;
    for (const auto& [y, x] : s.rows) my += y / s.rows.size(), mx += x / s.rows.size();
    for (const auto& [y, x] : s.rows) sxy += (y - my) * (x - mx), sxx += (y - my) * (y - my);
    EXPECT_NEAR(sxy / sxx, kSyntheticObliqueSlant, 0.03) << "oblique slant";
    for (const auto& [y, x] : ink(regular).rows) EXPECT_NEAR(x, a.centre, 0.05) << "the regular stem stands upright";
}

TEST_F(MaskRasterTest, AnOutlineFarBeyondTheLimitsFailsWithoutBeingRendered) {
    // At 14 px the square is 26,250 px a side: rendering it first would take gigabytes.
    const std::string stem = StemFace();
    bool ok = false;
    const std::vector<GlyphMask> m = Raster(stem, 14, {'m', 'l'}, true, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m[0].ok, 0);
    EXPECT_TRUE(m[0].texels.empty());
    EXPECT_EQ(m[1].ok, 1);
}

TEST_F(MaskRasterTest, TheCacheKeepsOneFacePerPathAndFlagAndRemembersFailures) {
    DirectWriteFonts::Context* ctx = DirectWriteFonts::Instance();
    ASSERT_NE(ctx, nullptr);
    std::string error;
    DirectWriteFonts::Face* plain = DirectWriteFonts::FindOrCreateFace(ctx, {kDejaVu, 0}, error);
    DirectWriteFonts::Face* decoded = DirectWriteFonts::FindOrCreateFace(ctx, {kDejaVu, 1}, error);
    ASSERT_NE(plain, nullptr) << error;
    ASSERT_NE(decoded, nullptr) << error;
    EXPECT_NE(plain, decoded);
    EXPECT_EQ(DirectWriteFonts::FindOrCreateFace(ctx, {kDejaVu, 0}, error), plain);

    const std::string missing = (Dir() / "missing.ttf").string();
    bool ok = true;
    std::string first, second;
    const uint32_t opens0 = DirectWriteFonts::SourceOpenCountForTesting();
    Raster(missing, 14, {'a'}, false, &ok, &first);
    EXPECT_FALSE(ok);
    EXPECT_EQ(DirectWriteFonts::SourceOpenCountForTesting(), opens0 + 1);
    SourceBytes bytes;
    std::string readerText;
    ASSERT_FALSE(bytes.Open(missing, 67108864, readerText));
    EXPECT_EQ(first, readerText);
    std::ofstream(missing) << "now it exists";
    Raster(missing, 14, {'a'}, false, &ok, &second);
    EXPECT_FALSE(ok);
    EXPECT_EQ(second, first);
    EXPECT_EQ(DirectWriteFonts::SourceOpenCountForTesting(), opens0 + 1) << "the failure is remembered";
    DirectWriteFonts::ClearFaceCache();
    Raster(missing, 14, {'a'}, false, &ok, &second);
    EXPECT_EQ(second, missing + ": FreeType cannot read the font");
}

TEST_F(MaskRasterTest, BytesThatAreNoFontFailWithTheirTexts) {
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t decode;
        std::string want;  // suffix of the error
    };
    const Case cases[] = {
        {"text.ttf", "not a font at all", 0, ": FreeType cannot read the font"},
        {"woff.woff", std::string("wOFF") + std::string(40, '\0'), 1, ""},
    };
    for (const Case& c : cases) {
        const std::string path = (Dir() / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        bool ok = true;
        std::string error;
        const std::vector<GlyphMask> m = Raster(path, 14, {'a', 'b'}, false, &ok, &error, c.decode);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        if (!c.want.empty()) {
            EXPECT_EQ(error, path + c.want);
        }
        for (const GlyphMask& g : m) EXPECT_EQ(g.ok, 0);
    }
}

TEST_F(MaskRasterTest, BatchesFromSeveralThreadsMatchOneThread) {
    std::vector<uint32_t> cps;
    for (uint32_t c = 33; c < 127; ++c) cps.push_back(c);
    const std::vector<GlyphMask> want = Raster(kDejaVu, 13, cps);
    std::vector<std::vector<GlyphMask>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::string e;
                DirectWriteFonts::RasterizeGlyphs({kDejaVu, uint8_t(round & 1)}, {13, 0}, cps.data(),
                                                  uint32_t(cps.size()), got[t], e);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        ASSERT_EQ(got[t].size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[t][i].texels, want[i].texels) << "thread " << t << " glyph " << i;
            EXPECT_EQ(got[t][i].ok, want[i].ok);
        }
    }
}

}  // namespace
