// The active game camera, its listener state, free-look angles, bounds columns and the
// recompose job over real tables of the engine's store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/ManifestTables.h"
#include "Jobs/JobScheduler.h"
#include "StoreFixture.h"

namespace Qv = Oskeldar::Quorvane;
namespace DoDB = Oskeldar::Quorvane::Ecs::DoDB;
using namespace enginetest;

namespace {

using Type = Qv::ManifestColumnType;

// The table made as the engine makes its manifest tables: the CREATE TABLE text with the
// manifest's type words, run by the SQL layer's statement entry.
void CreateThroughSql(const std::string& name, const std::vector<Qv::ColumnDecl>& columns) {
    // A failed ASSERT returns from this helper only, not from the calling test. The second check
    // proves that the new table can be found by name, which the by-name column reads below depend
    // on.
    Qv::TableDecl decl;
    decl.name = name;
    decl.columns = columns;
    const std::string sql = Qv::Ecs::DoDB::BuildCreateTableSql(decl);
    ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), 1024), 0) << sql;
    ASSERT_TRUE(DoDB::TableHandle::FromName(name.c_str()).Found()) << sql;
}

// Four columns are in each layout and the flags add the rest. pos goes in before rot, so switching
// it off also moves the columns behind it, and a reader has to bind by name and not by position.
std::vector<Qv::ColumnDecl> CameraCols(bool pos, bool vel, bool editor) {
    std::vector<Qv::ColumnDecl> c = {{"fov", Type::Float32}, {"tags", Type::UInt64}, {"entity_id", Type::UInt64}};
    if (pos) c.push_back({"pos", Type::Vec3});
    c.push_back({"rot", Type::Quaternion});
    if (vel) c.push_back({"vel", Type::Vec3});
    if (editor) c.push_back({"editor_camera", Type::UInt8});
    return c;
}

// Looks the table up again on each call, so the pointer is fresh after rows were added or deleted.
// The cast is unchecked: T must match the column's declared type. Vec3 columns are reached by
// lane, as "pos_0" to "pos_2".
template <typename T> T* CameraCol(const char* table, const char* column) {
    return static_cast<T*>(DoDB::TableHandle::FromName(table).ColumnData(column));
}

// Writes the two columns that the camera search and its cache check depend on; the other columns
// of the row keep what they held.
void Fill(const char* table, uint64_t row, uint64_t entity, uint64_t tags) {
    CameraCol<uint64_t>(table, "entity_id")[row] = entity;
    CameraCol<uint64_t>(table, "tags")[row] = tags;
}

// The cached row, the last entity and the free-look angles live outside the store's tables, so a
// fresh store alone would not clear them. Each test starts with -1 for "none" in both cache values
// and with reset angles.
class ActiveCameras : public EngineStore {
protected:
    void SetUp() override {
        EngineStore::SetUp();
        Qv::SetActiveCameraRow(-1);
        Qv::SetLastActiveCameraEntity(-1);
        Qv::ResetFreeLookAngles();
    }
};

TEST_F(ActiveCameras, FirstTaggedRowStaysActiveWhileItsRowKeepsItsEntity) {
    CreateThroughSql("Cams", CameraCols(true, true, false));
    AddRows("Cams", 4);
    Fill("Cams", 0, 10, 0x1);
    Fill("Cams", 1, 11, 0x100 | 0x4);
    Fill("Cams", 2, 12, 0x100);
    Fill("Cams", 3, 13, 0x0);
    // Bit 0x100 marks an active camera. Row 0 holds 0x1 and does not count; row 1 holds 0x104 and
    // is the first match, ahead of row 2, so row 1 and its entity 11 are cached.
    EXPECT_EQ(Qv::ActiveCameraRow(), 1);
    EXPECT_EQ(Qv::LastActiveCameraEntity(), 11);
    CameraCol<uint64_t>("Cams", "tags")[0] = 0x100;  // the cache holds while row 1 keeps entity 11
    AddRows("Cams", 2);
    Fill("Cams", 4, 14, 0x100);
    EXPECT_EQ(Qv::ActiveCameraRow(), 1);
    // Takes the tag off row 0 again, so that the search after the delete has to get past it to
    // rows that are still tagged, those of entities 12 and 14.
    CameraCol<uint64_t>("Cams", "tags")[0] = 0;
    // a row deleted under the cached one: whatever moves in, the next call searches again
    ASSERT_GE(dodb_delete_row("Cams", 4, 1), 0);
    // The checks do not fix which row fills the gap. They ask for a tagged row that does not hold
    // entity 11, for a cached entity that matches that row, and for no tagged row before it.
    int64_t row = Qv::ActiveCameraRow();
    ASSERT_GE(row, 0);
    EXPECT_NE(CameraCol<uint64_t>("Cams", "entity_id")[row], 11u);
    EXPECT_TRUE(CameraCol<uint64_t>("Cams", "tags")[row] & 0x100);
    EXPECT_EQ(Qv::LastActiveCameraEntity(), int64_t(CameraCol<uint64_t>("Cams", "entity_id")[row]));
    for (int64_t r = 0; r < row; ++r) EXPECT_FALSE(CameraCol<uint64_t>("Cams", "tags")[r] & 0x100) << r;
}

