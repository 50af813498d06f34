#include "Host/Arena.h"
#include "Host/TlsMemory.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>

using namespace Oskeldar::Quorvane;

namespace {

class TlsMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena.reset(Arena::Create(8 << 20, UINT64_MAX, VirtualMemoryBackend(), ArenaTls));
        ASSERT_TRUE(arena);
        ASSERT_TRUE(pool.Init(arena.get(), 4 << 20));
    }
    void TearDown() override { BindTlsMemoryPool(nullptr); }
    std::unique_ptr<Arena, ArenaDeleter> arena;
    TlsMemoryPool pool;
};

TEST_F(TlsMemoryTest, SizeClassesFromTheRegionAndReuse) {
    BindTlsMemoryPool(&pool);
    struct Case {
        uint64_t size;
        uint64_t classBytes;
    } cases[] = {{0, 16}, {17, 32}, {33, 64}, {1000, 1024}, {65536, 65536}, {(1u << 20), 1u << 20}};
    for (const Case& c : cases) {
        uint64_t cursor = pool.cursor;
        void* p = TlsMemAlloc(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(pool.cursor - cursor, c.classBytes + 16) << c.size;
        EXPECT_EQ(TlsMemSize(p), c.size);
        std::memset(p, 0x5A, c.size);
        TlsMemFree(p);
        // The freed block is the next of its class.
        void* q = TlsMemAlloc(c.classBytes);
        EXPECT_EQ(q, p) << c.size;
        EXPECT_EQ(pool.cursor - cursor, c.classBytes + 16);
        TlsMemFree(q);
    }
    // Sizes 1 and 16 share the 16-byte class: they reuse its freed block.
    uint64_t cursor = pool.cursor;
    void* a = TlsMemAlloc(1);
    TlsMemFree(a);
    EXPECT_EQ(TlsMemAlloc(16), a);
    EXPECT_EQ(pool.cursor, cursor);
    TlsMemFree(a);
    EXPECT_EQ(pool.live, 0u);
    EXPECT_EQ(TlsMemAlloc((1u << 20) + 1), nullptr);  // above 1 MiB with a pool bound
}

TEST_F(TlsMemoryTest, RegionExhaustionFailsAndLiveCountTracks) {
    BindTlsMemoryPool(&pool);
    std::vector<void*> blocks;
    while (void* p = TlsMemAlloc(1u << 20)) blocks.push_back(p);
    // 4 MiB region, 1 MiB + 16 per block: three fit.
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(pool.live, 3u);
    void* small = TlsMemAlloc(100);
    EXPECT_NE(small, nullptr);  // the tail still serves smaller classes
    for (void* p : blocks) TlsMemFree(p);
    TlsMemFree(small);
    EXPECT_EQ(pool.live, 0u);
}

TEST_F(TlsMemoryTest, WipeOnFreeClearsTheRequestedBytes) {
    BindTlsMemoryPool(&pool);
    auto* p = static_cast<unsigned char*>(TlsMemAlloc(64));
    std::memset(p, 0xEE, 64);
    TlsMemFreeWipe(p);
    // The block's first bytes now hold the free-list link; the rest must be zero.
    for (int i = 8; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST_F(TlsMemoryTest, HeapPathWithoutAPool) {
    BindTlsMemoryPool(nullptr);
    void* p = TlsMemAlloc(5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TlsMemSize(p), 5000u);
    EXPECT_EQ(pool.live, 0u);
    TlsMemFreeWipe(p);
    EXPECT_EQ(TlsMemAlloc(UINT64_MAX - 15), nullptr);
    // A block from a pool is returned to its pool even when freed with no pool bound.
    BindTlsMemoryPool(&pool);
    void* q = TlsMemAlloc(10);
    BindTlsMemoryPool(nullptr);
    TlsMemFree(q);
    EXPECT_EQ(pool.live, 0u);
}

TEST_F(TlsMemoryTest, BoringSslAllocatesThroughTheCallbacks) {
    uint64_t before = TlsLibraryAllocationCount();
    BindTlsMemoryPool(&pool);
    BIGNUM* bn = BN_new();
    ASSERT_NE(bn, nullptr);
    ASSERT_TRUE(BN_set_word(bn, 0xDEADBEEF));
    ASSERT_TRUE(BN_lshift(bn, bn, 4000));  // forces a large digit buffer
    EXPECT_GT(TlsLibraryAllocationCount(), before);
    EXPECT_GE(pool.live, 2u);  // the BIGNUM and its digits came from the pool
    BN_free(bn);
    EXPECT_EQ(pool.live, 0u);
    BindTlsMemoryPool(nullptr);

    // A whole TLS context on the heap path, created and destroyed cleanly.
    before = TlsLibraryAllocationCount();
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    EXPECT_GT(TlsLibraryAllocationCount(), before + 2);
}

}  // namespace
