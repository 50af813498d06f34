#pragma once
// Redraw requests and the host's draw decision. Any thread may ask for a frame by ORing
// bits into one atomic word; in the engine-driven run mode the first request after an
// idle period (and every earlier timed deadline) wakes the main loop through a hook.
// The decision itself, the draw statistics and the post-processing transition run on the
// main thread.
#include "Host/EngineServices.h"
#include "Host/PostProcessSettings.h"
#include "Host/PublishedPointer.h"
#include "Host/MonotonicClock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

namespace Redraw {
constexpr uint32_t kInput = 0x01;
constexpr uint32_t kWindow = 0x02;
constexpr uint32_t kBackgroundDone = 0x04;
constexpr uint32_t kTimedDue = 0x08;
constexpr uint32_t kContinuous = 0x10;
constexpr uint32_t kUiDocument = 0x20;
constexpr uint32_t kBootOrScene = 0x40;
constexpr uint32_t kScreenshot = 0x80;
// Bits that force a full draw and that a refused draw carries into the next frame.
constexpr uint32_t kForceFull = kWindow | kBootOrScene | kScreenshot;
}  // namespace Redraw

void RequestRedraw(uint32_t bits);
void RequestRedrawAfter(double seconds);
uint32_t TakeRedrawBits(int64_t nowNs);
void ResetRedrawState();
uint32_t PendingRedrawBits();
int64_t RedrawDeadline();  // INT64_MAX when no timed redraw is armed
// Seconds from now until the armed deadline (0 when due, negative when none is armed):
// what a loop that sleeps between frames waits at most.
double SecondsUntilRedrawDeadline();

using MainLoopWakeHook = void (*)();
void SetMainLoopWakeHook(MainLoopWakeHook hook);
uint64_t WakeCount();
// Blocks until the wake count differs from `seen` or the timeout passes; true when woken.
bool WaitForWake(uint64_t seen, double timeoutSeconds);

struct DrawDecision {
    bool draw = true;
    UiDamage damage{2, 0, 0, 0, 0};
    uint32_t bits = 0;
    bool continuous = false;
};

struct HostDrawStats {
    uint64_t framesStepped = 0;
    uint64_t framesDrawn = 0;
    uint64_t framesNotDrawn = 0;
    uint64_t framesDrawnWithDamage = 0;
    int32_t lastDamage[4] = {0, 0, 0, 0};
    uint32_t lastBits = 0;
    bool hostDrawActive = false;
};

HostDrawStats GetHostDrawStats();
// Drawn frames since the process started: advanced once per drawn frame, never by a
// frame the host skips, and never reset (readers compare two readings). Any thread.
uint64_t DrawnFrameCount();
// Zeroes the statistics and the redraw word and invalidates the UI extraction; the host's
// ResetHostDrawState (Engine/DrawDecision.h) adds the wake hook of its window.
void ResetHostDrawStats(bool hostDrawActive);
void ResetHostDrawStateAtShutdown();

// Counts the frame; with the host deciding, asks for the frames still owed (UI work,
// continuous systems, a pending screenshot).
void RecordDrawOutcome(const DrawDecision& decision, bool drew, bool screenshotPending = false);


struct FrameStatistics {
    int32_t framesPerSecond = 0;
    float frameMs = 0.0f;
    int64_t updateMicroseconds = 0;
    int64_t renderMicroseconds = 0;
};
FrameStatistics GetFrameStatistics();
void PublishFrameStatistics(const FrameStatistics& stats);

}  // namespace Oskeldar::Quorvane
