/*
 * Owns the Vulkan device, its contexts, the swap chain and the settings around them in one
 * process-wide state that the free functions here read and change. Settings come first, because
 * device and swap chain creation read them; the device is then made on the calling thread or by a
 * background task, followed by a swap chain for the window or an offscreen one. Frames bind and
 * clear the back buffer and are presented with optional pacing, while a second task warms up FIFO
 * presentation. Apart from the atomic warm-up flag the state is unguarded, so callers must wait
 * for the device task before using the device. Shutdown joins both tasks before it releases what
 * they use.
 */
#include "graphics/GraphicsDevice.h"
#include "Host/MonotonicClock.h"
#include "Host/AsciiText.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SceneMsaa.h"

#include "graphics/DebugMessages.h"
#include "graphics/DrawVariantWarmup.h"
#include "graphics/GpuReadback.h"
#include "graphics/OffscreenSwapChain.h"
#include "graphics/Vk/VkLoader.h"
#include "Host/BootTimeline.h"
#include "Host/Log.h"
#include "Jobs/JobScheduler.h"

#include <X11/Xlib.h>
#include <vulkan/vulkan_xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
namespace {

// The raw pointers mirror the owned references below, so that readers need no reference counting.
// Whoever changes one of a pair has to change the other, or a reader gets a dangling pointer.
struct DeviceState {
    int32_t renderProfile = 0;
    bool offscreen = false;
    // What the swap chain reported after its creation, as opposed to startWithoutVsync, which is
    // the request.
    bool startedWithoutVsync = false;
    IRenderDevice* device = nullptr;
    IDeviceContext* immediateContext = nullptr;
    ISwapChain* swapChain = nullptr;
    IEngineFactoryVk* engineFactory = nullptr;
    uint64_t frameCounter = 0;
    uint64_t backBufferClears = 0;
    // Counts unsynced presents alone; it stands still once presentation is synced to the display.
    uint32_t presentedFrames = 0;
    RefCntAutoPtr<IEngineFactoryVk> ownedFactory;
    RefCntAutoPtr<IRenderDevice> ownedDevice;
    RefCntAutoPtr<IDeviceContext> ownedImmediate;
    RefCntAutoPtr<ISwapChain> ownedSwapChain;
    // Fulfilled as soon as device creation ends, whereas deviceTask also covers the continuation
    // that runs after it.
    std::promise<int> deviceReady;
    std::future<int> deviceReadyFuture;
    std::future<void> deviceTask;
    DeviceMemoryPlan memoryPlan;
    int32_t memoryPlanHint = 0;
    // The default contains bit 0x20, so without other settings BuildDeviceMemoryPlan takes its
    // first branch.
    int32_t renderFeatureFlags = 0x7F;
    int32_t startWithoutVsync = 0;
    int32_t pacingMode = 0;
    std::vector<RefCntAutoPtr<IDeviceContext>> deferredContexts;
    std::vector<IDeviceContext*> deferredContextViews;
    NativeWindow window;
    TEXTURE_FORMAT plannedColorFormat = TEX_FORMAT_BGRA8_UNORM;
    TEXTURE_FORMAT plannedDepthFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
    std::string pendingScenePath;
    // Presentation.
    int64_t lastPaceTime = 0;
    std::future<void> warmupTask;
    std::atomic<uint8_t> warmupDone{0};
    uint32_t pacingSleeps = 0;
    // Startup MSAA.
    StartupMsaaRequest msaa;
    uint32_t sceneMsaaStartRequest = 0;
};

DeviceState& S() {
    static DeviceState state;
    return state;
}

// The vsync pacing switch; the host's device-loss heuristic reads it too.
constexpr bool kVsyncPacing = true;

std::once_flag g_hdrOnce;
bool g_hdr = true;

// Codes 9 to 13 run from tab to carriage return. The test does not depend on the locale.
bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string Trim(const char* v) {
    std::string s = v ? v : "";
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}



// Expects workers + 1 entries, the immediate context first. Attach takes over the references the
// factory handed out without adding its own, so the caller must not release them. With 3 workers,
// entries 1 to 3 become deferred contexts 0 to 2.
void TransitionContextsTo(DeviceState& s, IRenderDevice* dev, IDeviceContext** contexts, uint32_t workers) {
    s.ownedDevice.Attach(dev);
    s.device = dev;
    s.ownedImmediate.Attach(contexts[0]);
    s.immediateContext = contexts[0];
    s.deferredContexts.clear();
    s.deferredContextViews.clear();
    s.deferredContexts.resize(workers);
    s.deferredContextViews.resize(workers, nullptr);
    for (uint32_t i = 0; i < workers; ++i) {
        s.deferredContexts[i].Attach(contexts[i + 1]);
        s.deferredContextViews[i] = contexts[i + 1];
    }
}

// Is the window mapped and viewable (not minimised or hidden)?
bool WindowVisible(const NativeWindow& w) {
    if (!w.pDisplay || !w.WindowId) return false;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(static_cast<Display*>(w.pDisplay), static_cast<::Window>(w.WindowId), &attrs))
        return false;
    // A window that is mapped inside an unmapped parent is not viewable and counts as hidden here.
    return attrs.map_state == IsViewable;
}

