#pragma once
// List marker text: a counter value in a list style (decimal, leading-zero decimal,
// alphabetic, Greek, Roman, the bullet shapes), shared by generated content and the page
// translation's list markers, and the HTML integer of `start` and `value`. Pure
// functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Compile {

// Every format fits: at most 20 bytes of decimal or 28 of Greek letters.
struct MarkerText {
    char text[32];
    std::uint32_t length = 0;
    std::string_view View() const noexcept { return {text, length}; }
};

// Appends the value's text in the list style named by a CSS keyword id.
void FormatMarker(std::int64_t value, std::uint16_t keyword, MarkerText& out) noexcept;
void AppendMarker(std::int64_t value, std::uint16_t keyword, std::string& out);
std::string_view FormatMarkerText(std::int64_t value, std::uint16_t keyword, MarkerText& out) noexcept;
// Bijective base-k digits of n >= 1 over `symbols` (k symbols of `width` bytes each).
void FormatAlphabetic(std::int64_t n, const char* symbols, std::uint32_t k, std::uint32_t width,
                      MarkerText& out) noexcept;

// Leading whitespace, one optional "+", an optional "-", digits; clamped to 32 bits.
std::optional<std::int32_t> ParseHtmlInteger(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
