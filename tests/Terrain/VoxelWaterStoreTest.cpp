// The water store's addressing, capacities from chunk densities on the real DoDB, waking,
// gathering and releasing.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>

#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;

// Bricks need floor division: -33 / 32 truncates to -1, but the voxel is in brick -2 at local 31.
// Both indices put x highest, then z, then y. (-33, 9, 17) therefore has s = 3 * 16 + 2 * 4 + 1 =
// 57 and p = 7 * 64 + 1 * 8 + 1 = 457.
TEST(WaterAddressing, CoordinatesKeysAndIndices) {
    const struct {
        int32_t x, y, z;
        int32_t bx, by, bz;
        int s, p;
    } cases[] = {
        {-1, 0, 0, -1, 0, 0, 3 * 16, 7 * 64},
        {0, -1, 0, 0, -1, 0, 3, 7},
        {0, 0, -1, 0, 0, -1, 3 * 4, 7 * 8},
        {-1, -1, -1, -1, -1, -1, 63, 511},
        {31, 32, 33, 0, 1, 1, 3 * 16 + 0 * 4 + 0, 7 * 64 + 1 * 8 + 0},
        {-33, 9, 17, -2, 0, 0, 3 * 16 + 2 * 4 + 1, 7 * 64 + 1 * 8 + 1},
        {100, -100, 5, 3, -4, 0, 0 * 16 + 0 * 4 + 3, 4 * 64 + 5 * 8 + 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrickCoord(c.x), c.bx) << c.x;
        EXPECT_EQ(BrickCoord(c.y), c.by) << c.y;
        EXPECT_EQ(BrickCoord(c.z), c.bz) << c.z;
        EXPECT_EQ(SubBlockIndex(c.x, c.y, c.z), c.s) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(VoxelIndex(c.x, c.y, c.z), c.p) << c.x << "," << c.y << "," << c.z;
        // The voxel lies inside its sub-block's 8^3 box.
        const SubBlockOrigin o = OriginOfAddress(SubBlockAddressOf(c.x, c.y, c.z));
        EXPECT_TRUE(c.x >= o.x0 && c.x < o.x0 + 8 && c.y >= o.y0 && c.y < o.y0 + 8 && c.z >= o.z0 && c.z < o.z0 + 8)
            << c.x << "," << c.y << "," << c.z;
    }
    // x = -1: every bit of the x field set, and it decodes back.
    EXPECT_EQ(BrickKeyOf(-1, 0, 0), uint64_t(0x1FFFFF) << 42);
    int32_t x = 0, y = 0, z = 0;
    ChunkKey::Unpack(BrickKeyOf(-1, 0, 0), &x, &y, &z);
    EXPECT_EQ(x, -1);
    // A signed field of 21 bits runs from -2^20 to 2^20 - 1. z is packed as -a, which for a =
    // -2^20 lies one past the upper end.
    const int32_t edges[] = {(1 << 20) - 1, -((1 << 20) - 1), -(1 << 20), 0, 1, -1, 12345, -54321};
    for (int32_t a : edges)
        for (int32_t b : {0, -1, (1 << 20) - 1}) {
            ChunkKey::Unpack(ChunkKey::Pack(a, b, -a), &x, &y, &z);
            EXPECT_EQ(x, a);
            EXPECT_EQ(y, b);
            EXPECT_EQ(z, -a == (1 << 20) ? -(1 << 20) : -a) << a;  // 2^20 itself wraps to -2^20
        }
}

// s holds two bits each for x, z and y, from the top. s = 57 splits into 3, 2 and 1, so in this
// brick its origin is (-72, -24, -48).
TEST(WaterAddressing, SubBlockOriginsOfANegativeBrick) {
    const uint64_t key = ChunkKey::Pack(-3, -1, -2);
    std::set<std::tuple<int, int, int>> seen;
    for (int s = 0; s < 64; ++s) {
        const SubBlockOrigin o = OriginOfSubBlock(key, s);
        EXPECT_EQ(o.x0, (-3 * 4 + ((s >> 4) & 3)) * 8) << s;
        EXPECT_EQ(o.y0, (-1 * 4 + (s & 3)) * 8) << s;
        EXPECT_EQ(o.z0, (-2 * 4 + ((s >> 2) & 3)) * 8) << s;
        EXPECT_EQ(SubBlockIndex(o.x0, o.y0, o.z0), s);
        EXPECT_EQ(BrickKeyOf(o.x0, o.y0, o.z0), key);
        // The address keeps the brick: the shift's lost bits come back by sign extension.
        EXPECT_EQ(BrickKeyOfAddress(SubBlockAddress(key, s)), key) << s;
        seen.insert({o.x0, o.y0, o.z0});
    }
    EXPECT_EQ(seen.size(), 64u);
    // The 63 bits of a key and the 6 of s do not fit into 64, so x keeps 16 of its 21 bits. The
    // list includes both ends of that range, -32768 and 32767.
    for (int32_t bx : {-32768, -1, 0, 32767})
        EXPECT_EQ(BrickKeyOfAddress(SubBlockAddress(ChunkKey::Pack(bx, -7, 9), 5)), ChunkKey::Pack(bx, -7, 9)) << bx;
}

