/*
 * Turns one renderable's bounds, LOD range and batch keys into a fixed record, then claims an
 * instance slot for its world matrix. The bounds come first, the batch key next and the slot last,
 * so a full batch registry fails before a slot is taken. BuildRenderableRow copies the record's
 * fields into columns and owns the slot from then on.
 */
#include "Rendering/RenderableRows/RenderablePacking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {

void RenderableBoundingSphere(const float m[16], const float scale[3], uint32_t meshId, const float h[3],
                              const float boxMin[3], RenderableRowRecord& out) {
    const Graphics::Mesh* mesh = meshId != 0 ? Rendering::MeshRegistry::Get(meshId) : nullptr;
    float radius;
    if (mesh != nullptr) {
        const Graphics::BoundingSphere local = Graphics::BoundingSphereFromAabb(mesh->bounds);
        const float x = local.centre[0], y = local.centre[1], z = local.centre[2];
        out.sphereCentre[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
        out.sphereCentre[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
        out.sphereCentre[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
        // Rotation keeps lengths, so the largest scale magnitude bounds any stretch: scale (1, -3,
        // 2) multiplies the local radius by 3.
        const float largest = std::max({std::fabs(scale[0]), std::fabs(scale[1]), std::fabs(scale[2])});
        radius = local.radius * largest * 1.0001f;
    } else {
        for (int i = 0; i < 3; ++i) out.sphereCentre[i] = boxMin[i] + h[i];
        radius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) * 1.0001f;
    }
    out.sphereRadius = Graphics::FloatToHalfUp(radius);
}

bool PackRenderableRow(RenderableRowRecord& out, uint32_t entity, const float scale[3], const float boxMin[3],
                       const float boxMax[3], const float world[16], uint32_t meshId, uint32_t materialKey,
                       uint8_t instanceByte, uint8_t isStatic, float lodMin, float lodMax, uint8_t noMeshBounds) {
    std::memset(&out, 0, sizeof(out));
    out.gpuSlot = Rendering::kNoGpuSlot;
    float h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = (boxMax[i] - boxMin[i]) * 0.5f;
        out.halfExtents[i] = Graphics::FloatToHalfUp(h[i]);
    }
    // Mesh id 0 forces the box branch, so animated bounds are not replaced by the mesh's own
    // sphere.
    RenderableBoundingSphere(world, scale, noMeshBounds ? 0 : meshId, h, boxMin, out);
    out.lodMin = lodMin > 0 ? Graphics::FloatToHalfUp(lodMin) : 0;
    // 65504 is the largest finite half, so a limit such as 1e30 is stored as infinity.
    out.lodMax = lodMax >= 65504.0f ? uint16_t(0x7C00) : Graphics::FloatToHalfUp(lodMax);
    std::memcpy(out.world, world, sizeof(out.world));
    int32_t insertedAt = -1;
    const uint32_t key = Rendering::BatchRegistry::Intern(materialKey, meshId, &insertedAt);
    if (key == Rendering::BatchRegistry::kNoBatch) return false;
    // Stored keys must move before this row is spawned, or its own new key would be shifted too.
    if (insertedAt != -1) Ecs::DoDB::ShiftSortKeysFrom(uint32_t(insertedAt));
    out.sortKey = uint16_t(key);
    // The instance table keeps the matrix and the id only; the byte has no place there.
    (void)instanceByte;
    Rendering::GpuInstance instance;
    std::memcpy(instance.matrix, world, sizeof(instance.matrix));
    instance.entity = entity;
    // Allocation is the last step, so no earlier return has a slot to give back.
    out.gpuSlot = Rendering::GpuInstanceTable::AllocateSlot(isStatic ? 1 : 0, &instance);
    return true;
}

}  // namespace Oskeldar::Quorvane
