#pragma once
// What the browser asks of the engine while it runs: how much UI work is still in flight,
// and releasing memory while idle. Main thread.
#include <cstdint>
#include <optional>

namespace Oskeldar::Brevanta::Browser {

// Images, vectors, paints and font loads still pending, plus 1 while the display-layer
// build is in flight. Non-zero counts as activity.
std::uint32_t PendingUiWork();

// Whether the engine has asked for a frame since the last call (a finished job, a document,
// a texture swap or UI items deferred to the next render); takes the redraw requests, so a
// later request wakes the loop again.
bool TakeEngineFrameRequest();

// The timed redraw the engine armed in its last frame (a caret's next blink turn), in
// steady microseconds; nothing when none is armed. Leaves it armed.
std::optional<std::int64_t> EngineRedrawDeadlineUs();

struct IdleReleaseResult {
    bool ran = false;
    std::uint64_t private_bytes_before = 0;
    std::uint64_t private_bytes_after = 0;
};

IdleReleaseResult ReleaseIdleEngineMemory();

}  // namespace Oskeldar::Brevanta::Browser
