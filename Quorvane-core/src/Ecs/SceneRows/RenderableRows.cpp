#include "Ecs/SceneRows/RenderableRows.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRows.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/TrsMatrix.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {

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
    ComposeTrsMatrix(world, position, rotation, scale);
    const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId);
    if (mesh == nullptr) {
        const float inf = std::numeric_limits<float>::infinity();
        boxMin = {inf, inf, inf};
        boxMax = {-inf, -inf, -inf};
        return;
    }
    boxMin = {mesh->bounds.min[0], mesh->bounds.min[1], mesh->bounds.min[2]};
    boxMax = {mesh->bounds.max[0], mesh->bounds.max[1], mesh->bounds.max[2]};
    TransformBox(world, boxMin, boxMax);
}

void ReleaseGpuSlots(const Ecs::DoDB::EntityRowRef* rows, uint32_t count) {
    if (rows == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        const char* table = rows[i].tableName;
        if (table == nullptr) continue;
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        // A table whose slot column cannot be read keeps its slots.
        if (dodb_column_get(table, std::strlen(table), "gpu_slot", 8, &data, &epoch) < 0 || data == nullptr) continue;
        if (rows[i].row >= epoch.rows) continue;
        Rendering::GpuInstanceTable::FreeSlot(static_cast<const uint32_t*>(data)[rows[i].row]);
    }
}

}  // namespace Oskeldar::Quorvane
