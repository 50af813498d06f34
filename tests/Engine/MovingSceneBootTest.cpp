// A scene of moving and turning cubes booted as quorvane-run boots it (offscreen on
// lavapipe, the validation layer on), stepped at a fixed 1/60 s: its update list creates
// every listed system, the rows move and turn as a model integrated here says, their
// squared distances to the camera follow, and the dynamic slots read back from the GPU are
// the rows' composed transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Host/TrsMatrix.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "Rendering/GpuInstanceTable.h"
#include "Support/EngineHostFixture.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/GraphicsTestSupport.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;
namespace Git = Rendering::GpuInstanceTable;

namespace {

// Boots a scene of ten cubes, steps it half a second, and compares the table rows with a small
// model kept here. Cubes() feeds both SceneText(), which writes the scene file, and Integrate(),
// which predicts where a cube ends up, so the engine and the model start from the same numbers.
// The test then goes down the chain: model against row cells, row cells against distances and GPU
// slots, and the same cells against SQL. The scene must be written and named in the environment
// before the boot.
constexpr int kFrames = 30;
constexpr float kDt = 1.0f / 60.0f;

// Per cube: the start position, and either a velocity or an angular velocity (rad/s).
struct Cube {
    float pos[3];
    float vel[3];
    float angvel[3];
};

// The first five cubes move and the last five turn, at differing rates, so mixed-up rows show.
// Cube 4 starts at (-0.5, 0.5, -6) with velocity (4.5, -1, 0.75) and after half a second is at
// (1.75, 0, -5.625). The z starts must stay one unit apart, because the test identifies rows by
// them.
std::vector<Cube> Cubes() {
    std::vector<Cube> out;
    for (int i = 0; i < 10; ++i) {
        Cube c{{float(i) - 4.5f, 0.5f * float(i % 3), -2.0f - float(i)}, {0, 0, 0}, {0, 0, 0}};
        if (i < 5) c.vel[0] = 0.5f + float(i), c.vel[1] = -0.25f * float(i), c.vel[2] = 0.75f;
        else c.angvel[0] = 0.3f, c.angvel[1] = 1.0f + 0.5f * float(i - 5), c.angvel[2] = -0.5f;
        out.push_back(c);
    }
    return out;
}

// The Eye's position is repeated as literals in the test's distance check, so change both
// together. to_string prints six decimals, which is enough for the steps of 0.25 and the 0.3 used
// by Cubes().
std::string SceneText(const std::vector<Cube>& cubes) {
    std::string s = "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 500\n    Position: 1, 2, 10\n    -PlayerTag\n";
    for (size_t i = 0; i < cubes.size(); ++i) {
        const Cube& c = cubes[i];
        auto three = [](const float* v) {
            return std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]);
        };
        s += "  Cube" + std::to_string(i) + ":\n    Primitive: Cube, 1\n    Position: " + three(c.pos) +
             "\n    Rotation: 0, 0, 0\n    Scale: 1, 1, 1\n    Material: 0\n";
        // The split at 5 has to match the one in Cubes(); otherwise a cube's zero vector is
        // written and its real one is lost.
        s += i < 5 ? "    Velocity: " + three(c.vel) + "\n" : "    AngularVelocity: " + three(c.angvel) + "\n";
    }
    s += "update:\n  -MoveByVelocity\n  -RotateByAngularVelocity\n  -WorldMatrix\n  -DistanceToPlayerSquare\n";
    return s;
}

// The model: positions by fma(v, dt, p); rotations by q + (dt / 2)(w x q), renormalised,
// with w as the half floats the rows keep.
void Integrate(const Cube& c, float pos[3], float rot[4]) {
    float w[3];
    for (int l = 0; l < 3; ++l) {
        pos[l] = c.pos[l];
        // Going through a half and back matters for 0.3, which becomes 0.300048828; the other
        // angular rates are exact as halves.
        w[l] = dodb_half_to_float(dodb_float_to_half_rne(c.angvel[l]));
    }
    // The identity quaternion, scalar last, matching the scene's "Rotation: 0, 0, 0".
    rot[0] = rot[1] = rot[2] = 0, rot[3] = 1;
    const float h = kDt * 0.5f;
    for (int f = 0; f < kFrames; ++f) {
        // fma rounds once per step, where a separate multiply and add could round twice, and such
        // differences add up over 30 steps.
        for (int l = 0; l < 3; ++l) pos[l] = std::fma(c.vel[l], kDt, pos[l]);
        const float x = rot[0], y = rot[1], z = rot[2], q = rot[3];
        // (w, 0) x (x, y, z, q)
        float n[4] = {x + h * (w[0] * q + w[1] * z - w[2] * y), y + h * (w[1] * q + w[2] * x - w[0] * z),
                      z + h * (w[2] * q + w[0] * y - w[1] * x), q + h * (-w[0] * x - w[1] * y - w[2] * z)};
        // The first-order step lengthens the quaternion by sqrt(1 + h * h * |w|^2). For cube 9,
        // |w|^2 is 9.34 and the factor about 1.00032, which would grow to about one percent over
        // 30 frames without the division.
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3]);
        for (int l = 0; l < 4; ++l) rot[l] = n[l] / len;
    }
}

