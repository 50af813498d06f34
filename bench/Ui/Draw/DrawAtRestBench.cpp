// A static UI page at rest in the engine host (offscreen, the UI-host run mode, a camera
// rendering into a frame buffer): the main thread's CPU time per stepped frame and the
// drawn frames per second, which must stay 0. Checked before timing: after the page
// settles a stepped frame draws nothing and the diff answers kind 0. Runs under a display
// server (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Engine/EngineHost.h"
#include "Host/Redraw.h"
#include "Ui/Draw/UiDrawExtract.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// Times EngineHost::Frame over a page whose rows are written straight into the engine's tables.
// Boot does the whole setup once and keeps the outcome in a function static: it starts the engine,
// creates a camera table and a frame buffer, adds rows through Grow, fills columns through Cells,
// and steps frames until the page is quiet. StaticPageAtRest then only steps frames and reads the
// host's draw counters before and after. The frame buffer has to outlive those frames because the
// camera row holds its raw address, so main releases it after the last run.
constexpr uint64_t kElements = 2000;

// Tries the plain write pointer first and falls back to the dirty-tracked one, whose dirty pointer
// is not used here. The cast from untyped data checks nothing, so T must match the width and kind
// the column was declared with.
template <typename T>
T* Cells(const char* table, const char* column) {
    const Ecs::DoDB::TableHandle h(table, std::strlen(table));
    auto* p = static_cast<T*>(h.ColumnForWriteData(column));
    uint8_t* dirty = nullptr;
    if (!p) p = static_cast<T*>(h.GetColumnForWriteDirty(column, &dirty).data);
    return p;
}

// Appends rows and gives each one a new entity id. The row count is read before growing, so it is
// the index of the first new row: an empty table grown by 2,000 returns 0 and the new rows are 0
// to 1999. A failed grow or commit returns ~0ull, which callers test for.
uint64_t Grow(const char* table, uint64_t count) {
    const uint64_t length = std::strlen(table);
    const uint64_t first = Ecs::DoDB::TableHandle(table, length).RowCount();
    if (dodb_table_grow(table, length, count) < 0 || dodb_table_commit_rows(table, length, count) < 0) return ~0ull;
    auto* ids = Cells<uint64_t>(table, "entity_id");
    for (uint64_t i = 0; ids && i < count; ++i) ids[first + i] = AllocateEntityId1();
    return first;
}

struct Host {
    std::unique_ptr<Graphics::FrameBuffer> target;
    bool ok = false;
    std::string why;
};

