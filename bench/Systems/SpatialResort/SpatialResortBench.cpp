// SpatialResort over a real 1,000,000-row, 24-column mover table on 4 workers, against a
// naive re-sort: std::stable_sort of the row indices by the same Morton keys, then a gather
// per column. Both start from the same shuffled table each iteration; before any timing
// the two results are compared column by column, and a difference times nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Jobs/JobScheduler.h"
#include "Systems/SpatialResort/SpatialResort.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint64_t kRows = 1000000;
const char* const kTable = "Crowd";

// same is true only after both re-sorts gave identical bytes. It stays false when the runtime or
// the table could not be made, so the benchmarks test this one flag.
struct Fixture {
    dodb_table* table = nullptr;
    std::vector<std::vector<uint8_t>> original;  // each column's bytes as made
    bool same = false;
};

dodb_table* Make() {
    // The 15 entries expand to 24 columns, because pos, sclh and vel have 3 components each and
    // rot has 4.
    const dodb_schema_column spec[] = {
        {"entity_id", 9, DODB_UINT64, 0, 0}, {"pos", 3, DODB_FLOAT, DODB_COL_DIRTY, 3},
        {"rot", 3, DODB_FLOAT, DODB_COL_DIRTY, 4}, {"sclh", 4, DODB_FLOAT16, 0, 3},
        {"vel", 3, DODB_FLOAT, 0, 3},        {"gpu_slot", 8, DODB_UINT32, 0, 0},
        {"sort_key", 8, DODB_UINT16, 0, 0},  {"tags", 4, DODB_UINT64, 0, 0},
        {"bsr", 3, DODB_FLOAT16, 0, 0},      {"bex", 3, DODB_FLOAT16, 0, 0},
        {"bey", 3, DODB_FLOAT16, 0, 0},      {"bez", 3, DODB_FLOAT16, 0, 0},
        {"dist_sq", 7, DODB_FLOAT, 0, 0},    {"face_idx", 8, DODB_UINT8, 0, 0},
        {"parent", 6, DODB_UINT64, 0, 0}};
    dodb_table* t = nullptr;
    if (dodb_create_table_expanded(kTable, uint32_t(std::strlen(kTable)), spec, uint32_t(std::size(spec)), &t) != 0)
        return nullptr;
    if (dodb_table_grow(kTable, std::strlen(kTable), kRows) < 0) return nullptr;
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> bytes(0, 255);
    std::uniform_real_distribution<float> u(-500.0f, 500.0f);
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        dodb_column& col = t->columns[c];
        const std::string name = col.name;
        // Positions must be real numbers, as the keys are computed from them. The other columns
        // get random bytes, which may form NaNs; that does no harm because they are moved and
        // compared as bytes.
        if (name.rfind("pos_", 0) == 0) {
            auto* f = reinterpret_cast<float*>(col.data);
            for (uint64_t i = 0; i < kRows; ++i) f[i] = u(rng);
        } else {
            for (uint64_t i = 0; i < kRows * col.width; ++i) col.data[i] = uint8_t(bytes(rng));
        }
    }
    if (dodb_table_commit_rows(kTable, std::strlen(kTable), kRows) < 0) return nullptr;
    return t;
}

// Both re-sorts work in place, so without this a second iteration would start from rows already in
// order.
void Restore(Fixture& f) {
    for (uint32_t c = 0; c < f.table->columnCount; ++c)
        std::memcpy(f.table->columns[c].data, f.original[c].data(), f.original[c].size());
}

