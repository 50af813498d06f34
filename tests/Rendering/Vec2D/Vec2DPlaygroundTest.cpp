// The Vec2D playground's GPU layer drawing into an offscreen target on lavapipe: a filled
// square of two triangles against a CPU rasterisation of every pixel, a stroke with its
// distances and one without (the zero word bound in their place, made again for a new
// device), the image quad, and the paths that draw nothing.
#include "Rendering/Vec2D/Vec2DPlayground.h"

#include "graphics/GpuTestFixture.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "graphics/FrameUploads.h"
#include "graphics/GpuReadback.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Rendering;
namespace Psc = Graphics::PipelineStateCache;

namespace {

constexpr uint32_t N = 256;
constexpr uint32_t kClear = 0xFF201008u;  // RGBA8 words, red low
constexpr uint32_t kFill = 0xFF40C020u, kStroke = 0xFF10E0F0u;

RefCntAutoPtr<IBuffer> Buffer(const void* data, uint32_t size, BIND_FLAGS bind, uint32_t stride = 0) {
    BufferDesc d;
    d.Name = "vec2d test buffer";
    d.Size = size;
    d.BindFlags = bind;
    d.Usage = USAGE_IMMUTABLE;
    if (stride) {
        d.Mode = BUFFER_MODE_STRUCTURED;
        d.ElementByteStride = stride;
    }
    BufferData bd{data, size};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, &bd, &b);
    return b;
}
RefCntAutoPtr<IBuffer> Words(const std::vector<uint32_t>& w) {
    return Buffer(w.data(), uint32_t(w.size() * 4), BIND_SHADER_RESOURCE, 4);
}
IBufferView* Srv(IBuffer* b) { return b ? b->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE) : nullptr; }
uint32_t PackPoint(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

class Vec2DPlaygroundTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = &ReleaseAll;
        QvGfxTest::DeviceSuite::Start(1, QV_GRAPHICS_SHADER_ROOT);
        InstallUiAndTwoDimensionalFamilies();
    }
    static void TearDownTestSuite() { StopDevice(); }
    static void ReleaseAll() {
        Vec2DPlayground::ReleaseGpu();
        Psc::ReleaseEverything();
    }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        Psc::BuildFamilies(kFeatureVector2D);
    }
    void TearDown() override {
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Psc::Detail::ResetForTesting();
        QvGpuTest::GpuFixture::TearDown();
    }
    // A target in the fill pipeline's colour format, bound and cleared, with the draw block
    // naming its size and the stroke word.
    void BeginTarget(float strokeWord = 0) {
        IPipelineState* pso = Psc::GetPSO(PipelineType::Vec2DFill);
        ASSERT_NE(pso, nullptr);
        TextureDesc d;
        d.Name = "vec2d target";
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = d.Height = N;
        d.Format = pso->GetGraphicsPipelineDesc().RTVFormats[0];
        d.SampleCount = pso->GetGraphicsPipelineDesc().SmplDesc.Count;
        ASSERT_EQ(d.SampleCount, 1u);
        d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
        target_.Release();
        RenderDevice()->CreateTexture(d, nullptr, &target_);
        ASSERT_TRUE(target_);
        IDeviceContext* ctx = ImmediateContext();
        ITextureView* rtv = target_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
        ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        const float c[4] = {(kClear & 255) / 255.f, ((kClear >> 8) & 255) / 255.f, ((kClear >> 16) & 255) / 255.f, 1};
        ctx->ClearRenderTarget(rtv, c, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Viewport vp;
        vp.Width = vp.Height = float(N);
        ctx->SetViewports(1, &vp, N, N);
        Rect r{0, 0, int32_t(N), int32_t(N)};
        ctx->SetScissorRects(1, &r, N, N);
        const float draw[4] = {float(N), float(N), 1.0f, strokeWord};
        Psc::WriteVec2DDraw(draw);
    }
    // The target as straight RGBA8 words.
    std::vector<uint32_t> Pixels() {
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ReadbackResult r = GpuReadback::ToStraightRgba8(RenderDevice(), ImmediateContext(), target_, "vec2d readback");
        EXPECT_EQ(r.error, nullptr);
        std::vector<uint32_t> out(N * N);
        if (r.bytes.size() >= out.size() * 4) std::memcpy(out.data(), r.bytes.data(), out.size() * 4);
        return out;
    }
    // A colour as the target stores it: sRGB targets keep the word's bytes (the shaders
    // hand linear light, so the word is converted twice), UNORM targets the same bytes.
    static bool Near(uint32_t got, uint32_t want) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((got >> s) & 255) - int((want >> s) & 255)) > 2) return false;
        return true;
    }

    // The stroke resources of one segment (8, 32) - (56, 32) in a cell at the origin.
    struct Stroke {
        RefCntAutoPtr<IBuffer> pos = Words({PackPoint(8, 32), PackPoint(56, 32)}), feat = Words({0}),
                               first = Words({0}), dist = Words({0}), widths = Words({0xFFFFu}),
                               colours = Words({kStroke}), slots = Words({0});
        Vec2DStrokeResources Resources(bool withDist) {
            return {Srv(pos), Srv(feat), Srv(first), withDist ? Srv(dist) : nullptr, Srv(slots), Srv(colours),
                    Srv(widths)};
        }
    };

    RefCntAutoPtr<ITexture> target_;
};

