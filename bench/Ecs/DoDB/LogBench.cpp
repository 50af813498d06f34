// Changes with the write-ahead log on, against SQLite on a file in the same directory:
// 20,000 parameterised INSERTs, each synced before it is acknowledged (SQLite: WAL mode,
// synchronous=FULL, autocommit, so one sync per statement as well; once each side alone,
// once both in turns of 500, which prints the ratio), 1,000,000 of them
// between BEGIN and COMMIT (one sync at COMMIT; SQLite's peer is the bulk one), a SQL-path bulk
// insert of 1,000,000 rows in INSERT texts of 500 rows (SQLite: one prepared INSERT in one
// transaction). Each side first runs a small version whose table is compared with the
// other's, and the timed run's table is compared again afterwards.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

constexpr int kLogged = 20000;
constexpr int kBulk = 1000000;
constexpr int kBulkRows = 500;  // rows per INSERT text (a statement holds 4,095 tokens)

// Kept until exit (never destroyed), so the clean-up below can still name it.
const std::string& Dir() {
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/dodb-log-bench-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        return new std::string(mkdtemp(buf.data()) ? buf.data() : "");
    }();
    return *dir;
}

// The files go with the program.
struct RemoveFiles {
    ~RemoveFiles() {
        if (Dir().empty()) return;
        dodb_shutdown();
        for (const char* f : {"/bench.wal", "/peer.db", "/peer.db-wal", "/peer.db-shm"}) unlink((Dir() + f).c_str());
        rmdir(Dir().c_str());
    }
} g_removeFiles;

// A fresh store on a fresh log (or none).
void FreshStore(bool logged) {
    dodb_shutdown();
    const std::string wal = Dir() + "/bench.wal";
    unlink(wal.c_str());
    dodb_detect_cpu_features();
    dodb_wal_set_path(wal.data(), wal.size());
    dodb_init();
    dodb_wal_suppress(0);
    if (!logged) dodb_wal_detach();
}

sqlite3* FreshSqlite(bool file, bool walFull) {
    const std::string path = Dir() + "/peer.db";
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    sqlite3* db = nullptr;
    sqlite3_open(file ? path.c_str() : ":memory:", &db);
    if (walFull) sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return db;
}

double Value(int i) { return i * 0.37 - 1000.5; }

// Seconds of the timed part of each side, so that the peer's benchmark, which runs second,
// can print the ratio of the two from the same run.
double g_dodbLoggedSeconds = 0, g_dodbTransactionSeconds = 0;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LabelRatio(benchmark::State& state, const std::string& label, double dodb, double peer, const char* what) {
    if (dodb <= 0 || peer <= 0) {
        state.SetLabel(label + " (no DoDB time in this run for the ratio)");
        return;
    }
    char ratio[96];
    std::snprintf(ratio, sizeof ratio, "; DoDB/SQLite %s %.3f", what, dodb / peer);
    state.counters["dodb_over_sqlite"] = dodb / peer;
    state.SetLabel(label + ratio);
}

int64_t Exec(const std::string& sql) {
    static std::vector<uint8_t> out(1 << 16);
    return dodb_exec(sql.data(), sql.size(), out.data(), out.size());
}

const char* kSummary = "SELECT COUNT(*), SUM(id), SUM(v), MIN(k), MAX(k) FROM t";

// ---------------------------------------------------------------- synced single inserts

bool DoDbParamInserts(int count) {
    if (Exec("CREATE TABLE t (id BIGINT, v DOUBLE, k INT)") <= 0) return false;
    static const std::string insert = "INSERT INTO t VALUES (?, ?, ?)";
    std::vector<uint8_t> out(64);
    for (int i = 0; i < count; ++i) {
        const double v = Value(i);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        const dodb_param p[3] = {{DODB_BIGINT, 0, uint64_t(i), 0}, {DODB_DOUBLE, 0, bits, 0},
                                 {DODB_INT, 0, uint64_t(i % 97), 0}};
        if (dodb_exec_params(insert.data(), insert.size(), out.data(), out.size(), p, 3) <= 0) return false;
    }
    return true;
}