TEST_F(ActiveCameras, SetRowCachesTheEntityAtIt) {
    CreateThroughSql("Cams", CameraCols(true, false, false));
    AddRows("Cams", 3);
    Fill("Cams", 0, 20, 0x100);
    Fill("Cams", 2, 22, 0);
    // Row 0 is tagged, so a search would give 0. Getting 2 shows that the set row wins through its
    // cached entity 22, with no tag needed. Once entity 23 stands there the cache fails and the
    // search falls back to row 0.
    Qv::SetActiveCameraRow(2);  // a spawned camera, untagged
    EXPECT_EQ(Qv::ActiveCameraRow(), 2);
    Fill("Cams", 2, 23, 0);  // another entity at the row
    EXPECT_EQ(Qv::ActiveCameraRow(), 0);
    Qv::SetActiveCameraRow(7);  // outside the table: no entity, so the next call searches
    EXPECT_EQ(Qv::ActiveCameraRow(), 0);
}

TEST_F(ActiveCameras, NoTableOrNoRowsGivesNoneAndClearsTheCache) {
    // With no table at all the lookup still answers -1, and the failed position call leaves the
    // caller's x at its old 1.0.
    EXPECT_EQ(Qv::FindActiveCamera().row, -1);
    float x = 1, y = 2, z = 3;
    EXPECT_FALSE(Qv::TryGetActiveCameraPosition(x, y, z));
    EXPECT_EQ(x, 1.0f);
    CreateThroughSql("Cams", CameraCols(true, false, false));
    EXPECT_EQ(Qv::FindActiveCamera().row, -1);
    AddRows("Cams", 1);
    Fill("Cams", 0, 5, 0x100);
    // This call fills the cache with row 0 and entity 5. The lookup after the delete has to drop
    // that pair, or the untagged row with the same entity at the same place would be taken as a
    // cache hit.
    EXPECT_EQ(Qv::ActiveCameraRow(), 0);
    ASSERT_GE(dodb_delete_row("Cams", 4, 0), 0);
    EXPECT_EQ(Qv::FindActiveCamera().row, -1);
    AddRows("Cams", 1);
    Fill("Cams", 0, 5, 0);  // the same entity back, untagged: the cache was cleared
    EXPECT_EQ(Qv::FindActiveCamera().row, -1);
}

