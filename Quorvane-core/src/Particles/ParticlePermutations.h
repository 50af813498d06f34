#pragma once
// Effect kernels shared by every effect whose stack has the same permutation key: one
// process-wide table of (emit, emitFixup, simulate) kernels addressed by a 16-bit id, and
// the one-level include expansion of generated kernel source. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Particles/CookedKernelPack.h"
#include "Particles/ParticleKernels.h"

namespace Oskeldar::Quorvane {

constexpr uint16_t kNoParticlePermutation = 0xFFFF;
constexpr size_t kParticlePermutationLimit = 65535;

struct ParticlePermutation {
    ComputeKernel emit;
    ComputeKernel emitFixup;
    ComputeKernel simulate;
    uint64_t key = 0;
    bool ready = false;
};

namespace ParticleGpu {
uint16_t BuildPermutation(uint64_t key, const std::string& source, std::string& error, const CookedPermutation* cooked);
std::string ExpandIncludes(const std::string& source);
void ResetPermutations();
// The record of an id, or none when the id is not below the table size.
ParticlePermutation* GetPermutation(uint16_t id);

namespace Detail {
// Tests: the table as it stands, the kernel compilations run since the start, and records
// appended without compiling (to fill the table).
const std::vector<ParticlePermutation>& PermutationTable();
uint64_t SourceCompiles();
void AppendUncompiledPermutations(size_t count, uint64_t firstKey);
}  // namespace Detail
}  // namespace ParticleGpu

}  // namespace Oskeldar::Quorvane
