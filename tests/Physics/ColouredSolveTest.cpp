// The contact solver's coloured path over real narrowphase contacts and DoDB's kernels:
// when it runs and when the block path does, its sweeps, injected faults, and fields of box
// stacks settled on both paths (0, 1 and 4 workers) standing at the same heights.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Host/Log.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"
#include "Support/EngineTestSupport.h"

namespace {

using namespace Oskeldar::Quorvane;

// Columns of unit boxes (1 kg) standing on a static floor whose top is y = 0.
struct StackField {
    BodyScratch2D bodies;
    Narrowphase2D narrowphase;
    std::vector<BroadphasePair2D> pairs;
    std::vector<float> angle;
    // Boxes are numbered column by column from the bottom up, so box i is level i % height of
    // column i / height, and floor is the index just past them. With 60 columns of 10, box 29 tops
    // column 2 and the floor is body 600.
    uint32_t columns, height, floor;
    StackField(uint32_t columnCount, uint32_t boxes) : columns(columnCount), height(boxes) {
        const uint32_t n = columns * height;
        floor = n;
        EXPECT_TRUE(bodies.Reserve(n + 1));
        angle.assign(n + 1, 0.0f);
        for (uint32_t i = 0; i <= n; ++i) {
            const bool box = i < n;
            const uint32_t c = box ? i / height : 0, h = box ? i % height : 0;
            bodies.shape[i] = 1;
            // Centres 1.5 apart leave gaps of 0.5 between columns, so a box can touch only its own
            // column and the floor.
            bodies.posX[i] = box ? 1.5f * c : 0.75f * columns;
            // Levels rise by 0.999, so stacked boxes start 0.001 into one another while the bottom
            // one just meets the floor.
            bodies.posY[i] = box ? 0.5f + 0.999f * h : -0.5f;
            bodies.radius[i] = 0.5f;
            bodies.halfWidth[i] = box ? 0.5f : 0.75f * columns + 2;
            bodies.halfHeight[i] = 0.5f;
            bodies.cosAngle[i] = bodies.quatW[i] = 1.0f;
            bodies.invMass[i] = box ? 1.0f : 0.0f;
            // The inertia of a 1 kg unit square is (1 + 1) / 12, so its inverse is 6; the zero
            // inverses hold the floor still.
            bodies.invInertia[i] = box ? 6.0f : 0.0f;
            bodies.friction[i] = 0.6f;
            bodies.entityId[i] = 300 + i;
            if (box) pairs.push_back({i, h == 0 ? floor : i - 1});
        }
        EXPECT_TRUE(narrowphase.Reserve(uint32_t(pairs.size())));
    }
    uint32_t Collide() {
        // Integrate moves only the positions, so the centres have to be brought level with them
        // before the narrowphase runs.
        for (uint32_t i = 0; i < bodies.size(); ++i) bodies.centerX[i] = bodies.posX[i], bodies.centerY[i] = bodies.posY[i];
        narrowphase.Run(bodies, pairs);
        return narrowphase.PartitionSolid(bodies);
    }
    void Integrate(float dt) {
        for (uint32_t i = 0; i < floor; ++i) {
            // The split velocities move the body in this step but are not added to velX, velY or
            // angVelZ, so their push does not carry on as speed.
            bodies.posX[i] += (bodies.velX[i] + bodies.splitVelX[i]) * dt;
            bodies.posY[i] += (bodies.velY[i] + bodies.splitVelY[i]) * dt;
            angle[i] += (bodies.angVelZ[i] + bodies.splitAngVel[i]) * dt;
            bodies.cosAngle[i] = std::cos(angle[i]);
            bodies.sinAngle[i] = std::sin(angle[i]);
            bodies.quatW[i] = std::cos(angle[i] / 2);
            bodies.quatZ[i] = std::sin(angle[i] / 2);
        }
    }
    float Top(uint32_t column) const { return bodies.posY[column * height + height - 1]; }
};

class ColouredSolve : public ::testing::Test {
protected:
    void SetUp() override {
        Detail::ResetLogForTesting();
        ContactSolver2D::RearmMessagesForTesting();
        config.colouredSolve = 1;
    }
    void TearDown() override { JobScheduler::Shutdown(); }
    static void Workers(uint32_t n) {
        JobScheduler::Shutdown();
        if (n) JobScheduler::Init(n);
    }
    // Error lines that begin with the text.
    static int Errors(const std::string& text) {
        int n = 0;
        // With a start of 0, rfind can match only at the beginning of the line, so this is a
        // prefix test.
        for (const std::string& m : QvTest::LogMessages()) n += m.rfind("[ERROR] " + text, 0) == 0 ? 1 : 0;
        return n;
    }
    Physics2DConfiguration config;
    const float dt = 1.0f / 240.0f;
};

TEST_F(ColouredSolve, PathAndSweepsFollowTheSettings) {
    struct Case {
        std::string name;
        uint32_t workers, minContacts, iterations, sweepIterations;
        uint8_t coloured;
        // Iterations divided by the sweep size and rounded up, with a size of 0 taken as 1: 5 by 4
        // gives 2 and 3 by 0 gives 3. The block path reports 0.
        uint32_t sweeps;
    };
    const std::vector<Case> cases = {
        {"below the contact minimum", 2, 100000, 4, 4, 0, 0},
        {"one worker", 1, 16384, 4, 4, 0, 0},
        {"no workers", 0, 16384, 4, 4, 0, 0},
        {"two workers, 16384 contacts or more", 2, 16384, 4, 4, 1, 1},
        {"no iterations: the warm-start application only", 2, 16384, 0, 4, 1, 0},
        {"five iterations in sweeps of four", 2, 16384, 5, 4, 1, 2},
        {"sweeps of zero act as one", 2, 16384, 3, 0, 1, 3},
    };
    // 8320 boxes give as many pairs, and two contacts a pair make 16640, only just above the 16384
    // the coloured cases need. A smaller field would not reach that path.
    StackField f(1040, 8);
    const uint32_t solid = f.Collide();
    ASSERT_GE(solid, 16384u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workers(c.workers);
        config.colouredMinContacts = c.minContacts;
        config.solverIterations = c.iterations;
        config.colourSweepIterations = c.sweepIterations;
        // A new solver for each case keeps one case's impulses from warm-starting the next.
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(2 * uint32_t(f.pairs.size())));
        const ContactSolveReport2D r = s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, solid, config, dt);
        EXPECT_EQ(r.solved, solid);
        EXPECT_EQ(r.coloured, c.coloured);
        EXPECT_EQ(r.sweeps, c.sweeps);
        EXPECT_EQ(r.velocitiesWritten, 1);
        EXPECT_EQ(s.priorImpulses.length, solid) << "the kept impulses become the next prior";
        if (c.coloured) {
            EXPECT_EQ(r.nonEmptyBatches, s.colouring.nonEmptyBatches);
            // A colour has 64 batches, so more than 64 in use means that at least two colours hold
            // contacts.
            EXPECT_GT(r.nonEmptyBatches, 64u);
        } else {
            EXPECT_EQ(r.nonEmptyBatches, 0u);
        }
    }
}

