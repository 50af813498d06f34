// The post chain in the engine host, booted whole in process on the software Vulkan driver
// with the validation layer on, offscreen and in a window under Xvfb: camera rows in DoDB
// name frame buffers made here, the host's frame draws, and the checks read the back
// buffer through the engine's own screenshot (QUORVANE_SCREENSHOT), the frame buffers'
// own output attachments and the grading table's 3D texture.
#include "Ecs/EntityRows.h"
#include "Engine/EngineHost.h"
#include "Engine/FrameCapture.h"
#include "Host/EngineServices.h"
#include "Host/PostProcessSettings.h"
#include "Engine/RenderFrame.h"
#include "Rendering/Post/ColorGradeLut.h"
#include "Rendering/Post/PostChain.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Support/EngineTestSupport.h"
#include "Support/PngRead.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "graphics/DebugMessages.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PostPasses.h"
#include "graphics/SmaaTables.h"
#include "graphics/RenderStateCache.h"
#include "graphics/Mesh/HalfFloat.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;
using Graphics::FrameBuffer;
namespace Lut = Rendering::ColorGradeLut;
namespace Rows = Ecs::DoDB;

namespace {

using Bytes = std::vector<uint8_t>;
template <typename T> Bytes B(T v) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}
uint64_t Handle(const FrameBuffer* fb) { return fb->Handle(); }

// A camera row: every lane column zero unless named.
int64_t InsertRow(const char* table, const std::map<std::string, Bytes>& values) {
    std::vector<Rows::TableColumnInfo> cols;
    if (!Rows::ListTableColumns(table, cols) || cols.empty()) return -1;
    std::vector<Bytes> store(cols.size());
    std::vector<const void*> cells(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        auto it = values.find(cols[i].name);
        store[i] = it != values.end() ? it->second : Bytes(std::max<uint32_t>(cols[i].width, 8), 0);
        cells[i] = store[i].data();
    }
    return Rows::InsertRow(table, cells.data());
}

int64_t Camera2D(const FrameBuffer* fb, uint64_t tags) {
    return InsertRow("Camera2D", {{"entity_id", B<uint64_t>(7001)},
                                  {"ortho_height", B(1.0f)},
                                  {"framebuffer_handle", B(Handle(fb))},
                                  {"tags", B(tags)}});
}

int64_t Camera3D(const FrameBuffer* fb, uint64_t tags, float fov, float w, float h) {
    return InsertRow("Camera3D", {{"entity_id", B<uint64_t>(7002)},
                                  {"fov", B(fov)},
                                  {"viewport_w", B(w)},
                                  {"viewport_h", B(h)},
                                  {"near_plane", B(0.1f)},
                                  {"far_plane", B(100.0f)},
                                  {"framebuffer_handle", B(Handle(fb))},
                                  {"tags", B(tags)}});
}

float SrgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
int LinearToSrgbByte(float v) {
    v = std::min(std::max(v, 0.0f), 1.0f);
    const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return int(std::lround(s * 255.0f));
}

// Four quadrants of display colours (sRGB bytes) written into a frame buffer's scene colour
// in its own format; the linear value each texel holds, as the GPU reads it, is returned.
struct Quadrants {
    uint8_t srgb[4][3] = {{200, 40, 60}, {30, 180, 90}, {20, 60, 220}, {128, 128, 128}};
};

std::vector<std::array<float, 3>> FillSceneColour(FrameBuffer& fb, const Quadrants& q, float scale = 1.0f) {
    const uint32_t w = fb.width, h = fb.height;
    const bool half = fb.sceneColor->GetDesc().Format == Graphics::TEX_FORMAT_RGBA16_FLOAT;
    std::vector<uint8_t> bytes(size_t(w) * h * (half ? 8 : 4));
    std::vector<std::array<float, 3>> linear(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int quad = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
            const size_t i = size_t(y) * w + x;
            for (int c = 0; c < 3; ++c) {
                const float lin = SrgbToLinear(q.srgb[quad][c] / 255.0f) * scale;
                if (half) {
                    const uint16_t hv = Graphics::FloatToHalf(lin);
                    std::memcpy(bytes.data() + i * 8 + c * 2, &hv, 2);
                    linear[i][c] = lin;
                } else {
                    bytes[i * 4 + c] = uint8_t(LinearToSrgbByte(lin));
                    linear[i][c] = SrgbToLinear(bytes[i * 4 + c] / 255.0f);
                }
            }
            if (half) {
                const uint16_t one = Graphics::FloatToHalf(1.0f);
                std::memcpy(bytes.data() + i * 8 + 6, &one, 2);
            } else {
                bytes[i * 4 + 3] = 255;
            }
        }
    Graphics::Box box;
    box.MaxX = w;
    box.MaxY = h;
    Graphics::TextureSubResData sub;
    sub.pData = bytes.data();
    sub.Stride = uint64_t(w) * (half ? 8 : 4);
    Graphics::ImmediateContext()->UpdateTexture(fb.sceneColor, 0, 0, box, sub,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return linear;
}

void WriteStrip(const std::string& path, bool swapRedBlue) {
    std::vector<uint8_t> px(1024 * 32 * 4);
    auto v = [](uint32_t i) { return uint8_t((255 * i + 15) / 31); };
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            uint8_t* p = px.data() + 4 * (y * 1024 + x);
            const uint32_t r = x % 32, g = y, b = x / 32;
            p[0] = v(swapRedBlue ? b : r);
            p[1] = v(g);
            p[2] = v(swapRedBlue ? r : b);
            p[3] = 255;
        }
    stbi_write_png(path.c_str(), 1024, 32, 4, px.data(), 1024 * 4);
}

class PostChainHostTest : public QvTest::TempDirTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        if (GetParam()) ::setenv("QUORVANE_OFFSCREEN", "1", 1);
        else ::unsetenv("QUORVANE_OFFSCREEN");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        saved_ = MutableEngineServices();
        Rendering::InstallRenderServices();
        PostProcess::ResetSettings();
        Ui::UiViewportFrameBuffers().clear();
        BootHost();
    }
    // hook: the host's own step while the pipelines build (none by default).
    void BootHost(void (*hook)(void*) = nullptr, void* user = nullptr) {
        EngineHostConfig c;
        c.appName = "PostChainHost";
        c.noDefaultScene = true;
        c.enableAudio = false;
        c.probeXr = false;
        c.windowWidth = 320;
        c.windowHeight = 200;
        c.whilePipelinesBuild = hook;
        c.whilePipelinesBuildUserData = user;
        ASSERT_TRUE(EngineHost::Boot(c).ok);
        Graphics::JoinDeviceTask();
        ASSERT_NE(Graphics::CurrentSwapChain(), nullptr);
        width_ = Graphics::CurrentSwapChain()->GetDesc().Width;
        height_ = Graphics::CurrentSwapChain()->GetDesc().Height;
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation errors";
        Ui::UiViewportFrameBuffers().clear();
        frameBuffers_.clear();
        PostProcess::ResetSettings();
        EngineHost::Shutdown();
        MutableEngineServices() = saved_;
        ::unsetenv("QUORVANE_OFFSCREEN");
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        QvTest::TempDirTest::TearDown();
    }

    FrameBuffer* MakeFrameBuffer(uint32_t w = 0, uint32_t h = 0) {
        frameBuffers_.push_back(std::make_unique<FrameBuffer>());
        frameBuffers_.back()->Create(w ? w : width_, h ? h : height_, 1, true);
        return frameBuffers_.back().get();
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) EngineHost::Frame(1.0 / 60.0);
    }

    // The back buffer of the 61st frame from now, as the engine's screenshot run writes it.
    std::vector<uint8_t> Screenshot() {
        const std::string path = (Dir() / ("shot" + std::to_string(++shots_) + ".png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        for (int i = 0; i < 80 && Detail::ScreenshotCountdown() >= 0; ++i) {
            EngineHost::OfferUndrawnScreenshotFrame();
            EngineHost::Frame(1.0 / 60.0);
        }
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path;
        EXPECT_EQ(w, width_);
        EXPECT_EQ(h, height_);
        if (w != width_ || h != height_) rgba.assign(size_t(width_) * height_ * 4, 0);
        return rgba;
    }

    // Pixels whose colour differs from the expected bytes by more than 1 in a channel.
    size_t Mismatches(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                      const std::function<std::array<int, 3>(uint32_t, uint32_t)>& expected, std::string* first) {
        size_t bad = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = rgba.data() + 4 * (size_t(y) * w + x);
                const std::array<int, 3> e = expected(x, y);
                bool ok = true;
                for (int c = 0; c < 3; ++c) ok = ok && std::abs(int(p[c]) - e[c]) <= 1;
                if (!ok && bad++ == 0 && first)
                    *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(p[0]) + " " +
                             std::to_string(p[1]) + " " + std::to_string(p[2]) + " want " + std::to_string(e[0]) + " " +
                             std::to_string(e[1]) + " " + std::to_string(e[2]);
            }
        return bad;
    }

    EngineServices saved_;
    uint32_t width_ = 0, height_ = 0;
    uint64_t errors_ = 0;
    int shots_ = 0;
    std::vector<std::unique_ptr<FrameBuffer>> frameBuffers_;
};

TEST_P(PostChainHostTest, TheUiCameraFrameBufferReachesTheBackBuffer) {
    // No camera with a frame buffer: no post work, the back buffer stays black.
    const uint64_t executed = PostChain::Stats().targetsExecuted;
    std::vector<uint8_t> black = Screenshot();
    EXPECT_EQ(PostChain::Stats().targetsExecuted, executed);
    EXPECT_EQ(Mismatches(black, width_, height_, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; },
                         nullptr),
              0u);

    FrameBuffer* fb = MakeFrameBuffer();
    ASSERT_TRUE(fb->sceneColor);
    const Quadrants q;
    const auto linear = FillSceneColour(*fb, q);
    ASSERT_GE(Camera2D(fb, 0), 0);
    const uint32_t plainDraws = Graphics::PipelineStateCache::PlainOutputDraws();
    const std::vector<uint8_t> shot = Screenshot();
    // Neither exposure, operator nor grade: the plain output pass drew it.
    EXPECT_GT(Graphics::PipelineStateCache::PlainOutputDraws(), plainDraws);
    std::string first;
    const uint32_t w = width_;
    EXPECT_EQ(Mismatches(shot, width_, height_,
                         [&](uint32_t x, uint32_t y) {
                             const auto& l = linear[size_t(y) * w + x];
                             return std::array<int, 3>{LinearToSrgbByte(l[0]), LinearToSrgbByte(l[1]),
                                                       LinearToSrgbByte(l[2])};
                         },
                         &first),
              0u)
        << first << " (scene colour " << (Graphics::PostHdrEnabled() ? "RGBA16F" : "RGBA8 sRGB") << ")";
    // The quadrants are where they were written: the top-left pixel is the first colour.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(shot[c], q.srgb[0][c], 1);
    const PostChain::Counters& st = PostChain::Stats();
    ASSERT_EQ(st.lastFrameCount, 1u);
    EXPECT_EQ(st.lastFrame[0].frameBuffer, fb);
    EXPECT_EQ(st.lastFrame[0].toBackBuffer, 1);
    EXPECT_EQ(st.lastFrame[0].ev, 0.0f);
    EXPECT_EQ(st.lastFrame[0].tonemap, kTonemapNone);
    for (float v : st.lastFrame[0].projection) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(st.lastParams.exposureScale, 1.0f);
    EXPECT_EQ(st.lastParams.lutScale, 0.0f) << "the identity is no grade";
    EXPECT_EQ(st.lastParams.lutOffset, 0.0f);
}

