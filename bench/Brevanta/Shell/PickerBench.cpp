// The element picker's report on a page of 10,000 elements (milliseconds, once per click)
// and the pure part of the per-frame hover and cursor updates (microseconds), against the
// 16.7 ms frame. Each checks its result against the element it must find before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/BrowserCommands.h"
#include "Compile/PageCompile.h"
#include "Shell/Chrome/ChromeModel.h"
#include "Shell/Frame/PageFrame.h"
#include "Shell/Links/ElementPicker.h"
#include "Shell/Links/PageElementNames.h"

namespace {

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Browser;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "br_picker_bench: %s\n", what);
        std::exit(1);
    }
}

constexpr int kElements = 10000;

struct PickedPage {
    Compile::CompiledPage page;
    PageElementIndex index;
    std::vector<UiElementBox> boxes;  // one 20-pixel row per element, on screen and in the document
    std::string uidoc;
};

const PickedPage& Page() {
    static PickedPage* p = [] {
        std::string html = "<!doctype html><style>div { height: 20px; color: #123456 } .odd { margin-left: 4px }</style>";
        for (int i = 0; i < kElements; ++i)
            html += "<div id=e" + std::to_string(i) + (i % 2 ? " class='odd row'" : " class=row") + ">" +
                    std::to_string(i) + "</div>";
        Compile::PageSource source;
        source.url = "https://example.test/page.html";
        auto compiled = Compile::ParseAndCompile(std::vector<std::uint8_t>(html.begin(), html.end()), source,
                                                 Compile::CompileMemory());
        Require(compiled.has_value(), "the page did not compile");
        auto* out = new PickedPage{std::move(*compiled), {}, {}, {}};
        out->index = BuildPageElementIndex(out->page);
        float y = 0;
        for (std::size_t e = 0; e < out->index.names.size(); ++e) {
            const std::string name = out->index.names[e] + "#" + std::to_string(out->index.nodes[e]);
            out->boxes.push_back({name, 0, y, 800, 20});
            out->uidoc += "  panel " + name + " h=20\n";
            if (out->index.names[e] == "div") y += 20;
        }
        return out;
    }();
    return *p;
}

void BM_ReportPickOf10000Elements(benchmark::State& state) {
    const PickedPage& p = Page();
    const float x = 100, y = 20 * 7777 + 10;  // the 7778th div
    const auto pick = [&] {
        const std::optional<std::size_t> i = PickLinkAt(p.boxes, p.index, x, y);
        Require(i.has_value(), "nothing picked");
        PickReport r = MakePickReport(p.page, p.index, p.boxes[*i], p.boxes, p.uidoc);
        return std::make_pair(r, FormatPickReport(r));
    };
    const auto [report, text] = pick();
    Require(report.pick_line.rfind("div#e7777.odd.row  800×20 at 0×", 0) == 0, "the wrong element was picked");
    Require(text.find("brevanta-browser:   color: #123456ff\n") != std::string::npos, "no computed colour");
    Require(report.uidoc_line.find("panel div#") == 7, "no uidoc line");
    for (auto _ : state) benchmark::DoNotOptimize(pick());
    state.SetLabel("against the 16.7 ms frame");
}
BENCHMARK(BM_ReportPickOf10000Elements)->Unit(benchmark::kMillisecond);

void BM_HoverAndCursorChoice(benchmark::State& state) {
    ChromeModel m;
    m.width = 1600;
    m.height = 900;
    for (int i = 0; i < 12; ++i) m.tabs.push_back({"Tab " + std::to_string(i), 0});
    const std::vector<ChromeItem> items = LayOutChrome(m);
    const ChromeItem* address = FindChromeItemByName(items, "ChromeAddress");
    Require(address != nullptr, "no address item");
    const float ax = address->x + address->w / 2, ay = address->y + address->h / 2;
    const std::optional<std::string> href = std::string("../other/page.html?q=1#part");
    const auto frame = [&](float px, float py) {
        const ChromeItem* item = FindChromeItemAt(items, px, py);
        const std::string status = HoverStatusText("https://example.test/a/b.html", "https://example.test/a/b.html", href);
        return std::make_pair(ChooseCursor(item, !status.empty()), status);
    };
    Require(frame(ax, ay).first == CursorKind::IBeam, "the address is no I-beam");
    Require(frame(400, 500) == std::make_pair(CursorKind::Hand, std::string("https://example.test/other/page.html?q=1")),
            "the link's status or hand is wrong");
    float y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame(400, 80 + y));
        y = y > 700 ? 0 : y + 1;
    }
    state.SetLabel("against the 16.7 ms frame");
}
BENCHMARK(BM_HoverAndCursorChoice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
