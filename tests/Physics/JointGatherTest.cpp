// The joint gather over SQL-made tables in DoDB started with the engine's manifest: each
// row rule with its reason and warning, the row ceiling, a half-detached table, and the
// table list following the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GatherFixture.h"
#include "Physics/Joints2D.h"

namespace {

using namespace gathertest;

// A table with these columns has rows that are bodies and also carry a joint, so its rows can be
// joined to each other.
const std::string kJointColumns = std::string(kBodyColumns) +
                                  ", jnt_kind UINT8, jnt_partner UINT64, jnt_rest FLOAT32, jnt_stiff FLOAT32, "
                                  "jnt_damp FLOAT32, jnt_break FLOAT32";

// The joints object lives through a whole test, so its table list and its memory of given warnings
// carry over from one gather to the next. The tests that gather twice rely on this.
class JointGather : public GatherFixture {
protected:
    static int Warned(const std::string& m) { return QvTest::LogCount("[WARN] " + m); }
    // The text has to match the logged line word for word. Both ids are part of it, so a count of
    // 1 belongs to one particular joint.
    static std::string Why(uint64_t entity, uint64_t partner, const std::string& reason) {
        return "[Physics2D] the joint on entity " + std::to_string(entity) + " (partner " + std::to_string(partner) +
               ") is NOT being solved: " + reason +
               ". The entities keep simulating; the constraint between them does not exist. Warned once per entity.";
    }
    bool Listed(const std::string& table) const {
        return std::find(joints.jointTables.begin(), joints.jointTables.end(), table) != joints.jointTables.end();
    }
    // This stands for one substep. The bodies are gathered first because the joints look up their
    // two ends in that result; the statistics are replaced each time.
    void Gather() {
        gather.BuildUntracked();
        stats = joints.Gather(gather);
    }
    Joints2D joints;
    JointGatherStats2D stats;
};

TEST_F(JointGather, EachRowRuleGivesItsReasonAndWarnsOncePerEntity) {
    // "Plain" row 0 has rows but no collider; "Loose" carries a joint but no collider.
    Table("Plain", "entity_id UINT64, tint UINT32", 1);
    Table("Loose", "entity_id UINT64, jnt_kind UINT8, jnt_partner UINT64", 1);
    Table("Bodies", kJointColumns, 10);
    for (uint32_t r = 0; r < 10; ++r) Put("Bodies", r, 2.0f * r, 0);
    uint64_t* partner = Col<uint64_t>("Bodies", "jnt_partner");
    const uint64_t plain = Entity("Plain", 0), sound = Entity("Bodies", 9);
    struct Case {
        const char* name;
        uint64_t partner;
        // The reason is the index into stats.notSolved under which the row is counted.
        int reason;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"partner 0", 0, 1, "its partner id is 0, so the joint names nothing"},
        {"its own entity", Entity("Bodies", 1), 4, "both ends resolve to the same body"},
        {"a despawned partner", 987654321, 2, "its partner has been despawned"},
        {"a partner without a collider", plain, 3,
         "its partner exists but has no physics body (no -Collider2D), so there is nothing to constrain"},
    };
    // Rows 0 to 3 take the broken partners and the rest point at row 9.
    for (uint32_t r = 0; r < 10; ++r) partner[r] = r < cases.size() ? cases[r].partner : sound;
    // Row 9 would otherwise name itself and count under reason 4, so it points at row 8. That
    // leaves rows 4 to 9 as the six joints to gather.
    partner[9] = Entity("Bodies", 8);
    Col<uint64_t>("Loose", "jnt_partner")[0] = sound;
    ASSERT_TRUE(gather.Reserve(Ceilings(64, 64, 64)));
    ASSERT_TRUE(joints.Reserve(64));
    // The second round must give the same counts, while each warning further down is still
    // expected just once.
    for (int substep = 0; substep < 2; ++substep) {
        SCOPED_TRACE(substep);
        Gather();
        EXPECT_EQ(stats.tablesWithJoints, 2u);
        EXPECT_EQ(stats.jointRowsSeen, 11u);
        // Five rows are refused and six gathered, which accounts for all 11 rows: ten in Bodies
        // and one in Loose.
        const uint32_t want[8] = {1, 1, 1, 1, 1, 0, 0, 0};  // Loose's carrier is code 0
        for (int code = 0; code < 8; ++code) EXPECT_EQ(stats.notSolved[code], want[code]) << code;
        EXPECT_EQ(stats.jointsGathered, 6u);
        EXPECT_EQ(joints.rows.size(), 6u);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t row = uint32_t(&c - cases.data());
        EXPECT_EQ(Warned(Why(Entity("Bodies", row), c.partner, c.text)), 1);
    }
    EXPECT_EQ(Warned(Why(Entity("Loose", 0), sound,
                         "the entity carrying the joint has no physics body (a -Joint2D needs a -Collider2D on the "
                         "same entity)")),
              1);
    // The sound rows carry their ends' gather indices and the row's values.
    const JointRow2D& first = joints.rows[0];
    EXPECT_EQ(first.entity, Entity("Bodies", 4));
    EXPECT_EQ(first.bodyA, Slot("Bodies", 4));
    EXPECT_EQ(first.bodyB, Slot("Bodies", 9));
    EXPECT_EQ(first.partner, sound);

