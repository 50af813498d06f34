// Finding an entity's rows across tables: 10 tables of 10,000 rows (100,000 entities,
// one row each). `dodb_locate_entity_rows` through the per-table entity index against a
// plain scan of every table, and the transform bridge's position push (which locates the
// entity's rows on every call) for 10,000 entities. Both look-ups must list the same rows
// for every probed entity, and the pushes must land in every row, before anything is timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Rendering/Transforms/EntityTransforms.h"

namespace {

constexpr uint32_t kTables = 10;
constexpr uint64_t kRowsPerTable = 10000;

std::string TableName(uint32_t i) { return "bridge_" + std::to_string(i); }

void Populate() {
    static bool done = false;
    if (done) return;
    done = true;
    dodb_detect_cpu_features();
    dodb_store_arenas_ensure();
    dodb_wal_suppress(1);
    const char* names[4] = {"entity_id", "pos_0", "pos_1", "pos_2"};
    dodb_column_spec specs[4] = {};
    for (int c = 0; c < 4; ++c) {
        specs[c].name = names[c];
        specs[c].kind = c == 0 ? DODB_UINT64 : DODB_FLOAT;
    }
    for (uint32_t i = 0; i < kTables; ++i) {
        const std::string name = TableName(i);
        if (dodb_table_create(name.data(), name.size(), specs, 4) < 0) std::abort();
        for (uint64_t r = 0; r < kRowsPerTable; ++r) {
            const uint64_t e = 1 + i * kRowsPerTable + r;
            const float zero = 0;
            const void* cells[4] = {&e, &zero, &zero, &zero};
            if (dodb_insert_row(name.data(), name.size(), cells) < 0) std::abort();
        }
    }
}

// The scan the index replaces: every table's entity_id column, row by row.
int64_t ScanRows(uint64_t entity, dodb_entity_location* out, uint64_t capacity) {
    const dodb_catalogue* cat = dodb_catalogue_get();
    uint64_t total = 0;
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        const dodb_table* t = cat->slots[s];
        if (!t) continue;
        const int64_t id = dodb_table_find_column_exact(t, "entity_id");
        if (id < 0) continue;
        const uint8_t* d = t->columns[id].data;
        for (uint64_t r = 0; r < t->rows; ++r) {
            uint64_t v;
            std::memcpy(&v, d + r * 8, 8);
            if (v != entity) continue;
            if (total < capacity) out[total] = dodb_entity_location{t->slot, 0, r, 0};
            ++total;
        }
    }
    return int64_t(total);
}

uint64_t Probe(uint64_t k) { return 1 + (k * 7919) % (kTables * kRowsPerTable); }

void CheckSameRows() {
    dodb_entity_location a[8], b[8];
    for (uint64_t k = 0; k < 200; ++k) {
        const uint64_t e = Probe(k);
        const int64_t n = dodb_locate_entity_rows(e, a, 8);
        if (n != ScanRows(e, b, 8) || n != 1 || a[0].table != b[0].table || a[0].row != b[0].row) {
            std::fprintf(stderr, "entity %llu: the index and the scan disagree\n", (unsigned long long)e);
            std::abort();
        }
    }
}

void BM_LocateEntityRowsIndexed(benchmark::State& state) {
    Populate();
    CheckSameRows();
    dodb_entity_location out[8];
    uint64_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(dodb_locate_entity_rows(Probe(k++), out, 8));
}
BENCHMARK(BM_LocateEntityRowsIndexed)->Unit(benchmark::kMicrosecond);

void BM_LocateEntityRowsScan(benchmark::State& state) {
    Populate();
    CheckSameRows();
    dodb_entity_location out[8];
    uint64_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ScanRows(Probe(k++), out, 8));
}
BENCHMARK(BM_LocateEntityRowsScan)->Unit(benchmark::kMicrosecond);

void BM_BridgePushPosition10k(benchmark::State& state) {
    namespace Db = Oskeldar::Quorvane::Ecs::DoDB;
    Populate();
    // the pushes must reach the rows: entity e of table i gets x = e
    for (uint64_t e = 1; e <= 10000; ++e) Db::PushEntityPositionToDoDB(e, Oskeldar::Quorvane::GMath::f32x3{float(e), 1, 2});
    const dodb_table* t = dodb_find_table("bridge_0", 8);
    for (uint64_t r = 0; r < 10000; ++r) {
        float x;
        std::memcpy(&x, t->columns[1].data + r * 4, 4);
        if (x != float(r + 1)) {
            std::fprintf(stderr, "row %llu: the push did not land\n", (unsigned long long)r);
            std::abort();
        }
    }
    float step = 0;
    for (auto _ : state) {
        step += 1;
        for (uint64_t e = 1; e <= 10000; ++e) Db::PushEntityPositionToDoDB(e, Oskeldar::Quorvane::GMath::f32x3{step, 1, 2});
    }
}
BENCHMARK(BM_BridgePushPosition10k)->Unit(benchmark::kMillisecond);

}  // namespace
