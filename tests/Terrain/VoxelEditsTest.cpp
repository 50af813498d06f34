// Block edits on the real DoDB: every copy of a shared sample written, the height bounds,
// no-op edits, displaced block water, blobs of the wrong length left out, and clicks on busy
// chunks held in the edit queue and replayed in order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelMarchingCubesMeshing.h"
#include "VoxelWaterTestSupport.h"

namespace {

using namespace watertest;
namespace State = BlockWaterFlowState;

// Each chunk stores n + 1 = 9 samples per axis, local 0 to 8, so sample 8 of one chunk and sample
// 0 of the next are two copies of the same world sample. In the 2 x 2 x 2 grid below, world (8, 8,
// 8) is held by all eight chunks.
constexpr int32_t kVoxelEditsN = 8;
// The busy callback receives nothing but an entity id, so a test names its busy chunk through this
// global. It has to be set again after every rebuild of the rows, and it matters only while
// VoxelEditsBusyOne is installed as the callback.
uint64_t VoxelEditsBusyEntity = 0;
bool VoxelEditsBusyOne(uint64_t e) { return e == VoxelEditsBusyEntity; }

class BlockEdits : public ChunkRows {
protected:
    // The callback, the edit queue and the flow state are reached through statics that outlive a
    // test, so both SetUp and TearDown clear them. A callback or queued click left behind would
    // make chunks of the next test wait.
    void SetUp() override {
        ChunkRows::SetUp();
        State::Reset();
        ChunkBusyCallback = nullptr;
        DeferredEditQueue().clear();
    }
    void TearDown() override {
        ChunkBusyCallback = nullptr;
        DeferredEditQueue().clear();
        State::Reset();
        ChunkRows::TearDown();
    }
    // 2 x 2 x 2 chunks of open air with rock below y = 4, each with a mesh id of 7.
    void Ground(uint32_t shortTypesAt = 99, uint32_t shortDensityAt = 99) {
        // k counts with z fastest, k = 4 * cx + 2 * cy + cz, so 0 is chunk (0, 0, 0) and 7 is (1,
        // 1, 1). The default 99 matches no k, which leaves every blob at its proper length.
        int k = 0;
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz, ++k) {
                    // The lambdas take world coordinates, so only the lower chunks hold rock. The
                    // last two arguments shorten the density or the type blob of the chosen chunk;
                    // 9 x 9 x 9 samples need 729 type bytes, far more than 100.
                    const int64_t row = AddChunk(
                        cx * kVoxelEditsN, cy * kVoxelEditsN, cz * kVoxelEditsN, kVoxelEditsN, [](int32_t, int32_t y, int32_t) { return y < 4 ? 1.0f : -1.0f; },
                        [](int32_t, int32_t y, int32_t) { return uint8_t(y < 4 ? 3 : 0); }, true,
                        uint32_t(k) == shortDensityAt ? 300u : 0u, uint32_t(k) == shortTypesAt ? 100u : 0u);
                    // 7 serves as a marker: an edit asks for a remesh by setting the id to 0, so a
                    // 7 found later shows that no remesh was requested.
                    VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), 7);
                }
    }
    // Lets a table of cases start each pass from empty tables inside one test. The index goes too,
    // because it leads from origins to rows of the tables being dropped. The busy callback is not
    // touched here, so a loop that installs one must clear it itself.
    static void FreshRows() {
        VoxelChunkIndex::Instance().clear();
        scenerowstest::DropAllTables();
        scenerowstest::ApplyEngineManifest();
        State::Reset();
        DeferredEditQueue().clear();
    }
    // Negative when no chunk has that origin. At and MeshId index the columns with the result
    // unchecked, so they may be used only for loaded chunks.
    static int64_t Row(int cx, int cy, int cz) {
        return VoxelChunkIndex::Find({float(cx * kVoxelEditsN), float(cy * kVoxelEditsN), float(cz * kVoxelEditsN)});
    }
    // Type, density and bit of world sample (x, y, z) in chunk (cx, cy, cz).
    struct Sample {
        uint8_t type;
        float density;
        bool bit;
    };
    static Sample At(int cx, int cy, int cz, int x, int y, int z) {
        const VoxelTerrainChunkView v = View();
        const int64_t row = Row(cx, cy, cz);
        // The coordinates must lie within the chunk, both ends included, or the unsigned
        // differences wrap. World x = 8 becomes local 8 in chunk 0 and local 0 in chunk 1, which
        // is how a test picks the copy it reads.
        const uint32_t i = SampleIndex(kVoxelEditsN + 1, uint32_t(x - cx * kVoxelEditsN), uint32_t(y - cy * kVoxelEditsN), uint32_t(z - cz * kVoxelEditsN));
        const auto* d = reinterpret_cast<const uint16_t*>(v.densityBlob[row].data);
        const auto* b = reinterpret_cast<const uint64_t*>(v.bitmaskBlob[row].data);
        // Sample i is bit i & 63 of word i >> 6: sample 100, for instance, is bit 36 of word 1.
        return {v.typeBlob[row].data[i], dodb_half_to_float(d[i]), bool((b[i >> 6] >> (i & 63)) & 1)};
    }
    static int32_t MeshId(int cx, int cy, int cz) { return View().meshId[Row(cx, cy, cz)]; }

    // What the clicks leave: every chunk's types, densities, block-water levels and mesh id
    // (0 once a remesh was asked for), and the rain pool.
    struct Snapshot {
        std::vector<uint8_t> types, levels;
        std::vector<uint16_t> densities;
        std::vector<int32_t> meshIds;
        uint64_t rain = 0;
        // The member-wise comparison works because Take visits the chunks in the same fixed order
        // each time, so equal positions in two snapshots are the same sample of the same chunk.
        bool operator==(const Snapshot&) const = default;
    };
    static Snapshot Take() {
        Snapshot s;
        const VoxelTerrainChunkView v = View();
        const uint32_t count = BlobSizesFor(kVoxelEditsN).samples;
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                for (int cz = 0; cz < 2; ++cz) {
                    const int64_t row = Row(cx, cy, cz);
                    const uint8_t* t = v.typeBlob[row].data;
                    const auto* d = reinterpret_cast<const uint16_t*>(v.densityBlob[row].data);
                    s.types.insert(s.types.end(), t, t + count);
                    s.densities.insert(s.densities.end(), d, d + count);
                    s.meshIds.push_back(v.meshId[row]);
                    // A chunk without water state is recorded as all zero levels, so it compares
                    // equal to one whose state exists but holds no water. Only the water itself
                    // counts, not whether an entry was created on the way.
                    auto w = State::ChunkMap().find(ChunkKey::Pack(cx, cy, cz));
                    if (w != State::ChunkMap().end())
                        s.levels.insert(s.levels.end(), w->second.levels.begin(), w->second.levels.end());
                    else
                        s.levels.insert(s.levels.end(), count, 0);
                }
        s.rain = State::RainPool();
        return s;
    }
    enum class Click { Place, Remove, Pour };
    struct Edit {
        Click click;
        float centre[3];
        float radius;
    };
    // The counts the edits return are dropped, as these tests compare snapshots instead. Height
    // 256 lies far above the 16 units the two chunk layers span, so the upper bound never cuts a
    // click short.
    static void Apply(const Edit& e) {
        if (e.click == Click::Pour)
            PourBlockWater(e.centre, e.radius, kVoxelEditsN);
        else
            EditBlocks(e.centre, e.radius, e.click == Click::Place, 3, kVoxelEditsN, 256);
    }
};

