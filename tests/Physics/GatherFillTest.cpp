// The slot fill from table rows, the range bounds, the velocity write-back into DoDB and
// the split velocities handed to the pending store; the fill fanned out over 4 workers
// gives the lanes of the one-thread fill bit for bit.
#include <bit>
#include <cmath>
#include <limits>

#include "GatherFixture.h"

namespace gathertest {
namespace {

using Fill = GatherFixture;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every lane's bytes, for comparing two fills.
std::vector<std::vector<uint8_t>> LaneBytes(const BodyScratch2D& s) {
    // Raw bytes are compared because float equality would treat 0 and -0 as the same and a NaN as
    // different from itself. The order of the add calls fixes the lane number in a failure: 0 is
    // posX and 26 is shape.
    std::vector<std::vector<uint8_t>> out;
    // A generic lambda, since the lanes hold elements of different sizes and the byte count has to
    // follow each one.
    const auto add = [&](const auto& lane) {
        const auto* p = reinterpret_cast<const uint8_t*>(lane.data());
        out.emplace_back(p, p + lane.size() * sizeof(lane[0]));
    };
    for (const auto* lane : {&s.posX, &s.posY, &s.velX, &s.velY, &s.angVelZ, &s.invMass, &s.invInertia, &s.friction,
                             &s.restitution, &s.radius, &s.halfWidth, &s.halfHeight, &s.cosAngle, &s.sinAngle,
                             &s.quatW, &s.quatZ, &s.aabbMinX, &s.aabbMinY, &s.aabbMaxX, &s.aabbMaxY, &s.centerX,
                             &s.centerY, &s.gatheredVelX, &s.gatheredVelY, &s.gatheredAngVel, &s.auxLane})
        add(*lane);
    add(s.shape);
    add(s.halfExtentX);
    add(s.halfExtentY);
    add(s.sourceIndex);
    add(s.sourceRow);
    add(s.entityId);
    add(s.bodyFlags);
    add(s.materialId);
    add(s.colliderFlags);
    return out;
}

// Each row changes one thing from the default body, so a wrong value in the case table points to
// one rule of the fill.
TEST_F(Fill, RowsBecomeLaneValues) {
    Table("Bodies", kBodyColumns, 8);
    Table("NoRot", "entity_id UINT64, pos VEC2, col_type UINT8, col_dim VEC2, inv_mass FLOAT32", 1);
    Table("OddRot", "entity_id UINT64, pos VEC2, rot UINT32, col_type UINT8, col_dim VEC2, inv_mass FLOAT32", 1);
    Table("Statics", kStaticColumns, 1);
    PhysicsMaterial2D* materials = PhysicsMaterials2D::Table();
    materials[0].friction = 0.3f;
    materials[8].friction = 0.9f;  // 40 must not wrap onto entry 8
    materials[3] = {1000.0f, 0.7f, 0.6f};
    const std::string b = "Bodies";
    uint8_t* type = Col<uint8_t>(b, "col_type");
    float *dim0 = Col<float>(b, "col_dim_0"), *dim1 = Col<float>(b, "col_dim_1");
    float *off0 = Col<float>(b, "col_off_0"), *mass = Col<float>(b, "inv_mass");
    uint16_t* rot = Col<uint16_t>(b, "rot");
    // A box with half sides 2 and 1, turned by 16384 of the 65536 steps in a full turn, which is
    // 90 degrees. Its bounds must therefore come out with half extents 1 and 2.
    type[0] = 1, dim0[0] = 2.0f, dim1[0] = 1.0f, rot[0] = 16384;
    dim0[1] = 0.1f;
    // Inverse mass 0.5 is 2 kg, so a disc of radius 1 has inertia 0.5 * 2 * 1 = 1, and the inverse
    // is 1.
    mass[2] = 0.5f, dim0[2] = 1.0f;
    // The same disc with its centre 1 m from the body origin gains 2 * 1 * 1, so inertia is 3 and
    // the inverse is 1/3.
    mass[3] = 0.5f, dim0[3] = 1.0f, off0[3] = 1.0f;
    // This flag removes the rotation only: row 4 keeps inverse mass 1 but gets zero inverse
    // inertia. The sleeping row after it loses both and acts as static.
    Col<uint32_t>(b, "body_flags")[4] = 2;
    Col<uint8_t>(b, "asleep")[5] = 1;
    Col<uint32_t>(b, "col_mat")[6] = 40;
    Col<uint32_t>(b, "col_mat")[7] = 3;
    // NaN in an override means "not set", so friction comes from material 3 as 0.7. The zero on
    // the next line is a real value and beats the material's 0.6.
    Col<float>(b, "ovr_friction")[7] = kNaN;
    Col<float>(b, "ovr_restitution")[7] = 0.0f;
    // OddRot stores its rotation as a 32-bit column, which the fill does not read as an angle. The
    // body stays unturned with cosine 1 and has no inverse inertia.
    Col<uint32_t>("OddRot", "rot")[0] = 16384;
    ASSERT_TRUE(gather.Reserve(Ceilings(16, 4, 4)));
    gather.BuildUntracked();
    const BodyScratch2D& s = gather.scratch;

    const uint32_t box = Slot(b, 0);
    // The gap between 1 and the next float. Half extents are recovered by subtracting bounds, so
    // they may be off by about one rounding step.
    const float ulp1 = std::nextafter(1.0f, 2.0f) - 1.0f;
    EXPECT_NEAR((s.aabbMaxX[box] - s.aabbMinX[box]) * 0.5f, 1.0f, ulp1);
    EXPECT_NEAR((s.aabbMaxY[box] - s.aabbMinY[box]) * 0.5f, 2.0f, 2 * ulp1);
    EXPECT_EQ(s.centerX[box], 0.0f);
    EXPECT_EQ(s.halfWidth[box], 2.0f);
    EXPECT_EQ(s.radius[box], 0.0f);
    // The quaternion holds half the angle: the sine of 45 degrees is the square root of 0.5.
    EXPECT_NEAR(s.quatZ[box], std::sqrt(0.5f), 1e-6f);
    // Half extents are 16-bit floats rounded up. 0x2E66 is just under 0.1 and 0x2E67 just over, so
    // the stored extent never falls short of the shape.
    EXPECT_EQ(s.halfExtentX[Slot(b, 1)], 0x2E67);
    EXPECT_EQ(s.radius[Slot(b, 1)], 0.1f);
    const struct {
        const char* table;
        uint32_t row;
        float invMass, invInertia, friction, restitution;
    } cases[] = {
        {"Bodies", 2, 0.5f, 1.0f, 0.3f, 0.0f},        {"Bodies", 3, 0.5f, 1.0f / 3.0f, 0.3f, 0.0f},
        {"Bodies", 4, 1.0f, 0.0f, 0.3f, 0.0f},        {"Bodies", 5, 0.0f, 0.0f, 0.3f, 0.0f},
        {"Bodies", 6, 1.0f, 8.0f, 0.3f, 0.0f},        {"Bodies", 7, 1.0f, 8.0f, 0.7f, 0.0f},
        {"NoRot", 0, 1.0f, 0.0f, 0.3f, 0.0f},         {"OddRot", 0, 1.0f, 0.0f, 0.3f, 0.0f},
        {"Statics", 0, 0.0f, 0.0f, 0.3f, 0.0f},
    };
    for (const auto& c : cases) {
        const uint32_t i = Slot(c.table, c.row);
        // Stops the test before a slot outside the lanes is used as an index.
        ASSERT_LT(i, s.size()) << c.table << c.row;
        EXPECT_EQ(s.invMass[i], c.invMass) << c.table << c.row;
        EXPECT_NEAR(s.invInertia[i], c.invInertia, 1e-6f) << c.table << c.row;
        EXPECT_EQ(s.friction[i], c.friction) << c.table << c.row;
        EXPECT_EQ(s.restitution[i], c.restitution) << c.table << c.row;
        EXPECT_EQ(s.aabbMinZ[i], -0.5f);
        EXPECT_EQ(s.aabbMaxZ[i], 0.5f);
        EXPECT_EQ(s.halfExtentZ[i], 0x3800);
        EXPECT_EQ(s.auxLane[i], 10000.0f);
        EXPECT_EQ(s.entityId[i], Entity(c.table, c.row));
    }
    EXPECT_EQ(s.cosAngle[Slot("OddRot", 0)], 1.0f);
    EXPECT_EQ(Logged("[Physics2D] bodies in archetype 'NoRot' (and possibly others) carry no `rot` column, so their "
                     "orientation can neither be STORED nor ADVANCED: they are simulated with zero angular inertia so "
                     "they never roll or tip, and any angular velocity they were authored with turns nothing. The 2D "
                     "transform archetype that carries `rot` is Sprite2DDynamic; PointMover2D does not. If that is "
                     "what you meant, author `fixedrotation` and leave the angular velocity at zero."),
              1);
    // The lane keeps the authored 40, although friction for that row fell back to entry 0 and its
    // 0.3.
    EXPECT_EQ(s.materialId[Slot(b, 6)], 40u);
    EXPECT_EQ(s.quatW[Slot("Statics", 0)], 1.0f);
}

TEST_F(Fill, RangeBoundsCoverTheirSlotsAndEmptyRangesHaveNone) {
    Table("Bodies", kBodyColumns, 2);
    Put("Bodies", 0, -3.0f, 1.0f);
    Put("Bodies", 1, 4.0f, 9.0f);
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 4)));
    gather.BuildUntracked();
    ASSERT_EQ(gather.awakeRanges.size(), 1u);
    const GatherRange2D& a = gather.awakeRanges[0];
    EXPECT_EQ(a.hasBounds, 1);
    // The circles have radius 0.5, so the lowest x is -3 - 0.5 and the highest y is 9 + 0.5.
    EXPECT_EQ(a.minX, -3.5f);
    EXPECT_EQ(a.maxY, 9.5f);
    // This hand-made range covers no slots. It must come back with hasBounds at 0 and plain zero
    // bounds, not leftover extremes from a minimum and maximum search.
    gather.staticRanges.push_back({8, 0, 1, 0, 7});
    gather.ComputeRangeBounds();
    EXPECT_EQ(gather.staticRanges[0].hasBounds, 0);
    EXPECT_EQ(gather.staticRanges[0].maxX, 0.0f);
}

