// The scene rows' costs that bound a frame or an entity:
// - the per-frame spatial-index check when nothing changed (64 tables with the bounding
//   columns, 1,000,000 rows) against the 16.7 ms frame budget;
// - one bridge position push and one read per entity (rows in one table and in three)
//   against writing the same three cells straight into the columns;
// - one body attach, which refreshes the spatial indexes, over 100,000 bounding rows,
//   against the frame budget;
// - the sort-key shift after a batch insertion over 1,000,000 rows in ten tables against a
//   plain loop over the same columns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Ecs/SceneTables.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/GpuInstanceTable.h"

using namespace Oskeldar::Quorvane;

namespace {

// The result bytes are dropped and only the status counts. Errors are clamped before narrowing,
// because an int64_t that is a multiple of 2^32 would otherwise become 0 and pass for success.
int32_t Run(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

constexpr uint32_t kTables = 64;
constexpr uint64_t kRows = 1000000;

// The worlds in this process share one store. The static makes the first call start it and lets
// the others reuse the outcome, including a failure.
bool StartStore() {
    static const bool started = [] {
        if (!Ecs::DoDB::EnsureRuntime()) {
            std::fprintf(stderr, "DoDB did not start\n");
            return false;
        }
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &Run});
        return true;
    }();
    return started;
}

// Turns archetype text into tables in three steps: parse, build the manifest, apply it. The
// manifest is handed back because the spatial-index check needs it later; it is overwritten even
// when the function returns false.
bool ApplyText(const std::string& text, EngineManifest& manifest) {
    std::vector<std::string> diagnostics;
    manifest = EngineManifest::BuildDocument(EngineManifest::ParseText(text, diagnostics), diagnostics);
    // Any diagnostic counts as a failure, whether it came from parsing or from building, and so
    // does a single table that could not be made.
    if (!diagnostics.empty() || DeferredTables::ApplyManifest(manifest, {}).failed != 0) {
        std::fprintf(stderr, "the bench tables could not be made\n");
        return false;
    }
    return true;
}

