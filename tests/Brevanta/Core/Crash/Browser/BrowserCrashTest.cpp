// The browser's crash path as it ships: the browser runs in a child process and a fault
// signal leaves its report and dump in the profile.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "Crash/CrashTestFiles.h"
#include "ShellTestSupport.h"
#include "Support/CarriedPipelines.h"

namespace fs = std::filesystem;
using namespace CrashTest;

// The browser as it ships, under the X server with the software Vulkan driver: a fault
// signal after its first frame leaves the browser's report and dump in the profile.
TEST(CrashHandler, TheBrowserReportsAFaultInItsProfile) {
    ShellTest::ScratchFolder scratch;
    const fs::path from = ProgramBeside("brevanta-browser").parent_path();
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    // The engine writes its log into the program's folder, so the run gets a copy of it.
    for (const char* f : {"brevanta-browser", "BrevantaView.qvscene", "brevanta-256.png", "engine.archetypes.yaml"})
        fs::copy(from / f, bin / f);
    for (const char* d : {"CoreShaders", "core"}) fs::copy(from / d, bin / d, fs::copy_options::recursive);
    // With the pipelines the process's earlier run compiled, as a later start finds them.
    QvTest::CarriedPipelines::Give(bin);
    fs::create_directories(scratch.path() / "home");
    const fs::path profile = scratch.path() / "T";
    const fs::path err = scratch.path() / "browser.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(e, 2);
        ::setenv("HOME", (scratch.path() / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch.path() / "home").c_str(), 1);
        ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        const std::string program = (bin / "brevanta-browser").string(), folder = profile.string();
        // --verbose: the engine's boot table on stderr says when the first frame is drawn.
        ::execl(program.c_str(), program.c_str(), "--profile", folder.c_str(), "--verbose", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool drawn = false;
    for (int i = 0; i < 600 && !drawn; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        drawn = ReadFile(err).find("first frame presented") != std::string::npos;
        if (!drawn) ::usleep(100000);
    }
    ASSERT_TRUE(drawn) << ReadFile(err);
    ::kill(pid, SIGSEGV);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 139) << status;
    QvTest::CarriedPipelines::Keep(bin);

    fs::path report_path;
    const std::string report = OnlyReport(profile / "Crashes", &report_path);
    EXPECT_TRUE(std::regex_search(report, std::regex("^brevanta-crash-report/2\nprogram: brevanta-browser\n"
                                                     "version: \\d+\\.\\d+\\.\\d+ \\([0-9a-f]{12}\\)\n")))
        << report.substr(0, 300);
    EXPECT_NE(report.find("\nexception: 0xC0000005 EXCEPTION_ACCESS_VIOLATION\n"), std::string::npos);
    EXPECT_NE(report.find(" brevanta-browser\n"), std::string::npos);
    // The engine's and the loader's threads are listed, most with frames.
    const size_t threads = report.find("\nthreads:\n");
    ASSERT_NE(threads, std::string::npos);
    size_t with_frames = 0;
    for (const std::string& line : Lines(report.substr(threads + 10)))
        with_frames += std::regex_match(line, std::regex("  \\d+( \\S+){1,8}"));
    EXPECT_GE(with_frames, 2u);
    EXPECT_TRUE(std::regex_search(report, std::regex("\nend\nminidump: crash-\\S+\\.dmp\n$")));
    EXPECT_EQ(FilesEnding(profile / "Crashes", ".dmp").size(), 1u);
    EXPECT_NE(ReadFile(err).find("brevanta-browser: crashed with 0xC0000005 at "), std::string::npos);
}
