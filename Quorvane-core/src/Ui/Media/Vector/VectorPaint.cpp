#include "Ui/Media/Vector/VectorPaint.h"

#include <algorithm>
#include <cmath>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {

PaintColour PremultipliedColour(uint32_t v) {
    const float a = static_cast<float>(v >> 24) / 255.0f;
    return {static_cast<float>(v & 0xff) / 255.0f * a, static_cast<float>((v >> 8) & 0xff) / 255.0f * a,
            static_cast<float>((v >> 16) & 0xff) / 255.0f * a, a};
}

namespace UiRasterizer {

VectorPaint ResolvePaint(const UiVectorData& store, uint8_t kind, uint32_t value, const PolylineBox& box,
                         const double inv[6]) {
    VectorPaint p;
    if (kind == 1) {
        p.kind = 1;
        p.colour = PremultipliedColour(value);
        return p;
    }
    if (kind != 2 || value >= store.GradientCount()) return p;
    const VectorGradient g = store.ReadGradient(value);
    for (const VectorGradientStop& s : g.stops) {
        p.stop_offsets.push_back(s.offset);
        p.stop_colours.push_back(PremultipliedColour(s.colour));
    }
    if (g.stops.empty()) return p;
    const float* q = g.coords;
    if ((g.type == 1 && !(q[2] > 0)) || (g.type != 1 && q[0] == q[2] && q[1] == q[3])) {
        // Degenerate geometry paints the last stop. (A NaN radius counts as degenerate.)
        p.kind = 4;
        return p;
    }
    double N[6];
    if (g.units != 0) {
        std::copy(inv, inv + 6, N);
    } else {
        const double w = box.max_x - box.min_x, h = box.max_y - box.min_y;
        if (!box.valid || !(w > 0) || !(h > 0)) return p;
        N[0] = inv[0] / w;
        N[2] = inv[2] / w;
        N[4] = (inv[4] - box.min_x) / w;
        N[1] = inv[1] / h;
        N[3] = inv[3] / h;
        N[5] = (inv[5] - box.min_y) / h;
    }
    const double ta = g.xf[0], tb = g.xf[1], tc = g.xf[2], td = g.xf[3], te = g.xf[4], tf = g.xf[5];
    const double det = td * ta - tc * tb;
    if (!(std::fabs(det) >= 1e-300)) return p;
    p.matrix[0] = (td * N[0] - tc * N[1]) / det;
    p.matrix[1] = (ta * N[1] - tb * N[0]) / det;
    p.matrix[2] = (td * N[2] - tc * N[3]) / det;
    p.matrix[3] = (ta * N[3] - tb * N[2]) / det;
    p.matrix[4] = (tc * tf - td * te) / det + (td * N[4] - tc * N[5]) / det;
    p.matrix[5] = (tb * te - ta * tf) / det + (ta * N[5] - tb * N[4]) / det;
    p.spread = g.spread;
    for (int i = 0; i < 6; ++i) p.geometry[i] = q[i];
    p.kind = g.type == 1 ? 3 : 2;
    return p;
}

}  // namespace UiRasterizer

PaintColour VectorPaint::LookupStops(double t) const {
    if (spread == 2) {
        t = t - std::floor(t);
    } else if (spread == 1) {
        t = t - 2 * std::floor(t / 2);
        if (t > 1) t = 2 - t;
    }
    const float u = static_cast<float>(std::clamp(t, 0.0, 1.0));
    if (stop_offsets.empty()) return {0, 0, 0, 0};
    if (u <= stop_offsets.front()) return stop_colours.front();
    if (u >= stop_offsets.back()) return stop_colours.back();
    size_t i = 1;
    while (i < stop_offsets.size() && !(stop_offsets[i] >= u)) ++i;
    if (i >= stop_offsets.size()) return stop_colours.back();  // unordered or NaN offsets
    const float span = stop_offsets[i] - stop_offsets[i - 1];
    if (!(span > 0)) return stop_colours[i];
    const float f = (u - stop_offsets[i - 1]) / span;
    PaintColour c;
    for (int k = 0; k < 4; ++k) c[k] = stop_colours[i - 1][k] + (stop_colours[i][k] - stop_colours[i - 1][k]) * f;
    return c;
}

PaintColour VectorPaint::Evaluate(double px, double py) const {
    switch (kind) {
        case 1: return colour;
        case 4: return stop_colours.empty() ? PaintColour{0, 0, 0, 0} : stop_colours.back();
        case 2:
        case 3: break;
        default: return {0, 0, 0, 0};
    }
    const double gx = matrix[0] * px + matrix[2] * py + matrix[4];
    const double gy = matrix[1] * px + matrix[3] * py + matrix[5];
    const double* q = geometry;
    if (kind == 2) {
        const double dx = q[2] - q[0], dy = q[3] - q[1];
        return LookupStops(((gx - q[0]) * dx + (gy - q[1]) * dy) / (dx * dx + dy * dy));
    }
    const double cx = q[0], cy = q[1], r = q[2], fx = q[3], fy = q[4], fr = q[5];
    const double cdx = cx - fx, cdy = cy - fy, dr = r - fr, pdx = gx - fx, pdy = gy - fy;
    const double A = cdx * cdx + cdy * cdy - dr * dr;
    const double B = pdx * cdx + pdy * cdy + fr * dr;
    const double C = pdx * pdx + pdy * pdy - fr * fr;
    double t;
    if (std::fabs(A) < 1e-12) {
        if (std::fabs(B) < 1e-12) return {0, 0, 0, 0};
        t = C / (2 * B);
    } else {
        const double D = B * B - A * C;
        if (D < 0) return {0, 0, 0, 0};
        const double s = std::sqrt(D);
        const double t1 = (B - s) / A, t2 = (B + s) / A;
        const double hi = std::max(t1, t2), lo = std::min(t1, t2);
        t = fr + hi * dr >= 0 ? hi : lo;
    }
    if (fr + t * dr >= 0) return LookupStops(t);
    return {0, 0, 0, 0};
}

}  // namespace Oskeldar::Quorvane::Ui
