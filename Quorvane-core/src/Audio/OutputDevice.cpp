/*
 * Holds what every output backend shares: configuration checks, period counting, waiting and loss
 * reporting. The device thread calls CountPeriod and MarkLost, which update atomics and wake the
 * threads blocked in WaitForPeriods.
 */
#include "Audio/OutputDevice.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {

bool OutputDevice::WaitForPeriods(uint64_t count, int64_t timeoutNs) {
    // An absolute deadline, so repeated wake-ups do not extend the timeout.
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(SteadyNowNs() + timeoutNs));
    std::unique_lock<std::mutex> lock(observerMutex_);
    // Loss ends the wait early, but the result is still true if the count was already reached.
    return observed_.wait_until(lock, until, [&] { return Periods() >= count || Lost(); }) && Periods() >= count;
}

std::string OutputDevice::LostReason() {
    std::lock_guard<std::mutex> lock(lostMutex_);
    return lostReason_;
}

bool OutputDevice::Adopt(const Config& config) {
    error_.clear();
    if (!config.callback || config.channels == 0 || config.periodFrames == 0 || config.sampleRate == 0) {
        error_ = "bad configuration";
        return false;
    }
    config_ = config;
    if (config_.periodCount == 0) config_.periodCount = 1;
    return true;
}

// Relaxed stores suffice only while no device thread is running.
void OutputDevice::ResetObservers() {
    periods_.store(0, std::memory_order_relaxed);
    underruns_.store(0, std::memory_order_relaxed);
    shiftedNs_.store(0, std::memory_order_relaxed);
    lastPeriodNs_.store(0, std::memory_order_relaxed);
    latencyFrames_.store(0, std::memory_order_relaxed);
    lost_.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(lostMutex_);
    lostReason_.clear();
}

void OutputDevice::RaisePriority() {
    sched_param priority{};
    // The lowest round-robin level already runs ahead of ordinary threads.
    priority.sched_priority = sched_get_priority_min(SCHED_RR);
    priorityRaised_ = pthread_setschedparam(pthread_self(), SCHED_RR, &priority) == 0;
}

void OutputDevice::CountPeriod() {
    periods_.fetch_add(1, std::memory_order_release);
    observed_.notify_all();
}

void OutputDevice::MarkLost(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(lostMutex_);
        lostReason_ = reason;
    }
    // Set after the reason is stored, so a reader that sees Lost() finds the text in place.
    lost_.store(true, std::memory_order_release);
    observed_.notify_all();
}

}  // namespace Oskeldar::Quorvane::Audio