TEST(WaterCapacity, FromEightCorners) {
    auto all = [](float d) {
        std::array<float, 8> c;
        c.fill(d);
        return c;
    };
    // The least capacity an open corner allows: seven rock corners and one at 0 give
    // G = lroundf(7.5 * 0.125 * 255) = 239, capacity 16; values below 8 cannot arise.
    std::array<float, 8> seven = all(1.0f);
    seven[7] = 0.0f;
    std::array<float, 8> mixed = all(1.0f);
    mixed[0] = -1.0f;  // one open corner: G = lroundf(7 * 0.125 * 255) = 223
    // Corners that are all above 0 make rock whatever their mean, so 0.01 gives 0 and not about
    // half. A corner at 0 counts half: lroundf(0.5 * 255) = 128 leaves 127. Below -1 nothing more
    // is gained, so -3 also gives 255.
    const struct {
        std::array<float, 8> d;
        int capacity;
    } cases[] = {{all(0.01f), 0}, {all(-1.0f), 255}, {all(0.0f), 127}, {seven, 16}, {mixed, 32}, {all(-3.0f), 255}};
    for (const auto& c : cases) EXPECT_EQ(int(VoxelCapacity(c.d.data())), c.capacity) << c.d[0] << " " << c.d[7];
}

class WaterChunks : public ChunkRows {};

// Densities for AddChunk: -1 at all eight corners gives a voxel capacity 255, and 0 gives 127.
float Open(int32_t, int32_t, int32_t) { return -1.0f; }
float Flat(int32_t, int32_t, int32_t) { return 0.0f; }
uint8_t VoxelWaterStoreAir(int32_t, int32_t, int32_t) { return 0; }

// Voxel 31 reads corners 31 and 32, so a chunk of 32 has 33 samples a side and its density blob 33
// * 33 * 33 halves, 71874 bytes. With one layer less or one half more the blob is not used and the
// capacity is 0.
TEST_F(WaterChunks, CapacitiesComeOnlyFromLoadedChunksWithWholeBlobs) {
    AddChunk(0, 0, 0, 32, Open, VoxelWaterStoreAir);
    AddChunk(32, 0, 0, 32, Open, VoxelWaterStoreAir, /*built=*/false);
    AddChunk(64, 0, 0, 32, Open, VoxelWaterStoreAir, true, /*densityBytes=*/2 * 33 * 33 * 32);  // short density blob
    AddChunk(96, 0, 0, 32, Open, VoxelWaterStoreAir, true, 2 * 33 * 33 * 33 + 2);               // long
    AddChunk(0, 0, 32, 32, Flat, VoxelWaterStoreAir);
    const VoxelTerrainChunkView view = View();
    FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
    const struct {
        int32_t x, y, z;
        int capacity;
        const char* what;
    } cases[] = {
        {5, 5, 5, 255, "open chunk"},      {31, 31, 31, 255, "its far corner"},  {37, 5, 5, 0, "not loaded"},
        {70, 5, 5, 0, "short density"},    {100, 5, 5, 0, "long density"},       {5, 5, 40, 127, "all corners 0"},
        {5, 40, 5, 0, "outside every chunk"}, {-1, 5, 5, 0, "negative, no chunk"},
    };
    for (const auto& c : cases) EXPECT_EQ(int(ctx.Capacity(c.x, c.y, c.z)), c.capacity) << c.what;
}

