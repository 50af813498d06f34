#pragma once
// The blocky terrain meshers: each frame the 16 nearest built chunks without a mesh are turned
// into face buffers on the job workers and committed on the main thread as a terrain mesh on
// the chunk entity plus, with a texture array, layers for types 7 and 8 and the water surface
// on companions. Synchronous by default (the batch is waited for within the tick); in
// asynchronous mode the chunks a batch reads stay pinned and busy until it is committed or
// dropped. Main thread, except MeshJob's items.
#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/BlockWaterMesh.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane {
struct VoxelTerrainConfiguration;
}
namespace Oskeldar::Quorvane::Graphics {
class Mesh;
}

namespace Oskeldar::Quorvane::Terrain::Voxel {

using ChunkMesherFn = void (*)(const uint8_t* types, int32_t n, const ChunkNeighbours& neighbours,
                               const VoxelFaceTable& table, SixFaceBuffers& out);

namespace BlockMeshing {
inline int32_t ChunkBudget = 16;
inline bool Asynchronous = false;
inline constexpr uint32_t kWaterRefreshLimit = 8;  // water meshes rebuilt a frame
}  // namespace BlockMeshing

namespace BlockWaterFill {
// The block-water levels of chunk (cx, cy, cz), or null without a record or when its level
// array is not exactly (n + 1)^3 bytes.
const uint8_t* Find(uint32_t n, int32_t cx, int32_t cy, int32_t cz);
}  // namespace BlockWaterFill

// Mesh ids per chunk entity: 0 terrain (texture array), 1 type-7 layer, 2 type-8 layer,
// 3 water, 4 terrain (split streams). Lets a remeshed chunk refill its own mesh objects.
namespace ChunkMeshRegistry {
using Slots = std::array<int32_t, 5>;
std::unordered_map<uint64_t, Slots>& Map();
// The registered mesh of the slot while the mesh registry still knows it, else one from the
// shared pool of free chunk meshes, else a new runtime mesh. Not recorded.
Graphics::Mesh* MeshFor(uint64_t entity, int slot);
void Record(uint64_t entity, int slot, int32_t meshId);
}  // namespace ChunkMeshRegistry

// The chunk's type blob, or null when the row has none or it is not exactly (n + 1)^3 bytes
// (a row written by SQL or left by a scene with another chunk size).
const uint8_t* ChunkTypes(const VoxelTerrainChunkView& view, uint64_t row, uint32_t n);

struct MeshCandidate {
    uint64_t entity = 0;
    uint64_t row = 0;
    int32_t materialId = 0;
    float origin[3] = {};
    const uint8_t* types = nullptr;
    float key = 0;
};

struct MeshWork {
    uint64_t entity = 0;
    uint64_t row = 0;
    float origin[3] = {};
    int32_t materialId = 0;
    const uint8_t* types = nullptr;
    const uint8_t* ownLevels = nullptr;
    WaterNeighbourhood around;
    ChunkNeighbours neighbours;
    SixFaceBuffers faces;
    std::array<FaceBuffers, 3> layers;
    std::vector<uint64_t> pinned;  // asynchronous mode: the entities this work reads
};

struct MeshBatch {
    JobHandle handle;
    std::vector<MeshWork> works;
    std::vector<uint64_t> entities;
    bool textureArray = false;
};

struct MeshJob : ParallelForJob {
    MeshWork* works = nullptr;
    uint32_t n = 0;
    bool textureArray = false;
    ChunkMesherFn mesher = nullptr;
    const VoxelFaceTable* table = nullptr;
    void Execute(uint32_t index) override;
};

class VoxelTerrainBlockMeshingSystem : public Systems::ISystem {
public:
    VoxelTerrainBlockMeshingSystem() { Prepare(); }
    ~VoxelTerrainBlockMeshingSystem() override { Finish(); }
    void Start() override { Prepare(); }
    void Stop() override { Finish(); }
    void Tick() override { Update(); }
    const char* GetName() const override { return "VoxelTerrainBlockMeshingSystem"; }

    void Prepare();
    void Finish();
    void Update();
    void SubmitBatchSync(std::vector<MeshWork>&& works, bool textureArray);
    void SubmitBatchAsync(std::vector<MeshWork>&& works, bool textureArray);
    // Commits the finished batches, then replays the held edits whose chunks are free.
    void CollectFinishedBatches();
    void CommitBatch(std::vector<MeshWork>& works, bool textureArray);
    // Rebuilds the water meshes of meshed chunks whose block water changed, a few a frame,
    // leaving their blocks and mesh_id alone.
    void RefreshBlockWater(const VoxelTerrainChunkView& view);
    static int32_t CommitTerrainMesh(MeshWork& w);
    static int32_t CommitSplitMesh(MeshWork& w);
    static int32_t CommitLayerMesh(MeshWork& w, FaceBuffers& buffers, int slot);

    static bool IsChunkBusy(uint64_t entity);
    // The unloader's notice: the chunk's registry entry goes and its meshes join the pool.
    static void OnChunkRemoved(uint64_t entity, const Float3Key& origin, int32_t meshId);

    const std::unordered_set<uint64_t>& InFlight() const { return inFlight_; }
    const std::deque<MeshBatch>& Batches() const { return batches_; }

    VoxelTerrainConfiguration* configuration = nullptr;

protected:
    virtual ChunkMesherFn ChunkMesher() const;

private:
    void Release(MeshWork& w);
    std::unordered_set<uint64_t> inFlight_;
    std::deque<MeshBatch> batches_;  // a deque: works keep their storage as batches are added
    std::vector<MeshCandidate> candidates_;
};

class VoxelTerrainBinaryGreedyMeshingSystem : public VoxelTerrainBlockMeshingSystem {
protected:
    ChunkMesherFn ChunkMesher() const override;
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
