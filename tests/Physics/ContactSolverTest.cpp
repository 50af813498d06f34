// The contact solver's block path over DoDB's kernels: the report, the capacity and
// manifold guards, kernel refusals, the restitution threshold, and a ball settling on a
// floor through narrowphase, solve and integration, with its impulses kept warm.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"
#include "Support/EngineTestSupport.h"

namespace {

using namespace Oskeldar::Quorvane;
using Pair = Oskeldar::Quorvane::BroadphasePair2D;

// Balls of radius 0.5 (bodies 0..n-1, 1 kg) over a static floor box (body n) whose top is y = 0.
struct Floor {
    BodyScratch2D bodies;
    Narrowphase2D narrowphase;
    std::vector<Pair> pairs;
    uint32_t floor = 0;
    // Every ball is paired with the floor as {i, n}, so the ball is body a of its contact and the
    // floor is body b. The tests below rely on that when they read contacts[k].a to find a ball.
    explicit Floor(std::vector<float> ballY, float restitution = 0.0f) {
        const uint32_t n = uint32_t(ballY.size());
        floor = n;
        EXPECT_TRUE(bodies.Reserve(n + 1));
        for (uint32_t i = 0; i <= n; ++i) {
            const bool ball = i < n;
            bodies.shape[i] = ball ? 0 : 1;
            // Balls stand 3 m apart and are 1 m wide, so they never overlap one another and each
            // contact belongs to a single ball and the floor.
            bodies.posX[i] = bodies.centerX[i] = ball ? 3.0f * i : 0.0f;
            bodies.posY[i] = bodies.centerY[i] = ball ? ballY[i] : -0.5f;
            bodies.radius[i] = 0.5f;
            bodies.halfWidth[i] = ball ? 0.5f : 50.0f;
            bodies.halfHeight[i] = 0.5f;
            bodies.cosAngle[i] = 1.0f;
            bodies.invMass[i] = ball ? 1.0f : 0.0f;
            // Inverse inertia of a solid disc: 1 / (0.5 * 1 kg * 0.5 * 0.5) = 8. The floor's zero
            // inverse mass and inertia make it immovable.
            bodies.invInertia[i] = ball ? 8.0f : 0.0f;
            bodies.friction[i] = 0.5f;
            bodies.restitution[i] = ball ? restitution : 0.0f;
            // Ids start at 70 so that an entity id cannot be mistaken for a slot index. The
            // manifold error expected below names the pair (0, 1), which are slots, not 70 and 71.
            bodies.entityId[i] = 70 + i;
            if (ball) pairs.push_back({i, n});
        }
        EXPECT_TRUE(narrowphase.Reserve(64));
    }
    // Copies the positions into the collider centres before the narrowphase runs. A test that
    // moves posX or posY must call this again, or the contacts still describe the old place.
    void Collide() {
        for (uint32_t i = 0; i < bodies.size(); ++i) bodies.centerX[i] = bodies.posX[i], bodies.centerY[i] = bodies.posY[i];
        narrowphase.Run(bodies, pairs);
    }
};

class ContactSolver : public ::testing::Test {
protected:
    // Runs before each test. The solver's errors are logged once until rearmed, so without this an
    // earlier test in the same process could use up a message that a later one counts.
    void SetUp() override {
        Detail::ResetLogForTesting();
        ContactSolver2D::RearmMessagesForTesting();
    }
    static int Errors(const std::string& text) { return QvTest::LogCount("[ERROR] " + text); }
    Physics2DConfiguration config;
    const float dt = 1.0f / 240;
};

// Starts with a bracket because the expected text opens one in "(rc=-9" just before this tail is
// appended.
const char* const kRefusalTail =
    ") running dodb_solver_iterate_block_per_entity_2d_split. Every per-entity kernel returns INVALID_ARG on a NULL "
    "column, so one likely cause is that the gather did not materialise `friction` / `restitution`; the _2d kernel "
    "additionally rejects the call when any contact carries a non-zero normal[2] or point[2]. The block pass rejects "
    "WHOLE-CALL, so on that pass every contact this substep went unsolved and bodies fell through one another for a "
    "frame.";

// True when the solver did no work but still named its path: solverPath is 1 and the other
// counters checked here are zero.
bool OnlyPath(const ContactSolveReport2D& r) {
    return r.solved == 0 && r.iterations == 0 && r.solverPath == 1 && r.velocitiesWritten == 0 && r.coloured == 0 &&
           r.nonEmptyBatches == 0 && r.sweeps == 0 && r.overflow == 0 && r.unsolved == 0 && r.supportPassRan == 0 &&
           r.supportedBodies == 0;
}

// Two early exits, a zero step with a real contact and a real step with no contacts, followed by a
// normal solve that proves the same fixture does produce work.
TEST_F(ContactSolver, ZeroStepOrNoContactsReportsOnlyThePath) {
    Floor f({0.45f});
    f.Collide();
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(8));
    EXPECT_TRUE(OnlyPath(s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 1, config, 0.0f)));
    EXPECT_TRUE(OnlyPath(s.Solve(f.bodies, {}, {}, 0, config, dt)));
    const ContactSolveReport2D& r = s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 1, config, dt);
    EXPECT_EQ(r.solved, 1u);
    EXPECT_EQ(r.iterations, 4u);
    // One contact joins two bodies, yet only the ball is counted, since the floor is static.
    EXPECT_EQ(r.velocitiesWritten, 1u);
}

