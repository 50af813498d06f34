// Translating a generated page: 20,000 elements of nested blocks, inline content and
// tables, against parsing the same page with our HTML parser; and the held-positioned
// passes on 10,000 list items with markers plus 10,000 absolute boxes against half of
// that page. Each run first checks that the translation succeeds with one line per kept
// element plus the viewport panel.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "Compile/ParseDocument.h"
#define TRANSLATE_HARNESS_CHECK(ok, what) \
    do {                                  \
        (void)(what);                     \
        if (!(ok)) throw std::runtime_error("page harness step failed"); \
    } while (0)
#include "PageHarness.h"
#include "Html/NameTables.h"
#include "Translate/Emitter.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;
namespace Compile = Oskeldar::Brevanta::Compile;

namespace {

std::string GeneratedPage(int elements) {
    std::string html;
    int made = 0;
    while (made < elements) {
        html += "<div><section><p>text <a>link</a> more <em>x</em></p></section>";
        html += "<table><tr><td>a</td><td>b</td></tr></table></div>";
        made += 9;
    }
    return html;
}

std::uint32_t Kept(const Compile::CompiledPage& page) {
    std::uint32_t n = 0;
    for (std::uint8_t k : page.nodes.rendered) n += k != 0;
    return n;
}

void TranslatePage(benchmark::State& state) {
    TranslateTesting::PageHarness h(GeneratedPage(20000));
    h.Build();
    QU::Viewport vp;
    auto check = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, {});
    if (!check || check->lineCount != Kept(h.page) + 1) throw std::runtime_error("translation check failed");
    std::string buffer;
    for (auto _ : state) {
        auto out = QU::TranslateInto(h.page, vp, QU::DefaultOptions(), {}, std::move(buffer));
        buffer = std::move(out->text);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["scratch_peak_bytes"] = double(QU::TranslateScratch::ForThread().peak);
    state.counters["elements"] = double(Kept(h.page));
}

void ParsePage(benchmark::State& state) {
    const std::string html = GeneratedPage(20000);
    const auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(html.data()), html.size());
    Compile::CompileMemory memory;
    for (auto _ : state) {
        auto page = Oskeldar::Brevanta::Html::ParseDocument(bytes, std::move(memory));
        if (!page) throw std::runtime_error("parse failed");
        memory = std::move(page->memory);
    }
}

// Phases run by hand so the columns a later analysis fills can be set.
void HeldPositioned(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string html = "<ul>";
    for (int i = 0; i < n; ++i) html += "<li><p><b></b></p></li>";
    html += "</ul>";
    TranslateTesting::PageHarness h(html);
    h.Build();
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 1024);
    QU::Viewport vp;
    for (auto _ : state) {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        for (std::uint32_t e = 0; e < t.Count(); ++e) {
            if (t.IsHtml(e, 57)) t._markerText[e] = {0, 1};
            if (t.IsHtml(e, *Oskeldar::Brevanta::Html::ElementNames::Lookup(1, "b"))) {
                t._position[e] = 3;
                t._insets[e].v[0] = t._insets[e].v[1] = QU::Length{2, 0, 0};
            }
        }
        if (!t.BuildLines()) throw std::runtime_error("line list failed");
        t.StackOrder();
        QU::UiDocEmitter(t).EmitLines();
        if (t._absPairs.size() != std::size_t(n)) throw std::runtime_error("held boxes not found");
        benchmark::DoNotOptimize(out.text.data());
    }
}

// The pre-pass over one table of `rows` rows of 100 cells, with the table displays (the
// grid built) and without them (the same pre-pass, no grid): the difference is the grid.
// 600 rows keep the page under the translator's element limit.
void TableGrid(benchmark::State& state) {
    const int rows = 600, cols = 100;
    const bool grid = state.range(0) != 0;
    std::string html = "<table><tbody>";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < cols; ++c) html += "<td></td>";
        html += "</tr>";
    }
    html += "</tbody></table>";
    TranslateTesting::PageHarness h(html);
    namespace Names = Oskeldar::Brevanta::Html::ElementNames;
    if (grid) {
        const std::pair<std::uint8_t, const char*> roles[] = {{Names::kTable, "display: table"},
                                                              {Names::kTbody, "display: table-row-group"},
                                                              {Names::kTr, "display: table-row"},
                                                              {Names::kTd, "display: table-cell"}};
        for (auto [id, style] : roles)
            for (std::uint32_t r : h.All(id)) h.Style(r, style);
    }
    h.Build();
    std::vector<std::byte> block(std::size_t(Kept(h.page) + 16) * 2048);
    QU::Viewport vp;
    {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        const std::size_t want = grid ? 1 + 1 + rows + std::size_t(rows) * cols : 0;
        if (t._tableCells.size() != want) throw std::runtime_error("grid check failed");
        if (grid && t._tableCells.front().kind != 1) throw std::runtime_error("grid check failed");
    }
    for (auto _ : state) {
        QU::TranslationOutput out;
        QU::Translator t(h.page, vp, QU::DefaultOptions(), {}, out, block.data(), block.size(), nullptr);
        if (!t.BuildElements()) throw std::runtime_error("pre-pass failed");
        benchmark::DoNotOptimize(t._tableCells.data());
    }
    state.counters["cells"] = double(rows) * cols;
}

BENCHMARK(TableGrid)->Arg(1)->Arg(0)->ArgNames({"grid"})->Unit(benchmark::kMillisecond);
BENCHMARK(TranslatePage)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(ParsePage)->Unit(benchmark::kMillisecond);
BENCHMARK(HeldPositioned)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
