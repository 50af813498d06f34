// The scheduler's rule: busy or changed turns run, three quiet turns follow, then the
// loop waits until the deadline (or without one); a change while loading buys no extra.
// Then the main loop's cases and the resize debounce, run on a simulated clock.
#include "App/FrameScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Oskeldar::Brevanta::Browser;

// 'r' run now, 'w' wait, for a sequence of turns.
std::string Decisions(FrameScheduler& s, const std::vector<FrameActivity>& turns, std::int64_t now = 1000) {
    std::string out;
    for (const FrameActivity& a : turns) out += s.Next(a, now).run_now ? 'r' : 'w';
    return out;
}

TEST(FrameScheduler, RunsWhileBusyThenThreeMoreThenWaits) {
    const FrameActivity quiet, busy{false, true, false, {}}, changed{true, false, false, {}},
        changed_loading{true, false, true, {}};
    struct Case {
        const char* name;
        std::vector<FrameActivity> turns;
        const char* want;
    } cases[] = {
        {"start-up runs three turns", {quiet, quiet, quiet, quiet, quiet}, "rrrww"},
        {"busy keeps running", {busy, busy, quiet, quiet, quiet, quiet}, "rrrrrw"},
        {"a change buys three", {quiet, quiet, quiet, quiet, changed, quiet, quiet, quiet, quiet}, "rrrwrrrrw"},
        {"a change while loading buys none", {quiet, quiet, quiet, changed_loading, quiet}, "rrrrw"},
        {"busy after a loading change restores three", {changed_loading, busy, quiet, quiet, quiet, quiet}, "rrrrrw"},
    };
    for (const Case& c : cases) {
        FrameScheduler s;
        EXPECT_EQ(Decisions(s, c.turns), c.want) << c.name;
    }
}

