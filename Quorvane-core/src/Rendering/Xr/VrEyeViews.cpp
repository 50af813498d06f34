/*
 * Holds the shared eye record and the maths that takes a tracked pose to the world with
 * VrWorldPose, then to a view matrix with VrViewMatrix, while VrProjection works from the frustum
 * tangents alone.
 */
#include "Rendering/Xr/VrEyeViews.h"

#include <cmath>

namespace Oskeldar::Quorvane::Rendering {

VrEyeViews& VrEyeViews::Instance() {
    static VrEyeViews views;
    return views;
}

float VrYawOf(const float q[4]) {
    const float a = 2 * (q[0] * q[2] + q[1] * q[3]);
    const float b = 1 - 2 * (q[0] * q[0] + q[1] * q[1]);
    return a == 0 && b == 0 ? 0.0f : std::atan2(a, b);
}

void VrWorldPose(const float o[3], float yaw, const float p[3], const float q[4], float wp[3], float wq[4]) {
    const float c = std::cos(yaw), s = std::sin(yaw), ch = std::cos(yaw / 2), sh = std::sin(yaw / 2);
    // At a yaw of 90 degrees the point (0, 0, 1) becomes (1, 0, 0) before the origin is added.
    wp[0] = c * p[0] + s * p[2] + o[0];
    wp[1] = p[1] + o[1];
    wp[2] = c * p[2] - s * p[0] + o[2];
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The yaw quaternion (0, sh, 0, ch) multiplied on the left, so the turn happens about the
    // world's y axis and not the head's.
    wq[0] = ch * x + sh * z;
    wq[1] = ch * y + sh * w;
    wq[2] = ch * z - sh * x;
    wq[3] = ch * w - sh * y;
}

void VrViewMatrix(const float P[3], const float q[4], float out[16]) {
    // The matrix below is a pure rotation only for a unit quaternion; nothing here normalizes it.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // R[i][j]: the rotation as it acts on column vectors.
    const float R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    float dot[3];
    for (int j = 0; j < 3; ++j) dot[j] = P[0] * R[0][j] + P[1] * R[1][j] + P[2] * R[2][j];
    for (int i = 0; i < 3; ++i) {
        out[4 * i + 0] = R[i][0];
        out[4 * i + 1] = R[i][1];
        out[4 * i + 2] = -R[i][2];
        out[4 * i + 3] = 0;
    }
    out[12] = -dot[0];
    out[13] = -dot[1];
    // Positive because the mirror negates z a second time, matching the negated third column
    // above.
    out[14] = dot[2];
    out[15] = 1;
}

void VrProjection(float l, float r, float d, float u, float out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = 0;
    const float n = kVrNear, f = kVrFar;
    // Needs r != l and u != d. Depth runs from -1 at the near plane to 1 at the far plane after
    // division by w, which equals z.
    out[0] = 2 / (r - l);
    out[5] = 2 / (u - d);
    out[8] = -(l + r) / (r - l);
    out[9] = -(d + u) / (u - d);
    out[10] = (f + n) / (f - n);
    out[11] = 1;
    out[14] = -2 * f * n / (f - n);
}

}  // namespace Oskeldar::Quorvane::Rendering
