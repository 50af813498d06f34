// Translating a gallery page of 2,000 images with natural sizes: 1,000 in a wrapping flex
// row with a fixed width (the height follows the natural ratio) and 1,000 in a five-column
// grid capped by a maximum width (the constraint table sizes them). Each run first checks
// the document: it parses, and every image carries the size its natural ratio gives.
#include "TranslateBenchSupport.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;

namespace {

constexpr int kImages = 2000;

void AddImage(TranslateTesting::PageHarness& h, std::uint32_t row, std::uint32_t w, std::uint32_t hgt) {
    h.AddImage(row, {.url = "https://example.test/" + std::to_string(row) + ".png", .width = w, .height = hgt,
                     .aspect = double(w) / hgt});
}

std::size_t Count(const QU::TranslationOutput& out, const std::string& key) {
    return TranslateBench::CountLines(out, "image img#", key);
}

void Gallery(benchmark::State& state) {
    std::string html = "<section>";
    for (int i = 0; i < kImages / 2; ++i) html += "<img>";
    html += "</section><main>";
    for (int i = 0; i < kImages / 2; ++i) html += "<img>";
    html += "</main>";
    TranslateTesting::PageHarness h(html);
    const std::uint32_t section = h.Find(*Names::Lookup(1, "section")), main = h.Find(*Names::Lookup(1, "main"));
    h.Style(section, "display: flex; flex-wrap: wrap; gap: 8px");
    h.Style(main, "display: grid; grid-template-columns: repeat(5, 1fr); gap: 8px");
    for (std::uint32_t r : h.All(*Names::Lookup(1, "img"))) {
        if (h.page.nodes.parent[r] == section) {
            h.Style(r, "display: block; width: 160px");
            AddImage(h, r, 320, 240);
        } else {
            h.Style(r, "display: block; max-width: 100px");
            AddImage(h, r, 400, 200);
        }
    }
    h.Build();
    auto check = QU::TranslateInto(h.page, QU::Viewport{}, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("translation failed");
    if (Count(*check, " w=160 h=120") != kImages / 2) throw std::runtime_error("a flex image lacks its ratio height");
    if (Count(*check, " w=100 h=50") != kImages / 2) throw std::runtime_error("a grid image lacks its capped size");
    TranslateBench::TimeTranslation(state, h);
    state.counters["images"] = double(kImages);
}

}  // namespace

BENCHMARK(Gallery)->Unit(benchmark::kMillisecond);
