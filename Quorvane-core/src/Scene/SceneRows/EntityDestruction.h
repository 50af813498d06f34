#pragma once
// Destroying entities with their rows, and the companion entities other systems create on
// behalf of an owner (the maps themselves are in Ecs/CompanionEntities.h). A destroyed
// row's instance slot goes back to its free list and an animation player's bone palette
// is freed before the rows go. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane {

namespace Ecs {
// The entity's companions (recursively), then its rows except voxel data rows (tables with
// a density_blob column), last located first.
void DestroyEntity(uint64_t entity);
// Every row of the entity, voxel data included; the number deleted (0 for entity 0).
uint32_t DestroyEntityRows(uint64_t entity);
}  // namespace Ecs

namespace Ecs::CompanionEntity {
// The owner's companion, allocated on first use; 0 when no id could be allocated (nothing
// is stored then).
uint64_t GetOrCreate(uint64_t owner);
// The same for one of four slots; a slot of 4 or more means slot 0.
uint64_t GetOrCreateSlot(uint64_t owner, uint8_t slot);
// Removes the owner's single companion entry, then destroys that companion.
bool Destroy(uint64_t owner);
}  // namespace Ecs::CompanionEntity

namespace Scene {
// Frees the bone palette of the entity's AnimationPlayer row; without a row, nothing.
void ReleaseAnimationPlayer(uint64_t entity);
}  // namespace Scene

}  // namespace Oskeldar::Quorvane
