// Joints in motion against their analytic results, through the world's passes on SQL-made
// DoDB rows at 60 frames per second and 4 substeps (gravity, damping and integration done
// here, as the step stages would): a pendulum's period, a spring's period, a rope's free
// fall until taut, and a damped chain settling at its length below the anchor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GatherFixture.h"
#include "Host/FrameClock.h"
#include "Physics/Joints2D.h"

namespace {

using namespace gathertest;

const std::string kLinkColumns = std::string(kBodyColumns) +
                                 ", jnt_kind UINT8, jnt_partner UINT64, jnt_rest FLOAT32, jnt_stiff FLOAT32, "
                                 "jnt_damp FLOAT32, jnt_break FLOAT32";
constexpr float kPi = 3.14159265f;

class JointMotion : public GatherFixture {
protected:
    void SetUp() override {
        GatherFixture::SetUp();
        Physics2DWorld::Reset();
    }
    void TearDown() override {
        Physics2DWorld::Reset();
        GatherFixture::TearDown();
    }
    // A static anchor at the origin and n links (circles of radius 0.1, 1 kg) at the given
    // places, link i joined to link i - 1 and link 0 to the anchor.
    void Build(const std::vector<std::pair<float, float>>& at, uint8_t kind, float rest, float stiffness = 0,
               float damping = 0) {
        Table("Anchor", kStaticColumns, 1);
        Col<float>("Anchor", "col_dim_0")[0] = 0.1f;
        Table("Links", kLinkColumns, at.size());
        for (uint32_t i = 0; i < at.size(); ++i) {
            Put("Links", i, at[i].first, at[i].second);
            Col<float>("Links", "col_dim_0")[i] = 0.1f;
            Col<uint8_t>("Links", "jnt_kind")[i] = kind;
            Col<uint64_t>("Links", "jnt_partner")[i] = i == 0 ? Entity("Anchor", 0) : Entity("Links", i - 1);
            Col<float>("Links", "jnt_rest")[i] = rest;
            Col<float>("Links", "jnt_stiff")[i] = stiffness;
            Col<float>("Links", "jnt_damp")[i] = damping;
            Col<uint32_t>("Links", "body_flags")[i] = 8;  // nosleep: the motion is what is measured
        }
        ASSERT_TRUE(Physics2DWorld::Reserve(Physics2DWorld::Instance(), PhysicsWorldCeilings2D{}));
    }
    void Frame(float linearDamping = 0) {
        static FrameClock clock;
        clock.TickFixed(1.0f / 60);
        Physics2DWorld& w = Physics2DWorld::Instance();
        Physics2DWorld::MarkDirty(w);
        const float dt = 1.0f / 240;
        float *px = Col<float>("Links", "pos_0"), *py = Col<float>("Links", "pos_1");
        float *vx = Col<float>("Links", "vel_0"), *vy = Col<float>("Links", "vel_1");
        const uint64_t n = scenerowstest::Rows("Links");
        for (int s = 0; s < 4; ++s) {
            for (uint64_t r = 0; r < n; ++r) {
                vy[r] += -9.81f * dt;
                const float keep = 1.0f / (1.0f + dt * linearDamping);
                vx[r] *= keep, vy[r] *= keep;
            }
            Physics2DWorld::Collide(w, dt);
            for (uint64_t r = 0; r < n; ++r) px[r] += vx[r] * dt, py[r] += vy[r] * dt;
            time += dt;
        }
        Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
    }
    static float X(uint32_t i) { return Col<float>("Links", "pos_0")[i]; }
    static float Y(uint32_t i) { return Col<float>("Links", "pos_1")[i]; }
    // Mean period between upward crossings of a signal through its level, over `seconds`.
    template <typename F>
    float Period(F signal, float level, float seconds) {
        std::vector<float> crossings;
        float last = signal() - level;
        while (time < seconds) {
            Frame();
            const float now = signal() - level;
            if (last < 0 && now >= 0) crossings.push_back(time - (1.0f / 60) * now / (now - last));
            last = now;
        }
        if (crossings.size() < 2) return 0;
        return (crossings.back() - crossings.front()) / float(crossings.size() - 1);
    }
    float time = 0;
};

TEST_F(JointMotion, APendulumSwingsWithItsSmallAnglePeriod) {
    const float L = 2, a = 10 * kPi / 180;
    Build({{L * std::sin(a), -L * std::cos(a)}}, kJointDistance, L);
    const float period = Period([] { return X(0); }, 0, 12);
    // 2 pi sqrt(L / g), with the finite-amplitude factor 1 + a^2 / 16 (0.2 % at 10 degrees).
    const float want = 2 * kPi * std::sqrt(L / 9.81f);
    EXPECT_NEAR(period, want, 0.02f * want);
    EXPECT_NEAR(std::hypot(X(0), Y(0)), L, 0.01f);
}

TEST_F(JointMotion, ASpringOscillatesWithItsPeriod) {
    // k 40, 1 kg, undamped, released at its rest length: it swings about the stretch m g / k.
    Build({{0, -2}}, kJointSpring, 2, 40, 0);
    const float period = Period([] { return -Y(0); }, 2 + 9.81f / 40, 8);
    const float want = 2 * kPi * std::sqrt(1 / 40.0f);
    EXPECT_NEAR(period, want, 0.05f * want);
}

TEST_F(JointMotion, ARopeLetsItsBodyFallFreelyUntilTautThenHoldsIt) {
    Build({{0, -0.5f}}, kJointRope, 2);
    // Slack for 1.5 m of fall: y = -0.5 - g t^2 / 2 until t = sqrt(3 / g), about 0.55 s.
    while (time < 0.5f) {
        Frame();
        // Within the integration's own lead of g t dt / 2 (dt = 1/240), plus a little.
        EXPECT_NEAR(Y(0), -0.5f - 0.5f * 9.81f * time * time, 0.002f + 9.81f * time / 240) << time;
    }
    while (time < 4) Frame(2.0f);
    EXPECT_NEAR(-Y(0), 2.0f, 0.02f);
    const Physics2DWorld& w = Physics2DWorld::Instance();
    EXPECT_EQ(w.report.jointSolve.ropeSolved, 1u);
}

TEST_F(JointMotion, ADampedChainHangsAtItsLengthBelowTheAnchor) {
    std::vector<std::pair<float, float>> at;
    for (uint32_t i = 0; i < 10; ++i) at.push_back({0.5f * float(i + 1), 0});  // released horizontal
    Build(at, kJointDistance, 0.5f);
    while (time < 5) Frame(1.0f);
    EXPECT_NEAR(-Y(9), 5.0f, 0.02f * 5.0f);
    EXPECT_NEAR(std::hypot(X(9), Y(9)), 5.0f, 0.02f * 5.0f);  // still swinging a little, never stretched
    for (uint32_t i = 1; i < 10; ++i) EXPECT_NEAR(std::hypot(X(i) - X(i - 1), Y(i) - Y(i - 1)), 0.5f, 0.02f) << i;
    EXPECT_EQ(Physics2DWorld::Instance().report.jointGather.jointsGathered, 10u);
}

}  // namespace
