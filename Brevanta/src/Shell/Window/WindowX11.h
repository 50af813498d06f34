#pragma once
// The few X11 requests the takeover makes itself, kept apart so that Xlib's macros stay
// out of the rest of the window code.
struct GLFWwindow;

namespace Oskeldar::Brevanta::Browser::X11 {

// Hands a left press at a hit code (10..17 an edge or corner, 2 the caption) to the window
// manager's move/resize; false when no window manager announces that it takes it.
bool AskWindowManagerToMoveOrResize(GLFWwindow* window, int hit_code);

}  // namespace Oskeldar::Brevanta::Browser::X11