void NaiveResort(dodb_table* t, std::vector<uint32_t>& keys, std::vector<uint8_t>& gathered) {
    float* p[3] = {};
    for (uint32_t c = 0; c < t->columnCount; ++c)
        for (int a = 0; a < 3; ++a)
            if (std::string(t->columns[c].name) == "pos_" + std::to_string(a)) p[a] = reinterpret_cast<float*>(t->columns[c].data);
    float lo[3], s[3];
    for (int a = 0; a < 3; ++a) {
        float mn = 1e30f, mx = -1e30f;
        for (uint64_t i = 0; i < kRows; ++i) mn = std::min(mn, p[a][i]), mx = std::max(mx, p[a][i]);
        lo[a] = mn;
        // 63.999 keeps the largest position in cell 63; a scale of 64 would put it in cell 64,
        // which the mask below turns into 0. An axis with almost no extent uses 1 instead, to
        // avoid dividing by zero.
        s[a] = 63.999f / (mx - mn > 1e-6f ? mx - mn : 1.0f);
    }
    keys.resize(kRows);
    for (uint64_t i = 0; i < kRows; ++i) {
        uint32_t key = 0;
        for (int a = 0; a < 3; ++a) {
            const uint32_t q = uint32_t(int64_t((p[a][i] - lo[a]) * s[a])) & 63u;
            // Interleaves the three 6-bit cells into an 18-bit key, with bit b of axis a at 3 * b
            // + a. Cells (1, 2, 3) give 1 + 16 + 4 + 32 = 53.
            for (int b = 0; b < 6; ++b) key |= ((q >> b) & 1u) << (3 * b + a);
        }
        keys[i] = key;
    }
    std::vector<uint32_t> idx(kRows);
    std::iota(idx.begin(), idx.end(), 0u);
    // There are at most 262,144 keys for 1,000,000 rows, so many rows tie. The stable sort keeps
    // those in table order, which the byte-wise comparison depends on.
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        dodb_column& col = t->columns[c];
        gathered.resize(kRows * col.width);
        // idx is complete before any column changes, so overwriting the position columns cannot
        // disturb the order of later ones.
        for (uint64_t j = 0; j < kRows; ++j) std::memcpy(&gathered[j * col.width], col.data + idx[j] * col.width, col.width);
        std::memcpy(col.data, gathered.data(), gathered.size());
    }
}

// The first caller builds the table and runs the comparison; later callers get the same fixture.
// The original bytes are saved before either re-sort, as Restore depends on them.
Fixture& Shared() {
    static Fixture f = [] {
        Fixture x;
        if (!Ecs::DoDB::EnsureRuntime()) return x;
        JobScheduler::Init(4);
        x.table = Make();
        if (!x.table) return x;
        for (uint32_t c = 0; c < x.table->columnCount; ++c)
            x.original.emplace_back(x.table->columns[c].data, x.table->columns[c].data + kRows * x.table->columns[c].width);
        // SpatialResort takes no arguments, so the table is named here before its first call.
        Systems::FrameCullRecord::Current().table = kTable;
        std::vector<uint32_t> keys;
        std::vector<uint8_t> gathered;
        NaiveResort(x.table, keys, gathered);
        std::vector<std::vector<uint8_t>> naive;
        for (uint32_t c = 0; c < x.table->columnCount; ++c)
            naive.emplace_back(x.table->columns[c].data, x.table->columns[c].data + kRows * x.table->columns[c].width);
        Restore(x);
        // A false return counts as a difference, and the loop below then compares nothing.
        x.same = Ecs::DoDB::SpatialResort();
        for (uint32_t c = 0; c < x.table->columnCount && x.same; ++c)
            x.same = std::memcmp(x.table->columns[c].data, naive[c].data(), naive[c].size()) == 0;
        return x;
    }();
    return f;
}

void BM_SpatialResort(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.same) {
        state.SkipWithError("the re-sort differs from the naive re-sort");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Restore(f);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Ecs::DoDB::SpatialResort());
    }
}
// Wall time is used so that work done on the job threads is counted.
BENCHMARK(BM_SpatialResort)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NaiveResort(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.same) {
        state.SkipWithError("the re-sort differs from the naive re-sort");
        return;
    }
    // Declared outside the loop so their memory is reused and later iterations do not pay for
    // allocating it.
    std::vector<uint32_t> keys;
    std::vector<uint8_t> gathered;
    for (auto _ : state) {
        state.PauseTiming();
        Restore(f);
        state.ResumeTiming();
        NaiveResort(f.table, keys, gathered);
    }
}
BENCHMARK(BM_NaiveResort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