// The FIFO warm-up: one probe FIFO swap chain on a hidden window of this thread, so the
// window system's first FIFO swap chain is not made during a visible frame.
struct VulkanHandles {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
};

// Creates a FIFO swap chain and destroys it at once, without acquiring or presenting an image.
// Each unmet condition just returns, since the probe has no result that anyone waits for.
void ProbeSwapChain(const VulkanHandles& h, VkSurfaceKHR surface) {
    auto& G = Vk::Fn();
    VkBool32 supported = VK_FALSE;
    if (G.vkGetPhysicalDeviceSurfaceSupportKHR(h.physicalDevice, 0, surface, &supported) != VK_SUCCESS || !supported)
        return;
    VkSurfaceCapabilitiesKHR caps;
    if (G.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(h.physicalDevice, surface, &caps) != VK_SUCCESS) return;
    uint32_t n = 0;
    // The first call asks for the count, the second fills the list. If the list is empty, the
    // BGRA8 default below is used.
    G.vkGetPhysicalDeviceSurfaceFormatsKHR(h.physicalDevice, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (n) G.vkGetPhysicalDeviceSurfaceFormatsKHR(h.physicalDevice, surface, &n, formats.data());
    VkSurfaceFormatKHR fmt{VK_FORMAT_B8G8R8A8_UNORM, VkColorSpaceKHR(0)};
    if (!formats.empty()) fmt = formats[0];
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = surface;
    // At least two images are asked for, but the surface's maximum has the last word: a minimum of
    // 1 becomes 2, and falls back to 1 if the maximum is 1. A maximum of 0 means there is no
    // limit.
    ci.minImageCount = std::max<uint32_t>(caps.minImageCount, 2);
    if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = caps.currentExtent;
    // This special width means that the swap chain decides the surface's size, so the hidden
    // window's 64x64 is used. A zero extent is raised to 1 because Vulkan does not accept it.
    if (caps.currentExtent.width == 0xFFFFFFFFu) ci.imageExtent = {64, 64};
    if (ci.imageExtent.width == 0) ci.imageExtent.width = 1;
    if (ci.imageExtent.height == 0) ci.imageExtent.height = 1;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VkCompositeAlphaFlagBitsKHR(1);
    // Exactly one mode must be chosen, so the lowest supported bit wins: a mask of 12 (bits 4 and
    // 8) gives 4.
    for (uint32_t bit = 1; bit <= 8; bit <<= 1)
        if (caps.supportedCompositeAlpha & bit) {
            ci.compositeAlpha = VkCompositeAlphaFlagBitsKHR(bit);
            break;
        }
    ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    ci.clipped = VK_TRUE;
    // Looked up on the device itself; a null result means it does not offer swap chains.
    auto create = reinterpret_cast<PFN_vkCreateSwapchainKHR>(G.vkGetDeviceProcAddr(h.device, "vkCreateSwapchainKHR"));
    auto destroy = reinterpret_cast<PFN_vkDestroySwapchainKHR>(G.vkGetDeviceProcAddr(h.device, "vkDestroySwapchainKHR"));
    if (!create || !destroy) return;
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    if (create(h.device, &ci, nullptr, &sc) == VK_SUCCESS) destroy(h.device, sc, nullptr);
}

// Opens its own X connection, so no Xlib connection is shared with the thread that owns the real
// window. The probe window is never mapped and therefore never seen.
void FifoWarmupTask(VulkanHandles h) {
    // Without a display there is nothing to warm up; the flag is set at once.
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy) {
        ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
        if (win) {
            auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(Vk::Fn().vkCreateXlibSurfaceKHR);
            VkXlibSurfaceCreateInfoKHR sci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
            sci.dpy = dpy;
            sci.window = win;
            VkSurfaceKHR surface = VK_NULL_HANDLE;
            if (create && create(h.instance, &sci, nullptr, &surface) == VK_SUCCESS) {
                ProbeSwapChain(h, surface);
                // Teardown runs from the inside out: the surface refers to the window, and the
                // window lives on the connection.
                Vk::Fn().vkDestroySurfaceKHR(h.instance, surface, nullptr);
            }
            XDestroyWindow(dpy, win);
        }
        XCloseDisplay(dpy);
    }
    // Set even if the probe gave up early, because PresentWithPacing keeps presenting unsynced
    // until it sees this flag.
    S().warmupDone.store(1);
}

}  // namespace

// ---- Settings ----

const char* MemoryPlanProfileWord(uint8_t profile) {
    // Values from 2 upwards all read as "lit".
    return profile == 0 ? "ui-only" : profile == 1 ? "unlit" : "lit";
}

