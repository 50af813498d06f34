// Small pages of the legacy web against Chromium's rendering of them (scripting off), each
// through the real program's screenshot run, scored by the page fidelity measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <iconv.h>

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

// The fixture pages, each against Chromium. One browser run opens every page of the suite
// that this process runs, in turn, and writes a picture of each: a run a page cost a program
// start and its first frames each, a third of the browser program's cases' time.
class PageFidelity : public BrowserProgram, public ::testing::WithParamInterface<FidelityPage> {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite() {
        shown_.clear();
        failure_.clear();
    }

protected:
    // A case only reads the suite run's picture: no program folder of its own.
    void SetUp() override {
        char pattern[] = "/tmp/br-fidelity-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    struct Picture {
        std::vector<std::uint8_t> rgba;
        std::uint32_t w = 0, h = 0;
    };
    inline static std::map<std::string, Picture> shown_;
    inline static std::string failure_;  // why the run left no pictures
};

// Chromium's and our screenshots of a fixture page, both 1280 wide; ours has the chrome's
// 76 rows above the page.
struct Shots {
    bool skipped = false;
    std::string skip;
    std::vector<std::uint8_t> ours, reference;
    std::uint32_t w = 0, h = 0, rw = 0, rh = 0;
};

// The two screenshots of `page` in the folder `site`, which the caller filled.
// `ours`, when set, is the page our program opens in place of `page` (one that should end up
// showing `page`).
// `chromiumSwitches` go to the reference run only (the preferences a profile file gives ours).
// Chromium's screenshot of `page` in `site` into s.reference (or s.skipped).
void ReferenceShotOf(const fs::path& dir, const fs::path& site, const char* page, Shots& s,
                     const std::vector<std::string>& chromiumSwitches = {}) {
    const std::string reference = (dir / "chromium.png").string();
    // Scripts are refused by the server's policy and blocked by the reference's profile.
    const QvTest::ChromiumShot chromium =
        QvTest::ChromiumReferenceShot(site.string(), page, 1280, 724, reference, chromiumSwitches);
    if (chromium.missing) {
        s.skipped = true;
        s.skip = chromium.failure;
        return;
    }
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference, s.reference, s.rw, s.rh));
    ASSERT_EQ(s.rw, 1280u);
    ASSERT_EQ(s.rh, 724u);
    if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
        fs::create_directories(keep);
        fs::copy_file(reference, fs::path(keep) / (std::string(page) + ".chromium.png"), fs::copy_options::overwrite_existing);
    }
}

// The nginx server block that serves our runs the folder `site`.
std::string SiteServer(const fs::path& site) {
    return "  types { text/html html; text/css css; image/png png; }\n"
           "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
}

void TakeShotsOf(const fs::path& dir, const fs::path& site, const char* page,
                 const std::function<Outcome(std::vector<std::string>)>& run, Shots& s, std::string* err = nullptr,
                 const char* ours = nullptr, const std::vector<std::string>& chromiumSwitches = {}) {
    ReferenceShotOf(dir, site, page, s, chromiumSwitches);
    if (s.skipped || ::testing::Test::HasFatalFailure()) return;

    QvTest::PeerProcess server(QvTest::NginxSpec((dir / "nginx").string(), SiteServer(site), 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const fs::path shot = dir / "ours.png";
    const Outcome o = run({"http://127.0.0.1:" + std::to_string(server.Port()) + "/" + (ours ? ours : page), "--window",
                           "1280x800", "--frames", "61", "--screenshot", shot.string(), "--profile", (dir / "P").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    if (err) *err = o.err;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), s.ours, s.w, s.h));
    ASSERT_EQ(s.w, 1280u);
    ASSERT_EQ(s.h, 800u);
    if (const char* keep = std::getenv("BR_KEEP_FIDELITY"))
        fs::copy_file(shot, fs::path(keep) / (std::string(page) + ".ours.png"), fs::copy_options::overwrite_existing);
}

// The two screenshots of one of the fixture pages.
void TakeShots(const fs::path& dir, const char* page,
               const std::function<Outcome(std::vector<std::string>)>& run, Shots& s, std::string* err = nullptr) {
    const fs::path site = dir / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    TakeShotsOf(dir, site, page, run, s, err);
}

// The two screenshots of each of several fixture pages, ours from one browser run that opens
// them in turn (as the PageFidelity suite's run does): a run a page cost a program start and
// its first frames each. Stops at the first page Chromium skips.
void TakeShotsInOneRun(const fs::path& dir, const std::vector<const char*>& pages,
                       const std::function<Outcome(std::vector<std::string>)>& run, std::map<std::string, Shots>& shots) {
    const fs::path site = dir / "site", out = dir / "shots";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    fs::create_directories(out);
    for (const char* page : pages) {
        ReferenceShotOf(dir, site, page, shots[page]);
        if (shots[page].skipped || ::testing::Test::HasFatalFailure()) return;
    }
    QvTest::PeerProcess server(QvTest::NginxSpec((dir / "nginx").string(), SiteServer(site), 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    std::string script;
    for (const char* page : pages)
        script += "open http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page + "\nwait-load 120\nscreenshot " +
                  page + ".png\n";
    const fs::path script_path = dir / "pages.txt";
    std::ofstream(script_path, std::ios::binary) << script;
    const Outcome o = run({"--window", "1280x800", "--profile", (dir / "P").string(), "--script", script_path.string(),
                           "--script-out", out.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* page : pages) {
        Shots& s = shots[page];
        const fs::path shot = out / (std::string(page) + ".png");
        ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), s.ours, s.w, s.h)) << "the browser run wrote no picture of " << page;
        ASSERT_EQ(s.w, 1280u) << page;
        ASSERT_EQ(s.h, 800u) << page;
        if (const char* keep = std::getenv("BR_KEEP_FIDELITY"))
            fs::copy_file(shot, fs::path(keep) / (std::string(page) + ".ours.png"), fs::copy_options::overwrite_existing);
    }
}

// The page's score under the fidelity measure, printed, held to a floor of matched ink and a
// ceiling of extra ink.
void ExpectFidelity(const Shots& s, const std::string& what, double matched, double extra, std::size_t ink) {
    const Fidelity f = MeasureFidelity(s.ours, s.w, s.h, 76, s.reference, s.rw, s.rh);
    std::printf("%s: %zu ink pixels, %.1f %% matched (at least %.0f %%), %.1f %% extra (at most %.0f %%)\n",
                what.c_str(), f.ink, 100 * f.matched, 100 * matched, 100 * f.extra, 100 * extra);
    EXPECT_GT(f.ink, ink) << "the reference drew next to nothing";
    EXPECT_GE(f.matched, matched) << what;
    EXPECT_LE(f.extra, extra) << what;
}

// One box of the reference (x, y, w, h in page pixels) measured against the same box of ours
// by itself, with its numbers printed.
Fidelity MeasureBoxOf(const Shots& s, const char* what, std::uint32_t bx, std::uint32_t by, std::uint32_t bw,
                      std::uint32_t bh) {
    std::vector<std::uint8_t> ours(std::size_t(bw) * bh * 4), theirs(ours.size());
    for (std::uint32_t y = 0; y < bh; ++y)
        for (std::uint32_t x = 0; x < bw * 4; ++x) {
            ours[(y * bw) * 4 + x] = s.ours[(std::size_t(by + y + 76) * s.w + bx) * 4 + x];
            theirs[(y * bw) * 4 + x] = s.reference[(std::size_t(by + y) * s.rw + bx) * 4 + x];
        }
    const Fidelity f = MeasureFidelity(ours, bw, bh, 0, theirs, bw, bh);
    std::printf("%s: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", what, f.ink, 100 * f.matched, 100 * f.extra);
    return f;
}

// Boxes of the reference measured one by one against ours, each held to its own floor of
// matched ink and ceiling of extra ink.
struct FidelityBox {
    const char* what;
    std::uint32_t x, y, w, h;
    double matched, extra;
    std::size_t ink = 500;  // the reference's ink the box must hold
};
void ExpectBoxes(const Shots& s, const std::vector<FidelityBox>& boxes) {
    for (const FidelityBox& b : boxes) {
        const Fidelity f = MeasureBoxOf(s, b.what, b.x, b.y, b.w, b.h);
        EXPECT_GT(f.ink, b.ink) << b.what;
        EXPECT_GE(f.matched, b.matched) << b.what;
        EXPECT_LE(f.extra, b.extra) << b.what;
    }
}

TEST_P(PageFidelity, MatchesChromium) {
    const FidelityPage& c = GetParam();
    Shots s;
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    ReferenceShotOf(dir_, site, c.page, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ASSERT_TRUE(failure_.empty()) << failure_;
    const auto shown = shown_.find(c.page);
    ASSERT_NE(shown, shown_.end()) << "the browser run wrote no picture of " << c.page;
    s.ours = shown->second.rgba;
    s.w = shown->second.w;
    s.h = shown->second.h;
    ASSERT_EQ(s.w, 1280u);
    ASSERT_EQ(s.h, 800u);
    ExpectFidelity(s, std::string(c.page) + " (" + c.what + ")", 0.90, 0.10, 2000);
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

// Lines whose ink is at most `gap` rows apart taken as one.
std::vector<InkLine> MergedInkLines(std::vector<InkLine> lines, int gap) {
    std::vector<InkLine> out;
    for (const InkLine& l : lines) {
        if (!out.empty() && l.top - out.back().bottom <= gap + 1) {
            InkLine& m = out.back();
            m.bottom = l.bottom;
            m.left = std::min(m.left, l.left);
            m.right = std::max(m.right, l.right);
        } else {
            out.push_back(l);
        }
    }
    return out;
}

// Each line's ink against Chromium's: where it starts and ends, and how high it sits.
// Lines `gap` rows apart or closer count as one.
void ExpectSameInkLines(const Shots& s, std::size_t lineCount, int topSlack, int rightSlack = 2, int gap = 0) {
    const std::vector<InkLine> ours = MergedInkLines(InkLines(s.ours, s.w, s.h, 76), gap),
                               theirs = MergedInkLines(InkLines(s.reference, s.rw, s.rh, 0), gap);
    ASSERT_EQ(ours.size(), lineCount);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i].top, theirs[i].top, topSlack) << "line " << i;
        EXPECT_NEAR(ours[i].left, theirs[i].left, 1) << "line " << i;
        EXPECT_NEAR(ours[i].right, theirs[i].right, rightSlack) << "line " << i;
    }
}

