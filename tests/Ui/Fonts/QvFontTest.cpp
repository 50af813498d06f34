#include "Ui/Fonts/QvFont.h"
#include "Ui/Fonts/SdfBake.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Support/NonRegularFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <cstring>
#include <filesystem>

using namespace Oskeldar::Quorvane::Ui;

namespace {

uint32_t U32At(const std::vector<uint8_t>& v, size_t off) {
    return uint32_t(v[off]) | uint32_t(v[off + 1]) << 8 | uint32_t(v[off + 2]) << 16 | uint32_t(v[off + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& v, size_t off) { return uint16_t(v[off] | v[off + 1] << 8); }
void PutU32At(std::vector<uint8_t>& v, size_t off, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[off + i] = uint8_t(x >> (8 * i));
}

QvFontGlyph Glyph(uint32_t cp, int16_t advance = 256) {
    QvFontGlyph g{};
    g.codepoint = cp;
    g.advance = advance;
    return g;
}

struct FontFixture {
    std::vector<uint8_t> atlas;
    QvFont font;
    FontFixture(uint16_t w, uint16_t h, std::vector<QvFontGlyph> glyphs, std::string key = "") {
        atlas.assign(size_t(w) * h, 0);
        for (size_t i = 0; i < atlas.size(); ++i) atlas[i] = uint8_t(i * 7 + 3);
        font.atlasWidth = w;
        font.atlasHeight = h;
        font.distanceRange = 8;
        font.bakePx = 48;
        font.ascent = 38.3f;
        font.descent = -9.6f;
        font.lineGap = 0;
        font.charsetKey = std::move(key);
        font.glyphs = std::move(glyphs);
        font.atlas = atlas.data();
        font.atlasByteCount = atlas.size();
    }
};

std::string ParseError(const std::vector<uint8_t>& image) {
    QvFont f;
    std::string err;
    return QvFont::Parse(image.data(), image.size(), f, err) ? std::string("ok") : err;
}

std::string CaptureSerializeError(const QvFont& f) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<uint8_t> image = QvFont::Serialize(f);
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(image.empty());
    size_t at = err.find("[ERROR] ");
    return at == std::string::npos ? err : err.substr(at + 8, err.size() - at - 9);
}

}  // namespace

TEST(QvFont, OneGlyphImageLayout) {
    FontFixture fx(1, 1, {Glyph(65)});
    std::vector<uint8_t> image = QvFont::Serialize(fx.font);
    ASSERT_EQ(image.size(), 64u + 28u);
    EXPECT_EQ(std::memcmp(image.data(), "QVFN", 4), 0);
    EXPECT_EQ(U32At(image, 4), 1u);
    EXPECT_EQ(image[8], 0);
    EXPECT_EQ(image[9], 1);
    EXPECT_EQ(U16At(image, 14), 2048);                    // distanceRange 8
    EXPECT_EQ(int16_t(U16At(image, 18)), 9805);           // ascent 38.3
    EXPECT_EQ(int16_t(U16At(image, 20)), -2458);          // descent -9.6
    EXPECT_EQ(U32At(image, 24), 2166136261u);             // FNV-1a of the empty key
    EXPECT_EQ(U32At(image, 28), 1u);
    EXPECT_EQ(U32At(image, 40), 0u);                      // key length
    EXPECT_EQ(U32At(image, 44), 0u);                      // glyphOffset
    EXPECT_EQ(U32At(image, 48), 24u);                     // kernOffset
    EXPECT_EQ(U32At(image, 52), 24u);                     // atlasOffset
    EXPECT_EQ(U32At(image, 56), 1u);
    EXPECT_EQ(image[64 + 24], fx.atlas[0]);
    EXPECT_EQ(image[89], 0);
    EXPECT_EQ(image[90], 0);
    EXPECT_EQ(image[91], 0);
}

TEST(QvFont, RoundTripThroughAFileSortsTablesAndViewsTheAtlas) {
    std::vector<QvFontGlyph> glyphs = {Glyph(300, -100), Glyph(66, 700), Glyph(65, 512)};
    glyphs[1].u0 = 1; glyphs[1].v0 = 2; glyphs[1].u1 = 65535; glyphs[1].v1 = 40000;
    glyphs[1].left = -3; glyphs[1].top = -900; glyphs[1].right = 5000; glyphs[1].bottom = 12;
    FontFixture fx(17, 5, glyphs, "ascii+u+012C");
    fx.font.kerning = {{66, 65, -77, 0}, {65, 66, 12, 0}, {65, 65, 1, 0}};
    std::string path = (std::filesystem::temp_directory_path() / ("qvfont-" + std::to_string(getpid()) + ".qvfont")).string();
    ASSERT_TRUE(QvFont::WriteFile(path, fx.font));
    EXPECT_EQ(fx.font.glyphs[0].codepoint, 300u);  // the caller's order is kept
    QvFont back;
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(QvFont::ReadFile(back, bytes, path, err)) << err;
    std::filesystem::remove(path);
    ASSERT_EQ(back.glyphs.size(), 3u);
    EXPECT_EQ(back.glyphs[0].codepoint, 65u);
    EXPECT_EQ(back.glyphs[1].codepoint, 66u);
    EXPECT_EQ(std::memcmp(&back.glyphs[1], &glyphs[1], 24), 0);
    ASSERT_EQ(back.kerning.size(), 3u);
    EXPECT_EQ(back.kerning[0].second, 65u);
    EXPECT_EQ(back.kerning[2].adjust, -77);
    EXPECT_EQ(back.charsetKey, "ascii+u+012C");
    EXPECT_EQ(back.charsetKeyHash, QvFont::HashCharsetKey("ascii+u+012C"));
    EXPECT_FLOAT_EQ(back.ascent, 9805 / 256.0f);
    EXPECT_FLOAT_EQ(back.distanceRange, 8.0f);
    ASSERT_EQ(back.atlasByteCount, fx.atlas.size());
    EXPECT_GE(back.atlas, bytes.data());
    EXPECT_LT(back.atlas, bytes.data() + bytes.size());  // viewed in place, not copied
    EXPECT_EQ(std::memcmp(back.atlas, fx.atlas.data(), fx.atlas.size()), 0);
}

// The reserved halves of glyph and kerning records are read as 0, as the writer writes
// them: an image read and written again gives the same image.
TEST(QvFont, ReservedBitsDoNotSurviveARead) {
    FontFixture fx(4, 4, {Glyph(65), Glyph(66)});
    fx.font.kerning = {{65, 66, 12, 0}};
    std::vector<uint8_t> image = QvFont::Serialize(fx.font);
    const uint8_t record[8] = {65, 0, 0, 0, 66, 0, 0, 0};
    auto at = std::search(image.begin(), image.end(), record, record + 8);
    ASSERT_NE(at, image.end());
    const size_t off = size_t(at - image.begin());
    ASSERT_EQ(U16At(image, off + 8), 12);
    std::vector<uint8_t> marked = image;
    marked[off + 10] = 0xEF;
    marked[off + 11] = 0xBE;
    // The first glyph record (code point 65) sits right after the charset key's padding.
    const uint8_t glyphA[4] = {65, 0, 0, 0};
    auto g = std::search(image.begin(), image.begin() + long(off), glyphA, glyphA + 4);
    ASSERT_NE(g, image.begin() + long(off));
    marked[size_t(g - image.begin()) + 22] = 0x5A;
    QvFont back;
    std::string err;
    ASSERT_TRUE(QvFont::Parse(marked.data(), marked.size(), back, err)) << err;
    ASSERT_EQ(back.kerning.size(), 1u);
    EXPECT_EQ(back.kerning[0].reserved, 0);
    EXPECT_EQ(back.glyphs[0].reserved, 0);
    EXPECT_EQ(QvFont::Serialize(back), image);
}

TEST(QvFont, FixedPoint) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{0, 0}, {38.3f, 9805}, {-9.6f, -2458}, {0.001f, 0}, {-0.001f, 0}, {0.002f, 1},
                 {127.99609375f, 32767}, {-128.0f, -32768}, {-128.5f, -32768}, {1000, 32767}};
    for (const Case& c : cases) EXPECT_EQ(QvFont::ToFixed88(c.in), c.out) << c.in;
}

