// The crash path as it ships: each test runs the crash harness (the handler and a fault
// switch) or the dump reader in a child process and reads what it leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Crash/CrashReports.h"
#include "Crash/CrashTestFiles.h"
#include "ShellTestSupport.h"

namespace fs = std::filesystem;
using namespace CrashTest;

namespace {

// The result of a child that has ended. The status stays -1 when no child was started.
struct Child {
    int status = -1;  // exit code, or 128 + the signal that ended it
    std::string out, err;
    // Wall time from just before the pipe and fork until the child was reaped, so it includes the
    // program's start.
    long ms = 0;
};

// A child still running: its stdout comes through a pipe, so a test can wait on a line.
struct Running {
    // Above 0 only while there is a child to reap; the destructor kills and waits on that
    // condition.
    pid_t pid = -1;
    // The read end of the child's stdout pipe, owned here and closed by the destructor.
    int out = -1;
    // A read can bring more than one line, so NextLine takes its line from the front and leaves
    // the rest for the next call or for Finish.
    std::string read;  // stdout read so far
    fs::path err;
    std::chrono::steady_clock::time_point start;
    Running() = default;
    // A copy would kill the same child and close the same descriptor a second time.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        // A test that stopped early leaves no child behind.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
};

// Fills a Running given by reference because ASSERT macros need a function that returns void.
// Stdout goes to a pipe, so a test can wait on it, and stderr to a file, so that only one stream
// has to be drained while the child runs.
void StartChild(Running& r, const fs::path& program, const std::vector<std::string>& args, const fs::path& scratch) {
    // The name is fixed and the child truncates it on opening, so a second child in the same
    // scratch folder replaces the first one's text; Finish has read it into Child by then.
    r.err = scratch / "child.err";
    r.start = std::chrono::steady_clock::now();
    int fds[2];
    // With O_CLOEXEC both original pipe descriptors vanish at exec, while the copy that dup2 puts
    // on stdout does not carry the flag and stays open. The parent sees the end of output once the
    // last write end is closed, so it closes its own right after the fork.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r.pid = ::fork();
    if (r.pid == 0) {
        int e = ::open(r.err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fds[1], 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        std::string path = program.string();
        argv.push_back(path.data());
        std::vector<std::string> copy = args;
        // The vector stores bare pointers into path and copy, so neither may change or go out of
        // scope before execv. The copy is there because argv wants writable characters and args is
        // const.
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    r.out = fds[0];
}

// Blocks until the child's next line (without its line feed); empty at the end of its output.
std::string NextLine(Running& r) {
    for (;;) {
        // The buffer is searched before reading, since a line may have arrived with an earlier one
        // and a read could then block for output that does not come.
        const size_t feed = r.read.find('\n');
        if (feed != std::string::npos) {
            std::string line = r.read.substr(0, feed);
            r.read.erase(0, feed + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = ::read(r.out, buffer, sizeof buffer);
        // A read interrupted by a signal has failed without reaching the end of the output, so it
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A last line without its line feed is not returned, but it stays in r.read and Finish
        // passes it on as output.
        if (n <= 0) return "";
        r.read.append(buffer, size_t(n));
    }
}

// Reads the rest of the child's output, then waits for its end.
Child Finish(Running& r) {
    Child c;
    // StartChild may have stopped at a failed pipe or fork; the result then keeps its status of
    // -1.
    if (r.pid <= 0) return c;
    char buffer[4096];
    // The pipe is emptied before the wait: a child that writes more than the pipe holds blocks
    // until someone reads, and waiting for its end first would hang both.
    for (;;) {
        const ssize_t n = ::read(r.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.read.append(buffer, size_t(n));
    }
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    // Once reaped, the id may be given to another process, so it is cleared before the destructor
    // can send a signal to it.
    r.pid = -1;
    c.ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start).count());
    // An exit code is kept as it is and a signal is moved above 128: SIGKILL, signal 9, gives 137.
    // A child that exits with 139 and one ended by SIGSEGV, 128 + 11, read the same here.
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    c.out = std::move(r.read);
    // Read after the wait, when the child has written all it is going to write.
    c.err = ReadFile(r.err);
    return c;
}

Child RunChild(const fs::path& program, const std::vector<std::string>& args, const fs::path& scratch) {
    // Lives only for this call; the result is moved out of it before its destructor closes the
    // pipe.
    Running r;
    StartChild(r, program, args, scratch);
    return Finish(r);
}

// Kept apart from Harness so that a test which must act while the child runs can hand the same
// arguments to StartChild.
std::vector<std::string> HarnessArgs(const fs::path& folder, const std::string& kind, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--folder", folder.string(), "--kind", kind};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

Child Harness(const fs::path& folder, const std::string& kind, const fs::path& scratch,
              std::vector<std::string> extra = {}) {
    return RunChild(ProgramBeside("crash-harness"), HarnessArgs(folder, kind, std::move(extra)), scratch);
}

// The value after "name " on the report's register line.
std::string RegisterLine(const std::string& text, const std::string& name) {
    // The line feeds on both sides pin a whole line of exactly 16 digits. The first match wins, so
    // text with several threads has to be cut to the wanted one first; a register that is not
    // there gives an empty string.
    std::smatch m;
    std::regex re("\n  " + name + " (0x[0-9A-F]{16})\n");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

}  // namespace

TEST(CrashHandler, NullReadLeavesTheWholeReportAndItsDump) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    // Taken on both sides of the run because the crash's second is not known exactly; each second
    // from before to after is accepted as the stamp in the file name.
    const time_t before = ::time(nullptr);
    Child c = Harness(folder, "null-read", scratch.path());
    const time_t after = ::time(nullptr);
    // 128 + 11, the status a shell gives for an end by SIGSEGV.
    EXPECT_EQ(c.status, 139);
    fs::path report_path;
    const std::string report = OnlyReport(folder, &report_path);
    ASSERT_FALSE(report.empty());

    // The name carries the crash's UTC time and the process id.
    std::smatch m;
    const std::string name = report_path.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex("crash-(\\d{8}T\\d{6})Z-(\\d+)\\.txt")));
    bool time_matches = false;
    // The stamp is built with gmtime_r since the name holds UTC; a local time would fail on a
    // machine in another zone.
    for (time_t t = before; t <= after; ++t) {
        char stamp[32];
        tm parts{};
        gmtime_r(&t, &parts);
        strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &parts);
        time_matches |= m[1].str() == stamp;
    }
    EXPECT_TRUE(time_matches) << name;
    // Demanded again in the process and thread lines below: on Linux the main thread's id equals
    // the process id, and this fault is on the main thread.
    const std::string pid = m[2].str();

    const std::vector<std::string> lines = Lines(report);
    // Entry i is matched against line i, so the order is part of the check. The code below also
    // counts on it, taking lines[9] as the address line.
    const std::vector<std::string> expected = {
        "^brevanta-crash-report/2$", "^program: crash-harness$", "^version: test-version 1\\.0$",
        "^time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$", "^process: " + pid + "$", "^thread: " + pid + "$",
        "^uptime-ms: \\d+$", "^exception: 0xC0000005 EXCEPTION_ACCESS_VIOLATION$", "^flags: 0x0$",
        "^address: crash-harness\\+0x[0-9A-F]+$", "^access: read 0x0000000000000000$", "^parameters: 0x0 0x0$",
        "^code:( [0-9A-F]{2}){1,32}$", "^registers:$"};
    // 14 fixed lines and 18 registers make 32; with fewer, the loops below would index past the
    // end.
    ASSERT_GE(lines.size(), expected.size() + 18);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(expected[i]))) << lines[i] << " vs " << expected[i];
    const char* regs[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8",
                          "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "eflags"};
    for (size_t i = 0; i < 18; ++i)
        EXPECT_TRUE(std::regex_match(lines[expected.size() + i], std::regex(std::string("  ") + regs[i] + " 0x[0-9A-F]{16}")))
            << lines[expected.size() + i];
    size_t at = expected.size() + 18;
    ASSERT_EQ(lines[at], "stack:");
    size_t frames = 0;
    for (++at; at < lines.size() && lines[at] != "modules:"; ++at, ++frames)
        EXPECT_TRUE(std::regex_match(lines[at], std::regex("  \\d+ ([^ +]+\\+0x[0-9A-F]+|0x[0-9A-F]{16})"))) << lines[at];
    EXPECT_GE(frames, 2u);
    // The faulting instruction's frame is the first, at the exception address.
    EXPECT_EQ(lines[expected.size() + 19].substr(4), lines[9].substr(9));
    EXPECT_NE(report.find("\n  0x"), std::string::npos);
    // The tail's order is fixed: modules, breadcrumbs, threads, "end", and then the dump's name as
    // the last line, after "end".
    EXPECT_TRUE(std::regex_search(report, std::regex("\nmodules:\n(  0x[0-9A-F]{16} 0x[0-9A-F]{8} 0x[0-9A-F]{8} \\S+\n)+"
                                                     "breadcrumbs: 0 of 0\nthreads:\n(  \\d+.*\n)*end\nminidump: crash-\\d{8}T\\d{6}Z-" +
                                                     pid + "\\.dmp\n$")))
        << report;
    EXPECT_NE(report.find(" crash-harness\n"), std::string::npos);
    EXPECT_NE(report.find(" libc.so.6\n"), std::string::npos);

    // Drops the four characters of ".txt"; report and dump share the rest of the name.
    const std::string stem = name.substr(0, name.size() - 4);
    EXPECT_TRUE(fs::exists(folder / (stem + ".dmp")));
    // The whole of stderr is compared, so an additional line from the handler or the harness would
    // fail too.
    EXPECT_EQ(c.err, "crash-harness: crashed with 0xC0000005 at " + lines[9].substr(9) + "; crash report: " +
                         folder.string() + "/" + name + "\n");
}

