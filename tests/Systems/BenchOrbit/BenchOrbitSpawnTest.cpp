// The benchmark orbit spawner: the per-instance generator against the ring's geometry and
// itself, and the bulk spawn into the manifest's "RenderableDynamic" table with 0 and 4
// workers: the rows' cells, the batches, SQL over the rebuilt zone maps, the centre body
// and attractor, the summary line, and the failures that spawn nothing.
#include "Systems/BenchOrbit/BenchOrbitSpawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Jobs/JobScheduler.h"
#include "Assets/Repository/RuntimeMeshes.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/TextureDecode.h"
#include "Host/FileUtils.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "Support/EngineTestSupport.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/Mesh/HalfFloat.h"

using namespace Oskeldar::Quorvane;
using Systems::BenchOrbitParams;

namespace {

// Only count is set; the other parameters keep their defaults. The literals in the tests below
// (centre z 240, radii 60 to 120, strength 8000) are those defaults, so changing a default means
// changing the tests too.
BenchOrbitParams Ring(uint32_t count) {
    BenchOrbitParams p;
    p.count = count;
    return p;
}

// Checks each instance against circular-orbit geometry in the xz plane: radius, speed, direction
// and a unit rotation. It then checks that the hash and the generator repeat, and that zero spin
// gives zero angular velocity.
TEST(BenchOrbitGenerator, InstancesLieOnTheRingAndOrbitIt) {
    const BenchOrbitParams p = Ring(5000);
    for (uint64_t j = 0; j < 5000; ++j) {
        const Systems::BenchOrbitInstance o = Systems::BenchOrbitInstanceOf(p, j);
        // The offset is taken from the default centre, x 0 and z 240. Adding and then subtracting
        // 240 costs some float precision, hence the 1e-3 slack on the radius bounds.
        const float dx = o.pos[0], dz = o.pos[2] - 240;
        const float r = std::hypot(dx, dz);
        ASSERT_GE(r, 60 - 1e-3f) << j;
        ASSERT_LE(r, 120 + 1e-3f) << j;
        ASSERT_LE(std::fabs(o.pos[1]), 4.0f) << j;
        const float speed = std::hypot(o.vel[0], o.vel[2]);
        // The speed of a circular orbit is sqrt(strength / r): at r = 80 that is sqrt(100) = 10.
        // The tolerance is relative, one part in a thousand.
        ASSERT_NEAR(speed, std::sqrt(8000 / r), 1e-3f * speed) << j;
        // A zero dot product of velocity and radius vector means the motion is tangential. The
        // product of their lengths reaches about 980 at r = 120, so 1e-2 allows little more than
        // rounding.
        ASSERT_NEAR(o.vel[0] * dx + o.vel[2] * dz, 0, 1e-2f) << "tangential " << j;
        ASSERT_EQ(o.vel[1], 0.0f);
        const float q = o.rot[0] * o.rot[0] + o.rot[1] * o.rot[1] + o.rot[2] * o.rot[2] + o.rot[3] * o.rot[3];
        ASSERT_NEAR(q, 1.0f, 1e-5f);
        // The angular velocity is stored as 16-bit halves, so it is decoded before the bound for
        // the default spin is applied.
        for (uint16_t a : o.avh) ASSERT_LE(std::fabs(Graphics::HalfToFloat(a)), 1.5f);
    }
    // The hash as the formula gives it, and the same instance twice.
    const uint32_t s = uint32_t(p.seed >> 32) ^ uint32_t(p.seed);
    // The instance and the draw number share one input, 16 * instance + draw, here 115. With 16
    // inputs per instance, draws 0 to 15 of one instance do not collide with those of the next.
    uint32_t x = s ^ uint32_t(16 * 7 + 3);
    // The order of the steps matters and the products wrap modulo 2^32. The xor-shifts and the odd
    // multipliers are each reversible, so different inputs give different hashes.
    x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
    EXPECT_EQ(Systems::BenchOrbitHash(p.seed, 7, 3), x);
    const auto a = Systems::BenchOrbitInstanceOf(p, 42), b = Systems::BenchOrbitInstanceOf(p, 42);
    // Member by member: the padding after avh holds whatever the stack held.
    EXPECT_TRUE(std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 && std::memcmp(a.rot, b.rot, sizeof a.rot) == 0 &&
                std::memcmp(a.vel, b.vel, sizeof a.vel) == 0 && std::memcmp(a.avh, b.avh, sizeof a.avh) == 0 &&
                a.meshIndex == b.meshIndex && a.materialIndex == b.materialIndex && a.classIndex == b.classIndex);
    // With spin 0 the raw half bits must be 0, so a negative zero (0x8000) would fail as well.
    BenchOrbitParams still = p;
    still.spin = 0;
    for (uint64_t j = 0; j < 100; ++j)
        for (uint16_t v : Systems::BenchOrbitInstanceOf(still, j).avh) EXPECT_EQ(v, 0u);
}

// The reference is the double-precision library sine and cosine of the same float angle, so the
// measured error belongs to the approximation and not to the rounding of the angle.
TEST(BenchOrbitGenerator, SineAndCosineStayWithinTwoUnitsInTheLastPlace) {
    // Every angle the generator forms (2 pi u on the 24-bit grid), and some beyond it.
    double worst = 0;
    // Keeps the largest absolute error of either function over the three sweeps below. One
    // assertion at the end then covers several million angles.
    auto check = [&](float x) {
        float s = 0, c = 0;
        Systems::Detail::BenchOrbitSinCos(x, s, c);
        worst = std::max({worst, std::fabs(double(s) - std::sin(double(x))), std::fabs(double(c) - std::cos(double(x)))});
    };
    // The step of 3 samples the grid. As 2^24 - 1 is divisible by 3, the sweep still ends on the
    // largest u below 1. Integers below 2^24 are exact in a float, so i converts without rounding.
    for (uint32_t i = 0; i < (1u << 24); i += 3) check(6.2831855f * (float(i) * 0x1p-24f));
    // Negative angles and a little more than three turns each way, which exercises the reduction
    // to one turn.
    for (float x = -20.0f; x < 20.0f; x += 0.0007f) check(x);
    // Multiples of a quarter turn from -4 pi to 4 pi, where one function crosses zero while the
    // other reaches plus or minus 1.
    for (int q = -8; q <= 8; ++q) check(float(q * 1.5707963267948966));
    // Floats between 0.5 and 1 are 2^-24 apart, so two steps are 2^-23, about 1.19e-7.
    EXPECT_LE(worst, 1.2e-7) << "two float steps below 1";
}

// The eight-wide fill against the one-at-a-time fill of the same record over [from, to):
// every generated cell bit for bit.
struct WideCase {
    // The range is half open, and what labels a failure. edit is a plain function pointer applied
    // on top of the defaults, so the lambdas in the table cannot capture anything.
    const char* what;
    uint32_t from, to;
    void (*edit)(BenchOrbitParams&);
};

// Owns one array per generated column, so that the scalar and the wide path fill separate copies
// that can be compared cell by cell.
struct Filled {
    std::vector<float> pos[3], rot[4], vel[3];
    std::vector<uint16_t> avh[3], keys;
    // n is the end of the range, not its length: row j sits at index j even when the fill starts
    // later, and the rows before the start keep the pattern.
    explicit Filled(uint32_t n) {
        // A pattern neither path writes, so a cell either path skips shows.
        for (auto& v : pos) v.assign(n, -7.0f);
        for (auto& v : rot) v.assign(n, -7.0f);
        for (auto& v : vel) v.assign(n, -7.0f);
        for (auto& v : avh) v.assign(n, 0xBEEF);
        // The batch ids handed out in the test stay below 200, so 0xBEEF cannot be mistaken for a
        // written key.
        keys.assign(n, 0xBEEF);
    }
    // The returned pointers refer to this object's vectors. They hold only while it lives and its
    // vectors are not resized.
    Systems::Detail::BenchOrbitTargets Targets() {
        Systems::Detail::BenchOrbitTargets t{};
        for (int k = 0; k < 3; ++k) t.pos[k] = pos[k].data(), t.vel[k] = vel[k].data(), t.avh[k] = avh[k].data();
        for (int k = 0; k < 4; ++k) t.rot[k] = rot[k].data();
        t.sortKey = keys.data();
        return t;
    }
};

TEST(BenchOrbitGenerator, TheEightWidePathGivesTheScalarPathsBitsRowForRow) {
    // The wide fill is requested explicitly below, and a CPU without these instructions could not
    // execute it.
    if (!Systems::Detail::BenchOrbitWideAvailable()) GTEST_SKIP() << "no AVX2 and F16C on this CPU";
    // The ranges probe the step of eight: 8 rows are one full step, 7 are remainder alone, 9 are a
    // step and one more, and 3 to 1003 is 125 steps from an odd start. The spins probe the half
    // format: 70000 lies above its largest finite value, 65504, and 3e-5 below its smallest normal
    // value, about 6.1e-5.
    const WideCase cases[] = {
        {"defaults, one step", 0, 8, [](BenchOrbitParams&) {}},
        {"defaults, fewer than eight", 0, 7, [](BenchOrbitParams&) {}},
        {"defaults, one past a step", 0, 9, [](BenchOrbitParams&) {}},
        {"defaults, not from a multiple of 8", 3, 1003, [](BenchOrbitParams&) {}},
        {"a whole chunk and some", 0, 16384 + 13, [](BenchOrbitParams&) {}},
        {"no spin", 0, 61, [](BenchOrbitParams& p) { p.spin = 0; }},
        {"spin past the half range", 0, 203, [](BenchOrbitParams& p) { p.spin = 70000; }},
        {"spin in the subnormal halves", 0, 203, [](BenchOrbitParams& p) { p.spin = 3e-5f; }},
        {"variants and class base", 5, 517,
         [](BenchOrbitParams& p) {
             // 3 x 2 x 5 gives 30 batches, enough to tell a swapped index order from the right
             // one.
             p.meshVariants = 3, p.materialVariants = 2, p.classVariants = 5, p.classBase = 14;
         }},
        {"moved centre, flat thin ring", 0, 333,
         [](BenchOrbitParams& p) {
             // Equal radii and zero thickness collapse the random ranges to a point. Near 1e4
             // floats are about 0.001 apart, so a different order of operations in the two paths
             // would show in the bits.
             p.centre[0] = -31.5f, p.centre[1] = 12.25f, p.centre[2] = 1e4f;
             p.thickness = 0, p.innerRadius = p.outerRadius = 7.5f, p.mu = 3.0f;
         }},
        {"seed 0", 0, 100, [](BenchOrbitParams& p) { p.seed = 0; }},
        {"seed with equal halves", 0, 100, [](BenchOrbitParams& p) { p.seed = 0x1234567812345678ull; }},
        {"seed all ones high", 11, 250, [](BenchOrbitParams& p) { p.seed = 0xFFFFFFFF00000000ull; }},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.what);
        BenchOrbitParams p = Ring(c.to);
        c.edit(p);
        // A variant count of 0 is treated as 1, which keeps the batch table from being empty.
        const uint32_t m = std::max(p.meshVariants, 1u), k = std::max(p.materialVariants, 1u),
                       l = std::max(p.classVariants, 1u);
        std::vector<uint16_t> batches(size_t(m) * k * l);
        // Distinct values, 100 for the first entry and 187 for the thirtieth, so a key taken from
        // the wrong entry is noticed.
        for (size_t i = 0; i < batches.size(); ++i) batches[i] = uint16_t(100 + 3 * i);
        Filled scalar(c.to), wide(c.to);
        // The last argument selects the path: false is one at a time, true is eight-wide.
        // Everything else is the same for both calls.
        Systems::Detail::FillBenchOrbitInstances(p, batches.data(), scalar.Targets(), c.from, c.to, false);
        Systems::Detail::FillBenchOrbitInstances(p, batches.data(), wide.Targets(), c.from, c.to, true);
        for (uint32_t j = 0; j < c.to; ++j) {
            // Rows before from must be untouched in both copies. They are compared too, so a wide
            // step that begins too early is caught.
            const bool written = j >= c.from;
            const Systems::BenchOrbitInstance o = Systems::BenchOrbitInstanceOf(p, j);
            for (int a = 0; a < 3; ++a) {
                // Comparing bits is stricter than comparing floats, which would accept +0 against
                // -0.
                ASSERT_EQ(std::bit_cast<uint32_t>(wide.pos[a][j]), std::bit_cast<uint32_t>(scalar.pos[a][j])) << j;
                ASSERT_EQ(std::bit_cast<uint32_t>(wide.vel[a][j]), std::bit_cast<uint32_t>(scalar.vel[a][j])) << j;
                ASSERT_EQ(wide.avh[a][j], scalar.avh[a][j]) << j;
                if (written) {
                    // This ties the scalar fill to the single-instance generator by position.
                    // Rotation, velocity and angular velocity are compared here between the two
                    // paths; the spawn test below compares them with the generator.
                    ASSERT_EQ(std::bit_cast<uint32_t>(scalar.pos[a][j]), std::bit_cast<uint32_t>(o.pos[a]));
                }
            }
            for (int a = 0; a < 4; ++a)
                ASSERT_EQ(std::bit_cast<uint32_t>(wide.rot[a][j]), std::bit_cast<uint32_t>(scalar.rot[a][j])) << j;
            ASSERT_EQ(wide.keys[j], scalar.keys[j]) << j;
            // Mesh varies fastest, then material, then class. With 3 meshes and 2 materials, class
            // 4, material 1, mesh 2 is (4 * 2 + 1) * 3 + 2 = 29, which holds 187. classIndex must
            // therefore exclude classBase: 14 would index past the 30 entries.
            ASSERT_EQ(scalar.keys[j], written ? batches[(size_t(o.classIndex) * k + o.materialIndex) * m + o.meshIndex]
                                              : uint16_t(0xBEEF))
                << j;
        }
    }
}

