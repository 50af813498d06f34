// Script runs of the browser as it ships, under the X server: the log beside the script
// or in --script-out, every log line echoed on standard error, refused and unreadable
// scripts, the hang check over a main thread that stops pumping, and the idle sleep of a
// "wait" step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrowserProgramFixture.h"
#include "ModelFiles.h"
#include "Support/LoopbackPeers.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

std::vector<std::string> ScriptRunsLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string Quoted(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

class ScriptRuns : public BrowserProgram {
protected:
    fs::path WriteScript(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / "scripts" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    Outcome RunScript(const fs::path& script, std::vector<std::string> more = {},
                      const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = {"--profile", (dir_ / "T").string(), "--script", script.string()};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args, env);
    }
    // Every log line reached standard error with the program's prefix, in order.
    static void ExpectEchoed(const std::vector<std::string>& log, const std::string& err) {
        std::size_t at = 0;
        for (const std::string& line : log) {
            const std::size_t found = err.find("brevanta-browser: " + line + "\n", at);
            ASSERT_NE(found, std::string::npos) << line << "\n--- standard error:\n" << err;
            at = found + line.size();
        }
    }
};

// A script holding only "wait 100": the start line, the step line, the passing hang check,
// the longest frame in line 1 and the summary, in the log beside the script; status 0.
TEST_F(ScriptRuns, SmokeWaitWritesItsLogBesideTheScript) {
    const fs::path script = WriteScript("smoke.txt", "wait 100\n");
    const Outcome o = RunScript(script);
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path log_path = script.parent_path() / "smoke.log";
    ASSERT_TRUE(fs::exists(log_path)) << o.err;
    const std::vector<std::string> log = ScriptRunsLines(QvTest::ReadWhole(log_path));
    ASSERT_EQ(log.size(), 5u) << QvTest::ReadWhole(log_path);
    EXPECT_EQ(log[0], "[0.0 s] script " + script.string() + ": 1 steps, window 1280x800 DIPs, 1280x800 px");
    EXPECT_TRUE(std::regex_match(log[1], std::regex(R"(\[\d+\.\d s\] line 1: wait 100)"))) << log[1];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[2], m,
                                 std::regex(R"(\[\d+\.\d s\]   PASS IsHungAppWindow was never true in (\d+) samples over (\d+\.\d) s)")))
        << log[2];
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_GE(std::stod(m[2]), 0.1);
    EXPECT_TRUE(std::regex_match(log[3], std::regex(R"(\[\d+\.\d s\] longest frame \d+\.\d ms, in line 1 \(wait 100\))")))
        << log[3];
    EXPECT_TRUE(std::regex_match(log[4], std::regex(R"(\[\d+\.\d s\] script: 1 checks passed, 0 failed, 1 of 1 steps run)")))
        << log[4];
    ExpectEchoed(log, o.err);
}

