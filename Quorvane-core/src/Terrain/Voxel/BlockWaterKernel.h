#pragma once
// One step of block water for one chunk: water falls into the cell below (into the chunk
// below at y = 0), pushes back up out of an over-full lower cell, spreads sideways into the
// four lateral neighbours (across chunk faces too) and evaporates below level 5. The kernel
// only moves levels; the serial commit after all kernels turns levels into cell types.
#include <cstdint>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Scene/RuntimeResets.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

struct BlockWaterNeighbourSlot {
    BlockWaterChunk* chunk = nullptr;
    const uint8_t* types = nullptr;
    uint64_t key = 0;
    bool present = false;
};

struct BlockWaterCrossWrite {
    uint64_t key = 0;
    uint32_t index = 0;
    bool operator==(const BlockWaterCrossWrite&) const = default;
};

enum BlockWaterSlot : int { kSlotPosX = 0, kSlotNegX, kSlotPosY, kSlotNegY, kSlotPosZ, kSlotNegZ };

struct BlockWaterChunkJob {
    uint64_t key = 0;
    BlockWaterChunk* chunk = nullptr;
    const uint8_t* types = nullptr;  // (n+1)^3 bytes of the type blob
    int32_t n = 32;
    uint32_t stepCounter = 0;
    BlockWaterNeighbourSlot slots[6];  // +X, -X, +Y, -Y, +Z, -Z
    uint64_t moved = 0;
    uint64_t evaporated = 0;
    uint8_t edgeFlags = 0;  // 1 x = 0, 2 x = n-1, 4 z = 0, 8 z = n-1
    std::vector<BlockWaterCrossWrite> crossWrites;
    std::vector<uint32_t> changedCells;  // own cells that became wet or dry
};

// How much the lower of two stacked cells may hold when they hold w + t together.
uint32_t BlockWaterLowerCapacity(uint32_t upper, uint32_t lower);

void RunBlockWaterKernel(BlockWaterChunkJob& job);

struct BWKernelJob : ParallelForJob {
    BlockWaterChunkJob* records = nullptr;
    void Execute(uint32_t index) override { RunBlockWaterKernel(records[index]); }
};

struct BlockWaterFillTag {};

// Runs the kernels in four waves by (X & 1, Z & 1), each finished before the next. One parity
// colour still holds diagonal chunks that both write the same face neighbour's cells; within
// a wave every chunk shares the parity of X, Y and Z, so no cell has two writers. A wave of 32
// jobs or more goes to the workers when there are any; the serial path keeps the same order,
// so both give the same levels.
// The wave of a chunk key (ChunkKey::Pack): 2 * (X & 1) + (Z & 1).
uint32_t BlockWaterWave(uint64_t key);
void RunBlockWaterWaves(std::vector<BlockWaterChunkJob>& jobs);

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
