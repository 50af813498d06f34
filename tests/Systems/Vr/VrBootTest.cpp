// The engine booted as quorvane-run boots it (offscreen on lavapipe) with the scene of the
// sorted-renderer boots (camera, sun, red cube, green sphere), first in the desktop mode
// (its screenshot gives the lit front faces' colours), then in VR render mode: the loader
// makes the VR forms of the rows without a missing-system warning and asks for no sky
// shader; without eye views (this build has no XR frame source) nothing of them draws; with
// two 640 x 480 eye targets and poses filled by the test as an XR frame source would, each
// eye shows the cube and the sphere where that eye's matrices put them, their front faces
// lit as on the desktop (the mirrored-winding pipelines, which only the VR boot builds), and
// the validation layer stays silent.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include <stb/stb_image_write.h>

#include "Ecs/Systems/SystemRegistry.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Engine/Scene.h"
#include "Host/Redraw.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Xr/VrEyeViews.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "Systems/SortedSubmission/VrSortedSubmission.h"
#include "Systems/Vr/VrSystems.h"
#include "graphics/DebugMessages.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PipelineType.h"
#include "graphics/SharedTextures/TextureArrayTable.h"
#include "graphics/SkyPass.h"
#include "graphics/TextureRoute.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;
using Rendering::VrEyeViews;
using Rendering::Systems::VRSortedSubmissionRenderingSystem;

namespace {

constexpr uint32_t EW = 640, EH = 480;

class VrBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:A11CE\n");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        VrEyeViews::Instance() = VrEyeViews{};
    }
    void TearDown() override {
        for (Graphics::FrameBuffer& fb : eyes_) fb.Release();
        VrEyeViews::Instance() = VrEyeViews{};
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
        ForgetMaterials();
        Graphics::Detail::SetRenderModeForTesting(Graphics::RenderMode::Editor);
    }
    std::string Boot(Graphics::RenderMode mode) {
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Vr.qvscene",
                           "update:\n  -WorldMatrix\n"
                           "render:\n  -ViewMatrix\n  -SkyboxRendering\n  -SortedSubmissionRendering\n"
                           "entities:\n"
                           "  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 1, -6\n    -PlayerTag\n"
                           "  Sun:\n    DirectionalLight: 0, 0, 1\n    LightColor: 1, 1, 1\n"
                           "  Box:\n    Primitive: Cube, 1\n    Position: 0, 0, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n    Material: 0, A11CE, 1, 0, 0\n"
                           "  Ball:\n    Primitive: Sphere, 1\n    Position: 2, 0, 0\n    Rotation: 0, 0, 0\n"
                           "    Scale: 1, 1, 1\n    Material: 0, A11CE, 0, 1, 0\n");
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Vr.qvscene", 1);
        Graphics::Detail::SetRenderModeForTesting(mode);
        return QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = 320;
            config.windowHeight = 200;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            for (int i = 0; i < 3; ++i) {
                RequestRedraw(Redraw::kWindow);
                ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
            }
            // A boot asked for a screenshot runs until it is written.
            if (::getenv("QUORVANE_SCREENSHOT"))
                for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                    if (!EngineHost::Frame(1.0 / 60.0)) break;
        });
    }
    // The material records and array placements outlive a shutdown and name the freed
    // textures; a second boot in this process starts them afresh, as a new process would.
    static void ForgetMaterials() {
        Rendering::Detail::ResetMaterialRegistryForTesting();
        Graphics::Detail::ResetTextureArrayTableForTesting();
    }
    static void Shutdown() {
        EngineHost::Shutdown();
        ForgetMaterials();
    }
    static Systems::SystemList& Render() { return EngineHost::Instance().scene->renderSystems; }
    template <class T>
    static T* Find() {
        for (const auto& s : Render())
            if (auto* t = dynamic_cast<T*>(s.get())) return t;
        return nullptr;
    }
    // An eye's scene colour as bytes of RGB (sRGB 8-bit, or linear halves brought to sRGB).
    std::vector<std::array<int, 3>> Read(Graphics::FrameBuffer& fb) {
        Graphics::ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, Graphics::RESOURCE_STATE_TRANSITION_MODE_NONE);
        const auto format = fb.sceneColor->GetDesc().Format;
        const bool half = format == Graphics::TEX_FORMAT_RGBA16_FLOAT;
        const Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(
            Graphics::RenderDevice(), Graphics::ImmediateContext(), fb.sceneColor, "eye read", half ? 8 : 4);
        std::vector<std::array<int, 3>> out(size_t(EW) * EH);
        if (r.bytes.size() < out.size() * (half ? 8 : 4)) {
            ADD_FAILURE() << "read-back failed " << r.error;
            return out;
        }
        for (size_t i = 0; i < out.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                if (!half) {
                    out[i][size_t(c)] = r.bytes[i * 4 + size_t(c)];
                    continue;
                }
                _Float16 h;
                std::memcpy(&h, r.bytes.data() + i * 8 + size_t(c) * 2, 2);
                const double l = std::clamp(double(h), 0.0, 1.0);
                const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
                out[i][size_t(c)] = int(std::lround(s * 255));
            }
        return out;
    }
    uint64_t errors_ = 0;
    Graphics::FrameBuffer eyes_[2];
};