// Runs a query and reads the row count from the binary reply. The buffer of 1 MiB has room for the
// 40000 ids of the largest query here, 320000 bytes.
uint32_t CountRows(const std::string& sql) {
    std::vector<uint8_t> out(1 << 20, 0);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    EXPECT_GT(rc, 0) << sql;
    uint32_t n = 0;
    // The 32-bit count starts at byte 5 of the reply, which is not aligned for a uint32_t, hence
    // the memcpy.
    std::memcpy(&n, out.data() + 5, 4);
    return n;
}

// Gives a typed pointer to a column of "RenderableDynamic" (17 characters), or null if the lookup
// fails. T is not checked against the column's type, so the caller has to match it. The tests
// fetch their pointers after the spawns whose rows they read.
template <typename T>
const T* Col(const char* column) {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get("RenderableDynamic", 17, column, std::strlen(column), &data, &epoch) < 0) return nullptr;
    return static_cast<const T*>(data);
}
// The count comes from the epoch that the lookup fills in, not from the column data. entity_id
// also exists in the reduced table that the last test builds.
uint64_t Rows() {
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    dodb_column_get("RenderableDynamic", 17, "entity_id", 9, &data, &epoch);
    return epoch.rows;
}

// Rows of the static renderables (the centre body's table, tag bit 10).
uint64_t StaticRows() {
    // Sums over both table names, since either may hold the centre body. A table that is absent
    // adds nothing, and rows without the tag are not counted.
    uint64_t n = 0;
    for (const char* table : {"Renderable", "RenderableStatic"}) {
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (dodb_column_get(table, std::strlen(table), "tags", 4, &data, &epoch) < 0) continue;
        for (uint64_t r = 0; r < epoch.rows; ++r) n += (static_cast<const uint64_t*>(data)[r] & 0x400) != 0;
    }
    return n;
}

