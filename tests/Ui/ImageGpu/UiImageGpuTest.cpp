// The UI image GPU hooks on lavapipe with the validation layer on: staging cases of the
// ring and dedicated buffers, RGBA uploads read back byte for byte, YUV planes converted
// on the GPU against the conversion formula computed on the CPU, and a ticket being
// written on another thread while everything is released.
#include "Ui/ImageGpu/UiImageGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <cstring>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Ui/Media/Decode/YuvConversion.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using Graphics::ImmediateContext;
using Graphics::RenderDevice;

namespace {

constexpr uint64_t MiB = 1048576;

void UiOnlyPlan() { Graphics::SetDeviceMemoryPlan(0x01, 1); }
void LitPlan() { Graphics::SetDeviceMemoryPlan(0x20, 0); }

void WaitGpu() {
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
}

class UiImageGpuTest : public QvTexTest::GpuTextureTest {
protected:
    void SetUp() override {
        GpuTextureTest::SetUp();
        UiImageGpu::ReleaseAll();
        UiOnlyPlan();
    }
    void TearDown() override {
        UiImageGpu::ReleaseAll();
        LitPlan();
        GpuTextureTest::TearDown();
    }
};

TEST_F(UiImageGpuTest, HooksCarryTheDeviceAlignments) {
    const UiImageGpuHooks h = UiImageGpuHooks::Make();
    EXPECT_EQ(h.AcquireStaging, &UiImageGpu::AcquireStaging);
    EXPECT_EQ(h.SubmitUpload, &UiImageGpu::SubmitUpload);
    EXPECT_EQ(h.CreateTexture, &UiImageGpu::CreateTexture);
    EXPECT_EQ(h.ReleaseTexture, &UiImageGpu::ReleaseTexture);
    const Graphics::GraphicsAdapterInfo& a = RenderDevice()->GetAdapterInfo();
    EXPECT_EQ(h.RowPitchAlignment, std::max<uint32_t>(1, a.OptimalBufferCopyRowPitchAlignment));
    EXPECT_EQ(h.PlaneOffsetAlignment, std::max<uint32_t>(1, a.OptimalBufferCopyOffsetAlignment));
    EXPECT_GT(a.OptimalBufferCopyRowPitchAlignment + a.OptimalBufferCopyOffsetAlignment, 0u)
        << "the adapter description carries the device's copy alignments";
}

TEST_F(UiImageGpuTest, LargerThanTheRingGetsADedicatedBufferWithoutCharge) {
    PixelMemory t;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(4 * MiB + 1, t));
    UiImageGpu::Stats s = UiImageGpu::GetStats();
    EXPECT_EQ(s.ringSize, 4 * MiB);
    EXPECT_EQ(s.budgetCapacity, 12 * MiB);
    EXPECT_EQ(s.budgetUsed, 0u);
    EXPECT_EQ(s.dedicated, 1u);
    EXPECT_LT(int32_t(t.Tag), 0);
    EXPECT_EQ(t.Offset, 0u);
    EXPECT_EQ(t.Size, 4 * MiB + 1);
    ASSERT_NE(t.Pointer, nullptr);
    t.Pointer[4 * MiB] = 7;  // the last byte is writable
    EXPECT_STREQ(static_cast<Graphics::IBuffer*>(t.Buffer)->GetDesc().Name, "UiImage dedicated staging");
    UiImageGpu::SubmitUpload(t);
    WaitGpu();
    PixelMemory again;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(64, again));  // reclaims the passed record
    EXPECT_EQ(UiImageGpu::GetStats().dedicated, 0u);
    EXPECT_GE(int32_t(again.Tag), 0);
    UiImageGpu::SubmitUpload(again);
}

