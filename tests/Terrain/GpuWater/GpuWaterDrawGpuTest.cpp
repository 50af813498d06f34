// The indirect draw of a slot's soup through the GPU-mesh water pipeline on lavapipe: the
// pond is drawn where it projects and nowhere else, placed by the chunk origin; a fresh slot
// and a dry one draw nothing.
#include "GpuWaterTestSupport.h"

#include "../../Rendering/ScenePipelines/SceneDrawSupport.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/PipelineStateCache.h"

using namespace QvGpuWaterTest;
using namespace QvSceneTest;

namespace {

class GpuWaterDraw : public GpuWaterFixture {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            GW::Release();
            GW::Detail::ReleaseKernels();
            Psc::ReleaseEverything();
        });
    }
    void SetUp() override {
        GpuWaterFixture::SetUp();
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        ResetSceneConstants();
        const float up[3] = {0, 1, 0}, white[3] = {1, 1, 1};
        SetDirectionalLight(up, white, 0, 0, 0);
    }
    void TearDown() override {
        GW::Release();
        Psc::Detail::ResetForTesting();
        GpuWaterFixture::TearDown();
    }

    // A 1x1 far-plane scene depth for the pixel stage.
    static RefCntAutoPtr<ITexture> SceneDepth() {
        TextureDesc d;
        d.Name = "water test scene depth";
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = d.Height = 1;
        d.Format = TEX_FORMAT_R32_FLOAT;
        d.BindFlags = BIND_SHADER_RESOURCE;
        d.Usage = USAGE_IMMUTABLE;
        const float one = 1.0f;
        TextureSubResData sub{&one, 4};
        TextureData init{&sub, 1};
        RefCntAutoPtr<ITexture> t;
        RenderDevice()->CreateTexture(d, &init, &t);
        return t;
    }
};

// The engine's camera: left-handed, looking along view +Z, clip depth -1 to 1, row vectors.
// One above (cx, cz) at height cy looks straight down (view +Z is world -Y).
Mat DownView(float cx, float cy, float cz) { return {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -cx, -cz, cy, 1}; }
Mat PerspectiveLH(float fovY, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fovY * 0.5f);
    return {y / aspect, 0, 0, 0, 0, y, 0, 0, 0, 0, (f + n) / (f - n), 1, 0, 0, 2 * f * n / (n - f), 0};
}

void Pond(WaterChunk& c) {
    for (int x = 6; x <= 25; ++x)
        for (int z = 6; z <= 25; ++z)
            for (int y = 0; y <= 9; ++y) c.At(c.fill, x, y, z) = y == 9 ? 128 : 255;
}

// Pixels that differ from the clear colour, as a mask, row by row from the top.
std::vector<uint8_t> Ink(Target& t) {
    const auto px = ReadPixels(t);
    std::vector<uint8_t> ink(px.size());
    for (size_t i = 0; i < px.size(); ++i)
        ink[i] = (px[i][0] + px[i][1] + px[i][2] + px[i][3]) > 1e-3 ? 1 : 0;
    return ink;
}

TEST_F(GpuWaterDraw, ThePondIsDrawnWhereItProjectsPlacedByTheChunkOrigin) {
    Psc::CreateWaterSmoothGpu(nullptr);
    IPipelineState* pso = Psc::GetPSO(PipelineType::WaterSmoothGPU);
    ASSERT_NE(pso, nullptr);
    RefCntAutoPtr<ITexture> depth = SceneDepth();
    struct Case {
        const char* name;
        float origin[3];
        bool fresh, dry;
        uint32_t expectedMin;  // inked pixels inside the predicted square
    };
    const Case cases[] = {
        {"chunk at the origin", {0, 0, 0}, false, false, 1},
        {"chunk placed along x", {8, 0, 0}, false, false, 1},
        {"adopted this frame", {0, 0, 0}, true, false, 0},
        {"no cells", {0, 0, 0}, false, true, 0},
    };
    const uint32_t W = 64, H = 64;
    const float camY = 40.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaterChunk chunk(32);
        std::copy(c.origin, c.origin + 3, chunk.origin);
        Pond(chunk);
        ASSERT_TRUE(LoadSlot(0, chunk, false));
        GW::GpuWaterChunkSlot& s = GW::GpuWaterChunkSlots()[0];
        GW::Dispatch(0, 1.0f);
        s.active = 1;
        s.freshThisFrame = c.fresh ? 1 : 0;
        if (c.dry) s.hasWater = 0;
        s.chunkEntity = 0x1234;

        Target t = TargetFor(pso, W, H);
        BindTarget(t);
        // Centred over the pond of the chunk at the origin (cells 6..26 in x and z).
        const Mat view = DownView(16.0f, camY, 16.0f);
        const Mat proj = PerspectiveLH(1.5707963f, 1.0f, 0.5f, 200.0f);
        WriteCamera(view, proj);
        GW::Draw(view.data(), depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        const std::vector<uint8_t> ink = Ink(t);

        // The pond's top (about y = 10) at distance camY - 10 spans x, z in 6..26 around
        // the camera: the pixel square it projects to, shrunk by two pixels at each edge.
        auto pixel = [&](float world, float centre) {
            const float ndc = (world - centre) / (camY - 10.0f);
            return (ndc * 0.5f + 0.5f) * float(W);
        };
        const float ox = c.origin[0];
        uint32_t inside = 0, outside = 0, insideCount = 0;
        const float x0 = pixel(ox + 6, 16), x1 = pixel(ox + 26, 16), y0 = pixel(6, 16), y1 = pixel(26, 16);
        for (uint32_t py = 0; py < H; ++py)
            for (uint32_t px = 0; px < W; ++px) {
                const float fx = float(px) + 0.5f, fy = float(py) + 0.5f;
                const bool in = fx > x0 + 2 && fx < x1 - 2 && fy > y0 + 2 && fy < y1 - 2;
                const bool out = fx < x0 - 2 || fx > x1 + 2 || fy < y0 - 2 || fy > y1 + 2;
                const uint8_t v = ink[size_t(py) * W + px];
                if (in) ++insideCount, inside += v;
                if (out) outside += v;
            }
        if (c.expectedMin && insideCount) {
            EXPECT_EQ(inside, insideCount) << "pond pixels left undrawn";
        } else {
            EXPECT_EQ(inside, 0u);
        }
        EXPECT_EQ(outside, 0u) << "water drawn outside the pond";
        if (c.expectedMin) {
            EXPECT_GT(insideCount, 100u);
        }
    }
}

}  // namespace
