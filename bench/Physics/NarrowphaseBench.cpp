// The narrowphase alone over box pairs resting on each other (two contacts a pair, slightly
// rotated so the clip does work) giving 10,000 and 50,000 contacts, on 0 and 4 workers.
// Before timing, every run's contacts are checked: the expected count, unit normals, the
// depth of each stacked pair; nothing is timed when they differ.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Physics/Narrowphase2D.h"

using namespace Oskeldar::Quorvane;

namespace {

struct Scene {
    BodyScratch2D bodies;
    std::vector<BroadphasePair2D> pairs;
    explicit Scene(uint32_t pairCount) {
        if (!bodies.Reserve(2 * pairCount)) std::exit(1);
        for (uint32_t p = 0; p < pairCount; ++p) {
            const float x = 3.0f * float(p % 1000), y = 3.0f * float(p / 1000);
            const float tilt = 0.001f * float(p % 7);
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t i = 2 * p + k;
                bodies.shape[i] = 1;
                bodies.posX[i] = bodies.centerX[i] = x;
                bodies.posY[i] = bodies.centerY[i] = y + (k == 0 ? 0.9f : 0.0f);
                bodies.halfWidth[i] = bodies.halfHeight[i] = 0.5f;
                bodies.cosAngle[i] = std::cos(k == 0 ? tilt : 0.0f);
                bodies.sinAngle[i] = std::sin(k == 0 ? tilt : 0.0f);
                bodies.entityId[i] = 100 + i;
            }
            pairs.push_back({2 * p, 2 * p + 1});
        }
    }
};

void Check(const Narrowphase2D& np, uint32_t pairs) {
    bool ok = np.contacts.size() == 2 * size_t(pairs) && np.keys.size() == np.contacts.size();
    for (size_t i = 0; ok && i < np.contacts.size(); ++i) {
        const PhysicsContact2D& c = np.contacts[i];
        ok = std::abs(std::hypot(c.normal[0], c.normal[1]) - 1.0f) < 1e-5f && c.depth > 0.09f && c.depth < 0.11f &&
             np.keys[i].pointIndex == i % 2;
    }
    if (!ok) {
        std::fprintf(stderr, "narrowphase contacts differ from the stacked pairs\n");
        std::exit(1);
    }
}

void BM_Narrowphase(benchmark::State& state) {
    const uint32_t contacts = uint32_t(state.range(0)), workers = uint32_t(state.range(1));
    JobScheduler::Shutdown();
    if (workers) JobScheduler::Init(workers);
    Scene scene(contacts / 2);
    Narrowphase2D np;
    if (!np.Reserve(uint32_t(scene.pairs.size()))) std::exit(1);
    np.Run(scene.bodies, scene.pairs);
    Check(np, uint32_t(scene.pairs.size()));
    for (auto _ : state) benchmark::DoNotOptimize(np.Run(scene.bodies, scene.pairs).contacts);
    state.SetItemsProcessed(int64_t(state.iterations()) * contacts);
    JobScheduler::Shutdown();
}
BENCHMARK(BM_Narrowphase)->Args({10000, 0})->Args({10000, 4})->Args({50000, 0})->Args({50000, 4})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
