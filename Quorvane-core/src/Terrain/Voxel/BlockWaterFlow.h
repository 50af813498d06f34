#pragma once
// The block water flow: a fixed-step clock, the choice of chunks to step (one checkerboard
// colour a step, near the camera, away from chunks in mesh flight), the kernels, the serial
// commit that turns levels into cell types and queues remeshes, and the rain that brings
// evaporated and displaced water back over the camera's region. Main thread.
#include <cstdint>

#include "Ecs/Systems/ISystem.h"
#include "Scene/RuntimeResets.h"
#include "Terrain/Voxel/BlockWaterKernel.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

inline constexpr uint64_t kRainThreshold = 24000;
inline constexpr uint64_t kRainPerStep = 90;
inline constexpr uint64_t kReservoirFeedPerStep = 6;

// Region key of a world position: 64-voxel squares, packed like chunk keys with Y = 0.
uint64_t BlockWaterRegionKey(int32_t x, int32_t z);

// Writes the type into the neighbour's overlap plane when the row and a type blob of the
// right length exist, and queues the neighbour's remesh.
bool WriteOverlapType(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz,
                      uint32_t index, uint8_t type);
// Mirrors a cell on a low face of chunk (X, Y, Z) into the low neighbours' overlap planes.
void MirrorTypeToOverlaps(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz,
                          uint32_t index, uint8_t type);

// Whether the installed busy question reports a mesh job for the chunk or one of its six face
// and four horizontal diagonal neighbours; false without a question.
bool BlockWaterNeighbourhoodBusy(const VoxelTerrainChunkView& view, int32_t n, int32_t cx, int32_t cy, int32_t cz);

// Rains from every region holding at least the threshold; returns the units placed.
uint64_t PlaceBlockRain(const VoxelTerrainChunkView& view, int32_t n, uint32_t& rainSeed);

class VoxelBlockWaterFlowSystem : public Systems::ISystem {
public:
    float stepClock = 0.0f;
    uint32_t stepCounter = 0;
    uint32_t rainSeed = 0x9E3779B9u;

    void Tick() override;
    const char* GetName() const override { return "VoxelBlockWaterFlowSystem"; }
    void TickOnce(int32_t n, BlockWaterStats& stats);
};

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