// Pages past the translator's limits, made here (the big one is megabytes): 100 blocks
// nested in one another, each a band of its own colour, drawn flattened past the
// flattening depth; and 70,000 bands, shown up to the budget with the notice once. Their
// first screens are Chromium's.
TEST_F(BrowserProgram, DeepAndBigPagesAreShownAsChromiumShowsThem) {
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
        Shots s;
        std::string err;
        std::error_code ec;
        fs::remove_all(dir_ / "P", ec);
        TakeShotsOf(dir_, site, c.page, [this](std::vector<std::string> a) { return Run(std::move(a)); }, s, &err);
        if (HasFatalFailure()) return;
        if (s.skipped) GTEST_SKIP() << s.skip;
        ExpectFidelity(s, c.page, 0.90, 0.10, 2000);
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

// A texinfo stub that names its node's new page in a refresh meta: the program goes on to
// that page (and its anchor) by itself, and shows it as Chromium shows the page.
TEST_F(BrowserProgram, ARefreshStubShowsThePageItNames) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    Shots s;
    std::string err;
    TakeShotsOf(dir_, site, "refresh-target.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s,
                &err, "refresh-stub.html");
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    EXPECT_NE(err.find("/refresh-target.html at 1280x724"), std::string::npos) << err;
    const Fidelity f = MeasureFidelity(s.ours, s.w, s.h, 76, s.reference, s.rw, s.rh);
    std::printf("refresh stub: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", f.ink, 100 * f.matched, 100 * f.extra);
    EXPECT_GT(f.ink, 2000u);
    EXPECT_GE(f.matched, 0.90);
    EXPECT_LE(f.extra, 0.10);
}

// An address that ends in a fragment opens on the indicated section, drawn in the colours
// its :target rules give it. Chromium's headless screenshot of such an address comes out
// blank, so the reference is Chromium's rendering of the page as that address shows it: the
// same sheet, the section at the top and marked as the target by a class.
TEST_F(BrowserProgram, AFragmentAddressOpensOnItsTargetDrawnAsTheTarget) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    Shots s;
    TakeShotsOf(dir_, site, "fragment-shown.html", [this](std::vector<std::string> a) { return Run(std::move(a)); },
                s, nullptr, "fragment.html#sec");
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectFidelity(s, "fragment address", 0.95, 0.05, 20000);
}

