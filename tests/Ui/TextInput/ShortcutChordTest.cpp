/*
 * Checks the text form of key chords and the flag that tells whether a text input is active. A
 * chord is one 32-bit value with a GLFW key code in its low 16 bits and modifier bits above, and
 * Describe turns it into names joined by plus signs. A key without a name makes the whole text
 * empty.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Ui/TextInput/ShortcutChord.h"

namespace {

using namespace Oskeldar::Quorvane::Ui;
namespace Chord = ShortcutChord;

TEST(ShortcutChord, TextFormsAndTheKeyNameTable) {
    struct Case {
        std::uint32_t chord;
        const char* text;
    };
    // The names follow a fixed order whatever the order of the flags. The second case spells the
    // first as a number: Ctrl and Shift together are 0x30000, and S is 83.
    const Case cases[] = {
        {Chord::kCtrl | Chord::kShift | GLFW_KEY_S, "Ctrl+Shift+S"},
        {0x30000u | 83u, "Ctrl+Shift+S"},
        {GLFW_KEY_ESCAPE, "Escape"},
        {Chord::kSuper | Chord::kAlt | Chord::kShift | Chord::kCtrl | GLFW_KEY_F25, "Ctrl+Shift+Alt+Super+F25"},
        {Chord::kCtrl | GLFW_KEY_KP_ENTER | Chord::kTextInput, "Ctrl+KPEnter+TextInput"},
        {Chord::kAlt | GLFW_KEY_GRAVE_ACCENT, "Alt+GraveAccent"},
        {GLFW_KEY_PRINT_SCREEN, "PrintScreen"},
        {GLFW_KEY_KP_EQUAL, "KPEqual"},
        {GLFW_KEY_MENU, "Menu"},
        {GLFW_KEY_0, "0"},
        {GLFW_KEY_PAGE_DOWN, "PageDown"},
        {Chord::kCtrl, ""},                        // key code 0
        {Chord::kCtrl | GLFW_KEY_LEFT_SHIFT, ""},  // a modifier key has no name
        {GLFW_KEY_WORLD_1, ""},
        {Chord::kTextInput | 0xFFFFu, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Chord::Describe(c.chord), c.text) << std::hex << c.chord;

    EXPECT_EQ(Chord::KeyNameCount(), 110u);
    std::set<std::string> names;
    std::uint32_t named = 0;
    // Tries every code that fits in the 16 key bits, so a stray name outside the GLFW range is
    // found as well.
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        if (const char* n = Chord::KeyName(code)) {
            ++named;
            // insert reports false for a name already seen; two keys sharing a name could not be
            // told apart in the text.
            EXPECT_TRUE(names.insert(n).second) << n;
            EXPECT_LE(code, static_cast<std::uint32_t>(GLFW_KEY_LAST));
        }
    }
    EXPECT_EQ(named, 110u);
}

TEST(ShortcutChord, TextInputFlag) {
    UiTextInputActive::Set(true);
    EXPECT_TRUE(UiTextInputActive::Get());
    // Also leaves the flag off for tests that run later in the same process.
    UiTextInputActive::Set(false);
    EXPECT_FALSE(UiTextInputActive::Get());
}

}  // namespace
