// Scene::Load of a generated scene of 10,000 entities with positions, rotations and
// colours, against inserting the same rows with dodb_insert_row; and the browser's own
// scene file, whose load is part of the browser's start-up. The store runs in process with
// the engine's manifest and one overlay table of exactly the entities' stored columns
// (pos, rot, tags), where the loader's mirror routes them. Before timing, the bench checks
// that the loaded rows hold the cells the peer inserts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/SceneTables.h"
#include "Engine/Scene.h"

using namespace Oskeldar::Quorvane;

namespace {

// The generated positions form a grid of 100 by 100 entities, and the five-digit names E00000 to
// E09999 cover this count. The count also serves as the expected row count in the checks and as
// the item count per iteration.
constexpr uint32_t kEntities = 10000;
// Must stay equal to the archetype name in the overlay text that World writes, because the checks
// and the peer address the table by this name.
constexpr const char* kTable = "BenchPosRot";

int32_t Run(std::string_view sql, uint32_t capacity) { return dodb_exec_table_statement(sql.data(), sql.size(), capacity); }

std::string Dir() { return (std::filesystem::temp_directory_path() / "qv-scene-load-bench").string(); }

// Builds the store on the first call and keeps the outcome in a static, so the later benchmarks
// reuse the same tables. A failure is kept as well: each benchmark then skips itself instead of
// trying again.
bool World() {
    static const bool built = [] {
        std::filesystem::create_directories(Dir());
        // This changes the working directory of the whole process, so relative paths used from
        // here on resolve inside the bench directory.
        std::filesystem::current_path(Dir());
        const std::string overlay = Dir() + "/bench.archetypes.yaml";
        if (FILE* f = std::fopen(overlay.c_str(), "wb")) {
            // The capacity of 16384 is above the 10,000 rows of one load, so a load into the empty
            // table fits without growth.
            std::fputs("version: 1\narchetypes:\n  BenchPosRot:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n"
                       "      rot: QUATERNION\n      tags: UINT64\n    capacity: 16384\n    growth: doubling\n",
                       f);
            std::fclose(f);
        }
        // The overlay has to be named before EngineManifest::Load below, which takes no path of
        // its own.
        EngineManifest::SetSources({overlay}, "");
        if (!Ecs::DoDB::EnsureRuntime()) {
            std::fprintf(stderr, "DoDB did not start\n");
            return false;
        }
        // The executor needs the running store and is installed before ApplyManifest makes the
        // tables. Its first member reports whether the store is ready, its second runs one
        // statement.
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &Run});
        const EngineManifest manifest = EngineManifest::Load();
        if (manifest.archetypes.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) {
            std::fprintf(stderr, "the engine tables could not be made: %s\n", manifest.error.c_str());
            return false;
        }
        return true;
    }();
    return built;
}

// Entity 1234 sits at (34, 0.5, 12): the remainder by 100 gives x, the integer quotient gives z.
// All these values are exact in a float and print in full with %g, which lets the check after
// loading compare with == instead of a tolerance.
float PositionOf(uint32_t i, int axis) { return axis == 0 ? float(i % 100) : axis == 1 ? 0.5f : float(i / 100); }

std::string GeneratedScene() {
    std::string text = "entities:\n";
    // The longest entry, with two-digit coordinates and a three-digit angle, takes 84 characters.
    // A longer format needs a larger buffer, since snprintf cuts the text without stopping the
    // loop.
    char line[160];
    for (uint32_t i = 0; i < kEntities; ++i) {
        // Entity 42 becomes E00042 with position 42, 0.5, 0 and rotation 0, 42, 0. The angle
        // starts again at 0 with entity 360.
        std::snprintf(line, sizeof line, "  E%05u:\n    Position: %g, %g, %g\n    Rotation: 0, %u, 0\n    Color: 0.5, 0.25, 1\n",
                      i, PositionOf(i, 0), PositionOf(i, 1), PositionOf(i, 2), i % 360);
        text += line;
    }
    return text;
}

// Writes the scene file on the first call and returns the same path afterwards, so generating the
// text is not repeated. World has to run first because it creates the directory the file goes
// into.
const std::string& ScenePath() {
    static const std::string path = [] {
        const std::string p = Dir() + "/generated.qvscene";
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            const std::string text = GeneratedScene();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// Every cell of the table's rows, entity_id left out, in row order.
std::vector<uint8_t> TableBytes() {
    std::vector<Ecs::DoDB::TableColumnInfo> info;
    // The bytes are laid out column after column, each column holding its rows in order. Two
    // results are therefore equal only when the rows stand in the same order too.
    std::vector<uint8_t> out;
    if (!Ecs::DoDB::ListTableColumns(kTable, info)) return out;
    const uint64_t rows = Ecs::DoDB::TableHandle(kTable, std::strlen(kTable)).RowCount();
    // Starts at 1 because column 0 is entity_id, and the peer gives its rows other ids than the
    // scene does.
    for (size_t c = 1; c < info.size(); ++c) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get(kTable, std::strlen(kTable), info[c].name.c_str(), info[c].name.size(), &data, &epoch) < 0)
            return {};
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + rows * info[c].width);
    }
    return out;
}

// The peer: the loaded rows' cells inserted again, one dodb_insert_row per entity, column
// by column as the table lists them.
struct PeerRows {
    // Kept in the order the table lists them, because dodb_insert_row receives its cells in that
    // order without names.
    std::vector<Ecs::DoDB::TableColumnInfo> columns;
    std::vector<std::vector<uint8_t>> cells;  // per column, rows * width bytes
    // Zero also marks a failed read. The other two members may then be partly filled, so callers
    // test size() before they use the cells.
    uint64_t rows = 0;
    size_t size() const { return size_t(rows); }
};

