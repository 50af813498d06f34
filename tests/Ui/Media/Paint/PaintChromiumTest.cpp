#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Support/ChromiumReference.h"
#include "Support/PngRead.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/PaintRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Case {
    const char *image, *size, *repeat;
};

// Each case is one 200 x 100 box at (10, 10 + 110 k) on a white page.
const Case kCases[] = {
    {"linear-gradient(to top right, red, blue)", "", ""},
    {"linear-gradient(red, 25%, blue)", "", ""},
    {"linear-gradient(90deg, yellow, green 30%, navy)", "", ""},
    {"radial-gradient(circle closest-side at 30% 40%, red, blue)", "", ""},
    {"radial-gradient(circle farthest-corner at 30% 40%, red, blue)", "", ""},
    {"radial-gradient(ellipse closest-corner at 30% 40%, yellow, teal)", "", ""},
    {"radial-gradient(ellipse farthest-side at 30% 40%, yellow, teal)", "", ""},
    {"linear-gradient(red, blue)", "30px 40px", "space"},
    // Round to whole-pixel tiles: Chromium snaps fractional tile seams, this model does not.
    {"linear-gradient(to bottom right, red, blue)", "45px auto", "round"},
    {"linear-gradient(to right, red, blue)", "50px 30px", "no-repeat"},
    // Hard edges: two stops at one place, and a stop placed before its predecessor.
    {"linear-gradient(red 50%, blue 50%)", "", ""},
    {"linear-gradient(90deg, yellow 60%, navy 20%, red)", "", ""},
    {"linear-gradient(red, 50%, blue)", "", ""},
    {"repeating-linear-gradient(90deg, red 0, blue 20px)", "", ""},
    {"repeating-radial-gradient(circle at 30% 40%, yellow, teal 15px)", "", ""},
    {"repeating-linear-gradient(red 10px, blue 10px)", "", ""},
    {"conic-gradient(from 90deg, red, blue)", "", ""},
    {"conic-gradient(from 30deg at 30% 40%, yellow, navy 25%, red 25%, teal)", "", ""},
    {"radial-gradient(circle 0px, red, blue)", "", ""},
};

// One page of absolutely placed boxes over white, screenshot at W x H.
bool Shoot(QvTest::ScratchDir& dir, const std::string& style, const std::string& boxes, uint32_t W, uint32_t H,
           std::vector<uint8_t>& ref, bool& skip, std::string& failure) {
    dir.MakeDir("site");
    dir.Write("site/case.html", "<!doctype html><html><head><style>html,body{margin:0;background:#fff}div{position:absolute;" +
                                    style + "}</style></head><body>" + boxes + "</body></html>");
    const QvTest::ChromiumShot shot = QvTest::ChromiumReferenceShot(dir / "site", "case.html", W, H, dir / "shot.png");
    skip = shot.missing;
    failure = shot.failure;
    if (!shot.ok) return false;
    uint32_t rw = 0, rh = 0;
    if (!QvTest::ReadPngRgba(dir / "shot.png", ref, rw, rh) || rw != W || rh != H) {
        failure = "the screenshot is not a " + std::to_string(W) + " x " + std::to_string(H) + " PNG";
        return false;
    }
    return true;
}

// Chromium fills anti-aliased shapes from a few sub-scanlines per pixel: on shallow arcs its
// edge pixels miss the exact area coverage by up to 63/255 (measured against a 64 x 64
// supersampled area of the same rounded rectangle), where ours stays within 21/255.
constexpr int kChromiumEdgeError = 80;

PaintRasterRequest ChromiumRequest(uint8_t kind, std::shared_ptr<UiPaintData> p, const PaintBox& box) {
    PaintRasterRequest r;
    r.kind = kind;
    r.paint = std::move(p);
    r.box = box;
    const auto b = UiRasterizer::PaintLayerBounds(kind, *r.paint, box, nullptr, 0);
    std::copy(b.begin(), b.end(), r.bounds);
    r.width = static_cast<uint32_t>(b[2]), r.height = static_cast<uint32_t>(b[3]);
    return r;
}

}  // namespace