TEST(QvFont, WriterRefusals) {
    struct Case {
        const char* name;
        void (*mutate)(FontFixture&);
        std::string message;
    } cases[] = {
        {"zero", [](FontFixture& f) { f.font.atlasWidth = 0; }, "zero atlas width/height"},
        {"bakePx", [](FontFixture& f) { f.font.bakePx = 0; }, "bakePx 0 -- nothing can scale against it"},
        {"bytes", [](FontFixture& f) { f.font.atlasByteCount = 3; },
         "atlas byteCount 3 disagrees with expected 4 (width * height * channels)"},
        {"no atlas", [](FontFixture& f) { f.font.atlas = nullptr; },
         "atlas byteCount 4 disagrees with expected 4 (width * height * channels)"},
        {"key", [](FontFixture& f) { f.font.charsetKey.assign(4097, 'k'); }, "charset key is 4097 bytes, over the 4096 cap"},
        {"glyphs", [](FontFixture& f) { f.font.glyphs.clear(); }, "no glyphs -- a font with an empty table renders nothing"},
        {"metrics", [](FontFixture& f) { f.font.descent = -128.5f; },
         "vertical metrics do not fit 8.8 fixed point -- the bake size is too large for the container"},
        {"nan", [](FontFixture& f) { f.font.lineGap = NAN; },
         "vertical metrics do not fit 8.8 fixed point -- the bake size is too large for the container"},
        {"range", [](FontFixture& f) { f.font.distanceRange = 256; }, "distanceRange does not fit u8.8 fixed point"},
        {"dup", [](FontFixture& f) { f.font.glyphs.push_back(Glyph(65)); }, "duplicate codepoint 65"},
        {"dup kern", [](FontFixture& f) { f.font.kerning = {{1, 2, 3, 0}, {1, 2, 4, 0}}; }, "duplicate kerning pair (1, 2)"},
    };
    for (const Case& c : cases) {
        FontFixture fx(2, 2, {Glyph(65), Glyph(70)});
        c.mutate(fx);
        EXPECT_EQ(CaptureSerializeError(fx.font), "QvFont::Serialize: " + c.message) << c.name;
    }
    FontFixture big(4097, 1, {Glyph(65)});
    EXPECT_EQ(CaptureSerializeError(big.font), "QvFont::Serialize: atlas 4097x1 exceeds the reader's 4096 px cap");
}