TEST(CrashHandler, EachKindReportsWhatItStandsFor) {
    // One kind of fault with the results that tell it from the others. Status 134 is 128 + 6 for
    // SIGABRT, and 139 is the fault signal.
    struct Case {
        const char* kind;
        int status;
        const char* exception;
        const char* detail;  // a line the report must hold
    };
    // The exception line separates the families and the parameters separate cases inside one:
    // abort gives 0x1 and the pure virtual call 0x2 under the same code, while an uncaught
    // exception has no parameters. A stack overflow also ends with 139 and differs from a plain
    // bad access by its exception code.
    std::vector<Case> cases = {
        {"null-write", 139, "0xC0000005 EXCEPTION_ACCESS_VIOLATION", "\naccess: write 0x0000000000000000\n"},
        {"memcpy", 139, "0xC0000005 EXCEPTION_ACCESS_VIOLATION", "\naccess: write 0x"},
        {"abort", 134, "0xE0425256 BREVANTA_RUNTIME_FAILURE", "\nparameters: 0x1\ncode:"},
        {"pure-virtual", 134, "0xE0425256 BREVANTA_RUNTIME_FAILURE", "\nparameters: 0x2\n"},
        {"uncaught", 134, "0xE06D7363 CXX_EXCEPTION", "\nparameters:\n"},
        {"stack-overflow", 139, "0xC00000FD EXCEPTION_STACK_OVERFLOW", "\nend\nminidump: crash-"},
    };
    // glibc, and the sanitizer's allocator (the harness aborts on its reports), report a
    // double free by aborting.
    cases.push_back({"double-free", 134, "0xE0425256 BREVANTA_RUNTIME_FAILURE", "\nparameters: 0x1\n"});
#if !defined(__SANITIZE_ADDRESS__)
    // glibc finds the overrun on free, unless the damage faults first; the sanitizer's
    // allocator keeps no neighbour to check.
    cases.push_back({"heap-overrun", 134, "0xE0425256 BREVANTA_RUNTIME_FAILURE", "\nparameters: 0x1\n"});
#endif
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // A new folder for each kind, so that the report read below is this kind's and not an
        // earlier one's.
        ShellTest::ScratchFolder scratch;
        const fs::path folder = scratch.path() / "Crashes";
        Child c = Harness(folder, k.kind, scratch.path());
        EXPECT_EQ(c.status, k.status);
        const std::string report = OnlyReport(folder);
        EXPECT_NE(report.find(std::string("\nexception: ") + k.exception + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find(k.detail), std::string::npos) << report;
        // The kinds that end by abort carry flag 0x1, where the null read above has 0x0.
        if (k.status == 134) {
            EXPECT_NE(report.find("\nflags: 0x1\n"), std::string::npos);
        }
        // The first ten characters are the code alone, "0x" and eight digits, as in 0xC0000005;
        // the name after it is not in the stderr line.
        EXPECT_NE(c.err.find(std::string("crash-harness: crashed with ") + std::string(k.exception).substr(0, 10)),
                  std::string::npos)
            << c.err;
    }
}