TEST_F(BlockEdits, PlacingAtAChunkCornerWritesEveryCopy) {
    Ground();
    const float c[3] = {8, 8, 8};
    // The result counts changed chunks, not cells: the sphere reaches from 6 to 10 on each axis
    // and so touches both sides of 8 in all eight chunks.
    EXPECT_EQ(EditBlocks(c, 2.0f, true, 3, kVoxelEditsN, 256), 8);
    int checked = 0;
    for (int x = 6; x <= 10; ++x)
        for (int y = 6; y <= 10; ++y)
            for (int z = 6; z <= 10; ++z) {
                // The sphere's surface is included: (10, 8, 8) has squared distance 4 and is
                // filled, (10, 9, 8) has 5 and is not. The box starts at y = 6, above the rock, so
                // everything outside the sphere must still be air.
                const bool inside = (x - 8) * (x - 8) + (y - 8) * (y - 8) + (z - 8) * (z - 8) <= 4;
                for (int cx = 0; cx < 2; ++cx)
                    for (int cy = 0; cy < 2; ++cy)
                        for (int cz = 0; cz < 2; ++cz) {
                            // Both ends are inclusive, so coordinate 8 is held by chunk 0 (0 to 8)
                            // and by chunk 1 (8 to 16).
                            auto holds = [&](int w, int ch) { return w >= ch * kVoxelEditsN && w <= ch * kVoxelEditsN + kVoxelEditsN; };
                            if (!holds(x, cx) || !holds(y, cy) || !holds(z, cz)) continue;
                            const Sample s = At(cx, cy, cz, x, y, z);
                            EXPECT_EQ(s.type, inside ? 3 : 0) << x << " " << y << " " << z;
                            EXPECT_EQ(s.density, inside ? 1.0f : -1.0f);
                            EXPECT_EQ(s.bit, inside);
                            ++checked;
                        }
            }
    // The box has 5 * 5 * 5 = 125 world samples. Coordinate 8 is visited twice per axis, which
    // makes 6 * 6 * 6 = 216 checks; more than 125 proves that shared copies were compared too.
    EXPECT_GT(checked, 125);
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz) EXPECT_EQ(MeshId(cx, cy, cz), 0) << "a remesh was asked for";
    // The same edit again finds every cell holding the type: nothing changes or remeshes.
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            for (int cz = 0; cz < 2; ++cz) VoxelTerrainChunkColumns::SetMeshId(uint64_t(Row(cx, cy, cz)), 7);
    EXPECT_EQ(EditBlocks(c, 2.0f, true, 3, kVoxelEditsN, 256), 0);
    EXPECT_EQ(MeshId(1, 1, 1), 7);
    // Removing it again restores air everywhere.
    EXPECT_EQ(EditBlocks(c, 2.0f, false, 3, kVoxelEditsN, 256), 8);
    // These three lines read one world sample through different chunks: local (0, 0, 0) of (1, 1,
    // 1), local (8, 8, 8) of (0, 0, 0) and local (8, 0, 8) of (0, 1, 0).
    EXPECT_EQ(At(1, 1, 1, 8, 8, 8).type, 0);
    EXPECT_EQ(At(0, 0, 0, 8, 8, 8).density, -1.0f);
    EXPECT_FALSE(At(0, 1, 0, 8, 8, 8).bit);
}

