// Islands and sleep: the label pass against a breadth-first search written here, joint
// merges and the refusal; the thresholds; then bodies on SQL-made DoDB rows stepped
// through the world (gravity and integration done here, skipping sleeping rows as the
// integration stage does) falling asleep, and a table of disturbances that wake them.
#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "GatherFixture.h"
#include "Host/FrameClock.h"
#include "Physics/Joints2D.h"
#include "Physics/SleepManager2D.h"

namespace {

using namespace gathertest;

// Stands for two absences: a body whose label says it is in no island, and an entity id for which
// IndexedRecord finds no record.
constexpr uint32_t kNone = 0xFFFFFFFFu;
const std::string kJointColumns = std::string(kBodyColumns) +
                                  ", jnt_kind UINT8, jnt_partner UINT64, jnt_rest FLOAT32, jnt_stiff FLOAT32, "
                                  "jnt_damp FLOAT32, jnt_break FLOAT32";

// Bodies 0..n-1, dynamic unless listed static; contacts as index pairs.
struct Graph {
    Gather2D gather;
    std::vector<PhysicsContact2D> contacts;
    explicit Graph(uint32_t n) {
        EXPECT_TRUE(gather.scratch.Reserve(n));
        // A body is dynamic when either inverse is nonzero, so filling both with 1 makes all n
        // dynamic until Static clears one.
        for (uint32_t i = 0; i < n; ++i) gather.scratch.invMass[i] = gather.scratch.invInertia[i] = 1.0f;
    }
    // Both values have to go to zero; with only the mass cleared, the body would still count as
    // dynamic through its inertia.
    void Static(uint32_t i) { gather.scratch.invMass[i] = gather.scratch.invInertia[i] = 0.0f; }
    // BreadthFirst reads only the two indices, so the remaining contact values are fixed fill.
    void Touch(uint32_t a, uint32_t b) { contacts.push_back({a, b, {0, 1, 0}, {0, 0, 0}, 0.001f}); }
};

// Island of each dynamic body touched by a contact, numbered by each island's smallest index.
std::vector<uint32_t> BreadthFirst(const Graph& g, uint32_t n) {
    std::vector<std::vector<uint32_t>> adj(n);
    std::vector<uint8_t> touched(n, 0);
    const BodyScratch2D& b = g.gather.scratch;
    auto dyn = [&](uint32_t i) { return b.invMass[i] != 0.0f || b.invInertia[i] != 0.0f; };
    for (const PhysicsContact2D& c : g.contacts) {
        // A dynamic body is marked even when its only partner is static, which later gives it an
        // island of its own. A static body is never marked and so keeps kNone.
        touched[c.a] |= dyn(c.a);
        touched[c.b] |= dyn(c.b);
        // An edge needs two dynamic ends. This is what stops an island from running through a
        // static body: with 1-4 and 4-2 and 4 static, bodies 1 and 2 stay apart.
        if (dyn(c.a) && dyn(c.b)) adj[c.a].push_back(c.b), adj[c.b].push_back(c.a);
    }
    std::vector<uint32_t> label(n, kNone);
    uint32_t next = 0;
    // Seeds are taken in ascending order, so islands are numbered by their smallest index. With
    // contacts 3-1 and 2-static, seed 1 gives label 0 to bodies 1 and 3, then seed 2 opens label
    // 1.
    for (uint32_t s = 0; s < n; ++s) {
        if (!touched[s] || label[s] != kNone) continue;
        std::queue<uint32_t> q;
        q.push(s);
        label[s] = next;
        while (!q.empty()) {
            const uint32_t v = q.front();
            q.pop();
            // The label is set when a body is queued, not when it is taken out, so repeated
            // contacts and cycles cannot queue it twice.
            for (uint32_t w : adj[v])
                if (label[w] == kNone) label[w] = next, q.push(w);
        }
        ++next;
    }
    return label;
}

class Islands : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests below expect exactly one logged message. That holds only if the log is empty and
        // the once-only messages are armed again, whatever ran before.
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        SleepManager2D::RearmMessagesForTesting();
    }
};

