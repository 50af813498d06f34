#pragma once
// The browser's hold on the engine's GLFW window once the engine has booted: every GLFW
// callback is chained (the engine's callback is kept and gets every event the browser
// does not consume), so the browser sees keys, text and buttons first. It adds what GLFW
// lacks: the resize band and the caption the browser decides point by point, a minimum
// size, scaled sizing and placement, three cursors, keyboard routing between the address
// field, the shortcuts and the engine, the mouse's back and forward buttons, the
// clipboard, fullscreen, opening folders, and synthetic input for scripted runs.
// At most one per process. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shell/Input/KeyEvent.h"
#include "Shell/Window/WindowRect.h"

struct GLFWwindow;
struct GLFWcursor;

namespace Oskeldar::Brevanta::Browser {

enum class CursorKind : std::uint8_t { Arrow = 0, Hand = 1, IBeam = 2 };

// Hit codes of the resize band and the caption.
enum class HitCode : std::uint8_t {
    Client = 1,
    Caption = 2,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
};

struct PointF {
    float x = 0, y = 0;
    bool operator==(const PointF&) const = default;
};

// What the callbacks collected since the frame step last took it.
struct NativeInput {
    std::vector<KeyEvent> key_events;  // typed text arrives as Text events holding UTF-8
    std::uint32_t back_presses = 0;
    std::uint32_t forward_presses = 0;
    std::vector<PointF> middle_releases;
    std::vector<PointF> left_presses;   // presses the press hook did not consume
    std::vector<PointF> left_releases;  // releases that end a consumed press
};

// The resize band's width in physical pixels at any scale.
inline constexpr int kResizeBand = 6;
inline constexpr int kMinimumWidth = 480, kMinimumHeight = 320;

// The hit code of a client point (physical pixels) of a width x height window.
HitCode HitTest(double x, double y, int width, int height, bool band, float scale,
                const std::function<bool(float, float)>& caption_test);

class NativeWindow {
public:
    using PointTest = std::function<bool(float x, float y)>;

    // Null for a null window or while another takeover is in force.
    static std::unique_ptr<NativeWindow> TakeOver(GLFWwindow* window);
    static NativeWindow* Current();
    ~NativeWindow();  // releases
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // Puts every previous callback back. Idempotent.
    void Release();

    GLFWwindow* Window() const { return window_; }

    // Geometry; sizes in logical pixels unless named physical.
    float Scale() const;
    std::int32_t ClientWidth() const;   // physical
    std::int32_t ClientHeight() const;  // physical
    std::optional<PointF> CursorPosition() const;
    // Whether the pointer has moved since the window opened: a reported position other
    // than where it rested then (the window opening under it reports that one) is a move.
    bool PointerMovedSinceOpen() const { return pointer_moved_; }
    void CentreOnWorkArea(std::int32_t width, std::int32_t height);
    void ResizeClient(std::int32_t width, std::int32_t height);
    // Nothing to do on X11 (no foreground to hand back); kept for the script runs.
    void KeepForeground(GLFWwindow* previous);
    HitCode HitTestClient(double x, double y) const;
    bool IsMaximised() const;

    // Presentation.
    void SetCursorKind(CursorKind kind);
    CursorKind Cursor() const { return cursor_kind_; }
    void SetTitle(std::string_view text);
    void ToggleFullscreen();
    bool Fullscreen() const { return fullscreen_; }

    // System services.
    std::string ClipboardText() const;
    void SetClipboardText(std::string_view text);
    void RequestClose();
    bool OpenInShell(std::string_view path);

    // Synthetic input, logical client positions; enters the chain as GLFW delivers events.
    void MoveCursorTo(PointF point);
    void PostClick(PointF point, bool press);
    void PostWheel(PointF point, bool down);
    void PostChar(std::uint32_t unit);
    // The low 16 bits are a script key's virtual-key code (or a modifier's).
    void PostKey(std::uint32_t key, bool press);
    bool CursorMovedByUser() const;