// Bit 0x20 is tested first and decides alone. The small plan needs hint 1, at least one of bits
// 0x01 and 0x02, and no bit outside 0x53. With hint 1, flags 0x13 give profile 0, 0x17 gives
// profile 1 because of bit 0x04, and 0x7F gives profile 2.
DeviceMemoryPlan BuildDeviceMemoryPlan(int32_t flags, int32_t hint) {
    // These are 32-bit values: 1 GB fits, but 4 * GB would wrap to 0.
    constexpr uint32_t KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
    DeviceMemoryPlan p;
    if (flags & 0x20) {
        p = DeviceMemoryPlan{2, 1 * GB, 1 * MB, 32 * MB, 16 * MB, 16 * MB, 256 * MB, 256 * MB, 1, 16 * MB, 0};
    } else if (hint == 1 && (flags & 0x03) && (flags & ~0x53) == 0) {
        p = DeviceMemoryPlan{0, 2 * MB, 256 * KB, 1 * MB, 4 * MB, 4 * MB, 0, 8 * MB, 4, 4 * MB, 12 * MB};
    } else {
        p = DeviceMemoryPlan{1, 64 * MB, 1 * MB, 32 * MB, 16 * MB, 16 * MB, 256 * MB, 256 * MB, 1, 16 * MB, 0};
    }
    return p;
}

// The pool sizes are divided from whatever `ci` already holds, so a second call on the same `ci`
// would shrink them again.
void ApplyDeviceMemoryPlan(const DeviceMemoryPlan& plan, EngineVkCreateInfo& ci) {
    ci.DynamicHeapSize = plan.dynamicHeapSize;
    ci.DynamicHeapPageSize = plan.dynamicHeapPageSize;
    ci.UploadHeapPageSize = plan.uploadHeapPageSize;
    ci.DeviceLocalMemoryPageSize = plan.deviceLocalPageSize;
    ci.HostVisibleMemoryPageSize = plan.hostVisiblePageSize;
    ci.DeviceLocalMemoryReserveSize = plan.deviceLocalReserve;
    ci.HostVisibleMemoryReserveSize = plan.hostVisibleReserve;
    // A divisor of 0 counts as 1, which keeps the division below defined.
    const uint32_t div = plan.descriptorPoolDivisor ? plan.descriptorPoolDivisor : 1;
    for (DescriptorPoolSize* pool : {&ci.MainDescriptorPoolSize, &ci.DynamicDescriptorPoolSize}) {
        uint32_t* c = pool->Counts();
        for (int i = 0; i < DescriptorPoolSize::kCount; ++i) {
            // Integer division may reach zero, and a pool should keep room for each descriptor
            // type: divided by 4, 16 becomes 4 and 3 becomes 1.
            c[i] /= div;
            if (c[i] == 0) c[i] = 1;
        }
    }
    LogLine::BeginInfo() << "[Device] memory plan " << MemoryPlanProfileWord(plan.profile) << ": dynamic heap "
                         << plan.dynamicHeapSize / 1024 << " KB, upload " << "pages "
                         << plan.uploadHeapPageSize / 1024 << " KB, memory pages " << plan.deviceLocalPageSize / 1024
                         << " KB local and " << plan.hostVisiblePageSize / 1024 << " KB host, reserves "
                         << plan.deviceLocalReserve / 1024 << " KB and " << plan.hostVisibleReserve / 1024 << " KB";
}

// CreateDevice builds the plan again from the stored flags and hint. After the device exists, a
// call changes the reported plan but not the device's heaps.
void SetDeviceMemoryPlan(int32_t flags, int32_t hint) {
    S().renderFeatureFlags = flags;
    S().memoryPlanHint = hint;
    S().memoryPlan = BuildDeviceMemoryPlan(flags, hint);
}
// Points into the shared state, so a later plan change shows through a pointer already held.
const DeviceMemoryPlan* GetDeviceMemoryPlan() { return &S().memoryPlan; }

// Resets both planned formats, including any that ReconcileSwapchainFormats took over from a real
// swap chain.
void SetRenderProfile(int32_t profile) {
    S().renderProfile = profile;
    // X11 surfaces offer BGRA only: planned so, the boot pipelines built before the window
    // exists already match its swapchain and are not built a second time.
    S().plannedColorFormat = profile == 0 ? TEX_FORMAT_BGRA8_UNORM : TEX_FORMAT_BGRA8_UNORM_SRGB;
    S().plannedDepthFormat = TEX_FORMAT_D24_UNORM_S8_UINT;
}
int32_t GetRenderProfile() { return S().renderProfile; }
// Read when a swap chain is created, so it has no effect on one that already exists. A non-zero
// value asks for no vsync.
void SetStartWithoutVsync(int32_t v) { S().startWithoutVsync = v; }
// Mode 1 selects paced presentation, and it takes effect only with a swap chain that started
// without vsync.
void SetPresentPacingMode(int32_t m) { S().pacingMode = m; }
TEXTURE_FORMAT PlannedColorFormat() { return S().plannedColorFormat; }
TEXTURE_FORMAT PlannedDepthFormat() { return S().plannedDepthFormat; }

