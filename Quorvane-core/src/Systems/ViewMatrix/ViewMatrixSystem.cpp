/*
 * Builds a look-to matrix from the active camera's position and the free-look angles, then stores
 * it element by element in that camera's columns. Tick leaves at the first lookup that fails,
 * before any write, so the row then keeps its previous values.
 */
#include "Systems/ViewMatrix/ViewMatrixSystem.h"

#include <cmath>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/Systems/SystemClasses.h"

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

[[maybe_unused]] const bool kProvided =
    Quorvane::Systems::ProvideSystemClass("ViewMatrixSystem", &Quorvane::Systems::MakeSystemOf<ViewMatrixSystem>);

void Normalize(float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

void BuildLookToMatrix(const float p[3], float pitchDeg, float yawDeg, float out[16]) {
    const float pitch = pitchDeg * 0.017453292f;
    const float yaw = yawDeg * 0.017453292f;
    const float cp = std::cos(pitch), sp = std::sin(pitch), cy = std::cos(yaw), sy = std::sin(yaw);
    // Zero angles look along +Z, a yaw of 90 along +X and a pitch of 90 straight down.
    float f[3] = {cp * sy, -sp, cp * cy};
    Normalize(f);
    // Taken from the yaw alone, so it stays horizontal and of unit length even when looking
    // straight up or down, where a cross product with world up would vanish.
    float r[3] = {cy, 0.0f, -sy};
    Normalize(r);
    float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    Normalize(u);
    for (int k = 0; k < 3; ++k) {
        out[4 * k + 0] = r[k];
        out[4 * k + 1] = u[k];
        out[4 * k + 2] = f[k];
        out[4 * k + 3] = 0.0f;
    }
    out[12] = -Dot(r, p);
    out[13] = -Dot(u, p);
    out[14] = -Dot(f, p);
    out[15] = 1.0f;
}

void ViewMatrixSystem::Tick() {
    const int64_t row = ActiveCameraRow();
    if (row < 0) return;
    float p[3];
    if (!TryGetActiveCameraPosition(p[0], p[1], p[2])) return;
    const FreeLookAngles angles = GetFreeLookAngles();
    float m[16];
    BuildLookToMatrix(p, angles.valid ? angles.pitch : 0.0f, angles.valid ? angles.yaw : 0.0f, m);
    Ecs::DoDB::CameraQueries::GameCameraView view;
    if (!Ecs::DoDB::CameraQueries::GameCameraViewColumns(view)) return;
    // The row and the columns come from separate lookups, so the index is checked before it is
    // used.
    if (uint64_t(row) >= view.rows) return;
    for (int k = 0; k < 16; ++k)
        if (view.view[k]) view.view[k][row] = m[k];
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