TEST_F(ContactSolver, MoreContactsThanCapacitySolvesThePrefixAndSaysSoOnce) {
    Floor f({0.45f, 0.45f, 0.45f, 0.45f});
    f.Collide();
    ASSERT_EQ(f.narrowphase.contacts.size(), 4u);
    ContactSolver2D s;
    // Room for three of the four contacts, so the last one falls past the end.
    ASSERT_TRUE(s.Reserve(3));
    for (int i = 0; i < 2; ++i) {
        // The first solve changes the velocities of the first three balls, so each pass puts all
        // four back to -1 before measuring again.
        for (uint32_t b = 0; b < 4; ++b) f.bodies.velY[b] = -1.0f;
        const ContactSolveReport2D& r = s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 4, config, dt);
        EXPECT_EQ(r.solved, 3u);
        EXPECT_EQ(r.overflow, 1u);
        EXPECT_EQ(r.unsolved, 1u);
        // Contact 0 lies inside the capacity, so its ball must have lost most of its fall. The
        // bound is loose because only "solved or not" matters here.
        EXPECT_GT(f.bodies.velY[f.narrowphase.contacts[0].a], -0.5f);
        EXPECT_EQ(f.bodies.velY[f.narrowphase.contacts[3].a], -1.0f);  // past capacity: untouched
    }
    EXPECT_EQ(Errors("[Physics2D] the contact solver was handed 4 contacts but holds 3 -- the excess is NOT SOLVED "
                     "this substep, so those bodies sink into each other. The solver grows with the narrowphase, so "
                     "reaching this means the two fell out of step."),
              1);
}

TEST_F(ContactSolver, AThreeContactRunSkipsTheSubstepAndKeepsThePriorImpulses) {
    Floor f({0.45f});
    f.Collide();
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(8));
    f.bodies.velY[0] = -0.05f;  // below the restitution threshold
    // An ordinary solve first, so that the solver holds an impulse which the refused calls could
    // lose.
    s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 1, config, dt);
    const ContactImpulse2D* kept = s.priorImpulses.Lookup(f.narrowphase.keys[0]);
    ASSERT_NE(kept, nullptr);
    // The value is copied out, so the comparison at the end does not go through a pointer into the
    // solver's own store.
    const float impulse = kept->normal;
    // Stopping 1 kg that falls at 0.05 m/s takes an impulse of about 0.05, so 0.04 leaves a margin
    // for the solver's softness.
    EXPECT_GT(impulse, 0.04f);
    // Three copies of one contact share the ordered pair and sit next to each other, which makes a
    // run one longer than the two points the block solver takes.
    std::vector<PhysicsContact2D> three(3, f.narrowphase.contacts[0]);
    std::vector<ContactKey2D> keys(3, f.narrowphase.keys[0]);
    // The copies get point indices 0, 1 and 2, so their keys stay distinct and the run length is
    // the thing under test.
    keys[1].pointIndex = 1, keys[2].pointIndex = 2;
    for (int i = 0; i < 2; ++i) {
        f.bodies.velY[0] = -0.05f;  // below the restitution threshold
        const ContactSolveReport2D& r = s.Solve(f.bodies, three, keys, 3, config, dt);
        EXPECT_EQ(r.solved, 0u);
        // Exact equality, because a skipped substep must not touch the velocity at all.
        EXPECT_EQ(f.bodies.velY[0], -0.05f);
    }
    EXPECT_EQ(Errors("[Physics2D] narrowphase emitted 3+ consecutive contacts for the ordered pair (0, 1) starting at "
                     "contact 0. The block solver rejects a manifold run longer than two points, and it rejects the "
                     "WHOLE call -- so every contact this substep would go unsolved and every body would fall "
                     "through every other, from this one pair. The substep is skipped instead. Cap the emitting "
                     "kernel at kMaxContactsPerPair."),
              1);
    // A skipped substep must not replace the kept impulses with an empty set. The next good
    // substep would then start cold.
    ASSERT_NE(s.priorImpulses.Lookup(f.narrowphase.keys[0]), nullptr);
    EXPECT_EQ(s.priorImpulses.Lookup(f.narrowphase.keys[0])->normal, impulse);
}

