/*
 * Starts short positional sounds from PCM already in memory and records each in a fixed pool.
 * PlayOneShot checks the clip, culls by distance gain, takes a slot and only then asks the engine
 * for a voice, whose handle goes into that slot. The pool keeps a borrowed sample pointer, so the
 * clip's samples must stay in place while the voice plays. Slots return through Release or
 * ReleaseAll, and culled requests are added to the shared statistics.
 */
#include "Audio/OneShotPool.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Audio/AudioClip.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {

OneShotPool& OneShotPool::Instance() {
    static OneShotPool pool;
    return pool;
}

// Leaves count and hint alone; the callers adjust them.
void OneShotPool::Clear(uint32_t slot) {
    inUse[slot] = false;
    records[slot] = OneShotRecord{};
    voice[slot] = 0;
    startTime[slot] = 0;
}

int32_t OneShotPool::Acquire(const OneShotRecord& record) {
    if (!record.pcm || record.frames == 0) return -1;
    // Relaxed is enough here because the thread that reads the count is also its only writer.
    const uint32_t n = count.load(std::memory_order_relaxed);
    if (n >= kSlots) return -1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        // The search wraps: with hint 127 and slot 127 taken, slot 0 is tried next.
        const uint32_t slot = (hint + i) % kSlots;
        if (inUse[slot]) continue;
        inUse[slot] = true;
        records[slot] = record;
        voice[slot] = 0;
        startTime[slot] = 0;
        hint = (slot + 1) % kSlots;
        // Published last, so a reader that acquires the new count also sees the filled slot.
        count.store(n + 1, std::memory_order_release);
        return int32_t(slot);
    }
    return -1;
}

void OneShotPool::Release(uint32_t slot) {
    // A bad index or a second release of the same slot is ignored, so the count drops once per
    // slot taken.
    if (slot >= kSlots || !inUse[slot]) return;
    Clear(slot);
    count.store(count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void OneShotPool::ReleaseAll() {
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        if (inUse[slot]) Clear(slot);
    hint = 0;
    count.store(0, std::memory_order_release);
}

AudioStats& AudioStats::Instance() {
    static AudioStats stats;
    return stats;
}

// Assigns into the existing object, so references from Instance() stay valid.
void AudioStats::Reset() { Instance() = AudioStats{}; }

namespace {
const char* TierName(ClipTier tier) {
    switch (tier) {
        case ClipTier::CompressedInMemory: return "Compressed In Memory";
        case ClipTier::Streaming: return "Streaming";
        // Also names the tier of a Decompress On Load clip that is refused because its samples are
        // too few.
        default: return "Decompress On Load";
    }
}
}  // namespace

VoiceHandle PlayOneShot(const AudioClip& clip, const OneShotRequest& request) {
    if (clip.frames == 0) return 0;
    // 1000 stereo frames need 2000 samples; a channel count of 0 is treated as 1.
    const size_t need = size_t(clip.frames) * std::max<uint8_t>(clip.channels, 1);
    if (clip.tier != ClipTier::DecompressOnLoad || clip.samples.size() < need) {
        LogWarn(std::string("[Audio] one-shot refused: this clip's residency is ") + TierName(clip.tier) +
                ", and a pooled one-shot reads resident PCM directly. Author it as Decompress On Load -- a one-shot "
                "is exactly the short, often-fired sound that tier exists for: " + clip.path);
        return 0;
    }
    AudioEngine& engine = Engine();
    // A read beside a write in progress fails: the cull then measures from the last pose this
    // thread read, not from the origin, where a far listener would cull every sound.
    thread_local ListenerPose lastRead;
    ListenerPose pose;
    // Until this thread's first successful read, lastRead is a default-constructed pose.
    if (engine.listenerPose.Read(pose)) lastRead = pose;
    else pose = lastRead;
    const float dx = request.position[0] - pose.position[0];
    const float dy = request.position[1] - pose.position[1];
    const float dz = request.position[2] - pose.position[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float g = DistanceGain(d, request.attMin, request.attMax);
    // Written as "not at least" so a NaN gain is culled too.
    if (!(std::max(request.gain * g, 0.0f) >= 0.001f)) {
        // The threshold is -60 dB: a gain of 0.5 with a distance gain of 0.001 gives 0.0005, so
        // the sound is counted and takes no slot.
        ++AudioStats::Instance().culledOneShots;
        return 0;
    }
    OneShotRecord record;
    record.pcm = clip.samples.data();
    record.frames = clip.frames;
    record.channels = clip.channels;
    record.bus = request.bus;
    std::copy(request.position, request.position + 3, record.position);
    record.gain = request.gain;
    record.pitch = request.pitch;
    record.attMin = request.attMin;
    record.attMax = request.attMax;
    record.priority = request.priority;
    OneShotPool& pool = OneShotPool::Instance();
    const int32_t slot = pool.Acquire(record);
    // The slot is claimed before the voice starts, so a full pool never leaves a playing voice
    // without a record.
    if (slot < 0) return 0;
    const VoiceHandle h = engine.PlayResident(record.pcm, record.frames, record.channels, record.bus, 0, 0);
    pool.voice[slot] = h;
    return h;
}

void PlayImpactOneShot(uint32_t clipId, const OneShotRequest& request) {
    if (const AudioClip* clip = AudioClipRegistry::Get(clipId)) PlayOneShot(*clip, request);
}

}  // namespace Oskeldar::Quorvane::Audio
