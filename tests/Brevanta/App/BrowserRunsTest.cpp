// Whole runs of the browser on the shipped page: the boot report with a URL, the load
// lines of --timings, the memory block with the engine's UI figures, a second process on
// the same profile; and --crash-test, which waits for the first load.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Core/BootTimeline.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;
using Oskeldar::Brevanta::Browser::BootStageName;
using Oskeldar::Brevanta::Browser::kBootPaintedWindow;
using Oskeldar::Brevanta::Browser::kBootStageCount;

std::size_t Matches(const std::string& text, const std::regex& re) {
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex("[.]"), "[.]"); }

std::vector<fs::path> FilesEnding(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().string().size() >= suffix.size() &&
            e.path().string().compare(e.path().string().size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path());
    return out;
}

class BrowserRuns : public BrowserProgram {
protected:
    void Serve() {
        ServeFolder(BR_RUN_PAGE_DIR);
        if (!served_.empty()) url_ = served_ + "page.html";
    }
    std::string url_;
};

// Two processes on one profile. The first: every boot stage but the painted window has
// both marks, the boot report comes once, the two --timings lines of the load, and the
// memory blocks carry the page and the engine's image and face figures. The second, with
// --painted-window, has that stage too. --verbose brings the page store's lines to the console.
TEST_F(BrowserRuns, TimingsAndMemoryOverTwoProcesses) {
    Serve();
    if (url_.empty()) return;
    const fs::path profile = dir_ / "T";
    const auto run = [&](const std::string& shot, bool painted) {
        std::vector<std::string> args{url_, "--window", "1280x800", "--frames", "61", "--screenshot",
                                      (dir_ / shot).string(), "--profile", profile.string(), "--timings", "--memory",
                                      "--verbose"};
        if (painted) args.push_back("--painted-window");
        return Run(args);
    };
    const Outcome first = run("a.png", false);
    ASSERT_EQ(first.status, 0) << first.err;
    for (std::uint8_t stage = 0; stage < kBootStageCount; ++stage) {
        const bool marked = first.err.find(std::string("boot: ") + BootStageName(stage) + ": ") != std::string::npos;
        EXPECT_EQ(marked, stage != kBootPaintedWindow) << int(stage) << " " << BootStageName(stage);
    }
    EXPECT_EQ(Matches(first.err, std::regex("boot: interactive shell [0-9]+\\.[0-9] ms after the process started\n")), 1u)
        << first.err;
    const std::string u = Escaped(url_);
    EXPECT_EQ(Matches(first.err, std::regex("brevanta-browser: the first frame of " + u +
                                            ": apply [0-9]+ ms, then [0-9]+ ms\n")),
              1u)
        << first.err;
    // The compiles that found the page's sheet and picture are said as compile time, within it.
    std::smatch load;
    ASSERT_TRUE(std::regex_search(first.err, load, std::regex("brevanta-browser: the load of " + u +
                                            ": fetch [0-9]+\\.[0-9] ms, compile ([0-9]+\\.[0-9]) ms \\(([0-9]+) compiles? "
                                            "finding the sheets and images ([0-9]+\\.[0-9]) ms\\), apply [0-9]+\\.[0-9] ms, "
                                            "frame [0-9]+\\.[0-9] ms, drawn [0-9]+\\.[0-9] ms after the process started\n")))
        << first.err;
    // The sheet and the picture were asked for from the document's tags: the one compile
    // has the sheet, and the picture's arrival needs none.
    EXPECT_EQ(std::stoul(load[2].str()), 1u) << "the sheet was not at hand for the first compile";
    EXPECT_GT(std::stod(load[3].str()), 0.0);
    EXPECT_GE(std::stod(load[1].str()), std::stod(load[3].str())) << "the discovery's compiles are the compile's";
    EXPECT_EQ(first.err.find("was applied from its stored compiled page"), std::string::npos)
        << "the first process found a stored page";
    EXPECT_EQ(first.err.find("came back unchanged"), std::string::npos);
    // The memory block at the page's first frame: the page is shown, the engine holds its
    // picture and faces for its text.
    const std::string at_page = "brevanta-browser: memory at the first frame of " + url_ + ": ";
    const std::size_t block = first.err.find(at_page);
    ASSERT_NE(block, std::string::npos) << first.err;
    const std::string rest = first.err.substr(block);
    EXPECT_TRUE(std::regex_search(rest, std::regex("\nbrevanta-browser:   Brevanta pages: 1 shown, [0-9]+\\.[0-9] MB fetched bytes, ")))
        << rest.substr(0, 1200);
    std::smatch ui;
    ASSERT_TRUE(std::regex_search(rest, ui, std::regex("\nbrevanta-browser:   Quorvane UI: ([0-9]+) images? \\(([0-9]+) decodes, "
                                                       "([0-9]+) uploads\\), staging [0-9.]+ MB \\(high water [0-9.]+ MB\\), "
                                                       "scratch [0-9.]+ MB, ([0-9]+) fonts?, ")))
        << rest.substr(0, 1200);
    EXPECT_EQ(ui[1].str(), "1") << "the page's one picture";
    EXPECT_GE(std::stoul(ui[2].str()), 1u);
    EXPECT_GE(std::stoul(ui[4].str()), 1u) << "no face held for the page's text";
    EXPECT_NE(first.err.find("brevanta-browser: memory at exit: private "), std::string::npos);
    // The page fetched from the network went to the page store at exit.
    EXPECT_EQ(Matches(first.err, std::regex("brevanta-browser: stored the compiled page of " + u +
                                            ", [0-9]+ B for [0-9]+ B of UIDOC\n")),
              1u)
        << first.err;
    EXPECT_EQ(FilesEnding(profile / "Cache" / "pages", ".bvp").size(), 1u);

    const Outcome second = run("b.png", true);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find(std::string("boot: ") + BootStageName(kBootPaintedWindow) + ": "), std::string::npos)
        << second.err;
    // Once per page application.
    EXPECT_EQ(Matches(second.err, std::regex("brevanta-browser: " + u + " at 1280x724: fetch [0-9]+ ms, compile [0-9]+ ms, "
                                             "first frame [0-9]+ ms, wrote [0-9]+ B\n")),
              1u)
        << second.err;
    // The second process is shown the stored page: no compile, the store's figures.
    std::smatch stored;
    ASSERT_TRUE(std::regex_search(second.err, stored,
                                  std::regex("brevanta-browser: " + u + " was applied from its stored compiled page: "
                                             "read [0-9]+\\.[0-9] ms, inputs asked again in [0-9]+\\.[0-9] ms, "
                                             "([0-9]+) of ([0-9]+) still held by the cache\n")))
        << second.err;
    EXPECT_EQ(stored[2].str(), "3") << "the document, the sheet and the picture";
    EXPECT_LE(std::stoul(stored[1].str()), 2u);
    EXPECT_EQ(Matches(second.err, std::regex("brevanta-browser: " + u + " at 1280x724: fetch [0-9]+ ms, compile 0 ms, ")), 1u)
        << second.err;
    EXPECT_EQ(FilesEnding(profile / "Cache" / "pages", ".bvp").size(), 1u) << "the stored page went away";
    EXPECT_EQ(second.err.find("Quorvane refused this page"), std::string::npos) << second.err;
    // The stored page draws what the compiled one drew: the page area below the toolbar.
    std::vector<std::uint8_t> a, b;
    std::uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba((dir_ / "a.png").string(), a, aw, ah));
    ASSERT_TRUE(QvTest::ReadPngRgba((dir_ / "b.png").string(), b, bw, bh));
    ASSERT_TRUE(aw == 1280 && ah == 800 && bw == 1280 && bh == 800);
    std::size_t same = 0, inked = 0;
    for (std::size_t i = std::size_t(76) * 1280 * 4; i < a.size(); i += 4) {
        bool close = true;
        for (int c = 0; c < 3; ++c) close = close && std::abs(int(a[i + c]) - int(b[i + c])) <= 24;
        same += close;
        inked += a[i] < 128 || a[i + 1] < 128 || a[i + 2] < 128;
    }
    const std::size_t area = std::size_t(724) * 1280;
    EXPECT_GT(inked, area / 50) << "the first picture shows no page to compare with";
    EXPECT_GE(same * 100, area * 98) << same << " of " << area << " page pixels alike";
}