TEST_F(ContactSolver, KernelRefusalsAreNamedByPass) {
    // The solved flag tells whether the contact still counts as solved. A refusal in the block
    // pass loses the whole call, while one in the restitution pass comes after the block pass has
    // done its work.
    struct Case {
        const char* pass;
        bool solved;
    };
    for (const Case& c : {Case{"block", false}, Case{"restitution", true}}) {
        SCOPED_TRACE(c.pass);
        // SetUp runs once for the whole test, so each case clears the log and rearms the messages
        // itself. Otherwise the second case would count on the first one's state.
        Detail::ResetLogForTesting();
        ContactSolver2D::RearmMessagesForTesting();
        Floor f({0.45f});
        f.Collide();
        std::vector<PhysicsContact2D> contacts = f.narrowphase.contacts;
        // A non-zero z in the normal is something the 2D kernel refuses. Swapping with an empty
        // vector gives up the lane's storage, whereas clear() would keep the buffer and a usable
        // pointer.
        if (std::string(c.pass) == "block") contacts[0].normal[2] = 1.0f;
        else std::vector<float>().swap(f.bodies.restitution);  // no restitution lane
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(8));
        for (int i = 0; i < 2; ++i) {
            f.bodies.velY[0] = -1.0f;
            const ContactSolveReport2D& r = s.Solve(f.bodies, contacts, f.narrowphase.keys, 1, config, dt);
            EXPECT_EQ(r.solved, c.solved ? 1u : 0u);
            // With the restitution pass refused, the velocity from the block pass must still
            // stand, so the ball is above -0.5. With the block pass refused it stays at -1.
            EXPECT_EQ(f.bodies.velY[0] > -0.5f, c.solved);
        }
        EXPECT_EQ(Errors("[Physics2D] the " + std::string(c.pass) + " pass was REJECTED by DoDB (rc=-9" + kRefusalTail),
                  1);
        // Impulses are kept only if the block pass succeeded: one entry in the restitution case,
        // none in the block case.
        EXPECT_EQ(s.priorImpulses.length, c.solved ? 1u : 0u);
    }
}

TEST_F(ContactSolver, RestitutionStartsJustPastTheThreshold) {
    // The speed gravity gives in two of the longest substeps. A maxSubstepSeconds of 1/240, for
    // example, gives 2 * 9.81 / 240, about 0.082 m/s. It comes from the configuration and not from
    // the dt passed to Solve.
    const float threshold = 2.0f * 9.81f * std::max(1e-6f, config.maxSubstepSeconds);
    // With no iterations and no warm start, the block pass leaves the velocity alone, so a change
    // can only come from restitution.
    config.solverIterations = 0;
    config.warmStart = 0;
    struct Case {
        float approach;
        bool bounces;
    };
    // The comparison is strict: an approach exactly at the threshold does not bounce, and one
    // about 0.1 percent faster does.
    for (const Case& c : {Case{threshold, false}, Case{std::nextafter(threshold, 1.0f) * 1.001f, true},
                          Case{2.0f, true}, Case{0.5f * threshold, false}}) {
        SCOPED_TRACE(c.approach);
        Floor f({0.5f}, 1.0f);  // exactly touching: depth 0, one contact
        // Collide copies this height into the centre, so the ball overlaps the floor by 0.01 and
        // yields the one contact asserted below.
        f.bodies.posY[0] = 0.49f;
        f.Collide();
        ASSERT_EQ(f.narrowphase.contacts.size(), 1u);
        f.bodies.velY[0] = -c.approach;
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(4));
        s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 1, config, dt);
        // The rebound equals the full approach speed although the floor's restitution is 0, so the
        // pair uses the ball's 1 and not a product or an average.
        if (c.bounces) EXPECT_NEAR(f.bodies.velY[0], c.approach, 1e-5f);
        else EXPECT_EQ(f.bodies.velY[0], -c.approach);
    }
}

