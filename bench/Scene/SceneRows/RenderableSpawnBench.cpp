// Spawning 100,000 static renderables into the engine's "Renderable" table, each with its
// packed record and its instance slot on the GPU (lavapipe), against inserting the same
// rows with dodb_insert_row. The bench first checks that a spawned row and the row the
// peer inserts hold the same cells.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Ecs/SceneTables.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint64_t kRenderables = 100000;

// dodb_exec wants a buffer for its result, which is thrown away here; it has at least 64 bytes
// even when the caller asks for none. Success becomes 0. An error below the 32-bit range is
// clamped, since a plain cast could hide it: -4294967296 would turn into 0, which reads as
// success.
int32_t Run(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

// The mesh is static because the registry is given its address, so it has to stay in one place for
// the rest of the process.
Graphics::Mesh& BenchMesh() {
    static Graphics::Mesh mesh;
    return mesh;
}

// The device, the store with the engine's tables and one registered mesh; once.
bool World(uint32_t* meshId) {
    // Static like the build result, so that a later call, which skips the lambda, still hands out
    // the registered id. After a failed build the caller receives 0.
    static uint32_t id = 0;
    static const bool built = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-renderable-bench").string();
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        Graphics::SetRenderProfile(0);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        // Device creation is begun above and joined here, so the device is tested for null only
        // after this call.
        Graphics::JoinDeviceTask();
        if (Graphics::RenderDevice() == nullptr) {
            std::fprintf(stderr, "no Vulkan device\n");
            return false;
        }
        if (!Ecs::DoDB::EnsureRuntime()) {
            std::fprintf(stderr, "DoDB did not start\n");
            return false;
        }
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &Run});
        const EngineManifest manifest = EngineManifest::ReadFile(EngineManifest::ResolvePath());
        if (manifest.archetypes.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) {
            std::fprintf(stderr, "the engine tables could not be made\n");
            return false;
        }
        Graphics::Mesh& mesh = BenchMesh();
        // The bounds are a cube from -1 to 1 on each axis; the mesh is given no geometry here.
        for (int i = 0; i < 3; ++i) mesh.bounds.min[i] = -1, mesh.bounds.max[i] = 1;
        id = Rendering::MeshRegistry::IdOf(&mesh);
        // An id of 0 counts as a failed registration and makes the whole world unusable.
        return id != 0;
    }();
    *meshId = id;
    return built;
}

// Clears the rows, the instance slots and the batches together, because a spawn leaves traces in
// more than the table. Both timed loops call it before each pass, which also frees the entity ids
// they use again.
void EmptyTheWorld() {
    (void)Ecs::DoDB::DeleteAllRows("Renderable");
    Rendering::GpuInstanceTable::ClearAll();
    Rendering::BatchRegistry::Clear();
}

// Two parallel lists: index i names the same column in both, and index 0 is entity_id. A width of
// 0 marks a column that has no bytes.
struct Columns {
    std::vector<std::string> names;
    std::vector<uint32_t> widths;
};

// Returns empty lists when the columns cannot be listed. RowBytes then yields no bytes, which the
// spawn benchmark treats as a failure.
Columns RenderableColumns() {
    Columns c;
    std::vector<Ecs::DoDB::TableColumnInfo> info;
    if (!Ecs::DoDB::ListTableColumns("Renderable", info)) return c;
    for (const auto& i : info) {
        c.names.push_back(i.name);
        c.widths.push_back(i.width);
    }
    return c;
}

// The row's cells, entity_id left out.
std::vector<uint8_t> RowBytes(const Columns& c, uint32_t row) {
    std::vector<uint8_t> out;
    for (size_t i = 1; i < c.names.size(); ++i) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (c.widths[i] == 0) continue;  // the zero-size tag
        // The 10 is the length of the table name. A column that cannot be read discards the bytes
        // gathered so far, so a partial row is never returned.
        if (dodb_column_get("Renderable", 10, c.names[i].c_str(), c.names[i].size(), &data, &epoch) < 0) return {};
        const auto* p = static_cast<const uint8_t*>(data) + uint64_t(row) * c.widths[i];
        out.insert(out.end(), p, p + c.widths[i]);
    }
    return out;
}

// Spreads the renderables over a plane of 1000 by 100 points: number 2345 lands at (345, 0, 2).
GMath::f32x3 PositionOf(uint64_t i) { return {float(i % 1000), 0, float(i / 1000)}; }

