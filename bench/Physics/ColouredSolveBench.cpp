// One substep's contact solve of a settled field of box stacks (about 100,000 contacts):
// the coloured path on 2, 4 and 8 workers against the block path on one thread, and the
// colouring build alone with and without workers. Before timing, each configuration
// settles the field for 5 s through collide, solve and integration and checks every top
// box within 0.05 m of its start; nothing is timed when one is not.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"

using namespace Oskeldar::Quorvane;

namespace {

// Times the contact solve and the colouring build on a hand-made field of 5,000 separate stacks of
// 10 boxes on one floor. Field makes the bodies and their touching pairs directly, without a
// broadphase, and Collide turns the pairs into contacts and a solid count. Collide must run after
// positions change and before a solve or a colouring build uses the contacts. The solve benchmark
// first settles the field on the path it will time and ends the process if that fails. Each
// benchmark sets the worker count at its start and drops the workers at its end.
constexpr uint32_t kColumns = 5000, kHeight = 10;
constexpr float kDt = 1.0f / 240.0f;

// Boxes take slots 0 to 49,999, column by column from the bottom up, and the floor takes the last
// slot. Box 23 is column 2, height 3, at x = 3.0 and y = 3.497.
struct Field {
    BodyScratch2D bodies;
    Narrowphase2D narrowphase;
    std::vector<BroadphasePair2D> pairs;
    uint32_t floor = kColumns * kHeight;
    uint32_t solid = 0;
    Field() {
        if (!bodies.Reserve(floor + 1)) std::exit(1);
        for (uint32_t i = 0; i <= floor; ++i) {
            const bool box = i < floor;
            const uint32_t c = box ? i / kHeight : 0, h = box ? i % kHeight : 0;
            bodies.shape[i] = 1;
            // Columns stand 1.5 apart and boxes are 1 wide, so the stacks never start in contact
            // with each other. The floor is centred at 3750 with half width 3752 and reaches past
            // the outermost boxes.
            bodies.posX[i] = box ? 1.5f * c : 0.75f * kColumns;
            // A spacing of 0.999 for boxes of height 1 starts stacked neighbours 0.001 deep in
            // each other, so they are in contact from the first step.
            bodies.posY[i] = box ? 0.5f + 0.999f * h : -0.5f;
            bodies.halfWidth[i] = box ? 0.5f : 0.75f * kColumns + 2;
            bodies.halfHeight[i] = 0.5f;
            bodies.cosAngle[i] = bodies.quatW[i] = 1.0f;
            bodies.invMass[i] = box ? 1.0f : 0.0f;
            // A 1 by 1 box of mass 1 has inertia (1 + 1) / 12 = 1/6, hence the inverse 6. Zero
            // inverse mass and inertia make the floor immovable.
            bodies.invInertia[i] = box ? 6.0f : 0.0f;
            bodies.friction[i] = 0.6f;
            bodies.entityId[i] = 100 + i;
            if (box) pairs.push_back({i, h == 0 ? floor : i - 1});
        }
        if (!narrowphase.Reserve(uint32_t(pairs.size()))) std::exit(1);
    }
    // The narrowphase gets its centres from the positions, so these are copied first. `solid` is
    // the count from the partition and is what the solver and the colouring take as their number
    // of contacts.
    void Collide() {
        for (uint32_t i = 0; i < bodies.size(); ++i) bodies.centerX[i] = bodies.posX[i], bodies.centerY[i] = bodies.posY[i];
        narrowphase.Run(bodies, pairs);
        solid = narrowphase.PartitionSolid(bodies);
    }
    // Settles for 5 s; false when a top box moved more than 0.05 m or a solve took the wrong path.
    bool Settle(ContactSolver2D& solver, const Physics2DConfiguration& config, bool coloured) {
        // Every column starts at the same heights, so the top box of column 0, at y = 9.491, gives
        // the start height for all of them.
        const float start = bodies.posY[kHeight - 1];
        for (int step = 0; step < 5 * 240; ++step) {
            for (uint32_t i = 0; i < floor; ++i) bodies.velY[i] += config.gravityY * kDt;
            Collide();
            const ContactSolveReport2D& r =
                solver.Solve(bodies, narrowphase.contacts, narrowphase.keys, solid, config, kDt);
            // Checked at each step, so a solver that takes the other path or leaves out contacts
            // ends the run instead of being timed under the wrong name.
            if (r.coloured != (coloured ? 1 : 0) || r.solved != solid) return false;
            for (uint32_t i = 0; i < floor; ++i) {
                // The split velocity moves the position but is not added to the stored velocity,
                // so it does not carry into the next step as motion.
                bodies.posX[i] += (bodies.velX[i] + bodies.splitVelX[i]) * kDt;
                bodies.posY[i] += (bodies.velY[i] + bodies.splitVelY[i]) * kDt;
            }
        }
        for (uint32_t c = 0; c < kColumns; ++c)
            if (std::abs(bodies.posY[c * kHeight + kHeight - 1] - start) > 0.05f) return false;
        return true;
    }
};

// Stops the running workers before starting n new ones; with 0 none are started.
void Workers(uint32_t n) {
    JobScheduler::Shutdown();
    if (n) JobScheduler::Init(n);
}

void BM_ContactSolve(benchmark::State& state) {
    const uint32_t workers = uint32_t(state.range(0));
    const bool coloured = workers >= 2;
    Workers(workers);
    Physics2DConfiguration config;
    config.colouredSolve = coloured ? 1 : 0;
    Field field;
    ContactSolver2D solver;
    if (!solver.Reserve(2 * uint32_t(field.pairs.size())) || !field.Settle(solver, config, coloured)) {
        std::fprintf(stderr, "the field did not stay at rest on this path\n");
        std::exit(1);
    }
    // Settle moves the boxes after its last solve, so the contacts are rebuilt once for the final
    // positions. The timed loop neither collides nor integrates.
    field.Collide();
    for (auto _ : state) {
        const ContactSolveReport2D& r =
            solver.Solve(field.bodies, field.narrowphase.contacts, field.narrowphase.keys, field.solid, config, kDt);
        benchmark::DoNotOptimize(r.solved);
    }
    state.counters["contacts"] = field.solid;
    Workers(0);
}
BENCHMARK(BM_ContactSolve)->Arg(0)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the colouring on the field as constructed, without settling it. All bodies, the floor
// included, go into the first tier and the second stays empty.
void BM_ColouringBuild(benchmark::State& state) {
    Workers(uint32_t(state.range(0)));
    Field field;
    field.Collide();
    ContactColouring2D colouring;
    const GatherTier2D all{0, field.bodies.size(), field.bodies.size()}, none{};
    if (!colouring.Reserve(field.solid)) std::exit(1);
    for (auto _ : state) {
        const bool ok = colouring.Build(field.bodies, all, none, field.narrowphase.contacts, field.narrowphase.keys,
                                        field.solid);
        if (!ok) std::exit(1);
        benchmark::DoNotOptimize(colouring.nonEmptyBatches);
    }
    state.counters["contacts"] = field.solid;
    Workers(0);
}
BENCHMARK(BM_ColouringBuild)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