// The back buffer holds red before each frame. A frame buffer that covers the back buffer
// (as large, or larger) skips the frame's back-buffer clears and every pixel is its output;
// a smaller one is cleared first, so the pixels its output leaves are black, not the last
// picture; no camera at all clears and leaves black.
TEST_P(PostChainHostTest, TheBackBufferIsClearedOnlyWhenTheOutputLeavesPixelsOfIt) {
    struct Case {
        const char* name;
        uint32_t w, h;  // 0: no camera
        bool cleared;
    };
    const Case cases[] = {{"the back buffer's size", width_, height_, false},
                          {"larger than the back buffer", width_ + 8, height_ + 4, false},
                          {"half the back buffer", width_ / 2, height_ / 2, true},
                          {"no camera", 0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<float, 3>> linear;
        if (c.w != 0) {
            FrameBuffer* fb = MakeFrameBuffer(c.w, c.h);
            ASSERT_TRUE(fb->sceneColor);
            linear = FillSceneColour(*fb, Quadrants{});
            ASSERT_GE(Camera2D(fb, 0), 0);
        }
        Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
        ASSERT_NE(chain, nullptr);
        const float red[4] = {1, 0, 0, 1};
        Graphics::ImmediateContext()->ClearRenderTarget(chain->GetCurrentBackBufferRTV(), red,
                                                        Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Graphics::ImmediateContext()->Flush();
        const uint64_t clears = Graphics::BackBufferClears();
        AskFrameCapture();
        Frames(1);
        EXPECT_EQ(Graphics::BackBufferClears() - clears, c.cleared ? 1u : 0u);
        EXPECT_EQ(PostChain::Stats().lastFrameCoveredBackBuffer, c.cleared ? 0 : 1);
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(TakeFrameCapture(rgba, w, h));
        ASSERT_EQ(w, width_);
        ASSERT_EQ(h, height_);
        std::string first;
        EXPECT_EQ(Mismatches(rgba, w, h,
                             [&](uint32_t x, uint32_t y) {
                                 if (x >= c.w || y >= c.h) return std::array<int, 3>{0, 0, 0};
                                 const auto& l = linear[size_t(y) * c.w + x];
                                 return std::array<int, 3>{LinearToSrgbByte(l[0]), LinearToSrgbByte(l[1]),
                                                           LinearToSrgbByte(l[2])};
                             },
                             &first),
                  0u)
            << first;
        ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
        frameBuffers_.clear();
    }
}

// A boot whose first frame's output will cover the back buffer (its camera made while the
// pipelines build, where a host's scene would be) leaves the swap chain's depth untouched,
// as that frame never reads it; without such a camera the boot clears it with the first
// back buffer.
TEST_P(PostChainHostTest, TheBootLeavesTheSwapChainDepthAloneWhenTheFirstOutputCoversTheBackBuffer) {
    for (const bool camera : {true, false}) {
        SCOPED_TRACE(camera ? "a covering camera" : "no camera");
        EngineHost::Shutdown();
        struct Made {
            bool wanted = false;
            std::unique_ptr<FrameBuffer> frameBuffer;
        } made;
        made.wanted = camera;
        const auto makeCamera = [](void* user) {
            Made& m = *static_cast<Made*>(user);
            Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
            if (!m.wanted || !chain) return;
            m.frameBuffer = std::make_unique<FrameBuffer>();
            m.frameBuffer->Create(chain->GetDesc().Width, chain->GetDesc().Height, 1, true);
            if (Camera2D(m.frameBuffer.get(), 0) < 0) m.frameBuffer.reset();
        };
        const uint64_t clears = Graphics::BackBufferClears();
        BootHost(makeCamera, &made);
        if (HasFatalFailure()) return;
        ASSERT_EQ(made.frameBuffer != nullptr, camera) << "the camera row";
        EXPECT_EQ(Graphics::BackBufferClears() - clears, 1u) << "the boot clears the first back buffer either way";
        Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
        ASSERT_NE(chain, nullptr);
        ASSERT_NE(chain->GetDepthBufferDSV(), nullptr);
        const Graphics::RESOURCE_STATE depth = chain->GetDepthBufferDSV()->GetTexture()->GetState();
        EXPECT_EQ(depth == Graphics::RESOURCE_STATE_DEPTH_WRITE, !camera) << "swap chain depth state " << uint32_t(depth);
        // Its first frame is the camera's picture all the same.
        AskFrameCapture();
        Frames(1);
        EXPECT_EQ(PostChain::Stats().lastFrameCoveredBackBuffer, camera ? 1 : 0);
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(TakeFrameCapture(rgba, w, h));
        ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
        EngineHost::Shutdown();
    }
    BootHost();
}

TEST_P(PostChainHostTest, ExposureDoublesTheLinearColourOfA3DCameraTarget) {
    FrameBuffer* fb = MakeFrameBuffer();
    const Quadrants q;
    const auto linear = FillSceneColour(*fb, q, 0.4f);  // doubled stays below 1
    ASSERT_GE(Camera3D(fb, 0, 1.0f, float(width_), float(height_)), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.hdr = 1;
    s.ev = 1.0f;
    s.tonemap = kTonemapNone;
    const uint32_t plainDraws = Graphics::PipelineStateCache::PlainOutputDraws();
    const std::vector<uint8_t> shot = Screenshot();
    EXPECT_EQ(Graphics::PipelineStateCache::PlainOutputDraws(), plainDraws) << "an exposure is no plain output";
    std::string first;
    const uint32_t w = width_;
    EXPECT_EQ(Mismatches(shot, width_, height_,
                         [&](uint32_t x, uint32_t y) {
                             const auto& l = linear[size_t(y) * w + x];
                             return std::array<int, 3>{LinearToSrgbByte(2 * l[0]), LinearToSrgbByte(2 * l[1]),
                                                       LinearToSrgbByte(2 * l[2])};
                         },
                         &first),
              0u)
        << first;
    EXPECT_EQ(PostChain::Stats().lastParams.exposureScale, 2.0f);
    ASSERT_EQ(PostChain::Stats().lastFrameCount, 1u);
    const float* m = PostChain::Stats().lastFrame[0].projection;
    EXPECT_NEAR(m[5], 1.0f / std::tan(0.5f), 1e-5f) << "the 3D camera's projection";
    EXPECT_EQ(m[11], 1.0f);
}

TEST_P(PostChainHostTest, GradingSwapsBlendsAndFallsBackToTheIdentity) {
    FrameBuffer* fb = MakeFrameBuffer();
    const Quadrants q;
    const auto linear = FillSceneColour(*fb, q);
    ASSERT_GE(Camera2D(fb, 0), 0);
    const std::string swap = (Dir() / "swap.png").string(), identity = (Dir() / "identity.png").string();
    WriteStrip(swap, true);
    WriteStrip(identity, false);
    const uint32_t w = width_;
    auto display = [&](uint32_t x, uint32_t y) {
        const auto& l = linear[size_t(y) * w + x];
        return std::array<int, 3>{LinearToSrgbByte(l[0]), LinearToSrgbByte(l[1]), LinearToSrgbByte(l[2])};
    };
    struct Case {
        const char* what;
        std::string lut, lutb;
        float blend;
        std::function<std::array<int, 3>(uint32_t, uint32_t)> expected;
        bool active;
    };
    const Case cases[] = {
        {"identity strip", identity, "", 0.0f, display, true},
        {"red-blue swap", swap, "", 0.0f,
         [&](uint32_t x, uint32_t y) {
             auto d = display(x, y);
             return std::array<int, 3>{d[2], d[1], d[0]};
         },
         true},
        {"half way to the identity", swap, identity, 0.5f,
         [&](uint32_t x, uint32_t y) {
             auto d = display(x, y);
             return std::array<int, 3>{(d[0] + d[2]) / 2, d[1], (d[0] + d[2]) / 2};
         },
         true},
        {"all of an empty lutb", swap, "", 1.0f, display, false},
    };
    for (const Case& c : cases) {
        PostProcessSettings& s = CurrentPostProcessSettings();
        s.grade = 1;
        s.lut = c.lut;
        s.lutb = c.lutb;
        s.lutBlend = c.blend;
        const uint32_t plainDraws = Graphics::PipelineStateCache::PlainOutputDraws();
        const std::vector<uint8_t> shot = Screenshot();
        if (c.active) {
            EXPECT_EQ(Graphics::PipelineStateCache::PlainOutputDraws(), plainDraws) << c.what << ": a grade is no plain output";
        }
        std::string first;
        // The midpoint may round either way: allow the half step on top of the tolerance.
        EXPECT_EQ(Mismatches(shot, width_, height_, c.expected, &first), 0u) << c.what << ": " << first;
        EXPECT_EQ(PostChain::Stats().lastParams.lutScale, c.active ? 0.96875f : 0.0f) << c.what;
        EXPECT_EQ(PostChain::Stats().lastParams.lutOffset, c.active ? 0.015625f : 0.0f) << c.what;
    }
}

TEST_P(PostChainHostTest, TheLutTextureUploadsOnlyOnChangesAndIsAccounted) {
    FrameBuffer* fb = MakeFrameBuffer(64, 32);
    ASSERT_GE(Camera2D(fb, 0), 0);
    Frames(1);
    Graphics::ITexture* tex = Lut::Srv() ? Lut::Srv()->GetTexture() : nullptr;
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->GetDesc().Type, Graphics::RESOURCE_DIM_TEX_3D);
    EXPECT_STREQ(tex->GetDesc().Name, "ColorGradeLut");
    // Read the 32 slices back.
    Graphics::TextureDesc sd;
    sd.Name = "lut read-back";
    sd.Type = Graphics::RESOURCE_DIM_TEX_2D_ARRAY;
    sd.Width = sd.Height = 32;
    sd.ArraySize = 32;
    sd.Format = Graphics::TEX_FORMAT_RGBA8_UNORM;
    sd.Usage = Graphics::USAGE_STAGING;
    sd.CPUAccessFlags = Graphics::CPU_ACCESS_READ;
    Graphics::RefCntAutoPtr<Graphics::ITexture> staging;
    Graphics::RenderDevice()->CreateTexture(sd, nullptr, &staging);
    ASSERT_TRUE(staging);
    Graphics::CopyTextureAttribs copy;
    Graphics::Box box;
    box.MaxX = box.MaxY = box.MaxZ = 32;
    copy.pSrcTexture = tex;
    copy.pSrcBox = &box;
    copy.SrcTextureTransitionMode = Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    copy.pDstTexture = staging;
    Graphics::ImmediateContext()->CopyTexture(copy);
    ASSERT_TRUE(Graphics::GpuReadback::WaitIdleFence(Graphics::ImmediateContext(), nullptr));
    Graphics::MappedTextureSubresource mapped;
    Graphics::ImmediateContext()->MapTextureSubresource(staging, 0, 0, Graphics::MAP_READ,
                                                        Graphics::MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    ASSERT_NE(mapped.pData, nullptr);
    std::vector<uint8_t> texels(static_cast<const uint8_t*>(mapped.pData),
                                static_cast<const uint8_t*>(mapped.pData) + Lut::kBytes);
    Graphics::ImmediateContext()->UnmapTextureSubresource(staging, 0, 0);
    std::vector<uint8_t> identity;
    Lut::FillIdentity(identity);
    EXPECT_EQ(texels, identity);
    const uint8_t red[] = {0, 8, 16, 25};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(texels[4 * r], red[r]);
    EXPECT_EQ(texels[4 * 30], 247);
    EXPECT_EQ(texels[4 * 31], 255);

    // Blend changes below half of 1/255 upload nothing.
    const std::string strip = (Dir() / "swap.png").string();
    WriteStrip(strip, true);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.grade = 1;
    s.lut = strip;
    s.lutBlend = 0.5f;
    Frames(2);
    const uint64_t uploads = Lut::UploadCount();
    s.lutBlend = 0.501f;
    Frames(3);
    EXPECT_EQ(Lut::UploadCount(), uploads);
    s.lutBlend = 0.503f;
    Frames(3);
    EXPECT_EQ(Lut::UploadCount(), uploads + 1);

    // 131,072 bytes in the post-processing total while the table exists.
    const uint64_t with = Graphics::PostProcessingGpuBytes();
    Lut::Release();
    EXPECT_EQ(Graphics::PostProcessingGpuBytes(), with - Lut::kBytes);
    EXPECT_EQ(Lut::Srv(), nullptr);
    Frames(1);
    EXPECT_EQ(Graphics::PostProcessingGpuBytes(), with) << "made again by the next output pass";
}

TEST_P(PostChainHostTest, TargetsFollowTheCameraRules) {
    // Two cameras on one frame buffer: the 3D camera comes first and wins.
    FrameBuffer* shared = MakeFrameBuffer(64, 32);
    ASSERT_GE(Camera2D(shared, 0), 0);
    ASSERT_GE(Camera3D(shared, 0, 1.0f, 64.0f, 32.0f), 0);
    CurrentPostProcessSettings().ev = 1.0f;
    Frames(1);
    const PostChain::Counters& st = PostChain::Stats();
    ASSERT_EQ(st.lastFrameCount, 1u);
    EXPECT_EQ(st.lastFrame[0].frameBuffer, shared);
    EXPECT_EQ(st.lastFrame[0].ev, 1.0f) << "the 3D camera's settings";
    EXPECT_NE(st.lastFrame[0].projection[5], 0.0f) << "the 3D camera's projection";
    ASSERT_GE(Rows::ClearTable("Camera3D"), 0);
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);

    // A UI viewport preview runs only with tag bit 0, into its own output attachment.
    FrameBuffer* preview = MakeFrameBuffer(64, 32);
    FillSceneColour(*preview, Quadrants{});
    Ui::UiViewportFrameBuffers().push_back(Handle(preview));
    ASSERT_GE(Camera2D(preview, 0), 0);
    Frames(1);
    EXPECT_EQ(st.lastFrameCount, 0u);
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
    ASSERT_GE(Camera2D(preview, 1), 0);
    Frames(1);
    ASSERT_EQ(st.lastFrameCount, 1u);
    EXPECT_EQ(st.lastFrame[0].toBackBuffer, 0);
    Graphics::ReadbackResult out =
        Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(), Graphics::ImmediateContext(), preview->output,
                                           "preview output", 4);
    ASSERT_EQ(out.bytes.size(), 64u * 32u * 4u);
    const Quadrants q;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.bytes[c], q.srgb[0][c], 1) << "top-left quadrant";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.bytes[(31 * 64 + 63) * 4 + c], q.srgb[3][c], 1) << "bottom-right";
    Ui::UiViewportFrameBuffers().clear();
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);

    // Seventeen eligible frame buffers: sixteen are processed.
    std::vector<FrameBuffer*> many;
    for (int i = 0; i < 17; ++i) {
        many.push_back(MakeFrameBuffer(16, 16));
        ASSERT_GE(Camera2D(many.back(), 0), 0);
    }
    Frames(1);
    EXPECT_EQ(st.lastFrameCount, 16u);
    for (uint32_t i = 0; i < st.lastFrameCount; ++i) EXPECT_NE(st.lastFrame[i].frameBuffer, many[16]);
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);

    // A handle that names no live frame buffer is no target.
    {
        auto gone = std::make_unique<FrameBuffer>();
        gone->Create(16, 16, 1, true);
        ASSERT_GE(Camera2D(gone.get(), 0), 0);
    }
    Frames(1);
    EXPECT_EQ(st.lastFrameCount, 0u);
}