TEST_F(Vec2DPlaygroundTest, AFilledSquareMatchesItsRasterisationOnEveryPixel) {
    ASSERT_TRUE(Vec2DPlayground::PipelinesReady());
    BeginTarget();
    // Four points of a 128 x 96 square at cell origin (64, 64), two triangles.
    const int16_t points[8] = {0, 0, 128, 0, 128, 96, 0, 96};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    uint8_t instance[16];
    const float origin[2] = {64, 64};
    const uint32_t firstPoint = 0, noSlot = 0xFFFFFFFFu;
    std::memcpy(instance, origin, 8);
    std::memcpy(instance + 8, &firstPoint, 4);
    std::memcpy(instance + 12, &noSlot, 4);
    auto vb = Buffer(points, sizeof points, BIND_VERTEX_BUFFER);
    auto ib = Buffer(indices, sizeof indices, BIND_INDEX_BUFFER);
    auto inst = Buffer(instance, sizeof instance, BIND_VERTEX_BUFFER);
    // Every point's style is 1 (two 16-bit styles per word).
    auto feat = Words({0x00010001u, 0x00010001u}), colours = Words({0xFF000000u, kFill}), slots = Words({0});
    const Vec2DFillResources r{vb, ib, inst, Srv(feat), Srv(slots), Srv(colours)};
    const Vec2DFillItem items[3] = {{0, 0, 0, 0}, {0, 0, 0, 6}, {0, 0, 3, 0}};  // the empty ones are skipped
    EXPECT_EQ(Vec2DPlayground::DrawFills(r, items, 3), 1u);
    const std::vector<uint32_t> px = Pixels();
    const uint32_t want = px[0];  // the clear colour as this target stores it
    uint32_t inside = 0, wrong = 0;
    uint32_t fillStored = 0;
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            // A pixel is covered when its centre lies inside the square (no edge cuts one).
            const bool in = x + 0.5 >= 64 && x + 0.5 < 192 && y + 0.5 >= 64 && y + 0.5 < 160;
            const uint32_t got = px[y * N + x];
            if (in) {
                if (!fillStored) fillStored = got;
                wrong += got != fillStored;
                ++inside;
            } else {
                wrong += got != want;
            }
        }
    EXPECT_EQ(inside, 128u * 96u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(Near(fillStored, kFill)) << std::hex << fillStored;
    EXPECT_FALSE(Near(fillStored, want));
}

TEST_F(Vec2DPlaygroundTest, StrokesDrawWithTheirDistancesOrAZeroWordAndSkipEmptyItems) {
    Stroke s;
    const Vec2DCellCBData cells[1] = {{0, 0, 0, 0}};
    const Vec2DStrokeItem items[2] = {{0, 0, 0}, {0, 0, 1}};
    for (bool withDist : {true, false}) {
        SCOPED_TRACE(withDist ? "with seg_dist" : "without seg_dist");
        BeginTarget(float(4 * 256));
        EXPECT_EQ(Vec2DPlayground::DrawStrokes(s.Resources(withDist), cells, items, 2), 1u);
        const std::vector<uint32_t> px = Pixels();
        EXPECT_TRUE(Near(px[32 * N + 32], kStroke)) << std::hex << px[32 * N + 32];
        EXPECT_TRUE(Near(px[31 * N + 32], kStroke));
        EXPECT_EQ(px[36 * N + 32], px[0]) << "beyond the half width";
        EXPECT_EQ(px[32 * N + 60], px[0]) << "past the end";
    }
    Vec2DPlaygroundBindings& t = Vec2DPlayground::Bindings();
    ASSERT_TRUE(t.dummySegDist);
    EXPECT_STREQ(t.dummySegDist->GetName(), "Vec2D dummy seg_dist");
    EXPECT_EQ(t.dummySegDist->GetDesc().Size, 4u);
    EXPECT_EQ(t.dummySegDist->GetDesc().ElementByteStride, 4u);
    // Another device behind the table: the next refresh drops the dummy, the next stroke
    // draw without distances makes one on the current device.
    const IBuffer* before = t.dummySegDist;
    t.device = reinterpret_cast<IRenderDevice*>(&t);
    Vec2DPlayground::Bindings();
    EXPECT_FALSE(t.dummySegDist);
    BeginTarget(float(4 * 256));
    EXPECT_EQ(Vec2DPlayground::DrawStrokes(s.Resources(false), cells, items, 2), 1u);
    ASSERT_TRUE(t.dummySegDist);
    EXPECT_NE(t.dummySegDist.RawPtr(), before);
    EXPECT_EQ(t.device, RenderDevice());
}

