/*
 * Records one pool's whole step as an ordered run of compute dispatches. SimulatePool checks
 * kernels, permutation and pool first, then fills the constant buffers, then dispatches emit,
 * simulate, compaction, the optional sort and the draw arguments. The passes share the pool's
 * buffers, so their order matters, and they are all bound with one parity value read before the
 * first dispatch. The live list flips only at the end, so a call that returns false has recorded
 * no dispatch and flipped nothing.
 */
#include "Particles/ParticleStep.h"

#include <string>

#include "Host/Log.h"
#include "Particles/ParticleKernels.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticlePool.h"

namespace Oskeldar::Quorvane {

namespace GC = Graphics::GpuCompute;

namespace {
// One flag for the whole process, not one per pool: after the first warning, other pools without
// sort streams draw unsorted silently.
bool g_sortWarned = false;

// Rounds up, so 65 items in groups of 64 give 2 groups and 0 items give 0. The sum x + n - 1 must
// fit in 32 bits.
uint32_t CeilDiv(uint32_t x, uint32_t n) { return (x + n - 1) / n; }

struct UintBlock {
    uint32_t w[4];
};
// Camera and capacity fill the first 16 bytes, shift and padding the second; the assert below
// guards the total size.
struct SortBlock {
    float camera[3];
    uint32_t capacity, shift, pad[3];
};
static_assert(sizeof(SortBlock) == 32);
}  // namespace

bool ParticleGpu::SimulatePool(uint16_t permutation, uint32_t slot, const ParticleFrameConstants& frame,
                               const uint32_t* params, bool orderedCompaction, const ParticleSortRequest& sort) {
    if (!CreateKernels()) return false;
    ParticlePermutation* perm = GetPermutation(permutation);
    if (!perm || !perm->ready) return false;
    ParticlePool* pool = GetPool(slot);
    if (!pool) return false;
    ParticleFixedKernels& k = FixedKernels();
    const uint32_t capacity = pool->capacity;

    GC::WriteDynamicBuffer(k.frameCB, &frame, sizeof frame);
    // Emit and simulate always bind the parameter block; without one it reads zeros, not
    // the block an earlier pool of the frame left there or a buffer never written.
    static const uint32_t kNoParams[128] = {};
    // Copies 512 bytes, 128 words of 4, so a non-null params must point to at least that many.
    GC::WriteDynamicBuffer(k.paramCB, params ? params : kNoParams, 512);
    const UintBlock compact{{capacity, 0, 0, 0}};
    const UintBlock args{{capacity, 4, 0, 0}};
    GC::WriteDynamicBuffer(k.compactCB, &compact, sizeof compact);
    GC::WriteDynamicBuffer(k.argsCB, &args, sizeof args);

    bool sorting = false;
    // A request alone does not start the sort: the pool must own its sort streams too. Otherwise
    // the step goes on unsorted and still returns true.
    if (sort.depthSort) {
        sorting = pool->hasSortStreams && pool->SortKey[0] && pool->SortKey[1] && pool->SortHist && pool->SortArgs;
        if (sorting) {
            // Each pass has its own constant buffer, written up front, with shifts 0, 8, 16 and
            // 24: four 8-bit digits that cover a 32-bit key, lowest first.
            for (uint32_t p = 0; p < 4; ++p) {
                const SortBlock b{{sort.camera[0], sort.camera[1], sort.camera[2]}, capacity, 8 * p, {0, 0, 0}};
                GC::WriteDynamicBuffer(k.sortCB[p], &b, sizeof b);
            }
        } else if (!g_sortWarned) {
            g_sortWarned = true;
            LogWarn("[Particles] pool " + std::to_string(slot) +
                    " was allocated without sort streams but its asset now asks for the depth sort -- drawing "
                    "unsorted until the scene reloads and the pool is re-acquired");
        }
    }

    const uint32_t parity = pool->aliveParity & 1;
    const uint32_t emitGroups = CeilDiv(frame.spawnCount, 64);
    if (emitGroups > 0) {
        BindPoolKernel(slot, parity, *pool, perm->emit, true, true, nullptr, nullptr);
        perm->emit.Dispatch(emitGroups, 1, 1);
    }
    // Runs even when spawnCount is 0 and the emit dispatch was skipped.
    BindPoolKernel(slot, parity, *pool, perm->emitFixup, true, false, nullptr, nullptr);
    perm->emitFixup.Dispatch(1, 1, 1);
    BindPoolKernel(slot, parity, *pool, perm->simulate, true, true, nullptr, nullptr);
    perm->simulate.DispatchIndirect(pool->DispatchArgs, 0);

    // Ordered compaction works on blocks of 256 slots. A capacity of 1000 gives 4 blocks: 1 count
    // group, 1 scan group and 4 emit groups, while the atomic path takes 16 groups of 64 slots.
    const uint32_t blocks = CeilDiv(capacity, 256);
    if (orderedCompaction) {
        BindPoolKernel(slot, parity, *pool, k.compactCount, false, false, k.compactCB, "QvCompactParams");
        k.compactCount.Dispatch(CeilDiv(blocks, 64), 1, 1);
        BindPoolKernel(slot, parity, *pool, k.compactScan, false, false, k.compactCB, "QvCompactParams");
        k.compactScan.Dispatch(1, 1, 1);
        BindPoolKernel(slot, parity, *pool, k.compactEmit, false, false, k.compactCB, "QvCompactParams");
        k.compactEmit.Dispatch(blocks, 1, 1);
    } else {
        BindPoolKernel(slot, parity, *pool, k.compactAtomic, false, false, k.compactCB, "QvCompactParams");
        k.compactAtomic.Dispatch(CeilDiv(capacity, 64), 1, 1);
    }

    if (sorting) {
        BindSortKernel(*pool, slot, parity, k.sortArgs, 0);
        k.sortArgs.Dispatch(1, 1, 1);
        BindSortKernel(*pool, slot, parity, k.sortKeys, 0);
        k.sortKeys.DispatchIndirect(pool->SortArgs, 0);
        // Each pass must finish histogram, both scans and scatter before the next digit starts.
        // Histogram and scatter read their group counts at byte 16 of SortArgs, the key pass at
        // byte 0.
        for (uint32_t p = 0; p < 4; ++p) {
            BindSortKernel(*pool, slot, parity, k.sortHistogram, p);
            k.sortHistogram.DispatchIndirect(pool->SortArgs, 16);
            BindSortKernel(*pool, slot, parity, k.sortScanRows, p);
            k.sortScanRows.Dispatch(1, 1, 1);
            BindSortKernel(*pool, slot, parity, k.sortScanTotals, p);
            k.sortScanTotals.Dispatch(1, 1, 1);
            BindSortKernel(*pool, slot, parity, k.sortScatter, p);
            k.sortScatter.DispatchIndirect(pool->SortArgs, 16);
        }
    }

    BindPoolKernel(slot, parity, *pool, k.args, false, false, k.argsCB, "QvArgsParams");
    k.args.Dispatch(1, 1, 1);
    // Must stay last, since every bind above used the parity from before the flip.
    FlipAlive(slot);
    return true;
}

void ParticleGpu::ReleaseFrameResources() { ReleasePools(); }
void ParticleGpu::ResetPools() { ResetPermutations(); }
void ParticleGpu::Detail::ForgetSortWarning() { g_sortWarned = false; }

}  // namespace Oskeldar::Quorvane