void BM_SpawnStaticRenderables(benchmark::State& state) {
    uint32_t mesh = 0;
    if (!World(&mesh)) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    // One spawned row and the same cells inserted by the peer must agree.
    EmptyTheWorld();
    if (SpawnRenderableEntity(1, {3, 4, 5}, {}, {1, 1, 1}, mesh, 7, 0, true, {}, 0, 1e30f, {}) < 0) {
        state.SkipWithError("the spawn was refused");
        return;
    }
    const Columns columns = RenderableColumns();
    // Row 0 is the spawned row, because the table was emptied just before the spawn.
    const std::vector<uint8_t> spawned = RowBytes(columns, 0);
    std::vector<const void*> cells;
    // The peer needs an id of its own, since entity 1 already owns the spawned row.
    const uint64_t peerEntity = 2;
    cells.push_back(&peerEntity);
    size_t offset = 0;
    static const uint8_t tag = 1;
    for (size_t i = 1; i < columns.names.size(); ++i) {
        // A zero-width column still takes a place in the cell list, or the later cells would slip
        // by one column. It is given a valid address, and the offset stays put because RowBytes
        // stored nothing for it.
        if (columns.widths[i] == 0) {
            cells.push_back(&tag);
            continue;
        }
        cells.push_back(spawned.data() + offset);
        offset += columns.widths[i];
    }
    // The insert lands in row 1, after the spawned row, so comparing that row with the saved bytes
    // tests the peer alone.
    if (spawned.empty() || dodb_insert_row("Renderable", 10, cells.data()) < 0 || RowBytes(columns, 1) != spawned) {
        state.SkipWithError("the spawned row and the inserted row differ");
        return;
    }
    for (auto _ : state) {
        // Clearing happens with the clock stopped, so only the spawns themselves are measured.
        state.PauseTiming();
        EmptyTheWorld();
        state.ResumeTiming();
        for (uint64_t i = 0; i < kRenderables; ++i)
            if (SpawnRenderableEntity(10 + i, PositionOf(i), {}, {1, 1, 1}, mesh, 7, 0, true, {}, 0, 1e30f, {}) < 0) {
                state.SkipWithError("a spawn was refused");
                return;
            }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRenderables));
    // Read after the loop, so it shows the state the last iteration left behind and not a sum over
    // all of them.
    state.counters["slots"] = double(Rendering::GpuInstanceTable::StaticCount());
}
// The iteration count is fixed at three, so the library does not search for one with passes of
// 100,000 spawns each.
BENCHMARK(BM_SpawnStaticRenderables)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InsertRowsPeer(benchmark::State& state) {
    uint32_t mesh = 0;
    if (!World(&mesh)) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    const Columns columns = RenderableColumns();
    // The cells of a spawned row, entity and position varied per row as the spawner would.
    EmptyTheWorld();
    if (SpawnRenderableEntity(1, {0, 0, 0}, {}, {1, 1, 1}, mesh, 7, 0, true, {}, 0, 1e30f, {}) < 0) {
        state.SkipWithError("the spawn was refused");
        return;
    }
    // The bytes are copied out before the loop empties the table. The cell list points into this
    // vector, so it must not be resized afterwards.
    std::vector<uint8_t> row = RowBytes(columns, 0);
    // Holds the start of each column within the packed row. Widths of 8, 4, 4, 0 and 2 give the
    // offsets 0, 0, 4, 8 and 8, where the first belongs to entity_id and is not used.
    std::vector<size_t> at(columns.names.size(), 0);
    size_t offset = 0;
    for (size_t i = 1; i < columns.names.size(); ++i) {
        at[i] = offset;
        offset += columns.widths[i];
    }
    // The cell list holds the addresses of these three variables, so the loop varies a row by
    // assigning to them and never rebuilds the list.
    uint64_t entity = 0;
    float bsx = 0, bsz = 0;
    static const uint8_t tag = 1;
    std::vector<const void*> cells(columns.names.size());
    cells[0] = &entity;
    // Columns other than the id, bsx and bsz repeat the template's bytes in every row. The
    // template was spawned at the origin, and PositionOf keeps y at 0, so no third position cell
    // has to vary.
    for (size_t i = 1; i < columns.names.size(); ++i) {
        if (columns.widths[i] == 0)
            cells[i] = &tag;
        else if (columns.names[i] == "bsx")
            cells[i] = &bsx;
        else if (columns.names[i] == "bsz")
            cells[i] = &bsz;
        else
            cells[i] = row.data() + at[i];
    }
    for (auto _ : state) {
        state.PauseTiming();
        EmptyTheWorld();
        state.ResumeTiming();
        for (uint64_t i = 0; i < kRenderables; ++i) {
            // Uses the same ids and positions as the spawn benchmark, so both write rows for the
            // same entities.
            entity = 10 + i;
            const GMath::f32x3 p = PositionOf(i);
            bsx = p.x, bsz = p.z;
            if (dodb_insert_row("Renderable", 10, cells.data()) < 0) {
                state.SkipWithError("an insert was refused");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRenderables));
}
BENCHMARK(BM_InsertRowsPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
