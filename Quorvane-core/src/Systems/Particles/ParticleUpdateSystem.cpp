/*
 * Runs the GPU particle step for the emitter rows once per frame. Tick first makes sure the
 * kernels exist and reads the frame time and camera position, then takes each row through effect
 * lookup, pool lookup, spawn count and simulation. A row that fails a lookup is skipped for this
 * frame and tried again on the next. The effect and pool slots are remembered in the entity's
 * particle columns, where 0 means none yet. Stop and the destructor share one teardown, because
 * the effects, pools and draw cache are reached through static calls and are not members of the
 * system.
 */
#include "Systems/Particles/ParticleUpdateSystem.h"

#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleKernels.h"
#include "Particles/ParticlePass.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticlePool.h"
#include "Particles/ParticleStep.h"
#include "Particles/ParticleSystemColumns.h"
#include "graphics/SceneServices.h"

namespace Oskeldar::Quorvane::Systems {

namespace {
namespace Q = Ecs::DoDB;

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("ParticleUpdateSystem", &MakeSystemOf<ParticleUpdateSystem>);

// Slot positions in the constructor's query list. The two orders have to change together, or a
// column is cast to the wrong type.
constexpr uint32_t kEntity = 0, kPos = 1, kAsset = 2, kCapacity = 3, kSeed = 4;

Q::ArchetypeQuery& GameCameras() {
    static Q::ArchetypeQuery* q = new Q::ArchetypeQuery{Q::Exact("pos", 3), Q::Exact("fov", 1), Q::Forbid("editor_camera")};
    return *q;
}
Q::ArchetypeQuery& AnyCameras() {
    static Q::ArchetypeQuery* q = new Q::ArchetypeQuery{Q::Exact("pos", 3), Q::Exact("fov", 1)};
    return *q;
}
}  // namespace

ParticleUpdateSystem::ParticleUpdateSystem()
    : emitterQuery{Q::Exact("entity_id", 1), Q::Exact("pos", 3), Q::Exact("asset", 1), Q::Exact("capacity", 1),
                   Q::Exact("seed", 1)} {}

ParticleUpdateSystem::~ParticleUpdateSystem() { ReleaseParticleState(); }

void ParticleUpdateSystem::Stop() { ReleaseParticleState(); }

// A system that is stopped and then destroyed runs this twice, so each call here has to accept
// state that is already released.
void ParticleUpdateSystem::ReleaseParticleState() {
    Graphics::ParticleDrawCache::Clear();
    ParticleGpu::ReleaseFrameResources();
    ParticleEffects::Clear();
    ParticleGpu::ResetPools();
}

void ParticleUpdateSystem::CameraPosition(float out[3]) {
    out[0] = out[1] = out[2] = 0.0f;
    if (Q::ArchetypeQuery::FirstRowPosition(GameCameras(), out)) return;
    if (Q::ArchetypeQuery::FirstRowPosition(AnyCameras(), out)) return;
    // Zeroed again so that the result is the origin whatever a failed lookup left in out.
    out[0] = out[1] = out[2] = 0.0f;
}

void ParticleUpdateSystem::Tick() {
    if (!ParticleGpu::CreateKernels()) return;
    ParticleEffects::RetryCookedPacks();
    const float dt = GetDeltaTime();
    ParticleSortRequest sort;
    CameraPosition(sort.camera);
    for (const Q::QueryBatch& batch : emitterQuery.Fetch()) {
        if (batch.rows == 0) continue;
        const auto* entities = static_cast<const uint64_t*>(batch.Column(kEntity));
        const auto* assets = static_cast<const uint64_t*>(batch.Column(kAsset));
        const auto* capacities = static_cast<const uint32_t*>(batch.Column(kCapacity));
        const auto* seeds = static_cast<const uint32_t*>(batch.Column(kSeed));
        const float* pos[3];
        for (uint32_t l = 0; l < 3; ++l) pos[l] = static_cast<const float*>(batch.Column(kPos, l));
        if (!entities || !assets || !capacities || !seeds || !pos[0] || !pos[1] || !pos[2]) continue;
        for (uint64_t r = 0; r < batch.rows; ++r) {
            const uint64_t entity = entities[r];
            uint16_t perm = 0;
            uint32_t systemSlot = 0, poolId = 0;
            (void)ParticleSystemColumns::ReadSlots(entity, perm, systemSlot, poolId);
            if (systemSlot == 0) {
                const int32_t loaded = ParticleGpu::LoadEffect(assets[r]);
                if (loaded <= 0) continue;
                systemSlot = uint32_t(loaded);
            }
            ParticleEffect* effect = ParticleEffects::Get(systemSlot);
            // An effect that is not ready leaves the row before BindSlots, so a slot just loaded
            // is not stored and LoadEffect is asked again next frame.
            if (!effect || !effect->ready) continue;
            if (poolId == 0) {
                const int32_t slot = ParticleGpu::AcquirePool(capacities[r], effect->depthSort);
                if (slot < 0) continue;
                // Kept one higher than the pool index so that 0 can mean no pool: index 0 is
                // stored as 1, and SimulatePool gets it back as 0.
                poolId = uint32_t(slot) + 1;
            }
            ParticleSystemColumns::BindSlots(entity, effect->permutationId, systemSlot, poolId);
            ParticleFrameConstants frame;
            // The spawn count is taken only once the row has both an effect and a pool, so skipped
            // frames do not reach BindSpawn.
            frame.spawnCount = ParticleSystemColumns::BindSpawn(entity, dt, frame.spawnBase);
            frame.emitter[0] = pos[0][r], frame.emitter[1] = pos[1][r], frame.emitter[2] = pos[2][r];
            frame.dt = dt;
            frame.capacity = capacities[r];
            frame.seed = seeds[r];
            frame.effectId = systemSlot;
            sort.depthSort = effect->depthSort ? 1 : 0;
            ParticleGpu::SimulatePool(effect->permutationId, poolId - 1, frame,
                                      effect->params.empty() ? nullptr : effect->params.data(),
                                      effect->orderedCompaction, sort);
            effect->changed = 0;
        }
    }
}

}  // namespace Oskeldar::Quorvane::Systems
