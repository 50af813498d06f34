#pragma once
// ASCII case folding and hex digits, the one home for the engine and the browser. Protocol names, tags,
// SQL words and labels fold only A-Z; bytes 0x80 and above compare as they are, so UTF-8
// text is never folded by locale.
#include <cstddef>
#include <string_view>

namespace Oskeldar::Quorvane {

constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

constexpr bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The value of an ASCII hex digit of either case, -1 for any other byte.
constexpr int AsciiHexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool IsAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// ASCII whitespace as the web's standards mean it (https://infra.spec.whatwg.org/#ascii-whitespace):
// tab, line feed, form feed, carriage return and space, but not the vertical tab.
constexpr bool IsAsciiWhitespace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// HTTP's optional white space (RFC 9110 section 5.6.3): spaces and tabs.
constexpr bool IsSpaceOrTab(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr std::string_view SkipSpaceTab(std::string_view s) noexcept {
    while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
    return s;
}

constexpr std::string_view TrimSpaceTab(std::string_view s) noexcept {
    while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace Oskeldar::Quorvane
