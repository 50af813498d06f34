// The joint solver over DoDB's joint kernels, one joint per call: the worked impulses of
// distance, rope and spring joints, the measured impulse, the first-iteration counters,
// and the break rule over the substeps of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Physics/Gather2D.h"
#include "Physics/Joints2D.h"
#include "Physics/Physics2DConfiguration.h"

namespace {

using namespace Oskeldar::Quorvane;

// Two bodies on the x axis: A at (xA, 0), B at the origin.
struct Pair2 {
    BodyScratch2D bodies;
    Joints2D joints;
    JointSolver2D solver;
    // Only A's position is written, so B's place at the origin and both zero y velocities come
    // from what Reserve leaves in the lanes. The inverse masses are passed directly; 0 makes a
    // body static.
    Pair2(float xA, float vA, float vB, float wA, float wB, JointRow2D row) {
        EXPECT_TRUE(bodies.Reserve(2));
        bodies.posX[0] = xA;
        bodies.velX[0] = vA;
        bodies.velX[1] = vB;
        bodies.invMass[0] = wA;
        bodies.invMass[1] = wB;
        EXPECT_TRUE(joints.Reserve(8));
        // The row's ends are overwritten here, so Joint() need not name bodies and row i of the
        // solver's arrays belongs to the pair.
        row.bodyA = 0;
        row.bodyB = 1;
        joints.rows.push_back(row);
        EXPECT_TRUE(solver.Reserve(8));
        // This comes last because the axis is taken from positions and rows that must already be
        // filled in.
        solver.PrepareAxes(bodies, joints);
    }
    // Springs go first and once per call; the iteration count reaches the distance and rope solve
    // alone. PrepareAxes is not repeated here, so impulses and counters carry on from the
    // constructor.
    void Substep(const Physics2DConfiguration& config, float dt, uint32_t iterations) {
        solver.ApplySprings(bodies, joints, dt);
        solver.SolveDistanceAndRope(bodies, joints, iterations, config, dt);
    }
};

// Kind 0 is a distance joint, 1 a rope and 2 a spring. The entity number 41 is what the solver's
// broken list reports later, not the row index.
JointRow2D Joint(uint8_t kind, float rest, float stiffness = 0, float damping = 0, float breakImpulse = 0) {
    JointRow2D r;
    r.kind = kind;
    r.restLength = rest;
    r.stiffness = stiffness;
    r.damping = damping;
    r.breakImpulse = breakImpulse;
    r.entity = 41;
    r.partner = 42;
    return r;
}

TEST(JointSolver, OneIterationOfEachKindGivesItsWorkedImpulse) {
    const float dt = 1.0f / 240;
    struct Case {
        const char* name;
        JointRow2D row;
        float xA, vA, vB, wA, wB, stepDt;
        float wantVA, wantVB, wantImpulse;
        uint32_t distance, rope, springs;
    };
    // Distance: lambda = -(0 + (3 - 2) * 240 * 0.2) / 2 = -24. Rope taut and separating at
    // 2.5: lambda = -(2 + 0.5 * 48) / 2 = -13. Rope closing fast: +88 clamped to 0. Damped
    // spring at rest: lambda = -(2 * 4) / 240, so the relative speed 2 drops by 2 * 8 / 240.
    const std::vector<Case> cases = {
        {"distance 3 apart, rest 2", Joint(0, 2), 3, 0, 0, 1, 1, dt, -24, 24, -24, 1, 0, 0},
        {"rope slack at 1.5", Joint(1, 2), 1.5f, 0, 0, 1, 1, dt, 0, 0, 0, 0, 1, 0},
        {"rope taut at 2.5, separating", Joint(1, 2), 2.5f, 1, -1, 1, 1, dt, -12, 12, -13, 0, 1, 0},
        {"rope taut at 2.5, closing fast", Joint(1, 2), 2.5f, -100, 100, 1, 1, dt, -100, 100, 0, 0, 1, 0},
        {"spring without stiffness or damping", Joint(2, 2), 3, 1, -1, 1, 1, dt, 1, -1, 0, 0, 0, 1},
        {"damped spring at rest", Joint(2, 2, 0, 4), 2, 1, -1, 1, 1, dt, 1 - 8.0f / 240, -1 + 8.0f / 240,
         -8.0f / 240, 0, 0, 1},
        {"stiff spring stretched by 1", Joint(2, 2, 40, 0), 3, 0, 0, 1, 1, dt, -40.0f / 240, 40.0f / 240,
         -40.0f / 240, 0, 0, 1},
        {"distance pulling a body off a static one", Joint(0, 2), 3, 0, 0, 1, 0, dt, -48, 0, -48, 1, 0, 0},
        {"distance from a static carrier", Joint(0, 2), 3, 0, 0, 0, 1, dt, 0, 48, -48, 1, 0, 0},
        {"kind 7 is solved by nothing", Joint(7, 2), 3, 1, -1, 1, 1, dt, 1, -1, 0, 0, 0, 0},
        {"a zero step", Joint(0, 2), 3, 1, -1, 1, 1, 0, 1, -1, 0, 0, 0, 0},
        {"two static ends", Joint(0, 2), 3, 1, -1, 0, 0, dt, 1, -1, 0, 1, 0, 0},
    };
    Physics2DConfiguration config;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pair and solver, so no impulse or count leaks from one case into
        // the next.
        Pair2 p(c.xA, c.vA, c.vB, c.wA, c.wB, c.row);
        p.Substep(config, c.stepDt, 1);
        // A gains impulse * wA and B loses impulse * wB. The taut rope shows it: -13 turns speeds
        // 1 and -1 into -12 and 12. With B static the inverse masses sum to 1 instead of 2, so the
        // distance impulse doubles to -48 and A takes it all.
        EXPECT_NEAR(p.bodies.velX[0], c.wantVA, 1e-4f);
        EXPECT_NEAR(p.bodies.velX[1], c.wantVB, 1e-4f);
        EXPECT_EQ(p.bodies.velY[0], 0.0f);
        // Springs report through the same array as the solved joints: stiffness 40 stretched by 1
        // gives -40 * dt.
        EXPECT_NEAR(p.solver.impulse[0], c.wantImpulse, 1e-4f);
        const JointSolveStats2D s = p.solver.Stats();
        // The counters tell which rows were visited, not which changed a velocity: the slack rope
        // and the joint between two static ends both count 1 with no impulse.
        EXPECT_EQ(s.distanceSolved, c.distance);
        EXPECT_EQ(s.ropeSolved, c.rope);
        EXPECT_EQ(s.springsApplied, c.springs);
        // A zero step returns before any iteration, while an unknown kind still counts the
        // iteration that passed over it.
        EXPECT_EQ(s.iterations, c.stepDt > 0 ? 1u : 0u);
    }
}