TEST(CrashHandler, ALoaderThreadFaultNamesThatThread) {
    ShellTest::ScratchFolder scratch;
    Child c = Harness(scratch.path() / "Crashes", "loader", scratch.path());
    EXPECT_EQ(c.status, 139);
    std::smatch m;
    // The harness prints the id of the thread that is to fault, which the report has to name in
    // its thread line.
    ASSERT_TRUE(std::regex_search(c.out, m, std::regex("faulting-thread (\\d+)"))) << c.out;
    const std::string report = OnlyReport(scratch.path() / "Crashes");
    EXPECT_NE(report.find("\nthread: " + m[1].str() + "\n"), std::string::npos) << report;
    // The main thread, waiting for it, is among the other threads.
    std::smatch p;
    // The process id doubles as the main thread's id, so it is what to look for in the thread
    // list.
    ASSERT_TRUE(std::regex_search(report, p, std::regex("\nprocess: (\\d+)\n")));
    EXPECT_TRUE(std::regex_search(report, std::regex("\nthreads:\n(  .*\n)*  " + p[1].str() + " ")));
}

// A fault signal another process sends, as the browser gets one: it carries no fault
// address, and here it lands on a second thread while the main thread waits in a join, so
// the hand-off to the minidump thread starts off the main thread.
TEST(CrashHandler, AFaultSignalSentToASecondThreadIsReportedForIt) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    Running r;
    StartChild(r, ProgramBeside("crash-harness"), HarnessArgs(folder, "signalled", {}), scratch.path());
    // Waiting for this line gives the thread's id and holds the signal back until the child has
    // announced that it is waiting.
    const std::string line = NextLine(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex("waiting (\\d+)"))) << line;
    const std::string tid = m[1].str();
    // tgkill aims at one thread. A signal sent with kill goes to the process, and the kernel may
    // deliver it to any thread that does not block it, such as the main one.
    ASSERT_EQ(::syscall(SYS_tgkill, r.pid, std::stoi(tid), SIGSEGV), 0);
    // Saved now because Finish sets r.pid to -1.
    const std::string pid = std::to_string(r.pid);
    Child c = Finish(r);
    EXPECT_EQ(c.status, 139);
    const std::string report = OnlyReport(folder);
    EXPECT_NE(report.find("\nprocess: " + pid + "\nthread: " + tid + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nexception: 0xC0000005 EXCEPTION_ACCESS_VIOLATION\n"), std::string::npos) << report;
    // The second parameter has to be 0x0, as this signal brings no fault address; the first is
    // left open.
    EXPECT_TRUE(std::regex_search(report, std::regex("\nparameters: 0x[0-9A-F]+ 0x0\n"))) << report;
    // The main thread, in its join, is among the other threads.
    EXPECT_TRUE(std::regex_search(report, std::regex("\nthreads:\n(  .*\n)*  " + pid + " "))) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\nend\nminidump: crash-\\S+\\.dmp\n$"))) << report;
    EXPECT_EQ(FilesEnding(folder, ".dmp").size(), 1u);
    // One line, the handler's (the thread waits inside libc): a sanitizer's report would be more.
    EXPECT_TRUE(std::regex_match(c.err, std::regex("crash-harness: crashed with 0xC0000005 at \\S+\\+0x[0-9A-F]+; crash report: "
                                                   "\\S+\\.txt\n")))
        << c.err;
}

TEST(CrashHandler, RecursionsFoldIntoRuns) {
    ShellTest::ScratchFolder scratch;
    {
        Child c = Harness(scratch.path() / "two", "two-function-recursion", scratch.path());
        EXPECT_EQ(c.status, 139);
        const std::string report = OnlyReport(scratch.path() / "two");
        const size_t begin = report.find("\nstack:\n"), end = report.find("\nmodules:\n");
        ASSERT_NE(begin, std::string::npos);
        // Skips the eight characters of "\nstack:\n" and stops before the line feed ahead of
        // "modules:", leaving just the stack's lines.
        const std::vector<std::string> lines = Lines(report.substr(begin + 8, end - begin - 8));
        // The gap line is counted apart from the frame lines, and its index is kept to show where
        // the stack was cut.
        size_t runs = 0, hidden = 0, hidden_at = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(" frames not shown") != std::string::npos) {
                ++hidden;
                hidden_at = i;
            } else {
                ++runs;
            }
        }
        // 64 lines stand before the gap, at indexes 0 to 63, so at most 96 - 64 = 32 may follow
        // it. More than 64 in total means that the outer end of the stack is shown as well.
        EXPECT_LE(runs, 96u);
        EXPECT_GT(runs, 64u);
        EXPECT_EQ(hidden, 1u);
        EXPECT_EQ(hidden_at, 64u);
        EXPECT_TRUE(std::regex_match(lines[hidden_at], std::regex("  \\.\\.\\. \\d+ frames not shown")));
    }
    {
        Child c = Harness(scratch.path() / "self", "self-recursion", scratch.path());
        EXPECT_EQ(c.status, 139);
        const std::string report = OnlyReport(scratch.path() / "self");
        // Here the equal frames fold into one line with a count, where the two-function case above
        // needs a gap.
        EXPECT_TRUE(std::regex_search(report, std::regex("\n  \\d+ crash-harness\\+0x[0-9A-F]+ \\(repeated 50000 times\\)\n")))
            << report.substr(0, 4000);
    }
}

