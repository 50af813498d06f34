#include "Host/FrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Oskeldar::Quorvane;

namespace {

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

class FrameClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5'000'000'000;
        Detail::SetFrameClockTimeSourceForTesting(&FakeNow);
        ResetFrameClockGlobals();
        SetPresentMicroseconds(0);
        clock.Init();
    }
    void TearDown() override {
        Detail::SetFrameClockTimeSourceForTesting(nullptr);
        ResetFrameClockGlobals();
        SetPresentMicroseconds(0);
    }
    void Step(int64_t ns) {
        g_now += ns;
        clock.Tick();
    }
    FrameClock clock;
};

// The delta as the clock defines it: whole microseconds, scaled in double, stored as float.
float ModelDelta(int64_t ns) { return static_cast<float>(static_cast<float>(ns / 1000) * 1e-6); }

TEST_F(FrameClockTest, InitStartsEverythingNow) {
    clock.deltaTime = 3.0f;
    clock.framesPerSecond = 7;
    clock.updateEnd = 99;
    clock.Init();
    EXPECT_EQ(clock.startTime, g_now);
    EXPECT_EQ(clock.lastFrameTime, g_now);
    EXPECT_EQ(clock.fpsWindowStart, g_now);
    EXPECT_EQ(clock.deltaTime, 0.0f);
    EXPECT_EQ(clock.framesPerSecond, 0);
    EXPECT_EQ(clock.framesInWindow, 0);
    EXPECT_EQ(clock.updateEnd, 0);
    EXPECT_EQ(GetDeltaTime(), 0.0f);
}

TEST_F(FrameClockTest, LongFrameIsClamped) {
    Step(2'000'000'000);
    EXPECT_EQ(clock.deltaTime, 0.1f);
    EXPECT_EQ(GetDeltaTime(), 0.1f);
    EXPECT_EQ(GetUnclampedDeltaTime(), 2.0f);
    EXPECT_EQ(clock.lastFrameTime, g_now);
}

TEST_F(FrameClockTest, DeltaInWholeMicroseconds) {
    struct Case {
        int64_t ns;
    } cases[] = {{16'666'999}, {16'667'000}, {999}, {1000}, {0}, {99'999'999}, {100'000'000}, {100'001'000}};
    for (const Case& c : cases) {
        Step(c.ns);
        float expected = ModelDelta(c.ns);
        EXPECT_EQ(GetUnclampedDeltaTime(), expected) << c.ns;
        EXPECT_EQ(clock.DeltaTime(), std::min(expected, 0.1f)) << c.ns;
    }
    Step(16'666'999);
    EXPECT_EQ(clock.deltaTime, static_cast<float>(16666.0f * 1e-6));
}

TEST_F(FrameClockTest, TickFixedIgnoresRealTime) {
    g_now += 3'000'000'000;
    clock.TickFixed(1.0f / 60.0f);
    EXPECT_EQ(GetDeltaTime(), 1.0f / 60.0f);
    EXPECT_EQ(GetUnclampedDeltaTime(), 1.0f / 60.0f);
    EXPECT_EQ(clock.lastFrameTime, g_now);
    clock.TickFixed(0.25f);
    EXPECT_EQ(GetDeltaTime(), 0.1f);
    EXPECT_EQ(GetUnclampedDeltaTime(), 0.25f);
    clock.TickFixed(-0.5f);
    EXPECT_EQ(GetUnclampedDeltaTime(), 0.0f);
    // The next measured tick measures from the fixed tick.
    Step(20'000'000);
    EXPECT_EQ(GetDeltaTime(), ModelDelta(20'000'000));
}

TEST_F(FrameClockTest, CountersAdvanceAndReset) {
    uint64_t total = GetTotalFrames();
    EXPECT_EQ(GetFrameIndex(), 0u);
    for (int i = 0; i < 5; ++i) Step(1'000'000);
    clock.TickFixed(0.01f);
    EXPECT_EQ(GetFrameIndex(), 6u);
    EXPECT_EQ(GetTotalFrames(), total + 6);
    ResetFrameClockGlobals();
    EXPECT_EQ(GetFrameIndex(), 0u);
    EXPECT_EQ(GetDeltaTime(), 0.0f);
    EXPECT_EQ(GetUnclampedDeltaTime(), 0.0f);
    EXPECT_EQ(GetTotalFrames(), total + 6);  // never reset
}

TEST_F(FrameClockTest, FramesPerSecondNeedsAFullSecond) {
    for (int i = 0; i < 9; ++i) {
        Step(100'000'000);
        EXPECT_EQ(clock.FramesPerSecond(), 0) << i;
    }
    Step(99'999'999);  // 999,999,999 ns since creation
    EXPECT_EQ(clock.FramesPerSecond(), 0);
    EXPECT_EQ(clock.framesInWindow, 10);
    Step(1);  // exactly one second
    EXPECT_EQ(clock.FramesPerSecond(), 11);
    EXPECT_EQ(clock.framesInWindow, 0);
    EXPECT_EQ(clock.fpsWindowStart, g_now);
    Step(500'000'000);
    EXPECT_EQ(clock.FramesPerSecond(), 11);
    Step(600'000'000);
    EXPECT_EQ(clock.FramesPerSecond(), 2);
}

// Random frame lengths against a plain model of the window counting.
TEST_F(FrameClockTest, MatchesModelOnRandomFrames) {
    std::mt19937_64 rng(42);
    int64_t windowStart = g_now;
    int32_t inWindow = 0, fps = 0;
    for (int i = 0; i < 5000; ++i) {
        int64_t ns = int64_t(rng() % 40'000'000);
        if (rng() % 50 == 0) ns = int64_t(rng() % 3'000'000'000);
        Step(ns);
        ++inWindow;
        if (g_now - windowStart >= 1'000'000'000) {
            fps = inWindow;
            inWindow = 0;
            windowStart = g_now;
        }
        ASSERT_EQ(clock.framesPerSecond, fps) << i;
        ASSERT_EQ(clock.framesInWindow, inWindow) << i;
        ASSERT_EQ(GetUnclampedDeltaTime(), ModelDelta(ns)) << i;
        ASSERT_EQ(GetDeltaTime(), std::min(ModelDelta(ns), 0.1f)) << i;
    }
}

TEST_F(FrameClockTest, PhaseTimes) {
    clock.MarkUpdateBegin();
    g_now += 1'234'567;
    clock.MarkUpdateEnd();
    clock.MarkRenderBegin();
    g_now += 5'000'999;
    clock.MarkRenderEnd();
    EXPECT_EQ(clock.UpdateTimeMicroseconds(), 1234);
    EXPECT_EQ(clock.RenderTimeMicroseconds(), 5000);
    SetPresentMicroseconds(2000);
    EXPECT_EQ(GetPresentMicroseconds(), 2000u);
    EXPECT_EQ(clock.RenderTimeMicroseconds(), 3000);
    SetPresentMicroseconds(8000);  // longer than the render: reported whole
    EXPECT_EQ(clock.RenderTimeMicroseconds(), 5000);
    SetPresentMicroseconds(5000);
    EXPECT_EQ(clock.RenderTimeMicroseconds(), 5000);
}

TEST(FrameClockRealTime, MeasuresTheSteadyClock) {
    FrameClock clock;
    clock.Init();
    int64_t before = clock.lastFrameTime;
    clock.Tick();
    EXPECT_GE(clock.lastFrameTime, before);
    EXPECT_GE(GetUnclampedDeltaTime(), 0.0f);
    EXPECT_LE(GetDeltaTime(), 0.1f);
    ResetFrameClockGlobals();
}

}  // namespace
