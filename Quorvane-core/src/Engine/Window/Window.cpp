/*
 * Creates the native window, hands it to the graphics device as a swap chain, and carries it
 * through show, frames and teardown. Create runs from the constructor: it starts GLFW, settles the
 * size, makes the window and then the swap chain. Each EndFrame polls events, shows a window that
 * was waiting, presents and rereads the size. GLFW callbacks don't touch the Window object; they
 * resize the swap chain or request a redraw. The file-level atomics let other threads ask about
 * window state, while the seam and the warning flags belong to the main thread.
 */
#include "Engine/Window/Window.h"
#include "graphics/Input/Input.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"

#include "graphics/GraphicsDevice.h"
#include "Host/BootTimeline.h"
#include "Host/Log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>

// GLFW's X11 accessors (glfw3native.h would pull in the XRandR headers for nothing).
extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace Oskeldar::Quorvane::Graphics {
namespace {
// Counts windows that were really created. A count above zero also tells the event functions that
// GLFW is initialised.
std::atomic<int32_t> g_liveWindows{0};
// Pipeline builds on the job workers ask too, so both are read off the main thread.
std::atomic<int32_t> g_blockingDepth{0};
// The thread that created the window: the engine's main thread for window purposes.
std::atomic<std::thread::id> g_windowThread{};
// Each flag limits one icon message to once per process, however often ApplyAppIcon runs.
bool g_warnedConfigured = false;
bool g_warnedAssetRoot = false;
bool g_warnedUndecodable = false;
bool g_loggedNoIcons = false;
WindowCreationSeam g_seam;

// The engine's polls all go through here, so the seam's afterPoll is told of each one.
void PollAndTellSeam() {
    glfwPollEvents();
    if (g_seam.afterPoll) g_seam.afterPoll(g_seam.user);
}

void OnGlfwError(int code, const char* description) {
    LogLine::BeginError() << "[Window] GLFW error " << code << ": " << (description ? description : "(no description)");
}

// The swap chain follows the resize at once, but Window::width and height keep their old values
// until RefreshSize runs at the end of a frame.
void OnWindowSize(GLFWwindow*, int w, int h) {
    ResizeSwapChain(w, h);
    RequestWindowRedraw(0x02);
}
void OnClose(GLFWwindow*) { RequestWindowRedraw(0x02); }
void OnRefresh(GLFWwindow*) { RequestWindowRedraw(0x02); }
void OnIconify(GLFWwindow*, int) { RequestWindowRedraw(0x02); }
void OnFramebufferSize(GLFWwindow*, int, int) { RequestWindowRedraw(0x02); }
void OnContentScale(GLFWwindow*, float, float) { RequestWindowRedraw(0x02); }
void OnCursorEnter(GLFWwindow*, int) { RequestWindowRedraw(0x01); }

// stat follows symbolic links, so a link to a file passes, while a directory, a missing path or an
// empty string doesn't.
bool IsRegularFile(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pre-first-frame background: the X11 window's own background pixel, which the X
// server paints on every expose until the first frame covers it.
bool InstallBackgroundPainter(GLFWwindow* w, uint32_t colour) {
    Display* dpy = glfwGetX11Display();
    ::Window xw = glfwGetX11Window(w);
    // Without an X11 display or window nothing is painted, and false makes Create leave the window
    // hidden.
    if (!dpy || !xw) return false;
    XSetWindowBackground(dpy, xw, colour & 0xFFFFFFu);  // TrueColor: 0xRRGGBB is the pixel
    // Setting the background doesn't repaint by itself: the clear does, and the flush sends the
    // buffered requests now instead of at some later X call.
    XClearWindow(dpy, xw);
    XFlush(dpy);
    return true;
}
void RemoveBackgroundPainter(GLFWwindow* w) {
    Display* dpy = glfwGetX11Display();
    ::Window xw = glfwGetX11Window(w);
    if (!dpy || !xw) return;
    // With no background pixmap the server leaves exposed areas alone, so the solid colour can't
    // flash over rendered frames.
    XSetWindowBackgroundPixmap(dpy, xw, None);
    XFlush(dpy);
}
}  // namespace

void SetWindowCreationSeam(const WindowCreationSeam* seam) { g_seam = seam ? *seam : WindowCreationSeam{}; }


// A failed Create shuts GLFW down and leaves handle null, so callers must check Handle(). The
// title pointer is kept, not copied.
Window::Window(const char* t, int32_t w, int32_t h, bool hidden, const char* selector, bool hasSelector, bool paint,
               uint32_t colour)
    : title(t), width(w), height(h), startHidden(hidden), paintBackground(paint), backgroundColour(colour),
      hasSurfaceSelector(hasSelector) {
    // A null selector keeps the member's default.
    if (selector) surfaceSelector = selector;
    if (!Create()) {
        glfwTerminate();
        handle = nullptr;
    }
}

// The order matters: the painter and the seam need the native window alive, and the device goes
// before glfwTerminate, because its surface belongs to that window. glfwTerminate also destroys
// the window itself.
Window::~Window() {
    if (backgroundPainterInstalled && handle) RemoveBackgroundPainter(handle);
    backgroundPainterInstalled = false;
    if (handle) g_liveWindows.fetch_sub(1);
    if (handle && g_seam.destroyed) g_seam.destroyed(g_seam.user, handle);
    GraphicsDevice::Shutdown();
    glfwTerminate();
    handle = nullptr;
}

bool Window::Create() {
    // GLFW allows this before glfwInit, and it has to come first for initialisation errors to be
    // logged.
    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit()) {
        LogError("Failed to initialize GLFW -- no window system available (no desktop session, or DISPLAY unset).");
        return false;
    }
    BootMilestone("glfw");
    // PumpEventsDuringBlockingWork compares against this id, because GLFW may poll only on the
    // main thread.
    g_windowThread.store(std::this_thread::get_id());
    bool fromMonitor = false;
    // Only 0x0 asks for the primary monitor's size. Other requests go through the clamp.
    if (width == 0 && height == 0) {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (mode) {
            width = mode->width;
            height = mode->height;
        } else {
            LogLine::BeginWarn() << "[Window] no primary monitor -- falling back to " << "1280" << "x" << "720";
            width = 1280;
            height = 720;
        }
        fromMonitor = true;
    } else {
        ClampRequestedSize();
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    if (startHidden) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // A copy, so the seam can replace the title of the new window without changing the member.
    std::string createTitle = title ? title : "";
    if (g_seam.beforeCreate) g_seam.beforeCreate(g_seam.user, createTitle);
    handle = glfwCreateWindow(width, height, createTitle.c_str(), nullptr, nullptr);
    if (!handle) {
        LogError("Failed to create the GLFW window -- the window system refused it (see the GLFW error above).");
        return false;
    }
    if (g_seam.afterCreate) {
        g_seam.afterCreate(g_seam.user, handle);
        // The seam may have resized the window, so the size is read back before the swap chain is
        // made.
        glfwGetWindowSize(handle, &width, &height);
    }
    glfwSetWindowSizeCallback(handle, OnWindowSize);
    glfwSetWindowCloseCallback(handle, OnClose);
    glfwSetWindowRefreshCallback(handle, OnRefresh);
    glfwSetWindowIconifyCallback(handle, OnIconify);
    glfwSetFramebufferSizeCallback(handle, OnFramebufferSize);
    glfwSetWindowContentScaleCallback(handle, OnContentScale);
    glfwSetCursorEnterCallback(handle, OnCursorEnter);
    // Counted only once the window exists. The destructor subtracts under the same condition, a
    // non-null handle.
    g_liveWindows.fetch_add(1);
    BootMilestone("window");
    if (fromMonitor) {
        if (startHidden) {
            // Maximising waits for Show. Until then the window takes the monitor's work area, so
            // the swap chain starts near its final size: a 1920x1080 screen with a 40-pixel panel
            // gives 1920x1040.
            maximizeOnShow = true;
            GLFWmonitor* monitor = glfwGetPrimaryMonitor();
            int x = 0, y = 0, w = 0, h = 0;
            if (monitor) glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
            if (w > 0 && h > 0) {
                glfwSetWindowPos(handle, x, y);
                glfwSetWindowSize(handle, w, h);
                width = w;
                height = h;
            }
        } else {
            glfwMaximizeWindow(handle);
        }
    }
    // With a painted background the window appears now instead of with its first frame. The clear
    // is repeated after Show because clearing a window that isn't mapped has no visible effect.
    if (paintBackground && startHidden && InstallBackgroundPainter(handle, backgroundColour)) {
        backgroundPainterInstalled = true;
        showAfterFirstPresent = false;
        Show();
        Display* dpy = glfwGetX11Display();
        XClearWindow(dpy, glfwGetX11Window(handle));
        XFlush(dpy);
    }
    int fbw = 0, fbh = 0;
    glfwGetFramebufferSize(handle, &fbw, &fbh);
    NativeWindow native;
    native.pDisplay = glfwGetX11Display();
    native.WindowId = glfwGetX11Window(handle);
    // The swap chain is sized in framebuffer pixels. The window size stands in for a side that is
    // reported as zero.
    GraphicsDevice::CreateSwapChainForWindow(native, uint32_t(fbw > 0 ? fbw : width), uint32_t(fbh > 0 ? fbh : height));
    return true;
}

// A requested size beyond what the screen shows or the device can render into would only
// cost memory (a 20000x20000 back buffer is gigabytes): it is cut to both, with one WARN.
void Window::ClampRequestedSize() {
    // INT32_MAX means no limit, so an absent monitor or an unknown device maximum cuts nothing.
    int32_t maxW = INT32_MAX, maxH = INT32_MAX;
    std::string limits;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr) {
        maxW = mode->width;
        maxH = mode->height;
        limits = "the screen's " + std::to_string(mode->width) + "x" + std::to_string(mode->height);
    }
    if (const uint32_t side = GraphicsDevice::MaxImageDimension(); side > 0) {
        // Compared as 64-bit, since the limit is signed and the device's side unsigned. The result
        // fits again because it can't exceed maxW.
        maxW = std::min<int64_t>(maxW, side);
        maxH = std::min<int64_t>(maxH, side);
        limits += (limits.empty() ? "" : " and ") + std::string("the device's largest image side ") + std::to_string(side);
    }
    if (width <= maxW && height <= maxH) return;
    // Each side is cut on its own and the aspect ratio isn't kept: 20000x1000 on a 1920x1080
    // screen becomes 1920x1000.
    const int32_t w = std::min(width, maxW), h = std::min(height, maxH);
    LogLine::BeginWarn() << "[Window] requested size " << width << "x" << height << " exceeds " << limits
                         << " -- using " << w << "x" << h;
    width = w;
    height = h;
}

// The pending flag is cleared before the seam is asked, so a refusal isn't asked again each frame.
// startHidden stays true then, and a later Show can still succeed. Once shown, further calls only
// reach the seam.
void Window::Show() {
    showAfterFirstPresent = false;
    if (handle && g_seam.mayShow && !g_seam.mayShow(g_seam.user, handle)) return;
    if (startHidden && handle) {
        startHidden = false;
        BootMilestone("window shown");
        // Done before glfwShowWindow, so the window first appears already maximised.
        if (maximizeOnShow) glfwMaximizeWindow(handle);
        glfwShowWindow(handle);
    }
    if (handle && g_seam.afterShow) g_seam.afterShow(g_seam.user, handle);
}

void Window::PollEvents() { PollAndTellSeam(); }

void Window::SetTitle(const char* text) {
    if (!handle) return;
    // The seam gets an empty string in place of null, and a null answer from it also sets an empty
    // title. The title member isn't updated.
    const char* shown = g_seam.title ? g_seam.title(g_seam.user, handle, text ? text : "") : text;
    glfwSetWindowTitle(handle, shown ? shown : "");
}

void Window::RefreshSize() {
    if (handle) glfwGetWindowSize(handle, &width, &height);
}

// Without a window this is false, so a loop that waits for it must check Handle() as well.
bool Window::ShouldClose() const { return handle && glfwWindowShouldClose(handle) == 1; }

bool Window::IsVisible() const { return handle && glfwGetWindowAttrib(handle, GLFW_VISIBLE) == GLFW_TRUE; }

void Window::BeginFrame(bool clear) {
    const float black[4] = {0, 0, 0, 1};
    BeginBackBufferFrame(black, clear);
}

void Window::EndFrame() {
    PollAndTellSeam();
    if (showAfterFirstPresent) {
        showAfterFirstPresent = false;
        Show();
    }
    BootMilestone("first frame presenting");
    PresentWithPacing();
    // The time is negative until MarkFirstFramePresented runs, which limits this message to the
    // first frame.
    if (FirstFramePresentedMs() < 0.0)
        LogLine::BeginInfo() << "[Boot] pipelines made through the render state cache before the first frame: "
                             << GetRenderStateCacheStats().pipelines
                             << ", mirrored for VR eyes: " << PipelineStateCache::MirroredPipelinesMade();
    MarkFirstFramePresented();
    // Removed only after the first present, so the background covers the window until there is a
    // frame to replace it.
    if (backgroundPainterInstalled) {
        RemoveBackgroundPainter(handle);
        backgroundPainterInstalled = false;
    }
    RefreshSize();
}

// Files that can't be decoded are skipped with a warning, and one usable image is enough for
// success.
bool Window::SetIconFromFiles(const std::vector<std::string>& paths) {
    if (!handle || !PlatformHasWindowIcons()) return false;
    std::vector<GLFWimage> images;
    for (const auto& p : paths) {
        int w = 0, h = 0, n = 0;
        // Four channels are forced because GLFWimage expects RGBA, whatever the file holds.
        unsigned char* px = stbi_load(p.c_str(), &w, &h, &n, 4);
        if (!px) {
            LogLine::BeginWarn() << "[Window] cannot decode window icon '" << p << "'.";
            continue;
        }
        images.push_back(GLFWimage{w, h, px});
    }
    if (images.empty()) return false;
    glfwSetWindowIcon(handle, int(images.size()), images.data());
    // GLFW has copied the pixels by now, so they can be freed.
    for (auto& im : images) stbi_image_free(im.pixels);
    return true;
}

bool PlatformHasWindowIcons() {
#if GLFW_VERSION_MAJOR > 3 || (GLFW_VERSION_MAJOR == 3 && GLFW_VERSION_MINOR >= 4)
    const int platform = glfwGetPlatform();
    return platform == GLFW_PLATFORM_WIN32 || platform == GLFW_PLATFORM_X11;
#else
    return true;  // GLFW 3.3 on this build runs on X11 only
#endif
}

namespace Branding {

std::vector<std::string> EngineLogoPaths() {
    std::vector<std::string> paths;
    for (const char* size : {"256", "128", "64", "48", "32", "16"})
        paths.push_back(ResolveEnginePath(std::string("core/appIcon-") + size + ".png"));
    return paths;
}

// Picks one source by whether its file exists, then tries to decode it. A configured file that
// exists but doesn't decode goes straight to the engine logo; the asset root's icon isn't tried.
void ApplyAppIcon(Window& window, const std::string& configured, const std::string& assetRootIcon) {
    if (!PlatformHasWindowIcons()) {
        if (!g_loggedNoIcons) {
            g_loggedNoIcons = true;
            LogInfo("[Branding] this window system carries no per-window icon -- the app icon comes from the bundle "
                    "or the desktop entry instead.");
        }
        return;
    }
    IconSource src;
    auto warnMissing = [](const std::string& p, bool& once) {
        if (once) return;
        once = true;
        LogLine::BeginWarn() << "[Branding] window icon '" << p
                             << "' is missing or unreadable -- falling back to the engine logo.";
    };
    if (IsRegularFile(configured)) {
        src = {0, {configured}};
    } else {
        if (!configured.empty()) warnMissing(configured, g_warnedConfigured);
        if (IsRegularFile(assetRootIcon)) {
            src = {1, {assetRootIcon}};
        } else {
            if (!assetRootIcon.empty()) warnMissing(assetRootIcon, g_warnedAssetRoot);
            src = {2, EngineLogoPaths()};
        }
    }
    // Kind 2 already was the logo, so a failure there has nothing left to fall back to.
    if (window.SetIconFromFiles(src.paths) || src.kind == 2) return;
    if (!g_warnedUndecodable) {
        g_warnedUndecodable = true;
        LogLine::BeginWarn() << "[Branding] window icon '" << (src.paths.empty() ? "(no icon path)" : src.paths[0])
                             << "' could not be decoded -- falling back to the engine logo.";
    }
    window.SetIconFromFiles(EngineLogoPaths());
}

}  // namespace Branding

// A depth rather than a flag, so blocking steps can nest: callers add 1 on entry and -1 on exit,
// and pumping stops when the sum is back at 0.
void AddBlockingWorkDepth(int32_t delta) { g_blockingDepth.fetch_add(delta); }
int32_t BlockingWorkDepth() { return g_blockingDepth.load(); }

void PumpEventsDuringBlockingWork() {
    // Does nothing on other threads, without a window or outside blocking work, so shared code can
    // call it from workers too.
    if (std::this_thread::get_id() == g_windowThread.load() && g_liveWindows.load() > 0 && g_blockingDepth.load() > 0)
        PollAndTellSeam();
}

void PostEmptyWindowEvent() {
    // GLFW allows this call from any thread, but only while it is initialised, hence the count.
    if (g_liveWindows.load() > 0) glfwPostEmptyEvent();
}

int32_t LiveWindowCount() { return g_liveWindows.load(); }

namespace Detail {
void ResetBrandingWarningsForTesting() {
    g_warnedConfigured = g_warnedAssetRoot = g_warnedUndecodable = g_loggedNoIcons = false;
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
