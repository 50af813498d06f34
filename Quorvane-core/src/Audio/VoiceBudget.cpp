/*
 * Decides how many voices may sound and which ones, and keeps playback cursors by key. Update
 * moves a step along the ladder that SetTier stores, and AudibleVoiceLimit reads the same step
 * without advancing the timers. SelectTopVoices ranks candidates inside the caller's output array.
 * The cursor map is a separate linear-probing table; a slot it returns holds until a Rehash or
 * Erase moves entries.
 */
#include "Audio/VoiceBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Audio/SplitMix64.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr float kHighLoad = 80.0f;
constexpr float kLowLoad = 50.0f;
constexpr float kStepDownDelay = 0.16f;
constexpr float kStepUpDelay = 1.6f;
constexpr uint32_t kHrtfStepCaps[4] = {64, 32, 16, 0};
bool gFailNextAllocation = false;

// The bonus keeps near-equal voices from swapping: a playing 0.5 counts as 0.625, so a new voice
// at 0.6 does not displace it.
float Effective(const VoiceCandidate& c) { return c.playing ? c.score * 1.25f : c.score; }

// a ranks before b.
bool Before(const VoiceCandidate* c, uint32_t a, uint32_t b) {
    const float sa = Effective(c[a]), sb = Effective(c[b]);
    return sa > sb || (sa == sb && a < b);
}

// The heap's root is the worst kept candidate: a parent ranks after its children.
void SiftDown(const VoiceCandidate* c, uint32_t* heap, uint32_t size, uint32_t i) {
    for (;;) {
        const uint32_t l = 2 * i + 1, r = l + 1;
        uint32_t worst = i;
        if (l < size && Before(c, heap[worst], heap[l])) worst = l;
        if (r < size && Before(c, heap[worst], heap[r])) worst = r;
        if (worst == i) return;
        std::swap(heap[i], heap[worst]);
        i = worst;
    }
}

}  // namespace

VoiceBudget& VoiceBudget::Instance() {
    static VoiceBudget budget;
    return budget;
}

void VoiceBudget::SetTier(const PlatformProfile& p) {
    const uint32_t rungs[3] = {p.ladderStep1, p.ladderStep2, p.ladderStep3};
    // Setting the same rungs again keeps the step and timers, so repeated calls do not undo a step
    // down.
    if (!std::equal(rungs, rungs + 3, ladder)) {
        ladderStep = 0;
        overTime = underTime = 0;
    }
    std::copy(rungs, rungs + 3, ladder);
}

uint32_t VoiceBudget::Update(float load, float dt, uint32_t requested, bool) {
    if (dt > 0) {
        // The load has to stay above 80 without a break: at dt = 0.05 the fourth hot update passes
        // 0.16 s and steps down. The timer then restarts, so the next rung takes another full
        // delay.
        if (load > kHighLoad) {
            overTime += dt;
            underTime = 0;
            if (overTime >= kStepDownDelay) {
                overTime = 0;
                if (ladderStep < 2) ++ladderStep;
            }
        } else {
            overTime = 0;
            if (load < kLowLoad) {
                underTime += dt;
                if (underTime >= kStepUpDelay) {
                    underTime = 0;
                    if (ladderStep > 0) --ladderStep;
                }
            } else {
                // From 50 to 80 both timers are cleared and the step holds, which stops the limit
                // from swinging.
                underTime = 0;
            }
        }
    }
    return std::min(requested, ladder[std::min(ladderStep, 2u)]);
}

uint32_t AudibleVoiceLimit(uint32_t requested) {
    const VoiceBudget& b = VoiceBudget::Instance();
    return std::min(requested, b.ladder[std::min(b.ladderStep, 2u)]);
}

uint32_t HrtfVoiceLimit() {
    const VoiceBudget& b = VoiceBudget::Instance();
    return std::min(kHrtfStepCaps[std::min(b.hrtfStep, 3u)], b.hrtfCap);
}

uint32_t DegradationLevel() {
    const VoiceBudget& b = VoiceBudget::Instance();
    return b.ladderStep + b.hrtfStep;
}

float OcclusionGain(float gain, float attenuation, float occlusion) {
    // Full occlusion leaves 30 % of the gain, not silence.
    const float g = gain * attenuation * (1.0f - 0.7f * std::clamp(occlusion, 0.0f, 1.0f));
    return g < 0 ? 0.0f : g;
}

uint32_t SelectTopVoices(const VoiceCandidate* c, uint32_t n, uint32_t k, uint32_t* out) {
    if (!c || !out || n == 0 || k == 0) return 0;
    k = std::min(k, n);
    for (uint32_t i = 0; i < k; ++i) out[i] = i;
    for (uint32_t i = k / 2; i-- > 0;) SiftDown(c, out, k, i);
    for (uint32_t i = k; i < n; ++i)
        if (Before(c, i, out[0])) {
            // Beating the weakest kept candidate is enough to enter. With scores 1, 3, 2 and k =
            // 2, index 2 replaces index 0, and the sort below yields 1, 2.
            out[0] = i;
            SiftDown(c, out, k, 0);
        }
    // Heap sort: the worst goes to the back each round, leaving the best first.
    for (uint32_t size = k; size > 1; --size) {
        std::swap(out[0], out[size - 1]);
        SiftDown(c, out, size - 1, 0);
    }
    return k;
}