TEST(CrashHandler, TwoThreadsCrashingAtOnceGiveOneReport) {
    ShellTest::ScratchFolder scratch;
    Child c = Harness(scratch.path() / "Crashes", "two-threads", scratch.path());
    EXPECT_EQ(c.status, 139);
    // The harness prints this text when a fault handler gives control back to a thread that
    // crashed; the thread that comes second must not get that far.
    EXPECT_EQ(c.err.find("a crashing thread returned"), std::string::npos);
    EXPECT_EQ(FilesEnding(scratch.path() / "Crashes", ".txt").size(), 1u);
    // The losing thread adds no message of its own, just as it adds no report.
    EXPECT_EQ(Lines(c.err).size(), 1u) << c.err;
}

TEST(CrashHandler, TheWatchdogEndsAHungDump) {
    ShellTest::ScratchFolder scratch;
    // This switch makes the dump hang, so the process can end only when the watchdog steps in.
    Child c = Harness(scratch.path() / "Crashes", "null-read", scratch.path(), {"--switch", "1"});
    EXPECT_EQ(c.status, 139);
    // Together with the lower bound this frames the wait: under 2000 the crashing thread would not
    // have waited for the dump, and from 4500 on the watchdog would have come too late. The time
    // includes starting the harness.
    EXPECT_LT(c.ms, 4500);
    EXPECT_GE(c.ms, 2000);  // the crashing thread waited for the dump
    const std::string report = OnlyReport(scratch.path() / "Crashes");
    // The name of the dump is added after "end" once there is a dump, so a report that stops at
    // "end" has none to point to.
    EXPECT_TRUE(report.size() > 4 && report.compare(report.size() - 4, 4, "end\n") == 0) << report;
    EXPECT_TRUE(FilesEnding(scratch.path() / "Crashes", ".dmp").empty());
}

