#include "Host/BuildInfo.h"
#include "Host/Startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Oskeldar::Quorvane;

TEST(Startup, ParseHexU64) {
    struct Case {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"1f", 31}, {"0x1F", 31}, {"0X1f", 31}, {"  ff zz", 255}, {"zz", 0}, {"", 0},
        {"fffffffffffffffff", UINT64_MAX}, {"ffffffffffffffff", UINT64_MAX},
        {"123456789abcdef0", 0x123456789abcdef0ull}, {"\t\n 10g", 16}, {"0x", 0}, {"0xg", 0},
        {"-1", UINT64_MAX}, {"+1", 1}, {"+1f", 31}, {"+0x1f", 31}, {"-0x1f", 0xffffffffffffffe1ull}, {"+-1", 0},
        {"-", 0}, {"  -ff", 0xffffffffffffff01ull}, {"-fffffffffffffffff", UINT64_MAX}, {"0x0x1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseHexU64(c.text), c.value) << '"' << c.text << '"';
}

// The stream is the reference: random texts over the characters that matter read the same.
TEST(Startup, ParseHexU64ReadsAsTheStream) {
    static constexpr char kAlphabet[] = " \t\n+-0xX19afAFgz";
    std::mt19937 rng(20261217);
    for (int n = 0; n < 50000; ++n) {
        std::string text(rng() % 22, ' ');
        for (char& c : text) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        std::istringstream in(text);
        uint64_t expected = 0;
        in >> std::hex >> expected;
        ASSERT_EQ(ParseHexU64(text), expected) << '"' << text << '"';
    }
}

TEST(Startup, SrgbTable) {
    const float* t = SrgbToLinearTable();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[255], 1.0f);
    EXPECT_FLOAT_EQ(t[10], float(10.0 / 255.0 / 12.92));
    EXPECT_NEAR(t[128], 0.2158605, 1e-6);  // IEC 61966-2-1 curve at 128/255
    for (int i = 1; i < 256; ++i) ASSERT_GT(t[i], t[i - 1]);
}

TEST(Startup, ReferenceTimesAreTaken) {
    EXPECT_GT(StartupSteadyNs(), 0);
    EXPECT_GE(StartupProcessAgeMs(), 0.0);
    EXPECT_LT(StartupProcessAgeMs(), 60000.0);  // static init ran moments after exec
}

// Run in a child process by the test below.
TEST(StartupChild, DISABLED_PrintRandom) { std::printf("random=%llu\n", (unsigned long long)RandomU64()); }

TEST(Startup, TwoRunsDrawDifferentIds) {
    std::set<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --gtest_also_run_disabled_tests "
                          "--gtest_filter=StartupChild.DISABLED_PrintRandom";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[256];
        std::string value;
        while (std::fgets(line, sizeof line, p))
            if (std::string(line).rfind("random=", 0) == 0) value = line;
        pclose(p);
        ASSERT_FALSE(value.empty());
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(RandomU64(), RandomU64());
}

TEST(BuildInfo, Texts) {
    EXPECT_EQ(FormatBuildInfo("abc", "", "g++ 12"), "commit abc\nquorvane unknown\ncompiler g++ 12\n");
    EXPECT_EQ(FormatBuildInfo("", "", ""), "commit unknown\nquorvane unknown\ncompiler unknown\n");
    std::string v(BuildVersionString());
    EXPECT_EQ(v.rfind("0.17.0 (", 0), 0u);
    EXPECT_EQ(v.back(), ')');
    EXPECT_EQ(v.size(), 8 + std::min<size_t>(12, BuildCommit().size()) + 1);
    EXPECT_EQ(JoinWithSpace("a", "b"), "a b");
}
