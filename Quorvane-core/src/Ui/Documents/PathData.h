#pragma once
// The strict decimal number reader shared by the vector lines and the style values, and
// the SVG-style path data parser that drives a VectorPathBuilder.
#include <optional>
#include <string>
#include <string_view>

#include "Ui/Documents/VectorData.h"

namespace Oskeldar::Quorvane::Ui {

namespace UiDoc {
// The whole range must be one number: sign, digits with at most one point, optional
// exponent. Keeps 19 significant digits; non-finite results fail.
std::optional<double> ParseNumberText(const char* first, const char* end);
inline std::optional<double> ParseNumberText(std::string_view text) {
    return ParseNumberText(text.data(), text.data() + text.size());
}
// ParseNumberText over the whole text, accepted only when finite as a 32-bit float.
std::optional<float> ReadFloat(std::string_view text);
}  // namespace UiDoc

namespace PathData {
// Reads d= path data into the builder; the caller begins and ends the path around it.
bool Parse(std::string_view d, VectorPathBuilder& builder, std::string& message);
}  // namespace PathData

}  // namespace Oskeldar::Quorvane::Ui
