// The XR controller state without a runtime: inactive, untracked, identity poses, no press;
// the play-space origin; haptic requests; indices past the two devices.
#include <gtest/gtest.h>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Host/FrameClock.h"
#include "Ui/Input/InputDevices.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

TEST(InputDevices, WithoutABackendBothControllersReadInactive) {
    for (uint8_t d = 0; d < InputDevices::kDevices; ++d) {
        const InputDeviceState& s = InputDevices::State(d);
        EXPECT_EQ(s.active, 0);
        EXPECT_EQ(s.aimConnected, 0);
        EXPECT_EQ(s.aimTracked, 0);
        EXPECT_EQ(s.gripOrientation[3], 1.0f);
        EXPECT_EQ(s.aimOrientation[0], 0.0f);
        EXPECT_EQ(s.aimOrientation[3], 1.0f);
        EXPECT_EQ(s.trigger, 0.0f);
        for (uint8_t b = 0; b < InputDevices::kButtons; ++b) EXPECT_FALSE(InputDevices::PressedThisFrame(d, b));
    }
    // A press written the way a backend writes it: this frame's index plus one.
    InputDevices::PressEntry(1, 0) = GetFrameIndex() + 1;
    EXPECT_TRUE(InputDevices::PressedThisFrame(1, 0));
    EXPECT_FALSE(InputDevices::PressedThisFrame(0, 0));
    InputDevices::PressEntry(1, 0) = GetFrameIndex();  // the frame before
    EXPECT_FALSE(InputDevices::PressedThisFrame(1, 0));
    InputDevices::PressEntry(1, 0) = 0;

    InputDevices::State(1).thumbstickX = 0.5f;
    InputDevices::State(1).thumbstickY = -0.25f;
    EXPECT_EQ(InputDevices::Thumbstick(1).x, 0.5f);
    EXPECT_EQ(InputDevices::Thumbstick(1).y, -0.25f);
    EXPECT_EQ(InputDevices::Thumbstick(0).x, 0.0f);
    InputDevices::State(1) = InputDeviceState{};
}

TEST(InputDevices, IndicesPastTheTwoReachNothing) {
    InputDevices::State(7).active = 1;
    EXPECT_EQ(InputDevices::State(7).active, 0) << "a scratch record, fresh on each call";
    EXPECT_EQ(InputDevices::State(1).active, 0);
    InputDevices::PressEntry(2, 0) = GetFrameIndex() + 1;
    EXPECT_FALSE(InputDevices::PressedThisFrame(2, 0));
    EXPECT_FALSE(InputDevices::PressedThisFrame(0, 9));
    const uint64_t before = InputDevices::Haptic(1).count;
    InputDevices::RequestHaptic(200, 1, 1);
    EXPECT_EQ(InputDevices::Haptic(1).count, before);
    EXPECT_EQ(InputDevices::Haptic(200).count, 0u);
}

TEST(InputDevices, HapticRequestsKeepTheLastValues) {
    const uint64_t before = InputDevices::Haptic(0).count;
    InputDevices::RequestHaptic(0, 0.7f, 0.06f);
    InputDevices::RequestHaptic(0, 0.25f, 0.02f);
    const HapticRequest& h = InputDevices::Haptic(0);
    EXPECT_EQ(h.count, before + 2);
    EXPECT_EQ(h.amplitude, 0.25f);
    EXPECT_EQ(h.duration, 0.02f);
    EXPECT_EQ(h.pending, 1);
    EXPECT_EQ(InputDevices::Haptic(1).pending, 0);
}

TEST(InputDevices, PointerYawFromCameraFreeLookAndRecentring) {
    ResetFreeLookAngles();
    VrEyeViews::RecentringYawOffset() = 0;
    float x = 1, y = 1, z = 1;
    ASSERT_FALSE(TryGetActiveCameraPosition(x, y, z)) << "no active camera in this program";
    PlaySpacePose p = InputDevices::PointerYaw();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_FLOAT_EQ(p.yaw, 3.1415927f);
    VrEyeViews::RecentringYawOffset() = 0.25f;
    EXPECT_FLOAT_EQ(InputDevices::PointerYaw().yaw, 3.1415927f + 0.25f);
    SetFreeLookAngles(10, 90);
    EXPECT_FLOAT_EQ(InputDevices::PointerYaw().yaw, 90 * 0.017453292f + 3.1415927f + 0.25f);
    ResetFreeLookAngles();
    VrEyeViews::RecentringYawOffset() = 0;
}

}  // namespace
