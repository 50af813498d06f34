// Engine textures on lavapipe: every creation path read back, refusals, re-creation and
// the table notifications, loading image files, the staged swap and destruction.
#include <turbojpeg.h>

#include <fstream>
#include <random>

#include "TextureTestSupport.h"
#include "graphics/Textures/MipChain.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureSwapQueue.h"
#include "graphics/Textures/TextureTables.h"

namespace {

using namespace QvTexTest;
using TextureTex = Oskeldar::Quorvane::Graphics::Texture;
using Strings = std::vector<std::string>;

// The two notices, in this order, that a successful creation or an applied swap leaves. Tests
// compare the whole event list with it, so a missing, extra or reordered notice fails.
const Strings kRefreshed = {"bindless-refresh", "array-refresh"};

// Seeded, so the same size and seed give the same bytes on every run, while different seeds tell
// two textures apart.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// The smallest 2D side the device must refuse: a limit of 16384, for example, gives 16385. It asks
// the live device, so it can only be called once the suite has started it.
uint32_t PastLimit() { return RenderDevice()->GetLimits().MaxTexture2DSize + 1; }

// A filled texture to start from: a 4 x 4 cooked one.
std::vector<uint8_t> FillCooked(TextureTex& t, uint32_t seed) {
    // Sixteen texels of four bytes make 64 bytes, the one level given below. They are returned so
    // that a caller can compare a later read-back with them.
    std::vector<uint8_t> px = Random(4 * 4 * 4, seed);
    TextureTex::MipSpan span{px.data(), px.size()};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_TRUE(t.CreateCooked(4, 4, 0, &span, 1));
    return px;
}

// The part of a texture that a refused call must leave alone. The pointers hold no reference, so a
// snapshot serves for comparing, not for reaching the objects later.
struct Snapshot {
    ITexture* texture;
    ITextureView* view;
    uint64_t estimate;
    bool operator==(const Snapshot&) const = default;
};
Snapshot Snap(const TextureTex& t) { return {t.texture, t.view, t.byteEstimate}; }

using TextureTest = GpuTextureTest;

TEST_F(TextureTest, DefaultTextureIsEmptyWithAFreshIdAndLife) {
    TextureTex a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.srgb, 1u);
    EXPECT_EQ(a.texture, nullptr);
    EXPECT_EQ(a.view, nullptr);
    ASSERT_TRUE(a.life);
    EXPECT_EQ(a.life->asset, &a);
    // The texture starts as the only owner of its life record; the destruction test relies on this
    // when it expects 2 after taking a copy.
    EXPECT_EQ(a.life.use_count(), 1);
}

