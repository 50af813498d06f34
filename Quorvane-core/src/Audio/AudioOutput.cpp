/*
 * Picks a playback endpoint by name and keeps one output device open for the process, passing its
 * callback on to whichever engine is attached. OpenDevice walks the backends in order, taking each
 * through a probe, PickEndpoint and StartDevice until one starts, and Service later replaces a
 * lost device with the null one. All of it works on a single OutputState, where deviceUp tells the
 * other functions whether device may be dereferenced. The engine is attached before a device
 * starts and detached after the device is uninitialised, so the order of those steps matters in
 * every path.
 */
#include "Audio/AudioOutput.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "Audio/AlsaOutputDevice.h"
#include "Audio/AudioEngine.h"
#include "Audio/NullOutputDevice.h"
#include "Audio/PulseOutputDevice.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Names beyond this many are not searched, though enumeratedCount keeps the full number: with 70
// names, 64 are searched and 70 is reported.
constexpr uint32_t kMaxNames = 64;
constexpr size_t kMaxEndpointName = 95;
// The order is a priority, since Pick tries one word over the whole list before the next word.
// WarnOfChoice spells out the same words in its message, so the two have to change together.
constexpr const char* kHeadsetWords[] = {"Oculus", "Rift",  "Quest", "Index HMD", "Vive", "Windows Mixed Reality",
                                         "Valve VR Radio", "Pico", "Varjo"};

// The plain fields belong to the main thread. attachedEngine is the field DataCallback reads on
// the device thread, which is why it alone is atomic.
struct OutputState {
    // Stays true after the first successful NullOutput::InitContext, so that later opens do not
    // initialise it again.
    bool contextReady = false;
    std::unique_ptr<OutputDevice> device;
    // True from a successful StartDevice until Close; device is non-null for that whole span.
    bool deviceUp = false;
    std::atomic<AudioEngine*> attachedEngine{nullptr};
    std::string endpointName = "none";
    uint8_t choice = 0;
    uint32_t enumeratedCount = 0;
    // Never reset, so a missing headset is warned about once per process, while a missing override
    // is warned about on every open.
    bool hmdWarned = false;
};

OutputState& State() {
    static OutputState* state = new OutputState();  // the device thread may outlive statics
    return *state;
}

