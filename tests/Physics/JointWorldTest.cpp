// A box hanging from a static anchor by a distance joint, through the world's passes on
// rows of the engine's manifest (STRICT), stepped here with gravity and explicit
// integration at 60 frames per second and 4 substeps: it hangs, or it breaks, loses its
// joint columns in reverse attach order and falls; a refused detach leaves a half-joint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Host/FrameClock.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsColumns.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
void Record(const char* call) {
    if (std::strncmp(call, "jnt_", 4) == 0) Calls().push_back(call);
}

class JointWorld : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        Physics2DConfiguration::Storage() = Physics2DConfiguration{};
        Physics2D::ForgetBodyTables();
        Physics2DWorld::Reset();
        Physics2D::Detail::SetStageObserver(&Record);
        Calls().clear();
    }
    void TearDown() override {
        Physics2D::Detail::SetStageObserver(nullptr);
        dodb_composition_fail_removals(0);
        Physics2DWorld::Reset();
        EntityRegistry::Instance().Clear();
        SceneRows::TearDown();
    }
    static uint64_t NewId() {
        uint64_t id = 0;
        EXPECT_TRUE(TryAllocateEntityId(&id));
        return id;
    }
    // The entity's cell in whichever table holds its row now.
    template <typename T>
    static T CellOf(uint64_t id, const char* column) {
        return scenerowstest::CellOf<T>(Ecs::DoDB::ArchetypeOfSoleRow(id).c_str(), column, id);
    }
    static float& Cell(uint64_t id, const char* column) {
        static float none = 0;
        const std::string table = Ecs::DoDB::ArchetypeOfSoleRow(id);
        uint32_t row = 0;
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (!Ecs::DoDB::TryFindEntityRowInTable(id, table.c_str(), &row) ||
            dodb_column_get(table.data(), table.size(), column, std::strlen(column), &data, &epoch) < 0 || !data) {
            ADD_FAILURE() << table << "." << column;
            return none;
        }
        return static_cast<float*>(data)[row];
    }
    // A static circle anchor at the origin and a 100 kg circle hanging 1 below it.
    void Build(float breakImpulse) {
        anchor = NewId();
        box = NewId();
        scenerowstest::Insert("Sprite2D", anchor, 11);
        scenerowstest::Insert("Sprite2DDynamic", box, 13);
        Physics2DBodyDesc collider;
        collider.hasCollider = 1;
        collider.size[0] = 0.1f;
        ASSERT_EQ(Physics2D::AttachBody(anchor, collider).code, 0);
        Physics2DBodyDesc body = collider;
        body.hasBody = 1;
        body.mass = 100;
        ASSERT_EQ(Physics2D::AttachBody(box, body).code, 0);
        Physics2DJointDesc joint;
        joint.present = 1;
        joint.partner = "Anchor";
        joint.rest = 1;
        joint.breakValue = breakImpulse;
        ASSERT_EQ(Physics2D::AttachJoint(box, anchor, joint).attached, 6u);
        Cell(box, "pos_1") = -1.0f;
        Physics2DWorld& w = Physics2DWorld::Instance();
        ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    }
    // One frame: gravity, the collision pass and integration per substep, then the
    // end-of-step pass.
    void Frame() {
        static FrameClock clock;
        clock.TickFixed(1.0f / 60.0f);
        Physics2DWorld& w = Physics2DWorld::Instance();
        Physics2DWorld::MarkDirty(w);
        const float dt = 1.0f / 240;
        for (int s = 0; s < 4; ++s) {
            // A sleeping row is neither pulled nor moved, as in the integration stage.
            const bool awake = CellOf<uint8_t>(box, "asleep") == 0;
            if (awake) Cell(box, "vel_1") += -9.81f * dt;
            Physics2DWorld::Collide(w, dt);
            if (awake) {
                Cell(box, "pos_0") += Cell(box, "vel_0") * dt;
                Cell(box, "pos_1") += Cell(box, "vel_1") * dt;
                substepImpulse = w.jointSolver.impulse[0];
            }
        }
        Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
    }
    static int Logged(const std::string& line) { return QvTest::LogCount(line); }
    uint64_t anchor = 0, box = 0;
    float substepImpulse = 0;
};

