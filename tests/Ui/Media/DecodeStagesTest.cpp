#include "Ui/Media/Decode/DecodeStages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/ThreadFlags.h"
#include "MediaTestSupport.h"
#include "Support/WaitFor.h"
#include "Ui/Media/Decode/DecodeStatus.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using namespace QvMediaTest;

namespace {

// What the fake backend's units do, reached through the target's scratch pointer.
struct UnitLog {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (stage, unit)
    std::vector<std::thread::id> threads;
    std::atomic<uint32_t> values[64] = {};
    std::atomic<uint32_t> seenBad{0};
    std::atomic<uint32_t> mainRuns{0};
    std::atomic<uint32_t> ran{0};
    bool failStage0 = false;
    bool record = false;
};

UnitLog& LogOf(const PreparedDecode& p) { return *reinterpret_cast<UnitLog*>(p.Target.Scratch); }

DecodeResult DecodeStagesFakeUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    UnitLog& log = LogOf(p);
    log.ran.fetch_add(1);
    if (IsMainThread()) log.mainRuns.fetch_add(1);
    if (log.record) {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.order.push_back({stage, unit});
        log.threads.push_back(std::this_thread::get_id());
    }
    if (stage == 0 && log.failStage0)
        return DecodeResult::Fail(unit % 2 ? DecodeStatus::Corrupt : DecodeStatus::Truncated);
    if (stage == 0) log.values[unit % 64].store(unit + 1, std::memory_order_relaxed);
    if (stage == 1)
        for (uint32_t i = 0; i < 64; ++i)
            if (log.values[i].load(std::memory_order_relaxed) != i + 1) log.seenBad.fetch_add(1);
    return DecodeResult::Ok();
}

const ImageCodecBackend& FakeBackend() {
    static const ImageCodecBackend backend = [] {
        ImageCodecBackend b{};
        b.DecodeUnit = &DecodeStagesFakeUnit;
        return b;
    }();
    return backend;
}

std::shared_ptr<UiImageDecodeTask> FakeTask(UnitLog& log, std::vector<DecodeStage> stages) {
    auto task = std::make_shared<UiImageDecodeTask>();
    task->Plan.Backend = &FakeBackend();
    task->Plan.BackendName = "fake";
    task->Plan.Prepared.Target.Scratch = reinterpret_cast<uint8_t*>(&log);
    task->Plan.StageCount = uint8_t(stages.size());
    for (size_t i = 0; i < stages.size(); ++i) task->Plan.Stages[i] = stages[i];
    return task;
}

std::string MessageOf(DecodeStatus s) {
    std::string m;
    DecodeStatusName(m, "fake", s);
    return m;
}

class DecodeStages : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        ClaimMainThread();
        ASSERT_TRUE(IsMainThread()) << "the test thread must be the main thread";
        JobScheduler::Init(GetParam());
    }
    void TearDown() override { JobScheduler::Shutdown(); }
};

// 0: the machine's workers; 1: one worker.
INSTANTIATE_TEST_SUITE_P(Workers, DecodeStages, ::testing::Values(0u, 1u));

TEST_P(DecodeStages, FirstFailureWinsUnderStress) {
    const std::string corrupt = MessageOf(DecodeStatus::Corrupt), truncated = MessageOf(DecodeStatus::Truncated);
    ASSERT_NE(corrupt, truncated);
    std::vector<std::unique_ptr<UnitLog>> logs;
    std::vector<std::shared_ptr<UiImageDecodeTask>> tasks;
    std::vector<DecodeStageHandles> handles(1000);
    for (int i = 0; i < 1000; ++i) {
        logs.push_back(std::make_unique<UnitLog>());
        logs.back()->failStage0 = true;
        tasks.push_back(FakeTask(*logs.back(), {{64, 255, false}, {64, 0, false}}));
        UiImageDecodeTask::SubmitStages(tasks.back(), handles[size_t(i)]);
    }
    for (int i = 0; i < 1000; ++i) {
        handles[size_t(i)].WaitAll();
        ASSERT_TRUE(handles[size_t(i)].AllDone());
        const UiImageDecodeTask& t = *tasks[size_t(i)];
        ASSERT_TRUE(t.Failed.load());
        ASSERT_TRUE(t.Error == corrupt || t.Error == truncated) << "task " << i << ": '" << t.Error << "'";
        // Stage 1 of a failed task does no work.
        ASSERT_LE(logs[size_t(i)]->ran.load(), 64u + 64u);
        ASSERT_EQ(logs[size_t(i)]->seenBad.load(), 0u);
    }
}

TEST_P(DecodeStages, RecordFailureFromTwoThreadsAtOnce) {
    for (int round = 0; round < 200; ++round) {
        UiImageDecodeTask task;
        std::atomic<int> ready{0};
        auto fail = [&](const char* m) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            task.RecordFailure(m);
        };
        std::thread a(fail, "first"), b(fail, "second");
        a.join();
        b.join();
        ASSERT_TRUE(task.Failed.load());
        ASSERT_TRUE(task.Error == "first" || task.Error == "second") << task.Error;
    }
}

