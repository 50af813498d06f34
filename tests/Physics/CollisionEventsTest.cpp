// The frame's collision events: hand-made contacts, keys and kept impulses over a small
// gathered scene (began, continues, ended; which pairs are tracked; the key and normal of
// a flipped contact; carries for sleepers and overflow; despawns), then a box resting on
// a floor through the world's passes on SQL-made DoDB rows, with warm starting on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GatherFixture.h"
#include "Host/FrameClock.h"
#include "Physics/CollisionEvents2D.h"

namespace {

using namespace gathertest;

// Slots 0..2 awake, 3 sleeping, 4 static; entity of slot i is ids[i].
struct Scene {
    Gather2D gather;
    Narrowphase2D narrowphase;
    ContactSolver2D solver;
    CollisionEvents2D events;
    const uint64_t ids[5] = {9, 4, 20, 30, 40};
    Scene() {
        EXPECT_TRUE(gather.scratch.Reserve(5));
        EXPECT_TRUE(solver.Reserve(16));
        BodyScratch2D& b = gather.scratch;
        for (uint32_t i = 0; i < 5; ++i) {
            b.entityId[i] = ids[i];
            b.bodyFlags[i] = 16;
            b.posX[i] = float(i);
            b.cosAngle[i] = 1;
            b.shape[i] = 1;
            b.halfWidth[i] = b.halfHeight[i] = 0.5f;
            b.materialId[i] = 100 + i;
        }
        gather.awakeTier = {0, 3, 3};
        gather.sleepingTier = {3, 1, 1};
        gather.staticTier = {4, 1, 1};
    }
    // One substep with these contacts (slot pairs, each one point) and normal impulses.
    void Substep(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, float impulse = 0.5f,
                 uint8_t clamped = 0) {
        narrowphase.contacts.clear();
        narrowphase.keys.clear();
        narrowphase.report.clamped = clamped;
        for (const auto& [a, b] : pairs) {
            PhysicsContact2D c{a, b, {0, -1, 0}, {float(a), 0.5f, 0}, 0.01f * float(a + 1)};
            narrowphase.contacts.push_back(c);
            narrowphase.keys.push_back({ids[a], ids[b], 0});
        }
        const std::vector<float> normal(pairs.size(), impulse), tangent(3 * pairs.size(), 0.0f);
        solver.RetainImpulses(narrowphase.keys.data(), uint32_t(pairs.size()), normal.data(), tangent.data());
        solver.priorImpulses.Swap(solver.nextImpulses);
        events.Accumulate(gather, narrowphase, solver, false);
    }
    std::vector<uint8_t> Kinds() const {
        std::vector<uint8_t> k;
        for (const CollisionEvent2D& e : events.events) k.push_back(e.kind);
        std::sort(k.begin(), k.end());
        return k;
    }
};

TEST(CollisionEvents, APairBeginsContinuesAndEndsWithOnlyIdsOnItsEnd) {
    Scene s;
    s.Substep({});
    s.Substep({});
    s.Substep({{0, 1}}, 0.25f);
    s.Substep({{0, 1}}, 0.25f);
    s.events.BuildFrame(s.gather);
    ASSERT_EQ(s.events.events.size(), 1u);
    CollisionEvent2D e = s.events.events[0];
    EXPECT_EQ(e.kind, kCollisionBegan);
    EXPECT_EQ(s.events.began, 1u);
    // Ids 9 and 4: the key (4, 9), the normal negated, A the body of 4.
    EXPECT_EQ(e.a, 4u);
    EXPECT_EQ(e.b, 9u);
    EXPECT_EQ(e.normal[1], 1.0f);
    EXPECT_EQ(e.materialA, 101u);
    EXPECT_EQ(e.materialB, 100u);
    EXPECT_FLOAT_EQ(e.totalImpulse, 0.5f);
    for (int substep = 0; substep < 4; ++substep) s.Substep({{1, 0}}, 0.125f);
    s.events.BuildFrame(s.gather);
    ASSERT_EQ(s.events.events.size(), 1u);
    EXPECT_EQ(s.events.events[0].kind, kCollisionContinues);
    EXPECT_EQ(s.events.continued, 1u);
    EXPECT_FLOAT_EQ(s.events.events[0].totalImpulse, 0.5f);
    EXPECT_EQ(s.events.events[0].normal[1], -1.0f);  // not flipped this time: 4 is first
    s.Substep({});
    s.events.BuildFrame(s.gather);
    ASSERT_EQ(s.events.events.size(), 1u);
    e = s.events.events[0];
    EXPECT_EQ(e.kind, kCollisionEnded);
    EXPECT_EQ(e.a, 4u);
    EXPECT_EQ(e.b, 9u);
    const CollisionEvent2D blank;
    EXPECT_EQ(e.totalImpulse, blank.totalImpulse);
    EXPECT_EQ(e.point[0], 0.0f);
    EXPECT_EQ(e.normal[1], 0.0f);
    EXPECT_EQ(e.materialA, 0u);
    EXPECT_EQ(s.events.previousCount, 0u);
    // A frame without a substep publishes nothing.
    s.events.BuildFrame(s.gather);
    EXPECT_TRUE(s.events.events.empty());
}

TEST(CollisionEvents, APairIsTrackedWhenEitherBodyReports) {
    struct Case {
        const char* name;
        uint32_t flagsA, flagsB;
        bool tracked;
    };
    for (const Case& c : {Case{"both", 16, 16, true}, Case{"first only", 16, 0, true}, Case{"second only", 1, 16, true},
                          Case{"neither", 0, 8, false}}) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.gather.scratch.bodyFlags[0] = c.flagsA;
        s.gather.scratch.bodyFlags[2] = c.flagsB;
        s.Substep({{0, 2}, {0, 2}});
        s.events.BuildFrame(s.gather);
        EXPECT_EQ(s.events.events.size(), c.tracked ? 1u : 0u);
        EXPECT_EQ(s.events.skipped, c.tracked ? 0u : 2u);
        EXPECT_EQ(s.events.skippedContacts, 0u);
    }
}

