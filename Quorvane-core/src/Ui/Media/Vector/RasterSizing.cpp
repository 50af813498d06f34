#include "Ui/Media/Vector/RasterSizing.h"

#include <algorithm>
#include <cmath>

namespace Oskeldar::Quorvane::Ui {
namespace {

int64_t FloorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

int64_t Quantise(float v) {
    const double q = std::floor(static_cast<double>(v) * 64.0 + 1.0 / 128.0);
    // Keeps non-finite and absurd layout values from overflowing the conversion.
    if (!(q > -4.0e15)) return q != q ? 0 : static_cast<int64_t>(-4.0e15);
    if (q > 4.0e15) return static_cast<int64_t>(4.0e15);
    return static_cast<int64_t>(q);
}

uint16_t ClampSide(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 4096)); }

}  // namespace

uint16_t PixelSize(float size, uint16_t previous) {
    if (!(size >= 0.5f)) return 0;
    if (previous != 0 && std::fabs(size - static_cast<float>(previous)) < 0.75f) return previous;
    const double r = std::floor(static_cast<double>(size) + 0.5);
    return static_cast<uint16_t>(std::min(r, 4096.0));
}

SnappedSize SnapPixelSize(float x, float y, float w, float h) {
    const int64_t qx = Quantise(x), qy = Quantise(y), qw = Quantise(w), qh = Quantise(h);
    SnappedSize out;
    out.width = ClampSide(FloorDiv64(qx + qw + 32) - FloorDiv64(qx + 32));
    out.height = ClampSide(FloorDiv64(qy + qh + 32) - FloorDiv64(qy + 32));
    out.layout_width = static_cast<uint32_t>(std::clamp<int64_t>(qw, 0, UINT32_MAX));
    out.layout_height = static_cast<uint32_t>(std::clamp<int64_t>(qh, 0, UINT32_MAX));
    return out;
}

PixelRect RoundRectToPixels(int64_t x, int64_t y, int64_t w, int64_t h) {
    return {static_cast<int32_t>(FloorDiv64(x + 32)), static_cast<int32_t>(FloorDiv64(y + 32)),
            static_cast<int32_t>(FloorDiv64(x + w + 32)), static_cast<int32_t>(FloorDiv64(y + h + 32))};
}

ViewTransform FitViewBox(const float viewbox[4], uint8_t aspect, double W, double H) {
    ViewTransform t;
    const double x = viewbox[0], y = viewbox[1], w = viewbox[2], h = viewbox[3];
    if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0)) return t;
    t.sx = W / w;
    t.sy = H / h;
    const int g = aspect & 15;
    double ax = 0, ay = 0;
    if (g != 0) {
        ax = ((g - 1) % 3) * 0.5;
        ay = ((g - 1) / 3) * 0.5;
        if (g < 10) t.sx = t.sy = (aspect & 0x10) ? std::max(t.sx, t.sy) : std::min(t.sx, t.sy);
    }
    t.tx = (W - w * t.sx) * ax - x * t.sx;
    t.ty = (H - h * t.sy) * ay - y * t.sy;
    return t;
}

}  // namespace Oskeldar::Quorvane::Ui
