#pragma once
// The pure classifiers of key events: which browser command a key runs, which scroll it
// makes, where that scroll lands, and the breadcrumb a key leaves. Main thread only (the
// breadcrumb store itself takes any thread).
#include <cstdint>

#include "Shell/Input/KeyEvent.h"

namespace Oskeldar::Brevanta::Crash {
class Breadcrumbs;
}

namespace Oskeldar::Brevanta::Browser {

enum class CommandCode : std::uint8_t {
    None = 0,
    NewTab = 1,
    CloseTab = 2,
    NextTab = 3,
    PreviousTab = 4,
    SelectTab = 5,
    SelectLastTab = 6,
    Back = 7,
    Forward = 8,
    Reload = 9,
    Stop = 10,
    FocusAddress = 11,
    ToggleFullScreen = 12,
    TogglePicker = 13,
    ToggleDeviceMode = 14,
};

struct BrowserCommand {
    CommandCode code = CommandCode::None;
    std::uint32_t argument = 0;  // the 0-based tab position, only for SelectTab
    bool operator==(const BrowserCommand&) const = default;
};

enum class ScrollAction : std::uint8_t {
    None = 0,
    LineUp = 1,
    LineDown = 2,
    PageUp = 3,
    PageDown = 4,
    Top = 5,
    Bottom = 6,
};

// Ctrl with Alt is AltGr on many layouts, so it never runs a command.
BrowserCommand KeyToCommand(const KeyEvent& key) noexcept;
ScrollAction KeyToScrollAction(const KeyEvent& key) noexcept;
// The new vertical offset, clamped to 0 .. max(0, maximum).
float ScrollTarget(ScrollAction action, float offset, float view_height, float maximum) noexcept;

// The keys a focused engine-drawn text input edits itself (so no shortcut runs for them).
bool IsEngineInputKey(const KeyEvent& key) noexcept;

// Modifier bits of a key breadcrumb: Ctrl 1, Shift 2, Alt 4.
std::uint32_t KeyModifierBits(const KeyEvent& key) noexcept;
// A breadcrumb coordinate: clamped to 0 .. 65535 and truncated toward zero (NaN gives 0).
std::uint32_t BreadcrumbCoordinate(float value) noexcept;
// Kind 9 with the key kind and modifier bits; the letter only when exactly one of Ctrl and
// Alt is held, so plain typing is never recorded.
void RecordKeyBreadcrumb(const KeyEvent& key, Crash::Breadcrumbs& store) noexcept;
void RecordKeyBreadcrumb(const KeyEvent& key) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
