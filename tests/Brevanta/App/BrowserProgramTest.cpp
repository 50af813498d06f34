// The browser program end to end: --version, a refused command line, a one-frame run, a
// screenshot run, and the cleanup of the process's pages folder. Each run starts from its
// own copy of the program's folder, since the engine writes its log into the working
// directory that the boot sets to that folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "App/BrowserApp.h"
#include "BrowserProgramFixture.h"
#include "Core/ProcessInfo.h"
#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "Support/PngRead.h"
#include "Support/EngineTestSupport.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

TEST_F(BrowserProgram, VersionPrintsTheBuildAndMakesNothing) {
    const Outcome o = Run({"--version"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::regex_match(o.out, std::regex("brevanta-browser 0\\.17\\.0 \\([0-9a-f]{12}\\)\n"
                                                   "commit .+\nquorvane .+\ncompiler .+\n")))
        << o.out;
    EXPECT_TRUE(fs::is_empty(dir_ / "home"));
    EXPECT_TRUE(fs::is_empty(dir_ / "xdg"));
    EXPECT_FALSE(fs::exists(program_ / "quorvane.log")) << "--version booted the engine";
}

TEST_F(BrowserProgram, RefusedCommandLineExitsTwoWithNothingOnStandardOutput) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--window", "0x0"}, {"a.test", "b.test"}, {"--frames", "5", "--screenshot", "x.png"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << args[0];
        EXPECT_EQ(o.out, "") << args[0];
        EXPECT_EQ(o.err.rfind("brevanta-browser: ", 0), 0u) << o.err;
    }
}