TEST_P(PostChainHostTest, WorkingSetsGoOnTheFirstFrameWithoutTheirStage) {
    FrameBuffer* fb = MakeFrameBuffer(64, 32);
    ASSERT_GE(Camera2D(fb, 0), 0);
    const uint64_t aa0 = Graphics::AaGpuBytes(), ssao0 = Graphics::SsaoGpuBytes();
    Graphics::AaWorkingSetDesc aa;
    aa.needEdges = 1;
    aa.needBlendWeights = 1;
    ASSERT_TRUE(fb->EnsureAaWorkingSet(64, 32, aa));
    Graphics::SsaoWorkingSetDesc ao;
    ao.enabled = 1;
    ao.needScratch = 1;
    ASSERT_TRUE(fb->EnsureSsaoWorkingSet(64, 32, 64, 32, ao));
    EXPECT_GT(Graphics::AaGpuBytes(), aa0);
    EXPECT_GT(Graphics::SsaoGpuBytes(), ssao0);
    Frames(1);  // default settings: neither stage is planned
    EXPECT_EQ(Graphics::AaGpuBytes(), aa0);
    EXPECT_EQ(Graphics::SsaoGpuBytes(), ssao0);
    EXPECT_EQ(fb->aaBytes, 0u);
    EXPECT_EQ(fb->ssaoBytes, 0u);
}

TEST_P(PostChainHostTest, SkippedPassesSayWhyOncePerProcess) {
    // The reasons are logged once per process, and this test runs more than once.
    static bool firstRun = true;
    const int once = firstRun ? 1 : 0;
    firstRun = false;
    FrameBuffer* fb = MakeFrameBuffer(64, 32);
    fb->outputRtv.Release();
    fb->outputSrv.Release();
    fb->output.Release();
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    ASSERT_GE(Camera2D(fb, 1), 0);  // a preview: its destination is its own (missing) output
    const uint64_t draws = PostChain::Stats().outputDraws;
    Frames(3);
    EXPECT_EQ(PostChain::Stats().outputDraws, draws);
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Post] output pass skipped -- the image on screen is NOT the scene: the "
                               "framebuffer has no display-space output attachment"),
              once);
    Ui::UiViewportFrameBuffers().clear();
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);

    // A scene asking for ambient occlusion and anti-aliasing: both skip, the output still runs.
    FrameBuffer* lit = MakeFrameBuffer(64, 32);
    ASSERT_GE(Camera2D(lit, 0), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoHigh;
    s.aa = kAaSmaa;
    Frames(3);
    EXPECT_EQ(PostChain::Stats().outputDraws, draws + 3);
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] SSAO requested but skipped: the camera's projection is not a usable "
                               "perspective -- orthographic (the Scene view in 2D or Ortho mode), or never rendered"),
              once);
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("not part of this build"), std::string::npos) << m;
}

// A dark-on-light half-plane under a shallow line, drawn without anti-aliasing (a texel is
// dark when its centre is below the line) into the scene colour; the exact dark share of
// each texel is returned.
std::vector<float> FillAliasedShape(FrameBuffer& fb, const std::function<bool(float, float)>& below, uint8_t dark,
                                    uint8_t light) {
    const uint32_t w = fb.width, h = fb.height;
    std::vector<float> cover(size_t(w) * h);
    const bool half = fb.sceneColor->GetDesc().Format == Graphics::TEX_FORMAT_RGBA16_FLOAT;
    std::vector<uint8_t> bytes(size_t(w) * h * (half ? 8 : 4));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int in = 0;
            for (int sy = 0; sy < 16; ++sy)
                for (int sx = 0; sx < 16; ++sx) in += below(x + (sx + 0.5f) / 16, y + (sy + 0.5f) / 16);
            cover[size_t(y) * w + x] = in / 256.0f;
            const uint8_t v = below(x + 0.5f, y + 0.5f) ? dark : light;
            const size_t i = size_t(y) * w + x;
            for (int c = 0; c < 4; ++c) {
                if (half) {
                    const uint16_t hv = Graphics::FloatToHalf(c == 3 ? 1.0f : SrgbToLinear(v / 255.0f));
                    std::memcpy(bytes.data() + i * 8 + c * 2, &hv, 2);
                } else {
                    bytes[i * 4 + c] = c == 3 ? 255 : v;
                }
            }
        }
    Graphics::Box box;
    box.MaxX = w;
    box.MaxY = h;
    Graphics::TextureSubResData sub;
    sub.pData = bytes.data();
    sub.Stride = uint64_t(w) * (half ? 8 : 4);
    Graphics::ImmediateContext()->UpdateTexture(fb.sceneColor, 0, 0, box, sub,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return cover;
}

std::vector<float> FillAliasedEdge(FrameBuffer& fb, uint8_t dark, uint8_t light) {
    const float h = float(fb.height);
    return FillAliasedShape(fb, [h](float x, float y) { return y > 0.3f * x + 0.25f * h; }, dark, light);
}

// The blend-weight pass's diagonal chains, walked texel by texel over read-back edges
// (rg bytes per texel): the top-edge weights of a texel on a 45-degree chain of two or
// more steps, from the area function itself; nullopt where the texel is on no chain.
struct EdgeImage {
    const std::vector<uint8_t>& rg;
    int w, h;
    bool Left(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && rg[(size_t(y) * w + x) * 2] > 0; }
    bool Top(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && rg[(size_t(y) * w + x) * 2 + 1] > 0; }
};

