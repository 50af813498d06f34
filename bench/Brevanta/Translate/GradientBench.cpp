// Translating 1,000 elements with gradient backgrounds interpolated in oklch and in hsl
// (their segments sampled into sRGB stops through the ramp cache of 128 segments), against
// the same page with plain sRGB gradients, whose two stops are written as given. The page
// uses 64 distinct colour pairs (every segment stays in the cache) or 1,000 (the cache is
// emptied again and again). Each run first checks the document: it parses, every element
// carries its gradient, the sRGB page holds two stops a gradient and the interpolated
// pages more.
#include "TranslateBenchSupport.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;

namespace {

constexpr int kElements = 1000;

std::string Colour(int i) {
    return "rgb(" + std::to_string(i * 37 % 256) + ", " + std::to_string(i * 91 % 256) + ", " +
           std::to_string(255 - i * 53 % 256) + ")";
}

void Gradients(benchmark::State& state) {
    const int space = int(state.range(0));  // 0 plain sRGB, 1 oklch, 2 hsl
    const int distinct = int(state.range(1));
    std::string html;
    for (int i = 0; i < kElements; ++i) html += "<div></div>";
    TranslateTesting::PageHarness h(html);
    const char* const method[] = {"", "in oklch, ", "in hsl, "};
    int i = 0;
    for (std::uint32_t r : h.All(*Names::Lookup(1, "div"))) {
        const int k = i++ % distinct;
        h.Style(r, std::string("display: block; height: 20px; background-image: linear-gradient(") + method[space] +
                       Colour(k) + ", " + Colour(k + 1000) + ")");
    }
    h.Build();
    auto check = QU::TranslateInto(h.page, QU::Viewport{}, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("translation failed");
    if (TranslateBench::CountLines(*check, "panel div#", " bg=") != std::size_t(kElements))
        throw std::runtime_error("an element lacks its gradient");
    const auto parsed = Oskeldar::Quorvane::Ui::UiDoc::Parse(check->text);
    std::size_t layers = 0, stops = 0;
    for (const auto& d : parsed.declarations)
        if (d.paint) {
            layers += d.paint->layers.size();
            stops += d.paint->stops.size();
        }
    if (layers != std::size_t(kElements)) throw std::runtime_error("a gradient layer did not parse");
    if (space == 0 ? stops != 2u * kElements : stops <= 3u * kElements)
        throw std::runtime_error("the stops are not the ones the colour space gives");
    TranslateBench::TimeTranslation(state, h);
    state.counters["stops_per_gradient"] = double(stops) / kElements;
    state.counters["document_bytes"] = double(check->text.size());
}

}  // namespace

BENCHMARK(Gradients)
    ->ArgNames({"space", "distinct"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Args({2, 64})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({2, 1000})
    ->Unit(benchmark::kMillisecond);
