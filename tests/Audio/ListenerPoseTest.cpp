// The pose slot's claim rules, the sequence counter between real threads, the velocity
// smoother and the late-latch thread with recording sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Audio/AudioEngine.h"
#include "Audio/ListenerPose.h"
#include "Host/Profiler.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvTest::CaptureLog;

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts its samples, keeps their clock times and the sampling thread's profiler name.
class RecordingSource final : public IListenerPoseSource {
public:
    static constexpr uint32_t kTimes = 4096;
    bool Sample(PoseSample& out) override {
        const uint32_t n = calls.fetch_add(1);
        if (n == 0) threadName = Profiler::CurrentThreadName();
        if (n < kTimes) times[n] = NowNs();
        if (n == slowCall) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out.position[0] = float(n) * 0.01f;
        out.time = PoseClockMicros();
        return true;
    }
    const char* Name() const override { return "Recorder"; }
    std::atomic<uint32_t> calls{0};
    int64_t times[kTimes] = {};
    std::string threadName;
    uint32_t slowCall = ~0u;
};

uint32_t Writes(const SequencedRecord<ListenerPose>& r) { return r.sequence.load() / 2; }

// Polls a counter the latch thread bumps, up to a bound that only a stuck latch misses.
bool LatchCountReaches(const std::atomic<uint32_t>& counter, uint32_t atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() < atLeast) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Forwards to another source and counts the samples the latch takes.
class CountedSource final : public IListenerPoseSource {
public:
    explicit CountedSource(IListenerPoseSource& inner) : inner_(inner) {}
    bool Sample(PoseSample& out) override {
        calls.fetch_add(1);
        return inner_.Sample(out);
    }
    const char* Name() const override { return inner_.Name(); }
    std::atomic<uint32_t> calls{0};

private:
    IListenerPoseSource& inner_;
};

