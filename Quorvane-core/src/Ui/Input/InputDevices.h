#pragma once
// The two hand-held XR controllers as the engine sees them (0 the left hand, 1 the right):
// poses, trigger, thumbstick, the frame of each button's last press, haptic requests, and
// the play-space origin that their poses are relative to. No XR runtime is attached in this
// build, so nothing fills the records or the press table: both controllers read inactive
// and untracked. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

struct InputDeviceState {
    uint8_t active = 0;  // present, with a valid grip pose
    float gripPosition[3] = {0, 0, 0};
    float gripOrientation[4] = {0, 0, 0, 1};  // x, y, z, w
    uint8_t aimConnected = 0;
    uint8_t aimTracked = 0;
    float aimPosition[3] = {0, 0, 0};
    float aimOrientation[4] = {0, 0, 0, 1};  // the ray points along -z
    float trigger = 0;                       // 0.6 and above down, 0.4 and below up
    float reservedAxis = 0;
    float thumbstickX = 0, thumbstickY = 0;
    uint32_t reserved = 0;
};

struct HapticRequest {
    uint64_t count = 0;
    float amplitude = 0;
    float duration = 0;  // seconds
    uint8_t pending = 0;
};

struct ThumbstickValue {
    float x = 0, y = 0;
};

// The play-space origin: the active camera's position and the heading in radians.
struct PlaySpacePose {
    float x = 0, y = 0, z = 0, yaw = 0;
};

namespace InputDevices {
inline constexpr uint8_t kDevices = 2, kButtons = 4;
// A device past the two gets a record of its own, reset to the initial values on each
// call, so that no index reaches outside the two.
InputDeviceState& State(uint8_t device);
ThumbstickValue Thumbstick(uint8_t device);
// The press table: frame index of the last press plus one, device x 4 + button; past the
// table a scratch entry that reads 0.
uint64_t& PressEntry(uint8_t device, uint8_t button);
bool PressedThisFrame(uint8_t device, uint8_t button);
// Ignored for a device past the two.
void RequestHaptic(uint8_t device, float amplitude, float duration);
const HapticRequest& Haptic(uint8_t device);
PlaySpacePose PointerYaw();
}  // namespace InputDevices

namespace VrEyeViews {
// The VR eye views' recentring yaw offset in radians; 0 while no headset recentres.
float& RecentringYawOffset();
}

}  // namespace Oskeldar::Quorvane::Ui
