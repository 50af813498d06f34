// crash-harness --folder F --kind K [--version V] [--switch N] [--no-dumps] [--stamp]
// Installs the crash handler and faults as the kind asks; the crash tests read what it
// leaves behind. "second-install" prints the threads each install added and exits normally;
// "signalled" prints a second thread's id and waits there for the test's fault signal;
// "leak-at-exit" drops a block and returns, for the sanitizer's leak check at exit.
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>

#include "Core/Breadcrumbs.h"
#include "Core/Crash/CrashHandler.h"
#include "Core/CrashTest.h"

namespace Crash = Oskeldar::Brevanta::Crash;

#if defined(__SANITIZE_ADDRESS__)
// The fault signals are left to the crash handler under test, and what the sanitizer's
// allocator finds (a double free, an overrun) ends in an abort that the handler reports.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:abort_on_error=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer waits a second at every exit while other threads still run, for their
// late races. The harness ends in the crash handler's _exit, which runs no destructors, and
// its other threads are parked there: a short wait keeps the window and saves a second per
// case (the crash tests start about 30 harnesses a pass).
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=20"; }
#endif

namespace {

volatile int g_sink = 0;

std::set<std::string> TaskIds() {
    std::set<std::string> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        ::closedir(d);
    }
    return ids;
}

// Tasks alive now that were not in `earlier`. Counting ids rather than entries keeps a
// thread that was still leaving the task list at the first look from hiding a new one.
int TasksAddedSince(const std::set<std::string>& earlier) {
    int n = 0;
    for (const std::string& id : TaskIds()) n += earlier.count(id) == 0;
    return n;
}

// The recursions below end in a fault, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Winfinite-recursion"

[[gnu::noinline]] void Fault() { Crash::RaiseCrashTestFault(Crash::CrashTestKind::NullRead); }

[[gnu::noinline, gnu::optimize("no-optimize-sibling-calls")]] void SelfRecurse(int n) {
    if (n > 0) SelfRecurse(n - 1); else Fault();
    g_sink = g_sink + 1;
}

void PingB(int n);
[[gnu::noinline, gnu::optimize("no-optimize-sibling-calls")]] void PingA(int n) {
    if (n > 0) PingB(n - 1); else Fault();
    g_sink = g_sink + 1;
}
[[gnu::noinline, gnu::optimize("no-optimize-sibling-calls")]] void PingB(int n) {
    if (n > 0) PingA(n - 1); else Fault();
    g_sink = g_sink + 2;
}

std::atomic<int> g_waiting{0};

[[gnu::noinline]] void ParkedThread() {
    g_waiting.fetch_add(1);
    for (;;) ::pause();
}

void ForeignHandler(int) {
    static const char text[] = "crash-harness: foreign handler ran\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(3);
}

}  // namespace

// Outside the unnamed namespace, so the compiler cannot see every class that derives.
struct Base {
    Base();
    virtual ~Base() = default;
    virtual void Run() = 0;
};
// Calling the pure function while the base is being built reaches __cxa_pure_virtual; the
// barrier keeps the compiler from knowing which object it calls.
Base* volatile g_object = nullptr;
[[gnu::noinline]] void CallStored() { g_object->Run(); }
Base::Base() {
    g_object = this;
    CallStored();
}
struct Derived : Base {
    void Run() override { g_sink = 1; }
};

int main(int argc, char** argv) {
    Crash::CrashHandlerSettings settings;
    settings.program = "crash-harness";
    settings.version = "test-version 1.0";
    std::string kind = "null-read";
    bool stamp = false;  // print the monotonic time in nanoseconds just before the fault
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--folder") settings.crash_folder = value, ++i;
        else if (arg == "--kind") kind = value, ++i;
        else if (arg == "--version") settings.version = value, ++i;
        else if (arg == "--switch") settings.test_switch = std::uint8_t(std::atoi(value.c_str())), ++i;
        else if (arg == "--no-dumps") settings.write_minidumps = false;
        else if (arg == "--stamp") stamp = true;
    }
    // Counted before the install. ThreadSanitizer starts a thread of its own with the
    // process's first other thread: one started and ended here starts it first.
    std::thread([] {}).join();
    const std::set<std::string> at_start = TaskIds();
    Crash::InstallCrashHandler(settings);
    auto& crumbs = Crash::Breadcrumbs::Global();

    if (kind == "second-install") {
        // The reporter threads may still be starting (the first can start the second): wait
        // until the tasks the first install counts are there, at most 10 s.
        int added = TasksAddedSince(at_start);
        for (int i = 0; i < 10000 && added < Crash::CrashReporterThreads(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            added = TasksAddedSince(at_start);
        }
        const std::set<std::string> before = TaskIds();
        Crash::InstallCrashHandler(settings);
        std::printf("threads +%d +%d reporters %d\n", added, TasksAddedSince(before),
                    Crash::CrashReporterThreads());
        return 0;
    }
    if (kind == "leak-at-exit") {
        void* dropped = std::malloc(1337);
        std::printf("dropped %p\n", dropped);
        return 0;
    }
    if (kind == "breadcrumbs") {
        crumbs.Add(Crash::BreadcrumbKind::Navigate, 0, 0, "https://example.test/a");
        for (int i = 0; i < 3; ++i) crumbs.Add(Crash::BreadcrumbKind::WindowSize, 800, 600, "");
        crumbs.Add(Crash::BreadcrumbKind::Typed, 7, 2, std::string("a\x01" "b\x7f" "c"));
        kind = "null-read";
    }
    if (kind == "filter-replaced") {
        struct sigaction other{};
        other.sa_handler = ForeignHandler;
        ::sigaction(SIGSEGV, &other, nullptr);
        Crash::EnsureTopLevelFilter();
        kind = "null-read";
    }
    if (kind == "threads") {
        for (int i = 0; i < 2; ++i) std::thread(ParkedThread).detach();
        while (g_waiting.load() < 2) std::this_thread::yield();
        kind = "null-read";
    }
    if (kind == "self-recursion") SelfRecurse(50000);
    // Deep enough to fold many times over, shallow enough that the walk ends well inside the
    // watchdog's two seconds on a loaded two-core machine.
    if (kind == "two-function-recursion") PingA(30000);
    if (kind == "pure-virtual") {
        delete new Derived;
    }
    if (kind == "uncaught") throw std::runtime_error("harness");
    if (kind == "two-threads") {
        std::atomic<int> ready{0};
        auto crash = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            Fault();
        };
        std::thread a(crash), b(crash);
        a.join();
        b.join();
        std::fputs("crash-harness: a crashing thread returned\n", stderr);
        return 4;
    }
    if (kind == "loader") {
        // Faults on a thread of its own, as the loader kind does in the browser.
        std::thread t([] {
            Crash::ReserveOverflowStack();
            std::printf("faulting-thread %ld\n", long(::gettid()));
            std::fflush(stdout);
            Crash::RaiseCrashTestFault(Crash::CrashTestKind::Loader);
        });
        t.join();
    }
    if (kind == "signalled") {
        // Waits on a second thread for the fault signal the test sends it.
        std::thread t([] {
            Crash::ReserveOverflowStack();
            std::printf("waiting %ld\n", long(::gettid()));
            std::fflush(stdout);
            for (;;) ::pause();
        });
        t.join();
    }
    if (auto k = Crash::ParseCrashTestKind(kind)) {
        if (stamp) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("fault-at %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
        }
        Crash::RaiseCrashTestFault(*k);
    }
    std::fprintf(stderr, "crash-harness: unknown kind %s\n", kind.c_str());
    return 2;
}
