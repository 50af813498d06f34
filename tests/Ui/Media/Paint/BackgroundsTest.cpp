#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/Backgrounds.h"

using namespace Oskeldar::Quorvane::Ui;
namespace R = UiRasterizer;
namespace S = UiStyleParser;

namespace {

UiPaintData Layers(const std::string& bg, const std::string& size = "", const std::string& repeat = "") {
    UiPaintData p;
    std::string m;
    EXPECT_TRUE(S::ReadBackgroundLayers(bg, p, m)) << bg << ": " << m;
    if (!size.empty()) {
        EXPECT_TRUE(S::ApplyBgSize(size, p, m)) << m;
    }
    if (!repeat.empty()) {
        EXPECT_TRUE(S::ApplyBgRepeat(repeat, p, m)) << m;
    }
    return p;
}

PaintBox Box(float w, float h) {
    PaintBox b;
    b.width = w, b.height = h;
    return b;
}

StopEntry Entry(float pos, bool positioned, bool hint, float grey) {
    StopEntry e;
    e.position = pos, e.has_position = positioned, e.is_hint = hint;
    e.colour = {grey, grey, grey, 1};
    return e;
}

RasterGrid Grid(float w, float h, uint32_t pw, uint32_t ph) {
    RasterGrid g;
    g.bounds[2] = w, g.bounds[3] = h;
    g.width = pw, g.height = ph;
    g.kind = 0;
    g.backdrop = 0;  // no opaque backdrop: stays RGBA8
    return g;
}

UiRasterImage Raster(const UiPaintData& p, const PaintBox& box, const RasterGrid& g) {
    UiRasterImage img;
    img.width = g.width, img.height = g.height;
    img.rgba8.assign(static_cast<size_t>(g.width) * g.height * 4, 0);
    R::RasterBackgrounds(p, box, g, img);
    return img;
}

const uint8_t* Px(const UiRasterImage& img, uint32_t i, uint32_t j) { return &img.rgba8[(static_cast<size_t>(j) * img.width + i) * 4]; }

}  // namespace

TEST(BackgroundTiles, SizeRepeatSpaceAndRound) {
    struct Case {
        const char *size, *repeat;
        bool paints;
        double tile_w, tile_h, tile_x, spacing_x;
        uint8_t repeat_x;
    };
    // Box 100 x 50, padding box origin = border box here.
    const Case cases[] = {
        {"30px 20px", "space", true, 30, 20, 0, 5, 2},           // three tiles, gap (100 - 90) / 2
        {"60px 20px", "space", true, 60, 20, 0, 0, 1},           // only one fits: no-repeat at the position
        {"30px auto", "round", true, 100.0 / 3, 50.0, 0, 0, 3},  // 3 tiles, auto height follows the round
        {"30px", "round no-repeat", true, 100.0 / 3, 50 * (100.0 / 3) / 30, 0, 0, 3},
        {"0px 20px", "repeat", false, 0, 0, 0, 0, 0},
        {"10px 0%", "repeat", false, 0, 0, 0, 0, 0},
        {"cover", "repeat", true, 100, 50, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const UiPaintData p = Layers("linear-gradient(red, blue)", c.size, c.repeat);
        BackgroundTile t;
        const bool ok = R::PlanBackgroundTile(p.layers[0], p.stops, Box(100, 50), t);
        SCOPED_TRACE(std::string(c.size) + " / " + c.repeat);
        ASSERT_EQ(ok, c.paints);
        if (!ok) continue;
        EXPECT_NEAR(t.tile_w, c.tile_w, 1e-9);
        EXPECT_NEAR(t.tile_h, c.tile_h, 1e-9);
        EXPECT_NEAR(t.tile_x, c.tile_x, 1e-9);
        EXPECT_NEAR(t.spacing_x, c.spacing_x, 1e-9);
        EXPECT_EQ(t.repeat_x, c.repeat_x);
    }
}

TEST(GradientStopsFixup, HardEdgesMonotoneAndSpread) {
    // Unpositioned stops spread evenly; a stop before its predecessor moves up to it.
    std::vector<StopEntry> e = {Entry(0, false, false, 0), Entry(0, false, false, 0), Entry(0.6f, true, false, 0),
                                Entry(0.2f, true, false, 0), Entry(0, false, false, 0)};
    R::FixupStopPositions(e);
    const float want[] = {0, 0.3f, 0.6f, 0.6f, 1};
    for (size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(e[k].position, want[k], 1e-6) << k;

    // Two stops at one position: a hard edge between the colours.
    UiPaintData p = Layers("linear-gradient(to right, red 50%, blue 50%)");
    BackgroundTile t;
    ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, Box(200, 10), t));
    const Premul left = R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 99.9, 5);
    const Premul right = R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 100.1, 5);
    EXPECT_NEAR(left[0], 1, 1e-6);
    EXPECT_NEAR(left[2], 0, 1e-6);
    EXPECT_NEAR(right[0], 0, 1e-6);
    EXPECT_NEAR(right[2], 1, 1e-6);
}

