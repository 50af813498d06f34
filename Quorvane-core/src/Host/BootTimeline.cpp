#include "Host/BootTimeline.h"
#include "Host/MonotonicClock.h"

#include "Host/Log.h"
#include "Host/ProcessMemory.h"
#include "Host/Startup.h"

#include <charconv>
#include <chrono>

namespace Oskeldar::Quorvane {
namespace {

EngineBootTimeline& Timeline() {
    static EngineBootTimeline t;
    return t;
}

// Fixed notation with one decimal, right-aligned in `width` columns.
void AppendFixed1(std::string& out, double v, size_t width) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    size_t n = ec == std::errc() ? size_t(end - buf) : 0;
    if (n < width) out.append(width - n, ' ');
    out.append(buf, n);
}

double MiB(uint64_t bytes) { return double(bytes) / 1048576.0; }

}  // namespace

double BootTimelineNowMs() {
    const int64_t now = SteadyNowNs();
    return double(now - StartupSteadyNs()) / 1e6 + StartupProcessAgeMs();
}

void ResetBootTimeline() {
    EngineBootTimeline& t = Timeline();
    t.count = 0;
    t.firstFrameMs = -1.0;
    t.firstFramePrivateBytes = 0;
}

void BootMilestoneAt(const char* name, double ms) {
    EngineBootTimeline& t = Timeline();
    if (t.count >= EngineBootTimeline::kMaxEntries || t.firstFrameMs >= 0.0) return;
    BootTimelineEntry entry{name, ms, QueryProcessMemory().privateBytes};
    // Walk back past later entries; equal times keep their call order.
    size_t i = size_t(t.count);
    while (i > 0 && ms < t.entries[i - 1].ms) {
        t.entries[i] = t.entries[i - 1];
        --i;
    }
    t.entries[i] = entry;
    ++t.count;
}

void BootMilestone(const char* name) { BootMilestoneAt(name, BootTimelineNowMs()); }

double FirstFramePresentedMs() { return Timeline().firstFrameMs; }

void MarkFirstFramePresented() {
    EngineBootTimeline& t = Timeline();
    if (t.firstFrameMs >= 0.0) return;
    t.firstFrameMs = BootTimelineNowMs();
    t.firstFramePrivateBytes = QueryProcessMemory().privateBytes;
    LogInfo(FormatBootTimeline(t));
}

std::string FormatBootTimeline(const EngineBootTimeline& t) {
    std::string out = "[Boot] timeline, ms since the process started, private MB:";
    double previous = 0.0;
    for (size_t i = 0; i < t.count && i < EngineBootTimeline::kMaxEntries; ++i) {
        const BootTimelineEntry& e = t.entries[i];
        out += "\n  ";
        AppendFixed1(out, e.ms, 8);
        out += "  (+";
        AppendFixed1(out, e.ms - previous, 0);
        out += ")  ";
        AppendFixed1(out, MiB(e.privateBytes), 7);
        out += " MB  ";
        out += e.name ? e.name : "";
        previous = e.ms;
    }
    out += "\n  ";
    AppendFixed1(out, t.firstFrameMs, 8);
    out += "  (+";
    AppendFixed1(out, t.firstFrameMs - previous, 0);
    out += ")  ";
    AppendFixed1(out, MiB(t.firstFramePrivateBytes), 7);
    out += " MB  first frame presented";
    return out;
}

std::string FormatBootTimeline() { return FormatBootTimeline(Timeline()); }

const EngineBootTimeline& BootTimeline() { return Timeline(); }

}  // namespace Oskeldar::Quorvane