TEST_F(Islands, RandomContactGraphsMatchABreadthFirstSearch) {
    const uint32_t n = 10000;
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Graph g(n);
        // The same index may be drawn twice, so there are at most 12 static bodies, not always 12.
        for (uint32_t i = 0; i < 12; ++i) g.Static(rng() % n);
        const uint32_t m = 2000 + 3000 * seed;
        // Random pairs may repeat or name one body twice. A dynamic body paired with itself still
        // counts as touched and must come out with a label.
        for (uint32_t i = 0; i < m; ++i) g.Touch(rng() % n, rng() % n);
        SleepManager2D s;
        ASSERT_TRUE(s.Reserve(2 * m, n));
        ASSERT_TRUE(s.LabelIslands(g.gather, g.contacts));
        const std::vector<uint32_t> want = BreadthFirst(g, n);
        uint32_t islands = 0;
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(s.islandLabel[i], want[i]) << i;
            // Labels run from 0 without gaps, so the highest label plus one is the number of
            // islands.
            if (want[i] != kNone) islands = std::max(islands, want[i] + 1);
        }
        EXPECT_EQ(s.IslandCount(), islands);
        // Keeps the comparison from passing on a trivial graph, such as one where nearly
        // everything fell into a single island.
        EXPECT_GT(islands, 100u);
    }
}

TEST_F(Islands, StaticBodiesJoinNothingAndJointsMergeOnlyDynamicBodies) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> touches, joints;
        std::vector<uint32_t> want;  // label per body 0..4 (4 is static)
    };
    // In the last case the contacts alone give body 2 label 0 and body 3 label 1; the joint
    // between untouched bodies 0 and 1 then opens label 2. In the case before it, body 0 starts as
    // island 0 and bodies 1 and 2 as island 1, and the two joints through body 3 pull all four
    // into island 0.
    const std::vector<Case> cases = {
        {"two bodies on one static body", {{0, 4}, {1, 4}}, {}, {0, 1, kNone, kNone, kNone}},
        {"a chain through a static body", {{0, 1}, {1, 4}, {4, 2}, {2, 3}}, {}, {0, 0, 1, 1, kNone}},
        {"a joint between untouched bodies", {}, {{1, 3}}, {kNone, 0, kNone, 0, kNone}},
        {"a joint to the static body", {{0, 4}}, {{2, 4}}, {0, kNone, kNone, kNone, kNone}},
        {"a joint merging two islands", {{0, 4}, {1, 2}}, {{3, 0}, {2, 3}}, {0, 0, 0, 0, kNone}},
        {"the merge numbers roots in label order", {{3, 4}, {2, 4}}, {{0, 1}}, {2, 2, 0, 1, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g(5);
        g.Static(4);
        for (const auto& [a, b] : c.touches) g.Touch(a, b);
        Joints2D joints;
        ASSERT_TRUE(joints.Reserve(8));
        for (const auto& [a, b] : c.joints) {
            // Only the two body indices are filled in; the rest of the row keeps its defaults, as
            // the expected labels depend on nothing else.
            JointRow2D r;
            r.bodyA = a, r.bodyB = b;
            joints.rows.push_back(r);
        }
        SleepManager2D s;
        ASSERT_TRUE(s.Reserve(16, 5));
        ASSERT_TRUE(s.LabelIslands(g.gather, g.contacts));
        // Works on the labels the contact pass has just left, so it has to come second. It both
        // joins existing islands and gives labels to bodies that only a joint reaches.
        ASSERT_TRUE(s.MergeJointIslands(g.gather, joints));
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(s.islandLabel[i], c.want[i]) << i;
    }
}

TEST_F(Islands, AContactPastTheBodyCountRefusesThePassAndSaysSoOnce) {
    Graph g(4);
    g.Touch(0, 1);
    // Index 9 lies past the four bodies. The valid contact 0-1 comes first on purpose: body 0 must
    // still read kNone afterwards, so a refusal leaves no partial labels.
    g.Touch(2, 9);
    SleepManager2D s;
    ASSERT_TRUE(s.Reserve(8, 4));
    // The second pass has to be refused just like the first but add no second message, hence the
    // count of 1 below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(s.LabelIslands(g.gather, g.contacts));
        EXPECT_EQ(s.IslandCount(), 0u);
        EXPECT_EQ(s.islandLabel[0], kNone);
    }
    EXPECT_EQ(QvTest::LogCount("[ERROR] [Physics2D] the island label pass was refused for 4 bodies with 4 scratch "
                               "words -- either the scratch is under one word per body (raise the body ceiling; it is "
                               "allocated once at world init and never during a step) or a contact named a gather "
                               "index past the body count. NOTHING SLEEPS this frame, and the symptom is a settled "
                               "world that keeps paying full solver and broadphase cost with no error anywhere else."),
              1);
}