// Each read uses a new context, so the 255 that outlives the density change is kept outside the
// context. The wake discards it, and the third context computes 0, because 0.5 at all corners is
// rock.
TEST_F(WaterChunks, ACapacityStaysUntilAWakeOverItThenFollowsTheDensity) {
    const int64_t row = AddChunk(0, 0, 0, 32, Open, VoxelWaterStoreAir);
    VoxelTerrainChunkView view = View();
    {
        FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
        EXPECT_EQ(ctx.Capacity(10, 10, 10), 255);
    }
    // Overwrites the halves that the view points at, so the later contexts read the new densities
    // through the same view.
    auto* half = reinterpret_cast<uint16_t*>(view.densityBlob[row].data);
    for (uint32_t i = 0; i < 33 * 33 * 33; ++i) half[i] = dodb_float_to_half_rne(0.5f);
    {
        FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
        EXPECT_EQ(ctx.Capacity(10, 10, 10), 255) << "kept as first computed";
    }
    // Cleared so that the 1 below can only come from the wake. A capacity computed anew may be
    // smaller than the fill, and the next step has to look for that.
    FluidOverflowCheckArmed() = 0;
    WakeWaterRegion(10, 10, 10, 10, 10, 10);
    EXPECT_EQ(FluidOverflowCheckArmed(), 1);
    FluidStepContext ctx(ChunkStore::Instance(), &view, 32, nullptr);
    EXPECT_EQ(ctx.Capacity(10, 10, 10), 0) << "rock now";
}

// The margin around (31, 30, 0) reaches x = 32, y = 32 and z = -1, so those three bricks wake with
// the box's own; the brick at x = -1 is out of reach and sleeps on. Whole bricks wake: the probe
// at (0, 0, 0) is not in the box's sub-block.
TEST(WaterWake, TheBoxWithItsMarginWakesTheBricksAround) {
    EmptyWater();
    // One wet sub-block in each of eight bricks around the box x 31, y 30, z 0.
    const int32_t probes[][3] = {{0, 0, 0},  {32, 0, 0},  {0, 32, 0},  {0, 0, -1},
                                 {64, 0, 0}, {0, 64, 0},  {-1, 0, 0},  {0, 0, 32}};
    for (const auto& q : probes) {
        SetFill(q[0], q[1], q[2], 50);
        FluidFillBrick& b = ChunkStore::Instance().bricks[BrickKeyOf(q[0], q[1], q[2])];
        // Puts the probe to sleep by hand, with a quiet count that the wake must set back to 0.
        b.activeMask = 0;
        b.quiet[SubBlockIndex(q[0], q[1], q[2])] = 9;
    }
    ChunkStore::Instance().activeBricks.clear();
    for (const auto& q : probes) {
        FluidCapBrick& c = WaterFlowState::ChunkTable()[BrickKeyOf(q[0], q[1], q[2])];
        // Marks all capacities as computed, so a mask of 0 afterwards shows that the wake
        // discarded them.
        c.computedMask = ~uint64_t(0);
    }
    FluidOverflowCheckArmed() = 0;
    WakeWaterRegion(31, 31, 30, 30, 0, 0);
    EXPECT_EQ(FluidOverflowCheckArmed(), 1);
    const struct {
        int idx;
        bool woken;
    } want[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, false}};
    for (const auto& w : want) {
        const auto& q = probes[w.idx];
        const uint64_t key = BrickKeyOf(q[0], q[1], q[2]);
        const FluidFillBrick& b = ChunkStore::Instance().bricks[key];
        const int s = SubBlockIndex(q[0], q[1], q[2]);
        EXPECT_EQ(bool(b.activeMask & (uint64_t(1) << s)), w.woken) << w.idx;
        EXPECT_EQ(b.quiet[s] == 0, w.woken) << w.idx;
        EXPECT_EQ(ChunkStore::Instance().activeBricks.count(key) == 1, w.woken) << w.idx;
        EXPECT_EQ(WaterFlowState::ChunkTable()[key].computedMask == 0, w.woken) << w.idx;
    }
    EmptyWater();
}

