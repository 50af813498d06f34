// Two thousand moving cubes booted as quorvane-run boots them (offscreen on lavapipe, fixed
// frame steps), drawn by the sorted-submission renderer: the world matrices composed on the
// GPU give the same picture as the CPU compose, the GPU store really did the work, and after
// 30 frames the dynamic instance buffer holds the CPU compose of every moving row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Host/TrsMatrix.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;

// A 25 x 16 x 5 block of cubes in front of the camera, each drifting and spinning at its
// own rate, in colours that change along the block.
std::string MovingCubesScene() {
    std::string s =
        "update:\n  -MoveByVelocity\n  -RotateByAngularVelocity\n  -WorldMatrix\n"
        "render:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
        "entities:\n"
        "  Eye:\n    PerspectiveCamera: 60, 0.1, 200\n    Position: 0, 0, -22\n    -PlayerTag\n"
        "  Sun:\n    DirectionalLight: 0.3, -0.8, 0.5\n    LightColor: 1, 1, 1\n";
    int n = 0;
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 25; ++x, ++n) {
                const auto f = [](double v) { return std::to_string(v); };
                s += "  C" + std::to_string(n) + ":\n    Primitive: Cube, 1\n";
                s += "    Position: " + f((x - 12) * 1.25) + ", " + f((y - 7.5) * 1.25) + ", " + f(z * 2.0) + "\n";
                s += "    Rotation: " + f(x * 7.0) + ", " + f(y * 11.0) + ", " + f(z * 13.0) + "\n";
                s += "    Scale: 0.6, " + f(0.4 + 0.05 * (n % 7)) + ", 0.6\n";
                s += "    Velocity: " + f(0.2 * ((n % 5) - 2)) + ", " + f(0.15 * ((n % 3) - 1)) + ", 0\n";
                s += "    AngularVelocity: " + f(20.0 + n % 40) + ", " + f(35.0 - n % 30) + ", " + f(n % 17) + "\n";
                s += "    Material: 0, A11CE, " + f(0.2 + 0.8 * x / 24.0) + ", " + f(0.2 + 0.8 * y / 15.0) + ", " +
                     f(1.0 - 0.18 * z) + "\n";
            }
    return s;
}

class MovingCubesBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Cubes.qvscene", MovingCubesScene());
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Cubes.qvscene", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QV_WMS_NO_KERNEL");
        Systems::Detail::ForgetWorldMatrixSettingsForTesting();
        QvTest::EngineHostFixture::TearDown();
    }

    // One boot of the scene, stepped at 1/60 s until the engine's screenshot is written; the
    // GPU store's statistics of the run are left in `stats`. `atFrame30` runs after frame 30.
    std::vector<uint8_t> Run(bool cpuCompose, Rendering::GpuWMS::Detail::Stats& stats, std::string& log,
                             const std::function<void()>& atFrame30 = {}) {
        if (cpuCompose) ::setenv("QV_WMS_NO_KERNEL", "1", 1);
        else ::unsetenv("QV_WMS_NO_KERNEL");
        Systems::Detail::ForgetWorldMatrixSettingsForTesting();
        const std::string path = (Dir() / (cpuCompose ? "cpu.png" : "gpu.png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        Rendering::GpuWMS::Detail::ResetStats();
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            // Only the countdown's last two frames are drawn, the picture the same; the world-matrix
            // update system composes on the undrawn ones too, so frame 30's records are still that frame's.
            config.undrawnScreenshotCountdown = true;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            // The run ends (the host answers false) once the screenshot is written.
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i) {
                if (!EngineHost::Frame(1.0 / 60.0)) break;
                if (i + 1 == 30 && atFrame30) atFrame30();
            }
        });
        stats = Rendering::GpuWMS::Detail::Statistics();
        EngineHost::Shutdown();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_NE(log.find("Screenshot saved: " + path), std::string::npos) << log;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    uint64_t errors_ = 0;
};

