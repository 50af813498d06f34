#pragma once
// Fire-and-forget sounds at a position, played from resident PCM only (they are started
// often and must never open a decoder), each held in one of 128 pool slots that the audio
// system walks to keep it spatialised and to free it when it ends; and the audio
// statistics record. Main thread only: the pool's count is stored with release ordering
// after the slots are written, so a reader that acquires the count sees those slots.
#include <atomic>
#include <cstdint>

#include "Audio/AudioEngine.h"

namespace Oskeldar::Quorvane::Audio {
struct AudioClip;

struct OneShotRequest {
    float position[3] = {0, 0, 0};
    float gain = 1.0f;
    float pitch = 1.0f;
    float attMin = 1.0f;
    float attMax = 40.0f;
    float priority = 1.0f;
    uint8_t bus = 0;  // AudioBus
};

struct OneShotRecord {
    const float* pcm = nullptr;  // not owned
    uint32_t frames = 0;
    uint8_t channels = 1;
    uint8_t bus = 0;
    float position[3] = {0, 0, 0};
    float gain = 1.0f;
    float pitch = 1.0f;
    float attMin = 1.0f;
    float attMax = 40.0f;
    float priority = 1.0f;
};

class OneShotPool {
public:
    static constexpr uint32_t kSlots = 128;
    static OneShotPool& Instance();

    // Slot index, or -1 for a record without PCM or frames, or a full pool. The search
    // starts at the slot after the last one taken.
    int32_t Acquire(const OneShotRecord& record);
    void Release(uint32_t slot);
    void ReleaseAll();
    uint32_t Count() const { return count.load(std::memory_order_acquire); }

    OneShotRecord records[kSlots];
    VoiceHandle voice[kSlots] = {};
    double startTime[kSlots] = {};
    bool inUse[kSlots] = {};
    std::atomic<uint32_t> count{0};
    uint32_t hint = 0;

private:
    void Clear(uint32_t slot);
};

struct AudioStats {
    uint32_t emitterRows = 0;
    uint32_t candidates = 0;
    uint32_t publishedVoices = 0;
    uint32_t overBudget = 0;
    uint32_t audibleVoiceLimit = 64;
    uint32_t degradationLevel = 0;
    uint64_t voiceStarts = 0;
    uint64_t voiceStops = 0;
    uint64_t voiceChurn = 0;  // the smaller of starts and stops, summed per frame
    uint64_t inaudible = 0;
    uint64_t culledOneShots = 0;

    static AudioStats& Instance();
    // Every field 0 but the audible voice limit, which is 64.
    static void Reset();
};

// 0 when nothing started: no frames, no resident PCM (logged), inaudible at the listener
// (counted), or no free slot. A slot whose voice could not start stays taken with voice 0.
VoiceHandle PlayOneShot(const AudioClip& clip, const OneShotRequest& request);
// Through the clip registry; an unknown id does nothing.
void PlayImpactOneShot(uint32_t clipId, const OneShotRequest& request);

}  // namespace Oskeldar::Quorvane::Audio
