// The frame scheduler; see FrameScheduler.h.
#include "App/FrameScheduler.h"

namespace Oskeldar::Brevanta::Browser {

SchedulerDecision FrameScheduler::Next(const FrameActivity& activity, std::int64_t now) {
    if (activity.busy) {
        countdown_ = 3;
        return {true, std::nullopt};
    }
    if (activity.changed) {
        // A change while a page loads buys no extra turns: the load's end is a change too.
        countdown_ = activity.loading ? 0 : 3;
        return {true, std::nullopt};
    }
    if (countdown_ > 0) {
        --countdown_;
        return {true, std::nullopt};
    }
    if (!activity.deadline || *activity.deadline > now) {
        ++idle_turns_;
        return {false, activity.deadline};
    }
    return {true, std::nullopt};
}

std::optional<std::int64_t> Earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

std::optional<std::int64_t> WaitMilliseconds(const std::optional<std::int64_t>& deadline, std::int64_t now) {
    if (!deadline) return std::nullopt;
    const std::int64_t us = *deadline - now;
    if (us <= 0) return 0;
    return (us + 999) / 1000;
}

}  // namespace Oskeldar::Brevanta::Browser
