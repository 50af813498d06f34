// The box narrowphase over 100,000 pairs (scalar and AVX2 separations) against a
// separating-axis test of the same pairs in double precision written here, and contact
// islands over 100,000 contacts against a breadth-first search. Each benchmark first
// checks its answer against the reference and stops with an error on a mismatch.
#include <benchmark/benchmark.h>

#include <algorithm>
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
    std::vector<float> x, y, hx, hy, c, s;
    std::vector<BroadphasePair2D> pairs;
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
            c.push_back(std::cos(ang));
            s.push_back(std::sin(ang));
        }
        for (uint32_t i = 0; i < kPairs; ++i) pairs.push_back({2 * i, 2 * i + 1});
    }
    BoxColumns2D cols() const { return {x.data(), y.data(), hx.data(), hy.data(), c.data(), s.data()}; }
};

const Scene& TheScene() {
    static Scene scene;
    return scene;
}

// The reference: each box as its four corners in double precision, projected on the four
// face axes (A's x and y, then B's). The gap along an axis is how far apart the two
// projected intervals are (negative: their overlap); the boxes overlap when every gap is
// negative, and the penetration is the smallest overlap. `deepestInside` says whether the
// incident box's deepest corner along that axis lies within the reference face, so a
// contact point must sit at exactly that depth.
struct SatPair {
    double gap[4];
    bool overlap;
    double penetration;
    bool deepestInside;
};

struct DBox {
    double cx, cy, ax[2], ay[2], hx, hy;
    double corner[4][2];
};

DBox MakeBox(const Scene& sc, uint32_t i) {
    DBox b{sc.x[i], sc.y[i], {sc.c[i], sc.s[i]}, {-double(sc.s[i]), sc.c[i]}, sc.hx[i], sc.hy[i], {}};
    const double sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
    for (int k = 0; k < 4; ++k) {
        b.corner[k][0] = b.cx + sx[k] * b.hx * b.ax[0] + sy[k] * b.hy * b.ay[0];
        b.corner[k][1] = b.cy + sx[k] * b.hx * b.ax[1] + sy[k] * b.hy * b.ay[1];
    }
    return b;
}

void Project(const DBox& b, const double* u, double* lo, double* hi) {
    *lo = INFINITY;
    *hi = -INFINITY;
    for (const auto& p : b.corner) {
        double t = p[0] * u[0] + p[1] * u[1];
        *lo = std::min(*lo, t);
        *hi = std::max(*hi, t);
    }
}

SatPair Sat(const Scene& sc, uint32_t i) {
    DBox A = MakeBox(sc, sc.pairs[i].bodyA), B = MakeBox(sc, sc.pairs[i].bodyB);
    const double* axes[4] = {A.ax, A.ay, B.ax, B.ay};
    SatPair r{};
    int best = 0;
    for (int k = 0; k < 4; ++k) {
        double aLo, aHi, bLo, bHi;
        Project(A, axes[k], &aLo, &aHi);
        Project(B, axes[k], &bLo, &bHi);
        r.gap[k] = std::max(bLo - aHi, aLo - bHi);
        if (r.gap[k] > r.gap[best]) best = k;
    }
    r.overlap = r.gap[best] < 0.0;
    r.penetration = -r.gap[best];
    const DBox& R = best < 2 ? A : B;
    const DBox& I = best < 2 ? B : A;
    const double* u = axes[best];
    const double* side = (best & 1) ? R.ax : R.ay;
    double halfFace = (best & 1) ? R.hx : R.hy;
    // The normal points from the reference box toward the incident one.
    double toward = (I.cx - R.cx) * u[0] + (I.cy - R.cy) * u[1] >= 0.0 ? 1.0 : -1.0;
    int deepest = 0;
    for (int k = 1; k < 4; ++k)
        if (toward * (I.corner[k][0] * u[0] + I.corner[k][1] * u[1]) <
            toward * (I.corner[deepest][0] * u[0] + I.corner[deepest][1] * u[1]))
            deepest = k;
    double t = (I.corner[deepest][0] - R.cx) * side[0] + (I.corner[deepest][1] - R.cy) * side[1];
    r.deepestInside = std::fabs(t) < halfFace;
    return r;
}

// Against the reference: both separation paths give its gaps; the narrowphase makes
// contacts for the pairs that overlap (away from touching), and its deepest contact is
// the penetration wherever the reference face is clearly the best and the deepest corner
// lies on it.
bool CheckAgainstReference(std::string* why) {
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
    std::vector<float> scalar(4 * kPairs), kernel(4 * kPairs);
    dodb_box_separations_2d(sc.pairs.data(), kPairs, &cols, scalar.data());
    dodb_kernel_box_separations_2d(sc.pairs.data(), kPairs, &cols, kernel.data());
    uint32_t overlapping = 0, compared = 0, depthChecked = 0;
    for (uint32_t i = 0; i < kPairs; ++i) {
        SatPair ref = Sat(sc, i);
        for (int k = 0; k < 4; ++k) {
            float got[2] = {scalar[4 * i + k], kernel[4 * i + k]};
            for (int path = 0; path < 2; ++path)
                if (!(std::fabs(got[path] - ref.gap[k]) < 1e-4)) {
                    *why = "pair " + std::to_string(i) + (path ? ": kernel" : ": scalar") + " separation " +
                           std::to_string(k) + " is " + std::to_string(got[path]) + ", reference " +
                           std::to_string(ref.gap[k]);
                    return false;
                }
        }
        if (ref.penetration > -1e-3 && ref.penetration < 1e-3) continue;  // touching: either answer
        ++compared;
        overlapping += ref.overlap;
        if (ref.overlap != bool(has[i])) {
            *why = "pair " + std::to_string(i) + ": contact " + std::to_string(has[i]) + ", reference overlap " +
                   std::to_string(ref.overlap);
            return false;
        }
        if (!ref.overlap) continue;
        // The narrowphase prefers A's face unless B's is clearly better; where the two
        // boxes' best gaps are this close it may take either face.
        double sa = std::max(ref.gap[0], ref.gap[1]), sb = std::max(ref.gap[2], ref.gap[3]);
        if (std::fabs(sb - sa) < 0.05 * std::fabs(sa) + 0.002 || !ref.deepestInside) continue;
        if (!(std::fabs(deepest[i] - ref.penetration) < 1e-4)) {
            *why = "pair " + std::to_string(i) + ": depth " + std::to_string(deepest[i]) + ", reference " +
                   std::to_string(ref.penetration);
            return false;
        }
        ++depthChecked;
    }
    if (overlapping < compared / 10 || depthChecked < overlapping / 2) {
        *why = "only " + std::to_string(overlapping) + " overlapping pairs and " + std::to_string(depthChecked) +
               " depths compared";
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
    if (!CheckAgainstReference(&why)) {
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

// The reference itself over the same pairs: overlap and penetration only, no contact points.
void ReferenceSeparatingAxes(benchmark::State& state) {
    const Scene& sc = TheScene();
    uint32_t overlapping = 0;
    for (auto _ : state) {
        overlapping = 0;
        for (uint32_t i = 0; i < kPairs; ++i) {
            SatPair r = Sat(sc, i);
            overlapping += r.overlap;
            benchmark::DoNotOptimize(r.penetration);
        }
        benchmark::DoNotOptimize(overlapping);
    }
    state.counters["overlapping"] = overlapping;
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}
BENCHMARK(ReferenceSeparatingAxes)->Unit(benchmark::kMillisecond);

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