TEST_F(ActiveCameras, PositionAndListenerStateCopyTheLanesThatExist) {
    struct Case {
        bool pos, vel;
    };
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
        DropAll();
        // Forget the row cached in the previous round's table; entity 9 returns at row 1 each
        // time, so an old cache could hide a search that fails.
        Qv::SetActiveCameraRow(-1);
        CreateThroughSql("Cams", CameraCols(c.pos, c.vel, false));
        AddRows("Cams", 2);
        // The active camera is row 1 and not row 0, so code that reads the first row of a lane
        // does not find the values written below.
        Fill("Cams", 1, 9, 0x100);
        if (c.pos)
            for (int k = 0; k < 3; ++k) CameraCol<float>("Cams", ("pos_" + std::to_string(k)).c_str())[1] = 1.5f + float(k);
        if (c.vel)
            for (int k = 0; k < 3; ++k) CameraCol<float>("Cams", ("vel_" + std::to_string(k)).c_str())[1] = -2.0f - float(k);
        float x = 0, y = 0, z = 0;
        SCOPED_TRACE(testing::Message() << "pos " << c.pos << " vel " << c.vel);
        EXPECT_EQ(Qv::TryGetActiveCameraPosition(x, y, z), c.pos);
        if (c.pos) {
            EXPECT_EQ(x, 1.5f);
            EXPECT_EQ(z, 3.5f);
        }
        // Lanes without a column come back as zero with their flag off. With both columns, pos is
        // 1.5, 2.5, 3.5 and vel is -2, -3, -4, hence 2.5 and -4 in the checks below.
        Qv::ActiveCameraStateRecord s = Qv::ActiveCameraState();
        EXPECT_EQ(s.hasPos, c.pos);
        EXPECT_EQ(s.hasVel, c.vel);
        EXPECT_EQ(s.pos[1], c.pos ? 2.5f : 0.0f);
        EXPECT_EQ(s.vel[2], c.vel ? -4.0f : 0.0f);
    }
    // an editor camera is not the listener
    DropAll();
    Qv::SetActiveCameraRow(-1);
    CreateThroughSql("Cams", CameraCols(true, true, true));
    AddRows("Cams", 1);
    Fill("Cams", 0, 9, 0x100);
    // The row is tagged and the table has pos and vel as in the first case above. The added
    // editor_camera column is what turns the answer to "no position".
    EXPECT_FALSE(Qv::ActiveCameraState().hasPos);
}

TEST_F(ActiveCameras, FreeLookAnglesClearTheirExtraBytes) {
    Qv::FreeLookAngles a = Qv::GetFreeLookAngles();
    EXPECT_FALSE(a.valid);
    Qv::SetFreeLookAngles(-45.5f, 170.0f);
    a = Qv::GetFreeLookAngles();
    EXPECT_EQ(a.pitch, -45.5f);
    EXPECT_EQ(a.yaw, 170.0f);
    EXPECT_TRUE(a.valid);
    // The OR of the three bytes is zero only if each of them is zero.
    EXPECT_EQ(a.extra[0] | a.extra[1] | a.extra[2], 0);
    Qv::ResetFreeLookAngles();
    a = Qv::GetFreeLookAngles();
    EXPECT_EQ(a.pitch, 0.0f);
    EXPECT_EQ(a.yaw, 0.0f);
    EXPECT_FALSE(a.valid);
}

TEST_F(ActiveCameras, BoundsColumnsDropAnUnusableCentre) {
    struct Case {
        std::vector<const char*> cols;
        bool centre, extents;
    };
    // A centre needs bsx, bsy and bsz together, and extents need bex, bey and bez together. In the
    // second case bsz is absent, so bsx must come back null although its column exists, while the
    // extents stay usable.
    const Case cases[] = {
        {{"bsx", "bsy", "bsz", "bsr", "bex", "bey", "bez"}, true, true},
        {{"bsx", "bsy", "bsr", "bex", "bey", "bez"}, false, true},
        {{"bsx", "bsz", "bsr"}, false, false},
        {{"bsx", "bsy", "bsz", "bsr", "bex", "bey"}, true, false},
    };
    for (const Case& c : cases) {
        DropAll();
        std::vector<Qv::ColumnDecl> defs = {{"entity_id", Type::UInt64}};
        // The names choose the type: bsx, bsy and bsz are Float32, while bsr (third letter r) and
        // the three be columns are Float16.
        for (const char* n : c.cols)
            defs.push_back({n, n[1] == 's' && n[2] != 'r' ? Type::Float32 : Type::Float16, false, true});
        CreateThroughSql("Movers", defs);
        AddRows("Movers", 5);
        Qv::BoundsColumns b = Qv::BindBoundsColumnsByName("Movers");
        EXPECT_EQ(b.bsx != nullptr, c.centre);
        EXPECT_EQ(b.dirty[0] != nullptr, c.centre);
        EXPECT_EQ(b.hasExtents, c.extents);
        EXPECT_EQ(b.rows, 5u);
        // bsr is bound without regard to the centre, has its own entry in dirty, and must point at
        // the table's column itself and not at a copy.
        if (b.bsr) {
            EXPECT_NE(b.dirty[3], nullptr);
            EXPECT_EQ(static_cast<void*>(b.bsr), DoDB::TableHandle::FromName("Movers").ColumnData("bsr"));
        }
    }
    EXPECT_EQ(Qv::BindBoundsColumnsByName("NoSuchTable").bsr, nullptr);
}

