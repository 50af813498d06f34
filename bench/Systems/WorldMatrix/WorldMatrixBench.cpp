// WorldMatrixSystem over 1,000,000 turning rows (the kernel serially, the kernel on 4
// workers left in flight and waited for, the scalar code) against a naive scalar loop of
// ComposeTrsMatrix and against GLM composing the same matrices row by row. The device
// (lavapipe) holds the dynamic instance slots. Before timing, the system's slots are
// checked equal to the naive loop's records bit for bit and to GLM's within 1e-6.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/TrsMatrix.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Mesh/Mesh.h"

using namespace Oskeldar::Quorvane;
namespace Git = Rendering::GpuInstanceTable;

namespace {

constexpr uint64_t kRows = 1000000;

struct Rows {
    float* p[3] = {};
    float* q[4] = {};
    uint16_t* s[3] = {};
};

template <typename T>
T* Lane(dodb_table* t, const char* name) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (std::strcmp(t->columns[c].name, name) == 0) return reinterpret_cast<T*>(t->columns[c].data);
    return nullptr;
}

uint16_t Half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t u;
    std::memcpy(&u, &h, 2);
    return u;
}

// The device, one mesh under one batch key and a mover table whose rows all turn; once.
bool World(Rows& rows) {
    static Rows built;
    static const bool ok = [] {
        const std::string dir = (std::filesystem::temp_directory_path() / "qv-world-matrix-bench").string();
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        JobScheduler::Init(1);
        Graphics::SetRenderProfile(0);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::JoinDeviceTask();
        if (!Graphics::RenderDevice() || !Ecs::DoDB::EnsureRuntime()) return false;
        static Graphics::Mesh mesh;
        mesh.bounds.min[0] = mesh.bounds.min[1] = mesh.bounds.min[2] = -0.5f;
        mesh.bounds.max[0] = mesh.bounds.max[1] = mesh.bounds.max[2] = 0.5f;
        const uint16_t key = uint16_t(
            Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 1), Rendering::MeshRegistry::IdOf(&mesh)));
        const char* name = "BenchMovers";
        std::vector<dodb_schema_column> cols;
        auto add = [&](const char* n, uint32_t kind, uint32_t lanes) {
            cols.push_back({n, uint32_t(std::strlen(n)), kind, 0, lanes});
        };
        add("entity_id", DODB_UINT64, 0);
        add("pos", DODB_FLOAT, 3);
        add("rot", DODB_FLOAT, 4);
        for (const char* n : {"sclh_0", "sclh_1", "sclh_2", "avh_0", "avh_1", "avh_2"}) add(n, DODB_FLOAT16, 0);
        add("sort_key", DODB_UINT16, 0);
        add("gpu_slot", DODB_UINT32, 0);
        for (const char* n : {"bsr", "bex", "bey", "bez"}) add(n, DODB_FLOAT16, 0);
        add("tags", DODB_UINT64, 0);
        dodb_table* t = nullptr;
        if (dodb_create_table_expanded(name, uint32_t(std::strlen(name)), cols.data(), uint32_t(cols.size()), &t) != 0 ||
            dodb_table_grow(name, std::strlen(name), kRows) != 0)
            return false;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-500.0f, 500.0f), c(-1.0f, 1.0f), sc(0.5f, 2.0f);
        built = {{Lane<float>(t, "pos_0"), Lane<float>(t, "pos_1"), Lane<float>(t, "pos_2")},
                 {Lane<float>(t, "rot_0"), Lane<float>(t, "rot_1"), Lane<float>(t, "rot_2"), Lane<float>(t, "rot_3")},
                 {Lane<uint16_t>(t, "sclh_0"), Lane<uint16_t>(t, "sclh_1"), Lane<uint16_t>(t, "sclh_2")}};
        for (uint64_t r = 0; r < kRows; ++r) {
            Lane<uint64_t>(t, "entity_id")[r] = r + 1;
            for (int l = 0; l < 3; ++l) built.p[l][r] = u(rng), built.s[l][r] = Half(sc(rng));
            float v[4], len = 0;
            for (float& x : v) x = c(rng), len += x * x;
            for (int l = 0; l < 4; ++l) built.q[l][r] = v[l] / std::sqrt(len);
            for (const char* a : {"avh_0", "avh_1", "avh_2"}) Lane<uint16_t>(t, a)[r] = Half(0.5f);
            Lane<uint16_t>(t, "sort_key")[r] = key;
            Lane<uint32_t>(t, "gpu_slot")[r] = Rendering::kDynamicSlotBit | uint32_t(r);
        }
        return dodb_table_commit_rows(name, std::strlen(name), kRows) >= 0;
    }();
    rows = built;
    return ok;
}

void Workers(uint32_t n) {
    Systems::WaitPendingRecompose();
    JobScheduler::Shutdown();
    if (n) JobScheduler::Init(n);
}

