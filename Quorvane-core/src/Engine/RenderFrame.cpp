#include "Engine/RenderFrame.h"
#include "Engine/FrameCapture.h"

#include "Host/BootTimeline.h"
#include "Engine/EngineHost.h"
#include "Host/EngineServices.h"
#include "Host/PostProcessSettings.h"
#include "Host/Redraw.h"
#include "Engine/Scene.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Host/Profiler.h"
#include "Engine/Window/Window.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/TextureSwapQueue.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace Oskeldar::Quorvane {

namespace {
struct ScreenshotRequest {
    int32_t countdown = -1;
    int32_t held = 0;  // frames the capture waited past its countdown for UI work to land
    std::string path;
};

// Text waits for the display-layer pipelines, so the picture must too. Counting frames
// until their build ends made the frame of the capture (and a run's frame budget) depend
// on the machine's speed: the last counted frame joins the build instead, and the capture
// frame is drawn with it. A build begun in the capture frame itself is joined there and
// the next frame captured; the bound only guards a builder that never settles.
constexpr int32_t kScreenshotHoldFrames = 8;

std::optional<ScreenshotRequest> g_screenshot;

ScreenshotRequest& Screenshot() {
    if (!g_screenshot) {
        g_screenshot.emplace();
        if (const char* v = std::getenv("QUORVANE_SCREENSHOT")) {
            g_screenshot->countdown = 60;
            g_screenshot->path = v;
        }
    }
    return *g_screenshot;
}

bool g_haveRenderMode = false;
uint8_t g_lastRenderMode = 0;

int32_t g_pipelineBootMode = 0;
bool g_bootPipelinesBegun = false;
bool g_pipelinesOnDeviceWorker = false;
double g_workerPipelinesMs = 0.0;
uint32_t g_builtFeatureMask = 0;

uint32_t g_quickPresents = 0;
bool g_quickPresentNoted = false;
std::atomic<uint64_t> g_presentedFrames{0};

uint32_t BuiltFamilies() { return CallOr(Services().builtPipelineFamilies, 0u); }

void LogOnceBackBufferNotCovered() {
    static bool said = false;
    if (std::exchange(said, true)) return;
    LogWarn("[Render] the post chain's output did not cover the back buffer it was to write: cleared after it");
}

bool g_captureAsked = false;
bool g_captureDrawn = false;
Graphics::ReadbackResult g_capture;

void CaptureAskedFrame(Graphics::IDeviceContext* context) {
    g_captureDrawn = true;
    Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
    Graphics::ITextureView* view = chain ? chain->GetCurrentBackBufferRTV() : nullptr;
    g_capture = {};
    if (view && view->GetTexture())
        g_capture = Graphics::GpuReadback::ToStraightRgba8(Graphics::RenderDevice(), context, view->GetTexture(),
                                                           "Frame Capture Staging");
    else
        g_capture.error = "no back buffer";
    if (g_capture.error) LogError(std::string("[FrameCapture] the drawn frame was not read back: ") + g_capture.error);
}
}  // namespace

void AskFrameCapture() {
    g_captureAsked = true;
    g_captureDrawn = false;
}

bool FrameCaptureDrawn() { return g_captureDrawn; }

bool TakeFrameCapture(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height) {
    const bool drawn = std::exchange(g_captureDrawn, false);
    g_captureAsked = false;
    if (!drawn) {
        g_capture = {};
        rgba.clear();
        width = height = 0;
        return false;
    }
    const bool good = !g_capture.error && g_capture.width != 0 && g_capture.height != 0;
    rgba = good ? std::move(g_capture.bytes) : std::vector<std::uint8_t>{};
    width = good ? g_capture.width : 0;
    height = good ? g_capture.height : 0;
    g_capture = {};
    return good;
}

bool HasScreenshotRequest() { return Screenshot().countdown >= 0; }

bool CountScreenshotFrameUndrawn() {
    ScreenshotRequest& shot = Screenshot();
    if (shot.countdown <= 1) return false;
    --shot.countdown;
    return true;
}
uint64_t PresentedFrameCount() { return g_presentedFrames.load(); }
int32_t GetPipelineBootMode() { return g_pipelineBootMode; }
uint32_t GetPipelineFeatureMask() { return g_builtFeatureMask; }
void SetPipelinesOnDeviceWorker(bool onWorker) { g_pipelinesOnDeviceWorker = onWorker; }
void SetWorkerPipelinesMs(double ms) { g_workerPipelinesMs = ms; }

namespace {
// Paces undrawn frames' submissions; made for one device, let go before it goes.
struct UndrawnFramePacing {
    Graphics::RefCntAutoPtr<Graphics::IFence> fence;
    Graphics::IRenderDevice* device = nullptr;
    uint64_t submitted = 0;
};
UndrawnFramePacing& UndrawnPacing() {
    static UndrawnFramePacing pacing;
    return pacing;
}
}  // namespace

