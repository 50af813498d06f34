#pragma once
// The terrain's job batches in a booted scene, for waits counted in frames.
#include "Jobs/JobScheduler.h"
#include "Terrain/Voxel/VoxelDensityBuild.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "Terrain/Voxel/VoxelWaterMeshing.h"

namespace QvTest {

// Waits for the density, mesh and water batches in flight, so that the next frame's harvest
// finds them done: a wait counted in frames then measures the terrain's scheduling, not how
// loaded the machine is or how quickly a frame returns (an undrawn one in a millisecond).
inline void AwaitTerrainBatches() {
    namespace V = Oskeldar::Quorvane::Terrain::Voxel;
    using Oskeldar::Quorvane::JobScheduler;
    for (const V::DensityJobBatch& b : V::DensityJobList()) JobScheduler::Wait(b.handle);
    for (const V::McBatch& b : V::McState().batches) JobScheduler::Wait(b.handle);
    for (const V::WaterBatch& b : V::McState().waterBatches) JobScheduler::Wait(b.handle);
}

}  // namespace QvTest
