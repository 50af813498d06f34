#pragma once
// How many voices may sound: the governor that steps down the platform's ladder of voice
// budgets while the render callback runs hot and back up once it has headroom; the
// ranking that picks the best candidates, favouring those already playing; the map of
// playback cursors by entity id; and the playback-time functions. Main thread only.
#include <cstdint>

#include "Audio/AudioEngine.h"

namespace Oskeldar::Quorvane::Audio {

struct VoiceBudget {
    uint32_t hrtfStep = 0;
    uint32_t ladderStep = 0;
    float overTime = 0;
    float underTime = 0;
    uint32_t ladder[3] = {0, 0, 0};
    uint32_t hrtfCap = 0;

    static VoiceBudget& Instance();
    // A change of any rung restarts the governor at the top.
    void SetTier(const PlatformProfile& profile);
    // load in percent, dt in seconds; returns the voice limit for `requested`.
    uint32_t Update(float load, float dt, uint32_t requested, bool hrtfDegrade);
};

uint32_t AudibleVoiceLimit(uint32_t requested);
uint32_t HrtfVoiceLimit();
uint32_t DegradationLevel();
float OcclusionGain(float gain, float attenuation, float occlusion);

struct VoiceCandidate {
    uint32_t id = 0;
    float score = 0;
    uint8_t playing = 0;
};

// The indices of the best k of n candidates into `out` (room for k), best first; a
// playing candidate's score counts 1.25 times, equal scores go to the lower index.
// O(n log k), no allocation.
uint32_t SelectTopVoices(const VoiceCandidate* candidates, uint32_t n, uint32_t k, uint32_t* out);

// Open addressing over 64-bit keys (0 = empty, so key 0 cannot be stored) with 64-bit
// values; grows before 60 % load.
class PlaybackCursorMap {
public:
    static PlaybackCursorMap& Instance();
    PlaybackCursorMap() = default;
    ~PlaybackCursorMap();
    PlaybackCursorMap(const PlaybackCursorMap&) = delete;
    PlaybackCursorMap& operator=(const PlaybackCursorMap&) = delete;

    int32_t Find(uint64_t key) const;
    int32_t Insert(uint64_t key);
    int32_t FindOrInsert(uint64_t key);
    void Erase(uint64_t key);
    void Clear();
    // False, with the old table kept, when the arrays cannot be allocated.
    bool Rehash(uint32_t newCapacity);

    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }
    uint64_t& Value(int32_t slot) { return values_[slot]; }
    uint64_t KeyAt(int32_t slot) const { return keys_[slot]; }

    // Test seam: the next Rehash finds its allocation refused.
    static void FailNextAllocationForTesting();

private:
    uint32_t Home(uint64_t key) const;
    uint64_t* keys_ = nullptr;
    uint64_t* values_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

uint64_t PlayheadFrame(double seconds, uint32_t frames, uint32_t rate);
bool HasPlayedThrough(double seconds, uint32_t frames, uint32_t rate);

}  // namespace Oskeldar::Quorvane::Audio
