// The browser as a new user meets it from a terminal: a quiet console (the engine's lines
// in its log file unless --verbose), Ctrl+C, SIGTERM and SIGHUP ending the run through the
// normal exit, a boot without a display or driver that says so and cleans up, and --help.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "Shell/Arguments.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GpuReadback.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;
using BrowserMannersClock = std::chrono::steady_clock;

class BrowserManners : public BrowserProgram {
protected:
    // The whole program folder, as the build leaves it: the asset root too, whose absence
    // the engine warns about.
    void SetUp() override {
        BrowserProgram::SetUp();
        const fs::path assets = ExecutableFolder() / "Assets";
        if (fs::exists(assets)) fs::copy(assets, program_ / "Assets", fs::copy_options::recursive);
    }
    std::string PageUrl() { return served_ + "page.html"; }
    // The engine log of the last run on the profile.
    std::string Log(const fs::path& profile) { return QvTest::ReadWhole((profile / "Logs" / "quorvane.log").string()); }
    std::string ErrSoFar() { return QvTest::ReadWhole((dir_ / "err.txt").string()); }
    // The child's wait status once it has ended within `seconds`; else it is killed and
    // there is none.
    std::optional<int> EndedWithin(pid_t pid, int seconds) {
        const BrowserMannersClock::time_point until = BrowserMannersClock::now() + std::chrono::seconds(seconds);
        while (true) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            if (BrowserMannersClock::now() >= until) break;
            poll(nullptr, 0, 20);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
};

std::regex SummaryOf(const std::string& url) {
    return std::regex("brevanta-browser: " + std::regex_replace(url, std::regex("[.]"), "[.]") +
                      " at 1280x724: fetch [0-9]+ ms, compile [0-9]+ ms, first frame [0-9]+ ms, wrote [0-9]+ B\n");
}

// Quiet, standard error holds the page's summary line and nothing else, the engine's INFO
// lines and the run's details going to the engine log; --verbose brings them back.
TEST_F(BrowserManners, TheConsoleCarriesOnlyTheSummaryUnlessVerbose) {
    ServeFolder(BR_RUN_PAGE_DIR);
    if (served_.empty()) return;
    const fs::path shot = dir_ / "a.png";
    const std::vector<std::string> args{PageUrl(), "--window", "1280x800", "--screenshot", shot.string(),
                                        "--profile", (dir_ / "T").string()};
    const Outcome quiet = Run(args);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "brevanta-browser: 1280x800 " + shot.string() + "\n");
    EXPECT_TRUE(std::regex_match(quiet.err, SummaryOf(PageUrl()))) << quiet.err;
    const std::string log = Log(dir_ / "T");
    for (const char* line : {"[INFO] [Host] engine root: ", "[INFO] [Boot] timeline", "[INFO] [FontBoot] ",
                             "[INFO] brevanta-browser: loads settled after ",
                             "[INFO] brevanta-browser: 0 asset loads in flight at capture"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    std::vector<std::string> verbose_args = args;
    verbose_args.push_back("--verbose");
    const Outcome verbose = Run(verbose_args);
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, quiet.out) << "--verbose keeps standard output for the results";
    for (const char* line : {"[INFO] [Host] engine root: ", "[INFO] [Boot] timeline", "first frame presented",
                             "brevanta-browser: loads settled after ", "brevanta-browser: 0 asset loads in flight"})
        EXPECT_NE(verbose.err.find(line), std::string::npos) << line;
    // What lavapipe and Xvfb lack is expected: said at INFO, once each, never as a warning.
    EXPECT_EQ(verbose.err.find("[WARN]"), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.err.find("no UI text can be shaped"), std::string::npos);
    std::size_t skips = 0;
    for (std::size_t at = verbose.err.find("UiScreenBindless PSO skipped"); at != std::string::npos;
         at = verbose.err.find("UiScreenBindless PSO skipped", at + 1))
        ++skips;
    EXPECT_EQ(skips, 1u) << verbose.err;
}

// An engine warning met on a page (seventeen images of seventeen sizes fill the sixteen
// shape buckets of the texture arrays) is the log's, not the user's: on standard error
// with --verbose only.
TEST_F(BrowserManners, AnEngineWarningReachesTheConsoleOnlyWithVerbose) {
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    std::string page = "<!DOCTYPE html><html><body><p>Seventeen sizes</p>";
    for (uint32_t side = 8; side < 8 + 17; ++side) {
        const std::vector<uint8_t> red = [&] {
            std::vector<uint8_t> px(4 * side * side, 255);
            for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = px[i + 2] = 40;
            return px;
        }();
        std::vector<uint8_t> png;
        ASSERT_TRUE(Oskeldar::Quorvane::Graphics::EncodePngToMemory(red.data(), side, side, 4 * side, png));
        const std::string name = "i" + std::to_string(side) + ".png";
        QvTest::WriteWhole(site / name, std::string(png.begin(), png.end()));
        page += "<img src=\"" + name + "\">";
    }
    QvTest::WriteWhole(site / "page.html", page + "</body></html>");
    ServeFolder(site.string());
    if (served_.empty()) return;
    const std::string warning = "[WARN] [TextureArrayTable] all 16 shape buckets are in use";
    const fs::path shot = dir_ / "a.png";
    std::vector<std::string> args{PageUrl(), "--window", "1280x800", "--screenshot", shot.string(),
                                  "--profile", (dir_ / "T").string()};
    const Outcome quiet = Run(args);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(std::regex_match(quiet.err, SummaryOf(PageUrl()))) << quiet.err;
    EXPECT_NE(Log(dir_ / "T").find(warning), std::string::npos) << "the page no longer meets the warning";
    args.push_back("--verbose");
    const Outcome verbose = Run(args);
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(warning), std::string::npos) << verbose.err;
}

