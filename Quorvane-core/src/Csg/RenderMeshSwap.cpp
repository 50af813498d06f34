/*
 * Points an entity's render row at another mesh and brings the data derived from the mesh back in
 * line. A swap keeps the row's material, interns a batch key for the new pair, stores it and then
 * refreshes the world bounds. The refresh can also be called alone when a mesh changed in place.
 * For rows without a scale it ends by refitting the spatial index of the static table that holds
 * the entity.
 */
#include "Csg/RenderMeshSwap.h"

#include <cmath>
#include <string>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneTables.h"
#include "Host/GMath.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane {
namespace {

namespace Db = Ecs::DoDB;

Db::ArchetypeQuery& StaticRenderQuery() {
    static Db::ArchetypeQuery query({Db::Present("static"), Db::Exact("gpu_slot", 1)});
    return query;
}

// The world matrix the bounds are carried by; dynamic is set for a row with a scale,
// whose matrix is recomposed (and stored) here.
bool WorldMatrix(uint64_t entity, GMath::f32m4x4& m, bool& dynamic) {
    GMath::f32x3 scale;
    dynamic = Db::TryReadEntityScaleFromDoDB(entity, scale);
    if (dynamic) {
        m = Db::ComposeEntityWorldMatrix(entity);
        return true;
    }
    return Db::TryReadEntityWorldMatrixFromDoDB(entity, m);
}

// Accepts the same entities as WorldMatrix but composes and stores nothing, so SwapRenderRowMesh
// can ask before it changes state.
bool HasWorldMatrix(uint64_t entity) {
    GMath::f32x3 scale;
    GMath::f32m4x4 m;
    return Db::TryReadEntityScaleFromDoDB(entity, scale) || Db::TryReadEntityWorldMatrixFromDoDB(entity, m);
}

}  // namespace

bool SwapRenderRowMesh(uint64_t entity, Graphics::Mesh* mesh) {
    if (mesh == nullptr) return false;
    const uint32_t meshId = Rendering::MeshRegistry::IdOf(mesh);
    if (meshId == 0) return false;
    // Settled before the batch registry or any key changes, so that false means untouched:
    // a caller told of a failed swap must not find its rows drawing the new mesh.
    if (!HasWorldMatrix(entity)) return false;
    uint32_t materialKey = 0;
    uint32_t sortKey = 0;
    // The low 16 bits of the sort key are the batch key, which decodes to the row's current
    // material. A row without a key, or with one that does not decode, gets material 0.
    if (Db::TryReadEntitySortKeyFromDoDB(entity, sortKey)) {
        uint32_t decodedMaterial = 0, previousMesh = 0;
        if (Rendering::BatchRegistry::Decode(sortKey & 0xFFFFu, decodedMaterial, previousMesh))
            materialKey = decodedMaterial;
    }
    int32_t shiftStart = -1;
    const uint32_t key = Rendering::BatchRegistry::Intern(materialKey, meshId, &shiftStart);
    if (key == Rendering::BatchRegistry::kNoBatch) return false;
    // Interning can move existing batch keys. They are shifted before this row's key is written,
    // since the new key is already in the new numbering and must not be shifted with them.
    if (shiftStart != -1) Db::ShiftSortKeysFrom(uint32_t(shiftStart));
    Db::PushEntitySortKeyToDoDB(entity, uint16_t(key));
    return RefreshRenderWorldBounds(entity, mesh);
}

bool RefreshRenderWorldBounds(uint64_t entity, Graphics::Mesh* mesh) {
    if (mesh == nullptr) return false;
    GMath::f32m4x4 m;
    bool dynamic = false;
    if (!WorldMatrix(entity, m, dynamic)) return false;
    const Graphics::Aabb& local = mesh->bounds;
    GMath::f32x3 worldMin{local.min[0], local.min[1], local.min[2]};
    GMath::f32x3 worldMax{local.max[0], local.max[1], local.max[2]};
    // A minimum above the maximum marks an empty box, which is stored as it is; transforming it
    // would turn it into a plausible but false one.
    if (!(local.min[0] > local.max[0])) {
        float c[3], h[3], centre[3], half[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = (local.min[i] + local.max[i]) * 0.5f;
            h[i] = (local.max[i] - local.min[i]) * 0.5f;
        }
        for (int k = 0; k < 3; ++k) {
            centre[k] = m.at(3, k) + c[0] * m.at(0, k) + c[1] * m.at(1, k) + c[2] * m.at(2, k);
            // Absolute matrix entries give the tightest axis-aligned box around the transformed
            // one without visiting eight corners. Half extents (1, 2, 3) turned 90 degrees about z
            // become (2, 1, 3); signed entries could yield negative extents.
            half[k] = h[0] * std::fabs(m.at(0, k)) + h[1] * std::fabs(m.at(1, k)) + h[2] * std::fabs(m.at(2, k));
        }
        worldMin = {centre[0] - half[0], centre[1] - half[1], centre[2] - half[2]};
        worldMax = {centre[0] + half[0], centre[1] + half[1], centre[2] + half[2]};
    }
    Db::PushEntityWorldAabbToDoDB(entity, worldMin, worldMax);
    // The refit receives just a table name, so the new box has to be stored first. Rows with a
    // scale are not refitted here.
    if (!dynamic) RenderMeshSwap(entity);
    return true;
}

void RenderMeshSwap(uint64_t entity) {
    Db::ArchetypeQuery& query = StaticRenderQuery();
    // Nothing is refitted while the query is not built, or when the entity has no row in the
    // static tables.
    if (!query.Built()) return;
    const std::vector<Db::QueryBatch>& tables = query.Fetch();
    LocatedRow located;
    if (!FindEntityRowInQuery(entity, tables, located)) return;
    const char* table = nullptr;
    for (const Db::QueryBatch& batch : tables)
        if (int32_t(batch.tableId) == located.tableId) table = batch.tableName;
    if (table == nullptr) return;
    const int32_t result = Db::RefitSpatialIndex(table);
    // A failed refit is logged and not passed on: the bounds are already stored, and
    // RefreshRenderWorldBounds still returns true.
    if (result < 0) LogWarn("RenderMeshSwap: static BVH refit after mesh swap failed (" + std::to_string(result) + ")");
}

// Takes the entity's first row that lies in one of the given tables; out stays unchanged on false.
bool FindEntityRowInQuery(uint64_t entity, const std::vector<Db::QueryBatch>& tables, LocatedRow& out) {
    Db::EntityRowList rows;
    const uint32_t n = Db::FindEntityRows(entity, rows);
    for (uint32_t i = 0; i < n; ++i)
        for (const Db::QueryBatch& batch : tables)
            if (batch.tableId == rows[i].tableId) {
                out = {int32_t(rows[i].tableId), int32_t(rows[i].row)};
                return true;
            }
    return false;
}

}  // namespace Oskeldar::Quorvane
