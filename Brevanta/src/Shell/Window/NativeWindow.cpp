// The takeover of the engine's GLFW window by chained callbacks; see NativeWindow.h.
#include "Shell/Window/NativeWindow.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "Core/Breadcrumbs.h"
#include "Engine/EngineHost.h"
#include "graphics/Input/Input.h"
#include "Shell/Engine/WindowHook.h"
#include "Shell/Input/GlfwKeys.h"
#include "Shell/Input/KeyDispatch.h"
#include "Shell/Input/WakeSignal.h"
#include "Shell/ShellOpen.h"
#include "Shell/Window/WindowX11.h"

extern "C" _XDisplay* glfwGetX11Display(void);

namespace Oskeldar::Brevanta::Browser {

struct NativeWindow::Previous {
    GLFWkeyfun key = nullptr;
    GLFWcharfun character = nullptr;
    GLFWmousebuttonfun button = nullptr;
    GLFWcursorposfun cursor = nullptr;
    GLFWscrollfun scroll = nullptr;
    GLFWcursorenterfun enter = nullptr;
    GLFWwindowfocusfun focus = nullptr;
    GLFWwindowsizefun size = nullptr;
    GLFWwindowposfun pos = nullptr;
    GLFWwindowrefreshfun refresh = nullptr;
    GLFWwindowiconifyfun iconify = nullptr;
    GLFWwindowmaximizefun maximize = nullptr;
    GLFWwindowcontentscalefun content_scale = nullptr;
    GLFWwindowclosefun close = nullptr;
    GLFWframebuffersizefun framebuffer = nullptr;
    GLFWdropfun drop = nullptr;
};

namespace {

NativeWindow* g_current = nullptr;

NativeWindow* For(GLFWwindow* w) {
    NativeWindow* n = g_current;
    return n && n->Window() == w ? n : nullptr;
}

std::int32_t RoundToInt(float v) { return static_cast<std::int32_t>(std::lround(v)); }

// Every event raises the message counter and reaches the previous callback unless the
// browser consumes it.
void KeyTrampoline(GLFWwindow* w, int key, int scancode, int action, int mods) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnKey(key, scancode, action, mods);
    }
}
void CharTrampoline(GLFWwindow* w, unsigned int cp) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnChar(cp);
    }
}
void ButtonTrampoline(GLFWwindow* w, int button, int action, int mods) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnMouseButton(button, action, mods);
    }
}
void CursorTrampoline(GLFWwindow* w, double x, double y) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnCursorPos(x, y);
    }
}
void ScrollTrampoline(GLFWwindow* w, double dx, double dy) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnScroll(dx, dy);
    }
}
void ContentScaleTrampoline(GLFWwindow* w, float sx, float sy) {
    if (NativeWindow* n = For(w)) {
        n->CountEvent();
        n->OnContentScale(sx, sy);
    }
}

// The passive events: counted, then passed on.
template <class Fn, Fn NativeWindow::Previous::*Member, class... Args>
void PassOn(GLFWwindow* w, Args... args) {
    NativeWindow* n = For(w);
    if (!n) return;
    n->CountEvent();
    if (Fn f = n->PreviousCallbacks().*Member) f(w, args...);
}

// The GLFW key a synthetic virtual-key code stands for.
int SyntheticGlfwKey(std::uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return GLFW_KEY_A + static_cast<int>(vk - 'A');
    if (vk >= '0' && vk <= '9') return GLFW_KEY_0 + static_cast<int>(vk - '0');
    if (vk >= 0x70 && vk <= 0x7B) return GLFW_KEY_F1 + static_cast<int>(vk - 0x70);
    switch (vk) {
        case 0x08: return GLFW_KEY_BACKSPACE;
        case 0x09: return GLFW_KEY_TAB;
        case 0x10: return GLFW_KEY_LEFT_SHIFT;
        case 0x11: return GLFW_KEY_LEFT_CONTROL;
        case 0x12: return GLFW_KEY_LEFT_ALT;
        case 0x2E: return GLFW_KEY_DELETE;
        default: return GlfwKeyOfVirtualKey(vk);
    }
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

GLFWmonitor* MonitorOf(GLFWwindow* w) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(w, &x, &y);
    glfwGetWindowSize(w, &width, &height);
    const int cx = x + width / 2, cy = y + height / 2;
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) return monitors[i];
    }
    return glfwGetPrimaryMonitor();
}

}  // namespace

