// The world-canvas passes' once-per-frame build over 64 world canvases of 500 solid
// elements each, 50 of them labels of 8 glyphs (GPU-free: the uploads find no device), and
// the per-camera canvas order of two cameras, in microseconds against the 16.7 ms frame.
// Before timing, each checks what it built: 32,000 instances in 64 canvas ranges, 25,600
// glyph quads in 64 label ranges, and an order that puts the farther canvas first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../Ui/UiBenchTables.h"
#include "Host/FrameClock.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint32_t kCanvases = 64, kElements = 500, kLabels = 50, kGlyphs = 8;

struct Page {
    bool ready = false;
    FrameClock clock;
    Graphics::Texture atlas;  // never uploaded: only its presence matters to the build

    Page() {
        if (!QvBench::UiTablesReady()) return;
        QvFont f;
        f.bakePx = 32;
        f.glyphs.push_back(QvFontGlyph{'A', 0, 0, 65535, 65535, 12 << 8, 0, -12 << 8, 10 << 8, 2 << 8, 0});
        const uint32_t font = FontRegistry::Register(f, &atlas);
        std::vector<uint64_t> canvases, elements;
        for (uint32_t c = 0; c < kCanvases; ++c) canvases.push_back(1000 + c);
        for (uint32_t e = 0; e < kCanvases * kElements; ++e) elements.push_back(100000 + e);
        QvBench::AppendRows("UiCanvas", canvases);
        QvBench::AppendRows("UiElement", elements);
        auto* space = QvBench::UiColumn<uint8_t>("UiCanvas", "ui_space");
        auto* sx = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_size_x");
        auto* sy = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_size_y");
        auto* ppm = QvBench::UiColumn<float>("UiCanvas", "ui_ppm");
        auto* px = QvBench::UiColumn<float>("UiCanvas", "pos_0");
        auto* pz = QvBench::UiColumn<float>("UiCanvas", "pos_2");
        auto* rw = QvBench::UiColumn<float>("UiCanvas", "rot_3");
        auto* tint = QvBench::UiColumn<uint32_t>("UiCanvas", "ui_tint");
        auto* tags = QvBench::UiColumn<uint64_t>("UiCanvas", "tags");
        if (!space || !sx || !sy || !ppm || !px || !pz || !rw || !tint || !tags) return;
        for (uint32_t c = 0; c < kCanvases; ++c) {
            space[c] = 1, sx[c] = 400, sy[c] = 300, ppm[c] = 200, px[c] = float(c % 8) - 4, pz[c] = -2.0f - float(c / 8);
            rw[c] = 1, tint[c] = 0xFFFFFFFFu, tags[c] = 1;
        }
        auto* ec = QvBench::UiColumn<uint64_t>("UiElement", "ui_canvas");
        auto* et = QvBench::UiColumn<uint64_t>("UiElement", "tags");
        auto* tn = QvBench::UiColumn<uint32_t>("UiElement", "tint");
        auto* fl = QvBench::UiColumn<uint16_t>("UiElement", "ui_flags");
        auto* ex = QvBench::UiColumn<uint16_t>("UiElement", "ui_rx");
        auto* ey = QvBench::UiColumn<uint16_t>("UiElement", "ui_ry");
        auto* ew = QvBench::UiColumn<uint16_t>("UiElement", "ui_rw");
        auto* eh = QvBench::UiColumn<uint16_t>("UiElement", "ui_rh");
        auto* ez = QvBench::UiColumn<int16_t>("UiElement", "ui_z");
        if (!ec || !et || !tn || !fl || !ex || !ey || !ew || !eh || !ez) return;
        std::vector<uint64_t> labels;
        for (uint32_t i = 0; i < kCanvases * kElements; ++i) {
            const uint32_t c = i / kElements, k = i % kElements;
            ec[i] = canvases[c], et[i] = 1, tn[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFFu), fl[i] = 2;
            ex[i] = PackUiPosition(float(k % 25) / 25), ey[i] = PackUiPosition(float(k / 25) / 20);
            ew[i] = PackUiPosition(0.03f), eh[i] = PackUiPosition(0.04f), ez[i] = int16_t(k % 7);
            if (k < kLabels) labels.push_back(elements[i]);
        }
        QvBench::AppendRows("UiText", labels);
        auto* tf = QvBench::UiColumn<uint8_t>("UiText", "ui_font");
        if (!tf) return;
        for (size_t t = 0; t < labels.size(); ++t) {
            tf[t] = uint8_t(font);
            if (!UiTextStore::Upsert(labels[t], 0, "AAAAAAAA")) return;
            UiTextEntry* e = UiTextStore::FindEntry(labels[t]);
            e->layout.Clear();
            for (uint32_t g = 0; g < kGlyphs; ++g) {
                GlyphQuad q;
                q.codePoint = 'A', q.glyph = 1;
                q.x0 = 12.0f * g, q.x1 = q.x0 + 10, q.y0 = 0, q.y1 = 14, q.penX = q.x0, q.baseline = 12;
                e->layout.quads.push_back(q);
            }
            e->layout.runSizes.resize(1);
            e->layout.runSizes[0].pixelSize = 32;
            e->layout.layoutWidth = 12.0f * kGlyphs;
            e->layout.height = 14;
            e->layoutValid = 1;
        }
        clock.Init();
        ready = true;
    }
    void Frame() {
        clock.TickFixed(1.0f / 60);
        UiCanvasMetrics::Tick();
        UiWorldPass::Render();
        UiTextWorldPass::Render();
    }
};

