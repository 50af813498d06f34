// The granted entity-id reserve: first-fit minting that never splits a request, emptied
// ranges removed in order, refusals counted; entity creation minting from it once the
// callback is installed; and minting on eight threads while a ninth grants ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "Ecs/EntityIds.h"
#include "Support/EngineTestSupport.h"
#include "Sync/CommitResults.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

// Exercises the process-wide reserve of granted entity ids, first through its mint function, then
// through AllocateEntityId with the callback installed, then under contention. Grant adds a
// half-open range [next, end), and a mint takes its ids from the front of the first range that can
// hold the whole request. The spent, unspent and refused counters let a test balance what went in
// against what came out. Reserve and callback outlive a test, so the fixture clears them around
// each one; the absolute counts expected below depend on that.
class GrantedIds : public ::testing::Test {
protected:
    void SetUp() override { GrantedIdReserve::Instance().Clear(); }
    void TearDown() override {
        // Runs after a failed ASSERT too. A callback left installed would make entity creation in
        // later tests draw on an empty reserve and fail.
        RemoveGrantedIdMint();
        GrantedIdReserve::Instance().Clear();
    }
};

TEST_F(GrantedIds, FirstRangeWithRoomNeverSplitEmptiedRangesRemoved) {
    GrantedIdReserve& reserve = GrantedIdReserve::Instance();
    reserve.Grant(100, 104);
    reserve.Grant(200, 300);
    // The steps share one reserve, each starting from what the last one left. A request for 5
    // passes over the 4 ids at 100 and takes 200 to 204; the request for 4 then uses up the first
    // range exactly, and 95 uses up the second.
    const struct {
        uint32_t count;
        bool ok;
        uint64_t first;
        std::vector<std::pair<uint64_t, uint64_t>> left;
    } steps[] = {
        {5, true, 200, {{100, 104}, {205, 300}}},  // [100, 104) is too small and stays
        {4, true, 100, {{205, 300}}},
        {95, true, 205, {}},
        {1, false, 0, {}},
    };
    for (const auto& s : steps) {
        uint64_t first = 0;
        EXPECT_EQ(SyncSession::GrantedIdMint(s.count, &first), s.ok) << s.count;
        if (s.ok) {
            EXPECT_EQ(first, s.first) << s.count;
        }
        std::vector<std::pair<uint64_t, uint64_t>> left;
        for (const GrantedIdRange& r : reserve.Ranges()) left.push_back({r.next, r.end});
        EXPECT_EQ(left, s.left) << s.count;
    }
    GrantedIdReserve::Counts counts = reserve.Read();
    // 5 + 4 + 95; the refused request adds to `refused` alone.
    EXPECT_EQ(counts.spent, 104u);
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(counts.ranges, 0u);

    reserve.Grant(500, 510);
    reserve.Grant(600, 600);  // empty
    reserve.Grant(700, 650);  // inverted: as a range its size would wrap to nearly 2^64 ids
    // Just [500, 510) is stored, which is why 10 ids are unspent below.
    ASSERT_EQ(reserve.Ranges().size(), 1u);
    // A marker value: a request for 0 ids must leave the output untouched.
    uint64_t first = 77;
    EXPECT_FALSE(SyncSession::GrantedIdMint(0, &first));  // nothing asked, nothing counted
    EXPECT_EQ(first, 77u);
    counts = reserve.Read();
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(counts.spent, 104u);
    EXPECT_EQ(counts.unspent, 10u);
}

