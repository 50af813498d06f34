// The engine's 2D physics and Box2D 2.4 side by side on the same scenes: each scene is one
// list of bodies and joints, written as a scene file for Scene::Load and stepped by the
// engine's Physics2DStepSystem at 60 frames a second (4 substeps of 1/240 s), and built as
// a b2World stepped at 1/240 s with Box2D's usual 8 velocity and 3 position iterations.
// Free fall, a pendulum's and a spring's period, the apexes of a bouncing ball, the frame
// a resting box falls asleep and a 210-box pyramid's drift are compared, each within a
// tolerance near what the two engines measured.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/Scene.h"
#include "Host/FrameClock.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsWorld2D.h"
#include "Physics/Physics2DStepPlan.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"
#include "Systems/Physics2D/Physics2DStages.h"

using namespace Oskeldar::Quorvane;

namespace {

constexpr float kGravity = 9.81f;
constexpr float kSubstep = 1.0f / 240.0f;
constexpr int kSubstepsPerFrame = 4;

struct PeerBody {
    std::string name;
    bool box = false;
    float hx = 0.5f, hy = 0.5f;  // half extents, or the radius in hx
    float x = 0, y = 0;
    bool dynamic = true;
    float mass = 1.0f;
    float restitution = -1.0f;  // negative: the default material's (0)
};

struct PeerJoint {
    std::string body, partner;
    bool spring = false;
    float rest = 1.0f, stiffness = 0.0f;
};

struct PeerScene {
    std::vector<PeerBody> bodies;
    std::vector<PeerJoint> joints;
};

std::string Num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", double(v));
    return b;
}

std::string SceneFileText(const PeerScene& s) {
    std::string t = "entities:\n";
    for (const PeerBody& b : s.bodies) {
        t += "  " + b.name + ":\n    Position2D: " + Num(b.x) + ", " + Num(b.y) + "\n";
        t += b.box ? "    Collider2D: box, " + Num(b.hx) + ", " + Num(b.hy) + "\n"
                   : "    Collider2D: circle, " + Num(b.hx) + "\n";
        // A sprite row carries the angle, so the engine's bodies turn as Box2D's do.
        if (b.dynamic) t += "    Sprite: 0\n    Velocity2D: 0, 0\n    PhysicsBody2D: " + Num(b.mass) + "\n";
        if (b.restitution >= 0) t += "    PhysicsMaterialOverride2D: -1, " + Num(b.restitution) + "\n";
        for (const PeerJoint& j : s.joints)
            if (j.body == b.name)
                t += j.spring ? "    Joint2D: spring, " + j.partner + ", " + Num(j.rest) + ", " + Num(j.stiffness) + ", 0\n"
                              : "    Joint2D: distance, " + j.partner + ", " + Num(j.rest) + "\n";
    }
    return t;
}

// The same scene in Box2D: mass through the density, the default material's friction
// (0.5), and the restitution threshold the engine's solver uses (2 g dt) in place of
// Box2D's 1 m/s, so that the slow last bounces are kept by both.
struct Box2DScene {
    b2World world{b2Vec2(0.0f, -kGravity)};
    std::vector<b2Body*> bodies;

    explicit Box2DScene(const PeerScene& s) {
        for (const PeerBody& d : s.bodies) {
            b2BodyDef bd;
            bd.type = d.dynamic ? b2_dynamicBody : b2_staticBody;
            bd.position.Set(d.x, d.y);
            b2Body* body = world.CreateBody(&bd);
            b2PolygonShape box;
            b2CircleShape circle;
            b2FixtureDef fd;
            if (d.box) {
                box.SetAsBox(d.hx, d.hy);
                fd.shape = &box;
            } else {
                circle.m_radius = d.hx;
                fd.shape = &circle;
            }
            const float area = d.box ? 4.0f * d.hx * d.hy : float(M_PI) * d.hx * d.hx;
            fd.density = d.mass / area;
            fd.friction = 0.5f;
            fd.restitution = std::max(0.0f, d.restitution);
            fd.restitutionThreshold = 2.0f * kGravity * kSubstep;
            body->CreateFixture(&fd);
            bodies.push_back(body);
        }
        for (const PeerJoint& j : s.joints) {
            b2Body* a = Find(s, j.body);
            b2Body* b = Find(s, j.partner);
            b2DistanceJointDef jd;
            jd.Initialize(a, b, a->GetPosition(), b->GetPosition());
            if (j.spring) {
                jd.length = j.rest;
                jd.minLength = 0.0f;
                jd.maxLength = 1000.0f;
                jd.stiffness = j.stiffness;
                jd.damping = 0.0f;
            }
            world.CreateJoint(&jd);
        }
    }
    b2Body* Find(const PeerScene& s, const std::string& name) {
        for (size_t i = 0; i < s.bodies.size(); ++i)
            if (s.bodies[i].name == name) return bodies[i];
        return nullptr;
    }
    void Frame() {
        for (int i = 0; i < kSubstepsPerFrame; ++i) world.Step(kSubstep, 8, 3);
    }
};