// The switch defaults to on, and the source tells the caller why: " Off " gives false and Set, a
// missing or blank value gives true and Unset, and "2" gives true and Unrecognized.
EnvSwitch ParseEnvSwitch(const char* value) {
    std::string t = Trim(value);
    if (t.empty()) return {true, EnvSource::Unset};
    for (const char* w : {"1", "true", "on", "yes"})
        if (EqualsIgnoreAsciiCase(t, w)) return {true, EnvSource::Set};
    for (const char* w : {"0", "false", "off", "no"})
        if (EqualsIgnoreAsciiCase(t, w)) return {false, EnvSource::Set};
    return {true, EnvSource::Unrecognized};
}

// The environment is read on the first call and the answer kept, so the scene colour format
// derived from it cannot change while the process runs.
bool PostHdrEnabled() {
    std::call_once(g_hdrOnce, [] { g_hdr = ParseEnvSwitch(std::getenv("QUORVANE_POST_HDR")).on; });
    return g_hdr;
}

TEXTURE_FORMAT SceneColorFormat() { return PostHdrEnabled() ? TEX_FORMAT_RGBA16_FLOAT : TEX_FORMAT_RGBA8_UNORM_SRGB; }

// A missing value and a blank one give the same default result, so neither is reported as a
// mistake.
MsaaEnv ParseMsaaEnv(const char* value) {
    if (!value) return {};
    const char* p = value;
    while (*p && IsSpace(*p)) ++p;
    if (!*p) return {};
    std::string t = p;
    while (!t.empty() && IsSpace(t.back())) t.pop_back();
    uint32_t v = 0;
    bool ok = !t.empty();
    for (char c : t) {
        if (c < '0' || c > '9') { ok = false; break; }
        v = v * 10 + uint32_t(c - '0');
        // Stopping above 99 keeps a long digit string from overflowing. "04" is read as 4, "16"
        // passes here but is refused below, and "100" stops at its third digit.
        if (v > 99) { ok = false; break; }
    }
    if (ok && (v == 1 || v == 4 || v == 8)) return {v, EnvSource::Set};
    return {0, EnvSource::Unrecognized};
}

std::string MsaaSourceDescription(EnvSource source) {
    const char* head = source == EnvSource::Set ? "from $"
                       : source == EnvSource::Unrecognized ? "default kept, unrecognized $"
                                                           : "default, unset $";
    return std::string(head) + "QUORVANE_MSAA";
}

// Used by ConfigureRenderStartup when the environment names no valid count; a value other than 1,
// 4 or 8 is ignored there.
void SetSceneMsaaStartRequest(uint32_t samples) { S().sceneMsaaStartRequest = samples; }

void ConfigureRenderStartup() {
    auto& s = S();
    // Without a device this returns before marking itself configured, so a later call can still do
    // the work. Once configured, further calls change nothing.
    if (s.msaa.configured || !s.device) return;
    LogLine::BeginInfo() << "[Post] startup platform tier: " << "DesktopNative" << " (scene colour is "
                         << (PostHdrEnabled() ? "HDR" : "LDR") << ")";
    LogSceneAttachments(s.device);
    const char* raw = std::getenv("QUORVANE_MSAA");
    MsaaEnv env = ParseMsaaEnv(raw);
    if (env.source == EnvSource::Unrecognized)
        LogLine::BeginError() << "[Render] unrecognized $" << "QUORVANE_MSAA" << " '" << raw
                              << "' -- expected 1, 4 or 8. MSAA stays off.";
    uint32_t requested = 1;
    // The environment outranks the request made in code: with $QUORVANE_MSAA at 8 and a start
    // request of 4 the result is 8. With the variable unset and a request of 2, it stays 1.
    if (env.source == EnvSource::Set) requested = env.count;
    else if (s.sceneMsaaStartRequest == 1 || s.sceneMsaaStartRequest == 4 || s.sceneMsaaStartRequest == 8)
        requested = s.sceneMsaaStartRequest;
    s.msaa.configured = true;
    s.msaa.requested = requested;
    s.msaa.source = MsaaSourceDescription(env.source);
    ResolveStartupSceneMsaa(requested, s.msaa.source);
}

const StartupMsaaRequest& GetStartupMsaaRequest() { return S().msaa; }

// ---- State ----

IRenderDevice* RenderDevice() { return S().device; }
IDeviceContext* ImmediateContext() { return S().immediateContext; }
ISwapChain* CurrentSwapChain() { return S().swapChain; }
// Null for an index past the last worker, and for any index while no device exists.
IDeviceContext* DeferredContext(uint32_t i) {
    return i < S().deferredContextViews.size() ? S().deferredContextViews[i] : nullptr;
}
uint32_t DeferredContextCount() { return uint32_t(S().deferredContextViews.size()); }
bool IsOffscreen() { return S().offscreen; }

