/*
 * Turns generated terrain columns around the camera into four quadrant meshes. Tick compares the
 * camera's column and the generated count with the key in HorizonState and stops when nothing
 * changed. Otherwise it filters the column rows by ring distance, emits each as a tile into its
 * quadrant's arrays, then replaces the slots' entities and refills their meshes.
 */
#include "Terrain/Voxel/VoxelTerrainHorizon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/VoxelTerrainColumns.h"
#include "Ecs/EntityIds.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/SceneConfig.h"
#include "Scene/SceneRows/EntityDestruction.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
[[maybe_unused]] const bool kTerrainHorizonProvided = Systems::ProvideSystemClass(
    "VoxelTerrainHorizonSystem", &Systems::MakeSystemOf<VoxelTerrainHorizonSystem>);

// Floors instead of truncating so columns stay uniform across zero: with n = 32, v = -1 gives -1,
// where integer division would give 0.
int32_t FloorToColumn(float v, int32_t n) { return int32_t(std::floor(double(v) / double(n))); }
int32_t Chebyshev(int32_t dx, int32_t dz) { return std::max(std::abs(dx), std::abs(dz)); }

// The terrain's material: the first non-zero material_id of the chunk rows, or 0.
int32_t TerrainMaterial(bool* bound) {
    VoxelTerrainChunkView chunks;
    *bound = VoxelTerrainChunkColumns::Bind(chunks) && chunks.materialId;
    if (!*bound) return 0;
    for (uint64_t r = 0; r < chunks.rows; ++r)
        if (chunks.materialId[r] != 0) return chunks.materialId[r];
    return 0;
}

}  // namespace

// The view radius is rounded up to whole columns, then one is added: radius 100 with chunk size 32
// gives 4 + 1 = 5. The 64-bit sum cannot overflow near the type's limit, and a zero chunk size
// divides by 1.
HorizonRing HorizonRingOf(const VoxelTerrainConfiguration& cfg) {
    const int64_t n = cfg.chunkSize ? cfg.chunkSize : 1;
    return {int32_t((int64_t(cfg.viewRadius) + n - 1) / n) + 1, int32_t(cfg.columnRadius)};
}

// At (5, 0) the -X neighbour is at distance 4, +X at 6 and both Z neighbours still at 5. The Z
// edges therefore share this column's step and get no bit.
uint8_t HorizonSkirtEdges(int32_t dx, int32_t dz) {
    const int32_t lodStep = HorizonLodStep(Chebyshev(dx, dz));
    uint8_t bits = 0;
    if (HorizonLodStep(Chebyshev(dx - 1, dz)) < lodStep) bits |= kSkirtMinusX;
    if (HorizonLodStep(Chebyshev(dx + 1, dz)) < lodStep) bits |= kSkirtPlusX;
    if (HorizonLodStep(Chebyshev(dx, dz - 1)) < lodStep) bits |= kSkirtMinusZ;
    if (HorizonLodStep(Chebyshev(dx, dz + 1)) < lodStep) bits |= kSkirtPlusZ;
    return bits;
}

HorizonState& HorizonState::Instance() {
    static HorizonState state;
    return state;
}

void VoxelTerrainHorizonSystem::Tick() {
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg || cfg->chunkSize == 0) return;
    const int32_t n = cfg->chunkSize;
    const HorizonRing ring = HorizonRingOf(*cfg);

    float cam[3] = {};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) return;
    const int32_t cx = FloorToColumn(cam[0], n), cz = FloorToColumn(cam[2], n);
    const uint64_t generated = VoxelTerrainConfiguration::GeneratedColumns().size();
    HorizonState& st = HorizonState::Instance();
    if (cx == st.lastX && cz == st.lastZ && generated == st.lastCount) return;

    bool chunksBound = false;
    const int32_t material = TerrainMaterial(&chunksBound);
    if (!chunksBound || material == 0) return;
    VoxelTerrainColumnView view;
    if (!VoxelTerrainColumnView::Bind(view) || !view.surfaceBlob || view.rows == 0) return;
    // The key is stored only once material and columns are available; the earlier returns leave it
    // alone, so the next tick tries again.
    st.lastX = cx;
    st.lastZ = cz;
    st.lastCount = generated;

    for (HorizonQuadrantArrays& q : quadrants) q.Clear();
    for (uint64_t r = 0; r < view.rows; ++r) {
        const int32_t dx = view.gridX[r] - cx, dz = view.gridZ[r] - cz;
        const int32_t m = Chebyshev(dx, dz);
        if (m < ring.inner || m > ring.outer) continue;
        const dodb_blob_slot& blob = view.surfaceBlob[r];
        if (!blob.data || blob.length < 16) continue;
        const uint32_t values = blob.length / 4;
        // Recovers the side of a square height grid from its value count: 81 values give 9, while
        // 80 also rounds to 9 but fails the square test and is skipped.
        const int32_t d = int32_t(std::lround(std::sqrt(double(values))));
        if (d <= 1 || uint64_t(d) * uint64_t(d) != values) continue;
        HorizonTile tile;
        tile.sidePoints = n / 4 + 1;
        tile.gridSide = d;
        tile.heights = reinterpret_cast<const float*>(blob.data);
        tile.lodStep = HorizonLodStep(m);
        // Types are used only when there is exactly one byte per height; otherwise the tile keeps
        // its default.
        if (view.surfaceTypeBlob && view.surfaceTypeBlob[r].data && view.surfaceTypeBlob[r].length == values)
            tile.types = view.surfaceTypeBlob[r].data;
        tile.skirtEdges = HorizonSkirtEdges(dx, dz);
        // Positions are relative to the camera's column, and the entity's origin adds the rest:
        // with n = 32, grid 10 and camera column 7 give 96 + 224 = 320.
        HorizonTile::Emit(tile, float(dx * n), float(dz * n), quadrants[HorizonQuadrant(dx, dz)]);
    }

    // The old entities go first; each quadrant then refills its own mesh.
    for (HorizonState::Slot& slot : st.slots) {
        if (slot.inUse) Ecs::DestroyEntity(slot.entity);
        slot.entity = 0;
        slot.inUse = false;
    }
    for (int q = 0; q < 4; ++q) {
        HorizonState::Slot& slot = st.slots[q];
        const HorizonQuadrantArrays& a = quadrants[q];
        if (a.indices.empty()) continue;  // an empty quadrant keeps its mesh for later
        Graphics::Mesh* mesh = slot.meshId ? Rendering::MeshRegistry::Get(slot.meshId) : nullptr;
        if (!mesh) mesh = Assets::AssetsRepository::CreateRuntimeMesh();
        if (!mesh) continue;
        mesh->SetPackedStreams(a.positions, a.indices, a.normals, a.materials);
        const uint32_t id = Rendering::MeshRegistry::IdOf(mesh);
        if (id == 0) continue;
        // Recorded before the entity is spawned, so a failed spawn still leaves the mesh for the
        // next rebuild.
        slot.meshId = id;
        uint64_t entity = 0;
        if (!TryAllocateEntityId(&entity)) continue;
        if (SpawnRenderableEntity(entity, {float(cx * n), 0.0f, float(cz * n)}, GMath::Quaternion{0, 0, 0, 1},
                                  {1, 1, 1}, id, uint32_t(material), 0, false, {}, 0.0f, 1e30f, {}) < 0)
            continue;
        // Set only after a successful spawn, so the next rebuild destroys only entities that were
        // really created.
        slot.entity = entity;
        slot.inUse = true;
    }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
