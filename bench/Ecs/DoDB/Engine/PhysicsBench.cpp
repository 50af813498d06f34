// The box narrowphase over 100,000 pairs (scalar and AVX2 separations) against Box2D
// 2.4's polygon collision of the same pairs, and contact islands over 100,000 contacts
// against a breadth-first search. Each benchmark first checks its answer against the
// peer's and stops with an error on a mismatch.
#include <benchmark/benchmark.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_polygon_shape.h>

#include <cmath>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

namespace {

const uint32_t kPairs = 100000;

struct Scene {
    std::vector<float> x, y, hx, hy, c, s, angle;
    std::vector<BroadphasePair2D> pairs;
    std::vector<b2PolygonShape> shapes;
    std::vector<b2Transform> xf;
    Scene() {
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f), e(0.1f, 1.0f), a(-3.2f, 3.2f);
        for (uint32_t i = 0; i < 2 * kPairs; ++i) {
            float px = (i & 1) ? x[i - 1] + 1.2f * u(gen) : 10.0f * u(gen);
            float py = (i & 1) ? y[i - 1] + 1.2f * u(gen) : 10.0f * u(gen);
            float ang = a(gen);
            x.push_back(px);
            y.push_back(py);
            hx.push_back(e(gen));
            hy.push_back(e(gen));
            angle.push_back(ang);
            c.push_back(std::cos(ang));
            s.push_back(std::sin(ang));
            b2PolygonShape shape;
            shape.SetAsBox(hx.back(), hy.back());
            shapes.push_back(shape);
            b2Transform t;
            t.p.Set(px, py);
            t.q.s = s.back();
            t.q.c = c.back();
            xf.push_back(t);
        }
        for (uint32_t i = 0; i < kPairs; ++i) pairs.push_back({2 * i, 2 * i + 1});
    }
    BoxColumns2D cols() const { return {x.data(), y.data(), hx.data(), hy.data(), c.data(), s.data()}; }
};

const Scene& TheScene() {
    static Scene scene;
    return scene;
}

// Box2D's deepest point separation of a pair (its boxes carry a skin of
// b2_polygonRadius each), or +inf without contact.
float Box2dDeepest(const Scene& sc, uint32_t i) {
    uint32_t a = sc.pairs[i].bodyA, b = sc.pairs[i].bodyB;
    b2Manifold m;
    b2CollidePolygons(&m, &sc.shapes[a], sc.xf[a], &sc.shapes[b], sc.xf[b]);
    if (m.pointCount == 0) return INFINITY;
    b2WorldManifold w;
    w.Initialize(&m, sc.xf[a], sc.shapes[a].m_radius, sc.xf[b], sc.shapes[b].m_radius);
    float best = INFINITY;
    for (int k = 0; k < m.pointCount; ++k) best = std::min(best, w.separations[k]);
    return best + 2.0f * b2_polygonRadius;  // without the skins
}

// Against Box2D: the same pairs overlap (away from touching, where Box2D's skin decides)
// and the deepest penetrations agree.
bool CheckAgainstBox2d(std::string* why) {
    const Scene& sc = TheScene();
    BoxColumns2D cols = sc.cols();
    std::vector<PhysicsContact2D> out(2 * kPairs);
    uint32_t n = 0;
    if (dodb_contacts_box_box_2d(sc.pairs.data(), kPairs, &cols, out.data(), uint32_t(out.size()), &n) != 0) {
        *why = "narrowphase refused the pairs";
        return false;
    }
    std::vector<float> deepest(kPairs, -INFINITY);
    std::vector<char> has(kPairs, 0);
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t p = out[k].bodyA / 2;
        has[p] = 1;
        deepest[p] = std::max(deepest[p], out[k].depth);
    }
    std::vector<float> sep(4 * kPairs);
    dodb_box_separations_2d(sc.pairs.data(), kPairs, &cols, sep.data());
    uint32_t compared = 0, depthChecked = 0;
    for (uint32_t i = 0; i < kPairs; ++i) {
        float worst = std::max(std::max(sep[4 * i], sep[4 * i + 1]), std::max(sep[4 * i + 2], sep[4 * i + 3]));
        float peer = Box2dDeepest(sc, i);
        bool peerHas = peer < INFINITY;
        if (std::fabs(worst) < 0.05f) continue;  // within Box2D's skins of touching
        ++compared;
        if (peerHas != bool(has[i])) {
            *why = "pair " + std::to_string(i) + ": contact " + std::to_string(has[i]) + ", Box2D " +
                   std::to_string(peerHas);
            return false;
        }
        // Both libraries pick the reference face with their own tolerance; where the two
        // boxes' best axes are this close they may pick different faces.
        float sa = std::max(sep[4 * i], sep[4 * i + 1]), sb = std::max(sep[4 * i + 2], sep[4 * i + 3]);
        if (std::fabs(sb - sa) < 0.05f * std::fabs(sa) + 0.002f) continue;
        if (has[i] && std::fabs(-peer - deepest[i]) > 1e-3f) {
            *why = "pair " + std::to_string(i) + ": depth " + std::to_string(deepest[i]) + ", Box2D " +
                   std::to_string(-peer);
            return false;
        }
        ++depthChecked;
    }
    if (depthChecked < compared / 2) {
        *why = "only " + std::to_string(depthChecked) + " depths compared";
        return false;
    }
    return true;
}

