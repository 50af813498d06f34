// 10,000 cell deltas of 10 four-byte cells each (one row per delta, 10,000 rows of one
// table) applied through the sync store, against a bare loop of dodb_column_write_cell
// over the same cells at rows already known. The store also describes the table and finds
// each entity's row, which the bare loop is given. Both sides are checked to leave
// identical tables before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Sync/SyncStore.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint32_t kDeltas = 10000;
// 10,000 deltas of 10 cells make 100,000 cell writes a pass, the item count both benchmarks
// report.
constexpr uint32_t kCells = 10;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string ColumnName(uint32_t c) { return "c" + std::to_string(c); }

// deltas[d] holds a single row, for entity d + 1, with one cell for each name in columns.
struct World {
    std::vector<Net::CellDelta> deltas;
    std::vector<std::string> columns;
};

// The table B with rows for entities 1..kDeltas, and the deltas writing every cell.
const World& TheWorld() {
    static const World world = [] {
        if (!Ecs::DoDB::EnsureRuntime()) Fail("DoDB did not start");
        InstallTableSqlExecutor({[] { return dodb_is_ready(); }, [](std::string_view sql, uint32_t capacity) {
                                     return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                                 }});
        std::string create = "CREATE TABLE B (entity_id UINT64";
        World w;
        for (uint32_t c = 0; c < kCells; ++c) {
            w.columns.push_back(ColumnName(c));
            create += ", " + ColumnName(c) + " INT";
        }
        create += ")";
        std::vector<uint8_t> out(4096);
        if (dodb_exec(create.data(), create.size(), out.data(), out.size()) < 0) Fail("table B was refused");
        const uint8_t zeros[8] = {};
        // One pointer per column in table order, entity_id first. The ten INT columns all point at
        // the same zeros, and only slot 0 is set for each row.
        std::vector<const void*> cells(kCells + 1, zeros);
        // Entities go in ascending order, so entity e is expected at row e - 1; BareLoop counts on
        // this when it uses d as the row.
        for (uint64_t e = 1; e <= kDeltas; ++e) {
            cells[0] = &e;
            if (Ecs::DoDB::InsertRow("B", cells.data()) < 0) Fail("a row of B was refused");
        }
        for (uint32_t d = 0; d < kDeltas; ++d) {
            Net::CellDelta delta;
            delta.lsn = d + 1;
            Net::ReplicatedRow row{"B", d + 1, {}};
            for (uint32_t c = 0; c < kCells; ++c) {
                // Delta 2, cell 3 gets 62 + 21 = 83. Only delta 0, cell 0 gets 0, so almost every
                // cell differs from what Clear leaves.
                const int32_t v = int32_t(d * 31 + c * 7);
                // The four raw bytes are passed with an explicit length, since a small value
                // contains zero bytes that would end a C string early.
                row.cells.push_back({w.columns[c], std::string(reinterpret_cast<const char*>(&v), 4)});
            }
            delta.rows.push_back(std::move(row));
            w.deltas.push_back(std::move(delta));
        }
        return w;
    }();
    return world;
}

// Sends the deltas one at a time in lsn order, and testing each result is part of the timed work.
void ThroughTheStore(const World& w) {
    Net::ISyncStore& store = Net::DoDBSyncStore::Instance();
    for (const Net::CellDelta& d : w.deltas)
        if (!store.ApplyCellDelta(d).ok) Fail("a delta was refused");
}

// Writes the same bytes straight to row d, using rows[0] because each delta carries one row. The 1
// is the length of the name B.
void BareLoop(const World& w) {
    for (uint32_t d = 0; d < kDeltas; ++d)
        for (const Net::ReplicatedCell& c : w.deltas[d].rows[0].cells)
            if (dodb_column_write_cell("B", 1, c.column.data(), c.column.size(), d, c.bytes.data(), 4) != 0)
                Fail("a bare write was refused");
}

std::vector<int32_t> Cells(const World& w) {
    std::vector<int32_t> all;
    for (const std::string& c : w.columns) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get("B", 1, c.data(), c.size(), &data, &epoch) != 0) Fail("a column is missing");
        const auto* v = static_cast<const int32_t*>(data);
        // Appends column after column, rows in store order, and copies the values out so they
        // survive the later Clear and rewrite.
        all.insert(all.end(), v, v + epoch.rows);
    }
    return all;
}

void Clear(const World& w) {
    const int32_t zero = 0;
    for (uint32_t r = 0; r < kDeltas; ++r)
        for (const std::string& c : w.columns) (void)dodb_column_write_cell("B", 1, c.data(), c.size(), r, &zero, 4);
}

// Runs once for both benchmarks. The order matters: the store's result is read, then the cells are
// zeroed before the bare loop writes. Without the Clear, the store's values would still be there
// and a bare loop that wrote nothing would pass.
void CheckBothLeaveTheSameTable() {
    static const bool checked = [] {
        const World& w = TheWorld();
        ThroughTheStore(w);
        const std::vector<int32_t> viaStore = Cells(w);
        Clear(w);
        BareLoop(w);
        if (Cells(w) != viaStore) Fail("the store and the bare loop left different tables");
        return true;
    }();
    (void)checked;
}

void BM_CellDeltasThroughTheStore(benchmark::State& state) {
    CheckBothLeaveTheSameTable();
    const World& w = TheWorld();
    for (auto _ : state) ThroughTheStore(w);
    // The cast comes first so the product is formed in 64 bits; at 100,000 items a pass, 32 bits
    // would run out after some 21,000 passes.
    state.SetItemsProcessed(int64_t(state.iterations()) * kDeltas * kCells);
}
BENCHMARK(BM_CellDeltasThroughTheStore)->Unit(benchmark::kMillisecond);

void BM_BareCellWrites(benchmark::State& state) {
    CheckBothLeaveTheSameTable();
    const World& w = TheWorld();
    // The table already holds these values from the check, so the passes of both benchmarks
    // rewrite equal bytes.
    for (auto _ : state) BareLoop(w);
    state.SetItemsProcessed(int64_t(state.iterations()) * kDeltas * kCells);
}
BENCHMARK(BM_BareCellWrites)->Unit(benchmark::kMillisecond);

}  // namespace
