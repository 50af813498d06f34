// Frame buffers, the scene sample count, the post-processing working sets, the
// pipeline-state cache with its shared buffers, and the post pipelines and passes, on
// lavapipe with the validation layer on (any validation error fails the test that caused
// it). The program runs twice, with QUORVANE_POST_HDR on and off.
#include "GraphicsTestSupport.h"

#include "Host/FileUtils.h"
#include "graphics/DebugMessages.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PsoDump.h"
#include "graphics/PostPasses.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"
#include "graphics/SceneServices.h"
#include "graphics/ShaderLoader.h"
#include "graphics/SharedResources.h"
#include "graphics/VertexLayout.h"
#include "Jobs/JobScheduler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
using QvGfxTest::LogHas;
using QvGfxTest::LogMessages;
using QvGfxTest::HalfToFloat;

namespace {

// The root that SetUp hands back to the engine before each test of the fixture, because the SMAA
// test points the engine at a folder of its own while it runs.
const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;


// Reads from offset 0, so size counts from the start of the buffer. The callers compare the result
// with exact bytes, which makes this the GPU's view of a constant buffer and not the CPU copy
// behind it.
std::vector<uint8_t> ReadBuffer(IBuffer* src, uint64_t size) { return QvGfxTest::ReadBufferBytes(src, 0, size); }

// offset is in bytes, not floats, and offset + 4 must lie within b. The memcpy keeps the read
// legal at an address that is not aligned for a float.
float FloatAt(const std::vector<uint8_t>& b, size_t offset) {
    float f = 0;
    std::memcpy(&f, b.data() + offset, 4);
    return f;
}

// Compiles HLSL held in memory, with no file involved. ci.Source points into source, which
// therefore has to live until CreateShader returns; a string literal passed here becomes a
// temporary that does. A failed compile leaves the pointer null, so callers test it before
// building a pipeline.
RefCntAutoPtr<IShader> Compile(const char* name, SHADER_TYPE type, const char* entry, const std::string& source) {
    ShaderCreateInfo ci;
    ci.Desc.Name = name;
    ci.Desc.ShaderType = type;
    ci.EntryPoint = entry;
    ci.Source = source.c_str();
    ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    RefCntAutoPtr<IShader> s;
    RenderDevice()->CreateShader(ci, &s);
    return s;
}

// A full-screen triangle that writes depth (x + 37 y) mod 97 / 97 x 0.9 + 0.05 per pixel.
const char* kDepthPattern = R"(
float4 VSMain(uint id : SV_VertexID) : SV_POSITION
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * 2.0 - 1.0, 0.0, 1.0);
}
float PSMain(float4 pos : SV_POSITION) : SV_DEPTH
{
    uint2 p = uint2(pos.xy);
    return float((p.x + 37 * p.y) % 97) / 97.0 * 0.9 + 0.05;
}
)";
// The CPU twin of the pixel shader above; the two formulas must change together. Pixel (2, 3)
// gives (2 + 111) mod 97 = 16, so 16 / 97 x 0.9 + 0.05 = 0.1985. Values run from 0.05 to about
// 0.941, and one step of the pattern is about 0.0093.
double PatternDepth(uint32_t x, uint32_t y) { return double((x + 37 * y) % 97) / 97.0 * 0.9 + 0.05; }

// Draws the pattern with a pipeline made on the spot, whose sample count has to equal that of dsv.
// The pixel shader takes no sample index, so the samples of a pixel get one and the same depth,
// and a 4x resolve has a single right answer whichever sample it reads. A failed ASSERT here
// returns from this helper alone; the calling test goes on.
void WriteDepthPattern(ITextureView* dsv, uint32_t samples) {
    auto vs = Compile("depth pattern vs", SHADER_TYPE_VERTEX, "VSMain", kDepthPattern);
    auto ps = Compile("depth pattern ps", SHADER_TYPE_PIXEL, "PSMain", kDepthPattern);
    ASSERT_TRUE(vs && ps);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "depth pattern";
    ci.pVS = vs;
    ci.pPS = ps;
    // Depth is the only output, so no colour target is declared and the draw binds none.
    ci.GraphicsPipeline.NumRenderTargets = 0;
    ci.GraphicsPipeline.DSVFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
    ci.GraphicsPipeline.SmplDesc.Count = uint8_t(samples);
    // The triangle must survive whichever winding its corners have after the viewport transform.
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    // With ALWAYS the pattern lands whatever depth the target held before; a LESS test would keep
    // the old value wherever that was nearer.
    ci.GraphicsPipeline.DepthStencilDesc.DepthFunc = COMPARISON_FUNC_ALWAYS;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    ASSERT_TRUE(pso);
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    ImmediateContext()->SetRenderTargets(0, nullptr, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->SetPipelineState(pso);
    ImmediateContext()->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    // Ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), hence corners (-1,-1), (3,-1) and (-1,3). One
    // triangle covers the whole target and no vertex buffer is needed.
    da.NumVertices = 3;
    ImmediateContext()->Draw(da);
    // Leaves no target bound, so the depth texture is no longer an attachment when the caller goes
    // on to copy or resolve it.
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
}

// Returns the matching messages in the order they were logged. rfind with position 0 can match
// only at the very start of a message, so a prefix that turns up in the middle of a line does not
// count.
std::vector<std::string> LogLinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : LogMessages())
        if (m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
}

// One device serves the whole suite, while errors are judged per test: SetUp notes the error
// counter and TearDown compares it. The pipeline slots, the sample count and the byte counters
// outlive a single test too, so a test that needs a known state resets it first, and byte or
// pipeline counts are compared as differences.
class RenderTargetsTest : public QvGfxTest::ScratchDirTest {
public:
    // The 3 gives the suite three job workers; the per-worker test relies on there being as many
    // deferred contexts.
    static void SetUpTestSuite() { QvGfxTest::DeviceSuite::Start(3, kRoot); }
    // After the ordered release and the device's shutdown nothing holds the device but
    // this reference; releasing it destroys the device, where the validation layer reports
    // every object still alive as an error.
    static void TearDownTestSuite() {
        // Taken before Stop, because afterwards this is the one way left to reach the device.
        RefCntAutoPtr<IRenderDevice> device(RenderDevice());
        // The pipelines and shared buffers have to go while the device is still running, so their
        // release is handed to Stop as a step of its shutdown.
        QvGfxTest::DeviceSuite::Stop([] { Psc::ReleaseEverything(); });
        // Null when no device could be made; the tests have already failed in SetUp, and there is
        // nothing to count.
        if (!device) return;
        // Read after Stop, so that the comparison below covers just the errors raised by
        // destroying the device itself.
        const uint64_t errors = GetDebugMessageStats().errors.load();
        EXPECT_EQ(device->GetReferenceCounters()->GetNumStrongRefs(), 1);
        device.Release();
        EXPECT_EQ(GetDebugMessageStats().errors.load(), errors) << "objects alive at device destruction";
    }
    // Runs before each test. The root is set again because a test may have moved it, and the error
    // counter is read last, so that nothing done here is charged to the test.
    void SetUp() override {
        QvGfxTest::ScratchDirTest::SetUp();
        // The tests use the device without checking it again, so a missing one has to end the test
        // here.
        ASSERT_NE(RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        SetEngineRootDirectory(kRoot);
        errors0_ = GetDebugMessageStats().errors.load();
    }
    // The context is flushed and waited for before the counter is read: commands still being
    // recorded, or still running, could raise errors that would otherwise be missed or be charged
    // to the next test.
    void TearDown() override {
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        EXPECT_EQ(GetDebugMessageStats().errors.load(), errors0_) << "validation or layer errors";
        QvGfxTest::ScratchDirTest::TearDown();
    }
    // The startup resolution again, with QUORVANE_MSAA as given.
    static void Startup(const char* msaa) {
        // Both settings are cleared first; the point is to resolve them afresh, and a result kept
        // from an earlier test would stand in the way.
        Graphics::Detail::ResetRenderSettingsForTesting();
        Graphics::Detail::ResetSceneMsaaForTesting();
        // Null means the variable is absent, which is not the same as asking for 1x. The variable
        // is removed again below, so that neither later tests nor the child processes inherit it.
        if (msaa) ::setenv("QUORVANE_MSAA", msaa, 1);
        else ::unsetenv("QUORVANE_MSAA");
        ConfigureRenderStartup();
        ::unsetenv("QUORVANE_MSAA");
    }
    // The error count at the start of the test. A test that provokes errors on purpose must add
    // them here, or TearDown reports them as failures.
    uint64_t errors0_ = 0;
};

// ---- the scene sample count ----

class SceneMsaaResolution : public QvTest::TempDirTest {};

// Feeds made-up capability masks to the resolution, so that no device is needed. In a mask the bit
// with value n stands for n samples: 0x07 means 1x, 2x and 4x. The result is the highest count not
// above the request that both masks hold, so 0x05 and 0x0F with a request of 8 give 4.
TEST_F(SceneMsaaResolution, TableOfCapabilityMasks) {
    struct Case {
        uint32_t colour, depth;
        int32_t requested, effective;
        bool platform, device;
        const char* error;  // the ERROR line, or null
    };
    // When both masks lack the wanted count the message names colour, as with 0x03 and 0x03 at 4x.
    // A request of 3 matches no mask bit: it ends at 1x with clampedByDevice false, and its error
    // line names no attachment. Requests met in full, such as 8 on 0x7F, log no error.
    const Case cases[] = {
        {0x0F, 0x07, 8, 4, false, true,
         "[Render] MSAA 8x requested but 4x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative); the depth attachment is the one declining a higher count."},
        {0x05, 0x0F, 8, 4, false, true,
         "[Render] MSAA 8x requested but 4x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative); the colour attachment is the one declining a higher count."},
        {0x03, 0x03, 4, 2, false, true,
         "[Render] MSAA 4x requested but 2x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative); the colour attachment is the one declining a higher count."},
        {0x07, 0x03, 4, 2, false, true,
         "[Render] MSAA 4x requested but 2x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative); the depth attachment is the one declining a higher count."},
        {0x7F, 0x7F, 8, 8, false, false, nullptr},
        {0x01, 0x01, 4, 1, false, true,
         "[Render] MSAA 4x requested but 1x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative); the colour attachment is the one declining a higher count."},
        {0x0F, 0x0F, 3, 1, false, false,
         "[Render] MSAA 3x requested but 1x is in effect -- clamped by device support for the scene attachment "
         "formats (tier DesktopNative)."},
        {0x0F, 0x0F, 1, 1, false, false, nullptr},
    };
    // The resolution and the log are cleared for each row, so that changed is judged against 1x
    // and a line from an earlier row cannot satisfy a later one.
    for (const Case& c : cases) {
        Graphics::Detail::ResetSceneMsaaForTesting();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        MsaaResolution r = ResolveSceneMsaaFromCounts(c.colour, c.depth, c.requested);
        EXPECT_EQ(r.effective, c.effective) << c.requested;
        EXPECT_EQ(r.clampedByPlatform, c.platform);
        EXPECT_EQ(r.clampedByDevice, c.device);
        // The reset put the scene at 1x, so the outcome counts as a change exactly when it is
        // something else.
        EXPECT_EQ(r.changed, c.effective != 1);
        // The resolving call also stores its result: the scene-wide count has moved before
        // anything else is called.
        EXPECT_EQ(SceneSampleCount(), uint32_t(c.effective));
        LogSceneMsaa(r, "test");
        // Singular at 1x, plural above it: "1x sample (requested 4x, test)" but "4x samples
        // (requested 8x, test)".
        const std::string info = "[INFO] [Render] scene MSAA: " + std::to_string(c.effective) + "x sample" +
                                 (c.effective == 1 ? "" : "s") + " (requested " + std::to_string(c.requested) +
                                 "x, test)";
        EXPECT_TRUE(LogHas(info)) << info;
        // Without an expected error the info line has to be the last one logged, which shows that
        // no error followed it.
        if (c.error) EXPECT_TRUE(LogHas(std::string("[ERROR] ") + c.error)) << c.error;
        else EXPECT_EQ(LogMessages().back(), info);
    }
    // The count is process-wide; the last row must not leave its result to the tests that follow.
    Graphics::Detail::ResetSceneMsaaForTesting();
}

// Works out the expected count from the device's own capabilities instead of fixing one, so the
// test holds on a driver that offers 8x as well as on one that stops at 4x.
TEST_F(RenderTargetsTest, StartupAt8xListsTheDeviceCountsAndNamesTheDecliningAttachment) {
    Startup("8");
    const uint32_t colour = GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(),
                                                         BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    // The typeless format and both bind flags matter: the depth is attached and also sampled, and
    // a device may support fewer counts for that pair than for a depth attachment alone.
    const uint32_t depth = GetTextureFormatSampleCounts(RenderDevice(), TEX_FORMAT_R24G8_TYPELESS,
                                                        BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
    ASSERT_NE(colour & 1u, 0u);
    // Builds the tail of the log line from high to low. 1x is listed whatever the mask says: bits
    // 0x05 give " 4x 1x".
    auto counts = [](uint32_t bits) {
        std::string s;
        for (uint32_t c : {8u, 4u, 2u, 1u})
            if (c == 1 || (bits & c)) s += " " + std::to_string(c) + "x";
        return s;
    };
    EXPECT_TRUE(LogHas(std::string("[INFO] [Render] scene attachment colour (") +
                       GetTextureFormatAttribs(SceneColorFormat()).Name + ") supports" + counts(colour)));
    EXPECT_TRUE(LogHas("[INFO] [Render] scene attachment depth (TEX_FORMAT_R24G8_TYPELESS) supports" + counts(depth)));
    // The highest count both attachments hold. With colour 0x0F and depth 0x07 the loop passes
    // over 8 and stops at 4; 1 is accepted unconditionally, so the loop ends with a result.
    int32_t want = 1;
    for (int32_t c : {8, 4, 2, 1})
        if (c == 1 || ((colour & uint32_t(c)) && (depth & uint32_t(c)))) {
            want = c;
            break;
        }
    EXPECT_EQ(SceneSampleCount(), uint32_t(want));
    EXPECT_TRUE(LogHas("[INFO] [Render] scene MSAA: " + std::to_string(want) + "x samples (requested 8x, from $QUORVANE_MSAA)"));
    // Checked only when colour itself lacks 8x, since colour is then the one named even if depth
    // lacks it too.
    if (want < 8 && !(colour & 8u)) {
        EXPECT_TRUE(LogHas("[ERROR] [Render] MSAA 8x requested but " + std::to_string(want) +
                           "x is in effect -- clamped by device support for the scene attachment formats (tier "
                           "DesktopNative); the colour attachment is the one declining a higher count."));
    }
    // Brings the scene back to 1x for the tests that follow, and checks that an absent variable
    // means 1x.
    Startup(nullptr);
    EXPECT_EQ(SceneSampleCount(), 1u);
}

// Follows a switch through its two steps: RequestSceneMsaa only records the wish, ApplyMsaaSwitch
// carries it out. The request answers 256 for the impossible 3, 259 for a count that is then
// pending, and 258 for the count already in effect.
TEST_F(RenderTargetsTest, LiveSwitchRecreatesOnlyUnpinnedFrameBuffersAndAnEqualRequestRebuildsNothing) {
    Startup(nullptr);
    if (!(GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(), BIND_RENDER_TARGET) & 4u))
        GTEST_SKIP() << "the device has no 4x scene colour";
    EXPECT_EQ(RequestSceneMsaa(3), 256u);
    // follows is created with sample count 0, which ties it to the scene's count, and pinned with
    // a fixed 1. A switch may recreate only the first, hence the "1 framebuffer(s)" in the log
    // line.
    FrameBuffer follows, pinned;
    follows.Create(16, 8, 0, true);
    pinned.Create(16, 8, 1, true);
    EXPECT_EQ(follows.samples, 1);
    // At least one family has to exist for the switch to have pipelines to rebuild; the generation
    // counter then shows whether it did.
    Psc::BuildFamilies(kFeatureSceneOutput);
    const uint32_t gen = Psc::Generation();
    EXPECT_EQ(RequestSceneMsaa(4), 259u);
    EXPECT_TRUE(ApplyMsaaSwitch());
    EXPECT_FALSE(ApplyMsaaSwitch());  // nothing pending any more
    const auto lines = LogLinesStartingWith("[INFO] [Render] MSAA switched 1x -> 4x in ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ms (1 framebuffer(s) recreated, switch #" + std::to_string(SceneMsaa().switchCount) + ")."),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(follows.samples, 4);
    // The resolve target exists only above 1x, so its presence shows that the targets were made
    // anew and not merely relabelled.
    EXPECT_TRUE(follows.sceneColorResolve);
    EXPECT_EQ(pinned.samples, 1);
    EXPECT_GT(Psc::Generation(), gen);  // the pipelines were rebuilt for 4x
    // The generation moving is not enough: the slot must hold a pipeline again after the rebuild.
    ASSERT_TRUE(Psc::GetPSO(PipelineType::PostPassthrough));
    EXPECT_EQ(RequestSceneMsaa(4), 258u);  // already in effect: nothing pending
    EXPECT_FALSE(ApplyMsaaSwitch());
    const uint32_t gen4 = Psc::Generation();
    // 8x is clamped to the 4x in effect: consumed without a rebuild.
    if (!(GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(), BIND_RENDER_TARGET) & 8u)) {
        // The request is taken as pending although it cannot be met. The clamp to 4x comes to
        // light when the switch is applied, which then returns false and leaves pipelines and
        // targets as they were.
        EXPECT_EQ(RequestSceneMsaa(8), 259u);
        EXPECT_FALSE(ApplyMsaaSwitch());
        EXPECT_TRUE(LogHas("[INFO] [Render] MSAA 8x requested resolves to the 4x already in effect -- nothing to rebuild."));
        EXPECT_EQ(Psc::Generation(), gen4);
        EXPECT_EQ(follows.samples, 4);
    }
    // The way back down counts as a real switch too, and it leaves the suite at 1x.
    EXPECT_EQ(RequestSceneMsaa(1), 259u);
    EXPECT_TRUE(ApplyMsaaSwitch());
    EXPECT_EQ(follows.samples, 1);
    Startup(nullptr);
}