TEST(CrashHandler, OtherThreadsAreListedWithTheirFrames) {
    ShellTest::ScratchFolder scratch;
    Child c = Harness(scratch.path() / "Crashes", "threads", scratch.path());
    EXPECT_EQ(c.status, 139);
    const std::string report = OnlyReport(scratch.path() / "Crashes");
    const size_t begin = report.find("\nthreads:\n"), end = report.find("\nend\n");
    ASSERT_NE(begin, std::string::npos);
    // Skips the ten characters of "\nthreads:\n"; the - 9 keeps the line feed before "end", so the
    // last thread's line stays whole.
    const std::vector<std::string> lines = Lines(report.substr(begin + 10, end - begin - 9));
    size_t with_frames = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("  \\d+(( \\S+)*)"))) << line;
        std::string frames = m[1].str();
        // Each frame is written with one space before it, so the spaces in the captured part count
        // the frames; a thread without frames gives 0.
        size_t n = size_t(std::count(frames.begin(), frames.end(), ' '));
        EXPECT_LE(n, 8u);
        // Adds 1 for a thread with at least two frames, one of them in the harness's own code.
        // Exactly two threads have to qualify; others may be listed without such frames.
        with_frames += n >= 2 && frames.find(" crash-harness+0x") != std::string::npos;
    }
    EXPECT_EQ(with_frames, 2u) << report.substr(begin);
}

