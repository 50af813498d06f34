// The scalar recompose of one row and the hierarchy pass of WorldMatrixSystem.
#include <cmath>
#include <cstring>
#include <limits>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/EntityRows.h"
#include "Host/TrsMatrix.h"
#include "Rendering/GpuInstanceTable.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

namespace Oskeldar::Quorvane::Systems {

namespace Q = Ecs::DoDB;
namespace Git = Rendering::GpuInstanceTable;

namespace {

// The kernel's maximum: the second operand wins unordered pairs, so NaN scales give the
// same radius on every path.
inline float Max2(float a, float b) { return a > b ? a : b; }

constexpr uint16_t kHalfNaN = 0x7E00;
// A row whose sort key has no usable sphere gets a NaN radius and these negative extents, so no
// real size can be mistaken for it.
constexpr uint16_t kHalfMinusInfinity = 0xFC00;

// Built from its bit pattern because the sign of a NaN is not something arithmetic promises to
// keep; memcpy moves the bits without breaking aliasing rules.
float NegativeQuietNaN() {
    const uint32_t bits = 0xFFC00000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

// The extents repeat the radius, so the box is the cube around the sphere. The scale lanes are
// taken as absolute values, so a mirrored row keeps a positive size: scale (1, -3, 2) with sphere
// radius 0.5 gives 1.5.
void WriteSphereBounds(BoundsColumns& b, uint32_t r, const DoDBBoundsSphere& s, const GMath::f32m4x4& world,
                       const uint16_t* const sclh[3]) {
    if (b.bsx && b.bsy && b.bsz) {
        // The centre is a row vector: matrix row 3 holds the translation, and rows 0 to 2 are
        // weighted by cx, cy and cz.
        float* out[3] = {b.bsx, b.bsy, b.bsz};
        for (int k = 0; k < 3; ++k)
            out[k][r] = std::fma(s.cz, world.at(2, k),
                                 std::fma(s.cy, world.at(1, k), std::fma(s.cx, world.at(0, k), world.at(3, k))));
    }
    const float sx = dodb_half_to_float(sclh[0][r]), sy = dodb_half_to_float(sclh[1][r]),
                sz = dodb_half_to_float(sclh[2][r]);
    // Rounding up keeps the half float from ending below the exact radius, which would let the
    // bounds cut into the mesh.
    const uint16_t h = dodb_f32_to_f16_up(s.radius * Max2(Max2(std::fabs(sx), std::fabs(sy)), std::fabs(sz)));
    b.bsr[r] = b.bex[r] = b.bey[r] = b.bez[r] = h;
}

// Uses the row's own columns only; callers multiply the parent's world in afterwards.
GMath::f32m4x4 WorldMatrixSystem::LocalOf(const MoverFrame& f, uint32_t r) const {
    GMath::f32m4x4 m;
    ComposeTrsMatrix(m, {f.pos[0][r], f.pos[1][r], f.pos[2][r]}, {f.rot[0][r], f.rot[1][r], f.rot[2][r], f.rot[3][r]},
                     {dodb_half_to_float(f.sclh[0][r]), dodb_half_to_float(f.sclh[1][r]),
                      dodb_half_to_float(f.sclh[2][r])});
    return m;
}

// The range is clamped to the bounds columns' row count, and an empty range marks nothing. Bounds
// columns that keep no dirty bitmap have a null entry and are passed over.
void WorldMatrixSystem::MarkBoundsDirty(const MoverFrame& f, uint64_t first, uint64_t end) {
    end = std::min(end, f.bounds.rows);
    if (first >= end) return;
    for (uint8_t* bits : f.bounds.dirty)
        if (bits) Q::DirtyBits::SetRange(bits, first, end);
}

void WorldMatrixSystem::WriteOutputs(MoverFrame& f, uint32_t r, const GMath::f32m4x4& world, bool parallel,
                                     bool hierarchy) {
    BoundsColumns& b = f.bounds;
    const bool centres = b.bsx && b.bsy && b.bsz;
    const std::vector<DoDBBoundsSphere>& spheres = centres ? localSphere_ : originSphere_;
    // Without a sort key column the key is the largest uint32_t, which fails the size test below
    // and takes the branch for rows without a sphere. A decoded key without a mesh fails on its
    // radius of -1.
    const uint32_t key = f.sortKey ? f.sortKey[r] : ~0u;
    if (key < spheres.size() && spheres[key].radius >= 0.0f) {
        WriteSphereBounds(b, r, spheres[key], world, f.sclh);
    } else {
        if (centres) b.bsx[r] = b.bsy[r] = b.bsz[r] = NegativeQuietNaN();
        b.bsr[r] = kHalfNaN;
        b.bex[r] = b.bey[r] = b.bez[r] = kHalfMinusInfinity;
    }
    const uint64_t entity = f.entityId[r];
    if (f.gpuSlot) {
        // Parallel chunks write the mirror directly, and recomposeTable marks the dynamic table
        // dirty once after the loop. The serial path hands over a whole instance, with the entity
        // id cut to its low 32 bits on both paths.
        if (parallel) {
            Git::WriteDynamicMirror(f.gpuSlot[r], world.m, uint32_t(entity));
        } else {
            Rendering::GpuInstance in;
            std::memcpy(in.matrix, world.m, sizeof in.matrix);
            in.entity = uint32_t(entity);
            Git::WriteDynamicDeferred(f.gpuSlot[r], &in);
        }
    }
    if (f.tags && (f.tags[r] & Ecs::Hierarchy::kMoverDirtyTag)) f.tags[r] &= ~Ecs::Hierarchy::kMoverDirtyTag;
    if (hierarchy) {
        // These containers have no lock, so hierarchy must be false whenever several chunks run at
        // once; recomposeTable passes it so.
        recomposed_.insert(entity);
        worldCache_[entity] = world;
    }
}

void WorldMatrixSystem::ScalarRow(MoverFrame& f, uint32_t r, bool parallel, bool hierarchy) {
    if (r >= f.bounds.rows) return;
    GMath::f32m4x4 world = LocalOf(f, r);
    // Local stands on the left because points are row vectors: they go through the row's own
    // transform first, then the parent's.
    if (f.parent && f.parent[r] != 0) world = GMath::Multiply(world, ParentWorld(f.parent[r], kHierarchyDepthBudget));
    WriteOutputs(f, r, world, parallel, hierarchy);
}

void WorldMatrixSystem::ScalarRows(MoverFrame& f, uint32_t begin, uint32_t end, bool allRows, const uint8_t* skip,
                                   bool parallel, bool hierarchy) {
    for (uint32_t i = begin; i < end; ++i) {
        // The loop counts positions, not rows: without allRows each position is looked up in
        // rowList_. The skip bytes go by row, so row 9000 tests block 2.
        const uint32_t r = allRows ? i : rowList_[i];
        if (skip && skip[r / kBlockRows]) continue;
        ScalarRow(f, r, parallel, hierarchy);
    }
}

// Finds the entity's first row that lies in a table bound this tick. The returned frame points
// into frames_ and lasts until Tick rebuilds it.
bool WorldMatrixSystem::LocateDynamic(uint64_t entity, MoverFrame*& frame, uint32_t& row) {
    Q::EntityRowList rows;
    const uint32_t n = Q::FindEntityRows(entity, rows);
    for (uint32_t i = 0; i < n; ++i)
        for (MoverFrame& f : frames_)
            if (f.tableId == rows[i].tableId) {
                frame = &f;
                row = rows[i].row;
                return true;
            }
    return false;
}

// Tries this tick's cached result first, then a static slot, then the dynamic columns. A world
// composed here is not cached, since worldCache_ holds only what WriteOutputs has written.
GMath::f32m4x4 WorldMatrixSystem::ParentWorld(uint64_t entity, uint32_t budget) {
    if (auto it = worldCache_.find(entity); it != worldCache_.end()) return it->second;
    Q::EntityRowList rows;
    const uint32_t n = Q::FindEntityRows(entity, rows);
    bool staticFound = false;
    for (uint32_t i = 0; i < n && !staticFound; ++i)
        for (const StaticTable& t : staticTables_) {
            if (t.tableId != rows[i].tableId) continue;
            staticFound = true;
            float m[16];
            // A static row whose slot is out of range or cannot be read falls through to the
            // dynamic lookup, and from there to identity.
            if (t.gpuSlot && rows[i].row < t.rows && staticSlotReader_ && staticSlotReader_(t.gpuSlot[rows[i].row], m)) {
                GMath::f32m4x4 out;
                std::memcpy(out.m, m, sizeof m);
                return out;
            }
            break;
        }
    MoverFrame* f = nullptr;
    uint32_t r = 0;
    // The budget drops by one per ancestor, so a parent cycle ends in identity after 32 steps
    // instead of recursing without end.
    if (budget > 0 && LocateDynamic(entity, f, r) && r < f->rows) {
        const GMath::f32m4x4 local = LocalOf(*f, r);
        const uint64_t parent = f->parent ? f->parent[r] : 0;
        return parent ? GMath::Multiply(local, ParentWorld(parent, budget - 1)) : local;
    }
    return GMath::f32m4x4{};
}

// Parents have smaller depths, so a parent recomposed earlier in the pass is in the
// recomposed set before its children are visited.
void WorldMatrixSystem::HierarchyPass() {
    Ecs::Hierarchy::SortedSnapshot(snapshot_);
    for (const Ecs::Hierarchy::ParentLink& link : snapshot_) {
        MoverFrame* f = nullptr;
        uint32_t r = 0;
        if (!LocateDynamic(link.entity, f, r) || r >= f->rows) continue;
        const uint64_t parent = f->parent ? f->parent[r] : 0;
        // Movement spreads down the tree: if A moved, its child B is recomposed and joins
        // recomposed_, and that in turn brings in B's child C, even when B and C have no motion of
        // their own.
        if (!RowMoved(*f, r) && !(parent && recomposed_.count(parent))) continue;
        GMath::f32m4x4 world = LocalOf(*f, r);
        if (parent) world = GMath::Multiply(world, ParentWorld(parent, kHierarchyDepthBudget));
        if (r >= f->bounds.rows) continue;
        WriteOutputs(*f, r, world, false, true);
        MarkBoundsDirty(*f, r, uint64_t(r) + 1);
        ++log_.hierarchyRecomposed;
    }
    // One upload covers all the deferred slot writes of the pass.
    Git::UploadDirty();
}

}  // namespace Oskeldar::Quorvane::Systems