std::optional<std::pair<double, double>> ModelDiagonal(const EdgeImage& e, int x, int y) {
    if (!e.Top(x, y)) return std::nullopt;
    const int m = e.Left(x, y) ? 1 : e.Left(x + 1, y) ? -1 : 0;
    if (m == 0) return std::nullopt;
    auto side = [&](int px, int py) { return m > 0 ? e.Left(px, py) : e.Left(px + 1, py); };
    auto on = [&](int px, int py) { return e.Top(px, py) && side(px, py); };
    int above = 0, below = 0;
    while (above < 19 && on(x + m * (above + 1), y - (above + 1))) ++above;
    while (below < 19 && on(x - m * (below + 1), y + (below + 1))) ++below;
    if (above + below == 0) return std::nullopt;
    const int hx = x + m * above, hy = y - above, lx = x - m * below, ly = y + below;
    int e2 = 0, e1 = 0;
    if (!on(hx + m, hy - 1)) e2 = (e.Top(hx + m, hy) ? 1 : 0) + (side(hx + m, hy - 1) ? 2 : 0);
    if (!on(lx - m, ly + 1)) e1 = (e.Top(lx - m, ly + 1) ? 1 : 0) + (side(lx, ly + 1) ? 2 : 0);
    return Graphics::SmaaTables::DiagonalArea(e1, e2, below, above, 0.0);
}

TEST_P(PostChainHostTest, PostAaBlendsAnAliasedEdgeAndLeavesFlatAreasAlone) {
  for (const uint8_t mode : {kAaSmaa, kAaCmaa2}) {
    SCOPED_TRACE(mode == kAaSmaa ? "smaa" : "cmaa2");
    FrameBuffer* fb = MakeFrameBuffer(96, 64);
    const uint8_t dark = 30, light = 220;
    const std::vector<float> cover = FillAliasedEdge(*fb, dark, light);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));  // a preview: the chain writes its own output
    ASSERT_GE(Camera2D(fb, 1), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    auto frame = [&](uint8_t aa) {
        s.aa = aa;
        Frames(1);
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "aa", 4);
        EXPECT_EQ(r.bytes.size(), size_t(fb->width) * fb->height * 4);
        r.bytes.resize(size_t(fb->width) * fb->height * 4);
        return r.bytes;
    };
    const std::vector<uint8_t> off = frame(kAaOff);
    const std::vector<uint8_t> smaa = frame(mode);
    const uint32_t w = fb->width, h = fb->height;
    auto value = [&](const std::vector<uint8_t>& img, uint32_t x, uint32_t y) { return int(img[(size_t(y) * w + x) * 4]); };
    // Edge texels: those differing from a 4-neighbour in the aliased image.
    std::vector<int> nearEdge(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int v = value(off, x, y);
            const bool edge = (x > 0 && value(off, x - 1, y) != v) || (x + 1 < w && value(off, x + 1, y) != v) ||
                              (y > 0 && value(off, x, y - 1) != v) || (y + 1 < h && value(off, x, y + 1) != v);
            if (!edge) continue;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int nx = int(x) + dx, ny = int(y) + dy;
                    if (nx >= 0 && ny >= 0 && nx < int(w) && ny < int(h)) nearEdge[size_t(ny) * w + nx] = 1;
                }
        }
    size_t farChanged = 0, blended = 0;
    double errOff = 0, errAa = 0;
    const float dl = SrgbToLinear(dark / 255.0f), ll = SrgbToLinear(light / 255.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (!nearEdge[i]) {
                for (int c = 0; c < 4; ++c) farChanged += smaa[i * 4 + c] != off[i * 4 + c];
                continue;
            }
            const int v = value(smaa, x, y);
            blended += v > dark + 4 && v < light - 4;
            // Against the exact coverage, in linear light, on the texels the line crosses.
            if (cover[i] > 0.0f && cover[i] < 1.0f) {
                const float want = cover[i] * dl + (1 - cover[i]) * ll;
                errOff += std::abs(SrgbToLinear(value(off, x, y) / 255.0f) - want);
                errAa += std::abs(SrgbToLinear(v / 255.0f) - want);
            }
        }
    EXPECT_EQ(farChanged, 0u) << "texels farther than 3 from an edge are left as they were";
    EXPECT_GT(blended, size_t(w) / 2) << "edge texels take intermediate values";
    EXPECT_LT(errAa, 0.7 * errOff) << "the blend moves the edge towards its true coverage";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int v = value(off, x, y);
            EXPECT_TRUE(v == dark || v == light) << x << "," << y << " " << v << ": the aa=off frame is the input";
        }
    for (const std::string& m : QvTest::LogMessages()) {
        EXPECT_EQ(m.find("post-AA requested but skipped"), std::string::npos) << m;
        if (m.find("[ERROR]") != std::string::npos) {
            EXPECT_EQ(m.find("SMAA"), std::string::npos) << m;
        }
    }
    Ui::UiViewportFrameBuffers().clear();
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
  }
}

TEST_P(PostChainHostTest, SmaaBlendsDiagonalLinesAsItsModelDoes) {
    // A shape whose upper sides are shallower and whose lower sides are steeper than 45
    // degrees, on both sides of the middle: chains of steps rising left and right, ending
    // in flat and in steep edges.
    FrameBuffer* fb = MakeFrameBuffer(64, 64);
    const uint8_t dark = 30, light = 220;
    auto inside = [](float x, float y) {
        const float dx = std::abs(x - 32.3f), dy = y - 30.6f;
        return dy < 0 ? 0.8f * dx - dy < 20.0f : dx + 0.8f * dy < 25.0f;
    };
    const std::vector<float> cover = FillAliasedShape(*fb, inside, dark, light);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    ASSERT_GE(Camera2D(fb, 1), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    auto read = [&](Graphics::ITexture* tex, uint32_t bpt) {
        Graphics::ReadbackResult r =
            Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(), Graphics::ImmediateContext(), tex, "diag", bpt);
        EXPECT_EQ(r.bytes.size(), size_t(fb->width) * fb->height * bpt);
        r.bytes.resize(size_t(fb->width) * fb->height * bpt);
        return r.bytes;
    };
    s.aa = kAaOff;
    Frames(1);
    const std::vector<uint8_t> off = read(fb->output, 4);
    s.aa = kAaSmaa;
    Frames(1);
    const std::vector<uint8_t> out = read(fb->output, 4);
    ASSERT_TRUE(fb->aaEdges && fb->aaBlendWeights);
    const std::vector<uint8_t> edges = read(fb->aaEdges, 2), weights = read(fb->aaBlendWeights, 4);
    const int w = int(fb->width), h = int(fb->height);
    const EdgeImage e{edges, w, h};

    // The edge pass: luma steps of at least the threshold, kept unless a neighbouring step is
    // more than twice as large.
    {
        auto luma = [&](int x, int y) {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
            const uint8_t* c = off.data() + (size_t(y) * w + x) * 4;
            return 0.2126f * SrgbToLinear(c[0] / 255.0f) + 0.7152f * SrgbToLinear(c[1] / 255.0f) +
                   0.0722f * SrgbToLinear(c[2] / 255.0f);
        };
        int wrongEdges = 0, edgeTexels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float l = luma(x, y), dl = std::abs(l - luma(x - 1, y)), dt = std::abs(l - luma(x, y - 1));
                bool el = dl >= 0.1f, et = dt >= 0.1f;
                const float far = std::max({std::abs(l - luma(x + 1, y)), std::abs(l - luma(x, y + 1)),
                                            std::abs(luma(x - 1, y) - luma(x - 2, y)),
                                            std::abs(luma(x, y - 1) - luma(x, y - 2)), dl, dt});
                el = el && 2.0f * dl >= far;
                et = et && 2.0f * dt >= far;
                edgeTexels += el || et;
                wrongEdges += e.Left(x, y) != el || e.Top(x, y) != et;
            }
        EXPECT_EQ(wrongEdges, 0);
        EXPECT_GT(edgeTexels, 140);
    }

    // The blend-weight pass: every texel on a chain carries the area function's weights.
    int chained = 0, leaning = 0, wrongWeights = 0;
    std::string firstWrong;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto a = ModelDiagonal(e, x, y);
            if (!a) continue;
            ++chained;
            const int r = int(std::lround(a->first * 255)), g = int(std::lround(a->second * 255));
            leaning += r != 32 || g != 32;
            const uint8_t* got = weights.data() + (size_t(y) * w + x) * 4;
            if (std::abs(got[0] - r) > 1 || std::abs(got[1] - g) > 1) {
                if (wrongWeights++ == 0)
                    firstWrong = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got[0]) +
                                 " " + std::to_string(got[1]) + " want " + std::to_string(r) + " " + std::to_string(g);
            }
        }
    EXPECT_GT(chained, 80) << "the shape's sides are chains of steps";
    EXPECT_GT(leaning, 80) << "chains ending in flat or steep edges lean off 45 degrees";
    EXPECT_EQ(wrongWeights, 0) << "first: " << firstWrong;

    // The neighbourhood blend, in linear light, from the read-back weights.
    auto lin = [&](int x, int y, int c) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return SrgbToLinear(off[(size_t(y) * w + x) * 4 + c] / 255.0f);
    };
    auto weight = [&](int x, int y, int c) { return weights[(size_t(y) * w + x) * 4 + c] / 255.0f; };
    int wrongColour = 0;
    std::string firstColour;
    double errOff = 0, errAa = 0;
    const float dl = SrgbToLinear(dark / 255.0f), ll = SrgbToLinear(light / 255.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float ax = x + 1 < w ? weight(x + 1, y, 3) : 0.0f, ay = y + 1 < h ? weight(x, y + 1, 1) : 0.0f;
            const float az = weight(x, y, 2), aw = weight(x, y, 0);
            for (int c = 0; c < 3; ++c) {
                float v = lin(x, y, c);
                if (ax + ay + az + aw >= 1e-5f) {
                    const bool horizontal = std::max(ax, az) > std::max(ay, aw);
                    const int dx = horizontal ? 1 : 0, dy = horizontal ? 0 : 1;
                    const float w1 = horizontal ? ax : ay, w2 = horizontal ? az : aw;
                    const float c1 = (1 - w1) * lin(x, y, c) + w1 * lin(x + dx, y + dy, c);
                    const float c2 = (1 - w2) * lin(x, y, c) + w2 * lin(x - dx, y - dy, c);
                    v = (c1 * w1 + c2 * w2) / std::max(w1 + w2, 1e-5f);
                }
                const int got = out[(size_t(y) * w + x) * 4 + c];
                if (std::abs(got - LinearToSrgbByte(v)) > 2 && wrongColour++ == 0)
                    firstColour = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got) +
                                  " want " + std::to_string(LinearToSrgbByte(v));
            }
            const size_t i = size_t(y) * w + x;
            if (cover[i] > 0.0f && cover[i] < 1.0f) {
                const float want = cover[i] * dl + (1 - cover[i]) * ll;
                errOff += std::abs(lin(x, y, 0) - want);
                errAa += std::abs(SrgbToLinear(out[i * 4] / 255.0f) - want);
            }
        }
    EXPECT_EQ(wrongColour, 0) << "first: " << firstColour;
    EXPECT_LT(errAa, 0.4 * errOff) << "the blend moves the sides towards their true coverage";
    Ui::UiViewportFrameBuffers().clear();
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
}

