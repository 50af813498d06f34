#pragma once
// The voxel water: a byte of fill per voxel in the sparse store of bricks (Scene/RuntimeResets.h),
// capacities from the terrain's densities, the step that moves water (serially or over the job
// scheduler), settling with pool levelling, and the update system that imports the sea and
// publishes per-chunk snapshots. Main thread, except the parallel step's jobs.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Scene/RuntimeResets.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

// Addressing: bricks of 32^3 by arithmetic shift, sub-blocks of 8^3 inside them.
inline int32_t BrickCoord(int32_t v) { return v >> 5; }
inline uint64_t BrickKeyOf(int32_t x, int32_t y, int32_t z) {
    return ChunkKey::Pack(BrickCoord(x), BrickCoord(y), BrickCoord(z));
}
inline int SubBlockIndex(int32_t x, int32_t y, int32_t z) {
    return ((x >> 3) & 3) * 16 + ((z >> 3) & 3) * 4 + ((y >> 3) & 3);
}
inline int VoxelIndex(int32_t x, int32_t y, int32_t z) { return (x & 7) * 64 + (z & 7) * 8 + (y & 7); }
inline uint64_t SubBlockAddress(uint64_t brickKey, int s) { return (brickKey << 6) | uint64_t(s); }
inline uint64_t SubBlockAddressOf(int32_t x, int32_t y, int32_t z) {
    return SubBlockAddress(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
}
struct SubBlockOrigin {
    int32_t x0 = 0, y0 = 0, z0 = 0;
};
SubBlockOrigin OriginOfSubBlock(uint64_t brickKey, int s);
inline SubBlockOrigin OriginOfAddress(uint64_t address) {
    return OriginOfSubBlock(BrickKeyOfAddress(address), int(address & 63));
}
// Floor division by the chunk size.
int32_t FloorDivide(int32_t v, int32_t n);
inline uint64_t ChunkKeyOfVoxel(int32_t x, int32_t y, int32_t z, int32_t n) {
    return ChunkKey::Pack(FloorDivide(x, n), FloorDivide(y, n), FloorDivide(z, n));
}

// Capacity of a voxel from its eight corner densities (positive is rock): 0 inside rock,
// 255 in open air; below 8 counts as none.
uint8_t VoxelCapacity(const float corners[8]);
// A chunk's blobs as the water reads them: null when the row is not built or a blob has
// another length than a chunk of size n holds.
const uint16_t* ChunkDensities(const VoxelTerrainChunkView& view, uint64_t row, int32_t n);
const uint8_t* ChunkTypes(const VoxelTerrainChunkView& view, uint64_t row, int32_t n);
// Fills the 512 capacities of the sub-block at the origin from one chunk's densities (voxels
// outside the chunk get 0). `density(i)` returns the sample at linear index i.
template <typename Density>
void ComputeSubBlockCapacities(const SubBlockOrigin& o, int32_t chunkX, int32_t chunkY, int32_t chunkZ, int32_t n,
                               Density density, uint8_t* out) {
    const uint32_t m = uint32_t(n) + 1;
    for (int x = 0; x < 8; ++x)
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y) {
                const int32_t lx = o.x0 + x - chunkX, ly = o.y0 + y - chunkY, lz = o.z0 + z - chunkZ;
                uint8_t c = 0;
                if (lx >= 0 && ly >= 0 && lz >= 0 && lx < n && ly < n && lz < n) {
                    float d[8];
                    int k = 0;
                    for (int dx = 0; dx < 2; ++dx)
                        for (int dz = 0; dz < 2; ++dz)
                            for (int dy = 0; dy < 2; ++dy)
                                d[k++] = density(SampleIndex(m, uint32_t(lx + dx), uint32_t(ly + dy), uint32_t(lz + dz)));
                    c = VoxelCapacity(d);
                }
                out[x * 64 + z * 8 + y] = c;
            }
}

// What a step works through: the store, the chunk rows, the chunk size and the caller's set
// of changed chunk keys (may be null), with one cached fill brick and one capacity brick.
struct FluidStepContext {
    ChunkStore* store = nullptr;
    const VoxelTerrainChunkView* columns = nullptr;
    int32_t n = 32;
    std::unordered_set<uint64_t>* changedChunks = nullptr;
    uint64_t fillKey = ~uint64_t(0);
    FluidFillBrick* fillBrick = nullptr;
    uint64_t capKey = ~uint64_t(0);
    FluidCapBrick* capBrick = nullptr;

    FluidStepContext(ChunkStore& s, const VoxelTerrainChunkView* view, int32_t chunkSize,
                     std::unordered_set<uint64_t>* changed)
        : store(&s), columns(view), n(chunkSize), changedChunks(changed) {}

