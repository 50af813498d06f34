// The UI paint and vector systems at page scale, on every worker: (a) 5,000 card elements
// with shadows and gradients until every texture is ready (the cache hit ratio, how many
// textures are RGBA16F against RGBA8), (b) the idle tick of those cards against the 16.7 ms
// frame, (c) 1,000 vector icons of 100 distinct documents at 64 px until ready (raster
// jobs). Before timing, one card's texture is checked against the rasteriser called
// directly on the same request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityIds.h"
#include "Ecs/ManifestTables.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Rows/UiStore.h"

#include "../UiBenchTables.h"
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

const std::string& SetupError() {
    static const std::string error = [] {
        ClaimMainThread();
        if (std::string why = QvBench::StartUiTables(); !why.empty()) return why;
        JobScheduler::Init(0);
        SetScreenPixelSize(1920, 1080);
        return std::string();
    }();
    return error;
}

struct Uploads {
    uint32_t rgba8 = 0, rgba16f = 0, next = 1;
    bool keep = false;  // hold the images, for the check
    std::vector<std::pair<uint32_t, UiRasterImage>> kept;
} g_uploads;

uint32_t CreatePaint(const UiRasterImage& image, Graphics::Texture*& texture) {
    if (image.width == 0 || image.height == 0) return 0;
    (image.rgba16f.empty() ? g_uploads.rgba8 : g_uploads.rgba16f) += 1;
    if (g_uploads.keep) g_uploads.kept.push_back({g_uploads.next, image});
    texture = nullptr;
    return g_uploads.next++;
}
uint32_t CreateVector(const VectorRaster& r, void*& texture) {
    texture = nullptr;
    return r.pixels.empty() ? 0 : g_uploads.next++;
}
void Release(uint32_t, Graphics::Texture*) {}
void ReleaseVector(uint32_t, void*) {}

using QvBench::AppendRows;

template <typename T> void Put(UiTableName table, uint64_t e, const char* column, T v) {
    UiStore::WriteCell(table, e, column, &v, sizeof v);
}

uint64_t g_canvas = 0, g_page = 0;

void ClearTables() {
    for (const char* t : {"UiCanvas", "UiElement", "UiPaint", "UiVector", "UiBox"}) dodb_table_clear(t, std::strlen(t));
    UiPaintState::Instance().ReleaseAll();
    UiVectorState::Instance().ReleaseAll();
    UiPaintState::Instance().SetGpuHooks({&CreatePaint, &Release, nullptr});
    UiVectorState::Instance().Configure({&CreateVector, &ReleaseVector});
    g_uploads = Uploads{};
    g_canvas = AllocateEntityId1();
    AppendRows("UiCanvas", {g_canvas});
    Put<uint16_t>(UiTables::kCanvas, g_canvas, "ui_ch", 1080);
    Put<uint8_t>(UiTables::kCanvas, g_canvas, "ui_space", 0);
    Put<uint8_t>(UiTables::kCanvas, g_canvas, "ui_blend", 0);
    // An opaque white page under every card: the shadows are encoded for it.
    g_page = AllocateEntityId1();
    AppendRows("UiElement", {g_page});
    Put<uint64_t>(UiTables::kElement, g_page, "ui_parent", 0);
    Put<uint32_t>(UiTables::kElement, g_page, "tint", 0xFFFFFFFFu);
    Put<uint16_t>(UiTables::kElement, g_page, "ui_flags", 2);
    Put<uint32_t>(UiTables::kElement, g_page, "ui_sprite", 0);
}

void Element(uint64_t e, float w, float h) {
    Put<uint64_t>(UiTables::kElement, e, "ui_canvas", g_canvas);
    Put<uint64_t>(UiTables::kElement, e, "ui_parent", g_page);
    Put<float>(UiTables::kElement, e, "ui_dw", w);
    Put<float>(UiTables::kElement, e, "ui_dh", h);
    for (const char* c : {"ui_dx", "ui_dy"}) Put<float>(UiTables::kElement, e, c, 0.0f);
    Put<uint32_t>(UiTables::kElement, e, "tint", 0);
    Put<uint16_t>(UiTables::kElement, e, "ui_flags", 0);
    Put<uint8_t>(UiTables::kElement, e, "ui_state", 0);
    Put<uint8_t>(UiTables::kElement, e, "ui_corner", 8);
    UiStore::WriteCellDirty(UiTables::kElement, e, "ui_sprite", "\0\0\0\0", 4);
}