Page& ThePage() {
    static Page page;
    return page;
}

void BM_WorldPassBuild(benchmark::State& state) {
    Page& page = ThePage();
    if (!page.ready) return state.SkipWithError("the page could not be made");
    page.Frame();
    const UiWorldPassState& w = UiWorldPassState::Instance();
    const UiTextWorldPassState& t = UiTextWorldPassState::Instance();
    if (w.instances.size() != kCanvases * kElements || w.ranges.size() != kCanvases ||
        t.glyphs.size() != kCanvases * kLabels * kGlyphs || t.ranges.size() != kCanvases) {
        std::fprintf(stderr, "built %zu instances in %zu ranges, %zu glyphs in %zu ranges\n", w.instances.size(),
                     w.ranges.size(), t.glyphs.size(), t.ranges.size());
        return state.SkipWithError("the build is not the page's");
    }
    for (auto _ : state) page.Frame();
    state.SetItemsProcessed(state.iterations() * int64_t(kCanvases * kElements));
}
BENCHMARK(BM_WorldPassBuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TwoCameraOrder(benchmark::State& state) {
    Page& page = ThePage();
    if (!page.ready) return state.SkipWithError("the page could not be made");
    page.Frame();
    const UiWorldPassState& w = UiWorldPassState::Instance();
    const UiTextWorldPassState& t = UiTextWorldPassState::Instance();
    const float eyes[2][3] = {{0, 1, 0}, {0, 1, -12}};
    std::vector<UiWorldDrawOrder> order;
    UiWorldPass::OrderCanvases(w.canvases, w.ranges.data(), uint32_t(w.ranges.size()), t.ranges.data(),
                               uint32_t(t.ranges.size()), eyes[0], order);
    // From the first eye the last row of canvases (z -9) is the farthest and draws first.
    if (order.size() != kCanvases || w.canvases[order.front().canvas].centre[2] > -8.5f)
        return state.SkipWithError("the order is not back to front");
    for (auto _ : state)
        for (const auto& eye : eyes) {
            UiWorldPass::OrderCanvases(w.canvases, w.ranges.data(), uint32_t(w.ranges.size()), t.ranges.data(),
                                       uint32_t(t.ranges.size()), eye, order);
            benchmark::DoNotOptimize(order.data());
        }
}
BENCHMARK(BM_TwoCameraOrder)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

