// Sculpts of the smooth terrain on the real DoDB: the soft brush against a model with its own
// half rounding, every copy of a shared sample, the height bounds, the queue of sculpts held
// back for busy chunks and its replay by the smooth mesher, blobs of the wrong length, and the
// wake of the voxel water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;

// A chunk this size stores 9 samples per axis, so the plane at world 8 is stored twice: as local 8
// in one chunk and local 0 in the next.
constexpr int32_t kVoxelSculptN = 8;
uint64_t VoxelSculptBusyEntity = 0;
bool VoxelSculptBusyOne(uint64_t e) { return e == VoxelSculptBusyEntity; }

// Nearest half-precision value of v in [-2, 2], ties to the even significand.
float NearestHalf(float v) {
    if (v == 0.0f) return v;
    const float a = std::fabs(v);
    // Below the smallest normal exponent, -14, halves are subnormal and keep one fixed spacing of
    // 2^-24, so the exponent stops there.
    const int e = std::max(std::ilogb(a), -14);
    const float ulp = std::ldexp(1.0f, e - 10);
    // The spacing is a power of two, so the division is exact and a tie stays a tie; nearbyint in
    // the default rounding mode then picks the even multiple.
    return std::copysign(std::nearbyint(a / ulp) * ulp, v);
}

// Density above zero is solid. The ground starts at 1 and the air at -1, the two ends of the range
// the brush clamps to.
float GroundDensity(int32_t, int32_t y, int32_t) { return y < 4 ? 1.0f : -1.0f; }
uint8_t GroundType(int32_t, int32_t y, int32_t) { return uint8_t(y < 4 ? 3 : 0); }

class Sculpts : public ChunkRows {
protected:
    void SetUp() override {
        ChunkRows::SetUp();
        // The queue and the callback are process-wide, so a record left by one test would hold
        // back the sculpts of the next.
        DeferredEditQueue().clear();
        ChunkBusyCallback = nullptr;
    }
    void TearDown() override {
        ChunkBusyCallback = nullptr;
        DeferredEditQueue().clear();
        ChunkRows::TearDown();
    }
    // 2 x 2 x 2 chunks of rock below y = 4, each with a mesh id of 7.
    void Ground(uint32_t shortTypesAt = 99, uint32_t shortDensityAt = 99) {
        // k runs with z fastest, k = 4 cx + 2 cy + cz, so 7 means chunk (1, 1, 1). The default of
        // 99 matches no chunk.
        int k = 0;
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz, ++k) {
                    // A whole chunk has 9 x 9 x 9 = 729 samples, so 300 and 100 both fall short; 0
                    // asks for the full length.
                    const int64_t row = AddChunk(cx * kVoxelSculptN, cy * kVoxelSculptN, cz * kVoxelSculptN, kVoxelSculptN, GroundDensity, GroundType, true,
                                                 uint32_t(k) == shortDensityAt ? 300u : 0u,
                                                 uint32_t(k) == shortTypesAt ? 100u : 0u);
                    // Just a non-zero marker: a sculpt sets the id of a chunk it changed to 0, so
                    // a surviving 7 means no change.
                    VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), 7);
                }
    }
    // Lets one test run several cases from empty tables. The index is cleared too, since its rows
    // go with the tables.
    void FreshRows() {
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        DeferredEditQueue().clear();
    }
    static int64_t Row(int cx, int cy, int cz) {
        return VoxelChunkIndex::Find({float(cx * kVoxelSculptN), float(cy * kVoxelSculptN), float(cz * kVoxelSculptN)});
    }
    struct Sample {
        uint8_t type;
        float density;
        bool bit;
    };
    static Sample At(int cx, int cy, int cz, int x, int y, int z) {
        const VoxelTerrainChunkView v = View();
        const int64_t row = Row(cx, cy, cz);
        // The caller must name a chunk that holds the sample: world (8, 8, 8) is local (8, 8, 8)
        // in chunk (0, 0, 0) but local (0, 0, 0) in chunk (1, 1, 1).
        const uint32_t i = SampleIndex(kVoxelSculptN + 1, uint32_t(x - cx * kVoxelSculptN), uint32_t(y - cy * kVoxelSculptN), uint32_t(z - cz * kVoxelSculptN));
        const auto* d = reinterpret_cast<const uint16_t*>(v.densityBlob[row].data);
        const auto* b = reinterpret_cast<const uint64_t*>(v.bitmaskBlob[row].data);
        // A sample past the end of a short type blob reads as 255. The other two blobs are read
        // without such a check, so they must be whole.
        const uint8_t t = v.typeBlob[row].length > i ? v.typeBlob[row].data[i] : 255;
        return {t, dodb_half_to_float(d[i]), bool((b[i >> 6] >> (i & 63)) & 1)};
    }
    static int32_t MeshId(int cx, int cy, int cz) { return View().meshId[Row(cx, cy, cz)]; }
    static void AllMeshIds(int32_t id) {
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz) VoxelTerrainChunkColumns::SetMeshId(uint64_t(Row(cx, cy, cz)), id);
    }
    // Calls f(cx, cy, cz) for every chunk of the 2 x 2 x 2 block that holds world sample (x, y, z).
    template <typename F>
    static void ForCopies(int x, int y, int z, F f) {
        // Both ends count, so a sample on the plane at 8 belongs to two chunks along that axis:
        // (8, 8, 8) gives eight calls and (8, 3, 8) four.
        auto holds = [](int w, int ch) { return w >= ch * kVoxelSculptN && w <= ch * kVoxelSculptN + kVoxelSculptN; };
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz)
                    if (holds(x, cx) && holds(y, cy) && holds(z, cz)) f(cx, cy, cz);
    }
    // The density the brush leaves at a sample that held o.
    static float Brushed(float o, const float c[3], float r, float strength, int x, int y, int z, int32_t hq) {
        const float dx = float(x) - c[0], dy = float(y) - c[1], dz = float(z) - c[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d > r) return o;
        // The falloff is linear: full strength at the centre and nothing at d = r. With r = 5 and
        // strength 8, a sample 2.5 away gets 4.
        const float delta = (1.0f - d / r) * strength;
        // Digging leaves y 2 and below as they are, and raising leaves everything from hq - 2
        // upward.
        if ((delta < 0 && y <= 2) || (delta > 0 && y >= hq - 2)) return o;
        return NearestHalf(std::min(1.0f, std::max(-1.0f, o + delta)));
    }
};

