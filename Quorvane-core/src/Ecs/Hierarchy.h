#pragma once
// Which entities are parented, with their depth below their root. The world-matrix pass
// walks it parents first; the play session captures and restores it. Main thread only,
// unguarded; not kept in step with row deletion.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ecs::Hierarchy {

// Position, rotation quaternion (x, y, z, w) and per-axis scale; the defaults are a
// missing component's.
struct TrsTransform {
    float position[3] = {0, 0, 0};
    float rotation[4] = {0, 0, 0, 1};
    float scale[3] = {1, 1, 1};
};

// The child's world from its parent's world and its local transform. Scale stays per
// axis (no shear): the result is a TRS record, not a matrix product.
TrsTransform Combine(const TrsTransform& parentWorld, const TrsTransform& childLocal);
// Combine's inverse: the local transform that puts the child at `childWorld`. A parent
// scale axis of exactly 0 leaves that axis undivided.
TrsTransform Relative(const TrsTransform& parentWorld, const TrsTransform& childWorld);

struct ParentLink {
    uint64_t entity = 0;
    int32_t depth = 0;
};

// The entity's row in a table that carries `parent` (u64), `depth` (i32) and `tags`
// (u64); pointers valid until that table's rows move.
struct HierarchyRow {
    uint64_t* parent = nullptr;
    int32_t* depth = nullptr;
    uint64_t* tags = nullptr;
    uint32_t row = 0;
    bool found = false;
};

constexpr uint64_t kMoverDirtyTag = 0x800;
constexpr int32_t kMaxDepth = 64;

// The first of the entity's rows, in the order of the tables that carry the three columns.
HierarchyRow LocateRow(uint64_t entity);
// Both outs 0 first; true with the row's values when the entity has a hierarchy row.
bool TryReadParent(uint64_t entity, uint64_t* parent, int32_t* depth);
// SetParent and the world transforms through the chain are in Rendering/Transforms/WorldTransforms.h.

void Remember(uint64_t entity, int32_t depth);
void Forget(uint64_t entity);
void Clear();
bool IsEmpty();
// Replaces `out` with every entry, by ascending depth (order among equal depths open).
void SortedSnapshot(std::vector<ParentLink>& out);

}  // namespace Oskeldar::Quorvane::Ecs::Hierarchy