TEST_F(TextureTest, CookedLevelsReadBackAsGiven) {
    InstallCountingTables();
    struct Case {
        uint8_t code;
        TEXTURE_FORMAT format;
    } cases[] = {{0, TEX_FORMAT_RGBA8_UNORM}, {1, TEX_FORMAT_RGBA8_UNORM_SRGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        TextureTex t;
        // Levels of 512, 128 and 32 bytes. A full 16 x 8 chain has five levels (16, 8, 4, 2, 1
        // wide), so this also shows that a chain may stop early.
        std::vector<std::vector<uint8_t>> levels = {Random(16 * 8 * 4, 1), Random(8 * 4 * 4, 2), Random(4 * 2 * 4, 3)};
        TextureTex::MipSpan spans[3];
        for (int i = 0; i < 3; ++i) spans[i] = {levels[i].data(), levels[i].size()};
        // Cleared right before the call, so that the list holds this creation's notices and none
        // from the case before.
        Events().clear();
        ASSERT_TRUE(t.CreateCooked(16, 8, c.code, spans, 3));
        EXPECT_EQ(Names(Events()), kRefreshed);
        ASSERT_NE(t.texture, nullptr);
        EXPECT_EQ(t.texture->GetDesc().Format, c.format);
        EXPECT_STREQ(t.texture->GetDesc().Name, "QVTEX cooked texture");
        EXPECT_EQ(t.texture->GetDesc().MipLevels, 3u);
        EXPECT_EQ(t.view, t.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        // 512 + 512 / 3 = 512 + 170 = 682, with the fraction dropped. The three levels given
        // really take 672 bytes.
        EXPECT_EQ(t.byteEstimate, 16u * 8 * 4 + (16u * 8 * 4) / 3);
        // ReadLevel returns rows without padding, so comparing the vectors checks the size of the
        // level as well as its texels.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadLevel(t.texture, i, 4), levels[i]) << "level " << i;
    }
    // The estimate counts a full chain whatever the level count.
    TextureTex one;
    std::vector<uint8_t> px = Random(16 * 8 * 4, 4);
    TextureTex::MipSpan span{px.data(), px.size()};
    ASSERT_TRUE(one.CreateCooked(16, 8, 1, &span, 1));
    // Again 682, though this texture has a single level of 512 bytes.
    EXPECT_EQ(one.byteEstimate, 16u * 8 * 4 + (16u * 8 * 4) / 3);
}

TEST_F(TextureTest, BadArgumentsTouchNothing) {
    InstallCountingTables();
    TextureTex t;
    // The texture is filled first, so that a refusal which cleared or replaced something would
    // show against the snapshot.
    FillCooked(t, 9);
    const Snapshot before = Snap(t);
    Events().clear();
    // 64 bytes is exactly one 4 x 4 level of four-byte texels, so the size of the span is no
    // reason for the first three refusals.
    std::vector<uint8_t> px(64, 1);
    TextureTex::MipSpan span{px.data(), px.size()};
    EXPECT_FALSE(t.CreateCooked(4, 4, 0, &span, 0));
    EXPECT_FALSE(t.CreateCooked(4, 4, 0, nullptr, 1));
    EXPECT_FALSE(t.CreateCooked(4, 4, 2, &span, 1));  // no format behind colour code 2
    TextureTex::MipSpan four[4] = {span, span, span, span};
    EXPECT_FALSE(t.CreateCooked(4, 4, 0, four, 4));  // a 4 x 4 chain has three levels
    // 63 bytes where 64 are needed: accepting this span would mean reading past its end.
    TextureTex::MipSpan shortSpan{px.data(), px.size() - 1};
    EXPECT_FALSE(t.CreateCooked(4, 4, 0, &shortSpan, 1));
    EXPECT_FALSE(t.CreateR8(0, 4, px.data()));
    EXPECT_FALSE(t.CreateR8(4, 0, px.data()));
    EXPECT_FALSE(t.CreateR8(4, 4, nullptr));
    // A real 4 x 4 upload of eight-byte texels would need 128 bytes, twice what px holds. These
    // calls have a zero side or no data and must return before they read.
    EXPECT_FALSE(t.CreateRgba16F(0, 4, px.data()));
    EXPECT_FALSE(t.CreateRgba16F(4, 0, px.data()));
    EXPECT_FALSE(t.CreateRgba16F(4, 4, nullptr));
    EXPECT_FALSE(t.Adopt(nullptr, 4, 4));
    // The texture's own view is a valid one, so the zero side is the only thing wrong with these
    // two calls.
    EXPECT_FALSE(t.Adopt(t.view, 0, 4));
    EXPECT_FALSE(t.Adopt(t.view, 4, 0));
    EXPECT_TRUE(Snap(t) == before);
    EXPECT_TRUE(Events().empty());
}

TEST_F(TextureTest, OneLevelTexturesReadBackAsGiven) {
    InstallCountingTables();
    struct Case {
        const char* name;
        bool r8;
        TEXTURE_FORMAT format;
        uint32_t texelBytes;
    } cases[] = {{"R8 texture", true, TEX_FORMAT_R8_UNORM, 1}, {"Linear RGBA16F texture", false, TEX_FORMAT_RGBA16_FLOAT, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureTex t;
        // 12 x 5 texels give 60 bytes for R8 and 480 for RGBA16F.
        const std::vector<uint8_t> texels = Random(size_t(12) * 5 * c.texelBytes, 5);
        std::vector<uint8_t> safe = texels;
        // Odd bytes are the high halves of little-endian half floats. The mask clears the sign,
        // the top exponent bit and the lowest one, so the exponent can never be all ones, which
        // would mean infinity or NaN. For example 0xFFFF becomes 0x3BFF, just below 1.
        if (!c.r8)  // keep the half floats finite, so they read back bit for bit
            for (size_t i = 1; i < safe.size(); i += 2) safe[i] &= 0x3B;
        Events().clear();
        ASSERT_TRUE(c.r8 ? t.CreateR8(12, 5, safe.data()) : t.CreateRgba16F(12, 5, safe.data()));
        EXPECT_EQ(Names(Events()), kRefreshed);
        Events().clear();
        ASSERT_NE(t.texture, nullptr);
        EXPECT_EQ(t.texture->GetDesc().Format, c.format);
        EXPECT_STREQ(t.texture->GetDesc().Name, c.name);
        EXPECT_EQ(t.texture->GetDesc().MipLevels, 1u);
        // The exact size of the one level; no third is added for smaller levels as in the cooked
        // estimate.
        EXPECT_EQ(t.byteEstimate, uint64_t(12) * 5 * c.texelBytes);
        EXPECT_EQ(ReadLevel(t.texture, 0, c.texelBytes), safe);
    }
}

TEST_F(TextureTest, AdoptWrapsTheViewsTexture) {
    InstallCountingTables();
    TextureTex source;
    FillCooked(source, 11);
    TextureTex t;
    Events().clear();
    ASSERT_TRUE(t.Adopt(source.view, 4, 4));
    EXPECT_EQ(Names(Events()), kRefreshed);
    // Adopt is given only a view and two sides, so the texture pointer has to come from the view
    // itself.
    EXPECT_EQ(t.texture, source.view->GetTexture());
    EXPECT_EQ(t.view, source.view);
    // The estimate reads 0 after adoption, although the adopted 4 x 4 level takes 64 bytes.
    EXPECT_EQ(t.byteEstimate, 0u);
}

// Here the arguments are well formed and the device does the refusing, unlike the bad arguments
// above, which leave both pointers as they were.
TEST_F(TextureTest, RefusedRecreationKeepsTheEarlierViewUsable) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing: each builds its
        // own data and works on the texture it is handed.
        bool (*create)(TextureTex&);
    } cases[] = {
        {"cooked", [](TextureTex& t) {
             // The buffer has the full size of the oversized level, so a check of the span's
             // length passes and the call gets as far as the device.
             std::vector<uint8_t> px(size_t(PastLimit()) * 4);
             TextureTex::MipSpan span{px.data(), px.size()};
             return t.CreateCooked(uint16_t(PastLimit()), 1, 1, &span, 1);
         }},
        {"R8", [](TextureTex& t) {
             std::vector<uint8_t> px(PastLimit());
             return t.CreateR8(uint16_t(PastLimit()), 1, px.data());
         }},
        {"RGBA16F", [](TextureTex& t) {
             std::vector<uint8_t> px(size_t(PastLimit()) * 8);
             // Here the height is the side past the limit; the two cases before exceed it in
             // width.
             return t.CreateRgba16F(1, uint16_t(PastLimit()), px.data());
         }},
    };
    // The sides are cast to 16 bits. A value of 65536 would turn into 0, and the cases would then
    // test the refusal of an empty side instead.
    ASSERT_LT(PastLimit(), 65536u) << "the device limit does not fit the sides these paths take";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureTex t;
        const std::vector<uint8_t> px = FillCooked(t, 21);
        // An extra reference keeps the earlier view alive. Its address cannot be reused, so the
        // pointer comparison below really means the same view.
        RefCntAutoPtr<ITextureView> earlier(t.view);
        const uint64_t errors = Messages().layerErrors;
        EXPECT_FALSE(c.create(t));
        EXPECT_EQ(Messages().layerErrors, errors + 1);  // the device layer says why
        // The pair comes apart after a device refusal: the texture pointer is null while the view
        // stays. Code that runs after a failed re-creation has to reach the old texture through
        // the view, as the read-back below does.
        EXPECT_EQ(t.texture, nullptr);
        EXPECT_EQ(t.view, earlier.RawPtr());
        EXPECT_EQ(ReadLevel(t.view->GetTexture(), 0, 4), px);
        // The copy above shows that the texels survived; drawing shows that the view can still be
        // bound and sampled.
        const std::vector<uint8_t> drawn = SampleView(t.view, 4, 4);
        ASSERT_EQ(drawn.size(), px.size());
        int worst = 0;
        for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(drawn[i]) - int(px[i])));
        // One step of 255 is allowed for rounding on the way through the shader and the render
        // target.
        EXPECT_LE(worst, 1);
    }
}