TEST_F(Islands, TheAngularThresholdRisesToTheRotFloorWithOneMessage) {
    Physics2DConfiguration c;
    // With the default substep the floor lies under the authored value, which comes back
    // unchanged.
    EXPECT_FLOAT_EQ(EffectiveSleepAngularThreshold(c), 0.034906585f);
    // The floor goes as 1/h: 0.0599211 at 0.001 s means about 0.0000599 / h, which passes the
    // authored 0.0349066 once h drops below roughly 0.0017 s.
    c.maxSubstepSeconds = 0.001f;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(EffectiveSleepAngularThreshold(c), 0.0599211f, 1e-6f);
    EXPECT_EQ(QvTest::LogCount(
                  "[ERROR] [Physics2D] sleepAngularThreshold is authored as 0.0349066 rad/s but a substep of 0.001 s "
                  "puts the `rot` quantisation floor above it, so the EFFECTIVE threshold is 0.0599211 rad/s. Below "
                  "the floor a substep advances the stored angle by under half a quantum, so the body is turning "
                  "slower than `rot` can resolve per substep and an island whose threshold sat under it would ask for "
                  "a stillness the column cannot express (quorvane#821). Raise the authored value, or lengthen "
                  "maxSubstepSeconds; the floor scales as 1/h, so a faster tick rate raises it."),
              1);
    Physics2DConfiguration d;
    const float h = d.maxSubstepSeconds;
    // The gravity part grows with the square of the substep. At h = 1/240 it is 9.81 / 57600 /
    // 0.2, about 0.00085, before the slop is added and the sum is multiplied by four.
    EXPECT_FLOAT_EQ(DeepContactTolerance(d), 4 * (9.81f * h * h / 0.2f + d.linearSlop));
}

// Boxes of half size 0.5 on SQL-made rows, stepped through the world at 60 frames per
// second and 4 substeps.
class Sleep : public GatherFixture {
protected:
    void SetUp() override {
        GatherFixture::SetUp();
        // Records and once-only messages outlive a single test, so both are cleared before a test
        // builds its own tables.
        SleepManager2D::RearmMessagesForTesting();
        Physics2DWorld::Reset();
    }
    void TearDown() override {
        Physics2DWorld::Reset();
        GatherFixture::TearDown();
    }

public:
    // A one-row table made after the catalogue was first read (the fixture's own entity ids).
    static void Table2(const std::string& name, const char* columns) {
        // The counter is static, so ids go on rising across calls and tests and no two tables made
        // here share one.
        static uint64_t next = 900000;
        const std::string sql = "CREATE TABLE " + name + " (" + columns + ")";
        // A failed ASSERT leaves only this helper, not the calling test, which would go on without
        // the table.
        ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), 64), 0) << sql;
        scenerowstest::AddRows(name, 1);
        Col<uint64_t>(name, "entity_id")[0] = next++;
        Col<float>(name, "col_dim_0")[0] = Col<float>(name, "col_dim_1")[0] = 0.5f;
    }
    void Boxes(const std::string& table, const std::vector<std::pair<float, float>>& at, uint32_t flags = 0,
               bool joints = false) {
        Table(table, joints ? kJointColumns : std::string(kBodyColumns), at.size());
        for (uint32_t r = 0; r < at.size(); ++r) {
            Put(table, r, at[r].first, at[r].second);
            Col<uint8_t>(table, "col_type")[r] = 1;
            Col<uint32_t>(table, "body_flags")[r] = flags;
        }
        // Each walks only the tables listed here. A table left out gets neither gravity nor
        // integration, which is why Floor and Table2 do not add theirs.
        bodies.push_back(table);
    }
    void Floor() {
        Table("Floor", kStaticColumns, 1);
        Col<uint8_t>("Floor", "col_type")[0] = 1;
        Col<float>("Floor", "col_dim_0")[0] = 20;
        // The box is centred half a unit below zero, so its top lies at y = 0 and a box of half
        // size 0.5 placed at y = 0.5 starts at rest on it.
        Put("Floor", 0, 0, -0.5f);
    }
    SleepStats2D Frame() {
        static FrameClock clock;
        clock.TickFixed(1.0f / 60);
        Physics2DWorld& w = Physics2DWorld::Instance();
        // SetUp leaves the world reset, so the first frame reserves it. A test that wants smaller
        // ceilings reserves beforehand, and this branch then leaves them alone.
        if (!w.reserved) {
            EXPECT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
        }
        Physics2DWorld::MarkDirty(w);
        // Four substeps of 1/240 s add up to the 1/60 s handed to SleepAndJoints at the end.
        const float dt = 1.0f / 240, g = Physics2DConfiguration::Storage().gravityY;
        for (int s = 0; s < 4; ++s) {
            // Gravity goes in before Collide so that the solve can cancel it at a contact, and
            // positions move afterwards with the solved velocity. Moving first would push a
            // resting box into the floor on each substep. Rotation is not integrated here.
            Each([&](const std::string& t, uint32_t r) { Col<float>(t, "vel_1")[r] += g * dt; });
            Physics2DWorld::Collide(w, dt);
            Each([&](const std::string& t, uint32_t r) {
                Col<float>(t, "pos_0")[r] += Col<float>(t, "vel_0")[r] * dt;
                Col<float>(t, "pos_1")[r] += Col<float>(t, "vel_1")[r] * dt;
            });
        }
        // Runs once per frame, after the last substep, so still time grows by the whole 1/60 s and
        // not by a substep.
        return Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
    }
    template <typename F>
    void Each(F f) {
        // The flag is read anew for each row on each call, so a body put to sleep or woken in one
        // frame is skipped or moved from the next.
        for (const std::string& t : bodies)
            for (uint32_t r = 0; r < scenerowstest::Rows(t); ++r)
                if (Col<uint8_t>(t, "asleep")[r] == 0) f(t, r);
    }
    static float Tolerance() { return DeepContactTolerance(Physics2DConfiguration::Storage()); }
    static uint8_t Asleep(const std::string& t, uint32_t r) { return Col<uint8_t>(t, "asleep")[r]; }
    // Frames until every row of the table sleeps (at most limit); -1 when it never does.
    int UntilAsleep(const std::string& t, int limit = 240) {
        // Counts from 1, so a result of 1 means asleep after the first frame, and -1 fails the
        // callers' checks for a value above 0. A table without rows also gives 1.
        for (int f = 1; f <= limit; ++f) {
            Frame();
            bool all = true;
            for (uint32_t r = 0; r < scenerowstest::Rows(t); ++r) all = all && Asleep(t, r) == 1;
            if (all) return f;
        }
        return -1;
    }
    std::vector<std::string> bodies;
};

