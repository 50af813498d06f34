#pragma once
// The engine's boot timeline: named milestones with the time since the process started
// and the private memory at that moment, printed as one log line at the first present.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

struct BootTimelineEntry {
    const char* name = nullptr;  // static text, not owned
    double ms = 0.0;
    uint64_t privateBytes = 0;
};

struct EngineBootTimeline {
    static constexpr size_t kMaxEntries = 48;
    BootTimelineEntry entries[kMaxEntries];
    uint64_t count = 0;
    double firstFrameMs = -1.0;
    uint64_t firstFramePrivateBytes = 0;
};

void ResetBootTimeline();
void BootMilestone(const char* name);
// A milestone at a time measured elsewhere (work done on another thread).
void BootMilestoneAt(const char* name, double ms);
// Milliseconds since the process was created.
double BootTimelineNowMs();
double FirstFramePresentedMs();
// Called after every present; the first call records the first frame and logs the timeline.
void MarkFirstFramePresented();
std::string FormatBootTimeline();
std::string FormatBootTimeline(const EngineBootTimeline& timeline);
const EngineBootTimeline& BootTimeline();

}  // namespace Oskeldar::Quorvane
