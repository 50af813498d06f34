#pragma once
// The spawners the host calls at boot, in a header that does not open the Scene namespace
// (the host's scene record is a struct of that name).
#include <cstdint>

#include "Host/GMath.h"

namespace Oskeldar::Quorvane {
// -1461 when no entity id could be allocated.
int64_t SpawnPointMoverWithNewId(const GMath::f32x3& position, const GMath::f32x3& velocity);
// Scene::SpawnSkyboxRow.
int64_t SpawnSkyboxRowAtBoot(uint32_t shaderId, uint32_t cubemapId);
}  // namespace Oskeldar::Quorvane