    // Taken once per frame; leaves the collection empty.
    NativeInput TakeInput();
    const NativeInput& PeekInput() const { return input_; }

    // Set by the application.
    PointTest caption_test;
    PointTest press_hook;
    bool keyboard_capture = false;
    bool engine_field_focus = false;

    // Counters.
    std::uint32_t mouse_moves = 0;
    std::uint32_t wheel_turns = 0;
    std::uint32_t unhandled_keys = 0;
    std::uint64_t messages = 0;
    std::uint64_t typed_characters = 0;
    // Presses in the band or the caption handed to the window manager, and those that
    // found none to take them (no window manager runs, as under Xvfb).
    std::uint32_t move_resize_requests = 0;
    std::uint32_t move_resize_unhandled = 0;

    bool ControlDown() const { return ctrl_down_; }
    bool ShiftDown() const { return shift_down_; }
    bool AltDown() const { return alt_down_; }

    // What the chained callbacks run; public for the static trampolines.
    void OnKey(int key, int scancode, int action, int mods);
    void OnChar(unsigned int codepoint);
    void OnMouseButton(int button, int action, int mods);
    void OnCursorPos(double x, double y);
    void OnScroll(double dx, double dy);
    void OnContentScale(float sx, float sy);
    void CountEvent() { ++messages; }

    struct Previous;  // the callbacks that were installed before the takeover
    const Previous& PreviousCallbacks() const;

private:
    explicit NativeWindow(GLFWwindow* window);
    bool OnKeyDown(int key, int scancode, int mods);
    void QueueUnit(std::uint32_t unit);
    void AppendText(std::uint32_t code_point);
    void TrackModifier(int key, int action);
    int ModsNow() const;
    void CursorNow(double& x, double& y) const;
    void AskWindowManagerToMoveOrResize(HitCode code);

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<Previous> previous_;
    bool released_ = false;
    CursorKind cursor_kind_ = CursorKind::Arrow;
    GLFWcursor* cursors_[3] = {nullptr, nullptr, nullptr};
    bool fullscreen_ = false;
    bool press_consumed_ = false;
    bool synthetic_known_ = false;
    std::int32_t synthetic_x_ = 0, synthetic_y_ = 0;
    std::uint16_t pending_high_ = 0;
    std::uint16_t pending_high_outside_ = 0;  // the same for text passed on to the engine
    std::int32_t saved_x_ = 0, saved_y_ = 0, saved_w_ = 0, saved_h_ = 0;
    bool ctrl_left_ = false, ctrl_right_ = false, shift_left_ = false, shift_right_ = false, alt_left_ = false,
         alt_right_ = false;
    bool ctrl_down_ = false, shift_down_ = false, alt_down_ = false;
    bool cursor_seen_ = false;
    bool pointer_moved_ = false;
    double rest_x_ = 0, rest_y_ = 0;
    double cursor_x_ = 0, cursor_y_ = 0;
    int browser_scancodes_[3] = {-1, -1, -1};
    NativeInput input_;
};

// Either Control key down now, as the window system reports it.
bool IsControlDown(const NativeWindow& window);

class WakeSignal;

// The idle wait over the window's X connection (see WakeSignal.h).
void IdleWait(NativeWindow& window, WakeSignal& wake, std::optional<std::int64_t> timeout_ms);

// The engine host's window; null before the boot or without a window.
GLFWwindow* FindEngineWindow();

// Where a width x height (logical) window goes: centred on the primary monitor's work
// area, scaled by its content scale and cut to the work area. Starts GLFW when needed.
WindowRect PredictWindowRect(std::int32_t width, std::int32_t height);

// The centred placement of a logical size in a work area at a scale (at least 1 x 1).
WindowRect CentreInWorkArea(std::int32_t width, std::int32_t height, std::int32_t work_x, std::int32_t work_y,
                            std::int32_t work_w, std::int32_t work_h, float scale);

// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace Oskeldar::Brevanta::Browser
