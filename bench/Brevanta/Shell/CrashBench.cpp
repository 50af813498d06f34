// Breadcrumbs::Add with two threads adding at once, and the time from a fault to the end
// of the crashed process with its report and dump written (the crash harness in a child).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Core/Breadcrumbs.h"

namespace fs = std::filesystem;
using Oskeldar::Brevanta::Crash::BreadcrumbKind;
using Oskeldar::Brevanta::Crash::Breadcrumbs;

namespace {

void BM_BreadcrumbAddTwoThreads(benchmark::State& state) {
    static Breadcrumbs store;
    if (state.thread_index() == 0) {
        // Two threads adding distinct records: every add is counted, none lost.
        Breadcrumbs check;
        auto add = [&](std::uint32_t who) {
            for (std::uint32_t i = 0; i < 100000; ++i) check.Add(BreadcrumbKind::Key, who, i, "key");
        };
        std::thread a(add, 1), b(add, 2);
        a.join();
        b.join();
        if (check.Count() != 200000) state.SkipWithError("breadcrumbs were lost under two threads");
    }
    std::uint32_t i = 0;
    for (auto _ : state) store.Add(BreadcrumbKind::Key, std::uint32_t(state.thread_index()), i++, "key");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BreadcrumbAddTwoThreads)->Threads(2);

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs the harness's null-read into folder; returns its exit code and sets seconds to the
// time from the fault (the harness's stamp) to the moment the process was reaped.
int CrashOnce(const fs::path& folder, double* seconds = nullptr) {
    const fs::path harness = fs::read_symlink("/proc/self/exe").parent_path() / "crash-harness";
    const fs::path out = folder.string() + ".out";
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(null, 2);
        ::dup2(o, 1);
        ::execl(harness.c_str(), harness.c_str(), "--folder", folder.c_str(), "--kind", "null-read", "--stamp",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const long long ended = MonotonicNs();
    long long fault = 0;
    if (std::sscanf(ReadAll(out).c_str(), "fault-at %lld", &fault) != 1) return -1;
    if (seconds) *seconds = double(ended - fault) / 1e9;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_FaultToProcessEnd(benchmark::State& state) {
    char pattern[] = "/tmp/br-crash-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
    const fs::path folder = pattern;
    // The run being timed must leave a whole report that names its dump.
    if (CrashOnce(folder / "check") != 139) return state.SkipWithError("crash-harness did not end with 139");
    bool whole = false;
    for (const auto& e : fs::directory_iterator(folder / "check")) {
        if (e.path().extension() != ".txt") continue;
        std::string text = ReadAll(e.path());
        std::string stem = e.path().stem().string();
        whole = text.find("\nend\nminidump: " + stem + ".dmp\n") != std::string::npos &&
                fs::exists(folder / "check" / (stem + ".dmp"));
    }
    if (!whole) return state.SkipWithError("the report or its dump is missing");
    int n = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (CrashOnce(folder / std::to_string(n++), &seconds) != 139) state.SkipWithError("a crash run failed");
        state.SetIterationTime(seconds);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_FaultToProcessEnd)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace
