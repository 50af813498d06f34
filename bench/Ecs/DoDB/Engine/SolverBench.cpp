// The split contact solver on 10,000 contacts (2,500 two-box stacks on their own floors),
// 4 iterations a substep, on the eight-lane block path and on the scalar passes, with
// Box2D 2.4 stepping a box pyramid of about as many contact points for scale (Time is
// per substep; a 16.7 ms frame holds 8). Before any
// timing both solver paths settle the stacks from the same start and their velocities
// must agree within 1e-3, and the Box2D pyramid must be standing at rest.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

namespace {

constexpr uint32_t kColumns = 2500;
constexpr float kDt = 1.0f / 240.0f / 8.0f;

struct Stacks {
    std::vector<float> m, i, f, px, py, pz, vx, vy, vz, wx, wy, wz, sx, sy, sw;
    std::vector<PhysicsContact2D> c;
    std::vector<float> ln, lt, lb;
    Stacks() {
        uint32_t bodies = 3 * kColumns;
        for (auto* v : {&m, &i, &f, &px, &py, &pz, &vx, &vy, &vz, &wx, &wy, &wz, &sx, &sy, &sw})
            v->assign(bodies, 0.0f);
        for (uint32_t k = 0; k < kColumns; ++k) {
            for (uint32_t b = 3 * k; b < 3 * k + 3; ++b) {
                px[b] = 3.0f * static_cast<float>(k);
                f[b] = 0.5f;
            }
            py[3 * k] = -0.5f;
            py[3 * k + 1] = 0.49f;
            py[3 * k + 2] = 1.48f;
            m[3 * k + 1] = m[3 * k + 2] = 1.0f;
            i[3 * k + 1] = i[3 * k + 2] = 6.0f;
        }
        ln.assign(4 * kColumns, 0.0f);
        lb.assign(4 * kColumns, 0.0f);
        lt.assign(12 * kColumns, 0.0f);
    }
    void Contacts() {
        c.clear();
        for (uint32_t k = 0; k < kColumns; ++k) {
            uint32_t fl = 3 * k, b1 = fl + 1, b2 = fl + 2;
            for (float s : {-0.5f, 0.5f}) {
                float d = -(py[b1] - 0.5f);
                c.push_back({b1, fl, {0, 1, 0}, {px[b1] + s, 0.0f, 0}, std::max(d, 0.0f)});
            }
            for (float s : {-0.5f, 0.5f}) {
                float d = (py[b1] + 0.5f) - (py[b2] - 0.5f);
                c.push_back({b2, b1, {0, 1, 0}, {px[b2] + s, py[b1] + 0.5f, 0}, std::max(d, 0.0f)});
            }
        }
    }
    bool Solve() {
        Vec3Columns pos{px.data(), py.data(), pz.data()}, vel{vx.data(), vy.data(), vz.data()},
            ang{wx.data(), wy.data(), wz.data()};
        float* split[3] = {sx.data(), sy.data(), sw.data()};
        return dodb_solver_iterate_block_per_entity_2d_split(c.data(), static_cast<uint32_t>(c.size()), m.data(),
                                                             i.data(), &pos, &vel, &ang, split, kDt, 4, 0.2f, 0.005f,
                                                             0.0005f, f.data(), ln.data(), lt.data(), lb.data(),
                                                             0) == 0;
    }
    bool Step() {
        for (uint32_t b = 0; b < m.size(); ++b)
            if (m[b] > 0.0f) vy[b] += -10.0f * kDt;
        Contacts();
        if (!Solve()) return false;
        for (uint32_t b = 0; b < m.size(); ++b) {
            px[b] += (vx[b] + sx[b]) * kDt;
            py[b] += (vy[b] + sy[b]) * kDt;
            sx[b] = sy[b] = sw[b] = 0.0f;
        }
        return true;
    }
};

// The two paths from one start; the settled vector-path state for timing.
const Stacks* Checked(benchmark::State& state) {
    static Stacks vec, sca;
    static int verdict = 0;  // 0 not run, 1 agree, -1 differ
    if (verdict == 0) {
        bool ok = dodb_cpu_force_level(1) == 1;
        for (int s = 0; s < 200 && ok; ++s) ok = vec.Step();
        dodb_cpu_force_level(0);
        for (int s = 0; s < 200 && ok; ++s) ok = sca.Step();
        float worst = 0.0f;
        for (size_t b = 0; ok && b < vec.vy.size(); ++b)
            worst = std::max({worst, std::fabs(vec.vx[b] - sca.vx[b]), std::fabs(vec.vy[b] - sca.vy[b]),
                              std::fabs(vec.wz[b] - sca.wz[b])});
        verdict = ok && worst < 1e-3f ? 1 : -1;
    }
    if (verdict < 0) {
        state.SkipWithError("vector and scalar solver paths disagree (or AVX2 is missing): nothing timed");
        return nullptr;
    }
    return &vec;
}

void BM_SplitSolver(benchmark::State& state) {
    const Stacks* settled = Checked(state);
    if (!settled) return;
    int level = static_cast<int>(state.range(0));
    if (dodb_cpu_force_level(level) != level) {
        state.SkipWithError("CPU path not available on this machine");
        return;
    }
    Stacks s = *settled;
    s.Contacts();
    for (auto _ : state) {
        if (!s.Solve()) state.SkipWithError("solver refused the contacts");
        benchmark::DoNotOptimize(s.vy.data());
    }
    dodb_cpu_force_level(-1);
    state.counters["contacts"] = static_cast<double>(s.c.size());
}
BENCHMARK(BM_SplitSolver)->Arg(1)->Arg(0)->Name("SplitSolver/level")->Unit(benchmark::kMicrosecond);

// A pyramid of unit boxes on a static ground, stepped until it rests.
struct Pyramid {
    b2World world{b2Vec2(0.0f, -10.0f)};
    b2Body* top = nullptr;
    explicit Pyramid(int base) {
        b2BodyDef gd;
        b2Body* ground = world.CreateBody(&gd);
        b2PolygonShape floor;
        floor.SetAsBox(4.0f * base, 0.5f, b2Vec2(0.0f, -0.5f), 0.0f);
        ground->CreateFixture(&floor, 0.0f);
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        for (int row = 0; row < base; ++row)
            for (int k = 0; k < base - row; ++k) {
                b2BodyDef bd;
                bd.type = b2_dynamicBody;
                bd.position.Set((static_cast<float>(k) - 0.5f * static_cast<float>(base - row - 1)) * 1.0f,
                                0.5f + static_cast<float>(row) * 1.0f);
                b2Body* b = world.CreateBody(&bd);
                b2FixtureDef fd;
                fd.shape = &box;
                fd.density = 1.0f;
                fd.friction = 0.5f;
                b->CreateFixture(&fd);
                top = b;
            }
    }
    int Points() {
        int n = 0;
        for (b2Contact* c = world.GetContactList(); c; c = c->GetNext())
            if (c->IsTouching()) n += c->GetManifold()->pointCount;
        return n;
    }
};

void BM_Box2DPyramid(benchmark::State& state) {
    static Pyramid p(58);
    static int verdict = 0;
    static float height0 = 0.0f;
    if (verdict == 0) {
        height0 = p.top->GetPosition().y;
        for (int s = 0; s < 480; ++s) p.world.Step(kDt, 4, 2);
        verdict = std::fabs(p.top->GetPosition().y - height0) < 0.01f * height0 ? 1 : -1;
    }
    if (verdict < 0) {
        state.SkipWithError("the Box2D pyramid fell: nothing timed");
        return;
    }
    for (auto _ : state) p.world.Step(kDt, 4, 2);
    state.counters["contacts"] = static_cast<double>(p.Points());
}
BENCHMARK(BM_Box2DPyramid)->Unit(benchmark::kMicrosecond);

}  // namespace
