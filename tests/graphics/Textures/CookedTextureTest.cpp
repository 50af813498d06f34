// Cooked ".qvtex" files loaded into engine textures on lavapipe: every level of the chain
// read back, the colour flag choosing the format, and the refusals of the file read.
#include <fstream>

#include "TextureTestSupport.h"
#include "graphics/Cooked/QvTex.h"
#include "graphics/Textures/MipChain.h"
#include "graphics/Textures/Texture.h"

namespace {

using namespace QvTexTest;
using Oskeldar::Quorvane::QvTex;
using Tex = Oskeldar::Quorvane::Graphics::Texture;
using Oskeldar::Quorvane::Graphics::BuildMipChain;

// A 640 x 480 gradient: red along x, green along y, blue their mix.
std::vector<uint8_t> Gradient(uint32_t w, uint32_t h) {
    // The size_t cast comes before the multiplications, so the byte count is worked out at that
    // width and not in 32 bits.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Dividing by w - 1 makes the last column reach 255 exactly: x = 639 gives 639 * 255 /
            // 639. Both sides must be at least 2, or this and the green line divide by zero.
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            // Blue wraps at 256, so it jumps from 255 to 0 along diagonals and gives the filter
            // hard edges beside the smooth red and green.
            p[2] = uint8_t((x + y) & 255);
            p[3] = 255;
        }
    return px;
}

using CookedTextureTest = GpuTextureTest;

TEST_F(CookedTextureTest, EveryLevelOfACookedFileReadsBack) {
    const uint32_t w = 640, h = 480;
    const std::vector<uint8_t> px = Gradient(w, h);
    struct Case {
        bool srgb;
        TEXTURE_FORMAT format;
    };
    for (const Case c : {Case{true, TEX_FORMAT_RGBA8_UNORM_SRGB}, Case{false, TEX_FORMAT_RGBA8_UNORM}}) {
        const std::vector<std::vector<uint8_t>> chain = BuildMipChain(px.data(), w, h, c.srgb);
        // 640 x 480 halves through widths 640, 320, 160, 80, 40, 20, 10, 5, 2 and 1, which is ten
        // levels.
        ASSERT_EQ(chain.size(), 10u);
        QvTex image;
        image.width = uint16_t(w);
        image.height = uint16_t(h);
        image.sRGB = c.srgb;
        // The entries are built from pointers into chain, so chain has to outlive the WriteFile
        // call below.
        for (const auto& level : chain) image.mips.push_back({level.data(), uint32_t(level.size())});
        ASSERT_TRUE(QvTex::WriteFile("gradient.qvtex", image));
        Tex t;
        std::string error;
        ASSERT_TRUE(t.LoadCookedFile("gradient.qvtex", error)) << error;
        ASSERT_NE(t.texture, nullptr);
        EXPECT_EQ(t.texture->GetDesc().Format, c.format);
        EXPECT_STREQ(t.texture->GetDesc().Name, "QVTEX cooked texture");
        ASSERT_EQ(t.texture->GetDesc().MipLevels, 10u);
        // Equality is exact because the levels come from the file: a chain filtered again on the
        // device could differ by rounding.
        for (uint32_t m = 0; m < 10; ++m) EXPECT_EQ(ReadLevel(t.texture, m, 4), chain[m]) << "level " << m;
    }
}

TEST_F(CookedTextureTest, RefusedFilesLeaveTheTextureEmpty) {
    std::ofstream("empty.qvtex").close();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load reads it.
    std::ofstream("not.qvtex") << "QVMS and more bytes";
    struct Case {
        const char* path;
        const char* error;
    };
    for (const Case c : {Case{"missing.qvtex", "cannot open missing.qvtex"}, Case{"empty.qvtex", "empty file empty.qvtex"},
                         Case{"not.qvtex", "bad magic (not a QVTEX image)"}}) {
        Tex t;
        std::string error;
        EXPECT_FALSE(t.LoadCookedFile(c.path, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(t.texture, nullptr);
    }
    // A side past the device's limit: a valid image the device refuses.
    const uint32_t side = RenderDevice()->GetLimits().MaxTexture2DSize + 1;
    // The width is stored in 16 bits. A side of 65536 would wrap to 0 in the cast below and no
    // longer be the oversized image this case needs.
    ASSERT_LT(side, 65536u);
    std::vector<uint8_t> px(size_t(side) * 4, 5);
    QvTex wide;
    wide.width = uint16_t(side);
    wide.height = 1;
    wide.mips = {{px.data(), uint32_t(px.size())}};
    ASSERT_TRUE(QvTex::WriteFile("wide.qvtex", wide));
    Tex t;
    std::string error;
    // The count is taken just before the load, so the check below sees the errors of this call
    // alone.
    const uint64_t layerErrors = Messages().layerErrors;
    EXPECT_FALSE(t.LoadCookedFile("wide.qvtex", error));
    EXPECT_EQ(error, "GPU texture creation from the mip chain failed");
    EXPECT_EQ(Messages().layerErrors, layerErrors + 1);  // the device layer says why
    EXPECT_EQ(t.texture, nullptr);
}

}  // namespace