// Builds the world once; false (with the reason printed) when it could not be built.
bool World(EngineManifest& manifest) {
    if (!StartStore()) return false;
    std::string text = "archetypes:\n";
    // The six bounding columns are three FLOAT32 (bsx, bsy, bsz) and three FLOAT16 (bex, bey,
    // bez). The indentation is part of the format, as the text goes through the manifest parser.
    for (uint32_t t = 0; t < kTables; ++t) {
        text += "  Box" + std::to_string(t) + ":\n    columns:\n      entity_id: UINT64\n";
        for (const char* c : {"bsx", "bsy", "bsz"}) text += std::string("      ") + c + ": FLOAT32\n";
        for (const char* c : {"bex", "bey", "bez"}) text += std::string("      ") + c + ": FLOAT16\n";
    }
    if (!ApplyText(text, manifest)) return false;
    for (uint32_t t = 0; t < kTables; ++t) {
        const std::string name = "Box" + std::to_string(t);
        // 1,000,000 rows over 64 tables is exactly 15,625 each. The added term hands out a
        // remainder one row at a time, so the sum stays kRows if either constant is changed.
        const uint64_t rows = kRows / kTables + (t < kRows % kTables ? 1 : 0);
        // The table is grown before the rows are committed, so the room exists when the row count
        // is raised. No cells are filled in: the benchmark is about a check that finds no change.
        if (dodb_table_grow(name.c_str(), name.size(), rows) < 0 ||
            dodb_table_commit_rows(name.c_str(), name.size(), rows) < 0) {
            std::fprintf(stderr, "no rows for %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

void BM_FrameCheckNothingChanged(benchmark::State& state) {
    // Static together with the flag below, because the library may call this function several
    // times while it looks for an iteration count. World fills the manifest only on the first
    // call, and a local one would be empty on the next.
    static EngineManifest manifest;
    static const bool built = World(manifest);
    if (!built) {
        state.SkipWithError("the bench world could not be built");
        return;
    }
    // The first check rebuilds every index, the second finds nothing to do.
    SpatialIndexCache cache;
    const SpatialIndexCounts first = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, 0);
    const SpatialIndexCounts second = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, 0);
    // The first check has to create 64 indexes and count 1,000,000 rows; the second has to touch
    // none. Otherwise the loop would time rebuilds instead of the idle check.
    if (first.created != kTables || cache.rowSum != kRows || second.created + second.alreadyPresent != 0) {
        state.SkipWithError("the frame check did not rebuild once and then rest");
        return;
    }
    for (auto _ : state) {
        const SpatialIndexCounts c = SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, 0);
        benchmark::DoNotOptimize(c);
    }
    // The inverted rate is the time per iteration divided by 16.7 ms, so it reads as a share of
    // the frame: a check of 167 microseconds gives 0.01.
    state.counters["frame_budget_ratio"] = benchmark::Counter(
        double(state.iterations()) * 16.7e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameCheckNothingChanged)->Unit(benchmark::kMicrosecond);

// Three mover tables; entities 1..kEntities own a row in Move0 only, entities
// kEntities + 1 .. 2 kEntities one in each table. No row has an instance slot, so the
// recomposed matrix goes nowhere and nothing needs a device.
constexpr uint64_t kEntities = 10000;
// The VEC3 column pos is stored as three separate float columns with these names, in x, y, z
// order.
constexpr const char* kPosLanes[3] = {"pos_0", "pos_1", "pos_2"};

bool BridgeWorld() {
    static const bool built = [] {
        if (!StartStore()) return false;
        std::string text = "archetypes:\n";
        for (int t = 0; t < 3; ++t)
            text += "  Move" + std::to_string(t) +
                    ":\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      rot: QUATERNION\n"
                    "      scale_0: FLOAT32\n      scale_1: FLOAT32\n      scale_2: FLOAT32\n      sort_key: UINT16\n"
                    "      tags: UINT64\n      gpu_slot: UINT32\n";
        EngineManifest manifest;
        if (!ApplyText(text, manifest)) return false;
        std::vector<Ecs::DoDB::TableColumnInfo> columns;
        // Listing the columns of Move0 is enough, since the three tables are declared with the
        // same columns and one cell list fits them all.
        if (!Ecs::DoDB::ListTableColumns("Move0", columns)) return false;
        // The default for every column: a cell that is not replaced below points here, so the
        // block must be at least as large as the widest column.
        static const uint8_t zeros[64] = {};
        static const float one = 1.0f;
        static const uint32_t noSlot = Rendering::kNoGpuSlot;
        std::vector<const void*> cells(columns.size(), zeros);
        // Gives each row a scale of 1 and the rotation (0, 0, 0, 1), which is the identity. Left
        // at zero, the scale would flatten the matrix and the quaternion would be no rotation at
        // all.
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == "gpu_slot") cells[i] = &noSlot;
            if (columns[i].name.rfind("scale_", 0) == 0 || columns[i].name == "rot_3") cells[i] = &one;
        }
        for (uint64_t e = 1; e <= 2 * kEntities; ++e) {
            cells[0] = &e;
            // Entity 5 gets one row, in Move0, while entity 10001 gets one in each table. Move0
            // ends up with 20,000 rows and the other two with 10,000 each.
            for (int t = 0; t < (e <= kEntities ? 1 : 3); ++t) {
                const std::string table = "Move" + std::to_string(t);
                if (Ecs::DoDB::InsertRow(table.c_str(), cells.data()) < 0) {
                    std::fprintf(stderr, "no row for entity %llu in %s\n", (unsigned long long)e, table.c_str());
                    return false;
                }
            }
        }
        return true;
    }();
    return built;
}

// Maps a running counter to an entity with the wanted number of rows and wraps after 10,000. With
// one table, counter 7 is entity 7 + 1 = 8; with three it is entity 10008. The iteration count can
// therefore grow freely.
uint64_t EntityOf(int64_t tables, uint64_t i) { return (tables == 1 ? 1 : kEntities + 1) + i % kEntities; }

// Returns the start of the column, to be indexed by row, or null when the column cannot be read.
// The cast fits FLOAT32 columns only.
float* Lane(const char* table, const char* lane) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    return dodb_column_get(table, std::strlen(table), lane, std::strlen(lane), &data, &epoch) >= 0
               ? static_cast<float*>(data)
               : nullptr;
}

// True when every row of the entity holds p in its three lanes and the bridge reads p back.
bool EntityHolds(uint64_t entity, const GMath::f32x3& p) {
    // Counted because an entity without rows would leave same at true; the result needs at least
    // one row.
    uint32_t rows = 0;
    bool same = true;
    Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t row) {
        ++rows;
        const float want[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            const float* lane = Lane(table, kPosLanes[i]);
            // The null test comes before the access, and once a lane differs the remaining ones
            // are not read.
            same = same && lane != nullptr && lane[row] == want[i];
        }
    });
    // Starts at a value that none of the callers expect, so a read that reports success without
    // writing anything is still noticed.
    GMath::f32x3 back{-1, -1, -1};
    return rows > 0 && same && Ecs::DoDB::TryReadEntityPositionFromDoDB(entity, back) && back.x == p.x &&
           back.y == p.y && back.z == p.z;
}

