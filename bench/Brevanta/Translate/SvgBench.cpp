// Inline SVG and SVG images through the page translation: one inline svg of 10,000 shapes,
// and a page of 200 SVG images with 20 distinct sources, translated with an empty nested
// cache (every source compiled) and again from the thread's cache. Each run first checks
// the result: the document parses, the vector holds every shape, and the image page
// compiles each distinct source once and none from the cache.
#include <string>

#include "TranslateBenchSupport.h"

namespace {

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;

std::string InlineSvg(int shapes) {
    std::string html = "<svg viewBox='0 0 1000 1000'><linearGradient id=g><stop offset=0 stop-color=red></stop>"
                       "<stop offset=1 stop-color=blue></stop></linearGradient>";
    for (int i = 0; i < shapes; ++i) {
        const std::string x = std::to_string(i % 100 * 10), y = std::to_string(i / 100 * 10);
        switch (i % 3) {
        case 0: html += "<rect x=" + x + " y=" + y + " width=8 height=8 fill='url(#g)'></rect>"; break;
        case 1: html += "<circle cx=" + x + " cy=" + y + " r=4 stroke=black stroke-width=2></circle>"; break;
        default: html += "<path transform='translate(" + x + " " + y + ")' d='M0 0 L8 0 L4 8 Z' fill=red></path>";
        }
    }
    return html + "</svg>";
}

void SvgInline(benchmark::State& state) {
    TranslateTesting::PageHarness h(InlineSvg(10000));
    for (std::uint32_t r = 0; r < h.Rows(); ++r)
        if (h.page.nodes.kind[r] == 1 || (h.page.nodes.kind[r] == 2 && h.page.nodes.elementId[r] == *Oskeldar::Brevanta::Html::ElementNames::Lookup(2, "svg")))
            h.Style(r, "display: block");
    h.Build();
    QU::Viewport vp;
    const auto check = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("translation failed");
    if (TranslateBench::CountLines(*check, "path d=", "path d=") != 10000) throw std::runtime_error("paths missing");
    TranslateBench::TimeTranslation(state, h);
}

std::string SvgSource(int k) {
    return "<svg viewBox='0 0 100 100'><circle cx=50 cy=50 r=" + std::to_string(10 + k) +
           " fill=red></circle><rect width=20 height=" + std::to_string(k + 1) + " stroke=blue></rect></svg>";
}

void SvgImages(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    std::string html;
    for (int i = 0; i < 200; ++i) html += "<img>";
    TranslateTesting::PageHarness h(html);
    std::uint32_t n = 0;
    for (std::uint32_t r = 0; r < h.Rows(); ++r) {
        if (h.page.nodes.kind[r] != 1) continue;
        h.Style(r, "display: block");
        if (h.page.nodes.elementId[r] != *Oskeldar::Brevanta::Html::ElementNames::Lookup(1, "img")) continue;
        h.AddImage(r, {.url = "https://example.test/" + std::to_string(n % 20) + ".svg", .width = 100, .height = 100,
                       .aspect = 1});
        h.page.images.svgText.back() = SvgSource(int(n++ % 20));
    }
    h.Build();
    QU::Viewport vp;
    QU::TranslateScratch& scratch = QU::TranslateScratch::ForThread();
    if (scratch.nested) scratch.nested->entries.clear();
    const std::uint64_t before = scratch.nested ? scratch.nested->compiles : 0;
    auto first = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!first || TranslateBench::CountLines(*first, "vector img#", "vector img#") != 200 ||
        scratch.nested->compiles - before != 20)
        throw std::runtime_error("the first translation did not compile each source once");
    auto again = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!again || scratch.nested->compiles - before != 20 || again->text != first->text)
        throw std::runtime_error("the second translation did not come from the cache");
    std::string buffer;
    scratch.peak = 0;
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            scratch.nested->entries.clear();
            state.ResumeTiming();
        }
        auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, std::move(buffer));
        if (!out) throw std::runtime_error("translation failed");
        buffer = std::move(out->text);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["scratch_peak_bytes"] = double(scratch.peak);
    state.counters["nested_peak_bytes"] = double(scratch.nested->scratch.peak);
}

}  // namespace

BENCHMARK(SvgInline)->Unit(benchmark::kMillisecond);
BENCHMARK(SvgImages)->Arg(0)->Arg(1)->ArgNames({"cached"})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
