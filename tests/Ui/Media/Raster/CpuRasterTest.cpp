#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "Ui/Media/Raster/CpuRaster.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane::Ui;
namespace R = UiRasterizer;

namespace {

RasterGrid Grid(float x, float y, float w, float h, uint32_t W, uint32_t H, uint8_t kind = 0, uint32_t backdrop = 0) {
    RasterGrid g;
    g.bounds[0] = x, g.bounds[1] = y, g.bounds[2] = w, g.bounds[3] = h;
    g.width = W, g.height = H, g.kind = kind, g.backdrop = backdrop;
    return g;
}

UiRasterImage Blank(uint32_t W, uint32_t H) {
    UiRasterImage img;
    img.width = W, img.height = H;
    img.rgba8.assign(size_t{W} * H * 4, 0);
    return img;
}

TEST(CpuRaster, HalfConversionsAgreeWithTheReference) {
    char path[] = "/tmp/qv-half-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_HALF_REFERENCE + " " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the half-float reference needs /usr/bin/python3 with numpy (python3-numpy)";
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    unlink(path);
    ASSERT_EQ(bytes.size() % 8, 0u);
    ASSERT_GT(bytes.size() / 8, 1000000u);
    size_t bad[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < bytes.size(); k += 8) {
        float v;
        uint16_t nearest, up;
        std::memcpy(&v, &bytes[k], 4);
        std::memcpy(&nearest, &bytes[k + 4], 2);
        std::memcpy(&up, &bytes[k + 6], 2);
        bad[0] += R::ToHalf(v, HalfRounding::kNearestEven, false) != nearest;
        bad[1] += R::ToHalf(v, HalfRounding::kTowardPositive, false) != up;
        bad[2] += R::ToHalf(v, HalfRounding::kNearestEven, true) != nearest;
        bad[3] += R::ToHalf(v, HalfRounding::kTowardPositive, true) != up;
    }
    EXPECT_EQ(bad[0], 0u) << "software, nearest-even";
    EXPECT_EQ(bad[1], 0u) << "software, upward";
    EXPECT_EQ(bad[2], 0u) << "F16C, nearest-even";
    EXPECT_EQ(bad[3], 0u) << "F16C, upward";
    if (!R::HasF16c()) std::printf("this processor has no F16C: both runs used the software conversion\n");
}

TEST(CpuRaster, EncodeRgba8) {
    EXPECT_EQ(R::EncodeRgba8({0.2f, 0.4f, 0.6f, 1.0f}, 0), (std::array<uint8_t, 4>{51, 102, 153, 255}));
    EXPECT_EQ(R::EncodeRgba8({1, 1, 1, 0}, 0.3f), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // Dithered flat 0.5: the Bayer value decides between 127 and 128; the phase repeats every 8 columns.
    const RasterGrid g = Grid(0, 0, 16, 8, 16, 8, 0, 0);
    UiRasterImage img = Blank(16, 8);
    const std::vector<Premul> flat(16 * 8, Premul{0.5f, 0.5f, 0.5f, 1.0f});
    R::ResolveColours(flat, g, img);
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t i = 0; i < 16; ++i) {
            const uint8_t* p = &img.rgba8[(j * 16 + i) * 4];
            EXPECT_EQ(p[0], R::kBayer8[(j & 7) * 8 + (i & 7)] < 32 ? 127 : 128) << i << "," << j;
            EXPECT_EQ(p[3], 255);
            EXPECT_EQ(p[0], img.rgba8[(j * 16 + (i % 8)) * 4]);
        }
}

TEST(CpuRaster, PromotionOverKnownBackdrops) {
    const Premul shadow{0, 0, 0, 0.5f};
    const struct {
        uint8_t kind;
        uint32_t backdrop;
        bool promoted;
    } cases[] = {{1, 0xffffffffu, true}, {1, 0xff000000u, false}, {1, 0xfeffffffu, false}, {3, 0xffffffffu, false}};
    for (const auto& c : cases) {
        const RasterGrid g = Grid(0, 0, 4, 4, 4, 4, c.kind, c.backdrop);
        UiRasterImage img = Blank(4, 4);
        R::ResolveColours(std::vector<Premul>(16, shadow), g, img);
        EXPECT_EQ(!img.rgba16f.empty(), c.promoted) << int(c.kind) << " " << std::hex << c.backdrop;
        EXPECT_EQ(img.rgba8.empty(), c.promoted);
    }
    const RasterBackdrop white = RasterBackdrop::FromRequest(Grid(0, 0, 1, 1, 1, 1, 1, 0xffffffffu));
    const RasterBackdrop black = RasterBackdrop::FromRequest(Grid(0, 0, 1, 1, 1, 1, 1, 0xff000000u));
    EXPECT_FALSE(R::Rgba8HoldsOverBackdrop(R::EncodeRgba8(shadow, 0), shadow, 0, white));
    EXPECT_TRUE(R::Rgba8HoldsOverBackdrop(R::EncodeRgba8(shadow, 0), shadow, 0, black));
    const Premul grey{0.25f, 0.25f, 0.25f, 0.5f};
    EXPECT_TRUE(R::Rgba8HoldsOverBackdrop(R::EncodeRgba8(grey, 0), grey, 0, white));
    EXPECT_FALSE(R::Rgba8HoldsOverBackdrop(R::EncodeRgba8(grey, 0), grey, 0, black));
    // The promoted texel reproduces the sRGB composite through the blend model.
    const Half4 h = R::EncodeRgba16F(shadow, white, 0);
    EXPECT_EQ(h[0], 0);  // black: every colour half is 0
    const float colour[3] = {0, 0, 0};
    float p[3], t;
    const float a = Oskeldar::Quorvane::Graphics::HalfToFloat(h[3]);
    R::TexelBlendModel(colour, a, p, t);
    EXPECT_EQ(std::lround(255 * R::LinearToSrgb(t * 1.0f + p[0])), 128);
}

TEST(CpuRaster, ReuseNeverCrossesThePromotionBarrier) {
    // A raster that promotes half-way: opaque and flat above, a half-transparent shadow below.
    const uint32_t W = 24, H = 20;
    const RasterGrid g = Grid(0, 0, W, H, W, H, 1, 0xffffffffu);
    std::vector<Premul> colours(W * H, Premul{0.2f, 0.3f, 0.4f, 1.0f});
    for (uint32_t n = W * H / 2 + 5; n < W * H; ++n) colours[n] = n % 3 ? Premul{0, 0, 0, 0.5f} : Premul{0.2f, 0.3f, 0.4f, 1.0f};
    UiRasterImage fast = Blank(W, H), slow = Blank(W, H);
    R::ResolveColours(colours, g, fast);
    const RasterBackdrop b = RasterBackdrop::FromRequest(g);
    for (uint32_t j = 0; j < H; ++j)
        for (uint32_t i = 0; i < W; ++i) R::StorePixel(colours[j * W + i], b, i, j, j * W + i, slow);
    ASSERT_FALSE(fast.rgba16f.empty());
    EXPECT_EQ(fast.rgba16f, slow.rgba16f);
}

TEST(CpuRaster, BoxCoverageAndBlur) {
    const RasterGrid g = Grid(-10, -10, 60, 40, 60, 40, 1);
    const BoxF64 box{2.3, 4.5, 20.4, 11.2};
    std::vector<float> exact, blurred, scratch;
    R::CoverRoundedBox(g, box, 0, exact);
    R::BlurRoundedBox(g, box, 0, 0, blurred, scratch);
    ASSERT_EQ(exact.size(), blurred.size());
    for (size_t n = 0; n < exact.size(); ++n) EXPECT_NEAR(blurred[n], exact[n], 1e-6) << n;
    // Exact area: the summed coverage is the box's area in pixels.
    double sum = 0;
    for (float v : exact) sum += v;
    EXPECT_NEAR(sum, 20.4 * 11.2, 1e-3);
    // A rounded box whose sigma stays under 0.25 is not blurred.
    std::vector<float> sharp;
    R::CoverRoundedBox(g, box, 4, sharp);
    R::BlurRoundedBox(g, box, 4, 0.49, blurred, scratch);
    for (size_t n = 0; n < sharp.size(); ++n) EXPECT_NEAR(blurred[n], sharp[n], 1e-6);
}

TEST(CpuRaster, RoundedBlurIsTheGaussianOfTheShape) {
    // Against a direct two-dimensional sum with the same pixel-integrated Gaussian weights.
    const uint32_t W = 40, H = 30;
    const RasterGrid g = Grid(0, 0, W, H, W, H, 1);
    const BoxF64 box{8, 6, 20, 14};
    const double blur = 6, sigma = blur * 0.5;
    std::vector<float> shape, out, scratch;
    R::CoverRoundedBox(g, box, 5, shape);
    R::BlurRoundedBox(g, box, 5, blur, out, scratch);
    const int r = static_cast<int>(std::ceil(3 * sigma));
    auto w = [&](int k) { return 0.5 * (std::erf((k + 0.5) / (sigma * std::sqrt(2.0))) - std::erf((k - 0.5) / (sigma * std::sqrt(2.0)))); };
    double total = 0;
    for (int k = -r; k <= r; ++k) total += w(k);
    for (uint32_t y = 0; y < H; y += 3)
        for (uint32_t x = 0; x < W; x += 3) {
            double s = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int sx = int(x) + dx, sy = int(y) + dy;
                    if (sx >= 0 && sy >= 0 && sx < int(W) && sy < int(H)) s += w(dx) * w(dy) / (total * total) * shape[sy * W + sx];
                }
            EXPECT_NEAR(out[y * W + x], s, 2e-5) << x << "," << y;
        }
}

