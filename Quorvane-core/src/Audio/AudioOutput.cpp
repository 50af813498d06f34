#include "Audio/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "Audio/AudioEngine.h"
#include "Audio/NullOutputDevice.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint32_t kMaxNames = 64;
constexpr size_t kMaxEndpointName = 95;
constexpr const char* kHeadsetWords[] = {"Oculus", "Rift",  "Quest", "Index HMD", "Vive", "Windows Mixed Reality",
                                         "Valve VR Radio", "Pico", "Varjo"};

struct OutputState {
    bool contextReady = false;
    std::unique_ptr<NullOutputDevice> device;
    bool deviceUp = false;
    std::atomic<AudioEngine*> attachedEngine{nullptr};
    std::string endpointName = "none";
    uint8_t choice = 0;
    uint32_t enumeratedCount = 0;
    bool hmdWarned = false;
};

OutputState& State() {
    static OutputState* state = new OutputState();  // the device thread may outlive statics
    return *state;
}

bool Contains(const std::string& name, const char* text) {
    const size_t n = std::char_traits<char>::length(text);
    if (n == 0 || name.size() < n) return false;
    for (size_t at = 0; at + n <= name.size(); ++at) {
        size_t i = 0;
        while (i < n && std::tolower(static_cast<unsigned char>(name[at + i])) ==
                            std::tolower(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace

namespace OutputEndpointPicker {

int32_t FindSubstring(const std::string* names, uint32_t count, const char* text) {
    if (!names || !text || !*text) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (Contains(names[i], text)) return int32_t(i);
    return -1;
}

EndpointChoice Pick(const std::string* names, uint32_t count, const char* override, bool vr) {
    if (override && *override) {
        const int32_t i = FindSubstring(names, count, override);
        return i >= 0 ? EndpointChoice{i, 1} : EndpointChoice{-1, 4};
    }
    if (!vr) return {-1, 0};
    for (const char* word : kHeadsetWords) {
        const int32_t i = FindSubstring(names, count, word);
        if (i >= 0) return {i, 2};
    }
    return {-1, 3};
}

const char* ResultName(uint8_t code) {
    switch (code) {
    case 1: return "override";
    case 2: return "hmd-heuristic";
    case 3: return "hmd-not-found";
    case 4: return "override-not-found";
    default: return "system-default";
    }
}

}  // namespace OutputEndpointPicker

AudioPumpMode PumpMode() { return State().deviceUp ? AudioPumpMode::Callback : AudioPumpMode::Offline; }

const char* PumpModeName(AudioPumpMode mode) {
    switch (mode) {
    case AudioPumpMode::Callback: return "callback";
    case AudioPumpMode::SoftwarePull: return "software-pull";
    default: return "offline";
    }
}

namespace AudioOutput {

int32_t ChooseEndpoint(bool vr, const std::vector<std::string>& names, uint32_t count) {
    OutputState& st = State();
    st.enumeratedCount = count;
    const uint32_t n = std::min({count, kMaxNames, uint32_t(names.size())});
    const char* override = std::getenv("QUORVANE_AUDIO_OUTPUT_DEVICE");
    if (override && !*override) override = nullptr;
    const EndpointChoice choice = OutputEndpointPicker::Pick(names.data(), n, override, vr);
    st.choice = choice.code;
    if (choice.code == 4)
        LogWarn("[Audio] $QUORVANE_AUDIO_OUTPUT_DEVICE names an endpoint that is not present -- opening the system "
                "default instead. " + std::to_string(n) + " playback endpoint(s) enumerated.");
    if (choice.code == 3 && !st.hmdWarned) {
        st.hmdWarned = true;
        LogWarn("[Audio] VR mode found no HMD playback endpoint among " + std::to_string(n) +
                " enumerated device(s) -- opening the system default. Searched for a case-insensitive substring "
                "match on: Oculus / Rift / Quest / Index HMD / Vive / Windows Mixed Reality / Valve VR Radio / Pico "
                "/ Varjo. Set $QUORVANE_AUDIO_OUTPUT_DEVICE to name it explicitly.");
    }
    return choice.index;
}

bool OpenDevice(AudioEngine* engine, bool vr) {
    OutputState& st = State();
    const PlatformProfile profile = GetPlatformProfile(CurrentPlatform());
    NullOutputDevice::Config config;
    config.sampleRate = 48000;
    config.channels = 2;
    config.periodFrames = profile.devicePeriodFrames;
    config.periodCount = profile.devicePeriods;
    config.callback = &DataCallback;
    if (!st.contextReady) st.contextReady = NullOutput::InitContext();
    if (!st.contextReady) {
        st.enumeratedCount = 0;
        st.choice = 0;
    } else {
        st.choice = 0;
        st.enumeratedCount = 0;
        std::vector<std::string> names;
        if (NullOutput::EnumeratePlayback(names)) config.endpoint = ChooseEndpoint(vr, names, uint32_t(names.size()));
    }
    st.attachedEngine.store(engine, std::memory_order_release);
    if (!st.device) st.device = std::make_unique<NullOutputDevice>();
    if (st.device->Init(config)) {
        if (st.device->Start()) {
            st.deviceUp = true;
            const std::string& name = st.device->PlaybackName();
            st.endpointName = name.empty() ? "unknown" : name.substr(0, kMaxEndpointName);
            return true;
        }
        st.device->Uninit();
    }
    st.attachedEngine.store(nullptr, std::memory_order_release);
    return false;
}

bool EnsureOpen(AudioEngine* engine, bool vr) { return State().deviceUp || OpenDevice(engine, vr); }

void Close() {
    OutputState& st = State();
    if (st.deviceUp) {
        st.device->Uninit();  // joins the device thread before the engine is let go
        st.deviceUp = false;
        st.endpointName = "none";
        st.choice = 0;
    }
    st.attachedEngine.store(nullptr, std::memory_order_release);
}

bool OpenEndpoint(AudioEngine* engine, bool vr) {
    Close();
    if (OpenDevice(engine, vr)) {
        const DeviceDescription d = Describe();
        LogInfo("[Audio] output endpoint now '" + d.endpointName + "' (" + OutputEndpointPicker::ResultName(d.choice) +
                "), " + std::to_string(d.periodFrames) + " frames x " + std::to_string(d.periodCount) + ".");
        return true;
    }
    LogWarn("[Audio] the endpoint re-pick could not open a device -- running silent (deviceUp=false). Voice state is "
            "intact; the next transition tries again.");
    return false;
}

DeviceDescription Describe() {
    const OutputState& st = State();
    DeviceDescription d;
    d.up = st.deviceUp;
    if (st.deviceUp) {
        const NullOutputDevice::Config& c = st.device->GetConfig();
        d.backend = NullOutput::kBackendName;
        d.sampleRate = c.sampleRate;
        d.periodFrames = c.periodFrames;
        d.periodCount = c.periodCount;
    }
    d.endpointName = st.endpointName;
    d.choice = st.choice;
    return d;
}

uint32_t EnumeratedCount() { return State().enumeratedCount; }

NullOutputDevice* Device() { return State().deviceUp ? State().device.get() : nullptr; }

void DataCallback(NullOutputDevice*, float* output, const void*, uint32_t frames) {
    if (AudioEngine* engine = State().attachedEngine.load(std::memory_order_acquire))
        engine->RenderCallback(output, frames);
}

}  // namespace AudioOutput
}  // namespace Oskeldar::Quorvane::Audio