// A world point through an eye's row-vector view and projection, in pixels (y down).
std::array<double, 2> Project(const Rendering::VrEye& eye, const double p[3]) {
    double v[4], c[4];
    for (int j = 0; j < 4; ++j) v[j] = p[0] * eye.view[j] + p[1] * eye.view[4 + j] + p[2] * eye.view[8 + j] + eye.view[12 + j];
    for (int j = 0; j < 4; ++j)
        c[j] = v[0] * eye.projection[j] + v[1] * eye.projection[4 + j] + v[2] * eye.projection[8 + j] +
               v[3] * eye.projection[12 + j];
    return {(c[0] / c[3] * 0.5 + 0.5) * EW, (0.5 - c[1] / c[3] * 0.5) * EH};
}

// A world point through the desktop camera of the scene (at (0, 1, -6), fov 60, looking
// along +z) in pixels of the 320 x 200 window.
std::array<double, 2> DesktopProject(const double p[3]) {
    const double c = 1.0 / std::tan(M_PI / 6), W = 320, H = 200;
    const double x = p[0], y = p[1] - 1, z = p[2] + 6;
    return {(c * H / W * x / z * 0.5 + 0.5) * W, (0.5 - c * y / z * 0.5) * H};
}

// The mirrored-winding siblings standing now, over every pipeline type.
int SiblingsStanding() {
    int n = 0;
    for (int32_t t = 0; t < Graphics::kPipelineTypeCount; ++t)
        n += Graphics::PipelineStateCache::GetVRFlippedPSO(Graphics::PipelineType(t)) != nullptr;
    return n;
}

void ExpectForms(bool vr) {
    SCOPED_TRACE(vr ? "VR" : "desktop");
    Systems::SystemList& render = EngineHost::Instance().scene->renderSystems;
    auto has = [&](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        for (const auto& s : render)
            if (dynamic_cast<T*>(s.get())) return true;
        return false;
    };
    EXPECT_EQ(has((Rendering::Systems::VRViewMatrixSystem*)nullptr), vr);
    EXPECT_EQ(has((Rendering::Systems::VRControllerSystem*)nullptr), vr);
    EXPECT_EQ(has((Rendering::Systems::VRSkyboxRenderingSystem*)nullptr), vr);
    EXPECT_EQ(has((VRSortedSubmissionRenderingSystem*)nullptr), vr);
    EXPECT_EQ(Systems::FindSystem(render, "WorldMatrixSystem") != nullptr, vr) << "the VR trio's third";
    EXPECT_EQ(Systems::FindSystem(render, "SortedSubmissionRenderingSystem") != nullptr, !vr);
    EXPECT_EQ(Systems::FindSystem(render, "ViewMatrixSystem") != nullptr, !vr);
}

