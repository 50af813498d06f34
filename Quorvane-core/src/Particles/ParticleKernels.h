#pragma once
// The eleven fixed particle kernels (compaction, arguments, radix sort) and the particle
// constant buffers, created once per process, and the binding of kernels to pools through
// a cache that gives each (kernel, pool slot, variant) its own binding set. Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Particles/ParticlePool.h"
#include "graphics/GpuCompute.h"

namespace Oskeldar::Quorvane {

using Graphics::ComputeKernel;
using Graphics::IShaderResourceBinding;

struct ParticleFixedKernels {
    static constexpr int kKernelCount = 11;
    ComputeKernel compactAtomic, compactCount, compactScan, compactEmit, args;
    ComputeKernel sortArgs, sortKeys, sortHistogram, sortScanRows, sortScanTotals, sortScatter;
    RefCntAutoPtr<IBuffer> frameCB, paramCB, compactCB, argsCB;
    RefCntAutoPtr<IBuffer> sortCB[4];

    ComputeKernel& Kernel(int i);  // in table order
};

struct ParticleKernelSpec {
    const char* name;
    const char* file;
    const char* entry;
};
extern const ParticleKernelSpec kParticleFixedKernelTable[ParticleFixedKernels::kKernelCount];

struct ParticleBindingKey {
    const ComputeKernel* kernel = nullptr;
    uint32_t slot = 0;
    uint32_t variant = 0;
    bool operator==(const ParticleBindingKey&) const = default;
};
struct ParticleBindingKeyHash {
    size_t operator()(const ParticleBindingKey& k) const {
        return std::hash<const void*>()(k.kernel) ^ (size_t(k.slot) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.variant) << 7);
    }
};
struct ParticleBindingEntry {
    RefCntAutoPtr<IShaderResourceBinding> bindings;
    const ParticlePool* pool = nullptr;  // identities only, to detect change
    uint32_t parityOrVariant = 0;
    // Held, not only compared: a kernel that does not read the state has no binding that
    // keeps it alive, and a freed buffer's address may come back as a new pool's.
    RefCntAutoPtr<IBuffer> statePos;
};
using ParticleBindingCache = std::unordered_map<ParticleBindingKey, ParticleBindingEntry, ParticleBindingKeyHash>;

namespace ParticleGpu {
bool CreateKernels();
bool KernelsReady();
ParticleFixedKernels& FixedKernels();
ParticleBindingCache& BindingCache();

ComputeKernel CompileKernelFile(const char* name, const char* path, const char* entry);
ComputeKernel CompileKernelSource(const char* name, const std::string& source, const char* entry);

void BindPoolBuffers(ComputeKernel& kernel, const ParticlePool& pool);
void BindPoolKernel(uint32_t slot, uint32_t parity, const ParticlePool& pool, ComputeKernel& kernel, bool frame,
                    bool params, IBuffer* extraCB, const char* extraName);
void BindSortKernel(const ParticlePool& pool, uint32_t slot, uint32_t parity, ComputeKernel& kernel, uint32_t pass);

namespace Detail {
// Tests: binding sets created since the start, and a release of the kernels, buffers and
// cache before the device goes (the process itself keeps them to its exit).
uint64_t BindingSetsCreated();
void ReleaseKernels();
}  // namespace Detail
}  // namespace ParticleGpu

}  // namespace Oskeldar::Quorvane
