// The table spatial wrapper over a stand-in tree that records what it was asked to do.
#include "DoDbTestUtil.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

using namespace dodbtest;

struct Calls {
    int builds = 0, headed = 0, half = 0, refits = 0;
    uint64_t lastItems = 0, lastCapacity = 0;
    const void* lastLo0 = nullptr;
    int64_t result = 0;
} g_calls;

// Returns 0 for a capacity above 0x1FFFFFFF, the sign that no index of that size can exist.
// Otherwise 256 + 32 per item, so a capacity of 1000 gives 32256.
uint64_t Bytes(uint64_t cap) { return cap > 0x1FFFFFFF ? 0 : 256 + cap * 32; }
uint64_t BytesBare(uint64_t n) { return 256 + n * 32; }
int64_t Build(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n) {
    g_calls.builds++;
    g_calls.lastItems = n;
    g_calls.lastLo0 = lo[0];
    // The call is counted before the size is checked, so a build refused with -10 still shows up
    // in builds.
    return bytes < BytesBare(n) ? -10 : g_calls.result;
}
// Adds to half and then goes through Build, so one call raises both half and builds.
int64_t BuildMinmax(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n) {
    g_calls.half++;
    return Build(b, bytes, lo, hi, n);
}
int64_t Headed(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n, uint64_t cap) {
    g_calls.headed++;
    g_calls.lastItems = n;
    g_calls.lastCapacity = cap;
    return g_calls.result;
}
int64_t HeadedHalf(void* b, uint64_t bytes, const void* const lo[3], const void* const hi[3], uint64_t n,
                   uint64_t cap) {
    g_calls.half++;
    return Headed(b, bytes, lo, hi, n, cap);
}
int64_t Refit(void*, const void* const[3], const void* const[3], uint64_t n) {
    g_calls.refits++;
    g_calls.lastItems = n;
    return 0;
}

const dodb_spatial_tree_ops kOps{Bytes, BytesBare, Build, BuildMinmax, Headed, HeadedHalf, Refit, Refit};

class DoDbSpatial : public ::testing::Test {
protected:
    void SetUp() override {
        FreshStore();
        g_calls = Calls{};
        dodb_spatial_set_tree_ops(&kOps);
        t = MakeTable("s", {{"c", DODB_FLOAT, uint32_t(DODB_VEC3) << 16}, {"e", DODB_FLOAT, 0, 3}});
        // Columns 0 to 2 become the first coordinate group and 3 to 5 the second.
        // HeadedModeKeepsOldTreeOnFailure relies on this when it changes the kind of column 3.
        for (int i = 0; i < 6; ++i) t->spatialColumns[i] = uint8_t(i);
    }
    // The operations are set process-wide, so the default ones must return before another suite
    // runs.
    void TearDown() override { dodb_spatial_set_tree_ops(dodb_spatial_tree_default_ops()); }
    // Gives the table a buffer with no tree built in it. The non-null pointer is enough for the
    // wrapper to treat the table as indexed.
    void Attach(uint64_t bytes) {
        t->spatialIndex = static_cast<uint8_t*>(dodb_sys_alloc(bytes));
        t->spatialBytes = bytes;
    }
    dodb_table* t = nullptr;
};

TEST_F(DoDbSpatial, NoIndexNoWork) {
    EXPECT_EQ(dodb_table_spatial_rebuild(t), 0);
    EXPECT_EQ(dodb_table_spatial_after_commit(t), 0);
    dodb_table_spatial_after_statement(t);
    EXPECT_EQ(dodb_table_spatial_refit(t), 0);
    EXPECT_EQ(g_calls.builds + g_calls.headed + g_calls.refits, 0);
    EXPECT_EQ(t->spatialIndex, nullptr);
}

TEST_F(DoDbSpatial, ModeZeroGrowsButNeverShrinks) {
    Attach(4096);
    t->rows = 1000;
    // Raises the capacity first because the test sets rows by hand, and 5000 rows must fit the
    // columns.
    ASSERT_EQ(dodb_table_set_capacity(t, 5000), 0);
    ASSERT_EQ(dodb_table_spatial_rebuild(t), 0);
    EXPECT_EQ(t->spatialBytes, BytesBare(1000));
    EXPECT_EQ(g_calls.lastLo0, t->columns[0].data);
    t->rows = 5000;
    dodb_table_spatial_after_statement(t);
    EXPECT_EQ(t->spatialBytes, BytesBare(5000));
    uint8_t* buffer = t->spatialIndex;
    t->rows = 10;
    // Ten rows need only 576 bytes, yet the 160256-byte buffer from 5000 rows must stay at the
    // same address.
    ASSERT_EQ(dodb_table_spatial_after_commit(t), 0);
    EXPECT_EQ(t->spatialIndex, buffer);
    EXPECT_EQ(t->spatialBytes, BytesBare(5000));
    EXPECT_EQ(g_calls.lastItems, 10u);
    EXPECT_EQ(g_calls.half, 0);
}

TEST_F(DoDbSpatial, ManualModeWaitsForRefit) {
    Attach(8192);
    t->spatialMode = 1;
    t->rows = 3;
    EXPECT_EQ(dodb_table_spatial_after_commit(t), 0);
    dodb_table_spatial_after_statement(t);
    EXPECT_EQ(g_calls.builds, 0);
    EXPECT_EQ(dodb_table_spatial_refit(t), 0);
    EXPECT_EQ(g_calls.refits, 1);
    EXPECT_EQ(g_calls.lastItems, 3u);
}

TEST_F(DoDbSpatial, HeadedModeKeepsOldTreeOnFailure) {
    Attach(4096);
    t->spatialMode = 2;
    t->rows = 7;
    dodb_table_spatial_after_statement(t);  // mode 2 ignores statements
    EXPECT_EQ(g_calls.headed, 0);
    ASSERT_EQ(dodb_table_spatial_after_commit(t), 0);
    EXPECT_EQ(g_calls.headed, 1);
    // Mode 2 sizes the buffer by the table's capacity and not by its row count of 7.
    EXPECT_EQ(g_calls.lastCapacity, t->capacity);
    EXPECT_EQ(t->spatialBytes, Bytes(t->capacity));
    uint8_t* tree = t->spatialIndex;
    g_calls.result = -9;
    EXPECT_EQ(dodb_table_spatial_rebuild(t), -9);
    EXPECT_EQ(t->spatialIndex, tree);
    // FLOAT16 second group takes the half variants
    t->columns[3].kind = DODB_FLOAT16;
    g_calls.result = 0;
    ASSERT_EQ(dodb_table_spatial_rebuild(t), 0);
    EXPECT_EQ(g_calls.half, 1);
}

TEST_F(DoDbSpatial, WithoutTreeOrMemory) {
    Attach(4096);
    dodb_spatial_set_tree_ops(nullptr);
    EXPECT_EQ(dodb_table_spatial_rebuild(t), -1);
    dodb_spatial_set_tree_ops(&kOps);
    // 1000 rows need 32256 bytes, more than the 4096 attached, so the rebuild has to allocate and
    // meets the forced failure.
    t->rows = 1000;
    dodb_sys_fail_allocs_after(0);
    EXPECT_EQ(dodb_table_spatial_rebuild(t), -1);  // modes 0 and 1 lose the old tree
    dodb_sys_fail_allocs_after(-1);
    EXPECT_EQ(t->spatialIndex, nullptr);
    EXPECT_EQ(t->spatialBytes, 0u);
}

}  // namespace