// ---- frame buffers ----

TEST_F(RenderTargetsTest, TargetsSizesBytesAndStates) {
    // Checks what Create makes at 1x and at 4x: which targets exist, the state they are left in
    // and the bytes they are accounted with.
    Startup(nullptr);
    struct Case {
        uint32_t samples;
    };
    for (const Case& c : {Case{1}, Case{4}}) {
        FrameBuffer fb;
        fb.Create(20, 10, c.samples, true);
        ASSERT_EQ(fb.created, 1);
        EXPECT_EQ(fb.samples, int32_t(c.samples));
        // Above 1x the scene colour needs a single-sample copy to be read from and the depth copy
        // needs a depth view to be drawn into. At 1x both are left out.
        EXPECT_EQ(bool(fb.sceneColorResolve), c.samples > 1);
        EXPECT_EQ(bool(fb.sceneDepthCopyDsv), c.samples > 1);
        EXPECT_STREQ(fb.depthDsvReadOnly->GetDesc().Name, "FrameBuffer DepthDSV (read-only)");
        // The depth texture itself is typeless; the view picks the 24 depth bits as a normalised
        // number and ignores the stencil byte.
        EXPECT_EQ(fb.depthSrv->GetDesc().Format, TEX_FORMAT_R24_UNORM_X8_TYPELESS);
        for (ITexture* t : {fb.sceneColor.RawPtr(), fb.output.RawPtr(), fb.depth.RawPtr(), fb.sceneDepthCopy.RawPtr(),
                            fb.sceneColorResolve.RawPtr()}) {
            // At 1x the resolve target is null, so it has no state to check.
            if (!t) continue;
            // A creation that leaves each target in the state for sampling lets a pass read one
            // that nothing has drawn to yet.
            EXPECT_EQ(t->GetState(), RESOURCE_STATE_SHADER_RESOURCE) << t->GetDesc().Name;
        }
        if (c.samples == 1) {
            // At 1x this must still report success, so that callers need not ask for the sample
            // count first.
            EXPECT_TRUE(fb.ResolveScene(ImmediateContext()));  // nothing to resolve
        }
    }
    // 800 x 600 at 4x: scene colour 4x, resolve, output, depth 4x and the copy.
    FrameBuffer big;
    big.Create(800, 600, 4, true);
    const uint64_t colourTexel = PostHdrEnabled() ? 8 : 4;
    const uint64_t px = 800 * 600;
    // Per pixel with HDR: 4 x 8 for the 4x colour, 8 for the resolve, 4 for the output, 4 for the
    // depth copy and 4 x 4 for the 4x depth, 64 bytes in all; 480000 pixels make 30720000. Without
    // HDR the colour texel has 4 bytes and the sum is 44 per pixel.
    EXPECT_EQ(big.gpuBytes, colourTexel * 4 * px + colourTexel * px + 4 * px + 4 * px + 16 * px);
    if (PostHdrEnabled()) {
        EXPECT_EQ(big.gpuBytes, 30720000u);
    }
    big.Create(0, 10, 0, true);  // a zero size changes nothing
    // The old targets stay in use at their old size, so a window shrunk to nothing for a moment
    // does not lose them.
    EXPECT_EQ(big.width, 800u);
}

// A target left in the shader-resource state is sampled without a validation message; the
// copy reads back the target's clear colour.
TEST_F(RenderTargetsTest, TargetsAreSampledRightAfterCreation) {
    Startup(nullptr);
    // Slots left by an earlier test are dropped first. The constant buffers come before the
    // families, as elsewhere in these tests, because pipelines bind them as they are built.
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput);
    ASSERT_TRUE(Psc::GetPSO(PipelineType::PostPassthrough));
    TextureDesc d;
    d.Name = "sampled copy";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = 12;
    d.Height = 6;
    d.Format = SceneColorFormat();
    // A render target for the pass and a shader resource besides; its format has to be that of the
    // pass-through pipeline.
    d.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    RefCntAutoPtr<ITexture> copy;
    RenderDevice()->CreateTexture(d, nullptr, &copy);
    ASSERT_TRUE(copy);
    for (uint32_t samples : {1u, 4u}) {
        if (samples == 4 && !(GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(), BIND_RENDER_TARGET) & 4u))
            continue;
        FrameBuffer fb;
        fb.Create(12, 6, samples, true);
        // At 4x the multi-sampled colour cannot be read by a pass that expects a plain 2D texture,
        // so its resolve target takes its place in the list.
        std::vector<ITextureView*> views = {fb.sceneDepthCopySrv};
        if (samples == 1) views.push_back(fb.sceneColorSrv), views.push_back(fb.depthSrv);
        else views.push_back(fb.sceneColorResolveSrv);
        // Pushed last on purpose: each draw overwrites the copy, so the readback below sees the
        // output's colour and no other.
        views.push_back(fb.outputSrv);
        for (ITextureView* v : views) {
            ASSERT_TRUE(v);
            ASSERT_TRUE(Psc::RunPostPassthrough(ImmediateContext(), v, copy->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                                                12, 6));
        }
        // The last one sampled is the output, cleared to 0.1 at creation.
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), copy, "copy",
                                                    PostHdrEnabled() ? 8 : 4);
        // 12 x 6 is 72 texels, of 8 bytes with HDR and 4 without.
        ASSERT_EQ(r.bytes.size(), 72u * (PostHdrEnabled() ? 8 : 4));
        if (PostHdrEnabled()) {
            uint16_t h;
            // The first half of the first texel, its red channel.
            std::memcpy(&h, r.bytes.data(), 2);
            EXPECT_NEAR(HalfToFloat(h), 0.1f, 1e-3f);
        } else {
            // The sRGB target stores 0.1 encoded: 1.055 x 0.1^(1/2.4) - 0.055 is about 0.349,
            // which is byte 89.
            EXPECT_NEAR(int(r.bytes[0]), int(std::lround((1.055 * std::pow(0.1, 1.0 / 2.4) - 0.055) * 255)), 1);
        }
        // Binding the targets for the UI has to bring the depth back from the sampled state to the
        // writable one.
        fb.BindSceneTargetsForUi();
        EXPECT_EQ(fb.depth->GetState(), RESOURCE_STATE_DEPTH_WRITE);
        // fb goes out of scope at the end of this pass of the loop, so its targets are unbound
        // before it does.
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    }
}

// Clear takes sRGB values, while the targets work in linear light. An encoded 0.5 is ((0.5 +
// 0.055) / 1.055)^2.4 = 0.214 linear, which the HDR target shows directly.
TEST_F(RenderTargetsTest, ClearConvertsSrgbToLinearAndA4xClearResolvesToIt) {
    Startup(nullptr);
    FrameBuffer fb;
    fb.Create(8, 4, 1, true);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    fb.Clear(grey);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.sceneColor, "scene",
                                                PostHdrEnabled() ? 8 : 4);
    ASSERT_EQ(r.width, 8u);
    // The clear covers the whole target, so the 8 x 4 = 32 texels are checked one by one.
    for (size_t i = 0; i < 32; ++i) {
        if (PostHdrEnabled()) {
            uint16_t h[4];
            std::memcpy(h, r.bytes.data() + i * 8, 8);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(HalfToFloat(h[ch]), 0.214f, 0.001f) << i;
            // Clear is given three channels; alpha comes out as 1.
            EXPECT_EQ(HalfToFloat(h[3]), 1.0f);
        } else {
            // The sRGB target stores the encoded value again.
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int(r.bytes[i * 4 + ch]), 128, 1) << i;
        }
    }
    const uint64_t frame = BackBufferFrameCounter();
    // The buffer claims to have been cleared in the current frame, so the call has to do nothing
    // and say so.
    fb.lastClearedFrame = frame;
    EXPECT_FALSE(fb.ClearOncePerFrame(grey));
    // A later frame number than the current one also leads to a clear, so the check is for a
    // different frame and not for an older one. The number is then set to the current frame.
    fb.lastClearedFrame = frame + 1;
    EXPECT_TRUE(fb.ClearOncePerFrame(grey));
    EXPECT_EQ(fb.lastClearedFrame, frame);

    // Returns instead of skipping, so the 1x checks above still count as a passed test.
    if (!(GetTextureFormatSampleCounts(RenderDevice(), SceneColorFormat(), BIND_RENDER_TARGET) & 4u)) return;
    FrameBuffer ms;
    ms.Create(8, 4, 4, true);
    const float colour[3] = {0.25f, 0.75f, 1.0f};
    ms.Clear(colour);
    // A clear gives the samples of a pixel the same colour, so their average is that colour and
    // the resolve can be compared with it directly.
    ASSERT_TRUE(ms.ResolveScene(ImmediateContext()));
    EXPECT_EQ(ms.sceneColorResolve->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
    ReadbackResult rr = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), ms.sceneColorResolve, "resolve",
                                                 PostHdrEnabled() ? 8 : 4);
    ASSERT_EQ(rr.bytes.size(), 32u * (PostHdrEnabled() ? 8 : 4));
    // The decoding curve for inputs above 0.04045, which holds for the three channels: 0.25
    // becomes about 0.051, 0.75 about 0.523, and 1 stays 1.
    const float linear[3] = {std::pow((0.25f + 0.055f) / 1.055f, 2.4f), std::pow((0.75f + 0.055f) / 1.055f, 2.4f), 1.0f};
    for (size_t i = 0; i < 32; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            if (PostHdrEnabled()) {
                uint16_t h;
                std::memcpy(&h, rr.bytes.data() + i * 8 + ch * 2, 2);
                EXPECT_NEAR(HalfToFloat(h), linear[ch], 0.002f);
            } else {
                EXPECT_NEAR(int(rr.bytes[i * 4 + ch]), int(std::lround(colour[ch] * 255)), 1);
            }
        }
}

