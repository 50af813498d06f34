// The process-wide 2D physics world: ceilings, reserve and its failures, the collision
// pass's order and report reset, the end-of-step pass's frame rule and the contact
// scratch following a grown broadphase, with the engine log read back from its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Host/FrameClock.h"
#include "Physics/BodyTables.h"
#include "Physics/PhysicsWorld2D.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

// The stage log lives outside the fixture because the observer is a plain function pointer and
// can't carry a test object with it.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

void Record(const char* call) { Calls().emplace_back(call); }

const std::string kReserveFailed =
    "[ERROR] [Physics2D] could not reserve the physics scratch; collision is disabled this session.";

// The world, the stage hooks, the sleep manager and the timing switch outlive a single test, so
// both SetUp and TearDown put them back to a known state.
class PhysicsWorld : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Physics2DWorld::Reset();
        Physics2D::Detail::RearmGrowthMessageForTesting();
        Calls().clear();
        // Installed after the reset, which itself reports a stage, so each test starts with an
        // empty log.
        Physics2D::Detail::SetStageObserver(&Record);
    }
    // The observer and the armed failure are removed before the world is reset, so neither acts on
    // the cleanup.
    void TearDown() override {
        Physics2D::Detail::SetStageObserver(nullptr);
        Physics2D::Detail::FailStage(nullptr);
        PhysicsPhaseClock::SetTimingEnabled(false);
        Physics2DWorld::Reset();
        TempDirTest::TearDown();
    }
    // Frames until the frame index is the wanted one (it only grows).
    static void AdvanceToFrame(uint64_t frame) {
        // Does nothing when the index is already at or past the wanted frame; a test that needs an
        // exact low frame resets the clock globals first.
        static FrameClock clock;
        while (GetFrameIndex() < frame) clock.TickFixed(1.0f / 60.0f);
    }
};

TEST_F(PhysicsWorld, CeilingsForABigSpawnRaiseOnlyTheBodyTiersAndThePairs) {
    // The awake and sleeping tiers get n + 64 with a floor of 4096, and the pairs get 16 n with a
    // floor of 32768. So 4032 bodies still fit the 4096 tier while 4033 need 4097, and 5000 give
    // 5064 and 80000.
    const struct {
        uint32_t n, awake, pairs;
    } cases[] = {{0, 4096, 32768}, {100, 4096, 32768}, {4032, 4096, 64512}, {4033, 4097, 64528}, {5000, 5064, 80000}};
    for (const auto& c : cases) {
        const PhysicsWorldCeilings2D got = PhysicsWorldCeilings2D::ForBodies(c.n);
        EXPECT_EQ(got.awakeBodies, c.awake) << c.n;
        EXPECT_EQ(got.sleepingBodies, c.awake) << c.n;
        EXPECT_EQ(got.pairs, c.pairs) << c.n;
        EXPECT_EQ(got.staticBodies, 8192u) << c.n;
        EXPECT_EQ(got.staticCells, 256u) << c.n;
        EXPECT_EQ(got.pairsPerCell, 1024u) << c.n;
        EXPECT_EQ(got.joints, 4096u) << c.n;
    }
}

TEST_F(PhysicsWorld, ReserveFailuresLeaveTheWorldUnreservedAndAcquireLogsEachTime) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    // With all three body tiers at zero the reserve is refused without a log line and without
    // advancing the generation.
    PhysicsWorldCeilings2D none;
    none.awakeBodies = none.sleepingBodies = none.staticBodies = 0;
    EXPECT_FALSE(Physics2DWorld::Reserve(w, none));
    EXPECT_FALSE(w.reserved);
    EXPECT_EQ(w.generation, 0u);
    EXPECT_TRUE(QvTest::LogMessages().empty());

    // Each reserve, failing in turn, stops there and leaves the world unreserved.
    const char* const order[] = {"gather.reserve", "broadphase.reserve", "narrowphase.reserve", "solver.reserve",
                                 "joints.reserve", "joint-solver.reserve", "despawn.reserve", "sleep.reserve"};
    // The same world is used for each round, so a failed reserve must not stop the next attempt
    // from starting again at the first stage.
    for (size_t i = 0; i < std::size(order); ++i) {
        Calls().clear();
        Physics2D::Detail::FailStage(order[i]);
        EXPECT_FALSE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{})) << order[i];
        EXPECT_FALSE(w.reserved) << order[i];
        // The stages up to and including the failing one are expected, after the event reset. For
        // i = 2 that is events.reset, gather.reserve, broadphase.reserve and narrowphase.reserve.
        std::vector<std::string> want = {"events.reset"};
        want.insert(want.end(), order, order + i + 1);
        EXPECT_EQ(Calls(), want) << order[i];
    }
    Physics2D::Detail::FailStage("narrowphase.reserve");
    Physics2DWorld::AcquireScratch();
    EXPECT_EQ(QvTest::LogCount(kReserveFailed), 1);
    // A failed acquire is not remembered: the next call tries the whole reserve again and logs
    // again, unlike the growth message, which appears once.
    Physics2DWorld::AcquireScratch();
    EXPECT_EQ(QvTest::LogCount(kReserveFailed), 2);
    EXPECT_FALSE(w.reserved);
    EXPECT_EQ(w.generation, 0u);

    // With the failure lifted the same call succeeds, which moves the generation from 0 to 1 and
    // adds no log line.
    Physics2D::Detail::FailStage(nullptr);
    Physics2DWorld::AcquireScratch();
    EXPECT_TRUE(w.reserved);
    EXPECT_EQ(w.generation, 1u);
    EXPECT_EQ(QvTest::LogCount(kReserveFailed), 2);
}