// Replaces the commit in the failure test. The unusual value -7 lets the test find this very
// return code in the ERROR line.
int64_t RefuseCommit(const char*, uint64_t) { return -7; }

// The parameter is the number of job workers; with 0 the scheduler is not started and the spawn
// has to manage without it. The device is shared by the suite, while the table rows and the global
// registries are set up afresh for each test.
class BenchOrbitSpawn : public scenerowstest::GpuSceneRows, public testing::WithParamInterface<uint32_t> {
public:
    static void SetUpTestSuite() { StartDevice(&ReleaseAll); }
    // Gives up what the suite keeps on the device: first the mesh registry and the runtime meshes,
    // then the arena pages, and the material bindings before the rest of the pipeline cache.
    static void ReleaseAll() {
        Rendering::MeshRegistry::Reset();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        scenerowstest::Git::ReleaseAll();
        Graphics::MeshBufferArena::ReleaseAllPages();
        Graphics::PipelineStateCache::ReleaseMaterialBindingsGpu();
        Graphics::PipelineStateCache::ReleaseEverything();
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        // The manifest creates the table that the spawner fills, so nothing below makes sense
        // without it. The assertion also ends SetUp early when no archetypes were loaded.
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        // Batches, the attractor and the list of rings are process-wide and would carry over from
        // one test to the next. They are cleared here and again in TearDown.
        Rendering::BatchRegistry::Clear();
        Systems::OrbitalMotionConfig::ResetCurrent();
        Systems::BenchOrbitConfigs::Clear();
        if (GetParam() > 0) JobScheduler::Init(GetParam());
    }
    void TearDown() override {
        // The workers stop before the state they may use is cleared.
        if (GetParam() > 0) JobScheduler::Shutdown();
        // Null puts the real commit back. Doing it here covers a test that leaves early on a
        // failed assertion.
        Systems::Detail::SetBenchOrbitCommitForTesting(nullptr);
        Systems::BenchOrbitConfigs::Clear();
        Systems::OrbitalMotionConfig::ResetCurrent();
        Rendering::BatchRegistry::Clear();
        GpuSceneRows::TearDown();
    }
};