TEST(QvFont, LimitsAcceptedOnBothSides) {
    FontFixture fx(4096, 4096, {Glyph(65)}, std::string(4096, 'k'));
    std::vector<uint8_t> image = QvFont::Serialize(fx.font);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ParseError(image), "ok");
    // A 4097-byte key declared by a file is refused by the reader as well.
    PutU32At(image, 40, 4097);
    EXPECT_EQ(ParseError(image), "charset key length 4097 over the cap");
}

TEST(QvFont, ReaderRefusalsOfDamagedImages) {
    FontFixture fx(3, 2, {Glyph(65), Glyph(66)}, "ascii");
    fx.font.kerning = {{65, 66, 5, 0}, {66, 65, 6, 0}};
    const std::vector<uint8_t> good = QvFont::Serialize(fx.font);
    ASSERT_EQ(ParseError(good), "ok");
    const size_t glyphs = 64 + 8, kern = glyphs + 48;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> mutate;
        std::string message;
    } cases[] = {
        {"magic", [](auto& v) { v[0] = 'X'; }, "bad magic (not a QVFONT image)"},
        {"tiny", [](auto& v) { v.resize(3); }, "bad magic (not a QVFONT image)"},
        {"version0", [](auto& v) { v.resize(6); }, "version 0 != expected 1"},
        {"version", [](auto& v) { PutU32At(v, 4, 2); }, "version 2 != expected 1"},
        {"header", [](auto& v) { v.resize(63); }, "truncated header"},
        {"mode", [](auto& v) { v[8] = 1; }, "unsupported field mode 1 (v1 reads single-channel SDF only)"},
        {"channels", [](auto& v) { v[9] = 3; }, "channels 3 disagrees with the mode's 1"},
        {"zero", [](auto& v) { v[12] = v[13] = 0; }, "zero atlas width/height"},
        {"cap", [](auto& v) { v[10] = 0x01; v[11] = 0x10; }, "atlas 4097x2 exceeds the 4096 px cap"},
        {"bake", [](auto& v) { v[16] = v[17] = 0; }, "bakePx 0"},
        {"glyph0", [](auto& v) { PutU32At(v, 28, 0); }, "glyphCount 0 -- a font with no glyphs renders nothing"},
        {"bytes", [](auto& v) { PutU32At(v, 56, 7); }, "atlas byteCount 7 disagrees with expected 6"},
        {"glyph room", [](auto& v) { PutU32At(v, 28, 1000); }, "glyphCount 1000 cannot fit in the 88 bytes after the header"},
        {"kern room", [](auto& v) { PutU32At(v, 32, 8); }, "kernCount 8 cannot fit in the 88 bytes after the header"},
        {"offsets", [](auto& v) { PutU32At(v, 48, 8 + 48 + 12); },
         "section offsets (0, 8, 68, 80) disagree with the tightly-packed expected (0, 8, 56, 80)"},
        {"short", [](auto& v) { v.pop_back(); }, "truncated image (header declares 152 bytes, file has 151)"},
        {"hash", [](auto& v) { v[64] ^= 1; }, "charset key hash disagrees with the stored key"},
        {"glyph order", [glyphs](auto& v) { PutU32At(v, glyphs + 24, 65); },
         "glyph table is not strictly ascending by codepoint at entry 1"},
        {"kern order", [kern](auto& v) { PutU32At(v, kern + 12, 65); PutU32At(v, kern + 16, 66); },
         "kerning table is not strictly ascending by (first, second) at entry 1"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = good;
        c.mutate(v);
        EXPECT_EQ(ParseError(v), c.message) << c.name;
    }
    // Reserved fields and trailing bytes change nothing.
    std::vector<uint8_t> v = good;
    PutU32At(v, 60, 0xFFFFFFFF);
    v[glyphs + 22] = 9;
    v.insert(v.end(), 13, 0xEE);
    QvFont f;
    std::string err;
    ASSERT_TRUE(QvFont::Parse(v.data(), v.size(), f, err)) << err;
    EXPECT_EQ(f.glyphs[0].reserved, 0);  // read as written: 0
    EXPECT_FALSE(QvFont::Parse(nullptr, 10, f, err));
    EXPECT_EQ(err, "null buffer");
}

