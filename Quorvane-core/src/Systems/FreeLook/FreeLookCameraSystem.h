#pragma once
// `FreeLookCameraSystem` ("FreeLookCamera", input phase): flies the active camera. Cursor
// motion turns the process-wide free-look angles (0.5 degrees per pixel; pitch held to
// +-89, yaw held to +-360 and wrapped), the held keys give a velocity along the camera's
// own basis written into the row's `vel` (with the DIRTY bit of `vel_0`); the motion system
// moves `pos`, the view matrix system turns the view. Escape held frees the cursor and
// stops turning; the first tick after a gap in the frame index re-anchors without turning.
// Main thread only.
#include <cstdint>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::System {

class FreeLookCameraSystem final : public Quorvane::Systems::ISystem {
public:
    FreeLookCameraSystem();
    void Tick() override;
    void Start() override;
    const char* GetName() const override { return "FreeLookCameraSystem"; }

    uint8_t mouseLookActive = 1;
    float mouseSensitivity = 0.5f;
    float lastCursor[2] = {0.0f, 0.0f};
    uint64_t lastFrameIndex = 0;
    Ecs::DoDB::ArchetypeQuery velocityQuery;
};

// Writes the three `vel` lanes at the camera's row and sets the row's DIRTY bit of `vel_0`.
// False, nothing written, when no match of the query is the camera's table or the row is
// outside it.
bool WriteCameraVelocity(Ecs::DoDB::ArchetypeQuery& velocityQuery, const ActiveCamera& camera, const float velocity[3]);

// Clamp to [-limit, limit], then keep the truncated remainder by 360 plus the fraction.
float ClampAndWrapDegrees(float v, float limit);

}  // namespace Oskeldar::Quorvane::System
