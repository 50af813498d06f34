#pragma once
// HTML's ASCII whitespace (TAB, LF, FF, CR, SPACE), the separator of attribute values.
#include <string_view>

namespace Oskeldar::Brevanta::Compile {

constexpr bool IsHtmlSpace(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

constexpr std::string_view TrimHtmlSpace(std::string_view s) noexcept {
    while (!s.empty() && IsHtmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsHtmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace Oskeldar::Brevanta::Compile
