// Scene entities no spawn branch claims, mirrored into the archetype of exactly their
// parsed columns in the store started in process, the once-only reports, and the string
// list fingerprint.
#include <gtest/gtest.h>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneEntityDesc.h"
#include "Scene/SceneRows/DoDBMirror.h"
#include "Scene/SceneRows/SceneSpawn.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using scenerowstest::CellOf;

namespace {

// PosRot carries exactly pos, rot and tags; Warm adds a component column to pos.
const char* const kDoDBMirrorManifest =
    "archetypes:\n"
    "  PosRot:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      rot: QUATERNION\n      tags: UINT64\n"
    "  Warm:\n    columns:\n      entity_id: UINT64\n      pos: VEC3\n      heat: FLOAT32\n      tags: UINT64\n";

// One float at offset 0, whose column name is the one Warm has beyond pos and tags.
const ComponentField kHeatFields[] = {{"heat", ComponentFieldType::F32, 0, "heat", nullptr}};
const ComponentDescriptor kHeat = {"Heat", "Heat", "heat", kHeatFields, 1, 4, 0, 0};

// tags is listed although the test sets none: it belongs to the column set of a mirrored entity
// whether or not the scene gave a value.
const std::string kUnroutable =
    "[WARN] [DoDBMirror] no engine branch claims this entity and no archetype carries {pos vel tags}, so it holds no "
    "row. Declare an archetype with those columns and it will route there.";

std::string UnstoredLine(const std::string& name) {
    return "[WARN] [DoDBMirror] '" + name +
           "' was parsed but not stored: this entity routed into an archetype the engine names, and that archetype "
           "has no column for it. Attach it after the spawn (EntityAddComponent), or give the entity a shape no "
           "engine branch claims so it routes by column set instead.";
}

// Counts by prefix, so a report with unexpected wording is noticed too, which an exact match
// through LogCount would miss.
int MirrorLines() {
    int n = 0;
    for (const std::string& m : QvTest::LogMessages())
        if (m.find("[DoDBMirror]") != std::string::npos) ++n;
    return n;
}

// The store must run before the manifest is applied, and nothing is deferred, so both tables exist
// when a test begins. TearDown goes in the reverse order.
class DoDBMirrorTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        scenerowstest::StartStore();
        ASSERT_EQ(DeferredTables::ApplyManifest(scenerowstest::ManifestFromText(kDoDBMirrorManifest), {}).failed, 0u);
    }
    void TearDown() override {
        scenerowstest::StopStore();
        QvTest::TempDirTest::TearDown();
    }
};

TEST_F(DoDBMirrorTest, APrimitiveTheCacheCannotBuildGoesToTheMirror) {
    SceneEntityDesc d;
    d.hasPosition = true;
    d.position = {4, 5, 6};
    d.hasRotation = true;
    d.hasMaterial = true;
    d.hasPrimitive = true;
    d.primitive.shape = 1;
    // Refusal is on just around the spawn and is switched off before the first check, so a failing
    // ASSERT cannot leave it on for later tests.
    Rendering::Detail::RefusePrimitiveBuildsForTesting(true);
    const uint32_t cached = Rendering::PrimitiveMeshCache::Count();
    const bool spawned = Scene::SpawnEntity(33, d);
    Rendering::Detail::RefusePrimitiveBuildsForTesting(false);
    EXPECT_EQ(Rendering::PrimitiveMeshCache::Count(), cached);
    ASSERT_TRUE(spawned);
    // The primitive and material add no columns, so the shape is pos, rot and tags. pos is stored
    // as numbered floats, and pos_1 is the 5 of {4, 5, 6}.
    EXPECT_EQ(CellOf<float>("PosRot", "pos_1", 33), 5.0f);
}