TEST(GradientStopsHints, MidpointRemovedQuarterBecomesNine) {
    std::vector<StopEntry> mid = {Entry(0, true, false, 0), Entry(0.5f, true, true, 0), Entry(1, true, false, 1)};
    R::ExpandColourHints(mid);
    ASSERT_EQ(mid.size(), 2u);

    std::vector<StopEntry> q = {Entry(0, true, false, 0), Entry(0.25f, true, true, 0), Entry(1, true, false, 1)};
    R::ExpandColourHints(q);
    ASSERT_EQ(q.size(), 11u);
    bool saw_hint = false;
    for (size_t k = 1; k < q.size(); ++k) {
        EXPECT_GE(q[k].position, q[k - 1].position);
        EXPECT_GE(q[k].colour[0], q[k - 1].colour[0]);
        // The curve through 50 % at the hint: w = x ^ (ln 0.5 / ln 0.25) = sqrt(x) here.
        EXPECT_NEAR(q[k].colour[0], std::sqrt(q[k].position), 1e-5) << k;
        if (std::fabs(q[k].position - 0.25f) < 1e-7) {
            saw_hint = true;
            EXPECT_NEAR(q[k].colour[0], 0.5, 1e-6);
        }
    }
    EXPECT_TRUE(saw_hint);
    // A hint on the previous stop is a hard step to the next colour.
    std::vector<StopEntry> step = {Entry(0.3f, true, false, 0), Entry(0.3f, true, true, 0), Entry(1, true, false, 1)};
    R::ExpandColourHints(step);
    ASSERT_EQ(step.size(), 3u);
    EXPECT_EQ(step[1].colour[0], 1.0f);
}

TEST(GradientGeometry, TheEdgeCases) {
    // "to top right" on 200 x 100: the 50 % colour lies on the top-left to bottom-right diagonal.
    UiPaintData p = Layers("linear-gradient(to top right, black, white)");
    BackgroundTile t;
    ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, Box(200, 100), t));
    for (double f : {0.1, 0.3, 0.5, 0.9}) {
        const Premul c = R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 200 * f, 100 * f);
        EXPECT_NEAR(c[0], 0.5, 1e-5) << f;
    }
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 0, 100)[0], 0, 1e-6);
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 200, 0)[0], 1, 1e-6);

    // A repeating gradient whose ends coincide paints its last colour.
    p = Layers("repeating-linear-gradient(red 20px, blue 20px)");
    ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, Box(50, 50), t));
    for (double y : {0.5, 19.0, 33.0})
        EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 3, y)[2], 1, 1e-6);

    // A conic gradient from 90deg starts at the right; the centre takes t = 0.
    p = Layers("conic-gradient(from 90deg, black, white)");
    ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, Box(100, 100), t));
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 50, 50)[0], 0, 1e-6);
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 90, 50.001)[0], 0, 1e-3);
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 50, 90)[0], 0.25, 1e-6);  // a quarter on, below

    // A zero-radius radial is degenerate: the last colour everywhere.
    p = Layers("radial-gradient(circle 0px, red, blue)");
    ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, Box(100, 100), t));
    EXPECT_TRUE(t.geometry.degenerate);
    EXPECT_NEAR(R::EvaluateGradient(p.layers[0], t.geometry, t.stops, 50, 50)[2], 1, 1e-6);
}

TEST(GradientGeometry, RadialSizeKeywords) {
    // Centre (20, 30) in a 100 x 50 tile; side distances x: 20 / 80, y: 30 / 20.
    struct Case {
        const char* prelude;
        double rx, ry;
    };
    const double k = 80.0 / 30;  // farthest-corner ellipse keeps the side ratio
    const Case cases[] = {
        {"circle closest-side at 20px 30px", 20, 20},
        {"circle farthest-side at 20px 30px", 80, 80},
        {"circle closest-corner at 20px 30px", std::hypot(20, 20), std::hypot(20, 20)},
        {"circle farthest-corner at 20px 30px", std::hypot(80, 30), std::hypot(80, 30)},
        {"ellipse closest-side at 20px 30px", 20, 20},
        {"ellipse farthest-side at 20px 30px", 80, 30},
        {"ellipse farthest-corner at 20px 30px", std::sqrt(80.0 * 80 + 30 * k * 30 * k), std::sqrt(80.0 * 80 + 30 * k * 30 * k) / k},
    };
    for (const Case& c : cases) {
        const UiPaintData p = Layers(std::string("radial-gradient(") + c.prelude + ", red, blue)");
        const GradientGeometry g = R::GradientGeometryFor(p.layers[0], 100, 50);
        EXPECT_NEAR(g.radius_x, c.rx, 1e-9) << c.prelude;
        EXPECT_NEAR(g.radius_y, c.ry, 1e-9) << c.prelude;
    }
}

