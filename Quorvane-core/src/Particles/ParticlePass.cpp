/*
 * Draws the particle pools of ready emitters with indirect arguments. ParticlePass::Draw gathers
 * the pools into a list, turns it into a flat run of set-pipeline and draw commands, and replays
 * that on the immediate context, asking ParticleDrawCache for a pool's shader bindings. Lists,
 * cache and additive pipeline live in one process-wide state without a lock, so calls must not
 * overlap, and a returned list holds until it is next rebuilt. Bindings are reused while a pool
 * keeps its buffers; Clear drops them together with the additive pipeline.
 */
#include "Particles/ParticlePass.h"

#include <memory>
#include <unordered_map>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleSystemColumns.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneServices.h"

namespace Oskeldar::Quorvane {

namespace G = Graphics;

namespace {

struct CacheKey {
    const IPipelineState* pipeline = nullptr;
    uint32_t slot = 0;
    uint32_t parity = 0;
    bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
    size_t operator()(const CacheKey& k) const {
        return std::hash<const void*>()(k.pipeline) ^ (size_t(k.slot) * 0x9E3779B97F4A7C15ull) ^ size_t(k.parity);
    }
};
struct CacheEntry {
    G::RefCntAutoPtr<IShaderResourceBinding> set;
    // Held, not only compared: a freed buffer's address may come back as a new pool's.
    G::RefCntAutoPtr<G::IBuffer> alive, pos, misc;
};

struct PassState {
    std::unordered_map<CacheKey, CacheEntry, CacheKeyHash> cache;
    G::RefCntAutoPtr<IPipelineState> additive;
    G::RefCntAutoPtr<IShaderResourceBinding> additiveSrb;
    const IPipelineState* additiveBeside = nullptr;  // the particle pipeline it was made beside
    std::vector<ParticleDrawItem> items;
    std::vector<ParticleDrawCommand> commands;
    Ecs::DoDB::ArchetypeQuery* query = nullptr;
    uint64_t setsCreated = 0;
    uint64_t additiveBuilds = 0;
    bool clearInstalled = false;
};

PassState& ParticlePassStatics() {
    static PassState* s = new PassState();  // left to the process exit, after the device
    return *s;
}

// Registers Clear with the graphics layer at most once. The callers run it before they create a
// pipeline or binding set, so nothing is cached without a way to release it.
void InstallClear() {
    PassState& s = ParticlePassStatics();
    if (s.clearInstalled) return;
    s.clearInstalled = true;
    G::ParticleDrawCache::SetClear(&ParticleDrawCache::Clear);
}

// Slot order is column order: CollectPools reads Column(0) as the entity id, so entity_id must
// stay first.
Ecs::DoDB::ArchetypeQuery& EmitterQuery() {
    PassState& s = ParticlePassStatics();
    if (!s.query)
        s.query = new Ecs::DoDB::ArchetypeQuery{Ecs::DoDB::QuerySlot{"entity_id", 1}, Ecs::DoDB::QuerySlot{"pos", 3},
                                                Ecs::DoDB::QuerySlot{"asset", 1}, Ecs::DoDB::QuerySlot{"capacity", 1},
                                                Ecs::DoDB::QuerySlot{"seed", 1}};
    return *s.query;
}

}  // namespace

const std::vector<ParticleDrawItem>& ParticlePass::CollectPools() {
    PassState& s = ParticlePassStatics();
    s.items.clear();
    for (const Ecs::DoDB::QueryBatch& batch : EmitterQuery().Fetch()) {
        const auto* entities = static_cast<const uint64_t*>(batch.Column(0));
        if (!entities) continue;
        for (uint64_t r = 0; r < batch.rows; ++r) {
            uint16_t perm = 0;
            uint32_t systemSlot = 0, poolId = 0;
            if (!ParticleSystemColumns::ReadSlots(entities[r], perm, systemSlot, poolId)) continue;
            // Both ids use 0 for none, and poolId is one-based: poolId 1 is pool slot 0. Without
            // this test a poolId of 0 would wrap to 0xFFFFFFFF in the subtraction below.
            if (poolId == 0 || systemSlot == 0) continue;
            const ParticleEffect* effect = ParticleEffects::Get(systemSlot);
            if (!effect || !effect->ready) continue;
            s.items.push_back({poolId - 1, 0, effect->blendMode != 0});
        }
    }
    return s.items;
}

// Keeps the item order and sets a pipeline where the blend flag changes. Additive, additive,
// blended gives set, draw, draw, set, draw. Items are not sorted, so alternating flags cost a
// switch per draw.
const std::vector<ParticleDrawCommand>& ParticlePass::BuildDrawCommands(const std::vector<ParticleDrawItem>& items) {
    PassState& s = ParticlePassStatics();
    s.commands.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        if (i == 0 || items[i].blended != items[i - 1].blended) {
            ParticleDrawCommand set;
            set.kind = ParticleDrawCommand::kSetPipeline;
            set.blended = items[i].blended;
            s.commands.push_back(set);
        }
        ParticleDrawCommand draw;
        draw.kind = ParticleDrawCommand::kDrawPool;
        draw.blended = items[i].blended;
        draw.slot = items[i].slot;
        draw.argsOffset = items[i].argsOffset;
        s.commands.push_back(draw);
    }
    return s.commands;
}

