/*
 * Decides when an emitter's occlusion is traced again, eases its gains towards the traced values
 * and stores the state of each emitter in a hash table. A trace result enters through Merge, which
 * sets the targets, and SmoothTransmission then moves the audible bands towards them and derives
 * the filter cutoff. The table uses linear probing with key 0 as the empty mark, so id 0 can't be
 * stored. Growing and erasing both move entries, so a slot number must not be kept across either.
 */
#include "Audio/AcousticState.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/SplitMix64.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

bool gFailNextAllocation = false;

// Bounded to -200..0 dB, so a gain of 0 never reaches the logarithm.
float Db(float x) { return x <= 1e-10f ? -200.0f : std::min(20.0f * std::log10(x), 0.0f); }

int32_t AcousticStateFloorDiv(int32_t a, int32_t n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }

}  // namespace

bool AcousticState::NeedsRetrace(const float e[3], const float l[3], uint32_t rank, uint64_t entity,
                                 uint64_t frame) const {
    if (dirty || !traced || rank < 16) return true;
    auto moved = [](const float a[3], const float b[3]) {
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return dx * dx + dy * dy + dz * dz > 1.0f;
    };
    if (moved(e, emitterAtTrace) || moved(l, listenerAtTrace)) return true;
    // Spreads the remaining emitters over four frames: entity 5 is due on frames 3, 7, 11 and so
    // on. 256 is a multiple of 4, so masking to a byte does not break the rhythm.
    return ((entity & 0xFF) + (frame & 0xFF)) % 4 == 0;
}

void AcousticState::SmoothTransmission(float dt) {
    const float m = std::fabs(Db(targetLow) - Db(transmissionLow));
    // Measured before either band moves. With 20 dB to go in the low band and 40 dB in the high
    // one, the ratio is 2, so they move at 8 and 16 dB per second and both arrive after 2.5 s.
    const float ratio = m > 1e-4f ? std::fabs(Db(targetHigh) - Db(transmissionHigh)) / m : 1.0f;
    transmissionLow = SlewGainDb(transmissionLow, targetLow, dt);
    transmissionHigh = SlewGainDb(transmissionHigh, targetHigh, std::min(ratio, 32.0f) * dt);
    cutoffHz = CutoffFromTransmission(transmissionLow, transmissionHigh);
}

void AcousticState::Merge(const OcclusionResult& r, const float e[3], const float l[3]) {
    targetLow = r.low, targetHigh = r.high;
    clearRays = r.clearRays;
    std::copy(e, e + 3, emitterAtTrace);
    std::copy(l, l + 3, listenerAtTrace);
    dirty = false;
    if (!traced) transmissionLow = targetLow, transmissionHigh = targetHigh, traced = true;
}

float CutoffFromTransmission(float low, float high) {
    if (low >= 0.999f) return 0;
    // Depends on how much of the high band survives relative to the low: a ratio of 0.5 gives 800
    // * 30^0.5, about 4382 Hz. The floor under low prevents a division by zero.
    return 800.0f * std::pow(30.0f, std::clamp(high / std::max(low, 1e-6f), 0.0f, 1.0f));
}

float SlewGainDb(float a, float b, float dt) {
    if (!(dt > 0)) return a;
    // From gain 1 towards 0.1 with dt = 0.25 the step is 2 dB, so the result is -2 dB, about 0.79.
    // The climb from the -200 dB floor to 0 takes 25 s.
    const float from = Db(a), to = Db(b), step = 8.0f * dt;
    const float db = to > from ? std::min(from + step, to) : std::max(from - step, to);
    if (db <= -200.0f) return 1e-10f;
    if (db >= 0.0f) return 1.0f;
    return std::pow(10.0f, db / 20.0f);
}

float SmoothTowards(float a, float b, float dt) { return dt > 0 ? a + (b - a) * (1.0f - std::exp(-dt / 0.15f)) : a; }

bool ChunkInBox(const float l[3], const float e[3], int32_t n, const ChunkKey* keys, uint32_t count) {
    if (n <= 0 || !keys || count == 0) return false;
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        const int32_t a = AcousticStateFloorDiv(int32_t(std::floor(l[k])), n), b = AcousticStateFloorDiv(int32_t(std::floor(e[k])), n);
        lo[k] = std::min(a, b) - 1, hi[k] = std::max(a, b) + 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t c[3] = {ChunkKeyX(keys[i]), ChunkKeyY(keys[i]), ChunkKeyZ(keys[i])};
        if (c[0] >= lo[0] && c[0] <= hi[0] && c[1] >= lo[1] && c[1] <= hi[1] && c[2] >= lo[2] && c[2] <= hi[2])
            return true;
    }
    return false;
}

