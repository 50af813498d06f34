// The scheduler's rule: busy or changed turns run, three quiet turns follow, then the
// loop waits until the deadline (or without one); a change while loading buys no extra.
#include "App/FrameScheduler.h"

#include <gtest/gtest.h>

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

}  // namespace
