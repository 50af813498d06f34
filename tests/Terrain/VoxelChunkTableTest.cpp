// The chunk table on the engine's own manifest: rows declared, blobs reserved, rows
// removed with the index re-pointed, the counters' rules, the hash and the chunk key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/EntityIds.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Terrain/Voxel/VoxelChunkTable.h"

namespace {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Terrain::Voxel;

// The index, the hooks and the counters are static state shared by the whole process, so a value
// left by one test would reach the next. The fixture clears the index and the hooks on both sides
// of a test, and sets the counters to zero before it.
class ChunkTable : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        VoxelChunkIndex::Instance().clear();
        VoxelChunkIndex::ChunkChangedHook = nullptr;
        VoxelChunkIndex::ResetHook = nullptr;
        // Setting a count also lowers the recount flag that VoxelChunkIndex::Reset raises, so a
        // test that ends after a reset does not leave work pending for the next one.
        VoxelChunkCounters::SetPendingDensity(0);
        VoxelChunkCounters::SetPendingMesh(0);
    }
    // The hooks that tests install capture locals by reference. They have to be gone before
    // anything can call them after the test body has returned.
    void TearDown() override {
        ClearEntityIdGrantCallback();
        VoxelChunkIndex::ChunkChangedHook = nullptr;
        VoxelChunkIndex::ResetHook = nullptr;
        VoxelChunkIndex::Instance().clear();
        SceneRows::TearDown();
    }
    // The view holds pointers into the table's columns, so a write through it changes the row
    // itself. It also carries its own row count, so take a new one after rows are added or
    // removed. EXPECT is used because ASSERT cannot return from a function that yields a value.
    static VoxelTerrainChunkView View() {
        VoxelTerrainChunkView v;
        EXPECT_TRUE(VoxelTerrainChunkColumns::Bind(v));
        return v;
    }
};

// The chunk under test is declared second, so its row is 1. With row 0, a wrong lookup or a column
// read at the wrong index could pass on a default of zero.
TEST_F(ChunkTable, DeclareWritesAWholeZeroRowAndIndexesIt) {
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 3), 0);
    const int64_t row = VoxelTerrainChunkColumns::Declare({32, 64, -96}, 7);
    ASSERT_EQ(row, 1);
    // Each declared chunk starts without density and counts once: two calls, two pending.
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 2u);
    EXPECT_EQ(VoxelChunkIndex::Find({32, 64, -96}), 1);
    const VoxelTerrainChunkView v = View();
    ASSERT_EQ(v.rows, 2u);
    EXPECT_NE(v.entityId[1], 0u);
    EXPECT_NE(v.entityId[1], v.entityId[0]);
    EXPECT_EQ(v.origin0[1], 32.0f);
    EXPECT_EQ(v.origin1[1], 64.0f);
    EXPECT_EQ(v.origin2[1], -96.0f);
    EXPECT_EQ(v.materialId[1], 7);
    // A new row has no blob storage: null data with zero length and capacity. BindBlobs fills the
    // slots later.
    for (const dodb_blob_slot* b : {v.densityBlob, v.typeBlob, v.bitmaskBlob}) {
        EXPECT_EQ(b[1].data, nullptr);
        EXPECT_EQ(b[1].length, 0u);
        EXPECT_EQ(b[1].capacity, 0u);
    }
    EXPECT_EQ(v.meshId[1], 0);
    // Zero tags mean the row carries neither kDensityBuilt nor kMeshHeld.
    EXPECT_EQ(v.tags[1], 0u);
}

// A refused id must leave no trace. Had the row, the index entry or the count been written before
// the refusal was known, one of the three checks after the -1 would fail.
TEST_F(ChunkTable, DeclareWithoutAnEntityIdInsertsNothing) {
    SetEntityIdGrantCallback([](uint32_t, uint64_t*) { return false; });
    EXPECT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), -1);
    ClearEntityIdGrantCallback();
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 0u);
    EXPECT_EQ(VoxelChunkIndex::Find({0, 0, 0}), -1);
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 0u);
}

// Bind fails both when the table is missing and when a single column is. The table created here
// has all the view's columns except bitmask_blob.
TEST_F(ChunkTable, BindNeedsEveryColumn) {
    scenerowstest::DropAllTables();
    VoxelTerrainChunkView v;
    EXPECT_FALSE(VoxelTerrainChunkColumns::Bind(v));
    ASSERT_EQ(scenerowstest::RunStatement("CREATE TABLE VoxelTerrainChunk (entity_id UINT64, origin VEC3, "
                                          "material_id INT32, density_blob BLOB, type_blob BLOB, mesh_id INT32, "
                                          "tags UINT64)",
                                          64),
              0);
    EXPECT_FALSE(VoxelTerrainChunkColumns::Bind(v));
    EXPECT_FALSE(v.bound);
    // mesh_id does exist in this table, so the null shows that a failed Bind leaves no half-filled
    // view behind.
    EXPECT_EQ(v.meshId, nullptr);
}