// A box meets circles as a slab deeper than its half sides, so a circle deep inside a box
// wider than the default depth is pushed out in the plane, never along z.
TEST_F(Fill, BoxesMeetCirclesAsSlabsDeeperThanTheirSides) {
    Table("Bodies", kBodyColumns, 2);
    Col<uint8_t>("Bodies", "col_type")[0] = 1;
    Col<float>("Bodies", "col_dim_0")[0] = 30000.0f;
    Col<float>("Bodies", "col_dim_1")[0] = 5.0f;
    Col<float>("Bodies", "col_dim_0")[1] = 1.0f;
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 4)));
    gather.BuildUntracked();
    // Twice the larger half side: 2 * 30000 = 60000. The circle in the other row keeps the default
    // depth.
    EXPECT_EQ(gather.scratch.auxLane[Slot("Bodies", 0)], 60000.0f);
    EXPECT_EQ(gather.scratch.auxLane[Slot("Bodies", 1)], BodyScratch2D::kBoxHalfDepth);
}

TEST_F(Fill, WriteBackAddsTheSolvedChangeOnTopOfDoDB) {
    Table("Bodies", kBodyColumns, 3);
    Table("Statics", kStaticColumns, 1);
    Col<uint8_t>("Bodies", "asleep")[2] = 1;
    float* vx = Col<float>("Bodies", "vel_0");
    float* w = Col<float>("Bodies", "ang_vel");
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 4)));
    gather.BuildUntracked();
    BodyScratch2D& s = gather.scratch;
    const uint32_t a = Slot("Bodies", 0), sleeping = Slot("Bodies", 2), still = Slot("Statics", 0);
    // Stands for another writer that changes the velocity between gather and scatter. The solver
    // has changed nothing yet, so the first scatter must leave the 5 in place.
    vx[0] = 5.0f;  // written after the gather
    gather.ScatterVelocities();
    EXPECT_EQ(vx[0], 5.0f);
    // The scatter adds the slot's velocity minus its gathered value: 5 + 1 = 6. Copying the slot
    // would give 1 and lose the other write.
    s.velX[a] += 1.0f;
    s.angVelZ[a] = 2.0f;
    // Sleeping and static slots are not written back, so row 2 still reads 0 below even though its
    // slot was changed.
    s.velX[sleeping] = 7.0f;
    s.velX[still] = 7.0f;
    gather.ScatterVelocities();
    EXPECT_EQ(vx[0], 6.0f);
    EXPECT_EQ(w[0], 2.0f);
    EXPECT_EQ(vx[2], 0.0f);
    // Setting the slot back to its gathered values makes the change zero, so the next scatter does
    // not add the same 1 again.
    s.velX[a] = s.gatheredVelX[a];
    s.angVelZ[a] = s.gatheredAngVel[a];
    // A NaN must reach the table and not be dropped as "no change". Only y is affected, and x
    // stays at 6.
    s.velY[a] = kNaN;
    gather.ScatterVelocities();
    EXPECT_TRUE(std::isnan(Col<float>("Bodies", "vel_1")[0]));
    EXPECT_EQ(vx[0], 6.0f);
}

