#pragma once
// Watches the engine's window being made during the boot: the window is caught as GLFW
// creates it, gets the browser's title and placement, has no system frame, and stays
// hidden until the browser shows it after the first presented frame (or, with a paint
// request, appears at once filled with the paint colour). Process-wide; main thread only.
#include <optional>
#include <string>
#include <string_view>

#include "Shell/Engine/BrowserBoot.h"
#include "Shell/Window/WindowRect.h"

struct GLFWwindow;

namespace Oskeldar::Brevanta::Browser {

class WindowCreationHook {
public:
    using Callback = void (*)(void* user);

    // Does nothing while a hook waits or once a window was caught.
    static void Arm(std::string_view title, const std::optional<WindowRect>& placement, const PaintRequest* paint);
    // Stops catching windows and forgets the paint request. The caught window keeps its
    // title, and stays hidden until ShowFirstTime.
    static void Disarm();
    // False without a caught window or when it was already shown. Otherwise shows it
    // (taking the focus only when `activate`) and runs `shown` at the next event pump.
    static bool ShowFirstTime(bool activate, Callback shown, void* user);
    static void Hide();

    static GLFWwindow* Window();
    static bool Armed();
    // True between Arm and Disarm: the next engine window would be caught.
    static bool Installed();
    // The caught window's title is the hook's: SetTitle changes it for every later change.
    static bool IsCaughtWindow(GLFWwindow* window);
    static void SetTitle(std::string_view title);
    static const std::string& Title();
};

// ShowFirstTime, then the engine's own show in any case; the first call's result.
bool ShowEngineWindow(bool activate, WindowCreationHook::Callback shown, void* user);

// True when the X window is the one GLFW made for the engine (the caught window or the
// engine host's), e.g. to tell it apart in X events or window lists.
bool IsGlfwWindow(unsigned long x_window);

}  // namespace Oskeldar::Brevanta::Browser