// Refused and unreadable scripts end the run with status 1 before any step, naming the
// reason once on standard error, and make neither the log nor the output folder.
TEST_F(ScriptRuns, RefusedScriptsMakeNoLog) {
    struct Case {
        std::string name, text;  // text empty: the file is not made
        std::string message;
    };
    const fs::path missing = dir_ / "scripts" / "missing.txt";
    const std::vector<Case> cases = {
        {"missing.txt", "", "brevanta-browser: cannot read " + missing.string() + "\n"},
        {"bad.txt", "# one\n\nwait 0\n", "brevanta-browser: script line 3: wait takes 1 to 600000 milliseconds\n"},
        {"none.txt", "# only a comment\n", "brevanta-browser: the script has no steps\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = c.text.empty() ? dir_ / "scripts" / c.name : WriteScript(c.name, c.text);
        const fs::path out = dir_ / ("out-" + c.name);
        const Outcome o = RunScript(script, {"--script-out", out.string()});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("[0.0 s]"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(script.parent_path() / (script.stem().string() + ".log")));
    }
}

// --script-out puts the log (made with its missing parents) there and not beside the script.
TEST_F(ScriptRuns, ScriptOutHoldsTheLog) {
    const fs::path script = WriteScript("run.script.txt", "wait 50\nwait 50\n");
    const fs::path out = dir_ / "out" / "deeper";
    const Outcome o = RunScript(script, {"--script-out", out.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(script.parent_path() / "run.script.log"));
    const std::string log = QvTest::ReadWhole(out / "run.script.log");
    EXPECT_NE(log.find("] line 1: wait 50\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] line 2: wait 50\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] script: 1 checks passed, 0 failed, 2 of 2 steps run\n"), std::string::npos) << log;
}

// A main thread that stops pumping for 6 s while the window is shown fails the hang check,
// and the run ends with status 1 although every step ran.
TEST_F(ScriptRuns, AHungMainThreadFailsTheHangCheck) {
    const fs::path script = WriteScript("hung.txt", "wait 100\n");
    const Outcome o = RunScript(script, {}, {"BREVANTA_TEST_SCRIPT_STALL_MS=6000"});
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string log = QvTest::ReadWhole(script.parent_path() / "hung.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]   FAIL IsHungAppWindow was \d+ times true in \d+ samples over \d+\.\d s\n)")))
        << log;
    EXPECT_NE(log.find("] script: 0 checks passed, 1 failed, 1 of 1 steps run\n"), std::string::npos) << log;
    // The stalled frame is the longest, in the step it ran in.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(longest frame (\d+\.\d) ms, in line 1 \(wait 100\))"))) << log;
    EXPECT_GE(std::stod(m[1]), 5000.0);
}

// During a "wait" the browser sleeps until the step's end instead of running frames: a
// 3 s wait on the start page costs far fewer turns than 3 s of frames would.
TEST_F(ScriptRuns, AWaitStepLetsTheBrowserSleep) {
    const fs::path script = WriteScript("sleep.txt", "wait 3000\n");
    const Outcome o = RunScript(script, {"--timings"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, std::regex(R"(asked DoDB by name in (\d+) frames)"))) << o.err;
    EXPECT_LT(std::stoi(m[1]), 60) << o.err;
}

}  // namespace

