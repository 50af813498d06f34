// A world of 50 tables x 200,000 rows x 10 four-byte columns: capture and restore against
// a plain copy of the same bytes (one copy per column is all either should cost), and
// decoding a baseline image and restoring it into an empty store against DoDB loading the
// same tables from its own snapshot images. Each side's tables are checked against the
// world before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/Ecs/DoDB/Sql/SnapshotWriter.h"
#include "../../tests/Sync/BaselineWriter.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Sync/BaselineImage.h"
#include "Sync/SnapshotTableSet.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr int kTables = 50;
constexpr uint64_t kRows = 200000;
constexpr int kColumns = 10;
// 50 x 200,000 x 10 x 4 = 400,000,000 bytes, the amount Rate credits to each pass.
constexpr uint64_t kBytes = uint64_t(kTables) * kRows * kColumns * 4;

// Ends the whole process, so it serves for setup that later benchmarks need too; a failed
// measurement uses SkipWithError, which gives up only that benchmark.
void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string TableName(int t) { return "w" + std::to_string(t); }
std::string ColumnName(int c) { return "c" + std::to_string(c); }
// c0..c4 INT32, c5..c9 FLOAT32.
uint32_t KindOf(int c) { return c < 5 ? 2 : 8; }

// The odd multiplier gives each row of a column a different 32-bit value, and t * 97 + c * 13
// differs for each of the 500 columns, so swapped rows, columns or tables show up in a comparison.
// Row 0 of table 1, column 2 holds 97 + 26 = 123. FLOAT32 columns get the same raw bits, with no
// conversion.
uint32_t Cell(int t, int c, uint64_t r) { return uint32_t(r * 2654435761u) ^ uint32_t(t * 97 + c * 13); }

// Run at the top of every benchmark, and the library may call a benchmark function several times
// while it settles the iteration count, so both steps here are repeated within one process.
void Start() {
    if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
}

void DropWorld() {
    for (int t = 0; t < kTables; ++t) {
        const std::string n = TableName(t);
        // The result is ignored because on a first run there is no such table to drop.
        dodb_table_drop(n.data(), n.size());
    }
}

// Builds each table in a fixed order: create, grow by kRows, fill through raw column pointers,
// commit. It drops the world first because an earlier benchmark in the same process may have left
// its tables behind.
void MakeWorld() {
    DropWorld();
    std::vector<uint8_t> out(4096);
    for (int t = 0; t < kTables; ++t) {
        const std::string n = TableName(t);
        std::string sql = "CREATE TABLE " + n + " (";
        // The type names here must agree with the codes KindOf gives Reference, 2 for INT32 and 8
        // for FLOAT32, since CheckStore compares the columns of both.
        for (int c = 0; c < kColumns; ++c) sql += (c ? ", " : "") + ColumnName(c) + (KindOf(c) == 2 ? " INT32" : " FLOAT32");
        sql += ")";
        if (dodb_exec(sql.data(), sql.size(), out.data(), out.size()) < 0) Fail("no table");
        const int64_t first = dodb_table_grow(n.data(), n.size(), kRows);
        if (first < 0) Fail("no rows");
        for (int c = 0; c < kColumns; ++c) {
            const std::string cn = ColumnName(c);
            void* data = nullptr;
            uint8_t* dirty = nullptr;
            dodb_rows_epoch e{};
            if (dodb_column_get_dirty(n.data(), n.size(), cn.data(), cn.size(), &data, &dirty, &e) != 0) Fail("no cells");
            // grow returned the index of the first new row, so the fill starts there and not at
            // the column's base.
            uint32_t* cells = static_cast<uint32_t*>(data) + first;
            for (uint64_t r = 0; r < kRows; ++r) cells[r] = Cell(t, c, r);
        }
        if (dodb_table_commit_rows(n.data(), n.size(), kRows) < 0) Fail("no commit");
    }
}

// The world's tables as a set, built from the pattern (not from the store).
const Net::SnapshotTableSet& Reference() {
    // Built on first use and kept until the process ends. It holds a full 400 MB of payload, so
    // callers share it by reference.
    static const Net::SnapshotTableSet* set = [] {
        auto* s = new Net::SnapshotTableSet;
        for (int t = 0; t < kTables; ++t) {
            Net::TableSnapshot table{TableName(t), kRows, 0, {}};
            for (int c = 0; c < kColumns; ++c) {
                Net::ColumnSnapshot col;
                col.name = ColumnName(c);
                col.col_type = KindOf(c);
                col.elem_size = 4;
                col.rows = kRows;
                col.payload.resize(kRows * 4);
                for (uint64_t r = 0; r < kRows; ++r) {
                    const uint32_t v = Cell(t, c, r);
                    // The payload is a byte vector, so each value is copied in at byte offset r *
                    // 4; row 3 lands at bytes 12 to 15.
                    std::memcpy(col.payload.data() + r * 4, &v, 4);
                }
                table.columns.push_back(std::move(col));
            }
            s->tables.push_back(std::move(table));
        }
        return s;
    }();
    return *set;
}

// The store holds exactly the world's tables.
void CheckStore(benchmark::State& state) {
    // Captures the store and pairs tables by name, so the order of the capture does not matter.
    // Each pair must agree in row count and columns, and the matches must reach 50. Called before
    // a loop, a failure here makes that loop run no passes.
    Net::SnapshotTableSet now;
    if (!Net::SnapshotTableSet::Capture(now).ok) return state.SkipWithError("capture failed");
    const Net::SnapshotTableSet& ref = Reference();
    size_t matched = 0;
    for (const Net::TableSnapshot& t : now.tables)
        for (const Net::TableSnapshot& u : ref.tables)
            if (t.name == u.name) {
                if (t.rows != u.rows || !(t.columns == u.columns)) return state.SkipWithError("a table differs");
                ++matched;
            }
    if (matched != ref.tables.size()) state.SkipWithError("a table is missing");
}

