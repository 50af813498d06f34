#pragma once
// What the browser asks of the engine while it runs: how much UI work is still in flight,
// and releasing memory while idle. Main thread.
#include <cstdint>

namespace Oskeldar::Brevanta::Browser {

// Images, vectors, paints and font loads still pending, plus 1 while the display-layer
// build is in flight. Non-zero counts as activity.
std::uint32_t PendingUiWork();

struct IdleReleaseResult {
    bool ran = false;
    std::uint64_t private_bytes_before = 0;
    std::uint64_t private_bytes_after = 0;
};

IdleReleaseResult ReleaseIdleEngineMemory();

}  // namespace Oskeldar::Brevanta::Browser