namespace {
bool g_shaderDataInTextures = false;
}  // namespace
bool ShaderResourceDataInTextures() { return g_shaderDataInTextures; }
void Detail::SetShaderResourceDataInTexturesForTesting(bool on) { g_shaderDataInTextures = on; }
bool StartedWithoutVsync() { return S().startedWithoutVsync; }
uint64_t BackBufferFrameCounter() { return S().frameCounter; }
uint32_t PresentedFrames() { return S().presentedFrames; }

// ---- Creation ----

void GraphicsDevice::CreateDevice() {
    // Runs on the caller's thread or on the task of BeginCreatingDeviceThen. A device that could
    // not be made leaves the state's device pointer null, which callers have to test.
    auto& s = S();
    SetDebugMessageCallback(VulkanDebugCallback);
    s.ownedFactory.Release();
    s.ownedFactory = RefCntAutoPtr<IEngineFactoryVk>(GetEngineFactoryVk());
    s.engineFactory = s.ownedFactory.RawPtr();

    EngineVkCreateInfo ci;
    // Optional features are enabled where the GPU has them and do not stop device creation where
    // it lacks them, so users must check what the device really offers.
    ci.Features.WireframeFill = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.GeometryShaders = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.DepthClamp = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.IndependentBlend = DEVICE_FEATURE_STATE_OPTIONAL;
    ci.Features.ShaderResourceRuntimeArrays = DEVICE_FEATURE_STATE_OPTIONAL;
    // One deferred context per job worker lets each of them record commands without sharing a
    // context.
    const uint32_t workers = JobScheduler::WorkerCount();
    ci.NumDeferredContexts = workers;
    ci.EnableNvInteropExtensions = false;
    s.memoryPlan = BuildDeviceMemoryPlan(s.renderFeatureFlags, s.memoryPlanHint);
    ApplyDeviceMemoryPlan(s.memoryPlan, ci);

    // One slot for the immediate context and one per worker. The null fill lets the failure path
    // tell which were handed out.
    std::vector<IDeviceContext*> contexts(1 + workers, nullptr);
    IRenderDevice* device = nullptr;
    s.engineFactory->CreateDeviceAndContextsVk(ci, &device, contexts.data());
    if (!device) {
        // Nothing has taken ownership yet, so contexts that were returned without a device must be
        // released here.
        for (auto* c : contexts)
            if (c) c->Release();
        LogError("Failed to create Vulkan render device!");
        return;
    }
    TransitionContextsTo(s, device, contexts.data(), workers);
    RenderStateCache::CreateForDevice(device);
}

void GraphicsDevice::BeginCreatingDeviceThen(Continuation continuation) {
    auto& s = S();
    // The task first: while it runs, its thread writes the device pointer.
    if (s.deviceTask.valid() || s.device) return;
    // The promise and its future are renewed before the task starts, because the task fulfils the
    // promise from its own thread.
    s.deviceReady = std::promise<int>();
    s.deviceReadyFuture = s.deviceReady.get_future();
    s.deviceTask = std::async(std::launch::async, [continuation] {
        auto& st = S();
        try {
            GraphicsDevice::CreateDevice();
            // Signalled ahead of the continuation, so EnsureDevice waits for the device alone. The
            // value is 1 even if no device came out, hence the pointer test before the
            // continuation.
            st.deviceReady.set_value(1);
        } catch (...) {
            // The exception is kept for EnsureDevice to rethrow; the task itself ends normally,
            // without the continuation.
            st.deviceReady.set_exception(std::current_exception());
            return;
        }
        if (st.device && continuation) continuation();
    });
}

// Stays true after the task has finished, until JoinDeviceTask collects it.
bool DeviceTaskPending() { return S().deviceTask.valid(); }

// Blocks until the continuation is done too, and rethrows what it threw. Collecting the result
// empties the future, so a second call does nothing.
void JoinDeviceTask() {
    auto& s = S();
    if (s.deviceTask.valid()) s.deviceTask.get();
}

void CreateOffscreenSwapChain(const SwapChainDesc& desc) {
    auto& s = S();
    s.ownedSwapChain.Attach(MakeNewRCObj<OffscreenSwapChain>(s.device, s.immediateContext, desc));
    s.swapChain = s.ownedSwapChain.RawPtr();
}

namespace {
void EnsureDevice() {
    auto& s = S();
    // Tested before the device pointer, which the worker may still be writing. get() empties the
    // future, so later calls go by the pointer, and a null device leads to a new attempt on this
    // thread.
    if (s.deviceReadyFuture.valid()) {
        s.deviceReadyFuture.get();  // rethrows what device creation threw
        BootMilestone("render device (created on a worker)");
    } else if (!s.device) {
        GraphicsDevice::CreateDevice();
        BootMilestone("render device");
    }
}
}  // namespace