TEST(PaintChromium, GradientsAndTilesOverWhite) {
    const size_t n = std::size(kCases);
    QvTest::ScratchDir dir("qv-paint-chromium");
    std::string html = "<!doctype html><html><head><style>html,body{margin:0;background:#fff}"
                       "div{position:absolute;left:10px;width:200px;height:100px}</style></head><body>";
    for (size_t k = 0; k < n; ++k) {
        html += "<div style=\"top:" + std::to_string(10 + 110 * k) + "px;background-image:" + kCases[k].image;
        if (*kCases[k].size) html += std::string(";background-size:") + kCases[k].size;
        if (*kCases[k].repeat) html += std::string(";background-repeat:") + kCases[k].repeat;
        html += "\"></div>";
    }
    html += "</body></html>";
    dir.MakeDir("site");
    dir.Write("site/case.html", html);
    const uint32_t W = 220, H = static_cast<uint32_t>(20 + 110 * n);
    const QvTest::ChromiumShot shot = QvTest::ChromiumReferenceShot(dir / "site", "case.html", W, H, dir / "shot.png");
    if (shot.missing) GTEST_SKIP() << shot.failure;
    ASSERT_TRUE(shot.ok) << shot.failure;
    std::vector<uint8_t> ref;
    uint32_t rw = 0, rh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(dir / "shot.png", ref, rw, rh));
    ASSERT_EQ(rw, W);
    ASSERT_EQ(rh, H);
    for (size_t k = 0; k < n; ++k) {
        auto p = std::make_shared<UiPaintData>();
        std::string m;
        ASSERT_TRUE(UiStyleParser::ReadBackgroundLayers(kCases[k].image, *p, m)) << m;
        if (*kCases[k].size) {
            ASSERT_TRUE(UiStyleParser::ApplyBgSize(kCases[k].size, *p, m)) << m;
        }
        if (*kCases[k].repeat) {
            ASSERT_TRUE(UiStyleParser::ApplyBgRepeat(kCases[k].repeat, *p, m)) << m;
        }
        PaintRasterRequest r;
        r.kind = 0;
        r.paint = p;
        r.box.width = 200, r.box.height = 100;
        r.bounds[2] = 200, r.bounds[3] = 100;
        r.width = 200, r.height = 100;
        UiRasterImage img;
        ASSERT_TRUE(UiRasterizer::RasterPaint(r, img, m)) << m;
        ASSERT_TRUE(img.rgba16f.empty());
        double sum = 0;
        int worst = 0;
        for (uint32_t j = 0; j < 100; ++j)
            for (uint32_t i = 0; i < 200; ++i) {
                const uint8_t* o = &img.rgba8[(size_t(j) * 200 + i) * 4];
                const uint8_t* q = &ref[((size_t(j) + 10 + 110 * k) * W + i + 10) * 4];
                for (int c = 0; c < 3; ++c) {
                    // Ours over white in sRGB space.
                    const double mine = o[c] * (o[3] / 255.0) + 255.0 * (1 - o[3] / 255.0);
                    const double d = std::fabs(mine - q[c]);
                    sum += d;
                    worst = std::max(worst, static_cast<int>(std::lround(d)));
                }
            }
        const double mean = sum / (200.0 * 100 * 3);
        EXPECT_LE(mean, 2.0) << kCases[k].image << " " << kCases[k].size << " " << kCases[k].repeat;
        EXPECT_LE(worst, 8) << kCases[k].image << " " << kCases[k].size << " " << kCases[k].repeat;
    }
}

// Box shadows over white: ours (straight RGBA8, no backdrop) composited in sRGB space.
TEST(PaintChromium, OuterAndInsetShadowsOverWhite) {
    struct Case {
        uint8_t kind;
        const char* shadow;
        float radius;
    };
    const Case cases[] = {
        {1, "10px 10px 20px rgba(0,0,0,0.5)", 8},
        {2, "inset 5px 0 0 red", 0},
        {2, "inset -6px 4px 12px 2px rgba(0,0,128,0.75)", 10},
    };
    const size_t n = std::size(cases);
    // Each box 200 x 100 at (60, 60 + 240 k): room for a blur's reach on every side.
    std::string boxes;
    for (size_t k = 0; k < n; ++k)
        boxes += "<div style=\"top:" + std::to_string(60 + 240 * k) + "px;border-radius:" +
                 std::to_string(int(cases[k].radius)) + "px;box-shadow:" + cases[k].shadow + "\"></div>";
    const uint32_t W = 340, H = static_cast<uint32_t>(120 + 240 * n);
    QvTest::ScratchDir dir("qv-paint-chromium");
    std::vector<uint8_t> ref;
    bool skip = false;
    std::string failure;
    const bool ok = Shoot(dir, "left:60px;width:200px;height:100px", boxes, W, H, ref, skip, failure);
    if (skip) GTEST_SKIP() << failure;
    ASSERT_TRUE(ok) << failure;
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].shadow);
        auto p = std::make_shared<UiPaintData>();
        std::string m;
        ASSERT_TRUE(UiStyleParser::ReadShadows(cases[k].shadow, *p, m)) << m;
        PaintBox box;
        box.width = 200, box.height = 100, box.radius = cases[k].radius;
        const PaintRasterRequest r = ChromiumRequest(cases[k].kind, p, box);
        ASSERT_GT(r.width, 0u);
        const int ox = 60 + int(r.bounds[0]), oy = 60 + 240 * int(k) + int(r.bounds[1]);
        ASSERT_TRUE(ox >= 0 && oy >= 0 && ox + r.width <= W && oy + r.height <= H);
        UiRasterImage img;
        ASSERT_TRUE(UiRasterizer::RasterPaint(r, img, m)) << m;
        ASSERT_TRUE(img.rgba16f.empty());
        double sum = 0;
        int worst = 0, worst_corner = 0, painted = 0;
        // Pixels the box's rounded corner cuts: Chromium's coarse clip coverage, not the shadow.
        auto on_corner = [&](uint32_t i, uint32_t j) {
            const float c = UiRasterizer::RoundedBoxCoverage(r.bounds[0] + i + 0.5, r.bounds[1] + j + 0.5,
                                                             BoxF64{0, 0, 200, 100}, box.radius, 1, 1);
            return c > 0 && c < 1;
        };
        for (uint32_t j = 0; j < r.height; ++j)
            for (uint32_t i = 0; i < r.width; ++i) {
                const uint8_t* o = &img.rgba8[(size_t(j) * r.width + i) * 4];
                const uint8_t* q = &ref[((size_t(j) + oy) * W + i + ox) * 4];
                painted += o[3] > 0;
                for (int c = 0; c < 3; ++c) {
                    const double mine = o[c] * (o[3] / 255.0) + 255.0 * (1 - o[3] / 255.0);
                    const double d = std::fabs(mine - q[c]);
                    sum += d;
                    int& w = on_corner(i, j) ? worst_corner : worst;
                    w = std::max(w, static_cast<int>(std::lround(d)));
                }
            }
        EXPECT_GE(painted, 500);
        EXPECT_LE(sum / (double(r.width) * r.height * 3), 3.0);
        EXPECT_LE(worst, 16);
        EXPECT_LE(worst_corner, kChromiumEdgeError);
    }
}

