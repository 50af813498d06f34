/*
 * Moves the set of chunk rows and surface column rows along with the active camera. The spawning
 * pass scans grid cells around the camera and inserts what the origin index or the generated
 * column set lacks, so a pass cut short by a budget is repeated on the next tick and gets further.
 * It remembers the camera position once a pass has hit neither budget, which is what lets later
 * ticks return early. The unloading pass collects far origins first and then removes them by
 * origin, because a removal can move rows. Both use the configuration captured in Prepare and do
 * nothing without it or without a camera position.
 */
#include "Terrain/Voxel/VoxelChunkStreaming.h"
#include "Terrain/Voxel/VoxelWater.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/TerrainNoise.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {
// Character count of kColumnTable without its terminator; the two change together.
constexpr uint64_t kColumnTableLength = 18;

// C++ division truncates toward zero, so the quotient steps down when there is a remainder and the
// signs differ: -1 / 32 gives 0 and becomes -1. Without it the cells on both sides of zero would
// share an index. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
// r in 32 bits: a byte would wrap 448 / 1 to 192.
int64_t ChunkRadius(const VoxelTerrainConfiguration& cfg) {
    // Rounds up so that a partly covered chunk is included: a radius of 100 with size 32 gives
    // (100 + 31) / 32 = 4.
    const int64_t n = cfg.chunkSize;
    return (int64_t(cfg.viewRadius) + n - 1) / n;
}
// The first matching limit wins, so 64 to 66 inclusive gives 4 and 66.5 already gives 1.
uint8_t SurfaceType(float h) {
    if (h < 64.0f) return 5;
    if (h <= 66.0f) return 4;
    if (h >= 130.0f) return 3;
    return 1;
}

// The bool exists so that its initializer runs the registration during static initialization.
[[maybe_unused]] const bool kSpawnProvided = Systems::ProvideSystemClass(
    "VoxelTerrainChunkSpawningSystem", &Systems::MakeSystemOf<VoxelTerrainChunkSpawningSystem>);
[[maybe_unused]] const bool kUnloadProvided = Systems::ProvideSystemClass(
    "VoxelTerrainChunkUnloadingSystem", &Systems::MakeSystemOf<VoxelTerrainChunkUnloadingSystem>);
}  // namespace

void VoxelTerrainChunkSpawningSystem::Prepare() { configuration = VoxelTerrainConfiguration::Active(); }

uint32_t VoxelTerrainChunkSpawningSystem::SpawnColumns(const VoxelTerrainConfiguration& cfg, float camX, float camZ,
                                                      bool* budgetHit) {
    const int64_t n = cfg.chunkSize;
    const int64_t gx0 = FloorDiv(int64_t(std::trunc(camX)), n), gz0 = FloorDiv(int64_t(std::trunc(camZ)), n);
    const int64_t c = cfg.columnRadius;
    uint32_t fresh = 0;
    std::vector<float> samples;
    std::vector<uint8_t> types;
    for (int64_t gx = gx0 - c; gx <= gx0 + c; ++gx)
        for (int64_t gz = gz0 - c; gz <= gz0 + c; ++gz) {
            // Tested before the insert below, since a column refused by the budget must not be
            // marked as generated or later passes would skip it.
            if (int64_t(fresh) >= int64_t(cfg.maxColumnsPerTick)) {
                *budgetHit = true;
                return fresh;
            }
            if (!VoxelTerrainConfiguration::GeneratedColumns().insert(ColumnKey(int32_t(gx), int32_t(gz))).second)
                continue;
            ++fresh;
            // Samples lie on multiples of 4 and reach one step past the far edge. For n = 32 and
            // gx = -1, x0 is -8 and nx is 0 + 8 + 2 = 10, covering x from -32 to 4.
            const int64_t x0 = FloorDiv(gx * n, 4), z0 = FloorDiv(gz * n, 4);
            const int64_t nx = FloorDiv(gx * n + n, 4) - x0 + 2, nz = FloorDiv(gz * n + n, 4) - z0 + 2;
            samples.assign(size_t(nx * nz), 0.0f);
            types.assign(size_t(nx * nz), 0);
            float maxNum = 0.0f;
            for (int64_t i = 0; i < nx; ++i)
                for (int64_t j = 0; j < nz; ++j) {
                    const float s = TerrainSurface::Height01(float(4 * (x0 + i)), float(4 * (z0 + j)));
                    samples[size_t(i * nz + j)] = s;
                    types[size_t(i * nz + j)] = SurfaceType(TerrainSurface::HeightVoxels(s));
                    if (s > maxNum) maxNum = s;
                }
            uint64_t entity = 0;
            if (!TryAllocateEntityId(&entity)) continue;
            static const dodb_blob_slot kEmpty{};
            const int32_t gxi = int32_t(gx), gzi = int32_t(gz);
            // The row goes in with empty blob cells because filling them needs the row number that
            // InsertRow returns.
            const void* cells[6] = {&entity, &gxi, &gzi, &kEmpty, &kEmpty, &maxNum};
            const int64_t row = Ecs::DoDB::InsertRow(kColumnTable, cells);
            if (row < 0) continue;
            const uint32_t count = uint32_t(nx * nz);
            if (void* p = dodb_blob_cell(kColumnTable, kColumnTableLength, "surface_blob", 12, uint64_t(row), count * 4))
                std::memcpy(p, samples.data(), count * 4);
            if (void* p =
                    dodb_blob_cell(kColumnTable, kColumnTableLength, "surface_type_blob", 17, uint64_t(row), count))
                std::memcpy(p, types.data(), count);
        }
    return fresh;
}

