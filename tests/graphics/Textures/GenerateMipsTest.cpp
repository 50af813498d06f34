// GenerateMips on lavapipe: every level read back equals a CPU filter of the level above
// it, in linear light for sRGB; a texture made without the flag is refused and untouched.
#include <cmath>
#include <random>

#include "TextureTestSupport.h"

namespace {

using namespace QvTexTest;

// Turns an sRGB byte into linear light from 0 to 1, with the straight segment near black and the
// power curve above it. For example 188 gives about 0.503.
float Decode(uint8_t v) {
    const double c = v / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}
// The inverse of Decode, scaled to 0..255 but left unrounded, so that the comparison measures the
// true distance. Linear 0.5 gives about 187.5.
double Encode(double m) {
    m = std::clamp(m, 0.0, 1.0);
    return 255.0 * (m <= 0.0031308 ? m * 12.92 : 1.055 * std::pow(m, 1 / 2.4) - 0.055);
}

// A 2 x 2 box of the level above (a source side of 1 reads its texel twice).
std::vector<double> Reference(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, bool srgb) {
    // Sides halve rounding down and stop at 1, so a 4 x 32 image goes on as 2 x 16, 1 x 8, 1 x 4,
    // 1 x 2 and 1 x 1.
    const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    std::vector<double> out(size_t(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y)
        for (uint32_t x = 0; x < nw; ++x) {
            // The min keeps the second sample inside the image: with w = 1, x0 and x1 are both 0,
            // and the same texel counts twice.
            const uint32_t x0 = 2 * x, x1 = std::min(w - 1, 2 * x + 1), y0 = 2 * y, y1 = std::min(h - 1, 2 * y + 1);
            for (int c = 0; c < 4; ++c) {
                const uint8_t v[4] = {src[(y0 * w + x0) * 4 + c], src[(y0 * w + x1) * 4 + c], src[(y1 * w + x0) * 4 + c],
                                      src[(y1 * w + x1) * 4 + c]};
                double r;
                // Alpha, channel 3, is not sRGB encoded and takes the plain mean in both modes.
                if (srgb && c < 3) r = Encode((Decode(v[0]) + Decode(v[1]) + Decode(v[2]) + Decode(v[3])) / 4.0);
                else r = (v[0] + v[1] + v[2] + v[3]) / 4.0;
                out[(y * nw + x) * 4 + c] = r;
            }
        }
    return out;
}

// Makes a 2D texture without initial data; the callers fill it through Upload. Passing 0 for
// levels asks for the full chain down to 1 x 1. The result is null when creation fails, so callers
// check it first.
RefCntAutoPtr<ITexture> Make(uint32_t w, uint32_t h, TEXTURE_FORMAT f, uint32_t levels, MISC_TEXTURE_FLAGS misc) {
    TextureDesc d;
    d.Name = "mip source";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = f;
    d.MipLevels = levels;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.MiscFlags = misc;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, nullptr, &t);
    return t;
}

// w and h are the size of the given mip, not of level 0, and px must hold its rows tightly packed
// at four bytes a texel. The box leaves its minimum corner at the default zero, so the whole level
// is replaced.
void Upload(ITexture* t, uint32_t mip, uint32_t w, uint32_t h, const std::vector<uint8_t>& px) {
    Box box;
    box.MaxX = w;
    box.MaxY = h;
    TextureSubResData sub;
    sub.pData = px.data();
    sub.Stride = w * 4;
    ImmediateContext()->UpdateTexture(t, mip, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

using GenerateMips = GpuTextureTest;

TEST_F(GenerateMips, LevelsAreLinearBoxFiltersOfTheLevelAbove) {
    struct Case {
        TEXTURE_FORMAT format;
        bool srgb;
        uint32_t w, h;
    } cases[] = {{TEX_FORMAT_RGBA8_UNORM, false, 16, 8},
                 {TEX_FORMAT_RGBA8_UNORM_SRGB, true, 16, 8},
                 {TEX_FORMAT_RGBA8_UNORM_SRGB, true, 4, 32}};
    // A fixed seed gives the same texels on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GetTextureFormatAttribs(c.format).Name) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        auto t = Make(c.w, c.h, c.format, 0, MISC_TEXTURE_FLAG_GENERATE_MIPS);
        ASSERT_TRUE(t);
        const uint32_t levels = t->GetDesc().MipLevels;
        // The sides in the cases are powers of two, for which log2 is a whole number: 16 x 8
        // expects 5 levels and 4 x 32 expects 6.
        ASSERT_EQ(levels, uint32_t(std::log2(std::max(c.w, c.h))) + 1);
        std::vector<uint8_t> px(size_t(c.w) * c.h * 4);
        for (auto& b : px) b = uint8_t(rng());
        Upload(t, 0, c.w, c.h, px);
        ImmediateContext()->GenerateMips(t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        std::vector<uint8_t> above = ReadLevel(t, 0, 4);
        // Level 0 must survive the generation unchanged, since it is the source for the first
        // reference.
        ASSERT_EQ(above, px);
        uint32_t w = c.w, h = c.h;
        for (uint32_t level = 1; level < levels; ++level) {
            // The reference is filtered from the level the device produced, not from a CPU chain,
            // so rounding does not add up from level to level. w and h still describe the level
            // above here and are halved only afterwards.
            const std::vector<double> want = Reference(above, w, h, c.srgb);
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
            const std::vector<uint8_t> got = ReadLevel(t, level, 4);
            ASSERT_EQ(got.size(), want.size()) << "level " << level;
            double worst = 0;
            for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
            // want is not rounded, so even perfect rounding is up to 0.5 away; one step of 255
            // leaves a little room for the precision of the device.
            EXPECT_LE(worst, 1.0) << "level " << level;
            above = got;
        }
    }
}

TEST_F(GenerateMips, RefusedWithoutTheFlag) {
    auto t = Make(8, 8, TEX_FORMAT_RGBA8_UNORM, 2, MISC_TEXTURE_FLAG_NONE);
    ASSERT_TRUE(t);
    // The two levels hold different flat values. Filtering level 0 would turn level 1 into 200, so
    // finding 17 there afterwards shows that nothing was written.
    std::vector<uint8_t> level0(8 * 8 * 4, 200), level1(4 * 4 * 4, 17);
    Upload(t, 0, 8, 8, level0);
    Upload(t, 1, 4, 4, level1);
    const uint64_t errors = Messages().layerErrors;
    ImmediateContext()->GenerateMips(t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    EXPECT_EQ(Messages().layerErrors, errors + 1);
    EXPECT_EQ(ReadLevel(t, 1, 4), level1);
    ImmediateContext()->GenerateMips(nullptr);  // nothing to do, nothing said
    EXPECT_EQ(Messages().layerErrors, errors + 1);
}

}  // namespace
