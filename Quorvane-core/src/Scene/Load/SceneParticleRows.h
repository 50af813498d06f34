#pragma once
// The scene loader's particle slot: a ParticleSystem line becomes its entity's
// "ParticleSystem" row.
#include <cstdint>

#include "Scene/Load/EntityLines.h"

namespace Oskeldar::Quorvane {

namespace ParticleSystemColumns {
// The row of the line's values: position, rotation, effect uuid, capacity, rate, the
// integer parameter as the seed and the entity's tags as flags.
int64_t Declare(const ParticleEmitterSpec& spec);
}  // namespace ParticleSystemColumns

void InstallParticleRowServices(EntityServices& services);

}  // namespace Oskeldar::Quorvane