TEST_F(BlockEdits, HeightBoundsAsATable) {
    struct Row {
        const char* name;
        float centre[3];
        float radius;
        bool place;
        // Rounded down to whole chunks before use: 20 becomes 16, so placing stops below 14. A
        // centre at 14.5 with radius 0.6 reaches y 14 and 15, both refused; with an unrounded 20
        // the limit would be 18 and both would be placed.
        int32_t height;
        int32_t changed;
    } rows[] = {
        {"removing at y 2 and below does nothing", {4, 1, 4}, 1.5f, false, 256, 0},
        {"removing reaches down to y 3", {4, 3, 4}, 0.5f, false, 256, 1},
        {"placing at or above Hq - 2 does nothing", {4, 14.5f, 4}, 0.6f, true, 16, 0},
        {"Hq rounds the height down to whole chunks", {4, 14.5f, 4}, 0.6f, true, 20, 0},
        {"placing just below Hq - 2", {4, 13, 4}, 0.5f, true, 16, 1},
        {"a radius of 0 does nothing", {4, 5, 4}, 0.0f, true, 256, 0},
    };
    // Small radii pin the bounds to single samples. Radius 0.5 round y 3 or y 13 covers just the
    // centre sample, so one chunk changes, while radius 1.5 round y 1 covers rock at y 0 to 2 and
    // still changes nothing. Radius 0 is refused even though the centre falls exactly on a sample.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FreshRows();
        Ground();
        EXPECT_EQ(EditBlocks(r.centre, r.radius, r.place, 3, kVoxelEditsN, r.height), r.changed);
    }
}