TEST_F(UiImageGpuTest, AFullRingSpillsIntoTheBudgetOrFlushesAndRefuses) {
    // Ui-only: a full ring charges dedicated buffers to the 12 MiB budget.
    std::vector<PixelMemory> ring(4);
    for (PixelMemory& t : ring) ASSERT_TRUE(UiImageGpu::AcquireStaging(MiB, t));
    EXPECT_EQ(UiImageGpu::GetStats().ringLive, 4u);
    PixelMemory a, b;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(MiB, a));
    ASSERT_TRUE(UiImageGpu::AcquireStaging(MiB, b));
    EXPECT_EQ(UiImageGpu::GetStats().budgetUsed, 2 * MiB);
    EXPECT_LT(int32_t(a.Tag), 0);
    EXPECT_LT(int32_t(b.Tag), 0);
    EXPECT_NE(a.Tag, b.Tag);
    for (const PixelMemory& r : ring) {
        EXPECT_GE(int32_t(r.Tag), 0);
        EXPECT_NE(r.Tag, a.Tag);
    }
    // Submitting b tags b's record only; once the GPU passes it, only b goes.
    UiImageGpu::SubmitUpload(b);
    WaitGpu();
    EXPECT_EQ(UiImageGpu::TrimRing(), 0u) << "uploads in flight";
    UiImageGpu::Stats s = UiImageGpu::GetStats();
    EXPECT_EQ(s.budgetUsed, MiB) << "b's charge came back, a's stays";
    EXPECT_EQ(s.dedicated, 1u);
    for (const PixelMemory& r : ring) UiImageGpu::SubmitUpload(r);
    UiImageGpu::SubmitUpload(a);
    WaitGpu();
    EXPECT_EQ(UiImageGpu::TrimRing(), 4 * MiB);
    EXPECT_FALSE(UiImageGpu::GetStats().ring);

    // Lit: no budget; a full ring flushes the context and refuses.
    UiImageGpu::ReleaseAll();
    LitPlan();
    std::vector<PixelMemory> lit(4);
    for (PixelMemory& t : lit) ASSERT_TRUE(UiImageGpu::AcquireStaging(4 * MiB, t));
    UiImageGpu::SubmitUpload(lit[3]);  // a value to flush for
    s = UiImageGpu::GetStats();
    EXPECT_EQ(s.budgetCapacity, 0u);
    PixelMemory refused;
    EXPECT_FALSE(UiImageGpu::AcquireStaging(MiB, refused));
    EXPECT_EQ(UiImageGpu::GetStats().flushes, s.flushes + 1);
    EXPECT_EQ(UiImageGpu::GetStats().flushedValue, UiImageGpu::GetStats().fenceValue);
    for (int i = 0; i < 3; ++i) UiImageGpu::SubmitUpload(lit[i]);
}

// Hand-made upload layouts: one plane of RGBA8, or the planes of a YUV format.
struct Layout {
    ImageProbeInfo info;
};

uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

ImageProbeInfo MakeLayout(PixelFormat format, uint32_t w, uint32_t h, uint8_t matrix, uint8_t full, uint8_t depth) {
    ImageProbeInfo info;
    info.PixelFormat = uint8_t(format);
    info.Width = info.TargetWidth = w;
    info.Height = info.TargetHeight = h;
    info.MatrixCoefficients = matrix;
    info.FullRange = full;
    info.BitDepth = depth;
    const UiImageGpuHooks hooks = UiImageGpuHooks::Make();
    const uint32_t pitchUnit = std::lcm(hooks.RowPitchAlignment, 16u), planeUnit = std::lcm(hooks.PlaneOffsetAlignment, 16u);
    uint32_t planes = 1;
    if (format != PixelFormat::Rgba8 && !PixelFormatIsMono(format)) planes = 3;
    if (PixelFormatHasAlpha(format)) planes += 1;
    const ChromaShift cs = PixelFormatChromaShift(format);
    const uint32_t sample = format == PixelFormat::Rgba8 ? 4 : PixelFormatIs16Bit(format) ? 2 : 1;
    uint64_t offset = 0;
    info.PlaneCount = planes;
    for (uint32_t i = 0; i < planes; ++i) {
        const bool chroma = format != PixelFormat::Rgba8 && !PixelFormatIsMono(format) && (i == 1 || i == 2);
        const uint32_t pw = chroma ? (w + cs.x) >> cs.x : w, ph = chroma ? (h + cs.y) >> cs.y : h;
        PlaneLayout& p = info.Planes[i];
        offset = (offset + planeUnit - 1) / planeUnit * planeUnit;
        p.Offset = offset;
        p.RowBytes = pw * sample;
        p.Pitch = RoundUp(p.RowBytes, pitchUnit);
        p.Samples = pw;
        p.Rows = ph;
        offset += uint64_t(p.Pitch) * ph;
    }
    info.OutputBytes = offset;
    return info;
}

