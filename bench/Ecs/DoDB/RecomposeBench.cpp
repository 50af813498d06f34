// World-matrix recomposition of 1,000,000 mover rows (matrices at scattered slots, world
// bounds from shared batch spheres, dirty flag words cleared) in ns per row: the vector
// path, the one-row path (forced scalar level), and the vector path over 4 job workers in
// 4096-row chunks, against composing the same transforms with GLM per row and a plain
// per-row loop. And the squared-distance kernel over 1,000,000 rows against a plain loop.
// Each contender's output is compared with the plain loop's before anything is timed
// (GLM's within float rounding, the others bit for bit).
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Jobs/JobScheduler.h"

namespace {

constexpr size_t kRows = 1000000;

struct Movers {
    std::vector<float> pos[3], rot[4];
    std::vector<uint16_t> scale[3], out[4], bindex;
    std::vector<uint32_t> slot;
    std::vector<uint64_t> flags;
    std::vector<float> matrices;
    DoDBBoundsSphere spheres[4] = {{0, 0, 0, 1}, {1, 2, 3, 0.5f}, {0, 1, 0, 2}, {0, 0, 0, 4}};

    Movers() {
        std::mt19937 g(1);
        std::uniform_real_distribution<float> u(-1, 1);
        for (auto& v : pos) v.resize(kRows);
        for (auto& v : rot) v.resize(kRows);
        for (auto& v : scale) v.resize(kRows);
        for (auto& v : out) v.assign(kRows, 0);
        bindex.resize(kRows);
        slot.resize(kRows);
        flags.assign(kRows, 0x801);
        matrices.assign(kRows * 12, 0);
        std::iota(slot.begin(), slot.end(), 0u);
        std::shuffle(slot.begin(), slot.end(), g);
        for (size_t i = 0; i < kRows; ++i) {
            for (auto& v : pos) v[i] = 500 * u(g);
            float q[4], n = 0;
            for (float& c : q) c = u(g), n += c * c;
            for (int k = 0; k < 4; ++k) rot[k][i] = q[k] / std::sqrt(n);
            for (auto& v : scale) v[i] = uint16_t(0x3800 + g() % 0x800);  // 0.5 .. 2
            bindex[i] = uint16_t((i / 4096) % 4);
        }
    }
    DoDBRecomposeArgs Args(uint64_t first, uint64_t count) {
        DoDBRecomposeArgs a{};
        a.pos_x = pos[0].data(), a.pos_y = pos[1].data(), a.pos_z = pos[2].data();
        a.rot_x = rot[0].data(), a.rot_y = rot[1].data(), a.rot_z = rot[2].data(), a.rot_w = rot[3].data();
        a.scale_x = scale[0].data(), a.scale_y = scale[1].data(), a.scale_z = scale[2].data();
        a.slot = slot.data();
        a.slot_mask = 0x7fffffffu;
        a.slot_capacity = uint32_t(kRows);
        a.count = count;
        a.first_row = int32_t(first);
        a.matrices = matrices.data();
        a.radius = out[0].data(), a.extent_x = out[1].data(), a.extent_y = out[2].data(), a.extent_z = out[3].data();
        a.bounds_index = bindex.data();
        a.bounds = spheres;
        a.bounds_count = 4;
        a.flag_words = flags.data();
        a.flag_clear = 0x800;
        return a;
    }
};

Movers& Data() {
    static Movers* m = new Movers;
    return *m;
}

float Widen(uint16_t h) {
    uint32_t s = uint32_t(h & 0x8000) << 16, e = (h >> 10) & 31, m = h & 0x3ff, b;
    if (e == 0) {
        float f = std::ldexp(float(m), -24);
        return s ? -f : f;
    }
    b = e == 31 ? s | 0x7f800000u | (m << 13) : s | ((e + 112) << 23) | (m << 13);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The plain loop: the same products, one row after another.
void PlainCompose(Movers& d, std::vector<float>& m) {
    for (size_t i = 0; i < kRows; ++i) {
        float sx = Widen(d.scale[0][i]), sy = Widen(d.scale[1][i]), sz = Widen(d.scale[2][i]);
        float x = d.rot[0][i], y = d.rot[1][i], z = d.rot[2][i], w = d.rot[3][i];
        float x2 = x + x, y2 = y + y, z2 = z + z;
        float xx = x * x2, yy = y * y2, zz = z * z2, xy = x * y2, xz = x * z2, yz = y * z2;
        float wx = w * x2, wy = w * y2, wz = w * z2;
        float* r = m.data() + size_t(d.slot[i]) * 12;
        r[0] = (1 - (yy + zz)) * sx, r[1] = (xy - wz) * sy, r[2] = (xz + wy) * sz, r[3] = d.pos[0][i];
        r[4] = (xy + wz) * sx, r[5] = (1 - (xx + zz)) * sy, r[6] = (yz - wx) * sz, r[7] = d.pos[1][i];
        r[8] = (xz - wy) * sx, r[9] = (yz + wx) * sy, r[10] = (1 - (xx + yy)) * sz, r[11] = d.pos[2][i];
    }
}

void RunWorkers(Movers& d) {
    const uint32_t chunks = uint32_t((kRows + 4095) / 4096);
    auto h = Oskeldar::Quorvane::JobScheduler::ScheduleParallelForImpl(
        [&d](uint32_t c) {
            uint64_t lo = uint64_t(c) * 4096, hi = std::min<uint64_t>(kRows, lo + 4096);
            DoDBRecomposeArgs a = d.Args(lo, hi - lo);
            dodb_world_matrix_recompose(&a);
        },
        chunks, 1, {}, {}, Oskeldar::Quorvane::JobLane::Frame);
    Oskeldar::Quorvane::JobScheduler::Wait(h);
}

// 0 vector, 1 scalar, 2 workers
bool Check(int mode, benchmark::State& state) {
    Movers& d = Data();
    std::vector<float> want(kRows * 12, 0);
    PlainCompose(d, want);
    std::fill(d.matrices.begin(), d.matrices.end(), 0.0f);
    dodb_cpu_force_level(mode == 1 ? 0 : -1);
    if (mode == 2) {
        RunWorkers(d);
    } else {
        DoDBRecomposeArgs a = d.Args(0, kRows);
        if (dodb_world_matrix_recompose(&a) != int64_t(kRows)) {
            state.SkipWithError("the recomposition refused its arguments");
            return false;
        }
    }
    if (std::memcmp(want.data(), d.matrices.data(), want.size() * 4) != 0) {
        state.SkipWithError("the recomposed matrices differ from the plain loop's");
        return false;
    }
    return true;
}

void BM_Recompose(benchmark::State& state) {
    const int mode = int(state.range(0));
    dodb_detect_cpu_features();
    if (mode == 2) Oskeldar::Quorvane::JobScheduler::Init(4);
    if (Check(mode, state)) {
        Movers& d = Data();
        DoDBRecomposeArgs a = d.Args(0, kRows);
        for (auto _ : state) {
            if (mode == 2)
                RunWorkers(d);
            else
                benchmark::DoNotOptimize(dodb_world_matrix_recompose(&a));
            benchmark::ClobberMemory();
        }
        state.counters["ns_per_row"] =
            benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    dodb_cpu_force_level(-1);
    if (mode == 2) Oskeldar::Quorvane::JobScheduler::Shutdown();
}
BENCHMARK(BM_Recompose)->Arg(0)->Arg(1)->Arg(2)->ArgName("vector0_scalar1_workers2")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCompose(benchmark::State& state) {
    Movers& d = Data();
    std::vector<float> m(kRows * 12, 0);
    for (auto _ : state) {
        PlainCompose(d, m);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainCompose)->Unit(benchmark::kMillisecond);

// GLM per row: translate * rotate * scale, stored as the same 3 x 4 rows at the slot.
void GlmCompose(Movers& d, std::vector<float>& m) {
    for (size_t i = 0; i < kRows; ++i) {
        const glm::mat4 t = glm::translate(glm::mat4(1.0f), glm::vec3(d.pos[0][i], d.pos[1][i], d.pos[2][i])) *
                            glm::mat4_cast(glm::quat(d.rot[3][i], d.rot[0][i], d.rot[1][i], d.rot[2][i])) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(Widen(d.scale[0][i]), Widen(d.scale[1][i]),
                                                                  Widen(d.scale[2][i])));
        float* r = m.data() + size_t(d.slot[i]) * 12;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col) r[4 * row + col] = t[col][row];  // GLM indexes column first
    }
}

void BM_GlmCompose(benchmark::State& state) {
    Movers& d = Data();
    std::vector<float> want(kRows * 12, 0), m(kRows * 12, 0);
    PlainCompose(d, want);
    GlmCompose(d, m);
    for (size_t i = 0; i < m.size(); ++i) {
        const float tolerance = 1e-5f * std::max(1.0f, std::fabs(want[i]));
        if (!(std::fabs(m[i] - want[i]) <= tolerance)) {
            state.SkipWithError("GLM's matrices differ from the plain loop's beyond float rounding");
            return;
        }
    }
    for (auto _ : state) {
        GlmCompose(d, m);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlmCompose)->Unit(benchmark::kMillisecond);

void PlainDistance(const std::vector<float>* l, const float* p, std::vector<float>& out) {
    for (size_t i = 0; i < kRows; ++i) {
        float dx = l[0][i] - p[0], dy = l[1][i] - p[1], dz = l[2][i] - p[2];
        out[i] = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
    }
}

void BM_Distance(benchmark::State& state) {
    const bool kernel = state.range(0) != 0;
    dodb_detect_cpu_features();
    Movers& d = Data();
    const float p[3] = {10, -20, 30};
    std::vector<float> want(kRows), got(kRows);
    PlainDistance(d.pos, p, want);
    const float* xyz[3] = {d.pos[0].data(), d.pos[1].data(), d.pos[2].data()};
    dodb_kernel_distance_sq(got.data(), xyz, p, kRows);
    if (std::memcmp(want.data(), got.data(), kRows * 4) != 0) {
        state.SkipWithError("the kernel's distances differ from the plain loop's");
        return;
    }
    for (auto _ : state) {
        if (kernel)
            dodb_kernel_distance_sq(got.data(), xyz, p, kRows);
        else
            PlainDistance(d.pos, p, got);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_row"] =
        benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Distance)->Arg(1)->Arg(0)->ArgName("kernel1_plain0")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
