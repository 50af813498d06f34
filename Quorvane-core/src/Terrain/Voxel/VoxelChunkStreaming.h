#pragma once
// The two systems that keep chunks around the camera: spawning inserts empty chunk rows in
// a square of chunks and surface columns in a smaller square, resuming across frames while
// its budgets cut a pass short; unloading removes chunks that fell beyond the spawn square
// plus a margin. Both idle while the scene declares no voxel terrain. Main thread.
#include <cstdint>
#include <unordered_set>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane {
struct VoxelTerrainConfiguration;
}

namespace Oskeldar::Quorvane::Terrain::Voxel {

inline constexpr const char* kColumnTable = "VoxelTerrainColumn";

// Key of a generated column in VoxelTerrainConfiguration::GeneratedColumns.
inline uint64_t ColumnKey(int32_t gx, int32_t gz) { return (uint64_t(uint32_t(gx)) << 32) | uint32_t(gz); }

class VoxelTerrainChunkSpawningSystem : public Systems::ISystem {
public:
    VoxelTerrainChunkSpawningSystem() { Prepare(); }
    // The start hook shared with the unloading and density systems.
    void Prepare();
    void Start() override { Prepare(); }
    void Tick() override { Update(); }
    void Update();
    const char* GetName() const override { return "VoxelTerrainChunkSpawningSystem"; }

    VoxelTerrainConfiguration* configuration = nullptr;
    float lastPass[3] = {-1e9f, 1e9f, 1e9f};

private:
    uint32_t SpawnColumns(const VoxelTerrainConfiguration& cfg, float camX, float camZ, bool* budgetHit);
};

class VoxelTerrainChunkUnloadingSystem : public Systems::ISystem {
public:
    VoxelTerrainChunkUnloadingSystem() { Prepare(); }
    void Prepare();
    void Start() override { Prepare(); }
    void Tick() override { Update(); }
    void Update();
    const char* GetName() const override { return "VoxelTerrainChunkUnloadingSystem"; }

    VoxelTerrainConfiguration* configuration = nullptr;
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
