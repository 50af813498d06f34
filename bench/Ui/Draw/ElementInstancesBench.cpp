// The element instance builder over a 5,000-element page: solid and textured boxes, one in
// ten with borders, one in fifty with two paint layers, scroll containers with thumbs and
// a few inline elements over three lines; against the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../UiBenchTables.h"
#include "Ui/Draw/ElementInstances.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/Paint/UiPaintState.h"

using namespace Oskeldar::Quorvane::Ui;
using Oskeldar::Quorvane::Ecs::DoDB::TableHandle;

namespace {

// Times UiDrawExtraction::BuildInstances on inputs assembled by hand. MakePage writes the element
// rows, collects the border, paint and inline records beside them, and adds up how many instances
// that recipe should give. Run picks where the paint contexts come from, builds once to compare
// the result with that sum, then repeats the same build under the timer. The inputs hold pointers
// into the Page, so it is a static that is filled once and its vectors must not grow afterwards.
constexpr uint64_t kElements = 5000, kFirstId = 1000;
constexpr uint64_t kBorderEvery = 10, kPaintEvery = 50, kScrollEvery = 250, kInlineEvery = 500;

struct Page {
    UiElementView view;
    UiScreenCanvas canvas;
    std::vector<UiBorderRecord> borders;
    std::vector<PaintRecord> paint;
    CanvasSize paintCanvas{1, 1280, 800};
    PaintDrawView paintView;
    std::vector<UiInlineFragmentSpan> spans;
    std::vector<UiInlineFragmentCode> codes;
    std::vector<UiInstance> instances;
    std::vector<UiInstanceBatch> batches;
    UiImageDrawList images;
    UiInstanceBuildInputs in;
    // For the full page this comes to 7,240: 5,000 boxes, 20 scroll thumbs, 2,000 border sides,
    // 200 paint layers and 20 extra inline pieces.
    uint64_t expected = 0;  // counted from the page's recipe, not from the builder
    bool ok = false;
};

// The 9 is the length of "UiElement" and has to change together with the name. A missing column is
// printed and returned as null, and MakePage tests all pointers together.
template <typename T>
T* Column(const char* name) {
    const TableHandle h("UiElement", 9);
    auto* p = static_cast<T*>(h.ColumnForWriteData(name));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(name, &dirty).data);
    if (!p) std::fprintf(stderr, "UiElement has no column %s\n", name);
    return p;
}