constexpr int kCards = 5000, kDesigns = 25;

std::shared_ptr<UiPaintData> Card(int design) {
    auto p = std::make_shared<UiPaintData>();
    std::string m;
    const int hue = design * 10;
    UiStyleParser::ReadBackgroundLayers("linear-gradient(" + std::to_string(90 + design * 7) + "deg, rgb(" +
                                            std::to_string(hue) + ",120,200), rgb(250," + std::to_string(hue) + ",40))",
                                        *p, m);
    UiStyleParser::ReadShadows("0 " + std::to_string(2 + design % 5) + "px " + std::to_string(6 + design % 7) +
                                   "px rgba(0,0,0,0.3)",
                               *p, m);
    return p;
}

std::vector<uint64_t> MakeCards() {
    std::vector<uint64_t> es;
    for (int i = 0; i < kCards; ++i) es.push_back(AllocateEntityId1());
    AppendRows("UiElement", es);
    AppendRows("UiPaint", es);
    for (int i = 0; i < kCards; ++i) {
        const uint64_t e = es[size_t(i)];
        Element(e, 200.0f + 40 * (i % 4), 120);
        for (const char* c : {"ui_xb", "ui_xc", "ui_xe", "ui_xf", "ui_xew", "ui_xfw", "ui_xeh", "ui_xfh", "ui_xox", "ui_xoy"})
            Put<float>(UiTables::kPaint, e, c, 0.0f);
        for (const char* c : {"ui_xa", "ui_xd"}) Put<float>(UiTables::kPaint, e, c, 1.0f);
        for (const char* c : {"ui_xoxp", "ui_xoyp"}) Put<float>(UiTables::kPaint, e, c, 50.0f);
        UiPaintState::Instance().SetData(e, Card(i % kDesigns));
    }
    return es;
}

bool AllCardsReady(const std::vector<uint64_t>& es) {
    for (uint64_t e : es) {
        uint8_t s = 0;
        if (!UiStore::ReadCell(UiTables::kPaint, e, "ui_paint_st", &s, 1) || s != 1) return false;
    }
    return true;
}

