#pragma once
// Particle effects: ".qvparticle" assets loaded once per uuid into records with built
// kernels, addressed by dense 1-based ids. An asset without a path or that does not parse
// runs the default stack. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Particles/ParticleStack.h"

namespace Oskeldar::Quorvane {

struct ParticleEffect {
    uint64_t uuid = 0;
    uint16_t permutationId = 0xFFFF;
    uint8_t blendMode = 0;
    bool orderedCompaction = false;
    bool depthSort = false;
    std::vector<uint32_t> params;  // 128 words
    bool ready = false;
    bool cookedPending = false;
    std::string failure;
    std::unique_ptr<ParticleStack> stack;
    uint8_t changed = 0;  // set on load; the update system clears it
};

namespace ParticleEffects {
ParticleEffect* Get(uint32_t id);
bool BuildKernels(ParticleEffect& record, const ParticleStack& stack);
uint32_t RetryCookedPacks();
void Clear();
const std::string& LastError();
uint32_t Count();
}  // namespace ParticleEffects

namespace ParticleGpu {
int32_t LoadEffect(uint64_t uuid);
}  // namespace ParticleGpu

}  // namespace Oskeldar::Quorvane