// At 1x the depth can be copied as it is; at 4x it goes through the MsaaResolveDepth pipeline, so
// that pipeline is made before the loop. Both ways have to end with the same image.
TEST_F(RenderTargetsTest, SceneDepthCopyMatchesTheDepthWrittenAt1xAnd4x) {
    Startup(nullptr);
    Psc::CreateMsaaResolveDepth();
    ASSERT_TRUE(Psc::GetPSO(PipelineType::MsaaResolveDepth));
    for (uint32_t samples : {1u, 4u}) {
        if (samples == 4 && !(GetTextureFormatSampleCounts(RenderDevice(), TEX_FORMAT_R24G8_TYPELESS, BIND_DEPTH_STENCIL) & 4u))
            continue;
        FrameBuffer fb;
        fb.Create(24, 12, samples, true);
        // The frame buffer is drawn to directly, after its creation and before the copy, so the
        // pattern is what the copy has to reproduce, not the clear value.
        WriteDepthPattern(fb.depthDsv, samples);
        fb.CopySceneDepth();
        EXPECT_EQ(fb.sceneDepthCopy->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.sceneDepthCopy, "depth", 4);
        ASSERT_EQ(r.bytes.size(), 24u * 12u * 4u) << (r.error ? r.error : "");
        size_t bad = 0;
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 24; ++x) {
                uint32_t v;
                std::memcpy(&v, r.bytes.data() + (y * 24 + x) * 4, 4);
                // Depth sits in the low 24 bits and stencil in the high 8. The mask drops the
                // stencil and 2^24 - 1 stands for depth 1.
                const double got = double(v & 0xFFFFFF) / 16777215.0;
                // 1e-5 is about 168 steps of a 24-bit depth, wide enough for rounding in the
                // shader, yet roughly 900 times smaller than one step of the pattern, so a copy
                // shifted by a pixel fails.
                if (std::abs(got - PatternDepth(x, y)) > 1e-5) ++bad;
            }
        EXPECT_EQ(bad, 0u) << samples << "x";
    }
    // Without its pipeline the 4x copy does nothing and reports nothing.
    EXPECT_FALSE(Psc::ResolveMsaaDepth(ImmediateContext(), nullptr, nullptr, 4, 4));
}

// ---- working sets ----

TEST_F(RenderTargetsTest, AaWorkingSetShapesBytesAndCounters) {
    // The counters cover the whole process, so growth is measured from here, and the block below
    // has to bring both back to these values when its frame buffer is destroyed.
    const uint64_t post0 = PostProcessingGpuBytes(), aa0 = AaGpuBytes();
    {
        FrameBuffer fb;
        AaWorkingSetDesc all{1, 1, 1, 1, 1};
        ASSERT_TRUE(fb.EnsureAaWorkingSet(1920, 1080, all));
        EXPECT_STREQ(fb.aaEdges->GetDesc().Name, "AA Edges");
        // This kind of edge texture packs two pixels into one texel across: half the width, the
        // full height.
        EXPECT_EQ(fb.aaEdges->GetDesc().Width, 960u);
        EXPECT_EQ(fb.aaEdges->GetDesc().Height, 1080u);
        EXPECT_EQ(fb.aaEdges->GetDesc().Format, TEX_FORMAT_R32_UINT);
        EXPECT_EQ(fb.aaBlendItemHeads->GetDesc().Width, 960u);
        // The list heads are halved both ways, one head for a block of 2 x 2 pixels.
        EXPECT_EQ(fb.aaBlendItemHeads->GetDesc().Height, 540u);
        // For 2073600 pixels the three buffers hold 1 byte, 4 bytes and 2/3 byte per pixel:
        // 2073600, 8294400 and 1382400.
        EXPECT_EQ(fb.aaShapeCandidates->GetDesc().Size, 2073600u);
        EXPECT_EQ(fb.aaBlendItemList->GetDesc().Size, 8294400u);
        EXPECT_EQ(fb.aaBlendLocationList->GetDesc().Size, 1382400u);
        // The control buffer must start out as zeros, not as whatever its memory held before.
        EXPECT_EQ(ReadBuffer(fb.aaControlBuffer, 64), std::vector<uint8_t>(64, 0));
        const uint64_t textures = 1920ull * 1080 * 4 + 960ull * 1080 * 4 + 1920ull * 1080 * 4 + 960ull * 540 * 4;
        // The textures come to 22809600 bytes and the buffers to 11750480, of which 64 are the
        // control buffer and 16 one more small buffer: 34560080 together.
        EXPECT_EQ(fb.aaBytes, textures + 2073600 + 8294400 + 1382400 + 64 + 16);
        EXPECT_EQ(AaGpuBytes() - aa0, fb.aaBytes);
        // The raw pointer is kept only to be compared: an unchanged address shows that an equal
        // request did not make the textures again.
        ITexture* edges = fb.aaEdges;
        EXPECT_TRUE(fb.EnsureAaWorkingSet(1920, 1080, all));  // same request: nothing new
        EXPECT_EQ(fb.aaEdges.RawPtr(), edges);

        ASSERT_TRUE(fb.EnsureAaWorkingSet(1921, 1080, all));
        // An odd width is rounded up, (1921 + 1) / 2 = 961, or the last pixel column would have no
        // texel.
        EXPECT_EQ(fb.aaEdges->GetDesc().Width, 961u);
        // A different kind of set under the same names: edges as two 8-bit channels at full size,
        // plus render-target views, and no list buffers. Asking for it replaces the first set
        // instead of adding to it.
        AaWorkingSetDesc smaa{0, 1, 1, 0, 0};
        ASSERT_TRUE(fb.EnsureAaWorkingSet(64, 32, smaa));
        EXPECT_EQ(fb.aaEdges->GetDesc().Format, TEX_FORMAT_RG8_UNORM);
        EXPECT_EQ(fb.aaEdges->GetDesc().Width, 64u);
        EXPECT_TRUE(fb.aaEdgesRtv && fb.aaBlendWeightsRtv && !fb.aaShapeCandidates);
        // 2 bytes for the edges and 4 for the blend weights per pixel: 2048 x 6 = 12288.
        EXPECT_EQ(fb.aaBytes, 64u * 32 * 2 + 64u * 32 * 4);
        // A request for nothing releases the set and answers false, since there is no working set
        // to use afterwards.
        EXPECT_FALSE(fb.EnsureAaWorkingSet(64, 32, AaWorkingSetDesc{}));
        EXPECT_FALSE(fb.aaEdges);
        EXPECT_EQ(AaGpuBytes(), aa0);
        // Made once more so that the destructor, at the end of the block, has a set to give back.
        ASSERT_TRUE(fb.EnsureAaWorkingSet(64, 32, smaa));
    }
    EXPECT_EQ(AaGpuBytes(), aa0);
    EXPECT_EQ(PostProcessingGpuBytes(), post0);
}

TEST_F(RenderTargetsTest, SsaoWorkingSetAndScratchCopies) {
    const uint64_t post0 = PostProcessingGpuBytes(), ssao0 = SsaoGpuBytes();
    TextureDesc d;
    d.Width = d.Height = 4;
    d.Format = TEX_FORMAT_R32_FLOAT;
    d.MipLevels = 3;
    // A full chain of three levels: 16 + 4 + 1 = 21 texels of 4 bytes.
    EXPECT_EQ(TextureByteSize(d), 84u);
    {
        FrameBuffer fb;
        SsaoWorkingSetDesc full{1, 1, 1, 2};
        // A depth 15 pixels wide is refused. The refusal has to leave no texture behind and
        // nothing on the counter.
        EXPECT_FALSE(fb.EnsureSsaoWorkingSet(15, 1000, 64, 64, full));
        EXPECT_FALSE(fb.ssaoFinal);
        EXPECT_EQ(SsaoGpuBytes(), ssao0);
        // The first pair of sizes shapes the working depth, the second the other textures, as the
        // byte sums below show.
        ASSERT_TRUE(fb.EnsureSsaoWorkingSet(32, 16, 16, 16, full));
        EXPECT_EQ(fb.ssaoWorkingDepth->GetDesc().MipLevels, 5u);
        EXPECT_STREQ(fb.ssaoAoTerm[1]->GetDesc().Name, "SSAO AoTerm1");
        // Five levels, 32 x 16 down to 2 x 1, so the chain stops short of 1 x 1. That is 682
        // texels or 2728 bytes; the four full-size textures add 16 x 16 x 4 x 4 = 4096.
        const uint64_t depthBytes = 4 * (32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 * 1);
        EXPECT_EQ(fb.ssaoBytes, 16u * 16 * 4 * 4 + depthBytes);
        ITexture* fin = fb.ssaoFinal;
        EXPECT_TRUE(fb.EnsureSsaoWorkingSet(32, 16, 16, 16, full));
        EXPECT_EQ(fb.ssaoFinal.RawPtr(), fin);
        EXPECT_EQ(SsaoGpuBytes() - ssao0, fb.ssaoBytes);

        // The scratch copies reproduce their sources.
        fb.Create(8, 4, 1, true);
        EXPECT_EQ(SsaoGpuBytes(), ssao0);  // Create released the set
        const float colour[3] = {0.2f, 0.4f, 0.8f};
        fb.Clear(colour);
        ASSERT_TRUE(fb.CopySceneColorToPostScratch(ImmediateContext()));
        // Both images are read back in full and compared byte for byte, so a copy that converted
        // the format or missed a row would show.
        ReadbackResult a = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.sceneColor, "a",
                                                    PostHdrEnabled() ? 8 : 4);
        ReadbackResult b = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.postScratch, "b",
                                                    PostHdrEnabled() ? 8 : 4);
        EXPECT_EQ(a.bytes, b.bytes);
        ASSERT_TRUE(fb.CopyColorToScratch(ImmediateContext()));
        ReadbackResult c = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), fb.outputScratch, "c", 4);
        ASSERT_EQ(c.bytes.size(), 32u * 4);
        // The output's clear colour 0.1, stored sRGB-encoded.
        EXPECT_NEAR(int(c.bytes[0]), int(std::lround((1.055 * std::pow(0.1, 1.0 / 2.4) - 0.055) * 255)), 1);
        // With the SSAO set gone, the two scratch textures are all this frame buffer still adds to
        // the post-processing counter.
        EXPECT_EQ(PostProcessingGpuBytes() - post0, fb.postScratchBytes + fb.outputScratchBytes);
    }
    EXPECT_EQ(PostProcessingGpuBytes(), post0);
    EXPECT_EQ(SsaoGpuBytes(), ssao0);
}

// ---- the pipeline-state cache ----

