#include "Host/ThreadFlags.h"

#include <atomic>

namespace Oskeldar::Quorvane {
namespace {
std::atomic<uint8_t> g_mainClaimed{0};
thread_local uint8_t t_isMainThread = 0;
thread_local int32_t t_nestingDepth = 0;
std::atomic<uint64_t> g_mainThreadJobRuns{0};
}  // namespace

bool IsMainThread() { return t_isMainThread != 0; }

void ClaimMainThread() {
    uint8_t expected = 0;
    if (g_mainClaimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) t_isMainThread = 1;
}

void ThreadLocalDepthEnter() { ++t_nestingDepth; }

void ThreadLocalDepthLeave() {
    if (t_nestingDepth > 0) --t_nestingDepth;
}

int32_t ThreadLocalDepth() { return t_nestingDepth; }

void CountMainThreadJobRun() {
    if (t_isMainThread) g_mainThreadJobRuns.fetch_add(1, std::memory_order_relaxed);
}

uint64_t MainThreadJobRuns() { return g_mainThreadJobRuns.load(std::memory_order_relaxed); }

}  // namespace Oskeldar::Quorvane
