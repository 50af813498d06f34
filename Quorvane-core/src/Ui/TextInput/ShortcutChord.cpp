/*
 * Turns a packed chord into readable text through a fixed table of key names, and keeps the
 * process-wide flag for text input focus. The two parts share no state: the naming functions only
 * read constant data, while the flag is a plain variable with no lock or atomic.
 */
#include "Ui/TextInput/ShortcutChord.h"

#include <iterator>

namespace Oskeldar::Quorvane::Ui {

namespace {

// The 16-bit code matches the width of kKeyMask, so a masked chord can be compared with an entry
// directly.
struct KeyNameEntry {
    std::uint16_t code;
    const char* name;
};

// The window library's key codes (GLFW's): printable keys by their ASCII code, the others
// from 256 up.
constexpr KeyNameEntry kKeyNames[] = {
    {32, "Space"}, {39, "Apostrophe"}, {44, "Comma"}, {45, "Minus"}, {46, "Period"}, {47, "Slash"},
    {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"},
    {59, "Semicolon"}, {61, "Equal"},
    {65, "A"}, {66, "B"}, {67, "C"}, {68, "D"}, {69, "E"}, {70, "F"}, {71, "G"}, {72, "H"}, {73, "I"},
    {74, "J"}, {75, "K"}, {76, "L"}, {77, "M"}, {78, "N"}, {79, "O"}, {80, "P"}, {81, "Q"}, {82, "R"},
    {83, "S"}, {84, "T"}, {85, "U"}, {86, "V"}, {87, "W"}, {88, "X"}, {89, "Y"}, {90, "Z"},
    {91, "LeftBracket"}, {92, "Backslash"}, {93, "RightBracket"}, {96, "GraveAccent"},
    {256, "Escape"}, {257, "Enter"}, {258, "Tab"}, {259, "Backspace"}, {260, "Insert"}, {261, "Delete"},
    {262, "Right"}, {263, "Left"}, {264, "Down"}, {265, "Up"}, {266, "PageUp"}, {267, "PageDown"},
    {268, "Home"}, {269, "End"},
    {280, "CapsLock"}, {281, "ScrollLock"}, {282, "NumLock"}, {283, "PrintScreen"}, {284, "Pause"},
    {290, "F1"}, {291, "F2"}, {292, "F3"}, {293, "F4"}, {294, "F5"}, {295, "F6"}, {296, "F7"}, {297, "F8"},
    {298, "F9"}, {299, "F10"}, {300, "F11"}, {301, "F12"}, {302, "F13"}, {303, "F14"}, {304, "F15"},
    {305, "F16"}, {306, "F17"}, {307, "F18"}, {308, "F19"}, {309, "F20"}, {310, "F21"}, {311, "F22"},
    {312, "F23"}, {313, "F24"}, {314, "F25"},
    {320, "KP0"}, {321, "KP1"}, {322, "KP2"}, {323, "KP3"}, {324, "KP4"}, {325, "KP5"}, {326, "KP6"},
    {327, "KP7"}, {328, "KP8"}, {329, "KP9"},
    {330, "KPDecimal"}, {331, "KPDivide"}, {332, "KPMultiply"}, {333, "KPSubtract"}, {334, "KPAdd"},
    {335, "KPEnter"}, {336, "KPEqual"}, {348, "Menu"},
};

std::uint8_t g_textInputActive = 0;

}  // namespace

// A linear scan, so the table's order does not matter unless a code appears twice, when the first
// entry wins. The name returned is a string literal: it lives as long as the program and is not
// the caller's to free.
const char* ShortcutChord::KeyName(std::uint32_t code) {
    for (const KeyNameEntry& e : kKeyNames)
        if (e.code == code) return e.name;
    return nullptr;
}

std::uint32_t ShortcutChord::KeyNameCount() { return static_cast<std::uint32_t>(std::size(kKeyNames)); }

std::string ShortcutChord::Describe(std::uint32_t chord) {
    const std::uint32_t code = chord & kKeyMask;
    const char* name = code == 0 ? nullptr : KeyName(code);
    if (!name) return {};
    std::string out;
    // The prefixes come in a fixed order, so equal bits always give equal text. 0x30053 is kCtrl,
    // kShift and key 83, which gives "Ctrl+Shift+S".
    if (chord & kCtrl) out += "Ctrl+";
    if (chord & kShift) out += "Shift+";
    if (chord & kAlt) out += "Alt+";
    if (chord & kSuper) out += "Super+";
    out += name;
    // This bit lies outside kIdentityMask, so two chords that count as the same shortcut can still
    // differ in this suffix.
    if (chord & kTextInput) out += "+TextInput";
    return out;
}

bool UiTextInputActive::Get() { return g_textInputActive != 0; }
void UiTextInputActive::Set(bool active) { g_textInputActive = active ? 1 : 0; }

}  // namespace Oskeldar::Quorvane::Ui
