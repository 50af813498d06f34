#include "Host/Log.h"
#include "Host/LogRotation.h"
#include "LogTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;
using QvTest::ReadWhole;
using QvTest::WriteWhole;

namespace {

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// Drops the session header (everything up to and including the second rule line).
std::string BodyOf(const std::string& file) {
    const std::string rule(64, '=');
    size_t first = file.find(rule + "\n");
    size_t second = file.find(rule + "\n", first + 65);
    return second == std::string::npos ? std::string() : file.substr(second + 65);
}

class LogTest : public QvTest::TempDirTest {};

TEST_F(LogTest, LinesAreByteExactOnConsoleAndFile) {
    struct Case {
        uint8_t level;
        std::string message;
        const char* name;
        bool toStderr;
    } cases[] = {
        {0, "[Ui] hello", "INFO", false},
        {1, "[DoDB] careful -- consequence", "WARN", true},
        {2, "boom", "ERROR", true},
        {3, "odd level", "INFO", true},
        {0, "", "INFO", false},
        {0, "two\nlines", "INFO", false},
    };
    std::string expectedFileBody;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LogWrite(c.message, c.level, 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        const std::string& line = c.toStderr ? err : out;
        EXPECT_TRUE((c.toStderr ? out : err).empty()) << c.message;
        ASSERT_EQ(line.size(), 19 + 2 + std::strlen(c.name) + 2 + c.message.size() + 1) << line;
        EXPECT_TRUE(std::regex_match(line.substr(0, 19), kStamp)) << line;
        EXPECT_EQ(line.substr(19), std::string(" [") + c.name + "] " + c.message + "\n");
        expectedFileBody += line;
    }
    EXPECT_EQ(BodyOf(ReadWhole("quorvane.log")), expectedFileBody);
}

// A program that keeps its console for its user sends INFO to the file alone; WARN and
// ERROR still reach standard error unless the program tells of its failures itself, and
// every line reaches the file.
TEST_F(LogTest, ConsoleSettingsRouteEachLevel) {
    struct Case {
        bool info_to_console, info_to_stderr, problems_to_console;
        uint8_t level;
        const char* out;  // where the line shows: "out", "err" or ""
    } cases[] = {
        {true, false, true, 0, "out"},  {true, true, true, 0, "err"},  {false, false, true, 0, ""},
        {false, true, true, 0, ""},     {false, false, true, 1, "err"}, {false, false, true, 2, "err"},
        {false, true, true, 3, "err"},  {true, true, false, 0, "err"},  {true, true, false, 1, ""},
        {true, true, false, 2, ""},     {false, false, false, 3, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SetLogInfoToConsole(c.info_to_console);
        SetLogInfoToStandardError(c.info_to_stderr);
        SetLogProblemsToConsole(c.problems_to_console);
        const std::string message = "case " + std::to_string(n++);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LogWrite(message, c.level, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        SetLogInfoToConsole(true);
        SetLogInfoToStandardError(false);
        SetLogProblemsToConsole(true);
        EXPECT_EQ(out.find(message) != std::string::npos, std::string(c.out) == "out") << message;
        EXPECT_EQ(err.find(message) != std::string::npos, std::string(c.out) == "err") << message;
        EXPECT_NE(ReadWhole("quorvane.log").find("] " + message + "\n"), std::string::npos) << message;
    }
}

TEST_F(LogTest, BuilderVariantsProduceTheSameText) {
    testing::internal::CaptureStdout();
    LogLine::BeginInfo() << "[Jobs] n=" << 42 << " f=" << 1.5 << " u=" << uint64_t(18446744073709551615u);
    { LogLine(0, 0).AppendText("[Jobs] n=").AppendInt(42).AppendText(" f=").AppendString("1.5").AppendText(" u=").AppendU64(18446744073709551615u); }
    LogInfoEx("[Jobs] n=42 f=1.5 u=18446744073709551615");
    std::string out = testing::internal::GetCapturedStdout();
    std::istringstream lines(out);
    std::string l;
    int n = 0;
    while (std::getline(lines, l)) {
        EXPECT_EQ(l.substr(19), " [INFO] [Jobs] n=42 f=1.5 u=18446744073709551615");
        ++n;
    }
    EXPECT_EQ(n, 3);
}

TEST_F(LogTest, LineIsEmittedDuringUnwinding) {
    testing::internal::CaptureStderr();
    try {
        LogLine line = LogLine::BeginError();
        line << "[Host] about to throw";
        throw 1;
    } catch (int) {
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] [Host] about to throw\n"), std::string::npos);
}

TEST_F(LogTest, FirstWarnRotatesOpensWritesHeaderThenLine) {
    WriteWhole("quorvane.log", "previous run\n");
    testing::internal::CaptureStderr();
    LogWarn("first");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadWhole("quorvane.1.log"), "previous run\n");
    std::string file = ReadWhole("quorvane.log");
    ASSERT_EQ(file.rfind(std::string(64, '=') + "\nSESSION START  pid=" + std::to_string(getpid()) +
                             "  config=Release  log=quorvane.log\n", 0), 0u) << file;
    EXPECT_NE(file.find("  cwd: " + dir_.string() + "\n"), std::string::npos);
    EXPECT_EQ(BodyOf(file).substr(19), " [WARN] first\n");
}

// A program that names its log gets it there, its folders made and its history kept beside
// it, and nothing in the working directory; naming no file keeps every line on the console.
TEST_F(LogTest, TheProgramNamesItsLogFile) {
    const std::filesystem::path logs = dir_ / "profile" / "Logs";
    const std::string base = (logs / "quorvane.log").string();
    for (int run = 1; run <= 2; ++run) {
        Detail::ResetLogForTesting();
        SetLogFilePath(base);
        testing::internal::CaptureStderr();
        LogWarn("run " + std::to_string(run));
        // Too late: the file is open.
        SetLogFilePath((dir_ / "elsewhere.log").string());
        LogWarn("still there");
        testing::internal::GetCapturedStderr();
    }
    Detail::ResetLogForTesting();
    const std::string file = ReadWhole(base);
    EXPECT_NE(file.find("  config=Release  log=" + base + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find("  previous runs: " + (logs / "quorvane.1.log").string() + " .. " +
                        (logs / "quorvane.5.log").string() + "\n"),
              std::string::npos)
        << file;
    EXPECT_NE(BodyOf(file).find(" [WARN] run 2\n"), std::string::npos) << file;
    EXPECT_NE(BodyOf(ReadWhole(logs / "quorvane.1.log")).find(" [WARN] run 1\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "quorvane.log"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere.log"));

    SetLogFilePath("");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogInfo("console only");
    LogError("console only too");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[INFO] console only\n"), std::string::npos);
    EXPECT_NE(err.find("[ERROR] console only too\n"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"profile"});
}

TEST_F(LogTest, UnusableWorkingDirectoryKeepsConsoleAndNeverRetries) {
    std::filesystem::path gone = dir_ / "gone";
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);  // cwd no longer exists: nothing can be created in it
    testing::internal::CaptureStdout();
    LogInfo("one");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(19), " [INFO] one\n");
    // Recreating the folder does not make the log retry.
    std::filesystem::current_path(dir_);
    testing::internal::CaptureStdout();
    LogInfo("two");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "quorvane.log"));
}