TEST(CpuRaster, BlurredSpanProfileAgreesWithIntegration) {
    for (const double sigma : {0.3, 1.0, 2.5, 7.0}) {
        const double a = 3.7, b = 17.2, origin = -1.0, scale = 1.5;
        const std::vector<float> v = R::BlurredSpanProfile(a, b, origin, scale, 40, sigma);
        for (uint32_t n = 0; n < 40; ++n) {
            // Integrate the blurred span over the pixel [n, n + 1) in pixel units, finely.
            const double pa = (a - origin) * scale, pb = (b - origin) * scale;
            double s = 0;
            const int steps = 4000;
            for (int k = 0; k < steps; ++k) {
                const double x = n + (k + 0.5) / steps;
                s += 0.5 * (std::erf((x - pa) / (sigma * std::sqrt(2.0))) - std::erf((x - pb) / (sigma * std::sqrt(2.0))));
            }
            EXPECT_NEAR(v[n], s / steps, 1e-4) << sigma << " at " << n;
        }
    }
}

TEST(CpuRaster, KernelKeepsOnlyReachableTaps) {
    const std::vector<float> full = R::GaussianKernel(10, 1000);
    ASSERT_EQ(full.size(), 61u);
    double sum = 0;
    for (float v : full) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    const std::vector<float> part = R::GaussianKernel(10, 12);
    ASSERT_EQ(part.size(), 25u);
    for (int k = -12; k <= 12; ++k) EXPECT_NEAR(part[k + 12], full[k + 30], 1e-7);
    EXPECT_EQ(R::GaussianKernel(1e12, 64).size(), 129u);
    EXPECT_EQ(R::GaussianKernel(std::nan(""), 64).size(), 1u);
    EXPECT_EQ(R::GaussianKernel(INFINITY, 64).size(), 1u);
}

