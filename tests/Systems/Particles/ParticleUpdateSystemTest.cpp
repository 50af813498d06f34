// The particle update system over the engine's DoDB (the "ParticleSystem" table made from
// the shipped manifest, camera tables made by the test) and lavapipe with the validation
// layer on: nothing without GPU compute, the camera position it hands the step, the spawn
// counts and running base the rows carry, an effect loaded and a pool acquired once, an
// asset that does not load retried, and the stop hook's teardown.
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/ManifestTables.h"
#include "Host/FrameClock.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticleKernels.h"
#include "Particles/ParticlePass.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticlePool.h"
#include "Particles/ParticleSystemColumns.h"
#include "Support/EngineTestSupport.h"
#include "Systems/Particles/ParticleUpdateSystem.h"
#include "graphics/GpuCompute.h"
#include "graphics/GpuTestFixture.h"

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Rows = Oskeldar::Quorvane::Ecs::DoDB;
using Type = ManifestColumnType;
using Record = GpuCompute::Detail::DispatchRecord;

// Each test gets a freshly made "ParticleSystem" table, adds emitter rows, ticks the update system
// through Frame with a fixed time step, and judges the result from the row's cells, the dispatch
// records a hook collected and the captured log. The run without a device happens once, in the
// suite's setup before StartDevice, and its results wait in static members for the test that reads
// them. Effects and pools are not owned by one system object, so TearDown releases them and each
// test counts from zero.
void Drop(const char* table) { dodb_table_drop(table, std::strlen(table)); }

// A failed ASSERT returns from this helper only; the calling test carries on with its own next
// line.
void Create(const TableDecl& decl) {
    const std::string sql = Rows::BuildCreateTableSql(decl);
    ASSERT_EQ(dodb_exec_table_statement(sql.data(), sql.size(), 1024), 0) << sql;
}

// The manifest is read on the first call and kept, while the table is dropped and made anew each
// time so that no row survives from an earlier test.
void MakeParticleTable() {
    Drop("ParticleSystem");
    static const EngineManifest manifest = EngineManifest::ReadFile(QV_REPO_MANIFEST);
    const TableDecl* decl = EngineManifest::FindArchetype(manifest, "ParticleSystem");
    ASSERT_NE(decl, nullptr);
    Create(*decl);
}

// The rate is in births a second: 100 over a 0.05 s frame makes 5. Callers treat a negative result
// as a failed insert.
int64_t AddEmitter(uint64_t entity, uint64_t asset, float rate, uint32_t capacity = 1024) {
    const float pos[3] = {1, 2, 3}, rot[4] = {0, 0, 0, 1};
    return ParticleSystemColumns::AddRow(entity, pos, rot, asset, capacity, rate, 5, 0);
}

// The column data is cast without a check, so T must be the column's stored type. The row is
// looked up by entity on each call rather than remembered.
template <typename T>
T Cell(const char* column, uint64_t entity) {
    uint32_t row = 0;
    EXPECT_TRUE(Rows::TryFindEntityRowInTable(entity, "ParticleSystem", &row));
    return static_cast<const T*>(Rows::TableHandle::FromName("ParticleSystem").ColumnData(column))[row];
}

// Handed to StartDevice. Unlike the per-test TearDown below, it also releases the kernels.
void ReleaseAll() {
    GpuCompute::Detail::SetDispatchHook({});
    Systems::ParticleUpdateSystem::ReleaseParticleState();
    ParticleGpu::Detail::ReleaseKernels();
}

class ParticleUpdate : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        // Before the device: no kernels, so a tick touches nothing.
        ASSERT_TRUE(Rows::EnsureRuntime());
        MakeParticleTable();
        ASSERT_GE(AddEmitter(11, 0xE1, 100), 0);
        FrameClock clock;
        clock.Init();
        clock.TickFixed(0.05f);
        noDeviceLog = QvTest::CaptureLog([] {
            Systems::ParticleUpdateSystem s;
            s.Tick();
        });
        // Read here because each test's SetUp drops the table, and entity 11 with it.
        noDeviceSlot = Cell<uint32_t>("system_slot", 11);
        noDeviceAccum = Cell<float>("spawn_accum", 11);
        StartDevice(&ReleaseAll);
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        ASSERT_TRUE(Rows::EnsureRuntime());
        MakeParticleTable();
        clock.Init();
        // The hook captures this fixture, so TearDown has to clear it before the fixture goes
        // away.
        GpuCompute::Detail::SetDispatchHook([this](const Record& r) { records.push_back(r); });
    }
    void TearDown() override {
        GpuCompute::Detail::SetDispatchHook({});
        Systems::ParticleUpdateSystem::ReleaseParticleState();
        // A camera table left behind would break the "no camera rows" check if the camera test ran
        // again. Drop ignores the result, so naming a table this test never made fails nothing.
        for (const char* t : {"ParticleSystem", "TestGameCamera", "TestEditorCamera"}) Drop(t);
        QvGpuTest::GpuFixture::TearDown();
    }
    // One frame of dt seconds; the log it wrote.
    std::string Frame(Systems::ParticleUpdateSystem& s, float dt) {
        clock.TickFixed(dt);
        // Cleared before the tick, so records describe the latest frame only.
        records.clear();
        return QvTest::CaptureLog([&] { s.Tick(); });
    }
    // Returns the group count of the first emit dispatch in the frame, or 0 if there was none.
    // With several emitters stepping, the later ones are not seen.
    uint32_t EmitGroups() const {
        for (const Record& r : records)
            if (r.pipeline.find("_Emit_") != std::string::npos || r.pipeline.ends_with("_Emit_CSPSO")) return r.x;
        return 0;
    }

    static inline std::string noDeviceLog;
    // Starting values the test does not expect, so a setup that never filled them in shows as a
    // failure.
    static inline uint32_t noDeviceSlot = 99;
    static inline float noDeviceAccum = -1;
    FrameClock clock;
    std::vector<Record> records;
};