// May block while the device is being made; 0 means there is none.
uint32_t GraphicsDevice::MaxImageDimension() {
    EnsureDevice();
    auto& s = S();
    return s.device ? s.device->GetLimits().MaxTexture2DSize : 0;
}

void GraphicsDevice::CreateSwapChainForWindow(const NativeWindow& window, uint32_t width, uint32_t height) {
    auto& s = S();
    EnsureDevice();
    if (!s.device) return;
    s.window = window;
    const char* env = std::getenv("QUORVANE_OFFSCREEN");
    // Goes by the first character, unlike ParseEnvSwitch: an empty value or one starting with 0 is
    // off, and other text is on.
    const bool envSet = env && env[0] != '\0' && env[0] != '0';
    const bool hasHandle = window.pDisplay && window.WindowId;
    s.offscreen = envSet || !hasHandle;
    if (!hasHandle)
        LogWarn("[Render] no presentable surface -- "
                "the window has no native handle (no window server / no desktop session)"
                ". Rendering offscreen; the window will stay blank, everything else (including screenshot "
                "capture) still works.");
    else if (envSet)
        // Asked for by whoever set it: said, not warned about.
        LogInfo("[Render] QUORVANE_OFFSCREEN set -- rendering offscreen (no present).");

    SwapChainDesc desc;
    desc.Width = width;
    desc.Height = height;
    // The formats are a request. The surface may impose others, which ReconcileSwapchainFormats
    // then adopts.
    desc.ColorBufferFormat = s.plannedColorFormat;
    desc.DepthBufferFormat = s.plannedDepthFormat;
    // Copy source is needed besides render target because CaptureScreenshot copies out of the back
    // buffer.
    desc.Usage = SWAP_CHAIN_USAGE_RENDER_TARGET | SWAP_CHAIN_USAGE_COPY_SOURCE;
    desc.PreTransform = SURFACE_TRANSFORM_OPTIMAL;
    desc.BufferCount = 2;
    desc.DefaultDepthValue = 1.0f;
    desc.DefaultStencilValue = 0;
    desc.IsPrimary = true;
    desc.VSync = s.startWithoutVsync == 0;

    if (!s.offscreen) {
        RefCntAutoPtr<ISwapChain> sc;
        s.engineFactory->CreateSwapChainVk(s.device, s.immediateContext, desc, window, &sc);
        if (sc) {
            s.ownedSwapChain = sc;
            s.swapChain = sc.RawPtr();
            // Taken from the created swap chain, since it may not have followed the request.
            s.startedWithoutVsync = !sc->GetDesc().VSync;
            LogInfo(std::string("Vulkan device initialized successfully") +
                    (s.startedWithoutVsync ? " (first swapchain without vsync)" : ""));
            BootMilestone("swapchain");
            return;
        }
        LogWarn("Failed to create the Vulkan swap chain despite a presentable surface -- falling back to "
                "offscreen rendering.");
        // Corrected here so that IsOffscreen reports what really happened and not what was
        // planned.
        s.offscreen = true;
    }
    desc.Usage = SWAP_CHAIN_USAGE_RENDER_TARGET;
    CreateOffscreenSwapChain(desc);
    if (s.swapChain && s.swapChain->GetCurrentBackBufferRTV())
        LogLine::BeginInfo() << "Offscreen swap chain initialized successfully (" << width << "x" << height
                             << ", no present)";
    else
        LogError("Failed to create the offscreen swap chain render targets!");
}

void GraphicsDevice::Shutdown() {
    auto& s = S();
    // Both tasks come first: the continuation may still use the device, and the warm-up holds
    // plain Vulkan handles that do not keep the device alive.
    JoinDeviceTask();
    StopFifoWarmup();
    s.startedWithoutVsync = false;
    s.presentedFrames = 0;
    s.window = NativeWindow{};
    const bool finalize = std::getenv("QUORVANE_VK_VALIDATION_FINALIZE") != nullptr;
    RenderStateCache::ShutdownCache();
    ReleaseDrawVariantWarmup();
    if (s.immediateContext) s.immediateContext->Flush();
    // Each deferred context ends its frame before its reference goes, and all go while the device
    // still exists.
    for (auto& c : s.deferredContexts) {
        if (c) c->FinishFrame();
        c.Release();
    }
    s.deferredContexts.clear();
    s.deferredContextViews.clear();
    if (finalize && s.immediateContext && s.device) {
        s.immediateContext->WaitForIdle();
        s.device->IdleGPU();
    }
    s.ownedSwapChain.Release();
    s.swapChain = nullptr;
    // The fence refers to the device, so the device would outlive its release below if the fence
    // were kept.
    GpuReadback::ReleaseFence();
    s.ownedImmediate.Release();
    s.immediateContext = nullptr;
    s.ownedDevice.Release();
    s.device = nullptr;
    s.ownedFactory.Release();
    s.engineFactory = nullptr;
    s.offscreen = false;
    // If nobody collected the result, a stale future would make the next EnsureDevice believe that
    // a device had been made and skip creating one.
    s.deviceReadyFuture = std::future<int>();
    if (finalize) LogValidationSummary();
}