// The conservative morphological pass, pixel by pixel on the CPU from the input's sRGB
// bytes: colour edges with local contrast adaptation, Z-shaped lines only, the blended
// colour through the working colour's 11-11-10 packing; returns the output's sRGB bytes
// and counts the edges the adaptation dropped.
struct ConservativeModel {
    const std::vector<uint8_t>& srgb;
    int w, h;
    int dropped = 0;
    // How much stronger a meeting edge must be to drop an edge; infinite: no adaptation.
    float contrastFactor = 2.0f;
    float Lin(int x, int y, int c) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return SrgbToLinear(srgb[(size_t(y) * w + x) * 4 + c] / 255.0f);
    }
    float Strength(int ax, int ay, int bx, int by) const {
        auto out = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h; };
        if (out(ax, ay) || out(bx, by)) return 0.0f;
        float m = 0;
        for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(std::sqrt(Lin(ax, ay, c)) - std::sqrt(Lin(bx, by, c))));
        return m;
    }
    bool IsEdge(int x, int y, bool vertical) {
        const int qx = x + (vertical ? 1 : 0), qy = y + (vertical ? 0 : 1), nx = vertical ? 0 : 1, ny = vertical ? 1 : 0;
        const float st = Strength(x, y, qx, qy);
        if (st <= 0.1f) return false;
        const float m = std::max(std::max(Strength(x, y, x - nx, y - ny), Strength(qx, qy, qx - nx, qy - ny)),
                                 std::max(Strength(x, y, x + nx, y + ny), Strength(qx, qy, qx + nx, qy + ny)));
        if (contrastFactor * st >= m) return true;
        ++dropped;
        return false;
    }
    enum : unsigned { kL = 1, kT = 2, kR = 4, kB = 8 };
    std::vector<unsigned> mask;
    unsigned Edges(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? 0u : mask[size_t(y) * w + x]; }
    // Share of the pixel below/right of the line through edge `bit` of (x, y) (first) and of
    // the pixel across it (second).
    std::pair<double, double> Share(int x, int y, unsigned bit, int ax, int ay, int cx, int cy, unsigned cross) const {
        int left = 0, right = 0;
        if (!(Edges(x, y) & cross))
            while (left < 32 && (Edges(x - ax * (left + 1), y - ay * (left + 1)) & bit) &&
                   !(Edges(x - ax * left, y - ay * left) & cross))
                ++left;
        while (right < 32 && (Edges(x + ax * (right + 1), y + ay * (right + 1)) & bit) &&
               !(Edges(x + ax * (right + 1), y + ay * (right + 1)) & cross))
            ++right;
        const int sx = x - ax * left, sy = y - ay * left, ex = x + ax * (right + 1), ey = y + ay * (right + 1);
        auto code = [&](int px, int py) {  // crossing on this side only: below (3); across only: above (1)
            const bool b = Edges(px, py) & cross, a = Edges(px + cx, py + cy) & cross;
            return a == b ? 0 : b ? 3 : 1;
        };
        const int e1 = code(sx, sy), e2 = code(ex, ey);
        if (e1 == 0 || e2 == 0 || e1 == e2) return {0.0, 0.0};  // not a Z
        return Graphics::SmaaTables::OrthogonalArea(e1, e2, left, right, 0.0);
    }
    std::vector<uint8_t> Run(int& blendedPixels) {
        mask.assign(size_t(w) * h, 0u);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned m = 0;
                if (IsEdge(x - 1, y, true)) m |= kL;
                if (IsEdge(x, y - 1, false)) m |= kT;
                if (IsEdge(x, y, true)) m |= kR;
                if (IsEdge(x, y, false)) m |= kB;
                mask[size_t(y) * w + x] = m;
            }
        std::vector<uint8_t> out = srgb;
        blendedPixels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned m = Edges(x, y);
                if (!m) continue;
                const double up = (m & kT) ? Share(x, y, kT, 1, 0, 0, -1, kL).first : 0.0;
                const double down = (m & kB) ? Share(x, y + 1, kT, 1, 0, 0, -1, kL).second : 0.0;
                const double lf = (m & kL) ? Share(x, y, kL, 0, 1, -1, 0, kT).first : 0.0;
                const double rt = (m & kR) ? Share(x + 1, y, kL, 0, 1, -1, 0, kT).second : 0.0;
                const double total = up + down + lf + rt;
                if (total * 255.0 < 0.5) continue;
                ++blendedPixels;
                const double scale = total > 1.0 ? 1.0 / total : 1.0;
                for (int c = 0; c < 3; ++c) {
                    const double v = Lin(x, y, c) * (1.0 - total * scale) +
                                     scale * (up * Lin(x, y - 1, c) + down * Lin(x, y + 1, c) + lf * Lin(x - 1, y, c) +
                                              rt * Lin(x + 1, y, c));
                    const double steps = c == 2 ? 1023.0 : 2047.0;  // the working colour's packing
                    const double packed = std::round(std::clamp(v, 0.0, 1.0) * steps) / steps;
                    out[(size_t(y) * w + x) * 4 + c] = uint8_t(LinearToSrgbByte(float(packed)));
                }
            }
        return out;
    }
};

TEST_P(PostChainHostTest, Cmaa2BlendsZShapesOnlyAsItsModelDoes) {
    // A shallow slope (steps that are Z shapes), a rectangle (straight sides and L corners),
    // a moderate edge meeting a strong one (dropped by the local contrast adaptation), a
    // coloured slope whose luma step is below the threshold but whose green and blue steps
    // are above it, and a moderate slope whose first step ends on a strong edge: the
    // adaptation drops that end and with it the step's blend.
    FrameBuffer* fb = MakeFrameBuffer(64, 48);
    const uint32_t w = fb->width, h = fb->height;
    const bool half = fb->sceneColor->GetDesc().Format == Graphics::TEX_FORMAT_RGBA16_FLOAT;
    auto shade = [](int x, int y) -> std::array<uint8_t, 3> {
        auto grey = [](uint8_t v) { return std::array<uint8_t, 3>{v, v, v}; };
        if (x >= 36 && y * 10 < x - 36) return {220, 190, 255};
        if (x >= 36 && y >= 43) {
            if (x < 40 && y == 47) return grey(30);
            return grey(x >= 40 && y >= std::max(45, 47 - (x - 40) / 8) ? 160 : 120);
        }
        if (x < 36 && y > 0.3f * (x + 0.5f) + 6.0f) return grey(30);
        if (x >= 42 && x < 58 && y >= 6 && y < 16) return grey(30);
        if (x >= 56 && x < 58 && y >= 22 && y < 42) return grey(30);
        if (x >= 42 && x < 56 && y >= 24 && y < 32) return grey(120);
        if (x >= 42 && x < 56 && y >= 32 && y < 40) return grey(160);
        return grey(220);
    };
    std::vector<uint8_t> bytes(size_t(w) * h * (half ? 8 : 4));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = size_t(y) * w + x;
                const uint8_t v = c == 3 ? 255 : shade(int(x), int(y))[c];
                if (half) {
                    const uint16_t hv = Graphics::FloatToHalf(c == 3 ? 1.0f : SrgbToLinear(v / 255.0f));
                    std::memcpy(bytes.data() + i * 8 + c * 2, &hv, 2);
                } else {
                    bytes[i * 4 + c] = c == 3 ? 255 : v;
                }
            }
    Graphics::Box box;
    box.MaxX = w;
    box.MaxY = h;
    Graphics::TextureSubResData sub;
    sub.pData = bytes.data();
    sub.Stride = uint64_t(w) * (half ? 8 : 4);
    Graphics::ImmediateContext()->UpdateTexture(fb->sceneColor, 0, 0, box, sub,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    ASSERT_GE(Camera2D(fb, 1), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    auto frame = [&](uint8_t aa) {
        s.aa = aa;
        Frames(1);
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "cmaa", 4);
        EXPECT_EQ(r.bytes.size(), size_t(w) * h * 4);
        r.bytes.resize(size_t(w) * h * 4);
        return r.bytes;
    };
    const std::vector<uint8_t> off = frame(kAaOff);
    const std::vector<uint8_t> out = frame(kAaCmaa2);
    ConservativeModel model{off, int(w), int(h), 0, 2.0f, {}};
    int blended = 0;
    const std::vector<uint8_t> want = model.Run(blended);
    int wrong = 0, changed = 0;
    std::string first;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * w + x) * 4 + c;
                changed += c == 0 && out[i] != off[i];
                if (std::abs(int(out[i]) - int(want[i])) > 2 && wrong++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(out[i]) +
                            " want " + std::to_string(want[i]) + " was " + std::to_string(off[i]);
            }
    EXPECT_EQ(wrong, 0) << "first: " << first;
    EXPECT_GT(blended, 36) << "the slope's steps blend";
    EXPECT_GT(changed, 36);
    EXPECT_GT(model.dropped, 4) << "the moderate edge beside the strong one is dropped at its ends";
    int colourChanged = 0;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 36; x < w; ++x) {
            const size_t i = (size_t(y) * w + x) * 4 + 1;
            colourChanged += out[i] != off[i];
        }
    EXPECT_GT(colourChanged, 8) << "the coloured slope's steps blend";
    // Without the adaptation the moderate slope's first step would blend as a Z.
    ConservativeModel plain{off, int(w), int(h), 0, std::numeric_limits<float>::infinity(), {}};
    int plainBlended = 0;
    const std::vector<uint8_t> unadapted = plain.Run(plainBlended);
    int differs = 0;
    for (size_t i = 0; i < out.size(); ++i) differs += (i % 4) != 3 && std::abs(int(out[i]) - int(unadapted[i])) > 2;
    EXPECT_GT(differs, 0) << "the output is the same with and without the adaptation";
    // The rectangle's sides and corners, and the bar's, keep their pixels.
    for (uint32_t y = 4; y < 44; ++y)
        for (uint32_t x = 40; x < 60; ++x) {
            const size_t i = (size_t(y) * w + x) * 4;
            EXPECT_EQ(out[i], off[i]) << x << "," << y;
        }
    Ui::UiViewportFrameBuffers().clear();
    ASSERT_GE(Rows::ClearTable("Camera2D"), 0);
}

