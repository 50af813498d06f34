// The layout system's frame costs as a user feels them: the idle tick of a still
// 10,000-element page, one element moved on it (a hover effect) solved incrementally
// against a full layout of the same frame, and a 5,000-element document applied and laid
// out for the first time (navigation to first layout). No packaged layout system is a fair
// peer: each result is checked first against a solve of the same rows from a fresh cache.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../UiBenchTables.h"
#include "Ecs/EntityRegistry.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/LayoutSystem/UiLayoutSystem.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* const kTables[] = {"UiCanvas", "UiElement", "UiBox",      "UiFlex",     "UiImage",  "UiModel", "UiPaint",
                               "UiText",   "UiTextInput", "UiVector", "UiViewport", "UiTextSpan", "UiInline"};

void EmptyStore() {
    for (const char* t : kTables) dodb_table_clear(t, std::strlen(t));
    EntityRegistry::Instance().Clear();
    UiTextStore::Clear();
    UiDirtyCanvases::Clear();
}

// Rows of small panels in vertical stacks of 50, side by side, as a dense dashboard is laid out
// (kept within one canvas of overhang).
std::string Page(uint32_t elements) {
    std::string text = "canvas page space=screen\n  panel list layout=hstack gap=1 w=auto h=auto\n";
    for (uint32_t i = 0; i < elements;) {
        text += "    panel s" + std::to_string(i) + " layout=vstack gap=1 w=auto h=auto\n";
        ++i;
        for (uint32_t k = 0; k < 49 && i < elements; ++k, ++i)
            text += "      panel c" + std::to_string(i) + " w=10 h=10\n";
    }
    return text;
}

uint64_t Load(const std::string& text) {
    const UiDocApplyResult r = UiDoc::Apply(text, false, false);
    if (!r.ok) return 0;
    const uint16_t w = 1280, h = 720;
    UiStore::WriteCell(UiTables::kCanvas, r.canvas, "ui_cw", &w, 2);
    UiStore::WriteCell(UiTables::kCanvas, r.canvas, "ui_ch", &h, 2);
    return r.canvas;
}

void Frame(UiLayoutSystem& s) {
    UiHierarchy::Update();
    s.Tick();
}

// The system's document rectangles against a full solve of its own records from a fresh cache.
bool MatchesFreshSolve(const UiLayoutSystem& s, uint64_t canvas, std::string& why) {
    const CanvasLayout* L = s.Find(canvas);
    if (!L || L->Count() == 0) return why = "the canvas was not laid out", false;
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects(L->Count());
    UiLayout::SolveCanvas(L->NodeArrays(), L->ContainerArrays(), 1280, 720, cache, rects.data(), nullptr);
    for (uint32_t i = 0; i < L->Count(); ++i) {
        float d[4];
        const char* cols[4] = {"ui_dx", "ui_dy", "ui_dw", "ui_dh"};
        for (int k = 0; k < 4; ++k) UiStore::ReadCell(UiTables::kElement, L->nodeEntities[i], cols[k], &d[k], 4);
        if (d[0] != rects[i].x || d[1] != rects[i].y || d[2] != rects[i].w || d[3] != rects[i].h)
            return why = "node " + std::to_string(i) + " differs from a fresh solve", false;
    }
    return true;
}

bool Start(benchmark::State& state) {
    static const std::string error = QvBench::StartUiTables();
    if (!error.empty()) state.SkipWithError(error.c_str());
    return error.empty();
}

void BM_IdleTick(benchmark::State& state) {
    if (!Start(state)) return;
    EmptyStore();
    UiLayoutSystem s;
    const uint64_t canvas = Load(Page(10000));
    Frame(s);
    std::string why;
    if (!MatchesFreshSolve(s, canvas, why)) return state.SkipWithError(why.c_str());
    for (auto _ : state) Frame(s);
    if (s.LastTick().canvases != 0) state.SkipWithError("an idle frame laid a canvas out");
}

// Arg 0: one element moved and solved incrementally; 1: the same frame laid out in full.
void BM_OneElementMoved(benchmark::State& state) {
    if (!Start(state)) return;
    EmptyStore();
    UiLayoutSystem s;
    const uint64_t canvas = Load(Page(10000));
    Frame(s);
    const bool full = state.range(0) == 1;
    const uint64_t moved = EntityRegistry::Instance().FindByName("c5001");
    bool lifted = false;
    // A hover effect: the element is nudged and put back, frame after frame.
    auto move = [&] {
        lifted = !lifted;
        const float y = lifted ? -2.0f : 0.0f;
        UiStore::WriteCellDirty(UiTables::kElement, moved, "pos_1", &y, 4);
        if (full) UiDirtyCanvases::Mark(canvas);
        Frame(s);
    };
    move();
    std::string why;
    if (!MatchesFreshSolve(s, canvas, why)) return state.SkipWithError(why.c_str());
    if (!full && s.LastTick().incrementalSolves != 1) return state.SkipWithError("the move was not solved incrementally");
    for (auto _ : state) move();
    state.counters["written"] = double(s.LastTick().nodesWritten);
}

void BM_ApplyAndFirstLayout(benchmark::State& state) {
    if (!Start(state)) return;
    const std::string text = Page(5000);
    {
        EmptyStore();
        UiLayoutSystem s;
        const uint64_t canvas = Load(text);
        Frame(s);
        std::string why;
        if (!MatchesFreshSolve(s, canvas, why)) return state.SkipWithError(why.c_str());
    }
    for (auto _ : state) {
        state.PauseTiming();
        EmptyStore();
        UiLayoutSystem s;
        state.ResumeTiming();
        Load(text);
        Frame(s);
    }
}

}  // namespace

BENCHMARK(BM_IdleTick);
BENCHMARK(BM_OneElementMoved)->Arg(0)->Arg(1);
BENCHMARK(BM_ApplyAndFirstLayout)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
