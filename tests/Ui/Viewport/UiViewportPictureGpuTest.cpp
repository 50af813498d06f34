// A UI viewport preview's picture on lavapipe, from the real pieces a frame runs: the
// viewport system binds a 3D camera row to its preview target, the camera pass draws a
// coloured cube into the camera's framebuffer_handle through the sorted render path, and
// the post chain's frame step writes that frame buffer's output attachment. The element's
// sprite, read back through its sprite id, shows the cube at the centre and the clear
// colour at a corner.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Host/EngineServices.h"
#include "Host/PostProcessSettings.h"
#include "Rendering/Post/PostChain.h"
#include "Rendering/RenderPath/PacketDraw.h"
#include "Rendering/RenderPath/RenderPathFixture.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/Viewport/UiViewportSystem.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"

using namespace QvRenderPathTest;
namespace Q = Oskeldar::Quorvane;
namespace Post = Oskeldar::Quorvane::Rendering::PostChain;
using Q::Rendering::DrawPacket;
using Q::Rendering::PacketStreams;
using Q::Rendering::PacketTarget;
using Q::Rendering::ScenePasses;

namespace {

constexpr uint64_t kCanvas = 910001, kElement = 910002, kCamera = 910003;
constexpr float kCanvasW = 4000, kCanvasH = 1000;
constexpr uint32_t kPreviewW = 64, kPreviewH = 48;

template <typename T>
void Set(const char* table, uint64_t e, const char* column, T v) {
    T* c = scenerowstest::Cell<T>(table, column, e);
    ASSERT_NE(c, nullptr) << table << "." << column << " of " << e;
    *c = v;
}
// The solved size in the canvas-normalised form.
uint16_t Norm(float px, float canvas) { return uint16_t(std::lround(21845.0 + px / canvas * 65535.0 / 3.0)); }

class ViewportPicture : public RenderPathTest {
public:
    static void SetUpTestSuite() {
        RenderPathTest::SetUpTestSuite();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(Q::Graphics::kFeatureSceneOutput);
        testing::internal::GetCapturedStdout();
    }
    void SetUp() override {
        RenderPathTest::SetUp();
        ASSERT_NE(Psc::GetPSO(PipelineType::PostTonemap), nullptr);
        scenerowstest::StartStore();
        // As the host boots: camera rows resolve their frame buffers, the post chain's slot.
        Q::Rendering::InstallRenderServices();
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
    }
    void TearDown() override {
        system_.reset();
        Q::Systems::UiViewportSystem::ReleasePooledTargets();
        scenerowstest::StopStore();
        RenderPathTest::TearDown();
    }

    // The colour bytes of a texture, row by row from the top.
    static std::vector<uint8_t> Bytes(Q::Graphics::ITexture* texture, uint32_t w, uint32_t h) {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), texture, "preview read", 4);
        EXPECT_EQ(r.bytes.size(), size_t(w) * h * 4);
        return r.bytes;
    }

    std::unique_ptr<Q::Systems::ISystem> system_;
};

