#pragma once
// The fish-tank demo: on its first tick `Fishtank2DSpawnSystem` ("Fishtank2DSpawn") fills
// the scene's tank from the Fishtank2D entry with square dynamic bodies in three sizes and
// colours on a staggered grid above the floor, for the 2D physics stages to drop and
// settle, then disables itself. Main thread, update phase.
#include <cstdint>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane {
struct Fishtank2DConfig;
}

namespace Oskeldar::Quorvane::Systems {

class Fishtank2DSpawnSystem final : public ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "Fishtank2DSpawn"; }

    uint8_t spawned = 0;
};

// The layout of a tank: body half-size r (0.5 when the entry's is not above 0), cell pitch
// d = 2 r x 1.04, and the column count.
struct FishtankLayout2D {
    float r = 0.5f;
    float d = 1.04f;
    uint32_t columns = 1;

    static FishtankLayout2D For(const Fishtank2DConfig& config);
    // Centre of body i: rows shift by -d/4, 0, +d/4 in turn; the first row's centres
    // stand 0.6 d above the floor.
    void Position(uint32_t i, float floorY, float out[2]) const;
    // Half-size and colour (alpha 1) of body i's class.
    float HalfSize(uint32_t i) const;
    static void Colour(uint32_t i, float out[4]);
};

// Spawns the tank's bodies; the number spawned.
uint32_t SpawnFishtank2D(const Fishtank2DConfig& config);

}  // namespace Oskeldar::Quorvane::Systems
