/*
 * Simulates a sound card with a timer thread that calls the data callback and throws the samples
 * away. Init stops any earlier run, picks an endpoint name and sizes the buffer; Start launches
 * Run, and Uninit stops and joins it. mutex_ guards only stop_, while the counters are atomics in
 * the base class. The seams are plain globals that enumeration, Init and Start consult on each
 * call.
 */
#include "Audio/NullOutputDevice.h"

#include <chrono>
#include <cstring>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

struct Seams {
    // Unset means the built-in endpoint; a set but empty list enumerates successfully with no
    // names, and Init then falls back to kEndpointName.
    std::optional<std::vector<std::string>> names;
    bool enumerationFails = false;
    bool initFails = false;
    bool startFails = false;
};
Seams g_seams;
std::once_flag g_contextOnce;
bool g_contextReady = false;

// Steady nanoseconds into a time point of the same clock, for the condition variable.
std::chrono::steady_clock::time_point AtNs(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

namespace NullOutput {

bool InitContext() {
    std::call_once(g_contextOnce, [] { g_contextReady = true; });
    return g_contextReady;
}

bool EnumeratePlayback(std::vector<std::string>& names) {
    names.clear();
    if (g_seams.enumerationFails) return false;
    if (g_seams.names)
        names = *g_seams.names;
    else
        names.push_back(kEndpointName);
    return true;
}

void SetEndpointNamesForTesting(std::optional<std::vector<std::string>> names) { g_seams.names = std::move(names); }
void SetEnumerationFailsForTesting(bool fails) { g_seams.enumerationFails = fails; }
void SetDeviceInitFailsForTesting(bool fails) { g_seams.initFails = fails; }
void SetDeviceStartFailsForTesting(bool fails) { g_seams.startFails = fails; }
void ResetSeamsForTesting() { g_seams = Seams{}; }

}  // namespace NullOutput

bool NullOutputDevice::Init(const Config& config) {
    // Joins a running thread first, since Run uses buffer_ and the observers that are replaced
    // below.
    Uninit();
    if (g_seams.initFails || !Adopt(config)) return false;
    std::vector<std::string> names;
    name_.clear();
    if (NullOutput::EnumeratePlayback(names) && !names.empty()) {
        // An index outside the list selects the first name: with two names, 1 gives the second,
        // while -1 and 5 give index 0.
        const size_t i = config.endpoint >= 0 && size_t(config.endpoint) < names.size() ? size_t(config.endpoint) : 0;
        name_ = names[i];
    } else {
        name_ = NullOutput::kEndpointName;
    }
    buffer_.assign(size_t(config_.periodFrames) * config_.channels, 0.0f);
    ResetObservers();
    initialised_ = true;
    return true;
}

bool NullOutputDevice::Start() {
    // A started thread stays joinable until Uninit joins it, so a second Start is refused.
    if (!initialised_ || thread_.joinable() || g_seams.startFails) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Uninit leaves stop_ true; without this a restarted Run would exit before its first
        // period.
        stop_ = false;
    }
    return Launch(thread_, [this] { Run(); });
}

void NullOutputDevice::Uninit() {
    if (thread_.joinable()) {
        {
            // The lock is released before the join because Run must retake the mutex to see stop_.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    initialised_ = false;
}

void NullOutputDevice::Run() {
    RaisePriority();  // as a sound card's thread would run
    const Config c = config_;
    const auto periodAt = [&](uint64_t k) { return int64_t(k * c.periodFrames * 1000000000ull / c.sampleRate); };
    // With 2 periods of 256 frames at 48000 Hz the limit is 10,666,666 ns.
    const int64_t late = periodAt(c.periodCount);  // a missed deadline beyond this restarts the timing
    int64_t origin = SteadyNowNs();
    uint64_t k = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const int64_t deadline = origin + periodAt(k);
        // True means stop_ was set; a timeout returns false and the period is due. At k = 0 the
        // deadline is the origin itself, so the first callback comes without a wait.
        if (wake_.wait_until(lock, AtNs(deadline), [&] { return stop_; })) break;
        // The callback runs unlocked, so Uninit can set stop_ meanwhile and waits only in the
        // join.
        lock.unlock();
        const int64_t now = SteadyNowNs();
        if (now - deadline > late) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            shiftedNs_.fetch_add(uint64_t(now - deadline), std::memory_order_relaxed);
            // With k back at 0 and incremented below, the next deadline is one period after now. A
            // smaller delay leaves origin alone, so the following periods return to the old
            // schedule.
            origin = now;
            k = 0;
        }
        std::memset(buffer_.data(), 0, buffer_.size() * sizeof(float));
        lastPeriodNs_.store(now, std::memory_order_release);
        c.callback(this, buffer_.data(), nullptr, c.periodFrames);
        ++k;
        CountPeriod();
        lock.lock();
    }
}

}  // namespace Oskeldar::Quorvane::Audio
