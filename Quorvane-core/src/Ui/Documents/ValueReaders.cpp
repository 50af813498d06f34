#include "Ui/Documents/ValueReaders.h"

#include <cmath>

#include "Ui/Documents/PathData.h"
#include "Host/AsciiText.h"
#include "Ui/Tables/UiEncode.h"

namespace Oskeldar::Quorvane::Ui {

int32_t UiLength::FromPx(double px) { return UiEncode::BoxLengthFromPx(px); }

namespace UiDoc {
namespace {


std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

void SetPct(UiDocDecl& d, int index, bool on) {
    if (on) d.box.box_pct |= 1u << index;
    else d.box.box_pct &= ~(1u << index);
}

// The exact box length of a decimal: fraction for a percentage, 1/64 px otherwise.
int32_t ToBoxLength(double value, bool percent) {
    return percent ? FractionToFixed24(value / 100.0) : UiLength::FromPx(value);
}

}  // namespace

bool ReadDecimal(std::string_view t, double& value, bool& percent) {
    size_t p = 0;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
        negative = t[p] == '-';
        ++p;
    }
    const size_t numberStart = p;
    size_t digits = 0;
    while (p < t.size() && IsAsciiDigit(t[p])) {
        ++p;
        ++digits;
    }
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && IsAsciiDigit(t[p])) {
            ++p;
            ++digits;
        }
    }
    if (digits == 0) return false;
    const size_t numberEnd = p;
    percent = false;
    if (p < t.size() && t[p] == '%') {
        percent = true;
        ++p;
    }
    if (p != t.size()) return false;
    // Correctly rounded for the short decimals documents carry, so that values such as
    // 32767.984375 come out exact; only an absurdly long digit run overflows.
    std::optional<double> v = ParseNumberText(t.substr(numberStart, numberEnd - numberStart));
    const double magnitude = v ? *v : HUGE_VAL;
    value = negative ? -magnitude : magnitude;
    return true;
}

bool ReadNumber(std::string_view text, float& value, bool& percent) {
    double v = 0.0;
    if (!ReadDecimal(text, v, percent)) return false;
    value = static_cast<float>(percent ? v / 100.0 : v);
    return true;
}

bool ReadInteger(std::string_view t, int64_t min, int64_t max, int64_t& value) {
    size_t p = 0;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
        negative = t[p] == '-';
        ++p;
    }
    if (p >= t.size()) return false;
    constexpr int64_t kCap = (int64_t{1} << 48) - 1;
    int64_t v = 0;
    for (; p < t.size(); ++p) {
        if (!IsAsciiDigit(t[p])) return false;
        if (v < kCap) v = v * 10 + (t[p] - '0');
    }
    if (negative) v = -v;
    if (v < min || v > max) return false;
    value = v;
    return true;
}

bool ReadBool(std::string_view t, uint8_t& value) {
    if (t == "1" || t == "true") { value = 1; return true; }
    if (t == "0" || t == "false") { value = 0; return true; }
    return false;
}

bool ReadNumberList(std::string_view text, size_t n, float* out) {
    const std::vector<std::string_view> pieces = SplitCommas(text);
    if (pieces.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        bool pct = false;
        if (!ReadNumber(pieces[i], out[i], pct) || pct) return false;
    }
    return true;
}

bool ReadPackedColour(std::string_view text, uint32_t& rgba) {
    float c[4];
    if (!ReadNumberList(text, 4, c)) return false;
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const double v = std::isnan(c[i]) ? 0.0 : std::min(1.0, std::max(0.0, static_cast<double>(c[i])));
        out |= static_cast<uint32_t>(std::round(v * 255.0)) << (8 * i);
    }
    rgba = out;
    return true;
}

bool ReadPlainFloat(std::string_view text, float& value) {
    bool pct = false;
    return ReadNumber(text, value, pct) && !pct;
}

bool ReadPxNumber(std::string_view text, float& value) {
    if (text.size() <= 2 || text.substr(text.size() - 2) != "px") return false;
    return ReadPlainFloat(text.substr(0, text.size() - 2), value);
}

int32_t FractionToFixed24(double f) { return UiEncode::BoxLengthFromFraction(f); }

