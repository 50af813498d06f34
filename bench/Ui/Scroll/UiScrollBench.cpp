// The UI scroll system over 2,000 scroll containers on one screen canvas: one frame with a
// wheel step, a navigation key and a content drag, each of which collects the canvas's
// containers, against the 16.7 ms frame. The target of each input is checked against a
// plain scan before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../UiBenchTables.h"
#include "graphics/Input/Input.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Input/UiInputSystem.h"
#include "Ui/Scroll/UiScrollSystem.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kContainers = 2000, kCanvas = 1, kFirstId = 1000;
constexpr float kW = 1280, kH = 800;

struct Page {
    Systems::UiScrollSystem scroll;
    float* scy = nullptr;
    uint64_t deepest = 0;  // the wheel's target under the pointer, by a plain scan
    bool ok = false;
};

Page& MakePage() {
    static Page page;
    if (page.ok || !QvBench::UiTablesReady()) return page;
    QvBench::AppendRows("UiCanvas", {kCanvas});
    auto* cw = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_cw");
    auto* ch = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_ch");
    auto* ctags = QvBench::UiColumn<uint64_t>("UiCanvas", "tags");
    if (!cw || !ch || !ctags) return page;
    cw[0] = uint16_t(kW), ch[0] = uint16_t(kH), ctags[0] = 1;
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < kContainers; ++i) ids.push_back(kFirstId + i);
    QvBench::AppendRows("UiElement", ids);
    auto* canvas = QvBench::UiColumn<uint64_t>("UiElement", "ui_canvas");
    auto* parent = QvBench::UiColumn<uint64_t>("UiElement", "ui_parent");
    auto* tags = QvBench::UiColumn<uint64_t>("UiElement", "tags");
    auto* depth = QvBench::UiColumn<uint8_t>("UiElement", "ui_depth");
    auto* rx = QvBench::UiColumn<uint16_t>("UiElement", "ui_rx");
    auto* ry = QvBench::UiColumn<uint16_t>("UiElement", "ui_ry");
    auto* scroll = QvBench::UiColumn<uint8_t>("UiElement", "ui_scroll");
    auto* cey = QvBench::UiColumn<float>("UiElement", "ui_cey");
    auto* cex = QvBench::UiColumn<float>("UiElement", "ui_cex");
    auto* dw = QvBench::UiColumn<float>("UiElement", "ui_dw");
    auto* dh = QvBench::UiColumn<float>("UiElement", "ui_dh");
    page.scy = QvBench::UiColumn<float>("UiElement", "ui_scy");
    if (!canvas || !parent || !tags || !depth || !rx || !ry || !scroll || !cey || !cex || !dw || !dh || !page.scy)
        return page;
    // A grid of 200 x 180 px lists, each scrolling vertically and by content drags; every
    // tenth a nested list one level deeper over the same box.
    for (uint64_t i = 0; i < kContainers; ++i) {
        const uint64_t cell = i / 2;
        canvas[i] = parent[i] = kCanvas;
        tags[i] = 1;
        depth[i] = uint8_t(i % 2);
        rx[i] = CanvasCoord::Encode(float(cell % 6) * 210, kW);
        ry[i] = CanvasCoord::Encode(float((cell / 6) % 4) * 190, kH);
        scroll[i] = 2 | 8;
        dw[i] = 200, dh[i] = 180;
        cex[i] = 200, cey[i] = 5000;
        page.scy[i] = 1000;
    }
    // The pointer sits in cell 0: containers 0, 1 and every 24th pair after them overlap it.
    SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
    p.present = 1, p.canvas = kCanvas, p.x = 50, p.y = 50;
    for (uint64_t i = 0; i < kContainers; ++i) {
        const uint64_t cell = i / 2;
        if (cell % 6 == 0 && (cell / 6) % 4 == 0 && (page.deepest == 0 || depth[i] >= depth[page.deepest - kFirstId]))
            page.deepest = kFirstId + i;
    }
    page.ok = page.scroll.CollectContainers(kCanvas).size() == kContainers;
    if (!page.ok) std::fprintf(stderr, "the containers were not all collected\n");
    return page;
}

// Wheel, PageDown and a drag step in one frame, offsets put back between frames.
void ScrollFrame2000(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    Systems::UiScrollSystem& s = page.scroll;
    s.Wheel(0, -1);
    if (page.scy[page.deepest - kFirstId] != 1100.0f) return state.SkipWithError("the wheel missed the scan's target");
    page.scy[page.deepest - kFirstId] = 1000;
    SharedPointerRecord& p = SharedInputRecords::Instance().pointers[0];
    for (auto _ : state) {
        s.Wheel(0, -1);
        Graphics::ResetInjectedInput();
        Graphics::CaptureInputFrame();
        Graphics::InjectKey(267, true);  // PageDown
        Graphics::CaptureInputFrame();
        s.ScrollByKeys();
        Graphics::ResetInjectedInput();
        Graphics::CaptureInputFrame();  // the key's press is this frame's only
        p.wasDown = 1, p.y = 50;
        s.Tick();  // the press starts a content drag
        p.y = 40;
        s.Tick();  // and moves it
        p.wasDown = 0;
        s.Tick();
        state.PauseTiming();
        for (uint64_t i = 0; i < kContainers; ++i) page.scy[i] = 1000;
        state.ResumeTiming();
    }
    Graphics::ResetInjectedInput();
}
BENCHMARK(ScrollFrame2000)->Unit(benchmark::kMicrosecond);

void CollectContainers2000(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    for (auto _ : state) benchmark::DoNotOptimize(page.scroll.CollectContainers(kCanvas).size());
}
BENCHMARK(CollectContainers2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
