#include "Ui/Media/Images/ImageFit.h"

#include <cmath>

namespace Oskeldar::Quorvane::Ui {
namespace {

int64_t ToFixed(double v) { return int64_t(std::floor(v * 64.0 + 1.0 / 128.0)); }

int64_t FloorDiv64(int64_t e) { return e >= 0 ? e / 64 : -((-e + 63) / 64); }

// Single precision on purpose: the reference placement sums in f32.
int64_t Offset(int64_t freeSpace, float percent, float scale, float units) {
    const float v = (float(freeSpace) * (1.0f / 64.0f) * percent / 100.0f + scale * units) * 64.0f;
    return int64_t(std::trunc(v));
}

}  // namespace

int32_t SnapEdge(int64_t e) { return int32_t(FloorDiv64(e + 32)); }

ImageFitResult ImageFitRect(uint8_t fit, const ContentRect& box, float nativeWidth, float nativeHeight,
                            const ImageOffsets& o, float scale) {
    if (fit > 4) fit = 0;
    const int64_t X = ToFixed(box.X), Y = ToFixed(box.Y), W = ToFixed(box.Width), H = ToFixed(box.Height);
    ImageFitResult r;
    r.Destination = {SnapEdge(X), SnapEdge(Y), SnapEdge(X + W), SnapEdge(Y + H)};
    r.Clip = r.Destination;
    if (fit == 0 && o.Ox == 0 && o.Oxp == 50 && o.Oy == 0 && o.Oyp == 50) return r;
    const int64_t NW = ToFixed(double(nativeWidth) * double(scale));
    const int64_t NH = ToFixed(double(nativeHeight) * double(scale));
    if (NW <= 0 || NH <= 0 || W <= 0 || H <= 0) return r;
    int64_t B = W, C = H;
    if (fit == 3) {
        B = NW;
        C = NH;
    } else if (fit != 0) {
        const int64_t c = NH * W / NW;
        const bool byHeight = fit == 2 ? c < H : c > H;
        if (byHeight) {
            B = NW * H / NH;
            C = H;
        } else {
            B = W;
            C = c;
        }
        if (fit == 4 && B > NW) {
            B = NW;
            C = NH;
        }
    }
    const int64_t x = X + Offset(W - B, o.Oxp, scale, o.Ox);
    const int64_t y = Y + Offset(H - C, o.Oyp, scale, o.Oy);
    r.Destination = {SnapEdge(x), SnapEdge(y), SnapEdge(x + B), SnapEdge(y + C)};
    if (x == X && B == W && y == Y && C == H) {
        r.Clip = r.Destination;
        return r;
    }
    const PixelEdges& d = r.Destination;
    PixelEdges& c = r.Clip;
    c.X0 = c.X0 > d.X0 ? c.X0 : d.X0;
    c.Y0 = c.Y0 > d.Y0 ? c.Y0 : d.Y0;
    c.X1 = c.X1 < d.X1 ? c.X1 : d.X1;
    c.Y1 = c.Y1 < d.Y1 ? c.Y1 : d.Y1;
    return r;
}

ImageDecodeRequest DecodeTargetSize(uint8_t fit, const ImageOffsets& offsets, const ContentRect& box, float scale,
                                    uint32_t nativeWidth, uint32_t nativeHeight) {
    if (nativeWidth == 0 || nativeHeight == 0 || !(box.Width > 0) || !(box.Height > 0) || !(scale > 0)) return {};
    const ContentRect device{box.X * scale, box.Y * scale, box.Width * scale, box.Height * scale};
    const ImageFitResult r = ImageFitRect(fit, device, float(nativeWidth), float(nativeHeight), offsets, scale);
    auto side = [](int32_t a, int32_t b, uint32_t native) -> uint32_t {
        const int64_t d = int64_t(b) - a;
        const uint64_t dw = d > 0 ? uint64_t(d) : 0;
        if (native < dw) return native;
        return dw == 0 ? 1 : uint32_t(dw);
    };
    ImageDecodeRequest q;
    q.Width = side(r.Destination.X0, r.Destination.X1, nativeWidth);
    q.Height = side(r.Destination.Y0, r.Destination.Y1, nativeHeight);
    q.Cropped = !(r.Destination == r.Clip);
    return q;
}

}  // namespace Oskeldar::Quorvane::Ui
