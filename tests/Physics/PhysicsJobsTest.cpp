// The physics job dispatch: warm-start ranges split over the workers or run inline, the
// access declaration moved into the submission, and one profiler zone per job type even
// when two threads dispatch it at once.
#include <algorithm>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

#include "GatherFixture.h"
#include "Host/Profiler.h"
#include "Physics/PhysicsJobs2D.h"

namespace gathertest {
namespace {

using Jobs2D = GatherFixture;
using Range = std::pair<uint32_t, uint32_t>;

// The callback can run on several threads at once, so a mutex guards the vector, and the sort
// gives the ranges a fixed order whichever thread reported first.
std::vector<Range> Ranges(uint32_t count, uint32_t grain) {
    std::mutex m;
    std::vector<Range> seen;
    Physics::ForEachWarmStartRange(count, grain, [&](uint32_t begin, uint32_t end) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(begin, end);
    });
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST_F(Jobs2D, WarmStartRangesSplitOnlyWithWorkersAndEnoughItems) {
    // The rows cover no workers, 16383 items (one short of the split), a grain as large as the
    // count, a real split and an empty count. With 16384 items and a grain of 1000 there are 16
    // full ranges and one of 384, so 17.
    const struct {
        uint32_t workers, count, grain;
        size_t ranges;
    } cases[] = {{0, 16384, 1000, 1}, {4, 16383, 1, 1}, {4, 20000, 20000, 1}, {4, 16384, 1000, 17}, {4, 0, 1, 1}};
    for (const auto& c : cases) {
        if (c.workers) JobScheduler::Init(c.workers);
        const std::vector<Range> got = Ranges(c.count, c.grain);
        // Shut down before the asserts: a failing ASSERT leaves the test at once and would
        // otherwise leave workers running for the next one.
        JobScheduler::Shutdown();
        ASSERT_EQ(got.size(), c.ranges) << c.workers << " " << c.count << " " << c.grain;
        if (c.ranges == 1) {
            // For a count of 0 this expects one call with the empty range (0, 0), so a callback
            // has to cope with begin equal to end.
            EXPECT_EQ(got[0], Range(0, c.count));
            continue;
        }
        for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], Range(i * 1000, i * 1000 + 1000));
        EXPECT_EQ(got.back(), Range(16000, 16384));
    }
}

// The counter sits outside the job and is reached by pointer; relaxed adds are enough because just
// the total matters.
struct CountJob : ParallelForJob {
    std::atomic<uint32_t>* hits = nullptr;
    void Execute(uint32_t) override { hits->fetch_add(1, std::memory_order_relaxed); }
};

TEST_F(Jobs2D, DispatchMovesTheAccessAndWaitsForEveryIndex) {
    const AccessDecl broad = Physics::MakeBroadphaseAccess();
    ASSERT_EQ(broad.reads.size(), 2u);
    EXPECT_EQ(*broad.reads[0], typeid(Position2DComponent));
    EXPECT_EQ(*broad.reads[1], typeid(Collider2DComponent));
    EXPECT_TRUE(broad.writes.empty());
    const AccessDecl gatherAccess = Physics::MakeGatherAccess();
    ASSERT_EQ(gatherAccess.reads.size(), 4u);
    EXPECT_EQ(*gatherAccess.reads[3], typeid(PhysicsBody2DComponent));
    for (uint32_t workers : {0u, 4u}) {
        if (workers) JobScheduler::Init(workers);
        std::atomic<uint32_t> hits{0};
        CountJob job;
        job.hits = &hits;
        // Built anew on each turn, because Dispatch empties the declaration it is given.
        AccessDecl access = Physics::MakeBroadphaseAccess();
        Physics::Dispatch(job, 5000, 1, access);
        // An index run twice would push the total above 5000, and a return before the last index
        // could leave it below.
        EXPECT_EQ(hits.load(), 5000u) << workers;
        EXPECT_TRUE(access.Empty()) << workers;
        JobScheduler::Shutdown();
    }
}

bool LaneBytesEqual(const BodyScratch2D& x, const BodyScratch2D& y) {
    return x.posX == y.posX && x.invMass == y.invMass && x.aabbMaxX == y.aabbMaxX && x.entityId == y.entityId;
}

// Counts matches instead of stopping at the first, so a zone registered twice shows up as 2.
int ZonesNamed(const std::string& name) {
    int n = 0;
    for (size_t id = 0; id < Profiler::ZoneCount() + 1; ++id) {
        ZoneInfo info;
        if (Profiler::GetZoneInfo(uint16_t(id), info) && info.name == name) ++n;
    }
    return n;
}

// The body is empty because the test needs just a job type of its own, which nothing registers
// before the two threads race to do it.
struct ZoneProbeJob : ParallelForJob {
    void Execute(uint32_t) override {}
};

TEST_F(Jobs2D, TwoThreadsDispatchingAtOnceRegisterOneZonePerJobType) {
    Table("Many", kBodyColumns, 16384);
    Gather2D a, b;
    ASSERT_TRUE(a.Reserve(Ceilings(16384, 8, 8)));
    ASSERT_TRUE(b.Reserve(Ceilings(16384, 8, 8)));
    // Both layouts are bound here, on one thread and without workers; the fills that
    // follow reuse them and fan out from both threads together.
    Physics2DConfiguration::Storage().reuseGatherLayout = 1;
    a.BuildTracked(1);
    b.BuildTracked(1);
    JobScheduler::Init(4);
    std::latch start(2);
    GatherReport2D ra, rb;
    const auto both = [&](Gather2D& g, GatherReport2D& r) {
        start.arrive_and_wait();
        AccessDecl none;
        Physics::Dispatch(ZoneProbeJob{}, 64, 1, none);
        r = g.BuildTracked(1);
    };
    // The second thread has to start before this one enters the latch, which lets neither pass
    // until both have arrived.
    std::thread other([&] { both(b, rb); });
    both(a, ra);
    // Joined before the scheduler stops and before rb and b are read, since the other thread
    // writes both.
    other.join();
    JobScheduler::Shutdown();
    EXPECT_EQ(ra.fillItems, 16u);
    EXPECT_EQ(rb.fillItems, 16u);
    EXPECT_EQ(LaneBytesEqual(a.scratch, b.scratch), true);
    EXPECT_EQ(Physics::Detail::ZoneRegistrations<ZoneProbeJob>().load(), 1u);
    EXPECT_EQ(ZonesNamed("ZoneProbeJob"), 1);
    EXPECT_EQ(ZonesNamed("FillJob"), 1);
}

}  // namespace
}  // namespace gathertest
