// Paint textures at page sizes: four gradient layers on a 1000 x 1000 element against Cairo
// painting the same gradients, and box shadows, each with its peak resident growth
// (peak_MiB) against the 16.7 ms frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "../PeakMemory.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Paint/PaintRaster.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint32_t kSide = 1000;

// Stops of one alpha per layer, so premultiplied and straight interpolation agree.
const char kLayers[] =
    "radial-gradient(circle 300px at 30% 40%, rgba(255,0,0,0.5), rgba(0,0,255,0.5)),"
    "radial-gradient(circle 450px at 70% 60%, rgba(0,255,0,0.4), rgba(255,255,0,0.4)),"
    "linear-gradient(180deg, rgba(0,0,0,0.3), rgba(255,255,255,0.3)),"
    "linear-gradient(90deg, rgb(20,40,200), rgb(240,120,10))";

PaintRasterRequest Gradients() {
    auto p = std::make_shared<UiPaintData>();
    std::string m;
    UiStyleParser::ReadBackgroundLayers(kLayers, *p, m);
    PaintRasterRequest r;
    r.kind = 0;
    r.paint = p;
    r.box.width = r.box.height = kSide;
    r.bounds[2] = r.bounds[3] = kSide;
    r.width = r.height = kSide;
    r.backdrop = 0;  // not known: RGBA8 throughout, comparable with Cairo's bytes
    return r;
}

cairo_surface_t* CairoGradients() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(s);
    auto paint = [&](cairo_pattern_t* g, double r0, double g0, double b0, double r1, double g1, double b1, double a) {
        cairo_pattern_add_color_stop_rgba(g, 0, r0, g0, b0, a);
        cairo_pattern_add_color_stop_rgba(g, 1, r1, g1, b1, a);
        cairo_pattern_set_extend(g, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        cairo_pattern_destroy(g);
    };
    // Last declared first: the first layer ends on top.
    paint(cairo_pattern_create_linear(0, 0, kSide, 0), 20 / 255.0, 40 / 255.0, 200 / 255.0, 240 / 255.0, 120 / 255.0,
          10 / 255.0, 1);
    paint(cairo_pattern_create_linear(0, 0, 0, kSide), 0, 0, 0, 1, 1, 1, 0.3);
    paint(cairo_pattern_create_radial(700, 600, 0, 700, 600, 450), 0, 1, 0, 1, 1, 0, 0.4);
    paint(cairo_pattern_create_radial(300, 400, 0, 300, 400, 300), 1, 0, 0, 0, 0, 1, 0.5);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

// Mean and largest channel difference of two opaque images, in bytes.
std::string Compare(const UiRasterImage& ours, cairo_surface_t* ref) {
    const uint8_t* c = cairo_image_surface_get_data(ref);
    const int stride = cairo_image_surface_get_stride(ref);
    double sum = 0;
    int worst = 0;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint8_t* o = &ours.rgba8[(size_t(y) * kSide + x) * 4];
            const uint8_t* q = &c[size_t(y) * stride + x * 4];  // B, G, R, A in memory
            const int d[3] = {std::abs(o[0] - q[2]), std::abs(o[1] - q[1]), std::abs(o[2] - q[0])};
            for (int k : d) sum += k, worst = std::max(worst, k);
        }
    const double mean = sum / (3.0 * kSide * kSide);
    if (mean > 1.5 || worst > 6) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "differs from Cairo: mean %.2f, largest %d bytes", mean, worst);
        return buf;
    }
    return "";
}

void BM_GradientsOurs(benchmark::State& state) {
    const PaintRasterRequest r = Gradients();
    UiRasterImage img;
    std::string m;
    bool ok = false;
    // The first call measures the peak, before a warm heap hides the buffers.
    state.counters["peak_MiB"] = QvBench::PeakMiB([&] { ok = UiRasterizer::RasterPaint(r, img, m); });
    if (!ok) return state.SkipWithError(m.c_str());
    cairo_surface_t* ref = CairoGradients();
    const std::string diff = Compare(img, ref);
    cairo_surface_destroy(ref);
    if (!diff.empty()) return state.SkipWithError(diff.c_str());
    for (auto _ : state) {
        UiRasterizer::RasterPaint(r, img, m);
        benchmark::DoNotOptimize(img.rgba8.data());
    }
}

void BM_GradientsCairo(benchmark::State& state) {
    state.counters["peak_MiB"] = QvBench::PeakMiB([] { cairo_surface_destroy(CairoGradients()); });
    for (auto _ : state) cairo_surface_destroy(CairoGradients());
}

// Arguments: kind (1 outer, 2 inset), element side x, side y, blur.
void BM_Shadow(benchmark::State& state) {
    const uint8_t kind = uint8_t(state.range(0));
    auto p = std::make_shared<UiPaintData>();
    UiBoxShadow s;
    s.blur = float(state.range(3));
    s.colour = 0x80000000u;
    s.inset = kind == 2;
    p->shadows.push_back(s);
    PaintRasterRequest r;
    r.kind = kind;
    r.paint = p;
    r.box.width = float(state.range(1)), r.box.height = float(state.range(2));
    r.box.radius = 8;
    const auto b = UiRasterizer::PaintLayerBounds(kind, *p, r.box, nullptr, 0);
    std::copy(b.begin(), b.end(), r.bounds);
    r.width = uint32_t(b[2]), r.height = uint32_t(b[3]);
    r.backdrop = 0;  // RGBA8 throughout, so the edge check below always reads bytes
    UiRasterImage img;
    std::string m;
    bool ok = false;
    state.counters["peak_MiB"] = QvBench::PeakMiB([&] { ok = UiRasterizer::RasterPaint(r, img, m); });
    if (!ok) return state.SkipWithError(m.c_str());
    // Half the blurred edge at the element's mid side: the pixel on the box's border line
    // holds about half the colour, whichever kind.
    const uint32_t mid_y = r.height / 2;
    const uint32_t edge_x = kind == 1 ? uint32_t(-b[0] + r.box.width) : 0;
    const size_t n = size_t(mid_y) * r.width + edge_x;
    const double alpha = img.rgba8[n * 4 + 3] / 255.0;
    if (!(alpha > 0.15 && alpha < 0.35))
        return state.SkipWithError(("edge alpha " + std::to_string(alpha) + " is not about half of 0.5").c_str());
    for (auto _ : state) {
        UiRasterizer::RasterPaint(r, img, m);
        benchmark::DoNotOptimize(img.rgba8.data());
    }
}

BENCHMARK(BM_GradientsOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientsCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shadow)->Args({1, 800, 600, 20})->Args({1, 800, 600, 100})->Args({2, 2000, 2000, 50})->Unit(benchmark::kMillisecond);

}  // namespace