// The page's link to its own section scrolls there and draws the section as
// the target, as the fragment address does; back returns to the top with no target, as
// Chromium draws the page at its plain address.
TEST_F(BrowserProgram, ALinkToASectionOfThePageScrollsAndRestylesAndBackUndoesIt) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    Shots shown, top;
    const std::string shown_png = (dir_ / "shown.png").string(), top_png = (dir_ / "top.png").string();
    const QvTest::ChromiumShot a = QvTest::ChromiumReferenceShot(site.string(), "fragment-shown.html", 1280, 724, shown_png);
    const QvTest::ChromiumShot b = QvTest::ChromiumReferenceShot(site.string(), "fragment.html", 1280, 724, top_png);
    if (a.missing || b.missing) GTEST_SKIP() << a.failure << b.failure;
    ASSERT_TRUE(a.ok && b.ok) << a.failure << b.failure;
    ASSERT_TRUE(QvTest::ReadPngRgba(shown_png, shown.reference, shown.rw, shown.rh));
    ASSERT_TRUE(QvTest::ReadPngRgba(top_png, top.reference, top.rw, top.rh));

    const std::string servers = "  types { text/html html; text/css css; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const std::string page = "http://127.0.0.1:" + std::to_string(server.Port()) + "/fragment.html";
    const fs::path script = dir_ / "click.txt", ours_shown = dir_ / "ours-shown.png", ours_top = dir_ / "ours-top.png";
    std::ofstream(script) << "open " << page << "\nwait-load\nexpect-idle 100\nclick-link first\nwait-load\n"
                          << "expect-url-changed\nscreenshot " << ours_shown.string() << "\nback\nwait-load\n"
                          << "screenshot " << ours_top.string() << "\n";
    const Outcome o = Run({"--window", "1280x800", "--profile", (dir_ / "P").string(), "--script", script.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("the address went from " + page + " to " + page + "#sec"), std::string::npos) << o.err;
    ASSERT_TRUE(QvTest::ReadPngRgba(ours_shown.string(), shown.ours, shown.w, shown.h));
    ASSERT_TRUE(QvTest::ReadPngRgba(ours_top.string(), top.ours, top.w, top.h));
    if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
        fs::create_directories(keep);
        for (const fs::path& p : {ours_shown, ours_top, fs::path(top_png)})
            fs::copy_file(p, fs::path(keep) / ("link-" + p.filename().string()), fs::copy_options::overwrite_existing);
    }
    ExpectFidelity(shown, "link to the section", 0.95, 0.05, 20000);
    // Left of our scroll bar, which Chromium's screenshot hides: on this page of little ink
    // its thumb alone is a sixth of the extra ink.
    const Fidelity back = MeasureBoxOf(top, "back to the top", 0, 0, 1264, 724);
    EXPECT_GT(back.ink, 5000u);
    EXPECT_GE(back.matched, 0.95);
    EXPECT_LE(back.extra, 0.05);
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
    // differs), so the lines below it sit up to 3 px lower; shaped lines may end a pixel
    // further than Chromium's (its own rounding of shaped advances).
    ExpectSameInkLines(s, 11, 3, 3);
}

// Paragraphs without spaces wrap where Chromium wraps them: two long Japanese paragraphs
// (between characters, never before 。、」）, the second under line-break: strict), Thai at the
// words of its dictionary, Chinese with quotation marks and brackets; every line's ink starts,
// ends and sits where Chromium's does. Both pages match 78-80 % of Chromium's ink with 22-26 %
// extra, as far as the glyph masks go on these strokes: Chromium draws the cores of CJK and
// Thai strokes black where the masks leave them 14-28 levels lighter (lang.html's lines score
// 85-89 % at 40 px for the same reason), and the Chinese paragraph is drawn in VL Gothic where
// Chromium takes Droid Sans Fallback for zh-CN. Broken at spaces only, the paragraphs ran off
// the right edge and matched 19 % (Japanese) and 20 % (Thai and Chinese), with 36-39 % extra.
TEST_F(BrowserProgram, ParagraphsWithoutSpacesWrapAsChromiumWrapsThem) {
    struct Case {
        const char* page;
        std::size_t lines;  // ink lines, rows 2 apart taken as one
        double matched, extra;
    } cases[] = {{"wrapjapanese.html", 8, 0.78, 0.24}, {"wrapthaichinese.html", 8, 0.76, 0.28}};
    std::map<std::string, Shots> shots;
    TakeShotsInOneRun(dir_, {cases[0].page, cases[1].page}, [this](std::vector<std::string> a) { return Run(std::move(a)); },
                      shots);
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Shots& s = shots[c.page];
        if (s.skipped) GTEST_SKIP() << s.skip;
        ExpectFidelity(s, c.page, c.matched, c.extra, 40000);
        ExpectSameInkLines(s, c.lines, 1, 2, 2);
    }
}

