// One entity's transform, tags and bounds through every row it owns, in tables that carry
// some of the bridge's columns and lack others, with world matrices written to and read
// from the GPU instance tables on lavapipe (every slot checked in the GPU buffer).
#include <cmath>
#include <random>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/EntityRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Rendering/Transforms/WorldTransforms.h"
#include "Rendering/GpuInstanceTable.h"
#include "SceneRowsGpuFixture.h"
#include "Host/TrsMatrix.h"

using namespace Oskeldar::Quorvane;
namespace B = Oskeldar::Quorvane::Ecs::DoDB;
namespace H = Oskeldar::Quorvane::Ecs::Hierarchy;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
using GMath::f32m4x4;
using GMath::f32x3;
using GMath::Quaternion;
using scenerowstest::AddRow;
using scenerowstest::Cell;
using scenerowstest::F;
using scenerowstest::GpuRecord;

namespace {

// Mover and MoverB are mover tables (pos as three lanes, sort_key, tags) with the link
// columns; Shadow carries pos, a slot and tags but no sort_key (no mover); Flat has two position lanes only;
// Halves keeps only the half-precision scale; Box has the bounds without a centre; Cut
// lacks bez; Wide has generic columns of two widths.
const char* const kTransformBridgeManifest =
    "archetypes:\n"
    "  Mover:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      rot: QUATERNION\n"
    "      scale_0: FLOAT32\n      scale_1: FLOAT32\n      scale_2: FLOAT32\n      sort_key: UINT16\n"
    "      tags: UINT64\n      gpu_slot: UINT32\n      parent: UINT64\n      depth: INT32\n"
    "      bsx: FLOAT32\n      bsy: FLOAT32\n      bsz: FLOAT32\n"
    "      bsr: FLOAT16\n      bex: FLOAT16\n      bey: FLOAT16\n      bez: FLOAT16\n"
    "  MoverB:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      sort_key: UINT16\n      tags: UINT64\n"
    "      gpu_slot: UINT32\n"
    "  Shadow:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      gpu_slot: UINT32\n      tags: UINT64\n"
    "  Flat:\n    columns:\n      entity_id: UINT64\n      pos_0: FLOAT32\n      pos_1: FLOAT32\n"
    "  Halves:\n    columns:\n      entity_id: UINT64\n      sclh_0: FLOAT16\n      sclh_1: FLOAT16\n"
    "      sclh_2: FLOAT16\n"
    "  Box:\n    columns:\n      entity_id: UINT64\n      bsr: FLOAT16\n      bex: FLOAT16\n      bey: FLOAT16\n"
    "      bez: FLOAT16\n"
    "  Cut:\n    columns:\n      entity_id: UINT64\n      bsx: FLOAT32\n      bsy: FLOAT32\n      bsz: FLOAT32\n"
    "      bsr: FLOAT16\n      bex: FLOAT16\n      bey: FLOAT16\n"
    "  Wide:\n    columns:\n      entity_id: UINT64\n      c: UINT32\n      k: UINT16\n";

EngineManifest BridgeManifest() { return scenerowstest::ManifestFromText(kTransformBridgeManifest); }

// Writes straight into the cells of one table, past the bridge, so that two tables can disagree
// about the same entity. The table must have all three lanes.
void SetPosition(const char* table, uint64_t entity, float x, float y, float z) {
    *Cell<float>(table, "pos_0", entity) = x;
    *Cell<float>(table, "pos_1", entity) = y;
    *Cell<float>(table, "pos_2", entity) = z;
}

// The matrix of the formula, written out here from its rows.
f32m4x4 Trs(const f32x3& p, const Quaternion& q, const f32x3& s) {
    // Row-vector form: rows 0 to 2 are the rotated axes, each multiplied by its own scale, and row
    // 3 is the position. For a quarter turn about z (z = w = sqrt(0.5)) and scale 2, row 0 becomes
    // 2 * (1 - 1), 2 * 1, 0, which is (0, 2, 0). The quaternion must have unit length.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    f32m4x4 m;
    const float rows[4][4] = {
        {s.x * (1 - 2 * (y * y + z * z)), s.x * 2 * (x * y + z * w), s.x * 2 * (x * z - y * w), 0},
        {s.y * 2 * (x * y - z * w), s.y * (1 - 2 * (x * x + z * z)), s.y * 2 * (y * z + x * w), 0},
        {s.z * 2 * (x * z + y * w), s.z * 2 * (y * z - x * w), s.z * (1 - 2 * (x * x + y * y)), 0},
        {p.x, p.y, p.z, 1}};
    std::memcpy(m.m, rows, sizeof(m.m));
    return m;
}

// Lays the matrix out as the 12 floats of a GPU record: the transpose, without the constant fourth
// column. Each group of four holds one coordinate of the three axes and then of the position, so
// float 3 is the x translation.
std::vector<float> RecordOf(const f32m4x4& m) {
    std::vector<float> r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.push_back(m.at(col, row));
    return r;
}

// Compares all 16 elements, the constant column included. A tolerance of 0 asks for equal values.
void TransformBridgeExpectNear(const f32m4x4& a, const f32m4x4& b, float tolerance, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << what << " element " << i;
}

class TransformBridge : public scenerowstest::GpuSceneRows {
public:
    // The device is started once for the whole suite, while the tables are made anew for each
    // test.
    static void SetUpTestSuite() { StartDevice([] { Git::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        ASSERT_EQ(DeferredTables::ApplyManifest(BridgeManifest(), {}).failed, 0u);
        // The hierarchy has its own state beside the tables and the tests reuse small entity ids,
        // so it is cleared before and after a test.
        H::Clear();
    }
    void TearDown() override {
        H::Clear();
        GpuSceneRows::TearDown();
    }
};

TEST_F(TransformBridge, PositionPushWritesEveryRowAndReadTakesTheFirstListed) {
    AddRow("Mover", 5);
    AddRow("Shadow", 5);
    AddRow("Flat", 5);
    // One push has to reach three tables, among them Flat, which lacks pos_2 and takes the other
    // two lanes.
    B::PushEntityPositionToDoDB(5, {1, 2, 3});
    for (const char* table : {"Mover", "Shadow"}) {
        EXPECT_EQ(F(table, "pos_0", 5), 1.0f) << table;
        EXPECT_EQ(F(table, "pos_1", 5), 2.0f) << table;
        EXPECT_EQ(F(table, "pos_2", 5), 3.0f) << table;
    }
    EXPECT_EQ(F("Flat", "pos_0", 5), 1.0f);  // the two lanes it has
    EXPECT_EQ(F("Flat", "pos_1", 5), 2.0f);

    // Different values per table reveal which row a later read came from.
    SetPosition("Mover", 5, 10, 11, 12);
    SetPosition("Shadow", 5, 20, 21, 22);
    std::vector<std::string> order;
    // The order in which an entity's rows are listed is asked for, not assumed. The read must take
    // the first listed table with three lanes, so Flat is passed over wherever it stands.
    Ecs::DoDB::ForEachEntityRow(5, [&](const char* t, uint32_t) { order.emplace_back(t); });
    ASSERT_EQ(order.size(), 3u);
    std::string first;
    for (const std::string& t : order)
        if (t != "Flat") {
            first = t;
            break;
        }
    f32x3 p{-1, -1, -1};
    ASSERT_TRUE(B::TryReadEntityPositionFromDoDB(5, p));
    EXPECT_EQ(p.x, F(first.c_str(), "pos_0", 5)) << first;
    EXPECT_EQ(p.z, F(first.c_str(), "pos_2", 5)) << first;

    // Only the two-lane table: nothing complete to read, the out stays.
    AddRow("Flat", 6);
    p = {-1, -1, -1};
    EXPECT_FALSE(B::TryReadEntityPositionFromDoDB(6, p));
    EXPECT_EQ(p.x, -1.0f);
    EXPECT_FALSE(B::TryReadEntityPositionFromDoDB(999, p));  // no rows
}

TEST_F(TransformBridge, RotationAndScaleInBothPrecisions) {
    AddRow("Mover", 3);
    AddRow("Halves", 4);
    // This quaternion has a squared length of 0.95. It comes back with the same x and w, so
    // neither the push nor the read normalises it.
    B::PushEntityRotationToDoDB(3, {0.1f, 0.2f, 0.3f, 0.9f});
    Quaternion q;
    ASSERT_TRUE(B::TryReadEntityRotationFromDoDB(3, q));
    EXPECT_EQ(q.x, 0.1f);
    EXPECT_EQ(q.w, 0.9f);
    // Halves has a row for entity 4 but no rotation columns, and a row without them is no source.
    EXPECT_FALSE(B::TryReadEntityRotationFromDoDB(4, q));

    // 1 + 2^-11 and 1 + 3 * 2^-11 lie half-way between halves: ties go to the even one.
    const f32x3 scale{1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, -2.5f};
    B::PushEntityScaleToDoDB(4, scale);
    // Halves just above 1 are 2^-10 apart. The first value lies between 0x3C00 and 0x3C01 and goes
    // to the even 0x3C00; the second lies between 0x3C01 and 0x3C02 and goes up to 0x3C02, which
    // reads back as 1 + 2^-9.
    EXPECT_EQ(*Cell<uint16_t>("Halves", "sclh_0", 4), 0x3C00);
    EXPECT_EQ(*Cell<uint16_t>("Halves", "sclh_1", 4), 0x3C02);
    // -2.5 is exactly a half, so it survives the round trip unchanged.
    EXPECT_EQ(*Cell<uint16_t>("Halves", "sclh_2", 4), 0xC100);
    f32x3 s;
    ASSERT_TRUE(B::TryReadEntityScaleFromDoDB(4, s));
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 1.0f + 0x1p-9f);
    EXPECT_EQ(s.z, -2.5f);

    B::PushEntityScaleToDoDB(3, scale);  // full precision where the table has it
    ASSERT_TRUE(B::TryReadEntityScaleFromDoDB(3, s));
    EXPECT_EQ(s.x, scale.x);
    EXPECT_EQ(s.y, scale.y);
}

TEST_F(TransformBridge, WorldBoundsRoundTheirHalvesUp) {
    // Bounds go in as min and max; expected are the centre as floats, then the radius and the half
    // extents as bits of halves. The box from (-3, -4, 1) to (3, 4, 1) has half extents 3, 4 and
    // 0, hence a radius of 5 before the margin. Halves are rounded up because a stored bound
    // smaller than the real one could get a visible entity culled.
    struct Case {
        f32x3 min, max;
        f32x3 centre;
        uint16_t bsr, bex, bey, bez;
    };
    // 5 x 1.0001 stores 5.00390625 (0x4501), the next half above 5; 0.1 is not a half, so
    // its extent stores 0x2E67 rather than the nearer 0x2E66 below it.
    const Case cases[] = {
        {{2, -3, 7}, {2, -3, 7}, {2, -3, 7}, 0, 0, 0, 0},
        {{-3, -4, 1}, {3, 4, 1}, {0, 0, 1}, 0x4501, 0x4200, 0x4400, 0},
        {{0, 0, 0}, {0.2f, 0, 0}, {0.1f, 0, 0}, 0x2E67, 0x2E67, 0, 0},
    };
    AddRow("Mover", 8);
    AddRow("Box", 8);
    AddRow("Cut", 8);
    for (const Case& c : cases) {
        // The same call meets three kinds of row: Mover takes everything, Box takes the radius and
        // extents without a centre, and Cut takes nothing.
        B::PushEntityWorldAabbToDoDB(8, c.min, c.max);
        EXPECT_EQ(F("Mover", "bsx", 8), c.centre.x);
        EXPECT_EQ(F("Mover", "bsy", 8), c.centre.y);
        EXPECT_EQ(F("Mover", "bsz", 8), c.centre.z);
        for (const char* table : {"Mover", "Box"}) {
            EXPECT_EQ(*Cell<uint16_t>(table, "bsr", 8), c.bsr) << table;
            EXPECT_EQ(*Cell<uint16_t>(table, "bex", 8), c.bex) << table;
            EXPECT_EQ(*Cell<uint16_t>(table, "bey", 8), c.bey) << table;
            EXPECT_EQ(*Cell<uint16_t>(table, "bez", 8), c.bez) << table;
        }
        // Without bez the row is abandoned, centre included.
        EXPECT_EQ(F("Cut", "bsx", 8), 0.0f);
        EXPECT_EQ(*Cell<uint16_t>("Cut", "bsr", 8), 0);
    }
    // Halves between 4 and 8 are 0.00390625 apart. The widened radius 5.0005 lies between 0x4500,
    // which is 5, and 0x4501, so only the upper one encloses it.
    EXPECT_GE(dodb_half_to_float(0x4501), 5.0f * 1.0001f);
    EXPECT_LT(dodb_half_to_float(0x4500), 5.0f * 1.0001f);
}

TEST_F(TransformBridge, TagsSortKeysAndGenericCells) {
    AddRow("Mover", 9);
    AddRow("Wide", 9);
    B::PushEntityTagBitToDoDB(9, 75, true);  // 75 & 63 = 11
    uint64_t tags = 0;
    ASSERT_TRUE(B::TryReadEntityTagsFromDoDB(9, tags));
    EXPECT_EQ(tags, 0x800u);
    // Bit 0 is set while bit 11 still stands, then bit 11 is cleared, leaving 1. Both pushes must
    // therefore change their own bit and keep the rest.
    B::PushEntityTagBitToDoDB(9, 0, true);
    B::PushEntityTagBitToDoDB(9, 11, false);
    ASSERT_TRUE(B::TryReadEntityTagsFromDoDB(9, tags));
    EXPECT_EQ(tags, 1u);

    // 65535 is the largest value the UINT16 column holds; it comes back widened to 32 bits.
    B::PushEntitySortKeyToDoDB(9, 65535);
    uint32_t key = 0;
    ASSERT_TRUE(B::TryReadEntitySortKeyFromDoDB(9, key));
    EXPECT_EQ(key, 65535u);

    // The entity's Mover row has no column k, which does not stop the push from succeeding through
    // Wide.
    EXPECT_TRUE(B::PushEntityU16ToDoDB(9, "k", 0xBEEF));
    uint16_t k = 0;
    ASSERT_TRUE(B::TryReadEntityU16FromDoDB(9, "k", k));
    EXPECT_EQ(k, 0xBEEF);
    EXPECT_TRUE(B::PushEntityU32ToDoDB(9, "c", 0x12345678));
    EXPECT_EQ(*Cell<uint32_t>("Wide", "c", 9), 0x12345678u);

    const std::string refusal =
        "[WARN] [#1212] REFUSED generic access to 'Wide.c': the column stores 4 B per row, the caller's type is 2 B. A "
        "generic read or write must match the column width.";
    // Here the column is wider than the caller's type. A two-byte write would replace half of the
    // value, so the cell must still hold 0x12345678 afterwards.
    EXPECT_FALSE(B::PushEntityU16ToDoDB(9, "c", 7));
    EXPECT_FALSE(B::TryReadEntityU16FromDoDB(9, "c", k));
    EXPECT_EQ(*Cell<uint32_t>("Wide", "c", 9), 0x12345678u);
    static bool logged = false;  // once per process: a repeat of the run stays silent
    EXPECT_EQ(QvTest::LogCount(refusal), logged ? 0 : 1);
    logged = true;
    // The opposite mismatch: four bytes written to a two-byte column would run into the next row.
    EXPECT_FALSE(B::PushEntityU32ToDoDB(9, "k", 7));
    EXPECT_FALSE(B::PushEntityU16ToDoDB(12345, "k", 7));  // no rows

    // The hooks hold nothing, and no play session runs here.
    B::ClearBridgeMap();
    B::ClearSwitchCache();
    B::ClearLoadCache();
    B::ForgetLoadCacheEntry(9);
    B::ClearPlayCache();
    PlaySession::ClearActive();
    EXPECT_FALSE(PlaySession::IsActive());
    // The tags are still readable after the clearing calls, since they live in the table.
    EXPECT_TRUE(B::TryReadEntityTagsFromDoDB(9, tags));

    // A null part turns into a question mark, so a log line can be built without both names.
    EXPECT_EQ(B::QualifiedColumnName("T", "c"), "T.c");
    EXPECT_EQ(B::QualifiedColumnName(nullptr, "c"), "?.c");
    EXPECT_EQ(B::QualifiedColumnName("T", nullptr), "T.?");
}

TEST_F(TransformBridge, RefusalIsLoggedOncePerQualifiedName) {
    static int run = 0;  // a fresh name for each repeat of the program's run
    const std::string table = "Fresh" + std::to_string(run++);
    const std::string line = "[WARN] [#1212] REFUSED generic access to '" + table +
                             ".c': the column stores 4 B per row, the caller's type is 2 B. A generic read or write "
                             "must match the column width.";
    // The widths are passed in, so no such table has to exist. The repeated call for column c adds
    // no line, while column d, being another qualified name, gets its own.
    B::CheckGenericAccessWidth(table.c_str(), "c", 4, 2);
    B::CheckGenericAccessWidth(table.c_str(), "c", 4, 2);
    B::CheckGenericAccessWidth(table.c_str(), "d", 4, 2);
    EXPECT_EQ(QvTest::LogCount(line), 1);
    EXPECT_EQ(QvTest::LogCount("[WARN] [#1212] REFUSED generic access to '" + table +
                               ".d': the column stores 4 B per row, the caller's type is 2 B. A generic read or "
                               "write must match the column width."),
              1);
}

TEST_F(TransformBridge, MoverRowGetsTheMarkAndEverySlotTheMatrix) {
    AddRow("Mover", 20);
    AddRow("MoverB", 20);
    AddRow("Shadow", 20);
    // Shadow gets its slot with a last argument of 0, and that slot carries the dynamic bit, as
    // checked next. The push has to fill it as well as the two given with 1.
    const uint32_t slots[3] = {GiveSlot("Mover", 20, 1), GiveSlot("MoverB", 20, 1), GiveSlot("Shadow", 20, 0)};
    ASSERT_NE(slots[2] & Rendering::kDynamicSlotBit, 0u);
    const Quaternion q{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    *Cell<float>("Mover", "rot_2", 20) = q.z;
    *Cell<float>("Mover", "rot_3", 20) = q.w;
    // Rotation and scale go straight into the cells, so the position push is the sole bridge call
    // and must pick them up when it composes the matrix.
    for (const char* s : {"scale_0", "scale_1", "scale_2"}) *Cell<float>("Mover", s, 20) = 2;
    B::PushEntityPositionToDoDB(20, {4, 5, 6});

    // The entity has two mover rows and exactly one may carry the mark. The sum leaves open which
    // of them it is.
    const int marked = int((*Cell<uint64_t>("Mover", "tags", 20) & B::kMoverDirtyTag) != 0) +
                       int((*Cell<uint64_t>("MoverB", "tags", 20) & B::kMoverDirtyTag) != 0);
    EXPECT_EQ(marked, 1);
    // Shadow has a tags column but no sort_key, so it is no mover and gets no mark.
    EXPECT_EQ(*Cell<uint64_t>("Shadow", "tags", 20), 0u);
    // MoverB and Shadow store neither rotation nor scale, yet their slots must receive this same
    // matrix: it is composed for the entity, not from the row that owns the slot.
    const f32m4x4 want = Trs({4, 5, 6}, q, {2, 2, 2});
    for (uint32_t slot : slots) {
        const std::vector<float> got = GpuRecord(slot);
        const std::vector<float> expect = RecordOf(want);
        ASSERT_EQ(got.size(), expect.size()) << slot;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expect[i], 1e-6f) << slot << " float " << i;
        float back[16];
        // The table's own read must accept the slot too; the values are compared in the GPU record
        // above, not in back.
        ASSERT_TRUE(Git::ReadSlot(slot, back));
        EXPECT_EQ(Git::EntityOfSlot(slot), 20u);
    }
    f32m4x4 read;
    ASSERT_TRUE(B::TryReadEntityWorldMatrixFromDoDB(20, read));
    TransformBridgeExpectNear(read, want, 1e-6f, "read back");
    // x rotated a quarter turn about z and doubled: (0, 2, 0).
    EXPECT_NEAR(read.at(0, 0), 0, 1e-6f);
    EXPECT_NEAR(read.at(0, 1), 2, 1e-6f);
}

TEST_F(TransformBridge, WithoutAMoverRowTagsAndSlotsStay) {
    AddRow("Shadow", 21);
    AddRow("Wide", 21);
    const uint32_t slot = GiveSlot("Shadow", 21, 1);
    // GiveSlot leaves a marker matrix in the slot. This copy of it shows later whether anything
    // was written over it.
    const std::vector<float> before = GpuRecord(slot);
    ASSERT_EQ(before.size(), 12u);
    EXPECT_EQ(before[3], -77.0f);  // the marker's x translation
    // Without a mover row the position still reaches the table, but neither a mark nor a matrix
    // follows.
    B::PushEntityPositionToDoDB(21, {1, 1, 1});
    // Neither Shadow nor Wide has a scale column, so this push finds nothing to write.
    B::PushEntityScaleToDoDB(21, {3, 3, 3});
    EXPECT_EQ(F("Shadow", "pos_0", 21), 1.0f);
    EXPECT_EQ(*Cell<uint64_t>("Shadow", "tags", 21), 0u);
    EXPECT_EQ(GpuRecord(slot), before);
    // The result tells whether a mover row was found to mark.
    EXPECT_FALSE(B::MarkEntityMoverDirty(21));

    // The identity for an entity without rows, and nothing written anywhere.
    const f32m4x4 identity;
    // Tolerance 0: the result must be the identity itself, not something close to it.
    TransformBridgeExpectNear(B::ComposeEntityWorldMatrix(4242), identity, 0, "no rows");
    EXPECT_EQ(GpuRecord(slot), before);
    f32m4x4 read;
    // A value that the identity does not have, to show that a failed read leaves the caller's
    // matrix alone.
    read.at(3, 3) = 9;
    EXPECT_FALSE(B::TryReadEntityWorldMatrixFromDoDB(4242, read));
    EXPECT_EQ(read.at(3, 3), 9.0f);

    // The no-slot value and a slot past the table give nothing.
    *Cell<uint32_t>("Shadow", "gpu_slot", 21) = Rendering::kNoGpuSlot;
    EXPECT_FALSE(B::TryReadEntityWorldMatrixFromDoDB(21, read));
    *Cell<uint32_t>("Shadow", "gpu_slot", 21) = 1u << 30;
    // The slot number lies past the table, so the push has no place for the matrix and the read
    // that follows must fail.
    B::PushEntityWorldMatrixToDoDB(21, identity);
    EXPECT_FALSE(B::TryReadEntityWorldMatrixFromDoDB(21, read));
}

TEST_F(TransformBridge, ComposeTrsMatrixRotatesRowVectors) {
    // A quarter turn about z takes x to y; row 3 carries the position.
    const float h = std::sqrt(0.5f);
    f32m4x4 m;
    // The three scales differ so that a scale applied to the wrong axis shows. The y axis turns to
    // -x and is then doubled, which gives the (-2, 0, 0) of row 1.
    ComposeTrsMatrix(m, {7, 8, 9}, {0, 0, h, h}, {1, 2, 3});
    const float rows[4][4] = {{0, 1, 0, 0}, {-2, 0, 0, 0}, {0, 0, 3, 0}, {7, 8, 9, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.at(r, c), rows[r][c], 1e-6f) << r << "," << c;
}

TEST_F(TransformBridge, KeepWorldRewritesTheLocalTransform) {
    // The child stands at world x = 10 with scale 1, the parent at x = 4. Under parent scale 2 the
    // local values are (10 - 4) / 2 = 3 and 1 / 2 = 0.5. Under scale 0 on x the difference 6 and
    // the scale 1 stay undivided, while the other axes still divide.
    struct Case {
        f32x3 parentScale;
        f32x3 localPosition, localScale;
    };
    // A zero parent scale axis keeps the child's value undivided.
    const Case cases[] = {
        {{2, 2, 2}, {3, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {{0, 2, 2}, {6, 0, 0}, {1, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        // The store is restarted for each case, so both begin with empty tables and can use
        // entities 1 and 2 again.
        scenerowstest::StopStore();
        scenerowstest::StartStore();
        ASSERT_EQ(DeferredTables::ApplyManifest(BridgeManifest(), {}).failed, 0u);
        H::Clear();
        AddRow("Mover", 1);  // parent
        AddRow("Mover", 2);  // child
        B::PushEntityPositionToDoDB(1, {4, 0, 0});
        B::PushEntityScaleToDoDB(1, c.parentScale);
        B::PushEntityScaleToDoDB(2, {1, 1, 1});
        B::PushEntityPositionToDoDB(2, {10, 0, 0});
        // Taken before the link exists, so this is the world transform that SetParent has to
        // preserve.
        const H::TrsTransform before = H::ComposeWorldTransform(2, 64);
        *Cell<uint64_t>("Mover", "tags", 2) = 0;
        // The last argument asks for the world transform to be kept, which makes SetParent rewrite
        // the child's local values.
        ASSERT_EQ(H::SetParent(2, 1, true), 0);
        f32x3 p, s;
        ASSERT_TRUE(B::TryReadEntityPositionFromDoDB(2, p));
        ASSERT_TRUE(B::TryReadEntityScaleFromDoDB(2, s));
        EXPECT_NEAR(p.x, c.localPosition.x, 1e-5f);
        EXPECT_NEAR(p.y, c.localPosition.y, 1e-5f);
        EXPECT_EQ(s.x, c.localScale.x);
        EXPECT_EQ(s.y, c.localScale.y);
        // The tags were zeroed just before the link was set, so the mark can come only from
        // SetParent.
        EXPECT_NE(*Cell<uint64_t>("Mover", "tags", 2) & B::kMoverDirtyTag, 0u);
        // Under a zero axis the world cannot be reproduced: 4 + 0 * 6 is 4, not 10. The comparison
        // is left out for that case.
        if (c.parentScale.x != 0) {
            const H::TrsTransform after = H::ComposeWorldTransform(2, 64);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(after.position[i], before.position[i], 1e-5f) << i;
                EXPECT_NEAR(after.scale[i], before.scale[i], 1e-5f) << i;
            }
        }
        // Without keep the stored local transform is left as it is.
        B::PushEntityPositionToDoDB(2, {1, 0, 0});
        // With keep, leaving the parent would have converted the position, for scale 2 to 4 + 2 *
        // 1 = 6. Without it the 1 stays.
        ASSERT_EQ(H::SetParent(2, 0, false), 0);
        ASSERT_TRUE(B::TryReadEntityPositionFromDoDB(2, p));
        EXPECT_EQ(p.x, 1.0f);
    }
}

TEST_F(TransformBridge, WorldMatrixThroughTheChain) {
    // The seed is fixed, so a failure repeats. The expected matrices are built from the same
    // draws, so the checks do not depend on particular values.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> d(-2, 2);
    // Scaled to unit length because the formula in Trs holds for unit quaternions only.
    auto randomQ = [&] {
        Quaternion q{d(rng), d(rng), d(rng), d(rng)};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternion{q.x / n, q.y / n, q.z / n, q.w / n};
    };
    // Root 1 without scale (its instance slot speaks for it), then 2 and 3 below it.
    AddRow("Shadow", 1);
    AddRow("Mover", 2);
    AddRow("Mover", 3);
    const uint32_t rootSlot = GiveSlot("Shadow", 1, 1);
    f32m4x4 root = Trs({d(rng), d(rng), d(rng)}, randomQ(), {1.5f, 1.5f, 1.5f});
    // Shadow is no mover row, so no position push would fill its slot; the matrix is pushed there
    // directly.
    B::PushEntityWorldMatrixToDoDB(1, root);
    f32m4x4 onlySlot;
    // No position was stored for entity 1, so a result equal to root can have come only from the
    // slot.
    ASSERT_TRUE(B::TryReadEntityWorldTransform(1, onlySlot));
    TransformBridgeExpectNear(onlySlot, root, 1e-6f, "slot of an entity without scale");
    (void)rootSlot;

    // Indexed by entity id, so entries 0 and 1 stay unused.
    f32m4x4 local[4];
    for (uint64_t e : {2, 3}) {
        const f32x3 p{d(rng), d(rng), d(rng)};
        const Quaternion q = randomQ();
        // The draws lie within 2 of zero, so the scales run from 0.5 to 1.5 and do not reach 0 or
        // turn negative.
        const f32x3 s{1 + d(rng) / 4, 1 + d(rng) / 4, 1 + d(rng) / 4};
        B::PushEntityPositionToDoDB(e, p);
        B::PushEntityRotationToDoDB(e, q);
        B::PushEntityScaleToDoDB(e, s);
        local[e] = Trs(p, q, s);
    }
    // Linked without keeping the world, so the local values pushed above stay as they are and
    // match local[].
    ASSERT_EQ(H::SetParent(2, 1, false), 0);
    ASSERT_EQ(H::SetParent(3, 2, false), 0);
    f32m4x4 world;
    ASSERT_TRUE(B::TryReadEntityWorldTransform(3, world));
    // Row vectors meet the child's matrix first, so the product runs from the entity up to the
    // root. Entity 2 has unequal scales and entity 3 is rotated, which brings in shear; the result
    // must match the plain matrix product, shear included.
    TransformBridgeExpectNear(world, GMath::Multiply(GMath::Multiply(local[3], local[2]), root), 1e-4f, "grandchild");
    ASSERT_TRUE(B::TryReadEntityWorldTransform(2, world));
    TransformBridgeExpectNear(world, GMath::Multiply(local[2], root), 1e-4f, "child");
}

}  // namespace
