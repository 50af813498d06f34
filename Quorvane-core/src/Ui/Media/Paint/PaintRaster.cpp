#include "Ui/Media/Paint/PaintRaster.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/Backgrounds.h"
#include "Ui/Media/Paint/ClipShapes.h"
#include "Ui/Media/Raster/Coverage.h"
#include "Ui/Media/Raster/PathGeometry.h"

namespace Oskeldar::Quorvane::Ui {

RasterGrid PaintRasterRequest::Grid() const {
    RasterGrid g;
    std::copy(bounds, bounds + 4, g.bounds);
    g.width = width, g.height = height, g.kind = kind, g.backdrop = backdrop;
    return g;
}

namespace UiRasterizer {

namespace {

const char kSizeMessage[] = "a paint raster is 1..4096 px per side";

// A shadow with a number that is not finite adds nothing (it would reach integer conversions).
bool Usable(const UiBoxShadow& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.blur) && std::isfinite(s.spread);
}

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

std::array<float, 4> Snapped(const Rect& r) {
    const double x0 = std::floor(r.x), y0 = std::floor(r.y);
    return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(std::ceil(r.x + r.w) - x0),
            static_cast<float>(std::ceil(r.y + r.h) - y0)};
}

}  // namespace

double SpreadRadius(double r, double s) {
    if (!(r > 0)) return 0;
    if (s < 0) return std::max(r + s, 0.0);
    if (s > r) {
        const double k = r / s - 1;
        return r + s * (1 + k * k * k);
    }
    return r + s;
}

bool RasterPaint(const PaintRasterRequest& rq, UiRasterImage& image, std::string& message) {
    image = UiRasterImage{};
    if (!rq.paint) {
        message = "no paint data";
        return false;
    }
    if (rq.width == 0 || rq.height == 0 || rq.width > kMaxPaintRasterSide || rq.height > kMaxPaintRasterSide ||
        !(rq.bounds[2] > 0) || !(rq.bounds[3] > 0) || !std::isfinite(rq.bounds[0]) || !std::isfinite(rq.bounds[1]) ||
        !std::isfinite(rq.bounds[2]) || !std::isfinite(rq.bounds[3])) {
        message = kSizeMessage;
        return false;
    }
    image.width = rq.width, image.height = rq.height;
    image.rgba8.assign(static_cast<size_t>(rq.width) * rq.height * 4, 0);
    switch (rq.kind) {
        case kPaintBackgrounds: RasterBackgrounds(*rq.paint, rq.box, rq.Grid(), image); break;
        case kPaintOuterShadows: RasterOuterShadows(rq, image); break;
        case kPaintInsetShadows:
            if (!RasterInsetShadows(rq, image)) {
                image = UiRasterImage{};
                message = kSizeMessage;
                return false;
            }
            break;
        case kPaintClipMask: RasterClipMask(rq, image); break;
        default: break;
    }
    return true;
}

void RasterOuterShadows(const PaintRasterRequest& rq, UiRasterImage& image) {
    const RasterGrid g = rq.Grid();
    const PaintBox& b = rq.box;
    std::vector<float> mask, cov, scratch;
    CoverRoundedBox(g, BoxF64{0, 0, b.width, b.height}, b.radius, mask);
    for (float& v : mask) v = 1 - v;
    std::vector<Premul> colours(mask.size(), Premul{0, 0, 0, 0});
    const auto& shadows = rq.paint->shadows;
    for (size_t k = shadows.size(); k-- > 0;) {
        const UiBoxShadow& s = shadows[k];
        if (s.inset || !Usable(s)) continue;
        const BoxF64 r{s.x - s.spread, s.y - s.spread, b.width + 2.0 * s.spread, b.height + 2.0 * s.spread};
        BlurRoundedBox(g, r, SpreadRadius(b.radius, s.spread), s.blur, cov, scratch);
        for (size_t n = 0; n < cov.size(); ++n) cov[n] *= mask[n];
        CompositeSolid(cov, s.colour, colours);
    }
    ResolveColours(colours, g, image);
}

bool RasterInsetShadows(const PaintRasterRequest& rq, UiRasterImage& image) {
    const RasterGrid g = rq.Grid();
    const PaintBox& b = rq.box;
    const PaintRect P = b.ReferenceBox(1);
    const double ri = b.ReferenceRadius(1);
    std::vector<float> inner, hole, cov(static_cast<size_t>(g.width) * g.height), scratch;
    CoverRoundedBox(g, BoxF64{P.x, P.y, P.w, P.h}, ri, inner);
    std::vector<Premul> colours(inner.size(), Premul{0, 0, 0, 0});
    const double sx = g.Sx();
    const auto& shadows = rq.paint->shadows;
    for (size_t k = shadows.size(); k-- > 0;) {
        const UiBoxShadow& s = shadows[k];
        if (!s.inset || !Usable(s)) continue;
        const BoxF64 h{P.x + s.x + s.spread, P.y + s.y + s.spread, P.w - 2.0 * s.spread, P.h - 2.0 * s.spread};
        const double margin = std::ceil(sx * std::ceil(s.blur * 0.5 * 3));
        const double J = std::max(margin, 0.0);
        // Compared as doubles before any integer conversion: a huge blur must not size a huge grid.
        if (!(g.width + 2 * J <= kMaxInsetWorkingSide) || !(g.height + 2 * J <= kMaxInsetWorkingSide)) return false;
        const uint32_t j = static_cast<uint32_t>(J);
        RasterGrid e = g;
        e.width = g.width + 2 * j, e.height = g.height + 2 * j;
        e.bounds[0] = static_cast<float>(g.bounds[0] - j / sx);
        e.bounds[1] = static_cast<float>(g.bounds[1] - j / sx);
        e.bounds[2] = static_cast<float>(e.width / sx);
        e.bounds[3] = static_cast<float>(e.height / sx);
        BlurRoundedBox(e, h, SpreadRadius(ri, -s.spread), s.blur, hole, scratch);
        for (uint32_t y = 0; y < g.height; ++y)
            for (uint32_t x = 0; x < g.width; ++x) {
                const size_t n = static_cast<size_t>(y) * g.width + x;
                cov[n] = (1 - hole[static_cast<size_t>(y + j) * e.width + x + j]) * inner[n];
            }
        CompositeSolid(cov, s.colour, colours);
    }
    ResolveColours(colours, g, image);
    return true;
}

