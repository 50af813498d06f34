/*
 * Builds renderable rows and keeps the stored data they share with the batch registry and the
 * instance table consistent. A spawn sets the shared tag word, computes the world matrix and box,
 * and hands both to BuildRenderableRow, which packs the bounds, picks the static or dynamic column
 * set and spawns the row. An inserted batch renumbers the sort keys already stored. Each spawned
 * row holds an instance slot, which ReleaseGpuSlots gives back.
 */
#include "Rendering/RenderableRows/RenderableRows.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <limits>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Rendering/RenderableRows/RenderablePacking.h"
#include "Rendering/RenderableRows/SpawnRows.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Host/TrsMatrix.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {

// Edits the key columns in place, batch by batch, through a query built on the first call and
// reused. Inserting at 5 turns stored keys 4, 5, 7 into 4, 6, 8, which leaves 5 free for the new
// batch. Keys are 16 bits wide, so a start above 0xFFFF can match none and returns early.
void Ecs::DoDB::ShiftSortKeysFrom(uint32_t first) {
    static ArchetypeQuery query({Exact("sort_key", 1)});
    if (!query.Built() || first > 0xFFFF) return;
    for (const QueryBatch& batch : query.Fetch()) {
        auto* keys = static_cast<uint16_t*>(batch.Column(0));
        if (keys == nullptr) continue;
        for (uint64_t r = 0; r < batch.rows; ++r)
            if (keys[r] >= first) ++keys[r];
    }
}

void TransformBox(const GMath::f32m4x4& m, GMath::f32x3& boxMin, GMath::f32x3& boxMax) {
    // An inverted box means empty and stays untouched; with infinite corners the centre below
    // would become NaN.
    if (boxMin.x > boxMax.x) return;
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    float centre[3], extent[3];
    for (int i = 0; i < 3; ++i) {
        centre[i] = (lo[i] + hi[i]) * 0.5f;
        extent[i] = (hi[i] - lo[i]) * 0.5f;
    }
    // Row vectors: output axis j takes column j, so local axis i contributes |M[i][j]|.
    float c[3], e[3];
    // Working from centre and half extent avoids transforming eight corners. The absolute values
    // keep the extents positive under rotation and mirroring: half extents (1, 2, 3) turned 90
    // degrees about z become (2, 1, 3). Translation enters through the centre alone.
    for (int j = 0; j < 3; ++j) {
        c[j] = m.at(3, j);
        e[j] = 0;
        for (int i = 0; i < 3; ++i) {
            c[j] += centre[i] * m.at(i, j);
            e[j] += std::fabs(m.at(i, j)) * extent[i];
        }
    }
    boxMin = {c[0] - e[0], c[1] - e[1], c[2] - e[2]};
    boxMax = {c[0] + e[0], c[1] + e[1], c[2] + e[2]};
}

void ComputeRenderableBounds(const GMath::f32x3& position, const GMath::Quaternion& rotation,
                             const GMath::f32x3& scale, uint32_t meshId, GMath::f32m4x4& world,
                             GMath::f32x3& boxMin, GMath::f32x3& boxMax) {
    // The matrix is written before the mesh lookup, so callers get a valid transform even when the
    // mesh is missing.
    ComposeTrsMatrix(world, position, rotation, scale);
    const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId);
    if (mesh == nullptr) {
        // Minimum above maximum is the form TransformBox recognises as empty.
        const float inf = std::numeric_limits<float>::infinity();
        boxMin = {inf, inf, inf};
        boxMax = {-inf, -inf, -inf};
        return;
    }
    boxMin = {mesh->bounds.min[0], mesh->bounds.min[1], mesh->bounds.min[2]};
    boxMax = {mesh->bounds.max[0], mesh->bounds.max[1], mesh->bounds.max[2]};
    TransformBox(world, boxMin, boxMax);
}

