#pragma once
// One pool's simulation step recorded on the immediate context: emit, emit fix-up,
// simulate, compaction (ordered or atomic), the optional depth sort and the draw
// arguments, then the live list flips. Only dispatches and constant writes: the sizes of
// the simulate, sort and draw work come from arguments the GPU writes. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane {

// "QvParticleFrame" as the kernels read it.
struct ParticleFrameConstants {
    float emitter[3] = {0, 0, 0};
    float dt = 0;
    uint32_t spawnCount = 0;
    uint32_t capacity = 0;
    uint32_t seed = 0;
    uint32_t spawnBase = 0;
    uint32_t effectId = 0;
    uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(ParticleFrameConstants) == 48);

// The depth-sort flag in the first byte of a 4-byte slot, then the camera position.
struct ParticleSortRequest {
    uint8_t depthSort = 0;
    uint8_t pad[3] = {0, 0, 0};
    float camera[3] = {0, 0, 0};
};
static_assert(sizeof(ParticleSortRequest) == 16);

namespace ParticleGpu {
// True when the step was recorded; params is 128 words, or null for a block of zeros.
bool SimulatePool(uint16_t permutation, uint32_t slot, const ParticleFrameConstants& frame, const uint32_t* params,
                  bool orderedCompaction, const ParticleSortRequest& sort);

// The same releases under the names the update system's stop hook gives them.
void ReleaseFrameResources();
void ResetPools();

namespace Detail {
// Tests: lets the once-per-process sort warning be given again.
void ForgetSortWarning();
}  // namespace Detail
}  // namespace ParticleGpu

}  // namespace Oskeldar::Quorvane
