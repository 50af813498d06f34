#pragma once
// Parent links with the world transform kept or not, and an entity's world transform
// through its parent chain: as a TRS record (Combine, link by link) or as a matrix (local
// TRS matrices multiplied, or an ancestor's instance-slot matrix where it has no scale).
// Main thread only, like Ecs/Hierarchy.h.
#include <cstdint>

#include "Ecs/Hierarchy.h"
#include "Host/GMath.h"

namespace Oskeldar::Quorvane::Ecs::Hierarchy {

// Links the child under the parent (0 unparents). 0 done; 1 child 0 or without a
// hierarchy row; 2 parent is the child; 3 the parent is a descendant of the child. Codes
// 1 to 3 write nothing. With keepWorld the child's local transform is rewritten so that
// its world transform stays where it was; without it the stored local transform is taken
// as already relative to the new parent.
uint8_t SetParent(uint64_t child, uint64_t parent, bool keepWorld);

// The entity's world transform, following at most `levels` parent links.
TrsTransform ComposeWorldTransform(uint64_t entity, uint32_t levels);

}  // namespace Oskeldar::Quorvane::Ecs::Hierarchy

namespace Oskeldar::Quorvane::Ecs::DoDB {
// The world matrix through the parent chain (at most 64 links). An entity without scale
// gives its instance slot's matrix (false when it has none); otherwise true.
bool TryReadEntityWorldTransform(uint64_t entity, GMath::f32m4x4& out);
}  // namespace Oskeldar::Quorvane::Ecs::DoDB