TEST_F(Fill, ADirtyVelocityIsGatheredButNeverWritten) {
    Table("Movers", "entity_id UINT64, pos VEC2, vel VEC2 DIRTY, col_type UINT8, inv_mass FLOAT32", 1);
    Col<float>("Movers", "vel_0")[0] = 3.0f;
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 4)));
    // Three gathers, but the refused write pointer is reported once.
    for (int i = 0; i < 3; ++i) gather.BuildUntracked();
    const std::string w1 =
        "[Physics2D] DoDB refused a WRITE pointer for `Movers`'s velocity while the read pointer resolved, so the "
        "scatter writes nothing back for every body in this archetype -- and the solve still runs, so contacts, "
        "pairs, substeps and phaseMs all stay healthy. A DIRTY-declared column is the reason it refuses; that column "
        "needs the dirty-marking write path, not this one.";
    EXPECT_EQ(Logged(w1), 1);
    const uint32_t i = Slot("Movers", 0);
    ASSERT_EQ(i, 0u);
    EXPECT_EQ(gather.scratch.velX[i], 3.0f);
    // The slot can be read and solved like any other. Only the way back is closed, so the table
    // keeps its 3.
    gather.scratch.velX[i] = 10.0f;
    gather.ScatterVelocities();
    EXPECT_EQ(Col<float>("Movers", "vel_0")[0], 3.0f);
}