Page& MakePage() {
    static Page page;
    if (page.ok) return page;
    const std::string why = QvBench::StartUiTables();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return page;
    }
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < kElements; ++i) ids.push_back(kFirstId + i);
    QvBench::AppendRows("UiElement", ids);
    auto* parent = Column<uint64_t>("ui_parent");
    auto* canvas = Column<uint64_t>("ui_canvas");
    auto* tags = Column<uint64_t>("tags");
    auto* depth = Column<uint8_t>("ui_depth");
    auto* flags = Column<uint16_t>("ui_flags");
    auto* sprite = Column<uint32_t>("ui_sprite");
    auto* tint = Column<uint32_t>("tint");
    auto* z = Column<int16_t>("ui_z");
    auto* scroll = Column<uint8_t>("ui_scroll");
    auto* cey = Column<float>("ui_cey");
    uint16_t* rect[4] = {Column<uint16_t>("ui_rx"), Column<uint16_t>("ui_ry"), Column<uint16_t>("ui_rw"),
                         Column<uint16_t>("ui_rh")};
    if (!parent || !canvas || !tags || !depth || !flags || !sprite || !tint || !z || !scroll || !cey || !rect[0] ||
        !rect[1] || !rect[2] || !rect[3])
        return page;
    for (uint64_t i = 0; i < kElements; ++i) {
        const uint64_t id = kFirstId + i;
        // The elements form a tree of fan-out 8. Elements 1 to 8 have element 0 as parent, and
        // element 9 has (9 - 1) / 8 = 1, so its parent id is 1001. The root's parent is 0.
        parent[i] = i == 0 ? 0 : kFirstId + (i - 1) / 8;
        canvas[i] = 1;
        tags[i] = 1;
        uint8_t d = 0;
        // Counts the steps up to the root with the same formula as the parent link, so depth and
        // parent agree. Element 9 goes to 1 and then 0, depth 2; the last element, 4999, reaches
        // depth 5.
        for (uint64_t j = i; j != 0; j = (j - 1) / 8) ++d;
        depth[i] = d;
        flags[i] = i % 3 == 0 ? 0 : 2;  // a third textured
        // Textured elements share sprites 1 to 4, and 0 marks an element without one. Because 3
        // and 4 have no common factor, all four sprites occur.
        sprite[i] = i % 3 == 0 ? uint32_t(1 + i % 4) : 0;
        tint[i] = 0xFFFFFFFFu;
        z[i] = int16_t(i % 5);
        rect[0][i] = PackUiPosition(float(i % 97) / 100);
        rect[1][i] = PackUiPosition(float(i % 89) / 100);
        rect[2][i] = PackUiPosition(0.1f);
        rect[3][i] = PackUiPosition(0.05f);
        scroll[i] = i % kScrollEvery == 0 ? 6 : 0;  // a vertical bar; the content is taller
        cey[i] = 1000;
        // The sum grows next to the data it describes. Whoever changes the recipe must change the
        // matching addition too, or Run refuses to time the page.
        page.expected += 1 + (i % kScrollEvery == 0 ? 1 : 0);
        if (i % kBorderEvery == 0) {
            UiBorderRecord b;
            b.entity = id;
            for (int s = 0; s < 4; ++s) b.width[s] = 1, b.colour[s] = 0xFF202020u;
            page.borders.push_back(b);
            // One instance for each of the four sides, all of width 1.
            page.expected += 4;
        }
        if (i % kPaintEvery == 0) {
            PaintRecord r;
            r.entity = id;
            r.layers[0] = {7, 0, 0, 128, 40, 0, 0};
            r.layers[1] = {8, -4, -4, 136, 48, 0, 0};
            page.paint.push_back(r);
            page.expected += 2;
        }
        // The remainder 1 keeps inline elements apart from those with borders, paint or scrolling,
        // which all sit at multiples of 10. No element therefore combines pieces with those
        // extras, and the additions stay independent.
        if (i % kInlineEvery == 1) {
            // The span records where its codes start, so it must be added before they are. The
            // first span starts at 0, the next at 3, and each covers three codes.
            page.spans.push_back({id, uint32_t(page.codes.size()), 3});
            for (int k = 0; k < 3; ++k) page.codes.push_back({22000, uint16_t(22000 + 500 * k), 3000, 400, 0});
            page.expected += 2;  // three pieces in place of one box
        }
    }
    page.canvas.entity = 1, page.canvas.width = 1280, page.canvas.height = 800, page.canvas.tint = 0xFFFFFFFFu;
    page.canvas.pixelSnap = true;
    // These pointers are taken only now because adding records could have moved the vectors'
    // storage.
    page.paintView.records = page.paint.data(), page.paintView.recordCount = page.paint.size();
    page.paintView.canvases = &page.paintCanvas, page.paintView.canvasCount = 1;
    // The row count proves that the table holds this page and nothing else, which is what lets the
    // code above use i as the row index.
    if (!page.view.Bind("UiElement") || page.view.rows != kElements || !page.view.IsComplete()) {
        std::fprintf(stderr, "the UiElement view is not the page's\n");
        return page;
    }
    UiInstanceBuildInputs& in = page.in;
    in.views = &page.view, in.viewCount = 1;
    in.canvases = &page.canvas, in.canvasCount = 1;
    in.fallbackContexts = &UiDrawExtraction::OwnPaintContexts();
    in.instances = &page.instances, in.batches = &page.batches;
    in.images = &page.images;
    in.borders = {page.borders.data(), page.borders.size()};
    in.fragments = {page.spans.data(), uint32_t(page.spans.size()), page.codes.data()};
    in.paint = &page.paintView;
    page.ok = true;
    return page;
}

// prebuilt: the extraction's call, with the frame's contexts from the cache; otherwise the
// bake's, which builds them into the fallback set on every call.
void Run(benchmark::State& state, bool prebuilt) {
    Page& page = MakePage();
    if (!page.ok) return state.SkipWithError("no page");
    // Declared outside the branch because the inputs point at it for the whole timed loop.
    PaintContextResult contexts;
    if (prebuilt) contexts = PaintContextCache::Instance().Get(1, &page.view, 1, page.paintView);
    // The inputs outlive this call, and a previous run may have left the address of its own local
    // here. The pointer must therefore be set on every run, to null as well.
    page.in.prebuilt = prebuilt ? &contexts : nullptr;
    const UiInstanceBuildResult r = UiDrawExtraction::Instance().BuildInstances(page.in);
    // The vector's size is compared as well as the returned count. As the output vectors are
    // reused from run to run, this also shows that a build replaces their content and does not
    // append to it.
    if (r.instances != page.expected || page.instances.size() != page.expected || r.surplus != 0) {
        std::fprintf(stderr, "built %u instances, the page holds %llu\n", r.instances,
                     static_cast<unsigned long long>(page.expected));
        return state.SkipWithError("the build's result is wrong");
    }
    // The output vectors already have their full size from the checked build, so the loop does not
    // include their first growth.
    for (auto _ : state) benchmark::DoNotOptimize(UiDrawExtraction::Instance().BuildInstances(page.in));
    state.counters["instances"] = double(page.instances.size());
    state.counters["batches"] = double(page.batches.size());
}
void BuildInstances5000(benchmark::State& state) { Run(state, true); }
void BuildInstances5000OwnContexts(benchmark::State& state) { Run(state, false); }
BENCHMARK(BuildInstances5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BuildInstances5000OwnContexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