TEST_F(ViewportPicture, ThePreviewsSpriteShowsTheCamerasPictureOfACube) {
    scenerowstest::AddRow("UiCanvas", kCanvas);
    Set<uint16_t>("UiCanvas", kCanvas, "ui_cw", uint16_t(kCanvasW));
    Set<uint16_t>("UiCanvas", kCanvas, "ui_ch", uint16_t(kCanvasH));
    scenerowstest::AddRow("UiElement", kElement);
    Set<uint64_t>("UiElement", kElement, "ui_canvas", kCanvas);
    Set<uint16_t>("UiElement", kElement, "ui_rw", Norm(kPreviewW, kCanvasW));
    Set<uint16_t>("UiElement", kElement, "ui_rh", Norm(kPreviewH, kCanvasH));
    scenerowstest::AddRow("UiViewport", kElement);
    Set<uint64_t>("UiViewport", kElement, "ui_cam", kCamera);
    Set<uint8_t>("UiViewport", kElement, "ui_rate", uint8_t(0));
    scenerowstest::AddRow("Camera3D", kCamera);
    Set<uint64_t>("Camera3D", kCamera, "tags", uint64_t(0));

    system_.reset(Q::Systems::MakeSystemClass("UiViewportSystem"));
    ASSERT_NE(system_, nullptr);
    system_->Tick();
    const uint64_t* handle = scenerowstest::Cell<uint64_t>("Camera3D", "framebuffer_handle", kCamera);
    const uint64_t* tags = scenerowstest::Cell<uint64_t>("Camera3D", "tags", kCamera);
    const uint32_t* sprite = scenerowstest::Cell<uint32_t>("UiElement", "ui_sprite", kElement);
    ASSERT_TRUE(handle && tags && sprite);
    ASSERT_NE(*sprite, 0u) << "the viewport system gives the element its preview sprite";
    EXPECT_EQ(*tags & 1, 1u) << "a new preview refreshes: the camera is active";
    Q::Graphics::FrameBuffer* fb = Q::Graphics::FrameBuffer::FromHandle(*handle);
    ASSERT_NE(fb, nullptr) << "the camera renders into the preview's frame buffer";
    ASSERT_EQ(fb->width, kPreviewW);
    ASSERT_EQ(fb->height, kPreviewH);
    Q::Graphics::Texture* spriteTexture = Q::Ui::SpriteTextureTable::Texture(*sprite);
    ASSERT_TRUE(spriteTexture && spriteTexture->view && spriteTexture->view->GetTexture());
    Q::Graphics::ITexture* picture = spriteTexture->view->GetTexture();
    ASSERT_EQ(picture->GetDesc().Format == TEX_FORMAT_RGBA8_UNORM_SRGB || picture->GetDesc().Format == TEX_FORMAT_RGBA8_UNORM,
              true)
        << "the test reads the preview as RGBA8";

    // The camera pass: a red cube 1 m in front of the camera, filling the picture's middle.
    const uint8_t red[4] = {220, 40, 30, 255};
    Texture albedo;
    ASSERT_TRUE(MakeTexture(albedo, red));
    auto cubeMesh = BoxMesh(0.2f);
    const uint32_t slot = SlotAt(0.0f, 0.0f, -1.0f, 7);
    Git::UploadDirty();
    DrawPacket cube;
    cube.mesh = cubeMesh.get();
    cube.material = Material();
    cube.material.albedo = &albedo;
    cube.slotCount = 1;
    PacketStreams streams;
    streams.visibleSlots = &slot;
    streams.visibleCount = 1;
    static const uint32_t words[1] = {0};
    streams.texSlotWords = words;
    streams.routeWords = true;
    PacketTarget target;
    target.frameBuffer = fb;
    fb->lastClearedFrame = ~0ull;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Srp::DrawPackets(&cube, 1, streams, ScenePasses{}, nullptr, target));
    // The host frame's post step over every camera row (the render layer's service slot).
    ASSERT_TRUE(bool(Q::MutableEngineServices().runPostChain));
    Q::MutableEngineServices().runPostChain(Q::PostProcessSettings{}, nullptr);
    const std::vector<uint8_t> after = Bytes(picture, kPreviewW, kPreviewH);
    // The next refresh, after the UI pass sampled the picture, shows the cube moved left.
    {
        Q::Graphics::StateTransitionDesc sampled;
        sampled.pResource = picture;
        sampled.NewState = Q::Graphics::RESOURCE_STATE_SHADER_RESOURCE;
        ImmediateContext()->TransitionResourceStates(1, &sampled);
    }
    Git::ClearAll();
    Git::EnsureDynamic(1);
    const uint32_t movedSlot = SlotAt(-0.3f, 0.0f, -1.0f, 7);
    Git::UploadDirty();
    streams.visibleSlots = &movedSlot;
    fb->lastClearedFrame = ~0ull;
    ASSERT_TRUE(Srp::DrawPackets(&cube, 1, streams, ScenePasses{}, nullptr, target));
    Q::MutableEngineServices().runPostChain(Q::PostProcessSettings{}, nullptr);
    const std::vector<uint8_t> next = Bytes(picture, kPreviewW, kPreviewH);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Diligent Engine: ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("[UiViewport]"), std::string::npos) << log;

    const Post::Counters& stats = Post::Stats();
    ASSERT_EQ(stats.lastFrameCount, 1u) << "the preview's frame buffer is the chain's one target";
    EXPECT_EQ(stats.lastFrame[0].frameBuffer, fb);
    EXPECT_EQ(stats.lastFrame[0].toBackBuffer, 0) << "a preview writes its own output attachment";

    auto at = [&](const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * kPreviewW + x) * 4;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    const auto centre = at(after, kPreviewW / 2, kPreviewH / 2);
    EXPECT_GT(centre[0], 60) << "the lit red cube at the centre";
    EXPECT_GT(centre[0], centre[1] + 40);
    EXPECT_GT(centre[0], centre[2] + 40);
    const auto corner = at(after, 1, 1);
    for (int c = 0; c < 3; ++c) EXPECT_LE(corner[size_t(c)], 1) << "the clear colour at a corner, channel " << c;

    const auto left = PixelOf(-0.3f, 0.0f, -1.0f);  // the fixture's projection has the preview's aspect
    const auto onLeft = at(next, left.first * kPreviewW / W, left.second * kPreviewH / H);
    EXPECT_GT(onLeft[0], onLeft[1] + 40) << "the moved cube on the left";
    EXPECT_GT(onLeft[0], onLeft[2] + 40);
    const auto bare = at(next, kPreviewW / 2 + 4, kPreviewH / 2);
    for (int c = 0; c < 3; ++c) EXPECT_LE(bare[size_t(c)], 1) << "the clear colour where the cube was, channel " << c;
}

}  // namespace
