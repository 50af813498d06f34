// One camera's draw on lavapipe with the validation layer on: the frame buffer's scene
// targets or, without one, the swap chain's back buffer; the sky seam called once, after
// the opaque packets or before the first blend packet (the draws it saw counted), with the
// pass's frame buffer and matrices; the blend phase's depth (copied for a multisampled
// buffer, never without a frame buffer); a refused instance stream drawing nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderPath/RenderPathFixture.h"
#include "Systems/SortedSubmission/CameraPass.h"
#include "Systems/SortedSubmission/RendererSeams.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"

using namespace QvRenderPathTest;
namespace Rs = Oskeldar::Quorvane::Rendering::Systems;
using Oskeldar::Quorvane::Rendering::DrawPacket;
using Oskeldar::Quorvane::Rendering::PacketDrawStats;
using FrameBufferT = Oskeldar::Quorvane::Graphics::FrameBuffer;

namespace {

struct SkyProbe {
    int calls = 0;
    uint32_t drawsSeen = 0;
    FrameBufferT* frameBuffer = nullptr;
    float view[16] = {}, projection[16] = {};
    PacketDrawStats* live = nullptr;
};
SkyProbe g_sky;

void RecordSky(FrameBufferT* fb, const float view[16], const float projection[16]) {
    ++g_sky.calls;
    g_sky.frameBuffer = fb;
    std::memcpy(g_sky.view, view, sizeof g_sky.view);
    std::memcpy(g_sky.projection, projection, sizeof g_sky.projection);
    if (g_sky.live) g_sky.drawsSeen = g_sky.live->instancedCalls + g_sky.live->indirectCalls + g_sky.live->singleDraws;
}

class CameraDrawGpu : public RenderPathTest {
protected:
    void SetUp() override {
        RenderPathTest::SetUp();
        saved_ = Rs::RendererSeams::Installed();
        Rs::RendererSeams::Installed().skyDraw = &RecordSky;
        g_sky = SkyProbe{};
        box_ = BoxMesh(0.3f);
    }
    void TearDown() override {
        Rs::RendererSeams::Installed() = saved_;
        box_.reset();
        RenderPathTest::TearDown();
    }

    // A pass over boxes at the given x (z = -4), one packet each; `blend` makes the last one
    // class 3.
    Rs::CameraPass Pass(FrameBufferT* fb, const std::vector<float>& xs, bool blend, bool arrayBlend = false) {
        Rs::CameraPass p;
        p.frameBuffer = fb;
        const Mat view = Identity();
        std::memcpy(p.view, view.data(), sizeof p.view);
        std::memcpy(p.projection, proj_.data(), sizeof p.projection);
        for (size_t i = 0; i < xs.size(); ++i) p.visibleSlots.push_back(SlotAt(xs[i], 0, -4, uint32_t(i + 1)));
        Git::UploadDirty();
        p.visibleCount = uint32_t(xs.size());
        p.hasVisible = 1;
        p.texSlotWords.assign(xs.size(), 0);
        p.routeC = 1;
        for (size_t i = 0; i < xs.size(); ++i) {
            DrawPacket d;
            d.mesh = box_.get();
            d.material = Material();
            d.firstSlot = uint32_t(i);
            d.slotCount = 1;
            d.materialClass = blend && i + 1 == xs.size() ? 3 : 0;
            if (arrayBlend && d.materialClass == 3) d.material.arrayView = albedo_->view;
            d.materialKey = uint32_t(d.materialClass) << 28;
            d.stateWord = d.materialKey;
            p.packets.push_back(d);
        }
        return p;
    }

    PacketDrawStats Draw(Rs::CameraPass& p, uint64_t& uploadNs, uint64_t& drawNs) {
        PacketDrawStats stats;
        g_sky.live = &stats;
        const float sun[3] = {0, -1, 0}, white[3] = {1, 1, 1};
        Rs::DrawCameraPass(p, true, sun, white, uploadNs, drawNs, &stats);
        g_sky.live = nullptr;
        return stats;
    }

    static std::vector<uint8_t> Bytes(ITexture* texture) {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), texture, "camera pass read", 4);
        return r.bytes;
    }
    static bool Lit(const std::vector<uint8_t>& px, uint32_t w, std::pair<uint32_t, uint32_t> at) {
        const size_t i = (size_t(at.second) * w + at.first) * 4;
        return i + 2 < px.size() && px[i] + px[i + 1] + px[i + 2] > 60;
    }

    Rs::RendererSeams saved_;
    std::unique_ptr<Mesh> box_;
};