TEST_F(ColouredSolve, InjectedFaultsFailAsTheyShould) {
    Workers(2);
    config.colouredMinContacts = 1000;
    StackField f(80, 8);
    const uint32_t solid = f.Collide();
    ASSERT_GE(solid, 1000u);
    const std::string tail = ") running dodb_solver_iterate_block_per_entity_2d_split.";
    {
        SCOPED_TRACE("a run of three contacts of one pair");
        std::vector<PhysicsContact2D> contacts = f.narrowphase.contacts;
        // A copy of contact 0 ahead of the pair's second contact turns a run of two into one of
        // three, hence the count of solid + 1 below.
        contacts.insert(contacts.begin() + 1, contacts[0]);
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(2 * solid));
        const ContactSolveReport2D r = s.Solve(f.bodies, contacts, f.narrowphase.keys, solid + 1, config, dt);
        EXPECT_EQ(r.coloured, 0);
        EXPECT_EQ(r.solved, 0u);
        EXPECT_EQ(Errors("[Physics2D] narrowphase emitted 3+ consecutive contacts"), 1);
    }
    {
        SCOPED_TRACE("a normal with a z part in one batch");
        std::vector<PhysicsContact2D> contacts = f.narrowphase.contacts;
        contacts[solid / 2].normal[2] = 1.0f;
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(2 * solid));
        // Both solves fail, yet the error is expected once: the message is not repeated until it
        // is rearmed.
        for (int i = 0; i < 2; ++i) {
            const ContactSolveReport2D r = s.Solve(f.bodies, contacts, f.narrowphase.keys, solid, config, dt);
            EXPECT_EQ(r.solved, 0u);
            EXPECT_EQ(r.coloured, 0);
            EXPECT_EQ(s.priorImpulses.length, 0u) << "no table swap";
            EXPECT_EQ(s.nextImpulses.length, 0u) << "no retry on the block path";
        }
        EXPECT_EQ(Errors("[Physics2D] the coloured block pass was REJECTED by DoDB (rc=-9" + tail), 1);
    }
    {
        SCOPED_TRACE("a refused coloured restitution");
        Detail::ResetLogForTesting();
        ContactSolver2D::RearmMessagesForTesting();
        BodyScratch2D saved = f.bodies;
        // The swap leaves restitution with no elements, so the restitution pass is refused while
        // the solve itself still counts as solved and coloured.
        std::vector<float>().swap(f.bodies.restitution);
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(2 * solid));
        const ContactSolveReport2D r = s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, solid, config, dt);
        EXPECT_EQ(r.coloured, 1);
        EXPECT_EQ(r.solved, solid);
        EXPECT_EQ(Errors("[Physics2D] the coloured restitution pass was REJECTED by DoDB (rc=-9" + tail), 1);
        f.bodies = saved;
    }
}

