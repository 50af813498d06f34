// Parallel loops: every item exactly once, the chunking rule, the completion job, lanes,
// dependencies, groups and failing bodies.
#include "JobsTestSupport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace QvJobsTest;
using namespace Oskeldar::Quorvane;

// Runs parallel loops through the scheduler's raw entry point, the typed wrapper and the builder,
// and checks them from inside their own bodies. A loop body reports each item to a recorder, which
// counts the visit and notes the node that ran it; after Wait the tests rebuild the chunks from
// these notes, with their lanes and groups. Results are read once the loop is done, because bodies
// write them from other threads. The tag type here just makes an access declaration non-empty.
struct Written {};

// Visits counted per item; the chunk each item ran in (the running node), in call order.
struct Recorder {
    explicit Recorder(uint32_t n) : visits(n) {}
    std::vector<std::atomic<uint32_t>> visits;
    std::mutex mutex;
    std::map<JobNode*, std::vector<uint32_t>> chunks;
    std::map<JobNode*, JobLane> lanes;
    std::map<JobNode*, uint64_t> groups;
    bool recordChunks = false;

    // Called from several threads at once. The relaxed increment is enough because the counts are
    // read after Wait; the maps need the mutex. recordChunks is read without the lock, so it must
    // be set before the loop is scheduled.
    void Visit(uint32_t i) {
        visits[i].fetch_add(1, std::memory_order_relaxed);
        if (!recordChunks) return;
        JobNode* node = Detail::RunningNode();
        std::lock_guard<std::mutex> lock(mutex);
        chunks[node].push_back(i);
        if (node) {
            lanes[node] = node->lane;
            groups[node] = node->group;
        }
    }
    // Sorted [begin, end) ranges of the chunks; each chunk must have run its items in
    // ascending order without gaps.
    std::vector<std::pair<uint32_t, uint32_t>> Ranges() {
        // The map is ordered by address, which says nothing about item order, hence the sort. A
        // chunk that visited 30 to 59 becomes [30, 60). Each list has at least one item, since
        // Visit creates an entry only to append to it, so front and back are valid.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (auto& [node, items] : chunks) {
            for (size_t k = 1; k < items.size(); ++k) EXPECT_EQ(items[k], items[k - 1] + 1);
            out.emplace_back(items.front(), items.back() + 1);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct LoopCase {
    uint32_t count;
    uint32_t grain;
    JobLane lane;
    uint32_t workers;  // 0: no scheduler
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << "count " << c.count << ", grain " << c.grain << ", lane " << int(c.lane) << ", workers " << c.workers;
}

// Building on SchedulerTest shuts the scheduler down after each case, so the next one can start
// with its own worker count or with none.
class ParallelForCoverage : public SchedulerTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(ParallelForCoverage, EveryItemExactlyOnce) {
    const LoopCase c = GetParam();
    if (c.workers > 0) JobScheduler::Init(c.workers);
    Recorder rec(c.count);
    // Recording takes a lock and stores an entry for every item, so the big loops, such as the one
    // with 2000003 items, check the visit counts alone.
    rec.recordChunks = c.count <= 5000;
    const uint64_t before = Detail::SubmittedNodeCount();
    // The node counter is read on both sides of this call and before Wait, so the difference is
    // what scheduling itself submitted.
    JobHandle h = JobScheduler::ScheduleParallelForImpl([&rec](uint32_t i) { rec.Visit(i); }, c.count, c.grain,
                                                        AccessDecl{}, {}, c.lane);
    const uint64_t submitted = Detail::SubmittedNodeCount() - before;
    ASSERT_TRUE(h);
    JobScheduler::Wait(h);
    ASSERT_TRUE(h->IsDone());
    EXPECT_EQ(h->lane, JobLane::Frame);  // the completion job, whatever the chunks' lane
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(rec.visits[i].load(), 1u) << "item " << i;
    if (rec.recordChunks && c.count > 0) {
        uint32_t grain = c.grain;
        if (grain == 0) grain = JobScheduler::AutoGrain(c.count);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        // Chunks start at multiples of the grain and the last is cut at the count: 100 items with
        // grain 30 give [0, 30), [30, 60), [60, 90) and [90, 100), so five nodes with the
        // completion.
        for (uint32_t b = 0; b < c.count; b += grain) expected.emplace_back(b, std::min(c.count, b + grain));
        EXPECT_EQ(rec.Ranges(), expected);
        // One node per chunk and the completion node.
        EXPECT_EQ(submitted, expected.size() + 1);
        if (c.workers > 0) {
            for (auto& [node, lane] : rec.lanes) EXPECT_EQ(lane, c.lane);
        }
    }
}

constexpr uint32_t kGrain = 64;
// The counts around kGrain cover 63, 64 and 65 items: one short chunk, one full chunk, and a full
// one followed by a single item. The last three cases have no scheduler; there 1000 items with
// grain 64 must still split into 16 chunks, the last being [960, 1000).
INSTANTIATE_TEST_SUITE_P(
    Counts, ParallelForCoverage,
    ::testing::Values(LoopCase{0, 0, JobLane::Frame, 3}, LoopCase{1, 0, JobLane::Frame, 3},
                      LoopCase{kGrain, kGrain, JobLane::Frame, 3}, LoopCase{kGrain + 1, kGrain, JobLane::Frame, 3},
                      LoopCase{kGrain - 1, kGrain, JobLane::Frame, 3}, LoopCase{100, 30, JobLane::Frame, 3},
                      LoopCase{2000003, 0, JobLane::Frame, 3}, LoopCase{1000000, 1000, JobLane::Frame, 2},
                      LoopCase{4999, 0, JobLane::Frame, 4}, LoopCase{4999, 7, JobLane::Background, 4},
                      LoopCase{300000, 0, JobLane::Background, 3}, LoopCase{10, 1, JobLane::Frame, 1},
                      LoopCase{0, 5, JobLane::Frame, 0}, LoopCase{1000, 0, JobLane::Frame, 0},
                      LoopCase{1000, 64, JobLane::Background, 0}));

TEST_F(SchedulerTest, AutoGrainGivesAboutFourChunksPerWorker) {
    struct Row {
        uint32_t count;
        uint32_t grain;
    };
    // These rows must come before Init: with no scheduler the whole loop is one chunk. 0 items
    // still give a grain of 1, so stepping by the grain always advances.
    const Row noScheduler[] = {{0, 1}, {1, 1}, {20, 20}, {10000, 10000}};
    for (const Row& r : noScheduler) EXPECT_EQ(JobScheduler::AutoGrain(r.count), r.grain) << r.count;
    JobScheduler::Init(7);
    // Seven workers aim at 28 chunks, rounded down: 10000 / 28 gives 357, which leaves a 29th
    // chunk of 4 items. Small results are raised to 32, but not above the count: 100 / 28 is 3 and
    // becomes 32, while 31 items stay at 31. The last row is the largest 32-bit count.
    const Row seven[] = {{0, 1}, {1, 1}, {20, 20}, {31, 31}, {32, 32}, {100, 32}, {10000, 357},
                         {1000000, 35714}, {4294967295u, 153391689}};
    for (const Row& r : seven) EXPECT_EQ(JobScheduler::AutoGrain(r.count), r.grain) << r.count;
}

TEST_F(SchedulerTest, EmptyLoopIsDoneAtOnceAndNeverCallsItsBody) {
    JobScheduler::Init(2);
    std::atomic<int> calls{0};
    JobHandle h = JobScheduler::ScheduleParallelForImpl([&](uint32_t) { calls.fetch_add(1); }, 0, 0, AccessDecl{}, {},
                                                        JobLane::Frame);
    ASSERT_TRUE(h);
    // Checked before Wait, so that Wait cannot be what finishes the loop.
    EXPECT_TRUE(h->IsDone());
    JobScheduler::Wait(h);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(SchedulerTest, LoopWaitsForItsDependencies) {
    JobScheduler::Init(3);
    for (int round = 0; round < 20; ++round) {
        std::vector<int> data(5000, 0);
        JobHandle fill = JobScheduler::SubmitNode(
            [&] {
                // The delay lets the loop be scheduled while the data is still zero; a chunk that
                // did not wait would then store 1 instead of i + 1 for items past the first.
                std::this_thread::sleep_for(1ms);
                for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int>(i);
            },
            {}, AccessDecl{}, 0, JobLane::Frame);
        std::vector<std::atomic<int>> seen(data.size());
        JobHandle loop = JobScheduler::ScheduleParallelForImpl([&](uint32_t i) { seen[i] = data[i] + 1; },
                                                               static_cast<uint32_t>(data.size()), 100,
                                                               AccessDecl{}, {fill}, JobLane::Frame);
        JobScheduler::Wait(loop);
        for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(seen[i].load(), static_cast<int>(i) + 1);
    }
}

// A loop's completion has no body: the thread that finishes the last chunk finishes it, so
// only the chunks go on a queue (and wake workers), and what waits for the loop, a job or
// another loop, is still released after every item.
TEST_F(SchedulerTest, OnlyTheChunksOfALoopAreQueuedAndItsDependentsStillFollowIt) {
    JobScheduler::Init(3);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::atomic<int>> first(40), second(40);
        std::atomic<int> sawFirst{0}, sawSecond{0};
        const uint64_t queued = Detail::QueuedNodeCount();
        // Grains 5 and 8 make chunks that do not line up: the second loop's [0, 8) needs items
        // from the first loop's [0, 5) and [5, 10), so a release after a single finished chunk
        // would come too early.
        JobHandle a = JobScheduler::ScheduleParallelForImpl([&](uint32_t i) { first[i].fetch_add(1); }, 40, 5,
                                                            AccessDecl{}, {}, JobLane::Frame);
        JobHandle b = JobScheduler::ScheduleParallelForImpl(
            [&](uint32_t i) {
                sawFirst.fetch_add(first[i].load());
                second[i].fetch_add(1);
            },
            40, 8, AccessDecl{}, {a}, JobLane::Frame);
        JobHandle after = JobScheduler::SubmitNode(
            [&] {
                for (const auto& v : second) sawSecond.fetch_add(v.load());
            },
            {b}, AccessDecl{}, 0, JobLane::Frame);
        ASSERT_TRUE(PollUntil([&] { return after->IsDone(); })) << "a job after two loops never ran";
        EXPECT_TRUE(a->IsDone());
        EXPECT_TRUE(b->IsDone());
        EXPECT_EQ(sawFirst.load(), 40) << "the second loop ran before the first finished";
        EXPECT_EQ(sawSecond.load(), 40) << "the job ran before the second loop finished";
        // 8 and 5 chunks and the job; neither completion.
        EXPECT_EQ(Detail::QueuedNodeCount() - queued, 8u + 5u + 1u);
    }
}

TEST_F(SchedulerTest, ChunksOfOneLoopShareAFreshGroupOnlyWithADeclaration) {
    JobScheduler::Init(2);
    auto runLoop = [](AccessDecl access) {
        // The body shares ownership of the recorder, and 200 items with grain 50 give four chunks.
        // The set collapses their groups, so one element means that they all agree.
        auto rec = std::make_shared<Recorder>(200);
        rec->recordChunks = true;
        JobHandle h = JobScheduler::ScheduleParallelForImpl([rec](uint32_t i) { rec->Visit(i); }, 200, 50, access, {},
                                                            JobLane::Frame);
        JobScheduler::Wait(h);
        std::set<uint64_t> groups;
        for (auto& [node, g] : rec->groups) groups.insert(g);
        return groups;
    };
    std::set<uint64_t> plain = runLoop(AccessDecl{});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(*plain.begin(), 0u);
    std::set<uint64_t> first = runLoop(AccessDecl{}.Write<Written>());
    std::set<uint64_t> second = runLoop(AccessDecl{}.Read<Written>());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // 0 is the group of chunks without a declaration, as the plain loop showed; a declaration,
    // even a read-only one, must give another number, and a different one for each loop.
    EXPECT_NE(*first.begin(), 0u);
    EXPECT_NE(*second.begin(), 0u);
    EXPECT_NE(*first.begin(), *second.begin());
}

// A chunk that throws skips the rest of its own items only; the other chunks and the
// completion job still run. An empty body fails every chunk on its first item.
TEST_F(SchedulerTest, FailingChunksAreLoggedAndTheLoopCompletes) {
    JobScheduler::Init(2);
    std::vector<std::atomic<int>> visits(30);
    ::testing::internal::CaptureStderr();
    JobHandle h = JobScheduler::ScheduleParallelForImpl(
        [&](uint32_t i) {
            // Counted before the throw, so item 15 itself has a visit. Its chunk is [10, 20),
            // which leaves 16 to 19 at zero and the chunks on either side complete.
            visits[i].fetch_add(1);
            if (i == 15) throw std::runtime_error("item 15");
        },
        30, 10, AccessDecl{}, {}, JobLane::Frame);
    JobScheduler::Wait(h);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(h->IsDone());
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(visits[i].load(), (i >= 16 && i < 20) ? 0 : 1) << i;
    EXPECT_NE(err.find("[JobScheduler] job threw std::exception: item 15 -- completing its node"), std::string::npos);

    ::testing::internal::CaptureStderr();
    JobHandle empty = JobScheduler::ScheduleParallelForImpl(std::function<void(uint32_t)>{}, 30, 10, AccessDecl{}, {},
                                                            JobLane::Frame);
    JobScheduler::Wait(empty);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(empty->IsDone());
    // Calling an empty std::function throws std::bad_function_call, whose text depends on the
    // standard library, so it is taken from what(). The line must appear once for each of the
    // three chunks, not once per item, and not for the completion.
    const std::string line =
        std::string("[JobScheduler] job threw std::exception: ") + std::bad_function_call().what();
    size_t count = 0;
    for (size_t pos = err.find(line); pos != std::string::npos; pos = err.find(line, pos + 1)) ++count;
    EXPECT_EQ(count, 3u) << err;
}

// ---- typed wrappers ----

struct ScaleJob : ParallelForJob {
    // Not owned: every copy of the job scales the same array, which must outlive the loop.
    float* data = nullptr;
    float factor = 1.0f;
    void Execute(uint32_t i) override { data[i] *= factor; }
};

TEST_F(SchedulerTest, ScheduleParallelForRunsACopyOfTheJob) {
    JobScheduler::Init(3);
    std::vector<float> data(10007);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    ScaleJob job;
    job.data = data.data();
    job.factor = 2.0f;
    JobHandle h = JobScheduler::ScheduleParallelFor(job, static_cast<uint32_t>(data.size()), 0);
    job.factor = 100.0f;  // the loop holds its own copy
    JobScheduler::Wait(h);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], 2.0f * static_cast<float>(i));
}

