#pragma once
// The five fixed mixer buses, the audio settings text ("key value" lines: master gain,
// one gain per bus, ambientWhilePaused) and the engine context: 128 voice slots shared by
// the main thread and the audio thread without locks. Everything that crosses between the
// two goes through single-producer single-consumer rings inside the context (commands one
// way; voice-ended notes, meters and release acknowledgements back). The text functions
// are static and stateless, safe on any thread.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Audio/HrtfRenderer.h"
#include "Audio/ListenerPose.h"
#include "Audio/Spatializer.h"
#include "Audio/StereoReverb.h"

namespace Oskeldar::Quorvane::Audio {

enum class AudioBus : uint8_t { SFX = 0, Ambience = 1, Music = 2, UI = 3, Reverb = 4 };
inline constexpr uint32_t kAudioBusCount = 5;

// Filled by the parser over values the caller pre-sets; only lines that parse overwrite.
struct AudioSettings {
    float master = 1.0f;                         // 0..4
    float busGain[kAudioBusCount] = {1, 1, 1, 1, 1};  // AudioBus order, 0..4
    bool ambientWhilePaused = false;
};

struct StreamRing;
class ISpatializerBackend;

// generation << 16 | slot; 0 = no voice.
using VoiceHandle = uint32_t;

struct PlatformProfile {
    uint32_t audibleVoices;
    uint32_t hrtfVoices;
    uint32_t ladderStep1;
    uint32_t ladderStep2;
    uint32_t ladderStep3;
    uint32_t devicePeriodFrames;
    uint32_t devicePeriods;
    uint32_t defaultClipTier;
};

// 1 = "Quest", any other value "Desktop". Process-wide; set by the host at start-up.
uint8_t CurrentPlatform();
void SetCurrentPlatform(uint8_t platform);
PlatformProfile GetPlatformProfile(uint8_t platform);

struct VoiceCommand {
    const float* pcm = nullptr;
    const void* ring = nullptr;
    uint16_t slot = 0;
    uint16_t generation = 0;
    uint32_t length = 0;  // frames, or the mute mask
    float value = 0;
    float fade = 0;       // seconds
    uint8_t kind = 0;     // 1 play, 2 stop, 4 master, 5 bus gain, 6 mute mask, 7 release
    uint8_t bus = 0;
    uint8_t channels = 0;
    uint8_t flags = 0;    // bit 0 loop, bit 1 spatial
    uint32_t start = 0;
};

// Voice-ended (kind 1), master meter (2), bus meter (3); an acknowledgement keeps the
// pointer in the first two words and kind 0.
struct AudioNote {
    uint32_t a = 0, b = 0, c = 0;
    uint8_t kind = 0;
};

// One producer thread, one consumer thread; one entry always stays empty.
template <typename T, uint32_t N>
struct SpscRing {
    static constexpr uint32_t kMask = N - 1;
    T entries[N];
    std::atomic<uint32_t> write{0};
    std::atomic<uint32_t> read{0};