// A ball dropped from 2 m onto the floor through collide, solve and integration with the
// split correction: it settles on the surface and its impulse stays warm (about m g dt).
// With warm starting off the impulse is still kept (the collision events read it); only
// the priming is switched off.
TEST_F(ContactSolver, ADroppedBallSettlesOnTheFloorWarmStarted) {
    // Pairs of worker count and warm start flag. Zero workers means the job scheduler is never
    // started for that case.
    for (const auto& [workers, warm] : {std::pair{0u, 1}, std::pair{4u, 1}, std::pair{0u, 0}}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, warmStart " + std::to_string(warm));
        config.warmStart = uint8_t(warm);
        if (workers) JobScheduler::Init(workers);
        Floor f({2.0f});
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(64));
        float impulse = 0;
        // Four seconds of steps. The ball falls 1.5 m before it touches, which takes about 0.55 s,
        // so more than three seconds remain for settling.
        for (int step = 0; step < 4 * 240; ++step) {
            // Gravity goes in before the solve, so the contact cancels this step's gain at once
            // and a resting ball leaves the step with a speed near zero.
            f.bodies.velY[0] += config.gravityY * dt;
            f.Collide();
            s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, f.narrowphase.PartitionSolid(f.bodies), config,
                    dt);
            // The split velocity moves the position but is never added to velX or velY, so pushing
            // the ball out of the floor gives it no speed to bounce with.
            f.bodies.posX[0] += (f.bodies.velX[0] + f.bodies.splitVelX[0]) * dt;
            f.bodies.posY[0] += (f.bodies.velY[0] + f.bodies.splitVelY[0]) * dt;
            // There are no keys while the ball is in the air. The empty check must come first
            // because keys[0] is read right after it.
            if (!f.narrowphase.keys.empty() && s.priorImpulses.Lookup(f.narrowphase.keys[0]))
                impulse = s.priorImpulses.Lookup(f.narrowphase.keys[0])->normal;
        }
        const float penetration = 0.5f - f.bodies.posY[0];
        // The solver leaves up to linearSlop of overlap uncorrected, and the lower bound below it
        // checks that the ball does not hover either.
        EXPECT_LE(penetration, config.linearSlop + 1e-3f);
        EXPECT_GE(penetration, -1e-3f);
        EXPECT_LT(std::abs(f.bodies.velY[0]), 1e-3f);
        // Holding 1 kg against gravity for one step takes 9.81 / 240, about 0.041. The tolerance
        // is 20 percent of that.
        EXPECT_NEAR(impulse, 9.81f * dt, 0.2f * 9.81f * dt);
        JobScheduler::Shutdown();
    }
}

