#include "graphics/Input/Input.h"


#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>

namespace Oskeldar::Quorvane::Graphics {

namespace {
std::atomic<RedrawRequestHook> g_redrawHook{nullptr};
}

void SetWindowRedrawHook(RedrawRequestHook hook) { g_redrawHook.store(hook); }
void RequestWindowRedraw(uint32_t bits) {
    if (auto h = g_redrawHook.load()) h(bits);
}

namespace {

struct PointerQueue {
    std::vector<InputEvent> current, frame;
    uint64_t refused = 0, accepted = 0;
    InputEvent ring[32];
    uint32_t ringWrite = 0, ringFill = 0;
    PointerQueue() {
        current.reserve(kMaxPointerEventsPerFrame);
        frame.reserve(kMaxPointerEventsPerFrame);
    }
};

struct TextBuffer {
    std::vector<TextInputRecord> records;
    std::string text;
    TextBuffer() {
        records.reserve(kMaxTextRecordsPerFrame);
        text.reserve(kMaxTextBytesPerFrame);
    }
};

struct InputState {
    PointerQueue pointer;
    TextBuffer textCurrent, textFrame;
    uint64_t refusedText = 0;
    std::bitset<384> keysDown, keysPressed;
    // Presses the key callback saw since the last capture: a tap that is released again
    // before the frame polls the keys still counts as pressed in that frame.
    std::bitset<384> keysTapped;
    uint8_t buttonsDown = 0, buttonsPressed = 0;
    uint8_t buttonMask = 0;
    // Button presses and releases since the last capture, oldest first, bit set for a
    // press: a click whose press and release both land between two frames would leave the
    // polled state unchanged, so each capture takes one edge that changes the frame's state
    // and leaves the rest to the frames after it.
    struct ButtonEdges {
        uint16_t bits = 0;
        uint8_t count = 0;
    } edges[8];
    int cursorMode = GLFW_CURSOR_NORMAL;
    GLFWwindow* window = nullptr;
    // Injected input (tests, scripted runs), held until ResetInjectedInput.
    std::bitset<384> injectedKeys, injectedKeysPressed;
    uint8_t injectedButtons = 0;
    bool injectedCursorSet = false;
    float injectedX = 0, injectedY = 0;
    bool injecting = false;
};

InputState& I() {
    static InputState state;
    return state;
}

void Push(const InputEvent& e) {
    auto& q = I().pointer;
    if (q.current.size() >= kMaxPointerEventsPerFrame) {
        ++q.refused;
        return;
    }
    q.current.push_back(e);
    q.ring[q.ringWrite] = e;
    q.ringWrite = (q.ringWrite + 1) % 32;
    if (q.ringFill < 32) ++q.ringFill;
    ++q.accepted;
    RequestWindowRedraw(0x01);
}

void LatchButtonEdge(int button, bool press) {
    auto& e = I().edges[button];
    if (e.count >= 16) return;  // a flood: the polled state takes over once these are read
    if (press) e.bits = uint16_t(e.bits | (1u << e.count));
    ++e.count;
}

void ClearButtonEdges() {
    for (auto& e : I().edges) e = {};
}

std::pair<float, float> CursorOf(GLFWwindow* w) {
    if (I().injectedCursorSet) return {I().injectedX, I().injectedY};
    double x = 0, y = 0;
    if (w) glfwGetCursorPos(w, &x, &y);
    return {float(x), float(y)};
}

size_t EncodeUtf8(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

double InputClockSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace InputCallbacks {

void CursorPos(GLFWwindow*, double x, double y) {
    Push(InputEvent{2, float(x), float(y), 0, 0, I().buttonMask, InputClockSeconds()});
}

void MouseButton(GLFWwindow* w, int button, int action, int) {
    if (button < 0 || button > 7) return;
    auto& s = I();
    if (action == GLFW_PRESS) s.buttonMask = uint8_t(s.buttonMask | (1u << button));
    else s.buttonMask = uint8_t(s.buttonMask & ~(1u << button));
    LatchButtonEdge(button, action == GLFW_PRESS);
    auto [x, y] = CursorOf(w);
    Push(InputEvent{uint8_t(action == GLFW_PRESS ? 0 : 1), x, y, 0, 0, s.buttonMask, InputClockSeconds()});
}

void Scroll(GLFWwindow* w, double dx, double dy) {
    auto [x, y] = CursorOf(w);
    Push(InputEvent{4, x, y, float(dx), float(dy), I().buttonMask, InputClockSeconds()});
}

void Key(GLFWwindow*, int key, int scancode, int action, int mods) {
    if (action == GLFW_RELEASE) {
        RequestWindowRedraw(0x01);
        return;
    }
    if (key < 0) return;
    if (action == GLFW_PRESS && key >= kFirstKeyCode && key <= kLastKeyCode) I().keysTapped.set(size_t(key));
    uint16_t code = uint16_t(key);
    if (mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER)) {
        // Shortcuts follow the layout: the character the key produces, upper-cased.
        const char* name = glfwGetKeyName(key, scancode);
        if (name && name[0] && !name[1]) {
            char c = name[0];
            if (c >= 'a' && c <= 'z') code = uint16_t(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z') code = uint16_t(c);
        }
    }
    auto& t = I().textCurrent;
    if (t.records.size() >= kMaxTextRecordsPerFrame || t.text.size() > kMaxTextBytesPerFrame) {
        ++I().refusedText;
    } else {
        TextInputRecord r;
        r.kind = 0;
        r.key = code;
        r.mods = uint8_t(mods & 0xF);
        r.repeat = action == GLFW_REPEAT ? 1 : 0;
        r.pointerEventsBefore = uint32_t(I().pointer.current.size());
        t.records.push_back(r);
    }
    RequestWindowRedraw(0x01);
}

void Char(GLFWwindow*, unsigned int cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    char bytes[4];
    const size_t n = EncodeUtf8(cp, bytes);
    auto& t = I().textCurrent;
    if (t.records.size() >= kMaxTextRecordsPerFrame || t.text.size() + n > kMaxTextBytesPerFrame) {
        ++I().refusedText;
        return;
    }
    TextInputRecord r;
    r.kind = 1;
    r.textOffset = uint32_t(t.text.size());
    r.textLength = uint32_t(n);
    r.pointerEventsBefore = uint32_t(I().pointer.current.size());
    t.records.push_back(r);
    t.text.append(bytes, n);
    RequestWindowRedraw(0x01);
}

}  // namespace InputCallbacks

void InstallPointerCallbacks(GLFWwindow* window) {
    I().window = window;
    // The mode cache belongs to the window: a new one starts from its own mode.
    I().cursorMode = window ? glfwGetInputMode(window, GLFW_CURSOR) : GLFW_CURSOR_NORMAL;
    if (!window) return;
    glfwSetCursorPosCallback(window, InputCallbacks::CursorPos);
    glfwSetMouseButtonCallback(window, InputCallbacks::MouseButton);
    glfwSetScrollCallback(window, InputCallbacks::Scroll);
}

void InstallKeyCallbacks(GLFWwindow* window) {
    I().window = window;
    if (!window) return;
    glfwSetKeyCallback(window, InputCallbacks::Key);
    glfwSetCharCallback(window, InputCallbacks::Char);
}

void ResetInjectedInput() {
    auto& s = I();
    s.injectedKeys.reset();
    s.injectedKeysPressed.reset();
    s.injectedButtons = 0;
    ClearButtonEdges();
    s.injectedCursorSet = false;
    s.injectedX = s.injectedY = 0;
    s.injecting = false;
}

void InjectKey(int key, bool down) {
    if (key < kFirstKeyCode || key > kLastKeyCode) return;
    auto& s = I();
    s.injectedKeys.set(size_t(key), down);
    s.injecting = s.injectedKeys.any();
}

void InjectMouseButton(int button, bool down) {
    if (button < 0 || button > 7) return;
    auto& s = I();
    const uint8_t bit = uint8_t(1u << button);
    s.injectedButtons = down ? uint8_t(s.injectedButtons | bit) : uint8_t(s.injectedButtons & ~bit);
    LatchButtonEdge(button, down);
}

void InjectCursorPosition(float x, float y) {
    auto& s = I();
    s.injectedCursorSet = true;
    s.injectedX = x;
    s.injectedY = y;
    InputCallbacks::CursorPos(s.window, double(x), double(y));
}

void SwapInputEventQueues() {
    auto& q = I().pointer;
    std::swap(q.current, q.frame);
    q.current.clear();
}

std::pair<const InputEvent*, size_t> FrameInputEvents() {
    auto& q = I().pointer;
    return {q.frame.data(), q.frame.size()};
}

void SwapTextInputFrame() {
    auto& s = I();
    std::swap(s.textCurrent, s.textFrame);
    s.textCurrent.records.clear();
    s.textCurrent.text.clear();
}

std::pair<const TextInputRecord*, size_t> FrameTextRecords() {
    auto& t = I().textFrame;
    return {t.records.data(), t.records.size()};
}

std::string_view RecordText(const TextInputRecord& r) {
    const std::string& text = I().textFrame.text;
    if (r.kind != 1 || r.textOffset >= text.size()) return {};
    const size_t len = std::min<size_t>(r.textLength, text.size() - r.textOffset);
    return std::string_view(text).substr(r.textOffset, len);
}

void UpdateHeldState(const std::bitset<384>& keysNow, uint8_t buttonsNow) {
    auto& s = I();
    s.keysPressed = keysNow & ~s.keysDown;
    s.buttonsPressed = uint8_t(buttonsNow & ~s.buttonsDown);
    s.keysDown = keysNow;
    s.buttonsDown = buttonsNow;
}

void CaptureInputFrame() {
    std::bitset<384> down;
    for (int k = kFirstKeyCode; k <= kLastKeyCode; ++k)
        if (IsKeyDown(k)) down.set(size_t(k));
    auto& s = I();
    uint8_t buttons = 0;
    bool more = false;
    for (int b = 0; b < 8; ++b) {
        const bool held = IsMouseButtonDown(b);
        bool now = held;
        // Edges that would not change the frame's state (a press also injected, a release of
        // a button the frame never saw down) are dropped.
        auto& e = s.edges[b];
        const bool was = (s.buttonsDown >> b) & 1u;
        while (e.count) {
            const bool press = e.bits & 1u;
            e.bits = uint16_t(e.bits >> 1);
            --e.count;
            if (press != was) {
                now = press;
                break;
            }
        }
        while (e.count && bool(e.bits & 1u) == now) {
            e.bits = uint16_t(e.bits >> 1);
            --e.count;
        }
        if (now) buttons = uint8_t(buttons | (1u << b));
        // A release still to come (the click's press shown while the button is up already)
        // or a queued edge needs a frame of its own.
        more = more || e.count != 0 || now != held;
    }
    UpdateHeldState(down, buttons);
    s.keysPressed |= s.keysTapped;
    s.keysTapped.reset();
    if (more) RequestWindowRedraw(0x01);
}

bool IsKeyDown(int key) {
    if (key < kFirstKeyCode || key > kLastKeyCode) return false;
    if (I().injectedKeys.test(size_t(key))) return true;
    GLFWwindow* w = I().window;
    return w && key >= kFirstKeyCode && key <= kLastKeyCode && glfwGetKey(w, key) == GLFW_PRESS;
}

bool IsMouseButtonDown(int button) {
    if (button >= 0 && button <= 7 && (I().injectedButtons & (1u << button))) return true;
    GLFWwindow* w = I().window;
    return w && button >= 0 && button <= 7 && glfwGetMouseButton(w, button) == GLFW_PRESS;
}

bool WasKeyPressed(int key) {
    return key >= kFirstKeyCode && key <= kLastKeyCode && I().keysPressed.test(size_t(key));
}

bool IsMouseButtonDownInFrame(int button) {
    return button >= 0 && button <= 7 && (I().buttonsDown & (1u << button)) != 0;
}

bool WasMouseButtonPressed(int button) {
    return button >= 0 && button <= 7 && (I().buttonsPressed & (1u << button)) != 0;
}

std::pair<float, float> GetCursorPosition() { return CursorOf(I().window); }

void CenterCursor() {
    GLFWwindow* w = I().window;
    if (!w) return;
    int width = 0, height = 0;
    glfwGetWindowSize(w, &width, &height);
    glfwSetCursorPos(w, width * 0.5, height * 0.5);
    // An injected pointer stands for the window's, so it moves where the warp puts the real one.
    if (I().injectedCursorSet) {
        I().injectedX = float(width * 0.5);
        I().injectedY = float(height * 0.5);
    }
}

void ShowCursor() {
    auto& s = I();
    if (s.window && s.cursorMode != GLFW_CURSOR_NORMAL) {
        glfwSetInputMode(s.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        s.cursorMode = GLFW_CURSOR_NORMAL;
    }
}

void HideCursor() {
    auto& s = I();
    if (s.window && s.cursorMode != GLFW_CURSOR_HIDDEN) {
        glfwSetInputMode(s.window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        s.cursorMode = GLFW_CURSOR_HIDDEN;
    }
}

bool GetClipboardText(std::string& out) {
    const char* t = I().window ? glfwGetClipboardString(I().window) : nullptr;
    out = t ? t : "";
    return !out.empty();
}

void SetClipboardText(const std::string& text) {
    if (I().window) glfwSetClipboardString(I().window, text.c_str());
}

void ResetPerSceneCaches() {
    auto& s = I();
    s.keysDown.reset();
    s.keysPressed.reset();
    s.keysTapped.reset();
    s.buttonsDown = s.buttonsPressed = 0;
    ClearButtonEdges();
    s.pointer.current.clear();
    s.pointer.frame.clear();
    s.pointer.refused = s.pointer.accepted = 0;
    s.pointer.ringWrite = s.pointer.ringFill = 0;
    s.textCurrent.records.clear();
    s.textCurrent.text.clear();
    s.textFrame.records.clear();
    s.textFrame.text.clear();
    s.refusedText = 0;
}

InputCounters GetInputCounters() {
    auto& s = I();
    return {s.pointer.refused, s.pointer.accepted, s.refusedText};
}

std::vector<InputEvent> RecentPointerEvents() {
    auto& q = I().pointer;
    std::vector<InputEvent> out;
    for (uint32_t i = 0; i < q.ringFill; ++i) out.push_back(q.ring[(q.ringWrite + 32 - q.ringFill + i) % 32]);
    return out;
}

}  // namespace Oskeldar::Quorvane::Graphics
