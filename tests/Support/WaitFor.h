#pragma once
// Waiting on background work: on the state wanted, against a wall-clock deadline wide enough
// for a machine whose every core is busy, never on a count of ticks, frames or sleeps (a job
// that takes a millisecond on an idle machine takes seconds on a loaded one).
#include <chrono>
#include <thread>

namespace QvTest {

// What a test gives background work before it calls the work lost.
inline constexpr std::chrono::seconds kBackgroundDeadline{60};

// Calls `done` (which may step the system it polls) until it returns true, or until `within`
// has passed: false then, for the caller to fail naming what it waited for. Naps between
// calls so that the workers get the cores.
template <typename Done>
bool WaitFor(Done&& done, std::chrono::milliseconds within = kBackgroundDeadline,
             std::chrono::microseconds nap = std::chrono::microseconds(500)) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(nap);
    }
}

}  // namespace QvTest
