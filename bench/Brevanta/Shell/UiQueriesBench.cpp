// ListUiElements over 10,000 UiElement rows (a canvas, rows of 100 panels each under a row
// panel, names registered) against the 16.7 ms frame, with and without the screen
// rectangles. Before timing, every listed box is checked against its row's rectangle (no
// transforms are set, so the shown box is the laid-out one).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/Concat.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Shell/Queries/UiQueries.h"
#include "Ui/Rows/UiStore.h"
#include "UiBenchTables.h"

using Oskeldar::Quorvane::Concat;

namespace {

using namespace Oskeldar::Brevanta::Browser;
namespace QUi = Oskeldar::Quorvane::Ui;

constexpr int kElements = 10000;

void Fail(const std::string& why) {
    std::fprintf(stderr, "br_ui_queries_bench: %s\n", why.c_str());
    std::exit(1);
}

template <typename T>
void Put(std::uint64_t id, const char* column, T v) {
    if (!QUi::UiStore::WriteCell(QUi::UiTables::kElement, id, column, &v, sizeof v))
        Fail(Concat({"cannot write ", column}));
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    if (const std::string why = QvBench::StartUiTables(); !why.empty()) Fail(why);
    const std::uint64_t canvas = Oskeldar::Quorvane::AllocateEntityId1();
    QvBench::AppendRows("UiCanvas", {canvas});
    const std::uint16_t size = 3000;
    QUi::UiStore::WriteCell(QUi::UiTables::kCanvas, canvas, "ui_cw", &size, 2);
    QUi::UiStore::WriteCell(QUi::UiTables::kCanvas, canvas, "ui_ch", &size, 2);
    std::vector<std::uint64_t> ids(kElements);
    for (auto& id : ids) id = Oskeldar::Quorvane::AllocateEntityId1();
    QvBench::AppendRows("UiElement", ids);
    for (int i = 0; i < kElements; ++i) {
        const float x = float(i % 100) * 10, y = float(i / 100) * 10;
        Put(ids[i], "ui_canvas", canvas);
        Put(ids[i], "ui_parent", i % 100 == 0 ? std::uint64_t{0} : ids[i - i % 100]);
        Put(ids[i], "ui_state", std::uint8_t{0});
        Put(ids[i], "ui_dx", x);
        Put(ids[i], "ui_dy", y);
        Put(ids[i], "ui_dw", 8.0f);
        Put(ids[i], "ui_dh", 8.0f);
        auto enc = [](float v) { return static_cast<std::uint16_t>(std::lround(v / 3000 * 65535.0 / 3.0 + 21845)); };
        Put(ids[i], "ui_rx", enc(x));
        Put(ids[i], "ui_ry", enc(y));
        Put(ids[i], "ui_rw", enc(8));
        Put(ids[i], "ui_rh", enc(8));
        Oskeldar::Quorvane::EntityRegistry::Instance().SetName(ids[i], "div#" + std::to_string(i));
    }
    for (bool onScreen : {false, true}) {
        const std::vector<UiElementBox> boxes = ListUiElements(onScreen);
        if (boxes.size() != kElements) Fail("listed " + std::to_string(boxes.size()) + " elements");
        for (int i = 0; i < kElements; ++i) {
            const UiElementBox& b = boxes[i];
            const float tol = onScreen ? 0.1f : 0.0f;  // one encoding step is 0.14 pixels
            if (b.name != "div#" + std::to_string(i) || std::fabs(b.x - float(i % 100) * 10) > tol ||
                std::fabs(b.y - float(i / 100) * 10) > tol || b.width != 8 || b.height != 8)
                Fail("the box of element " + std::to_string(i) + " is wrong");
        }
    }
}

void BM_ListUiElements(benchmark::State& state) {
    Setup();
    const bool onScreen = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<UiElementBox> boxes = ListUiElements(onScreen);
        benchmark::DoNotOptimize(boxes.data());
    }
}
BENCHMARK(BM_ListUiElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
