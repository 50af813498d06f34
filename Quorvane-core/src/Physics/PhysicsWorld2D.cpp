/*
 * Owns the process-wide physics world and drives its stages: Collide runs one substep, and
 * SleepAndJoints closes the frame after its substeps. The stages hand data on through the shared
 * body scratch and the pair and contact lists, so each depends on the ones before it. Reserve
 * sizes them together, and while reserved is 0 Collide returns a report with no stage run.
 * Entities queued as despawned are flushed at the start of both calls, before old impulses or
 * events can be used for them.
 */
#include "Physics/PhysicsWorld2D.h"

#include <algorithm>
#include <new>

#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DConfiguration.h"

namespace Oskeldar::Quorvane {
namespace {

// Limits the message to one until it is re-armed; contactGrowthFailed is still set in each substep
// that meets the failure.
bool g_growthFailureLogged = false;

// Indices into phaseMs, not the running order: the solid partition runs before the joints and
// contacts, and the events before the write-back.
enum Phase { kBroadphase, kNarrowphase, kJointsAndContacts, kWriteBack, kSolidPartition, kEvents, kWhole };

// Has to run between the broadphase, which may have enlarged its pair list, and the narrowphase,
// which consumes it.
void FollowBroadphaseGrowth(Physics2DWorld& w) {
    w.ceilings.pairsPerCell = w.broadphase.cellSliceCapacity;
    const uint32_t p = w.broadphase.pairCapacity;
    if (p <= w.ceilings.pairs) return;
    // Twice the pairs in unsigned 64-bit: a pair capacity past 2^31 cannot be grown to.
    const uint64_t contacts = 2ull * p;
    // 40,000 pairs ask for 80,000 contacts. The chain stops at the first refusal, and
    // ceilings.pairs rises only when all three have followed, so a partial growth is tried again
    // in the next substep.
    const bool grown = contacts <= UINT32_MAX && w.solver.Grow(uint32_t(contacts)) &&
                       SleepManager2D::Instance().GrowContactCapacity(uint32_t(contacts)) && w.narrowphase.Reserve(p);
    if (grown) {
        w.ceilings.pairs = p;
        return;
    }
    w.report.contactGrowthFailed = 1;
    if (g_growthFailureLogged) return;
    g_growthFailureLogged = true;
    LogLine::BeginError() << "[Physics2D] the contact scratch could not grow to " << p
                          << " pairs, so the narrowphase, solver and sleep store stay at " << w.ceilings.pairs
                          << " and the step reports contactGrowthFailed; any contact past that is reported as a "
                             "narrowphase overflow, never dropped silently.";
}

}  // namespace

void Physics2D::Detail::RearmGrowthMessageForTesting() { g_growthFailureLogged = false; }

Physics2DConfiguration& Physics2DConfiguration::Storage() {
    static Physics2DConfiguration stored;
    return stored;
}

// 1,000 bodies stay on the minimums, 4,096 bodies and 32,768 pairs; 10,000 bodies give 10,064 and
// 160,000. The pair count starts to rise past 2,048 bodies, the body count past 4,032.
PhysicsWorldCeilings2D PhysicsWorldCeilings2D::ForBodies(uint32_t n) {
    PhysicsWorldCeilings2D c;
    // Unsigned arithmetic, as the ceilings are: a count near 2^32 wraps.
    c.awakeBodies = c.sleepingBodies = std::max(4096u, n + 64u);
    c.pairs = std::max(32768u, 16u * n);
    return c;
}

Physics2DWorld& Physics2DWorld::Instance() {
    static Physics2DWorld world;
    return world;
}

// Returns the world even when the reservation failed, so reserved is what tells whether it can be
// used.
Physics2DWorld& Physics2DWorld::AcquireScratch() {
    Physics2DWorld& w = Instance();
    if (!w.reserved && !Reserve(w, PhysicsWorldCeilings2D{}))
        LogLine::BeginError() << "[Physics2D] could not reserve the physics scratch; collision is disabled this session.";
    return w;
}

bool Physics2DWorld::Reserve(Physics2DWorld& w, const PhysicsWorldCeilings2D& c) {
    w.events.Reset();
    Physics2D::ClearPendingCorrections();
    w.despawned.clear();
    // Stays 0 until the last line of this function, so a failure at any step below leaves a world
    // that Collide will not run.
    w.reserved = 0;
    w.ceilings = c;
    // The solver gets two contacts per pair, the same ratio FollowBroadphaseGrowth keeps.
    if (!w.bodies.Reserve(c) || !w.broadphase.Reserve(c.pairs, c, c.pairsPerCell) || !w.narrowphase.Reserve(c.pairs) ||
        !w.solver.Reserve(2 * c.pairs) || !w.jointRows.Reserve(c.joints) || !w.jointSolver.Reserve(c.joints))
        return false;
    Physics2D::Detail::Note("despawn.reserve");
    if (c.awakeBodies == 0 || Physics2D::Detail::Refused("despawn.reserve")) return false;
    try {
        w.despawned.reserve(c.awakeBodies);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Summed in 64 bits so that an excess is seen and not wrapped: 3,000,000,000 awake and as many
    // sleeping bodies make 6,000,000,000, which is refused.
    const uint64_t bodies = uint64_t(c.awakeBodies) + c.sleepingBodies + c.staticBodies;
    if (bodies > UINT32_MAX || !SleepManager2D::Instance().Reserve(2 * c.pairs, uint32_t(bodies))) return false;
    ++w.generation;
    // No frame index equals -1, so the next SleepAndJoints is not mistaken for a repeat.
    w.lastEndFrame = -1;
    w.dirty = 0;
    w.reserved = 1;
    return true;
}

// Assigns over the one instance, so references to it stay valid while its reservation is gone. The
// sleep manager and the pending corrections live outside the world and need their own clearing.
void Physics2DWorld::Reset() {
    Instance() = Physics2DWorld{};
    SleepManager2D::Instance().Reset();
    Physics2D::ClearPendingCorrections();
}

// Until SleepAndJoints clears the flag, Collide gathers with BuildTracked and passes it this
// generation.
void Physics2DWorld::MarkDirty(Physics2DWorld& w) {
    ++w.generation;
    w.dirty = 1;
}

StepReport2D Physics2DWorld::Collide(Physics2DWorld& w, float dt) {
    // These two values are written by SleepAndJoints, so they are carried over the fresh report;
    // otherwise the next substep would erase them.
    const uint32_t detached = w.report.jointsDetached;
    const SleepStats2D sleep = w.report.sleep;
    w.report = StepReport2D{};
    w.report.jointsDetached = detached;
    w.report.sleep = sleep;
    // Written as a negated comparison so that a NaN dt is turned away along with zero and negative
    // ones.
    if (!w.reserved || !(dt > 0.0f)) return w.report;
    StepReport2D& r = w.report;
    const int64_t passStart = PhysicsPhaseClock::Start();
    const Physics2DConfiguration& config = Physics2DConfiguration::Current();
    // Comes before the solver so that impulses kept for a despawned entity cannot warm-start a new
    // contact.
    FlushDespawned(w);
    r.gather = w.dirty ? w.bodies.BuildTracked(w.generation) : w.bodies.BuildUntracked();
    SleepManager2D& sleeper = SleepManager2D::Instance();
    sleeper.NoteCollisionPass();

    int64_t t = PhysicsPhaseClock::Start();
    r.broadphase = *w.broadphase.Run(w.bodies);
    r.phaseMs[kBroadphase] = PhysicsPhaseClock::Elapsed(t);
    FollowBroadphaseGrowth(w);

    t = PhysicsPhaseClock::Start();
    r.narrowphase = w.narrowphase.Run(w.bodies.scratch, w.broadphase.pairs);
    r.phaseMs[kNarrowphase] = PhysicsPhaseClock::Elapsed(t);

    t = PhysicsPhaseClock::Start();
    // Brings the solid contacts to the front and returns their number. Solve is given that count
    // and so leaves the non-solid ones behind it alone, while the events stage still receives the
    // whole narrowphase.
    w.solidContacts = w.narrowphase.PartitionSolid(w.bodies.scratch);
    if (config.supportOrder) w.narrowphase.SupportOrder(w.bodies.scratch, w.solidContacts);
    r.phaseMs[kSolidPartition] = PhysicsPhaseClock::Elapsed(t);

    t = PhysicsPhaseClock::Start();
    r.jointGather = w.jointRows.Gather(w.bodies);
    BodyScratch2D& scratch = w.bodies.scratch;
    w.jointSolver.PrepareAxes(scratch, w.jointRows);
    w.jointSolver.ApplySprings(scratch, w.jointRows, dt);
    const uint32_t iterations = config.solverIterations;
    // Joint iterations are split around the contact solve: 7 become 3 before and 4 after, and a
    // single one runs after. Subtracting the first half from the total keeps the sum exact for odd
    // counts.
    w.jointSolver.SolveDistanceAndRope(scratch, w.jointRows, iterations / 2, config, dt);
    const uint32_t before = w.jointSolver.iterations;
    r.contacts = w.solver.Solve(scratch, w.narrowphase.contacts, w.narrowphase.keys, w.solidContacts, config, dt);
    w.jointSolver.SolveDistanceAndRope(scratch, w.jointRows, iterations - iterations / 2, config, dt);
    r.jointIterationsBeforeContacts = before;
    r.jointIterationsAfterContacts = w.jointSolver.iterations - before;
    // Broken joints are gathered here and detached in SleepAndJoints, outside the substep.
    w.jointSolver.CollectBroken(w.jointRows);
    r.jointSolve = w.jointSolver.Stats();
    r.phaseMs[kJointsAndContacts] = PhysicsPhaseClock::Elapsed(t);

    t = PhysicsPhaseClock::Start();
    w.events.Accumulate(w.bodies, w.narrowphase, w.solver, r.broadphase.overflowed != 0);
    r.phaseMs[kEvents] = PhysicsPhaseClock::Elapsed(t);

    t = PhysicsPhaseClock::Start();
    w.bodies.ScatterVelocities();
    w.bodies.ScatterPositionCorrections(sleeper.restingEntities.data(), sleeper.restingCount);
    r.phaseMs[kWriteBack] = PhysicsPhaseClock::Elapsed(t);

    r.phaseMs[kWhole] = PhysicsPhaseClock::Elapsed(passStart);
    r.substeps = 1;
    return r;
}

// Meant to follow the frame's Collide calls, since it reads the contacts and joints the last one
// left. The generation moves on and dirty is cleared even when it returns early.
SleepStats2D Physics2DWorld::SleepAndJoints(Physics2DWorld& w, float frameDt) {
    ++w.generation;
    w.dirty = 0;
    SleepManager2D& sleeper = SleepManager2D::Instance();
    if (!w.reserved) {
        w.despawned.clear();
        sleeper.ClearFrame();
        return sleeper.Stats();
    }
    const int64_t frame = int64_t(GetFrameIndex());
    // A second call in the same frame returns the present statistics without updating sleep twice.
    // Frame index 0 is exempt and runs each time.
    if (frame != 0 && frame == w.lastEndFrame) return sleeper.Stats();
    w.lastEndFrame = frame;
    FlushDespawned(w);
    w.report.jointsDetached = DetachJoints2D(w.jointSolver.broken);
    w.jointSolver.broken.clear();
    w.events.BuildFrame(w.bodies);
    const Physics2DConfiguration& config = Physics2DConfiguration::Current();
    w.report.sleep = sleeper.Update(w.bodies, w.broadphase, w.narrowphase, w.jointRows, config, frameDt);
    // Runs only when the update reports a sleep transition. The contacts are still those of the
    // last substep, and the shorter of the two lengths keeps the reads inside both lists.
    if (w.report.sleep.sleepTransitions > 0) {
        const Narrowphase2D& n = w.narrowphase;
        Physics2D::Detail::Note("solver.remember-sleeping");
        w.solver.RememberSleepingImpulses(n.contacts.data(), n.keys.data(),
                                          uint32_t(std::min(n.contacts.size(), n.keys.size())),
                                          sleeper.sleepStamps.data(), uint32_t(sleeper.sleepStamps.size()),
                                          sleeper.frame);
    }
    // With no body asleep the stored sleeping impulses have no use; the length drops to 0 and the
    // buffers stay.
    if (sleeper.asleepCount == 0) w.solver.sleepingImpulses.length = 0;
    return w.report.sleep;
}

void Physics2DWorld::FlushDespawned(Physics2DWorld& w) {
    std::vector<uint64_t>& ids = w.despawned;
    // Sorting serves both unique and the binary searches below: 5, 3, 5 becomes 3, 5.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    w.events.ForgetEntities(ids);
    if (!ids.empty()) {
        auto gone = [&](const ContactKey2D& k) {
            return std::binary_search(ids.begin(), ids.end(), k.entityA) ||
                   std::binary_search(ids.begin(), ids.end(), k.entityB);
        };
        // Compacts each table in place. kept never passes i, so no entry is overwritten before it
        // is read, and the order is preserved; with four entries and the second gone, the last two
        // move down by one and the length becomes 3. Hashes, keys and impulses must move together
        // because they share an index.
        for (ImpulseTable2D* t : {&w.solver.priorImpulses, &w.solver.sleepingImpulses}) {
            uint32_t kept = 0;
            for (uint32_t i = 0; i < t->length; ++i) {
                if (gone(t->keys[i])) continue;
                t->hashes[kept] = t->hashes[i];
                t->keys[kept] = t->keys[i];
                t->impulses[kept++] = t->impulses[i];
            }
            t->length = kept;
        }
    }
    ids.clear();
}

}  // namespace Oskeldar::Quorvane