// The values the cells will hold, read back.
float Quantize64(double px) { return static_cast<float>(UiEncode::Length64(px) / 64.0); }

float QuantizeLineHeight(uint8_t kind, float value) {
    if (kind != 2 && kind != 3) return 0.0f;
    return static_cast<float>(UiEncode::LineHeight(kind, value) / (kind == 2 ? 1000.0 : 64.0));
}

bool FindKeyword(std::string_view text, const KeywordTable& table, uint8_t& code) {
    for (const auto& [name, value] : table) {
        if (text == name) {
            code = value;
            return true;
        }
    }
    return false;
}

bool ReadBorderWidth(std::string_view text, uint16_t& width) {
    double v = 0.0;
    bool pct = false;
    if (!ReadDecimal(text, v, pct) || pct || v < 0.0) return false;
    const double q = std::floor(v * 64.0 + 0.5);
    width = q <= 0.0 ? 0 : q >= 65535.0 ? 65535 : static_cast<uint16_t>(q);
    return true;
}

bool ReadEdge(std::string_view text, int index, EdgeOptions o, UiDocDecl& d) {
    int32_t len = 0;
    bool pct = false;
    if (o.allow_auto && text == "auto") {
        len = UiBoxLen::kAuto;
    } else if (o.allow_content && text == "content") {
        len = UiBoxLen::kContent;
    } else {
        double v = 0.0;
        if (!ReadDecimal(text, v, pct)) return false;
        if (v < 0.0 && !o.allow_negative) return false;
        len = ToBoxLength(v, pct);
    }
    d.box.len[index] = len;
    SetPct(d, index, pct);
    d.box_given = 1;
    return true;
}

bool ReadSize(std::string_view text, int axis, UiDocDecl& d) {
    const int index = axis == 0 ? UiBoxLen::kWidth : UiBoxLen::kHeight;
    const uint8_t fracBit = axis == 0 ? 4 : 8;
    const uint8_t autoBit = axis == 0 ? 1 : 2;
    const int kwShift = axis == 0 ? 2 : 4;
    d.box.len[index] = UiBoxLen::kAuto;
    SetPct(d, index, false);
    d.size_keywords &= static_cast<uint8_t>(~(3u << kwShift));
    auto setAuto = [&](uint8_t keyword) {
        d.size_keywords |= static_cast<uint8_t>(keyword << kwShift);
        d.size_keywords |= autoBit;
        d.size[axis] = 0.0f;
        d.place_flags &= static_cast<uint8_t>(~fracBit);
    };
    if (text == "min-content") { setAuto(1); return true; }
    if (text == "max-content") { setAuto(2); return true; }
    if (text == "fit-content") { setAuto(3); return true; }
    if (text == "auto") { setAuto(0); return true; }
    double v = 0.0;
    bool pct = false;
    if (ReadDecimal(text, v, pct)) {
        const int32_t l = ToBoxLength(v, pct);
        if (!UiBoxLen::IsSaturated(l)) {
            d.size_keywords &= static_cast<uint8_t>(~autoBit);
            if (pct) d.place_flags |= fracBit;
            else d.place_flags &= static_cast<uint8_t>(~fracBit);
            const int64_t unit = pct ? 65536 : 64;
            const int64_t q = static_cast<int64_t>(l) / unit;
            if (static_cast<int64_t>(l) % unit != 0 || q < -32768 || q > 32767) {
                d.size[axis] = pct ? static_cast<float>(static_cast<double>(l) / 16777216.0)
                                   : static_cast<float>(static_cast<double>(l) / 64.0);
                d.box.len[index] = l;
                SetPct(d, index, pct);
                d.box_given = 1;
                return true;
            }
        }
    }
    // Compact form.
    float f = 0.0f;
    if (!ReadNumber(text, f, pct)) return false;
    d.size[axis] = f;
    if (pct) d.place_flags |= fracBit;
    else d.place_flags &= static_cast<uint8_t>(~fracBit);
    d.size_keywords &= static_cast<uint8_t>(~autoBit);
    return true;
}

