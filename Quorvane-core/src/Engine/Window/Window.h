#pragma once
// The engine's one native window over GLFW (X11 here). Created without a client API —
// the render device draws into it with Vulkan — it can start hidden and appear with its
// first presented frame, paints a solid background until then when asked, and reports
// window events as redraw requests. All calls run on the main thread, except
// PostEmptyWindowEvent.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

namespace Oskeldar::Quorvane::Graphics {

class Window {
public:
    Window(const char* title, int32_t width, int32_t height, bool startHidden, const char* surfaceSelector,
           bool hasSurfaceSelector, bool paintBackground, uint32_t backgroundColour);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool Create();
    void ClampRequestedSize();
    void Show();
    void MarkShowAfterFirstPresent() { showAfterFirstPresent = startHidden; }
    void PollEvents();
    void RefreshSize();
    bool ShouldClose() const;
    // clear false: the frame writes every back-buffer pixel itself (see BeginBackBufferFrame).
    void BeginFrame(bool clear = true);
    void EndFrame();
    bool SetIconFromFiles(const std::vector<std::string>& paths);
    // The engine's title changes; a creation seam that names a title of its own wins.
    void SetTitle(const char* text);

    GLFWwindow* Handle() const { return handle; }
    bool IsVisible() const;

    const char* title = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    GLFWwindow* handle = nullptr;
    bool startHidden = false;
    bool showAfterFirstPresent = false;
    bool paintBackground = false;
    uint32_t backgroundColour = 0;  // 0xRRGGBB
    bool backgroundPainterInstalled = false;
    bool maximizeOnShow = false;
    std::string surfaceSelector = "#canvas";
    bool hasSurfaceSelector = false;
};

struct IconSource {
    uint8_t kind = 0;  // 0 the configured file, 1 the asset root's icon, 2 the engine logo
    std::vector<std::string> paths;
};

namespace Branding {
// The window's icon: the configured file, else the asset root's icon (a path already
// joined to the asset root's folder; empty when there is none), else the engine logo.
void ApplyAppIcon(Window& window, const std::string& configuredPath, const std::string& assetRootIconPath = {});
std::vector<std::string> EngineLogoPaths();
}  // namespace Branding

// Lets an embedding application watch the window being made and keep the say over its
// title and its first show. Every member may be null; main thread only.
struct WindowCreationSeam {
    void* user = nullptr;
    // After the default hints, before glfwCreateWindow: may set hints and replace the title.
    void (*beforeCreate)(void* user, std::string& title) = nullptr;
    // Right after glfwCreateWindow; the window's size is read again afterwards.
    void (*afterCreate)(void* user, GLFWwindow* window) = nullptr;
    // Asked before the engine shows the window; false holds the show back.
    bool (*mayShow)(void* user, GLFWwindow* window) = nullptr;
    // After the engine's show went through.
    void (*afterShow)(void* user, GLFWwindow* window) = nullptr;
    // The title to set when the engine asks for `requested`.
    const char* (*title)(void* user, GLFWwindow* window, const char* requested) = nullptr;
    // After every event poll of the engine's window.
    void (*afterPoll)(void* user) = nullptr;
    // Just before the window is destroyed.
    void (*destroyed)(void* user, GLFWwindow* window) = nullptr;
};
// The seam is copied; null removes it.
void SetWindowCreationSeam(const WindowCreationSeam* seam);

// The window redraw request hook is declared with the input capture (graphics/Input/Input.h).

void AddBlockingWorkDepth(int32_t delta);
int32_t BlockingWorkDepth();
// Polls window events while a blocking main-thread step runs, so the window stays responsive.
void PumpEventsDuringBlockingWork();
void PostEmptyWindowEvent();
bool PlatformHasWindowIcons();
int32_t LiveWindowCount();

namespace Detail {
// Test seam: forget the once-per-process warnings of the icon fallback.
void ResetBrandingWarningsForTesting();
}

}  // namespace Oskeldar::Quorvane::Graphics
