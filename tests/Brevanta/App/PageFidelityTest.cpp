// Small pages of the legacy web against Chromium's rendering of them (scripting off), each
// through the real program's screenshot run, scored by the page fidelity measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "PageFidelity.h"
#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

struct FidelityPage {
    const char* page;
    const char* what;
};

class PageFidelity : public BrowserProgram, public ::testing::WithParamInterface<FidelityPage> {};

TEST_P(PageFidelity, MatchesChromium) {
    const FidelityPage& c = GetParam();
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    const std::string reference = (dir_ / "chromium.png").string();
    // Scripts are refused by the server's policy; Chromium 156's headless screenshot writes
    // nothing under --blink-settings=scriptEnabled=false.
    const QvTest::ChromiumShot chromium = QvTest::ChromiumScreenshot(site.string(), c.page, 1280, 724, reference);
    if (chromium.missing) GTEST_SKIP() << chromium.failure;
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    std::vector<std::uint8_t> ref;
    std::uint32_t rw = 0, rh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference, ref, rw, rh));
    ASSERT_EQ(rw, 1280u);
    ASSERT_EQ(rh, 724u);

    const std::string servers = "  types { text/html html; text/css css; image/png png; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const fs::path shot = dir_ / "ours.png";
    const Outcome o = Run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/" + c.page, "--window", "1280x800",
                           "--frames", "61", "--screenshot", shot.string(), "--profile", (dir_ / "P").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::uint8_t> ours;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), ours, w, h));
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 800u);
    if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
        fs::create_directories(keep);
        fs::copy_file(reference, fs::path(keep) / (std::string(c.page) + ".chromium.png"), fs::copy_options::overwrite_existing);
        fs::copy_file(shot, fs::path(keep) / (std::string(c.page) + ".ours.png"), fs::copy_options::overwrite_existing);
    }
    const Fidelity f = MeasureFidelity(ours, w, h, 76, ref, rw, rh);
    std::printf("%s (%s): %zu ink pixels, %.1f %% matched (at least 90 %%), %.1f %% extra (at most 10 %%)\n", c.page,
                c.what, f.ink, 100 * f.matched, 100 * f.extra);
    EXPECT_GT(f.ink, 2000u) << "the reference drew next to nothing";
    EXPECT_GE(f.matched, 0.90) << c.what;
    EXPECT_LE(f.extra, 0.10) << c.what;
}

const FidelityPage kPages[] = {
    {"attributes.html", "presentational attributes"},
    {"defaults.html", "the user-agent sheet: rules, quotations, code, fieldsets"},
};

INSTANTIATE_TEST_SUITE_P(Pages, PageFidelity, ::testing::ValuesIn(kPages), [](const auto& info) {
    std::string name = info.param.page;
    return name.substr(0, name.find('.'));
});

class GradientFidelity : public BrowserProgram {};

// Gradient boxes pixel for pixel against Chromium: repeating gradients change colour at every
// period wrap and hard stops in one pixel, where a raster sampled between its texels blended
// the two sides into a column or ring of its own (up to 55/255 off).
TEST_F(GradientFidelity, HardEdgesAndPeriodWrapsMatchChromium) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    const std::string reference = (dir_ / "chromium.png").string();
    const QvTest::ChromiumShot chromium = QvTest::ChromiumScreenshot(site.string(), "gradients.html", 1280, 724, reference);
    if (chromium.missing) GTEST_SKIP() << chromium.failure;
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    std::vector<std::uint8_t> ref, ours;
    std::uint32_t rw = 0, rh = 0, w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference, ref, rw, rh));
    ASSERT_EQ(rw, 1280u);
    const std::string servers = "  types { text/html html; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const fs::path shot = dir_ / "ours.png";
    const Outcome o = Run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/gradients.html", "--window", "1280x800",
                           "--frames", "61", "--screenshot", shot.string(), "--profile", (dir_ / "P").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), ours, w, h));
    ASSERT_EQ(w, 1280u);
    const std::uint32_t page = 76;  // the page's first row under the browser's own bars
    const char* boxes[] = {"repeating-linear 90deg", "repeating-radial", "repeating-linear 45deg, hard stops",
                           "repeating-radial, hard stops", "linear, a hard stop"};
    for (std::uint32_t k = 0; k < 5; ++k) {
        std::uint32_t within = 0, worst = 0;
        for (std::uint32_t y = 10 + 110 * k; y < 110 + 110 * k; ++y)
            for (std::uint32_t x = 10; x < 410; ++x) {
                std::uint32_t d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max<std::uint32_t>(d, std::uint32_t(std::abs(int(ours[((y + page) * w + x) * 4 + c]) -
                                                                       int(ref[(y * rw + x) * 4 + c]))));
                within += d <= 4;
                worst = std::max(worst, d);
            }
        const double share = within / 40000.0;
        std::printf("%s: %.2f %% of pixels within 4, worst %u\n", boxes[k], 100 * share, worst);
        EXPECT_GE(share, 0.99) << boxes[k] << ", worst " << worst;
    }
}

}  // namespace
