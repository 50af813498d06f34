// Small pages of the legacy web against Chromium's rendering of them (scripting off), each
// through the real program's screenshot run, scored by the page fidelity measure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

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

// Chromium's and our screenshots of a fixture page, both 1280 wide; ours has the chrome's
// 76 rows above the page.
struct Shots {
    bool skipped = false;
    std::string skip;
    std::vector<std::uint8_t> ours, reference;
    std::uint32_t w = 0, h = 0, rw = 0, rh = 0;
};

void TakeShots(const fs::path& dir, const char* page,
               const std::function<Outcome(std::vector<std::string>)>& run, Shots& s, std::string* err = nullptr) {
    const fs::path site = dir / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    const std::string reference = (dir / "chromium.png").string();
    // Scripts are refused by the server's policy; Chromium 156's headless screenshot writes
    // nothing under --blink-settings=scriptEnabled=false.
    const QvTest::ChromiumShot chromium = QvTest::ChromiumScreenshot(site.string(), page, 1280, 724, reference);
    if (chromium.missing) {
        s.skipped = true;
        s.skip = chromium.failure;
        return;
    }
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference, s.reference, s.rw, s.rh));
    ASSERT_EQ(s.rw, 1280u);
    ASSERT_EQ(s.rh, 724u);

    const std::string servers = "  types { text/html html; text/css css; image/png png; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir / "nginx").string(), servers, 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const fs::path shot = dir / "ours.png";
    const Outcome o = run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page, "--window", "1280x800",
                           "--frames", "61", "--screenshot", shot.string(), "--profile", (dir / "P").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    if (err) *err = o.err;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), s.ours, s.w, s.h));
    ASSERT_EQ(s.w, 1280u);
    ASSERT_EQ(s.h, 800u);
    if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
        fs::create_directories(keep);
        fs::copy_file(reference, fs::path(keep) / (std::string(page) + ".chromium.png"), fs::copy_options::overwrite_existing);
        fs::copy_file(shot, fs::path(keep) / (std::string(page) + ".ours.png"), fs::copy_options::overwrite_existing);
    }
}

TEST_P(PageFidelity, MatchesChromium) {
    const FidelityPage& c = GetParam();
    Shots s;
    TakeShots(dir_, c.page, [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    const Fidelity f = MeasureFidelity(s.ours, s.w, s.h, 76, s.reference, s.rw, s.rh);
    std::printf("%s (%s): %zu ink pixels, %.1f %% matched (at least 90 %%), %.1f %% extra (at most 10 %%)\n", c.page,
                c.what, f.ink, 100 * f.matched, 100 * f.extra);
    EXPECT_GT(f.ink, 2000u) << "the reference drew next to nothing";
    EXPECT_GE(f.matched, 0.90) << c.what;
    EXPECT_LE(f.extra, 0.10) << c.what;
}

// The ink rows of a picture from `top` down, grouped in text lines: each line's first and
// last rows and its leftmost and rightmost ink columns.
struct InkLine {
    int top = 0, bottom = 0, left = 0, right = 0;
};
std::vector<InkLine> InkLines(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t top) {
    std::vector<InkLine> lines;
    bool open = false;
    for (std::uint32_t y = top; y < h; ++y) {
        int left = -1, right = -1;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
            if (std::min({p[0], p[1], p[2]}) < 128) {
                if (left < 0) left = int(x);
                right = int(x);
            }
        }
        if (left < 0) {
            open = false;
            continue;
        }
        const int row = int(y - top);
        if (!open) lines.push_back({row, row, left, right});
        InkLine& l = lines.back();
        l.bottom = row;
        l.left = std::min(l.left, left);
        l.right = std::max(l.right, right);
        open = true;
    }
    return lines;
}

// Each line's ink against Chromium's: where it starts and ends, and how high it sits.
void ExpectSameInkLines(const Shots& s, std::size_t lineCount, int topSlack) {
    const std::vector<InkLine> ours = InkLines(s.ours, s.w, s.h, 76), theirs = InkLines(s.reference, s.rw, s.rh, 0);
    ASSERT_EQ(ours.size(), lineCount);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].top, theirs[i].top, topSlack) << "line " << i;
        EXPECT_NEAR(ours[i].left, theirs[i].left, 1) << "line " << i;
        EXPECT_NEAR(ours[i].right, theirs[i].right, 2) << "line " << i;
    }
}

