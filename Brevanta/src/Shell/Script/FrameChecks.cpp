#include "Shell/Script/FrameChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Oskeldar::Brevanta::Browser {
namespace {

struct PixelBounds {
    std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
};

// Truncated towards zero and clamped to the frame; empty when nothing lies inside.
std::uint64_t ClampEdge(double v, std::uint64_t limit) noexcept {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::uint64_t>(v);
}

PixelBounds Bounds(const ScriptRect& r, float scale, std::uint64_t width, std::uint64_t rows) noexcept {
    const double s = scale;
    PixelBounds b;
    b.left = ClampEdge(double(r.x) * s, width);
    b.right = ClampEdge((double(r.x) + r.w) * s, width);
    b.top = ClampEdge(double(r.y) * s, rows);
    b.bottom = ClampEdge((double(r.y) + r.h) * s, rows);
    return b;
}

}  // namespace

double ChangedPixelFraction(std::span<const std::uint8_t> before, std::span<const std::uint8_t> now,
                            std::uint32_t width, const ScriptRect& rect, float scale) noexcept {
    const std::uint64_t stride = std::uint64_t{width} * 4;
    const std::uint64_t rows = width == 0 ? 0 : before.size() / stride;
    if (before.size() != now.size() || rows == 0) return 0;
    const PixelBounds b = Bounds(rect, scale, width, rows);
    std::uint64_t counted = 0, changed = 0;
    for (std::uint64_t row = b.top; row < b.bottom; ++row)
        for (std::uint64_t col = b.left; col < b.right; ++col) {
            const std::uint64_t at = row * stride + col * 4;
            ++counted;
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(before[at + c]) - int(now[at + c])) > 8) {
                    ++changed;
                    break;
                }
        }
    return counted == 0 ? 0 : double(changed) / double(counted);
}

std::uint64_t CountIconPixels(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                              const ScriptRect& rect, float scale) noexcept {
    const std::uint64_t stride = std::uint64_t{width} * 4;
    // A frame shorter than its stated height counts only the rows it holds.
    const std::uint64_t rows = width == 0 ? 0 : std::min<std::uint64_t>(height, frame.size() / stride);
    const PixelBounds b = Bounds(rect, scale, width, rows);
    std::uint64_t count = 0;
    for (std::uint64_t row = b.top; row < b.bottom; ++row)
        for (std::uint64_t col = b.left; col < b.right; ++col) {
            const std::uint64_t at = row * stride + col * 4;
            if (std::max({frame[at], frame[at + 1], frame[at + 2]}) >= 176) ++count;
        }
    return count;
}

bool ChromeItemsFit(std::span<const ChromeItem> items, float window_width) noexcept {
    for (const ChromeItem& item : items)
        if (!(item.x >= 0) || !(item.x + item.w <= window_width + 0.5f)) return false;
    return true;
}

bool EqualOptionalRects(const std::optional<ScriptRect>& a, const std::optional<ScriptRect>& b) noexcept {
    if (!a || !b) return !a && !b;
    return a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h;
}

std::string FormatOneDecimal(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

std::string FormatRect(const std::optional<ScriptRect>& rect) {
    if (!rect) return "nowhere";
    return FormatOneDecimal(rect->x) + "," + FormatOneDecimal(rect->y) + " " + FormatOneDecimal(rect->w) + "x" +
           FormatOneDecimal(rect->h);
}

}  // namespace Oskeldar::Brevanta::Browser
