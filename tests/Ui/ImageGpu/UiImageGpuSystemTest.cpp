// The image system with the real GPU hooks on lavapipe, over the UI tables: an element's
// PNG is decoded into the staging ring and uploaded, and the texture behind its sprite id
// reads back as the image's pixels; a decode held on a latch while the GPU side is
// released finishes into staging that is still there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Support/WaitFor.h"
#include "Support/WorkerHolds.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/MediaTestSupport.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using QvMediaTest::Bytes;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

UiImageState& State() { return UiImageState::Instance(); }

Bytes Pixels(int w, int h) { return QvMediaTest::VaryingOpaqueRgba(w, h); }

// The real hooks, with every worker held once a decode has its staging.
std::atomic<bool>* g_latch = nullptr;
std::vector<JobHandle> g_holds;
bool HeldAcquire(uint64_t bytes, PixelMemory& out) {
    if (!UiImageGpu::AcquireStaging(bytes, out)) return false;
    if (g_latch) QvTest::HoldWorkers(g_latch, JobLane::Frame, JobScheduler::WorkerCount(), g_holds);
    return true;
}

class UiImageGpuSystemTest : public uirowstest::UiTablesTest {
protected:
    static void SetUpTestSuite() {
        uirowstest::UiTablesTest::SetUpTestSuite();
        QvTexTest::StartDevice(2);
    }
    static void TearDownTestSuite() {
        UiImageGpu::ReleaseAll();
        QvTexTest::StopDevice();
    }
    void SetUp() override {
        UiTablesTest::SetUp();
        ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        ClaimMainThread();
        SetScreenPixelSize(1920, 1080);
        SpriteTextureTable::Reset();
        State().ReleaseAll();
        State().Configure(UiImageGpuHooks::Make());
        before_ = QvTexTest::Messages();
        char pattern[] = "/tmp/qv-uiimagegpu-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        canvas_ = NewEntities(1)[0];
        AppendRows("UiCanvas", {canvas_});
        const uint8_t screen = 0;
        const uint16_t height = 1080;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_space", &screen, 1));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &height, 2));
    }
    void TearDown() override {
        UiImageGpu::ReleaseAll();
        State().Configure({});
        SpriteTextureTable::Reset();
        Graphics::ImmediateContext()->Flush();
        Graphics::ImmediateContext()->WaitForIdle();
        EXPECT_EQ(QvTexTest::Messages().vulkan, before_.vulkan) << QvTexTest::Messages().lastVulkan;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Png(int w, int h) {
        const std::string path = dir_ + "/image.png";
        const Bytes bytes = QvMediaTest::EncodePngWithLibpng(Pixels(w, h), w, h);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    uint64_t Element(const std::string& source, float dw, float dh) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        AppendRows("UiImage", {e});
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        const float dx = 10, dy = 20, fifty = 50;
        const uint8_t fit = 0;
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dx", &dx, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dy", &dy, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oxp", &fifty, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oyp", &fifty, 4));
        EXPECT_TRUE(UiStore::WriteCellDirty(UiTables::kImage, e, "ui_img_fit", &fit, 1));
        State().SetSource(e, source);
        return e;
    }
    uint8_t Status(uint64_t e) {
        uint8_t s = 255;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kImage, e, "ui_img_st", &s, 1));
        return s;
    }
    uint32_t Sprite(uint64_t e) {
        uint32_t s = 0;
        EXPECT_TRUE(UiStore::ReadCell(UiTables::kElement, e, "ui_sprite", &s, 4));
        return s;
    }
    bool Ready(uint64_t e) {
        return QvTest::WaitFor([&] {
            State().Update();
            return Status(e) == 1;
        });
    }

    std::string dir_;
    uint64_t canvas_ = 0;
    QvTexTest::MessageCounts before_;
};

TEST_F(UiImageGpuSystemTest, APngElementReachesATextureThroughItsSpriteId) {
    constexpr int W = 37, H = 23;  // odd: rows are padded to the copy alignment
    const uint64_t e = Element(Png(W, H), W, H);
    ASSERT_TRUE(Ready(e));
    const uint32_t sprite = Sprite(e);
    ASSERT_NE(sprite, 0u);
    Graphics::Texture* t = SpriteTextureTable::Texture(sprite);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->texture, nullptr);
    EXPECT_STREQ(t->texture->GetDesc().Name, "UiImage");
    EXPECT_EQ(t->texture->GetDesc().Format, Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB);
    EXPECT_EQ(QvTexTest::ReadLevel(t->texture, 0, 4), Pixels(W, H));
    EXPECT_EQ(UiImageGpu::GetStats().outstanding, 0u) << "the ticket came back";
    State().ReleaseAll();
    EXPECT_EQ(SpriteTextureTable::Texture(sprite), nullptr);
}

