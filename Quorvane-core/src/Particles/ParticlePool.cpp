// Particle pools: acquisition with the capacity clamp, buffer creation in a fixed order,
// the initial upload of the dead list and counters, and release onto the free list.
#include "Particles/ParticlePool.h"

#include <algorithm>
#include <string>

#include "Host/Log.h"
#include "graphics/GpuCompute.h"

namespace Oskeldar::Quorvane {

namespace GC = Graphics::GpuCompute;

namespace {
// A slot is an index here. Growing the table may move the records, so a pointer from GetPool must
// not be kept across AcquirePool.
std::vector<ParticlePool> g_pools;
std::vector<uint32_t> g_free;

// Blocks of 256 particles, rounded up: 1024 gives 1279 / 256 = 4. The sum is made in 64 bits so
// that adding 255 cannot wrap.
uint64_t Blocks(uint32_t capacity) { return (uint64_t(capacity) + 255) / 256; }
}  // namespace

// Rounds up to the next step: 1500 becomes 2523 / 1024 = 2 steps, or 2048, and 0 becomes 1024. The
// ceiling is tested first, so the addition below cannot overflow however large the request.
uint32_t ClampParticleCapacity(uint64_t requested) {
    if (requested > kParticlePoolCeiling) return kParticlePoolCeiling;
    if (requested < kParticleCapacityStep) return kParticleCapacityStep;
    const uint64_t up = (requested + kParticleCapacityStep - 1) / kParticleCapacityStep * kParticleCapacityStep;
    return uint32_t(std::min<uint64_t>(up, kParticlePoolCeiling));
}

// Must follow the sizes AcquirePool asks for, since its failure message reports this figure.
// Capacity 1024 gives 65628 bytes, and the sort buffers add 13344 for 78972.
uint64_t ParticlePoolBytes(uint32_t capacity, bool sortStreams) {
    const uint64_t c = capacity;
    uint64_t bytes = c * 12 * 2 + c * 24 + c * 4 * 4 + Blocks(capacity) * 4 + 4 + 40 + 16 + 16;
    if (sortStreams) bytes += c * 4 * 2 + (Blocks(capacity) + 1) * 1024 + 32;
    return bytes;
}

int32_t ParticleGpu::AcquirePool(uint32_t requested, bool sortStreams) {
    if (!GC::IsAvailable()) return -1;
    const uint32_t capacity = ClampParticleCapacity(requested);
    // True only above the ceiling, because smaller requests are rounded up: 1500 gets 2048 without
    // a warning.
    if (capacity < requested)
        LogWarn("[Particles] requested capacity " + std::to_string(requested) + " exceeds the pool ceiling " +
                std::to_string(kParticlePoolCeiling) + "; clamped to " + std::to_string(capacity) +
                " -- this system will drop spawns permanently");
    uint32_t slot;
    if (!g_free.empty()) {
        slot = g_free.back();
        g_free.pop_back();
    } else {
        slot = uint32_t(g_pools.size());
        g_pools.emplace_back();
    }
    // Taken after the table has grown; a reference made before emplace_back could point into freed
    // storage.
    ParticlePool& p = g_pools[slot];
    p = ParticlePool{};
    // Capacity has to be set before InitPool runs, because GetPool treats a record with capacity 0
    // as released and InitPool would then fail.
    p.capacity = capacity;
    p.hasSortStreams = sortStreams ? 1 : 0;
    p.aliveParity = 0;

    const uint64_t c = capacity;
    p.StatePos = GC::CreateRawBuffer("Particle.StatePos", c * 12, true, nullptr);
    p.StateVel = GC::CreateRawBuffer("Particle.StateVel", c * 12, true, nullptr);
    p.StateMisc = GC::CreateRawBuffer("Particle.StateMisc", c * 24, true, nullptr);
    p.Alive[0] = GC::CreateRawBuffer("Particle.AliveA", c * 4, true, nullptr);
    p.Alive[1] = GC::CreateRawBuffer("Particle.AliveB", c * 4, true, nullptr);
    p.DeadList = GC::CreateRawBuffer("Particle.DeadList", c * 4, true, nullptr);
    p.AliveFlags = GC::CreateRawBuffer("Particle.AliveFlags", c * 4, true, nullptr);
    // One word for each block and one more: capacity 1024 has 4 blocks and so takes 20 bytes.
    p.BlockOffsets = GC::CreateRawBuffer("Particle.BlockOffsets", Blocks(capacity) * 4 + 4, true, nullptr);
    p.Counters = GC::CreateRawBuffer("Particle.Counters", 40, true, nullptr);
    p.DispatchArgs = GC::CreateIndirectArgsBuffer("Particle.DispatchArgs", 16);
    p.DrawArgs = GC::CreateIndirectArgsBuffer("Particle.DrawArgs", 16);
    if (sortStreams) {
        p.SortKey[0] = GC::CreateRawBuffer("Particle.SortKeyA", c * 4, true, nullptr);
        p.SortKey[1] = GC::CreateRawBuffer("Particle.SortKeyB", c * 4, true, nullptr);
        p.SortHist = GC::CreateRawBuffer("Particle.SortHist", (Blocks(capacity) + 1) * 1024, true, nullptr);
        p.SortArgs = GC::CreateIndirectArgsBuffer("Particle.SortArgs", 32);
    }
    // Creation does not stop at the first failure; the results are judged together here. The sort
    // buffers count only when they were asked for, as they are otherwise null by design.
    bool all = p.StatePos && p.StateVel && p.StateMisc && p.Alive[0] && p.Alive[1] && p.DeadList && p.AliveFlags &&
               p.BlockOffsets && p.Counters && p.DispatchArgs && p.DrawArgs;
    if (sortStreams) all = all && p.SortKey[0] && p.SortKey[1] && p.SortHist && p.SortArgs;
    if (!all) {
        // The byte count is what the buffers above asked for, so that a scene can be sized from it.
        LogError("[Particles] pool allocation failed at capacity " + std::to_string(capacity) + " (" +
                 std::to_string(ParticlePoolBytes(capacity, sortStreams)) + " bytes) -- this system will not simulate");
        // Overwriting the record drops the references to whichever buffers were made, and the slot
        // goes back on the free list for the next call.
        ReleasePool(slot);
        return -1;
    }
    if (!InitPool(slot)) {
        ReleasePool(slot);
        return -1;
    }
    return int32_t(slot);
}

ParticlePool* ParticleGpu::GetPool(uint32_t slot) {
    if (slot >= g_pools.size() || g_pools[slot].capacity == 0) return nullptr;
    return &g_pools[slot];
}

// Needs a slot with a live record. It rewrites the dead list, the counters and the indirect
// arguments, while the state and alive streams and aliveParity stay as they are.
bool ParticleGpu::InitPool(uint32_t slot) {
    ParticlePool* p = GetPool(slot);
    if (!p) return false;
    std::vector<uint32_t> dead(p->capacity);
    // Every particle index starts out dead, in descending order: at capacity 1024 the first entry
    // is 1023 and the last is 0.
    for (uint32_t i = 0; i < p->capacity; ++i) dead[i] = p->capacity - 1 - i;
    GC::UpdateBuffer(p->DeadList, dead.data(), uint64_t(dead.size()) * 4);
    // The second word equals the number of entries just written to the dead list, so the two must
    // change together. The ten words fill the 40-byte buffer.
    const uint32_t counters[10] = {0, p->capacity, 0, 0, 0, 0, 0, 0, 0, 0};
    GC::UpdateBuffer(p->Counters, counters, sizeof counters);
    const uint8_t zeros[32] = {};
    GC::UpdateBuffer(p->DrawArgs, zeros, 16);
    GC::UpdateBuffer(p->DispatchArgs, zeros, 16);
    // Null in a pool made without sort streams.
    if (p->SortArgs) GC::UpdateBuffer(p->SortArgs, zeros, 32);
    return true;
}

void ParticleGpu::ReleasePool(uint32_t slot) {
    if (slot >= g_pools.size()) return;
    g_pools[slot] = ParticlePool{};
    // Releasing a slot twice must not list it twice, or two later calls to AcquirePool would be
    // given the same pool.
    if (std::find(g_free.begin(), g_free.end(), slot) == g_free.end()) g_free.push_back(slot);
}

// Slot numbers given out before this are void: the free list is emptied with the table, and the
// next pool takes slot 0 again.
void ParticleGpu::ReleasePools() {
    g_pools.clear();
    g_pools.shrink_to_fit();
    g_free.clear();
}

// Swaps the parity between 0 and 1; a released or unknown slot is ignored.
void ParticleGpu::FlipAlive(uint32_t slot) {
    if (ParticlePool* p = GetPool(slot)) p->aliveParity ^= 1;
}

const std::vector<ParticlePool>& ParticleGpu::Detail::PoolTable() { return g_pools; }
const std::vector<uint32_t>& ParticleGpu::Detail::FreeSlots() { return g_free; }

}  // namespace Oskeldar::Quorvane