HitCode HitTest(double x, double y, int width, int height, bool band, float scale,
                const std::function<bool(float, float)>& caption_test) {
    if (band) {
        const bool left = x < kResizeBand, right = x >= width - kResizeBand;
        const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
        if (top) return left ? HitCode::TopLeft : right ? HitCode::TopRight : HitCode::Top;
        if (bottom) return left ? HitCode::BottomLeft : right ? HitCode::BottomRight : HitCode::Bottom;
        if (left) return HitCode::Left;
        if (right) return HitCode::Right;
    }
    const float s = scale > 0 ? scale : 1.0f;
    if (caption_test && caption_test(static_cast<float>(x / s), static_cast<float>(y / s))) return HitCode::Caption;
    return HitCode::Client;
}

NativeWindow::NativeWindow(GLFWwindow* window) : window_(window), previous_(std::make_unique<Previous>()) {}

NativeWindow::~NativeWindow() { Release(); }

NativeWindow* NativeWindow::Current() { return g_current; }

std::unique_ptr<NativeWindow> NativeWindow::TakeOver(GLFWwindow* window) {
    if (!window || g_current) return nullptr;
    std::unique_ptr<NativeWindow> n(new NativeWindow(window));
    g_current = n.get();
    Previous& p = *n->previous_;
    p.key = glfwSetKeyCallback(window, KeyTrampoline);
    p.character = glfwSetCharCallback(window, CharTrampoline);
    p.button = glfwSetMouseButtonCallback(window, ButtonTrampoline);
    p.cursor = glfwSetCursorPosCallback(window, CursorTrampoline);
    // Where the pointer rests as the window opens; the first report may be a move already.
    glfwGetCursorPos(window, &n->rest_x_, &n->rest_y_);
    p.scroll = glfwSetScrollCallback(window, ScrollTrampoline);
    p.content_scale = glfwSetWindowContentScaleCallback(window, ContentScaleTrampoline);
    p.enter = glfwSetCursorEnterCallback(window, PassOn<GLFWcursorenterfun, &Previous::enter, int>);
    p.focus = glfwSetWindowFocusCallback(window, PassOn<GLFWwindowfocusfun, &Previous::focus, int>);
    p.size = glfwSetWindowSizeCallback(window, PassOn<GLFWwindowsizefun, &Previous::size, int, int>);
    p.pos = glfwSetWindowPosCallback(window, PassOn<GLFWwindowposfun, &Previous::pos, int, int>);
    p.refresh = glfwSetWindowRefreshCallback(window, PassOn<GLFWwindowrefreshfun, &Previous::refresh>);
    p.iconify = glfwSetWindowIconifyCallback(window, PassOn<GLFWwindowiconifyfun, &Previous::iconify, int>);
    p.maximize = glfwSetWindowMaximizeCallback(window, PassOn<GLFWwindowmaximizefun, &Previous::maximize, int>);
    p.close = glfwSetWindowCloseCallback(window, PassOn<GLFWwindowclosefun, &Previous::close>);
    p.framebuffer =
        glfwSetFramebufferSizeCallback(window, PassOn<GLFWframebuffersizefun, &Previous::framebuffer, int, int>);
    p.drop = glfwSetDropCallback(window, PassOn<GLFWdropfun, &Previous::drop, int, const char**>);
    // The window manager still sizes it, never below the minimum.
    glfwSetWindowSizeLimits(window, kMinimumWidth, kMinimumHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    const BrowserKeyScancodes codes = FindBrowserKeyScancodes(glfwGetX11Display());
    n->browser_scancodes_[0] = codes.back;
    n->browser_scancodes_[1] = codes.forward;
    n->browser_scancodes_[2] = codes.refresh;
    return n;
}

void NativeWindow::Release() {
    if (released_) return;
    released_ = true;
    const Previous& p = *previous_;
    glfwSetKeyCallback(window_, p.key);
    glfwSetCharCallback(window_, p.character);
    glfwSetMouseButtonCallback(window_, p.button);
    glfwSetCursorPosCallback(window_, p.cursor);
    glfwSetScrollCallback(window_, p.scroll);
    glfwSetWindowContentScaleCallback(window_, p.content_scale);
    glfwSetCursorEnterCallback(window_, p.enter);
    glfwSetWindowFocusCallback(window_, p.focus);
    glfwSetWindowSizeCallback(window_, p.size);
    glfwSetWindowPosCallback(window_, p.pos);
    glfwSetWindowRefreshCallback(window_, p.refresh);
    glfwSetWindowIconifyCallback(window_, p.iconify);
    glfwSetWindowMaximizeCallback(window_, p.maximize);
    glfwSetWindowCloseCallback(window_, p.close);
    glfwSetFramebufferSizeCallback(window_, p.framebuffer);
    glfwSetDropCallback(window_, p.drop);
    glfwSetCursor(window_, nullptr);
    for (GLFWcursor*& c : cursors_) {
        if (c) glfwDestroyCursor(c);
        c = nullptr;
    }
    if (g_current == this) g_current = nullptr;
    input_ = NativeInput{};
}

const NativeWindow::Previous& NativeWindow::PreviousCallbacks() const { return *previous_; }

// Geometry.

float NativeWindow::Scale() const {
    float sx = 0, sy = 0;
    glfwGetWindowContentScale(window_, &sx, &sy);
    return sx > 0 ? sx : 1.0f;
}

std::int32_t NativeWindow::ClientWidth() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    return w;
}