TEST_F(DoDBMirrorTest, UnclaimedEntityLandsInItsExactShape) {
    SceneEntityDesc d;
    d.hasPosition = true;
    d.position = {1, 2, 3};
    d.hasRotation = true;
    d.rotation = {0, 0.6f, 0, 0.8f};
    d.tags = 0x1003;
    ASSERT_TRUE(DoDBMirror::MirrorUnclaimed(31, d));
    EXPECT_EQ(CellOf<float>("PosRot", "pos_2", 31), 3.0f);
    EXPECT_EQ(CellOf<float>("PosRot", "rot_1", 31), 0.6f);
    EXPECT_EQ(CellOf<uint64_t>("PosRot", "tags", 31), 0x1003u);

    // A component's fields become its columns; entries without a descriptor or bytes are
    // passed over.
    SceneEntityDesc w;
    w.hasPosition = true;
    GenericComponentValue heat;
    heat.descriptor = &kHeat;
    const float value = 36.6f;
    // The component value travels as raw bytes, here the four of the float, which the descriptor's
    // field then maps to the heat column.
    heat.bytes.assign(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
    w.components.push_back(heat);
    w.components.push_back(GenericComponentValue{});
    GenericComponentValue empty;
    empty.descriptor = &kHeat;
    // This second Heat has a descriptor but no bytes. It must neither change the shape nor
    // overwrite the 36.6 stored from the first entry.
    w.components.push_back(empty);
    ASSERT_TRUE(DoDBMirror::MirrorUnclaimed(32, w));
    EXPECT_EQ(CellOf<float>("Warm", "heat", 32), 36.6f);
    EXPECT_EQ(MirrorLines(), 0);
}

TEST_F(DoDBMirrorTest, UnroutableShapeIsReportedOncePerShape) {
    static bool reported = false;  // once per process: a repeat of the run stays silent
    SceneEntityDesc d;
    d.hasPosition = true;
    d.hasVelocity = true;
    EXPECT_FALSE(DoDBMirror::MirrorUnclaimed(41, d));
    // A different entity with the same columns: it is refused as well, but adds no second line,
    // because reports are remembered by shape and not by entity.
    EXPECT_FALSE(DoDBMirror::MirrorUnclaimed(42, d));
    EXPECT_EQ(QvTest::LogCount(kUnroutable), reported ? 0 : 1);
    reported = true;
    uint32_t row = 0;
    // PosRot also has pos, but it lacks vel and has rot. A partial match is not used, so no row
    // may appear there.
    EXPECT_FALSE(Ecs::DoDB::TryFindEntityRowInTable(41, "PosRot", &row));

    // Nothing parsed: no row and no message.
    const int before = MirrorLines();
    // An empty description also returns false, so the result alone does not tell it from an
    // unroutable shape; the unchanged line count does.
    EXPECT_FALSE(DoDBMirror::MirrorUnclaimed(43, SceneEntityDesc{}));
    EXPECT_EQ(MirrorLines(), before);
}

TEST_F(DoDBMirrorTest, UnstoredComponentsAreReportedOnceByName) {
    // Reported names are remembered for the life of the process, so the first run uses A0 and B0,
    // the next A1 and B1.
    static int run = 0;  // fresh names for each repeat of the program's run
    const std::string a = "A" + std::to_string(run), b = "B" + std::to_string(run);
    ++run;
    // The descriptor keeps the pointer from c_str(), so the strings a and b must outlive the calls
    // below.
    const ComponentDescriptor da = {a.c_str(), "", nullptr, nullptr, 0, 1, 0, 0};
    const ComponentDescriptor db = {b.c_str(), "", nullptr, nullptr, 0, 1, 0, 0};
    for (int camera = 0; camera < 2; ++camera) {
        DoDBMirror::WarnUnstored(da);
        DoDBMirror::WarnUnstored(db);
    }
    EXPECT_EQ(QvTest::LogCount(UnstoredLine(a)), 1);
    EXPECT_EQ(QvTest::LogCount(UnstoredLine(b)), 1);
    // Four calls give two lines: the second pass repeats names already reported.
    EXPECT_EQ(MirrorLines(), 2);
}

// The values follow 32-bit FNV-1a, with one more multiply by the prime after each string to mark
// its end. An empty list therefore returns the starting basis unchanged.
TEST(StringListFingerprint, BoundariesCount) {
    EXPECT_EQ(StringListFingerprint({}), 0x811c9dc5u);
    EXPECT_EQ(StringListFingerprint({""}), 0x050c5d1fu);
    // The same value worked out: the product is taken in 64 bits and cut to the low 32, as
    // unsigned 32-bit arithmetic would wrap it.
    EXPECT_EQ(StringListFingerprint({""}), uint32_t(0x811c9dc5ull * 16777619ull));
    // Both lists hold the same letters, but the first has one end mark after b and the second has
    // one after each letter. Without the marks they would collide.
    EXPECT_NE(StringListFingerprint({"ab"}), StringListFingerprint({"a", "b"}));
    EXPECT_NE(StringListFingerprint({"a", ""}), StringListFingerprint({"a"}));
    // One byte by hand: (basis ^ 'a') * prime, then the boundary multiply.
    const uint32_t one = uint32_t((0x811c9dc5u ^ uint32_t('a')) * 16777619u) * 16777619u;
    EXPECT_EQ(StringListFingerprint({"a"}), one);
}

}  // namespace