TEST(CrashHandler, FoldersAtCrashTime) {
    ShellTest::ScratchFolder scratch;
    {
        // Below a regular file no folder can be made, not even by root.
        std::ofstream(scratch.path() / "file") << "x";
        const fs::path folder = scratch.path() / "file" / "Crashes";
        Child c = Harness(folder, "null-read", scratch.path());
        EXPECT_EQ(c.status, 139);
        // With no file to write to, the full report follows the message on stderr. It still closes
        // with "end", and no dump line comes after it.
        EXPECT_TRUE(std::regex_search(
            c.err, std::regex("^crash-harness: crashed with 0xC0000005 at crash-harness\\+0x[0-9A-F]+; no crash report "
                              "could be written\nbrevanta-crash-report/2\n(.*\n)*breadcrumbs: 0 of 0\nthreads:\n(.*\n)*end\n$")))
            << c.err;
    }
    {
        // None of the three levels exists yet, so the handler has to make the parents as well.
        const fs::path folder = scratch.path() / "a" / "b" / "c";
        Child c = Harness(folder, "null-read", scratch.path());
        EXPECT_EQ(c.status, 139);
        EXPECT_EQ(FilesEnding(folder, ".txt").size(), 1u);
        // Only the owner may enter the folder that holds reports and dumps. The mask leaves out
        // special bits such as set-group-ID, which a parent folder can pass on.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    {
        // A small report buffer: the first half is cut, the report still ends with "end".
        const fs::path folder = scratch.path() / "small";
        Child c = Harness(folder, "breadcrumbs", scratch.path(), {"--switch", "3"});
        EXPECT_EQ(c.status, 139);
        const std::string report = OnlyReport(folder);
        // rfind with position 0 can match only at the very start, so this asks whether the report
        // begins with its header.
        EXPECT_EQ(report.rfind("brevanta-crash-report/2\n", 0), 0u);
        // 2 * 1024 + 64 = 2112 bytes at most, the dump's name included.
        EXPECT_LE(report.size(), 2 * 1024u + 64);
        // The breadcrumbs stand before the thread list, so with them gone and the threads, the
        // header and "end" present, the cut lies inside the report and not at its tail.
        EXPECT_EQ(report.find("breadcrumbs:"), std::string::npos);
        EXPECT_NE(report.find("\nthreads:\n"), std::string::npos);
        EXPECT_TRUE(std::regex_search(report, std::regex("\nend\nminidump: \\S+\\.dmp\n$"))) << report.substr(report.size() - 200);
    }
}

