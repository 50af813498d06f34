// Random paint programs (any floats, NaN and infinities included) rasterised in all four
// paint kinds at up to 128 x 128 pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/PaintRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    float Float() {
        uint32_t u = 0;
        for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(Byte()) << (8 * k);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    uint32_t Colour() {
        uint32_t c = 0;
        for (int k = 0; k < 4; ++k) c |= static_cast<uint32_t>(Byte()) << (8 * k);
        return c;
    }
    UiLengthPct Length() { return {Float(), Float()}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    auto paint = std::make_shared<UiPaintData>();
    const int layers = r.Byte() % 17;
    for (int k = 0; k < layers; ++k) {
        UiPaintLayer L;
        L.kind = r.Byte() % 3;
        L.repeating = r.Byte() & 1;
        L.sides = r.Byte() & 15;
        L.angle = r.Float();
        L.shape = r.Byte() & 1;
        L.extent = r.Byte() % 5;
        L.rx = r.Length(), L.ry = r.Length(), L.cx = r.Length(), L.cy = r.Length();
        L.from = r.Float();
        L.size_mode = r.Byte() % 3;
        L.width_auto = r.Byte() & 1, L.height_auto = r.Byte() & 1;
        L.width = r.Length(), L.height = r.Length(), L.pos_x = r.Length(), L.pos_y = r.Length();
        L.repeat_x = r.Byte() % 4, L.repeat_y = r.Byte() % 4;
        L.origin = r.Byte() % 3, L.clip = r.Byte() % 3;
        L.first_stop = static_cast<uint32_t>(paint->stops.size());
        L.stop_count = r.Byte() % 12;
        for (uint32_t s = 0; s < L.stop_count; ++s) {
            UiPaintStop stop;
            stop.colour = r.Colour();
            stop.kind = r.Byte() & 3;
            stop.position = r.Length();
            paint->stops.push_back(stop);
        }
        paint->layers.push_back(L);
    }
    const int shadows = r.Byte() % 17;
    for (int k = 0; k < shadows; ++k) {
        UiBoxShadow s;
        s.x = r.Float(), s.y = r.Float(), s.blur = r.Float(), s.spread = r.Float();
        s.colour = r.Colour();
        s.inset = r.Byte() & 1;
        paint->shadows.push_back(s);
    }
    UiClipShape& c = paint->clip;
    c.kind = r.Byte() % 7;
    c.box = r.Byte() % 3;
    c.fill_rule = r.Byte() & 1;
    for (auto& v : c.inset) v = r.Length();
    for (auto& v : c.radius_x) v = r.Length();
    for (auto& v : c.radius_y) v = r.Length();
    c.rx_kind = r.Byte() % 5, c.ry_kind = r.Byte() % 5;
    c.rx = r.Length(), c.ry = r.Length(), c.cx = r.Length(), c.cy = r.Length();
    const int points = r.Byte() % 16;
    for (int k = 0; k < points; ++k) c.points.push_back(r.Length());

    PaintBox box;
    float* f[] = {&box.width, &box.height, &box.border_left, &box.border_top, &box.border_right, &box.border_bottom,
                  &box.padding_left, &box.padding_top, &box.padding_right, &box.padding_bottom, &box.radius};
    for (float* v : f) *v = r.Float();
    const uint32_t w = 1 + r.Byte() % 128, h = 1 + r.Byte() % 128;
    const uint32_t backdrop = r.Colour();
    for (uint8_t kind = 0; kind < 4; ++kind) {
        PaintRasterRequest q;
        q.kind = kind;
        q.paint = paint;
        q.box = box;
        q.backdrop = backdrop;
        const auto b = UiRasterizer::PaintLayerBounds(kind, *paint, box, nullptr, 0);
        std::copy(b.begin(), b.end(), q.bounds);
        q.width = w, q.height = h;
        // An inset shadow's working grid may reach 8192 px a side, seconds of blur per run:
        // keep its margin small so the run explores inputs instead.
        if (kind == 2 && std::isfinite(b[2]) && b[2] > 0) {
            const double sx = w / static_cast<double>(b[2]);
            bool wide = false;
            for (const UiBoxShadow& s : paint->shadows)
                wide |= s.inset && std::isfinite(s.blur) && std::ceil(sx * std::ceil(s.blur * 1.5)) > 192;
            if (wide) continue;
        }
        UiRasterImage img;
        std::string message;
        if (UiRasterizer::RasterPaint(q, img, message)) {
            const RasterGrid g = q.Grid();
            UiRasterizer::CropToVisible(g, img);
            UiRasterizer::HasSoftAlpha(img);
        }
    }
    return 0;
}
