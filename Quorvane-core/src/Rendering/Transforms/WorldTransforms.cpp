/*
 * Links entities to parents and works out world transforms by walking up those links. SetParent
 * first rules out a loop, then, if the world pose is to be kept, rewrites the child's local
 * transform, and only then stores the new parent and depth. ComposeWorldTransform climbs
 * recursively with TRS records, while TryReadEntityWorldTransform multiplies matrices in a loop
 * and can end at an ancestor's instance-slot matrix. Both read the lanes through the
 * EntityTransforms calls and limit the links they follow.
 */
#include "Rendering/Transforms/WorldTransforms.h"

#include <algorithm>

#include "Rendering/Transforms/EntityTransforms.h"
#include "Host/TrsMatrix.h"

namespace Oskeldar::Quorvane::Ecs {
using Hierarchy::TrsTransform;

namespace {

TrsTransform ReadLocal(uint64_t entity) {
    GMath::f32x3 p;
    GMath::Quaternion q;
    GMath::f32x3 s{1, 1, 1};
    (void)DoDB::TryReadEntityPositionFromDoDB(entity, p);
    (void)DoDB::TryReadEntityRotationFromDoDB(entity, q);
    (void)DoDB::TryReadEntityScaleFromDoDB(entity, s);
    TrsTransform t;
    t.position[0] = p.x, t.position[1] = p.y, t.position[2] = p.z;
    t.rotation[0] = q.x, t.rotation[1] = q.y, t.rotation[2] = q.z, t.rotation[3] = q.w;
    t.scale[0] = s.x, t.scale[1] = s.y, t.scale[2] = s.z;
    return t;
}

// Each push recomposes the matrix of an entity with a mover row, so the first two work with a mix
// of old and new parts and the last one sees all three new.
void WriteLocal(uint64_t entity, const TrsTransform& t) {
    DoDB::PushEntityPositionToDoDB(entity, {t.position[0], t.position[1], t.position[2]});
    DoDB::PushEntityRotationToDoDB(entity, {t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]});
    DoDB::PushEntityScaleToDoDB(entity, {t.scale[0], t.scale[1], t.scale[2]});
}

// The TRS matrix of the entity's position and rotation (defaults 0 and identity) with
// the given scale.
GMath::f32m4x4 LocalMatrix(uint64_t entity, const GMath::f32x3& scale) {
    GMath::f32x3 p;
    GMath::Quaternion q;
    (void)DoDB::TryReadEntityPositionFromDoDB(entity, p);
    (void)DoDB::TryReadEntityRotationFromDoDB(entity, q);
    GMath::f32m4x4 m;
    ComposeTrsMatrix(m, p, q, scale);
    return m;
}

}  // namespace

uint8_t Hierarchy::SetParent(uint64_t child, uint64_t parent, bool keepWorld) {
    if (child == 0) return 1;
    if (parent == child) return 2;
    if (!LocateRow(child).found) return 1;
    int32_t depth = 0;
    if (parent != 0) {
        // Looks at most kMaxDepth links up: a longer chain is capped, not searched further.
        depth = 1;
        // Counts the links from the child to its root: 1 under a root parent, 2 when that parent
        // has a root parent of its own. Meeting the child on the way means the new link would
        // close a loop.
        uint64_t f = parent;
        while (true) {
            if (f == child) return 3;
            const HierarchyRow up = LocateRow(f);
            if (!up.found || *up.parent == 0) break;
            f = *up.parent;
            if (++depth > kMaxDepth) break;
        }
        depth = std::min(depth, kMaxDepth);
    }
    if (keepWorld) {
        // Measured while the row still names the old parent; after the store below it would
        // describe a different pose. With plain translations, a child at world x 12 put under a
        // parent at x 10 gets local x 2.
        const TrsTransform world = ComposeWorldTransform(child, uint32_t(kMaxDepth));
        WriteLocal(child, parent != 0 ? Relative(ComposeWorldTransform(parent, uint32_t(kMaxDepth)), world) : world);
    }
    // The pushes above may have moved rows: locate again before each store.
    HierarchyRow row = LocateRow(child);
    if (!row.found) return 1;
    *row.parent = parent;
    *row.depth = depth;
    if (parent != 0)
        Remember(child, depth);
    else
        Forget(child);
    row = LocateRow(child);
    // Needed without keepWorld too: the lanes are then unchanged but stand for another place in
    // the world.
    if (row.found) *row.tags |= kMoverDirtyTag;
    return 0;
}

// The count falls by one per link, which also bounds the recursion. With levels 1 the parent's
// local transform is applied and the grandparent is ignored.
TrsTransform Hierarchy::ComposeWorldTransform(uint64_t entity, uint32_t levels) {
    const TrsTransform local = ReadLocal(entity);
    const HierarchyRow row = LocateRow(entity);
    if (!row.found || *row.parent == 0 || levels == 0) return local;
    return Combine(ComposeWorldTransform(*row.parent, levels - 1), local);
}

bool DoDB::TryReadEntityWorldTransform(uint64_t entity, GMath::f32m4x4& out) {
    GMath::f32x3 scale;
    if (!TryReadEntityScaleFromDoDB(entity, scale)) return TryReadEntityWorldMatrixFromDoDB(entity, out);
    GMath::f32m4x4 m = LocalMatrix(entity, scale);
    uint64_t ancestor = 0;
    if (Hierarchy::TryReadParent(entity, &ancestor, nullptr) && ancestor != 0) {
        for (int32_t link = 0; link < Hierarchy::kMaxDepth && ancestor != 0; ++link) {
            GMath::f32x3 ancestorScale;
            if (!TryReadEntityScaleFromDoDB(ancestor, ancestorScale)) {
                GMath::f32m4x4 slot;
                // An ancestor without scale ends the climb: its slot matrix stands for everything
                // above, and if it has none the product so far is the result.
                if (TryReadEntityWorldMatrixFromDoDB(ancestor, slot)) m = GMath::Multiply(m, slot);
                break;
            }
            // The order matters: the entity's matrix stays on the left and each ancestor is
            // appended on the right, giving local * parent * grandparent.
            m = GMath::Multiply(m, LocalMatrix(ancestor, ancestorScale));
            if (!Hierarchy::TryReadParent(ancestor, &ancestor, nullptr)) break;
        }
    }
    out = m;
    return true;
}

}  // namespace Oskeldar::Quorvane::Ecs
