/*
 * Checks arenas that reserve address space once, carve it into page-rounded regions and commit
 * memory only as a region grows. The usual path is Create, CarveRegion, GrowRegion and then
 * perhaps TrimRegion, with the arena's own figures compared after each step. All tests but the one
 * on category statistics go through a backend that forwards to real virtual memory, counts calls
 * and can refuse them. Its counters and switches are static, so the fixture resets them before
 * each test.
 */
#include "Host/Arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Oskeldar::Quorvane;

namespace {

// Virtual memory underneath, with call counts and refusals on demand.
struct TestBackend {
    static inline int commits = 0;
    static inline int decommits = 0;
    static inline bool refuseReserve = false;
    static inline bool refuseCommit = false;
    static inline uint64_t committedNow = 0;

    static void* Reserve(uint64_t size) { return refuseReserve ? nullptr : VirtualMemoryBackend()->reserve(size); }
    // A refused commit returns before the counter, so commits counts only the calls passed on to
    // virtual memory.
    static bool Commit(void* a, uint64_t size) {
        if (refuseCommit) return false;
        ++commits;
        committedNow += size;
        return VirtualMemoryBackend()->commit(a, size);
    }
    static void Release(void* a, uint64_t size) { VirtualMemoryBackend()->release(a, size); }
    static void Decommit(void* a, uint64_t size) {
        ++decommits;
        committedNow -= size;
        VirtualMemoryBackend()->decommit(a, size);
    }
    static const ArenaBackend* Get() {
        // The order must match the members of ArenaBackend. Release and Decommit have the same
        // signature, so exchanging them would compile without complaint. Being static, the table
        // keeps its address while arenas use it.
        static const ArenaBackend b{Reserve, Commit, Release, Decommit};
        return &b;
    }
};

class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestBackend::commits = TestBackend::decommits = 0;
        TestBackend::refuseReserve = TestBackend::refuseCommit = false;
        TestBackend::committedNow = 0;
        // Sizes are written in multiples of the system's page, because it differs between machines
        // and the arena rounds to it.
        page = SystemPageSize();
    }
    uint64_t page = 0;
};

using ArenaPtr = std::unique_ptr<Arena, ArenaDeleter>;

TEST_F(ArenaTest, CreateFromLimitsAndRefusals) {
    ArenaPtr a(Arena::Create(0, UINT64_MAX, TestBackend::Get(), ArenaDocument));
    ASSERT_TRUE(a);
    // A request for 0 bytes still reserves and commits the arena's own header, rounded up to whole
    // pages.
    EXPECT_EQ(a->Reserved(), RoundUpToPage(sizeof(Arena)));
    EXPECT_EQ(a->Committed(), a->Reserved());
    EXPECT_EQ(Arena::CarveRegion(a.get(), 1), nullptr);  // header alone: no room

    EXPECT_EQ(Arena::Create((uint64_t(1) << 47) + 1, UINT64_MAX, TestBackend::Get(), ArenaDocument), nullptr);
    // The header is committed during creation and counts against the limit, so a limit one byte
    // short of a page cannot hold it.
    EXPECT_EQ(Arena::Create(page, page - 1, TestBackend::Get(), ArenaDocument), nullptr);  // header over the limit
    TestBackend::refuseReserve = true;
    EXPECT_EQ(Arena::Create(page, UINT64_MAX, TestBackend::Get(), ArenaDocument), nullptr);
    // Reserving must work again here, or creation would stop there and the refused commit would
    // not be reached.
    TestBackend::refuseReserve = false;
    TestBackend::refuseCommit = true;
    EXPECT_EQ(Arena::Create(page, UINT64_MAX, TestBackend::Get(), ArenaDocument), nullptr);
}

TEST_F(ArenaTest, RegionsArePageRoundedAndAtMost64) {
    ArenaPtr a(Arena::Create(100 * page, UINT64_MAX, TestBackend::Get(), ArenaStyle));
    ASSERT_TRUE(a);
    uint64_t cursor = a->Cursor();
    void* first = Arena::CarveRegion(a.get(), 1);
    ASSERT_NE(first, nullptr);
    // Carving one byte moves the cursor by a whole page but commits nothing; memory becomes usable
    // only through GrowRegion.
    EXPECT_EQ(a->Cursor(), cursor + page);
    EXPECT_EQ(a->Region(0).capacity, page);
    EXPECT_EQ(a->Region(0).committed, 0u);
    for (int i = 1; i < 64; ++i) ASSERT_NE(Arena::CarveRegion(a.get(), page), nullptr) << i;
    EXPECT_EQ(Arena::CarveRegion(a.get(), page), nullptr);  // 65th, with reserve left
    EXPECT_EQ(Arena::CarveRegion(a.get(), 0), nullptr);
}