TEST_P(DecodeStages, SequentialStageRunsInOrderInOneJob) {
    UnitLog log;
    log.record = true;
    auto task = FakeTask(log, {{40, 255, true}});
    DecodeStageHandles handles;
    UiImageDecodeTask::SubmitStages(task, handles);
    handles.WaitAll();
    ASSERT_EQ(log.order.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(log.order[i].second, i);
    for (const auto& id : log.threads) EXPECT_EQ(id, log.threads[0]) << "one job runs every unit";
    EXPECT_FALSE(task->Failed.load());
}

TEST_P(DecodeStages, LaterStageSeesEarlierWrites) {
    for (int round = 0; round < 50; ++round) {
        UnitLog log;
        auto task = FakeTask(log, {{64, 255, false}, {64, 0, false}});
        DecodeStageHandles handles;
        UiImageDecodeTask::SubmitStages(task, handles);
        EXPECT_EQ(handles.Count, 2);
        handles.WaitAll();
        EXPECT_TRUE(handles.AllDone());
        ASSERT_EQ(log.ran.load(), 128u);
        ASSERT_EQ(log.seenBad.load(), 0u) << "a unit of stage 1 ran before stage 0 finished";
    }
}

TEST_P(DecodeStages, BandedBmpWithResampleEqualsRunAll) {
    // 300 rows: several 64-row bands; halved and shrunk, so the plan ends in the two resample stages.
    const Bytes file = MakePatternBmp(203, 300);
    const SourceSpan src{file.data(), file.size()};
    ImageProbeInfo info;
    std::string err;
    ASSERT_TRUE(ImageDecoder::Probe(src, {61, 90, false}, {16, 16}, info, err)) << err;
    ASSERT_TRUE(info.Resample);
    Aligned outA(info.OutputBytes), outB(info.OutputBytes), scratchA(info.ScratchBytes + 64),
        scratchB(info.ScratchBytes + 64);
    std::memset(outA.p, 0, info.OutputBytes);
    std::memset(outB.p, 1, info.OutputBytes);
    DecodePlan serial;
    ASSERT_TRUE(ImageDecoder::Plan(src, info, outA.p, scratchA.p, info.ScratchBytes, serial, err)) << err;
    ASSERT_GE(serial.StageCount, 3) << "backend stages plus two resample stages";
    ASSERT_TRUE(ImageDecoder::RunAll(serial, err)) << err;

    auto task = std::make_shared<UiImageDecodeTask>();
    ASSERT_TRUE(ImageDecoder::Plan(src, info, outB.p, scratchB.p, info.ScratchBytes, task->Plan, err)) << err;
    DecodeStageHandles handles;
    UiImageDecodeTask::SubmitStages(task, handles);
    handles.WaitAll();
    ASSERT_FALSE(task->Failed.load()) << task->Error;
    // Row padding is never written: compare each plane's rows (different fills show unwritten pixels).
    ASSERT_GT(info.PlaneCount, 0u);
    for (uint32_t p = 0; p < info.PlaneCount; ++p) {
        const PlaneLayout& pl = info.Planes[p];
        for (uint32_t y = 0; y < pl.Rows; ++y)
            ASSERT_EQ(std::memcmp(outA.p + pl.Offset + uint64_t(y) * pl.Pitch, outB.p + pl.Offset + uint64_t(y) * pl.Pitch,
                                  pl.RowBytes), 0)
                << "plane " << p << " row " << y;
    }
}

TEST_P(DecodeStages, MainThreadRunsAreCounted) {
    // Every worker is held until the units are done, so the main thread runs them while
    // it waits.
    UnitLog log;
    const uint32_t workers = JobScheduler::WorkerCount();
    std::atomic<bool> release{false};
    std::atomic<uint32_t> running{0};
    std::vector<JobHandle> blockers;
    struct Hold : Jobs::Job {
        std::atomic<bool>* release;
        std::atomic<uint32_t>* running;
        Hold(std::atomic<bool>* r, std::atomic<uint32_t>* n) : release(r), running(n) {}
        void Execute() override {
            running->fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
    };
    for (uint32_t i = 0; i < workers; ++i) blockers.push_back(JobScheduler::SubmitJobImpl(Hold(&release, &running)));
    QvTest::WaitFor([&] { return running.load() >= workers; });
    ASSERT_EQ(running.load(), workers) << "the workers did not take the holds";
    const uint64_t before = MainThreadJobRuns();
    auto task = FakeTask(log, {{32, 255, false}});
    DecodeStageHandles handles;
    UiImageDecodeTask::SubmitStages(task, handles);
    handles.WaitAll();
    release.store(true);
    for (auto& b : blockers) JobScheduler::Wait(b);
    EXPECT_GT(log.mainRuns.load(), 0u);
    EXPECT_EQ(MainThreadJobRuns() - before, log.mainRuns.load());
}

}  // namespace