TEST(JointSolver, LaterIterationsCountRowsOnce) {
    Physics2DConfiguration config;
    Pair2 p(3, 0, 0, 1, 1, Joint(0, 2));
    // Two calls with no PrepareAxes between them act as one solve: 2 + 2 iterations, yet the row
    // is counted once, not once per call.
    p.solver.SolveDistanceAndRope(p.bodies, p.joints, 2, config, 1.0f / 240);
    p.solver.SolveDistanceAndRope(p.bodies, p.joints, 2, config, 1.0f / 240);
    // The first iteration meets the bias; the later ones find nothing left to do, so the
    // accumulated impulse stays that of one.
    EXPECT_NEAR(p.solver.impulse[0], -24.0f, 1e-3f);
    // A relative speed of -48 is exactly what the bias (3 - 2) * 240 * 0.2 asks for, which is why
    // later iterations add nothing.
    EXPECT_NEAR(p.bodies.velX[0] - p.bodies.velX[1], -48.0f, 1e-3f);
    EXPECT_EQ(p.solver.Stats().iterations, 4u);
    EXPECT_EQ(p.solver.Stats().distanceSolved, 1u);
    EXPECT_EQ(p.solver.Stats().anySolved, 1u);
    p.solver.PrepareAxes(p.bodies, p.joints);
    EXPECT_EQ(p.solver.impulse[0], 0.0f);
    EXPECT_EQ(p.solver.Stats().iterations, 0u);
    EXPECT_EQ(p.solver.Stats().anySolved, 0u);
}

TEST(JointSolver, AJointPastItsBreakImpulseIsListedOncePerFrame) {
    Physics2DConfiguration config;
    struct Case {
        const char* name;
        float breakImpulse;
        bool breaks;
    };
    // One iteration of the distance joint above carries 24.
    for (const Case& c : {Case{"break 10", 10, true}, Case{"break 23.9", 23.9f, true}, Case{"break 24.5", 24.5f, false},
                          Case{"break 0 never", 0, false}, Case{"negative never", -1, false}}) {
        SCOPED_TRACE(c.name);
        Pair2 p(3, 0, 0, 1, 1, Joint(0, 2, 0, 0, c.breakImpulse));
        p.Substep(config, 1.0f / 240, 1);
        // The size of the impulse is compared, not its sign: -24 passes a limit of 10 or 23.9 but
        // not 24.5. A limit of 0 or less means unbreakable.
        p.solver.CollectBroken(p.joints);
        EXPECT_EQ(p.solver.broken.size(), c.breaks ? 1u : 0u);
        EXPECT_EQ(p.solver.Stats().brokenCount, c.breaks ? 1u : 0u);
    }
    // Broken in two substeps of a frame: listed once.
    Pair2 p(3, 0, 0, 1, 1, Joint(0, 2, 0, 0, 10));
    for (int substep = 0; substep < 2; ++substep) {
        // PrepareAxes zeroes the impulse but leaves the broken list alone, so the second substep
        // meets entity 41 already listed and must not add it again.
        p.solver.PrepareAxes(p.bodies, p.joints);
        p.solver.impulse[0] = -10.5f;
        p.solver.CollectBroken(p.joints);
    }
    EXPECT_EQ(p.solver.broken, std::vector<uint64_t>{41});
    p.solver.PrepareAxes(p.bodies, p.joints);
    p.solver.impulse[0] = -9.5f;
    p.solver.broken.clear();
    p.solver.CollectBroken(p.joints);
    EXPECT_TRUE(p.solver.broken.empty());
}

TEST(JointSolver, ReservesRefuseZeroAndSizeTheArrays) {
    JointSolver2D s;
    Joints2D j;
    EXPECT_FALSE(s.Reserve(0));
    EXPECT_FALSE(j.Reserve(0));
    // A refused Reserve leaves the capacity at 0.
    EXPECT_EQ(s.capacity, 0u);
    ASSERT_TRUE(s.Reserve(16));
    ASSERT_TRUE(j.Reserve(16));
    // The impulse and axis arrays are indexed by row, so they need their full size at once; the
    // broken list and the rows grow by appending and need only capacity.
    EXPECT_EQ(s.impulse.size(), 16u);
    EXPECT_EQ(s.axisX.size(), 16u);
    EXPECT_GE(s.broken.capacity(), 16u);
    EXPECT_GE(j.rows.capacity(), 16u);
    EXPECT_EQ(j.capacity, 16u);
}

}  // namespace
