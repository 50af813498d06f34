#pragma once
// The output for a machine without a sound server: an ALSA playback PCM through libasound2
// (interleaved 32-bit float, 2 channels, 48000 Hz, the period size and count asked of the
// hardware and those it granted kept), written from our own thread a period at a time. The
// endpoints are ALSA's PCM names with playback; the default is "default". An underrun is
// recovered and counted; any other write error (the device went away) marks the device
// lost. ALSA's own error printing is routed away from the console into the failure reason.
// Main thread only, but for the device thread.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Audio/OutputDevice.h"

typedef struct _snd_pcm snd_pcm_t;

namespace Oskeldar::Quorvane::Audio {

namespace AlsaOutput {
inline constexpr const char* kBackendName = "alsa";

struct Pcms {
    std::vector<std::string> descriptions;  // the endpoint names the picker reads ("NAME: first line of DESC")
    std::vector<std::string> names;         // PCM names for snd_pcm_open, same order
};
// The PCMs that can play; false when ALSA lists none.
bool Probe(Pcms& pcms, std::string& reason);
}  // namespace AlsaOutput

class AlsaOutputDevice final : public OutputDevice {
public:
    explicit AlsaOutputDevice(AlsaOutput::Pcms pcms) : pcms_(std::move(pcms)) {}
    ~AlsaOutputDevice() override { Uninit(); }

    bool Init(const Config& config) override;
    bool Start() override;
    void Uninit() override;
    const char* BackendName() const override { return AlsaOutput::kBackendName; }

private:
    void Run();

    AlsaOutput::Pcms pcms_;
    snd_pcm_t* pcm_ = nullptr;
    std::vector<float> buffer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace Oskeldar::Quorvane::Audio