// Ticks as a frame loop would until nothing is pending; false after 120 s.
bool TickUntilSettled() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        UiPaintState::Instance().Update();
        UiVectorState::Instance().Update();
        if (UiPaintState::Instance().PendingCount() == 0 && UiVectorState::Instance().PendingCount() == 0) {
            UiPaintState::Instance().Update();
            UiVectorState::Instance().Update();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// One card's two textures against the rasteriser called directly on the same requests.
bool CheckOneCard(std::string& why) {
    ClearTables();
    g_uploads.keep = true;
    const uint64_t e = AllocateEntityId1();
    AppendRows("UiElement", {e});
    AppendRows("UiPaint", {e});
    Element(e, 200, 120);
    for (const char* c : {"ui_xb", "ui_xc", "ui_xe", "ui_xf", "ui_xew", "ui_xfw", "ui_xeh", "ui_xfh", "ui_xox", "ui_xoy"})
        Put<float>(UiTables::kPaint, e, c, 0.0f);
    for (const char* c : {"ui_xa", "ui_xd"}) Put<float>(UiTables::kPaint, e, c, 1.0f);
    UiPaintState::Instance().SetData(e, Card(3));
    const bool settled = TickUntilSettled();
    g_uploads.keep = false;
    if (!settled || g_uploads.kept.size() != 2) {
        why = "the check card did not give two textures";
        return false;
    }
    for (uint8_t kind = 0; kind < 2; ++kind) {
        PaintTextureInfo info;
        if (!UiPaintState::Instance().TextureOf(e, kind, true, info) || info.state != 1) {
            why = "the check card has a layer without a ready texture";
            return false;
        }
        PaintRasterRequest r;
        r.kind = kind;
        r.paint = Card(3);
        r.box.width = 200, r.box.height = 120, r.box.radius = 8;
        const auto b = UiRasterizer::PaintLayerBounds(kind, *r.paint, r.box, nullptr, 0);
        std::copy(b.begin(), b.end(), r.bounds);
        r.width = info.key.width, r.height = info.key.height;
        r.backdrop = 0xFFFFFFFFu;  // the white page
        UiRasterImage direct;
        std::string m;
        if (!UiRasterizer::RasterPaint(r, direct, m)) {
            why = "the direct raster failed: " + m;
            return false;
        }
        UiRasterizer::CropToVisible(r.Grid(), direct);
        const UiRasterImage* got = nullptr;
        for (const auto& [slot, img] : g_uploads.kept)
            if (slot == info.slot) got = &img;
        if (!got || got->width != direct.width || got->height != direct.height || got->rgba8 != direct.rgba8 ||
            got->rgba16f != direct.rgba16f) {
            why = "a card texture differs from the direct raster of its request";
            return false;
        }
    }
    g_uploads.kept.clear();
    return true;
}

void BM_PaintCardsUntilReady(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    std::string why;
    if (!CheckOneCard(why)) return state.SkipWithError(why.c_str());
    double hit = 0;
    uint32_t half = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearTables();
        const int submittedBefore = UiPaintState::Instance().Counters().rastersSubmitted;
        state.ResumeTiming();
        const std::vector<uint64_t> es = MakeCards();
        if (!TickUntilSettled() || !AllCardsReady(es)) return state.SkipWithError("the cards did not all become ready");
        state.PauseTiming();
        const int jobs = UiPaintState::Instance().Counters().rastersSubmitted - submittedBefore;
        hit = 1.0 - double(jobs) / (kCards * 2.0);  // two layer kinds per card
        half = g_uploads.rgba16f;
        bytes = g_uploads.rgba8;
        state.ResumeTiming();
    }
    state.counters["hit_ratio"] = hit;
    state.counters["rgba16f"] = half;
    state.counters["rgba8"] = bytes;
    state.counters["workers"] = JobScheduler::WorkerCount();
}
BENCHMARK(BM_PaintCardsUntilReady)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PaintIdleTick(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    ClearTables();
    const std::vector<uint64_t> es = MakeCards();
    if (!TickUntilSettled() || !AllCardsReady(es)) return state.SkipWithError("the cards did not all become ready");
    const int rebuilds = UiPaintState::Instance().Counters().rebuilds;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(UiPaintState::Instance().Update());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (UiPaintState::Instance().Counters().rebuilds != rebuilds) state.SkipWithError("an idle tick rebuilt");
    // The share of a 16.7 ms frame one idle tick takes.
    state.counters["frame_share"] = seconds / double(state.iterations()) / 16.7e-3;
}
BENCHMARK(BM_PaintIdleTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::shared_ptr<UiVectorData> Icon(int k) {
    auto d = std::make_shared<UiVectorData>();
    std::string m;
    uint32_t line = 0;
    const int r = 20 + k % 20, cx = 50 + k % 7;
    const std::string text = "path d=M" + std::to_string(cx - r) + ",50C" + std::to_string(cx - r) + ",20," +
                             std::to_string(cx + r) + ",20," + std::to_string(cx + r) + ",50C" + std::to_string(cx + r) +
                             ",80," + std::to_string(cx - r) + ",80," + std::to_string(cx - r) +
                             ",50Z fill=#" + "0123456789abcdef"[k % 16] + "80f stroke=#000f sw=3\n";
    UiDoc::ParseVectorFile(text, *d, m, line);
    d->viewbox[2] = d->viewbox[3] = 100;
    return d;
}

void BM_VectorIconsUntilReady(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    uint64_t jobs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearTables();
        std::vector<std::shared_ptr<UiVectorData>> docs;
        for (int k = 0; k < 100; ++k) docs.push_back(Icon(k));
        const uint64_t before = UiVectorState::Instance().Counters().rastersSubmitted;
        std::vector<uint64_t> es;
        for (int i = 0; i < 1000; ++i) es.push_back(AllocateEntityId1());
        state.ResumeTiming();
        AppendRows("UiElement", es);
        AppendRows("UiVector", es);
        for (size_t i = 0; i < es.size(); ++i) {
            Element(es[i], 64, 64);
            const uint8_t aspect = 5;
            UiStore::WriteCellIfChanged(UiTables::kVector, es[i], "ui_vec_aspect", &aspect, 1);
            UiVectorState::Instance().SetData(es[i], docs[i % 100], "");
        }
        if (!TickUntilSettled()) return state.SkipWithError("the icons did not settle");
        state.PauseTiming();
        for (uint64_t e : es) {
            uint8_t s = 0;
            UiStore::ReadCell(UiTables::kVector, e, "ui_vec_st", &s, 1);
            if (s != 1) return state.SkipWithError("an icon is not ready");
        }
        jobs = UiVectorState::Instance().Counters().rastersSubmitted - before;
        state.ResumeTiming();
    }
    state.counters["raster_jobs"] = double(jobs);
}
BENCHMARK(BM_VectorIconsUntilReady)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
