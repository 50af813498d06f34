// The main thread's waits: how far the bounded wait of 6 ms overshoots (the precision the
// timerfd buys over poll's whole milliseconds), and how often an idle wait of 10 s on a
// quiet X connection wakes up before its deadline, counted as the waiting thread's
// voluntary context switches beyond the one sleep (expected 0). Each checks that the wait
// really slept before it reports anything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Shell/Input/WakeSignal.h"

#include <X11/Xlib.h>

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Clock = std::chrono::steady_clock;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "br_wake_bench: %s\n", what);
        std::exit(1);
    }
}

long VoluntarySwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
    return -1;
}

void BM_WaitFor6Overshoot(benchmark::State& state) {
    WakeSignal s;
    s.Create();
    Require(s.HasEvent() && s.HasTimer(), "no eventfd or timerfd");
    double worst = 0, total = 0;
    long n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        s.WaitFor(6);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        Require(us >= 6000.0, "WaitFor(6) returned early");
        total += us - 6000.0;
        worst = std::max(worst, us - 6000.0);
        ++n;
    }
    state.counters["overshoot_us"] = total / static_cast<double>(n);
    state.counters["worst_overshoot_us"] = worst;
}
BENCHMARK(BM_WaitFor6Overshoot)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_IdleWait10sWakeUps(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display (run under tools/with-xvfb.sh)");
        return;
    }
    WakeSignal s;
    s.Create();
    long wakeups = 0;
    for (auto _ : state) {
        const long before = VoluntarySwitches();
        const auto start = Clock::now();
        IdleWait(display, s, 10'000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const long after = VoluntarySwitches();
        Require(before >= 0 && after >= 0, "cannot read /proc/thread-self/status");
        Require(ms >= 9'999.0, "the idle wait ended before its deadline");
        wakeups += after - before - 1;
    }
    state.counters["wakeups"] = static_cast<double>(wakeups);
    XCloseDisplay(display);
}
BENCHMARK(BM_IdleWait10sWakeUps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
