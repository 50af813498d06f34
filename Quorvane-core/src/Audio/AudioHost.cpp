/*
 * Ties the engine, output device, HRTF data, capture and listener pose together through one shared
 * HostState. Initialize resets the engine, claims the pose slot, queues gains and mute mask, and
 * opens the device last; PumpFrame does the recurring work and returns at once outside that
 * lifetime. Shutdown stops the pose latch, closes the device, and only then drops clips and
 * streams. The pose slot passes from Main to the latch and back as the render mode changes, so the
 * listener pose keeps a single writer.
 */
#include "Audio/AudioHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Assets/Catalogue.h"
#include "Audio/AudioCapture.h"
#include "Audio/Decoder.h"
#include "Audio/AudioOutput.h"
#include "Audio/AudioStreams.h"
#include "Audio/ClipLibrary.h"
#include "Audio/HrtfDataset.h"
#include "Audio/ListenerPose.h"
#include "Audio/PropagationGrid.h"
#include "Audio/Spatializer.h"
#include "Audio/VoiceBudget.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/MonotonicClock.h"
#include "Host/NumberText.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Seconds: 5 ms, or 240 frames at 48 kHz, so a gain change ramps instead of stepping, which would
// click.
constexpr float kGainRamp = 0.005f;
constexpr double kLongestCaptureSeconds = 600.0;

struct HostState {
    bool initialised = false;
    bool vrMode = false;
    // Set before the file is read, so a missing or rejected data set is tried and logged once, not
    // on every call.
    bool hrtfLoadAttempted = false;
    // Steady-clock nanoseconds of the previous pump; 0 means there was none yet.
    int64_t lastPumpTime = 0;
    // False until the engine has accepted a mask; it forces the first send even when the mask is 0
    // and equals lastMuteMask.
    bool muteMaskSent = false;
    uint32_t lastMuteMask = 0;
    bool captureWritten = false;
    AudioSettings settings;
    // Shutdown leaves this alone, so a gain applied before Initialize still counts when the master
    // gain is queued at boot.
    float sceneMaster = 1.0f;
    bool playing = true;
};

HostState& Host() {
    static HostState state;
    return state;
}

ListenerLatch& Latch() {
    static ListenerLatch latch;
    return latch;
}

const char* OwnerName(const AudioEngine& e) { return PoseSlotOwnerName(uint8_t(e.poseSlot.Owner())); }

// QUORVANE_AUDIO_CAPTURE_SECONDS: a positive number of seconds arms a capture of that much
// output (at most 600 s, the buffer is reserved whole).
uint32_t CaptureFramesFromEnvironment() {
    const char* text = std::getenv("QUORVANE_AUDIO_CAPTURE_SECONDS");
    float seconds = 0;
    // The negated comparison also refuses NaN, and isfinite refuses infinity, which the cap below
    // would otherwise turn into a 600 s capture.
    if (!text || !ReadFloatText(text, seconds) || !(seconds > 0) || !std::isfinite(seconds)) return 0;
    return uint32_t(std::lround(std::min(double(seconds), kLongestCaptureSeconds) * kOutputRate));
}

}  // namespace

bool HostInitialised() { return Host().initialised; }
bool HostVrMode() { return Host().vrMode; }
const AudioSettings& HostAudioSettings() { return Host().settings; }
float AppliedSceneGain() { return Host().sceneMaster; }

