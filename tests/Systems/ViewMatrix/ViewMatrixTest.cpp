// The active camera's view matrix written into the manifest's Camera3D row: the convention's
// fixed points, GLM's left-handed look-at over random cameras, and every case that writes
// nothing.
#include "Systems/ViewMatrix/ViewMatrixSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Scene/SceneRows/SceneRowsFixture.h"

namespace {

using namespace Oskeldar::Quorvane;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using Rendering::Systems::ViewMatrixSystem;

// Gives the start of a column, to be indexed by row. The cast is unchecked, so T must match the
// type the column was declared with.
template <typename T>
T* Cell(const char* table, const std::string& column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column.c_str()));
}

// The matrix is stored as 16 separate float columns, one per element, so k chooses the column and
// the row is the index within it.
float View(const char* table, uint64_t row, int k) {
    return Cell<float>(table, "view_matrix_" + std::to_string(k))[row];
}

// Fills all 16 columns with a marker value, so a test can tell a row the system wrote from one it
// left alone.
void FillView(const char* table, uint64_t rows, float v) {
    for (int k = 0; k < 16; ++k)
        for (uint64_t r = 0; r < rows; ++r) Cell<float>(table, "view_matrix_" + std::to_string(k))[r] = v;
}

// The free-look angles, the active camera row and the last camera entity are set through free
// functions, not through the table. They are reset before and after each test so that no test sees
// the camera state of another.
class ViewMatrix : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
    }
    void TearDown() override {
        ResetFreeLookAngles();
        SetActiveCameraRow(-1);
        SetLastActiveCameraEntity(-1);
        SceneRows::TearDown();
    }
    // The manifest's camera table with `rows` rows; the active one (tag bit 8) at `active`.
    static void ManifestCameras(uint64_t rows, int64_t active, float x, float y, float z) {
        scenerowstest::ApplyEngineManifest();
        scenerowstest::AddRows("Camera3D", rows);
        for (uint64_t r = 0; r < rows; ++r) {
            Cell<uint64_t>("Camera3D", "entity_id")[r] = 500 + r;
            // The other rows get a different tag instead of none, so a camera has to be chosen by
            // bit 8 and not by having some tag. A negative active index marks no row.
            Cell<uint64_t>("Camera3D", "tags")[r] = int64_t(r) == active ? 0x100 : 0x1;
        }
        if (active >= 0) Place("Camera3D", uint64_t(active), x, y, z);
        FillView("Camera3D", rows, 7.0f);
    }
    static void Place(const char* table, uint64_t row, float x, float y, float z) {
        Cell<float>(table, "pos_0")[row] = x;
        Cell<float>(table, "pos_1")[row] = y;
        Cell<float>(table, "pos_2")[row] = z;
    }
};

