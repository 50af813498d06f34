#pragma once
// Whether the main loop's next turn runs at once or sleeps in the idle wait: keep running
// while anything moves, then three more turns, then sleep until a wake, a window event or
// the deadline. Times are steady-clock microseconds. Main thread only.
#include <cstdint>
#include <optional>

namespace Oskeldar::Brevanta::Browser {

struct FrameActivity {
    bool changed = false;  // a watched counter moved since the previous turn
    bool busy = false;     // something needs frames now
    bool loading = false;  // the current tab loads (not a lay-out-again)
    std::optional<std::int64_t> deadline;
};

struct SchedulerDecision {
    bool run_now = true;
    std::optional<std::int64_t> deadline;  // when waiting
};

class FrameScheduler {
public:
    SchedulerDecision Next(const FrameActivity& activity, std::int64_t now);
    std::int32_t Countdown() const { return countdown_; }
    std::uint64_t IdleTurns() const { return idle_turns_; }

private:
    std::int32_t countdown_ = 3;
    std::uint64_t idle_turns_ = 0;
};

// The page viewport follows the window size once the size has held still for 200 ms, so a
// drag lays the page out again once; the render targets follow every size elsewhere.
class ResizeDebounce {
public:
    static constexpr std::int64_t kQuietMicroseconds = 200'000;
    // A new window size was seen at `now`.
    void Changed(std::int64_t now) {
        pending_ = true;
        last_change_ = now;
    }
    // True once, at the first call 200 ms or more after the last change.
    bool Due(std::int64_t now) {
        if (!pending_ || now - last_change_ < kQuietMicroseconds) return false;
        pending_ = false;
        return true;
    }
    bool Pending() const { return pending_; }
    // When the pending size becomes due; none without one.
    std::optional<std::int64_t> Deadline() const {
        if (!pending_) return std::nullopt;
        return last_change_ + kQuietMicroseconds;
    }
    void Clear() { pending_ = false; }

private:
    bool pending_ = false;
    std::int64_t last_change_ = 0;
};

// The earliest of two optional times.
std::optional<std::int64_t> Earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b);

// Milliseconds from now to the deadline for the idle wait: rounded up, never below 0;
// none without a deadline.
std::optional<std::int64_t> WaitMilliseconds(const std::optional<std::int64_t>& deadline, std::int64_t now);

}  // namespace Oskeldar::Brevanta::Browser