TEST_F(RenderTargetsTest, BuildDriverReportsEachNewFamilyOnceAndRebuildsTheBuiltSet) {
    // Follows the driver's bookkeeping: BuildFamilies takes a mask, builds what is not built yet,
    // logs one line and advances the generation once per call that built something.
    Startup(nullptr);
    // A cold cache, as at boot: an earlier test or run compiled these pipelines into the
    // process-wide one, and the archive is written only when something new was compiled.
    RenderStateCache::CreateForDevice(RenderDevice());
    Psc::Detail::ResetForTesting();
    // Generations are compared relative to this one, because the counter does not start at a known
    // value here.
    const uint32_t g0 = Psc::Generation();
    Psc::BuildFamilies(0);
    Psc::BuildFamilies(kFeatureSceneOutput);
    const uint32_t g1 = Psc::Generation();
    // Two calls, one step: the empty mask must not count as a build.
    EXPECT_EQ(g1, g0 + 1);
    Psc::BuildFamilies(kFeatureSceneOutput);  // built already
    EXPECT_EQ(Psc::Generation(), g1);
    // The mask repeats a family that exists already. Only the new one may be built, so the log
    // line is headed by anti-aliasing alone, while its "created:" part lists both.
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    EXPECT_EQ(Psc::Generation(), g1 + 1);
    // The built set is the union of the two feature flags passed in.
    EXPECT_EQ(Psc::BuiltFamilies(), 0x50u);
    const auto lines = LogLinesStartingWith("[INFO]   Pipelines for ");
    // Four calls but two lines: the empty request and the repeated one stay silent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[INFO]   Pipelines for scene-output at 1x in ", 0), 0u);
    EXPECT_NE(lines[0].find(" ms; created: scene-output, generation " + std::to_string(g1) + "; since boot "),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("[INFO]   Pipelines for anti-aliasing at 1x in ", 0), 0u);
    EXPECT_NE(lines[1].find("; created: scene-output, anti-aliasing, generation " + std::to_string(g1 + 1) + ";"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(" cache hits."), std::string::npos);
    for (PipelineType t : {PipelineType::PostTonemap, PipelineType::PostTonemapToBackbuffer,
                           PipelineType::PostPassthrough, PipelineType::SmaaEdges, PipelineType::SmaaNeighborhoodBlend,
                           PipelineType::Cmaa2Resolve}) {
        ASSERT_TRUE(Psc::GetPSO(t)) << PipelineTypeName(t);
        EXPECT_TRUE(Psc::GetSRB(t)) << PipelineTypeName(t);
        // Each of these passes has a twin for flipped rendering that differs in its winding flag
        // and its name. Flipping an image vertically turns the winding of its triangles around, so
        // one pipeline could not cull correctly for both.
        IPipelineState* sib = Psc::GetVRFlippedPSO(t);
        ASSERT_TRUE(sib);
        EXPECT_EQ(std::string(sib->GetDesc().Name), std::string(Psc::GetPSO(t)->GetDesc().Name) + " (VR-flipped)");
        EXPECT_NE(sib->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise,
                  Psc::GetPSO(t)->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    }
    // With the VR set active GetPSO answers the sibling; a type without one answers canonical.
    Psc::SetVRFlippedActive(true);
    EXPECT_EQ(Psc::GetPSO(PipelineType::PostPassthrough), Psc::GetVRFlippedPSO(PipelineType::PostPassthrough));
    EXPECT_EQ(Psc::GetPSO(PipelineType::SolidColor), nullptr);
    Psc::SetVRFlippedActive(false);

    // RebuildAll builds the same set in one call and persists the working archive.
    std::filesystem::remove(kWorkingArchiveName);
    const uint32_t before = Psc::Generation();
    Psc::RebuildAll();
    // Two families rebuilt in one call are still one generation.
    EXPECT_EQ(Psc::Generation(), before + 1);
    EXPECT_EQ(Psc::BuiltFamilies(), 0x50u);
    EXPECT_TRUE(LogHas("[INFO]   Creating SMAA PSOs..."));
    // Unlike the two lines of the first build, the rebuild reports both families together in a
    // single line.
    const auto after = LogLinesStartingWith("[INFO]   Pipelines for scene-output, anti-aliasing at 1x in ");
    EXPECT_EQ(after.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(kWorkingArchiveName));
}

// Asked to, the scene output's build makes only the tone map into the back buffer; the
// tone map into the scene target and the passthrough come later, from their job or from
// their first use, and not at all when the slots are released while they wait.
TEST_F(RenderTargetsTest, TheLaterPostPassesWaitWhenAskedAndComeFromTheirJobOrTheirFirstUse) {
    // What becomes of the two passes left for later. Each ending has to leave the same state as a
    // build that made them at once, except for Release, which must leave nothing behind.
    enum class Then { Nothing, Job, FirstUse, Release };
    struct Case {
        const char* name;
        bool asked;
        Then then;
    };
    const Case cases[] = {{"not asked", false, Then::Nothing},
                          {"made by their job", true, Then::Job},
                          {"made by their first use", true, Then::FirstUse},
                          {"released while they wait", true, Then::Release}};
    const PipelineType later[] = {PipelineType::PostTonemap, PipelineType::PostPassthrough};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cold cache, so that what the job makes is new and gets written.
        RenderStateCache::CreateForDevice(RenderDevice());
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        // Both counters are read after the reset, so the checks below see just the pipelines this
        // case makes.
        const uint32_t made0 = GetRenderStateCacheStats().pipelines, mirrors0 = Psc::MirroredPipelinesMade();
        Psc::SetLaterPostPassesAfterFirstFrame(c.asked);
        Psc::BuildFamilies(kFeatureSceneOutput);
        // The request is withdrawn as soon as the build is done. It steers BuildFamilies only:
        // passes already put off stay waiting, as the state checked below shows.
        Psc::SetLaterPostPassesAfterFirstFrame(false);
        // The family counts as built although two of its three passes may still be missing.
        EXPECT_EQ(Psc::BuiltFamilies(), kFeatureSceneOutput);
        ASSERT_TRUE(Psc::GetPSO(PipelineType::PostTonemapToBackbuffer));
        ASSERT_TRUE(Psc::GetVRFlippedPSO(PipelineType::PostTonemapToBackbuffer));
        // Each pass is a pipeline and its mirror.
        EXPECT_EQ(GetRenderStateCacheStats().pipelines - made0, c.asked ? 2u : 6u);
        EXPECT_EQ(Psc::MirroredPipelinesMade() - mirrors0, c.asked ? 1u : 3u);
        // 1 while passes wait, 0 when nothing is outstanding.
        EXPECT_EQ(Psc::LaterPostPassesState(), c.asked ? 1 : 0);
        for (PipelineType t : later) EXPECT_EQ(Psc::GetPSO(t) != nullptr, !c.asked) << PipelineTypeName(t);
        // The first two branches end in continue, which goes on to the next case and so skips the
        // checks after the switch. Those hold only for passes that came later.
        switch (c.then) {
            case Then::Nothing: EXPECT_FALSE(Psc::StartLaterPostPasses()) << "nothing waits"; continue;
            case Then::Release:
                // Releasing the slots has to drop the waiting passes as well, or a job started
                // later would fill slots that nobody owns any more.
                Psc::ReleaseAll();
                EXPECT_EQ(Psc::LaterPostPassesState(), 0);
                EXPECT_FALSE(Psc::StartLaterPostPasses());
                for (PipelineType t : later) EXPECT_EQ(Psc::GetPSO(t), nullptr) << PipelineTypeName(t);
                EXPECT_EQ(GetRenderStateCacheStats().pipelines - made0, 2u);
                continue;
            case Then::Job: {
                // The count before the job, so the check after it shows that its pipelines were
                // written to the archive.
                const uint32_t persists = GetRenderStateCacheStats().persists;
                ASSERT_TRUE(Psc::StartLaterPostPasses());
                // A second start while the first job is on its way must be refused, since both
                // would make the same pipelines. The loop below then settles the job, and the
                // slots are read only after that.
                EXPECT_FALSE(Psc::StartLaterPostPasses()) << "one job";
                while (Psc::SettleLaterPostPasses()) std::this_thread::yield();
                EXPECT_GE(GetRenderStateCacheStats().persists, persists + 1) << "kept for the next start";
                break;
            }
            case Then::FirstUse: {
                TextureDesc d;
                d.Name = "later pass source";
                d.Type = RESOURCE_DIM_TEX_2D;
                d.Width = d.Height = 4;
                d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
                d.BindFlags = BIND_SHADER_RESOURCE;
                d.Usage = USAGE_IMMUTABLE;
                const std::vector<uint8_t> texels(4 * 4 * 4, 0x80);
                TextureSubResData sub{texels.data(), 4 * 4, 0};
                TextureData data{&sub, 1};
                RefCntAutoPtr<ITexture> src, dst;
                RenderDevice()->CreateTexture(d, &data, &src);
                TextureDesc td = d;
                td.Name = "later pass target";
                td.Format = SceneColorFormat();
                td.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
                td.Usage = USAGE_DEFAULT;
                RenderDevice()->CreateTexture(td, nullptr, &dst);
                ASSERT_TRUE(src && dst);
                // No job was started, so this call itself has to make the waiting pipelines. The
                // checks after the switch show that the tone map arrives with the pass-through
                // that was asked for.
                EXPECT_TRUE(Psc::RunPostPassthrough(ImmediateContext(), src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                                    dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), 4, 4));
                break;
            }
        }
        EXPECT_EQ(Psc::LaterPostPassesState(), 0);
        // The two passes with their mirrors, and the plain output, which has none.
        EXPECT_EQ(GetRenderStateCacheStats().pipelines - made0, 7u);
        EXPECT_EQ(Psc::PlainOutputBuilds(), 1u);
        EXPECT_EQ(Psc::MirroredPipelinesMade() - mirrors0, 3u);
        // However they were made, the late passes need the full set: pipeline, binding and mirror.
        for (PipelineType t : later) {
            ASSERT_TRUE(Psc::GetPSO(t)) << PipelineTypeName(t);
            EXPECT_TRUE(Psc::GetSRB(t)) << PipelineTypeName(t);
            EXPECT_TRUE(Psc::GetVRFlippedPSO(t)) << PipelineTypeName(t);
        }
    }
}

// Finalizing a pipeline treats two kinds of trouble differently. A static name the shader does not
// have is a warning and the pipeline is still stored, while a failed creation clears the slot.
TEST_F(RenderTargetsTest, FinalizeReportsMissingStaticsAndAFailedRecreationEmptiesTheSlot) {
    Psc::Detail::ResetForTesting();
    Psc::BuildFamilies(kFeatureSceneOutput);
    ASSERT_TRUE(Psc::GetPSO(PipelineType::PostPassthrough) && Psc::GetSRB(PipelineType::PostPassthrough));
    // The pass-through pipeline again, with a static variable its shader lacks.
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("PostPassthrough", "CoreShaders/HLSL/PostPassthrough.hlsl", {}, false);
    ASSERT_TRUE(refs.vs && refs.ps);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "PostPassthrough";
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = SceneColorFormat();
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    // DYNAMIC is the default for variables not listed, so the shader's own inputs need no entry in
    // the lists below.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    // Neither "Foo" nor "Bar" exists in the pass-through shader. The buffer behind "Foo" is a real
    // one, so the missing name is what the warning is about.
    const StaticVariableBinding vars[] = {{SHADER_TYPE_PIXEL, "Foo", Psc::ConstantBuffer("PostParams CB")}};
    const StaticTextureBinding textures[] = {{SHADER_TYPE_PIXEL, "Bar", nullptr}};
    Psc::FinalizePSO(ci, PipelineType::PostPassthrough, vars, 1, nullptr, textures, 1);
    EXPECT_TRUE(Psc::GetPSO(PipelineType::PostPassthrough));
    EXPECT_EQ(QvTest::LogCount("[WARN]     Static variable 'Foo' not found in PSO -- it will read as unbound."), 2);
    EXPECT_TRUE(LogHas("[WARN]     Static texture 'Bar' not found in PSO -- it will read as unbound."));
    // A re-creation that fails (no shaders) leaves neither pipeline nor binding behind.
    GraphicsPipelineStateCreateInfo broken = ci;
    // The description is kept whole except for its shaders, so the missing shaders are the reason
    // the creation fails.
    broken.pVS = nullptr;
    broken.pPS = nullptr;
    GetDebugMessageStats();  // the layer reports the refused creation as its own error
    // Counted around the failing call alone, so that just the errors it provokes are forgiven
    // below.
    const uint64_t errs = GetDebugMessageStats().errors.load();
    Psc::FinalizePSO(broken, PipelineType::PostPassthrough, nullptr, 0, nullptr, nullptr, 0);
    // The pipeline that sat here before must not stay. Callers would go on drawing with it and
    // take the failed rebuild for a good one.
    EXPECT_EQ(Psc::GetPSO(PipelineType::PostPassthrough), nullptr);
    EXPECT_EQ(Psc::GetSRB(PipelineType::PostPassthrough), nullptr);
    EXPECT_EQ(Psc::GetVRFlippedPSO(PipelineType::PostPassthrough), nullptr);
    // Raises the baseline by the errors provoked on purpose, so TearDown still catches any other.
    errors0_ += GetDebugMessageStats().errors.load() - errs;
    // Gives back the two shaders. A reference held on would show up when the device is destroyed
    // at the end of the suite.
    refs.Release();
}

