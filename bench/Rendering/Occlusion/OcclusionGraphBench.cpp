// The whole occluder job graph of one view on the job workers: the four walls of about
// 200,000 triangles through profile A (256 x 144) and profile B (680 x 384), with one
// worker and with all of them. Before timing, each run's depth buffer is checked against
// the graph run without workers (bit for bit) and, for profile A, against the walls' exact
// depth on the pixels whose square lies inside one wall.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/Occlusion/OcclusionCuller.h"

using namespace Oskeldar::Quorvane;

namespace {

// Camera down +z; depth = 1 - 0.2 / z.
constexpr float kProjection[16] = {1, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1, -0.2f, 0, 0, 1, 0};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Wall {
    std::vector<float> x, y, z;
    std::vector<uint16_t> idx;
    std::vector<int32_t> neighbours;
    float x0, x1, y0, y1, zw;
    Wall(float ax, float bx, float ay, float by, float depth, uint32_t n) : x0(ax), x1(bx), y0(ay), y1(by), zw(depth) {
        for (uint32_t j = 0; j <= n; ++j)
            for (uint32_t i = 0; i <= n; ++i) {
                x.push_back(x0 + (x1 - x0) * float(i) / float(n));
                y.push_back(y0 + (y1 - y0) * float(j) / float(n));
                z.push_back(zw);
            }
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + n + 2),
                               d = uint16_t(a + n + 1);
                idx.insert(idx.end(), {a, b, c, a, c, d});
            }
        OccluderMeshCache::BuildAdjacency(x.data(), y.data(), z.data(), 1, uint32_t(x.size()), idx.data(),
                                          uint32_t(idx.size() / 3), neighbours);
    }
};

const std::vector<Wall>& Walls() {
    static const std::vector<Wall> walls = {
        Wall(-4, 0, -2, 0, 6, 158), Wall(0, 4, -2, 0, 7, 158), Wall(-4, 0, 0, 2, 7, 158), Wall(0, 4, 0, 2, 6, 158)};
    return walls;
}

std::unique_ptr<OcclusionView> MakeView(bool profileB) {
    auto v = std::make_unique<OcclusionView>();
    v->width = profileB ? 680 : 256;
    v->height = profileB ? 384 : 144;
    v->profile = profileB ? 1 : 0;
    std::memcpy(v->rowMajor, kProjection, sizeof(kProjection));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v->columnMajor[4 * c + r] = kProjection[4 * r + c];
    Ecs::DoDB::RenderQuery::ExtractFrustumPlanes(v->columnMajor, v->planes);
    v->nearThreshold = 0.5f;
    for (const Wall& w : Walls()) {
        OccluderCandidate c{};
        c.x = w.x.data();
        c.y = w.y.data();
        c.z = w.z.data();
        c.vertexCount = uint32_t(w.x.size());
        c.indices = w.idx.data();
        c.neighbours = w.neighbours.data();
        c.triangleCount = uint32_t(w.idx.size() / 3);
        std::memcpy(c.world, kIdentity, sizeof(kIdentity));
        c.nearestDepth = w.zw;
        c.score = 1;
        c.hasBounds = 1;
        c.sphere[0] = (w.x0 + w.x1) / 2;
        c.sphere[1] = (w.y0 + w.y1) / 2;
        c.sphere[2] = w.zw;
        c.sphere[3] = 0.5f * std::hypot(w.x1 - w.x0, w.y1 - w.y0);
        v->candidates.push_back(c);
    }
    v->PrepareCandidates();
    v->PrepareBuffers(profileB);
    return v;
}

void RunGraph(OcclusionView& v) {
    v.ResetStats();
    JobScheduler::Wait(v.profile == 1 ? OcclusionCuller::ScheduleCascaded(v) : OcclusionCuller::ScheduleSerial(v));
}

// Exact wall depth on pixels whose square lies inside one wall, in profile A.
bool WallsExact(const OcclusionView& v) {
    for (uint32_t py = 0; py < v.height; ++py)
        for (uint32_t px = 0; px < v.width; ++px) {
            const float d = v.depth[size_t(py) * v.width + px];
            for (const Wall& w : Walls()) {
                // The pixel square in normalised coordinates, y up.
                const float nx0 = 2.0f * px / v.width - 1, nx1 = 2.0f * (px + 1) / v.width - 1;
                const float ny1 = 1 - 2.0f * py / v.height, ny0 = 1 - 2.0f * (py + 1) / v.height;
                const bool inside = nx0 >= w.x0 / w.zw && nx1 <= w.x1 / w.zw && ny0 >= 1.6f * w.y0 / w.zw &&
                                    ny1 <= 1.6f * w.y1 / w.zw;
                if (inside && std::fabs(d - (1 - 0.2f / w.zw)) > 1e-6f) return false;
            }
            if (d < 1 - 0.2f / 6 - 1e-6f) return false;
        }
    return true;
}

void BM_Graph(benchmark::State& state) {
    const bool profileB = state.range(0) == 1;
    const uint32_t workers = uint32_t(state.range(1));  // 0: all
    JobScheduler::Shutdown();
    auto reference = MakeView(profileB);
    RunGraph(*reference);
    if (!profileB && !WallsExact(*reference)) {
        state.SkipWithError("the graph's depth is not the walls' depth");
        return;
    }
    JobScheduler::Init(workers);
    auto v = MakeView(profileB);
    RunGraph(*v);
    if (v->depth != reference->depth) {
        JobScheduler::Shutdown();
        state.SkipWithError("the workers' depth differs from the run without workers");
        return;
    }
    for (auto _ : state) {
        RunGraph(*v);
        benchmark::DoNotOptimize(v->depth.data());
    }
    state.counters["workers"] = double(JobScheduler::WorkerCount());
    JobScheduler::Shutdown();
}
// {profile, workers}
BENCHMARK(BM_Graph)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
