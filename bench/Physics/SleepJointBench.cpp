// Islands and joints: the island label pass over 50,000 resting bodies in 1,000 islands
// (chains of 50 touching bodies) against a breadth-first labelling of the same graph, the
// whole sleep update of those bodies (labels, timers and decisions, nothing falling
// asleep), and one substep's joint solve of a 1,000-link chain. Before timing, the label
// pass is checked against the breadth-first labels and the chain's solve against the
// distance-joint formula in double precision; nothing is timed when they differ.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <vector>

#include "Physics/Broadphase2D.h"
#include "Physics/Gather2D.h"
#include "Physics/Joints2D.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/SleepManager2D.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint32_t kBodies = 50000, kIslands = 1000, kNone = 0xFFFFFFFFu;

struct Pile {
    Gather2D gather;
    std::vector<PhysicsContact2D> contacts;
    Pile() {
        if (!gather.scratch.Reserve(kBodies)) std::exit(1);
        BodyScratch2D& b = gather.scratch;
        for (uint32_t i = 0; i < kBodies; ++i) {
            b.invMass[i] = b.invInertia[i] = 1.0f;
            b.entityId[i] = 1000 + i;
            b.cosAngle[i] = 1.0f;
            b.sourceIndex[i] = kNone;
        }
        const uint32_t per = kBodies / kIslands;
        for (uint32_t k = 0; k < kIslands; ++k)
            for (uint32_t j = 1; j < per; ++j)
                contacts.push_back({k * per + j - 1, k * per + j, {0, 1, 0}, {0, 0, 0}, 0.001f});
        gather.awakeTier = {0, kBodies, kBodies};
    }
};

std::vector<uint32_t> BreadthFirst(const Pile& p) {
    std::vector<std::vector<uint32_t>> adj(kBodies);
    for (const PhysicsContact2D& c : p.contacts) adj[c.a].push_back(c.b), adj[c.b].push_back(c.a);
    std::vector<uint32_t> label(kBodies, kNone);
    uint32_t next = 0;
    for (uint32_t s = 0; s < kBodies; ++s) {
        if (adj[s].empty() || label[s] != kNone) continue;
        std::queue<uint32_t> q;
        q.push(s);
        label[s] = next;
        while (!q.empty()) {
            const uint32_t v = q.front();
            q.pop();
            for (uint32_t w : adj[v])
                if (label[w] == kNone) label[w] = next, q.push(w);
        }
        ++next;
    }
    return label;
}

SleepManager2D& Checked(Pile& p) {
    static SleepManager2D manager;
    if (!manager.reserved && !manager.Reserve(2 * uint32_t(p.contacts.size()), kBodies)) std::exit(1);
    if (!manager.LabelIslands(p.gather, p.contacts) || manager.IslandCount() != kIslands ||
        manager.islandLabel != BreadthFirst(p)) {
        std::fprintf(stderr, "island labels differ from the breadth-first labels\n");
        std::exit(1);
    }
    return manager;
}

void BM_LabelIslands(benchmark::State& state) {
    Pile p;
    SleepManager2D& m = Checked(p);
    for (auto _ : state) benchmark::DoNotOptimize(m.LabelIslands(p.gather, p.contacts));
    state.SetItemsProcessed(state.iterations() * kBodies);
}

void BM_BreadthFirstLabels(benchmark::State& state) {
    Pile p;
    for (auto _ : state) benchmark::DoNotOptimize(BreadthFirst(p));
    state.SetItemsProcessed(state.iterations() * kBodies);
}

void BM_SleepUpdate(benchmark::State& state) {
    Pile p;
    SleepManager2D& m = Checked(p);
    Broadphase2D broadphase;
    Narrowphase2D contacts;
    contacts.contacts = p.contacts;
    Joints2D joints;
    Physics2DConfiguration config;
    config.sleepSeconds = 1e30f;  // resting, never asleep: the same work every frame
    for (auto _ : state) benchmark::DoNotOptimize(m.Update(p.gather, broadphase, contacts, joints, config, 1.0f / 60));
    if (m.Stats().islandsSlept != 0 || m.Stats().candidates != kIslands) std::exit(1);
    state.SetItemsProcessed(state.iterations() * kBodies);
}

// 1,000 links of rest 0.5 hanging straight down from a static anchor (body 0).
void BM_ChainJointSolve(benchmark::State& state) {
    const uint32_t links = 1000;
    BodyScratch2D b;
    if (!b.Reserve(links + 1)) std::exit(1);
    Joints2D joints;
    JointSolver2D solver;
    if (!joints.Reserve(links) || !solver.Reserve(links)) std::exit(1);
    for (uint32_t i = 0; i <= links; ++i) {
        b.posY[i] = -0.5f * float(i);
        b.invMass[i] = i == 0 ? 0.0f : 1.0f;
        if (i == 0) continue;
        JointRow2D r;
        r.bodyA = i, r.bodyB = i - 1, r.kind = kJointDistance, r.restLength = 0.5f;
        joints.rows.push_back(r);
    }
    Physics2DConfiguration config;
    const float dt = 1.0f / 240;
    auto substep = [&] {
        for (uint32_t i = 1; i <= links; ++i) b.velY[i] += -9.81f * dt;
        solver.PrepareAxes(b, joints);
        solver.SolveDistanceAndRope(b, joints, config.solverIterations, config, dt);
        for (uint32_t i = 1; i <= links; ++i) b.posX[i] += b.velX[i] * dt, b.posY[i] += b.velY[i] * dt;
    };
    for (int i = 0; i < 240; ++i) substep();
    // One more substep against the distance-joint formula in double precision, from the
    // same velocities: lambda = -((vA - vB) . n + (L - rest) beta / dt) / (wA + wB).
    std::vector<double> vx(b.velX.begin(), b.velX.end()), vy(b.velY.begin(), b.velY.end());
    for (uint32_t i = 1; i <= links; ++i) vy[i] += -9.81 * dt;
    for (uint32_t m = 0; m < config.solverIterations; ++m)
        for (const JointRow2D& r : joints.rows) {
            const double dx = b.posX[r.bodyA] - b.posX[r.bodyB], dy = b.posY[r.bodyA] - b.posY[r.bodyB];
            const double L = std::hypot(dx, dy), nx = dx / L, ny = dy / L;
            const double wa = b.invMass[r.bodyA], wb = b.invMass[r.bodyB];
            const double lambda = -((vx[r.bodyA] - vx[r.bodyB]) * nx + (vy[r.bodyA] - vy[r.bodyB]) * ny +
                                    (L - r.restLength) * config.baumgarte / dt) / (wa + wb);
            vx[r.bodyA] += lambda * wa * nx, vy[r.bodyA] += lambda * wa * ny;
            vx[r.bodyB] -= lambda * wb * nx, vy[r.bodyB] -= lambda * wb * ny;
        }
    std::vector<float> px(b.posX), py(b.posY);
    substep();
    for (uint32_t i = 0; i <= links; ++i)
        if (std::abs(b.velX[i] - vx[i]) > 1e-3 || std::abs(b.velY[i] - vy[i]) > 1e-3) {
            std::fprintf(stderr, "the chain's joint solve differs from the formula at link %u\n", i);
            std::exit(1);
        }
    b.posX = px, b.posY = py;
    for (auto _ : state) substep();
    state.SetItemsProcessed(state.iterations() * links);
}

BENCHMARK(BM_LabelIslands)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreadthFirstLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainJointSolve)->Unit(benchmark::kMicrosecond);

}  // namespace