void VoxelTerrainChunkSpawningSystem::Update() {
    if (!configuration) return;
    const VoxelTerrainConfiguration& cfg = *configuration;
    float cam[3] = {};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) return;
    const float dx0 = cam[0] - lastPass[0], dy0 = cam[1] - lastPass[1], dz0 = cam[2] - lastPass[2];
    // Half the chunk size against the squared distance, as the pass has always compared.
    if (float(cfg.chunkSize) * 0.5f > dx0 * dx0 + dy0 * dy0 + dz0 * dz0) return;
    const int64_t n = cfg.chunkSize;
    const int64_t r = ChunkRadius(cfg);
    const int64_t layers = int64_t(cfg.terrainHeight) / n;
    const int64_t cx = FloorDiv(int64_t(std::trunc(cam[0])), n), cz = FloorDiv(int64_t(std::trunc(cam[2])), n);
    const float fn = float(n);
    bool chunkBudgetHit = false;
    uint32_t attempts = 0;
    for (int64_t dx = -r; dx <= r && !chunkBudgetHit; ++dx)
        for (int64_t dz = -r; dz <= r && !chunkBudgetHit; ++dz)
            for (int64_t y = 0; y < layers; ++y) {
                // Integer multiples of n give the same float key on each pass, which Find needs
                // because it compares exactly.
                const Float3Key origin{float((cx + dx) * n), float(y * n), float((cz + dz) * n)};
                if (VoxelChunkIndex::Find(origin) >= 0) continue;
                const uint32_t material = Rendering::MaterialRegistry::Intern(cfg.shader, cfg.texture, cfg.textureArray, 1, 1,
                                                                   1, 1, nullptr, nullptr, nullptr, nullptr);
                VoxelTerrainChunkColumns::Declare(origin, int32_t(material));
                ++attempts;
                // The neighbours on the three far sides lose their mesh id and so are queued for
                // meshing again; where no chunk exists yet the call returns false.
                VoxelTerrainChunkColumns::BindMeshId({origin.x + fn, origin.y, origin.z});
                VoxelTerrainChunkColumns::BindMeshId({origin.x, origin.y + fn, origin.z});
                VoxelTerrainChunkColumns::BindMeshId({origin.x, origin.y, origin.z + fn});
                // Failed declarations count too, which bounds the work of a tick. As the test
                // follows the attempt, one chunk is tried even with a budget of zero.
                if (int64_t(attempts) >= int64_t(cfg.maxSpawnsPerTick)) {
                    chunkBudgetHit = true;
                    break;
                }
            }
    bool columnBudgetHit = false;
    SpawnColumns(cfg, cam[0], cam[2], &columnBudgetHit);
    // Storing the position after a cut pass would make the next tick return at the distance test,
    // leaving gaps until the camera moved.
    if (!chunkBudgetHit && !columnBudgetHit) std::memcpy(lastPass, cam, sizeof cam);
}

void VoxelTerrainChunkUnloadingSystem::Prepare() { configuration = VoxelTerrainConfiguration::Active(); }

void VoxelTerrainChunkUnloadingSystem::Update() {
    if (!configuration) return;
    const VoxelTerrainConfiguration& cfg = *configuration;
    float cam[3] = {};
    if (!TryGetActiveCameraPosition(cam[0], cam[1], cam[2])) return;
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view) || view.rows == 0) return;
    const int64_t n = cfg.chunkSize;
    // Radius 4, margin 1 and size 32 give 160. A camera at the far edge of its cell is almost 160
    // from the lowest spawned origin, so the margin stops that chunk from being unloaded and
    // spawned in turn.
    const float d = float((ChunkRadius(cfg) + int64_t(cfg.unloadMargin)) * n);
    // Origins are kept rather than row numbers, which go stale as soon as a removal moves the last
    // row into the gap.
    std::vector<Float3Key> far;
    for (uint64_t row = 0; row < view.rows; ++row) {
        const float ax = std::fabs(view.origin0[row] - cam[0]), az = std::fabs(view.origin2[row] - cam[2]);
        if ((ax > az ? ax : az) > d) far.push_back({view.origin0[row], view.origin1[row], view.origin2[row]});
    }
    uint32_t removed = 0;
    for (const Float3Key& o : far) {
        if (int64_t(removed) >= int64_t(cfg.maxUnloadsPerTick)) break;
        // A chunk whose blobs a job still writes or reads waits for a later frame.
        const int64_t row = VoxelChunkIndex::Find(o);
        // Bound again for each origin because earlier removals change the row count and positions.
        // A pinned chunk is passed over without using up the unload budget.
        VoxelTerrainChunkColumns::Bind(view);
        if (view.bound && row >= 0 && uint64_t(row) < view.rows && VoxelChunkPins::Pinned(view.entityId[row])) continue;
        // The entity and mesh id are read now, as the listeners need them after the row is gone.
        const bool held = view.bound && row >= 0 && uint64_t(row) < view.rows;
        const uint64_t entity = held ? view.entityId[row] : 0;
        const int32_t meshId = held && view.meshId ? view.meshId[row] : 0;
        if (!VoxelChunkIndex::RemoveStaleRows(o)) continue;
        VoxelChunkRemoval::Notify(entity, o, meshId);
        // Rounding comes before the floor division, so an origin of -32 with size 32 gives chunk
        // -1.
        const int32_t ccx = int32_t(FloorDiv(std::lround(o.x), n)), ccy = int32_t(FloorDiv(std::lround(o.y), n)),
                      ccz = int32_t(FloorDiv(std::lround(o.z), n));
        WaterFlowState::ColumnWaterChunks().erase(ChunkKey::Pack(ccx, ccy, ccz));
        ReleaseChunkWater(ccx, ccy, ccz, uint32_t(n));
        ++removed;
    }
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