// The block is chunk (1, 0, -1) with one more voxel on each side, 34 a side. A chunk that is not
// in seededChunks gives false and leaves out untouched, while a seeded one without water gives
// true and zeros.
TEST(WaterGather, TheBorderCarriesTheNeighboursWater) {
    EmptyWater();
    ChunkStore& store = ChunkStore::Instance();
    const float origin[3] = {32, 0, -32};
    std::vector<uint8_t> out(5, 7);
    EXPECT_FALSE(GatherPaddedBlock(origin, 32, 0, out));
    EXPECT_EQ(out, std::vector<uint8_t>(5, 7)) << "left as it was";
    store.seededChunks.insert(ChunkKey::Pack(1, 0, -1));
    ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, out));
    EXPECT_EQ(out, std::vector<uint8_t>(34 * 34 * 34, 0));
    // Inside, the six faces' borders, and one voxel two beyond (not copied).
    const struct {
        int32_t x, y, z;
        uint8_t f;
        bool copied;
    } cells[] = {{40, 5, -20, 11, true}, {31, 5, -20, 12, true},  {64, 5, -20, 13, true}, {40, -1, -20, 14, true},
                 {40, 32, -20, 15, true}, {40, 5, -33, 16, true}, {40, 5, 0, 17, true},  {30, 5, -20, 18, false},
                 {31, -1, -33, 19, true}, {40, 33, -20, 20, false}};
    for (const auto& c : cells) SetFill(c.x, c.y, c.z, c.f);
    ASSERT_TRUE(GatherPaddedBlock(origin, 32, 0, out));
    uint64_t total = 0;
    for (uint8_t b : out) total += b;
    uint64_t want = 0;
    for (const auto& c : cells) {
        if (!c.copied) continue;
        want += c.f;
        // The + 1 makes room for the border: the corner cell (31, -1, -33) lands at index 0, and
        // (40, 5, -20) at (9 * 34 + 13) * 34 + 6 = 10852.
        const size_t i = (size_t(c.x - 32 + 1) * 34 + size_t(c.z + 32 + 1)) * 34 + size_t(c.y + 1);
        EXPECT_EQ(out[i], c.f) << c.x << "," << c.y << "," << c.z;
    }
    // The eight copied cells add up to 117. Water taken from two voxels outside, the 18 or the 20,
    // would raise the total even if it landed at an index not looked at above.
    EXPECT_EQ(total, want);
    EmptyWater();
}

// The chunk holds 100 + 50 = 150, which moves to unloadedTotal. 220 added less 150 is the 70 left
// in the next chunk, so the account still balances.
TEST_F(WaterChunks, ReleasingAChunkFreesItsWaterIntoTheUnloadedStatistic) {
    ChunkStore& store = ChunkStore::Instance();
    SetFill(5, 5, 5, 100);
    SetFill(20, 30, 1, 50);
    SetFill(40, 5, 5, 70);  // the next chunk keeps its water
    SetCapacity(5, 5, 5, 255);
    store.seededChunks.insert(ChunkKey::Pack(0, 0, 0));
    store.addedTotal = 220;
    ReleaseChunkWater(0, 0, 0, 32);
    EXPECT_EQ(store.bricks.count(BrickKeyOf(5, 5, 5)), 0u);
    EXPECT_EQ(WaterFlowState::ChunkTable().count(BrickKeyOf(5, 5, 5)), 0u);
    EXPECT_EQ(store.unloadedTotal, 150u);
    EXPECT_EQ(store.seededChunks.count(ChunkKey::Pack(0, 0, 0)), 0u);
    EXPECT_EQ(store.activeBricks.count(BrickKeyOf(5, 5, 5)), 1u) << "until the next settle";
    EXPECT_EQ(FillAt(40, 5, 5), 70);
    EXPECT_EQ(int64_t(StoredWater()), AccountedWater());
    // The next settle pass drops the key of the freed brick.
    FluidStepContext ctx(store, &NoChunks(), 32, nullptr);
    SettleWater(ctx, store, {}, nullptr);
    EXPECT_EQ(store.activeBricks.count(BrickKeyOf(5, 5, 5)), 0u);
    // A chunk of 64 frees its eight bricks.
    SetFill(64 + 40, 0, 0, 9);
    SetFill(64 + 0, 63, 63, 8);
    SetFill(128, 0, 0, 7);
    // The position is in chunks, so at size 64 chunk 1 covers x from 64 to 127 and y and z from 0
    // to 63. The fills 9 and 8 lie in two different bricks of it; x = 128 belongs to chunk 2 and
    // keeps its 7.
    ReleaseChunkWater(1, 0, 0, 64);
    EXPECT_EQ(FillAt(104, 0, 0), 0);
    EXPECT_EQ(FillAt(64, 63, 63), 0);
    EXPECT_EQ(FillAt(128, 0, 0), 7);
}

}  // namespace
