#include "MediaTestSupport.h"
#include "Ui/Media/Decode/Backends.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

using namespace Oskeldar::Quorvane::Ui;
using namespace QvMediaTest;

namespace {


Bytes Row32(std::initializer_list<std::array<uint8_t, 4>> px) {
    Bytes r;
    for (auto& p : px) r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes Pixel(const Decoded& d, uint32_t x, uint32_t y) {
    const uint8_t* p = &d.rgba[(size_t(y) * d.width + x) * 4];
    return Bytes(p, p + 4);
}

DecodeResult DecodeInto(const Bytes& file, uint8_t layout, std::vector<uint8_t>& out, uint32_t& w, uint32_t& h) {
    ImageHeaderInfo info;
    DecodeResult r = BmpBackend().ReadHeader(SourceSpan{file.data(), file.size()}, info);
    if (!r.ok) return r;
    w = info.Width;
    h = info.Height;
    static Aligned mem(1 << 20);
    DecodeTarget t;
    t.Width = w;
    t.Height = h;
    t.Layout = layout;
    t.Planes[0] = mem.p;
    t.Pitches[0] = (w * 4 + 15) / 16 * 16;
    r = BmpBackend().DecodeAll(SourceSpan{file.data(), file.size()}, t);
    out.assign(size_t(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w * 4], mem.p + y * t.Pitches[0], w * 4);
    return r;
}

}  // namespace

TEST(Bmp, AlphaRulesFor32BitFiles) {
    // Compression 0: fourth bytes all zero -> opaque.
    BmpSpec s{2, 1, 32};
    s.rows = {Row32({{10, 20, 30, 0}, {40, 50, 60, 0}})};
    Decoded d = DecodeWithPipeline(MakeBmp(s));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_FALSE(d.info.HasAlpha);
    EXPECT_EQ(Pixel(d, 0, 0), (Bytes{30, 20, 10, 255}));
    // One non-zero fourth byte makes all of them alpha: the zero one becomes transparent.
    s.rows = {Row32({{10, 20, 30, 0}, {40, 50, 60, 77}})};
    d = DecodeWithPipeline(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.info.HasAlpha);
    EXPECT_EQ(Pixel(d, 0, 0)[3], 0);
    EXPECT_EQ(Pixel(d, 1, 0), (Bytes{60, 50, 40, 77}));
    // Bit fields with a 40-byte header: opaque whatever the fourth bytes hold.
    BmpSpec bf{2, 1, 32, 3, 40, {0x00FF0000, 0x0000FF00, 0x000000FF}};
    bf.rows = {Row32({{10, 20, 30, 5}, {40, 50, 60, 6}})};
    d = DecodeWithPipeline(MakeBmp(bf));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Pixel(d, 0, 0)[3], 255);
    // Alpha mask present: straight and premultiplied targets.
    BmpSpec am{1, 1, 32, 3, 56, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    am.rows = {Row32({{50, 100, 200, 128}})};
    std::vector<uint8_t> px;
    uint32_t w, h;
    ASSERT_TRUE(DecodeInto(MakeBmp(am), LayoutRgba8Premul, px, w, h).ok);
    EXPECT_EQ(px, (Bytes{100, 50, 25, 128}));
    ASSERT_TRUE(DecodeInto(MakeBmp(am), LayoutRgba8Straight, px, w, h).ok);
    EXPECT_EQ(px, (Bytes{200, 100, 50, 128}));
}

TEST(Bmp, PalettesRowsAndBands) {
    // 8-bit, 16 palette entries, 1 x 130 rows: three bands; index 200 in row 70 (band 1).
    BmpSpec s{1, 130, 8};
    for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(0x00101010u * i);
    s.coloursUsed = 16;
    for (int r = 0; r < 130; ++r) s.rows.push_back(Bytes{uint8_t(r % 16), 0, 0, 0});
    std::vector<uint8_t> px;
    uint32_t w, h;
    ASSERT_TRUE(DecodeInto(MakeBmp(s), LayoutRgba8Straight, px, w, h).ok);
    EXPECT_EQ(px[0], 0x10 * ((129) % 16));  // bottom-up: output row 0 is the last stored row
    s.rows[130 - 1 - 70][0] = 200;
    Bytes bad = MakeBmp(s);
    PreparedDecode prepared;
    static Aligned mem(1 << 16);
    DecodeTarget t;
    t.Width = 1;
    t.Height = 130;
    t.Layout = LayoutRgba8Straight;
    t.Planes[0] = mem.p;
    t.Pitches[0] = 16;
    ASSERT_TRUE(PrepareDecode(SourceSpan{bad.data(), bad.size()}, BmpBackend(), t, prepared).ok);
    ASSERT_EQ(prepared.StageUnits[0], 3u);
    EXPECT_TRUE(BmpBackend().DecodeUnit(prepared, 0, 0).ok);
    EXPECT_EQ(BmpBackend().DecodeUnit(prepared, 0, 1).code, DecodeStatus::Corrupt);
    EXPECT_TRUE(BmpBackend().DecodeUnit(prepared, 0, 2).ok);

    // 1 x 65 plans two units; the second writes one row.
    BmpSpec tall{1, -65, 24};
    for (int r = 0; r < 65; ++r) tall.rows.push_back(Bytes{uint8_t(r), 0, 0, 0});
    Decoded d = DecodeWithPipeline(MakeBmp(tall));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Pixel(d, 0, 0), (Bytes{0, 0, 0, 255}));   // top-down: first stored row on top
    EXPECT_EQ(Pixel(d, 0, 64), (Bytes{0, 0, 64, 255}));

