#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/PaintRaster.h"

using namespace Oskeldar::Quorvane::Ui;
namespace R = UiRasterizer;

namespace {

std::shared_ptr<UiPaintData> Paint(const std::string& shadow, const std::string& clip = "") {
    auto p = std::make_shared<UiPaintData>();
    std::string m;
    if (!shadow.empty()) {
        EXPECT_TRUE(UiStyleParser::ReadShadows(shadow, *p, m)) << shadow << ": " << m;
    }
    if (!clip.empty()) {
        EXPECT_TRUE(UiStyleParser::ReadClip(clip, p->clip, m)) << clip << ": " << m;
    }
    return p;
}

// 1 px per unit over the given element rectangle.
PaintRasterRequest Request(uint8_t kind, std::shared_ptr<UiPaintData> p, float w, float h, std::array<float, 4> b) {
    PaintRasterRequest r;
    r.kind = kind;
    r.paint = std::move(p);
    r.box.width = w, r.box.height = h;
    std::copy(b.begin(), b.end(), r.bounds);
    r.width = static_cast<uint32_t>(b[2]), r.height = static_cast<uint32_t>(b[3]);
    return r;
}

uint8_t Alpha(const UiRasterImage& img, uint32_t i, uint32_t j) { return img.rgba8[(static_cast<size_t>(j) * img.width + i) * 4 + 3]; }

bool AllClear(const UiRasterImage& img) {
    for (size_t n = 3; n < img.rgba8.size(); n += 4)
        if (img.rgba8[n]) return false;
    return !img.rgba8.empty();
}

}  // namespace

TEST(PaintRaster, RequestChecks) {
    struct Case {
        bool paint;
        uint32_t w, h;
        float bw;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {false, 10, 10, 10, false, "no paint data"},
        {true, 4097, 1, 10, false, "a paint raster is 1..4096 px per side"},
        {true, 0, 10, 10, false, "a paint raster is 1..4096 px per side"},
        {true, 10, 10, 0, false, "a paint raster is 1..4096 px per side"},
        {true, 4096, 4096, 10, true, ""},
    };
    for (const Case& c : cases) {
        PaintRasterRequest r;
        r.kind = 9;  // no such kind: a transparent image of the asked size
        if (c.paint) r.paint = std::make_shared<UiPaintData>();
        r.width = c.w, r.height = c.h;
        r.bounds[2] = c.bw, r.bounds[3] = 10;
        UiRasterImage img;
        img.width = 3;
        std::string m;
        EXPECT_EQ(R::RasterPaint(r, img, m), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(img.width, c.w);
            EXPECT_EQ(img.rgba8.size(), size_t(c.w) * c.h * 4);
        } else {
            EXPECT_EQ(m, c.message);
            EXPECT_EQ(img.width, 0u);
            EXPECT_TRUE(img.rgba8.empty());
        }
    }
}

TEST(PaintRaster, SpreadRadius) {
    EXPECT_NEAR(R::SpreadRadius(4, 10), 11.84, 1e-9);
    EXPECT_EQ(R::SpreadRadius(4, -10), 0);
    EXPECT_EQ(R::SpreadRadius(4, 3), 7);
    EXPECT_EQ(R::SpreadRadius(0, 3), 0);
}

TEST(PaintRaster, OuterShadows) {
    std::string m;
    UiRasterImage img;
    // Pixel-aligned square, shadow under the element exactly: nothing shows.
    ASSERT_TRUE(R::RasterPaint(Request(1, Paint("0 0 black"), 20, 20, {-5, -5, 30, 30}), img, m)) << m;
    EXPECT_TRUE(AllClear(img));
    // A half-covered edge column keeps c (1 - c) of the colour.
    ASSERT_TRUE(R::RasterPaint(Request(1, Paint("0 0 black"), 20.5f, 20, {-5, -5, 30, 30}), img, m)) << m;
    EXPECT_NEAR(Alpha(img, 25, 10), 0.25 * 255, 0.51);
    EXPECT_EQ(Alpha(img, 24, 10), 0);
    EXPECT_EQ(Alpha(img, 26, 10), 0);
    // An offset sharp shadow shows beside and below the element only.
    ASSERT_TRUE(R::RasterPaint(Request(1, Paint("5px 5px red"), 20, 20, {0, 0, 30, 30}), img, m)) << m;
    for (uint32_t j = 0; j < 30; ++j)
        for (uint32_t i = 0; i < 30; ++i) {
            const bool in_shadow = i >= 5 && i < 25 && j >= 5 && j < 25;
            const bool in_element = i < 20 && j < 20;
            ASSERT_EQ(Alpha(img, i, j), in_shadow && !in_element ? 255 : 0) << i << "," << j;
        }
    EXPECT_EQ(img.rgba8[(10 * 30 + 22) * 4 + 0], 255);
}