TEST_F(Sculpts, TheHalfRoundingMatchesItsModel) {
    // The model itself, on values whose nearest halves are worked by hand.
    EXPECT_EQ(NearestHalf(0.5f + 0x1p-12f), 0.5f) << "a tie stays on the even significand";
    // Near 0.5 neighbouring halves lie 2^-11 apart, so 2^-12 is the halfway point. From 0.5 +
    // 2^-11, whose last bit is odd, the tie moves up to 0.5 + 2^-10.
    EXPECT_EQ(NearestHalf(0.5f + 0x1p-11f + 0x1p-12f), 0.5f + 0x1p-10f) << "a tie leaves the odd one";
    EXPECT_EQ(NearestHalf(0.5f + 0x1p-12f + 0x1p-20f), 0.5f + 0x1p-11f);
    EXPECT_EQ(NearestHalf(-0.25f - 0x1p-13f), -0.25f);
}

// One sample at the centre of a radius-0.5 brush gets the whole strength added.
TEST_F(Sculpts, TiesRoundToTheEvenHalf) {
    struct Case {
        const char* name;
        float old, strength, want;
        int32_t changed;
    } cases[] = {
        {"half an ulp above an even value stays", 0.5f, 0x1p-12f, 0.5f, 0},
        {"half an ulp above an odd value goes up", 0.5f + 0x1p-11f, 0x1p-12f, 0.5f + 0x1p-10f, 1},
        {"just over half an ulp goes up", 0.5f, 0x1p-12f + 0x1p-20f, 0.5f + 0x1p-11f, 1},
        {"a tie below goes to the even value", -0.25f, -0x1p-13f, -0.25f, 0},
        {"saturates at 1", 0.75f, 4.0f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        // The other samples are empty, and the nearest of them is 1 away, outside the radius of
        // 0.5, so each case tests a single addition.
        AddChunk(0, 0, 0, kVoxelSculptN, [&](int32_t x, int32_t y, int32_t z) { return x == 4 && y == 4 && z == 4 ? c.old : -1.0f; },
                 GroundType);
        const float centre[3] = {4, 4, 4};
        const SculptResult r = SculptTerrain(centre, 0.5f, c.strength, kVoxelSculptN, 256);
        EXPECT_TRUE(r.applied);
        // A sum that rounds back to the stored half counts as no change, while applied stays true
        // because the brush itself was valid.
        EXPECT_EQ(r.changed, c.changed);
        const auto* d = reinterpret_cast<const uint16_t*>(View().densityBlob[0].data);
        EXPECT_EQ(dodb_half_to_float(d[SampleIndex(kVoxelSculptN + 1, 4, 4, 4)]), c.want);
    }
}

TEST_F(Sculpts, ACornerSculptWritesEveryCopyAlongTheBrush) {
    struct Case {
        const char* name;
        float centre[3];
        float strength;
        int32_t height;
    } cases[] = {
        {"raise at the corner", {8, 8, 8}, 8.0f, 256},
        {"dig at the corner into the ground", {8, 3, 8}, -8.0f, 256},
        {"raise under a low height bound", {8, 4, 8}, 8.0f, 12},
        {"a soft brush off the grid", {7.6f, 4.3f, 8.2f}, 1.7f, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        Ground();
        const SculptResult r = SculptTerrain(c.centre, 5.0f, c.strength, kVoxelSculptN, c.height);
        EXPECT_TRUE(r.applied);
        EXPECT_EQ(r.deferred, 0);
        const int32_t hq = EditHeightBound(c.height, kVoxelSculptN);
        int rims = 0, changedSamples = 0;
        bool touched[2][2][2] = {};
        for (int x = 0; x <= 2 * kVoxelSculptN; ++x)
            for (int y = 0; y <= 2 * kVoxelSculptN; ++y)
                for (int z = 0; z <= 2 * kVoxelSculptN; ++z) {
                    const float o = GroundDensity(x, y, z);
                    const float want = Brushed(o, c.centre, 5.0f, c.strength, x, y, z, hq);
                    const float dx = x - c.centre[0], dy = y - c.centre[1], dz = z - c.centre[2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    // Inside d < 3.75 the delta is above 8 x (1 - 3.75 / 5) = 2, the whole span
                    // from -1 to 1, so a changed sample must end saturated whatever it held.
                    if (std::fabs(c.strength) == 8.0f && d < 3.75f && want != o) {
                        EXPECT_EQ(std::fabs(want), 1.0f);
                    }
                    if (want != o && std::fabs(want) != 1.0f) ++rims;
                    if (want != o) ++changedSamples;
                    ForCopies(x, y, z, [&](int cx, int cy, int cz) {
                        const Sample s = At(cx, cy, cz, x, y, z);
                        // A failed ASSERT_EQ returns from the lambda alone: it skips the other
                        // checks of this copy, and the loops go on.
                        ASSERT_EQ(s.density, want) << x << " " << y << " " << z << " in " << cx << cy << cz;
                        // The type follows the crossing of zero: a sample that turns solid becomes
                        // 3, one that turns empty becomes 0, and one that keeps its side keeps its
                        // type.
                        const uint8_t type = want > 0 && o <= 0 ? 3 : (want <= 0 && o > 0 ? 0 : GroundType(x, y, z));
                        EXPECT_EQ(s.type, type);
                        if (want != o) {
                            EXPECT_EQ(s.bit, want > 0 && type == 3);  // the fixture writes no bits
                            touched[cx][cy][cz] = true;
                        }
                    });
                }
        EXPECT_GT(changedSamples, 0);
        if (c.strength == 1.7f) {
            EXPECT_GT(rims, 20) << "the rim is soft";
        }
        // The result counts chunks, not samples: one changed sample at the shared corner touches
        // eight chunks.
        int32_t wantChanged = 0;
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz) {
                    wantChanged += touched[cx][cy][cz];
                    EXPECT_EQ(MeshId(cx, cy, cz), touched[cx][cy][cz] ? 0 : 7) << "remesh asked for changed chunks";
                }
        EXPECT_EQ(r.changed, wantChanged);
    }
}

TEST_F(Sculpts, NothingToChangeRemeshesNothing) {
    Ground();
    const float deep[3] = {4, 1, 4};  // digging at y 2 and below
    SculptResult r = SculptTerrain(deep, 1.5f, -8.0f, kVoxelSculptN, 256);
    EXPECT_EQ(r.changed, 0);
    EXPECT_TRUE(r.applied);
    // Radius 2 reaches y 3 at most, the last solid layer, so each sample is clamped back to the 1
    // it held.
    const float high[3] = {4, 1, 4};  // rock raised further stays at 1
    r = SculptTerrain(high, 2.0f, 8.0f, kVoxelSculptN, 256);
    EXPECT_EQ(r.changed, 0);
    const float none[3] = {4, 6, 4};
    r = SculptTerrain(none, 0.0f, 8.0f, kVoxelSculptN, 256);
    EXPECT_FALSE(r.applied) << "a radius of 0";
    EXPECT_EQ(MeshId(0, 0, 0), 7);
}

TEST_F(Sculpts, BusyChunksAreQueuedAndReplayedInOrderByTheMesher) {
    Ground();
    const VoxelTerrainChunkView v = View();
    // The busy chunk shares the brush centre (8, 8, 8) with the other seven, so one sculpt is both
    // applied and queued.
    VoxelSculptBusyEntity = v.entityId[Row(1, 1, 1)];
    ChunkBusyCallback = &VoxelSculptBusyOne;
    const uint64_t key = ChunkKey::Pack(1, 1, 1);
    const float corner[3] = {8, 8, 8};
    SculptResult r = SculptTerrain(corner, 5.0f, 8.0f, kVoxelSculptN, 256);
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.changed, 7);
    EXPECT_EQ(r.deferred, 1);
    ASSERT_EQ(DeferredEditQueue().size(), 1u);
    const DeferredEdit& d = DeferredEditQueue()[0];
    EXPECT_EQ(d.centre[0], 8.0f);
    EXPECT_EQ(d.centre[1], 8.0f);
    EXPECT_EQ(d.centre[2], 8.0f);
    EXPECT_EQ(d.radius, 5.0f);
    EXPECT_EQ(d.strength, 8.0f);
    EXPECT_EQ(d.chunkSize, kVoxelSculptN);
    EXPECT_EQ(d.terrainHeight, 256);
    EXPECT_EQ(d.key, key);
    // At distance 1.73 the brush would add about 5.2 and saturate this sample, so -1 shows that
    // the write was held back.
    EXPECT_EQ(At(1, 1, 1, 9, 9, 9).density, -1.0f) << "the busy chunk is not touched";
    EXPECT_EQ(MeshId(1, 1, 1), 7);

    // No longer busy, but a record is queued: the next sculpt queues behind it.
    ChunkBusyCallback = nullptr;
    const float dig[3] = {8, 7, 8};
    // Order matters because of the clamp: at (8, 8, 8) raise then dig ends near -0.33, but dig
    // then raise would end at 1. The dig must not overtake the queued raise.
    r = SculptTerrain(dig, 3.0f, -2.0f, kVoxelSculptN, 256);
    EXPECT_EQ(r.deferred, 1);
    EXPECT_EQ(DeferredEditQueue().size(), 2u);
    // A sculpt inside the chunk alone, busy again: applied, nothing changed.
    ChunkBusyCallback = &VoxelSculptBusyOne;
    const float inner[3] = {12, 12, 12};
    r = SculptTerrain(inner, 2.0f, 8.0f, kVoxelSculptN, 256);
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.changed, 0);
    EXPECT_EQ(r.deferred, 1);
    // A record for a chunk that is gone is dropped by the replay.
    DeferredEditQueue().push_back({{40, 40, 40}, 5.0f, 8.0f, kVoxelSculptN, 256, ChunkKey::Pack(5, 5, 5)});

    // The direct sculpts left the seven neighbours at 0; back at 7, they show whether the replay
    // writes to them.
    AllMeshIds(7);
    VoxelTerrainMarchingCubesMeshingSystem::ApplyDeferredEdits();
    EXPECT_EQ(DeferredEditQueue().size(), 3u) << "still busy: kept in order, the stray one dropped";
    EXPECT_EQ(DeferredEditQueue()[1].strength, -2.0f);
    EXPECT_EQ(MeshId(1, 1, 1), 7);

    ChunkBusyCallback = nullptr;
    VoxelTerrainMarchingCubesMeshingSystem::ApplyDeferredEdits();
    EXPECT_TRUE(DeferredEditQueue().empty());
    EXPECT_EQ(MeshId(1, 1, 1), 0);
    // The neighbours took the raise and the dig when those were called; applying the dig again
    // here would lower them twice.
    EXPECT_EQ(MeshId(0, 1, 1), 7) << "the replay touches only its own chunk";
    EXPECT_EQ(MeshId(0, 0, 0), 7);
    // The replayed chunk now agrees with its neighbours on every shared sample, and its
    // interior took the third sculpt too.
    int shared = 0;
    for (int x = kVoxelSculptN; x <= 2 * kVoxelSculptN; ++x)
        for (int y = kVoxelSculptN; y <= 2 * kVoxelSculptN; ++y)
            for (int z = kVoxelSculptN; z <= 2 * kVoxelSculptN; ++z) {
                // Keeps the samples on the three low faces of the chunk, those with a copy next
                // door: 9^3 - 8^3 = 217, hence the bound of 200 below.
                if (x != kVoxelSculptN && y != kVoxelSculptN && z != kVoxelSculptN) continue;
                const float own = At(1, 1, 1, x, y, z).density;
                ForCopies(x, y, z, [&](int cx, int cy, int cz) {
                    EXPECT_EQ(At(cx, cy, cz, x, y, z).density, own) << x << " " << y << " " << z;
                });
                ++shared;
            }
    EXPECT_GT(shared, 200);
    EXPECT_EQ(At(1, 1, 1, 12, 12, 12).density, 1.0f);
    // The raise clamps -1 + 8 to 1, then the dig, centred 1 away with radius 3, takes 2 x 2/3 off:
    // 1 - 1.333 = -0.333, rounded to a half.
    EXPECT_EQ(At(1, 1, 1, 8, 8, 8).density, NearestHalf(std::min(1.0f, -1.0f + 8.0f) - 2.0f * (1.0f - 1.0f / 3.0f)));
}

