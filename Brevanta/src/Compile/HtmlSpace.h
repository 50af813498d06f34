#pragma once
// HTML's ASCII whitespace (TAB, LF, FF, CR, SPACE), the separator of attribute values.
#include <string_view>

#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Compile {

constexpr auto IsHtmlSpace = Quorvane::IsAsciiWhitespace;

constexpr std::string_view TrimHtmlSpace(std::string_view s) noexcept {
    while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace Oskeldar::Brevanta::Compile
