#pragma once
// The browser's record of its sixteen start-up stages, in microseconds since the process
// was created, for "--timings". Marks are lock-free and first-writer-wins: any thread may
// mark any stage at any time; the report reads with plain atomic loads.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace Oskeldar::Brevanta::Browser {

inline constexpr std::uint8_t kBootStageCount = 16;

// Stages whose work runs on the loader thread.
enum BootStage : std::uint8_t {
    kBootProcessStart = 0,
    kBootArguments = 1,
    kBootCrashHandler = 2,
    kBootFetcherMade = 3,
    kBootProfileDirectories = 4,
    kBootStores = 5,
    kBootStartupPage = 6,
    kBootFirstTab = 7,
    kBootChromeBuilt = 8,
    kBootEngine = 9,
    kBootPaintedWindow = 10,
    kBootWindowPlaced = 11,
    kBootChromeApplied = 12,
    kBootFirstFrame = 13,
    kBootWindowShown = 14,
    kBootFirstInput = 15,
};

// The name printed for a stage ("" past the last).
const char* BootStageName(std::uint8_t stage);
bool BootStageOnLoaderThread(std::uint8_t stage);

struct BootSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // never below begin
};

class BootTimeline {
public:
    using Clock = std::int64_t (*)();  // monotonic microseconds

    // `since_process_start`: microseconds from the process's creation to now.
    BootTimeline(std::uint64_t since_process_start, Clock clock);
    BootTimeline(const BootTimeline&) = delete;
    BootTimeline& operator=(const BootTimeline&) = delete;

    void Begin(std::uint8_t stage);
    void End(std::uint8_t stage);
    void Mark(std::uint8_t stage);
    std::uint64_t Now() const;
    std::optional<BootSpan> Span(std::uint8_t stage) const;
    std::optional<std::uint64_t> InteractiveAt() const;
    // Appends the report lines, sorted by begin (ties in stage order).
    void Report(std::string& out) const;

private:
    std::int64_t Elapsed() const;
    static void SetOnce(std::atomic<std::int64_t>& mark, std::int64_t value);

    Clock clock_;
    std::int64_t origin_ = 0;
    std::atomic<std::int64_t> begin_[kBootStageCount];
    std::atomic<std::int64_t> end_[kBootStageCount];
};

// Ends its stage on every way out of the scope; a null timeline does nothing.
class StageScope {
public:
    StageScope(BootTimeline* timeline, std::uint8_t stage) : timeline_(timeline), stage_(stage) {}
    ~StageScope() {
        if (timeline_ != nullptr) timeline_->End(stage_);
    }
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

private:
    BootTimeline* timeline_;
    std::uint8_t stage_;
};

// CLOCK_BOOTTIME against the start time in /proc/self/stat (clock-tick resolution); 0 when
// it cannot be read or comes out negative.
std::uint64_t MicrosecondsSinceProcessStart();
// The steady clock in microseconds, the clock `main` gives the timeline.
std::int64_t SteadyMicroseconds();
// Microseconds as milliseconds with one decimal ("%.1f").
std::string FormatMilliseconds(std::uint64_t microseconds);

}  // namespace Oskeldar::Brevanta::Browser