// Lookups that work on names and descriptions alone, hence a plain TEST without the device
// fixture.
TEST(PipelineStateCacheLookups, ShaderNamesVariantsAndPresets) {
    struct Case {
        const char* name;
        uint8_t cls;
        bool ok;
        int32_t type;
    };
    // The second value picks between variants of one shader: "TriplanarLit" gives 22 with 3 and 6
    // with 1. Names have to match exactly, so another case, a trailing space or an empty string is
    // refused.
    const Case cases[] = {{"TriplanarLit", 3, true, 22},   {"TriplanarLit", 1, true, 6},  {"PBRStandard", 1, true, 31},
                          {"PBRStandard", 3, true, 32},    {"AlbedoTexture", 0, true, 30}, {"ProceduralSky", 3, true, 5},
                          {"SolidColor", 0, true, 0},      {"VertexColor", 0, true, 19},   {"GrassVertexColor", 0, true, 20},
                          {"VegetationPacked", 1, true, 24}, {"", 0, false, -1},           {"triplanarlit", 0, false, -1},
                          {"PBRStandard ", 0, false, -1}};
    for (const Case& c : cases) {
        // Starts out as -1, so the rows that fail also show that a refused lookup leaves its
        // output alone.
        PipelineType out = PipelineType(-1);
        EXPECT_EQ(Psc::PipelineTypeForShader(c.name, c.cls, out), c.ok) << c.name;
        EXPECT_EQ(int32_t(out), c.type) << c.name;
    }
    PipelineType out = PipelineType(-1);
    // The answer is false because the bindless family is not ready, yet the matching type is still
    // written. A caller therefore has to go by the return value and not by a changed output.
    EXPECT_FALSE(Psc::BindlessVariantOf(PipelineType::PBRStandardBlendInstanced, out));
    EXPECT_EQ(out, PipelineType::PBRStandardBlendInstancedBindless);
    out = PipelineType(-1);
    // Here no variant exists at all, so the output keeps its -1. This is the other meaning of
    // false.
    EXPECT_FALSE(Psc::TexArrayVariantOf(PipelineType::PBRStandard, out));
    EXPECT_EQ(int32_t(out), -1);
    EXPECT_FALSE(Psc::IsDxcLoaded());
    EXPECT_FALSE(Psc::BindlessMeshFamilyReady());

    GraphicsPipelineStateCreateInfo ci;
    // The flag asks for blending. The call fills in the format and the fixed states together, so a
    // scene pipeline cannot end up with a target format other than the current one.
    Psc::ApplySceneTargetStates(ci, true);
    EXPECT_EQ(ci.GraphicsPipeline.RTVFormats[0], SceneColorFormat());
    EXPECT_TRUE(ci.GraphicsPipeline.BlendDesc.RenderTargets[0].BlendEnable);
    EXPECT_EQ(ci.GraphicsPipeline.RasterizerDesc.CullMode, CULL_MODE_NONE);
    EXPECT_FALSE(ci.GraphicsPipeline.RasterizerDesc.FrontCounterClockwise);
    GraphicsPipelineStateCreateInfo two;
    // The preset for flat drawing: a quad as a strip, with neither depth nor scissor in the way.
    Psc::Apply2DState(two);
    EXPECT_EQ(two.GraphicsPipeline.PrimitiveTopology, PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_FALSE(two.GraphicsPipeline.RasterizerDesc.ScissorEnable);
    EXPECT_FALSE(two.GraphicsPipeline.DepthStencilDesc.DepthEnable);
}

// The families are built before the per-worker resources, so that the pass-through pipeline exists
// when the workers' bindings for it are looked up.
TEST_F(RenderTargetsTest, PerWorkerResourcesAndLayoutLookups) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput);
    const uint32_t n = DeferredContextCount();
    // ASSERT, because the loops and the out-of-range checks below are written in terms of n.
    ASSERT_EQ(n, 3u);  // one per job worker of the suite
    Psc::CreatePerWorkerResources();
    EXPECT_TRUE(LogHas("[INFO]   Allocating per-worker render resources for " + std::to_string(n) + " workers..."));
    EXPECT_TRUE(LogHas("[INFO]   Per-worker render resources ready."));
    // Each worker gets a constant buffer and a binding of its own. Sharing them with the main
    // thread would let one thread overwrite the values another is about to draw with.
    for (uint32_t i = 0; i < n; ++i) {
        IBuffer* b = Psc::WorkerPerDrawBuffer(i);
        ASSERT_TRUE(b);
        EXPECT_EQ(std::string(b->GetDesc().Name), "PerDraw CB (worker " + std::to_string(i) + ")");
        EXPECT_EQ(b->GetDesc().Size, 128u);
        EXPECT_TRUE(Psc::WorkerSRB(i, PipelineType::PostPassthrough));
        EXPECT_NE(Psc::WorkerSRB(i, PipelineType::PostPassthrough), Psc::GetSRB(PipelineType::PostPassthrough));
    }
    // Valid workers are 0 to n - 1; n itself and an unknown pipeline type are answered with null
    // instead of an out-of-range read.
    EXPECT_EQ(Psc::WorkerPerDrawBuffer(n), nullptr);
    EXPECT_EQ(Psc::GetWorkerSRB(n, PipelineType::PostPassthrough, DefaultVertexLayout()), nullptr);
    EXPECT_EQ(Psc::WorkerSRB(0, PipelineType(88)), nullptr);
    // A type without layout variants answers its canonical pipeline for any layout.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::PostPassthrough, SkyVertexLayout()),
              Psc::GetPSO(PipelineType::PostPassthrough));
    // A layout without Position for ShadowDepth warns once and falls back.
    VertexLayout noPosition;
    // The layout holds a normal only, so the position the shader needs is missing.
    VertexLayoutBuilder::Add(noPosition, VertexSemantic::Normal, VertexFormat::Float32, 3, 0);
    // Null because the fallback is the canonical ShadowDepth pipeline, which this test has not
    // built. The call is made twice to show that the warning is not repeated.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, noPosition), nullptr);
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, noPosition), nullptr);
    // The layout's fingerprint is part of the text, so it is computed here instead of being
    // written out.
    const std::string warn = "[WARN] GetPSOForLayout(type=16, layoutHash=" + std::to_string(LayoutFingerprint(noPosition)) +
                             "): override layout missing one or more shader-required attribute roles. Falling back to "
                             "canonical PSO so the IA matches the shader. Inspect the mesh's vertexLayout in its .mt. "
                             "(this warning fires once per type+layout)";
    EXPECT_EQ(QvTest::LogCount(warn), 1);
    // The workers' per-worker buffers are reachable from several threads at once.
    std::vector<std::thread> threads;
    // The threads only count their matches; the checks stay on the main thread.
    std::atomic<int> found{0};
    for (uint32_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            if (Psc::GetWorkerSRB(i, PipelineType::PostPassthrough, DefaultVertexLayout()) ==
                Psc::WorkerSRB(i, PipelineType::PostPassthrough))
                found.fetch_add(1);
        });
    // The counter and the objects the threads use are locals of this test, so the threads must
    // have ended before it is read and before the test returns.
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), int(n));
}

// Run as a child of the next test only: builds the scene-output and anti-aliasing
// families in the folder it is given; its shutdown persists the working archive there.
TEST_F(RenderTargetsTest, CacheChildBuild) {
    // In an ordinary run the variable is absent and the test does nothing. The parent test sets it
    // along with a filter that selects this test alone.
    if (!std::getenv("QV_GFX_SUITE_DIR")) GTEST_SKIP() << "runs as a child of WarmStartHitsEveryEntryTheColdStartMade";
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    // The "CHILD " mark lets the parent find this line among the other output of the process.
    for (const std::string& m : LogLinesStartingWith("[INFO]   Pipelines for ")) std::printf("CHILD %s\n", m.c_str());
}

// Two fresh processes share one folder, since a warm start can only be seen in a process that has
// compiled nothing itself. The first leaves an archive there, the second has to take everything
// from it.
TEST_F(RenderTargetsTest, WarmStartHitsEveryEntryTheColdStartMade) {
    // A process that is itself a child must not start children of its own.
    if (std::getenv("QV_GFX_SUITE_DIR")) GTEST_SKIP() << "a child run";
    const std::filesystem::path shared = std::filesystem::current_path() / "shared";
    std::filesystem::create_directories(shared);
    // Starts this same executable again, found through /proc/self/exe, with the folder in its
    // environment. Error output is merged in, so a failing child explains itself in the message.
    // An exit status other than 0 fails the parent.
    auto runChild = [&] {
        const std::string cmd = "QV_GFX_SUITE_DIR='" + shared.string() + "' '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=RenderTargetsTest.CacheChildBuild 2>&1";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            EXPECT_EQ(::pclose(p), 0) << out;
        }
        return out;
    };
    // Reads the number between two pieces of text, or -1 when either is missing. It looks for
    // after first and then backwards for the nearest before, so in "(a) (12 new entries, " the
    // bracket next to the 12 is used and the result is 12.
    auto field = [](const std::string& text, const std::string& before, const std::string& after) -> long {
        const size_t e = text.find(after);
        if (e == std::string::npos) return -1;
        const size_t b = text.rfind(before, e);
        if (b == std::string::npos) return -1;
        return std::stol(text.substr(b + before.size(), e - b - before.size()));
    };
    // The order matters: the first run has to meet the empty folder and write the archive the
    // second one reads.
    const std::string cold = runChild();
    const std::string warm = runChild();
    // The cold run's shutdown wrote its entries; the warm run's line counts a hit for each
    // of them. The cold run hits nothing: the two tonemap pipelines compile their pair with
    // different encodings of the output.
    const long written = field(cold, "(", " new entries, ");
    // With no entries written the comparison of hits below would hold for 0 and 0, and show
    // nothing.
    ASSERT_GT(written, 0) << cold;
    const size_t coldLine = cold.find("CHILD "), warmLine = warm.find("CHILD ");
    ASSERT_NE(coldLine, std::string::npos) << cold;
    ASSERT_NE(warmLine, std::string::npos) << warm;
    // Cut down to the one line, so that field cannot pick a number from elsewhere in the output.
    const std::string c = cold.substr(coldLine, cold.find('\n', coldLine) - coldLine);
    const std::string w = warm.substr(warmLine, warm.find('\n', warmLine) - warmLine);
    const long coldHits = field(c, " ms in pipelines, ", " cache hits.");
    EXPECT_EQ(coldHits, 0) << c;
    // As many hits as entries written: a lower number would mean that the warm run compiled
    // something again.
    EXPECT_EQ(field(w, " ms in pipelines, ", " cache hits."), written + coldHits) << w;
    // Generation 1, because the child is a new process and asks for both families in one call.
    EXPECT_NE(w.find("created: scene-output, anti-aliasing, generation 1;"), std::string::npos) << w;
}

// A layout form for ShadowDepth made by the test: position from input 0, a colour out.
const char* kLayoutShader = R"(
cbuffer PerDraw { float4 g_Colour; };
float4 VSMain(float4 pos : ATTRIB0) : SV_POSITION { return float4(pos.xy, 0.0, 1.0); }
float4 PSMain() : SV_TARGET { return g_Colour; }
)";
// Counts the calls of the creator, also those that fail. The test compares it to see whether a
// pipeline was made again or found.
int g_layoutBuilds = 0;
// Makes a pipeline for the layout it is handed and passes out on to FinalizePSO, so the result
// goes to the layout map and not into the type's own slot. The slot is still empty when the test
// asks with the canonical layout later on.
void TestLayoutCreator(PipelineType type, const VertexLayout* layout, PipelineOutPair* out) {
    ++g_layoutBuilds;
    auto vs = Compile("layout vs", SHADER_TYPE_VERTEX, "VSMain", kLayoutShader);
    auto ps = Compile("layout ps", SHADER_TYPE_PIXEL, "PSMain", kLayoutShader);
    // Returning early leaves out as it was, so no pipeline is handed back.
    if (!vs || !ps || !layout) return;
    // ci points into this vector, so it has to live until FinalizePSO has returned.
    std::vector<LayoutElement> elements = VertexLayout::ToLayoutElements(*layout);
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "layout variant";
    // MUTABLE lets each binding hold a constant buffer of its own, which the per-worker part of
    // the test depends on; a static variable would be shared by the bindings of the pipeline.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.pVS = vs;
    ci.pPS = ps;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    ci.GraphicsPipeline.InputLayout.LayoutElements = elements.data();
    ci.GraphicsPipeline.InputLayout.NumElements = uint32_t(elements.size());
    Psc::FinalizePSO(ci, type, nullptr, 0, out, nullptr, 0);
}

// A layout pipeline is found by type, layout fingerprint and winding. The test asks for each key
// more than once, from one thread and then from several, and watches the creator's count.
TEST_F(RenderTargetsTest, LayoutPipelinesAreMadeOncePerLayoutAndWindingAndWorkersShareNoBinding) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput);
    Psc::CreatePerWorkerResources();
    // Installed after the reset and taken out at the end, because the creator stays registered for
    // the type and would otherwise serve later tests.
    Psc::SetLayoutCreator(PipelineType::ShadowDepth, TestLayoutCreator);
    g_layoutBuilds = 0;
    VertexLayout packed;
    VertexLayoutBuilder::Add(packed, VertexSemantic::Position, VertexFormat::Float16, 4, 0);
    IPipelineState* plain = Psc::GetPSOForLayout(PipelineType::ShadowDepth, packed);
    ASSERT_TRUE(plain);
    // The second request must come from the map: the same pointer, and the count below still at 1.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, packed), plain);
    EXPECT_EQ(g_layoutBuilds, 1);
    IShaderResourceBinding* srb = Psc::GetSRBForLayout(PipelineType::ShadowDepth, packed);
    ASSERT_TRUE(srb);
    // A binding fits only the pipeline it was made from, so the layout's binding has to belong to
    // the layout's pipeline and not to the canonical one.
    EXPECT_EQ(srb->GetPipelineState(), plain);
    // The winding is part of the key. With the switch on, the same layout leads to a second
    // pipeline, and the count goes to 2.
    Psc::SetVRFlippedActive(true);
    IPipelineState* flipped = Psc::GetPSOForLayout(PipelineType::ShadowDepth, packed);
    Psc::SetVRFlippedActive(false);
    ASSERT_TRUE(flipped);
    EXPECT_NE(flipped, plain);
    EXPECT_EQ(g_layoutBuilds, 2);
    EXPECT_NE(flipped->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise,
              plain->GetGraphicsPipelineDesc().RasterizerDesc.FrontCounterClockwise);
    // The canonical layout itself never makes a variant.
    EXPECT_EQ(Psc::GetPSOForLayout(PipelineType::ShadowDepth, StandardMeshVertexLayout()), nullptr);
    EXPECT_EQ(g_layoutBuilds, 2);
    // The map others reach holds exactly the two entries, by key.
    const Psc::LayoutPsoMapView map = Psc::LayoutPsoMap();
    EXPECT_EQ(map.Size(), 2u);
    EXPECT_EQ(map.Find(PipelineType::ShadowDepth, LayoutFingerprint(packed), false), plain);
    EXPECT_EQ(map.Find(PipelineType::ShadowDepth, LayoutFingerprint(packed), true), flipped);
    EXPECT_EQ(map.FindSrb(PipelineType::ShadowDepth, LayoutFingerprint(packed), false), srb);
    // The same layout under another type is a different key and finds nothing.
    EXPECT_EQ(map.Find(PipelineType::ShadowDepthCutout, LayoutFingerprint(packed), false), nullptr);

    // Workers ask for the same layout at once: each gets a binding of its own, made once.
    const uint32_t n = DeferredContextCount();
    // Two threads for each worker, 6 for 3 workers. Entries i and i + n ask for the same binding
    // at the same time, so a binding made twice would show as two different pointers. The vector
    // has its full size beforehand, and each thread writes one element.
    std::vector<IShaderResourceBinding*> got(n * 2, nullptr);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < n * 2; ++i)
        threads.emplace_back([&, i] { got[i] = Psc::GetWorkerSRB(i % n, PipelineType::ShadowDepth, packed); });
    for (auto& t : threads) t.join();
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i], got[i + n]);
        // The workers' bindings are their own, but the pipeline under them is the shared one.
        EXPECT_EQ(got[i]->GetPipelineState(), plain);
        IShaderResourceVariable* v = got[i]->GetVariableByName(SHADER_TYPE_PIXEL, "PerDraw");
        ASSERT_TRUE(v);
        // The binding has to point at the constant buffer of that same worker; with another
        // worker's buffer, two threads would write over each other's values. The cast gives both
        // sides the same type for the comparison.
        EXPECT_EQ(v->Get(0), static_cast<IDeviceObject*>(Psc::WorkerPerDrawBuffer(i)));
        // Compares each pair once, so no two workers hold the same binding.
        for (uint32_t j = 0; j < i; ++j) EXPECT_NE(got[i], got[j]);
    }
    // Six requests from threads have made bindings but no further pipeline.
    EXPECT_EQ(g_layoutBuilds, 2);
    Psc::SetLayoutCreator(PipelineType::ShadowDepth, nullptr);
    Psc::ReleaseAll();
    // Null instead of a stale pointer: the workers' bindings went with the pipelines they belong
    // to.
    EXPECT_EQ(Psc::GetWorkerSRB(0, PipelineType::ShadowDepth, packed), nullptr);  // rows gone with ReleaseAll
    EXPECT_EQ(Psc::LayoutPsoMap().Size(), 0u);
}