void SubmitUndrawnFrameWork() {
    Graphics::IRenderDevice* device = Graphics::RenderDevice();
    Graphics::IDeviceContext* context = Graphics::ImmediateContext();
    if (!device || !context || !context->HasUnsubmittedCommands()) return;
    UndrawnFramePacing& p = UndrawnPacing();
    if (!p.fence || p.device != device) {
        p.fence.Release();
        Graphics::FenceDesc fd;
        fd.Name = "Undrawn frame work";
        fd.Type = Graphics::FENCE_TYPE_CPU_WAIT_ONLY;
        device->CreateFence(fd, &p.fence);
        p.device = device;
        p.submitted = 0;
    }
    if (p.fence) context->EnqueueSignal(p.fence, ++p.submitted);
    context->Flush();
    // No present paces these frames: a GPU slower than the frames would queue without end.
    if (p.fence && p.submitted > 2) p.fence->Wait(p.submitted - 2);
    device->ReleaseStaleResources(false);
}

void ReleaseUndrawnFramePacing() {
    UndrawnFramePacing& p = UndrawnPacing();
    p.fence.Release();
    p.device = nullptr;
    p.submitted = 0;
}

void ResetPipelineBootState() {
    g_pipelineBootMode = 0;
    g_bootPipelinesBegun = false;
    g_pipelinesOnDeviceWorker = false;
    g_workerPipelinesMs = 0.0;
    g_builtFeatureMask = 0;
    g_haveRenderMode = false;
}

namespace Detail {
void ResetFrameRenderingForTesting() {
    g_screenshot.reset();
    g_quickPresents = 0;
    g_quickPresentNoted = false;
}
int32_t ScreenshotCountdown() { return Screenshot().countdown; }
}  // namespace Detail

void RenderFrame(Application& app, Graphics::Window& window, Scene& scene) {
    (void)app;
    // Staged texture replacements swap in before anything of this frame reads a texture.
    Graphics::TextureSwapQueue::Apply();
    const EngineServices& s = Services();
    CallIf(s.processUiDeferredItems);
    CallIf(s.uiModelRendererFrameStep);

    // Spatial indexes follow the archetype tables as they gain or lose bounds columns.
    CallIf(s.maintainSpatialIndexes);

    const uint8_t mode = uint8_t(Graphics::GetRenderMode());
    if (!g_haveRenderMode) {
        g_haveRenderMode = true;
        g_lastRenderMode = mode;
    } else if (mode != g_lastRenderMode) {
        LogLine::BeginInfo() << "[Application] RenderMode changed to " << Graphics::RenderModeName(mode)
                             << " -- rebuilding scene render systems.";
        CallIf(s.rebuildRenderSystems, scene);
        CallIf(s.audioRenderModeChanged, mode == 1);
        g_lastRenderMode = mode;
    }

    // The frame's passes are timed on the GPU too: each zone joins the frame's record
    // under the thread "GPU" once the GPU has run it.
    static const uint16_t kScenePassZone = Profiler::RegisterZone("Scene passes", __FILE__, true);
    static const uint16_t kPostPassZone = Profiler::RegisterZone("Post chain", __FILE__, true);
    Graphics::IDeviceContext* context = Graphics::ImmediateContext();
    const int scenePass = Graphics::GpuProfiler::BeginZone(context, kScenePassZone);
    const bool postChain = Graphics::GetRenderProfile() == 0 && s.runPostChain;
    Graphics::ISwapChain* frameChain = Graphics::CurrentSwapChain();
    // The post chain's output then overwrites whatever the render systems put into the back
    // buffer: clearing it and its depth first only costs a software driver two fills.
    const bool uncleared = postChain && frameChain &&
                           CallOr(s.postChainWillCoverBackBuffer, false, frameChain->GetDesc().Width,
                                  frameChain->GetDesc().Height);
    window.BeginFrame(!uncleared);  // clear colour 0, 0, 0, 1
    for (auto& system : scene.renderSystems) TickIfEnabled(system.get());
    Graphics::GpuProfiler::EndZone(context, scenePass);
    BootMilestone("first frame's scene recorded");
    if (postChain) {
        const int postPass = Graphics::GpuProfiler::BeginZone(context, kPostPassZone);
        Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
        CallIf(s.runPostChain, CurrentPostProcessSettings(), chain ? chain->GetCurrentBackBufferRTV() : nullptr);
        Graphics::GpuProfiler::EndZone(context, postPass);
    }
    // An output pass that failed (or came out smaller) leaves the back buffer as the
    // clear would have: black, not the last frame's picture.
    if (uncleared && !CallOr(s.postChainCoveredBackBuffer, false)) {
        LogOnceBackBufferNotCovered();
        const float black[4] = {0, 0, 0, 1};
        Graphics::ClearBackBuffer(black);
    }

    ScreenshotRequest& shot = Screenshot();
    if (shot.countdown > 0) {
        if (shot.countdown == 1 && CallOr(s.displayLayerBuildInFlight, false)) CallIf(s.finishDisplayLayerBuild);
        --shot.countdown;
    } else if (shot.countdown == 0 && shot.held < kScreenshotHoldFrames && CallOr(s.displayLayerBuildInFlight, false)) {
        CallIf(s.finishDisplayLayerBuild);
        ++shot.held;
    } else if (shot.countdown == 0) {
        Graphics::CaptureScreenshot(shot.path);
        shot.countdown = -1;
        EngineHost::StopRunning();
    }

    if (g_captureAsked) CaptureAskedFrame(context);

    const bool firstPresent = FirstFramePresentedMs() < 0.0;
    BootMilestone("first frame's post chain recorded");
    const int64_t t0 = SteadyNowNs();
    window.EndFrame();  // poll, show, present, first-frame mark, background painter, size
    const int64_t presentNs = SteadyNowNs() - t0;
    SetPresentMicroseconds(uint64_t(presentNs / 1000));
    g_presentedFrames.fetch_add(1);
    if (firstPresent && FirstFramePresentedMs() >= 0.0 && !CallOr(s.displayLayerBuildInFlight, false))
    {
        if (s.persistRenderStateCache) s.persistRenderStateCache(); else Graphics::RenderStateCache::Persist();
    }

    const bool iconified = window.Handle() && glfwGetWindowAttrib(window.Handle(), GLFW_ICONIFIED) == GLFW_TRUE;
    if (!iconified && GetFrameStatistics().frameMs <= 25.0f && presentNs < 1000000) {
        if (++g_quickPresents == 300 && !g_quickPresentNoted) {
            g_quickPresentNoted = true;
            LogInfo("[#353] Present returns in <1ms at a vsynced cadence on this host, "
                    "which is normal when the vsync wait sits in vkAcquireNextImageKHR "
                    "rather than in Present. Reported once; a device loss is declared "
                    "only when the Vulkan debug callback corroborates it "
                    "(deviceLossConfirmedVuids on GET /perf).");
        }
    } else {
        g_quickPresents = 0;
    }
}