bool Initialize() {
    HostState& h = Host();
    if (h.initialised) return false;
    AudioEngine& engine = Engine();
    engine.Reset();
    h.initialised = true;

    const uint8_t platform = 0;  // this platform is always Desktop
    SetCurrentPlatform(platform);
    const PlatformProfile p = GetPlatformProfile(platform);
    VoiceBudget& budget = VoiceBudget::Instance();
    budget.SetTier(p);
    budget.hrtfCap = std::min(p.hrtfVoices, 64u);
    // The cast keeps the product in 64 bits: 2048 frames x 3 periods x 1000000 would overflow 32.
    // That example gives 128000 us.
    const uint64_t micros = uint64_t(p.devicePeriodFrames) * p.devicePeriods * 1000000 / 48000;
    LogInfo(std::string("[Audio] tier '") + AudioEngine::PlatformProfileName(platform) + "': " +
            std::to_string(p.audibleVoices) + " audible / " + std::to_string(p.hrtfVoices) + " HRTF, ladder " +
            std::to_string(p.ladderStep1) + "->" + std::to_string(p.ladderStep2) + "->" + std::to_string(p.ladderStep3) +
            ", device target " + std::to_string(p.devicePeriodFrames) + "x" + std::to_string(p.devicePeriods) + " (" +
            std::to_string(micros) + " us).");

    h.vrMode = false;
    // A failed claim is only logged. Boot goes on and sound can still play, but WriteListenerPose
    // writes nothing while another owner holds the slot.
    if (!ListenerPoseSlot::TryClaim(engine.poseSlot, PoseOwner::Main))
        LogError(std::string("[Audio] Initialize could not claim the listener pose slot -- '") + OwnerName(engine) +
                 "' owns it, so the listener will not move in Editor mode.");
    // Must come before the gains and the mask, which take their values from the settings. All of
    // them are queued before the device opens, so the first callback finds them waiting.
    ReadEditorSettings();
    engine.SetMasterGain(h.settings.master * h.sceneMaster, kGainRamp);
    for (uint8_t bus = 0; bus < kAudioBusCount; ++bus) engine.SetBusGain(bus, h.settings.busGain[bus], kGainRamp);
    UpdateMuteMask();
    LoadHrtfDataset();
    // Armed before the device opens, so the recording can begin with the first rendered block.
    if (const uint32_t frames = CaptureFramesFromEnvironment()) {
        engine.ArmCapture(frames);
        h.captureWritten = false;
    }
    AudioOutput::EnsureOpen(&engine, false);
    // Having no device is not a failure: the result is still true and the pump keeps running.
    const DeviceDescription d = AudioOutput::Describe();
    if (!d.up)
        LogWarn(std::string("[Audio] no output device -- running silent (deviceUp=false, pumpMode=") +
                PumpModeName(PumpMode()) + ").");
    else
        LogInfo("[Audio] device up: " + d.backend + " " + std::to_string(d.sampleRate) + " Hz, " +
                std::to_string(d.periodFrames) + " frames/period.");
    return true;
}

void ReadEditorSettings() {
    std::ifstream in(kEditorAudioSettingsFile);
    // Without the file the settings keep their present values. The parser writes into the same
    // struct, so a key deleted from the file also keeps the value read earlier.
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AudioEngine::ParseSettings(text, Host().settings);
}

void ResetHrtfLoadForTesting() {
    Host().hrtfLoadAttempted = false;
    HrtfDataset::Instance().Parse(nullptr, 0);
    HrtfDataset::Instance().name = "unnamed";
    HrtfSpatializer::Instance().SetDataset(nullptr);
    Engine().spatializer = &DefaultSpatializer();
}

// Data already in memory only needs the backend selected; an earlier attempt that left no data
// returns false without touching the disk; otherwise the file is read and parsed. The engine's
// backend pointer changes only on success, so a failure leaves the current backend in place.
bool LoadHrtfDataset() {
    HostState& h = Host();
    HrtfDataset& set = HrtfDataset::Instance();
    AudioEngine& engine = Engine();
    if (set.directionCount > 0) {
        engine.spatializer = &HrtfSpatializer::Instance();
        return true;
    }
    if (h.hrtfLoadAttempted) return false;
    h.hrtfLoadAttempted = true;
    // From the working folder's asset root, else from beside the program for one that keeps
    // its data there (where the build bakes the image).
    const std::string path = AssetsRepository::AssetFilePath(kHrtfDatasetPath);
    std::vector<uint8_t> bytes;
    if (!readAssetFile(path, bytes) || bytes.empty()) {
        LogWarn("[Audio] no HRTF dataset at '" + path +
                "' -- binaural rendering falls back to constant-power pan. Bake one with tools/audio/bake_hrtf.");
        return false;
    }
    const HrtfLoadResult result = set.Parse(bytes.data(), bytes.size());
    if (result != HrtfLoadResult::Ok) {
        LogError("[Audio] HRTF dataset '" + path + "' rejected: " + HrtfDataset::ErrorName(result) +
                 " -- binaural rendering falls back to constant-power pan.");
        return false;
    }
    // The sidecar supplies nothing but the name; without it, or without its key, the data set
    // still loads as "unnamed".
    std::string name = "unnamed";
    std::vector<uint8_t> sidecar;
    if (readAssetFile(path + ".mt", sidecar) && sidecar.size() > 11) {
        const std::string text(sidecar.begin(), sidecar.end());
        const size_t key = text.find("hrtfDataset:");
        if (key != std::string::npos) {
            // 12 is the length of the key with its colon. "hrtfDataset: studio" followed by CR LF
            // yields "studio", because the value stops at whichever line-end character comes
            // first. A key with nothing after it keeps the default name.
            size_t at = key + 12;
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
            if (at < text.size()) {
                const size_t end = text.find_first_of("\r\n", at);
                const std::string found = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
                if (!found.empty()) name = found;
            }
        }
    }
    set.name = name;
    HrtfSpatializer::Instance().SetDataset(&set);
    engine.spatializer = &HrtfSpatializer::Instance();
    LogInfo("[Audio] HRTF dataset '" + name + "' loaded: " + std::to_string(set.directionCount) + " directions (" +
            std::to_string(set.azimuthCount) + " az x " + std::to_string(set.elevationCount) + " el), 128 taps.");
    return true;
}

