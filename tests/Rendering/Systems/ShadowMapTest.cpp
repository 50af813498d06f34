// The cascade shadow map on lavapipe with the validation layer on: the texture and its
// views, per-slice clears read back slice by slice, re-initialisation, release, a device
// that refuses the texture, and the shadow constant block read back from its buffer.
#include "graphics/GpuTestFixture.h"
#include "graphics/RefusingDevice.h"

#include "Host/EngineServices.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/Systems/ShadowCascades.h"
#include "Rendering/Systems/ShadowFrame.h"
#include "graphics/FrameUploads.h"
#include "graphics/GpuReadback.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/ShadowMap.h"
#include "graphics/SharedResources.h"

#include <cstring>
#include <string>

using namespace Oskeldar::Quorvane::Graphics;
namespace Sm = Oskeldar::Quorvane::Graphics::ShadowMap;
using QvTest::LogCount;

namespace {

// Copies one array slice back to the CPU as one float per texel. A failed readback is reported but
// does not stop the test, so callers check the size before they use the texels. The copy is
// skipped for an empty result, whose data pointer may be null.
std::vector<float> ReadSlice(uint32_t slice) {
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), Sm::Texture(), "slice", 4, slice);
    EXPECT_EQ(r.error, nullptr) << (r.error ? r.error : "");
    std::vector<float> out(r.bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), r.bytes.data(), r.bytes.size());
    return out;
}

class ShadowMapTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { Sm::Shutdown(); PipelineStateCache::ReleaseEverything(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void TearDown() override {
        Sm::Shutdown();
        // The refusing device is a local of one test and no longer exists here. Clearing the
        // override keeps the next test from creating its map through it.
        Sm::Detail::SetDeviceForTesting(nullptr);
        GpuFixture::TearDown();
    }
};

TEST_F(ShadowMapTest, InitializeMakesTheArrayAndItsViews) {
    Sm::Initialize(4096);
    // 4096 x 4096 texels of 4 bytes are 64 MB per slice, and four slices make 256 MB.
    EXPECT_EQ(LogCount("[INFO] [ShadowMap] Initialized 4096x4096 D32_FLOAT x 4 cascades (256 MB)"), 1);
    EXPECT_EQ(Sm::Size(), 4096u);
    ASSERT_NE(Sm::Texture(), nullptr);
    const TextureDesc& d = Sm::Texture()->GetDesc();
    EXPECT_STREQ(d.Name, "ShadowMap CascadeArray");
    EXPECT_EQ(d.Type, RESOURCE_DIM_TEX_2D_ARRAY);
    EXPECT_EQ(d.Width, 4096u);
    EXPECT_EQ(d.Height, 4096u);
    EXPECT_EQ(d.ArraySize, 4u);
    EXPECT_EQ(d.Format, TEX_FORMAT_D32_FLOAT);
    EXPECT_EQ(d.BindFlags, BIND_SHADER_RESOURCE | BIND_DEPTH_STENCIL);
    EXPECT_EQ(d.ClearValue.Depth, 1.0f);
    // Each depth view must cover exactly one slice, its own; a view over more slices would let one
    // cascade write over another.
    for (uint32_t i = 0; i < 4; ++i) {
        ITextureView* v = Sm::CascadeDsv(i);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(std::string(v->GetDesc().Name), "ShadowMap DSV cascade " + std::to_string(i));
        EXPECT_EQ(v->GetDesc().ViewType, TEXTURE_VIEW_DEPTH_STENCIL);
        EXPECT_EQ(v->GetDesc().FirstArraySlice, i);
        EXPECT_EQ(v->GetDesc().NumArraySlices, 1u);
        EXPECT_EQ(v->GetTexture(), Sm::Texture());
    }
    // An index past the last cascade gives null; it is not clamped to slice 3.
    for (uint32_t i : {4u, 5u, 1000u}) EXPECT_EQ(Sm::CascadeDsv(i), nullptr) << i;
    ASSERT_NE(Sm::CascadeArraySrv(), nullptr);
    EXPECT_STREQ(Sm::CascadeArraySrv()->GetDesc().Name, "ShadowMap SRV (cascade array)");
    EXPECT_EQ(Sm::CascadeArraySrv()->GetDesc().ViewType, TEXTURE_VIEW_SHADER_RESOURCE);
    EXPECT_EQ(Sm::CascadeArraySrv()->GetDesc().NumArraySlices, 4u);
    // The lit pipelines' binding now finds the real map instead of the far-plane stand-in.
    EXPECT_EQ(ShadowMapOrDummy(), Sm::CascadeArraySrv());

    // Re-initialising to 0 releases everything.
    Sm::Initialize(0);
    EXPECT_EQ(Sm::Size(), 0u);
    EXPECT_EQ(Sm::Texture(), nullptr);
    EXPECT_EQ(Sm::CascadeArraySrv(), nullptr);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Sm::CascadeDsv(i), nullptr);
    // With no map the lit pipelines' binding falls back to the dummy, so there is still something
    // to bind.
    EXPECT_EQ(ShadowMapOrDummy(), PipelineStateCache::DummyShadowMap());
}

