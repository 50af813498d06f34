// The vector-math kernels over 1,000,000 rows in ns per row, each on its vector path
// (mode 0) and its one-row path (mode 1, the scalar level forced), against GLM doing the
// same work row by row on its own vec3, quat and mat4 arrays. Before anything is timed each
// contender's answer is compared with GLM's (within float rounding); a mismatch stops the
// benchmark with an error.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/VectorKernels.h"

namespace {

constexpr size_t kRows = 1000000;

// The same random data as columns (ours) and as GLM arrays.
struct Data {
    std::vector<float> a[4], b[4], q[4], r[4], out[4];
    std::vector<float> ma, mb, mout;
    std::vector<glm::vec3> va, vb, vout;
    std::vector<glm::quat> qa, qb, qout;
    std::vector<glm::mat4> gma, gmb, gmout;

    Data() {
        std::mt19937 g(7);
        std::uniform_real_distribution<float> u(-1, 1);
        for (int k = 0; k < 4; ++k) {
            a[k].resize(kRows);
            b[k].resize(kRows);
            q[k].resize(kRows);
            r[k].resize(kRows);
            out[k].assign(kRows, 0);
        }
        va.resize(kRows);
        vb.resize(kRows);
        vout.resize(kRows);
        qa.resize(kRows);
        qb.resize(kRows);
        qout.resize(kRows);
        for (size_t i = 0; i < kRows; ++i) {
            for (int k = 0; k < 4; ++k) a[k][i] = 10 * u(g), b[k][i] = 10 * u(g);
            for (auto* quat : {q, r}) {
                float c[4], n = 0;
                for (float& x : c) x = u(g), n += x * x;
                for (int k = 0; k < 4; ++k) quat[k][i] = c[k] / std::sqrt(n);
            }
            va[i] = {a[0][i], a[1][i], a[2][i]};
            vb[i] = {b[0][i], b[1][i], b[2][i]};
            qa[i] = glm::quat(q[0][i], q[1][i], q[2][i], q[3][i]);
            qb[i] = glm::quat(r[0][i], r[1][i], r[2][i], r[3][i]);
        }
        ma.resize(16 * kRows);
        mb.resize(16 * kRows);
        mout.assign(16 * kRows, 0);
        gma.resize(kRows);
        gmb.resize(kRows);
        gmout.resize(kRows);
        for (float& x : ma) x = u(g);
        for (float& x : mb) x = u(g);
        for (size_t i = 0; i < kRows; ++i) {
            std::memcpy(glm::value_ptr(gma[i]), ma.data() + 16 * i, 64);
            std::memcpy(glm::value_ptr(gmb[i]), mb.data() + 16 * i, 64);
        }
    }
    const float* const* A() { return Lanes(a, pa); }
    const float* const* B() { return Lanes(b, pb); }
    const float* const* Q() { return Lanes(q, pq); }
    const float* const* R() { return Lanes(r, pr); }
    float* const* Out() {
        for (int k = 0; k < 4; ++k) po[k] = out[k].data();
        return po;
    }

private:
    const float* pa[4];
    const float* pb[4];
    const float* pq[4];
    const float* pr[4];
    float* po[4];
    static const float* const* Lanes(std::vector<float>* lanes, const float** p) {
        for (int k = 0; k < 4; ++k) p[k] = lanes[k].data();
        return p;
    }
};

Data& D() {
    static Data d;
    return d;
}

// One routine: ours over the columns, GLM's over its arrays, and the two answers compared.
struct Routine {
    const char* name;
    std::function<void(Data&)> ours;
    std::function<void(Data&)> glm;
    std::function<bool(Data&)> same;  // after both ran
};

bool Near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance * (1 + std::fabs(b)); }

bool SameLanes(Data& d, int lanes, const std::function<float(size_t, int)>& theirs, float tolerance) {
    for (size_t i = 0; i < kRows; ++i)
        for (int k = 0; k < lanes; ++k)
            if (!Near(d.out[k][i], theirs(i, k), tolerance)) return false;
    return true;
}

bool SameMatrices(Data& d, float tolerance) {
    for (size_t i = 0; i < kRows; ++i) {
        const float* g = glm::value_ptr(d.gmout[i]);
        for (int k = 0; k < 16; ++k)
            if (!Near(d.mout[16 * i + k], g[k], tolerance)) return false;
    }
    return true;
}