bool SqliteParamInserts(sqlite3* db, int count) {
    if (sqlite3_exec(db, "CREATE TABLE t (id INTEGER, v REAL, k INTEGER)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_double(st, 2, Value(i));
        sqlite3_bind_int(st, 3, i % 97);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return ok;
}

// The small run of both, compared: false (the benchmark marked) on any difference.
bool PrecheckParamInserts(benchmark::State& state) {
    FreshStore(true);
    sqlite3* db = FreshSqlite(true, true);
    const bool ran = DoDbParamInserts(500) && SqliteParamInserts(db, 500);
    const bool same = ran && benchcheck::SameAsSqlite(state, db, kSummary);
    if (!ran) state.SkipWithError("the small run of 500 inserts failed");
    sqlite3_close(db);
    return same;
}

void BM_DoDbLoggedParamInserts(benchmark::State& state) {
    if (!PrecheckParamInserts(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore(true);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!DoDbParamInserts(kLogged)) state.SkipWithError("an insert failed");
        g_dodbLoggedSeconds += Since(start);
    }
    g_dodbLoggedSeconds /= double(state.iterations());
    sqlite3* db = FreshSqlite(false, false);
    SqliteParamInserts(db, kLogged);
    benchcheck::SameAsSqlite(state, db, kSummary);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kLogged);
    state.SetLabel("log on, one sync per statement");
}
BENCHMARK(BM_DoDbLoggedParamInserts)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SqliteWalFullParamInserts(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = FreshSqlite(true, true);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!SqliteParamInserts(db, kLogged)) state.SkipWithError("an insert failed");
        seconds += Since(start);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLogged);
    LabelRatio(state, "WAL, synchronous=FULL, autocommit", g_dodbLoggedSeconds, seconds / double(state.iterations()),
               "synced single inserts");
}
BENCHMARK(BM_SqliteWalFullParamInserts)->Iterations(2)->Unit(benchmark::kMillisecond);

// Both sides in turn, 500 synced inserts at a time into their open files, each side's time
// summed: the disk's load from whatever else runs on the machine falls on both alike, where
// two benchmarks a minute apart each meet their own.
void BM_SyncedInsertsInTurn(benchmark::State& state) {
    constexpr int kTurn = 500;
    double dodb = 0, peer = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore(true);
        sqlite3* db = FreshSqlite(true, true);
        bool ok = Exec("CREATE TABLE t (id BIGINT, v DOUBLE, k INT)") > 0 &&
                  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, v REAL, k INTEGER)", nullptr, nullptr, nullptr) ==
                      SQLITE_OK;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
        state.ResumeTiming();
        static const std::string insert = "INSERT INTO t VALUES (?, ?, ?)";
        std::vector<uint8_t> out(64);
        for (int at = 0; at < kLogged && ok; at += kTurn) {
            auto start = std::chrono::steady_clock::now();
            for (int i = at; i < at + kTurn && ok; ++i) {
                const double v = Value(i);
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                const dodb_param p[3] = {{DODB_BIGINT, 0, uint64_t(i), 0}, {DODB_DOUBLE, 0, bits, 0},
                                         {DODB_INT, 0, uint64_t(i % 97), 0}};
                ok = dodb_exec_params(insert.data(), insert.size(), out.data(), out.size(), p, 3) > 0;
            }
            dodb += Since(start);
            start = std::chrono::steady_clock::now();
            for (int i = at; i < at + kTurn && ok; ++i) {
                sqlite3_bind_int64(st, 1, i);
                sqlite3_bind_double(st, 2, Value(i));
                sqlite3_bind_int(st, 3, i % 97);
                ok = sqlite3_step(st) == SQLITE_DONE;
                sqlite3_reset(st);
            }
            peer += Since(start);
        }
        state.PauseTiming();
        sqlite3_finalize(st);
        if (!ok) state.SkipWithError("an insert failed");
        else benchcheck::SameAsSqlite(state, db, kSummary);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["dodb_s"] = dodb / double(state.iterations());
    state.counters["sqlite_s"] = peer / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kLogged * 2);
    LabelRatio(state, "in turn: log on, one sync per statement; WAL, synchronous=FULL, autocommit", dodb, peer,
               "synced single inserts");
}
BENCHMARK(BM_SyncedInsertsInTurn)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- one transaction of single inserts

bool SqliteBulk(sqlite3* db, int rows);