TEST_F(CameraDrawGpu, AFrameBufferPassDrawsTheSkyAfterTheOpaquePacketsOrBeforeTheFirstBlendOne) {
    FrameBufferT fb;
    fb.Create(W, H, 1, true);
    ASSERT_TRUE(fb.sceneColor);
    testing::internal::CaptureStderr();
    uint64_t upload = 0, draw = 0;
    // Opaque only: the sky after both.
    fb.lastClearedFrame = ~0ull;
    Rs::CameraPass opaque = Pass(&fb, {-0.8f, 0.8f}, false);
    PacketDrawStats s = Draw(opaque, upload, draw);
    EXPECT_EQ(g_sky.calls, 1);
    EXPECT_EQ(g_sky.drawsSeen, 2u);
    EXPECT_EQ(g_sky.frameBuffer, &fb);
    EXPECT_EQ(std::memcmp(g_sky.view, opaque.view, 64), 0);
    EXPECT_EQ(std::memcmp(g_sky.projection, opaque.projection, 64), 0);
    EXPECT_EQ(s.instancedCalls, 2u);
    EXPECT_FALSE(s.depthCopied);
    EXPECT_GT(draw, 0u);
    const std::vector<uint8_t> px = Bytes(fb.sceneColor);
    EXPECT_TRUE(Lit(px, W, PixelOf(-0.8f, 0, -4)));
    EXPECT_TRUE(Lit(px, W, PixelOf(0.8f, 0, -4)));

    // A blend packet last: the sky before it, a scene-depth copy for its PBR family.
    g_sky = SkyProbe{};
    fb.lastClearedFrame = ~0ull;
    Rs::CameraPass blended = Pass(&fb, {-0.8f, 0.0f, 0.8f}, true);
    s = Draw(blended, upload, draw);
    EXPECT_EQ(g_sky.calls, 1);
    EXPECT_EQ(g_sky.drawsSeen, 2u);
    EXPECT_TRUE(s.depthCopied);
    EXPECT_FALSE(s.readOnlyDepth);
    EXPECT_GT(upload, 0u);

    // An empty pass still draws the sky, into its cleared buffer.
    g_sky = SkyProbe{};
    Rs::CameraPass empty = Pass(&fb, {}, false);
    s = Draw(empty, upload, draw);
    EXPECT_EQ(g_sky.calls, 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    fb.Release();
}

TEST_F(CameraDrawGpu, AMultisampledBufferAlwaysCopiesTheSceneDepthBeforeTheBlendPhase) {
    // One array-texture blend packet with no mesh: its bind fails and nothing is drawn, but
    // the blend phase's depth is decided and bound as for a drawn one.
    auto blendOnly = [&](FrameBufferT* fb) {
        Rs::CameraPass p = Pass(fb, {0.0f}, true, true);
        p.packets[0].mesh = nullptr;
        return p;
    };
    testing::internal::CaptureStderr();
    uint64_t upload = 0, draw = 0;
    FrameBufferT single;
    single.Create(W, H, 1, true);
    Rs::CameraPass a = blendOnly(&single);
    PacketDrawStats s = Draw(a, upload, draw);
    EXPECT_TRUE(s.readOnlyDepth) << "single-sampled, an array texture: the live depth";
    EXPECT_FALSE(s.depthCopied);
    EXPECT_EQ(s.skipped, 1u);
    FrameBufferT msaa;
    msaa.Create(W, H, 4, true);
    ASSERT_GT(msaa.samples, 1);
    Rs::CameraPass b = blendOnly(&msaa);
    s = Draw(b, upload, draw);
    EXPECT_FALSE(s.readOnlyDepth);
    EXPECT_TRUE(s.depthCopied) << "multisampled: always a copy";
    EXPECT_EQ(g_sky.calls, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    single.Release();
    msaa.Release();
}

TEST_F(CameraDrawGpu, WithoutAFrameBufferThePassBindsTheBackBufferAndCopiesNoDepth) {
    // The lit families are built for the scene targets' formats, so the packets here have no
    // mesh: the pass binds the back buffer, reaches its blend phase and the sky, and draws
    // nothing.
    ISwapChain* chain = CurrentSwapChain();
    ASSERT_NE(chain, nullptr);
    testing::internal::CaptureStderr();
    uint64_t upload = 0, draw = 0;
    Rs::CameraPass p = Pass(nullptr, {0.0f, 0.5f}, true);
    for (DrawPacket& d : p.packets) d.mesh = nullptr;
    const PacketDrawStats s = Draw(p, upload, draw);
    EXPECT_EQ(s.skipped, 2u);
    EXPECT_FALSE(s.uploadFailed);
    EXPECT_FALSE(s.depthCopied);
    EXPECT_FALSE(s.readOnlyDepth);
    EXPECT_EQ(g_sky.calls, 1);
    EXPECT_EQ(g_sky.frameBuffer, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
}

TEST_F(CameraDrawGpu, ARefusedInstanceStreamDrawsNothingForThatCamera) {
    FrameBufferT fb;
    fb.Create(W, H, 1, true);
    fb.lastClearedFrame = ~0ull;
    uint64_t upload = 0, draw = 0;
    Rs::CameraPass p = Pass(&fb, {0.0f}, false);
    p.visibleSlots.clear();  // the stream the upload is handed is refused
    p.visibleSlots.shrink_to_fit();
    const PacketDrawStats s = Draw(p, upload, draw);
    EXPECT_TRUE(s.uploadFailed);
    EXPECT_EQ(g_sky.calls, 0);
    EXPECT_EQ(s.instancedCalls + s.singleDraws + s.indirectCalls, 0u);
    const std::vector<uint8_t> px = Bytes(fb.sceneColor);
    EXPECT_FALSE(Lit(px, W, PixelOf(0, 0, -4)));
    fb.Release();
}

// The occlusion filter with a culler that calls every rectangle to the right of x = 0
// occluded: those instances leave their runs (a run left empty is removed, the order of the
// rest kept); a mesh whose box is inverted has no sphere and stays.
TEST_F(CameraDrawGpu, TheOcclusionFilterDropsOccludedInstancesAndEmptyRuns) {
    namespace R = Oskeldar::Quorvane::Rendering;
    R::BatchRegistry::Clear();
    R::MeshRegistry::Reset();
    Rs::RendererSeams& seams = Rs::RendererSeams::Installed();
    seams.projectBox = [](const void*, const float* c, const float*, float* rect) {
        rect[0] = c[0];
        return true;
    };
    seams.projectSphere = [](const void*, const float* c, float, float* rect) {
        rect[0] = c[0];
        return true;
    };
    seams.rectOccluded = [](const void*, const float* rect) { return rect[0] > 0; };
    auto inverted = std::make_unique<Mesh>();
    inverted->bounds.min[0] = 1, inverted->bounds.max[0] = -1;
    const uint32_t boxId = R::MeshRegistry::IdOf(box_.get()), invertedId = R::MeshRegistry::IdOf(inverted.get());
    for (int i = 0; i < 2; ++i) R::BatchRegistry::Intern(1, boxId), R::BatchRegistry::Intern(2, invertedId);
    const uint32_t boxKey = R::BatchRegistry::Intern(1, boxId), invertedKey = R::BatchRegistry::Intern(2, invertedId);
    // Runs: boxes at -1, 1, -2 | boxes at 1, 2 (all occluded) | the inverted mesh at 3, 4.
    const float xs[7] = {-1, 1, -2, 1, 2, 3, 4};
    Rs::CameraPass pass;
    for (int i = 0; i < 7; ++i) pass.visibleSlots.push_back(SlotAt(xs[i], 0, -4, uint32_t(i + 1)));
    Git::UploadDirty();
    const std::vector<uint32_t> slots = pass.visibleSlots;
    pass.runs = {Rs::RunRecord{boxKey, 0, 3}, Rs::RunRecord{boxKey, 3, 2}, Rs::RunRecord{invertedKey, 5, 2}};
    pass.runCount = 3;
    pass.visibleCount = 7;
    pass.hasVisible = 1;
    int marker = 0;
    pass.occlusion = &marker;
    Rs::OcclusionFilter(pass);
    ASSERT_EQ(pass.visibleCount, 4u);
    EXPECT_EQ(std::vector<uint32_t>(pass.visibleSlots.begin(), pass.visibleSlots.begin() + 4),
              (std::vector<uint32_t>{slots[0], slots[2], slots[5], slots[6]}));
    ASSERT_EQ(pass.runCount, 2u) << "the run of occluded boxes is gone";
    EXPECT_EQ(pass.runs[0].key, boxKey);
    EXPECT_EQ(pass.runs[0].first, 0u);
    EXPECT_EQ(pass.runs[0].count, 2u);
    EXPECT_EQ(pass.runs[1].key, invertedKey);
    EXPECT_EQ(pass.runs[1].first, 2u);
    EXPECT_EQ(pass.runs[1].count, 2u);
    EXPECT_EQ(pass.occlusionDropped, 3u);
}

}  // namespace
