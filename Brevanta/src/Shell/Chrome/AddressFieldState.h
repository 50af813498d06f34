#pragma once
// What the chrome needs to draw the address field, and the code-point step used to walk
// its text. Returned by value by the field; the text view lives until the field changes.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Browser {

struct AddressFieldState {
    std::string_view text;
    std::uint32_t caret = 0;   // byte offset
    std::uint32_t anchor = 0;  // byte offset of the selection's other end
    bool focused = false;
};

// The text length at or past the end; else one byte on, then over continuation bytes.
inline std::uint32_t NextUtf8Boundary(std::string_view text, std::uint32_t offset) noexcept {
    const auto size = static_cast<std::uint32_t>(text.size());
    if (offset >= size) return size;
    ++offset;
    while (offset < size && (static_cast<unsigned char>(text[offset]) & 0xC0u) == 0x80u) ++offset;
    return offset;
}

}  // namespace Oskeldar::Brevanta::Browser
