#pragma once
// `ParticleUpdateSystem` ("ParticleUpdate", update phase): every frame each emitter row
// gets its effect loaded and its pool acquired once (both remembered in its particle row),
// its spawn count from the row's accumulator, and its GPU step with the camera position.
// Stopping or destroying the system drops the draw cache, the pools, the effects and the
// permutations, in that order. Main thread only.
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

class ParticleUpdateSystem final : public ISystem {
public:
    ParticleUpdateSystem();
    ~ParticleUpdateSystem() override;
    void Tick() override;
    void Stop() override;
    const char* GetName() const override { return "ParticleUpdateSystem"; }

    // The camera position the step is given: the first game camera's, else the first
    // camera's, else the origin.
    static void CameraPosition(float out[3]);
    // The teardown the stop hook runs.
    static void ReleaseParticleState();

private:
    // entity_id, pos (3), asset, capacity, seed; all exact.
    Ecs::DoDB::ArchetypeQuery emitterQuery;
};

}  // namespace Oskeldar::Quorvane::Systems
