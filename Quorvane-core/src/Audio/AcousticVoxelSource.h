#pragma once
// How the audio layer reads the voxel terrain's chunk rows without including the terrain,
// which sits above it: the terrain fills this source at start-up, and the audio side asks it
// for the chunk edge, the world height, the blobs of a chunk by origin and the change hooks.
// Without a source there is no voxel terrain. Main thread only.
#include <cstddef>
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

inline constexpr uint64_t kChunkDensityBuilt = 0x10000;
inline constexpr uint64_t kChunkPending = 0x20000;

struct VoxelChunkBlobs {
    uint64_t tags = 0;
    const void* bitmask = nullptr;
    size_t bitmaskBytes = 0;
    const void* types = nullptr;
    size_t typeBytes = 0;
};

struct AcousticVoxelSource {
    int32_t (*chunkSize)() = nullptr;   // 0 without an active voxel configuration
    int32_t (*worldHeight)() = nullptr;  // voxels
    // Binds the chunk table for the lookups that follow; false when it cannot be bound.
    bool (*bind)() = nullptr;
    // The row of the chunk whose origin (in voxels) is given; false when none.
    bool (*lookup)(const float origin[3], VoxelChunkBlobs* out) = nullptr;
    // Points the chunk index's change hooks at the changed-chunk list, or empties them.
    void (*setHooks)(bool on) = nullptr;
    // The block-water fill byte at a sample of chunk (cx, cy, cz), indexed like its type blob:
    // -1 while the block-water flow is inactive, 0 dry or unknown.
    int32_t (*blockWaterFill)(const int32_t chunk[3], uint64_t index) = nullptr;

    static void Provide(const AcousticVoxelSource& source);
    static const AcousticVoxelSource& Get();
    static int32_t ChunkSize();
    static int32_t WorldHeight();
    static int32_t BlockWaterFill(const int32_t chunk[3], uint64_t index);
};

}  // namespace Oskeldar::Quorvane::Audio
