// GLFW and virtual-key tables; see GlfwKeys.h.
#include "Shell/Input/GlfwKeys.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

namespace Oskeldar::Brevanta::Browser {

namespace {

struct Row {
    int glfw;
    KeyKind kind;
    std::uint32_t virtual_key;  // 0 when no script key posts it
};

constexpr Row kKeys[] = {
    {GLFW_KEY_ENTER, KeyKind::Enter, 0x0D},
    {GLFW_KEY_KP_ENTER, KeyKind::Enter, 0},
    {GLFW_KEY_ESCAPE, KeyKind::Escape, 0x1B},
    {GLFW_KEY_TAB, KeyKind::Tab, 0},
    {GLFW_KEY_BACKSPACE, KeyKind::Backspace, 0},
    {GLFW_KEY_DELETE, KeyKind::Delete, 0},
    {GLFW_KEY_LEFT, KeyKind::Left, 0x25},
    {GLFW_KEY_RIGHT, KeyKind::Right, 0x27},
    {GLFW_KEY_UP, KeyKind::Up, 0x26},
    {GLFW_KEY_DOWN, KeyKind::Down, 0x28},
    {GLFW_KEY_HOME, KeyKind::Home, 0x24},
    {GLFW_KEY_END, KeyKind::End, 0x23},
    {GLFW_KEY_PAGE_UP, KeyKind::PageUp, 0x21},
    {GLFW_KEY_PAGE_DOWN, KeyKind::PageDown, 0x22},
    {GLFW_KEY_SPACE, KeyKind::Space, 0x20},
    {GLFW_KEY_F4, KeyKind::F4, 0},
    {GLFW_KEY_F5, KeyKind::F5, 0},
    {GLFW_KEY_F6, KeyKind::F6, 0x75},
    {GLFW_KEY_F11, KeyKind::F11, 0},
    {GLFW_KEY_F12, KeyKind::F12, 0},
};

// X11 keysyms (X11/XF86keysym.h).
constexpr unsigned long kXF86Back = 0x1008FF26, kXF86Forward = 0x1008FF27, kXF86Reload = 0x1008FF73;

int Keycode(Display* display, unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    return code == 0 ? -1 : static_cast<int>(code);
}

}  // namespace

BrowserKeyScancodes FindBrowserKeyScancodes(_XDisplay* display) noexcept {
    BrowserKeyScancodes codes;
    if (!display) return codes;
    codes.back = Keycode(display, kXF86Back);
    codes.forward = Keycode(display, kXF86Forward);
    codes.refresh = Keycode(display, kXF86Reload);
    return codes;
}

std::optional<KeyIdentity> ClassifyGlfwKey(int glfw_key, int scancode, const BrowserKeyScancodes& browser_keys) noexcept {
    if (glfw_key >= GLFW_KEY_A && glfw_key <= GLFW_KEY_Z)
        return KeyIdentity{KeyKind::LetterOrDigit, static_cast<std::uint8_t>('A' + (glfw_key - GLFW_KEY_A))};
    if (glfw_key >= GLFW_KEY_0 && glfw_key <= GLFW_KEY_9)
        return KeyIdentity{KeyKind::LetterOrDigit, static_cast<std::uint8_t>('0' + (glfw_key - GLFW_KEY_0))};
    if (glfw_key == GLFW_KEY_UNKNOWN) {
        if (scancode < 0) return std::nullopt;  // -1 would match a key the keymap lacks
        if (scancode == browser_keys.back) return KeyIdentity{KeyKind::BrowserBack, 0};
        if (scancode == browser_keys.forward) return KeyIdentity{KeyKind::BrowserForward, 0};
        if (scancode == browser_keys.refresh) return KeyIdentity{KeyKind::BrowserRefresh, 0};
        return std::nullopt;
    }
    for (const Row& row : kKeys)
        if (row.glfw == glfw_key) return KeyIdentity{row.kind, 0};
    return std::nullopt;
}

int GlfwKeyOfVirtualKey(std::uint32_t virtual_key) noexcept {
    if (virtual_key == 0) return GLFW_KEY_UNKNOWN;
    for (const Row& row : kKeys)
        if (row.virtual_key == virtual_key) return row.glfw;
    return GLFW_KEY_UNKNOWN;
}

}  // namespace Oskeldar::Brevanta::Browser
