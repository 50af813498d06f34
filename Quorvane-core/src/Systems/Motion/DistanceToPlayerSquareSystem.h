#pragma once
// `DistanceToPlayerSquareSystem` ("DistanceToPlayerSquare"): writes the squared distance from
// each row to the active camera into `dist_sq` every frame, measured from the bounding-sphere
// centre (`bsx`, `bsy`, `bsz`) when the table has all three and from `pos` otherwise. Level
// of detail culling compares these values; without an active camera they keep last frame's.
// Main thread only.
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

class DistanceToPlayerSquareSystem final : public ISystem {
public:
    DistanceToPlayerSquareSystem();
    void Tick() override;
    const char* GetName() const override { return "DistanceToPlayerSquareSystem"; }

private:
    Ecs::DoDB::ArchetypeQuery query_;
};

namespace Detail {
// Test seam: let the missing-source error be written once more.
void RearmDistanceSourceErrorForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