TEST_P(BenchOrbitSpawn, RowsCarryTheGeneratorsValuesAndTheConstantCells) {
    // A chunk is 16384 rows, so 40000 makes two full chunks and one of 7232.
    const uint32_t n = 40000;  // three fill chunks
    BenchOrbitParams p = Ring(n);
    p.meshVariants = 3;  // cubes of their own
    p.materialVariants = 2;
    p.classVariants = 4;
    p.classBase = 14;
    // 65504 is the largest finite half. The spawner stores it as 0x7C00, which is infinity.
    p.lodMax = 65504;
    std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Systems::SpawnBenchOrbitBulk(p), n); });
    const uint64_t rows = Rows();
    ASSERT_EQ(rows, n) << "the instances (the centre body is a static renderable)";
    ASSERT_EQ(StaticRows(), 1u);
    const uint64_t* ids = Col<uint64_t>("entity_id");
    const uint64_t* tags = Col<uint64_t>("tags");
    const uint32_t* slots = Col<uint32_t>("gpu_slot");
    const uint8_t* face = Col<uint8_t>("face_idx");
    const uint16_t* lodMax = Col<uint16_t>("lod_max");
    const uint16_t* lodMin = Col<uint16_t>("lod_min");
    const uint16_t* bsr = Col<uint16_t>("bsr");
    const uint16_t* keys = Col<uint16_t>("sort_key");
    const float* pos[3] = {Col<float>("pos_0"), Col<float>("pos_1"), Col<float>("pos_2")};
    const float* rot[4] = {Col<float>("rot_0"), Col<float>("rot_1"), Col<float>("rot_2"), Col<float>("rot_3")};
    const float* vel[3] = {Col<float>("vel_0"), Col<float>("vel_1"), Col<float>("vel_2")};
    const uint16_t* avh[3] = {Col<uint16_t>("avh_0"), Col<uint16_t>("avh_1"), Col<uint16_t>("avh_2")};
    ASSERT_TRUE(ids && tags && slots && face && lodMax && lodMin && bsr && keys && pos[2] && rot[3] && vel[2] && avh[2]);
    std::set<uint32_t> meshes, nibbles;
    for (uint32_t j = 0; j < n; ++j) {
        const Systems::BenchOrbitInstance o = Systems::BenchOrbitInstanceOf(p, j);
        // The ids are one consecutive run, so the first determines the rest.
        ASSERT_EQ(ids[j], ids[0] + j);
        ASSERT_EQ(tags[j], 0x803u);
        // The slot is the row index with the top bit set: row 5 holds 0x80000005.
        ASSERT_EQ(slots[j], j | 0x80000000u);
        ASSERT_EQ(face[j], 255);
        ASSERT_EQ(lodMax[j], 0x7C00) << "65504 is no upper limit";
        ASSERT_EQ(lodMin[j], 0);
        // sqrt(0.75) is half the diagonal of a unit cube. Times the default scale 0.8 it is about
        // 0.693, converted with the upward variant so that the stored radius does not fall short
        // of the cube.
        ASSERT_EQ(bsr[j], Graphics::FloatToHalfUp(std::sqrt(0.75f) * 0.8f));
        // The workers' fill (eight-wide where the CPU has it) against one instance at a time.
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(pos[k][j], o.pos[k]) << j;
            ASSERT_EQ(vel[k][j], o.vel[k]) << j;
            ASSERT_EQ(avh[k][j], o.avh[k]) << j;
        }
        for (int k = 0; k < 4; ++k) ASSERT_EQ(rot[k][j], o.rot[k]) << j;
        uint32_t material = 0, mesh = 0;
        // The sort key is a batch id, which the registry turns back into its material and mesh.
        // The class sits in the top four bits of the material value.
        ASSERT_TRUE(Rendering::BatchRegistry::Decode(keys[j], material, mesh));
        meshes.insert(mesh);
        nibbles.insert(material >> 28);
    }
    EXPECT_EQ(meshes.size(), 3u) << "three cubes, three ids";
    // Four classes from base 14 would be 14, 15, 16 and 17; in four bits the last two wrap to 0
    // and 1.
    EXPECT_EQ(nibbles, (std::set<uint32_t>{14, 15, 0, 1}));
    // 2051 is 0x803, the tag value checked above. Zone maps that were not rebuilt after the bulk
    // commit could make the filter skip rows, and the count would fall short of n.
    EXPECT_EQ(CountRows("SELECT entity_id FROM RenderableDynamic WHERE tags = 2051"), n);
    // The attractor pulls towards the centre.
    const Systems::OrbitalMotionConfig& a = Systems::OrbitalMotionConfig::Current();
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.centre[2], 240.0f);
    EXPECT_EQ(a.strength, 8000.0f);
    EXPECT_EQ(a.minRadius, 12.0f);
    const std::vector<std::string> info = QvTest::LogMessages(log, "INFO");
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(info.empty()) << log;
    const std::string& line = info.back();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("[BenchOrbitBulk] spawned 40000 cubes in ", 0), 0u) << line;
    // The timings differ from run to run, so only the fixed text between them is compared.
    for (const char* part : {" ms (", " k/s) -- reserve ", " | fill ", " | commit "}) EXPECT_NE(line.find(part), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ms");
}