TEST(PaintRaster, InsetShadows) {
    std::string m;
    UiRasterImage img;
    ASSERT_TRUE(R::RasterPaint(Request(2, Paint("inset 0 0 red"), 40, 20, {0, 0, 40, 20}), img, m)) << m;
    EXPECT_TRUE(AllClear(img));
    ASSERT_TRUE(R::RasterPaint(Request(2, Paint("inset 5px 0 red"), 40, 20, {0, 0, 40, 20}), img, m)) << m;
    for (uint32_t j = 0; j < 20; ++j)
        for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(Alpha(img, i, j), i < 5 ? 255 : 0) << i << "," << j;
    // A blurred inset shadow fades inwards from the edges.
    ASSERT_TRUE(R::RasterPaint(Request(2, Paint("inset 0 0 8px black"), 40, 40, {0, 0, 40, 40}), img, m)) << m;
    EXPECT_GT(Alpha(img, 0, 20), Alpha(img, 3, 20));
    EXPECT_GT(Alpha(img, 3, 20), Alpha(img, 20, 20));
}

TEST(PaintRaster, ClipMask) {
    std::string m;
    UiRasterImage img;
    ASSERT_TRUE(R::RasterPaint(Request(3, Paint("", "circle(50%)"), 100, 100, {0, 0, 100, 100}), img, m)) << m;
    ASSERT_TRUE(img.rgba16f.empty());
    EXPECT_EQ(Alpha(img, 50, 50), 255);
    EXPECT_EQ(Alpha(img, 0, 0), 0);
    EXPECT_EQ(Alpha(img, 99, 99), 0);
    // The circle's edge at y = 50: x = 0 lies on it, its pixel partly covered.
    const uint8_t edge = Alpha(img, 0, 50);
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
    for (size_t n = 0; n < img.rgba8.size(); n += 4)
        ASSERT_TRUE(img.rgba8[n] == 255 && img.rgba8[n + 1] == 255 && img.rgba8[n + 2] == 255) << n / 4;
}

TEST(PaintRaster, LayerBounds) {
    PaintBox b;
    b.width = 100, b.height = 50;
    struct Case {
        uint8_t kind;
        const char *shadow, *clip;
        std::array<float, 4> want;
    };
    const Case cases[] = {
        {1, "0 0 4px black", "", {-6, -6, 112, 62}},
        {1, "3px 0 black, -2px 0 black", "", {-2, 0, 105, 50}},
        {1, "inset 0 0 4px black", "", {0, 0, 0, 0}},
        {2, "inset 0 0 4px black", "", {0, 0, 100, 50}},
        {2, "0 0 4px black", "", {0, 0, 0, 0}},
        {3, "", "circle(20px at 30.5px 25px)", {10, 5, 41, 40}},
        {3, "", "", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto p = Paint(c.shadow, c.clip);
        EXPECT_EQ(R::PaintLayerBounds(c.kind, *p, b, nullptr, 0), c.want) << int(c.kind) << " " << c.shadow << c.clip;
    }
}

TEST(PaintRaster, HugeAndNonFiniteShadows) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::string m;
    UiRasterImage img;
    auto outer = Paint("0 0 8px black");
    outer->shadows[0].blur = 1e9f;
    EXPECT_TRUE(R::RasterPaint(Request(1, outer, 20, 20, {-10, -10, 40, 40}), img, m)) << m;
    auto inset = Paint("inset 0 0 8px black");
    inset->shadows[0].blur = 1e9f;
    EXPECT_FALSE(R::RasterPaint(Request(2, inset, 20, 20, {0, 0, 20, 20}), img, m));
    EXPECT_EQ(m, "a paint raster is 1..4096 px per side");
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    EXPECT_LT(ru.ru_maxrss, 1024L * 1024);  // kilobytes

    // Not-finite numbers: the shadow adds nothing, to the raster or to the bounds.
    for (int field = 0; field < 4; ++field)
        for (float bad : {nan, inf}) {
            for (uint8_t kind : {uint8_t(1), uint8_t(2)}) {
                auto p = Paint(kind == 1 ? "5px 5px black" : "inset 5px 5px black");
                float* f[] = {&p->shadows[0].x, &p->shadows[0].y, &p->shadows[0].blur, &p->shadows[0].spread};
                *f[field] = bad;
                ASSERT_TRUE(R::RasterPaint(Request(kind, p, 20, 20, {0, 0, 30, 30}), img, m)) << m;
                EXPECT_TRUE(AllClear(img)) << field << " " << int(kind);
                PaintBox b;
                b.width = b.height = 20;
                EXPECT_EQ(R::PaintLayerBounds(kind, *p, b, nullptr, 0), (std::array<float, 4>{0, 0, 0, 0}));
            }
        }
}

TEST(PaintRaster, SameBytesFromSeveralThreads) {
    auto p = Paint("4px 4px 6px rgba(0,0,0,0.5), inset 2px 0 3px red", "inset(4px round 6px)");
    std::vector<UiRasterImage> want(4);
    std::string m;
    for (uint8_t k = 0; k < 4; ++k) ASSERT_TRUE(R::RasterPaint(Request(k, p, 40, 30, {-8, -8, 60, 50}), want[k], m));
    std::vector<std::thread> threads;
    std::vector<int> same(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            int ok = 1;
            for (int round = 0; round < 5; ++round) {
                const uint8_t k = static_cast<uint8_t>((t + round) % 4);
                UiRasterImage img;
                std::string msg;
                ok &= R::RasterPaint(Request(k, p, 40, 30, {-8, -8, 60, 50}), img, msg) && img.rgba8 == want[k].rgba8 &&
                      img.rgba16f == want[k].rgba16f;
            }
            same[t] = ok;
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 1) << t;
}
