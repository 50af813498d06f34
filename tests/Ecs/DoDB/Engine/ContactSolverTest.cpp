// The planar contact solver with split impulses, its refusals, the restitution pass and
// the solver's per-thread scratch cache, on small hand-built scenes whose impulses are
// worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

namespace {

constexpr uint64_t kMiB = 0x100000;

// A few bodies with every column the solver reads, and one step's contacts.
struct Scene {
    explicit Scene(uint32_t bodies)
        : m(bodies, 0.0f), i(bodies, 0.0f), f(bodies, 0.0f), e(bodies, 0.0f), px(bodies), py(bodies), pz(bodies),
          vx(bodies), vy(bodies), vz(bodies), wx(bodies), wy(bodies), wz(bodies), sx(bodies), sy(bodies),
          sw(bodies) {}
    std::vector<float> m, i, f, e, px, py, pz, vx, vy, vz, wx, wy, wz, sx, sy, sw;
    std::vector<PhysicsContact2D> contacts;
    std::vector<float> ln, lt, lb;
    Vec3Columns pos{}, vel{}, ang{};
    float* split[3]{};

    void Add(uint32_t a, uint32_t b, float nx, float ny, float x, float y, float depth) {
        contacts.push_back({a, b, {nx, ny, 0.0f}, {x, y, 0.0f}, depth});
        ln.push_back(0.0f);
        lt.insert(lt.end(), {0.0f, 0.0f, 0.0f});
        lb.push_back(0.0f);
    }
    void Bind() {
        pos = {px.data(), py.data(), pz.data()};
        vel = {vx.data(), vy.data(), vz.data()};
        ang = {wx.data(), wy.data(), wz.data()};
        split[0] = sx.data();
        split[1] = sy.data();
        split[2] = sw.data();
    }
    int64_t Solve(float dt, uint32_t iterations, float beta = 0.2f, float slop = 0.005f, float margin = 0.0005f,
                  uint32_t continuation = 0) {
        Bind();
        return dodb_solver_iterate_block_per_entity_2d_split(
            contacts.data(), static_cast<uint32_t>(contacts.size()), m.data(), i.data(), &pos, &vel, &ang, split, dt,
            iterations, beta, slop, margin, f.data(), ln.data(), lt.data(), lb.data(), continuation);
    }
    // Every array the solver may write, for byte comparisons.
    std::vector<float> Snapshot() const {
        std::vector<float> all;
        for (const auto* v : {&vx, &vy, &vz, &wx, &wy, &wz, &sx, &sy, &sw, &ln, &lt, &lb})
            all.insert(all.end(), v->begin(), v->end());
        return all;
    }
};

// Body 0 a static floor, body 1 a unit box (inverse inertia 6) resting on it with two
// corner contacts, normals from the floor toward the box.
Scene RestingBox(float vy, float w) {
    Scene s(2);
    s.m[1] = 1.0f;
    s.i[1] = 6.0f;
    s.py[1] = 0.5f;
    s.vy[1] = vy;
    s.wz[1] = w;
    s.Add(1, 0, 0.0f, 1.0f, -0.5f, 0.0f, 0.0f);
    s.Add(1, 0, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f);
    return s;
}

TEST(ContactSolver2D, StaticPairChangesNothingButClearsNegativeImpulse) {
    Scene s(2);
    s.vy[0] = -1.0f;
    s.vy[1] = 1.0f;
    s.Add(0, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0.01f);
    s.Add(1, 0, 0.0f, 1.0f, 0.0f, 0.0f, 0.01f);
    s.ln = {2.0f, -1.0f};
    s.lt = {0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f};
    ASSERT_EQ(s.Solve(1.0f / 60.0f, 4), 0);
    EXPECT_EQ(s.vy[0], -1.0f);
    EXPECT_EQ(s.vy[1], 1.0f);
    EXPECT_EQ(s.ln[0], 2.0f);
    EXPECT_EQ(s.lt[0], 0.5f);
    EXPECT_EQ(s.ln[1], 0.0f);  // the warm start still clears it, and its friction with it
    EXPECT_EQ(s.lt[3], 0.0f);
    EXPECT_EQ(s.sy[0], 0.0f);
    EXPECT_EQ(s.sy[1], 0.0f);
}

TEST(ContactSolver2D, SingleContactTakesHalfTheApproachOverTwoUnitMasses) {
    for (float vn : {-1.0f, 1.0f}) {
        Scene s(2);
        s.m = {1.0f, 1.0f};  // K = 2, no lever arms
        s.vy = {vn * 0.5f, -vn * 0.5f};
        s.Add(0, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        ASSERT_EQ(s.Solve(0.0f, 1), 0);
        if (vn < 0.0f) {
            EXPECT_EQ(s.ln[0], 0.5f);
            EXPECT_EQ(s.vy[0], 0.0f);
            EXPECT_EQ(s.vy[1], 0.0f);
        } else {
            EXPECT_EQ(s.ln[0], 0.0f);
            EXPECT_EQ(s.vy[0], 0.5f);
        }
    }
}

TEST(ContactSolver2D, TwoPointBlockSolvesExactlyOrFallsBackToDampedRule) {
    // falling flat: K11 = K22 = 2.5, K12 = -0.5, both totals 0.5 and the box stops in one pass
    Scene flat = RestingBox(-1.0f, 0.0f);
    ASSERT_EQ(flat.Solve(0.0f, 1), 0);
    EXPECT_FLOAT_EQ(flat.ln[0], 0.5f);
    EXPECT_FLOAT_EQ(flat.ln[1], 0.5f);
    EXPECT_NEAR(flat.vy[1], 0.0f, 1e-6f);
    EXPECT_NEAR(flat.wz[1], 0.0f, 1e-6f);

    // rocking: the left corner approaches, the right one separates; the block solution has a
    // negative total, so each contact takes max(0, -vn / (K + max(K12, 0)))
    Scene rock = RestingBox(0.0f, 2.0f);
    ASSERT_EQ(rock.Solve(0.0f, 1), 0);
    EXPECT_FLOAT_EQ(rock.ln[0], 0.4f);
    EXPECT_EQ(rock.ln[1], 0.0f);
}

TEST(ContactSolver2D, SplitBiasOnlyBeyondSlopPlusMarginAndNeverOnRealVelocities) {
    const float dt = 1.0f / 60.0f;
    const float g = (1.0f / dt) * -0.2f;
    struct Case {
        float depth, dt;
        bool biased;
    } cases[] = {{0.0054f, dt, false}, {0.006f, dt, true}, {0.006f, 0.0f, false}, {0.006f, -1.0f, false}};
    for (const Case& c : cases) {
        Scene s(2);
        s.m[1] = 1.0f;
        s.Add(1, 0, 0.0f, 1.0f, 0.0f, 0.0f, c.depth);
        ASSERT_EQ(s.Solve(c.dt, 4), 0);
        EXPECT_EQ(s.vy[1], 0.0f) << c.depth;
        EXPECT_EQ(s.ln[0], 0.0f);
        if (c.biased) {
            float bias = (c.depth - 0.005f) * g;
            EXPECT_EQ(s.lb[0], 0.0f - bias / 1.0f);
            EXPECT_EQ(s.sy[1], s.lb[0]);
            EXPECT_NEAR(bias, 0.001f * g, 1e-6f);
        } else {
            EXPECT_EQ(s.lb[0], 0.0f) << c.depth << " dt " << c.dt;
            EXPECT_EQ(s.sy[1], 0.0f);
        }
    }
}

TEST(ContactSolver2D, ContinuationKeepsBiasAndSkipsWarmStart) {
    Scene s(2);
    s.m[1] = 1.0f;
    s.Add(1, 0, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    s.ln[0] = 1.0f;
    s.lb[0] = 7.0f;
    ASSERT_EQ(s.Solve(0.0f, 0, 0.2f, 0.005f, 0.0005f, 1), 0);
    EXPECT_EQ(s.lb[0], 7.0f);
    EXPECT_EQ(s.vy[1], 0.0f);
    ASSERT_EQ(s.Solve(0.0f, 0, 0.2f, 0.005f, 0.0005f, 0), 0);  // fresh: cleared and warm-started
    EXPECT_EQ(s.lb[0], 0.0f);
    EXPECT_EQ(s.vy[1], 1.0f);
}

TEST(ContactSolver2D, FrictionStopsSlidingWithinTheCone) {
    Scene s = RestingBox(-1.0f, 0.0f);
    s.f = {0.5f, 0.5f};
    s.vx[1] = 3.0f;
    ASSERT_EQ(s.Solve(1.0f / 240.0f, 4), 0);
    for (int c = 0; c < 2; ++c) {
        float len = std::hypot(s.lt[3 * c], s.lt[3 * c + 1]);
        EXPECT_LE(len, 0.5f * s.ln[c] * (1.0f + 1e-5f));
        EXPECT_LT(s.lt[3 * c], 0.0f);  // against the sliding
        EXPECT_EQ(s.lt[3 * c + 2], 0.0f);
    }
    EXPECT_LT(s.vx[1], 3.0f);
    EXPECT_GT(s.vx[1], 0.0f);  // half the normal impulse cannot stop 3 m/s
}

TEST(ContactSolver2D, RefusalsLeaveEveryArrayUntouched) {
    struct Case {
        const char* name;
        void (*spoil)(Scene&, uint32_t& flag, float& margin, bool& nullSplit);
    } cases[] = {
        {"flag 2", [](Scene&, uint32_t& f, float&, bool&) { f = 2; }},
        {"null split array", [](Scene&, uint32_t&, float&, bool& n) { n = true; }},
        {"negative margin", [](Scene&, uint32_t&, float& m, bool&) { m = -0.001f; }},
        {"NaN margin", [](Scene&, uint32_t&, float& m, bool&) { m = std::nanf(""); }},
        {"null split buffer", [](Scene& s, uint32_t&, float&, bool&) { s.split[1] = nullptr; }},
        {"split is velocity", [](Scene& s, uint32_t&, float&, bool&) { s.split[0] = s.vy.data(); }},
        {"split is angular", [](Scene& s, uint32_t&, float&, bool&) { s.split[2] = s.wz.data(); }},
        {"equal splits", [](Scene& s, uint32_t&, float&, bool&) { s.split[2] = s.split[0]; }},
        {"three-point run",
         [](Scene& s, uint32_t&, float&, bool&) { s.contacts[2].bodyA = 1, s.contacts[2].bodyB = 0; }},
        {"normal z", [](Scene& s, uint32_t&, float&, bool&) { s.contacts[2].normal[2] = 0.1f; }},
        {"point z NaN", [](Scene& s, uint32_t&, float&, bool&) { s.contacts[1].point[2] = std::nanf(""); }},
        {"friction z", [](Scene& s, uint32_t&, float&, bool&) { s.lt[5] = 1e-30f; }},
    };
    for (const Case& c : cases) {
        Scene s = RestingBox(-1.0f, 0.5f);
        s.m.push_back(1.0f);
        for (auto* v : {&s.i, &s.f, &s.e, &s.px, &s.py, &s.pz, &s.vx, &s.vy, &s.vz, &s.wx, &s.wy, &s.wz, &s.sx,
                        &s.sy, &s.sw})
            v->push_back(0.0f);
        s.Add(2, 0, 0.0f, 1.0f, 3.0f, 0.0f, 0.1f);
        s.ln = {1.0f, 1.0f, 1.0f};
        s.Bind();
        uint32_t flag = 0;
        float margin = 0.0005f;
        bool nullSplit = false;
        c.spoil(s, flag, margin, nullSplit);
        std::vector<float> before = s.Snapshot();
        int64_t rc = dodb_solver_iterate_block_per_entity_2d_split(
            s.contacts.data(), 3, s.m.data(), s.i.data(), &s.pos, &s.vel, &s.ang, nullSplit ? nullptr : s.split,
            1.0f / 60.0f, 4, 0.2f, 0.005f, margin, s.f.data(), s.ln.data(), s.lt.data(), s.lb.data(), flag);
        EXPECT_EQ(rc, -9) << c.name;
        std::vector<float> after = s.Snapshot();
        EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float)), 0) << c.name;
    }
    // the same accumulator twice, null columns; and count 0 returns before the column checks
    Scene s = RestingBox(-1.0f, 0.0f);
    s.Bind();
    EXPECT_EQ(dodb_solver_iterate_block_per_entity_2d_split(s.contacts.data(), 2, s.m.data(), s.i.data(), &s.pos,
                                                            &s.vel, &s.ang, s.split, 0.01f, 4, 0.2f, 0.005f, 0.0f,
                                                            s.f.data(), s.ln.data(), s.lt.data(), s.ln.data(), 0),
              -9);
    Vec3Columns broken{s.px.data(), nullptr, s.pz.data()};
    EXPECT_EQ(dodb_solver_iterate_block_per_entity_2d_split(s.contacts.data(), 2, s.m.data(), s.i.data(), &broken,
                                                            &s.vel, &s.ang, s.split, 0.01f, 4, 0.2f, 0.005f, 0.0f,
                                                            s.f.data(), s.ln.data(), s.lt.data(), s.lb.data(), 0),
              -9);
    EXPECT_EQ(dodb_solver_iterate_block_per_entity_2d_split(s.contacts.data(), 0, s.m.data(), s.i.data(), &broken,
                                                            &s.vel, &s.ang, s.split, 0.01f, 4, 0.2f, 0.005f, 0.0f,
                                                            s.f.data(), s.ln.data(), s.lt.data(), s.lb.data(), 0),
              0);
    EXPECT_EQ(dodb_solver_iterate_block_per_entity_2d_split(nullptr, 0, s.m.data(), s.i.data(), &broken, &s.vel,
                                                            &s.ang, s.split, 0.01f, 4, 0.2f, 0.005f, 0.0f,
                                                            s.f.data(), s.ln.data(), s.lt.data(), s.lb.data(), 0),
              -9);
}

TEST(ContactSolver2D, BoxSettlesOnFloorWithoutSinking) {
    // one box dropped onto a static floor, contacts rebuilt from its height each substep
    Scene s = RestingBox(0.0f, 0.0f);
    s.py[1] = 0.52f;
    s.f = {0.6f, 0.6f};
    const float dt = 1.0f / 240.0f;
    for (int step = 0; step < 480; ++step) {
        s.vy[1] += -9.81f * dt;
        float depth = 0.5f - s.py[1];
        s.contacts.clear();
        s.Add(1, 0, 0.0f, 1.0f, -0.5f, 0.0f, depth > 0.0f ? depth : 0.0f);
        s.Add(1, 0, 0.0f, 1.0f, 0.5f, 0.0f, depth > 0.0f ? depth : 0.0f);
        s.ln.resize(2);  // warm start from the previous step
        s.lt.resize(6);
        s.lb.resize(2);
        if (depth > 0.0f) {
            ASSERT_EQ(s.Solve(dt, 4), 0);
        }
        s.py[1] += (s.vy[1] + s.sy[1]) * dt;
        s.px[1] += (s.vx[1] + s.sx[1]) * dt;
        s.sx[1] = s.sy[1] = s.sw[1] = 0.0f;
        ASSERT_FALSE(std::isnan(s.py[1]));
    }
    EXPECT_NEAR(s.py[1], 0.5f, 0.005f);
    EXPECT_LT(std::fabs(s.vy[1]), 1e-3f);
}

TEST(ContactSolver2D, RandomSetsKeepImpulsesInTheirCones) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        Scene s(40);
        for (uint32_t b = 1; b < 40; ++b) {
            s.m[b] = 0.5f + 0.5f * u(gen);
            s.i[b] = 1.0f + u(gen);
            s.f[b] = 0.3f + 0.2f * u(gen);
            s.px[b] = 3.0f * u(gen);
            s.py[b] = 3.0f * u(gen);
            s.vx[b] = u(gen);
            s.vy[b] = u(gen);
            s.wz[b] = u(gen);
        }
        s.f[0] = 0.5f;
        for (int k = 0; k < 200; ++k) {
            uint32_t a = 1 + gen() % 39, b = gen() % 40;
            if (a == b) continue;
            float ang = 3.14159f * u(gen);
            uint32_t points = 1 + gen() % 2;
            if (!s.contacts.empty() && s.contacts.back().bodyA == a && s.contacts.back().bodyB == b) continue;
            for (uint32_t q = 0; q < points; ++q)
                s.Add(a, b, std::cos(ang), std::sin(ang), s.px[a] + 0.3f * u(gen), s.py[a] + 0.3f * u(gen),
                      0.02f * (u(gen) + 1.0f));
        }
        ASSERT_EQ(s.Solve(1.0f / 240.0f, 4), 0);
        for (size_t c = 0; c < s.contacts.size(); ++c) {
            float mu = std::sqrt(s.f[s.contacts[c].bodyA] * s.f[s.contacts[c].bodyB]);
            EXPECT_GE(s.ln[c], 0.0f);
            EXPECT_GE(s.lb[c], 0.0f);
            EXPECT_LE(std::hypot(s.lt[3 * c], s.lt[3 * c + 1]), mu * s.ln[c] * (1.0f + 1e-4f) + 1e-7f);
            EXPECT_FALSE(std::isnan(s.ln[c]));
        }
    }
}

TEST(ContactSolver3D, BiasPassMovesRealVelocitiesWithFrictionBoundedByBothImpulses) {
    // resting (vn = 0) but sunk below the slop and sliding along z: only the bias pass pushes,
    // and its friction may use the bias impulse as its bound
    Scene s(2);
    s.m[1] = 1.0f;
    s.i[1] = 6.0f;
    s.f = {0.5f, 0.5f};
    s.py[1] = 0.5f;
    s.vz[1] = 2.0f;
    s.Add(1, 0, 0.0f, 1.0f, 0.0f, 0.0f, 0.05f);
    s.contacts[0].point[2] = 0.0f;
    s.Bind();
    ASSERT_EQ(dodb_solver_iterate_block_per_entity(s.contacts.data(), 1, s.m.data(), s.i.data(), &s.pos, &s.vel,
                                                   &s.ang, 1.0f / 60.0f, 4, 0.2f, 0.005f, s.f.data(), s.ln.data(),
                                                   s.lt.data(), s.lb.data()),
              0);
    EXPECT_EQ(s.ln[0], 0.0f);
    EXPECT_GT(s.lb[0], 0.0f);
    EXPECT_GT(s.vy[1], 0.0f);  // the bias went into the real velocity
    EXPECT_LT(s.lt[2], 0.0f);  // friction against the z sliding
    EXPECT_LE(std::fabs(s.lt[2]), 0.5f * (s.ln[0] + s.lb[0]) * (1.0f + 1e-5f));
    EXPECT_LT(s.vz[1], 2.0f);

    // refusals: equal accumulators and three-point runs
    s.Add(1, 0, 0.0f, 1.0f, 0.1f, 0.0f, 0.0f);
    s.Add(1, 0, 0.0f, 1.0f, 0.2f, 0.0f, 0.0f);
    std::vector<float> before = s.Snapshot();
    EXPECT_EQ(dodb_solver_iterate_block_per_entity(s.contacts.data(), 3, s.m.data(), s.i.data(), &s.pos, &s.vel,
                                                   &s.ang, 1.0f / 60.0f, 4, 0.2f, 0.005f, s.f.data(), s.ln.data(),
                                                   s.lt.data(), s.lb.data()),
              -9);
    EXPECT_EQ(dodb_solver_iterate_block_per_entity(s.contacts.data(), 2, s.m.data(), s.i.data(), &s.pos, &s.vel,
                                                   &s.ang, 1.0f / 60.0f, 4, 0.2f, 0.005f, s.f.data(), s.ln.data(),
                                                   s.ln.data(), s.lb.data()),
              -9);
    EXPECT_EQ(before, s.Snapshot());
}

TEST(Restitution, BouncesOnlyAboveTheThreshold) {
    for (float vn : {-3.0f, -0.5f}) {
        Scene s(2);
        s.m = {0.5f, 0.5f};  // K = 1
        s.e = {0.5f, 0.2f};
        s.vy = {vn * 0.5f, -vn * 0.5f};
        s.Add(0, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        s.Bind();
        ASSERT_EQ(dodb_solver_restitution_per_entity(s.contacts.data(), 1, s.m.data(), nullptr, &s.pos, &s.vel,
                                                     &s.ang, s.e.data(), 1.0f),
                  0);
        if (vn < -1.0f) {  // lambda = 4.5
            EXPECT_EQ(s.vy[0], -1.5f + 4.5f * 0.5f);
            EXPECT_EQ(s.vy[1], 1.5f - 4.5f * 0.5f);
        } else {
            EXPECT_EQ(s.vy[0], vn * 0.5f);
        }
    }
    Scene s(2);
    s.Add(0, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    s.Bind();
    EXPECT_EQ(dodb_solver_restitution_per_entity(s.contacts.data(), 1, s.m.data(), s.i.data(), &s.pos, &s.vel,
                                                 &s.ang, nullptr, 1.0f),
              -9);
    EXPECT_EQ(dodb_solver_restitution(s.contacts.data(), 1, s.m.data(), s.i.data(), nullptr, &s.vel, &s.ang,
                                      s.e.data(), 0.0f, 1.0f),
              -9);
    EXPECT_EQ(dodb_solver_restitution(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0f, 1.0f), 0);
}

TEST(Restitution, AngularTermsJoinWithInertia) {
    // an off-centre hit spins the body; without the inertia column it would not
    Scene s(2);
    s.m = {1.0f, 0.0f};
    s.i = {2.0f, 0.0f};
    s.e = {0.0f, 0.0f};
    s.vy[0] = -2.0f;
    s.Add(0, 1, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f);
    s.Bind();
    ASSERT_EQ(dodb_solver_restitution_per_entity(s.contacts.data(), 1, s.m.data(), s.i.data(), &s.pos, &s.vel,
                                                 &s.ang, s.e.data(), 0.0f),
              0);
    // K = 1 + 0.25 * 2, lambda = 2 / 1.5
    EXPECT_FLOAT_EQ(s.vy[0], -2.0f + 2.0f / 1.5f);
    EXPECT_FLOAT_EQ(s.wz[0], 2.0f * (2.0f / 1.5f) * 0.5f);
}

void* Buffer(uint64_t bytes) {
    void* p = dodb_mem_alloc(bytes);
    if (p) *static_cast<uint64_t*>(p) = bytes;
    return p;
}

uint64_t SizeOf(void* p) { return p ? *static_cast<uint64_t*>(p) : 0; }

template <typename F>
void OnNewThread(F f) {
    std::thread t(f);
    t.join();
}

TEST(SolverScratch, SlotKeepsTheLargerBufferAndShutdownFreesAll) {
    dodb_solver_scratch_release_all();
    OnNewThread([] {
        dodb_solver_scratch_put(Buffer(4 * kMiB));
        dodb_solver_scratch_put(Buffer(2 * kMiB));  // frees the 2 MiB one
        void* kept = dodb_solver_scratch_take();
        EXPECT_EQ(SizeOf(kept), 4 * kMiB);
        EXPECT_EQ(dodb_solver_scratch_take(), nullptr);
        dodb_solver_scratch_put(Buffer(1 * kMiB));
        dodb_solver_scratch_put(kept);  // the larger arrival replaces and frees the smaller
        EXPECT_EQ(SizeOf(dodb_solver_scratch_take()), 4 * kMiB);
        dodb_solver_scratch_put(kept);
    });
    EXPECT_EQ(dodb_solver_scratch_release_all(), 4 * kMiB);

    for (uint64_t mib : {1, 2, 3}) OnNewThread([mib] { dodb_solver_scratch_put(Buffer(mib * kMiB)); });
    EXPECT_EQ(dodb_solver_scratch_release_all(), 6 * kMiB);
    EXPECT_EQ(dodb_solver_scratch_release_all(), 0u);

    // the store's shutdown empties the slots as well
    for (uint64_t mib : {1, 2, 3}) OnNewThread([mib] { dodb_solver_scratch_put(Buffer(mib * kMiB)); });
    EXPECT_EQ(dodb_shutdown(), 0);
    EXPECT_EQ(dodb_solver_scratch_release_all(), 0u);
    ASSERT_EQ(dodb_init(), 0);
}

TEST(SolverScratch, ThreadsNeverSeeEachOthersBuffers) {
    dodb_solver_scratch_release_all();
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0), made(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong, &made] {
            const uint64_t mine = static_cast<uint64_t>(t + 1) * kMiB;
            for (int round = 0; round < 2000; ++round) {
                void* b = dodb_solver_scratch_take();
                if (!b) {
                    b = Buffer(mine);
                    ++made[t];
                }
                if (SizeOf(b) != mine) ++wrong[t];
                dodb_solver_scratch_put(b);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(wrong[t], 0) << t;
        EXPECT_EQ(made[t], 1) << t;  // one allocation, reused from then on
    }
    EXPECT_EQ(dodb_solver_scratch_release_all(), 10 * kMiB);
}

// Contacts and body columns for plan builds; every body movable unless told.
struct PlanInput {
    std::vector<PhysicsContact2D> contacts;
    std::vector<float> m, i;
    explicit PlanInput(uint32_t bodies) : m(bodies, 1.0f), i(bodies, 1.0f) {}
    void Add(uint32_t a, uint32_t b, float depth = 0.0f) { contacts.push_back({a, b, {0, 1, 0}, {0, 0, 0}, depth}); }
    dodb_solver_state State() const {
        return {contacts.data(), static_cast<uint32_t>(contacts.size()), m.data(), i.data()};
    }
};

struct StepView {
    uint32_t kind, records;
    std::vector<const SolverBatchRecord*> rec;
};

std::vector<std::vector<StepView>> Groups(const dodb_solver_plan& p) {
    std::vector<std::vector<StepView>> out;
    const unsigned char* at = p.batches;
    for (uint32_t g = 0; g < p.groups; ++g) {
        const auto* h = reinterpret_cast<const SolverBatchGroup*>(at);
        EXPECT_EQ(h->stride, h->kind * 416 + 256);
        at += sizeof(SolverBatchGroup);
        out.emplace_back();
        for (uint32_t st = 0; st < h->steps; ++st) {
            StepView v{h->kind, h->recordsPerStep, {}};
            for (uint32_t r = 0; r < h->recordsPerStep; ++r) {
                v.rec.push_back(reinterpret_cast<const SolverBatchRecord*>(at));
                at += h->stride;
            }
            out.back().push_back(v);
        }
    }
    return out;
}

uint32_t Level(const SolverBlockRecord& b) { return (b.word >> 2) & 2047u; }

TEST(SolverPlan, BlocksSharingOneBodyClimbLevelsPerChunk) {
    PlanInput in(1201);
    for (uint32_t k = 1; k <= 1200; ++k) in.Add(0, k);
    dodb_solver_state st = in.State();
    dodb_solver_plan plan{};
    ASSERT_EQ(dodb_solver_plan_build(&st, 0.01f, &plan), 1);
    ASSERT_EQ(plan.liveBlocks, 1200u);
    for (uint32_t k = 0; k < 1200; ++k) EXPECT_EQ(Level(plan.blocks[k]), k % 1024 + 1) << k;
    EXPECT_EQ(plan.bodies, 1201u);
    dodb_solver_plan_release(&plan);
}

TEST(SolverPlan, RunsCutIntoStepsOfSixteenAndGroupsByShape) {
    for (uint32_t n : {9u, 17u}) {
        PlanInput in(2 * n);
        for (uint32_t k = 0; k < n; ++k) in.Add(2 * k, 2 * k + 1, k == n - 1 ? 1.0f : 0.0f);
        dodb_solver_state st = in.State();
        dodb_solver_plan plan{};
        ASSERT_EQ(dodb_solver_plan_build(&st, 0.01f, &plan), 1);
        auto groups = Groups(plan);
        if (n == 9) {
            ASSERT_EQ(groups.size(), 1u);
            ASSERT_EQ(groups[0].size(), 1u);
            ASSERT_EQ(groups[0][0].records, 2u);
            const SolverBatchRecord* second = groups[0][0].rec[1];
            // the deep block sorts first in its level, so the step is marked
            EXPECT_EQ(groups[0][0].rec[0]->firstContact[0], 8u | 0x80000000u);
            for (int lane = 1; lane < 8; ++lane) EXPECT_EQ(second->bodyA[lane], second->bodyA[0]);
            EXPECT_EQ(second->firstContact[7], second->firstContact[0]);
        } else {
            ASSERT_EQ(groups.size(), 2u);
            EXPECT_EQ(groups[0][0].records, 2u);
            EXPECT_EQ(groups[1][0].records, 1u);
            EXPECT_EQ(groups[1].size(), 1u);
        }
        dodb_solver_plan_release(&plan);
    }
}

TEST(SolverPlan, RefusedBuildLeavesTheCachedBuffer) {
    dodb_solver_scratch_release_all();
    OnNewThread([] {
        PlanInput good(4);
        good.Add(0, 1);
        dodb_solver_state st = good.State();
        dodb_solver_plan plan{};
        ASSERT_EQ(dodb_solver_plan_build(&st, 0.01f, &plan), 1);
        void* cached = plan.buffer;
        dodb_solver_plan_release(&plan);
        PlanInput bad(4);
        bad.Add(0, 1);
        bad.Add(2, 2);
        st = bad.State();
        EXPECT_EQ(dodb_solver_plan_build(&st, 0.01f, &plan), 0);
        void* again = dodb_solver_scratch_take();
        EXPECT_EQ(again, cached);
        dodb_solver_scratch_put(again);
    });
    EXPECT_EQ(dodb_solver_scratch_release_all(), kMiB);
}

TEST(SolverPlan, TwoThreadsEachReuseTheirOwnBuffer) {
    dodb_solver_scratch_release_all();
    std::vector<int> reused(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &reused] {
            PlanInput in(600);
            for (uint32_t k = 0; k < 2000; ++k) {
                uint32_t a = k % 600, b = (k * 7 + 1 + t) % 600;
                in.Add(a, a == b ? 599 - a : b);
            }
            dodb_solver_state st = in.State();
            void* first = nullptr;
            for (int step = 0; step < 50; ++step) {
                dodb_solver_plan plan{};
                ASSERT_EQ(dodb_solver_plan_build(&st, 0.01f, &plan), 1);
                if (step == 0) first = plan.buffer;
                if (plan.buffer == first) ++reused[t];
                dodb_solver_plan_release(&plan);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(reused[0], 50);
    EXPECT_EQ(reused[1], 50);
    EXPECT_EQ(dodb_solver_scratch_release_all(), 2 * kMiB);
}

TEST(SolverPlan, RandomSetsNeverShareABodyWithinAStep) {
    std::mt19937 gen(7);
    for (int trial = 0; trial < 30; ++trial) {
        uint32_t bodies = 2 + gen() % 300;
        PlanInput in(bodies);
        for (uint32_t b = 0; b < bodies; ++b)
            if (gen() % 5 == 0) in.m[b] = in.i[b] = 0.0f;
        uint32_t n = gen() % 3000;
        while (in.contacts.size() < n) {
            uint32_t a = gen() % bodies, b = gen() % bodies;
            if (a == b) continue;
            in.Add(a, b, (gen() % 4) * 0.01f);
            if (gen() % 2) in.Add(a, b, 0.0f);
            // keep pairs from running into three points
            in.Add((a + 1) % bodies == b ? (a + 2) % bodies : (a + 1) % bodies, b);
            if (in.contacts.back().bodyA == b) in.contacts.pop_back();
        }
        dodb_solver_state st = in.State();
        dodb_solver_plan plan{};
        ASSERT_EQ(dodb_solver_plan_build(&st, 0.015f, &plan), 1);
        std::multiset<uint32_t> seen;
        for (const auto& g : Groups(plan)) {
            for (const auto& step : g) {
                std::set<uint32_t> used, firsts;
                for (const auto* r : step.rec) {
                    for (int lane = 0; lane < 8; ++lane) {
                        uint32_t fc = r->firstContact[lane] & 0x7FFFFFFFu;
                        if (!firsts.insert(fc).second) continue;  // a repeated lane
                        EXPECT_TRUE(used.insert(r->bodyA[lane]).second);
                        EXPECT_TRUE(used.insert(r->bodyB[lane]).second);
                        seen.insert(fc);
                    }
                }
            }
        }
        uint32_t live = 0;
        for (uint32_t k = 0; k < plan.liveBlocks; ++k, ++live) EXPECT_EQ(seen.count(plan.blocks[k].firstContact), 1u);
        EXPECT_EQ(seen.size(), live);
        dodb_solver_plan_release(&plan);
    }
}

}  // namespace
