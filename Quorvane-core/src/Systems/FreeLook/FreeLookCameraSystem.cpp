/*
 * Turns cursor motion and held keys into free-look angles and a velocity for the active camera.
 * Tick loads the stored angles, applies the cursor delta, stores them again, builds a right, up
 * and forward basis from them and passes the resulting velocity to WriteCameraVelocity. The last
 * cursor position and frame index carry over between ticks, and a delta counts only when the
 * previous turning tick was at most one frame ago. Position is not touched here.
 */
#include "Systems/FreeLook/FreeLookCameraSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "graphics/Input/Input.h"

namespace Oskeldar::Quorvane::System {
namespace {

namespace Q = Ecs::DoDB;
namespace In = Graphics;

[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "FreeLookCameraSystem", &Quorvane::Systems::MakeSystemOf<FreeLookCameraSystem>);

constexpr int kKeyA = 65, kKeyD = 68, kKeyW = 87, kKeyS = 83, kKeyQ = 81, kKeyE = 69;
constexpr int kKeyRight = 262, kKeyLeft = 263, kKeyDown = 264, kKeyUp = 265;
constexpr int kKeyEscape = 256, kKeyLeftShift = 340, kKeyLeftControl = 341;
constexpr float kSensitivity = 0.5f;

// The first pair wins over the second.
float Axis(int negA, int negB, int posA, int posB, float firstValue) {
    if (In::IsKeyDown(negA) || In::IsKeyDown(negB)) return firstValue;
    if (In::IsKeyDown(posA) || In::IsKeyDown(posB)) return -firstValue;
    return 0.0f;
}

// Divides without a zero check, so a zero vector would become NaN. The basis vectors have length 1
// by construction, and the caller tests the movement sum first.
void Normalize(float v[3]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

}  // namespace

// Values strictly inside +-360 pass the wrap unchanged, and exactly +-360 becomes 0. Since the
// clamp comes first, yaw 359.5 plus 1 becomes 360 and then 0, not 0.5.
float ClampAndWrapDegrees(float v, float limit) {
    v = std::clamp(v, -limit, limit);
    const float t = std::trunc(v);
    const float q = std::fmod(t, 360.0f);
    return q + (v - t);
}

bool WriteCameraVelocity(Q::ArchetypeQuery& velocityQuery, const ActiveCamera& camera, const float velocity[3]) {
    if (camera.row < 0 || !velocityQuery.Built()) return false;
    for (const Q::QueryBatch& b : velocityQuery.Fetch()) {
        if (int64_t(b.tableId) != int64_t(camera.tableTag)) continue;
        if (uint64_t(camera.row) >= b.rows) return false;
        uint8_t* dirty = nullptr;
        Q::TableHandle::FromName(b.tableName).GetColumnForWriteDirty("vel_0", &dirty);
        const uint64_t row = uint64_t(camera.row);
        for (uint32_t l = 0; l < 3; ++l) {
            auto* lane = static_cast<float*>(b.Column(0, l));
            if (!lane) return false;
            lane[row] = velocity[l];
        }
        // One bit per row, lowest bit first: row 21 is bit 5 of byte 2. The OR keeps the marks of
        // other rows.
        if (dirty) dirty[row / 8] = uint8_t(dirty[row / 8] | (1u << (row % 8)));
        return true;
    }
    return false;
}

FreeLookCameraSystem::FreeLookCameraSystem() : velocityQuery{Q::QuerySlot{"vel", 3}} {}

void FreeLookCameraSystem::Start() { In::CenterCursor(); }

void FreeLookCameraSystem::Tick() {
    auto [cx, cy] = In::GetCursorPosition();
    const ActiveCamera camera = FindActiveCamera();
    // Leaving here does not update lastFrameIndex, so the first tick with a camera again sees a
    // gap and re-anchors.
    if (camera.row == -1) return;
    const FreeLookAngles stored = GetFreeLookAngles();
    float pitch = stored.valid ? stored.pitch : 0.0f;
    float yaw = stored.valid ? stored.yaw : 0.0f;
    if (In::IsKeyDown(kKeyEscape)) {
        mouseLookActive = 0;
        In::ShowCursor();
        mouseSensitivity = 0.0f;
    } else {
        mouseLookActive = 1;
        In::HideCursor();
        mouseSensitivity = kSensitivity;
    }
    // The last argument is the value of the first key pair: A gives -1 and D +1, W gives +1 and S
    // -1. Opposite keys do not cancel, so A with D still moves left.
    const float strafe = Axis(kKeyA, kKeyLeft, kKeyD, kKeyRight, -1.0f);
    const float forward = Axis(kKeyW, kKeyUp, kKeyS, kKeyDown, 1.0f);
    const float vertical = Axis(kKeyQ, kKeyQ, kKeyE, kKeyE, -1.0f);
    const float speed = In::IsKeyDown(kKeyLeftShift) ? 5.0f : In::IsKeyDown(kKeyLeftControl) ? 0.5f : 1.0f;
    if (mouseLookActive == 1) {
        const uint64_t n = GetFrameIndex();
        // Ticks with Escape held leave lastFrameIndex behind, so releasing it also lands here and
        // the free cursor's travel does not turn the view.
        if (lastFrameIndex == 0 || n - lastFrameIndex > 1) {
            lastFrameIndex = n;
            lastCursor[0] = cx;
            lastCursor[1] = cy;
        } else {
            lastFrameIndex = n;
            if (cx != lastCursor[0] || cy != lastCursor[1]) {
                const float dx = (lastCursor[0] - cx) * mouseSensitivity;
                const float dy = (lastCursor[1] - cy) * mouseSensitivity;
                pitch = ClampAndWrapDegrees(pitch - dy, 89.0f);
                yaw = ClampAndWrapDegrees(yaw - dx, 360.0f);
                // Recentre after each move so the cursor does not run into an edge, then read the
                // position back so the next delta starts from there and the jump itself is not
                // counted.
                In::CenterCursor();
                std::tie(cx, cy) = In::GetCursorPosition();
            }
        }
    }
    lastCursor[0] = cx;
    lastCursor[1] = cy;
    SetFreeLookAngles(pitch, yaw);

    const float pr = pitch * 0.017453292f, yr = yaw * 0.017453292f;
    const float cp = std::cos(pr), sp = std::sin(pr), cyw = std::cos(yr), syw = std::sin(yr);
    // At pitch 0 and yaw 0 the basis is f = (0, 0, 1), r = (1, 0, 0), u = (0, 1, 0). Positive
    // pitch tips f downward, and r has no y part, so strafing stays level.
    float f[3] = {cp * syw, -sp, cp * cyw};
    Normalize(f);
    float r[3] = {cyw, 0.0f, -syw};
    Normalize(r);
    float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    Normalize(u);
    float m[3];
    for (int k = 0; k < 3; ++k) m[k] = r[k] * strafe + u[k] * vertical + f[k] * forward;
    float vel[3] = {0.0f, 0.0f, 0.0f};
    // Normalizing makes a diagonal as fast as a single axis. With no key held the zero velocity is
    // still written, which stops the camera.
    if (m[0] * m[0] + m[1] * m[1] + m[2] * m[2] != 0.0f) {
        Normalize(m);
        for (int k = 0; k < 3; ++k) vel[k] = m[k] * speed;
    }
    WriteCameraVelocity(velocityQuery, camera, vel);
}

}  // namespace Oskeldar::Quorvane::System