struct Sample {
    float x = 0, y = 0;
    bool asleep = false;
};

class Box2DPeer : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        Physics2DWorld::Reset();
        Physics2DSubstepPlan::Reset();
        Physics2DConfiguration::Reset();
    }
    void TearDown() override {
        step_.reset();
        scene_.reset();
        Physics2DWorld::Reset();
        Physics2DSubstepPlan::Reset();
        EntityRegistry::Instance().Clear();
        SceneRows::TearDown();
    }
    void Load(const PeerScene& s) {
        QvTest::WriteWhole("peer.qvscene", SceneFileText(s));
        scene_ = std::make_unique<Scene>();
        Scene::Load(*scene_, "peer.qvscene");
        ASSERT_EQ(QvTest::LogCount("[ERROR]"), 0);
        step_ = std::make_unique<Systems::Physics2DStepSystem>();
        ids_.clear();
        for (const PeerBody& b : s.bodies) {
            ids_.push_back(EntityRegistry::Instance().FindByName(b.name.c_str()));
            ASSERT_NE(ids_.back(), 0u) << b.name;
        }
    }
    void Frame() {
        static FrameClock clock;
        clock.TickFixed(1.0f / 60.0f);
        step_->Tick();
    }
    Sample Engine(size_t body) const {
        const uint64_t id = ids_[body];
        const std::string t = Ecs::DoDB::ArchetypeOfSoleRow(id);
        return {scenerowstest::CellOf<float>(t.c_str(), "pos_0", id), scenerowstest::CellOf<float>(t.c_str(), "pos_1", id),
                scenerowstest::CellOf<uint8_t>(t.c_str(), "asleep", id) != 0};
    }
    static Sample Peer(const Box2DScene& w, size_t body) {
        const b2Body* b = w.bodies[body];
        return {b->GetPosition().x, b->GetPosition().y, !b->IsAwake()};
    }
    // Both engines for `frames` frames; each frame's samples of body `tracked`.
    void Run(const PeerScene& s, size_t tracked, int frames, std::vector<Sample>& engine, std::vector<Sample>& peer) {
        Load(s);
        Box2DScene w(s);
        for (int f = 0; f < frames; ++f) {
            Frame();
            w.Frame();
            engine.push_back(Engine(tracked));
            peer.push_back(Peer(w, tracked));
        }
    }
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<Systems::Physics2DStepSystem> step_;
    std::vector<uint64_t> ids_;
};

PeerBody Static(const std::string& name, float x, float y, float hx, float hy) {
    PeerBody b{name, true, hx, hy, x, y};
    b.dynamic = false;
    return b;
}

// The mean period between the upward crossings of `level` (linear between frames).
double MeanPeriod(const std::vector<float>& v, float level, int& crossings) {
    std::vector<double> at;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < level && v[i] >= level) at.push_back(double(i - 1) + (level - v[i - 1]) / (v[i] - v[i - 1]));
    crossings = int(at.size());
    return at.size() < 2 ? 0.0 : (at.back() - at.front()) / double(at.size() - 1) / 60.0;
}

TEST_F(Box2DPeer, AFreeFallMatchesBox2DAndTheSemiImplicitStep) {
    PeerScene s;
    s.bodies.push_back({"Ball", false, 0.25f, 0, 0, 100});
    std::vector<Sample> e, p;
    Run(s, 0, 60, e, p);
    // Both take the semi-implicit Euler step: after k substeps y0 - g h^2 k (k + 1) / 2.
    const double k = 240, h = kSubstep, drop = kGravity * h * h * k * (k + 1) / 2;
    std::printf("free fall engine %.6f box2d %.6f closed form %.6f\n", e.back().y, p.back().y, 100.0 - drop);
    EXPECT_NEAR(e.back().y, 100.0 - drop, 5e-5);
    EXPECT_NEAR(p.back().y, 100.0 - drop, 5e-5);
    EXPECT_NEAR(e.back().y, p.back().y, 5e-5);
    EXPECT_EQ(e.back().x, 0.0f);
}