// ---- Frames ----

bool ReconcileSwapchainFormats() {
    auto& s = S();
    if (!s.swapChain) return false;
    const SwapChainDesc& d = s.swapChain->GetDesc();
    if (d.ColorBufferFormat == s.plannedColorFormat && d.DepthBufferFormat == s.plannedDepthFormat) return false;
    // An expected platform difference (X11 surfaces offer BGRA), not a fault.
    LogLine::BeginInfo() << "[Render] the swapchain took " << GetTextureFormatAttribs(d.ColorBufferFormat).Name
                         << " / " << GetTextureFormatAttribs(d.DepthBufferFormat).Name << ", not the planned "
                         << GetTextureFormatAttribs(s.plannedColorFormat).Name << " / "
                         << GetTextureFormatAttribs(s.plannedDepthFormat).Name << ": what targets it is built again.";
    // Adopting the real formats makes the next call return false, so the caller rebuilds once per
    // change and not every frame.
    s.plannedColorFormat = d.ColorBufferFormat;
    s.plannedDepthFormat = d.DepthBufferFormat;
    return true;
}

uint64_t BackBufferClears() { return S().backBufferClears; }

void ClearBackBuffer(const float clear[4]) {
    auto& s = S();
    if (!s.swapChain || !s.immediateContext) return;
    ITextureView* rtv = s.swapChain->GetCurrentBackBufferRTV();
    ITextureView* dsv = s.swapChain->GetDepthBufferDSV();
    if (!rtv) return;
    // Counts clears that are really issued, after the checks for a missing target. The clear in
    // ResizeSwapChain is not counted.
    ++s.backBufferClears;
    s.immediateContext->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (dsv)
        s.immediateContext->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

void BeginBackBufferFrame(const float clear[4], bool clearTargets) {
    auto& s = S();
    // Counted before the checks, so the frame number advances even without a swap chain.
    ++s.frameCounter;
    if (!s.swapChain || !s.immediateContext) return;
    ITextureView* rtv = s.swapChain->GetCurrentBackBufferRTV();
    ITextureView* dsv = s.swapChain->GetDepthBufferDSV();
    if (!rtv) return;
    s.immediateContext->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (clearTargets) ClearBackBuffer(clear);
}

void ResizeSwapChain(int32_t width, int32_t height) {
    auto& s = S();
    // Zero or negative sizes are ignored; cast to unsigned, -1 would ask for 4294967295 pixels.
    if (!s.swapChain || width <= 0 || height <= 0) return;
    s.swapChain->Resize(uint32_t(width), uint32_t(height), SURFACE_TRANSFORM_OPTIMAL);
    // Fetched after the resize, because views obtained before it belong to the replaced buffers.
    ITextureView* rtv = s.swapChain->GetCurrentBackBufferRTV();
    ITextureView* dsv = s.swapChain->GetDepthBufferDSV();
    if (rtv && dsv && s.immediateContext) {
        const float black[4] = {0, 0, 0, 1};
        s.immediateContext->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        s.immediateContext->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        s.immediateContext->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
}

bool SubmitFirstFrameTargets(bool withDepth) {
    auto& s = S();
    if (!s.swapChain || !s.immediateContext) return false;
    ITextureView* rtv = s.swapChain->GetCurrentBackBufferRTV();
    ITextureView* dsv = withDepth ? s.swapChain->GetDepthBufferDSV() : nullptr;
    if (!rtv) return false;
    // The frame clears it again with its own colour; nothing of this one is ever shown.
    const float black[4] = {0, 0, 0, 1};
    s.immediateContext->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++s.backBufferClears;
    s.immediateContext->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    if (dsv)
        s.immediateContext->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 0,
                                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Targets are unbound before the flush, so the submitted work leaves nothing bound for the
    // real frame, which binds its own.
    s.immediateContext->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    s.immediateContext->Flush();
    return true;
}

// A swap chain that started with vsync always presents at interval 1. One that started without it
// presents its first frame at interval 0 with no wait, then stays at 0 about 16.7 ms apart until
// the FIFO warm-up is done, and after that uses interval 1. Paced mode stays at interval 0
// throughout: 4 ms apart while the window is visible, 16.7 ms while hidden.
void PresentWithPacing() {
    auto& s = S();
    if (!s.swapChain) return;
    const bool paced = s.pacingMode == 1 && s.startedWithoutVsync;
    const bool warm = FifoWarmupDone();
    const uint32_t count = s.presentedFrames;
    const bool unsynced = s.startedWithoutVsync && (count == 0 || !warm || paced);
    const uint32_t syncInterval = unsynced ? 0 : 1;
    double intervalMs = 0;
    if (paced) intervalMs = count == 0 ? 0.0 : (WindowVisible(s.window) ? 4.0 : 16.666666666666668);
    else if (unsynced && count > 0 && kVsyncPacing) intervalMs = 16.666666666666668;
    if (intervalMs > 0) {
        // The deadline counts from the end of the previous unsynced present, so time already spent
        // on the frame shortens the wait.
        const int64_t deadline = s.lastPaceTime + int64_t(intervalMs * 1e6);
        for (int64_t now = SteadyNowNs(); now < deadline; now = SteadyNowNs()) {
            // Rounded up, so a remainder below a millisecond never becomes a sleep of 0 that
            // spins: 3200000 ns left gives 4 ms. The clock is read again after each sleep in case
            // it ended early.
            int64_t ms = (deadline - now + 999999) / 1000000;
            if (ms > 86400000) ms = 86400000;
            ++s.pacingSleeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    // Raised before the warm-up check below, where a count of 1 therefore means that the first
    // unsynced present has just been made.
    if (unsynced) ++s.presentedFrames;
    s.swapChain->Present(syncInterval);
    // No compositor flush to wait for on this window system (paced mode's DwmFlush).
    if (unsynced) {
        s.lastPaceTime = SteadyNowNs();
        if (s.presentedFrames == 1 && !paced) StartFifoWarmup(s.device);
    }
}

void StartFifoWarmup(IRenderDevice* device) {
    auto& s = S();
    // The future stays valid until StopFifoWarmup collects it, so repeated calls cannot start a
    // second probe.
    if (!device || s.warmupTask.valid()) return;
    RefCntAutoPtr<IObject> vk;
    IObject* raw = nullptr;
    // The query returns a counted reference, which `vk` takes over and drops at the end of this
    // function.
    device->QueryInterface(IID_RenderDeviceVk, &raw);
    vk.Attach(raw);
    if (!raw) return;
    auto* dvk = static_cast<IRenderDeviceVk*>(static_cast<IRenderDevice*>(raw));
    VulkanHandles h{static_cast<VkInstance>(dvk->GetVkInstance()),
                    static_cast<VkPhysicalDevice>(dvk->GetVkPhysicalDevice()),
                    static_cast<VkDevice>(dvk->GetVkDevice())};
    // Reset before the task starts; done afterwards, it could wipe out the 1 that a quick task has
    // already stored.
    s.warmupDone.store(0);
    s.warmupTask = std::async(std::launch::async, FifoWarmupTask, h);
}

void StopFifoWarmup() {
    auto& s = S();
    if (s.warmupTask.valid()) s.warmupTask.get();
}

bool FifoWarmupDone() { return S().warmupDone.load() != 0; }

// ---- Idle ----

void WaitGpuIdleAndReleaseStale() {
    auto& s = S();
    if (!s.device || !s.immediateContext) return;
    s.immediateContext->Flush();
    s.immediateContext->WaitForIdle();
    s.device->IdleGPU();
    // Comes last because forcing the release frees resources without checking for GPU use, so the
    // GPU must have finished with them.
    s.device->ReleaseStaleResources(true);
}

// This implementation never refuses: it reports false through `refused`, if given, and returns
// true after the drain.
bool DrainGpuForRebuild(bool* refused) {
    if (refused) *refused = false;
    WaitGpuIdleAndReleaseStale();
    return true;
}

// Waits like WaitGpuIdleAndReleaseStale but leaves resources queued for release alone.
void FlushAndIdleGpu() {
    auto& s = S();
    if (!s.device || !s.immediateContext) return;
    s.immediateContext->Flush();
    s.device->IdleGPU();
}

void FlushAndIdleGpuTwice() {
    auto& s = S();
    if (!s.device || !s.immediateContext) return;
    s.immediateContext->Flush();
    s.device->IdleGPU();
    s.device->IdleGPU();
}

// Hands the path out once; `out` is untouched when there is none. The explicit clear is needed
// because a moved-from string has no guaranteed content.
bool TakePendingScenePath(std::string& out) {
    auto& s = S();
    if (s.pendingScenePath.empty()) return false;
    out = std::move(s.pendingScenePath);
    s.pendingScenePath.clear();
    return true;
}

namespace Detail {
// Restores settings and counters, not the device or swap chain. The presented-frame and clear
// counts and the HDR switch already read also keep their values.
void ResetRenderSettingsForTesting() {
    auto& s = S();
    s.msaa = StartupMsaaRequest{};
    s.sceneMsaaStartRequest = 0;
    s.pacingSleeps = 0;
    s.frameCounter = 0;
    s.lastPaceTime = 0;
    s.warmupDone.store(0);
    s.pacingMode = 0;
    s.startWithoutVsync = 0;
    s.renderFeatureFlags = 0x7F;
    s.memoryPlanHint = 0;
    SetRenderProfile(0);
}
uint32_t PacingSleepCount() { return S().pacingSleeps; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
