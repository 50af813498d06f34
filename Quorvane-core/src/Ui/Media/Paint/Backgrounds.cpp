#include "Ui/Media/Paint/Backgrounds.h"

#include <algorithm>
#include <cmath>

#include "Ui/Documents/StyleValues.h"

namespace Oskeldar::Quorvane::Ui::UiRasterizer {

namespace {

bool Finite(double v) { return std::isfinite(v); }

bool LengthFinite(const UiLengthPct& l) { return std::isfinite(l.px) && std::isfinite(l.pct); }

bool LayerFinite(const UiPaintLayer& L) {
    return std::isfinite(L.angle) && std::isfinite(L.from) && LengthFinite(L.rx) && LengthFinite(L.ry) &&
           LengthFinite(L.cx) && LengthFinite(L.cy) && LengthFinite(L.width) && LengthFinite(L.height) &&
           LengthFinite(L.pos_x) && LengthFinite(L.pos_y);
}

Premul Mix(const Premul& a, const Premul& b, double w) {
    Premul o;
    for (int k = 0; k < 4; ++k) o[k] = static_cast<float>(a[k] + (b[k] - a[k]) * w);
    return o;
}

}  // namespace

Premul PremultiplyColour(uint32_t c) {
    const float a = static_cast<float>(c >> 24) / 255.0f;
    return {static_cast<float>(c & 0xff) / 255.0f * a, static_cast<float>((c >> 8) & 0xff) / 255.0f * a,
            static_cast<float>((c >> 16) & 0xff) / 255.0f * a, a};
}

void FixupStopPositions(std::vector<StopEntry>& e) {
    int first = -1, last = -1;
    for (size_t k = 0; k < e.size(); ++k)
        if (!e[k].is_hint) {
            if (first < 0) first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
    if (first < 0) return;
    if (!e[first].has_position) e[first].position = 0, e[first].has_position = 1;
    if (!e[last].has_position) e[last].position = 1, e[last].has_position = 1;
    float top = -INFINITY;
    for (StopEntry& s : e)
        if (s.has_position) {
            top = std::max(top, s.position);
            s.position = top;
        }
    size_t k = 0;
    while (k < e.size()) {
        if (e[k].is_hint || e[k].has_position) {
            ++k;
            continue;
        }
        // k opens a run of unpositioned stops; the stops before and after it are positioned.
        size_t before = k;
        while (before > 0 && (e[before - 1].is_hint || !e[before - 1].has_position)) --before;
        const float p0 = e[before - 1].position;
        size_t after = k;
        while (after < e.size() && (e[after].is_hint || !e[after].has_position)) ++after;
        const float p1 = e[after].position;
        size_t between = 0;
        for (size_t m = before; m < after; ++m) between += e[m].is_hint ? 0 : 1;
        const double g = static_cast<double>(between) + 1;
        size_t n = 0;
        for (size_t m = before; m < after; ++m)
            if (!e[m].is_hint) {
                ++n;
                e[m].position = static_cast<float>(p0 + (p1 - p0) * static_cast<double>(n) / g);
                e[m].has_position = 1;
            }
        k = after;
    }
}

void ExpandColourHints(std::vector<StopEntry>& e) {
    std::vector<StopEntry> out;
    out.reserve(e.size());
    for (size_t k = 0; k < e.size(); ++k) {
        const StopEntry& s = e[k];
        if (!s.is_hint) {
            out.push_back(s);
            continue;
        }
        const StopEntry* prev = nullptr;
        for (auto it = out.rbegin(); it != out.rend(); ++it)
            if (!it->is_hint) {
                prev = &*it;
                break;
            }
        const StopEntry* next = nullptr;
        for (size_t m = k + 1; m < e.size(); ++m)
            if (!e[m].is_hint) {
                next = &e[m];
                break;
            }
        if (!prev || !next) continue;  // a hint without stops on both sides means nothing
        const double c = prev->position, H = s.position, end = next->position;
        const Premul C0 = prev->colour, C1 = next->colour;
        const double d1 = H - c, d2 = end - H;
        if (std::fabs(d1 - d2) <= 1e-6 * std::max({std::fabs(d1), std::fabs(d2), 1.0})) continue;
        StopEntry stop;
        stop.has_position = 1;
        stop.position = s.position;
        if (std::fabs(d1) <= 1e-6 * std::max(std::fabs(d1), 1.0)) {
            stop.colour = C1;
            out.push_back(stop);
            continue;
        }
        if (std::fabs(d2) <= 1e-6 * std::max(std::fabs(d2), 1.0)) {
            stop.colour = C0;
            out.push_back(stop);
            continue;
        }
        double xs[9];
        if (d2 < d1) {
            for (int n = 0; n < 6; ++n) xs[n] = c + d1 * (7 + n) / 13.0;
            xs[6] = H, xs[7] = H + d2 / 3, xs[8] = H + 2 * d2 / 3;
        } else {
            xs[0] = c + d1 / 3, xs[1] = c + 2 * d1 / 3, xs[2] = H;
            for (int n = 0; n < 6; ++n) xs[3 + n] = H + d2 * (1 + n) / 13.0;
        }
        const double span = end - c;
        const double power = std::log(0.5) / std::log((H - c) / span);
        for (double x : xs) {
            stop.position = static_cast<float>(x);
            stop.colour = Mix(C0, C1, std::pow((x - c) / span, power));
            out.push_back(stop);
        }
    }
    e.swap(out);
}

void BuildGradientStops(const UiPaintLayer& layer, const std::vector<UiPaintStop>& all, float length,
                        GradientStops& out) {
    out.positions.clear();
    out.colours.clear();
    std::vector<StopEntry> e;
    const size_t first = layer.first_stop;
    for (size_t k = first; k < all.size() && k < first + layer.stop_count; ++k) {
        const UiPaintStop& s = all[k];
        StopEntry x;
        x.colour = PremultiplyColour(s.colour);
        x.has_position = (s.kind >> 1) & 1;
        x.is_hint = s.kind & 1;
        if (x.has_position)
            x.position = (layer.kind == 2 || !(length > 0))
                             ? s.position.pct / 100.0f
                             : (s.position.pct / 100.0f * length + s.position.px) / length;
        if (x.has_position && !std::isfinite(x.position)) {  // an unusable stop ends the gradient
            out.positions.clear();
            return;
        }
        e.push_back(x);
    }
    FixupStopPositions(e);
    ExpandColourHints(e);
    for (const StopEntry& s : e)
        if (!s.is_hint) {
            out.positions.push_back(s.position);
            out.colours.push_back(s.colour);
        }
}

void CornerExtent(double cx, double cy, double w, double h, bool farthest, double& dx, double& dy) {
    const double xs[2] = {cx, w - cx}, ys[2] = {cy, h - cy};
    bool have = false;
    double best = 0;
    dx = dy = 0;
    for (double x : xs)
        for (double y : ys) {
            const double d = std::hypot(x, y);
            if (!have || (farthest ? d > best : d < best)) {
                have = true;
                best = d;
                dx = x;
                dy = y;
            }
        }
    dx = std::fabs(dx);
    dy = std::fabs(dy);
}

void RadialExtent(const UiPaintLayer& L, double w, double h, double cx, double cy, double& rx, double& ry) {
    const bool circle = L.shape == 1;
    if (L.extent == 4) {
        rx = L.rx.pct / 100.0 * w + L.rx.px;
        ry = circle ? rx : L.ry.pct / 100.0 * h + L.ry.px;
        return;
    }
    const bool farthest = L.extent == 0 || L.extent == 3;
    const bool corner = L.extent == 0 || L.extent == 2;
    const double v = farthest ? std::max(std::fabs(cy), std::fabs(h - cy)) : std::min(std::fabs(cy), std::fabs(h - cy));
    const double s = farthest ? std::max(std::fabs(cx), std::fabs(w - cx)) : std::min(std::fabs(cx), std::fabs(w - cx));
    if (circle) {
        if (corner) {
            double dx, dy;
            CornerExtent(cx, cy, w, h, farthest, dx, dy);
            rx = ry = std::hypot(dx, dy);
        } else {
            rx = ry = farthest ? std::max(v, s) : std::min(v, s);
        }
        return;
    }
    if (!corner) {
        rx = s;
        ry = v;
        return;
    }
    double dx, dy;
    CornerExtent(cx, cy, w, h, farthest, dx, dy);
    if (v > 0) {
        const double q = s / v;
        if (q == 0) {
            rx = ry = std::hypot(dx, dy);
        } else {
            rx = std::sqrt(dx * dx + (dy * q) * (dy * q));
            ry = rx / q;
        }
    } else {
        rx = dx;
        ry = 0;
    }
}

GradientGeometry GradientGeometryFor(const UiPaintLayer& L, double w, double h) {
    GradientGeometry g;
    if (L.kind == 0) {
        const bool horizontal = L.sides & 3, vertical = L.sides & 12;
        if (horizontal && vertical) {
            const double hyp = std::hypot(w, h);
            g.dir_x = hyp > 0 ? ((L.sides & 2) ? 1 : -1) * h / hyp : 0;
            g.dir_y = hyp > 0 ? ((L.sides & 8) ? 1 : -1) * w / hyp : 0;
        } else {
            double angle = L.angle;
            if (L.sides == 4) angle = 0;
            else if (L.sides == 2) angle = 90;
            else if (L.sides == 8) angle = 180;
            else if (L.sides == 1) angle = 270;
            const double rad = angle * 3.141592653589793 / 180.0;
            g.dir_x = std::sin(rad);
            g.dir_y = -std::cos(rad);
        }
        g.length = std::fabs(w * g.dir_x) + std::fabs(h * g.dir_y);
        g.start_x = w / 2 - g.length * g.dir_x / 2;
        g.start_y = h / 2 - g.length * g.dir_y / 2;
        g.degenerate = !(g.length > 0);
        return g;
    }
    g.start_x = L.cx.pct / 100.0 * w + L.cx.px;
    g.start_y = L.cy.pct / 100.0 * h + L.cy.px;
    if (L.kind == 2) return g;
    RadialExtent(L, w, h, g.start_x, g.start_y, g.radius_x, g.radius_y);
    g.degenerate = !(g.radius_x > 0 && g.radius_y > 0);
    return g;
}

Premul SampleStops(const UiPaintLayer& L, const GradientStops& s, double t) {
    const auto& P = s.positions;
    if (P.empty()) return {0, 0, 0, 0};
    if (L.repeating) {
        const double p0 = P.front(), pl = P.back();
        if (!(pl - p0 > 0)) return s.colours.back();
        const double u = (t - p0) / (pl - p0);
        t = (u - std::floor(u)) * (pl - p0) + p0;
    }
    if (!(t > P.front())) return s.colours.front();
    if (t >= P.back()) return s.colours.back();
    const size_t i = static_cast<size_t>(std::lower_bound(P.begin(), P.end(), static_cast<float>(t)) - P.begin());
    if (i == 0) return s.colours.front();
    const double gap = static_cast<double>(P[i]) - P[i - 1];
    if (gap > 0) return Mix(s.colours[i - 1], s.colours[i], (t - P[i - 1]) / gap);
    return s.colours[i];
}

Premul EvaluateGradient(const UiPaintLayer& L, const GradientGeometry& g, const GradientStops& s, double x, double y) {
    if (s.positions.empty()) return {0, 0, 0, 0};
    if (g.degenerate) return s.colours.back();
    double t = 0;
    if (L.kind == 0) {
        t = ((x - g.start_x) * g.dir_x + (y - g.start_y) * g.dir_y) / g.length;
    } else if (L.kind == 1) {
        t = std::hypot((x - g.start_x) / g.radius_x, (y - g.start_y) / g.radius_y);
    } else {
        const double dx = x - g.start_x, dy = y - g.start_y;
        if (dx != 0 || dy != 0) {
            const double a = std::atan2(dx, -dy) * 180 / 3.141592653589793 - L.from;
            t = (a - std::floor(a / 360) * 360) / 360;
        }
    }
    return SampleStops(L, s, t);
}

bool PlanBackgroundTile(const UiPaintLayer& L, const std::vector<UiPaintStop>& all, const PaintBox& box,
                        BackgroundTile& t) {
    t = BackgroundTile{};
    t.layer = &L;
    if (!LayerFinite(L)) return false;
    t.origin_box = box.ReferenceBox(L.origin);
    t.clip_box = box.ReferenceBox(L.clip);
    t.clip_radius = box.ReferenceRadius(L.clip);
    const double W0 = t.origin_box.w, H0 = t.origin_box.h;
    double tw, th;
    if (L.size_mode == 1 || L.size_mode == 2) {
        tw = W0;
        th = H0;
    } else {
        tw = L.width_auto ? W0 : L.width.px + L.width.pct / 100.0 * W0;
        th = L.height_auto ? H0 : L.height.px + L.height.pct / 100.0 * H0;
    }
    t.repeat_x = L.repeat_x;
    t.repeat_y = L.repeat_y;
    if (t.repeat_x == 3) {
        double tw2 = tw;
        if (tw > 0 && W0 > 0) tw2 = W0 / std::max(std::round(W0 / tw), 1.0);
        if (L.height_auto && t.repeat_y != 3 && tw > 0) th = th * tw2 / tw;
        tw = tw2;
    }
    if (t.repeat_y == 3) {
        double th2 = th;
        if (th > 0 && H0 > 0) th2 = H0 / std::max(std::round(H0 / th), 1.0);
        if (L.width_auto && t.repeat_x != 3 && th > 0) tw = tw * th2 / th;
        th = th2;
    }
    if (!(tw > 0) || !(th > 0) || !Finite(tw) || !Finite(th)) return false;
    t.tile_w = tw;
    t.tile_h = th;
    t.tile_x = L.pos_x.pct / 100.0 * (W0 - tw) + t.origin_box.x + L.pos_x.px;
    t.tile_y = L.pos_y.pct / 100.0 * (H0 - th) + t.origin_box.y + L.pos_y.px;
    // Space: whole tiles spread from the origin edge; fewer than two behave as no-repeat.
    auto space = [](uint8_t& mode, double& spacing, double& pos, double size, double extent, double origin) {
        if (mode != 2) return;
        const double n = std::floor(extent / size);
        if (n < 2) {
            mode = 1;
            return;
        }
        spacing = (extent - n * size) / (n - 1);
        pos = origin;
    };
    space(t.repeat_x, t.spacing_x, t.tile_x, tw, W0, t.origin_box.x);
    space(t.repeat_y, t.spacing_y, t.tile_y, th, H0, t.origin_box.y);
    if (!Finite(t.tile_x) || !Finite(t.tile_y)) return false;
    t.geometry = GradientGeometryFor(L, tw, th);
    const double length = L.kind == 2 ? 1.0 : L.kind == 0 ? t.geometry.length : t.geometry.radius_x;
    BuildGradientStops(L, all, static_cast<float>(length), t.stops);
    return !t.stops.positions.empty();
}

namespace {

// Distance into one axis's tile pattern, or a negative value outside every tile.
double Wrap(double u, uint8_t mode, double size, double spacing) {
    if (mode == 1) return u < 0 ? -1 : u;
    const double period = size + spacing;
    return u - std::floor(u / period) * period;
}

}  // namespace

void RasterBackgrounds(const UiPaintData& paint, const PaintBox& box, const RasterGrid& grid, UiRasterImage& image) {
    const double sx = grid.Sx(), sy = grid.Sy();
    std::vector<BackgroundTile> plans(paint.layers.size());
    std::vector<uint8_t> ok(paint.layers.size(), 0);
    for (size_t k = 0; k < paint.layers.size(); ++k) {
        BackgroundTile& p = plans[k];
        ok[k] = PlanBackgroundTile(paint.layers[k], paint.stops, box, p);
        if (ok[k] && !(p.clip_radius > 0)) {
            const double bx = grid.bounds[0], by = grid.bounds[1];
            const double x0 = std::round((p.clip_box.x - bx) * sx) / sx + bx;
            const double x1 = std::round((p.clip_box.x + p.clip_box.w - bx) * sx) / sx + bx;
            const double y0 = std::round((p.clip_box.y - by) * sy) / sy + by;
            const double y1 = std::round((p.clip_box.y + p.clip_box.h - by) * sy) / sy + by;
            p.clip_box = {x0, y0, x1 - x0, y1 - y0};
            p.square_clip = 1;
        }
    }
    const uint32_t W = grid.width, H = grid.height;
    std::vector<Premul> colours(static_cast<size_t>(W) * H, Premul{0, 0, 0, 0});
    for (uint32_t j = 0; j < H; ++j) {
        const double y = grid.PixelY(j);
        for (uint32_t i = 0; i < W; ++i) {
            const double x = grid.PixelX(i);
            Premul acc{0, 0, 0, 0};
            for (size_t k = paint.layers.size(); k-- > 0;) {
                if (!ok[k]) continue;
                const BackgroundTile& p = plans[k];
                const BoxF64 clip{p.clip_box.x, p.clip_box.y, p.clip_box.w, p.clip_box.h};
                const float cov = p.square_clip ? (clip.x <= x && x < clip.x + clip.w && clip.y <= y && y < clip.y + clip.h)
                                                      ? 1.0f
                                                      : 0.0f
                                                : RoundedBoxCoverage(x, y, clip, p.clip_radius, sx, sy);
                if (!(cov > 0)) continue;
                const double u = Wrap(x - p.tile_x, p.repeat_x, p.tile_w, p.spacing_x);
                if (u < 0 || !(u < p.tile_w)) continue;
                const double v = Wrap(y - p.tile_y, p.repeat_y, p.tile_h, p.spacing_y);
                if (v < 0 || !(v < p.tile_h)) continue;
                Premul c = EvaluateGradient(*p.layer, p.geometry, p.stops, u, v);
                for (float& q : c) q *= cov;
                for (int n = 0; n < 4; ++n) acc[n] = c[n] + (1 - c[3]) * acc[n];
            }
            colours[static_cast<size_t>(j) * W + i] = acc;
        }
    }
    ResolveColours(colours, grid, image);
}

}  // namespace Oskeldar::Quorvane::Ui::UiRasterizer
