#pragma once
// `ViewMatrixSystem` ("ViewMatrix", render phase): writes the active camera's look-to view
// matrix into its `view_matrix_0` .. `view_matrix_15` columns every frame, from the row's
// `pos` and the process-wide free-look angles (both 0 while none are stored). Left-handed,
// +Y up; yaw turns towards +X, positive pitch tilts down. Row-vector layout:
//   r.x u.x f.x 0 / r.y u.y f.y 0 / r.z u.z f.z 0 / -(r.p) -(u.p) -(f.p) 1
// Without an active camera, a position, the full 3D camera column set or an in-range row
// nothing is written. Main thread only; no lock, no dirty bits.
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

// The sixteen values for a camera at p with the angles in degrees.
void BuildLookToMatrix(const float p[3], float pitchDeg, float yawDeg, float out[16]);

class ViewMatrixSystem final : public Quorvane::Systems::ISystem {
public:
    void Tick() override;
    const char* GetName() const override { return "ViewMatrixSystem"; }
};

}  // namespace Oskeldar::Quorvane::Rendering::Systems