// With a device, entity 11 would be due 100 x 0.05 = 5 births, so a zero accumulator shows that
// the tick left before counting time.
TEST_F(ParticleUpdate, WithoutGpuComputeNothingHappens) {
    EXPECT_EQ(noDeviceLog, "");
    EXPECT_EQ(noDeviceSlot, 0u) << "no effect loaded";
    EXPECT_EQ(noDeviceAccum, 0.0f) << "no spawn accumulated";
}

TEST_F(ParticleUpdate, TheCameraIsTheGameCameraElseAnyCameraElseTheOrigin) {
    // Starts away from the origin, so the check proves that zeros are written and not merely left
    // in place.
    float at[3] = {9, 9, 9};
    Systems::ParticleUpdateSystem::CameraPosition(at);
    EXPECT_EQ(std::vector<float>(at, at + 3), (std::vector<float>{0, 0, 0})) << "no camera rows";

    TableDecl editor{"TestEditorCamera", {{"entity_id", Type::UInt64}, {"pos", Type::Vec3}, {"fov", Type::Float32},
                                          {"editor_camera", Type::UInt8}}};
    Create(editor);
    const uint64_t e = 501;
    const float ep[3] = {4, 5, 6}, fov = 60;
    const uint8_t flag = 1;
    // One pointer per scalar in declared order: the Vec3 takes three, so four columns need six
    // cells.
    const void* ecells[6] = {&e, &ep[0], &ep[1], &ep[2], &fov, &flag};
    ASSERT_GE(Rows::InsertRow("TestEditorCamera", ecells), 0);
    Systems::ParticleUpdateSystem::CameraPosition(at);
    EXPECT_EQ(std::vector<float>(at, at + 3), (std::vector<float>{4, 5, 6})) << "only the editor camera";

    TableDecl game{"TestGameCamera", {{"entity_id", Type::UInt64}, {"pos", Type::Vec3}, {"fov", Type::Float32}}};
    // An empty game table must fall through to the editor row, not settle for the origin.
    Create(game);
    Systems::ParticleUpdateSystem::CameraPosition(at);
    EXPECT_EQ(std::vector<float>(at, at + 3), (std::vector<float>{4, 5, 6})) << "a game camera table without rows";
    const uint64_t g = 502;
    const float gp[3] = {-1, 0.5f, -5};
    const void* gcells[5] = {&g, &gp[0], &gp[1], &gp[2], &fov};
    ASSERT_GE(Rows::InsertRow("TestGameCamera", gcells), 0);
    Systems::ParticleUpdateSystem::CameraPosition(at);
    EXPECT_EQ(std::vector<float>(at, at + 3), (std::vector<float>{-1, 0.5f, -5})) << "the game camera wins";
}

TEST_F(ParticleUpdate, SpawnCountsFollowTheAccumulatorAndTheBaseRuns) {
    ASSERT_GE(AddEmitter(21, 0xE2, 10), 0);
    Systems::ParticleUpdateSystem s;
    Frame(s, 0.05f);
    EXPECT_EQ(EmitGroups(), 0u) << "0.5 particles: none yet";
    EXPECT_EQ(Cell<uint32_t>("spawn_base", 21), 0u);
    // The effect and pool are set up on the first tick, even though nothing is born yet.
    EXPECT_NE(Cell<uint32_t>("system_slot", 21), 0u);
    EXPECT_NE(Cell<uint32_t>("pool_id", 21), 0u);
    Frame(s, 0.05f);
    EXPECT_EQ(EmitGroups(), 1u) << "the second frame reaches one";
    EXPECT_EQ(Cell<uint32_t>("spawn_base", 21), 1u);
    // Two additions of 10 x 0.05 reach 1, and the one birth is taken off again; the tolerance
    // allows for float rounding.
    EXPECT_NEAR(Cell<float>("spawn_accum", 21), 0.0f, 1e-6);

    // Past 65536 in one frame: exactly 65536, and the accumulator restarts.
    ASSERT_GE(AddEmitter(22, 0xE2, 1e9f), 0);
    // 1e9 x 0.1 asks for 1e8 births. What exceeds the cap is dropped, since carrying it over would
    // keep later frames at the cap too.
    Frame(s, 0.1f);
    // Emitter 21 steps in this frame as well, with about one birth, so the largest dispatch is
    // taken instead of the first. 65536 births in groups of 64 give 1024.
    uint32_t groups = 0;
    for (const Record& r : records)
        if (r.pipeline.ends_with("_Emit_CSPSO")) groups = std::max(groups, r.x);
    EXPECT_EQ(groups, 65536u / 64);
    EXPECT_EQ(Cell<uint32_t>("spawn_base", 22), 65536u);
    EXPECT_EQ(Cell<float>("spawn_accum", 22), 0.0f);
}

