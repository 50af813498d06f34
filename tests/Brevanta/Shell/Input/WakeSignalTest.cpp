#include "Shell/Input/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

// After gtest: Xlib defines macros (None, Bool) that gtest's own names would meet.
#include <X11/Xlib.h>

namespace {

using namespace Oskeldar::Brevanta::Browser;
using Clock = std::chrono::steady_clock;

// Upper bounds tell "ends at once" or "ends at its time-out" from a wait that hangs; under a
// loaded machine a thread can go unscheduled for hundreds of milliseconds, so they carry
// this slack, and the waits they tell apart from it are longer still.
constexpr double kLoadSlackMs = 1000.0;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(WakeSignal, BoundedWaitEndsOnWakeAndConsumesIt) {
    WakeSignal s;
    s.Create();
    ASSERT_TRUE(s.HasEvent());
    EXPECT_TRUE(s.HasTimer());

    auto start = Clock::now();
    s.WaitFor(50);  // nothing pending: the full time
    EXPECT_GE(MsSince(start), 49.0);
    EXPECT_LT(MsSince(start), 50.0 + kLoadSlackMs);

    s.Wake();
    start = Clock::now();
    s.WaitFor(0);
    EXPECT_LT(MsSince(start), kLoadSlackMs);
    EXPECT_FALSE(s.Consume()) << "WaitFor(0) leaves a pending wake behind";

    s.Wake();
    s.Wake();  // two wakes before a wait end one wait only
    start = Clock::now();
    s.WaitFor(5000);
    EXPECT_LT(MsSince(start), kLoadSlackMs);
    start = Clock::now();
    s.WaitFor(40);
    EXPECT_GE(MsSince(start), 39.0) << "one wake ended two waits";
}

TEST(WakeSignal, WithoutEventEverythingReturnsAtOnce) {
    WakeSignal s;  // never created
    s.Wake();
    auto start = Clock::now();
    s.WaitFor(5000);
    EXPECT_LT(MsSince(start), kLoadSlackMs);
    EXPECT_FALSE(s.Consume());
    start = Clock::now();
    IdleWait(nullptr, s, 30);  // the time-out alone still bounds it
    EXPECT_GE(MsSince(start), 29.0);
}

TEST(WakeSignal, WakesFromManyThreadsEachEndAWaitingMainThread) {
    WakeSignal s;
    s.Create();
    constexpr int kThreads = 4, kRounds = 50;
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> wakers;
    for (int t = 0; t < kThreads; ++t) {
        wakers.emplace_back([&] {
            int seen = 0;
            while (!stop.load()) {
                const int r = round.load();
                if (r != seen) {
                    seen = r;
                    s.Wake();
                }
                std::this_thread::yield();
            }
        });
    }
    const auto start = Clock::now();
    for (int r = 1; r <= kRounds; ++r) {
        round.store(r);
        IdleWait(nullptr, s, std::nullopt);  // unbounded: only a wake ends it
        s.WaitFor(0);                        // drop the other threads' wakes of this round
    }
    stop.store(true);
    for (auto& w : wakers) w.join();
    EXPECT_LT(MsSince(start), 5000.0);
}

TEST(IdleWait, TimeOutsAndDeadline) {
    WakeSignal s;
    s.Create();
    s.Wake();
    auto start = Clock::now();
    IdleWait(nullptr, s, std::nullopt);
    EXPECT_LT(MsSince(start), kLoadSlackMs) << "a wake set before the wait ends it at once";
    EXPECT_FALSE(s.Consume());

    start = Clock::now();
    IdleWait(nullptr, s, 0);
    IdleWait(nullptr, s, -5);
    EXPECT_LT(MsSince(start), kLoadSlackMs);

    start = Clock::now();
    IdleWait(nullptr, s, 200);
    const double took = MsSince(start);
    EXPECT_GE(took, 199.5) << "ended before its deadline";
    // A few milliseconds late on an idle machine; the bound only catches a wait that misses
    // its deadline.
    EXPECT_LE(took, 200.0 + kLoadSlackMs);
}

// A bare X connection and window, so the wait sees real events from the server.
class IdleWaitX : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "no X display (DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "") << ")";
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
        XSelectInput(display_, window_, PointerMotionMask);
        XSync(display_, False);
        sender_ = XOpenDisplay(nullptr);
        ASSERT_NE(sender_, nullptr);
    }
    void TearDown() override {
        if (sender_) XCloseDisplay(sender_);
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    // A pointer move delivered to the window through the server from another client.
    void InjectMove() {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = window_;
        e.xmotion.x = 10;
        e.xmotion.y = 12;
        XSendEvent(sender_, window_, False, PointerMotionMask, &e);
        XFlush(sender_);
    }
    Display* display_ = nullptr;
    Display* sender_ = nullptr;
    Window window_ = 0;
};

TEST_F(IdleWaitX, AnEventEndsAnUnboundedWaitAndStaysQueued) {
    WakeSignal s;
    s.Create();
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        InjectMove();
    });
    const auto start = Clock::now();
    IdleWait(display_, s, std::nullopt);
    const double took = MsSince(start);
    mover.join();
    EXPECT_GE(took, 40.0);
    EXPECT_LT(took, 3000.0);
    ASSERT_GT(XEventsQueued(display_, QueuedAlready), 0) << "the wait took the event away";
    XEvent e;
    XNextEvent(display_, &e);
    EXPECT_EQ(e.type, MotionNotify);
    EXPECT_EQ(e.xmotion.x, 10);

    // An event already in Xlib's queue ends the next wait at once, even without a deadline.
    InjectMove();
    XSync(sender_, False);   // the server has sent the event
    XSync(display_, False);  // and this reads it into the queue
    ASSERT_GT(XEventsQueued(display_, QueuedAlready), 0);
    const auto again = Clock::now();
    IdleWait(display_, s, std::nullopt);
    EXPECT_LT(MsSince(again), kLoadSlackMs);
}

TEST_F(IdleWaitX, IdleConnectionWaitsTheWholeTimeOutAndWakeStillWorks) {
    WakeSignal s;
    s.Create();
    auto start = Clock::now();
    IdleWait(display_, s, 60);
    EXPECT_GE(MsSince(start), 59.5);

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.Wake();
    });
    start = Clock::now();
    IdleWait(display_, s, std::nullopt);
    waker.join();
    EXPECT_GE(MsSince(start), 25.0);
    EXPECT_LT(MsSince(start), 3000.0);
}

}  // namespace