TEST_F(BlockEdits, PlacingIntoBlockWaterSendsItToTheRainPool) {
    Ground();
    State::Enabled() = true;
    const VoxelTerrainChunkView v = View();
    BlockWaterChunk& w = State::GetOrCreateChunk(ChunkKey::Pack(0, 0, 0), v.typeBlob[Row(0, 0, 0)].data,
                                                 BlobSizesFor(kVoxelEditsN).samples, kVoxelEditsN);
    for (uint64_t& a : w.activeColumns) a = 0;
    const uint32_t i = SampleIndex(kVoxelEditsN + 1, 4, 5, 4);
    // The cell's type is still air here, so only the level marks it as wet. The 100 must turn up
    // in the rain pool after the edit, which shows that placing a block moves water and does not
    // destroy it.
    w.levels[i] = 100;
    const float c[3] = {4, 5, 4};
    EXPECT_EQ(EditBlocks(c, 0.5f, true, 3, kVoxelEditsN, 256), 1);
    EXPECT_EQ(w.levels[i], 0);
    EXPECT_EQ(State::RainPool(), 100u);
    // Columns are bits with a fixed stride of 32, whatever the chunk size: 4 * 32 + 4 = 132 is bit
    // 4 of word 2.
    EXPECT_TRUE((w.pendingColumns[(4 * 32 + 4) >> 6] >> ((4 * 32 + 4) & 63)) & 1);
    EXPECT_EQ(State::ActiveChunks().count(ChunkKey::Pack(0, 0, 0)), 1u);
    EXPECT_EQ(State::SettleCounts()[ChunkKey::Pack(0, 0, 0)], 0u);
}

TEST_F(BlockEdits, BusyChunksWaitAndBlobsOfAnotherLengthAreLeftOut) {
    struct Case {
        const char* name;
        bool busy;
        uint32_t shortTypes, shortDensity;  // chunk 7 is (1, 1, 1)
    } cases[] = {
        {"busy", true, 99, 99},
        {"short type blob", false, 7, 99},
        {"short density blob", false, 99, 7},
    };
    for (const Case& r : cases) {
        SCOPED_TRACE(r.name);
        FreshRows();
        Ground(r.shortTypes, r.shortDensity);
        if (r.busy) {
            VoxelEditsBusyEntity = View().entityId[Row(1, 1, 1)];
            ChunkBusyCallback = &VoxelEditsBusyOne;
        }
        const float c[3] = {8, 8, 8};
        // In each case chunk (1, 1, 1) is the one left out of the eight.
        EXPECT_EQ(EditBlocks(c, 2.0f, true, 3, kVoxelEditsN, 256), 7);
        EXPECT_EQ(At(0, 0, 0, 8, 8, 8).type, 3);
        if (r.busy) {
            // The busy chunk's own copy of the shared sample stays air while its neighbours
            // already hold 3, so the copies differ until the queue is replayed.
            EXPECT_EQ(At(1, 1, 1, 8, 8, 8).type, 0);
        }
        // Its own cells wait or stay, but its faces read the -x, -y and -z neighbours' cells
        // at 7, which changed: a chunk the block mesher can mesh is asked to remesh.
        EXPECT_EQ(MeshId(1, 1, 1), r.shortTypes == 7 ? 7 : 0);
        EXPECT_EQ(DeferredEditQueue().size(), r.busy ? 1u : 0u) << "only the busy chunk waits";
        // FreshRows leaves the callback installed, so without this the next case would run with it
        // too.
        ChunkBusyCallback = nullptr;
    }
}

