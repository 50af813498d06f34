#pragma once
// The process-wide 2D physics world: the scratch of every stage, the ceilings it was
// reserved from and the report of the last passes. The collision pass runs once per
// substep, the end-of-step pass at most once per frame. Scratch is reserved once; a pass
// allocates only when the contact scratch follows a grown broadphase. Main thread.
#include <cstdint>
#include <vector>

#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {

struct PhysicsWorldCeilings2D {
    uint32_t awakeBodies = 4096;
    uint32_t sleepingBodies = 4096;
    uint32_t staticBodies = 8192;
    uint32_t staticCells = 256;
    uint32_t pairs = 32768;
    uint32_t pairsPerCell = 1024;
    uint32_t joints = 4096;

    // The defaults, with room for n bodies spawned in one go.
    static PhysicsWorldCeilings2D ForBodies(uint32_t n);
};

struct StepReport2D {
    GatherReport2D gather;
    BroadphaseStats2D broadphase;
    NarrowphaseReport2D narrowphase;
    ContactSolveReport2D contacts;
    JointGatherStats2D jointGather;
    JointSolveStats2D jointSolve;
    uint32_t jointIterationsBeforeContacts = 0;
    uint32_t jointIterationsAfterContacts = 0;
    uint32_t jointsDetached = 0;
    SleepStats2D sleep;
    uint32_t substeps = 0;
    // Nanoseconds: broadphase; narrowphase; joints and contact solve; velocity write-back;
    // solid partition and support order; collision-event accumulation; whole pass.
    int64_t phaseMs[7] = {};
    uint8_t contactGrowthFailed = 0;
};

class Physics2DWorld {
public:
    PhysicsWorldCeilings2D ceilings;
    Gather2D bodies;
    Broadphase2D broadphase;
    Narrowphase2D narrowphase;
    ContactSolver2D solver;
    CollisionEvents2D events;
    uint32_t solidContacts = 0;
    Joints2D jointRows;
    JointSolver2D jointSolver;
    StepReport2D report;
    std::vector<uint64_t> despawned;
    int64_t lastEndFrame = -1;
    uint64_t generation = 0;
    uint8_t dirty = 0;
    uint8_t reserved = 0;

    static Physics2DWorld& Instance();
    // The world, reserved with the default ceilings first when it is not; a failed
    // reserve is logged on every call and leaves collision off.
    static Physics2DWorld& AcquireScratch();
    static bool Reserve(Physics2DWorld& world, const PhysicsWorldCeilings2D& ceilings);
    // A fresh world in place of the instance, with the sleep manager and the pending
    // corrections emptied: on scene reload.
    static void Reset();
    static void MarkDirty(Physics2DWorld& world);
    static StepReport2D Collide(Physics2DWorld& world, float dt);
    static SleepStats2D SleepAndJoints(Physics2DWorld& world, float frameDt);
    static void FlushDespawned(Physics2DWorld& world);
    // The collision events the last end-of-step pass published, with their counts.
    static const CollisionEvents2D& ContactEvents() { return Instance().events; }
};

namespace Physics2D::Detail {
// Test seam: the once-per-process contact-growth message may speak again.
void RearmGrowthMessageForTesting();
}  // namespace Physics2D::Detail

}  // namespace Oskeldar::Quorvane