namespace {

using namespace BrowserProgramTest;

// The loop's turns a wake may bring while a step waits on a state: the turns until the
// picture is quiet, the scheduler's three more, and a drawn frame's own.
constexpr int kTurnsPerWake = 8;

// A loopback site: two pages of one site linking to each other, a long page, a page of two
// links on separate lines, a page of two models whose second file is missing, and one
// whose second and third name a broken file.
class ScriptSite : public ScriptRuns {
protected:
    void Serve() {
        const fs::path site = dir_ / "site";
        fs::create_directories(site);
        std::ofstream(site / "a.html") << "<!doctype html><title>A</title><body><h1>Page A</h1>"
                                          "<p><a href=\"b.html\">to page B</a></p></body>";
        std::ofstream(site / "b.html") << "<!doctype html><title>B</title><body><h1>Page B</h1>"
                                          "<p><a href=\"a.html\">to page A</a></p></body>";
        std::string long_page = "<!doctype html><title>Long</title><body>";
        for (int i = 0; i < 120; ++i) long_page += "<p>Paragraph " + std::to_string(i) + " of a long page.</p>";
        std::ofstream(site / "long.html") << long_page << "</body>";
        // A field to type into, a link to hover over, text below that a resize reflows.
        std::ofstream(site / "form.html") << "<!doctype html><title>Form</title><style>input { width: 300px }</style>"
                                             "<body><h1>A form</h1><form><p><label>Name <input type=text name=n>"
                                             "</label></p></form><p>A paragraph, <a href=\"a.html\">a link to hover"
                                             "</a>, and more words after it.</p><p>More text below the form.</p></body>";
        std::ofstream(site / "two.html") << "<!doctype html><title>Two</title><body><h1>Two links</h1>"
                                            "<p><a href=\"a.html\">to page A</a></p><p>between</p>"
                                            "<p><a href=\"b.html\">to page B</a></p></body>";
        const std::string box = " style=\"width:300px;height:200px;display:block\"";
        std::ofstream(site / "models.html") << "<!doctype html><title>Models</title><body><h1>Models</h1>"
                                               "<model src=cube.glb stagemode=orbit" + box + "><p>no cube</p></model>"
                                               "<model src=missing.glb" + box + "><p>no file</p></model></body>";
        // broken.glb has a binary glTF header over a JSON chunk that does not parse: only the
        // engine's import finds it broken. Two elements name it.
        std::ofstream(site / "broken.html") << "<!doctype html><title>Broken</title><body>"
                                               "<model src=cube.glb" + box + "><p>no cube</p></model>"
                                               "<model src=broken.glb" + box + "><p>broken</p></model>"
                                               "<model src=broken.glb" + box + "><p>broken</p></model></body>";
        const std::vector<std::uint8_t> cube = GltfTest::CubeGlb();
        std::ofstream(site / "cube.glb", std::ios::binary).write(reinterpret_cast<const char*>(cube.data()),
                                                                  static_cast<std::streamsize>(cube.size()));
        const std::string chunk = "{not json!!}";
        std::string broken = "glTF";
        for (const std::uint32_t v : {2u, std::uint32_t(20 + chunk.size()), std::uint32_t(chunk.size())})
            for (int i = 0; i < 4; ++i) broken += char((v >> (8 * i)) & 0xFF);
        std::ofstream(site / "broken.glb", std::ios::binary) << broken << "JSON" << chunk;
        const std::string servers = "  types { text/html html; model/gltf-binary glb; }\n  server {\n    listen 127.0.0.1:@PORT0@;\n    root " +
                                    site.string() + ";\n  }\n";
        server_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec((dir_ / "nginx").string(), servers, 1));
        if (server_->Missing()) GTEST_SKIP() << server_->Failure();
        ASSERT_TRUE(server_->Ready()) << server_->Failure();
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    }
    // The check lines of a log, without their time stamps.
    static std::vector<std::string> Checks(const std::string& log) {
        std::vector<std::string> out;
        for (const std::string& line : ScriptRunsLines(log)) {
            const std::size_t at = line.find("]   ");
            if (at != std::string::npos && (line.compare(at + 4, 5, "PASS ") == 0 || line.compare(at + 4, 5, "FAIL ") == 0))
                out.push_back(line.substr(at + 4));
        }
        return out;
    }
    std::unique_ptr<QvTest::PeerProcess> server_;
    std::string base_;
};

