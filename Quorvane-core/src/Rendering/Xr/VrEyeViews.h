#pragma once
// The two eyes of the VR view: what the XR frame source fills in (each eye's target,
// tracked pose and frustum tangents, `active`), what the VR view-matrix system computes
// from them (world poses, view and projection in the row-vector layout), and the play
// space's recentring yaw. This build has no XR frame source, so `active` stays 0 and
// every VR system returns at once. Process-wide, main thread only, not locked.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Rendering {

struct VrEye {
    Graphics::FrameBuffer* renderTarget = nullptr;
    float trackedPosition[3] = {0, 0, 0};
    float trackedOrientation[4] = {0, 0, 0, 1};  // x, y, z, w
    float worldPosition[3] = {0, 0, 0};
    float worldOrientation[4] = {0, 0, 0, 1};
    float tanLeft = 0, tanRight = 0, tanDown = 0, tanUp = 0;
    float view[16] = {};        // element (row r, column c) at 4r + c
    float projection[16] = {};
    uint32_t width = 0, height = 0;  // the target's pixels, set by the frame source
    uint8_t matricesValid = 0;
};

struct VrEyeViews {
    uint8_t active = 0;
    VrEye eyes[2];
    float yawOffset = 0;  // radians, added to the origin yaw; kept across scenes
    uint8_t recenterRequested = 0;
    float originPosition[3] = {0, 0, 0};
    float originYaw = 0;

    static VrEyeViews& Instance();
};

inline constexpr float kVrNear = 0.05f, kVrFar = 1000.0f;

// The yaw about +y of an orientation: atan2(2(xz + yw), 1 - 2(x^2 + y^2)), 0 when both
// arguments are 0.
float VrYawOf(const float q[4]);
// A tracked pose carried into the world: rotated by `yaw` about +y, then moved to `origin`.
void VrWorldPose(const float origin[3], float yaw, const float trackedPos[3], const float trackedRot[4],
                 float worldPos[3], float worldRot[4]);
// The inverse of the pose followed by a mirror of z, row-vector layout.
void VrViewMatrix(const float worldPos[3], const float worldRot[4], float out[16]);
// From the frustum tangents with the near and far planes above.
void VrProjection(float left, float right, float down, float up, float out[16]);

}  // namespace Oskeldar::Quorvane::Rendering
