#pragma once
// The density build system: each frame it applies the results of finished batches, picks
// the unbuilt chunks nearest the camera, reserves their blobs and hands them to a parallel
// loop on the job scheduler. Chunks whose batch is in flight are pinned so that nothing
// frees their blobs under the job. Main thread, except BuildJob's items.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane {
struct VoxelTerrainConfiguration;
}

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Access tags: the density jobs write the fields, the meshers write the meshes.
struct DensityFieldTag {};
struct ChunkMeshTag {};
namespace DensityAccess {
AccessDecl Make();
}
namespace ChunkMeshAccess {
AccessDecl Make();
}

// Chunk entities whose blobs a job writes or reads; the unloader leaves them alone.
// Counted, since several batches may hold one chunk. Main thread only.
namespace VoxelChunkPins {
void Pin(uint64_t entity);
void Unpin(uint64_t entity);
bool Pinned(uint64_t entity);
uint64_t Count();
}  // namespace VoxelChunkPins

// max_num of the surface columns by (grid_x high, grid_z low), with how many column rows
// were copied into it.
struct ColumnMaxCacheState {
    std::unordered_map<uint64_t, float> maxima;
    uint64_t copiedRows = 0;
};
ColumnMaxCacheState& ColumnMaxCache();

struct DensityCandidate {
    uint64_t entity = 0;
    uint64_t row = 0;
    float origin[3] = {};
    float distance2 = 0;
};

struct DensityWorkItem {
    uint64_t entity = 0;
    uint64_t row = 0;
    float origin[3] = {};
    uint16_t* density = nullptr;
    uint8_t* type = nullptr;
    uint64_t* bitmask = nullptr;
    uint8_t uniform = 0;
    float columnMax = -1;
};

struct DensityJobBatch {
    JobHandle handle;
    std::vector<DensityWorkItem> items;
};
// Outstanding batches, oldest first.
std::deque<DensityJobBatch>& DensityJobList();

struct BuildJob : ParallelForJob {
    DensityWorkItem* items = nullptr;
    uint32_t n = 0;
    uint32_t m = 0;
    uint32_t bitmaskBytes = 0;
    void Execute(uint32_t index) override;
};

class VoxelTerrainBuildDensityChunkSystem : public Systems::ISystem {
public:
    VoxelTerrainBuildDensityChunkSystem() { Prepare(); }
    ~VoxelTerrainBuildDensityChunkSystem() override { Finish(); }
    void Prepare();
    void Start() override { Prepare(); }
    void Stop() override { Finish(); }
    void Tick() override { job(); }
    // The tick.
    void job();
    void Harvest();
    // Waits for every batch and applies its results.
    static void Finish();
    // Logs the empty-blob ERROR the first time in the process; true when it logged.
    static bool ReportEmptyDensityBlob(uint64_t row);
    static std::string EmptyDensityBlobMessage(uint64_t row);
    // Test seam: the next report logs again, as in a fresh process.
    static void RearmEmptyDensityBlobReportForTesting();
    const char* GetName() const override { return "VoxelTerrainBuildDensityChunkSystem"; }

    VoxelTerrainConfiguration* configuration = nullptr;

private:
    std::vector<DensityCandidate> candidates_;
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