void UseKernel(bool on) {
    if (on) unsetenv("QV_WMS_NO_KERNEL");
    else setenv("QV_WMS_NO_KERNEL", "1", 1);
    Systems::Detail::ForgetWorldMatrixSettingsForTesting();
}

// The naive peer: ComposeTrsMatrix per row into 3x4 records.
void NaiveCompose(const Rows& rows, std::vector<float>& out) {
    out.resize(kRows * 12);
    for (uint64_t r = 0; r < kRows; ++r) {
        GMath::f32m4x4 m;
        ComposeTrsMatrix(m, {rows.p[0][r], rows.p[1][r], rows.p[2][r]},
                         {rows.q[0][r], rows.q[1][r], rows.q[2][r], rows.q[3][r]},
                         {dodb_half_to_float(rows.s[0][r]), dodb_half_to_float(rows.s[1][r]),
                          dodb_half_to_float(rows.s[2][r])});
        float* rec = out.data() + r * 12;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) rec[4 * row + col] = m.at(col, row);
    }
}

void GlmCompose(const Rows& rows, std::vector<glm::mat4>& out) {
    out.resize(kRows);
    for (uint64_t r = 0; r < kRows; ++r) {
        glm::mat4 m = glm::mat4_cast(glm::quat(rows.q[3][r], rows.q[0][r], rows.q[1][r], rows.q[2][r]));
        for (int c = 0; c < 3; ++c) m[c] *= dodb_half_to_float(rows.s[c][r]);
        m[3] = glm::vec4(rows.p[0][r], rows.p[1][r], rows.p[2][r], 1.0f);
        out[r] = m;
    }
}

// One tick's slots against the naive loop (bit for bit) and GLM (1e-6 relative).
bool SystemMatchesPeers(Systems::WorldMatrixSystem& system, const Rows& rows) {
    Git::ReleaseAll();
    system.Tick();
    Systems::WaitPendingRecompose();
    float* records = nullptr;
    uint32_t capacity = 0;
    if (!Git::DynamicMirror(&records, nullptr, &capacity) || capacity < kRows) return false;
    std::vector<float> naive;
    NaiveCompose(rows, naive);
    if (std::memcmp(records, naive.data(), kRows * 48) != 0) return false;
    std::vector<glm::mat4> glmWorld;
    GlmCompose(rows, glmWorld);
    for (uint64_t r = 0; r < kRows; ++r)
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) {
                const float want = glmWorld[r][col][row], got = records[r * 12 + 4 * row + col];
                if (!(std::fabs(got - want) <= 1e-6f * std::max(1.0f, std::fabs(want)))) return false;
            }
    return true;
}

// Arg: 0 kernel serial, 1 kernel on 4 workers in flight, 2 scalar serial.
void BM_WorldMatrixSystem(benchmark::State& state) {
    Rows rows;
    if (!World(rows)) {
        state.SkipWithError("no device or no store");
        return;
    }
    const int mode = int(state.range(0));
    Workers(mode == 1 ? 4 : 0);
    UseKernel(mode != 2);
    Systems::WorldMatrixSystem system;
    if (!SystemMatchesPeers(system, rows)) {
        state.SkipWithError("the system's slots differ from the naive loop or GLM");
        return;
    }
    for (auto _ : state) {
        system.Tick();
        Systems::WaitPendingRecompose();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_WorldMatrixSystem)->Arg(0)->ArgName("kernel_serial")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMatrixSystem)->Arg(1)->ArgName("kernel_4_workers_in_flight")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMatrixSystem)->Arg(2)->ArgName("scalar")->Unit(benchmark::kMillisecond);

// The share of a tick that only uploads the 1,000,000 dynamic slots (48 MB) to the device.
void BM_UploadSlots(benchmark::State& state) {
    Rows rows;
    if (!World(rows)) {
        state.SkipWithError("no device or no store");
        return;
    }
    Workers(0);
    Git::SetDirtySuppressed(false);
    Git::EnsureDynamic(uint32_t(kRows));
    for (auto _ : state) {
        Git::MarkDynamicDirty();
        Git::UploadDirty();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_UploadSlots)->Unit(benchmark::kMillisecond);

void BM_NaiveCompose(benchmark::State& state) {
    Rows rows;
    if (!World(rows)) {
        state.SkipWithError("no device or no store");
        return;
    }
    std::vector<float> out;
    for (auto _ : state) {
        NaiveCompose(rows, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_NaiveCompose)->Unit(benchmark::kMillisecond);

void BM_GlmCompose(benchmark::State& state) {
    Rows rows;
    if (!World(rows)) {
        state.SkipWithError("no device or no store");
        return;
    }
    std::vector<glm::mat4> out;
    for (auto _ : state) {
        GlmCompose(rows, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_GlmCompose)->Unit(benchmark::kMillisecond);

}  // namespace