std::int32_t NativeWindow::ClientHeight() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    return h;
}

std::optional<PointF> NativeWindow::CursorPosition() const {
    double x = 0, y = 0;
    glfwGetCursorPos(window_, &x, &y);
    const std::int32_t w = ClientWidth(), h = ClientHeight();
    if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
    const float s = Scale();
    return PointF{static_cast<float>(x / s), static_cast<float>(y / s)};
}

WindowRect CentreInWorkArea(std::int32_t width, std::int32_t height, std::int32_t work_x, std::int32_t work_y,
                            std::int32_t work_w, std::int32_t work_h, float scale) {
    WindowRect r;
    r.scale = scale > 0 ? scale : 1.0f;
    r.width = RoundToInt(static_cast<float>(width) * r.scale);
    r.height = RoundToInt(static_cast<float>(height) * r.scale);
    if (work_w > 0) r.width = std::min(r.width, work_w);
    if (work_h > 0) r.height = std::min(r.height, work_h);
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
    r.x = work_x + (work_w - r.width) / 2;
    r.y = work_y + (work_h - r.height) / 2;
    return r;
}

void NativeWindow::CentreOnWorkArea(std::int32_t width, std::int32_t height) {
    GLFWmonitor* monitor = MonitorOf(window_);
    int x = 0, y = 0, w = 0, h = 0;
    if (monitor) glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    const WindowRect r = CentreInWorkArea(width, height, x, y, w, h, Scale());
    glfwSetWindowSize(window_, r.width, r.height);
    glfwSetWindowPos(window_, r.x, r.y);
}

void NativeWindow::ResizeClient(std::int32_t width, std::int32_t height) {
    const float s = Scale();
    const int w = std::max(RoundToInt(static_cast<float>(width) * s), kMinimumWidth);
    const int h = std::max(RoundToInt(static_cast<float>(height) * s), kMinimumHeight);
    glfwSetWindowSize(window_, w, h);
}

void NativeWindow::KeepForeground(GLFWwindow*) {
    // X11 lets no client hand the focus back to another program's window: nothing to do.
}

bool NativeWindow::IsMaximised() const { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE; }

HitCode NativeWindow::HitTestClient(double x, double y) const {
    return HitTest(x, y, ClientWidth(), ClientHeight(), !fullscreen_ && !IsMaximised(), Scale(), caption_test);
}

WindowRect PredictWindowRect(std::int32_t width, std::int32_t height) {
    glfwInit();  // already running GLFW answers at once
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    int x = 0, y = 0, w = 0, h = 0;
    float sx = 1, sy = 1;
    if (monitor) {
        glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
        glfwGetMonitorContentScale(monitor, &sx, &sy);
    }
    return CentreInWorkArea(width, height, x, y, w, h, sx > 0 ? sx : 1.0f);
}

// Presentation.