TEST_F(JointWorld, AStrongEnoughJointHoldsTheBoxAtItsRestLength) {
    Build(10);
    for (int f = 0; f < 120; ++f) Frame();
    const Physics2DWorld& w = Physics2DWorld::Instance();
    EXPECT_EQ(w.report.jointGather.jointsGathered, 1u);
    EXPECT_EQ(w.report.jointsDetached, 0u);
    // Settled, it fell asleep hanging from a static anchor, which wakes nothing.
    EXPECT_EQ(CellOf<uint8_t>(box, "asleep"), 1u);
    EXPECT_TRUE(EntityCarriesJointColumns(box));
    EXPECT_NEAR(Cell(box, "pos_1"), -1.0f, 0.01f);
    EXPECT_NEAR(Cell(box, "pos_0"), 0.0f, 1e-4f);
    // The joint carries the weight: m g dt per substep, pulling the box up its axis.
    EXPECT_NEAR(substepImpulse, -100 * 9.81f / 240, 0.05f * 100 * 9.81f / 240);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(JointWorld, AWeakJointBreaksInTheFirstFrameAndTheBoxFallsFreely) {
    Build(2);
    const std::string from = Ecs::DoDB::ArchetypeOfSoleRow(box);
    Frame();
    const Physics2DWorld& w = Physics2DWorld::Instance();
    EXPECT_EQ(w.report.jointsDetached, 1u);
    EXPECT_EQ(Physics2D::BodyTableCacheSize(), 0u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"jnt_break", "jnt_damp", "jnt_stiff", "jnt_rest", "jnt_partner",
                                                 "jnt_kind"}));
    EXPECT_EQ(Logged("[INFO] [Physics2D] the joint on entity " + std::to_string(box) +
                     " exceeded its break impulse and has detached. Both bodies keep simulating."),
              1);
    EXPECT_FALSE(EntityCarriesJointColumns(box));
    EXPECT_EQ(from, Ecs::DoDB::ArchetypeOfSoleRow(box) + "j");
    const float v0 = Cell(box, "vel_1");
    Frame();
    EXPECT_EQ(w.report.jointGather.jointRowsSeen, 0u);
    EXPECT_NEAR(Cell(box, "vel_1") - v0, -9.81f / 60, 1e-4f);
    EXPECT_EQ(Logged("[ERROR]"), 0);
}

TEST_F(JointWorld, ARefusedDetachLeavesAHalfJointThatIsNotCounted) {
    Build(2);
    // Under STRICT the second refused column would need an undeclared shape (the first
    // one stayed on), which ends the process; DISCOVER lets every removal be tried.
    dodb_set_composition_policy(DODB_POLICY_DISCOVER);
    dodb_composition_fail_removals(6);
    Frame();
    const Physics2DWorld& w = Physics2DWorld::Instance();
    EXPECT_EQ(w.report.jointsDetached, 0u);
    EXPECT_TRUE(EntityCarriesJointColumns(box));
    const std::string id = std::to_string(box);
    for (const char* column : {"jnt_break", "jnt_damp", "jnt_stiff", "jnt_rest", "jnt_partner", "jnt_kind"})
        EXPECT_EQ(Logged("[ERROR] [Physics2D] entity " + id + ": removing joint column '" + column + "' failed, rc=-1"),
                  1)
            << column;
    EXPECT_EQ(Logged("[ERROR] [Physics2D] entity " + id +
                     " still carries joint columns after a detach that removed 0 of 6. The row is now a half-joint "
                     "the gather can only skip; the errors above name the columns that refused."),
              1);
    EXPECT_EQ(Logged("[INFO] [Physics2D] the joint on entity"), 0);
}

// Under STRICT, a manifest without the shape that the first removal leads to ends the
// process with the composition layer's line.
using JointWorldDeathTest = JointWorld;

TEST_F(JointWorldDeathTest, AStrictManifestWithoutADetachShapeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scenerowstest::StopStore();
    scenerowstest::StartStore();
    EngineManifest m = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const size_t before = m.archetypes.size();
    std::erase_if(m.archetypes, [](const TableDecl& t) { return t.name == "Sprite2DDynamic_cbj5"; });
    ASSERT_EQ(m.archetypes.size(), before - 1);
    ASSERT_EQ(DeferredTables::ApplyManifest(m, {}).failed, 0u);
    Build(2);
    EXPECT_EXIT(DetachJoints2D({box}), ::testing::ExitedWithCode(EXIT_FAILURE),
                "\\[Composition\\] VIOLATION: removing 'jnt_break'");
}

}  // namespace
