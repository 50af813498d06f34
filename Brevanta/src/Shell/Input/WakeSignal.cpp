// The wake signal and the idle wait over eventfd, timerfd and poll; see WakeSignal.h.
#include "Shell/Input/WakeSignal.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Host/MonotonicClock.h"

namespace Oskeldar::Brevanta::Browser {

namespace {

// One below the "wait for ever" value of the waits this replaces; also far below INT_MAX.
constexpr std::int64_t kLongestPassMs = 4'294'967'294;

int PollOnce(pollfd* fds, nfds_t count, std::int64_t timeout_ms) noexcept {
    // poll takes an int: a longer pass is cut to the largest time-out it accepts.
    const int t = timeout_ms < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout_ms, INT_MAX));
    for (;;) {
        const int r = poll(fds, count, t);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

void WakeSignal::Create() noexcept {
    Close();
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

void WakeSignal::Close() noexcept {
    if (event_ >= 0) close(event_);
    if (timer_ >= 0) close(timer_);
    event_ = timer_ = -1;
}

void WakeSignal::Wake() noexcept {
    if (event_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 pending wakes) already wakes the next wait.
    [[maybe_unused]] ssize_t n = write(event_, &one, sizeof one);
}

bool WakeSignal::Pending() const noexcept {
    if (event_ < 0) return false;
    pollfd p{event_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool WakeSignal::Consume() noexcept {
    if (event_ < 0) return false;
    std::uint64_t count = 0;
    return read(event_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void WakeSignal::WaitFor(std::uint64_t ms) noexcept {
    if (event_ < 0) return;
    const std::int64_t capped = static_cast<std::int64_t>(std::min<std::uint64_t>(ms, kLongestPassMs));
    pollfd fds[2] = {{event_, POLLIN, 0}, {timer_, POLLIN, 0}};
    bool timed = false;
    if (timer_ >= 0 && ms > 0) {
        itimerspec due{};
        due.it_value.tv_sec = static_cast<time_t>(capped / 1000);
        due.it_value.tv_nsec = static_cast<long>((capped % 1000) * 1'000'000);
        timed = timerfd_settime(timer_, 0, &due, nullptr) == 0;
    }
    if (timed) {
        PollOnce(fds, 2, capped + 16);
        const itimerspec off{};
        timerfd_settime(timer_, 0, &off, nullptr);
        std::uint64_t expirations = 0;
        [[maybe_unused]] ssize_t n = read(timer_, &expirations, sizeof expirations);
    } else {
        PollOnce(fds, 1, capped);
    }
    if (fds[0].revents & POLLIN) Consume();
}

void IdleWait(_XDisplay* display, WakeSignal& wake, std::optional<std::int64_t> timeout_ms) noexcept {
    using Oskeldar::Quorvane::SteadyNowNs;
    std::optional<std::int64_t> deadline;
    if (timeout_ms) {
        const std::int64_t ms = std::clamp<std::int64_t>(*timeout_ms, 0, INT64_MAX / 2'000'000);
        deadline = SteadyNowNs() + ms * 1'000'000;
    }
    // Events Xlib already read into its queue never make the socket readable again.
    if (display && XEventsQueued(display, QueuedAlready) > 0) return;
    pollfd fds[2];
    nfds_t count = 0;
    int wake_index = -1, x_index = -1;
    if (wake.HasEvent()) {
        wake_index = static_cast<int>(count);
        fds[count++] = {wake.EventDescriptor(), POLLIN, 0};
    }
    if (display) {
        x_index = static_cast<int>(count);
        fds[count++] = {ConnectionNumber(display), POLLIN, 0};
    }
    for (;;) {
        std::int64_t pass = -1;
        if (deadline) {
            const std::int64_t remaining = *deadline - SteadyNowNs();
            pass = std::clamp<std::int64_t>((remaining + 999'999) / 1'000'000, 0, kLongestPassMs);
        }
        for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
        const int r = PollOnce(fds, count, pass);
        if (r <= 0) return;  // the time ran out, or the wait failed
        if (wake_index >= 0 && fds[wake_index].revents) {
            wake.Consume();
            return;
        }
        if (x_index >= 0 && fds[x_index].revents) {
            if (fds[x_index].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            // Reads what arrived into Xlib's queue without taking any event out of it.
            if (XEventsQueued(display, QueuedAfterReading) > 0) return;
        }
        // Nothing queued after all (a reply or a partial event): wait again.
    }
}

}  // namespace Oskeldar::Brevanta::Browser