TEST_F(GrantedIds, EntityCreationMintsFromTheReserveWhileInstalled) {
    // Six ids: two requests of 3 drain the range, and the third has to be refused.
    GrantedIdReserve::Instance().Grant(1000, 1006);
    InstallGrantedIdMint();
    EXPECT_EQ(AllocateEntityId(3), 1000u);
    EXPECT_EQ(AllocateEntityId(3), 1003u);
    // Starts nonzero so that the 0 checked below, the failure value, must have come from the call.
    uint64_t refused = 1;
    const std::string log = QvTest::CaptureLog([&] { refused = AllocateEntityId(3); });
    EXPECT_EQ(refused, 0u);
    const std::vector<std::string> errors = QvTest::LogMessages(log, "ERROR");
    ASSERT_EQ(errors.size(), 1u) << log;
    EXPECT_EQ(errors[0],
              "AllocateEntityId: the granted reserve refused 3 id(s); this create FAILS. A v4 session mints only from "
              "granted ranges -- see the `eid` object in /sync/status for the reserve's grant/spend counters.");
    EXPECT_EQ(GrantedIdReserve::Instance().Read().refused, 1u);

    RemoveGrantedIdMint();
    const uint64_t counted = AllocateEntityId(3);
    EXPECT_NE(counted, 0u);
    EXPECT_EQ(AllocateEntityId(1), counted + 3);  // the process counter again
    // Still 6: ids from the process counter are not booked against the reserve.
    EXPECT_EQ(GrantedIdReserve::Instance().Read().spent, 6u);
}

TEST_F(GrantedIds, EightMintingThreadsAndAGrantingThread) {
    constexpr uint64_t kBase = uint64_t(1) << 40;
    constexpr uint64_t kRanges = 1000, kSize = 100, kTotal = kRanges * kSize;
    GrantedIdReserve& reserve = GrantedIdReserve::Instance();
    InstallGrantedIdMint();
    std::atomic<bool> granting{true};
    // Sized before the threads start and never resized, so each thread can append to its own list
    // without a lock.
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> taken(8);
    std::vector<std::thread> minters;
    for (int t = 0; t < 8; ++t) {
        minters.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t) * 7919u + 1u);
            for (;;) {
                // Requests of 1 to 7 ids do not fit evenly into ranges of 100, so tails too short
                // for some requests come up.
                const uint32_t count = 1 + random() % 7;
                // Read before the mint. Read after it, a refusal could be followed by the last
                // grant and then a false flag, and the thread would stop with ids still in the
                // reserve.
                const bool more_coming = granting.load();
                // Holds off while fewer ids remain than the largest request, as each refusal logs
                // an error. It is only a hint: another thread may take the ids first, or they may
                // be spread over several ranges.
                if (more_coming && reserve.Read().unspent < 7) {
                    std::this_thread::yield();
                    continue;
                }
                const uint64_t first = AllocateEntityId(count);
                if (first != 0) {
                    taken[size_t(t)].push_back({first, count});
                } else if (!more_coming) {
                    // Drained: only ranges too small for every request may remain.
                    if (count == 1) break;
                }
            }
        });
    }
    std::thread granter([&] {
        // The ranges touch, so a split request would still get consecutive ids; only the range
        // number gives it away. At offset 98 a request for 2 ends at 99, in range 0, while one for
        // 3 would end at 100, in range 1.
        for (uint64_t i = 0; i < kRanges; ++i) reserve.Grant(kBase + i * kSize, kBase + (i + 1) * kSize);
        granting.store(false);
    });
    granter.join();
    for (std::thread& m : minters) m.join();
    RemoveGrantedIdMint();

    std::vector<uint8_t> seen(kTotal, 0);
    uint64_t handed = 0;
    for (const auto& list : taken)
        for (const auto& [first, count] : list) {
            // Fatal checks, because the id indexes `seen` below. The end is one past the last id,
            // so it may equal the end of the whole span.
            ASSERT_GE(first, kBase);
            ASSERT_LE(first + count, kBase + kTotal);
            // Never split: a request lies within one granted range.
            EXPECT_EQ((first - kBase) / kSize, (first + count - 1 - kBase) / kSize) << first;
            for (uint64_t id = first; id < first + count; ++id) {
                EXPECT_EQ(seen[id - kBase], 0) << "id " << id << " handed out twice";
                seen[id - kBase] = 1;
            }
            handed += count;
        }
    const GrantedIdReserve::Counts counts = reserve.Read();
    EXPECT_EQ(counts.spent, handed);
    // Nothing granted may get lost between threads: each id is either spent or still there.
    EXPECT_EQ(counts.spent + counts.unspent, kTotal);
    EXPECT_EQ(counts.unspent, 0u);  // every thread stopped only when a single id was refused
}

}  // namespace
