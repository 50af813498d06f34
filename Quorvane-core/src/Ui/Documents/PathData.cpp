#include "Ui/Documents/PathData.h"

#include <cmath>
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

namespace UiDoc {

std::optional<double> ParseNumberText(const char* p, const char* end) {
    static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t mantissa = 0;
    int significant = 0;
    int64_t exponent = 0;
    size_t digits = 0;
    bool point = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '.') {
            if (point) break;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        ++digits;
        const int d = c - '0';
        if (significant < 19) {
            if (significant > 0 || d != 0) ++significant;
            mantissa = mantissa * 10 + static_cast<uint64_t>(d);
            if (point) --exponent;
        } else if (!point) {
            ++exponent;
        }
    }
    if (digits == 0) return std::nullopt;
    if (p < end) {
        if (*p != 'e' && *p != 'E') return std::nullopt;
        ++p;
        bool expNegative = false;
        if (p < end && (*p == '-' || *p == '+')) {
            expNegative = *p == '-';
            ++p;
        }
        int written = 0;
        size_t expDigits = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            ++expDigits;
            written = std::min(400, written * 10 + (*p - '0'));
        }
        if (expDigits == 0 || p != end) return std::nullopt;
        exponent += expNegative ? -written : written;
    }
    double value = static_cast<double>(mantissa);
    if (mantissa != 0) {
        if (exponent >= 0 && exponent <= 22) value *= kPow10[exponent];
        else if (exponent < 0 && exponent >= -22) value /= kPow10[-exponent];
        else value *= std::pow(10.0, static_cast<double>(exponent));
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<float> ReadFloat(std::string_view text) {
    std::optional<double> v = ParseNumberText(text);
    if (!v) return std::nullopt;
    const float f = static_cast<float>(*v);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

}  // namespace UiDoc

namespace PathData {
namespace {

constexpr double kPi = 3.141592653589793;

struct Point {
    double x = 0.0, y = 0.0;
};

struct State {
    Point cur, start, ctrl;
    char prev = 0;
    bool moved = false;
};

using Cursor = UiStyleParser::PathDataReader;

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCommand(char c) {
    switch (c) {
        case 'A': case 'C': case 'H': case 'L': case 'M': case 'Q': case 'S': case 'T': case 'V': case 'Z':
        case 'a': case 'c': case 'h': case 'l': case 'm': case 'q': case 's': case 't': case 'v': case 'z':
            return true;
        default:
            return false;
    }
}

void SkipSeparators(Cursor& c) {
    while (c.pos < c.text.size() && IsSeparator(c.text[c.pos])) ++c.pos;
}

std::string PositionText(const Cursor& c) { return " at character " + std::to_string(c.pos + 1) + " of d="; }

// On failure the cursor stays at the start of the number (after separators).
bool ReadPathNumber(Cursor& c, double& out) {
    SkipSeparators(c);
    const std::string_view t = c.text;
    size_t p = c.pos;
    if (p < t.size() && (t[p] == '-' || t[p] == '+')) ++p;
    size_t digits = 0;
    while (p < t.size() && IsDigit(t[p])) { ++p; ++digits; }
    if (p < t.size() && t[p] == '.') {
        ++p;
        while (p < t.size() && IsDigit(t[p])) { ++p; ++digits; }
    }
    if (digits == 0) return false;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '-' || t[q] == '+')) ++q;
        if (q < t.size() && IsDigit(t[q])) {
            while (q < t.size() && IsDigit(t[q])) ++q;
            p = q;
        }
    }
    std::optional<double> v = UiDoc::ParseNumberText(t.data() + c.pos, t.data() + p);
    if (!v) return false;
    out = *v;
    c.pos = p;
    return true;
}

bool ReadFlag(Cursor& c, int& out) {
    SkipSeparators(c);
    if (c.pos >= c.text.size()) return false;
    const char ch = c.text[c.pos];
    if (ch != '0' && ch != '1') return false;
    out = ch - '0';
    ++c.pos;
    return true;
}