TEST_F(Sleep, ALoneStillBodySleepsAfterSleepSecondsWithItsOwnHandleAndZeroVelocity) {
    // Without gravity a box needs no floor to stay still, so contacts play no part in the timing.
    Physics2DConfiguration::Storage().gravityY = 0;
    Boxes("Box", {{0, 0}});
    Col<float>("Box", "vel_0")[0] = 0.004f;  // below the threshold: still, and drifting
    const int frames = UntilAsleep("Box");
    // Still from the first frame: 30 frames reach 0.5 s (give or take the float sum).
    EXPECT_GE(frames, 30);
    EXPECT_LE(frames, 31);
    // The 0.004 drift must be exactly zero, not merely small: falling asleep clears the stored
    // velocity.
    EXPECT_EQ(Col<float>("Box", "vel_0")[0], 0.0f);
    EXPECT_EQ(Col<float>("Box", "vel_1")[0], 0.0f);
    EXPECT_EQ(Col<float>("Box", "ang_vel")[0], 0.0f);
    SleepManager2D& m = SleepManager2D::Instance();
    const uint32_t rec = m.IndexedRecord(Entity("Box", 0));
    ASSERT_NE(rec, kNone);
    EXPECT_EQ(m.records[rec].islandHandle, Entity("Box", 0));
    // The snapshot is taken where the body fell asleep, after about 0.002 of drift, not where it
    // was placed.
    EXPECT_EQ(m.records[rec].restPosition[0], Col<float>("Box", "pos_0")[0]);
    EXPECT_EQ(m.asleepCount, 1u);
    // Asleep and unchanged: the next validation is skipped.
    Frame();
    EXPECT_EQ(Frame().validationSkipped, 1u);
    EXPECT_EQ(Asleep("Box", 0), 1u);
}

TEST_F(Sleep, StacksSleepTogetherAndBodiesTouchingOnlyTheFloorSleepApart) {
    Floor();
    Boxes("Stack", {{0, 0.5f}, {0, 1.5f}});
    Boxes("Lone", {{5, 0.5f}, {8, 0.5f}});
    int stackFrame = -1, firstLone = -1, secondLone = -1;
    for (int f = 1; f <= 240 && (stackFrame < 0 || secondLone < 0); ++f) {
        // The kick throws away the still time gathered in the first 19 frames, so this box must
        // earn its half second again. That is where the margin of more than 15 frames below comes
        // from.
        if (f == 20) Col<float>("Lone", "vel_0")[1] = 0.3f;  // the second lone box starts later
        Frame();
        const bool s0 = Asleep("Stack", 0), s1 = Asleep("Stack", 1);
        // Compared on each frame, not only at the end, so even one frame with half the stack
        // asleep would show.
        EXPECT_EQ(s0, s1) << "frame " << f;  // a stack sleeps as a whole
        if (s0 && stackFrame < 0) stackFrame = f;
        if (Asleep("Lone", 0) && firstLone < 0) firstLone = f;
        if (Asleep("Lone", 1) && secondLone < 0) secondLone = f;
    }
    EXPECT_GT(stackFrame, 0);
    EXPECT_GT(firstLone, 0);
    EXPECT_GT(secondLone, firstLone + 15);
    EXPECT_EQ(Asleep("Stack", 0), 1u);
}