TEST_F(Box2DPeer, APendulumAndASpringSwingWithBox2DsPeriods) {
    // A 2 m pendulum released 0.5 m aside (14.5 degrees; the large-angle period is 0.4 %
    // above 2 pi sqrt(L / g)), and a 1 kg bob on a 40 N/m spring of rest length 2 pulled
    // 0.5 m below its equilibrium (period 2 pi sqrt(m / k) = 0.9935 s).
    const float L = 2.0f, dx = 0.5f, dy = std::sqrt(L * L - dx * dx);
    const float k = 40.0f, eq = 10.0f - 2.0f - kGravity / k;
    PeerScene s;
    s.bodies.push_back(Static("Pivot", 0, 10, 0.1f, 0.1f));
    s.bodies.push_back({"Bob", false, 0.1f, 0, dx, 10 - dy});
    s.bodies.push_back(Static("Hook", 20, 10, 0.1f, 0.1f));
    s.bodies.push_back({"Weight", false, 0.1f, 0, 20, eq - 0.5f});
    s.joints.push_back({"Bob", "Pivot", false, L});
    s.joints.push_back({"Weight", "Hook", true, 2.0f, k});
    Load(s);
    Box2DScene w(s);
    std::vector<float> ex, px, ey, py;
    float worstLength = 0;
    for (int f = 0; f < 600; ++f) {
        Frame();
        w.Frame();
        const Sample bob = Engine(1);
        ex.push_back(bob.x), px.push_back(Peer(w, 1).x);
        ey.push_back(Engine(3).y), py.push_back(Peer(w, 3).y);
        worstLength = std::max(worstLength, std::abs(std::hypot(bob.x, bob.y - 10) - L));
    }
    int ec = 0, pc = 0;
    const double pendulum = 2 * M_PI * std::sqrt(L / kGravity);
    const double ep = MeanPeriod(ex, 0, ec), pp = MeanPeriod(px, 0, pc);
    ASSERT_GE(ec, 3);
    ASSERT_GE(pc, 3);
    EXPECT_NEAR(pp / pendulum, 1.004, 0.001) << "Box2D's pendulum";
    EXPECT_NEAR(ep / pp, 1.0, 0.0005) << "engine " << ep << " s, Box2D " << pp << " s";
    EXPECT_LT(worstLength, 1e-4f) << "the rod stretched";

    const double spring = 2 * M_PI * std::sqrt(1.0 / k);
    const double es = MeanPeriod(ey, eq, ec), ps = MeanPeriod(py, eq, pc);
    ASSERT_GE(ec, 5);
    ASSERT_GE(pc, 5);
    std::printf("pendulum engine %.5f box2d %.5f (%.5f); spring engine %.5f box2d %.5f (%.5f); rod %.5f\n", ep, pp,
                pendulum, es, ps, spring, worstLength);
    EXPECT_NEAR(ps / spring, 1.0, 0.001) << "Box2D's spring";
    EXPECT_NEAR(es / spring, 1.0, 0.001) << "the engine's spring";
    EXPECT_NEAR(es / ps, 1.0, 0.001) << "engine " << es << " s, Box2D " << ps << " s";
}

TEST_F(Box2DPeer, ABouncingBallsApexesFallAsBox2Ds) {
    // Restitution 0.5 from 5 m: each apex is e^2 = 1/4 of the one before, over the floor.
    PeerScene s;
    s.bodies.push_back(Static("Floor", 0, -0.5f, 20, 0.5f));
    PeerBody ball{"Ball", false, 0.5f, 0, 0, 5.5f};
    ball.restitution = 0.5f;
    s.bodies.push_back(ball);
    std::vector<Sample> e, p;
    Run(s, 1, 240, e, p);
    auto apexes = [](const std::vector<Sample>& v) {
        std::vector<float> out;
        for (size_t i = 1; i + 1 < v.size(); ++i)
            if (v[i].y > v[i - 1].y && v[i].y >= v[i + 1].y && v[i].y - 0.5f > 0.02f) out.push_back(v[i].y - 0.5f);
        return out;
    };
    const std::vector<float> ea = apexes(e), pa = apexes(p);
    ASSERT_GE(ea.size(), 3u);
    ASSERT_GE(pa.size(), 3u);
    for (size_t i = 0; i < 3; ++i) std::printf("apex %zu engine %.4f box2d %.4f\n", i, ea[i], pa[i]);
    // Both come out high as the apexes shrink: the bounce reverses the velocity the ball
    // had when the contact began, and pushing it out of the floor adds height. Box2D's
    // position pass adds more (its third apex is 14 % over, the engine's 5 %).
    const double engineTolerance[3] = {0.012, 0.025, 0.07}, peerTolerance[3] = {0.01, 0.04, 0.16},
                 betweenTolerance[3] = {0.02, 0.02, 0.09};
    for (size_t i = 0; i < 3; ++i) {
        const double want = 5.0 * std::pow(0.25, double(i + 1));
        EXPECT_NEAR(pa[i] / want, 1.0, peerTolerance[i]) << "Box2D apex " << i;
        EXPECT_NEAR(ea[i] / want, 1.0, engineTolerance[i]) << "engine apex " << i;
        EXPECT_NEAR(ea[i] / pa[i], 1.0, betweenTolerance[i]) << "apex " << i << ": engine " << ea[i] << ", Box2D " << pa[i];
    }
}