void BuildBootPipelines(int32_t mode, uint32_t mask) {
    const EngineServices& s = Services();
    LogInfo("Initializing Vulkan rendering pipeline...");
    g_pipelineBootMode = mode;
    g_bootPipelinesBegun = true;
    try {
        if (g_pipelinesOnDeviceWorker) {
            Graphics::JoinDeviceTask();
            BootMilestoneAt("pipelines built on the device worker", g_workerPipelinesMs);
            CallIf(s.finishWorkerPipelines);
            if (CallOr(s.reconcileSwapchainSize, false)) CallIf(s.rebuildAllPipelines);
        } else {
            CallIf(s.reconcileSwapchainSize);
            const bool shadow = mode == 0 && (mask & 0x20) != 0;
            if (shadow) {
                CallIf(s.createShadowMap, 4096u);
                BootMilestone("shadow map");
            }
            CallIf(s.buildPipelines, mode, mask);
            if (shadow) CallIf(s.createSkyPipeline);
            LogInfo("Vulkan rendering pipeline initialized");
        }
    } catch (const std::exception& e) {
        LogError(std::string("PipelineStateCache init failed: ") + e.what());
    } catch (...) {
        LogError("PipelineStateCache init failed with unknown exception");
    }
    g_pipelinesOnDeviceWorker = false;
    g_builtFeatureMask = BuiltFamilies();

    const bool bindless = CallOr(s.bindlessActiveAndMeshReady, false);
    const bool texArray = CallOr(s.textureArraysSelected, false) && CallOr(s.instancedMeshReady, false);
    const char* route = bindless ? "bindless" : texArray ? "texarray" : "permaterial";
    LogLine::BeginInfo() << "[Render] effective texture route: " << route << " (bindlessDrawActive=" << (bindless ? 1 : 0)
                         << " texArrayRouteSelected=" << (texArray ? 1 : 0) << ")";
}

void EnsurePipelineFeatures(uint32_t mask) {
    if (!g_bootPipelinesBegun) return;
    const uint32_t missing = mask & ~BuiltFamilies();
    if (missing == 0) return;
    const EngineServices& s = Services();
    Graphics::AddBlockingWorkDepth(1);
    try {
        if ((missing & 0x20) != 0) {
            const Graphics::DeviceMemoryPlan* plan = Graphics::GetDeviceMemoryPlan();
            if (plan && plan->profile == 0)
                LogLine::BeginWarn() << "[Device] lit 3D on a device sized for UI: its dynamic heap is "
                                     << (plan->dynamicHeapSize >> 20)
                                     << " MB, so lit frames may wait for it. A host that loads lit scenes boots one, "
                                        "or PipelineBoot::Everything.";
        }
        const bool shadow = (missing & 0x20) != 0 && g_pipelineBootMode == 0;
        if (shadow) {
            CallIf(s.createShadowMap, 4096u);
            BootMilestone("shadow map");
        }
        CallIf(s.ensurePipelineFamilies, missing);
        if (shadow) CallIf(s.createSkyPipeline);
    } catch (const std::exception& e) {
        LogError(std::string("PipelineStateCache feature creation failed: ") + e.what());
    } catch (...) {
        LogError("PipelineStateCache feature creation failed with unknown exception");
    }
    g_builtFeatureMask = BuiltFamilies();
    Graphics::AddBlockingWorkDepth(-1);
}

}  // namespace Oskeldar::Quorvane
