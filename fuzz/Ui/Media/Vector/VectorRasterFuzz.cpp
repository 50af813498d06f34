// Random vector documents built through the path builder (huge, NaN and infinite
// coordinates, huge widths, dash lists and gradients) rasterised at up to 64 x 64 and hit
// tested: no read outside the arrays and no allocation past the point bound.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Ui/Media/Raster/PathGeometry.h"
#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorHit.h"
#include "Ui/Media/Vector/VectorRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    double Num() {
        switch (Byte() % 8) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return (Byte() & 1 ? 1 : -1) * std::numeric_limits<double>::infinity();
            case 2: return (Byte() - 128) * 1e12;
            case 3: {
                float f;
                uint32_t u = Byte() | (Byte() << 8) | (Byte() << 16) | (static_cast<uint32_t>(Byte()) << 24);
                std::memcpy(&f, &u, 4);
                return f;
            }
            default: return (Byte() | (Byte() << 8)) / 512.0 - 16.0;
        }
    }
    float Width() { return Byte() % 4 == 0 ? static_cast<float>(Num()) : Byte() / 8.0f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Reader r{data, size};
    UiVectorData d;
    if (r.Byte() & 1) {
        d.viewbox[2] = static_cast<float>(r.Num());
        d.viewbox[3] = static_cast<float>(r.Num());
    }
    const uint32_t w = 1 + r.Byte() % 64, h = 1 + r.Byte() % 64;
    const uint8_t aspect = r.Byte();
    const int grads = r.Byte() % 3;
    for (int i = 0; i < grads; ++i) {
        VectorGradient g;
        g.type = r.Byte() % 3;
        g.units = r.Byte() % 2;
        g.spread = r.Byte() % 4;
        for (float& v : g.coords) v = static_cast<float>(r.Num());
        if (r.Byte() & 1)
            for (float& v : g.xf) v = static_cast<float>(r.Num());
        const int stops = r.Byte() % 4;
        for (int k = 0; k < stops; ++k) g.stops.push_back({static_cast<float>(r.Num()), 0xff000000u | r.Byte() * 0x10101u});
        d.AddGradient(g, "g" + std::to_string(i));
    }
    const int clips = r.Byte() % 3;
    for (int i = 0; i < clips; ++i) d.FindOrAddClip("c" + std::to_string(i));
    VectorPathBuilder b(d);
    std::string message;
    const int paths = 1 + r.Byte() % 6;
    for (int p = 0; p < paths && r.n > 0; ++p) {
        VectorPathStyle s;
        s.kind = r.Byte() % 2;
        s.fill_kind = r.Byte() % 4;
        s.fill = s.fill_kind == 2 ? r.Byte() % 4 : 0xff0000ffu | (r.Byte() << 24);
        s.rule = r.Byte() % 3;
        s.stroke_kind = r.Byte() % 3;
        s.stroke = s.stroke_kind == 2 ? r.Byte() % 4 : 0xff00ff00u;
        s.stroke_width = r.Width();
        s.cap = r.Byte() % 4;
        s.join = r.Byte() % 4;
        s.miter_limit = static_cast<float>(r.Byte() % 4 == 0 ? r.Num() : 1 + r.Byte() / 16.0);
        const int dashes = r.Byte() % 5;
        for (int k = 0; k < dashes; ++k) s.dash.push_back(r.Byte() % 3 ? r.Byte() / 16.0f : static_cast<float>(r.Num()));
        s.dash_offset = static_cast<float>(r.Num());
        s.opacity = r.Byte();
        s.clip_ref = r.Byte() % 4;
        b.BeginPath(s);
        const int ops = r.Byte() % 24;
        for (int k = 0; k < ops; ++k) {
            switch (r.Byte() % 5) {
                case 0: b.MoveTo(r.Num(), r.Num()); break;
                case 1: b.LineTo(r.Num(), r.Num()); break;
                case 2: b.QuadTo(r.Num(), r.Num(), r.Num(), r.Num()); break;
                case 3: b.CubicTo(r.Num(), r.Num(), r.Num(), r.Num(), r.Num(), r.Num()); break;
                default: b.ClosePath(); break;
            }
        }
        if (!b.EndPath(message)) return 0;
    }
    VectorRaster out;
    const VectorRasterRequest req{&d, w, h, aspect, static_cast<double>(r.Byte()), static_cast<double>(r.Byte())};
    // The scan converter's time grows with the edges a row meets; documents near the point
    // bound take seconds a raster, which would drown the search. The bound itself has its
    // unit tests; here such documents are only flattened, stroked and hit tested.
    ViewTransform view = FitViewBox(d.viewbox, aspect, w, h);
    if ((aspect & 0x20) && req.layout_width > 0 && req.layout_height > 0) {  // as the rasteriser fits it
        view = FitViewBox(d.viewbox, aspect, req.layout_width, req.layout_height);
        view.sx *= w / req.layout_width;
        view.sy *= h / req.layout_height;
    }
    const double t = 0.1 / std::max(view.sx, view.sy);
    size_t points = 0;
    PolylineSet fill, stroke, dash;
    std::vector<double> scratch;
    for (uint32_t p = 0; p < d.PathCount() && points <= 20000; ++p) {
        if (FlattenPath(d, p, t, fill, scratch) != FlattenStatus::kOk) break;
        stroke.Clear();
        StrokePath(fill, d.ReadPathStyle(p), t, stroke, dash);
        points += fill.points.size() + stroke.points.size();
    }
    if (points <= 20000 && UiRasterizer::RasterVector(req, out, message) && out.pixels.size() != size_t{w} * h * 4)
        __builtin_trap();
    std::vector<VectorHitShape> shapes;
    BuildVectorHitShapes(d, shapes);
    (void)VectorHitTest(shapes, {r.Num(), r.Num()});
    return 0;
}
