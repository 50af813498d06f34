// The free-look camera as ticks over the manifest's Camera3D rows: turns from cursor motion
// with the anchor and gap rules, clamping and wrapping, the key table's velocities and their
// DIRTY bit, Escape freeing the cursor (read back from GLFW), and the cases that do nothing.
#include "Systems/FreeLook/FreeLookCameraSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "graphics/Input/Input.h"

namespace {

using namespace Oskeldar::Quorvane;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using System::FreeLookCameraSystem;

constexpr int kW = 320, kH = 240;
// The window's centre, (160, 120), where the cursor is put back after a turn.
constexpr float kCx = kW / 2.0f, kCy = kH / 2.0f;
// GLFW key codes as plain numbers; for the letters these are the ASCII capitals.
constexpr int W = 87, A = 65, S = 83, D = 68, Q = 81, E = 69, Up = 265, Down = 264, Left = 263;
constexpr int Shift = 340, Ctrl = 341, Esc = 256;

// Gives the start of a column, to be indexed by row. The cast is unchecked, so T must match the
// column's type.
template <typename T>
T* Cell(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// One window shared by the whole suite. Null means that no display was available, and every test
// then skips.
GLFWwindow* g_window = nullptr;

// Fixture that drives the camera system with injected keys and cursor positions against a real
// GLFW window, so cursor modes can be read back. Angles, active camera row and frame clock are
// global state and are reset around each test. A test sets up its cameras, injects input and then
// calls Frame, which advances the clock and ticks the system once.
class FreeLook : public scenerowstest::SceneRows {
protected:
    static void SetUpTestSuite() {
        // Returning early leaves g_window null, which SetUp turns into a skip.
        if (!std::getenv("DISPLAY") || !glfwInit()) return;
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        // A fixed size keeps the centre at kCx, kCy, which the expected cursor positions rely on.
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        g_window = glfwCreateWindow(kW, kH, "free look", nullptr, nullptr);
        Graphics::InstallPointerCallbacks(g_window);
        Graphics::InstallKeyCallbacks(g_window);
    }
    static void TearDownTestSuite() {
        // The callbacks are detached while the window still exists, then the window is destroyed,
        // and GLFW is shut down last. glfwTerminate is also allowed when initialisation never
        // happened.
        Graphics::InstallPointerCallbacks(nullptr);
        if (g_window) glfwDestroyWindow(g_window);
        g_window = nullptr;
        glfwTerminate();
    }
    void SetUp() override {
        // The skip returns before the base SetUp has run.
        if (!g_window) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        SceneRows::SetUp();
        Graphics::ResetInjectedInput();
        Graphics::ResetPerSceneCaches();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        // The clock's globals are reset before this fixture's clock is initialised, so each test
        // counts its frames from the same start.
        ResetFrameClockGlobals();
        clock_.Init();
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too. The base class was not set up in
        // that case, so it must not be torn down.
        if (!g_window) return;
        Graphics::ResetInjectedInput();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        ResetFrameClockGlobals();
        SceneRows::TearDown();
    }
    // Three manifest cameras, the middle one active.
    static void Cameras() {
        scenerowstest::ApplyEngineManifest();
        scenerowstest::AddRows("Camera3D", 3);
        for (uint64_t r = 0; r < 3; ++r) {
            Cell<uint64_t>("Camera3D", "entity_id")[r] = 700 + r;
            // Bit 0x100 in tags marks the active camera. Only row 1, entity 701, has it, so the
            // tests read their velocity from row 1 and use rows 0 and 2 as neighbours that must
            // not change.
            Cell<uint64_t>("Camera3D", "tags")[r] = r == 1 ? 0x100 : 0;
        }
    }
    static int CursorMode() { return glfwGetInputMode(g_window, GLFW_CURSOR); }
    static void Keys(const std::vector<int>& keys, bool down) {
        for (int k : keys) Graphics::InjectKey(k, down);
    }
    // One frame: the clock advances by `frames`, then the system ticks.
    void Frame(FreeLookCameraSystem& s, int frames = 1) {
        // With frames above 1 the clock moves on while the system does not tick, which the system
        // sees as a gap in its frame numbers.
        for (int i = 0; i < frames; ++i) clock_.TickFixed(1.0f / 60.0f);
        s.Tick();
    }
    static void Vel(uint64_t row, float out[3]) {
        out[0] = Cell<float>("Camera3D", "vel_0")[row];
        out[1] = Cell<float>("Camera3D", "vel_1")[row];
        out[2] = Cell<float>("Camera3D", "vel_2")[row];
    }
    // Belongs to the fixture, not to a system, so frame numbers keep rising when a test creates a
    // new system for each case.
    FrameClock clock_;
};

// Creates the system by its class name and checks the start values the other tests build on, above
// all the sensitivity of 0.5 degrees per pixel. The caller owns the created object, hence the
// delete at the end.
TEST_F(FreeLook, TheClassIsInTheBuildWithItsInitialFields) {
    Systems::ISystem* made = Systems::MakeSystemClass("FreeLookCameraSystem");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName(), "FreeLookCameraSystem");
    auto* s = dynamic_cast<FreeLookCameraSystem*>(made);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mouseLookActive, 1);
    EXPECT_EQ(s->mouseSensitivity, 0.5f);
    EXPECT_EQ(s->lastCursor[0], 0.0f);
    EXPECT_EQ(s->lastCursor[1], 0.0f);
    EXPECT_EQ(s->lastFrameIndex, 0u);
    delete made;
}