bool ReadPoint(Cursor& c, const Point& origin, bool relative, Point& out) {
    const double current[2] = {origin.x, origin.y};
    double p[2];
    if (!UiStyleParser::ReadPathPoint(c, current, relative, p)) return false;
    out = Point{p[0], p[1]};
    return true;
}

void ArcToCubics(const Point& from, double rx, double ry, double rotation, int largeArc, int sweep, const Point& to,
                 VectorPathBuilder& b) {
    if (to.x == from.x && to.y == from.y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0.0 || ry == 0.0) {
        b.LineTo(to.x, to.y);
        return;
    }
    const double phi = rotation * kPi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (from.x - to.x) / 2.0, dy = (from.y - to.y) / 2.0;
    const double x1 = cp * dx + sp * dy;
    const double y1 = -sp * dx + cp * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1.0) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    double k = den != 0.0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - den) / den)) : 0.0;
    if (largeArc == sweep) k = -k;
    const double cxp = k * rx * y1 / ry;
    const double cyp = -k * ry * x1 / rx;
    const double cx = cp * cxp - sp * cyp + (from.x + to.x) / 2.0;
    const double cy = sp * cxp + cp * cyp + (from.y + to.y) / 2.0;
    const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
    const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
    const double theta1 = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (sweep == 1 && delta < 0.0) delta += 2.0 * kPi;
    else if (sweep == 0 && delta > 0.0) delta -= 2.0 * kPi;
    // |delta| is at most a full turn; radii that overflow make it NaN, and then one segment
    // of NaN points (stored as 0) is as good as any.
    const double quarters = std::ceil(std::fabs(delta) / (kPi / 2.0) - 1e-9);
    const int n = quarters >= 1.0 && quarters <= 4.0 ? static_cast<int>(quarters) : 1;
    const double seg = delta / n;
    const double t = 4.0 / 3.0 * std::tan(seg / 4.0);
    auto point = [&](double a) {
        return Point{std::cos(a) * rx * cp - std::sin(a) * ry * sp + cx, std::cos(a) * rx * sp + std::sin(a) * ry * cp + cy};
    };
    auto deriv = [&](double a) {
        return Point{-std::sin(a) * rx * cp - std::cos(a) * ry * sp, -std::sin(a) * rx * sp + std::cos(a) * ry * cp};
    };
    for (int i = 0; i < n; ++i) {
        const double a1 = theta1 + i * seg;
        const double a2 = a1 + seg;
        const Point p1 = point(a1), d1 = deriv(a1), d2 = deriv(a2);
        const Point end = i == n - 1 ? to : point(a2);
        b.CubicTo(p1.x + t * d1.x, p1.y + t * d1.y, end.x - t * d2.x, end.y - t * d2.y, end.x, end.y);
    }
}

