#include "Ui/Media/Raster/PathGeometry.h"

#include <algorithm>
#include <cmath>

#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Norm(double x, double y) { return std::sqrt(x * x + y * y); }

PolyPoint Normalised(PolyPoint a, PolyPoint b) {  // direction from a to b
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double n = Norm(dx, dy);
    return {dx / n, dy / n};
}

// Chords for a curve whose scaled second difference is v: Wang's bound, 1..1024.
uint32_t Pieces(double v, double tol) {
    const double n = std::ceil(std::sqrt(v / tol));
    if (!(n >= 1.0)) return 1;  // NaN and zero curvature too
    return n > 1024.0 ? 1024u : static_cast<uint32_t>(n);
}

bool Fits(const PolylineSet& s, size_t more) { return s.points.size() + more <= PolylineSet::kMaxPoints; }

}  // namespace

void PolylineSet::Clear() {
    points.clear();
    bounds.clear();
    closed.clear();
}

void PolylineSet::BeginContour(uint8_t closed_flag) {
    if (bounds.empty()) bounds.push_back(static_cast<uint32_t>(points.size()));
    bounds.push_back(static_cast<uint32_t>(points.size()));
    closed.push_back(closed_flag);
}

void PolylineSet::AppendPoint(PolyPoint p) {
    points.push_back(p);
    bounds.back() = static_cast<uint32_t>(points.size());
}