TEST_F(ParticleUpdate, AnEffectIsLoadedAndAPoolAcquiredOnce) {
    // 64 and 1/64 are exact in binary, so each frame yields exactly one birth and the base can be
    // compared without a tolerance.
    ASSERT_GE(AddEmitter(31, 0xE3, 64), 0);
    Systems::ParticleUpdateSystem s;
    const std::string first = Frame(s, 1.0f / 64);
    // The asset has no path, yet the row still gets a usable effect. The message must not come
    // back in the 99 frames below.
    EXPECT_NE(first.find("no path for particle asset"), std::string::npos) << first;
    const uint32_t slot = Cell<uint32_t>("system_slot", 31), pool = Cell<uint32_t>("pool_id", 31);
    const ParticleEffect* effect = ParticleEffects::Get(slot);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(Cell<uint16_t>("perm_id", 31), effect->permutationId);
    EXPECT_EQ(effect->changed, 0) << "cleared once stepped";
    // The row stores the pool's index plus one, which leaves 0 to mean no pool.
    const ParticlePool* p = ParticleGpu::GetPool(pool - 1);
    ASSERT_NE(p, nullptr);
    uint32_t steps = 1;
    for (int i = 0; i < 99; ++i) {
        EXPECT_EQ(Frame(s, 1.0f / 64), "") << "frame " << i + 2;
        ++steps;
    }
    EXPECT_EQ(ParticleEffects::Count(), 1u);
    EXPECT_EQ(ParticleGpu::Detail::PoolTable().size(), 1u);
    EXPECT_EQ(Cell<uint32_t>("system_slot", 31), slot);
    EXPECT_EQ(Cell<uint32_t>("pool_id", 31), pool);
    EXPECT_EQ(ParticleGpu::GetPool(pool - 1), p);
    EXPECT_EQ(Cell<uint32_t>("spawn_base", 31), 100u) << "64 a second for 100 frames of 1/64 s";
    const std::vector<uint8_t> counters = QvGpuTest::ReadBuffer(p->Counters, 24, 4);
    uint32_t stepped = 0;
    std::memcpy(&stepped, counters.data(), 4);
    // The count read back from the GPU buffer must match 1 + 99 = 100 ticks, so no frame was
    // skipped or stepped twice.
    EXPECT_EQ(stepped, steps);
}

TEST_F(ParticleUpdate, AnAssetThatDoesNotLoadIsRetriedAndOthersStillStep) {
    // This row is added before the working one, so skipping it must not end the pass over the
    // table.
    ASSERT_GE(AddEmitter(41, 0, 100), 0);  // no asset
    ASSERT_GE(AddEmitter(42, 0xE4, 100), 0);
    Systems::ParticleUpdateSystem s;
    for (int i = 0; i < 3; ++i) {
        Frame(s, 0.05f);
        EXPECT_EQ(Cell<uint32_t>("system_slot", 41), 0u);
        EXPECT_EQ(Cell<uint32_t>("pool_id", 41), 0u);
        EXPECT_EQ(Cell<float>("spawn_accum", 41), 0.0f) << "a skipped row accumulates nothing";
        EXPECT_EQ(EmitGroups(), 1u) << "the other emitter steps (5 births)";
    }
    // Three failed tries for entity 41 left no pool behind; the one here belongs to entity 42.
    EXPECT_EQ(ParticleGpu::Detail::PoolTable().size(), 1u);
}

TEST_F(ParticleUpdate, TheStopHookReleasesEffectsPoolsPermutationsAndTheDrawCache) {
    ASSERT_GE(AddEmitter(51, 0xE5, 100), 0);
    Systems::ParticleUpdateSystem s;
    Frame(s, 0.05f);
    // These checks make sure there is something to release, or the zeros after Stop would prove
    // nothing.
    ASSERT_EQ(ParticleEffects::Count(), 1u);
    ASSERT_NE(ParticleGpu::GetPool(0), nullptr);
    ASSERT_FALSE(ParticleGpu::Detail::PermutationTable().empty());
    // TearDown releases the same state again afterwards, so a release must also work when nothing
    // is left.
    s.Stop();
    EXPECT_EQ(ParticleEffects::Count(), 0u);
    EXPECT_EQ(ParticleGpu::GetPool(0), nullptr);
    EXPECT_TRUE(ParticleGpu::Detail::PermutationTable().empty());
    EXPECT_EQ(ParticleDrawCache::Detail::Entries(), 0u);
    // The row still names the old ids: after a reload the loader writes fresh rows. Here
    // the registry answers "none" for the old slot and the row is skipped, not stepped.
    Frame(s, 0.05f);
    EXPECT_TRUE(records.empty());
}

}  // namespace