TEST_P(PostChainHostTest, RefusedAaWorkingSetsSkipWithTheirReasons) {
    // The reasons are logged once per process, and this test runs more than once.
    static bool firstRun = true;
    const int once = firstRun ? 1 : 0;
    firstRun = false;
    FrameBuffer* fb = MakeFrameBuffer(40, 24);
    FillAliasedEdge(*fb, 30, 220);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    ASSERT_GE(Camera2D(fb, 1), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    const uint64_t draws = PostChain::Stats().outputDraws;
    struct Case {
        uint8_t aa;
        const char* buffer;  // refused once
        const char* reason;
    };
    const Case cases[] = {{kAaCmaa2, "AA ShapeCandidates", "the CMAA2 working set could not be allocated"},
                          {kAaCmaa2, "AA IndirectArgs", "the CMAA2 working set could not be allocated"}};
    for (const Case& c : cases) {
        fb->ReleaseAaWorkingSet();
        s.aa = c.aa;
        Graphics::GpuCompute::Detail::FailNextBufferNamed(c.buffer);
        Frames(1);
        EXPECT_EQ(fb->aaBytes, 0u) << c.buffer;
        Frames(1);  // the next frame asks again and gets it
        EXPECT_GT(fb->aaBytes, 0u) << c.buffer;
    }
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] post-AA requested but skipped: the CMAA2 working set could not be "
                               "allocated"),
              once);
    EXPECT_EQ(PostChain::Stats().outputDraws, draws + 4) << "the output pass runs on every frame";
    Ui::UiViewportFrameBuffers().clear();
}

TEST_P(PostChainHostTest, AntiAliasedOutputReachesTheBackBuffer) {
    FrameBuffer* fb = MakeFrameBuffer();
    const uint8_t dark = 30, light = 220;
    FillAliasedEdge(*fb, dark, light);
    ASSERT_GE(Camera2D(fb, 0), 0);  // destination: the back buffer
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    auto output = [&] {
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "out", 4);
        EXPECT_EQ(r.bytes.size(), size_t(width_) * height_ * 4);
        r.bytes.resize(size_t(width_) * height_ * 4);
        return r.bytes;
    };
    auto differing = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
        size_t n = 0;
        for (size_t i = 0; i < size_t(width_) * height_; ++i)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c])) > tolerance) {
                    ++n;
                    break;
                }
        return n;
    };
    s.aa = kAaOff;
    const std::vector<uint8_t> off = Screenshot();
    std::vector<uint8_t> smaaOutput;
    for (const uint8_t mode : {kAaCmaa2, kAaSmaa}) {
        SCOPED_TRACE(mode == kAaSmaa ? "smaa" : "cmaa2");
        s.aa = mode;
        const std::vector<uint8_t> aa = Screenshot();
        smaaOutput = output();
        EXPECT_EQ(differing(aa, smaaOutput, 1), 0u) << "the back buffer is the anti-aliased output attachment";
        EXPECT_GT(differing(aa, off, 4), size_t(width_) / 2) << "the edge texels differ from the aliased frame";
        EXPECT_LT(differing(aa, off, 0), size_t(width_) * 8) << "only the edge texels differ";
    }

    // Without an anti-aliasing stage the output pass writes the back buffer itself: a new
    // picture reaches the screen while the output attachment keeps the last one.
    FillSceneColour(*fb, Quadrants{});
    s.aa = kAaOff;
    const std::vector<uint8_t> quadrants = Screenshot();
    const Quadrants q;
    EXPECT_EQ(Mismatches(quadrants, width_, height_,
                         [&](uint32_t x, uint32_t y) {
                             const int quad = (y < height_ / 2 ? 0 : 2) + (x < width_ / 2 ? 0 : 1);
                             return std::array<int, 3>{q.srgb[quad][0], q.srgb[quad][1], q.srgb[quad][2]};
                         },
                         nullptr),
              0u);
    EXPECT_EQ(differing(output(), smaaOutput, 0), 0u);
}

// Depth of a view from the origin along +z at z = 3 - k |x| (k 0: a wall facing the camera,
// k 1: a concave corner with its crease at x = 0), written into the frame buffer's depth
// for the camera's projection; each texel's world x is returned.
std::vector<float> FillCornerDepth(FrameBuffer& fb, const float e[16], float k) {
    const uint32_t w = fb.width, h = fb.height;
    std::vector<uint32_t> texels(size_t(w) * h);
    std::vector<float> worldX(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float nx = (x + 0.5f) / w * 2 - 1, ny = 1 - (y + 0.5f) / h * 2;
            const float dx = nx / e[0], dy = ny / e[5];
            (void)dy;
            const float t = 3.0f / (1.0f + k * std::fabs(dx));  // the depth along the ray's z
            const float ndc = e[10] + e[14] / t;
            const double device = (ndc + 1.0) * 0.5;
            texels[size_t(y) * w + x] = uint32_t(std::lround(std::clamp(device, 0.0, 1.0) * 16777215.0));
            worldX[size_t(y) * w + x] = t * dx;
        }
    Graphics::Box box;
    box.MaxX = w;
    box.MaxY = h;
    Graphics::TextureSubResData sub;
    sub.pData = texels.data();
    sub.Stride = uint64_t(w) * 4;
    Graphics::ImmediateContext()->UpdateTexture(fb.depth, 0, 0, box, sub,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    return worldX;
}

// The kernels, constant buffers and grading texture the chain makes on first use belong to
// that boot's device: one kept past its shutdown held the old device alive, and binding the
// next boot's resources released it in the middle of a frame (a crash in the driver).
TEST_P(PostChainHostTest, NothingTheChainMadeOutlivesItsDevice) {
    FrameBuffer* fb = MakeFrameBuffer();
    FillAliasedEdge(*fb, 30, 220);
    ASSERT_GE(Camera2D(fb, 0), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    for (const uint8_t mode : {kAaCmaa2, kAaSmaa}) {
        s.aa = mode;
        Frames(2);
    }
    Ui::UiViewportFrameBuffers().clear();
    frameBuffers_.clear();
    PostProcess::ResetSettings();
    EngineHost::Shutdown();
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), 0) << "objects of the shut-down device are still held";
    BootHost();
}

TEST_P(PostChainHostTest, AmbientOcclusionDarkensACreaseAndNotAFlatWall) {
    // The apply pipelines belong to the lit-3d family, which this boot does not build.
    if (!Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SsaoApply)) {
        Graphics::PipelineStateCache::CreateSsaoApply(false);
        Graphics::PipelineStateCache::CreateSsaoApply(true);
    }
    ASSERT_TRUE(Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SsaoApply));
    const uint32_t w = 96, h = 64;
    FrameBuffer* fb = MakeFrameBuffer(w, h);
    Quadrants grey;
    for (auto& q : grey.srgb) q[0] = q[1] = q[2] = 180;
    FillSceneColour(*fb, grey);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    const float fov = 60.0f * 3.14159265f / 180.0f;
    ASSERT_GE(Camera3D(fb, 1, fov, float(w), float(h)), 0);
    PostCameraLens lens;
    lens.fov = fov;
    lens.viewportW = float(w);
    lens.viewportH = float(h);
    lens.nearPlane = 0.1f;
    lens.farPlane = 100.0f;
    float e[16];
    PostChain::ProjectionForCamera(lens, e);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.tonemap = kTonemapNone;
    s.ev = 0.0f;
    s.aa = kAaOff;
    auto frame = [&](uint8_t ssao, uint8_t technique) {
        s.ssao = ssao;
        s.aoTechnique = technique;
        FillSceneColour(*fb, grey);
        Frames(1);
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "ao", 4);
        r.bytes.resize(size_t(w) * h * 4);
        std::vector<float> lum(size_t(w) * h);
        for (size_t i = 0; i < lum.size(); ++i) lum[i] = SrgbToLinear(r.bytes[i * 4 + 1] / 255.0f);
        return lum;
    };
    FillCornerDepth(*fb, e, 0.0f);
    const std::vector<float> plain = frame(kSsaoOff, kAoXeGtao);
    for (const uint8_t technique : {kAoXeGtao, kAoClassicSsao})
        for (const uint8_t quality : {kSsaoLow, kSsaoMedium, kSsaoHigh, kSsaoUltra}) {
            SCOPED_TRACE(std::string(technique == kAoXeGtao ? "XeGTAO" : "classic") + " quality " +
                         std::to_string(quality));
            FillCornerDepth(*fb, e, 0.0f);
            const std::vector<float> wall = frame(quality, technique);
            float worst = 1.0f;
            for (size_t i = 0; i < wall.size(); ++i) worst = std::min(worst, wall[i] / plain[i]);
            EXPECT_GE(worst, 0.98f) << "a flat wall keeps its brightness";
            const std::vector<float> worldX = FillCornerDepth(*fb, e, 1.0f);
            const std::vector<float> corner = frame(quality, technique);
            // The wall's centre: the texel on the middle row nearest x = -1.1, far from the crease.
            size_t centre = 0;
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = size_t(h / 2) * w + x;
                if (std::fabs(worldX[i] + 1.1f) < std::fabs(worldX[centre] + 1.1f)) centre = i;
            }
            size_t crease = 0, bright = 0;
            for (uint32_t y = 2; y + 2 < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    // On the walls at 45 degrees a texel lies sqrt(2) |x| from the crease.
                    if (std::sqrt(2.0f) * std::fabs(worldX[i]) >= 0.2f) continue;
                    ++crease;
                    bright += corner[i] > 0.9f * corner[centre];
                }
            EXPECT_GT(crease, 0u);
            EXPECT_EQ(bright, 0u) << "of " << crease << " texels near the crease; centre " << corner[centre]
                                  << " crease middle " << corner[size_t(h / 2) * w + w / 2];
        }
    for (const std::string& m : QvTest::LogMessages()) EXPECT_EQ(m.find("SSAO requested but skipped"), std::string::npos) << m;
    Ui::UiViewportFrameBuffers().clear();
}

