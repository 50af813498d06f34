#pragma once
// Rays through the voxel terrain for sound: a per-frame cache of chunk blobs, one voxel
// walk (a 3D DDA) shared by the chunk, transmission and probe walks, the nine jittered
// occlusion segments of a listener-emitter pair and the underwater amount of a point.
// The cache is filled on the main thread; job workers only read it.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Audio/AcousticState.h"
#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {

struct AcousticMaterial {
    float transmissionLow, transmissionHigh, absorptionLow, absorptionHigh;
    static const AcousticMaterial& Get(uint8_t code);  // codes above 7 read as air
};

struct AcousticRayRequest;
struct ProbeSegment;

class AcousticChunkCache {
public:
    static constexpr uint32_t kSlots = 512;
    static constexpr uint64_t kEmpty = 1ull << 63;
    struct Slot {
        ChunkKey key = 0;
        const uint64_t* bitmask = nullptr;
        const uint8_t* types = nullptr;
    };

    void Reset(int32_t chunkSize);
    int32_t Find(ChunkKey key) const;
    // A chunk's blobs with their sizes in bytes; a blob shorter than the chunk edge needs
    // counts as absent, and a chunk with neither is left out. False when not cached.
    bool InsertBlobs(ChunkKey key, const void* bitmask, size_t bitmaskBytes, const void* types, size_t typeBytes);
    // Bytes a bitmask blob and a type blob of a chunk of edge n must hold.
    static size_t BitmaskBytes(int32_t n);
    static size_t TypeBytes(int32_t n);

    // Through the voxel source: the chunk row at the key's origin, when its density is built
    // and it holds a blob long enough for the edge. False when left out.
    bool Insert(ChunkKey key);
    static constexpr uint32_t kMaxKeys = 512;
    // Distinct keys, first come first kept, at most kMaxKeys: the chunks at y + 0.15 and
    // y - 0.15 of each point (three floats each), then those the probe segments and each
    // request's nine segments cross. Returns the count written to keys.
    static uint32_t CollectKeys(const AcousticRayRequest* requests, uint32_t requestCount, int32_t chunkSize,
                                const float* points, uint32_t pointCount, const ProbeSegment* probes,
                                uint32_t probeCount, ChunkKey* keys);
    // Empties the cache for the chunk size and fills it with the chunks the rays will read.
    void Rebuild(const AcousticRayRequest* requests, uint32_t requestCount, int32_t chunkSize, const float* points,
                 uint32_t pointCount, const ProbeSegment* probes, uint32_t probeCount);

    int32_t ChunkSize() const { return chunkSize_; }
    uint32_t Cached() const { return cached_; }
    const Slot& At(int32_t slot) const { return slots_[slot]; }

private:
    Slot slots_[kSlots];
    uint64_t keys_[kSlots];
    int32_t chunkSize_ = 0;
    uint32_t cached_ = 0;
};

struct AcousticRayRequest {
    float listener[3] = {0, 0, 0};
    float emitter[3] = {0, 0, 0};
    uint32_t seed = 0;
};

struct ProbeSegment {
    float from[3] = {0, 0, 0};
    float to[3] = {0, 0, 0};
};

namespace AcousticRay {

constexpr uint32_t kMaxCells = 4096;

// The walk from A to B over cells of edge s. `visit(cell, length)` returns false to stop.
// With lengths, each visit carries the part of the segment inside the cell.
template <typename Visit>
void Walk(const float a[3], const float b[3], float s, bool lengths, Visit&& visit) {
    if (!(s > 0)) return;
    int32_t cell[3];
    double d[3], tMax[3], tDelta[3];
    int32_t step[3];
    double len2 = 0;
    for (int k = 0; k < 3; ++k) {
        cell[k] = int32_t(std::floor(double(a[k]) / s));
        d[k] = double(b[k]) - a[k];
        len2 += d[k] * d[k];
    }
    const double L = std::sqrt(len2);
    if (L <= 1e-4) {
        visit(cell, 0.0f);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        d[k] /= L;
        if (d[k] > 0) {
            step[k] = 1, tMax[k] = ((cell[k] + 1.0) * s - a[k]) / d[k], tDelta[k] = s / d[k];
        } else if (d[k] < 0) {
            step[k] = -1, tMax[k] = (double(cell[k]) * s - a[k]) / d[k], tDelta[k] = -s / d[k];
        } else {
            step[k] = 0, tMax[k] = tDelta[k] = 3.4e38;
        }
    }
    double tPrev = 0;
    for (uint32_t visits = 0; visits < kMaxCells; ++visits) {
        if (!lengths && !visit(cell, 0.0f)) return;
        int axis = tMax[1] < tMax[0] ? 1 : 0;
        if (tMax[2] < tMax[axis]) axis = 2;
        const double value = tMax[axis];
        if (lengths && !visit(cell, float(std::max(std::min(value, L) - tPrev, 0.0)))) return;
        if (L <= value) return;
        cell[axis] += step[axis];
        tMax[axis] += tDelta[axis];
        tPrev = value;
    }
}

// The chunks a segment crosses, in order (cells of the chunk edge, no lengths).
template <typename Visit>
void WalkChunks(const float a[3], const float b[3], int32_t chunkSize, Visit&& visit) {
    Walk(a, b, float(chunkSize), false, [&](const int32_t cell[3], float) { return visit(cell); });
}

// The material of one voxel: occupied samples by their type byte, free ones air (or a
// fluid when fluids count); chunks not in the cache are air.
uint8_t Classify(const AcousticChunkCache& cache, const int32_t voxel[3], bool countFluids, ChunkKey& lastKey,
                 int32_t& lastSlot);
bool Occupied(const AcousticChunkCache& cache, const int32_t voxel[3], ChunkKey& lastKey, int32_t& lastSlot);

struct Transmission {
    float low = 1, high = 1;
    bool clear = true;
};
Transmission WalkTransmission(const AcousticChunkCache& cache, const float from[3], const float to[3],
                              bool countFluids);
std::array<ProbeSegment, 9> BuildSegments(const AcousticRayRequest& request);
OcclusionResult TraceOcclusion(const AcousticChunkCache& cache, const AcousticRayRequest& request, bool countFluids);
ProbeHit TraceProbe(const AcousticChunkCache& cache, const ProbeSegment& segment, float ceiling);

struct Amount {
    bool ok = false;
    float amount = 0;
};
// 0, 0.5 or 1 from type-5 samples at y + 0.15 and y - 0.15, a sample with block water in it
// counting as water while the block-water flow is active; fails unless the point's chunks are
// all cached. Main thread.
Amount SubmersionAt(const AcousticChunkCache& cache, const float point[3]);

// The chunk key of a voxel coordinate with the floor division.
ChunkKey KeyOfVoxel(const int32_t voxel[3], int32_t chunkSize);

}  // namespace AcousticRay
}  // namespace Oskeldar::Quorvane::Audio
