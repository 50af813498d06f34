// The order of the start-up, read from what the program records (its boot timeline with
// --timings, the engine's timeline in its log, its drawn-frame lines), never from the
// clock of the test: the engine's boot begins before the first tab opens and the page's
// fetch begins before that boot ends; the boot pipelines are built once; and the first
// frame the engine draws already holds the page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "BrowserProgramFixture.h"

namespace {

using namespace BrowserProgramTest;
using Clock = std::chrono::steady_clock;

class BootOrder : public BrowserProgram {};

struct Span {
    double begin = -1, end = -1;
};

// "boot: <stage>: A -> B ms (...)" of the --timings report.
Span StageSpan(const std::string& err, const std::string& stage) {
    std::smatch m;
    const std::regex line("boot: " + stage + ": ([0-9.]+) -> ([0-9.]+) ms");
    if (!std::regex_search(err, m, line)) return {};
    return {std::stod(m[1].str()), std::stod(m[2].str())};
}

// The position of the engine timeline's milestone in the log's timeline block, or npos.
size_t MilestoneAt(const std::string& log, const std::string& name) {
    const size_t block = log.find("[Boot] timeline, ms since the process started");
    if (block == std::string::npos) return std::string::npos;
    return log.find("MB  " + name + "\n", block);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(BootOrder, TheBootOverlapsThePageLoadAndTheFirstDrawnFrameHoldsThePage) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    QvTest::WriteWhole(site / "page.html",
                      "<!doctype html><html><head><title>Order</title><style>body { font: 20px sans-serif } code "
                      "{ font-family: monospace }</style></head><body><h1>Start-up order</h1><p>Words in a "
                      "paragraph, <b>bold</b>, <i>italic</i> and <code>code</code>.</p></body></html>");
    ServeFolder(site.string());
    if (served_.empty()) return;
    const std::string url = served_ + "page.html";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {{"hidden until drawn", {}}, {"painted window", {"--painted-window"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path profile = dir_ / (std::string("P-") + (c.extra.empty() ? "a" : "b"));
        std::vector<std::string> args{url, "--profile", profile.string(), "--window", "800x600", "--timings"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const pid_t pid = Start(args, {"QUORVANE_OFFSCREEN=0", "BREVANTA_TEST_FRAME_LINES=1"});
        ASSERT_GT(pid, 0);
        // The report is printed once the first input after the show has been read.
        std::string err;
        const auto until = Clock::now() + std::chrono::seconds(120);
        int status = 0;
        bool ended = false;
        while (Clock::now() < until) {
            err = QvTest::ReadWhole((dir_ / "err.txt").string());
            if (err.find("boot: interactive shell") != std::string::npos) break;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        ASSERT_NE(err.find("boot: interactive shell"), std::string::npos) << err;

        const Span engine = StageSpan(err, "Quorvane Host::Boot");
        const Span tab = StageSpan(err, "window predicted, first tab opened");
        const Span page = StageSpan(err, "startup page fetched and compiled");
        ASSERT_GE(engine.begin, 0) << err;
        ASSERT_GE(tab.begin, 0) << err;
        ASSERT_GE(page.begin, 0) << err;
        EXPECT_LT(engine.begin, tab.end) << "the engine's boot began only after the first tab was open\n" << err;
        EXPECT_LT(page.begin, engine.end) << "the page's fetch began only after the engine's boot\n" << err;

        const std::string log = QvTest::ReadWhole((profile / "Logs" / "quorvane.log").string());
        const size_t started = MilestoneAt(log, "boot scene read"), resumed = MilestoneAt(log, "Host::Boot resumed");
        ASSERT_NE(started, std::string::npos) << log;
        ASSERT_NE(resumed, std::string::npos) << log;
        EXPECT_LT(started, resumed) << "the render device was not started before the first tab";
        EXPECT_LT(MilestoneAt(log, "display layer build started"), MilestoneAt(log, "Host::Boot done"));
        // The display layer's groups build beside the worker's post passes, not after them.
        const size_t worker = MilestoneAt(log, "pipelines built on the device worker");
        ASSERT_NE(worker, std::string::npos) << log;
        EXPECT_LT(MilestoneAt(log, "display layer build started"), worker) << log;
        // The browser's own step inside the boot (the page's faces asked for) runs once the
        // device stands and before the boot's own fonts, not after the boot.
        const size_t own = MilestoneAt(log, "host work while the pipelines build");
        ASSERT_NE(own, std::string::npos) << log;
        EXPECT_LT(MilestoneAt(log, "window and render device"), own);
        EXPECT_LT(own, MilestoneAt(log, "boot fonts"));
        // The boot's render targets went to the driver with the scene loaded, before the
        // browser places its window and applies its documents.
        const size_t targets = MilestoneAt(log, "first frame targets submitted");
        ASSERT_NE(targets, std::string::npos) << log;
        EXPECT_LT(MilestoneAt(log, "scene"), targets);
        EXPECT_LT(targets, MilestoneAt(log, "Host::Boot done"));
        // The first frame waits for every pipeline made before it: the screen UI, its
        // display layer and the one post pass it draws, into the back buffer (12), and no
        // mirror for VR eyes, which only a boot in VR render mode draws; the other post
        // passes are made after the first frame.
        std::smatch made;
        ASSERT_TRUE(std::regex_search(
            log, made, std::regex("pipelines made through the render state cache before the first frame: ([0-9]+), "
                                    "mirrored for VR eyes: ([0-9]+)")))
            << log;
        EXPECT_LE(std::stoi(made[1].str()), 12) << made[0];
        EXPECT_EQ(std::stoi(made[2].str()), 0) << made[0];
        // The boot pipelines fit the window's swap chain the first time.
        EXPECT_EQ(Count(log, "Pipelines for screen-ui, scene-output at 1x in "), 1u) << log;
        EXPECT_EQ(Count(log, "not the planned"), 0u);

        // The first frame the engine drew is the page's, with every glyph in its face.
        std::smatch shown;
        ASSERT_TRUE(std::regex_search(err, shown, std::regex("frame ([0-9]+) shown: ([^,\n]*)"))) << err;
        EXPECT_EQ(shown[1].str(), "1") << err;
        EXPECT_EQ(shown[2].str(), url) << err;
        std::smatch boxes;
        if (std::regex_search(err, boxes, std::regex("frame ([0-9]+) glyphs drawn as boxes: ([0-9]+)"))) {
            EXPECT_EQ(boxes[1].str(), "1");
            EXPECT_EQ(boxes[2].str(), "0") << err;
        }
    }
}

}  // namespace
