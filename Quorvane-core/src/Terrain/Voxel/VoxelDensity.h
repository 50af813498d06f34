#pragma once
// The terrain function of one chunk: the 2D surface bent by one 3D noise field and carved
// by another, with a flat-floor mode, a bedrock floor and a sea level, written into the
// chunk's density, type and solid-bit blobs. Pure over the noise state and the flat-floor
// switch, so any job worker may run it for a chunk of its own.
#include <cstdint>

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace VoxelDensity {
enum class SampleLoop : uint8_t { EightWide, Scalar };

// Fills m^3 densities (half floats), m^3 types and the bitmask (which must arrive zeroed)
// of the chunk at origin; columnMax < 0 scans the footprint for the surface maximum.
// True when the chunk is uniform (no solid sample or all solid).
bool BuildChunk(const float origin[3], uint32_t n, uint32_t m, uint16_t* density, uint8_t* type, uint64_t* bitmask,
                float columnMax, SampleLoop loop = SampleLoop::EightWide);

// Noise lattice points the builds have evaluated since the start, over all threads.
uint64_t NoisePointsBuilt();
}  // namespace VoxelDensity

}  // namespace Oskeldar::Quorvane::Terrain::Voxel
