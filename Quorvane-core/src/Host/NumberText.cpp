#include "Host/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Oskeldar::Quorvane {
namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// from_chars reports a value outside the float range without a value, where strtof gives
// an infinity above it and zero below it. Out of range means far above 1 or far below,
// so the power of the leading non-zero digit (plus the exponent) tells the two apart.
bool AboveOne(const char* p, const char* end, bool hex) {
    long long before = 0, index = 0, first = -1;
    bool point = false;
    for (; p < end; ++p) {
        if (*p == '.') { point = true; continue; }
        if (!(hex ? IsHexDigit(*p) : IsDigit(*p))) break;
        if (!point) ++before;
        if (first < 0 && *p != '0') first = index;
        ++index;
    }
    long long exponent = 0;
    if (p < end) {  // the exponent marker; from_chars stopped after a complete exponent
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && IsDigit(*p); ++p)
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    const long long lead = (before - 1 - first) * (hex ? 4 : 1);
    return first >= 0 && lead + exponent > 0;
}

// The end of a hexadecimal float's text after "0x": digits, a point, digits, and a binary
// exponent only when a digit follows its optional sign. libstdc++ 12 also takes "p+-5" as
// an exponent, so the span is cut here before it converts.
const char* HexFloatEnd(const char* p, const char* end) {
    while (p < end && IsHexDigit(*p)) ++p;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsHexDigit(*p)) ++p;
    }
    if (p < end && (*p == 'p' || *p == 'P')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) ++q;
            return q;
        }
    }
    return p;
}

// "nan(...)" carries its sequence into the quiet NaN's low 22 bits when the whole sequence
// is one unsigned number in C notation (decimal, 0 octal, 0x hexadecimal; an overflow
// saturates), as glibc does; any other sequence gives the plain quiet NaN.
float NanWithPayload(const char* open, const char* close) {
    const char* p = open + 1;
    unsigned base = 10;
    if (close - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2])) {
        base = 16;
        p += 2;
    } else if (p < close && *p == '0') {
        base = 8;
    }
    uint64_t value = 0;
    bool saturated = false;
    for (; p < close; ++p) {
        unsigned d;
        if (IsDigit(*p)) d = unsigned(*p - '0');
        else if (*p >= 'a' && *p <= 'z') d = unsigned(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'Z') d = unsigned(*p - 'A' + 10);
        else d = 99;
        if (d >= base) return std::numeric_limits<float>::quiet_NaN();
        if (value > (UINT64_MAX - d) / base) saturated = true;
        else value = value * base + d;
    }
    if (saturated) value = UINT64_MAX;
    const uint32_t bits = 0x7FC00000u | uint32_t(value & 0x3FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

bool ReadFloatText(std::string_view text, float& out, size_t* used, bool* outOfRange) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end && IsCSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p == '+' || *p == '-') return false;  // from_chars would take a second '-'
    float value = 0.0f;
    std::from_chars_result r{p, std::errc::invalid_argument};
    bool hex = false;
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (IsHexDigit(p[2]) || (p[2] == '.' && end - p >= 4 && IsHexDigit(p[3])))) {
        hex = true;
        r = std::from_chars(p + 2, HexFloatEnd(p + 2, end), value, std::chars_format::hex);
    } else {
        r = std::from_chars(p, end, value, std::chars_format::general);
    }
    if (r.ptr == p || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return false;
    if (r.ec == std::errc::result_out_of_range)
        value = AboveOne(hex ? p + 2 : p, r.ptr, hex) ? std::numeric_limits<float>::infinity() : 0.0f;
    if (!hex && r.ec == std::errc() && std::isnan(value) && r.ptr[-1] == ')') {
        const char* open = r.ptr - 1;
        while (*open != '(') --open;
        value = NanWithPayload(open, r.ptr - 1);
    }
    out = negative ? -value : value;
    if (used) *used = size_t(r.ptr - begin);
    if (outOfRange) *outOfRange = r.ec == std::errc::result_out_of_range;
    return true;
}

bool ReadUnsignedText(std::string_view text, uint32_t& out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + uint64_t(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    out = uint32_t(value);
    return true;
}

}  // namespace Oskeldar::Quorvane