TEST_F(BrowserProgram, OneFrameRunCleansItsPagesFolder) {
    const fs::path profile = dir_ / "T";
    // A running process's folder (this test's) must survive the browser's cleanup.
    const fs::path other = profile / "Pages" / std::to_string(getpid());
    fs::create_directories(other);
    // --verbose: the engine's boot table, which shows the frame was drawn, on the console.
    const Outcome o = Run({"--profile", profile.string(), "--frames", "1", "--verbose"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("first frame presented"), std::string::npos) << "the engine drew no frame";
    EXPECT_FALSE(fs::exists(profile / "Pages" / std::to_string(last_pid_)));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_NE(QvTest::ReadWhole(profile / "Logs" / "quorvane.log").find("  cwd: " + fs::canonical(program_).string()),
              std::string::npos)
        << "the boot did not enter the program's folder";
    EXPECT_FALSE(fs::exists(program_ / "quorvane.log"));
}

TEST_F(BrowserProgram, TimingsPrintTheBootReportOnceAfterTheFirstInput) {
    const Outcome o = Run({"--profile", (dir_ / "T").string(), "--frames", "4", "--timings"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const std::regex interactive("boot: interactive shell [0-9]+\\.[0-9] ms after the process started\n");
    const auto n = std::distance(std::sregex_iterator(o.err.begin(), o.err.end(), interactive), std::sregex_iterator());
    EXPECT_EQ(n, 1) << o.err;
    for (const char* stage : {"boot: arguments: ", "boot: Quorvane Host::Boot: ", "boot: window taken over and placed: ",
                              "boot: first frame presented: ", "boot: window shown: "})
        EXPECT_NE(o.err.find(stage), std::string::npos) << stage;
}

TEST_F(BrowserProgram, AScreenshotThatWasNotWrittenFailsTheRun) {
    const fs::path shot = dir_ / "no such folder" / "a.png";
    const Outcome o = Run({"--profile", (dir_ / "T").string(), "--window", "640x480", "--screenshot", shot.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("brevanta-browser: Quorvane wrote no screenshot to " + shot.string() + "\n"), std::string::npos)
        << o.err;
}

// Without a window system or a Vulkan driver the engine ends the run with its own code 1.
TEST_F(BrowserProgram, NoDisplayOrNoDriverExitsOne) {
    const fs::path profile = dir_ / "T";
    const Outcome no_display = Run({"--profile", profile.string(), "--frames", "1"}, {}, "DISPLAY=");
    EXPECT_EQ(no_display.status, 1);
    EXPECT_EQ(no_display.out, "");
    EXPECT_NE(no_display.err.find("no window could be created"), std::string::npos) << no_display.err;
    const Outcome no_driver =
        Run({"--profile", profile.string(), "--frames", "1"}, {"VK_ICD_FILENAMES=" + (dir_ / "none.json").string()});
    EXPECT_EQ(no_driver.status, 1);
    EXPECT_EQ(no_driver.out, "");
}

TEST_F(BrowserProgram, ScreenshotRunWritesThePictureAndSaysWhere) {
    const fs::path profile = dir_ / "T";
    fs::create_directories(profile);
    const fs::path shot = profile / "a.png";
    std::ofstream(shot) << "stale";
    const Outcome o = Run({"--profile", profile.string(), "--window", "800x600", "--screenshot", shot.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "brevanta-browser: 800x600 " + shot.string() + "\n");
    const std::string png = QvTest::ReadWhole(shot);
    ASSERT_GE(png.size(), 24u);
    const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 600u);
}

// The shipped page served on loopback goes through the tab model, the loader and the
// page application before the screenshot: the run settles, says where the picture went,
// and writes the load's summary line once, for the page's viewport below the toolbar.
TEST_F(BrowserProgram, AServedPageSettlesBeforeTheScreenshot) {
    const std::string servers = "  types { text/html html; text/css css; image/png png; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " BR_RUN_PAGE_DIR ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    if (server.Missing()) GTEST_SKIP() << server.Failure();
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/page.html";
    const fs::path profile = dir_ / "T";
    const fs::path shot = dir_ / "out.png";
    const Outcome o =
        Run({url, "--window", "1280x800", "--frames", "61", "--screenshot", shot.string(), "--profile", profile.string(),
             "--verbose"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "brevanta-browser: 1280x800 " + shot.string() + "\n");
    EXPECT_NE(o.err.find("brevanta-browser: loads settled after "), std::string::npos) << o.err;
    const std::regex summary("brevanta-browser: " + std::regex_replace(url, std::regex("[.]"), "[.]") +
                             " at 1280x724: fetch [0-9]+ ms, compile [0-9]+ ms, first frame [0-9]+ ms, wrote [0-9]+ B\n");
    const auto n = std::distance(std::sregex_iterator(o.err.begin(), o.err.end(), summary), std::sregex_iterator());
    EXPECT_EQ(n, 1) << o.err;
    // The image is handed to the engine as the fetched file, which the engine can read.
    EXPECT_EQ(o.err.find("is not an absolute path"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("refused"), std::string::npos) << o.err;

    // The page is on screen below the 76-pixel toolbar: the box's colour at its centre,
    // the picture's four quadrants, and dark text pixels in the first heading's line.
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), rgba, w, h));
    ASSERT_EQ(w, 1280u);
    ASSERT_EQ(h, 800u);
    const auto near = [&](uint32_t x, uint32_t y, int r, int g, int b) {
        const uint8_t* p = rgba.data() + 4 * (size_t(y) * w + x);
        return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
    };
    EXPECT_TRUE(near(108, 76 + 8 + 50, 30, 144, 255)) << "the box's centre";
    EXPECT_TRUE(near(600, 76 + 8 + 50, 255, 255, 255)) << "beside the box";
    size_t dark = 0;
    for (uint32_t y = 76 + 116; y < 76 + 156; ++y)
        for (uint32_t x = 8; x < 400; ++x) dark += near(x, y, 32, 32, 32) ? 1 : 0;
    EXPECT_GT(dark, 500u) << "no heading text drawn";
    // The picture's quadrants, found by their colours in the lower half of the page.
    size_t green = 0, gold = 0, purple = 0, orange = 0;
    for (uint32_t y = 400; y < 800; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            green += near(x, y, 34, 139, 34);
            gold += near(x, y, 255, 215, 0);
            purple += near(x, y, 128, 0, 128);
            orange += near(x, y, 255, 140, 0);
        }
    for (size_t n : {green, gold, purple, orange}) EXPECT_NEAR(double(n), 80.0 * 60.0, 400.0);
}

// The browser's page area against Chromium's rendering of the same loopback page at the
// page viewport. Of the reference's content pixels (off its most common colour by more
// than 24 in a channel) at least 75 % must have every channel within 24 of the reference,
// and at least 95 % of all pixels. Two controls show the measure tells pages apart: the
// blank page and the page with its box 80 pixels lower both stay below 40 %.
namespace {

struct Shares {
    double content = 0, all = 0;
};

Shares Compare(const std::vector<uint8_t>& ours, uint32_t ours_w, uint32_t top, const std::vector<uint8_t>& ref,
               uint32_t w, uint32_t h) {
    std::map<uint32_t, size_t> counts;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        ++counts[uint32_t(ref[4 * i]) << 16 | uint32_t(ref[4 * i + 1]) << 8 | ref[4 * i + 2]];
    uint32_t common = 0;
    size_t most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, common = c;
    const int cr = int(common >> 16), cg = int(common >> 8 & 255), cb = int(common & 255);
    size_t content = 0, content_ok = 0, all_ok = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* r = ref.data() + 4 * (size_t(y) * w + x);
            const uint8_t* o = ours.data() + 4 * (size_t(y + top) * ours_w + x);
            const bool is_content = std::abs(r[0] - cr) > 24 || std::abs(r[1] - cg) > 24 || std::abs(r[2] - cb) > 24;
            const bool ok = std::abs(r[0] - o[0]) <= 24 && std::abs(r[1] - o[1]) <= 24 && std::abs(r[2] - o[2]) <= 24;
            content += is_content;
            content_ok += is_content && ok;
            all_ok += ok;
        }
    return {content ? double(content_ok) / double(content) : 0.0, double(all_ok) / (double(w) * h)};
}

}  // namespace

TEST_F(BrowserProgram, RendersTheTestPageLikeChromium) {
    const fs::path site = dir_ / "site";
    fs::copy(BR_RUN_PAGE_DIR, site, fs::copy_options::recursive);
    {
        std::string page = QvTest::ReadWhole((site / "page.html").string());
        const std::string from = "<div id=\"box\"></div>";
        ASSERT_NE(page.find(from), std::string::npos);
        page.replace(page.find(from), from.size(), "<div id=\"box\" style=\"margin-top: 80px\"></div>");
        std::ofstream(site / "moved.html") << page;
    }
    const std::string reference = (dir_ / "chromium.png").string();
    const QvTest::ChromiumShot chromium = QvTest::ChromiumReferenceShot(site.string(), "page.html", 1280, 724, reference);
    if (chromium.missing) GTEST_SKIP() << chromium.failure;
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    std::vector<uint8_t> ref;
    uint32_t rw = 0, rh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference, ref, rw, rh));
    ASSERT_EQ(rw, 1280u);
    ASSERT_EQ(rh, 724u);
    const auto at = [](const std::vector<uint8_t>& img, uint32_t width, uint32_t x, uint32_t y) {
        const uint8_t* p = img.data() + 4 * (size_t(y) * width + x);
        return std::abs(p[0] - 30) <= 8 && std::abs(p[1] - 144) <= 8 && std::abs(p[2] - 255) <= 8;
    };
    EXPECT_TRUE(at(ref, rw, 108, 58)) << "the reference ran the page's script";
    if (std::getenv("BR_KEEP_REFERENCE")) fs::copy_file(reference, std::getenv("BR_KEEP_REFERENCE"), fs::copy_options::overwrite_existing);

    const std::string servers = "  types { text/html html; text/css css; image/png png; }\n"
                                "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + site.string() + ";\n  }\n";
    QvTest::PeerProcess server(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const auto shoot = [&](const std::string& page, const std::string& name) {
        const fs::path shot = dir_ / (name + ".png");
        std::vector<std::string> args{"--window", "1280x800", "--frames", "61", "--screenshot", shot.string(),
                                      "--profile", (dir_ / ("P-" + name)).string()};
        if (!page.empty()) args.insert(args.begin(), base + page);
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 0) << name << ": " << o.err;
        EXPECT_EQ(o.out, "brevanta-browser: 1280x800 " + shot.string() + "\n") << name;
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        if (!QvTest::ReadPngRgba(shot.string(), rgba, w, h) || w != 1280 || h != 800) rgba.assign(1280 * 800 * 4, 0);
        return rgba;
    };
    const std::vector<uint8_t> ours = shoot("page.html", "page");
    EXPECT_TRUE(at(ours, 1280, 108, 76 + 58)) << "the box's declared colour at its centre";
    const Shares page = Compare(ours, 1280, 76, ref, rw, rh);
    const Shares blank = Compare(shoot("", "blank"), 1280, 76, ref, rw, rh);
    const Shares moved = Compare(shoot("moved.html", "moved"), 1280, 76, ref, rw, rh);
    std::printf("content pixels within 24: page %.1f %% (at least 75 %%), blank %.1f %%, moved box %.1f %% (below 40 %%)\n"
                "all pixels within 24: page %.1f %% (at least 95 %%)\n",
                100 * page.content, 100 * blank.content, 100 * moved.content, 100 * page.all);
    EXPECT_GE(page.content, 0.75);
    EXPECT_GE(page.all, 0.95);
    EXPECT_LT(blank.content, 0.40);
    EXPECT_LT(moved.content, 0.40);
}

