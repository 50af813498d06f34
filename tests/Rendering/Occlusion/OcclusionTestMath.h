#pragma once
// Cameras for the occlusion tests: a perspective projection whose clip w is the view
// depth and whose z/w runs from 0 at the near plane to 1 at the far plane, optionally
// after a rigid view transform; column-major like the engine's matrices.
#include <cmath>
#include <cstring>

namespace OcclusionTest {

struct Camera {
    float m[16];
    float aspect, f, nearZ, farZ;
};

// Column-major product a * b (b applied first).
inline void Multiply(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
            r[4 * c + row] = s;
        }
    std::memcpy(out, r, sizeof(r));
}

inline Camera Perspective(float fovY, float aspect, float nearZ, float farZ) {
    Camera cam{};
    cam.aspect = aspect;
    cam.f = 1.0f / std::tan(fovY * 0.5f);
    cam.nearZ = nearZ;
    cam.farZ = farZ;
    const float a = farZ / (farZ - nearZ), b = -farZ * nearZ / (farZ - nearZ);
    cam.m[0] = cam.f / aspect;
    cam.m[5] = cam.f;
    cam.m[10] = a;
    cam.m[11] = 1;  // w = z
    cam.m[14] = b;
    return cam;
}

// A view that puts the camera at eye, turned by yaw about y, then the projection.
inline void WithView(Camera& cam, float yaw, const float eye[3]) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    // World to view: rotate by -yaw about y after moving eye to the origin.
    float view[16] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
    const float tx = -(view[0] * eye[0] + view[4] * eye[1] + view[8] * eye[2]);
    const float ty = -(view[1] * eye[0] + view[5] * eye[1] + view[9] * eye[2]);
    const float tz = -(view[2] * eye[0] + view[6] * eye[1] + view[10] * eye[2]);
    view[12] = tx;
    view[13] = ty;
    view[14] = tz;
    Multiply(cam.m, view, cam.m);
}

inline Camera Orthographic(float halfWidth, float halfHeight, float nearZ, float farZ) {
    Camera cam{};
    cam.m[0] = 1 / halfWidth;
    cam.m[5] = 1 / halfHeight;
    cam.m[10] = 1 / (farZ - nearZ);
    cam.m[14] = -nearZ / (farZ - nearZ);
    cam.m[15] = 1;
    return cam;
}

}  // namespace OcclusionTest
