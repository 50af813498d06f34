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

// Frees the instance slot of each row whose table has a readable gpu_slot cell for it.
void ReleaseGpuSlots(const Ecs::DoDB::EntityRowRef* rows, uint32_t count);

}  // namespace Oskeldar::Quorvane
