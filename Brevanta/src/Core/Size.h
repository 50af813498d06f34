#pragma once
// "WxH" sizes of the command line and of script files.
#include <optional>
#include <string_view>

#include "Core/Viewport.h"

namespace Oskeldar::Brevanta::Tool {

// Two runs of ASCII digits joined by the first lower-case 'x', each 1 to 65535. The
// viewport carries the size, font size 16, ratio 1, and the mobile flag below 768 wide.
std::optional<Target::QuorvaneUi::Viewport> ParseSize(std::string_view text) noexcept;

}  // namespace Oskeldar::Brevanta::Tool
