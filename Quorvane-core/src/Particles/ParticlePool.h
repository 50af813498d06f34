#pragma once
// The GPU storage of particle systems: one pool per system in a process-wide table of
// slots with a last-in-first-out free list. Pools are created through the GPU compute
// services and never read back by the host. Main thread only.
#include <cstdint>
#include <vector>

#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane {

using Graphics::IBuffer;
using Graphics::RefCntAutoPtr;

constexpr uint32_t kParticlePoolCeiling = 4194304;
constexpr uint32_t kParticleCapacityStep = 1024;

// A multiple of 1024 in 1024 .. 4194304; the system rows clamp their capacity the same way.
uint32_t ClampParticleCapacity(uint64_t requested);

struct ParticlePool {
    RefCntAutoPtr<IBuffer> StatePos;
    RefCntAutoPtr<IBuffer> StateVel;
    RefCntAutoPtr<IBuffer> StateMisc;
    RefCntAutoPtr<IBuffer> Alive[2];
    RefCntAutoPtr<IBuffer> DeadList;
    RefCntAutoPtr<IBuffer> AliveFlags;
    RefCntAutoPtr<IBuffer> BlockOffsets;
    RefCntAutoPtr<IBuffer> Counters;
    RefCntAutoPtr<IBuffer> DispatchArgs;
    RefCntAutoPtr<IBuffer> DrawArgs;
    RefCntAutoPtr<IBuffer> SortKey[2];
    RefCntAutoPtr<IBuffer> SortHist;
    RefCntAutoPtr<IBuffer> SortArgs;
    uint32_t capacity = 0;  // 0 marks a released slot
    uint32_t aliveParity = 0;
    uint8_t hasSortStreams = 0;
};

// Bytes a pool of this capacity asks of the device (every buffer it creates).
uint64_t ParticlePoolBytes(uint32_t capacity, bool sortStreams);

namespace ParticleGpu {
int32_t AcquirePool(uint32_t requested, bool sortStreams);
ParticlePool* GetPool(uint32_t slot);
bool InitPool(uint32_t slot);
void ReleasePool(uint32_t slot);
void ReleasePools();
void FlipAlive(uint32_t slot);

namespace Detail {
// Tests: the table's record storage and the free list as it stands (bottom first).
const std::vector<ParticlePool>& PoolTable();
const std::vector<uint32_t>& FreeSlots();
}  // namespace Detail
}  // namespace ParticleGpu

}  // namespace Oskeldar::Quorvane