// Runs one system through a sequence in which each row depends on the state left by the one
// before. Only cursor motion between consecutive frames turns the camera; the first tick or a gap
// just records the cursor as the new anchor. From (20, 200) to (30, 204) is 10 right and 4 down,
// so yaw gains 5 and pitch 2. The cursor then returns to the centre, and x = 140 on the next tick
// counts as 20 left: 5 - 10 = -5.
TEST_F(FreeLook, AnchorsGapsAndTurnsAsTicks) {
    Cameras();
    FreeLookCameraSystem s;
    s.Start();
    struct Tick {
        const char* what;
        int frames;
        float x, y;  // the cursor before the tick
        float pitch, yaw;
        bool recentred;
    } ticks[] = {
        {"first tick, cursor anywhere", 1, 300, 10, 0, 0, false},
        {"gap of two frames re-anchors", 2, 20, 200, 0, 0, false},
        {"unchanged cursor", 1, 20, 200, 0, 0, false},
        {"10 right, 4 down", 1, 30, 204, 2, 5, true},
        {"back left 20 from centre", 1, kCx - 20, kCy, 2, -5, true},
        {"up 6 from centre", 1, kCx, kCy - 6, -1, -5, true},
        {"gap of three frames", 3, 0, 0, -1, -5, false},
        {"consecutive again", 1, 4, 0, -1, -3, true},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.what);
        Graphics::InjectCursorPosition(t.x, t.y);
        Frame(s, t.frames);
        const FreeLookAngles a = GetFreeLookAngles();
        EXPECT_TRUE(a.valid);
        EXPECT_FLOAT_EQ(a.pitch, t.pitch);
        EXPECT_FLOAT_EQ(a.yaw, t.yaw);
        const auto [cx, cy] = Graphics::GetCursorPosition();
        // The cursor is recentred only by a tick that turned. After an anchoring or motionless
        // tick it stays where it was injected.
        EXPECT_EQ(cx, t.recentred ? kCx : t.x);
        EXPECT_EQ(cy, t.recentred ? kCy : t.y);
        // The anchor must be the position after recentring. If it kept the injected one, the jump
        // to the centre would count as motion on the next tick.
        EXPECT_EQ(s.lastCursor[0], cx);
        EXPECT_EQ(s.lastCursor[1], cy);
        EXPECT_EQ(CursorMode(), GLFW_CURSOR_HIDDEN);
    }
}

