#pragma once
// One table between GLFW's keys and the keys the browser tells apart, and from the script
// keys' virtual-key codes to GLFW keys. GLFW has no constant for the keyboard's browser
// Back, Forward and Refresh keys: they arrive as GLFW_KEY_UNKNOWN with the X keycode as
// scancode, found once from the XF86Back, XF86Forward and XF86Reload keysyms.
// Main thread only (the lookup talks to the X connection).
#include <cstdint>
#include <optional>

#include "Shell/Input/KeyEvent.h"

struct _XDisplay;

namespace Oskeldar::Brevanta::Browser {

struct KeyIdentity {
    KeyKind kind = KeyKind::Text;
    std::uint8_t key = 0;  // the upper-case letter or the digit, only for LetterOrDigit
    bool operator==(const KeyIdentity&) const = default;
};

struct BrowserKeyScancodes {
    int back = -1, forward = -1, refresh = -1;  // X keycodes, -1 when the keymap has none
};

BrowserKeyScancodes FindBrowserKeyScancodes(_XDisplay* display) noexcept;
// Nothing for a key the browser does not tell apart.
std::optional<KeyIdentity> ClassifyGlfwKey(int glfw_key, int scancode, const BrowserKeyScancodes& browser_keys) noexcept;
// The GLFW key of a script key's virtual-key code; -1 (GLFW_KEY_UNKNOWN) for any other code.
int GlfwKeyOfVirtualKey(std::uint32_t virtual_key) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
