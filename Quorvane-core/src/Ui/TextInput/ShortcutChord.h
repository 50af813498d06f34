#pragma once
// The packed keyboard chord that shortcuts and the text input share, its text form, and the
// flag saying a text input holds the keyboard. Main thread only (the engine frame's thread).
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ui {

// Bits 0-15 the window library's key code (0: no shortcut); then the modifiers, and a bit
// keeping the chord live while a text input has the keyboard.
namespace ShortcutChord {
inline constexpr std::uint32_t kKeyMask = 0xFFFF;
inline constexpr std::uint32_t kCtrl = 0x10000;
inline constexpr std::uint32_t kShift = 0x20000;
inline constexpr std::uint32_t kAlt = 0x40000;
inline constexpr std::uint32_t kSuper = 0x80000;
inline constexpr std::uint32_t kTextInput = 0x100000;
// Two chords are the same shortcut when these bits agree.
inline constexpr std::uint32_t kIdentityMask = 0xFFFFF;

// "Ctrl+Shift+S"; empty when the key code is 0 or has no name.
std::string Describe(std::uint32_t chord);
// The key's name, null when the table has none.
const char* KeyName(std::uint32_t keyCode);
std::uint32_t KeyNameCount();
}  // namespace ShortcutChord

// True while a text input has keyboard focus: written by the text input system at the end
// of its tick, refreshed by the shortcut system, cleared by the input rows' reset.
namespace UiTextInputActive {
bool Get();
void Set(bool active);
}  // namespace UiTextInputActive

}  // namespace Oskeldar::Quorvane::Ui