TEST_P(BenchOrbitSpawn, EveryConstantCellIsWrittenWhereverARingStartsAndEnds) {
    // Rings appended after 0, 13 and 13 + 1003 rows: the streamed fills start and stop off
    // the 32-byte grid of every column width.
    const uint32_t sizes[] = {13, 1003, 517};
    std::vector<uint64_t> firstIds;
    // The second ring starts at row 13, which is byte 13, 26, 52 or 104 for columns of 1, 2, 4 or
    // 8 bytes, none of them a multiple of 32.
    for (uint32_t size : sizes) {
        BenchOrbitParams p = Ring(size);
        p.seed = 1000 + size;
        p.scale = 0.5f;
        p.lodMin = 3;
        p.spawnCentreBody = 0;
        ASSERT_EQ(Systems::SpawnBenchOrbitBulk(p), size);
        // The column is looked up again after each spawn because the table has grown. The new ring
        // occupies the last size rows.
        firstIds.push_back(Col<uint64_t>("entity_id")[Rows() - size]);
    }
    ASSERT_EQ(Rows(), 13u + 1003u + 517u);
    const uint64_t* ids = Col<uint64_t>("entity_id");
    const uint64_t* tags = Col<uint64_t>("tags");
    const uint64_t* parent = Col<uint64_t>("parent");
    const uint32_t* depth = Col<uint32_t>("depth");
    const uint32_t* slots = Col<uint32_t>("gpu_slot");
    const float* dist = Col<float>("dist_sq");
    const uint8_t* face = Col<uint8_t>("face_idx");
    const uint16_t* halves[] = {Col<uint16_t>("sclh_0"), Col<uint16_t>("sclh_1"), Col<uint16_t>("sclh_2"),
                                Col<uint16_t>("bsr"),    Col<uint16_t>("bex"),    Col<uint16_t>("bey"),
                                Col<uint16_t>("bez"),    Col<uint16_t>("lod_min"), Col<uint16_t>("lod_max")};
    // Same order as halves: three scales, the sphere radius, three box extents, then the lod
    // limits. The radius and the extents share one value, sqrt(0.75) * 0.5, about 0.433.
    const uint16_t want[] = {Graphics::FloatToHalf(0.5f), Graphics::FloatToHalf(0.5f), Graphics::FloatToHalf(0.5f),
                             Graphics::FloatToHalfUp(std::sqrt(0.75f) * 0.5f), Graphics::FloatToHalfUp(std::sqrt(0.75f) * 0.5f),
                             Graphics::FloatToHalfUp(std::sqrt(0.75f) * 0.5f), Graphics::FloatToHalfUp(std::sqrt(0.75f) * 0.5f),
                             Graphics::FloatToHalfUp(3.0f), 0x7C00};
    ASSERT_TRUE(ids && tags && parent && depth && slots && dist && face);
    for (const uint16_t* h : halves) ASSERT_NE(h, nullptr);
    // Counts through the whole table and is not reset per ring. Slots follow the table row, while
    // ids run on from the first id of their own ring.
    uint64_t row = 0;
    for (size_t ring = 0; ring < std::size(sizes); ++ring)
        for (uint32_t j = 0; j < sizes[ring]; ++j, ++row) {
            ASSERT_EQ(ids[row], firstIds[ring] + j) << row;
            ASSERT_EQ(slots[row], uint32_t(row) | 0x80000000u) << row;
            ASSERT_EQ(tags[row], 0x803u) << row;
            ASSERT_EQ(parent[row], 0u) << row;
            ASSERT_EQ(depth[row], 0u) << row;
            // Compared as bits, so that -0 does not pass for 0.
            ASSERT_EQ(std::bit_cast<uint32_t>(dist[row]), 0u) << row;
            ASSERT_EQ(face[row], 255) << row;
            for (size_t c = 0; c < std::size(halves); ++c) ASSERT_EQ(halves[c][row], want[c]) << "column " << c << " row " << row;
        }
}

