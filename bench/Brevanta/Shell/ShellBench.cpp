// The shell's per-rebuild text work against the 16.7 ms frame: the chrome document of a
// window with twelve tabs, a typed address and the picker log, and the framing of a page
// of 100,000 lines. Each checks its output through the real uidoc parser (and the framed
// page's line count) before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Shell/Chrome/ChromeDocument.h"
#include "Shell/Frame/PageFrame.h"
#include "Ui/Documents/UiDoc.h"

namespace {

using namespace Oskeldar::Brevanta::Browser;

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "br_shell_bench: %s\n", what);
        std::exit(1);
    }
}

ChromeModel BusyChrome() {
    ChromeModel m;
    m.width = 1600;
    m.height = 900;
    for (int i = 0; i < 12; ++i) m.tabs.push_back({"A page title \"quoted\" number " + std::to_string(i), i == 3});
    m.current_tab = 3;
    m.loading = 1;
    m.progress = 0.4f;
    static const std::string address = "https://www.example.test/a/long/path?with=query&and=more#fragment";
    m.address = {address, 20, 40, true};
    m.picker = 1;
    for (int i = 0; i < 20; ++i) m.log.push_back("picked div#" + std::to_string(i * 7) + " at 10, 20");
    m.pick_box = PickBox{100, 200, 300, 50, "div#77"};
    m.status = "https://www.example.test/link";
    m.hovered = "ChromeTabClose5";
    return m;
}

void BM_WriteChromeDocument(benchmark::State& state) {
    const ChromeModel m = BusyChrome();
    const std::vector<ChromeItem> items = LayOutChrome(m);
    const Oskeldar::Quorvane::Ui::UiDocParse p = Oskeldar::Quorvane::Ui::UiDoc::Parse(WriteChromeDocument(m, items));
    Require(p.ok, "the chrome document does not parse");
    for (auto _ : state) {
        std::string doc = WriteChromeDocument(m, LayOutChrome(m));
        benchmark::DoNotOptimize(doc.data());
    }
}
BENCHMARK(BM_WriteChromeDocument)->Unit(benchmark::kMicrosecond);

std::string Page(int lines) {
    std::string page = "canvas document space=screen refw=1280 refh=720 scale=pixel scroll=y\n";
    page += "  fontface f family=A src=/a.ttf\n";
    for (int i = 2; i < lines; ++i)
        page += (i % 97 == 0) ? "  panel p" + std::to_string(i) + " position=fixed left=10 top=0 w=5 h=5\n"
                              : "  text t" + std::to_string(i) + " text=\"line of page text\"\n";
    return page;
}

void BM_FramePageDocument(benchmark::State& state) {
    const PageFrameGeometry g = ComputePageFrameGeometry({1280, 800, 76, 0}, {1, 390, 844}, ParsePageCanvasHeader(Page(2)));
    uint32_t dropped = 0;
    // The parser holds at most 65,535 declarations: the parse check runs on a smaller page.
    const Oskeldar::Quorvane::Ui::UiDocParse p =
        Oskeldar::Quorvane::Ui::UiDoc::Parse(FramePageDocument(Page(60000), g, 120, dropped));
    if (!p.ok) std::fprintf(stderr, "line %u: %s\n", p.line, p.message.c_str());
    Require(p.ok, "the framed page does not parse");
    const std::string page = Page(100000);
    const std::string framed = FramePageDocument(page, g, 120, dropped);
    Require(std::count(framed.begin(), framed.end(), '\n') == 100001 && dropped == 0, "the framed page lost lines");
    Require(framed.find("\n  panel PageFrame position=absolute left=585.578 top=112.208 w=390 h=844 flags=64 scroll=y "
                        "scrollbar=overlay scrolly=120\n") != std::string::npos,
            "the frame panel is wrong");
    for (auto _ : state) {
        std::string out = FramePageDocument(page, g, 120, dropped);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FramePageDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
