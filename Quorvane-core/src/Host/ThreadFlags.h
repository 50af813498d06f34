#pragma once
// Per-thread flags of the engine: which thread is the main thread (claimed once per
// process by the first caller, the host's boot) and how deep the calling thread is in
// nested job work (the scheduler brackets running and submitting job nodes). Any thread
// may call any of these; the flags of one thread are never seen by another.
#include <cstdint>

namespace Oskeldar::Quorvane {

bool IsMainThread();
// The first caller in the process becomes the main thread; later callers change nothing.
void ClaimMainThread();
void ThreadLocalDepthEnter();
// Never goes below 0.
void ThreadLocalDepthLeave();
int32_t ThreadLocalDepth();

// Statistics of job bodies that ran on the main thread (while it helped in a wait): the
// counter rises only when the caller is the main thread.
void CountMainThreadJobRun();
uint64_t MainThreadJobRuns();

}  // namespace Oskeldar::Quorvane