// Keys match by float comparison, not by bit pattern. -0.0f equals 0.0f although their bits
// differ, and NaN equals nothing, itself included.
TEST_F(ChunkTable, FindComparesLanesAsFloats) {
    ASSERT_GE(VoxelTerrainChunkColumns::Declare({0, 0, 32}, 1), 0);
    EXPECT_EQ(VoxelChunkIndex::Find({-0.0f, 0, 32}), 0);
    EXPECT_EQ(VoxelChunkIndex::Find({0, -0.0f, 32}), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The entry is written straight into the map, so the lookup fails because of the comparison
    // and not because the key is absent.
    VoxelChunkIndex::Instance()[{nan, 0, 0}] = 5;
    EXPECT_EQ(VoxelChunkIndex::Find({nan, 0, 0}), -1);
    // Keys that compare equal must hash alike, or a lookup with -0.0f could search the wrong
    // bucket. The hash therefore has to treat both zeros as one value.
    EXPECT_EQ(Float3KeyHash{}({-0.0f, -0.0f, 32}), Float3KeyHash{}({0, 0, 32}));
}

TEST_F(ChunkTable, HashIsFnv1aOverTheLanesLowByteFirst) {
    // 1.0f is 0x3F800000: bytes 00 00 80 3F.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : {0x00, 0x00, 0x80, 0x3F}) h = (h ^ b) * 1099511628211ull;
    EXPECT_EQ(Float3KeyHash::Lane(1.0f), h);
    const uint64_t z = Float3KeyHash::Lane(0.0f);
    // The lanes are combined as x ^ (y * 2) ^ (z * 4). The differing factors make the result
    // depend on which lane holds a value, so {1, 0, 0} and {0, 0, 1} get separate expectations.
    EXPECT_EQ(Float3KeyHash{}({1.0f, 0, 0}), size_t(h ^ (z * 2) ^ (z * 4)));
    EXPECT_EQ(Float3KeyHash{}({0, 0, 1.0f}), size_t(z ^ (z * 2) ^ (h * 4)));
}

// 32 voxels per edge need 33 samples, and 33 * 33 * 33 is 35937. Density takes two bytes a sample
// (71874) and type takes one. The bitmask takes one bit a sample, 4493 bytes, rounded up to a
// multiple of eight: 4496.
TEST_F(ChunkTable, BlobsAtChunkSize32) {
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    const ChunkBlobSizes s = BlobSizesFor(32);
    void *d = nullptr, *t = nullptr, *b = nullptr;
    ASSERT_TRUE(VoxelTerrainChunkColumns::BindBlobs(0, s.densityBytes, s.typeBytes, s.bitmaskBytes, &d, &t, &b));
    const VoxelTerrainChunkView v = View();
    EXPECT_EQ(v.densityBlob[0].length, 71874u);
    EXPECT_EQ(v.typeBlob[0].length, 35937u);
    EXPECT_EQ(v.bitmaskBlob[0].length, 4496u);
    // The returned pointers are the stored blobs themselves, so data written through them is what
    // later readers of the row see.
    EXPECT_EQ(static_cast<void*>(v.densityBlob[0].data), d);
    EXPECT_EQ(static_cast<void*>(v.typeBlob[0].data), t);
    EXPECT_EQ(static_cast<void*>(v.bitmaskBlob[0].data), b);
}

// Edge 255 gives 256 samples, a count that would wrap to 0 in eight bits. Edge 1 shows the
// bitmask's rounding: 8 samples fit in one byte, yet 8 bytes are reserved.
TEST(ChunkSizes, ComputedWithoutByteWrapAround) {
    struct Case {
        uint32_t n, m, density, type, bitmask;
    } cases[] = {
        {32, 33, 71874, 35937, 4496},
        {1, 2, 16, 8, 8},
        {255, 256, 2u * 256 * 256 * 256, 256u * 256 * 256, 256u * 256 * 256 / 8},
    };
    for (const Case& c : cases) {
        const ChunkBlobSizes s = BlobSizesFor(c.n);
        EXPECT_EQ(s.samplesPerEdge, c.m) << c.n;
        EXPECT_EQ(s.densityBytes, c.density) << c.n;
        EXPECT_EQ(s.typeBytes, c.type) << c.n;
        EXPECT_EQ(s.bitmaskBytes, c.bitmask) << c.n;
    }
    // The second coordinate varies fastest with a stride of 1, the third steps by 33 and the first
    // by 33 * 33. Loops that fill or read the blobs must use the same order.
    EXPECT_EQ(SampleIndex(33, 1, 0, 0), 33u * 33u);
    EXPECT_EQ(SampleIndex(33, 0, 0, 1), 33u);
    EXPECT_EQ(SampleIndex(33, 0, 1, 0), 1u);
}

// An origin is divided by the chunk size and rounded down, not toward zero: with size 32, -33
// gives cell -2, -1 gives -1 and 31 gives 0. Each cell has 21 signed bits, so the range is
// -1048576 to 1048575, and both ends are covered.
TEST(ChunkKeys, PackAndSignExtend) {
    struct Case {
        float x, y, z;
        int32_t n, cx, cy, cz;
    } cases[] = {
        {-32, 64, -1048576.0f * 32, 32, -1, 2, -1048576},
        {-33, -1, 31, 32, -2, -1, 0},
        {1048575.0f * 16, 0, -16, 16, 1048575, 0, -1},
        {0, 0, 0, 32, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const uint64_t key = ChunkKey::FromOrigin({c.x, c.y, c.z}, c.n);
        int32_t cx = 0, cy = 0, cz = 0;
        // Unpack has to extend the sign of each field: -1 is stored as 0x1FFFFF and would
        // otherwise come back as 2097151.
        ChunkKey::Unpack(key, &cx, &cy, &cz);
        EXPECT_EQ(cx, c.cx) << c.x;
        EXPECT_EQ(cy, c.cy) << c.y;
        EXPECT_EQ(cz, c.cz) << c.z;
        // Three fields of 21 bits use 63 bits, so the top bit stays clear.
        EXPECT_EQ(key >> 63, 0u);
        // The mask keeps the high bits of a negative cell from spilling into the field above it.
        EXPECT_EQ(key, ((uint64_t(uint32_t(c.cx)) & 0x1FFFFF) << 42) | ((uint64_t(uint32_t(c.cy)) & 0x1FFFFF) << 21) |
                           (uint64_t(uint32_t(c.cz)) & 0x1FFFFF));
    }
}

// With the last row removed nothing has to move, so the remaining entries keep their row numbers.
TEST_F(ChunkTable, RemovingTheLastRowLeavesTheOtherEntries) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(VoxelTerrainChunkColumns::Declare({float(32 * i), 0, 0}, 1), i);
    std::vector<Float3Key> changed;
    VoxelChunkIndex::ChunkChangedHook = [&](const Float3Key& o) { changed.push_back(o); };
    EXPECT_TRUE(VoxelChunkIndex::RemoveStaleRows({96, 0, 0}));
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 3u);
    EXPECT_EQ(VoxelChunkIndex::Find({96, 0, 0}), -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VoxelChunkIndex::Find({float(32 * i), 0, 0}), i);
    // The hook fires once, with the origin of the removed chunk.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].x, 96.0f);
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 3u);
    // The entry is gone after the first call, so a repeated removal finds nothing and returns
    // false.
    EXPECT_FALSE(VoxelChunkIndex::RemoveStaleRows({96, 0, 0}));
}