// Case-insensitive substring test. An empty text matches nothing, and the length check also keeps
// the loop bound from passing the end of a short name.
bool Contains(const std::string& name, const char* text) {
    const size_t n = std::char_traits<char>::length(text);
    if (n == 0 || name.size() < n) return false;
    for (size_t at = 0; at + n <= name.size(); ++at) {
        size_t i = 0;
        // tolower is undefined for negative values other than EOF, so bytes above 127 must pass
        // through unsigned char first.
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
    // The data() of an empty vector may be null, and this guard turns that into no match.
    if (!names || !text || !*text) return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (Contains(names[i], text)) return int32_t(i);
    return -1;
}

// A non-empty override is decisive: if nothing matches it, the answer is code 4 and the headset
// words are not tried, even in VR. Otherwise the words decide in VR: for the names Speakers, Rift
// Audio, Oculus Headphones the result is index 2, because Oculus is tried over the whole list
// before Rift.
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

namespace {

// The pick of ChooseEndpoint without its warnings: the count of names searched.
uint32_t PickEndpoint(bool vr, const std::vector<std::string>& names, uint32_t count, EndpointChoice& choice) {
    OutputState& st = State();
    st.enumeratedCount = count;
    // count comes from the caller and may differ from the vector's size, so the size is one of the
    // bounds that keep the search inside the vector.
    const uint32_t n = std::min({count, kMaxNames, uint32_t(names.size())});
    const char* override = std::getenv("QUORVANE_AUDIO_OUTPUT_DEVICE");
    if (override && !*override) override = nullptr;
    choice = OutputEndpointPicker::Pick(names.data(), n, override, vr);
    // Recorded before a device has started, so a backend that then fails leaves its code here
    // until the next attempt overwrites it or OpenNullDevice clears it.
    st.choice = choice.code;
    return n;
}

void WarnOfChoice(const EndpointChoice& choice, uint32_t n) {
    OutputState& st = State();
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
}

}  // namespace

int32_t ChooseEndpoint(bool vr, const std::vector<std::string>& names, uint32_t count) {
    EndpointChoice choice;
    // choice is passed by reference, so WarnOfChoice sees the values PickEndpoint writes while the
    // arguments are being evaluated.
    WarnOfChoice(choice, PickEndpoint(vr, names, count, choice));
    return choice.index;
}

namespace {

// The backends QUORVANE_AUDIO_BACKEND leaves: "pulse" or "alsa" tries that one before the
// null device, "null" only the null device; unset (or anything else) tries the sound server,
// then ALSA, then the null device.
struct BackendOrder {
    bool pulse = true;
    bool alsa = true;
};

// The comparison is exact and case-sensitive: Pulse with a capital P falls through to the default
// order with both backends enabled.
BackendOrder BackendsFromEnvironment() {
    const char* text = std::getenv("QUORVANE_AUDIO_BACKEND");
    const std::string name = text ? text : "";
    if (name == "pulse") return {true, false};
    if (name == "alsa") return {false, true};
    if (name == "null") return {false, false};
    return {};
}

// Initialises and starts the device; true with it kept as the open one.
bool StartDevice(OutputState& st, std::unique_ptr<OutputDevice> device, const OutputDevice::Config& config,
                 std::string& reason) {
    if (!device->Init(config)) {
        reason = device->Error().empty() ? "the device did not open" : device->Error();
        return false;
    }
    if (!device->Start()) {
        // Init has already succeeded here, so it is undone before the device object is destroyed
        // on return.
        device->Uninit();
        reason = "the device thread did not start";
        return false;
    }
    // The shared state changes only after both steps succeeded. From here on the device is reached
    // through st.device, since the parameter is null after the move.
    st.device = std::move(device);
    st.deviceUp = true;
    const std::string& name = st.device->PlaybackName();
    st.endpointName = name.empty() ? "unknown" : name.substr(0, kMaxEndpointName);
    return true;
}

// Takes config by value, so the endpoint index chosen here stays out of the caller's copy. If the
// context or the enumeration fails, the index keeps the value it came with and the device is still
// tried.
bool OpenNullDevice(OutputState& st, bool vr, OutputDevice::Config config) {
    if (!st.contextReady) st.contextReady = NullOutput::InitContext();
    // Clears what PickEndpoint recorded for a backend that did not start.
    st.choice = 0;
    st.enumeratedCount = 0;
    if (st.contextReady) {
        std::vector<std::string> names;
        if (NullOutput::EnumeratePlayback(names)) config.endpoint = AudioOutput::ChooseEndpoint(vr, names, uint32_t(names.size()));
    }
    std::string unused;
    return StartDevice(st, std::make_unique<NullOutputDevice>(), config, unused);
}

}  // namespace

// Does not look for a device that is already open; EnsureOpen tests deviceUp first and
// OpenEndpoint closes first.
bool OpenDevice(AudioEngine* engine, bool vr) {
    OutputState& st = State();
    const PlatformProfile profile = GetPlatformProfile(CurrentPlatform());
    OutputDevice::Config config;
    config.sampleRate = 48000;
    config.channels = 2;
    config.periodFrames = profile.devicePeriodFrames;
    config.periodCount = profile.devicePeriods;
    config.callback = &DataCallback;
    st.choice = 0;
    st.enumeratedCount = 0;
    // Must precede the first Start, because the device thread may call DataCallback at once. The
    // release store pairs with the acquire load there.
    st.attachedEngine.store(engine, std::memory_order_release);
    const BackendOrder order = BackendsFromEnvironment();
    // Gathers one reason per failed backend, joined by semicolons, for the log line of the null
    // device. It stays empty when the environment ruled out both backends, which is how that line
    // knows to name the variable instead.
    std::string why;
    // A backend's endpoint list is warned about only once its device opened.
    const auto tryBackend = [&](const char* label, auto probe, auto make) {
        std::string reason;
        std::vector<std::string> names;
        if (probe(names, reason)) {
            // Each attempt gets its own copy, so an index into one backend's names cannot carry
            // over to the next backend.
            OutputDevice::Config c = config;
            EndpointChoice choice;
            const uint32_t searched = PickEndpoint(vr, names, uint32_t(names.size()), choice);
            c.endpoint = choice.index;
            if (StartDevice(st, make(), c, reason)) {
                WarnOfChoice(choice, searched);
                return true;
            }
        }
        // Reached when the probe failed and also when the device did not start; reason holds the
        // text of whichever step failed.
        why += (why.empty() ? "" : "; ") + std::string(label) + ": " + reason;
        return false;
    };
    // Lives outside the lambdas because the probe fills it and the factory later moves it into the
    // device. The names were copied out before that, so the pick does not depend on the moved
    // object.
    PulseOutput::Sinks sinks;
    if (order.pulse && tryBackend(
                           "PulseAudio",
                           [&](std::vector<std::string>& names, std::string& reason) {
                               const bool ok = PulseOutput::Probe(sinks, reason);
                               names = sinks.descriptions;
                               return ok;
                           },
                           [&] { return std::make_unique<PulseOutputDevice>(std::move(sinks)); }))
        return true;
    AlsaOutput::Pcms pcms;
    if (order.alsa && tryBackend(
                          "ALSA",
                          [&](std::vector<std::string>& names, std::string& reason) {
                              const bool ok = AlsaOutput::Probe(pcms, reason);
                              names = pcms.descriptions;
                              return ok;
                          },
                          [&] { return std::make_unique<AlsaOutputDevice>(std::move(pcms)); }))
        return true;
    if (OpenNullDevice(st, vr, config)) {
        LogInfo("[Audio] playing to the null device (nothing is heard): " +
                (why.empty() ? std::string("QUORVANE_AUDIO_BACKEND=null") : why) + ".");
        return true;
    }
    st.attachedEngine.store(nullptr, std::memory_order_release);
    return false;
}

// The result says that a loss was handled, which includes the case where the null device did not
// open either. deviceUp is then false, so later calls return at the first test.
bool Service(AudioEngine* engine, bool vr) {
    OutputState& st = State();
    if (!st.deviceUp || !st.device->Lost()) return false;
    // These three are copied before Close, which destroys the device and resets endpointName.
    const std::string backend = st.device->BackendName();
    const std::string name = st.endpointName;
    const std::string reason = st.device->LostReason();
    Close();
    // Close has detached the engine, so it is attached again before the null device can start
    // calling back.
    st.attachedEngine.store(engine, std::memory_order_release);
    const PlatformProfile profile = GetPlatformProfile(CurrentPlatform());
    OutputDevice::Config config;
    config.periodFrames = profile.devicePeriodFrames;
    config.periodCount = profile.devicePeriods;
    config.callback = &DataCallback;
    if (OpenNullDevice(st, vr, config)) {
        LogWarn("[Audio] the output device '" + name + "' (" + backend + ") went away: " + reason +
                " -- moved to the null device; nothing is heard until the program is started again.");
        return true;
    }
    st.attachedEngine.store(nullptr, std::memory_order_release);
    LogWarn("[Audio] the output device '" + name + "' (" + backend + ") went away: " + reason +
            " -- and the null device did not open; running silent (deviceUp=false).");
    return true;
}

// An open device satisfies the call as it stands: the engine passed in is not attached and the
// endpoint is not picked again.
bool EnsureOpen(AudioEngine* engine, bool vr) { return State().deviceUp || OpenDevice(engine, vr); }

// May be called repeatedly; with no device up it only clears the engine pointer. enumeratedCount
// keeps its last value.
void Close() {
    OutputState& st = State();
    if (st.deviceUp) {
        st.device->Uninit();  // joins the device thread before the engine is let go
        st.device.reset();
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

// While no device is up, the rate and period fields hold the struct's defaults (48000, 256 and 2),
// so they describe a real device only when up is true.
DeviceDescription Describe() {
    const OutputState& st = State();
    DeviceDescription d;
    d.up = st.deviceUp;
    if (st.deviceUp) {
        const OutputDevice::Config& c = st.device->GetConfig();
        d.backend = st.device->BackendName();
        d.sampleRate = c.sampleRate;
        d.periodFrames = c.periodFrames;
        d.periodCount = c.periodCount;
    }
    d.endpointName = st.endpointName;
    d.choice = st.choice;
    return d;
}

uint32_t EnumeratedCount() { return State().enumeratedCount; }

// The pointer is good only until the next Close, which Service and OpenEndpoint also call.
OutputDevice* Device() { return State().deviceUp ? State().device.get() : nullptr; }

// Runs on the device thread. With no engine attached it returns without writing to output.
void DataCallback(OutputDevice*, float* output, const void*, uint32_t frames) {
    if (AudioEngine* engine = State().attachedEngine.load(std::memory_order_acquire))
        engine->RenderCallback(output, frames);
}

}  // namespace AudioOutput
}  // namespace Oskeldar::Quorvane::Audio