void Rate(benchmark::State& state) {
    // The library multiplies this by the passes and divides by the measured time: 400 MB a pass,
    // so a pass of 100 ms reads as 4000 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(kBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Capture(benchmark::State& state) {
    Start();
    MakeWorld();
    CheckStore(state);
    for (auto _ : state) {
        // Declared inside the loop, so making and freeing the set's buffers is part of each timed
        // pass.
        Net::SnapshotTableSet set;
        if (!Net::SnapshotTableSet::Capture(set).ok) state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(set.tables.data());
    }
    Rate(state);
}

void BM_CopyColumns(benchmark::State& state) {
    Start();
    MakeWorld();
    // The 500 buffers of 800,000 bytes are allocated and zero-filled before the loop, so the
    // passes pay for no allocation of them. Column c of table t goes to t * 10 + c; table 3,
    // column 4 is buffer 34.
    std::vector<std::vector<uint8_t>> copies(size_t(kTables) * kColumns, std::vector<uint8_t>(kRows * 4));
    for (auto _ : state) {
        for (int t = 0; t < kTables; ++t)
            for (int c = 0; c < kColumns; ++c) {
                const std::string n = TableName(t), cn = ColumnName(c);
                void* data = nullptr;
                dodb_rows_epoch e{};
                dodb_column_get(n.data(), n.size(), cn.data(), cn.size(), &data, &e);
                std::memcpy(copies[size_t(t) * kColumns + c].data(), data, kRows * 4);
            }
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copies.
        benchmark::ClobberMemory();
    }
    // Compares the last column of the last table, after the loop and so outside the timing.
    if (copies.back() != Reference().tables.back().columns.back().payload) state.SkipWithError("the copy differs");
    Rate(state);
}

// The same copies into buffers made for each pass, as a capture makes its set.
void BM_CopyColumnsIntoFreshBuffers(benchmark::State& state) {
    Start();
    MakeWorld();
    std::vector<std::vector<uint8_t>> copies;
    for (auto _ : state) {
        // Frees the previous pass's buffers within the timed part but keeps the outer vector's
        // capacity, so only the first pass grows it.
        copies.clear();
        for (int t = 0; t < kTables; ++t)
            for (int c = 0; c < kColumns; ++c) {
                const std::string n = TableName(t), cn = ColumnName(c);
                void* data = nullptr;
                dodb_rows_epoch e{};
                dodb_column_get(n.data(), n.size(), cn.data(), cn.size(), &data, &e);
                const uint8_t* p = static_cast<const uint8_t*>(data);
                // Building the vector from a range allocates and copies in one step, with no zero
                // fill beforehand.
                copies.emplace_back(p, p + kRows * 4);
            }
        benchmark::ClobberMemory();
    }
    if (copies.back() != Reference().tables.back().columns.back().payload) state.SkipWithError("the copy differs");
    Rate(state);
}

void BM_RestoreInPlace(benchmark::State& state) {
    Start();
    MakeWorld();
    const Net::SnapshotTableSet& set = Reference();
    // The store already holds these tables, so this times writing over existing ones; the check
    // after the loop confirms the contents.
    for (auto _ : state)
        if (!Net::SnapshotTableSet::Restore(set).ok) state.SkipWithError("restore failed");
    CheckStore(state);
    Rate(state);
}

void BM_DecodeAndRestoreIntoAnEmptyStore(benchmark::State& state) {
    Start();
    const std::vector<uint8_t> image = synctest::WriteImage(Reference());
    for (auto _ : state) {
        // Dropping the tables is kept off the clock, while decoding, restoring and freeing the set
        // are on it. The last pass ends with a restore, which leaves the world in place for
        // CheckStore.
        state.PauseTiming();
        DropWorld();
        state.ResumeTiming();
        Net::SnapshotTableSet set;
        uint32_t error = 0;
        if (!BaselineImage::Decode(image.data(), image.size(), set, error)) state.SkipWithError("decode failed");
        if (!Net::SnapshotTableSet::Restore(set).ok) state.SkipWithError("restore failed");
    }
    CheckStore(state);
    Rate(state);
}

void BM_LoadDoDbSnapshots(benchmark::State& state) {
    Start();
    std::vector<std::vector<uint8_t>> images;
    // One image per table, carrying the same names, type codes and bytes as the reference, so both
    // loading paths start from equal data. Building them happens before the loop.
    for (const Net::TableSnapshot& t : Reference().tables) {
        snapwriter::Snapshot s;
        s.table = t.name;
        s.rows = t.rows;
        for (const Net::ColumnSnapshot& c : t.columns) {
            snapwriter::SnapColumn col;
            col.name = c.name;
            col.kind = c.col_type;
            col.width = 4;
            col.data = c.payload;
            s.columns.push_back(std::move(col));
        }
        images.push_back(s.Build());
    }
    for (auto _ : state) {
        state.PauseTiming();
        DropWorld();
        state.ResumeTiming();
        for (const std::vector<uint8_t>& image : images)
            if (dodb_snapshot_load_table(image.data(), image.size()) != 0) state.SkipWithError("load failed");
    }
    CheckStore(state);
    Rate(state);
}

}  // namespace

// The benchmarks share one store in one process, which is why each makes or drops the world itself
// instead of relying on the one before.
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyColumnsIntoFreshBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndRestoreIntoAnEmptyStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDoDbSnapshots)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