TEST_F(UiImageGpuSystemTest, ADecodeHeldOnALatchFinishesBeforeTheStagingGoes) {
    std::atomic<bool> latch{false};
    g_latch = &latch;
    UiImageGpuHooks hooks = UiImageGpuHooks::Make();
    hooks.AcquireStaging = &HeldAcquire;
    State().Configure(hooks);
    const uint64_t e = Element(Png(300, 200), 300, 200);
    ASSERT_TRUE(QvTest::WaitFor([&] {
        State().Update();
        return !g_holds.empty();
    })) << "the decode never took its staging";
    g_latch = nullptr;
    EXPECT_EQ(UiImageGpu::GetStats().outstanding, 1u);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        latch = true;
    });
    // The image system drains first: its decode runs to the end (on a worker once the latch
    // opens, or on this thread while it waits), then gives the ticket back.
    UiImageGpu::ReleaseAll();
    opener.join();
    for (JobHandle& h : g_holds) JobScheduler::Wait(h);
    g_holds.clear();
    const UiImageGpu::Stats s = UiImageGpu::GetStats();
    EXPECT_EQ(s.retired, 0u) << "no staging had to outlive the release: every ticket came back first";
    EXPECT_EQ(s.outstanding, 0u);
    EXPECT_FALSE(s.ring);
    EXPECT_FALSE(s.fence);
    EXPECT_EQ(State().PendingCount(), 0u);
    (void)e;
}

int WorstChannel(const Bytes& a, const Bytes& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// An AVIF element at its own size keeps its planar layout up to the GPU's YUV pass; smaller,
// it is resampled to RGBA8 on the CPU. Both textures read back as avifdec's pixels.
TEST_F(UiImageGpuSystemTest, AvifElementsAgreeWithAvifdec) {
    constexpr int W = 64, H = 48;
    struct Case {
        const char* options;
        int dw, dh;
    } cases[] = {{"-y 444", W, H}, {"-y 420", W, H}, {"-y 444", W / 2, H / 2}};
    for (const Case& c : cases) {
        std::string error;
        const Bytes file = QvMediaTest::EncodeAvifWithAvifenc(QvMediaTest::SmoothGradientRgba(W, H, false), W, H, c.options, dir_, error);
        ASSERT_FALSE(file.empty()) << error;
        int rw = 0, rh = 0;
        Bytes ref = QvMediaTest::DecodeWithAvifdec(file, dir_, rw, rh, error);
        ASSERT_EQ(rw, W) << error;
        if (c.dw != W) {  // halve by 2 x 2 means
            Bytes half(size_t(c.dw) * c.dh * 4);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    for (int k = 0; k < 4; ++k) {
                        int sum = 0;
                        for (int j = 0; j < 4; ++j) sum += ref[(size_t(2 * y + j / 2) * W + 2 * x + j % 2) * 4 + k];
                        half[(size_t(y) * c.dw + x) * 4 + k] = uint8_t((sum + 2) / 4);
                    }
            ref = half;
        }
        const std::string path = dir_ + "/e" + std::to_string(c.dw) + c.options + ".avif";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        const uint64_t e = Element(path, float(c.dw), float(c.dh));
        ASSERT_TRUE(Ready(e)) << c.options;
        const uint32_t sprite = Sprite(e);
        ASSERT_NE(sprite, 0u);
        Graphics::Texture* t = SpriteTextureTable::Texture(sprite);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->texture, nullptr);
        const Bytes got = QvTexTest::ReadLevel(t->texture, 0, 4);
        EXPECT_LE(WorstChannel(got, ref), 3) << c.options << " at " << c.dw << " x " << c.dh;
        State().ReleaseAll();
    }
    EXPECT_TRUE(UiImageGpu::GetStats().yuvPipeline) << "the planar images went through the YUV pass";
}

}  // namespace