void NarrowphaseBoxes(benchmark::State& state) {
    int level = int(state.range(0));
    if (dodb_cpu_force_level(level) != level) {
        state.SkipWithError("CPU level not available");
        return;
    }
    std::string why;
    if (!CheckAgainstBox2d(&why)) {
        state.SkipWithError(why.c_str());
        dodb_cpu_force_level(-1);
        return;
    }
    const Scene& sc = TheScene();
    BoxColumns2D cols = sc.cols();
    std::vector<PhysicsContact2D> out(2 * kPairs);
    uint32_t n = 0;
    for (auto _ : state) {
        dodb_contacts_box_box_2d(sc.pairs.data(), kPairs, &cols, out.data(), uint32_t(out.size()), &n);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["contacts"] = n;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
    dodb_cpu_force_level(-1);
}
BENCHMARK(NarrowphaseBoxes)->Arg(0)->Arg(1)->ArgNames({"avx2"})->Unit(benchmark::kMillisecond);

void Box2dPolygons(benchmark::State& state) {
    const Scene& sc = TheScene();
    uint32_t made = 0;
    for (auto _ : state) {
        made = 0;
        for (uint32_t i = 0; i < kPairs; ++i) {
            uint32_t a = sc.pairs[i].bodyA, b = sc.pairs[i].bodyB;
            b2Manifold m;
            b2CollidePolygons(&m, &sc.shapes[a], sc.xf[a], &sc.shapes[b], sc.xf[b]);
            made += uint32_t(m.pointCount);
        }
        benchmark::DoNotOptimize(made);
    }
    state.counters["contacts"] = made;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}
BENCHMARK(Box2dPolygons)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// Islands

const uint32_t kContacts = 100000, kBodies = 60000;

struct Graph {
    std::vector<PhysicsContact2D> contacts;
    std::vector<float> mass, inertia;
    Graph() : mass(kBodies, 1.0f), inertia(kBodies, 1.0f) {
        std::mt19937 gen(9);
        for (uint32_t i = 0; i < kBodies; i += 17) mass[i] = inertia[i] = 0.0f;  // static bodies
        for (uint32_t i = 0; i < kContacts; ++i) {
            uint32_t a = gen() % kBodies, b = (a + 1 + gen() % 40) % kBodies;
            contacts.push_back({a, b, {0, 1, 0}, {0, 0, 0}, 0.0f});
        }
    }
};

const Graph& TheGraph() {
    static Graph g;
    return g;
}

// Breadth-first search: an island label per dynamic body touched by a contact, islands
// numbered by their lowest body, and the contacts grouped by island (in contact order
// within an island); returns the island count.
uint32_t Bfs(const Graph& g, std::vector<int32_t>& label, std::vector<uint32_t>& grouped) {
    std::vector<uint32_t> start(kBodies + 1, 0), edges;
    auto dyn = [&](uint32_t i) { return g.mass[i] != 0.0f || g.inertia[i] != 0.0f; };
    for (const auto& c : g.contacts)
        if (dyn(c.bodyA) && dyn(c.bodyB)) ++start[c.bodyA + 1], ++start[c.bodyB + 1];
    for (uint32_t i = 0; i < kBodies; ++i) start[i + 1] += start[i];
    edges.resize(start[kBodies]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<char> member(kBodies, 0);
    for (const auto& c : g.contacts) {
        if (dyn(c.bodyA)) member[c.bodyA] = 1;
        if (dyn(c.bodyB)) member[c.bodyB] = 1;
        if (dyn(c.bodyA) && dyn(c.bodyB)) edges[fill[c.bodyA]++] = c.bodyB, edges[fill[c.bodyB]++] = c.bodyA;
    }
    label.assign(kBodies, -1);
    uint32_t k = 0;
    std::vector<uint32_t> queue;
    for (uint32_t s = 0; s < kBodies; ++s) {
        if (!member[s] || label[s] >= 0) continue;
        queue.clear();
        queue.push_back(s);
        label[s] = int32_t(k);
        for (size_t h = 0; h < queue.size(); ++h)
            for (uint32_t e = start[queue[h]]; e < start[queue[h] + 1]; ++e)
                if (label[edges[e]] < 0) label[edges[e]] = int32_t(k), queue.push_back(edges[e]);
        ++k;
    }
    std::vector<uint32_t> first(k + 1, 0);
    auto islandOf = [&](const PhysicsContact2D& c) { return label[dyn(c.bodyA) ? c.bodyA : c.bodyB]; };
    for (const auto& c : g.contacts)
        if (dyn(c.bodyA) || dyn(c.bodyB)) ++first[uint32_t(islandOf(c)) + 1];
    for (uint32_t i = 0; i < k; ++i) first[i + 1] += first[i];
    grouped.resize(first[k]);
    for (uint32_t i = 0; i < kContacts; ++i) {
        const auto& c = g.contacts[i];
        if (dyn(c.bodyA) || dyn(c.bodyB)) grouped[first[uint32_t(islandOf(c))]++] = i;
    }
    return k;
}

void IslandsBuild(benchmark::State& state) {
    const Graph& g = TheGraph();
    uint64_t bytes = dodb_islands_bytes(kContacts, kBodies);
    void* buffer = dodb_mem_alloc(bytes);
    std::vector<int32_t> label;
    std::vector<uint32_t> grouped;
    uint32_t want = Bfs(g, label, grouped);
    if (dodb_islands_build(g.contacts.data(), kContacts, g.mass.data(), g.inertia.data(), kBodies, buffer, bytes) != 0) {
        state.SkipWithError("islands refused the contacts");
        dodb_mem_free(buffer, bytes);
        return;
    }
    IslandRecord rec;
    uint32_t k = 0;
    for (; dodb_islands_get(buffer, k, &rec) == 0; ++k)
        if (label[rec.firstBody] != int32_t(k)) break;
    if (k != want) {
        state.SkipWithError("islands differ from the breadth-first search");
        dodb_mem_free(buffer, bytes);
        return;
    }
    for (auto _ : state) {
        dodb_islands_build(g.contacts.data(), kContacts, g.mass.data(), g.inertia.data(), kBodies, buffer, bytes);
        benchmark::ClobberMemory();
    }
    state.counters["islands"] = want;
    state.SetItemsProcessed(int64_t(state.iterations()) * kContacts);
    dodb_mem_free(buffer, bytes);
}
BENCHMARK(IslandsBuild)->Unit(benchmark::kMillisecond);

void IslandsBreadthFirst(benchmark::State& state) {
    const Graph& g = TheGraph();
    std::vector<int32_t> label;
    std::vector<uint32_t> grouped;
    uint32_t k = 0;
    for (auto _ : state) {
        k = Bfs(g, label, grouped);
        benchmark::DoNotOptimize(label.data());
    }
    state.counters["islands"] = k;
    state.SetItemsProcessed(int64_t(state.iterations()) * kContacts);
}
BENCHMARK(IslandsBreadthFirst)->Unit(benchmark::kMillisecond);

}  // namespace
