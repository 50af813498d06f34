// The program's own lines: always on standard error under the program's name (the
// browser's, or brevanta-fetch's once it names itself); a detail of the run (a page's
// layout notices, a load's inner figures) there only while details are on (--verbose),
// else in the engine log at INFO.
#include <gtest/gtest.h>

#include <string>

#include "Core/ProgramLine.h"
#include "Host/Log.h"
#include "Support/EngineTestSupport.h"

namespace {

namespace Core = Oskeldar::Brevanta::Core;

class ProgramLines : public QvTest::TempDirTest {
protected:
    void TearDown() override {
        Core::SetProgramDetailsToConsole(true);
        Core::SetProgramName("brevanta-browser");
        Oskeldar::Quorvane::SetLogInfoToConsole(true);
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(ProgramLines, DetailsGoToTheLogUnlessVerbose) {
    struct Case {
        const char* program;
        bool details;  // --verbose
    } const cases[] = {
        {"brevanta-browser", false},
        {"brevanta-browser", true},
        {"brevanta-fetch", false},
        {"brevanta-fetch", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.details ? " verbose" : " quiet"));
        Core::SetProgramName(c.program);
        Core::SetProgramDetailsToConsole(c.details);
        // As the browser's main sets it: the engine's INFO lines are the log's.
        Oskeldar::Quorvane::SetLogInfoToConsole(c.details);
        const std::string prefix = std::string(c.program) + ": ";
        const std::string notice = "uidoc line 12: hero: a layout notice " + std::to_string(n);
        const std::string line = "a page that failed " + std::to_string(n++);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Core::ProgramDetail(notice);
        Core::ProgramLine(line);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(prefix + line + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find(prefix + notice + "\n") != std::string::npos, c.details) << err;
        const std::string log = QvTest::ReadWhole("quorvane.log");
        EXPECT_EQ(log.find("[INFO] " + prefix + notice + "\n") != std::string::npos, !c.details) << log;
        EXPECT_EQ(log.find(line), std::string::npos) << "the program's own line is the user's, not the log's";
    }
}

}  // namespace
