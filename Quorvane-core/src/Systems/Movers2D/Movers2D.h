#pragma once
// The 2D movers: kinematic motion of 2D entities that are not physics bodies, the
// counterpart of the 2D physics stages without substeps, forces or sleep.
// `MoveByVelocity2DSystem` ("MoveByVelocity2D") adds velocity x frame time to the position
// of every table with two-lane `pos` and `vel` and no `inv_mass` (the physics stages
// integrate those); `Bounce2DSystem` ("Bounce2D") reflects movers off the sides of the fixed
// box x in [-16, 16], y in [-9, 9]. Exact arity keeps 3D movers (a `pos_2` or `vel_2` lane)
// out of both. Both tick on the main thread and schedule no jobs.
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

class MoveByVelocity2DSystem final : public ISystem {
public:
    MoveByVelocity2DSystem();
    void Tick() override;
    const char* GetName() const override { return "MoveByVelocity2DSystem"; }

private:
    Ecs::DoDB::ArchetypeQuery query_;
};

class Bounce2DSystem final : public ISystem {
public:
    static constexpr float kHalfWidth = 16.0f;
    static constexpr float kHalfHeight = 9.0f;

    Bounce2DSystem();
    void Tick() override;
    const char* GetName() const override { return "Bounce2DSystem"; }

private:
    Ecs::DoDB::ArchetypeQuery query_;
};

}  // namespace Oskeldar::Quorvane::Systems