TEST_F(PhysicsWorld, ResetForgetsTheSpawnersCeilingsAndTheGenerationCounts) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    // Left pending on purpose, so that the check after the reserve has a record to see cleared.
    Physics2D::PendingCorrectionsFor("Sprite2DDynamic", 4).pending = 1;
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D::ForBodies(5000)));
    EXPECT_EQ(Physics2D::PendingCorrectionRecords(), 0u);  // the reserve clears them
    EXPECT_EQ(w.ceilings.awakeBodies, 5064u);
    // The solver holds two contacts per pair, so 80000 pairs give 160000.
    EXPECT_EQ(w.solver.contactCapacity, 160000u);
    // The sleep manager has room for the awake, sleeping and static tiers together, here 18320
    // bodies.
    EXPECT_EQ(SleepManager2D::Instance().bodyCapacity, 5064u + 5064u + 8192u);
    EXPECT_EQ(w.generation, 1u);
    Physics2D::PendingCorrectionsFor("Sprite2DDynamic", 4).pending = 1;
    Calls().clear();
    Physics2DWorld::Reset();
    EXPECT_FALSE(w.reserved);
    EXPECT_EQ(Calls(), std::vector<std::string>{"sleep.reset"});
    EXPECT_EQ(Physics2D::PendingCorrectionRecords(), 0u);
    // The sleep manager empties its records but keeps its reservation.
    EXPECT_EQ(SleepManager2D::Instance().bodyCapacity, 5064u + 5064u + 8192u);
    EXPECT_TRUE(SleepManager2D::Instance().records.empty());
    // The first acquire after a reset reserves with the default ceilings, so the 5000-body spawn
    // from before no longer counts.
    Physics2DWorld::AcquireScratch();
    EXPECT_TRUE(w.reserved);
    EXPECT_EQ(w.ceilings.awakeBodies, 4096u);
    EXPECT_EQ(w.ceilings.pairs, 32768u);
    // No end-of-step pass has run since the reset; -1 matches no frame index, so the next pass is
    // not skipped.
    EXPECT_EQ(w.lastEndFrame, -1);

    const uint64_t g = w.generation;
    Physics2DWorld::MarkDirty(w);
    EXPECT_EQ(w.generation, g + 1);
    EXPECT_TRUE(w.dirty);
    // The frame must be above zero, because at frame 0 the once-per-frame rule does not hold and
    // the second call below would run in full.
    AdvanceToFrame(3);
    Physics2DWorld::SleepAndJoints(w, 0.016f);
    EXPECT_FALSE(w.dirty);
    Physics2DWorld::SleepAndJoints(w, 0.016f);  // returns early: same frame
    // MarkDirty accounts for one step, and the two end-of-step calls together for the other two.
    EXPECT_EQ(w.generation, g + 3);
}

