// 50 animated model elements of one 100,000-triangle model on lavapipe: CPU time per frame
// of the model state's tick (clip, pose, camera, draw items) and of the renderer's pass
// (50 entries drawn into the shared 4-sample targets and resolved), against the 16.7 ms
// frame. Before timing, one frame is checked: 50 draw records of the whole model each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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
#include "Ui/Media/Model/ModelFiles.h"
#include "Ui/Media/Model/UiModelState.h"
#include "Ui/ModelGpu/UiModelRenderer.h"
#include "Ui/Rows/UiStore.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr int kElements = 50;
constexpr uint32_t kTriangles = 100000;

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc < INT32_MIN ? INT32_MIN : rc);
}

uint64_t Append(const char* table, uint64_t entity) {
    const uint64_t length = std::strlen(table);
    const Ecs::DoDB::TableHandle h(table, length);
    const uint64_t row = h.RowCount();
    dodb_table_grow(table, length, 1);
    std::vector<dodb_column_descriptor> columns(64);
    const int64_t n = dodb_table_describe(table, length, columns.data(), columns.size());
    for (int64_t c = 0; c < n; ++c) {
        const dodb_column_descriptor& d = columns[size_t(c)];
        if (d.kind == DODB_VARCHAR || d.kind == DODB_BLOB || d.width == 0) continue;
        void* data = nullptr;
        dodb_rows_epoch re{};
        if (dodb_column_get(table, length, d.name, std::strlen(d.name), &data, &re) >= 0 && data)
            std::memset(static_cast<uint8_t*>(data) + row * d.width, 0, d.width);
    }
    dodb_table_commit_rows(table, length, 1);
    static_cast<uint64_t*>(h.ColumnForWriteData("entity_id"))[row] = entity;
    return row;
}

struct Scene {
    bool ok = false;
    std::vector<uint64_t> elements;
    std::string path;
};

Scene& Setup() {
    static Scene s = [] {
        Scene sc;
        ClaimMainThread();
        JobScheduler::Init(2);
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        if (!Graphics::RenderDevice() || !Ecs::DoDB::EnsureRuntime()) return sc;
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
        if (!ApplyManifestAtBoot(1, 0x01).applied) return sc;
        SetScreenPixelSize(1080, 1080);
        char pattern[] = "/tmp/qv-modelbench-XXXXXX";
        if (!::mkdtemp(pattern)) return sc;
        sc.path = std::string(pattern) + "/sphere.glb";
        const std::vector<uint8_t> bytes = GltfTest::SphereGlb(kTriangles, 4.0f);
        std::ofstream(sc.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const uint64_t canvas = AllocateEntityId1();
        Append("UiCanvas", canvas);
        const uint16_t ch = 1080;
        UiStore::WriteCell(UiTables::kCanvas, canvas, "ui_ch", &ch, 2);
        UiModelState::Instance().Configure(UiModelRenderer::Hooks());
        for (int i = 0; i < kElements; ++i) {
            const uint64_t e = AllocateEntityId1();
            Append("UiElement", e);
            Append("UiModel", e);
            const float w = 128, h = 96, zoom = 1;
            const uint8_t play = 1, loop = 2;
            const float time = 0.07f * float(i);
            UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas, 8);
            UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &w, 4);
            UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &h, 4);
            UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_zoom", &zoom, 4);
            UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_play", &play, 1);
            UiStore::WriteCell(UiTables::kModel, e, "ui_mdl_time", &time, 4);
            UiStore::WriteCellDirty(UiTables::kModel, e, "ui_mdl_flags", &loop, 1);
            UiModelState::Instance().SetSource(e, sc.path);
            sc.elements.push_back(e);
        }
        for (int i = 0; i < 20000; ++i) {
            UiModelState::Instance().Update(0);
            uint8_t st = 0;
            UiStore::ReadCell(UiTables::kModel, sc.elements[0], "ui_mdl_st", &st, 1);
            if (st == 1) break;
            usleep(1000);
        }
        // The check: every element draws the whole model this frame.
        UiModelState::Instance().Update(1.0f / 60);
        const UiModelDrawList list = UiModelState::Instance().DrawList();
        uint32_t triangles = 0;
        for (uint32_t i = 0; i < list.Count; ++i) triangles += list.Records[i].Items->TriangleCount;
        const uint32_t perModel = list.Count ? triangles / list.Count : 0;
        sc.ok = list.Count == uint32_t(kElements) && perModel >= kTriangles * 95 / 100;
        std::fprintf(stderr, "check: %u draw records, %u triangles each, %s\n", list.Count, perModel, sc.ok ? "ok" : "FAILED");
        UiModelRenderer::RenderPass();
        sc.ok = sc.ok && UiModelRenderer::GetStats().entriesDrawn == uint32_t(kElements);
        return sc;
    }();
    return s;
}

void BM_UiModelStateUpdate(benchmark::State& state) {
    if (!Setup().ok) {
        state.SkipWithError("the set-up check failed");
        return;
    }
    for (auto _ : state) {
        UiModelState::Instance().Update(1.0f / 60);
        UiModelState::Instance().EndFrame();
    }
    state.counters["frame_ms"] = 16.7;
}
BENCHMARK(BM_UiModelStateUpdate)->Unit(benchmark::kMillisecond);

void BM_UiModelRenderPass(benchmark::State& state) {
    if (!Setup().ok) {
        state.SkipWithError("the set-up check failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        UiModelState::Instance().Update(1.0f / 60);
        state.ResumeTiming();
        UiModelRenderer::RenderPass();  // records the 50 entries on the CPU
        state.PauseTiming();
        Graphics::ImmediateContext()->Flush();
        Graphics::ImmediateContext()->WaitForIdle();
        state.ResumeTiming();
    }
    state.counters["frame_ms"] = 16.7;
}
BENCHMARK(BM_UiModelRenderPass)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
