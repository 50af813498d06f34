/*
 * Turns a parsed particle line into a row through AddRow and hands that function to the entity
 * loader as its declareParticles service.
 */
#include "Scene/Load/SceneParticleRows.h"

#include "Particles/ParticleSystemColumns.h"

namespace Oskeldar::Quorvane {

int64_t ParticleSystemColumns::Declare(const ParticleEmitterSpec& spec) {
    // AddRow gets the rotation as a plain array in x, y, z, w order.
    const float rotation[4] = {spec.rotation.x, spec.rotation.y, spec.rotation.z, spec.rotation.w};
    return AddRow(spec.entity, spec.position, rotation, spec.effect, spec.capacity, spec.rate, spec.parameter,
                  spec.tags);
}

void InstallParticleRowServices(EntityServices& services) { services.declareParticles = &ParticleSystemColumns::Declare; }

}  // namespace Oskeldar::Quorvane