// --memory prints the block when the window is shown and at exit, with the process's
// private bytes measured (not zero).
TEST_F(BrowserProgram, MemoryBlocksAtTheShowAndAtExit) {
    const Outcome o = Run({"--profile", (dir_ / "T").string(), "--frames", "3", "--memory"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    for (const char* label : {"the window shown", "exit"}) {
        const std::regex line(std::string("brevanta-browser: memory at ") + label + ": private ([0-9]+\\.[0-9]) MB");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.err, m, line)) << label << "\n" << o.err;
        EXPECT_GT(std::stod(m[1].str()), 0.0) << label;
    }
}

// The blank page: one canvas with one panel over the whole window in its colour.
TEST_F(BrowserProgram, BlankDocumentIsOneFullWindowPanel) {
    using Oskeldar::Brevanta::Browser::kBlankPageDocument;
    EXPECT_EQ(kBlankPageDocument.size(), 161u);
    EXPECT_EQ(kBlankPageDocument.substr(0, 7), "canvas ");
    EXPECT_NE(kBlankPageDocument.find("tint=0.12549,0.129412,0.141176,1\n"), std::string_view::npos);
}

// One screenshot run of `url` (the start page when empty) at w x h, its picture and the
// count of the countdown's frames it drew; drawn is -1 when the run or its picture failed.
struct CountdownShot {
    int drawn = -1;
    std::vector<uint8_t> picture;
    bool leanQuads = false;  // the run built lean quad members
};