TEST_F(Fill, RestingBodiesKeepTheirSplitVelocitiesOutOfTheStore) {
    Table("Bodies", kBodyColumns, 2);
    ASSERT_TRUE(gather.Reserve(Ceilings(4, 4, 4)));
    gather.BuildUntracked();
    BodyScratch2D& s = gather.scratch;
    s.splitVelX[0] = 1.0f;
    s.splitVelY[1] = 2.0f;
    // The list is matched by slot and entity together. Slot 0 names its own entity and counts as
    // resting, while slot 1 names a different one and keeps its correction.
    const uint64_t resting[2] = {Entity("Bodies", 0), Entity("Bodies", 0)};  // slot 1 names another entity
    gather.ScatterPositionCorrections(resting, 2);
    Physics2D::PendingCorrections* p = Physics2D::FindPendingCorrections("Bodies");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->vx[0], 0.0f);
    EXPECT_EQ(p->vy[1], 2.0f);
    // Now the only correction left belongs to the resting slot, so there is nothing to hand over
    // and the store must have no entry for the table.
    s.splitVelY[1] = 0.0f;
    gather.ScatterPositionCorrections(resting, 2);
    EXPECT_EQ(Physics2D::FindPendingCorrections("Bodies"), nullptr);
    s.ClearSplitVelocities();
    EXPECT_EQ(s.splitVelX[0], 0.0f);
    EXPECT_EQ(s.splitWritten, 0);
}