// The ambient-occlusion main pass at three slices of three steps, texel by texel on the CPU
// from the working depth's first level (view depths): Hilbert-curve noise through R2, the
// horizons of both sides of each slice, the cosine-weighted visible arc, and the bent normal
// as the mean visible direction. Returns (visibility, bent normal) per texel and counts the
// samples that fell where the mip choice is a coin toss.
struct HorizonModel {
    const std::vector<float>& depth;  // level 0, w x h
    const GTAOConstants& g;
    int w, h;
    std::vector<std::vector<float>> levels;
    int ambiguous = 0;
    std::array<float, 3> plainNormal{};  // of the last texel
    void BuildLevels() {
        levels.assign(5, {});
        levels[0] = depth;
        for (int l = 1; l < 5; ++l) {
            const int pw = std::max(w >> (l - 1), 1), ph = std::max(h >> (l - 1), 1);
            const int lw = std::max(w >> l, 1), lh = std::max(h >> l, 1);
            levels[l].assign(size_t(lw) * lh, 0.0f);
            for (int y = 0; y < lh; ++y)
                for (int x = 0; x < lw; ++x) {
                    auto at = [&](int dx, int dy) {
                        return levels[l - 1][size_t(std::min(2 * y + dy, ph - 1)) * pw + std::min(2 * x + dx, pw - 1)];
                    };
                    levels[l][size_t(y) * lw + x] =
                        l == 1 ? (((at(0, 0) + at(1, 0)) + at(0, 1)) + at(1, 1)) * 0.25f
                               : 0.25f * (((at(0, 0) + at(1, 0)) + at(0, 1)) + at(1, 1));
                }
        }
    }
    float DepthAt(float u, float v, float mip) {
        const float frac = mip - std::floor(mip);
        if (std::fabs(frac - 0.5f) < 0.01f) ++ambiguous;
        const int l = std::clamp(int(std::ceil(mip + 0.5f)) - 1, 0, 4);
        const int lw = std::max(w >> l, 1), lh = std::max(h >> l, 1);
        const int x = std::clamp(int(std::floor(u * lw)), 0, lw - 1), y = std::clamp(int(std::floor(v * lh)), 0, lh - 1);
        return levels[l][size_t(y) * lw + x];
    }
    std::array<float, 3> View(float u, float v, float mip) {
        const float z = DepthAt(u, v, mip);
        return {(u * g.ndcToViewMul[0] + g.ndcToViewAdd[0]) * z, (v * g.ndcToViewMul[1] + g.ndcToViewAdd[1]) * z, z};
    }
    static uint32_t Hilbert(uint32_t x, uint32_t y) {
        x &= 63u;
        y &= 63u;
        uint32_t d = 0;
        for (uint32_t s = 32; s > 0; s >>= 1) {
            const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
            d += s * s * ((3 * rx) ^ ry);
            if (ry == 0) {
                if (rx == 1) {
                    x = 63 - x;
                    y = 63 - y;
                }
                std::swap(x, y);
            }
        }
        return d;
    }
    std::array<float, 4> Texel(int px, int py) {
        using V = std::array<float, 3>;
        auto sub = [](V a, V b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
        auto dot = [](V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        auto scale = [](V a, float k) { return V{a[0] * k, a[1] * k, a[2] * k}; };
        auto add = [](V a, V b) { return V{a[0] + b[0], a[1] + b[1], a[2] + b[2]}; };
        auto cross = [](V a, V b) { return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
        auto len = [&](V a) { return std::sqrt(dot(a, a)); };
        auto norm = [&](V a) { return scale(a, 1.0f / len(a)); };
        const float pxu = g.viewportPixelSize[0], pxv = g.viewportPixelSize[1];
        const float u = (px + 0.5f) * pxu, v = (py + 0.5f) * pxv;
        const V c = View(u, v, 0), l = View(u - pxu, v, 0), r = View(u + pxu, v, 0), t = View(u, v - pxv, 0),
                b = View(u, v + pxv, 0);
        auto same = [&](V m, V p) { return std::fabs(p[2] - c[2]) < std::fabs(c[2] - m[2]) ? sub(p, c) : sub(c, m); };
        V normal = norm(cross(same(t, b), same(l, r)));
        if (dot(normal, scale(c, -1.0f)) < 0.0f) normal = scale(normal, -1.0f);
        const V viewVec = norm(scale(c, -1.0f));
        const float pi = 3.14159265f;
        const float radius = g.effectRadius * g.radiusMultiplier;
        const float falloffRange = g.effectFalloffRange * radius, falloffFrom = radius - falloffRange;
        const float screenRadius = radius / std::max(g.ndcToViewMulXPixelSize[0] * c[2], 1e-6f);
        const uint32_t index = Hilbert(uint32_t(px), uint32_t(py)) + 288u * (uint32_t(g.noiseIndex) % 64u);
        auto fract = [](float x) { return x - std::floor(x); };
        const float noiseSlice = fract(0.5f + float(index) * 0.75487766624669276f);
        const float noiseStep = fract(0.5f + float(index) * 0.56984029099805327f);
        const int slices = 3, steps = 3;
        float visibility = 0, unoccluded = 0;
        V bent{0, 0, 0};
        for (int slice = 0; slice < slices; ++slice) {
            const float phi = (float(slice) + noiseSlice) * pi / float(slices);
            const float ox = std::cos(phi), oy = std::sin(phi);
            const V dir{ox, -oy, 0.0f};
            const V ortho = sub(dir, scale(viewVec, dot(dir, viewVec)));
            const V axis = norm(cross(ortho, viewVec));
            const V projN = sub(normal, scale(axis, dot(normal, axis)));
            const float projLen = len(projN);
            const float cosN = std::clamp(dot(projN, viewVec) / std::max(projLen, 1e-6f), 0.0f, 1.0f);
            const float n = (dot(ortho, projN) < 0.0f ? -1.0f : 1.0f) * std::acos(cosN);
            const float lowCos0 = std::cos(n + 0.5f * pi), lowCos1 = std::cos(n - 0.5f * pi);
            float horizon0 = lowCos0, horizon1 = lowCos1;
            for (int step = 0; step < steps; ++step) {
                float sd = (float(step) + noiseStep) / float(steps);
                sd = std::pow(sd, g.sampleDistributionPower);
                const float dist = sd * screenRadius + 1.5f;
                const float mip = std::clamp(std::log2(dist) - g.depthMipSamplingOffset, 0.0f, 4.0f);
                const float du = ox * dist * pxu, dv = oy * dist * pxv;
                const V d0 = sub(View(u + du, v + dv, mip), c), d1 = sub(View(u - du, v - dv, mip), c);
                const float len0 = len(d0), len1 = len(d1);
                const float w0 = std::clamp((falloffFrom + falloffRange - len0) / falloffRange, 0.0f, 1.0f);
                const float w1 = std::clamp((falloffFrom + falloffRange - len1) / falloffRange, 0.0f, 1.0f);
                const float c0 = dot(scale(d0, 1.0f / std::max(len0, 1e-6f)), viewVec);
                const float c1 = dot(scale(d1, 1.0f / std::max(len1, 1e-6f)), viewVec);
                horizon0 = std::max(horizon0, lowCos0 + (c0 - lowCos0) * w0);
                horizon1 = std::max(horizon1, lowCos1 + (c1 - lowCos1) * w1);
            }
            float h0 = -std::acos(std::clamp(horizon1, -1.0f, 1.0f));
            float h1 = std::acos(std::clamp(horizon0, -1.0f, 1.0f));
            h0 = n + std::clamp(h0 - n, -0.5f * pi, 0.5f * pi);
            h1 = n + std::clamp(h1 - n, -0.5f * pi, 0.5f * pi);
            const float arc0 = (cosN + 2.0f * h0 * std::sin(n) - std::cos(2.0f * h0 - n)) * 0.25f;
            const float arc1 = (cosN + 2.0f * h1 * std::sin(n) - std::cos(2.0f * h1 - n)) * 0.25f;
            visibility += projLen * (arc0 + arc1);
            unoccluded += projLen * (cosN + n * std::sin(n));
            // Mean visible direction over theta in [h0, h1], cos(theta - n) |sin theta| d theta,
            // summed numerically here (the kernel uses the closed form).
            float bx = 0, bz = 0;
            const int kSteps = 2000;
            for (int k = 0; k < kSteps; ++k) {
                const float th = h0 + (h1 - h0) * (k + 0.5f) / kSteps;
                const float wgt = std::cos(th - n) * std::fabs(std::sin(th)) * (h1 - h0) / kSteps;
                bx += std::sin(th) * wgt;
                bz += std::cos(th) * wgt;
            }
            bent = add(bent, scale(add(scale(norm(ortho), bx), scale(viewVec, bz)), projLen));
        }
        visibility = std::clamp(visibility / std::max(unoccluded, 1e-6f), 0.0f, 1.0f);
        visibility = std::max(std::pow(visibility, g.finalValuePower), 0.03f);
        bent = len(bent) > 1e-6f ? norm(bent) : normal;
        plainNormal = normal;
        return {bent[0], bent[1], bent[2], visibility};
    }
};

TEST_P(PostChainHostTest, XeGtaoTermsAndBentNormalsFollowTheirModel) {
    if (!Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SsaoApply)) {
        Graphics::PipelineStateCache::CreateSsaoApply(false);
        Graphics::PipelineStateCache::CreateSsaoApply(true);
    }
    const uint32_t w = 64, h = 48;
    FrameBuffer* fb = MakeFrameBuffer(w, h);
    Quadrants grey;
    for (auto& q : grey.srgb) q[0] = q[1] = q[2] = 180;
    FillSceneColour(*fb, grey);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    const float fov = 60.0f * 3.14159265f / 180.0f;
    ASSERT_GE(Camera3D(fb, 1, fov, float(w), float(h)), 0);
    PostCameraLens lens;
    lens.fov = fov;
    lens.viewportW = float(w);
    lens.viewportH = float(h);
    lens.nearPlane = 0.1f;
    lens.farPlane = 100.0f;
    float e[16];
    PostChain::ProjectionForCamera(lens, e);
    // A tilted floor-like plane on the left and a nearer wall on the right: a step whose
    // far side the near wall occludes, and normals that lean.
    std::vector<uint32_t> texels(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float z = x < 36 ? 3.0f + 0.02f * (float(y) - 24.0f) : 2.5f;
            const double device = (e[10] + e[14] / z + 1.0) * 0.5;
            texels[size_t(y) * w + x] = uint32_t(std::lround(std::clamp(device, 0.0, 1.0) * 16777215.0));
        }
    Graphics::Box box;
    box.MaxX = w;
    box.MaxY = h;
    Graphics::TextureSubResData sub;
    sub.pData = texels.data();
    sub.Stride = uint64_t(w) * 4;
    Graphics::ImmediateContext()->UpdateTexture(fb->depth, 0, 0, box, sub,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                                Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.tonemap = kTonemapNone;
    s.ev = 0.0f;
    s.aa = kAaOff;
    s.ssao = kSsaoHigh;
    s.aoTechnique = kAoXeGtao;
    s.ssaoHalfRes = 0;
    s.ssaoDenoise = 1;  // one pass: the main pass's term 0 stays as written
    Frames(1);
    ASSERT_TRUE(fb->ssaoWorkingDepth && fb->ssaoAoTerm[0]);
    ASSERT_EQ(fb->ssaoAoWidth, w);
    ASSERT_EQ(fb->ssaoAoHeight, h);
    auto read = [&](Graphics::ITexture* tex) {
        Graphics::ReadbackResult r =
            Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(), Graphics::ImmediateContext(), tex, "gtao", 4);
        EXPECT_EQ(r.bytes.size(), size_t(w) * h * 4);
        r.bytes.resize(size_t(w) * h * 4);
        return r.bytes;
    };
    const std::vector<uint8_t> depthBytes = read(fb->ssaoWorkingDepth), termBytes = read(fb->ssaoAoTerm[0]);
    std::vector<float> depth(size_t(w) * h);
    std::memcpy(depth.data(), depthBytes.data(), depth.size() * 4);
    const GTAOConstants g = GTAOConstants::Build(w, h, e, 1);
    HorizonModel model{depth, g, int(w), int(h), {}, 0};
    model.BuildLevels();
    int wrongVisibility = 0, wrongBent = 0, occluded = 0, leaning = 0;
    std::string firstV, firstB;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const std::array<float, 4> want = model.Texel(int(x), int(y));
            uint32_t packed = 0;
            std::memcpy(&packed, termBytes.data() + (size_t(y) * w + x) * 4, 4);
            const int gotV = int(packed >> 24), wantV = int(std::lround(std::clamp(want[3], 0.0f, 1.0f) * 255));
            occluded += wantV < 230;
            if (std::abs(gotV - wantV) > 2 && wrongVisibility++ == 0)
                firstV = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(gotV) + " want " +
                         std::to_string(wantV);
            // The bent normal leans off the surface's own away from occluders.
            const auto& pn = model.plainNormal;
            leaning += want[0] * pn[0] + want[1] * pn[1] + want[2] * pn[2] < 0.99f;
            for (int c = 0; c < 3; ++c) {
                const int gotB = int((packed >> (8 * c)) & 255u);
                const int wantB = int(std::lround(std::clamp(want[c] * 0.5f + 0.5f, 0.0f, 1.0f) * 255));
                if (std::abs(gotB - wantB) > 3 && wrongBent++ == 0)
                    firstB = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                             " got " + std::to_string(gotB) + " want " + std::to_string(wantB);
            }
        }
    EXPECT_EQ(model.ambiguous, 0);
    EXPECT_EQ(wrongVisibility, 0) << "first: " << firstV;
    EXPECT_EQ(wrongBent, 0) << "first: " << firstB;
    EXPECT_GT(occluded, 55) << "the far side of the step is occluded";
    EXPECT_GT(leaning, 30) << "bent normals lean away from the near wall";
    Ui::UiViewportFrameBuffers().clear();
}

TEST_P(PostChainHostTest, XeGtaoNeedsSixteenTexelsWhereClassicSsaoRuns) {
    static bool firstRun = true;
    const int once = firstRun ? 1 : 0;
    firstRun = false;
    if (!Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SsaoApply)) {
        Graphics::PipelineStateCache::CreateSsaoApply(false);
        Graphics::PipelineStateCache::CreateSsaoApply(true);
    }
    const uint32_t w = 40, h = 12;  // below the depth pyramid's 16
    FrameBuffer* fb = MakeFrameBuffer(w, h);
    Quadrants grey;
    for (auto& q : grey.srgb) q[0] = q[1] = q[2] = 180;
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    const float fov = 60.0f * 3.14159265f / 180.0f;
    ASSERT_GE(Camera3D(fb, 1, fov, float(w), float(h)), 0);
    PostCameraLens lens;
    lens.fov = fov;
    lens.viewportW = float(w);
    lens.viewportH = float(h);
    lens.nearPlane = 0.1f;
    lens.farPlane = 100.0f;
    float e[16];
    PostChain::ProjectionForCamera(lens, e);
    FillCornerDepth(*fb, e, 1.0f);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.tonemap = kTonemapNone;
    s.aa = kAaOff;
    s.ssao = kSsaoHigh;
    auto middle = [&](uint8_t technique) {
        s.aoTechnique = technique;
        FillSceneColour(*fb, grey);
        Frames(1);
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "ao", 4);
        r.bytes.resize(size_t(w) * h * 4);
        return int(r.bytes[(size_t(h / 2) * w + w / 2) * 4 + 1]);
    };
    const uint64_t ssaoBytes = Graphics::SsaoGpuBytes();
    EXPECT_EQ(middle(kAoXeGtao), 180) << "the stage is skipped, the scene colour untouched";
    EXPECT_EQ(fb->ssaoBytes, 0u);
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] SSAO requested but skipped: the AO working set could not be allocated "
                               "(framebuffer smaller than the depth pyramid needs?)"),
              once);
    EXPECT_LT(middle(kAoClassicSsao), 170) << "classic SSAO needs no pyramid: the crease darkens";
    EXPECT_GT(Graphics::SsaoGpuBytes(), ssaoBytes);
    Ui::UiViewportFrameBuffers().clear();
}