// A pour at a chunk corner over ground, an existing water cell and a busy chunk's neighbour.
TEST_F(BlockEdits, PouringFillsOnlyAirCellsAtRestLevel) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        FreshRows();
        Ground();
        const VoxelTerrainChunkView v = View();
        // A water cell already holding 50 inside the pour.
        const uint32_t wet = SampleIndex(kVoxelEditsN + 1, 7, 4, 7);
        v.typeBlob[Row(0, 0, 0)].data[wet] = 5;
        State::GetOrCreateChunk(ChunkKey::Pack(0, 0, 0), v.typeBlob[Row(0, 0, 0)].data, BlobSizesFor(kVoxelEditsN).samples, kVoxelEditsN)
            .levels[wet] = 50;
        if (busy) {
            // (1, 0, 1) is a diagonal neighbour of (0, 0, 0), a face neighbour of (1, 0, 0),
            // (0, 0, 1) and (1, 1, 1): those and itself are left.
            VoxelEditsBusyEntity = v.entityId[Row(1, 0, 1)];
            ChunkBusyCallback = &VoxelEditsBusyOne;
        }
        const float c[3] = {8, 5, 8};
        const int32_t filled = PourBlockWater(c, 3.0f, kVoxelEditsN);
        int32_t want = 0;
        for (int x = 5; x <= 11; ++x)
            for (int y = 2; y <= 8; ++y)
                for (int z = 5; z <= 11; ++z) {
                    // Squared radius 9, surface included. The single sample reaching the upper
                    // chunk layer is (8, 8, 8), at exactly 9.
                    if ((x - 8) * (x - 8) + (y - 5) * (y - 5) + (z - 8) * (z - 8) > 9) continue;
                    // Integer division gives a shared sample to the chunk where it is local 0 (8 /
                    // 8 = 1). Each world cell is therefore counted once in want, as in the pour's
                    // result, which leaves out mirrored copies.
                    const int cx = x / kVoxelEditsN, cy = y / kVoxelEditsN, cz = z / kVoxelEditsN;
                    // With (1, 0, 1) busy, all four lower chunks are left, and the one sample of
                    // the upper layer belongs to (1, 1, 1), its face neighbour. That is why want
                    // stays 0 in the busy pass.
                    const bool left = busy && (cy == 0 || (cx == 1 && cz == 1));
                    const Sample s = At(cx, cy, cz, x, y, z);
                    // The count test comes first because operator[] would insert water state for a
                    // chunk that has none.
                    const uint8_t level = State::ChunkMap().count(ChunkKey::Pack(cx, cy, cz))
                                              ? State::ChunkMap()[ChunkKey::Pack(cx, cy, cz)]
                                                    .levels[SampleIndex(kVoxelEditsN + 1, uint32_t(x - cx * kVoxelEditsN), uint32_t(y - cy * kVoxelEditsN), uint32_t(z - cz * kVoxelEditsN))]
                                              : 0;
                    if (y < 4) {
                        EXPECT_EQ(s.type, 3) << "rock stays";
                    } else if (x == 7 && y == 4 && z == 7) {
                        EXPECT_EQ(s.type, 5);
                        EXPECT_EQ(level, 50) << "water cells are left alone";
                    } else if (left) {
                        EXPECT_EQ(s.type, 0);
                    } else {
                        EXPECT_EQ(s.type, 5) << x << " " << y << " " << z;
                        EXPECT_EQ(level, 120);
                        ++want;
                    }
                }
        EXPECT_EQ(filled, want);
        EXPECT_EQ(want > 0, !busy) << "next to the busy chunk every chunk the pour reaches is left";
        if (!busy) {
            // World (8, 5, 8) is local (0, 5, 0) of (1, 0, 1): mirrored into (0, 0, 1) at x = n and
            // into (1, 0, 0) at z = n; all four chunks are queued and active.
            EXPECT_EQ(At(0, 0, 1, 8, 5, 8).type, 5);
            EXPECT_EQ(At(1, 0, 0, 8, 5, 8).type, 5);
            for (int cx = 0; cx < 2; ++cx)
                for (int cz = 0; cz < 2; ++cz) {
                    EXPECT_TRUE(State::ChunkSet().count(ChunkKey::Pack(cx, 0, cz)));
                    EXPECT_TRUE(State::ActiveChunks().count(ChunkKey::Pack(cx, 0, cz)));
                }
        }
        ChunkBusyCallback = nullptr;
    }
}

