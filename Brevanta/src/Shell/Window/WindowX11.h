#pragma once
// The few X11 requests the takeover makes itself, kept apart so that Xlib's macros stay
// out of the rest of the window code.
struct GLFWwindow;

namespace Oskeldar::Brevanta::Browser::X11 {

// Hands a left press at a hit code (10..17 an edge or corner, 2 the caption) to the window
// manager's move/resize; false when no window manager announces that it takes it.
bool AskWindowManagerToMoveOrResize(GLFWwindow* window, int hit_code);

// Moves the pointer to a client position in pixels, focused or not (GLFW's own warp does
// nothing while the window lacks the focus, as a script run's unactivated window does).
void WarpPointer(GLFWwindow* window, int x, int y);

}  // namespace Oskeldar::Brevanta::Browser::X11