// Each signal is a window close: the stores are saved, the process's pages folder goes,
// and the status is 128 + the signal's number.
TEST_F(BrowserManners, SignalsEndTheRunThroughTheNormalExit) {
    ServeFolder(BR_RUN_PAGE_DIR);
    if (served_.empty()) return;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path profile = dir_ / ("P" + std::to_string(signal));
        const pid_t pid = Start({PageUrl(), "--profile", profile.string()});
        ASSERT_GT(pid, 0);
        // Up and showing the page: its summary line is out.
        const std::regex summary = SummaryOf(PageUrl());
        const BrowserMannersClock::time_point shown_by = BrowserMannersClock::now() + std::chrono::seconds(60);
        bool shown = false;
        while (!shown && BrowserMannersClock::now() < shown_by) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "ended before the page showed\n" << ErrSoFar();
            shown = std::regex_search(ErrSoFar(), summary);
            if (!shown) poll(nullptr, 0, 20);
        }
        ASSERT_TRUE(shown) << ErrSoFar();
        ASSERT_TRUE(fs::exists(profile / "Pages" / std::to_string(pid)));
        ASSERT_EQ(kill(pid, signal), 0);
        const std::optional<int> status = EndedWithin(pid, 30);
        ASSERT_TRUE(status) << "still running 30 s after the signal";
        const Outcome o = Finished(*status);
        EXPECT_TRUE(WIFEXITED(*status)) << "killed by the signal, no cleanup";
        EXPECT_EQ(o.status, 128 + signal) << o.err;
        EXPECT_FALSE(fs::exists(profile / "Pages" / std::to_string(pid)));
        EXPECT_TRUE(fs::exists(profile / "Cache" / "index"));
        EXPECT_NE(Log(profile).find("[INFO] brevanta-browser: stored the compiled page of " + PageUrl()),
                  std::string::npos);
        EXPECT_EQ(o.err.find("Quorvane wrote no screenshot"), std::string::npos) << o.err;
    }
}

// Without a window system or a Vulkan driver the boot says why in the program's own line,
// the only one on standard error (the engine's and the driver's complaints go to the log),
// and main's shutdown removes the process's pages folder.
TEST_F(BrowserManners, ABootWithoutDisplayOrDriverSaysSoAndCleansUp) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* drop;
        const char* line;
        const char* logged;  // the engine's own account, in the log
    } const cases[] = {
        {"no display", {}, "DISPLAY=",
         "brevanta-browser: Quorvane refused to boot: no window could be created (is DISPLAY set to a running X "
         "server?)\n",
         "[ERROR] [Application] no window could be created -- aborting init."},
        {"no driver", {"VK_ICD_FILENAMES=" + (dir_ / "none.json").string()}, nullptr,
         "brevanta-browser: Quorvane refused to boot: no Vulkan render device could be created\n",
         "[ERROR] Diligent Engine: ERROR: vkCreateInstance failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path profile = dir_ / "T";
        const Outcome o = Run({"--profile", profile.string(), "--frames", "1"}, c.env, c.drop);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.line);
        const std::string log = Log(profile);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The pipelines built beside the window's creation end before the device goes.
        EXPECT_EQ(log.find(" shader: "), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(profile / "Pages"));
        EXPECT_FALSE(fs::exists(profile / "Pages" / std::to_string(last_pid_)));
    }
}

// The engine log is the profile's: Logs/quorvane.log with the previous runs beside it, the
// session header naming the program's folder the boot entered, and no log file in that
// folder.
TEST_F(BrowserManners, TheEngineLogGoesIntoTheProfile) {
    const fs::path profile = dir_ / "T";
    for (int run = 1; run <= 2; ++run) {
        const Outcome o = Run({"--profile", profile.string(), "--frames", "1"});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string log = Log(profile);
        EXPECT_NE(log.find("SESSION START  pid=" + std::to_string(last_pid_) +
                           "  config=Release  log=" + (profile / "Logs" / "quorvane.log").string() + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("  cwd: " + fs::canonical(program_).string() + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[INFO] [Boot] timeline"), std::string::npos) << log;
    }
    EXPECT_NE(QvTest::ReadWhole(profile / "Logs" / "quorvane.1.log").find("SESSION START"), std::string::npos);
    std::vector<std::string> logs_beside_program;
    for (const auto& e : fs::directory_iterator(program_))
        if (e.path().extension() == ".log") logs_beside_program.push_back(e.path().filename().string());
    EXPECT_EQ(logs_beside_program, std::vector<std::string>{});
}

// --help and -h print the usage on standard output and exit 0 without booting anything.
TEST_F(BrowserManners, HelpPrintsTheUsageAndBootsNothing) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"https://example.test/", "-h"}}) {
        SCOPED_TRACE(args.back());
        // Bounded: a help taken for an address would open a window and run on.
        const pid_t pid = Start(args);
        ASSERT_GT(pid, 0);
        const std::optional<int> status = EndedWithin(pid, 20);
        ASSERT_TRUE(status) << "still running 20 s later";
        const Outcome o = Finished(*status);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, std::string(Oskeldar::Brevanta::Browser::kBrowserHelp));
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(fs::is_empty(dir_ / "home"));
        EXPECT_TRUE(fs::is_empty(dir_ / "xdg"));
        EXPECT_FALSE(fs::exists(program_ / "quorvane.log"));
    }
}

}  // namespace
