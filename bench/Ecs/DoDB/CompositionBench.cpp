// 100,000 attach/detach round trips of a one-lane component between two tables of
// 1,000 entities, against the same moves written as DELETE plus INSERT statements
// through SQL. Both ways first run once and must leave the same rows (count and the sum
// of every column) before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

// Entities start in table a, and a trip moves one to b, which has the extra fov column, and back
// again. One path does this with attach and detach calls, the other with four SQL statements. Both
// work on the same two global tables, so each run is preceded by a rebuild. The check compares a
// text summary of the tables after a short run of each path.
constexpr uint64_t kEntities = 1000;
constexpr int kTrips = 100000;

// Gives 0 when the call produced a result whose first byte is not 4, and -1 otherwise. The output
// buffer is static, so each call overwrites the last result.
int64_t Sql(const std::string& text) {
    static uint8_t out[1 << 16];
    int64_t rc = dodb_exec(text.data(), text.size(), out, sizeof out);
    return rc > 0 && out[0] != 4 ? 0 : -1;
}

void Fresh() {
    dodb_detect_cpu_features();
    dodb_store_arenas_ensure();
    dodb_wal_suppress(1);
    dodb_table_drop_if_exists("a", 1);
    dodb_table_drop_if_exists("b", 1);
    Sql("CREATE TABLE a (entity_id UINT64, p_0 FLOAT, p_1 FLOAT)");
    Sql("CREATE TABLE b (entity_id UINT64, p_0 FLOAT, p_1 FLOAT, fov FLOAT)");
    for (uint64_t e = 0; e < kEntities; ++e) {
        float p0 = float(e), p1 = float(e) * 2;
        // Cells follow the column order of the CREATE statement. Entity 3 becomes the row 3, 3, 6.
        const void* cells[3] = {&e, &p0, &p1};
        dodb_insert_row("a", 1, cells);
    }
}

// Sum over both tables of entity ids and lanes, and the row counts.
std::string Summary() {
    double sum = 0;
    uint64_t rows = 0;
    for (const char* name : {"a", "b"}) {
        const dodb_table* t = dodb_find_table(name, 1);
        // Packs both counts into one number: 1000 rows in a and none in b give 10000000. This
        // keeps them apart while b has fewer than 10000 rows.
        rows = rows * 10000 + t->rows;
        for (uint64_t r = 0; r < t->rows; ++r) {
            uint64_t id;
            std::memcpy(&id, t->columns[0].data + r * 8, 8);
            // A sum does not depend on row order, which moves between tables may change. A full a
            // gives 499500 + 499500 + 999000 = 1998000.
            sum += double(id);
            for (uint32_t c = 1; c < t->columnCount; ++c) {
                float f;
                std::memcpy(&f, t->columns[c].data + r * 4, 4);
                sum += f;
            }
        }
    }
    return std::to_string(rows) + "/" + std::to_string(sum);
}

void Trips(int n) {
    const float fov = 1.5f;
    for (int i = 0; i < n; ++i) {
        // Cycles through the entities, so 100,000 trips visit each one 100 times.
        uint64_t e = uint64_t(i) % kEntities;
        dodb_entity_attach(e, "fov", &fov);
        dodb_entity_detach(e, "fov");
    }
}

void SqlTrips(int n) {
    for (int i = 0; i < n; ++i) {
        uint64_t e = uint64_t(i) % kEntities;
        // The lanes are rebuilt from the id by the formula in Fresh, not read back. They are whole
        // numbers, so the six decimals of to_string lose nothing.
        std::string id = std::to_string(e), p0 = std::to_string(float(e)), p1 = std::to_string(float(e) * 2);
        Sql("DELETE FROM a WHERE entity_id = " + id);
        Sql("INSERT INTO b VALUES (" + id + ", " + p0 + ", " + p1 + ", 1.5)");
        Sql("DELETE FROM b WHERE entity_id = " + id);
        Sql("INSERT INTO a VALUES (" + id + ", " + p0 + ", " + p1 + ")");
    }
}

bool SameRows(benchmark::State& state) {
    Fresh();
    // 1007 trips take each entity round once and the first seven twice, which also covers an
    // entity that has already come back.
    Trips(kEntities + 7);
    const std::string moved = Summary();
    Fresh();
    SqlTrips(kEntities + 7);
    const std::string statements = Summary();
    // every entity back in a, b empty
    if (moved == statements && moved.rfind(std::to_string(kEntities * 10000) + "/", 0) == 0) return true;
    std::fprintf(stderr, "attach/detach left %s, the statements %s\n", moved.c_str(), statements.c_str());
    state.SkipWithError("the two ways left different rows");
    return false;
}

void BM_AttachDetachRoundTrips(benchmark::State& state) {
    if (!SameRows(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh();
        state.ResumeTiming();
        Trips(kTrips);
    }
    // An item is a full round trip, so one item here stands for four statements.
    state.SetItemsProcessed(int64_t(state.iterations()) * kTrips);
}
BENCHMARK(BM_AttachDetachRoundTrips)->Unit(benchmark::kMillisecond);

void BM_DeleteInsertThroughSql(benchmark::State& state) {
    if (!SameRows(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        Fresh();
        state.ResumeTiming();
        SqlTrips(kTrips);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTrips);
}
BENCHMARK(BM_DeleteInsertThroughSql)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main for the program, which runs the benchmarks registered by the BENCHMARK lines.
BENCHMARK_MAIN();
