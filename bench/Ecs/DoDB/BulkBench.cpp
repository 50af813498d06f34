// Filling 1,000,000 rows of a 10-column table: one grow, direct column writes and one
// commit, against 1,000,000 single-row inserts, against SQLite in memory with one
// prepared INSERT inside one transaction. Each DoDB way of filling runs once untimed and
// its table is compared with SQLite's (counts and sums of every column) first.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "BenchCheck.h"
#include "Ecs/DoDB/DoDB.h"
#include "Host/Concat.h"

using Oskeldar::Quorvane::Concat;

namespace {

// Three fillers write the same rows: even columns hold the row number plus the column index, odd
// columns hold half the row number as a float. That shared formula ties the code together, because
// the DoDB tables are checked against one SQLite table built from it. Each DoDB benchmark makes a
// fresh table, fills it, checks it, then repeats the fresh table and the fill in the loop with
// only the fill timed. The SQLite benchmark builds its own database in each iteration and leaves
// the checked one alone.
constexpr uint64_t kRows = 1000000;
constexpr uint32_t kCols = 10;

// The drop comes before the create because the same name is used again in each iteration, and a
// fill must start from an empty table to match the peer's row count.
void FreshTable(const char* name) {
    dodb_detect_cpu_features();
    dodb_store_arenas_ensure();
    dodb_wal_suppress(1);
    dodb_table_drop_if_exists(name, strlen(name));
    static const char* names[kCols] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
    // Zero-initialised, so fields of a spec that the loop does not set are zero.
    dodb_column_spec specs[kCols] = {};
    for (uint32_t i = 0; i < kCols; ++i) {
        specs[i].name = names[i];
        // The parity picks the type and must agree with the fillers and the SQLite schema: c0 is
        // an int, c1 a float.
        specs[i].kind = i % 2 ? DODB_FLOAT : DODB_INT;
    }
    dodb_table_create(name, strlen(name), specs, kCols);
}

// Folds a million rows into a single row of text to compare. With the current formula MIN(c1) is 0
// and MAX(c8) is 999999 + 8 = 1000007.
const char* kSummary = "SELECT COUNT(*), SUM(c0), SUM(c1), SUM(c2), SUM(c3), SUM(c4), SUM(c5), SUM(c6), SUM(c7), "
                       "SUM(c8), SUM(c9), MIN(c1), MAX(c8) FROM ";

// The peer's table of the same rows, made once.
sqlite3* Peer() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t(c0 INT, c1 REAL, c2 INT, c3 REAL, c4 INT, c5 REAL, c6 INT, c7 REAL, c8 INT, c9 REAL)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
        sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
        for (uint64_t r = 0; r < kRows; ++r) {
            for (int c = 0; c < int(kCols); ++c) {
                // The value is computed as a float and then widened, so SQLite gets the number a
                // float column holds. Row numbers stay below 2^24, so the halves are exact.
                if (c % 2) sqlite3_bind_double(st, c + 1, double(float(r) * 0.5f));
                else sqlite3_bind_int(st, c + 1, int(r) + c);
            }
            sqlite3_step(st);
            // A stepped statement has to be reset before it can be bound and run again.
            sqlite3_reset(st);
        }
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(st);
        return d;
    }();
    return db;
}

bool SameAsPeer(benchmark::State& state, const char* table) {
    return benchcheck::SameAsSqlite(state, Peer(), Concat({kSummary, table}), Concat({kSummary, "t"}));
}

void GrowWriteCommit() {
    // The returned index is where the new rows begin, and the writes below are offset by it.
    int64_t first = dodb_table_grow("bulk", 4, kRows);
    // Looked up after the grow, so the column pointers used below belong to the grown table.
    dodb_table* t = dodb_find_table("bulk", 4);
    for (uint32_t c = 0; c < kCols; ++c) {
        uint8_t* d = t->columns[c].data;
        if (c % 2) {
            auto* f = reinterpret_cast<float*>(d);
            for (uint64_t r = 0; r < kRows; ++r) f[first + r] = float(r) * 0.5f;
        } else {
            auto* i = reinterpret_cast<int32_t*>(d);
            for (uint64_t r = 0; r < kRows; ++r) i[first + r] = int32_t(r + c);
        }
    }
    benchmark::DoNotOptimize(dodb_table_commit_rows("bulk", 4, kRows));
}

void BM_GrowWriteCommit(benchmark::State& state) {
    FreshTable("bulk");
    GrowWriteCommit();
    if (!SameAsPeer(state, "bulk")) return;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass left the table full, so it is rebuilt with the clock stopped.
        FreshTable("bulk");
        state.ResumeTiming();
        GrowWriteCommit();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_GrowWriteCommit)->Unit(benchmark::kMillisecond);

void SingleRowInserts() {
    int32_t iv[kCols];
    float fv[kCols];
    // Each cell points into iv or fv at its own column's slot, so all ten pointers stay good until
    // the insert. Row 3 starts 3, 1.5, 5.
    const void* cells[kCols];
    for (uint64_t r = 0; r < kRows; ++r) {
        for (uint32_t c = 0; c < kCols; ++c) {
            if (c % 2) {
                fv[c] = float(r) * 0.5f;
                cells[c] = &fv[c];
            } else {
                iv[c] = int32_t(r + c);
                cells[c] = &iv[c];
            }
        }
        dodb_insert_row("single", 6, cells);
    }
}

void BM_SingleRowInserts(benchmark::State& state) {
    FreshTable("single");
    SingleRowInserts();
    if (!SameAsPeer(state, "single")) return;
    for (auto _ : state) {
        state.PauseTiming();
        FreshTable("single");
        state.ResumeTiming();
        SingleRowInserts();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_SingleRowInserts)->Unit(benchmark::kMillisecond);

void BM_SqliteInMemoryPrepared(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(c0 INT, c1 REAL, c2 INT, c3 REAL, c4 INT, c5 REAL, c6 INT, c7 REAL, c8 INT, c9 REAL)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
        state.ResumeTiming();
        // One explicit transaction spans all the inserts. Without it SQLite would commit each row
        // by itself. The commit is timed too.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (uint64_t r = 0; r < kRows; ++r) {
            for (int c = 0; c < int(kCols); ++c) {
                if (c % 2) sqlite3_bind_double(st, c + 1, double(float(r) * 0.5f));
                else sqlite3_bind_int(st, c + 1, int(r) + c);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // The statement goes first, since sqlite3_close refuses a connection that still has one
        // open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        // The clock must be running again when the next iteration pauses it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_SqliteInMemoryPrepared)->Unit(benchmark::kMillisecond);

}  // namespace
