#include "Compile/SvgParsers.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "Compile/HtmlSpace.h"
#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Compile {

namespace {


// HTML and SVG whitespace; VT is not.
bool SvgIsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Scanner {
    std::string_view s;
    size_t i = 0;

    bool End() const { return i >= s.size(); }
    void SkipSpace() {
        while (i < s.size() && IsHtmlSpace(s[i])) ++i;
    }
    // Comma-whitespace: whitespace, at most one ",", whitespace. May be empty.
    void SkipSeparator() {
        SkipSpace();
        if (i < s.size() && s[i] == ',') {
            ++i;
            SkipSpace();
        }
    }
    // Sign, then digits with an optional fraction (at least one digit), then an exponent
    // only when digits follow the "e". Correctly rounded; out of range is a failure.
    bool Number(double& out) {
        size_t j = i;
        bool negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
        if (j >= s.size() || !(SvgIsDigit(s[j]) || s[j] == '.')) return false;
        const size_t start = j;
        size_t digits = 0;
        while (j < s.size() && SvgIsDigit(s[j])) ++j, ++digits;
        if (j < s.size() && s[j] == '.') {
            size_t k = j + 1, fraction = 0;
            while (k < s.size() && SvgIsDigit(s[k])) ++k, ++fraction;
            if (digits + fraction == 0) return false;
            if (fraction > 0 || digits > 0) j = k;
            digits += fraction;
        }
        if (digits == 0) return false;
        if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
            size_t k = j + 1;
            if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
            if (k < s.size() && SvgIsDigit(s[k])) {
                while (k < s.size() && SvgIsDigit(s[k])) ++k;
                j = k;
            }
        }
        double v = 0;
        const std::from_chars_result r = std::from_chars(s.data() + start, s.data() + j, v);
        if (r.ec != std::errc()) return false;
        out = negative ? -v : v;
        i = j;
        return true;
    }
    bool SeparatedNumber(double& out) {
        SkipSeparator();
        return Number(out);
    }
};


bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    const std::string_view tail = s.substr(s.size() - suffix.size());
    for (size_t k = 0; k < suffix.size(); ++k)
        if (Quorvane::AsciiLower(tail[k]) != suffix[k]) return false;
    return true;
}

uint32_t ClampByte(double v) {
    v = std::round(v);
    return v <= 0 ? 0 : v >= 255 ? 255 : uint32_t(v);
}

}  // namespace

std::optional<double> ParseSvgNumber(std::string_view text) {
    Scanner sc{text};
    double v;
    if (!sc.SeparatedNumber(v)) return std::nullopt;
    sc.SkipSpace();
    if (!sc.End()) return std::nullopt;
    return v;
}

std::optional<double> ParseSvgLength(std::string_view text, double percentBase, double fontSize) {
    std::string_view s = TrimHtmlSpace(text);
    if (!s.empty() && s.back() == '%') {
        const std::optional<double> v = ParseSvgNumber(s.substr(0, s.size() - 1));
        if (!v) return std::nullopt;
        return percentBase * *v / 100;
    }
    if (fontSize > 0 && s.size() > 2 && EndsWithNoCase(s, "em")) {
        const std::optional<double> v = ParseSvgNumber(s.substr(0, s.size() - 2));
        if (!v) return std::nullopt;
        return fontSize * *v;
    }
    struct Unit {
        std::string_view name;
        double factor;
    };
    static constexpr Unit kUnits[] = {
        {"px", 1}, {"in", 96}, {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"pt", 96.0 / 72}, {"pc", 16}, {"q", 96 / 101.6},
    };
    double factor = 1;
    for (const Unit& u : kUnits) {
        if (s.size() > u.name.size() && EndsWithNoCase(s, u.name)) {
            s.remove_suffix(u.name.size());
            factor = u.factor;
            break;
        }
    }
    const std::optional<double> v = ParseSvgNumber(s);
    if (!v) return std::nullopt;
    return factor * *v;
}

double SvgViewportDiagonal(double width, double height) {
    return std::sqrt((width * width + height * height) / 2);
}