    bool Push(const T& e) {
        const uint32_t w = write.load(std::memory_order_relaxed);
        if (((w + 1) & kMask) == read.load(std::memory_order_acquire)) return false;
        entries[w] = e;
        write.store((w + 1) & kMask, std::memory_order_release);
        return true;
    }
    bool Pop(T& e) {
        const uint32_t r = read.load(std::memory_order_relaxed);
        if (r == write.load(std::memory_order_acquire)) return false;
        e = entries[r];
        read.store((r + 1) & kMask, std::memory_order_release);
        return true;
    }
    void Clear() {
        write.store(0, std::memory_order_relaxed);
        read.store(0, std::memory_order_relaxed);
    }
};

// The main thread's description of the audible scene for one frame, with its defaults.
struct SpatialSnapshot {
    static constexpr uint32_t kMaxEmitters = 64;
    uint64_t sequence = 0;
    ListenerPose pose;
    float busGain[kAudioBusCount] = {1, 1, 1, 1, 1};
    uint32_t muteMask = 0;
    float speedOfSound = 343;
    float dopplerFactor = 1;
    ReverbSettings reverb;
    EarlyReflectionSettings early;
    uint32_t emitterCount = 0;
    SpatialEmitter emitters[kMaxEmitters];
};

struct EngineStats {
    uint64_t framesRendered = 0;
    uint32_t activeVoices = 0;
    uint32_t voiceEndNotes = 0;
    uint32_t droppedCommands = 0;
    uint32_t droppedEndNotes = 0;
    uint32_t droppedMeters = 0;
    float masterGain = 0;
    uint32_t streamUnderruns = 0;
    uint32_t muteMask = 0;
    float busGain[kAudioBusCount] = {};
    uint32_t busVoices[kAudioBusCount] = {};
    uint32_t releaseAcks = 0;
    uint8_t reverbEnabled = 0;
    float reverbWet = 0;
    uint32_t reverbVoices = 0;
    uint32_t hrtfVoices = 0;
};

class AudioEngine {
public:
    static constexpr uint32_t kVoices = 128;
    static constexpr uint32_t kBlockFrames = 256;
    static constexpr uint32_t kCommandEntries = 4096;
    static constexpr uint32_t kEndNoteEntries = 256;
    static constexpr uint32_t kMeterEntries = 1024;
    static constexpr uint32_t kAckEntries = 64;
    static constexpr uint32_t kMaxPendingReleases = 16;
    static constexpr uint32_t kMeterHistory = 64;

    // Big (every lane and buffer inline): make it on the heap or as a static.
    AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;
    void Reset();

    // Main thread; none of these blocks.
    VoiceHandle PlayResident(const float* pcm, uint32_t length, uint8_t channels, uint8_t bus, uint8_t loop, uint32_t start);
    VoiceHandle PlayStream(StreamRing* ring, float gain, uint8_t bus);
    VoiceHandle PlayStreamSpatial(StreamRing* ring, uint8_t bus);
    VoiceHandle StartStreamVoice(StreamRing* ring, float gain, uint8_t bus, bool spatial);
    bool StopVoice(VoiceHandle handle, float fadeSeconds);
    uint32_t StopAllVoices(float fadeSeconds);
    void SetMasterGain(float gain, float fadeSeconds);
    bool SetBusGain(uint8_t bus, float gain, float fadeSeconds);
    bool SetBusMuteMask(uint32_t mask);
    bool QueueReleaseBuffer(const void* pointer);
    bool PopReleaseAck(const void*& pointer);
    uint32_t DrainNotes();
    bool IsVoiceAlive(VoiceHandle handle) const;
    uint32_t ActiveVoiceCount() const { return activeCount; }
    float CallbackLoad() const { return callbackLoad.load(std::memory_order_relaxed); }
    void GetStats(EngineStats& out) const;
    ISpatializerBackend& Spatializer() const { return *spatializer; }
    static const char* PlatformProfileName(uint8_t platform);

    uint8_t CaptureArmed() const { return captureArmed.load(std::memory_order_acquire); }
    bool CaptureComplete() const {
        return captureTarget > 0 && capturedFrames.load(std::memory_order_acquire) >= captureTarget;
    }
    // Read it once the capture is complete (the mixer no longer appends then).
    const float* CaptureBuffer() const { return captureBuffer.empty() ? nullptr : captureBuffer.data(); }
    uint32_t CapturedFrames() const { return capturedFrames.load(std::memory_order_acquire); }
    uint32_t CaptureTarget() const { return captureTarget; }
    void DisarmCapture() { captureArmed.store(0, std::memory_order_release); }

