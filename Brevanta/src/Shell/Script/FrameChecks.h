#pragma once
// Pixel and geometry judgements of script runs over captured frames: RGBA8, rows of
// width x 4 bytes, positions in DIPs turned into pixels by the window's DPI scale.
// Frames are at most a window's back buffer (a few megapixels); one pass each.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Shell/Chrome/ChromeModel.h"

namespace Oskeldar::Brevanta::Browser {

struct ScriptRect {
    float x = 0, y = 0, w = 0, h = 0;  // DIPs
};

// The share (0 to 1) of the rectangle's pixels whose red, green or blue differs by more
// than 8; 0 for frames of different sizes or an empty rectangle.
double ChangedPixelFraction(std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                            std::uint32_t width, const ScriptRect& rect, float scale) noexcept;
// Pixels inside the rectangle whose brightest of red, green and blue is at least 176.
std::uint64_t CountIconPixels(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                              const ScriptRect& rect, float scale) noexcept;
// Every item starts at x >= 0 and ends at most half a DIP past the window width.
bool ChromeItemsFit(std::span<const ChromeItem> items, float window_width) noexcept;
bool EqualOptionalRects(const std::optional<ScriptRect>& a, const std::optional<ScriptRect>& b) noexcept;
// "x,y wxh" with one decimal each, or "nowhere".
std::string FormatRect(const std::optional<ScriptRect>& rect);
std::string FormatOneDecimal(double value);

}  // namespace Oskeldar::Brevanta::Browser