AcousticStateMap& AcousticStateMap::Instance() {
    static AcousticStateMap map;
    return map;
}

void AcousticStateMap::FailNextAllocationForTesting() { gFailNextAllocation = true; }

// The mask works as a modulo only for a power of two, which holds because capacities start at 64
// and double.
uint32_t AcousticStateMap::Home(uint64_t key) const { return uint32_t(SplitMix64(key) & (capacity_ - 1)); }

bool AcousticStateMap::Grow(uint32_t capacity) {
    if (gFailNextAllocation) {
        gFailNextAllocation = false;
        return false;
    }
    std::unique_ptr<uint64_t[]> keys(new (std::nothrow) uint64_t[capacity]());
    std::unique_ptr<AcousticState[]> values(new (std::nothrow) AcousticState[capacity]);
    // Nothing has been changed yet, so a refused allocation leaves the table as it was.
    if (!keys || !values) return false;
    std::swap(keys, keys_);
    std::swap(values, values_);
    const uint32_t old = capacity_;
    capacity_ = capacity;
    for (uint32_t i = 0; i < old; ++i) {
        if (keys[i] == 0) continue;
        uint32_t s = Home(keys[i]);
        while (keys_[s] != 0) s = (s + 1) & (capacity_ - 1);
        keys_[s] = keys[i], values_[s] = values[i];
    }
    return true;
}

int32_t AcousticStateMap::Find(uint64_t key) const {
    if (key == 0 || capacity_ == 0) return -1;
    for (uint32_t i = 0, s = Home(key); i < capacity_; ++i, s = (s + 1) & (capacity_ - 1)) {
        if (keys_[s] == key) return int32_t(s);
        if (keys_[s] == 0) return -1;
    }
    return -1;
}

int32_t AcousticStateMap::FindOrInsertSlot(uint64_t key) {
    if (key == 0 || capacity_ == 0) return -1;
    for (uint32_t i = 0, s = Home(key); i < capacity_; ++i, s = (s + 1) & (capacity_ - 1)) {
        if (keys_[s] == key) return int32_t(s);
        if (keys_[s] == 0) {
            keys_[s] = key, values_[s] = AcousticState{}, ++count_;
            return int32_t(s);
        }
    }
    return -1;
}

int32_t AcousticStateMap::Insert(uint64_t key) {
    if (key == 0) return -1;
    if (capacity_ == 0) Grow(64);
    else if (count_ * 10 + 10 > capacity_ * 6) Grow(capacity_ * 2);
    return FindOrInsertSlot(key);
}

void AcousticStateMap::Erase(uint64_t key) {
    int32_t found = Find(key);
    if (found < 0) return;
    const uint32_t mask = capacity_ - 1;
    uint32_t hole = uint32_t(found);
    keys_[hole] = 0, values_[hole] = AcousticState{}, --count_;
    // Backward shift: pull later entries of the run into the hole when their home allows it.
    for (uint32_t s = (hole + 1) & mask; keys_[s] != 0; s = (s + 1) & mask) {
        const uint32_t home = Home(keys_[s]);
        // An entry stays if its home lies after the hole, since a search for it never crosses the
        // hole. With the hole at 3 and an entry at 5, home 4 gives 1 < 2 and stays; home 3 gives 2
        // < 2, which is false, so it moves.
        const bool stays = ((s - home) & mask) < ((s - hole) & mask);
        if (stays) continue;
        keys_[hole] = keys_[s], values_[hole] = values_[s];
        keys_[s] = 0, values_[s] = AcousticState{};
        hole = s;
    }
}

void AcousticStateMap::MarkAllDirty() {
    for (uint32_t i = 0; i < capacity_; ++i)
        if (keys_[i] != 0) values_[i].dirty = true;
}

void AcousticStateMap::ResetAll() {
    for (uint32_t i = 0; i < capacity_; ++i) keys_[i] = 0, values_[i] = AcousticState{};
    count_ = 0;
}

void AcousticStateMap::Release() {
    keys_.reset(), values_.reset();
    capacity_ = count_ = 0;
}

}  // namespace Oskeldar::Quorvane::Audio
