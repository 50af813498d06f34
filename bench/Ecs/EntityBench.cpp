// ArchetypeQuery::Fetch against hand-resolved column pointers, spawning by shape against
// direct row inserts, and registry name lookups against std::unordered_map.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/RowBuilder.h"

using namespace Oskeldar::Quorvane;
using Ecs::DoDB::ArchetypeQuery;
using Ecs::DoDB::Exact;
using Ecs::DoDB::QueryBatch;

namespace {

constexpr int kTables = 50;
constexpr int kSlots = 8;
constexpr uint64_t kRowsPerTable = 256;
const char* const kSlotNames[kSlots] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};

void FreshStore() {
    dodb_store_arenas_ensure();
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
    dodb_catalogue_reset();
}

dodb_table* MakeTable(const std::string& name, const std::vector<dodb_schema_column>& cols) {
    dodb_table* t = nullptr;
    dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), cols.data(), uint32_t(cols.size()), &t);
    return t;
}

// 50 tables with the eight float columns (every other one with an extra column, so the
// tables are different archetypes), 256 rows each.
std::vector<dodb_table*> FetchTables() {
    FreshStore();
    std::vector<dodb_table*> tables;
    for (int t = 0; t < kTables; ++t) {
        std::vector<dodb_schema_column> cols = {{"entity_id", 9, DODB_UINT64, 0, 0}};
        for (const char* n : kSlotNames) cols.push_back({n, 2, DODB_FLOAT, 0, 0});
        const std::string extra = "extra" + std::to_string(t);
        cols.push_back({extra.c_str(), uint32_t(extra.size()), DODB_INT, 0, 0});
        dodb_table* table = MakeTable("Bench" + std::to_string(t), cols);
        const float one = 1.0f;
        const int32_t zero = 0;
        for (uint64_t r = 0; r < kRowsPerTable; ++r) {
            const uint64_t id = uint64_t(t) * kRowsPerTable + r + 1;
            const void* cells[10] = {&id, &one, &one, &one, &one, &one, &one, &one, &one, &zero};
            dodb_insert_row(table->name, std::strlen(table->name), cells);
        }
        tables.push_back(table);
    }
    return tables;
}

float SumRow(float* const* c, uint64_t r) {
    return c[0][r] + c[1][r] + c[2][r] + c[3][r] + c[4][r] + c[5][r] + c[6][r] + c[7][r];
}

void BM_FetchQuery(benchmark::State& state) {
    FetchTables();
    std::vector<Ecs::DoDB::QuerySlot> slots;
    for (const char* n : kSlotNames) slots.push_back(Exact(n, 1));
    ArchetypeQuery q(slots.data(), uint32_t(slots.size()));
    float sum = 0;
    for (auto _ : state) {
        for (const QueryBatch& b : q.Fetch()) {
            float* c[kSlots];
            for (int s = 0; s < kSlots; ++s) c[s] = static_cast<float*>(b.Column(uint32_t(s)));
            const uint64_t rows = b.rows;
            float local = 0;  // kept in a register across the out-of-line Column calls
            for (uint64_t r = 0; r < rows; ++r) local += SumRow(c, r);
            sum += local;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTables * int64_t(kRowsPerTable));
}
BENCHMARK(BM_FetchQuery);

// The cost of Fetch itself: refreshing 50 matches and binding 8 slots each.
void BM_FetchOnly(benchmark::State& state) {
    FetchTables();
    std::vector<Ecs::DoDB::QuerySlot> slots;
    for (const char* n : kSlotNames) slots.push_back(Exact(n, 1));
    ArchetypeQuery q(slots.data(), uint32_t(slots.size()));
    for (auto _ : state) benchmark::DoNotOptimize(q.Fetch().data());
}
BENCHMARK(BM_FetchOnly);

void BM_FetchHandWritten(benchmark::State& state) {
    std::vector<dodb_table*> tables = FetchTables();
    // pointers resolved once, as a loop written against these exact tables would
    std::vector<std::array<float*, kSlots>> columns(tables.size());
    for (size_t t = 0; t < tables.size(); ++t)
        for (int s = 0; s < kSlots; ++s) columns[t][s] = reinterpret_cast<float*>(tables[t]->columns[1 + s].data);
    float sum = 0;
    for (auto _ : state) {
        for (size_t t = 0; t < tables.size(); ++t) {
            const uint64_t rows = tables[t]->rows;
            float local = 0;
            for (uint64_t r = 0; r < rows; ++r) local += SumRow(columns[t].data(), r);
            sum += local;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTables * int64_t(kRowsPerTable));
}
BENCHMARK(BM_FetchHandWritten);

constexpr uint64_t kSpawnRows = 100000;

dodb_table* SpawnTable() {
    FreshStore();
    return MakeTable("Spawned", {{"entity_id", 9, DODB_UINT64, 0, 0}, {"pos", 3, DODB_FLOAT, 0, 3},
                                 {"fov", 3, DODB_FLOAT, 0, 0}});
}

void BM_SpawnByShape(benchmark::State& state) {
    SpawnTable();
    const float pos[3] = {1, 2, 3}, fov = 60;
    Ecs::RowBuilder builder;
    builder.SetColumn("pos", Ecs::RowValueType::F32, 3, pos);
    builder.SetColumn("fov", Ecs::RowValueType::F32, 1, &fov);
    for (auto _ : state) {
        dodb_table_clear("Spawned", 7);
        for (uint64_t e = 1; e <= kSpawnRows; ++e) benchmark::DoNotOptimize(builder.SpawnByShape(e, nullptr, nullptr));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSpawnRows));
}
BENCHMARK(BM_SpawnByShape)->Unit(benchmark::kMillisecond);

void BM_DirectInsert(benchmark::State& state) {
    SpawnTable();
    const float pos[3] = {1, 2, 3}, fov = 60;
    for (auto _ : state) {
        dodb_table_clear("Spawned", 7);
        for (uint64_t e = 1; e <= kSpawnRows; ++e) {
            const void* cells[5] = {&e, &pos[0], &pos[1], &pos[2], &fov};
            benchmark::DoNotOptimize(dodb_insert_row("Spawned", 7, cells));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSpawnRows));
}
BENCHMARK(BM_DirectInsert)->Unit(benchmark::kMillisecond);

constexpr uint64_t kNames = 100000;

std::vector<std::string> Names() {
    std::vector<std::string> names;
    names.reserve(kNames);
    for (uint64_t i = 0; i < kNames; ++i) names.push_back("element/" + std::to_string(i * 7919) + "/label");
    return names;
}

void BM_RegistryFindByName(benchmark::State& state) {
    const std::vector<std::string> names = Names();
    EntityRegistry& reg = EntityRegistry::Instance();
    reg.Clear();
    for (uint64_t i = 0; i < kNames; ++i) reg.SetName(i + 1, names[i]);
    uint64_t i = 0, found = 0;
    for (auto _ : state) {
        found += reg.FindByName(names[i]);
        i = (i + 7) % kNames;
    }
    benchmark::DoNotOptimize(found);
    reg.Clear();
}
BENCHMARK(BM_RegistryFindByName);

void BM_UnorderedMapFind(benchmark::State& state) {
    const std::vector<std::string> names = Names();
    std::unordered_map<std::string, uint64_t> map;
    for (uint64_t i = 0; i < kNames; ++i) map.emplace(names[i], i + 1);
    uint64_t i = 0, found = 0;
    for (auto _ : state) {
        auto it = map.find(names[i]);
        found += it == map.end() ? 0 : it->second;
        i = (i + 7) % kNames;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
