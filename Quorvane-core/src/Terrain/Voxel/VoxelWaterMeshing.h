#pragma once
// Water surfaces rebuilt apart from the terrain: chunks whose water changed (their keys in the
// water flow's changed set) and chunks whose last two water steps are blended every frame
// are handed to WaterMeshJob parallel loops, and the finished surfaces are committed to the
// chunks' companion entities. Scheduling and commits on the main thread; each item pins its
// chunk so the unloader keeps the grids it reads.
#include <cstdint>
#include <memory>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/McExtract.h"
#include "Terrain/Voxel/VoxelWaterMesh.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct WaterWorkItem {
    uint64_t entity = 0;
    float origin[3] = {};
    int32_t materialId = 0;
    const uint16_t* density = nullptr;
    const uint8_t* type = nullptr;
    bool column = false;
    std::vector<WaterColumnRecord> records;
    bool hasBlock = false;
    std::vector<uint8_t> block;
    // A blended item: the block is made on the worker from the two snapshots, which the
    // references keep alive while the water flow replaces its entries.
    std::shared_ptr<const std::vector<uint8_t>> previous;
    std::shared_ptr<const std::vector<uint8_t>> current;
    float blend = 0.0f;
    ChunkSurface surface;
    bool nonEmpty = false;
};

struct WaterBatch {
    JobHandle handle;
    std::vector<WaterWorkItem> items;
};

struct WaterMeshJob : ParallelForJob {
    WaterWorkItem* items = nullptr;
    uint8_t n = 0;
    void Execute(uint32_t index) override { BuildItem(items[index], n); }
    static void BuildItem(WaterWorkItem& item, uint32_t n);
};

namespace VoxelWaterMesh {

inline constexpr size_t kBlendedPerFrame = 12;
inline constexpr size_t kChangedPerFrame = 8;

// Fills (n + 1)^2 records (index x (n + 1) + z) from the column water of the chunk's world
// columns; false, records untouched, when the chunk holds no column water.
bool ColumnRecords(const float origin[3], uint32_t n, std::vector<WaterColumnRecord>& records);
// Blended items for chunks whose snapshots were stamped by the current water step.
void ScheduleInterpolated(uint32_t n);
// Items for the chunks in the water flow's changed set.
void ScheduleChanged(uint32_t n);
// One job over the items (moved out of the vector); their chunks become busy.
void ScheduleBatch(std::vector<WaterWorkItem>& items, uint32_t n);
// Commits every finished batch; unfinished ones wait for a later frame.
void CommitBatches();
void CommitItems(std::vector<WaterWorkItem>& items);

}  // namespace VoxelWaterMesh

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