bool ReadMaxSize(std::string_view text, int index, uint16_t& compact, double minimum, UiDocDecl& d) {
    d.box.len[index] = UiBoxLen::kAuto;
    SetPct(d, index, false);
    double v = 0.0;
    bool pct = false;
    if (!ReadDecimal(text, v, pct)) return false;
    const int32_t c = ToBoxLength(v, pct);
    if (v < 0.0 || UiBoxLen::IsSaturated(c)) return false;
    compact = pct ? 0 : static_cast<uint16_t>(std::round(std::min(65535.0, std::max(0.0, v))));
    if (!pct && v == std::floor(v) && v >= minimum && v <= 65535.0) return true;
    d.box.len[index] = c;
    SetPct(d, index, pct);
    d.box_given = 1;
    return true;
}

bool ReadMinSize(std::string_view text, int index, uint16_t& compact, uint16_t autoBit, UiDocDecl& d) {
    if (text == "auto") {
        compact = 0;
        d.box.box_flags |= autoBit;
        d.box_given = 1;
        return true;
    }
    if (!ReadMaxSize(text, index, compact, 0.0, d)) return false;
    d.box.box_flags &= static_cast<uint16_t>(~autoBit);
    return true;
}

bool ReadGap(std::string_view text, int index, uint16_t& compact, UiDocDecl& d) {
    d.box.len[index] = UiBoxLen::kAuto;
    SetPct(d, index, false);
    double v = 0.0;
    bool pct = false;
    if (!ReadDecimal(text, v, pct)) return false;
    const int32_t l = UiLength::FromPx(v);
    if (pct || UiBoxLen::IsSaturated(l) || v < 0.0 || v > 65535.0) return false;
    d.container_given = 1;
    compact = static_cast<uint16_t>(std::round(v));
    if (v != std::floor(v)) {
        d.box.len[index] = l;
        d.box_given = 1;
    }
    return true;
}

bool ReadFontSize(std::string_view text, uint16_t& whole, uint8_t& fraction, float& written) {
    float size = 0.0f;
    bool pct = false;
    if (!ReadNumber(text, size, pct) || pct || size < 0.0f || size >= 65535.0f) return false;
    double a = std::floor(static_cast<double>(size) * 256.0 + 0.5);
    if (a > static_cast<double>(0xFFFF00)) a = static_cast<double>(0xFFFF00);
    const uint32_t ai = static_cast<uint32_t>(a);
    whole = static_cast<uint16_t>(ai / 256);
    fraction = static_cast<uint8_t>(ai % 256);
    if (whole == 0 && fraction == 0) fraction = 1;
    written = size;
    return true;
}

bool ReadTranslate(std::string_view text, UiDocDecl& d) {
    const size_t comma = text.find(',');
    const std::string_view xs = text.substr(0, comma);
    double x = 0.0, y = 0.0;
    bool xp = false, yp = false;
    if (!ReadDecimal(xs, x, xp)) return false;
    if (comma != std::string_view::npos && !ReadDecimal(text.substr(comma + 1), y, yp)) return false;
    d.box.len[UiBoxLen::kTranslateX] = ToBoxLength(x, xp);
    d.box.len[UiBoxLen::kTranslateY] = ToBoxLength(y, yp);
    SetPct(d, UiBoxLen::kTranslateX, xp && x != 0.0);
    SetPct(d, UiBoxLen::kTranslateY, yp && y != 0.0);
    d.box_given = 1;
    return true;
}

bool ReadInlinePair(std::string_view text, float out[2]) {
    float v[2];
    if (!ReadNumberList(text, 2, v)) return false;
    out[0] = Quantize64(v[0]);
    out[1] = Quantize64(v[1]);
    return true;
}

bool ReadRatio(std::string_view text, float& ratio) {
    const size_t slash = text.find('/');
    double a = 0.0, b = 1.0;
    bool ap = false, bp = false;
    if (!ReadDecimal(text.substr(0, slash), a, ap) || ap) return false;
    if (slash != std::string_view::npos && (!ReadDecimal(text.substr(slash + 1), b, bp) || bp)) return false;
    if (!(a > 0.0) || !(b > 0.0)) return false;
    const float r = static_cast<float>(a / b);
    if (!std::isfinite(r) || !(r > 0.0f)) return false;
    ratio = r;
    return true;
}

