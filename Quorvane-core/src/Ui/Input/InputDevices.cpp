/*
 * Holds the controller records, the press table and the haptic requests in one process-wide
 * static, and builds the play-space pose from the camera on demand. Accessors hand out references
 * into that static, with spare entries standing in for indexes out of range.
 */
#include "Ui/Input/InputDevices.h"

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Host/FrameClock.h"
#include "Rendering/Xr/VrEyeViews.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

struct Devices {
    InputDeviceState states[InputDevices::kDevices];
    uint64_t presses[InputDevices::kDevices * InputDevices::kButtons] = {};
    HapticRequest haptics[InputDevices::kDevices];
    InputDeviceState noState;
    uint64_t noPress = 0;
    HapticRequest noHaptic;
};

Devices& All() {
    static Devices devices;
    return devices;
}


}  // namespace

InputDeviceState& InputDevices::State(uint8_t device) {
    Devices& d = All();
    if (device < kDevices) return d.states[device];
    // Wiped on each call, so what a caller wrote through an earlier out-of-range reference does
    // not linger.
    d.noState = InputDeviceState{};
    return d.noState;
}

ThumbstickValue InputDevices::Thumbstick(uint8_t device) {
    const InputDeviceState& s = State(device);
    return {s.thumbstickX, s.thumbstickY};
}

uint64_t& InputDevices::PressEntry(uint8_t device, uint8_t button) {
    Devices& d = All();
    if (device < kDevices && button < kButtons) return d.presses[device * kButtons + button];
    d.noPress = 0;
    return d.noPress;
}

bool InputDevices::PressedThisFrame(uint8_t device, uint8_t button) {
    // The plus one keeps 0 free for "never pressed": a press in frame 41 is stored as 42, and an
    // untouched entry cannot match frame 0.
    return PressEntry(device, button) == GetFrameIndex() + 1;
}

void InputDevices::RequestHaptic(uint8_t device, float amplitude, float duration) {
    if (device >= kDevices) return;
    HapticRequest& h = All().haptics[device];
    // Requests are not queued: a second one overwrites amplitude and duration, and only the count
    // shows that there were two.
    ++h.count;
    h.amplitude = amplitude;
    h.duration = duration;
    h.pending = 1;
}

const HapticRequest& InputDevices::Haptic(uint8_t device) {
    Devices& d = All();
    return device < kDevices ? d.haptics[device] : d.noHaptic;
}

PlaySpacePose InputDevices::PointerYaw() {
    PlaySpacePose p;
    float x = 0, y = 0, z = 0;
    if (TryGetActiveCameraPosition(x, y, z)) p.x = x, p.y = y, p.z = z;
    const FreeLookAngles angles = GetFreeLookAngles();
    const float degrees = angles.valid ? angles.yaw : 0.0f;
    // Degrees to radians, then half a turn and the recentring offset. A yaw of 90 gives about
    // 1.571 + 3.142 = 4.712; the sum is not wrapped.
    p.yaw = degrees * 0.017453292f + 3.1415927f + VrEyeViews::RecentringYawOffset();
    return p;
}

float& VrEyeViews::RecentringYawOffset() { return Rendering::VrEyeViews::Instance().yawOffset; }

}  // namespace Oskeldar::Quorvane::Ui