// Removal fills the gap with the last row. Taking out row 1 of four moves {96, 0, 0} from row 3 to
// row 1, and its index entry must follow, or Find would return a row past the end.
TEST_F(ChunkTable, RemovingAnotherRowRepointsTheFormerLastRow) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(VoxelTerrainChunkColumns::Declare({float(32 * i), 0, 0}, 1), i);
    // Read before the removal, because row 3 no longer exists afterwards.
    const uint64_t lastEntity = View().entityId[3];
    EXPECT_TRUE(VoxelChunkIndex::RemoveStaleRows({32, 0, 0}));
    EXPECT_EQ(VoxelChunkIndex::Find({96, 0, 0}), 1);
    EXPECT_EQ(VoxelChunkIndex::Find({32, 0, 0}), -1);
    EXPECT_EQ(VoxelChunkIndex::Find({0, 0, 0}), 0);
    EXPECT_EQ(VoxelChunkIndex::Find({64, 0, 0}), 2);
    const VoxelTerrainChunkView v = View();
    ASSERT_EQ(v.rows, 3u);
    EXPECT_EQ(v.origin0[1], 96.0f);
    EXPECT_EQ(v.entityId[1], lastEntity);
}

TEST_F(ChunkTable, RemovalLowersOnlyWhatTheChunkCountedAs) {
    // Row 0: density not built. Row 1: built, needs a mesh. Row 2: built and meshed.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VoxelTerrainChunkColumns::Declare({float(32 * i), 0, 0}, 1), i);
    const ChunkBlobSizes s = BlobSizesFor(32);
    for (uint64_t r : {1u, 2u})
        ASSERT_TRUE(VoxelTerrainChunkColumns::BindBlobs(r, s.densityBytes, s.typeBytes, s.bitmaskBytes, nullptr,
                                                        nullptr, nullptr));
    VoxelTerrainChunkView v = View();
    VoxelTerrainChunkColumns::MarkDensityBuilt(v, 1, false);
    VoxelTerrainChunkColumns::MarkDensityBuilt(v, 2, false);
    // Marking rows 1 and 2 built made two chunks wait for a mesh; giving row 2 a mesh leaves one.
    ASSERT_TRUE(VoxelTerrainChunkColumns::SetMeshId(2, 9));
    // Set by hand to agree with the single row that has no density yet.
    VoxelChunkCounters::SetPendingDensity(1);
    ASSERT_EQ(VoxelChunkCounters::PendingMesh, 1u);

    // Rows are removed from the last to the first, so none moves. The meshed chunk lowers neither
    // counter, the one waiting for a mesh lowers PendingMesh, and the unbuilt one lowers
    // PendingDensity.
    EXPECT_TRUE(VoxelChunkIndex::RemoveStaleRows({64, 0, 0}));
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 1u);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 1u);
    EXPECT_TRUE(VoxelChunkIndex::RemoveStaleRows({32, 0, 0}));
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 1u);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 0u);
    EXPECT_TRUE(VoxelChunkIndex::RemoveStaleRows({0, 0, 0}));
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 0u);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 0u);
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 0u);
}