TEST(CollisionEvents, TheStateKeepsTheDeepestPointTheFirstApproachAndStickyFlags) {
    Scene s;
    BodyScratch2D& b = s.gather.scratch;
    // This contact's normal points from 9 toward 4, so 4 lies below 9 and rising closes.
    b.gatheredVelY[1] = 2;
    b.colliderFlags[1] = 1;
    s.Substep({{1, 0}});
    b.gatheredVelY[1] = 0;
    b.colliderFlags[1] = 0;
    s.Substep({{0, 1}});  // shallower (depth grows with the first slot): the first point stays
    s.Substep({{4, 2}});
    s.events.BuildFrame(s.gather);
    ASSERT_EQ(s.events.events.size(), 2u);
    for (const CollisionEvent2D& e : s.events.events) {
        if (e.a == 4) {
            EXPECT_EQ(e.approachSpeed, -2.0f);  // negative while closing, from the first substep
            EXPECT_EQ(e.notSolid, 1u);
            EXPECT_FLOAT_EQ(e.point[0], 1.0f);
            EXPECT_EQ(e.staticA + e.staticB, 0);
        } else {
            EXPECT_EQ(e.a, 20u);
            EXPECT_EQ(e.b, 40u);
            EXPECT_EQ(e.staticA, 0u);
            EXPECT_EQ(e.staticB, 1u);
            EXPECT_EQ(e.notSolid, 0u);
        }
    }
}

