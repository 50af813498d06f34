#include <algorithm>
#include <cmath>

#include "Ui/Draw/ElementInstances.h"
#include "Ui/Media/Images/ImageFit.h"
#include "Ui/Media/Images/UiImageState.h"

namespace Oskeldar::Quorvane::Ui::UiElementInstances {
namespace {

using ImagePlacementC = UiElementView;

const ImageDrawEntry* FindIn(const ImageDrawEntry* first, uint32_t count, uint64_t entity) {
    if (!first) return nullptr;
    const ImageDrawEntry* end = first + count;
    const ImageDrawEntry* it =
        std::lower_bound(first, end, entity, [](const ImageDrawEntry& e, uint64_t id) { return e.Entity < id; });
    return it != end && it->Entity == entity ? it : nullptr;
}

bool Still(const UiElementView& v, uint64_t row) {
    return v.Col<uint16_t>(ImagePlacementC::kRot)[row] == 0 && v.Col<float>(ImagePlacementC::kVel0)[row] == 0 && v.Col<float>(ImagePlacementC::kVel1)[row] == 0;
}

// Whether the device-pixel path applies: a snapping canvas, a still element with a
// document rect that the packed rect matches within half a packed unit.
bool SnapApplies(const UiLayoutRect& rect, const UiElementView& v, uint64_t row, const UiScreenCanvas& canvas) {
    if (!canvas.pixelSnap || !Still(v, row)) return false;
    if (!v.columns[ImagePlacementC::kDocX] || !v.columns[ImagePlacementC::kDocY] || !v.columns[ImagePlacementC::kDocW] || !v.columns[ImagePlacementC::kDocH]) return false;
    const float s = canvas.heightScale;
    const float t = std::max(canvas.width, canvas.height) / 43690.0f;
    const float limit = s * t + 1.0f / 64.0f;
    // Written so that NaN refuses the path.
    return std::fabs((rect.x - v.Col<float>(ImagePlacementC::kDocX)[row]) * s) <= limit &&
           std::fabs((rect.y - v.Col<float>(ImagePlacementC::kDocY)[row]) * s) <= limit;
}

UiLayoutRect ContentBox(const ImageDrawEntry& e, float x, float y, float w, float h) {
    return {x + e.InsetLeft, y + e.InsetTop, std::max(w - e.InsetLeft - e.InsetRight, 0.0f),
            std::max(h - e.InsetTop - e.InsetBottom, 0.0f)};
}

float Fraction(int32_t edge, int32_t from, int32_t to) {
    return to > from ? float(edge - from) / float(to - from) : (edge > from ? 1.0f : 0.0f);
}

uint16_t Narrow(uint16_t a, uint16_t b, float fraction) {
    const float v = float(a) + (float(b) - float(a)) * fraction + 0.5f;
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(v);
}

void Store(UiInstance& q, const UiImagePlacement& p, float cw, float ch) {
    q.x = PackOn(p.rect.x, cw);
    q.y = PackOn(p.rect.y, ch);
    q.w = PackOn(p.rect.w, cw);
    q.h = PackOn(p.rect.h, ch);
    const uint16_t u0 = q.u0, v0 = q.v0, u1 = q.u1, v1 = q.v1;
    q.u0 = Narrow(u0, u1, p.u0);
    q.u1 = Narrow(u0, u1, p.u1);
    q.v0 = Narrow(v0, v1, p.v0);
    q.v1 = Narrow(v0, v1, p.v1);
}

// Moves [lo, lo + size) into [min, max] and the fractions with it.
void ClipAxis(float& lo, float& size, float& f0, float& f1, float min, float max) {
    if (!(size > 0)) return;
    const float L = lo, R = lo + size;
    const float L2 = std::clamp(L, min, max), R2 = std::max(L2, std::min(R, max));
    const float a = f0, span = f1 - f0;
    f0 = a + span * (L2 - L) / (R - L);
    f1 = a + span * (R2 - L) / (R - L);
    lo = L2;
    size = R2 - L2;
}

constexpr uint64_t kMaxImageTiles = 65536;

// One axis of a tiled image: the first tile's edge, the tile's size and the step to the next.
struct TileAxis {
    float first = 0, size = 0, step = 0;
    uint32_t count = 0;
};

// Round: whole tiles over the extent; the aspect of an auto size is kept when the other axis
// does not round.
void RoundTiles(uint8_t mode, uint8_t other, bool autoSize, float extent, float& size, float& across) {
    if (mode != kImageRepeatRound || !(size > 0) || !(extent > 0)) return;
    const float rounded = extent / std::max(std::round(extent / size), 1.0f);
    if (autoSize && other != kImageRepeatRound) across *= rounded / size;
    size = rounded;
}

// The tiles of one axis that meet [lo, hi) of the box [start, start + extent).
TileAxis Tiles(uint8_t mode, float start, float extent, float size, float placed, float lo, float hi) {
    TileAxis a;
    a.size = size;
    a.step = size;
    a.first = placed;
    if (mode == kImageRepeatSpace) {
        const float n = std::floor(extent / size);
        // Fewer than two whole tiles: one, where the position puts it.
        if (n >= 2) {
            a.step = size + (extent - n * size) / (n - 1);
            a.first = start;
        } else {
            mode = kImageRepeatOnce;
        }
    }
    if (mode == kImageRepeatOnce) {
        a.count = placed < hi && placed + size > lo ? 1 : 0;
        return a;
    }
    a.first = placed - std::ceil((placed - lo) / a.step) * a.step;
    if (a.first + a.step <= lo) a.first += a.step;
    const float n = std::ceil((hi - a.first) / a.step);
    a.count = n > 0 ? uint32_t(std::min(n, 65536.0f)) : 0;
    return a;
}

}  // namespace

void TileImage(const UiInstance& base, const ImageDrawEntry& e, const UiLayoutRect& rect,
               const UiScreenCanvas& canvas, std::vector<UiInstance>& out, const UiLayoutRect* clip) {
    out.clear();
    const float cw = canvas.width, ch = canvas.height;
    const UiLayoutRect box = ContentBox(e, rect.x, rect.y, rect.w, rect.h);
    const float nw = e.NativeWidth, nh = e.NativeHeight;
    if (!(cw > 0) || !(ch > 0) || !(nw > 0) || !(nh > 0) || !(box.w > 0) || !(box.h > 0)) return;
    float tw = nw, th = nh;
    const float sx = box.w / nw, sy = box.h / nh;
    if (e.Fit == 0) tw = box.w, th = box.h;
    else if (e.Fit == 1 || e.Fit == 2 || e.Fit == 4) {
        float scale = e.Fit == 2 ? std::max(sx, sy) : std::min(sx, sy);
        if (e.Fit == 4) scale = std::min(scale, 1.0f);
        tw = nw * scale, th = nh * scale;
    }
    // A given side is its length plus its share of the box; an auto one keeps the aspect.
    const ImageTileSize& given = e.TileSize;
    if (given.Given & 1) tw = given.Wpx + given.Wpct / 100 * box.w;
    if (given.Given & 2) th = given.Hpx + given.Hpct / 100 * box.h;
    if (given.Given == 1) th = nh * tw / nw;
    if (given.Given == 2) tw = nw * th / nh;
    const uint8_t rx = e.Repeat & 3, ry = (e.Repeat >> 2) & 3;
    const bool autoX = given.Given ? !(given.Given & 1) : e.Fit == 3, autoY = given.Given ? !(given.Given & 2) : e.Fit == 3;
    RoundTiles(rx, ry, autoY, box.w, tw, th);
    RoundTiles(ry, rx, autoX, box.h, th, tw);
    if (!(tw > 0) || !(th > 0)) return;
    // Only what the canvas shows is drawn.
    float x0 = std::max(box.x, 0.0f), x1 = std::min(box.x + box.w, cw);
    float y0 = std::max(box.y, 0.0f), y1 = std::min(box.y + box.h, ch);
    if (clip) {
        x0 = std::max(x0, clip->x), x1 = std::min(x1, clip->x + clip->w);
        y0 = std::max(y0, clip->y), y1 = std::min(y1, clip->y + clip->h);
    }
    if (!(x1 > x0) || !(y1 > y0)) return;
    const TileAxis ax = Tiles(rx, box.x, box.w, tw, box.x + e.Ox + (box.w - tw) * e.Oxp / 100, x0, x1);
    const TileAxis ay = Tiles(ry, box.y, box.h, th, box.y + e.Oy + (box.h - th) * e.Oyp / 100, y0, y1);
    // On a snapping canvas every tile edge lands on a device pixel, so that neighbours meet.
    const float s = canvas.pixelSnap && canvas.heightScale > 0 ? canvas.heightScale : 0.0f;
    auto snap = [s](float v) { return s > 0 ? std::round(v * s) / s : v; };
    const float bx0 = snap(x0), bx1 = snap(x1), by0 = snap(y0), by1 = snap(y1);
    if (uint64_t(ax.count) * ay.count > kMaxImageTiles) {
        // Tiles of a pixel or two (a colour or a fine pattern) past the budget: the visible
        // part stretched is what they add up to.
        UiImagePlacement p;
        p.rect = {bx0, by0, bx1 - bx0, by1 - by0};
        UiInstance q = base;
        Store(q, p, cw, ch);
        out.push_back(q);
        return;
    }
    out.reserve(size_t(ax.count) * ay.count);
    for (uint32_t j = 0; j < ay.count; ++j) {
        const float t0 = snap(ay.first + float(j) * ay.step), t1 = snap(ay.first + float(j) * ay.step + th);
        const float T = std::max(t0, by0), B = std::min(t1, by1);
        if (!(B > T) || !(t1 > t0)) continue;
        for (uint32_t i = 0; i < ax.count; ++i) {
            const float l0 = snap(ax.first + float(i) * ax.step), l1 = snap(ax.first + float(i) * ax.step + tw);
            const float L = std::max(l0, bx0), R = std::min(l1, bx1);
            if (!(R > L) || !(l1 > l0)) continue;
            UiImagePlacement p;
            p.rect = {L, T, R - L, B - T};
            p.u0 = (L - l0) / (l1 - l0), p.u1 = (R - l0) / (l1 - l0);
            p.v0 = (T - t0) / (t1 - t0), p.v1 = (B - t0) / (t1 - t0);
            UiInstance q = base;
            Store(q, p, cw, ch);
            out.push_back(q);
        }
    }
}

const ImageDrawEntry* FindImageEntry(const UiImageDrawList* list, uint64_t entity) {
    if (!list) return nullptr;
    const ImageDrawEntry* e = FindIn(list->First, list->Count, entity);
    return e ? e : FindIn(list->Second, list->SecondCount, entity);
}

UiImagePlacement PlaceImage(const ImageDrawEntry& e, const UiLayoutRect& rect, const UiElementView& v, uint64_t row,
                            const UiScreenCanvas& canvas) {
    UiImagePlacement out;
    if (SnapApplies(rect, v, row, canvas)) {
        const float s = canvas.heightScale;
        const float dx = v.Col<float>(ImagePlacementC::kDocX)[row], dy = v.Col<float>(ImagePlacementC::kDocY)[row];
        const UiLayoutRect box = ContentBox(e, dx, dy, v.Col<float>(ImagePlacementC::kDocW)[row], v.Col<float>(ImagePlacementC::kDocH)[row]);
        const ContentRect device{box.x * s, box.y * s, box.w * s, box.h * s};
        const ImageFitResult fit = UiImageFit::SnapPlacement(e.Fit, device, float(e.NativeWidth),
                                                             float(e.NativeHeight), {e.Ox, e.Oxp, e.Oy, e.Oyp}, s);
        const PixelEdges& d = fit.Destination;
        // The visible part: the placed image within the content box.
        PixelEdges c = fit.Clip;
        c.X0 = std::max(c.X0, d.X0), c.Y0 = std::max(c.Y0, d.Y0);
        c.X1 = std::max(c.X0, std::min(c.X1, d.X1)), c.Y1 = std::max(c.Y0, std::min(c.Y1, d.Y1));
        out.u0 = Fraction(c.X0, d.X0, d.X1), out.u1 = Fraction(c.X1, d.X0, d.X1);
        out.v0 = Fraction(c.Y0, d.Y0, d.Y1), out.v1 = Fraction(c.Y1, d.Y0, d.Y1);
        out.rect.x = (float(c.X0) + std::round((rect.x - dx) * s)) / s;
        out.rect.y = (float(c.Y0) + std::round((rect.y - dy) * s)) / s;
        out.rect.w = float(c.X1 - c.X0) / s;
        out.rect.h = float(c.Y1 - c.Y0) / s;
        out.snapped = true;
        return out;
    }
    const UiLayoutRect box = ContentBox(e, rect.x, rect.y, rect.w, rect.h);
    out.rect = box;
    const float nw = e.NativeWidth, nh = e.NativeHeight;
    if (e.Fit == 0 || !(nw > 0) || !(nh > 0) || !(box.w > 0) || !(box.h > 0)) return out;
    const float sx = box.w / nw, sy = box.h / nh;
    float scale = 1;
    if (e.Fit == 1) scale = std::min(sx, sy);
    else if (e.Fit == 2) scale = std::max(sx, sy);
    else if (e.Fit == 4) scale = std::min(1.0f, std::min(sx, sy));
    const float pw = nw * scale, ph = nh * scale;
    const float px = box.x + e.Ox + (box.w - pw) * e.Oxp / 100;
    const float py = box.y + e.Oy + (box.h - ph) * e.Oyp / 100;
    const float L = std::max(px, box.x), T = std::max(py, box.y);
    const float R = std::max(L, std::min(px + pw, box.x + box.w)), B = std::max(T, std::min(py + ph, box.y + box.h));
    out.rect = {L, T, R - L, B - T};
    out.u0 = (L - px) / pw, out.u1 = (R - px) / pw;
    out.v0 = (T - py) / ph, out.v1 = (B - py) / ph;
    return out;
}

void FitImage(UiInstance& q, const ImageDrawEntry& e, const UiElementView& v, uint64_t row,
              const UiScreenCanvas& canvas) {
    const float cw = canvas.width, ch = canvas.height;
    if (!(cw > 0) || !(ch > 0)) return;
    const UiLayoutRect rect{UnpackUiPosition(q.x, cw), UnpackUiPosition(q.y, ch), UnpackUiPosition(q.w, cw),
                       UnpackUiPosition(q.h, ch)};
    const bool plain = e.Fit == 0 && e.InsetLeft == 0 && e.InsetTop == 0 && e.InsetRight == 0 && e.InsetBottom == 0;
    if (plain && !SnapApplies(rect, v, row, canvas)) return;
    Store(q, PlaceImage(e, rect, v, row, canvas), cw, ch);
}

void FitImageExact(UiInstance& q, const ImageDrawEntry* e, const UiLayoutRect& exact, const UiElementView& v,
                   uint64_t row, const UiScreenCanvas& canvas) {
    const float cw = canvas.width, ch = canvas.height;
    if (!(cw > 0) || !(ch > 0)) return;
    UiImagePlacement p;
    if (e) p = PlaceImage(*e, exact, v, row, canvas);
    else p.rect = exact;
    ClipAxis(p.rect.x, p.rect.w, p.u0, p.u1, -cw, 2 * cw);
    ClipAxis(p.rect.y, p.rect.h, p.v0, p.v1, -ch, 2 * ch);
    Store(q, p, cw, ch);
}

}  // namespace Oskeldar::Quorvane::Ui::UiElementInstances