TEST(FrameScheduler, DeadlinesAndIdleTurns) {
    FrameScheduler s;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.Next({}, 0).run_now);
    // No deadline: wait for ever; a later one: wait for it; one reached: run.
    SchedulerDecision d = s.Next({}, 0);
    EXPECT_FALSE(d.run_now);
    EXPECT_FALSE(d.deadline.has_value());
    d = s.Next({false, false, false, 530'000}, 100);
    EXPECT_FALSE(d.run_now);
    EXPECT_EQ(d.deadline, 530'000);
    EXPECT_TRUE(s.Next({false, false, false, 530'000}, 530'000).run_now);
    EXPECT_EQ(s.IdleTurns(), 2u);
    EXPECT_EQ(s.Countdown(), 0);
}

TEST(FrameScheduler, WaitTimesRoundUpAndNeverGoNegative) {
    EXPECT_EQ(WaitMilliseconds(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(WaitMilliseconds(1'000'001, 0), 1001);
    EXPECT_EQ(WaitMilliseconds(2'000, 0), 2);
    EXPECT_EQ(WaitMilliseconds(100, 500), 0);
    EXPECT_EQ(Earliest(std::nullopt, 7), 7);
    EXPECT_EQ(Earliest(9, 7), 7);
    EXPECT_EQ(Earliest(std::nullopt, std::nullopt), std::nullopt);
}

// The main loop without a window: each turn is one frame at `now`, then the scheduler's
// decision; a wait sleeps until its deadline or the next of `wakes` (a window message),
// whichever comes first. The frame times before `end`.
std::vector<std::int64_t> RunLoop(FrameScheduler& s, std::int64_t end,
                                  const std::function<FrameActivity(std::int64_t)>& turn,
                                  std::vector<std::int64_t> wakes = {}) {
    std::vector<std::int64_t> frames;
    std::int64_t now = 0;
    while (now < end && frames.size() < 10'000) {
        frames.push_back(now);
        const SchedulerDecision d = s.Next(turn(now), now);
        std::optional<std::int64_t> until;
        if (d.run_now) {
            until = now + 16'000;
        } else {
            for (std::int64_t w : wakes)
                if (w > now) {
                    until = w;
                    break;
                }
            until = Earliest(until, d.deadline);
        }
        if (!until) break;
        now = std::max(now, *until);
    }
    return frames;
}

TEST(FrameScheduler, LoopCasesWithoutAWindow) {
    // An idle browser after its page settled: the frame whose turn runs out the three
    // quiet turns is the last one for 2 s.
    {
        FrameScheduler s;
        const auto frames = RunLoop(s, 2'000'000, [](std::int64_t) { return FrameActivity{}; });
        EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 16'000, 32'000, 48'000}));
    }
    // A focused address field alone: after the quiet turns one turn each 530 ms.
    {
        FrameScheduler s;
        const auto frames = RunLoop(s, 2'200'000, [](std::int64_t now) {
            FrameActivity a;
            a.deadline = now + 530'000;
            return a;
        });
        ASSERT_EQ(frames.size(), 4u + 4u);
        for (std::size_t i = 4; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 530'000) << i;
    }
    // A run with a frame limit is busy every turn and never waits.
    {
        FrameScheduler s;
        const auto frames = RunLoop(s, 1'000'000, [](std::int64_t) {
            return FrameActivity{false, true, false, std::nullopt};
        });
        EXPECT_EQ(frames.size(), 63u);  // every 16 ms over 1 s
        EXPECT_EQ(s.IdleTurns(), 0u);
    }
    // One pointer move after settling wakes the wait: one changed turn, three more, then
    // the loop waits again and draws nothing until the end.
    {
        FrameScheduler s;
        const std::int64_t move = 1'000'000;
        const auto frames = RunLoop(s, 3'000'000,
                                    [&](std::int64_t now) {
                                        return FrameActivity{now == move, false, false, std::nullopt};
                                    },
                                    {move});
        const std::vector<std::int64_t> want{
            0, 16'000, 32'000, 48'000, move, move + 16'000, move + 32'000, move + 48'000, move + 64'000};
        EXPECT_EQ(frames, want);
    }
}

TEST(ResizeDebounce, TwoResizes150msApartGiveOneViewport200msAfterTheSecond) {
    FrameScheduler s;
    ResizeDebounce resize;
    std::vector<std::int64_t> viewports;
    const std::int64_t first = 100'000, second = 250'000;
    std::vector<std::int64_t> sizes{first, second};
    // As the browser's turn: a new size seen restarts the wait, a due one gives a viewport,
    // and the pending size's deadline goes to the scheduler.
    auto turn = [&](std::int64_t now) {
        FrameActivity a;
        if (!sizes.empty() && now >= sizes.front()) {
            sizes.erase(sizes.begin());
            resize.Changed(now);
            a.changed = true;
        }
        if (resize.Due(now)) {
            viewports.push_back(now);
            a.changed = true;
        }
        a.deadline = Earliest(a.deadline, resize.Deadline());
        return a;
    };
    const auto frames = RunLoop(s, 2'000'000, turn, {first, second});
    EXPECT_TRUE(sizes.empty());
    // The window messages wake the loop at once, so the second size is seen at 250 ms and
    // the one viewport follows exactly 200 ms later, then the loop sleeps.
    EXPECT_EQ(viewports, (std::vector<std::int64_t>{second + ResizeDebounce::kQuietMicroseconds}));
    EXPECT_FALSE(resize.Pending());
    EXPECT_EQ(resize.Deadline(), std::nullopt);
    EXPECT_LT(frames.back(), second + ResizeDebounce::kQuietMicroseconds + 100'000);
}

TEST(ResizeDebounce, DueOnceAtTheQuietEdge) {
    ResizeDebounce r;
    EXPECT_FALSE(r.Due(0));
    r.Changed(1'000);
    EXPECT_EQ(r.Deadline(), 201'000);
    EXPECT_FALSE(r.Due(200'999));
    EXPECT_TRUE(r.Due(201'000));
    EXPECT_FALSE(r.Due(500'000));
    r.Changed(600'000);
    r.Clear();
    EXPECT_FALSE(r.Due(900'000));
}

}  // namespace