TEST_F(PhysicsWorld, APassThatDoesNotRunLeavesTheResetReportAndKeepsTheEndOfStepFields) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    // Fills the report with values a reset would not leave. The first five belong to the collision
    // pass and must go; jointsDetached and the sleep counts must survive.
    auto dirtyReport = [&] {
        w.report.substeps = 1;
        w.report.contacts.solverPath = 2;
        w.report.narrowphase.contacts = 9;
        w.report.phaseMs[6] = 5;
        w.report.contactGrowthFailed = 1;
        w.report.jointsDetached = 3;
        w.report.sleep.sleepTransitions = 7;
    };
    // The pass is skipped for an unreserved world and for a step that is zero or negative.
    struct Case {
        const char* what;
        bool reserve;
        float dt;
    } cases[] = {{"unreserved", false, 0.01f}, {"dt 0", true, 0.0f}, {"dt -1", true, -1.0f}};
    for (const Case& c : cases) {
        Physics2DWorld::Reset();
        if (c.reserve) {
            ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
        }
        // Dirtied after the reserve, so the clearing seen below can be put down to Collide alone.
        dirtyReport();
        Calls().clear();
        const StepReport2D r = Physics2DWorld::Collide(w, c.dt);
        EXPECT_TRUE(Calls().empty()) << c.what;
        EXPECT_EQ(r.substeps, 0u) << c.what;
        // The reset value of solverPath is 1, not 0, so a zero-filled report would fail here.
        EXPECT_EQ(r.contacts.solverPath, 1u) << c.what;
        EXPECT_EQ(r.narrowphase.contacts, 0u) << c.what;
        EXPECT_EQ(r.phaseMs[6], 0) << c.what;
        EXPECT_EQ(r.contactGrowthFailed, 0) << c.what;
        EXPECT_EQ(r.jointsDetached, 3u) << c.what;
        EXPECT_EQ(r.sleep.sleepTransitions, 7u) << c.what;
    }
}

TEST_F(PhysicsWorld, ACollisionPassRunsItsStepsInOrderWithoutReadingTheClock) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    // Marking the world dirty is what makes the gather build tracked; the second half of the test
    // shows the untracked build once the mark is gone.
    Physics2DWorld::MarkDirty(w);
    Calls().clear();
    const uint64_t reads = PhysicsPhaseClock::Reads();
    const StepReport2D r = Physics2DWorld::Collide(w, 1.0f / 240.0f);
    EXPECT_EQ(PhysicsPhaseClock::Reads(), reads);
    for (int64_t d : r.phaseMs) EXPECT_EQ(d, 0);
    // The joint solve stands on both sides of the contact solve, broken joints are collected after
    // the second one, and velocities are scattered back last, when both solvers are done with
    // them.
    const std::vector<std::string> want = {
        "events.forget",      "gather.build-tracked",      "sleep.note-pass",          "broadphase.run",
        "narrowphase.run",    "narrowphase.partition-solid", "joints.gather",          "joint-solver.prepare-axes",
        "joint-solver.apply-springs", "joint-solver.solve", "solver.solve",             "joint-solver.solve",
        "joint-solver.collect-broken", "events.accumulate", "gather.scatter-velocities", "gather.scatter-corrections"};
    EXPECT_EQ(Calls(), want);
    EXPECT_EQ(r.substeps, 1u);
    EXPECT_EQ(r.contacts.solverPath, 1u);
    // Four solver iterations: two before the contact solve, two after.
    EXPECT_EQ(r.jointIterationsBeforeContacts, 2u);
    EXPECT_EQ(r.jointIterationsAfterContacts, 2u);

    // Once the end-of-step pass ran the layout is reused; with timing on the clock is read.
    AdvanceToFrame(GetFrameIndex() + 1);
    // This call clears the dirty mark, but it does so once per frame, which is why the frame was
    // advanced first.
    Physics2DWorld::SleepAndJoints(w, 1.0f / 240.0f);
    Calls().clear();
    PhysicsPhaseClock::SetTimingEnabled(true);
    const StepReport2D timed = Physics2DWorld::Collide(w, 1.0f / 240.0f);
    // Entry 0 is events.forget, as in the full list above, so entry 1 is the gather's build.
    EXPECT_EQ(Calls()[1], "gather.build-untracked");
    EXPECT_GT(PhysicsPhaseClock::Reads(), reads);
    EXPECT_GE(timed.phaseMs[6], timed.phaseMs[0]);
}