TEST(RasterBackgrounds, PixelsAgainstTheRamp) {
    // A black-to-white ramp over 256 px: pixel i holds t = (i + 0.5) / 256, dithered by at most one step.
    const UiPaintData p = Layers("linear-gradient(to right, black, white)");
    const UiRasterImage img = Raster(p, Box(256, 4), Grid(256, 4, 256, 4));
    ASSERT_TRUE(img.rgba16f.empty());
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 256; ++i) {
            const double want = (i + 0.5) / 256 * 255;
            const uint8_t* q = Px(img, i, j);
            EXPECT_LE(std::fabs(q[0] - want), 1.0) << i;
            EXPECT_EQ(q[0], q[1]);
            EXPECT_EQ(q[3], 255);
        }
}

TEST(RasterBackgrounds, LayerOrderZeroTilesAndNonFiniteLengths) {
    // The first layer is on top; a half-covering first layer shows the second beside it.
    UiPaintData p = Layers("linear-gradient(red, red), linear-gradient(blue, blue)", "50% 100%, auto", "no-repeat");
    UiRasterImage img = Raster(p, Box(20, 10), Grid(20, 10, 20, 10));
    EXPECT_EQ(Px(img, 2, 5)[0], 255);
    EXPECT_EQ(Px(img, 2, 5)[2], 0);
    EXPECT_EQ(Px(img, 15, 5)[0], 0);
    EXPECT_EQ(Px(img, 15, 5)[2], 255);

    // A first layer of zero width paints nothing; the second still paints everywhere.
    p = Layers("linear-gradient(red, red), linear-gradient(blue, blue)", "0px 100%, auto");
    img = Raster(p, Box(20, 10), Grid(20, 10, 20, 10));
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(Px(img, i, 3)[2], 255) << i;

    // Lengths that are not numbers paint nothing for that layer only.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        p = Layers("linear-gradient(red, red), linear-gradient(blue, blue)");
        p.layers[0].pos_x.px = bad;
        img = Raster(p, Box(20, 10), Grid(20, 10, 20, 10));
        EXPECT_EQ(Px(img, 4, 4)[0], 0);
        EXPECT_EQ(Px(img, 4, 4)[2], 255);
        p.layers[0].pos_x.px = 0;
        p.stops[0].position.pct = bad;
        p.stops[0].kind = 2;
        img = Raster(p, Box(20, 10), Grid(20, 10, 20, 10));
        EXPECT_EQ(Px(img, 4, 4)[0], 0);
        EXPECT_EQ(Px(img, 4, 4)[2], 255);
    }
}

TEST(RasterBackgrounds, RoundedClipKeepsCornersClear) {
    UiPaintData p = Layers("linear-gradient(red, red)");
    PaintBox b = Box(40, 40);
    b.radius = 10;
    const UiRasterImage img = Raster(p, b, Grid(40, 40, 40, 40));
    EXPECT_EQ(Px(img, 0, 0)[3], 0);
    EXPECT_EQ(Px(img, 20, 20)[3], 255);
    const uint8_t edge = Px(img, 2, 3)[3];  // (2.5, 3.5) lies 0.08 inside the arc: partly covered
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST(RasterBackgrounds, DitherAtSeamsMatchesEveryPixelEncodedAlone) {
    // Near-flat ramps cut by tile seams, hard stops and the conic seam: the loop's reuse of
    // equal neighbours 8 pixels away must give each pixel the bytes its own Bayer offset gives.
    struct Case {
        const char *bg, *size;
    };
    const Case cases[] = {
        {"linear-gradient(#7f7f7f, #818181)", "200px 13px"},
        {"repeating-linear-gradient(90deg, #404040 0, #444444 11px, #a0a0a0 11px, #a3a3a3 19px)", ""},
        {"conic-gradient(from 90deg, #808080, #838383)", ""},
        {"linear-gradient(to right, #7f7f7f, #818181 50%, #202020 50%, #242424)", "30px 21px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bg);
        const UiPaintData p = Layers(c.bg, c.size);
        const PaintBox box = Box(200, 100);
        const UiRasterImage img = Raster(p, box, Grid(200, 100, 200, 100));
        ASSERT_TRUE(img.rgba16f.empty());
        BackgroundTile t;
        ASSERT_TRUE(R::PlanBackgroundTile(p.layers[0], p.stops, box, t));
        int mismatched = 0, dithered = 0;
        for (uint32_t j = 0; j < 100; ++j)
            for (uint32_t i = 0; i < 200; ++i) {
                const double x = i + 0.5 - t.tile_x, y = j + 0.5 - t.tile_y;
                const double u = x - std::floor(x / t.tile_w) * t.tile_w, v = y - std::floor(y / t.tile_h) * t.tile_h;
                const Premul colour = R::EvaluateGradient(p.layers[0], t.geometry, t.stops, u, v);
                const float offset = ((R::kBayer8[(j & 7) * 8 + (i & 7)] + 0.5f) / 64 - 0.5f) * 0.75f;
                const auto want = R::EncodeRgba8(colour, offset);
                const auto flat = R::EncodeRgba8(colour, 0);
                dithered += want != flat;
                mismatched += !std::equal(want.begin(), want.end(), Px(img, i, j));
            }
        EXPECT_EQ(mismatched, 0);
        EXPECT_GT(dithered, 1000);  // the offsets do change bytes here
    }
}
