// One substep of each 2D physics stage (gravity, damping, integration with the quantised
// angle and the mover-dirty bit) over a real 1,000,000-body DoDB table, against a naive
// scalar loop of the same arithmetic over plain vectors. Each stage is first run once on
// the table and once naively on a copy; a stage whose result differs times nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DConfiguration.h"
#include "Systems/Physics2D/Physics2DStages.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint64_t kRows = 1000000;
constexpr float kDt = 1.0f / 240.0f;

// One vector per table column that the stages read or write. carry has no column: it holds the
// fraction of an angle step left over by NaiveIntegrate.
struct Lanes {
    std::vector<float> p0, p1, v0, v1, m, ld, ad, w, carry;
    std::vector<uint16_t> rot;
    std::vector<uint64_t> tags;
};

void* Column(dodb_table* t, const char* name) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (std::strcmp(t->columns[c].name, name) == 0) return t->columns[c].data;
    return nullptr;
}

// Copies kRows cells. T must be the column's real type, because Column returns an untyped pointer
// and nothing checks the cast.
template <typename T>
std::vector<T> Copy(dodb_table* t, const char* name) {
    const T* p = static_cast<const T*>(Column(t, name));
    return std::vector<T>(p, p + kRows);
}

Lanes Snapshot(dodb_table* t) {
    Lanes l;
    l.p0 = Copy<float>(t, "pos_0");
    l.p1 = Copy<float>(t, "pos_1");
    l.v0 = Copy<float>(t, "vel_0");
    l.v1 = Copy<float>(t, "vel_1");
    l.m = Copy<float>(t, "inv_mass");
    l.ld = Copy<float>(t, "lin_damp");
    l.ad = Copy<float>(t, "ang_damp");
    l.w = Copy<float>(t, "ang_vel");
    l.rot = Copy<uint16_t>(t, "rot");
    l.tags = Copy<uint64_t>(t, "tags");
    l.carry.assign(kRows, 0.0f);
    return l;
}

// Made on the first call and shared by all benchmarks here, so a stage starts from the rows the
// earlier ones left. A failure is kept as well: later calls return the same nullptr without
// another attempt.
dodb_table* Bodies() {
    static dodb_table* table = [] {
        // Made by SQL in the engine's runtime, as the physics stages find body tables.
        if (!Ecs::DoDB::EnsureRuntime()) return (dodb_table*)nullptr;
        const std::string sql =
            "CREATE TABLE Bodies (entity_id UINT64, pos VEC2, vel VEC2, inv_mass FLOAT32, lin_damp FLOAT32, "
            "ang_damp FLOAT32, ang_vel FLOAT32, rot UINT16, tags UINT64)";
        if (dodb_exec_table_statement(sql.data(), sql.size(), uint32_t(kRows)) != 0) return (dodb_table*)nullptr;
        if (dodb_table_grow("Bodies", 6, kRows) < 0 || dodb_table_commit_rows("Bodies", 6, kRows) < 0)
            return (dodb_table*)nullptr;
        dodb_table* t = dodb_find_table("Bodies", 6);
        if (!t) return t;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-5.0f, 5.0f);
        for (const char* name : {"pos_0", "pos_1", "vel_0", "vel_1", "ang_vel"}) {
            auto* f = static_cast<float*>(Column(t, name));
            for (uint64_t i = 0; i < kRows; ++i) f[i] = u(rng);
        }
        for (const char* name : {"inv_mass", "lin_damp", "ang_damp"}) {
            auto* f = static_cast<float*>(Column(t, name));
            // Puts inverse mass and both dampings between 0 and 1. None is negative, and hardly
            // any body has the zero inverse mass that the naive gravity and damping loops skip.
            for (uint64_t i = 0; i < kRows; ++i) f[i] = std::abs(u(rng)) * 0.2f;
        }
        // The naive loops have gravity (0, -9.81) written into them, so the stages must run on a
        // configuration that gives the same values, or the check fails.
        Physics2DConfiguration::Storage() = Physics2DConfiguration{};
        Physics2D::SetExcludedRowCount(0);
        return t;
    }();
    return table;
}

// The naive loops: one row at a time, the same operations in the same order.
void NaiveGravity(Lanes& l) {
    // gx is zero but is still added: -0.0 + 0.0 gives 0.0, so leaving the addition out could
    // change a bit that Same compares.
    const float gx = 0.0f * kDt, gy = -9.81f * kDt;
    for (uint64_t i = 0; i < kRows; ++i) {
        if (!(l.m[i] > 0.0f)) continue;
        l.v0[i] = l.v0[i] + gx;
        l.v1[i] = l.v1[i] + gy;
    }
}

