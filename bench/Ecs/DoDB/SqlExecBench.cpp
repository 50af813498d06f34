// Statements through dodb_exec against SQLite in memory on the same data: the statement
// cache (100,000 SELECTs differing in one literal), a one-comparison filter over
// 10,000,000 INT rows per CPU path, COUNT and SUM under a filter on sorted data (zone
// maps), a dense GROUP BY over 10,000,000 rows and a unique-index join of 1,000,000 x
// 1,000,000 rows grouped by a column. SQLite runs each without and with an index; tables
// are filled once, outside the timed loops. Every DoDB benchmark first compares its
// answer with SQLite's (BenchCheck.h) and times nothing when they differ.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "Ecs/DoDB/DoDB.h"
#include "Host/Concat.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"

using Oskeldar::Quorvane::Concat;

namespace {

constexpr uint64_t kBig = 10000000;
constexpr uint64_t kJoin = 1000000;
constexpr int kStatements = 100000;

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> b(64u << 20);
    return b;
}

int64_t Exec(const std::string& sql) {
    return dodb_exec(sql.data(), sql.size(), Buffer().data(), Buffer().size());
}

void Store() {
    static bool ready = [] {
        dodb_detect_cpu_features();
        dodb_store_arenas_ensure();
        // No log: the store lives in memory only (dodb_init would open ./dodb.wal).
        dodb_wal_suppress(1);
        return true;
    }();
    (void)ready;
}

// A DoDB table made by its CREATE TABLE text and filled by one grow, direct writes of
// every INT column and one commit.
void FillDoDb(const char* name, const std::string& create, uint64_t rows,
              const std::vector<std::vector<int32_t>>& columns) {
    Store();
    Exec(create);
    const int64_t first = dodb_table_grow(name, strlen(name), rows);
    dodb_table* t = dodb_find_table(name, strlen(name));
    for (size_t c = 0; c < columns.size(); ++c)
        std::memcpy(reinterpret_cast<int32_t*>(t->columns[c].data) + first, columns[c].data(), rows * 4);
    dodb_table_commit_rows(name, strlen(name), rows);
}

// The bulk commit refuses tables with a UNIQUE column (-9): those are filled by INSERTs
// of 200 rows each (a statement holds at most 4,096 tokens).
void InsertDoDb(const char* name, const std::string& create, const std::vector<std::vector<int32_t>>& columns) {
    Store();
    Exec(create);
    for (size_t r = 0; r < columns[0].size();) {
        std::string sql = Concat({"INSERT INTO ", name, " VALUES "});
        for (size_t k = 0; k < 200 && r < columns[0].size(); ++k, ++r) {
            sql += k ? ", (" : "(";
            for (size_t c = 0; c < columns.size(); ++c) sql += (c ? ", " : "") + std::to_string(columns[c][r]);
            sql += ")";
        }
        Exec(sql);
    }
}

void FillSqlite(sqlite3* db, const std::string& create, const std::string& insert,
                const std::vector<std::vector<int32_t>>& columns) {
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
    for (size_t r = 0; r < columns[0].size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) sqlite3_bind_int(st, int(c) + 1, columns[c][r]);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* Sqlite() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// Runs a query to its end; the value of the first column of the last row.
int64_t SqliteQuery(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t last = 0;
    while (sqlite3_step(st) == SQLITE_ROW) last = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return last;
}

void SqliteIndex(const char* sql) { sqlite3_exec(Sqlite(), sql, nullptr, nullptr, nullptr); }

// ---------------------------------------------------------------- data sets

// big (x random 0..999,999, k 0..999, v 0..99): filter and grouping.
void Big() {
    static bool done = [] {
        std::mt19937 rng(7);
        std::vector<std::vector<int32_t>> cols(3, std::vector<int32_t>(kBig));
        for (uint64_t r = 0; r < kBig; ++r) {
            cols[0][r] = int32_t(rng() % 1000000);
            cols[1][r] = int32_t(rng() % 1000);
            cols[2][r] = int32_t(rng() % 100);
        }
        FillDoDb("big", "CREATE TABLE big (x INT, k INT, v INT)", kBig, cols);
        FillSqlite(Sqlite(), "CREATE TABLE big (x INTEGER, k INTEGER, v INTEGER)", "INSERT INTO big VALUES (?, ?, ?)", cols);
        return true;
    }();
    (void)done;
}

// sorted (x ascending): zone maps let a filter skip whole pages.
void Sorted() {
    static bool done = [] {
        std::vector<std::vector<int32_t>> cols(1, std::vector<int32_t>(kBig));
        for (uint64_t r = 0; r < kBig; ++r) cols[0][r] = int32_t(r / 4);
        FillDoDb("sorted", "CREATE TABLE sorted (x INT)", kBig, cols);
        FillSqlite(Sqlite(), "CREATE TABLE sorted (x INTEGER)", "INSERT INTO sorted VALUES (?)", cols);
        return true;
    }();
    (void)done;
}

// ja (id, bid, v) x jb (id UNIQUE, w): every ja row finds one jb row.
void JoinTables() {
    static bool done = [] {
        std::mt19937 rng(11);
        std::vector<std::vector<int32_t>> a(3, std::vector<int32_t>(kJoin)), b(2, std::vector<int32_t>(kJoin));
        for (uint64_t r = 0; r < kJoin; ++r) {
            a[0][r] = int32_t(r);
            a[1][r] = int32_t(rng() % kJoin);
            a[2][r] = int32_t(rng() % 100);
            b[0][r] = int32_t((r * 7919) % kJoin);  // a permutation: unique keys
            b[1][r] = int32_t(r % 1000);
        }
        FillDoDb("ja", "CREATE TABLE ja (id INT, bid INT, v INT)", kJoin, a);
        InsertDoDb("jb", "CREATE TABLE jb (id INT UNIQUE, w INT)", b);
        FillSqlite(Sqlite(), "CREATE TABLE ja (id INTEGER, bid INTEGER, v INTEGER)", "INSERT INTO ja VALUES (?, ?, ?)", a);
        FillSqlite(Sqlite(), "CREATE TABLE jb (id INTEGER, w INTEGER)", "INSERT INTO jb VALUES (?, ?)", b);
        return true;
    }();
    (void)done;
}

// ---------------------------------------------------------------- statement cache

const std::vector<std::string>& CacheTexts() {
    static std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (int i = 0; i < kStatements; ++i) t.push_back("SELECT id, v FROM cache_t WHERE id = " + std::to_string(i % 1000));
        return t;
    }();
    return texts;
}

