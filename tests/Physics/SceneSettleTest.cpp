// A scene file with bodies and joints loaded through Scene::Load into DoDB under STRICT and
// stepped through the world for 15 simulated seconds at 60 frames per second and 4
// substeps (gravity, damping, the pending corrections and integration done here, as the
// step stages would): a damped chain hanging from a static anchor, a spring-hung box and a
// reporting stack of five boxes on a static floor all fall asleep at their analytic rest,
// and the first frames publish a began event for each stacked pair.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Ecs/EntityRegistry.h"
#include "Engine/Scene.h"
#include "Host/FrameClock.h"
#include "Physics/BodyTables.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

std::string SceneText() {
    std::string s = "entities:\n"
                    "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 10, 0.5\n"
                    "  Anchor:\n    Position2D: -5, 8\n    Collider2D: circle, 0.2\n"
                    "  Anchor2:\n    Position2D: 6, 8\n    Collider2D: circle, 0.2\n"
                    "  Hung:\n    Position2D: 6, 6\n    Collider2D: box, 0.25, 0.25\n    PhysicsBody2D: 1\n"
                    "    Joint2D: spring, Anchor2, 2, 40, 4\n";
    // Six links of length 1, released 30 degrees from the vertical.
    for (int i = 1; i <= 6; ++i) {
        const float x = -5 + 0.5f * float(i), y = 8 - 0.8660254f * float(i);
        s += "  Link" + std::to_string(i) + ":\n    Position2D: " + std::to_string(x) + ", " + std::to_string(y) +
             "\n    Collider2D: circle, 0.2\n    PhysicsBody2D: 1, 1\n    Joint2D: distance, " +
             (i == 1 ? std::string("Anchor") : "Link" + std::to_string(i - 1)) + ", 1\n";
    }
    for (int i = 0; i < 5; ++i)
        s += "  Box" + std::to_string(i) + ":\n    Position2D: 2, " + std::to_string(0.5f + float(i)) +
             "\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1, 0, 0, ReportsCollisions\n";
    return s;
}

class SceneSettle : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        Physics2DWorld::Reset();
    }
    void TearDown() override {
        scene_.reset();
        Physics2DWorld::Reset();
        EntityRegistry::Instance().Clear();
        SceneRows::TearDown();
    }
    uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name.c_str()); }
    static float Cell(uint64_t id, const char* column) {
        const std::string t = Ecs::DoDB::ArchetypeOfSoleRow(id);
        return scenerowstest::CellOf<float>(t.c_str(), column, id);
    }
    // Every awake dynamic row of every body table, with its table view.
    template <typename F>
    static void EachMoving(F f) {
        for (const Ecs::DoDB::ListedTable& t : Ecs::DoDB::ListTables()) {
            if (t.rows == 0 || !Physics2D::TableHasBodies(t.name.c_str())) continue;
            const Ecs::DoDB::TableHandle h(t.name.c_str(), t.name.size());
            const float* invMass = h.Cells<float>("inv_mass");
            const uint8_t* asleep = h.Cells<uint8_t>("asleep");
            for (uint32_t r = 0; r < h.RowCount(); ++r)
                if (invMass[r] > 0 && asleep[r] == 0) f(t.name, h, r);
        }
    }
    void Frame() {
        static FrameClock clock;
        clock.TickFixed(1.0f / 60);
        Physics2DWorld& w = Physics2DWorld::AcquireScratch();
        Physics2DWorld::MarkDirty(w);
        const float dt = 1.0f / 240;
        for (int s = 0; s < 4; ++s) {
            EachMoving([&](const std::string&, const Ecs::DoDB::TableHandle& h, uint32_t r) {
                const Ecs::DoDB::float2View v = h.GetFloat2ForWrite("vel");
                const float keep = 1.0f / (1.0f + dt * h.Cells<float>("lin_damp")[r]);
                v.lane1[r] += -9.81f * h.Cells<float>("grav_scale")[r] * dt;
                v.lane0[r] *= keep, v.lane1[r] *= keep;
            });
            Physics2DWorld::Collide(w, dt);
            EachMoving([&](const std::string& table, const Ecs::DoDB::TableHandle& h, uint32_t r) {
                const Ecs::DoDB::float2View v = h.GetFloat2("vel");
                const Ecs::DoDB::float2View p = h.GetFloat2ForWrite("pos");
                float cx = 0, cy = 0;
                if (Physics2D::PendingCorrections* c = Physics2D::FindPendingCorrections(table.c_str()))
                    if (r < c->vx.size()) cx = c->vx[r], cy = c->vy[r];
                p.lane0[r] += (v.lane0[r] + cx) * dt;
                p.lane1[r] += (v.lane1[r] + cy) * dt;
            });
            Physics2D::ZeroAllPendingCorrections();
        }
        Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
    }
    std::unique_ptr<Scene> scene_;
};

TEST_F(SceneSettle, TheChainTheSpringAndTheStackSettleAsleepAtTheirRest) {
    QvTest::WriteWhole("settle.qvscene", SceneText());
    scene_ = std::make_unique<Scene>();
    Scene::Load(*scene_, "settle.qvscene");
    EXPECT_EQ(QvTest::LogCount("[INFO]   7 joint(s) attached"), 1);
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Composition] VIOLATION"), 0);

    std::set<std::pair<uint64_t, uint64_t>> began;
    for (int f = 0; f < 900; ++f) {
        Frame();
        if (f < 10)
            for (const CollisionEvent2D& e : Physics2DWorld::ContactEvents().events)
                if (e.kind == kCollisionBegan) began.insert({e.a, e.b});
    }
    auto pair = [](uint64_t a, uint64_t b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
    EXPECT_TRUE(began.count(pair(Id("Box0"), Id("Floor"))));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(began.count(pair(Id("Box" + std::to_string(i)), Id("Box" + std::to_string(i + 1))))) << i;

    std::vector<std::string> bodies = {"Hung"};
    for (int i = 1; i <= 6; ++i) bodies.push_back("Link" + std::to_string(i));
    for (int i = 0; i < 5; ++i) bodies.push_back("Box" + std::to_string(i));
    for (const std::string& b : bodies) {
        const std::string t = Ecs::DoDB::ArchetypeOfSoleRow(Id(b));
        EXPECT_EQ(scenerowstest::CellOf<uint8_t>(t.c_str(), "asleep", Id(b)), 1u) << b;
    }
    // The chain hangs straight below its anchor, a link every 1.
    for (int i = 1; i <= 6; ++i) {
        const uint64_t id = Id("Link" + std::to_string(i));
        EXPECT_NEAR(Cell(id, "pos_0"), -5.0f, 0.02f) << i;
        EXPECT_NEAR(Cell(id, "pos_1"), 8.0f - float(i), 0.02f) << i;
    }
    // Each stacked box rests on the one below; the spring stretches by m g / k.
    for (int i = 0; i < 5; ++i) {
        const uint64_t id = Id("Box" + std::to_string(i));
        EXPECT_NEAR(Cell(id, "pos_0"), 2.0f, 0.02f) << i;
        EXPECT_NEAR(Cell(id, "pos_1"), 0.5f + float(i), 0.02f) << i;
    }
    EXPECT_NEAR(Cell(Id("Hung"), "pos_0"), 6.0f, 0.02f);
    EXPECT_NEAR(Cell(Id("Hung"), "pos_1"), 8.0f - (2.0f + 9.81f / 40), 0.02f);
}

}  // namespace
