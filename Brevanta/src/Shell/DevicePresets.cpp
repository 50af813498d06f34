#include "Shell/DevicePresets.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Brevanta::Browser {
namespace {

std::uint32_t RoundDivide(std::uint32_t pixels, double scale) {
    double v = std::round(static_cast<double>(pixels) / scale);  // halves away from zero
    if (!(v >= 1.0)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

LogicalSize ToLogicalSize(std::uint32_t pixel_width, std::uint32_t pixel_height, float dpi_scale) noexcept {
    double s = dpi_scale > 0.0f ? static_cast<double>(dpi_scale) : 1.0;
    LogicalSize out;
    out.width = RoundDivide(pixel_width, s);
    out.height = RoundDivide(pixel_height, s);
    out.scaled = (out.width != pixel_width || out.height != pixel_height) ? 1 : 0;
    return out;
}

Target::QuorvaneUi::Viewport ComputeTabViewport(const WindowExtent& window, const DeviceScreen& device,
                                                std::uint8_t media_preferences) noexcept {
    Target::QuorvaneUi::Viewport v;
    if (device.enabled && device.width != 0 && device.height != 0) {
        v.width = device.width;
        v.height = device.height;
        v.mobile = 1;
    } else {
        v.width = std::max<std::uint32_t>(1, window.width);
        std::uint64_t floor = static_cast<std::uint64_t>(window.toolbar_height) + 1;
        std::uint64_t h = std::max<std::uint64_t>(window.height, floor);
        v.height = static_cast<std::uint32_t>(h - window.toolbar_height);
        v.mobile = 0;
    }
    v.font_size = 16.0f;
    v.modern_image_formats = 1;
    v.compile_pass = 1;
    v.device_pixel_ratio = 1.0f;
    v.media_preferences = media_preferences;
    return v;
}

}  // namespace Oskeldar::Brevanta::Browser
