#pragma once
// The "ParticleSystem" rows: one per emitting entity, holding what the scene asked for and
// the runtime bindings written back (effect id, pool, permutation) with the spawn
// accumulator. Every accessor finds the entity's row afresh and each column again, so a
// column that is absent, refused (dirty) or shorter than the row counts as missing.
// Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::ParticleSystemColumns {

// Inserts the row (capacity clamped as the pools clamp it; bindings, base and accumulator
// zero); the insertion's code, negative on failure.
int64_t AddRow(uint64_t entity, const float position[3], const float rotation[4], uint64_t asset, uint32_t capacity,
               float spawnRate, uint32_t seed, uint64_t flags);

// Particles to spawn this frame at dt seconds; `base` gets the running total before them.
uint32_t AccumulateSpawn(uint64_t entity, float dt, uint32_t& base);
// The same step under the name the update system gives it.
inline uint32_t BindSpawn(uint64_t entity, float dt, uint32_t& base) { return AccumulateSpawn(entity, dt, base); }

// perm_id, system_slot, pool_id in that order; false at the first missing column (the
// outputs read before it keep their values).
bool ReadSlots(uint64_t entity, uint16_t& permId, uint32_t& systemSlot, uint32_t& poolId);
bool BindSlots(uint64_t entity, uint16_t permId, uint32_t systemSlot, uint32_t poolId);

}  // namespace Oskeldar::Quorvane::ParticleSystemColumns