void CacheTable() {
    static bool done = [] {
        std::vector<std::vector<int32_t>> cols(2, std::vector<int32_t>(1000));
        for (int r = 0; r < 1000; ++r) cols[0][size_t(r)] = r, cols[1][size_t(r)] = r * 3;
        FillDoDb("cache_t", "CREATE TABLE cache_t (id INT, v INT)", 1000, cols);
        FillSqlite(Sqlite(), "CREATE TABLE cache_t (id INTEGER, v INTEGER)", "INSERT INTO cache_t VALUES (?, ?)", cols);
        return true;
    }();
    (void)done;
}

void BM_DoDbSelectCache(benchmark::State& state) {
    CacheTable();
    dodb_stmt_cache_set_enabled(uint32_t(state.range(0)));
    const auto& texts = CacheTexts();
    // each distinct text once, twice over, so the cached trees answer too
    for (int i = 0; i < 2000; ++i)
        if (!benchcheck::SameAsSqlite(state, Sqlite(), texts[size_t(i % 1000)])) return;
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(Exec(t));
    dodb_stmt_cache_set_enabled(1);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStatements);
    state.SetLabel(state.range(0) ? "cached" : "uncached");
}
BENCHMARK(BM_DoDbSelectCache)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// SQLite: prepare each text anew, or one prepared statement with the literal bound.
void BM_SqliteSelectPrepare(benchmark::State& state) {
    CacheTable();
    const auto& texts = CacheTexts();
    sqlite3* db = Sqlite();
    for (auto _ : state) {
        if (state.range(0)) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, v FROM cache_t WHERE id = ?", -1, &st, nullptr);
            for (int i = 0; i < kStatements; ++i) {
                sqlite3_bind_int(st, 1, i % 1000);
                while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        } else {
            for (const std::string& t : texts) benchmark::DoNotOptimize(SqliteQuery(db, t));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStatements);
    state.SetLabel(state.range(0) ? "prepared once, bound" : "prepared per text");
}
BENCHMARK(BM_SqliteSelectPrepare)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- filters

void BM_DoDbFilterCount(benchmark::State& state) {
    Big();
    const int level = int(state.range(0));
    if (dodb_cpu_force_level(level) != level) {
        dodb_cpu_force_level(-1);
        state.SkipWithError("CPU level not available");
        return;
    }
    if (!benchcheck::SameAsSqlite(state, Sqlite(), "SELECT COUNT(*) FROM big WHERE x > 500000")) {
        dodb_cpu_force_level(-1);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Exec("SELECT COUNT(*) FROM big WHERE x > 500000"));
    dodb_cpu_force_level(-1);
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
    state.SetLabel(level == 0 ? "scalar" : level == 1 ? "AVX2" : "AVX-512");
}
BENCHMARK(BM_DoDbFilterCount)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Three integer comparisons under AND, narrowed in one selection (before the index on x
// that the filter peer below makes, so SQLite scans as well).
const char* kConjunction = "SELECT COUNT(*) FROM big WHERE v < 50 AND x > 250000 AND k < 500";

void BM_DoDbConjunctionCount(benchmark::State& state) {
    Big();
    if (!benchcheck::SameAsSqlite(state, Sqlite(), kConjunction)) return;
    for (auto _ : state) benchmark::DoNotOptimize(Exec(kConjunction));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
}
BENCHMARK(BM_DoDbConjunctionCount)->Unit(benchmark::kMillisecond);

void BM_SqliteConjunctionCount(benchmark::State& state) {
    Big();
    for (auto _ : state) benchmark::DoNotOptimize(SqliteQuery(Sqlite(), kConjunction));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
}
BENCHMARK(BM_SqliteConjunctionCount)->Unit(benchmark::kMillisecond);

void BM_SqliteFilterCount(benchmark::State& state) {
    Big();
    if (state.range(0)) SqliteIndex("CREATE INDEX IF NOT EXISTS big_x ON big (x)");
    for (auto _ : state) benchmark::DoNotOptimize(SqliteQuery(Sqlite(), "SELECT COUNT(*) FROM big WHERE x > 500000"));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
    state.SetLabel(state.range(0) ? "index" : "no index");
}
BENCHMARK(BM_SqliteFilterCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- zone maps on sorted data

const char* kZoneQueries[] = {"SELECT COUNT(*) FROM sorted WHERE x > 2400000", "SELECT SUM(x) FROM sorted WHERE x > 2400000"};

void BM_DoDbZoneMap(benchmark::State& state) {
    Sorted();
    const std::string q = kZoneQueries[state.range(0)];
    if (!benchcheck::SameAsSqlite(state, Sqlite(), q)) return;
    for (auto _ : state) benchmark::DoNotOptimize(Exec(q));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
    state.SetLabel(state.range(0) ? "SUM" : "COUNT");
}
BENCHMARK(BM_DoDbZoneMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SqliteZoneMapPeer(benchmark::State& state) {
    Sorted();
    if (state.range(1)) SqliteIndex("CREATE INDEX IF NOT EXISTS sorted_x ON sorted (x)");
    const std::string q = kZoneQueries[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(SqliteQuery(Sqlite(), q));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
    state.SetLabel(std::string(state.range(0) ? "SUM" : "COUNT") + (state.range(1) ? ", index" : ", no index"));
}
BENCHMARK(BM_SqliteZoneMapPeer)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- dense GROUP BY

void BM_DoDbGroupByDense(benchmark::State& state) {
    Big();
    if (!benchcheck::SameAsSqlite(state, Sqlite(), "SELECT k, SUM(v) FROM big GROUP BY k")) return;
    for (auto _ : state) benchmark::DoNotOptimize(Exec("SELECT k, SUM(v) FROM big GROUP BY k"));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
}
BENCHMARK(BM_DoDbGroupByDense)->Unit(benchmark::kMillisecond);

void BM_SqliteGroupBy(benchmark::State& state) {
    Big();
    if (state.range(0)) SqliteIndex("CREATE INDEX IF NOT EXISTS big_kv ON big (k, v)");
    for (auto _ : state) benchmark::DoNotOptimize(SqliteQuery(Sqlite(), "SELECT k, SUM(v) FROM big GROUP BY k"));
    state.SetItemsProcessed(int64_t(state.iterations() * kBig));
    state.SetLabel(state.range(0) ? "index (k, v)" : "no index");
}
BENCHMARK(BM_SqliteGroupBy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- unique-index join

// Every one of the 1,000,000 pairs is joined and summed into 100 groups: an answer that
// fits a row set whole (the pairs themselves would be cut at 50,000 rows).
const char* kJoinQuery = "SELECT ja.v, SUM(jb.w) FROM ja JOIN jb ON ja.bid = jb.id GROUP BY v";
const char* kJoinQuerySqlite = "SELECT ja.v, SUM(jb.w) FROM ja JOIN jb ON ja.bid = jb.id GROUP BY ja.v";

void BM_DoDbJoinUnique(benchmark::State& state) {
    JoinTables();
    if (!benchcheck::SameAsSqlite(state, Sqlite(), kJoinQuery, kJoinQuerySqlite)) return;
    for (auto _ : state) benchmark::DoNotOptimize(Exec(kJoinQuery));
    state.SetItemsProcessed(int64_t(state.iterations() * kJoin));
}
BENCHMARK(BM_DoDbJoinUnique)->Unit(benchmark::kMillisecond);

void BM_SqliteJoin(benchmark::State& state) {
    JoinTables();
    if (state.range(0)) SqliteIndex("CREATE UNIQUE INDEX IF NOT EXISTS jb_id ON jb (id)");
    sqlite3* db = Sqlite();
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, kJoinQuerySqlite, -1, &st, nullptr);
        int64_t rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_int64(st, 1) >= 0;
        sqlite3_finalize(st);
        state.counters["rows"] = double(rows);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kJoin));
    state.SetLabel(state.range(0) ? "unique index" : "no index (SQLite's automatic index)");
}
BENCHMARK(BM_SqliteJoin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