// ---- shared resources ----

TEST_F(RenderTargetsTest, SharedConstantsDummiesAndGrowingBuffers) {
    Psc::CreateConstantBuffers();
    // Puts the scene's constants back to their defaults, so that what other tests wrote does not
    // reach the checks below.
    ResetSceneConstants();
    std::vector<uint8_t> lights = ReadBuffer(Psc::ConstantBuffer("Lights CB"), kLightsCbBytes);
    ASSERT_EQ(lights.size(), kLightsCbBytes);
    // The buffer is read as floats: 1 at byte 44 and 0 everywhere else.
    for (size_t i = 0; i < kLightsCbBytes; i += 4)
        EXPECT_EQ(FloatAt(lights, i), i == 44 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(ReadBuffer(Psc::ConstantBuffer("Sky CB"), kSkyCbBytes), std::vector<uint8_t>(kSkyCbBytes, 0));

    // Twenty lights of 32 bytes, four more than the buffer has room for. The bytes differ along
    // each light, so halves that were swapped or shifted would not match.
    std::vector<uint8_t> many(20 * 32);
    for (size_t i = 0; i < many.size(); ++i) many[i] = uint8_t(i * 7 + 1);
    SetPointLights(many.data(), 20);
    lights = ReadBuffer(Psc::ConstantBuffer("Lights CB"), kLightsCbBytes);
    uint32_t count = 0;
    std::memcpy(&count, lights.data() + 48, 4);
    // The count stored is the clamped 16 and not the 20 asked for; otherwise the shader would read
    // past the arrays.
    EXPECT_EQ(count, 16u);
    // Each light is split: its first 16 bytes go to an array at 64 and its last 16 to one at 320,
    // which is 64 + 16 x 16. Light 2 comes from bytes 64 to 95 of the input and lands at 96 and
    // 352.
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(std::memcmp(lights.data() + 64 + i * 16, many.data() + i * 32, 16), 0) << i;
        EXPECT_EQ(std::memcmp(lights.data() + 320 + i * 16, many.data() + i * 32 + 16, 16), 0) << i;
    }
    // Setting the point lights must leave the rest of the buffer alone, here the 1 from the reset.
    EXPECT_EQ(FloatAt(lights, 44), 1.0f);
    const float toward[3] = {0, 1, 0}, colour[3] = {1, 0.5f, 0.25f};
    SetDirectionalLight(toward, colour, 3.0f, 0.01f, 1000.0f);
    lights = ReadBuffer(Psc::ConstantBuffer("Lights CB"), kLightsCbBytes);
    // Bytes 4 and 20 are the second components of the direction and of the colour, 1 and 0.5; 32
    // holds the 3 and 40 the 1000.
    EXPECT_EQ(FloatAt(lights, 4), 1.0f);
    EXPECT_EQ(FloatAt(lights, 20), 0.5f);
    EXPECT_EQ(FloatAt(lights, 32), 3.0f);
    EXPECT_EQ(FloatAt(lights, 40), 1000.0f);
    // Later updates start from the CPU copy, so it has to equal what the GPU holds byte for byte.
    EXPECT_EQ(std::memcmp(lights.data(), Psc::LightsMirror(), kLightsCbBytes), 0);
    const float cam[4] = {1, 2, 3, 4};
    WriteCamera2D(cam);
    std::vector<uint8_t> c2 = ReadBuffer(Psc::ConstantBuffer("Camera2D CB"), 16);
    EXPECT_EQ(std::memcmp(c2.data(), cam, 16), 0);

    struct Dummy {
        ITextureView* view;
        uint32_t texel;
    };
    float one = 1.0f;
    uint32_t oneBits;
    // The bits of the float 1.0, so that the float textures can be compared as 32-bit texels like
    // the others.
    std::memcpy(&oneBits, &one, 4);
    for (const Dummy& d : {Dummy{Psc::DummyFlatNormalMap(), 0xFFFF8080u}, Dummy{Psc::DummyWhiteMaterialMap(), 0xFFFFFFFFu},
                           Dummy{Psc::DummySceneDepth(), oneBits}, Dummy{ShadowMapOrDummy(), oneBits}}) {
        ASSERT_TRUE(d.view);
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), d.view->GetTexture(), "dummy", 4);
        ASSERT_EQ(r.bytes.size(), 4u);
        uint32_t got;
        std::memcpy(&got, r.bytes.data(), 4);
        EXPECT_EQ(got, d.texel) << d.view->GetTexture()->GetDesc().Name;
    }
    // No shadow map has been made here, so the dummy has to be the answer.
    EXPECT_EQ(ShadowMapOrDummy(), Psc::DummyShadowMap());

    // The buffer grows by half as much again as is asked for: 100 gives 150 and 151 gives 151 + 75
    // = 226. A request of 150 fits exactly and keeps the same buffer, which spares a new one for
    // each small increase. Zero is refused.
    EXPECT_FALSE(Psc::EnsureIndirectArgs(0));
    ASSERT_TRUE(Psc::EnsureIndirectArgs(100));
    IBuffer* first = Psc::IndirectArgsBuffer();
    EXPECT_EQ(first->GetDesc().Size, 150u);
    ASSERT_TRUE(Psc::EnsureIndirectArgs(150));
    EXPECT_EQ(Psc::IndirectArgsBuffer(), first);
    ASSERT_TRUE(Psc::EnsureIndirectArgs(151));
    EXPECT_EQ(Psc::IndirectArgsBuffer()->GetDesc().Size, 226u);
    EXPECT_STREQ(Psc::IndirectArgsBuffer()->GetDesc().Name, "Indirect draw args (sorted render path)");
}

TEST(LcdGammaTable, MatchesAnIndependentModel) {
    // Eight rows of 256 entries, one curve per row, indexed as row x 256 + coverage.
    uint8_t table[2048];
    // The function fills the caller's array and returns that same pointer.
    EXPECT_EQ(BuildLcdGammaTable(table), table);
    for (int i = 0; i < 8; ++i) {
        // Each curve has to keep the ends, or empty pixels would be tinted and full ones not quite
        // covered.
        EXPECT_EQ(table[i * 256], 0) << i;
        EXPECT_EQ(table[i * 256 + 255], 255) << i;
    }
    // Coverage 128 / 255 = 0.502 encodes to about 0.737, and times 255 that rounds to 188.
    EXPECT_EQ(table[7 * 256 + 128], 188);
    // The table of tools/lcd-gamma-table.py, computed independently in single precision.
    static const uint8_t kReference[2048] = {
#include "LcdGammaTable.inc"
    };
    size_t differ = 0;
    for (size_t k = 0; k < 2048; ++k)
        if (table[k] != kReference[k]) ++differ;
    // Exact equality: even a difference of one level in one entry counts.
    EXPECT_EQ(differ, 0u);
    // Row 7 is the sRGB encoding of the coverage; row 0 its mirror.
    for (int j = 0; j < 256; ++j) {
        const double c = j / 255.0;
        const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
        // The tolerance of one level leaves room for single-precision rounding in the table, while
        // the comparison above holds the exact bytes.
        EXPECT_NEAR(table[7 * 256 + j], s * 255.0, 1.0) << j;
    }
}

// ---- post pipelines and passes ----

TEST_F(RenderTargetsTest, TargetFormatsFollowTheHdrSwitch) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    // The two SSAO pipelines are made by hand, since neither of the families built above contains
    // them.
    Psc::CreateSsaoApply(false);
    Psc::CreateSsaoApply(true);
    const TEXTURE_FORMAT scene = PostHdrEnabled() ? TEX_FORMAT_RGBA16_FLOAT : TEX_FORMAT_RGBA8_UNORM_SRGB;
    struct Case {
        PipelineType type;
        TEXTURE_FORMAT format;
    };
    // Only the pass-through and the two SSAO pipelines write the scene target and follow the
    // switch. The others keep an 8-bit format in both runs, and a wrong one would fail as soon as
    // the pass draws into its target.
    const Case cases[] = {{PipelineType::PostTonemap, TEX_FORMAT_RGBA8_UNORM_SRGB},
                          {PipelineType::PostTonemapToBackbuffer, PlannedColorFormat()},
                          {PipelineType::PostPassthrough, scene},
                          {PipelineType::SsaoApply, scene},
                          {PipelineType::SsaoApplyHalfRes, scene},
                          {PipelineType::SmaaEdges, TEX_FORMAT_RG8_UNORM},
                          {PipelineType::SmaaNeighborhoodBlend, TEX_FORMAT_RGBA8_UNORM_SRGB},
                          {PipelineType::Cmaa2Resolve, TEX_FORMAT_RGBA8_UNORM_SRGB}};
    for (const Case& c : cases) {
        IPipelineState* p = Psc::GetPSO(c.type);
        ASSERT_TRUE(p) << PipelineTypeName(c.type);
        // The pipeline's name has to be the name of its type.
        EXPECT_STREQ(p->GetDesc().Name, PipelineTypeName(c.type));
        EXPECT_EQ(p->GetGraphicsPipelineDesc().RTVFormats[0], c.format) << PipelineTypeName(c.type);
        EXPECT_EQ(p->GetGraphicsPipelineDesc().NumRenderTargets, 1);
    }
    EXPECT_EQ(std::string(PostHdrEnabled() ? "HDR" : "LDR"), PostHdrEnabled() ? "HDR" : "LDR");
}

