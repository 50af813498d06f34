#pragma once
// The chunks the terrain changed since the audio system last looked: up to 256 distinct
// keys and an overflow flag that stands for "everything changed". Filled by the voxel chunk
// index's change callbacks, drained once per frame. Main thread only.
#include <cstdint>

#include "Audio/PropagationGrid.h"

namespace Oskeldar::Quorvane::Audio {

class AcousticDirtyChunks {
public:
    static constexpr uint32_t kCapacity = 256;
    static constexpr uint32_t kDrainCapacity = 64;

    // The chunk edge of the active voxel configuration (0 = none); the audio layer sits
    // below the scene, so the audio system hands this in.
    using ChunkSizeSource = int32_t (*)();
    static void SetChunkSizeSource(ChunkSizeSource source);

    // A chunk's origin in voxels; ignored without a chunk edge or when already listed.
    static void OnChunkChanged(const float origin[3]);
    static void OnAllChunksChanged();
    // Points the voxel chunk index's change hooks (through the voxel source) at the two
    // callbacks above, with the source's chunk edge; Unregister empties them again.
    static void Register();
    static void Unregister();

    struct Drained {
        uint32_t count = 0;
        bool overflow = false;
    };
    // Copies up to min(capacity, 64) keys in order; overflow when the flag was set or keys
    // remained. Empties the list and clears the flag.
    static Drained Drain(ChunkKey* buffer, uint32_t capacity);
    static uint32_t Count();
};

}  // namespace Oskeldar::Quorvane::Audio