// GrowRegion takes the element size, the count needed and the largest count wanted. It returns how
// many elements the committed part holds, at most that maximum, or 0 if the need cannot be met.
// Elements are one page here, so counts equal pages.
TEST_F(ArenaTest, GrowDoublesWithinCapacityAndLimit) {
    uint64_t header = RoundUpToPage(sizeof(Arena));
    struct Case {
        uint64_t limitPagesBeyondTwo;  // room left after 2 committed pages
        uint64_t expectCommittedPages;
        uint64_t expectCount;
    } cases[] = {
        {10, 4, 4},  // doubling: 2 -> 4 pages
        {1, 3, 3},   // only one more page of room: exactly the need
        {0, 2, 0},   // no room: nothing commits
    };
    for (const Case& c : cases) {
        // The limit covers the header too. With one page of room it is header + 3 pages: doubling
        // from 2 to 4 does not fit, so growth falls back to the 3 pages needed.
        uint64_t limit = header + (2 + c.limitPagesBeyondTwo) * page;
        ArenaPtr a(Arena::Create(16 * page, limit, TestBackend::Get(), ArenaHttp));
        ASSERT_TRUE(a);
        void* r = Arena::CarveRegion(a.get(), 8 * page);
        ASSERT_EQ(Arena::GrowRegion(a.get(), r, page, 2, 100), 2u);
        EXPECT_EQ(a->Region(0).committed, 2 * page);
        uint64_t got = Arena::GrowRegion(a.get(), r, page, 3, 100);
        EXPECT_EQ(got, c.expectCount);
        EXPECT_EQ(a->Region(0).committed, c.expectCommittedPages * page);
        EXPECT_EQ(a->Committed(), header + c.expectCommittedPages * page);
        if (got) std::memset(r, 0xAB, got * page);  // committed memory is writable
    }
}

TEST_F(ArenaTest, GrowEdgeCases) {
    ArenaPtr a(Arena::Create(16 * page, UINT64_MAX, TestBackend::Get(), ArenaHttp));
    void* r = Arena::CarveRegion(a.get(), 4 * page);
    int commitsBefore = TestBackend::commits;
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, 8, 10, 5), 0u);  // m > M
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, 0, 1, 5), 0u);
    EXPECT_EQ(Arena::GrowRegion(a.get(), static_cast<char*>(r) + 8, 8, 1, 5), 0u);  // not a region start
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, page, 5, 5), 0u);  // beyond capacity
    EXPECT_EQ(TestBackend::commits, commitsBefore);
    // One 16-byte element commits a full page, and the result reports everything that fits: 256
    // elements with 4096-byte pages.
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, 16, 1, 1000), page / 16);
    commitsBefore = TestBackend::commits;
    // Within the committed part: nothing commits, count capped by the maximum.
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, 16, 2, 7), 7u);
    EXPECT_EQ(TestBackend::commits, commitsBefore);
    // A failed commit leaves everything unchanged.
    TestBackend::refuseCommit = true;
    uint64_t before = a->Committed();
    // Two pages are needed and one is committed, so this call has to commit and meets the refusal.
    // The arena's total and the region's size must be updated only after a commit succeeds.
    EXPECT_EQ(Arena::GrowRegion(a.get(), r, page, 2, 2), 0u);
    EXPECT_EQ(a->Committed(), before);
    EXPECT_EQ(a->Region(0).committed, page);
}

TEST_F(ArenaTest, TrimReturnsWholePagesBeyondKeep) {
    ArenaPtr a(Arena::Create(16 * page, UINT64_MAX, TestBackend::Get(), ArenaCache));
    void* r = Arena::CarveRegion(a.get(), 8 * page);
    ASSERT_EQ(Arena::GrowRegion(a.get(), r, page, 4, 8), 4u);
    std::memset(r, 0xAB, 4 * page);
    EXPECT_EQ(Arena::TrimRegion(a.get(), r, 10 * page, 0), 4 * page);  // keep > committed
    EXPECT_EQ(TestBackend::decommits, 0);
    // The amount to keep is rounded up, so page + 1 bytes keep 2 pages. Of 4 committed pages 2 are
    // excess, less than the minimum of 3, and nothing is returned. With minimum 0 the next call
    // trims to 2 pages.
    EXPECT_EQ(Arena::TrimRegion(a.get(), r, page + 1, 3 * page), 4 * page);  // excess below minimum
    EXPECT_EQ(Arena::TrimRegion(a.get(), r, page + 1, 0), 2 * page);
    EXPECT_EQ(TestBackend::decommits, 1);
    EXPECT_EQ(Arena::TrimRegion(a.get(), static_cast<char*>(r) + page, 0, 0), 0u);
    // The region grows again after a trim and reads back zeroed.
    ASSERT_EQ(Arena::GrowRegion(a.get(), r, page, 4, 4), 4u);
    // Page 3 was decommitted and comes back zeroed, while page 1 lay within the kept part and
    // still has its bytes.
    EXPECT_EQ(static_cast<unsigned char*>(r)[3 * page], 0);
    EXPECT_EQ(static_cast<unsigned char*>(r)[page], 0xAB);
}