TEST_F(RenderTargetsTest, SmaaNeedsItsLookupTablesAndRefusesWrongSizes) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    // Tables loaded by an earlier test would hide the missing files, so they are dropped first.
    SmaaLookupTables::Release();
    // A root of its own: the shaders, and the lookup files as each case writes them.
    const std::filesystem::path root = std::filesystem::current_path() / "root";
    std::filesystem::create_directories(root / "CoreShaders/HLSL/SMAA");
    // Copies the files directly in the folder and does not descend, so the new SMAA folder stays
    // empty and the cases decide what it holds.
    for (const auto& e : std::filesystem::directory_iterator(kRoot + "/CoreShaders/HLSL"))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), root / "CoreShaders/HLSL" / e.path().filename());
    SetEngineRootDirectory(root.string());
    struct Case {
        long area, search;  // bytes, -1 absent
        const char* error;  // the line the failed load logs, null when both load
    };
    // One failure per row: no file, the second file missing, the first one byte short of 160 x 560
    // x 2 = 179200, the second one byte over 64 x 16 = 1024. The area table is read first, so it
    // is the one named when both are absent.
    const Case cases[] = {
        {-1, -1, "[ERROR] [Post] SMAA lookup table missing: CoreShaders/HLSL/SMAA/AreaTex.bin -- SMAA cannot run without it"},
        {179200, -1,
         "[ERROR] [Post] SMAA lookup table missing: CoreShaders/HLSL/SMAA/SearchTex.bin -- SMAA cannot run without it"},
        {179199, 1024,
         "[ERROR] [Post] SMAA lookup table CoreShaders/HLSL/SMAA/AreaTex.bin is 179199 bytes, expected 179200 "
         "(160x560x2) -- refusing to upload it"},
        {179200, 1025,
         "[ERROR] [Post] SMAA lookup table CoreShaders/HLSL/SMAA/SearchTex.bin is 1025 bytes, expected 1024 "
         "(64x16x1) -- refusing to upload it"},
        {179200, 1024, nullptr}};
    // The passes are numbered 1 to 3; a number outside that range is ignored without a log line.
    Psc::CreateSmaa(0);
    Psc::CreateSmaa(4);
    EXPECT_TRUE(LogMessages().empty());
    // Static, so that the observer below can use it without capturing anything.
    static int tableOpens = 0;
    SetFileOpenObserver([](const std::string& path) { tableOpens += path.find("/SMAA/") != std::string::npos; });
    const uint64_t bytes0 = PostProcessingGpuBytes();
    for (const Case& c : cases) {
        const bool built = c.error == nullptr;
        // The tables, the pipeline slots and the log are all cleared, so that each row starts as
        // if nothing had been loaded.
        SmaaLookupTables::Release();
        EXPECT_EQ(PostProcessingGpuBytes(), bytes0);
        Psc::Detail::ResetForTesting();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        // Removing a file that is not there is no error, so the first row needs no special case.
        std::filesystem::remove(root / "CoreShaders/HLSL/SMAA/AreaTex.bin");
        std::filesystem::remove(root / "CoreShaders/HLSL/SMAA/SearchTex.bin");
        if (c.area >= 0) QvTest::WriteWhole(root / "CoreShaders/HLSL/SMAA/AreaTex.bin", std::string(size_t(c.area), '\x40'));
        if (c.search >= 0)
            QvTest::WriteWhole(root / "CoreShaders/HLSL/SMAA/SearchTex.bin", std::string(size_t(c.search), '\x7f'));
        {
            // With the dump on, the skipped pass says why in its record.
            QvGfxTest::ScopedPsoDump dump;
            // The three passes are asked for in order although the middle one may fail; its
            // failure must not stop the third.
            for (int pass = 1; pass <= 3; ++pass) Psc::CreateSmaa(pass);
            const PsoDump::TypeRecord* weights = PsoDump::Record(81);
            EXPECT_EQ(weights->recorded, built);
            EXPECT_EQ(weights->skipReason, built ? "" : "the Area/Search lookup tables could not be uploaded");
            EXPECT_TRUE(PsoDump::Record(80)->recorded && PsoDump::Record(82)->recorded);
        }
        // The edge and blend passes do not read the tables, so they exist in every row. Only the
        // blend-weight pass depends on them.
        EXPECT_TRUE(Psc::GetPSO(PipelineType::SmaaEdges));
        EXPECT_TRUE(Psc::GetPSO(PipelineType::SmaaNeighborhoodBlend));
        EXPECT_EQ(bool(Psc::GetPSO(PipelineType::SmaaBlendWeights)), built) << c.area << " " << c.search;
        EXPECT_EQ(LogHas("[ERROR] [Post] SMAA blend-weight PSO skipped: the Area/Search lookup tables could not be uploaded"),
                  !built);
        if (c.error) {
            EXPECT_TRUE(LogHas(c.error)) << c.error;
        }
        // The failure is reported as an error; a warning beside it would mean that a pipeline was
        // built with something unbound.
        for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("[WARN]"), std::string::npos) << m;
        // A failure leaves neither table loaded and nothing accounted.
        EXPECT_EQ(bool(SmaaLookupTables::AreaSrv()), built);
        EXPECT_EQ(bool(SmaaLookupTables::SearchSrv()), built);
        // 179200 + 1024 = 180224 bytes when both are loaded.
        EXPECT_EQ(PostProcessingGpuBytes(), bytes0 + (built ? 180224u : 0u));
        if (built) {
            // Both lookup textures and both parameter buffers bound, nothing reported missing.
            for (const std::string& m : LogMessages()) EXPECT_EQ(m.find("not found"), std::string::npos) << m;
            const int opens = tableOpens;
            // The tables are loaded already, so this has to succeed from memory.
            EXPECT_TRUE(SmaaLookupTables::Ensure());
            EXPECT_EQ(tableOpens, opens) << "a second Ensure reads no file";
            // Two files were opened at the least, which shows that the observer was really
            // counting.
            EXPECT_GE(opens, 2);
        }
    }
    SmaaLookupTables::Release();
    EXPECT_EQ(PostProcessingGpuBytes(), bytes0);
    // The observer and the root are process-wide; left in place they would reach into later tests.
    SetFileOpenObserver(nullptr);
    SetEngineRootDirectory(kRoot);
}

// The output pass's params (16 bytes of "PostParams CB").
struct OutputParams {
    // The four fields make up exactly the 16 bytes that are copied to the shader, so neither their
    // order nor their size may change here alone.
    float exposure;
    uint32_t tonemap;
    float lutScale, lutOffset;
};

// A sampled one-level image of rows rowBytes apart; desc is given its description.
RefCntAutoPtr<ITexture> ImmutableImage(const char* name, uint32_t w, uint32_t h, TEXTURE_FORMAT format,
                                       const void* texels, uint32_t rowBytes, TextureDesc& desc) {
    // Cleared first, so a description used before passes nothing on. The caller gets it back
    // filled in and uses it as the template for OutputTarget.
    desc = TextureDesc{};
    desc.Name = name;
    desc.Type = RESOURCE_DIM_TEX_2D;
    desc.Width = w;
    desc.Height = h;
    desc.Format = format;
    desc.BindFlags = BIND_SHADER_RESOURCE;
    desc.Usage = USAGE_IMMUTABLE;
    // The texels are read while CreateTexture runs. An immutable texture has to be given its
    // contents at creation, because it cannot be written later.
    TextureSubResData sub{texels, rowBytes, 0};
    TextureData data{&sub, 1};
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(desc, &data, &t);
    // Null if the device refused the texture; the tests check it before use.
    return t;
}

// The 2 x 2 x 2 grade the output pass binds whether or not its params use it.
RefCntAutoPtr<ITexture> SmallGradeLut() {
    TextureDesc ld;
    ld.Name = "output grade";
    ld.Type = RESOURCE_DIM_TEX_3D;
    ld.Width = ld.Height = 2;
    ld.ArraySize = 2;  // the depth of a 3D texture
    ld.MipLevels = 1;
    ld.Format = TEX_FORMAT_RGBA8_UNORM;
    ld.BindFlags = BIND_SHADER_RESOURCE;
    ld.Usage = USAGE_IMMUTABLE;
    const std::vector<uint8_t> lutTexels(2 * 2 * 2 * 4, 0x40);
    // A row is 2 texels of 4 bytes = 8, and a slice is 2 rows = 16; a 3D texture needs both
    // distances.
    TextureSubResData lsub{lutTexels.data(), 2 * 4, 2 * 2 * 4};
    TextureData ldata{&lsub, 1};
    RefCntAutoPtr<ITexture> lut;
    RenderDevice()->CreateTexture(ld, &ldata, &lut);
    return lut;
}

// An output target shaped as source (width w, 0: the source's) in format.
RefCntAutoPtr<ITexture> OutputTarget(const TextureDesc& source, const char* name, TEXTURE_FORMAT format,
                                     uint32_t w = 0) {
    // Starts from the source's description, so size and levels match it unless w says otherwise.
    TextureDesc td = source;
    td.Name = name;
    td.Format = format;
    if (w) td.Width = w;
    td.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    // The source is immutable, and an immutable texture cannot be drawn into, so the usage has to
    // change along with the bind flags.
    td.Usage = USAGE_DEFAULT;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(td, nullptr, &t);
    return t;
}

// The back-buffer output pass asked to be plain draws with a pipeline of its own, made once,
// and writes the bytes the general pass writes for the same params; the other variant and
// a pass not asked to be plain keep the general pipeline.
TEST_F(RenderTargetsTest, ThePlainOutputPassWritesTheGeneralPassesBytesFromOnePipeline) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput);
    // Nothing may be waiting, or the first pass run below would make further pipelines and disturb
    // the counts.
    ASSERT_EQ(Psc::LaterPostPassesState(), 0);
    const uint32_t w = 23, h = 9;
    // A fixed seed gives the same image on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> pixels(w * h * 4);
    for (auto& b : pixels) b = uint8_t(rng());
    TextureDesc d;
    RefCntAutoPtr<ITexture> src = ImmutableImage("output source", w, h, TEX_FORMAT_RGBA8_UNORM_SRGB, pixels.data(), w * 4, d);
    RefCntAutoPtr<ITexture> lut = SmallGradeLut();
    ASSERT_TRUE(src && lut);
    const TEXTURE_FORMAT fmt = PlannedColorFormat();
    struct Case {
        const char* name;
        uint32_t variant;
        OutputParams params;
        bool askedPlain;
        uint32_t plainDraws;  // after the case
    };
    // Operator 1 is none; 4 is the ACES fit, which the general pass must still apply.
    const Case cases[] = {{"general", 1, {1.0f, 1, 0.0f, 0.0f}, false, 0},
                          {"plain", 1, {1.0f, 1, 0.0f, 0.0f}, true, 1},
                          {"plain again", 1, {1.0f, 1, 0.0f, 0.0f}, true, 2},
                          {"into the scene target", 0, {1.0f, 1, 0.0f, 0.0f}, true, 2},
                          {"an operator, not asked", 1, {1.0f, 4, 0.0f, 0.0f}, false, 2}};
    IDeviceContext* ctx = ImmediateContext();
    std::vector<std::vector<uint8_t>> out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Variant 0 writes the sRGB scene-format target its pipeline was made for.
        RefCntAutoPtr<ITexture> dst = OutputTarget(d, c.name, c.variant == 0 ? TEX_FORMAT_RGBA8_UNORM_SRGB : fmt);
        ASSERT_TRUE(dst);
        ASSERT_TRUE(Psc::RunPostTonemap(ctx, src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                        lut->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                        dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), w, h, c.variant, &c.params,
                                        c.askedPlain));
        // The bytes alone could not tell the two paths apart, since they are meant to be equal;
        // the counter shows which one ran.
        EXPECT_EQ(Psc::PlainOutputDraws(), c.plainDraws);
        // Kept in the order of the cases, so out[0] is the general pass that the others are
        // compared with.
        out.push_back(GpuReadback::ReadTexture(RenderDevice(), ctx, dst, "output", 4).bytes);
        ASSERT_EQ(out.back().size(), size_t(w) * h * 4);
    }
    EXPECT_EQ(Psc::PlainOutputBuilds(), 1u) << "made once";
    EXPECT_EQ(out[1], out[0]) << "the plain pass wrote other bytes than the general one";
    EXPECT_EQ(out[2], out[0]);
    // Differing bytes show that the general pipeline was used with its operator, and that the
    // plain one has not taken over.
    EXPECT_NE(out[4], out[0]) << "the operator was not applied";
    Psc::ReleaseAll();
    // Releasing clears the counters as well as the pipeline, so each test starts from 0.
    EXPECT_EQ(Psc::PlainOutputBuilds(), 0u);
    EXPECT_EQ(Psc::PlainOutputDraws(), 0u);
}

