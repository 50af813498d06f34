// Generated rows against SQLite filling the same schema with a recursive-CTE INSERT of
// random values; loading a 1,000,000-row table from its snapshot against replaying the same
// rows from the log and against SQLite opening the same data from its database file and
// reading it whole. Every side's result is checked (row counts, sums) before timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../../tests/Ecs/DoDB/Sql/SnapshotWriter.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

constexpr uint64_t kRows = 1000000;

const std::string& Dir() {
    static const std::string* dir = [] {
        std::vector<char> buf{'/', 't', 'm', 'p', '/', 'd', 'o', 'd', 'b', '-', 'g', 'e', 'n', '-', 'X', 'X', 'X', 'X', 'X', 'X', 0};
        return new std::string(mkdtemp(buf.data()) ? buf.data() : "");
    }();
    return *dir;
}
struct RemoveFiles {
    ~RemoveFiles() {
        dodb_shutdown();
        for (const char* f : {"/gen.wal", "/rows.wal", "/peer.db"}) unlink((Dir() + f).c_str());
        rmdir(Dir().c_str());
    }
} g_remove;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void FreshStore(const std::string& wal, bool removeLog = true) {
    dodb_shutdown();
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
    dodb_catalogue_reset();
    dodb_fk_reset();
    dodb_keys_reset_all();
    if (removeLog) unlink(wal.c_str());
    dodb_wal_set_path(wal.data(), wal.size());
    if (dodb_init() != 0) Fail("DoDB did not start");
}

void MakeTable() {
    dodb_column_spec specs[4] = {};
    const char* names[4] = {"id", "v", "c", "d"};
    const uint32_t kinds[4] = {DODB_INT, DODB_INT, DODB_BIGINT, DODB_DOUBLE};
    for (int i = 0; i < 4; ++i) specs[i].name = names[i], specs[i].kind = kinds[i];
    if (dodb_table_create("g", 1, specs, 4) < 0) Fail("no table");
}

int64_t SumV() {
    const dodb_table* t = dodb_find_table("g", 1);
    int64_t s = 0;
    for (uint64_t r = 0; t && r < t->rows; ++r) {
        int32_t v;
        std::memcpy(&v, t->columns[1].data + 4 * r, 4);
        s += v;
    }
    return s;
}

void BM_GenerateRows(benchmark::State& state) {
    const std::string wal = Dir() + "/gen.wal";
    FreshStore(wal);
    for (auto _ : state) {
        state.PauseTiming();
        dodb_table_drop_if_exists("g", 1);
        MakeTable();
        state.ResumeTiming();
        if (dodb_generate_rows("g", 1, kRows) != int64_t(kRows)) state.SkipWithError("generation failed");
    }
    const dodb_table* t = dodb_find_table("g", 1);
    if (!t || t->rows != kRows) state.SkipWithError("wrong row count");
    state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SqliteRecursiveCteInsert(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE g (id INTEGER, v INTEGER, c INTEGER, d REAL)", nullptr, nullptr, nullptr);
        const int rc = sqlite3_exec(db,
                                    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
                                    "INSERT INTO g SELECT x, abs(random()) % 63 + 18, random(), abs(random()) % 100 FROM n",
                                    nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM g", -1, &st, nullptr);
        state.PauseTiming();
        if (rc != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int64(st, 0) != int64_t(kRows))
            state.SkipWithError("SQLite did not insert the rows");
        sqlite3_finalize(st);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

// The same 1,000,000 rows as a snapshot image, as row records in a log, and in SQLite.
struct Data {
    std::vector<int32_t> id, v;
    std::vector<int64_t> c;
    std::vector<double> d;
    int64_t sum = 0;
    std::vector<uint8_t> image;
    Data() {
        uint64_t x = 7;
        for (uint64_t r = 0; r < kRows; ++r) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            id.push_back(int32_t(r + 1));
            v.push_back(int32_t(x % 1000));
            c.push_back(int64_t(x));
            d.push_back(double(x % 100));
            sum += v.back();
        }
        snapwriter::Snapshot s;
        s.table = "g";
        s.rows = kRows;
        snapwriter::SnapColumn a, b, cc, dd;
        a.name = "id", b.name = "v", cc.name = "c", dd.name = "d";
        a.kind = b.kind = DODB_INT, cc.kind = DODB_BIGINT, dd.kind = DODB_DOUBLE;
        cc.width = dd.width = 8;
        a.data = snapwriter::Cells(id), b.data = snapwriter::Cells(v), cc.data = snapwriter::Cells(c), dd.data = snapwriter::Cells(d);
        s.columns = {a, b, cc, dd};
        image = s.Build();
    }
};
Data& TheData() {
    static Data d;
    return d;
}

void BM_LoadSnapshot(benchmark::State& state) {
    Data& data = TheData();
    FreshStore(Dir() + "/gen.wal");
    for (auto _ : state) {
        state.PauseTiming();
        dodb_table_drop_if_exists("g", 1);
        state.ResumeTiming();
        if (dodb_snapshot_load_table(data.image.data(), data.image.size()) != 0) state.SkipWithError("load failed");
    }
    if (SumV() != data.sum) state.SkipWithError("the loaded rows differ");
}

void BM_ReplayRowRecords(benchmark::State& state) {
    Data& data = TheData();
    const std::string wal = Dir() + "/rows.wal";
    dodb_sql_install_log_runner();
    FreshStore(wal);
    dodb_wal_suppress(0);
    // Through SQL, so that the log holds the table's creation too.
    const char* create = "CREATE TABLE g (id INT, v INT, c BIGINT, d DOUBLE)";
    std::vector<uint8_t> out(4096);
    if (dodb_exec(create, std::strlen(create), out.data(), out.size()) <= 0) Fail("no table");
    for (uint64_t r = 0; r < kRows; ++r) {
        const void* cells[4] = {&data.id[r], &data.v[r], &data.c[r], &data.d[r]};
        if (dodb_insert_row("g", 1, cells) < 0) Fail("insert failed");
    }
    dodb_sync();
    for (auto _ : state) FreshStore(wal, false);
    if (SumV() != data.sum) state.SkipWithError("the replayed rows differ");
}

void BM_SqliteOpenAndRead(benchmark::State& state) {
    Data& data = TheData();
    const std::string path = Dir() + "/peer.db";
    unlink(path.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE g (id INTEGER, v INTEGER, c INTEGER, d REAL); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO g VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (uint64_t r = 0; r < kRows; ++r) {
        sqlite3_bind_int(ins, 1, data.id[r]);
        sqlite3_bind_int(ins, 2, data.v[r]);
        sqlite3_bind_int64(ins, 3, data.c[r]);
        sqlite3_bind_double(ins, 4, data.d[r]);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (auto _ : state) {
        sqlite3* d = nullptr;
        sqlite3_open(path.c_str(), &d);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(d, "SELECT id, v, c, d FROM g", -1, &st, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_int(st, 1);
        sqlite3_finalize(st);
        sqlite3_close(d);
        if (sum != data.sum) state.SkipWithError("SQLite's rows differ");
    }
}

BENCHMARK(BM_GenerateRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRecursiveCteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayRowRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOpenAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