void PolylineSet::AppendArc(double cx, double cy, double rx, double ry, double a0, double a1, double tol) {
    const double r = std::max(rx, ry);
    if (!(r > 0)) {
        AppendPoint({cx, cy});
        return;
    }
    const double step = 2 * std::acos(std::max(1 - tol / r, -1.0));
    double nd = std::ceil(std::fabs(a1 - a0) / std::max(step, 0.001));
    if (!(nd >= 1)) nd = 1;
    const uint32_t n = nd > 1e6 ? 1000000u : static_cast<uint32_t>(nd);  // 2 pi / 0.001 at most for whole turns
    for (uint32_t i = 0; i <= n; ++i) {
        const double a = a0 + i * (a1 - a0) / n;
        AppendPoint({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
}

bool PolylineSet::AppendStorePath(const UiVectorData& store, uint32_t path, double tol, double sx, double sy, double tx,
                                  double ty, double ox, double oy) {
    PolylineSet flat;
    std::vector<double> scratch;
    if (FlattenPath(store, path, tol, flat, scratch) != FlattenStatus::kOk) return false;
    for (size_t c = 0; c < flat.ContourCount(); ++c) {
        BeginContour(1);
        for (uint32_t k = flat.bounds[c]; k < flat.bounds[c + 1]; ++k)
            AppendPoint({sx * flat.points[k].x + tx + ox, sy * flat.points[k].y + ty + oy});
    }
    return true;
}

FlattenStatus FlattenPath(const UiVectorData& store, uint32_t path, double tolerance, PolylineSet& out,
                          std::vector<double>& scratch) {
    out.Clear();
    const double tol = std::max(1e-6, tolerance);
    if (path + 1 >= store.subpath_offsets.size()) return FlattenStatus::kCorrupt;
    const uint32_t s0 = store.subpath_offsets[path], s1 = store.subpath_offsets[path + 1];
    for (uint32_t s = s0; s < s1; ++s) {
        VectorSubpathView view;
        if (!store.DecodeSubpath(s, scratch, view)) return FlattenStatus::kCorrupt;
        const size_t count = scratch.size() / 2;
        auto at = [&](size_t i) { return PolyPoint{scratch[2 * i], scratch[2 * i + 1]}; };
        if (!Fits(out, 1)) return FlattenStatus::kTooManyPoints;
        out.BeginContour(view.closed ? 1 : 0);
        PolyPoint c = at(0);
        out.AppendPoint(c);
        size_t l = 1;
        for (uint32_t vi = 0; vi < view.verb_count; ++vi) {
            const uint8_t verb = view.verbs[vi];
            if (verb == 1 && l + 1 < count) {
                const PolyPoint p1 = at(l), p2 = at(l + 1);
                const uint32_t n = Pieces(0.25 * Norm(c.x - 2 * p1.x + p2.x, c.y - 2 * p1.y + p2.y), tol);
                if (!Fits(out, n)) return FlattenStatus::kTooManyPoints;
                for (uint32_t i = 1; i <= n; ++i) {
                    if (i == n) {
                        out.AppendPoint(p2);
                        break;
                    }
                    const double u = static_cast<double>(i) / n, w = 1.0 - u;
                    out.AppendPoint({w * w * c.x + 2 * w * u * p1.x + u * u * p2.x,
                                     w * w * c.y + 2 * w * u * p1.y + u * u * p2.y});
                }
                l += 2;
            } else if (verb == 2 && l + 2 < count) {
                const PolyPoint p1 = at(l), p2 = at(l + 1), p3 = at(l + 2);
                const double d1 = Norm(c.x - 2 * p1.x + p2.x, c.y - 2 * p1.y + p2.y);
                const double d2 = Norm(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
                const uint32_t n = Pieces(0.75 * std::max(d1, d2), tol);
                if (!Fits(out, n)) return FlattenStatus::kTooManyPoints;
                for (uint32_t i = 1; i <= n; ++i) {
                    if (i == n) {
                        out.AppendPoint(p3);
                        break;
                    }
                    const double u = static_cast<double>(i) / n, w = 1.0 - u;
                    const double b0 = w * w * w, b1 = 3 * w * w * u, b2 = 3 * w * u * u, b3 = u * u * u;
                    out.AppendPoint({b0 * c.x + b1 * p1.x + b2 * p2.x + b3 * p3.x,
                                     b0 * c.y + b1 * p1.y + b2 * p2.y + b3 * p3.y});
                }
                l += 3;
            } else {
                // A line, or any other verb value (which the decode counted as one point).
                if (l >= count) return FlattenStatus::kCorrupt;
                if (!Fits(out, 1)) return FlattenStatus::kTooManyPoints;
                out.AppendPoint(at(l));
                l += 1;
            }
            c = at(l - 1);
        }
    }
    return FlattenStatus::kOk;
}

PolylineBox PolylineBounds(const PolylineSet& set) {
    PolylineBox b;
    for (const PolyPoint& p : set.points) {
        if (!b.valid) {
            b = {p.x, p.y, p.x, p.y, 1};
            continue;
        }
        b.min_x = std::min(b.min_x, p.x);
        b.min_y = std::min(b.min_y, p.y);
        b.max_x = std::max(b.max_x, p.x);
        b.max_y = std::max(b.max_y, p.y);
    }
    return b;
}

double PolylineLength(const PolylineSet& set) {
    double total = 0.0;
    for (size_t c = 0; c < set.ContourCount(); ++c) {
        const uint32_t a = set.bounds[c], n = set.bounds[c + 1] - a;
        if (n < 2) continue;
        const uint32_t m = set.closed[c] ? n : n - 1;
        for (uint32_t i = 0; i < m; ++i) {
            const PolyPoint p = set.points[a + i], q = set.points[a + (i + 1) % n];
            total += Norm(q.x - p.x, q.y - p.y);
        }
    }
    return total;
}

int32_t WindingNumber(const PolylineSet& set, PolyPoint p) {
    int32_t w = 0;
    for (size_t c = 0; c < set.ContourCount(); ++c) {
        const uint32_t a0 = set.bounds[c], n = set.bounds[c + 1] - a0;
        for (uint32_t i = 0; i < n; ++i) {
            const PolyPoint a = set.points[a0 + i], b = set.points[a0 + (i + 1) % n];
            const double cross = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
            if (a.y <= p.y && p.y < b.y && cross > 0) ++w;
            if (b.y <= p.y && p.y < a.y && cross < 0) --w;
        }
    }
    return w;
}

bool PointInPolylines(const PolylineSet& set, uint8_t rule, PolyPoint p) {
    const int32_t w = WindingNumber(set, p);
    return rule == 1 ? (w & 1) != 0 : w != 0;
}

void CleanContour(const PolyPoint* q, size_t n, bool closed, std::vector<PolyPoint>& out) {
    out.clear();
    auto same = [](PolyPoint a, PolyPoint b) { return std::fabs(a.x - b.x) <= 1e-12 && std::fabs(a.y - b.y) <= 1e-12; };
    for (size_t i = 0; i < n; ++i)
        if (out.empty() || !same(q[i], out.back())) out.push_back(q[i]);
    if (closed && out.size() >= 2 && same(out.back(), out.front())) out.pop_back();
}

void AddPositivePolygon(StrokeSink& sink, const std::vector<PolyPoint>& p) {
    const size_t n = p.size();
    if (n < 3) return;
    double area = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const PolyPoint a = p[k], b = p[(k + 1) % n];
        area += a.x * b.y - a.y * b.x;
    }
    area *= 0.5;
    if (area == 0.0 || std::isnan(area)) return;
    if (!Fits(*sink.out, n)) {
        sink.overflow = true;
        return;
    }
    sink.out->BeginContour(1);
    if (area > 0)
        for (size_t k = 0; k < n; ++k) sink.out->AppendPoint(p[k]);
    else
        for (size_t k = n; k-- > 0;) sink.out->AppendPoint(p[k]);
}

void AddCirclePolygon(StrokeSink& sink, PolyPoint c, double r, double t) {
    const double x = std::max(1.0 - t / r, 0.0);
    const double a = x > 0 ? 2.0 * std::acos(x) : kPi / 2;
    double nd = std::ceil(2 * kPi / std::max(0.001, a));
    if (!(nd >= 8)) nd = 8;  // NaN from a NaN radius too
    const uint32_t n = nd > 512 ? 512u : static_cast<uint32_t>(nd);
    std::vector<PolyPoint>& piece = sink.piece;
    piece.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const double ang = 2 * kPi * i / n;
        piece.push_back({c.x + r * std::cos(ang), c.y + r * std::sin(ang)});
    }
    AddPositivePolygon(sink, piece);
}

void AddStrokeJoin(StrokeSink& sink, PolyPoint P, PolyPoint u, PolyPoint v, const StrokeParams& params) {
    const double cross = u.x * v.y - u.y * v.x, dot = u.x * v.x + u.y * v.y;
    if (std::fabs(cross) < 1e-9 && dot > 0) return;
    const double h = params.half_width;
    if (params.join == 1) {
        AddCirclePolygon(sink, P, h, params.tolerance);
        return;
    }
    const double s = cross > 0 ? -h : h;
    const PolyPoint A{P.x + s * -u.y, P.y + s * u.x};
    const PolyPoint B{P.x + s * -v.y, P.y + s * v.x};
    const double k = std::sqrt(std::max(0.0, (1 + dot) / 2));
    std::vector<PolyPoint>& piece = sink.piece;
    piece.clear();
    if (params.join == 0 && k > 0 && params.miter_limit >= 1 / k) {
        const PolyPoint w{-(u.y + v.y), u.x + v.x};
        const double L = Norm(w.x, w.y);
        if (L <= 0) {
            piece = {P, A, B};
        } else {
            const double f = s / k / L;
            piece = {P, A, {P.x + f * w.x, P.y + f * w.y}, B};
        }
    } else {
        piece = {P, A, B};
    }
    AddPositivePolygon(sink, piece);
}

void AddStrokeCap(StrokeSink& sink, PolyPoint P, PolyPoint u, const StrokeParams& params) {
    const double h = params.half_width;
    const PolyPoint N{-u.y, u.x};
    if (params.cap == 1) {
        AddCirclePolygon(sink, P, h, params.tolerance);
    } else if (params.cap == 2) {
        sink.piece = {{P.x + h * N.x, P.y + h * N.y},
                      {P.x + h * N.x + h * u.x, P.y + h * N.y + h * u.y},
                      {P.x - h * N.x + h * u.x, P.y - h * N.y + h * u.y},
                      {P.x - h * N.x, P.y - h * N.y}};
        AddPositivePolygon(sink, sink.piece);
    }
}

void StrokePolyline(StrokeSink& sink, const std::vector<PolyPoint>& q, bool closed, const StrokeParams& params) {
    const size_t n = q.size();
    const double h = params.half_width;
    if (n == 0) return;
    if (n == 1) {
        if (params.cap == 1) {
            AddCirclePolygon(sink, q[0], h, params.tolerance);
        } else if (params.cap == 2) {
            sink.piece = {{q[0].x - h, q[0].y - h}, {q[0].x + h, q[0].y - h}, {q[0].x + h, q[0].y + h}, {q[0].x - h, q[0].y + h}};
            AddPositivePolygon(sink, sink.piece);
        }
        return;
    }
    const size_t m = closed ? n : n - 1;
    for (size_t i = 0; i < m && !sink.overflow; ++i) {
        const PolyPoint A = q[i], B = q[(i + 1) % n];
        const PolyPoint d = Normalised(A, B), N{-d.y, d.x};
        sink.piece = {{A.x + h * N.x, A.y + h * N.y}, {B.x + h * N.x, B.y + h * N.y},
                      {B.x - h * N.x, B.y - h * N.y}, {A.x - h * N.x, A.y - h * N.y}};
        AddPositivePolygon(sink, sink.piece);
    }
    for (size_t v = closed ? 0 : 1; v < m && !sink.overflow; ++v)
        AddStrokeJoin(sink, q[v], Normalised(q[(v + n - 1) % n], q[v]), Normalised(q[v], q[(v + 1) % n]), params);
    if (!closed) {
        AddStrokeCap(sink, q[0], Normalised(q[1], q[0]), params);
        AddStrokeCap(sink, q[n - 1], Normalised(q[n - 2], q[n - 1]), params);
    }
}

void DashPath(const PolylineSet& source, const std::vector<float>& dash, float dash_offset, PolylineSet& out) {
    out.Clear();
    bool usable = true;
    for (float v : dash) usable = usable && v >= 0;  // NaN and negative lengths draw solid
    std::vector<double> pattern(dash.begin(), dash.end());
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), dash.begin(), dash.end());
    double sum = 0.0;
    for (double v : pattern) sum += v;
    const size_t count = pattern.size();
    if (!usable || !(sum > 0) || !(PolylineLength(source) / sum * static_cast<double>(count) <= 65536.0)) {
        out = source;
        return;
    }
    for (size_t c = 0; c < source.ContourCount(); ++c) {
        const uint32_t a0 = source.bounds[c], n = source.bounds[c + 1] - a0;
        if (n < 2) continue;
        const PolyPoint* q = source.points.data() + a0;
        const uint32_t m = source.closed[c] ? n : n - 1;
        double r = std::fmod(static_cast<double>(dash_offset), sum);
        if (r < 0) r += sum;
        if (!std::isfinite(r)) r = 0;
        size_t e = 0;
        while (r >= pattern[e]) {
            r -= pattern[e];
            e = (e + 1) % count;
        }
        double g = pattern[e] - r;
        bool on = e % 2 == 0;
        if (on) {
            out.BeginContour(0);
            out.AppendPoint(q[0]);
        }
        for (uint32_t i = 0; i < m; ++i) {
            const PolyPoint A = q[i], B = q[(i + 1) % n];
            const double L = Norm(B.x - A.x, B.y - A.y);
            double walked = 0.0;
            while (g < L - walked) {
                walked += g;
                const PolyPoint X{A.x + walked / L * (B.x - A.x), A.y + walked / L * (B.y - A.y)};
                if (on) out.AppendPoint(X);
                e = (e + 1) % count;
                g = pattern[e];
                if (!on) {
                    out.BeginContour(0);
                    out.AppendPoint(X);
                }
                on = !on;
            }
            g -= L - walked;
            if (on) out.AppendPoint(B);
        }
    }
}

bool StrokePath(const PolylineSet& source, const VectorPathStyle& style, double tolerance, PolylineSet& out,
                PolylineSet& dash_scratch) {
    if (!(style.stroke_width > 0)) return true;
    const StrokeParams params{style.stroke_width / 2.0, style.cap, style.join, style.miter_limit, std::max(1e-6, tolerance)};
    const PolylineSet* src = &source;
    double sum = 0.0;
    for (float v : style.dash) sum += v;
    if (!style.dash.empty() && sum > 0) {
        DashPath(source, style.dash, style.dash_offset, dash_scratch);
        src = &dash_scratch;
    }
    StrokeSink sink;
    sink.out = &out;
    std::vector<PolyPoint> cleaned;
    for (size_t c = 0; c < src->ContourCount() && !sink.overflow; ++c) {
        const uint32_t a = src->bounds[c], n = src->bounds[c + 1] - a;
        CleanContour(src->points.data() + a, n, src->closed[c] != 0, cleaned);
        StrokePolyline(sink, cleaned, src->closed[c] != 0, params);
    }
    return !sink.overflow;
}

}  // namespace Oskeldar::Quorvane::Ui
