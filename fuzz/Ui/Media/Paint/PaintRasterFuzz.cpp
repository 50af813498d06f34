// Random paint programs (any floats, NaN and infinities included) rasterised in all four
// paint kinds at up to 128 x 128 pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/HostileMedia.h"
#include "Ui/Media/Paint/PaintRaster.h"

using namespace Oskeldar::Quorvane::Ui;

using hostilemedia::Reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    auto paint = std::make_shared<UiPaintData>();
    hostilemedia::ReadPaint(r, *paint);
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
