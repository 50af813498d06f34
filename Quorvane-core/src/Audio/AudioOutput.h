#pragma once
// The playback endpoint choice (an override from QUORVANE_AUDIO_OUTPUT_DEVICE, the headset
// words in VR, else the system default) and the one process-wide output device: the sound
// server's stream, an ALSA PCM, or the null device, whose thread feeds the attached
// engine's render callback. Main thread
// only, except DataCallback (the device thread).
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Audio {

class AudioEngine;
class OutputDevice;

struct EndpointChoice {
    int32_t index = -1;  // into the name list; -1 = none
    uint8_t code = 0;    // 0 system-default, 1 override, 2 hmd-heuristic, 3 hmd-not-found, 4 override-not-found
};

namespace OutputEndpointPicker {
EndpointChoice Pick(const std::string* names, uint32_t count, const char* override, bool vr);
// First name containing `text`, both lowered with tolower; -1 for none or an empty text.
int32_t FindSubstring(const std::string* names, uint32_t count, const char* text);
const char* ResultName(uint8_t code);
}  // namespace OutputEndpointPicker

struct DeviceDescription {
    bool up = false;
    std::string backend = "none";
    uint32_t sampleRate = 48000;
    uint32_t periodFrames = 256;
    uint32_t periodCount = 2;
    std::string endpointName = "none";
    uint8_t choice = 0;
};

enum class AudioPumpMode : uint8_t { Callback = 0, SoftwarePull = 1, Offline = 2 };
// Callback while the device is up, else offline.
AudioPumpMode PumpMode();
const char* PumpModeName(AudioPumpMode mode);

namespace AudioOutput {
bool EnsureOpen(AudioEngine* engine, bool vr);
// Tries the sound server, then ALSA, then the null device (QUORVANE_AUDIO_BACKEND narrows
// the order); falling to the null device is said once at INFO with each backend's reason.
bool OpenDevice(AudioEngine* engine, bool vr);
// Once a frame: a device whose connection broke is closed and the engine moved to the null
// device, with one WARN. True when it moved.
bool Service(AudioEngine* engine, bool vr);
void Close();
// Close, open and log (a render-mode change).
bool OpenEndpoint(AudioEngine* engine, bool vr);
// The chosen endpoint's index among `names`, or -1 for the system default.
int32_t ChooseEndpoint(bool vr, const std::vector<std::string>& names, uint32_t count);
DeviceDescription Describe();
uint32_t EnumeratedCount();
void DataCallback(OutputDevice* device, float* output, const void* input, uint32_t frames);
// The open device (null while closed), for observers such as tests.
OutputDevice* Device();
}  // namespace AudioOutput

}  // namespace Oskeldar::Quorvane::Audio