// Three ticks: without records, with an empty ring followed by a real one, and once more after the
// spawn. The system clears its enabled flag itself, so the test sets it again before the second
// and third tick.
TEST_P(BenchOrbitSpawn, TheSystemSpawnsOnceAndNothingWithoutRecords) {
    std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("BenchOrbitSpawnSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "BenchOrbitSpawn");
    std::string log = QvTest::CaptureLog([&] { s->Tick(); });
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(Rows(), 0u);
    EXPECT_FALSE(Systems::OrbitalMotionConfig::Current().enabled) << "no entries: the attractor stays off";
    EXPECT_EQ(log.find("BenchOrbitBulk"), std::string::npos);
    auto* spawner = static_cast<Systems::BenchOrbitSpawnSystem*>(s.get());
    // The first tick found no records; resetting the counter lets the same object spawn as if it
    // were new.
    spawner->spawned = 0;
    // The empty ring comes first, which shows that it does not stop the ring after it from being
    // spawned.
    BenchOrbitParams zero = Ring(0), some = Ring(100);
    some.centreScale = 2;  // the attractor's minimum radius stays 4
    Systems::BenchOrbitConfigs::Add(zero);
    Systems::BenchOrbitConfigs::Add(some);
    s->enabled = true;
    s->Tick();
    EXPECT_EQ(Rows(), 100u);
    EXPECT_EQ(StaticRows(), 1u);
    EXPECT_EQ(Systems::OrbitalMotionConfig::Current().minRadius, 4.0f);
    s->enabled = true;
    s->Tick();  // the second tick only clears the flag
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(Rows(), 100u);
}

TEST_P(BenchOrbitSpawn, FailuresSpawnNothing) {
    // A mesh uuid that does not load falls back to cubes, with its ERROR.
    BenchOrbitParams p = Ring(10);
    p.meshUuid = "ABCDEF0123";
    // Without a centre body here, the static row count at the end speaks for the refused spawn
    // alone.
    p.spawnCentreBody = 0;
    std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Systems::SpawnBenchOrbitBulk(p), 10u); });
    EXPECT_NE(log.find("[ERROR] [BenchOrbitBulk] mesh uuid 'ABCDEF0123' did not load -- falling back to the inline cube"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Systems::OrbitalMotionConfig::Current().enabled);
    // The fallback spawn switched the attractor on. It is reset so that the check after the
    // refused commit cannot see the earlier state.
    Systems::OrbitalMotionConfig::ResetCurrent();
    // A refused commit: the ERROR and nothing after it.
    Systems::Detail::SetBenchOrbitCommitForTesting(&RefuseCommit);
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Systems::SpawnBenchOrbitBulk(Ring(50)), 0u); });
    EXPECT_NE(log.find("[ERROR] [BenchOrbitBulk] CommitRowsNoZonemap failed rc=-7"), std::string::npos) << log;
    EXPECT_EQ(log.find("spawned"), std::string::npos) << log;
    EXPECT_FALSE(Systems::OrbitalMotionConfig::Current().enabled);
    // The ten rows are those of the fallback spawn; the fifty refused ones must not be visible.
    EXPECT_EQ(Rows(), 10u) << "no committed rows";
    EXPECT_EQ(StaticRows(), 0u) << "no centre body";
}