TEST_F(LogTest, ConcurrentThreadsWriteWholeLines) {
    constexpr int kPerThread = 400;
    testing::internal::CaptureStdout();
    auto worker = [](char tag) {
        for (int i = 0; i < kPerThread; ++i) LogLine::BeginInfo() << tag << std::string(100, tag) << i;
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    std::string out = testing::internal::GetCapturedStdout();
    for (const std::string& text : {out, BodyOf(ReadWhole("quorvane.log"))}) {
        std::istringstream lines(text);
        std::string l;
        int counts[2] = {0, 0};
        const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] ([ab])\1{100}\d+)");
        while (std::getline(lines, l)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
            ++counts[m[1].str()[0] - 'a'];
        }
        EXPECT_EQ(counts[0], kPerThread);
        EXPECT_EQ(counts[1], kPerThread);
    }
}

// Standard output and error sent to one file, as a user's `prog > out.txt 2>&1` does: stdio
// buffers a file's standard output in blocks, so INFO lines went out in pieces between the
// WARN lines of another thread. Every line must stay whole.
TEST_F(LogTest, OutputAndErrorInOneFileKeepWholeLines) {
    constexpr int kPerThread = 1500;
    const std::string both = (dir_ / "both.txt").string();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Detail::ResetLogForTesting();
        SetLogFilePath("");
        const int fd = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
        // As at the start of a program whose standard output is a file.
        std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        std::thread info([] {
            for (int i = 0; i < kPerThread; ++i) LogLine::BeginInfo() << std::string(90, 'i') << i;
        });
        std::thread warn([] {
            for (int i = 0; i < kPerThread; ++i) LogLine::BeginWarn() << std::string(90, 'w') << i;
        });
        // Plain console lines (the boot's pipeline announcements) beside them.
        std::thread plain([] {
            for (int i = 0; i < kPerThread; ++i) WriteConsoleLine(false, std::string(90, 'c') + std::to_string(i));
        });
        info.join();
        warn.join();
        plain.join();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream lines(ReadWhole(both));
    const std::regex whole(R"((?:\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(INFO|WARN)\] )?(i{90}|w{90}|c{90})(\d+))");
    std::string l;
    int next[3] = {0, 0, 0};
    while (std::getline(lines, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        const int k = !m[1].matched ? 2 : m[1] == "WARN" ? 1 : 0;
        EXPECT_EQ(m[2].str()[0], "iwc"[k]) << l;
        // Each thread's lines in the order it wrote them.
        EXPECT_EQ(std::stoi(m[3].str()), next[k]) << l;
        ++next[k];
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(next[2], kPerThread);
}

// A second live process in the same folder finds the log held and writes its own file.
TEST_F(LogTest, SecondProcessWritesItsOwnFile) {
    testing::internal::CaptureStdout();
    LogInfo("parent");
    std::fflush(stdout);
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    if (child == 0) {
        // Closing our copy of the parent's descriptor keeps the parent's lock in force.
        Detail::ResetLogForTesting();
        LogInfo("child");
        std::fflush(stdout);
        char c = 1;
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // stay alive until the parent has looked
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    std::string own = "quorvane-" + std::to_string(child) + ".log";
    std::string childFile = ReadWhole(own);
    (void)!write(toChild[1], &c, 1);
    int status = 0;
    waitpid(child, &status, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(childFile.find("SESSION START  pid=" + std::to_string(child) + "  config=Release  log=" + own + "\n"),
              std::string::npos) << childFile;
    EXPECT_NE(childFile.find("  NOTE: rotation blocked (quorvane.log: "), std::string::npos) << childFile;
    EXPECT_NE(childFile.find("  previous runs: quorvane.1.log .. quorvane.5.log\n"), std::string::npos);
    EXPECT_EQ(BodyOf(childFile).substr(19), " [INFO] child\n");
    EXPECT_EQ(BodyOf(ReadWhole("quorvane.log")).substr(19), " [INFO] parent\n");
    EXPECT_FALSE(std::filesystem::exists("quorvane.1.log"));
}

// ---- rotation and header ------------------------------------------------------------

class RotationTest : public QvTest::TempDirTest {};

TEST(LogNames, SplitAndHistoryNames) {
    struct Case {
        const char* base;
        const char* stem;
        const char* ext;
        const char* history3;
    } cases[] = {
        {"quorvane.log", "quorvane", ".log", "quorvane.3.log"},
        {"quorvane", "quorvane", "", "quorvane.3"},
        {"dir.d/quorvane", "dir.d/quorvane", "", "dir.d/quorvane.3"},
        {"dir.d\\quorvane", "dir.d\\quorvane", "", "dir.d\\quorvane.3"},
        {"a/b.c.txt", "a/b.c", ".txt", "a/b.c.3.txt"},
    };
    for (const Case& c : cases) {
        LogNameParts p = SplitLogName(c.base);
        EXPECT_EQ(p.stem, c.stem) << c.base;
        EXPECT_EQ(p.extension, c.ext) << c.base;
        EXPECT_EQ(LogHistoryPath(c.base, 3), c.history3);
    }
}

TEST(LogNames, PlanMovesEachFileUpAndDeletesTheOldest) {
    auto all = [](const std::string&) { return true; };
    auto plan = PlanHistoryShift("q.log", 5, all);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"q.5.log", ""}, {"q.4.log", "q.5.log"}, {"q.3.log", "q.4.log"},
        {"q.2.log", "q.3.log"}, {"q.1.log", "q.2.log"}, {"q.log", "q.1.log"}};
    EXPECT_EQ(plan, expected);
    EXPECT_TRUE(PlanHistoryShift("q.log", 0, all).empty());
    auto some = [](const std::string& p) { return p == "q.2.log" || p == "q.log"; };
    expected = {{"q.2.log", "q.3.log"}, {"q.log", "q.1.log"}};
    EXPECT_EQ(PlanHistoryShift("q.log", 5, some), expected);
}

// Opens as the log does and closes again; the path and note it reports.
std::pair<std::string, std::string> OpenAndClose() {
    OpenedLog log = OpenLogFile("quorvane.log");
    if (log.fd >= 0) close(log.fd);
    return {log.path, log.note};
}

TEST_F(RotationTest, FirstRunInAnEmptyFolder) {
    const auto [path, note] = OpenAndClose();
    EXPECT_EQ(path, "quorvane.log");
    EXPECT_TRUE(note.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    EXPECT_EQ(ReadWhole("quorvane.log"), "");
}

TEST_F(RotationTest, SixEarlierRunsKeepFive) {
    WriteWhole("quorvane.log", "run6");
    for (int i = 1; i <= 5; ++i) WriteWhole(LogHistoryPath("quorvane.log", i), "run" + std::to_string(6 - i));
    const auto [path, note] = OpenAndClose();
    EXPECT_EQ(path, "quorvane.log");
    EXPECT_TRUE(note.empty()) << note;
    EXPECT_EQ(ReadWhole("quorvane.log"), "");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(ReadWhole(LogHistoryPath("quorvane.log", i)), "run" + std::to_string(7 - i));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 6);
}

TEST_F(RotationTest, HistoryMovesUpWithoutACurrentLog) {
    WriteWhole("quorvane.1.log", "a");
    WriteWhole("quorvane.5.log", "old");
    EXPECT_EQ(OpenAndClose().first, "quorvane.log");
    EXPECT_EQ(ReadWhole("quorvane.2.log"), "a");
    EXPECT_FALSE(std::filesystem::exists("quorvane.1.log"));
    EXPECT_FALSE(std::filesystem::exists("quorvane.5.log"));
}

TEST_F(RotationTest, FailedHistoryStepBecomesTheNoteAndTheRestRuns) {
    WriteWhole("quorvane.log", "prev");
    WriteWhole("quorvane.1.log", "one");
    // A non-empty folder in the oldest slot cannot be deleted as a file.
    std::filesystem::create_directories("quorvane.5.log/x");
    const auto [path, note] = OpenAndClose();
    EXPECT_EQ(path, "quorvane.log");
    EXPECT_EQ(note.rfind("history shift quorvane.5.log -> (delete) failed: ", 0), 0u) << note;
    EXPECT_EQ(ReadWhole("quorvane.1.log"), "prev");
    EXPECT_EQ(ReadWhole("quorvane.2.log"), "one");
    EXPECT_TRUE(std::filesystem::is_directory("quorvane.5.log"));
}

// When the previous log cannot be moved aside, the session is appended to it: nothing
// of the earlier run is cut.
TEST_F(RotationTest, UnmovablePreviousLogIsAppendedTo) {
    WriteWhole("quorvane.log", "prev\n");
    // Every history slot is a folder that holds something: none can be replaced.
    for (int i = 1; i <= 5; ++i) std::filesystem::create_directories(LogHistoryPath("quorvane.log", i) + "/x");
    OpenedLog log = OpenLogFile("quorvane.log");
    ASSERT_GE(log.fd, 0);
    ASSERT_EQ(write(log.fd, "next\n", 5), 5);
    close(log.fd);
    EXPECT_EQ(log.path, "quorvane.log");
    EXPECT_EQ(log.note.rfind("history shift quorvane.5.log -> (delete) failed: ", 0), 0u) << log.note;
    EXPECT_EQ(ReadWhole("quorvane.log"), "prev\nnext\n");
}

TEST_F(RotationTest, HeldLogIsLeftAloneWithANote) {
    WriteWhole("quorvane.log", "live");
    WriteWhole("quorvane.1.log", "h1");
    int fd = open("quorvane.log", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // flock conflicts between open file descriptions, even within one process.
    const auto [path, note] = OpenAndClose();
    close(fd);
    EXPECT_EQ(path, "quorvane-" + std::to_string(getpid()) + ".log");
    EXPECT_EQ(note.rfind("rotation blocked (quorvane.log: ", 0), 0u) << note;
    EXPECT_NE(note.find(" [16]) -- another instance is most likely holding it, so this session logs to its own "
                        "pid-suffixed file and left the rotated history untouched"), std::string::npos) << note;
    EXPECT_EQ(ReadWhole("quorvane.log"), "live");
    EXPECT_EQ(ReadWhole("quorvane.1.log"), "h1");
}

// Processes that start logging in one folder at the same moment lose no line: each
// ends up in the shared log, a history file or the process's own file. Trials share the
// folder, so later ones also rotate earlier logs while others open them.
TEST_F(RotationTest, ProcessesStartingTogetherKeepEveryLine) {
    constexpr int kProcesses = 6, kLines = 50;
    const char* soak = std::getenv("QUORVANE_LOG_SOAK_TRIALS");
    const int trials = soak && *soak ? std::atoi(soak) : 20;
    for (int trial = 0; trial < trials; ++trial) {
        int barrier[2];
        ASSERT_EQ(pipe(barrier), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(barrier[1]);
                char c;
                (void)!read(barrier[0], &c, 1);  // returns when the parent closes its end
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                Detail::ResetLogForTesting();
                for (int l = 0; l < kLines; ++l)
                    LogInfo("trial " + std::to_string(trial) + " process " + std::to_string(p) + " line " +
                            std::to_string(l));
                std::fflush(stdout);
                _exit(0);
            }
            children.push_back(child);
        }
        close(barrier[0]);
        close(barrier[1]);  // releases every child at once
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::map<std::string, int> seen;
        const std::string prefix = "trial " + std::to_string(trial) + " ";
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (!entry.is_regular_file()) continue;
            std::istringstream in(ReadWhole(entry.path()));
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find("] trial ");
                if (at != std::string::npos && line.compare(at + 2, prefix.size(), prefix) == 0) ++seen[line.substr(at + 2)];
            }
        }
        for (int p = 0; p < kProcesses; ++p)
            for (int l = 0; l < kLines; ++l) {
                const std::string text = prefix + "process " + std::to_string(p) + " line " + std::to_string(l);
                ASSERT_EQ(seen[text], 1) << text << " in trial " << trial;
            }
    }
}

TEST_F(RotationTest, SessionHeaderLines) {
    std::string h = WriteSessionHeader("quorvane-77.log", "something failed");
    std::vector<std::string> lines;
    std::istringstream in(h);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], std::string(64, '='));
    EXPECT_EQ(lines[1], "SESSION START  pid=" + std::to_string(getpid()) + "  config=Release  log=quorvane-77.log");
    EXPECT_EQ(lines[2], "  cwd: " + dir_.string());
    EXPECT_EQ(lines[3], "  HOW TO READ THE END OF THIS FILE (#417):");
    EXPECT_EQ(lines[15], "    explanation.");
    EXPECT_EQ(lines[16], "  NOTE: something failed");
    EXPECT_EQ(lines[17], "  previous runs: quorvane.1.log .. quorvane.5.log");
    EXPECT_EQ(lines[18], std::string(64, '='));
    EXPECT_EQ(h.back(), '\n');
    EXPECT_EQ(WriteSessionHeader("quorvane.log", "").find("NOTE"), std::string::npos);
}

}  // namespace
