#pragma once
// Every renderable row's 16-bit sort_key names its batch, the pair (material key, mesh id).
// The registry keeps all pairs strictly ascending in one flat array and a pair's sort key is
// its position there, so walking rows in sort-key order groups them by material class,
// then material, then mesh. Inserting a pair in the middle renumbers the pairs after it:
// the caller then adds 1 to every stored sort key at or above the reported shift start.
//
// At most 65536 pairs are stored (every index fits the 16-bit column); past 32767 each
// insertion logs the ceiling ERROR, and a pair beyond 65536 is refused with kNoBatch.
//
// Threads: Intern and Clear must not run while anyone else uses the registry; Decode,
// Count, BoundedCount and FirstOfClass may run from several threads at once.
#include <cstdint>

namespace Oskeldar::Quorvane::Rendering {

enum class MaterialClass : uint8_t { Opaque = 0, Cutout = 1, Emissive = 2, Blend = 3 };

// class << 28 | material id (low 24 bits).
inline uint32_t MaterialKey(uint8_t materialClass, uint32_t materialId) {
    return uint32_t(materialClass) << 28 | (materialId & 0xFFFFFFu);
}

namespace BatchRegistry {
inline constexpr uint32_t kNoBatch = 0xFFFFFFFFu;
inline constexpr uint32_t kSortKeyCeiling = 32767;
inline constexpr uint32_t kMaxPairs = 65536;
inline constexpr uint32_t kBoundedBatches = 16384;

// The pair's sort key; shiftStart (when given) is the index from which stored keys moved
// up by one, or -1. kNoBatch (shift -1, nothing stored) once 65536 pairs exist.
uint32_t Intern(uint32_t materialKey, uint32_t meshId, int32_t* shiftStart = nullptr);
// False (outputs untouched) for a key at or past the count.
bool Decode(uint32_t sortKey, uint32_t& materialKey, uint32_t& meshId);
uint32_t Count();
// The count when it is at most 16384, else 0 (readers sizing per-batch tables).
uint32_t BoundedCount();
// Number of pairs whose material class is below the given one.
uint32_t FirstOfClass(uint8_t materialClass);
void Clear();
}  // namespace BatchRegistry

}  // namespace Oskeldar::Quorvane::Rendering
