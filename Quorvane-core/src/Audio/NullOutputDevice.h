#pragma once
// Our output-device layer: a context with the backend name "null", one playback endpoint
// ("Null Output"), and a device whose timer thread pulls the data callback once a period at
// absolute deadlines on the steady clock. The period buffer is zeroed before every call and
// then discarded. A deadline missed by more than the period count of periods restarts the
// timing from now (an underrun, counted) without catching up. Test seams replace the
// endpoint list and make enumeration, initialisation or start fail.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Oskeldar::Quorvane::Audio {

namespace NullOutput {
inline constexpr const char* kBackendName = "null";
inline constexpr const char* kEndpointName = "Null Output";

// The context: true once initialised (kept for the process).
bool InitContext();
// The playback endpoint names; false when enumeration fails.
bool EnumeratePlayback(std::vector<std::string>& names);

// Test seams (main thread, between opens).
void SetEndpointNamesForTesting(std::optional<std::vector<std::string>> names);
void SetEnumerationFailsForTesting(bool fails);
void SetDeviceInitFailsForTesting(bool fails);
void SetDeviceStartFailsForTesting(bool fails);
void ResetSeamsForTesting();
}  // namespace NullOutput

class NullOutputDevice {
public:
    using DataCallback = void (*)(NullOutputDevice* device, float* output, const void* input, uint32_t frames);
    struct Config {
        uint32_t sampleRate = 48000;
        uint32_t channels = 2;
        uint32_t periodFrames = 256;
        uint32_t periodCount = 2;
        int32_t endpoint = -1;  // index into the enumerated names; -1 = the default (the first)
        DataCallback callback = nullptr;
        void* user = nullptr;
    };

    NullOutputDevice() = default;
    ~NullOutputDevice() { Uninit(); }
    NullOutputDevice(const NullOutputDevice&) = delete;
    NullOutputDevice& operator=(const NullOutputDevice&) = delete;

    bool Init(const Config& config);
    // Creates the timer thread.
    bool Start();
    // Stops and joins the thread (when running) and forgets the configuration.
    void Uninit();

    const Config& GetConfig() const { return config_; }
    const std::string& PlaybackName() const { return name_; }
    void* User() const { return config_.user; }
    uint64_t Periods() const { return periods_.load(std::memory_order_acquire); }
    uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // Nanoseconds by which those restarts moved the schedule later (time no period covered).
    uint64_t ShiftedNs() const { return shiftedNs_.load(std::memory_order_relaxed); }
    // Steady nanoseconds at the start of the latest period's callback.
    int64_t LastPeriodNs() const { return lastPeriodNs_.load(std::memory_order_acquire); }
    // The thread got its real-time priority (read after the first period).
    bool PriorityRaised() const { return priorityRaised_.load(std::memory_order_acquire); }
    // Waits until at least `count` periods were pulled or the timeout passed; true when reached.
    bool WaitForPeriods(uint64_t count, int64_t timeoutNs);

private:
    void Run();

    Config config_;
    bool initialised_ = false;
    std::string name_;
    std::vector<float> buffer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::mutex observerMutex_;
    std::condition_variable observed_;
    std::atomic<uint64_t> periods_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> shiftedNs_{0};
    std::atomic<int64_t> lastPeriodNs_{0};
    std::atomic<bool> priorityRaised_{false};
};

}  // namespace Oskeldar::Quorvane::Audio