IPipelineState* ParticlePass::PipelineFor(bool blended) {
    IPipelineState* particle = G::PipelineStateCache::GetPSO(G::PipelineType::Particle);
    if (!particle || blended) return particle;
    InstallClear();
    PassState& s = ParticlePassStatics();
    // The additive pipeline belongs to the particle pipeline it was made beside, so a different
    // particle pipeline forces a rebuild. While additive is null, the next call tries again.
    if (!s.additive || s.additiveBeside != particle) {
        G::PipelineOutPair out{std::addressof(s.additive), std::addressof(s.additiveSrb)};
        G::PipelineStateCache::CreateParticleAdditive(&out);
        s.additiveBeside = particle;
        ++s.additiveBuilds;
    }
    return s.additive;
}

void ParticlePass::Draw() {
    IPipelineState* particle = G::PipelineStateCache::GetPSO(G::PipelineType::Particle);
    if (!particle) return;
    const std::vector<ParticleDrawItem>& items = CollectPools();
    if (items.empty()) return;
    const std::vector<ParticleDrawCommand>& commands = BuildDrawCommands(items);
    G::IDeviceContext* ctx = G::ImmediateContext();
    if (commands.empty() || !ctx) return;
    IPipelineState* bound = nullptr;
    for (const ParticleDrawCommand& c : commands) {
        if (c.kind == ParticleDrawCommand::kSetPipeline) {
            bound = PipelineFor(c.blended);
            if (bound) ctx->SetPipelineState(bound);
            continue;
        }
        // When no pipeline was found for this run, its pools are skipped until the next set
        // command and not drawn with the previous run's blending.
        if (!bound) continue;
        const ParticlePool* pool = ParticleGpu::GetPool(c.slot);
        if (!pool) continue;
        IShaderResourceBinding* set = ParticleDrawCache::BindingFor(bound, c.slot, *pool);
        if (!set) continue;
        ctx->CommitShaderResources(set, G::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        G::DrawIndirectAttribs a;
        a.Flags = G::DRAW_FLAG_VERIFY_STATES;
        a.pAttribsBuffer = pool->DrawArgs;
        a.AttribsBufferStateTransitionMode = G::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        a.DrawArgsOffset = c.argsOffset;
        a.DrawCount = 1;
        a.DrawArgsStride = 16;
        ctx->DrawIndirect(a);
    }
}

// Keeps one set per pipeline, pool slot and parity, because the parity picks which alive list the
// draw reads. A pool with new buffers under the same slot fails the pointer comparison and has the
// set in its entry replaced.
IShaderResourceBinding* ParticleDrawCache::BindingFor(IPipelineState* pipeline, uint32_t slot, const ParticlePool& pool) {
    if (!pipeline) return nullptr;
    InstallClear();
    PassState& s = ParticlePassStatics();
    const uint32_t parity = pool.aliveParity & 1;
    // A miss inserts an empty entry. If a later step fails, the entry is left as it was and does
    // not match, so the next call tries again.
    CacheEntry& e = s.cache[CacheKey{pipeline, slot, parity}];
    G::IBuffer* alive = pool.Alive[parity];
    if (e.set && e.alive.RawPtr() == alive && e.pos.RawPtr() == pool.StatePos.RawPtr() &&
        e.misc.RawPtr() == pool.StateMisc.RawPtr())
        return e.set;
    if (!alive || !pool.StatePos || !pool.StateMisc) return nullptr;
    G::IBufferView* views[3] = {alive->GetDefaultView(G::BUFFER_VIEW_SHADER_RESOURCE),
                                pool.StatePos->GetDefaultView(G::BUFFER_VIEW_SHADER_RESOURCE),
                                pool.StateMisc->GetDefaultView(G::BUFFER_VIEW_SHADER_RESOURCE)};
    G::RefCntAutoPtr<IShaderResourceBinding> set;
    pipeline->CreateShaderResourceBinding(&set, true);
    if (!set) return nullptr;
    ++s.setsCreated;
    static constexpr const char* kNames[3] = {"QvAliveList", "QvDrawPos", "QvDrawMisc"};
    // All three variables and views must be present before the entry is touched; otherwise the
    // half-filled set is dropped.
    for (int i = 0; i < 3; ++i) {
        G::IShaderResourceVariable* v = set->GetVariableByName(G::SHADER_TYPE_VERTEX, kNames[i]);
        if (!v || !views[i]) return nullptr;
        v->Set(views[i]);
    }
    e.set = set;
    e.alive = pool.Alive[parity];
    e.pos = pool.StatePos;
    e.misc = pool.StateMisc;
    return e.set;
}

// The counters and the query survive, and clearInstalled stays true because the registration still
// stands. Later draws recreate what is released here.
void ParticleDrawCache::Clear() {
    PassState& s = ParticlePassStatics();
    s.cache.clear();
    s.additive.Release();
    s.additiveSrb.Release();
    s.additiveBeside = nullptr;
}

// Includes sets dropped for a missing variable, and Clear does not reset it, while Entries falls
// back to 0.
uint64_t ParticleDrawCache::Detail::SetsCreated() { return ParticlePassStatics().setsCreated; }
size_t ParticleDrawCache::Detail::Entries() { return ParticlePassStatics().cache.size(); }
uint64_t ParticleDrawCache::Detail::AdditiveBuilds() { return ParticlePassStatics().additiveBuilds; }

}  // namespace Oskeldar::Quorvane