// Fault mended here: a nosleep body (body_flags 0x8) is never still, so neither it nor
// the stack it stands in sleeps, though it still counts as resting.
TEST_F(Sleep, ANosleepBodyKeepsItsStackAwake) {
    Floor();
    Boxes("Stack", {{0, 0.5f}});
    Boxes("Top", {{0, 1.5f}}, 8);
    Boxes("Other", {{5, 0.5f}});
    SleepStats2D last;
    // 120 frames are two seconds, four times the still time a body needs.
    for (int f = 0; f < 120; ++f) last = Frame();
    // The control: an ordinary box sleeps in the same run, so the stack is awake because of the
    // flag and not because the run was too short.
    EXPECT_EQ(Asleep("Other", 0), 1u);
    EXPECT_EQ(Asleep("Stack", 0), 0u);
    EXPECT_EQ(Asleep("Top", 0), 0u);
    // The two stacked boxes count; the box already asleep does not.
    EXPECT_EQ(last.restingBodies, 2u);
}

TEST_F(Sleep, EachDisturbanceWakesASleeperForItsReason) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and get the fixture as a
        // parameter. They reach it through a reference to the base class, which is why the helpers
        // of Sleep are public.
        void (*disturb)(Sleep&);
        uint32_t SleepStats2D::*counter;  // null: stays asleep
    };
    // Most disturbances come in pairs on either side of a limit, 0.004 against 0.006 or T - 0.003
    // against T + 0.003, so a limit that shifts in either direction fails one of the two.
    const std::vector<Case> cases = {
        {"vel set to (0.006, 0)", [](Sleep&) { Col<float>("Box", "vel_0")[0] = 0.006f; }, &SleepStats2D::wokenByDrift},
        {"vel set to (0.004, 0)", [](Sleep&) { Col<float>("Box", "vel_0")[0] = 0.004f; }, nullptr},
        {"pos moved by 1e-6", [](Sleep&) { Col<float>("Box", "pos_0")[0] += 1e-6f; }, &SleepStats2D::wokenByMove},
        {"rot turned one quantum", [](Sleep&) { Col<uint16_t>("Box", "rot")[0] += 1; }, &SleepStats2D::wokenByMove},
        // Shallow and sliding along the box's side: the solve leaves the speed at the contact.
        {"an awake body touching it at 0.006",
         [](Sleep& t) {
             // Two half sizes make 1, so a centre distance of 0.999 overlaps by only 0.001. Depth
             // is then no reason to wake, and the speed is what decides.
             t.Boxes("Pusher", {{-0.999f, 0}});
             Col<float>("Pusher", "vel_1")[0] = 0.006f;
         },
         &SleepStats2D::wokenByContact},
        {"an awake body touching it at 0.004",
         [](Sleep& t) {
             t.Boxes("Pusher", {{-0.999f, 0}});
             Col<float>("Pusher", "vel_1")[0] = 0.004f;
         },
         nullptr},
        // T from the scene's configuration (gravity 0 here, so 4 x linearSlop): a resting
        // overlap past it wakes, one just under does not.
        {"an awake body deeper than T",
         [](Sleep& t) { t.Boxes("Pusher", {{-1.0f + Tolerance() + 0.003f, 0}}); },
         &SleepStats2D::wokenByContact},
        {"an awake body just shallower than T",
         [](Sleep& t) { t.Boxes("Pusher", {{-1.0f + Tolerance() - 0.003f, 0}}); },
         nullptr},
        {"a new static collider under it deeper than T",
         [](Sleep&) {
             // The table is created only once the box sleeps, so it is new static geometry. Its
             // top overlaps the box by T + 0.003.
             Table2("Ground", kStaticColumns);
             Col<uint8_t>("Ground", "col_type")[0] = 1;
             Put("Ground", 0, 0, -1.0f + Tolerance() + 0.003f);
         },
         &SleepStats2D::wokenByRebuiltCell},
        {"a joint from an awake dynamic body",
         [](Sleep& t) {
             // Five units apart the boxes cannot touch, and the rest length equals the distance,
             // so the joint itself is the only possible reason.
             t.Boxes("Joiner", {{5, 0}}, 0, true);
             Col<uint64_t>("Joiner", "jnt_partner")[0] = Entity("Box", 0);
             Col<float>("Joiner", "jnt_rest")[0] = 5;
         },
         &SleepStats2D::wokenByJoint},
        {"the row moved to another table",
         [](Sleep& t) {
             // The new row takes over the id, flag and position of the old one, leaving the table
             // as the only difference. The delete comes last because those values are read from
             // the old row.
             t.Boxes("Moved", {{0, 0}});
             Col<uint64_t>("Moved", "entity_id")[0] = Entity("Box", 0);
             Col<uint8_t>("Moved", "asleep")[0] = 1;
             Put("Moved", 0, Col<float>("Box", "pos_0")[0], Col<float>("Box", "pos_1")[0]);
             ASSERT_GE(Ecs::DoDB::DeleteRow("Box", 0), 0);
         },
         &SleepStats2D::wokenByTable},
        {"nothing", [](Sleep&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases reuse table names such as Pusher, so each starts on an empty store. The list of
        // bodies is cleared with it, or Each would ask for tables that are gone.
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        scenerowstest::ApplyEngineManifest();
        Physics2DWorld::Reset();
        Physics2D::ForgetBodyTables();
        bodies.clear();
        Physics2DConfiguration::Storage().gravityY = 0;
        Boxes("Box", {{0, 0}});
        ASSERT_GT(UntilAsleep("Box"), 0);
        // One more frame lets the sleeper pass a whole frame asleep before it is disturbed.
        Frame();
        const uint64_t id = Entity("Box", 0);
        const SleepManager2D& m = SleepManager2D::Instance();
        const uint32_t rec = m.IndexedRecord(id);
        ASSERT_NE(rec, kNone);
        c.disturb(*this);
        const SleepStats2D s = Frame();
        // The body keeps its record, also from another table (found by its id, not its row).
        EXPECT_EQ(m.IndexedRecord(id), rec);
        // A pusher or joiner adds one record each. Ground is static and adds none, and Moved adds
        // none because it carries the id of the box.
        EXPECT_EQ(m.records.size(), scenerowstest::Rows("Pusher") + scenerowstest::Rows("Joiner") + 1);
        const std::string table = scenerowstest::Rows("Box") ? "Box" : "Moved";
        if (c.counter) {
            EXPECT_EQ(s.*(c.counter), 1u);
            EXPECT_EQ(Asleep(table, 0), 0u);
            EXPECT_EQ(s.wakeTransitions, 1u);
        } else {
            EXPECT_EQ(Asleep(table, 0), 1u);
            EXPECT_EQ(s.wakeTransitions, 0u);
        }
        const uint32_t woken = s.wokenByContact + s.wokenByDrift + s.wokenByMove + s.wokenByTable +
                               s.wokenByRebuiltCell + s.wokenByJoint + s.wokenLost;
        EXPECT_EQ(woken, c.counter ? 1u : 0u);  // one island, one reason
    }
}

// The manager's own narrowphase over the rebuilt cells fans out on the job workers; every
// pair is then small enough to run on them. A sleeping row of boxes under a new deep floor.
TEST_F(Sleep, ARebuiltCellWakeOnFourWorkersWakesEverySleeperItTouches) {
    Physics2DConfiguration::Storage().gravityY = 0;
    std::vector<std::pair<float, float>> at;
    // Boxes one unit wide stand two units apart, so none touch and each sleeps as its own island.
    for (uint32_t i = 0; i < 40; ++i) at.push_back({2.0f * float(i), 0});
    Boxes("Row", at);
    ASSERT_GT(UntilAsleep("Row"), 0);
    Frame();
    JobScheduler::Init(4);
    uint32_t& minPairs = PhysicsTunables2D::NarrowphaseParallelMinPairs();
    const uint32_t kept = minPairs;
    // This is a reference to a shared setting, so the old value is put back right after the frame,
    // before any check, and later tests do not inherit it.
    minPairs = 1;
    Table2("Ground", kStaticColumns);
    Col<uint8_t>("Ground", "col_type")[0] = 1;
    Col<float>("Ground", "col_dim_0")[0] = 50;
    // Centred at 39 with half width 50, the ground spans -11 to 89 and so lies under the whole
    // row, which ends at 78.5.
    Put("Ground", 0, 39, -1.0f + Tolerance() + 0.003f);
    const SleepStats2D s = Frame();
    minPairs = kept;
    JobScheduler::Shutdown();
    // One lone sleeper per box: each its own island.
    EXPECT_EQ(s.wokenByRebuiltCell, 40u);
    EXPECT_EQ(s.wakeTransitions, 40u);
    for (uint32_t r = 0; r < 40; ++r) EXPECT_EQ(Asleep("Row", r), 0u) << r;
}

TEST_F(Sleep, AFlagTheManagerNeverSetIsClearedOnItsFirstSleepingFrame) {
    Physics2DConfiguration::Storage().gravityY = 0;
    Boxes("Box", {{0, 0}, {3, 0}});
    // The row claims to be asleep before the manager has any record of it.
    Col<uint8_t>("Box", "asleep")[1] = 1;
    const SleepStats2D s = Frame();
    EXPECT_EQ(Asleep("Box", 1), 0u);
    EXPECT_EQ(s.wokenByTable, 1u);
    // One write clears the false flag; the other row already reads 0 and is not written again.
    EXPECT_EQ(s.asleepWritten, 1u);
}

TEST_F(Sleep, TouchingBodiesShareAHandleAndADespawnedMemberWakesTheRest) {
    Physics2DConfiguration::Storage().gravityY = 0;
    // The first two overlap by 0.001 and form one island; the third stands clear and acts as the
    // control.
    Boxes("Pair", {{0, 0}, {0.999f, 0}, {3, 0}});
    ASSERT_GT(UntilAsleep("Pair"), 0);
    SleepManager2D& m = SleepManager2D::Instance();
    const uint64_t a = Entity("Pair", 0), b = Entity("Pair", 1), c = Entity("Pair", 2);
    EXPECT_EQ(m.records[m.IndexedRecord(a)].islandHandle, a);
    EXPECT_EQ(m.records[m.IndexedRecord(b)].islandHandle, a);  // the island's smallest id
    EXPECT_EQ(m.records[m.IndexedRecord(c)].islandHandle, c);
    Frame();
    // Removes the body whose id is the shared handle, so the survivor has to be woken although
    // nothing moved or touched it.
    ASSERT_GE(Ecs::DoDB::DeleteRow("Pair", 0), 0);
    const SleepStats2D s = Frame();
    EXPECT_EQ(s.wokenLost, 1u);
    // Row 0 now holds another of the three; the survivor of the pair is awake, the lone box sleeps.
    for (uint32_t r = 0; r < 2; ++r) EXPECT_EQ(Asleep("Pair", r), Entity("Pair", r) == b ? 0u : 1u) << r;
}

TEST_F(Sleep, RecordsFarPastTheGatheredBodiesAreCompacted) {
    Physics2DConfiguration::Storage().gravityY = 0;
    std::vector<std::pair<float, float>> at;
    // A grid of 20 by 10 with gaps between the boxes. All get the same velocity, so the gaps stay
    // and no contacts arise.
    for (uint32_t i = 0; i < 200; ++i) at.push_back({2.0f * float(i % 20), 2.0f * float(i / 20)});
    Boxes("Many", at);
    for (uint32_t r = 0; r < 200; ++r) Col<float>("Many", "vel_0")[r] = 1;  // never still
    Frame();
    SleepManager2D& m = SleepManager2D::Instance();
    EXPECT_EQ(m.records.size(), 200u);
    // With 60 bodies left the bound is 184, which the 200 records pass.
    ASSERT_GE(Ecs::DoDB::TruncateTable("Many", 60), 0);
    Frame();
    // 200 > 2 x 60 + 64: only the 60 seen this frame stay, each still found by its id.
    EXPECT_EQ(m.records.size(), 60u);
    for (uint32_t r = 0; r < 60; ++r) EXPECT_NE(m.IndexedRecord(Entity("Many", r)), kNone) << r;
    // Ids rise by one per row, so this is the body once in row 150, whose record must be gone from
    // the index too.
    EXPECT_EQ(m.IndexedRecord(Entity("Many", 0) + 150), kNone);
}

// The frame a lone box falls asleep, its row already reads asleep 1 (written from outside
// after the collision passes): the transition writes nothing and stores no snapshot.
TEST_F(Sleep, ASleepTransitionForARowAlreadyAsleepWritesNothing) {
    Physics2DConfiguration::Storage().gravityY = 0;
    Boxes("Box", {{0, 0}});
    Col<float>("Box", "vel_0")[0] = 0.004f;
    Physics2DWorld& w = Physics2DWorld::Instance();
    ASSERT_TRUE(Physics2DWorld::Reserve(w, PhysicsWorldCeilings2D{}));
    SleepManager2D& m = SleepManager2D::Instance();
    static FrameClock clock;
    bool slept = false;
    // The frame is written out here because the flag has to change between the last Collide and
    // SleepAndJoints, which Frame leaves no room for.
    for (int f = 0; f < 60 && !slept; ++f) {
        clock.TickFixed(1.0f / 60);
        Physics2DWorld::MarkDirty(w);
        for (int sub = 0; sub < 4; ++sub) {
            Physics2DWorld::Collide(w, 1.0f / 240);
            Col<float>("Box", "pos_0")[0] += Col<float>("Box", "vel_0")[0] / 240;
        }
        const uint32_t rec = m.IndexedRecord(Entity("Box", 0));
        // Repeats the manager's own sum to pick out the frame in which still time reaches 0.5 s.
        // The kNone test comes first, as there may be no record to read yet.
        const bool due = rec != kNone && m.records[rec].stillSeconds + 1.0f / 60 >= 0.5f;
        if (due) Col<uint8_t>("Box", "asleep")[0] = 1;
        const SleepStats2D s = Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
        if (!due) continue;
        ASSERT_EQ(s.sleepTransitions, 1u);
        slept = true;
        EXPECT_EQ(Col<float>("Box", "vel_0")[0], 0.004f);  // not zeroed
        // By now the box has drifted to about 0.002, so a snapshot would not read 0.
        EXPECT_EQ(m.records[rec].restPosition[0], 0.0f);  // no snapshot
        EXPECT_EQ(m.records[rec].tableHash, 0u);
    }
    // Without this the test would pass even if the transition never came and no check in the loop
    // had run.
    EXPECT_TRUE(slept);
}

// While the gather clamps awake rows, rows it did not gather that read asleep 1 keep it only
// when their entity's record sleeps; here two rows appended after the gather.
TEST_F(Sleep, WithAClampedGatherStrayAsleepFlagsOfAwakeRecordsAreCleared) {
    Physics2DConfiguration::Storage().gravityY = 0;
    Physics2DWorld& w = Physics2DWorld::Instance();
    // Reserved before the first Frame, so these small ceilings stay in force and the three awake
    // movers do not all fit.
    ASSERT_TRUE(Physics2DWorld::Reserve(w, Ceilings(2, 64, 64)));
    Boxes("Movers", {{0, 5}, {3, 5}, {6, 5}});
    for (uint32_t r = 0; r < 3; ++r) Col<float>("Movers", "vel_0")[r] = 1;  // never still
    Boxes("Early", {{0, 0}});  // first by name: gathered before the clamp
    ASSERT_GT(UntilAsleep("Early"), 0);
    const uint64_t sleeper = Entity("Early", 0);
    static FrameClock clock;
    clock.TickFixed(1.0f / 60);
    Physics2DWorld::MarkDirty(w);
    for (int sub = 0; sub < 4; ++sub) EXPECT_GT(Physics2DWorld::Collide(w, 1.0f / 240).gather.awakeClamped, 0u);
    // Added after the last Collide, so the gather cannot have seen these rows.
    scenerowstest::AddRows("Early", 2);
    Col<uint64_t>("Early", "entity_id")[1] = 777777;  // no record at all
    // The two rows differ only in whether their id belongs to a sleeping record: this one is
    // cleared and the next keeps its flag. That makes the single write counted below.
    Col<uint64_t>("Early", "entity_id")[2] = sleeper;  // the sleeping record's entity
    Col<uint8_t>("Early", "asleep")[1] = Col<uint8_t>("Early", "asleep")[2] = 1;
    const SleepStats2D s = Physics2DWorld::SleepAndJoints(w, 1.0f / 60);
    EXPECT_EQ(Asleep("Early", 1), 0u);
    EXPECT_EQ(Asleep("Early", 2), 1u);
    EXPECT_EQ(Asleep("Early", 0), 1u);
    EXPECT_EQ(s.asleepWritten, 1u);
}

TEST_F(Sleep, ResetEmptiesTheRecordsButKeepsTheReservation) {
    Physics2DConfiguration::Storage().gravityY = 0;
    Boxes("Box", {{0, 0}, {3, 0}, {6, 0}});
    ASSERT_GT(UntilAsleep("Box"), 0);
    SleepManager2D& m = SleepManager2D::Instance();
    EXPECT_EQ(m.records.size(), 3u);
    const uint32_t capacity = m.bodyCapacity;
    m.Reset();
    EXPECT_TRUE(m.records.empty());
    // The index has to be emptied along with the records, or a lookup by id could lead to a record
    // that is no longer there.
    EXPECT_TRUE(m.entityIndex.empty());
    EXPECT_EQ(m.sortedCount, 0u);
    EXPECT_EQ(m.asleepCount, 0u);
    EXPECT_EQ(m.bodyCapacity, capacity);
    EXPECT_EQ(m.reserved, 1u);
}

}  // namespace