TEST_F(PhysicsWorld, TheEndOfStepPassRunsOncePerFrameExceptAtFrameZero) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    // Unreserved: the queue is emptied and the sleep manager's frame cleared.
    w.despawned = {5, 6};
    // Set by hand so that the clearing can be seen; the unreserved world still has to drop this
    // flag and the queue.
    SleepManager2D::Instance().collisionPassRan = true;
    Physics2DWorld::SleepAndJoints(w, 0.016f);
    EXPECT_TRUE(w.despawned.empty());
    EXPECT_FALSE(SleepManager2D::Instance().collisionPassRan);
    EXPECT_EQ(Calls(), std::vector<std::string>{"sleep.clear-frame"});

    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    // Counts the sleep updates logged since the last clear, which tells a full end-of-step pass
    // from a skipped one.
    auto updates = [] {
        int n = 0;
        for (const std::string& c : Calls()) n += c == "sleep.update";
        return n;
    };
    // The frame index otherwise just grows across tests, so this is needed to reach frame 0 and,
    // later, exactly frame 7.
    ResetFrameClockGlobals();
    ASSERT_EQ(GetFrameIndex(), 0u);
    Calls().clear();
    Physics2DWorld::SleepAndJoints(w, 0.016f);
    Physics2DWorld::SleepAndJoints(w, 0.016f);
    // Two calls at frame 0 both update, so code that never ticks the clock still gets its
    // end-of-step pass.
    EXPECT_EQ(updates(), 2);
    AdvanceToFrame(7);
    ASSERT_EQ(GetFrameIndex(), 7u);
    Calls().clear();
    // A marker value: a pass that really runs overwrites the 11 with its own count, while the
    // skipped pass below hands back the 12 unchanged.
    SleepManager2D::Instance().stats.candidates = 11;
    const SleepStats2D first = Physics2DWorld::SleepAndJoints(w, 0.016f);
    SleepManager2D::Instance().stats.candidates = 12;  // the manager's own, returned by the skipped pass
    const SleepStats2D second = Physics2DWorld::SleepAndJoints(w, 0.016f);
    EXPECT_EQ(updates(), 1);
    EXPECT_EQ(first.candidates, 0u);  // the update ran over an empty gather and recounted
    EXPECT_EQ(second.candidates, 12u);
    EXPECT_EQ(w.lastEndFrame, 7);
}

TEST_F(PhysicsWorld, TheContactScratchFollowsAGrownBroadphaseOrSaysOnceThatItCouldNot) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    // The capacities are written directly, which looks to the world like a broadphase that grew,
    // without spawning the bodies to cause it.
    w.broadphase.pairCapacity = 40000;
    w.broadphase.cellSliceCapacity = 2048;
    StepReport2D r = Physics2DWorld::Collide(w, 0.01f);
    EXPECT_EQ(w.ceilings.pairs, 40000u);
    EXPECT_EQ(w.ceilings.pairsPerCell, 2048u);
    // Two contacts per pair again: 40000 pairs need 80000 slots in the solver, the sleep store and
    // the narrowphase alike.
    EXPECT_EQ(w.solver.contactCapacity, 80000u);
    EXPECT_EQ(SleepManager2D::Instance().contactCapacity, 80000u);
    EXPECT_EQ(w.narrowphase.slots.size(), 80000u);
    EXPECT_EQ(w.narrowphase.pairCeiling, 40000u);
    EXPECT_EQ(r.contactGrowthFailed, 0);

    const std::string failed =
        "[ERROR] [Physics2D] the contact scratch could not grow to 50000 pairs, so the narrowphase, solver and sleep "
        "store stay at 40000 and the step reports contactGrowthFailed; any contact past that is reported as a "
        "narrowphase overflow, never dropped silently.";
    // Each of the three growth steps fails in turn. The pair ceiling moves only when all of them
    // succeed, so a failure in the last one leaves it at 40000 too.
    for (const char* stage : {"solver.grow", "sleep.grow", "narrowphase.reserve"}) {
        Physics2D::Detail::FailStage(stage);
        w.broadphase.pairCapacity = 50000;
        r = Physics2DWorld::Collide(w, 0.01f);
        EXPECT_EQ(w.ceilings.pairs, 40000u) << stage;
        EXPECT_EQ(r.contactGrowthFailed, 1) << stage;
        EXPECT_EQ(r.substeps, 1u) << stage;  // the pass goes on with the old capacity
    }
    // Three failed passes share one log line, while contactGrowthFailed is set in each report;
    // SetUp re-arms the message, so earlier tests don't affect the count.
    EXPECT_EQ(QvTest::LogCount(failed), 1);  // once per process
    Physics2D::Detail::FailStage(nullptr);
    // The growth is tried again on the next pass, so a failure is not final and the flag clears as
    // soon as it succeeds.
    r = Physics2DWorld::Collide(w, 0.01f);
    EXPECT_EQ(w.ceilings.pairs, 50000u);
    EXPECT_EQ(r.contactGrowthFailed, 0);
}

