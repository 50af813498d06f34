// Solve requests, collects and abandons: the repeat rule, discarding a result after a
// move, waiting for a running solve, and a run of frames with the solve on scheduler
// workers while the main thread recentres, rasterises, requests, collects and queries
// (this program is in the ThreadSanitizer list). Threads meet on states and condition
// variables, never on sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Audio/PropagationGrid.h"
#include "Audio/PropagationReference.h"
#include "Jobs/JobScheduler.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

const float kListener[3] = {130.0f, 42.0f, 130.0f};

void Open(PropagationGrid& g) {
    g.Configure(32, 256);
    g.Recentre(kListener);
    std::fill(g.OccupancyData(), g.OccupancyData() + g.Occupancy().size(), uint8_t(0));
}

// Spins on the solve's done flag; only a worker can finish it, since nothing here waits.
void AwaitFinished(const PropagationGrid& g) {
    while (g.SolveState() == PropagationSolveState::Running) std::this_thread::yield();
}

// Jobs that hold every worker until released, so a submitted solve stays queued.
class WorkerBlock {
public:
    explicit WorkerBlock(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i)
            handles_.push_back(JobScheduler::SubmitNode(
                [this] {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ++started_;
                    cv_.notify_all();
                    cv_.wait(lock, [this] { return released_; });
                },
                {}, AccessDecl{}, 0, JobLane::Frame));
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this, workers] { return started_ == workers; });
    }
    ~WorkerBlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        for (const JobHandle& h : handles_) JobScheduler::Wait(h);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned started_ = 0;
    bool released_ = false;
    std::vector<JobHandle> handles_;
};

class PropagationWorkers : public testing::Test {
protected:
    void SetUp() override { JobScheduler::Init(2); }
    void TearDown() override { JobScheduler::Shutdown(); }
};

TEST(PropagationRequest, RepeatRuleAndHeldSolve) {
    PropagationGrid g;
    Open(g);
    struct Row {
        const char* what;
        float dx, dy;   // listener offset from kListener, world units
        double time;
        bool dirty;     // chunk cells written before the request
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"first", 0, 0, 10.0, false, true},
        {"same cell 0.4 s later", 0, 0, 10.4, false, false},
        {"same cell, other point in it", 1.5f, 1.0f, 10.45, false, false},
        {"same cell 0.5 s later", 0, 0, 10.5, false, true},
        {"other cell at once", 0, 4.0f, 10.6, false, true},
        {"back at once", 0, 0, 10.61, false, true},
        {"dirty at once", 0, 0, 10.62, true, true},
        {"not dirty any more", 0, 0, 10.7, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.dirty) g.ChunkRasterized(MakeChunkKey(1, 1, 1), 9);
        const float p[3] = {kListener[0] + r.dx, kListener[1] + r.dy, kListener[2]};
        ASSERT_EQ(g.RequestSolve(p, r.time), r.accepted);
        if (!r.accepted) continue;
        EXPECT_FALSE(g.Dirty());
        EXPECT_EQ(g.LastRequestTime(), r.time);
        // Held (finished, not collected): every request is refused.
        const float elsewhere[3] = {kListener[0], kListener[1] + 20, kListener[2]};
        g.ChunkRasterized(MakeChunkKey(1, 1, 1), 9);
        EXPECT_FALSE(g.RequestSolve(elsewhere, r.time + 100));
        EXPECT_NE(g.SolveState(), PropagationSolveState::Idle);
        ASSERT_TRUE(g.CollectSolve());
        EXPECT_FALSE(g.CollectSolve());
        EXPECT_EQ(g.ResultCell()[1], PropagationGrid::CellOf(p[1]));
        // The refused request above left the flag; clear it with the rule's own request.
        ASSERT_TRUE(g.RequestSolve(p, r.time));
        ASSERT_TRUE(g.CollectSolve());
    }
}