// --crash-test waits for the first load to be reported, marks "crash-test" and faults:
// on the main thread for null-read, on the loader's thread for loader.
TEST_F(BrowserRuns, CrashTestWaitsForTheFirstLoad) {
    struct Case {
        const char* kind;
        bool loader;
    } cases[] = {{"null-read", false}, {"loader", true}};
    for (const Case& c : cases) {
        const fs::path profile = dir_ / (std::string("P-") + c.kind);
        const Outcome o = Run({"--crash-test", c.kind, "--profile", profile.string()});
        EXPECT_EQ(o.status, 139) << c.kind << "\n" << o.err;
        const std::size_t summary = o.err.find("brevanta-browser: brevanta:newtab at ");
        const std::size_t crashed = o.err.find("brevanta-browser: crashed with 0xC0000005 at ");
        ASSERT_NE(crashed, std::string::npos) << c.kind << "\n" << o.err;
        EXPECT_LT(summary, crashed) << c.kind << ": the fault came before the first load was reported\n" << o.err;
        const std::vector<fs::path> reports = FilesEnding(profile / "Crashes", ".txt");
        ASSERT_EQ(reports.size(), 1u) << c.kind;
        const std::string report = QvTest::ReadWhole(reports[0].string());
        EXPECT_TRUE(std::regex_search(report, std::regex("^brevanta-crash-report/2\nprogram: brevanta-browser\n"
                                                         "version: [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9a-f]{12}\\)\n")))
            << report.substr(0, 300);
        EXPECT_TRUE(std::regex_search(report, std::regex("\n  [0-9]+\\.[0-9]{3} [0-9]+ mark 0 0 crash-test\n")))
            << c.kind << "\n" << report;
        std::smatch process, thread;
        ASSERT_TRUE(std::regex_search(report, process, std::regex("\nprocess: ([0-9]+)\n")));
        ASSERT_TRUE(std::regex_search(report, thread, std::regex("\nthread: ([0-9]+)\n")));
        EXPECT_EQ(process[1].str(), std::to_string(last_pid_));
        // The main thread's id is the process's; the loader's is another.
        EXPECT_EQ(thread[1].str() != process[1].str(), c.loader) << c.kind;
    }
}

}  // namespace
