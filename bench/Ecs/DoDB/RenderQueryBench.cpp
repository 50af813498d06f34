// Frustum cull of 1,000,000 rows (bound spheres refined by boxes, distance window from the
// distance column) in rows per second on the scalar, AVX2 and AVX-512 paths. Every path's
// masks are compared with the scalar path's before anything is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/RenderQueryKernels.h"

namespace {

constexpr size_t kRows = 1000000;

struct Scene {
    std::vector<float> c[3], dist;
    std::vector<uint16_t> r, e[3], lo, hi;
    float planes[24];
    Scene() {
        std::mt19937 g(3);
        std::uniform_real_distribution<float> u(-200, 200);
        for (auto& v : c) v.resize(kRows), std::generate(v.begin(), v.end(), [&] { return u(g); });
        dist.resize(kRows);
        for (size_t i = 0; i < kRows; ++i) dist[i] = c[0][i] * c[0][i] + c[1][i] * c[1][i] + c[2][i] * c[2][i];
        r.assign(kRows, 0x4200);       // 3
        for (auto& v : e) v.assign(kRows, 0x4000);  // 2
        lo.assign(kRows, 0);
        hi.assign(kRows, 0x5a40);      // 200
        const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0.2f, 0, 1}, {0, 0.2f, -1}};
        for (int k = 0; k < 6; ++k) {
            for (int j = 0; j < 3; ++j) planes[4 * k + j] = n[k][j];
            planes[4 * k + 3] = 100;
        }
    }
    DoDBCullParams Params(std::vector<uint8_t>& mask) {
        DoDBCullParams p{};
        p.planes = planes;
        for (int k = 0; k < 3; ++k) p.centre[k] = c[k].data(), p.extent[k] = e[k].data();
        p.radius = r.data();
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 3; ++j) p.abs_normals[3 * k + j] = std::fabs(planes[4 * k + j]);
        p.count = kRows;
        mask.assign(kRows / 8, 0);
        p.mask_out = mask.data();
        p.distance = dist.data();
        p.lod_min = lo.data(), p.lod_max = hi.data();
        return p;
    }
};

void BM_Cull(benchmark::State& state) {
    static Scene scene;
    dodb_detect_cpu_features();
    const int level = int(state.range(0));
    std::vector<uint8_t> want, got;
    dodb_cpu_force_level(0);
    DoDBCullParams ref = scene.Params(want);
    dodb_render_query_cull(&ref);
    if (dodb_cpu_force_level(level) != level) {
        state.SkipWithError("the processor lacks this level");
        dodb_cpu_force_level(-1);
        return;
    }
    DoDBCullParams p = scene.Params(got);
    dodb_render_query_cull(&p);
    if (want != got) {
        state.SkipWithError("the masks differ from the scalar path's");
        dodb_cpu_force_level(-1);
        return;
    }
    for (auto _ : state) {
        dodb_render_query_cull(&p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRows));
    dodb_cpu_force_level(-1);
}
BENCHMARK(BM_Cull)->Arg(0)->Arg(1)->Arg(2)->ArgName("level")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