// Navigation through the address field with F6, a link under the pointer, a resize and
// the boot budget, each
// step's check passing.
TEST_F(ScriptSite, NavigationStepsPass) {
    Serve();
    if (base_.empty()) return;
    // expect-idle: the pointer is moved onto a settled page (a page still being applied
    // under it can leave the pointer on the page's frame until the hand moves again).
    const fs::path script = WriteScript("nav.txt", "type-address " + base_ + "a.html\nwait-load\nexpect-url-changed\n"
                                                   "expect-idle 100\nhover-link\ntype-address " + base_ + "b.html\nwait-load\nexpect-url-changed\n"
                                                   "window 900x700\nexpect-viewport 900x624\nexpect-boot-under 30000\n");
    const Outcome o = RunScript(script);
    const std::string log = QvTest::ReadWhole(script.parent_path() / "nav.log");
    const std::vector<std::string> checks = Checks(log);
    const std::vector<std::string> expected = {
        "PASS the address field holds what was typed: " + base_ + "a.html",
        "PASS loaded " + base_ + "a.html at 1280x724: ",
        "PASS the address went from brevanta:newtab to " + base_ + "a.html",
        "PASS 0 frames drawn in ",
        "PASS the pointer is on a link to " + base_ + "b.html (link 1 of 1 in view)",
        "PASS the address field holds what was typed: " + base_ + "b.html",
        "PASS loaded " + base_ + "b.html at 1280x724: ",
        "PASS the address went from " + base_ + "a.html to " + base_ + "b.html",
        "PASS the window is 900x700 DIPs and the page laid out again, in ",
        "PASS the page is laid out at 900x624",
        "PASS the shell answered input ",
        "PASS IsHungAppWindow was never true in ",
    };
    ASSERT_EQ(checks.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(checks[i].rfind(expected[i], 0), 0u) << checks[i];
    EXPECT_NE(log.find("] script: 12 checks passed, 0 failed, 11 of 11 steps run\n"), std::string::npos) << log;
    EXPECT_EQ(o.status, 0) << o.err;
    // The resize waits out its 200 ms quiet time asleep: the loop is woken for the window's
    // events, the quiet edge, the new layout and its frames, a few turns each, rather than
    // turning until the size is due. On a loaded machine those few turns can outlast the quiet
    // time, so the step may end without a sleep, and then the events' turns and the quiet
    // edge's come in one stretch (11 turns, no sleep, seen at a load of 14): one wake more is
    // allowed. Turning through the quiet time would take hundreds.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(checks[8], m, std::regex(R"(in (\d+) turns and (\d+) sleeps)"))) << checks[8];
    const int turns = std::stoi(m[1]), sleeps = std::stoi(m[2]);
    EXPECT_LE(turns, kTurnsPerWake * (sleeps + 2)) << checks[8];
}

// The click steps: "open" clicks the address field, "click-link" the link under the
// pointer and "back" the toolbar's button, each through the engine's UI as a user's click.
TEST_F(ScriptSite, ClickStepsOpenFollowAndGoBack) {
    Serve();
    if (base_.empty()) return;
    const fs::path script = WriteScript("click.txt", "open " + base_ + "a.html\nwait-load\nexpect-idle 100\nclick-link\nwait-load\n"
                                                     "expect-url-changed\nback\nwait-load\nexpect-url-changed\n");
    const Outcome o = RunScript(script);
    const std::string log = QvTest::ReadWhole(script.parent_path() / "click.log");
    const std::vector<std::string> checks = Checks(log);
    const std::vector<std::string> expected = {
        "PASS the address field holds what was typed: " + base_ + "a.html",
        "PASS loaded " + base_ + "a.html at 1280x724: ",
        "PASS 0 frames drawn in ",
        "PASS the pointer is on a link to " + base_ + "b.html (link 1 of 1 in view)",
        "PASS loaded " + base_ + "b.html at 1280x724: ",
        "PASS the address went from " + base_ + "a.html to " + base_ + "b.html",
        "PASS loaded " + base_ + "a.html at 1280x724: ",
        "PASS the address went from " + base_ + "b.html to " + base_ + "a.html",
        "PASS IsHungAppWindow was never true in ",
    };
    ASSERT_EQ(checks.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(checks[i].rfind(expected[i], 0), 0u) << checks[i];
    EXPECT_NE(log.find("] script: 9 checks passed, 0 failed, 9 of 9 steps run\n"), std::string::npos) << log;
    EXPECT_EQ(o.status, 0) << o.err;
}

// The failing cases name what they missed, and a failed check makes the status 1 while
// the run goes on to its last step.
TEST_F(ScriptSite, FailingStepsSayWhy) {
    Serve();
    if (base_.empty()) return;
    const fs::path script =
        WriteScript("fail.txt", "key-here PageDown\ntype-address " + base_ + "a.html\nwait-load\nhover-link to /none\n"
                                "expect-model-changed\nwatch-model 3\nscreenshot missing/shot.png\n"
                                "wait-load\n");
    const Outcome o = RunScript(script);
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string log = QvTest::ReadWhole(script.parent_path() / "fail.log");
    const std::vector<std::string> checks = Checks(log);
    const std::vector<std::string> expected = {
        "FAIL no hover-link left the pointer on a link",
        "PASS the address field holds what was typed: " + base_ + "a.html",
        "PASS loaded ",
        "FAIL no link to .../none is drawn in view",
        "FAIL no model is watched",
        "FAIL model 3 is not drawn in view: 0 are",
        "FAIL wrote " + (script.parent_path() / "missing" / "shot.png").string() + " (",
        // The mark of the last navigating step stands: its load is the one reported.
        "PASS loaded " + base_ + "a.html at ",
        "PASS IsHungAppWindow was never true in ",
    };
    ASSERT_EQ(checks.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(checks[i].rfind(expected[i], 0), 0u) << checks[i];
    EXPECT_NE(log.find("] script: 4 checks passed, 5 failed, 8 of 8 steps run\n"), std::string::npos) << log;
}

// expect-idle counts the frames drawn after the window's first sleep and those drawn between
// the page settling (two turns in a row with nothing changed, busy or in flight) and that
// sleep: none of either on a settled page, some while the focused address field blinks its
// caret (a wake every 530 ms): at least three turns drawn in 5 s, which a loaded machine
// whose every frame takes a second still draws, and no more than the turns that came.
TEST_F(ScriptSite, ExpectIdleCountsTheFramesOfAnIdleWindow) {
    Serve();
    if (base_.empty()) return;
    struct Case {
        const char* name;
        const char* more;
        bool idle;
        int ms;
    } cases[] = {{"settled.txt", "", true, 2000}, {"caret.txt", "key F6\n", false, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = WriteScript(c.name, "type-address " + base_ + "a.html\nwait-load\n" + c.more +
                                                        "expect-idle " + std::to_string(c.ms) + "\n");
        const Outcome o = RunScript(script);
        const std::vector<std::string> checks =
            Checks(QvTest::ReadWhole(script.parent_path() / (script.stem().string() + ".log")));
        std::smatch m;
        const std::string* idle = nullptr;
        for (const std::string& line : checks)
            if (line.find(" drawn in ") != std::string::npos) idle = &line;
        ASSERT_NE(idle, nullptr) << o.err;
        ASSERT_TRUE(std::regex_match(
            *idle, m,
            std::regex(R"((PASS|FAIL) (\d+) frames? drawn in (\d+) ms after the window went idle, (\d+) after the page settled before it)")))
            << *idle;
        std::printf("%s: %s\n", c.name, idle->c_str());
        EXPECT_GE(std::stoi(m[3]), c.ms);
        if (c.idle) {
            EXPECT_EQ(m[1], "PASS") << o.err;
            EXPECT_EQ(m[4], "0") << "frames with nothing new to show";
            EXPECT_EQ(o.status, 0) << o.err;
        } else {
            EXPECT_EQ(m[1], "FAIL") << o.err;
            EXPECT_GE(std::stoi(m[2]), 3) << "five seconds of caret blinks";
            EXPECT_LE(std::stoi(m[2]), std::stoi(m[3]) / 530 + 1) << "frames besides the caret's turns";
            EXPECT_EQ(o.status, 1) << o.err;
        }
    }
}

// A wheel of 3 notches down on the long page scrolls it; -3 at the top does not.
TEST_F(ScriptSite, WheelStepsAndExpectScrolled) {
    Serve();
    if (base_.empty()) return;
    const fs::path script = WriteScript("wheel.txt", "type-address " + base_ + "long.html\nwait-load\nwheel 3\nexpect-scrolled\n"
                                                     "key Home\nwheel -3\nexpect-scrolled\nscreenshot shot.png\n");
    const Outcome o = RunScript(script);
    const std::string log = QvTest::ReadWhole(script.parent_path() / "wheel.log");
    const std::vector<std::string> checks = Checks(log);
    ASSERT_EQ(checks.size(), 6u) << log;
    EXPECT_EQ(checks[2].rfind("PASS the page scrolled from 0.0 to ", 0), 0u) << log;
    EXPECT_EQ(checks[3].rfind("FAIL the page scrolled from 0.0 to 0.0 px", 0), 0u) << log;
    EXPECT_TRUE(std::regex_search(checks[4], std::regex("wrote .*shot[.]png \\(1280x800\\), 0 asset loads"))) << log;
    EXPECT_TRUE(fs::exists(script.parent_path() / "shot.png"));
    EXPECT_EQ(o.status, 1) << o.err;
}

}  // namespace

namespace {

using namespace BrowserProgramTest;

// A real pointer move after the runner's first move adds the VOID line and leaves the
// status alone; the moves before it count for nothing.
TEST_F(ScriptSite, ARealPointerMoveIsVoidNotFailure) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    Serve();
    if (base_.empty()) return;
    const fs::path script = WriteScript("void.txt", "type-address " + base_ + "long.html\nwait-load\nwheel 1\nwait 6000\n");
    const fs::path log_path = script.parent_path() / "void.log";
    std::atomic<bool> moved{false}, stop{false};
    std::thread mover([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!stop && std::chrono::steady_clock::now() < give_up) {
            if (QvTest::ReadWhole(log_path).find("] line 4: wait 6000\n") != std::string::npos) {
                moved = std::system("xdotool mousemove 3 3 >/dev/null 2>&1") == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const Outcome o = RunScript(script);
    stop = true;
    mover.join();
    ASSERT_TRUE(moved.load()) << QvTest::ReadWhole(log_path);
    const std::string log = QvTest::ReadWhole(log_path);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]   VOID something else moved the pointer in \d+ frames of this run\n)")))
        << log;
    EXPECT_NE(log.find("] script: 3 checks passed, 0 failed, 4 of 4 steps run\n"), std::string::npos) << log;
    EXPECT_EQ(o.status, 0) << o.err;
}

// The hover judgements: no link under the pointer fails; a link under it passes with the
// wash on the element's rectangle; the wash that stays put fails "expect-wash-moved" and
// the one that went to the other link passes it.
TEST_F(ScriptSite, HoverAndWashSteps) {
    Serve();
    if (base_.empty()) return;
    const fs::path script =
        WriteScript("hover.txt", "type-address " + base_ + "two.html\nwait-load\nexpect-hover\nhover-link to /a.html\n"
                                 "expect-hover\nexpect-wash-moved\nhover-link to /b.html\nexpect-wash-moved\n");
    const Outcome o = RunScript(script);
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string log = QvTest::ReadWhole(script.parent_path() / "hover.log");
    const std::vector<std::string> checks = Checks(log);
    ASSERT_EQ(checks.size(), 9u) << log;
    // Where the pointer starts is the X server's business (an earlier program on the same
    // server may have left it on a link, and a toolbar button gives a hand): off a link the
    // first judgement fails, and so it does on a link while the pointer still rests where
    // the window opened (a resting pointer hovers nothing); a pointer that has moved onto a
    // link passes.
    const bool started_off_link = checks[2].rfind("FAIL ", 0) == 0;
    if (started_off_link)
        EXPECT_TRUE(std::regex_match(checks[2], std::regex("FAIL the pointer is on (no link, shown at nowhere|\\S+, shown at "
                                                            "[0-9., x]+): hovering no link, the pointer is (not )?a hand and "
                                                            "the wash is at nowhere")))
            << log;
    else
        EXPECT_EQ(checks[2].rfind("PASS the pointer is on ", 0), 0u) << log;
    const std::string a = base_ + "a.html", b = base_ + "b.html";
    const std::string rect = R"((\d+\.\d,\d+\.\d \d+\.\dx\d+\.\d))";
    std::smatch m1, m2, m3;
    ASSERT_TRUE(std::regex_match(checks[4], m1, std::regex("PASS the pointer is on " + Quoted(a) + ", shown at " + rect +
                                                            ": hovering " + Quoted(a) +
                                                            ", the pointer is a hand and the wash is at " + rect)))
        << log;
    EXPECT_EQ(m1[1], m1[2]);
    // The wash stayed on the same link since the last judgement.
    EXPECT_EQ(checks[5], "FAIL the pointer is on " + a + ", shown at " + m1[1].str() + ": hovering " + a +
                             ", the pointer is a hand and the wash is at " + m1[1].str() + ", from " + m1[1].str())
        << log;
    ASSERT_TRUE(std::regex_match(checks[7], m3, std::regex("PASS the pointer is on " + Quoted(b) + ", shown at " + rect +
                                                            ": hovering " + Quoted(b) +
                                                            ", the pointer is a hand and the wash is at " + rect +
                                                            ", from " + Quoted(m1[1].str()))))
        << log;
    EXPECT_EQ(m3[1], m3[2]);
    EXPECT_NE(m3[1], m1[1]);
    const std::string totals = started_off_link ? "] script: 7 checks passed, 2 failed, 8 of 8 steps run\n"
                                                : "] script: 8 checks passed, 1 failed, 8 of 8 steps run\n";
    EXPECT_NE(log.find(totals), std::string::npos) << log;
}

// Two models in view of which one file is missing: the count says 1 loaded and 1 failed,
// the watched first model turns when dragged, a third model is not in view, and the device
// button frames the page as the first preset. A file only the engine finds broken counts
// as failed once, however many elements name it, after its fallback content is shown.
TEST_F(ScriptSite, ModelStepsOnAPageWithAMissingFile) {
    Serve();
    if (base_.empty()) return;
    const fs::path script = WriteScript("models.txt", "type-address " + base_ + "models.html\nwait-load\nexpect-models 1 1\n"
                                                      "watch-model 1\ndrag-model 1\nexpect-model-changed\nwatch-model 3\n"
                                                      "device\nwait-load\nexpect-viewport 390x844\nexpect-chrome-fits\n");
    const Outcome o = RunScript(script);
    const std::string log = QvTest::ReadWhole(script.parent_path() / "models.log");
    const std::vector<std::string> checks = Checks(log);
    ASSERT_EQ(checks.size(), 11u) << log;
    EXPECT_EQ(checks[2].rfind("PASS 1 models loaded, 1 failed, 0 pending; expected at least 1 and exactly 1", 0), 0u)
        << log << o.err;
    EXPECT_TRUE(std::regex_match(checks[3], std::regex(R"(PASS watching the model at \d+\.\d,\d+\.\d, 300\.0x200\.0 DIPs)")))
        << log;
    EXPECT_EQ(checks[4].rfind("PASS dragged across the model at ", 0), 0u) << log;
    EXPECT_TRUE(std::regex_match(checks[5], std::regex(R"(PASS \d+\.\d% of the watched model's pixels changed)"))) << log;
    EXPECT_EQ(checks[6], "FAIL model 3 is not drawn in view: 2 are") << log;
    // The device button puts the page into the first device preset's frame.
    EXPECT_EQ(checks[7].rfind("PASS loaded " + base_ + "models.html at 390x844 (phone): ", 0), 0u) << log;
    EXPECT_EQ(checks[8], "PASS the page is laid out at 390x844") << log;
    EXPECT_EQ(checks[9].rfind("PASS every chrome item fits 1280 DIPs", 0), 0u) << log;
    EXPECT_NE(log.find("] script: 10 checks passed, 1 failed, 11 of 11 steps run\n"), std::string::npos) << log;
    EXPECT_EQ(o.status, 1) << o.err;

    const fs::path broken = WriteScript("broken.txt", "type-address " + base_ + "broken.html\nwait-load\nexpect-models 1 0\n");
    const Outcome b = RunScript(broken);
    const std::string broken_log = QvTest::ReadWhole(broken.parent_path() / "broken.log");
    const std::vector<std::string> broken_checks = Checks(broken_log);
    ASSERT_EQ(broken_checks.size(), 4u) << broken_log;
    EXPECT_EQ(broken_checks[2], "FAIL 1 models loaded, 1 failed, 0 pending; expected at least 1 and exactly 0")
        << broken_log << b.err;
    EXPECT_NE(b.err.find("brevanta-browser: 1 model file(s) did not load: showing their fallback content\n"),
              std::string::npos) << b.err;
    EXPECT_EQ(b.status, 1) << b.err;
}

}  // namespace

namespace {

using namespace BrowserProgramTest;

// A session of 100 edits on a loaded page: a click into its field, 94 characters typed one
// a turn, three pointer moves on and off a link and three resizes by a few pixels. The
// typed text is what the field holds, and the layout system's own counters, printed by
// --timings, say how many of the session's solves were incremental.
TEST_F(ScriptSite, EditsOfALoadedPageSolveIncrementally) {
    Serve();
    if (base_.empty()) return;
    const std::string first = "the quick brown fox jumps over the lazy dog, and";
    const std::string second = "-then-it-types-on-into-this-same-field-at-ends";
    ASSERT_EQ(first.size() + second.size(), 94u);
    const fs::path script = WriteScript("edits.txt", "type-address " + base_ + "form.html\nwait-load\n"
                                                     "click-at 200 90\ntype " + first + "\n"
                                                     "point-at 140 125\npoint-at 600 400\npoint-at 140 125\n"
                                                     "window 1278x798\nwindow 1274x794\nwindow 1280x800\n"
                                                     "type " + second + "\n");
    const Outcome o = RunScript(script, {"--timings"});
    const std::string log = QvTest::ReadWhole(script.parent_path() / "edits.log");
    EXPECT_NE(log.find("]   the click at 200,90 left the keyboard with a page field\n"), std::string::npos) << log;
    const std::vector<std::string> checks = Checks(log);
    const std::vector<std::string> expected = {
        "PASS the address field holds what was typed: " + base_ + "form.html",
        "PASS loaded " + base_ + "form.html at 1280x724: ",
        "PASS the page field holds " + first,
        "PASS the window is 1278x798 DIPs",
        "PASS the window is 1274x794 DIPs",
        "PASS the window is 1280x800 DIPs",
        "PASS the page field holds " + first + second,
        "PASS IsHungAppWindow was never true in ",
    };
    ASSERT_EQ(checks.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(checks[i].rfind(expected[i], 0), 0u) << checks[i];
    EXPECT_EQ(checks[6], expected[6]) << "the field holds exactly what was typed";
    EXPECT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, std::regex(R"(layout solves after the script's last wait-load: (\d+) full(?: \([^)]*\))?, (\d+) incremental, )")))
        << o.err;
    const int full = std::stoi(m[1]), incremental = std::stoi(m[2]);
    const std::size_t line = o.err.find(m[0].str());
    std::printf("the session's solves: %s\n", o.err.substr(line, o.err.find('\n', line) - line).c_str());
    // Every typed character is an edit the layout sees, and a hover only shows, moves or
    // hides the chrome's overlays; the full solves are the resizes' (the chrome and the page
    // at each new width) and the field's first shown text.
    EXPECT_GE(incremental, 100) << o.err;
    EXPECT_GE(incremental * 100, 92 * (full + incremental)) << o.err;
}

}  // namespace

namespace {

using namespace BrowserProgramTest;

// A second page loaded in the same window: by its first frame the layout has solved the
// new page in full (its nodes are all new) and the chrome, whose progress bar came and
// went, only incrementally. The --timings line of the load names each full solve's reason.
TEST_F(ScriptSite, ALoadInAShownWindowSolvesTheChromeIncrementally) {
    Serve();
    if (base_.empty()) return;
    const fs::path script =
        WriteScript("second.txt", "type-address " + base_ + "a.html\nwait-load\ntype-address " + base_ + "long.html\nwait-load\n");
    const Outcome o = RunScript(script, {"--timings"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string head = "the layout solves of " + base_ + "long.html by its first frame: ";
    const std::size_t at = o.err.find(head);
    ASSERT_NE(at, std::string::npos) << o.err;
    const std::string said = o.err.substr(at + head.size(), o.err.find('\n', at) - at - head.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(^(\d+) full(?: \(([^)]*)\))?, (\d+) incremental, )"))) << said;
    std::printf("the second load's solves: %s\n", said.c_str());
    const int full = std::stoi(m[1]), incremental = std::stoi(m[3]);
    // The page's own first solve; the bar's showing and hiding were two more while it
    // spawned and removed its node.
    EXPECT_LE(full, 1) << said;
    EXPECT_EQ(m[2].str(), "1 rebuilt by the hierarchy") << said;
    EXPECT_GE(incremental, 1) << said;
}

}  // namespace
