#pragma once
// The sound server's output: PulseAudio through libpulse (PipeWire desktops serve the same
// protocol). The probe connects once to the server PULSE_SERVER names, else the user's
// default, never starting one, and lists its sinks; the device is one playback stream of
// interleaved 32-bit float frames at 48000 Hz whose buffer holds the period count of
// periods, written from our own thread a period at a time (the write blocks while the
// server's buffer is full, which paces the thread). A failed write (the server went away)
// marks the device lost. Main thread only, but for the device thread.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Audio/OutputDevice.h"

struct pa_simple;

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

private:
    void Run();

    PulseOutput::Sinks sinks_;
    pa_simple* stream_ = nullptr;
    std::vector<float> buffer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace Oskeldar::Quorvane::Audio