TEST(PropagationRequest, MoveWhileHeldDiscardsTheResult) {
    PropagationGrid g;
    Open(g);
    ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
    ASSERT_TRUE(g.CollectSolve());
    const std::vector<uint16_t> accepted = g.FrontDistance();
    ASSERT_TRUE(g.RequestSolve(kListener, 2.0));
    const float moved[3] = {kListener[0] - 4, kListener[1], kListener[2]};
    ASSERT_TRUE(g.Recentre(moved));
    EXPECT_FALSE(g.CollectSolve());
    EXPECT_EQ(g.SolveState(), PropagationSolveState::Idle);
    EXPECT_TRUE(g.Dirty());
    EXPECT_FALSE(g.ResultsValid());
    EXPECT_EQ(g.FrontDistance(), accepted);  // not swapped in
    EXPECT_TRUE(g.RequestSolve(moved, 2.01));  // accepted at once
    EXPECT_TRUE(g.CollectSolve());
    EXPECT_TRUE(g.ResultsValid());
    EXPECT_EQ(g.ResultCell()[0], PropagationGrid::CellOf(moved[0]));
}

TEST_F(PropagationWorkers, RequestedSolveRunsOnAWorker) {
    std::mt19937 rng(3);
    PropagationGrid g;
    Open(g);
    for (size_t i = 0; i < g.Occupancy().size(); ++i) g.OccupancyData()[i] = uint8_t(rng() % 4 == 0 ? 255 : rng() % 150);
    const std::vector<uint8_t> occupancy = g.Occupancy();
    ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
    AwaitFinished(g);
    ASSERT_TRUE(g.CollectSolve());
    QvPropagationTest::RefGrid ref{0, 0, 64, 64, 64, occupancy};
    EXPECT_EQ(g.FrontDistance(), QvPropagationTest::RefDijkstra(ref, 32, 10, 32));
}

TEST_F(PropagationWorkers, ConfigureAndResetWaitForTheSolve) {
    for (const char* operation : {"configure", "reset"}) {
        SCOPED_TRACE(operation);
        PropagationGrid g;
        Open(g);
        JobHandle held;
        {
            WorkerBlock block(JobScheduler::WorkerCount());
            ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
            held = g.SolveHandle();
            ASSERT_TRUE(held);
            ASSERT_FALSE(held->IsDone());  // queued behind the blocked workers
            if (operation[0] == 'c') {
                g.Configure(32, 128);
                EXPECT_EQ(g.Placement().sizeY, 32);
            } else {
                g.Reset();
            }
            // The waiting thread ran the solve itself: it is done and no handle is left.
            EXPECT_TRUE(held->IsDone());
            EXPECT_FALSE(g.SolveHandle());
            EXPECT_EQ(g.SolveState(), PropagationSolveState::Idle);
            EXPECT_FALSE(g.CollectSolve());
            EXPECT_FALSE(g.ResultsValid());
            EXPECT_TRUE(g.Dirty());
        }
        EXPECT_TRUE(g.RequestSolve(kListener, 1.1));
        AwaitFinished(g);
        EXPECT_TRUE(g.CollectSolve());
    }
}

TEST_F(PropagationWorkers, RecentreWhileTheSolveRunsDiscardsIt) {
    PropagationGrid g;
    Open(g);
    const float moved[3] = {kListener[0], kListener[1], kListener[2] + 4};
    {
        WorkerBlock block(JobScheduler::WorkerCount());
        ASSERT_TRUE(g.RequestSolve(kListener, 1.0));
        ASSERT_EQ(g.SolveState(), PropagationSolveState::Running);
        ASSERT_TRUE(g.Recentre(moved));
        EXPECT_FALSE(g.CollectSolve());  // not finished: still held
        EXPECT_NE(g.SolveState(), PropagationSolveState::Idle);
        EXPECT_FALSE(g.RequestSolve(moved, 1.0));
    }
    AwaitFinished(g);
    EXPECT_FALSE(g.CollectSolve());  // finished, solved for the old origin: discarded
    EXPECT_EQ(g.SolveState(), PropagationSolveState::Idle);
    EXPECT_TRUE(g.Dirty());
    EXPECT_FALSE(g.ResultsValid());
    ASSERT_TRUE(g.RequestSolve(moved, 1.01));  // at once, within 0.5 s
    AwaitFinished(g);
    EXPECT_TRUE(g.CollectSolve());
    EXPECT_TRUE(g.ResultsValid());
    EXPECT_EQ(g.ResultCell()[2], PropagationGrid::CellOf(moved[2]));
}