void NativeWindow::SetCursorKind(CursorKind kind) {
    if (kind == cursor_kind_) return;
    cursor_kind_ = kind;
    static constexpr int kShapes[3] = {GLFW_ARROW_CURSOR, GLFW_HAND_CURSOR, GLFW_IBEAM_CURSOR};
    const auto i = static_cast<std::size_t>(kind);
    if (i >= 3) return;
    if (!cursors_[i]) cursors_[i] = glfwCreateStandardCursor(kShapes[i]);
    glfwSetCursor(window_, cursors_[i]);
}

void NativeWindow::SetTitle(std::string_view text) {
    const std::string title(text);
    // The hook forces its own title on the window it caught: change that one first.
    if (WindowCreationHook::IsCaughtWindow(window_)) WindowCreationHook::SetTitle(title);
    glfwSetWindowTitle(window_, title.c_str());
}

void NativeWindow::ToggleFullscreen() {
    if (!fullscreen_) {
        GLFWmonitor* monitor = MonitorOf(window_);
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) return;
        glfwGetWindowPos(window_, &saved_x_, &saved_y_);
        glfwGetWindowSize(window_, &saved_w_, &saved_h_);
        fullscreen_ = true;
        glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        fullscreen_ = false;
        glfwSetWindowMonitor(window_, nullptr, saved_x_, saved_y_, saved_w_, saved_h_, 0);
    }
}

// System services.

std::string NativeWindow::ClipboardText() const {
    const char* text = glfwGetClipboardString(window_);
    return text ? std::string(text) : std::string();
}

void NativeWindow::SetClipboardText(std::string_view text) { glfwSetClipboardString(window_, std::string(text).c_str()); }

void NativeWindow::RequestClose() {
    if (GLFWwindowclosefun f = previous_->close) f(window_);
    glfwSetWindowShouldClose(window_, GLFW_TRUE);
    glfwPostEmptyEvent();
}

bool NativeWindow::OpenInShell(std::string_view path) { return Browser::OpenInShell(path); }

