// Small pages of the legacy web against Chromium's rendering of them (scripting off), each
// through the real program's screenshot run, scored by the page fidelity measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Our screenshot run and Chromium's on one page of `site`, scored; the run's standard
// error in `err`.
class FidelityRuns : public BrowserProgram {
protected:
    void Score(const fs::path& site, const std::string& page, Fidelity& f, std::string& err) {
        const std::string reference = (dir_ / "chromium.png").string();
        // Scripts are refused by the server's policy; Chromium 156's headless screenshot writes
        // nothing under --blink-settings=scriptEnabled=false.
        const QvTest::ChromiumShot chromium = QvTest::ChromiumScreenshot(site.string(), page, 1280, 724, reference);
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
        std::error_code ec;
        fs::remove_all(dir_ / "P", ec);
        const Outcome o = Run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page, "--window",
                               "1280x800", "--frames", "61", "--screenshot", shot.string(), "--profile",
                               (dir_ / "P").string()});
        err = o.err;
        ASSERT_EQ(o.status, 0) << o.err;
        std::vector<std::uint8_t> ours;
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), ours, w, h));
        ASSERT_EQ(w, 1280u);
        ASSERT_EQ(h, 800u);
        if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
            fs::create_directories(keep);
            fs::copy_file(reference, fs::path(keep) / (page + ".chromium.png"), fs::copy_options::overwrite_existing);
            fs::copy_file(shot, fs::path(keep) / (page + ".ours.png"), fs::copy_options::overwrite_existing);
        }
        f = MeasureFidelity(ours, w, h, 76, ref, rw, rh);
    }
};

class PageFidelity : public FidelityRuns, public ::testing::WithParamInterface<FidelityPage> {};

TEST_P(PageFidelity, MatchesChromium) {
    const FidelityPage& c = GetParam();
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    Fidelity f;
    std::string err;
    ASSERT_NO_FATAL_FAILURE(Score(site, c.page, f, err));
    if (IsSkipped()) return;
    std::printf("%s (%s): %zu ink pixels, %.1f %% matched (at least 90 %%), %.1f %% extra (at most 10 %%)\n", c.page,
                c.what, f.ink, 100 * f.matched, 100 * f.extra);
    EXPECT_GT(f.ink, 2000u) << "the reference drew next to nothing";
    EXPECT_GE(f.matched, 0.90) << c.what;
    EXPECT_LE(f.extra, 0.10) << c.what;
}

// Pages past the translator's limits, made here (the big one is megabytes): 100 blocks
// nested in one another, each a band of its own colour, drawn flattened past the
// flattening depth; and 70,000 bands, shown up to the budget with the notice once. Their
// first screens are Chromium's.
TEST_F(FidelityRuns, DeepAndBigPagesAreShownAsChromiumShowsThem) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    const auto band = [](int k) {
        return "hsl(" + std::to_string(k * 37 % 360) + ",70%," + std::to_string(40 + k % 3 * 15) + "%)";
    };
    {
        std::ofstream deep(site / "deep.html");
        deep << "<!DOCTYPE html><html><head><title>Deep</title><style>div { padding-top: 6px; }</style></head><body>";
        for (int k = 0; k < 100; ++k) deep << "<div style='background:" << band(k) << "'>";
        deep << "The innermost level";
        for (int k = 0; k < 100; ++k) deep << "</div>";
        deep << "</body></html>\n";
    }
    {
        std::ofstream big(site / "big.html");
        big << "<!DOCTYPE html><html><head><title>Big</title><style>div { height: 6px; }</style></head><body>";
        for (int k = 0; k < 70000; ++k) big << "<div style='background:" << band(k) << "'></div>";
        big << "</body></html>\n";
    }
    struct Case {
        const char* page;
        const char* notice;  // the one notice the run must print, or null for none
    };
    const Case cases[] = {{"deep.html", nullptr}, {"big.html", "elements past the first 65,535 are not drawn"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Fidelity f;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(Score(site, c.page, f, err));
        if (IsSkipped()) return;
        std::printf("%s: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", c.page, f.ink, 100 * f.matched,
                    100 * f.extra);
        EXPECT_GT(f.ink, 2000u);
        EXPECT_GE(f.matched, 0.90);
        EXPECT_LE(f.extra, 0.10);
        EXPECT_EQ(err.find("did not translate"), std::string::npos) << err;
        EXPECT_EQ(err.find("nested deeper than"), std::string::npos) << err;
        std::size_t notices = 0;
        for (std::size_t at = err.find(" are not drawn"); at != std::string::npos; at = err.find(" are not drawn", at + 1))
            ++notices;
        if (c.notice) {
            EXPECT_EQ(notices, 1u) << err;
            EXPECT_NE(err.find(c.notice), std::string::npos) << err;
        } else {
            EXPECT_EQ(notices, 0u) << err;
        }
    }
}

// A desktop whose fontconfig names an RGB subpixel order still gets grey text in a
// screenshot (Chromium's pictures are grey too): black text on white leaves no tinted
// pixel, where LCD coverage gives every glyph edge a colour fringe.
TEST_F(BrowserProgram, ScreenshotTextIsGreyOnAnRgbDesktop) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    {
        std::ofstream page(site / "text.html");
        page << "<!DOCTYPE html><body style='margin:8px;background:#fff;color:#000;font:14px sans-serif'>";
        for (int i = 0; i < 20; ++i) page << "<p>Small text at fourteen pixels: Wolves quickly jump over lazy dogs.</p>";
    }
    const fs::path conf = dir_ / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include>"
                           "<match target=\"pattern\"><edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>"
                           "<edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit></match></fontconfig>\n";
    const std::string servers = "  types { text/html html; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    if (server.Missing()) GTEST_SKIP() << server.Failure();
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const fs::path shot = dir_ / "ours.png";
    const Outcome o = Run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/text.html", "--window", "1280x800",
                           "--frames", "61", "--screenshot", shot.string(), "--profile", (dir_ / "P").string()},
                          {"FONTCONFIG_FILE=" + conf.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::uint8_t> ours;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), ours, w, h));
    ASSERT_TRUE(w == 1280 && h == 800);
    std::size_t dark = 0, tinted = 0;
    for (std::uint32_t y = 80; y < h; ++y)
        for (std::uint32_t x = 0; x < 1200; ++x) {
            const std::uint8_t* p = &ours[(std::size_t(y) * w + x) * 4];
            const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
            dark += hi < 128;
            tinted += hi - lo > 8;
        }
    EXPECT_GT(dark, 2000u) << "no text drawn";
    EXPECT_EQ(tinted, 0u) << "text pixels with a colour fringe";
}

const FidelityPage kPages[] = {
    {"attributes.html", "presentational attributes"},
    {"defaults.html", "the user-agent sheet: rules, quotations, code, fieldsets"},
};

INSTANTIATE_TEST_SUITE_P(Pages, PageFidelity, ::testing::ValuesIn(kPages), [](const auto& info) {
    std::string name = info.param.page;
    return name.substr(0, name.find('.'));
});

}  // namespace
