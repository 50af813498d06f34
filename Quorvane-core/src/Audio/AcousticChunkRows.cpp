// The chunk cache filled from the voxel terrain's chunk rows, through the voxel source.
#include <algorithm>
#include <cmath>

#include "Audio/AcousticRay.h"
#include "Audio/AcousticVoxelSource.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// Rounds down, not toward zero, so that coordinates just below 0 get their own chunk: -0.5 with an
// edge of 16 gives -1.
int32_t FloorDivF(float v, int32_t n) { return int32_t(std::floor(double(v) / n)); }

// Keeps distinct keys in the order added, in caller memory with room for kMaxKeys. Once the list
// is full, Add returns false even for a key already in it.
struct KeyList {
    ChunkKey* keys;
    uint32_t count = 0;
    bool Add(ChunkKey k) {
        if (count >= AcousticChunkCache::kMaxKeys) return false;
        if (std::find(keys, keys + count, k) == keys + count) keys[count++] = k;
        return true;
    }
};

}  // namespace

// The key times the edge gives the chunk's origin: (-1, 0, 2) with an edge of 16 looks up (-16, 0,
// 32). A chunk whose density is not built yet is refused, even when the lookup finds it.
bool AcousticChunkCache::Insert(ChunkKey key) {
    const AcousticVoxelSource& src = AcousticVoxelSource::Get();
    if (chunkSize_ < 1 || !src.lookup) return false;
    const float origin[3] = {float(ChunkKeyX(key)) * chunkSize_, float(ChunkKeyY(key)) * chunkSize_,
                             float(ChunkKeyZ(key)) * chunkSize_};
    VoxelChunkBlobs b;
    if (!src.lookup(origin, &b) || !(b.tags & kChunkDensityBuilt)) return false;
    return InsertBlobs(key, b.bitmask, b.bitmaskBytes, b.types, b.typeBytes);
}

// Gathers points first, then probes, then the segments of the requests, so when the list fills up
// it is the later groups that lose chunks.
uint32_t AcousticChunkCache::CollectKeys(const AcousticRayRequest* requests, uint32_t requestCount, int32_t n,
                                         const float* points, uint32_t pointCount, const ProbeSegment* probes,
                                         uint32_t probeCount, ChunkKey* keys) {
    if (n < 1 || !keys) return 0;
    KeyList list{keys};
    for (uint32_t i = 0; i < pointCount; ++i) {
        const float* p = points + 3 * i;
        const int32_t cx = FloorDivF(p[0], n), cz = FloorDivF(p[2], n);
        // Each point is taken 0.15 above and below, so one lying on a chunk border brings in both
        // sides: y 16 with an edge of 16 gives chunks 1 and 0. Elsewhere the second key is a
        // duplicate and uses no room.
        if (!list.Add(MakeChunkKey(cx, FloorDivF(p[1] + 0.15f, n), cz))) return list.count;
        if (!list.Add(MakeChunkKey(cx, FloorDivF(p[1] - 0.15f, n), cz))) return list.count;
    }
    bool full = false;
    // Records a full list in `full` and returns the opposite to WalkChunks; the loops below test
    // `full` before starting another walk.
    auto add = [&](const int32_t c[3]) { return !(full = !list.Add(MakeChunkKey(c[0], c[1], c[2]))); };
    for (uint32_t i = 0; i < probeCount && !full; ++i) AcousticRay::WalkChunks(probes[i].from, probes[i].to, n, add);
    for (uint32_t i = 0; i < requestCount && !full; ++i)
        for (const ProbeSegment& s : AcousticRay::BuildSegments(requests[i])) {
            if (full) break;
            AcousticRay::WalkChunks(s.from, s.to, n, add);
        }
    return list.count;
}

void AcousticChunkCache::Rebuild(const AcousticRayRequest* requests, uint32_t requestCount, int32_t n,
                                 const float* points, uint32_t pointCount, const ProbeSegment* probes,
                                 uint32_t probeCount) {
    Reset(n);
    const AcousticVoxelSource& src = AcousticVoxelSource::Get();
    if (n < 1 || !src.bind || !src.bind()) return;
    // Static storage shared by every call, so two rebuilds must not overlap.
    static ChunkKey keys[kMaxKeys];
    const uint32_t count = CollectKeys(requests, requestCount, n, points, pointCount, probes, probeCount, keys);
    for (uint32_t i = 0; i < count; ++i) Insert(keys[i]);
}

}  // namespace Oskeldar::Quorvane::Audio
