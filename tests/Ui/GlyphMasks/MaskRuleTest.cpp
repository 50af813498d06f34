// Which coverage small text takes: the variable's pin over fontconfig's answer, the
// answer of a configuration file that asks for each subpixel order and hint style, a
// decision made once for the process, and that decision made ahead on a worker.
#include "Ui/GlyphMasks/MaskRule.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(MaskRule, TheVariablePinsOnlyTheCoverageKind) {
    for (bool lcd : {true, false})
        for (MaskRule::Hinting h : {MaskRule::Hinting::None, MaskRule::Hinting::Full}) {
            const MaskRule::TextRaster platform{lcd, h};
            EXPECT_TRUE(MaskRule::Rule("on", platform).lcd);
            EXPECT_FALSE(MaskRule::Rule("off", platform).lcd);
            for (const char* other : {"ON", "on ", "Off", "platform", "", "1"})
                EXPECT_EQ(MaskRule::Rule(other, platform).lcd, lcd) << other;
            EXPECT_EQ(MaskRule::Rule(nullptr, platform).lcd, lcd);
            for (const char* v : {"on", "off", static_cast<const char*>(nullptr)})
                EXPECT_EQ(MaskRule::Rule(v, platform).hinting, h);
        }
}

class MaskRulePlatform : public QvTest::TempDirTest {};

// Fontconfig read from a configuration of our own (FONTCONFIG_FILE), in a child process
// since fontconfig keeps its first configuration: LCD only for the RGB order of antialiased
// text (a file that does not say is antialiased), grey for BGR, vertical orders and none,
// with the hint style the file asks for.
TEST_F(MaskRulePlatform, FollowsTheConfigurationsSubpixelOrderAndHinting) {
    struct Case {
        const char* rgba;
        const char* hintstyle;
        bool hinting;
        const char* antialias;  // "" leaves it unsaid
        bool lcd;
        MaskRule::Hinting want;
    };
    const Case cases[] = {
        {"rgb", "hintslight", true, "", true, MaskRule::Hinting::Slight},
        {"rgb", "hintslight", true, "true", true, MaskRule::Hinting::Slight},
        {"rgb", "hintslight", true, "false", false, MaskRule::Hinting::Slight},
        {"bgr", "hintslight", true, "true", false, MaskRule::Hinting::Slight},
        {"vrgb", "hintfull", true, "", false, MaskRule::Hinting::Full},
        {"none", "hintmedium", true, "true", false, MaskRule::Hinting::Medium},
        {"none", "hintnone", true, "", false, MaskRule::Hinting::None},
        {"rgb", "hintfull", false, "true", true, MaskRule::Hinting::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rgba) + " " + c.hintstyle + (c.hinting ? "" : " without hinting") + " antialias " +
                     c.antialias);
        const std::string antialias = *c.antialias ? std::string("<edit name=\"antialias\" mode=\"assign\"><bool>") +
                                                         c.antialias + "</bool></edit>"
                                                   : std::string();
        const std::string conf = (Dir() / "fonts.conf").string();
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                            << "<match target=\"pattern\"><edit name=\"rgba\" mode=\"assign\"><const>" << c.rgba
                            << "</const></edit><edit name=\"hintstyle\" mode=\"assign\"><const>" << c.hintstyle
                            << "</const></edit><edit name=\"hinting\" mode=\"assign\"><bool>"
                            << (c.hinting ? "true" : "false") << "</bool></edit>" << antialias
                            << "</match>\n</fontconfig>\n";
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            const MaskRule::TextRaster r = MaskRule::Platform();
            _exit((r.lcd == c.lcd && r.hinting == c.want) ? 0 : 1 + (r.lcd ? 10 : 0) + int(r.hinting));
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 + 10 x lcd + hinting";
    }
}

// Decided once, by the first of many threads to ask, and the same for all of them.
TEST(MaskRule, PinnedAndDecidedOnceAcrossThreads) {
    ASSERT_EQ(setenv("QUORVANE_UI_TEXT_SUBPIXEL", "on", 1), 0);
    std::vector<int> seen(8, -1);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) threads.emplace_back([&seen, k] { seen[k] = MaskRule::Process().lcd ? 1 : 0; });
    for (std::thread& t : threads) t.join();
    for (int v : seen) EXPECT_EQ(v, 1);
    ASSERT_EQ(setenv("QUORVANE_UI_TEXT_SUBPIXEL", "off", 1), 0);
    EXPECT_TRUE(MaskRule::Process().lcd) << "kept for the process";
}

// Asked ahead, the decision is made on a worker and the main thread's later call only reads
// it; a second ask starts nothing. In a process of its own, since the first decision is
// kept for the process.
TEST(MaskRuleDeathTest, DecidedAheadOnAWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (setenv("QUORVANE_UI_TEXT_SUBPIXEL", "on", 1) != 0) _exit(16);
            Oskeldar::Quorvane::JobScheduler::Init(2);
            const auto job = MaskRule::DecideAhead();
            const bool again = MaskRule::DecideAhead() != nullptr;
            int code = job ? 0 : 1;
            if (job) Oskeldar::Quorvane::JobScheduler::Wait(job);
            const bool lcd = MaskRule::Process().lcd;
            if (MaskRule::DecidingThread() == std::this_thread::get_id()) code |= 2;
            if (again) code |= 4;
            if (!lcd) code |= 8;
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "")
        << "1 no job, 2 decided on the main thread, 4 a second job, 8 the pin not taken";
}

}  // namespace