TEST_F(VrBoot, TheVrFormsDrawEachEyeAsTheDesktopDrawsTheCamera) {
    // The desktop form first: its screenshot gives the lit front faces' colours.
    const std::string shot = (Dir() / "desktop.png").string();
    ::setenv("QUORVANE_SCREENSHOT", shot.c_str(), 1);
    Detail::ResetFrameRenderingForTesting();
    const uint32_t mirrorsBefore = Graphics::PipelineStateCache::MirroredPipelinesMade();
    const std::string deskLog = Boot(Graphics::RenderMode::Editor);
    ExpectForms(false);
    // Only the VR renderer draws the mirrored set, so a desktop boot builds none of it.
    EXPECT_EQ(Graphics::PipelineStateCache::MirroredPipelinesMade(), mirrorsBefore);
    EXPECT_EQ(SiblingsStanding(), 0);
    const uint32_t mirrorsAfterDesktop = Graphics::PipelineStateCache::MirroredPipelinesMade();
    Shutdown();
    ::unsetenv("QUORVANE_SCREENSHOT");
    Detail::ResetFrameRenderingForTesting();
    std::vector<uint8_t> rgba;
    uint32_t dw = 0, dh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot, rgba, dw, dh)) << deskLog;
    ASSERT_EQ(dw, 320u);
    const double cubeCentre[3] = {0, 0, -0.5}, ballCentre[3] = {2, 0, 0};
    auto desk = [&](const double p[3]) {
        const auto at = DesktopProject(p);
        const uint8_t* px = rgba.data() + 4 * (size_t(at[1]) * dw + size_t(at[0]));
        return std::array<int, 3>{px[0], px[1], px[2]};
    };
    const std::array<int, 3> deskCube = desk(cubeCentre), deskBall = desk(ballCentre);

    const std::string log = Boot(Graphics::RenderMode::VR);
    for (const std::string* l : {&deskLog, &log}) {
        EXPECT_EQ(l->find("no system is registered"), std::string::npos) << *l;
        EXPECT_EQ(l->find("names no system"), std::string::npos) << *l;
        EXPECT_EQ(l->find("Validation Error"), std::string::npos) << *l;
    }
    ExpectForms(true);
    EXPECT_GT(Graphics::PipelineStateCache::MirroredPipelinesMade(), mirrorsAfterDesktop);
    EXPECT_GT(SiblingsStanding(), 0);
    EXPECT_STREQ(Graphics::SkyPass::RequestedSkyShader(), "None");
    auto* renderer = Find<VRSortedSubmissionRenderingSystem>();
    ASSERT_NE(renderer, nullptr);
    // No XR frame source on this build: the eye views stay inactive and nothing draws.
    EXPECT_EQ(renderer->LastDrawnCameras(), 0u);
    EXPECT_EQ(renderer->BuiltQueries(), 0u) << "the tick stops first";
    EXPECT_EQ(Find<Rendering::Systems::VRSkyboxRenderingSystem>()->LastDraws(), 0u);
    VrEyeViews& views = VrEyeViews::Instance();
    EXPECT_EQ(views.eyes[0].matricesValid, 0) << "the view system leaves inactive eyes";

    // The test as the frame source: two targets, eyes 0.064 apart, the tracked forward (-z)
    // that the origin's half turn sends along +z, square pixels.
    for (int i = 0; i < 2; ++i) {
        eyes_[i].Create(EW, EH, 1, true);
        Rendering::VrEye& e = views.eyes[i];
        e.renderTarget = &eyes_[i];
        e.width = EW, e.height = EH;
        e.trackedPosition[0] = i == 0 ? -0.032f : 0.032f;
        e.tanLeft = -0.6f, e.tanRight = 0.6f, e.tanDown = -0.45f, e.tanUp = 0.45f;
    }
    views.active = 1;
    const std::string drawLog = QvTest::CaptureLog([] {
        for (int i = 0; i < 3; ++i) {
            RequestRedraw(Redraw::kWindow);
            ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
        }
    });
    EXPECT_EQ(drawLog.find("Validation Error"), std::string::npos) << drawLog;
    EXPECT_EQ(drawLog.find("[SortedSubmissionRS]"), std::string::npos) << drawLog;
    EXPECT_EQ(renderer->LastDrawnCameras(), 2u) << drawLog;
    EXPECT_FALSE(Graphics::PipelineStateCache::VRFlippedActive());

    auto isRed = [](std::array<int, 3> v) { return v[0] > 60 && v[1] < v[0] / 4 && v[2] < v[0] / 4; };
    auto isGreen = [](std::array<int, 3> v) { return v[1] > 60 && v[0] < v[1] / 4 && v[2] < v[1] / 4; };
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(a[size_t(c)] - b[size_t(c)]) > 24) return false;
        return true;
    };
    double cubeX[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("eye " + std::to_string(i));
        const Rendering::VrEye& eye = views.eyes[i];
        ASSERT_EQ(eye.matricesValid, 1);
        const auto px = Read(eyes_[i]);
        const auto at = [&](double x, double y) { return px[size_t(int(y)) * EW + size_t(int(x))]; };
        const auto corner = at(0, 0);
        for (auto c : {at(EW - 1, 0), at(0, EH - 1), at(EW - 1, EH - 1)}) EXPECT_EQ(c, corner);
        EXPECT_FALSE(isRed(corner) || isGreen(corner));
        // The cube's near face: red at its centre, lit as the desktop lights it (an
        // inside-out cube shows its far faces, lit otherwise); red one pixel inside its side
        // edges and the background one pixel outside.
        const double left[3] = {-0.5, 0, -0.5}, right[3] = {0.5, 0, -0.5};
        const auto c = Project(eye, cubeCentre);
        cubeX[i] = c[0];
        const auto red = at(c[0], c[1]);
        EXPECT_TRUE(isRed(red)) << red[0] << " " << red[1] << " " << red[2];
        EXPECT_TRUE(near(red, deskCube)) << red[0] << " against the desktop's " << deskCube[0];
        const double xl = Project(eye, left)[0], xr = Project(eye, right)[0];
        const double lo = std::min(xl, xr), hi = std::max(xl, xr);
        EXPECT_TRUE(isRed(at(std::floor(lo + 1.0), c[1]))) << lo;
        EXPECT_EQ(at(std::floor(lo - 1.0), c[1]), corner) << lo;
        EXPECT_TRUE(isRed(at(std::floor(hi - 1.0), c[1]))) << hi;
        EXPECT_EQ(at(std::floor(hi + 1.0), c[1]), corner) << hi;
        // The sphere: green at its centre's projection as the desktop's, background past its
        // silhouette.
        const double ballOut[3] = {2.55, 0, 0}, ballIn[3] = {2.45, 0, 0};
        const auto b = Project(eye, ballCentre);
        const auto green = at(b[0], b[1]);
        EXPECT_TRUE(isGreen(green)) << green[1];
        EXPECT_TRUE(near(green, deskBall)) << green[1] << " against the desktop's " << deskBall[1];
        const double out = Project(eye, ballOut)[0], in = Project(eye, ballIn)[0];
        EXPECT_TRUE(isGreen(at(in, b[1]))) << in;
        EXPECT_EQ(at(out + (out > b[0] ? 2 : -2), b[1]), corner) << out;
    }
    // The two eyes see the scene from their own places.
    EXPECT_GT(std::fabs(cubeX[0] - cubeX[1]), 2.0);
}

}  // namespace