// Kernels are tried once per process, so this runs in a process of its own (ctest's
// qv_rendering_post_host_tests_broken_ao sets the variable).
TEST_P(PostChainHostTest, AnAoKernelThatDoesNotCompileSkipsEveryFrameAndSaysSoOnce) {
    if (!std::getenv("QV_POST_BROKEN_AO_SHADER")) GTEST_SKIP() << "runs in its own process";
    static bool firstRun = true;
    const int once = firstRun ? 1 : 0;
    firstRun = false;
    if (!Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SsaoApply)) {
        Graphics::PipelineStateCache::CreateSsaoApply(false);
        Graphics::PipelineStateCache::CreateSsaoApply(true);
    }
    // A copy of the shaders with a syntax error in the XeGTAO file.
    const std::filesystem::path shaders = Graphics::ResolveEnginePath("CoreShaders");
    const std::filesystem::path root = Dir() / "root";
    std::filesystem::create_directories(root);
    std::filesystem::copy(shaders, root / "CoreShaders", std::filesystem::copy_options::recursive);
    {
        std::ofstream broken(root / "CoreShaders/HLSL/XeGtao.hlsl", std::ios::app);
        broken << "\nfloat4 broken = (1.0 + ;\n";
    }
    Graphics::SetEngineRootDirectory(root.string());
    const uint32_t w = 32, h = 32;
    FrameBuffer* fb = MakeFrameBuffer(w, h);
    Quadrants grey;
    for (auto& q : grey.srgb) q[0] = q[1] = q[2] = 180;
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    const float fov = 1.0f;
    ASSERT_GE(Camera3D(fb, 1, fov, float(w), float(h)), 0);
    PostCameraLens lens;
    lens.fov = fov;
    lens.viewportW = float(w);
    lens.viewportH = float(h);
    lens.nearPlane = 0.1f;
    lens.farPlane = 100.0f;
    float e[16];
    PostChain::ProjectionForCamera(lens, e);
    FillCornerDepth(*fb, e, 1.0f);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.tonemap = kTonemapNone;
    s.aa = kAaOff;
    s.aoTechnique = kAoXeGtao;
    auto frame = [&](uint8_t ssao) {
        s.ssao = ssao;
        FillSceneColour(*fb, grey);
        Frames(1);
        Graphics::ReadbackResult r = Graphics::GpuReadback::ReadTexture(Graphics::RenderDevice(),
                                                                        Graphics::ImmediateContext(), fb->output, "ao", 4);
        r.bytes.resize(size_t(w) * h * 4);
        return r.bytes;
    };
    const std::vector<uint8_t> without = frame(kSsaoOff);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(frame(kSsaoHigh) == without) << "frame " << n << ": the stage is skipped";
    Graphics::SetEngineRootDirectory(shaders.parent_path().string());
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] SSAO requested but skipped: one or more XeGTAO compute kernels did not "
                               "build"),
              once);
    Ui::UiViewportFrameBuffers().clear();
}

// The anti-aliasing family is built from a broken shader copy, so this runs in a process of
// its own (ctest's qv_rendering_post_host_tests_broken_aa sets the variable).
TEST_P(PostChainHostTest, AShortAreaTableOrABrokenResolveShaderSkipTheirAaWithTheirReasons) {
    if (!std::getenv("QV_POST_BROKEN_AA")) GTEST_SKIP() << "runs in its own process";
    static bool firstRun = true;
    const int once = firstRun ? 1 : 0;
    firstRun = false;
    const std::filesystem::path shaders = Graphics::ResolveEnginePath("CoreShaders");
    const std::filesystem::path root = Dir() / "root";
    std::filesystem::create_directories(root);
    std::filesystem::copy(shaders, root / "CoreShaders", std::filesystem::copy_options::recursive);
    std::filesystem::resize_file(root / "CoreShaders/HLSL/SMAA/AreaTex.bin", 179199);
    {
        std::ofstream broken(root / "CoreShaders/HLSL/Cmaa2Resolve.hlsl", std::ios::app);
        broken << "\nfloat4 broken = (1.0 + ;\n";
    }
    Graphics::SetEngineRootDirectory(root.string());
    FrameBuffer* fb = MakeFrameBuffer(48, 32);
    FillAliasedEdge(*fb, 30, 220);
    Ui::UiViewportFrameBuffers().push_back(Handle(fb));
    ASSERT_GE(Camera2D(fb, 1), 0);
    PostProcessSettings& s = CurrentPostProcessSettings();
    s.ssao = kSsaoOff;
    s.aa = kAaSmaa;
    const uint64_t draws = PostChain::Stats().outputDraws;
    Frames(3);
    Graphics::SetEngineRootDirectory(shaders.parent_path().string());
    EXPECT_EQ(PostChain::Stats().outputDraws, draws + 3) << "the output pass still runs";
    EXPECT_EQ(Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::SmaaBlendWeights), nullptr);
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Post] SMAA lookup table CoreShaders/HLSL/SMAA/AreaTex.bin is 179199 bytes, "
                               "expected 179200 (160x560x2) -- refusing to upload it"),
              1)
        << "once per build of the pipelines";
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] post-AA requested but skipped: one or more SMAA PSOs did not build (no "
                               "baked WGSL on web, or the Area/Search lookup tables failed to upload)"),
              once);
    EXPECT_EQ(fb->aaBytes, 0u) << "no working set for a pass that cannot run";
    // The same family's CMAA2 resolve did not compile: CMAA2 says so and runs no kernel.
    s.aa = kAaCmaa2;
    Frames(2);
    EXPECT_EQ(Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::Cmaa2Resolve), nullptr);
    EXPECT_EQ(QvTest::LogCount("[WARN] [Post] post-AA requested but skipped: the Cmaa2Resolve PSO did not build"), once);
    EXPECT_EQ(fb->aaBytes, 0u);
    EXPECT_EQ(PostChain::Stats().outputDraws, draws + 5);
    Ui::UiViewportFrameBuffers().clear();
}

TEST_P(PostChainHostTest, ComputeCapabilityIsWhatTheDeviceReports) {
    const PostCaps caps = PostChain::BuildCaps();
    EXPECT_EQ(caps.compute, Graphics::RenderDevice()->IsTextureFormatSupported(Graphics::TEX_FORMAT_R32_UINT,
                                                                               Graphics::BIND_UNORDERED_ACCESS, 1));
    if (std::string(Graphics::RenderDevice()->GetAdapterName()).find("llvmpipe") != std::string::npos) {
        EXPECT_EQ(caps.compute, 1) << "lavapipe binds R32_UINT storage images";
    }
    EXPECT_EQ(caps.hdr, Graphics::PostHdrEnabled() ? 1 : 0);
    EXPECT_EQ(caps.reserved, 0);
}

INSTANTIATE_TEST_SUITE_P(OffscreenAndWindowed, PostChainHostTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Offscreen" : "Windowed"; });

}  // namespace
