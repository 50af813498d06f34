#pragma once
// The sound server's output: PulseAudio through libpulse (PipeWire desktops serve the same
// protocol). The probe connects once to the server PULSE_SERVER names, else the user's
// default, never starting one, and lists its sinks; the device is one playback stream of
// interleaved 32-bit float frames at 48000 Hz whose buffer holds the period count of
// periods. The client library's own thread is the device thread: the server asks for
// room as it plays, and each request is filled with whole periods pulled from the data
// callback there, so no second thread sits between the server and the mixer. The server's
// underruns are counted; a connection or stream that fails (the server went away) marks
// the device lost. Main thread only, but for the device thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/OutputDevice.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace Oskeldar::Quorvane::Audio {

namespace PulseOutput {
inline constexpr const char* kBackendName = "pulse";

struct Sinks {
    std::string server;                     // as connected, for the stream to use the same one
    std::vector<std::string> descriptions;  // the endpoint names the picker reads
    std::vector<std::string> names;         // the server's sink names, same order
    std::string defaultName;                // the server's default sink ("" when it has none)
};
// Connects and lists the sinks within about two seconds; false with the reason.
bool Probe(Sinks& sinks, std::string& reason);
}  // namespace PulseOutput

class PulseOutputDevice final : public OutputDevice {
public:
    explicit PulseOutputDevice(PulseOutput::Sinks sinks) : sinks_(std::move(sinks)) {}
    ~PulseOutputDevice() override { Uninit(); }

    bool Init(const Config& config) override;
    bool Start() override;
    void Uninit() override;
    const char* BackendName() const override { return PulseOutput::kBackendName; }

    // The client library's callbacks (its thread, its lock held).
    void OnWritable(size_t bytes);
    void OnUnderflow() { underruns_.fetch_add(1, std::memory_order_relaxed); }
    void OnStateChange();
    void OnWaitOver();

private:
    // Waits until `done` holds (false when the context or stream failed or 2 s passed), with
    // the library's lock held; the state callbacks and a timer wake it.
    template <typename Done>
    bool WaitLocked(Done&& done);

    PulseOutput::Sinks sinks_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::vector<float> buffer_;
    std::atomic<bool> running_{false};
    bool priorityAsked_ = false;
    bool waitOver_ = false;
    uint64_t writes_ = 0;
};

}  // namespace Oskeldar::Quorvane::Audio
