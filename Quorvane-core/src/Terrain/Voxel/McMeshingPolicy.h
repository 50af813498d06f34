#pragma once
// The choices the marching-cubes meshing tick makes per chunk and per frame, kept apart from
// the tick so they can be checked on their own: the chunk-coordinate key the LOD maps use,
// the LOD from the camera distance with hysteresis, the limit that keeps face neighbours
// within one LOD, the camera look-ahead point, and the batch taken from the sorted candidates.
#include <cstddef>
#include <cstdint>

namespace Oskeldar::Quorvane::Terrain::Voxel::McMeshing {

inline constexpr float kLodThreshold[2] = {192.0f, 320.0f};
inline constexpr float kLodHysteresis = 24.0f;
inline constexpr uint32_t kCommitBudget = 3;
inline constexpr uint32_t kBatchMaxChunks = 16;
inline constexpr float kBatchMaxCost = 4.0f;
inline constexpr float kLookAheadFactor = 30.0f;
inline constexpr float kLookAheadCap = 160.0f;
inline constexpr uint8_t kNoLod = 255;

// origin / n per axis rounded half away from zero, each offset by 2^20 into a 21-bit field
// (z high, x low). Not the floor-divided ChunkKey the water sets use.
void ChunkCoords(const float origin[3], uint32_t n, int32_t out[3]);
uint64_t ChunkCoordKeyOf(int32_t cx, int32_t cy, int32_t cz);
uint64_t ChunkCoordKey(const float origin[3], uint32_t n);

// The wanted LOD for squared distance L from the LOD last built (refine below
// (T - 24)^2, coarsen above (T + 24)^2).
uint8_t ChooseLod(float distance2, uint8_t built);

// The LOD to build: within one of every committed face neighbour (kNoLod = none).
uint8_t LimitByNeighbours(uint8_t wanted, const uint8_t neighbourLods[6]);

// The point ahead of a moving camera; the camera itself without a previous position or
// when it did not move.
void LookAhead(const float camera[3], const float* previous, float out[3]);

// 1 / step^3 + 0.5.
float ChunkCost(uint8_t lod);

// New chunks allowed in flight: two workers are left free above three workers, else four.
uint32_t WorkerLimit(uint32_t workers, size_t inFlight);

// How many of the sorted candidates (their LODs) one batch takes from the front.
size_t SelectBatch(const uint8_t* lods, size_t count, uint32_t limit);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel::McMeshing