// The entry names row 5 while the table has one row. The entry must go, but deleting by that
// number would be wrong, so the call returns false and leaves the row and the counter alone.
TEST_F(ChunkTable, AStaleIndexEntryIsDroppedWithoutADelete) {
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    VoxelChunkIndex::Instance()[{64, 0, 0}] = 5;
    EXPECT_FALSE(VoxelChunkIndex::RemoveStaleRows({64, 0, 0}));
    EXPECT_EQ(VoxelChunkIndex::Find({64, 0, 0}), -1);
    EXPECT_EQ(scenerowstest::Rows(kChunkTable), 1u);
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 1u);
}

// BindMeshId sets mesh_id back to 0 and returns true only if that changed the row. The hook runs
// on every call, even for an origin with no chunk.
TEST_F(ChunkTable, BindMeshIdCallsTheHookFirst) {
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    int calls = 0;
    VoxelChunkIndex::ChunkChangedHook = [&](const Float3Key&) { ++calls; };
    EXPECT_FALSE(VoxelTerrainChunkColumns::BindMeshId({0, 0, 0}));  // mesh_id already 0
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 0u);
    EXPECT_FALSE(VoxelTerrainChunkColumns::BindMeshId({32, 0, 0}));  // absent
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(VoxelTerrainChunkColumns::SetMeshId(0, 4));
    EXPECT_TRUE(VoxelTerrainChunkColumns::BindMeshId({0, 0, 0}));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(View().meshId[0], 0);
    EXPECT_EQ(VoxelChunkCounters::PendingMesh, 1u);
}

// Only a change between zero and nonzero moves the counter: 5 to 0 adds one, 0 to 5 takes one off,
// 5 to 7 does nothing. -1 counts as nonzero. Lowering stops at 0 instead of wrapping.
TEST_F(ChunkTable, SetMeshIdKeepsTheCounterInStep) {
    struct Case {
        int32_t from, to;
        uint32_t pendingBefore, pendingAfter;
    } cases[] = {
        {0, 0, 3, 3}, {5, 0, 3, 4}, {0, 5, 3, 2}, {0, 5, 0, 0}, {5, 7, 3, 3}, {-1, 0, 0, 1},
    };
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    for (const Case& c : cases) {
        // Written through the view so the starting mesh is in place without SetMeshId adjusting
        // the counter.
        View().meshId[0] = c.from;
        VoxelChunkCounters::SetPendingMesh(c.pendingBefore);
        EXPECT_TRUE(VoxelTerrainChunkColumns::SetMeshId(0, c.to));
        EXPECT_EQ(View().meshId[0], c.to);
        EXPECT_EQ(VoxelChunkCounters::PendingMesh, c.pendingAfter) << c.from << " -> " << c.to;
    }
    EXPECT_FALSE(VoxelTerrainChunkColumns::SetMeshId(1, 3));
}