// Two bodies and one contact between them, handed to the support pass directly.
TEST_F(ContactSolver, TheSupportPassSupportsTheUpperDynamicBodyOnly) {
    struct Case {
        const char* name;
        bool dynA, dynB;
        float yA, yB, normalY;
        int supported;  // -1: none
    };
    // The normal points from b to a, so +1 favours a and -1 favours b. The favoured body must also
    // be dynamic and really higher: the level pair gets no support. Normals with a y of 0.4 or
    // -0.49 are too flat to count.
    const std::vector<Case> cases = {
        {"static a below dynamic b", false, true, 0, 1, -1, 1},
        {"dynamic a above static b", true, false, 1, 0, 1, 0},
        {"dynamic a above dynamic b", true, true, 1, 0, 1, 0},
        {"dynamic b above dynamic a", true, true, 0, 1, -1, 1},
        {"dynamic a level with dynamic b, normal down", true, true, 1, 1, -1, -1},
        {"normal nearly horizontal", true, false, 1, 0, 0.4f, -1},
        {"normal nearly horizontal, downward", false, true, 0, 1, -0.49f, -1},
        {"both static", false, false, 1, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyScratch2D bodies;
        ASSERT_TRUE(bodies.Reserve(2));
        const bool dyn[2] = {c.dynA, c.dynB};
        const float y[2] = {c.yA, c.yB};
        for (uint32_t i = 0; i < 2; ++i) {
            bodies.invMass[i] = dyn[i] ? 1.0f : 0.0f;
            bodies.invInertia[i] = dyn[i] ? 1.0f : 0.0f;
            bodies.posY[i] = y[i];
            bodies.velY[i] = 0.0f;
        }
        // The bodies move toward each other along the normal.
        const float nx = std::sqrt(std::max(0.0f, 1 - c.normalY * c.normalY));
        // The x part completes a unit normal, for example 0.4 gives about 0.917. The depth of 0.1
        // is what later asks for a position correction.
        PhysicsContact2D contact{0, 1, {nx, c.normalY, 0}, {0, (c.yA + c.yB) / 2, 0}, 0.1f};
        // Body a moves along -normal and b along +normal, so they close at speed 2 and there is
        // always an impulse to apply.
        for (uint32_t i = 0; i < 2; ++i) bodies.velX[i] = (i == 0 ? -1.0f : 1.0f) * nx, bodies.velY[i] = (i == 0 ? -1.0f : 1.0f) * c.normalY;
        float normal = 0, split = 0;
        SupportPass2D pass;
        EXPECT_EQ(pass.Run(bodies, &contact, 1, &normal, &split, config, dt), c.supported >= 0 ? 1u : 0u);
        for (uint32_t i = 0; i < 2; ++i) {
            // Compares with the exact starting velocity, so even a tiny change to the body that
            // should not be supported is caught.
            const bool moved = bodies.velY[i] != (i == 0 ? -1.0f : 1.0f) * c.normalY;
            EXPECT_EQ(moved, int(i) == c.supported) << i;
        }
        if (c.supported >= 0) {
            EXPECT_GT(normal, 0.0f);
            EXPECT_GT(split, 0.0f);  // deeper than the slops: the correction lane moves too
        }
    }
}

TEST_F(ContactSolver, TheSolveReportsTheSupportPass) {
    config.supportPass = 1;
    Floor f({0.45f, 0.45f});
    f.Collide();
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(8));
    const ContactSolveReport2D& r = s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 2, config, dt);
    EXPECT_EQ(r.supportPassRan, 1u);
    // Both balls rest on the same floor, and each counts as supported in its own right.
    EXPECT_EQ(r.supportedBodies, 2u);
    config.supportPass = 0;
    EXPECT_EQ(s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, 2, config, dt).supportPassRan, 0u);
}

TEST_F(ContactSolver, PrimeRangeWarmStartsOnlyWhenItApplies) {
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(8));
    const std::vector<ContactKey2D> keys = {{1, 2, 0}, {1, 2, 1}, {3, 4, 0}};
    // Tangents take three floats per contact, so the first components are 1, 3 and 5, the values
    // listed as wantTangent0.
    const std::vector<float> n = {5, 6, 7}, t = {1, 2, 0, 3, 4, 0, 5, 6, 0};
    // Retained impulses land in nextImpulses, and the swap after this makes them the prior set
    // that PrimeRange looks up.
    s.RetainImpulses(keys.data(), 3, n.data(), t.data());
    s.priorImpulses.Swap(s.nextImpulses);
    struct Case {
        const char* name;
        uint32_t first, count;
        bool warm, friction;
        std::vector<float> wantNormal, wantTangent0;
    };
    const std::vector<Case> cases = {
        {"all warm", 0, 3, true, true, {5, 6, 7}, {1, 3, 5}},
        {"no friction", 0, 3, true, false, {5, 6, 7}, {0, 0, 0}},
        {"warm start off", 0, 3, false, true, {0, 0, 0}, {0, 0, 0}},
        {"a later range", 1, 2, true, true, {6, 7}, {3, 5}},
        {"keys short of the range", 2, 2, true, true, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with -1 so that an expected zero proves PrimeRange wrote it and did not just
        // leave the memory alone.
        std::fill(s.normalImpulses.begin(), s.normalImpulses.end(), -1.0f);
        std::fill(s.tangentImpulses.begin(), s.tangentImpulses.end(), -1.0f);
        const ContactSolver2D::ImpulseRange2D r = s.PrimeRange(keys, c.first, c.count, c.warm, c.friction);
        // The returned pointers already start at the range's first contact, so callers index them
        // from zero and must not add first again.
        EXPECT_EQ(r.normal, s.normalImpulses.data() + c.first);
        EXPECT_EQ(r.split, s.splitImpulses.data() + c.first);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(r.normal[i], c.wantNormal[i]) << i;
            EXPECT_EQ(r.tangent[3 * i], c.wantTangent0[i]) << i;
            EXPECT_EQ(r.tangent[3 * i + 2], 0.0f) << i;
        }
    }
}

}  // namespace