TEST_F(UiImageGpuTest, RgbaPixelsReadBackByteForByteAndReleaseRestoresTheObjectCount) {
    SpriteTextureTable::Reset();
    QvTexTest::WarmReadback();
    WaitGpu();
    RenderDevice()->ReleaseStaleResources(true);
    const int64_t live = Graphics::LiveDeviceObjectCount();
    for (const auto& [w, h] : {std::pair{13u, 7u}, std::pair{64u, 33u}}) {
        const ImageProbeInfo info = MakeLayout(PixelFormat::Rgba8, w, h, 0, 1, 8);
        PixelMemory t;
        ASSERT_TRUE(UiImageGpu::AcquireStaging(info.OutputBytes, t));
        std::vector<uint8_t> want(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w * 4; ++x) {
                const uint8_t v = uint8_t(x * 5 + y * 11 + w);
                t.Pointer[info.Planes[0].Offset + uint64_t(y) * info.Planes[0].Pitch + x] = v;
                want[size_t(y) * w * 4 + x] = v;
            }
        void* data = nullptr;
        const UiImageGpuRequest request{&info, &t};
        const uint32_t id = UiImageGpu::CreateTexture(request, data);
        UiImageGpu::SubmitUpload(t);
        ASSERT_NE(id, 0u);
        auto* engine = static_cast<Graphics::Texture*>(data);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(SpriteTextureTable::Texture(id), engine);
        ASSERT_NE(engine->texture, nullptr);
        EXPECT_STREQ(engine->texture->GetDesc().Name, "UiImage");
        EXPECT_EQ(engine->texture->GetDesc().Format, Graphics::TEX_FORMAT_RGBA8_UNORM_SRGB);
        EXPECT_EQ(QvTexTest::ReadLevel(engine->texture, 0, 4), want) << w << "x" << h;
        UiImageGpu::ReleaseTexture(id, data);
        EXPECT_EQ(SpriteTextureTable::Texture(id), nullptr);
    }
    UiImageGpu::ReleaseAll();
    WaitGpu();
    RenderDevice()->ReleaseStaleResources(true);
    EXPECT_EQ(Graphics::LiveDeviceObjectCount(), live);
    SpriteTextureTable::Reset();
}

TEST_F(UiImageGpuTest, PlaneMappingAndChromaScale) {
    const UiImageYuv::PlaneMap grey = UiImageYuv::PlaneMapping(PixelFormat::Mono8);
    EXPECT_EQ(grey.luma + grey.cb + grey.cr, 0);
    EXPECT_EQ(grey.alpha, 0);
    const UiImageYuv::PlaneMap yuv = UiImageYuv::PlaneMapping(PixelFormat::Yuv420p8);
    EXPECT_EQ(yuv.cb, 1);
    EXPECT_EQ(yuv.cr, 2);
    EXPECT_EQ(yuv.alpha, 0) << "no alpha plane: plane 0";
    EXPECT_EQ(UiImageYuv::PlaneMapping(PixelFormat::Yuva420p8).alpha, PixelFormatAlphaPlane(PixelFormat::Yuva420p8));
    ImageProbeInfo info = MakeLayout(PixelFormat::Yuv420p8, 9, 5, 1, 1, 8);
    UiImageYuv::TexelScale s = UiImageYuv::ChromaTexelScale(info);
    EXPECT_FLOAT_EQ(s.x, 0.5f / 5);
    EXPECT_FLOAT_EQ(s.y, 0.5f / 3);
    info.Planes[1].Samples = 0;
    info.Planes[1].Rows = 0;
    s = UiImageYuv::ChromaTexelScale(info);
    EXPECT_FLOAT_EQ(s.x, 0.5f);
    EXPECT_FLOAT_EQ(s.y, 0.5f);
    float block[28];
    UiImageYuv::Constants(MakeLayout(PixelFormat::Mono8, 4, 4, 0, 1, 8), block);
    EXPECT_EQ(block[24], 0.0f) << "alpha mode 0 without an alpha plane";
    UiImageYuv::Constants(MakeLayout(PixelFormat::Yuva420p8, 4, 4, 1, 1, 8), block);
    EXPECT_EQ(block[24], 1.0f);
}