// Clip masks against a black box clipped alike over white: the alpha is 255 - red.
TEST(PaintChromium, ClipShapesMatchInAlpha) {
    const char* clips[] = {"circle(50%)", "inset(10px round 20% 10px)", "polygon(10% 10%, 90% 20%, 60% 90%, 5% 70%)",
                           "ellipse(40% 30% at 40% 60%)"};
    const size_t n = std::size(clips);
    std::string boxes;
    for (size_t k = 0; k < n; ++k)
        boxes += "<div style=\"top:" + std::to_string(10 + 110 * k) + "px;clip-path:" + clips[k] + "\"></div>";
    const uint32_t W = 220, H = static_cast<uint32_t>(20 + 110 * n);
    QvTest::ScratchDir dir("qv-paint-chromium");
    std::vector<uint8_t> ref;
    bool skip = false;
    std::string failure;
    const bool ok = Shoot(dir, "left:10px;width:200px;height:100px;background:#000", boxes, W, H, ref, skip, failure);
    if (skip) GTEST_SKIP() << failure;
    ASSERT_TRUE(ok) << failure;
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(clips[k]);
        auto p = std::make_shared<UiPaintData>();
        std::string m;
        ASSERT_TRUE(UiStyleParser::ReadClip(clips[k], p->clip, m)) << m;
        PaintBox box;
        box.width = 200, box.height = 100;
        PaintRasterRequest r = ChromiumRequest(3, p, box);
        // The whole box, so that pixels Chromium covers outside our bounds would show.
        r.bounds[0] = r.bounds[1] = 0, r.bounds[2] = 200, r.bounds[3] = 100;
        r.width = 200, r.height = 100;
        UiRasterImage img;
        ASSERT_TRUE(UiRasterizer::RasterPaint(r, img, m)) << m;
        auto ours = [&](int x, int y) { return int(img.rgba8[(size_t(y) * 200 + x) * 4 + 3]); };
        auto theirs = [&](int x, int y) { return 255 - int(ref[((size_t(y) + 10 + 110 * k) * W + x + 10) * 4]); };
        int worst_edge = 0, worst_inside = 0, inside = 0, edges = 0;
        double edge_sum = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                bool edge = false;  // a partly covered pixel in either within the 3 x 3 neighbourhood
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= 200 || ny >= 100) continue;
                        const int a = ours(nx, ny), c = theirs(nx, ny);
                        edge = edge || (a > 0 && a < 255) || (c > 0 && c < 255);
                    }
                const int d = std::abs(ours(x, y) - theirs(x, y));
                (edge ? worst_edge : worst_inside) = std::max(edge ? worst_edge : worst_inside, d);
                if (edge) edge_sum += d, ++edges;
                inside += ours(x, y) == 255;
            }
        EXPECT_GT(inside, 2000);
        EXPECT_GT(edges, 100);
        EXPECT_LE(edge_sum / edges, 8.0);
        EXPECT_LE(worst_edge, kChromiumEdgeError);
        EXPECT_EQ(worst_inside, 0);
    }
}
