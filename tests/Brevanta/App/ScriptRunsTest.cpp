// Script runs of the browser as it ships, under the X server: the log beside the script
// or in --script-out, every log line echoed on standard error, refused and unreadable
// scripts, the hang check over a main thread that stops pumping, and the idle sleep of a
// "wait" step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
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
    const std::vector<std::string> log = Lines(QvTest::ReadWhole(log_path));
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