// Clicks on a busy chunk wait and land once it is free, in their order and once each: after
// the replay every chunk equals the same clicks made with nothing busy. Chunk (1, 1, 1) is busy.
TEST_F(BlockEdits, ClicksOnABusyChunkLandInTheirOrderOnceItIsFree) {
    struct Case {
        const char* name;
        // The order matters: in the first case a removal replayed ahead of the placement would
        // find only air, and the placement would then fill the hole.
        std::vector<Edit> edits;
    } cases[] = {
        {"place, then remove the middle", {{Click::Place, {12, 12, 12}, 3.0f}, {Click::Remove, {13, 12, 12}, 1.5f}}},
        {"place, remove, place smaller",
         {{Click::Place, {12, 12, 12}, 2.0f}, {Click::Remove, {12, 12, 12}, 2.0f}, {Click::Place, {12, 12, 12}, 1.0f}}},
        {"a corner of all eight chunks", {{Click::Place, {8, 8, 8}, 2.0f}, {Click::Remove, {8, 8, 8}, 1.0f}}},
        {"pour, then place into the water", {{Click::Pour, {12, 11, 12}, 2.0f}, {Click::Place, {12, 11, 12}, 1.0f}}},
        {"place, then pour round it", {{Click::Place, {12, 11, 12}, 1.0f}, {Click::Pour, {12, 11, 12}, 2.0f}}},
        {"a pour across the busy chunk's low face, then a click on it",
         {{Click::Pour, {9, 10, 12}, 2.0f}, {Click::Place, {8, 10, 12}, 1.0f}}},
        // (1, 1, 0) waits for its busy +z side; the click on its -x side (0, 1, 0), which is not
        // busy, waits behind the pour that mirrors into it.
        {"a pour beside the busy chunk on a low face, then a click where it mirrors",
         {{Click::Pour, {9, 12, 4}, 1.0f}, {Click::Place, {8, 12, 4}, 0.5f}}},
        {"a dig of the ground beside, then a pour",
         {{Click::Remove, {12, 4, 12}, 2.5f}, {Click::Pour, {12, 6, 12}, 3.0f}, {Click::Place, {12, 9, 12}, 1.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshRows();
        Ground();
        for (const Edit& e : c.edits) Apply(e);
        // The reference result, from the same clicks with nothing busy. The second pass rebuilds
        // identical rows, so any difference at the end comes from queueing and replay.
        const Snapshot want = Take();

        FreshRows();
        Ground();
        // Looked up again because FreshRows made new rows; an id from the first pass might name no
        // chunk now.
        VoxelEditsBusyEntity = View().entityId[Row(1, 1, 1)];
        ChunkBusyCallback = &VoxelEditsBusyOne;
        for (const Edit& e : c.edits) Apply(e);
        ASSERT_FALSE(DeferredEditQueue().empty());
        EXPECT_FALSE(Take() == want) << "landed while busy";
        const size_t queued = DeferredEditQueue().size();
        // A replay while the chunk is still busy must keep every record, or those clicks would be
        // lost.
        ReplayDeferredEdits();
        EXPECT_EQ(DeferredEditQueue().size(), queued) << "still busy: all kept";

        ChunkBusyCallback = nullptr;
        ReplayDeferredEdits();
        EXPECT_TRUE(DeferredEditQueue().empty());
        EXPECT_TRUE(Take() == want) << "the replay differs from the same clicks made at once";
        // The queue is empty by now, so one more replay must change nothing; a click applied twice
        // would show here.
        ReplayDeferredEdits();
        EXPECT_TRUE(Take() == want);
    }
}

TEST_F(BlockEdits, DeferredClicksCountAndQueueBehindEachOther) {
    Ground();
    VoxelEditsBusyEntity = View().entityId[Row(1, 1, 1)];
    ChunkBusyCallback = &VoxelEditsBusyOne;
    const float corner[3] = {8, 8, 8};
    // Starts at a value no count can have, so the checks prove that the call writes it.
    int32_t deferred = -1;
    EXPECT_EQ(EditBlocks(corner, 2.0f, true, 3, kVoxelEditsN, 256, nullptr, &deferred), 7);
    EXPECT_EQ(deferred, 1);
    ASSERT_EQ(DeferredEditQueue().size(), 1u);
    // A reference into the queue, so its fields are read before later clicks append to it.
    const DeferredEdit& d = DeferredEditQueue()[0];
    EXPECT_EQ(d.key, ChunkKey::Pack(1, 1, 1));
    EXPECT_EQ(d.mode, EditMode::PlaceBlocks);
    EXPECT_EQ(d.blockType, 3);
    EXPECT_EQ(d.radius, 2.0f);
    EXPECT_EQ(d.terrainHeight, 256);
    // The record carries the entity as well as the chunk key. The key is the same for any chunk at
    // this origin, and the entity is what tells a respawned chunk from the one clicked.
    EXPECT_EQ(d.entity, View().entityId[Row(1, 1, 1)]);
    EXPECT_TRUE(EditQueuedFor(ChunkKey::Pack(1, 1, 1)));
    // A waiting placement holds back its own chunk only, unlike the pour further down, which also
    // holds the chunks it mirrors into.
    EXPECT_FALSE(EditQueuedFor(ChunkKey::Pack(0, 1, 1)));
    // No longer busy, but a record waits: the next click on that chunk waits behind it.
    ChunkBusyCallback = nullptr;
    const float inner[3] = {12, 12, 12};
    // The deferred count is per call: it is 1 again although two records now wait, and the pour
    // below sets it back to 0.
    EXPECT_EQ(EditBlocks(inner, 1.0f, false, 3, kVoxelEditsN, 256, nullptr, &deferred), 0);
    EXPECT_EQ(deferred, 1);
    EXPECT_EQ(DeferredEditQueue().back().mode, EditMode::RemoveBlocks);
    // A pour waits for its chunk and for each chunk it mirrors into.
    const float pour[3] = {4, 6, 4};
    // Pours count cells where EditBlocks counts chunks: radius 1 covers the centre and its six
    // face neighbours, all air above y = 4.
    EXPECT_EQ(PourBlockWater(pour, 1.0f, kVoxelEditsN, nullptr, &deferred), 7) << "(0, 0, 0) is no neighbour of a busy chunk";
    EXPECT_EQ(deferred, 0);
    const float onFace[3] = {12, 12, 12};
    // The poured cells run from 11 to 13, local 3 to 5, and touch no face of (1, 1, 1).
    // EditQueuedFor still reports the side chunks below, as a queued pour is judged by chunk and
    // not by cell.
    EXPECT_EQ(PourBlockWater(onFace, 1.0f, kVoxelEditsN, nullptr, &deferred), 0);
    EXPECT_EQ(deferred, 1);
    EXPECT_EQ(DeferredEditQueue().back().mode, EditMode::PourWater);
    EXPECT_TRUE(EditQueuedFor(ChunkKey::Pack(0, 1, 1))) << "the queued pour mirrors into its -x side";
    EXPECT_TRUE(EditQueuedFor(ChunkKey::Pack(1, 0, 1)));
    EXPECT_FALSE(EditQueuedFor(ChunkKey::Pack(0, 0, 0)));
}

// A chunk unloaded while its clicks wait drops them, and so does a chunk spawned again at the
// same origin: it is built afresh and keeps no earlier edits.
TEST_F(BlockEdits, ClicksOnAChunkUnloadedMeanwhileAreDropped) {
    for (bool respawn : {false, true}) {
        SCOPED_TRACE(respawn ? "spawned again" : "unloaded");
        FreshRows();
        Ground();
        VoxelEditsBusyEntity = View().entityId[Row(1, 1, 1)];
        ChunkBusyCallback = &VoxelEditsBusyOne;
        const float centre[3] = {12, 12, 12};
        EditBlocks(centre, 2.0f, true, 3, kVoxelEditsN, 256);
        // Both spheres stay within 9 to 15 on each axis, inside (1, 1, 1), so each click leaves
        // exactly one record.
        PourBlockWater(centre, 3.0f, kVoxelEditsN);
        ASSERT_EQ(DeferredEditQueue().size(), 2u);
        // The chunk goes while its two records still wait in the queue.
        ASSERT_TRUE(VoxelChunkIndex::RemoveStaleRows({8, 8, 8}));
        if (respawn) {
            const int64_t row = AddChunk(8, 8, 8, kVoxelEditsN, [](int32_t, int32_t, int32_t) { return -1.0f; },
                                         [](int32_t, int32_t, int32_t) { return uint8_t(0); });
            ASSERT_GE(row, 0);
            VoxelTerrainChunkColumns::SetMeshId(uint64_t(row), 7);
            // Everything below rests on this: same origin and key, but a new entity, so the queued
            // records no longer match.
            ASSERT_NE(View().entityId[row], VoxelEditsBusyEntity);
        }
        // With nothing busy any more, the records can leave the queue only by being applied or
        // dropped, and the checks below tell which.
        ChunkBusyCallback = nullptr;
        const uint64_t rain = State::RainPool();
        ReplayDeferredEdits();
        EXPECT_TRUE(DeferredEditQueue().empty());
        if (respawn) {
            EXPECT_EQ(At(1, 1, 1, 12, 12, 12).type, 0);
            EXPECT_EQ(At(1, 1, 1, 12, 12, 12).density, -1.0f);
            EXPECT_EQ(MeshId(1, 1, 1), 7) << "no remesh for edits it never had";
        } else {
            EXPECT_LT(Row(1, 1, 1), 0);
        }
        // The dropped pour must neither add water to the rain pool nor create water state for the
        // chunk.
        EXPECT_EQ(State::RainPool(), rain);
        EXPECT_EQ(State::ChunkMap().count(ChunkKey::Pack(1, 1, 1)), 0u);
    }
}

}  // namespace