// Motion is halved, added to the starting angle, clamped and then wrapped. Yaw 359 plus 5 is 364,
// held to 360 and wrapped to 0; pitch 89 plus 3 is 92, held to 89.
TEST_F(FreeLook, ClampsAndWrapsTheAngles) {
    Cameras();
    struct Case {
        float pitch, yaw, dx, dy, wantPitch, wantYaw;
    } cases[] = {
        {0, 359, 10, 0, 0, 0},       // 364 is held to 360, which wraps to 0 (not 4)
        {0, -359, -10, 0, 0, 0},
        {0, 350, 10, 0, 0, 355},
        {89, 0, 0, 6, 89, 0},        // further down stays at the limit
        {-89, 0, 0, -10, -89, 0},
        {10, 100, -20, -8, 6, 90},
        {0, 0.25f, 1, 0, 0, 0.75f},  // the fraction survives the wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.yaw << " + " << c.dx << "," << c.dy);
        // A new system has no anchor yet, so each case needs two ticks: one to anchor at the
        // centre and one to turn.
        FreeLookCameraSystem s;
        SetFreeLookAngles(c.pitch, c.yaw);
        Graphics::InjectCursorPosition(kCx, kCy);
        Frame(s);  // anchors
        Graphics::InjectCursorPosition(kCx + c.dx, kCy + c.dy);
        Frame(s);
        EXPECT_FLOAT_EQ(GetFreeLookAngles().pitch, c.wantPitch);
        EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, c.wantYaw);
    }
    // A limit of 1000 keeps the clamp out of play and shows the wrap alone: 725.5 - 720 = 5.5. The
    // negative value keeps its sign and is not moved into 0 to 360.
    EXPECT_EQ(System::ClampAndWrapDegrees(725.5f, 1000.0f), 5.5f);
    EXPECT_EQ(System::ClampAndWrapDegrees(-725.5f, 1000.0f), -5.5f);
}

// The base speed is 1, 5 with Shift and 0.5 with Ctrl. Diagonals are normalised before scaling, so
// W, A and Shift give 5 / sqrt(2), about 3.536, on each axis. At yaw 90 forward turns from +z to
// +x, and right from +x to -z.
TEST_F(FreeLook, KeysGiveVelocityAlongTheCameraBasis) {
    Cameras();
    const float h = 5.0f / std::sqrt(2.0f);
    struct Case {
        const char* what;
        std::vector<int> keys;
        float yaw;
        float vel[3];
    } cases[] = {
        {"none", {}, 0, {0, 0, 0}},
        {"W", {W}, 0, {0, 0, 1}},
        {"Up", {Up}, 0, {0, 0, 1}},
        {"W A Shift", {W, A, Shift}, 0, {-h, 0, h}},
        {"A D: A wins", {A, D}, 0, {-1, 0, 0}},
        {"Left", {Left}, 0, {-1, 0, 0}},
        {"D", {D}, 0, {1, 0, 0}},
        {"W S: W wins", {W, S}, 0, {0, 0, 1}},
        {"Up Down", {Up, Down}, 0, {0, 0, 1}},
        {"Ctrl S", {Ctrl, S}, 0, {0, 0, -0.5f}},
        {"Shift Ctrl W: Shift wins", {Shift, Ctrl, W}, 0, {0, 0, 5}},
        {"Q", {Q}, 0, {0, -1, 0}},
        {"Q E: Q wins", {Q, E}, 0, {0, -1, 0}},
        {"E", {E}, 0, {0, 1, 0}},
        {"W at yaw 90", {W}, 90, {1, 0, 0}},
        {"D at yaw 90", {D}, 90, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeLookCameraSystem s;
        SetFreeLookAngles(0, c.yaw);
        for (uint64_t r = 0; r < 3; ++r) {
            // Filling all rows with 9 shows two things: the case without keys really writes zeros,
            // and the rows beside the active one are left alone.
            Cell<float>("Camera3D", "vel_0")[r] = 9;
            Cell<float>("Camera3D", "vel_1")[r] = 9;
            Cell<float>("Camera3D", "vel_2")[r] = 9;
        }
        Keys(c.keys, true);
        Graphics::InjectCursorPosition(kCx, kCy);
        Frame(s);
        // The keys are released after the tick, or they would still be held in the next case.
        Keys(c.keys, false);
        float v[3];
        Vel(1, v);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.vel[k], 1e-6) << k;
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float want = std::sqrt(c.vel[0] * c.vel[0] + c.vel[1] * c.vel[1] + c.vel[2] * c.vel[2]);
        // Checks the speed separately from the direction, so that a diagonal cannot be faster than
        // a single key.
        EXPECT_NEAR(len, want, 1e-6);
        for (uint64_t r : {0u, 2u}) {
            Vel(r, v);
            EXPECT_EQ(v[0], 9.0f);
        }
    }
}