bool IsControlDown(const NativeWindow& window) {
    GLFWwindow* w = window.Window();
    return w && (glfwGetKey(w, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS || glfwGetKey(w, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS);
}

// Synthetic input.

void NativeWindow::MoveCursorTo(PointF point) {
    const float s = Scale();
    const double px = RoundToInt(point.x * s), py = RoundToInt(point.y * s);
    X11::WarpPointer(window_, static_cast<int>(px), static_cast<int>(py));
    double rx = 0, ry = 0;
    int wx = 0, wy = 0;
    glfwGetCursorPos(window_, &rx, &ry);
    glfwGetWindowPos(window_, &wx, &wy);
    synthetic_known_ = true;
    synthetic_x_ = wx + static_cast<std::int32_t>(std::lround(rx));
    synthetic_y_ = wy + static_cast<std::int32_t>(std::lround(ry));
    CountEvent();
    // A move asked for (a script's step) counts even onto the spot where the pointer rests.
    pointer_moved_ = true;
    OnCursorPos(px, py);
}

void NativeWindow::PostClick(PointF point, bool press) {
    MoveCursorTo(point);
    CountEvent();
    // The engine's UI reads the button state, which a posted click does not change in X.
    Quorvane::Graphics::InjectMouseButton(GLFW_MOUSE_BUTTON_LEFT, press);
    OnMouseButton(GLFW_MOUSE_BUTTON_LEFT, press ? GLFW_PRESS : GLFW_RELEASE, ModsNow());
}

void NativeWindow::PostWheel(PointF point, bool down) {
    MoveCursorTo(point);
    CountEvent();
    OnScroll(0.0, down ? -1.0 : 1.0);
}

void NativeWindow::PostChar(std::uint32_t unit) {
    CountEvent();
    OnChar(unit & 0xFFFF);
}

void NativeWindow::PostKey(std::uint32_t key, bool press) {
    const int glfw_key = SyntheticGlfwKey(key & 0xFFFF);
    const int scancode = glfw_key == GLFW_KEY_UNKNOWN ? -1 : glfwGetKeyScancode(glfw_key);
    // As X reports it: a modifier's own event carries the state from before it.
    const int mods = ModsNow();
    CountEvent();
    OnKey(glfw_key, scancode, press ? GLFW_PRESS : GLFW_RELEASE, mods);
}

bool NativeWindow::CursorMovedByUser() const {
    if (!synthetic_known_) return false;
    double rx = 0, ry = 0;
    int wx = 0, wy = 0;
    glfwGetCursorPos(window_, &rx, &ry);
    glfwGetWindowPos(window_, &wx, &wy);
    return wx + static_cast<std::int32_t>(std::lround(rx)) != synthetic_x_ ||
           wy + static_cast<std::int32_t>(std::lround(ry)) != synthetic_y_;
}

NativeInput NativeWindow::TakeInput() { return std::exchange(input_, NativeInput{}); }

// The event handling.

void NativeWindow::TrackModifier(int key, int action) {
    const bool down = action != GLFW_RELEASE;
    switch (key) {
        case GLFW_KEY_LEFT_CONTROL: ctrl_left_ = down; break;
        case GLFW_KEY_RIGHT_CONTROL: ctrl_right_ = down; break;
        case GLFW_KEY_LEFT_SHIFT: shift_left_ = down; break;
        case GLFW_KEY_RIGHT_SHIFT: shift_right_ = down; break;
        case GLFW_KEY_LEFT_ALT: alt_left_ = down; break;
        case GLFW_KEY_RIGHT_ALT: alt_right_ = down; break;
        default: return;
    }
    ctrl_down_ = ctrl_left_ || ctrl_right_;
    shift_down_ = shift_left_ || shift_right_;
    alt_down_ = alt_left_ || alt_right_;
}

int NativeWindow::ModsNow() const {
    return (ctrl_down_ ? GLFW_MOD_CONTROL : 0) | (shift_down_ ? GLFW_MOD_SHIFT : 0) | (alt_down_ ? GLFW_MOD_ALT : 0);
}

void NativeWindow::OnKey(int key, int scancode, int action, int mods) {
    TrackModifier(key, action);
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        if (OnKeyDown(key, scancode, mods)) return;
        ++unhandled_keys;
    } else if (keyboard_capture) {
        return;
    }
    if (previous_->key) previous_->key(window_, key, scancode, action, mods);
}

bool NativeWindow::OnKeyDown(int key, int scancode, int mods) {
    const BrowserKeyScancodes codes{browser_scancodes_[0], browser_scancodes_[1], browser_scancodes_[2]};
    const std::optional<KeyIdentity> id = ClassifyGlfwKey(key, scancode, codes);
    if (!id) return keyboard_capture;
    KeyEvent ev;
    ev.kind = id->kind;
    ev.key = id->kind == KeyKind::LetterOrDigit ? id->key : 0;
    ev.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
    ev.shift = (mods & GLFW_MOD_SHIFT) != 0;
    ev.alt = (mods & GLFW_MOD_ALT) != 0;
    const bool command = KeyToCommand(ev).code != CommandCode::None;
    const bool scroll = KeyToScrollAction(ev) != ScrollAction::None;
    const bool editing = IsEngineInputKey(ev);
    const bool alt_f4 = ev.alt && ev.kind == KeyKind::F4;
    input_.key_events.push_back(std::move(ev));
    if (alt_f4) return false;  // the window closes as the desktop's own shortcut says
    if (keyboard_capture) return true;
    if (engine_field_focus) return command && !editing;
    return command || scroll;
}

void NativeWindow::OnChar(unsigned int codepoint) {
    // A character typed with (left) Alt alone is a menu accelerator, not text; AltGr
    // (right Alt, or Ctrl with Alt) types characters on many layouts.
    if (alt_left_ && !ctrl_down_) return;
    std::uint32_t units[2];
    int count = 1;
    if (codepoint > 0xFFFF && codepoint <= 0x10FFFF) {
        units[0] = 0xD800 + ((codepoint - 0x10000) >> 10);
        units[1] = 0xDC00 + ((codepoint - 0x10000) & 0x3FF);
        count = 2;
    } else {
        units[0] = codepoint & 0xFFFF;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0x20) ++typed_characters;
        if (keyboard_capture) {
            QueueUnit(unit);
            continue;
        }
        // Passed on as code points: pairs are joined and lone halves dropped.
        std::uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending_high_outside_ = static_cast<std::uint16_t>(unit);
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const std::uint16_t high = pending_high_outside_;
            pending_high_outside_ = 0;
            if (!high) continue;
            cp = ((static_cast<std::uint32_t>(high - 0xD800) << 10) | (unit - 0xDC00)) + 0x10000;
        } else {
            pending_high_outside_ = 0;
        }
        if (previous_->character) previous_->character(window_, cp);
    }
}

