#pragma once
// How the browser's main thread sleeps between frames and wakes at once when the loader
// has a result, the user touches the window, or the scheduler's deadline comes.
//
// The signal is an eventfd: Wake adds to its counter, and the one read that ends a wait
// takes the whole count, so any number of wakes before a wait end exactly one wait. A
// timerfd gives the bounded wait its sub-millisecond precision; a 16 ms longer poll
// time-out is only a backstop.
//
// Threads: Wake from any thread; Create, Close, WaitFor and IdleWait on the main thread.
#include <cstdint>
#include <optional>

struct _XDisplay;

namespace Oskeldar::Brevanta::Browser {

class WakeSignal {
public:
    WakeSignal() = default;
    ~WakeSignal() { Close(); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Makes both descriptors; either may fail alone and every call copes with a missing one.
    void Create() noexcept;
    void Close() noexcept;
    // Any thread.
    void Wake() noexcept;
    // Returns when woken (consuming the wake) or after `ms`; at once without an event.
    void WaitFor(std::uint64_t ms) noexcept;

    bool HasEvent() const noexcept { return event_ >= 0; }
    bool HasTimer() const noexcept { return timer_ >= 0; }
    int EventDescriptor() const noexcept { return event_; }
    // Takes a pending wake; true when there was one.
    bool Consume() noexcept;
    // Whether a wake is pending, leaving it so.
    bool Pending() const noexcept;

private:
    int event_ = -1;
    int timer_ = -1;
};

// The wait between frames: ends on a wake, at the time-out (milliseconds, none = no
// deadline), or when the X connection has an event queued. Queued events stay in Xlib's
// queue for the engine's next pump. A null display waits on the wake and time-out alone.
void IdleWait(_XDisplay* display, WakeSignal& wake, std::optional<std::int64_t> timeout_ms) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