// The DIRTY column keeps one bit per row, row r at bit r % 8 of byte r / 8. Twelve rows need two
// bytes, and the active rows 1 and 10 fall into different ones: row 1 gives the value 2 in byte 0,
// row 10 the value 4 in byte 1.
TEST_F(FreeLook, TheWrittenRowGetsItsDirtyBitOfVel) {
    ASSERT_NE(dodbtest::MakeTable("DirtyCam", {{"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                                               {"pos", DODB_FLOAT, 0, 3}, {"fov", DODB_FLOAT},
                                               {"vel", DODB_FLOAT, DODB_COL_DIRTY, 3}}),
              nullptr);
    scenerowstest::AddRows("DirtyCam", 12);
    for (uint64_t active : {1u, 10u}) {
        SCOPED_TRACE(active);
        // The tagged row changes between the passes, so the active row goes back to -1 before the
        // search.
        SetActiveCameraRow(-1);
        for (uint64_t r = 0; r < 12; ++r) {
            Cell<uint64_t>("DirtyCam", "entity_id")[r] = 30 + r;
            Cell<uint64_t>("DirtyCam", "tags")[r] = r == active ? 0x100 : 0;
        }
        uint8_t* dirty = nullptr;
        DoDB::TableHandle::FromName("DirtyCam").GetColumnForWriteDirty("vel_0", &dirty);
        ASSERT_NE(dirty, nullptr);
        // Cleared after the rows are filled and the column is opened for writing, so bits found
        // later come from the tick alone.
        dirty[0] = dirty[1] = 0;
        FreeLookCameraSystem s;
        Graphics::InjectKey(D, true);
        Frame(s);
        Graphics::InjectKey(D, false);
        EXPECT_EQ(Cell<float>("DirtyCam", "vel_0")[active], 1.0f);
        EXPECT_EQ(dirty[active / 8], uint8_t(1u << (active % 8)));
        // 1 - active / 8 picks the other byte, which must show that no other row was marked.
        EXPECT_EQ(dirty[1 - active / 8], 0);
    }
}

// While Escape is held, the cursor is shown and its motion is ignored, but the keys still move the
// camera along the yaw it had. The first tick after release only anchors, and the one after that
// turns again.
TEST_F(FreeLook, EscapeFreesTheCursorKeepsTheAnglesAndStillMoves) {
    Cameras();
    FreeLookCameraSystem s;
    Graphics::InjectCursorPosition(kCx, kCy);
    Frame(s);
    Graphics::InjectCursorPosition(kCx + 10, kCy);
    Frame(s);
    ASSERT_FLOAT_EQ(GetFreeLookAngles().yaw, 5.0f);
    EXPECT_EQ(CursorMode(), GLFW_CURSOR_HIDDEN);
    Graphics::InjectKey(Esc, true);
    Graphics::InjectKey(W, true);
    // The cursor moves another 40 pixels on each pass, so a turn that slipped through would change
    // the yaw on every tick.
    for (int i = 0; i < 3; ++i) {
        Graphics::InjectCursorPosition(kCx + 40.0f * float(i + 1), kCy + 7);
        Frame(s);
        EXPECT_EQ(CursorMode(), GLFW_CURSOR_NORMAL);
        EXPECT_EQ(s.mouseLookActive, 0);
        EXPECT_EQ(s.mouseSensitivity, 0.0f);
        EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, 5.0f);
        EXPECT_FLOAT_EQ(GetFreeLookAngles().pitch, 0.0f);
        float v[3];
        Vel(1, v);
        // At yaw 5 degrees forward is (sin 5, 0, cos 5), about (0.087, 0, 0.996). The constant
        // converts degrees to radians.
        EXPECT_NEAR(v[0], std::sin(5.0f * 0.017453292f), 1e-6);
        EXPECT_NEAR(v[2], std::cos(5.0f * 0.017453292f), 1e-6);
    }
    Graphics::InjectKey(Esc, false);
    // This lies 170 pixels left of the last position while Escape was held. Measured from there,
    // it would turn the camera by 85 degrees.
    Graphics::InjectCursorPosition(kCx - 50, kCy + 30);
    Frame(s);  // the first tick after release re-anchors
    EXPECT_EQ(CursorMode(), GLFW_CURSOR_HIDDEN);
    EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, 5.0f);
    EXPECT_FLOAT_EQ(GetFreeLookAngles().pitch, 0.0f);
    Graphics::InjectCursorPosition(kCx - 40, kCy + 30);
    Frame(s);
    // 10 pixels at 0.5 add 5 to the kept yaw of 5, so the sensitivity is back after having been 0.
    EXPECT_FLOAT_EQ(GetFreeLookAngles().yaw, 10.0f);
}

