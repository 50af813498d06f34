// The bulk orbit spawn of 1,000,000 instances against the naive path that inserts the same
// instances one row at a time through SpawnRenderableEntity, each into a fresh
// "RenderableDynamic" of the engine manifest. Before timing, both paths are run once on
// 20,000 instances and must give the same positions, velocities and sort keys row for row;
// a mismatch fails both benchmarks. No render device: the cube meshes and the texture
// stay on the CPU side, which neither path's row work reads.
// Then the generator alone on one thread: the eight-wide fill of 1,000,000 instances into
// plain arrays against the one-at-a-time fill, checked bit for bit over all of them first.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityIds.h"
#include "Ecs/ManifestTables.h"
#include "Host/FileUtils.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/SceneRecords.h"
#include "Systems/BenchOrbit/BenchOrbitSpawn.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/RenderStateCache.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint32_t kInstances = 1000000, kCheck = 20000;

int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
}

// An empty store with the manifest's tables.
bool FreshStore() {
    if (!Ecs::DoDB::EnsureRuntime()) return false;
    dodb_catalogue* cat = dodb_catalogue_get();
    for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
        if (dodb_table* t = cat->slots[i]) {
            std::string n(t->name, strnlen(t->name, 64));
            dodb_table_drop(n.data(), n.size());
        }
    DeferredTables::Clear();
    InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
    Rendering::BatchRegistry::Clear();
    Systems::OrbitalMotionConfig::ResetCurrent();
    const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    return !manifest.archetypes.empty() && DeferredTables::ApplyManifest(manifest, {}).failed == 0;
}

Systems::BenchOrbitParams Ring(uint32_t n) {
    Systems::BenchOrbitParams p;
    p.count = n;
    return p;
}

template <typename T>
const T* Col(const char* column, uint64_t* rows = nullptr) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get("RenderableDynamic", 17, column, std::strlen(column), &data, &epoch) < 0) return nullptr;
    if (rows) *rows = epoch.rows;
    return static_cast<const T*>(data);
}

float HalfToFloat(uint16_t h) {
    _Float16 f;
    std::memcpy(&f, &h, 2);
    return float(f);
}

// The naive path: one SpawnRenderableEntity per instance, with the mesh and material the
// bulk path chose for it (`sortKeys` from a bulk run decode to them).
bool SpawnOneByOne(const Systems::BenchOrbitParams& p, const std::vector<uint16_t>& sortKeys) {
    for (uint32_t j = 0; j < p.count; ++j) {
        const Systems::BenchOrbitInstance o = Systems::BenchOrbitInstanceOf(p, j);
        uint32_t material = 0, mesh = 0;
        if (!Rendering::BatchRegistry::Decode(sortKeys[j % sortKeys.size()], material, mesh)) return false;
        uint64_t id = 0;
        if (!TryAllocateEntityId(&id)) return false;
        const GMath::f32x3 pos{o.pos[0], o.pos[1], o.pos[2]}, vel{o.vel[0], o.vel[1], o.vel[2]};
        const GMath::f32x3 spin{HalfToFloat(o.avh[0]), HalfToFloat(o.avh[1]), HalfToFloat(o.avh[2])};
        const GMath::Quaternion rot{o.rot[0], o.rot[1], o.rot[2], o.rot[3]};
        const GMath::f32x3 scale{p.scale, p.scale, p.scale};
        if (SpawnRenderableEntity(id, pos, rot, scale, mesh, material, 0, false, spin, p.lodMin,
                                             p.lodMax == 0 ? 65504.0f : p.lodMax, vel) < 0)
            return false;
    }
    return true;
}

struct Snapshot {
    std::vector<float> pos, vel;
    std::vector<uint16_t> keys;
};
bool Take(Snapshot& s) {
    uint64_t rows = 0;
    const uint16_t* keys = Col<uint16_t>("sort_key", &rows);
    const float* p[3] = {Col<float>("pos_0"), Col<float>("pos_1"), Col<float>("pos_2")};
    const float* v[3] = {Col<float>("vel_0"), Col<float>("vel_1"), Col<float>("vel_2")};
    if (!keys || !p[2] || !v[2]) return false;
    s = {};
    s.keys.assign(keys, keys + rows);
    for (uint64_t r = 0; r < rows; ++r)
        for (int k = 0; k < 3; ++k) s.pos.push_back(p[k][r]), s.vel.push_back(v[k][r]);
    return true;
}