// Luma varies per pixel, chroma and alpha are one value per plane (so any sampling position
// reads it); the stored texels must equal the CPU formula's bytes within 1.
TEST_F(UiImageGpuTest, YuvPlanesConvertToTheCpuConversionsBytes) {
    SpriteTextureTable::Reset();
    struct Case {
        PixelFormat format;
        uint32_t w, h;
        uint8_t matrix, full, depth;
        uint16_t cb, cr, alpha;  // codes in the plane's own width
    } cases[] = {
        {PixelFormat::Yuv420p8, 16, 8, 6, 0, 8, 90, 200, 0},         // BT.601 limited, even
        {PixelFormat::Yuv420p8, 15, 7, 1, 1, 8, 170, 60, 0},         // BT.709 full, odd
        {PixelFormat::Yuv444p16, 12, 6, 9, 0, 10, 300 << 6, 700 << 6, 0},  // BT.2020 limited, 10 bits in 16
        {PixelFormat::Yuva420p8, 10, 6, 1, 1, 8, 128, 128, 77},      // with alpha
        {PixelFormat::Mono8, 9, 4, 0, 1, 8, 0, 0, 0},                // grey: all from plane 0
    };
    for (const Case& c : cases) {
        const ImageProbeInfo info = MakeLayout(c.format, c.w, c.h, c.matrix, c.full, c.depth);
        const bool wide = PixelFormatIs16Bit(c.format);
        PixelMemory t;
        ASSERT_TRUE(UiImageGpu::AcquireStaging(info.OutputBytes, t));
        auto put = [&](uint32_t plane, uint32_t x, uint32_t y, uint16_t v) {
            uint8_t* row = t.Pointer + info.Planes[plane].Offset + uint64_t(y) * info.Planes[plane].Pitch;
            if (wide) std::memcpy(row + x * 2, &v, 2);
            else row[x] = uint8_t(v);
        };
        auto luma = [&](uint32_t x, uint32_t y) -> uint16_t {
            const uint32_t v = (x * 37 + y * 23) % 220 + 20;
            return uint16_t(wide ? v << 8 : v);
        };
        const UiImageYuv::PlaneMap m = UiImageYuv::PlaneMapping(c.format);
        for (uint32_t p = 0; p < info.PlaneCount; ++p)
            for (uint32_t y = 0; y < info.Planes[p].Rows; ++y)
                for (uint32_t x = 0; x < info.Planes[p].Samples; ++x)
                    put(p, x, y, p == 0 ? luma(x, y) : p == m.alpha ? c.alpha : p == 1 ? c.cb : c.cr);
        void* data = nullptr;
        const UiImageGpuRequest request{&info, &t};
        const uint32_t id = UiImageGpu::CreateTexture(request, data);
        UiImageGpu::SubmitUpload(t);
        ASSERT_NE(id, 0u) << PixelFormatName(c.format);
        auto* engine = static_cast<Graphics::Texture*>(data);
        const std::vector<uint8_t> got = QvTexTest::ReadLevel(engine->texture, 0, 4);
        ASSERT_EQ(got.size(), size_t(c.w) * c.h * 4);
        YuvConversion cv;
        YuvConversion::Init(cv, c.matrix, c.full, c.depth, c.format, 0);
        const float S = wide ? 65535.0f : 255.0f;
        int worst = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const uint16_t l = luma(x, y);
                const float s[3] = {l / S, (PixelFormatIsMono(c.format) ? l : c.cb) / S,
                                    (PixelFormatIsMono(c.format) ? l : c.cr) / S};
                float v[3];
                for (int k = 0; k < 3; ++k) v[k] = s[k] * cv.Scale[k] + cv.Offset[k];
                for (int k = 0; k < 3; ++k) {
                    const float* row = &cv.Matrix[3 * k];
                    const float o = std::clamp(row[0] * v[0] + row[1] * v[1] + row[2] * v[2], 0.0f, 1.0f);
                    const int want = int(std::lround(o * 255.0f));
                    worst = std::max(worst, std::abs(int(got[(size_t(y) * c.w + x) * 4 + k]) - want));
                }
                const int wantAlpha = PixelFormatHasAlpha(c.format)
                                          ? int(std::lround(std::clamp(c.alpha / S * cv.AlphaScale, 0.0f, 1.0f) * 255))
                                          : 255;
                EXPECT_NEAR(got[(size_t(y) * c.w + x) * 4 + 3], wantAlpha, 1) << PixelFormatName(c.format);
            }
        EXPECT_LE(worst, 1) << PixelFormatName(c.format) << " matrix " << int(c.matrix);
        UiImageGpu::ReleaseTexture(id, data);
    }
    EXPECT_TRUE(UiImageGpu::GetStats().yuvPipeline);
    UiImageGpu::ReleaseAll();
    EXPECT_FALSE(UiImageGpu::GetStats().yuvTried) << "the release drops the pipeline";
    SpriteTextureTable::Reset();
}

// A ticket written on a worker while everything is released: its buffer stays alive and
// mapped until the ticket comes back (run under AddressSanitizer, a freed mapping shows).
TEST_F(UiImageGpuTest, StagingOutlivesARelease) {
    PixelMemory ring, big;
    ASSERT_TRUE(UiImageGpu::AcquireStaging(MiB, ring));
    ASSERT_TRUE(UiImageGpu::AcquireStaging(5 * MiB, big));
    std::atomic<bool> go{false}, done{false};
    std::thread writer([&] {
        while (!go.load()) std::this_thread::yield();
        std::memset(ring.Pointer, 0x5a, MiB);
        std::memset(big.Pointer, 0xa5, 5 * MiB);
        done = true;
    });
    UiImageGpu::ReleaseAll();
    EXPECT_EQ(UiImageGpu::GetStats().retired, 2u);
    go = true;
    writer.join();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(ring.Pointer[MiB - 1], 0x5a);
    EXPECT_EQ(big.Pointer[5 * MiB - 1], 0xa5);
    UiImageGpu::SubmitUpload(ring);
    EXPECT_EQ(UiImageGpu::GetStats().retired, 1u);
    UiImageGpu::SubmitUpload(big);
    EXPECT_EQ(UiImageGpu::GetStats().retired, 0u);
    EXPECT_FALSE(UiImageGpu::GetStats().fence);
}

}  // namespace
