#pragma once
// Input capture: GLFW callbacks fill double-buffered views — pointer events, key and text
// records, and key and button bitsets — that the frame step swaps into the frame's view.
// Main thread only.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct GLFWwindow;

namespace Oskeldar::Quorvane::Graphics {

struct InputEvent {
    uint8_t type = 0;  // 0 button pressed, 1 button released, 2 cursor moved, 4 scroll
    float x = 0, y = 0;
    float dx = 0, dy = 0;
    uint8_t buttons = 0;  // bit i: mouse button i held after this event
    double time = 0;      // seconds on the input clock
};

struct TextInputRecord {
    uint8_t kind = 0;  // 0 key, 1 text
    uint16_t key = 0;
    uint8_t mods = 0;
    uint8_t repeat = 0;
    uint32_t textOffset = 0;
    uint32_t textLength = 0;
    // Pointer events queued in the same frame before this record: a press that comes after
    // it in time has an index at or past this.
    uint32_t pointerEventsBefore = 0;
};

constexpr size_t kMaxPointerEventsPerFrame = 1024;
constexpr size_t kMaxTextRecordsPerFrame = 256;
constexpr size_t kMaxTextBytesPerFrame = 4096;
constexpr int kFirstKeyCode = 32;
constexpr int kLastKeyCode = 348;

// The host's redraw request (bits of the frame step); null requests nothing.
using RedrawRequestHook = void (*)(uint32_t bits);
void SetWindowRedrawHook(RedrawRequestHook hook);
void RequestWindowRedraw(uint32_t bits);

void InstallPointerCallbacks(GLFWwindow* window);
void InstallKeyCallbacks(GLFWwindow* window);
void ResetInjectedInput();
// Holds or lets go of a key as if typed (tests, scripted runs): IsKeyDown answers it
// before the window, and the next CaptureInputFrame turns it into a press edge.
void InjectKey(int key, bool down);
// Holds or lets go of a mouse button as if clicked (scripted runs): IsMouseButtonDown
// answers it before the window, and its edges queue as the window's do.
void InjectMouseButton(int button, bool down);
// Moves the pointer as if the window reported it (tests, scripted runs, windowless boots):
// queues the cursor-moved event, and GetCursorPosition and the events after it answer this
// position before the window's until ResetInjectedInput.
void InjectCursorPosition(float x, float y);
void SwapInputEventQueues();
std::pair<const InputEvent*, size_t> FrameInputEvents();
void SwapTextInputFrame();
std::pair<const TextInputRecord*, size_t> FrameTextRecords();
std::string_view RecordText(const TextInputRecord& record);
void CaptureInputFrame();
bool IsKeyDown(int key);
// Held now, before the window's state.
bool IsMouseButtonDown(int button);
// Down as the last CaptureInputFrame saw it. Each capture takes at most one queued press
// or release, so a click whose press and release both came since the last frame is down
// in this frame and up in the next.
bool IsMouseButtonDownInFrame(int button);
bool WasKeyPressed(int key);
bool WasMouseButtonPressed(int button);
std::pair<float, float> GetCursorPosition();
// Warps the pointer to the window's centre (an injected pointer too).
void CenterCursor();
void ShowCursor();
void HideCursor();
bool GetClipboardText(std::string& out);
void SetClipboardText(const std::string& text);
void ResetPerSceneCaches();
double InputClockSeconds();

struct InputCounters {
    uint64_t refusedPointerEvents = 0;
    uint64_t acceptedPointerEvents = 0;
    uint64_t refusedTextRecords = 0;
};
InputCounters GetInputCounters();
// The last accepted pointer events, oldest first (at most 32).
std::vector<InputEvent> RecentPointerEvents();

// What GLFW calls; callable directly (tests, injected input).
namespace InputCallbacks {
void CursorPos(GLFWwindow* window, double x, double y);
void MouseButton(GLFWwindow* window, int button, int action, int mods);
void Scroll(GLFWwindow* window, double dx, double dy);
void Key(GLFWwindow* window, int key, int scancode, int action, int mods);
void Char(GLFWwindow* window, unsigned int codepoint);
}  // namespace InputCallbacks

// One frame of the key and button bitsets from what is held now (pure; CaptureInputFrame
// feeds it GLFW's state).
void UpdateHeldState(const std::bitset<384>& keysNow, uint8_t buttonsNow);

}  // namespace Oskeldar::Quorvane::Graphics
