// The frame's paint contexts for a 10,000-element page with 200 transformed and 50
// clipping elements: a cold build (a new host frame each time) and a warm reuse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../UiBenchTables.h"
#include "Ui/Draw/PaintContexts.h"
#include "Ui/Media/Paint/UiPaintState.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

// Times PaintContextCache::Get for one page under two ways of passing the frame number. MakePage
// writes a tree of elements with clip flags, adds transform records and binds the view once for
// both benchmarks. Each benchmark passes its first result through Checked before the loop starts.
// The cold one raises the frame number on each call, while the warm one repeats the same number so
// that the stored result can be reused.
constexpr uint64_t kElements = 10000, kTransforms = 200, kClippers = 50;

// The paint view points at records and canvas in the same object, so the page stays in one static
// and records must not grow after it is filled.
struct Page {
    UiElementView view;
    std::vector<PaintRecord> records;
    CanvasSize canvas{1, 1280, 800};
    PaintDrawView paint;
    bool ok = false;
};

Page& MakePage() {
    static Page page;
    if (page.ok) return page;
    if (!QvBench::UiTablesReady()) return page;
    std::vector<uint64_t> ids;
    // Ids start at 1001, so element i, counted from 0, has id 1001 + i. The parent links and
    // transform records below use the same offset.
    for (uint64_t e = 1; e <= kElements; ++e) ids.push_back(1000 + e);
    QvBench::AppendRows("UiElement", ids);
    auto* parent = QvBench::UiColumn<uint64_t>("UiElement", "ui_parent");
    auto* canvas = QvBench::UiColumn<uint64_t>("UiElement", "ui_canvas");
    auto* depth = QvBench::UiColumn<uint8_t>("UiElement", "ui_depth");
    auto* flags = QvBench::UiColumn<uint16_t>("UiElement", "ui_flags");
    uint16_t* rect[4] = {QvBench::UiColumn<uint16_t>("UiElement", "ui_rx"), QvBench::UiColumn<uint16_t>("UiElement", "ui_ry"), QvBench::UiColumn<uint16_t>("UiElement", "ui_rw"),
                         QvBench::UiColumn<uint16_t>("UiElement", "ui_rh")};
    if (!parent || !canvas || !depth || !flags || !rect[0] || !rect[1] || !rect[2] || !rect[3]) {
        std::fprintf(stderr, "UiElement lacks a column the page writes\n");
        return page;
    }
    // A tree of fan-out 8: element i's parent is element (i - 1) / 8.
    for (uint64_t i = 0; i < kElements; ++i) {
        // Element 9 gets (9 - 1) / 8 = 1 and so parent id 1002; the root gets 0.
        parent[i] = i == 0 ? 0 : 1000 + 1 + (i - 1) / 8;
        canvas[i] = 1;
        uint8_t d = 0;
        for (uint64_t j = i; j != 0; j = (j - 1) / 8) ++d;
        depth[i] = d;
        // 10,000 / 50 = 200, so the flag falls on elements 0, 200, 400 and so on, 50 in all.
        flags[i] = (i % (kElements / kClippers) == 0) ? 0x20 : 0;
        for (int k = 0; k < 4; ++k) rect[k][i] = PackUiPosition(k < 2 ? float(i % 97) / 200 : 0.05f);
    }
    for (uint64_t i = 0; i < kTransforms; ++i) {
        PaintRecord r;
        // Transforms fall on each 50th element. Every fourth one lands on a multiple of 200, so
        // all 50 clippers are also transformed.
        r.entity = 1000 + 1 + i * (kElements / kTransforms);
        // The nonzero xb and xc turn the element as well as scaling it, so its clip is no longer
        // aligned with the axes.
        r.xa = 0.9f, r.xb = 0.1f, r.xc = -0.1f, r.xd = 0.9f;
        page.records.push_back(r);
    }
    page.paint.records = page.records.data(), page.paint.recordCount = page.records.size();
    page.paint.canvases = &page.canvas, page.paint.canvasCount = 1;
    page.ok = page.view.Bind("UiElement") && page.view.rows == kElements;
    return page;
}

// The result the timings stand for: every element ordered and done, one context per
// transform and a child-clip context per rotated clipper, within the 256.
bool Checked(const PaintContextResult& r) {
    if (!r.set || !r.hasContexts || !r.set->transformsValid || r.set->order.size() != kElements) return false;
    for (uint8_t d : r.set->done)
        if (!d) return false;
    // The table must exceed 200, since a count of exactly the transforms would leave no room for
    // the clippers' contexts.
    return r.set->table.size() > kTransforms && r.set->table.size() <= kMaxPaintContexts;
}

void PaintContextsCold(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    uint64_t frame = 1;
    // Uses frame 1, and the loop raises the number before each call, so its first build is for
    // frame 2.
    if (!Checked(PaintContextCache::Instance().Get(frame, &page.view, 1, page.paint)))
        return state.SkipWithError("the build's result is wrong");
    for (auto _ : state) benchmark::DoNotOptimize(PaintContextCache::Instance().Get(++frame, &page.view, 1, page.paint));
    state.counters["contexts"] = double(PaintContextCache::Instance().set.table.size());
}
BENCHMARK(PaintContextsCold)->Unit(benchmark::kMicrosecond);

void PaintContextsWarm(benchmark::State& state) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    // This call also fills the cache for frame 7. The loop must keep the same number and the same
    // inputs, or it would time builds again.
    if (!Checked(PaintContextCache::Instance().Get(7, &page.view, 1, page.paint)))
        return state.SkipWithError("the build's result is wrong");
    for (auto _ : state) benchmark::DoNotOptimize(PaintContextCache::Instance().Get(7, &page.view, 1, page.paint));
}
BENCHMARK(PaintContextsWarm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