TEST(CollisionEvents, SleepersAndOverflowCarryVanishedPairsAndDespawnsEndThem) {
    Scene s;
    s.Substep({{3, 4}, {2, 4}, {0, 1}});
    s.events.BuildFrame(s.gather);
    EXPECT_EQ(s.events.began, 3u);
    // Nothing touches: the sleeper's pair is carried while it stays put, the others end.
    s.Substep({});
    s.events.BuildFrame(s.gather);
    EXPECT_EQ(s.Kinds(), (std::vector<uint8_t>{kCollisionEnded, kCollisionEnded}));
    EXPECT_EQ(s.events.previousCount, 1u);
    s.Substep({});
    s.events.BuildFrame(s.gather);
    EXPECT_TRUE(s.events.events.empty());
    s.gather.scratch.posX[3] += 2e-4f;  // moved: the carry ends
    s.Substep({});
    s.events.BuildFrame(s.gather);
    EXPECT_EQ(s.Kinds(), (std::vector<uint8_t>{kCollisionEnded}));

    // A clamped stage carries every vanished pair and counts it.
    s.Substep({{0, 1}, {2, 4}});
    s.events.BuildFrame(s.gather);
    s.Substep({}, 0, 1);
    s.events.BuildFrame(s.gather);
    EXPECT_TRUE(s.events.events.empty());
    EXPECT_EQ(s.events.carriedForOverflow, 2u);
    EXPECT_EQ(s.events.previousCount, 2u);

    // A despawned entity's pair ends at the next build, without a contact of its own.
    s.events.ForgetEntities({20});
    EXPECT_EQ(s.events.previousCount, 1u);
    s.Substep({{0, 1}});
    s.events.BuildFrame(s.gather);
    ASSERT_EQ(s.events.events.size(), 2u);
    EXPECT_EQ(s.Kinds(), (std::vector<uint8_t>{kCollisionContinues, kCollisionEnded}));
    for (const CollisionEvent2D& e : s.events.events)
        if (e.kind == kCollisionEnded) {
            EXPECT_EQ(e.a, 20u);
        }
    s.events.Reset();
    EXPECT_TRUE(s.events.previous.empty() && s.events.events.empty() && s.events.pendingEnds.empty());
}

// A 1 kg reporting box resting on a static floor through the world at 4 substeps of 1/240:
// the frame's impulse is its weight over the frame whether or not warm starting primes it.
class WorldEvents : public GatherFixture {};

TEST_F(WorldEvents, ARestingBoxReportsItsWeightOverTheFrameWithAndWithoutWarmStart) {
    for (const uint8_t warm : {uint8_t(1), uint8_t(0)}) {
        SCOPED_TRACE(int(warm));
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        scenerowstest::ApplyEngineManifest();
        Physics2DWorld::Reset();
        Physics2D::ForgetBodyTables();
        Physics2DConfiguration::Storage().warmStart = warm;
        Table("Box", kBodyColumns, 1);
        Table("Floor", kStaticColumns, 1);
        Col<uint8_t>("Box", "col_type")[0] = 1;
        Col<uint32_t>("Box", "body_flags")[0] = 16;
        Col<uint8_t>("Floor", "col_type")[0] = 1;
        Col<float>("Floor", "col_dim_0")[0] = 5;
        Put("Box", 0, 0, 0.5f);
        Put("Floor", 0, 0, -0.5f);
        Physics2DWorld& w = Physics2DWorld::Instance();
        ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
        static FrameClock clock;
        const float dt = 1.0f / 240;
        float* vy = Col<float>("Box", "vel_1");
        float* py = Col<float>("Box", "pos_1");
        const uint8_t* asleep = Col<uint8_t>("Box", "asleep");
        std::vector<CollisionEvent2D> first, settled;
        for (int frame = 0; frame < 90; ++frame) {
            clock.TickFixed(1.0f / 60);
            Physics2DWorld::MarkDirty(w);
            for (int sub = 0; sub < 4; ++sub) {
                // A sleeping row is neither pulled nor moved, as in the integration stage.
                if (!asleep[0]) vy[0] += -9.81f * dt;
                Physics2DWorld::Collide(w, dt);
                if (!asleep[0]) py[0] += vy[0] * dt;
            }
            Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
            if (frame == 0) first = Physics2DWorld::ContactEvents().events;
            if (frame == 20) settled = Physics2DWorld::ContactEvents().events;
        }
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].kind, kCollisionBegan);
        // Asleep by now: the pair is kept without events.
        EXPECT_EQ(asleep[0], 1u);
        EXPECT_TRUE(Physics2DWorld::ContactEvents().events.empty());
        EXPECT_EQ(Physics2DWorld::ContactEvents().previousCount, 1u);
        ASSERT_EQ(settled.size(), 1u);
        const CollisionEvent2D& e = settled[0];
        EXPECT_EQ(e.kind, kCollisionContinues);
        EXPECT_EQ(e.a, Entity("Box", 0));
        EXPECT_EQ(e.staticB, 1u);
        EXPECT_NEAR(e.totalImpulse, 9.81f * dt * 4, 0.02f * 9.81f * dt * 4);
        EXPECT_NEAR(e.normal[1], 1.0f, 1e-5f);
        EXPECT_NEAR(py[0], 0.5f, 0.01f);
    }
    Physics2DConfiguration::Storage() = Physics2DConfiguration{};
}

}  // namespace
