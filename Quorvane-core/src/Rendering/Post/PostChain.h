#pragma once
// The post-processing chain: a plan per camera frame buffer, resolved against the device
// tier and the scene's requested settings (no GPU work), and its execution after the
// render systems have drawn: MSAA resolve, pass-through, ambient occlusion, the output
// pass with tonemapping and colour grading into the display-space image (the swap chain's
// back buffer for ordinary cameras), and post anti-aliasing. Main thread only (the
// immediate context); the process-wide lists and skip-reason sets take no locks.
#include "Host/PostProcessSettings.h"
#include "graphics/PostParams.h"

#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
struct AaWorkingSetDesc;
struct ComputeKernel;
class IBuffer;
class FrameBuffer;
class IDeviceContext;
class ITextureView;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Rendering {

enum class PlatformTier : uint8_t { DesktopNative = 0, WebGpu = 1, MobileTiler = 2, Xr = 3 };
// "DesktopNative", "WebGpu", "MobileTiler", "Xr"; any other value "?".
const char* PlatformTierName(uint8_t tier);

// Value 0 of each means: take the tier's default.
enum PostAaMode : uint8_t { kAaTierDefault = 0, kAaOff = 1, kAaAuto = 2, kAaCmaa2 = 3, kAaSmaa = 4 };
enum SsaoQuality : uint8_t { kSsaoTierDefault = 0, kSsaoOff = 1, kSsaoLow = 2, kSsaoMedium = 3, kSsaoHigh = 4, kSsaoUltra = 5 };
enum AoTechnique : uint8_t { kAoTierDefault = 0, kAoXeGtao = 1, kAoClassicSsao = 2 };
enum TonemapOperator : uint8_t { kTonemapTierDefault = 0, kTonemapNone = 1, kTonemapPbrNeutral = 2, kTonemapAgx = 3, kTonemapAces = 4 };

struct PostCaps {
    uint8_t compute = 0;       // R32_UINT textures can be bound for unordered access
    uint8_t multisampled = 0;  // the scene sample count is above 1
    uint8_t reserved = 0;
    uint8_t hdr = 0;           // the HDR scene-colour switch
};

struct PostResolvedSettings {
    uint8_t aa = kAaOff;
    uint8_t ssao = kSsaoOff;
    uint8_t technique = kAoXeGtao;
    uint8_t halfRes = 0;
    uint8_t denoisePasses = 0;
    uint8_t tonemap = kTonemapNone;
    float ev = 0.0f;
    float lutBlend = 0.0f;
    uint8_t hdr = 0;
    uint8_t outputFormatClass = 0;
};

enum class PostStage : uint8_t { Passthrough = 0, MsaaResolve = 1, Ssao = 2, Output = 3, Grade = 4, AntiAlias = 5 };

struct PostResourceEntry {
    uint8_t id = 0;
    uint8_t formatClass = 0;
    uint8_t halfRes = 0;
};

struct PostPlan {
    static constexpr uint32_t kMaxStages = 8, kMaxResources = 14;
    uint8_t stages[kMaxStages] = {};
    uint32_t stageCount = 0;
    PostResourceEntry resources[kMaxResources] = {};
    uint32_t resourceCount = 0;
    PostResolvedSettings resolved;

    // Appending to a full list drops the entry.
    void AddStage(PostStage stage);
    void AddResource(uint8_t id, uint8_t formatClass, uint8_t halfRes);
    bool Has(PostStage stage) const;
};

// Where the output pass writes: a render-target view (null: the frame buffer's own
// display-space output attachment) and whether that view is the back buffer.
struct PostOutputDestination {
    Graphics::ITextureView* view = nullptr;
    uint8_t toBackBuffer = 0;
};

struct PostCameraEntry {
    Graphics::FrameBuffer* frameBuffer = nullptr;
    uint64_t tags = 0;
    uint8_t hasColour = 0;
    uint8_t from3D = 0;
};

struct PostTarget {
    Graphics::FrameBuffer* frameBuffer = nullptr;
    uint32_t cameraIndex = 0;
    PostOutputDestination destination;
    uint8_t from3D = 0;
};

struct PostTargetList {
    static constexpr uint32_t kMaxTargets = 16;
    PostTarget targets[kMaxTargets];
    uint32_t count = 0;
};

// The constant record of every ambient-occlusion kernel (96 bytes, XeGTAO's layout), for
// a viewport size and a row-by-row projection; terms of a degenerate projection are 0.
struct GTAOConstants {
    int32_t viewportSize[2] = {};
    float viewportPixelSize[2] = {};
    float depthUnpackConsts[2] = {};
    float cameraTanHalfFov[2] = {};
    float ndcToViewMul[2] = {};
    float ndcToViewAdd[2] = {};
    float ndcToViewMulXPixelSize[2] = {};
    float effectRadius = 0.5f;
    float effectFalloffRange = 0.615f;
    float radiusMultiplier = 1.457f;
    float padding0 = 0.0f;
    float finalValuePower = 2.2f;
    float denoiseBlurBeta = 10000.0f;
    float sampleDistributionPower = 2.0f;
    float thinOccluderCompensation = 0.0f;
    float depthMipSamplingOffset = 3.3f;
    int32_t noiseIndex = 0;

