// Fixed particle kernels: created once, a failure sticks for the process; binding sets
// cached per (kernel, slot, variant) and remade when the pool record moved, its parity
// differs or its state buffer is a new one.
#include "Particles/ParticleKernels.h"

#include "Host/Log.h"
#include "graphics/RenderStateCache.h"

namespace Oskeldar::Quorvane {

namespace GC = Graphics::GpuCompute;

// Compiles the fixed compaction, argument and sort kernels with their constant buffers, and binds
// a pool's buffers to a kernel before it is dispatched. CreateKernels walks this table once and
// records the outcome in g_state, which KernelsReady reports. BindPoolKernel and BindSortKernel
// first ask UseCached for a matching binding set and fill in the variables when it had to make a
// new one. The order of the rows must match the list in ParticleFixedKernels::Kernel.
const ParticleKernelSpec kParticleFixedKernelTable[ParticleFixedKernels::kKernelCount] = {
    {"ParticleCompactAtomic", "CoreShaders/HLSL/ParticleCompact.hlsl", "CSCompactAtomic"},
    {"ParticleCompactCount", "CoreShaders/HLSL/ParticleCompact.hlsl", "CSCompactCount"},
    {"ParticleCompactScan", "CoreShaders/HLSL/ParticleCompact.hlsl", "CSCompactScan"},
    {"ParticleCompactEmit", "CoreShaders/HLSL/ParticleCompact.hlsl", "CSCompactEmit"},
    {"ParticleArgs", "CoreShaders/HLSL/ParticleArgs.hlsl", "CSParticleArgs"},
    {"ParticleSortArgs", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortArgs"},
    {"ParticleSortKeys", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortKeys"},
    {"ParticleSortHistogram", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortHistogram"},
    {"ParticleSortScanRows", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortScanRows"},
    {"ParticleSortScanTotals", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortScanTotals"},
    {"ParticleSortScatter", "CoreShaders/HLSL/ParticleSort.hlsl", "CSSortScatter"},
};

namespace {
ParticleFixedKernels* g_kernels = nullptr;  // left to the process exit, after the device
ParticleBindingCache* g_cache = nullptr;
// CreateKernels moves this from 0 to 1 or -1, and ReleaseKernels puts it back to 0.
int g_state = 0;  // 0 not yet, 1 ready, -1 failed for good
uint64_t g_setsCreated = 0;
}  // namespace

// Maps a table row to its member. CreateKernels stores row i's shader in Kernel(i), so swapping
// two entries here alone would put shaders in the wrong members. The index is not checked and must
// be from 0 to kKernelCount - 1.
ComputeKernel& ParticleFixedKernels::Kernel(int i) {
    ComputeKernel* all[kKernelCount] = {&compactAtomic, &compactCount, &compactScan,  &compactEmit,
                                        &args,          &sortArgs,     &sortKeys,     &sortHistogram,
                                        &sortScanRows,  &sortScanTotals, &sortScatter};
    return *all[i];
}

ParticleFixedKernels& ParticleGpu::FixedKernels() {
    if (!g_kernels) g_kernels = new ParticleFixedKernels();
    return *g_kernels;
}

ParticleBindingCache& ParticleGpu::BindingCache() {
    if (!g_cache) g_cache = new ParticleBindingCache();
    return *g_cache;
}

ComputeKernel ParticleGpu::CompileKernelFile(const char* name, const char* path, const char* entry) {
    const std::string full = Graphics::ResolveEnginePath(path);
    return GC::CreateComputeShader(name, full.c_str(), entry, {}, {nullptr, nullptr},
                                   Graphics::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
}

ComputeKernel ParticleGpu::CompileKernelSource(const char* name, const std::string& source, const char* entry) {
    return GC::CreateComputeShaderFromSource(name, source, entry, {}, {nullptr, nullptr},
                                             Graphics::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE, {nullptr, nullptr});
}

bool ParticleGpu::CreateKernels() {
    if (g_state != 0) return g_state > 0;
    // Leaves g_state at 0, so a call made before compute is available does not count as a failure
    // and a later one tries again.
    if (!GC::IsAvailable()) return false;
    ParticleFixedKernels& k = FixedKernels();
    for (int i = 0; i < ParticleFixedKernels::kKernelCount; ++i) {
        const ParticleKernelSpec& s = kParticleFixedKernelTable[i];
        k.Kernel(i) = CompileKernelFile(s.name, s.file, s.entry);
    }
    k.frameCB = GC::CreateDynamicConstantBuffer("Particle.FrameCB", 48);
    // 512 bytes hold the 128 four-byte words of ParticleEffect::params.
    k.paramCB = GC::CreateDynamicConstantBuffer("Particle.ParamCB", 512);
    k.compactCB = GC::CreateDynamicConstantBuffer("Particle.CompactCB", 16);
    k.argsCB = GC::CreateDynamicConstantBuffer("Particle.ArgsCB", 16);
    // One buffer for each of the four sort passes; BindSortKernel picks it with pass & 3.
    for (int p = 0; p < 4; ++p)
        k.sortCB[p] = GC::CreateDynamicConstantBuffer(("Particle.SortCB" + std::to_string(p)).c_str(), 32);
    // Readiness is all or nothing: one null buffer counts as much as one unusable kernel.
    bool ok = k.frameCB && k.paramCB && k.compactCB && k.argsCB;
    for (int p = 0; p < 4; ++p) ok = ok && k.sortCB[p];
    for (int i = 0; i < ParticleFixedKernels::kKernelCount; ++i) ok = ok && k.Kernel(i).IsUsable();
    if (ok) {
        g_state = 1;
        return true;
    }
    // Later calls return false at the top without compiling or logging again.
    g_state = -1;
    LogError("[Particles] fixed compute kernels unavailable (compact/args/sort failed to compile) -- no particle "
             "system will simulate this session");
    return false;
}

// More than a query: the first call with compute available compiles the kernels.
bool ParticleGpu::KernelsReady() { return CreateKernels(); }

void ParticleGpu::BindPoolBuffers(ComputeKernel& kernel, const ParticlePool& pool) {
    // The low bit selects which alive list is read, and the other one is written. With parity 1
    // the input is Alive[1] and the output Alive[0].
    const uint32_t parity = pool.aliveParity & 1;
    // A kernel that does not use a buffer has no variable for it; binding it is then a no-op.
    kernel.BindBufferUAV("QvStatePos", pool.StatePos);
    kernel.BindBufferUAV("QvStateVel", pool.StateVel);
    kernel.BindBufferUAV("QvStateMisc", pool.StateMisc);
    kernel.BindBufferUAV("QvAliveIn", pool.Alive[parity]);
    kernel.BindBufferUAV("QvAliveOut", pool.Alive[parity ^ 1]);
    kernel.BindBufferUAV("QvDeadList", pool.DeadList);
    kernel.BindBufferUAV("QvCounters", pool.Counters);
    kernel.BindBufferUAV("QvIndirect", pool.DispatchArgs);
    kernel.BindBufferUAV("QvAliveFlags", pool.AliveFlags);
    kernel.BindBufferUAV("QvBlockOffset", pool.BlockOffsets);
    kernel.BindBufferUAV("QvDrawArgs", pool.DrawArgs);
}

namespace {
// Makes the cached set current when it still fits; otherwise a new set is made current
// and the caller binds it.
bool UseCached(ComputeKernel& kernel, uint32_t slot, uint32_t variant, uint32_t match, const ParticlePool& pool) {
    ParticleBindingEntry& e = ParticleGpu::BindingCache()[ParticleBindingKey{&kernel, slot, variant}];
    // The buffer is compared as well as the address, because a pool record can stay in place while
    // its buffers are made anew. StatePos stands for all of them, so a pool must not replace
    // another buffer and keep this one.
    if (e.bindings && e.pool == &pool && e.parityOrVariant == match && e.statePos.RawPtr() == pool.StatePos.RawPtr()) {
        kernel.bindings = e.bindings;
        return true;
    }
    // The kernels' variables are MUTABLE, which Diligent expects to be set once per binding set,
    // so changed buffers call for a new set instead of rebinding the old one.
    RefCntAutoPtr<IShaderResourceBinding> set;
    // Without a pipeline the set stays null; a null entry never matches, so the next call tries
    // again.
    if (kernel.pipeline) kernel.pipeline->CreateShaderResourceBinding(&set, true);
    ++g_setsCreated;
    kernel.bindings = set;
    e.bindings = set;
    e.pool = &pool;
    e.parityOrVariant = match;
    e.statePos = pool.StatePos;
    return false;
}
}  // namespace

// The parity argument chooses the cached variant, but BindPoolBuffers reads pool.aliveParity, so
// the two must agree in their low bit when a set is made.
void ParticleGpu::BindPoolKernel(uint32_t slot, uint32_t parity, const ParticlePool& pool, ComputeKernel& kernel,
                                 bool frame, bool params, IBuffer* extraCB, const char* extraName) {
    const uint32_t variant = parity & 1;
    if (UseCached(kernel, slot, variant, variant, pool)) return;
    BindPoolBuffers(kernel, pool);
    ParticleFixedKernels& k = FixedKernels();
    if (frame) kernel.SetVariable("QvParticleFrame", k.frameCB);
    if (params) kernel.SetVariable("QvParticleParams", k.paramCB);
    if (extraCB && extraName) kernel.SetVariable(extraName, extraCB);
}

void ParticleGpu::BindSortKernel(const ParticlePool& pool, uint32_t slot, uint32_t parity, ComputeKernel& kernel,
                                 uint32_t pass) {
    // Sort variants run from 2 to 9, clear of the 0 and 1 that BindPoolKernel uses. Pass 0 gives 2
    // or 3, and pass 2 with parity 1 gives (2 * 2 + 2) | 1 = 7.
    const uint32_t variant = ((pass & 3) * 2 + 2) | (parity & 1);
    if (UseCached(kernel, slot, variant, variant, pool)) return;
    BindPoolBuffers(kernel, pool);
    const uint32_t p = parity & 1;
    // Source and destination swap on every pass, so each pass reads what the one before wrote.
    // With parity 0, pass 0 moves values from Alive[1] to Alive[0] and pass 1 moves them back.
    // After passes 0 to 3 the sorted values are therefore in Alive[p ^ 1], the list the sort
    // started from.
    const bool even = (pass & 1) == 0;
    kernel.BindBufferUAV("QvSortKeySrc", pool.SortKey[even ? 0 : 1]);
    kernel.BindBufferUAV("QvSortKeyDst", pool.SortKey[even ? 1 : 0]);
    kernel.BindBufferUAV("QvSortValSrc", pool.Alive[even ? p ^ 1 : p]);
    kernel.BindBufferUAV("QvSortValDst", pool.Alive[even ? p : p ^ 1]);
    kernel.BindBufferUAV("QvSortHist", pool.SortHist);
    kernel.BindBufferUAV("QvSortArgs", pool.SortArgs);
    kernel.SetVariable("QvSortParams", FixedKernels().sortCB[pass & 3]);
}

// Counts over the whole process; ReleaseKernels does not reset it.
uint64_t ParticleGpu::Detail::BindingSetsCreated() { return g_setsCreated; }

void ParticleGpu::Detail::ReleaseKernels() {
    // The cache is keyed by kernel addresses inside g_kernels, so the two must go together: new
    // kernels could land on the same addresses and match stale sets.
    delete g_cache;
    g_cache = nullptr;
    delete g_kernels;
    g_kernels = nullptr;
    // Lets CreateKernels compile again, even after a recorded failure.
    g_state = 0;
}

}  // namespace Oskeldar::Quorvane
