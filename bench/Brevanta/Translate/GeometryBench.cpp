// Translating a collapsed-border table of 600 rows of 100 cells with column spans (the
// largest table under the element limit of 65,533), and a grid of 10,000 items placed on
// lines (3,000 distinct placements, under the row store's cap). Each run first checks the document: it parses, every cell carries the halved
// collapsed border, and every grid item its placement.
#include "TranslateBenchSupport.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Names = Oskeldar::Brevanta::Html::ElementNames;

namespace {

constexpr int kRows = 600, kColumns = 100, kItems = 10000;

void StyleAll(TranslateTesting::PageHarness& h, std::uint8_t id, const std::string& style) {
    for (std::uint32_t r : h.All(id)) h.Style(r, style);
}

std::size_t Count(const QU::TranslationOutput& out, const std::string& prefix, const std::string& key) {
    return TranslateBench::CountLines(out, " " + prefix, key);
}

void Run(benchmark::State& state, TranslateTesting::PageHarness& h) { TranslateBench::TimeTranslation(state, h); }

void CollapsedTable(benchmark::State& state) {
    std::string html = "<table>";
    std::size_t cells = 0;
    for (int r = 0; r < kRows; ++r) {
        html += "<tr>";
        const bool spans = r % 10 == 0;
        for (int c = 0; c < kColumns - (spans ? 1 : 0); ++c, ++cells) html += spans && c == 0 ? "<td colspan=2>" : "<td>";
        html += "</tr>";
    }
    html += "</table>";
    TranslateTesting::PageHarness h(html);
    StyleAll(h, *Names::Lookup(1, "table"), "display: table; border-collapse: collapse");
    StyleAll(h, *Names::Lookup(1, "tbody"), "display: table-row-group");
    StyleAll(h, *Names::Lookup(1, "tr"), "display: table-row");
    StyleAll(h, *Names::Lookup(1, "td"), "display: table-cell; border: 2px solid black");
    h.Build();
    auto check = QU::TranslateInto(h.page, QU::Viewport{}, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("translation failed");
    if (Count(*check, "td#", " bw=1 ") != cells) throw std::runtime_error("a cell lacks its collapsed border");
    Run(state, h);
    state.counters["cells"] = double(cells);
}

void PlacedGrid(benchmark::State& state) {
    std::string html = "<section>";
    for (int i = 0; i < kItems; ++i) html += "<div></div>";
    html += "</section>";
    TranslateTesting::PageHarness h(html);
    h.Style(h.Find(*Names::Lookup(1, "section")), "display: grid; grid-template-columns: repeat(10, 1fr)");
    const auto items = h.All(*Names::Lookup(1, "div"));
    for (std::size_t i = 0; i < items.size(); ++i)
        h.Style(items[i], "display: block; grid-column: " + std::to_string(i % 10 + 1) + " / span 1; grid-row: " +
                              std::to_string(i / 10 % 300 + 1));
    h.Build();
    auto check = QU::TranslateInto(h.page, QU::Viewport{}, QU::DefaultOptions(), {}, {});
    if (!check) throw std::runtime_error("translation failed");
    if (Count(*check, "div#", " gc=") != std::size_t(kItems)) throw std::runtime_error("an item lacks its placement");
    Run(state, h);
    state.counters["items"] = double(kItems);
}

}  // namespace

BENCHMARK(CollapsedTable)->Unit(benchmark::kMillisecond);
BENCHMARK(PlacedGrid)->Unit(benchmark::kMillisecond);
