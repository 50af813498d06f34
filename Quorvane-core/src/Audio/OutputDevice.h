#pragma once
// One playback device of the output layer: a backend (a sound server's stream, an ALSA PCM,
// or the null device's timer) whose own thread pulls the data callback once a period of
// interleaved 32-bit float frames. The observer counters and waits are shared by every
// backend; a backend whose connection breaks while running marks itself lost (with the
// reason) and stops calling back, for the main thread to move the engine elsewhere.
// Init, Start and Uninit are main thread only; the observers may be read from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Oskeldar::Quorvane::Audio {

class OutputDevice {
public:
    using DataCallback = void (*)(OutputDevice* device, float* output, const void* input, uint32_t frames);
    struct Config {
        uint32_t sampleRate = 48000;
        uint32_t channels = 2;
        uint32_t periodFrames = 256;
        uint32_t periodCount = 2;
        int32_t endpoint = -1;  // index into the backend's enumerated names; -1 = its default
        DataCallback callback = nullptr;
        void* user = nullptr;
    };

    OutputDevice() = default;
    virtual ~OutputDevice() = default;
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    virtual bool Init(const Config& config) = 0;
    // Creates the device thread.
    virtual bool Start() = 0;
    // Stops and joins the thread (when running) and lets the device go.
    virtual void Uninit() = 0;
    // "pulse", "alsa" or "null".
    virtual const char* BackendName() const = 0;
    // Frames between a frame handed over and its being heard, as the backend last measured
    // it (0 when it cannot tell).
    virtual uint64_t LatencyFrames() const { return latencyFrames_.load(std::memory_order_relaxed); }

    // The configuration as opened: the period values are those the backend granted.
    const Config& GetConfig() const { return config_; }
    const std::string& PlaybackName() const { return name_; }
    void* User() const { return config_.user; }
    uint64_t Periods() const { return periods_.load(std::memory_order_acquire); }
    uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Nanoseconds by which underrun restarts moved the schedule later (time no period covered).
    uint64_t ShiftedNs() const { return shiftedNs_.load(std::memory_order_relaxed); }
    // Steady nanoseconds at the start of the latest period's callback.
    int64_t LastPeriodNs() const { return lastPeriodNs_.load(std::memory_order_acquire); }
    // The thread got its real-time priority (read after the first period).
    bool PriorityRaised() const { return priorityRaised_.load(std::memory_order_acquire); }
    // Waits until at least `count` periods were pulled or the timeout passed; true when reached.
    bool WaitForPeriods(uint64_t count, int64_t timeoutNs);
    // The connection broke while running; the thread no longer calls back.
    bool Lost() const { return lost_.load(std::memory_order_acquire); }
    std::string LostReason();
    // Why the last Init failed ("" after a success).
    const std::string& Error() const { return error_; }

protected:
    // Checks and keeps the configuration (a period count of 0 is 1); false with "bad
    // configuration" when no callback, channel, period frame or rate is given.
    bool Adopt(const Config& config);
    // Runs `body` on a new thread; false when the thread could not be created.
    template <typename Body>
    static bool Launch(std::thread& thread, Body&& body) {
        try {
            thread = std::thread(std::forward<Body>(body));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void ResetObservers();
    // Asks for a real-time round-robin priority for the calling device thread, so that a
    // busy machine does not make it miss its periods; where that is not permitted it runs as is.
    void RaisePriority();
    // Counts one pulled period and tells the observers (without their lock, so that a
    // waiter holding it can never delay a period; a wake-up lost to that race comes one
    // period later).
    void CountPeriod();
    void MarkLost(const std::string& reason);

    Config config_;
    std::string name_;
    std::string error_;
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> shiftedNs_{0};
    std::atomic<int64_t> lastPeriodNs_{0};
    std::atomic<uint64_t> latencyFrames_{0};
    std::atomic<bool> priorityRaised_{false};

private:
    std::mutex observerMutex_;
    std::condition_variable observed_;
    std::atomic<uint64_t> periods_{0};
    std::atomic<bool> lost_{false};
    std::mutex lostMutex_;
    std::string lostReason_;
};

}  // namespace Oskeldar::Quorvane::Audio