void RasterClipMask(const PaintRasterRequest& rq, UiRasterImage& image) {
    const RasterGrid g = rq.Grid();
    const double sx = g.Sx();
    std::vector<PolylineSet> sets;
    std::vector<uint8_t> rules;
    if (!BuildClipPolylines(rq.paint->clip, rq.box, rq.clip_store.get(), rq.clip_fit, 0.1 / sx, sets, rules)) sets.clear();
    std::vector<float> acc(static_cast<size_t>(g.width) * g.height, 0.0f);
    CoverageMask mask;
    for (size_t k = 0; k < sets.size(); ++k) {
        const PolylineSet& set = sets[k];
        std::vector<std::vector<PolyPoint>> polys;
        for (size_t c = 0; c < set.ContourCount(); ++c) {
            std::vector<PolyPoint> poly;
            for (uint32_t n = set.bounds[c]; n < set.bounds[c + 1]; ++n)
                poly.push_back({(set.points[n].x - g.bounds[0]) * sx, (set.points[n].y - g.bounds[1]) * sx});
            polys.push_back(std::move(poly));
        }
        FillCoverageMask(polys, rules[k], g.width, g.height, mask);
        for (size_t n = 0; n < acc.size() && n < mask.coverage.size(); ++n) acc[n] += (1 - acc[n]) * mask.coverage[n];
    }
    image.rgba16f.clear();
    image.rgba8.resize(acc.size() * 4);
    for (size_t n = 0; n < acc.size(); ++n) {
        uint8_t* t = &image.rgba8[n * 4];
        t[0] = t[1] = t[2] = 255;
        t[3] = static_cast<uint8_t>(std::lround(255.0f * std::clamp(acc[n], 0.0f, 1.0f)));
    }
}

std::array<float, 4> PaintLayerBounds(uint8_t kind, const UiPaintData& paint, const PaintBox& box,
                                      const UiVectorData* clip_store, uint8_t clip_fit) {
    const std::array<float, 4> none{0, 0, 0, 0};
    if (kind == kPaintBackgrounds) {
        if (paint.layers.empty()) return none;
        if (box.width > 0 && box.height > 0) return {0, 0, std::ceil(box.width), std::ceil(box.height)};
        return {0, 0, box.width, box.height};
    }
    if (kind == kPaintOuterShadows) {
        Rect u;
        bool any = false;
        for (const UiBoxShadow& s : paint.shadows) {
            if (s.inset || !Usable(s)) continue;
            const double e = std::ceil(s.blur * 0.5 * 3) + s.spread;
            const Rect r{s.x - e, s.y - e, box.width + 2 * e, box.height + 2 * e};
            if (!any || !(u.w > 0 && u.h > 0)) {
                u = r;
                any = true;
                continue;
            }
            if (!(r.w > 0 && r.h > 0)) continue;
            const double x0 = std::min(u.x, r.x), y0 = std::min(u.y, r.y);
            const double x1 = std::max(u.x + u.w, r.x + r.w), y1 = std::max(u.y + u.h, r.y + r.h);
            u = {x0, y0, x1 - x0, y1 - y0};
        }
        if (!any || !(u.w > 0 && u.h > 0)) return none;
        return Snapped(u);
    }
    if (kind == kPaintInsetShadows) {
        for (const UiBoxShadow& s : paint.shadows)
            if (s.inset && Usable(s)) {
                const PaintRect P = box.ReferenceBox(1);
                return {static_cast<float>(P.x), static_cast<float>(P.y), static_cast<float>(P.w), static_cast<float>(P.h)};
            }
        return none;
    }
    if (kind == kPaintClipMask) {
        std::vector<PolylineSet> sets;
        std::vector<uint8_t> rules;
        if (!BuildClipPolylines(paint.clip, box, clip_store, clip_fit, 0.25, sets, rules)) return none;
        bool any = false;
        PolylineBox u;
        for (const PolylineSet& s : sets) {
            const PolylineBox b = PolylineBounds(s);
            if (!b.valid) continue;
            if (!any) u = b;
            u.min_x = std::min(u.min_x, b.min_x), u.min_y = std::min(u.min_y, b.min_y);
            u.max_x = std::max(u.max_x, b.max_x), u.max_y = std::max(u.max_y, b.max_y);
            any = true;
        }
        if (!any) return none;
        return Snapped({u.min_x, u.min_y, u.max_x - u.min_x, u.max_y - u.min_y});
    }
    return none;
}

}  // namespace UiRasterizer
}  // namespace Oskeldar::Quorvane::Ui