TEST(CrashHandler, TheDumpReadsBackWithTheReportsRegistersAndThreads) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    Child c = Harness(folder, "threads", scratch.path());
    EXPECT_EQ(c.status, 139);
    const std::string report = OnlyReport(folder);
    auto dumps = FilesEnding(folder, ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // The reader runs as a program of its own, so the dump is judged by its file alone.
    Child dump = RunChild(ProgramBeside("brevanta-dump"), {dumps[0].string()}, scratch.path());
    ASSERT_EQ(dump.status, 0) << dump.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("\nthread: (\\d+)\n")));
    const std::string crashed = m[1].str();
    const size_t at = dump.out.find("\nthread " + crashed + " crashed\n");
    ASSERT_NE(at, std::string::npos) << dump.out;
    // The text starts at the crashed thread, so the first "rip" and "rsp" found are its own and
    // not those of a thread listed earlier.
    const std::string block = dump.out.substr(at);
    EXPECT_EQ(RegisterLine(block, "rip"), RegisterLine(report, "rip"));
    EXPECT_EQ(RegisterLine(block, "rsp"), RegisterLine(report, "rsp"));
    // Two missing registers would compare equal as empty strings; this rules that out.
    EXPECT_FALSE(RegisterLine(report, "rip").empty());
    // The leading digit 1 to 9 demands a stack with at least one byte in the dump.
    EXPECT_TRUE(std::regex_search(block, std::regex("\n  stack 0x[0-9A-F]{16} [1-9]\\d* bytes\n")));

    const size_t threads = report.find("\nthreads:\n");
    size_t listed = 0;
    for (const std::string& line : Lines(report.substr(threads + 10))) {
        // The line with the dump's name follows "end" and is not a thread.
        if (line == "end") break;
        std::smatch t;
        ASSERT_TRUE(std::regex_search(line, t, std::regex("^  (\\d+)")));
        // A thread whose context did not arrive in time (a loaded machine) is in the dump
        // by id alone.
        const bool inDump = dump.out.find("\nthread " + t[1].str() + "\n") != std::string::npos ||
                            dump.out.find("\nthread " + t[1].str() + " no-context\n") != std::string::npos;
        EXPECT_TRUE(inDump) << t[1] << "\n" << dump.out;
        ++listed;
    }
    EXPECT_GE(listed, 2u);

    // A malformed file is refused with a reason.
    std::string bytes = ReadFile(dumps[0]);
    // Losing three bytes at the tail is enough: the reader has to notice, say why on stderr and
    // exit with 1.
    std::ofstream(scratch.path() / "cut.dmp", std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    Child cut = RunChild(ProgramBeside("brevanta-dump"), {(scratch.path() / "cut.dmp").string()}, scratch.path());
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("cut short"), std::string::npos) << cut.err;
}

TEST(CrashHandler, AFailedDumpLeavesNoFileAndNoLine) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    // This switch makes the dump fail, while the report written for the same crash has to stay
    // complete.
    Child c = Harness(folder, "threads", scratch.path(), {"--switch", "2"});
    EXPECT_EQ(c.status, 139);
    const std::string report = OnlyReport(folder);
    EXPECT_TRUE(report.size() > 5 && report.compare(report.size() - 5, 5, "\nend\n") == 0) << report;
    EXPECT_TRUE(FilesEnding(folder, ".dmp").empty());
    // Without dumps asked for there is neither.
    const fs::path off = scratch.path() / "off";
    // Has its own folder because the first one already holds a report.
    c = Harness(off, "null-read", scratch.path(), {"--no-dumps"});
    EXPECT_EQ(c.status, 139);
    EXPECT_EQ(OnlyReport(off).find("minidump:"), std::string::npos);
    EXPECT_TRUE(FilesEnding(off, ".dmp").empty());
}