bool ReadAspect(std::string_view text, UiDocDecl& d) {
    float r = 0.0f;
    if (text.size() >= 5 && text.substr(0, 5) == "auto,") {
        if (!ReadRatio(text.substr(5), r)) return false;
        d.box.aspect = r;
        d.box.box_flags |= 1u << 4;
    } else {
        if (!ReadRatio(text, r)) return false;
        d.box.aspect = r;
        d.box.box_flags &= static_cast<uint16_t>(~(1u << 4));
    }
    d.box_given = 1;
    return true;
}

bool ReadGridLine(std::string_view text, int16_t& line) {
    if (text == "auto") {
        line = 0;
        return true;
    }
    int64_t n = 0;
    if (text.size() >= 4 && text.substr(0, 4) == "span") {
        if (!ReadInteger(text.substr(4), 1, 10000, n)) return false;
        line = static_cast<int16_t>(0x4000 + n);
        return true;
    }
    if (!ReadInteger(text, -10000, 10000, n) || n == 0) return false;
    line = static_cast<int16_t>(n);
    return true;
}

bool ReadGridPlacement(std::string_view text, int16_t out[2]) {
    const size_t slash = text.find('/');
    int16_t s = 0, e = 0;
    if (!ReadGridLine(text.substr(0, slash), s)) return false;
    if (slash != std::string_view::npos && !ReadGridLine(text.substr(slash + 1), e)) return false;
    out[0] = s;
    out[1] = e;
    return true;
}

bool ReadLineHeight(std::string_view text, uint8_t& kind, float& value) {
    if (text == "normal") {
        kind = 1;
        value = 0.0f;
        return true;
    }
    float v = 0.0f;
    if (ReadPxNumber(text, v)) {
        if (!(v >= 0.0f)) return false;
        kind = 3;
        value = QuantizeLineHeight(3, v);
        return true;
    }
    bool pct = false;
    if (!ReadNumber(text, v, pct) || pct || v < 0.0f) return false;
    kind = 2;
    value = QuantizeLineHeight(2, v);
    return true;
}

bool ReadInlineVAlign(std::string_view text, uint8_t& code, float& length) {
    static const KeywordTable kTable = {{"baseline", 0}, {"middle", 1},   {"top", 2},      {"bottom", 3},
                                        {"sub", 4},      {"super", 5},    {"text-top", 6}, {"text-bottom", 7}};
    if (FindKeyword(text, kTable, code)) {
        length = 0.0f;
        return true;
    }
    float v = 0.0f;
    if (!ReadPxNumber(text, v)) return false;
    code = 8;
    length = Quantize64(v);
    return true;
}

bool ReadViewBox(std::string_view text, float out[4]) {
    const std::vector<std::string_view> pieces = SplitCommas(text);
    if (pieces.size() != 4) return false;
    float v[4];
    for (int i = 0; i < 4; ++i) {
        std::optional<float> f = ReadFloat(pieces[static_cast<size_t>(i)]);
        if (!f) return false;
        v[i] = *f;
    }
    if (!(v[2] > 0.0f) || !(v[3] > 0.0f)) return false;
    for (int i = 0; i < 4; ++i) out[i] = v[i];
    return true;
}

bool ReadVectorFit(std::string_view text, uint8_t& fit) {
    static const KeywordTable kAlign = {{"none", 0},     {"xMinYMin", 1}, {"xMidYMin", 2}, {"xMaxYMin", 3},
                                        {"xMinYMid", 4}, {"xMidYMid", 5}, {"xMaxYMid", 6}, {"xMinYMax", 7},
                                        {"xMidYMax", 8}, {"xMaxYMax", 9}};
    uint8_t bits = 0;
    constexpr std::string_view kSnapped = " snapped";
    if (text.size() > 8 && text.substr(text.size() - kSnapped.size()) == kSnapped) {
        text.remove_suffix(kSnapped.size());
        bits |= 32;
    }
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    uint8_t align = 0;
    if (!FindKeyword(word, kAlign, align)) return false;
    bits |= align;
    if (space != std::string_view::npos) {
        const std::string_view second = text.substr(space + 1);
        if (second == "slice") {
            if (align != 0) bits |= 16;
        } else if (second != "meet") {
            return false;
        }
    }
    fit = bits;
    return true;
}

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