TEST_F(TextureTest, RecreationKeepsIdAndLifeAndRefreshesBothTables) {
    InstallCountingTables();
    TextureTex t;
    FillCooked(t, 1);
    const uint64_t id = t.id;
    auto life = t.life;
    // 512 bytes serve the three uploads: RGBA16F takes them all, the cooked level the first 256
    // and R8 the first 64. The texels are not read back here, so halves that happen to be NaN do
    // no harm.
    std::vector<uint8_t> px = Random(8 * 8 * 8, 2);
    TextureTex::MipSpan span{px.data(), 8 * 8 * 4};
    // Has a texture of its own, so that adopting its view has to change t.texture.
    TextureTex other;
    FillCooked(other, 3);
    struct Case {
        const char* name;
        std::function<bool()> run;
    } cases[] = {
        {"cooked", [&] { return t.CreateCooked(8, 8, 1, &span, 1); }},
        {"R8", [&] { return t.CreateR8(8, 8, px.data()); }},
        {"RGBA16F", [&] { return t.CreateRgba16F(8, 8, px.data()); }},
        {"adopt", [&] { return t.Adopt(other.view, 4, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events().clear();
        ITexture* old = t.texture;
        ASSERT_TRUE(c.run());
        EXPECT_NE(t.texture, old);
        EXPECT_EQ(t.id, id);
        EXPECT_EQ(t.life, life);
        // Fatal on a mismatch, because the next line indexes the first event.
        ASSERT_EQ(Names(Events()), kRefreshed);
        EXPECT_EQ(Events()[0].texture, &t);
    }
    // Loading runs inside the constructors, before any table saw the texture: no notice.
    std::vector<uint8_t> png = Random(8 * 4 * 4, 12);
    ASSERT_TRUE(WritePng("reload.png", 8, 4, 4, 8, png.data()));
    // The good file comes first. The missing one then meets a filled texture and must leave its
    // pointer unchanged.
    for (const char* path : {"reload.png", "missing.png"}) {
        SCOPED_TRACE(path);
        Events().clear();
        ITexture* old = t.texture;
        t.LoadFromFile(path);
        EXPECT_EQ(t.texture != old, std::string(path) == "reload.png");
        EXPECT_EQ(t.id, id);
        EXPECT_EQ(t.life, life);
        EXPECT_TRUE(Events().empty());
    }
}

TEST_F(TextureTest, ApplyPendingSwapsTheStagedPair) {
    InstallCountingTables();
    TextureTex t;
    FillCooked(t, 1);
    const Snapshot before = Snap(t);
    Events().clear();
    // With nothing staged the call keeps the current pair and sends no notice.
    t.ApplyPending();
    EXPECT_TRUE(Snap(t) == before);
    EXPECT_TRUE(Events().empty());
    TextureTex staged;
    const std::vector<uint8_t> px = FillCooked(staged, 7);
    t.SetPendingTexture(staged.texture);
    t.SetPendingView(staged.view);
    // A value no 4 x 4 creation would give (those estimate 64 + 64 / 3 = 85), so finding 1234
    // afterwards proves that the staged estimate was moved.
    t.pendingByteEstimate = 1234;
    // Filling the staged texture sent notices too; without this clear they would stand in front of
    // those of the swap.
    Events().clear();
    t.ApplyPending();
    EXPECT_EQ(t.texture, staged.texture);
    EXPECT_EQ(t.view, staged.view);
    EXPECT_EQ(t.byteEstimate, 1234u);
    // The staged fields are emptied by the swap, which brings the texture back to the state where
    // ApplyPending does nothing.
    EXPECT_EQ(t.pendingTexture, nullptr);
    EXPECT_EQ(t.pendingView, nullptr);
    EXPECT_EQ(t.pendingByteEstimate, 0u);
    EXPECT_EQ(Names(Events()), kRefreshed);
    EXPECT_EQ(ReadLevel(t.texture, 0, 4), px);
}

TEST_F(TextureTest, PngFileLoadsWithItsFullChain) {
    std::vector<uint8_t> px(256 * 256 * 4);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            // Red follows x and green follows y, so a flipped or transposed image would show.
            // Alpha varies between 128 and 255. The texel at x = 3, y = 2 is (3, 2, 27, 250).
            uint8_t* p = &px[(y * 256 + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x * 7 + y * 3) & 0xFF);
            p[3] = uint8_t(255 - ((x + y) & 0x7F));
        }
    ASSERT_TRUE(WritePng("srgb.png", 256, 256, 4, 8, px.data()));
    // No colour choice is passed, so the file gets the sRGB format that goes with the default srgb
    // value of 1.
    TextureTex t("srgb.png");
    ASSERT_NE(t.texture, nullptr);
    EXPECT_EQ(t.texture->GetDesc().Format, TEX_FORMAT_RGBA8_UNORM_SRGB);
    EXPECT_STREQ(t.texture->GetDesc().Name, "srgb.png");
    // Halving 256 down to 1 gives nine levels: 256, 128, 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(t.texture->GetDesc().MipLevels, 9u);
    EXPECT_EQ(t.view, t.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    // 262144 + 87381 = 349525 bytes.
    EXPECT_EQ(t.byteEstimate, 256u * 256 * 4 + (256u * 256 * 4) / 3);
    EXPECT_EQ(ReadLevel(t.texture, 0, 4), px);
    // The same base image goes through the engine's own chain builder, and its entry 1 is compared
    // with level 1 on the device: 128 x 128 texels, 65536 bytes.
    const auto chain = BuildMipChain(px.data(), 256, 256, true);
    const std::vector<uint8_t> level1 = ReadLevel(t.texture, 1, 4);
    ASSERT_EQ(level1.size(), chain[1].size());
    int worst = 0;
    for (size_t i = 0; i < level1.size(); ++i) worst = std::max(worst, std::abs(int(level1[i]) - int(chain[1][i])));
    EXPECT_LE(worst, 1);
}

TEST_F(TextureTest, OtherImageFormsLoad) {
    const uint32_t w = 24, h = 10;
    std::vector<uint16_t> wide(w * h * 4);
    std::vector<uint8_t> rgb(w * h * 3), rgba8(w * h * 4);
    std::mt19937 rng(8);
    for (auto& v : wide) v = uint16_t(rng());
    // Red runs from 40 to 132 along a row and green from 60 to 132 down the image, so no value
    // wraps around in its byte.
    for (uint32_t i = 0; i < w * h; ++i) {
        // smooth colour, so that the JPEG stays close
        rgb[i * 3 + 0] = uint8_t(40 + (i % w) * 4);
        rgb[i * 3 + 1] = uint8_t(60 + (i / w) * 8);
        rgb[i * 3 + 2] = 128;
    }
    struct Case {
        const char* file;
        std::vector<uint8_t> want;  // RGBA8
        // The largest difference allowed in any channel of any texel.
        int tolerance;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> want(w * h * 4);
        // Keeps the high byte. A decoder that scales and rounds may land one higher: 0x12FF is
        // 0x12 here but 0x13 when divided by 257. Hence the tolerance of 1 for 16-bit files.
        for (size_t i = 0; i < wide.size(); ++i) want[i] = uint8_t(wide[i] >> 8);
        ASSERT_TRUE(WritePng("wide.png", w, h, 4, 16, wide.data()));
        cases.push_back({"wide.png", want, 1});
    }
    {
        std::vector<uint8_t> want(w * h * 4);
        for (uint32_t i = 0; i < w * h; ++i) {
            for (int c = 0; c < 3; ++c) want[i * 4 + c] = rgb[i * 3 + c];
            // Three-channel files must come out opaque, since the texture always has four channels
            // here.
            want[i * 4 + 3] = 255;
        }
        ASSERT_TRUE(WritePng("rgb.png", w, h, 3, 8, rgb.data()));
        cases.push_back({"rgb.png", want, 0});
        ASSERT_TRUE(WriteJpeg("photo.jpg", w, h, rgb.data()));
        // The PNG above is lossless and must match exactly; JPEG compression changes values
        // slightly, so up to 6 is accepted.
        cases.push_back({"photo.jpg", want, 6});
    }
    {
        std::vector<uint16_t> rgb16(w * h * 3);
        std::vector<uint8_t> want(w * h * 4);
        for (uint32_t i = 0; i < w * h; ++i) {
            for (int c = 0; c < 3; ++c) {
                rgb16[i * 3 + c] = uint16_t(rng());
                want[i * 4 + c] = uint8_t(rgb16[i * 3 + c] >> 8);
            }
            want[i * 4 + 3] = 255;
        }
        ASSERT_TRUE(WritePng("rgb16.png", w, h, 3, 16, rgb16.data()));
        cases.push_back({"rgb16.png", want, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The id is given by the caller instead of being drawn fresh, and the last argument 0 has
        // to come out as the linear format checked below.
        auto t = TextureWithId(c.file, 0xABCDEF0123456789ull, 0);
        ASSERT_NE(t->texture, nullptr);
        EXPECT_EQ(t->id, 0xABCDEF0123456789ull);
        EXPECT_EQ(t->texture->GetDesc().Format, TEX_FORMAT_RGBA8_UNORM);
        const std::vector<uint8_t> got = ReadLevel(t->texture, 0, 4);
        ASSERT_EQ(got.size(), c.want.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(c.want[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(TextureTest, UnloadableFilesLogOnceAndStayEmpty) {
    std::vector<uint8_t> px = Random(32 * 32 * 4, 4);
    ASSERT_TRUE(WritePng("whole.png", 32, 32, 4, 8, px.data()));
    const std::string whole = QvTest::ReadWhole("whole.png");
    // The first half keeps the signature and the header, so the file looks like a PNG until its
    // image data breaks off.
    QvTest::WriteWhole("truncated.png", whole.substr(0, whole.size() / 2));
    std::string forged = whole;  // an image chunk that claims 2 GiB
    // A PNG chunk stores its length as four big-endian bytes right before its type name, which is
    // why the replacement starts at idat - 4. 0x7FFFFFF0 is 2147483632, still positive as a signed
    // 32-bit number.
    const size_t idat = forged.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    forged.replace(idat - 4, 4, std::string("\x7F\xFF\xFF\xF0", 4));
    QvTest::WriteWhole("forged.png", forged);
    QvTest::WriteWhole("text.png", "this is not an image at all\n");
    std::vector<uint8_t> rgb = Random(32 * 32 * 3, 6);
    ASSERT_TRUE(WriteJpeg("whole.jpg", 32, 32, rgb.data()));
    const std::string jpeg = QvTest::ReadWhole("whole.jpg");
    QvTest::WriteWhole("truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    // Fill bytes before the start marker: stb_image's JPEG reader would take the file (and
    // its damaged-file faults with it); the JPEG decoder refuses a stream that does not
    // open with the marker.
    QvTest::WriteWhole("filled.jpg", "\xFF" + jpeg);
    for (const char* path : {"missing.png", "truncated.png", "forged.png", "text.png", "truncated.jpg", "filled.jpg"}) {
        SCOPED_TRACE(path);
        {
            TextureTex t(path);
            EXPECT_EQ(t.texture, nullptr);
            EXPECT_EQ(t.view, nullptr);
            EXPECT_EQ(t.byteEstimate, 0u);
        }
        // Exactly one line for each file. The path is part of the text searched for, so the lines
        // of earlier files are not counted.
        EXPECT_EQ(QvTest::LogCount(std::string("[ERROR] Could not load texture from file '") + path + "'"), 1);
    }
}

TEST_F(TextureTest, ImageLargerThanTheDeviceIsASilentRefusal) {
    // One texel too wide but a correct PNG: decoding works, and it is the creation of the texture
    // that fails.
    const uint32_t w = PastLimit();
    std::vector<uint8_t> px(size_t(w) * 4, 90);
    ASSERT_TRUE(WritePng("wide-strip.png", w, 1, 4, 8, px.data()));
    const uint64_t errors = Messages().layerErrors;
    {
        TextureTex t("wide-strip.png");
        EXPECT_EQ(t.texture, nullptr);
        EXPECT_EQ(t.view, nullptr);
        EXPECT_EQ(t.byteEstimate, 0u);
    }
    // The device layer reports the failure once. The engine's line about an unloadable file must
    // not appear, because the file itself was read.
    EXPECT_EQ(Messages().layerErrors, errors + 1);
    EXPECT_EQ(QvTest::LogCount("[ERROR] Could not load texture from file 'wide-strip.png'"), 0);
}

TEST_F(TextureTest, DestructionLeavesTheTablesThenReleasesEverything) {
    InstallCountingTables();
    // Submitted work can keep objects alive. Finishing it first gives a baseline that does not
    // include objects already on their way out.
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    const Int64 liveBefore = LiveDeviceObjectCount();
    std::shared_ptr<Oskeldar::Quorvane::Assets::AssetLife<TextureTex>> holder;
    const void* where = nullptr;
    {
        auto t = std::make_unique<TextureTex>();
        FillCooked(*t, 1);
        TextureTex staged;
        FillCooked(staged, 2);
        t->SetPendingTexture(staged.texture);
        t->SetPendingView(staged.view);
        // A separately created view, unlike the default one, is an object with its own reference
        // count, so its release shows in the number of live objects.
        RefCntAutoPtr<ITextureView> ownView;
        t->texture->CreateView(TextureViewDesc{{"own view"}, TEXTURE_VIEW_SHADER_RESOURCE}, &ownView);
        ASSERT_TRUE(ownView);
        t->SetView(ownView);
        EXPECT_GT(LiveDeviceObjectCount(), liveBefore);
        // A second owner keeps the life record beyond the texture. After the destruction it must
        // read a null asset, which is how a holder can tell that the texture is gone.
        holder = t->life;
        EXPECT_EQ(holder.use_count(), 2);
        EXPECT_EQ(holder->asset, t.get());
        where = t.get();
        // Only the address was kept in where; after the reset it is compared with the events but
        // not followed.
        Events().clear();
        t.reset();
        // A dying texture is dropped from the pending swaps first, then from the bindless table,
        // then from the arrays. This list fixes that order.
        const Strings order = {"swap-forget", "bindless-unregister", "array-forget"};
        EXPECT_EQ(Names(Events()), order);
        for (const auto& e : Events()) EXPECT_EQ(e.texture, where);
    }
    EXPECT_EQ(holder.use_count(), 1);
    EXPECT_EQ(holder->asset, nullptr);
    // Checked after the block, because ownView and staged hold references of their own until its
    // end.
    EXPECT_EQ(LiveDeviceObjectCount(), liveBefore);
}

}  // namespace

namespace {

using Oskeldar::Quorvane::Graphics::TextureSwapQueue::Apply;
using Oskeldar::Quorvane::Graphics::TextureSwapQueue::Count;
using Oskeldar::Quorvane::Graphics::TextureSwapQueue::Queue;
using Oskeldar::Quorvane::Graphics::TextureSwapQueue::Remove;

// A filled texture with a staged 4 x 4 replacement, so its swap shows as table events.
void Stage(TextureTex& t, TextureTex& staged, uint32_t seed) {
    // The offset of 100 gives the replacement other texels than the texture it will replace.
    FillCooked(t, seed);
    FillCooked(staged, seed + 100);
    t.SetPendingTexture(staged.texture);
    t.SetPendingView(staged.view);
}

}  // namespace

TEST_F(TextureTest, SwapQueueSwapsInQueueOrderAndForgetsDestroyedTextures) {
    InstallCountingTables();
    Events().clear();
    Apply();  // empty: nothing is called
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Count(), 0u);

    TextureTex a, aStaged, c, cStaged;
    // Held by pointer so that it can be destroyed in the middle of the test while the others live
    // on.
    auto b = std::make_unique<TextureTex>();
    TextureTex bStaged;
    Stage(a, aStaged, 1);
    Stage(*b, bStaged, 2);
    Stage(c, cStaged, 3);
    // Queued as c, b, a, the reverse of their creation, so the order of the swaps can only come
    // from the queue.
    Queue(&c);
    Queue(b.get());
    Queue(&a);
    // A repeat is ignored and keeps the first place, as c is still swapped before a below. Three
    // entries remain after five calls.
    Queue(&c);  // already queued
    Queue(nullptr);
    EXPECT_EQ(Count(), 3u);
    Remove(nullptr);
    Remove(&aStaged);  // never queued
    EXPECT_EQ(Count(), 3u);

    // Kept as a bare address, only to check that no swap names it.
    TextureTex* gone = b.get();
    b.reset();  // destroyed while queued
    EXPECT_EQ(Count(), 2u);
    Events().clear();
    Apply();
    EXPECT_EQ(Count(), 0u);
    std::vector<const void*> swapped;
    // Each swap sends two notices; counting only this one lists every swapped texture once.
    for (const TableEvent& e : Events())
        if (e.what == "bindless-refresh") swapped.push_back(e.texture);
    EXPECT_EQ(swapped, (std::vector<const void*>{&c, &a}));
    EXPECT_EQ(std::count(swapped.begin(), swapped.end(), gone), 0);
    EXPECT_EQ(a.texture, aStaged.texture);
    EXPECT_EQ(c.texture, cStaged.texture);

    // After Apply the queue takes the same texture again.
    Events().clear();
    // The first Apply emptied the queue, so a second one has nothing to swap.
    Apply();
    EXPECT_TRUE(Events().empty());
    // A texture that has been swapped may be queued again: the check for repeats must not remember
    // entries from before Apply.
    Queue(&a);
    EXPECT_EQ(Count(), 1u);
    Remove(&a);
    EXPECT_EQ(Count(), 0u);
}
