// Flattening, stroking and filling whole vector documents against Cairo filling and
// stroking the same paths at the same size: a 10,000-path scene at 1024 x 1024 and a
// 1,000-icon sheet at 256 x 256 and 2048 x 2048. Each case first checks that both images
// agree (summed alpha within 2 %, under 1 % of the pixels off by more than a quarter) and
// records the peak resident growth of one render (peak_MiB) before timing.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "../PeakMemory.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

UiVectorData Scene() {
    UiVectorData d;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0, 1);
    VectorPathBuilder b(d);
    std::string m;
    for (int p = 0; p < 10000; ++p) {
        VectorPathStyle s;
        s.fill = 0x80000000u | (rng() & 0xffffffu);
        if (p % 2) {
            s.stroke_kind = 1;
            s.stroke = 0xff000000u | (rng() & 0xffffffu);
            s.stroke_width = float(1 + 2 * u(rng));
            s.join = 1;
        }
        b.BeginPath(s);
        const double cx = 20 + 984 * u(rng), cy = 20 + 984 * u(rng), r = 5 + 15 * u(rng);
        const int n = 4 + p % 3;
        for (int k = 0; k <= n; ++k) {
            const double a = 2 * M_PI * k / n, rr = r * (0.6 + 0.4 * u(rng));
            const double x = cx + rr * std::cos(a), y = cy + rr * std::sin(a);
            if (k == 0)
                b.MoveTo(x, y);
            else if (k % 2)
                b.QuadTo(cx + 1.3 * rr * std::cos(a - M_PI / n), cy + 1.3 * rr * std::sin(a - M_PI / n), x, y);
            else
                b.LineTo(x, y);
        }
        b.ClosePath();
        b.EndPath(m);
    }
    return d;
}