// The cast is unchecked: T must be the column's stored type, such as uint16_t for the half-float
// scales. The result is indexed by row.
template <typename T>
const T* Cells(const Ecs::DoDB::TableHandle& t, const char* column) {
    return static_cast<const T*>(t.GetColumn(column).data);
}

class MovingSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        // A baseline, so that errors counted before this test do not fail it in TearDown.
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // Call before booting: the boot config carries no scene path. The last argument of setenv
    // replaces a value that is already set.
    void UseScene(const std::string& text) {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Moving.qvscene", text);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Moving.qvscene", 1);
    }
    static BootResult BootAsQuorvaneRun() {
        Ui::InstallUiProgramServices();
        EngineHostConfig config;
        config.appName = "quorvane-run";
        config.enableAudio = false;
        config.probeXr = false;
        config.windowWidth = 160;
        config.windowHeight = 100;
        return EngineHost::Boot(config);
    }
    uint64_t errors_ = 0;
};

TEST_F(MovingSceneBoot, RowsMoveTurnAndGetTheirWorldMatricesAndDistances) {
    const std::vector<Cube> cubes = Cubes();
    UseScene(SceneText(cubes));
    // The boot and the frames run inside one capture, so the log checks below cover both.
    const std::string log = QvTest::CaptureLog([&] {
        const BootResult boot = BootAsQuorvaneRun();
        ASSERT_TRUE(boot.ok) << boot.message;
        // The step and the frame count must equal kDt and kFrames, or the model predicts a
        // different moment.
        for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
    });
    // Warnings are searched for two phrases and others are tolerated, while a single error line
    // fails the test.
    for (const std::string& w : QvTest::LogMessages(log, "WARN")) {
        EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
        EXPECT_EQ(w.find("bench orbit view"), std::string::npos) << w;
    }
    EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;

    const Ecs::DoDB::TableHandle t = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
    ASSERT_TRUE(t.Found());
    // Also bounds the loops below, which index the columns up to cubes.size().
    ASSERT_EQ(t.RowCount(), cubes.size());
    const float* pos[3] = {Cells<float>(t, "pos_0"), Cells<float>(t, "pos_1"), Cells<float>(t, "pos_2")};
    const float* rot[4] = {Cells<float>(t, "rot_0"), Cells<float>(t, "rot_1"), Cells<float>(t, "rot_2"),
                           Cells<float>(t, "rot_3")};
    const uint16_t* sclh[3] = {Cells<uint16_t>(t, "sclh_0"), Cells<uint16_t>(t, "sclh_1"),
                               Cells<uint16_t>(t, "sclh_2")};
    const float* dist = Cells<float>(t, "dist_sq");
    const uint32_t* slot = Cells<uint32_t>(t, "gpu_slot");
    const uint64_t* tags = Cells<uint64_t>(t, "tags");
    for (const void* p : {(const void*)pos[2], (const void*)rot[3], (const void*)sclh[2], (const void*)dist,
                          (const void*)slot, (const void*)tags})
        ASSERT_NE(p, nullptr);

    // Comes before the read-back, so the slots compared are those of finished recomposes.
    Systems::WaitPendingRecompose();
    // On a device the GPU world-matrix store composes the moving rows; it reads rotations
    // as halves when the asset root says so.
    EXPECT_GT(Rendering::GpuWMS::Detail::Statistics().bytesUploaded, 0u) << "the GPU store composed nothing";
    // A half near 1 can be off by 0.00024, far above the 1e-5 tolerance below, so the expected
    // matrix has to use equally rounded rotations.
    const bool halfRotations = Rendering::GpuWMS::HalfRotations();
    const auto rotation = [&](float v) {
        return halfRotations ? dodb_half_to_float(dodb_float_to_half_rne(v)) : v;
    };
    // A slot is 48 bytes: twelve floats, three rows of four.
    const std::vector<uint8_t> gpu = QvGfxTest::ReadBufferBytes(Git::DynamicXforms()->GetBuffer(), 0,
                                                                uint64_t(Git::DynamicCount()) * 48);
    ASSERT_EQ(gpu.size(), uint64_t(Git::DynamicCount()) * 48);
    // With as many rows as cubes, finding every cube matched proves that no two rows stand for the
    // same one.
    std::vector<bool> matched(cubes.size(), false);
    for (uint64_t r = 0; r < cubes.size(); ++r) {
        // Rows are found by their start position's z, which no cube shares and none changes
        // by more than 0.75 * 30 / 60.
        int cube = -1;
        // Cube 1 goes from z = -3 to -2.625: 0.375 from its own start and 0.625 from cube 0's, so
        // 0.45 separates them.
        for (size_t i = 0; i < cubes.size(); ++i)
            if (std::fabs(pos[2][r] - cubes[i].pos[2]) < 0.45f) cube = int(i);
        ASSERT_GE(cube, 0) << "row " << r;
        matched[size_t(cube)] = true;
        SCOPED_TRACE("cube " + std::to_string(cube));
        float wantPos[3], wantRot[4];
        Integrate(cubes[size_t(cube)], wantPos, wantRot);
        for (int l = 0; l < 3; ++l) EXPECT_NEAR(pos[l][r], wantPos[l], 1e-4f) << "pos " << l;
        for (int l = 0; l < 4; ++l) EXPECT_NEAR(rot[l][r], wantRot[l], 1e-5f) << "rot " << l;
        // Uses the row's own position, not the model's, so this checks that the distance belongs
        // to the final position.
        const float d[3] = {pos[0][r] - 1.0f, pos[1][r] - 2.0f, pos[2][r] - 10.0f};
        EXPECT_NEAR(dist[r], d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1e-3f);
        EXPECT_EQ(tags[r] & 0x800u, 0u) << "the mover-dirty tag stays set";

        GMath::f32m4x4 m;
        // Composed from the row's cells, so an integration error is reported above and does not
        // show up again as a matrix error.
        ComposeTrsMatrix(m, {pos[0][r], pos[1][r], pos[2][r]},
                         {rotation(rot[0][r]), rotation(rot[1][r]), rotation(rot[2][r]), rotation(rot[3][r])},
                         {dodb_half_to_float(sclh[0][r]), dodb_half_to_float(sclh[1][r]),
                          dodb_half_to_float(sclh[2][r])});
        ASSERT_NE(slot[r] & Rendering::kDynamicSlotBit, 0u);
        // The mask drops the top bit: 0x80000003 gives index 3, whose record starts at byte 144.
        // The bound below keeps the copy inside the bytes read back.
        const uint32_t index = slot[r] & 0x7FFFFFFFu;
        ASSERT_LT(index, Git::DynamicCount());
        float record[12];
        std::memcpy(record, gpu.data() + size_t(index) * 48, 48);
        // Element 4 * row + col is compared with m.at(col, row), so record[7] goes with m.at(3,
        // 1). The tolerance grows with elements beyond 1: a value of -11 allows 1.1e-4.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(record[4 * row + col], m.at(col, row), 1e-5f * std::max(1.0f, std::fabs(m.at(col, row))))
                    << "slot " << index << " element " << row << "," << col;
    }
    for (size_t i = 0; i < matched.size(); ++i) EXPECT_TRUE(matched[i]) << "cube " << i;

    // SQL answers the same cells.
    const resultdecode::Result sql = resultdecode::Exec("SELECT pos_0, rot_0, dist_sq FROM RenderableDynamic");
    ASSERT_TRUE(sql.decoded) << sql.message;
    ASSERT_EQ(sql.rows.size(), cubes.size());
    // The query has no ORDER BY, so this relies on SQL returning rows in table order. Equality is
    // exact because a float widened to double converts back unchanged.
    for (uint64_t r = 0; r < cubes.size(); ++r) {
        EXPECT_EQ(float(sql.at(r, 0).d), pos[0][r]) << "row " << r;
        EXPECT_EQ(float(sql.at(r, 1).d), rot[0][r]) << "row " << r;
        EXPECT_EQ(float(sql.at(r, 2).d), dist[r]) << "row " << r;
    }

    // A second scene load puts the orbit settings back to their defaults.
    Systems::OrbitalMotionConfig::Current().enabled = true;
    // Both values differ from the defaults expected below, so the reset is visible. The column
    // pointers taken above are not used past the shutdown.
    Systems::OrbitalMotionConfig::Current().strength = 5.0f;
    EngineHost::Shutdown();
    (void)QvTest::CaptureLog([&] { ASSERT_TRUE(BootAsQuorvaneRun().ok); });
    EXPECT_FALSE(Systems::OrbitalMotionConfig::Current().enabled);
    EXPECT_EQ(Systems::OrbitalMotionConfig::Current().strength, 0.0f);
    EXPECT_EQ(Systems::OrbitalMotionConfig::Current().minRadius, 4.0f);
}

}  // namespace