// Arabic and Persian paragraphs under a Latin family (Liberation Sans, as documentation
// sheets name it), so that every Arabic letter comes from the fallback face: lam and alef
// join in the face's ligature as Chromium joins them. 86 % matched with 13 % extra, where
// the same paragraphs in DejaVu Sans as the page's own family match 97 %; with the lam and
// alef drawn apart (the fallback face's ligatures left unused) 63 % and 36 %.
TEST_F(BrowserProgram, ArabicInAFallbackFaceJoinsItsLigatures) {
    Shots s;
    TakeShots(dir_, "arabicfallback.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectFidelity(s, "arabicfallback.html", 0.84, 0.16, 20000);
}

// Rows [top, top + rows) of a picture `w` wide.
std::vector<std::uint8_t> Band(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t top, std::uint32_t rows) {
    const auto* first = rgba.data() + std::size_t(top) * w * 4;
    return std::vector<std::uint8_t>(first, first + std::size_t(rows) * w * 4);
}

// Han characters under lang=ja and lang=zh-TW take the faces fontconfig gives each language
// (VL Gothic, Droid Sans Fallback), as Chromium's do: each line against Chromium's, its band
// alone. The lines match 85-89 % with 16-25 % extra (the masks' own edges on CJK strokes); a
// Traditional Chinese line drawn in the Japanese face matched 71-74 % with 30-42 % extra.
TEST_F(BrowserProgram, HanCharactersTakeTheFaceOfTheirLanguage) {
    Shots s;
    TakeShots(dir_, "lang.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    const char* lines[] = {"ja", "zh-TW", "ja with a span", "zh-TW from the div", "the page's en"};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const std::uint32_t top = 16 + 70 * i;  // 60 px lines, 10 px between them
        const Fidelity f = MeasureFidelity(Band(s.ours, s.w, 76 + top, 60), s.w, 60, 0, Band(s.reference, s.rw, top, 60),
                                           s.rw, 60);
        std::printf("line %u (%s): %zu ink pixels, %.1f %% matched, %.1f %% extra\n", i, lines[i], f.ink,
                    100 * f.matched, 100 * f.extra);
        EXPECT_GT(f.ink, 1000u) << lines[i];
        EXPECT_GE(f.matched, 0.80) << lines[i];
        EXPECT_LE(f.extra, 0.28) << lines[i];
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
        const Fidelity f = MeasureBoxOf(s, b.what, b.x, b.y, b.w, b.h);
        EXPECT_GT(f.ink, 150u) << b.what;
        EXPECT_GE(f.matched, 0.85) << b.what;
        EXPECT_LE(f.extra, 0.10) << b.what;
    }
}

// The form of text fields, checkboxes, radios, drop-downs, a textarea and buttons: every
// line's ink starts and ends where Chromium's does, and each control's own drawing (the
// checked marks, a chevron, the password's bullets, the textarea's text and grip) is
// Chromium's where it draws it, each box of the reference measured by itself.
TEST_F(BrowserProgram, FormControlsDrawAsChromiumDoes) {
    Shots s;
    TakeShots(dir_, "forms.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    // Chromium rounds the buttons' frames, whose corner rows then hold no dark ink.
    ExpectSameInkLines(s, 5, 1, 2, 2);
    struct Box {
        const char* what;
        std::uint32_t x, y, w, h;
    } boxes[] = {{"the checked checkbox", 10, 42, 17, 17},  {"the unchecked checkbox", 64, 42, 17, 17},
                 {"the unchecked radio", 123, 42, 17, 17},  {"the checked radio", 183, 42, 17, 17},
                 {"the chevron", 101, 76, 16, 12},
                 {"the password's bullets", 328, 10, 60, 16}, {"the textarea", 6, 102, 186, 40}};
    for (const Box& b : boxes) {
        const Fidelity f = MeasureBoxOf(s, b.what, b.x, b.y, b.w, b.h);
        EXPECT_GT(f.ink, 20u) << b.what;
        EXPECT_GE(f.matched, 0.85) << b.what;
        EXPECT_LE(f.extra, 0.15) << b.what;
    }
}

// The background layers of inline boxes box by box: the colours under icons and the
// gradients of boxes on one line, and wrapped boxes whose gradient and icon run on from one
// line to the next as Chromium slices them, left to right and right to left.
TEST_F(BrowserProgram, InlineBackgroundLayersRunOnAcrossLines) {
    Shots s;
    TakeShots(dir_, "inlinelayers.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectBoxes(s, {{"colours, icons and gradients on one line", 8, 8, 860, 75, 0.98, 0.015},
                    {"a gradient over three lines", 8, 100, 460, 95, 0.90, 0.09},
                    {"an icon at the end of a wrapped box", 8, 212, 460, 62, 0.99, 0.005},
                    {"a right-to-left gradient over two lines", 8, 290, 465, 60, 0.89, 0.10}});
}

// Rounded boxes one by one against Chromium: a ring and thick borders whose inner edge
// follows the inner radii, four side colours meeting on the corners' diagonals, elliptical
// and unequal corners, content clipped to a rounded box and to a circle, and a rounded box
// whose shadow and overflowing child stay whole. Each box of the
// reference is measured by itself, so that one wrong corner shows.
TEST_F(BrowserProgram, RoundedBoxesFollowTheirCurves) {
    Shots s;
    TakeShots(dir_, "radius.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectBoxes(s, {{"the ring", 122, 58, 138, 138, 0.96, 0.05},          {"the thick border", 490, 58, 192, 132, 0.98, 0.02},
                    {"the card's thin border", 274, 58, 202, 122, 0.98, 0.02}, {"four side colours", 8, 210, 162, 106, 0.97, 0.02},
                    {"the elliptical corners", 184, 210, 180, 100, 0.97, 0.025}, {"the unequal corners", 378, 210, 180, 120, 0.98, 0.015},
                    {"content clipped to a rounded box", 8, 344, 180, 110, 0.98, 0.01},
                    {"content clipped to a circle", 202, 344, 150, 150, 0.98, 0.015},
                    {"a shadow and a dot past the corners", 366, 344, 194, 96, 0.98, 0.01}});
}