UiVectorData IconSheet() {
    UiVectorData d;
    d.viewbox[2] = 1000;
    d.viewbox[3] = 1000;
    VectorPathBuilder b(d);
    std::string m;
    const double k = 0.5522847498;  // cubic circle quadrant
    for (int i = 0; i < 1000; ++i) {
        const double cx = 15.6 + (i % 32) * 31.25, cy = 15.6 + (i / 32) * 31.25, r = 11;
        VectorPathStyle s;
        s.fill = 0xff000000u | (0x3f7fbfu * (i % 7 + 1) & 0xffffffu);
        s.stroke_kind = 1;
        s.stroke_width = 2;
        s.join = i % 3;
        b.BeginPath(s);
        b.MoveTo(cx + r, cy);
        b.CubicTo(cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
        b.CubicTo(cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy);
        b.CubicTo(cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r);
        b.CubicTo(cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy);
        b.ClosePath();
        // A glyph-like mark inside each icon.
        b.MoveTo(cx - 5, cy - 5);
        b.LineTo(cx + 5, cy - 1);
        b.LineTo(cx - 2, cy + 6);
        b.ClosePath();
        b.EndPath(m);
    }
    return d;
}

const UiVectorData& Doc(int which) {
    static const UiVectorData scene = Scene(), icons = IconSheet();
    return which == 0 ? scene : icons;
}

void CairoColour(cairo_t* cr, uint32_t v) {
    cairo_set_source_rgba(cr, (v & 255) / 255.0, ((v >> 8) & 255) / 255.0, ((v >> 16) & 255) / 255.0, (v >> 24) / 255.0);
}

// The same paths through Cairo: fill, then stroke over it, per path in order.
cairo_surface_t* CairoRender(const UiVectorData& d, uint32_t w, uint32_t h) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    cairo_t* cr = cairo_create(surface);
    const ViewTransform t = FitViewBox(d.viewbox, 5, w, h);
    cairo_translate(cr, t.tx, t.ty);
    cairo_scale(cr, t.sx, t.sy);
    std::vector<double> pts;
    for (uint32_t p = 0; p < d.PathCount(); ++p) {
        const VectorPathStyle s = d.ReadPathStyle(p);
        cairo_new_path(cr);
        for (uint32_t sp = d.subpath_offsets[p]; sp < d.subpath_offsets[p + 1]; ++sp) {
            VectorSubpathView v;
            d.DecodeSubpath(sp, pts, v);
            double cx = pts[0], cy = pts[1];
            cairo_move_to(cr, cx, cy);
            size_t i = 2;
            for (uint32_t k = 0; k < v.verb_count; ++k) {
                if (v.verbs[k] == 1) {
                    const double qx = pts[i], qy = pts[i + 1], ex = pts[i + 2], ey = pts[i + 3];
                    cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), ex + 2.0 / 3 * (qx - ex),
                                   ey + 2.0 / 3 * (qy - ey), ex, ey);
                    i += 4;
                } else if (v.verbs[k] == 2) {
                    cairo_curve_to(cr, pts[i], pts[i + 1], pts[i + 2], pts[i + 3], pts[i + 4], pts[i + 5]);
                    i += 6;
                } else {
                    cairo_line_to(cr, pts[i], pts[i + 1]);
                    i += 2;
                }
                cx = pts[i - 2], cy = pts[i - 1];
            }
            if (v.closed) cairo_close_path(cr);
        }
        cairo_set_fill_rule(cr, s.rule ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        CairoColour(cr, s.fill);
        cairo_fill_preserve(cr);
        if (s.stroke_kind == 1 && s.stroke_width > 0) {
            cairo_set_line_width(cr, s.stroke_width);
            cairo_set_line_join(cr, s.join == 1 ? CAIRO_LINE_JOIN_ROUND : s.join == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
            cairo_set_miter_limit(cr, s.miter_limit);
            CairoColour(cr, s.stroke);
            cairo_stroke(cr);
        } else {
            cairo_new_path(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

bool OursRender(const UiVectorData& d, uint32_t w, uint32_t h, VectorRaster& out) {
    std::string m;
    return UiRasterizer::RasterVector({&d, w, h, 5, 0, 0}, out, m);
}

std::string Compare(const VectorRaster& ours, cairo_surface_t* ref) {
    const uint8_t* c = cairo_image_surface_get_data(ref);
    const int stride = cairo_image_surface_get_stride(ref);
    double sum_o = 0, sum_c = 0;
    size_t off = 0;
    for (uint32_t y = 0; y < ours.height; ++y)
        for (uint32_t x = 0; x < ours.width; ++x) {
            const int a = ours.pixels[(size_t(y) * ours.width + x) * 4 + 3], b = c[size_t(y) * stride + x * 4 + 3];
            sum_o += a;
            sum_c += b;
            off += std::abs(a - b) > 64;
        }
    char buf[160];
    if (std::fabs(sum_o - sum_c) > 0.02 * sum_c || off > size_t(ours.width) * ours.height / 100) {
        std::snprintf(buf, sizeof buf, "images differ: summed alpha %.0f vs Cairo %.0f, %zu pixels off", sum_o, sum_c, off);
        return buf;
    }
    return "";
}

void Check(benchmark::State& state, const UiVectorData& d, uint32_t side) {
    VectorRaster ours;
    if (!OursRender(d, side, side, ours)) {
        state.SkipWithError("our raster failed");
        return;
    }
    cairo_surface_t* ref = CairoRender(d, side, side);
    const std::string diff = Compare(ours, ref);
    cairo_surface_destroy(ref);
    if (!diff.empty()) state.SkipWithError(diff.c_str());
}

void BM_Ours(benchmark::State& state) {
    const UiVectorData& d = Doc(int(state.range(0)));
    const uint32_t side = uint32_t(state.range(1));
    Check(state, d, side);
    if (state.error_occurred()) return;
    VectorRaster out;
    state.counters["peak_MiB"] = QvBench::PeakMiB([&] { OursRender(d, side, side, out); });
    for (auto _ : state) {
        OursRender(d, side, side, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_Cairo(benchmark::State& state) {
    const UiVectorData& d = Doc(int(state.range(0)));
    const uint32_t side = uint32_t(state.range(1));
    Check(state, d, side);
    if (state.error_occurred()) return;
    state.counters["peak_MiB"] = QvBench::PeakMiB([&] { cairo_surface_destroy(CairoRender(d, side, side)); });
    for (auto _ : state) cairo_surface_destroy(CairoRender(d, side, side));
}

// Arguments: document (0 the 10,000-path scene, 1 the icon sheet), side in pixels.
BENCHMARK(BM_Ours)->Args({0, 1024})->Args({1, 256})->Args({1, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cairo)->Args({0, 1024})->Args({1, 256})->Args({1, 2048})->Unit(benchmark::kMillisecond);

}  // namespace