TEST_F(PhysicsWorld, FlushingTheDespawnQueueDropsTheCachedPairsOfTheGoneBodies) {
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    // Entries sorted by hash, each with its own impulse.
    const auto fill = [](ImpulseTable2D& t, std::vector<std::pair<uint64_t, uint64_t>> pairs) {
        std::vector<ContactKey2D> keys;
        for (auto [a, b] : pairs) keys.push_back({a, b, 0});
        // Sorted by hash because the table expects that order, and the flush has to keep it for
        // Lookup to find what remains.
        std::sort(keys.begin(), keys.end(),
                  [](const ContactKey2D& l, const ContactKey2D& r) { return ContactKeyHash2D(l) < ContactKeyHash2D(r); });
        // Hash, key and impulse at one index form one entry. The arrays already have their size
        // from the reserve, so length has to be set by hand to say how many entries count.
        for (uint32_t i = 0; i < keys.size(); ++i) {
            t.hashes[i] = ContactKeyHash2D(keys[i]);
            t.keys[i] = keys[i];
            // The normal impulse repeats the first entity's id, so a kept entry whose impulse did
            // not move along with its key is noticed below.
            t.impulses[i] = {float(keys[i].entityA), {0, 0}};
        }
        t.length = uint32_t(keys.size());
    };
    fill(w.solver.priorImpulses, {{1, 2}, {3, 4}, {2, 5}, {6, 7}, {8, 11}});
    fill(w.solver.sleepingImpulses, {{4, 8}, {9, 10}});
    // Body 2 is queued twice, which must do no harm. It takes out {1, 2} and {2, 5}, and body 4
    // takes out {3, 4} and the sleeping {4, 8}, so an id counts on either side of a pair.
    w.despawned = {4, 2, 2};
    Physics2DWorld::FlushDespawned(w);
    ASSERT_EQ(w.solver.priorImpulses.length, 2u);
    for (uint64_t a : {6u, 8u}) {
        // The partner is chosen to rebuild the full key, {6, 7} or {8, 11}, as Lookup goes by the
        // whole key.
        const ContactImpulse2D* kept = w.solver.priorImpulses.Lookup({a, a == 6 ? 7u : 11u, 0});
        ASSERT_NE(kept, nullptr) << a;
        EXPECT_EQ(kept->normal, float(a));
    }
    EXPECT_EQ(w.solver.priorImpulses.Lookup({1, 2, 0}), nullptr);
    ASSERT_EQ(w.solver.sleepingImpulses.length, 1u);
    EXPECT_EQ(w.solver.sleepingImpulses.keys[0].entityA, 9u);
    EXPECT_TRUE(w.despawned.empty());
}

// Runs without the fixture, so it clears the shared records itself at the start and at the end.
TEST(PendingCorrections, RecordsGrowToTheRowsAndKeepTheirCapacityWhenZeroed) {
    Physics2D::ClearPendingCorrections();
    EXPECT_EQ(Physics2D::FindPendingCorrections(nullptr), nullptr);
    EXPECT_EQ(Physics2D::FindPendingCorrections("Sprite2DDynamic"), nullptr);
    // The reference is kept through the later calls with other row counts, so the record must be
    // resized in place and not replaced.
    Physics2D::PendingCorrections& r = Physics2D::PendingCorrectionsFor("Sprite2DDynamic", 3);
    // A record that exists but has its pending flag clear is reported as absent, so a caller sees
    // corrections only once someone has set the flag.
    EXPECT_EQ(Physics2D::FindPendingCorrections("Sprite2DDynamic"), nullptr);  // flag clear
    ASSERT_EQ(r.vx.size(), 3u);
    r.vx[2] = 1.5f;
    r.w[0] = -2.0f;
    r.pending = 1;
    EXPECT_EQ(Physics2D::FindPendingCorrections("Sprite2DDynamic"), &r);
    Physics2D::PendingCorrectionsFor("Sprite2DDynamic", 5);
    EXPECT_EQ(r.vy.size(), 5u);
    EXPECT_EQ(r.vx[2], 1.5f);  // kept while growing
    EXPECT_EQ(r.vx[4], 0.0f);
    // Asking for fewer rows leaves the lanes at 5, so a reader must go by its own row count and
    // not by the lane size.
    Physics2D::PendingCorrectionsFor("Sprite2DDynamic", 2);
    EXPECT_EQ(r.w.size(), 5u);  // never shrinks
    // Zeroing clears the values and the flag but keeps the record and its size, whereas the clear
    // at the end removes the record, after which r must not be used.
    Physics2D::ZeroAllPendingCorrections();
    EXPECT_EQ(Physics2D::FindPendingCorrections("Sprite2DDynamic"), nullptr);
    EXPECT_EQ(r.vx.size(), 5u);
    EXPECT_EQ(r.vx[2], 0.0f);
    EXPECT_EQ(r.w[0], 0.0f);
    Physics2D::ClearPendingCorrections();
    EXPECT_EQ(Physics2D::PendingCorrectionRecords(), 0u);
}

}  // namespace