// A program that returns with a block it dropped: under AddressSanitizer the leak check at
// exit reports it and aborts, which is the sanitizer's verdict and not a crash to report.
TEST(CrashHandler, TheLeakCheckAtExitIsNoCrash) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    Child c = Harness(folder, "leak-at-exit", scratch.path());
#if defined(__SANITIZE_ADDRESS__)
    // 134 is also what a reported abort gives, so the status alone decides nothing here: the
    // missing "crashed" line and the empty folder below show that the handler stayed out of it.
    EXPECT_EQ(c.status, 134);
    EXPECT_NE(c.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("1337 byte(s) leaked"), std::string::npos) << c.err;
#else
    // Without the leak check nothing looks at the dropped block, and the program returns normally.
    EXPECT_EQ(c.status, 0);
#endif
    EXPECT_EQ(c.err.find("crashed"), std::string::npos) << c.err;
    EXPECT_TRUE(FilesEnding(folder, ".txt").empty());
    EXPECT_TRUE(FilesEnding(folder, ".dmp").empty());
}

TEST(CrashHandler, PruningKeepsADumpOnlyWhenItsReportNamesIt) {
    ShellTest::ScratchFolder scratch;
    const fs::path folder = scratch.path() / "Crashes";
    Child c = Harness(folder, "null-read", scratch.path());
    ASSERT_EQ(c.status, 139);
    fs::path report;
    std::string text = OnlyReport(folder, &report);
    // The result counts the files removed: 0 while the report names its dump, 1 once it does not.
    // Both calls pass the same arguments, so the edit between them alone makes the difference.
    EXPECT_EQ(Oskeldar::Brevanta::Browser::PruneCrashReports(folder, 10), 0u);
    EXPECT_EQ(FilesEnding(folder, ".dmp").size(), 1u);
    // The same report without its last line no longer names the dump.
    text.erase(text.rfind("minidump: "));
    // Rewritten under the same name, so the pair still matches by file name and only the text has
    // lost the link.
    std::ofstream(report, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(Oskeldar::Brevanta::Browser::PruneCrashReports(folder, 10), 1u);
    EXPECT_TRUE(FilesEnding(folder, ".dmp").empty());
    EXPECT_EQ(FilesEnding(folder, ".txt").size(), 1u);
}

TEST(CrashHandler, BreadcrumbsAndTheReplacedFilter) {
    ShellTest::ScratchFolder scratch;
    {
        Child c = Harness(scratch.path() / "crumbs", "breadcrumbs", scratch.path());
        EXPECT_EQ(c.status, 139);
        const std::string report = OnlyReport(scratch.path() / "crumbs");
        // The \1 requires all three entries to carry the thread id captured in the first. The
        // window-size entry with its x3 takes one line and counts once, so the heading says 3.
        EXPECT_TRUE(std::regex_search(report,
                                      std::regex("\nbreadcrumbs: 3 of 3\n"
                                                 "  \\d+\\.\\d{3} (\\d+) navigate 0 0 https://example\\.test/a\n"
                                                 "  \\d+\\.\\d{3} \\1 window-size 800 600 x3\n"
                                                 "  \\d+\\.\\d{3} \\1 typed 7 2 a\\?b\\?c\nthreads:\n")))
            << report;
    }
    {
        Child c = Harness(scratch.path() / "filter", "filter-replaced", scratch.path());
        EXPECT_EQ(c.status, 139);
        // The harness puts another handler in place after the first; its text must not show up,
        // and the report has to be written all the same.
        EXPECT_EQ(c.err.find("foreign handler"), std::string::npos);
        const std::string report = OnlyReport(scratch.path() / "filter");
        EXPECT_TRUE(std::regex_search(report, std::regex("\nbreadcrumbs: 1 of 1\n  \\d+\\.\\d{3} \\d+ mark 0 0 filter-replaced\n")))
            << report;
    }
    {
        // This kind ends without a crash, so its findings come through stdout and the status is 0.
        Child c = Harness(scratch.path() / "twice", "second-install", scratch.path());
        EXPECT_EQ(c.status, 0);
        // The minidump thread and the watchdog from the first install, none from the second.
        EXPECT_EQ(c.out, "threads +2 +0 reporters 2\n");
    }
}
