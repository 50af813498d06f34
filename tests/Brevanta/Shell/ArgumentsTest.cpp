#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Shell/Arguments.h"

namespace {
using namespace Oskeldar::Brevanta;
using Browser::BrowserArguments;
using Browser::kBrowserUsage;

struct Outcome {
    std::optional<BrowserArguments> args;
    std::string err;
};

Outcome ParseArgs(std::vector<std::string_view> argv) {
    std::ostringstream err;
    auto args = Browser::ParseBrowserArguments(argv, err);
    return {std::move(args), err.str()};
}

const std::string kUsage(kBrowserUsage);

TEST(BrowserArguments, UsageText) {
    EXPECT_EQ(kUsage,
              "usage: brevanta-browser [url] [--profile <dir>] [--window WxH] [--frames N] [--screenshot <png>] "
              "[--no-h3] [--timings] [--memory] [--verbose] [--address-stub] [--painted-window] [--no-page-store] "
              "[--script <file> [--script-out <dir>]]\n       brevanta-browser --version | --help\n");
    EXPECT_EQ(kUsage.find("--crash-test"), std::string::npos);
}

// The help has one line for each option the usage names, each starting with the option.
TEST(BrowserArguments, HelpListsEveryOptionOnItsOwnLine) {
    const std::string help(Browser::kBrowserHelp);
    EXPECT_EQ(help.find("--crash-test"), std::string::npos);
    std::vector<std::string> named;
    for (std::size_t at = kUsage.find("--"); at != std::string::npos; at = kUsage.find("--", at + 2))
        named.push_back(kUsage.substr(at, kUsage.find_first_of(" ]\n", at) - at));
    ASSERT_EQ(named.size(), 15u);
    for (const std::string& option : named) {
        std::size_t lines = 0;
        for (std::size_t at = help.find("\n  "); at != std::string::npos; at = help.find("\n  ", at + 1)) {
            const std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
            if (line.rfind(option + " ", 0) == 0 || line.rfind("-h, " + option + " ", 0) == 0) ++lines;
        }
        EXPECT_EQ(lines, 1u) << option;
    }
}

// --help and -h win wherever they stand, except as an option's value.
TEST(BrowserArguments, HelpWhereverItStands) {
    const std::vector<std::vector<std::string_view>> helps = {
        {"--help"}, {"-h"}, {"https://h/", "-h"}, {"--timings", "--help"}, {"--help", "--bogus"}};
    for (const auto& argv : helps) {
        Outcome o = ParseArgs(argv);
        ASSERT_TRUE(o.args) << argv.back();
        EXPECT_TRUE(o.args->help) << argv.back();
        EXPECT_EQ(o.err, "");
    }
    Outcome value = ParseArgs({"--profile", "-h"});
    ASSERT_TRUE(value.args);
    EXPECT_FALSE(value.args->help);
    EXPECT_EQ(value.args->profile, "-h");
    Outcome verbose = ParseArgs({"--verbose"});
    ASSERT_TRUE(verbose.args);
    EXPECT_TRUE(verbose.args->verbose);
    EXPECT_FALSE(verbose.args->help);
}

TEST(BrowserArguments, Defaults) {
    Outcome o = ParseArgs({});
    ASSERT_TRUE(o.args);
    EXPECT_EQ(o.err, "");
    const BrowserArguments& a = *o.args;
    EXPECT_EQ(a.url, "");
    EXPECT_EQ(a.window_width, 1280u);
    EXPECT_EQ(a.window_height, 800u);
    EXPECT_EQ(a.frames, 0u);
    EXPECT_TRUE(a.http3);
    EXPECT_TRUE(a.page_store);
    EXPECT_FALSE(a.timings || a.memory || a.address_stub || a.painted_window || a.version);
    EXPECT_FALSE(a.crash_test);
}

TEST(BrowserArguments, EveryOptionSetsItsField) {
    Outcome o = ParseArgs({"https://h/", "--profile", "/p", "--window", "640x480", "--no-h3", "--timings", "--memory",
                     "--painted-window", "--no-page-store", "--crash-test", "double-free", "--frames", "1000000"});
    ASSERT_TRUE(o.args) << o.err;
    const BrowserArguments& a = *o.args;
    EXPECT_EQ(a.url, "https://h/");
    EXPECT_EQ(a.profile, "/p");
    EXPECT_EQ(a.window_width, 640u);
    EXPECT_EQ(a.window_height, 480u);
    EXPECT_FALSE(a.http3);
    EXPECT_TRUE(a.timings && a.memory && a.painted_window);
    EXPECT_FALSE(a.page_store);
    EXPECT_EQ(a.crash_test, Crash::CrashTestKind::DoubleFree);
    EXPECT_EQ(a.frames, 1000000u);

    Outcome s = ParseArgs({"--script", "run.txt", "--script-out", "out", "--address-stub"});
    EXPECT_FALSE(s.args);
    Outcome s2 = ParseArgs({"--script", "run.txt", "--script-out", "out", "--profile", "a", "--profile", "b"});
    ASSERT_TRUE(s2.args);
    EXPECT_EQ(s2.args->script, "run.txt");
    EXPECT_EQ(s2.args->script_out, "out");
    EXPECT_EQ(s2.args->profile, "b");  // later occurrences replace earlier ones
    Outcome st = ParseArgs({"--address-stub"});
    ASSERT_TRUE(st.args);
    EXPECT_TRUE(st.args->address_stub);
}

TEST(BrowserArguments, ValuesAreTakenWhateverTheyLookLike) {
    Outcome o = ParseArgs({"--profile", "--timings"});
    ASSERT_TRUE(o.args);
    EXPECT_EQ(o.args->profile, "--timings");
    EXPECT_FALSE(o.args->timings);
    Outcome dash = ParseArgs({"-"});
    ASSERT_TRUE(dash.args);
    EXPECT_EQ(dash.args->url, "-");
    Outcome single = ParseArgs({"-x"});
    ASSERT_TRUE(single.args);
    EXPECT_EQ(single.args->url, "-x");
}

TEST(BrowserArguments, Version) {
    Outcome v = ParseArgs({"--version"});
    ASSERT_TRUE(v.args);
    EXPECT_TRUE(v.args->version);
    Outcome w = ParseArgs({"--version", "--timings"});
    EXPECT_FALSE(w.args);
    EXPECT_EQ(w.err, "brevanta-browser: unknown option --version\n" + kUsage);
    Outcome last = ParseArgs({"--timings", "--version"});
    EXPECT_EQ(last.err, "brevanta-browser: unknown option --version\n" + kUsage);
}

TEST(BrowserArguments, Screenshot) {
    Outcome a = ParseArgs({"--screenshot", "shot.png"});
    ASSERT_TRUE(a.args);
    EXPECT_EQ(a.args->frames, 61u);
    Outcome b = ParseArgs({"--screenshot", "shot.png", "--frames", "61"});
    ASSERT_TRUE(b.args);
    EXPECT_EQ(b.args->frames, 61u);
    Outcome c = ParseArgs({"--frames", "60", "--screenshot", "shot.png"});
    EXPECT_FALSE(c.args);
    EXPECT_EQ(c.err, "brevanta-browser: Quorvane captures frame 61, so --screenshot takes no other --frames\n");
}

struct Refusal {
    std::vector<std::string_view> argv;
    std::string err;
};

TEST(BrowserArguments, RefusalsWriteOneExactDiagnostic) {
    const std::string frames = "brevanta-browser: --frames takes 1 to 1000000: ";
    const std::string window = "brevanta-browser: --window takes WxH, each side 1 to 65535: ";
    const std::string script =
        "brevanta-browser: --script takes its own screenshots and types into the address field, so it takes no "
        "--screenshot, --frames or --address-stub\n";
    const Refusal rows[] = {
        {{"--frames", "0"}, frames + "0\n"},
        {{"--frames", "1000001"}, frames + "1000001\n"},
        {{"--frames", "+5"}, frames + "+5\n"},
        {{"--frames", "5x"}, frames + "5x\n"},
        {{"--frames", ""}, frames + "\n"},
        {{"--frames", " 5"}, frames + " 5\n"},
        {{"--frames", "99999999999"}, frames + "99999999999\n"},
        {{"--window", "640X480"}, window + "640X480\n"},
        {{"--window", "0x480"}, window + "0x480\n"},
        {{"--window", "640x65536"}, window + "640x65536\n"},
        {{"--timings", "--frames"}, "brevanta-browser: --frames needs a value\n" + kUsage},
        {{"--bogus"}, "brevanta-browser: unknown option --bogus\n" + kUsage},
        {{"--timings", "--bogus"}, "brevanta-browser: unknown option --bogus\n" + kUsage},
        {{"--profile"}, "brevanta-browser: --profile needs a value\n" + kUsage},
        {{"--bogus", "x"}, "brevanta-browser: unknown option --bogus\n" + kUsage},
        {{"--", "x"}, "brevanta-browser: unknown option --\n" + kUsage},
        {{"--Timings", "x"}, "brevanta-browser: unknown option --Timings\n" + kUsage},
        {{"a", "b"}, "brevanta-browser: one URL only\n" + kUsage},
        {{"--crash-test", "Abort"},
         "brevanta-browser: --crash-test takes null-read, null-write, memcpy, stack-overflow, loader, abort, "
         "double-free or heap-overrun: Abort\n"},
        {{"--script", "s", "--address-stub"}, script},
        {{"--script", "s", "--frames", "5"}, script},
        {{"--script", "s", "--screenshot", "x.png"}, script},
        {{"--script-out", "o"}, "brevanta-browser: --script-out needs --script\n"},
    };
    for (const Refusal& r : rows) {
        std::string trace;
        for (auto a : r.argv) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        Outcome o = ParseArgs(r.argv);
        EXPECT_FALSE(o.args);
        EXPECT_EQ(o.err, r.err);
    }
}

TEST(BrowserArguments, EmptyUrlThenAnother) {
    Outcome o = ParseArgs({"", "https://h/"});
    ASSERT_TRUE(o.args);
    EXPECT_EQ(o.args->url, "https://h/");
}

}  // namespace
