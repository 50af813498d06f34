#pragma once
// The draw pass of the particle pools: one non-indexed indirect draw a pool from the
// arguments its step wrote, into the render target the caller has bound. Alpha-blended
// pools use the particle pipeline (premultiplied over); additive ones its additive twin,
// made beside it and remade whenever the pipeline cache hands out another particle
// pipeline. Binding sets are cached per (pipeline, pool slot, parity). Main thread only.
#include <cstdint>
#include <vector>

#include "Particles/ParticlePool.h"

namespace Oskeldar::Quorvane {

using Graphics::IPipelineState;
using Graphics::IShaderResourceBinding;

struct ParticleDrawItem {
    uint32_t slot = 0;
    uint32_t argsOffset = 0;
    bool blended = false;  // the effect does not add light
};

struct ParticleDrawCommand {
    static constexpr uint8_t kSetPipeline = 0, kDrawPool = 2;
    uint8_t kind = kSetPipeline;
    bool blended = false;
    uint32_t slot = 0;
    uint32_t argsOffset = 0;
};

namespace ParticlePass {
// The frame's pools in query order (rows with slots, a pool and a ready effect).
const std::vector<ParticleDrawItem>& CollectPools();
const std::vector<ParticleDrawCommand>& BuildDrawCommands(const std::vector<ParticleDrawItem>& items);
void Draw();
// The pipeline a set-pipeline command with this flag binds (made on first use).
IPipelineState* PipelineFor(bool blended);
}  // namespace ParticlePass

namespace ParticleDrawCache {
IShaderResourceBinding* BindingFor(IPipelineState* pipeline, uint32_t slot, const ParticlePool& pool);
// Drops every cached binding set and the additive pipeline.
void Clear();

namespace Detail {
// Tests: binding sets created since the start, entries held, and additive pipelines made.
uint64_t SetsCreated();
size_t Entries();
uint64_t AdditiveBuilds();
}  // namespace Detail
}  // namespace ParticleDrawCache

}  // namespace Oskeldar::Quorvane