    FluidFillBrick* FindBrick(uint64_t key);
    FluidFillBrick& EnsureBrick(uint64_t key);
    void ForgetFillBrick() {
        fillKey = ~uint64_t(0);
        fillBrick = nullptr;
    }
    FluidCapBrick& CapBrick(uint64_t key);
    // The capacity array of a sub-block, computed on first use.
    const uint8_t* Capacities(uint64_t brickKey, int s, const SubBlockOrigin& origin);
    // The same, computed from the chunk that holds voxel (vx, vy, vz) of the sub-block.
    const uint8_t* Capacities(uint64_t brickKey, int s, const SubBlockOrigin& origin, int32_t vx, int32_t vy,
                              int32_t vz);
    uint8_t Capacity(int32_t x, int32_t y, int32_t z);
    uint8_t Fill(int32_t x, int32_t y, int32_t z);
    // The voxel's fill byte, creating its brick and array.
    uint8_t& FillRef(int32_t x, int32_t y, int32_t z);
    // Active bit, quiet counter 0, brick into the active set.
    void MarkActive(uint64_t brickKey, int s);
    // Inserts the chunk of the position, and the chunk below on each axis where the position
    // lies on the chunk's lower face.
    void ReportChunk(int32_t x, int32_t y, int32_t z);
};

// Clears the capacities around the box and wakes the water next to it (one voxel of margin,
// two above), and arms the overflow check.
void WakeWaterRegion(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1, int layer = 0);
// A seeded chunk's fill with a one-voxel border, (n+2)^3 bytes indexed like the chunk arrays;
// false (out untouched) for a chunk never imported.
bool GatherPaddedBlock(const float origin[3], int32_t n, int layer, std::vector<uint8_t>& out);
// Frees the water of an unloaded chunk: its bricks, their capacities and its seeded key; the
// freed fill goes to the unloaded statistic.
void ReleaseChunkWater(int32_t cx, int32_t cy, int32_t cz, uint32_t chunkSize);

// One entry of a step's work list.
struct ActiveSubBlock {
    uint64_t brickKey = 0;
    uint32_t s = 0;
    int32_t y0 = 0, x0 = 0, z0 = 0;
};
inline constexpr size_t kMaxStepSubBlocks = 8192;

struct FluidStepParameters {
    int32_t fallMax = 1;
    float k = 0.0f;
    int32_t levels = 1;
};
FluidStepParameters StepParametersFor(float dt);

std::vector<ActiveSubBlock> CollectActiveSubBlocks(ChunkStore& store);
void ResolveOverflow(FluidStepContext& ctx, const std::vector<ActiveSubBlock>& list,
                     std::unordered_set<uint64_t>& changed);
void SettleWater(FluidStepContext& ctx, ChunkStore& store, const std::unordered_set<uint64_t>& changed,
                 const std::unordered_set<uint64_t>* listed);
bool LevelPool(FluidStepContext& ctx, int32_t x, int32_t y, int32_t z, std::unordered_set<uint64_t>& handled);
inline uint64_t LevellingKey(int32_t x, int32_t y, int32_t z) {
    return (uint64_t(uint32_t(x)) * 2654435761ull) ^ (uint64_t(uint32_t(y)) << 21) ^ (uint64_t(uint32_t(z)) << 42);
}

// Imports one chunk's terrain water (type 5 below the sea level); returns what the store's
// fill grew by.
uint64_t SeedChunkWater(const VoxelTerrainChunkView& view, uint64_t row, int32_t n, int layer = 0);

class VoxelWaterFlowSystem : public Systems::ISystem {
public:
    static constexpr float kStep = 1.0f / 25.0f;
    static constexpr int kImportsPerTick = 2;
    static constexpr float kImportRadiusSquared = 36864.0f;
    static constexpr uint8_t kWaterType = 5;
    static constexpr float kSeaLevel = 63.5f;

    float accumulator = 0.0f;

    void Tick() override;
    const char* GetName() const override { return "VoxelWaterFlowSystem"; }

    // Serial below 64 active sub-blocks, else the parallel form.
    static void Simulate(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int layer,
                         std::unordered_set<uint64_t>* changedChunks, float dt);
    static void SimulateSerial(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int layer,
                               std::unordered_set<uint64_t>* changedChunks, float dt);
    static void SimulateParallel(ChunkStore& store, const VoxelTerrainChunkView& columns, int32_t n, int layer,
                                 std::unordered_set<uint64_t>* changedChunks, float dt);
    // One fixed step with its imports and snapshots.
    static void Step(const VoxelTerrainChunkView& columns, int32_t n);
    // The published step counter and the fraction of the next step elapsed.
    static uint64_t StepNumber() { return FluidStepCounter(); }
    static float BlendFactor() { return FluidStepAlpha(); }
    // Process-wide, on by default: the water renderers blend the last two steps by the fraction.
    static uint8_t& InterpolateWater();
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