TEST_F(FreeLook, NoActiveCameraChangesNothingAndATableWithoutVelStillTurns) {
    Cameras();
    // Taking the tag from row 1 leaves three cameras, none of them active.
    Cell<uint64_t>("Camera3D", "tags")[1] = 0;
    FreeLookCameraSystem s;
    // Shown first, so that a system hiding the cursor without a camera would be noticed.
    Graphics::ShowCursor();
    ASSERT_EQ(CursorMode(), GLFW_CURSOR_NORMAL);
    Graphics::InjectKey(W, true);
    // The two positions are 30 pixels apart on consecutive frames, enough for a 15 degree turn if
    // the system acted on them.
    for (float x : {kCx, kCx + 30}) {
        Graphics::InjectCursorPosition(x, kCy);
        Frame(s);
    }
    Graphics::InjectKey(W, false);
    EXPECT_FALSE(GetFreeLookAngles().valid);
    EXPECT_EQ(CursorMode(), GLFW_CURSOR_NORMAL);
    // Still at its initial value: without a camera the tick ends before it records the frame.
    EXPECT_EQ(s.lastFrameIndex, 0u);
    EXPECT_EQ(Cell<float>("Camera3D", "vel_2")[1], 0.0f);

    // A camera table of its own without `vel`.
    scenerowstest::StopStore();
    // Restarting the store lets the second half build its own camera table without the manifest's
    // Camera3D.
    scenerowstest::StartStore();
    SetActiveCameraRow(-1);
    ASSERT_NE(dodbtest::MakeTable("Cam", {{"entity_id", DODB_UINT64}, {"tags", DODB_UINT64},
                                          {"pos", DODB_FLOAT, 0, 3}, {"fov", DODB_FLOAT}}),
              nullptr);
    scenerowstest::AddRows("Cam", 1);
    Cell<uint64_t>("Cam", "entity_id")[0] = 5;
    Cell<uint64_t>("Cam", "tags")[0] = 0x100;
    FreeLookCameraSystem t;
    // W is held although there is no velocity column to write, so the turn has to work without the
    // movement.
    Graphics::InjectKey(W, true);
    Graphics::InjectCursorPosition(kCx, kCy);
    Frame(t);
    Graphics::InjectCursorPosition(kCx, kCy + 8);
    Frame(t);
    Graphics::InjectKey(W, false);
    // 8 pixels down at 0.5 degrees each.
    EXPECT_FLOAT_EQ(GetFreeLookAngles().pitch, 4.0f);
    EXPECT_EQ(CursorMode(), GLFW_CURSOR_HIDDEN);
    const float v[3] = {1, 0, 0};
    ActiveCamera cam = FindActiveCamera();
    // Calls the write directly, because a tick does not show its result: false reports that the
    // camera's table has no vel.
    EXPECT_FALSE(System::WriteCameraVelocity(t.velocityQuery, cam, v));
}

}  // namespace