TEST_F(ShadowMapTest, EachCascadeViewWritesItsOwnSlice) {
    Sm::Initialize(32);
    // 32 x 32 x 4 bytes x 4 slices are only 16 KB, which the whole-megabyte figure in the log
    // shows as 0.
    EXPECT_EQ(LogCount("[INFO] [ShadowMap] Initialized 32x32 D32_FLOAT x 4 cascades (0 MB)"), 1);
    IDeviceContext* ctx = ImmediateContext();
    // Four different values, so a view that writes to the wrong slice shows up. Each is an exact
    // binary fraction and comes back from a D32 float unchanged, which allows the exact comparison
    // below.
    const float depths[4] = {0.125f, 0.25f, 0.5f, 0.75f};
    for (uint32_t i = 0; i < 4; ++i) {
        ITextureView* v = Sm::CascadeDsv(i);
        ctx->SetRenderTargets(0, nullptr, v, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearDepthStencil(v, CLEAR_DEPTH_FLAG, depths[i], 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    // Unbinds the last slice's view before the texture is read back. There is no target in this
    // call, so there is no state to transition.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    // Reading starts only after all four clears, so a later clear that spilled into an earlier
    // slice would be seen.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::vector<float> texels = ReadSlice(i);
        ASSERT_EQ(texels.size(), 32u * 32u) << i;
        // A fatal check, so a bad slice reports its first wrong texel and not up to 1024 of them.
        for (float t : texels) ASSERT_EQ(t, depths[i]) << "slice " << i;
    }
}

TEST_F(ShadowMapTest, ShutdownTwiceAndTheRenderServicesReleaseIt) {
    Sm::Initialize(16);
    ASSERT_NE(Sm::Texture(), nullptr);
    Oskeldar::Quorvane::Rendering::ShadowMapService::Shutdown();
    // The first round looks at the state the render service's shutdown leaves, the second at the
    // state after a further Shutdown with nothing left to release. Index 4 is past the last
    // cascade and must be null as well.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Sm::Size(), 0u);
        EXPECT_EQ(Sm::Texture(), nullptr);
        EXPECT_EQ(Sm::CascadeArraySrv(), nullptr);
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Sm::CascadeDsv(i), nullptr);
        Sm::Shutdown();
    }
}