TEST_P(BenchOrbitSpawn, TheDefaultPictureIsFoundBesideTheProgramFromAnyWorkingDirectory) {
    // The working directory of a test run holds no "Assets": the engine root (the program's
    // folder, as a booted host sets it) is where the default picture is read.
    Graphics::SetEngineRootDirectory(ProgramDirectory());
    // Resolved while the engine root is set. The full path is kept because the root is cleared
    // again before the path is used below.
    const std::string path = Graphics::ResolveEnginePath("Assets/Textures/foliage_cutout.png");
    const std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Systems::SpawnBenchOrbitBulk(Ring(10)), 10u); });
    // Restored before the assertions, so an early exit does not leave the root set for other
    // tests.
    Graphics::SetEngineRootDirectory("");
    EXPECT_EQ(log.find("Could not load texture"), std::string::npos) << log;
    // The rows' material samples the picture, loaded onto the device.
    const uint16_t* keys = Col<uint16_t>("sort_key");
    ASSERT_NE(keys, nullptr);
    uint32_t material = 0, mesh = 0;
    ASSERT_TRUE(Rendering::BatchRegistry::Decode(keys[0], material, mesh));
    // The low 24 bits are the index into the material registry; the class bits above them have to
    // be masked off.
    const Graphics::Texture* texture = Rendering::MaterialRegistry::Get(material & 0xFFFFFFu).albedo;
    ASSERT_NE(texture, nullptr);
    // The same pointer, not just an equal picture: the material must share the texture that the
    // cache holds under the resolved path.
    EXPECT_EQ(texture, Systems::BenchTextureCache::Get(path));
    EXPECT_NE(texture->view, nullptr) << "the picture loaded onto the device";
    // A leaf cut out of a transparent square.
    Graphics::DecodedImage image;
    ASSERT_TRUE(image.DecodeFile(path)) << path;
    uint32_t clear = 0, opaque = 0;
    // Pixels are four bytes each with alpha last, so texel i has its alpha at 4 * i + 3.
    for (uint32_t i = 0; i < image.Width() * image.Height(); ++i) {
        clear += image.Pixels()[4 * i + 3] == 0;
        opaque += image.Pixels()[4 * i + 3] == 255;
    }
    EXPECT_EQ(clear + opaque, image.Width() * image.Height()) << "no half-transparent texel";
    // More than a quarter on each side rules out a picture that is almost empty or almost solid.
    EXPECT_GT(clear, image.Width() * image.Height() / 4);
    EXPECT_GT(opaque, image.Width() * image.Height() / 4);
}