// Rasterises the frame's chunks on workers, as the audio system's ray job does: each chunk's
// mask is made from its key, so the world is the same whenever a chunk comes back.
struct RasterJob : ParallelForJob {
    uint8_t* occupancy = nullptr;
    PropagationPlacement placement;
    int32_t edge = 0;
    const ChunkKey* keys = nullptr;
    uint32_t* written = nullptr;

    void Execute(uint32_t i) override {
        const ChunkKey k = keys[i];
        const int32_t n = edge, e = n + 1;
        std::vector<uint64_t> mask((size_t(e) * e * e + 63) / 64, 0);
        std::mt19937 rng(uint32_t(k * 2654435761u));
        for (auto& w : mask) w = (rng() % 3 == 0) ? ~uint64_t(0) : (rng() % 2 ? 0 : uint64_t(rng()) << 32 | rng());
        written[i] = PropagationGrid::RasterizeChunk(occupancy, placement, mask.data(), mask.size(), n,
                                                     ChunkKeyX(k) * n, ChunkKeyY(k) * n, ChunkKeyZ(k) * n);
    }
};

TEST_F(PropagationWorkers, FramesWithTheSolveOnAWorker) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> jitter(-1.0f, 1.0f);
    PropagationGrid g;
    float listener[3] = {100.0f, 20.0f, -60.0f};
    double time = 0;
    uint32_t accepted = 0, discarded = 0, submitted = 0, reached = 0;
    for (int frame = 0; frame < 10000; ++frame) {
        // Mostly still, now and then a step into the next column, rarely a jump or a new
        // terrain height.
        const int32_t height = (frame / 2500) % 2 ? 48 : 64;
        g.Configure(16, height);
        if (frame % 3000 == 2999) g.Reset();
        if (frame % 97 == 0) listener[0] += 4.0f * float(int(rng() % 3) - 1);
        if (frame % 131 == 0) listener[2] += 4.0f * float(int(rng() % 3) - 1);
        if (frame % 1999 == 0) listener[0] += 400.0f;
        listener[1] = 20.0f + 8.0f * jitter(rng);
        g.Recentre(listener);

        ChunkKey keys[8];
        uint32_t written[8] = {};
        const uint32_t n = g.TakePending(keys, 8);
        if (n > 0) {
            RasterJob job;
            job.occupancy = g.OccupancyData();
            job.placement = g.Placement();
            job.edge = g.ChunkEdge();
            job.keys = keys;
            job.written = written;
            JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, n, 1));
            for (uint32_t i = 0; i < n; ++i) g.ChunkRasterized(keys[i], written[i]);
        }
        const bool wasHeld = g.SolveState() == PropagationSolveState::Finished;
        if (g.CollectSolve()) {
            ++accepted;
        } else if (wasHeld) {
            ++discarded;
        }
        time += 1.0 / 60.0;
        submitted += g.RequestSolve(listener, time);
        for (int e = 0; e < 8; ++e) {
            const float p[3] = {listener[0] + 30 * jitter(rng), 20 + 20 * jitter(rng), listener[2] + 30 * jitter(rng)};
            const PropagationQuery q = g.Query(p);
            reached += q.hasPath;
            if (q.hasPath) {
                ASSERT_EQ(q.inGrid, 1);
            }
            if (!q.inGrid) {
                ASSERT_EQ(q.firstStep, 255);
            }
        }
    }
    // The last world, solved to the end and checked against the reference.
    g.AbandonSolve();
    ASSERT_TRUE(g.RequestSolve(listener, time + 1));
    AwaitFinished(g);
    ASSERT_TRUE(g.CollectSolve());
    const PropagationPlacement& p = g.Placement();
    QvPropagationTest::RefGrid ref{p.originX, p.originZ, p.sizeX, p.sizeY, p.sizeZ, g.Snapshot()};
    EXPECT_EQ(g.FrontDistance(), QvPropagationTest::RefDijkstra(ref, g.ResultCell()[0], g.ResultCell()[1], g.ResultCell()[2]));
    EXPECT_GT(submitted, 0u);
    EXPECT_GT(accepted + discarded, 0u);
    RecordProperty("accepted", int(accepted));
    RecordProperty("discarded", int(discarded));
    RecordProperty("reached", int(reached));
}

}  // namespace