// The refused creation must leave the accessors usable: null texture and views, and the dummy for
// the lit pipelines.
TEST_F(ShadowMapTest, ARefusedTextureKeepsTheSizeAndTheDummy) {
    QvGpuTest::RefusingDevice refusing(RenderDevice());
    refusing.refuseTextures = true;
    Sm::Detail::SetDeviceForTesting(&refusing);
    Sm::Initialize(4096);
    EXPECT_EQ(LogCount("[ERROR] [ShadowMap] CreateTexture FAILED for size 4096 x 4 slices"), 1);
    EXPECT_EQ(LogCount("[INFO] [ShadowMap] Initialized 4096x4096 D32_FLOAT x 4 cascades (256 MB)"), 0);
    // Exactly one refusal: after the failure no second texture is attempted.
    EXPECT_EQ(refusing.refused, 1);
    // The requested size stays although there is no texture. A nonzero Size() therefore does not
    // prove that a map exists; check the texture or a view.
    EXPECT_EQ(Sm::Size(), 4096u);
    EXPECT_EQ(Sm::Texture(), nullptr);
    EXPECT_EQ(Sm::CascadeArraySrv(), nullptr);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Sm::CascadeDsv(i), nullptr);
    EXPECT_EQ(ShadowMapOrDummy(), PipelineStateCache::DummyShadowMap());
}

TEST_F(ShadowMapTest, ShadowConstantsReachTheirBuffer) {
    namespace Sys = Oskeldar::Quorvane::Rendering::Systems;
    PipelineStateCache::CreateConstantBuffers();
    IBuffer* cb = PipelineStateCache::ConstantBuffer("Shadows CB");
    ASSERT_NE(cb, nullptr);
    // Forward and up are unit length and at right angles (-0.6 x 0.8 + 0.8 x 0.6 = 0), a proper
    // camera basis for the fit.
    const float pos[3] = {1, 5, 2}, fwd[3] = {0, -0.6f, 0.8f}, right[3] = {1, 0, 0}, up[3] = {0, 0.8f, 0.6f};
    // Each near distance is the far distance of the cascade before, so the four ranges meet
    // without a gap.
    const float sun[3] = {0.3f, -1, 0.2f}, nears[4] = {0.01f, 15, 30, 60}, fars[4] = {15, 30, 60, 120};
    Sys::Float4x4 m[4];
    Sys::CascadeCullRecord rec[4];
    for (int i = 0; i < 4; ++i)
        m[i] = Sys::ShadowMath::FitCascade(pos, fwd, right, up, 1.0f, 0.5625f, sun, nears[i], fars[i], 50, 4096, rec[i]);
    const Sys::ShadowConstants frame = Sys::ShadowMath::FrameConstants(m, rec, fars, 12, 2, 4096);
    Sys::ShadowMath::WriteConstants(frame);
    std::vector<uint8_t> got = QvGpuTest::ReadBuffer(cb, 0, 320);
    ASSERT_EQ(got.size(), 320u);
    EXPECT_EQ(std::memcmp(got.data(), &frame, 320), 0);
    float params[4];
    // Four 64-byte matrices fill bytes 0 to 255 and the four far distances 256 to 271, so the
    // parameters start at 272. The map size is stored as its reciprocal, the width of one texel in
    // texture coordinates.
    std::memcpy(params, got.data() + 272, 16);
    EXPECT_EQ(params[0], 12.0f);
    EXPECT_EQ(params[1], 1.0f / 4096);
    EXPECT_EQ(params[2], 2.0f);

    Sys::ShadowMath::WriteDefaultConstants();
    got = QvGpuTest::ReadBuffer(cb, 0, 320);
    const Sys::ShadowConstants def = Sys::ShadowMath::DefaultConstants();
    EXPECT_EQ(std::memcmp(got.data(), &def, 320), 0);
    float far0;
    std::memcpy(&far0, got.data() + 256, 4);
    // The default block gives the first cascade a far distance of 1e9 at byte 256, where a fitted
    // block has a real distance such as 15.
    EXPECT_EQ(far0, 1.0e9f);
}

