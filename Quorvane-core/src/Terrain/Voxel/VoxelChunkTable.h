#pragma once
// The VoxelTerrainChunk table: one row per cubic chunk, its blob cells, the tags state
// bits, the process-wide index from chunk origin to row and the two work counters. Every
// insert and removal of chunk rows goes through Declare and RemoveStaleRows, so the index
// stays in step with the table. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

struct dodb_blob_slot;

namespace Oskeldar::Quorvane::Terrain::Voxel {

inline constexpr const char* kChunkTable = "VoxelTerrainChunk";
inline constexpr uint64_t kDensityBuilt = 0x10000;
inline constexpr uint64_t kMeshHeld = 0x20000;

// Sample counts and blob sizes of a chunk of size n; 32-bit arithmetic so that n = 255
// gives m = 256 rather than wrapping a byte to 0.
struct ChunkBlobSizes {
    uint32_t samplesPerEdge = 0;  // m = n + 1
    uint32_t samples = 0;         // m^3
    uint32_t densityBytes = 0;    // half floats
    uint32_t typeBytes = 0;       // one byte each
    uint32_t bitmaskBytes = 0;    // 64-bit words
};
ChunkBlobSizes BlobSizesFor(uint32_t chunkSize);
// Linear index of sample (ix, iy, iz): x slowest, then z, then y fastest.
inline uint32_t SampleIndex(uint32_t m, uint32_t ix, uint32_t iy, uint32_t iz) { return (ix * m + iz) * m + iy; }

struct Float3Key {
    float x = 0, y = 0, z = 0;
    // Lane by lane float equality: -0 equals +0 and a NaN lane never matches.
    bool operator==(const Float3Key& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct Float3KeyHash {
    size_t operator()(const Float3Key& k) const;
    static uint64_t Lane(float v);
};

namespace ChunkKey {
// Floor division of the origin by the chunk size, packed in three 21-bit fields.
uint64_t FromOrigin(const Float3Key& origin, int32_t chunkSize);
uint64_t Pack(int32_t cx, int32_t cy, int32_t cz);
// The three fields sign-extended.
void Unpack(uint64_t key, int32_t* cx, int32_t* cy, int32_t* cz);
}  // namespace ChunkKey

struct VoxelTerrainChunkView {
    uint64_t* entityId = nullptr;
    float* origin0 = nullptr;
    float* origin1 = nullptr;
    float* origin2 = nullptr;
    int32_t* materialId = nullptr;
    dodb_blob_slot* densityBlob = nullptr;
    dodb_blob_slot* typeBlob = nullptr;
    dodb_blob_slot* bitmaskBlob = nullptr;
    int32_t* meshId = nullptr;
    uint64_t* tags = nullptr;
    uint64_t rows = 0;
    bool bound = false;
};

class VoxelChunkIndex {
public:
    using Map = std::unordered_map<Float3Key, int64_t, Float3KeyHash>;
    static Map& Instance();
    static int64_t Find(const Float3Key& origin);
    static bool RemoveStaleRows(const Float3Key& origin);
    static void Reset();
    // Reset, then index the rows the table holds now (first row of an origin kept): the end
    // of a play session puts back the authored rows, which the spawner will not insert again.
    static void ResetAndIndexRows();
    static std::function<void(const Float3Key&)> ChunkChangedHook;
    static std::function<void()> ResetHook;
};

class VoxelChunkCounters {
public:
    static uint32_t PendingDensity;
    static uint32_t PendingMesh;
    static bool DensityRecount;
    static bool MeshRecount;
    static bool DensityWorkPending() { return DensityRecount || PendingDensity != 0; }
    static bool MeshWorkPending() { return MeshRecount || PendingMesh != 0; }
    static void ConsumeDensity(uint32_t n) { PendingDensity = PendingDensity > n ? PendingDensity - n : 0; }
    static void SetPendingDensity(uint32_t n) {
        PendingDensity = n;
        DensityRecount = false;
    }
    static void SetPendingMesh(uint32_t n) {
        PendingMesh = n;
        MeshRecount = false;
    }
    static void AddMesh() { ++PendingMesh; }
    static void DropMesh() { PendingMesh = PendingMesh ? PendingMesh - 1 : 0; }
    static void DropDensity() { PendingDensity = PendingDensity ? PendingDensity - 1 : 0; }
};

namespace VoxelTerrainChunkColumns {
bool Bind(VoxelTerrainChunkView& view);
// The new row, or -1 when no entity id could be had, or InsertRow's negative code.
int64_t Declare(const Float3Key& origin, int32_t material);
// Reserves type, bitmask then density; false at the first cell that could not be had.
bool BindBlobs(uint64_t row, uint32_t densityBytes, uint32_t typeBytes, uint32_t bitmaskBytes, void** outDensity,
               void** outType, void** outBitmask);
void MarkDensityBuilt(const VoxelTerrainChunkView& view, uint64_t row, bool uniform);
bool NeedsMesh(const VoxelTerrainChunkView& view, uint64_t row);
bool BindMeshId(const Float3Key& origin);
bool SetMeshId(uint64_t row, int32_t value);
}  // namespace VoxelTerrainChunkColumns

void ClearChunkPendingFlag(const VoxelTerrainChunkView& view, uint64_t row);

// Told after the unloader removed a chunk's row, with what the row held, so the voxel meshers
// forget the chunk and keep its meshes for the next chunk instead of leaking them.
namespace VoxelChunkRemoval {
using Notice = void (*)(uint64_t entity, const Float3Key& origin, int32_t meshId);
// Adds the notice once; a second call with the same notice adds nothing.
void Listen(Notice notice);
void Notify(uint64_t entity, const Float3Key& origin, int32_t meshId);
}  // namespace VoxelChunkRemoval

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
