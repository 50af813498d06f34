/*
 * Runs the audio engine's voice slots between a main thread that starts, stops and releases voices
 * and an audio thread that owns their mixing state. The main thread reserves a slot, then queues a
 * command; ProcessCommands applies commands in queue order on the audio thread. End notes, meters
 * and release acknowledgements come back through separate queues. A slot is free again once the
 * audio thread has cleared its handle and DrainNotes has noticed, so DrainNotes has to run
 * regularly. Handles carry a generation, which lets both sides reject requests for a voice that is
 * already gone.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "Audio/AudioEngine.h"
#include "Audio/PcmSource.h"
#include "Audio/Spatializer.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr float kPlayFade = 0.005f;
// Equal-power centre: 0.7071 squared is 0.5 per ear, so the power of the two ears adds up to 1.
constexpr float kEqualPan = 0.70710677f;
constexpr uint8_t kVoicesLoopBit = 0x01;
constexpr uint8_t kVoicesSpatialBit = 0x02;

std::atomic<uint8_t> g_platform{0};

constexpr PlatformProfile kDesktop = {64, 64, 64, 48, 32, 256, 2, 0};
constexpr PlatformProfile kQuest = {48, 24, 48, 32, 24, 192, 2, 1};

// Skips 0 on wrap, so 65535 is followed by 1. With generation 0, slot 0 would give handle 0, which
// means no voice.
uint16_t NextGeneration(uint16_t g) { return g == 65535 ? 1 : static_cast<uint16_t>(g + 1); }

void Bump(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

uint32_t Load(const std::atomic<uint32_t>& counter) { return counter.load(std::memory_order_relaxed); }

}  // namespace

uint8_t CurrentPlatform() { return g_platform.load(std::memory_order_relaxed); }
void SetCurrentPlatform(uint8_t platform) { g_platform.store(platform, std::memory_order_relaxed); }
PlatformProfile GetPlatformProfile(uint8_t platform) { return platform == 1 ? kQuest : kDesktop; }
const char* AudioEngine::PlatformProfileName(uint8_t platform) { return platform == 1 ? "Quest" : "Desktop"; }

AudioEngine& Engine() {
    static AudioEngine* engine = new AudioEngine();  // never destroyed: the audio thread may outlive statics
    return *engine;
}

AudioEngine::AudioEngine() {
    reverb.Init();
    hrtf.Init();
    // Capture storage is reserved by whoever arms a capture; nothing else grows here.
    Reset();
}

// Puts the mixing state and its published copies into the silent default. It leaves handle, inUse
// and generation alone, so the slot still has to be reclaimed by DrainNotes; channels, bus and
// flags also keep their old values until the next start command.
void AudioEngine::IdleVoice(uint32_t s) {
    tag[s] = 0;
    pcm[s] = nullptr;
    ring[s] = nullptr;
    length[s] = 0;
    playhead[s] = 0;
    frac[s] = 0;
    fadeGain[s] = fadeTarget[s] = fadeStep[s] = 0;
    stopping[s] = 0;
    distGain[s] = 1;
    distStep[s] = 0;
    panL[s] = panR[s] = 1;
    panLStep[s] = panRStep[s] = 0;
    hrtfShare[s] = hrtfStep[s] = 0;
    hrtfTail[s] = 0;
    send[s] = sendStep[s] = 0;
    pitch[s] = 1;
    pitchStep[s] = 0;
    pitchPrimed[s] = 0;
    lpStateL[s] = lpStateR[s] = 0;
    lpCoefL[s] = lpCoefR[s] = 1;
    hrtf.ResetVoice(s);
    pubDistGain[s].store(0, std::memory_order_relaxed);
    pubDistance[s].store(0, std::memory_order_relaxed);
    pubPanL[s].store(0, std::memory_order_relaxed);
    pubPanR[s].store(0, std::memory_order_relaxed);
    pubCutoffL[s].store(0, std::memory_order_relaxed);
    pubCutoffR[s].store(0, std::memory_order_relaxed);
    pubPitch[s].store(1, std::memory_order_relaxed);
    pubPlayhead[s].store(0, std::memory_order_relaxed);
    pubHrtfActive[s].store(0, std::memory_order_relaxed);
}

// Writes the state of both threads without locking, so no render or command may run meanwhile.
// Generations restart at 1, so handles from before the call must be dropped: they could match new
// voices.
void AudioEngine::Reset() {
    for (uint32_t s = 0; s < kVoices; ++s) {
        IdleVoice(s);
        channels[s] = 1;
        bus[s] = 0;
        flags[s] = 0;
        inUse[s] = 0;
        handle[s].store(0, std::memory_order_relaxed);
        generation[s] = 1;
    }
    activeCount = 0;
    masterGain = masterTarget = 1.0f;
    masterStep = 0;
    for (uint32_t b = 0; b < kAudioBusCount; ++b) {
        busGain[b] = busTarget[b] = 1.0f;
        busStep[b] = 0;
        muteGain[b] = muteTarget[b] = 1.0f;
        muteStep[b] = 0;
        busGainMirror[b] = 1.0f;
        busVoices[b].store(0, std::memory_order_relaxed);
        busMeterIndex[b] = busMeterFill[b] = 0;
    }
    muteMask = 0;
    muteMaskMirror = 0;
    masterGainMirror = 1.0f;
    std::memset(masterRms, 0, sizeof masterRms);
    std::memset(masterPeak, 0, sizeof masterPeak);
    std::memset(busRms, 0, sizeof busRms);
    std::memset(busPeak, 0, sizeof busPeak);
    masterMeterIndex = masterMeterFill = 0;
    std::memset(busBuffer, 0, sizeof busBuffer);
    std::memset(reverbInput, 0, sizeof reverbInput);
    std::memset(hrtfScratch, 0, sizeof hrtfScratch);
    reverb.Clear();
    pendingCount = 0;
    std::memset(pending, 0, sizeof pending);
    commands.Clear();
    endNotes.Clear();
    meters.Clear();
    acks.Clear();
    framesRendered.store(0, std::memory_order_relaxed);
    for (auto* c : {&activeVoices, &voiceEndNotes, &droppedCommands, &droppedEndNotes, &droppedMeters,
                    &streamUnderruns, &releaseAcks, &reverbVoices, &hrtfVoices})
        c->store(0, std::memory_order_relaxed);
    callbackLoad.store(0, std::memory_order_relaxed);
    captureArmed = 0;
    captureTarget = 0;
    capturedFrames = 0;
    captureBuffer.clear();
    spatializer = &DefaultSpatializer();
    mixDataset = nullptr;
    renderBusy.store(0, std::memory_order_relaxed);
    callbackStartMicros = 0;
    renderHook = nullptr;
    hrtf.ResetAll();
    ResetSnapshots();
    listenerPose.Write(ListenerPose{});
    lastGoodPose = ListenerPose{};
    poseAges.Clear();
    poseAgeOverflow.store(0, std::memory_order_relaxed);
    poseAgeFlag = 0;
}

void AudioEngine::ResetSnapshots() {
    for (SpatialSnapshot& s : snapshots) s = SpatialSnapshot{};
    latestSnapshot.store(1, std::memory_order_relaxed);
    writerSnapshot = 0;
    readerSnapshot = 2;
    hasSnapshot.store(0, std::memory_order_relaxed);
    publishedReverb = ReverbSettings{};
    publishedEarly = EarlyReflectionSettings{};
}

// Returns false and counts the skip while the main thread isn't the pose owner, which keeps it
// from writing over another owner's pose.
bool AudioEngine::WriteListenerPose(const ListenerPose& pose) {
    if (poseSlot.Owner() != PoseOwner::Main) {
        poseSlot.skippedWrites.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    listenerPose.Write(pose);
    return true;
}

// ---- main thread ----

VoiceHandle AudioEngine::AllocateSlot() {
    for (uint32_t s = 0; s < kVoices; ++s) {
        if (inUse[s]) continue;
        inUse[s] = 1;
        ++activeCount;
        // Generation in the high half, slot in the low: generation 3 in slot 5 gives 0x00030005.
        const VoiceHandle h = (uint32_t(generation[s]) << 16) | s;
        handle[s].store(h, std::memory_order_relaxed);  // published with the command (release)
        return h;
    }
    return 0;
}

// Moving the generation on makes the ended voice's handle fail in IsVoiceAlive and StopVoice, even
// once the slot has a new voice.
void AudioEngine::ReleaseSlot(uint32_t s) {
    inUse[s] = 0;
    --activeCount;
    handle[s].store(0, std::memory_order_relaxed);
    generation[s] = NextGeneration(generation[s]);
}

bool AudioEngine::QueueCommand(const VoiceCommand& command) {
    if (commands.Push(command)) return true;
    Bump(droppedCommands);
    return false;
}

VoiceHandle AudioEngine::PlayResident(const float* frames, uint32_t len, uint8_t ch, uint8_t busIndex, uint8_t loop,
                                      uint32_t start) {
    if (!frames || len == 0 || (ch != 1 && ch != 2) || busIndex > 3) return 0;
    const VoiceHandle h = AllocateSlot();
    if (!h) return 0;
    VoiceCommand c;
    c.kind = 1;
    c.pcm = frames;
    c.slot = uint16_t(h & 0xFFFF);
    c.generation = uint16_t(h >> 16);
    c.length = len;
    c.value = 1.0f;
    c.fade = kPlayFade;
    c.bus = busIndex;
    c.channels = ch;
    // Resident voices are always marked spatial, so they start at distance gain 0 and stay silent
    // until a gain or step is set.
    c.flags = uint8_t((loop ? kVoicesLoopBit : 0) | kVoicesSpatialBit);
    c.start = start;
    // With no command queued the audio thread would never clear this handle, so the slot is given
    // back here or it would stay in use.
    if (!QueueCommand(c)) {
        ReleaseSlot(h & 0xFFFF);
        return 0;
    }
    return h;
}

// Common start of both stream calls; a negative gain is raised to 0. The mixer reads the ring
// through this pointer, so it has to outlive the voice: release it through QueueReleaseBuffer and
// wait for the acknowledgement.
VoiceHandle AudioEngine::StartStreamVoice(StreamRing* stream, float gain, uint8_t busIndex, bool spatial) {
    if (!stream || stream->capacity == 0 || busIndex > 3) return 0;
    const VoiceHandle h = AllocateSlot();
    if (!h) return 0;
    VoiceCommand c;
    c.kind = 1;
    c.ring = stream;
    c.slot = uint16_t(h & 0xFFFF);
    c.generation = uint16_t(h >> 16);
    c.value = std::max(0.0f, gain);
    c.fade = kPlayFade;
    c.bus = busIndex;
    c.channels = stream->channels;
    c.flags = spatial ? kVoicesSpatialBit : 0;
    if (!QueueCommand(c)) {
        ReleaseSlot(h & 0xFFFF);
        return 0;
    }
    return h;
}

VoiceHandle AudioEngine::PlayStream(StreamRing* stream, float gain, uint8_t busIndex) {
    return StartStreamVoice(stream, gain, busIndex, false);
}

VoiceHandle AudioEngine::PlayStreamSpatial(StreamRing* stream, uint8_t busIndex) {
    return StartStreamVoice(stream, 1.0f, busIndex, true);
}

// True means the stop is queued, not that the voice is silent: the slot stays in use until the
// audio thread has freed the voice and DrainNotes sees it.
bool AudioEngine::StopVoice(VoiceHandle h, float fadeSeconds) {
    const uint32_t s = h & 0xFFFF;
    if (h == 0 || s >= kVoices || !inUse[s] || generation[s] != (h >> 16)) return false;
    VoiceCommand c;
    c.kind = 2;
    c.slot = uint16_t(s);
    c.generation = uint16_t(h >> 16);
    c.value = 0;
    c.fade = fadeSeconds;
    return QueueCommand(c);
}

// Returns how many stops didn't fit in the queue, so a result above 0 means some voices were not
// told to stop.
uint32_t AudioEngine::StopAllVoices(float fadeSeconds) {
    uint32_t failed = 0;
    for (uint32_t s = 0; s < kVoices; ++s) {
        if (!inUse[s]) continue;
        VoiceCommand c;
        c.kind = 2;
        c.slot = uint16_t(s);
        c.generation = generation[s];
        c.fade = fadeSeconds;
        if (!QueueCommand(c)) ++failed;
    }
    return failed;
}

void AudioEngine::SetMasterGain(float gain, float fadeSeconds) {
    gain = std::max(0.0f, gain);
    VoiceCommand c;
    c.kind = 4;
    c.value = gain;
    c.fade = fadeSeconds;
    // The mirror follows accepted commands only, so GetStats shows the last target queued, not the
    // gain reached in a running fade.
    if (QueueCommand(c)) masterGainMirror = gain;
}

bool AudioEngine::SetBusGain(uint8_t busIndex, float gain, float fadeSeconds) {
    if (busIndex > 4) return false;
    gain = std::clamp(gain, 0.0f, 4.0f);
    VoiceCommand c;
    c.kind = 5;
    c.bus = busIndex;
    c.value = gain;
    c.fade = fadeSeconds;
    if (!QueueCommand(c)) return false;
    busGainMirror[busIndex] = gain;
    return true;
}

bool AudioEngine::SetBusMuteMask(uint32_t mask) {
    VoiceCommand c;
    c.kind = 6;
    // The mask travels in the length field, one bit per bus: mask 5 mutes buses 0 and 2.
    c.length = mask;
    if (!QueueCommand(c)) return false;
    muteMaskMirror = mask;
    return true;
}

// The memory must stay valid until PopReleaseAck returns the same pointer, because voices go on
// reading it while they fade. Clips and rings alike travel in ring with pcm null, which is how
// ProcessCommands knows where to look.
bool AudioEngine::QueueReleaseBuffer(const void* pointer) {
    if (!pointer) return false;
    VoiceCommand c;
    c.kind = 7;
    c.pcm = nullptr;
    c.ring = pointer;
    return QueueCommand(c);
}

bool AudioEngine::PopReleaseAck(const void*& pointer) {
    AudioNote n;
    if (!acks.Pop(n)) return false;
    // Joins the halves that AckNote split, low 32 bits in a and high in b, so a 64-bit pointer
    // survives the 32-bit fields.
    const uint64_t bits = uint64_t(n.a) | (uint64_t(n.b) << 32);
    pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(bits));
    return true;
}

uint32_t AudioEngine::DrainNotes() {
    uint32_t popped = 0;
    AudioNote n;
    while (endNotes.Pop(n)) {
        ++popped;
        if (n.kind == 1) Bump(voiceEndNotes);
    }
    while (meters.Pop(n)) {
        ++popped;
        float rms, peak;
        std::memcpy(&rms, &n.b, sizeof rms);
        std::memcpy(&peak, &n.c, sizeof peak);
        if (n.kind == 3 && n.a < kAudioBusCount) {
            uint32_t& i = busMeterIndex[n.a];
            busRms[n.a][i] = rms;
            busPeak[n.a][i] = peak;
            i = (i + 1) % kMeterHistory;
            // Fill stops at kMeterHistory while the index goes on wrapping, so from then on the
            // newest reading replaces the oldest.
            busMeterFill[n.a] = std::min(busMeterFill[n.a] + 1, kMeterHistory);
        } else {
            masterRms[masterMeterIndex] = rms;
            masterPeak[masterMeterIndex] = peak;
            masterMeterIndex = (masterMeterIndex + 1) % kMeterHistory;
            masterMeterFill = std::min(masterMeterFill + 1, kMeterHistory);
        }
    }
    // Slots are reclaimed by comparing handles, not by counting end notes, so a note lost to a
    // full queue doesn't leak a slot.
    for (uint32_t s = 0; s < kVoices; ++s) {
        if (!inUse[s]) continue;
        // Acquire pairs with the audio thread's clear: the voice's lanes are idle from here.
        if (handle[s].load(std::memory_order_acquire) != ((uint32_t(generation[s]) << 16) | s)) ReleaseSlot(s);
    }
    return popped;
}

// Main-thread view: a voice that has ended still counts as alive until DrainNotes reclaims its
// slot.
bool AudioEngine::IsVoiceAlive(VoiceHandle h) const {
    const uint32_t s = h & 0xFFFF;
    return h != 0 && s < kVoices && inUse[s] && generation[s] == (h >> 16);
}

void AudioEngine::GetStats(EngineStats& out) const {
    out.framesRendered = framesRendered.load(std::memory_order_relaxed);
    out.activeVoices = Load(activeVoices);
    out.voiceEndNotes = Load(voiceEndNotes);
    out.droppedCommands = Load(droppedCommands);
    out.droppedEndNotes = Load(droppedEndNotes);
    out.droppedMeters = Load(droppedMeters);
    out.masterGain = masterGainMirror;
    out.streamUnderruns = Load(streamUnderruns);
    out.muteMask = muteMaskMirror;
    for (uint32_t b = 0; b < kAudioBusCount; ++b) {
        out.busGain[b] = busGainMirror[b];
        out.busVoices[b] = Load(busVoices[b]);
    }
    out.releaseAcks = Load(releaseAcks);
    out.reverbEnabled = reverb.enabled;
    out.reverbWet = reverb.wet;
    out.reverbVoices = Load(reverbVoices);
    out.hrtfVoices = Load(hrtfVoices);
}

// ---- audio thread ----

void AudioEngine::ProcessCommands() {
    VoiceCommand c;
    // Pop re-reads the write index each time, so commands pushed meanwhile are applied too.
    while (commands.Pop(c)) {
        // 0.005 s at 48000 Hz is 240 frames. The cases below give a fade shorter than one frame a
        // step of 0, which avoids a huge step or a division by zero.
        const float fadeFrames = c.fade * kSampleRate;
        const VoiceHandle h = (uint32_t(c.generation) << 16) | c.slot;
        switch (c.kind) {
        case 1: {
            const uint32_t s = c.slot;
            if (s >= kVoices) break;
            // A voice still in the slot is ended first, with its end note. The handle already
            // belongs to the new voice, and FreeVoice leaves it in place.
            if (tag[s] != 0) FreeVoice(s);
            const bool spatial = (c.flags & kVoicesSpatialBit) != 0;
            tag[s] = h;
            pcm[s] = c.pcm;
            ring[s] = static_cast<StreamRing*>(const_cast<void*>(c.ring));
            length[s] = c.length;
            playhead[s] = c.start < c.length ? c.start : 0;
            frac[s] = 0;
            channels[s] = c.channels;
            bus[s] = c.bus;
            flags[s] = c.flags;
            stopping[s] = 0;
            fadeGain[s] = 0;
            fadeTarget[s] = c.value;
            fadeStep[s] = fadeFrames >= 1.0f ? c.value / fadeFrames : 0.0f;
            // Spatial voices start silent at equal pan; the others play at full gain in both ears,
            // shaped by the fade alone.
            distGain[s] = spatial ? 0.0f : 1.0f;
            panL[s] = panR[s] = spatial ? kEqualPan : 1.0f;
            distStep[s] = panLStep[s] = panRStep[s] = hrtfStep[s] = sendStep[s] = pitchStep[s] = 0;
            hrtfShare[s] = 0;
            hrtfTail[s] = 0;
            send[s] = 0;
            pitch[s] = 1;
            pitchPrimed[s] = 0;
            lpStateL[s] = lpStateR[s] = 0;
            lpCoefL[s] = lpCoefR[s] = 1;
            hrtf.ResetVoice(s);
            pubDistGain[s].store(0, std::memory_order_relaxed);
            pubDistance[s].store(0, std::memory_order_relaxed);
            pubPanL[s].store(panL[s], std::memory_order_relaxed);
            pubPanR[s].store(panR[s], std::memory_order_relaxed);
            pubCutoffL[s].store(0, std::memory_order_relaxed);
            pubCutoffR[s].store(0, std::memory_order_relaxed);
            pubPitch[s].store(1, std::memory_order_relaxed);
            pubPlayhead[s].store(playhead[s], std::memory_order_relaxed);
            pubHrtfActive[s].store(0, std::memory_order_relaxed);
            break;
        }
        case 2: {
            const uint32_t s = c.slot;
            // A stop that arrives after its voice has gone is dropped, so it can't cut off the
            // slot's next voice.
            if (s >= kVoices || tag[s] != h) break;
            stopping[s] = 1;
            fadeTarget[s] = 0;
            // Starts from the gain reached, so a stop during the fade-in doesn't jump: 0.5 over
            // 480 frames falls by about 0.00104 per frame.
            fadeStep[s] = fadeFrames >= 1.0f ? -fadeGain[s] / fadeFrames : 0.0f;
            // No step means the fade is under a frame long or the gain is already 0, so silence is
            // set at once.
            if (fadeStep[s] == 0.0f) fadeGain[s] = 0;
            break;
        }
        case 4:
            masterTarget = c.value;
            masterStep = fadeFrames >= 1.0f ? (c.value - masterGain) / fadeFrames : 0.0f;
            break;
        case 5:
            if (c.bus > 4) break;
            busTarget[c.bus] = c.value;
            busStep[c.bus] = fadeFrames >= 1.0f ? (c.value - busGain[c.bus]) / fadeFrames : 0.0f;
            break;
        case 6:
            muteMask = c.length;
            for (uint32_t b = 0; b < kAudioBusCount; ++b) {
                const float t = (c.length >> b) & 1u ? 0.0f : 1.0f;
                // Only a changed target restarts the ramp; the same mask sent again in mid-ramp
                // would otherwise stretch it. Unmuting at gain 0.5 rises by 0.5/960 per frame, so
                // it too takes 960 frames.
                if (t != muteTarget[b]) {
                    muteTarget[b] = t;
                    muteStep[b] = (t - muteGain[b]) / 960.0f;  // 20 ms
                }
            }
            break;
        case 7:
            ReleaseBufferVoices(c.pcm ? static_cast<const void*>(c.pcm) : c.ring);
            break;
        default:
            break;
        }
    }
}

// Ends a voice on the audio thread: gives up the handle, queues the end note and idles the slot.
// The tag is read first because IdleVoice clears it, and both the handle check and the note need
// it.
void AudioEngine::FreeVoice(uint32_t s) {
    if (s >= kVoices) return;
    const uint32_t t = tag[s];
    uint32_t expected = t;
    // Only this voice's handle: a reaped and reused slot keeps its new owner's handle.
    handle[s].compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
    AudioNote n;
    n.a = t;
    n.kind = 1;
    if (!endNotes.Push(n)) Bump(droppedEndNotes);
    IdleVoice(s);
}

// Checks both sources, so one release path serves clips and stream rings. The tag test keeps idle
// slots from matching.
bool AudioEngine::SlotReadsPointer(uint32_t s, const void* pointer) const {
    return tag[s] != 0 && (static_cast<const void*>(pcm[s]) == pointer || static_cast<const void*>(ring[s]) == pointer);
}

namespace {
AudioNote AckNote(const void* pointer, uint32_t voices) {
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    AudioNote n;
    n.a = uint32_t(bits);
    n.b = uint32_t(bits >> 32);
    n.c = voices;
    n.kind = 0;
    return n;
}
}  // namespace

// Fades out each voice on the buffer and leaves the acknowledgement to CheckPendingReleases, even
// when no voice reads it. With the pending list full there is nowhere to wait, so the voices are
// freed at once, without the fade.
void AudioEngine::ReleaseBufferVoices(const void* pointer) {
    uint32_t count = 0;
    for (uint32_t s = 0; s < kVoices; ++s) {
        if (!SlotReadsPointer(s, pointer)) continue;
        stopping[s] = 1;
        fadeTarget[s] = 0;
        fadeStep[s] = -fadeGain[s] / 240.0f;  // 5 ms
        if (fadeStep[s] == 0.0f) fadeGain[s] = 0;
        ++count;
    }
    if (pendingCount < kMaxPendingReleases) {
        pending[pendingCount++] = {pointer, count};
        return;
    }
    for (uint32_t s = 0; s < kVoices; ++s)
        if (SlotReadsPointer(s, pointer)) FreeVoice(s);
    if (acks.Push(AckNote(pointer, count))) Bump(releaseAcks);
}

// Acknowledges a release once no slot reads its pointer. Entries still in use, or whose note
// didn't fit, move down and are tried again on the next call: if the second of three is done, the
// first and third remain, in order.
void AudioEngine::CheckPendingReleases() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pendingCount; ++i) {
        const PendingRelease p = pending[i];
        bool used = false;
        for (uint32_t s = 0; s < kVoices && !used; ++s) used = SlotReadsPointer(s, p.pointer);
        if (!used && acks.Push(AckNote(p.pointer, p.voices))) {
            Bump(releaseAcks);
            continue;
        }
        pending[kept++] = p;
    }
    pendingCount = kept;
}

// Kind 3 is a bus reading with its index in a; for other kinds a is 0 and DrainNotes files them
// under master. The floats travel as raw bits, and a full queue costs one reading, which is
// counted.
void AudioEngine::QueueMeter(uint8_t kind, uint32_t busIndex, float rms, float peak) {
    AudioNote n;
    n.a = kind == 3 ? busIndex : 0;
    std::memcpy(&n.b, &rms, sizeof rms);
    std::memcpy(&n.c, &peak, sizeof peak);
    n.kind = kind;
    if (!meters.Push(n)) Bump(droppedMeters);
}

}  // namespace Oskeldar::Quorvane::Audio