    static GTAOConstants Build(uint32_t w, uint32_t h, const float* projection, uint8_t denoisePasses);
};
static_assert(sizeof(GTAOConstants) == 96);

// The 32-byte block of "SsaoParams CB": the AO-size depth unpack, the apply strength and
// its floor (1, 1 as written here), and the AO texel size.
struct SsaoParams {
    float depthUnpack[2] = {};
    float strength = 1.0f;
    float reserved0 = 1.0f;
    float aoTexel[2] = {};
    float reserved1[2] = {};

    static SsaoParams FromConstants(const GTAOConstants& ao);
};
static_assert(sizeof(SsaoParams) == 32);

// The 16-byte block of "Cmaa2Params CB": the element counts of the shape-candidate and
// blend-location buffers of a frame buffer of this size.
struct Cmaa2Params {
    uint32_t shapeCandidateCapacity = 0;
    uint32_t blendLocationCapacity = 0;
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
};
static_assert(sizeof(Cmaa2Params) == 16);

using PostParams = Graphics::PostParams;
static_assert(PostParams{}.tonemap == kTonemapNone);

// The row values of a 3D camera the projection needs.
struct PostCameraLens {
    float fov = 0;  // vertical, radians
    float viewportW = 0, viewportH = 0;
    float nearPlane = 0, farPlane = 0;
};

namespace PostChain {
// ---- planning ----
// Xr while the render mode is VR, else DesktopNative.
PlatformTier ChooseTier();
// Logs the tier line when the tier differs from the last one announced.
void AnnounceTier(PlatformTier tier);
// The capabilities of the current device and switches.
PostCaps BuildCaps();
PostProcessSettings ApplyAaFamilyGate(PostProcessSettings&& settings, bool aaFamilyBuilt);
PostResolvedSettings ResolveSettings(const PostProcessSettings& s, PlatformTier tier, const PostCaps& caps);
PostPlan BuildPlan(const PostProcessSettings& s, PlatformTier tier, const PostCaps& caps);

// ---- execution ----
// Drops the kernels, constant buffers and grading texture the chain made on the device, so
// none of them outlives it (a later boot's device makes its own).
void ReleaseGpuObjects();
void RunFrame(Graphics::FrameBuffer* excluded, const PostProcessSettings& settings,
              const PostOutputDestination& destination);
// Whether a frame's chain (run with the back buffer as its destination) has a camera target
// whose output pass writes every pixel of a back buffer of this size: a frame buffer at least
// that large that no preview takes. Reads the camera rows as RunFrame does; no GPU work.
bool WillCoverBackBuffer(uint32_t width, uint32_t height);
// Row-vector left-handed projection, clip depth -1..1; zero without a usable size.
void ProjectionForCamera(const PostCameraLens& lens, float out[16]);
PostTargetList BuildTargetList(const PostCameraEntry* entries, uint32_t count, const Graphics::FrameBuffer* excluded,
                               const PostOutputDestination& destination);
PostProcessSettings SettingsFor2DTargets(const PostProcessSettings& s);
void Execute(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer, const PostProcessSettings& settings,
             const float projection[16], const PostOutputDestination& destination);

// ---- passes ----
bool RunOutput(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer, const PostPlan& plan,
               const PostOutputDestination& destination, const PostProcessSettings& settings, bool gradePlanned);
// Ambient occlusion from the scene depth (XeGTAO or classic SSAO by the plan) multiplied
// into the scene colour; false when skipped (the reasons are logged once) or a step fails.
bool RunSsao(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer, const PostPlan& plan,
             const float projection[16]);
// The AO kernels, each made on first request and kept (unusable) when its build failed.
Graphics::ComputeKernel* CreateClassicSsaoKernels(uint8_t quality);
Graphics::ComputeKernel* CreateClassicSsaoBlur();
Graphics::ComputeKernel* CreateXeGtaoPrefilter();
Graphics::ComputeKernel* CreateXeGtaoMain(int level);
Graphics::ComputeKernel* CreateXeGtaoDenoise(bool last);
// One XeGTAO denoise pass: the kernel (last or not), the AO term it reads and the one it
// writes (-1: the final term). max(passes, 1) of them, ping-ponging between the terms.
struct XeGtaoDenoiseStep {
    bool last = false;
    uint8_t readTerm = 0;
    int8_t writeTerm = -1;
};
std::vector<XeGtaoDenoiseStep> XeGtaoDenoiseSteps(uint8_t denoisePasses);
// The AO texture size for a frame buffer: half (rounded up) or whole.
void AoSize(uint32_t w, uint32_t h, bool halfRes, uint32_t& aoW, uint32_t& aoH);
// Groups of the CMAA2 edge kernel: 28 x 28 pixels each.
void Cmaa2EdgeGroups(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y);
bool DispatchClassicSsao(Graphics::FrameBuffer* frameBuffer, uint8_t quality, Graphics::IBuffer* aoBuffer,
                         Graphics::IBuffer* fullBuffer);
bool DispatchXeGtao(Graphics::FrameBuffer* frameBuffer, int level, uint8_t denoisePasses, Graphics::IBuffer* fullBuffer,
                    Graphics::IBuffer* aoBuffer);
// CMAA2: six compute steps over the AA working set and the resolve draw into the output
// attachment; false when skipped (the reasons are logged once) or when a step fails.
bool RunCmaa2(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer, const PostPlan& plan);
// The kernel of an entry point of "CoreShaders/HLSL/Cmaa2.hlsl", made on first request and
// kept (unusable) when its build failed.
Graphics::ComputeKernel* CreateCmaa2Kernels(const char* name, const char* entryPoint);
// Sets each CMAA2 variable the kernel declares; false when one's resource is missing.
bool BindCmaa2Resources(Graphics::ComputeKernel* kernel, Graphics::FrameBuffer* frameBuffer, Graphics::IBuffer* params);
bool DispatchCmaa2(Graphics::FrameBuffer* frameBuffer, Graphics::IBuffer* params);
Cmaa2Params MakeCmaa2Params(uint32_t width, uint32_t height);
// Edges, blend weights and neighbourhood blend from a copy of the output attachment back
// into it; false when skipped (a missing pipeline or working set is logged).
bool RunSmaa(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer, const PostPlan& plan);
// The frame buffer's output attachment into the destination view: a copy when format and
// size match, else a draw that only encodes to the destination's format.
bool CopyOutputToDestination(Graphics::IDeviceContext* context, Graphics::FrameBuffer* frameBuffer,
                             const PostOutputDestination& destination);
// The AA working set the plan's resource list asks for.
Graphics::AaWorkingSetDesc AaRequest(const PostPlan& plan);

// Each logs a reason once per process and answers false.
bool LogSsaoSkipped(const char* reason);
bool LogOutputSkipped(const char* reason);
bool LogAaSkipped(const char* reason);

// What the chain did: counts since process start and the targets of the last frame.
struct ExecutedTarget {
    Graphics::FrameBuffer* frameBuffer = nullptr;
    float projection[16] = {};
    float ev = 0.0f;
    uint8_t tonemap = 0;
    uint8_t toBackBuffer = 0;
};
struct Counters {
    uint64_t targetsExecuted = 0;  // Execute calls that reached the stages
    uint64_t outputDraws = 0;      // output passes drawn
    PostParams lastParams;         // of the last output draw
    ExecutedTarget lastFrame[PostTargetList::kMaxTargets];
    uint32_t lastFrameCount = 0;   // targets RunFrame executed in its last call
    uint8_t lastFrameCoveredBackBuffer = 0;  // its output reached every back-buffer pixel
};
const Counters& Stats();

namespace Detail {
// The next announcement logs whatever the tier.
void ResetAnnouncedTierForTesting();
}  // namespace Detail
}  // namespace PostChain

}  // namespace Oskeldar::Quorvane::Rendering