// A plain thread on the latch's schedule (a tick every period, a late one not made up):
// what it counts in a window is what the machine lets a sleeper of that period have.
class PeriodSleeper {
public:
    PeriodSleeper() : thread_([this] { Run(); }) {}
    ~PeriodSleeper() {
        stop_.store(true);
        thread_.join();
    }
    PeriodSleeper(const PeriodSleeper&) = delete;
    PeriodSleeper& operator=(const PeriodSleeper&) = delete;
    uint32_t Ticks() const { return ticks_.load(); }

private:
    void Run() {
        int64_t next = NowNs();
        while (!stop_.load()) {
            ticks_.fetch_add(1);
            next += ListenerLatch::kPeriodNs;
            const int64_t now = NowNs();
            if (next < now) {
                next = now;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::nanoseconds(next - now));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> ticks_{0};
    std::thread thread_;  // last: it starts once the counters above exist
};

TEST(PoseSlot, ClaimAndReleaseRules) {
    ListenerPoseSlot slot;
    EXPECT_EQ(slot.Owner(), PoseOwner::Main);
    EXPECT_TRUE(ListenerPoseSlot::TryClaim(slot, PoseOwner::Main));
    EXPECT_EQ(slot.claims.load() + slot.refusedClaims.load(), 0u);
    EXPECT_FALSE(ListenerPoseSlot::TryClaim(slot, PoseOwner::Latch));
    EXPECT_EQ(slot.refusedClaims.load(), 1u);
    EXPECT_FALSE(ListenerPoseSlot::TryClaim(slot, PoseOwner::None));
    EXPECT_TRUE(ListenerPoseSlot::Release(slot, PoseOwner::Main));
    EXPECT_FALSE(ListenerPoseSlot::Release(slot, PoseOwner::Main));
    EXPECT_TRUE(ListenerPoseSlot::TryClaim(slot, PoseOwner::Latch));
    EXPECT_EQ(slot.claims.load(), 1u);
    EXPECT_FALSE(ListenerPoseSlot::Release(slot, PoseOwner::Main));
    EXPECT_EQ(slot.Owner(), PoseOwner::Latch);
    const char* names[] = {"None", "Main", "Latch", "None"};
    for (uint8_t i = 0; i < 4; ++i) EXPECT_STREQ(PoseSlotOwnerName(i), names[i]);
    EXPECT_STREQ(PoseSlotOwnerName(200), "None");
}

TEST(PoseSlot, EngineResetKeepsOwnerAndCounters) {
    auto e = std::make_unique<AudioEngine>();
    EXPECT_EQ(e->poseSlot.Owner(), PoseOwner::Main);
    ListenerPose p;
    p.position[1] = 3;
    EXPECT_TRUE(e->WriteListenerPose(p));
    ListenerPoseSlot::Release(e->poseSlot, PoseOwner::Main);
    ListenerPoseSlot::TryClaim(e->poseSlot, PoseOwner::Latch);
    EXPECT_FALSE(e->WriteListenerPose(p));
    EXPECT_EQ(e->poseSlot.skippedWrites.load(), 1u);
    ListenerPose got;
    ASSERT_TRUE(e->listenerPose.Read(got));
    EXPECT_FLOAT_EQ(got.position[1], 3);
    e->Reset();
    EXPECT_EQ(e->poseSlot.Owner(), PoseOwner::Latch);
    EXPECT_EQ(e->poseSlot.skippedWrites.load(), 1u);
    EXPECT_EQ(e->poseSlot.claims.load(), 1u);
    ASSERT_TRUE(e->listenerPose.Read(got));
    EXPECT_FLOAT_EQ(got.position[1], 0);
    EXPECT_FLOAT_EQ(got.orientation[3], 1);
    EXPECT_EQ(got.time, 0u);
}

TEST(VelocitySmoother, Rules) {
    const float p0[3] = {0, 0, 0}, p1[3] = {0.1f, 0, 0}, p2[3] = {0.3f, 0, 0};
    {
        VelocitySmoother s;
        EXPECT_FLOAT_EQ(s.Update(p0, 1000000)[0], 0.0f);
        EXPECT_NEAR(s.Update(p1, 1010000)[0], 1.6667f, 1e-3);
        EXPECT_NEAR(s.Update(p2, 1010000)[0], 1.6667f, 1e-3);  // equal time: unchanged
        EXPECT_FLOAT_EQ(s.Update(p2, 1000000)[0], 0.0f);        // backwards
        EXPECT_FLOAT_EQ(s.lastPosition[0], 0.3f);
    }
    {
        VelocitySmoother s;
        s.Update(p0, 1000000);
        EXPECT_FLOAT_EQ(s.Update(p1, 1300000)[0], 0.0f);  // a gap over 0.25 s
        const float v[3] = {1, 2, 3};
        const float* got = s.Accept(p2, 1400000, v);
        EXPECT_FLOAT_EQ(got[1], 2.0f);
        EXPECT_EQ(s.lastTime, 1400000u);
        EXPECT_TRUE(s.initialised);
    }
}

TEST(PoseSequence, ReadersNeverSeeAMixedRecord) {
    SequencedRecord<ListenerPose> record;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> mixed{0}, good{0};
    auto reader = [&] {
        while (!done.load()) {
            ListenerPose p;
            if (!record.Read(p)) continue;
            const float v = p.position[0];
            const float all[] = {p.position[1], p.position[2], p.orientation[0], p.orientation[1], p.orientation[2],
                                 p.orientation[3], p.velocity[0], p.velocity[1], p.velocity[2], float(p.time)};
            for (float f : all) mixed += f != v;
            ++good;
        }
    };
    std::thread r1(reader), r2(reader);
    // At least 200,000 writes, and on until the readers have read some records whole: on a
    // loaded machine they may not be scheduled before the first 200,000 are done.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint32_t n = 1; n <= 200000 || (good.load() < 1000 && std::chrono::steady_clock::now() < until); ++n) {
        ListenerPose p;
        const float v = float(n);
        for (float* f : {&p.position[0], &p.position[1], &p.position[2], &p.orientation[0], &p.orientation[1],
                         &p.orientation[2], &p.orientation[3], &p.velocity[0], &p.velocity[1], &p.velocity[2]})
            *f = v;
        p.time = n;
        record.Write(p);
    }
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(mixed.load(), 0u);
    EXPECT_GT(good.load(), 0u);

    // A write that never finishes: three failed attempts, then each reader's fallback.
    record.sequence.store(record.sequence.load() + 1);
    ListenerPose p;
    EXPECT_FALSE(record.Read(p));
    CameraPoseSource camera;
    PoseSample s;
    EXPECT_FALSE(camera.Sample(s));  // nothing published yet
    const float pos[3] = {1, 2, 3}, q[4] = {0, 0, 0, 1}, vel[3] = {4, 5, 6};
    const uint64_t t = camera.Publish(pos, q, vel);
    ASSERT_TRUE(camera.Sample(s));
    EXPECT_EQ(s.time, t);
    EXPECT_EQ(s.velocityValid, 1);
    EXPECT_FLOAT_EQ(s.velocity[2], 6);
    camera.latest.sequence.store(camera.latest.sequence.load() + 1);
    EXPECT_FALSE(camera.Sample(s));
    EXPECT_STREQ(camera.Name(), "Camera");
}

struct Latch : ::testing::Test {
    SequencedRecord<ListenerPose> target;
    ListenerPoseSlot slot;
    RecordingSource source;
    // Outlive the latch even when a failed assertion leaves a test body early.
    CameraPoseSource camera;
    CountedSource countedCamera{camera};
    ListenerLatch latch;
    void TearDown() override { latch.Stop(); }
};

TEST_F(Latch, RefusedWhileMainOwnsTheSlot) {
    const std::string log = CaptureLog([&] { EXPECT_FALSE(latch.Start(&source, &target, &slot)); });
    EXPECT_NE(log.find("[ERROR] [Audio] the listener latch could not claim the pose slot -- 'Main' still owns it. Nothing "
                       "was wired and the previous writer keeps publishing. This is a handoff-order bug, not a transient."),
              std::string::npos)
        << log;
    EXPECT_FALSE(latch.Running());
    EXPECT_EQ(source.calls.load(), 0u);
    EXPECT_EQ(slot.Owner(), PoseOwner::Main);
}

TEST_F(Latch, RunsAt250HzAndStopsWithinAPeriod) {
    ASSERT_TRUE(ListenerPoseSlot::Release(slot, PoseOwner::Main));
    const float pos[3] = {1, 2, 3}, q[4] = {0, 0, 0, 1}, vel[3] = {0, 0, 0};
    camera.Publish(pos, q, vel);
    std::string log = CaptureLog([&] { ASSERT_TRUE(latch.Start(&countedCamera, &target, &slot)); });
    EXPECT_NE(log.find("[INFO] [Audio] listener late-latch started at 250 Hz over the 'Camera' pose source."),
              std::string::npos)
        << log;
    EXPECT_EQ(slot.Owner(), PoseOwner::Latch);
    EXPECT_TRUE(latch.Start(&countedCamera, &target, &slot));  // running: only re-checks the claim
    // The window runs until a plain sleeper on the latch's schedule has ticked a second's
    // worth (a second on an idle machine, longer where load takes ticks from both alike).
    int64_t t0 = 0, t1 = 0;
    uint32_t w0 = 0, w1 = 0, r0 = 0, r1 = 0;
    {
        const PeriodSleeper beside;
        t0 = NowNs();
        w0 = Writes(target);
        r0 = beside.Ticks();
        const int64_t until = t0 + 30'000'000'000;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        while (beside.Ticks() - r0 < ListenerLatch::kRateHz && NowNs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        w1 = Writes(target);
        r1 = beside.Ticks();
        t1 = NowNs();
    }
    // Never faster than 250 Hz; a loaded machine may only make it slower (no catch-up), so
    // the floor is half of what the sleeper got in the same window.
    const double expected = double(t1 - t0) * 250e-9;
    const uint32_t ticks = w1 - w0;
    EXPECT_LE(double(ticks), expected + 10.0);
    EXPECT_GE(double(ticks), double(r1 - r0) / 2) << "a sleeper beside it ticked " << r1 - r0 << " times";

    // Within a period of its own schedule, however late load makes that period end: the
    // one sample that may have begun as Stop was called, and none after it.
    const uint32_t sampledBeforeStop = countedCamera.calls.load();
    latch.Stop();
    EXPECT_LE(countedCamera.calls.load() - sampledBeforeStop, 1u);
    // Read once the writer has stopped: a writer preempted mid-record makes every attempt
    // of a read beside it see a write in progress.
    ListenerPose p;
    ASSERT_TRUE(target.Read(p));
    EXPECT_FLOAT_EQ(p.position[2], 3);
    EXPECT_EQ(slot.Owner(), PoseOwner::None);
    const uint32_t after = Writes(target);
    latch.Stop();
    EXPECT_EQ(Writes(target), after);
    EXPECT_FALSE(latch.Running());
}

TEST_F(Latch, NamesItsThreadAndDoesNotCatchUp) {
    source.slowCall = 5;
    ListenerPoseSlot::Release(slot, PoseOwner::Main);
    ASSERT_TRUE(latch.Start(&source, &target, &slot));
    const bool sampled = LatchCountReaches(source.calls, 40);
    latch.Stop();
    ASSERT_TRUE(sampled) << "the latch sampled " << source.calls.load() << " of 40 times";
    EXPECT_EQ(source.threadName, "AudioLatch");
    // After the slow sample (10 ms) the ones that follow keep a 4 ms spacing instead of
    // bunching up to make the missed ticks good (only lower bounds: load only adds delay).
    const int64_t gap = source.times[6] - source.times[5];
    EXPECT_GE(gap, 10000000);
    const int64_t after = source.times[16] - source.times[6];
    EXPECT_GE(after, 10 * ListenerLatch::kPeriodNs - 1000000);
}

TEST_F(Latch, SkipsWritesWhileMainOwnsTheSlot) {
    ListenerPoseSlot::Release(slot, PoseOwner::Main);
    ASSERT_TRUE(latch.Start(&source, &target, &slot));
    ASSERT_TRUE(ListenerPoseSlot::Release(slot, PoseOwner::Latch));
    ASSERT_TRUE(ListenerPoseSlot::TryClaim(slot, PoseOwner::Main));
    // Two samples after the claim the one that may have been writing has finished.
    const uint32_t calls = source.calls.load();
    ASSERT_TRUE(LatchCountReaches(source.calls, calls + 2)) << "the latch stopped sampling";
    const uint32_t w = Writes(target);
    // Wait on the skips themselves: a sample is counted as it starts, its skip only after
    // the owner check, so counting samples alone races with the last skip under load.
    const uint32_t skipped = slot.skippedWrites.load();
    ASSERT_TRUE(LatchCountReaches(slot.skippedWrites, skipped + 3))
        << "sampled " << source.calls.load() - calls << " times but skipped only "
        << slot.skippedWrites.load() - skipped << " writes";
    EXPECT_EQ(Writes(target), w);
    std::string log = CaptureLog([&] { EXPECT_FALSE(latch.Start(&source, &target, &slot)); });
    EXPECT_NE(log.find("[ERROR] [Audio] the listener latch is already running but could not hold the pose slot -- 'Main' "
                       "owns it. The listener will not move."),
              std::string::npos)
        << log;
}

TEST_F(Latch, AThreadThatCannotStartLeavesNothingBehind) {
    ListenerPoseSlot::Release(slot, PoseOwner::Main);
    ListenerLatch::FailThreadCreationForTesting(true);
    bool started = true;
    const std::string log = CaptureLog([&] { started = latch.Start(&source, &target, &slot); });
    ListenerLatch::FailThreadCreationForTesting(false);
    EXPECT_FALSE(started);
    EXPECT_NE(log.find("[ERROR] [Audio] the listener latch could not start its thread"), std::string::npos) << log;
    EXPECT_FALSE(latch.Running());
    EXPECT_EQ(slot.Owner(), PoseOwner::None);
    latch.Stop();  // nothing to join
    EXPECT_TRUE(ListenerPoseSlot::TryClaim(slot, PoseOwner::Main));
    ListenerPoseSlot::Release(slot, PoseOwner::Main);
    EXPECT_TRUE(latch.Start(&source, &target, &slot));
    latch.Stop();
    EXPECT_EQ(slot.Owner(), PoseOwner::None);
}

}  // namespace
