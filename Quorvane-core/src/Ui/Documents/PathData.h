#pragma once
// The strict decimal number reader shared by the vector lines and the style values, and
// the SVG-style path data parser that drives a VectorPathBuilder.
#include <optional>
#include <string>
#include <string_view>

#include "Ui/Media/Vector/VectorData.h"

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

namespace UiStyleParser {
// A position in path data; numbers are read from pos on.
struct PathDataReader {
    std::string_view text;
    size_t pos = 0;
};
// Reads x then y (blanks, tabs, line breaks, form feeds and commas skipped before each);
// a relative point adds the current one. False when either number is missing.
bool ReadPathPoint(PathDataReader& reader, const double current[2], bool relative, double out[2]);
}  // namespace UiStyleParser

namespace PathData {
// Reads d= path data into the builder; the caller begins and ends the path around it.
bool Parse(std::string_view d, VectorPathBuilder& builder, std::string& message);
}  // namespace PathData

}  // namespace Oskeldar::Quorvane::Ui