std::optional<SvgTransform> ParseSvgTransformList(std::string_view text) {
    Scanner sc{text};
    SvgTransform m;
    for (;;) {
        sc.SkipSpace();
        if (sc.End()) return m;
        const size_t nameStart = sc.i;
        while (!sc.End() && sc.s[sc.i] != '\0' && sc.s[sc.i] != '(' && !IsHtmlSpace(sc.s[sc.i])) ++sc.i;
        if (sc.End()) return std::nullopt;
        const std::string_view name = text.substr(nameStart, sc.i - nameStart);
        sc.SkipSpace();
        if (sc.End() || sc.s[sc.i] != '(') return std::nullopt;
        ++sc.i;
        double v[6];
        int n = 0;
        while (n < 6) {
            const size_t before = sc.i;
            if (!sc.SeparatedNumber(v[n])) {
                sc.i = before;  // a trailing comma is not swallowed
                break;
            }
            ++n;
        }
        sc.SkipSpace();
        if (sc.End() || sc.s[sc.i] != ')') return std::nullopt;
        ++sc.i;
        SvgTransform t;
        if (name == "matrix" && n == 6) {
            t = SvgTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (name == "translate" && (n == 1 || n == 2)) {
            t.e = v[0];
            t.f = n == 2 ? v[1] : 0;
        } else if (name == "scale" && (n == 1 || n == 2)) {
            t.a = v[0];
            t.d = n == 2 ? v[1] : v[0];
        } else if (name == "rotate" && (n == 1 || n == 3)) {
            const double r = v[0] * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
            t = SvgTransform{c, s, -s, c, 0, 0};
            if (n == 3) {
                t.e = v[1] * (1 - c) + v[2] * s;
                t.f = v[2] * (1 - c) - v[1] * s;
            }
        } else if (name == "skewX" && n == 1) {
            t.c = std::tan(v[0] * std::numbers::pi / 180);
        } else if (name == "skewY" && n == 1) {
            t.b = std::tan(v[0] * std::numbers::pi / 180);
        } else {
            return std::nullopt;
        }
        m = SvgTransform::Multiply(m, t);
        sc.SkipSeparator();
    }
}

bool ParseSvgViewBox(std::string_view text, SvgViewBox& out) {
    Scanner sc{text};
    double* fields[4] = {&out.minX, &out.minY, &out.width, &out.height};
    for (double* f : fields)
        if (!sc.SeparatedNumber(*f)) return false;
    sc.SkipSpace();
    if (!sc.End()) return false;
    return out.width > 0 && out.height > 0;
}

std::optional<std::string> ParsePreserveAspectRatio(std::string_view text) {
    Scanner sc{text};
    auto token = [&]() {
        sc.SkipSpace();
        const size_t b = sc.i;
        while (!sc.End() && !IsHtmlSpace(sc.s[sc.i]) && sc.s[sc.i] != '\0') ++sc.i;
        return text.substr(b, sc.i - b);
    };
    std::string_view align = token();
    if (align == "defer") align = token();
    static constexpr std::string_view kAlignments[] = {"none",     "xMinYMin", "xMidYMin", "xMaxYMin", "xMinYMid",
                                                       "xMidYMid", "xMaxYMid", "xMinYMax", "xMidYMax", "xMaxYMax"};
    bool known = false;
    for (std::string_view a : kAlignments) known |= a == align;
    if (!known) return std::nullopt;
    sc.SkipSpace();
    const std::string_view rest = text.substr(sc.i);
    if (rest.empty() || rest == "meet") return std::string(align);
    if (rest == "slice" && align != "none") return std::string(align) + " slice";
    return std::nullopt;
}

void ParseSvgPoints(std::string_view text, bool closed, SvgPath& path) {
    Scanner sc{text};
    bool any = false;
    for (;;) {
        sc.SkipSpace();
        if (sc.End()) break;
        double x, y;
        if (!sc.SeparatedNumber(x) || !sc.SeparatedNumber(y)) break;
        if (any) path.AppendLineTo(x, y);
        else path.AppendMove(x, y);
        any = true;
    }
    if (closed && any) path.AppendClose();
}

bool ParseSvgPathData(std::string_view text, SvgPath& path) {
    const size_t entry = path.commands.size();
    auto fail = [&] {
        path.commands.resize(entry);
        return false;
    };
    Scanner sc{text};
    double cx = 0, cy = 0, sx = 0, sy = 0, lx = 0, ly = 0;
    char previous = 0;
    for (;;) {
        sc.SkipSpace();
        if (sc.End()) return path.commands.size() > entry ? true : fail();
        char command;
        if (IsLetter(sc.s[sc.i])) {
            command = sc.s[sc.i++];
        } else {
            if (previous == 0 || previous == 'Z' || previous == 'z') return fail();
            command = previous == 'M' ? 'L' : previous == 'm' ? 'l' : previous;
        }
        if (previous == 0 && command != 'M' && command != 'm') return fail();
        const bool relative = command >= 'a';
        const double ox = relative ? cx : 0, oy = relative ? cy : 0;
        double v[7];
        auto read = [&](int count) {
            for (int k = 0; k < count; ++k)
                if (!sc.SeparatedNumber(v[k])) return false;
            return true;
        };
        auto flag = [&](double& out) {
            sc.SkipSeparator();
            if (sc.End() || (sc.s[sc.i] != '0' && sc.s[sc.i] != '1')) return false;
            out = sc.s[sc.i++] == '1';
            return true;
        };
        const char upper = relative ? char(command - 32) : command;
        double ex = cx, ey = cy;
        switch (upper) {
        case 'M':
        case 'L':
            if (!read(2)) return fail();
            ex = ox + v[0];
            ey = oy + v[1];
            if (upper == 'M') {
                path.AppendMove(ex, ey);
                sx = ex;
                sy = ey;
            } else {
                path.AppendLineTo(ex, ey);
            }
            break;
        case 'H':
            if (!read(1)) return fail();
            ex = ox + v[0];
            path.AppendLineTo(ex, ey);
            break;
        case 'V':
            if (!read(1)) return fail();
            ey = oy + v[0];
            path.AppendLineTo(ex, ey);
            break;
        case 'C':
            if (!read(6)) return fail();
            ex = ox + v[4];
            ey = oy + v[5];
            lx = ox + v[2];
            ly = oy + v[3];
            path.AppendCubic(ox + v[0], oy + v[1], lx, ly, ex, ey);
            break;
        case 'S': {
            if (!read(4)) return fail();
            const bool smooth = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
            const double c1x = smooth ? 2 * cx - lx : cx, c1y = smooth ? 2 * cy - ly : cy;
            ex = ox + v[2];
            ey = oy + v[3];
            lx = ox + v[0];
            ly = oy + v[1];
            path.AppendCubic(c1x, c1y, lx, ly, ex, ey);
            break;
        }
        case 'Q':
            if (!read(4)) return fail();
            lx = ox + v[0];
            ly = oy + v[1];
            ex = ox + v[2];
            ey = oy + v[3];
            path.AppendQuad(lx, ly, ex, ey);
            break;
        case 'T': {
            if (!read(2)) return fail();
            const bool smooth = previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't';
            lx = smooth ? 2 * cx - lx : cx;
            ly = smooth ? 2 * cy - ly : cy;
            ex = ox + v[0];
            ey = oy + v[1];
            path.AppendQuad(lx, ly, ex, ey);
            break;
        }
        case 'A': {
            double large, sweep;
            if (!read(3) || !flag(large) || !flag(sweep) || !sc.SeparatedNumber(v[3]) || !sc.SeparatedNumber(v[4]))
                return fail();
            ex = ox + v[3];
            ey = oy + v[4];
            path.AppendArc(cx, cy, v[0], v[1], v[2], large != 0, sweep != 0, ex, ey);
            break;
        }
        case 'Z':
            path.AppendClose();
            ex = sx;
            ey = sy;
            break;
        default:
            return fail();
        }
        cx = ex;
        cy = ey;
        previous = command;
    }
}

std::string_view ParseLocalUrlReference(std::string_view text) {
    if (text.size() < 4 || text.substr(0, 4) != "url(" || text.back() != ')') return {};
    std::string_view inner = TrimHtmlSpace(text.substr(4, text.size() - 5));
    if (inner.size() >= 2 && (inner[0] == '"' || inner[0] == '\'') && inner.back() == inner[0])
        inner = inner.substr(1, inner.size() - 2);
    if (inner.empty() || inner[0] != '#') return {};
    return inner.substr(1);
}

std::optional<SvgColor> ParseHexColor(std::string_view text) {
    if (text.empty() || text[0] != '#') return std::nullopt;
    const std::string_view d = text.substr(1);
    if (d.size() != 3 && d.size() != 4 && d.size() != 6 && d.size() != 8) return std::nullopt;
    int v[8];
    for (size_t k = 0; k < d.size(); ++k)
        if ((v[k] = Quorvane::AsciiHexDigitValue(d[k])) < 0) return std::nullopt;
    uint32_t c[4] = {0, 0, 0, 255};
    if (d.size() <= 4) {
        for (size_t k = 0; k < d.size(); ++k) c[k] = uint32_t(17 * v[k]);
    } else {
        for (size_t k = 0; k < d.size() / 2; ++k) c[k] = uint32_t(16 * v[2 * k] + v[2 * k + 1]);
    }
    return SvgColor::Of(c[0], c[1], c[2], c[3]);
}

std::optional<SvgColor> ParseRgbColor(std::string_view text) {
    int count;
    std::string_view inner;
    if (text.substr(0, 5) == "rgba(") {
        count = 4;
        inner = text.substr(5);
    } else if (text.substr(0, 4) == "rgb(") {
        count = 3;
        inner = text.substr(4);
    } else {
        return std::nullopt;
    }
    if (inner.empty() || inner.back() != ')') return std::nullopt;
    inner.remove_suffix(1);
    Scanner sc{inner};
    uint32_t c[4] = {0, 0, 0, 255};
    for (int k = 0; k < count; ++k) {
        double v;
        if (!sc.SeparatedNumber(v)) return std::nullopt;
        if (k < 3) {
            if (!sc.End() && sc.s[sc.i] == '%') {
                ++sc.i;
                v = v * 255 / 100;
            }
            c[k] = ClampByte(v);
        } else {
            c[k] = ClampByte(v * 255);
        }
    }
    sc.SkipSpace();
    if (!sc.End()) return std::nullopt;
    return SvgColor::Of(c[0], c[1], c[2], c[3]);
}

}  // namespace Oskeldar::Brevanta::Compile
