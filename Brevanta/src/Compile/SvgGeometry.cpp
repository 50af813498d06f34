#include "Compile/SvgGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Oskeldar::Brevanta::Compile {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kKappa = 0.5522847498307936;  // 4/3 (sqrt 2 - 1): a quarter circle as one cubic
}  // namespace

void SvgBox::Unite(SvgBox& box, const SvgBox& other) {
    if (other.Empty()) return;
    box.minX = std::min(box.minX, other.minX);
    box.minY = std::min(box.minY, other.minY);
    box.maxX = std::max(box.maxX, other.maxX);
    box.maxY = std::max(box.maxY, other.maxY);
}

void SvgBox::Add(double x, double y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
}

SvgTransform SvgTransform::Multiply(const SvgTransform& l, const SvgTransform& r) {
    SvgTransform m;
    m.a = l.a * r.a + l.c * r.b;
    m.b = l.b * r.a + l.d * r.b;
    m.c = l.a * r.c + l.c * r.d;
    m.d = l.b * r.c + l.d * r.d;
    m.e = l.a * r.e + l.c * r.f + l.e;
    m.f = l.b * r.e + l.d * r.f + l.f;
    return m;
}

bool SvgTransform::IsIdentity(const SvgTransform& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

bool SvgTransform::IsSimilarity(const SvgTransform& m) {
    const double s = m.a * m.a + m.b * m.b;
    const double t = std::max(s, 1.0) * 1e-9;
    return std::fabs(s - (m.c * m.c + m.d * m.d)) <= t && std::fabs(m.a * m.c + m.b * m.d) <= t;
}

double SvgTransform::MeanScale(const SvgTransform& m) { return std::sqrt(std::fabs(m.a * m.d - m.b * m.c)); }

SvgBox SvgTransform::MapBox(const SvgTransform& m, const SvgBox& box) {
    SvgBox out;
    if (box.Empty()) return out;
    const double xs[4] = {box.minX, box.maxX, box.minX, box.maxX};
    const double ys[4] = {box.minY, box.minY, box.maxY, box.maxY};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        m.Map(xs[i], ys[i], x, y);
        out.Add(x, y);
    }
    return out;
}

void SvgPath::AppendMove(double x, double y) { commands.push_back({kSvgMoveTo, x, y, 0, 0, 0, 0}); }
void SvgPath::AppendLineTo(double x, double y) { commands.push_back({kSvgLineTo, x, y, 0, 0, 0, 0}); }
void SvgPath::AppendQuad(double cx, double cy, double x, double y) {
    commands.push_back({kSvgQuadTo, cx, cy, x, y, 0, 0});
}
void SvgPath::AppendCubic(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    commands.push_back({kSvgCubicTo, c1x, c1y, c2x, c2y, x, y});
}
void SvgPath::AppendClose() { commands.push_back({kSvgClose, 0, 0, 0, 0, 0, 0}); }

void SvgPath::AppendLine(double x1, double y1, double x2, double y2) {
    AppendMove(x1, y1);
    AppendLineTo(x2, y2);
}

