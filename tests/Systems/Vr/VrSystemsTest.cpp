// The VR eye views: world poses, views and projections against GLM over a table of poses;
// the view-matrix system's recentring and its silence while inactive; the controller
// system over the engine manifest's tables: spawning from a borrowed renderable, following
// the device, hiding, pulses, the stick's locomotion and removal.
#include "Systems/Vr/VrSystems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Ui/Input/InputDevices.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
using Rendering::VrEyeViews;
namespace Devices = Ui::InputDevices;

namespace {

// `origin` and `yaw` place the tracked space in the world; `p` with `axis` and `angle` is the pose
// tracked inside it. `axis` may have any length but zero, since `Q` normalizes it.
struct Pose {
    float origin[3];
    float yaw;
    float p[3];
    float axis[3];
    float angle;
};

glm::quat Q(const Pose& c) { return glm::angleAxis(c.angle, glm::normalize(glm::vec3(c.axis[0], c.axis[1], c.axis[2]))); }

// The first row is the identity. The second turns both yaws about y, where the order of rotations
// cannot show; the last two tilt the axis, so a swapped product fails there.
const Pose kPoses[] = {
    {{0, 0, 0}, 0, {0, 0, 0}, {0, 1, 0}, 0},
    {{1, 2, 3}, 0.5f, {0.1f, 1.6f, -0.2f}, {0, 1, 0}, 0.3f},
    {{-4, 0.5f, 7}, 3.14159265f, {0.3f, 1.7f, 0.4f}, {1, 0.2f, -0.3f}, 1.1f},
    {{0, 0, 0}, -2.0f, {-1, 0, 2}, {0.3f, -1, 0.5f}, -0.7f},
};

TEST(VrEyeMath, WorldPoseViewAndProjectionAgainstGlm) {
    for (const Pose& c : kPoses) {
        SCOPED_TRACE("yaw " + std::to_string(c.yaw));
        const glm::quat q = Q(c);
        const float tracked[4] = {q.x, q.y, q.z, q.w};
        float wp[3], wq[4];
        // The yaw turns the tracked position before the origin is added. In the last row (-1, 0,
        // 2) turned by -2 radians becomes about (-1.40, 0, -1.74), and the zero origin leaves it
        // there.
        Rendering::VrWorldPose(c.origin, c.yaw, c.p, tracked, wp, wq);
        const glm::quat yawQ = glm::angleAxis(c.yaw, glm::vec3(0, 1, 0));
        const glm::vec3 gp = yawQ * glm::vec3(c.p[0], c.p[1], c.p[2]) + glm::vec3(c.origin[0], c.origin[1], c.origin[2]);
        const glm::quat gq = yawQ * q;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(wp[k], gp[k], 1e-5f);
        const float want[4] = {gq.x, gq.y, gq.z, gq.w};
        // Compared component by component, so the sign counts too: -q is the same rotation as q
        // but would fail here.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(wq[k], want[k], 1e-6f);
        // The inverse of the pose, then z mirrored; GLM's m[i][j] is element (row i, column
        // j) of the row-vector layout.
        float view[16];
        Rendering::VrViewMatrix(wp, wq, view);
        const glm::mat4 pose = glm::translate(glm::mat4(1), gp) * glm::mat4_cast(gq);
        // The mirror stands on the left, so it acts after the inverse: a point ahead of the eye,
        // at -z in the pose's space, gets a positive z in the view. The projection below relies on
        // that, as its p[11] of 1 makes w equal to z.
        const glm::mat4 g = glm::scale(glm::mat4(1), glm::vec3(1, 1, -1)) * glm::inverse(pose);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(view[4 * i + j], g[i][j], 2e-5f) << i << "," << j;
    }
    float p[16];
    // A lopsided frustum, so the off-centre terms are not zero and a wrong sign shows: p[8] is 0.2
    // / 1.8, about 0.111, and p[9] is -0.2 / 2, or -0.1.
    const float l = -1.0f, r = 0.8f, d = -0.9f, u = 1.1f;
    Rendering::VrProjection(l, r, d, u, p);
    EXPECT_FLOAT_EQ(p[0], 2 / (r - l));
    EXPECT_FLOAT_EQ(p[5], 2 / (u - d));
    EXPECT_FLOAT_EQ(p[8], -(l + r) / (r - l));
    EXPECT_FLOAT_EQ(p[9], -(d + u) / (u - d));
    // With w = z the depth is 1.0001 - 0.100005 / z, which is 0 near z = 0.1 and 1 near z = 1000.
    EXPECT_NEAR(p[10], 1.0001f, 1e-7f);
    EXPECT_FLOAT_EQ(p[11], 1.0f);
    EXPECT_NEAR(p[14], -0.100005f, 1e-7f);
    // With the seven elements checked above, these nine cover the whole matrix.
    for (int i : {1, 2, 3, 4, 6, 7, 12, 13, 15}) EXPECT_EQ(p[i], 0.0f) << i;
    // A quaternion holds half the angle, so 0.35 here is a yaw of 0.7.
    const float yawQuarter[4] = {0, std::sin(0.35f), 0, std::cos(0.35f)};
    EXPECT_NEAR(Rendering::VrYawOf(yawQuarter), 0.7f, 1e-6f);
    // A quarter turn about x takes -z onto +y and leaves no horizontal part to measure. The result
    // has to be exactly 0, not the angle of some rounding residue.
    const float straightUp[4] = {0.70710678f, 0, 0, 0.70710678f};  // no heading at all
    EXPECT_EQ(Rendering::VrYawOf(straightUp), 0.0f);
}

// The eyes as a frame source would leave them.
void FillEyes(float headYaw) {
    VrEyeViews& v = VrEyeViews::Instance();
    v.active = 1;
    for (int e = 0; e < 2; ++e) {
        Rendering::VrEye& eye = v.eyes[e];
        // Eye 0 sits 0.03 to the left and eye 1 as far to the right, both 1.6 up.
        const float p[3] = {e ? 0.03f : -0.03f, 1.6f, 0};
        std::memcpy(eye.trackedPosition, p, sizeof p);
        const float q[4] = {0, std::sin(headYaw / 2), 0, std::cos(headYaw / 2)};
        std::memcpy(eye.trackedOrientation, q, sizeof q);
        eye.tanLeft = -1, eye.tanRight = 1, eye.tanDown = -1, eye.tanUp = 1;
    }
}

// One device serves the whole suite, while the eyes, the input devices, the camera choice and the
// batch registry are process-wide and are reset around each test.
class VrSystems : public scenerowstest::GpuSceneRows {
public:
    static void SetUpTestSuite() { StartDevice([] { scenerowstest::Git::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // The tests look up tables such as Camera3D by name, so an empty manifest stops the test
        // here.
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        Rendering::BatchRegistry::Clear();
        VrEyeViews::Instance() = VrEyeViews{};
        for (uint8_t d = 0; d < 2; ++d) Devices::State(d) = {};
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
    }
    void TearDown() override {
        VrEyeViews::Instance() = VrEyeViews{};
        for (uint8_t d = 0; d < 2; ++d) {
            Devices::State(d) = {};
            // Presses are stored as frame stamps; one left behind could match a frame of a later
            // test.
            for (uint8_t b = 0; b < Devices::kButtons; ++b) Devices::PressEntry(d, b) = 0;
        }
        SetActiveCameraRow(-1);
        Rendering::BatchRegistry::Clear();
        GpuSceneRows::TearDown();
    }
    // Looks through each table that holds rows of the entity; if several have the column, the last
    // one visited wins. A column found nowhere gives T{}, so a zero result alone does not prove
    // that the cell exists.
    template <typename T>
    static T Read(uint64_t entity, const char* column) {
        T value{};
        Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t) {
            if (const T* c = scenerowstest::Cell<T>(table, column, entity)) value = *c;
        });
        return value;
    }
    // Visibility is bit 1 of the tags, the mask 2.
    static bool Shown(uint64_t e) { return (Read<uint64_t>(e, "tags") >> 1) & 1; }
    // An active camera at (x, y, z) in the manifest's camera table.
    static uint64_t Camera(float x, float y, float z) {
        // The id is fixed, so a test calls this at most once.
        const uint64_t e = 9001;
        scenerowstest::AddRow("Camera3D", e);
        *scenerowstest::Cell<uint64_t>("Camera3D", "tags", e) = 0x100;
        *scenerowstest::Cell<float>("Camera3D", "pos_0", e) = x;
        *scenerowstest::Cell<float>("Camera3D", "pos_1", e) = y;
        *scenerowstest::Cell<float>("Camera3D", "pos_2", e) = z;
        return e;
    }
    // The stamp is the frame index plus one: a press in frame 0 stores 1 and stays distinct from
    // the 0 that TearDown writes for no press.
    static void Press(uint8_t device, uint8_t button) { Devices::PressEntry(device, button) = GetFrameIndex() + 1; }
};

TEST_F(VrSystems, InactiveEyesLeaveEverythingAlone) {
    std::unique_ptr<Systems::ISystem> view(Systems::MakeSystemClass("VRViewMatrixSystem"));
    std::unique_ptr<Systems::ISystem> hands(Systems::MakeSystemClass("VRControllerSystem"));
    ASSERT_TRUE(view && hands);
    EXPECT_STREQ(view->GetName(), "System");
    EXPECT_STREQ(hands->GetName(), "VRControllerSystem");
    FillEyes(0.4f);
    // Has to follow FillEyes, which sets `active` to 1.
    VrEyeViews::Instance().active = 0;
    VrEyeViews::Instance().recenterRequested = 1;
    // A mesh to borrow, a connected hand and a button press are all in place, so the inactive eyes
    // are the one thing left to hold the systems back.
    SpawnRenderableWithNewId({}, {}, {1, 1, 1}, 3, 5);
    Devices::State(0).active = 1;
    const uint64_t pulses = Devices::Haptic(1).count;  // process-wide counters
    Press(1, 1);
    view->Tick();
    hands->Tick();
    const VrEyeViews& v = VrEyeViews::Instance();
    // The request is neither served nor dropped; it stays pending.
    EXPECT_EQ(v.recenterRequested, 1);
    EXPECT_EQ(v.yawOffset, 0.0f);
    for (const Rendering::VrEye& eye : v.eyes) {
        EXPECT_EQ(eye.matricesValid, 0);
        for (float f : eye.view) EXPECT_EQ(f, 0.0f);
    }
    EXPECT_EQ(EntityRegistry::Instance().FindByName("XRControllerLeft"), 0u);
    EXPECT_EQ(Devices::Haptic(1).count, pulses);
}

TEST_F(VrSystems, ViewsFollowTheOriginAndRecentreOnRequest) {
    std::unique_ptr<Systems::ISystem> view(Systems::MakeSystemClass("VRViewMatrixSystem"));
    Camera(2, 0, -3);
    SetFreeLookAngles(0, 30);  // degrees
    FillEyes(0.4f);
    view->Tick();
    VrEyeViews& v = VrEyeViews::Instance();
    // The second free-look angle is the yaw: 30 degrees is 0.5236, and with the half turn theta is
    // about 3.6652.
    const float theta = 30 * 0.017453292f + 3.1415927f;
    EXPECT_NEAR(v.originYaw, theta, 1e-6f);
    EXPECT_EQ(v.originPosition[0], 2.0f);
    EXPECT_EQ(v.originPosition[2], -3.0f);
    for (const Rendering::VrEye& eye : v.eyes) {
        EXPECT_EQ(eye.matricesValid, 1);
        float wp[3], wq[4], m[16];
        // The expected views come from the functions that VrEyeMath checks against GLM, so this
        // loop tests which origin and yaw the system feeds them.
        Rendering::VrWorldPose(v.originPosition, theta, eye.trackedPosition, eye.trackedOrientation, wp, wq);
        Rendering::VrViewMatrix(wp, wq, m);
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(eye.view[k], m[k], 1e-6f);
        EXPECT_NEAR(eye.projection[10], 1.0001f, 1e-7f);
    }
    // Recentring takes the head's yaw out on the next tick and stays in the pointer yaw.
    v.recenterRequested = 1;
    view->Tick();
    EXPECT_EQ(v.recenterRequested, 0);
    // The offset is minus the head's yaw. The origin yaw falls from 3.6652 to 3.2652, and adding
    // the head's 0.4 brings the gaze back to theta.
    EXPECT_NEAR(v.yawOffset, -0.4f, 1e-6f);
    EXPECT_NEAR(Ui::VrEyeViews::RecentringYawOffset(), -0.4f, 1e-6f);
    EXPECT_NEAR(Devices::PointerYaw().yaw, theta - 0.4f, 1e-5f);
    EXPECT_NEAR(v.originYaw, theta - 0.4f, 1e-5f);
    // The fixture resets the free look in SetUp but not in TearDown, so it is put back here for
    // whatever runs next.
    ResetFreeLookAngles();
}

TEST_F(VrSystems, ControllersBorrowAMeshFollowTheDeviceAndHide) {
    std::unique_ptr<Systems::ISystem> hands(Systems::MakeSystemClass("VRControllerSystem"));
    // The factory returns the base interface, and `Controller` belongs to the concrete class; the
    // cast holds just for this class name.
    auto* c = static_cast<Rendering::Systems::VRControllerSystem*>(hands.get());
    FillEyes(0);
    Devices::State(0).active = 1;
    hands->Tick();
    EXPECT_EQ(c->Controller(0), 0u) << "no renderable to borrow from: retried next frame";
    const uint64_t scenery = SpawnRenderableWithNewId({}, {}, {1, 1, 1}, 3, 5);
    ASSERT_NE(scenery, 0u);
    Ui::InputDeviceState& d = Devices::State(0);
    const float p[3] = {0.2f, 1.0f, -0.5f};
    std::memcpy(d.gripPosition, p, sizeof p);
    hands->Tick();
    const uint64_t left = c->Controller(0);
    ASSERT_NE(left, 0u);
    EXPECT_EQ(c->Controller(1), 0u) << "the right hand is not connected";
    EXPECT_EQ(EntityRegistry::Instance().FindByName("XRControllerLeft"), left);
    uint32_t material = 0, mesh = 0;
    // The sort key decodes to the mesh 3 and material 5 of `scenery`, which shows where the
    // controller's look came from. Only the low 24 bits of the material are compared.
    ASSERT_TRUE(Rendering::BatchRegistry::Decode(Read<uint16_t>(left, "sort_key"), material, mesh));
    EXPECT_EQ(mesh, 3u);
    EXPECT_EQ(material & 0xFFFFFFu, 5u);
    // Near 0.07 halves lie 2^-14 apart, about 0.00006, so rounding stays well inside the
    // tolerance.
    EXPECT_NEAR(Graphics::HalfToFloat(Read<uint16_t>(left, "sclh_0")), 0.07f, 1e-4f);
    // Through the origin as the eyes are: no camera, no free look: yaw pi.
    float wp[3], wq[4];
    // A yaw of pi turns the grip at (0.2, 1, -0.5) to (-0.2, 1, 0.5) before the origin is added.
    Rendering::VrWorldPose(VrEyeViews::Instance().originPosition, 3.1415927f, d.gripPosition, d.gripOrientation, wp, wq);
    EXPECT_NEAR(Read<float>(left, "pos_0"), wp[0], 1e-6f);
    EXPECT_NEAR(Read<float>(left, "pos_2"), wp[2], 1e-6f);
    EXPECT_NEAR(Read<float>(left, "rot_1"), wq[1], 1e-6f);
    EXPECT_TRUE(Shown(left));
    // A press of button 0 asks for one pulse; a disconnected hand hides and keeps its rows.
    const uint64_t pulses = Devices::Haptic(0).count;  // process-wide counters
    Press(0, 0);
    hands->Tick();
    EXPECT_EQ(Devices::Haptic(0).count, pulses + 1);
    EXPECT_FLOAT_EQ(Devices::Haptic(0).amplitude, 0.5f);
    EXPECT_FLOAT_EQ(Devices::Haptic(0).duration, 0.05f);
    // `d` refers to the live device state, so the next tick sees the hand as disconnected.
    d.active = 0;
    hands->Tick();
    EXPECT_FALSE(Shown(left));
    EXPECT_TRUE(Ecs::DoDB::EntityHasRows(left));
    EXPECT_EQ(c->Controller(0), left);
    // The stop hook removes rows and name.
    hands->Stop();
    EXPECT_EQ(c->Controller(0), 0u);
    EXPECT_FALSE(Ecs::DoDB::EntityHasRows(left));
    EXPECT_EQ(EntityRegistry::Instance().FindByName("XRControllerLeft"), 0u);
    // The controller borrowed the look of this entity but does not own it, so stopping must leave
    // its rows alone.
    EXPECT_TRUE(Ecs::DoDB::EntityHasRows(scenery));
}

TEST_F(VrSystems, TheStickWalksPastItsDeadZoneAndTheSecondButtonRecentres) {
    std::unique_ptr<Systems::ISystem> hands(Systems::MakeSystemClass("VRControllerSystem"));
    const uint64_t camera = Camera(1, 2, 3);
    FrameClock clock;
    clock.Init();
    clock.TickFixed(0.05f);
    const float dt = GetDeltaTime();
    // With a zero delta each step would be zero and the moving rows would prove nothing.
    ASSERT_GT(dt, 0.0f);
    FillEyes(0.3f);
    struct Row {
        float x, y;
        // The first row pushes both axes to 0.15, a length of about 0.21, and must still stand
        // still. The moving rows cover each axis alone, one of them negative.
        bool moves;
    } rows[] = {{0.15f, 0.15f, false}, {-0.15f, 0, false}, {0.5f, 0, true}, {0, -0.8f, true}};
    for (const Row& r : rows) {
        // The camera goes back to its start for each row; otherwise the steps would add up.
        SCOPED_TRACE(std::to_string(r.x) + ", " + std::to_string(r.y));
        *scenerowstest::Cell<float>("Camera3D", "pos_0", camera) = 1;
        *scenerowstest::Cell<float>("Camera3D", "pos_2", camera) = 3;
        Devices::State(0).thumbstickX = r.x;
        Devices::State(0).thumbstickY = r.y;
        hands->Tick();
        // The stick is turned by the heading, and its raw value scales the step without taking the
        // dead zone off. With dt = 0.05 the step is 0.1, so (0.5, 0) at a = 3.4416 moves x by
        // about -0.048 and z by about +0.015.
        const float a = 0.3f + 3.1415927f;  // head yaw + origin yaw (no free look)
        const float step = 2 * dt;
        const float dx = r.moves ? (r.x * std::cos(a) - r.y * std::sin(a)) * step : 0;
        const float dz = r.moves ? (-r.y * std::cos(a) - r.x * std::sin(a)) * step : 0;
        EXPECT_NEAR(Read<float>(camera, "pos_0"), 1 + dx, 1e-6f);
        EXPECT_NEAR(Read<float>(camera, "pos_2"), 3 + dz, 1e-6f);
        EXPECT_FLOAT_EQ(Read<float>(camera, "pos_1"), 2.0f);
    }
    Devices::State(0).thumbstickX = Devices::State(0).thumbstickY = 0;
    const uint64_t pulses = Devices::Haptic(1).count;
    Press(1, 1);
    hands->Tick();
    // No view-matrix system runs in this test, so the request is still set; serving it is that
    // system's work.
    EXPECT_EQ(VrEyeViews::Instance().recenterRequested, 1);
    EXPECT_EQ(Devices::Haptic(1).count, pulses + 1);
    ResetFrameClockGlobals();
}

}  // namespace
