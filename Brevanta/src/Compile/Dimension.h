#pragma once
// The `width` and `height` attribute values of img, video, iframe, embed and object: a
// non-negative number, optionally a percentage. Pure functions over a byte view; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Css/CssValue.h"

namespace Oskeldar::Brevanta::Compile {

struct DimensionValue {
    std::uint32_t integer = 0;    // the leading digits
    std::string_view numberText;  // the digits, and "." with the digits after it when there are any
    bool percent = false;         // the byte after the number text is "%"
};

std::optional<DimensionValue> ParseDimensionValue(std::string_view text) noexcept;
// The integer of a value that parsed and is not a percentage.
std::optional<std::uint32_t> ParseDimensionInteger(std::string_view text) noexcept;
// An HTML non-negative integer: leading white space, an optional "+", then digits; the
// rest is ignored. Nothing for no digits, a minus sign, or a value of 2^32 - 1 or more.
std::optional<std::uint32_t> ParseHtmlUnsigned(std::string_view text) noexcept;
// The name a model row's stage mode writes: "orbit" for 1, else "none".
std::string_view ModelStageName(std::uint8_t mode) noexcept;
// A percentage when percent is set, else a length in px, from the correctly rounded number text.
Css::CssValue DimensionToCssValue(const DimensionValue& value) noexcept;
// Length of "<property:><number><px|%>;" as the DOM view's hint declarations count it.
std::size_t DimensionDeclarationLength(std::string_view propertyWithColon, const DimensionValue& value) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