// Half-float colour, every half in [0, 1] and a few outside: the plain pass draws into the
// sRGB twin of a UNORM target (one per target size) and copies it over, so the target's
// store encodes. That lands within one level of the general pass's correctly rounded
// encode, and on the byte itself for every 8-bit colour's decoded value.
TEST_F(RenderTargetsTest, ThePlainOutputOfHalfFloatColourIsEncodedByAnSrgbTwinWithinALevel) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput);
    ASSERT_EQ(Psc::LaterPostPassesState(), 0);
    const TEXTURE_FORMAT fmt = PlannedColorFormat();
    // When the plain format is the target's own, there is no twin to test.
    if (Psc::PlainOutputFormat(fmt) == fmt) GTEST_SKIP() << "the back buffer is not an 8-bit UNORM format";
    // 128 x 124 holds the 15361 halves from 0 to 0x3C00, which fill rows 0 to 119 and one texel of
    // row 120. Rows 121 and 122 take the 256 byte values and row 123 the values out of range.
    const uint32_t w = 128, h = 124, kOneHalf = 0x3C00;
    const uint32_t kBytesRow = 121, kRangeRow = 123;
    // The half nearest an 8-bit colour's linear value (halves in [0, 1] sort as their bits).
    const auto nearestHalf = [](double v) {
        // Bisects on the bit pattern. The loop keeps half(lo) <= v and ends with neighbours, of
        // which the closer one is returned. For v = 1 it ends with 0x3BFF and 0x3C00 and picks
        // 0x3C00.
        uint32_t lo = 0, hi = 0x3C00;
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) / 2;
            (HalfToFloat(uint16_t(mid)) <= v ? lo : hi) = mid;
        }
        return std::abs(HalfToFloat(uint16_t(hi)) - v) < std::abs(HalfToFloat(uint16_t(lo)) - v) ? hi : lo;
    };
    const auto decode = [](double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); };
    // The reference in double precision: clamp, encode, round once. Infinity becomes 1 and a
    // negative value 0 before the curve is applied, so pow never sees them.
    const auto encodeByte = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return int(std::lround(255.0 * (c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055)));
    };
    // Texels that are not set below keep alpha 0, yet 255 is expected for them too, so the pass
    // has to write an opaque alpha whatever the source holds.
    std::vector<uint16_t> texels(size_t(w) * h * 4, 0);
    const auto set = [&](uint32_t i, uint16_t r, uint16_t g, uint16_t b) {
        texels[i * 4] = r, texels[i * 4 + 1] = g, texels[i * 4 + 2] = b, texels[i * 4 + 3] = uint16_t(kOneHalf);
    };
    // Red climbs through the halves, green descends, and blue steps by 7 modulo 15361. As 7 and
    // 15361 share no factor, blue also meets each half once, and the three channels of a texel
    // usually differ, which would expose swapped channels.
    for (uint32_t i = 0; i <= kOneHalf; ++i) set(i, uint16_t(i), uint16_t(kOneHalf - i), uint16_t((i * 7) % (kOneHalf + 1)));
    for (uint32_t b = 0; b < 256; ++b) {
        // The byte's linear value as a half float: what a colour texture leaves in an HDR target.
        const uint16_t v = uint16_t(nearestHalf(decode(b / 255.0)));
        set(kBytesRow * w + b % w + (b / w) * w, v, v, v);
    }
    // -1, 2, infinity and -0.
    set(kRangeRow * w, 0xBC00, 0x4000, 0x7C00);
    set(kRangeRow * w + 1, 0x8000, 0x8000, 0x8000);
    TextureDesc d;
    RefCntAutoPtr<ITexture> src = ImmutableImage("half colour", w, h, TEX_FORMAT_RGBA16_FLOAT, texels.data(), w * 8, d);
    RefCntAutoPtr<ITexture> lut = SmallGradeLut();
    ASSERT_TRUE(src && lut);
    // Exposure 1, operator 1 (none), no grade.
    const OutputParams params{1.0f, 1, 0.0f, 0.0f};
    IDeviceContext* ctx = ImmediateContext();
    struct Case {
        const char* name;
        TEXTURE_FORMAT format;
        uint32_t width;
        bool plain;
        // Running totals, like the draws: twins made so far and copies from a twin made so far.
        uint32_t stagings, copies;  // after the case
    };
    const TEXTURE_FORMAT twin = Psc::PlainOutputFormat(fmt);
    // A twin is kept for each target size, so only the first plain pass and the one at another
    // width make one. A target that already has the twin's format is drawn into directly and adds
    // no copy, which gives 4 plain draws but 3 copies.
    const Case cases[] = {{"general", fmt, w, false, 0, 0},
                          {"plain", fmt, w, true, 1, 1},
                          {"plain again, the twin kept", fmt, w, true, 1, 2},
                          {"plain into the twin's format, drawn there", twin, w, true, 1, 2},
                          {"plain at another width, a twin of it", fmt, w / 2, true, 2, 3}};
    std::vector<std::vector<uint8_t>> out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefCntAutoPtr<ITexture> dst = OutputTarget(d, c.name, c.format, c.width);
        ASSERT_TRUE(dst);
        ASSERT_TRUE(Psc::RunPostTonemap(ctx, src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                        lut->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                        dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c.width, h, 1, &params, c.plain));
        EXPECT_EQ(Psc::PlainOutputStagings(), c.stagings);
        EXPECT_EQ(Psc::PlainOutputCopies(), c.copies);
        out.push_back(GpuReadback::ReadTexture(RenderDevice(), ctx, dst, "plain output", 4).bytes);
        ASSERT_EQ(out.back().size(), size_t(c.width) * h * 4);
    }
    EXPECT_EQ(Psc::PlainOutputDraws(), 4u);
    // The readback has the target's channel order, so blue and red change places for a BGRA
    // target.
    const bool bgra = fmt == TEX_FORMAT_BGRA8_UNORM;
    // Returns channel ch counted as red, green, blue, alpha. For BGRA, red (0) is read at byte 2
    // and blue (2) at byte 0; alpha is at 3 in both orders.
    const auto byteOf = [&](const std::vector<uint8_t>& img, uint32_t width, uint32_t x, uint32_t y, int ch) {
        const int at = ch == 3 ? 3 : bgra ? 2 - ch : ch;
        return int(img[(size_t(y) * width + x) * 4 + at]);
    };
    // Mismatches are counted and checked once at the end; with 63488 values, a check on each would
    // flood the log.
    size_t generalOff = 0, apart = 0, farApart = 0, bytesOff = 0, rangeOff = 0, narrowOff = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const uint16_t half = texels[(size_t(y) * w + x) * 4 + ch];
                const int general = byteOf(out[0], w, x, y, ch), plain = byteOf(out[1], w, x, y, ch);
                // Alpha is not put through the curve and is expected to be opaque.
                const int expected = ch == 3 ? 255 : encodeByte(HalfToFloat(half));
                if (general != expected) ++generalOff;
                if (plain != general) ++apart;
                if (std::abs(plain - general) > 1) ++farApart;
                // In the two rows of byte values, texel b has to come back as byte b: row 121,
                // column 5 is 5, and row 122, column 0 is 128.
                if (y == kBytesRow || y == kBytesRow + 1) {
                    const uint32_t b = (y - kBytesRow) * w + x;
                    if (b < 256 && ch < 3 && plain != int(b)) ++bytesOff;
                }
                // The narrow target shows the left half of the image and not a squeezed one: a
                // pixel takes the source texel at its own position.
                if (x < w / 2 && plain != byteOf(out[4], w / 2, x, y, ch)) ++narrowOff;
            }
    // -1, 2 and infinity end at 0, 255 and 255; negative zero gives 0.
    const int rangeExpected[2][3] = {{0, 255, 255}, {0, 0, 0}};
    for (uint32_t x = 0; x < 2; ++x)
        for (int ch = 0; ch < 3; ++ch)
            if (byteOf(out[1], w, x, kRangeRow, ch) != rangeExpected[x][ch]) ++rangeOff;
    EXPECT_EQ(generalOff, 0u) << "the general pass's encode is not the correctly rounded one";
    EXPECT_EQ(farApart, 0u) << "the plain pass strays more than a level from the general one";
    // The two encodes round apart only near a level's midpoint (about 4 % of the values).
    EXPECT_LT(apart * 10, size_t(w) * h * 4) << apart << " values a level apart";
    EXPECT_EQ(bytesOff, 0u) << "an 8-bit colour's decoded value did not come back as its byte";
    EXPECT_EQ(rangeOff, 0u) << "values outside [0, 1] are not clamped";
    EXPECT_EQ(out[2], out[1]);
    // Case 3 was drawn straight into the twin's format, with no copy behind it, so equal bytes
    // show that the copy carries the encoded values over unchanged.
    EXPECT_EQ(out[3], out[1]) << "the copy changed the twin's bytes";
    EXPECT_EQ(narrowOff, 0u);
    Psc::ReleaseAll();
    EXPECT_EQ(Psc::PlainOutputStagings(), 0u);
    EXPECT_EQ(Psc::PlainOutputCopies(), 0u);
}

TEST_F(RenderTargetsTest, PassthroughReproducesARandomImageAndPassesRefuseNullArguments) {
    Psc::Detail::ResetForTesting();
    Psc::CreateConstantBuffers();
    Psc::BuildFamilies(kFeatureSceneOutput | kFeatureAntiAliasing);
    const uint32_t w = 19, h = 7;
    std::mt19937 rng(41);
    std::vector<uint8_t> pixels(w * h * 4);
    for (auto& b : pixels) b = uint8_t(rng());
    // The target takes the scene format of the run, which decides below whether the bytes can be
    // compared directly.
    const TEXTURE_FORMAT fmt = SceneColorFormat() == TEX_FORMAT_RGBA8_UNORM_SRGB ? TEX_FORMAT_RGBA8_UNORM_SRGB
                                                                                : TEX_FORMAT_RGBA16_FLOAT;
    TextureDesc d;
    d.Name = "passthrough source";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    // An sRGB view decodes when it is sampled, so the shader works on linear values, and an sRGB
    // target encodes them again on the way out.
    d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{pixels.data(), w * 4, 0};
    TextureData data{&sub, 1};
    RefCntAutoPtr<ITexture> src;
    RenderDevice()->CreateTexture(d, &data, &src);
    ASSERT_TRUE(src);
    TextureDesc td = d;
    td.Name = "passthrough target";
    td.Format = fmt;
    td.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
    td.Usage = USAGE_DEFAULT;
    RefCntAutoPtr<ITexture> dst;
    RenderDevice()->CreateTexture(td, nullptr, &dst);
    ASSERT_TRUE(dst);
    ITextureView* srv = src->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    ITextureView* rtv = dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ASSERT_TRUE(Psc::RunPostPassthrough(ImmediateContext(), srv, rtv, w, h));
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), dst, "out",
                                                fmt == TEX_FORMAT_RGBA16_FLOAT ? 8 : 4);
    if (fmt == TEX_FORMAT_RGBA8_UNORM_SRGB) {
        // Decoding and encoding cancel out exactly for 8-bit values, so the bytes have to come
        // back unchanged.
        EXPECT_EQ(r.bytes, pixels);
    } else {
        // The HDR target holds the decoded value; encoding it again gives the bytes back.
        ASSERT_EQ(r.bytes.size(), pixels.size() * 2);
        size_t bad = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            uint16_t hv;
            std::memcpy(&hv, r.bytes.data() + i * 2, 2);
            const float v = HalfToFloat(hv);
            // Alpha, the fourth channel, is stored as it is and skips the curve; the colours are
            // encoded before they are compared with the source bytes.
            const float enc = (i % 4 == 3) ? v : (v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f);
            if (std::lround(enc * 255.0f) != pixels[i]) ++bad;
        }
        EXPECT_EQ(bad, 0u);
    }
    // The SMAA metrics of a 1920 x 1080 target.
    RefCntAutoPtr<ITexture> edges;
    // The texture has the small size of the target above while the call is told 1920 x 1080. What
    // is checked is the constants the pass writes, and those come from the arguments.
    TextureDesc ed = td;
    ed.Name = "edges";
    ed.Format = TEX_FORMAT_RG8_UNORM;
    RenderDevice()->CreateTexture(ed, nullptr, &edges);
    ASSERT_TRUE(Psc::RunSmaaEdges(ImmediateContext(), srv, edges->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), 1920, 1080));
    std::vector<uint8_t> m = ReadBuffer(Psc::ConstantBuffer("SmaaParams CB"), 16);
    ASSERT_EQ(m.size(), 16u);
    // One over the size comes first, then the size itself, in pixels.
    EXPECT_EQ(FloatAt(m, 0), 1.0f / 1920);
    EXPECT_EQ(FloatAt(m, 4), 1.0f / 1080);
    EXPECT_EQ(FloatAt(m, 8), 1920.0f);
    EXPECT_EQ(FloatAt(m, 12), 1080.0f);

    // Luma edges of a black | white image: a left edge on the first white column only.
    {
        const uint32_t ew = 16, eh = 8;
        std::vector<uint8_t> halves(ew * eh * 4);
        for (uint32_t y = 0; y < eh; ++y)
            for (uint32_t x = 0; x < ew; ++x)
                for (int ch = 0; ch < 4; ++ch) halves[(y * ew + x) * 4 + ch] = (x >= 8 || ch == 3) ? 255 : 0;
        TextureDesc hd = d;
        hd.Name = "halves";
        hd.Width = ew;
        hd.Height = eh;
        TextureSubResData hs{halves.data(), ew * 4, 0};
        TextureData hdata{&hs, 1};
        RefCntAutoPtr<ITexture> img;
        RenderDevice()->CreateTexture(hd, &hdata, &img);
        TextureDesc edd = hd;
        edd.Name = "halves edges";
        edd.Format = TEX_FORMAT_RG8_UNORM;
        edd.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
        edd.Usage = USAGE_DEFAULT;
        RefCntAutoPtr<ITexture> e;
        RenderDevice()->CreateTexture(edd, nullptr, &e);
        ASSERT_TRUE(img && e);
        ASSERT_TRUE(Psc::RunSmaaEdges(ImmediateContext(), img->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                      e->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), ew, eh));
        // Two bytes per texel: red marks an edge on the left side of a pixel, green one on its top
        // side.
        ReadbackResult er = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), e, "edges", 2);
        ASSERT_EQ(er.bytes.size(), ew * eh * 2u);
        size_t bad = 0;
        for (uint32_t y = 0; y < eh; ++y)
            for (uint32_t x = 0; x < ew; ++x) {
                // Column 8 is the first that differs from its left neighbour. Marking column 7 as
                // well would describe the same edge twice.
                if (er.bytes[(y * ew + x) * 2] != (x == 8 ? 255 : 0)) ++bad;
                if (er.bytes[(y * ew + x) * 2 + 1] != 0) ++bad;
            }
        EXPECT_EQ(bad, 0u);
    }

    // Null arguments: false, and the target keeps what it had.
    const float params[8] = {};
    IDeviceContext* ctx = ImmediateContext();
    // The arguments are nulled one at a time, so each refusal has one cause. The checks cover the
    // context, the inputs, the target and the parameter block.
    EXPECT_FALSE(Psc::RunPostPassthrough(ctx, nullptr, rtv, w, h));
    EXPECT_FALSE(Psc::RunPostPassthrough(ctx, srv, nullptr, w, h));
    EXPECT_FALSE(Psc::RunPostPassthrough(nullptr, srv, rtv, w, h));
    EXPECT_FALSE(Psc::RunPostTonemap(ctx, srv, nullptr, rtv, w, h, 0, params));
    // The grade is given here, even if it is not a 3D texture, so that the missing parameters are
    // what the call refuses.
    EXPECT_FALSE(Psc::RunPostTonemap(ctx, srv, srv, rtv, w, h, 0, nullptr));
    EXPECT_FALSE(Psc::RunSsaoApply(ctx, srv, nullptr, srv, 0, rtv, w, h, params));
    EXPECT_FALSE(Psc::RunSmaaEdges(ctx, nullptr, rtv, w, h));
    EXPECT_FALSE(Psc::RunSmaaBlendWeights(ctx, srv, nullptr, w, h));
    EXPECT_FALSE(Psc::RunSmaaNeighborhoodBlend(ctx, srv, nullptr, rtv, w, h));
    EXPECT_FALSE(Psc::RunCmaa2Resolve(ctx, nullptr, srv, rtv, w, h));
    EXPECT_FALSE(Psc::ResolveMsaaDepth(ctx, srv, nullptr, w, h));
    ReadbackResult again = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), dst, "again",
                                                    fmt == TEX_FORMAT_RGBA16_FLOAT ? 8 : 4);
    // A refused pass must neither draw nor clear, so the target still holds the image read at the
    // start.
    EXPECT_EQ(again.bytes, r.bytes);
}

}  // namespace