    // 1-bit and 4-bit packing from the most significant bit; 16-bit 5-6-5 and 5-5-5.
    BmpSpec mono{9, 1, 1};
    mono.palette = {0x000000, 0xFFFFFF};
    mono.rows = {Bytes{0b10100000, 0b10000000, 0, 0}};
    d = DecodeWithPipeline(MakeBmp(mono));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Pixel(d, 0, 0)[0], 255);
    EXPECT_EQ(Pixel(d, 1, 0)[0], 0);
    EXPECT_EQ(Pixel(d, 2, 0)[0], 255);
    EXPECT_EQ(Pixel(d, 8, 0)[0], 255);
    BmpSpec s565{1, 1, 16, 3, 40, {0xF800, 0x07E0, 0x001F}};
    s565.rows = {Bytes{0xFF, 0xFF, 0, 0}};
    d = DecodeWithPipeline(MakeBmp(s565));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Pixel(d, 0, 0), (Bytes{255, 255, 255, 255}));
    BmpSpec s555{1, 1, 16};
    s555.rows = {Bytes{0x1F, 0x7C, 0, 0}};  // red 31, green 0, blue 31
    d = DecodeWithPipeline(MakeBmp(s555));
    EXPECT_EQ(Pixel(d, 0, 0), (Bytes{255, 0, 255, 255}));
}

TEST(Bmp, HeaderRefusals) {
    BmpSpec ok{2, 2, 24};
    ok.rows = {Bytes(8, 1), Bytes(8, 2)};
    Bytes good = MakeBmp(ok);
    BmpHeader h;
    ASSERT_TRUE(ReadBmpHeader(SourceSpan{good.data(), good.size()}, h).ok);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
        DecodeStatus expect;
    } cases[] = {
        {"magic", [](Bytes& b) { b[1] = 'X'; }, DecodeStatus::NotThisFormat},
        {"short", [](Bytes& b) { b.resize(53); }, DecodeStatus::Truncated},
        {"core header", [](Bytes& b) { Put32(b, 14, 12); }, DecodeStatus::UnsupportedFeature},
        {"planes", [](Bytes& b) { Put16(b, 26, 2); }, DecodeStatus::Corrupt},
        {"width", [](Bytes& b) { Put32(b, 18, uint32_t(-3)); }, DecodeStatus::Corrupt},
        {"height", [](Bytes& b) { Put32(b, 22, 0); }, DecodeStatus::Corrupt},
        {"bpp", [](Bytes& b) { Put16(b, 28, 2); }, DecodeStatus::UnsupportedFeature},
        {"rle8", [](Bytes& b) { Put32(b, 30, 1); }, DecodeStatus::UnsupportedFeature},
        {"rle4", [](Bytes& b) { Put32(b, 30, 2); }, DecodeStatus::UnsupportedFeature},
        {"big", [](Bytes& b) { Put32(b, 18, 16385); }, DecodeStatus::DimensionsOverBudget},
        {"offset 40", [](Bytes& b) { Put32(b, 10, 40); }, DecodeStatus::Truncated},
        {"pixels cut", [](Bytes& b) { b.resize(b.size() - 3); }, DecodeStatus::Truncated},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.mutate(b);
        EXPECT_EQ(ReadBmpHeader(SourceSpan{b.data(), b.size()}, h).code, c.expect) << c.name;
    }
    // The last row need not carry its padding.
    Bytes noPad(good.begin(), good.end() - 2);
    EXPECT_TRUE(ReadBmpHeader(SourceSpan{noPad.data(), noPad.size()}, h).ok);
    // A palette overlapping the pixel data.
    BmpSpec pal{2, 1, 8};
    pal.palette = {1, 2};
    pal.coloursUsed = 2;
    pal.rows = {Bytes{0, 1, 0, 0}};
    Bytes overlap = MakeBmp(pal);
    Put32(overlap, 46, 4);
    EXPECT_EQ(ReadBmpHeader(SourceSpan{overlap.data(), overlap.size()}, h).code, DecodeStatus::Corrupt);
    Put32(overlap, 46, 300);
    EXPECT_EQ(ReadBmpHeader(SourceSpan{overlap.data(), overlap.size()}, h).code, DecodeStatus::Corrupt);
}