// The moving rows' transform records in the dynamic instance buffer against the CPU compose
// of the same rows (the rotation rounded to halves when the store keeps it so): the number of
// rows compared and the largest error relative to max(1, |expected|).
struct RecordCheck {
    size_t rows = 0, compared = 0;
    double worst = 0;
};
RecordCheck CompareDynamicRecords() {
    namespace Git = Rendering::GpuInstanceTable;
    using Graphics::FloatToHalf;
    using Graphics::HalfToFloat;
    RecordCheck out;
    Systems::WaitPendingRecompose();
    const Ecs::DoDB::TableHandle t = Ecs::DoDB::TableHandle::FromName("RenderableDynamic");
    auto f32 = [&](const char* c) { return static_cast<const float*>(t.GetColumn(c).data); };
    auto f16 = [&](const char* c) { return static_cast<const uint16_t*>(t.GetColumn(c).data); };
    const float* pos[3] = {f32("pos_0"), f32("pos_1"), f32("pos_2")};
    const float* rot[4] = {f32("rot_0"), f32("rot_1"), f32("rot_2"), f32("rot_3")};
    const uint16_t* scl[3] = {f16("sclh_0"), f16("sclh_1"), f16("sclh_2")};
    const auto* slot = static_cast<const uint32_t*>(t.GetColumn("gpu_slot").data);
    for (const void* c : {(const void*)pos[0], (const void*)pos[1], (const void*)pos[2], (const void*)rot[0],
                          (const void*)rot[1], (const void*)rot[2], (const void*)rot[3], (const void*)scl[0],
                          (const void*)scl[1], (const void*)scl[2], (const void*)slot})
        if (!c) return out;
    if (!Git::DynamicXforms()) return out;
    out.rows = t.RowCount();
    const uint32_t slots = Git::DynamicCount();
    const std::vector<uint8_t> bytes = QvGfxTest::ReadBufferBytes(Git::DynamicXforms()->GetBuffer(), 0, uint64_t(slots) * 48);
    if (bytes.size() != uint64_t(slots) * 48) return out;
    const bool halfRot = Rendering::GpuWMS::HalfRotations();
    for (size_t i = 0; i < out.rows; ++i) {
        if (!(slot[i] & Rendering::kDynamicSlotBit) || (slot[i] & 0x7FFFFFFFu) >= slots) continue;
        float q[4];
        for (int k = 0; k < 4; ++k) q[k] = halfRot ? HalfToFloat(FloatToHalf(rot[k][i])) : rot[k][i];
        GMath::f32m4x4 m;
        ComposeTrsMatrix(m, {pos[0][i], pos[1][i], pos[2][i]}, {q[0], q[1], q[2], q[3]},
                         {HalfToFloat(scl[0][i]), HalfToFloat(scl[1][i]), HalfToFloat(scl[2][i])});
        float record[12];  // three rows of four: the basis columns, then the position
        std::memcpy(record, bytes.data() + size_t(slot[i] & 0x7FFFFFFFu) * 48, 48);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const double want = m.at(c, r), got = record[4 * r + c];
                out.worst = std::max(out.worst, std::abs(got - want) / std::max(1.0, std::abs(want)));
            }
        ++out.compared;
    }
    return out;
}

TEST_F(MovingCubesBoot, TheGpuComposedMatricesDrawWhatTheCpuComposeDraws) {
    Rendering::GpuWMS::Detail::Stats gpu, cpu;
    std::string gpuLog, cpuLog;
    RecordCheck records;
    const std::vector<uint8_t> a = Run(false, gpu, gpuLog, [&] { records = CompareDynamicRecords(); });
    // After 30 frames every moving row's record is the CPU compose of that row.
    EXPECT_EQ(records.rows, 2000u);
    EXPECT_EQ(records.compared, records.rows);
    EXPECT_LE(records.worst, 1e-5);
    const std::vector<uint8_t> b = Run(true, cpu, cpuLog);
    // The GPU store took the moving table's columns; the CPU run handed it nothing.
    EXPECT_GT(gpu.buffersCreated, 0u) << gpuLog;
    EXPECT_GT(gpu.bytesUploaded, 0u) << gpuLog;
    EXPECT_FALSE(Rendering::GpuWMS::Detail::ComposeDisabled()) << gpuLog;
    EXPECT_EQ(gpuLog.find("[#371] GPU world-matrix prepass FAILED"), std::string::npos) << gpuLog;
    EXPECT_EQ(gpuLog.find("staying on the CPU path"), std::string::npos) << gpuLog;
    EXPECT_EQ(cpu.bytesUploaded, 0u) << cpuLog;
    for (const std::string* log : {&gpuLog, &cpuLog}) {
        EXPECT_EQ(log->find("Validation Error"), std::string::npos) << *log;
        EXPECT_EQ(log->find("SortedSubmissionRendering' names no system"), std::string::npos) << *log;
    }

    // The cubes cover much of the picture: pixels far from the sky at the left edge of their row.
    ASSERT_EQ(a.size(), b.size());
    size_t ink = 0, close = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        const size_t rowStart = i / (4 * W) * (4 * W);
        bool same = true, sky = true;
        for (int c = 0; c < 3; ++c) {
            same = same && std::abs(int(a[i + c]) - int(b[i + c])) <= 1;
            sky = sky && std::abs(int(a[i + c]) - int(a[rowStart + c])) <= 24;
        }
        close += same ? 1 : 0;
        ink += sky ? 0 : 1;
    }
    const size_t pixels = size_t(W) * H;
    EXPECT_GT(ink, pixels / 4) << "the cubes are missing from the GPU run's picture";
    EXPECT_GE(double(close), 0.999 * double(pixels)) << close << " of " << pixels << " pixels within 1/255";
}

}  // namespace