TEST(QvFont, ReadFileRefusals) {
    QvFont f;
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_FALSE(QvFont::ReadFile(f, bytes, "/nonexistent/x.qvfont", err));
    EXPECT_EQ(err, "cannot open /nonexistent/x.qvfont");
    std::string path = (std::filesystem::temp_directory_path() / ("empty-" + std::to_string(getpid()) + ".qvfont")).string();
    std::fclose(std::fopen(path.c_str(), "wb"));
    EXPECT_FALSE(QvFont::ReadFile(f, bytes, path, err));
    EXPECT_EQ(err, "empty file " + path);
    std::filesystem::remove(path);
}

// A font, cooked font or system face path naming a FIFO without a writer, a socket or a
// folder is refused at once, as a missing file is, instead of waiting for a writer for good.
TEST(QvFont, FontFilesMustBeRegularFiles) {
    const QvTest::NonRegularFiles special(std::filesystem::temp_directory_path().string(), "qvfont-" + std::to_string(getpid()));
    for (const std::string& path : special.All()) {
        special.ReturnsSoon(path, [&] {
            QvFont f;
            std::vector<uint8_t> bytes;
            std::string err;
            EXPECT_FALSE(QvFont::ReadFile(f, bytes, path, err));
            EXPECT_EQ(err, "cannot open " + path);
            SdfBakeSettings settings;
            SdfBakeResult baked;
            err.clear();
            EXPECT_FALSE(SdfBake::BakeFile(path, settings, baked, err));
            EXPECT_EQ(err, "cannot open " + path);
            EXPECT_TRUE(FontLoad::ReadFaceStyles(path).empty()) << path;
        });
    }
}
