#pragma once
// The layout width of a page compiled for a phone-sized tab, from its viewport `meta`
// elements: device-width, a fixed width or an initial scale; 980 without one. A desktop
// viewport passes through unchanged. Pure functions; any thread.
#include <cstdint>
#include <string_view>

#include "Core/Viewport.h"
#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Compile {

struct ViewportContent {
    double width = 0;
    std::uint8_t hasWidth = 0;
    double initialScale = 0;
    std::uint8_t hasScale = 0;
};

ViewportContent ParseViewportContent(std::string_view content, std::uint32_t deviceWidth,
                                     std::uint32_t deviceHeight) noexcept;
// Writes only width and height; every other field is copied.
Target::QuorvaneUi::Viewport ApplyViewportMeta(const Html::DomStorage& document,
                                               const Target::QuorvaneUi::Viewport& input) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