class ScreenshotCountdown : public BrowserProgram {
protected:
    // The run drawing every frame is the reference the settled run is held to: made once
    // per process for a page and size, as the Chromium references are, while the run under
    // test is made every time.
    CountdownShot Shoot(const std::string& url, const std::string& name, bool every, uint32_t w = 1280,
                        uint32_t h = 800) {
        if (!every) return ShootOnce(url, name, false, w, h);
        static std::map<std::string, CountdownShot> references;
        const std::string key = url + " " + std::to_string(w) + "x" + std::to_string(h);
        if (const auto it = references.find(key); it != references.end()) return it->second;
        CountdownShot s = ShootOnce(url, name, true, w, h);
        if (s.drawn >= 0) references.emplace(key, s);
        return s;
    }
    CountdownShot ShootOnce(const std::string& url, const std::string& name, bool every, uint32_t w, uint32_t h) {
        static const std::regex drew_line("brevanta-browser: drew ([0-9]+) of 61 frames after the loads settled\n");
        CountdownShot s;
        const fs::path shot = dir_ / (name + ".png");
        std::vector<std::string> args{"--window", std::to_string(w) + "x" + std::to_string(h), "--frames", "61",
                                      "--screenshot", shot.string(), "--profile", (dir_ / name).string(), "--verbose"};
        if (!url.empty()) args.insert(args.begin(), url);
        const Outcome o = Run(args, every ? std::vector<std::string>{"BREVANTA_TEST_DRAW_EVERY_FRAME=1"}
                                          : std::vector<std::string>{});
        EXPECT_EQ(o.status, 0) << o.err;
        std::smatch m;
        uint32_t pw = 0, ph = 0;
        if (o.status != 0 || !std::regex_search(o.err, m, drew_line)) {
            ADD_FAILURE() << "no count of drawn frames\n" << o.err;
            return s;
        }
        // A page that was fetched and laid out is stored compiled, by its address; an error
        // page shown in its place is not.
        if (!url.empty() && o.err.find("stored the compiled page of " + url + ", ") == std::string::npos) {
            ADD_FAILURE() << url << " was not loaded\n" << o.err;
            return s;
        }
        if (!QvTest::ReadPngRgba(shot.string(), s.picture, pw, ph) || pw != w || ph != h) {
            ADD_FAILURE() << "no " << w << "x" << h << " picture: " << pw << "x" << ph;
            s.picture.clear();
            return s;
        }
        s.drawn = std::stoi(m[1]);
        s.leanQuads = o.err.find(" passes asked for it.") != std::string::npos;
        return s;
    }
    // The base address of one nginx for the whole process, serving the documentation tree
    // and the run page under /run-page/: the address bar shows its port, so the every-frame
    // references, kept by address, stay true across repeats.
    static const QvTest::PeerProcess& CountdownServer() {
        static QvTest::ScratchDir folder("br-countdown");
        static QvTest::PeerProcess server(QvTest::NginxSpec(
            folder / "nginx",
            FolderServer("/usr/share/doc", "    location /run-page/ {\n      alias " BR_RUN_PAGE_DIR "/;\n    }\n"), 1));
        return server;
    }
};

