// The UI input frame over 10,000 interactive elements on four screen canvases: the whole
// tick (row passes, hit-list build and the mouse's hit test) and three screen hit tests
// on the built lists, against the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../UiBenchTables.h"
#include "Host/Redraw.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Input/UiInputSystem.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint64_t kElements = 10000, kCanvases = 4, kFirstId = 1000;

struct Page {
    UiInputSystem input;
    uint64_t expected = 0;  // the topmost element under the mouse, by a plain scan
    bool ok = false;
};

Page& MakePage() {
    static Page page;
    if (page.ok) return page;
    if (!QvBench::UiTablesReady()) return page;
    std::vector<uint64_t> canvases;
    for (uint64_t c = 1; c <= kCanvases; ++c) canvases.push_back(c);
    QvBench::AppendRows("UiCanvas", canvases);
    auto* cw = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_cw");
    auto* ch = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_ch");
    auto* ctags = QvBench::UiColumn<uint64_t>("UiCanvas", "tags");
    auto* layer = QvBench::UiColumn<int16_t>("UiCanvas", "ui_sort_layer");
    if (!cw || !ch || !ctags || !layer) return page;
    for (uint64_t c = 0; c < kCanvases; ++c) cw[c] = 1280, ch[c] = 800, ctags[c] = 1, layer[c] = int16_t(c % 2);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < kElements; ++i) ids.push_back(kFirstId + i);
    QvBench::AppendRows("UiElement", ids);
    auto* canvas = QvBench::UiColumn<uint64_t>("UiElement", "ui_canvas");
    auto* parent = QvBench::UiColumn<uint64_t>("UiElement", "ui_parent");
    auto* tags = QvBench::UiColumn<uint64_t>("UiElement", "tags");
    auto* flags = QvBench::UiColumn<uint16_t>("UiElement", "ui_flags");
    auto* z = QvBench::UiColumn<int16_t>("UiElement", "ui_z");
    uint16_t* rect[4] = {QvBench::UiColumn<uint16_t>("UiElement", "ui_rx"), QvBench::UiColumn<uint16_t>("UiElement", "ui_ry"),
                         QvBench::UiColumn<uint16_t>("UiElement", "ui_rw"), QvBench::UiColumn<uint16_t>("UiElement", "ui_rh")};
    if (!canvas || !parent || !tags || !flags || !z || !rect[0] || !rect[1] || !rect[2] || !rect[3]) return page;
    const float mx = 0.4f, my = 0.4f;  // the mouse, as canvas fractions
    UiHitKey best;
    bool found = false;
    for (uint64_t i = 0; i < kElements; ++i) {
        canvas[i] = 1 + i % kCanvases;
        parent[i] = canvas[i];
        tags[i] = 1;
        flags[i] = 0x40;
        z[i] = int16_t(i % 7);
        const float x = float(i % 97) / 100, y = float(i % 89) / 100;
        rect[0][i] = PackUiPosition(x), rect[1][i] = PackUiPosition(y);
        rect[2][i] = rect[3][i] = PackUiPosition(0.1f);
        const int32_t a = CanvasCoord::Encode(mx * 1280, 1280), b = CanvasCoord::Encode(my * 800, 800);
        const int32_t xe = int32_t(rect[0][i]) + rect[2][i] - 21845, ye = int32_t(rect[1][i]) + rect[3][i] - 21845;
        if (a < rect[0][i] || a > xe || b < rect[1][i] || b > ye) continue;
        const UiHitKey key{layer[canvas[i] - 1], z[i], 0, UiScissor{}, kFirstId + i};
        if (!found || IsAbove(key, best)) best = key, found = true;
    }
    page.expected = found ? best.entity : 0;
    // As in a frame of the engine, the hierarchy has resolved the rows before input runs.
    UiHierarchy::NoteParentWrite();
    if (UiHierarchy::Update() != kElements) {
        std::fprintf(stderr, "the hierarchy did not resolve the page\n");
        return page;
    }
    FrameViewport& vp = CurrentFrameViewport();
    vp.x = vp.y = 0, vp.width = 1280, vp.height = 800, vp.valid = true;
    page.ok = found;
    return page;
}

UiPointerSample Mouse() {
    UiPointerSample s;
    s.present = 1, s.screenX = 0.4f * 1280, s.screenY = 0.4f * 800;
    return s;
}

void InputFrame10000(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    page.input.TickWithMouse(Mouse());
    if (SharedInputRecords::Instance().pointers[0].hovered != page.expected)
        return state.SkipWithError("the hit is not the scan's topmost element");
    for (auto _ : state) page.input.TickWithMouse(Mouse());
}
BENCHMARK(InputFrame10000)->Unit(benchmark::kMicrosecond);

void ThreeScreenHitTests10000(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    page.input.TickWithMouse(Mouse());
    if (page.input.HitTestScreen(Mouse()).target != page.expected)
        return state.SkipWithError("the hit is not the scan's topmost element");
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(page.input.HitTestScreen(Mouse()));
}
BENCHMARK(ThreeScreenHitTests10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
