#pragma once
// The built-in user-agent style sheet: the default rendering of HTML elements, the first
// sheet of every page.
#include <string_view>

namespace Oskeldar::Brevanta::Css {

// The sheet's UTF-8 text (7,613 bytes); never modified or freed.
std::string_view UserAgentStyleSheet() noexcept;
// The rules a quirks-mode document adds after it (HTML's rendering rules for that mode).
std::string_view QuirksModeStyleSheet() noexcept;

}  // namespace Oskeldar::Brevanta::Css
