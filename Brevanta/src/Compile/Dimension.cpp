#include "Compile/Dimension.h"

#include <charconv>

#include "Cascade/CascadeRun.h"
#include "Compile/HtmlSpace.h"

namespace Oskeldar::Brevanta::Compile {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<DimensionValue> ParseDimensionValue(std::string_view text) noexcept {
    std::size_t b = 0, e = text.size();
    while (b < e && IsHtmlSpace(text[b])) ++b;
    while (e > b && IsHtmlSpace(text[e - 1])) --e;
    const std::string_view s = text.substr(b, e - b);
    std::size_t digits = 0;
    std::uint64_t v = 0;
    while (digits < s.size() && IsDigit(s[digits])) {
        v = v * 10 + static_cast<std::uint64_t>(s[digits] - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;  // overflow fails rather than saturating
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    std::size_t end = digits;
    if (end + 1 < s.size() && s[end] == '.' && IsDigit(s[end + 1])) {
        end += 2;
        while (end < s.size() && IsDigit(s[end])) ++end;
    }
    DimensionValue out;
    out.integer = static_cast<std::uint32_t>(v);
    out.numberText = s.substr(0, end);
    out.percent = end < s.size() && s[end] == '%';
    return out;
}

std::optional<std::uint32_t> ParseDimensionInteger(std::string_view text) noexcept {
    const auto v = ParseDimensionValue(text);
    if (!v || v->percent) return std::nullopt;
    return v->integer;
}

std::optional<std::uint32_t> ParseHtmlUnsigned(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\f' || text[i] == '\r'))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t first = i;
    std::uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + std::uint64_t(text[i] - '0');
        if (n >= 0xFFFFFFFFull) return std::nullopt;
    }
    if (i == first) return std::nullopt;
    return std::uint32_t(n);
}

std::string_view ModelStageName(std::uint8_t mode) noexcept { return mode == 1 ? "orbit" : "none"; }

Css::CssValue DimensionToCssValue(const DimensionValue& value) noexcept {
    double d = 0;
    std::from_chars(value.numberText.data(), value.numberText.data() + value.numberText.size(), d);
    return Css::MakeLengthOrPercentage(d, value.percent);
}

std::size_t DimensionDeclarationLength(std::string_view propertyWithColon, const DimensionValue& value) noexcept {
    return propertyWithColon.size() + value.numberText.size() + (value.percent ? 1 : 2) + 1;
}

}  // namespace Oskeldar::Brevanta::Compile