TEST_F(Sculpts, ChunksWithBlobsOfAnotherLengthTakeNoPart) {
    struct Case {
        const char* name;
        uint32_t shortTypes, shortDensity;  // chunk 7 is (1, 1, 1)
        int32_t changed;
    } cases[] = {
        {"short density blob: left out", 99, 7, 7},
        {"short type blob: densities without types", 7, 99, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        Ground(c.shortTypes, c.shortDensity);
        const float corner[3] = {8, 8, 8};
        const SculptResult r = SculptTerrain(corner, 5.0f, 8.0f, kVoxelSculptN, 256);
        // Without a whole density blob a chunk drops out of the count, while a short type blob
        // costs it just the types.
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(At(0, 0, 0, 8, 8, 8).density, 1.0f);
        if (c.shortTypes == 7) {
            EXPECT_EQ(At(1, 1, 1, 9, 9, 9).density, 1.0f);
            EXPECT_TRUE(At(1, 1, 1, 9, 9, 9).bit) << "without types a solid sample counts as rock";
            EXPECT_EQ(View().typeBlob[Row(1, 1, 1)].length, 100u);
        }
    }
}

// Water resting on the ground; the ground is raised under it.
TEST_F(Sculpts, WithTheVoxelWaterOnASculptWakesItAndTheWaterIsPushedUp) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        FreshRows();
        EmptyWater();
        FluidSimulationEnabled() = on;
        auto ground = [](int32_t, int32_t y, int32_t) { return y < 20 ? 1.0f : -1.0f; };
        auto types = [](int32_t, int32_t y, int32_t) { return uint8_t(y < 20 ? 3 : 0); };
        AddChunk(0, 0, 0, 32, ground, types);
        VoxelTerrainChunkView view = View();
        ChunkStore& store = ChunkStore::Instance();
        {
            // The context lives in its own block, so it is gone before the store's active state is
            // edited below.
            FluidStepContext ctx(store, &view, 32, nullptr);
            for (int32_t x = 8; x < 16; ++x)
                for (int32_t z = 8; z < 16; ++z)
                    for (int32_t y = 20; y < 22; ++y) {
                        // Each voxel of an 8 x 8 pool two layers deep is filled to its capacity.
                        // addedTotal grows by the same amount, which the balance check at the end
                        // needs.
                        const uint8_t cap = ctx.Capacity(x, y, z);
                        ctx.FillRef(x, y, z) = cap;
                        store.addedTotal += cap;
                    }
        }
        // The pool is put to sleep: with no active brick left, one found after the sculpt must
        // have been woken by it.
        for (auto& [k, b] : store.bricks) b.activeMask = 0;
        store.activeBricks.clear();
        const uint64_t before = StoredWater();
        ASSERT_GT(before, 0u);
        const float c[3] = {12, 20, 12};
        EXPECT_GT(SculptTerrain(c, 5.0f, 8.0f, 32, 256).changed, 0);
        EXPECT_EQ(FluidOverflowCheckArmed(), on ? 1 : 0);
        EXPECT_EQ(store.activeBricks.empty(), !on);
        if (!on) continue;
        VoxelWaterFlowSystem::SimulateSerial(store, view, 32, 0, nullptr, VoxelWaterFlowSystem::kStep);
        FluidStepContext ctx(store, &view, 32, nullptr);
        uint64_t above = 0;
        for (int32_t x = 0; x < 32; ++x)
            for (int32_t z = 0; z < 32; ++z)
                for (int32_t y = 0; y < 32; ++y) {
                    const uint8_t f = FillAt(x, y, z);
                    EXPECT_LE(f, ctx.Capacity(x, y, z)) << x << " " << y << " " << z;
                    // The pool filled y 20 and 21, so water at 22 or higher got there by rising.
                    if (y >= 22) above += f;
                }
        EXPECT_GT(above, 0u) << "the displaced water went up";
        EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    }
}

}  // namespace
