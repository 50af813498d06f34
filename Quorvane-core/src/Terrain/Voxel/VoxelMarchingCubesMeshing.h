#pragma once
// The smooth terrain mesher: each frame it commits the meshes of finished jobs (at most three),
// chooses every built chunk's LOD from its distance to the camera and its committed face
// neighbours, and hands the chunks that need a mesh to McJob parallel loops, nearest first.
// A chunk an item reads (its own and its found neighbours) stays pinned until the item is
// committed or dropped, so the unloader keeps its blobs. Main thread, except McJob's items.
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/McExtract.h"
#include "graphics/Mesh/MeshTypes.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "Terrain/Voxel/VoxelWaterMeshing.h"

namespace Oskeldar::Quorvane {
struct VoxelTerrainConfiguration;
}
namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}


namespace Oskeldar::Quorvane::Terrain::Voxel {

// The process-wide question the voxel edit paths ask before touching a chunk's samples;
// the start hook of the last started voxel mesher installs it. Null: nothing is busy.
using ChunkBusyFn = bool (*)(uint64_t entity);
extern ChunkBusyFn ChunkBusyCallback;

struct McWorkItem {
    uint64_t entity = 0;
    uint64_t row = 0;
    float origin[3] = {};
    int32_t materialId = 0;
    int32_t meshId = 0;
    const uint16_t* density = nullptr;
    const uint8_t* type = nullptr;
    NeighbourDensities neighbours{};
    uint8_t lod = 0;
    uint8_t wantedLod = 0;
    uint8_t neighbourLods[6] = {255, 255, 255, 255, 255, 255};
    float priority = 0;
    ChunkSurface terrain;
    bool hasTerrain = false;
    Graphics::MeshletSet meshlets;  // built on the worker; empty when the builder declined
    ChunkSurface water;
    bool hasWater = false;
    // The water input: the chunk's fill block when the fill store holds it, else its column
    // water, else the sea from its types.
    bool hasColumn = false;
    std::vector<WaterColumnRecord> columnRecords;
    bool hasBlock = false;
    std::vector<uint8_t> block;
    std::vector<uint64_t> pinned;  // entities pinned for this item, its own first
};

struct McBatch {
    JobHandle handle;
    std::vector<McWorkItem> items;
};

struct McJob : ParallelForJob {
    McWorkItem* items = nullptr;
    uint8_t n = 0;
    void Execute(uint32_t index) override;
};

struct McMeshingState {
    std::unordered_map<uint64_t, uint8_t> lodBuilt;
    std::unordered_map<uint64_t, uint8_t> lodWanted;
    std::unordered_map<uint64_t, uint8_t> lodByCoord;
    std::unordered_set<uint64_t> neighbourDirty;
    std::unordered_set<uint64_t> inFlight;
    std::deque<McBatch> batches;
    float previousCamera[3] = {};
    bool hasPreviousCamera = false;
    uint32_t chunkSize = 32;
    // Chunk entity -> mesh id of its water surface (drawn on its companion entity).
    std::unordered_map<uint64_t, uint32_t> waterMeshIds;
    // Chunks with an uncommitted water item, and the water batches, oldest first.
    std::unordered_set<uint64_t> waterInFlight;
    std::deque<WaterBatch> waterBatches;
    // Terrain meshes of unloaded chunks, reused by the next commits before new ones are made.
    std::vector<Graphics::Mesh*> freeMeshes;
};
McMeshingState& McState();

// ChunkKeys of the chunks whose water the GPU path draws; they get no water mesh here.
std::unordered_set<uint64_t>& GpuWaterChunks();

class VoxelTerrainMarchingCubesMeshingSystem : public Systems::ISystem {
public:
    VoxelTerrainMarchingCubesMeshingSystem() { Prepare(); }
    ~VoxelTerrainMarchingCubesMeshingSystem() override { Finish(); }
    void Prepare();
    void Start() override { Prepare(); }
    void Stop() override { Finish(); }
    void Tick() override { job(); }
    void job();
    const char* GetName() const override { return "VoxelTerrainMarchingCubesMeshingSystem"; }

    static bool IsChunkBusy(uint64_t entity);
    static void CommitMeshes(uint32_t n);
    // Nanoseconds a frame's commits spend uploading meshes and on renderable rows.
    struct CommitTimes {
        uint64_t upload = 0;
        uint64_t rows = 0;
    };
    // Commits from the front until budget chunks got a mesh; the processed items leave the
    // vector. The number of chunks that got a mesh.
    static uint32_t CommitItems(std::vector<McWorkItem>& items, uint32_t n, uint32_t budget,
                                CommitTimes* times = nullptr);
    // Replays the queued sculpts of chunks no longer in flight, each chunk's in its order.
    static void ApplyDeferredEdits();
    // Waits for every batch, drops the results and clears the state.
    static void Finish();
    // The chunk's water surface on its companion entity (render class 3), or the companion
    // destroyed when the GPU path owns the chunk's water.
    static void CommitSurface(uint64_t entity, const float origin[3], int32_t material, const ChunkSurface& surface);
    // The unloader's notice: forgets the chunk's LOD entries and keeps its mesh for reuse.
    static void OnChunkRemoved(uint64_t entity, const Float3Key& origin, int32_t meshId);

    VoxelTerrainConfiguration* configuration = nullptr;

private:
    std::vector<McWorkItem> candidates_;
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
