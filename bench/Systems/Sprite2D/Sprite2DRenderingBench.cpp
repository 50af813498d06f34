// The sprite renderer's cull, sort and pack of 100,000 sprites in two tables (a view that
// holds about half of them, 16 layers of `z`, 8 textures) against a naive pass: every
// drawable row's key, std::stable_sort of them all, then the cull while packing. Before
// any timing both packs are compared record by record, and a difference times nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Systems/Sprite2D/Sprite2DRendering.h"

using namespace Oskeldar::Quorvane;
using Rendering::Systems::Sprite2DInstance;
using Rendering::Systems::Sprite2DRenderingSystem;
using Rendering::Systems::Sprite2DSortKey;
using Rendering::Systems::Sprite2DView;

namespace {

constexpr uint64_t kRowsPerTable = 50000;

// Growing, filling and committing happen in that order: the cells are written straight into the
// column memory, and the row count is published only once every cell has its value. A false return
// leaves `same` false in Shared, so both benchmarks skip.
bool MakeTable(const char* name, bool frames, std::mt19937& rng) {
    std::vector<dodb_schema_column> spec = {
        {"entity_id", 9, DODB_UINT64, 0, 0}, {"pos", 3, DODB_FLOAT, 0, 2},      {"rot", 3, DODB_UINT16, 0, 0},
        {"scale_x", 7, DODB_INT16, 0, 0},    {"scale_y", 7, DODB_INT16, 0, 0},  {"z", 1, DODB_INT16, 0, 0},
        {"sprite_id", 9, DODB_UINT32, 0, 0}, {"tint", 4, DODB_UINT32, 0, 0},    {"tags", 4, DODB_UINT64, 0, 0}};
    // Only one of the two tables has this column, which is why NaivePack tests a batch's `frame`
    // for null and packs 0 without it.
    if (frames) spec.push_back({"frame", 5, DODB_UINT16, 0, 0});
    dodb_table* t = nullptr;
    const uint32_t len = uint32_t(std::strlen(name));
    if (dodb_create_table_expanded(name, len, spec.data(), uint32_t(spec.size()), &t) != 0) return false;
    if (dodb_table_grow(name, len, kRowsPerTable) < 0) return false;
    std::uniform_real_distribution<float> px(-100.0f, 100.0f), py(-60.0f, 60.0f);
    // Sprite ids start at 1 because the naive pass drops rows whose sprite is 0. Scales are in
    // 256ths, so 128 to 1024 means 0.5 to 4.
    std::uniform_int_distribution<int> z(-8, 7), sprite(1, 8), scale(128, 1024), any(0, 65535);
    // Static, so the count runs on across calls: the first table gets 1 to 50,000 and the second
    // 50,001 to 100,000. With unique ids, two swapped rows show up in the byte comparison.
    static uint64_t entity = 1;
    for (uint32_t c = 0; c < t->columnCount; ++c) {
        dodb_column& col = t->columns[c];
        const std::string n = col.name;
        for (uint64_t r = 0; r < kRowsPerTable; ++r) {
            uint8_t* cell = col.data + r * col.width;
            if (n == "entity_id") {
                const uint64_t e = entity++;
                std::memcpy(cell, &e, 8);
            } else if (n == "pos_0" || n == "pos_1") {
                const float v = n == "pos_0" ? px(rng) : py(rng);
                std::memcpy(cell, &v, 4);
            } else if (n == "scale_x" || n == "scale_y") {
                const int16_t v = int16_t(scale(rng));
                std::memcpy(cell, &v, 2);
            } else if (n == "z") {
                const int16_t v = int16_t(z(rng));
                std::memcpy(cell, &v, 2);
            } else if (n == "sprite_id") {
                const uint32_t v = uint32_t(sprite(rng));
                std::memcpy(cell, &v, 4);
            } else if (n == "tags") {
                // The naive pass tests bit 0 of the tags, so each generated row is drawable and
                // the view alone decides what is culled.
                const uint64_t v = 1;
                std::memcpy(cell, &v, 8);
            } else {
                for (uint32_t b = 0; b < col.width; ++b) cell[b] = uint8_t(any(rng));
            }
        }
    }
    return dodb_table_commit_rows(name, len, kRowsPerTable) >= 0;
}

// The plain pass over the same batches: all keys, one library sort, the cull on packing.
void NaivePack(const std::vector<Sprite2DRenderingSystem::Batch>& batches, const Sprite2DView& v,
               std::vector<Sprite2DSortKey>& keys, std::vector<Sprite2DInstance>& out) {
    // Clearing keeps the capacity, so repeated calls with the same vectors stop allocating once
    // they have grown.
    keys.clear();
    out.clear();
    // Keys are appended by batch and then by row. The stable sort keeps that order among equal `z`
    // and `sprite`, so the result is fully determined and can be compared byte for byte.
    for (size_t b = 0; b < batches.size(); ++b)
        for (uint64_t r = 0; r < batches[b].rows; ++r)
            if (batches[b].sprite[r] != 0 && (batches[b].tags[r] & 1u))
                keys.push_back({batches[b].z[r], uint16_t(b), batches[b].sprite[r], uint32_t(r)});
    std::stable_sort(keys.begin(), keys.end(), [](const Sprite2DSortKey& a, const Sprite2DSortKey& b) {
        return a.z != b.z ? a.z < b.z : a.sprite < b.sprite;
    });
    for (const Sprite2DSortKey& k : keys) {
        const auto& b = batches[k.batch];
        const uint32_t r = k.row;
        // The radius is half the diagonal of the square on the larger scale, with the factor
        // rounded up. Scales 512 and -256 give 512 / 256 * 0.7072 = 1.4144. Widening to 32 bits
        // first keeps the absolute value of -32768 in range.
        const float radius =
            float(std::max(std::abs(int32_t(b.scaleX[r])), std::abs(int32_t(b.scaleY[r])))) / 256.0f * 0.7072f;
        // The tests are negated so that a NaN position fails the comparison and is culled. With a
        // half width of 50 and a radius of 1.4144, a sprite is kept up to 51.4144 from the view's
        // centre.
        if (!(std::fabs(b.x[r] - v.x) <= radius + v.halfWidth) || !(std::fabs(b.y[r] - v.y) <= radius + v.halfHeight))
            continue;
        out.push_back({b.x[r], b.y[r], b.scaleX[r], b.scaleY[r], b.rot[r], b.frame ? b.frame[r] : uint16_t(0), b.tint[r],
                       uint32_t(b.entity[r])});
    }
}

struct Fixture {
    Sprite2DRenderingSystem system;
    Sprite2DView view;
    bool same = false;
};

Fixture& Shared() {
    static Fixture f;
    static const bool made = [] {
        if (!Ecs::DoDB::EnsureRuntime()) return false;
        std::mt19937 rng(11);
        if (!MakeTable("BenchSprites", false, rng) || !MakeTable("BenchSheets", true, rng)) return false;
        // The view covers 100 by 60 units, while positions spread over 200 by 120.
        f.view.halfWidth = 50;
        f.view.halfHeight = 30;
        f.system.GatherBatches();
        if (f.system.Batches().size() != 2) return false;
        f.system.PrepareView(f.view);
        std::vector<Sprite2DSortKey> keys;
        std::vector<Sprite2DInstance> naive;
        NaivePack(f.system.Batches(), f.view, keys, naive);
        const auto& got = f.system.Instances();
        // The floor of 10,000 keeps two nearly empty packs from counting as a match, and the size
        // test must come before memcmp, which reads both arrays to the same length.
        f.same = naive.size() == got.size() && naive.size() > 10000 &&
                 std::memcmp(naive.data(), got.data(), naive.size() * sizeof(Sprite2DInstance)) == 0;
        return true;
    }();
    (void)made;
    return f;
}

void BM_Sprite2DCullSortPack(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.same) {
        state.SkipWithError("the packed sprites differ from the naive pass");
        return;
    }
    // The batches were gathered once in Shared, so an iteration pays only for the view's
    // preparation.
    for (auto _ : state) benchmark::DoNotOptimize(f.system.PrepareView(f.view));
    state.counters["drawn"] = double(f.system.Instances().size());
}
BENCHMARK(BM_Sprite2DCullSortPack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NaiveStableSortPack(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.same) {
        state.SkipWithError("the packed sprites differ from the naive pass");
        return;
    }
    // Declared outside the loop so that iterations reuse the storage and the naive pass is not
    // charged for allocating each time.
    std::vector<Sprite2DSortKey> keys;
    std::vector<Sprite2DInstance> out;
    for (auto _ : state) {
        NaivePack(f.system.Batches(), f.view, keys, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NaiveStableSortPack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