// Double, groove and ridge borders and round dots against Chromium, row by row: double
// boxes of 3 to 11 px and one with a style a side, groove and ridge boxes with and without a
// colour of their own, boxes and rules of 4 to 8 px dots, a double table of groove, ridge and
// double cells, and inline boxes with such borders, one over two lines.
TEST_F(BrowserProgram, BorderStylesDrawAsChromiumDoes) {
    Shots s;
    TakeShots(dir_, "borderstyles.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectFidelity(s, "borderstyles.html", 0.96, 0.02, 40000);
    ExpectBoxes(s, {{"double boxes", 0, 0, 800, 98, 0.98, 0.01, 3000},
                    {"groove and ridge boxes", 0, 100, 640, 96, 0.97, 0.015, 3000},
                    {"round dots", 0, 198, 460, 94, 0.80, 0.13, 3000},
                    {"the table's cells", 0, 292, 300, 128, 0.97, 0.015, 3000},
                    {"inline boxes", 0, 420, 700, 64, 0.96, 0.025, 3000}});
}

// Dotted and dashed borders of 1 to 6 px under radii of 4 to 20 px (and 30 px) against
// Chromium box by box: the dots and dashes run round the arcs, round dots and dashes in
// whole periods all round the box, square dots again from each side's start; and double
// rounded borders as two rings.
TEST_F(BrowserProgram, RoundedDotsAndDashesFollowTheirCurves) {
    Shots s;
    TakeShots(dir_, "rounddots.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    const std::uint32_t xs[6] = {6, 144, 284, 426, 570, 716};
    const char* dotted[6] = {"1 px dots", "2 px dots", "3 px dots", "4 px dots", "5 px dots", "6 px dots"};
    const char* dashed[6] = {"1 px dashes", "2 px dashes", "3 px dashes", "4 px dashes", "5 px dashes", "6 px dashes"};
    // Floors and ceilings a few points from what was measured: the pattern's places match
    // Chromium's to half a pixel, whose blended edges fall outside the measure's 24 a
    // channel; drawn solid, every box has 17 % to 90 % extra ink.
    const double dotFloor[6] = {0.27, 0.51, 0.78, 0.66, 0.73, 0.78}, dotCeiling[6] = {0.37, 0.16, 0.03, 0.22, 0.23, 0.15};
    const double dashFloor[6] = {0.63, 0.67, 0.83, 0.72, 0.77, 0.80}, dashCeiling[6] = {0.04, 0.04, 0.03, 0.03, 0.03, 0.03};
    std::vector<FidelityBox> boxes;
    for (int i = 0; i < 6; ++i) {
        boxes.push_back({dotted[i], xs[i], 6, 136, 76, dotFloor[i], dotCeiling[i], 150});
        boxes.push_back({dashed[i], xs[i], 94, 136, 76, dashFloor[i], dashCeiling[i], 150});
    }
    ExpectBoxes(s, boxes);
    ExpectBoxes(s, {{"6 px double rings", 6, 182, 136, 76, 0.96, 0.03},
                    {"9 px double rings", 154, 182, 142, 82, 0.97, 0.02},
                    {"4 px dots under a 30 px radius", 308, 182, 132, 72, 0.67, 0.20},
                    {"3 px dashes under a 30 px radius", 452, 182, 130, 70, 0.56, 0.03}});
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

// ---- pages in legacy encodings ----

// The text of a page: its language, and lines with accents, no-break spaces (U+00A0), the
// copyright sign and CJK where the encodings that carry it have them (the CJK encodings
// have no no-break space). Chinese, Japanese, Korean and Arabic glyphs are drawn apart from
// Chromium's whatever the encoding: their UTF-8 twins themselves score 73-91 % with 10-34 %
// extra (the faces' rasterization). Their pages must draw the very pixels the program draws
// for the twin, and are held to the twin's own score.
struct PageText {
    const char* name;
    const char* lang;
    std::vector<const char*> lines;
    bool noBreakSpaces = true;
    double matched = 0.90, extra = 0.10;
    bool drawnLikeTheTwin = false;
};
const PageText kTexts[] = {
    {"latin", "fr", {"Café crème, naïve façade, Grüße", "señor à 20 € — déjà vu © 2024"}},
    {"czech", "cs", {"Příliš žluťoučký kůň", "úpěl ďábelské ódy"}},
    {"cyrillic", "ru", {"Съешь же ещё этих мягких", "французских булок, да выпей чаю"}},
    {"greek", "el", {"Ξεσκεπάζω την ψυχοφθόρα", "βδελυγμία, τάχιστη αλώπηξ"}},
    {"hebrew", "he", {"Hebrew: דג סקרן שט בים", "מאוכזב ולפתע מצא חברה"}},
    {"arabic", "ar", {"Arabic: نص حكيم له سر", "قاطع وذو شأن عظيم"}, true, 0.90, 0.12, true},
    {"thai", "th", {"Thai: เป็นมนุษย์สุดประเสริฐ", "เลิศคุณค่า กว่าบรรดาฝูงสัตว์"}},
    {"japanese", "ja", {"Japanese: いろはにほへと", "日本語の文章、漢字とカタカナ。"}, false, 0.83, 0.25, true},
    {"chinese", "zh-CN", {"Chinese: 我能吞下玻璃", "而不伤身体。汉字的文本"}, false, 0.72, 0.35, true},
    {"taiwanese", "zh-TW", {"Chinese: 我能吞下玻璃", "而不傷身體。漢字的文本"}, false, 0.79, 0.28, true},
    {"korean", "ko", {"Korean: 다람쥐 헌 쳇바퀴에", "타고파 한국어 문장"}, false, 0.83, 0.22, true},
    // Its page links sheet-<the page's label>.css (sheet-utf8.css for the twin), whose rules
    // add the rest of each line.
    {"sheets", "ru", {"Съешь", "же ещё", "этих"}},
};

// The sheets of the "sheets" text: a windows-1251 sheet with no @charset (read in its
// document's encoding) that imports one with @charset "koi8-r" and one behind a UTF-8 byte
// order mark; in UTF-8, one sheet with the same rules for the twin.
constexpr const char* kSheetRules[] = {"p:nth-child(1)::after { content: \" же ещё\"; }",
                                       "p:nth-child(2)::after { content: \" этих мягких\"; }",
                                       "p:nth-child(3)::after { content: \" булок, да чаю\"; }"};

const PageText& TextNamed(std::string_view name) {
    for (const PageText& t : kTexts)
        if (t.name == name) return t;
    return kTexts[0];
}

// The page of a text with a meta naming `label` (none for an empty label); `before` goes in
// the head before the meta.
// Its no-break spaces stand between the words of its first line.
std::string PageOf(const PageText& t, std::string_view label, std::string_view before = {}) {
    const std::string sheet = std::string_view(t.name) == "sheets"
                                  ? "<link rel=stylesheet href=\"sheet-" + std::string(label == "utf-8" ? "utf8" : label) + ".css\">"
                                  : std::string();
    const std::string meta = label.empty() ? std::string() : "<meta charset=\"" + std::string(label) + "\">";
    std::string page = std::string("<!DOCTYPE html><html lang=") + t.lang + "><head>" + std::string(before) + meta +
                       "<title>" + t.name + "</title>" + sheet +
                       "<style>body { margin: 16px; font: 30px/1.5 serif; } p { margin: 0 0 12px; }</style></head><body>";
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
        std::string line = t.lines[i];
        if (i == 0 && t.noBreakSpaces)
            for (std::size_t at; (at = line.find(' ')) != std::string::npos;) line.replace(at, 1, "\xC2\xA0");
        page += "<p>" + line + "</p>";
    }
    return page + "</body></html>\n";
}

// UTF-8 into a charset through glibc's iconv, an encoder apart from the decoders under test.
std::string Encoded(std::string_view utf8, const char* charset) {
    const iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == iconv_t(-1)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* o = out.data();
    std::size_t il = utf8.size(), ol = out.size();
    const bool whole = iconv(cd, &in, &il, &o, &ol) != std::size_t(-1) && iconv(cd, nullptr, nullptr, &o, &ol) != std::size_t(-1);
    iconv_close(cd);
    if (!whole) return {};
    out.resize(out.size() - ol);
    return out;
}

// A page of one of the texts in an encoding. `label` is what its meta says, `charset` the
// iconv name its bytes are made with; `served` a charset the server sends with it.
struct EncodedPage {
    const char* file;
    const char* text;
    const char* label;
    const char* charset;
    const char* what;
    const char* served = nullptr;
};
const EncodedPage kEncodedPages[] = {
    {"iso-8859-1.html", "latin", "iso-8859-1", "CP1252", "ISO-8859-1 names windows-1252: the euro and dash at 0x80 and 0x97"},
    {"macintosh.html", "latin", "macintosh", "MACINTOSH", "Mac OS Roman"},
    {"unlabeled.html", "latin", "", "CP1252", "no label anywhere: windows-1252"},
    {"utf-8-bom.html", "latin", "windows-1252", "UTF-8", "a UTF-8 byte order mark beats the meta"},
    {"utf-16le.html", "latin", "utf-16le", "UTF-16LE", "UTF-16LE behind its byte order mark"},
    {"windows-1250.html", "czech", "windows-1250", "CP1250", "windows-1250"},
    {"transport-iso-8859-2.html", "czech", "windows-1252", "ISO-8859-2", "the Content-Type charset beats the meta",
     "iso-8859-2"},
    {"koi8-r.html", "cyrillic", "koi8-r", "KOI8-R", "KOI8-R"},
    {"late-windows-1251.html", "cyrillic", "windows-1251", "CP1251", "a meta past the first 1,024 bytes: read again"},
    {"iso-8859-7.html", "greek", "iso-8859-7", "ISO-8859-7", "ISO-8859-7"},
    {"windows-1255.html", "hebrew", "windows-1255", "CP1255", "windows-1255"},
    {"windows-1256.html", "arabic", "windows-1256", "CP1256", "windows-1256"},
    {"windows-874.html", "thai", "windows-874", "CP874", "windows-874"},
    {"shift_jis.html", "japanese", "shift_jis", "SHIFT_JIS", "Shift_JIS"},
    {"euc-jp.html", "japanese", "euc-jp", "EUC-JP", "EUC-JP"},
    {"iso-2022-jp.html", "japanese", "iso-2022-jp", "ISO-2022-JP", "ISO-2022-JP"},
    {"gbk.html", "chinese", "gbk", "GBK", "GBK"},
    {"big5.html", "taiwanese", "big5", "BIG5", "Big5"},
    {"euc-kr.html", "korean", "euc-kr", "EUC-KR", "EUC-KR"},
    {"sheets.html", "sheets", "windows-1251", "CP1251", "style sheets: the document's encoding, @charset, a byte order mark"},
};

// Each page, through the real program, is drawn as Chromium draws the page's text in
// UTF-8: a character decoded wrongly is a box or another glyph there. A page for each kind
// of decoder and way of naming the encoding (the unit tests hold every encoding's tables);
// one program run for all of them, and one Chromium run for each UTF-8 twin.
TEST_F(BrowserProgram, LegacyEncodingsDrawAsTheirUtf8Twins) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site / "enc");
    for (const PageText& t : kTexts) std::ofstream(site / "enc" / (std::string(t.name) + ".utf8.html"), std::ios::binary) << PageOf(t, "utf-8");
    {
        const auto sheet = [&](const char* name, const std::string& text) { std::ofstream(site / "enc" / name, std::ios::binary) << text; };
        sheet("sheet-utf8.css", std::string(kSheetRules[0]) + kSheetRules[1] + kSheetRules[2]);
        sheet("sheet-windows-1251.css",
              Encoded(std::string("@import \"sheet-koi8.css\"; @import \"sheet-bom.css\"; ") + kSheetRules[0], "CP1251"));
        sheet("sheet-koi8.css", Encoded(std::string("@charset \"koi8-r\"; ") + kSheetRules[1], "KOI8-R"));
        sheet("sheet-bom.css", "\xEF\xBB\xBF" + std::string(kSheetRules[2]));
    }
    std::string locations;
    for (const EncodedPage& p : kEncodedPages) {
        const PageText& t = TextNamed(p.text);
        const std::string page = std::string_view(p.file).rfind("late-", 0) == 0 ? PageOf(t, p.label, "<!--" + std::string(1100, ' ') + "-->")
                                                                            : PageOf(t, p.label);
        std::string bytes = Encoded(page, p.charset);
        ASSERT_FALSE(bytes.empty()) << p.file << ": iconv could not write it in " << p.charset;
        if (std::string_view(p.charset) == "UTF-8") bytes = "\xEF\xBB\xBF" + bytes;
        if (std::string_view(p.charset) == "UTF-16LE") bytes = "\xFF\xFE" + bytes;
        std::ofstream(site / "enc" / p.file, std::ios::binary) << bytes;
        if (p.served) locations += std::string("    location = /enc/") + p.file + " { charset " + p.served + "; }\n";
    }
    const std::string servers = "  types { text/html html; text/css css; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n" + locations + "  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    if (server.Missing()) GTEST_SKIP() << server.Failure();
    ASSERT_TRUE(server.Ready()) << server.Failure();
    // One program run opens every page in turn (each twin before the first page drawn like
    // it) and writes a picture of each: a decoder's state that outlived its page would show
    // on the next one too.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/enc/";
    const fs::path out = dir_ / "shots";
    fs::create_directories(out);
    std::string script;
    std::set<std::string> queued;
    for (const EncodedPage& p : kEncodedPages) {
        const std::string twin = std::string(p.text) + ".utf8.html";
        if (TextNamed(p.text).drawnLikeTheTwin && queued.insert(twin).second)
            script += "open " + base + twin + "\nwait-load 120\nscreenshot " + twin + ".png\n";
        script += "open " + base + p.file + "\nwait-load 120\nscreenshot " + p.file + ".png\n";
    }
    const fs::path script_path = dir_ / "encodings.txt";
    std::ofstream(script_path, std::ios::binary) << script;
    const Outcome o = Run({"--window", "1280x800", "--profile", (dir_ / "P").string(), "--script", script_path.string(),
                           "--script-out", out.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    // One picture of the run: its page area's pixels.
    const auto pageArea = [&](const std::string& path, std::vector<std::uint8_t>& rgba, std::uint32_t& w,
                              std::uint32_t& h) {
        const fs::path shot = out / (path + ".png");
        ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), rgba, w, h)) << shot;
        ASSERT_TRUE(w == 1280 && h == 800) << w << "x" << h;
        if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
            fs::create_directories(keep);
            fs::copy_file(shot, fs::path(keep) / (path + ".ours.png"), fs::copy_options::overwrite_existing);
        }
    };
    std::map<std::string, std::vector<std::uint8_t>> twins;  // the program's pictures of the twins it must match
    for (const EncodedPage& p : kEncodedPages) {
        SCOPED_TRACE(p.file);
        const PageText& t = TextNamed(p.text);
        const std::string twin = std::string(p.text) + ".utf8.html";
        const std::string reference = (dir_ / "chromium.png").string();
        const QvTest::ChromiumShot chromium = QvTest::ChromiumReferenceShot(site.string(), "enc/" + twin, 1280, 724, reference);
        if (chromium.missing) GTEST_SKIP() << chromium.failure;
        ASSERT_TRUE(chromium.ok) << chromium.failure;
        Shots s;
        ASSERT_TRUE(QvTest::ReadPngRgba(reference, s.reference, s.rw, s.rh));
        if (t.drawnLikeTheTwin && !twins.count(p.text)) {
            pageArea(twin, twins[p.text], s.w, s.h);
            if (HasFatalFailure()) return;
        }
        pageArea(p.file, s.ours, s.w, s.h);
        if (HasFatalFailure()) return;
        const Fidelity f = MeasureFidelity(s.ours, s.w, s.h, 76, s.reference, s.rw, s.rh);
        std::printf("%s (%s): %zu ink pixels, %.1f %% matched (at least %.0f %%), %.1f %% extra (at most %.0f %%)\n",
                    p.file, p.what, f.ink, 100 * f.matched, 100 * t.matched, 100 * f.extra, 100 * t.extra);
        EXPECT_GT(f.ink, 2000u) << "the reference drew next to nothing";
        EXPECT_GE(f.matched, t.matched) << p.what;
        EXPECT_LE(f.extra, t.extra) << p.what;
        if (const auto own = twins.find(p.text); own != twins.end()) {
            std::size_t differing = 0;
            for (std::size_t i = std::size_t(76) * s.w * 4; i < s.ours.size() && i < own->second.size(); ++i)
                differing += s.ours[i] != own->second[i];
            EXPECT_EQ(differing, 0u) << p.what << ": channels off the UTF-8 twin's picture";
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
    {"bidi.html", "Hebrew and Arabic with Latin and numbers: dir=rtl blocks, bdi, bdo, mirrored brackets"},
    {"misnesting.html", "misnested formatting reopened and re-parented as the standard's tree construction does"},
    {"forms.html", "form controls with their values, marks, chosen options, textarea text and labels"},
    {"formvariants.html", "placeholders, sizes, disabled controls, list boxes, styled controls and ranges"},
    {"listboxes.html", "list boxes with option groups' labels, their indented options and disabled options' greys"},
    {"alignedfields.html", "editable fields, plain and password, aligned left, centred and right"},
    {"bgplaced.html", "background images drawn once at their own size where background-position puts them"},
    {"bgtiles.html", "repeated background images tiled from their position and clipped to the box; layered lists, topmost first"},
    {"rules.html", "rules and border styles in two shades; list markers by nesting level at the marker's font size"},
    {"objects.html", "object: missing and refused data show the fallback, nested to any depth; the first drawable one draws"},
    {"dataurls.html", "data: URLs: base64 and percent-encoded images, a picture source, a background, a linked and an imported sheet"},
    {"rtlhebrew.html", "a right-to-left Hebrew page: headings, wrapped paragraphs, lists, a table, a flex row and a box of capped width"},
    {"rtlarabic.html", "a right-to-left Arabic page: headings, wrapped paragraphs, lists, a table, a flex row and a box of capped width"},
    {"dirauto.html", "dir=auto: each block takes its first strong character's direction"},
    {"rtlgrid.html", "a right-to-left page on grid areas with a card grid: columns and auto-placed items from the right, items at their cells' right edges"},
    {"rtlindent.html", "right-to-left paragraphs of a book, Arabic and Hebrew, their first lines indented on the right"},
    {"rtloverwide.html", "right-to-left blocks wider than their containers end at the right edge and overflow to the left; a rotated corner ribbon clipped by its fixed square"},
    {"synthesis.html", "bold Hebrew, Arabic, Chinese and Japanese headings and italic lines, emboldened and slanted where the face lacks them"},
    {"obliquelarge.html", "italic display headings of 72-96 px in a Japanese face without an italic, slanted from the upright face as smaller text is"},
    {"nosynthesis.html", "font-synthesis without weight or style: Japanese text in a bold heading and an italic line drawn from its fallback face regular and upright, synthesised where the property allows"},
    {"korean.html", "a Korean page: Hangul drawn from the installed Hangul family, its heading bold"},
    {"radius.html", "rounded corners: per-corner elliptical radii, borders along the curve, rounded overflow clips"},
    {"svgunits.html", "SVG lengths: percentages of the viewport, em of the font size, the 300 x 150 default, text anchors and baselines"},
    {"svgimages.html", "SVG images: img sources from a file and a data: URL, SVG backgrounds contained, covering, at their own size and at background-size lengths from the far edge, SVG layers above and below bitmap layers, SVG list marker images and ::before content"},
    {"svgsprites.html", "SVG icon sprites: use of hidden symbols sized by the use, their viewBox and preserveAspectRatio, currentColor and fill from the use, nested svg viewports, each clipping what it holds"},
    {"anontables.html", "table parts without their table: rows straight in a block, cells alone, a table displayed as a block"},
    {"quirks.html", "a page without a doctype: margins at the edges of the body and of cells, tables' own font size, cell heights holding their padding, hashless colours, unitless lengths, image lines without a strut"},
    {"headfloat.html", "a search form floated right beside a navigation line, percentage maximum and minimum widths of blocks, floats, inline-blocks and flex items"},
    {"monosizes.html", "monospace blocks under rem and viewport sizes keep them; under keyword and em sizes they take 13 px"},
    {"noscript.html", "noscript in the head and the body applies its sheet and shows its content"},
    {"disabledsheet.html", "style sheet links with the disabled attribute apply nothing"},
    {"fitcontent.html", "inline-flex links with a gap and an inline SVG, inline-blocks with images, as wide as their content in floats, inline-blocks, flex items and cells; an image of only a ratio as wide as its block"},
    {"fixedbar.html", "a fixed header bar, table of contents, notice and button written inside a positioned wrapper, placed against the window"},
    {"fixedbg.html", "fixed background gradients, images and tiles placed against the window and cut to their boxes"},
    {"percentheights.html", "percentage heights, minimum and maximum heights against a box of no height and of a fixed height; the minimum winning over the maximum"},
    {"clearance.html", "clearance less than the collapsed margins it replaces, a clearfix, floats cleared by blocks of wide top margins"},
    {"nestedfloats.html", "floats without a width as wide as the floated thumbnails, icons and links they hold"},
    {"emptymargins.html", "margins of empty spacers, gaps and paragraphs collapsing through them, with their neighbours' and their parents'"},
    {"paintorder.html", "block backgrounds, then floats, then inline content, then positioned boxes by z-index, a negative z-index under the blocks"},
    {"quirklines.html", "a limited-quirks page: lines of code spans and small text as tall as their own text, the block's line height left out"},
    {"collapsedcolours.html", "collapsed tables' shared edges in the colour and style of the border that won each"},
    {"tableborders.html", "inset and outset borders of tables and cells without a colour of their own in shades of the text colour, other boxes' in fixed greys"},
    {"exheights.html", "ex and cap of the faces drawn: a monospace face without OS/2 heights in whole pixels at each size, sans and serif from their tables"},
    {"inlineicons.html", "background images of inline boxes: icons beside links placed by background-position, a picture tiled along a box"},
    {"inlinelayers.html", "background layers of inline boxes: a colour under an icon, linear and radial gradients, two gradient layers, an icon over a gradient, and wrapped boxes whose gradient and icon run on across their lines, right to left too"},
    {"inlineborders.html", "borders, padding and backgrounds of inline boxes: dotted, dashed and solid link underlines, keys, a box over two lines with its side borders on its first and last lines, right to left too"},
    {"coverbox.html", "an opaque positioned box and a fixed bar hide the big text of the blocks under them and draw their own text over themselves"},
    {"fixedbgchild.html", "children with backgrounds of their own over the window-fixed gradient of the box that holds them"},
    {"negativez.html", "a box of z-index -1 under its positioned parent's background, and under the text of a parent without one"},
    {"negzcontext.html", "a box of z-index -1 over the background of its stacking context and under its text"},
    {"negznested.html", "a positioned box inside a box of z-index -1 stays under the page's block with it"},
    {"floatnest.html", "a float inside a float under a positioned box written before them"},
    {"fixedbgpos.html", "a later positioned box over a positioned box inside a block with a window-fixed gradient"},
    {"bodyfixed.html", "the body's window-fixed gradient, the canvas's background, fills the window"},
    {"mixedfixed.html", "a window-fixed picture over scrolling tiles in one background"},
    {"samez.html", "a later stacking context of the same z-index over an earlier one and the popup of higher z-index it holds"},
    {"autonest.html", "a later positioned box without z-index over the positioned box nested in an earlier one, text and all"},
    {"stackmix.html", "a later stacking context of the same z-index over an earlier one's float, negative z-index box and positioned note; its own box of negative z-index over its background"},
};

std::string PageStem(const char* page) {
    const std::string name = page;
    return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFidelity, ::testing::ValuesIn(kPages), [](const auto& info) {
    return PageStem(info.param.page);
});

void PageFidelity::SetUpTestSuite() {
    // The fixture's program folder and scratch space, for the suite's one run.
    struct SuiteRun : BrowserProgram {
        void TestBody() override {}
        using BrowserProgram::dir_;
        using BrowserProgram::Run;
        using BrowserProgram::SetUp;
        using BrowserProgram::TearDown;
    } r;
    const auto fail = [](const std::string& why) { failure_ = why; };
    r.SetUp();
    if (r.dir_.empty()) return fail("no scratch folder for the suite's browser run");
    std::vector<const char*> pages;
    if (const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite())
        for (int i = 0; i < suite->total_test_count(); ++i) {
            const ::testing::TestInfo* info = suite->GetTestInfo(i);
            const std::string name = info->name();
            if (!info->should_run()) continue;
            for (const FidelityPage& p : kPages)
                if (name.substr(name.find('/') + 1) == PageStem(p.page)) pages.push_back(p.page);
        }
    const fs::path site = r.dir_ / "site", out = r.dir_ / "shots";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    fs::create_directories(out);
    QvTest::PeerProcess server(QvTest::NginxSpec((r.dir_ / "nginx").string(), BrowserProgram::FolderServer(site.string()), 1));
    if (server.Missing() || !server.Ready()) {
        r.TearDown();
        return fail(server.Failure());
    }
    std::string script;
    for (const char* page : pages)
        script += "open http://127.0.0.1:" + std::to_string(server.Port()) + "/" + page + "\nwait-load 120\nscreenshot " +
                  page + ".png\n";
    const fs::path script_path = r.dir_ / "pages.txt";
    std::ofstream(script_path, std::ios::binary) << script;
    const Outcome o = r.Run({"--window", "1280x800", "--profile", (r.dir_ / "P").string(), "--script",
                             script_path.string(), "--script-out", out.string()});
    if (o.status != 0) {
        r.TearDown();
        return fail("the browser's run of the fixture pages ended with " + std::to_string(o.status) + ": " + o.err);
    }
    for (const char* page : pages) {
        Picture& p = shown_[page];
        const fs::path shot = out / (std::string(page) + ".png");
        if (!QvTest::ReadPngRgba(shot.string(), p.rgba, p.w, p.h)) shown_.erase(page);
        else if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
            fs::create_directories(keep);
            fs::copy_file(shot, fs::path(keep) / (std::string(page) + ".ours.png"), fs::copy_options::overwrite_existing);
        }
    }
    r.TearDown();
}