void NativeWindow::QueueUnit(std::uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high_ = static_cast<std::uint16_t>(unit);
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        const std::uint16_t high = pending_high_;
        pending_high_ = 0;
        if (high) AppendText(((static_cast<std::uint32_t>(high - 0xD800) << 10) | (unit - 0xDC00)) + 0x10000);
        return;
    }
    pending_high_ = 0;
    if (unit >= 0x20) AppendText(unit);
}

void NativeWindow::AppendText(std::uint32_t code_point) {
    auto& events = input_.key_events;
    if (events.empty() || events.back().kind != KeyKind::Text || events.back().text.empty()) {
        events.emplace_back();
        events.back().kind = KeyKind::Text;
    }
    AppendUtf8(events.back().text, code_point);
}

void NativeWindow::CursorNow(double& x, double& y) const {
    if (cursor_seen_) {
        x = cursor_x_;
        y = cursor_y_;
    } else {
        glfwGetCursorPos(window_, &x, &y);
    }
}

void NativeWindow::AskWindowManagerToMoveOrResize(HitCode code) {
    if (X11::AskWindowManagerToMoveOrResize(window_, static_cast<int>(code)))
        ++move_resize_requests;
    else
        ++move_resize_unhandled;  // nobody would take the request
}

void NativeWindow::OnMouseButton(int button, int action, int mods) {
    const float s = Scale();
    double x = 0, y = 0;
    CursorNow(x, y);
    const PointF logical{static_cast<float>(x / s), static_cast<float>(y / s)};
    if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_PRESS) {
        const HitCode code = HitTestClient(x, y);
        if (code != HitCode::Client) {
            AskWindowManagerToMoveOrResize(code);
            return;
        }
        if (press_hook && press_hook(logical.x, logical.y)) {
            press_consumed_ = true;
            return;
        }
        input_.left_presses.push_back(logical);
    } else if (button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_RELEASE) {
        if (press_consumed_) {
            press_consumed_ = false;
            input_.left_releases.push_back(logical);
            return;
        }
    } else if (button == GLFW_MOUSE_BUTTON_MIDDLE && action == GLFW_RELEASE) {
        input_.middle_releases.push_back(logical);
    } else if (button == GLFW_MOUSE_BUTTON_4 || button == GLFW_MOUSE_BUTTON_5) {
        if (action == GLFW_RELEASE) {
            if (button == GLFW_MOUSE_BUTTON_4)
                ++input_.back_presses;
            else
                ++input_.forward_presses;
        }
        return;
    }
    if (previous_->button) previous_->button(window_, button, action, mods);
}

void NativeWindow::OnCursorPos(double x, double y) {
    ++mouse_moves;
    if (x != rest_x_ || y != rest_y_) pointer_moved_ = true;
    cursor_seen_ = true;
    cursor_x_ = x;
    cursor_y_ = y;
    if (previous_->cursor) previous_->cursor(window_, x, y);
}

void NativeWindow::OnScroll(double dx, double dy) {
    ++wheel_turns;
    if (dy != 0) Crash::Breadcrumbs::Global().Add(Crash::BreadcrumbKind::Wheel, 0, 0, {});
    if (previous_->scroll) previous_->scroll(window_, dx, dy);
}

void NativeWindow::OnContentScale(float sx, float sy) {
    // Sizes follow from the scale on their next use; the engine redraws for it.
    if (previous_->content_scale) previous_->content_scale(window_, sx, sy);
}

GLFWwindow* FindEngineWindow() {
    const Quorvane::EngineHost& host = Quorvane::EngineHost::Instance();
    if (!host.booted || !host.application || !host.application->window) return nullptr;
    return host.application->window->Handle();
}

void IdleWait(NativeWindow& window, WakeSignal& wake, std::optional<std::int64_t> timeout_ms) {
    (void)window;
    IdleWait(glfwGetX11Display(), wake, timeout_ms);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            u = ((u - 0xD800) << 10 | (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00)) + 0x10000;
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Browser
