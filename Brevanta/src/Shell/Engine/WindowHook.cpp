// The window creation hook over the engine window's creation seam; see WindowHook.h.
#include "Shell/Engine/WindowHook.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "Engine/EngineHost.h"
#include "Engine/Window/Window.h"

extern "C" Display* glfwGetX11Display(void);
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);

namespace Oskeldar::Brevanta::Browser {

namespace {

struct HookState {
    bool waiting = false;  // the next engine window is caught
    GLFWwindow* window = nullptr;
    bool armed = false;
    bool shownByBrowser = false;
    std::string title;
    std::optional<WindowRect> placement;
    std::optional<PaintRequest> paint;
    bool paintedReported = false;
    WindowCreationHook::Callback shown = nullptr;
    void* shownUser = nullptr;
    bool shownPending = false;
};

HookState& State() {
    static HookState state;
    return state;
}

void BeforeCreate(void*, std::string& title) {
    HookState& s = State();
    if (!s.waiting || s.window) return;
    // Hidden and frameless from the start: the browser draws its own caption.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    title = s.title;
}

void AfterCreate(void*, GLFWwindow* window) {
    HookState& s = State();
    if (!s.waiting || s.window) return;
    s.window = window;
    // GLFW 3.3 has no position hint: the placement is applied before the window is mapped.
    if (s.placement) {
        glfwSetWindowPos(window, s.placement->x, s.placement->y);
        if (s.placement->width > 0 && s.placement->height > 0)
            glfwSetWindowSize(window, s.placement->width, s.placement->height);
    }
}

bool MayShow(void*, GLFWwindow* window) {
    const HookState& s = State();
    if (window != s.window || !s.armed) return true;
    return s.paint.has_value();
}

void AfterShow(void*, GLFWwindow* window) {
    HookState& s = State();
    if (window != s.window || !s.paint || s.paintedReported) return;
    if (glfwGetWindowAttrib(window, GLFW_VISIBLE) != GLFW_TRUE) return;
    s.paintedReported = true;
    if (s.paint->painted) s.paint->painted(s.paint->user);
}

const char* TitleFor(void*, GLFWwindow* window, const char* requested) {
    const HookState& s = State();
    return window == s.window ? s.title.c_str() : requested;
}

void AfterPoll(void*) {
    HookState& s = State();
    if (!s.shownPending) return;
    s.shownPending = false;
    if (s.shown) s.shown(s.shownUser);
}

void Destroyed(void*, GLFWwindow* window) {
    HookState& s = State();
    if (window != s.window) return;
    s.window = nullptr;
    s.armed = false;
    s.shownPending = false;
    s.shown = nullptr;
}

}  // namespace

void WindowCreationHook::Arm(std::string_view title, const std::optional<WindowRect>& placement,
                             const PaintRequest* paint) {
    HookState& s = State();
    if (s.waiting || s.window) return;
    s.title = std::string(title);
    s.placement = placement;
    s.paint.reset();
    if (paint) s.paint = *paint;
    s.paintedReported = false;
    s.shownByBrowser = false;
    s.armed = true;
    s.waiting = true;
    Quorvane::Graphics::WindowCreationSeam seam;
    seam.beforeCreate = BeforeCreate;
    seam.afterCreate = AfterCreate;
    seam.mayShow = MayShow;
    seam.afterShow = AfterShow;
    seam.title = TitleFor;
    seam.afterPoll = AfterPoll;
    seam.destroyed = Destroyed;
    Quorvane::Graphics::SetWindowCreationSeam(&seam);
}

void WindowCreationHook::Disarm() {
    HookState& s = State();
    s.paint.reset();
    s.waiting = false;
    // The seam stays: the caught window keeps its title and its held-back show.
}

bool WindowCreationHook::ShowFirstTime(bool activate, Callback shown, void* user) {
    HookState& s = State();
    if (!s.window || s.shownByBrowser) return false;
    s.armed = false;
    s.shownByBrowser = true;
    s.shown = shown;
    s.shownUser = user;
    // A show command handed down by the launcher has no counterpart on X11.
    if (glfwGetWindowAttrib(s.window, GLFW_VISIBLE) != GLFW_TRUE) {
        glfwSetWindowAttrib(s.window, GLFW_FOCUS_ON_SHOW, activate ? GLFW_TRUE : GLFW_FALSE);
        glfwShowWindow(s.window);
    }
    s.shownPending = true;
    glfwPostEmptyEvent();
    return true;
}

void WindowCreationHook::Hide() {
    if (GLFWwindow* w = State().window) glfwHideWindow(w);
}

GLFWwindow* WindowCreationHook::Window() { return State().window; }
bool WindowCreationHook::Armed() { return State().armed; }
bool WindowCreationHook::Installed() { return State().waiting; }
bool WindowCreationHook::IsCaughtWindow(GLFWwindow* window) { return window && window == State().window; }
void WindowCreationHook::SetTitle(std::string_view title) { State().title = std::string(title); }
const std::string& WindowCreationHook::Title() { return State().title; }

bool ShowEngineWindow(bool activate, WindowCreationHook::Callback shown, void* user) {
    const bool first = WindowCreationHook::ShowFirstTime(activate, shown, user);
    Quorvane::EngineHost::ShowWindow();
    return first;
}

bool IsGlfwWindow(unsigned long x_window) {
    if (x_window == 0) return false;
    const Quorvane::EngineHost& host = Quorvane::EngineHost::Instance();
    GLFWwindow* engine = host.application && host.application->window ? host.application->window->Handle() : nullptr;
    for (GLFWwindow* w : {State().window, engine})
        if (w && glfwGetX11Window(w) == x_window) return true;
    return false;
}

}  // namespace Oskeldar::Brevanta::Browser
