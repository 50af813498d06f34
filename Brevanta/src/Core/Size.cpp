#include "Core/Size.h"

#include <charconv>
#include <cstdint>

namespace Oskeldar::Brevanta::Tool {
namespace {

std::optional<std::uint32_t> SideValue(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (v < 1 || v > 65535) return std::nullopt;
    return v;
}

}  // namespace

std::optional<Target::QuorvaneUi::Viewport> ParseSize(std::string_view text) noexcept {
    size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = SideValue(text.substr(0, x));
    auto h = SideValue(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    Target::QuorvaneUi::Viewport v;
    v.width = *w;
    v.height = *h;
    v.font_size = 16.0f;
    v.device_pixel_ratio = 1.0f;
    v.mobile = *w < 768 ? 1 : 0;
    return v;
}

}  // namespace Oskeldar::Brevanta::Tool
