// A change of render device under the UI image GPU hooks, on lavapipe with the validation
// layer: the first device goes without a render teardown (device objects hold the device
// they were made on, so it lives on behind the hooks' staging), a second one is made, and
// the next fence check lets go of every staging buffer, the fence and the YUV pipeline of
// the first device before making its own fence; uploads then work on the new device.
// Its own process: it stops and restarts the process-wide device.
#include <gtest/gtest.h>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t MiB = 1048576;

void Settle() {
    Graphics::ImmediateContext()->Flush();
    Graphics::ImmediateContext()->WaitForIdle();
    Graphics::RenderDevice()->ReleaseStaleResources(true);
}

ImageProbeInfo RgbaLayout(uint32_t w, uint32_t h) {
    ImageProbeInfo info;
    info.PixelFormat = uint8_t(PixelFormat::Rgba8);
    info.Width = info.TargetWidth = w;
    info.Height = info.TargetHeight = h;
    info.BitDepth = 8;
    info.FullRange = 1;
    info.PlaneCount = 1;
    const UiImageGpuHooks hooks = UiImageGpuHooks::Make();
    PlaneLayout& p = info.Planes[0];
    p.RowBytes = w * 4;
    p.Pitch = (p.RowBytes + hooks.RowPitchAlignment - 1) / hooks.RowPitchAlignment * hooks.RowPitchAlignment;
    p.Samples = w;
    p.Rows = h;
    info.OutputBytes = uint64_t(p.Pitch) * h;
    return info;
}

// One RGBA image through staging on the current device, read back.
void UploadReadsBack(uint32_t seed) {
    const ImageProbeInfo info = RgbaLayout(11, 6);
    PixelMemory t;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(info.OutputBytes, t));
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 44; ++x) {
            const uint8_t v = uint8_t(x * 7 + y * 13 + seed);
            t.Pointer[uint64_t(y) * info.Planes[0].Pitch + x] = v;
            want.push_back(v);
        }
    void* data = nullptr;
    const UiImageGpuRequest request{&info, &t};
    const uint32_t id = UiImageGpu::CreateTexture(request, data);
    UiImageGpu::SubmitUpload(t);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(QvTexTest::ReadLevel(static_cast<Graphics::Texture*>(data)->texture, 0, 4), want);
    UiImageGpu::ReleaseTexture(id, data);
}

class DeviceChange : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvTexTest::StartDevice(2); }
    static void TearDownTestSuite() {
        UiImageGpu::ReleaseAll();
        QvTexTest::StopDevice();
    }
};

TEST_F(DeviceChange, TheNextFenceCheckReleasesTheOldDevicesStagingFenceAndPipeline) {
    ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
    Graphics::SetDeviceMemoryPlan(0x01, 1);  // ui-only: a 4 MiB ring and a 12 MiB budget
    SpriteTextureTable::Reset();
    QvTexTest::WarmReadback();
    UploadReadsBack(1);
    // Staging of every kind on the first device: the ring, a dedicated buffer still held
    // by nobody, the fence, and the YUV pipeline.
    PixelMemory dedicated;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(5 * MiB, dedicated));
    ASSERT_LT(int32_t(dedicated.Tag), 0) << "a dedicated buffer";
    UiImageGpu::SubmitUpload(dedicated);
    ASSERT_TRUE(UiImageYuv::CreatePipeline());
    Settle();
    const UiImageGpu::Stats onFirst = UiImageGpu::GetStats();
    ASSERT_TRUE(onFirst.ring);
    ASSERT_EQ(onFirst.dedicated, 1u);
    const Graphics::IRenderDevice* first = Graphics::RenderDevice();
    const uint64_t messages = QvTexTest::Messages().vulkan;

    // The device goes away without the render teardown, and another one is made.
    Graphics::GraphicsDevice::Shutdown();
    Graphics::GraphicsDevice::BeginCreatingDevice();
    Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
    Graphics::JoinDeviceTask();
    ASSERT_NE(Graphics::RenderDevice(), nullptr) << "the second device was not made";
    ASSERT_NE(Graphics::RenderDevice(), first);
    Graphics::SetDeviceMemoryPlan(0x01, 1);
    Settle();
    const int64_t withOldObjects = Graphics::LiveDeviceObjectCount();

    ASSERT_TRUE(UiImageGpu::EnsureFence());
    Settle();
    const UiImageGpu::Stats after = UiImageGpu::GetStats();
    EXPECT_EQ(after.releases, onFirst.releases + 1);
    EXPECT_FALSE(after.ring);
    EXPECT_EQ(after.dedicated, 0u);
    EXPECT_EQ(after.retired, 0u) << "no ticket was out: nothing is kept";
    EXPECT_TRUE(after.fence);
    EXPECT_EQ(after.fenceValue, 0u) << "a fresh fence";
    EXPECT_FALSE(UiImageYuv::PipelineReady());
    EXPECT_FALSE(UiImageYuv::Tried());
    const int64_t withNewFence = Graphics::LiveDeviceObjectCount();
    EXPECT_LT(withNewFence, withOldObjects) << "the first device's objects, and with them the device, are gone";
    UiImageGpu::ReleaseAll();
    Settle();
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), withNewFence - 1) << "only the new fence was made";

    // The new device's staging, fence and pipeline carry uploads.
    UploadReadsBack(2);
    EXPECT_TRUE(UiImageYuv::CreatePipeline());
    Settle();
    EXPECT_EQ(QvTexTest::Messages().vulkan, messages) << QvTexTest::Messages().lastVulkan;
    UiImageGpu::ReleaseAll();
    SpriteTextureTable::Reset();
    Graphics::SetDeviceMemoryPlan(0x20, 0);
}

}  // namespace