// The benchmark library may call a benchmark function several times while it settles the iteration
// count, so the setup sits behind statics. The tried flag is set before any work, so a failed boot
// is not repeated: later calls get the same Host with ok false and the reason in why.
Host& Boot() {
    static Host h;
    static bool tried = false;
    if (tried) return h;
    tried = true;
    ::setenv("QUORVANE_OFFSCREEN", "1", 1);
    UiDrawExtract::InstallServices();
    EngineHostConfig cfg;
    cfg.appName = "UiDrawAtRest";
    cfg.noDefaultScene = true;
    cfg.enableAudio = false;
    cfg.probeXr = false;
    cfg.windowWidth = 1280;
    cfg.windowHeight = 800;
    cfg.runMode = 1;
    const BootResult boot = EngineHost::Boot(cfg);
    if (!boot.ok) {
        h.why = "the engine did not boot: " + boot.message;
        return h;
    }
    // The frame buffer further down is made on the graphics device, so the device task is joined
    // before going on.
    Graphics::JoinDeviceTask();
    std::vector<std::string> names = {"entity_id", "fov", "viewport_w", "viewport_h", "near_plane", "far_plane"};
    for (int i = 0; i < 16; ++i) names.push_back("view_matrix_" + std::to_string(i));
    names.insert(names.end(), {"clear_color", "framebuffer_handle", "tags"});
    // Each spec entry points into the strings of names, so that vector must be complete before
    // this loop and stay alive and unchanged until the table has been created.
    std::vector<dodb_schema_column> spec;
    for (const std::string& n : names) {
        const bool whole = n == "entity_id" || n == "framebuffer_handle" || n == "tags";
        spec.push_back({n.c_str(), uint32_t(n.size()), whole ? uint32_t(DODB_UINT64) : uint32_t(DODB_FLOAT), 0,
                        n == "clear_color" ? 3u : 0u});
    }
    dodb_table* t = nullptr;
    if (dodb_create_table_expanded("AtRestCamera", 12, spec.data(), uint32_t(spec.size()), &t) != 0) {
        h.why = "no camera table";
        return h;
    }
    h.target = std::make_unique<Graphics::FrameBuffer>();
    h.target->Create(1280, 800, 1, true);
    const uint64_t cam = Grow("AtRestCamera", 1);
    const uint64_t canvas = Grow("UiCanvas", 1);
    const uint64_t first = Grow("UiElement", kElements);
    if (cam == ~0ull || canvas == ~0ull || first == ~0ull || !h.target->sceneColor) {
        h.why = "the page's rows or frame buffer could not be made";
        return h;
    }
    Cells<float>("AtRestCamera", "fov")[cam] = 60;
    // The camera refers to its target by address, carried as a 64-bit integer. The FrameBuffer
    // must neither move nor be freed while frames are still stepped.
    Cells<uint64_t>("AtRestCamera", "framebuffer_handle")[cam] = uint64_t(uintptr_t(h.target.get()));
    Cells<uint64_t>("AtRestCamera", "tags")[cam] = 1;
    // Elements name their canvas by entity id, not by row index, so the id that Grow assigned is
    // read back.
    const uint64_t canvasId = Cells<uint64_t>("UiCanvas", "entity_id")[canvas];
    Cells<uint64_t>("UiCanvas", "tags")[canvas] = 1;
    Cells<uint16_t>("UiCanvas", "ui_cw")[canvas] = 1280;
    Cells<uint16_t>("UiCanvas", "ui_ch")[canvas] = 800;
    Cells<uint32_t>("UiCanvas", "ui_tint")[canvas] = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < kElements; ++i) {
        const uint64_t r = first + i;
        Cells<uint64_t>("UiElement", "ui_canvas")[r] = canvasId;
        Cells<uint64_t>("UiElement", "tags")[r] = 1;
        Cells<uint16_t>("UiElement", "ui_flags")[r] = 0x02;
        // The multiplication spreads neighbouring indices over different colours, and the OR fixes
        // the top byte at FF. For i = 1 the product is 0x9E3779B1, the shift leaves 0x9E3779 and
        // the tint is 0xFF9E3779. The values are the same on every run.
        Cells<uint32_t>("UiElement", "tint")[r] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        // The remainders by 97 and 89 repeat as a pair only after 8,633 elements, so no two of the
        // 2,000 are given the same position. Element 100 gets 0.03 and 0.11.
        Cells<uint16_t>("UiElement", "ui_rx")[r] = PackUiPosition(float(i % 97) / 100);
        Cells<uint16_t>("UiElement", "ui_ry")[r] = PackUiPosition(float(i % 89) / 100);
        Cells<uint16_t>("UiElement", "ui_rw")[r] = PackUiPosition(0.05f);
        Cells<uint16_t>("UiElement", "ui_rh")[r] = PackUiPosition(0.03f);
    }
    // Window events at boot ask for frames: step until ten in a row are not drawn.
    for (int quiet = 0, steps = 0; quiet < 10 && steps < 2000; ++steps) {
        // A drawn frame sets quiet back to 0, so the ten undrawn frames must be consecutive. The
        // cap of 2,000 steps ends the loop for a page that keeps drawing, and the check after it
        // then decides.
        const uint64_t drawn = GetHostDrawStats().framesDrawn;
        if (!EngineHost::Frame(1.0 / 60.0)) break;
        quiet = GetHostDrawStats().framesDrawn == drawn ? quiet + 1 : 0;
    }
    const uint64_t drawn = GetHostDrawStats().framesDrawn;
    EngineHost::Frame(1.0 / 60.0);
    UiDrawExtraction& x = UiDrawExtraction::Instance();
    // The instance count matters as much as the other two conditions: an empty page would also
    // draw nothing and show no damage.
    if (GetHostDrawStats().framesDrawn != drawn || x.Damage().kind != 0 || x.Current().instances.size() != kElements) {
        h.why = "the page does not come to rest";
        return h;
    }
    h.ok = true;
    return h;
}

void StaticPageAtRest(benchmark::State& state) {
    Host& h = Boot();
    if (!h.ok) return state.SkipWithError(h.why.c_str());
    // The host's counters run on from boot and from earlier calls, so only the differences across
    // the loop are reported.
    const HostDrawStats before = GetHostDrawStats();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(EngineHost::Frame(1.0 / 60.0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const HostDrawStats after = GetHostDrawStats();
    state.counters["drawn_per_second"] = seconds > 0 ? double(after.framesDrawn - before.framesDrawn) / seconds : 0;
    state.counters["stepped"] = double(after.framesStepped - before.framesStepped);
    state.counters["elements"] = double(kElements);
}
BENCHMARK(StaticPageAtRest)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

// Written out instead of using the library's macro because teardown must follow the runs. Boot
// returns the same static Host, and without the explicit reset its frame buffer would be destroyed
// only after main returns, when the engine has already shut down.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The frame buffer goes before the device it was made on.
    Boot().target.reset();
    EngineHost::Shutdown();
    return 0;
}