TEST_F(ActiveCameras, RecomposeJobOverChunksOnTheWorkersEqualsOneCall) {
    // Five full chunks of 4096 rows and a tail of 40, 20520 rows in all, so the last job gets a
    // short range.
    const uint64_t n = 5 * 4096 + 40;
    CreateThroughSql("Movers", {{"entity_id", Type::UInt64},
                                {"pos", Type::Vec3},
                                {"rot", Type::Quaternion},
                                {"sclh_0", Type::Float16},
                                {"sclh_1", Type::Float16},
                                {"sclh_2", Type::Float16},
                                {"gpu_slot", Type::UInt32},
                                {"sort_key", Type::UInt16},
                                {"tags", Type::UInt64},
                                {"bsr", Type::Float16},
                                {"bex", Type::Float16},
                                {"bey", Type::Float16},
                                {"bez", Type::Float16}});
    AddRows("Movers", n);
    DoDB::TableHandle t = DoDB::TableHandle::FromName("Movers");
    // the compounds arrive as one column per lane
    for (const char* c : {"pos_0", "pos_1", "pos_2", "rot_0", "rot_1", "rot_2", "rot_3", "sclh_0", "sclh_1", "sclh_2",
                          "gpu_slot", "sort_key", "tags", "bsr", "bex", "bey", "bez"})
        ASSERT_NE(t.ColumnData(c), nullptr) << c;
    auto F = [&](const char* c) { return static_cast<float*>(t.ColumnData(c)); };
    auto H = [&](const char* c) { return static_cast<uint16_t*>(t.ColumnData(c)); };
    for (uint64_t i = 0; i < n; ++i) {
        F("pos_0")[i] = float(i % 97), F("pos_1")[i] = -float(i % 13), F("pos_2")[i] = 0.5f * float(i % 7);
        // Degrees to radians. The quaternion below uses the half angle, which turns each row about
        // the y axis by i % 360 degrees.
        float a = float(i % 360) * 0.0174533f;
        F("rot_0")[i] = 0, F("rot_1")[i] = std::sin(a * 0.5f), F("rot_2")[i] = 0, F("rot_3")[i] = std::cos(a * 0.5f);
        // Half-float bit patterns: 1.0, 2.0, and 0.5 growing in steps of 1/2048, so the three axes
        // scale differently.
        H("sclh_0")[i] = 0x3c00, H("sclh_1")[i] = 0x4000, H("sclh_2")[i] = uint16_t(0x3800 + i % 64);
        // The low 31 bits hold the row number and the top bit is set on two rows of three.
        // slot_mask must strip that bit, or the slot would lie far beyond slot_capacity.
        static_cast<uint32_t*>(t.ColumnData("gpu_slot"))[i] = uint32_t(i) | (i % 3 ? 0x80000000u : 0);
        static_cast<uint16_t*>(t.ColumnData("sort_key"))[i] = uint16_t(i % 3);
        static_cast<uint64_t*>(t.ColumnData("tags"))[i] = 0x800 | 0x1;
    }
    const DoDBBoundsSphere spheres[3] = {{0, 0, 0, 1}, {1, 2, 3, 0.5f}, {0, 0, 0, -1}};
    // Twelve floats, 48 bytes, per matrix. Both outputs start as zeros, so entries that neither
    // run writes still compare equal.
    std::vector<float> direct(n * 12, 0), jobs(n * 12, 0);
    std::vector<uint16_t> r1[4], r2[4];
    // Each run clears bits in its own copy of the flag words; with a shared copy the second run
    // would find them already cleared.
    std::vector<uint64_t> tags1(static_cast<uint64_t*>(t.ColumnData("tags")),
                                static_cast<uint64_t*>(t.ColumnData("tags")) + n),
        tags2 = tags1;
    for (int k = 0; k < 4; ++k) r1[k].assign(n, 0), r2[k].assign(n, 0);
    // The input columns are passed from row 0 in each call, and first_row with count selects the
    // part to do. Slots equal row numbers, so chunks write to separate matrices.
    auto Args = [&](float* m, std::vector<uint16_t>* r, uint64_t* tags, uint64_t first, uint64_t count) {
        DoDBRecomposeArgs a{};
        a.pos_x = F("pos_0"), a.pos_y = F("pos_1"), a.pos_z = F("pos_2");
        a.rot_x = F("rot_0"), a.rot_y = F("rot_1"), a.rot_z = F("rot_2"), a.rot_w = F("rot_3");
        a.scale_x = H("sclh_0"), a.scale_y = H("sclh_1"), a.scale_z = H("sclh_2");
        a.slot = static_cast<uint32_t*>(t.ColumnData("gpu_slot"));
        a.slot_mask = 0x7fffffffu;
        a.slot_capacity = uint32_t(n);
        a.count = count;
        a.first_row = int32_t(first);
        a.matrices = m;
        a.radius = r[0].data(), a.extent_x = r[1].data(), a.extent_y = r[2].data(), a.extent_z = r[3].data();
        a.bounds_index = static_cast<uint16_t*>(t.ColumnData("sort_key"));
        a.bounds = spheres;
        a.bounds_count = 3;
        a.flag_words = tags;
        a.flag_clear = 0x800;
        return a;
    };
    DoDBRecomposeArgs one = Args(direct.data(), r1, tags1.data(), 0, n);
    ASSERT_EQ(dodb_world_matrix_recompose(&one), int64_t(n));
    Oskeldar::Quorvane::JobScheduler::Init(4);
    const uint32_t chunks = uint32_t((n + 4095) / 4096);
    // Starts at -1, so a chunk that did not run pulls the total below n.
    std::vector<int64_t> counts(chunks, -1);
    // The lambda holds references to locals of this test, so Wait has to come before they are read
    // or go out of scope. Chunk 5 covers rows 20480 to 20520, and each chunk writes its own
    // element of counts.
    auto h = Oskeldar::Quorvane::JobScheduler::ScheduleParallelForImpl(
        [&](uint32_t c) {
            uint64_t lo = uint64_t(c) * 4096, hi = std::min<uint64_t>(n, lo + 4096);
            DoDBRecomposeArgs a = Args(jobs.data(), r2, tags2.data(), lo, hi - lo);
            counts[c] = Qv::RecomposeWorldMatricesJob(&a);
        },
        chunks, 1, {}, {}, Oskeldar::Quorvane::JobLane::Frame);
    Oskeldar::Quorvane::JobScheduler::Wait(h);
    Oskeldar::Quorvane::JobScheduler::Shutdown();
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    EXPECT_EQ(total, int64_t(n));
    EXPECT_EQ(std::memcmp(direct.data(), jobs.data(), n * 48), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r1[k], r2[k]);
    EXPECT_EQ(tags1, tags2);
    // Row 5 started as 0x801; clearing 0x800 leaves the other bit alone.
    EXPECT_EQ(tags1[5], 0x1u);
    EXPECT_EQ(r1[0][2], 0u);  // a batch without bounds keeps the row's value
    EXPECT_EQ(Qv::RecomposeWorldMatricesJob(nullptr), -9);
}

// Time and lanes are values that floating point holds exactly, so the plain equality checks are
// valid.
TEST(ListenerLatch, StoresTheSampleAndReturnsItsVelocity) {
    Qv::ListenerSample s;
    const float p[3] = {1, 2, 3}, v[3] = {-1, 0.5f, 4};
    const float* got = Qv::LatchListenerSample(s, p, 12.25, v);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.time, 12.25);
    EXPECT_EQ(s.pos[2], 3.0f);
    EXPECT_EQ(got[0], -1.0f);
    EXPECT_EQ(got[2], 4.0f);
}

}  // namespace
