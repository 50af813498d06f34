#pragma once
// What the audio system keeps per emitter between frames about the terrain in the way: the
// traced and smoothed band transmissions, the underwater amount and the propagation path,
// in a process-wide open-addressing map keyed by entity id. Main thread only.
#include <cstdint>
#include <memory>

#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {

struct OcclusionResult {
    float low = 1;
    float high = 1;
    uint32_t clearRays = 0;  // 0..9
};

// One probe ray's answer; the initial value, before a ray runs, is a miss.
struct ProbeHit {
    float distance = 0;
    float absorptionLow = 0;
    float absorptionHigh = 0;
    uint8_t material = 0;
    uint8_t miss = 1;
};

struct AcousticState {
    float transmissionLow = 1, transmissionHigh = 1;
    float targetLow = 1, targetHigh = 1;
    float cutoffHz = 0;
    float underwater = 0;
    bool underwaterSet = false;
    float emitterAtTrace[3] = {0, 0, 0};
    float listenerAtTrace[3] = {0, 0, 0};
    uint32_t clearRays = 0;
    bool traced = false;
    bool dirty = true;
    float propagationGain = 0, propagationTarget = 0, pathLength = 0, excessLength = 0, detour = 0;
    float detourOcclusion = 0;
    uint8_t detourOcclusionSet = 0;
    float pathDirection[3] = {0, 0, 0};
    bool pathValid = false, propagationGainSet = false, directionSet = false;
    uint8_t excessLengthSet = 0;

    // The 16 best-ranked emitters every frame; the rest on a change or every fourth frame,
    // staggered by entity.
    bool NeedsRetrace(const float emitter[3], const float listener[3], uint32_t rank, uint64_t entity,
                      uint64_t frame) const;
    // Both bands slew in dB and arrive at their targets together.
    void SmoothTransmission(float dt);
    // A job's result: the first sets the smoothed bands directly, later ones move the targets.
    void Merge(const OcclusionResult& result, const float emitter[3], const float listener[3]);
};

// The seed of a traced request.
inline uint32_t TraceSeed(uint64_t frame, uint64_t entity) { return uint32_t(frame) - uint32_t(entity) * 1640531535u; }

// 0 (no filter) while the low band is nearly open; else 800 Hz up to 24000 Hz.
float CutoffFromTransmission(float low, float high);
// Moves a gain towards a target by at most 8 dB per second, in dB.
float SlewGainDb(float current, float target, float dt);
// A 0.15 s time constant.
float SmoothTowards(float current, float target, float dt);

// Some key inside the box of chunks from listener to emitter, widened by a chunk.
bool ChunkInBox(const float listener[3], const float emitter[3], int32_t chunkSize, const ChunkKey* keys,
                uint32_t count);

class AcousticStateMap {
public:
    static AcousticStateMap& Instance();
    AcousticStateMap() = default;
    AcousticStateMap(const AcousticStateMap&) = delete;
    AcousticStateMap& operator=(const AcousticStateMap&) = delete;

    // Slot of the entity (a new entry at its defaults), growing first; -1 for id 0 or a full map.
    int32_t Insert(uint64_t entity);
    // As Insert, without growing.
    int32_t FindOrInsertSlot(uint64_t entity);
    int32_t Find(uint64_t entity) const;
    void Erase(uint64_t entity);
    void MarkAllDirty();
    void ResetAll();  // keeps the capacity
    void Release();   // frees both arrays

    AcousticState& Value(int32_t slot) { return values_[slot]; }
    uint64_t KeyAt(uint32_t slot) const { return keys_[slot]; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Count() const { return count_; }

    // Test seam: the next growth finds its allocation refused.
    static void FailNextAllocationForTesting();

private:
    bool Grow(uint32_t capacity);
    uint32_t Home(uint64_t key) const;
    std::unique_ptr<uint64_t[]> keys_;
    std::unique_ptr<AcousticState[]> values_;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

}  // namespace Oskeldar::Quorvane::Audio