// The frame start writes the fitted block only with camera, sun, map and swap chain; the
// cascades chain their near distances from the previous far and use the swap chain's
// height / width.
TEST_F(ShadowMapTest, FrameStartWritesTheFitOrTheDefaultBlock) {
    namespace Sys = Oskeldar::Quorvane::Rendering::Systems;
    PipelineStateCache::CreateConstantBuffers();
    IBuffer* cb = PipelineStateCache::ConstantBuffer("Shadows CB");
    ASSERT_NE(cb, nullptr);
    ASSERT_NE(CurrentSwapChain(), nullptr);
    // Taken from the swap chain, not written as a number, so that the expected fit below uses the
    // same ratio as the frame start whatever the window size.
    const float aspect = float(CurrentSwapChain()->GetDesc().Height) / float(CurrentSwapChain()->GetDesc().Width);
    Sys::ShadowFrameInputs in;
    in.hasCamera = in.hasSun = true;
    // A row-vector view matrix with its translation in the last row. The point it takes to the
    // origin, the camera position, is (1, -1.4, -5.2).
    const float view[16] = {1, 0, 0, 0, 0, 0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0, -1, -2, 5, 1};
    in.camera = Sys::ShadowMath::BasisFromView(view);
    in.fov = 1.1f;
    const float sun[3] = {0.3f, -1, 0.2f};
    std::memcpy(in.sunDir, sun, sizeof sun);
    // Left at its defaults. The literals expected below (far distances 15 to 120, and 50, 12 and
    // 2) follow from them, so changing a default means changing those numbers too.
    const Sys::ShadowSettings settings;
    const Sys::ShadowConstants def = Sys::ShadowMath::DefaultConstants();
    struct Case {
        const char* name;
        bool camera, sun;
        uint32_t mapSize;
        bool drawn;
    };
    const Case cases[] = {{"everything", true, true, 128, true},
                          {"no camera", false, true, 128, false},
                          {"no sun", true, false, 128, false},
                          {"no shadow map", true, true, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The map is made anew for each case; size 0 releases it, which is how the last case gets
        // a frame without a map.
        Sm::Initialize(c.mapSize);
        // Something else in the buffer first, so that every case has to write it.
        std::vector<uint8_t> junk(320, 0xAB);
        PipelineStateCache::WriteShadows(junk.data());
        Sys::ShadowFrameInputs i = in;
        i.hasCamera = c.camera;
        i.hasSun = c.sun;
        Sys::CascadeFrame frame;
        EXPECT_EQ(Sys::BeginShadowFrame(i, settings, frame), c.drawn);
        const std::vector<uint8_t> got = QvGpuTest::ReadBuffer(cb, 0, 320);
        ASSERT_EQ(got.size(), 320u);
        if (!c.drawn) {
            // The whole block is compared, so a default written only in part would leave junk
            // bytes and fail.
            EXPECT_EQ(std::memcmp(got.data(), &def, 320), 0);
            continue;
        }
        const float nears[4] = {0.01f, 15, 30, 60}, fars[4] = {15, 30, 60, 120};
        for (int k = 0; k < 4; ++k) {
            Sys::CascadeCullRecord rec;
            const Sys::Float4x4 m = Sys::ShadowMath::FitCascade(in.camera.position, in.camera.forward, in.camera.right,
                                                                in.camera.up, 1.1f, aspect, sun, nears[k], fars[k], 50,
                                                                c.mapSize, rec);
            // Matrix k starts at byte 64 k. The expected fit runs the same function on the same
            // inputs, so the result has to agree bit for bit, with no tolerance.
            EXPECT_EQ(std::memcmp(got.data() + 64 * k, m.m, 64), 0) << "cascade " << k;
            // The cull records handed back to the caller must come from the same fit as the
            // matrices in the buffer, or casters would be culled against a different cascade than
            // the one drawn.
            EXPECT_EQ(std::memcmp(&rec, &frame.records[k], sizeof rec), 0) << "cascade " << k;
        }
        float tail[16];
        std::memcpy(tail, got.data() + 256, 64);
        // The four far distances, then the parameters from byte 272 on, with 1/128 as the texel
        // width of this case's map.
        const float want[8] = {15, 30, 60, 120, 12, 1.0f / 128, 2, 0};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(tail[k], want[k]) << 256 + 4 * k;
        EXPECT_EQ(frame.size, 128u);
    }
}

}  // namespace