// Only the first build of a row counts. It adds a pending mesh unless the chunk is uniform, which
// sets kMeshHeld instead, or already has a mesh. On a row already built the call changes nothing,
// even with uniform set, and the unrelated bit 0x4 survives.
TEST_F(ChunkTable, DensityBuiltAndHeldFlags) {
    struct Case {
        uint64_t tagsBefore;
        int32_t mesh;
        bool uniform;
        uint64_t tagsAfter;
        uint32_t meshAdded;
    } cases[] = {
        {0, 0, false, kDensityBuilt, 1},
        {0, 0, true, kDensityBuilt | kMeshHeld, 0},
        {0, 6, false, kDensityBuilt, 0},
        {kDensityBuilt, 0, true, kDensityBuilt, 0},
        {kDensityBuilt | 0x4, 0, false, kDensityBuilt | 0x4, 0},
    };
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    for (const Case& c : cases) {
        VoxelTerrainChunkView v = View();
        v.tags[0] = c.tagsBefore;
        v.meshId[0] = c.mesh;
        VoxelChunkCounters::SetPendingMesh(2);
        VoxelTerrainChunkColumns::MarkDensityBuilt(v, 0, c.uniform);
        EXPECT_EQ(v.tags[0], c.tagsAfter) << c.tagsBefore << " " << c.uniform;
        EXPECT_EQ(VoxelChunkCounters::PendingMesh, 2 + c.meshAdded) << c.tagsBefore << " " << c.uniform;
    }
    VoxelTerrainChunkView v = View();
    VoxelTerrainChunkColumns::MarkDensityBuilt(v, 1, false);  // out of range
    // A view without a tags column must answer false rather than read through the null pointer.
    v.tags = nullptr;
    EXPECT_FALSE(VoxelTerrainChunkColumns::NeedsMesh(v, 0));
}

// Releasing a held chunk makes it count as pending, but only if it was held, is built and has no
// mesh. The third case was not held and so must not be counted again.
TEST_F(ChunkTable, ClearingTheHeldFlag) {
    struct Case {
        uint64_t tagsBefore;
        int32_t mesh;
        uint64_t tagsAfter;
        uint32_t meshAdded;
    } cases[] = {
        {kDensityBuilt | kMeshHeld, 0, kDensityBuilt, 1},
        {kDensityBuilt | kMeshHeld, 3, kDensityBuilt, 0},
        {kDensityBuilt, 0, kDensityBuilt, 0},
        {kMeshHeld, 0, 0, 0},
    };
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    for (const Case& c : cases) {
        VoxelTerrainChunkView v = View();
        v.tags[0] = c.tagsBefore;
        v.meshId[0] = c.mesh;
        VoxelChunkCounters::SetPendingMesh(0);
        ClearChunkPendingFlag(v, 0);
        EXPECT_EQ(v.tags[0], c.tagsAfter) << c.tagsBefore;
        EXPECT_EQ(VoxelChunkCounters::PendingMesh, c.meshAdded) << c.tagsBefore;
    }
}

TEST_F(ChunkTable, ResetRaisesBothRecountFlags) {
    ASSERT_EQ(VoxelTerrainChunkColumns::Declare({0, 0, 0}, 1), 0);
    // Declare left one chunk pending; zero it so that anything pending later comes from the reset.
    VoxelChunkCounters::SetPendingDensity(0);
    EXPECT_FALSE(VoxelChunkCounters::DensityWorkPending());
    EXPECT_FALSE(VoxelChunkCounters::MeshWorkPending());
    int resets = 0;
    VoxelChunkIndex::ResetHook = [&] { ++resets; };
    VoxelChunkIndex::Reset();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(VoxelChunkIndex::Find({0, 0, 0}), -1);
    EXPECT_TRUE(VoxelChunkCounters::DensityWorkPending());
    EXPECT_TRUE(VoxelChunkCounters::MeshWorkPending());
    // The count itself is still 0. Work is reported because a recount is due, and it stays
    // reported until a new count is set, even a count of zero.
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 0u);
    VoxelChunkCounters::SetPendingDensity(0);
    VoxelChunkCounters::SetPendingMesh(0);
    EXPECT_FALSE(VoxelChunkCounters::DensityWorkPending());
    EXPECT_FALSE(VoxelChunkCounters::MeshWorkPending());
    // Consuming more than is pending stops at 0; an unsigned subtraction would wrap to a huge
    // count.
    VoxelChunkCounters::ConsumeDensity(5);
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 0u);
    VoxelChunkCounters::SetPendingDensity(7);
    VoxelChunkCounters::ConsumeDensity(5);
    EXPECT_EQ(VoxelChunkCounters::PendingDensity, 2u);
}

}  // namespace
