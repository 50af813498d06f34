#include "Compile/Markers.h"

#include <charconv>

namespace Oskeldar::Brevanta::Compile {

namespace {

enum Keyword : std::uint16_t {
    kCircle = 58, kDecimal = 86, kDecimalLeadingZero = 87, kDisc = 92, kLowerAlpha = 209, kLowerGreek = 211,
    kLowerLatin = 212, kLowerRoman = 213, kNone = 256, kSquare = 387, kUpperAlpha = 448, kUpperLatin = 450,
    kUpperRoman = 451,
};

constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The 24 letters without final sigma, two UTF-8 bytes each.
constexpr char kGreek[] = "αβγδεζηθικλμνξοπρστυφχψω";
static_assert(sizeof kGreek - 1 == 48);

void Append(MarkerText& out, std::string_view s) noexcept {
    for (char c : s)
        if (out.length < sizeof out.text) out.text[out.length++] = c;
}

void Decimal(std::int64_t n, MarkerText& out) noexcept {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    Append(out, std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

void Roman(std::int64_t n, bool upper, MarkerText& out) noexcept {
    static constexpr std::pair<int, const char*> kPairs[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
    };
    for (const auto& [v, s] : kPairs) {
        while (n >= v) {
            for (const char* p = s; *p; ++p) Append(out, std::string_view(upper ? &kUpper[*p - 'a'] : p, 1));
            n -= v;
        }
    }
}

}  // namespace

void FormatAlphabetic(std::int64_t n, const char* symbols, std::uint32_t k, std::uint32_t width,
                      MarkerText& out) noexcept {
    std::uint32_t digits[64];
    std::uint32_t count = 0;
    while (n > 0 && count < 64) {
        digits[count++] = static_cast<std::uint32_t>((n - 1) % k);
        n = (n - 1) / k;
    }
    while (count > 0) Append(out, std::string_view(symbols + digits[--count] * width, width));
}

void FormatMarker(std::int64_t n, std::uint16_t keyword, MarkerText& out) noexcept {
    switch (keyword) {
        case kDisc: Append(out, "•"); return;
        case kCircle: Append(out, "◦"); return;
        case kSquare: Append(out, "▪"); return;
        case kNone: return;
        case kDecimalLeadingZero:
            if (n >= -9 && n <= 9) {
                Append(out, n < 0 ? "-0" : "0");
                const char digit = static_cast<char>('0' + (n < 0 ? -n : n));
                Append(out, std::string_view(&digit, 1));
                return;
            }
            break;
        case kLowerAlpha:
        case kLowerLatin:
            if (n >= 1) return FormatAlphabetic(n, kLower, 26, 1, out);
            break;
        case kUpperAlpha:
        case kUpperLatin:
            if (n >= 1) return FormatAlphabetic(n, kUpper, 26, 1, out);
            break;
        case kLowerGreek:
            if (n >= 1) return FormatAlphabetic(n, kGreek, 24, 2, out);
            break;
        case kLowerRoman:
        case kUpperRoman:
            if (n >= 1 && n <= 3999) return Roman(n, keyword == kUpperRoman, out);
            break;
        default: break;
    }
    Decimal(n, out);
}

void AppendMarker(std::int64_t value, std::uint16_t keyword, std::string& out) {
    MarkerText t;
    FormatMarker(value, keyword, t);
    out.append(t.text, t.length);
}

std::string_view FormatMarkerText(std::int64_t value, std::uint16_t keyword, MarkerText& out) noexcept {
    out.length = 0;
    FormatMarker(value, keyword, out);
    return out.View();
}

std::optional<std::int32_t> ParseHtmlInteger(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t first = i;
    // Magnitudes up to 2^63 (the most negative 64-bit value) are kept exactly.
    const std::uint64_t limit = negative ? (std::uint64_t(1) << 63) : (std::uint64_t(1) << 63) - 1;
    std::uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
        if (v > (limit - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    if (i == first) return std::nullopt;
    if (negative) return v >= 2147483648ull ? INT32_MIN : -static_cast<std::int32_t>(v);
    return v >= 2147483647ull ? INT32_MAX : static_cast<std::int32_t>(v);
}

}  // namespace Oskeldar::Brevanta::Compile
