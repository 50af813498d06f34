#pragma once
// Renderable rows' supporting pieces: the sort-key shift after a draw batch is inserted
// (every stored key at or above the new batch's index moves up one, in every table with
// sort_key), the world matrix and box of a renderable, and the release of the instance
// slots rows hold. Main thread only.
#include <cstdint>

#include "Host/GMath.h"

namespace Oskeldar::Quorvane {

namespace Ecs::DoDB {
struct EntityRowRef;
// Adds 1 to every sort_key value at or above `first`, in place.
void ShiftSortKeysFrom(uint32_t first);
}  // namespace Ecs::DoDB

// The TRS world matrix and the mesh's bind-pose box carried into world space; without a
// mesh for the id the box is empty (min +inf, max -inf), and an empty mesh box stays empty.
void ComputeRenderableBounds(const GMath::f32x3& position, const GMath::Quaternion& rotation,
                             const GMath::f32x3& scale, uint32_t meshId, GMath::f32m4x4& world,
                             GMath::f32x3& boxMin, GMath::f32x3& boxMax);

// A box carried by a matrix (row vectors, translation in row 3): the corners' box.
void TransformBox(const GMath::f32m4x4& m, GMath::f32x3& boxMin, GMath::f32x3& boxMax);

// The renderable's row: "Renderable" columns (bounds and instance slot) when the spawn tag
// word has the static bit and forceDynamic is false, else the "RenderableDynamic" columns
// with the full transform (tags gain the mover-dirty bit unless animated and not forced).
// The spawn's result; -9 with no slot kept when the batch registry is full or the row is
// refused.
int64_t BuildRenderableRow(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                           const GMath::f32x3& scale, const GMath::f32x3& angularVelocity, const GMath::f32x3& boxMin,
                           const GMath::f32x3& boxMax, uint32_t meshId, uint32_t materialId, uint8_t faceIndex,
                           const GMath::f32m4x4& world, uint32_t materialKey, bool forceDynamic, float lodMin,
                           float lodMax, uint32_t scriptId, const GMath::f32x3& velocity, bool animated);
// Terrain, water and bulk spawns: -1461 for entity 0, -1 for a refused row.
int64_t SpawnRenderableEntity(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                              const GMath::f32x3& scale, uint32_t meshId, uint32_t materialId, uint8_t blendMode,
                              bool isStatic, const GMath::f32x3& angularVelocity, float lodMin, float lodMax,
                              const GMath::f32x3& velocity);
// Pointer visuals and controllers: the new entity id, 0 without an id or a row.
uint64_t SpawnRenderableWithNewId(const GMath::f32x3& position, const GMath::Quaternion& rotation,
                                  const GMath::f32x3& scale, uint32_t meshId, uint32_t materialId);

// Frees the instance slot of each row whose table has a readable gpu_slot cell for it.
void ReleaseGpuSlots(const Ecs::DoDB::EntityRowRef* rows, uint32_t count);

}  // namespace Oskeldar::Quorvane