// A settled screenshot run leaves undrawn the countdown's frames that would draw the last
// picture again, and writes the picture a run drawing every frame writes. Two runs of
// either kind differ in text pixels by up to 14 per channel, so the pictures are held to
// the fidelity tolerance, not to the byte, and the run page to a few differing pixels: on
// the text-filled documentation pages two runs of the same kind already differ in 5,000
// to 15,000 pixels, wherever there is text.
TEST_F(ScreenshotCountdown, SettledScreenshotFramesGoUndrawnAndTheCaptureIsTheSame) {
    const QvTest::PeerProcess& server = CountdownServer();
    if (server.Missing()) GTEST_SKIP() << server.Failure();
    ASSERT_TRUE(server.Ready()) << server.Failure();
    const std::string served = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    std::vector<std::string> urls{served + "run-page/page.html"};
    for (const char* page : {"postgresql-doc-15/html/sql-select.html", "nodejs/api/dgram.html", "git-doc/git-commit.html"}) {
        ASSERT_TRUE(fs::exists(fs::path("/usr/share/doc") / page))
            << "/usr/share/doc/" << page << " is missing (tools/install-deps.sh installs it)";
        urls.push_back(served + page);
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        const CountdownShot undrawn = Shoot(urls[i], std::to_string(i) + "-undrawn", false);
        const CountdownShot every = Shoot(urls[i], std::to_string(i) + "-every", true);
        if (undrawn.drawn < 0 || every.drawn < 0) continue;
        EXPECT_EQ(every.drawn, 61);
        // The first frame, the window's first shown one, the count's last and the capture.
        EXPECT_GE(undrawn.drawn, 2);
        EXPECT_LE(undrawn.drawn, 8);
        // Lean quad members pay for their build only over many frames: the run drawing
        // every frame builds them, a run that draws fewer frames than it takes does not.
        EXPECT_TRUE(every.leanQuads);
        if (undrawn.drawn < int(Oskeldar::Quorvane::Graphics::PipelineStateCache::kLeanUiQuadPasses)) {
            EXPECT_FALSE(undrawn.leanQuads);
        }
        ASSERT_EQ(undrawn.picture.size(), every.picture.size());
        std::size_t differing = 0, beyond = 0;
        for (std::size_t p = 0; p < undrawn.picture.size(); p += 4) {
            int most = 0;
            for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(int(undrawn.picture[p + c]) - int(every.picture[p + c])));
            differing += most != 0;
            beyond += most > 24;
        }
        EXPECT_EQ(beyond, 0u);
        if (i == 0) {
            EXPECT_LE(differing, 4000u);
        }
    }
}

// The start page's address field is focused: its caret's blink follows the fixed time step,
// so it leaves the countdown's frames undrawn too. Whether the capture shows the caret
// depends on how many frames the settling took, in either kind of run: the two pictures
// may differ in the caret's column inside the field alone.
TEST_F(ScreenshotCountdown, AFocusedStartPageLeavesItsSettledFramesUndrawn) {
    const CountdownShot undrawn = Shoot("", "start-undrawn", false, 640, 480);
    const CountdownShot every = Shoot("", "start-every", true, 640, 480);
    if (undrawn.drawn < 0 || every.drawn < 0) return;
    EXPECT_EQ(every.drawn, 61);
    EXPECT_GE(undrawn.drawn, 2);
    EXPECT_LE(undrawn.drawn, 8);
    ASSERT_EQ(undrawn.picture.size(), every.picture.size());
    int left = 640, right = -1, top = 480, bottom = -1;
    for (std::size_t p = 0; p < undrawn.picture.size(); p += 4) {
        int most = 0;
        for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(int(undrawn.picture[p + c]) - int(every.picture[p + c])));
        if (most <= 24) continue;
        const int x = int(p / 4 % 640), y = int(p / 4 / 640);
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    if (right < 0) return;  // both showed the caret, or neither
    EXPECT_LE(right - left, 2) << "differing columns " << left << ".." << right;
    EXPECT_LE(bottom - top, 24) << "differing rows " << top << ".." << bottom;
    EXPECT_LT(bottom, 76) << "a difference below the toolbar";
}

}  // namespace
