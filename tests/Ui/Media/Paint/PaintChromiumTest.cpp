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
};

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
    const QvTest::ChromiumShot shot = QvTest::ChromiumScreenshot(dir / "site", "case.html", W, H, dir / "shot.png");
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