void SvgPath::AppendEllipse(double cx, double cy, double rx, double ry) {
    if (!(rx > 0) || !(ry > 0)) return;
    const double kx = kKappa * rx, ky = kKappa * ry;
    AppendMove(cx + rx, cy);
    AppendCubic(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    AppendCubic(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    AppendCubic(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    AppendCubic(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    AppendClose();
}

void SvgPath::AppendRect(double x, double y, double width, double height, double rx, double ry) {
    if (!(width > 0) || !(height > 0)) return;
    rx = std::min(rx < 0 ? 0 : rx, width / 2);
    ry = std::min(ry < 0 ? 0 : ry, height / 2);
    const double r = x + width, b = y + height;
    if (rx != 0 && ry != 0) {
        const double kx = kKappa * rx, ky = kKappa * ry;
        AppendMove(x + rx, y);
        AppendLineTo(r - rx, y);
        AppendCubic(r - rx + kx, y, r, y + ry - ky, r, y + ry);
        AppendLineTo(r, b - ry);
        AppendCubic(r, b - ry + ky, r - rx + kx, b, r - rx, b);
        AppendLineTo(x + rx, b);
        AppendCubic(x + rx - kx, b, x, b - ry + ky, x, b - ry);
        AppendLineTo(x, y + ry);
        AppendCubic(x, y + ry - ky, x + rx - kx, y, x + rx, y);
        AppendClose();
        return;
    }
    AppendMove(x, y);
    AppendLineTo(r, y);
    AppendLineTo(r, b);
    AppendLineTo(x, b);
    AppendClose();
}

// The endpoint-to-centre conversion of the SVG implementation notes.
void SvgPath::AppendArc(double x1, double y1, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                        double x2, double y2) {
    // Equal end points draw nothing but the line (signed zeros would otherwise turn the
    // angle to pi and draw a full ellipse).
    if (rx == 0 || ry == 0 || (x1 == x2 && y1 == y2)) {
        AppendLineTo(x2, y2);
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const double phi = rotationDegrees * kPi / 180;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    const double x1p = cosPhi * dx + sinPhi * dy;
    const double y1p = -sinPhi * dx + cosPhi * dy;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Numbers near the limit of a double overflow these squares: then the arc is not
    // drawable and, as for a zero radius, a line stands in for it.
    if (!std::isfinite(lambda)) {
        AppendLineTo(x2, y2);
        return;
    }
    double coef = 0;
    if (lambda > 1) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    } else {
        const double w = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
        coef = w == 0 ? 0 : std::sqrt(std::max(0.0, (rx * rx * ry * ry - w) / w));
    }
    if (largeArc == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2;
    const double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    const double theta2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double delta = theta2 - theta1;
    if (sweep && delta < 0) delta += 2 * kPi;
    else if (!sweep && delta > 0) delta -= 2 * kPi;
    // Likewise when the overflow shows only in the centre or the angles.
    if (!std::isfinite(delta) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cx) ||
        !std::isfinite(cy)) {
        AppendLineTo(x2, y2);
        return;
    }
    const double segments = std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9);
    const int n = segments <= 0 ? 0 : segments >= 4 ? 4 : int(segments);
    if (n == 0) {
        AppendLineTo(x2, y2);
        return;
    }
    const double step = delta / n;
    // Control arms of 4/3 tan(step/4) put each segment's midpoint on the ellipse (the same
    // constant as the ellipse's quarters); the (sqrt(4 + 3 tan^2) - 1) sin / 3 form misses
    // it by 0.2% of the radius on a quarter turn.
    const double h = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double th, double& px, double& py) {
        const double c = std::cos(th), s = std::sin(th);
        px = cx + rx * c * cosPhi - ry * s * sinPhi;
        py = cy + rx * c * sinPhi + ry * s * cosPhi;
    };
    auto derivative = [&](double th, double& px, double& py) {
        const double c = std::cos(th), s = std::sin(th);
        px = -rx * s * cosPhi - ry * c * sinPhi;
        py = -rx * s * sinPhi + ry * c * cosPhi;
    };
    for (int i = 0; i < n; ++i) {
        const double alpha = theta1 + i * step, beta = alpha + step;
        double ax, ay, adx, ady, bx, by, bdx, bdy;
        point(alpha, ax, ay);
        derivative(alpha, adx, ady);
        point(beta, bx, by);
        derivative(beta, bdx, bdy);
        AppendCubic(ax + h * adx, ay + h * ady, bx - h * bdx, by - h * bdy, bx, by);
    }
}

namespace {
// Adds the points of a curve at the parameters strictly inside (0, 1) where one axis's
// derivative vanishes.
void AddQuadExtremes(SvgBox& box, const double p[3][2]) {
    for (int axis = 0; axis < 2; ++axis) {
        const double den = p[0][axis] - 2 * p[1][axis] + p[2][axis];
        if (den == 0) continue;
        const double t = (p[0][axis] - p[1][axis]) / den;
        if (!(t > 0 && t < 1)) continue;
        const double u = 1 - t;
        box.Add(u * u * p[0][0] + 2 * u * t * p[1][0] + t * t * p[2][0],
                u * u * p[0][1] + 2 * u * t * p[1][1] + t * t * p[2][1]);
    }
}
void AddCubicExtremes(SvgBox& box, const double p[4][2]) {
    auto add = [&](double t) {
        if (!(t > 0 && t < 1)) return;
        const double u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        box.Add(b0 * p[0][0] + b1 * p[1][0] + b2 * p[2][0] + b3 * p[3][0],
                b0 * p[0][1] + b1 * p[1][1] + b2 * p[2][1] + b3 * p[3][1]);
    };
    for (int axis = 0; axis < 2; ++axis) {
        const double a = p[3][axis] - 3 * p[2][axis] + 3 * p[1][axis] - p[0][axis];
        const double b = 2 * (p[2][axis] - 2 * p[1][axis] + p[0][axis]);
        const double c = p[1][axis] - p[0][axis];
        if (a != 0) {
            const double disc = b * b - 4 * a * c;
            if (disc >= 0) {
                const double r = std::sqrt(disc);
                add((-b + r) / (2 * a));
                add((-b - r) / (2 * a));
            }
        } else if (b != 0) {
            add(-c / b);
        }
    }
}
}  // namespace

SvgBox SvgPath::Bounds(const SvgPath& path) {
    SvgBox box;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (const SvgPathCommand& c : path.commands) {
        switch (c.kind) {
        case kSvgClose:
            cx = sx;
            cy = sy;
            break;
        case kSvgMoveTo:
            box.Add(c.x0, c.y0);
            cx = sx = c.x0;
            cy = sy = c.y0;
            break;
        case kSvgLineTo:
            box.Add(c.x0, c.y0);
            cx = c.x0;
            cy = c.y0;
            break;
        case kSvgQuadTo: {
            box.Add(c.x1, c.y1);
            const double p[3][2] = {{cx, cy}, {c.x0, c.y0}, {c.x1, c.y1}};
            AddQuadExtremes(box, p);
            cx = c.x1;
            cy = c.y1;
            break;
        }
        case kSvgCubicTo: {
            box.Add(c.x2, c.y2);
            const double p[4][2] = {{cx, cy}, {c.x0, c.y0}, {c.x1, c.y1}, {c.x2, c.y2}};
            AddCubicExtremes(box, p);
            cx = c.x2;
            cy = c.y2;
            break;
        }
        default:
            break;
        }
    }
    return box;
}

void SvgPath::WriteTransformed(const SvgPath& path, const SvgTransform& m, std::string& text) {
    static constexpr char kLetters[] = {'M', 'L', 'Q', 'C', 'Z'};
    static constexpr int kPoints[] = {1, 1, 2, 3, 0};
    for (const SvgPathCommand& c : path.commands) {
        if (c.kind > kSvgClose) continue;
        if (!text.empty()) text.push_back(' ');
        text.push_back(kLetters[c.kind]);
        const double xs[3] = {c.x0, c.x1, c.x2}, ys[3] = {c.y0, c.y1, c.y2};
        for (int i = 0; i < kPoints[c.kind]; ++i) {
            double x, y;
            m.Map(xs[i], ys[i], x, y);
            text.push_back(' ');
            AppendCompactNumber(x, text);
            text.push_back(' ');
            AppendCompactNumber(y, text);
        }
    }
}

std::optional<SvgTransform> SvgViewBoxTransform(const SvgViewBox& box, double width, double height,
                                                std::string_view aspect) {
    if (!(box.width > 0) || !(box.height > 0) || !(width > 0) || !(height > 0)) return std::nullopt;
    std::string_view align = aspect;
    bool slice = false;
    if (const size_t space = aspect.find(' '); space != std::string_view::npos) {
        align = aspect.substr(0, space);
        slice = aspect.substr(space + 1) == "slice";
    }
    if (align.empty()) align = "xMidYMid";
    const bool none = align == "none";
    double sx = width / box.width, sy = height / box.height;
    if (!none) sx = sy = slice ? std::max(sx, sy) : std::min(sx, sy);
    double tx = -box.minX * sx, ty = -box.minY * sy;
    if (!none) {
        if (align.substr(0, 4) == "xMid") tx += (width - sx * box.width) / 2;
        else if (align.substr(0, 4) == "xMax") tx += width - sx * box.width;
        const size_t y = align.find('Y');
        if (y != std::string_view::npos && align.size() - y >= 4) {
            const std::string_view yAlign = align.substr(y, 4);
            if (yAlign == "YMid") ty += (height - sy * box.height) / 2;
            else if (yAlign == "YMax") ty += height - sy * box.height;
        }
    }
    return SvgTransform{sx, 0, 0, sy, tx, ty};
}

void AppendCompactNumber(double value, std::string& text) {
    if (!std::isfinite(value)) value = 0;
    char buf[400];  // 309 integer digits, the point and six decimals at most
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    size_t n = size_t(r.ptr - buf);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    if (n == 2 && buf[0] == '-' && buf[1] == '0') {
        text.push_back('0');
        return;
    }
    text.append(buf, n);
}

std::size_t FormatHexColor(SvgColor color, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t n = 0;
    out[n++] = '#';
    const int channels = color.Alpha() == 255 ? 3 : 4;
    for (int i = 0; i < channels; ++i) {
        const uint32_t c = color.value >> (8 * i) & 255;
        out[n++] = kHex[c >> 4];
        out[n++] = kHex[c & 15];
    }
    return n;
}

void AppendHexColor(SvgColor color, std::string& text) {
    char buf[9];
    text.append(buf, FormatHexColor(color, buf));
}

SvgColor ApplyOpacity(SvgColor color, double opacity) {
    if (std::isnan(opacity)) opacity = 0;
    opacity = std::clamp(opacity, 0.0, 1.0);
    const double a = std::clamp(std::round(opacity * color.Alpha()), 0.0, 255.0);
    return SvgColor{(color.value & 0x00FFFFFF) | uint32_t(a) << 24};
}

}  // namespace Oskeldar::Brevanta::Compile