void BM_BridgePositionPush(benchmark::State& state) {
    if (!BridgeWorld()) {
        state.SkipWithError("the bridge world could not be built");
        return;
    }
    // The argument is the number of tables the entity has rows in, 1 or 3, as registered below.
    const int64_t tables = state.range(0);
    // The three bridge benchmarks test different entities with different values, so a position
    // left by one of them cannot satisfy the check of another.
    Ecs::DoDB::PushEntityPositionToDoDB(EntityOf(tables, 7), {1, 2, 3});
    if (!EntityHolds(EntityOf(tables, 7), {1, 2, 3})) {
        state.SkipWithError("a push did not reach every row");
        return;
    }
    uint64_t i = 0;
    for (auto _ : state) {
        // The value follows the counter, so successive pushes write different positions.
        const float v = float(i);
        Ecs::DoDB::PushEntityPositionToDoDB(EntityOf(tables, i++), {v, v, v});
    }
}
BENCHMARK(BM_BridgePositionPush)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_BridgePositionRead(benchmark::State& state) {
    if (!BridgeWorld()) {
        state.SkipWithError("the bridge world could not be built");
        return;
    }
    const int64_t tables = state.range(0);
    // Pushes a known position first, so that the timed reads are shown to return stored data and
    // not just a success code.
    Ecs::DoDB::PushEntityPositionToDoDB(EntityOf(tables, 9), {4, 5, 6});
    if (!EntityHolds(EntityOf(tables, 9), {4, 5, 6})) {
        state.SkipWithError("the read did not return the pushed position");
        return;
    }
    uint64_t i = 0;
    GMath::f32x3 p;
    for (auto _ : state) {
        // The result and the position both go through DoNotOptimize; otherwise the compiler could
        // drop work whose outcome nobody reads.
        benchmark::DoNotOptimize(Ecs::DoDB::TryReadEntityPositionFromDoDB(EntityOf(tables, i++), p));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_BridgePositionRead)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The peer: the same three cells written through column pointers the caller already holds,
// for rows it has already located (what a system does column-wise).
void BM_DirectColumnWrite(benchmark::State& state) {
    if (!BridgeWorld()) {
        state.SkipWithError("the bridge world could not be built");
        return;
    }
    const int64_t tables = state.range(0);
    // One row's three column pointers and its row number, all found before timing. They hold as
    // long as no rows are added to or moved within the Move tables, and nothing does that after
    // BridgeWorld has built them.
    struct Target {
        float* lanes[3];
        uint32_t row;
    };
    std::vector<std::vector<Target>> targets(kEntities);
    // The lookup runs once for each of the 10,000 entities outside the loop, so the timed part has
    // no search by entity or column name in it.
    for (uint64_t i = 0; i < kEntities; ++i)
        Ecs::DoDB::ForEachEntityRow(EntityOf(tables, i), [&](const char* table, uint32_t row) {
            targets[i].push_back({{Lane(table, "pos_0"), Lane(table, "pos_1"), Lane(table, "pos_2")}, row});
        });
    for (const Target& t : targets[11]) {
        t.lanes[0][t.row] = 7, t.lanes[1][t.row] = 8, t.lanes[2][t.row] = 9;
    }
    // The number of targets must match the argument, and the bridge must read the values back.
    // This shows that both benchmarks write the same cells.
    if (targets[11].size() != size_t(tables) || !EntityHolds(EntityOf(tables, 11), {7, 8, 9})) {
        state.SkipWithError("the direct write did not land where the bridge reads");
        return;
    }
    uint64_t i = 0;
    for (auto _ : state) {
        const float v = float(i);
        for (const Target& t : targets[i++ % kEntities]) {
            t.lanes[0][t.row] = v, t.lanes[1][t.row] = v, t.lanes[2][t.row] = v;
        }
        // Makes the compiler treat the plain stores as visible, so it cannot merge them across
        // iterations or remove them.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectColumnWrite)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// Bodies: 100,000 rows with the bounding columns in Body; attaching "mass" moves a row into
// BodyMass (also with the bounding columns) and refreshes every index.
constexpr uint64_t kBodies = 100000;

bool BodyWorld() {
    static const bool built = [] {
        if (!StartStore()) return false;
        // Both archetypes use the same bounding columns, so a row that moves from Body to BodyMass
        // has a matching place for each of its cells and gains only mass.
        std::string box;
        for (const char* c : {"bsx", "bsy", "bsz"}) box += std::string("      ") + c + ": FLOAT32\n";
        for (const char* c : {"bex", "bey", "bez"}) box += std::string("      ") + c + ": FLOAT16\n";
        const std::string text = "archetypes:\n  Body:\n    columns:\n      entity_id: UINT64\n" + box +
                                 "  BodyMass:\n    columns:\n      entity_id: UINT64\n" + box + "      mass: FLOAT32\n";
        const std::string path = (std::filesystem::temp_directory_path() / "qv-body-bench.archetypes.yaml").string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is published through the environment.
        std::ofstream(path, std::ios::binary) << text;
        // The refresh reads the engine manifest from here once per process.
        ::setenv("QUORVANE_ENGINE_ARCHETYPE_MANIFEST", path.c_str(), 1);
        EngineManifest manifest;
        if (!ApplyText(text, manifest)) return false;
        static const float one = 1.0f;
        // This is 1.0 as a 16-bit float: sign 0, exponent field 15, which is the bias, and an
        // empty fraction.
        const uint16_t halfOne = 0x3C00;
        for (uint64_t e = 1; e <= kBodies; ++e) {
            // Places the bodies on a grid in the plane z = 1: entity 12345 gets x = 345 and y =
            // 12.
            const float x = float(e % 1000), y = float(e / 1000);
            // The order must follow the declared columns: the id, then bsx, bsy, bsz as floats and
            // bex, bey, bez as half floats. InsertRow is given no count or types, so the array has
            // to match the table exactly.
            const void* cells[7] = {&e, &x, &y, &one, &halfOne, &halfOne, &halfOne};
            if (Ecs::DoDB::InsertRow("Body", cells) < 0) {
                std::fprintf(stderr, "no Body row for %llu\n", (unsigned long long)e);
                return false;
            }
        }
        return true;
    }();
    return built;
}

void BM_BodyAttachWithIndexRefresh(benchmark::State& state) {
    if (!BodyWorld()) {
        state.SkipWithError("the body world could not be built");
        return;
    }
    const float mass = 2.0f;
    // Each attach takes a fresh entity, because one that has been moved already carries the mass
    // column.
    uint64_t next = 1;
    if (Ecs::Composition::AttachColumn(next, "mass", &mass) < 0) {
        state.SkipWithError("the first attach failed");
        return;
    }
    // The moved row is culled through BodyMass's index (-9 would mean no index).
    const float planes[24] = {1, 0, 0, 1e9f, -1, 0, 0, 1e9f, 0, 1, 0, 1e9f, 0, -1, 0, 1e9f, 0, 0, 1, 1e9f, 0, 0, -1, 1e9f};
    uint8_t visible[4] = {};
    uint32_t row = 0;
    // BodyMass was empty, so the moved row must be row 0. The planes enclose a box reaching 1e9
    // each way from the origin, which contains the body, so the cull has to report it as visible.
    if (!Ecs::DoDB::TryFindEntityRowInTable(next, "BodyMass", &row) || row != 0 ||
        dodb_table_frustum_cull("BodyMass", 8, planes, visible) != 0 || visible[0] != 1) {
        state.SkipWithError("the attach did not move the row into an indexed BodyMass");
        return;
    }
    // Entity 1 was used by the check, so the timed attaches start with entity 2.
    ++next;
    for (auto _ : state) {
        if (Ecs::Composition::AttachColumn(next++, "mass", &mass) < 0) {
            state.SkipWithError("an attach failed");
            return;
        }
    }
    state.counters["frame_budget_ratio"] = benchmark::Counter(
        double(state.iterations()) * 16.7e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// With the count fixed the library makes no trial runs. Each trial would call the function again
// and start at entity 1, which the previous call had already moved, since BodyWorld is built only
// once. The 1000 attaches use entities 2 to 1001, well within the 100,000 bodies.
BENCHMARK(BM_BodyAttachWithIndexRefresh)->Iterations(1000)->Unit(benchmark::kMillisecond);

// Ten tables of 100,000 rows with sort keys 0 .. 999 repeating.
constexpr uint32_t kKeyTables = 10;
constexpr uint64_t kKeyRows = 100000;

// Collects one pointer per table, or nothing at all if any column is unavailable. The row count is
// compared with kKeyRows because the loops over these pointers run to that constant without asking
// the table again.
std::vector<uint16_t*> KeyColumns() {
    std::vector<uint16_t*> columns;
    for (uint32_t t = 0; t < kKeyTables; ++t) {
        const std::string name = "Keys" + std::to_string(t);
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get(name.c_str(), name.size(), "sort_key", 8, &data, &epoch) < 0 || epoch.rows != kKeyRows)
            return {};
        columns.push_back(static_cast<uint16_t*>(data));
    }
    return columns;
}

bool KeyWorld() {
    static const bool built = [] {
        if (!StartStore()) return false;
        std::string text = "archetypes:\n";
        for (uint32_t t = 0; t < kKeyTables; ++t)
            text += "  Keys" + std::to_string(t) + ":\n    columns:\n      entity_id: UINT64\n      sort_key: UINT16\n";
        EngineManifest manifest;
        if (!ApplyText(text, manifest)) return false;
        for (uint32_t t = 0; t < kKeyTables; ++t) {
            const std::string name = "Keys" + std::to_string(t);
            // Growing comes before committing, and the committed rows receive their keys only in
            // the loop further down, through the column pointers.
            if (dodb_table_grow(name.c_str(), name.size(), kKeyRows) < 0 ||
                dodb_table_commit_rows(name.c_str(), name.size(), kKeyRows) < 0)
                return false;
        }
        const std::vector<uint16_t*> columns = KeyColumns();
        if (columns.size() != kKeyTables) return false;
        // Each key from 0 to 999 occurs 100 times per table, so a shift from 500 changes half of
        // the rows.
        for (uint16_t* c : columns)
            for (uint64_t r = 0; r < kKeyRows; ++r) c[r] = uint16_t(r % 1000);
        return true;
    }();
    return built;
}

// Adds one to each key at or above first: with first at 500, key 499 stays and 500 becomes 501.
// Shifted keys remain above the limit, so repeated calls keep moving the same rows until a
// uint16_t key passes 65535 and wraps to 0.
void PlainShift(const std::vector<uint16_t*>& columns, uint32_t first) {
    for (uint16_t* c : columns)
        for (uint64_t r = 0; r < kKeyRows; ++r)
            if (c[r] >= first) ++c[r];
}

void BM_ShiftSortKeys(benchmark::State& state) {
    // The pointers are fetched only when the world was built, so an empty list covers both kinds
    // of failure.
    const std::vector<uint16_t*> columns = KeyWorld() ? KeyColumns() : std::vector<uint16_t*>{};
    if (columns.empty()) {
        state.SkipWithError("the key tables could not be built");
        return;
    }
    // One shift through the query and one plain shift on a copy give the same columns.
    std::vector<std::vector<uint16_t>> copy;
    // Copies the keys as they are now and not as KeyWorld wrote them. The function may be called
    // several times, and earlier calls have already shifted the columns.
    for (uint16_t* c : columns) copy.emplace_back(c, c + kKeyRows);
    std::vector<uint16_t*> copyColumns;
    for (auto& v : copy) copyColumns.push_back(v.data());
    // Both sides must use the same limit as the timed loops, 500, so that what is checked is what
    // is measured.
    Ecs::DoDB::ShiftSortKeysFrom(500);
    PlainShift(copyColumns, 500);
    for (uint32_t t = 0; t < kKeyTables; ++t)
        if (!std::equal(copy[t].begin(), copy[t].end(), columns[t])) {
            state.SkipWithError("the shift disagrees with the plain loop");
            return;
        }
    for (auto _ : state) {
        Ecs::DoDB::ShiftSortKeysFrom(500);
        benchmark::ClobberMemory();
    }
    // Counts every row examined, 1,000,000 per iteration, although only part of them change.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kKeyTables * kKeyRows));
}
BENCHMARK(BM_ShiftSortKeys)->Unit(benchmark::kMillisecond);

void BM_ShiftSortKeysPlainLoop(benchmark::State& state) {
    // Works on the store's own columns, as the query does, so both benchmarks go through the same
    // memory and differ only in how the shift is done.
    const std::vector<uint16_t*> columns = KeyWorld() ? KeyColumns() : std::vector<uint16_t*>{};
    if (columns.empty()) {
        state.SkipWithError("the key tables could not be built");
        return;
    }
    for (auto _ : state) {
        PlainShift(columns, 500);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kKeyTables * kKeyRows));
}
BENCHMARK(BM_ShiftSortKeysPlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