TEST_F(ArenaTest, CategoryStatisticsAndNames) {
    // The statistics are shared by the whole process, so the test compares differences from this
    // starting point and not absolute values.
    ArenaStats tls0 = ArenaCategoryStats(ArenaTls), dns0 = ArenaCategoryStats(ArenaDns);
    Arena* t = Arena::Create(4 * page, UINT64_MAX, VirtualMemoryBackend(), ArenaTls);
    Arena* d = Arena::Create(4 * page, UINT64_MAX, VirtualMemoryBackend(), ArenaDns);
    void* r = Arena::CarveRegion(d, 2 * page);
    Arena::GrowRegion(d, r, page, 2, 2);
    Arena::Release(t);
    ArenaStats tls1 = ArenaCategoryStats(ArenaTls), dns1 = ArenaCategoryStats(ArenaDns);
    EXPECT_EQ(tls1.liveArenas - tls0.liveArenas, 0);
    EXPECT_EQ(tls1.reservedBytes - tls0.reservedBytes, 0);
    EXPECT_EQ(dns1.liveArenas - dns0.liveArenas, 1);
    EXPECT_EQ(dns1.reservedBytes - dns0.reservedBytes, int64_t(d->Reserved()));
    EXPECT_EQ(dns1.committedBytes - dns0.committedBytes, int64_t(d->Committed()));
    Arena::Release(d);
    EXPECT_EQ(ArenaCategoryStats(ArenaDns).committedBytes, dns0.committedBytes);

    const char* names[] = {"unnamed", "document", "style", "cascade", "fetch rows", "pump", "http", "tls",
                           "quic", "decoders", "cache", "dns", "cookies", "hsts", "csp"};
    // The index is the category value, so the list must stay in the order of the categories. The
    // 15 names cover 0 to 14; values beyond fall back to the first name.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ArenaCategoryName(uint8_t(i)), names[i]);
    EXPECT_EQ(ArenaCategoryName(15), "unnamed");
    EXPECT_EQ(ArenaCategoryName(255), "unnamed");
}

TEST_F(ArenaTest, RegionAddressesAreStableAcrossGrowth) {
    ArenaPtr a(Arena::Create(64 * page, UINT64_MAX, TestBackend::Get(), ArenaFetchRows));
    struct Row { uint64_t a, b, c, d; };
    auto* rows = static_cast<Row*>(Arena::CarveRegion(a.get(), 32 * page));
    uint64_t fit = 0;
    std::vector<Row> model;
    for (uint64_t i = 0; i < 32 * page / sizeof(Row); ++i) {
        if (i >= fit) {
            // Growth is asked for only when the committed rows are used up, and for just one row
            // more. The assertion must stop the test before the write below, which would otherwise
            // touch uncommitted memory.
            fit = Arena::GrowRegion(a.get(), rows, sizeof(Row), i + 1, 32 * page / sizeof(Row));
            ASSERT_GT(fit, i);
        }
        rows[i] = Row{i, i * 3, ~i, i ^ 0x5555};
        model.push_back(rows[i]);
    }
    // Doubling commits a logarithmic number of times.
    EXPECT_LE(TestBackend::commits, 1 + 7);
    // The rows pointer was taken once and not refreshed, so equality with the separate copy shows
    // that growth neither moved the region nor lost earlier rows.
    for (uint64_t i = 0; i < model.size(); ++i) ASSERT_EQ(std::memcmp(&rows[i], &model[i], sizeof(Row)), 0);
    EXPECT_EQ(Arena::GrowRegion(a.get(), rows, sizeof(Row), model.size() + 1, model.size() + 1), 0u);
}

}  // namespace
