#include "Host/ExitSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace Oskeldar::Quorvane {

namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void OnExitSignal(int number) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, number)) _exit(128 + none);
    const int fd = g_wake.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

}  // namespace

void InstallExitSignals() {
    struct sigaction action {};
    action.sa_handler = &OnExitSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: the engine's reads and waits do not expect EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void SetExitSignalWake(int event_fd) { g_wake.store(event_fd); }

int ExitSignal() { return g_signal.load(std::memory_order_relaxed); }

}  // namespace Oskeldar::Quorvane