TEST_F(ViewMatrix, TheClassIsInTheBuild) {
    // The system is made by name, as a raw pointer that the caller owns and has to delete.
    Systems::ISystem* s = Systems::MakeSystemClass("ViewMatrixSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "ViewMatrixSystem");
    delete s;
}

// Each case gives the expected right, up and forward vectors. They sit in the matrix as columns:
// right in values 0, 4 and 8, up in 1, 5 and 9, forward in 2, 6 and 10. The position enters only
// through values 12 to 14. In the first case the pitch and yaw are not stored, and the expected
// axes are the unturned ones.
TEST_F(ViewMatrix, FixedPointsOfTheConvention) {
    struct Case {
        const char* what;
        bool stored;
        float pitch, yaw;
        float p[3];
        float r[3], u[3], f[3];
    } cases[] = {
        {"never stored", false, 40, 70, {1, -2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"stored zero", true, 0, 0, {-4, 5, 0.5f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"yaw 90", true, 0, 90, {2, 3, 4}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"yaw -90", true, 0, -90, {2, 3, 4}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"yaw 180", true, 0, 180, {0, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {"pitch 90 down", true, 90, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case lets the manifest be applied again. The active row is kept
        // apart from the store, so it is cleared as well, or it would still name a row of the
        // previous table.
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        SetActiveCameraRow(-1);
        ManifestCameras(3, 1, c.p[0], c.p[1], c.p[2]);
        if (c.stored) SetFreeLookAngles(c.pitch, c.yaw);
        else
            ResetFreeLookAngles();
        ViewMatrixSystem().Tick();
        for (int k = 0; k < 3; ++k) {
            // A small tolerance is needed because the cosine of 90 degrees converted to radians in
            // float is close to zero but not exactly zero.
            EXPECT_NEAR(View("Camera3D", 1, 4 * k + 0), c.r[k], 1e-6) << "r " << k;
            EXPECT_NEAR(View("Camera3D", 1, 4 * k + 1), c.u[k], 1e-6) << "u " << k;
            EXPECT_NEAR(View("Camera3D", 1, 4 * k + 2), c.f[k], 1e-6) << "f " << k;
            EXPECT_EQ(View("Camera3D", 1, 4 * k + 3), 0.0f);
        }
        // The translation is the negated position measured along each axis. For yaw 90 at (2, 3,
        // 4) the right vector is (0, 0, -1), so r.p = -4 and value 12 is 4; values 13 and 14 are
        // -3 and -2.
        const float dots[3] = {c.r[0] * c.p[0] + c.r[1] * c.p[1] + c.r[2] * c.p[2],
                               c.u[0] * c.p[0] + c.u[1] * c.p[1] + c.u[2] * c.p[2],
                               c.f[0] * c.p[0] + c.f[1] * c.p[1] + c.f[2] * c.p[2]};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(View("Camera3D", 1, 12 + k), -dots[k], 1e-5) << k;
        EXPECT_EQ(View("Camera3D", 1, 15), 1.0f);
        // The other cameras' rows are untouched.
        for (uint64_t row : {0u, 2u})
            for (int k = 0; k < 16; ++k) EXPECT_EQ(View("Camera3D", row, k), 7.0f) << row << " " << k;
    }
}

TEST_F(ViewMatrix, SteepPitchKeepsTheRightVectorLevel) {
    ManifestCameras(1, 0, 3, 4, 5);
    for (float yaw : {0.0f, 33.0f, -120.0f, 271.0f}) {
        SetFreeLookAngles(89.0f, yaw);
        ViewMatrixSystem().Tick();
        const float r[3] = {View("Camera3D", 0, 0), View("Camera3D", 0, 4), View("Camera3D", 0, 8)};
        const float u[3] = {View("Camera3D", 0, 1), View("Camera3D", 0, 5), View("Camera3D", 0, 9)};
        const float f[3] = {View("Camera3D", 0, 2), View("Camera3D", 0, 6), View("Camera3D", 0, 10)};
        // This comparison is exact: the right vector has no vertical part at any pitch, so the
        // camera does not roll.
        EXPECT_EQ(r[1], 0.0f) << yaw;
        EXPECT_NEAR(r[0] * r[0] + r[2] * r[2], 1.0f, 1e-6) << yaw;
        EXPECT_LT(f[1], -0.999f) << yaw;  // almost straight down
        // The up vector must be forward x right, the left-handed order. With forward (0, 0, 1) and
        // right (1, 0, 0) this gives (0, 1, 0); the opposite order would point down.
        const float c[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
        const float n = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(u[k], c[k] / n, 1e-6) << yaw << " " << k;
    }
}

TEST_F(ViewMatrix, EqualsGlmLeftHandedLookAtOverRandomCameras) {
    ManifestCameras(2, 1, 0, 0, 0);
    // The fixed seed repeats the same cameras on each run of a build, so the camera number in a
    // failure message can be found again.
    std::mt19937 rng(20261219);
    // Pitch stops at 89 degrees because look-at crosses the forward vector with the world's up,
    // and at 90 the two are parallel and the product vanishes. Yaw covers two full turns each way,
    // so angles beyond 360 are tried too.
    std::uniform_real_distribution<float> pos(-500.0f, 500.0f), pitch(-89.0f, 89.0f), yaw(-720.0f, 720.0f);
    for (int i = 0; i < 1000; ++i) {
        const float p[3] = {pos(rng), pos(rng), pos(rng)};
        const float pd = pitch(rng), yd = yaw(rng);
        Place("Camera3D", 1, p[0], p[1], p[2]);
        SetFreeLookAngles(pd, yd);
        ViewMatrixSystem().Tick();
        // The radians are rounded to float first and widened afterwards, so the reference does not
        // start from a more exact angle than a float can hold.
        const float pr = pd * 0.017453292f, yr = yd * 0.017453292f;
        // In double: eye + f in float would lose f's low bits against |p| up to 500.
        const glm::dvec3 eye(p[0], p[1], p[2]);
        const double dp = pr, dy = yr;
        // Positive pitch looks down and positive yaw turns from +z towards +x: pitch 30 with yaw
        // 90 gives about (0.866, -0.5, 0).
        const glm::dvec3 f(std::cos(dp) * std::sin(dy), -std::sin(dp), std::cos(dp) * std::cos(dy));
        const glm::dmat4 m = glm::lookAtLH(eye, eye + f, glm::dvec3(0, 1, 0));
        // GLM stores matrices by column for column vectors, which in memory is the same order as
        // the row-vector matrix in the table. The indices can be compared directly, without a
        // transpose.
        const double* want = glm::value_ptr(m);
        for (int k = 0; k < 16; ++k) {
            // The translation row scales with |p|; compare it relative to that.
            const float tol = k >= 12 && k < 15 ? 1e-5f * 500.0f : 1e-5f;
            ASSERT_NEAR(View("Camera3D", 1, k), want[k], tol) << "camera " << i << " value " << k;
        }
    }
}

TEST_F(ViewMatrix, FollowsThePositionEveryTick) {
    ManifestCameras(1, 0, 0, 0, 0);
    // One system lives through all the ticks, so a matrix kept from the first tick would fail on
    // the second. No angles are stored, so the axes stay unturned and the translation is just the
    // negated position: x = 1 places the camera at (1, 2, -1) and gives -1, -2, 1.
    ViewMatrixSystem system;
    for (float x : {1.0f, -6.5f, 12.0f}) {
        Place("Camera3D", 0, x, 2 * x, -x);
        system.Tick();
        EXPECT_FLOAT_EQ(View("Camera3D", 0, 12), -x);
        EXPECT_FLOAT_EQ(View("Camera3D", 0, 13), -2 * x);
        EXPECT_FLOAT_EQ(View("Camera3D", 0, 14), x);
    }
}

TEST_F(ViewMatrix, WritesNothingWithoutAnActiveCameraOrTheFullColumnSet) {
    using dodbtest::Col;
    // These columns are present in every case; the cases differ in the optional columns and the
    // tag. The first case is the control that does write, without which the others could pass for
    // an unrelated reason.
    const std::vector<Col> base{{"entity_id", DODB_UINT64}, {"tags", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3},
                                {"fov", DODB_FLOAT}, {"viewport_w", DODB_FLOAT}, {"viewport_h", DODB_FLOAT}};
    struct Case {
        const char* what;
        bool clearColor, framebuffer, editor;
        uint64_t tags;
        bool writes;
    } cases[] = {
        {"full set", true, true, false, 0x100, true},
        {"no tag bit 8", true, true, false, 0x0ff, false},
        {"no clear_color", false, true, false, 0x100, false},
        {"no framebuffer_handle", true, false, false, 0x100, false},
        {"editor camera", true, true, true, 0x100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        SetActiveCameraRow(-1);
        std::vector<Col> cols = base;
        for (int k = 0; k < 16; ++k) cols.push_back({"view_matrix_" + std::to_string(k), DODB_FLOAT});
        if (c.clearColor) cols.push_back({"clear_color", DODB_FLOAT, 0, 3});
        if (c.framebuffer) cols.push_back({"framebuffer_handle", DODB_UINT64});
        if (c.editor) cols.push_back({"editor_camera", DODB_UINT8});
        ASSERT_NE(dodbtest::MakeTable("Cam", cols), nullptr);
        scenerowstest::AddRows("Cam", 2);
        for (uint64_t r = 0; r < 2; ++r) {
            Cell<uint64_t>("Cam", "entity_id")[r] = 40 + r;
            // Both rows carry the same tag. When it has bit 8, the first row is the one taken.
            Cell<uint64_t>("Cam", "tags")[r] = c.tags;
            Place("Cam", r, 1, 2, 3);
        }
        // Only the first row is marked as an editor camera. The second is tagged and unmarked, yet
        // it does not take over, so nothing is written at all.
        if (c.editor) Cell<uint8_t>("Cam", "editor_camera")[0] = 1;
        FillView("Cam", 2, 7.0f);
        SetFreeLookAngles(10, 20);
        ViewMatrixSystem().Tick();
        float want[16];
        const float p[3] = {1, 2, 3};
        // The expected values come from the engine's own matrix function and are compared exactly.
        // This test only settles whether the row is written; the values themselves are checked by
        // the tests above.
        Rendering::Systems::BuildLookToMatrix(p, 10, 20, want);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(View("Cam", 0, k), c.writes ? want[k] : 7.0f) << k;
        for (int k = 0; k < 16; ++k) EXPECT_EQ(View("Cam", 1, k), 7.0f) << k;  // never the second row
    }
}

}  // namespace