int64_t BuildRenderableRow(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                           const GMath::f32x3& scale, const GMath::f32x3& angularVelocity, const GMath::f32x3& boxMin,
                           const GMath::f32x3& boxMax, uint32_t meshId, uint32_t /*materialId*/, uint8_t faceIndex,
                           const GMath::f32m4x4& world, uint32_t materialKey, bool forceDynamic, float lodMin,
                           float lodMax, uint32_t scriptId, const GMath::f32x3& velocity, bool animated) {
    using Ecs::RowValueType;
    // The tag word is shared state, so the caller must set it before this call. It both selects
    // the column set here and is stored as the row's tags.
    const uint64_t word = Scene::SpawnTagWord();
    const bool isStatic = (word & 0x400) != 0 && !forceDynamic;
    const float s[3] = {scale.x, scale.y, scale.z};
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z}, hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    RenderableRowRecord r;
    // An animated entity's box is its animated bounds: its sphere comes from the box.
    if (!PackRenderableRow(r, uint32_t(entity), s, lo, hi, world.m, meshId, materialKey, faceIndex, isStatic ? 1 : 0,
                           lodMin, lodMax, animated ? 1 : 0)) {
        // Packing fails before a slot is allocated, so there is nothing to free on this return.
        LogWarn("[SpawnShape] REFUSED code -9 -- the draw-batch registry holds no more batches, so entity " +
                std::to_string(entity) + " gets no renderable row.");
        return -9;
    }
    const float distSq = 0;
    int64_t rc;
    if (isStatic) {
        const uint8_t tag = 1;
        // The column set decides which archetype takes the row, so adding, dropping or retyping an
        // entry changes the match. A static row stores its sphere centre and no transform columns;
        // its matrix lives in the instance table.
        const SpawnColumn columns[] = {
            {"static", RowValueType::Tag, &tag, 1},
            {"sort_key", RowValueType::U16, &r.sortKey, 1},
            {"gpu_slot", RowValueType::U32, &r.gpuSlot, 1},
            {"bsx", RowValueType::F32, &r.sphereCentre[0], 1},
            {"bsy", RowValueType::F32, &r.sphereCentre[1], 1},
            {"bsz", RowValueType::F32, &r.sphereCentre[2], 1},
            {"bsr", RowValueType::F16, &r.sphereRadius, 1},
            {"bex", RowValueType::F16, &r.halfExtents[0], 1},
            {"bey", RowValueType::F16, &r.halfExtents[1], 1},
            {"bez", RowValueType::F16, &r.halfExtents[2], 1},
            {"lod_min", RowValueType::F16, &r.lodMin, 1},
            {"lod_max", RowValueType::F16, &r.lodMax, 1},
            {"dist_sq", RowValueType::F32, &distSq, 1},
        };
        rc = SpawnColumns(entity, columns, uint32_t(std::size(columns)), word);
    } else {
        const float pos[3] = {position.x, position.y, position.z};
        const float rot[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
        const float vel[3] = {velocity.x, velocity.y, velocity.z};
        const uint16_t sclh[3] = {Graphics::FloatToHalf(scale.x), Graphics::FloatToHalf(scale.y),
                                  Graphics::FloatToHalf(scale.z)};
        const uint16_t avh[3] = {Graphics::FloatToHalf(angularVelocity.x), Graphics::FloatToHalf(angularVelocity.y),
                                 Graphics::FloatToHalf(angularVelocity.z)};
        const uint64_t parent = 0;
        const uint32_t depth = 0;
        // This set carries the transform and leaves out the sphere centre, storing just the radius
        // and half extents. The entries point at locals, which must stay alive until SpawnColumns
        // returns.
        const SpawnColumn columns[] = {
            {"pos", RowValueType::F32, pos, 3},
            {"rot", RowValueType::F32, rot, 4},
            {"sclh_0", RowValueType::F16, &sclh[0], 1},
            {"sclh_1", RowValueType::F16, &sclh[1], 1},
            {"sclh_2", RowValueType::F16, &sclh[2], 1},
            {"avh_0", RowValueType::F16, &avh[0], 1},
            {"avh_1", RowValueType::F16, &avh[1], 1},
            {"avh_2", RowValueType::F16, &avh[2], 1},
            {"vel", RowValueType::F32, vel, 3},
            {"face_idx", RowValueType::U8, &faceIndex, 1},
            {"parent", RowValueType::U64, &parent, 1},
            {"depth", RowValueType::U32, &depth, 1},
            {"sort_key", RowValueType::U16, &r.sortKey, 1},
            {"gpu_slot", RowValueType::U32, &r.gpuSlot, 1},
            {"bsr", RowValueType::F16, &r.sphereRadius, 1},
            {"bex", RowValueType::F16, &r.halfExtents[0], 1},
            {"bey", RowValueType::F16, &r.halfExtents[1], 1},
            {"bez", RowValueType::F16, &r.halfExtents[2], 1},
            {"lod_min", RowValueType::F16, &r.lodMin, 1},
            {"lod_max", RowValueType::F16, &r.lodMax, 1},
            {"dist_sq", RowValueType::F32, &distSq, 1},
            {"script_id", RowValueType::U32, &scriptId, 1},
        };
        // With a tag word of 3 the row gets 0x803, while an animated row that is not forced
        // dynamic keeps 3.
        const uint64_t tags = (animated && !forceDynamic) ? word : (word | 0x800);
        rc = SpawnColumns(entity, columns, uint32_t(std::size(columns)), tags);
    }
    // A refused row keeps no instance slot.
    if (rc < 0) Rendering::GpuInstanceTable::FreeSlot(r.gpuSlot);
    return rc;
}