// Every run of the font-family page is drawn in the face Chromium draws it in: each text
// line's ink starts and ends where Chromium's does (the faces' widths differ by tens of
// pixels over a line; the glyph masks' own anti-aliasing is left to the fidelity measure).
TEST_F(BrowserProgram, FontFamiliesDrawInChromiumsFaces) {
    Shots s;
    TakeShots(dir_, "fontfamilies.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectSameInkLines(s, 17, 2);
}

// A page of many scripts in faces that lack most of them: every code point is drawn from the
// face fontconfig picks for it (no glyph is a box in any frame after the first few), each
// line as wide as Chromium draws it.
TEST_F(BrowserProgram, EveryScriptDrawsWithoutBoxes) {
    Shots s;
    std::string err;
    TakeShots(dir_, "scripts.html",
              [this](std::vector<std::string> a) { return Run(std::move(a), {"BREVANTA_TEST_FRAME_LINES=1"}); }, s, &err);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    const std::string tag = " glyphs drawn as boxes: ";
    const std::size_t last = err.rfind(tag);
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_EQ(err.substr(last + tag.size(), err.find('\n', last) - last - tag.size()), "0") << err;
    // Our CJK line is 2 px taller than Chromium's (its fallback face for some ideographs
    // differs), so the lines below it sit up to 3 px lower.
    ExpectSameInkLines(s, 11, 3);
}

// Images that give nothing: every line's ink (the icons' green hills and the alternative
// texts) starts and ends where Chromium's does, and the icons and the frame are Chromium's
// colours where it draws them. The glyph masks' own anti-aliasing is left to the measure.
TEST_F(BrowserProgram, BrokenImagesDrawAsChromiumDoes) {
    Shots s;
    TakeShots(dir_, "brokenimages.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectSameInkLines(s, 8, 1);
    // The icon alone, the framed box with its icon, and the icon before a text: each box of
    // the reference measured by itself.
    struct Box {
        const char* what;
        std::uint32_t x, y, w, h;
    } boxes[] = {{"the icon alone", 112, 38, 20, 20}, {"the framed box", 109, 72, 124, 64}, {"an icon before text", 58, 6, 19, 20}};
    for (const Box& b : boxes) {
        std::vector<std::uint8_t> ours(std::size_t(b.w) * b.h * 4), theirs(ours.size());
        for (std::uint32_t y = 0; y < b.h; ++y)
            for (std::uint32_t x = 0; x < b.w * 4; ++x) {
                ours[(y * b.w) * 4 + x] = s.ours[(std::size_t(b.y + y + 76) * s.w + b.x) * 4 + x];
                theirs[(y * b.w) * 4 + x] = s.reference[(std::size_t(b.y + y) * s.rw + b.x) * 4 + x];
            }
        const Fidelity f = MeasureFidelity(ours, b.w, b.h, 0, theirs, b.w, b.h);
        std::printf("%s: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", b.what, f.ink, 100 * f.matched, 100 * f.extra);
        EXPECT_GT(f.ink, 150u) << b.what;
        EXPECT_GE(f.matched, 0.85) << b.what;
        EXPECT_LE(f.extra, 0.10) << b.what;
    }
}

// A window that opens under a resting pointer hovers nothing: the picture has no status
// bubble and no wash over the link that fills the page, and no scroll bar on a page that
// does not scroll. Every page pixel below the link's text is Chromium's white.
TEST_F(BrowserProgram, ARestingPointerHoversNothing) {
    // The pointer rests over the middle of the page, where the window will open.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 640, 400);
    XSync(display, False);
    XCloseDisplay(display);
    Shots s;
    TakeShots(dir_, "restinglink.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    std::size_t off = 0, referenceOff = 0;
    for (std::uint32_t y = 80; y < s.rh; ++y)
        for (std::uint32_t x = 0; x < s.rw; ++x) {
            const std::uint8_t* p = &s.ours[(std::size_t(y + 76) * s.w + x) * 4];
            const std::uint8_t* r = &s.reference[(std::size_t(y) * s.rw + x) * 4];
            off += p[0] != 255 || p[1] != 255 || p[2] != 255;
            referenceOff += r[0] != 255 || r[1] != 255 || r[2] != 255;
        }
    EXPECT_EQ(referenceOff, 0u) << "the reference drew below the link's text";
    EXPECT_EQ(off, 0u) << "pixels off white below the link's text: a hover wash, a status bubble or a scroll bar";
}

// The runs of rows, down one column of a page area, whose pixels are within 24 of a colour.
std::vector<std::pair<int, int>> ColourRuns(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                            std::uint32_t top, std::uint32_t x, const int (&colour)[3]) {
    std::vector<std::pair<int, int>> runs;
    bool open = false;
    for (std::uint32_t y = top; y < h; ++y) {
        const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
        const bool in = std::abs(p[0] - colour[0]) <= 24 && std::abs(p[1] - colour[1]) <= 24 && std::abs(p[2] - colour[2]) <= 24;
        if (in && !open) runs.push_back({int(y - top), int(y - top)});
        if (in) runs.back().second = int(y - top);
        open = in;
    }
    return runs;
}

// Table captions sit outside the table's border, above and below: down the tables' left
// edge the border colour and the captions' background run where Chromium's do (the
// top border had been drawn under the top caption). The captions' text is left
// to the glyph masks' measure.
TEST_F(BrowserProgram, TableCaptionsSitOutsideTheBorder) {
    // Column 11 is just inside the tables' left border, left of the captions' text.
    Shots s;
    TakeShots(dir_, "captions.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    const int colours[2][3] = {{0x33, 0x66, 0x99}, {0xff, 0xee, 0xcc}};  // the border, the captions
    for (const auto& colour : colours) {
        const auto ours = ColourRuns(s.ours, s.w, s.h, 76, 11, colour), theirs = ColourRuns(s.reference, s.rw, s.rh, 0, 11, colour);
        ASSERT_EQ(ours.size(), theirs.size()) << "colour " << colour[0] << "," << colour[1] << "," << colour[2];
        ASSERT_GE(theirs.size(), 3u);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_NEAR(ours[i].first, theirs[i].first, 1) << "run " << i;
            EXPECT_NEAR(ours[i].second, theirs[i].second, 1) << "run " << i;
        }
    }
}

const FidelityPage kPages[] = {
    {"attributes.html", "presentational attributes"},
    {"defaults.html", "the user-agent sheet: rules, quotations, code, fieldsets"},
    {"fontsizes.html", "smaller and larger computed once, own em values of the element's own size"},
    {"media.html", "media conditions with or, groups and not"},
    {"visibility.html", "hidden boxes keep their place and draw nothing; a visible descendant draws"},
    {"units.html", "ex, cap and ic from the face, container lengths from the nearest container"},
    {"shrink.html", "shrink-to-fit widths of floats and flex items"},
    {"svg.html", "inline SVG with only a viewBox, SVG text with anchors and tspans"},
};

INSTANTIATE_TEST_SUITE_P(Pages, PageFidelity, ::testing::ValuesIn(kPages), [](const auto& info) {
    std::string name = info.param.page;
    return name.substr(0, name.find('.'));
});

}  // namespace
