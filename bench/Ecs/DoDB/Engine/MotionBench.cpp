// Position integration over 1,000,000 rows: the 3D move kernel with dirty marking and the
// 2D per-lane move on each CPU path (0 scalar, 1 AVX2, 2 AVX-512), against a plain loop.
// Each kernel's positions and dirty bits are first compared with the plain loop's on a
// copy of the data; a path that differs times nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"

namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;

namespace {

// The kernels and the plain loops advance the same position columns by velocity times a tiny fixed
// step. A kernel benchmark forces a CPU level, checks the kernel on copies of the shared columns,
// times it on the shared columns themselves, and then passes -1 to end the forcing. The plain
// loops are timed on those same columns without touching the level. Positions therefore carry over
// from one benchmark to the next, and the step of 1e-6 keeps that drift small.
constexpr uint64_t kRows = 1000000;

struct Columns {
    std::vector<float> p[3], v[3];
    std::vector<uint64_t> dirty;
    Columns() {
        // The fixed seed gives the same columns on each run.
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> d(-5.0f, 5.0f);
        for (int l = 0; l < 3; ++l) {
            p[l].resize(kRows);
            v[l].resize(kRows);
            for (uint64_t i = 0; i < kRows; ++i) {
                p[l][i] = d(gen);
                // Rows 0, 4, 8 and so on are at rest in all three lanes, so the dirty test has
                // rows it must leave unmarked.
                v[l][i] = (i % 4 == 0) ? 0.0f : d(gen);
            }
        }
        // One bit per row: 1,000,000 / 64 is 15625 words, plus two spare.
        dirty.assign(kRows / 64 + 2, 0);
    }
};

Columns& Data() {
    static Columns c;
    return c;
}

bool SetLevel(benchmark::State& state) {
    dodb_detect_cpu_features();
    int want = int(state.range(0));
    // The call reports the level now in force. A different answer means the requested path cannot
    // run here, so the benchmark is skipped instead of timing another path under its label.
    if (dodb_cpu_force_level(want) != want) {
        state.SkipWithError("CPU path not available on this machine");
        return false;
    }
    return true;
}

void PlainMove3D(float* px, float* py, float* pz, const float* vx, const float* vy, const float* vz, uint64_t* bits) {
    for (uint64_t i = 0; i < kRows; ++i) {
        // fma rounds once, where a separate multiply and add would round twice. The check compares
        // floats exactly, so this rounding matters.
        px[i] = std::fma(vx[i], 1e-6f, px[i]);
        py[i] = std::fma(vy[i], 1e-6f, py[i]);
        pz[i] = std::fma(vz[i], 1e-6f, pz[i]);
        // Marks by velocity, not by a change in position, so a row whose step rounds away is still
        // marked. Row 130 sets bit 2 of word 2. Bits are set here and never cleared.
        if (vx[i] != 0.0f || vy[i] != 0.0f || vz[i] != 0.0f) bits[i >> 6] |= uint64_t(1) << (i & 63);
    }
}

bool SameAsPlainLoop(benchmark::State& state, bool threeD) {
    // Both copies start from the same state, and the shared columns are left as they were.
    Columns a = Data(), b = Data();
    if (threeD) {
        DoDB::MoveByVelocityKernel(a.p[0].data(), a.p[1].data(), a.p[2].data(), a.v[0].data(), a.v[1].data(),
                                   a.v[2].data(), 1e-6f, a.dirty.data(), 0, kRows);
        PlainMove3D(b.p[0].data(), b.p[1].data(), b.p[2].data(), b.v[0].data(), b.v[1].data(), b.v[2].data(),
                    b.dirty.data());
    } else {
        for (int l = 0; l < 2; ++l) {
            // The 2D kernel takes one lane per call and no dirty bits, so the bits are compared in
            // the 3D case alone.
            dodb_kernel_move_by_velocity_2d(a.p[l].data(), a.v[l].data(), 1e-6f, kRows);
            for (uint64_t i = 0; i < kRows; ++i) b.p[l][i] = std::fma(b.v[l][i], 1e-6f, b.p[l][i]);
        }
    }
    // Exact comparison with no tolerance. In the 2D case lane 2 was not touched and still has to
    // match.
    for (int l = 0; l < 3; ++l)
        if (a.p[l] != b.p[l]) {
            state.SkipWithError("the kernel's positions differ from the plain loop's");
            return false;
        }
    if (threeD && a.dirty != b.dirty) {
        state.SkipWithError("the kernel's dirty bits differ from the plain loop's");
        return false;
    }
    return true;
}

void BM_Move3DKernel(benchmark::State& state) {
    if (!SetLevel(state)) return;
    // The comma expression ends the forced level before leaving, so a failed check does not carry
    // it into later benchmarks.
    if (!SameAsPlainLoop(state, true)) return dodb_cpu_force_level(-1), void();
    Columns& c = Data();
    for (auto _ : state) {
        DoDB::MoveByVelocityKernel(c.p[0].data(), c.p[1].data(), c.p[2].data(), c.v[0].data(), c.v[1].data(),
                                   c.v[2].data(), 1e-6f, c.dirty.data(), 0, kRows);
        // Makes the compiler treat the written columns as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    dodb_cpu_force_level(-1);
}

// The loop a system would write without the kernel: fused multiply-add per lane and the
// dirty bit of each moving row.
void BM_Move3DPlainLoop(benchmark::State& state) {
    Columns& c = Data();
    for (auto _ : state) {
        PlainMove3D(c.p[0].data(), c.p[1].data(), c.p[2].data(), c.v[0].data(), c.v[1].data(), c.v[2].data(),
                    c.dirty.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
}

void BM_Move2DKernel(benchmark::State& state) {
    if (!SetLevel(state)) return;
    if (!SameAsPlainLoop(state, false)) return dodb_cpu_force_level(-1), void();
    Columns& c = Data();
    for (auto _ : state) {
        dodb_kernel_move_by_velocity_2d(c.p[0].data(), c.v[0].data(), 1e-6f, kRows);
        dodb_kernel_move_by_velocity_2d(c.p[1].data(), c.v[1].data(), 1e-6f, kRows);
        benchmark::ClobberMemory();
    }
    // An item is a row with both lanes moved, not a single lane update.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    dodb_cpu_force_level(-1);
}

void BM_Move2DPlainLoop(benchmark::State& state) {
    Columns& c = Data();
    for (auto _ : state) {
        for (int l = 0; l < 2; ++l) {
            float* p = c.p[l].data();
            const float* v = c.v[l].data();
            for (uint64_t i = 0; i < kRows; ++i) p[i] = std::fma(v[i], 1e-6f, p[i]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
}

}  // namespace

// The argument is the CPU level that SetLevel reads through range(0).
BENCHMARK(BM_Move3DKernel)->Arg(0)->Arg(1)->Arg(2)->ArgName("cpu")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Move3DPlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Move2DKernel)->Arg(0)->Arg(1)->Arg(2)->ArgName("cpu")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Move2DPlainLoop)->Unit(benchmark::kMicrosecond);
