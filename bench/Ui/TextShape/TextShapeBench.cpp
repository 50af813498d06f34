// The text shaping pass as a frame sees it: 5,000 DejaVu Sans labels on one canvas, every
// one unchanged since the last frame (the steady state of a still page), against the
// 16.7 ms of a 60 Hz frame; and the same page with one label's text changed (a counter
// ticking). No packaged shaper keeps layouts under row keys, so there is no peer: before
// timing, the first pass's measured cells are checked against the text layout's own
// measurement of every label, and the unchanged pass must lay out nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../UiBenchTables.h"
#include "Ecs/EntityIds.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Systems/UiSystems.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextLayout/TextMeasure.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using Ecs::DoDB::TableHandle;

namespace {

constexpr uint32_t kLabels = 5000;

struct Page {
    std::string error;
    std::vector<uint64_t> labels;
    uint32_t font = 0;
};

template <typename T>
T* Column(const char* table, const char* column) {
    return static_cast<T*>(TableHandle(table, std::strlen(table)).ColumnForWriteData(column));
}

Page& TheP() {
    static Page page = [] {
        Page p;
        p.error = QvBench::StartUiTables();
        if (!p.error.empty()) return p;
        FontFaceRequest request;
        request.family = "Sans";
        p.font = FontLoad::LoadFaceFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, request);
        if (p.font == 0 || !FontRegistry::Find(p.font)) {
            p.error = "DejaVu Sans (/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) did not load";
            return p;
        }
        const uint64_t canvas = AllocateEntityId1();
        QvBench::AppendRows("UiCanvas", {canvas});
        Column<uint16_t>("UiCanvas", "ui_cw")[0] = 1280;
        for (uint32_t i = 0; i < kLabels; ++i) p.labels.push_back(AllocateEntityId1());
        QvBench::AppendRows("UiElement", p.labels);
        QvBench::AppendRows("UiText", p.labels);
        auto* elCanvas = Column<uint64_t>("UiElement", "ui_canvas");
        auto* dw = Column<float>("UiElement", "ui_dw");
        auto* font = Column<uint8_t>("UiText", "ui_font");
        auto* px = Column<uint16_t>("UiText", "ui_fpx");
        auto* wrap = Column<uint8_t>("UiText", "ui_twrap");
        if (!elCanvas || !dw || !font || !px || !wrap) {
            p.error = "a UiElement or UiText column is missing";
            return p;
        }
        for (uint32_t i = 0; i < kLabels; ++i) {
            elCanvas[i] = canvas;
            dw[i] = 120.0f + float(i % 7) * 13.5f;
            font[i] = uint8_t(p.font);
            px[i] = uint16_t(12 + i % 5);
            wrap[i] = 1;
            UiTextStore::Upsert(p.labels[i], 0, "Item " + std::to_string(i) + " of the list");
        }
        return p;
    }();
    return page;
}

// Shapes every label once and checks each measured cell against the layout's measurement.
bool Check(UiTextShapeSystem& system, benchmark::State& state) {
    Page& p = TheP();
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return false;
    }
    system.ShapePass();
    const auto* tmw = Column<uint16_t>("UiText", "ui_tmw");
    const auto* tmh = Column<uint16_t>("UiText", "ui_tmh");
    const FontFace* face = FontRegistry::Find(p.font);
    for (uint32_t i = 0; i < kLabels; ++i) {
        UiTextEntry* e = UiTextStore::FindByEntity(p.labels[i]);
        if (!e || !e->layoutValid) {
            state.SkipWithError("a label has no layout after the pass");
            return false;
        }
        const TextMeasureResult m = UiTextLayout::Measure(*face, *e, e->layoutKey);
        if (tmw[i] != UiTextLayout::EncodeMeasured(m.widestLine) || tmh[i] != UiTextLayout::EncodeMeasured(m.height) ||
            tmw[i] == 0) {
            char why[160];
            std::snprintf(why, sizeof why, "label %u measured %u x %u, the layout says %.2f x %.2f", i, tmw[i], tmh[i],
                          m.widestLine, m.height);
            state.SkipWithError(why);
            return false;
        }
    }
    system.ShapePass();
    if (system.LastPass().shaped != 0 || system.LastPass().rows != kLabels) {
        state.SkipWithError("an unchanged page was laid out again");
        return false;
    }
    return true;
}

void BM_ShapePassUnchanged(benchmark::State& state) {
    UiTextShapeSystem system;
    if (!Check(system, state)) return;
    for (auto _ : state) {
        system.ShapePass();
        benchmark::DoNotOptimize(system.LastPass().rows);
    }
    UiDirtyCanvases::Clear();
    state.counters["texts"] = kLabels;
}
BENCHMARK(BM_ShapePassUnchanged)->Unit(benchmark::kMicrosecond);

void BM_ShapePassOneLabelChanged(benchmark::State& state) {
    UiTextShapeSystem system;
    if (!Check(system, state)) return;
    Page& p = TheP();
    static uint32_t n = 0;  // the benchmark runs this function more than once: the text must still change
    for (auto _ : state) {
        UiTextStore::SetText(p.labels[17], "Item 17 ticked " + std::to_string(++n));
        system.ShapePass();
        if (system.LastPass().shaped != 1) {
            const std::string why = "one changed label gave " + std::to_string(system.LastPass().shaped) + " layouts";
            state.SkipWithError(why.c_str());
            return;
        }
    }
    UiDirtyCanvases::Clear();
}
BENCHMARK(BM_ShapePassOneLabelChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
