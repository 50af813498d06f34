#pragma once
// Our output-device layer: a context with the backend name "null", one playback endpoint
// ("Null Output"), and a device whose timer thread pulls the data callback once a period at
// absolute deadlines on the steady clock. The period buffer is zeroed before every call and
// then discarded. A deadline missed by more than the period count of periods restarts the
// timing from now (an underrun, counted) without catching up. Test seams replace the
// endpoint list and make enumeration, initialisation or start fail.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Audio/OutputDevice.h"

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

class NullOutputDevice final : public OutputDevice {
public:
    NullOutputDevice() = default;
    ~NullOutputDevice() override { Uninit(); }

    bool Init(const Config& config) override;
    bool Start() override;
    void Uninit() override;
    const char* BackendName() const override { return NullOutput::kBackendName; }

private:
    void Run();

    bool initialised_ = false;
    std::vector<float> buffer_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

}  // namespace Oskeldar::Quorvane::Audio