// Bit n mutes bus n. While not playing the mask is 3 (SFX and Ambience), or 1 when
// ambientWhilePaused keeps the ambience audible; while playing it is 0.
void UpdateMuteMask() {
    HostState& h = Host();
    uint32_t mask = 0;
    if (!h.playing) {
        mask |= 1u << 0;
        if (!h.settings.ambientWhilePaused) mask |= 1u << 1;
    }
    if (h.muteMaskSent && mask == h.lastMuteMask) return;
    // A refused mask is not recorded as sent, so the next pump tries again.
    if (!Engine().SetBusMuteMask(mask)) return;
    h.lastMuteMask = mask;
    h.muteMaskSent = true;
}

void PumpFrame() {
    HostState& h = Host();
    if (!h.initialised) return;
    AudioEngine& engine = Engine();
    UpdateMuteMask();
    ServiceStreams();
    engine.DrainNotes();
    ServiceReleaseAcks();
    AudioOutput::Service(&engine, h.vrMode);
    AudioCapture::PumpStep(engine, AudioCapture::DefaultFolder(), h.captureWritten);
    const int64_t now = SteadyNowNs();
    // The first pump has no earlier time to measure from, so it stores the time and skips the
    // voice budget.
    if (h.lastPumpTime == 0) {
        h.lastPumpTime = now;
        return;
    }
    // 16666667 ns becomes 16666 us, passed on as about 0.0167 s. Pumps less than 1 us apart give 0
    // and skip the update.
    const int64_t dtMicros = (now - h.lastPumpTime) / 1000;
    h.lastPumpTime = now;
    if (dtMicros > 0) VoiceBudget::Instance().Update(engine.CallbackLoad(), float(dtMicros) * 1e-6f, 64, false);
}

void ApplySceneConfiguration(float master) {
    HostState& h = Host();
    // NaN fails both comparisons and would pass a plain clamp; it is silence here.
    h.sceneMaster = master > 0.0f ? std::min(master, 4.0f) : 0.0f;
    // The two masters multiply: 0.5 in the settings and 2 from the scene give 1.
    Engine().SetMasterGain(h.settings.master * h.sceneMaster, kGainRamp);
}

void OnRenderModeChanged(bool vr) {
    HostState& h = Host();
    if (vr == h.vrMode) return;
    h.vrMode = vr;
    AudioEngine& engine = Engine();
    if (vr) {
        // Main lets go before the latch starts, because the latch refuses to start while another
        // owner holds the slot.
        if (!ListenerPoseSlot::Release(engine.poseSlot, PoseOwner::Main))
            LogWarn(std::string("[Audio] entering VR mode while '") + OwnerName(engine) +
                    "' owns the listener pose slot -- the latch will refuse to start rather than become a second "
                    "writer.");
        Latch().Start(&CameraPoseSource::Instance(), &engine.listenerPose, &engine.poseSlot);
    } else {
        // The reverse order on the way back: the latch must have stopped writing before Main
        // claims the slot.
        Latch().Stop();
        if (!ListenerPoseSlot::TryClaim(engine.poseSlot, PoseOwner::Main))
            LogError(std::string("[Audio] leaving VR mode but the listener pose slot is still owned by '") +
                     OwnerName(engine) +
                     "' -- main will NOT write it, so the listener is frozen. This is a handoff-order bug.");
    }
    if (AudioOutput::Describe().up) AudioOutput::OpenEndpoint(&engine, vr);
}

void Shutdown() {
    HostState& h = Host();
    if (!h.initialised) return;
    AudioEngine& engine = Engine();
    // Stopped first, since the latch writes into the engine's pose. Main then takes the slot back
    // here because Reset does not change its owner.
    Latch().Stop();
    h.vrMode = false;
    if (!ListenerPoseSlot::TryClaim(engine.poseSlot, PoseOwner::Main))
        LogError(std::string("[Audio] Shutdown could not reclaim the listener pose slot -- '") + OwnerName(engine) +
                 "' still owns it after the latch was stopped.");
    // Voices hold raw pointers to samples and stream rings, so the device must close before these
    // are freed below; a callback still running would read freed memory.
    AudioOutput::Close();
    AudioCapture::ExitStep(engine, AudioCapture::DefaultFolder(), h.captureWritten);
    DropLoadedClips();
    FreeStreamsAfterDeviceClosed();
    engine.Reset();
    PropagationGrid::Instance().Reset();
    // Forgetting the sent mask makes the next boot send it to the freshly reset engine, and a zero
    // pump time keeps the gap between sessions out of the voice budget.
    h.muteMaskSent = false;
    h.lastMuteMask = 0;
    h.lastPumpTime = 0;
    h.initialised = false;
}

}  // namespace Oskeldar::Quorvane::Audio