// BEGIN, `count` parameterised single-row INSERTs, COMMIT: the records wait for one sync.
bool DoDbTransactionInserts(int count) {
    if (Exec("BEGIN") <= 0) return false;
    if (!DoDbParamInserts(count)) return false;
    return Exec("COMMIT") > 0;
}

void BM_DoDbTransactionParamInserts(benchmark::State& state) {
    {
        FreshStore(true);
        const bool ran = DoDbTransactionInserts(2000);
        sqlite3* db = FreshSqlite(false, false);
        const bool peer = SqliteBulk(db, 2000);
        const bool same = ran && peer && benchcheck::SameAsSqlite(state, db, kSummary);
        sqlite3_close(db);
        if (!ran || !peer) state.SkipWithError("the small transaction failed");
        if (!same) return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore(true);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!DoDbTransactionInserts(kBulk)) state.SkipWithError("an insert or the COMMIT failed");
        g_dodbTransactionSeconds += Since(start);
    }
    g_dodbTransactionSeconds /= double(state.iterations());
    sqlite3* db = FreshSqlite(false, false);
    SqliteBulk(db, kBulk);
    benchcheck::SameAsSqlite(state, db, kSummary);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBulk);
    state.SetLabel("log on, BEGIN, prepared single-row INSERTs, COMMIT");
}
BENCHMARK(BM_DoDbTransactionParamInserts)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- bulk insert through SQL

const std::vector<std::string>& BulkTexts() {
    static std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        char buf[64];
        for (int at = 0; at < kBulk; at += kBulkRows) {
            std::string sql = "INSERT INTO t VALUES ";
            for (int i = at; i < at + kBulkRows; ++i) {
                std::snprintf(buf, sizeof buf, "%s(%d, %.17g, %d)", i > at ? ", " : "", i, Value(i), i % 97);
                sql += buf;
            }
            t.push_back(sql);
        }
        return t;
    }();
    return texts;
}

bool DoDbBulk(size_t statements) {
    if (Exec("CREATE TABLE t (id BIGINT, v DOUBLE, k INT)") <= 0) return false;
    const auto& texts = BulkTexts();
    for (size_t i = 0; i < statements && i < texts.size(); ++i)
        if (Exec(texts[i]) <= 0) return false;
    return true;
}

bool SqliteBulk(sqlite3* db, int rows) {
    if (sqlite3_exec(db, "CREATE TABLE t (id INTEGER, v REAL, k INTEGER)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
    bool ok = true;
    for (int i = 0; i < rows && ok; ++i) {
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_double(st, 2, Value(i));
        sqlite3_bind_int(st, 3, i % 97);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

void BM_DoDbSqlBulkInsert(benchmark::State& state) {
    const bool logged = state.range(0) != 0;
    {
        FreshStore(logged);
        sqlite3* db = FreshSqlite(false, false);
        const bool ran = DoDbBulk(20) && SqliteBulk(db, 20 * kBulkRows);
        const bool same = ran && benchcheck::SameAsSqlite(state, db, kSummary);
        sqlite3_close(db);
        if (!ran) state.SkipWithError("the small bulk run failed");
        if (!same) return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore(logged);
        state.ResumeTiming();
        if (!DoDbBulk(BulkTexts().size())) state.SkipWithError("an INSERT failed");
    }
    sqlite3* db = FreshSqlite(false, false);
    SqliteBulk(db, kBulk);
    benchcheck::SameAsSqlite(state, db, kSummary);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBulk);
    state.SetLabel(logged ? "log on (one sync per 500-row INSERT)" : "no log");
}
BENCHMARK(BM_DoDbSqlBulkInsert)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SqliteBulkPrepared(benchmark::State& state) {
    const bool file = state.range(0) != 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = FreshSqlite(file, file);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!SqliteBulk(db, kBulk)) state.SkipWithError("the bulk insert failed");
        // the COMMIT's sync is inside SqliteBulk; closing adds SQLite's checkpoint
        seconds += Since(start);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBulk);
    if (file)
        LabelRatio(state, "file, WAL, synchronous=FULL, one transaction", g_dodbTransactionSeconds,
                   seconds / double(state.iterations()), "one transaction of prepared inserts");
    else
        state.SetLabel("in memory, one transaction");
}
BENCHMARK(BM_SqliteBulkPrepared)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
