/*
 * Turns camera distance, neighbouring levels and worker load into meshing choices. A wanted level
 * from ChooseLod is meant to pass through LimitByNeighbours, and WorkerLimit yields the kind of
 * limit SelectBatch takes. The functions keep no state between calls.
 */
#include "Terrain/Voxel/McMeshingPolicy.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Terrain::Voxel::McMeshing {

void ChunkCoords(const float origin[3], uint32_t n, int32_t out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = int32_t(std::llround(double(origin[k]) / double(n)));
}

uint64_t ChunkCoordKeyOf(int32_t cx, int32_t cy, int32_t cz) {
    // Masked so an out-of-range coordinate cannot spill into the next field.
    auto field = [](int32_t c) { return (uint64_t(int64_t(c) + (int64_t(1) << 20))) & 0x1FFFFF; };
    return (field(cz) << 42) | (field(cy) << 21) | field(cx);
}

uint64_t ChunkCoordKey(const float origin[3], uint32_t n) {
    int32_t c[3];
    ChunkCoords(origin, n, c);
    return ChunkCoordKeyOf(c[0], c[1], c[2]);
}

uint8_t ChooseLod(float distance2, uint8_t built) {
    // A built value above 2, kNoLod included, starts from the coarsest level. At distance 300 a
    // chunk built at 2 stays there, since refining needs less than 296, and one built at 1 stays
    // too, since coarsening needs more than 344.
    int b = std::min<int>(built, 2);
    auto sq = [](float v) { return v * v; };
    while (b > 0 && distance2 < sq(kLodThreshold[b - 1] - kLodHysteresis)) --b;
    while (b < 2 && distance2 > sq(kLodThreshold[b] + kLodHysteresis)) ++b;
    return uint8_t(b);
}

uint8_t LimitByNeighbours(uint8_t wanted, const uint8_t neighbourLods[6]) {
    int lo = 3, hi = -1;
    for (int j = 0; j < 6; ++j) {
        if (neighbourLods[j] == kNoLod) continue;
        lo = std::min<int>(lo, neighbourLods[j]);
        hi = std::max<int>(hi, neighbourLods[j]);
    }
    if (hi < 0) return wanted;
    // The lower bound wins: neighbours at 0 and 2 give 1 whatever was wanted.
    return uint8_t(std::min(2, std::max(0, std::max(hi - 1, std::min(lo + 1, int(wanted))))));
}

void LookAhead(const float camera[3], const float* previous, float out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = camera[k];
    if (!previous) return;
    const float d[3] = {camera[0] - previous[0], camera[1] - previous[1], camera[2] - previous[2]};
    const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Written as a negation so that a NaN length also returns the camera itself.
    if (!(len2 > 1e-8f)) return;
    const float len = std::sqrt(len2);
    const float reach = std::min(kLookAheadFactor * len, kLookAheadCap);
    for (int k = 0; k < 3; ++k) out[k] = camera[k] + d[k] / len * reach;
}

float ChunkCost(uint8_t lod) {
    const float step = float(1u << std::min<uint8_t>(lod, 2));
    return 1.0f / (step * step * step) + 0.5f;
}

uint32_t WorkerLimit(uint32_t workers, size_t inFlight) {
    const size_t w = workers > 3 ? workers - 2 : 4;
    return inFlight >= w ? 0 : uint32_t(w - inFlight);
}

size_t SelectBatch(const uint8_t* lods, size_t count, uint32_t limit) {
    size_t taken = 0;
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        if (taken >= limit) break;
        sum += ChunkCost(lods[i]);
        // The first candidate is taken whatever its cost. Level 0 chunks cost 1.5, so two fit and
        // a third would reach 4.5.
        if (taken > 0 && (sum > kBatchMaxCost || taken >= kBatchMaxChunks)) break;
        ++taken;
    }
    return taken;
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::McMeshing