// Rows whose lanes all differ from row to row.
void Vary(GatherFixture& f, const std::string& table, uint32_t rows) {
    uint16_t* rot = f.Col<uint16_t>(table, "rot");
    float* dim = f.Col<float>(table, "col_dim_0");
    uint8_t* type = f.Col<uint8_t>(table, "col_type");
    for (uint32_t r = 0; r < rows; ++r) {
        f.Put(table, r, float(r) * 0.37f, float(r % 97) * -1.3f);
        // The angle wraps at 65536: row 501 gives 65631, which is stored as 95.
        rot[r] = uint16_t(r * 131);
        // The cycles of 13, 97 and 2 do not divide evenly into 1024-row chunks, apart from the 2,
        // so a chunk written at the wrong offset shows up in the lanes.
        dim[r] = 0.1f + float(r % 13) * 0.05f;
        type[r] = uint8_t(r % 2);
    }
}

TEST_F(Fill, LargeFillsFanOutInChunksWithTheSameLanes) {
    const struct {
        uint32_t rows, items;
    } cases[] = {{16383, 0}, {16384, 16}};
    // 16383 rows stay on one thread even with workers running, and one more row splits the fill
    // into 16 items of 1024.
    for (const auto& c : cases) {
        // Removes the previous case's rows, which would otherwise be gathered as well.
        scenerowstest::DropAllTables();
        Table("Many", kBodyColumns, c.rows);
        Vary(*this, "Many", c.rows);
        ASSERT_TRUE(gather.Reserve(Ceilings(16384, 16, 16)));
        // No workers exist yet, so this fill runs on one thread and supplies the lanes to compare
        // against.
        const GatherReport2D alone = gather.BuildUntracked();
        EXPECT_EQ(alone.fillItems, 0u);
        const auto expected = LaneBytes(gather.scratch);
        JobScheduler::Init(4);
        ASSERT_EQ(JobScheduler::WorkerCount(), 4u);
        // A second gather with its own scratch, so the parallel lanes cannot match merely because
        // they were left over from the first fill.
        Gather2D parallel;
        ASSERT_TRUE(parallel.Reserve(Ceilings(16384, 16, 16)));
        const GatherReport2D r = parallel.BuildUntracked();
        JobScheduler::Shutdown();
        EXPECT_EQ(r.fillItems, c.items) << c.rows;
        EXPECT_EQ(parallel.rowsFilled, c.rows);
        // The item list is read only when the report says items were used. Otherwise the loop runs
        // over an empty vector.
        for (const FillItem2D& item : r.fillItems ? parallel.fillItems : std::vector<FillItem2D>{})
            EXPECT_EQ(item.endRow - item.firstRow, 1024u) << item.firstRow;
        const auto got = LaneBytes(parallel.scratch);
        ASSERT_EQ(got.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a failure down to the lane number and row count,
        // without printing the bytes.
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == expected[k]) << "lane " << k << ", " << c.rows;
    }
}

}  // namespace
}  // namespace gathertest