    // Audio thread.
    void ProcessCommands();
    void FreeVoice(uint32_t slot);
    void ReleaseBufferVoices(const void* pointer);
    // Once per mixed block, after the voices were mixed.
    void CheckPendingReleases();
    // kind 2 master, kind 3 bus; a full ring counts droppedMeters.
    void QueueMeter(uint8_t kind, uint32_t bus, float rms, float peak);
    // Turns the newest snapshot into per-voice ramp targets for the next `frames` frames.
    void SpatializeVoice(uint32_t frames);
    // Fills `out` (interleaved stereo) unless another render runs or out is null.
    void RenderCallback(float* out, uint32_t frames);
    // At most 256 frames; returns n.
    uint32_t MixPeriod(float* out, uint32_t frames);
    void MixResidentVoice(uint32_t slot, float* busOut, float* reverbIn, uint32_t frames);
    void MixStreamVoice(uint32_t slot, float* busOut, float* reverbIn, uint32_t frames);
    void MixBuses(float* out, uint32_t frames);
    void AppendCapture(const float* out, uint32_t frames);

    // Main thread: publishes the scene; writes the pose only while Main owns the slot.
    void PublishSnapshot(const ListenerPose& pose, const SpatialEmitter* emitters, uint32_t count, float speedOfSound,
                         float dopplerFactor, const ReverbSettings& reverbSettings,
                         const EarlyReflectionSettings& earlySettings);
    // Main thread, while no capture runs: records the next `frames` output frames. Storage
    // is reserved here so the mixer never grows it.
    void ArmCapture(uint32_t frames);

    // Main-thread slot view. The handle field is the one both threads write: the main
    // thread before the play is published, the audio thread (compare-and-swap) when it
    // frees that very voice.
    uint8_t inUse[kVoices];
    uint16_t generation[kVoices];
    std::atomic<uint32_t> handle[kVoices];
    uint32_t activeCount;

    // Audio-thread lanes, one array per field.
    uint32_t tag[kVoices];
    const float* pcm[kVoices];
    StreamRing* ring[kVoices];
    uint32_t length[kVoices];
    uint32_t playhead[kVoices];
    float frac[kVoices];
    float fadeGain[kVoices], fadeTarget[kVoices], fadeStep[kVoices];
    uint8_t channels[kVoices];
    uint8_t bus[kVoices];
    uint8_t flags[kVoices];
    uint8_t stopping[kVoices];
    float distGain[kVoices], distStep[kVoices];
    float panL[kVoices], panLStep[kVoices], panR[kVoices], panRStep[kVoices];
    float hrtfShare[kVoices], hrtfStep[kVoices];
    int32_t hrtfTail[kVoices];
    float send[kVoices], sendStep[kVoices];
    float pitch[kVoices], pitchStep[kVoices];
    uint8_t pitchPrimed[kVoices];
    float lpStateL[kVoices], lpStateR[kVoices];
    float lpCoefL[kVoices], lpCoefR[kVoices];

    // Published lanes: written by the audio thread, read by the main thread without order.
    std::atomic<float> pubDistGain[kVoices], pubDistance[kVoices], pubPanL[kVoices], pubPanR[kVoices];
    std::atomic<float> pubCutoffL[kVoices], pubCutoffR[kVoices], pubPitch[kVoices];
    std::atomic<uint32_t> pubPlayhead[kVoices], pubHrtfActive[kVoices];

    // Bus and master state (audio thread).
    float masterGain, masterTarget, masterStep;
    float busGain[kAudioBusCount], busTarget[kAudioBusCount], busStep[kAudioBusCount];
    float muteGain[kAudioBusCount], muteTarget[kAudioBusCount], muteStep[kAudioBusCount];
    uint32_t muteMask;

    float busBuffer[kAudioBusCount][kBlockFrames * 2];
    float reverbInput[kBlockFrames * 2];
    float hrtfScratch[kBlockFrames];
    StereoReverb reverb;
    HrtfRenderer hrtf;

    SpscRing<VoiceCommand, kCommandEntries> commands;
    SpscRing<AudioNote, kEndNoteEntries> endNotes;
    SpscRing<AudioNote, kMeterEntries> meters;
    SpscRing<AudioNote, kAckEntries> acks;

    struct PendingRelease {
        const void* pointer;
        uint32_t voices;
    };
    PendingRelease pending[kMaxPendingReleases];
    uint32_t pendingCount;