TEST_P(BenchOrbitSpawn, ATableWithoutALaneIsRefusedBeforeAnyWrite) {
    // A "RenderableDynamic" made without pos_2 (the first lane alone passes a lighter check).
    scenerowstest::StopStore();
    // The restart discards the full table that SetUp made, so the reduced one can take its name.
    scenerowstest::StartStore();
    // Position is declared lane by lane so that one lane can be left out; rotation and velocity
    // use the composite types.
    std::string columns =
        "      entity_id: UINT64\n      pos_0: FLOAT32\n      pos_1: FLOAT32\n      rot: QUATERNION\n";
    for (const char* c : {"sclh_0", "sclh_1", "sclh_2", "avh_0", "avh_1", "avh_2", "bsr", "bex", "bey", "bez",
                          "lod_min", "lod_max"})
        columns += std::string("      ") + c + ": FLOAT16\n";
    columns += "      vel: VEC3\n      face_idx: UINT8\n      parent: UINT64\n      depth: UINT32\n"
               "      sort_key: UINT16\n      gpu_slot: UINT32\n      dist_sq: FLOAT32\n      tags: UINT64\n";
    const EngineManifest m =
        scenerowstest::ManifestFromText("version: 1\narchetypes:\n  RenderableDynamic:\n    columns:\n" + columns);
    // The reduced manifest itself must apply without failures. Otherwise the refusal below could
    // come from a missing table instead of the missing lane.
    ASSERT_EQ(DeferredTables::ApplyManifest(m, {}).failed, 0u);
    const std::string log = QvTest::CaptureLog([&] { EXPECT_EQ(Systems::SpawnBenchOrbitBulk(Ring(20)), 0u); });
    EXPECT_NE(log.find("[ERROR] [BenchOrbitBulk] column capture failed -- aborting bulk spawn"), std::string::npos) << log;
    EXPECT_EQ(Rows(), 0u) << "nothing committed";
    EXPECT_FALSE(Systems::OrbitalMotionConfig::Current().enabled);
}

// Runs each parameterised test twice, without a scheduler and with four workers; the expected rows
// are the same for both.
INSTANTIATE_TEST_SUITE_P(Workers, BenchOrbitSpawn, testing::Values(0u, 4u));

}  // namespace
