#pragma once
// Computed values as text for people and reports (the element picker, the page
// translation's lists): never parsed again, so strings and urls are not escaped.
#include <cstdint>
#include <string>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Css {

class StyleContext;

std::string SerializeCssValue(const StyleContext& context, CssValue value);
// A property's value as CSSOM writes it: a list-valued property whose grammar separates its
// items with commas (font-family, the background and mask layers, shadows, transitions,
// ...) keeps the commas between its top-level items; any other value as above.
std::string SerializeCssValue(const StyleContext& context, uint16_t property, CssValue value);
// Whether the property's items are separated by commas.
bool IsCommaListProperty(uint16_t property);
// The exact decimal expansion of v / scale, without trailing zeros.
std::string FormatFixedPoint(int32_t v, uint32_t scale);
// The shortest round-trip digits, in fixed notation for moderate exponents.
std::string FormatFloat(float x);
// "#rrggbbaa", lower case.
std::string FormatHexColor(uint32_t rgba);

}  // namespace Oskeldar::Brevanta::Css