// Stacks of ten boxes settled for 3 s on the block path and the coloured one: every top
// box stays within 0.05 m of its start and of the other path's; a resting box's kept
// normal impulse matches the block path's within 1 %.
TEST_F(ColouredSolve, StacksStandAsOnTheBlockPath) {
    // 600 pairs with about two contacts each stay above this minimum, so the worker count alone
    // picks the path.
    config.colouredMinContacts = 1000;
    const uint32_t columns = 60, height = 10;
    // Slots follow workerCases: 0 and 1 hold block path results, 2 the coloured path's.
    std::vector<float> tops[3];
    float impulses[3] = {};
    const uint32_t workerCases[3] = {0, 1, 4};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(std::to_string(workerCases[k]) + " workers");
        Workers(workerCases[k]);
        StackField f(columns, height);
        // One solver serves all 720 steps, since each solve starts from the impulses the step
        // before left in it.
        ContactSolver2D s;
        ASSERT_TRUE(s.Reserve(2 * uint32_t(f.pairs.size())));
        const float start = f.Top(0);
        uint32_t colouredSteps = 0;
        for (int step = 0; step < 3 * 240; ++step) {
            // Gravity goes in before the solve so that the contacts can cancel it in the same
            // step; added afterwards, it would push the boxes down in Integrate.
            for (uint32_t i = 0; i < f.floor; ++i) f.bodies.velY[i] += config.gravityY * dt;
            const uint32_t solid = f.Collide();
            colouredSteps += s.Solve(f.bodies, f.narrowphase.contacts, f.narrowphase.keys, solid, config, dt).coloured;
            f.Integrate(dt);
        }
        EXPECT_EQ(colouredSteps, workerCases[k] >= 2 ? 3u * 240u : 0u);
        for (uint32_t c = 0; c < columns; ++c) {
            tops[k].push_back(f.Top(c));
            EXPECT_NEAR(f.Top(c), start, 0.05f) << "column " << c;
        }
        // The bottom box of the first column on the floor: its two contacts' kept impulses.
        f.Collide();
        for (uint32_t i = 0; i < f.narrowphase.report.contacts; ++i) {
            const PhysicsContact2D& c = f.narrowphase.contacts[i];
            if ((c.a == 0 && c.b == f.floor) || (c.a == f.floor && c.b == 0)) {
                // These keys come from the new Collide and the impulses from the last solve; a
                // contact that persists is found because it keeps its key.
                const auto* e = s.priorImpulses.Lookup(f.narrowphase.keys[i]);
                ASSERT_NE(e, nullptr);
                impulses[k] += e->normal;
            }
        }
        // 10 kg * 9.81 / 240 is about 0.409, with a leeway of about 0.041.
        EXPECT_NEAR(impulses[k], 10 * 9.81f * dt, 0.1f * 10 * 9.81f * dt) << "ten boxes' weight over one substep";
    }
    for (uint32_t c = 0; c < columns; ++c) EXPECT_NEAR(tops[2][c], tops[0][c], 0.05f) << "column " << c;
    EXPECT_NEAR(impulses[2], impulses[0], 0.01f * impulses[0]);
    EXPECT_EQ(tops[1], tops[0]) << "one worker runs the block path";
}

}  // namespace