// The reader's preferences in the profile's Preferences.txt answer the page's media queries
// as Chromium's switches for the same preferences do: a dark scheme and reduced motion turn
// the page dark and swap its banner for a still note. Before the preferences reached the
// cascade the page drew light with its banner and matched little of Chromium's dark page.
TEST_F(BrowserProgram, ReaderPreferencesAnswerThePagesMediaQueries) {
    Shots s;
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    fs::create_directories(dir_ / "P");
    std::ofstream(dir_ / "P" / "Preferences.txt") << "# the reader's\nprefers-color-scheme: dark\n"
                                                       "prefers-reduced-motion: reduce\n";
    std::string err;
    TakeShotsOf(dir_, site, "preferences.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s,
                &err, nullptr, {"--force-dark-mode", "--force-prefers-reduced-motion"});
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    EXPECT_EQ(err.find("Preferences.txt"), std::string::npos) << err;
    ExpectFidelity(s, "preferences.html (dark, reduced motion)", 0.90, 0.10, 20000);
}

// A page's font-face rules drawn from the files they name: a face whose local source is not
// installed takes its URL, one whose first file is missing its next. The faces' own glyphs
// match 89.4 % of Chromium's ink with 13.6 % extra, the strokes here a shade heavier than
// Chromium's (the same face installed scores alike); before the files were fetched the text
// fell back to the generic family and matched 25.9 %.
TEST_F(BrowserProgram, WebFontFacesDrawFromTheirFiles) {
    Shots s;
    TakeShots(dir_, "webfonts.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectFidelity(s, "webfonts.html (font-face faces from their files)", 0.87, 0.16, 20000);
}

// Italic text of a font-face family that declares only its regular face: Chromium slants the
// regular face, and so do we. Measured 94.4 % matched with 11.3 % extra (this face's strokes
// draw a shade lighter than Chromium's, as on webfonts.html).
TEST_F(BrowserProgram, WebFontItalicsWithoutAnItalicFaceAreSlanted) {
    Shots s;
    TakeShots(dir_, "webitalic.html", [this](std::vector<std::string> a) { return Run(std::move(a)); }, s);
    if (HasFatalFailure()) return;
    if (s.skipped) GTEST_SKIP() << s.skip;
    ExpectFidelity(s, "webitalic.html (italics of a web family without an italic face)", 0.92, 0.14, 20000);
}

// The root's or the body's scrolling background is the canvas's: placed against the root's
// box and repeated over the whole window, the body's margins and the space below a short
// root too. A short page's gradient starts again at each root-box height; a tiled picture
// runs from the root's corner; the root's own picture leaves the body's gradient on the
// body; a page taller than the window runs its gradient over the page once. Measured
// 99.9/0.2, 99.9/0.1, 98.7/1.4 and 99.7/0.3 % matched/extra; drawn on the body's (or the
// root's) box alone, with the canvas around it white, they scored 8.6/6.4, 11.3/2.1,
// 98.7/491.5 and 62.8/0.4.
TEST_F(BrowserProgram, CanvasTakesTheScrollingBackground) {
    struct Case {
        const char* page;
        double matched, extra;
    } cases[] = {{"canvasgradient.html", 0.98, 0.02},
                 {"canvasimage.html", 0.98, 0.02},
                 {"canvasroot.html", 0.97, 0.03},
                 {"canvastall.html", 0.98, 0.02}};
    std::vector<const char*> pages;
    for (const Case& c : cases) pages.push_back(c.page);
    std::map<std::string, Shots> shots;
    TakeShotsInOneRun(dir_, pages, [this](std::vector<std::string> a) { return Run(std::move(a)); }, shots);
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Shots& s = shots[c.page];
        if (s.skipped) GTEST_SKIP() << s.skip;
        ExpectFidelity(s, c.page, c.matched, c.extra, 40000);
    }
}

class GradientFidelity : public BrowserProgram {};

// Gradient boxes pixel for pixel against Chromium: repeating gradients change colour at every
// period wrap and hard stops in one pixel, where a raster sampled between its texels blended
// the two sides into a column or ring of its own (up to 55/255 off).
TEST_F(GradientFidelity, HardEdgesAndPeriodWrapsMatchChromium) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_FIDELITY_DIR, site, fs::copy_options::recursive);
    const std::string reference = (dir_ / "chromium.png").string();
    const QvTest::ChromiumShot chromium = QvTest::ChromiumReferenceShot(site.string(), "gradients.html", 1280, 724, reference);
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
