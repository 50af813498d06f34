#pragma once
// Device mode presets and how a tab's viewport follows the window.
#include <array>
#include <cstdint>
#include <string_view>

#include "Core/Viewport.h"

namespace Oskeldar::Brevanta::Browser {

struct DevicePreset {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
};

// In the order the device menu lists them.
inline constexpr std::array<DevicePreset, 4> kDevicePresets = {{
    {"Phone", 390, 844},
    {"Small phone", 375, 667},
    {"Large phone", 430, 932},
    {"Narrow phone", 360, 800},
}};

inline constexpr std::uint32_t kToolbarHeight = 76;

struct DeviceScreen {
    std::uint8_t enabled = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t toolbar_height = kToolbarHeight;
    std::uint8_t scaled = 0;
};

struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t scaled = 0;
};

LogicalSize ToLogicalSize(std::uint32_t pixel_width, std::uint32_t pixel_height, float dpi_scale) noexcept;

// The tab's viewport before the device pixel ratio is filled in (left at 1).
// `media_preferences` is the reader's preference features, packed as Css/MediaQuery.h says.
Target::QuorvaneUi::Viewport ComputeTabViewport(const WindowExtent& window, const DeviceScreen& device,
                                                std::uint8_t media_preferences = 0) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
