#include "Ui/Media/Paint/ClipShapes.h"

#include <algorithm>
#include <cmath>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Resolve(const UiLengthPct& l, double reference) { return l.px + l.pct / 100.0 * reference; }

bool ClipShapesFinite(const UiLengthPct& l) { return std::isfinite(l.px) && std::isfinite(l.pct); }

// Every length of the record and the box: one that is not finite paints nothing.
bool LengthsFinite(const UiClipShape& c, const PaintBox& b) {
    for (int k = 0; k < 4; ++k)
        if (!ClipShapesFinite(c.inset[k]) || !ClipShapesFinite(c.radius_x[k]) || !ClipShapesFinite(c.radius_y[k])) return false;
    if (!ClipShapesFinite(c.rx) || !ClipShapesFinite(c.ry) || !ClipShapesFinite(c.cx) || !ClipShapesFinite(c.cy)) return false;
    for (const UiLengthPct& p : c.points)
        if (!ClipShapesFinite(p)) return false;
    const float box[] = {b.width, b.height, b.border_left, b.border_top, b.border_right, b.border_bottom,
                         b.padding_left, b.padding_top, b.padding_right, b.padding_bottom, b.radius};
    for (float v : box)
        if (!std::isfinite(v)) return false;
    return true;
}

bool AllFinite(const PolylineSet& s) {
    for (const PolyPoint& p : s.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

}  // namespace

namespace PaintClipGeometry {

InsetGeometry Inset(const UiClipShape& c, const PaintRect& R) {
    InsetGeometry g;
    const double top = Resolve(c.inset[0], R.h), right = Resolve(c.inset[1], R.w);
    const double bottom = Resolve(c.inset[2], R.h), left = Resolve(c.inset[3], R.w);
    g.rect = {R.x + left, R.y + top, std::max(0.0, R.w - left - right), std::max(0.0, R.h - top - bottom)};
    // Radius percentages are of the reference box, not of the inset rectangle (as browsers do).
    for (int k = 0; k < 4; ++k) {
        g.rx[k] = std::max(0.0, Resolve(c.radius_x[k], R.w));
        g.ry[k] = std::max(0.0, Resolve(c.radius_y[k], R.h));
    }
    // Adjacent radii longer than their side shrink together, as rounded borders do.
    double f = 1;
    const double sides[4][2] = {{g.rect.w, g.rx[0] + g.rx[1]}, {g.rect.w, g.rx[2] + g.rx[3]},
                                {g.rect.h, g.ry[0] + g.ry[3]}, {g.rect.h, g.ry[1] + g.ry[2]}};
    for (const auto& s : sides)
        if (s[1] > 0 && s[0] < s[1]) f = std::min(f, s[0] / s[1]);
    for (int k = 0; k < 4; ++k) {
        g.rx[k] *= f;
        g.ry[k] *= f;
    }
    return g;
}

EllipseGeometry Ellipse(const UiClipShape& c, const PaintRect& R) {
    EllipseGeometry e;
    const double dx = Resolve(c.cx, R.w), dy = Resolve(c.cy, R.h);
    e.cx = R.x + dx;
    e.cy = R.y + dy;
    auto side = [](uint8_t keyword, double d, double len, const UiLengthPct& explicit_r, double reference) {
        if (keyword == 4) return std::max(0.0, Resolve(explicit_r, reference));
        const double a = std::fabs(d), b = std::fabs(len - d);
        return keyword == 3 ? std::max(a, b) : std::min(a, b);
    };
    if (c.kind == 2) {
        double r;
        if (c.rx_kind == 4) {
            r = std::max(0.0, Resolve(c.rx, std::hypot(R.w, R.h) / std::sqrt(2.0)));
        } else {
            const double d[4] = {std::fabs(dx), std::fabs(R.w - dx), std::fabs(dy), std::fabs(R.h - dy)};
            r = c.rx_kind == 3 ? *std::max_element(d, d + 4) : *std::min_element(d, d + 4);
        }
        e.rx = e.ry = r;
        return e;
    }
    e.rx = side(c.rx_kind, dx, R.w, c.rx, R.w);
    e.ry = side(c.ry_kind, dy, R.h, c.ry, R.h);
    return e;
}

}  // namespace PaintClipGeometry

namespace UiRasterizer {

bool BuildClipPolylines(const UiClipShape& clip, const PaintBox& box, const UiVectorData* store, uint8_t fit,
                        double tolerance, std::vector<PolylineSet>& sets, std::vector<uint8_t>& rules) {
    sets.clear();
    rules.clear();
    if (!LengthsFinite(clip, box)) return false;
    const PaintRect R = box.ReferenceBox(clip.box);
    const double tol = std::max(tolerance, 0.001);
    PolylineSet set;
    switch (clip.kind) {
        case 1: {
            const InsetGeometry g = PaintClipGeometry::Inset(clip, R);
            const PaintRect& r = g.rect;
            set.BeginContour(1);
            set.AppendArc(r.x + g.rx[0], r.y + g.ry[0], g.rx[0], g.ry[0], kPi, 1.5 * kPi, tol);
            set.AppendArc(r.x + r.w - g.rx[1], r.y + g.ry[1], g.rx[1], g.ry[1], 1.5 * kPi, 2 * kPi, tol);
            set.AppendArc(r.x + r.w - g.rx[2], r.y + r.h - g.ry[2], g.rx[2], g.ry[2], 0, 0.5 * kPi, tol);
            set.AppendArc(r.x + g.rx[3], r.y + r.h - g.ry[3], g.rx[3], g.ry[3], 0.5 * kPi, kPi, tol);
            break;
        }
        case 2:
        case 3: {
            const EllipseGeometry e = PaintClipGeometry::Ellipse(clip, R);
            set.BeginContour(1);
            set.AppendArc(e.cx, e.cy, e.rx, e.ry, 0, 2 * kPi, tol);
            break;
        }
        case 4:
            set.BeginContour(1);
            for (size_t k = 0; k + 1 < clip.points.size(); k += 2)
                set.AppendPoint({R.x + Resolve(clip.points[k], R.w), R.y + Resolve(clip.points[k + 1], R.h)});
            break;
        case 5:
            if (!clip.path || clip.path->PathCount() == 0) return false;
            if (!set.AppendStorePath(*clip.path, 0, tol, 1, 1, 0, 0, R.x, R.y)) return false;
            break;
        case 6: {
            if (!store) return false;
            const ViewTransform v = FitViewBox(store->viewbox, fit, R.w, R.h);
            const double path_tol = tol / std::max(std::max(v.sx, v.sy), 1e-9);
            for (uint32_t p = 0; p < store->PathCount(); ++p) {
                if (store->kind[p] == 1) continue;
                PolylineSet s;
                if (!s.AppendStorePath(*store, p, path_tol, v.sx, v.sy, v.tx, v.ty, R.x, R.y) || !AllFinite(s)) {
                    sets.clear();
                    rules.clear();
                    return false;
                }
                sets.push_back(std::move(s));
                rules.push_back(store->rule[p]);
            }
            return !sets.empty();
        }
        default:
            return false;
    }
    // A length that is not finite paints nothing rather than reaching the scan converter.
    if (!AllFinite(set)) return false;
    sets.push_back(std::move(set));
    rules.push_back(clip.fill_rule);
    return true;
}

bool BuildHitClip(const UiClipShape& clip, const PaintBox& box, const UiVectorData* store, uint8_t fit,
                  std::vector<PolylineSet>& sets, std::vector<uint8_t>& rules) {
    return BuildClipPolylines(clip, box, store, fit, 0.25, sets, rules);
}

bool ClipContains(const std::vector<PolylineSet>& sets, const std::vector<uint8_t>& rules, double x, double y) {
    for (size_t k = 0; k < sets.size() && k < rules.size(); ++k)
        if (PointInPolylines(sets[k], rules[k], {x, y})) return true;
    return false;
}

std::array<float, 4> ClipBounds(const std::vector<PolylineSet>& sets) {
    bool have = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const PolylineSet& s : sets) {
        if (s.points.empty()) continue;
        const PolylineBox b = PolylineBounds(s);
        if (!have || !(x1 - x0 > 0 && y1 - y0 > 0)) {
            x0 = b.min_x, y0 = b.min_y, x1 = b.max_x, y1 = b.max_y;
            have = true;
            continue;
        }
        x0 = std::min(x0, b.min_x), y0 = std::min(y0, b.min_y);
        x1 = std::max(x1, b.max_x), y1 = std::max(y1, b.max_y);
    }
    if (!have || !(x1 - x0 > 0 && y1 - y0 > 0)) return {0, 0, 0, 0};
    const double fx = std::floor(x0), fy = std::floor(y0);
    return {static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(std::ceil(x1) - fx),
            static_cast<float>(std::ceil(y1) - fy)};
}

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