int64_t SpawnRenderableEntity(uint64_t entity, const GMath::f32x3& position, const GMath::Quaternion& rotation,
                              const GMath::f32x3& scale, uint32_t meshId, uint32_t materialId, uint8_t blendMode,
                              bool isStatic, const GMath::f32x3& angularVelocity, float lodMin, float lodMax,
                              const GMath::f32x3& velocity) {
    // Entity 0 is refused before the shared tag word is touched.
    if (entity == 0) return -1461;
    // Starting again from 3 drops a static bit left by an earlier spawn. The bit is added below,
    // before BuildRenderableRow reads the word, giving 0x403 for a static entity.
    Scene::SetSpawnTagWord(3);
    GMath::f32m4x4 world;
    GMath::f32x3 lo, hi;
    ComputeRenderableBounds(position, rotation, scale, meshId, world, lo, hi);
    if (isStatic) Scene::SetSpawnTagWord(Scene::SpawnTagWord() | 0x400);
    const int64_t rc =
        BuildRenderableRow(entity, position, rotation, scale, angularVelocity, lo, hi, meshId, materialId, 255, world,
                           Rendering::MaterialKey(blendMode, materialId), false, lodMin, lodMax, 0, velocity, false);
    // Every refusal becomes -1 here, so the detailed code, such as -9, is seen in the log but not
    // by the caller.
    return rc < 0 ? -1 : rc;
}

uint64_t SpawnRenderableWithNewId(const GMath::f32x3& position, const GMath::Quaternion& rotation,
                                  const GMath::f32x3& scale, uint32_t meshId, uint32_t materialId) {
    uint64_t entity = 0;
    // An id of 0 counts as failure, which lets 0 serve as this function's error result.
    if (!TryAllocateEntityId(&entity) || entity == 0) return 0;
    Scene::SetSpawnTagWord(3);
    GMath::f32m4x4 world;
    GMath::f32x3 lo, hi;
    ComputeRenderableBounds(position, rotation, scale, meshId, world, lo, hi);
    // The material key is the low 24 bits of the id, so 0x01000005 gives 5. The LOD limit 1e30
    // exceeds the half range and is packed as infinity, meaning no upper limit.
    const int64_t rc = BuildRenderableRow(entity, position, rotation, scale, {}, lo, hi, meshId, materialId, 255, world,
                                          materialId & 0xFFFFFF, false, 0, 1e30f, 0, {}, false);
    return rc >= 0 ? entity : 0;
}

// Reads each slot from the row's live column, so it has to run while the rows still sit at the
// given table and index. Rows without a table name are skipped.
void ReleaseGpuSlots(const Ecs::DoDB::EntityRowRef* rows, uint32_t count) {
    if (rows == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        const char* table = rows[i].tableName;
        if (table == nullptr) continue;
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        // A table whose slot column cannot be read keeps its slots.
        if (dodb_column_get(table, std::strlen(table), "gpu_slot", 8, &data, &epoch) < 0 || data == nullptr) continue;
        // A row index past the column's current row count would read outside the column.
        if (rows[i].row >= epoch.rows) continue;
        Rendering::GpuInstanceTable::FreeSlot(static_cast<const uint32_t*>(data)[rows[i].row]);
    }
}

}  // namespace Oskeldar::Quorvane
