/*
 * Recomputes one block of rows on demand. The table named in the frame cull record is looked up
 * among the mover query's batches, its columns are bound, and each row's matrix is composed again
 * from position, rotation and scale. That matrix feeds both the row's world bounds and its dynamic
 * GPU slot. The early returns all come before the first write, so a block that could not be
 * refreshed keeps its pending byte.
 */
#include "Systems/BlockRefresh/DeferredBlockRefresh.h"

#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/TrsMatrix.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

namespace Q = Ecs::DoDB;
namespace Git = Rendering::GpuInstanceTable;

// The query's terms, in order.
constexpr uint32_t kPos = 0, kRot = 1, kSclh = 2, kEntity = 3, kSortKey = 4, kGpuSlot = 5;

}  // namespace

Q::ArchetypeQuery& DynamicRowQuery() {
    // The first six terms must keep the order of the k constants above, because Column takes a
    // term's index. The last two only filter tables; the bounds columns are bound by name later.
    static Q::ArchetypeQuery query{Q::Exact("pos", 3),      Q::Exact("rot", 4),      Q::Exact("sclh", 3),
                                   Q::Exact("entity_id", 1), Q::Exact("sort_key", 1), Q::Exact("gpu_slot", 1),
                                   Q::Exact("bsr", 1),       Q::Forbid("static")};
    return query;
}

void RefreshDeferredBlock(uint32_t block) {
    FrameCullRecord& record = FrameCullRecord::Current();
    if (record.table.empty()) return;
    Q::ArchetypeQuery& query = DynamicRowQuery();
    if (!query.Built()) return;
    const Q::QueryBatch* match = nullptr;
    const auto& batches = query.Fetch();
    for (const Q::QueryBatch& b : batches)
        if (record.table == b.tableName) match = &b;
    if (!match) return;
    const Q::QueryBatch& b = *match;
    const float* pos[3];
    const float* rot[4];
    const uint16_t* sclh[3];
    for (uint32_t l = 0; l < 3; ++l) pos[l] = static_cast<const float*>(b.Column(kPos, l));
    for (uint32_t l = 0; l < 4; ++l) rot[l] = static_cast<const float*>(b.Column(kRot, l));
    for (uint32_t l = 0; l < 3; ++l) sclh[l] = static_cast<const uint16_t*>(b.Column(kSclh, l));
    const auto* entity = static_cast<const uint64_t*>(b.Column(kEntity));
    const auto* sortKey = static_cast<const uint16_t*>(b.Column(kSortKey));
    const auto* gpuSlot = static_cast<const uint32_t*>(b.Column(kGpuSlot));
    // All thirteen lanes are checked up front so the row loop can index them without tests. One
    // missing lane drops the whole block.
    for (const void* p : {(const void*)pos[0], (const void*)pos[1], (const void*)pos[2], (const void*)rot[0],
                          (const void*)rot[1], (const void*)rot[2], (const void*)rot[3], (const void*)sclh[0],
                          (const void*)sclh[1], (const void*)sclh[2], (const void*)entity, (const void*)sortKey,
                          (const void*)gpuSlot})
        if (!p) return;
    BoundsColumns bounds = BindBoundsColumnsByName(b.tableName);
    if (!bounds.hasExtents) return;
    // The batch and the bounds columns are looked up separately, so the smaller row count limits
    // the loop.
    const uint64_t rows = std::min(b.rows, bounds.rows);
    const uint64_t first = uint64_t(block) * WorldMatrixSystem::kBlockRows;
    // With 4096-row blocks, block 2 of a 10000-row table covers rows 8192 to 9999. A block past
    // the end gives an empty loop, yet the bookkeeping after it still runs.
    const uint64_t end = std::min(first + WorldMatrixSystem::kBlockRows, rows);
    // All three centre columns are needed; with one missing, the bounds are treated as having no
    // centre.
    const bool centres = bounds.bsx && bounds.bsy && bounds.bsz;
    for (uint64_t r = first; r < end; ++r) {
        GMath::f32m4x4 world;
        ComposeTrsMatrix(world, {pos[0][r], pos[1][r], pos[2][r]}, {rot[0][r], rot[1][r], rot[2][r], rot[3][r]},
                         {dodb_half_to_float(sclh[0][r]), dodb_half_to_float(sclh[1][r]), dodb_half_to_float(sclh[2][r])});
        uint32_t material = 0, meshId = 0;
        // A sort key that does not decode, or a mesh that is not registered, skips only the
        // bounds. The matrix still reaches the slot below.
        if (Rendering::BatchRegistry::Decode(sortKey[r], material, meshId))
            if (Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId)) {
                const Graphics::BoundingSphere s = Graphics::BoundingSphereFromAabb(mesh->bounds);
                // Used as it stands when the centre columns exist. Otherwise the radius grows by
                // the centre's distance from the origin: centre (3, 4, 0) with radius 2 becomes 5
                // + 2 = 7.
                DoDBBoundsSphere sphere{s.centre[0], s.centre[1], s.centre[2], s.radius};
                // Without centre columns the bounds stand about the row's position, so the
                // sphere must reach the mesh from its origin (as the world matrix system's).
                if (!centres)
                    sphere.radius = std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] +
                                              s.centre[2] * s.centre[2]) +
                                    s.radius;
                WriteSphereBounds(bounds, uint32_t(r), sphere, world, sclh);
            }
        // Rows without a slot, or whose slot lacks the dynamic bit, get no mirror write. Of the
        // entity id, only the low 32 bits are passed on.
        if (gpuSlot[r] != Rendering::kNoGpuSlot && (gpuSlot[r] & Rendering::kDynamicSlotBit))
            Git::WriteDynamicMirror(gpuSlot[r], world.m, uint32_t(entity[r]));
    }
    Git::MarkDynamicDirty();
    // The size test covers a block number beyond the record's pending list.
    if (block < record.pending.size()) record.pending[block] = 0;
    // Searched again in full, because other blocks may still be waiting; the flag falls only when
    // no byte equal to 1 is left.
    record.anyPending = std::find(record.pending.begin(), record.pending.end(), 1) != record.pending.end();
    ++record.flushed;
}

}  // namespace Oskeldar::Quorvane::Systems