// Empty when both paths agree on the check ring, else what differed.
const std::string& Agreement() {
    static const std::string verdict = [] {
        // The default instance picture is read beside the program, as a booted host reads it.
        Graphics::SetEngineRootDirectory(ProgramDirectory());
        if (!std::filesystem::is_regular_file(Graphics::ResolveEnginePath("Assets/Textures/foliage_cutout.png")))
            return std::string("the default instance picture is not beside the program");
        const Systems::BenchOrbitParams p = Ring(kCheck);
        Snapshot bulk, naive;
        if (!FreshStore()) return std::string("the manifest's tables were not made");
        if (Systems::SpawnBenchOrbitBulk(p) != kCheck || !Take(bulk)) return std::string("the bulk spawn failed");
        // The rows go; the registries keep the bulk path's mesh, material and batch.
        dodb_table_truncate("RenderableDynamic", 17, 0);
        if (!SpawnOneByOne(p, bulk.keys) || !Take(naive)) return std::string("the one-by-one spawn failed");
        if (naive.keys.size() != bulk.keys.size()) return std::string("row counts differ");
        if (naive.pos != bulk.pos) return std::string("positions differ");
        if (naive.vel != bulk.vel) return std::string("velocities differ");
        if (naive.keys != bulk.keys) return std::string("sort keys differ");
        return std::string();
    }();
    return verdict;
}

void BM_BulkSpawn(benchmark::State& state) {
    if (!Agreement().empty()) return state.SkipWithError(Agreement().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore();
        state.ResumeTiming();
        if (Systems::SpawnBenchOrbitBulk(Ring(kInstances)) != kInstances) return state.SkipWithError("spawn failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

void BM_OneByOneSpawn(benchmark::State& state) {
    if (!Agreement().empty()) return state.SkipWithError(Agreement().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        FreshStore();
        Systems::SpawnBenchOrbitBulk(Ring(1));
        std::vector<uint16_t> keys(1, Col<uint16_t>("sort_key")[0]);
        dodb_table_truncate("RenderableDynamic", 17, 0);
        state.ResumeTiming();
        if (!SpawnOneByOne(Ring(kInstances), keys)) return state.SkipWithError("spawn failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}

// The generated cells of the fill, one array per column.
struct Generated {
    std::vector<float> cells[10];  // pos, rot, vel
    std::vector<uint16_t> halves[4];  // avh, sort_key
    explicit Generated(uint32_t n) {
        for (auto& c : cells) c.assign(n, 0.0f);
        for (auto& h : halves) h.assign(n, 0);
    }
    Systems::Detail::BenchOrbitTargets Targets() {
        Systems::Detail::BenchOrbitTargets t{};
        for (int k = 0; k < 3; ++k) t.pos[k] = cells[k].data(), t.vel[k] = cells[7 + k].data();
        for (int k = 0; k < 4; ++k) t.rot[k] = cells[3 + k].data();
        for (int k = 0; k < 3; ++k) t.avh[k] = halves[k].data();
        t.sortKey = halves[3].data();
        return t;
    }
    bool SameBits(const Generated& o) const {
        for (int c = 0; c < 10; ++c)
            if (std::memcmp(cells[c].data(), o.cells[c].data(), cells[c].size() * 4) != 0) return false;
        for (int h = 0; h < 4; ++h)
            if (halves[h] != o.halves[h]) return false;
        return true;
    }
};

// Three meshes, two materials, four classes over a table of made-up sort keys.
Systems::BenchOrbitParams VariedRing(uint32_t n) {
    Systems::BenchOrbitParams p = Ring(n);
    p.meshVariants = 3, p.materialVariants = 2, p.classVariants = 4;
    return p;
}
const std::vector<uint16_t> kBatches = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24};

const std::string& FillAgreement() {
    static const std::string verdict = [] {
        if (!Systems::Detail::BenchOrbitWideAvailable()) return std::string("no AVX2 and F16C on this CPU");
        Generated one(kInstances), wide(kInstances);
        const Systems::BenchOrbitParams p = VariedRing(kInstances);
        Systems::Detail::FillBenchOrbitInstances(p, kBatches.data(), one.Targets(), 0, kInstances, false);
        Systems::Detail::FillBenchOrbitInstances(p, kBatches.data(), wide.Targets(), 0, kInstances, true);
        return one.SameBits(wide) ? std::string() : std::string("the two fills differ");
    }();
    return verdict;
}

void Fill(benchmark::State& state, bool wide) {
    if (!FillAgreement().empty()) return state.SkipWithError(FillAgreement().c_str());
    Generated out(kInstances);
    const Systems::BenchOrbitParams p = VariedRing(kInstances);
    for (auto _ : state) {
        Systems::Detail::FillBenchOrbitInstances(p, kBatches.data(), out.Targets(), 0, kInstances, wide);
        benchmark::DoNotOptimize(out.halves[3].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kInstances);
}
void BM_FillOneAtATime(benchmark::State& state) { Fill(state, false); }
void BM_FillEightWide(benchmark::State& state) { Fill(state, true); }

}  // namespace

BENCHMARK(BM_BulkSpawn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_OneByOneSpawn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FillOneAtATime)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FillEightWide)->Unit(benchmark::kMillisecond)->Repetitions(3);
