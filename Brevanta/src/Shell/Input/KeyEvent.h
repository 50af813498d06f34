#pragma once
// The keys the browser tells apart and one key press as the window layer queues it.
#include <cstdint>
#include <string>

namespace Oskeldar::Brevanta::Browser {

enum class KeyKind : std::uint8_t {
    Text = 0,           // no key: the event carries typed text
    LetterOrDigit = 1,  // key holds the upper-case ASCII letter or the digit
    Enter = 2,
    Escape = 3,
    Tab = 4,
    Backspace = 5,
    Delete = 6,
    Left = 7,
    Right = 8,
    Up = 9,
    Down = 10,
    Home = 11,
    End = 12,
    PageUp = 13,
    PageDown = 14,
    Space = 15,
    F4 = 16,
    F5 = 17,
    F6 = 18,
    F11 = 19,
    F12 = 20,
    BrowserBack = 21,
    BrowserForward = 22,
    BrowserRefresh = 23,
};

struct KeyEvent {
    KeyKind kind = KeyKind::Text;
    std::uint8_t key = 0;
    bool ctrl = false, shift = false, alt = false;
    std::string text;  // UTF-8, only for Text events
};

}  // namespace Oskeldar::Brevanta::Browser
