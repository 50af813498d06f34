#pragma once
// The legacy attribute values behind the presentational hints (DomView::PresentationalHints):
// colours as `bgcolor`, `text` and `font color` give them, and `font size`. Pure functions;
// any thread.
#include <optional>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Compile {

// "#rrggbb" for a colour name or any other text; nothing for an empty value or "transparent".
std::optional<std::string> ParseLegacyColor(std::string_view text);
// The font-size keyword of `font size` ("3", "+1", "-2"), clamped to 1..7.
std::optional<std::string_view> ParseLegacyFontSize(std::string_view text);

}  // namespace Oskeldar::Brevanta::Compile
