#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "Host/Arena.h"
#include "Net/Quic/Ngtcp2Adapter.h"
#include "Net/Quic/QuicAllocator.h"

namespace Oskeldar::Brevanta::Net {
namespace {

using Quorvane::Arena;

struct AllocatorFixture : ::testing::Test {
    std::unique_ptr<Arena, Quorvane::ArenaDeleter> arena{
        Arena::Create(uint64_t(48) << 20, ~uint64_t(0), Quorvane::VirtualMemoryBackend(), Quorvane::ArenaQuic)};
    QuicSizeClassAllocator alloc;
    ngtcp2_mem mem{};
    void SetUp() override {
        ASSERT_NE(arena, nullptr);
        ASSERT_TRUE(alloc.Init(arena.get(), uint64_t(40) << 20));
        alloc.FillMem(&mem);
    }
};

TEST_F(AllocatorFixture, RefusesSizesOutsideTheClasses) {
    struct Case {
        size_t size;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {16, true}, {17, true}, {size_t(16) << 20, true}, {(size_t(16) << 20) + 1, false}};
    for (const Case& c : cases) {
        void* p = mem.malloc(c.size, mem.user_data);
        EXPECT_EQ(p != nullptr, c.ok) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        if (p) std::memset(p, 0x5a, c.size);
        mem.free(p, mem.user_data);
    }
    EXPECT_EQ(alloc.BlocksInUse(), 0u);
}

TEST_F(AllocatorFixture, ReallocStaysInItsClassAndCopiesWhenItMoves) {
    auto* p = static_cast<uint8_t*>(mem.malloc(20, mem.user_data));  // class 32
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 20; ++i) p[i] = uint8_t(i + 1);
    EXPECT_EQ(mem.realloc(p, 32, mem.user_data), p);
    EXPECT_EQ(mem.realloc(p, 1, mem.user_data), p);
    auto* q = static_cast<uint8_t*>(mem.realloc(p, 33, mem.user_data));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], uint8_t(i + 1));
    // The old block went back to its class and is handed out again.
    EXPECT_EQ(mem.malloc(32, mem.user_data), p);
    EXPECT_EQ(mem.realloc(q, 0, mem.user_data), nullptr);
    EXPECT_EQ(alloc.BlocksInUse(), 1u);
    EXPECT_EQ(mem.realloc(nullptr, 64, mem.user_data), q);
}

TEST_F(AllocatorFixture, CallocChecksItsProductAndZeroes) {
    auto* dirty = static_cast<uint8_t*>(mem.malloc(1000, mem.user_data));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xab, 1000);
    mem.free(dirty, mem.user_data);
    auto* z = static_cast<uint8_t*>(mem.calloc(10, 100, mem.user_data));
    ASSERT_EQ(z, dirty) << "the freed block of the class is reused";
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(z[i], 0) << i;
    EXPECT_EQ(mem.calloc(SIZE_MAX / 2, 4, mem.user_data), nullptr);
    EXPECT_EQ(mem.calloc(size_t(1) << 33, size_t(1) << 32, mem.user_data), nullptr);
    EXPECT_EQ(mem.calloc(0, 8, mem.user_data), nullptr);
}

TEST_F(AllocatorFixture, AFullRegionRefusesWithoutGrowing) {
    // 40 MiB holds two 16 MiB blocks with their headers, not three.
    void* a = alloc.Malloc(size_t(16) << 20);
    void* b = alloc.Malloc(size_t(16) << 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(alloc.Malloc(size_t(16) << 20), nullptr);
    alloc.Free(a);
    EXPECT_EQ(alloc.Malloc(size_t(9) << 20), a);
    EXPECT_EQ(alloc.BytesCarved(), 2 * ((uint64_t(16) << 20) + 16));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Net