// Copies the cells out of the store rather than keeping column pointers, so they outlive the
// DeleteAllRows that precedes the peer's inserts.
PeerRows ReadLoadedRows() {
    PeerRows r;
    if (!Ecs::DoDB::ListTableColumns(kTable, r.columns)) return r;
    r.rows = Ecs::DoDB::TableHandle(kTable, std::strlen(kTable)).RowCount();
    for (const auto& c : r.columns) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get(kTable, std::strlen(kTable), c.name.c_str(), c.name.size(), &data, &epoch) < 0 || !data) {
            r.rows = 0;
            return r;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        r.cells.emplace_back(p, p + r.rows * c.width);
    }
    return r;
}

// The loaded row's float in the column, or NaN.
float LoadedFloat(const PeerRows& rows, const char* column, uint32_t row) {
    for (size_t c = 0; c < rows.columns.size(); ++c)
        if (rows.columns[c].name == column && rows.columns[c].width == 4) {
            float v;
            // The cells are stored as raw bytes, so the float is copied out with memcpy. Row 42
            // starts at byte 168.
            std::memcpy(&v, rows.cells[c].data() + uint64_t(row) * 4, 4);
            return v;
        }
    // NaN compares unequal to every number, so a missing column makes the caller's == test fail
    // without a separate error path.
    return NAN;
}

// Stops at the first refused row and leaves the earlier ones in the table.
bool InsertPeer(const PeerRows& rows) {
    std::vector<const void*> cells(rows.columns.size());
    for (uint64_t i = 0; i < rows.rows; ++i) {
        // The ids run upward from a fixed base, so each row gets its own. The cell for column 0
        // points at this local variable and is valid only within this pass of the loop.
        const uint64_t entity = 0x40000000ull + i;
        for (size_t c = 0; c < rows.columns.size(); ++c)
            cells[c] = c == 0 ? static_cast<const void*>(&entity) : rows.cells[c].data() + i * rows.columns[c].width;
        if (dodb_insert_row(kTable, std::strlen(kTable), cells.data()) < 0) return false;
    }
    return true;
}

void BM_LoadGeneratedScene(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    {
        // The scene lives in its own block, so it is destroyed before the timed loop starts.
        Scene scene;
        Scene::Load(scene, ScenePath());
        // Both copies must be taken before the table is emptied below: one feeds the peer, the
        // other is the expected result.
        const PeerRows loaded = ReadLoadedRows();
        const std::vector<uint8_t> bytes = TableBytes();
        const uint64_t first = EntityRegistry::Instance().FindByName("E00042");
        uint32_t row = 0;
        // The order of the conditions matters: the entity must exist, have a row in this table,
        // and that row must lie within the copied cells before LoadedFloat reads at it.
        const bool placed = first != 0 && Ecs::DoDB::TryFindEntityRowInTable(first, kTable, &row) &&
                            row < loaded.size() && LoadedFloat(loaded, "pos_0", row) == PositionOf(42, 0) &&
                            LoadedFloat(loaded, "pos_2", row) == PositionOf(42, 2);
        (void)Ecs::DoDB::DeleteAllRows(kTable);
        // Evaluated from left to right, so the peer inserts only after the count and the position
        // have passed. The table was emptied just before, which lets the new rows line up with the
        // saved ones from row 0.
        if (loaded.size() != kEntities || !placed || !InsertPeer(loaded) || TableBytes() != bytes) {
            state.SkipWithError("the loaded rows and the rows dodb_insert_row writes differ");
            return;
        }
    }
    for (auto _ : state) {
        // The scene is built and destroyed inside the loop, so the measured time includes its
        // destructor as well as the load.
        Scene scene;
        Scene::Load(scene, ScenePath());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}
BENCHMARK(BM_LoadGeneratedScene)->Unit(benchmark::kMillisecond);

void BM_InsertSameRowsWithDodb(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    // Declared outside the block so that the copied cells remain after the scene itself is gone.
    PeerRows rows;
    {
        Scene scene;
        Scene::Load(scene, ScenePath());
        rows = ReadLoadedRows();
    }
    if (rows.size() != kEntities) {
        state.SkipWithError("the scene did not load its rows");
        return;
    }
    for (auto _ : state) {
        // Emptying the table is kept out of the measurement. It is needed in each pass because
        // InsertPeer uses the same entity ids every time.
        state.PauseTiming();
        (void)Ecs::DoDB::DeleteAllRows(kTable);
        state.ResumeTiming();
        if (!InsertPeer(rows)) {
            state.SkipWithError("dodb_insert_row refused a row");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEntities);
}
BENCHMARK(BM_InsertSameRowsWithDodb)->Unit(benchmark::kMillisecond);

void BM_LoadBrowserScene(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    {
        Scene scene;
        Scene::Load(scene, QV_BROWSER_SCENE);
        // Requires exactly one Camera2D row and an entity named ViewCamera, so a load that
        // produced nothing is not timed as a fast one. The 8 is the length of the table name.
        if (Ecs::DoDB::TableHandle("Camera2D", 8).RowCount() != 1 || EntityRegistry::Instance().FindByName("ViewCamera") == 0) {
            state.SkipWithError("the browser scene did not give its one UI camera");
            return;
        }
    }
    for (auto _ : state) {
        Scene scene;
        Scene::Load(scene, QV_BROWSER_SCENE);
    }
}
BENCHMARK(BM_LoadBrowserScene)->Unit(benchmark::kMicrosecond);

}  // namespace