    // Meter histories (main thread).
    float masterRms[kMeterHistory], masterPeak[kMeterHistory];
    uint32_t masterMeterIndex, masterMeterFill;
    float busRms[kAudioBusCount][kMeterHistory], busPeak[kAudioBusCount][kMeterHistory];
    uint32_t busMeterIndex[kAudioBusCount], busMeterFill[kAudioBusCount];

    // Counters; atomic because the other thread reads or also changes them.
    std::atomic<uint64_t> framesRendered;
    std::atomic<uint32_t> activeVoices, voiceEndNotes, droppedCommands, droppedEndNotes, droppedMeters;
    std::atomic<uint32_t> streamUnderruns, releaseAcks, reverbVoices, hrtfVoices;
    std::atomic<uint32_t> busVoices[kAudioBusCount];
    // Main-thread mirrors of what was last queued.
    float masterGainMirror;
    float busGainMirror[kAudioBusCount];
    uint32_t muteMaskMirror;
    std::atomic<float> callbackLoad;

    // Output capture (appended by the mixer).
    std::atomic<uint8_t> captureArmed;
    uint32_t captureTarget;
    std::atomic<uint32_t> capturedFrames;
    std::vector<float> captureBuffer;

    ISpatializerBackend* spatializer;
    // The backend's data set as the last spatialise step saw it; the voice mixers render with it.
    const HrtfDataset* mixDataset;

    // Render state: at most one render at a time; the callback's start in steady microseconds.
    std::atomic<uint8_t> renderBusy;
    uint64_t callbackStartMicros;
    // Called inside the render after the commands (tests); may throw.
    void (*renderHook)(AudioEngine&);

    // The listener pose and the slot that names its one writer. Reset rewrites the pose and
    // leaves the slot's owner and counters alone.
    SequencedRecord<ListenerPose> listenerPose;
    ListenerPoseSlot poseSlot;
    // Main thread: writes only while Main owns the slot, else counts skippedWrites.
    bool WriteListenerPose(const ListenerPose& pose);

    // Snapshot triple buffer plus an inspection copy of the last published one. latest:
    // buffer index in bits 0-1, bit 2 = fresh.
    static constexpr uint32_t kPoseAgeEntries = 512;
    SpatialSnapshot snapshots[4];
    std::atomic<uint32_t> latestSnapshot;
    uint32_t writerSnapshot;
    uint32_t readerSnapshot;
    std::atomic<uint8_t> hasSnapshot;
    ReverbSettings publishedReverb;
    EarlyReflectionSettings publishedEarly;
    ListenerPose lastGoodPose;  // audio thread's
    SpscRing<uint32_t, kPoseAgeEntries> poseAges;
    std::atomic<uint32_t> poseAgeOverflow;
    uint8_t poseAgeFlag;
    void ResetSnapshots();

    // True when at least one line set a field. Malformed lines and other keys are skipped
    // silently; numbers are read as strtod does in the C locale, whatever the process locale.
    static bool ParseSettings(std::string_view text, AudioSettings& settings);
    // "0".."4" or a bus name in any ASCII case, trimmed; false (index untouched) otherwise.
    static bool BusIndexFromName(std::string_view name, uint8_t& index);

private:
    VoiceHandle AllocateSlot();
    void ReleaseSlot(uint32_t slot);
    bool QueueCommand(const VoiceCommand& command);
    void IdleVoice(uint32_t slot);
    bool SlotReadsPointer(uint32_t slot, const void* pointer) const;
};

// Inverse distance from the minimum distance, faded out by a raised cosine over the last
// tenth before the maximum; 0 at and beyond it, and for a negative or NaN distance.
float DistanceGain(float distance, float minDistance, float maxDistance);
// Pitch ratio heard by the listener, velocities capped at 0.99 c, clamped to 0.5..2.
float DopplerRatio(const float listenerPosition[3], const float listenerVelocity[3], const float emitterPosition[3],
                   const float emitterVelocity[3], float speedOfSound, float dopplerFactor);

// The process-wide context, made on first use and kept until exit.
AudioEngine& Engine();

}  // namespace Oskeldar::Quorvane::Audio