PlaybackCursorMap& PlaybackCursorMap::Instance() {
    static PlaybackCursorMap map;
    return map;
}

PlaybackCursorMap::~PlaybackCursorMap() {
    std::free(keys_);
    std::free(values_);
}

void PlaybackCursorMap::FailNextAllocationForTesting() { gFailNextAllocation = true; }

uint32_t PlaybackCursorMap::Home(uint64_t key) const {
    // The mask works as a modulo because Rehash accepts nothing but powers of two.
    return uint32_t(SplitMix64(key) & (capacity_ - 1));
}

int32_t PlaybackCursorMap::Find(uint64_t key) const {
    if (key == 0 || capacity_ == 0) return -1;
    for (uint32_t i = 0, s = Home(key); i < capacity_; ++i, s = (s + 1) & (capacity_ - 1)) {
        if (keys_[s] == key) return int32_t(s);
        // An empty slot ends the search, which is right only as long as Erase leaves no gap inside
        // a cluster.
        if (keys_[s] == 0) return -1;
    }
    return -1;
}

// An existing key keeps its value and a new one starts at 0. The table is not grown here; a full
// one gives -1.
int32_t PlaybackCursorMap::Insert(uint64_t key) {
    if (key == 0 || capacity_ == 0) return -1;
    for (uint32_t i = 0, s = Home(key); i < capacity_; ++i, s = (s + 1) & (capacity_ - 1)) {
        if (keys_[s] == key) return int32_t(s);
        if (keys_[s] == 0) {
            keys_[s] = key;
            values_[s] = 0;
            ++count_;
            return int32_t(s);
        }
    }
    return -1;
}

int32_t PlaybackCursorMap::FindOrInsert(uint64_t key) {
    if (key == 0) return -1;
    // Grows when one more key would pass 60 %: at capacity 256 that is with 153 keys stored. If
    // Rehash fails, the old table still serves until it is full; with no table, Insert gives -1.
    if (capacity_ == 0) Rehash(256);
    else if (uint64_t(capacity_) * 6 < uint64_t(count_) * 10 + 10) Rehash(capacity_ * 2);
    return Insert(key);
}

void PlaybackCursorMap::Erase(uint64_t key) {
    const int32_t found = Find(key);
    if (found < 0) return;
    const uint32_t mask = capacity_ - 1;
    uint32_t s = uint32_t(found);
    keys_[s] = values_[s] = 0;
    --count_;
    // Every later key of the cluster goes back in from its own home slot.
    for (s = (s + 1) & mask; keys_[s] != 0; s = (s + 1) & mask) {
        // Both halves are saved and the slot emptied first, because Insert zeroes the value of a
        // new slot. With two keys of home slot 5 in slots 5 and 6, erasing the first moves the
        // second to 5, where Find reaches it.
        const uint64_t k = keys_[s], v = values_[s];
        keys_[s] = values_[s] = 0;
        --count_;
        values_[Insert(k)] = v;
    }
}

void PlaybackCursorMap::Clear() {
    if (capacity_ == 0) return;
    std::fill(keys_, keys_ + capacity_, 0);
    std::fill(values_, values_ + capacity_, 0);
    count_ = 0;
}

bool PlaybackCursorMap::Rehash(uint32_t newCapacity) {
    // With fewer slots than keys, Insert would return -1 in the copy loop below and values_ would
    // be indexed with it.
    if (newCapacity == 0 || (newCapacity & (newCapacity - 1)) != 0 || newCapacity < count_) return false;
    const bool refuse = gFailNextAllocation;
    gFailNextAllocation = false;
    auto* keys = refuse ? nullptr : static_cast<uint64_t*>(std::calloc(newCapacity, sizeof(uint64_t)));
    auto* values = refuse ? nullptr : static_cast<uint64_t*>(std::calloc(newCapacity, sizeof(uint64_t)));
    if (!keys || !values) {
        std::free(keys);
        std::free(values);
        return false;
    }
    uint64_t* oldKeys = keys_;
    uint64_t* oldValues = values_;
    const uint32_t oldCapacity = capacity_;
    keys_ = keys;
    values_ = values;
    capacity_ = newCapacity;
    count_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (oldKeys[i] != 0) values_[Insert(oldKeys[i])] = oldValues[i];
    std::free(oldKeys);
    std::free(oldValues);
    return true;
}

uint64_t PlayheadFrame(double seconds, uint32_t frames, uint32_t rate) {
    if (frames == 0 || !(seconds > 0)) return 0;
    // Wraps for looping: 2.5 s at 48000 Hz in a 96000-frame clip is 120000 % 96000 = 24000.
    return uint64_t(double(rate) * seconds) % frames;
}

bool HasPlayedThrough(double seconds, uint32_t frames, uint32_t rate) {
    if (frames == 0) return true;
    if (!(seconds > 0)) return false;
    // Truncates as PlayheadFrame does, so it turns true at the frame where that one first wraps to
    // 0.
    return uint64_t(double(rate) * seconds) >= frames;
}

}  // namespace Oskeldar::Quorvane::Audio