TEST(CpuRaster, CompositeSolid) {
    std::vector<Premul> c(3, Premul{0, 0, 0, 0});
    c[2] = {0, 0, 1, 1};
    R::CompositeSolid({1.0f, 0.5f, 0.5f}, 0x800000ffu, c);
    const float A = 128 / 255.0f;
    EXPECT_FLOAT_EQ(c[0][0], A);
    EXPECT_FLOAT_EQ(c[0][3], A);
    EXPECT_FLOAT_EQ(c[1][0], A * 0.5f);
    EXPECT_FLOAT_EQ(c[2][2], 1 - A * 0.5f);
    EXPECT_FLOAT_EQ(c[2][3], 1.0f);
}

UiRasterImage WithBlock(uint32_t W, uint32_t H, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    UiRasterImage img = Blank(W, H);
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) img.rgba8[(y * W + x) * 4 + 3] = 255;
    return img;
}

TEST(CpuRaster, CropToVisible) {
    const RasterGrid g = Grid(-20, -10, 50, 50, 100, 100, 1);
    UiRasterImage big = WithBlock(100, 100, 5, 5, 90, 90);
    auto r = R::CropToVisible(g, big);
    EXPECT_EQ(big.width, 100u);
    EXPECT_EQ(r, (std::array<float, 4>{-20, -10, 50, 50}));
    UiRasterImage small = WithBlock(100, 100, 40, 20, 10, 10);
    small.rgba8[(25 * 100 + 45) * 4] = 77;
    r = R::CropToVisible(g, small);
    ASSERT_EQ(small.width, 12u);
    ASSERT_EQ(small.height, 12u);
    EXPECT_EQ(small.rgba8[(6 * 12 + 6) * 4], 77);  // (45, 25) moved by the crop's corner (39, 19)
    EXPECT_EQ(r, (std::array<float, 4>{-20 + 39 * 0.5f, -10 + 19 * 0.5f, 6, 6}));
    UiRasterImage empty = Blank(100, 100);
    R::CropToVisible(g, empty);
    EXPECT_EQ(empty.width, 1u);
    EXPECT_EQ(empty.height, 1u);
    EXPECT_FALSE(R::HasSoftAlpha(empty));
    UiRasterImage soft = WithBlock(4, 4, 0, 0, 1, 1);
    soft.rgba8[7] = 9;
    EXPECT_TRUE(R::HasSoftAlpha(soft));
    UiRasterImage mask = WithBlock(100, 100, 40, 20, 10, 10);
    R::CropToVisible(Grid(0, 0, 100, 100, 100, 100, 3), mask);  // the clip mask is never cropped
    EXPECT_EQ(mask.width, 100u);
}

TEST(CpuRaster, ConversionTablesFromSeveralThreads) {
    std::vector<Half4> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = R::Rgba8ToRgba16F({200, 100, 50, 128}); });
    for (auto& th : threads) th.join();
    for (const Half4& h : got) EXPECT_EQ(h, got[0]);
    EXPECT_EQ(got[0][0], R::ToHalf(R::SrgbToLinear(200 / 255.0f), HalfRounding::kNearestEven));
    EXPECT_EQ(got[0][3], R::ToHalf(128 / 255.0f, HalfRounding::kNearestEven));
    EXPECT_EQ(R::Rgba8ToRgba16F({200, 100, 50, 0}), (Half4{0, 0, 0, 0}));
}

}  // namespace