TEST_F(Box2DPeer, ARestingBoxFallsAsleepOnBox2DsFrame) {
    // Dropped 0.25 m onto the floor without bounce; both sleep after 0.5 s below 0.01 m/s.
    PeerScene s;
    s.bodies.push_back(Static("Floor", 0, -0.5f, 20, 0.5f));
    s.bodies.push_back({"Crate", true, 0.5f, 0.5f, 0, 0.75f});
    std::vector<Sample> e, p;
    Run(s, 1, 150, e, p);
    auto first = [](const std::vector<Sample>& v) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].asleep) return int(i);
        return -1;
    };
    const int ef = first(e), pf = first(p);
    ASSERT_GE(pf, 0) << "Box2D's box stayed awake";
    ASSERT_GE(ef, 0) << "the engine's box stayed awake";
    std::printf("asleep at frame: engine %d box2d %d\n", ef, pf);
    EXPECT_NEAR(ef, pf, 2) << "engine frame " << ef << ", Box2D frame " << pf;
    EXPECT_NEAR(e.back().y, 0.5f, 0.01f);
}

TEST_F(Box2DPeer, A210BoxPyramidHoldsAsBox2DsDoes) {
    // Twenty rows of unit boxes in exact contact on a static floor.
    PeerScene s;
    s.bodies.push_back(Static("Floor", 0, -0.5f, 40, 0.5f));
    for (int row = 0; row < 20; ++row)
        for (int i = 0; i < 20 - row; ++i)
            s.bodies.push_back({"B" + std::to_string(row) + "_" + std::to_string(i), true, 0.5f, 0.5f,
                                -9.5f + float(i) + 0.5f * float(row), 0.5f + float(row)});
    ASSERT_EQ(s.bodies.size(), 211u);
    Load(s);
    Box2DScene w(s);
    auto snapshot = [&](std::vector<Sample>& e, std::vector<Sample>& p) {
        for (size_t b = 1; b < s.bodies.size(); ++b) e.push_back(Engine(b)), p.push_back(Peer(w, b));
    };
    auto drift = [&](const std::vector<Sample>& from, const std::vector<Sample>& to) {
        float worst = 0;
        for (size_t i = 0; i < from.size(); ++i) worst = std::max(worst, std::hypot(to[i].x - from[i].x, to[i].y - from[i].y));
        return worst;
    };
    std::vector<Sample> e0, p0, e1, p1, e10, p10;
    snapshot(e0, p0);
    for (int f = 1; f <= 600; ++f) {
        Frame();
        w.Frame();
        if (f == 60) snapshot(e1, p1);
    }
    snapshot(e10, p10);
    const float engineSettle = drift(e0, e1), peerSettle = drift(e0, p1);
    const float engineDrift = drift(e1, e10), peerDrift = drift(p1, p10);
    // Box2D's polygons carry a 0.01 m skin, so its stack stands up to 20 x ~0.015 m taller
    // than the boxes' exact contact; the engine's boxes keep exact contact less its slop.
    EXPECT_NEAR(peerSettle, 0.22f, 0.04f) << "Box2D settling";
    EXPECT_LT(engineSettle, 0.012f) << "engine settling (Box2D " << peerSettle << ")";
    EXPECT_LT(peerDrift, 0.01f) << "Box2D drift from 1 s to 10 s";
    EXPECT_LT(engineDrift, 0.0015f) << "engine drift from 1 s to 10 s (Box2D " << peerDrift << ")";
    int engineAsleep = 0, peerAsleep = 0;
    for (size_t i = 0; i < e10.size(); ++i) engineAsleep += e10[i].asleep, peerAsleep += p10[i].asleep;
    EXPECT_EQ(peerAsleep, 210);
    EXPECT_EQ(engineAsleep, 210);
    std::printf("pyramid settle engine %.4f box2d %.4f, drift engine %.5f box2d %.5f, asleep %d %d\n", engineSettle,
                peerSettle, engineDrift, peerDrift, engineAsleep, peerAsleep);
}

}  // namespace