TEST_F(Vec2DPlaygroundTest, TheImageQuadShowsItsTexture) {
    BeginTarget();
    const uint32_t texel = 0xFF3050E0u;
    std::vector<uint32_t> texels(4, texel);
    TextureDesc d;
    d.Name = "vec2d image";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 2;
    d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{texels.data(), 8};
    TextureData data{&sub, 1};
    RefCntAutoPtr<ITexture> image;
    RenderDevice()->CreateTexture(d, &data, &image);
    ASSERT_TRUE(image);
    // A 32 x 32 quad centred at (100, 120).
    Vec2DImageCBData block{{100, 120, 1, 0, -16, -16, 16, -16, -16, 16, 16, 16}};
    EXPECT_TRUE(Vec2DPlayground::DrawImage(image->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), block));
    const std::vector<uint32_t> px = Pixels();
    EXPECT_TRUE(Near(px[120 * N + 100], texel)) << std::hex << px[120 * N + 100];
    EXPECT_TRUE(Near(px[105 * N + 85], texel));
    EXPECT_EQ(px[120 * N + 80], px[0]);
    EXPECT_EQ(px[140 * N + 100], px[0]);
    EXPECT_FALSE(Vec2DPlayground::DrawImage(nullptr, block));
}

TEST_F(Vec2DPlaygroundTest, MissingPiecesDrawNothing) {
    Stroke s;
    const Vec2DCellCBData cells[1] = {};
    const Vec2DStrokeItem items[1] = {{0, 0, 1}};
    BeginTarget(float(4 * 256));
    Vec2DStrokeResources noColour = s.Resources(true);
    noColour.strokeRgba = nullptr;
    EXPECT_EQ(Vec2DPlayground::DrawStrokes(noColour, cells, items, 1), 0u);
    EXPECT_EQ(Vec2DPlayground::DrawStrokes(s.Resources(true), nullptr, items, 1), 0u);
    EXPECT_EQ(Vec2DPlayground::DrawStrokes(s.Resources(true), cells, items, 0), 0u);
    const Vec2DFillItem fill[1] = {{0, 0, 0, 3}};
    EXPECT_EQ(Vec2DPlayground::DrawFills(Vec2DFillResources{}, fill, 1), 0u);
    const std::vector<uint32_t> px = Pixels();
    uint32_t drawn = 0;
    for (uint32_t v : px) drawn += v != px[0];
    EXPECT_EQ(drawn, 0u);
}

TEST_F(Vec2DPlaygroundTest, PipelinesAreReadyOnlyWithAllFour) {
    // The engine's shaders with the image-array shader broken: the other three still build.
    namespace fs = std::filesystem;
    const fs::path root = fs::current_path() / "engine";
    fs::create_directories(root);
    fs::copy(fs::path(QV_GRAPHICS_SHADER_ROOT) / "CoreShaders", root / "CoreShaders", fs::copy_options::recursive);
    std::ofstream(root / "CoreShaders/HLSL/Vec2DImageArray.hlsl", std::ios::trunc) << "this is not a shader";
    SetEngineRootDirectory(root.string());
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureVector2D);
    EXPECT_TRUE(Psc::GetPSO(PipelineType::Vec2DFill) && Psc::GetPSO(PipelineType::Vec2DStroke) &&
                Psc::GetPSO(PipelineType::Vec2DImage));
    EXPECT_EQ(Psc::GetPSO(PipelineType::Vec2DImageArray), nullptr);
    EXPECT_FALSE(Vec2DPlayground::PipelinesReady());
}

}  // namespace
