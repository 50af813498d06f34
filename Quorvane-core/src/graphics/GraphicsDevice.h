#pragma once
// The engine's one render device: device, immediate context, one deferred context per job
// worker, the current swap chain (window or offscreen), the startup render settings and
// the present step with its pacing. Process-wide; every render module reaches the device
// through here. Creation runs on a thread of its own at boot while the main thread makes
// the window; the window's swap-chain step joins it.
#include "graphics/GraphicsTypes.h"
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Oskeldar::Quorvane::Graphics {

struct DeviceMemoryPlan {
    uint8_t profile = 2;  // 0 "ui-only", 1 "unlit", 2 "lit"
    uint32_t dynamicHeapSize = 1u << 30;
    uint32_t dynamicHeapPageSize = 1u << 20;
    uint32_t uploadHeapPageSize = 32u << 20;
    uint32_t deviceLocalPageSize = 16u << 20;
    uint32_t hostVisiblePageSize = 16u << 20;
    uint32_t deviceLocalReserve = 256u << 20;
    uint32_t hostVisibleReserve = 256u << 20;
    uint32_t descriptorPoolDivisor = 1;
    uint32_t uiUploadRingSize = 16u << 20;
    uint32_t uiImageStagingBudget = 0;
};

DeviceMemoryPlan BuildDeviceMemoryPlan(int32_t renderFeatureFlags, int32_t hint);
const char* MemoryPlanProfileWord(uint8_t profile);
// Applies the plan to a create info (sizes, descriptor pools) and logs the plan line.
void ApplyDeviceMemoryPlan(const DeviceMemoryPlan& plan, EngineVkCreateInfo& ci);

void SetDeviceMemoryPlan(int32_t renderFeatureFlags, int32_t hint);
const DeviceMemoryPlan* GetDeviceMemoryPlan();
void SetRenderProfile(int32_t profile);
int32_t GetRenderProfile();
void SetStartWithoutVsync(int32_t value);
void SetPresentPacingMode(int32_t mode);
TEXTURE_FORMAT PlannedColorFormat();
TEXTURE_FORMAT PlannedDepthFormat();

enum class EnvSource : uint8_t { Unset = 0, Set = 1, Unrecognized = 2 };
struct EnvSwitch {
    bool on = true;
    EnvSource source = EnvSource::Unset;
};
EnvSwitch ParseEnvSwitch(const char* value);
bool PostHdrEnabled();
TEXTURE_FORMAT SceneColorFormat();

// QUORVANE_MSAA: {count, source}; count is 0 unless the source is Set.
struct MsaaEnv {
    uint32_t count = 0;
    EnvSource source = EnvSource::Unset;
};
MsaaEnv ParseMsaaEnv(const char* value);
// "default, unset $QUORVANE_MSAA", "from $QUORVANE_MSAA" or "default kept, unrecognized $QUORVANE_MSAA".
std::string MsaaSourceDescription(EnvSource source);

// What ConfigureRenderStartup settled for the scene's sample count, for the frame buffers.
struct StartupMsaaRequest {
    bool configured = false;
    uint32_t requested = 1;
    std::string source;
};
// The scene's own start request (1, 4 or 8; anything else counts as none).
void SetSceneMsaaStartRequest(uint32_t samples);
void ConfigureRenderStartup();
const StartupMsaaRequest& GetStartupMsaaRequest();

// The state everyone reads.
IRenderDevice* RenderDevice();
IDeviceContext* ImmediateContext();
ISwapChain* CurrentSwapChain();
IDeviceContext* DeferredContext(uint32_t workerIndex);
uint32_t DeferredContextCount();
bool IsOffscreen();
bool StartedWithoutVsync();
uint64_t BackBufferFrameCounter();
uint32_t PresentedFrames();

class GraphicsDevice {
public:
    using Continuation = void (*)();
    static void BeginCreatingDeviceThen(Continuation continuation);
    static void BeginCreatingDevice() { BeginCreatingDeviceThen(nullptr); }
    static void CreateDevice();
    // Joins a pending device creation (or creates the device here), then makes the window's
    // swap chain, falling back to an offscreen one.
    static void CreateSwapChainForWindow(const NativeWindow& window, uint32_t width, uint32_t height);
    // Joins a pending device creation (or creates the device here) and answers the largest
    // 2D image side it allows; 0 without a device.
    static uint32_t MaxImageDimension();
    static void Shutdown();
};

void JoinDeviceTask();
bool DeviceTaskPending();

void CreateOffscreenSwapChain(const SwapChainDesc& desc);
bool ReconcileSwapchainFormats();
// Binds the back buffer and the swap chain's depth for a frame and clears both, unless the
// caller knows the frame writes every back-buffer pixel anyway (nothing drawn before that
// write shows, so its clears would only cost the driver a fill of each).
void BeginBackBufferFrame(const float clearColour[4], bool clear = true);
// Clears the bound frame's back buffer and the swap chain's depth (BeginBackBufferFrame's clears).
void ClearBackBuffer(const float clearColour[4]);
// The back-buffer colour clears of frames and of the boot, since the process started.
uint64_t BackBufferClears();
void PresentWithPacing();
void ResizeSwapChain(int32_t width, int32_t height);
// Clears the back buffer the first frame will draw into and submits what is recorded so far
// (the new render targets' clears) without waiting, so that the driver's first touch of that
// memory runs while the host prepares its first frame rather than inside it. False when there
// is no swap chain to clear. withDepth false leaves the swap chain's depth untouched, for a
// first frame whose output pass covers the back buffer and so never reads it.
bool SubmitFirstFrameTargets(bool withDepth = true);
void StartFifoWarmup(IRenderDevice* device);
void StopFifoWarmup();
bool FifoWarmupDone();

void WaitGpuIdleAndReleaseStale();
bool DrainGpuForRebuild(bool* refused);
void FlushAndIdleGpu();
void FlushAndIdleGpuTwice();

bool TakePendingScenePath(std::string& out);

// True when the device serves shader-resource data through textures rather than structured
// buffers; never on Vulkan, which serves structured buffers.
bool ShaderResourceDataInTextures();

namespace Detail {
// Test seam: answer ShaderResourceDataInTextures with `on`.
void SetShaderResourceDataInTexturesForTesting(bool on);
// Test seam: forget the once-only startup state (MSAA configuration, cached switches).
void ResetRenderSettingsForTesting();
// Test seam: pacing observation — how many sleeps PresentWithPacing did, and their total.
uint32_t PacingSleepCount();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