    // Once the gather leaves a row out, an end without a gathered body counts as disabled:
    // the excluded carrier, the excluded partner, the colliderless partner and carrier.
    Col<uint8_t>("Bodies", "asleep")[8] = 2;
    Gather();
    // Reason 7 takes four rows: 3, whose partner has no collider, 8, 9, whose partner is 8, and
    // the one in Loose. Rows 0, 1 and 2 keep their reasons 1, 4 and 2, because these are found
    // without a gathered body. With rows 4 to 7 still solved, 3 + 4 + 4 gives 11 again.
    const uint32_t want[8] = {0, 1, 1, 0, 1, 0, 0, 4};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(stats.notSolved[code], want[code]) << code;
    EXPECT_EQ(stats.jointsGathered, 4u);
    // A disabled end is counted but not warned about, since it is no mistake in the data.
    EXPECT_EQ(QvTest::LogCount("[WARN] [Physics2D] the joint on entity " + std::to_string(Entity("Bodies", 8))), 0);
    EXPECT_EQ(QvTest::LogCount("[WARN] [Physics2D] the joint on entity " + std::to_string(Entity("Bodies", 9))), 0);
}

TEST_F(JointGather, RowsPastTheCeilingAreCountedAndWarnedOncePerReservation) {
    const uint32_t n = 4097;
    Table("Chain", kJointColumns, n);
    uint64_t* partner = Col<uint64_t>("Chain", "jnt_partner");
    for (uint32_t r = 0; r < n; ++r) {
        Put("Chain", r, float(r % 100), float(r / 100));
        // The last row wraps round to row 0, so all 4097 joints are valid and the ceiling of 4096
        // alone can refuse one.
        partner[r] = Entity("Chain", (r + 1) % n);
    }
    // The body ceiling is well above the row count, so no joint is lost for want of a body.
    ASSERT_TRUE(gather.Reserve(Ceilings(8192, 64, 64)));
    ASSERT_TRUE(joints.Reserve(4096));
    const std::string warn =
        "[Physics2D] more joints resolved than the reserved scratch holds (4096); every joint past the cut is NOT "
        "solved. Raise PhysicsWorldCeilings2D::joints -- the mechanisms past it go limp with nothing else to say so.";
    for (int reservation = 0; reservation < 2; ++reservation) {
        for (int substep = 0; substep < 2; ++substep) {
            Gather();
            EXPECT_EQ(stats.jointsGathered, 4096u);
            EXPECT_EQ(stats.notSolved[5], 1u);
        }
        // Two substeps give one warning, and reserving again allows the next one, so the total is
        // 1 after the first round and 2 after the second.
        EXPECT_EQ(Warned(warn), reservation + 1);
        ASSERT_TRUE(joints.Reserve(4096));
    }
}

TEST_F(JointGather, AHalfDetachedTableIsSkippedWholeWithOneError) {
    Table("Bodies", kJointColumns, 2);
    Col<uint64_t>("Bodies", "jnt_partner")[0] = Entity("Bodies", 1);
    Put("Bodies", 1, 3, 0);
    // Half has bodies and a joint kind but no partner column. Its three rows are all counted under
    // reason 6, yet one error covers the table.
    Table("Half", "entity_id UINT64, pos VEC2, col_type UINT8, col_dim VEC2, inv_mass FLOAT32, jnt_kind UINT8", 3);
    Table("Other", "entity_id UINT64, pos VEC2", 2);
    ASSERT_TRUE(gather.Reserve(Ceilings(64, 64, 64)));
    ASSERT_TRUE(joints.Reserve(64));
    for (int substep = 0; substep < 2; ++substep) {
        Gather();
        EXPECT_EQ(stats.notSolved[6], 3u);
        EXPECT_EQ(stats.tablesWithJoints, 2u);
        EXPECT_EQ(stats.jointsGathered, 1u);
        // Bodies row 1 names nothing (partner 0).
        EXPECT_EQ(stats.notSolved[1], 1u);
    }
    // The manifest's empty joint shapes are listed too; a table without jnt_kind never is.
    EXPECT_TRUE(Listed("Bodies") && Listed("Half"));
    EXPECT_FALSE(Listed("Other"));
    EXPECT_EQ(Logged("[Physics2D] archetype 'Half' carries jnt_kind but not jnt_partner and entity_id, so none of its "
                     "joints can say what they join and all of them are skipped. That is the shape a half-finished "
                     "DetachJoints2D leaves behind; the preceding detach error names the entity."),
              1);
}

TEST_F(JointGather, ATableMadeLaterIsFoundThroughTheCatalogue) {
    Table("A", kJointColumns, 2);
    Col<uint64_t>("A", "jnt_partner")[0] = Entity("A", 1);
    Put("A", 1, 2, 0);
    ASSERT_TRUE(gather.Reserve(Ceilings(64, 64, 64)));
    ASSERT_TRUE(joints.Reserve(64));
    Gather();
    EXPECT_EQ(stats.jointsGathered, 1u);
    // The list remembers which state of the catalogue it was built for, and a change in that value
    // is what leads to a rebuild.
    const uint64_t listedFor = joints.tablesCatalogue;
    Gather();
    EXPECT_EQ(joints.tablesCatalogue, listedFor);  // unchanged catalogue: the list is kept
    Table("B", kJointColumns, 2);
    // This joint crosses tables, from the second row of B to the first row of A, so it needs the
    // bodies of both tables gathered.
    Col<uint64_t>("B", "jnt_partner")[1] = Entity("A", 0);
    Put("B", 0, 5, 0), Put("B", 1, 7, 0);
    Gather();
    EXPECT_NE(joints.tablesCatalogue, listedFor);
    EXPECT_TRUE(Listed("A") && Listed("B"));
    EXPECT_TRUE(std::is_sorted(joints.jointTables.begin(), joints.jointTables.end()));
    // One joint comes from each table; the other row of each has partner 0 and is refused.
    EXPECT_EQ(stats.jointsGathered, 2u);
    EXPECT_EQ(stats.tablesWithJoints, 2u);
}

}  // namespace