// The loop works on a copy of the job, so everything it reports goes through shared pointers that
// the test also holds.
struct MarkJob : ParallelForJob {
    std::shared_ptr<Recorder> rec;
    std::shared_ptr<std::atomic<bool>> depDone;
    std::shared_ptr<std::atomic<int>> early;
    void Execute(uint32_t i) override {
        if (!depDone->load()) early->fetch_add(1);
        rec->Visit(i);
    }
};

TEST_F(SchedulerTest, BuilderCarriesGrainLaneDependenciesAndDeclaration) {
    JobScheduler::Init(3);
    MarkJob job;
    job.rec = std::make_shared<Recorder>(1000);
    job.rec->recordChunks = true;
    job.depDone = std::make_shared<std::atomic<bool>>(false);
    job.early = std::make_shared<std::atomic<int>>(0);
    auto flag = job.depDone;
    JobHandle dep = JobScheduler::SubmitNode(
        [flag] {
            std::this_thread::sleep_for(2ms);
            flag->store(true);
        },
        {}, AccessDecl{}, 0, JobLane::Frame);
    // The second DependsOn passes an empty handle, which must neither fail nor replace the first
    // dependency. 1000 items with grain 125 give exactly eight chunks, so the expected ranges need
    // no cut at the end.
    JobHandle h = JobScheduler::ParallelForBuilder<MarkJob>(job, 1000)
                      .Grain(125)
                      .Lane(JobLane::Background)
                      .Writes<Written>()
                      .DependsOn(dep)
                      .DependsOn(std::vector<JobHandle>{JobHandle{}})
                      .Submit();
    JobScheduler::Wait(h);
    EXPECT_EQ(h->lane, JobLane::Frame);
    EXPECT_EQ(job.early->load(), 0);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(job.rec->visits[i].load(), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t b = 0; b < 1000; b += 125) expected.emplace_back(b, b + 125);
    EXPECT_EQ(job.rec->Ranges(), expected);
    for (auto& [node, lane] : job.rec->lanes) EXPECT_EQ(lane, JobLane::Background);
    std::set<uint64_t> groups;
    for (auto& [node, g] : job.rec->groups) groups.insert(g);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_NE(*groups.begin(), 0u);
}

// The unique_ptr makes the type impossible to copy, so submitting it compiles only if the job is
// moved all the way in.
struct CountingJob : Jobs::Job {
    std::shared_ptr<std::atomic<int>> counter;
    std::unique_ptr<int> moveOnly;  // single jobs may be move-only
    void Execute() override { counter->fetch_add(*moveOnly); }
};

TEST_F(SchedulerTest, SubmitJobImplRunsTheJobOnce) {
    JobScheduler::Init(2);
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::vector<JobHandle> handles;
    for (int i = 0; i < 100; ++i) {
        CountingJob job;
        job.counter = counter;
        job.moveOnly = std::make_unique<int>(3);
        handles.push_back(JobScheduler::SubmitJobImpl(std::move(job), {}, AccessDecl{},
                                                      i % 2 ? JobLane::Background : JobLane::Frame));
    }
    for (const JobHandle& h : handles) {
        JobScheduler::Wait(h);
        EXPECT_EQ(h->group, 0u);
    }
    // 100 jobs add 3 each; one that was lost or ran twice would shift the sum by 3.
    EXPECT_EQ(counter->load(), 300);
}

}  // namespace