void NaiveDamping(Lanes& l) {
    for (uint64_t i = 0; i < kRows; ++i) {
        if (!(l.m[i] > 0.0f)) continue;
        // Negative damping is taken as zero, so it cannot speed a body up. Damping of 1 gives a
        // factor of 1 - 1/240, about 0.9958. From 240 upwards the factor would be zero or less,
        // and the velocity becomes 0 instead of turning round.
        const float fa = 1.0f - std::max(l.ad[i], 0.0f) * kDt;
        l.w[i] = fa > 0.0f ? l.w[i] * fa : 0.0f;
        const float fl = 1.0f - std::max(l.ld[i], 0.0f) * kDt;
        l.v0[i] = fl > 0.0f ? l.v0[i] * fl : 0.0f;
        l.v1[i] = fl > 0.0f ? l.v1[i] * fl : 0.0f;
    }
}

void NaiveIntegrate(Lanes& l) {
    for (uint64_t i = 0; i < kRows; ++i) {
        l.p0[i] = std::fma(l.v0[i], kDt, l.p0[i]);
        l.p1[i] = std::fma(l.v1[i], kDt, l.p1[i]);
        // The factor equals 65536 / (2 pi), so a full turn covers the range of the 16-bit rot. At
        // 1 rad/s a substep is 43.46 steps: rot advances by 43 and 0.46 is carried. The next
        // substep has 43.92, advances by 44 and carries -0.08. Without the carry, slow spins would
        // be rounded away.
        const float a = l.carry[i] + l.w[i] * kDt * 10430.378f;
        const float q = std::floor(a + 0.5f);
        const float rest = a - q;
        // Rounding leaves a rest of at most about half a step. A rest that is NaN or out of range
        // fails both comparisons together and resets the carry to 0.
        l.carry[i] = rest > -1.0f && rest < 1.0f ? rest : 0.0f;
        // Going through int64_t makes a negative step wrap: -3 becomes 65533, and adding that
        // modulo 65536 turns rot back by 3. Converting a negative float straight to uint16_t is
        // undefined.
        if (q >= 1.0f || q <= -1.0f) l.rot[i] = uint16_t(l.rot[i] + uint16_t(int64_t(q)));
        // Spin alone is enough to mark the row. The bit is only ever set here, and the other tags
        // are kept.
        if (l.v0[i] != 0.0f || l.v1[i] != 0.0f || l.w[i] != 0.0f) l.tags[i] |= 0x800;
    }
}

// Compares the columns the stages write, byte for byte. Mass and damping are inputs, and carry has
// no counterpart in the table.
bool Same(const Lanes& a, const Lanes& b) {
    auto eq = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    return eq(a.p0, b.p0) && eq(a.p1, b.p1) && eq(a.v0, b.v0) && eq(a.v1, b.v1) && eq(a.w, b.w) && eq(a.rot, b.rot) &&
           eq(a.tags, b.tags);
}

enum Stage { kGravity, kDamping, kIntegrate };

// The stage on the table and the naive loop on its snapshot must agree bit for bit.
template <typename Run>
bool Checked(void (*naive)(Lanes&), const Run& run) {
    // The snapshot must come before run(), which changes the table. The table stays one substep
    // further on afterwards.
    dodb_table* t = Bodies();
    if (!t) return false;
    Lanes expected = Snapshot(t);
    naive(expected);
    run();
    return Same(expected, Snapshot(t));
}

void BM_GravityStage(benchmark::State& state) {
    // The same system object runs the check and the timed loop.
    Systems::ApplyGravity2DSystem system;
    if (!Checked(&NaiveGravity, [&] { system.Substep(kDt); })) return state.SkipWithError("the gravity stage differs from the naive loop");
    for (auto _ : state) {
        system.Substep(kDt);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_GravityStage)->Unit(benchmark::kMicrosecond);

void BM_DampingStage(benchmark::State& state) {
    Systems::ApplyDamping2DSystem system;
    if (!Checked(&NaiveDamping, [&] { system.Damp(kDt); })) return state.SkipWithError("the damping stage differs from the naive loop");
    for (auto _ : state) {
        system.Damp(kDt);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_DampingStage)->Unit(benchmark::kMicrosecond);

void BM_IntegrateStage(benchmark::State& state) {
    Systems::Integrate2DSystem system;
    if (!Checked(&NaiveIntegrate, [&] { system.Step(kDt); })) return state.SkipWithError("the integration stage differs from the naive loop");
    for (auto _ : state) {
        system.Step(kDt);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_IntegrateStage)->Unit(benchmark::kMicrosecond);

void BM_Naive(benchmark::State& state) {
    dodb_table* t = Bodies();
    if (!t) return state.SkipWithError("no table");
    // Works on its own copy, so the shared table is not changed. The benchmark argument is a Stage
    // value and selects one loop for the whole run.
    Lanes l = Snapshot(t);
    for (auto _ : state) {
        if (state.range(0) == kGravity) NaiveGravity(l);
        if (state.range(0) == kDamping) NaiveDamping(l);
        if (state.range(0) == kIntegrate) NaiveIntegrate(l);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_Naive)->Arg(kGravity)->Arg(kDamping)->Arg(kIntegrate)->ArgName("stage")->Unit(benchmark::kMicrosecond);

}  // namespace