bool RunCommand(char cmd, Cursor& c, State& s, VectorPathBuilder& b) {
    const bool rel = cmd >= 'a' && cmd <= 'z';
    const Point origin = s.cur;
    switch (cmd) {
        case 'M': case 'm': {
            Point p;
            if (!ReadPoint(c, origin, rel, p)) return false;
            b.MoveTo(p.x, p.y);
            s.cur = s.start = s.ctrl = p;
            s.moved = true;
            return true;
        }
        case 'L': case 'l': {
            Point p;
            if (!ReadPoint(c, origin, rel, p)) return false;
            b.LineTo(p.x, p.y);
            s.cur = s.ctrl = p;
            return true;
        }
        case 'H': case 'h': {
            double x = 0.0;
            if (!ReadPathNumber(c, x)) return false;
            const Point p{rel ? x + origin.x : x, origin.y};
            b.LineTo(p.x, p.y);
            s.cur = s.ctrl = p;
            return true;
        }
        case 'V': case 'v': {
            double y = 0.0;
            if (!ReadPathNumber(c, y)) return false;
            const Point p{origin.x, rel ? y + origin.y : y};
            b.LineTo(p.x, p.y);
            s.cur = s.ctrl = p;
            return true;
        }
        case 'C': case 'c': {
            Point c1, c2, p;
            if (!ReadPoint(c, origin, rel, c1) || !ReadPoint(c, origin, rel, c2) || !ReadPoint(c, origin, rel, p)) return false;
            b.CubicTo(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
            s.cur = p;
            s.ctrl = c2;
            return true;
        }
        case 'S': case 's': {
            Point c2, p;
            if (!ReadPoint(c, origin, rel, c2) || !ReadPoint(c, origin, rel, p)) return false;
            const bool reflect = s.prev == 'C' || s.prev == 'c' || s.prev == 'S' || s.prev == 's';
            const Point c1 = reflect ? Point{2 * origin.x - s.ctrl.x, 2 * origin.y - s.ctrl.y} : origin;
            b.CubicTo(c1.x, c1.y, c2.x, c2.y, p.x, p.y);
            s.cur = p;
            s.ctrl = c2;
            return true;
        }
        case 'Q': case 'q': {
            Point q, p;
            if (!ReadPoint(c, origin, rel, q) || !ReadPoint(c, origin, rel, p)) return false;
            b.QuadTo(q.x, q.y, p.x, p.y);
            s.cur = p;
            s.ctrl = q;
            return true;
        }
        case 'T': case 't': {
            Point p;
            if (!ReadPoint(c, origin, rel, p)) return false;
            const bool reflect = s.prev == 'Q' || s.prev == 'q' || s.prev == 'T' || s.prev == 't';
            const Point q = reflect ? Point{2 * origin.x - s.ctrl.x, 2 * origin.y - s.ctrl.y} : origin;
            b.QuadTo(q.x, q.y, p.x, p.y);
            s.cur = p;
            s.ctrl = q;
            return true;
        }
        case 'A': case 'a': {
            double rx = 0.0, ry = 0.0, rot = 0.0;
            int large = 0, sweep = 0;
            Point p;
            if (!ReadPathNumber(c, rx) || !ReadPathNumber(c, ry) || !ReadPathNumber(c, rot) || !ReadFlag(c, large) ||
                !ReadFlag(c, sweep) || !ReadPoint(c, origin, rel, p))
                return false;
            ArcToCubics(origin, rx, ry, rot, large, sweep, p, b);
            s.cur = s.ctrl = p;
            return true;
        }
        case 'Z': case 'z':
            b.ClosePath();
            s.cur = s.ctrl = s.start;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Parse(std::string_view d, VectorPathBuilder& builder, std::string& message) {
    Cursor c{d, 0};
    State s;
    for (;;) {
        SkipSeparators(c);
        if (c.pos >= d.size()) {
            if (s.moved) return true;
            message = "path data draws nothing; it needs at least an M";
            return false;
        }
        char cmd = d[c.pos];
        if (IsCommand(cmd)) {
            ++c.pos;
        } else {
            if (s.prev == 0 || s.prev == 'Z' || s.prev == 'z') {
                message = "path data expects a command letter" + PositionText(c);
                return false;
            }
            cmd = s.prev == 'M' ? 'L' : s.prev == 'm' ? 'l' : s.prev;
        }
        if (!s.moved && cmd != 'M' && cmd != 'm') {
            message = "path data starts with M or m" + PositionText(c);
            return false;
        }
        if (cmd != 'Z' && cmd != 'z') {
            SkipSeparators(c);
            const char n = c.pos < d.size() ? d[c.pos] : '\0';
            if (c.pos >= d.size() || !(IsDigit(n) || n == '+' || n == '-' || n == '.')) {
                message = std::string("'") + cmd + "' is missing its numbers" + PositionText(c);
                return false;
            }
        }
        if (!RunCommand(cmd, c, s, builder)) {
            message = std::string("'") + cmd + "' has a malformed number" + PositionText(c);
            return false;
        }
        s.prev = cmd;
    }
}

}  // namespace PathData

namespace UiStyleParser {
bool ReadPathPoint(PathDataReader& reader, const double current[2], bool relative, double out[2]) {
    double x = 0.0, y = 0.0;
    if (!PathData::ReadPathNumber(reader, x) || !PathData::ReadPathNumber(reader, y)) return false;
    out[0] = relative ? x + current[0] : x;
    out[1] = relative ? y + current[1] : y;
    return true;
}
}  // namespace UiStyleParser
}  // namespace Oskeldar::Quorvane::Ui