std::vector<Routine> Routines() {
    return {
        {"dot3", [](Data& d) { dodb_kernel_dot3(d.out[0].data(), d.A(), d.B(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.vout[i].x = glm::dot(d.va[i], d.vb[i]);
         },
         [](Data& d) { return SameLanes(d, 1, [&](size_t i, int) { return d.vout[i].x; }, 1e-5f); }},
        {"cross3", [](Data& d) { dodb_kernel_cross3(d.Out(), d.A(), d.B(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.vout[i] = glm::cross(d.va[i], d.vb[i]);
         },
         [](Data& d) { return SameLanes(d, 3, [&](size_t i, int k) { return d.vout[i][k]; }, 1e-5f); }},
        {"normalize3", [](Data& d) { dodb_kernel_normalize3(d.Out(), d.A(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.vout[i] = glm::normalize(d.va[i]);
         },
         [](Data& d) { return SameLanes(d, 3, [&](size_t i, int k) { return d.vout[i][k]; }, 1e-6f); }},
        {"quat_mul", [](Data& d) { dodb_kernel_quat_mul(d.Out(), d.Q(), d.R(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.qout[i] = d.qa[i] * d.qb[i];
         },
         [](Data& d) {
             return SameLanes(d, 4, [&](size_t i, int k) { return k == 0 ? d.qout[i].w : d.qout[i][k - 1]; }, 1e-5f);
         }},
        {"quat_rotate3", [](Data& d) { dodb_kernel_quat_rotate3(d.Out(), d.Q(), d.A(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.vout[i] = d.qa[i] * d.va[i];
         },
         [](Data& d) { return SameLanes(d, 3, [&](size_t i, int k) { return d.vout[i][k]; }, 1e-5f); }},
        {"quat_slerp", [](Data& d) { dodb_kernel_quat_slerp(d.Out(), d.Q(), d.R(), 0.3f, kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.qout[i] = glm::slerp(d.qa[i], d.qb[i], 0.3f);
         },
         [](Data& d) {
             return SameLanes(d, 4, [&](size_t i, int k) { return k == 0 ? d.qout[i].w : d.qout[i][k - 1]; }, 1e-4f);
         }},
        // Row-major B * A is column-major A * B over the same bytes.
        {"mat4_mul", [](Data& d) { dodb_kernel_mat4_mul(d.mout.data(), d.ma.data(), d.mb.data(), kRows); },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) d.gmout[i] = d.gma[i] * d.gmb[i];
         },
         [](Data& d) { return SameMatrices(d, 1e-5f); }},
        {"compose_trs4x4",
         [](Data& d) {
             const float* s[3] = {d.b[0].data(), d.b[1].data(), d.b[2].data()};
             dodb_kernel_compose_trs4x4(d.mout.data(), d.A(), d.Q(), s, kRows);
         },
         [](Data& d) {
             for (size_t i = 0; i < kRows; ++i) {
                 glm::mat4 m = glm::mat4_cast(d.qa[i]);
                 for (int c = 0; c < 3; ++c) m[c] *= d.vb[i][c];
                 m[3] = glm::vec4(d.va[i], 1.0f);
                 d.gmout[i] = m;
             }
         },
         [](Data& d) { return SameMatrices(d, 1e-5f); }},
    };
}

void BM_Ours(benchmark::State& state, Routine routine) {
    Data& d = D();
    dodb_detect_cpu_features();
    dodb_cpu_force_level(state.range(0) == 1 ? 0 : -1);
    routine.ours(d);
    routine.glm(d);
    if (!routine.same(d)) {
        dodb_cpu_force_level(-1);
        state.SkipWithError((std::string(routine.name) + ": the kernel's answer differs from GLM's").c_str());
        return;
    }
    for (auto _ : state) {
        routine.ours(d);
        benchmark::ClobberMemory();
    }
    dodb_cpu_force_level(-1);
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Glm(benchmark::State& state, Routine routine) {
    Data& d = D();
    routine.ours(d);
    routine.glm(d);
    if (!routine.same(d)) {
        state.SkipWithError((std::string(routine.name) + ": GLM's answer differs from the kernel's").c_str());
        return;
    }
    for (auto _ : state) {
        routine.glm(d);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool kRegistered = [] {
    for (const Routine& r : Routines()) {
        benchmark::RegisterBenchmark((std::string("BM_Ours/") + r.name).c_str(), BM_Ours, r)
            ->Arg(0)
            ->Arg(1)
            ->ArgName("vector0_scalar1")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Glm/") + r.name).c_str(), BM_Glm, r)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
